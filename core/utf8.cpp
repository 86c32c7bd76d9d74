// UTF-8 walking and the ASCII character classes. Every byte from 128 up
// belongs to no class; continuation bytes are 0x80-0xBF.
#include <cstring>
#include "core/print.h"

namespace {

enum : uint8_t {
    CH_PRINT = 0x01,
    CH_SPACE = 0x02,
    CH_DIGIT = 0x04,
    CH_ALPHA = 0x08,
    CH_UPPER = 0x10,
    CH_LOWER = 0x20,
    CH_HEX = 0x40,
};

struct ch_table_t {
    uint8_t bits[128];
};

constexpr ch_table_t make_ch_table() {
    ch_table_t t{};
    for (unsigned c = 0; c < 128; c++) {
        uint8_t b = 0;
        if ((c >= 9 && c <= 13) || (c >= 32 && c <= 126)) b |= CH_PRINT;
        if ((c >= 9 && c <= 13) || c == 32) b |= CH_SPACE;
        if (c >= '0' && c <= '9') b |= CH_DIGIT | CH_HEX;
        if (c >= 'A' && c <= 'Z') b |= CH_ALPHA | CH_UPPER;
        if (c >= 'a' && c <= 'z') b |= CH_ALPHA | CH_LOWER;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) b |= CH_HEX;
        t.bits[c] = b;
    }
    return t;
}

constinit const ch_table_t kl_ch_table = make_ch_table();

inline bool ch_has(unsigned c, uint8_t bit) { return c < 128 && (kl_ch_table.bits[c] & bit) != 0; }
inline bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

uint32_t kl_utf8_decode(const uint8_t *s) {
    uint32_t v = *s;
    if (v < 0x80) return v;
    // Strip the length marker: the run of set bits below the top bit.
    v &= 0x7F;
    for (uint32_t m = 0x40; m != 0 && (v & m) != 0; m >>= 1) v &= ~m;
    for (s++; is_cont(*s); s++) v = (v << 6) | (*s & 0x3F);
    return v;
}

const uint8_t *kl_utf8_next(const uint8_t *s) {
    s++;
    while (is_cont(*s)) s++;
    return s;
}

// The continuation bytes among the bytes of w: those whose top two bits are
// 10, counted by summing one bit per byte with a multiplication.
static inline size_t kl_utf8_cont_in(uint64_t w) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    uint64_t c = (w & ~(w << 1) & kHigh) >> 7;
    return (size_t)((c * 0x0101010101010101ull) >> 56);
}

size_t kl_utf8_char_count(const uint8_t *s, size_t len) {
    // Eight bytes at a time; a tail of one to seven bytes is read as the
    // last eight (or four) bytes of the text, shifted past those already
    // counted, so short texts take no byte loop.
    size_t cont = 0, i = 0;
    if (len >= 8) {
        uint64_t w;
        for (; i + 8 <= len; i += 8) {
            memcpy(&w, s + i, 8);
            cont += kl_utf8_cont_in(w);
        }
        if (i < len) {
            memcpy(&w, s + len - 8, 8);
            cont += kl_utf8_cont_in(w >> (8 * (8 - (len - i))));
        }
    } else if (len >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + len - 4, 4);
        cont = kl_utf8_cont_in(a) + kl_utf8_cont_in((uint64_t)b >> (8 * (8 - len)));
    } else {
        for (; i < len; i++)
            if (is_cont(s[i])) cont++;
    }
    return len - cont;
}

// The characters that start before p: the lead bytes from start up to it.
size_t kl_utf8_char_index(const uint8_t *start, const uint8_t *p) {
    return p > start ? kl_utf8_char_count(start, (size_t)(p - start)) : 0;
}

// Checks only the lead-byte rule: each lead byte is followed by the number
// of continuation bytes it announces. Overlong forms and surrogates pass.
bool kl_utf8_is_valid(const uint8_t *s, size_t len) {
    unsigned need = 0;
    for (size_t i = 0; i < len; i++) {
        // Between characters, eight ASCII bytes are passed at once.
        while (need == 0 && i + 8 <= len) {
            uint64_t w;
            memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == len) break;
        uint8_t b = s[i];
        if (need > 0) {
            if (!is_cont(b)) return false;
            need--;
        } else if (b >= 0xC0) {
            if (b > 0xF7) return false;
            need = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        } else if (b >= 0x80) {
            return false;
        }
    }
    return need == 0;
}

bool kl_ch_is_space(unsigned c) { return ch_has(c, CH_SPACE); }
bool kl_ch_is_alpha(unsigned c) { return ch_has(c, CH_ALPHA); }
bool kl_ch_is_digit(unsigned c) { return ch_has(c, CH_DIGIT); }
bool kl_ch_is_hexdigit(unsigned c) { return ch_has(c, CH_HEX); }
bool kl_ch_is_upper(unsigned c) { return ch_has(c, CH_UPPER); }
bool kl_ch_is_lower(unsigned c) { return ch_has(c, CH_LOWER); }
bool kl_ch_is_alnum(unsigned c) { return ch_has(c, CH_ALPHA | CH_DIGIT); }
bool kl_ch_is_ident(unsigned c) { return c == '_' || ch_has(c, CH_ALPHA | CH_DIGIT); }
unsigned kl_ch_lower(unsigned c) { return kl_ch_is_upper(c) ? c + 32 : c; }
unsigned kl_ch_upper(unsigned c) { return kl_ch_is_lower(c) ? c - 32 : c; }
unsigned kl_ch_hex_value(unsigned c) { return c <= '9' ? c - '0' : ((c - '0') & ~0x20u) - 7; }
