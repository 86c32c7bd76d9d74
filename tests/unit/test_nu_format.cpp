// The toolkit's format engine against the C library's snprintf.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_format.h"
#include <climits>
#include <dlfcn.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Formats with the toolkit's engine. It has the same shape and buffer size as libc_fmt(), so the
// two results can be compared directly; text beyond 511 characters would be cut.
std::string nu_fmt(const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    char buf[512];
    nu_vformat_string(buf, sizeof buf, fmt, va);
    va_end(va);
    return buf;
}

// The C library's own vsnprintf: the executable exports a vsnprintf of its
// own, so the library's is found past it.
typedef int (*vsnprintf_fn)(char *, size_t, const char *, va_list);
std::string libc_fmt(const char *fmt, ...) {
    // Looked up on the first call and kept. RTLD_NEXT searches only the objects loaded after this
    // one.
    static vsnprintf_fn libc_vsnprintf = (vsnprintf_fn)dlsym(RTLD_NEXT, "vsnprintf");
    va_list va;
    va_start(va, fmt);
    char buf[512];
    libc_vsnprintf(buf, sizeof buf, fmt, va);
    va_end(va);
    return buf;
}

// Formats the engine is allowed to write differently: %p of null, # with
// o and a precision.
bool known_difference(const std::string &spec, char conv, bool null_value) {
    // The engine writes a null pointer as "0", as EngineCases checks, while C leaves the form to
    // the library.
    if ((conv == 'p') && null_value) return true;
    // Such as "%#.3o", where the prefix zero and the zeros of the precision can be counted
    // differently.
    if (conv == 'o' && spec.find('#') != std::string::npos && spec.find('.') != std::string::npos) return true;
    return false;
}
}  // namespace

TEST(NuFormat, TableAgainstSnprintf) {
    const char *flag_sets[] = {"", "-", "+", " ", "#", "0", "-+", "-#", "+0", " 0", "#0", "-0", "-#0", "+ #0"};
    const char *widths[] = {"", "1", "6", "40"};
    const char *precisions[] = {"", ".", ".0", ".3", ".12"};
    const char *lengths[] = {"", "hh", "h", "l", "ll"};
    // Walked letter by letter, each one a conversion. %b came into standard C with C23, so the
    // comparison needs a C library that knows it.
    const char convs[] = "diuxXobpcs%";
    // Zero, signs and the limits of int and long long. 0x123456789A does not fit in 32 bits, so it
    // shows whether l and ll keep the upper half.
    const long long values[] = {0, 1, -1, 42, -42, 0x1234, 255, -200, INT_MIN, INT_MAX, 0x123456789ALL, LLONG_MIN};
    int compared = 0, mismatches = 0;
    for (const char *fl : flag_sets)
        for (const char *w : widths)
            for (const char *pr : precisions)
                for (const char *len : lengths)
                    for (const char *cp = convs; *cp != 0; cp++) {
                        char conv = *cp;
                        bool intconv = strchr("diuxXob", conv) != nullptr;
                        // Length modifiers are combined with the integer conversions only.
                        if (!intconv && *len != 0) continue;
                        if (conv == '%' && (*fl || *w || *pr)) continue;
                        // Flags other than '-' and precisions are undefined for
                        // pointers, characters and strings in C: not compared there.
                        if (strchr("pcs", conv) && strpbrk(fl, "+ #0") != nullptr) continue;
                        if (strchr("pc", conv) && *pr != 0) continue;
                        std::string spec = std::string("%") + fl + w + pr + len + conv;
                        // The brackets make padding at either end visible in a failure message.
                        std::string fmt = "[" + spec + "]";
                        for (long long v : values) {
                            std::string got, want;
                            // l and ll both get a long long, which relies on long being 64 bits
                            // wide. hh and h get an int, as C promotes shorter arguments.
                            bool wide = !strcmp(len, "l") || !strcmp(len, "ll");
                            if (conv == 'p') {
                                void *p = (void *)(intptr_t)v;
                                got = nu_fmt(fmt.c_str(), p);
                                want = libc_fmt(fmt.c_str(), p);
                            } else if (conv == 's') {
                                // The long text has 12 characters: precision .12 just keeps it
                                // whole, .3 cuts it, and it is wider than 6 but narrower than 40.
                                const char *s = v == 0 ? "" : v == 1 ? "x" : "hello, world";
                                got = nu_fmt(fmt.c_str(), s);
                                want = libc_fmt(fmt.c_str(), s);
                            } else if (conv == '%') {
                                got = nu_fmt(fmt.c_str());
                                want = libc_fmt(fmt.c_str());
                            } else if (wide) {
                                got = nu_fmt(fmt.c_str(), v);
                                want = libc_fmt(fmt.c_str(), v);
                            } else {
                                got = nu_fmt(fmt.c_str(), (int)v);
                                want = libc_fmt(fmt.c_str(), (int)v);
                            }
                            compared++;
                            if (got != want && !known_difference(spec, conv, v == 0)) {
                                // Only the first 20 mismatches are printed, as one fault can fail
                                // thousands of combinations. All of them are counted for the check
                                // at the end.
                                if (++mismatches <= 20) ADD_FAILURE() << spec << " of " << v << ": " << got << " vs " << want;
                            }
                        }
                    }
    EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST(NuFormat, EngineCases) {
    EXPECT_EQ(nu_fmt("%#4x", 0x1234), "0x1234");   // no digit is dropped for the prefix
    EXPECT_EQ(nu_fmt("%#08b", 5), "0b000101");     // 8 wide, prefix included
    EXPECT_EQ(nu_fmt("%-6.4d|", 7), "0007  |");    // left-aligned keeps the precision's zeros
    EXPECT_EQ(nu_fmt("%llb", 0xFFFFFFFFFFFFFFFFull), std::string(64, '1'));  // nothing cut at 32
    EXPECT_EQ(nu_fmt("%040d", 5), std::string(39, '0') + "5");
    // %d still receives the 3, which shows that %f left the arguments alone.
    EXPECT_EQ(nu_fmt("%f%d", 3), "f3");  // no floats: the letter, no argument taken
    EXPECT_EQ(nu_fmt("%p", (void *)nullptr), "0");
    EXPECT_EQ(nu_fmt("%P", (void *)0xabc), "0XABC");
    // A negative width from an argument means left-aligned: -3 gives "2" and two spaces. The
    // precision 2 cuts "xyz" to "xy".
    EXPECT_EQ(nu_fmt("%*d|%-*d|%.*s", 4, 1, -3, 2, 2, "xyz"), "   1|2  |xy");

    char buf[8];
    memset(buf, 'z', sizeof buf);
    // The result is the full length, 6, though size 4 leaves room for three digits and the
    // terminator. A caller detects a cut by comparing the result with the size.
    EXPECT_EQ(nu_format_string(buf, 4, "%d", 123456), 6);
    EXPECT_STREQ(buf, "123");
    // The first byte past the given size must be untouched.
    EXPECT_EQ(buf[4], 'z');
    // With size 0 the buffer may be null, and the call only measures.
    EXPECT_EQ(nu_format_string(nullptr, 0, "%d", 123456), 6);
}

static std::string nested(const char *outer, const char *inner, ...) {
    va_list va;
    va_start(va, inner);
    // The record holds a pointer to va, not a copy, so va_end has to wait until the outer format
    // is done.
    nu_vaformat_t vaf = {inner, &va};
    char buf[64];
    nu_format_string(buf, sizeof buf, outer, &vaf);
    va_end(va);
    return buf;
}

TEST(NuFormat, NestedFormat) {
    // %pV formats the inner text with its own arguments in place: "%d-%s" becomes "12-ab" between
    // the outer brackets.
    EXPECT_EQ(nested("<%pV>", "%d-%s", 12, "ab"), "<12-ab>");
}
