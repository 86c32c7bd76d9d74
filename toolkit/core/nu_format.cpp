// Formatted-output engine.
#include "toolkit/core/nu_format.h"

// An index at or past max_length stores nothing, yet callers go on advancing their index. That is
// how nu_format_core can return the full length of a text that did not fit.
void nu_format_put_char(char character, void *buffer, size_t index, size_t max_length) {
    if (index < max_length) static_cast<char *>(buffer)[index] = character;
}

// Takes the place of the real callback when the buffer is NULL, so a first call can measure the
// text without writing.
void nu_format_count_only(char character, void *buffer, size_t index, size_t max_length) {}

// Returns the index after the run. It moves on by n even when the callback drops the characters,
// so later output keeps its true position.
static size_t out_repeat(nu_format_out_t out, char *buffer, size_t idx, size_t max_length, char c, size_t n) {
    for (; n > 0; n--) out(c, buffer, idx++, max_length);
    return idx;
}

// One integer. Digits come first (least significant first), then the sign
// and prefix are placed around them; zero padding to the width leaves room
// for sign and prefix, so nothing is ever dropped.
size_t nu_format_integer(nu_format_out_t out, char *buffer, size_t idx, size_t max_length, uint64_t value,
                         bool negative, uint32_t base, uint32_t precision, uint32_t width, uint32_t flags) {
    // Base 2 is the longest case: a 64-bit value needs at most 64 digits. Zeros asked for by
    // precision or width are sent straight to the callback and never stored here.
    char digits[64];
    size_t n = 0;
    // Zero carries no base prefix: "%#x" of 0 gives "0", not "0x0".
    if (value == 0) flags &= ~NU_FORMAT_FLAG_HASH;
    // Zero with an explicit precision of 0 has no digits at all: "%.0d" of 0 gives an empty text,
    // and "%3.0d" gives three spaces.
    if (!(value == 0 && (flags & NU_FORMAT_FLAG_PRECISION) && precision == 0)) {
        const char *set = (flags & NU_FORMAT_FLAG_UPPERCASE) ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            digits[n++] = set[value % base];
            value /= base;
        } while (value != 0);
    }
    // Precision is a minimum digit count: "%.5d" of 42 has n = 2, so three zeros make 00042.
    size_t zeros = precision > n ? precision - n : 0;
    // Holds at most a sign, a '0' and a base letter.
    char prefix[3];
    size_t np = 0;
    if (negative) prefix[np++] = '-';
    else if (flags & NU_FORMAT_FLAG_PLUS) prefix[np++] = '+';
    else if (flags & NU_FORMAT_FLAG_SPACE) prefix[np++] = ' ';
    if (flags & NU_FORMAT_FLAG_HASH) {
        prefix[np++] = '0';
        if (base == 16) prefix[np++] = (flags & NU_FORMAT_FLAG_UPPERCASE) ? 'X' : 'x';
        else if (base == 2) prefix[np++] = 'b';
    }
    // The padding counts the sign and prefix as part of the width. For "%06d" of -42, np is 1, n
    // is 2, body is 3 and pad is 3.
    size_t body = np + zeros + n;
    size_t pad = width > body ? width - body : 0;
    bool left = flags & NU_FORMAT_FLAG_LEFT;
    bool zero_fill = (flags & NU_FORMAT_FLAG_ZEROPAD) && !left;
    if (!left && !zero_fill) idx = out_repeat(out, buffer, idx, max_length, ' ', pad);
    for (size_t i = 0; i < np; i++) out(prefix[i], buffer, idx++, max_length);
    // Zero fill joins the precision zeros, which come after the prefix. The example above
    // therefore gives -00042 and not 000-42.
    if (zero_fill) zeros += pad;
    idx = out_repeat(out, buffer, idx, max_length, '0', zeros);
    while (n > 0) out(digits[--n], buffer, idx++, max_length);
    if (left) idx = out_repeat(out, buffer, idx, max_length, ' ', pad);
    return idx;
}

static inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leaves *p on the first character that is not a digit, so the caller goes on parsing from there.
static uint32_t read_number(const char **p) {
    uint32_t v = 0;
    while (is_digit(**p)) v = v * 10 + (uint32_t)(*(*p)++ - '0');
    return v;
}

// Walks the format once, taking arguments in the order width, precision, value. The index counts
// every character produced, whether stored or not, and the return value is that count without the
// terminator.
int nu_format_core(nu_format_out_t out, char *buffer, size_t max_length, const char *fmt, va_list va) {
    if (buffer == NULL) out = nu_format_count_only;
    size_t idx = 0;
    while (*fmt != 0) {
        if (*fmt != '%') {
            out(*fmt++, buffer, idx++, max_length);
            continue;
        }
        fmt++;
        uint32_t flags = 0;
        // Flags may come in any order and repeat. The loop ends at the first other character, so a
        // '0' here is a flag, while a zero inside "10" belongs to the width.
        for (bool more = true; more;) {
            switch (*fmt) {
            case '0': flags |= NU_FORMAT_FLAG_ZEROPAD; fmt++; break;
            case '-': flags |= NU_FORMAT_FLAG_LEFT; fmt++; break;
            case '+': flags |= NU_FORMAT_FLAG_PLUS; fmt++; break;
            case ' ': flags |= NU_FORMAT_FLAG_SPACE; fmt++; break;
            case '#': flags |= NU_FORMAT_FLAG_HASH; fmt++; break;
            default: more = false; break;
            }
        }
        uint32_t width = 0;
        if (is_digit(*fmt)) {
            width = read_number(&fmt);
        } else if (*fmt == '*') {
            int w = va_arg(va, int);
            if (w < 0) {
                flags |= NU_FORMAT_FLAG_LEFT;
                // A negative width argument means left alignment with its magnitude: -5 acts like
                // "-5" in the format. Subtracting as unsigned also works for the smallest int,
                // which has no positive counterpart.
                width = 0u - (uint32_t)w;
            } else {
                width = (uint32_t)w;
            }
            fmt++;
        }
        uint32_t precision = 0;
        if (*fmt == '.') {
            // The flag is set even when no digits follow, so "%.d" means precision 0, which
            // differs from no precision.
            flags |= NU_FORMAT_FLAG_PRECISION;
            fmt++;
            if (is_digit(*fmt)) {
                precision = read_number(&fmt);
            } else if (*fmt == '*') {
                int p = va_arg(va, int);
                precision = p > 0 ? (uint32_t)p : 0;
                fmt++;
            }
        }
        switch (*fmt) {
        case 'l':
            fmt++;
            if (*fmt == 'l') {
                flags |= NU_FORMAT_FLAG_LONG_LONG;
                fmt++;
            } else {
                flags |= NU_FORMAT_FLAG_LONG;
            }
            break;
        case 'h':
            fmt++;
            flags |= NU_FORMAT_FLAG_SHORT;
            if (*fmt == 'h') {
                // "hh" sets both SHORT and CHAR, so the argument reading below has to test CHAR
                // first.
                flags |= NU_FORMAT_FLAG_CHAR;
                fmt++;
            }
            break;
        case 't':
        case 'z':
        case 'j':
            flags |= NU_FORMAT_FLAG_LONG;
            fmt++;
            break;
        default: break;
        }
        char conv = *fmt;
        // The format ended inside a conversion such as "%5". Nothing is printed for it, and the
        // terminator is still written after the loop.
        if (conv == 0) break;
        fmt++;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
        case 'p':
        case 'P': {
            uint32_t base = 10;
            if (conv == 'x' || conv == 'X' || conv == 'p' || conv == 'P') base = 16;
            else if (conv == 'o') base = 8;
            else if (conv == 'b') base = 2;
            if (conv == 'X' || conv == 'P') flags |= NU_FORMAT_FLAG_UPPERCASE;
            if (conv == 'p' || conv == 'P') {
                // A 'V' after the pointer conversion selects a nested format, which uses its own
                // format and arguments. The outer flags, width and precision are not applied to
                // it.
                if (*fmt == 'V') {
                    fmt++;
                    nu_vaformat_t *vaf = va_arg(va, nu_vaformat_t *);
                    va_list copy;
                    // The nested run reads from a copy, so the list behind vaf->va is not
                    // advanced.
                    va_copy(copy, *vaf->va);
                    size_t room = idx < max_length ? max_length - idx : 0;
                    // The nested call counts from 0 within the space that is left. Its terminator
                    // is overwritten by the next outer character, and the full length it returns
                    // keeps idx right even when its text was cut.
                    int n = nu_format_core(out, buffer == NULL ? NULL : buffer + idx, room, vaf->fmt, copy);
                    va_end(copy);
                    idx += (size_t)n;
                    break;
                }
                flags |= NU_FORMAT_FLAG_HASH | NU_FORMAT_FLAG_LONG_LONG;
            }
            // Flags that mean nothing for the conversion are cleared here, because
            // nu_format_integer applies whatever it is given. An explicit precision also switches
            // off zero padding to the width.
            if (conv != 'd' && conv != 'i') flags &= ~(NU_FORMAT_FLAG_PLUS | NU_FORMAT_FLAG_SPACE);
            if (base == 10) flags &= ~NU_FORMAT_FLAG_HASH;
            if (flags & NU_FORMAT_FLAG_PRECISION) flags &= ~NU_FORMAT_FLAG_ZEROPAD;
            bool is_signed = conv == 'd' || conv == 'i';
            bool wide = flags & (NU_FORMAT_FLAG_LONG | NU_FORMAT_FLAG_LONG_LONG);
            uint64_t mag;
            bool negative = false;
            if (is_signed) {
                int64_t v;
                // Small types arrive promoted to int and are cut back to their own size: "%hhd" of
                // 300 prints 44.
                if (wide) v = va_arg(va, long long);
                else if (flags & NU_FORMAT_FLAG_CHAR) v = (signed char)va_arg(va, int);
                else if (flags & NU_FORMAT_FLAG_SHORT) v = (short)va_arg(va, int);
                else v = va_arg(va, int);
                negative = v < 0;
                // Negating as unsigned gives the right magnitude for the smallest 64-bit value
                // too, where signed negation would overflow.
                mag = negative ? 0 - (uint64_t)v : (uint64_t)v;
            } else {
                if (wide) mag = va_arg(va, unsigned long long);
                else if (flags & NU_FORMAT_FLAG_CHAR) mag = (unsigned char)va_arg(va, unsigned int);
                else if (flags & NU_FORMAT_FLAG_SHORT) mag = (unsigned short)va_arg(va, unsigned int);
                else mag = va_arg(va, unsigned int);
            }
            idx = nu_format_integer(out, buffer, idx, max_length, mag, negative, base, precision, width, flags);
            break;
        }
        case 'c': {
            char c = (char)va_arg(va, int);
            bool left = flags & NU_FORMAT_FLAG_LEFT;
            size_t pad = width > 1 ? width - 1 : 0;
            if (!left) idx = out_repeat(out, buffer, idx, max_length, ' ', pad);
            out(c, buffer, idx++, max_length);
            if (left) idx = out_repeat(out, buffer, idx, max_length, ' ', pad);
            break;
        }
        case 's': {
            const char *s = va_arg(va, const char *);
            size_t len = 0;
            // With a precision the scan stops at that many bytes, so "%.3s" can print from an
            // array that has no terminator.
            size_t limit = (flags & NU_FORMAT_FLAG_PRECISION) ? precision : (size_t)-1;
            while (len < limit && s[len] != 0) len++;
            bool left = flags & NU_FORMAT_FLAG_LEFT;
            size_t pad = width > len ? width - len : 0;
            if (!left) idx = out_repeat(out, buffer, idx, max_length, ' ', pad);
            for (size_t i = 0; i < len; i++) out(s[i], buffer, idx++, max_length);
            if (left) idx = out_repeat(out, buffer, idx, max_length, ' ', pad);
            break;
        }
        case '%': out('%', buffer, idx++, max_length); break;
        // An unknown conversion prints its own letter without the '%' and takes no argument: "%q"
        // gives "q".
        default: out(conv, buffer, idx++, max_length); break;
        }
    }
    // The terminator always falls inside the buffer. With max_length 4 and "hello", idx is 5, the
    // 0 goes to index 3, the buffer holds "hel" and 5 is returned.
    if (buffer != NULL && max_length > 0) out(0, buffer, idx < max_length ? idx : max_length - 1, max_length);
    return (int)idx;
}

int nu_vformat_string(char *buffer, size_t max_length, const char *fmt, va_list args) {
    return nu_format_core(nu_format_put_char, buffer, max_length, fmt, args);
}

// A result of max_length or more means the text was cut. Calling with a NULL buffer gives the
// length to allocate, to which one byte for the terminator must be added.
int nu_format_string(char *buffer, size_t max_length, const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    int n = nu_vformat_string(buffer, max_length, fmt, va);
    va_end(va);
    return n;
}
