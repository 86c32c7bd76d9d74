// The parser: turns the token stream of one tokenizer into a parse tree for
// the compiler. It is table-driven and does not recurse (all nesting lives in
// two explicit stacks on the heap), folds constant expressions while it
// builds the tree and implements `const()` declarations.
//
// The tree
// --------
// Every tree word is a `kl_pnode_t`:
//
//   0                       null: an absent optional part
//   low bit 1               small-integer leaf: value * 2 + 1 (the same word
//                           as a small-integer value)
//   low four bits 0010      identifier leaf: interned-string id << 4
//   low four bits 0110      string leaf: interned-string id of a str literal << 4
//   low four bits 1010      token leaf: token kind (kl_lex_kind_t) << 4
//   low two bits 00, != 0   pointer to a struct node (kl_pnode_struct_t)
//
// A struct node holds its source line, its rule id (low 8 bits of
// `kind_count`) and its number of children (the bits above), then the
// children. Rule `const_object` (58) is a struct node with exactly one child
// that is not a parse node but a value word: a big integer, float, complex, a
// str that is not interned, a bytes object, or a tuple folded from constants.
//
// Children of a struct node are the results of its rule's arguments, in
// order, without syntax tokens. Tokens matched in a sequence rule become
// children only when they are NAMEs; tokens matched as an alternative of a
// "one of" rule always become children (operators such as "+" or "<=" reach
// the tree this way, as token leaves); tokens matched in a list become
// children except the separators of a separated list.
//
// Rules marked (pass single) make no node when exactly one of their
// children is non-null: that child is the result. Rules marked (add blank)
// carry one extra null child after their arguments, where the compiler
// stores the scope of a function, class, lambda or comprehension. A list
// rule with one element and no trailing separator makes no node: the element
// is the result (so 'x,' gives a one-element list node while 'x' stays x).
// "One of" rules never make nodes.
//
// Shapes the compiler meets (children in order):
//   file_input        [file_lines or a single statement or null]; a file with
//                     one statement gives that statement as the root
//   file_lines        statements...; a blank line (a NEWLINE matched by
//                     file_line) is a NEWLINE token leaf among them
//   eval_input        [testlist result, eval_newline node (no children)];
//                     without the final newline the expression alone
//   single_input      (never a node) a statement, or a NEWLINE token leaf
//   funcdef           NAME, param_list/param or null, return annotation or
//                     null, suite, blank
//   classdef          NAME, bases (null without parentheses, a class_bases
//                     node with a null child for '()', else an arglist
//                     node or a single argument), suite, blank
// A pass-single rule whose children are all null makes a node of its own
// rule with those null children (so '()' after a class name above).
//   lambdef           lambda_param_list/param or null, body, blank
//   expr_stmt         target(s), tail: null | ann_assign | aug_assign
//                     [aug_op token leaf, rhs] | assign_list [rhs...] | a
//                     single right-hand side
//   if_stmt           test, suite, elif_list/elif_clause or null, else suite
//                     or null
//   paren_atom        [null] for '()', [test_list_comp] for tuple displays
//                     and generator expressions; '(x)' is x itself and a
//                     constant tuple is a const_object node
//   test_list_comp    items... (a tuple/list display), or [item, comp_for]
//                     (a comprehension); one item alone means 'x,'
//   or_test/and_test  operands... (constant operands already dropped)
//   comparison, shift_expr, arith_expr, term
//                     operands alternating with operator token leaves (or a
//                     comp_not_in / comp_is node in comparisons)
//   unary_expr        [operator token leaf, operand]
//   power             [base, exponent]
//   atom_trailers     [atom, trailer_list node or a single trailer]
//   comp_for          targets, iterable, comp_iter or null, blank
// Constant statements (docstrings and the like) are turned into `pass_stmt`
// nodes with no children when parsing a file or an expression.
#pragma once

#include "core/kelbo.h"
#include "compiler/lexer.h"

typedef uintptr_t kl_pnode_t;

struct kl_pnode_struct_t {
    uint32_t line;          // source line
    uint32_t kind_count;    // rule id in the low 8 bits, child count above
    kl_pnode_t children[];
};
static_assert(sizeof(kl_pnode_struct_t) == 8);

// Leaf tags in the low four bits.
enum : uintptr_t {
    KL_PN_ID = 0x2,
    KL_PN_STR = 0x6,
    KL_PN_TOKEN = 0xa,
};

constexpr bool kl_pn_is_null(kl_pnode_t pn) { return pn == 0; }
constexpr bool kl_pn_is_leaf(kl_pnode_t pn) { return (pn & 3) != 0; }
constexpr bool kl_pn_is_small(kl_pnode_t pn) { return (pn & 1) != 0; }
constexpr kl_int_t kl_pn_small(kl_pnode_t pn) { return (kl_int_t)pn >> 1; }
constexpr bool kl_pn_is_id(kl_pnode_t pn) { return (pn & 15) == KL_PN_ID; }
constexpr bool kl_pn_is_str(kl_pnode_t pn) { return (pn & 15) == KL_PN_STR; }
constexpr bool kl_pn_is_token(kl_pnode_t pn) { return (pn & 15) == KL_PN_TOKEN; }
constexpr bool kl_pn_is_token_of(kl_pnode_t pn, kl_lex_kind_t k) {
    return pn == (((kl_pnode_t)k << 4) | KL_PN_TOKEN);
}
// Interned-string id of an identifier or string leaf; token kind of a token leaf.
constexpr uintptr_t kl_pn_leaf_arg(kl_pnode_t pn) { return pn >> 4; }
constexpr bool kl_pn_is_struct(kl_pnode_t pn) { return (pn & 3) == 0 && pn != 0; }

constexpr kl_pnode_t kl_pn_make_small(kl_int_t v) { return ((kl_pnode_t)v << 1) | 1; }
constexpr kl_pnode_t kl_pn_make_id(kl_qstr_t q) { return ((kl_pnode_t)q << 4) | KL_PN_ID; }
constexpr kl_pnode_t kl_pn_make_str(kl_qstr_t q) { return ((kl_pnode_t)q << 4) | KL_PN_STR; }
constexpr kl_pnode_t kl_pn_make_token(kl_lex_kind_t k) { return ((kl_pnode_t)k << 4) | KL_PN_TOKEN; }

inline kl_pnode_struct_t *kl_pn_struct(kl_pnode_t pn) { return reinterpret_cast<kl_pnode_struct_t *>(pn); }
inline unsigned kl_pn_rule(kl_pnode_t pn) { return kl_pn_struct(pn)->kind_count & 0xff; }
inline size_t kl_pn_count(kl_pnode_t pn) { return kl_pn_struct(pn)->kind_count >> 8; }
inline size_t kl_pn_line(kl_pnode_t pn) { return kl_pn_struct(pn)->line; }
inline kl_pnode_t kl_pn_child(kl_pnode_t pn, size_t i) { return kl_pn_struct(pn)->children[i]; }
// True when pn is a struct node of the given rule.
inline bool kl_pn_is_rule(kl_pnode_t pn, unsigned rule) {
    return kl_pn_is_struct(pn) && kl_pn_rule(pn) == rule;
}

// Grammar rule ids. 0-58 are the rules the compiler dispatches on; the rest
// are auxiliary rules, some of which still appear as struct nodes.
enum kl_rule_id_t : uint8_t {
    KL_RULE_file_input,             // 0
    KL_RULE_file_lines,
    KL_RULE_decorated,
    KL_RULE_funcdef,
    KL_RULE_small_stmt_list,
    KL_RULE_expr_stmt,              // 5
    KL_RULE_star_expr_list,
    KL_RULE_del_stmt,
    KL_RULE_pass_stmt,
    KL_RULE_break_stmt,
    KL_RULE_continue_stmt,          // 10
    KL_RULE_return_stmt,
    KL_RULE_yield_stmt,
    KL_RULE_raise_stmt,
    KL_RULE_import_name,
    KL_RULE_import_from,            // 15
    KL_RULE_global_stmt,
    KL_RULE_nonlocal_stmt,
    KL_RULE_assert_stmt,
    KL_RULE_async_stmt,
    KL_RULE_if_stmt,                // 20
    KL_RULE_while_stmt,
    KL_RULE_for_stmt,
    KL_RULE_try_stmt,
    KL_RULE_with_stmt,
    KL_RULE_block_stmts,            // 25
    KL_RULE_named_test,
    KL_RULE_cond_test,
    KL_RULE_lambdef,
    KL_RULE_lambdef_nocond,
    KL_RULE_or_test,                // 30
    KL_RULE_and_test,
    KL_RULE_not_expr,
    KL_RULE_comparison,
    KL_RULE_star_expr,
    KL_RULE_or_expr,                // 35
    KL_RULE_xor_expr,
    KL_RULE_and_expr,
    KL_RULE_shift_expr,
    KL_RULE_arith_expr,
    KL_RULE_term,                   // 40
    KL_RULE_unary_expr,
    KL_RULE_power,
    KL_RULE_await_expr,
    KL_RULE_atom_trailers,
    KL_RULE_paren_atom,             // 45
    KL_RULE_bracket_atom,
    KL_RULE_brace_atom,
    KL_RULE_call_trailer,
    KL_RULE_index_trailer,
    KL_RULE_attr_trailer,           // 50
    KL_RULE_subscript_list,
    KL_RULE_slice_lower,
    KL_RULE_slice_after_lower,
    KL_RULE_testlist,
    KL_RULE_dict_or_set_item,       // 55
    KL_RULE_classdef,
    KL_RULE_yield_expr,
    KL_RULE_const_object,           // 58
    KL_RULE_colon_test,
    KL_RULE_equal_test,             // 60
    KL_RULE_single_input,
    KL_RULE_file_line,
    KL_RULE_eval_input,
    KL_RULE_eval_newline,
    KL_RULE_decorator,              // 65
    KL_RULE_decorator_list,
    KL_RULE_decorated_body,
    KL_RULE_async_funcdef,
    KL_RULE_return_annotation,
    KL_RULE_param_list,             // 70
    KL_RULE_param_item,
    KL_RULE_param_name,
    KL_RULE_param_star,
    KL_RULE_param_dbl_star,
    KL_RULE_star_param_name,        // 75
    KL_RULE_lambda_param_list,
    KL_RULE_lambda_param_item,
    KL_RULE_lambda_param_name,
    KL_RULE_lambda_param_star,
    KL_RULE_lambda_param_dbl_star,  // 80
    KL_RULE_lambda_star_name,
    KL_RULE_stmt,
    KL_RULE_simple_stmt,
    KL_RULE_small_stmt,
    KL_RULE_expr_stmt_tail,         // 85
    KL_RULE_aug_assign,
    KL_RULE_assign_list,
    KL_RULE_assign_value,
    KL_RULE_assign_rhs,
    KL_RULE_star_or_test,           // 90
    KL_RULE_ann_assign,
    KL_RULE_aug_op,
    KL_RULE_flow_stmt,
    KL_RULE_raise_arg,
    KL_RULE_raise_from,             // 95
    KL_RULE_import_stmt,
    KL_RULE_import_from_module,
    KL_RULE_import_from_relative,
    KL_RULE_import_from_what,
    KL_RULE_import_names_paren,     // 100
    KL_RULE_import_dots,
    KL_RULE_import_dot,
    KL_RULE_import_as_name,
    KL_RULE_dotted_as_name,
    KL_RULE_as_name,                // 105
    KL_RULE_import_as_names,
    KL_RULE_dotted_as_names,
    KL_RULE_dotted_name,
    KL_RULE_name_list,
    KL_RULE_assert_msg,             // 110
    KL_RULE_compound_stmt,
    KL_RULE_async_body,
    KL_RULE_elif_list,
    KL_RULE_elif_clause,
    KL_RULE_try_tail,               // 115
    KL_RULE_try_handlers,
    KL_RULE_except_clause,
    KL_RULE_except_spec,
    KL_RULE_except_list,
    KL_RULE_finally_clause,         // 120
    KL_RULE_else_clause,
    KL_RULE_with_item_list,
    KL_RULE_with_item,
    KL_RULE_with_as,
    KL_RULE_suite,                  // 125
    KL_RULE_suite_block,
    KL_RULE_walrus_tail,
    KL_RULE_test,
    KL_RULE_cond_tail,
    KL_RULE_test_nocond,            // 130
    KL_RULE_not_test,
    KL_RULE_comp_op,
    KL_RULE_comp_not_in,
    KL_RULE_comp_is,
    KL_RULE_comp_is_not,            // 135
    KL_RULE_shift_op,
    KL_RULE_arith_op,
    KL_RULE_term_op,
    KL_RULE_factor,
    KL_RULE_unary_operator,         // 140
    KL_RULE_atom_expr,
    KL_RULE_trailer_list,
    KL_RULE_power_tail,
    KL_RULE_atom,
    KL_RULE_paren_contents,         // 145
    KL_RULE_test_list_comp,
    KL_RULE_comp_item,
    KL_RULE_comp_tail,
    KL_RULE_comp_comma_tail,
    KL_RULE_comp_more_items,        // 150
    KL_RULE_trailer,
    KL_RULE_subscript_item,
    KL_RULE_slice_tail,
    KL_RULE_slice_colon_step,
    KL_RULE_slice_upper_step,       // 155
    KL_RULE_slice_step,
    KL_RULE_exprlist,
    KL_RULE_expr_item,
    KL_RULE_dict_or_set_maker,
    KL_RULE_dict_or_set_tail,       // 160
    KL_RULE_dict_or_set_comma,
    KL_RULE_dict_or_set_items,
    KL_RULE_class_bases,
    KL_RULE_arglist,
    KL_RULE_argument,               // 165
    KL_RULE_arg_star,
    KL_RULE_arg_dbl_star,
    KL_RULE_arg_test,
    KL_RULE_arg_tail,
    KL_RULE_arg_walrus,             // 170
    KL_RULE_comp_iter,
    KL_RULE_comp_for,
    KL_RULE_comp_if,
    KL_RULE_yield_arg,
    KL_RULE_yield_from,             // 175
    KL_RULE_COUNT
};
static_assert(KL_RULE_const_object == 58 && KL_RULE_single_input == 61 &&
              KL_RULE_eval_input == 63 && KL_RULE_import_names_paren == 100 &&
              KL_RULE_yield_from == 175 && KL_RULE_COUNT == 176);

// The value word held by a const_object node.
inline kl_value_t kl_pn_const_value(kl_pnode_t pn) { return (kl_value_t)kl_pn_child(pn, 0); }

// Input kinds of kl_parse_source and their start rules.
enum kl_parse_input_t : int {
    KL_PARSE_SINGLE = 0,    // one interactive statement (single_input)
    KL_PARSE_FILE = 1,      // a module (file_input)
    KL_PARSE_EVAL = 2,      // an expression list (eval_input)
};

// A node chunk: two header words, then the nodes. While the chunk is being
// filled `used` is its used byte count (header included); once retired onto
// the chain it holds the link to the previously retired chunk.
struct kl_pchunk_t {
    size_t alloc;           // bytes of the block
    uintptr_t used;         // used bytes, or the chain link once retired
};

// The parse result. The chunk chain keeps every node alive; hand the result
// to the compiler and release it after compiling.
struct kl_parse_out_t {
    kl_pnode_t root;
    kl_pchunk_t *chunks;    // newest retired chunk; older ones through `used`
};

// Parses the tokens of `lex` with the start rule of `input_kind`. Always
// releases the tokenizer (also when it raises). Raises SyntaxError or
// IndentationError (one traceback entry: source name and the current
// token's line) on bad input.
kl_parse_out_t kl_parse_source(kl_lexer_state_t *lex, int input_kind);
// Frees every chunk of the chain and clears the result.
void kl_parse_tree_release(kl_parse_out_t *out);
