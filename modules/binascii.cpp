// The binascii module: hexadecimal and Base64 text of binary data, and
// CRC-32. Every function reads its data through the buffer protocol.
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "modules/crc32.h"

#include <cstring>

// ---------------------------------------------------------------------------
// CRC-32 (reflected polynomial 0xEDB88320), eight bytes per step: table k
// gives the CRC of a byte followed by k zero bytes.

namespace {

// Takes 8 * 256 * 4 = 8192 bytes.
struct kl_crc_tables_t {
    uint32_t t[8][256];
};

// Evaluated at compile time, so the tables are constant data and need no set-up call.
constexpr kl_crc_tables_t kl_crc_make_tables() {
    kl_crc_tables_t r{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        // Shifts out one bit per round and folds the polynomial in when that bit was 1. For i =
        // 128 seven rounds only shift, the eighth sees c = 1, and the entry is 0xEDB88320 itself.
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        r.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 1; k < 8; k++) r.t[k][i] = (r.t[k - 1][i] >> 8) ^ r.t[0][r.t[k - 1][i] & 0xFF];
    return r;
}

constinit const kl_crc_tables_t kl_crc_tables = kl_crc_make_tables();

}  // namespace

// Takes and returns the finished form of the CRC, so a result can be passed back in to continue
// with the next piece of data. Start with 0; empty data returns crc unchanged.
uint32_t kl_crc32_update(uint32_t crc, const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const auto &t = kl_crc_tables.t;
    uint32_t c = ~crc;
    while (n >= 8) {
        uint32_t lo, hi;
        // memcpy allows p to have any alignment. The table order below relies on a little-endian
        // load, with the first byte in the low bits of lo.
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        // The running CRC is 32 bits wide, so it overlaps only the first four of the eight bytes.
        lo ^= c;
        // Each byte uses the table for the number of bytes that follow it in the block: the first
        // has seven after it and uses t[7], the last uses t[0].
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- != 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return ~c;
}

// ---------------------------------------------------------------------------
// The module functions

static void kl_binascii_view(kl_value_t obj, kl_bufview_t *v) { kl_value_get_view(obj, v, KL_VIEW_READ | KL_VIEW_OR_RAISE); }

static kl_value_t kl_binascii_hexlify(size_t n, const kl_value_t *args) {
    return kl_bytes_hexlify(n, args, &kl_type_bytes);
}

static kl_value_t kl_binascii_unhexlify(kl_value_t data) { return kl_bytes_fromhex(&kl_type_bytes, data); }

static constexpr char kl_b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The order matches the indexes into vals: 0 is the data, 1 the newline flag, which is true unless
// given.
static constinit const kl_argspec_t kl_b2a_specs[] = {
    {KLQ_data, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_newline, KL_ARG_BOOL, 0, {.b = true}},
};

static kl_value_t kl_binascii_b2a_base64(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t vals[2];
    kl_args_parse(n, args, kw, 2, kl_b2a_specs, vals);
    kl_bufview_t v;
    kl_binascii_view(vals[0].v, &v);
    const uint8_t *in = static_cast<const uint8_t *>(v.buf);
    // Rounds up without the overflow that adding 2 to the length could cause. Five bytes give 1 +
    // 1 = 2 groups, so 8 letters and, by default, a newline.
    size_t groups = v.len / 3 + (v.len % 3 != 0);
    // Keeps groups * 4 + 1 from wrapping round to a small size that the loops would overrun.
    if (groups > (SIZE_MAX - 2) / 4) kl_throw_no_memory(SIZE_MAX);
    size_t out_len = groups * 4 + (vals[1].b ? 1 : 0);
    // A null source asks only for room; the text is written in place below, which is why the const
    // of the data is cast away.
    kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, out_len);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    size_t i = 0;
    // Three bytes form 24 bits, cut into four 6-bit indexes from the top: the bytes 0, 0, 1 give
    // AAAB.
    for (; i + 3 <= v.len; i += 3) {
        uint32_t w = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *d++ = kl_b64_alphabet[w >> 18];
        *d++ = kl_b64_alphabet[(w >> 12) & 63];
        *d++ = kl_b64_alphabet[(w >> 6) & 63];
        *d++ = kl_b64_alphabet[w & 63];
    }
    // One or two bytes remain, and the missing ones count as zero bits. A single byte 0xFF gives
    // the indexes 63 and 48, so the text is /w==.
    if (i < v.len) {
        bool two = i + 1 < v.len;
        uint32_t w = (uint32_t)in[i] << 16 | (two ? (uint32_t)in[i + 1] << 8 : 0);
        *d++ = kl_b64_alphabet[w >> 18];
        *d++ = kl_b64_alphabet[(w >> 12) & 63];
        *d++ = two ? kl_b64_alphabet[(w >> 6) & 63] : '=';
        *d++ = '=';
    }
    if (vals[1].b) *d++ = '\n';
    // The hash depends on the content, so it can be computed only after the last byte is in place.
    h->hash = kl_bytes_hash16(h->data, out_len);
    return r;
}

// The 6-bit value of a Base64 letter, or -1.
static int kl_b64_value(uint8_t c) {
    // The three ranges start at 0, 26 and 52, mirroring the order of kl_b64_alphabet; the two must
    // stay in step.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Letters outside the alphabet are skipped; padding ends the data once it
// completes a group (after 2 pending bits, or a second '=' after 4).
static kl_value_t kl_binascii_a2b_base64(kl_value_t data) {
    kl_bufview_t v;
    kl_binascii_view(data, &v);
    const uint8_t *in = static_cast<const uint8_t *>(v.buf);
    kl_strbuf_t b;
    kl_strbuf_init(&b, v.len / 4 * 3 + 1);
    uint32_t acc = 0;
    unsigned bits = 0;
    // Only a letter of the alphabet clears this, so two '=' with a line break between them still
    // count as a pair.
    bool last_pad = false;
    for (size_t i = 0; i < v.len; i++) {
        uint8_t c = in[i];
        if (c == '=') {
            // Whatever follows the completing '=' is not looked at. For /w== the two letters give
            // 12 bits: one byte 0xFF goes out, 4 bits stay, the first '=' sets last_pad and the
            // second ends the loop.
            if (bits == 2 || (bits == 4 && last_pad)) {
                bits = 0;
                break;
            }
            last_pad = true;
            continue;
        }
        int x = kl_b64_value(c);
        if (x < 0) continue;
        last_pad = false;
        acc = (acc << 6) | (uint32_t)x;
        bits += 6;
        // At most 6 bits are pending before a letter, so there are never more than 12 here and one
        // byte per letter is enough.
        if (bits >= 8) {
            bits -= 8;
            kl_strbuf_put_byte(&b, (uint8_t)(acc >> bits));
            // Drops the bits just written, so that acc holds the pending ones alone.
            acc &= (1u << bits) - 1;
        }
    }
    // Bits left over mean that the last group was neither full nor closed by padding; a lone
    // letter, for instance, leaves 6.
    if (bits != 0) kl_throw_value_error(KL_MSG("incorrect padding"));
    kl_value_t r = kl_bytes_make(b.buf, b.len);
    kl_strbuf_release(&b);
    return r;
}

static kl_value_t kl_binascii_crc32(size_t n, const kl_value_t *args) {
    kl_bufview_t v;
    kl_binascii_view(args[0], &v);
    // The optional second argument is an earlier result to continue from, reduced to its low 32
    // bits.
    uint32_t crc = n > 1 ? (uint32_t)kl_value_to_int_wrap(args[1]) : 0;
    return kl_int_from_uword(kl_crc32_update(crc, v.buf, v.len));
}

static KL_CFUNC_VAR(kl_binascii_hexlify_obj, 1, 2, kl_binascii_hexlify);
static KL_CFUNC_1(kl_binascii_unhexlify_obj, kl_binascii_unhexlify);
static KL_CFUNC_VAR(kl_binascii_b2a_base64_obj, 1, 2, kl_binascii_b2a_base64);
static KL_CFUNC_1(kl_binascii_a2b_base64_obj, kl_binascii_a2b_base64);
static KL_CFUNC_VAR(kl_binascii_crc32_obj, 1, 2, kl_binascii_crc32);

static constinit const kl_hashmap_slot_t kl_module_binascii_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_binascii)},
    KL_MEMBER(KLQ_hexlify, kl_binascii_hexlify_obj),
    KL_MEMBER(KLQ_unhexlify, kl_binascii_unhexlify_obj),
    KL_MEMBER(KLQ_a2b_base64, kl_binascii_a2b_base64_obj),
    KL_MEMBER(KLQ_b2a_base64, kl_binascii_b2a_base64_obj),
    KL_MEMBER(KLQ_crc32, kl_binascii_crc32_obj),
};
extern const kl_module_t kl_module_binascii;
KL_MODULE(kl_module_binascii, kl_module_binascii_table);
