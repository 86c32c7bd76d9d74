// Float text: doubles written in the e, f and g styles. The digits come
// from repeated subtraction of powers of ten (computed with pow), not from
// an exact binary-to-decimal conversion; the result is always NUL-terminated
// and never longer than the buffer.
#include <climits>
#include <cmath>
#include <cstring>
#include "core/print.h"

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
        while (f >= pow(10.0, e + 1)) e++;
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
        double unit = power > 0 ? pow(10.0, power) : 1.0;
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
                // Exponent style keeps its length: "9.99" became "0.00" and
                // now reads "1.00" with the exponent moved by one.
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
