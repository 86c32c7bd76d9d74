// The parser: a table-driven push-down automaton over the grammar of
// compiler/grammar.h. Rules are entered by pushing them onto an explicit rule
// stack and their results are collected on a result stack, so nesting in the
// source costs heap, never machine stack. A rule may fail and give way to an
// alternative only while it has consumed no token. Constant folding and the
// `const()` declarations happen as rules finish.
#include "compiler/parser.h"
#include "compiler/grammar.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include <cstring>

#if __has_include("core/number.h")
#include "core/number.h"
#define KL_PARSER_HAVE_NUMBERS 1
#else
#define KL_PARSER_HAVE_NUMBERS 0
#include <cstdlib>
#endif

namespace {

constexpr size_t KL_RULE_STACK_START = 64;
constexpr size_t KL_RULE_STACK_GROW = 16;
// Deepest rule nesting accepted. An expression nested in parentheses takes
// some twenty entries per level, so this allows a few hundred levels, which
// keeps both this parser's stack and the compiler's walk over the tree small.
constexpr size_t KL_RULE_STACK_MAX = 10000;
constexpr size_t KL_RESULT_STACK_START = 32;
constexpr size_t KL_RESULT_STACK_GROW = 16;
constexpr size_t KL_CHUNK_MIN = 128;
// Constant folding gives up on results wider than this many bits and leaves
// the operation to run time, so that sources such as '2**10**9' compile fast.
constexpr size_t KL_FOLD_MAX_BITS = 400;

struct kl_rule_entry_t {
    uint64_t line_rule;     // source line << 8 | rule id
    size_t arg_i;           // next argument (or list element position)
};

struct kl_parser_t {
    kl_unwind_hook_t hook;  // releases the tokenizer when an exception passes
    kl_lexer_state_t *lex;
    int input_kind;
    size_t rule_alloc, rule_len;
    kl_rule_entry_t *rules;
    size_t res_alloc, res_len;
    kl_pnode_t *results;
    kl_pchunk_t *chunk;     // chunk being filled
    kl_pchunk_t *chain;     // retired chunks, newest first
    kl_hashmap_t consts;    // const() names (interned-string values) -> values
};

void kl_parser_hook_run(kl_unwind_hook_t *hook) {
    kl_parser_t *p = reinterpret_cast<kl_parser_t *>(hook);
    if (p->lex != nullptr) {
        kl_lexer_state_t *lex = p->lex;
        p->lex = nullptr;
        kl_lexer_release(lex);
    }
}

// ---------------------------------------------------------------------------
// Errors

[[noreturn]] void kl_parser_raise(kl_parser_t *p, const kl_type_t *type, const char *msg, size_t line) {
    kl_value_t exc = kl_exc_make_text(type, msg);
    kl_exc_trace_add(exc, p->lex->source_name, line, KLQ_NULL);
    kl_throw(exc);
}

// A parse failure at the current token; the kind of that token picks the
// exception.
[[noreturn]] void kl_parser_syntax_error(kl_parser_t *p) {
    const kl_type_t *type = &kl_type_SyntaxError;
    const char *msg = KL_MSG("invalid syntax");
    switch (p->lex->tok_kind) {
        case KL_TOK_INDENT:
            type = &kl_type_IndentationError;
            msg = KL_MSG("unexpected indent");
            break;
        case KL_TOK_DEDENT_MISMATCH:
            type = &kl_type_IndentationError;
            msg = KL_MSG("unindent doesn't match any outer indent level");
            break;
        case KL_TOK_FSTRING_RAW:
            msg = KL_MSG("raw f-strings are not implemented");
            break;
        default:
            break;
    }
    kl_parser_raise(p, type, msg, p->lex->tok_line);
}

// ---------------------------------------------------------------------------
// Stacks

// Room for more rule entries: the stack grows in steps, up to its bound.
[[gnu::noinline]] void kl_parser_grow_rules(kl_parser_t *p) {
    if (p->rule_alloc >= KL_RULE_STACK_MAX) {
        kl_parser_raise(p, &kl_type_SyntaxError, KL_MSG("code nested too deeply"), p->lex->tok_line);
    }
    size_t n = p->rule_alloc + KL_RULE_STACK_GROW;
    p->rules = static_cast<kl_rule_entry_t *>(kl_mem_resize_owned(p->rules, n * sizeof(kl_rule_entry_t)));
    p->rule_alloc = n;
}

// Pushed several times for each token: inline, with the growth out of line.
inline void kl_parser_push_rule(kl_parser_t *p, unsigned rule, size_t arg_i, size_t line) {
    if (p->rule_len == p->rule_alloc) kl_parser_grow_rules(p);
    kl_rule_entry_t *e = &p->rules[p->rule_len++];
    e->line_rule = ((uint64_t)line << 8) | rule;
    e->arg_i = arg_i;
}

void kl_parser_push(kl_parser_t *p, kl_pnode_t pn) {
    if (p->res_len == p->res_alloc) {
        // Grown by at least half, so that long statement lists and displays
        // cost linear time.
        size_t n = p->res_alloc + (p->res_alloc / 2 > KL_RESULT_STACK_GROW ? p->res_alloc / 2 : KL_RESULT_STACK_GROW);
        p->results = static_cast<kl_pnode_t *>(kl_mem_resize_owned(p->results, n * sizeof(kl_pnode_t)));
        p->res_alloc = n;
    }
    p->results[p->res_len++] = pn;
}

inline kl_pnode_t kl_parser_pop(kl_parser_t *p) { return p->results[--p->res_len]; }
inline kl_pnode_t kl_parser_peek(kl_parser_t *p, size_t depth) { return p->results[p->res_len - 1 - depth]; }

// ---------------------------------------------------------------------------
// Node chunks

void kl_parser_retire_chunk(kl_parser_t *p) {
    kl_pchunk_t *c = p->chunk;
    if (c == nullptr) return;
    kl_mem_try_resize(c, c->used, false);
    c->alloc = c->used;
    c->used = reinterpret_cast<uintptr_t>(p->chain);
    p->chain = c;
    p->chunk = nullptr;
}

void *kl_parser_alloc(kl_parser_t *p, size_t size) {
    size = (size + 7) & ~(size_t)7;
    kl_pchunk_t *c = p->chunk;
    if (c != nullptr && c->used + size > c->alloc) {
        if (kl_mem_try_resize(c, c->alloc + size, false) != nullptr) {
            c->alloc += size;
        } else {
            kl_parser_retire_chunk(p);
            c = nullptr;
        }
    }
    if (c == nullptr) {
        size_t n = sizeof(kl_pchunk_t) + (size > KL_CHUNK_MIN ? size : KL_CHUNK_MIN);
        c = static_cast<kl_pchunk_t *>(kl_mem_alloc_zero(n));
        c->alloc = n;
        c->used = sizeof(kl_pchunk_t);
        p->chunk = c;
    }
    void *r = reinterpret_cast<uint8_t *>(c) + c->used;
    c->used += size;
    return r;
}

kl_pnode_t kl_parser_node(kl_parser_t *p, size_t line, unsigned rule, size_t n, const kl_pnode_t *children) {
    kl_pnode_struct_t *s =
        static_cast<kl_pnode_struct_t *>(kl_parser_alloc(p, sizeof(kl_pnode_struct_t) + n * sizeof(kl_pnode_t)));
    s->line = (uint32_t)line;
    s->kind_count = (uint32_t)(rule | (n << 8));
    for (size_t i = 0; i < n; i++) s->children[i] = children[i];
    return reinterpret_cast<kl_pnode_t>(s);
}

kl_pnode_t kl_parser_const_object(kl_parser_t *p, size_t line, kl_value_t v) {
    kl_pnode_t child = (kl_pnode_t)v;
    return kl_parser_node(p, line, KL_RULE_const_object, 1, &child);
}

// The tree word of a constant value: a leaf where one exists, else a
// const_object node.
kl_pnode_t kl_parser_value_node(kl_parser_t *p, size_t line, kl_value_t v) {
    if (kl_is_small(v)) return (kl_pnode_t)v;
    if (kl_is_qstr(v)) return kl_pn_make_str(kl_qstr_get(v));
    if (v == KL_NONE) return kl_pn_make_token(KL_TOK_KW_NONE);
    if (v == KL_TRUE) return kl_pn_make_token(KL_TOK_KW_TRUE);
    if (v == KL_FALSE) return kl_pn_make_token(KL_TOK_KW_FALSE);
    if (v == kl_obj(&kl_const_ellipsis)) return kl_pn_make_token(KL_TOK_ELLIPSIS);
    return kl_parser_const_object(p, line, v);
}

// ---------------------------------------------------------------------------
// Constants

// True when pn is a constant; its value goes to *out.
bool kl_pn_const_get(kl_pnode_t pn, kl_value_t *out) {
    if (pn == 0) return false;
    if (kl_pn_is_small(pn)) {
        *out = (kl_value_t)pn;
        return true;
    }
    if (kl_pn_is_str(pn)) {
        *out = kl_qstr_value(kl_pn_leaf_arg(pn));
        return true;
    }
    if (kl_pn_is_token(pn)) {
        switch (kl_pn_leaf_arg(pn)) {
            case KL_TOK_ELLIPSIS: *out = kl_obj(&kl_const_ellipsis); return true;
            case KL_TOK_KW_NONE: *out = KL_NONE; return true;
            case KL_TOK_KW_TRUE: *out = KL_TRUE; return true;
            case KL_TOK_KW_FALSE: *out = KL_FALSE; return true;
            default: return false;
        }
    }
    if (!kl_pn_is_struct(pn)) return false;
    if (kl_pn_rule(pn) == KL_RULE_const_object) {
        *out = kl_pn_const_value(pn);
        return true;
    }
    if (kl_pn_rule(pn) == KL_RULE_paren_atom && kl_pn_count(pn) == 1 && kl_pn_child(pn, 0) == 0) {
        *out = kl_obj(&kl_const_empty_tuple);
        return true;
    }
    return false;
}

// True when pn is an integer constant (small leaf or const_object int).
bool kl_pn_int_get(kl_pnode_t pn, kl_value_t *out) {
    if (kl_pn_is_small(pn)) {
        *out = (kl_value_t)pn;
        return true;
    }
    if (kl_pn_is_rule(pn, KL_RULE_const_object) && kl_type_of(kl_pn_const_value(pn)) == &kl_type_int) {
        *out = kl_pn_const_value(pn);
        return true;
    }
    return false;
}

// Replaces the n results on top of the stack by a constant tuple when they
// are all constants.
bool kl_parser_try_tuple(kl_parser_t *p, size_t line, size_t n) {
    kl_pnode_t *res = &p->results[p->res_len - n];
    for (size_t i = 0; i < n; i++) {
        kl_value_t v;
        if (!kl_pn_const_get(res[i], &v)) return false;
    }
    kl_value_t t = kl_tuple_make(n, nullptr);
    kl_tuple_rec_t *tr = kl_ptr<kl_tuple_rec_t>(t);
    for (size_t i = 0; i < n; i++) kl_pn_const_get(res[i], &tr->items[i]);
    p->res_len -= n;
    kl_parser_push(p, kl_parser_const_object(p, line, t));
    return true;
}

// ---------------------------------------------------------------------------
// Integer folding

size_t kl_word_bits(kl_int_t v) {
    kl_uint_t u = v < 0 ? (kl_uint_t)0 - (kl_uint_t)v : (kl_uint_t)v;
    return u == 0 ? 0 : 64 - (size_t)__builtin_clzll(u);
}

// Bit length of an integer value; anything wider than the folding bound
// reports one more than the bound. May raise (the caller guards).
size_t kl_int_bits(kl_value_t v) {
    if (kl_is_small(v)) return kl_word_bits(kl_small_get(v));
    if (kl_value_truth(kl_apply_binary(KL_BIN_LT, v, kl_small(0)))) v = kl_apply_unary(KL_UNARY_NEG, v);
    size_t bits = 0;
    while (!kl_is_small(v)) {
        if (bits > KL_FOLD_MAX_BITS) return KL_FOLD_MAX_BITS + 1;
        v = kl_apply_binary(KL_BIN_RSHIFT, v, kl_small(32));
        bits += 32;
    }
    return bits + kl_word_bits(kl_small_get(v));
}

// Small-integer arithmetic with exact overflow checks. False when the result
// leaves the small range (the general path then decides).
bool kl_fold_small(int op, kl_int_t a, kl_int_t b, kl_int_t *out) {
    kl_int_t r;
    switch (op) {
        case KL_BIN_OR: r = a | b; break;
        case KL_BIN_XOR: r = a ^ b; break;
        case KL_BIN_AND: r = a & b; break;
        case KL_BIN_LSHIFT:
            if (a == 0) { r = 0; break; }
            if (b >= 62 || kl_word_bits(a) + (size_t)b > 62) return false;
            r = (kl_int_t)((kl_uint_t)a << b);
            break;
        case KL_BIN_RSHIFT: r = b >= 63 ? (a < 0 ? -1 : 0) : a >> b; break;
        case KL_BIN_ADD: r = a + b; break;
        case KL_BIN_SUB: r = a - b; break;
        case KL_BIN_MUL:
            if (kl_smallint_mul_spills(a, b)) return false;
            r = a * b;
            break;
        case KL_BIN_FLOORDIV: r = kl_smallint_pyfloordiv(a, b); break;
        case KL_BIN_MOD: r = kl_smallint_pymod(a, b); break;
        case KL_BIN_POW: {
            kl_int_t base = a, acc = 1;
            kl_int_t e = b;
            while (e > 0) {
                if (e & 1) {
                    if (__builtin_mul_overflow(acc, base, &acc)) return false;
                }
                e >>= 1;
                if (e > 0 && __builtin_mul_overflow(base, base, &base)) return false;
            }
            r = acc;
            break;
        }
        default: return false;
    }
    if (!kl_small_fits(r)) return false;
    *out = r;
    return true;
}

// One folding step a op b over integer values. False when the operation must
// be left to run time: a stop condition, a result wider than the folding
// bound, or an operation that raised (for example when big integers cannot
// be made).
bool kl_fold_binary(int op, kl_value_t a, kl_value_t b, kl_value_t *out) {
    bool b_neg = kl_is_small(b) ? kl_small_get(b) < 0 : false;
    bool b_zero = b == kl_small(0);
    if (!kl_is_small(b) && (op == KL_BIN_LSHIFT || op == KL_BIN_RSHIFT || op == KL_BIN_POW)) {
        // A count or exponent too big for a machine word: only the trivial
        // cases are bounded, and those are rare enough to leave to run time.
        return false;
    }
    if (b_neg && (op == KL_BIN_LSHIFT || op == KL_BIN_RSHIFT || op == KL_BIN_POW)) return false;
    if (b_zero && (op == KL_BIN_FLOORDIV || op == KL_BIN_MOD)) return false;
    if (kl_is_small(a) && kl_is_small(b)) {
        kl_int_t r;
        if (kl_fold_small(op, kl_small_get(a), kl_small_get(b), &r)) {
            *out = kl_small(r);
            return true;
        }
    }
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) return false;
    size_t ab = kl_int_bits(a);
    bool ok = true;
    if (op == KL_BIN_POW) {
        // |a| <= 1 stays small for any exponent.
        ok = ab <= 1 || (size_t)kl_small_get(b) <= KL_FOLD_MAX_BITS / ab;
    } else if (op == KL_BIN_LSHIFT) {
        ok = ab == 0 || ab + (size_t)kl_small_get(b) <= KL_FOLD_MAX_BITS;
    } else if (op == KL_BIN_MUL) {
        ok = ab + kl_int_bits(b) <= KL_FOLD_MAX_BITS;
    }
    if (ok) {
        kl_value_t r = kl_apply_binary(op, a, b);
        ok = kl_is_small(r) || kl_type_of(r) == &kl_type_int;
        *out = r;
    }
    kl_guard_pop();
    return ok;
}

bool kl_fold_unary(int op, kl_value_t a, kl_value_t *out) {
    if (kl_is_small(a)) {
        kl_int_t v = kl_small_get(a);
        kl_int_t r = op == KL_UNARY_POS ? v : op == KL_UNARY_NEG ? -v : ~v;
        if (kl_small_fits(r)) {
            *out = kl_small(r);
            return true;
        }
    }
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) return false;
    kl_value_t r = kl_apply_unary(op, a);
    bool ok = kl_is_small(r) || kl_type_of(r) == &kl_type_int;
    *out = r;
    kl_guard_pop();
    return ok;
}

int kl_fold_op_of_token(uintptr_t tok) {
    switch (tok) {
        case KL_TOK_OP_PIPE: return KL_BIN_OR;
        case KL_TOK_OP_CARET: return KL_BIN_XOR;
        case KL_TOK_OP_AMPERSAND: return KL_BIN_AND;
        case KL_TOK_OP_DBL_LESS: return KL_BIN_LSHIFT;
        case KL_TOK_OP_DBL_MORE: return KL_BIN_RSHIFT;
        case KL_TOK_OP_PLUS: return KL_BIN_ADD;
        case KL_TOK_OP_MINUS: return KL_BIN_SUB;
        case KL_TOK_OP_STAR: return KL_BIN_MUL;
        case KL_TOK_OP_DBL_SLASH: return KL_BIN_FLOORDIV;
        case KL_TOK_OP_PERCENT: return KL_BIN_MOD;
        default: return -1;     // "@" and "/" are never folded
    }
}

// Folds the integer expression of the n results on top of the stack. True
// when the results were replaced by the folded value.
bool kl_parser_fold(kl_parser_t *p, unsigned rule, size_t line, size_t n) {
    kl_pnode_t *res = &p->results[p->res_len - n];
    kl_value_t acc;
    switch (rule) {
        case KL_RULE_or_expr:
        case KL_RULE_xor_expr:
        case KL_RULE_and_expr: {
            int op = rule == KL_RULE_or_expr ? KL_BIN_OR : rule == KL_RULE_xor_expr ? KL_BIN_XOR : KL_BIN_AND;
            if (!kl_pn_int_get(res[0], &acc)) return false;
            for (size_t i = 1; i < n; i++) {
                kl_value_t b;
                if (!kl_pn_int_get(res[i], &b) || !kl_fold_binary(op, acc, b, &acc)) return false;
            }
            break;
        }
        case KL_RULE_shift_expr:
        case KL_RULE_arith_expr:
        case KL_RULE_term: {
            if (!kl_pn_int_get(res[0], &acc)) return false;
            for (size_t i = 1; i + 1 < n; i += 2) {
                kl_value_t b;
                if (!kl_pn_is_token(res[i])) return false;
                int op = kl_fold_op_of_token(kl_pn_leaf_arg(res[i]));
                if (op < 0 || !kl_pn_int_get(res[i + 1], &b) || !kl_fold_binary(op, acc, b, &acc)) return false;
            }
            break;
        }
        case KL_RULE_power: {
            kl_value_t b;
            if (n != 2 || !kl_pn_int_get(res[0], &acc) || !kl_pn_int_get(res[1], &b) ||
                !kl_fold_binary(KL_BIN_POW, acc, b, &acc))
                return false;
            break;
        }
        case KL_RULE_unary_expr: {
            kl_value_t a;
            if (n != 2 || !kl_pn_is_token(res[0]) || !kl_pn_int_get(res[1], &a)) return false;
            uintptr_t tok = kl_pn_leaf_arg(res[0]);
            int op = tok == KL_TOK_OP_PLUS ? KL_UNARY_POS : tok == KL_TOK_OP_MINUS ? KL_UNARY_NEG : KL_UNARY_INVERT;
            if (!kl_fold_unary(op, a, &acc)) return false;
            break;
        }
        default:
            return false;
    }
    p->res_len -= n;
    kl_parser_push(p, kl_parser_value_node(p, line, acc));
    return true;
}

// ---------------------------------------------------------------------------
// Finishing rules

// `X = const(expr)`: records X. Returns true when the statement was replaced
// (a private name: no variable at all).
bool kl_parser_const_decl(kl_parser_t *p, size_t line) {
    kl_pnode_t *res = &p->results[p->res_len - 2];
    kl_pnode_t target = res[0], tail = res[1];
    if (!kl_pn_is_id(target) || !kl_pn_is_rule(tail, KL_RULE_atom_trailers) || kl_pn_count(tail) != 2) return false;
    kl_pnode_t callee = kl_pn_child(tail, 0), call = kl_pn_child(tail, 1);
    if (!kl_pn_is_id(callee) || kl_pn_leaf_arg(callee) != KLQ_const) return false;
    if (!kl_pn_is_rule(call, KL_RULE_call_trailer) || kl_pn_count(call) != 1) return false;
    kl_pnode_t arg = kl_pn_child(call, 0);
    if (arg == 0 || kl_pn_is_rule(arg, KL_RULE_arglist)) return false;
    kl_value_t value;
    if (!kl_pn_const_get(arg, &value)) {
        kl_parser_raise(p, &kl_type_SyntaxError, KL_MSG("value of const() must be a constant"), line);
    }
    kl_qstr_t name = kl_pn_leaf_arg(target);
    kl_hashmap_find(&p->consts, kl_qstr_value(name), KL_SEEK_ADD)->value = value;
    if (kl_qstr_text(name)[0] == '_') {
        p->res_len -= 2;
        kl_parser_push(p, kl_parser_node(p, line, KL_RULE_pass_stmt, 0, nullptr));
        return true;
    }
    res[1] = arg;
    return false;
}

// Keeps the operands of an or_test/and_test that can matter: a neutral
// constant is dropped, an absorbing one ends the chain. Returns the count left.
size_t kl_parser_trim_logic(kl_parser_t *p, unsigned rule, size_t n) {
    kl_pnode_t *res = &p->results[p->res_len - n];
    bool absorbing_truth = rule == KL_RULE_or_test;
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        kl_value_t v;
        if (i + 1 < n && kl_pn_const_get(res[i], &v)) {
            if (kl_value_truth(v) != absorbing_truth) continue;   // neutral
            res[kept++] = res[i];
            break;                                                // absorbing
        }
        res[kept++] = res[i];
    }
    p->res_len -= n - kept;
    return kept;
}

// Is the rule entry on top of the rule stack a paren_atom?
bool kl_parser_in_parens(kl_parser_t *p) {
    return p->rule_len > 0 && (p->rules[p->rule_len - 1].line_rule & 0xff) == KL_RULE_paren_atom;
}

void kl_parser_finish_rule(kl_parser_t *p, unsigned rule, size_t line, size_t n) {
    kl_pnode_t *res = &p->results[p->res_len - n];
    switch (rule) {
        case KL_RULE_paren_atom: {
            kl_pnode_t c = res[0];
            // '(x)' is x; tuple displays and generator expressions keep the node.
            if (n == 1 && c != 0 && (kl_pn_is_leaf(c) || kl_pn_rule(c) != KL_RULE_test_list_comp)) return;
            break;
        }
        case KL_RULE_comp_more_items: {
            // The item before the comma belongs to the same display: take it
            // in, and leave the node twice so that test_list_comp can tell it
            // from a comprehension tail.
            kl_pnode_t node = kl_parser_node(p, line, rule, n + 1, res - 1);
            p->res_len -= n + 1;
            kl_parser_push(p, node);
            kl_parser_push(p, node);
            return;
        }
        case KL_RULE_test_list_comp: {
            if (n == 2 && res[0] == res[1] && kl_pn_is_rule(res[1], KL_RULE_comp_more_items)) {
                p->res_len--;
                kl_pnode_struct_t *s = kl_pn_struct(res[0]);
                size_t items = s->kind_count >> 8;
                if (kl_parser_in_parens(p)) {
                    // The node's items are copied back and folded when all
                    // are constants.
                    bool all = true;
                    for (size_t i = 0; i < items; i++) {
                        kl_value_t v;
                        if (!kl_pn_const_get(s->children[i], &v)) all = false;
                    }
                    if (all) {
                        p->res_len--;
                        for (size_t i = 0; i < items; i++) kl_parser_push(p, s->children[i]);
                        kl_parser_try_tuple(p, line, items);
                        return;
                    }
                }
                s->kind_count = (uint32_t)(KL_RULE_test_list_comp | (items << 8));
                s->line = (uint32_t)line;
                return;
            }
            if (n == 2 && kl_pn_is_rule(res[1], KL_RULE_comp_comma_tail)) {
                p->res_len--;   // 'x,': a one-item display
                n = 1;
            }
            if (!(n == 2 && kl_pn_is_rule(res[1], KL_RULE_comp_for)) && kl_parser_in_parens(p) &&
                kl_parser_try_tuple(p, line, n))
                return;
            break;
        }
        case KL_RULE_or_test:
        case KL_RULE_and_test:
            n = kl_parser_trim_logic(p, rule, n);
            if (n == 1) return;
            break;
        case KL_RULE_not_expr: {
            kl_value_t v;
            if (n == 1 && kl_pn_const_get(res[0], &v)) {
                p->res_len--;
                kl_parser_push(p, kl_pn_make_token(kl_value_truth(v) ? KL_TOK_KW_FALSE : KL_TOK_KW_TRUE));
                return;
            }
            break;
        }
        case KL_RULE_expr_stmt:
            if (n == 2 && kl_parser_const_decl(p, line)) return;
            break;
        case KL_RULE_or_expr:
        case KL_RULE_xor_expr:
        case KL_RULE_and_expr:
        case KL_RULE_shift_expr:
        case KL_RULE_arith_expr:
        case KL_RULE_term:
        case KL_RULE_power:
        case KL_RULE_unary_expr:
            if (kl_parser_fold(p, rule, line, n)) return;
            break;
        case KL_RULE_atom_trailers: {
            // errno.NAME and the like: a module constant becomes its number.
            kl_pnode_t mod = res[0], tr = n == 2 ? res[1] : 0;
            if (kl_pn_is_id(mod) && kl_pn_leaf_arg(mod) == KLQ_errno && kl_pn_is_rule(tr, KL_RULE_attr_trailer)) {
                kl_qstr_t attr = kl_pn_leaf_arg(kl_pn_child(tr, 0));
                for (size_t i = 0; i < KL_ERRNO_COUNT; i++) {
                    if (kl_errno_table[i].name == attr) {
                        p->res_len -= n;
                        kl_parser_push(p, kl_pn_make_small(kl_errno_table[i].number));
                        return;
                    }
                }
            }
            break;
        }
        case KL_RULE_star_expr_list:
        case KL_RULE_subscript_list:
        case KL_RULE_testlist:
            // Two or more items, or one with a trailing comma.
            if (kl_parser_try_tuple(p, line, n)) return;
            break;
        default:
            break;
    }
    kl_pnode_t node = kl_parser_node(p, line, rule, n, &p->results[p->res_len - n]);
    p->res_len -= n;
    kl_parser_push(p, node);
}

// ---------------------------------------------------------------------------
// Leaves

#if !KL_PARSER_HAVE_NUMBERS
// Number literals until the number-text parsers exist: small integers and
// floats only.
kl_value_t kl_parser_number_standin(kl_parser_t *p, bool is_int) {
    const char *t = p->lex->tok_text.buf;
    size_t len = p->lex->tok_text.len;
    char buf[128];
    size_t o = 0;
    for (size_t i = 0; i < len && o + 1 < sizeof(buf); i++)
        if (t[i] != '_') buf[o++] = t[i];
    buf[o] = 0;
    char *end;
    if (is_int) {
        int base = 10;
        const char *s = buf;
        if (o > 1 && buf[0] == '0' && (buf[1] | 0x20) == 'x') base = 16, s += 2;
        else if (o > 1 && buf[0] == '0' && (buf[1] | 0x20) == 'o') base = 8, s += 2;
        else if (o > 1 && buf[0] == '0' && (buf[1] | 0x20) == 'b') base = 2, s += 2;
        unsigned long long v = strtoull(s, &end, base);
        if (*s != 0 && *end == 0 && v <= (unsigned long long)KL_SMALL_MAX) return kl_small((kl_int_t)v);
    } else {
        double d = strtod(buf, &end);
        if (end != buf && *end == 0) return kl_float_box(d);
    }
    kl_parser_raise(p, &kl_type_SyntaxError, KL_MSG("invalid syntax for number"), p->lex->tok_line);
}
#endif

kl_pnode_t kl_parser_make_leaf(kl_parser_t *p, unsigned rule) {
    kl_lexer_state_t *lex = p->lex;
    const char *text = lex->tok_text.buf;
    size_t len = lex->tok_text.len;
    size_t line = lex->tok_line;
    switch (lex->tok_kind) {
        case KL_TOK_NAME: {
            // Names and str literals must be UTF-8 text; a name must also
            // fit an interned string.
            if (len > KL_QSTR_MAX_LEN || !kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(text), len))
                kl_parser_syntax_error(p);
            kl_qstr_t q = kl_qstr_intern(text, len);
            if (rule == KL_RULE_atom && kl_hashmap_used(&p->consts) != 0) {
                kl_hashmap_slot_t *slot = kl_hashmap_find(&p->consts, kl_qstr_value(q), KL_SEEK_FIND);
                if (slot != nullptr) return kl_parser_value_node(p, line, slot->value);
            }
            return kl_pn_make_id(q);
        }
        case KL_TOK_INTEGER: {
#if KL_PARSER_HAVE_NUMBERS
            kl_value_t v = kl_parse_int_text(text, len, 0, lex);
#else
            kl_value_t v = kl_parser_number_standin(p, true);
#endif
            return kl_is_small(v) ? (kl_pnode_t)v : kl_parser_const_object(p, line, v);
        }
        case KL_TOK_FLOAT_OR_IMAG: {
#if KL_PARSER_HAVE_NUMBERS
            kl_value_t v = kl_parse_number_text(text, len, true, false, lex);
#else
            kl_value_t v = kl_parser_number_standin(p, false);
#endif
            return kl_parser_const_object(p, line, v);
        }
        case KL_TOK_STRING: {
            if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(text), len)) kl_parser_syntax_error(p);
            kl_qstr_t q = len <= 10 ? kl_qstr_intern(text, len) : kl_qstr_lookup(text, len);
            if (q != KLQ_NULL) return kl_pn_make_str(q);
            return kl_parser_const_object(p, line, kl_str_make(text, len));
        }
        case KL_TOK_BYTES:
            return kl_parser_const_object(p, line, kl_bytes_make(text, len));
        default:
            return kl_pn_make_token(lex->tok_kind);
    }
}

// ---------------------------------------------------------------------------
// The automaton

constexpr unsigned kl_arg_kind(uint16_t a) { return a & KL_ARG_KIND_MASK; }
constexpr unsigned kl_arg_value(uint16_t a) { return a & 0xfff; }

// Results a finished sequence has pushed: one per rule argument and one per
// NAME token.
constexpr size_t kl_seq_result_count(const uint16_t *args, size_t n) {
    size_t c = 0;
    for (size_t i = 0; i < n; i++) {
        if (kl_arg_kind(args[i]) != KL_ARG_TOKEN || kl_arg_value(args[i]) == KL_TOK_NAME) c++;
    }
    return c;
}

// Pushes the token leaf (when kept) and advances. keep: whether the matched
// token becomes a result.
void kl_parser_take_token(kl_parser_t *p, unsigned rule, bool keep) {
    if (keep) kl_parser_push(p, kl_parser_make_leaf(p, rule));
    kl_lexer_next_token(p->lex);
}

}  // namespace

kl_parse_out_t kl_parse_source(kl_lexer_state_t *lex, int input_kind) {
    kl_parser_t p;
    memset(&p, 0, sizeof(p));
    p.lex = lex;
    p.input_kind = input_kind;
    kl_unwind_hook_push(&p.hook, kl_parser_hook_run);

    p.rules = static_cast<kl_rule_entry_t *>(kl_mem_alloc(KL_RULE_STACK_START * sizeof(kl_rule_entry_t)));
    p.rule_alloc = KL_RULE_STACK_START;
    p.results = static_cast<kl_pnode_t *>(kl_mem_alloc(KL_RESULT_STACK_START * sizeof(kl_pnode_t)));
    p.res_alloc = KL_RESULT_STACK_START;
    kl_hashmap_setup(&p.consts, 0);

    unsigned start = input_kind == KL_PARSE_SINGLE ? KL_RULE_single_input
                     : input_kind == KL_PARSE_EVAL ? KL_RULE_eval_input
                                                   : KL_RULE_file_input;
    kl_parser_push_rule(&p, start, 0, lex->tok_line);

    bool backtrack = false;
    while (p.rule_len > 0) {
        kl_rule_entry_t e = p.rules[--p.rule_len];
        unsigned rule = (unsigned)(e.line_rule & 0xff);
        size_t line = (size_t)(e.line_rule >> 8);
        size_t i = e.arg_i;
        uint8_t act = kl_rule_act[rule];
        const uint16_t *args = kl_rule_arg_list(rule);

        switch (act & KL_ACT_KIND_MASK) {
            case KL_ACT_ONE_OF: {
                if (i > 0 && !backtrack) break;     // an alternative succeeded
                backtrack = false;
                size_t n = act & 15;
                bool entered = false, matched = false;
                for (; i < n; i++) {
                    uint16_t a = args[i];
                    if (kl_arg_kind(a) == KL_ARG_TOKEN) {
                        if (lex->tok_kind == kl_arg_value(a)) {
                            kl_parser_take_token(&p, rule, true);
                            matched = true;
                            break;
                        }
                    } else {
                        if (i + 1 < n) kl_parser_push_rule(&p, rule, i + 1, line);
                        kl_parser_push_rule(&p, kl_arg_value(a), 0, lex->tok_line);
                        entered = true;
                        break;
                    }
                }
                if (!entered && !matched) backtrack = true;
                break;
            }

            case KL_ACT_SEQ: {
                size_t n = act & 15;
                if (backtrack) {
                    backtrack = false;
                    if (kl_arg_kind(args[i - 1]) == KL_ARG_OPT) {
                        kl_parser_push(&p, 0);
                    } else if (i > 1) {
                        kl_parser_syntax_error(&p);
                    } else {
                        backtrack = true;
                        break;
                    }
                }
                bool entered = false, failed = false;
                for (; i < n; i++) {
                    uint16_t a = args[i];
                    if (kl_arg_kind(a) == KL_ARG_TOKEN) {
                        if (lex->tok_kind != kl_arg_value(a)) {
                            if (i == 0) {
                                failed = true;
                                break;
                            }
                            kl_parser_syntax_error(&p);
                        }
                        kl_parser_take_token(&p, rule, kl_arg_value(a) == KL_TOK_NAME);
                    } else {
                        kl_parser_push_rule(&p, rule, i + 1, line);
                        kl_parser_push_rule(&p, kl_arg_value(a), 0, lex->tok_line);
                        entered = true;
                        break;
                    }
                }
                if (failed) {
                    backtrack = true;
                    break;
                }
                if (entered) break;

                // The sequence is complete.
                if (rule == KL_RULE_expr_stmt && input_kind != KL_PARSE_SINGLE) {
                    // A constant expression statement (a docstring, say) does
                    // nothing: it becomes a pass.
                    kl_pnode_t tail = kl_parser_peek(&p, 0), expr = kl_parser_peek(&p, 1);
                    if (tail == 0 && ((kl_pn_is_leaf(expr) && !kl_pn_is_id(expr)) ||
                                      kl_pn_is_rule(expr, KL_RULE_const_object))) {
                        p.res_len -= 2;
                        kl_parser_push(&p, kl_parser_node(&p, line, KL_RULE_pass_stmt, 0, nullptr));
                        break;
                    }
                }
                size_t nres = kl_seq_result_count(args, n);
                size_t nonnull = 0;
                kl_pnode_t single = 0;
                for (size_t k = 0; k < nres; k++) {
                    kl_pnode_t r = kl_parser_peek(&p, k);
                    if (r != 0) {
                        nonnull++;
                        single = r;
                    }
                }
                if ((act & KL_ACT_PASS) && nonnull == 1) {
                    p.res_len -= nres;
                    kl_parser_push(&p, single);
                } else {
                    if (act & KL_ACT_BLANK) {
                        kl_parser_push(&p, 0);
                        nres++;
                    }
                    kl_parser_finish_rule(&p, rule, line, nres);
                }
                break;
            }

            default: {  // list
                unsigned kind = act & 15;
                bool separated = kind != KL_LIST_MANY;
                size_t t;
                if (backtrack) {
                    backtrack = false;
                    t = i;
                } else {
                    bool entered = false;
                    for (;;) {
                        uint16_t a = separated ? args[i & 1] : args[0];
                        if (kl_arg_kind(a) == KL_ARG_TOKEN) {
                            if (lex->tok_kind != kl_arg_value(a)) {
                                t = i + 1;
                                break;
                            }
                            kl_parser_take_token(&p, rule, !(separated && (i & 1)));
                            i++;
                        } else {
                            kl_parser_push_rule(&p, rule, i + 1, line);
                            kl_parser_push_rule(&p, kl_arg_value(a), 0, lex->tok_line);
                            entered = true;
                            break;
                        }
                    }
                    if (entered) break;
                }
                if (t == 1) {
                    backtrack = true;   // nothing parsed
                    break;
                }
                bool trailing = false;
                if (separated && (t & 1)) {
                    // Ended right after a separator.
                    if (kind != KL_LIST_SEP_TRAIL) kl_parser_syntax_error(&p);
                    trailing = true;
                }
                size_t nres = separated && kl_arg_kind(args[1]) == KL_ARG_TOKEN ? t / 2 : t - 1;
                if (nres == 1 && !trailing) break;  // the element itself
                kl_parser_finish_rule(&p, rule, line, nres);
                break;
            }
        }
    }

    kl_hashmap_release(&p.consts);
    kl_parser_retire_chunk(&p);
    if (backtrack || lex->tok_kind != KL_TOK_END || p.res_len == 0) kl_parser_syntax_error(&p);

    kl_parse_out_t out;
    out.root = p.results[0];
    out.chunks = p.chain;
    kl_mem_release(p.rules);
    kl_mem_release(p.results);
    kl_unwind_hook_pop(true);
    return out;
}

void kl_parse_tree_release(kl_parse_out_t *out) {
    kl_pchunk_t *c = out->chunks;
    while (c != nullptr) {
        kl_pchunk_t *next = reinterpret_cast<kl_pchunk_t *>(c->used);
        kl_mem_release(c);
        c = next;
    }
    out->chunks = nullptr;
    out->root = 0;
}
