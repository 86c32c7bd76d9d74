// The parser: tree shapes for every statement and expression form, constant
// folding, const() declarations and the errors with their lines.
#include <gtest/gtest.h>
#include "tests/unit/token_text.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "compiler/grammar.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"

namespace {

#define RULE_NAME(name, ...) #name,
// Built from the same grammar list as the rules, so print_tree can index it by rule number, and it
// follows when rules are added or reordered.
const char *const kRuleName[] = {KL_GRAMMAR(RULE_NAME)};
#undef RULE_NAME


// A fixed text buffer of 64 KB. len excludes the terminating zero, which cbuf_add keeps in place
// after each addition.
struct cbuf_t {
    char text[1 << 16];
    size_t len;
};
// One buffer for all the tests: the next parse overwrites it, which is why parse_text returns a
// copy.
cbuf_t g_out;

// Takes void * so that it also fits kl_printer_t as a write function. One byte is kept back for
// the terminator; what does not fit is dropped without an error, so a tree longer than 65535 bytes
// would show up as a text mismatch.
void cbuf_add(void *data, const char *s, size_t n) {
    cbuf_t *b = static_cast<cbuf_t *>(data);
    for (size_t i = 0; i < n && b->len + 1 < sizeof b->text; i++) b->text[b->len++] = s[i];
    b->text[b->len] = 0;
}
void cbuf_str(cbuf_t *b, const char *s) { cbuf_add(b, s, strlen(s)); }

// The tree as text: (rule children...), '-' for null, numbers, names,
// 'strings', tokens as their text and {repr} for const_object values.
void print_tree(cbuf_t *b, kl_pnode_t pn) {
    char tmp[32];
    // Zero is an absent optional child, as in (return_stmt -), and has to be sorted out before the
    // node is examined any further.
    if (pn == 0) {
        cbuf_str(b, "-");
    } else if (kl_pn_is_small(pn)) {
        snprintf(tmp, sizeof tmp, "%ld", (long)kl_pn_small(pn));
        cbuf_str(b, tmp);
    } else if (kl_pn_is_id(pn)) {
        cbuf_str(b, kl_qstr_text(kl_pn_leaf_arg(pn)));
    } else if (kl_pn_is_str(pn)) {
        cbuf_str(b, "'");
        cbuf_str(b, kl_qstr_text(kl_pn_leaf_arg(pn)));
        cbuf_str(b, "'");
    } else if (kl_pn_is_token(pn)) {
        size_t k = kl_pn_leaf_arg(pn);
        // The token ranges are tested from the highest down, so that each difference is an index
        // into the right text table: the first operator gives kOpText[0]. With another order the
        // operators would fall into the keyword range. A token without a text prints as its
        // number, such as T6 for the newline.
        if (k >= KL_TOK_OP_ASSIGN_EXPR) cbuf_str(b, kOpText[k - KL_TOK_OP_ASSIGN_EXPR]);
        else if (k >= KL_TOK_KW_FALSE) cbuf_str(b, kKwText[k - KL_TOK_KW_FALSE]);
        else if (k == KL_TOK_ELLIPSIS) cbuf_str(b, "...");
        else snprintf(tmp, sizeof tmp, "T%zu", k), cbuf_str(b, tmp);
    } else if (kl_pn_rule(pn) == KL_RULE_const_object) {
        // The runtime's own repr writes into the same buffer, so constants folded by the parser
        // appear as Python would show them. The braces tell them apart from plain leaves: 1 is a
        // leaf, {1.5} a constant object.
        kl_printer_t p = {b, cbuf_add};
        cbuf_str(b, "{");
        kl_value_print(&p, kl_pn_const_value(pn), KL_PRINT_REPR);
        cbuf_str(b, "}");
    } else {
        cbuf_str(b, "(");
        cbuf_str(b, kRuleName[kl_pn_rule(pn)]);
        for (size_t i = 0; i < kl_pn_count(pn); i++) {
            cbuf_str(b, " ");
            print_tree(b, kl_pn_child(pn, i));
        }
        cbuf_str(b, ")");
    }
}

// Parses src under a guard and prints the tree (or nothing when it raised,
// returning the exception). In eval mode only the expression is printed.
__attribute__((noinline)) kl_value_t parse_run(const char *src, int kind, cbuf_t *out) {
    kl_guard_t g;
    // Cleared before the parse because a raise skips print_tree, and the text of an earlier parse
    // would otherwise still be there.
    out->len = 0;
    out->text[0] = 0;
    // kl_guard_push returns 0 when the guard is set. A raise inside the block comes back here with
    // another result, skips the block and leaves the exception in g.value. That path does not pop
    // the guard.
    if (kl_guard_push(&g) == 0) {
        kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("<test>"), src, strlen(src), 0);
        kl_parse_out_t tree = kl_parse_source(lex, kind);
        kl_pnode_t root = tree.root;
        // In eval mode the root is an eval_input node whose first child is the expression. Without
        // this step each expected text would need that wrapper as well.
        if (kind == KL_PARSE_EVAL && kl_pn_is_rule(root, KL_RULE_eval_input)) root = kl_pn_child(root, 0);
        print_tree(out, root);
        // The tree may be released only after print_tree, since root points into it. When the
        // parse raises, this line is not reached, so the parser has to clean up after itself;
        // ReleasesTheTreeAndTheTokenizer covers that path.
        kl_parse_tree_release(&tree);
        // The normal path has to remove the guard before returning, because g lives in this stack
        // frame.
        kl_guard_pop();
        return KL_NULL;
    }
    return g.value;
}

// Gives the tree as text, or "RAISED", the exception's type name and the line. Putting both
// outcomes into one string lets good and bad sources share the same kind of table.
std::string parse_text(const char *src, int kind = KL_PARSE_FILE) {
    kl_value_t exc = parse_run(src, kind, &g_out);
    if (exc != KL_NULL) {
        std::string r = "RAISED ";
        r += kl_qstr_text(kl_ptr<kl_objhead_t>(exc)->type->name);
        size_t n;
        size_t *tb;
        kl_exc_trace_get(exc, &n, &tb);
        // The line is the second word of the trace, read only when at least three words are there.
        // An exception without a trace gives a text without a line.
        if (n >= 3) r += " line " + std::to_string(tb[1]);
        return r;
    }
    return g_out.text;
}

// want is a whole tree as print_tree writes it, or the "RAISED" text of parse_text.
struct case_t {
    const char *src;
    const char *want;
};

// Uses EXPECT and not ASSERT, so one wrong case does not hide those after it; the source is
// printed because the loop gives no other hint which case failed.
void check_cases(const case_t *cases, size_t n, int kind) {
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(parse_text(cases[i].src, kind), cases[i].want) << "source: " << cases[i].src;
}
// The count comes from sizeof, so the argument must be an array itself and not a pointer to one.
#define CHECK_FILE(table) check_cases(table, sizeof(table) / sizeof(table[0]), KL_PARSE_FILE)
#define CHECK_EVAL(table) check_cases(table, sizeof(table) / sizeof(table[0]), KL_PARSE_EVAL)

}  // namespace

TEST(Parser, RuleTables) {
    // Spot checks of the encoded tables against the grammar.
    EXPECT_EQ(kl_rule_act[KL_RULE_file_input], KL_ACT_SEQ | KL_ACT_PASS | 1);
    // These values spell out the encoded form of single rules, so a change to one of these rules
    // in the grammar, or to the encoding, has to be followed here.
    EXPECT_EQ(kl_rule_act[KL_RULE_funcdef], KL_ACT_SEQ | KL_ACT_BLANK | 8);
    EXPECT_EQ(kl_rule_act[KL_RULE_atom], KL_ACT_ONE_OF | 12);
    EXPECT_EQ(kl_rule_act[KL_RULE_small_stmt_list], KL_ACT_LIST | KL_LIST_SEP_TRAIL);
    EXPECT_EQ(kl_rule_act[KL_RULE_or_test], KL_ACT_LIST | KL_LIST_SEP);
    EXPECT_EQ(kl_rule_act[KL_RULE_file_lines], KL_ACT_LIST | KL_LIST_MANY);
    // An argument combines a kind, such as rule, token or optional rule, with the number of that
    // rule or token. The second argument of yield_from is looked up to show that the list is
    // indexed correctly beyond its start.
    EXPECT_EQ(kl_rule_arg_list(KL_RULE_yield_from)[1], KL_ARG_RULE | (unsigned)KL_RULE_test);
    EXPECT_EQ(kl_rule_arg_list(KL_RULE_import_names_paren)[0], KL_ARG_TOKEN | (unsigned)KL_TOK_DEL_PAREN_OPEN);
    EXPECT_EQ(kl_rule_arg_list(KL_RULE_file_input)[0], KL_ARG_OPT | (unsigned)KL_RULE_file_lines);
}

TEST(Parser, Statements) {
    // Rules that end up with a single part collapse into it: one statement has no file_lines
    // around it, and a lone except clause has no except_list. Rules with fixed parts keep a place
    // for each, printed as - when absent, so the compiler can go by position. In the relative
    // imports, two dots are two tokens in import_dots, but three arrive as one ellipsis token.
    static const case_t cases[] = {
        {"", "T6"},     // a blank line is a NEWLINE token leaf
        {"x = 1\n", "(expr_stmt x 1)"},
        {"x = y = 2\n", "(expr_stmt x (assign_list y 2))"},
        {"x += 1\n", "(expr_stmt x (aug_assign += 1))"},
        {"x: int = 3\n", "(expr_stmt x (ann_assign int 3))"},
        {"x: int\n", "(expr_stmt x (ann_assign int -))"},
        {"a, b = b, a\n", "(expr_stmt (star_expr_list a b) (star_expr_list b a))"},
        {"x = *a, b\n", "(expr_stmt x (star_expr_list (star_expr a) b))"},
        {"x = yield\n", "(expr_stmt x (yield_expr -))"},
        {"del a, b\n", "(del_stmt (exprlist a b))"},
        {"pass\n", "(pass_stmt)"},
        {"x = 1; y = 2;\n", "(small_stmt_list (expr_stmt x 1) (expr_stmt y 2))"},
        {"x\ny\n", "(file_lines (expr_stmt x -) (expr_stmt y -))"},
        {"def f(a, b=1, *c, d, **e) -> int:\n    return a\n",
         "(funcdef f (param_list a (param_name b - 1) (param_star (star_param_name c -)) d "
         "(param_dbl_star e -)) int (return_stmt a) -)"},
        {"def f(*, a: int): pass\n", "(funcdef f (param_list (param_star -) (param_name a int -)) - (pass_stmt) -)"},
        {"class A(B, metaclass=M):\n    pass\n", "(classdef A (arglist B (arg_test metaclass M)) (pass_stmt) -)"},
        {"class A():\n  pass\n", "(classdef A (class_bases -) (pass_stmt) -)"},
        {"class A: pass\n", "(classdef A - (pass_stmt) -)"},
        {"if a:\n  b\nelif c:\n  d\nelse:\n  e\n",
         "(if_stmt a (expr_stmt b -) (elif_clause c (expr_stmt d -)) (expr_stmt e -))"},
        {"if a:\n  b\n  c\n", "(if_stmt a (block_stmts (expr_stmt b -) (expr_stmt c -)) - -)"},
        {"while x: y\nelse: z\n", "(while_stmt x (expr_stmt y -) (expr_stmt z -))"},
        {"for i in range(3): print(i)\n",
         "(for_stmt i (atom_trailers range (call_trailer 3)) (expr_stmt (atom_trailers print (call_trailer i)) -) -)"},
        {"for a, b in c: pass\n", "(for_stmt (exprlist a b) c (pass_stmt) -)"},
        {"try:\n  a\nexcept E as e:\n  b\nexcept:\n  c\nelse:\n  d\nfinally:\n  f\n",
         "(try_stmt (expr_stmt a -) (try_handlers (except_list (except_clause (except_spec E e) (expr_stmt b -)) "
         "(except_clause - (expr_stmt c -))) (expr_stmt d -) (finally_clause (expr_stmt f -))))"},
        {"try:\n  a\nexcept E:\n  b\n", "(try_stmt (expr_stmt a -) (except_clause E (expr_stmt b -)))"},
        {"try:\n  a\nfinally:\n  d\n", "(try_stmt (expr_stmt a -) (finally_clause (expr_stmt d -)))"},
        {"with a as b, c: pass\n", "(with_stmt (with_item_list (with_item a b) c) (pass_stmt))"},
        {"import a.b as c, d\n", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"import a\n", "(import_name a)"},
        {"from . import (x, y as z)\n", "(import_from . (import_as_names (import_as_name x -) (import_as_name y z)))"},
        {"from ..m import *\n", "(import_from (import_from_relative (import_dots . .) m) *)"},
        {"from ...m.n import x\n", "(import_from (import_from_relative ... (dotted_name m n)) (import_as_name x -))"},
        {"global a, b\n", "(global_stmt (name_list a b))"},
        {"nonlocal a\n", "(nonlocal_stmt a)"},
        {"assert x, 'msg'\n", "(assert_stmt x 'msg')"},
        {"raise E from F\n", "(raise_stmt (raise_arg E F))"},
        {"raise\n", "(raise_stmt -)"},
        {"return\n", "(return_stmt -)"},
        {"break\ncontinue\n", "(file_lines (break_stmt) (continue_stmt))"},
        {"yield x\n", "(yield_stmt (yield_expr x))"},
        {"yield from x\n", "(yield_stmt (yield_expr (yield_from x)))"},
        {"@dec\n@dec2(1)\ndef f(): pass\n",
         "(decorated (decorator_list (decorator dec -) (decorator dec2 (call_trailer 1))) (funcdef f - - (pass_stmt) -))"},
        {"@a.b\nclass C: pass\n", "(decorated (decorator (dotted_name a b) -) (classdef C - (pass_stmt) -))"},
        {"async def f():\n  await g()\n", "(async_stmt (funcdef f - - (expr_stmt (await_expr g (call_trailer -)) -) -))"},
        {"async with a: pass\n", "(async_stmt (with_stmt a (pass_stmt)))"},
        {"async for x in y: pass\n", "(async_stmt (for_stmt x y (pass_stmt) -))"},
        {"print(1)\n", "(expr_stmt (atom_trailers print (call_trailer 1)) -)"},
    };
    CHECK_FILE(cases);
}

TEST(Parser, Expressions) {
    // Equal operators of one level stay in one flat list in source order, as in a + b - c, while
    // ** nests to the right. Plain parentheses leave no node, but (x,) keeps its paren_atom
    // because the comma makes it a tuple. A short string is a leaf, whereas the one of 21 letters
    // becomes a constant object. The f-string is rewritten into a call of format on '{}b'.
    static const case_t cases[] = {
        {"x", "x"},
        {"a, b", "(testlist a b)"},
        {"lambda: 0", "(lambdef - 0 -)"},
        {"lambda a, *b, c=1, **d: a", "(lambdef (lambda_param_list a (lambda_param_star b) (lambda_param_name c 1) "
                                      "(lambda_param_dbl_star d)) a -)"},
        {"a if b else c", "(cond_test a (cond_tail b c))"},
        {"(y := 3)", "(named_test y 3)"},
        {"a or b and c", "(or_test a (and_test b c))"},
        {"not a", "(not_expr a)"},
        {"a < b <= c", "(comparison a < b <= c)"},
        {"a == b != c >= d > e in f", "(comparison a == b != c >= d > e in f)"},
        {"a is not b", "(comparison a (comp_is (comp_is_not)) b)"},
        {"a is b", "(comparison a (comp_is -) b)"},
        {"a not in b", "(comparison a (comp_not_in) b)"},
        {"a | b ^ c & d", "(or_expr a (xor_expr b (and_expr c d)))"},
        {"a << b >> c", "(shift_expr a << b >> c)"},
        {"a + b - c", "(arith_expr a + b - c)"},
        {"a * b / c // d % e @ f", "(term a * b / c // d % e @ f)"},
        {"-a ** -b", "(unary_expr - (power a (unary_expr - b)))"},
        {"~+a", "(unary_expr ~ (unary_expr + a))"},
        {"a ** b ** c", "(power a (power b c))"},
        {"a.b.c", "(atom_trailers a (trailer_list (attr_trailer b) (attr_trailer c)))"},
        {"f(a, *b, c=1, **d)", "(atom_trailers f (call_trailer (arglist a (arg_star b) (arg_test c 1) (arg_dbl_star d))))"},
        {"f(x for x in y)", "(atom_trailers f (call_trailer (arg_test x (comp_for x y - -))))"},
        {"f(a := 1)", "(atom_trailers f (call_trailer (arg_test a (arg_walrus 1))))"},
        {"a[1:2:3]", "(atom_trailers a (index_trailer (slice_lower 1 (slice_after_lower (slice_upper_step 2 (slice_step 3))))))"},
        {"a[:]", "(atom_trailers a (index_trailer (slice_after_lower -)))"},
        {"a[::2]", "(atom_trailers a (index_trailer (slice_after_lower (slice_colon_step 2))))"},
        {"a[1:]", "(atom_trailers a (index_trailer (slice_lower 1 (slice_after_lower -))))"},
        {"a[x, y]", "(atom_trailers a (index_trailer (subscript_list x y)))"},
        {"(x, 1)", "(paren_atom (test_list_comp x 1))"},
        {"(x, y, z)", "(paren_atom (test_list_comp x y z))"},
        {"(x,)", "(paren_atom (test_list_comp x))"},
        {"(x)", "x"},
        {"()", "(paren_atom -)"},
        {"(yield)", "(yield_expr -)"},
        {"(i for i in y)", "(paren_atom (test_list_comp i (comp_for i y - -)))"},
        {"[]", "(bracket_atom -)"},
        {"[1]", "(bracket_atom 1)"},
        {"[1, 2]", "(bracket_atom (test_list_comp 1 2))"},
        {"[1, 2, 3,]", "(bracket_atom (test_list_comp 1 2 3))"},
        {"[x,]", "(bracket_atom (test_list_comp x))"},
        {"[*a, b]", "(bracket_atom (test_list_comp (star_expr a) b))"},
        {"[i for i in y if i]", "(bracket_atom (test_list_comp i (comp_for i y (comp_if i -) -)))"},
        {"[i for a in b for i in a]", "(bracket_atom (test_list_comp i (comp_for a b (comp_for i a - -) -)))"},
        {"{}", "(brace_atom -)"},
        {"{1: 2, 3: 4}", "(brace_atom (dict_or_set_maker (dict_or_set_item 1 2) (dict_or_set_comma (dict_or_set_item 3 4))))"},
        {"{1, 2, 3}", "(brace_atom (dict_or_set_maker 1 (dict_or_set_comma (dict_or_set_items 2 3))))"},
        {"{k: v for k in d}", "(brace_atom (dict_or_set_maker (dict_or_set_item k v) (comp_for k d - -)))"},
        {"'abc'", "'abc'"},
        {"'abcdefghijklmnopqrstu'", "{'abcdefghijklmnopqrstu'}"},
        {"b'ab'", "{b'ab'}"},
        {"1.5", "{1.5}"},
        {"...", "..."},
        {"None", "None"},
        {"f'{a}b'", "(atom_trailers '{}b' (trailer_list (attr_trailer format) (call_trailer (arglist a))))"},
    };
    CHECK_EVAL(cases);
    // The whole eval result keeps its newline node.
    EXPECT_EQ(parse_text("x + y", KL_PARSE_EVAL), "(arith_expr x + y)");
}

// Whether the runtime can make integers beyond the small range yet.
__attribute__((noinline)) bool have_big_ints() {
    // Tries 1 << 100 at run time under a guard: if that raises, integers beyond the small range
    // are not available. The Folding test picks its expected trees by this answer, so it holds
    // with either runtime.
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_apply_binary(KL_BIN_LSHIFT, kl_small(1), kl_small(100));
        // The guard must go before the return, while this frame still exists.
        kl_guard_pop();
        return true;
    }
    return false;
}

// Folding must give what run time would give, including rounding down: -7 // 2 is -4 and -7 % 3 is
// 2. Precedence is kept as well: 1 | 6 ^ 3 & 5 takes 3 & 5 = 1, then 6 ^ 1 = 7, then 1 | 7 = 7.
// Only operations on small int constants fold, so 1.5 * 2 and True + 1 stay. An operation that
// would fail, such as 1 // 0, also stays, so that the error comes when the code runs and not when
// it is parsed.
TEST(Parser, Folding) {
    // In and/or chains, constants that cannot decide the result are dropped and everything after a
    // deciding one is cut: x or True or y loses y but keeps x, which still has to be evaluated. A
    // tuple folds only if each of its items is constant, and a list does not fold because it must
    // be a new object each time. errno.ENOENT folds only as the whole expression; with a further
    // attribute behind it the names stay.
    static const case_t cases[] = {
        {"1 + 2 * 3", "7"},
        {"1 - 2 - 3", "-4"},
        {"~5", "-6"},
        {"-(3)", "-3"},
        {"7 % 3", "1"},
        {"-7 // 2", "-4"},
        {"-7 % 3", "2"},
        {"1 | 6 ^ 3 & 5", "7"},
        {"1 << 4 >> 2", "4"},
        {"-1 >> 100", "-1"},
        {"2 ** 61", "2305843009213693952"},
        {"(1)", "1"},
        {"(1 + 2) * x", "(term 3 * x)"},
        // Left to run time.
        {"2 ** -1", "(power 2 -1)"},
        {"1 / 2", "(term 1 / 2)"},
        {"1 // 0", "(term 1 // 0)"},
        {"1 % 0", "(term 1 % 0)"},
        {"1 << -1", "(shift_expr 1 << -1)"},
        {"a @ b", "(term a @ b)"},
        {"1 + x", "(arith_expr 1 + x)"},
        {"1.5 * 2", "(term {1.5} * 2)"},
        {"True + 1", "(arith_expr True + 1)"},
        // Results too wide to fold at compile time.
        {"2**10**9", "(power 2 1000000000)"},
        {"1 << 1000000", "(shift_expr 1 << 1000000)"},
        {"3 ** 4611686018427387903", "(power 3 4611686018427387903)"},
        // Logic over constants.
        {"x or True or y", "(or_test x True)"},
        {"False or y", "y"},
        {"0 and f()", "0"},
        {"1 and x and 2", "(and_test x 2)"},
        {"'' or ()", "(paren_atom -)"},
        {"not 0", "True"},
        {"not 'a'", "False"},
        {"not x", "(not_expr x)"},
        // Constant tuples.
        {"1,", "{(1,)}"},
        {"(1, 2, 3)", "{(1, 2, 3)}"},
        {"(1, 2)", "{(1, 2)}"},
        {"(1,)", "{(1,)}"},
        {"((), 1)", "{((), 1)}"},
        {"(None, 'a', ..., (1, 2))", "{(None, 'a', Ellipsis, (1, 2))}"},
        {"[1, 2]", "(bracket_atom (test_list_comp 1 2))"},
        {"(1, x)", "(paren_atom (test_list_comp 1 x))"},
        // Module constants.
        {"errno.ENOENT", "2"},
        {"errno.foo", "(atom_trailers errno (attr_trailer foo))"},
        {"errno.ENOENT.x", "(atom_trailers errno (trailer_list (attr_trailer ENOENT) (attr_trailer x)))"},
    };
    CHECK_EVAL(cases);
    // A tuple without parentheses folds like one with them, also as a return value or an index. A
    // statement that is only a constant becomes pass_stmt, but a bare name stays, because looking
    // it up can raise.
    static const case_t file_cases[] = {
        {"x = (1, 2, 3)\n", "(expr_stmt x {(1, 2, 3)})"},
        {"return 1, 2\n", "(return_stmt {(1, 2)})"},
        {"a[1, 2]\n", "(expr_stmt (atom_trailers a (index_trailer {(1, 2)})) -)"},
        {"f((1,))\n", "(expr_stmt (atom_trailers f (call_trailer {(1,)})) -)"},
        {"x = 1, 2\n", "(expr_stmt x {(1, 2)})"},
        // Constant statements cost nothing in a file.
        {"'doc'\n", "(pass_stmt)"},
        {"1 + 2\n", "(pass_stmt)"},
        {"(1, 2)\n", "(pass_stmt)"},
        {"None\n", "(pass_stmt)"},
        {"x\n", "(expr_stmt x -)"},
    };
    CHECK_FILE(file_cases);
    // At the prompt a constant statement prints, so it stays.
    static const case_t single_cases[] = {
        {"'doc'\n", "(expr_stmt 'doc' -)"},
        {"1 + 1\n", "(expr_stmt 2 -)"},
        {"if x:\n  y\n\n", "(if_stmt x (expr_stmt y -) - -)"},
    };
    // Called directly because the two CHECK macros cover only the file and eval kinds.
    check_cases(single_cases, sizeof single_cases / sizeof single_cases[0], KL_PARSE_SINGLE);
    // Big integers, once the runtime has them, fold as constants.
    if (have_big_ints()) {
        // Folding happens inside out, first the shift and then the minus. 2 ** 62 is one more than
        // the largest small int, so it is the first power of two that needs a big integer. 2 **
        // 401 stays unfolded even though the runtime could compute it, since the size of a folded
        // result is limited.
        EXPECT_EQ(parse_text("-(1 << 100)", KL_PARSE_EVAL), "{-1267650600228229401496703205376}");
        EXPECT_EQ(parse_text("2 ** 62", KL_PARSE_EVAL), "{4611686018427387904}");
        EXPECT_EQ(parse_text("2 ** 401", KL_PARSE_EVAL), "(power 2 401)");
    } else {
        // Without big integers the parser must leave these expressions for run time and not raise
        // on its own.
        EXPECT_EQ(parse_text("-(1 << 100)", KL_PARSE_EVAL), "(unary_expr - (shift_expr 1 << 100))");
        EXPECT_EQ(parse_text("2 ** 62", KL_PARSE_EVAL), "(power 2 62)");
    }
}

TEST(Parser, ConstDeclarations) {
    // A name with a leading underscore is replaced wherever it is read, and its assignment becomes
    // pass_stmt, so it does not exist at run time. Without the underscore the assignment stays,
    // with the folded value. Replacement comes before folding: L = const(1 << 4) makes L + 1 into
    // 17. In the last case x is an ordinary variable and not a declared constant, so const(x)
    // raises although x has just been set to 1.
    static const case_t cases[] = {
        {"_L = const(10)\nx = _L\n", "(file_lines (pass_stmt) (expr_stmt x 10))"},
        {"L = const(1 << 4)\ny = L + 1\n", "(file_lines (expr_stmt L 16) (expr_stmt y 17))"},
        {"_T = const((1, 2))\nx = _T\n", "(file_lines (pass_stmt) (expr_stmt x {(1, 2)}))"},
        {"_S = const('s')\nx = _S\n", "(file_lines (pass_stmt) (expr_stmt x 's'))"},
        {"_N = const(None)\nx = _N\n", "(file_lines (pass_stmt) (expr_stmt x None))"},
        // Only atoms are replaced: attributes and targets keep the name.
        {"_A = const(1)\na._A = _A\n", "(file_lines (pass_stmt) (expr_stmt (atom_trailers a (attr_trailer _A)) 1))"},
        {"_A = const(1)\ndef f(_A): pass\n", "(file_lines (pass_stmt) (funcdef f _A - (pass_stmt) -))"},
        // Not declarations: several targets, an annotation, no argument.
        {"A = B = const(1)\n", "(expr_stmt A (assign_list B (atom_trailers const (call_trailer 1))))"},
        {"A: int = const(1)\n", "(expr_stmt A (ann_assign int (atom_trailers const (call_trailer 1))))"},
        {"A = const()\n", "(expr_stmt A (atom_trailers const (call_trailer -)))"},
        // Errors: the value must be a constant.
        {"X = const(f())\n", "RAISED SyntaxError line 1"},
        {"x = 1\nX = const(x)\n", "RAISED SyntaxError line 2"},
    };
    CHECK_FILE(cases);
}

TEST(Parser, Errors) {
    static const case_t cases[] = {
        {"x = (1,\n", "RAISED SyntaxError line 2"},
        {"x = 1 +\n", "RAISED SyntaxError line 1"},
        {"x = [1\ny = 2\n", "RAISED SyntaxError line 2"},
        {"  x = 1\n", "RAISED IndentationError line 1"},
        {"if x:\n  y\n z\n", "RAISED IndentationError line 2"},  // the mismatch ends line 2
        {"x = 1\n    y = 2\n", "RAISED IndentationError line 2"},
        {"if x:\ny\n", "RAISED SyntaxError line 2"},
        {"1 2\n", "RAISED SyntaxError line 1"},
        {"def f(:\n  pass\n", "RAISED SyntaxError line 1"},
        {"x = 1\n\nclass\n", "RAISED SyntaxError line 3"},
        {"a, b\n= 1\n", "RAISED SyntaxError line 2"},
        {"x = $\n", "RAISED SyntaxError line 1"},
        {"x = 'abc\n", "RAISED SyntaxError line 1"},
        {"x = rf'{a}'\n", "RAISED SyntaxError line 1"},
        {"x = 0x\n", "RAISED SyntaxError line 1"},
        {"a < \n", "RAISED SyntaxError line 1"},
        {"a, b = = 1\n", "RAISED SyntaxError line 1"},
        {"from import x\n", "RAISED SyntaxError line 1"},
        {"import a,\n", "RAISED SyntaxError line 1"},
        {"lambda x y: 0\n", "RAISED SyntaxError line 1"},
        // Text that is not UTF-8 in str literals (short and long) and names.
        {"x = 1\ny = 'ab\xa2" "c'\n", "RAISED SyntaxError line 2"},
        {"x = f\"{a!r:>{w}}\xa2 {b}\" + 1\n", "RAISED SyntaxError line 1"},
        {"x = 'a long text \xff that is not UTF-8'\n", "RAISED SyntaxError line 1"},
        {"\xff\xfe = 1\n", "RAISED SyntaxError line 1"},
    };
    CHECK_FILE(cases);
    // A name longer than an interned string can hold.
    std::string long_name = "x = " + std::string(300, 'a') + "\n";
    EXPECT_EQ(parse_text(long_name.c_str()), "RAISED SyntaxError line 1");
    // Non-ASCII UTF-8 names and texts are fine.
    EXPECT_EQ(parse_text("\xc3\xa9 = '\xc3\xa9'\n"), "(expr_stmt \xc3\xa9 '\xc3\xa9')");
    // Eval takes exactly one expression: a second line, an assignment or an empty source raises,
    // although the file kind accepts all three.
    EXPECT_EQ(parse_text("x\ny", KL_PARSE_EVAL), "RAISED SyntaxError line 2");
    EXPECT_EQ(parse_text("x = 1\n", KL_PARSE_EVAL), "RAISED SyntaxError line 1");
    EXPECT_EQ(parse_text("", KL_PARSE_EVAL), "RAISED SyntaxError line 1");
}

TEST(Parser, DeepNestingIsBounded) {
    // Deep nesting raises SyntaxError rather than exhausting any stack.
    static char buf[200000];
    // heads[i] and tails[i] belong together; the tail is empty where the construct needs no
    // closing text.
    const char *heads[] = {"(", "[", "not ", "-", "lambda: ", "f(", "x if y else "};
    const char *tails[] = {")", "]", "", "", "", ")", ""};
    for (size_t h = 0; h < sizeof heads / sizeof heads[0]; h++) {
        size_t n = 0, depth = 20000;
        size_t hl = strlen(heads[h]), tl = strlen(tails[h]);
        // The heads may fill only half of the buffer, so that the tails fit behind them. Short
        // heads reach the full 20000 levels, but the 12 characters of "x if y else " stop after
        // 8333, which still has to be too deep.
        for (size_t i = 0; i < depth && n + hl < sizeof buf / 2; i++, n += hl) memcpy(buf + n, heads[h], hl);
        buf[n++] = 'x';
        // Adds as many closers as there were openers, so the brackets balance and depth is the
        // only reason left to refuse the text. The bound keeps room for the terminator.
        for (size_t i = 0; i < depth && n + tl + 2 < sizeof buf; i++, n += tl) memcpy(buf + n, tails[h], tl);
        buf[n] = 0;
        EXPECT_EQ(parse_text(buf), "RAISED SyntaxError line 1") << "nesting " << heads[h];
    }
    // Moderate nesting parses, and long flat lists are not nesting.
    std::string s = std::string(50, '(') + "x" + std::string(50, ')');
    // Each of the 50 parentheses vanishes from the tree, so only the name is left.
    EXPECT_EQ(parse_text(s.c_str(), KL_PARSE_EVAL), "x");
    std::string flat = "x = [";
    // 5000 items on one level: the depth limit must count nesting and not the number of nodes.
    for (int i = 0; i < 5000; i++) flat += "a,";
    flat += "]\n";
    // Compares only the first 40 characters, enough to show that the list was parsed and did not
    // raise; the whole text has over 10000.
    EXPECT_EQ(parse_text(flat.c_str()).substr(0, 40), "(expr_stmt x (bracket_atom (test_list_co");
}

TEST(Parser, ReleasesTheTreeAndTheTokenizer) {
    // Repeated parses (and failures) must not leak: after a collection the
    // free heap returns to where it was.
    for (int round = 0; round < 2; round++) {
        // Collects before the first measurement, because garbage from earlier work that was freed
        // only later would add free space and hide a leak.
        kl_port_collect_garbage();
        kl_heap_info_t before, after;
        kl_heap_stats(&before);
        for (int i = 0; i < 50; i++) {
            // The first source succeeds and holds a float and a long string, so constant objects
            // are made as well. The second raises inside an open parenthesis, which exercises the
            // cleanup that parse_run cannot do itself.
            parse_text("def f(a, b):\n  return (a, b, 1.5, 'a long string literal here')\n");
            parse_text("x = (1,\n");
        }
        kl_port_collect_garbage();
        kl_heap_stats(&after);
        if (round == 1) {
            EXPECT_LE(before.used, after.used + 64 * 32) << "heap grew";
        }
        // Free space may shrink by at most 4096 over the 50 passes, so a steady loss of about 82
        // in each pass already fails.
        EXPECT_GE(after.free + 4096, before.free);
    }
}

TEST(Parser, ErrorMessages) {
    static const case_t cases[] = {
        {"x = )\n", "SyntaxError: invalid syntax"},
        {"  x\n", "IndentationError: unexpected indent"},
        {"if x:\n    y\n  z\n", "IndentationError: unindent doesn't match any outer indent level"},
        {"x = rf'{a}'\n", "SyntaxError: raw f-strings are not implemented"},
        {"X = const(y)\n", "SyntaxError: value of const() must be a constant"},
    };
    for (const case_t &c : cases) {
        // Calls parse_run directly because parse_text keeps only the type and the line, not the
        // message.
        kl_value_t exc = parse_run(c.src, KL_PARSE_FILE, &g_out);
        // Has to stop the test here, since without an exception there is nothing that could be
        // printed below.
        ASSERT_NE(exc, KL_NULL) << c.src;
        cbuf_t *b = &g_out;
        // Reuses the buffer for the message. Resetting len is enough, as the first write starts at
        // the front and puts a new terminator behind itself.
        b->len = 0;
        kl_printer_t p = {b, cbuf_add};
        kl_exc_print(&p, exc, KL_PRINT_EXC);
        EXPECT_STREQ(b->text, c.want) << c.src;
    }
}
