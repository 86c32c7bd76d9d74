// The compiler: turns one parse tree into a tree of code records and returns
// the function object of the module body.
//
// The compiler walks the tree several times, once per pass, and drives an
// emitter through its operation table (compiler/emit.h). It never writes code
// itself: every construct becomes the same sequence of emitter operations and
// label numbers in every pass, so that the sizes learnt in one pass hold in
// the next. Statements live in compile.cpp, expressions and comprehensions in
// compile_expr.cpp, functions, lambdas, classes and decorators in
// compile_func.cpp; this header is what the three share.
#pragma once

#include "core/kelbo.h"
#include "compiler/parser.h"
#include "compiler/scope.h"
#include "compiler/emit.h"

// Compiles the parse result of a source named source_name (an interned
// string). With is_repl set, expression statements at module level print
// their value through __repl_print__. Always releases the parse tree. Raises
// the first compile error (SyntaxError and the like) with one traceback entry:
// the source name, the error's line and the name of the scope compiled.
kl_value_t kl_compile_tree(kl_parse_out_t parse, kl_qstr_t source_name, bool is_repl);

// What one compilation made, for the build tool that writes it out: the
// root code record, the unit context and the lengths of its two tables.
struct kl_compile_info_t {
    const struct kl_code_rec_t *root;
    const struct kl_unit_context_t *unit;
    size_t n_strings;
    size_t n_consts;
};
// kl_compile_tree that also fills *info.
kl_value_t kl_compile_tree_info(kl_parse_out_t parse, kl_qstr_t source_name, bool is_repl, kl_compile_info_t *info);

// ---------------------------------------------------------------------------
// Shared by the compiler's source files.

// No enclosing loop.
constexpr uint16_t KL_NO_LABEL = 0xFFFF;

// Modes of the assignment routine.
enum kl_assign_mode_t : int {
    KL_ASSIGN_STORE = 0,
    KL_ASSIGN_AUG_LOAD = 1,
    KL_ASSIGN_AUG_STORE = 2,
};

// The compiler record, one per compilation on the C stack of kl_compile_tree.
struct kl_compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    uint8_t have_star;              // a '*' seen in the parameter list being compiled
    kl_emit_error_t error;          // the first error and its line
    uint32_t next_label;
    uint16_t n_kw_defaults;         // keyword-only defaults of the list being compiled
    uint16_t n_pos_defaults;        // positional defaults of that list
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t exc_level;             // exception blocks open at this point
    uint16_t loop_exc_level;        // the level at the start of the innermost loop
    kl_scope_rec_t *scope_head;     // all scopes in creation order
    kl_scope_rec_t *scope_tail;
    kl_scope_rec_t *scope;          // the scope being compiled
    void *emit;                     // the current emitter and its table
    const kl_emit_ops_t *ops;
    kl_emit_unit_t unit;
};

// Calls operation `op` of the current emitter.
#define KL_EMIT(c, op, ...) ((c)->ops->op((c)->emit __VA_OPT__(, ) __VA_ARGS__))

// One pass (1-4) over one scope; returns the emitter's end-of-pass result
// (false: the emit pass must run again).
bool kl_compile_scope_pass(kl_compiler_t *c, kl_scope_rec_t *scope, int pass);
// Compiles one node so that it leaves its value (expressions) or nothing
// (statements).
void kl_compile_node(kl_compiler_t *c, kl_pnode_t pn);
// Records a SyntaxError with the message (a compressed text) unless an error
// is recorded already; its line is the node's when that is a struct node.
void kl_compile_error(kl_compiler_t *c, kl_pnode_t pn, const char *msg);
// A new label number of the current scope.
unsigned kl_compile_label(kl_compiler_t *c);
// Advances the label counter for the native emitter's private labels.
void kl_compile_reserve_labels(kl_compiler_t *c, unsigned n);
// Name operations: first-pass effects in pass 1, the emitter later.
void kl_compile_load_name(kl_compiler_t *c, kl_qstr_t name);
void kl_compile_store_name(kl_compiler_t *c, kl_qstr_t name);
void kl_compile_delete_name(kl_compiler_t *c, kl_qstr_t name);
// Stores the value on top of the stack into a target (or the augmented
// forms).
void kl_compile_assign(kl_compiler_t *c, kl_pnode_t pn, kl_assign_mode_t mode);
// The yield-from sequence shared by yield from and await.
void kl_compile_yield_from(kl_compiler_t *c);
// Appends a new scope of the kind for the node to the compiler's list.
kl_scope_rec_t *kl_compile_new_scope(kl_compiler_t *c, uint32_t kind, kl_pnode_t pn, unsigned emit_option);
// True when the node is a constant whose truth is known; *truth receives it.
bool kl_compile_const_truth(kl_pnode_t pn, bool *truth);

// Expressions (compile_expr.cpp).
// Compiles a condition so that control goes to the label when its truth is
// `truth` and falls through otherwise, leaving no value.
void kl_compile_if_cond(kl_compiler_t *c, kl_pnode_t pn, bool truth, unsigned label);
// The atom and the first n trailers, with the method-call, super() and
// OrderedDict forms.
void kl_compile_atom_trailers(kl_compiler_t *c, kl_pnode_t atom, const kl_pnode_t *trailers, size_t n);
// Call arguments (an arglist node, one argument or null) and the call, with
// n_already positional values on the stack before them.
void kl_compile_call_args(kl_compiler_t *c, kl_pnode_t args, size_t n_already, bool is_method);
// A comprehension or generator expression: pn holds the element and its
// comp_for.
void kl_compile_comprehension(kl_compiler_t *c, kl_pnode_t pn, uint32_t kind);
// The loop of a comprehension's own scope.
void kl_compile_comp_loop(kl_compiler_t *c, kl_pnode_t element, kl_pnode_t comp_for, uint32_t kind, size_t depth);
// The handler of a rule node.
typedef void (*kl_compile_fn)(kl_compiler_t *c, kl_pnode_t pn);
// Compiles an expression node by its rule.
void kl_compile_expr_rule(kl_compiler_t *c, kl_pnode_t pn);

// Functions, classes and decorators (compile_func.cpp).
void kl_compile_funcdef(kl_compiler_t *c, kl_pnode_t pn);
void kl_compile_lambdef(kl_compiler_t *c, kl_pnode_t pn);
void kl_compile_classdef(kl_compiler_t *c, kl_pnode_t pn);
void kl_compile_decorated(kl_compiler_t *c, kl_pnode_t pn);
// The function part of a definition: scope, defaults and function object
// (left on the stack). Returns the function's scope.
kl_scope_rec_t *kl_compile_funcdef_part(kl_compiler_t *c, kl_pnode_t pn, unsigned emit_option);
// Makes the function or closure of a scope whose defaults (if any) are on
// the stack.
void kl_compile_make_function(kl_compiler_t *c, kl_scope_rec_t *scope, size_t n_pos_defaults,
                              size_t n_kw_defaults);
// First pass of a function or lambda scope: enters its parameters.
void kl_compile_enter_params(kl_compiler_t *c, kl_pnode_t params, bool is_lambda);
