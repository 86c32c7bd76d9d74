// Typecodes and typed values in memory: element sizes and alignments of the
// native and standard layouts, reading and writing array elements and struct
// fields, integers of any byte order and half-precision floats.
#include "binary.h"

#include "exc.h"
#include "msg.h"
#include "obj.h"
#include "str.h"

#include <cstring>

// The low 64 bits of an int object; absent until the big integers exist.
extern kl_int_t kl_int_to_word_wrap(kl_value_t v) __attribute__((weak));

[[noreturn]] static void kl_bad_typecode() { kl_throw_value_error("bad typecode"); }

size_t kl_typecode_size(int layout, int typecode, size_t *align) {
    bool native = layout == '@';
    if (!native && layout != '<' && layout != '>') kl_bad_typecode();
    size_t size;
    switch (typecode) {
        case KL_TC_BYTEARRAY:
            if (!native) kl_bad_typecode();
            size = 1;
            break;
        case 'b': case 'B': size = 1; break;
        case 'h': case 'H': case 'e': size = 2; break;
        case 'i': case 'I': case 'f': size = 4; break;
        case 'l': case 'L': size = native ? 8 : 4; break;
        case 'q': case 'Q': case 'd': case 'P': case 'O': case 'S': size = 8; break;
        default: kl_bad_typecode();
    }
    if (align != nullptr) *align = native ? size : 1;
    return size;
}

// ---------------------------------------------------------------------------
// Integers and floats as bytes

// Inlined into the field loads and stores below.
static inline kl_uint_t kl_read_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    kl_uint_t v = 0;
    // The sizes of the typecodes as one load (this machine is little-endian).
    if (size == 8 || size == 4 || size == 2) {
        if (size == 8) memcpy(&v, src, 8);
        else if (size == 4) memcpy(&v, src, 4);
        else memcpy(&v, src, 2);
        if (big_endian) v = __builtin_bswap64(v) >> (64 - size * 8);
    } else {
        for (size_t i = 0; i < size; i++) {
            uint8_t b = big_endian ? src[i] : src[size - 1 - i];
            v = (v << 8) | b;
        }
    }
    if (is_signed && size < 8 && size > 0 && (v >> (size * 8 - 1)) & 1) v |= ~(kl_uint_t)0 << (size * 8);
    return v;
}

static inline void kl_write_int(size_t size, bool big_endian, uint8_t *dest, kl_uint_t value) {
    if (size == 8 || size == 4 || size == 2) {
        if (big_endian) value = __builtin_bswap64(value) >> (64 - size * 8);
        if (size == 8) memcpy(dest, &value, 8);
        else if (size == 4) memcpy(dest, &value, 4);
        else memcpy(dest, &value, 2);
        return;
    }
    for (size_t i = 0; i < size; i++) {
        dest[big_endian ? size - 1 - i : i] = (uint8_t)value;
        value >>= 8;
    }
}

kl_uint_t kl_bytes_read_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    return kl_read_int(size, is_signed, big_endian, src);
}

void kl_bytes_write_int(size_t size, bool big_endian, uint8_t *dest, kl_uint_t value) {
    kl_write_int(size, big_endian, dest, value);
}

static uint32_t kl_float_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

static float kl_bits_float(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

double kl_half_to_double(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    int e = (h >> 10) & 0x1f;
    uint32_t m = h & 0x3ff;
    uint32_t bits;
    if (e == 31) {
        bits = sign | 0x7f800000u | (m << 13);
    } else if (e != 0) {
        bits = sign | ((uint32_t)(e + 112) << 23) | (m << 13);
    } else if (m != 0) {
        // A subnormal half is a normal single: shift the mantissa up until
        // its leading bit reaches the hidden-bit position.
        e = 1;
        while (!(m & 0x400)) {
            m <<= 1;
            e--;
        }
        bits = sign | ((uint32_t)(e + 112) << 23) | ((m & 0x3ff) << 13);
    } else {
        bits = sign;
    }
    return kl_bits_float(bits);
}

uint16_t kl_half_from_double(double value) {
    uint32_t b = kl_float_bits((float)value);
    uint32_t sign = (b >> 16) & 0x8000;
    // Ten mantissa bits, rounded half up; a carry may make 1024.
    uint32_t m = ((b >> 13) & 0x3ff) + ((b >> 12) & 1);
    int ex = (b >> 23) & 0xff;
    uint32_t h;
    if (ex == 255) {
        bool nan = (b & 0x7fffff) != 0;
        h = (31u << 10) | (nan ? ((m & 0x3ff) != 0 ? (m & 0x3ff) : 0x200) : 0);
    } else if (ex == 0) {
        h = m;
    } else {
        int e = ex - 112;
        if (e >= 1 && e <= 30) {
            h = ((uint32_t)e << 10) + m;  // a rounding carry raises the exponent
        } else if (e > 30) {
            h = 31u << 10;
        } else if (e >= -11) {
            uint32_t mm = (0x400 + m) >> -e;
            h = (mm >> 1) + (mm & 1);
        } else {
            h = 0;
        }
    }
    return (uint16_t)(h | sign);
}

// ---------------------------------------------------------------------------
// Values to machine words

// An integer value as a machine word: the low 64 bits of an int object,
// anything else converted (TypeError when it cannot be).
static kl_uint_t kl_word_of(kl_value_t v) {
    if (kl_is_small(v)) return (kl_uint_t)kl_small_get(v);
    if (kl_is_obj(v) && kl_type_of(v) == &kl_type_int && &kl_int_to_word_wrap != nullptr)
        return (kl_uint_t)kl_int_to_word_wrap(v);
    return (kl_uint_t)kl_value_to_int(v);
}

static bool kl_is_float_code(int tc) { return tc == 'f' || tc == 'd' || tc == 'e'; }

// The bits of a value stored in a float field of size 2, 4 or 8.
static kl_uint_t kl_float_field_bits(int tc, kl_value_t v) {
    double d = kl_value_to_double(v);
    if (tc == 'e') return kl_half_from_double(d);
    if (tc == 'f') return kl_float_bits((float)d);
    kl_uint_t bits;
    memcpy(&bits, &d, 8);
    return bits;
}

static kl_value_t kl_float_field_value(int tc, kl_uint_t bits) {
    if (tc == 'e') return kl_float_box(kl_half_to_double((uint16_t)bits));
    if (tc == 'f') return kl_float_box(kl_bits_float((uint32_t)bits));
    double d;
    memcpy(&d, &bits, 8);
    return kl_float_box(d);
}

// An integer read from a field: signed letters from the signed value, the
// others (and 'P') from the unsigned one.
static kl_value_t kl_int_field_value(int tc, kl_uint_t w) {
    bool is_signed = tc >= 'a' && tc <= 'z';
    return is_signed ? kl_int_from_word((kl_int_t)w) : kl_int_from_uword(w);
}

// ---------------------------------------------------------------------------
// Array elements (native layout, little-endian)

kl_value_t kl_typed_get(int tc, const void *items, size_t index) {
    const uint8_t *p = static_cast<const uint8_t *>(items);
    switch (tc) {
        case KL_TC_BYTEARRAY: case 'B': return kl_small(p[index]);
        case 'b': return kl_small((int8_t)p[index]);
        case 'O': {
            kl_value_t v;
            memcpy(&v, p + index * 8, 8);
            // An element never stored reads as None, never as the no-value word.
            return v == KL_NULL ? KL_NONE : v;
        }
        default: break;
    }
    size_t size = kl_typecode_size('@', tc, nullptr);
    kl_uint_t w = kl_bytes_read_int(size, tc >= 'a' && tc <= 'z', false, p + index * size);
    if (kl_is_float_code(tc)) return kl_float_field_value(tc, w);
    if (size < 8) return kl_small((kl_int_t)w);
    return kl_int_field_value(tc, w);
}

void kl_typed_put(int tc, void *items, size_t index, kl_value_t value) {
    uint8_t *p = static_cast<uint8_t *>(items);
    if (tc == 'O') {
        memcpy(p + index * 8, &value, 8);
        return;
    }
    size_t size = kl_typecode_size('@', tc, nullptr);
    kl_uint_t w = kl_is_float_code(tc) ? kl_float_field_bits(tc, value) : kl_word_of(value);
    kl_bytes_write_int(size, false, p + index * size, w);
}

void kl_typed_set_word(int tc, void *items, size_t index, kl_int_t value) {
    uint8_t *p = static_cast<uint8_t *>(items);
    if (tc == 'O') {
        kl_value_t v = kl_int_from_word(value);
        memcpy(p + index * 8, &v, 8);
        return;
    }
    size_t size = kl_typecode_size('@', tc, nullptr);
    kl_uint_t w = (kl_uint_t)value;
    if (kl_is_float_code(tc)) {
        double d = (double)value;
        if (tc == 'e') w = kl_half_from_double(d);
        else if (tc == 'f') w = kl_float_bits((float)d);
        else memcpy(&w, &d, 8);
    }
    kl_bytes_write_int(size, false, p + index * size, w);
}

// ---------------------------------------------------------------------------
// Struct fields

// The field's position: aligned from base in the native layout.
static uint8_t *kl_field_at(int layout, int tc, const uint8_t *base, const uint8_t *pos, size_t *size) {
    size_t align;
    *size = kl_typecode_size(layout, tc, &align);
    size_t off = (size_t)(pos - base);
    if (layout == '@') off = (off + align - 1) / align * align;
    return const_cast<uint8_t *>(base) + off;
}

kl_value_t kl_field_load(int layout, int tc, size_t size, const uint8_t *p) {
    bool is_signed = tc >= 'a' && tc <= 'z';
    kl_uint_t w = kl_read_int(size, is_signed, layout == '>', p);
    if (tc == 'O') return w == 0 ? KL_NONE : (kl_value_t)w;
    if (tc == 'S') {
        const char *text = reinterpret_cast<const char *>(w);
        return kl_str_make(text, strlen(text));
    }
    if (kl_is_float_code(tc)) return kl_float_field_value(tc, w);
    if (tc == KL_TC_BYTEARRAY) return kl_small((kl_int_t)w);
    return kl_int_field_value(tc, w);
}

void kl_field_store(int layout, int tc, size_t size, kl_value_t value, uint8_t *p) {
    kl_uint_t w;
    if (tc == 'O') w = value;
    else if (kl_is_float_code(tc)) w = kl_float_field_bits(tc, value);
    else w = kl_word_of(value);
    kl_write_int(size, layout == '>', p, w);
}

kl_value_t kl_typed_load(int layout, int tc, const uint8_t *base, const uint8_t **pos) {
    size_t size;
    const uint8_t *p = kl_field_at(layout, tc, base, *pos, &size);
    *pos = p + size;
    return kl_field_load(layout, tc, size, p);
}

void kl_typed_store(int layout, int tc, kl_value_t value, uint8_t *base, uint8_t **pos) {
    size_t size;
    uint8_t *p = kl_field_at(layout, tc, base, *pos, &size);
    *pos = p + size;
    kl_field_store(layout, tc, size, value, p);
}
