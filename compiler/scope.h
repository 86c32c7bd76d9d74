// Scopes: the compiler's record of one code unit (module, function, lambda,
// class body, comprehension) and the table of the identifiers it uses.
//
// The compiler creates the scopes in its first pass, enters every identifier
// a scope uses, and before any code is generated decides how each is reached:
// by name, as an explicit global, as a local slot, as a cell, or as a free
// variable taken from an enclosing function. Numbering then gives the local
// slots, cells and free variables the numbers the emitters and the prelude
// use.
#pragma once

#include "core/kelbo.h"
#include "core/bytecode.h"   // KL_SCOPE_GENERATOR ... KL_SCOPE_DEFKWARGS

struct kl_code_rec_t;

// One parse-tree word (the parser's header documents the encoding): null, a
// leaf encoded in the word, or a pointer to a struct node.
typedef uintptr_t kl_pnode_t;

// Scope kinds. 2-7 are function-like (parameters and local slots), 3-6 are
// comprehensions.
enum : uint32_t {
    KL_SCOPE_MODULE = 0,
    KL_SCOPE_CLASS = 1,
    KL_SCOPE_LAMBDA = 2,
    KL_SCOPE_LIST_COMP = 3,
    KL_SCOPE_DICT_COMP = 4,
    KL_SCOPE_SET_COMP = 5,
    KL_SCOPE_GEN_EXPR = 6,
    KL_SCOPE_FUNCTION = 7,
};
constexpr bool kl_scope_is_func_like(uint32_t kind) { return kind >= KL_SCOPE_LAMBDA; }
constexpr bool kl_scope_is_comp(uint32_t kind) { return kind >= KL_SCOPE_LIST_COMP && kind <= KL_SCOPE_GEN_EXPR; }

// Scope flags beyond the four signature bits of bytecode.h. The low byte goes
// into the code record; a viper function's return type sits from bit 6 up.
enum : unsigned {
    KL_SCOPE_REFGLOBALS = 0x10,   // uses an explicit global or makes a function
    KL_SCOPE_HASCONSTS = 0x20,    // makes a function or closure
};
constexpr unsigned KL_SCOPE_VIPER_RET_SHIFT = 6;

// Emit options of a scope.
enum : uint16_t {
    KL_EMIT_OPT_NONE = 0,
    KL_EMIT_OPT_BYTECODE = 1,
    KL_EMIT_OPT_NATIVE = 2,
    KL_EMIT_OPT_VIPER = 3,
};

// Identifier kinds.
enum : uint8_t {
    KL_ID_UNDECIDED = 0,                // just added by a declaration
    KL_ID_GLOBAL_IMPLICIT = 1,          // read here, bound nowhere in reach
    KL_ID_GLOBAL_IMPLICIT_ASSIGNED = 2, // assigned in a module or class body
    KL_ID_GLOBAL_EXPLICIT = 3,          // declared global (or forced)
    KL_ID_LOCAL = 4,                    // bound here, used only here
    KL_ID_CELL = 5,                     // bound here, used by an inner function
    KL_ID_FREE = 6,                     // bound in an enclosing function
};

// Identifier flags; bits 4-7 hold the viper type of an annotated parameter.
enum : uint8_t {
    KL_IDF_PARAM = 0x01,
    KL_IDF_STAR = 0x02,     // the *name parameter
    KL_IDF_DSTAR = 0x04,    // the **name parameter
};
constexpr unsigned KL_IDF_VIPER_SHIFT = 4;

// What the first pass saw of a name that may hold a text grown in place.
enum : uint8_t {
    KL_IDG_ADDED = 0x01,    // the target of `name += x` or `name = name + x`
    KL_IDG_TEXT = 0x02,     // assigned a str or bytes literal
    KL_IDG_GROWN = KL_IDG_ADDED | KL_IDG_TEXT,
};

struct kl_ident_rec_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;     // local slot, cell or free index after numbering
    uint8_t grow;           // KL_IDG_ bits
    kl_qstr_t name;
};
static_assert(sizeof(kl_ident_rec_t) == 16);

struct kl_scope_rec_t {
    uint32_t kind;
    kl_scope_rec_t *parent;     // null for the module scope
    kl_scope_rec_t *next;       // next scope in creation order
    kl_pnode_t pn;              // the node this scope compiles
    kl_code_rec_t *code_rec;    // made empty at creation, filled by the emitter
    size_t code_len;            // prelude + code information + bytecode (bytecode emitter)
    uint16_t simple_name;       // interned-string id
    uint16_t flags;
    uint16_t emit_option;
    uint16_t n_pos_args;        // includes the free variables after numbering
    uint16_t n_kwonly_args;
    uint16_t n_def_pos_args;
    uint16_t n_locals;
    uint16_t stack_size;        // deepest value stack, computed by the emitter
    uint16_t exc_stack_size;    // deepest nesting of exception blocks
    uint16_t id_alloc;
    uint16_t id_len;
    kl_ident_rec_t *ids;        // in order of first appearance
};

// A new scope of the kind for the node; its simple name is the node's first
// child (a name leaf) for classes and functions, else the kind's fixed name.
kl_scope_rec_t *kl_scope_create(uint32_t kind, kl_pnode_t pn, unsigned emit_option);
void kl_scope_release(kl_scope_rec_t *scope);

// Entry of the name, or null; *index (may be null) receives its position.
// Entry pointers stay valid only until the next identifier is added to the
// same scope.
kl_ident_rec_t *kl_scope_find_ident(kl_scope_rec_t *scope, kl_qstr_t name, size_t *index = nullptr);
// The entry of the name, appended with the kind (zero flags, local number 0)
// when the scope has none yet.
kl_ident_rec_t *kl_scope_add_ident(kl_scope_rec_t *scope, kl_qstr_t name, uint8_t kind);
// The entry of the name in the outermost (module) scope, or null.
kl_ident_rec_t *kl_scope_find_global(kl_scope_rec_t *scope, kl_qstr_t name);
// Makes an implicit global (or a nonlocal declaration) a free variable when an
// enclosing function binds the name, turning that binding into a cell.
void kl_scope_close_over(kl_scope_rec_t *scope, kl_ident_rec_t *entry);
// After the first pass of a scope: closes over every entry still implicit
// global (kind 1).
void kl_scope_close_implicit(kl_scope_rec_t *scope);

// First-pass name effects of loads and of stores/deletes.
void kl_scope_id_for_load(kl_scope_rec_t *scope, kl_qstr_t name);
void kl_scope_id_for_modify(kl_scope_rec_t *scope, kl_qstr_t name);

// Later passes: calls the global operation (form 0 by name, 1 global) or the
// local operation (local number, form 0 fast, 1 cell) that reaches the name.
// The operations are one of the (local, global) pairs of kl_emit_ops_t.
typedef void (*kl_emit_local_fn)(void *emit, kl_qstr_t name, size_t local_num, int form);
typedef void (*kl_emit_global_fn)(void *emit, kl_qstr_t name, int form);
// grown_form: the form for a local whose KL_IDG_ bits are all set.
void kl_scope_id_op(void *emit, kl_emit_local_fn local_op, kl_emit_global_fn global_op, kl_scope_rec_t *scope,
                    kl_qstr_t name, int grown_form = 0);

// Declarations and parameters (first pass only). Each returns null on
// success, else the message (compressed) of the SyntaxError the compiler
// records at the offending node.
const char *kl_scope_declare_global(kl_scope_rec_t *scope, kl_qstr_t name);
const char *kl_scope_declare_nonlocal(kl_scope_rec_t *scope, kl_qstr_t name);
// Enters a parameter name with KL_IDF_* flags (KL_IDF_PARAM is implied; a
// viper type may be in bits 4-7). A plain parameter counts as positional, or
// as keyword-only when kwonly is set; a star parameter sets
// KL_SCOPE_VARARGS, a double-star one KL_SCOPE_VARKEYWORDS. The compiler
// checks the order of the parameter list itself (a second '*', anything after
// '**').
const char *kl_scope_add_param(kl_scope_rec_t *scope, kl_qstr_t name, unsigned flags, bool kwonly);

// Gives every identifier of the scope its local number and sets the local
// count (after the first pass of all scopes, scopes in creation order).
// The name of the parameter in local slot i, or "*" when no parameter owns
// the slot (a closure's free variables).
kl_qstr_t kl_scope_param_name(const kl_scope_rec_t *scope, size_t i);
void kl_scope_number(kl_scope_rec_t *scope);
