// The tokenizer. It reads bytes through a three-character window, keeps the
// indentation stack and produces one token at a time into its record. Bad
// text never raises here: it becomes one of the error kinds, which the parser
// turns into SyntaxError or IndentationError.
#include "compiler/lexer.h"
#include "core/gc.h"
#include "core/exc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/state.h"

namespace {

constexpr size_t KL_INDENT_START = 10;
constexpr size_t KL_INDENT_GROW = 8;
constexpr size_t KL_INDENT_MAX = 0xffff;    // widths are kept in 16 bits
constexpr size_t KL_TOK_TEXT_START = 32;

// Keywords in ascending byte order; entry i has kind KL_TOK_KW_FALSE + i.
constexpr const char *kl_keywords[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
constexpr size_t KL_KEYWORD_COUNT = sizeof(kl_keywords) / sizeof(kl_keywords[0]);
static_assert(KL_KEYWORD_COUNT == 36 && KL_TOK_KW_FALSE + KL_KEYWORD_COUNT - 1 == KL_TOK_KW_YIELD);

constexpr int kl_kw_compare(const char *a, const char *b) {
    while (*a != 0 && *a == *b) a++, b++;
    return (int)(unsigned char)*a - (int)(unsigned char)*b;
}
constexpr bool kl_keywords_sorted() {
    for (size_t i = 1; i < KL_KEYWORD_COUNT; i++)
        if (kl_kw_compare(kl_keywords[i - 1], kl_keywords[i]) >= 0) return false;
    return true;
}
static_assert(kl_keywords_sorted());

// Operators and delimiters. An entry is a plain character, or "e" + c (the
// entry matches when c follows; the chain ends) or "c" + c (matches when c
// follows; the chain goes on). "!" and "." close the table and are handled
// apart; every other entry has its kind in kl_op_kinds.
constexpr char kl_op_chars[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";
constexpr uint8_t kl_op_kinds[] = {
    85, 86, 87, 88, 89, 90, 91, 94, 52, 92, 51, 53, 56, 62, 75, 54, 57, 63, 76, 66, 79, 71,
    84, 64, 77, 65, 78, 96, 61, 74, 59, 72, 69, 82, 68, 81, 70, 83, 60, 73, 67, 80, 95, 55,
};
constexpr size_t kl_op_entry_count() {
    size_t n = 0;
    for (const char *p = kl_op_chars; *p != 0; p += (*p == 'e' || *p == 'c') ? 2 : 1) n++;
    return n;
}
static_assert(kl_op_entry_count() == sizeof(kl_op_kinds) + 2);

inline bool kl_is_quote(int32_t c) { return c == '\'' || c == '"'; }
inline bool kl_is_name_start(int32_t c) { return c >= 128 || c == '_' || kl_ch_is_alpha((unsigned)c); }
inline bool kl_is_name_char(int32_t c) { return c >= 128 || c == '_' || kl_ch_is_alnum((unsigned)c); }
inline bool kl_is_digit(int32_t c) { return c >= '0' && c <= '9'; }

// The byte after the window: from the f-string argument text while it is
// replayed (0 past its end), else from the reader.
int32_t kl_lexer_fetch(kl_lexer_state_t *lex) {
    if (lex->fstring_args_pos != 0) {
        size_t p = lex->fstring_args_pos++;
        // Bytes are taken unsigned, so that non-ASCII names in replacement
        // fields stay name bytes and a 0xff byte is not the end of input.
        return p < lex->fstring_args.len ? (int32_t)(uint8_t)lex->fstring_args.buf[p] : 0;
    }
    return lex->reader.read_byte(lex->reader.data);
}

void kl_lexer_advance(kl_lexer_state_t *lex) {
    // While f-string argument text is replayed, line and column stay at the
    // source position after the string, so the replayed tokens carry that
    // position and the lines after them keep their true numbers.
    bool replaying = lex->fstring_args_pos != 0;
    if (!replaying) {
        if (lex->chr0 == '\n') {
            lex->line++;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
        } else {
            lex->column++;
        }
    }
    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = kl_lexer_fetch(lex);
    if (replaying && lex->chr0 == 0) {
        // The replay is over: the source window comes back.
        lex->chr0 = lex->saved0;
        lex->chr1 = lex->saved1;
        lex->chr2 = lex->saved2;
        lex->fstring_args.len = 0;
        lex->fstring_args_pos = 0;
    }
    // "\r\n" and a lone "\r" both read as "\n".
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') lex->chr2 = kl_lexer_fetch(lex);
    }
    // A last line without a newline gets one.
    if (lex->chr2 == -1 && lex->chr1 != '\n' && lex->chr1 != -1) lex->chr2 = '\n';
}

// Skips spaces, comments and line continuations; returns true when it
// stopped at a newline that ends a logical line.
bool kl_lexer_skip_space(kl_lexer_state_t *lex, bool stop_at_newline) {
    for (;;) {
        int32_t c = lex->chr0;
        if (c == -1) return false;
        if (c == '\n') {
            if (stop_at_newline && lex->nesting == 0) return true;
            kl_lexer_advance(lex);
        } else if (kl_ch_is_space((unsigned)c)) {
            kl_lexer_advance(lex);
        } else if (c == '#') {
            while (lex->chr0 != -1 && lex->chr0 != '\n') kl_lexer_advance(lex);
        } else if (c == '\\' && lex->chr1 == '\n') {
            kl_lexer_advance(lex);
            kl_lexer_advance(lex);
        } else {
            return false;
        }
    }
}

inline void kl_lexer_put(kl_lexer_state_t *lex, int32_t c) { kl_strbuf_put_byte(&lex->tok_text, (uint8_t)c); }

// Moves the current character into the token text.
inline void kl_lexer_take(kl_lexer_state_t *lex) {
    kl_lexer_put(lex, lex->chr0);
    kl_lexer_advance(lex);
}

// ---------------------------------------------------------------------------
// String and bytes literals

struct kl_literal_t {
    kl_lex_kind_t kind;         // STRING, BYTES or FSTRING_RAW
    bool raw;
    bool fstring;
    int prefix_len;
};

// Whether a literal starts at the current character, and of what sort.
bool kl_lexer_literal_at(const kl_lexer_state_t *lex, kl_literal_t *lit) {
    int32_t c0 = lex->chr0, c1 = lex->chr1;
    int n;
    if (kl_is_quote(c0)) {
        n = 0;
    } else if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && kl_is_quote(c1)) {
        n = 1;
    } else if (kl_is_quote(lex->chr2) &&
               ((c0 == 'r' && (c1 == 'b' || c1 == 'f')) || ((c0 == 'b' || c0 == 'f') && c1 == 'r'))) {
        n = 2;
    } else {
        return false;
    }
    bool bytes = false, raw = false, fstr = false;
    for (int i = 0; i < n; i++) {
        int32_t c = i == 0 ? c0 : c1;
        bytes |= c == 'b';
        raw |= c == 'r';
        fstr |= c == 'f';
    }
    lit->kind = raw && fstr ? KL_TOK_FSTRING_RAW : bytes ? KL_TOK_BYTES : KL_TOK_STRING;
    lit->raw = raw;
    lit->fstring = fstr;
    lit->prefix_len = n;
    return true;
}

// Reads up to max_digits digits of the base (8 or 16); returns how many.
int kl_lexer_digits(kl_lexer_state_t *lex, int base, int max_digits, uint32_t *value) {
    int n = 0;
    uint32_t v = 0;
    while (n < max_digits) {
        int32_t c = lex->chr0;
        if (base == 8 ? (c < '0' || c > '7') : !kl_ch_is_hexdigit((unsigned)c)) break;
        v = v * (uint32_t)base + kl_ch_hex_value((unsigned)c);
        kl_lexer_advance(lex);
        n++;
    }
    *value = v;
    return n;
}

// Appends a decoded escape value; false when it cannot be represented.
bool kl_lexer_put_value(kl_lexer_state_t *lex, uint32_t v, bool bytes) {
    if (v > 0x10ffff) return false;
    if (bytes) {
        if (v > 255) return false;
        kl_strbuf_put_byte(&lex->tok_text, (uint8_t)v);
    } else {
        kl_strbuf_put_char(&lex->tok_text, v);
    }
    return true;
}

// The current character is a backslash inside a literal. Returns false for
// an escape that makes the token invalid.
bool kl_lexer_escape(kl_lexer_state_t *lex, const kl_literal_t *lit) {
    kl_lexer_advance(lex);
    int32_t c = lex->chr0;
    if (c == -1) {
        // The literal is cut off; the caller reports it unterminated.
        kl_lexer_put(lex, '\\');
        return true;
    }
    if (lit->raw) {
        kl_lexer_put(lex, '\\');
        kl_lexer_take(lex);
        return true;
    }
    bool bytes = lit->kind == KL_TOK_BYTES;
    uint32_t v;
    switch (c) {
    case '\n': kl_lexer_advance(lex); return true;
    case '\\': case '\'': case '"': kl_lexer_take(lex); return true;
    case 'a': v = 7; break;
    case 'b': v = 8; break;
    case 'f': v = 12; break;
    case 'n': v = 10; break;
    case 'r': v = 13; break;
    case 't': v = 9; break;
    case 'v': v = 11; break;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        kl_lexer_digits(lex, 8, 3, &v);
        return kl_lexer_put_value(lex, v, bytes);
    case 'x':
        kl_lexer_advance(lex);
        if (kl_lexer_digits(lex, 16, 2, &v) != 2) return false;
        return kl_lexer_put_value(lex, v, bytes);
    case 'u': case 'U': {
        if (bytes) {
            kl_lexer_put(lex, '\\');
            kl_lexer_take(lex);
            return true;
        }
        int want = c == 'u' ? 4 : 8;
        kl_lexer_advance(lex);
        if (kl_lexer_digits(lex, 16, want, &v) != want) return false;
        return kl_lexer_put_value(lex, v, bytes);
    }
    case 'N':
        kl_throw_msg(&kl_type_NotImplementedError, KL_MSG("unicode name escapes are not supported"));
    default:
        kl_lexer_put(lex, '\\');
        kl_lexer_take(lex);
        return true;
    }
    kl_lexer_advance(lex);
    kl_strbuf_put_byte(&lex->tok_text, (uint8_t)v);
    return true;
}

// The current character is "{" in an f-string: a doubled brace or a
// replacement field, whose expression moves into the argument text.
// Returns false for a field without an expression.
bool kl_lexer_fstring_field(kl_lexer_state_t *lex, bool single_line) {
    if (lex->chr1 == '{') {
        kl_lexer_take(lex);
        kl_lexer_take(lex);
        return true;
    }
    kl_lexer_advance(lex);
    kl_strbuf_t *args = &lex->fstring_args;
    kl_strbuf_put_byte(args, '(');
    size_t start = args->len;
    size_t depth = 0;
    for (;;) {
        int32_t c = lex->chr0;
        if (c == -1 || (c == '\n' && single_line)) break;
        if (depth == 0) {
            if (c == ':' || c == '}') break;
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == '}' || lex->chr2 == ':'))
                break;
        }
        if (c == '[' || c == '{') depth++;
        else if ((c == ']' || c == '}') && depth > 0) depth--;
        kl_strbuf_put_byte(args, (uint8_t)c);
        kl_lexer_advance(lex);
    }
    if (args->len > start && args->buf[args->len - 1] == '=') {
        // "{x=}": the expression text and "=" go into the literal.
        kl_strbuf_append(&lex->tok_text, args->buf + start, args->len - start);
        args->len--;
    }
    bool empty = true;
    for (size_t i = start; i < args->len; i++)
        if (!kl_ch_is_space((uint8_t)args->buf[i])) empty = false;
    kl_strbuf_append(args, "),", 2);
    kl_lexer_put(lex, '{');
    return !empty;
}

// Scans one literal from its opening quote. Returns false when it is not
// closed; *bad is set for escapes or fields that make the token invalid.
bool kl_lexer_literal_body(kl_lexer_state_t *lex, const kl_literal_t *lit, bool *bad) {
    int32_t quote = lex->chr0;
    kl_lexer_advance(lex);
    size_t n_quotes = 1;
    if (lex->chr0 == quote && lex->chr1 == quote) {
        kl_lexer_advance(lex);
        kl_lexer_advance(lex);
        n_quotes = 3;
    }
    if (lit->fstring) kl_strbuf_append(&lex->fstring_args, ".format(", 8);
    size_t count = 0;
    for (;;) {
        int32_t c = lex->chr0;
        if (c == -1 || (c == '\n' && n_quotes == 1)) return false;
        if (c == quote) {
            kl_lexer_take(lex);
            if (++count == n_quotes) {
                kl_strbuf_drop_tail(&lex->tok_text, n_quotes);
                return true;
            }
            continue;
        }
        count = 0;
        if (c == '\\') {
            if (!kl_lexer_escape(lex, lit)) *bad = true;
        } else if (lit->fstring && c == '{') {
            if (!kl_lexer_fstring_field(lex, n_quotes == 1)) *bad = true;
        } else {
            kl_lexer_take(lex);
        }
    }
}

// A run of adjacent literals of one kind becomes one token.
void kl_lexer_literals(kl_lexer_state_t *lex) {
    kl_literal_t lit;
    kl_lexer_literal_at(lex, &lit);
    kl_lex_kind_t kind = lit.kind;
    bool bad = false;
    for (;;) {
        for (int i = 0; i < lit.prefix_len; i++) kl_lexer_advance(lex);
        if (lit.kind == KL_TOK_FSTRING_RAW) {
            lex->tok_kind = KL_TOK_FSTRING_RAW;
            return;
        }
        if (lit.fstring && lex->fstring_args_pos != 0) {
            // An f-string inside a replayed .format(...) call would append
            // to the very text being replayed, and a field could then copy
            // its own output without end. It is read as a plain literal and
            // refused.
            lit.fstring = false;
            bad = true;
        }
        if (!kl_lexer_literal_body(lex, &lit, &bad)) {
            lex->tok_kind = KL_TOK_UNTERMINATED;
            return;
        }
        kl_lexer_skip_space(lex, true);
        if (!kl_lexer_literal_at(lex, &lit) || lit.kind != kind) break;
    }
    lex->tok_kind = bad ? KL_TOK_INVALID : kind;
}

// ---------------------------------------------------------------------------
// Names, numbers, operators

void kl_lexer_name(kl_lexer_state_t *lex) {
    while (kl_is_name_char(lex->chr0)) kl_lexer_take(lex);
    lex->tok_kind = KL_TOK_NAME;
    kl_strbuf_t *t = &lex->tok_text;
    for (size_t i = 0; i < KL_KEYWORD_COUNT; i++) {
        const uint8_t *kw = reinterpret_cast<const uint8_t *>(kl_keywords[i]);
        // Byte order of the name against the keyword.
        size_t j = 0;
        while (j < t->len && kw[j] != 0 && (uint8_t)t->buf[j] == kw[j]) j++;
        int cmp;
        if (j == t->len) cmp = kw[j] == 0 ? 0 : -1;
        else if (kw[j] == 0) cmp = 1;
        else cmp = (int)(uint8_t)t->buf[j] - (int)kw[j];
        if (cmp < 0) break;
        if (cmp == 0) {
            lex->tok_kind = (kl_lex_kind_t)(KL_TOK_KW_FALSE + i);
            if (lex->tok_kind == KL_TOK_KW___DEBUG__)
                lex->tok_kind = kl_state.opt_level == 0 ? KL_TOK_KW_TRUE : KL_TOK_KW_FALSE;
            break;
        }
    }
}

// Collects a number's text; the number parser checks and converts it later.
void kl_lexer_number(kl_lexer_state_t *lex) {
    lex->tok_kind = lex->chr0 == '.' ? KL_TOK_FLOAT_OR_IMAG : KL_TOK_INTEGER;
    int32_t p = lex->chr1;
    bool prefixed = lex->chr0 == '0' && (p == 'b' || p == 'B' || p == 'o' || p == 'O' || p == 'x' || p == 'X');
    for (;;) {
        int32_t c = lex->chr0;
        if (c == '_') {
            kl_lexer_advance(lex);
            continue;
        }
        if (c != '.' && !kl_ch_is_alnum((unsigned)c)) break;
        if (c == '.' || c == 'j' || c == 'J') lex->tok_kind = KL_TOK_FLOAT_OR_IMAG;
        if (!prefixed && (c == 'e' || c == 'E')) {
            lex->tok_kind = KL_TOK_FLOAT_OR_IMAG;
            kl_lexer_put(lex, 'e');
            kl_lexer_advance(lex);
            if (lex->chr0 == '+' || lex->chr0 == '-') kl_lexer_take(lex);
            continue;
        }
        kl_lexer_take(lex);
    }
}

void kl_lexer_operator(kl_lexer_state_t *lex) {
    int32_t c = lex->chr0;
    const char *p = kl_op_chars;
    size_t idx = 0;
    while (*p != 0) {
        if (*p == 'e' || *p == 'c') {
            p += 2;
        } else if (*p == c) {
            break;
        } else {
            p++;
        }
        idx++;
    }
    kl_lexer_advance(lex);
    if (*p == 0) {
        lex->tok_kind = KL_TOK_INVALID;
        return;
    }
    if (c == '!') {
        if (lex->chr0 == '=') {
            kl_lexer_advance(lex);
            lex->tok_kind = KL_TOK_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KL_TOK_INVALID;
        }
        return;
    }
    if (c == '.') {
        if (lex->chr0 == '.' && lex->chr1 == '.') {
            kl_lexer_advance(lex);
            kl_lexer_advance(lex);
            lex->tok_kind = KL_TOK_ELLIPSIS;
        } else {
            lex->tok_kind = KL_TOK_DEL_PERIOD;
        }
        return;
    }
    size_t taken = idx;
    p++;
    idx++;
    while (*p == 'e' || *p == 'c') {
        bool match = lex->chr0 == p[1];
        if (match) {
            kl_lexer_advance(lex);
            taken = idx;
        }
        bool stop = *p == 'e' ? match : !match;
        p += 2;
        idx++;
        if (stop) break;
    }
    kl_lex_kind_t kind = (kl_lex_kind_t)kl_op_kinds[taken];
    lex->tok_kind = kind;
    if (kind == KL_TOK_DEL_PAREN_OPEN || kind == KL_TOK_DEL_BRACKET_OPEN || kind == KL_TOK_DEL_BRACE_OPEN) {
        lex->nesting++;
    } else if (kind == KL_TOK_DEL_PAREN_CLOSE || kind == KL_TOK_DEL_BRACKET_CLOSE ||
               kind == KL_TOK_DEL_BRACE_CLOSE) {
        // A stray closing bracket must not wrap the count and make every
        // later newline white space.
        if (lex->nesting > 0) lex->nesting--;
    }
}

// A NEWLINE token: the indentation of the next line is compared with the
// indent stack.
void kl_lexer_newline(kl_lexer_state_t *lex) {
    kl_lexer_skip_space(lex, false);
    lex->tok_kind = KL_TOK_NEWLINE;
    size_t width = lex->column - 1;
    size_t top = lex->indent_stack[lex->indent_len - 1];
    if (width == top) return;
    if (width > top) {
        if (width > KL_INDENT_MAX) {
            lex->tok_kind = KL_TOK_INVALID;
            return;
        }
        if (lex->indent_len == lex->indent_alloc) {
            size_t alloc = lex->indent_alloc + KL_INDENT_GROW;
            lex->indent_stack = static_cast<uint16_t *>(kl_mem_resize_owned(lex->indent_stack, alloc * sizeof(uint16_t)));
            lex->indent_alloc = alloc;
        }
        lex->indent_stack[lex->indent_len++] = (uint16_t)width;
        lex->pending_indents = 1;
        return;
    }
    while (lex->indent_len > 1 && lex->indent_stack[lex->indent_len - 1] > width) {
        lex->indent_len--;
        lex->pending_indents--;
    }
    if (lex->indent_stack[lex->indent_len - 1] != width) lex->tok_kind = KL_TOK_DEDENT_MISMATCH;
}

// Releases the half-made tokenizer (or, before it exists, the reader) when
// creation raises.
struct kl_lexer_create_hook_t {
    kl_unwind_hook_t hook;
    kl_lexer_state_t *lex;
    kl_byte_source_t reader;
};

void kl_lexer_create_cleanup(kl_unwind_hook_t *hook) {
    kl_lexer_create_hook_t *h = reinterpret_cast<kl_lexer_create_hook_t *>(hook);
    if (h->lex != nullptr) kl_lexer_release(h->lex);
    else h->reader.close(h->reader.data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface

void kl_lexer_next_token(kl_lexer_state_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_pos == 0) {
        // The f-string's .format(...) call is read next, as if it stood in
        // the source right after the string.
        kl_strbuf_put_byte(&lex->fstring_args, ')');
        lex->saved0 = lex->chr0;
        lex->saved1 = lex->chr1;
        lex->saved2 = lex->chr2;
        const kl_strbuf_t *a = &lex->fstring_args;
        lex->chr0 = (uint8_t)a->buf[0];
        lex->chr1 = a->len > 1 ? (uint8_t)a->buf[1] : 0;
        lex->chr2 = a->len > 2 ? (uint8_t)a->buf[2] : 0;
        lex->fstring_args_pos = 3;
    }

    lex->tok_text.len = 0;
    bool at_newline = kl_lexer_skip_space(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->pending_indents < 0) {
        lex->tok_kind = KL_TOK_DEDENT;
        lex->pending_indents++;
        return;
    }
    if (lex->pending_indents > 0) {
        lex->tok_kind = KL_TOK_INDENT;
        lex->pending_indents--;
        return;
    }
    if (at_newline) {
        kl_lexer_newline(lex);
        return;
    }
    int32_t c = lex->chr0;
    kl_literal_t lit;
    if (c == -1) {
        lex->tok_kind = KL_TOK_END;
    } else if (kl_lexer_literal_at(lex, &lit)) {
        kl_lexer_literals(lex);
    } else if (kl_is_name_start(c)) {
        kl_lexer_name(lex);
    } else if (kl_is_digit(c) || (c == '.' && kl_is_digit(lex->chr1))) {
        kl_lexer_number(lex);
    } else {
        kl_lexer_operator(lex);
    }
}

kl_lexer_state_t *kl_lexer_create(kl_qstr_t source_name, kl_byte_source_t reader) {
    kl_lexer_create_hook_t hook;
    hook.lex = nullptr;
    hook.reader = reader;
    kl_unwind_hook_push(&hook.hook, kl_lexer_create_cleanup);

    kl_lexer_state_t *lex = kl_new<kl_lexer_state_t>();
    lex->source_name = source_name;
    lex->reader = reader;
    hook.lex = lex;
    lex->line = 1;
    lex->column = (size_t)-2;
    lex->indent_stack = kl_new<uint16_t>(KL_INDENT_START);
    lex->indent_alloc = KL_INDENT_START;
    lex->indent_len = 1;
    lex->indent_stack[0] = 0;
    kl_strbuf_init(&lex->tok_text, KL_TOK_TEXT_START);
    kl_strbuf_init(&lex->fstring_args, 0);

    // Three advances fill the window and bring the column to 1.
    kl_lexer_advance(lex);
    kl_lexer_advance(lex);
    kl_lexer_advance(lex);
    kl_lexer_next_token(lex);
    // An indented first line reaches the parser as an unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != KL_TOK_NEWLINE) lex->tok_kind = KL_TOK_INDENT;

    kl_unwind_hook_pop(false);
    return lex;
}

kl_lexer_state_t *kl_lexer_open_buffer(kl_qstr_t source_name, const char *text, size_t len, size_t free_len) {
    kl_byte_source_t src;
    kl_reader_open_buffer(&src, text, len, free_len);
    return kl_lexer_create(source_name, src);
}

kl_lexer_state_t *kl_lexer_open_file(kl_qstr_t file_name) {
    kl_byte_source_t src;
    kl_reader_open_path(&src, file_name);
    return kl_lexer_create(file_name, src);
}

kl_lexer_state_t *kl_lexer_open_fd(kl_qstr_t source_name, int fd, bool close_fd) {
    kl_byte_source_t src;
    kl_reader_open_fd(&src, fd, close_fd);
    return kl_lexer_create(source_name, src);
}

void kl_lexer_release(kl_lexer_state_t *lex) {
    if (lex == nullptr) return;
    if (lex->reader.close != nullptr) lex->reader.close(lex->reader.data);
    lex->reader.close = nullptr;
    if (lex->tok_text.buf != nullptr) kl_strbuf_release(&lex->tok_text);
    if (lex->fstring_args.buf != nullptr) kl_strbuf_release(&lex->fstring_args);
    if (lex->indent_stack != nullptr) kl_mem_release(lex->indent_stack);
    kl_mem_release(lex);
}
