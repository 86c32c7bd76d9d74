// Number text: integer and decimal texts parsed into numbers, and doubles
// written in the e, f and g styles. The parsers serve both the tokenizer's
// number literals (a failure is a SyntaxError naming the source line) and the
// int(), float() and complex() constructors (a failure is a ValueError).
#include <climits>
#include <cmath>
#include <cstring>
#include "compiler/lexer.h"
#include "core/exc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/str.h"

// ---------------------------------------------------------------------------
// Float text
//
// The digits come from repeated subtraction of powers of ten (computed with
// pow), not from an exact binary-to-decimal conversion; the result is always
// NUL-terminated and never longer than the buffer.

// 10 to the power k: from a table where the power is a double exactly (0 to
// 22), which is what pow gives for them, without the call; pow otherwise.
static constexpr double kl_pow10_exact[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
static inline double kl_pow10(int k) { return k >= 0 && k <= 22 ? kl_pow10_exact[k] : pow(10.0, k); }

int kl_format_double(double f, char *buf, size_t buf_size, char conv, int prec, char sign) {
    if (buf_size <= 7) {
        // Too small for any number: a placeholder.
        if (buf_size >= 2) {
            buf[0] = '?';
            buf[1] = 0;
            return 1;
        }
        if (buf_size == 1) buf[0] = 0;
        return 0;
    }
    // Only the room limits the precision, so a huge buffer is as good as a
    // large one.
    int size = buf_size > (size_t)(INT_MAX / 2) ? INT_MAX / 2 : (int)buf_size;
    char *s = buf;
    if (std::signbit(f) && !std::isnan(f)) {
        *s++ = '-';
        f = -f;
    } else if (sign) {
        *s++ = sign;
    }
    int room = size - 1 - (int)(s - buf);

    bool upper = conv >= 'A' && conv <= 'Z';
    if (std::isinf(f) || std::isnan(f)) {
        const char *t = std::isnan(f) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        memcpy(s, t, 4);
        return (int)(s - buf) + 3;
    }

    if (prec < 0) prec = 6;
    // Every branch below keeps the precision within the room; capping it
    // first keeps the sums below from wrapping.
    if (prec > room) prec = room;
    char e_char = upper ? 'E' : 'e';
    char fmt = upper ? (char)(conv + 32) : conv;
    // A letter other than e, f and g is taken as g rather than left to
    // produce no digits.
    if (fmt != 'e' && fmt != 'f') fmt = 'g';
    const char org_fmt = fmt;
    if (fmt == 'g' && prec == 0) prec = 1;

    int e = 0;              // decimal exponent, absolute value
    int dec = 0;            // digits before the point, minus 1
    char e_sign = 0;
    int num_digits = 0;
    int power = 0;          // power of ten of the first digit

    uint64_t bits;
    memcpy(&bits, &f, sizeof bits);
    int e_guess = (int)((double)((int)((bits >> 52) & 0x7FF) - 1023) * 0.3010299956639812);

    if (f == 0.0) {
        e = 0;
        if (fmt == 'f') {
            if (prec + 2 > room) prec = room - 2;
            num_digits = prec + 1;
        } else {
            if (prec + 6 > room) prec = room - 6;
            if (fmt == 'e') e_sign = '+';
        }
    } else if (f < 1.0) {
        e = -e_guess;
        while (pow(10.0, -e) > f) e++;
        if (fmt == 'f' || (fmt == 'g' && e <= 4)) {
            if (fmt == 'g') prec += e - 1;
            fmt = 'f';
            if (prec + 2 > room) prec = room - 2;
            num_digits = prec + 1;
            dec = 0;
            power = 0;
        } else {
            e_sign = '-';
            if (fmt == 'g') {
                if (prec > room - 6) prec = room - 6;
            } else if (prec > room - 7) {
                prec = room - 7;
            }
            // Near the bottom of the subnormal range 10^-e is no longer a
            // double; scaling in two steps keeps the quotient finite.
            if (e > 300) f = f * 1e16 / pow(10.0, 16 - e);
            else f /= pow(10.0, -e);
            power = -e;
        }
    } else {
        e = e_guess;
        while (f >= kl_pow10(e + 1)) e++;
        if (fmt == 'f') {
            if (e >= room) {
                fmt = 'e';
            } else if (e + prec + 2 > room) {
                prec = room - e - 2;
                if (prec < 0) prec = 0;
            }
        }
        if (fmt == 'e' && prec > room - 7) prec = room - 7;
        if (fmt == 'g') {
            if (prec + 6 > room) prec = room - 6;
            if (e < prec) {
                fmt = 'f';
                prec -= e + 1;
            }
        }
        if (fmt == 'f') {
            dec = e;
            num_digits = prec + e + 1;
        } else {
            e_sign = '+';
        }
        power = e;
    }

    if (prec < 0) prec = 0;
    if (fmt == 'e') num_digits = prec + 1;
    else if (fmt == 'g') num_digits = prec > 0 ? prec : 1;

    // One digit more is produced than written; it decides the rounding.
    char *digits = s;
    int d = 0;
    for (; num_digits >= 0; num_digits--, dec--, power--) {
        double unit = power > 0 ? kl_pow10(power) : 1.0;
        d = 0;
        while (d < 9 && f >= unit) {
            f -= unit;
            d++;
        }
        if (num_digits > 0) {
            *s++ = (char)('0' + d);
            if (dec == 0 && prec > 0) *s++ = '.';
        }
        if (power <= 0) f *= 10.0;
    }

    int e_len = e_sign ? 4 : 0;     // grows to 5 when a carry reaches 100
    if (d >= 5) {
        bool carry = true;
        for (char *r = s - 1; r >= digits; r--) {
            if (*r == '.') continue;
            if (*r == '9') {
                *r = '0';
                continue;
            }
            (*r)++;
            carry = false;
            break;
        }
        if (carry && s > digits) {
            // Every written digit was 9: the number gained a digit in front.
            if (fmt != 'f') {
                // Exponent style keeps its length, with or without a point:
                // "9.99" became "0.00" and now reads "1.00", "9" reads "1",
                // and the exponent moves by one.
                digits[0] = '1';
                if (e_sign == '-') {
                    e--;
                    if (e == 0) e_sign = '+';
                } else {
                    e++;
                }
            } else {
                if ((s - buf) + 1 + e_len < size) s++;
                memmove(digits + 1, digits, (size_t)(s - digits - 1));
                digits[0] = '1';
            }
        }
    }

    if (org_fmt == 'g' && prec > 0) {
        while (s > digits && s[-1] == '0') s--;
        if (s > digits && s[-1] == '.') s--;
    }

    if (e_sign) {
        *s++ = e_char;
        *s++ = e_sign;
        if (e >= 100) {
            *s++ = (char)('0' + e / 100);
            e %= 100;
        }
        *s++ = (char)('0' + e / 10);
        *s++ = (char)('0' + e % 10);
    }
    *s = 0;
    return (int)(s - buf);
}

// ---------------------------------------------------------------------------
// Parse failures

[[noreturn]] void kl_parse_fail(kl_value_t exc, kl_lexer_state_t *lex) {
    if (lex != nullptr) {
        // A number literal in source code: a syntax error at its line.
        kl_exc_native(exc)->base.type = &kl_type_SyntaxError;
        kl_exc_trace_add(exc, lex->source_name, lex->tok_line, KLQ_NULL);
    }
    kl_throw(exc);
}

[[noreturn]] static void kl_number_syntax_fail(kl_lexer_state_t *lex) {
    kl_parse_fail(kl_exc_make_text(&kl_type_ValueError, KL_MSG("invalid syntax for number")), lex);
}

// ---------------------------------------------------------------------------
// Integer text

static inline bool kl_text_is_space(char c) { return kl_ch_is_space((unsigned char)c); }

size_t kl_parse_base_prefix(const char *t, size_t len, int *base) {
    int b = *base;
    size_t skip = 0;
    if (len > 1 && t[0] == '0') {
        char c = (char)(t[1] | 0x20);
        if ((b == 0 || b == 16) && c == 'x') {
            b = 16;
            skip = 2;
        } else if (b == 0 && c == 'o') {
            b = 8;
            skip = 2;
        } else if (b == 0 && c == 'b') {
            b = 2;
            skip = 2;
        } else if ((b == 8 && c == 'o') || (b == 2 && c == 'b')) {
            skip = 2;
        }
    }
    if (b == 0) b = 10;
    *base = b;
    return skip;
}

// Value of a digit character in bases up to 36, or 36 for anything else.
static inline int kl_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    unsigned l = (unsigned char)(c | 0x20);
    if (l >= 'a' && l <= 'z') return (int)(l - 'a') + 10;
    return 36;
}

kl_value_t kl_parse_int_text(const char *text, size_t len, int base, kl_lexer_state_t *lex) {
    if (base != 0 && (base < 2 || base > 36))
        kl_throw_value_error(KL_MSG("int() arg 2 must be >= 2 and <= 36"));
    const char *p = text, *end = text + len;
    while (p < end && kl_text_is_space(*p)) p++;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    p += kl_parse_base_prefix(p, (size_t)(end - p), &base);

    const char *digits = p;
    kl_value_t result = KL_NULL;
    kl_int_t acc = 0;
    bool any = false;
    for (; p < end; p++) {
        if (*p == '_') continue;
        int d = kl_digit_value(*p);
        if (d >= base) break;
        if (acc > (KL_SMALL_MAX - d) / base) {
            // Past the small-integer range: the whole digit run again, as a
            // big integer; parsing continues where that stopped.
            const char *q = digits;
            result = kl_int_big_from_text(&q, (size_t)(end - digits), neg, base);
            p = q;
            break;
        }
        acc = acc * base + d;
        any = true;
    }
    if (result == KL_NULL) result = kl_small(neg ? -acc : acc);
    else any = true;
    while (p < end && kl_text_is_space(*p)) p++;
    if (!any || p != end) {
        kl_strbuf_t quoted;
        kl_printer_t printer;
        kl_strbuf_init_printer(&quoted, 16, &printer);
        kl_strbuf_put_byte(&quoted, 'b');
        kl_str_print_quoted(&printer, reinterpret_cast<const uint8_t *>(digits), (size_t)(end - digits), true);
        kl_value_t exc = kl_exc_make_fmt(&kl_type_ValueError, KL_MSG("invalid syntax for integer with base %d: %s"),
                                         base, kl_strbuf_cstr(&quoted));
        kl_parse_fail(exc, lex);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Decimal text

// Case-blind match of a lower-case word at p.
static bool kl_text_has_word(const char *p, const char *end, const char *word) {
    size_t n = strlen(word);
    if ((size_t)(end - p) < n) return false;
    for (size_t i = 0; i < n; i++)
        if ((p[i] | 0x20) != word[i]) return false;
    return true;
}

// The decimal mantissa and its exponent while digits are read.
struct kl_decimal_acc_t {
    double mant;
    int exp_adj;        // fraction digits taken (negative), integer digits dropped
    size_t held_int;    // integer zeros not yet applied
    size_t held_frac;   // fraction zeros not yet applied
};

static void kl_decimal_push(kl_decimal_acc_t *a, int d, bool frac) {
    if (a->mant < 1e200) {
        a->mant = a->mant * 10.0 + d;
        if (frac) a->exp_adj--;
    } else if (!frac) {
        a->exp_adj++;
    }
}

// Reads one real or imaginary part at *pp (white space and sign included).
// Returns false when nothing could be read.
static bool kl_parse_decimal_part(const char **pp, const char *end, bool allow_imag, double *out, bool *imag,
                                  kl_lexer_state_t *lex) {
    const char *p = *pp;
    while (p < end && kl_text_is_space(*p)) p++;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    double value;
    bool parsed = true;
    if (kl_text_has_word(p, end, "inf")) {
        p += 3;
        if (kl_text_has_word(p, end, "inity")) p += 5;
        value = INFINITY;
    } else if (kl_text_has_word(p, end, "nan")) {
        p += 3;
        value = __builtin_nan("");
    } else {
        kl_decimal_acc_t a = {0.0, 0, 0, 0};
        bool frac = false, any = false;
        kl_int_t written_exp = 0;
        for (; p < end; p++) {
            char c = *p;
            if (c == '_') continue;
            if (c >= '0' && c <= '9') {
                any = true;
                if (c == '0') {
                    if (frac) a.held_frac++;
                    else a.held_int++;
                    continue;
                }
                // Zeros held back count once a non-zero digit follows them.
                for (; a.held_int > 0; a.held_int--) kl_decimal_push(&a, 0, false);
                for (; a.held_frac > 0; a.held_frac--) kl_decimal_push(&a, 0, true);
                kl_decimal_push(&a, c - '0', frac);
            } else if (c == '.' && !frac) {
                frac = true;
            } else if ((c | 0x20) == 'e' && any) {
                p++;
                bool exp_neg = false;
                if (p < end && (*p == '+' || *p == '-')) exp_neg = *p++ == '-';
                bool exp_any = false;
                for (; p < end; p++) {
                    if (*p == '_') continue;
                    if (*p < '0' || *p > '9') break;
                    exp_any = true;
                    if (written_exp <= 107374180) written_exp = written_exp * 10 + (*p - '0');
                }
                // An exponent mark needs digits after it.
                if (!exp_any) kl_number_syntax_fail(lex);
                if (exp_neg) written_exp = -written_exp;
                break;
            } else {
                break;
            }
        }
        value = 0.0;
        if (!any) {
            parsed = false;
        } else if (a.mant != 0.0) {
            // A zero mantissa stays zero whatever the exponent (0 * inf would
            // be NaN).
            kl_int_t e = written_exp + a.exp_adj + (kl_int_t)a.held_int;
            double m = a.mant;
            if (e < -307) {
                m *= 1e-307;
                e += 307;
            }
            if (e >= -22 && e <= -1) m /= kl_pow10((int)-e);
            else if (e >= 0 && e <= 22) m *= kl_pow10((int)e);
            else m *= pow(10.0, (double)e);
            value = m;
        }
    }
    *imag = false;
    if (allow_imag && p < end && (*p | 0x20) == 'j') {
        p++;
        *imag = true;
        if (!parsed) value = 1.0;   // "j" alone is 1j
        parsed = true;
    }
    if (!parsed) return false;
    *out = neg ? -value : value;
    while (p < end && kl_text_is_space(*p)) p++;
    *pp = p;
    return true;
}

kl_value_t kl_parse_number_text(const char *text, size_t len, bool allow_imag, bool force_complex,
                                kl_lexer_state_t *lex) {
    const char *p = text, *end = text + len;
    double real = 0.0, imag = 0.0;
    bool have_imag = false, have_real = false;
    for (;;) {
        double v;
        bool is_imag;
        if (!kl_parse_decimal_part(&p, end, allow_imag || force_complex, &v, &is_imag, lex))
            kl_number_syntax_fail(lex);
        if (is_imag) {
            imag = v;
            have_imag = true;
        } else {
            if (have_real) kl_number_syntax_fail(lex);   // "1+2": a second real part
            real = v;
            have_real = true;
        }
        if (p == end) break;
        // Text left over: with a forced complex only a real part may be
        // followed by (signed) an imaginary one.
        if (!force_complex || have_imag || (*p != '+' && *p != '-')) kl_number_syntax_fail(lex);
    }
    if (have_real && !have_imag && force_complex) return kl_complex_box(real, 0.0);
    if (have_imag) return kl_complex_box(real, imag);
    return kl_float_box(real);
}
