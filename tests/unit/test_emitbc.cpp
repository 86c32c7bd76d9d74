// Scopes and the bytecode emitter: identifier classification and numbering,
// and code emitted through the operation table, checked with the
// disassembler's text or the raw bytes.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "compiler/coderec.h"
#include "compiler/emit.h"
#include "compiler/lexer.h"
#include "compiler/scope.h"
#include "core/bytecode.h"
#include "core/gc.h"
#include "core/exc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/state.h"

namespace {

kl_qstr_t q(const char *s) { return kl_qstr_intern_cstr(s); }

void sink(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

std::string exc_text(kl_value_t exc) {
    std::string s;
    kl_printer_t pr{&s, sink};
    kl_value_print(&pr, exc, KL_PRINT_EXC);
    return s;
}

// A struct node whose first child is a name leaf, as a def or class node.
struct alignas(8) named_node_t {
    uint32_t line = 1;
    uint32_t rule_count = 1 << 8;
    kl_pnode_t child[1];
    explicit named_node_t(const char *name) { child[0] = ((kl_pnode_t)q(name) << 4) | 2; }
    kl_pnode_t pn() const { return reinterpret_cast<kl_pnode_t>(this); }
};

kl_scope_rec_t *new_scope(uint32_t kind, kl_scope_rec_t *parent, const named_node_t *node = nullptr) {
    kl_scope_rec_t *s = kl_scope_create(kind, node ? node->pn() : 0, KL_EMIT_OPT_BYTECODE);
    s->parent = parent;
    return s;
}

typedef std::function<void(const kl_emit_ops_t *, void *)> body_t;

// One compiled unit: runs the compiler's pass sequence over scopes with a
// given body of operations.
struct unit_t {
    kl_emit_unit_t unit;
    kl_emit_error_t err{};
    kl_bc_emitter_t *e;
    kl_unit_context_t ctx{};
    const kl_emit_ops_t *o = &kl_bc_emit_ops;
    int emit_runs = 0;

    unit_t() {
        kl_emit_unit_init(&unit, q("t.py"));
        unit.error = &err;
        e = kl_bc_emitter_create(&unit);
    }
    ~unit_t() {
        kl_bc_emitter_release(e);
        kl_emit_unit_release(&unit);
    }

    void pass(int n, kl_scope_rec_t *s, const body_t &body) {
        unit.pass = (uint8_t)n;
        unit.child_count = 0;
        o->start_pass(e, n, s);
        body(o, e);
    }

    // Pass 1 is expected to have run (or to be trivial); numbers the scope
    // and runs passes 2-4. False when an error was recorded.
    bool emit(kl_scope_rec_t *s, const body_t &body, size_t labels = 8) {
        kl_scope_number(s);
        kl_bc_emitter_set_labels(e, labels);
        pass(2, s, body);
        o->end_pass(e);
        if (err.exc) return false;
        unit.child_alloc = unit.child_count;
        // The child table holds heap pointers, so it lives on the collected heap.
        unit.children = unit.child_count
                            ? (const void **)kl_mem_alloc(sizeof(void *) * unit.child_count)
                            : nullptr;
        pass(3, s, body);
        o->end_pass(e);
        if (err.exc) return false;
        emit_runs = 0;
        do {
            pass(4, s, body);
            emit_runs++;
        } while (!o->end_pass(e) && emit_runs < 50);
        return err.exc == KL_NULL;
    }

    bool compile(kl_scope_rec_t *s, const body_t &body, size_t labels = 8) {
        pass(1, s, body);
        o->end_pass(e);
        return emit(s, body, labels);
    }

    const uint8_t *code(kl_scope_rec_t *s) { return static_cast<const uint8_t *>(s->code_rec->fun_data); }

    // The instructions only.
    std::vector<uint8_t> insns(kl_scope_rec_t *s) {
        kl_bc_prelude_t pre;
        kl_bc_read_prelude(code(s), &pre);
        return std::vector<uint8_t>(pre.insns, code(s) + s->code_len);
    }

    // The disassembler's text without its first line (which shows addresses).
    std::string disasm(kl_scope_rec_t *s) {
        kl_emit_unit_build_tables(&unit, &ctx);
        std::string out;
        kl_printer_t pr{&out, sink};
        kl_disasm_block(&pr, s->code_rec, s->code_len, &ctx);
        return out.substr(out.find('\n') + 1);
    }

    std::string error() { return err.exc ? exc_text(err.exc) : std::string(); }
};

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

void fill(const kl_emit_ops_t *o, void *e, size_t n) {
    for (size_t i = 0; i < n; i++) o->rot_two(e);  // one byte each, no stack effect
}

}  // namespace

// ---------------------------------------------------------------------------
// Scopes

// def f(): x = 1; def g(): return x
TEST(Scope, CellAndFreeVariable) {
    named_node_t nf("f"), ng("g");
    kl_scope_rec_t *mod = new_scope(KL_SCOPE_MODULE, nullptr);
    kl_scope_rec_t *f = new_scope(KL_SCOPE_FUNCTION, mod, &nf);
    kl_scope_rec_t *g = new_scope(KL_SCOPE_FUNCTION, f, &ng);
    EXPECT_EQ(f->simple_name, q("f"));
    EXPECT_EQ(mod->simple_name, (uint16_t)KLQ__x3c_module_x3e_);
    kl_scope_id_for_modify(mod, q("f"));
    kl_scope_id_for_modify(f, q("x"));
    kl_scope_id_for_modify(f, q("g"));
    kl_scope_id_for_load(g, q("x"));
    for (kl_scope_rec_t *s : {mod, f, g}) kl_scope_close_implicit(s);
    for (kl_scope_rec_t *s : {mod, f, g}) kl_scope_number(s);

    EXPECT_EQ(kl_scope_find_ident(mod, q("f"))->kind, KL_ID_GLOBAL_IMPLICIT_ASSIGNED);
    kl_ident_rec_t *fx = kl_scope_find_ident(f, q("x")), *gx = kl_scope_find_ident(g, q("x"));
    EXPECT_EQ(fx->kind, KL_ID_CELL);
    EXPECT_EQ(gx->kind, KL_ID_FREE);
    EXPECT_EQ(gx->local_num, 0);
    EXPECT_EQ(g->n_pos_args, 1);
    EXPECT_EQ(g->n_locals, 1);
    // f: local g first (slot 0), then the cell x (slot 1).
    EXPECT_EQ(kl_scope_find_ident(f, q("g"))->local_num, 0);
    EXPECT_EQ(fx->local_num, 1);
    EXPECT_EQ(f->n_locals, 2);
    for (kl_scope_rec_t *s : {g, f, mod}) kl_scope_release(s);
}

// def f(): x = 1; def g(): def h(): return x — g passes x on as a free
// variable; a name bound only at module level is an explicit global inside.
TEST(Scope, FreeThroughMiddleAndGlobals) {
    named_node_t nf("f"), ng("g"), nh("h");
    kl_scope_rec_t *mod = new_scope(KL_SCOPE_MODULE, nullptr);
    kl_scope_rec_t *f = new_scope(KL_SCOPE_FUNCTION, mod, &nf);
    kl_scope_rec_t *g = new_scope(KL_SCOPE_FUNCTION, f, &ng);
    kl_scope_rec_t *h = new_scope(KL_SCOPE_FUNCTION, g, &nh);
    kl_scope_id_for_modify(mod, q("y"));
    kl_scope_id_for_modify(f, q("x"));
    kl_scope_id_for_load(h, q("x"));
    kl_scope_id_for_load(h, q("y"));
    for (kl_scope_rec_t *s : {mod, f, g, h}) kl_scope_close_implicit(s);
    for (kl_scope_rec_t *s : {mod, f, g, h}) kl_scope_number(s);
    EXPECT_EQ(kl_scope_find_ident(f, q("x"))->kind, KL_ID_CELL);
    EXPECT_EQ(kl_scope_find_ident(g, q("x"))->kind, KL_ID_FREE);
    EXPECT_EQ(kl_scope_find_ident(h, q("x"))->kind, KL_ID_FREE);
    EXPECT_EQ(g->n_pos_args, 1);
    EXPECT_EQ(kl_scope_find_ident(mod, q("y"))->kind, KL_ID_GLOBAL_IMPLICIT_ASSIGNED);
    EXPECT_EQ(kl_scope_find_ident(h, q("y"))->kind, KL_ID_GLOBAL_EXPLICIT);
    EXPECT_TRUE(h->flags & KL_SCOPE_REFGLOBALS);
    EXPECT_FALSE(mod->flags & KL_SCOPE_REFGLOBALS);
    for (kl_scope_rec_t *s : {h, g, f, mod}) kl_scope_release(s);
}

TEST(Scope, DeclarationErrors) {
    named_node_t nf("f"), ng("g");
    kl_scope_rec_t *mod = new_scope(KL_SCOPE_MODULE, nullptr);
    kl_scope_rec_t *f = new_scope(KL_SCOPE_FUNCTION, mod, &nf);
    kl_scope_rec_t *g = new_scope(KL_SCOPE_FUNCTION, f, &ng);
    kl_scope_id_for_modify(mod, q("x"));

    // global after a read of the name in the same function
    kl_scope_id_for_load(f, q("a"));
    EXPECT_NE(kl_scope_declare_global(f, q("a")), nullptr);
    // global twice is fine, and marks the module's entry too
    EXPECT_EQ(kl_scope_declare_global(f, q("x")), nullptr);
    EXPECT_EQ(kl_scope_declare_global(f, q("x")), nullptr);
    EXPECT_EQ(kl_scope_find_ident(mod, q("x"))->kind, KL_ID_GLOBAL_EXPLICIT);
    // nonlocal at module level, without a binding, after a local binding
    EXPECT_NE(kl_scope_declare_nonlocal(mod, q("z")), nullptr);
    EXPECT_NE(kl_scope_declare_nonlocal(g, q("nobody")), nullptr);
    kl_scope_id_for_modify(f, q("v"));
    kl_scope_id_for_modify(g, q("w"));
    EXPECT_NE(kl_scope_declare_nonlocal(g, q("w")), nullptr);
    // a good nonlocal makes the binding a cell
    EXPECT_EQ(kl_scope_declare_nonlocal(g, q("v")), nullptr);
    EXPECT_EQ(kl_scope_declare_nonlocal(g, q("v")), nullptr);
    EXPECT_EQ(kl_scope_find_ident(f, q("v"))->kind, KL_ID_CELL);
    EXPECT_EQ(kl_scope_find_ident(g, q("v"))->kind, KL_ID_FREE);
    // the module is never a binding for nonlocal
    EXPECT_NE(kl_scope_declare_nonlocal(g, q("x")), nullptr);
    // def f(a, a)
    EXPECT_EQ(kl_scope_add_param(g, q("p"), 0, false), nullptr);
    EXPECT_NE(kl_scope_add_param(g, q("p"), 0, false), nullptr);
    for (kl_scope_rec_t *s : {g, f, mod}) kl_scope_release(s);
}

// def f(a, *args, b, c, **kw): slots a, b, c, args, kw; the table grows past
// its first capacity on the way.
TEST(Scope, StarParameterMovesBehindKeywordOnly) {
    named_node_t nf("f");
    kl_scope_rec_t *mod = new_scope(KL_SCOPE_MODULE, nullptr);
    kl_scope_rec_t *f = new_scope(KL_SCOPE_FUNCTION, mod, &nf);
    ASSERT_EQ(kl_scope_add_param(f, q("a"), 0, false), nullptr);
    ASSERT_EQ(kl_scope_add_param(f, q("args"), KL_IDF_STAR, false), nullptr);
    ASSERT_EQ(kl_scope_add_param(f, q("b"), 0, true), nullptr);
    ASSERT_EQ(kl_scope_add_param(f, q("c"), 0, true), nullptr);
    ASSERT_EQ(kl_scope_add_param(f, q("kw"), KL_IDF_DSTAR, false), nullptr);
    kl_scope_id_for_modify(f, q("t"));
    kl_scope_number(f);
    EXPECT_EQ(f->flags & (KL_SCOPE_VARARGS | KL_SCOPE_VARKEYWORDS), KL_SCOPE_VARARGS | KL_SCOPE_VARKEYWORDS);
    EXPECT_EQ(f->n_pos_args, 1);
    EXPECT_EQ(f->n_kwonly_args, 2);
    const char *order[] = {"a", "b", "c", "args", "kw", "t"};
    for (int i = 0; i < 6; i++) EXPECT_EQ(kl_scope_find_ident(f, q(order[i]))->local_num, i) << order[i];
    EXPECT_EQ(f->n_locals, 6);
    kl_scope_release(f);
    kl_scope_release(mod);
}

// A method's use of __class__ makes it a cell of the class body, which is
// numbered like any cell.
TEST(Scope, ClassCell) {
    named_node_t nc("C"), nm("m");
    kl_scope_rec_t *mod = new_scope(KL_SCOPE_MODULE, nullptr);
    kl_scope_rec_t *c = new_scope(KL_SCOPE_CLASS, mod, &nc);
    kl_scope_rec_t *m = new_scope(KL_SCOPE_FUNCTION, c, &nm);
    kl_scope_add_ident(c, KLQ___class__, KL_ID_LOCAL);
    kl_scope_id_for_modify(c, q("m"));
    kl_scope_id_for_load(m, KLQ___class__);
    for (kl_scope_rec_t *s : {mod, c, m}) kl_scope_close_implicit(s);
    for (kl_scope_rec_t *s : {mod, c, m}) kl_scope_number(s);
    EXPECT_EQ(kl_scope_find_ident(c, KLQ___class__)->kind, KL_ID_CELL);
    EXPECT_EQ(kl_scope_find_ident(c, KLQ___class__)->local_num, 0);
    EXPECT_EQ(kl_scope_find_ident(c, q("m"))->kind, KL_ID_GLOBAL_IMPLICIT_ASSIGNED);
    EXPECT_EQ(kl_scope_find_ident(m, KLQ___class__)->kind, KL_ID_FREE);
    for (kl_scope_rec_t *s : {m, c, mod}) kl_scope_release(s);
}

// ---------------------------------------------------------------------------
// Emitter

// def f(a, b): return a + b
TEST(EmitBc, PreludeAndSimpleFunction) {
    unit_t u;
    named_node_t nf("f");
    kl_scope_rec_t *f = new_scope(KL_SCOPE_FUNCTION, nullptr, &nf);
    kl_scope_add_param(f, q("a"), 0, false);
    kl_scope_add_param(f, q("b"), 0, false);
    ASSERT_TRUE(u.compile(f, [&](const kl_emit_ops_t *o, void *e) {
        o->set_source_line(e, 1);
        kl_scope_id_op(e, o->load_local, o->load_global, f, q("a"));
        kl_scope_id_op(e, o->load_local, o->load_global, f, q("b"));
        o->binary_op(e, KL_BIN_ADD);
        o->return_value(e);
    }));
    EXPECT_EQ(f->stack_size, 2);
    EXPECT_EQ(u.disasm(f), R"(Raw bytecode (code_info_size=5, bytecode_size=4):
 1a 06 01 02 03 b0 b1 f2 63
arg names: a b
(N_STATE 4)
(N_EXC_STACK 0)
  bc=0 line=1
00 LOAD_FAST 0
01 LOAD_FAST 1
02 BINARY_OP 27 __add__
03 RETURN_VALUE
)");
    EXPECT_EQ(f->code_rec->kind, KL_CODE_BYTECODE);
    EXPECT_EQ(f->code_len, 9u);
    kl_scope_release(f);
}

// A closure: the free variable's slot has no parameter name; cells are
// listed in the prelude; MAKE_CLOSURE enters the child in the child table.
TEST(EmitBc, ClosureCellsAndChildren) {
    unit_t u;
    named_node_t nf("f"), ng("g");
    kl_scope_rec_t *mod = new_scope(KL_SCOPE_MODULE, nullptr);
    kl_scope_rec_t *f = new_scope(KL_SCOPE_FUNCTION, mod, &nf);
    kl_scope_rec_t *g = new_scope(KL_SCOPE_FUNCTION, f, &ng);
    kl_scope_add_param(f, q("x"), 0, false);
    kl_scope_add_param(g, q("y"), 0, false);
    kl_scope_id_for_load(g, q("x"));
    for (kl_scope_rec_t *s : {mod, f, g}) kl_scope_close_implicit(s);
    body_t gbody = [&](const kl_emit_ops_t *o, void *e) {
        kl_scope_id_op(e, o->load_local, o->load_global, g, q("x"));
        o->return_value(e);
    };
    ASSERT_TRUE(u.emit(g, gbody));
    EXPECT_EQ(u.disasm(g), R"(Raw bytecode (code_info_size=5, bytecode_size=3):
 12 06 01 02 03 25 00 63
arg names: * y
(N_STATE 3)
(N_EXC_STACK 0)
  bc=0 line=1
00 LOAD_DEREF 0
02 RETURN_VALUE
)");
    body_t fbody = [&](const kl_emit_ops_t *o, void *e) {
        o->load_local(e, q("x"), 0, KL_FORM_FAST);  // the cell itself
        o->make_closure(e, g, 1, 0, 0);
        o->return_value(e);
    };
    ASSERT_TRUE(u.emit(f, fbody));
    std::vector<uint8_t> code(u.code(f), u.code(f) + f->code_len);
    // The cell list holds x's slot 0; the closure takes child 0 and one cell.
    EXPECT_EQ(code, bytes({0x09, 0x05, 0x04, 0x05, 0x00, 0xb0, 0x20, 0x00, 0x01, 0x63}));
    ASSERT_NE(u.unit.children, nullptr);
    EXPECT_EQ(u.unit.children[0], g->code_rec);
    EXPECT_EQ(f->code_rec->children, u.unit.children);
    EXPECT_TRUE(f->flags & KL_SCOPE_HASCONSTS);
    for (kl_scope_rec_t *s : {g, f, mod}) kl_scope_release(s);
}

// Line table: small steps, a line that goes back, a step of many lines and
// bytes; at -O3 there is no table at all.
TEST(EmitBc, LineTable) {
    body_t body = [](const kl_emit_ops_t *o, void *e) {
        o->set_source_line(e, 1);
        o->load_const_small_int(e, 1);
        o->set_source_line(e, 2);
        o->pop_top(e);
        o->set_source_line(e, 1);  // goes back: nothing
        o->load_null(e);
        o->set_source_line(e, 3000);
        fill(o, e, 40);
        o->set_source_line(e, 3010);
        o->return_value(e);
    };
    {
        unit_t u;
        kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
        ASSERT_TRUE(u.compile(m, body));
        std::string text = u.disasm(m);
        EXPECT_NE(text.find(R"(  bc=0 line=1
  bc=1 line=2
  bc=3 line=2049
  bc=3 line=3000
  bc=34 line=3000
  bc=43 line=3010
00 LOAD_CONST_SMALL_INT 1
)"),
                  std::string::npos)
            << text;
        kl_scope_release(m);
    }
    size_t saved = kl_state.opt_level;
    kl_state.opt_level = 3;
    {
        unit_t u;
        kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
        ASSERT_TRUE(u.compile(m, body));
        kl_bc_prelude_t pre;
        kl_bc_read_prelude(u.code(m), &pre);
        EXPECT_EQ(pre.line_info, pre.cells);  // only the name in the code information
        EXPECT_EQ(pre.n_info, 1u);
        kl_scope_release(m);
    }
    kl_state.opt_level = saved;
}

// Label forms at the edges of the short ranges, forward and backward. A
// forward jump is sized with its label's offset from the previous pass, in
// which the jump itself was long: the short form is taken when it fits even
// so (a distance one byte under the limit), never when it cannot.
TEST(EmitBc, JumpForms) {
    struct case_t {
        const char *what;
        bool backward;
        unsigned op;     // 0 jump, 1 pop_jump_if, 2 jump_if_or_pop, 3 setup_except
        size_t gap;      // bytes between the jump and its label
        size_t len;      // bytes of the jump
    };
    const case_t cases[] = {
        {"signed forward 62", false, 0, 62, 2},
        {"signed forward 64", false, 0, 64, 3},
        {"unsigned forward 126", false, 2, 126, 2},
        {"unsigned forward 128", false, 2, 128, 3},
        {"unsigned setup 126", false, 3, 126, 2},
        {"unsigned setup 200", false, 3, 200, 3},
        {"signed backward 62", true, 1, 62, 2},   // d = -(62 + 2) = -64
        {"signed backward 63", true, 1, 63, 3},
        {"long loop", true, 0, 300, 3},
    };
    for (const case_t &c : cases) {
        unit_t u;
        kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
        size_t pre = (c.op == 1 || c.op == 2) ? 1 : 0;  // the value a conditional jump tests
        body_t body = [&](const kl_emit_ops_t *o, void *e) {
            if (pre) o->load_null(e);
            auto jump = [&] {
                switch (c.op) {
                    case 0: o->jump(e, 0); break;
                    case 1: o->pop_jump_if(e, true, 0); break;
                    case 2: o->jump_if_or_pop(e, false, 0); break;
                    default: o->setup_block(e, 0, KL_SETUP_EXCEPT); break;
                }
            };
            if (c.backward) {
                o->label_assign(e, 0);
                fill(o, e, c.gap);
                jump();
            } else {
                jump();
                o->label_assign(e, 1);  // a jump suppresses code up to a label
                fill(o, e, c.gap);
                o->label_assign(e, 0);
            }
            o->label_assign(e, 2);
            o->return_value(e);
        };
        ASSERT_TRUE(u.compile(m, body)) << c.what;
        std::vector<uint8_t> in = u.insns(m);
        size_t at = pre + (c.backward ? c.gap : 0);
        kl_bc_insn_t d;
        kl_bc_decode(in.data() + at, &d);
        EXPECT_EQ(d.len, c.len) << c.what;
        // Every jump lands on its label.
        size_t label_at = c.backward ? pre : at + d.len + c.gap;
        EXPECT_EQ((size_t)((kl_int_t)at + d.target), label_at) << c.what;
        EXPECT_EQ(in.size(), at + d.len + (c.backward ? 0 : c.gap) + 1) << c.what;
        kl_scope_release(m);
    }
}

// The farthest backward jump the long label reaches, and one byte farther:
// that one must not be written with a wrapped offset.
TEST(EmitBc, BackwardJumpRange) {
    for (size_t gap : {(size_t)16381, (size_t)16382}) {
        unit_t u;
        kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
        bool ok = u.compile(m, [&](const kl_emit_ops_t *o, void *e) {
            o->label_assign(e, 0);
            fill(o, e, gap);
            o->jump(e, 0);
        });
        if (gap == 16381) {
            ASSERT_TRUE(ok) << u.error();
            kl_bc_insn_t d;
            kl_bc_decode(u.insns(m).data() + gap, &d);
            EXPECT_EQ(d.target, -(kl_int_t)gap);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(u.error(), "RuntimeError: bytecode overflow");
            EXPECT_EQ(m->code_rec->kind, KL_CODE_RESERVED);
        }
        kl_scope_release(m);
    }
}

TEST(EmitBc, ForwardUnsignedJumpRange) {
    for (size_t gap : {(size_t)32767, (size_t)32768}) {
        unit_t u;
        kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
        bool ok = u.compile(m, [&](const kl_emit_ops_t *o, void *e) {
            o->setup_block(e, 0, KL_SETUP_FINALLY);
            fill(o, e, gap);
            o->label_assign(e, 0);
            o->return_value(e);
        });
        EXPECT_EQ(ok, gap == 32767) << gap;
        kl_scope_release(m);
    }
}

// Operand encodings of constants, locals and globals.
TEST(EmitBc, OperandForms) {
    struct case_t {
        const char *what;
        std::function<void(const kl_emit_ops_t *, void *)> op;
        std::vector<uint8_t> want;
    };
    kl_qstr_t x = q("x");
    const case_t cases[] = {
        {"1000", [](auto o, void *e) { o->load_const_small_int(e, 1000); }, bytes({0x22, 0x87, 0x68})},
        {"-17", [](auto o, void *e) { o->load_const_small_int(e, -17); }, bytes({0x22, 0x6f})},
        {"-16", [](auto o, void *e) { o->load_const_small_int(e, -16); }, bytes({0x70})},
        {"47", [](auto o, void *e) { o->load_const_small_int(e, 47); }, bytes({0xaf})},
        {"48", [](auto o, void *e) { o->load_const_small_int(e, 48); }, bytes({0x22, 0x30})},
        {"64", [](auto o, void *e) { o->load_const_small_int(e, 64); }, bytes({0x22, 0x80, 0x40})},
        {"-65", [](auto o, void *e) { o->load_const_small_int(e, -65); }, bytes({0x22, 0xff, 0x3f})},
        {"fast 15", [&](auto o, void *e) { o->load_local(e, x, 15, KL_FORM_FAST); }, bytes({0xbf})},
        {"fast 16", [&](auto o, void *e) { o->load_local(e, x, 16, KL_FORM_FAST); }, bytes({0x24, 0x10})},
        {"store 3", [&](auto o, void *e) { o->store_local(e, x, 3, KL_FORM_FAST); }, bytes({0xc3})},
        {"store 200", [&](auto o, void *e) { o->store_local(e, x, 200, KL_FORM_FAST); }, bytes({0x26, 0x81, 0x48})},
        {"deref", [&](auto o, void *e) { o->store_local(e, x, 2, KL_FORM_CELL); }, bytes({0x27, 0x02})},
        {"del fast", [&](auto o, void *e) { o->delete_local(e, x, 1, KL_FORM_FAST); }, bytes({0x28, 0x01})},
        {"del cell", [&](auto o, void *e) { o->delete_local(e, x, 1, KL_FORM_CELL); }, bytes({0x29, 0x01})},
        {"name", [&](auto o, void *e) { o->load_global(e, x, KL_FORM_NAME); }, bytes({0x11, 0x02})},
        {"global", [&](auto o, void *e) { o->store_global(e, x, KL_FORM_GLOBAL); }, bytes({0x17, 0x02})},
        {"del x[i]", [](auto o, void *e) { o->subscr(e, KL_ACCESS_DELETE); }, bytes({0x53, 0x5b, 0x56})},
        {"del x.a", [&](auto o, void *e) { o->attr(e, x, KL_ACCESS_DELETE); }, bytes({0x53, 0x5a, 0x18, 0x02})},
        {"not in", [](auto o, void *e) { o->binary_op(e, KL_BIN_NOT_IN); }, bytes({0xdd, 0xd3})},
        {"is not", [](auto o, void *e) { o->binary_op(e, KL_BIN_IS_NOT); }, bytes({0xde, 0xd3})},
        {"tokens", [](auto o, void *e) {
             o->load_const_tok(e, KL_TOK_KW_FALSE);
             o->load_const_tok(e, KL_TOK_KW_NONE);
             o->load_const_tok(e, KL_TOK_KW_TRUE);
             o->load_const_tok(e, KL_TOK_ELLIPSIS);
         }, bytes({0x50, 0x51, 0x52, 0x23, 0x00})},
        {"call kw", [](auto o, void *e) { o->call_function(e, 2, 1, 0); }, bytes({0x34, 0x82, 0x02})},
        {"call method star", [](auto o, void *e) { o->call_method(e, 1, 0, 1); }, bytes({0x37, 0x01})},
        {"unpack_ex", [](auto o, void *e) { o->unpack_ex(e, 1, 2); }, bytes({0x31, 0x84, 0x01})},
        {"store_comp", [](auto o, void *e) {
             o->store_comp(e, KL_SCOPE_LIST_COMP, 2);
             o->store_comp(e, KL_SCOPE_SET_COMP, 1);
             o->store_comp(e, KL_SCOPE_DICT_COMP, 1);
         }, bytes({0x2f, 0x08, 0x2f, 0x06, 0x2f, 0x09})},
        {"import", [&](auto o, void *e) {
             o->import(e, x, KL_IMPORT_NAME);
             o->import(e, x, KL_IMPORT_FROM);
             o->import(e, x, KL_IMPORT_STAR);
         }, bytes({0x1b, 0x02, 0x1c, 0x02, 0x69})},
        // for-loop break at exception depth 0 drops the iterator slot; deeper
        // it is an unwinding jump whose count byte carries the same bit.
        {"break for", [](auto o, void *e) {
             o->unwind_jump(e, 0 | KL_LABEL_FOR_ITER, 0);
             o->label_assign(e, 0);
         }, bytes({0x59, 0x59, 0x59, 0x59, 0x42, 0x40})},
        {"break for deep", [](auto o, void *e) {
             o->unwind_jump(e, 0 | KL_LABEL_FOR_ITER, 2);
             o->label_assign(e, 0);
         }, bytes({0x40, 0x41, 0x82})},
    };
    for (const case_t &c : cases) {
        unit_t u;
        kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
        ASSERT_TRUE(u.compile(m, [&](const kl_emit_ops_t *o, void *e) { c.op(o, e); })) << c.what;
        EXPECT_EQ(u.insns(m), c.want) << c.what;
        kl_scope_release(m);
    }
}

// Code after an unconditional transfer is dropped up to the next label.
TEST(EmitBc, DeadCode) {
    unit_t u;
    kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
    ASSERT_TRUE(u.compile(m, [](const kl_emit_ops_t *o, void *e) {
        o->load_const_small_int(e, 1);
        o->return_value(e);
        o->load_const_small_int(e, 2);  // dropped
        o->raise_varargs(e, 1);
        o->label_assign(e, 0);
        o->load_const_tok(e, KL_TOK_KW_NONE);
        o->return_value(e);
        o->pop_top(e);                  // dropped
    }));
    EXPECT_EQ(u.insns(m), bytes({0x81, 0x63, 0x51, 0x63}));
    kl_scope_release(m);
}

// Stack depth: the largest depth reached on any path the emitter tracks,
// including an exception handler's words and a with block's clean-up.
TEST(EmitBc, StackSize) {
    unit_t u;
    kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
    ASSERT_TRUE(u.compile(m, [](const kl_emit_ops_t *o, void *e) {
        o->load_null(e);                 // 1 (the context manager)
        o->setup_block(e, 0, KL_SETUP_WITH);  // 3
        o->pop_top(e);                   // 2
        o->with_cleanup(e, 0);           // 3, 5, 1
        o->end_finally(e);               // 0
        o->load_const_tok(e, KL_TOK_KW_NONE);
        o->return_value(e);
    }));
    EXPECT_EQ(m->stack_size, 5);
    kl_bc_prelude_t pre;
    kl_bc_read_prelude(u.code(m), &pre);
    EXPECT_EQ(pre.sig.n_state, 5u);
    kl_scope_release(m);
}

// Constants: equal strings and tuples are stored once; 1, True and 1.0 and
// the two zeros stay apart.
TEST(EmitBc, ConstantSharing) {
    unit_t u;
    const char *text = "a string longer than ten bytes";
    kl_value_t s1 = kl_str_make(text, strlen(text)), s2 = kl_str_make(text, strlen(text));
    kl_value_t items[2] = {kl_small(1), s1};
    kl_value_t t1 = kl_tuple_make(2, items), t2 = kl_tuple_make(2, items);
    kl_value_t one = kl_small(1), f1 = kl_float_box(1.0), z = kl_float_box(0.0), nz = kl_float_box(-0.0);
    EXPECT_EQ(kl_emit_const_index(&u.unit, s1), 0u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, s2), 0u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, t1), 1u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, t2), 1u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, one), 2u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, KL_TRUE), 3u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, f1), 4u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, z), 5u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, nz), 6u);
    EXPECT_EQ(kl_emit_const_index(&u.unit, kl_float_box(-0.0)), 6u);
    // Strings get indices in order of first use; the source name is 0.
    EXPECT_EQ(kl_emit_string_index(&u.unit, q("t.py")), 0u);
    EXPECT_EQ(kl_emit_string_index(&u.unit, q("zz")), 1u);
    EXPECT_EQ(kl_emit_string_index(&u.unit, q("yy")), 2u);
    EXPECT_EQ(kl_emit_string_index(&u.unit, q("zz")), 1u);
    kl_emit_unit_build_tables(&u.unit, &u.ctx);
    EXPECT_EQ(u.ctx.qstr_table[2], q("yy"));
    EXPECT_EQ(u.ctx.const_table[1], t1);
}

// Operands that do not fit their fields are a SyntaxError, never a cut value.
TEST(EmitBc, OperandLimits) {
    struct case_t {
        const char *what;
        std::function<void(const kl_emit_ops_t *, void *)> op;
        bool ok;
    };
    named_node_t ng("g");
    kl_scope_rec_t *g = new_scope(KL_SCOPE_FUNCTION, nullptr, &ng);
    const case_t cases[] = {
        {"255 args", [](auto o, void *e) { o->call_function(e, 255, 255, 0); }, true},
        {"256 args", [](auto o, void *e) { o->call_function(e, 256, 0, 0); }, false},
        {"256 kwargs", [](auto o, void *e) { o->call_method(e, 0, 256, 0); }, false},
        {"unpack 256", [](auto o, void *e) { o->unpack_ex(e, 0, 256); }, false},
        {"closure 255", [&](auto o, void *e) { o->make_closure(e, g, 255, 0, 0); }, true},
        {"closure 256", [&](auto o, void *e) { o->make_closure(e, g, 256, 0, 0); }, false},
        {"unwind 127", [](auto o, void *e) { o->unwind_jump(e, 0, 127), o->label_assign(e, 0); }, true},
        {"unwind 128", [](auto o, void *e) { o->unwind_jump(e, 0, 128), o->label_assign(e, 0); }, false},
    };
    for (const case_t &c : cases) {
        unit_t u;
        kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
        bool ok = u.compile(m, [&](const kl_emit_ops_t *o, void *e) { c.op(o, e); });
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(u.error().rfind("SyntaxError: ", 0), 0u) << c.what << ": " << u.error();
        }
        kl_scope_release(m);
    }
    kl_scope_release(g);
}

// Without an error slot the error is raised at once.
TEST(EmitBc, ErrorRaisedWithoutSlot) {
    unit_t u;
    u.unit.error = nullptr;
    kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        u.compile(m, [](const kl_emit_ops_t *o, void *e) { o->call_function(e, 300, 0, 0); });
        kl_guard_pop();
        ADD_FAILURE() << "no error";
    } else {
        EXPECT_TRUE(kl_exc_matches(g.value, kl_obj(&kl_type_SyntaxError)));
    }
    kl_scope_release(m);
}

// A yield makes the scope a generator, and the code record says so.
TEST(EmitBc, YieldMarksGenerator) {
    unit_t u;
    named_node_t ng("g");
    kl_scope_rec_t *g = new_scope(KL_SCOPE_FUNCTION, nullptr, &ng);
    ASSERT_TRUE(u.compile(g, [](const kl_emit_ops_t *o, void *e) {
        o->load_const_small_int(e, 1);
        o->yield(e, KL_YIELD_VALUE);
        o->return_value(e);
    }));
    EXPECT_TRUE(g->flags & KL_SCOPE_GENERATOR);
    EXPECT_EQ(g->code_rec->is_generator, 1);
    kl_bc_sig_t sig;
    const uint8_t *p = u.code(g);
    kl_bc_get_signature(&p, &sig);
    EXPECT_EQ(sig.scope_flags, (kl_uint_t)KL_SCOPE_GENERATOR);
    kl_scope_release(g);
}

// A jump that shrinks in the emit pass moves the next labels and a line
// entry: the emit pass runs again, and the final code and line table agree
// with the final offsets.
TEST(EmitBc, ShrinkingEmitPassRunsAgain) {
    unit_t u;
    kl_scope_rec_t *m = new_scope(KL_SCOPE_MODULE, nullptr);
    ASSERT_TRUE(u.compile(m, [](const kl_emit_ops_t *o, void *e) {
        o->jump(e, 0);          // long in pass 3 (its label still lies where pass 2 left it)
        o->label_assign(e, 2);
        o->jump(e, 1);
        o->label_assign(e, 3);
        fill(o, e, 58);
        o->set_source_line(e, 2);
        fill(o, e, 2);
        o->label_assign(e, 0);
        o->label_assign(e, 1);
        o->return_value(e);
    }));
    EXPECT_EQ(u.emit_runs, 2);
    std::vector<uint8_t> in = u.insns(m);
    ASSERT_EQ(in.size(), 65u);
    kl_bc_insn_t j1, j2;
    kl_bc_decode(in.data(), &j1);
    kl_bc_decode(in.data() + 2, &j2);
    EXPECT_EQ(j1.len, 2u);
    EXPECT_EQ(j1.target, 64);
    EXPECT_EQ(j2.len, 2u);
    EXPECT_EQ(2 + j2.target, 64);
    kl_bc_prelude_t pre;
    kl_bc_read_prelude(u.code(m), &pre);
    EXPECT_EQ(kl_bc_line_of(pre.line_info, pre.cells, 61), 1u);
    EXPECT_EQ(kl_bc_line_of(pre.line_info, pre.cells, 62), 2u);
    EXPECT_EQ(pre.insns + in.size(), u.code(m) + m->code_len);
    kl_scope_release(m);
}
