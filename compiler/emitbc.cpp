// The bytecode emitter, and the unit tables shared by every emitter of one
// compilation (interned-string indices and constant objects).
//
// Passes: 1 only lets the compiler build its scopes; 2 learns the deepest
// value stack and where the labels lie with every jump in its long form; 3
// sizes the code with the label offsets known so far and allocates the
// buffer; 4 writes the code and is repeated while the size still shrinks.
#include "compiler/emit.h"
#include "compiler/coderec.h"
#include "core/bytecode.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/state.h"
#include "compiler/lexer.h"
#include <cstring>

// ---------------------------------------------------------------------------
// Unit tables

void kl_emit_unit_init(kl_emit_unit_t *unit, kl_qstr_t source_name) {
    memset(unit, 0, sizeof(*unit));
    kl_hashmap_setup(&unit->strings, 0);
    unit->consts = kl_list_make(0, nullptr);
    kl_emit_string_index(unit, source_name);
}

void kl_emit_unit_release(kl_emit_unit_t *unit) {
    kl_hashmap_release(&unit->strings);
    kl_hashmap_forget_hints();
}

size_t kl_emit_string_index(kl_emit_unit_t *unit, kl_qstr_t str) {
    size_t next = kl_hashmap_used(&unit->strings);
    kl_hashmap_slot_t *slot = kl_hashmap_find(&unit->strings, kl_qstr_value(str), KL_SEEK_ADD);
    if (slot->value == KL_NULL) slot->value = kl_small((kl_int_t)next);
    return (size_t)kl_small_get(slot->value);
}

namespace {

// Constants are shared only when nothing can tell them apart: 1, True and
// 1.0 stay three constants, and so do 0.0 and -0.0.
bool const_same(kl_value_t a, kl_value_t b) {
    if (a == b) return true;
    const kl_type_t *t = kl_type_of(a);
    if (t != kl_type_of(b)) return false;
    if (t == &kl_type_tuple) {
        const kl_tuple_rec_t *ta = kl_ptr<kl_tuple_rec_t>(a), *tb = kl_ptr<kl_tuple_rec_t>(b);
        if (ta->len != tb->len) return false;
        for (size_t i = 0; i < ta->len; i++)
            if (!const_same(ta->items[i], tb->items[i])) return false;
        return true;
    }
    if (t == &kl_type_float) {
        double x = kl_ptr<kl_boxed_float_t>(a)->value, y = kl_ptr<kl_boxed_float_t>(b)->value;
        return memcmp(&x, &y, sizeof x) == 0;
    }
    return kl_values_equal(a, b);
}

}  // namespace

size_t kl_emit_const_index(kl_emit_unit_t *unit, kl_value_t obj) {
    kl_list_rec_t *list = kl_ptr<kl_list_rec_t>(unit->consts);
    for (size_t i = 0; i < list->len; i++)
        if (const_same(list->items[i], obj)) return i;
    kl_list_push(unit->consts, obj);
    return list->len - 1;
}

void kl_emit_unit_build_tables(kl_emit_unit_t *unit, kl_unit_context_t *ctx) {
    size_t n_str = kl_hashmap_used(&unit->strings);
    const kl_list_rec_t *list = kl_ptr<kl_list_rec_t>(unit->consts);
    size_t str_bytes = (n_str * sizeof(uint16_t) + sizeof(kl_value_t) - 1) & ~(sizeof(kl_value_t) - 1);
    uint8_t *block = static_cast<uint8_t *>(kl_mem_alloc_zero(str_bytes + list->len * sizeof(kl_value_t) + 1));
    uint16_t *qstrs = reinterpret_cast<uint16_t *>(block);
    const kl_hashmap_t *map = &unit->strings;
    for (size_t i = 0; i < map->alloc; i++) {
        kl_value_t key = map->table[i].key;
        if (key == KL_NULL || key == KL_MARK) continue;
        kl_qstr_t q = kl_qstr_get(key);
        if (q > 0xFFFF) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("too many interned strings"));
        qstrs[kl_small_get(map->table[i].value)] = (uint16_t)q;
    }
    kl_value_t *consts = reinterpret_cast<kl_value_t *>(block + str_bytes);
    if (list->len) memcpy(consts, list->items, list->len * sizeof(kl_value_t));
    ctx->qstr_table = qstrs;
    ctx->const_table = consts;
}

size_t kl_emit_child_index(kl_emit_unit_t *u, int pass, kl_scope_rec_t *scope, kl_scope_rec_t *child) {
    size_t index = u->child_count++;
    if (pass == KL_PASS_EMIT) {
        if (u->children == nullptr || index >= u->child_alloc)
            kl_throw_msg(&kl_type_RuntimeError, KL_MSG("child table too small"));
        u->children[index] = child->code_rec;
    }
    scope->flags |= KL_SCOPE_HASCONSTS | KL_SCOPE_REFGLOBALS;
    return index;
}

void kl_emit_record_error(kl_emit_unit_t *unit, kl_value_t exc, size_t line) {
    if (unit->error == nullptr) kl_throw(exc);
    if (unit->error->exc == KL_NULL) {
        unit->error->exc = exc;
        unit->error->line = line;
    }
}

// ---------------------------------------------------------------------------
// The bytecode emitter's record

struct kl_bc_emitter_t {
    uint8_t scratch[KL_BC_SIG_MAX_LEN];  // bytes that are counted but not kept
    uint8_t pass;
    uint8_t suppress;       // dead code after an unconditional transfer
    uint8_t overflow;       // a jump did not fit its label
    uint8_t all_long;       // every jump in the long form (see end_pass)
    uint8_t emit_runs;      // emit passes run for this scope
    int32_t depth;
    kl_emit_unit_t *unit;
    kl_scope_rec_t *scope;
    size_t last_line_offset;
    size_t last_line;
    size_t cur_line;        // the line of the code being emitted, for errors
    size_t label_count;
    size_t *label_offsets;
    size_t ci_offset, ci_size;
    size_t bc_offset, bc_size;
    uint8_t *code;          // code information, then the instructions
    size_t code_alloc;
    size_t info_start;      // where the code information begins
    size_t info_size;       // of the previous pass
    size_t cell_count;
    size_t sized_info, sized_cells;  // what this pass's size bytes announce
};

namespace {

typedef kl_bc_emitter_t bce_t;

inline bce_t *self(void *emit) { return static_cast<bce_t *>(emit); }

constexpr int EMIT_RUNS_BEFORE_LONG = 4;

void syntax_error(bce_t *e, const char *msg) {
    kl_emit_record_error(e->unit, kl_exc_make_text(&kl_type_SyntaxError, msg), e->cur_line);
}

void operand_error(bce_t *e) { syntax_error(e, KL_MSG("too many items for one instruction")); }

// Room for n bytes of code information / of instructions. Below the emit
// pass (and past the buffer's end, which can only happen in a pass that is
// run again) the bytes land in the scratch area.
uint8_t *ci_room(bce_t *e, size_t n) {
    uint8_t *p = e->scratch;
    if (e->pass == KL_PASS_EMIT && e->ci_offset + n <= e->ci_size) p = e->code + e->ci_offset;
    e->ci_offset += n;
    return p;
}

uint8_t *bc_room(bce_t *e, size_t n) {
    if (e->suppress) return e->scratch;
    uint8_t *p = e->scratch;
    if (e->pass == KL_PASS_EMIT && e->bc_offset + n <= e->bc_size) p = e->code + e->ci_size + e->bc_offset;
    e->bc_offset += n;
    return p;
}

void ci_uint(bce_t *e, kl_uint_t v) { kl_bc_put_uint(ci_room(e, kl_bc_uint_size(v)), v); }

size_t str_index(bce_t *e, kl_qstr_t q) {
    return e->pass == KL_PASS_SCOPE ? 0 : kl_emit_string_index(e->unit, q);
}

size_t const_index(bce_t *e, kl_value_t obj) {
    return e->pass == KL_PASS_SCOPE ? 0 : kl_emit_const_index(e->unit, obj);
}

void adjust(bce_t *e, int delta) {
    e->depth += delta;
    if (e->pass > KL_PASS_SCOPE && e->depth > (int32_t)e->scope->stack_size) {
        if (e->depth > 0xFFFF) {
            syntax_error(e, KL_MSG("expression too complex"));
            return;
        }
        e->scope->stack_size = (uint16_t)e->depth;
    }
}

void op0(bce_t *e, uint8_t op, int delta) {
    adjust(e, delta);
    *bc_room(e, 1) = op;
}

void op_uint(bce_t *e, uint8_t op, kl_uint_t arg, int delta) {
    adjust(e, delta);
    uint8_t *p = bc_room(e, 1 + kl_bc_uint_size(arg));
    p[0] = op;
    kl_bc_put_uint(p + 1, arg);
}

void op_qstr(bce_t *e, uint8_t op, kl_qstr_t q, int delta) { op_uint(e, op, str_index(e, q), delta); }

size_t label_index(bce_t *e, unsigned label) {
    if (label >= e->label_count) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("label out of range"));
    return label;
}

// A jump: the opcode and a 1-byte label when the offset fits it, else a
// 2-byte label; extra >= 0 is a byte that follows the label.
void op_jump(bce_t *e, uint8_t op, unsigned label, int delta, int extra = -1) {
    adjust(e, delta);
    bool is_signed = kl_bc_is_signed_jump(op);
    size_t form = 2;
    kl_int_t d = 0;
    if (e->pass >= KL_PASS_CODE_SIZE) {
        // A label not yet reached in this pass still holds its offset from
        // the previous pass.
        d = (kl_int_t)e->label_offsets[label_index(e, label)] - (kl_int_t)(e->bc_offset + 2);
        bool short_fits = is_signed ? d >= KL_BC_SLABEL_SHORT_MIN && d <= KL_BC_SLABEL_SHORT_MAX
                                    : d >= 0 && d <= KL_BC_ULABEL_SHORT_MAX;
        if (short_fits && !e->all_long)
            form = 1;
        else
            d -= 1;
    }
    uint8_t *p = bc_room(e, 1 + form + (extra >= 0));
    p[0] = op;
    bool fits = is_signed ? kl_bc_put_slabel(p + 1, d, form) : kl_bc_put_ulabel(p + 1, d, form);
    if (extra >= 0) p[1 + form] = (uint8_t)extra;
    if (e->pass == KL_PASS_EMIT && !fits && !e->suppress) e->overflow = 1;
}

// ---------------------------------------------------------------------------
// Operations

void bc_start_pass(void *emit, int pass, kl_scope_rec_t *scope) {
    bce_t *e = self(emit);
    if (pass != KL_PASS_EMIT || scope != e->scope) {
        e->emit_runs = 0;
        e->all_long = 0;
    }
    if (pass == KL_PASS_EMIT && ++e->emit_runs > EMIT_RUNS_BEFORE_LONG) e->all_long = 1;
    e->pass = (uint8_t)pass;
    e->scope = scope;
    e->depth = 0;
    e->suppress = 0;
    e->overflow = 0;
    e->last_line_offset = 0;
    e->last_line = 1;
    e->cur_line = 0;
    e->ci_offset = 0;
    e->bc_offset = 0;
    if (pass == KL_PASS_SCOPE) return;

    // Signature.
    kl_bc_sig_t sig;
    size_t n_state = (size_t)scope->n_locals + scope->stack_size;
    sig.n_state = n_state ? n_state : 1;
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->flags & KL_SCOPE_SIG_MASK;
    sig.n_pos_args = scope->n_pos_args;
    sig.n_kwonly_args = scope->n_kwonly_args;
    sig.n_def_pos_args = scope->n_def_pos_args;
    kl_bc_put_signature(ci_room(e, kl_bc_put_signature(nullptr, &sig)), &sig);

    // Size of the code information and the cell list, as the previous pass
    // found them.
    if (pass >= KL_PASS_CODE_SIZE) {
        kl_bc_put_size(ci_room(e, kl_bc_put_size(nullptr, e->info_size, e->cell_count)), e->info_size,
                       e->cell_count);
        e->sized_info = e->info_size;
        e->sized_cells = e->cell_count;
    }

    // Code information: the name, then each parameter's name in local-number
    // order ("*" for a slot no parameter owns: a closure's free variables).
    e->info_start = e->ci_offset;
    ci_uint(e, str_index(e, scope->simple_name));
    size_t n_params = (size_t)scope->n_pos_args + scope->n_kwonly_args;
    for (size_t i = 0; i < n_params; i++) ci_uint(e, str_index(e, kl_scope_param_name(scope, i)));
}

bool bc_end_pass(void *emit) {
    bce_t *e = self(emit);
    kl_scope_rec_t *scope = e->scope;
    if (e->pass == KL_PASS_SCOPE) return true;

    // The cell list: each cell's local number, in table order.
    e->info_size = e->ci_offset - e->info_start;
    e->cell_count = 0;
    for (size_t k = 0; k < scope->id_len; k++) {
        const kl_ident_rec_t *id = &scope->ids[k];
        if (id->kind != KL_ID_CELL) continue;
        if (id->local_num > 0xFF) {
            syntax_error(e, KL_MSG("too many local variables"));
            return true;
        }
        *ci_room(e, 1) = (uint8_t)id->local_num;
        e->cell_count++;
    }

    if (e->pass == KL_PASS_STACK_SIZE) return true;
    if (e->pass == KL_PASS_CODE_SIZE) {
        e->ci_size = e->ci_offset;
        e->bc_size = e->bc_offset;
        e->code_alloc = e->ci_size + e->bc_size;
        e->code = static_cast<uint8_t *>(kl_mem_alloc(e->code_alloc));
        return true;
    }

    // The emit pass: complete when every part has the size it was written
    // for (the size bytes included).
    if (e->unit->error && e->unit->error->exc != KL_NULL) return true;
    if (e->ci_offset == e->ci_size && e->bc_offset == e->bc_size && e->sized_info == e->info_size &&
        e->sized_cells == e->cell_count) {
        if (e->overflow) {
            kl_emit_record_error(e->unit, kl_exc_make_text(&kl_type_RuntimeError, KL_MSG("bytecode overflow")),
                                 e->cur_line);
            return true;
        }
        scope->code_len = e->ci_size + e->bc_size;
        kl_code_rec_set_bytecode(scope->code_rec, e->code, e->unit->children, scope->flags);
        scope->code_rec->code_len = (uint32_t)scope->code_len;
        return true;
    }
    // The code shrank (or, after forward offsets that were too large, grew):
    // run the pass again with the sizes just found.
    e->ci_size = e->ci_offset;
    e->bc_size = e->bc_offset;
    if (e->ci_size + e->bc_size > e->code_alloc) {
        kl_mem_release(e->code);
        e->code_alloc = e->ci_size + e->bc_size;
        e->code = static_cast<uint8_t *>(kl_mem_alloc(e->code_alloc));
    }
    return false;
}

void bc_adjust_stack(void *emit, int delta) { adjust(self(emit), delta); }

void bc_set_source_line(void *emit, size_t line) {
    bce_t *e = self(emit);
    e->cur_line = line;
    if (e->pass == KL_PASS_SCOPE || kl_state.opt_level >= 3 || line <= e->last_line) return;
    kl_uint_t b = e->bc_offset - e->last_line_offset, l = line - e->last_line;
    uint8_t entry[2];
    size_t n;
    while ((n = kl_bc_line_step(entry, &b, &l)) != 0) memcpy(ci_room(e, n), entry, n);
    e->last_line = line;
    e->last_line_offset = e->bc_offset;
}

void bc_load_local(void *emit, kl_qstr_t, size_t num, int form) {
    bce_t *e = self(emit);
    if (form == KL_FORM_FAST_LONG) return op_uint(e, KL_BC_LOAD_FAST_N, num, 1);
    if (form == KL_FORM_FAST && num < KL_BC_FAST_MULTI_COUNT)
        op0(e, (uint8_t)(KL_BC_LOAD_FAST_MULTI + num), 1);
    else
        op_uint(e, form == KL_FORM_FAST ? KL_BC_LOAD_FAST_N : KL_BC_LOAD_DEREF, num, 1);
}

void bc_store_local(void *emit, kl_qstr_t, size_t num, int form) {
    bce_t *e = self(emit);
    if (form == KL_FORM_FAST_LONG) return op_uint(e, KL_BC_STORE_FAST_N, num, -1);
    if (form == KL_FORM_FAST && num < KL_BC_FAST_MULTI_COUNT)
        op0(e, (uint8_t)(KL_BC_STORE_FAST_MULTI + num), -1);
    else
        op_uint(e, form == KL_FORM_FAST ? KL_BC_STORE_FAST_N : KL_BC_STORE_DEREF, num, -1);
}

void bc_delete_local(void *emit, kl_qstr_t, size_t num, int form) {
    op_uint(self(emit), form == KL_FORM_FAST ? KL_BC_DELETE_FAST : KL_BC_DELETE_DEREF, num, 0);
}

void bc_load_global(void *emit, kl_qstr_t name, int form) {
    op_qstr(self(emit), form == KL_FORM_NAME ? KL_BC_LOAD_NAME : KL_BC_LOAD_GLOBAL, name, 1);
}

void bc_store_global(void *emit, kl_qstr_t name, int form) {
    op_qstr(self(emit), form == KL_FORM_NAME ? KL_BC_STORE_NAME : KL_BC_STORE_GLOBAL, name, -1);
}

void bc_delete_global(void *emit, kl_qstr_t name, int form) {
    op_qstr(self(emit), form == KL_FORM_NAME ? KL_BC_DELETE_NAME : KL_BC_DELETE_GLOBAL, name, 0);
}

void bc_label_assign(void *emit, unsigned label) {
    bce_t *e = self(emit);
    e->suppress = 0;
    if (e->pass >= KL_PASS_STACK_SIZE) e->label_offsets[label_index(e, label)] = e->bc_offset;
}

void bc_import(void *emit, kl_qstr_t name, int kind) {
    bce_t *e = self(emit);
    if (kind == KL_IMPORT_NAME)
        op_qstr(e, KL_BC_IMPORT_NAME, name, -1);
    else if (kind == KL_IMPORT_FROM)
        op_qstr(e, KL_BC_IMPORT_FROM, name, 1);
    else
        op0(e, KL_BC_IMPORT_STAR, -1);
}

void bc_load_const_tok(void *emit, int tok) {
    bce_t *e = self(emit);
    switch (tok) {
        case KL_TOK_KW_FALSE: op0(e, KL_BC_LOAD_CONST_FALSE, 1); break;
        case KL_TOK_KW_TRUE: op0(e, KL_BC_LOAD_CONST_TRUE, 1); break;
        case KL_TOK_ELLIPSIS: op_uint(e, KL_BC_LOAD_CONST_OBJ, const_index(e, kl_obj(&kl_const_ellipsis)), 1); break;
        default: op0(e, KL_BC_LOAD_CONST_NONE, 1); break;
    }
}

void bc_load_const_small_int(void *emit, kl_int_t v) {
    bce_t *e = self(emit);
    if (v >= KL_BC_SMALL_INT_MIN && v <= KL_BC_SMALL_INT_MAX) {
        op0(e, (uint8_t)(v + KL_BC_SMALL_INT_BIAS), 1);
        return;
    }
    adjust(e, 1);
    uint8_t *p = bc_room(e, 1 + kl_bc_sint_size(v));
    p[0] = KL_BC_LOAD_CONST_SMALL_INT;
    kl_bc_put_sint(p + 1, v);
}

void bc_load_const_str(void *emit, kl_qstr_t str) { op_qstr(self(emit), KL_BC_LOAD_CONST_STRING, str, 1); }

void bc_load_const_obj(void *emit, kl_value_t obj) {
    bce_t *e = self(emit);
    op_uint(e, KL_BC_LOAD_CONST_OBJ, const_index(e, obj), 1);
}

void bc_load_null(void *emit) { op0(self(emit), KL_BC_LOAD_NULL, 1); }

void bc_load_method(void *emit, kl_qstr_t name, bool is_super) {
    op_qstr(self(emit), is_super ? KL_BC_LOAD_SUPER_METHOD : KL_BC_LOAD_METHOD, name, is_super ? -1 : 1);
}

void bc_load_build_class(void *emit) { op0(self(emit), KL_BC_LOAD_BUILD_CLASS, 1); }

void bc_subscr(void *emit, int kind) {
    bce_t *e = self(emit);
    if (kind == KL_ACCESS_LOAD) {
        op0(e, KL_BC_LOAD_SUBSCR, -1);
    } else {
        // Storing the null word deletes.
        if (kind == KL_ACCESS_DELETE) {
            op0(e, KL_BC_LOAD_NULL, 1);
            op0(e, KL_BC_ROT_THREE, 0);
        }
        op0(e, KL_BC_STORE_SUBSCR, -3);
    }
}

void bc_attr(void *emit, kl_qstr_t name, int kind) {
    bce_t *e = self(emit);
    if (kind == KL_ACCESS_LOAD) {
        op_qstr(e, KL_BC_LOAD_ATTR, name, 0);
    } else {
        if (kind == KL_ACCESS_DELETE) {
            op0(e, KL_BC_LOAD_NULL, 1);
            op0(e, KL_BC_ROT_TWO, 0);
        }
        op_qstr(e, KL_BC_STORE_ATTR, name, -2);
    }
}

void bc_dup_top(void *emit) { op0(self(emit), KL_BC_DUP_TOP, 1); }
void bc_dup_top_two(void *emit) { op0(self(emit), KL_BC_DUP_TOP_TWO, 2); }
void bc_pop_top(void *emit) { op0(self(emit), KL_BC_POP_TOP, -1); }
void bc_rot_two(void *emit) { op0(self(emit), KL_BC_ROT_TWO, 0); }
void bc_rot_three(void *emit) { op0(self(emit), KL_BC_ROT_THREE, 0); }

void bc_jump(void *emit, unsigned label) {
    bce_t *e = self(emit);
    op_jump(e, KL_BC_JUMP, label, 0);
    e->suppress = 1;
}

void bc_pop_jump_if(void *emit, bool truth, unsigned label) {
    op_jump(self(emit), truth ? KL_BC_POP_JUMP_IF_TRUE : KL_BC_POP_JUMP_IF_FALSE, label, -1);
}

void bc_jump_if_or_pop(void *emit, bool truth, unsigned label) {
    op_jump(self(emit), truth ? KL_BC_JUMP_IF_TRUE_OR_POP : KL_BC_JUMP_IF_FALSE_OR_POP, label, -1);
}

void bc_unwind_jump(void *emit, unsigned label, size_t exc_depth) {
    bce_t *e = self(emit);
    bool drop_iter = (label & KL_LABEL_FOR_ITER) != 0;
    label &= ~KL_LABEL_FOR_ITER;
    if (exc_depth == 0) {
        // Leaving a for loop drops its four-word iterator slot; the depth
        // after the loop already accounts for it.
        if (drop_iter)
            for (int i = 0; i < 4; i++) *bc_room(e, 1) = KL_BC_POP_TOP;
        op_jump(e, KL_BC_JUMP, label, 0);
    } else if (exc_depth > 0x7F) {
        operand_error(e);
    } else {
        op_jump(e, KL_BC_UNWIND_JUMP, label, 0, (int)((drop_iter ? 0x80 : 0) | exc_depth));
    }
    e->suppress = 1;
}

void bc_setup_block(void *emit, unsigned label, int kind) {
    bce_t *e = self(emit);
    if (kind == KL_SETUP_WITH)
        op_jump(e, KL_BC_SETUP_WITH, label, 2);
    else
        op_jump(e, kind == KL_SETUP_EXCEPT ? KL_BC_SETUP_EXCEPT : KL_BC_SETUP_FINALLY, label, 0);
}

void bc_with_cleanup(void *emit, unsigned label) {
    bce_t *e = self(emit);
    op0(e, KL_BC_LOAD_CONST_NONE, 1);
    bc_label_assign(emit, label);
    // The handler path holds the exception's words as well.
    op0(e, KL_BC_WITH_CLEANUP, 2);
    adjust(e, -4);
}

void bc_end_finally(void *emit) { op0(self(emit), KL_BC_END_FINALLY, -1); }

void bc_get_iter(void *emit, bool on_stack) {
    if (on_stack)
        op0(self(emit), KL_BC_GET_ITER_STACK, 3);
    else
        op0(self(emit), KL_BC_GET_ITER, 0);
}

void bc_for_iter(void *emit, unsigned label) { op_jump(self(emit), KL_BC_FOR_ITER, label, 1); }

void bc_for_iter_end(void *emit) { adjust(self(emit), -4); }

void bc_pop_except_jump(void *emit, unsigned label, bool) {
    bce_t *e = self(emit);
    op_jump(e, KL_BC_POP_EXCEPT_JUMP, label, 0);
    e->suppress = 1;
}

void bc_unary_op(void *emit, int code) {
    bce_t *e = self(emit);
    if (code < 0 || code > KL_BC_UNARY_OP_MULTI_LAST - KL_BC_UNARY_OP_MULTI) {
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("bad operator code"));
    }
    op0(e, (uint8_t)(KL_BC_UNARY_OP_MULTI + code), 0);
}

void bc_binary_op(void *emit, int code) {
    bce_t *e = self(emit);
    bool invert = kl_emit_negated_op(&code);
    if (code < 0 || code > KL_BC_BINARY_OP_MULTI_LAST - KL_BC_BINARY_OP_MULTI)
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("bad operator code"));
    op0(e, (uint8_t)(KL_BC_BINARY_OP_MULTI + code), -1);
    if (invert) op0(e, (uint8_t)(KL_BC_UNARY_OP_MULTI + (int)KL_UNARY_NOT), 0);
}

void bc_build(void *emit, size_t count, int kind) {
    bce_t *e = self(emit);
    static constexpr uint8_t ops[5] = {KL_BC_BUILD_TUPLE, KL_BC_BUILD_LIST, KL_BC_BUILD_MAP, KL_BC_BUILD_SET,
                                       KL_BC_BUILD_SLICE};
    if (kind < 0 || kind > KL_BUILD_SLICE) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("bad build kind"));
    // A map's count only sizes it; the other kinds take count items.
    op_uint(e, ops[kind], count, kind == KL_BUILD_MAP ? 1 : 1 - (int)count);
}

void bc_store_map(void *emit) { op0(self(emit), KL_BC_STORE_MAP, -2); }

void bc_store_comp(void *emit, uint32_t scope_kind, size_t index) {
    bce_t *e = self(emit);
    if (scope_kind == KL_SCOPE_DICT_COMP)
        op_uint(e, KL_BC_STORE_COMP, (index + 1) * 4 + 1, -2);
    else
        op_uint(e, KL_BC_STORE_COMP, index * 4 + (scope_kind == KL_SCOPE_SET_COMP ? 2 : 0), -1);
}

void bc_unpack_sequence(void *emit, size_t count) {
    op_uint(self(emit), KL_BC_UNPACK_SEQUENCE, count, (int)count - 1);
}

void bc_unpack_ex(void *emit, size_t before, size_t after) {
    bce_t *e = self(emit);
    if (before > 0xFF || after > 0xFF) {
        operand_error(e);
        return;
    }
    op_uint(e, KL_BC_UNPACK_EX, before + 256 * after, (int)(before + after));
}

size_t child_index(bce_t *e, kl_scope_rec_t *child) {
    return kl_emit_child_index(e->unit, e->pass, e->scope, child);
}

void bc_make_function(void *emit, kl_scope_rec_t *child, size_t n_pos_defaults, size_t n_kw_defaults) {
    bce_t *e = self(emit);
    size_t index = child_index(e, child);
    if (n_pos_defaults == 0 && n_kw_defaults == 0)
        op_uint(e, KL_BC_MAKE_FUNCTION, index, 1);
    else
        op_uint(e, KL_BC_MAKE_FUNCTION_DEFARGS, index, -1);
}

void bc_make_closure(void *emit, kl_scope_rec_t *child, size_t n_closed, size_t n_pos_defaults,
                     size_t n_kw_defaults) {
    bce_t *e = self(emit);
    size_t index = child_index(e, child);
    if (n_closed > 0xFF) {
        operand_error(e);
        return;
    }
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    adjust(e, defaults ? -1 - (int)n_closed : 1 - (int)n_closed);
    uint8_t *p = bc_room(e, 2 + kl_bc_uint_size(index));
    p[0] = defaults ? KL_BC_MAKE_CLOSURE_DEFARGS : KL_BC_MAKE_CLOSURE;
    size_t n = kl_bc_put_uint(p + 1, index);
    p[1 + n] = (uint8_t)n_closed;
}

void call(bce_t *e, uint8_t op, uint8_t op_star, size_t n_pos, size_t n_kw, unsigned star_flags, int extra) {
    if (n_pos > 0xFF || n_kw > 0xFF) {
        operand_error(e);
        return;
    }
    int delta = -(int)n_pos - 2 * (int)n_kw - (star_flags ? 1 : 0) + extra;
    op_uint(e, star_flags ? op_star : op, n_pos + 256 * n_kw, delta);
}

void bc_call_function(void *emit, size_t n_pos, size_t n_kw, unsigned star_flags) {
    call(self(emit), KL_BC_CALL_FUNCTION, KL_BC_CALL_FUNCTION_VAR_KW, n_pos, n_kw, star_flags, 0);
}

void bc_call_method(void *emit, size_t n_pos, size_t n_kw, unsigned star_flags) {
    call(self(emit), KL_BC_CALL_METHOD, KL_BC_CALL_METHOD_VAR_KW, n_pos, n_kw, star_flags, -1);
}

void bc_return_value(void *emit) {
    bce_t *e = self(emit);
    op0(e, KL_BC_RETURN_VALUE, -1);
    e->suppress = 1;
}

void bc_raise_varargs(void *emit, int n_args) {
    bce_t *e = self(emit);
    static constexpr uint8_t ops[3] = {KL_BC_RAISE_LAST, KL_BC_RAISE_OBJ, KL_BC_RAISE_FROM};
    if (n_args < 0 || n_args > 2) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("bad raise form"));
    op0(e, ops[n_args], -n_args);
    e->suppress = 1;
}

void bc_yield(void *emit, int kind) {
    bce_t *e = self(emit);
    op0(e, kind == KL_YIELD_FROM ? KL_BC_YIELD_FROM : KL_BC_YIELD_VALUE, kind == KL_YIELD_FROM ? -1 : 0);
    e->scope->flags |= KL_SCOPE_GENERATOR;
}

// A handler starts with the exception and the three words an unwinding jump
// may leave; three of them are gone when the handlers end.
void bc_start_except_handler(void *emit) { adjust(self(emit), 4); }
void bc_end_except_handler(void *emit) { adjust(self(emit), -3); }

}  // namespace

constinit const kl_emit_ops_t kl_bc_emit_ops = {
    bc_start_pass,
    bc_end_pass,
    bc_adjust_stack,
    bc_set_source_line,
    bc_load_local,
    bc_load_global,
    bc_store_local,
    bc_store_global,
    bc_delete_local,
    bc_delete_global,
    bc_label_assign,
    bc_import,
    bc_load_const_tok,
    bc_load_const_small_int,
    bc_load_const_str,
    bc_load_const_obj,
    bc_load_null,
    bc_load_method,
    bc_load_build_class,
    bc_subscr,
    bc_attr,
    bc_dup_top,
    bc_dup_top_two,
    bc_pop_top,
    bc_rot_two,
    bc_rot_three,
    bc_jump,
    bc_pop_jump_if,
    bc_jump_if_or_pop,
    bc_unwind_jump,
    bc_setup_block,
    bc_with_cleanup,
    bc_end_finally,
    bc_get_iter,
    bc_for_iter,
    bc_for_iter_end,
    bc_pop_except_jump,
    bc_unary_op,
    bc_binary_op,
    bc_build,
    bc_store_map,
    bc_store_comp,
    bc_unpack_sequence,
    bc_unpack_ex,
    bc_make_function,
    bc_make_closure,
    bc_call_function,
    bc_call_method,
    bc_return_value,
    bc_raise_varargs,
    bc_yield,
    bc_start_except_handler,
    bc_end_except_handler,
};

kl_bc_emitter_t *kl_bc_emitter_create(kl_emit_unit_t *unit) {
    bce_t *e = static_cast<bce_t *>(kl_mem_alloc_zero(sizeof(bce_t)));
    e->unit = unit;
    return e;
}

void kl_bc_emitter_set_labels(kl_bc_emitter_t *e, size_t count) {
    if (e->label_offsets) kl_mem_release(e->label_offsets);
    e->label_count = count;
    e->label_offsets = static_cast<size_t *>(kl_mem_alloc_zero((count ? count : 1) * sizeof(size_t)));
}

void kl_bc_emitter_release(kl_bc_emitter_t *e) {
    if (e->label_offsets) kl_mem_release(e->label_offsets);
    kl_mem_release(e);
}
