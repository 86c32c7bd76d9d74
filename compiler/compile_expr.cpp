// Compiling expressions: displays, comprehensions, boolean and conditional
// expressions, comparisons, arithmetic, subscripts, attributes, calls,
// assignment expressions, yield and await, and conditions that jump.
#include "compiler/compile.h"
#include "core/exc.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"

namespace {

inline kl_pnode_t child(kl_pnode_t pn, size_t i) { return kl_pn_child(pn, i); }

// A node of another rule stands for a list of one, so callers can count a null, a lone item and a
// real list in the same way: 0, 1 or the number of children.
inline size_t list_len(kl_pnode_t pn, unsigned rule) {
    if (kl_pn_is_null(pn)) return 0;
    return kl_pn_is_rule(pn, rule) ? kl_pn_count(pn) : 1;
}
// The index is ignored when pn is itself the only item. Callers stay below list_len, which also
// keeps a null node from being handed out as an item.
inline kl_pnode_t list_item(kl_pnode_t pn, unsigned rule, size_t i) {
    return kl_pn_is_rule(pn, rule) ? kl_pn_child(pn, i) : pn;
}

// True for a node holding an element and its comp_for.
inline bool has_comp_for(kl_pnode_t pn) {
    // The count must be exactly two, so a longer node is read as a plain list of items.
    return kl_pn_is_struct(pn) && kl_pn_count(pn) == 2 && kl_pn_is_rule(kl_pn_child(pn, 1), KL_RULE_comp_for);
}

// Such a node holds the key as child 0 and the value as child 1. This test is what tells dict
// items from set items.
inline bool is_key_value(kl_pnode_t pn) { return kl_pn_is_rule(pn, KL_RULE_dict_or_set_item); }

// Every child compiled, then a tuple of them.
void compile_tuple_items(kl_compiler_t *c, const kl_pnode_t *items, size_t n) {
    // Items are compiled left to right, so the values lie on the stack in source order when the
    // tuple is built. A starred item ends the walk before the build is emitted.
    for (size_t i = 0; i < n; i++) {
        if (kl_pn_is_rule(items[i], KL_RULE_star_expr)) {
            kl_compile_error(c, items[i], KL_MSG("*x must be assignment target"));
            return;
        }
        kl_compile_node(c, items[i]);
    }
    KL_EMIT(c, build, n, KL_BUILD_TUPLE);
}

void compile_tuple(kl_compiler_t *c, kl_pnode_t pn) {
    compile_tuple_items(c, kl_pn_struct(pn)->children, kl_pn_count(pn));
}

// The inner node decides the form: nothing gives the empty tuple, a test_list_comp gives a
// generator expression or a tuple, and anything else is just grouping, which adds no operation of
// its own.
void compile_paren_atom(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t inner = child(pn, 0);
    if (kl_pn_is_null(inner)) {
        KL_EMIT(c, build, 0, KL_BUILD_TUPLE);
    } else if (kl_pn_is_rule(inner, KL_RULE_test_list_comp)) {
        if (has_comp_for(inner))
            kl_compile_comprehension(c, inner, KL_SCOPE_GEN_EXPR);
        else
            compile_tuple(c, inner);
    } else {
        // A parenthesised yield expression and the like.
        kl_compile_node(c, inner);
    }
}

// Unlike parentheses, brackets always make an object, so a lone inner node still needs a build, of
// a list with one item.
void compile_bracket_atom(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t inner = child(pn, 0);
    if (kl_pn_is_null(inner)) {
        KL_EMIT(c, build, 0, KL_BUILD_LIST);
    } else if (kl_pn_is_rule(inner, KL_RULE_test_list_comp)) {
        if (has_comp_for(inner)) {
            kl_compile_comprehension(c, inner, KL_SCOPE_LIST_COMP);
            return;
        }
        size_t n = kl_pn_count(inner);
        for (size_t i = 0; i < n; i++) {
            if (kl_pn_is_rule(child(inner, i), KL_RULE_star_expr)) {
                kl_compile_error(c, child(inner, i), KL_MSG("*x must be assignment target"));
                return;
            }
            kl_compile_node(c, child(inner, i));
        }
        KL_EMIT(c, build, n, KL_BUILD_LIST);
    } else {
        if (kl_pn_is_rule(inner, KL_RULE_star_expr)) {
            kl_compile_error(c, inner, KL_MSG("*x must be assignment target"));
            return;
        }
        kl_compile_node(c, inner);
        KL_EMIT(c, build, 1, KL_BUILD_LIST);
    }
}

// A key-value item: value first, then key.
void compile_key_value(kl_compiler_t *c, kl_pnode_t item) {
    // The key ends on top of the stack with its value below it. Dict displays and dict
    // comprehensions both rely on this order, so the two lines can't be swapped without changing
    // the store operations too.
    kl_compile_node(c, child(item, 1));
    kl_compile_node(c, child(item, 0));
}

// The items of a maker node, visited one by one without a buffer.
struct maker_iter_t {
    kl_pnode_t maker;
    size_t part;    // child of the maker being read
    size_t k;       // item within that child
};

// Child 0 is a whole item; each later child may hold several, which k counts through. For {1, 2,
// 3} with 2 and 3 in one list, the calls return child 0, then k = 0 and k = 1 of child 1, then
// false.
bool maker_next(maker_iter_t *it, kl_pnode_t *item) {
    while (it->part < kl_pn_count(it->maker)) {
        kl_pnode_t part = child(it->maker, it->part);
        if (it->part == 0) {
            it->part++;
            *item = part;
            return true;
        }
        // The comma node is only a wrapper. When nothing follows the comma its child is null,
        // list_len gives 0 and the walk moves on without returning an item.
        if (kl_pn_is_rule(part, KL_RULE_dict_or_set_comma)) part = child(part, 0);
        size_t m = list_len(part, KL_RULE_dict_or_set_items);
        if (it->k < m) {
            *item = list_item(part, KL_RULE_dict_or_set_items, it->k++);
            return true;
        }
        it->part++;
        it->k = 0;
    }
    return false;
}

// Counts on an iterator of its own, leaving the caller's at the start. The count is needed first
// because a map is built with its size before any item is compiled.
size_t maker_count(kl_pnode_t maker) {
    maker_iter_t it = {maker, 0, 0};
    kl_pnode_t item;
    size_t n = 0;
    while (maker_next(&it, &item)) n++;
    return n;
}

// A dict or set display; with make_map clear the items of a dict display are
// stored into the map already on the stack.
void compile_dict_or_set(kl_compiler_t *c, kl_pnode_t pn, bool make_map) {
    kl_pnode_t inner = child(pn, 0);
    // With make_map clear there is nothing to do for {}: the map on the stack is already the
    // result.
    if (kl_pn_is_null(inner)) {
        if (make_map) KL_EMIT(c, build, 0, KL_BUILD_MAP);
        return;
    }
    if (is_key_value(inner)) {
        if (make_map) KL_EMIT(c, build, 1, KL_BUILD_MAP);
        compile_key_value(c, inner);
        KL_EMIT(c, store_map);
        return;
    }
    if (kl_pn_is_rule(inner, KL_RULE_dict_or_set_maker)) {
        if (has_comp_for(inner)) {
            // The first item alone picks the kind of comprehension: {k: v for ...} makes a dict,
            // {v for ...} a set.
            kl_compile_comprehension(c, inner, is_key_value(child(inner, 0)) ? KL_SCOPE_DICT_COMP : KL_SCOPE_SET_COMP);
            return;
        }
        size_t n = maker_count(inner);
        maker_iter_t it = {inner, 0, 0};
        kl_pnode_t item;
        // The first item also fixes the kind of a display, and every later item has to match it.
        // {1: 2, 3} fails in the dict branch, {1, 2: 3} in the set branch.
        if (is_key_value(child(inner, 0))) {
            if (make_map) KL_EMIT(c, build, n, KL_BUILD_MAP);
            while (maker_next(&it, &item)) {
                if (!is_key_value(item)) {
                    kl_compile_error(c, item, KL_MSG("expecting key:value for dict"));
                    return;
                }
                compile_key_value(c, item);
                // The pair goes into the map at once, so a long dict display doesn't pile up its
                // items on the stack. A set display does the reverse: it leaves all its values
                // there and builds at the end.
                KL_EMIT(c, store_map);
            }
        } else {
            while (maker_next(&it, &item)) {
                if (is_key_value(item)) {
                    kl_compile_error(c, item, KL_MSG("expecting just a value for set"));
                    return;
                }
                kl_compile_node(c, item);
            }
            KL_EMIT(c, build, n, KL_BUILD_SET);
        }
        return;
    }
    // A lone item that is no key-value pair makes a set of one.
    kl_compile_node(c, inner);
    KL_EMIT(c, build, 1, KL_BUILD_SET);
}

// Both (n := v) and a call argument n := v come here. The target must be a plain name; attributes,
// subscripts and tuples are refused.
void compile_named(kl_compiler_t *c, kl_pnode_t target, kl_pnode_t value) {
    if (!kl_pn_is_id(target)) {
        kl_compile_error(c, target, KL_MSG("can't assign to expression"));
        return;
    }
    kl_qstr_t name = kl_pn_leaf_arg(target);
    kl_compile_node(c, value);
    // One copy is taken by the store at the end, the other stays as the value of the whole
    // expression.
    KL_EMIT(c, dup_top);
    kl_scope_rec_t *scope = c->scope;
    // Scope decisions are made in the first pass only; later passes go straight to the store and
    // use what was recorded then.
    if (c->pass == KL_PASS_SCOPE && kl_scope_is_comp(scope->kind)) {
        // The name belongs to the scope that holds the comprehension.
        kl_scope_rec_t *outer = scope->parent;
        while (outer && kl_scope_is_comp(outer->kind)) outer = outer->parent;
        // The outer scope has to know that it binds the name before its record is looked up below,
        // and before the comprehension declares the name as belonging outside.
        kl_scope_id_for_modify(outer, name);
        const kl_ident_rec_t *oid = kl_scope_find_ident(outer, name);
        const char *msg = nullptr;
        // An explicit global declaration in the outer scope carries over. In a function with
        // "global n", a comprehension's n := v therefore stores to the module's n.
        if (oid && oid->kind == KL_ID_GLOBAL_EXPLICIT) {
            kl_scope_add_ident(scope, name, KL_ID_GLOBAL_EXPLICIT)->kind = KL_ID_GLOBAL_EXPLICIT;
        } else {
            kl_ident_rec_t *id = kl_scope_add_ident(scope, name, KL_ID_UNDECIDED);
            // An earlier read inside the comprehension may already have entered the name as an
            // implicit global. Resetting it lets the declaration below settle the kind as if the
            // name were new.
            if (id->kind == KL_ID_GLOBAL_IMPLICIT) id->kind = KL_ID_UNDECIDED;
            // A module's names are globals, so a comprehension held directly by the module
            // declares the name global. Under any other holder it is declared nonlocal.
            if (outer->kind == KL_SCOPE_MODULE)
                msg = kl_scope_declare_global(scope, name);
            else
                msg = kl_scope_declare_nonlocal(scope, name);
        }
        // A non-null message means that the declaration was refused.
        if (msg) kl_compile_error(c, target, msg);
    }
    kl_compile_store_name(c, name);
}

// For "a if x else b", child 0 is a and the tail holds x and b. The code runs x first, then a with
// a jump over b, or b alone.
void compile_cond_expr(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t tail = child(pn, 1);
    unsigned l_false = kl_compile_label(c);
    unsigned l_end = kl_compile_label(c);
    kl_compile_if_cond(c, child(tail, 0), false, l_false);
    kl_compile_node(c, child(pn, 0));
    KL_EMIT(c, jump, l_end);
    KL_EMIT(c, label_assign, l_false);
    // The emitter has just counted the value of the first branch, but control that arrives at
    // l_false hasn't pushed it. Without taking it back, the depth after the expression would be
    // one too high.
    KL_EMIT(c, adjust_stack, -1);
    kl_compile_node(c, child(tail, 1));
    KL_EMIT(c, label_assign, l_end);
}

// The result is an operand, not a bool. For "0 or 5 or 7", 0 is popped, 5 is kept and jumps to the
// end, and 7 isn't evaluated. "and" is the same with false as the deciding truth.
void compile_bool_op(kl_compiler_t *c, kl_pnode_t pn, bool is_or) {
    unsigned l_end = kl_compile_label(c);
    size_t n = kl_pn_count(pn);
    for (size_t i = 0; i < n; i++) {
        kl_compile_node(c, child(pn, i));
        // The last operand needs no test: when control gets that far, its value is the result
        // whatever its truth.
        if (i + 1 < n) KL_EMIT(c, jump_if_or_pop, is_or, l_end);
    }
    KL_EMIT(c, label_assign, l_end);
}

// Simple operators are token leaves; the two-word forms and "is" are rule nodes, which the lines
// after the switch tell apart.
int compare_code(kl_pnode_t op) {
    if (kl_pn_is_token(op)) {
        switch (kl_pn_leaf_arg(op)) {
            case KL_TOK_OP_LESS: return KL_BIN_LT;
            case KL_TOK_OP_MORE: return KL_BIN_GT;
            case KL_TOK_OP_DBL_EQUAL: return KL_BIN_EQ;
            case KL_TOK_OP_LESS_EQUAL: return KL_BIN_LE;
            case KL_TOK_OP_MORE_EQUAL: return KL_BIN_GE;
            case KL_TOK_OP_NOT_EQUAL: return KL_BIN_NE;
            case KL_TOK_KW_IN: return KL_BIN_IN;
            default: return KL_BIN_EQ;
        }
    }
    if (kl_pn_is_rule(op, KL_RULE_comp_not_in)) return KL_BIN_NOT_IN;
    // comp_is: its child is a comp_is_not node for 'is not'.
    return kl_pn_count(op) > 0 && !kl_pn_is_null(child(op, 0)) ? (int)KL_BIN_IS_NOT : (int)KL_BIN_IS;
}

// Children alternate between operands and operators, so "a < b" has 3 and "a < b < c" has 5. In a
// chain each middle operand is evaluated once and kept for the next comparison, and the first
// false result ends it.
void compile_comparison(kl_compiler_t *c, kl_pnode_t pn) {
    size_t n = kl_pn_count(pn);
    kl_compile_node(c, child(pn, 0));
    bool chain = n > 3;
    unsigned l_fail = chain ? kl_compile_label(c) : 0;
    for (size_t i = 1; i + 1 < n; i += 2) {
        bool more = i + 2 < n;
        kl_compile_node(c, child(pn, i + 1));
        // Keeps a copy of the right operand below the pair. With a and b on the stack, the copy
        // gives a, b, b and the rotation b, a, b; comparing leaves b and the result. A true result
        // is popped, and b becomes the next left operand.
        if (more) {
            KL_EMIT(c, dup_top);
            KL_EMIT(c, rot_three);
        }
        KL_EMIT(c, binary_op, compare_code(child(pn, i)));
        if (more) KL_EMIT(c, jump_if_or_pop, false, l_fail);
    }
    // A chain that fails early arrives at l_fail with two values, the kept operand and the false
    // result. In "7 < 5 < 9" these are 5 and False; the swap and pop leave False alone. A chain
    // that reaches its last comparison has just the result and jumps past this.
    if (chain) {
        unsigned l_end = kl_compile_label(c);
        KL_EMIT(c, jump, l_end);
        KL_EMIT(c, label_assign, l_fail);
        // The path before the label was counted with one value, but a jump to l_fail brings two,
        // so the count is raised before the swap.
        KL_EMIT(c, adjust_stack, 1);
        KL_EMIT(c, rot_two);
        KL_EMIT(c, pop_top);
        KL_EMIT(c, label_assign, l_end);
    }
}

// One node holds a run of the same operator, so a single code serves all of it. Applying it after
// each operand groups from the left.
void compile_bitwise(kl_compiler_t *c, kl_pnode_t pn, int code) {
    size_t n = kl_pn_count(pn);
    kl_compile_node(c, child(pn, 0));
    for (size_t i = 1; i < n; i++) {
        kl_compile_node(c, child(pn, i));
        KL_EMIT(c, binary_op, code);
    }
}

// Operands alternating with operator token leaves.
void compile_arith(kl_compiler_t *c, kl_pnode_t pn) {
    size_t n = kl_pn_count(pn);
    kl_compile_node(c, child(pn, 0));
    // Operators sit at odd positions and their right operands just after them. For "10 - 3 - 2"
    // the subtraction is emitted after 3 and again after 2, which gives 5.
    for (size_t i = 1; i + 1 < n; i += 2) {
        kl_compile_node(c, child(pn, i + 1));
        // The binary code is computed from the token number, not looked up. This holds only while
        // the operator tokens and the binary codes run in the same order at this fixed distance,
        // so neither enumeration can be reordered alone.
        KL_EMIT(c, binary_op, (int)kl_pn_leaf_arg(child(pn, i)) - 37);
    }
}

// Child 0 is the operator token and child 1 the operand. Plus is the starting value of code, so it
// has no case in the switch.
void compile_unary(kl_compiler_t *c, kl_pnode_t pn) {
    kl_compile_node(c, child(pn, 1));
    int code = KL_UNARY_POS;
    switch (kl_pn_leaf_arg(child(pn, 0))) {
        case KL_TOK_OP_MINUS: code = KL_UNARY_NEG; break;
        case KL_TOK_OP_TILDE: code = KL_UNARY_INVERT; break;
        default: break;
    }
    KL_EMIT(c, unary_op, code);
}

// The trailers of an atom_trailers node as an array.
size_t trailers_of(kl_pnode_t pn, const kl_pnode_t **out) {
    // The array handed out belongs to the parse tree and is not copied. A single trailer has no
    // list node, so the address of its child slot serves as an array of one.
    kl_pnode_t tr = child(pn, 1);
    if (kl_pn_is_null(tr)) {
        *out = nullptr;
        return 0;
    }
    if (kl_pn_is_rule(tr, KL_RULE_trailer_list)) {
        *out = kl_pn_struct(tr)->children;
        return kl_pn_count(tr);
    }
    *out = &kl_pn_struct(pn)->children[1];
    return 1;
}

// An await node has the same layout, atom first and trailers second, so compile_await uses this
// too.
void compile_atom_trailers_node(kl_compiler_t *c, kl_pnode_t pn) {
    const kl_pnode_t *trailers;
    size_t n = trailers_of(pn, &trailers);
    kl_compile_atom_trailers(c, child(pn, 0), trailers, n);
}

// Reached for a call that doesn't directly follow an attribute, with the callable already on the
// stack. A call after an attribute is taken by the method form in kl_compile_atom_trailers.
void compile_call_trailer(kl_compiler_t *c, kl_pnode_t pn) { kl_compile_call_args(c, child(pn, 0), 0, false); }

// Pushes the lower bound, the upper bound and, if written, the step. A missing bound becomes None,
// while a missing step is left out and shown by the count: 1:5 builds from 2 values, 2::3 from 2,
// None and 3.
void compile_slice(kl_compiler_t *c, kl_pnode_t lower, kl_pnode_t after) {
    if (kl_pn_is_null(lower))
        KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    else
        kl_compile_node(c, lower);
    kl_pnode_t tail = child(after, 0);
    kl_pnode_t upper = 0;
    kl_pnode_t step = 0;
    // Three shapes can follow the first colon: a second colon at once, as in 1::2; an upper bound
    // with a step part, as in 1:5:2; or the upper bound alone, which may be null as in 1:.
    if (kl_pn_is_rule(tail, KL_RULE_slice_colon_step)) {
        step = child(tail, 0);
    } else if (kl_pn_is_rule(tail, KL_RULE_slice_upper_step)) {
        upper = child(tail, 0);
        if (kl_pn_is_rule(child(tail, 1), KL_RULE_slice_step)) step = child(child(tail, 1), 0);
    } else {
        upper = tail;
    }
    if (kl_pn_is_null(upper))
        KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    else
        kl_compile_node(c, upper);
    if (!kl_pn_is_null(step)) {
        kl_compile_node(c, step);
        KL_EMIT(c, build, 3, KL_BUILD_SLICE);
    } else {
        KL_EMIT(c, build, 2, KL_BUILD_SLICE);
    }
}

void compile_yield(kl_compiler_t *c, kl_pnode_t pn) {
    // The test also turns away comprehension scopes, so a yield inside a generator expression is
    // an error even when a function encloses it.
    if (c->scope->kind != KL_SCOPE_FUNCTION && c->scope->kind != KL_SCOPE_LAMBDA) {
        kl_compile_error(c, pn, KL_MSG("'yield' outside function"));
        return;
    }
    kl_pnode_t arg = child(pn, 0);
    if (kl_pn_is_rule(arg, KL_RULE_yield_from)) {
        kl_compile_node(c, child(arg, 0));
        kl_compile_yield_from(c);
        return;
    }
    if (kl_pn_is_null(arg))
        KL_EMIT(c, load_const_tok, KL_TOK_KW_NONE);
    else
        kl_compile_node(c, arg);
    // A bare yield passes None. The value of the yield expression is what the generator is resumed
    // with.
    KL_EMIT(c, yield, KL_YIELD_VALUE);
    // The label is reserved whichever emitter is in use, so label numbers don't depend on the
    // emitter.
    kl_compile_reserve_labels(c, 1);
}

void compile_await(kl_compiler_t *c, kl_pnode_t pn) {
    if (c->scope->kind != KL_SCOPE_FUNCTION && c->scope->kind != KL_SCOPE_LAMBDA) {
        kl_compile_error(c, pn, KL_MSG("'await' outside function"));
        return;
    }
    // The operand is compiled like an ordinary atom with trailers, and the yield-from sequence
    // then runs the resulting object to its end.
    compile_atom_trailers_node(c, pn);
    kl_compile_yield_from(c);
}

// A call trailer whose only argument is a dict display without a
// comprehension (what OrderedDict(...) fills in order).
bool is_plain_dict_arg(kl_pnode_t call) {
    kl_pnode_t arg = child(call, 0);
    if (!kl_pn_is_rule(arg, KL_RULE_brace_atom)) return false;
    kl_pnode_t inner = child(arg, 0);
    // An empty display counts as plain. Sets and dict comprehensions don't, and are passed to the
    // call as ordinary arguments.
    if (kl_pn_is_null(inner) || is_key_value(inner)) return true;
    return kl_pn_is_rule(inner, KL_RULE_dict_or_set_maker) && is_key_value(child(inner, 0)) && !has_comp_for(inner);
}

}  // namespace

void kl_compile_if_cond(kl_compiler_t *c, kl_pnode_t pn, bool truth, unsigned label) {
    // Each "not" flips the wanted truth and emits nothing. Jumping when "not x" is false becomes
    // jumping when x is true.
    while (kl_pn_is_rule(pn, KL_RULE_not_expr)) {
        truth = !truth;
        pn = child(pn, 0);
    }
    bool value;
    if (kl_compile_const_truth(pn, &value)) {
        // A constant is not loaded at all: control either always jumps or always falls through.
        if (value == truth) KL_EMIT(c, jump, label);
        return;
    }
    if (kl_pn_is_rule(pn, KL_RULE_or_test) || kl_pn_is_rule(pn, KL_RULE_and_test)) {
        bool is_or = kl_pn_is_rule(pn, KL_RULE_or_test);
        size_t n = kl_pn_count(pn);
        // For "or" the deciding truth is true, for "and" it is false. If that is also the truth to
        // jump on, each operand can jump to the label itself.
        if (truth == is_or) {
            // Any operand decides alone.
            for (size_t i = 0; i < n; i++) kl_compile_if_cond(c, child(pn, i), truth, label);
        } else {
            // Here a deciding operand means no jump. For "a or b" with a jump on false, a true a
            // goes to l_skip and falls through, and otherwise b alone settles it, so the last
            // operand is tested with the caller's truth and label.
            unsigned l_skip = kl_compile_label(c);
            for (size_t i = 0; i + 1 < n; i++) kl_compile_if_cond(c, child(pn, i), is_or, l_skip);
            kl_compile_if_cond(c, child(pn, n - 1), truth, label);
            KL_EMIT(c, label_assign, l_skip);
        }
        return;
    }
    kl_compile_node(c, pn);
    KL_EMIT(c, pop_jump_if, truth, label);
}

void kl_compile_atom_trailers(kl_compiler_t *c, kl_pnode_t atom, const kl_pnode_t *trailers, size_t n) {
    // Counts the trailers already used up. The special forms below take one or three of them, and
    // the loop at the end continues from there.
    size_t i = 0;
    if (n > 0 && kl_pn_is_id(atom) && kl_pn_is_rule(trailers[0], KL_RULE_call_trailer)) {
        kl_qstr_t name = kl_pn_leaf_arg(atom);
        // Only the form without arguments is special, and only directly in a function. super(A,
        // self) takes the ordinary path as a call of a name.
        if (name == KLQ_super && c->scope->kind == KL_SCOPE_FUNCTION && kl_pn_is_null(child(trailers[0], 0))) {
            // super() is super(__class__, first parameter); the name super
            // lies below them (the callable, or the word the super form of
            // the method load overwrites).
            kl_compile_load_name(c, KLQ_super);
            kl_compile_load_name(c, KLQ___class__);
            const kl_ident_rec_t *self = nullptr;
            // The first identifier flagged as a parameter is taken as the instance, whatever its
            // name. A function without parameters has none and gets the error.
            for (size_t k = 0; k < c->scope->id_len; k++) {
                if (c->scope->ids[k].flags & KL_IDF_PARAM) {
                    self = &c->scope->ids[k];
                    break;
                }
            }
            if (!self) {
                kl_compile_error(c, trailers[0], KL_MSG("super() can't find self"));
                return;
            }
            kl_compile_load_name(c, self->name);
            // In super().m(...) the three trailers become one method load and one method call, so
            // no call is emitted for super() itself.
            if (n >= 3 && kl_pn_is_rule(trailers[1], KL_RULE_attr_trailer) &&
                kl_pn_is_rule(trailers[2], KL_RULE_call_trailer)) {
                KL_EMIT(c, load_method, kl_pn_leaf_arg(child(trailers[1], 0)), true);
                kl_compile_call_args(c, child(trailers[2], 0), 0, true);
                i = 3;
            } else {
                // Used when no method call follows, as in super().x: super is called with the two
                // values loaded above, and later trailers work on its result.
                KL_EMIT(c, call_function, 2, 0, 0);
                i = 1;
            }
        } else if (name == KLQ_OrderedDict && is_plain_dict_arg(trailers[0])) {
            kl_compile_load_name(c, name);
            // The call without arguments leaves an empty map, and the display's items are then
            // stored straight into it in source order. Passing a ready dict instead would lose
            // that order.
            KL_EMIT(c, call_function, 0, 0, 0);
            compile_dict_or_set(c, child(trailers[0], 0), false);
            i = 1;
        } else {
            kl_compile_node(c, atom);
        }
    } else {
        kl_compile_node(c, atom);
    }
    for (; i < n; i++) {
        kl_pnode_t t = trailers[i];
        // An attribute and the call right after it are fused into a method load and a method call.
        // In a.b(1).c the pair .b and (1) is taken together, and .c is then compiled alone.
        if (i + 1 < n && kl_pn_is_rule(t, KL_RULE_attr_trailer) && kl_pn_is_rule(trailers[i + 1], KL_RULE_call_trailer)) {
            KL_EMIT(c, load_method, kl_pn_leaf_arg(child(t, 0)), false);
            kl_compile_call_args(c, child(trailers[i + 1], 0), 0, true);
            i++;
            continue;
        }
        kl_compile_node(c, t);
    }
}

void kl_compile_call_args(kl_compiler_t *c, kl_pnode_t args, size_t n_already, bool is_method) {
    size_t n_items = list_len(args, KL_RULE_arglist);
    // Values already on the stack count as positional, so the bit positions used for * arguments
    // below include them.
    size_t n_pos = n_already, n_kw = 0;
    // Bit 1 marks a * argument and bit 2 a ** argument, as the tests and assignments below use
    // them.
    unsigned star_flags = 0;
    kl_int_t star_bits = 0;
    for (size_t i = 0; i < n_items; i++) {
        kl_pnode_t a = list_item(args, KL_RULE_arglist, i);
        if (kl_pn_is_rule(a, KL_RULE_arg_star)) {
            if (star_flags & 2) {
                kl_compile_error(c, a, KL_MSG("* arg after **"));
                return;
            }
            // The bits of the * arguments are one small integer.
            if (n_pos > 61) {
                kl_compile_error(c, a, KL_MSG("too many args"));
                return;
            }
            // The bit number is the argument's positional index. f(a, *b, c, *d) has stars at 1
            // and 3, so star_bits is 2 + 8 = 10. The call can then tell which values to unpack.
            star_bits |= (kl_int_t)1 << n_pos;
            star_flags |= 1;
            kl_compile_node(c, child(a, 0));
            n_pos++;
        } else if (kl_pn_is_rule(a, KL_RULE_arg_dbl_star)) {
            star_flags |= 2;
            // A ** argument has no name, so a null fills the place of the name. It takes up two
            // stack values and counts as one keyword, like name=value.
            KL_EMIT(c, load_null);
            kl_compile_node(c, child(a, 0));
            n_kw++;
        } else if (kl_pn_is_rule(a, KL_RULE_arg_test)) {
            kl_pnode_t tail = child(a, 1);
            if (kl_pn_is_rule(tail, KL_RULE_comp_for)) {
                // In f(x for x in y) the argument node already has the shape a comprehension
                // expects, with the element first and the comp_for second.
                kl_compile_comprehension(c, a, KL_SCOPE_GEN_EXPR);
                n_pos++;
            } else if (kl_pn_is_rule(tail, KL_RULE_arg_walrus)) {
                compile_named(c, child(a, 0), child(tail, 0));
                n_pos++;
            } else {
                if (!kl_pn_is_id(child(a, 0))) {
                    kl_compile_error(c, a, KL_MSG("LHS of keyword arg must be an id"));
                    return;
                }
                // The name goes below its value, as a string constant, so each keyword argument is
                // a pair on the stack.
                KL_EMIT(c, load_const_str, kl_pn_leaf_arg(child(a, 0)));
                kl_compile_node(c, tail);
                n_kw++;
            }
        } else {
            if (star_flags & 2) {
                kl_compile_error(c, a, KL_MSG("positional arg after */**"));
                return;
            }
            if (n_kw > 0) {
                kl_compile_error(c, a, KL_MSG("positional arg after keyword arg"));
                return;
            }
            kl_compile_node(c, a);
            n_pos++;
        }
    }
    // The call's operand holds both counts in one byte each.
    if (n_pos > 255 || n_kw > 255) {
        kl_compile_error(c, args, KL_MSG("too many arguments"));
        return;
    }
    // The bits go on top of all arguments, and only when a * or ** was seen. With ** alone the
    // number is 0 but is still pushed, because the flags tell the call to expect it.
    if (star_flags) KL_EMIT(c, load_const_small_int, star_bits);
    if (is_method)
        KL_EMIT(c, call_method, n_pos, n_kw, star_flags);
    else
        KL_EMIT(c, call_function, n_pos, n_kw, star_flags);
}

// A comprehension is compiled as a function of one argument that is made and called on the spot.
// This part runs in the enclosing scope; the loop itself belongs to the new scope and is emitted
// by kl_compile_comp_loop.
void kl_compile_comprehension(kl_compiler_t *c, kl_pnode_t pn, uint32_t kind) {
    kl_pnode_t comp_for = child(pn, 1);
    if (c->pass == KL_PASS_SCOPE) {
        kl_scope_rec_t *s = kl_compile_new_scope(c, kind, pn, c->scope->emit_option);
        // The scope pointer is kept in a spare child of the comp_for node, since the scope is
        // created once and later passes have to find the same one.
        kl_pn_struct(comp_for)->children[3] = reinterpret_cast<kl_pnode_t>(s);
    }
    kl_scope_rec_t *scope = reinterpret_cast<kl_scope_rec_t *>(child(comp_for, 3));
    kl_compile_make_function(c, scope, 0, 0);
    // The first iterable is evaluated here, in the enclosing scope, and passed as the argument.
    // Iterables of inner "for" parts are evaluated inside the comprehension.
    kl_compile_node(c, child(comp_for, 1));
    // A generator expression is handed an iterator, so an object that can't be iterated fails when
    // the generator is made and not at its first item. The other kinds are handed the iterable as
    // it is.
    if (kind == KL_SCOPE_GEN_EXPR) KL_EMIT(c, get_iter, false);
    KL_EMIT(c, call_function, 1, 0, 0);
}

// Expects the iterator of this comp_for on the stack. Nested "for" parts recurse, each with its
// own labels and a depth one higher; the innermost call compiles the element.
void kl_compile_comp_loop(kl_compiler_t *c, kl_pnode_t element, kl_pnode_t comp_for, uint32_t kind, size_t depth) {
    unsigned l_top = kl_compile_label(c);
    unsigned l_end = kl_compile_label(c);
    KL_EMIT(c, label_assign, l_top);
    KL_EMIT(c, for_iter, l_end);
    kl_compile_assign(c, child(comp_for, 0), KL_ASSIGN_STORE);
    kl_pnode_t it = child(comp_for, 2);
    // Follows the chain of "if" and "for" parts after the target. For "x for r in m if r for x in
    // r", the condition on r is emitted in this loop, then the recursive call emits the loop over
    // r and the element.
    for (;;) {
        if (kl_pn_is_rule(it, KL_RULE_comp_if)) {
            // A false condition goes back to the top of this loop, which fetches the next item.
            // Nothing is on the stack above the iterator at that point.
            kl_compile_if_cond(c, child(it, 0), false, l_top);
            it = child(it, 1);
            continue;
        }
        if (kl_pn_is_rule(it, KL_RULE_comp_for)) {
            kl_compile_node(c, child(it, 1));
            KL_EMIT(c, get_iter, true);
            kl_compile_comp_loop(c, element, it, kind, depth + 1);
            break;
        }
        // The end of the chain: the element.
        if (kind == KL_SCOPE_DICT_COMP)
            compile_key_value(c, element);
        else
            kl_compile_node(c, element);
        if (kind == KL_SCOPE_GEN_EXPR) {
            KL_EMIT(c, yield, KL_YIELD_VALUE);
            kl_compile_reserve_labels(c, 1);
            // The value the generator is resumed with has no use here and is dropped, so each
            // round leaves the stack as it found it.
            KL_EMIT(c, pop_top);
        } else {
            // The offset tells the store how far down the collection lies, and it grows with each
            // nested loop whose iterator is also on the stack: 5 at depth 0, 9 at depth 1.
            KL_EMIT(c, store_comp, kind, 4 * depth + 5);
        }
        break;
    }
    KL_EMIT(c, jump, l_top);
    KL_EMIT(c, label_assign, l_end);
    KL_EMIT(c, for_iter_end);
}

// Picks the handler by the node's rule. Every case leaves one value on the stack; the trailer
// cases take the object they apply to from the stack and put their result in its place.
void kl_compile_expr_rule(kl_compiler_t *c, kl_pnode_t pn) {
    switch (kl_pn_rule(pn)) {
        case KL_RULE_star_expr_list:
        case KL_RULE_subscript_list:
        case KL_RULE_testlist:
            compile_tuple(c, pn);
            break;
        case KL_RULE_named_test:
            compile_named(c, child(pn, 0), child(pn, 1));
            break;
        case KL_RULE_cond_test:
            compile_cond_expr(c, pn);
            break;
        case KL_RULE_or_test:
            compile_bool_op(c, pn, true);
            break;
        case KL_RULE_and_test:
            compile_bool_op(c, pn, false);
            break;
        case KL_RULE_not_expr:
            // This is "not" used as a value. In a condition, kl_compile_if_cond folds it into the
            // jump instead.
            kl_compile_node(c, child(pn, 0));
            KL_EMIT(c, unary_op, (int)KL_UNARY_NOT);
            break;
        case KL_RULE_comparison:
            compile_comparison(c, pn);
            break;
        // Starred targets are dealt with by the assignment routine, so one that gets here stands
        // where a value is needed.
        case KL_RULE_star_expr:
            kl_compile_error(c, pn, KL_MSG("*x must be assignment target"));
            break;
        case KL_RULE_or_expr:
            compile_bitwise(c, pn, KL_BIN_OR);
            break;
        case KL_RULE_xor_expr:
            compile_bitwise(c, pn, KL_BIN_XOR);
            break;
        case KL_RULE_and_expr:
            compile_bitwise(c, pn, KL_BIN_AND);
            break;
        case KL_RULE_shift_expr:
        case KL_RULE_arith_expr:
        case KL_RULE_term:
            compile_arith(c, pn);
            break;
        case KL_RULE_unary_expr:
            compile_unary(c, pn);
            break;
        case KL_RULE_power:
            kl_compile_node(c, child(pn, 0));
            kl_compile_node(c, child(pn, 1));
            KL_EMIT(c, binary_op, (int)KL_BIN_POW);
            break;
        case KL_RULE_await_expr:
            compile_await(c, pn);
            break;
        case KL_RULE_atom_trailers:
            compile_atom_trailers_node(c, pn);
            break;
        case KL_RULE_paren_atom:
            compile_paren_atom(c, pn);
            break;
        case KL_RULE_bracket_atom:
            compile_bracket_atom(c, pn);
            break;
        case KL_RULE_brace_atom:
            compile_dict_or_set(c, pn, true);
            break;
        case KL_RULE_call_trailer:
            compile_call_trailer(c, pn);
            break;
        case KL_RULE_index_trailer:
            kl_compile_node(c, child(pn, 0));
            KL_EMIT(c, subscr, KL_ACCESS_LOAD);
            break;
        case KL_RULE_attr_trailer:
            KL_EMIT(c, attr, kl_pn_leaf_arg(child(pn, 0)), KL_ACCESS_LOAD);
            break;
        case KL_RULE_slice_lower:
            compile_slice(c, child(pn, 0), child(pn, 1));
            break;
        // A slice without a lower bound has no slice_lower node around it. The node itself is the
        // part after the bound, and the null passed as the lower bound becomes None.
        case KL_RULE_slice_after_lower:
            compile_slice(c, 0, pn);
            break;
        case KL_RULE_yield_expr:
            compile_yield(c, pn);
            break;
        case KL_RULE_const_object:
            KL_EMIT(c, load_const_obj, kl_pn_const_value(pn));
            break;
        default:
            kl_compile_error(c, pn, KL_MSG("invalid syntax"));
            break;
    }
}
