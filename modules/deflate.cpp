// The deflate module: DeflateIO, a readable stream that decompresses DEFLATE
// data, raw or in a zlib or gzip container, read from another stream.
//
// The inflate engine keeps all its state in one block of the collected heap
// (with the window and the input buffer as two more blocks), so an exception
// from the source stream may unwind straight through it: the object is marked
// failed before the engine runs and cleared only when it returns, so a later
// read never resumes from half-decoded state.
//
// Input: a source that can seek is read in blocks and set back to just after
// the end of the compressed stream when it ends; any other source is read
// one byte per call, only as the decoder needs it, so no byte after the
// stream is ever taken.
#include <cstring>

#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/stream.h"
#include "modules/crc32.h"
#include "modules/deflate.h"

// ---------------------------------------------------------------------------
// Checksums

uint32_t kl_adler32_update(uint32_t adler, const uint8_t *p, size_t n) {
    constexpr uint32_t BASE = 65521, NMAX = 5552;
    uint32_t a = adler & 0xffff, b = adler >> 16;
    while (n > 0) {
        size_t k = n < NMAX ? n : NMAX;
        n -= k;
        for (; k >= 4; k -= 4, p += 4) {
            a += p[0]; b += a;
            a += p[1]; b += a;
            a += p[2]; b += a;
            a += p[3]; b += a;
        }
        while (k-- > 0) {
            a += *p++;
            b += a;
        }
        a %= BASE;
        b %= BASE;
    }
    return (b << 16) | a;
}

// ---------------------------------------------------------------------------
// The engine's records

constexpr unsigned KL_HUFF_FAST = 10;          // bits resolved by one table look-up
constexpr unsigned KL_HUFF_MAXBITS = 15;
constexpr size_t KL_INFLATE_INBUF = 16384;     // block reads of a seekable source

// A canonical code: the number of codes of each length, the symbols in
// code order, and a look-up table of the codes up to KL_HUFF_FAST bits
// (entry: symbol << 4 | length; 0 for a longer code or no code).
struct kl_huff_t {
    uint16_t count[KL_HUFF_MAXBITS + 1];
    uint16_t symbol[288];
    uint16_t fast[1u << KL_HUFF_FAST];
};

enum : uint8_t { KL_DEFLATE_AUTO = 0, KL_DEFLATE_RAW = 1, KL_DEFLATE_ZLIB = 2, KL_DEFLATE_GZIP = 3 };
enum : int8_t { KL_BLOCK_NONE = -1, KL_BLOCK_STORED = 0, KL_BLOCK_FIXED = 1, KL_BLOCK_DYNAMIC = 2 };

struct kl_inflate_t {
    // Bit reader: bits not yet used, least significant first.
    uint64_t bitbuf;
    uint32_t bitcnt;
    // Buffered input [in_pos, in_lim) inside inbuf.
    const uint8_t *in_pos;
    const uint8_t *in_lim;
    uint8_t *inbuf;
    uint32_t in_cap;            // bytes per source read: 1, or a block
    kl_value_t source;
    const kl_stream_ops_t *ops;
    uint8_t container;          // RAW, ZLIB or GZIP
    uint8_t failed;
    uint8_t end;
    uint8_t final;
    int8_t btype;
    uint8_t fixed_loaded;       // the tables hold the fixed codes
    uint32_t remain;            // bytes left of a stored block or a match
    uint32_t dist;              // distance of the match in progress
    uint32_t check;             // running Adler-32 or CRC-32
    uint64_t total;             // bytes produced so far
    uint8_t *window;            // the last wsize bytes produced, a ring
    uint32_t wsize;
    uint32_t wpos;
    kl_huff_t lit;
    kl_huff_t dst;
};

struct kl_deflateio_t {
    kl_objhead_t base;
    kl_value_t source;          // null once closed
    uint8_t settings;           // format bits 0-1, wbits bits 2-5, close flag bit 6
    kl_inflate_t *state;
};

static const uint16_t kl_len_base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t kl_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t kl_dist_base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
                                          6145, 8193, 12289, 16385, 24577};
static const uint8_t kl_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const uint8_t kl_clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Every decoding, checksum and container error.
[[noreturn]] static void kl_inflate_fail() { kl_throw_os_error(KL_EINVAL); }

// ---------------------------------------------------------------------------
// Input

// Refills the input buffer from the source; EOFError at the end of the
// source, OSError on its errors (would-block included).
static void kl_inflate_pull(kl_inflate_t *s) {
    int err = 0;
    kl_uint_t n = s->ops->read(s->source, s->inbuf, s->in_cap, &err);
    if (n == KL_STREAM_ERROR) kl_throw_os_error(err);
    if (n == 0) kl_throw(kl_exc_make(&kl_type_EOFError));
    if (n > s->in_cap) n = s->in_cap;
    s->in_pos = s->inbuf;
    s->in_lim = s->inbuf + n;
}

// One more byte into the bit buffer (bitcnt <= 56).
static inline void kl_inflate_more(kl_inflate_t *s) {
    if (s->in_pos == s->in_lim) kl_inflate_pull(s);
    s->bitbuf = (s->bitbuf & (((uint64_t)1 << s->bitcnt) - 1)) | ((uint64_t)*s->in_pos++ << s->bitcnt);
    s->bitcnt += 8;
}

static inline uint32_t kl_inflate_bits(kl_inflate_t *s, unsigned n) {
    while (s->bitcnt < n) kl_inflate_more(s);
    uint32_t v = (uint32_t)(s->bitbuf & (((uint64_t)1 << n) - 1));
    s->bitbuf >>= n;
    s->bitcnt -= n;
    return v;
}

// Buffered bytes into the bit buffer without asking the source.
static inline void kl_inflate_top_up(kl_inflate_t *s) {
    while (s->bitcnt <= 56 && s->in_pos < s->in_lim) {
        s->bitbuf = (s->bitbuf & (((uint64_t)1 << s->bitcnt) - 1)) | ((uint64_t)*s->in_pos++ << s->bitcnt);
        s->bitcnt += 8;
    }
}

static inline void kl_inflate_align(kl_inflate_t *s) {
    s->bitbuf >>= s->bitcnt & 7;
    s->bitcnt &= ~7u;
}

static uint32_t kl_inflate_byte(kl_inflate_t *s) { return kl_inflate_bits(s, 8); }

// Bytes of a stored block (the reader is byte-aligned).
static void kl_inflate_copy_in(kl_inflate_t *s, uint8_t *dst, size_t n) {
    while (n > 0 && s->bitcnt >= 8) {
        *dst++ = (uint8_t)s->bitbuf;
        s->bitbuf >>= 8;
        s->bitcnt -= 8;
        n--;
    }
    while (n > 0) {
        if (s->in_pos == s->in_lim) kl_inflate_pull(s);
        size_t k = (size_t)(s->in_lim - s->in_pos);
        if (k > n) k = n;
        memcpy(dst, s->in_pos, k);
        s->in_pos += k;
        dst += k;
        n -= k;
    }
}

// ---------------------------------------------------------------------------
// Codes

// Builds a code from the lengths of n symbols. Refused, as data errors: an
// over-subscribed set, and an incomplete one except a single code of length
// one (allowed for literal/length and distance codes). No codes at all is
// allowed for those two (a symbol read from it is then a data error).
static void kl_huff_build(kl_huff_t *h, const uint8_t *lengths, unsigned n, bool lengths_code) {
    memset(h->count, 0, sizeof(h->count));
    for (unsigned i = 0; i < n; i++) h->count[lengths[i]]++;
    memset(h->fast, 0, sizeof(h->fast));
    if (h->count[0] == n) {
        if (lengths_code) kl_inflate_fail();
        return;
    }
    int left = 1;
    unsigned max = 0;
    for (unsigned len = 1; len <= KL_HUFF_MAXBITS; len++) {
        left = (left << 1) - h->count[len];
        if (left < 0) kl_inflate_fail();
        if (h->count[len] != 0) max = len;
    }
    if (left > 0 && (lengths_code || max != 1)) kl_inflate_fail();
    uint16_t offs[KL_HUFF_MAXBITS + 2];
    offs[1] = 0;
    for (unsigned len = 1; len <= KL_HUFF_MAXBITS; len++) offs[len + 1] = (uint16_t)(offs[len] + h->count[len]);
    for (unsigned i = 0; i < n; i++)
        if (lengths[i] != 0) h->symbol[offs[lengths[i]]++] = (uint16_t)i;
    // Look-up entries: canonical codes in order, bit-reversed.
    unsigned code = 0, k = 0;
    for (unsigned len = 1; len <= KL_HUFF_FAST; len++) {
        for (unsigned j = 0; j < h->count[len]; j++, k++, code++) {
            unsigned rev = 0;
            for (unsigned b = 0; b < len; b++) rev |= ((code >> b) & 1) << (len - 1 - b);
            uint16_t entry = (uint16_t)(h->symbol[k] << 4 | len);
            for (unsigned i = rev; i < (1u << KL_HUFF_FAST); i += 1u << len) h->fast[i] = entry;
        }
        code <<= 1;
    }
}

// The canonical walk over up to `avail` bits: the symbol (its length in
// *len), -2 when more bits are needed, -1 for no code of 15 bits or fewer.
static int kl_huff_walk(const kl_huff_t *h, uint64_t bits, unsigned avail, unsigned *len_out) {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= KL_HUFF_MAXBITS; len++) {
        if (len > avail) return -2;
        code |= (int)(bits & 1);
        bits >>= 1;
        int count = h->count[len];
        if (code - count < first) {
            *len_out = len;
            return h->symbol[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// The next symbol, asking the source for bytes only while the bits held do
// not settle the code.
static unsigned kl_huff_decode(kl_inflate_t *s, const kl_huff_t *h) {
    for (;;) {
        if (s->bitcnt < KL_HUFF_MAXBITS) kl_inflate_top_up(s);
        unsigned e = h->fast[s->bitbuf & ((1u << KL_HUFF_FAST) - 1)];
        unsigned len = e & 15;
        if (len != 0) {
            if (len <= s->bitcnt) {
                s->bitbuf >>= len;
                s->bitcnt -= len;
                return e >> 4;
            }
        } else if (s->bitcnt >= KL_HUFF_FAST) {
            int sym = kl_huff_walk(h, s->bitbuf, s->bitcnt, &len);
            if (sym == -1) kl_inflate_fail();
            if (sym >= 0) {
                s->bitbuf >>= len;
                s->bitcnt -= len;
                return (unsigned)sym;
            }
        }
        kl_inflate_more(s);
    }
}

static void kl_inflate_fixed_tables(kl_inflate_t *s) {
    if (s->fixed_loaded) return;
    uint8_t lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    kl_huff_build(&s->lit, lengths, 288, false);
    memset(lengths, 5, 32);
    kl_huff_build(&s->dst, lengths, 32, false);
    s->fixed_loaded = 1;
}

static void kl_inflate_dynamic_tables(kl_inflate_t *s) {
    s->fixed_loaded = 0;
    unsigned nlen = kl_inflate_bits(s, 5) + 257;
    unsigned ndist = kl_inflate_bits(s, 5) + 1;
    unsigned ncode = kl_inflate_bits(s, 4) + 4;
    if (nlen > 286 || ndist > 30) kl_inflate_fail();
    uint8_t lengths[286 + 30];
    memset(lengths, 0, 19);
    for (unsigned i = 0; i < ncode; i++) lengths[kl_clen_order[i]] = (uint8_t)kl_inflate_bits(s, 3);
    kl_huff_build(&s->dst, lengths, 19, true);   // the code-length code, for now
    unsigned i = 0;
    while (i < nlen + ndist) {
        unsigned sym = kl_huff_decode(s, &s->dst);
        if (sym < 16) {
            lengths[i++] = (uint8_t)sym;
            continue;
        }
        uint8_t value = 0;
        unsigned rep;
        if (sym == 16) {
            if (i == 0) kl_inflate_fail();
            value = lengths[i - 1];
            rep = 3 + kl_inflate_bits(s, 2);
        } else if (sym == 17) {
            rep = 3 + kl_inflate_bits(s, 3);
        } else {
            rep = 11 + kl_inflate_bits(s, 7);
        }
        if (i + rep > nlen + ndist) kl_inflate_fail();
        while (rep-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) kl_inflate_fail();      // no end-of-block code
    kl_huff_build(&s->lit, lengths, nlen, false);
    kl_huff_build(&s->dst, lengths + nlen, ndist, false);
}

// ---------------------------------------------------------------------------
// Output

// Copies a match of len bytes from dist back; the bytes of earlier calls
// come from the window ring, those of this call from the output itself.
static inline uint8_t *kl_inflate_copy_match(kl_inflate_t *s, uint8_t *out_start, uint8_t *out, unsigned len,
                                             unsigned dist) {
    size_t here = (size_t)(out - out_start);
    if (dist > here) {
        size_t back = dist - here;     // bytes into the ring, <= wsize
        size_t from = (s->wpos + s->wsize - back) % s->wsize;
        size_t k = back < len ? back : len;
        len -= (unsigned)k;
        while (k > 0) {
            size_t run = s->wsize - from;
            if (run > k) run = k;
            memcpy(out, s->window + from, run);
            out += run;
            k -= run;
            from = 0;
        }
        if (len == 0) return out;
    }
    const uint8_t *src = out - dist;
    if (dist >= len) {
        memcpy(out, src, len);
    } else if (dist == 1) {
        memset(out, *src, len);
    } else {
        // Overlapping: the pattern of dist bytes repeats.
        for (unsigned i = 0; i < len; i++) out[i] = src[i];
    }
    return out + len;
}

static inline void kl_inflate_check_dist(const kl_inflate_t *s, unsigned dist, size_t here) {
    if (dist > s->wsize || dist > s->total + here) kl_inflate_fail();
}

// Appends the output of a call to the window ring.
static void kl_inflate_keep(kl_inflate_t *s, const uint8_t *p, size_t n) {
    if (n >= s->wsize) {
        memcpy(s->window, p + n - s->wsize, s->wsize);
        s->wpos = 0;
        return;
    }
    size_t run = s->wsize - s->wpos;
    if (run > n) run = n;
    memcpy(s->window + s->wpos, p, run);
    if (n > run) memcpy(s->window, p + run, n - run);
    s->wpos = (uint32_t)((s->wpos + n) % s->wsize);
}

// ---------------------------------------------------------------------------
// The decoding loops

// Huffman symbols while input and room are plentiful: the bit buffer in
// locals, refilled eight bytes at a time. Returns the new output position;
// stops at the end of the block (btype set to none) or near the limits.
static uint8_t *kl_inflate_fast(kl_inflate_t *s, uint8_t *out_start, uint8_t *out, uint8_t *out_end) {
    uint64_t bitbuf = s->bitbuf;
    unsigned bitcnt = s->bitcnt;
    const uint8_t *in = s->in_pos;
    const uint8_t *in_lim = s->in_lim;
    const kl_huff_t *lit = &s->lit;
    const kl_huff_t *dst = &s->dst;
    constexpr unsigned MASK = (1u << KL_HUFF_FAST) - 1;
    while (in_lim - in >= 8 && out_end - out >= 258) {
        if (bitcnt < 48) {
            uint64_t w;
            memcpy(&w, in, 8);
            bitbuf = (bitbuf & (((uint64_t)1 << bitcnt) - 1)) | (w << bitcnt);
            in += (63 - bitcnt) >> 3;
            bitcnt |= 56;
        }
        unsigned e = lit->fast[bitbuf & MASK];
        unsigned len = e & 15, sym;
        if (len != 0) {
            sym = e >> 4;
        } else {
            int r = kl_huff_walk(lit, bitbuf, bitcnt, &len);
            if (r < 0) kl_inflate_fail();
            sym = (unsigned)r;
        }
        bitbuf >>= len;
        bitcnt -= len;
        if (sym < 256) {
            *out++ = (uint8_t)sym;
            continue;
        }
        if (sym == 256) {
            s->btype = KL_BLOCK_NONE;
            break;
        }
        if (sym > 285) kl_inflate_fail();
        sym -= 257;
        unsigned n = kl_len_extra[sym];
        unsigned length = kl_len_base[sym] + (unsigned)(bitbuf & ((1u << n) - 1));
        bitbuf >>= n;
        bitcnt -= n;
        e = dst->fast[bitbuf & MASK];
        len = e & 15;
        if (len != 0) {
            sym = e >> 4;
        } else {
            int r = kl_huff_walk(dst, bitbuf, bitcnt, &len);
            if (r < 0) kl_inflate_fail();
            sym = (unsigned)r;
        }
        bitbuf >>= len;
        bitcnt -= len;
        if (sym > 29) kl_inflate_fail();
        n = kl_dist_extra[sym];
        unsigned dist = kl_dist_base[sym] + (unsigned)(bitbuf & ((1u << n) - 1));
        bitbuf >>= n;
        bitcnt -= n;
        kl_inflate_check_dist(s, dist, (size_t)(out - out_start));
        out = kl_inflate_copy_match(s, out_start, out, length, dist);
    }
    s->bitbuf = bitbuf;
    s->bitcnt = bitcnt;
    s->in_pos = in;
    return out;
}

static void kl_inflate_block_header(kl_inflate_t *s) {
    s->final = (uint8_t)kl_inflate_bits(s, 1);
    unsigned type = kl_inflate_bits(s, 2);
    if (type == 0) {
        kl_inflate_align(s);
        uint32_t len = kl_inflate_byte(s);
        len |= kl_inflate_byte(s) << 8;
        uint32_t nlen = kl_inflate_byte(s);
        nlen |= kl_inflate_byte(s) << 8;
        if (((len + nlen) & 0xffff) != 0xffff) kl_inflate_fail();
        s->remain = len;
    } else if (type == 1) {
        kl_inflate_fixed_tables(s);
    } else if (type == 2) {
        kl_inflate_dynamic_tables(s);
    } else {
        kl_inflate_fail();
    }
    s->btype = (int8_t)type;
}

static uint32_t kl_inflate_word(kl_inflate_t *s, bool big_endian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        uint32_t b = kl_inflate_byte(s);
        v = big_endian ? (v << 8) | b : v | (b << (8 * i));
    }
    return v;
}

static void kl_inflate_checksum(kl_inflate_t *s, const uint8_t *p, size_t n) {
    if (s->container == KL_DEFLATE_ZLIB) {
        s->check = kl_adler32_update(s->check, p, n);
    } else if (s->container == KL_DEFLATE_GZIP) {
        s->check = kl_crc32_update(s->check, p, n);
    }
}

// After the final block: the container's trailer (the length of a gzip
// member counts the bytes produced by this call too), then the source is set
// back to just after it.
static void kl_inflate_finish(kl_inflate_t *s, size_t here) {
    kl_inflate_align(s);
    if (s->container == KL_DEFLATE_ZLIB) {
        if (kl_inflate_word(s, true) != s->check) kl_inflate_fail();
    } else if (s->container == KL_DEFLATE_GZIP) {
        if (kl_inflate_word(s, false) != s->check) kl_inflate_fail();
        if (kl_inflate_word(s, false) != (uint32_t)(s->total + here)) kl_inflate_fail();
    }
    s->end = 1;
    size_t unused = s->bitcnt / 8 + (size_t)(s->in_lim - s->in_pos);
    s->bitcnt = 0;
    s->in_pos = s->in_lim;
    if (unused != 0) {
        kl_stream_seek_t seek = {-(int64_t)unused, 1};
        int err = 0;
        if (s->ops->ioctl(s->source, KL_IOCTL_SEEK, (uintptr_t)&seek, &err) == KL_STREAM_ERROR)
            kl_throw_os_error(err);
    }
}

// Fills [out, out + size) or stops at the end of the stream; the count.
static size_t kl_inflate_run(kl_inflate_t *s, uint8_t *out_start, size_t size) {
    uint8_t *out = out_start, *out_end = out_start + size;
    uint8_t *checked = out_start;
    while (out < out_end) {
        if (s->remain != 0) {
            size_t room = (size_t)(out_end - out);
            if (s->btype == KL_BLOCK_STORED) {
                size_t k = s->remain < room ? s->remain : room;
                kl_inflate_copy_in(s, out, k);
                out += k;
                s->remain -= (uint32_t)k;
            } else {
                unsigned k = s->remain < room ? s->remain : (unsigned)room;
                out = kl_inflate_copy_match(s, out_start, out, k, s->dist);
                s->remain -= k;
            }
            continue;
        }
        if (s->btype == KL_BLOCK_STORED) s->btype = KL_BLOCK_NONE;
        if (s->btype == KL_BLOCK_NONE) {
            if (s->final) {
                kl_inflate_checksum(s, checked, (size_t)(out - checked));
                checked = out;
                kl_inflate_finish(s, (size_t)(out - out_start));
                break;
            }
            kl_inflate_block_header(s);
            continue;
        }
        if (s->in_lim - s->in_pos >= 8 && out_end - out >= 258) {
            out = kl_inflate_fast(s, out_start, out, out_end);
            continue;
        }
        unsigned sym = kl_huff_decode(s, &s->lit);
        if (sym < 256) {
            *out++ = (uint8_t)sym;
            continue;
        }
        if (sym == 256) {
            s->btype = KL_BLOCK_NONE;
            continue;
        }
        if (sym > 285) kl_inflate_fail();
        sym -= 257;
        unsigned length = kl_len_base[sym] + kl_inflate_bits(s, kl_len_extra[sym]);
        unsigned dsym = kl_huff_decode(s, &s->dst);
        if (dsym > 29) kl_inflate_fail();
        unsigned dist = kl_dist_base[dsym] + kl_inflate_bits(s, kl_dist_extra[dsym]);
        kl_inflate_check_dist(s, dist, (size_t)(out - out_start));
        s->remain = length;
        s->dist = dist;
    }
    size_t n = (size_t)(out - out_start);
    kl_inflate_checksum(s, checked, (size_t)(out - checked));
    kl_inflate_keep(s, out_start, n);
    s->total += n;
    return n;
}

// ---------------------------------------------------------------------------
// Containers and the state

// Reads the container header; gives the window bits the stream asks for.
static unsigned kl_inflate_header(kl_inflate_t *s, unsigned format) {
    if (format == KL_DEFLATE_RAW) {
        s->container = KL_DEFLATE_RAW;
        return 0;
    }
    unsigned b0 = kl_inflate_byte(s), b1 = kl_inflate_byte(s);
    if (b0 == 0x1f && b1 == 0x8b) {
        if (format == KL_DEFLATE_ZLIB) kl_inflate_fail();
        if (kl_inflate_byte(s) != 8) kl_inflate_fail();
        unsigned flags = kl_inflate_byte(s);
        if (flags >= 32) kl_inflate_fail();
        for (int i = 0; i < 6; i++) kl_inflate_byte(s);
        if (flags & 4) {
            unsigned xlen = kl_inflate_byte(s);
            xlen |= kl_inflate_byte(s) << 8;
            while (xlen-- > 0) kl_inflate_byte(s);
        }
        if (flags & 8) while (kl_inflate_byte(s) != 0) {}
        if (flags & 16) while (kl_inflate_byte(s) != 0) {}
        if (flags & 2) {
            kl_inflate_byte(s);
            kl_inflate_byte(s);
        }
        s->container = KL_DEFLATE_GZIP;
        s->check = 0;
        return 15;
    }
    if (format == KL_DEFLATE_GZIP) kl_inflate_fail();
    if ((b0 * 256 + b1) % 31 != 0 || (b0 & 0x0f) != 8 || b0 >= 0x80 || (b1 & 0x20) != 0) kl_inflate_fail();
    s->container = KL_DEFLATE_ZLIB;
    s->check = 1;
    return (b0 >> 4) + 8;
}

extern const kl_type_t kl_type_DeflateIO;

// Whether the source can be set back after reading ahead: it seeks, and its
// seek is a native one (a Python stream class cannot read the seek record).
static bool kl_inflate_can_seek(kl_value_t source, const kl_stream_ops_t *ops) {
    if (ops->ioctl == nullptr || ops->ioctl == kl_iobase_ioctl) return false;
    kl_stream_seek_t seek = {0, 1};
    int err = 0;
    return ops->ioctl(source, KL_IOCTL_SEEK, (uintptr_t)&seek, &err) != KL_STREAM_ERROR;
}

static void kl_inflate_start(kl_deflateio_t *o) {
    const kl_stream_ops_t *ops = kl_stream_ops_of(o->source, KL_STREAM_NEED_READ);
    kl_inflate_t *s = static_cast<kl_inflate_t *>(kl_mem_alloc_zero(sizeof(kl_inflate_t)));
    s->failed = 1;
    s->source = o->source;
    s->ops = ops;
    s->btype = KL_BLOCK_NONE;
    o->state = s;
    bool blocks = kl_inflate_can_seek(o->source, ops);
    s->in_cap = blocks ? (uint32_t)KL_INFLATE_INBUF : 1;
    s->inbuf = static_cast<uint8_t *>(kl_mem_alloc(s->in_cap));
    s->in_pos = s->in_lim = s->inbuf;
    unsigned format = o->settings & 3, wbits = (o->settings >> 2) & 15;
    unsigned h = kl_inflate_header(s, format);
    unsigned bits = h == 0 ? (wbits != 0 ? wbits : 8) : (wbits != 0 && wbits < h ? wbits : h);
    s->wsize = 1u << bits;
    s->window = static_cast<uint8_t *>(kl_mem_alloc_zero(s->wsize));
    s->failed = 0;
}

// ---------------------------------------------------------------------------
// The stream

static kl_uint_t kl_deflateio_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    kl_deflateio_t *o = kl_ptr<kl_deflateio_t>(obj);
    if (o->source == KL_NULL) {
        *errcode = KL_EINVAL;
        return KL_STREAM_ERROR;
    }
    if (o->state == nullptr) kl_inflate_start(o);
    kl_inflate_t *s = o->state;
    if (s->failed) {
        *errcode = KL_EINVAL;
        return KL_STREAM_ERROR;
    }
    if (s->end || size == 0) return 0;
    s->failed = 1;
    size_t n = kl_inflate_run(s, static_cast<uint8_t *>(buf), size);
    s->failed = 0;
    return n;
}

static kl_uint_t kl_deflateio_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_deflateio_t *o = kl_ptr<kl_deflateio_t>(obj);
    if (request != KL_IOCTL_CLOSE) {
        *errcode = KL_EINVAL;
        return KL_STREAM_ERROR;
    }
    kl_value_t source = o->source;
    if (source == KL_NULL) return 0;
    o->source = KL_NULL;
    o->state = nullptr;
    if (o->settings & 0x40) kl_stream_close_method(source);
    return 0;
}

static kl_value_t kl_deflateio_make(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 4, false));
    kl_uint_t format = n_pos > 1 ? (kl_uint_t)kl_value_to_int(args[1]) : 0;
    if (format > 3) kl_throw_value_error(KL_MSG("format"));
    kl_int_t wbits = n_pos > 2 ? kl_value_to_int(args[2]) : 0;
    if (wbits != 0 && (wbits < 5 || wbits > 15)) kl_throw_value_error("wbits");
    bool close = n_pos > 3 && kl_value_truth(args[3]);
    kl_value_t obj = kl_new_instance(sizeof(kl_deflateio_t), type);
    kl_deflateio_t *o = kl_ptr<kl_deflateio_t>(obj);
    o->source = args[0];
    o->settings = (uint8_t)(format | (unsigned)wbits << 2 | (close ? 0x40 : 0));
    o->state = nullptr;
    return obj;
}

static constinit const kl_hashmap_slot_t kl_deflateio_member_table[] = {
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
    KL_MEMBER(KLQ___enter__, kl_stream_enter_obj),
    KL_MEMBER(KLQ___exit__, kl_stream_exit_obj),
};
static constinit const kl_dict_rec_t kl_deflateio_members = KL_CONST_DICT_INIT(kl_deflateio_member_table);
static constinit const kl_stream_ops_t kl_deflateio_ops = {kl_deflateio_read, nullptr, kl_deflateio_ioctl, 0};

KL_TYPE(kl_type_DeflateIO, KLQ_DeflateIO, 0, (construct, kl_deflateio_make), (protocol, &kl_deflateio_ops),
        (members, &kl_deflateio_members));

static constinit const kl_hashmap_slot_t kl_deflate_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_deflate)},
    KL_MEMBER(KLQ_DeflateIO, kl_type_DeflateIO),
    {kl_qstr_value(KLQ_AUTO), kl_small(KL_DEFLATE_AUTO)},
    {kl_qstr_value(KLQ_RAW), kl_small(KL_DEFLATE_RAW)},
    {kl_qstr_value(KLQ_ZLIB), kl_small(KL_DEFLATE_ZLIB)},
    {kl_qstr_value(KLQ_GZIP), kl_small(KL_DEFLATE_GZIP)},
};
extern const kl_module_t kl_module_deflate;
KL_MODULE(kl_module_deflate, kl_deflate_module_table);
