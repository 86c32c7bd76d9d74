// Print sinks and the printf-style engine over them.
//
// One engine serves the interpreter's own messages (kl_printer_vformat) and
// the exported C formatted-output functions (kl_printer_vformat_c). Both
// parse formats by the C99 rules: every flag (- + space 0 #), '*' width and
// precision, the length modifiers hh h l ll z j t L and every C99
// conversion are consumed, so a caller's arguments never get out of step
// with its format. A negative '*' width left-adjusts, a negative '*'
// precision counts as absent, '-' overrides '0', and texts (c, s) are
// padded with spaces. On top of C the engine
// has b (a bool as "true"/"false"), q (an interned string), P (an address
// without prefix) and the flag '!'; other unknown conversions print their
// own character and take no argument.
//
// The two entry points differ only where the interpreter's text differs from
// C: the interpreter's e/f/g conversions of a double go through
// kl_format_double and its %p has no prefix, while the C entry formats floats
// exactly as C does and writes %p as "0x..." or "(nil)". Hex floats (a, A)
// and long doubles (L) are always converted by the C library's own float
// text functions.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/number.h"
#include "core/qstr.h"
#include "port/port.h"

void kl_stdout_write(void *data, const char *str, size_t len) { kl_port_stdout_strn(str, len); }

constinit const kl_printer_t kl_stdout_printer = {nullptr, kl_stdout_write};

namespace {

constexpr char k_spaces[] = "                ";
constexpr char k_zeros[] = "0000000000000000";
constexpr size_t k_run = 16;

inline void put(const kl_printer_t *p, const char *s, size_t n) {
    if (n > 0) p->write(p->data, s, n);
}

// Writes n fill characters: runs of 16 for spaces and zeros, one at a time
// for any other character.
void put_fill(const kl_printer_t *p, char fill, size_t n) {
    const char *run = fill == '0' ? k_zeros : (fill == ' ' || fill == 0) ? k_spaces : nullptr;
    while (n > 0) {
        if (run == nullptr) {
            p->write(p->data, &fill, 1);
            n--;
        } else {
            size_t k = n < k_run ? n : k_run;
            p->write(p->data, run, k);
            n -= k;
        }
    }
}

}  // namespace

int kl_print_text(const kl_printer_t *p, const char *str) {
    size_t n = strlen(str);
    put(p, str, n);
    return (int)n;
}

int kl_print_padded(const kl_printer_t *p, const char *str, size_t len, unsigned flags, char fill, int width) {
    long pad = (long)width - (long)len;
    long left = 0, right = 0;
    if (flags & KL_PF_CENTER) {
        left = pad / 2;
        right = pad - left;
    } else if (flags & KL_PF_LEFT) {
        right = pad;
    } else {
        left = pad;
    }
    size_t total = len;
    if (left > 0) {
        put_fill(p, fill, (size_t)left);
        total += (size_t)left;
    }
    put(p, str, len);
    if (right > 0) {
        put_fill(p, fill, (size_t)right);
        total += (size_t)right;
    }
    return (int)total;
}

int kl_print_word_int(const kl_printer_t *p, kl_uint_t x, bool is_signed, int base, int letter_base,
                      unsigned flags, char fill, int width) {
    char sign = 0;
    if (is_signed && (kl_int_t)x < 0) {
        sign = '-';
        x = -x;
    } else if (flags & KL_PF_SHOW_SIGN) {
        sign = '+';
    } else if (flags & KL_PF_SPACE_SIGN) {
        sign = ' ';
    }
    char buf[32];
    char *end = buf + sizeof buf, *s = end;
    if (x == 0) {
        *--s = '0';
    } else {
        while (x != 0 && s > buf) {
            unsigned d = (unsigned)(x % (kl_uint_t)base);
            x /= (kl_uint_t)base;
            *--s = (char)(d < 10 ? '0' + d : letter_base + (d - 10));
        }
    }
    int total = 0;
    if (sign) {
        if (flags & KL_PF_PAD_AFTER_SIGN) {
            total += kl_print_padded(p, &sign, 1, 0, ' ', 1);
            width--;
        } else if (s > buf) {
            *--s = sign;
        }
    }
    return total + kl_print_padded(p, s, (size_t)(end - s), flags, fill, width);
}

int kl_print_big_int(const kl_printer_t *p, kl_value_t x, int base, int letter_base, unsigned flags,
                     char fill, int width, int prec) {
    if (!kl_is_small(x) && kl_type_of(x) != &kl_type_int) x = kl_small(kl_value_to_int(x));
    if (!(flags & (KL_PF_LEFT | KL_PF_CENTER)) && fill == '0') {
        if (prec > width) width = prec;
        prec = 0;
    }
    bool negative = kl_is_small(x) ? kl_small_get(x) < 0 : kl_int_signum(x) < 0;
    char prefix[4];
    size_t pre_len = 0;
    if (!negative) {
        if (flags & KL_PF_SHOW_SIGN) prefix[pre_len++] = '+';
        else if (flags & KL_PF_SPACE_SIGN) prefix[pre_len++] = ' ';
    }
    if (flags & KL_PF_SHOW_PREFIX) {
        if (base == 2) {
            prefix[pre_len++] = '0';
            prefix[pre_len++] = (char)(letter_base + 1);
        } else if (base == 8) {
            prefix[pre_len++] = '0';
            if (flags & KL_PF_OCTAL_LETTER) prefix[pre_len++] = (char)(letter_base + 14);
        } else if (base == 16) {
            prefix[pre_len++] = '0';
            prefix[pre_len++] = (char)(letter_base + 23);
        }
    }
    prefix[pre_len] = 0;
    char comma = (flags & KL_PF_COMMA) ? ',' : 0;
    if (prec > 1) flags |= KL_PF_PAD_AFTER_SIGN;

    char local[32];
    char *buf = local;
    size_t buf_size = sizeof local;
    size_t len;
    char *digits;
    char sign = 0;
    bool after_sign = (flags & KL_PF_PAD_AFTER_SIGN) != 0;
    if (after_sign) {
        digits = kl_int_format_text(&buf, &buf_size, &len, x, base, nullptr, (char)letter_base, comma);
        if (*digits == '-') {
            sign = '-';
            digits++;
            len--;
        }
    } else {
        digits = kl_int_format_text(&buf, &buf_size, &len, x, base, prefix, (char)letter_base, comma);
    }

    int spaces_before = 0, spaces_after = 0;
    if (prec > 1) {
        int prec_width = (int)len > prec ? (int)len : prec;
        if (sign) prec_width++;
        if (after_sign) prec_width += (int)pre_len;
        if (prec_width < width) {
            if (flags & KL_PF_LEFT) spaces_after = width - prec_width;
            else spaces_before = width - prec_width;
        }
        fill = '0';
        flags &= ~KL_PF_LEFT;
    }
    int total = 0;
    if (spaces_before) total += kl_print_padded(p, "", 0, 0, ' ', spaces_before);
    if (after_sign) {
        if (sign) {
            total += kl_print_padded(p, &sign, 1, 0, ' ', 1);
            width--;
        }
        if (pre_len) {
            total += kl_print_padded(p, prefix, pre_len, 0, ' ', (int)pre_len);
            width -= (int)pre_len;
        }
    }
    if (prec > 1) width = prec;
    total += kl_print_padded(p, digits, len, flags, fill, width);
    if (spaces_after) total += kl_print_padded(p, "", 0, 0, ' ', spaces_after);
    if (buf != local) kl_mem_release(buf);
    return total;
}

int kl_print_double(const kl_printer_t *p, double f, char conv, unsigned flags, char fill, int width, int prec) {
    char sign = (flags & KL_PF_SHOW_SIGN) ? '+' : (flags & KL_PF_SPACE_SIGN) ? ' ' : 0;
    char buf[32];
    int len = kl_format_double(f, buf, sizeof buf, conv, prec, sign);
    if ((flags & KL_PF_ADD_PERCENT) && len + 1 < (int)sizeof buf) {
        buf[len++] = '%';
        buf[len] = 0;
    }
    const char *s = buf;
    int total = 0;
    if ((flags & KL_PF_PAD_AFTER_SIGN) && len > 0 && *s < '0') {
        total += kl_print_padded(p, s, 1, 0, ' ', 1);
        s++;
        len--;
        width--;
    }
    return total + kl_print_padded(p, s, (size_t)len, flags, fill, width);
}

namespace {

enum len_mod_t : uint8_t { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_Z, LEN_J, LEN_T, LEN_LD };

// One parsed conversion: flags, width, precision, length and letter.
struct conv_spec_t {
    unsigned flags;     // KL_PF_LEFT, KL_PF_SHOW_SIGN, KL_PF_SPACE_SIGN, KL_PF_NO_TRAILZ
    bool alt;           // '#'
    bool zero;          // '0' and not '-'
    int width;          // 0 = none
    int prec;           // -1 = absent
    len_mod_t len;
    char conv;
};

// The argument list travels by pointer so that helpers can take arguments
// from it.
struct args_t {
    va_list ap;
};

uint64_t arg_unsigned(args_t *a, len_mod_t len) {
    switch (len) {
    case LEN_HH: return (unsigned char)va_arg(a->ap, unsigned);
    case LEN_H: return (unsigned short)va_arg(a->ap, unsigned);
    case LEN_L: return va_arg(a->ap, unsigned long);
    case LEN_LL:
    case LEN_LD: return va_arg(a->ap, unsigned long long);
    case LEN_Z: return va_arg(a->ap, size_t);
    case LEN_J: return va_arg(a->ap, uintmax_t);
    case LEN_T: return (uint64_t)va_arg(a->ap, ptrdiff_t);
    default: return va_arg(a->ap, unsigned);
    }
}

int64_t arg_signed(args_t *a, len_mod_t len) {
    switch (len) {
    case LEN_HH: return (signed char)va_arg(a->ap, int);
    case LEN_H: return (short)va_arg(a->ap, int);
    case LEN_L: return va_arg(a->ap, long);
    case LEN_LL:
    case LEN_LD: return va_arg(a->ap, long long);
    case LEN_Z: return (int64_t)va_arg(a->ap, size_t);
    case LEN_J: return va_arg(a->ap, intmax_t);
    case LEN_T: return va_arg(a->ap, ptrdiff_t);
    default: return va_arg(a->ap, int);
    }
}

// Bytes written around a field of n bytes to fill the width with spaces.
inline size_t field_pad(const conv_spec_t &sp, size_t n) {
    return sp.width > 0 && (size_t)sp.width > n ? (size_t)sp.width - n : 0;
}

// A text field padded with spaces (C ignores '0' for texts).
size_t put_text_field(const kl_printer_t *p, const conv_spec_t &sp, const char *s, size_t n) {
    size_t pad = field_pad(sp, n);
    if (!(sp.flags & KL_PF_LEFT)) put_fill(p, ' ', pad);
    put(p, s, n);
    if (sp.flags & KL_PF_LEFT) put_fill(p, ' ', pad);
    return n + pad;
}

// An integer conversion by the C rules: precision gives the least number of
// digits (and 0 with precision 0 has none), '#' adds 0x / 0X to non-zero hex
// and makes octal start with 0, '0' pads with zeros after the sign and prefix
// unless a precision is given.
size_t put_c_int(const kl_printer_t *p, const conv_spec_t &sp, uint64_t mag, bool negative, bool is_signed, bool alt) {
    int base = (sp.conv == 'o') ? 8 : (sp.conv == 'x' || sp.conv == 'X') ? 16 : 10;
    const char *letters = sp.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    char *end = digits + sizeof digits, *s = end;
    if (mag != 0 || sp.prec != 0) {
        do {
            *--s = letters[mag % (uint64_t)base];
            mag /= (uint64_t)base;
        } while (mag != 0);
    }
    size_t nd = (size_t)(end - s);
    bool is_zero = nd == 0 || (nd == 1 && *s == '0');
    size_t zeros = sp.prec > 0 && (size_t)sp.prec > nd ? (size_t)sp.prec - nd : 0;
    if (base == 8 && alt && zeros == 0 && (nd == 0 || *s != '0')) zeros = 1;
    char prefix[3];
    size_t pl = 0;
    if (is_signed) {
        if (negative) prefix[pl++] = '-';
        else if (sp.flags & KL_PF_SHOW_SIGN) prefix[pl++] = '+';
        else if (sp.flags & KL_PF_SPACE_SIGN) prefix[pl++] = ' ';
    }
    if (base == 16 && alt && !is_zero) {
        prefix[pl++] = '0';
        prefix[pl++] = sp.conv == 'X' ? 'X' : 'x';
    }
    size_t len = pl + zeros + nd;
    if (sp.zero && sp.prec < 0 && sp.width > 0 && (size_t)sp.width > len) {
        zeros += (size_t)sp.width - len;
        len = (size_t)sp.width;
    }
    size_t pad = field_pad(sp, len);
    if (!(sp.flags & KL_PF_LEFT)) put_fill(p, ' ', pad);
    put(p, prefix, pl);
    put_fill(p, '0', zeros);
    put(p, s, nd);
    if (sp.flags & KL_PF_LEFT) put_fill(p, ' ', pad);
    return len + pad;
}

// UTF-8 form of a wide character; 0 bytes for a value that is no code point.
size_t wide_utf8(uint32_t c, char *out) {
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF) return 0;
    out[0] = (char)(0xF0 | (c >> 18));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

// %ls: the wide text as UTF-8; a precision limits the bytes and never cuts
// a character.
size_t put_wide_text(const kl_printer_t *p, const conv_spec_t &sp, const wchar_t *ws) {
    if (ws == nullptr) return put_text_field(p, sp, sp.prec >= 0 && sp.prec < 6 ? "" : "(null)",
                                             sp.prec >= 0 && sp.prec < 6 ? 0 : 6);
    char enc[4];
    size_t n = 0, count = 0;
    for (; ws[count] != 0; count++) {
        size_t k = wide_utf8((uint32_t)ws[count], enc);
        if (sp.prec >= 0 && n + k > (size_t)sp.prec) break;
        n += k;
    }
    size_t pad = field_pad(sp, n);
    if (!(sp.flags & KL_PF_LEFT)) put_fill(p, ' ', pad);
    for (size_t i = 0; i < count; i++) put(p, enc, wide_utf8((uint32_t)ws[i], enc));
    if (sp.flags & KL_PF_LEFT) put_fill(p, ' ', pad);
    return n + pad;
}

// Scratch text of a C float conversion: on the stack when it fits, else in
// C memory that an unwind through the printer frees.
struct float_text_t {
    kl_unwind_hook_t hook;
    char *heap;
    bool hooked;
    char local[512];
};

void float_text_free(kl_unwind_hook_t *hook) {
    float_text_t *t = reinterpret_cast<float_text_t *>(hook);
    free(t->heap);
    t->heap = nullptr;
}

int c_float_text(char *out, size_t size, char conv, int prec, bool is_ld, long double v) {
    char f[16];
    if (prec >= 0) {
        char *q = f;
        *q++ = '%';
        *q++ = '.';
        char digits[12];
        int nd = 0;
        do {
            digits[nd++] = (char)('0' + prec % 10);
            prec /= 10;
        } while (prec != 0);
        while (nd > 0) *q++ = digits[--nd];
        *q++ = conv;
        *q = 0;
    } else {
        f[0] = '%';
        f[1] = conv;
        f[2] = 0;
    }
    return is_ld ? strfroml(out, size, f, v) : strfromd(out, size, f, (double)v);
}

// A float conversion exactly as C writes it. The C library's float text
// functions produce the digits; signs, '#', zero padding and the width are
// added here.
size_t put_c_float(const kl_printer_t *p, const conv_spec_t &sp, long double v, bool is_ld) {
    char conv = sp.conv;
    int prec = sp.prec;
    bool finite = is_ld ? std::isfinite(v) : std::isfinite((double)v);
    bool upper = conv >= 'A' && conv <= 'Z';
    bool is_hex = conv == 'a' || conv == 'A';
    if (sp.alt && finite && (conv == 'g' || conv == 'G')) {
        // '#' keeps the trailing zeros of %g: choose the style from the
        // exponent the value has once rounded to P digits.
        int P = prec < 0 ? 6 : prec == 0 ? 1 : prec;
        char e_text[64];
        c_float_text(e_text, sizeof e_text, upper ? 'E' : 'e', P - 1, is_ld, v);
        const char *ep = strchr(e_text, upper ? 'E' : 'e');
        int x = ep ? atoi(ep + 1) : 0;
        if (P > x && x >= -4) {
            conv = upper ? 'F' : 'f';
            prec = P - 1 - x;
        } else {
            conv = upper ? 'E' : 'e';
            prec = P - 1;
        }
    }

    float_text_t t;
    t.heap = nullptr;
    t.hooked = false;
    char *text = t.local;
    // Two spare bytes: room for a '#' point.
    int n = c_float_text(text, sizeof t.local - 2, conv, prec, is_ld, v);
    if (n < 0) n = 0;
    if ((size_t)n + 2 >= sizeof t.local - 2) {
        t.heap = static_cast<char *>(malloc((size_t)n + 4));
        if (t.heap == nullptr) {
            n = (int)strlen(text);
        } else {
            if (kl_ctx() != nullptr) {
                kl_unwind_hook_push(&t.hook, float_text_free);
                t.hooked = true;
            }
            text = t.heap;
            n = c_float_text(text, (size_t)n + 2, conv, prec, is_ld, v);
        }
    }
    if (sp.alt && finite && memchr(text, '.', (size_t)n) == nullptr) {
        // Alternate form: always a point, placed before any exponent.
        char *e = text + n;
        for (char *q = text; q < text + n; q++) {
            if (*q == 'e' || *q == 'E' || *q == 'p' || *q == 'P') {
                e = q;
                break;
            }
        }
        memmove(e + 1, e, (size_t)(text + n - e) + 1);
        *e = '.';
        n++;
    }

    const char *body = text;
    size_t blen = (size_t)n;
    char lead[3];
    size_t ll = 0;
    if (*body == '-') {
        lead[ll++] = '-';
        body++;
        blen--;
    } else if (sp.flags & KL_PF_SHOW_SIGN) {
        lead[ll++] = '+';
    } else if (sp.flags & KL_PF_SPACE_SIGN) {
        lead[ll++] = ' ';
    }
    if (is_hex && finite && blen >= 2 && body[0] == '0') {
        lead[ll++] = body[0];
        lead[ll++] = body[1];
        body += 2;
        blen -= 2;
    }
    size_t len = ll + blen, zeros = 0;
    if (sp.zero && finite && sp.width > 0 && (size_t)sp.width > len) {
        zeros = (size_t)sp.width - len;
        len = (size_t)sp.width;
    }
    size_t pad = field_pad(sp, len);
    if (!(sp.flags & KL_PF_LEFT)) put_fill(p, ' ', pad);
    put(p, lead, ll);
    put_fill(p, '0', zeros);
    put(p, body, blen);
    if (sp.flags & KL_PF_LEFT) put_fill(p, ' ', pad);
    if (t.hooked) kl_unwind_hook_pop(false);
    free(t.heap);
    return len + pad;
}

void store_count(args_t *a, len_mod_t len, size_t count) {
    switch (len) {
    case LEN_HH: *va_arg(a->ap, signed char *) = (signed char)count; break;
    case LEN_H: *va_arg(a->ap, short *) = (short)count; break;
    case LEN_L: *va_arg(a->ap, long *) = (long)count; break;
    case LEN_LL:
    case LEN_LD: *va_arg(a->ap, long long *) = (long long)count; break;
    case LEN_Z: *va_arg(a->ap, size_t *) = count; break;
    case LEN_J: *va_arg(a->ap, intmax_t *) = (intmax_t)count; break;
    case LEN_T: *va_arg(a->ap, ptrdiff_t *) = (ptrdiff_t)count; break;
    default: *va_arg(a->ap, int *) = (int)count; break;
    }
}

// Decimal digits of a width or precision; values beyond any sensible field
// stop growing rather than wrap.
int read_number(const char **fmt) {
    int v = 0;
    for (; **fmt >= '0' && **fmt <= '9'; (*fmt)++)
        if (v < 100000000) v = v * 10 + (**fmt - '0');
    return v;
}

int engine(const kl_printer_t *p, const char *fmt, args_t *a, bool c_mode) {
    size_t total = 0;
    for (;;) {
        const char *start = fmt;
        while (*fmt != 0 && *fmt != '%') fmt++;
        if (fmt > start) {
            p->write(p->data, start, (size_t)(fmt - start));
            total += (size_t)(fmt - start);
        }
        if (*fmt == 0) break;
        fmt++;

        conv_spec_t sp = {0, false, false, 0, -1, LEN_NONE, 0};
        for (;; fmt++) {
            if (*fmt == '-') sp.flags |= KL_PF_LEFT;
            else if (*fmt == '+') sp.flags |= KL_PF_SHOW_SIGN;
            else if (*fmt == ' ') sp.flags |= KL_PF_SPACE_SIGN;
            else if (*fmt == '!') sp.flags |= KL_PF_NO_TRAILZ;
            else if (*fmt == '0') sp.zero = true;
            else if (*fmt == '#') sp.alt = true;
            else break;
        }
        if (*fmt == '*') {
            fmt++;
            int w = va_arg(a->ap, int);
            if (w < 0) {
                sp.flags |= KL_PF_LEFT;
                w = w == INT_MIN ? INT_MAX : -w;
            }
            sp.width = w;
        } else {
            sp.width = read_number(&fmt);
        }
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                int pr = va_arg(a->ap, int);
                sp.prec = pr < 0 ? -1 : pr;
            } else {
                sp.prec = read_number(&fmt);
            }
        }
        if (sp.flags & KL_PF_LEFT) sp.zero = false;
        switch (*fmt) {
        case 'h':
            fmt++;
            if (*fmt == 'h') {
                fmt++;
                sp.len = LEN_HH;
            } else {
                sp.len = LEN_H;
            }
            break;
        case 'l':
            fmt++;
            if (*fmt == 'l') {
                fmt++;
                sp.len = LEN_LL;
            } else {
                sp.len = LEN_L;
            }
            break;
        case 'z': fmt++; sp.len = LEN_Z; break;
        case 'j': fmt++; sp.len = LEN_J; break;
        case 't': fmt++; sp.len = LEN_T; break;
        case 'L': fmt++; sp.len = LEN_LD; break;
        default: break;
        }
        if (*fmt == 0) break;
        sp.conv = *fmt++;
        char fill = sp.zero ? '0' : ' ';
        unsigned pflags = sp.flags & (KL_PF_LEFT | KL_PF_SHOW_SIGN | KL_PF_SPACE_SIGN | KL_PF_NO_TRAILZ);

        switch (sp.conv) {
        case 'b': {
            bool v = va_arg(a->ap, int) != 0;
            total += (size_t)kl_print_padded(p, v ? "true" : "false", v ? 4 : 5, pflags, fill, sp.width);
            break;
        }
        case 'c': {
            char enc[4];
            size_t n;
            if (sp.len == LEN_L) {
                n = wide_utf8((uint32_t)va_arg(a->ap, wint_t), enc);
            } else {
                enc[0] = (char)va_arg(a->ap, int);
                n = 1;
            }
            total += put_text_field(p, sp, enc, n);
            break;
        }
        case 'q': {
            kl_qstr_t q = va_arg(a->ap, kl_qstr_t);
            size_t n;
            const char *s = kl_qstr_text_len(q, &n);
            if (sp.prec >= 0 && (size_t)sp.prec < n) n = (size_t)sp.prec;
            total += (size_t)kl_print_padded(p, s, n, pflags, fill, sp.width);
            break;
        }
        case 's': {
            if (sp.len == LEN_L) {
                total += put_wide_text(p, sp, va_arg(a->ap, const wchar_t *));
                break;
            }
            const char *s = va_arg(a->ap, const char *);
            size_t n;
            if (s == nullptr) {
                // No text at all: written as C writes it, rather than read
                // through a null pointer.
                s = "(null)";
                n = sp.prec >= 0 && sp.prec < 6 ? 0 : 6;
            } else {
                n = sp.prec >= 0 ? strnlen(s, (size_t)sp.prec) : strlen(s);
            }
            total += put_text_field(p, sp, s, n);
            break;
        }
        case 'd':
        case 'i': {
            int64_t v = arg_signed(a, sp.len);
            uint64_t mag = v < 0 ? -(uint64_t)v : (uint64_t)v;
            total += put_c_int(p, sp, mag, v < 0, true, sp.alt);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            total += put_c_int(p, sp, arg_unsigned(a, sp.len), false, false, sp.alt);
            break;
        case 'p':
        case 'P': {
            uintptr_t v = (uintptr_t)va_arg(a->ap, void *);
            conv_spec_t hex = sp;
            hex.conv = 'x';
            if (c_mode && sp.conv == 'p') {
                // C's form: "0x" and the digits, or "(nil)".
                if (v == 0) total += put_text_field(p, sp, "(nil)", 5);
                else total += put_c_int(p, hex, v, false, true, true);
            } else {
                total += put_c_int(p, hex, v, false, false, false);
            }
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            bool is_ld = sp.len == LEN_LD;
            long double v = is_ld ? va_arg(a->ap, long double) : (long double)va_arg(a->ap, double);
            if (c_mode || is_ld || sp.conv == 'a' || sp.conv == 'A') {
                total += put_c_float(p, sp, v, is_ld);
            } else {
                unsigned ff = pflags | (sp.zero ? (unsigned)KL_PF_PAD_AFTER_SIGN : 0u);
                total += (size_t)kl_print_double(p, (double)v, sp.conv, ff, fill, sp.width, sp.prec);
            }
            break;
        }
        case 'n':
            store_count(a, sp.len, total);
            break;
        default:
            // '%' and conversions this engine does not know: the character.
            p->write(p->data, &sp.conv, 1);
            total++;
            break;
        }
    }
    return total > (size_t)INT_MAX ? INT_MAX : (int)total;
}

}  // namespace

int kl_printer_vformat(const kl_printer_t *p, const char *fmt, va_list ap) {
    args_t a;
    va_copy(a.ap, ap);
    int n = engine(p, fmt, &a, false);
    va_end(a.ap);
    return n;
}

int kl_printer_vformat_c(const kl_printer_t *p, const char *fmt, va_list ap) {
    args_t a;
    va_copy(a.ap, ap);
    int n = engine(p, fmt, &a, true);
    va_end(a.ap);
    return n;
}

int kl_printer_format(const kl_printer_t *p, const char *fmt, ...) {
    args_t a;
    va_start(a.ap, fmt);
    int n = engine(p, fmt, &a, false);
    va_end(a.ap);
    return n;
}
