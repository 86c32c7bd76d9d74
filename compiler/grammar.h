// The grammar as constant rule tables for the parser. One entry per rule id,
// in id order: an act byte, an offset into the argument table, and the
// arguments themselves (token kinds and rule ids, tagged).
#pragma once

#include <initializer_list>
#include "compiler/lexer.h"
#include "compiler/parser.h"

// Act byte: bits 0-3 the argument count n (for lists the list kind), bits
// 4-5 the rule kind, bit 6 pass-single, bit 7 add-blank (both sequences only).
enum : uint8_t {
    // The kind values fill bits 4-5 as a two-bit number, and KL_ACT_LIST has the same bits as
    // KL_ACT_ONE_OF and KL_ACT_SEQ combined. A reader must therefore mask with KL_ACT_KIND_MASK
    // and compare for equality; testing a single bit would mistake a list for one of the other
    // kinds.
    KL_ACT_ONE_OF = 0x10,
    KL_ACT_SEQ = 0x20,
    KL_ACT_LIST = 0x30,
    KL_ACT_KIND_MASK = 0x30,
    // Both flags lie outside KL_ACT_KIND_MASK, so adding them does not disturb a kind comparison.
    // A sequence with the blank flag and eight arguments, such as funcdef, ends up as 0x80 + 0x20
    // + 8 = 0xa8.
    KL_ACT_PASS = 0x40,
    KL_ACT_BLANK = 0x80,
    // List kinds in the low bits of a list rule's act byte.
    KL_LIST_SEP = 1,        // element separated by its second argument
    // This kind takes one argument, while the two separated kinds take two. A list has no room for
    // a count because its low bits hold these values, so the arity has to follow from the kind.
    KL_LIST_MANY = 2,       // one or more of its only argument
    KL_LIST_SEP_TRAIL = 3,  // separated, may end with the separator
};

// Argument words: kind in the top four bits, token kind or rule id below.
enum : uint16_t {
    // These are also numbers to compare after masking, not independent bits: KL_ARG_OPT equals
    // KL_ARG_TOKEN and KL_ARG_RULE combined. The low twelve bits hold the id, so token kinds and
    // rule ids must stay below 0x1000 or they would run into the kind.
    KL_ARG_TOKEN = 0x1000,
    KL_ARG_RULE = 0x2000,
    KL_ARG_OPT = 0x3000,
    KL_ARG_KIND_MASK = 0xf000,
};

// The name is pasted onto the KL_TOK_ prefix, so a misspelled token fails to compile. Both
// operands are combined as plain integers and the result is cast back to the 16-bit width of the
// argument table.
#define KL_T(tok) (uint16_t)(KL_ARG_TOKEN | (unsigned)KL_TOK_##tok)
// A reference to a required rule. For example funcdef is entry 3 of the grammar, so KL_R(funcdef)
// becomes 0x2003.
#define KL_R(rule) (uint16_t)(KL_ARG_RULE | (unsigned)KL_RULE_##rule)
// Optional arguments can name rules but not tokens. An optional token therefore needs a small rule
// of its own, as eval_newline does for NEWLINE and comp_is_not for KW_NOT. With param_list at id
// 70, KL_O(param_list) is 0x3046.
#define KL_O(rule) (uint16_t)(KL_ARG_OPT | (unsigned)KL_RULE_##rule)

// The act macros for "one of" and sequence rules leave bits 0-3 at zero, since build() ORs the
// argument count into them. Putting a value there by hand would corrupt the count.
#define KL_ONE_OF (KL_ACT_ONE_OF)
#define KL_SEQ (KL_ACT_SEQ)
#define KL_SEQ_PASS (KL_ACT_SEQ | KL_ACT_PASS)
#define KL_SEQ_BLANK (KL_ACT_SEQ | KL_ACT_BLANK)
// List macros are complete act bytes: 0x31, 0x32 and 0x33 for the three kinds. The separator may
// be a token or a rule; comparison, for instance, uses the rule comp_op, so several different
// operators can stand between its elements.
#define KL_LIST_S (KL_ACT_LIST | KL_LIST_SEP)
#define KL_LIST_M (KL_ACT_LIST | KL_LIST_MANY)
#define KL_LIST_T (KL_ACT_LIST | KL_LIST_SEP_TRAIL)

// X(name, act, arguments...). For sequences and "one of" rules the argument
// count is filled into the act byte by the table builder below.
#define KL_GRAMMAR(X) \
    X(file_input, KL_SEQ_PASS, KL_O(file_lines)) \
    X(file_lines, KL_LIST_M, KL_R(file_line)) \
    X(decorated, KL_SEQ_PASS, KL_R(decorator_list), KL_R(decorated_body)) \
    X(funcdef, KL_SEQ_BLANK, KL_T(KW_DEF), KL_T(NAME), KL_T(DEL_PAREN_OPEN), KL_O(param_list), \
      KL_T(DEL_PAREN_CLOSE), KL_O(return_annotation), KL_T(DEL_COLON), KL_R(suite)) \
    X(small_stmt_list, KL_LIST_T, KL_R(small_stmt), KL_T(DEL_SEMICOLON)) \
    X(expr_stmt, KL_SEQ, KL_R(star_expr_list), KL_O(expr_stmt_tail)) \
    X(star_expr_list, KL_LIST_T, KL_R(star_or_test), KL_T(DEL_COMMA)) \
    X(del_stmt, KL_SEQ, KL_T(KW_DEL), KL_R(exprlist)) \
    X(pass_stmt, KL_SEQ, KL_T(KW_PASS)) \
    X(break_stmt, KL_SEQ, KL_T(KW_BREAK)) \
    X(continue_stmt, KL_SEQ, KL_T(KW_CONTINUE)) \
    X(return_stmt, KL_SEQ, KL_T(KW_RETURN), KL_O(testlist)) \
    X(yield_stmt, KL_SEQ, KL_R(yield_expr)) \
    X(raise_stmt, KL_SEQ, KL_T(KW_RAISE), KL_O(raise_arg)) \
    X(import_name, KL_SEQ, KL_T(KW_IMPORT), KL_R(dotted_as_names)) \
    X(import_from, KL_SEQ, KL_T(KW_FROM), KL_R(import_from_module), KL_T(KW_IMPORT), \
      KL_R(import_from_what)) \
    X(global_stmt, KL_SEQ, KL_T(KW_GLOBAL), KL_R(name_list)) \
    X(nonlocal_stmt, KL_SEQ, KL_T(KW_NONLOCAL), KL_R(name_list)) \
    X(assert_stmt, KL_SEQ, KL_T(KW_ASSERT), KL_R(test), KL_O(assert_msg)) \
    X(async_stmt, KL_SEQ, KL_T(KW_ASYNC), KL_R(async_body)) \
    X(if_stmt, KL_SEQ, KL_T(KW_IF), KL_R(named_test), KL_T(DEL_COLON), KL_R(suite), \
      KL_O(elif_list), KL_O(else_clause)) \
    X(while_stmt, KL_SEQ, KL_T(KW_WHILE), KL_R(named_test), KL_T(DEL_COLON), KL_R(suite), \
      KL_O(else_clause)) \
    X(for_stmt, KL_SEQ, KL_T(KW_FOR), KL_R(exprlist), KL_T(KW_IN), KL_R(testlist), \
      KL_T(DEL_COLON), KL_R(suite), KL_O(else_clause)) \
    X(try_stmt, KL_SEQ, KL_T(KW_TRY), KL_T(DEL_COLON), KL_R(suite), KL_R(try_tail)) \
    X(with_stmt, KL_SEQ, KL_T(KW_WITH), KL_R(with_item_list), KL_T(DEL_COLON), KL_R(suite)) \
    X(block_stmts, KL_LIST_M, KL_R(stmt)) \
    X(named_test, KL_SEQ_PASS, KL_R(test), KL_O(walrus_tail)) \
    X(cond_test, KL_SEQ_PASS, KL_R(or_test), KL_O(cond_tail)) \
    X(lambdef, KL_SEQ_BLANK, KL_T(KW_LAMBDA), KL_O(lambda_param_list), KL_T(DEL_COLON), KL_R(test)) \
    X(lambdef_nocond, KL_SEQ_BLANK, KL_T(KW_LAMBDA), KL_O(lambda_param_list), KL_T(DEL_COLON), \
      KL_R(test_nocond)) \
    X(or_test, KL_LIST_S, KL_R(and_test), KL_T(KW_OR)) \
    X(and_test, KL_LIST_S, KL_R(not_test), KL_T(KW_AND)) \
    X(not_expr, KL_SEQ, KL_T(KW_NOT), KL_R(not_test)) \
    X(comparison, KL_LIST_S, KL_R(or_expr), KL_R(comp_op)) \
    X(star_expr, KL_SEQ, KL_T(OP_STAR), KL_R(or_expr)) \
    X(or_expr, KL_LIST_S, KL_R(xor_expr), KL_T(OP_PIPE)) \
    X(xor_expr, KL_LIST_S, KL_R(and_expr), KL_T(OP_CARET)) \
    X(and_expr, KL_LIST_S, KL_R(shift_expr), KL_T(OP_AMPERSAND)) \
    X(shift_expr, KL_LIST_S, KL_R(arith_expr), KL_R(shift_op)) \
    X(arith_expr, KL_LIST_S, KL_R(term), KL_R(arith_op)) \
    X(term, KL_LIST_S, KL_R(factor), KL_R(term_op)) \
    X(unary_expr, KL_SEQ_PASS, KL_R(unary_operator), KL_R(factor)) \
    X(power, KL_SEQ_PASS, KL_R(atom_expr), KL_O(power_tail)) \
    X(await_expr, KL_SEQ, KL_T(KW_AWAIT), KL_R(atom), KL_O(trailer_list)) \
    X(atom_trailers, KL_SEQ_PASS, KL_R(atom), KL_O(trailer_list)) \
    X(paren_atom, KL_SEQ, KL_T(DEL_PAREN_OPEN), KL_O(paren_contents), KL_T(DEL_PAREN_CLOSE)) \
    X(bracket_atom, KL_SEQ, KL_T(DEL_BRACKET_OPEN), KL_O(test_list_comp), KL_T(DEL_BRACKET_CLOSE)) \
    X(brace_atom, KL_SEQ, KL_T(DEL_BRACE_OPEN), KL_O(dict_or_set_maker), KL_T(DEL_BRACE_CLOSE)) \
    X(call_trailer, KL_SEQ, KL_T(DEL_PAREN_OPEN), KL_O(arglist), KL_T(DEL_PAREN_CLOSE)) \
    X(index_trailer, KL_SEQ, KL_T(DEL_BRACKET_OPEN), KL_R(subscript_list), KL_T(DEL_BRACKET_CLOSE)) \
    X(attr_trailer, KL_SEQ, KL_T(DEL_PERIOD), KL_T(NAME)) \
    X(subscript_list, KL_LIST_T, KL_R(subscript_item), KL_T(DEL_COMMA)) \
    X(slice_lower, KL_SEQ_PASS, KL_R(test), KL_O(slice_after_lower)) \
    X(slice_after_lower, KL_SEQ, KL_T(DEL_COLON), KL_O(slice_tail)) \
    X(testlist, KL_LIST_T, KL_R(test), KL_T(DEL_COMMA)) \
    X(dict_or_set_item, KL_SEQ_PASS, KL_R(test), KL_O(colon_test)) \
    X(classdef, KL_SEQ_BLANK, KL_T(KW_CLASS), KL_T(NAME), KL_O(class_bases), KL_T(DEL_COLON), \
      KL_R(suite)) \
    X(yield_expr, KL_SEQ, KL_T(KW_YIELD), KL_O(yield_arg)) \
    X(const_object, KL_SEQ) \
    X(colon_test, KL_SEQ_PASS, KL_T(DEL_COLON), KL_R(test)) \
    X(equal_test, KL_SEQ_PASS, KL_T(DEL_EQUAL), KL_R(test)) \
    X(single_input, KL_ONE_OF, KL_T(NEWLINE), KL_R(simple_stmt), KL_R(compound_stmt)) \
    X(file_line, KL_ONE_OF, KL_T(NEWLINE), KL_R(stmt)) \
    X(eval_input, KL_SEQ_PASS, KL_R(testlist), KL_O(eval_newline)) \
    X(eval_newline, KL_SEQ, KL_T(NEWLINE)) \
    X(decorator, KL_SEQ, KL_T(OP_AT), KL_R(dotted_name), KL_O(call_trailer), KL_T(NEWLINE)) \
    X(decorator_list, KL_LIST_M, KL_R(decorator)) \
    X(decorated_body, KL_ONE_OF, KL_R(classdef), KL_R(funcdef), KL_R(async_funcdef)) \
    X(async_funcdef, KL_SEQ, KL_T(KW_ASYNC), KL_R(funcdef)) \
    X(return_annotation, KL_SEQ_PASS, KL_T(DEL_MINUS_MORE), KL_R(test)) \
    X(param_list, KL_LIST_T, KL_R(param_item), KL_T(DEL_COMMA)) \
    X(param_item, KL_ONE_OF, KL_R(param_name), KL_R(param_star), KL_R(param_dbl_star)) \
    X(param_name, KL_SEQ_PASS, KL_T(NAME), KL_O(colon_test), KL_O(equal_test)) \
    X(param_star, KL_SEQ, KL_T(OP_STAR), KL_O(star_param_name)) \
    X(param_dbl_star, KL_SEQ, KL_T(OP_DBL_STAR), KL_T(NAME), KL_O(colon_test)) \
    X(star_param_name, KL_SEQ, KL_T(NAME), KL_O(colon_test)) \
    X(lambda_param_list, KL_LIST_T, KL_R(lambda_param_item), KL_T(DEL_COMMA)) \
    X(lambda_param_item, KL_ONE_OF, KL_R(lambda_param_name), KL_R(lambda_param_star), \
      KL_R(lambda_param_dbl_star)) \
    X(lambda_param_name, KL_SEQ_PASS, KL_T(NAME), KL_O(equal_test)) \
    X(lambda_param_star, KL_SEQ, KL_T(OP_STAR), KL_O(lambda_star_name)) \
    X(lambda_param_dbl_star, KL_SEQ, KL_T(OP_DBL_STAR), KL_T(NAME)) \
    X(lambda_star_name, KL_SEQ_PASS, KL_T(NAME)) \
    X(stmt, KL_ONE_OF, KL_R(compound_stmt), KL_R(simple_stmt)) \
    X(simple_stmt, KL_SEQ_PASS, KL_R(small_stmt_list), KL_T(NEWLINE)) \
    X(small_stmt, KL_ONE_OF, KL_R(del_stmt), KL_R(pass_stmt), KL_R(flow_stmt), KL_R(import_stmt), \
      KL_R(global_stmt), KL_R(nonlocal_stmt), KL_R(assert_stmt), KL_R(expr_stmt)) \
    X(expr_stmt_tail, KL_ONE_OF, KL_R(ann_assign), KL_R(aug_assign), KL_R(assign_list)) \
    X(aug_assign, KL_SEQ_PASS, KL_R(aug_op), KL_R(assign_rhs)) \
    X(assign_list, KL_LIST_M, KL_R(assign_value)) \
    X(assign_value, KL_SEQ_PASS, KL_T(DEL_EQUAL), KL_R(assign_rhs)) \
    X(assign_rhs, KL_ONE_OF, KL_R(yield_expr), KL_R(star_expr_list)) \
    X(star_or_test, KL_ONE_OF, KL_R(star_expr), KL_R(test)) \
    X(ann_assign, KL_SEQ, KL_T(DEL_COLON), KL_R(test), KL_O(assign_value)) \
    X(aug_op, KL_ONE_OF, KL_T(DEL_PLUS_EQUAL), KL_T(DEL_MINUS_EQUAL), KL_T(DEL_STAR_EQUAL), \
      KL_T(DEL_AT_EQUAL), KL_T(DEL_SLASH_EQUAL), KL_T(DEL_PERCENT_EQUAL), \
      KL_T(DEL_AMPERSAND_EQUAL), KL_T(DEL_PIPE_EQUAL), KL_T(DEL_CARET_EQUAL), \
      KL_T(DEL_DBL_LESS_EQUAL), KL_T(DEL_DBL_MORE_EQUAL), KL_T(DEL_DBL_STAR_EQUAL), \
      KL_T(DEL_DBL_SLASH_EQUAL)) \
    X(flow_stmt, KL_ONE_OF, KL_R(break_stmt), KL_R(continue_stmt), KL_R(return_stmt), \
      KL_R(raise_stmt), KL_R(yield_stmt)) \
    X(raise_arg, KL_SEQ_PASS, KL_R(test), KL_O(raise_from)) \
    X(raise_from, KL_SEQ_PASS, KL_T(KW_FROM), KL_R(test)) \
    X(import_stmt, KL_ONE_OF, KL_R(import_name), KL_R(import_from)) \
    X(import_from_module, KL_ONE_OF, KL_R(dotted_name), KL_R(import_from_relative)) \
    X(import_from_relative, KL_SEQ_PASS, KL_R(import_dots), KL_O(dotted_name)) \
    X(import_from_what, KL_ONE_OF, KL_T(OP_STAR), KL_R(import_names_paren), KL_R(import_as_names)) \
    X(import_names_paren, KL_SEQ_PASS, KL_T(DEL_PAREN_OPEN), KL_R(import_as_names), \
      KL_T(DEL_PAREN_CLOSE)) \
    X(import_dots, KL_LIST_M, KL_R(import_dot)) \
    X(import_dot, KL_ONE_OF, KL_T(DEL_PERIOD), KL_T(ELLIPSIS)) \
    X(import_as_name, KL_SEQ, KL_T(NAME), KL_O(as_name)) \
    X(dotted_as_name, KL_SEQ_PASS, KL_R(dotted_name), KL_O(as_name)) \
    X(as_name, KL_SEQ_PASS, KL_T(KW_AS), KL_T(NAME)) \
    X(import_as_names, KL_LIST_T, KL_R(import_as_name), KL_T(DEL_COMMA)) \
    X(dotted_as_names, KL_LIST_S, KL_R(dotted_as_name), KL_T(DEL_COMMA)) \
    X(dotted_name, KL_LIST_S, KL_T(NAME), KL_T(DEL_PERIOD)) \
    X(name_list, KL_LIST_S, KL_T(NAME), KL_T(DEL_COMMA)) \
    X(assert_msg, KL_SEQ_PASS, KL_T(DEL_COMMA), KL_R(test)) \
    X(compound_stmt, KL_ONE_OF, KL_R(if_stmt), KL_R(while_stmt), KL_R(for_stmt), KL_R(try_stmt), \
      KL_R(with_stmt), KL_R(funcdef), KL_R(classdef), KL_R(decorated), KL_R(async_stmt)) \
    X(async_body, KL_ONE_OF, KL_R(funcdef), KL_R(with_stmt), KL_R(for_stmt)) \
    X(elif_list, KL_LIST_M, KL_R(elif_clause)) \
    X(elif_clause, KL_SEQ, KL_T(KW_ELIF), KL_R(named_test), KL_T(DEL_COLON), KL_R(suite)) \
    X(try_tail, KL_ONE_OF, KL_R(try_handlers), KL_R(finally_clause)) \
    X(try_handlers, KL_SEQ_PASS, KL_R(except_list), KL_O(else_clause), KL_O(finally_clause)) \
    X(except_clause, KL_SEQ, KL_T(KW_EXCEPT), KL_O(except_spec), KL_T(DEL_COLON), KL_R(suite)) \
    X(except_spec, KL_SEQ_PASS, KL_R(test), KL_O(as_name)) \
    X(except_list, KL_LIST_M, KL_R(except_clause)) \
    X(finally_clause, KL_SEQ, KL_T(KW_FINALLY), KL_T(DEL_COLON), KL_R(suite)) \
    X(else_clause, KL_SEQ_PASS, KL_T(KW_ELSE), KL_T(DEL_COLON), KL_R(suite)) \
    X(with_item_list, KL_LIST_S, KL_R(with_item), KL_T(DEL_COMMA)) \
    X(with_item, KL_SEQ_PASS, KL_R(test), KL_O(with_as)) \
    X(with_as, KL_SEQ_PASS, KL_T(KW_AS), KL_R(or_expr)) \
    X(suite, KL_ONE_OF, KL_R(suite_block), KL_R(simple_stmt)) \
    X(suite_block, KL_SEQ_PASS, KL_T(NEWLINE), KL_T(INDENT), KL_R(block_stmts), KL_T(DEDENT)) \
    X(walrus_tail, KL_SEQ_PASS, KL_T(OP_ASSIGN_EXPR), KL_R(test)) \
    X(test, KL_ONE_OF, KL_R(lambdef), KL_R(cond_test)) \
    X(cond_tail, KL_SEQ, KL_T(KW_IF), KL_R(or_test), KL_T(KW_ELSE), KL_R(test)) \
    X(test_nocond, KL_ONE_OF, KL_R(lambdef_nocond), KL_R(or_test)) \
    X(not_test, KL_ONE_OF, KL_R(not_expr), KL_R(comparison)) \
    X(comp_op, KL_ONE_OF, KL_T(OP_LESS), KL_T(OP_MORE), KL_T(OP_DBL_EQUAL), KL_T(OP_LESS_EQUAL), \
      KL_T(OP_MORE_EQUAL), KL_T(OP_NOT_EQUAL), KL_T(KW_IN), KL_R(comp_not_in), KL_R(comp_is)) \
    X(comp_not_in, KL_SEQ, KL_T(KW_NOT), KL_T(KW_IN)) \
    X(comp_is, KL_SEQ, KL_T(KW_IS), KL_O(comp_is_not)) \
    X(comp_is_not, KL_SEQ, KL_T(KW_NOT)) \
    X(shift_op, KL_ONE_OF, KL_T(OP_DBL_LESS), KL_T(OP_DBL_MORE)) \
    X(arith_op, KL_ONE_OF, KL_T(OP_PLUS), KL_T(OP_MINUS)) \
    X(term_op, KL_ONE_OF, KL_T(OP_STAR), KL_T(OP_AT), KL_T(OP_SLASH), KL_T(OP_PERCENT), \
      KL_T(OP_DBL_SLASH)) \
    X(factor, KL_ONE_OF, KL_R(unary_expr), KL_R(power)) \
    X(unary_operator, KL_ONE_OF, KL_T(OP_PLUS), KL_T(OP_MINUS), KL_T(OP_TILDE)) \
    X(atom_expr, KL_ONE_OF, KL_R(await_expr), KL_R(atom_trailers)) \
    X(trailer_list, KL_LIST_M, KL_R(trailer)) \
    X(power_tail, KL_SEQ_PASS, KL_T(OP_DBL_STAR), KL_R(factor)) \
    X(atom, KL_ONE_OF, KL_T(NAME), KL_T(INTEGER), KL_T(FLOAT_OR_IMAG), KL_T(STRING), KL_T(BYTES), \
      KL_T(ELLIPSIS), KL_T(KW_NONE), KL_T(KW_TRUE), KL_T(KW_FALSE), KL_R(paren_atom), \
      KL_R(bracket_atom), KL_R(brace_atom)) \
    X(paren_contents, KL_ONE_OF, KL_R(yield_expr), KL_R(test_list_comp)) \
    X(test_list_comp, KL_SEQ_PASS, KL_R(comp_item), KL_O(comp_tail)) \
    X(comp_item, KL_ONE_OF, KL_R(star_expr), KL_R(named_test)) \
    X(comp_tail, KL_ONE_OF, KL_R(comp_for), KL_R(comp_comma_tail)) \
    X(comp_comma_tail, KL_SEQ_PASS, KL_T(DEL_COMMA), KL_O(comp_more_items)) \
    X(comp_more_items, KL_LIST_T, KL_R(comp_item), KL_T(DEL_COMMA)) \
    X(trailer, KL_ONE_OF, KL_R(call_trailer), KL_R(index_trailer), KL_R(attr_trailer)) \
    X(subscript_item, KL_ONE_OF, KL_R(slice_after_lower), KL_R(slice_lower)) \
    X(slice_tail, KL_ONE_OF, KL_R(slice_colon_step), KL_R(slice_upper_step)) \
    X(slice_colon_step, KL_SEQ, KL_T(DEL_COLON), KL_O(test)) \
    X(slice_upper_step, KL_SEQ_PASS, KL_R(test), KL_O(slice_step)) \
    X(slice_step, KL_SEQ, KL_T(DEL_COLON), KL_O(test)) \
    X(exprlist, KL_LIST_T, KL_R(expr_item), KL_T(DEL_COMMA)) \
    X(expr_item, KL_ONE_OF, KL_R(star_expr), KL_R(or_expr)) \
    X(dict_or_set_maker, KL_SEQ_PASS, KL_R(dict_or_set_item), KL_O(dict_or_set_tail)) \
    X(dict_or_set_tail, KL_ONE_OF, KL_R(comp_for), KL_R(dict_or_set_comma)) \
    X(dict_or_set_comma, KL_SEQ, KL_T(DEL_COMMA), KL_O(dict_or_set_items)) \
    X(dict_or_set_items, KL_LIST_T, KL_R(dict_or_set_item), KL_T(DEL_COMMA)) \
    X(class_bases, KL_SEQ_PASS, KL_T(DEL_PAREN_OPEN), KL_O(arglist), KL_T(DEL_PAREN_CLOSE)) \
    X(arglist, KL_LIST_T, KL_R(argument), KL_T(DEL_COMMA)) \
    X(argument, KL_ONE_OF, KL_R(arg_star), KL_R(arg_dbl_star), KL_R(arg_test)) \
    X(arg_star, KL_SEQ, KL_T(OP_STAR), KL_R(test)) \
    X(arg_dbl_star, KL_SEQ, KL_T(OP_DBL_STAR), KL_R(test)) \
    X(arg_test, KL_SEQ_PASS, KL_R(test), KL_O(arg_tail)) \
    X(arg_tail, KL_ONE_OF, KL_R(comp_for), KL_R(equal_test), KL_R(arg_walrus)) \
    X(arg_walrus, KL_SEQ, KL_T(OP_ASSIGN_EXPR), KL_R(test)) \
    X(comp_iter, KL_ONE_OF, KL_R(comp_for), KL_R(comp_if)) \
    X(comp_for, KL_SEQ_BLANK, KL_T(KW_FOR), KL_R(exprlist), KL_T(KW_IN), KL_R(or_test), \
      KL_O(comp_iter)) \
    X(comp_if, KL_SEQ, KL_T(KW_IF), KL_R(test_nocond), KL_O(comp_iter)) \
    X(yield_arg, KL_ONE_OF, KL_R(yield_from), KL_R(testlist)) \
    X(yield_from, KL_SEQ, KL_T(KW_FROM), KL_R(test))

namespace kl_grammar {

// Counting through an initializer list lets an empty argument list give 0, which const_object
// needs. An array measured with sizeof could not be empty.
constexpr size_t count(std::initializer_list<uint16_t> args) { return args.size(); }

// Each of these helpers picks one column out of a grammar entry. Expanding the same KL_GRAMMAR
// list with each of them keeps the resulting arrays in step, so index i means the same rule in
// ids, raw_act and nargs.
#define KL__G_ID(name, act, ...) KL_RULE_##name,
#define KL__G_ACT(name, act, ...) (uint8_t)(act),
#define KL__G_NARGS(name, act, ...) (uint8_t)count({__VA_ARGS__}),
// The trailing comma joins one rule's arguments to those of the next. __VA_OPT__ drops it for a
// rule without arguments; otherwise const_object would leave a stray comma in the array
// initializer.
#define KL__G_ARGS(name, act, ...) __VA_OPT__(__VA_ARGS__,)

// Used for the order checks below. Brace initialization rejects a constant that does not fit, so a
// rule id above 255 would stop the build here instead of being cut to a byte.
constexpr uint8_t ids[] = {KL_GRAMMAR(KL__G_ID)};
// Act bytes as written in the grammar, before the argument counts are merged in. Readers outside
// this namespace should use kl_rule_act, which points to the finished bytes.
constexpr uint8_t raw_act[] = {KL_GRAMMAR(KL__G_ACT)};
constexpr uint8_t nargs[] = {KL_GRAMMAR(KL__G_NARGS)};
// All arguments of all rules, end to end in rule order, with no separators or terminators. Where a
// rule starts follows from the sum of the counts before it, which build() computes from nargs.
constexpr uint16_t args[] = {KL_GRAMMAR(KL__G_ARGS)};

#undef KL__G_ID
#undef KL__G_ACT
#undef KL__G_NARGS
#undef KL__G_ARGS

// Elements are one byte wide, so sizeof is the number of entries. This alone would accept a list
// with one rule repeated and another left out; the order check that follows rules that out.
static_assert(sizeof(ids) == KL_RULE_COUNT, "one entry per rule");
// Compares each id with its position. Together with the length check this proves that every id
// from 0 to KL_RULE_COUNT - 1 appears exactly once, which is what allows the tables to be indexed
// directly by rule id.
constexpr bool ids_in_order() {
    for (size_t i = 0; i < KL_RULE_COUNT; i++)
        if (ids[i] != i) return false;
    return true;
}
static_assert(ids_in_order(), "rules are listed in id order");

// The result of build(): the two per-rule byte tables and a flag telling whether every value
// fitted its encoding.
struct tables_t {
    uint8_t act[KL_RULE_COUNT];
    // A byte cannot reach the whole argument table, so the rule id itself supplies the missing
    // 256. This works while rules 0-99 start at offsets 0-255 and the later rules start at
    // 256-511.
    uint8_t arg_offset[KL_RULE_COUNT];  // plus 256 for rule ids 100 and above
    bool ok;
};

// Walks the rules in id order, completing each act byte and keeping a running offset into args.
// Problems do not stop the loop; they clear ok, and the static_assert after the call turns that
// into a compile error.
constexpr tables_t build() {
    tables_t t{};
    t.ok = true;
    // Offset in args of the current rule's first argument, before any 256 is taken off.
    size_t off = 0;
    for (size_t i = 0; i < KL_RULE_COUNT; i++) {
        uint8_t a = raw_act[i];
        uint8_t kind = a & KL_ACT_KIND_MASK;
        if (kind == KL_ACT_LIST) {
            // The list kind is in the low bits already; check the arity.
            size_t want = (a & 15) == KL_LIST_MANY ? 1 : 2;
            // For or_expr the low bits are 1, so two arguments are required; for file_lines they
            // are 2, so one is. A mismatch must be caught here because the finished act byte of a
            // list does not record how many arguments were given.
            if (nargs[i] != want) t.ok = false;
        } else {
            // The count has four bits. Sixteen would spill into bit 4 and turn a sequence, 0x20,
            // into a list, 0x30. The longest rule at present is aug_op with 13 arguments.
            if (nargs[i] > 15) t.ok = false;
            // Merges the count into the empty low bits: if_stmt has six arguments, so 0x20 becomes
            // 0x26, and atom has twelve, so 0x10 becomes 0x1c.
            a = (uint8_t)(a | nargs[i]);
            // The pass and blank flags are defined for sequences, so a "one of" rule carrying
            // either is rejected.
            if (kind == KL_ACT_ONE_OF && (a & (KL_ACT_PASS | KL_ACT_BLANK))) t.ok = false;
        }
        t.act[i] = a;
        // The subtraction is unsigned, so a rule from 100 on with an offset below 256 would wrap
        // to a huge value. The next line rejects that case.
        size_t rel = off - (i >= 100 ? 256 : 0);
        // The split at rule 100 is tight. Rule 99, import_from_what, starts at 253, and rule 100,
        // import_names_paren, starts at exactly 256 and is stored as 0. Dropping a single argument
        // from the earlier rules would move rule 100 to 255 and fail here; adding more than two
        // before rule 99 would push that one past 255. If that happens, the 100 must be changed
        // here and in kl_rule_arg_list together.
        if (off < (i >= 100 ? 256u : 0u) || rel > 255) t.ok = false;
        t.arg_offset[i] = (uint8_t)rel;
        // A rule with no arguments leaves the offset alone, so const_object and the following
        // colon_test share offset 147. That does no harm, because the count of zero in the act
        // byte says nothing is to be read.
        off += nargs[i];
    }
    // The counts and the argument array come from separate expansions of the grammar. Their totals
    // must agree, or the offsets would not describe the array.
    if (off != sizeof(args) / sizeof(args[0])) t.ok = false;
    return t;
}

// Being constexpr, the tables are computed by the compiler; there is no start-up step that must
// run before the parser reads them.
constexpr tables_t tables = build();
static_assert(tables.ok, "rule tables fit their encoding");

}  // namespace kl_grammar

// Indexed by rule id. These bytes include the argument counts for sequences and "one of" rules.
inline constexpr const uint8_t *kl_rule_act = kl_grammar::tables.act;
// Start of the joined argument array, not of any particular rule's arguments. Use kl_rule_arg_list
// to find those, since a stored offset alone is 256 short for rules from 100 on.
inline constexpr const uint16_t *kl_rule_args = kl_grammar::args;

// The arguments of a rule.
constexpr const uint16_t *kl_rule_arg_list(unsigned rule) {
    // Undoes the split made in build(): rule 99 gives 253 + 0, and rule 100 gives 0 + 256. The
    // rule id is not range-checked and must be below KL_RULE_COUNT. The pointer carries no length,
    // so the caller takes the count from the low four bits of the act byte, or for a list from its
    // kind: one argument for KL_LIST_MANY, two otherwise.
    return kl_grammar::args + kl_grammar::tables.arg_offset[rule] + (rule >= 100 ? 256 : 0);
}
