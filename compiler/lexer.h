// The tokenizer: turns the bytes of a source text into tokens with one token
// of look-ahead. The current token (kind, text, line, column) is always in
// the tokenizer record, where the parser reads it.
#pragma once

#include "core/kelbo.h"
#include "compiler/reader.h"

// Token kinds. The numbers are fixed: the parser's rule tables and the
// compiler compare against them. The binary operators PIPE..DBL_STAR and their
// augmented forms PIPE_EQUAL..DBL_STAR_EQUAL are in the same order, 13 apart.
enum kl_lex_kind_t : uint32_t {
    KL_TOK_END,                 // 0
    KL_TOK_INVALID,
    KL_TOK_DEDENT_MISMATCH,
    KL_TOK_UNTERMINATED,
    KL_TOK_FSTRING_MALFORMED,   // never produced
    KL_TOK_FSTRING_RAW,
    KL_TOK_NEWLINE,
    KL_TOK_INDENT,
    KL_TOK_DEDENT,
    KL_TOK_NAME,
    KL_TOK_INTEGER,             // 10
    KL_TOK_FLOAT_OR_IMAG,
    KL_TOK_STRING,
    KL_TOK_BYTES,
    KL_TOK_ELLIPSIS,

    KL_TOK_KW_FALSE,            // 15
    KL_TOK_KW_NONE,
    KL_TOK_KW_TRUE,
    KL_TOK_KW___DEBUG__,
    KL_TOK_KW_AND,
    KL_TOK_KW_AS,               // 20
    KL_TOK_KW_ASSERT,
    KL_TOK_KW_ASYNC,
    KL_TOK_KW_AWAIT,
    KL_TOK_KW_BREAK,
    KL_TOK_KW_CLASS,            // 25
    KL_TOK_KW_CONTINUE,
    KL_TOK_KW_DEF,
    KL_TOK_KW_DEL,
    KL_TOK_KW_ELIF,
    KL_TOK_KW_ELSE,             // 30
    KL_TOK_KW_EXCEPT,
    KL_TOK_KW_FINALLY,
    KL_TOK_KW_FOR,
    KL_TOK_KW_FROM,
    KL_TOK_KW_GLOBAL,           // 35
    KL_TOK_KW_IF,
    KL_TOK_KW_IMPORT,
    KL_TOK_KW_IN,
    KL_TOK_KW_IS,
    KL_TOK_KW_LAMBDA,           // 40
    KL_TOK_KW_NONLOCAL,
    KL_TOK_KW_NOT,
    KL_TOK_KW_OR,
    KL_TOK_KW_PASS,
    KL_TOK_KW_RAISE,            // 45
    KL_TOK_KW_RETURN,
    KL_TOK_KW_TRY,
    KL_TOK_KW_WHILE,
    KL_TOK_KW_WITH,
    KL_TOK_KW_YIELD,            // 50

    KL_TOK_OP_ASSIGN_EXPR,      // 51 :=
    KL_TOK_OP_TILDE,            // ~
    KL_TOK_OP_LESS,             // <
    KL_TOK_OP_MORE,             // >
    KL_TOK_OP_DBL_EQUAL,        // 55 ==
    KL_TOK_OP_LESS_EQUAL,       // <=
    KL_TOK_OP_MORE_EQUAL,       // >=
    KL_TOK_OP_NOT_EQUAL,        // !=

    KL_TOK_OP_PIPE,             // 59 |
    KL_TOK_OP_CARET,            // 60 ^
    KL_TOK_OP_AMPERSAND,        // &
    KL_TOK_OP_DBL_LESS,         // <<
    KL_TOK_OP_DBL_MORE,         // >>
    KL_TOK_OP_PLUS,             // +
    KL_TOK_OP_MINUS,            // 65 -
    KL_TOK_OP_STAR,             // *
    KL_TOK_OP_AT,               // @
    KL_TOK_OP_DBL_SLASH,        // //
    KL_TOK_OP_SLASH,            // /
    KL_TOK_OP_PERCENT,          // 70 %
    KL_TOK_OP_DBL_STAR,         // **

    KL_TOK_DEL_PIPE_EQUAL,      // 72 |=
    KL_TOK_DEL_CARET_EQUAL,     // ^=
    KL_TOK_DEL_AMPERSAND_EQUAL, // &=
    KL_TOK_DEL_DBL_LESS_EQUAL,  // 75 <<=
    KL_TOK_DEL_DBL_MORE_EQUAL,  // >>=
    KL_TOK_DEL_PLUS_EQUAL,      // +=
    KL_TOK_DEL_MINUS_EQUAL,     // -=
    KL_TOK_DEL_STAR_EQUAL,      // *=
    KL_TOK_DEL_AT_EQUAL,        // 80 @=
    KL_TOK_DEL_DBL_SLASH_EQUAL, // //=
    KL_TOK_DEL_SLASH_EQUAL,     // /=
    KL_TOK_DEL_PERCENT_EQUAL,   // %=
    KL_TOK_DEL_DBL_STAR_EQUAL,  // **=

    KL_TOK_DEL_PAREN_OPEN,      // 85 (
    KL_TOK_DEL_PAREN_CLOSE,     // )
    KL_TOK_DEL_BRACKET_OPEN,    // [
    KL_TOK_DEL_BRACKET_CLOSE,   // ]
    KL_TOK_DEL_BRACE_OPEN,      // {
    KL_TOK_DEL_BRACE_CLOSE,     // 90 }
    KL_TOK_DEL_COMMA,           // ,
    KL_TOK_DEL_COLON,           // :
    KL_TOK_DEL_PERIOD,          // .
    KL_TOK_DEL_SEMICOLON,       // ;
    KL_TOK_DEL_EQUAL,           // 95 =
    KL_TOK_DEL_MINUS_MORE,      // 96 ->

    KL_TOK_COUNT
};
static_assert(sizeof(kl_lex_kind_t) == 4);
static_assert(KL_TOK_KW_FALSE == 15 && KL_TOK_KW_YIELD == 50);
static_assert(KL_TOK_OP_ASSIGN_EXPR == 51 && KL_TOK_DEL_MINUS_MORE == 96);
static_assert(KL_TOK_DEL_PIPE_EQUAL == KL_TOK_OP_PIPE + 13 &&
              KL_TOK_DEL_DBL_STAR_EQUAL == KL_TOK_OP_DBL_STAR + 13);

// The tokenizer record. It lives on the collected heap and everything it
// owns (reader record, indent stack, both text builders) hangs off it, so it
// holds nothing that an unwind would have to clean up.
struct kl_lexer_state_t {
    kl_qstr_t source_name;      // file name or label such as "<stdin>"
    kl_byte_source_t reader;    // owned; closed on release

    int32_t chr0, chr1, chr2;   // current, next and after-next character (-1: end)
    int32_t saved0, saved1, saved2;  // source window parked during an f-string replay

    size_t line;                // 1-based line of the current character
    size_t column;              // 1-based column of the current character
    kl_int_t pending_indents;   // > 0: INDENTs still to give; < 0: DEDENTs
    size_t nesting;             // open (, [ and { not yet closed

    size_t indent_alloc;
    size_t indent_len;
    uint16_t *indent_stack;     // indentation widths; entry 0 is 0

    size_t tok_line;
    size_t tok_column;
    kl_lex_kind_t tok_kind;
    kl_strbuf_t tok_text;       // name, number text, or decoded string contents

    kl_strbuf_t fstring_args;   // the .format(...) call of the f-string just read
    size_t fstring_args_pos;    // 0: reading the source; else next byte to replay
};

kl_lexer_state_t *kl_lexer_create(kl_qstr_t source_name, kl_byte_source_t reader);
kl_lexer_state_t *kl_lexer_open_buffer(kl_qstr_t source_name, const char *text, size_t len,
                                       size_t free_len);
kl_lexer_state_t *kl_lexer_open_file(kl_qstr_t file_name);
kl_lexer_state_t *kl_lexer_open_fd(kl_qstr_t source_name, int fd, bool close_fd);
void kl_lexer_next_token(kl_lexer_state_t *lex);
void kl_lexer_release(kl_lexer_state_t *lex);
