// The machine-code emitter.
//
// Native code keeps every value an object and keeps a frame laid out as the
// virtual machine's (function, instruction pointer, stack pointer, sizes,
// saved globals, then the state words), so the runtime binds arguments,
// makes generators and keeps generator frames for it as for bytecode. The
// value stack lives in the state words at fixed places: the compiler's
// stack depth at each operation names the slots it works on. R13 holds the
// frame, R12 the unit context, RBX the function object, RBP the entry-point
// table; none of them changes while the code runs, so a non-local return to
// the function's guard finds them as they were.
//
// State words after the value stack:
//   H        the landing stub of the innermost live exception block, or 0
//   RET      the value being returned
//   TMP      a word for values between two runtime calls
//   EXC      the exception just caught
//   THROWN   generators: the value thrown in at the last resume
//   PLACE    generators: the result place of a delegation
//   LINE     the source line being run, for tracebacks (0 after a re-raise)
//   X[i]     the exception caught by exception block i (a bare raise)
//   locals   local n at state[n_state - 1 - n]
//
// Exception blocks are static: each one the compiler opens gets a landing
// stub that stores the exception where its handler expects it. The guard's
// landing code jumps to the stub H names. A finally block (and the exit
// call of a with block) starts with a cause word: None, the exception, or a
// continuation address (as a small int) that the end of the block jumps to,
// for a return or a jump out of the block.
//
// Viper code uses the same frame without the prelude: each stack slot and
// local also has a machine type known at compile time (object, bool, int,
// uint, the pointer kinds), integer operations become instructions, and a
// typed value becomes an object only where an object operation meets it.
// Nothing here embeds an interned-string id or an object's address: they
// are read through the unit's tables at run time, so the one relocated word
// is the entry-point table's address. It is listed after the code, in the
// form a compiled file holds, so that the build tool can write the function
// out (kl_native_image_of).
#include "compiler/emitnative.h"

#include <string.h>

#include "compiler/asm_x64.h"
#include "compiler/coderec.h"
#include "compiler/kbc.h"
#include "compiler/lexer.h"
#include "compiler/native_table.h"
#include "core/bytecode.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "port/port.h"

namespace {

constexpr int RAX = KL_X64_RAX, RCX = KL_X64_RCX, RDX = KL_X64_RDX, RBX = KL_X64_RBX, RSP = KL_X64_RSP,
              RSI = KL_X64_RSI, RDI = KL_X64_RDI, R12 = KL_X64_R12, R13 = KL_X64_R13;

constexpr size_t GUARD_WORDS = sizeof(kl_guard_t) / 8;
constexpr size_t FRAME_HEAD_WORDS = 5;
constexpr size_t MAX_EXC = 64;
constexpr int32_t FRAME_IP = 8, FRAME_SP = 16, FRAME_SIZES = 24, FRAME_SAVED_GLOBALS = 32;
constexpr int32_t UNIT_GLOBALS = 8, UNIT_QSTRS = 16, UNIT_CONSTS = 24;
constexpr int32_t FUN_UNIT = 8, FUN_CHILDREN = 16;
constexpr unsigned PRELUDE_HAS_RELOCS = KL_SCOPE_VIPERRELOC;
constexpr uint8_t TRAILER_RELOCS_COMPLETE = 1;
constexpr int32_t PENDING_RUN = 8, PENDING_UNBOUND = 16, PENDING_CAUGHT = 24;

struct exc_entry_t {
    unsigned label;     // the handler
    int kind;           // KL_SETUP_*
    size_t cause;       // stack slot of the cause word (or the exception)
    size_t stub;        // internal label of the landing stub
    bool reached;       // the handler's code has begun
};

}  // namespace

struct kl_native_emitter_t {
    kl_emit_unit_t *unit;
    kl_scope_rec_t *scope;
    int pass;
    kl_x64_asm_t as;
    size_t label_count;         // the compiler's labels come first
    size_t label_cap;
    size_t next_internal;
    uint8_t *label_seen;        // assigned in this pass
    int32_t depth;              // real stack depth
    int32_t phantom;            // words the compiler counts but no code uses
    int32_t max_depth;
    int32_t stack_words;        // as the previous pass found
    size_t exc_len;
    exc_entry_t exc[MAX_EXC];
    bool generator;
    size_t n_state;
    size_t l_exit, l_landing, l_propagate;
    size_t prelude_index;
    size_t prelude_offset;
    size_t reloc_table_at;      // code offset of the table address word
    // Viper code: the machine type of each stack slot (whether it holds an
    // integer constant, the target of a cast entry) and of each local.
    bool viper;
    uint8_t *vt, *vc, *vcast;
    size_t vcap;
    uint8_t *lt;
    size_t lcap;
};

namespace {

typedef kl_native_emitter_t ne_t;

inline ne_t *self(void *emit) { return static_cast<ne_t *>(emit); }
inline kl_x64_asm_t *A(ne_t *e) { return &e->as; }

void error(ne_t *e, const kl_type_t *type, const char *msg) {
    kl_emit_record_error(e->unit, kl_exc_make_text(type, msg), 0);
}

// ---------------------------------------------------------------------------
// Frame layout

size_t n_exc_words(ne_t *e) { return e->scope->exc_stack_size; }
size_t w_h(ne_t *e) { return (size_t)e->stack_words; }
size_t w_ret(ne_t *e) { return w_h(e) + 1; }
size_t w_tmp(ne_t *e) { return w_h(e) + 2; }
size_t w_exc(ne_t *e) { return w_h(e) + 3; }
size_t w_thrown(ne_t *e) { return w_h(e) + 4; }
size_t w_place(ne_t *e) { return w_h(e) + 5; }
size_t w_line(ne_t *e) { return w_h(e) + 6; }
size_t w_x(ne_t *e, size_t level) { return w_h(e) + 7 + level; }
size_t n_state_of(ne_t *e) { return w_x(e, n_exc_words(e)) + e->scope->n_locals; }
size_t w_local(ne_t *e, size_t n) { return e->n_state - 1 - n; }

int32_t disp_of(size_t state_word) { return (int32_t)(8 * (FRAME_HEAD_WORDS + state_word)); }

void ld(ne_t *e, int reg, size_t word) { kl_x64_mov_r64_mem64(A(e), reg, R13, disp_of(word)); }
void st(ne_t *e, int reg, size_t word) { kl_x64_mov_mem64_r64(A(e), reg, R13, disp_of(word)); }
void addr(ne_t *e, int reg, size_t word) { kl_x64_lea_r64_mem(A(e), reg, R13, disp_of(word)); }
void imm(ne_t *e, int reg, kl_uint_t v) {
    if (v == 0) kl_x64_xor_r64_r64(A(e), reg, reg);
    else kl_x64_mov_r64_imm(A(e), reg, v);
}
void call(ne_t *e, size_t entry) { kl_x64_call_entry(A(e), entry, RAX); }

// Stack slot k counted from the top (0 = top).
size_t top(ne_t *e, int32_t k = 0) { return (size_t)(e->depth - 1 - k); }

void need_depth(ne_t *e, int32_t d) {
    if (d > e->max_depth) e->max_depth = d;
}

uint8_t *grow_bytes(uint8_t *old, size_t old_len, size_t len) {
    uint8_t *p = static_cast<uint8_t *>(kl_mem_alloc_zero(len));
    if (old) {
        memcpy(p, old, old_len);
        kl_mem_release(old);
    }
    return p;
}

void ensure_vt(ne_t *e, size_t n) {
    if (n <= e->vcap) return;
    size_t cap = (n + 8) & ~(size_t)3;
    e->vt = grow_bytes(e->vt, e->vcap, cap);
    e->vc = grow_bytes(e->vc, e->vcap, cap);
    e->vcast = grow_bytes(e->vcast, e->vcap, cap);
    e->vcap = cap;
}

// New slots hold objects until an operation says otherwise.
void adjust(ne_t *e, int32_t delta) {
    int32_t old = e->depth;
    e->depth += delta;
    need_depth(e, e->depth);
    ensure_vt(e, (size_t)(e->depth > 0 ? e->depth : 0) + 8);
    for (int32_t k = old < 0 ? 0 : old; k < e->depth; k++) {
        e->vt[k] = KL_VTYPE_OBJECT;
        e->vc[k] = 0;
    }
}

void set_type(ne_t *e, size_t slot, int type, bool is_const = false) {
    e->vt[slot] = (uint8_t)type;
    e->vc[slot] = is_const;
}

// The interned-string id of a unit string, zero-extended, in reg.
void load_qstr(ne_t *e, int reg, kl_qstr_t q) {
    size_t index = e->pass == KL_PASS_SCOPE ? 0 : kl_emit_string_index(e->unit, q);
    kl_x64_mov_r64_mem64(A(e), reg, R12, UNIT_QSTRS);
    kl_x64_movzx_r64_mem16(A(e), reg, reg, (int32_t)(2 * index));
}

void load_const(ne_t *e, int reg, kl_value_t obj) {
    size_t index = e->pass == KL_PASS_SCOPE ? 0 : kl_emit_const_index(e->unit, obj);
    e->scope->flags |= KL_SCOPE_HASCONSTS;
    kl_x64_mov_r64_mem64(A(e), reg, R12, UNIT_CONSTS);
    kl_x64_mov_r64_mem64(A(e), reg, reg, (int32_t)(8 * index));
}

// ---------------------------------------------------------------------------
// Viper types

kl_qstr_t type_name(int t) {
    static constexpr kl_qstr_t names[8] = {KLQ_object, KLQ_bool, KLQ_int, KLQ_uint,
                                           KLQ_ptr, KLQ_ptr8, KLQ_ptr16, KLQ_ptr32};
    return t >= 0 && t < 8 ? names[t] : (kl_qstr_t)KLQ_None;
}

void viper_error(ne_t *e, const char *fmt, kl_qstr_t a, kl_qstr_t b = 0, kl_qstr_t c = 0) {
    kl_emit_record_error(e->unit, kl_exc_make_fmt(&kl_type_ViperTypeError, fmt, a, b, c), 0);
}

// The value of a stack slot as an object.
void objify(ne_t *e, size_t slot) {
    int t = e->vt[slot];
    if (t == KL_VTYPE_OBJECT) return;
    if (t == KL_VTYPE_PTR_NONE) {
        kl_x64_mov_r64_imm32(A(e), KL_X64_RAX, (uint32_t)KL_NONE);
    } else if (t >= KL_VTYPE_BOOL && t <= KL_VTYPE_PTR32) {
        kl_x64_mov_r64_mem64(A(e), KL_X64_RDI, KL_X64_R13, (int32_t)(8 * (5 + slot)));
        kl_x64_mov_r64_imm32(A(e), KL_X64_RSI, (uint32_t)t);
        kl_x64_call_entry(A(e), KL_NT_CONVERT_NATIVE_TO_OBJ, KL_X64_RAX);
    } else if (t == KL_VTYPE_BUILTIN_CAST) {
        // A cast name used as a value: the built-in of that name.
        size_t index = e->pass == KL_PASS_SCOPE ? 0 : kl_emit_string_index(e->unit, type_name(e->vcast[slot]));
        kl_x64_mov_r64_mem64(A(e), KL_X64_RDI, KL_X64_R12, 16);
        kl_x64_movzx_r64_mem16(A(e), KL_X64_RDI, KL_X64_RDI, (int32_t)(2 * index));
        kl_x64_call_entry(A(e), KL_NT_LOAD_GLOBAL, KL_X64_RAX);
    } else {
        kl_throw_msg(&kl_type_NotImplementedError, KL_MSG("conversion to object"));
    }
    kl_x64_mov_mem64_r64(A(e), KL_X64_RAX, KL_X64_R13, (int32_t)(8 * (5 + slot)));
    set_type(e, slot, KL_VTYPE_OBJECT);
}

void objify_top(ne_t *e, int32_t n) {
    if (!e->viper) return;
    for (int32_t k = 0; k < n; k++) objify(e, (size_t)(e->depth - 1 - k));
}

bool is_int_type(int t) { return t == KL_VTYPE_INT || t == KL_VTYPE_UINT; }

// ---------------------------------------------------------------------------
// Labels: the compiler's, then internal ones numbered afresh in each pass.

void grow_labels(ne_t *e, size_t need) {
    if (need <= e->label_cap) return;
    size_t cap = need + 32;
    size_t *offsets = static_cast<size_t *>(kl_mem_alloc(cap * sizeof(size_t)));
    uint8_t *seen = static_cast<uint8_t *>(kl_mem_alloc_zero(cap));
    for (size_t i = 0; i < cap; i++) offsets[i] = i < e->label_cap ? e->as.label_offsets[i] : KL_ASM_NO_LABEL;
    if (e->label_cap) memcpy(seen, e->label_seen, e->label_cap);
    if (e->as.label_offsets) kl_mem_release(e->as.label_offsets);
    if (e->label_seen) kl_mem_release(e->label_seen);
    e->as.label_offsets = offsets;
    e->label_seen = seen;
    e->label_cap = cap;
    e->as.max_labels = cap;
}

size_t new_label(ne_t *e) {
    size_t l = e->next_internal++;
    grow_labels(e, l + 1);
    return l;
}

void assign(ne_t *e, size_t label) {
    kl_asm_label_assign(A(e), label);
    e->label_seen[label] = 1;
}

// Calls a routine of the pending record.
void call_extra(ne_t *e, int32_t field) {
    kl_x64_mov_r64_mem64(A(e), RAX, KL_X64_RBP, (int32_t)(8 * KL_NT_PENDING));
    kl_x64_mov_r64_mem64(A(e), RAX, RAX, field);
    kl_x64_call_r64(A(e), RAX);
}

// Clears the exception being handled.
void clear_exc(ne_t *e) {
    kl_x64_xor_r64_r64(A(e), RDI, RDI);
    call_extra(e, PENDING_CAUGHT);
}

// A re-raise adds no traceback line.
void no_line(ne_t *e) {
    kl_x64_xor_r64_r64(A(e), RAX, RAX);
    st(e, RAX, w_line(e));
}

// Tests the pending word; when set, runs pending work (which may raise).
void pending_check(ne_t *e) {
    size_t skip = new_label(e);
    kl_x64_mov_r64_mem64(A(e), RAX, KL_X64_RBP, (int32_t)(8 * KL_NT_PENDING));
    kl_x64_cmp_mem64_imm8(A(e), RAX, 0, 0);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, skip);
    kl_x64_mov_r64_mem64(A(e), RAX, RAX, PENDING_RUN);
    kl_x64_call_r64(A(e), RAX);
    assign(e, skip);
}

// A jump to a compiler label; backward jumps check pending work first.
void pending_if_backward(ne_t *e, unsigned label) {
    if (e->label_seen[label]) pending_check(e);
}

// ---------------------------------------------------------------------------
// Exception blocks

// The landing stub of the innermost block whose handler has not begun, when
// the first `skip` blocks from the top are left out.
void set_h(ne_t *e, size_t skip = 0) {
    for (size_t i = e->exc_len - skip; i-- > 0;) {
        if (!e->exc[i].reached) {
            kl_x64_lea_rip_label(A(e), RAX, e->exc[i].stub);
            st(e, RAX, w_h(e));
            return;
        }
    }
    kl_x64_xor_r64_r64(A(e), RAX, RAX);
    st(e, RAX, w_h(e));
}

// Stores a continuation address as a small int into a word.
void store_continuation(ne_t *e, size_t label, size_t word) {
    kl_x64_lea_rip_label(A(e), RAX, label);
    kl_x64_add_r64_r64(A(e), RAX, RAX);
    kl_x64_add_r64_imm32(A(e), RAX, 1);
    st(e, RAX, word);
}

// Leaves the top `levels` blocks, running the finally and with blocks among
// them whose handlers have not begun, then jumps to `target` (a value to
// return is carried in RET).
void unwind_to(ne_t *e, size_t levels, size_t target) {
    // Leaving a handler ends the handling of its exception.
    if (levels > 0) clear_exc(e);
    for (size_t k = 0; k < levels; k++) {
        const exc_entry_t &x = e->exc[e->exc_len - 1 - k];
        if (x.kind == KL_SETUP_EXCEPT || x.reached) continue;
        size_t cont = new_label(e);
        store_continuation(e, cont, x.cause);
        set_h(e, k + 1);
        kl_x64_jmp_label(A(e), x.label);
        assign(e, cont);
    }
    set_h(e, levels);
    kl_x64_jmp_label(A(e), target);
}

// ---------------------------------------------------------------------------
// Small-int paths

// Jumps to `slow` unless both RAX and RDX hold small ints (uses RCX).
void both_small(ne_t *e, size_t slow) {
    kl_x64_mov_r64_r64(A(e), RCX, RAX);
    kl_x64_and_r64_r64(A(e), RCX, RDX);
    kl_x64_and_r64_imm32(A(e), RCX, 1);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, slow);
}

// RCX = False or True by the flags' condition cc (flags set before).
void bool_from_flags(ne_t *e, int cc) {
    size_t done = new_label(e);
    kl_x64_mov_r64_imm32(A(e), RCX, (uint32_t)KL_TRUE);
    kl_x64_jcc_label(A(e), cc, done);
    kl_x64_mov_r64_imm32(A(e), RCX, (uint32_t)KL_FALSE);
    assign(e, done);
}

int compare_cc(int code) {
    switch (code) {
        case KL_BIN_LT: return KL_X64_CC_L;
        case KL_BIN_GT: return KL_X64_CC_G;
        case KL_BIN_EQ: return KL_X64_CC_E;
        case KL_BIN_LE: return KL_X64_CC_LE;
        case KL_BIN_GE: return KL_X64_CC_GE;
        case KL_BIN_NE: return KL_X64_CC_NE;
        default: return -1;
    }
}

// ---------------------------------------------------------------------------
// Passes

// At a generator's resume point: raises the value thrown in, if any.
void raise_thrown(ne_t *e) {
    ld(e, RDI, w_thrown(e));
    kl_x64_test_r64_r64(A(e), RDI, RDI);
    size_t go = new_label(e);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, go);
    call(e, KL_NT_RAISE);
    assign(e, go);
}

// The collector scans the C stack word by word, and a word of a new frame
// that is not written before the code can collect holds what an earlier,
// deeper call left there: a stale pointer that would keep a dead object (and
// all it holds) alive for as long as the new function runs. So the entry
// clears every word it does not write at once: the guard's value word (its
// other words are written as it is pushed), the padding word that keeps the
// stack aligned, and, unless the runtime binds the arguments (which clears
// the state), the frame's instruction and stack pointer words and all its
// state words, in sixteen-byte stores.
void clear_guard_words(ne_t *e) {
    kl_x64_asm_t *as = A(e);
    static_assert(offsetof(kl_guard_t, value) == 8);
    kl_x64_xor_r64_r64(as, RAX, RAX);
    kl_x64_local_store(as, RAX, 1);
    size_t used = e->generator ? GUARD_WORDS : GUARD_WORDS + FRAME_HEAD_WORDS + e->n_state;
    if (as->num_locals > used) kl_x64_local_store(as, RAX, used);
}

// Frame words [from, to), to - from at least 2, from a cleared xmm0: an odd
// count stores the last two words again.
void clear_frame_words(ne_t *e, size_t from, size_t to) {
    kl_x64_asm_t *as = A(e);
    for (size_t w = from; w + 2 <= to; w += 2) kl_x64_store128_xmm0(as, R13, (int32_t)(8 * w));
    if ((to - from) & 1) kl_x64_store128_xmm0(as, R13, (int32_t)(8 * (to - 2)));
}

// Viper code takes exactly its positional parameters and keeps no cells;
// other functions of a viper scope (and modules, classes, comprehensions)
// are compiled as native code.
bool viper_scope(const kl_scope_rec_t *scope) {
    if (scope->emit_option != KL_EMIT_OPT_VIPER || scope->kind != KL_SCOPE_FUNCTION) return false;
    if (scope->n_def_pos_args || scope->n_kwonly_args ||
        (scope->flags & (KL_SCOPE_VARARGS | KL_SCOPE_VARKEYWORDS | KL_SCOPE_DEFKWARGS)))
        return false;
    for (size_t k = 0; k < scope->id_len; k++)
        if (scope->ids[k].kind == KL_ID_CELL || scope->ids[k].kind == KL_ID_FREE) return false;
    return true;
}

void n_start_pass(void *emit, int pass, kl_scope_rec_t *scope) {
    ne_t *e = self(emit);
    e->pass = pass;
    e->scope = scope;
    e->depth = 0;
    e->phantom = 0;
    e->exc_len = 0;
    e->next_internal = e->label_count;
    if (pass == KL_PASS_SCOPE) return;
    if (pass == KL_PASS_STACK_SIZE) {
        e->max_depth = 0;
        e->stack_words = 0;
    } else {
        e->stack_words = e->max_depth + 1;
    }
    memset(e->label_seen, 0, e->label_cap);
    e->viper = viper_scope(scope);
    if (e->viper && (scope->flags & KL_SCOPE_GENERATOR))
        kl_throw_msg(&kl_type_NotImplementedError, KL_MSG("native yield"));
    ensure_vt(e, 16);
    if ((size_t)scope->n_locals + 1 > e->lcap) {
        e->lt = grow_bytes(e->lt, e->lcap, scope->n_locals + 8u);
        e->lcap = scope->n_locals + 8u;
    }
    for (size_t i = 0; i < scope->n_locals; i++) e->lt[i] = e->viper ? KL_VTYPE_UNBOUND : KL_VTYPE_OBJECT;
    if (e->viper) {
        for (size_t k = 0; k < scope->id_len; k++) {
            const kl_ident_rec_t *id = &scope->ids[k];
            if ((id->flags & KL_IDF_PARAM) && id->local_num < scope->n_locals)
                e->lt[id->local_num] = (uint8_t)(id->flags >> KL_IDF_VIPER_SHIFT);
            else if (id->kind == KL_ID_CELL || id->kind == KL_ID_FREE)
                e->lt[id->local_num] = KL_VTYPE_OBJECT;
        }
    }
    if (pass == KL_PASS_EMIT && e->as.code_base != nullptr) {
        // Code of a scope whose emit pass failed.
        kl_exec_mem_free(e->as.code_base, e->as.code_size);
        e->as.code_base = nullptr;
    }
    e->generator = (scope->flags & KL_SCOPE_GENERATOR) != 0;
    e->n_state = n_state_of(e);
    kl_asm_start_pass(A(e), pass == KL_PASS_EMIT ? KL_ASM_PASS_EMIT : KL_ASM_PASS_COMPUTE);

    e->l_exit = new_label(e);
    e->l_landing = new_label(e);
    e->l_propagate = new_label(e);
    size_t l_start = new_label(e);

    // The prelude's child-table index; a generator's start offset.
    e->prelude_index = e->unit->child_alloc;
    kl_x64_asm_t *as = A(e);
    if (!e->viper) kl_asm_data(as, 8, e->prelude_index);
    if (e->generator) {
        size_t start = as->label_offsets[l_start];
        kl_asm_data(as, 8, start == KL_ASM_NO_LABEL ? 0 : start);
        // Resume entry (frame, thrown value) -> run result.
        kl_x64_entry(as, GUARD_WORDS);
        clear_guard_words(e);
        kl_x64_mov_r64_r64(as, R13, RDI);
        kl_x64_mov_r64_mem64(as, RBX, R13, 0);
        st(e, RSI, w_thrown(e));
    } else {
        // Call entry (function, positional count, keyword count, arguments).
        kl_x64_entry(as, GUARD_WORDS + FRAME_HEAD_WORDS + e->n_state);
        kl_x64_mov_r64_r64(as, RBX, RDI);
    }
    e->reloc_table_at = kl_x64_mov_r64_imm64_aligned(as, KL_X64_RBP, (kl_uint_t)(uintptr_t)kl_native_fn_table);
    kl_x64_mov_r64_mem64(as, R12, RBX, FUN_UNIT);
    if (e->viper) {
        // Exactly the positional parameters, each converted to its type.
        kl_x64_lea_r64_mem(as, R13, RSP, (int32_t)(8 * GUARD_WORDS));
        clear_guard_words(e);
        kl_x64_zero_xmm0(as);
        clear_frame_words(e, 0, FRAME_HEAD_WORDS + e->n_state);
        st(e, RCX, w_tmp(e));
        size_t n = scope->n_pos_args;
        kl_x64_mov_r64_r64(as, RDI, RSI);
        kl_x64_mov_r64_r64(as, RSI, RDX);
        kl_x64_mov_r64_imm32(as, RDX, kl_argsig((unsigned)n, (unsigned)n, false));
        call(e, KL_NT_ARGS_CHECK);
        for (size_t i = 0; i < n; i++) {
            ld(e, RAX, w_tmp(e));
            kl_x64_mov_r64_mem64(as, RDI, RAX, (int32_t)(8 * i));
            int t = i < scope->n_locals ? (int)e->lt[i] : (int)KL_VTYPE_OBJECT;
            if (t != KL_VTYPE_OBJECT) {
                kl_x64_mov_r64_imm32(as, RSI, (uint32_t)t);
                call(e, KL_NT_CONVERT_OBJ_TO_NATIVE);
                kl_x64_mov_r64_r64(as, RDI, RAX);
            }
            st(e, RDI, w_local(e, i));
        }
        kl_x64_mov_r64_mem64(as, RDI, R12, UNIT_GLOBALS);
        call(e, KL_NT_SWAP_GLOBALS);
        kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_SAVED_GLOBALS);
    } else if (!e->generator) {
        kl_x64_lea_r64_mem(as, R13, RSP, (int32_t)(8 * GUARD_WORDS));
        clear_guard_words(e);
        kl_x64_mov_mem64_r64(as, RBX, R13, 0);
        kl_x64_mov_r64_imm32(as, RAX, (uint32_t)e->n_state);
        // The whole word: its upper half would keep what was there.
        kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_SIZES);
        size_t bound = new_label(e);
        bool simple = !(scope->flags & (KL_SCOPE_VARARGS | KL_SCOPE_VARKEYWORDS | KL_SCOPE_DEFKWARGS)) &&
                      scope->n_kwonly_args == 0;
        for (size_t k = 0; k < scope->id_len && simple; k++)
            if (scope->ids[k].kind == KL_ID_CELL) simple = false;
        size_t slow = new_label(e);
        if (simple) {
            // Exactly the positional parameters and no keywords: bound
            // here (the other words are already clear).
            size_t n = scope->n_pos_args;
            kl_x64_test_r64_r64(as, RDX, RDX);
            kl_x64_jcc_label(as, KL_X64_CC_NE, slow);
            kl_x64_cmp_r64_imm32(as, RSI, (int32_t)n);
            kl_x64_jcc_label(as, KL_X64_CC_NE, slow);
            static_assert(FRAME_IP == 8 && FRAME_SP == 16);
            kl_x64_zero_xmm0(as);
            clear_frame_words(e, 1, 3);
            clear_frame_words(e, FRAME_HEAD_WORDS, FRAME_HEAD_WORDS + e->n_state);
            for (size_t i = 0; i < n; i++) {
                kl_x64_mov_r64_mem64(as, RAX, RCX, (int32_t)(8 * i));
                st(e, RAX, w_local(e, i));
            }
            kl_x64_jmp_label(as, bound);
        }
        assign(e, slow);
        kl_x64_mov_r64_r64(as, RDI, R13);
        call(e, KL_NT_SETUP_FRAME);
        assign(e, bound);
        kl_x64_mov_r64_mem64(as, RDI, R12, UNIT_GLOBALS);
        call(e, KL_NT_SWAP_GLOBALS);
        kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_SAVED_GLOBALS);
    }
    kl_x64_local_addr(as, RDI, 0);
    call(e, KL_NT_GUARD_PUSH);
    kl_x64_test_r8_r8(as, RAX, RAX);
    kl_x64_jcc_label(as, KL_X64_CC_NE, e->l_landing);
    if (e->generator) {
        kl_x64_mov_r64_mem64(as, RAX, R13, FRAME_IP);
        kl_x64_jmp_r64(as, RAX);
        assign(e, l_start);
        raise_thrown(e);  // a value thrown into a generator before it started
    }
}

void write_prelude(ne_t *e, kl_x64_asm_t *as) {
    kl_scope_rec_t *scope = e->scope;
    kl_bc_sig_t sig;
    sig.n_state = e->n_state ? e->n_state : 1;
    sig.n_exc_stack = 0;
    // The signature also announces the relocation list that follows the
    // code, as a compiled file's reader of native code expects.
    sig.scope_flags = (scope->flags & KL_SCOPE_SIG_MASK) | PRELUDE_HAS_RELOCS;
    sig.n_pos_args = scope->n_pos_args;
    sig.n_kwonly_args = scope->n_kwonly_args;
    sig.n_def_pos_args = scope->n_def_pos_args;
    size_t n_params = (size_t)scope->n_pos_args + scope->n_kwonly_args;
    size_t cap = 64 + 10 * (n_params + 1) + scope->id_len;
    uint8_t *buf = static_cast<uint8_t *>(kl_mem_alloc(cap));
    // Code information: the name, then each parameter's name.
    uint8_t *info = buf + 64;
    size_t n_info = kl_bc_put_uint(info, kl_emit_string_index(e->unit, scope->simple_name));
    for (size_t i = 0; i < n_params; i++)
        n_info += kl_bc_put_uint(info + n_info, kl_emit_string_index(e->unit, kl_scope_param_name(scope, i)));
    size_t n_cells = 0;
    for (size_t k = 0; k < scope->id_len; k++) {
        const kl_ident_rec_t *id = &scope->ids[k];
        if (id->kind != KL_ID_CELL) continue;
        if (id->local_num > 0xFF) {
            error(e, &kl_type_SyntaxError, KL_MSG("too many local variables"));
            break;
        }
        info[n_info + n_cells++] = (uint8_t)id->local_num;
    }
    size_t n_head = kl_bc_put_signature(buf, &sig);
    n_head += kl_bc_put_size(buf + n_head, n_info, n_cells);
    uint8_t *p = kl_asm_reserve(as, n_head);
    if (p) memcpy(p, buf, n_head);
    p = kl_asm_reserve(as, n_info + n_cells);
    if (p) memcpy(p, info, n_info + n_cells);
    kl_mem_release(buf);
}

bool n_end_pass(void *emit) {
    ne_t *e = self(emit);
    if (e->pass == KL_PASS_SCOPE) return true;
    kl_x64_asm_t *as = A(e);
    kl_scope_rec_t *scope = e->scope;

    // The common exit: RET holds the value.
    assign(e, e->l_exit);
    call(e, KL_NT_GUARD_POP);
    if (e->generator) {
        ld(e, RAX, w_ret(e));
        st(e, RAX, 0);
        addr(e, RAX, 0);
        kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_SP);
        imm(e, RAX, 0);  // returned
    } else {
        kl_x64_mov_r64_mem64(as, RDI, R13, FRAME_SAVED_GLOBALS);
        call(e, KL_NT_SWAP_GLOBALS);
        ld(e, RAX, w_ret(e));
    }
    kl_x64_exit(as);

    // An exception reached the guard (and unlinked it).
    assign(e, e->l_landing);
    kl_x64_local_load(as, RDI, 1);  // the guard's value
    st(e, RDI, w_exc(e));
    kl_x64_mov_r64_r64(as, RSI, RBX);
    ld(e, RDX, w_line(e));
    call_extra(e, PENDING_CAUGHT);
    ld(e, RDX, w_exc(e));
    ld(e, RAX, w_h(e));
    kl_x64_test_r64_r64(as, RAX, RAX);
    kl_x64_jcc_label(as, KL_X64_CC_E, e->l_propagate);
    kl_x64_local_addr(as, RDI, 0);
    call(e, KL_NT_GUARD_PUSH);
    kl_x64_test_r8_r8(as, RAX, RAX);
    kl_x64_jcc_label(as, KL_X64_CC_NE, e->l_landing);
    ld(e, RAX, w_h(e));
    ld(e, RDX, w_exc(e));
    kl_x64_jmp_r64(as, RAX);

    assign(e, e->l_propagate);
    if (e->generator) {
        st(e, RDX, 0);
        imm(e, RAX, 2);  // raised
        kl_x64_exit(as);
    } else {
        kl_x64_mov_r64_mem64(as, RDI, R13, FRAME_SAVED_GLOBALS);
        call(e, KL_NT_SWAP_GLOBALS);
        ld(e, RDI, w_exc(e));
        call(e, KL_NT_RAISE);
    }

    e->prelude_offset = as->code_offset;
    if (!e->viper) write_prelude(e, as);
    // The relocation list: the table address word is based on the table.
    // After it, for the build tool: the function's name, the entries of its
    // child table and whether the list names every embedded address.
    size_t reloc_offset = as->code_offset;
    uint8_t rel[40];
    size_t n_rel = 0;
    rel[n_rel++] = (uint8_t)(KL_KBC_RELOC_TABLE << 1 | 1);
    n_rel += kl_bc_put_uint(rel + n_rel, (e->reloc_table_at / 8) << 1);
    rel[n_rel++] = KL_KBC_RELOC_END;
    n_rel += kl_bc_put_uint(rel + n_rel, scope->simple_name);
    n_rel += kl_bc_put_uint(rel + n_rel, e->unit->child_alloc);
    rel[n_rel++] = TRAILER_RELOCS_COMPLETE;
    uint8_t *p = kl_asm_reserve(as, n_rel);
    if (p) memcpy(p, rel, n_rel);

    if (e->pass == KL_PASS_STACK_SIZE) {
        scope->stack_size = (uint16_t)(e->max_depth + 1);
        return true;
    }
    if (e->pass != KL_PASS_EMIT) return true;
    if (e->unit->error && e->unit->error->exc != KL_NULL) return true;

    const uint8_t *code = as->code_base;
    const void *prelude = code + e->prelude_offset;
    const void *const *children;
    size_t n = e->unit->child_alloc;
    if (e->viper) {
        children = e->unit->children;
    } else if (n == 0) {
        children = reinterpret_cast<const void *const *>(prelude);
    } else {
        const void **table = static_cast<const void **>(kl_mem_alloc((n + 1) * sizeof(void *)));
        memcpy(table, e->unit->children, n * sizeof(void *));
        table[n] = prelude;
        children = table;
    }
    scope->code_len = as->code_offset;
    kl_code_rec_set_native(scope->code_rec, e->viper ? KL_CODE_VIPER : KL_CODE_NATIVE, code, children,
                           scope->flags);
    // The relocation list follows the code and prelude.
    scope->code_rec->code_len = (uint32_t)reloc_offset;
    // The code now belongs to the record.
    as->code_base = nullptr;
    return true;
}

void n_adjust_stack(void *emit, int delta) { adjust(self(emit), delta); }
void n_set_source_line(void *emit, size_t line) {
    ne_t *e = self(emit);
    if (e->viper) return;  // viper functions add no traceback lines
    kl_x64_mov_r64_imm32(A(e), RAX, (uint32_t)line);
    st(e, RAX, w_line(e));
}

// ---------------------------------------------------------------------------
// Names

void n_load_local(void *emit, kl_qstr_t name, size_t num, int form) {
    ne_t *e = self(emit);
    int t = KL_VTYPE_OBJECT;
    if (e->viper && form == KL_FORM_FAST) {
        t = num < e->scope->n_locals ? (int)e->lt[num] : (int)KL_VTYPE_OBJECT;
        if (t == KL_VTYPE_UNBOUND) {
            viper_error(e, KL_MSG("local '%q' used before type known"), name);
            t = KL_VTYPE_OBJECT;
        }
    }
    // Machine words have no unbound value; object locals are checked.
    if (t != KL_VTYPE_OBJECT) {
        ld(e, RAX, w_local(e, num));
        adjust(e, 1);
        st(e, RAX, top(e));
        set_type(e, top(e), t);
        return;
    }
    ld(e, RAX, w_local(e, num));
    if (form == KL_FORM_CELL) kl_x64_mov_r64_mem64(A(e), RAX, RAX, 8);
    size_t ok = new_label(e);
    kl_x64_test_r64_r64(A(e), RAX, RAX);
    kl_x64_jcc_label(A(e), KL_X64_CC_NE, ok);
    call_extra(e, PENDING_UNBOUND);
    assign(e, ok);
    adjust(e, 1);
    st(e, RAX, top(e));
}

void n_store_local(void *emit, kl_qstr_t name, size_t num, int form) {
    ne_t *e = self(emit);
    if (e->viper) {
        size_t t = top(e);
        int tv = e->vt[t];
        if (tv == KL_VTYPE_PTR_NONE || form == KL_FORM_CELL) objify(e, t), tv = KL_VTYPE_OBJECT;
        if (tv == KL_VTYPE_BUILTIN_CAST) kl_throw_msg(&kl_type_NotImplementedError, KL_MSG("casting"));
        if (form == KL_FORM_FAST && num < e->scope->n_locals) {
            int tl = e->lt[num];
            if (tl == KL_VTYPE_UNBOUND) {
                e->lt[num] = (uint8_t)tv;
            } else if (tl != tv && !(e->vc[t] && tv == KL_VTYPE_INT && is_int_type(tl))) {
                viper_error(e, KL_MSG("local '%q' has type '%q' but source is '%q'"), name, type_name(tl),
                            type_name(tv));
            }
        }
    }
    ld(e, RDX, top(e));
    if (form == KL_FORM_CELL) {
        ld(e, RAX, w_local(e, num));
        kl_x64_mov_mem64_r64(A(e), RDX, RAX, 8);
    } else {
        st(e, RDX, w_local(e, num));
    }
    adjust(e, -1);
}

void n_delete_local(void *emit, kl_qstr_t q, size_t num, int form) {
    ne_t *e = self(emit);
    // Reading it first raises for a local that is not bound.
    n_load_local(emit, q, num, form);
    adjust(e, -1);
    kl_x64_xor_r64_r64(A(e), RDX, RDX);
    if (form == KL_FORM_CELL) {
        ld(e, RAX, w_local(e, num));
        kl_x64_mov_mem64_r64(A(e), RDX, RAX, 8);
    } else {
        st(e, RDX, w_local(e, num));
    }
}

void n_load_global(void *emit, kl_qstr_t name, int form) {
    ne_t *e = self(emit);
    int cast = e->viper ? kl_viper_type_from_name(name) : -1;
    if (cast >= 0) {
        // A cast entry: no code until it is called.
        adjust(e, 1);
        set_type(e, top(e), KL_VTYPE_BUILTIN_CAST);
        e->vcast[top(e)] = (uint8_t)cast;
        return;
    }
    load_qstr(e, RDI, name);
    call(e, form == KL_FORM_NAME ? KL_NT_LOAD_NAME : KL_NT_LOAD_GLOBAL);
    adjust(e, 1);
    st(e, RAX, top(e));
}

void n_store_global(void *emit, kl_qstr_t name, int form) {
    ne_t *e = self(emit);
    objify_top(e, 1);
    load_qstr(e, RDI, name);
    ld(e, RSI, top(e));
    call(e, form == KL_FORM_NAME ? KL_NT_STORE_NAME : KL_NT_STORE_GLOBAL);
    adjust(e, -1);
}

void n_delete_global(void *emit, kl_qstr_t name, int form) {
    ne_t *e = self(emit);
    load_qstr(e, RDI, name);
    call(e, form == KL_FORM_NAME ? KL_NT_DELETE_NAME : KL_NT_DELETE_GLOBAL);
}

void n_label_assign(void *emit, unsigned label) {
    ne_t *e = self(emit);
    assign(e, label);
    for (size_t i = e->exc_len; i-- > 0;) {
        if (e->exc[i].label == label && !e->exc[i].reached) {
            // A handler begins: its block no longer catches.
            e->exc[i].reached = true;
            set_h(e);
            break;
        }
    }
}

void n_import(void *emit, kl_qstr_t name, int kind) {
    ne_t *e = self(emit);
    objify_top(e, kind == KL_IMPORT_NAME ? 2 : 1);
    if (kind == KL_IMPORT_NAME) {
        load_qstr(e, RDI, name);
        kl_x64_shl_r64_imm8(A(e), RDI, 3);
        kl_x64_add_r64_imm32(A(e), RDI, 2);
        ld(e, RSI, top(e));
        ld(e, RDX, top(e, 1));
        call(e, KL_NT_IMPORT_NAME);
        adjust(e, -1);
        st(e, RAX, top(e));
    } else if (kind == KL_IMPORT_FROM) {
        ld(e, RDI, top(e));
        load_qstr(e, RSI, name);
        call(e, KL_NT_IMPORT_FROM);
        adjust(e, 1);
        st(e, RAX, top(e));
    } else {
        ld(e, RDI, top(e));
        call(e, KL_NT_IMPORT_ALL);
        adjust(e, -1);
    }
}

// ---------------------------------------------------------------------------
// Constants

void push_word(ne_t *e, kl_uint_t v) {
    adjust(e, 1);
    imm(e, RAX, v);
    st(e, RAX, top(e));
}

void n_load_const_tok(void *emit, int tok) {
    ne_t *e = self(emit);
    if (e->viper && tok != KL_TOK_ELLIPSIS) {
        bool is_none = tok != KL_TOK_KW_FALSE && tok != KL_TOK_KW_TRUE;
        push_word(e, is_none ? KL_NONE : tok == KL_TOK_KW_TRUE);
        set_type(e, top(e), is_none ? KL_VTYPE_PTR_NONE : KL_VTYPE_BOOL, true);
        return;
    }
    switch (tok) {
        case KL_TOK_KW_FALSE: push_word(e, KL_FALSE); break;
        case KL_TOK_KW_TRUE: push_word(e, KL_TRUE); break;
        case KL_TOK_ELLIPSIS:
            load_const(e, RAX, kl_obj(&kl_const_ellipsis));
            adjust(e, 1);
            st(e, RAX, top(e));
            break;
        default: push_word(e, KL_NONE); break;
    }
}

void n_load_const_small_int(void *emit, kl_int_t v) {
    ne_t *e = self(emit);
    if (e->viper) {
        push_word(e, (kl_uint_t)v);
        set_type(e, top(e), KL_VTYPE_INT, true);
    } else {
        push_word(e, kl_small(v));
    }
}

void n_load_const_str(void *emit, kl_qstr_t str) {
    ne_t *e = self(emit);
    load_qstr(e, RAX, str);
    kl_x64_shl_r64_imm8(A(e), RAX, 3);
    kl_x64_add_r64_imm32(A(e), RAX, 2);
    adjust(e, 1);
    st(e, RAX, top(e));
}

void n_load_const_obj(void *emit, kl_value_t obj) {
    ne_t *e = self(emit);
    load_const(e, RAX, obj);
    adjust(e, 1);
    st(e, RAX, top(e));
}

void n_load_null(void *emit) { push_word(self(emit), KL_NULL); }

// ---------------------------------------------------------------------------
// Attributes, methods, subscripts

void n_load_method(void *emit, kl_qstr_t name, bool is_super) {
    ne_t *e = self(emit);
    objify_top(e, is_super ? 3 : 1);
    load_qstr(e, RDI, name);
    if (is_super) {
        addr(e, RSI, top(e, 2));
        call(e, KL_NT_LOAD_SUPER_METHOD);
        adjust(e, -1);
    } else {
        kl_x64_mov_r64_r64(A(e), RSI, RDI);
        ld(e, RDI, top(e));
        addr(e, RDX, top(e));
        call(e, KL_NT_LOAD_METHOD);
        adjust(e, 1);
    }
}

void n_load_build_class(void *emit) {
    ne_t *e = self(emit);
    call(e, KL_NT_LOAD_BUILD_CLASS);
    adjust(e, 1);
    st(e, RAX, top(e));
}

// A subscript of a ptr8/16/32 base: RAX = the item's address.
bool ptr_address(ne_t *e, size_t base, size_t index, int *size) {
    int tb = e->vt[base], ti = e->vt[index];
    if (tb < KL_VTYPE_PTR8 || tb > KL_VTYPE_PTR32) {
        if (tb == KL_VTYPE_PTR) viper_error(e, KL_MSG("can't index '%q'"), type_name(tb));
        return false;
    }
    if (!is_int_type(ti)) {
        viper_error(e, KL_MSG("can't index '%q' with '%q'"), type_name(tb), type_name(ti));
        return false;
    }
    *size = tb == KL_VTYPE_PTR8 ? 1 : tb == KL_VTYPE_PTR16 ? 2 : 4;
    ld(e, RAX, base);
    ld(e, RDX, index);
    for (int k = 1; k < *size; k <<= 1) kl_x64_add_r64_r64(A(e), RDX, RDX);
    kl_x64_add_r64_r64(A(e), RAX, RDX);
    return true;
}

// A list (not a subclass) in RDI at a small int in range in RSI: RAX = the
// item's address; anything else jumps to `slow` with RDI, RSI and RDX intact
// (uses RCX).
void list_item_address(ne_t *e, size_t slow) {
    kl_x64_asm_t *as = A(e);
    kl_x64_mov_r64_r64(as, RAX, RSI);
    kl_x64_and_r64_imm32(as, RAX, 1);
    kl_x64_jcc_label(as, KL_X64_CC_E, slow);
    kl_x64_mov_r64_r64(as, RAX, RDI);
    kl_x64_and_r64_imm32(as, RAX, 3);
    kl_x64_jcc_label(as, KL_X64_CC_NE, slow);
    kl_x64_test_r64_r64(as, RDI, RDI);
    kl_x64_jcc_label(as, KL_X64_CC_E, slow);
    kl_x64_mov_r64_mem64(as, RAX, RDI, 0);
    kl_x64_mov_r64_mem64(as, RCX, KL_X64_RBP, (int32_t)(8 * KL_NT_TYPE_LIST));
    kl_x64_cmp_r64_r64(as, RAX, RCX);
    kl_x64_jcc_label(as, KL_X64_CC_NE, slow);
    kl_x64_mov_r64_r64(as, RAX, RSI);
    kl_x64_sar_r64_imm8(as, RAX, 1);
    kl_x64_mov_r64_mem64(as, RCX, RDI, (int32_t)offsetof(kl_list_rec_t, len));
    size_t nonneg = new_label(e);
    kl_x64_test_r64_r64(as, RAX, RAX);
    kl_x64_jcc_label(as, KL_X64_CC_GE, nonneg);
    kl_x64_add_r64_r64(as, RAX, RCX);
    assign(e, nonneg);
    kl_x64_cmp_r64_r64(as, RAX, RCX);
    kl_x64_jcc_label(as, KL_X64_CC_AE, slow);
    kl_x64_shl_r64_imm8(as, RAX, 3);
    kl_x64_mov_r64_mem64(as, RCX, RDI, (int32_t)offsetof(kl_list_rec_t, items));
    kl_x64_add_r64_r64(as, RAX, RCX);
}

void n_subscr(void *emit, int kind) {
    ne_t *e = self(emit);
    int size;
    if (e->viper && kind == KL_ACCESS_LOAD && e->vt[top(e, 1)] >= KL_VTYPE_PTR && e->vt[top(e, 1)] <= KL_VTYPE_PTR32) {
        if (ptr_address(e, top(e, 1), top(e), &size)) {
            if (size == 1) kl_x64_movzx_r64_mem8(A(e), RAX, RAX, 0);
            else if (size == 2) kl_x64_movzx_r64_mem16(A(e), RAX, RAX, 0);
            else kl_x64_mov_r64_mem32(A(e), RAX, RAX, 0);
        }
        adjust(e, -1);
        st(e, RAX, top(e));
        set_type(e, top(e), KL_VTYPE_INT);
        return;
    }
    if (e->viper && kind == KL_ACCESS_STORE && e->vt[top(e, 1)] >= KL_VTYPE_PTR && e->vt[top(e, 1)] <= KL_VTYPE_PTR32) {
        int tv = e->vt[top(e, 2)];
        if (ptr_address(e, top(e, 1), top(e), &size)) {
            if (tv != KL_VTYPE_BOOL && !is_int_type(tv)) {
                viper_error(e, KL_MSG("can't store '%q' to '%q'"), type_name(tv), type_name(e->vt[top(e, 1)]));
            } else {
                ld(e, RDX, top(e, 2));
                if (size == 1) kl_x64_mov_mem8_r8(A(e), RDX, RAX, 0);
                else if (size == 2) kl_x64_mov_mem16_r16(A(e), RDX, RAX, 0);
                else kl_x64_mov_mem32_r32(A(e), RDX, RAX, 0);
            }
        }
        adjust(e, -3);
        return;
    }
    objify_top(e, kind == KL_ACCESS_STORE ? 3 : 2);
    if (kind == KL_ACCESS_LOAD) {
        size_t slow = new_label(e), done = new_label(e);
        ld(e, RDI, top(e, 1));
        ld(e, RSI, top(e));
        list_item_address(e, slow);
        kl_x64_mov_r64_mem64(A(e), RAX, RAX, 0);
        kl_x64_jmp_label(A(e), done);
        assign(e, slow);
        imm(e, RDX, KL_MARK);
        call(e, KL_NT_SUBSCR);
        assign(e, done);
        adjust(e, -1);
        st(e, RAX, top(e));
    } else if (kind == KL_ACCESS_STORE) {
        size_t slow = new_label(e), done = new_label(e);
        ld(e, RDI, top(e, 1));
        ld(e, RSI, top(e));
        ld(e, RDX, top(e, 2));
        list_item_address(e, slow);
        kl_x64_mov_mem64_r64(A(e), RDX, RAX, 0);
        kl_x64_jmp_label(A(e), done);
        assign(e, slow);
        call(e, KL_NT_SUBSCR);
        assign(e, done);
        adjust(e, -3);
    } else {
        ld(e, RDI, top(e, 1));
        ld(e, RSI, top(e));
        kl_x64_xor_r64_r64(A(e), RDX, RDX);
        call(e, KL_NT_SUBSCR);
        adjust(e, -2);
    }
}

void n_attr(void *emit, kl_qstr_t name, int kind) {
    ne_t *e = self(emit);
    objify_top(e, kind == KL_ACCESS_STORE ? 2 : 1);
    load_qstr(e, RSI, name);
    ld(e, RDI, top(e));
    if (kind == KL_ACCESS_LOAD) {
        call(e, KL_NT_LOAD_ATTR);
        st(e, RAX, top(e));
    } else if (kind == KL_ACCESS_STORE) {
        ld(e, RDX, top(e, 1));
        call(e, KL_NT_STORE_ATTR);
        adjust(e, -2);
    } else {
        kl_x64_xor_r64_r64(A(e), RDX, RDX);
        call(e, KL_NT_STORE_ATTR);
        adjust(e, -1);
    }
}

// ---------------------------------------------------------------------------
// Stack shuffles

void copy_type(ne_t *e, size_t to, size_t from) {
    e->vt[to] = e->vt[from];
    e->vc[to] = e->vc[from];
    e->vcast[to] = e->vcast[from];
}

void n_dup_top(void *emit) {
    ne_t *e = self(emit);
    ld(e, RAX, top(e));
    adjust(e, 1);
    st(e, RAX, top(e));
    copy_type(e, top(e), top(e, 1));
}

void n_dup_top_two(void *emit) {
    ne_t *e = self(emit);
    ld(e, RAX, top(e, 1));
    ld(e, RDX, top(e));
    adjust(e, 2);
    st(e, RAX, top(e, 1));
    st(e, RDX, top(e));
    copy_type(e, top(e, 1), top(e, 3));
    copy_type(e, top(e), top(e, 2));
}

void n_pop_top(void *emit) { adjust(self(emit), -1); }

void n_rot_two(void *emit) {
    ne_t *e = self(emit);
    ld(e, RAX, top(e));
    ld(e, RDX, top(e, 1));
    st(e, RAX, top(e, 1));
    st(e, RDX, top(e));
    ensure_vt(e, (size_t)e->depth + 1);
    size_t spare = (size_t)e->depth;
    copy_type(e, spare, top(e));
    copy_type(e, top(e), top(e, 1));
    copy_type(e, top(e, 1), spare);
}

void n_rot_three(void *emit) {
    ne_t *e = self(emit);
    ld(e, RAX, top(e));
    ld(e, RDX, top(e, 1));
    ld(e, RCX, top(e, 2));
    st(e, RAX, top(e, 2));
    st(e, RCX, top(e, 1));
    st(e, RDX, top(e));
    ensure_vt(e, (size_t)e->depth + 1);
    size_t spare = (size_t)e->depth;
    copy_type(e, spare, top(e));
    copy_type(e, top(e), top(e, 1));
    copy_type(e, top(e, 1), top(e, 2));
    copy_type(e, top(e, 2), spare);
}

// ---------------------------------------------------------------------------
// Jumps

void n_jump(void *emit, unsigned label) {
    ne_t *e = self(emit);
    pending_if_backward(e, label);
    kl_x64_jmp_label(A(e), label);
}

// Jumps to label when the truth of RDI is `truth` (calls the truth slot
// only for values other than True and False).
void jump_on_truth(ne_t *e, bool truth, unsigned label) {
    size_t skip = new_label(e), other = new_label(e);
    kl_x64_cmp_r64_imm32(A(e), RDI, (int32_t)(truth ? KL_TRUE : KL_FALSE));
    kl_x64_jcc_label(A(e), KL_X64_CC_E, label);
    kl_x64_cmp_r64_imm32(A(e), RDI, (int32_t)(truth ? KL_FALSE : KL_TRUE));
    kl_x64_jcc_label(A(e), KL_X64_CC_E, skip);
    // Small ints: only 0 is false.
    kl_x64_mov_r64_r64(A(e), RAX, RDI);
    kl_x64_and_r64_imm32(A(e), RAX, 1);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, other);
    kl_x64_cmp_r64_imm32(A(e), RDI, (int32_t)kl_small(0));
    kl_x64_jcc_label(A(e), truth ? KL_X64_CC_NE : KL_X64_CC_E, label);
    kl_x64_jmp_label(A(e), skip);
    assign(e, other);
    call(e, KL_NT_TRUTH);
    kl_x64_test_r8_r8(A(e), RAX, RAX);
    kl_x64_jcc_label(A(e), truth ? KL_X64_CC_NE : KL_X64_CC_E, label);
    assign(e, skip);
}

// A typed truth test: bool, int and uint test the whole word.
bool typed_truth(ne_t *e, bool truth, unsigned label) {
    int t = e->vt[top(e)];
    if (!e->viper || t == KL_VTYPE_OBJECT) return false;
    if (t == KL_VTYPE_PTR_NONE) {
        objify(e, top(e));
        return false;
    }
    if (t != KL_VTYPE_BOOL && !is_int_type(t)) {
        viper_error(e, KL_MSG("can't test '%q' for truth"), type_name(t));
        return true;
    }
    ld(e, RDI, top(e));
    kl_x64_test_r64_r64(A(e), RDI, RDI);
    kl_x64_jcc_label(A(e), truth ? KL_X64_CC_NE : KL_X64_CC_E, label);
    return true;
}

// The value is popped on both paths, or (keep) only where no jump is made;
// the compiler's depth at the label says which.
void cond_jump(ne_t *e, bool truth, unsigned label) {
    pending_if_backward(e, label);
    if (!typed_truth(e, truth, label)) {
        ld(e, RDI, top(e));
        jump_on_truth(e, truth, label);
    }
    adjust(e, -1);
}

void n_pop_jump_if(void *emit, bool truth, unsigned label) { cond_jump(self(emit), truth, label); }
void n_jump_if_or_pop(void *emit, bool truth, unsigned label) { cond_jump(self(emit), truth, label); }

void n_unwind_jump(void *emit, unsigned label, size_t exc_depth) {
    ne_t *e = self(emit);
    label &= ~KL_LABEL_FOR_ITER;
    pending_if_backward(e, label);
    if (exc_depth > e->exc_len) exc_depth = e->exc_len;
    unwind_to(e, exc_depth, label);
}

void n_setup_block(void *emit, unsigned label, int kind) {
    ne_t *e = self(emit);
    if (e->exc_len == MAX_EXC) {
        error(e, &kl_type_SyntaxError, KL_MSG("too many nested blocks"));
        return;
    }
    exc_entry_t x = {label, kind, 0, new_label(e), false};
    if (kind == KL_SETUP_WITH) {
        objify_top(e, 1);
        // mgr -> exit pair, entered value.
        size_t m = top(e);
        ld(e, RAX, m);
        st(e, RAX, m + 2);
        kl_x64_mov_r64_r64(A(e), RDI, RAX);
        load_qstr(e, RSI, KLQ___exit__);
        addr(e, RDX, m);
        call(e, KL_NT_LOAD_METHOD);
        ld(e, RDI, m + 2);
        load_qstr(e, RSI, KLQ___enter__);
        addr(e, RDX, m + 2);
        call(e, KL_NT_LOAD_METHOD);
        imm(e, RDI, 0);
        imm(e, RSI, 0);
        addr(e, RDX, m + 2);
        call(e, KL_NT_CALL_METHOD);
        st(e, RAX, m + 2);
        need_depth(e, e->depth + 3);
        adjust(e, 2);
        x.cause = m + 2;
    } else {
        x.cause = (size_t)e->depth;
        need_depth(e, e->depth + 2);
    }
    e->exc[e->exc_len++] = x;
    set_h(e);
    // The landing stub, out of line.
    size_t over = new_label(e);
    kl_x64_jmp_label(A(e), over);
    assign(e, x.stub);
    st(e, RDX, x.cause);
    st(e, RDX, w_x(e, e->exc_len - 1));
    kl_x64_jmp_label(A(e), label);
    assign(e, over);
}

void n_with_cleanup(void *emit, unsigned label) {
    ne_t *e = self(emit);
    // Normal end: the cause is None.
    size_t cause = (size_t)e->depth;  // the slot after the entered value's
    imm(e, RAX, KL_NONE);
    st(e, RAX, cause);
    adjust(e, 1);
    n_label_assign(emit, label);
    // __exit__(None, None, None), or (type, exception, None) for an
    // exception, which a true result swallows. The call's words lie above
    // the block's.
    size_t pair = cause - 2, args = cause + 2;
    need_depth(e, (int32_t)args + 6);
    ld(e, RAX, pair);
    st(e, RAX, args);
    ld(e, RAX, pair + 1);
    st(e, RAX, args + 1);
    imm(e, RAX, KL_NONE);
    st(e, RAX, args + 2);
    st(e, RAX, args + 3);
    st(e, RAX, args + 4);
    size_t plain = new_label(e), done = new_label(e);
    ld(e, RAX, cause);
    kl_x64_cmp_r64_imm32(A(e), RAX, (int32_t)KL_NONE);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, plain);
    kl_x64_mov_r64_r64(A(e), RCX, RAX);
    kl_x64_and_r64_imm32(A(e), RCX, 1);
    kl_x64_jcc_label(A(e), KL_X64_CC_NE, plain);
    st(e, RAX, args + 3);
    kl_x64_mov_r64_r64(A(e), RDI, RAX);
    call(e, 56);  // type of
    st(e, RAX, args + 2);
    imm(e, RDI, 3);
    imm(e, RSI, 0);
    addr(e, RDX, args);
    call(e, KL_NT_CALL_METHOD);
    kl_x64_mov_r64_r64(A(e), RDI, RAX);
    call(e, KL_NT_TRUTH);
    kl_x64_test_r8_r8(A(e), RAX, RAX);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, done);
    imm(e, RAX, KL_NONE);
    st(e, RAX, cause);
    kl_x64_jmp_label(A(e), done);
    assign(e, plain);
    imm(e, RDI, 3);
    imm(e, RSI, 0);
    addr(e, RDX, args);
    call(e, KL_NT_CALL_METHOD);
    assign(e, done);
    adjust(e, -2);
}

void n_end_finally(void *emit) {
    ne_t *e = self(emit);
    if (e->exc_len == 0) return;
    exc_entry_t x = e->exc[--e->exc_len];
    set_h(e);
    size_t done = new_label(e), raise = new_label(e);
    ld(e, RAX, x.cause);
    kl_x64_cmp_r64_imm32(A(e), RAX, (int32_t)KL_NONE);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, done);
    kl_x64_mov_r64_r64(A(e), RCX, RAX);
    kl_x64_and_r64_imm32(A(e), RCX, 1);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, raise);
    kl_x64_sar_r64_imm8(A(e), RAX, 1);
    kl_x64_jmp_r64(A(e), RAX);
    assign(e, raise);
    st(e, RAX, w_tmp(e));
    no_line(e);
    ld(e, RDI, w_tmp(e));
    call(e, KL_NT_RAISE);
    assign(e, done);
    clear_exc(e);
    adjust(e, -1);
}

void n_get_iter(void *emit, bool on_stack) {
    ne_t *e = self(emit);
    objify_top(e, 1);
    ld(e, RDI, top(e));
    if (on_stack) {
        addr(e, RSI, top(e));
        call(e, KL_NT_GETITER);
        adjust(e, 3);
    } else {
        kl_x64_xor_r64_r64(A(e), RSI, RSI);
        call(e, KL_NT_GETITER);
        st(e, RAX, top(e));
    }
}

void n_for_iter(void *emit, unsigned label) {
    ne_t *e = self(emit);
    addr(e, RDI, top(e, 3));
    call(e, KL_NT_ITERNEXT);
    kl_x64_test_r64_r64(A(e), RAX, RAX);
    kl_x64_jcc_label(A(e), KL_X64_CC_E, label);
    adjust(e, 1);
    st(e, RAX, top(e));
}

void n_for_iter_end(void *emit) { adjust(self(emit), -4); }

void n_pop_except_jump(void *emit, unsigned label, bool) {
    ne_t *e = self(emit);
    clear_exc(e);
    set_h(e, 1);
    kl_x64_jmp_label(A(e), label);
}

// ---------------------------------------------------------------------------
// Operators

void n_unary_op(void *emit, int code) {
    ne_t *e = self(emit);
    int t = e->viper ? (int)e->vt[top(e)] : (int)KL_VTYPE_OBJECT;
    if (t == KL_VTYPE_BOOL && code == KL_UNARY_NOT) {
        ld(e, RAX, top(e));
        kl_x64_mov_r64_imm32(A(e), RDX, 1);
        kl_x64_xor_r64_r64(A(e), RAX, RDX);
        st(e, RAX, top(e));
        e->vc[top(e)] = 0;
        return;
    }
    if (is_int_type(t)) {
        if (code == KL_UNARY_NEG || code == KL_UNARY_INVERT) {
            ld(e, RAX, top(e));
            if (code == KL_UNARY_NEG) kl_x64_neg_r64(A(e), RAX);
            else kl_x64_not_r64(A(e), RAX);
            st(e, RAX, top(e));
            e->vc[top(e)] = 0;
        } else if (code != KL_UNARY_POS) {
            viper_error(e, KL_MSG("'not' not implemented"), 0);
        }
        return;
    }
    if (t != KL_VTYPE_OBJECT && t != KL_VTYPE_PTR_NONE) {
        viper_error(e, KL_MSG("unary op can't be done on '%q'"), type_name(t));
        return;
    }
    objify_top(e, 1);
    imm(e, RDI, (kl_uint_t)code);
    ld(e, RSI, top(e));
    call(e, KL_NT_UNARY_OP);
    st(e, RAX, top(e));
}

// The method name of a binary operator, for messages.
kl_qstr_t op_method(int code) {
    switch (code) {
        case KL_BIN_MATMUL: return KLQ___matmul__;
        case KL_BIN_TRUEDIV: return KLQ___truediv__;
        case KL_BIN_POW: return KLQ___pow__;
        case KL_BIN_IN: return KLQ___contains__;
        default: return KLQ___eq__;
    }
}

// Both operands machine integers: true when it compiled the operation.
bool viper_binary(ne_t *e, int code) {
    size_t l = top(e, 1), r = top(e);
    int tl = e->vt[l], tr = e->vt[r];
    bool typed_l = tl != KL_VTYPE_OBJECT && tl != KL_VTYPE_PTR_NONE;
    bool typed_r = tr != KL_VTYPE_OBJECT && tr != KL_VTYPE_PTR_NONE;
    if (!typed_l && !typed_r) return false;
    if (typed_l != typed_r) {
        // An integer meets an object: the object operation.
        if ((is_int_type(tl) || tl == KL_VTYPE_BOOL || !typed_l) && (is_int_type(tr) || tr == KL_VTYPE_BOOL || !typed_r))
            return false;
        viper_error(e, KL_MSG("can't do binary op between '%q' and '%q'"), type_name(tl), type_name(tr));
        adjust(e, -1);
        return true;
    }
    // An integer constant takes the other side's integer type.
    if (e->vc[l] && tl == KL_VTYPE_INT && is_int_type(tr)) tl = tr;
    if (e->vc[r] && tr == KL_VTYPE_INT && is_int_type(tl)) tr = tl;
    if (!is_int_type(tl) || !is_int_type(tr)) {
        viper_error(e, KL_MSG("can't do binary op between '%q' and '%q'"), type_name(tl), type_name(tr));
        adjust(e, -1);
        return true;
    }
    if (code >= KL_BIN_INPLACE_OR && code <= KL_BIN_INPLACE_POW) code = code - KL_BIN_INPLACE_OR + KL_BIN_OR;
    kl_x64_asm_t *as = A(e);
    int result = tl;
    ld(e, RAX, l);
    ld(e, RDX, r);
    int cc = compare_cc(code);
    if (cc >= 0) {
        if (tl != tr) {
            viper_error(e, KL_MSG("comparison of '%q' and '%q'"), type_name(tl), type_name(tr));
        } else if (tl == KL_VTYPE_UINT) {
            static constexpr int ucc[6] = {KL_X64_CC_B, KL_X64_CC_A, KL_X64_CC_E, KL_X64_CC_BE, KL_X64_CC_AE,
                                           KL_X64_CC_NE};
            cc = ucc[code - KL_BIN_LT];
        }
        kl_x64_xor_r64_r64(as, RCX, RCX);
        kl_x64_cmp_r64_r64(as, RAX, RDX);
        kl_x64_setcc_r8(as, cc, RCX);
        kl_x64_mov_r64_r64(as, RAX, RCX);
        result = KL_VTYPE_BOOL;
    } else {
        switch (code) {
            case KL_BIN_OR: kl_x64_or_r64_r64(as, RAX, RDX); break;
            case KL_BIN_XOR: kl_x64_xor_r64_r64(as, RAX, RDX); break;
            case KL_BIN_AND: kl_x64_and_r64_r64(as, RAX, RDX); break;
            case KL_BIN_ADD: kl_x64_add_r64_r64(as, RAX, RDX); break;
            case KL_BIN_SUB: kl_x64_sub_r64_r64(as, RAX, RDX); break;
            case KL_BIN_MUL: kl_x64_imul_r64_r64(as, RAX, RDX); break;
            case KL_BIN_LSHIFT:
            case KL_BIN_RSHIFT:
                kl_x64_mov_r64_r64(as, RCX, RDX);
                if (code == KL_BIN_LSHIFT) kl_x64_shl_r64_cl(as, RAX);
                else if (tl == KL_VTYPE_UINT) kl_x64_shr_r64_cl(as, RAX);
                else kl_x64_sar_r64_cl(as, RAX);
                break;
            case KL_BIN_FLOORDIV:
            case KL_BIN_MOD:
                if (tl == KL_VTYPE_UINT) {
                    viper_error(e, KL_MSG("div/mod not implemented for uint"), 0);
                    break;
                }
                kl_x64_mov_r64_r64(as, RDI, RAX);
                kl_x64_mov_r64_r64(as, RSI, RDX);
                call(e, code == KL_BIN_FLOORDIV ? KL_NT_INT_FLOORDIV : KL_NT_INT_MOD);
                result = KL_VTYPE_INT;
                break;
            default:
                viper_error(e, KL_MSG("binary op %q not implemented"), op_method(code));
                break;
        }
    }
    adjust(e, -1);
    st(e, RAX, top(e));
    set_type(e, top(e), result);
    return true;
}

void n_binary_op(void *emit, int code) {
    ne_t *e = self(emit);
    if (e->viper && viper_binary(e, code)) return;
    objify_top(e, 2);
    bool invert = kl_emit_negated_op(&code);
    size_t l = top(e, 1), r = top(e);
    ld(e, RAX, l);
    ld(e, RDX, r);
    if (code == KL_BIN_IS) {
        kl_x64_cmp_r64_r64(A(e), RAX, RDX);
        bool_from_flags(e, invert ? KL_X64_CC_NE : KL_X64_CC_E);
        adjust(e, -1);
        st(e, RCX, top(e));
        return;
    }
    size_t slow = new_label(e), done = new_label(e);
    bool fast = true;
    int cc = compare_cc(code);
    if (cc >= 0) {
        both_small(e, slow);
        kl_x64_cmp_r64_r64(A(e), RAX, RDX);
        bool_from_flags(e, cc);
    } else if (code == KL_BIN_ADD || code == KL_BIN_INPLACE_ADD) {
        both_small(e, slow);
        kl_x64_lea_r64_mem(A(e), RCX, RDX, -1);
        kl_x64_add_r64_r64(A(e), RCX, RAX);
        kl_x64_jcc_label(A(e), KL_X64_CC_O, slow);
    } else if (code == KL_BIN_AND || code == KL_BIN_INPLACE_AND || code == KL_BIN_OR ||
               code == KL_BIN_INPLACE_OR) {
        // The tag bit survives both.
        both_small(e, slow);
        kl_x64_mov_r64_r64(A(e), RCX, RAX);
        if (code == KL_BIN_AND || code == KL_BIN_INPLACE_AND) kl_x64_and_r64_r64(A(e), RCX, RDX);
        else kl_x64_or_r64_r64(A(e), RCX, RDX);
    } else if (code == KL_BIN_XOR || code == KL_BIN_INPLACE_XOR) {
        both_small(e, slow);
        kl_x64_mov_r64_r64(A(e), RCX, RAX);
        kl_x64_xor_r64_r64(A(e), RCX, RDX);
        kl_x64_add_r64_imm32(A(e), RCX, 1);
    } else if (code == KL_BIN_MUL || code == KL_BIN_INPLACE_MUL) {
        // (2x) * y, then the tag.
        both_small(e, slow);
        kl_x64_mov_r64_r64(A(e), RCX, RDX);
        kl_x64_sar_r64_imm8(A(e), RCX, 1);
        kl_x64_lea_r64_mem(A(e), RSI, RAX, -1);
        kl_x64_imul_r64_r64(A(e), RCX, RSI);
        kl_x64_jcc_label(A(e), KL_X64_CC_O, slow);
        kl_x64_add_r64_imm32(A(e), RCX, 1);
    } else if (code == KL_BIN_RSHIFT || code == KL_BIN_INPLACE_RSHIFT) {
        // Counts 0 to 63 (unsigned compare: negative counts go slow).
        both_small(e, slow);
        kl_x64_mov_r64_r64(A(e), RCX, RDX);
        kl_x64_sar_r64_imm8(A(e), RCX, 1);
        kl_x64_cmp_r64_imm32(A(e), RCX, 63);
        kl_x64_jcc_label(A(e), KL_X64_CC_A, slow);
        kl_x64_mov_r64_r64(A(e), RSI, RAX);
        kl_x64_sar_r64_imm8(A(e), RSI, 1);
        kl_x64_sar_r64_cl(A(e), RSI);
        kl_x64_add_r64_r64(A(e), RSI, RSI);
        kl_x64_add_r64_imm32(A(e), RSI, 1);
        kl_x64_mov_r64_r64(A(e), RCX, RSI);
    } else if (code == KL_BIN_SUB || code == KL_BIN_INPLACE_SUB) {
        both_small(e, slow);
        kl_x64_mov_r64_r64(A(e), RCX, RAX);
        kl_x64_sub_r64_r64(A(e), RCX, RDX);
        kl_x64_jcc_label(A(e), KL_X64_CC_O, slow);
        kl_x64_add_r64_imm32(A(e), RCX, 1);
    } else {
        fast = false;
    }
    if (fast) {
        st(e, RCX, l);
        kl_x64_jmp_label(A(e), done);
        assign(e, slow);
    }
    imm(e, RDI, (kl_uint_t)code);
    kl_x64_mov_r64_r64(A(e), RSI, RAX);
    call(e, KL_NT_BINARY_OP);
    if (invert) {
        imm(e, RDI, KL_UNARY_NOT);
        kl_x64_mov_r64_r64(A(e), RSI, RAX);
        call(e, KL_NT_UNARY_OP);
    }
    st(e, RAX, l);
    if (fast) assign(e, done);
    adjust(e, -1);
}

// ---------------------------------------------------------------------------
// Building

void n_build(void *emit, size_t count, int kind) {
    ne_t *e = self(emit);
    if (kind != KL_BUILD_MAP) objify_top(e, (int32_t)count);
    if (kind == KL_BUILD_MAP) {
        imm(e, RDI, count);
        call(e, KL_NT_BUILD_MAP);
        adjust(e, 1);
        st(e, RAX, top(e));
        return;
    }
    if (kind == KL_BUILD_SLICE) {
        size_t base = top(e, (int32_t)count - 1);
        ld(e, RDI, base);
        ld(e, RSI, base + 1);
        if (count == 3) ld(e, RDX, base + 2);
        else imm(e, RDX, KL_NONE);
        call(e, KL_NT_BUILD_SLICE);
        adjust(e, 1 - (int32_t)count);
        st(e, RAX, top(e));
        return;
    }
    size_t base = (size_t)(e->depth - (int32_t)count);
    imm(e, RDI, count);
    addr(e, RSI, base);
    static constexpr size_t entries[4] = {KL_NT_BUILD_TUPLE, KL_NT_BUILD_LIST, 0, KL_NT_BUILD_SET};
    call(e, entries[kind]);
    adjust(e, 1 - (int32_t)count);
    need_depth(e, e->depth);
    st(e, RAX, top(e));
}

void n_store_map(void *emit) {
    ne_t *e = self(emit);
    objify_top(e, 2);
    ld(e, RDI, top(e, 2));
    ld(e, RSI, top(e));
    ld(e, RDX, top(e, 1));
    call(e, KL_NT_STORE_MAP);
    adjust(e, -2);
}

void n_store_comp(void *emit, uint32_t scope_kind, size_t index) {
    ne_t *e = self(emit);
    objify_top(e, scope_kind == KL_SCOPE_DICT_COMP ? 2 : 1);
    if (scope_kind == KL_SCOPE_DICT_COMP) {
        ld(e, RDI, top(e, (int32_t)index + 1));
        ld(e, RSI, top(e));
        ld(e, RDX, top(e, 1));
        call(e, KL_NT_STORE_MAP);
        adjust(e, -2);
    } else {
        ld(e, RDI, top(e, (int32_t)index));
        ld(e, RSI, top(e));
        call(e, scope_kind == KL_SCOPE_SET_COMP ? KL_NT_STORE_SET : KL_NT_LIST_APPEND);
        adjust(e, -1);
    }
}

void n_unpack_sequence(void *emit, size_t count) {
    ne_t *e = self(emit);
    objify_top(e, 1);
    size_t t = top(e);
    ld(e, RDI, t);
    imm(e, RSI, count);
    addr(e, RDX, t);
    call(e, KL_NT_UNPACK);
    adjust(e, (int32_t)count - 1);
}

void n_unpack_ex(void *emit, size_t before, size_t after) {
    ne_t *e = self(emit);
    objify_top(e, 1);
    size_t t = top(e);
    ld(e, RDI, t);
    imm(e, RSI, before | after << 8);
    addr(e, RDX, t);
    call(e, KL_NT_UNPACK_EX);
    adjust(e, (int32_t)(before + after));
}

size_t child_index(ne_t *e, kl_scope_rec_t *child) {
    return kl_emit_child_index(e->unit, e->pass, e->scope, child);
}

// RAX = the function made from the child, with defaults at the stack word
// `defaults` (or none).
void make_fun(ne_t *e, kl_scope_rec_t *child, size_t index, bool has_defaults, size_t defaults) {
    (void)child;
    kl_x64_mov_r64_mem64(A(e), RDI, RBX, FUN_CHILDREN);
    kl_x64_mov_r64_mem64(A(e), RDI, RDI, (int32_t)(8 * index));
    kl_x64_mov_r64_r64(A(e), RSI, R12);
    if (has_defaults) addr(e, RDX, defaults);
    else kl_x64_xor_r64_r64(A(e), RDX, RDX);
    call(e, KL_NT_MAKE_FUNCTION);
}

void n_make_function(void *emit, kl_scope_rec_t *child, size_t n_pos_defaults, size_t n_kw_defaults) {
    ne_t *e = self(emit);
    size_t index = child_index(e, child);
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    if (defaults) objify_top(e, 2);
    if (defaults) {
        make_fun(e, child, index, true, top(e, 1));
        adjust(e, -1);
    } else {
        make_fun(e, child, index, false, 0);
        adjust(e, 1);
    }
    st(e, RAX, top(e));
}

void n_make_closure(void *emit, kl_scope_rec_t *child, size_t n_closed, size_t n_pos_defaults,
                    size_t n_kw_defaults) {
    ne_t *e = self(emit);
    size_t index = child_index(e, child);
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    objify_top(e, (int32_t)n_closed + (defaults ? 2 : 0));
    size_t base = (size_t)(e->depth - (int32_t)n_closed - (defaults ? 2 : 0));
    size_t cells = defaults ? base + 2 : base;
    make_fun(e, child, index, defaults, base);
    st(e, RAX, w_tmp(e));
    kl_x64_mov_r64_r64(A(e), RDI, RAX);
    imm(e, RSI, n_closed);
    addr(e, RDX, cells);
    call(e, KL_NT_MAKE_CLOSURE);
    e->depth = (int32_t)base + 1;
    need_depth(e, e->depth);
    st(e, RAX, top(e));
    set_type(e, top(e), KL_VTYPE_OBJECT);
}

// ---------------------------------------------------------------------------
// Calls

void n_call_function(void *emit, size_t n_pos, size_t n_kw, unsigned star_flags) {
    ne_t *e = self(emit);
    if (n_pos > 0xFF || n_kw > 0xFF) {
        error(e, &kl_type_SyntaxError, KL_MSG("too many items for one instruction"));
        return;
    }
    size_t words = n_pos + 2 * n_kw + (star_flags ? 1 : 0);
    size_t f = top(e, (int32_t)words);
    if (e->viper && e->vt[f] == KL_VTYPE_BUILTIN_CAST) {
        int target = e->vcast[f];
        size_t a = f + 1;
        if (n_pos != 1 || n_kw != 0 || star_flags)
            kl_throw_msg(&kl_type_NotImplementedError, KL_MSG("casting"));
        int ta = e->vt[a];
        if (ta == KL_VTYPE_OBJECT) {
            ld(e, RDI, a);
            kl_x64_mov_r64_imm32(A(e), RSI, (uint32_t)target);
            call(e, KL_NT_CONVERT_OBJ_TO_NATIVE);
        } else if ((ta >= KL_VTYPE_BOOL && ta <= KL_VTYPE_PTR32) || ta == KL_VTYPE_PTR_NONE) {
            if (ta == KL_VTYPE_PTR_NONE) kl_x64_xor_r64_r64(A(e), RAX, RAX);
            else ld(e, RAX, a);
        } else {
            kl_throw_msg(&kl_type_NotImplementedError, KL_MSG("casting"));
        }
        e->depth = (int32_t)f + 1;
        st(e, RAX, f);
        set_type(e, f, target);
        return;
    }
    objify_top(e, (int32_t)words + 1);
    if (star_flags) {
        imm(e, RDI, 0);
        imm(e, RSI, n_pos | n_kw << 8);
        addr(e, RDX, f);
        call(e, KL_NT_CALL_SPREAD);
    } else {
        ld(e, RDI, f);
        imm(e, RSI, n_pos | n_kw << 8);
        addr(e, RDX, f + 1);
        call(e, KL_NT_CALL);
    }
    e->depth = (int32_t)f + 1;
    st(e, RAX, f);
    set_type(e, f, KL_VTYPE_OBJECT);
}

void n_call_method(void *emit, size_t n_pos, size_t n_kw, unsigned star_flags) {
    ne_t *e = self(emit);
    if (n_pos > 0xFF || n_kw > 0xFF) {
        error(e, &kl_type_SyntaxError, KL_MSG("too many items for one instruction"));
        return;
    }
    size_t words = n_pos + 2 * n_kw + (star_flags ? 1 : 0) + 1;
    size_t f = top(e, (int32_t)words);
    objify_top(e, (int32_t)words + 1);
    if (star_flags) {
        imm(e, RDI, 1);
        imm(e, RSI, n_pos | n_kw << 8);
        addr(e, RDX, f);
        call(e, KL_NT_CALL_SPREAD);
    } else {
        imm(e, RDI, n_pos);
        imm(e, RSI, n_kw);
        addr(e, RDX, f);
        call(e, KL_NT_CALL_METHOD);
    }
    e->depth = (int32_t)f + 1;
    st(e, RAX, f);
    set_type(e, f, KL_VTYPE_OBJECT);
}

void n_return_value(void *emit) {
    ne_t *e = self(emit);
    if (e->viper) {
        size_t t = top(e);
        int want = (e->scope->flags >> KL_SCOPE_VIPER_RET_SHIFT) & 0xF;
        int tv = e->vt[t];
        if (want != KL_VTYPE_OBJECT) {
            if (tv == KL_VTYPE_PTR_NONE) {
                kl_x64_xor_r64_r64(A(e), RAX, RAX);
                st(e, RAX, t);
                set_type(e, t, want);
            } else if (tv != want && !(e->vc[t] && tv == KL_VTYPE_INT && is_int_type(want))) {
                viper_error(e, KL_MSG("return expected '%q' but got '%q'"), type_name(want), type_name(tv));
            } else {
                set_type(e, t, want);
            }
        }
        objify(e, t);
    }
    ld(e, RAX, top(e));
    st(e, RAX, w_ret(e));
    adjust(e, -1);
    unwind_to(e, e->exc_len, e->l_exit);
}

void n_raise_varargs(void *emit, int n_args) {
    ne_t *e = self(emit);
    if (n_args == 0) {
        // The exception of the innermost handler that has begun.
        for (size_t i = e->exc_len; i-- > 0;) {
            if (e->exc[i].reached && e->exc[i].kind == KL_SETUP_EXCEPT) {
                no_line(e);
                ld(e, RDI, w_x(e, i));
                call(e, KL_NT_RAISE);
                return;
            }
        }
        for (size_t i = e->exc_len; i-- > 0;) {
            if (e->exc[i].reached) {
                no_line(e);
                ld(e, RDI, w_x(e, i));
                call(e, KL_NT_RAISE);
                return;
            }
        }
        load_qstr(e, RDI, KLQ_RuntimeError);
        call(e, KL_NT_LOAD_GLOBAL);
        kl_x64_mov_r64_r64(A(e), RDI, RAX);
        call(e, KL_NT_RAISE);
        return;
    }
    // raise X from Y: the cause is not kept.
    objify_top(e, n_args);
    ld(e, RDI, top(e, n_args - 1));
    adjust(e, -n_args);
    // raise None is a TypeError, as making None throwable reports.
    size_t go = new_label(e);
    kl_x64_cmp_r64_imm32(A(e), RDI, (int32_t)KL_NONE);
    kl_x64_jcc_label(A(e), KL_X64_CC_NE, go);
    imm(e, RDI, kl_small(0));
    assign(e, go);
    call(e, KL_NT_RAISE);
}

void n_yield(void *emit, int kind) {
    ne_t *e = self(emit);
    if (e->viper) kl_throw_msg(&kl_type_NotImplementedError, KL_MSG("native yield"));
    e->scope->flags |= KL_SCOPE_GENERATOR;
    if (!e->generator) return;  // the next pass compiles it as a generator
    kl_x64_asm_t *as = A(e);
    size_t resume = new_label(e);
    if (kind == KL_YIELD_VALUE) {
        addr(e, RAX, top(e));
        kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_SP);
        kl_x64_lea_rip_label(as, RAX, resume);
        kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_IP);
        call(e, KL_NT_GUARD_POP);
        imm(e, RAX, 1);  // yielded
        kl_x64_exit(as);
        assign(e, resume);
        // The sent value is in the yield's slot; a thrown one is raised here.
        raise_thrown(e);
        return;
    }
    // yield from: the delegate below the value to send.
    size_t loop = new_label(e), done = new_label(e);
    size_t t = top(e);
    assign(e, loop);
    ld(e, RAX, w_thrown(e));
    st(e, RAX, w_place(e));
    kl_x64_xor_r64_r64(as, RAX, RAX);
    st(e, RAX, w_thrown(e));
    ld(e, RDI, t - 1);
    ld(e, RSI, t);
    addr(e, RDX, w_place(e));
    call(e, KL_NT_YIELD_FROM);
    ld(e, RDX, w_place(e));
    kl_x64_test_r8_r8(as, RAX, RAX);
    kl_x64_jcc_label(as, KL_X64_CC_E, done);
    st(e, RDX, t);
    addr(e, RAX, t);
    kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_SP);
    kl_x64_lea_rip_label(as, RAX, resume);
    kl_x64_mov_mem64_r64(as, RAX, R13, FRAME_IP);
    call(e, KL_NT_GUARD_POP);
    imm(e, RAX, 1);
    kl_x64_exit(as);
    assign(e, resume);
    kl_x64_jmp_label(as, loop);
    assign(e, done);
    st(e, RDX, t - 1);
    adjust(e, -1);
}

// A handler starts with the exception; the compiler counts three words more
// that native code never uses.
void n_start_except_handler(void *emit) {
    ne_t *e = self(emit);
    adjust(e, 1);
    e->phantom += 3;
}
void n_end_except_handler(void *emit) { self(emit)->phantom -= 3; }

}  // namespace

kl_native_emitter_t *kl_native_emitter_create(kl_emit_unit_t *unit, size_t label_count) {
    ne_t *e = static_cast<ne_t *>(kl_mem_alloc_zero(sizeof(ne_t)));
    e->unit = unit;
    e->label_count = label_count;
    kl_asm_init(&e->as, 0);
    kl_mem_release(e->as.label_offsets);
    e->as.label_offsets = nullptr;
    grow_labels(e, label_count + 8);
    return e;
}

void kl_native_emitter_release(kl_native_emitter_t *e) {
    // Code still held here was never handed to a record.
    kl_asm_release(&e->as, true);
    if (e->label_seen) kl_mem_release(e->label_seen);
    if (e->vt) kl_mem_release(e->vt);
    if (e->vc) kl_mem_release(e->vc);
    if (e->vcast) kl_mem_release(e->vcast);
    if (e->lt) kl_mem_release(e->lt);
    kl_mem_release(e);
}

constinit const kl_emit_ops_t kl_native_emit_ops = {
    n_start_pass,
    n_end_pass,
    n_adjust_stack,
    n_set_source_line,
    n_load_local,
    n_load_global,
    n_store_local,
    n_store_global,
    n_delete_local,
    n_delete_global,
    n_label_assign,
    n_import,
    n_load_const_tok,
    n_load_const_small_int,
    n_load_const_str,
    n_load_const_obj,
    n_load_null,
    n_load_method,
    n_load_build_class,
    n_subscr,
    n_attr,
    n_dup_top,
    n_dup_top_two,
    n_pop_top,
    n_rot_two,
    n_rot_three,
    n_jump,
    n_pop_jump_if,
    n_jump_if_or_pop,
    n_unwind_jump,
    n_setup_block,
    n_with_cleanup,
    n_end_finally,
    n_get_iter,
    n_for_iter,
    n_for_iter_end,
    n_pop_except_jump,
    n_unary_op,
    n_binary_op,
    n_build,
    n_store_map,
    n_store_comp,
    n_unpack_sequence,
    n_unpack_ex,
    n_make_function,
    n_make_closure,
    n_call_function,
    n_call_method,
    n_return_value,
    n_raise_varargs,
    n_yield,
    n_start_except_handler,
    n_end_except_handler,
};

// ---------------------------------------------------------------------------
// Images for the build tool

// The record's code, made by this emitter in this process, in the form a
// compiled file holds: its own region ends with the relocation list and the
// trailer after it, and every relocated word goes back to its offset from
// its base. Records read from a compiled file (their region holds the code
// alone) and records made by hand are unknown here.
bool kl_native_image_of(const kl_code_rec_t *rec, kl_native_image_t *out) {
    if ((rec->kind != KL_CODE_NATIVE && rec->kind != KL_CODE_VIPER) || rec->fun_data == nullptr) return false;
    const uint8_t *code = static_cast<const uint8_t *>(rec->fun_data);
    size_t region = kl_exec_mem_length(code);
    size_t len = rec->code_len;
    if (region <= len || len < 8) return false;
    uint8_t *copy = static_cast<uint8_t *>(kl_mem_alloc(len));
    memcpy(copy, code, len);
    const uint8_t *list = code + len, *end = code + region;
    size_t list_len;
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        if (kl_ptr<kl_objhead_t>(guard.value)->type == &kl_type_MemoryError) kl_unwind(guard.value);
        return false;   // not a list this emitter wrote
    }
    list_len = kl_kbc_relocate(list, (size_t)(end - list), KLQ_NULL, nullptr, copy, len, nullptr, 0, nullptr, true);
    kl_guard_pop();
    const uint8_t *p = list + list_len;
    kl_uint_t name, n_children;
    if (!kl_bc_get_uint_checked(&p, end, &name) || !kl_bc_get_uint_checked(&p, end, &n_children) || p >= end ||
        name == KLQ_NULL || name > 0xFFFF)
        return false;
    uint8_t flags = *p;

    memset(out, 0, sizeof(*out));
    out->relocs_recorded = (flags & TRAILER_RELOCS_COMPLETE) != 0;
    out->code_len = (uint32_t)len;
    out->code = copy;
    out->relocs = list;
    out->relocs_len = list_len;
    out->n_children = (uint32_t)n_children;
    out->name = (kl_qstr_t)name;
    if (rec->kind == KL_CODE_NATIVE) {
        // The first word names the child entry of the prelude (none: the
        // child field is the prelude).
        kl_uint_t index;
        memcpy(&index, code, 8);
        if (index != n_children) return false;
        const uint8_t *prelude = index == 0 ? reinterpret_cast<const uint8_t *>(rec->children)
                                            : static_cast<const uint8_t *>(rec->children[index]);
        if (prelude < code || prelude >= code + len) return false;
        out->prelude_offset = (uint32_t)(prelude - code);
    } else {
        out->scope_flags = KL_SCOPE_VIPERRELOC;
    }
    return true;
}
