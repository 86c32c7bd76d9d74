// Baseline JPEG files drawn one MCU at a time. The engine here decodes 8-bit
// Huffman-coded baseline streams with one or three components (first
// component sampled 1x1, 2x1 or 2x2) and restart intervals, in a 4096-byte
// pool that holds its tables, its input buffer, the MCU's samples and the
// converted work buffer; the image is never held whole. Progressive,
// extended, lossless, arithmetic-coded and 12-bit files are refused. Every
// marker length, table index, sampling factor and Huffman code is checked.
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/core/nu_state.h"
#include <emmintrin.h>
#include <string.h>

enum {
    JR_OK = 0,
    JR_INPUT = 2,  // input failed or ended
    JR_POOL = 3,   // pool too small
    JR_LONG = 4,   // a marker segment longer than the input buffer
    JR_FORMAT = 6,
    JR_UNSUPPORTED = 8,
};
#define JPEG_POOL 4096
#define JPEG_INBUF 512

typedef struct {
    uint8_t huffval[256];
    int32_t maxcode[17];
    uint16_t mincode[17];
    uint8_t valptr[17];
    uint8_t defined;
    // Codes of up to HUFF_LOOK bits by their first HUFF_LOOK bits: the
    // length (0: a longer code) and the value.
    uint8_t look_len[1 << 5];
    uint8_t look_val[1 << 5];
} jpeg_huff_t;
#define HUFF_LOOK 5

typedef struct {
    uint8_t id, h, v, tq, td, ta;
    int32_t pred;
} jpeg_comp_t;

typedef struct nu_jpeg_t nu_jpeg_t;
typedef uint32_t (*nu_jpeg_input_t)(nu_jpeg_t *jd, uint8_t *buf, uint32_t n);

struct nu_jpeg_t {
    uint16_t width, height;
    uint8_t msx, msy;  // MCU size in blocks
    uint8_t scale;
    uint8_t ncomp;
    uint16_t nrst;     // restart interval in MCUs
    uint16_t rst_count;
    uint16_t rst_index;
    uint32_t mcus_left;
    jpeg_comp_t comp[3];
    nu_jpeg_input_t input;
    void *device;
    uint8_t *pool;
    uint32_t pool_used;
    uint8_t *inbuf;
    uint32_t in_pos, in_len;
    uint32_t bits, nbits;
    uint32_t pad_bits;  // zero bits at the accumulator's end, put there after a marker
    uint8_t marker;  // a marker met inside the entropy-coded data
    jpeg_huff_t *huff[2][2];  // [class: DC 0, AC 1][id]
    uint16_t *qt[4];
    uint8_t *mcu;   // samples: the first component's blocks, then Cb, Cr
    uint8_t *work;  // the converted MCU, blue, green, red
};

static void *pool_take(nu_jpeg_t *jd, uint32_t n) {
    n = (n + 3) & ~3u;
    if (jd->pool_used + n > JPEG_POOL) return NULL;
    void *p = jd->pool + jd->pool_used;
    jd->pool_used += n;
    memset(p, 0, n);
    return p;
}

static bool in_byte(nu_jpeg_t *jd, uint8_t *b) {
    if (jd->in_pos == jd->in_len) {
        jd->in_len = jd->input(jd, jd->inbuf, JPEG_INBUF);
        jd->in_pos = 0;
        if (jd->in_len == 0 || jd->in_len > JPEG_INBUF) {
            jd->in_len = 0;
            return false;
        }
    }
    *b = jd->inbuf[jd->in_pos++];
    return true;
}

static bool in_u16(nu_jpeg_t *jd, uint32_t *v) {
    uint8_t a, b;
    if (!in_byte(jd, &a) || !in_byte(jd, &b)) return false;
    *v = (uint32_t)a << 8 | b;
    return true;
}

static const uint8_t zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

static int32_t read_dqt(nu_jpeg_t *jd, uint32_t len) {
    while (len > 0) {
        uint8_t pq;
        if (!in_byte(jd, &pq)) return JR_INPUT;
        if (pq >> 4) return JR_UNSUPPORTED;  // 16-bit tables belong to 12-bit files
        if ((pq & 15) > 3 || len < 65) return JR_FORMAT;
        uint16_t *q = jd->qt[pq & 15];
        if (q == NULL && (q = jd->qt[pq & 15] = static_cast<uint16_t *>(pool_take(jd, 128))) == NULL)
            return JR_POOL;
        for (int i = 0; i < 64; i++) {
            uint8_t b;
            if (!in_byte(jd, &b)) return JR_INPUT;
            q[i] = b;
        }
        len -= 65;
    }
    return JR_OK;
}

static int32_t read_dht(nu_jpeg_t *jd, uint32_t len) {
    while (len > 0) {
        uint8_t tc;
        if (len < 17 || !in_byte(jd, &tc)) return len < 17 ? JR_FORMAT : JR_INPUT;
        if ((tc >> 4) > 1 || (tc & 15) > 1) return JR_FORMAT;
        jpeg_huff_t *h = jd->huff[tc >> 4][tc & 15];
        if (h == NULL && (h = jd->huff[tc >> 4][tc & 15] = static_cast<jpeg_huff_t *>(pool_take(jd, sizeof(jpeg_huff_t)))) == NULL)
            return JR_POOL;
        uint8_t counts[17];
        uint32_t total = 0;
        for (int l = 1; l <= 16; l++) {
            if (!in_byte(jd, &counts[l])) return JR_INPUT;
            total += counts[l];
        }
        if (total > 256 || len < 17 + total) return JR_FORMAT;
        for (uint32_t i = 0; i < total; i++)
            if (!in_byte(jd, &h->huffval[i])) return JR_INPUT;
        uint32_t code = 0, k = 0;
        for (int l = 1; l <= 16; l++) {
            h->valptr[l] = (uint8_t)k;
            h->mincode[l] = (uint16_t)code;
            code += counts[l];
            k += counts[l];
            if (code > (1u << l)) return JR_FORMAT;  // more codes than the length allows
            h->maxcode[l] = counts[l] ? (int32_t)code - 1 : -1;
            for (uint32_t c = h->mincode[l]; l <= HUFF_LOOK && c < code; c++) {
                uint32_t shift = HUFF_LOOK - l;
                for (uint32_t e = c << shift; e < (c + 1) << shift; e++) {
                    h->look_len[e] = (uint8_t)l;
                    h->look_val[e] = h->huffval[h->valptr[l] + c - h->mincode[l]];
                }
            }
            code <<= 1;
        }
        h->defined = 1;
        len -= 17 + total;
    }
    return JR_OK;
}

static int32_t read_sof(nu_jpeg_t *jd, uint32_t len) {
    uint8_t p, n;
    uint32_t h, w;
    if (len < 6 || !in_byte(jd, &p) || !in_u16(jd, &h) || !in_u16(jd, &w) || !in_byte(jd, &n)) return JR_FORMAT;
    if (p != 8) return JR_UNSUPPORTED;
    if (h == 0 || w == 0 || (n != 1 && n != 3) || len != 6 + 3u * n) return JR_FORMAT;
    jd->width = (uint16_t)w;
    jd->height = (uint16_t)h;
    jd->ncomp = n;
    for (int i = 0; i < n; i++) {
        uint8_t s;
        jpeg_comp_t *c = &jd->comp[i];
        if (!in_byte(jd, &c->id) || !in_byte(jd, &s) || !in_byte(jd, &c->tq)) return JR_INPUT;
        c->h = s >> 4;
        c->v = s & 15;
        if (c->tq > 3) return JR_FORMAT;
        bool ok = i == 0 ? (c->h == 1 && c->v == 1) || (c->h == 2 && c->v == 1) || (c->h == 2 && c->v == 2)
                         : c->h == 1 && c->v == 1;
        if (!ok) return JR_UNSUPPORTED;
    }
    // A single component is not interleaved: its MCU is one block.
    jd->msx = n == 1 ? 1 : jd->comp[0].h;
    jd->msy = n == 1 ? 1 : jd->comp[0].v;
    return JR_OK;
}

static int32_t read_sos(nu_jpeg_t *jd, uint32_t len) {
    uint8_t ns;
    if (jd->ncomp == 0) return JR_FORMAT;  // no frame header yet
    if (!in_byte(jd, &ns)) return JR_INPUT;
    if (ns != jd->ncomp || len != 4 + 2u * ns) return JR_FORMAT;
    for (int i = 0; i < ns; i++) {
        uint8_t id, t;
        if (!in_byte(jd, &id) || !in_byte(jd, &t)) return JR_INPUT;
        jpeg_comp_t *c = &jd->comp[i];
        if (id != c->id || (t >> 4) > 1 || (t & 15) > 1) return JR_FORMAT;
        c->td = t >> 4;
        c->ta = t & 15;
        if (!jd->huff[0][c->td] || !jd->huff[1][c->ta] || !jd->qt[c->tq]) return JR_FORMAT;
    }
    uint8_t ss, se, a;
    if (!in_byte(jd, &ss) || !in_byte(jd, &se) || !in_byte(jd, &a)) return JR_INPUT;
    if (ss != 0 || se != 63 || a != 0) return JR_FORMAT;
    return JR_OK;
}

// Parses the markers up to the start of scan.
int32_t nu_jpeg_prepare(nu_jpeg_t *jd, nu_jpeg_input_t input, uint8_t *pool, uint32_t pool_size, void *device) {
    memset(jd, 0, sizeof *jd);
    if (pool_size < JPEG_POOL) return JR_POOL;
    jd->input = input;
    jd->device = device;
    jd->pool = pool;
    jd->inbuf = static_cast<uint8_t *>(pool_take(jd, JPEG_INBUF));
    uint8_t a, b;
    if (!in_byte(jd, &a) || !in_byte(jd, &b)) return JR_INPUT;
    if (a != 0xFF || b != 0xD8) return JR_FORMAT;
    for (;;) {
        if (!in_byte(jd, &a)) return JR_INPUT;
        if (a != 0xFF) return JR_FORMAT;
        do {
            if (!in_byte(jd, &b)) return JR_INPUT;
        } while (b == 0xFF);
        uint32_t len;
        if (!in_u16(jd, &len)) return JR_INPUT;
        if (len < 2) return JR_FORMAT;
        len -= 2;
        int32_t r = JR_OK;
        if (b == 0xC0) {
            r = read_sof(jd, len);
        } else if (b == 0xC4) {
            r = read_dht(jd, len);
        } else if (b == 0xDB) {
            r = read_dqt(jd, len);
        } else if (b == 0xDD) {
            uint32_t n;
            r = len == 2 && in_u16(jd, &n) ? (jd->nrst = (uint16_t)n, JR_OK) : JR_FORMAT;
        } else if (b == 0xDA) {
            r = read_sos(jd, len);
            if (r != JR_OK) return r;
            break;
        } else if ((b >= 0xC1 && b <= 0xCF) || b == 0xD8 || b == 0xD9) {
            return b == 0xD8 || b == 0xD9 ? JR_FORMAT : JR_UNSUPPORTED;  // other frame kinds
        } else {
            if (len > JPEG_INBUF * 128) return JR_LONG;
            for (uint32_t i = 0; i < len; i++)
                if (!in_byte(jd, &a)) return JR_INPUT;
        }
        if (r != JR_OK) return r;
    }
    uint32_t mx = jd->msx * 8u, my = jd->msy * 8u;
    jd->mcu = static_cast<uint8_t *>(pool_take(jd, mx * my + 128));
    jd->work = static_cast<uint8_t *>(pool_take(jd, mx * my * 3));
    if (jd->mcu == NULL || jd->work == NULL) return JR_POOL;
    jd->mcus_left = (uint32_t)((jd->width + mx - 1) / mx) * ((jd->height + my - 1) / my);
    return JR_OK;
}

// Entropy-coded bytes: a stuffed 0xFF00 is 0xFF; a marker stops the data,
// which then reads as zero bits. The accumulator holds at least 16 bits
// after a fill, most significant first.
static void fill_bits(nu_jpeg_t *jd) {
    while (jd->nbits <= 24) {
        uint8_t b = 0;
        if (jd->marker == 0 && in_byte(jd, &b) && b == 0xFF) {
            uint8_t n = 0;
            do {
                if (!in_byte(jd, &n)) break;
            } while (n == 0xFF);
            if (n != 0) {
                jd->marker = n;
                b = 0;
            }
        }
        if (jd->marker != 0) jd->pad_bits += 8;
        jd->bits |= (uint32_t)b << (24 - jd->nbits);
        jd->nbits += 8;
    }
}

static void consume(nu_jpeg_t *jd, uint32_t n) {
    jd->bits <<= n;
    jd->nbits -= n;
    if (jd->pad_bits > jd->nbits) jd->pad_bits = jd->nbits;
}

static uint32_t get_bits(nu_jpeg_t *jd, uint32_t n) {
    if (n == 0) return 0;
    if (jd->nbits < n) fill_bits(jd);
    uint32_t v = jd->bits >> (32 - n);
    consume(jd, n);
    return v;
}

static int32_t decode_huff(nu_jpeg_t *jd, const jpeg_huff_t *h) {
    if (jd->nbits < 16) fill_bits(jd);
    uint32_t look = jd->bits >> 16;
    uint32_t e = look >> (16 - HUFF_LOOK);
    if (h->look_len[e] != 0) {
        consume(jd, h->look_len[e]);
        return h->look_val[e];
    }
    for (int l = HUFF_LOOK + 1; l <= 16; l++) {
        int32_t code = (int32_t)(look >> (16 - l));
        if (code <= h->maxcode[l]) {
            consume(jd, (uint32_t)l);
            return h->huffval[h->valptr[l] + code - h->mincode[l]];
        }
    }
    return -1;
}

static int32_t receive_extend(nu_jpeg_t *jd, uint32_t s) {
    int32_t v = (int32_t)get_bits(jd, s);
    return s == 0 ? 0 : v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

static uint8_t clamp8(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : (uint8_t)v; }

// One 8-point inverse transform of v (stride `step`): the cosine products
// grouped by their symmetries (out[x] and out[7 - x] share the even and odd
// sums, and the even sum splits again). T is int64_t for any coefficients;
// int32_t gives the same sums when every coefficient is below
// IDCT_SMALL in magnitude (no sum can then pass 2^31).
template <typename T>
static inline void idct8(const T *v, int step, T *out, int ostep = 1) {
    T c0 = v[0], c1 = v[step], c2 = v[2 * step], c3 = v[3 * step];
    T c4 = v[4 * step], c5 = v[5 * step], c6 = v[6 * step], c7 = v[7 * step];
    T ee0 = 1448 * (c0 + c4), ee1 = 1448 * (c0 - c4);
    T eo0 = 1892 * c2 + 784 * c6, eo1 = 784 * c2 - 1892 * c6;
    T e0 = ee0 + eo0, e3 = ee0 - eo0, e1 = ee1 + eo1, e2 = ee1 - eo1;
    T o0 = 2009 * c1 + 1703 * c3 + 1138 * c5 + 400 * c7;
    T o1 = 1703 * c1 - 400 * c3 - 2009 * c5 - 1138 * c7;
    T o2 = 1138 * c1 - 2009 * c3 + 400 * c5 + 1703 * c7;
    T o3 = 400 * c1 - 1138 * c3 + 1703 * c5 - 2009 * c7;
    out[0] = e0 + o0, out[7 * ostep] = e0 - o0;
    out[ostep] = e1 + o1, out[6 * ostep] = e1 - o1;
    out[2 * ostep] = e2 + o2, out[5 * ostep] = e2 - o2;
    out[3 * ostep] = e3 + o3, out[4 * ostep] = e3 - o3;
}
#define IDCT_SMALL 4096

// A sample from the second pass's sum.
template <typename T>
static inline uint8_t idct_sample(T v) {
    return clamp8((int32_t)((v + (1 << 15)) >> 16) + 128);
}

// Eight samples of the second pass's sums.
static inline void idct_line(const int64_t *v, uint8_t *out) {
    for (int x = 0; x < 8; x++) out[x] = idct_sample(v[x]);
}
// The same with four lanes at a time: the two saturating packs clamp
// exactly as clamp8 does (the values only narrow on the way).
static inline void idct_line(const int32_t *v, uint8_t *out) {
    const __m128i round = _mm_set1_epi32(1 << 15), bias = _mm_set1_epi32(128);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + 4));
    a = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(a, round), 16), bias);
    b = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(b, round), 16), bias);
    __m128i w = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(w, w));
}

// Both passes of the inverse transform. A row of zero coefficients costs one
// product; when only the first row has any, every column is one value down
// its length; when only the first column has any, every line is one value.
template <typename T>
static void idct_block(const int32_t *coef, uint8_t *out, int stride) {
    T tmp[64], v[8], r[8];
    uint32_t rows = 0;  // bit y: row y has coefficients past the first
    bool any = false;
    for (int y = 0; y < 8; y++) {
        const int32_t *c = &coef[y * 8];
        T *t = &tmp[y * 8];
        if ((c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
            T dc = ((T)1448 * c[0]) >> 8;
            for (int x = 0; x < 8; x++) t[x] = dc;
            if (c[0] != 0) any = true, rows |= y == 0 ? 0 : 1u << 8;
            continue;
        }
        any = true;
        rows |= 1u << y;
        for (int u = 0; u < 8; u++) v[u] = c[u];
        idct8(v, 1, r);
        for (int x = 0; x < 8; x++) t[x] = r[x] >> 8;
    }
    if (!any || rows == 0) {
        // Every sample the same: the first row's value through the second pass.
        uint8_t s = idct_sample((T)(1448 * tmp[0]));
        for (int y = 0; y < 8; y++) memset(out + y * stride, s, 8);
        return;
    }
    uint8_t line[8];
    if (rows == 1) {
        // Rows 1-7 are zero: each column is its first value through 1448.
        for (int x = 0; x < 8; x++) line[x] = idct_sample((T)(1448 * tmp[x]));
        for (int y = 0; y < 8; y++) memcpy(out + y * stride, line, 8);
        return;
    }
    if ((rows & 0xFF) == 0) {
        // Every row is one value: one column gives every line.
        idct8(&tmp[0], 8, r);
        for (int y = 0; y < 8; y++) memset(out + y * stride, idct_sample(r[y]), 8);
        return;
    }
    T res[64];
    for (int x = 0; x < 8; x++) idct8(&tmp[x], 8, &res[x], 8);
    for (int y = 0; y < 8; y++, out += stride) idct_line(&res[y * 8], out);
}

// Decodes one block into 8x8 samples at `out` with the given line stride.
static int32_t decode_block(nu_jpeg_t *jd, jpeg_comp_t *c, uint8_t *out, uint32_t stride) {
    int32_t coef[64];
    memset(coef, 0, sizeof coef);
    const uint16_t *q = jd->qt[c->tq];
    int32_t t = decode_huff(jd, jd->huff[0][c->td]);
    if (t < 0 || t > 11) return JR_FORMAT;
    c->pred += receive_extend(jd, (uint32_t)t);
    coef[0] = c->pred * q[0];
    uint32_t mag = (uint32_t)(coef[0] < 0 ? -coef[0] : coef[0]);  // every magnitude or'ed
    for (int k = 1; k < 64;) {
        int32_t rs = decode_huff(jd, jd->huff[1][c->ta]);
        if (rs < 0) return JR_FORMAT;
        int32_t r = rs >> 4, s = rs & 15;
        if (s == 0) {
            if (r != 15) break;
            k += 16;
            continue;
        }
        k += r;
        if (k > 63 || s > 10) return JR_FORMAT;
        int32_t v = receive_extend(jd, (uint32_t)s) * q[k];
        mag |= (uint32_t)(v < 0 ? -v : v);
        coef[zigzag[k]] = v;
        k++;
    }
    if (mag < IDCT_SMALL)
        idct_block<int32_t>(coef, out, stride);
    else
        idct_block<int64_t>(coef, out, stride);
    return JR_OK;
}

int32_t nu_jpeg_mcu_load(nu_jpeg_t *jd) {
    // Only zero bits put after a marker left: the data ran out (restart
    // markers are consumed before the next load).
    if (jd->mcus_left == 0 || (jd->marker != 0 && jd->nbits <= jd->pad_bits)) return JR_INPUT;
    jd->mcus_left--;
    uint32_t mx = jd->msx * 8u;
    for (uint32_t by = 0; by < jd->msy; by++)
        for (uint32_t bx = 0; bx < jd->msx; bx++) {
            int32_t r = decode_block(jd, &jd->comp[0], jd->mcu + by * 8 * mx + bx * 8, mx);
            if (r != JR_OK) return r;
        }
    uint8_t *chroma = jd->mcu + mx * jd->msy * 8u;
    for (int i = 1; i < jd->ncomp; i++) {
        int32_t r = decode_block(jd, &jd->comp[i], chroma + (i - 1) * 64, 8);
        if (r != JR_OK) return r;
    }
    return JR_OK;
}

// One line of an MCU, `n` (8 or 16) luma samples over eight chroma samples
// (each covering 1 << sx of them), to blue, green, red. The integer
// conversion in 16-bit lanes: 1814 (Cb - 128) >> 10 is the high half of
// 1814 (Cb - 128) 64, the green sum 352 Cb + 731 Cr - 138624 is
// 352 (Cb - 128) + 731 (Cr - 128) in 32-bit pairs, and the saturating pack
// clamps as clamp8 does.
static void ycc_line(const uint8_t *lum, const uint8_t *cbl, const uint8_t *crl, uint32_t sx, uint32_t n, uint8_t *p) {
    const __m128i z = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cbl)), z), c128);
    __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(crl)), z), c128);
    __m128i tb = _mm_mulhi_epi16(_mm_slli_epi16(cb, 6), _mm_set1_epi16(1814));
    __m128i tr = _mm_mulhi_epi16(_mm_slli_epi16(cr, 6), _mm_set1_epi16(1435));
    const __m128i kg = _mm_set1_epi32(352 | 731 << 16);
    __m128i tg = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), kg), 10),
                                 _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), kg), 10));
    __m128i t[3][2];  // the terms of luma samples 0-7 and 8-15
    const __m128i terms[3] = {tb, tg, tr};
    for (int c = 0; c < 3; c++) {
        t[c][0] = sx ? _mm_unpacklo_epi16(terms[c], terms[c]) : terms[c];
        t[c][1] = sx ? _mm_unpackhi_epi16(terms[c], terms[c]) : z;
    }
    __m128i yv = n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(lum))
                         : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lum));
    __m128i y0 = _mm_unpacklo_epi8(yv, z), y1 = _mm_unpackhi_epi8(yv, z);
    __m128i B = _mm_packus_epi16(_mm_add_epi16(y0, t[0][0]), _mm_add_epi16(y1, t[0][1]));
    __m128i G = _mm_packus_epi16(_mm_sub_epi16(y0, t[1][0]), _mm_sub_epi16(y1, t[1][1]));
    __m128i R = _mm_packus_epi16(_mm_add_epi16(y0, t[2][0]), _mm_add_epi16(y1, t[2][1]));
    // Blue, green, red and a spare byte per pixel, then three bytes each.
    __m128i bg0 = _mm_unpacklo_epi8(B, G), bg1 = _mm_unpackhi_epi8(B, G);
    __m128i r0 = _mm_unpacklo_epi8(R, z), r1 = _mm_unpackhi_epi8(R, z);
    alignas(16) uint32_t px[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(px), _mm_unpacklo_epi16(bg0, r0));
    _mm_store_si128(reinterpret_cast<__m128i *>(px + 4), _mm_unpackhi_epi16(bg0, r0));
    _mm_store_si128(reinterpret_cast<__m128i *>(px + 8), _mm_unpacklo_epi16(bg1, r1));
    _mm_store_si128(reinterpret_cast<__m128i *>(px + 12), _mm_unpackhi_epi16(bg1, r1));
    // Four-byte stores overlap the next pixel, which is written after; the
    // last one takes its three bytes alone.
    for (uint32_t x = 0; x + 1 < n; x++) memcpy(p + 3 * x, &px[x], 4);
    memcpy(p + 3 * (n - 1), &px[n - 1], 3);
}

// Converts the loaded MCU to blue, green, red in the work buffer; chroma is
// replicated over the luma blocks it covers.
int32_t nu_jpeg_mcu_output(nu_jpeg_t *jd) {
    uint32_t mx = jd->msx * 8u, my = jd->msy * 8u;
    const uint8_t *cb = jd->mcu + mx * my, *cr = cb + 64;
    uint32_t sx = jd->msx == 2 ? 1 : 0, sy = jd->msy == 2 ? 1 : 0;
    for (uint32_t y = 0; y < my; y++) {
        const uint8_t *lum = jd->mcu + y * mx;
        uint8_t *p = jd->work + y * mx * 3;
        if (jd->ncomp == 1) {
            for (uint32_t x = 0; x < mx; x++, p += 3) p[0] = p[1] = p[2] = lum[x];
            continue;
        }
        ycc_line(lum, cb + (y >> sy) * 8, cr + (y >> sy) * 8, sx, mx, p);
    }
    return JR_OK;
}

// Consumes the restart marker RSTn (n = count mod 8) and resets the state.
int32_t nu_jpeg_restart(nu_jpeg_t *jd, uint16_t count) {
    // Whole bytes still in the accumulator were read ahead; the marker can
    // only follow them, so they are padding of the interval just ended.
    jd->nbits = 0;
    jd->bits = 0;
    jd->pad_bits = 0;
    if (jd->marker == 0) {
        // The marker follows the bits left of the last byte.
        uint8_t b;
        do {
            if (!in_byte(jd, &b)) return JR_INPUT;
        } while (b != 0xFF);
        do {
            if (!in_byte(jd, &b)) return JR_INPUT;
        } while (b == 0xFF);
        jd->marker = b;
    }
    if (jd->marker != 0xD0 + (count & 7)) return JR_FORMAT;
    jd->marker = 0;
    for (int i = 0; i < 3; i++) jd->comp[i].pred = 0;
    return JR_OK;
}

typedef struct {
    nu_jpeg_t jd;
    nu_fs_file_t *file;
    uint8_t *pool;
    nu_draw_buf_t *piece;
} nu_jpeg_ctx_t;

static const char *const jpeg_exts[] = {"jpg", "jpeg", NULL};

static uint32_t nu_jpeg_input_cb(nu_jpeg_t *jd, uint8_t *buf, uint32_t n) {
    nu_fs_file_t *f = static_cast<nu_fs_file_t *>(jd->device);
    if (f == NULL) return 0;
    if (buf == NULL) {
        uint32_t pos;
        if (nu_fs_file_tell(f, &pos) != NU_FS_RES_OK || nu_fs_file_seek(f, pos + n, NU_FS_SEEK_SET) != NU_FS_RES_OK)
            return 0;
        return n;
    }
    uint32_t br = 0;
    if (nu_fs_file_read(f, buf, n, &br) != NU_FS_RES_OK) return 0;
    return br;
}

static nu_result_t jpeg_info(nu_image_decoder_t *, const void *src, nu_image_header_t *header) {
    if (!nu_image_src_is_file_ext(src, jpeg_exts)) return NU_RESULT_INVALID;
    nu_fs_file_t file;
    if (!nu_image_file_open(&file, static_cast<const char *>(src))) return NU_RESULT_INVALID;
    uint8_t *pool = static_cast<uint8_t *>(nu_image_try_malloc(JPEG_POOL));
    nu_jpeg_t jd;
    int32_t r = pool != NULL ? nu_jpeg_prepare(&jd, nu_jpeg_input_cb, pool, JPEG_POOL, &file) : JR_POOL;
    nu_free(pool);
    nu_fs_file_close(&file);
    if (r != JR_OK) return NU_RESULT_INVALID;
    header->cf = NU_COLOR_FORMAT_RAW;
    header->w = jd.width;
    header->h = jd.height;
    header->stride = (uint16_t)(jd.width * 3);
    return NU_RESULT_OK;
}

static void jpeg_release(nu_image_decoder_dsc_t *dsc) {
    nu_jpeg_ctx_t *ctx = static_cast<nu_jpeg_ctx_t *>(dsc->user_data);
    if (ctx == NULL) return;
    nu_image_file_delete(ctx->file);
    nu_free(ctx->pool);
    nu_free(ctx->piece);
    nu_free(ctx);
    dsc->user_data = NULL;
    dsc->decoded = NULL;
}

static nu_result_t jpeg_open(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) {
    if (dsc->src_type != NU_IMAGE_SRC_FILE || !nu_image_src_is_file_ext(dsc->src, jpeg_exts)) return NU_RESULT_INVALID;
    nu_jpeg_ctx_t *ctx = static_cast<nu_jpeg_ctx_t *>(nu_image_try_malloc(sizeof(nu_jpeg_ctx_t)));
    if (ctx == NULL) return NU_RESULT_INVALID;
    memset(ctx, 0, sizeof *ctx);
    dsc->user_data = ctx;
    ctx->file = nu_image_file_new(static_cast<const char *>(dsc->src));
    if (ctx->file == NULL) {
        jpeg_release(dsc);
        return NU_RESULT_INVALID;
    }
    ctx->pool = static_cast<uint8_t *>(nu_image_try_malloc(JPEG_POOL));
    if (ctx->pool == NULL || nu_jpeg_prepare(&ctx->jd, nu_jpeg_input_cb, ctx->pool, JPEG_POOL, ctx->file) != JR_OK) {
        jpeg_release(dsc);
        return NU_RESULT_INVALID;
    }
    dsc->header.cf = NU_COLOR_FORMAT_RGB888;
    dsc->header.w = ctx->jd.width;
    dsc->header.h = ctx->jd.height;
    dsc->header.stride = (uint16_t)(ctx->jd.width * 3);
    return NU_RESULT_OK;
}

static nu_result_t jpeg_get_area(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc, const nu_area_t *,
                                 nu_area_t *decoded) {
    nu_jpeg_ctx_t *ctx = static_cast<nu_jpeg_ctx_t *>(dsc->user_data);
    if (ctx == NULL) return NU_RESULT_INVALID;
    nu_jpeg_t *jd = &ctx->jd;
    int32_t mx = jd->msx * 8, my = jd->msy * 8;
    if (ctx->piece == NULL) {
        ctx->piece = static_cast<nu_draw_buf_t *>(nu_image_try_malloc(sizeof(nu_draw_buf_t)));
        if (ctx->piece == NULL) return NU_RESULT_INVALID;
        memset(ctx->piece, 0, sizeof *ctx->piece);
        dsc->decoded = ctx->piece;
    }
    nu_draw_buf_t *piece = ctx->piece;
    if (decoded->y1 == NU_COORD_MIN) {
        *decoded = {-mx, 0, -1, my - 1};
        jd->scale = 0;
        for (int i = 0; i < 3; i++) jd->comp[i].pred = 0;
        jd->rst_count = 0;
        jd->rst_index = 0;
        piece->header = dsc->header;
        piece->header.stride = (uint16_t)(mx * 3);
        piece->data = jd->work;
        piece->unaligned_data = jd->work;
    }
    decoded->x1 += mx;
    decoded->x2 += mx;
    if (decoded->x1 >= jd->width) {
        decoded->x1 = 0;
        decoded->x2 = mx - 1;
        decoded->y1 += my;
        decoded->y2 += my;
    }
    // The rightmost, cut block: its visible width, with the engine's stride.
    int32_t visible = jd->width - decoded->x1 < mx ? jd->width - decoded->x1 : mx;
    piece->header.w = (uint32_t)visible;
    piece->header.h = (uint32_t)my;
    piece->data_size = (uint32_t)(mx * 3 * my);
    if (jd->nrst != 0) {
        if (jd->rst_count == jd->nrst) {
            if (nu_jpeg_restart(jd, jd->rst_index++) != JR_OK) return NU_RESULT_INVALID;
            jd->rst_count = 0;
        }
        jd->rst_count++;
    }
    if (nu_jpeg_mcu_load(jd) != JR_OK || nu_jpeg_mcu_output(jd) != JR_OK) return NU_RESULT_INVALID;
    return NU_RESULT_OK;
}

static void jpeg_close(nu_image_decoder_t *, nu_image_decoder_dsc_t *dsc) { jpeg_release(dsc); }

void nu_jpeg_init(void) { nu_image_decoder_register(jpeg_info, jpeg_open, jpeg_get_area, jpeg_close); }
void nu_jpeg_deinit(void) { nu_image_decoder_remove_by_info(jpeg_info); }
