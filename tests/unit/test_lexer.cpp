// The tokenizer and its byte sources.
#include <gtest/gtest.h>
#include "tests/unit/token_text.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include "compiler/lexer.h"
#include "core/exc.h"
#include "core/nlr.h"
#include "core/qstr.h"
#include "core/state.h"

namespace {

const char *const kSpecial[] = {
    "END", "INVALID", "MISMATCH", "UNTERMINATED", "MALFORMED", "FSTRING_RAW", "NL", "INDENT",
    "DEDENT", "NAME", "INT", "FLOAT", "STR", "BYTES", "...",
};

struct cbuf_t {
    char text[1 << 18];
    size_t len;
};

void cbuf_add(cbuf_t *b, const char *s, size_t n) {
    for (size_t i = 0; i < n && b->len + 1 < sizeof b->text; i++) b->text[b->len++] = s[i];
    b->text[b->len] = 0;
}
void cbuf_str(cbuf_t *b, const char *s) { cbuf_add(b, s, strlen(s)); }

// One token as text: operators and keywords as themselves, literals as
// KIND(text) with bytes outside printable ASCII written \xHH.
void describe_token(cbuf_t *out, const kl_lexer_state_t *lex) {
    kl_lex_kind_t k = lex->tok_kind;
    if (out->len != 0) cbuf_str(out, " ");
    if (k >= KL_TOK_OP_ASSIGN_EXPR) {
        cbuf_str(out, kOpText[k - KL_TOK_OP_ASSIGN_EXPR]);
    } else if (k >= KL_TOK_KW_FALSE) {
        cbuf_str(out, kKwText[k - KL_TOK_KW_FALSE]);
    } else {
        cbuf_str(out, kSpecial[k]);
        if (k >= KL_TOK_NAME && k <= KL_TOK_BYTES) {
            cbuf_str(out, "(");
            for (size_t i = 0; i < lex->tok_text.len; i++) {
                unsigned char c = (unsigned char)lex->tok_text.buf[i];
                char tmp[8];
                if (c >= 32 && c < 127) {
                    tmp[0] = (char)c;
                    tmp[1] = 0;
                } else {
                    snprintf(tmp, sizeof tmp, "\\x%02x", c);
                }
                cbuf_str(out, tmp);
            }
            cbuf_str(out, ")");
        }
    }
}

// Tokenizes the text up to END (at most max_tokens tokens) into out. Runs
// under a guard and keeps no object with a destructor in its frame.
__attribute__((noinline)) kl_value_t lex_run(const char *src, size_t len, cbuf_t *out, bool positions,
                                             size_t max_tokens = 4000) {
    kl_guard_t g;
    kl_lexer_state_t *volatile lex = nullptr;
    out->len = 0;
    out->text[0] = 0;
    if (kl_guard_push(&g) == 0) {
        lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("<test>"), src, len, 0);
        for (size_t n = 0; n < max_tokens; n++) {
            describe_token(out, lex);
            if (positions) {
                char tmp[32];
                snprintf(tmp, sizeof tmp, "@%zu:%zu", lex->tok_line, lex->tok_column);
                cbuf_str(out, tmp);
            }
            if (lex->tok_kind == KL_TOK_END) break;
            kl_lexer_next_token(lex);
        }
        kl_lexer_release(lex);
        kl_guard_pop();
        return KL_NULL;
    }
    return g.value;
}

std::string lex_text(const std::string &src, bool positions = false) {
    static cbuf_t out;
    kl_value_t exc = lex_run(src.data(), src.size(), &out, positions);
    if (exc != KL_NULL) return "RAISED";
    return out.text;
}

struct lex_case_t {
    const char *src;
    const char *want;
};

void check_cases(const lex_case_t *cases, size_t n) {
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(lex_text(cases[i].src), cases[i].want) << "source: " << cases[i].src;
}
#define CHECK_CASES(table) check_cases(table, sizeof(table) / sizeof(table[0]))

const kl_type_t *exc_type(kl_value_t exc) { return kl_ptr<kl_objhead_t>(exc)->type; }

kl_value_t exc_arg0(kl_value_t exc) {
    kl_exception_t *e = kl_exc_native(exc);
    return e->args != nullptr && e->args->len > 0 ? e->args->items[0] : KL_NULL;
}

}  // namespace

TEST(Lexer, NamesKeywordsAndLineEnds) {
    static const lex_case_t cases[] = {
        {"", "NL END"},
        {"x = 1\n", "NAME(x) = INT(1) NL END"},
        {"x = 1", "NAME(x) = INT(1) NL END"},
        {"x\r\ny\rz", "NAME(x) NL NAME(y) NL NAME(z) NL END"},
        {"x\r\n\r\n", "NAME(x) NL END"},
        {"if not x is None: pass", "if not NAME(x) is None : pass NL END"},
        {"False None True and as assert async await break class continue def del elif",
         "False None True and as assert async await break class continue def del elif NL END"},
        {"else except finally for from global if import in is lambda nonlocal not or",
         "else except finally for from global if import in is lambda nonlocal not or NL END"},
        {"pass raise return try while with yield",
         "pass raise return try while with yield NL END"},
        // Near misses of keywords are names.
        {"yieldx Yield iff _ __debug al nonlocals", "NAME(yieldx) NAME(Yield) NAME(iff) NAME(_) "
                                                     "NAME(__debug) NAME(al) NAME(nonlocals) NL END"},
        {"_a1 b2\xc3\xa9 \xce\xbb", "NAME(_a1) NAME(b2\\xc3\\xa9) NAME(\\xce\\xbb) NL END"},
        {"a # comment\nb", "NAME(a) NL NAME(b) NL END"},
        {"a # comment without newline", "NAME(a) NL END"},
    };
    CHECK_CASES(cases);
    // A NUL byte starts no token.
    EXPECT_EQ(lex_text(std::string("a\0b", 3)), "NAME(a) INVALID NAME(b) NL END");
    EXPECT_EQ(lex_text(std::string("\0", 1)), "INVALID NL END");
}

TEST(Lexer, DebugFollowsOptimisationLevel) {
    size_t saved = kl_state.opt_level;
    kl_state.opt_level = 0;
    EXPECT_EQ(lex_text("__debug__"), "True NL END");
    kl_state.opt_level = 1;
    EXPECT_EQ(lex_text("__debug__"), "False NL END");
    kl_state.opt_level = saved;
}

TEST(Lexer, Operators) {
    static const lex_case_t cases[] = {
        {":= ~ < > == <= >= != | ^ & << >> + - * @ // / % **",
         ":= ~ < > == <= >= != | ^ & << >> + - * @ // / % ** NL END"},
        {"|= ^= &= <<= >>= += -= *= @= //= /= %= **= ( ) [ ] { } , : . ; = -> ...",
         "|= ^= &= <<= >>= += -= *= @= //= /= %= **= ( ) [ ] { } , : . ; = -> ... NL END"},
        // Longest match without spaces.
        {"a<<=b**=c->d//=e>>f", "NAME(a) <<= NAME(b) **= NAME(c) -> NAME(d) //= NAME(e) >> NAME(f) NL END"},
        {"a<>b=== -=>", "NAME(a) < > NAME(b) == = -= > NL END"},
        {"x.y .. ....", "NAME(x) . NAME(y) . . ... . NL END"},
        {"a!b", "NAME(a) INVALID NAME(b) NL END"},
        {"$ ? ` \\ x", "INVALID INVALID INVALID INVALID NAME(x) NL END"},
    };
    CHECK_CASES(cases);
}

TEST(Lexer, Numbers) {
    static const lex_case_t cases[] = {
        {"1_000 0x1e5 0X1E5 0b101 0o17 007", "INT(1000) INT(0x1e5) INT(0X1E5) INT(0b101) INT(0o17) INT(007) NL END"},
        {"1e-5 1E+3 1. .5 2j 1.5e10J 3e7", "FLOAT(1e-5) FLOAT(1e+3) FLOAT(1.) FLOAT(.5) FLOAT(2j) "
                                           "FLOAT(1.5e10J) FLOAT(3e7) NL END"},
        // Malformed texts are collected whole; the number parser refuses them.
        {"1x 0b2 1..2 1__2", "INT(1x) INT(0b2) FLOAT(1..2) INT(12) NL END"},
        {"x.5 1 .y", "NAME(x) FLOAT(.5) INT(1) . NAME(y) NL END"},
    };
    CHECK_CASES(cases);
}

TEST(Lexer, StringsAndEscapes) {
    static const lex_case_t cases[] = {
        {"'ab' \"cd\"", "STR(abcd) NL END"},
        {"'ab' b'cd'", "STR(ab) BYTES(cd) NL END"},
        {"b'a' b'b' 'c'", "BYTES(ab) STR(c) NL END"},
        {"'' \"\" ''''''", "STR() NL END"},
        {"'''a\nb''c'''", "STR(a\\x0ab''c) NL END"},
        {"\"x'y\" 'x\"y'", "STR(x'yx\"y) NL END"},
        {"'\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"'", "STR(\\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b\\'\") NL END"},
        {"'\\101\\0\\7778'", "STR(A\\x00\\xc7\\xbf8) NL END"},
        {"'\\x41\\u00e9\\U0001F600'", "STR(A\\xc3\\xa9\\xf0\\x9f\\x98\\x80) NL END"},
        {"'\\q\\{'", "STR(\\q\\{) NL END"},
        {"'a\\\nb'", "STR(ab) NL END"},
        {"b'\\u1234\\U1' b'\\xff\\377'", "BYTES(\\u1234\\U1\\xff\\xff) NL END"},
        {"r'\\n\\'' rb'\\x' br'a'", "STR(\\n\\') BYTES(\\xa) NL END"},
        {"r'a\\\nb'", "STR(a\\\\x0ab) NL END"},
        {"u'x' U'x' ur'x' B'x'", "STR(x) NAME(U) STR(x) NAME(ur) STR(x) NAME(B) STR(x) NL END"},
        {"'\xff\xfe\xc3'", "STR(\\xff\\xfe\\xc3) NL END"},
        // Bad escapes make the token invalid; the literal is still consumed.
        {"'\\x4' y", "INVALID NAME(y) NL END"},
        {"'\\u12' '\\U00110000'", "INVALID NL END"},
        {"b'\\400'", "INVALID NL END"},
        // Unterminated: a one-quote literal ends at its line, a triple one at the end.
        {"'abc\nx", "UNTERMINATED NL NAME(x) NL END"},
        {"'''abc\nx", "UNTERMINATED END"},
        {"'abc\\", "UNTERMINATED END"},
        {"x 'a' 'b", "NAME(x) UNTERMINATED NL END"},
    };
    CHECK_CASES(cases);
}

TEST(Lexer, NameEscapeRaisesNotImplemented) {
    static cbuf_t out;
    const char src[] = "x = '\\N{EM DASH}'";
    kl_value_t exc = lex_run(src, sizeof src - 1, &out, false);
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(exc_type(exc), &kl_type_NotImplementedError);
}

TEST(Lexer, FStrings) {
    static const lex_case_t cases[] = {
        {"f'a{x!r:>4}b{y=}c'",
         "STR(a{!r:>4}by={}c) . NAME(format) ( ( NAME(x) ) , ( NAME(y) ) , ) NL END"},
        {"f'{x=}'", "STR(x={}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"f'{{x}}'", "STR({{x}}) . NAME(format) ( ) NL END"},
        {"rf'' fr'x'", "FSTRING_RAW STR() FSTRING_RAW STR(x) NL END"},
        // Nested brackets keep ":" and "}" inside the expression.
        {"f'{d[\"a\"]:{w}}'", "STR({:{}}) . NAME(format) ( ( NAME(d) [ STR(a) ] ) , ( NAME(w) ) , ) NL END"},
        {"f'{a!=b}{c!s}'", "STR({}{!s}) . NAME(format) ( ( NAME(a) != NAME(b) ) , ( NAME(c) ) , ) NL END"},
        {"f'{x}\\n'", "STR({}\\x0a) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        // One f-string joined with plain literals.
        {"'a' f'{x}' 'b'", "STR(a{}b) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"print(f'{x}', 1)",
         "NAME(print) ( STR({}) . NAME(format) ( ( NAME(x) ) , ) , INT(1) ) NL END"},
        // Non-ASCII names survive the replay.
        {"f'{\xc3\xa9}'", "STR({}) . NAME(format) ( ( NAME(\\xc3\\xa9) ) , ) NL END"},
        // An f-string inside the replayed call is refused; its field would
        // otherwise copy its own output without end.
        {"f'{f\"{x}\"}'", "STR({}) . NAME(format) ( ( INVALID ) , ) NL END"},
        {"f'{f\"{]\"}'", "STR({}) . NAME(format) ( ( INVALID ) , ) NL END"},
        // A field without an expression is refused.
        {"f'{}'", "INVALID . NAME(format) ( ( ) , ) NL END"},
        {"f'{ =}'", "INVALID . NAME(format) ( ( ) , ) NL END"},
        // The expression runs on to the end of the line; the replay then
        // holds an unterminated literal of its own, inside open brackets.
        {"f'{x'", "UNTERMINATED . NAME(format) ( ( NAME(x) UNTERMINATED END"},
    };
    CHECK_CASES(cases);
}

// Inputs the fuzzer found: each must tokenize to the end without raising.
TEST(Lexer, FuzzFoundInputs) {
#define LIT_BYTES(lit) std::string(lit, sizeof(lit) - 1)
    const std::string inputs[] = {
        // Nested f-strings whose replay fed itself (ran until the heap was full).
        LIT_BYTES("s = '\t\t\t\t \x97\xd8\\d\x01\0\0\0\"\"t*\0\0\0le\"\"\"\x04\x04\x04\n"
                  "f'{\x1f" "f'{\x1f!r:>5}{]:{w}}'r\nf'r*w'\n!r:>5}{]:{w}}'r\nf'r*w'\n"),
    };
#undef LIT_BYTES
    for (const std::string &src : inputs) {
        std::string got = lex_text(src);
        EXPECT_NE(got, "RAISED");
        EXPECT_EQ(got.substr(got.size() - 3), "END");
    }
}

TEST(Lexer, Indentation) {
    static const lex_case_t cases[] = {
        {"if x:\n    y\nz\n", "if NAME(x) : NL INDENT NAME(y) NL DEDENT NAME(z) NL END"},
        {"if a:\n if b:\n  c\nd", "if NAME(a) : NL INDENT if NAME(b) : NL INDENT NAME(c) NL DEDENT DEDENT NAME(d) NL END"},
        {"if a:\n  b", "if NAME(a) : NL INDENT NAME(b) NL DEDENT END"},
        // A tab reaches column 9, like eight spaces.
        {"if x:\n\ty\n        z\n", "if NAME(x) : NL INDENT NAME(y) NL NAME(z) NL DEDENT END"},
        {"if x:\n  \ty\n\tz\n", "if NAME(x) : NL INDENT NAME(y) NL NAME(z) NL DEDENT END"},
        // Dedent to a width never used.
        {"if x:\n    y\n  z\n", "if NAME(x) : NL INDENT NAME(y) MISMATCH DEDENT NAME(z) NL END"},
        // Blank and comment-only lines do not count.
        {"if a:\n  b\n\n      # c\n  \n  d\n", "if NAME(a) : NL INDENT NAME(b) NL NAME(d) NL DEDENT END"},
        // Indented first line: the parser sees an unexpected indent.
        {"  x\n", "INDENT NL END"},
        {"# c\n  \nx", "NL NAME(x) NL END"},
        {"  # c\nx", "NL NAME(x) NL END"},
        // Newlines inside brackets and after a backslash join lines.
        {"(a,\n b)\nc", "( NAME(a) , NAME(b) ) NL NAME(c) NL END"},
        {"[1,\n\n  # c\n 2]", "[ INT(1) , INT(2) ] NL END"},
        {"a = \\\n  1\n", "NAME(a) = INT(1) NL END"},
        {"a \\ b", "NAME(a) INVALID NAME(b) NL END"},
        // A stray closing bracket does not turn later newlines into spaces.
        {")\nx\ny", ") NL NAME(x) NL NAME(y) NL END"},
    };
    CHECK_CASES(cases);
}

TEST(Lexer, LinesAndColumns) {
    EXPECT_EQ(lex_text("a\n\nb = (1,\n  2)\nc\tf", true),
              "NAME(a)@1:1 NL@1:2 NAME(b)@3:1 =@3:3 (@3:5 INT(1)@3:6 ,@3:7 INT(2)@4:3 )@4:4 "
              "NL@4:5 NAME(c)@5:1 NAME(f)@5:9 NL@5:10 END@6:1");
    EXPECT_EQ(lex_text("a\r\nb\rc", true), "NAME(a)@1:1 NL@1:2 NAME(b)@2:1 NL@2:2 NAME(c)@3:1 NL@3:2 END@4:1");
    // The .format call carries the position after the string, and the lines
    // after a multi-line f-string keep their numbers.
    EXPECT_EQ(lex_text("x = f'{a}'\ny", true),
              "NAME(x)@1:1 =@1:3 STR({})@1:5 .@1:11 NAME(format)@1:11 (@1:11 (@1:11 NAME(a)@1:11 "
              ")@1:11 ,@1:11 )@1:11 NL@1:11 NAME(y)@2:1 NL@2:2 END@3:1");
    EXPECT_EQ(lex_text("f'''{a\n}\n''' b\nc", true),
              "STR({}\\x0a)@1:1 .@3:5 NAME(format)@3:5 (@3:5 (@3:5 NAME(a)@3:5 )@3:5 ,@3:5 )@3:5 "
              "NAME(b)@3:5 NL@3:6 NAME(c)@4:1 NL@4:2 END@5:1");
}

TEST(Lexer, DeepAndWideIndentation) {
    // Many levels grow the indent stack; every level is closed at the end.
    std::string src, want;
    const int levels = 300;
    for (int i = 0; i < levels; i++) {
        src += std::string(i, ' ') + "if a:\n";
        want += std::string(i ? "INDENT " : "") + "if NAME(a) : NL ";
    }
    src += std::string(levels, ' ') + "b\n";
    want += "INDENT NAME(b) NL";
    for (int i = 0; i < levels; i++) want += " DEDENT";
    want += " END";
    EXPECT_EQ(lex_text(src), want);
    // Widths beyond what the indent stack holds are refused.
    EXPECT_EQ(lex_text("if a:\n" + std::string(70000, ' ') + "b\n"), "if NAME(a) : INVALID NAME(b) NL END");
    EXPECT_EQ(lex_text("if a:\n" + std::string(9000, '\t') + "b\n"), "if NAME(a) : INVALID NAME(b) NL END");
}

TEST(Lexer, LongTokens) {
    std::string name(100000, 'n');
    EXPECT_EQ(lex_text(name), "NAME(" + name + ") NL END");
    std::string body(100000, 'x');
    EXPECT_EQ(lex_text("'" + body + "'"), "STR(" + body + ") NL END");
}

namespace {

// Tokenizes through a descriptor; returns the kinds of the tokens or RAISED.
__attribute__((noinline)) kl_value_t lex_fd(int fd, bool close_fd, cbuf_t *out) {
    kl_guard_t g;
    kl_lexer_state_t *volatile lex = nullptr;
    out->len = 0;
    out->text[0] = 0;
    if (kl_guard_push(&g) == 0) {
        lex = kl_lexer_open_fd(kl_qstr_intern_cstr("<stdin>"), fd, close_fd);
        for (int n = 0; n < 1000 && lex->tok_kind != KL_TOK_END; n++) {
            describe_token(out, lex);
            kl_lexer_next_token(lex);
        }
        kl_lexer_release(lex);
        kl_guard_pop();
        return KL_NULL;
    }
    return g.value;
}

__attribute__((noinline)) kl_value_t lex_file(const char *path, cbuf_t *out, kl_qstr_t *name) {
    kl_guard_t g;
    kl_lexer_state_t *volatile lex = nullptr;
    out->len = 0;
    out->text[0] = 0;
    if (kl_guard_push(&g) == 0) {
        lex = kl_lexer_open_file(kl_qstr_intern_cstr(path));
        *name = lex->source_name;
        for (int n = 0; n < 1000 && lex->tok_kind != KL_TOK_END; n++) {
            describe_token(out, lex);
            kl_lexer_next_token(lex);
        }
        kl_lexer_release(lex);
        kl_guard_pop();
        return KL_NULL;
    }
    return g.value;
}

}  // namespace

TEST(Reader, DescriptorReadsAcrossBuffers) {
    // Longer than one 20-byte buffer, with a token split across reads.
    const char text[] = "abcdefghijklmnopqrstuvwxyz = 12345678901234567890\nif x:\n  y\n";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], text, sizeof text - 1), (ssize_t)(sizeof text - 1));
    close(p[1]);
    static cbuf_t out;
    ASSERT_EQ(lex_fd(p[0], true, &out), KL_NULL);
    EXPECT_STREQ(out.text, "NAME(abcdefghijklmnopqrstuvwxyz) = INT(12345678901234567890) NL if NAME(x) : NL "
                           "INDENT NAME(y) NL DEDENT");
    // The descriptor was closed on release.
    EXPECT_EQ(close(p[0]), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Reader, DescriptorErrors) {
    static cbuf_t out;
    // An empty stream is an empty source.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[1]);
    ASSERT_EQ(lex_fd(p[0], false, &out), KL_NULL);
    EXPECT_STREQ(out.text, "NL");
    EXPECT_EQ(close(p[0]), 0);  // not closed: the flag was clear
    // A failing first read raises OSError with the errno.
    kl_value_t exc = lex_fd(p[0], false, &out);
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(exc_type(exc), &kl_type_OSError);
    EXPECT_EQ(exc_arg0(exc), kl_small(EBADF));
}

TEST(Reader, RaiseWhilePrimingClosesTheDescriptor) {
    // The first token raises inside creation, before the caller holds the
    // tokenizer: creation itself must close the owned descriptor.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "'\\N'", 4), 4);
    close(p[1]);
    static cbuf_t out;
    kl_value_t exc = lex_fd(p[0], true, &out);
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(exc_type(exc), &kl_type_NotImplementedError);
    EXPECT_EQ(close(p[0]), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Reader, FilesByName) {
    char path[] = "/tmp/kelbo_lexer_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "def f():\r\n    return 1\r\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), (ssize_t)(sizeof text - 1));
    close(fd);
    static cbuf_t out;
    kl_qstr_t name = 0;
    ASSERT_EQ(lex_file(path, &out, &name), KL_NULL);
    EXPECT_STREQ(out.text, "def NAME(f) ( ) : NL INDENT return INT(1) NL DEDENT");
    EXPECT_STREQ(kl_qstr_text(name), path);
    unlink(path);
    kl_value_t exc = lex_file(path, &out, &name);
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(exc_type(exc), &kl_type_OSError);
    EXPECT_EQ(exc_arg0(exc), kl_small(ENOENT));
    // A directory opens but cannot be read.
    exc = lex_file("/tmp", &out, &name);
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(exc_arg0(exc), kl_small(EISDIR));
}
