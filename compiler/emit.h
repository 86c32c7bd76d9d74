// The emitter interface: the one table of operations through which the
// compiler produces code, the tables all functions of one compiled unit
// share, and the bytecode emitter.
//
// The compiler never writes a byte of code itself. It walks each scope once
// per pass and calls the same sequence of operations in every pass; the
// emitter uses passes 2 and 3 to learn the stack depth and code size, and
// writes the code in pass 4 (repeated while the size still shrinks).
#pragma once

#include "core/kelbo.h"
#include "compiler/scope.h"
#include "core/obj.h"

struct kl_unit_context_t;

// Passes.
enum : int {
    KL_PASS_SCOPE = 1,
    KL_PASS_STACK_SIZE = 2,
    KL_PASS_CODE_SIZE = 3,
    KL_PASS_EMIT = 4,
};

// Operation arguments.
enum : int {
    KL_FORM_FAST = 0, KL_FORM_CELL = 1,         // local operations
    // Bytecode only: a local slot by the long form of its instruction even
    // below 16, for a local that may hold a text grown in place (see
    // kl_text_add_local): every read of it but the one of its own addition,
    // and the store after that addition.
    KL_FORM_FAST_LONG = 2,
    KL_FORM_NAME = 0, KL_FORM_GLOBAL = 1,       // global operations
};
enum : int { KL_IMPORT_NAME = 0, KL_IMPORT_FROM = 1, KL_IMPORT_STAR = 2 };
enum : int { KL_ACCESS_LOAD = 0, KL_ACCESS_STORE = 1, KL_ACCESS_DELETE = 2 };  // subscr, attr
enum : int { KL_SETUP_WITH = 0, KL_SETUP_EXCEPT = 1, KL_SETUP_FINALLY = 2 };
enum : int { KL_BUILD_TUPLE = 0, KL_BUILD_LIST = 1, KL_BUILD_MAP = 2, KL_BUILD_SET = 3, KL_BUILD_SLICE = 4 };
enum : int { KL_RAISE_RERAISE = 0, KL_RAISE_OBJ = 1, KL_RAISE_FROM = 2 };
enum : int { KL_YIELD_VALUE = 0, KL_YIELD_FROM = 1 };
// binary_op codes beyond the runtime's operator codes.
enum : int { KL_BIN_NOT_IN = 50, KL_BIN_IS_NOT = 51 };
// "not in" and "is not" are "in" and "is" followed by not: replaces the code
// and returns true for them.
inline bool kl_emit_negated_op(int *code) {
    if (*code == KL_BIN_NOT_IN) *code = KL_BIN_IN;
    else if (*code == KL_BIN_IS_NOT) *code = KL_BIN_IS;
    else return false;
    return true;
}
// A break label with this bit belongs to a for loop over an iterator: leaving
// the loop also drops its four-word iterator slot.
constexpr unsigned KL_LABEL_FOR_ITER = 0x8000;

// The operation table. Every operation's first argument is the emitter.
// Labels are numbers from 0 in each scope pass; call star flags are non-zero
// when the call has a *args or **kwargs argument.
struct kl_emit_ops_t {
    void (*start_pass)(void *emit, int pass, kl_scope_rec_t *scope);
    bool (*end_pass)(void *emit);     // false: run the emit pass again
    void (*adjust_stack)(void *emit, int delta);
    void (*set_source_line)(void *emit, size_t line);
    kl_emit_local_fn load_local;      // name, local number, form
    kl_emit_global_fn load_global;    // name, form
    kl_emit_local_fn store_local;
    kl_emit_global_fn store_global;
    kl_emit_local_fn delete_local;
    kl_emit_global_fn delete_global;
    void (*label_assign)(void *emit, unsigned label);
    void (*import)(void *emit, kl_qstr_t name, int kind);
    void (*load_const_tok)(void *emit, int tok);    // token kind: False, None, True, "..."
    void (*load_const_small_int)(void *emit, kl_int_t value);
    void (*load_const_str)(void *emit, kl_qstr_t str);
    void (*load_const_obj)(void *emit, kl_value_t obj);
    void (*load_null)(void *emit);
    void (*load_method)(void *emit, kl_qstr_t name, bool is_super);
    void (*load_build_class)(void *emit);
    void (*subscr)(void *emit, int kind);
    void (*attr)(void *emit, kl_qstr_t name, int kind);
    void (*dup_top)(void *emit);
    void (*dup_top_two)(void *emit);
    void (*pop_top)(void *emit);
    void (*rot_two)(void *emit);
    void (*rot_three)(void *emit);
    void (*jump)(void *emit, unsigned label);
    void (*pop_jump_if)(void *emit, bool truth, unsigned label);
    void (*jump_if_or_pop)(void *emit, bool truth, unsigned label);
    void (*unwind_jump)(void *emit, unsigned label, size_t exc_depth);  // label may carry KL_LABEL_FOR_ITER
    void (*setup_block)(void *emit, unsigned label, int kind);
    void (*with_cleanup)(void *emit, unsigned label);
    void (*end_finally)(void *emit);
    void (*get_iter)(void *emit, bool on_stack);
    void (*for_iter)(void *emit, unsigned label);
    void (*for_iter_end)(void *emit);
    void (*pop_except_jump)(void *emit, unsigned label, bool within_handler);
    void (*unary_op)(void *emit, int code);
    void (*binary_op)(void *emit, int code);
    void (*build)(void *emit, size_t count, int kind);
    void (*store_map)(void *emit);
    void (*store_comp)(void *emit, uint32_t scope_kind, size_t stack_index);
    void (*unpack_sequence)(void *emit, size_t count);
    void (*unpack_ex)(void *emit, size_t before, size_t after);
    void (*make_function)(void *emit, kl_scope_rec_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
    void (*make_closure)(void *emit, kl_scope_rec_t *scope, size_t n_closed, size_t n_pos_defaults,
                         size_t n_kw_defaults);
    void (*call_function)(void *emit, size_t n_pos, size_t n_kw, unsigned star_flags);
    void (*call_method)(void *emit, size_t n_pos, size_t n_kw, unsigned star_flags);
    void (*return_value)(void *emit);
    void (*raise_varargs)(void *emit, int n_args);
    void (*yield)(void *emit, int kind);
    void (*start_except_handler)(void *emit);
    void (*end_except_handler)(void *emit);
};
static_assert(sizeof(kl_emit_ops_t) == 53 * sizeof(void *));

// ---------------------------------------------------------------------------
// Unit tables: shared by all emitters of one compilation (kept in the
// compiler's record on the C stack).

// The compiler's first-error slot: the error and its line (0 until known).
struct kl_emit_error_t {
    kl_value_t exc;
    size_t line;
};

// The compiler sets pass and restarts child_count at 0 for every scope pass;
// before pass 3 it allocates the child table with as many slots as pass 2
// counted (children, child_alloc), which the emit pass fills and which
// becomes the scope's code record's children.
struct kl_emit_unit_t {
    uint8_t pass;
    size_t child_count;         // children made so far in the current scope pass
    size_t child_alloc;         // slots of the child table
    const void **children;      // the current scope's child table (set up in pass 3)
    kl_hashmap_t strings;       // interned string -> unit string index
    kl_value_t consts;          // list of constant objects
    kl_emit_error_t *error;     // where emitters record errors; null: raise them at once
};

// Clears the whole record (the error slot too) and enters the source name
// as string index 0.
void kl_emit_unit_init(kl_emit_unit_t *unit, kl_qstr_t source_name);
void kl_emit_unit_release(kl_emit_unit_t *unit);
// Index of an interned string; new strings get the next index.
size_t kl_emit_string_index(kl_emit_unit_t *unit, kl_qstr_t str);
// Index of an equal constant already in the list, else of the object added.
// Equal: the same object; or the same type and, for tuples, equal lengths
// and items equal by this rule, else value equality.
size_t kl_emit_const_index(kl_emit_unit_t *unit, kl_value_t obj);
// Builds the unit context's interned-string table (one 16-bit id per index,
// rounded up to whole words) and constant table (after it in the same block).
void kl_emit_unit_build_tables(kl_emit_unit_t *unit, kl_unit_context_t *ctx);
// The next child index of the scope being compiled; the emit pass enters
// the child's code record in the child table.
size_t kl_emit_child_index(kl_emit_unit_t *unit, int pass, kl_scope_rec_t *scope, kl_scope_rec_t *child);
// Records a compile error at a source line (0: unknown) in the unit's error
// slot, where the first one wins, or raises it when the unit has none.
void kl_emit_record_error(kl_emit_unit_t *unit, kl_value_t exc, size_t line);

// ---------------------------------------------------------------------------
// The bytecode emitter.

struct kl_bc_emitter_t;

kl_bc_emitter_t *kl_bc_emitter_create(kl_emit_unit_t *unit);
// Sizes the label table for scopes of up to count labels.
void kl_bc_emitter_set_labels(kl_bc_emitter_t *emit, size_t count);
void kl_bc_emitter_release(kl_bc_emitter_t *emit);

extern const kl_emit_ops_t kl_bc_emit_ops;
