// The compiler's driver, the per-scope pass, the dispatch on grammar rules
// and every statement form.
#include "compiler/compile.h"
#include "compiler/coderec.h"
#include "compiler/emitnative.h"
#include "compiler/native_table.h"
#include "core/bytecode.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/state.h"
#include "core/str.h"

// ---------------------------------------------------------------------------
// Helpers shared by the compiler's files

void kl_compile_error(kl_compiler_t *c, kl_pnode_t pn, const char *msg) {
    // The first error wins. Code that goes on compiling for a while after an error may report
    // more, and those must not hide the original cause.
    if (c->error.exc != KL_NULL) return;
    c->error.exc = kl_exc_make_text(&kl_type_SyntaxError, msg);
    // A leaf node carries no line, so 0 is stored to mean unknown. compile_children replaces it
    // with the line of the child it was compiling, and the driver falls back on the line of the
    // scope's own node.
    c->error.line = kl_pn_is_struct(pn) ? kl_pn_line(pn) : 0;
}

// Labels are plain numbers counted up from 0, and the count restarts in every pass over a scope. A
// construct must therefore ask for the same labels in the same order in each pass, or jumps would
// refer to different places from one pass to the next.
unsigned kl_compile_label(kl_compiler_t *c) { return c->next_label++; }

void kl_compile_reserve_labels(kl_compiler_t *c, unsigned n) {
    // Sets n numbers aside so that kl_compile_label does not hand them out. The test looks at the
    // scope's emit option and not at the active emitter, so the first pass, which runs on the
    // bytecode emitter for every scope, already counts them for native and viper scopes.
    if (c->scope->emit_option != KL_EMIT_OPT_BYTECODE) c->next_label += n;
}

// A local of the current bytecode function that may hold a text grown in
// place (a target of `name += x` or `name = name + x` that is also assigned a
// str or bytes literal), in the passes after the first; else null.
static const kl_ident_rec_t *grown_local(kl_compiler_t *c, kl_qstr_t name) {
    // The facts come from note_grow during the first pass, and a name's kind can still change
    // until that pass is over, so no answer is given before then.
    if (c->pass == KL_PASS_SCOPE || c->scope->emit_option != KL_EMIT_OPT_BYTECODE) return nullptr;
    const kl_ident_rec_t *id = kl_scope_find_ident(c->scope, name);
    // The grow field is compared as a whole, not tested bit by bit: one fact alone does not
    // qualify a local. A name captured by an inner function or declared global fails on its kind.
    return id != nullptr && id->kind == KL_ID_LOCAL && id->grow == KL_IDG_GROWN ? id : nullptr;
}

static bool is_text_literal(kl_pnode_t pn) {
    if (kl_pn_is_str(pn)) return true;
    if (!kl_pn_is_rule(pn, KL_RULE_const_object)) return false;
    kl_value_t v = kl_pn_const_value(pn);
    return kl_is_str(v) || kl_is_bytes(v);
}

// First pass: notes one of the KL_IDG_ facts for a name bound in a function.
static void note_grow(kl_compiler_t *c, kl_qstr_t name, uint8_t bit) {
    if (c->pass != KL_PASS_SCOPE || !kl_scope_is_func_like(c->scope->kind)) return;
    // Callers note the fact after compiling the store, because in this pass the store is what
    // enters the name in the scope. A name that is not found is skipped without an error.
    if (kl_ident_rec_t *id = kl_scope_find_ident(c->scope, name)) id->grow |= bit;
}

void kl_compile_load_name(kl_compiler_t *c, kl_qstr_t name) {
    // The first pass only records that the name is read; whether it is a local, a cell or a global
    // is known once the whole scope has been seen. Later passes pick the operation from that
    // result. Ordinary bytecode reads use KL_FORM_FAST_LONG, whereas the grown-text paths in
    // compile_expr_stmt read with KL_FORM_FAST.
    if (c->pass == KL_PASS_SCOPE)
        kl_scope_id_for_load(c->scope, name);
    else
        kl_scope_id_op(c->emit, c->ops->load_local, c->ops->load_global, c->scope, name,
                       c->scope->emit_option == KL_EMIT_OPT_BYTECODE ? KL_FORM_FAST_LONG : KL_FORM_FAST);
}

void kl_compile_store_name(kl_compiler_t *c, kl_qstr_t name) {
    if (c->pass == KL_PASS_SCOPE)
        kl_scope_id_for_modify(c->scope, name);
    else
        kl_scope_id_op(c->emit, c->ops->store_local, c->ops->store_global, c->scope, name);
}

void kl_compile_delete_name(kl_compiler_t *c, kl_qstr_t name) {
    // For scoping, a deletion counts as a binding, as in Python: `del x` inside a function makes x
    // local unless it is declared global or nonlocal. Hence the same call as for a store.
    if (c->pass == KL_PASS_SCOPE)
        kl_scope_id_for_modify(c->scope, name);
    else
        kl_scope_id_op(c->emit, c->ops->delete_local, c->ops->delete_global, c->scope, name);
}

kl_scope_rec_t *kl_compile_new_scope(kl_compiler_t *c, uint32_t kind, kl_pnode_t pn, unsigned emit_option) {
    kl_scope_rec_t *s = kl_scope_create(kind, pn, emit_option);
    // The parent is whatever scope is being compiled now, so this must be called while c->scope is
    // still the enclosing one.
    s->parent = c->scope;
    // The list is never empty here, because the driver puts the module scope in it before the
    // first pass starts. The new scope goes to the end and waits there for its own first pass.
    c->scope_tail->next = s;
    c->scope_tail = s;
    return s;
}

// Writes *truth only when it returns true. Callers have to check the result first, as compile_if
// does with `!is_const || truth`.
bool kl_compile_const_truth(kl_pnode_t pn, bool *truth) {
    if (kl_pn_is_small(pn)) {
        *truth = kl_pn_small(pn) != 0;
        return true;
    }
    if (kl_pn_is_token(pn)) {
        // None and False count as false, while True and `...` count as true. Any other token gives
        // no answer.
        switch (kl_pn_leaf_arg(pn)) {
            case KL_TOK_KW_FALSE:
            case KL_TOK_KW_NONE:
                *truth = false;
                return true;
            case KL_TOK_KW_TRUE:
            case KL_TOK_ELLIPSIS:
                *truth = true;
                return true;
            default:
                return false;
        }
    }
    // An empty string literal is false and any other is true, so `while "":` loses its body at
    // compile time.
    if (kl_pn_is_str(pn)) {
        *truth = kl_qstr_length(kl_pn_leaf_arg(pn)) != 0;
        return true;
    }
    if (kl_pn_is_rule(pn, KL_RULE_const_object)) {
        *truth = kl_value_truth(kl_pn_const_value(pn));
        return true;
    }
    return false;
}

void kl_compile_yield_from(kl_compiler_t *c) {
    // Replaces the awaited or delegated value on top of the stack by its iterator, then pushes
    // None as the first value to send into it. What remains afterwards is the result of the
    // delegation, which callers store, test or pop.
    KL_EMIT(c, get_iter, false);
    KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    KL_EMIT(c, yield, KL_YIELD_FROM);
    kl_compile_reserve_labels(c, 3);
}

// Iterates the elements of a list node, or the node itself as a list of one.
#define KL_FOR_ITEMS(var, pn, rule, body)                                        \
    do {                                                                          \
        kl_pnode_t kl__pn = (pn);                                                 \
        size_t kl__n = kl_pn_is_null(kl__pn) ? 0 : kl_pn_is_rule(kl__pn, rule) ? kl_pn_count(kl__pn) : 1; \
        for (size_t kl__i = 0; kl__i < kl__n; kl__i++) {                         \
            kl_pnode_t var = kl_pn_is_rule(kl__pn, rule) ? kl_pn_child(kl__pn, kl__i) : kl__pn; \
            body                                                                  \
        }                                                                         \
    } while (0)

namespace {

inline kl_pnode_t child(kl_pnode_t pn, size_t i) { return kl_pn_child(pn, i); }

// Number of items of a list node of the rule, or 1 for a lone element.
inline size_t list_len(kl_pnode_t pn, unsigned rule) {
    if (kl_pn_is_null(pn)) return 0;
    // A list of one element appears in the tree as the bare element, without a list node around
    // it, so anything that is neither null nor of the rule counts as one item.
    return kl_pn_is_rule(pn, rule) ? kl_pn_count(pn) : 1;
}
inline kl_pnode_t list_item(kl_pnode_t pn, unsigned rule, size_t i) {
    // For a lone element the index is ignored. Keep i below list_len, which also rules out a null
    // node.
    return kl_pn_is_rule(pn, rule) ? kl_pn_child(pn, i) : pn;
}

void raise_exc_level(kl_compiler_t *c, unsigned label, int kind) {
    KL_EMIT(c, setup_block, label, kind);
    c->exc_level++;
    // Keeps the deepest nesting seen. In a try with a finally and an `except E as e` handler, the
    // finally block makes the level 1, the except block 2 and the cleanup of e 3, so the scope
    // needs 3 entries.
    if (c->exc_level > c->scope->exc_stack_size) c->scope->exc_stack_size = c->exc_level;
}

void lower_exc_level(kl_compiler_t *c) {
    // Every raise_exc_level needs exactly one matching call of this on each path out of the
    // construct, since break and continue work out how many blocks to unwind from the level.
    c->exc_level--;
    KL_EMIT(c, end_finally);
    kl_compile_reserve_labels(c, 1);
}

// Compiles every child in order, stopping at the first error.
void compile_children(kl_compiler_t *c, kl_pnode_t pn) {
    size_t n = kl_pn_count(pn);
    for (size_t i = 0; i < n; i++) {
        kl_compile_node(c, child(pn, i));
        if (c->error.exc != KL_NULL) {
            if (c->error.line == 0 && kl_pn_is_struct(child(pn, i))) c->error.line = kl_pn_line(child(pn, i));
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Assignment

void assign_tuple(kl_compiler_t *c, kl_pnode_t pn, const kl_pnode_t *items, size_t n) {
    // The value n stands for no starred target, which no real index can equal.
    size_t star = n;
    for (size_t i = 0; i < n; i++) {
        if (!kl_pn_is_rule(items[i], KL_RULE_star_expr)) continue;
        if (star != n) {
            kl_compile_error(c, items[i], KL_MSG("multiple starred expressions in assignment"));
            return;
        }
        star = i;
    }
    if (star != n) {
        // Each side of the star is limited to 255 targets. For `a, *b, c = x`, n is 3 and star is
        // 1, so the call below gets 1 target before the star and 1 after it.
        if (star > 255 || n - star - 1 > 255) {
            kl_compile_error(c, pn, KL_MSG("too many expressions in star-unpacking assignment"));
            return;
        }
        KL_EMIT(c, unpack_ex, star, n - star - 1);
    } else {
        KL_EMIT(c, unpack_sequence, n);
    }
    // Targets are stored from left to right, so the unpacking has to leave the first item on top
    // of the stack. A starred target is unwrapped to the expression under the star.
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t t = items[i];
        if (i == star) t = child(t, 0);
        kl_compile_assign(c, t, KL_ASSIGN_STORE);
    }
}

// The items of a test_list_comp; false (after recording an error) for a
// comprehension.
bool display_items(kl_compiler_t *c, kl_pnode_t tlc, const kl_pnode_t **items, size_t *n) {
    // A comprehension has exactly two children, the second being its `for` part. A two-item
    // display such as `(a, b)` also has two, so both the count and the rule are tested. On success
    // *items points into the parse tree and is not a copy.
    if (kl_pn_count(tlc) == 2 && kl_pn_is_rule(child(tlc, 1), KL_RULE_comp_for)) {
        kl_compile_error(c, tlc, KL_MSG("can't assign to expression"));
        return false;
    }
    *items = kl_pn_struct(tlc)->children;
    *n = kl_pn_count(tlc);
    return true;
}

}  // namespace

// In store mode the value is on top of the stack and is consumed. An augmented assignment calls
// this twice: the load call leaves the container, and for an index also the key, under the loaded
// value, and the store call uses them up. Nothing may disturb those entries in between.
void kl_compile_assign(kl_compiler_t *c, kl_pnode_t pn, kl_assign_mode_t mode) {
    if (kl_pn_is_id(pn)) {
        if (mode == KL_ASSIGN_AUG_LOAD)
            kl_compile_load_name(c, kl_pn_leaf_arg(pn));
        else
            kl_compile_store_name(c, kl_pn_leaf_arg(pn));
        return;
    }
    // What is left among the leaves is literals and keyword constants, none of which can be
    // assigned to.
    if (!kl_pn_is_struct(pn)) goto cannot;
    switch (kl_pn_rule(pn)) {
        case KL_RULE_star_expr_list:
        case KL_RULE_exprlist:
            // Unpacking works only for a plain store, so `a, b += x` ends in the error.
            if (mode != KL_ASSIGN_STORE) goto cannot;
            assign_tuple(c, pn, kl_pn_struct(pn)->children, kl_pn_count(pn));
            return;
        case KL_RULE_paren_atom: {
            if (mode != KL_ASSIGN_STORE || kl_pn_is_null(child(pn, 0))) goto cannot;
            const kl_pnode_t *items;
            size_t n;
            if (display_items(c, child(pn, 0), &items, &n)) assign_tuple(c, pn, items, n);
            return;
        }
        case KL_RULE_bracket_atom: {
            if (mode != KL_ASSIGN_STORE) goto cannot;
            kl_pnode_t inner = child(pn, 0);
            // `[] = x` is accepted and unpacks zero items, so at run time x must be empty.
            if (kl_pn_is_null(inner)) {
                assign_tuple(c, pn, nullptr, 0);
            } else if (kl_pn_is_rule(inner, KL_RULE_test_list_comp)) {
                const kl_pnode_t *items;
                size_t n;
                if (display_items(c, inner, &items, &n)) assign_tuple(c, pn, items, n);
            } else {
                // In `[a] = x` the single target is not wrapped in a list node, so the bracket
                // node's own child array serves as an item list of length 1.
                assign_tuple(c, pn, &kl_pn_struct(pn)->children[0], 1);
            }
            return;
        }
        case KL_RULE_atom_trailers: {
            // One trailer hangs directly under the node, while several are wrapped in a
            // trailer_list. Both shapes are reduced to an array and a count.
            kl_pnode_t tr = child(pn, 1);
            const kl_pnode_t *trailers = kl_pn_is_rule(tr, KL_RULE_trailer_list) ? kl_pn_struct(tr)->children
                                                                                  : &kl_pn_struct(pn)->children[1];
            size_t n = kl_pn_is_rule(tr, KL_RULE_trailer_list) ? kl_pn_count(tr) : 1;
            kl_pnode_t last = trailers[n - 1];
            // Loads everything up to the last trailer: for `a.b[0] = v` that is a.b, and the index
            // is handled below. The augmented store skips this because its load call left the
            // container on the stack; compiling it again would evaluate it twice.
            if (mode != KL_ASSIGN_AUG_STORE) kl_compile_atom_trailers(c, child(pn, 0), trailers, n - 1);
            if (kl_pn_is_rule(last, KL_RULE_index_trailer)) {
                if (mode == KL_ASSIGN_STORE) {
                    kl_compile_node(c, child(last, 0));
                    KL_EMIT(c, subscr, KL_ACCESS_STORE);
                } else if (mode == KL_ASSIGN_AUG_LOAD) {
                    kl_compile_node(c, child(last, 0));
                    // For `a[i] += v` the stack holds a, i. Copying both gives a, i, a, i, and the
                    // load turns the upper pair into the old value, leaving a, i ready for the
                    // store.
                    KL_EMIT(c, dup_top_two);
                    KL_EMIT(c, subscr, KL_ACCESS_LOAD);
                } else {
                    // The stack is now a, i, result. Moving the result below the other two gives
                    // result, a, i, the order a subscript store expects.
                    KL_EMIT(c, rot_three);
                    KL_EMIT(c, subscr, KL_ACCESS_STORE);
                }
                return;
            }
            if (kl_pn_is_rule(last, KL_RULE_attr_trailer)) {
                kl_qstr_t name = kl_pn_leaf_arg(child(last, 0));
                if (mode == KL_ASSIGN_STORE) {
                    KL_EMIT(c, attr, name, KL_ACCESS_STORE);
                } else if (mode == KL_ASSIGN_AUG_LOAD) {
                    KL_EMIT(c, dup_top);
                    KL_EMIT(c, attr, name, KL_ACCESS_LOAD);
                } else {
                    // The stack is object, result, and the attribute store wants the object on
                    // top.
                    KL_EMIT(c, rot_two);
                    KL_EMIT(c, attr, name, KL_ACCESS_STORE);
                }
                return;
            }
            // The last trailer is a call, as in `f() = 1`. The prefix has already been emitted,
            // but the recorded error stops compilation.
            goto cannot;
        }
        default:
            break;
    }
cannot:
    kl_compile_error(c, pn, KL_MSG("can't assign to expression"));
}

namespace {

// ---------------------------------------------------------------------------
// Statements

void compile_expr_stmt(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t target = child(pn, 0);
    kl_pnode_t tail = child(pn, 1);
    if (kl_pn_is_null(tail)) {
        // At the interactive prompt an expression statement at module level is passed to
        // __repl_print__. This comes before constants are dropped, so a typed `1` is still
        // printed. Expressions inside functions entered at the prompt are handled normally.
        if (c->is_repl && c->scope->kind == KL_SCOPE_MODULE) {
            kl_compile_load_name(c, KLQ___repl_print__);
            kl_compile_node(c, target);
            KL_EMIT(c, call_function, 1, 0, 0);
            KL_EMIT(c, pop_top);
            return;
        }
        bool is_const = kl_pn_is_small(target) || kl_pn_is_str(target) ||
                        kl_pn_is_rule(target, KL_RULE_const_object);
        if (kl_pn_is_token(target)) {
            uintptr_t k = kl_pn_leaf_arg(target);
            is_const = k == KL_TOK_KW_NONE || k == KL_TOK_KW_TRUE || k == KL_TOK_KW_FALSE || k == KL_TOK_ELLIPSIS;
        }
        // A constant on its own has no effect, so docstrings and `...` bodies produce no code.
        if (is_const) return;
        kl_compile_node(c, target);
        KL_EMIT(c, pop_top);
        return;
    }
    if (kl_pn_is_rule(tail, KL_RULE_ann_assign)) {
        // The annotation itself, child 0 of the tail, is not compiled in any form, so it is not
        // evaluated either.
        kl_pnode_t value = child(tail, 1);
        if (kl_pn_is_null(value)) {
            // A bare annotation only declares a local of a function.
            if (kl_pn_is_id(target) && c->scope->kind == KL_SCOPE_FUNCTION)
                kl_scope_add_ident(c->scope, kl_pn_leaf_arg(target), KL_ID_LOCAL);
            return;
        }
        kl_compile_node(c, value);
        kl_compile_assign(c, target, KL_ASSIGN_STORE);
        return;
    }
    if (kl_pn_is_rule(tail, KL_RULE_aug_assign)) {
        // The token ids of the augmented operators run parallel to the KL_BIN_ codes at a fixed
        // distance. Reordering either enumeration would silently select the wrong operation.
        int code = (int)kl_pn_leaf_arg(child(tail, 0)) - 63;
        const kl_ident_rec_t *id;
        if (code == KL_BIN_INPLACE_ADD && kl_pn_is_id(target) && (id = grown_local(c, kl_pn_leaf_arg(target)))) {
            // Its own read of the local does not let go of the text.
            KL_EMIT(c, load_local, id->name, id->local_num, KL_FORM_FAST);
            // Only the passes after the first come here, when the local has its number, so the
            // operations can be emitted directly instead of through kl_compile_assign. No labels
            // are taken on either path, which keeps the numbering equal to that of the first pass.
            kl_compile_node(c, child(tail, 1));
            KL_EMIT(c, binary_op, code);
            KL_EMIT(c, store_local, id->name, id->local_num, KL_FORM_FAST_LONG);
            return;
        }
        // The target's container and index are evaluated once and before the right side: `a[f()]
        // += g()` calls f one time, then g.
        kl_compile_assign(c, target, KL_ASSIGN_AUG_LOAD);
        kl_compile_node(c, child(tail, 1));
        KL_EMIT(c, binary_op, code);
        kl_compile_assign(c, target, KL_ASSIGN_AUG_STORE);
        if (code == KL_BIN_INPLACE_ADD && kl_pn_is_id(target)) note_grow(c, kl_pn_leaf_arg(target), KL_IDG_ADDED);
        return;
    }
    if (kl_pn_is_rule(tail, KL_RULE_assign_list)) {
        size_t n = kl_pn_count(tail);
        // The value is the last item of the list. In `a = b = 5` the list holds b and 5, so n is
        // 2: 5 is copied and stored in a, then the remaining copy is stored in b.
        kl_compile_node(c, child(tail, n - 1));
        // Targets: the statement's first, then every item of the list but the
        // last, stored left to right.
        for (size_t i = 0; i < n; i++) {
            if (i + 1 < n) KL_EMIT(c, dup_top);
            kl_compile_assign(c, i == 0 ? target : child(tail, i - 1), KL_ASSIGN_STORE);
        }
        return;
    }
    // One target and a value: a, b = b, a swaps without a tuple.
    if (kl_pn_is_rule(target, KL_RULE_star_expr_list) && kl_pn_is_rule(tail, KL_RULE_star_expr_list) &&
        kl_pn_count(target) == kl_pn_count(tail) && (kl_pn_count(target) == 2 || kl_pn_count(target) == 3)) {
        size_t n = kl_pn_count(target);
        bool starred = false;
        for (size_t i = 0; i < n; i++) starred |= kl_pn_is_rule(child(target, i), KL_RULE_star_expr);
        // A starred target can take any number of items, so it cannot be matched one to one with
        // the values and goes through the general unpacking.
        if (!starred) {
            for (size_t i = 0; i < n; i++) kl_compile_node(c, child(tail, i));
            // All values are evaluated before any store. For two, the swap puts the first value on
            // top. For three, x, y, z becomes z, x, y and then z, y, x, so the stores take x, y, z
            // in that order.
            if (n == 3) KL_EMIT(c, rot_three);
            KL_EMIT(c, rot_two);
            for (size_t i = 0; i < n; i++) kl_compile_assign(c, child(target, i), KL_ASSIGN_STORE);
            return;
        }
    }
    if (kl_pn_is_id(target)) {
        kl_qstr_t name = kl_pn_leaf_arg(target);
        // name = name + x
        bool adds = kl_pn_is_rule(tail, KL_RULE_arith_expr) && kl_pn_count(tail) == 3 &&
                    child(tail, 0) == target && (int)kl_pn_leaf_arg(child(tail, 1)) - 37 == KL_BIN_ADD;
        // Only a sum with a single operator matches. `s = s + a + b` has five children and takes
        // the general path below.
        if (const kl_ident_rec_t *id = adds ? grown_local(c, name) : nullptr) {
            KL_EMIT(c, load_local, id->name, id->local_num, KL_FORM_FAST);
            kl_compile_node(c, child(tail, 2));
            KL_EMIT(c, binary_op, (int)KL_BIN_ADD);
            KL_EMIT(c, store_local, id->name, id->local_num, KL_FORM_FAST_LONG);
            return;
        }
        kl_compile_node(c, tail);
        kl_compile_assign(c, target, KL_ASSIGN_STORE);
        if (adds) note_grow(c, name, KL_IDG_ADDED);
        // Both facts are needed before a local is treated as grown text: `s = ""` supplies this
        // one, and `s += x` or `s = s + x` supplies the other. Their order in the function does
        // not matter, as they are used only in later passes.
        if (is_text_literal(tail)) note_grow(c, name, KL_IDG_TEXT);
        return;
    }
    kl_compile_node(c, tail);
    kl_compile_assign(c, target, KL_ASSIGN_STORE);
}

void compile_delete(kl_compiler_t *c, kl_pnode_t pn) {
    if (kl_pn_is_id(pn)) {
        kl_compile_delete_name(c, kl_pn_leaf_arg(pn));
        return;
    }
    // The trailers have the same two shapes as in kl_compile_assign: the prefix is loaded, and
    // only the last index or attribute is deleted. When the last trailer is a call, control drops
    // to the error at the end.
    if (kl_pn_is_rule(pn, KL_RULE_atom_trailers)) {
        kl_pnode_t tr = child(pn, 1);
        bool is_list = kl_pn_is_rule(tr, KL_RULE_trailer_list);
        const kl_pnode_t *trailers = is_list ? kl_pn_struct(tr)->children : &kl_pn_struct(pn)->children[1];
        size_t n = is_list ? kl_pn_count(tr) : 1;
        kl_pnode_t last = trailers[n - 1];
        if (kl_pn_is_rule(last, KL_RULE_index_trailer)) {
            kl_compile_atom_trailers(c, child(pn, 0), trailers, n - 1);
            kl_compile_node(c, child(last, 0));
            KL_EMIT(c, subscr, KL_ACCESS_DELETE);
            return;
        }
        if (kl_pn_is_rule(last, KL_RULE_attr_trailer)) {
            kl_compile_atom_trailers(c, child(pn, 0), trailers, n - 1);
            KL_EMIT(c, attr, kl_pn_leaf_arg(child(last, 0)), KL_ACCESS_DELETE);
            return;
        }
    } else if (kl_pn_is_rule(pn, KL_RULE_paren_atom) && kl_pn_is_rule(child(pn, 0), KL_RULE_test_list_comp)) {
        kl_pnode_t tlc = child(pn, 0);
        if (!(kl_pn_count(tlc) == 2 && kl_pn_is_rule(child(tlc, 1), KL_RULE_comp_for))) {
            // Parenthesised targets are deleted one by one, and nested parentheses work through
            // the recursion: `del (a, (b, c))` deletes a, b and c.
            for (size_t i = 0; i < kl_pn_count(tlc); i++) compile_delete(c, child(tlc, i));
            return;
        }
    }
    kl_compile_error(c, pn, KL_MSG("can't delete expression"));
}

void compile_del_stmt(kl_compiler_t *c, kl_pnode_t pn) {
    KL_FOR_ITEMS(item, child(pn, 0), KL_RULE_exprlist, { compile_delete(c, item); });
}

void compile_break_continue(kl_compiler_t *c, kl_pnode_t pn, bool is_break) {
    uint16_t label = is_break ? c->break_label : c->continue_label;
    // Each scope starts its pass without loop labels, so a `break` in a function defined inside a
    // loop is an error and does not reach the outer loop.
    if (label == KL_NO_LABEL) {
        kl_compile_error(c, pn, is_break ? KL_MSG("'break' outside loop") : KL_MSG("'continue' not properly in loop"));
        return;
    }
    // The second operand is the number of exception blocks entered since the loop began. If the
    // loop started at level 1 and the break sits inside a `with` inside a `try` in its body, the
    // level is 3 and two blocks are unwound, leaving the outer one active.
    KL_EMIT(c, unwind_jump, label, (size_t)(c->exc_level - c->loop_exc_level));
}

void compile_break(kl_compiler_t *c, kl_pnode_t pn) { compile_break_continue(c, pn, true); }
void compile_continue(kl_compiler_t *c, kl_pnode_t pn) { compile_break_continue(c, pn, false); }

void compile_return(kl_compiler_t *c, kl_pnode_t pn) {
    // Module code, class bodies and lambdas have other scope kinds, so only a `def` body accepts
    // the statement.
    if (c->scope->kind != KL_SCOPE_FUNCTION) {
        kl_compile_error(c, pn, KL_MSG("'return' outside function"));
        return;
    }
    kl_pnode_t value = child(pn, 0);
    if (kl_pn_is_null(value)) {
        KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    } else if (kl_pn_is_rule(value, KL_RULE_cond_test) && kl_pn_is_rule(child(value, 1), KL_RULE_cond_tail)) {
        // return x if c else y: two returns, no jump over the second value.
        kl_pnode_t tail = child(value, 1);
        // The first value returns immediately. The else value is left on the stack for the return
        // at the end, which all the other forms use as well.
        unsigned l_else = kl_compile_label(c);
        kl_compile_if_cond(c, child(tail, 0), false, l_else);
        kl_compile_node(c, child(value, 0));
        KL_EMIT(c, return_value);
        KL_EMIT(c, label_assign, l_else);
        kl_compile_node(c, child(tail, 1));
    } else {
        kl_compile_node(c, value);
    }
    KL_EMIT(c, return_value);
}

void compile_yield_stmt(kl_compiler_t *c, kl_pnode_t pn) {
    kl_compile_node(c, child(pn, 0));
    // A yield leaves the value sent in by the caller, and as a statement nobody uses it.
    KL_EMIT(c, pop_top);
}

void compile_raise(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t arg = child(pn, 0);
    if (kl_pn_is_null(arg)) {
        // A bare `raise` pushes nothing, because the exception to raise again is the one being
        // handled.
        KL_EMIT(c, raise_varargs, KL_RAISE_RERAISE);
    } else if (kl_pn_is_rule(arg, KL_RULE_raise_arg)) {
        // For `raise A from B` the exception is pushed first, so the cause ends up on top.
        kl_compile_node(c, child(arg, 0));
        kl_compile_node(c, child(arg, 1));
        KL_EMIT(c, raise_varargs, KL_RAISE_FROM);
    } else {
        kl_compile_node(c, arg);
        KL_EMIT(c, raise_varargs, KL_RAISE_OBJ);
    }
}

void compile_assert(kl_compiler_t *c, kl_pnode_t pn) {
    // With optimisation on, the statement vanishes in every pass: the condition is not evaluated,
    // its side effects do not happen, and names that occur only in it are not recorded in the
    // scope.
    if (kl_state.opt_level != 0) return;
    unsigned l_ok = kl_compile_label(c);
    kl_compile_if_cond(c, child(pn, 0), true, l_ok);
    // Emitted directly as a global load, so a local variable of the same name is not consulted.
    KL_EMIT(c, load_global, KLQ_AssertionError, KL_FORM_GLOBAL);
    // Without a message the class itself is raised; with one, it is first called with the message
    // as its single argument.
    if (!kl_pn_is_null(child(pn, 1))) {
        kl_compile_node(c, child(pn, 1));
        KL_EMIT(c, call_function, 1, 0, 0);
    }
    KL_EMIT(c, raise_varargs, KL_RAISE_OBJ);
    KL_EMIT(c, label_assign, l_ok);
}

// The interned whole dotted name.
kl_qstr_t dotted_name(kl_pnode_t pn) {
    if (kl_pn_is_id(pn)) return kl_pn_leaf_arg(pn);
    size_t n = kl_pn_count(pn);
    size_t len = 0;
    // Each part after the first adds one for its dot: `a.bc.d` gives 1 + 3 + 2 = 6 characters.
    for (size_t i = 0; i < n; i++) len += kl_qstr_length(kl_pn_leaf_arg(child(pn, i))) + (i ? 1 : 0);
    char *buf = static_cast<char *>(kl_mem_alloc(len + 1));
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        size_t l;
        const char *t = kl_qstr_text_len(kl_pn_leaf_arg(child(pn, i)), &l);
        if (i) buf[o++] = '.';
        for (size_t k = 0; k < l; k++) buf[o++] = t[k];
    }
    kl_qstr_t q = kl_qstr_intern(buf, len);
    kl_mem_release(buf);
    return q;
}

kl_qstr_t dotted_first(kl_pnode_t pn) {
    return kl_pn_is_id(pn) ? kl_pn_leaf_arg(pn) : kl_pn_leaf_arg(child(pn, 0));
}

void compile_import_name(kl_compiler_t *c, kl_pnode_t pn) {
    // The loop body is a macro argument. A comma outside parentheses, as in one declaration of two
    // variables, would split it into extra arguments, so each variable is declared on its own.
    KL_FOR_ITEMS(item, child(pn, 0), KL_RULE_dotted_as_names, {
        kl_pnode_t name = item;
        kl_pnode_t as = 0;
        if (kl_pn_is_rule(item, KL_RULE_dotted_as_name)) {
            name = child(item, 0);
            as = child(item, 1);
        }
        KL_EMIT(c, load_const_small_int, 0);
        KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
        KL_EMIT(c, import, dotted_name(name), KL_IMPORT_NAME);
        if (kl_pn_is_null(as)) {
            // `import a.b.c` binds only `a`, the top package, and the import leaves that package
            // on the stack.
            kl_compile_store_name(c, dotted_first(name));
        } else {
            // With `as`, the name must refer to the innermost module. Starting from the top
            // package, the attributes b and c are loaded in turn for `import a.b.c as x`, so the
            // index starts at 1.
            if (kl_pn_is_rule(name, KL_RULE_dotted_name))
                for (size_t i = 1; i < kl_pn_count(name); i++)
                    KL_EMIT(c, attr, kl_pn_leaf_arg(child(name, i)), KL_ACCESS_LOAD);
            kl_compile_store_name(c, kl_pn_leaf_arg(as));
        }
    });
}

// Leading dots of a relative import: '.' counts 1 and '...' 3.
size_t import_level(kl_pnode_t dots) {
    size_t level = 0;
    // The tokenizer makes one ellipsis out of three dots, so `from ....m import x` holds an
    // ellipsis and a dot and gives 3 + 1 = 4. A null node yields level 0, an absolute import.
    KL_FOR_ITEMS(d, dots, KL_RULE_import_dots, {
        level += kl_pn_is_token_of(d, KL_TOK_ELLIPSIS) ? 3 : 1;
    });
    return level;
}

void compile_import_from(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t module = child(pn, 0);
    kl_pnode_t what = child(pn, 1);
    size_t level = 0;
    kl_qstr_t mod_name = KLQ_;
    // The module part comes as a plain or dotted name, as dots followed by an optional name, or as
    // dots alone. In the last form mod_name keeps its initial value and the level tells where to
    // look.
    if (kl_pn_is_id(module) || kl_pn_is_rule(module, KL_RULE_dotted_name)) {
        mod_name = dotted_name(module);
    } else if (kl_pn_is_rule(module, KL_RULE_import_from_relative)) {
        level = import_level(child(module, 0));
        if (!kl_pn_is_null(child(module, 1))) mod_name = dotted_name(child(module, 1));
    } else {
        level = import_level(module);
    }
    if (kl_pn_is_token_of(what, KL_TOK_OP_STAR)) {
        // The names a star import binds are unknown until it runs, while the locals of a function
        // are numbered during compilation, so it is confined to module scope.
        if (c->scope->kind != KL_SCOPE_MODULE) {
            kl_compile_error(c, pn, KL_MSG("import * not at module level"));
            return;
        }
        KL_EMIT(c, load_const_small_int, (kl_int_t)level);
        KL_EMIT(c, load_const_str, KLQ__x2a_);
        KL_EMIT(c, build, 1, KL_BUILD_TUPLE);
        KL_EMIT(c, import, mod_name, KL_IMPORT_NAME);
        // The first import leaves the module on the stack, and this second operation copies its
        // names and uses it up, which is why no pop follows.
        KL_EMIT(c, import, mod_name, KL_IMPORT_STAR);
        return;
    }
    KL_EMIT(c, load_const_small_int, (kl_int_t)level);
    size_t n = list_len(what, KL_RULE_import_as_names);
    // The names are walked twice: here to build the tuple the import receives, then again below to
    // bind each one.
    for (size_t i = 0; i < n; i++)
        KL_EMIT(c, load_const_str, kl_pn_leaf_arg(child(list_item(what, KL_RULE_import_as_names, i), 0)));
    KL_EMIT(c, build, n, KL_BUILD_TUPLE);
    KL_EMIT(c, import, mod_name, KL_IMPORT_NAME);
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t item = list_item(what, KL_RULE_import_as_names, i);
        kl_qstr_t name = kl_pn_leaf_arg(child(item, 0));
        // Pushes the attribute while the module stays below it for the next name. The pop after
        // the loop removes the module.
        KL_EMIT(c, import, name, KL_IMPORT_FROM);
        kl_compile_store_name(c, kl_pn_is_null(child(item, 1)) ? name : kl_pn_leaf_arg(child(item, 1)));
    }
    KL_EMIT(c, pop_top);
}

void compile_global_nonlocal(kl_compiler_t *c, kl_pnode_t pn, bool is_global) {
    // The declaration is stored in the scope's identifiers, which last through all passes, so
    // repeating it later would serve no purpose.
    if (c->pass != KL_PASS_SCOPE) return;
    KL_FOR_ITEMS(name, child(pn, 0), KL_RULE_name_list, {
        const char *msg = is_global ? kl_scope_declare_global(c->scope, kl_pn_leaf_arg(name))
                                    : kl_scope_declare_nonlocal(c->scope, kl_pn_leaf_arg(name));
        if (msg) {
            // A failed declaration ends the whole statement: the return sits in the macro's loop
            // but leaves this function, so the names after it are not declared.
            kl_compile_error(c, pn, msg);
            return;
        }
    });
}

void compile_global(kl_compiler_t *c, kl_pnode_t pn) { compile_global_nonlocal(c, pn, true); }
void compile_nonlocal(kl_compiler_t *c, kl_pnode_t pn) { compile_global_nonlocal(c, pn, false); }

void compile_if(kl_compiler_t *c, kl_pnode_t pn) {
    unsigned l_end = kl_compile_label(c);
    kl_pnode_t elifs = child(pn, 2);
    kl_pnode_t else_body = child(pn, 3);
    bool truth;
    // A condition with a constant false value drops its body in every pass, so `if 0: x = 1` does
    // not even make x a local.
    bool is_const = kl_compile_const_truth(child(pn, 0), &truth);
    if (!is_const || truth) {
        unsigned l_false = kl_compile_label(c);
        kl_compile_if_cond(c, child(pn, 0), false, l_false);
        kl_compile_node(c, child(pn, 1));
        // Everything after a branch that is always taken is left out. The label l_false is then
        // never placed, which relies on kl_compile_if_cond making no jump to it for a true
        // constant.
        if (is_const && truth) {
            KL_EMIT(c, label_assign, l_end);
            return;
        }
        // With neither elif nor else, the end directly follows the body, and a jump there would be
        // wasted.
        if (!kl_pn_is_null(elifs) || !kl_pn_is_null(else_body)) KL_EMIT(c, jump, l_end);
        KL_EMIT(c, label_assign, l_false);
    }
    size_t n = list_len(elifs, KL_RULE_elif_list);
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t el = list_item(elifs, KL_RULE_elif_list, i);
        bool et;
        bool ec = kl_compile_const_truth(child(el, 0), &et);
        // A branch that can never run is skipped before it takes a label. The decision depends
        // only on the tree, so it comes out the same in each pass.
        if (ec && !et) continue;
        unsigned l_false = kl_compile_label(c);
        kl_compile_if_cond(c, child(el, 0), false, l_false);
        kl_compile_node(c, child(el, 1));
        if (ec && et) {
            KL_EMIT(c, label_assign, l_end);
            return;
        }
        KL_EMIT(c, jump, l_end);
        KL_EMIT(c, label_assign, l_false);
    }
    // A missing else is a null node, which compiles to nothing.
    kl_compile_node(c, else_body);
    KL_EMIT(c, label_assign, l_end);
}

// The settings of the enclosing loop. The function compiling the inner loop holds them in a local
// variable, so nested loops need no separate stack in the compiler.
struct loop_save_t {
    uint16_t brk, cont, exc;
};

loop_save_t loop_enter(kl_compiler_t *c, unsigned brk, unsigned cont) {
    loop_save_t s = {c->break_label, c->continue_label, c->loop_exc_level};
    c->break_label = (uint16_t)brk;
    c->continue_label = (uint16_t)cont;
    // Remembers how many exception blocks surround the loop, so break and continue unwind only the
    // blocks opened inside it.
    c->loop_exc_level = c->exc_level;
    return s;
}

void loop_leave(kl_compiler_t *c, loop_save_t s) {
    c->break_label = s.brk;
    c->continue_label = s.cont;
    c->loop_exc_level = s.exc;
}

void compile_while(kl_compiler_t *c, kl_pnode_t pn) {
    unsigned l_break = kl_compile_label(c);
    unsigned l_cont = kl_compile_label(c);
    loop_save_t save = loop_enter(c, l_break, l_cont);
    bool truth;
    bool is_const = kl_compile_const_truth(child(pn, 0), &truth);
    // A condition that is constantly false removes the body, but the else part is still compiled,
    // since a loop that ends without a break runs it.
    if (!is_const || truth) {
        unsigned l_top = kl_compile_label(c);
        // The test sits at the bottom, so each round costs one conditional jump. Entry goes to the
        // test first, except when the condition is constantly true and the body can start at once.
        if (!is_const) KL_EMIT(c, jump, l_cont);
        KL_EMIT(c, label_assign, l_top);
        kl_compile_node(c, child(pn, 1));
        KL_EMIT(c, label_assign, l_cont);
        kl_compile_if_cond(c, child(pn, 0), true, l_top);
    }
    // The else part belongs to the enclosing loop: a `break` in it must leave that one. The labels
    // are therefore restored before it is compiled, and l_break is placed after it so that a break
    // skips it.
    loop_leave(c, save);
    kl_compile_node(c, child(pn, 2));
    KL_EMIT(c, label_assign, l_break);
}

// The arguments of 'range(...)' when a for loop over it can count without an
// iterator: 1 to 3 plain positional arguments, a literal non-zero step.
size_t range_args(kl_pnode_t target, kl_pnode_t iter, kl_pnode_t *args) {
    // Returns the number of arguments, or 0 when the loop must use a real iterator. The args array
    // needs room for 3, and its contents count only when the result is not 0.
    if (!kl_pn_is_id(target) || !kl_pn_is_rule(iter, KL_RULE_atom_trailers)) return 0;
    if (!kl_pn_is_id(child(iter, 0)) || kl_pn_leaf_arg(child(iter, 0)) != KLQ_range) return 0;
    kl_pnode_t call = child(iter, 1);
    if (!kl_pn_is_rule(call, KL_RULE_call_trailer)) return 0;
    kl_pnode_t al = child(call, 0);
    size_t n = list_len(al, KL_RULE_arglist);
    if (n < 1 || n > 3) return 0;
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t a = list_item(al, KL_RULE_arglist, i);
        if (kl_pn_is_rule(a, KL_RULE_arg_star) || kl_pn_is_rule(a, KL_RULE_arg_dbl_star) ||
            kl_pn_is_rule(a, KL_RULE_arg_test))
            return 0;
        args[i] = a;
    }
    // The sign of the step selects the comparison at compile time, so it has to be a literal. A
    // zero step is left to the general loop, where calling range reports it.
    if (n == 3 && (!kl_pn_is_small(args[2]) || kl_pn_small(args[2]) == 0)) return 0;
    return n;
}

void compile_for_range(kl_compiler_t *c, kl_pnode_t pn, kl_pnode_t *args, size_t n) {
    kl_pnode_t start = n >= 2 ? args[0] : kl_pn_make_small(0);
    kl_pnode_t end = n >= 2 ? args[1] : args[0];
    kl_pnode_t step = n == 3 ? args[2] : kl_pn_make_small(1);
    // A literal end is pushed afresh for each test. Any other end is evaluated once and kept on
    // the stack below the counter, so the loop holds one stack entry in the first case and two in
    // the second.
    bool literal_end = kl_pn_is_small(end);
    unsigned l_break = kl_compile_label(c);
    unsigned l_cont = kl_compile_label(c);
    unsigned l_top = kl_compile_label(c);
    unsigned l_entry = kl_compile_label(c);
    kl_pnode_t else_body = child(pn, 3);
    loop_save_t save = loop_enter(c, l_break, l_cont);
    if (!literal_end) kl_compile_node(c, end);
    kl_compile_node(c, start);
    KL_EMIT(c, jump, l_entry);
    KL_EMIT(c, label_assign, l_top);
    // The loop variable gets a copy. Assigning to it in the body does not affect the counter,
    // which stays on the stack.
    KL_EMIT(c, dup_top);
    kl_compile_assign(c, child(pn, 0), KL_ASSIGN_STORE);
    kl_compile_node(c, child(pn, 2));
    // A `continue` lands on the step, not on the test; otherwise the counter would stand still.
    KL_EMIT(c, label_assign, l_cont);
    kl_compile_node(c, step);
    KL_EMIT(c, binary_op, (int)KL_BIN_INPLACE_ADD);
    KL_EMIT(c, label_assign, l_entry);
    if (literal_end) {
        // Tests run before every round, the first included. With range(5) the counter runs through
        // 0 to 4 and the test fails at 5, so the variable keeps 4; with range(0) the body never
        // runs.
        KL_EMIT(c, dup_top);
        kl_compile_node(c, end);
    } else {
        // From end, i the copy makes end, i, end, i, and the swap makes end, i, i, end. The
        // comparison then reads i against end and leaves the original pair in place.
        KL_EMIT(c, dup_top_two);
        KL_EMIT(c, rot_two);
    }
    KL_EMIT(c, binary_op, kl_pn_small(step) > 0 ? (int)KL_BIN_LT : (int)KL_BIN_GT);
    KL_EMIT(c, pop_jump_if, true, l_top);
    loop_leave(c, save);
    unsigned l_else_end = 0;
    if (!kl_pn_is_null(else_body)) {
        // The loop's stack entries go before the else part runs, so the else code starts from the
        // depth the loop began with.
        KL_EMIT(c, pop_top);
        if (!literal_end) KL_EMIT(c, pop_top);
        kl_compile_node(c, else_body);
        l_else_end = kl_compile_label(c);
        KL_EMIT(c, jump, l_else_end);
        // Code after the jump is reached only by a break, which still has the loop's entries on
        // the stack, so the tracked depth is set back to 1 or 2.
        KL_EMIT(c, adjust_stack, literal_end ? 1 : 2);
    }
    KL_EMIT(c, label_assign, l_break);
    // Shared by a break and, when there is no else part, by the normal end of the loop.
    KL_EMIT(c, pop_top);
    if (!literal_end) KL_EMIT(c, pop_top);
    if (!kl_pn_is_null(else_body)) KL_EMIT(c, label_assign, l_else_end);
}

void compile_for(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t args[3];
    size_t n = range_args(child(pn, 0), child(pn, 1), args);
    if (n) {
        compile_for_range(c, pn, args, n);
        return;
    }
    // Takes three consecutive labels: l is the place after the loop, l + 1 the fetch of the next
    // item and target of `continue`, and l + 2 the exit when the iterator is exhausted.
    unsigned l = kl_compile_label(c);
    kl_compile_label(c);
    kl_compile_label(c);
    // The flag in the break label marks a loop that keeps an iterator on the stack. Label l is
    // placed without pops behind it, unlike the break label of compile_for_range, so the unwinding
    // jump itself has to deal with the iterator.
    loop_save_t save = loop_enter(c, l | KL_LABEL_FOR_ITER, l + 1);
    kl_compile_node(c, child(pn, 1));
    KL_EMIT(c, get_iter, true);
    KL_EMIT(c, label_assign, l + 1);
    KL_EMIT(c, for_iter, l + 2);
    kl_compile_assign(c, child(pn, 0), KL_ASSIGN_STORE);
    kl_compile_node(c, child(pn, 2));
    KL_EMIT(c, jump, l + 1);
    KL_EMIT(c, label_assign, l + 2);
    KL_EMIT(c, for_iter_end);
    // As in compile_while, the outer loop's labels are back before the else part is compiled.
    loop_leave(c, save);
    kl_compile_node(c, child(pn, 3));
    KL_EMIT(c, label_assign, l);
}

void compile_try_except(kl_compiler_t *c, kl_pnode_t body, kl_pnode_t handlers, kl_pnode_t else_body) {
    unsigned l_handler = kl_compile_label(c);
    unsigned l_else = kl_compile_label(c);
    raise_exc_level(c, l_handler, KL_SETUP_EXCEPT);
    kl_compile_node(c, body);
    // When the body ends without an exception, the block is closed before the else part runs. An
    // exception raised in the else part is therefore not caught by these handlers.
    KL_EMIT(c, pop_except_jump, l_else, false);
    KL_EMIT(c, label_assign, l_handler);
    KL_EMIT(c, start_except_handler);
    unsigned l_done = kl_compile_label(c);
    size_t n = list_len(handlers, KL_RULE_except_list);
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t h = list_item(handlers, KL_RULE_except_list, i);
        kl_pnode_t spec = child(h, 0);
        unsigned l_next = kl_compile_label(c);
        kl_qstr_t name = 0;
        unsigned l_fin = 0;
        if (kl_pn_is_null(spec)) {
            // A handler without a type catches everything, so one before the last position would
            // make the rest unreachable. The level is lowered before returning to keep it
            // balanced.
            if (i + 1 < n) {
                kl_compile_error(c, h, KL_MSG("default 'except' must be last"));
                lower_exc_level(c);
                return;
            }
            KL_EMIT(c, pop_top);
        } else {
            kl_pnode_t type = spec;
            if (kl_pn_is_rule(spec, KL_RULE_except_spec)) {
                type = child(spec, 0);
                name = kl_pn_leaf_arg(child(spec, 1));
            }
            // The match consumes its operands, so it works on a copy. The original must survive
            // for the name, for the next handler or to be raised again.
            KL_EMIT(c, dup_top);
            kl_compile_node(c, type);
            KL_EMIT(c, binary_op, (int)KL_BIN_EXC_MATCH);
            KL_EMIT(c, pop_jump_if, false, l_next);
            // A named handler stores the exception and wraps its body in a finally block of its
            // own; an unnamed one just drops it.
            if (name) {
                kl_compile_store_name(c, name);
                l_fin = kl_compile_label(c);
                raise_exc_level(c, l_fin, KL_SETUP_FINALLY);
            } else {
                KL_EMIT(c, pop_top);
            }
        }
        kl_compile_node(c, child(h, 1));
        if (name) {
            // However the handler ends, the name is unbound afterwards.
            KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
            // Reached with None when the body ended normally, or through the block when an
            // exception or a jump left it early.
            KL_EMIT(c, label_assign, l_fin);
            KL_EMIT(c, adjust_stack, 1);
            KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
            kl_compile_store_name(c, name);
            // The None stored just before makes sure the name is bound, so this deletion succeeds
            // even if the handler body already ran `del e`.
            kl_compile_delete_name(c, name);
            KL_EMIT(c, adjust_stack, -1);
            lower_exc_level(c);
        }
        KL_EMIT(c, pop_except_jump, l_done, true);
        KL_EMIT(c, label_assign, l_next);
        // The handler above consumed the exception, but a jump to l_next arrives with it still on
        // the stack, so the tracked depth goes back up by one.
        KL_EMIT(c, adjust_stack, 1);
    }
    // Reached when no handler matched. The exception is still on the stack, and ending the block
    // raises it again.
    lower_exc_level(c);
    KL_EMIT(c, end_except_handler);
    KL_EMIT(c, label_assign, l_else);
    kl_compile_node(c, else_body);
    // Placed after the else part, because a handler that has run must skip it.
    KL_EMIT(c, label_assign, l_done);
}

void compile_try_finally(kl_compiler_t *c, kl_pnode_t body, kl_pnode_t handlers, kl_pnode_t else_body,
                         kl_pnode_t finally_body) {
    unsigned l_fin = kl_compile_label(c);
    raise_exc_level(c, l_fin, KL_SETUP_FINALLY);
    if (kl_pn_is_null(handlers)) {
        KL_EMIT(c, adjust_stack, 3);
        kl_compile_node(c, body);
        KL_EMIT(c, adjust_stack, -3);
    } else {
        // The except construct is compiled inside the finally block, so an exception from a
        // handler or from the else part still runs the cleanup.
        compile_try_except(c, body, handlers, else_body);
    }
    // None tells the end of the block that nothing is pending. When the cleanup is entered through
    // the block, the pending exception or jump takes this place and is resumed afterwards.
    KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    KL_EMIT(c, label_assign, l_fin);
    KL_EMIT(c, adjust_stack, 1);
    kl_compile_node(c, finally_body);
    KL_EMIT(c, adjust_stack, -1);
    lower_exc_level(c);
}

void compile_try(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t body = child(pn, 0);
    kl_pnode_t tail = child(pn, 1);
    // The tail has three shapes: a lone finally, handlers combined with an else or a finally, or
    // just the handlers, as a single one or a list. The literal 0 passed below is the null node.
    if (kl_pn_is_rule(tail, KL_RULE_finally_clause)) {
        compile_try_finally(c, body, 0, 0, child(tail, 0));
    } else if (kl_pn_is_rule(tail, KL_RULE_try_handlers)) {
        kl_pnode_t fin = child(tail, 2);
        if (kl_pn_is_null(fin))
            compile_try_except(c, body, child(tail, 0), child(tail, 1));
        else
            compile_try_finally(c, body, child(tail, 0), child(tail, 1), child(fin, 0));
    } else {
        compile_try_except(c, body, tail, 0);
    }
}

void compile_with_items(kl_compiler_t *c, kl_pnode_t items, size_t i, kl_pnode_t body) {
    size_t n = list_len(items, KL_RULE_with_item_list);
    // The recursion nests the items: `with a, b:` compiles as a `with b:` inside `with a:`, so b
    // is left before a, and the body is compiled once at the innermost level.
    if (i == n) {
        kl_compile_node(c, body);
        return;
    }
    kl_pnode_t item = list_item(items, KL_RULE_with_item_list, i);
    unsigned l_cleanup = kl_compile_label(c);
    if (kl_pn_is_rule(item, KL_RULE_with_item)) {
        kl_compile_node(c, child(item, 0));
        // The context expression is evaluated before the block is set up, so its own failure calls
        // no exit method. The target is assigned inside the block, so a failing assignment does.
        raise_exc_level(c, l_cleanup, KL_SETUP_WITH);
        kl_compile_assign(c, child(item, 1), KL_ASSIGN_STORE);
    } else {
        kl_compile_node(c, item);
        raise_exc_level(c, l_cleanup, KL_SETUP_WITH);
        KL_EMIT(c, pop_top);
    }
    compile_with_items(c, items, i + 1, body);
    KL_EMIT(c, with_cleanup, l_cleanup);
    kl_compile_reserve_labels(c, 3);
    lower_exc_level(c);
}

void compile_with(kl_compiler_t *c, kl_pnode_t pn) { compile_with_items(c, child(pn, 0), 0, child(pn, 1)); }

// await of a method of the value on top of the stack: name(), then yield from.
void await_method(kl_compiler_t *c, kl_qstr_t name) {
    // The value on the stack is consumed and the awaited result takes its place. Callers that need
    // the object again copy it first.
    KL_EMIT(c, load_method, name, false);
    KL_EMIT(c, call_method, 0, 0, 0);
    kl_compile_yield_from(c);
}

void compile_async_for(kl_compiler_t *c, kl_pnode_t pn) {
    // These four labels are a for exhaustion, a + 1 for the handler, a + 2 for the body and a + 3
    // for an exception that does not match. The pair at b is taken only after the iterable is
    // compiled, since that may use labels itself.
    unsigned a = kl_compile_label(c);
    kl_compile_label(c);
    kl_compile_label(c);
    kl_compile_label(c);
    kl_compile_node(c, child(pn, 1));
    KL_EMIT(c, load_method, KLQ___aiter__, false);
    KL_EMIT(c, call_method, 0, 0, 0);
    unsigned b = kl_compile_label(c);
    kl_compile_label(c);
    loop_save_t save = loop_enter(c, b, b + 1);
    KL_EMIT(c, label_assign, b + 1);
    raise_exc_level(c, a + 1, KL_SETUP_EXCEPT);
    // The iterator stays on the stack for the whole loop, and each round awaits __anext__ on a
    // copy.
    KL_EMIT(c, dup_top);
    await_method(c, KLQ___anext__);
    kl_compile_assign(c, child(pn, 0), KL_ASSIGN_STORE);
    // The block covers only fetching and storing the item. It is closed before the body starts, so
    // a StopAsyncIteration raised by the body is not mistaken for the end of the loop.
    KL_EMIT(c, pop_except_jump, a + 2, false);
    KL_EMIT(c, label_assign, a + 1);
    KL_EMIT(c, start_except_handler);
    KL_EMIT(c, dup_top);
    KL_EMIT(c, load_global, KLQ_StopAsyncIteration, KL_FORM_GLOBAL);
    KL_EMIT(c, binary_op, (int)KL_BIN_EXC_MATCH);
    KL_EMIT(c, pop_jump_if, false, a + 3);
    KL_EMIT(c, pop_top);
    KL_EMIT(c, pop_except_jump, a, true);
    KL_EMIT(c, label_assign, a + 3);
    // On this path the exception is still on the stack, and ending the block raises it again.
    KL_EMIT(c, adjust_stack, 1);
    lower_exc_level(c);
    KL_EMIT(c, end_except_handler);
    KL_EMIT(c, label_assign, a + 2);
    kl_compile_node(c, child(pn, 2));
    KL_EMIT(c, jump, b + 1);
    loop_leave(c, save);
    KL_EMIT(c, label_assign, a);
    kl_compile_node(c, child(pn, 3));
    KL_EMIT(c, label_assign, b);
    // Drops the iterator. Both exits arrive here with it: exhaustion by way of the else part, and
    // a break directly.
    KL_EMIT(c, pop_top);
}

void compile_async_with_items(kl_compiler_t *c, kl_pnode_t items, size_t i, kl_pnode_t body) {
    size_t n = list_len(items, KL_RULE_with_item_list);
    if (i == n) {
        kl_compile_node(c, body);
        return;
    }
    kl_pnode_t item = list_item(items, KL_RULE_with_item_list, i);
    unsigned l_fin = kl_compile_label(c);
    unsigned l_none = kl_compile_label(c);
    unsigned l_unwind = kl_compile_label(c);
    unsigned l_end = kl_compile_label(c);
    bool has_target = kl_pn_is_rule(item, KL_RULE_with_item);
    kl_compile_node(c, has_target ? child(item, 0) : item);
    // One copy is used to enter, and the other stays on the stack until __aexit__ is called.
    KL_EMIT(c, dup_top);
    await_method(c, KLQ___aenter__);
    if (has_target)
        kl_compile_assign(c, child(item, 1), KL_ASSIGN_STORE);
    else
        KL_EMIT(c, pop_top);
    raise_exc_level(c, l_fin, KL_SETUP_FINALLY);
    KL_EMIT(c, adjust_stack, 3);
    compile_async_with_items(c, items, i + 1, body);
    KL_EMIT(c, adjust_stack, -3);
    // No exception.
    KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    // The stack is manager, None, and the swap makes it None, manager. At l_none the exit method
    // is looked up on the manager, and the None left below tells the end of the block that nothing
    // is pending.
    KL_EMIT(c, rot_two);
    KL_EMIT(c, jump, l_none);
    // An exception: __aexit__(type, value, None) decides whether it is
    // swallowed.
    KL_EMIT(c, label_assign, l_fin);
    KL_EMIT(c, dup_top);
    KL_EMIT(c, load_global, KLQ_BaseException, KL_FORM_GLOBAL);
    KL_EMIT(c, binary_op, (int)KL_BIN_EXC_MATCH);
    KL_EMIT(c, pop_jump_if, false, l_unwind);
    // Starting from manager, exc, the copy and the two rotations give exc, exc, manager. One exc
    // stays at the bottom in case it has to be raised again.
    KL_EMIT(c, dup_top);
    KL_EMIT(c, rot_three);
    KL_EMIT(c, rot_two);
    KL_EMIT(c, load_method, KLQ___aexit__, false);
    // The method lookup leaves two entries on top of the exc meant as an argument. Two rotations
    // bring that exc above them, giving method, self, exc.
    KL_EMIT(c, rot_three);
    KL_EMIT(c, rot_three);
    KL_EMIT(c, dup_top);
    KL_EMIT(c, attr, KLQ___class__, KL_ACCESS_LOAD);
    KL_EMIT(c, rot_two);
    KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    KL_EMIT(c, call_method, 3, 0, 0);
    kl_compile_yield_from(c);
    // A false result jumps with the exception still on the stack, so the end of the block raises
    // it again. A true result replaces it with None, which swallows it.
    KL_EMIT(c, pop_jump_if, false, l_end);
    KL_EMIT(c, pop_top);
    KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    KL_EMIT(c, jump, l_end);
    // The code above ends at depth one, with an exception or None. The next path starts with the
    // manager and two more entries, so the tracked depth rises from 1 to 3.
    KL_EMIT(c, adjust_stack, 2);
    // A return or an unwinding jump.
    KL_EMIT(c, label_assign, l_unwind);
    // Two rotations lift the manager from under the two pending entries to the top without
    // changing their order, so the exit call below can be shared.
    KL_EMIT(c, rot_three);
    KL_EMIT(c, rot_three);
    KL_EMIT(c, label_assign, l_none);
    KL_EMIT(c, load_method, KLQ___aexit__, false);
    KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    KL_EMIT(c, dup_top);
    KL_EMIT(c, dup_top);
    KL_EMIT(c, call_method, 3, 0, 0);
    kl_compile_yield_from(c);
    KL_EMIT(c, pop_top);
    // After a return or jump two entries are left here, but l_end is tracked with one, so the
    // depth is brought back in line.
    KL_EMIT(c, adjust_stack, -1);
    KL_EMIT(c, label_assign, l_end);
    lower_exc_level(c);
}

void compile_async(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t body = child(pn, 0);
    if (kl_pn_is_rule(body, KL_RULE_funcdef)) {
        kl_scope_rec_t *s = kl_compile_funcdef_part(c, body, c->scope->emit_option);
        // An async function is compiled as a generator. The flag is in place before the function's
        // own first pass, because the new scope waits at the end of the list, so the check below
        // can rely on it.
        s->flags |= KL_SCOPE_GENERATOR;
        kl_compile_store_name(c, s->simple_name);
        return;
    }
    if (c->scope->kind != KL_SCOPE_FUNCTION || !(c->scope->flags & KL_SCOPE_GENERATOR)) {
        kl_compile_error(c, pn, KL_MSG("async for/with outside async function"));
        return;
    }
    if (kl_pn_is_rule(body, KL_RULE_for_stmt))
        compile_async_for(c, body);
    else
        compile_async_with_items(c, child(body, 0), 0, child(body, 1));
}

void compile_invalid(kl_compiler_t *c, kl_pnode_t pn) { kl_compile_error(c, pn, KL_MSG("invalid syntax")); }

// Handlers by rule id 0-58.
constexpr kl_compile_fn rule_handlers[KL_RULE_const_object + 1] = {
    compile_children,               // file_input
    compile_children,               // file_lines
    kl_compile_decorated,           // decorated
    kl_compile_funcdef,             // funcdef
    compile_children,               // small_stmt_list
    compile_expr_stmt,              // expr_stmt
    kl_compile_expr_rule,           // star_expr_list
    compile_del_stmt,               // del_stmt
    compile_children,               // pass_stmt
    compile_break,                  // break_stmt
    compile_continue,               // continue_stmt
    compile_return,                 // return_stmt
    compile_yield_stmt,             // yield_stmt
    compile_raise,                  // raise_stmt
    compile_import_name,            // import_name
    compile_import_from,            // import_from
    compile_global,                 // global_stmt
    compile_nonlocal,               // nonlocal_stmt
    compile_assert,                 // assert_stmt
    compile_async,                  // async_stmt
    compile_if,                     // if_stmt
    compile_while,                  // while_stmt
    compile_for,                    // for_stmt
    compile_try,                    // try_stmt
    compile_with,                   // with_stmt
    compile_children,               // block_stmts
    kl_compile_expr_rule,           // named_test
    kl_compile_expr_rule,           // cond_test
    kl_compile_lambdef,             // lambdef
    kl_compile_lambdef,             // lambdef_nocond
    kl_compile_expr_rule,           // or_test
    kl_compile_expr_rule,           // and_test
    kl_compile_expr_rule,           // not_expr
    kl_compile_expr_rule,           // comparison
    kl_compile_expr_rule,           // star_expr
    kl_compile_expr_rule,           // or_expr
    kl_compile_expr_rule,           // xor_expr
    kl_compile_expr_rule,           // and_expr
    kl_compile_expr_rule,           // shift_expr
    kl_compile_expr_rule,           // arith_expr
    kl_compile_expr_rule,           // term
    kl_compile_expr_rule,           // unary_expr
    kl_compile_expr_rule,           // power
    kl_compile_expr_rule,           // await_expr
    kl_compile_expr_rule,           // atom_trailers
    kl_compile_expr_rule,           // paren_atom
    kl_compile_expr_rule,           // bracket_atom
    kl_compile_expr_rule,           // brace_atom
    kl_compile_expr_rule,           // call_trailer
    kl_compile_expr_rule,           // index_trailer
    kl_compile_expr_rule,           // attr_trailer
    kl_compile_expr_rule,           // subscript_list
    kl_compile_expr_rule,           // slice_lower
    kl_compile_expr_rule,           // slice_after_lower
    kl_compile_expr_rule,           // testlist
    kl_compile_expr_rule,           // dict_or_set_item
    kl_compile_classdef,            // classdef
    kl_compile_expr_rule,           // yield_expr
    kl_compile_expr_rule,           // const_object
};

}  // namespace

void kl_compile_node(kl_compiler_t *c, kl_pnode_t pn) {
    // Optional parts that were left out are null, so callers can pass an else body without testing
    // for it.
    if (kl_pn_is_null(pn)) return;
    if (kl_pn_is_small(pn)) {
        KL_EMIT(c, load_const_small_int, kl_pn_small(pn));
    } else if (kl_pn_is_str(pn)) {
        KL_EMIT(c, load_const_str, kl_pn_leaf_arg(pn));
    } else if (kl_pn_is_id(pn)) {
        kl_compile_load_name(c, kl_pn_leaf_arg(pn));
    } else if (kl_pn_is_token(pn)) {
        uintptr_t k = kl_pn_leaf_arg(pn);
        if (k == KL_TOK_KW_NONE || k == KL_TOK_KW_TRUE || k == KL_TOK_KW_FALSE || k == KL_TOK_ELLIPSIS)
            KL_EMIT(c, load_const_tok, (int)k);
        // NEWLINE (and any other token) compiles to nothing.
    } else {
        // Set before the node's own code, so that an error at run time can be traced to this line.
        // Leaves have no line and inherit the last one set.
        KL_EMIT(c, set_source_line, kl_pn_line(pn));
        unsigned rule = kl_pn_rule(pn);
        // The table ends at const_object, so a higher rule must not index it. Rules up there have
        // a meaning only to the parent that reads them directly.
        if (rule <= KL_RULE_const_object)
            rule_handlers[rule](c, pn);
        else
            compile_invalid(c, pn);
    }
}

// ---------------------------------------------------------------------------
// One pass over one scope

namespace {

void compile_scope_body(kl_compiler_t *c, kl_scope_rec_t *scope) {
    kl_pnode_t pn = scope->pn;
    switch (scope->kind) {
        case KL_SCOPE_MODULE:
            // An evaluated expression returns its value; any other module code returns None.
            if (kl_pn_is_rule(pn, KL_RULE_eval_input)) {
                kl_compile_node(c, child(pn, 0));
            } else {
                kl_compile_node(c, pn);
                KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
            }
            KL_EMIT(c, return_value);
            break;
        case KL_SCOPE_FUNCTION:
            if (c->pass == KL_PASS_SCOPE) {
                // Parameters are entered once, in the first pass, because the identifiers stay
                // with the scope for the later ones.
                kl_compile_enter_params(c, child(pn, 1), false);
                // A viper function's return annotation types its result.
                kl_pnode_t ret = child(pn, 2);
                int t = scope->emit_option == KL_EMIT_OPT_VIPER && kl_pn_is_id(ret)
                            ? kl_viper_type_from_name((kl_qstr_t)kl_pn_leaf_arg(ret))
                            : -1;
                if (t > 0) scope->flags |= (uint16_t)(t << KL_SCOPE_VIPER_RET_SHIFT);
            }
            // A return of None always follows the body, covering every path that runs off its end.
            kl_compile_node(c, child(pn, 3));
            KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
            KL_EMIT(c, return_value);
            break;
        case KL_SCOPE_LAMBDA:
            KL_EMIT(c, set_source_line, kl_pn_line(pn));
            if (c->pass == KL_PASS_SCOPE) kl_compile_enter_params(c, child(pn, 0), true);
            kl_compile_node(c, child(pn, 1));
            // In a lambda containing a yield, the value of the expression is dropped and the
            // generator finishes with None.
            if (scope->flags & KL_SCOPE_GENERATOR) {
                KL_EMIT(c, pop_top);
                KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
            }
            KL_EMIT(c, return_value);
            break;
        case KL_SCOPE_CLASS: {
            // Entered as a local in advance, so a method that refers to __class__ can find and
            // capture it, which changes its kind.
            if (c->pass == KL_PASS_SCOPE) kl_scope_add_ident(scope, KLQ___class__, KL_ID_LOCAL);
            kl_compile_load_name(c, KLQ___name__);
            kl_compile_store_name(c, KLQ___module__);
            KL_EMIT(c, load_const_str, scope->simple_name);
            kl_compile_store_name(c, KLQ___qualname__);
            kl_compile_node(c, child(pn, 2));
            const kl_ident_rec_t *id = kl_scope_find_ident(scope, KLQ___class__);
            // When no method captured __class__, the class body returns None. Otherwise it returns
            // the cell itself, loaded without following it, so that whoever builds the class can
            // put the finished class in it.
            if (!id || id->kind == KL_ID_LOCAL)
                KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
            else
                KL_EMIT(c, load_local, KLQ___class__, id->local_num, KL_FORM_FAST);
            KL_EMIT(c, return_value);
            break;
        }
        default: {
            // A comprehension: its only argument is the iterable (an iterator
            // for a generator expression), named by the empty string.
            if (c->pass == KL_PASS_SCOPE) {
                kl_ident_rec_t *id = kl_scope_add_ident(scope, KLQ_, KL_ID_LOCAL);
                id->flags = KL_IDF_PARAM;
                scope->n_pos_args = 1;
            }
            KL_EMIT(c, set_source_line, kl_pn_line(pn));
            if (scope->kind == KL_SCOPE_GEN_EXPR) {
                // The argument is already an iterator, so get_iter is not used. The nulls around
                // it fill the stack places that get_iter would have set up for the loop.
                KL_EMIT(c, load_null);
                kl_compile_load_name(c, KLQ_);
                KL_EMIT(c, load_null);
                KL_EMIT(c, load_null);
            } else {
                int build = scope->kind == KL_SCOPE_LIST_COMP ? KL_BUILD_LIST
                            : scope->kind == KL_SCOPE_DICT_COMP ? KL_BUILD_MAP
                                                                 : KL_BUILD_SET;
                // The empty container goes on the stack before the iterator, so it is what remains
                // when the loop is over and is returned as the result.
                KL_EMIT(c, build, 0, build);
                kl_compile_load_name(c, KLQ_);
                KL_EMIT(c, get_iter, true);
            }
            kl_compile_comp_loop(c, child(pn, 0), child(pn, 1), scope->kind, 0);
            if (scope->kind == KL_SCOPE_GEN_EXPR) KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
            KL_EMIT(c, return_value);
            break;
        }
    }
}

}  // namespace

bool kl_compile_scope_pass(kl_compiler_t *c, kl_scope_rec_t *scope, int pass) {
    c->pass = (uint8_t)pass;
    c->scope = scope;
    // Everything that counts labels or levels restarts, which is what makes the passes over one
    // scope comparable.
    c->next_label = 0;
    c->exc_level = 0;
    c->loop_exc_level = 0;
    c->break_label = KL_NO_LABEL;
    c->continue_label = KL_NO_LABEL;
    c->unit.pass = (uint8_t)pass;
    if (pass == KL_PASS_CODE_SIZE) {
        // The previous pass has counted the child functions, so the table can be allocated at its
        // exact size. The count must be read before it is reset below. The emit passes keep using
        // this table, and earlier passes have none.
        size_t n = c->unit.child_count;
        c->unit.children = n ? static_cast<const void **>(kl_mem_alloc_zero(n * sizeof(void *))) : nullptr;
        c->unit.child_alloc = n;
    } else if (pass < KL_PASS_CODE_SIZE) {
        c->unit.children = nullptr;
        c->unit.child_alloc = 0;
    }
    c->unit.child_count = 0;
    KL_EMIT(c, start_pass, pass, scope);
    // Taken before the body is compiled, so in native and viper scopes the labels of the body
    // start at 6, while in bytecode scopes they start at 0.
    kl_compile_reserve_labels(c, 6);
    // The sizes are cleared once only. Later passes build on what the earlier ones found, so
    // clearing them each time would lose it.
    if (pass == KL_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }
    compile_scope_body(c, scope);
    // The result matters for the emit pass: false means that the pass has to be run again.
    return KL_EMIT(c, end_pass);
}

// ---------------------------------------------------------------------------
// The driver

namespace {

void release_all(kl_compiler_t *c, kl_bc_emitter_t *bc, kl_native_emitter_t *native, kl_parse_out_t *parse) {
    // Either emitter may be null: a failure can come before it is created, and the native one
    // exists only if some scope needed it.
    if (bc) kl_bc_emitter_release(bc);
    if (native) kl_native_emitter_release(native);
    kl_emit_unit_release(&c->unit);
    kl_parse_tree_release(parse);
    kl_scope_rec_t *s = c->scope_head;
    while (s) {
        // The link is read first, since it is gone once the scope is released.
        kl_scope_rec_t *next = s->next;
        kl_scope_release(s);
        s = next;
    }
    c->scope_head = c->scope_tail = nullptr;
}

}  // namespace

kl_value_t kl_compile_tree(kl_parse_out_t parse, kl_qstr_t source_name, bool is_repl) {
    return kl_compile_tree_info(parse, source_name, is_repl, nullptr);
}

// Takes over the parse tree and frees it on success and on failure alike, so the caller must not
// use it afterwards. An info structure is filled only on success.
kl_value_t kl_compile_tree_info(kl_parse_out_t parse, kl_qstr_t source_name, bool is_repl, kl_compile_info_t *info) {
    kl_compiler_t c = {};
    // Assigned after the guard is set, so it must not live in a register the
    // guard restores.
    kl_bc_emitter_t *volatile bc = nullptr;
    kl_native_emitter_t *volatile native = nullptr;
    c.is_repl = is_repl;
    c.break_label = c.continue_label = KL_NO_LABEL;

    // Anything raised while compiling (an exhausted heap, a bytecode
    // overflow) still frees the tree and the compiler's records.
    kl_guard_t guard;
    // A raise anywhere below comes back here with a non-zero result. After the cleanup the same
    // exception is passed on to the next guard out.
    if (kl_guard_push(&guard) != 0) {
        release_all(&c, bc, native, &parse);
        kl_unwind(guard.value);
    }

    kl_unit_context_t *ctx = static_cast<kl_unit_context_t *>(kl_mem_alloc_zero(sizeof(kl_unit_context_t)));
    ctx->globals = kl_ctx()->globals;
    kl_emit_unit_init(&c.unit, source_name);
    // The emitters report into the compiler's own error record, so a single test covers mistakes
    // found by either.
    c.unit.error = &c.error;

    unsigned emit_option = kl_state.default_emitter;
    if (emit_option == KL_EMIT_OPT_NONE) emit_option = KL_EMIT_OPT_BYTECODE;
    kl_scope_rec_t *module = kl_scope_create(KL_SCOPE_MODULE, parse.root, emit_option);
    // Linked in before the first pass, both so that inner scopes can be appended and so that
    // release_all finds the module scope after a failure.
    c.scope_head = c.scope_tail = module;
    bc = kl_bc_emitter_create(&c.unit);
    c.emit = bc;
    // The first pass uses the bytecode emitter for all scopes, whatever their emit option; the
    // right emitter is chosen in the second loop.
    c.ops = &kl_bc_emit_ops;

    // First pass over every scope; inner scopes are appended while the list
    // is walked and so follow their parents.
    size_t max_labels = 0;
    kl_scope_rec_t *s;
    for (s = module; s && c.error.exc == KL_NULL; s = s->next) {
        kl_compile_scope_pass(&c, s, KL_PASS_SCOPE);
        if (c.error.exc != KL_NULL) break;
        // Runs once all names of this scope are known. Parents come earlier in the list, so the
        // enclosing scopes have been through the pass too.
        kl_scope_close_implicit(s);
        // Label numbers restart in each scope, so one table of the largest size serves all of
        // them: scopes needing 4, 11 and 7 labels need room for 11.
        if (c.next_label > max_labels) max_labels = c.next_label;
    }

    if (c.error.exc == KL_NULL) {
        // A loop of its own, because an inner scope can still turn a local of an outer one into a
        // cell. Slots can be numbered only when every scope has been through the first pass.
        for (s = module; s; s = s->next) kl_scope_number(s);
        kl_bc_emitter_set_labels(bc, max_labels);
        for (s = module; s && c.error.exc == KL_NULL; s = s->next) {
            if (s->emit_option == KL_EMIT_OPT_NATIVE || s->emit_option == KL_EMIT_OPT_VIPER) {
                // Created when the first native or viper scope turns up and then shared by the
                // others.
                if (native == nullptr) native = kl_native_emitter_create(&c.unit, max_labels);
                c.emit = native;
                c.ops = &kl_native_emit_ops;
            } else {
                c.emit = bc;
                c.ops = &kl_bc_emit_ops;
            }
            kl_compile_scope_pass(&c, s, KL_PASS_STACK_SIZE);
            if (c.error.exc != KL_NULL) break;
            kl_compile_scope_pass(&c, s, KL_PASS_CODE_SIZE);
            // Emitting repeats until end_pass reports success. An error also ends the loop, so a
            // failing scope is not retried for ever.
            while (c.error.exc == KL_NULL && !kl_compile_scope_pass(&c, s, KL_PASS_EMIT)) {
            }
        }
    }

    kl_value_t exc = c.error.exc;
    kl_value_t fun = KL_NULL;
    if (exc != KL_NULL) {
        size_t line = c.error.line;
        // If no node supplied a line, the line of the scope being compiled when the error was
        // found is used, and the traceback entry names that same scope.
        if (line == 0 && c.scope && kl_pn_is_struct(c.scope->pn)) line = kl_pn_line(c.scope->pn);
        kl_exc_trace_add(exc, source_name, line, c.scope ? (kl_qstr_t)c.scope->simple_name : (kl_qstr_t)KLQ__x3c_module_x3e_);
    } else {
        // The strings and constants are collected across all scopes of the unit, so the tables can
        // be built only after the last scope has been emitted.
        kl_emit_unit_build_tables(&c.unit, ctx);
        if (kl_state.verbosity >= 2) {
            for (s = module; s; s = s->next)
                if (s->code_rec->kind == KL_CODE_BYTECODE)
                    kl_disasm_block(&kl_stdout_printer, s->code_rec, s->code_len, ctx);
        }
    }
    // Fetched before release_all frees the scope that points to it; the record itself is still
    // needed below.
    const kl_code_rec_t *rec = module->code_rec;
    if (info != nullptr && exc == KL_NULL) {
        info->root = rec;
        info->unit = ctx;
        // The counts must be read while the unit's collections still exist, before the release
        // below.
        info->n_strings = kl_hashmap_used(&c.unit.strings);
        info->n_consts = kl_ptr<kl_list_rec_t>(c.unit.consts)->len;
    }
    release_all(&c, bc, native, &parse);
    kl_guard_pop();
    // Raised after this function's guard is popped, so it reaches the caller's. Otherwise it would
    // come back to the handler above, which would release everything a second time.
    if (exc != KL_NULL) kl_throw(exc);
    fun = kl_proto_make_function(rec, ctx, nullptr);
    return fun;
}
