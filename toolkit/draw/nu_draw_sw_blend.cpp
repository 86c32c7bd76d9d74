// Software blending per destination format. Every threshold, product and
// truncating shift here decides the pixels written.
#include "toolkit/draw/nu_draw_sw_blend.h"
#include <emmintrin.h>
#include <string.h>

// Unaligned pixel words; fixed-size copies the compiler turns into moves.
static inline uint32_t ld32(const uint8_t *p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
static inline void st32(uint8_t *p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
// Built byte by byte, low byte first, so the address needs no alignment.
static inline uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline void st16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Weight of a pixel without its own alpha: opacity and mask byte.
static inline uint32_t weight_plain(uint32_t opa, const uint8_t *mask, int32_t x) {
    if (mask == NULL) return opa;
    // From 253 up the mask byte is used as it is; multiplying would turn 255 into 255 * 255 >> 8 =
    // 254. Below that the product is cut: mask 128 at opacity 200 gives 25600 >> 8 = 100.
    return opa >= 253 ? mask[x] : (mask[x] * opa) >> 8;
}
// Weight of an ARGB8888 pixel in NORMAL mode.
static inline uint32_t weight_alpha(uint32_t opa, uint32_t a, const uint8_t *mask, int32_t x) {
    if (mask == NULL) return opa >= 253 ? a : (a * opa) >> 8;
    // The triple product fits 32 bits: at most 252 * 255 * 255 = 16386300, which shifts down to
    // 250. At high opacity a full alpha under a full mask byte gives 254, still above the 252
    // limit where the byte mixers copy the colour.
    return opa >= 253 ? (a * mask[x]) >> 8 : (opa * a * mask[x]) >> 16;
}
// Weights of the other blend modes into 24- and 32-bit destinations.
static inline uint32_t weight_mode_plain(uint32_t opa, const uint8_t *mask, int32_t x) {
    // Unlike weight_plain there is no shortcut for high opacity, so a mask byte of 255 at opacity
    // 255 weighs 254.
    return mask == NULL ? opa : (mask[x] * opa) >> 8;
}
static inline uint32_t weight_mode_alpha(uint32_t opa, uint32_t a, const uint8_t *mask, int32_t x) {
    return mask == NULL ? (a * opa) >> 8 : (opa * a * mask[x]) >> 16;
}

// Weight 0 leaves the pixel alone and weights above 252 copy the colour. In between the weights
// add up to 255 but the shift divides by 256, so results round down: 200 over 100 at 128 gives
// 38300 >> 8 = 149, and 100 over 100 gives 99. Three bytes are written, so the fourth byte of a
// 32-bit pixel is kept.
void nu_sw_blend_px_rgb888(const uint8_t *src, uint8_t *dest, nu_opa_t opa) {
    if (opa == 0) return;
    if (opa > 252) {
        dest[0] = src[0], dest[1] = src[1], dest[2] = src[2];
        return;
    }
    uint32_t inv = 255 - opa;
    for (int c = 0; c < 3; c++) dest[c] = (uint8_t)((src[c] * opa + dest[c] * inv) >> 8);
}

// src holds blue, green, red. The source is cut to 5, 6 and 5 bits before mixing, so the products
// work on the destination's own channel widths. Here only 255 is an exact copy: at 254 a channel
// of 31 over 0 gives 7874 >> 8 = 30. The eight-pixel row code tests for the same two end values.
uint16_t nu_color_24_16_mix(const uint8_t *src, uint16_t bg, nu_opa_t mix) {
    if (mix == 0) return bg;
    if (mix == 255) return (uint16_t)(((src[2] & 0xF8) << 8) + ((src[1] & 0xFC) << 3) + (src[0] >> 3));
    uint32_t inv = 255 - mix;
    uint32_t r = ((src[2] >> 3) * mix + ((bg >> 11) & 0x1F) * inv) >> 8;
    uint32_t g = ((src[1] >> 2) * mix + ((bg >> 5) & 0x3F) * inv) >> 8;
    uint32_t b = ((src[0] >> 3) * mix + (bg & 0x1F) * inv) >> 8;
    return (uint16_t)(r << 11 | g << 5 | b);
}

uint32_t nu_sw_color_mix_argb8888(uint32_t fg, uint32_t bg) {
    uint32_t a = fg >> 24;
    // The foreground's alpha serves as the weight and the background's top byte survives in each
    // branch, so this suits opaque backgrounds; translucent ones get their new alpha in
    // nu_color_32_32_mix.
    if (a >= 253) return (fg & 0x00FFFFFFu) | (bg & 0xFF000000u);
    if (a <= 2) return bg;
    uint32_t inv = 255 - a, res = bg & 0xFF000000u;
    for (int s = 0; s < 24; s += 8) res |= ((((fg >> s) & 0xFF) * a + ((bg >> s) & 0xFF) * inv) >> 8) << s;
    return res;
}

// The zeroed saved colours have alpha 0, which never equals the alphas that reach the cache test
// in nu_color_32_32_mix (3 to 252 in front, 3 to 254 behind). The first pixel that gets there
// therefore computes everything. Call this before the cache's first use.
void nu_color_mix_with_alpha_cache_init(nu_color_mix_alpha_cache_t *cache) {
    nu_memset(cache, 0, sizeof *cache);
    cache->res_alpha_saved = 255;
    cache->ratio_saved = 255;
}

static inline uint32_t c32(nu_color32_t c) {
    uint32_t v;
    __builtin_memcpy(&v, &c, 4);
    return v;
}
static inline nu_color32_t to_c32(uint32_t v) {
    nu_color32_t c;
    __builtin_memcpy(&c, &v, 4);
    return c;
}

uint32_t nu_color_32_32_mix(uint32_t fg, uint32_t bg, nu_color_mix_alpha_cache_t *cache) {
    uint32_t fa = fg >> 24, ba = bg >> 24;
    // The order of the tests matters: over a background of alpha 2 or less the foreground is
    // returned whole, alpha included, even when it is nearly transparent itself.
    if (fa >= 253 || ba <= 2) return fg;
    if (fa <= 2) return bg;
    if (ba == 255) return nu_sw_color_mix_argb8888(fg, bg);
    if (ba != cache->bg_saved.alpha || fa != cache->fg_saved.alpha) {
        // The combined alpha and the foreground's share of it. With both alphas 128: 255 - (127 *
        // 127 >> 8) = 192, and 128 * 255 / 192 = 170, so the foreground colour weighs 170. The
        // divisor can't be 0, since the smallest pair, 3 and 3, already gives 7.
        cache->res_alpha_saved = (nu_opa_t)(255 - (((255 - fa) * (255 - ba)) >> 8));
        cache->ratio_saved = (nu_opa_t)((fa * 255) / cache->res_alpha_saved);
    }
    // Second cache level: pixels with the same two alphas but other colours reuse the division
    // above and redo only the colour mix. The saved colours are replaced after the alpha test,
    // which still needs the old ones.
    if (fg != c32(cache->fg_saved) || bg != c32(cache->bg_saved)) {
        cache->fg_saved = to_c32(fg);
        cache->bg_saved = to_c32(bg);
        uint32_t f = (fg & 0x00FFFFFFu) | (uint32_t)cache->ratio_saved << 24;
        uint32_t r = nu_sw_color_mix_argb8888(f, bg);
        // The mix leaves the background's alpha in the top byte, so the combined alpha is put in
        // its place.
        cache->res_saved = to_c32((r & 0x00FFFFFFu) | (uint32_t)cache->res_alpha_saved << 24);
    }
    return c32(cache->res_saved);
}

// d is the destination and s the source, so subtraction takes the source away from what is already
// there. Multiplying by 255 gives one less than the input, as 255 * 255 >> 8 = 254. The default
// branch is multiply; the two callers turn away modes outside the range first.
static inline uint8_t mode_ch8(uint32_t d, uint32_t s, uint8_t mode) {
    switch (mode) {
    case NU_BLEND_MODE_ADDITIVE: return (uint8_t)(d + s > 255 ? 255 : d + s);
    case NU_BLEND_MODE_SUBTRACTIVE: return (uint8_t)(d > s ? d - s : 0);
    default: return (uint8_t)((d * s) >> 8);
    }
}

// src: colour bytes with the weight in the top byte.
void nu_sw_blend_non_normal_px_rgb888(uint8_t *dest, uint32_t src, uint8_t mode) {
    if (mode < NU_BLEND_MODE_ADDITIVE || mode > NU_BLEND_MODE_MULTIPLY) return;
    uint8_t r[3];
    // The mode is worked out at full strength and the weight then fades it in over the old pixel.
    // Additive 100 on 200 saturates at 255, and at weight 128 the pixel becomes (255 * 128 + 200 *
    // 127) >> 8 = 226.
    for (int c = 0; c < 3; c++) r[c] = mode_ch8(dest[c], (src >> (8 * c)) & 0xFF, mode);
    nu_sw_blend_px_rgb888(r, dest, (nu_opa_t)(src >> 24));
}

void nu_sw_blend_non_normal_px_argb8888(uint8_t *dest, uint32_t src, uint8_t mode, nu_color_mix_alpha_cache_t *cache) {
    if (mode < NU_BLEND_MODE_ADDITIVE || mode > NU_BLEND_MODE_MULTIPLY) return;
    // The source's weight byte stays on top of the result and acts as its alpha in the mix below,
    // which also brings in the destination's own alpha.
    uint32_t d = ld32(dest), r = src & 0xFF000000u;
    for (int c = 0; c < 3; c++) r |= (uint32_t)mode_ch8((d >> (8 * c)) & 0xFF, (src >> (8 * c)) & 0xFF, mode) << (8 * c);
    st32(dest, nu_color_32_32_mix(r, d, cache));
}

// Scales 5 and 6 bits to the full byte range without a division: 31 * 2106 >> 8 and 63 * 1037 >> 8
// both give 255, and 16 in a 5-bit channel gives 131. The output order is blue, green, red.
static inline void expand565(uint16_t v, uint8_t *out) {
    out[2] = (uint8_t)((((v >> 11) & 0x1F) * 2106) >> 8);
    out[1] = (uint8_t)((((v >> 5) & 0x3F) * 1037) >> 8);
    out[0] = (uint8_t)(((v & 0x1F) * 2106) >> 8);
}
// The top byte is left 0, so callers can OR a weight or an alpha into it.
static inline uint32_t bgr_word(const uint8_t *p) { return p[0] | p[1] << 8 | (uint32_t)p[2] << 16; }

// The byte mix of colour words: red and blue share a word 16 bits apart, so
// no product carries into its neighbour. Keeps the background's fourth byte.
static inline uint32_t mix_word(uint32_t f, uint32_t b, uint32_t e) {
    if (e == 0) return b;
    // The foreground's top byte is dropped, so an ARGB word can be passed with its alpha still in
    // place.
    if (e > 252) return (f & 0xFFFFFFu) | (b & 0xFF000000u);
    uint32_t inv = 255 - e;
    uint32_t rb = (((f & 0xFF00FFu) * e + (b & 0xFF00FFu) * inv) >> 8) & 0xFF00FFu;
    uint32_t g = (((f & 0xFF00u) * e + (b & 0xFF00u) * inv) >> 8) & 0xFF00u;
    return rb | g | (b & 0xFF000000u);
}

// ---- four pixels at a time (SSE2, part of every x86-64) ----
// The same products and truncating shifts as the word code above, one
// channel per 16-bit lane: every sum f*e + b*(255-e) stays below 65536, so
// no lane carries, exactly as the fields of a packed word never do.

static inline __m128i sel4(__m128i c, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(c, a), _mm_andnot_si128(c, b)); }

// mix_word on four pixels; e32 holds each pixel's weight (0-255) in its lane.
static inline __m128i mix_word4(__m128i f, __m128i b, __m128i e32) {
    const __m128i z = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), top = _mm_set1_epi32((int)0xFF000000u);
    // Copies the weight into both halves of its 32-bit lane; the unpacks then double that again,
    // so the four channel lanes of a pixel carry the same weight.
    __m128i e2 = _mm_or_si128(e32, _mm_slli_epi32(e32, 16));
    __m128i elo = _mm_unpacklo_epi32(e2, e2), ehi = _mm_unpackhi_epi32(e2, e2);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(f, z), elo),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(b, z), _mm_sub_epi16(c255, elo)));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(f, z), ehi),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(b, z), _mm_sub_epi16(c255, ehi)));
    // The largest sum, 255 * 255, shifts down to 254, so the pack never saturates. It also means
    // the products can't yield 255, which is why weights above 252 need the separate copy below.
    __m128i m = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
    __m128i btop = _mm_and_si128(b, top);
    m = _mm_or_si128(_mm_andnot_si128(top, m), btop);
    __m128i full = _mm_or_si128(_mm_andnot_si128(top, f), btop);
    // Both special cases are computed for four pixels and chosen by compare masks, which gives the
    // two early returns of mix_word without a branch per pixel.
    m = sel4(_mm_cmpgt_epi32(e32, _mm_set1_epi32(252)), full, m);
    return sel4(_mm_cmpeq_epi32(e32, z), b, m);
}

// weight_alpha without a mask on four ARGB8888 pixels.
static inline __m128i alpha_weight4(__m128i f, uint32_t opa) {
    __m128i a = _mm_srli_epi32(f, 24);
    if (opa >= 253) return a;
    // A 16-bit multiply is enough: the upper half of each lane is 0 and the product is at most 255
    // * 252 = 64260. The 32-bit shift treats it as unsigned.
    return _mm_srli_epi32(_mm_mullo_epi16(a, _mm_set1_epi32((int)opa)), 8);
}

// ARGB8888 source onto a 32-bit row, NORMAL mode, no mask.
static void row_argb_onto_xrgb(uint8_t *d, const uint8_t *s, int32_t w, uint32_t opa) {
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        __m128i f = _mm_loadu_si128((const __m128i *)(s + 4 * x)), b = _mm_loadu_si128((const __m128i *)(d + 4 * x));
        _mm_storeu_si128((__m128i *)(d + 4 * x), mix_word4(f, b, alpha_weight4(f, opa)));
    }
    // The one to three pixels left over go through the word version, which gives the same values,
    // so a pixel's result does not depend on where in the row it falls.
    for (; x < w; x++) {
        uint32_t f = ld32(s + 4 * x);
        st32(d + 4 * x, mix_word(f, ld32(d + 4 * x), weight_alpha(opa, f >> 24, NULL, x)));
    }
}

// ARGB8888 source onto an RGB565 row, NORMAL mode, no mask: eight pixels of
// nu_color_24_16_mix at a time, one 16-bit lane per pixel and channel.
static void row_argb_onto_565(uint8_t *d, const uint8_t *s, int32_t w, uint32_t opa) {
    const __m128i ff = _mm_set1_epi32(0xFF), c255 = _mm_set1_epi16(255), z = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m128i p0 = _mm_loadu_si128((const __m128i *)(s + 4 * x)), p1 = _mm_loadu_si128((const __m128i *)(s + 4 * x + 16));
        // The pack saturates as signed 16-bit, which can't alter channel values of at most 255.
        // Two registers of four pixels become one with eight lanes per channel.
        __m128i B = _mm_packs_epi32(_mm_and_si128(p0, ff), _mm_and_si128(p1, ff));
        __m128i G = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), ff), _mm_and_si128(_mm_srli_epi32(p1, 8), ff));
        __m128i R = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), ff), _mm_and_si128(_mm_srli_epi32(p1, 16), ff));
        __m128i e = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
        // Below 253 the scaled weight is at most 255 * 252 >> 8 = 251, so the exact copy for
        // weight 255 can occur only at high opacity.
        if (opa < 253) e = _mm_srli_epi16(_mm_mullo_epi16(e, _mm_set1_epi16((short)opa)), 8);
        __m128i inv = _mm_sub_epi16(c255, e);
        __m128i dv = _mm_loadu_si128((const __m128i *)(d + 2 * x));
        __m128i dr = _mm_srli_epi16(dv, 11), dg = _mm_and_si128(_mm_srli_epi16(dv, 5), _mm_set1_epi16(0x3F)),
                db = _mm_and_si128(dv, _mm_set1_epi16(0x1F));
        // Channels are cut to the destination's width before the products. The largest sum is in
        // green, 63 * 255 = 16065, far below the lane's limit.
        __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(R, 3), e), _mm_mullo_epi16(dr, inv)), 8);
        __m128i g = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(G, 2), e), _mm_mullo_epi16(dg, inv)), 8);
        __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(B, 3), e), _mm_mullo_epi16(db, inv)), 8);
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
        __m128i full = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(R, 3), 11), _mm_slli_epi16(_mm_srli_epi16(G, 2), 5)),
                                    _mm_srli_epi16(B, 3));
        // Weight 255 takes the colour and weight 0 the old pixel, the two early returns of
        // nu_color_24_16_mix. Without the second select a pixel under weight 0 would lose a step,
        // since 31 * 255 >> 8 is 30.
        m = sel4(_mm_cmpeq_epi16(e, c255), full, m);
        _mm_storeu_si128((__m128i *)(d + 2 * x), sel4(_mm_cmpeq_epi16(e, z), dv, m));
    }
    for (; x < w; x++) {
        const uint8_t *p = s + 4 * x;
        st16(d + 2 * x, nu_color_24_16_mix(p, ld16(d + 2 * x), (uint8_t)weight_alpha(opa, p[3], NULL, x)));
    }
}

// A 32-bit lane product wrapping like uint32_t.
static inline __m128i mul32(__m128i a, __m128i k) {
    // SSE2 has no instruction for the low half of a 32-bit product. Lanes 0 and 2 are multiplied
    // directly, lanes 1 and 3 after a shift into their places, and the low halves are woven back
    // into the order 0, 1, 2, 3.
    __m128i ev = _mm_mul_epu32(a, k), od = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(k, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(ev, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(od, _MM_SHUFFLE(0, 0, 2, 0)));
}

// One colour at one weight (1-254) over an RGB565 row: nu_color_16_16_mix's
// spread-word arithmetic, four pixels per step.
static void row_fill_565(uint8_t *d, int32_t w, uint16_t c16, uint8_t mix) {
    // Spreads a doubled RGB565 value: green stays in the upper half, red and blue in the lower.
    // The gaps above each field give a 5-bit weighted product room to grow.
    const uint32_t M = 0x07E0F81Fu;
    // The weight is rounded to 32nds: 128 gives 16, a half. The ends collapse, so 3 gives 0 and
    // leaves the pixel as it is, while 252 gives 32, the full colour.
    uint32_t a = ((uint32_t)c16 * 0x10001u) & M, k = (uint32_t)((mix + 4) >> 3);
    const __m128i va = _mm_set1_epi32((int)a), vk = _mm_set1_epi32((int)k), vm = _mm_set1_epi32((int)M), z = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m128i dv = _mm_loadu_si128((const __m128i *)(d + 2 * x)), out[2];
        for (int h = 0; h < 2; h++) {
            __m128i c = h == 0 ? _mm_unpacklo_epi16(dv, z) : _mm_unpackhi_epi16(dv, z);
            __m128i b = _mm_and_si128(_mm_or_si128(c, _mm_slli_epi32(c, 16)), vm);
            // The difference may be negative in a field and borrow from the next one. That works
            // because the arithmetic wraps modulo 2 to the 32nd and the final mask keeps just the
            // field bits, so the multiply has to wrap as well.
            __m128i r = _mm_and_si128(_mm_add_epi32(b, _mm_srli_epi32(mul32(_mm_sub_epi32(va, b), vk), 5)), vm);
            // The low 16 bits of (r >> 16) | r, sign-extended so the pack keeps them.
            __m128i v = _mm_or_si128(_mm_srli_epi32(r, 16), r);
            out[h] = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        }
        _mm_storeu_si128((__m128i *)(d + 2 * x), _mm_packs_epi32(out[0], out[1]));
    }
    for (; x < w; x++) st16(d + 2 * x, nu_color_16_16_mix(c16, ld16(d + 2 * x), mix));
}

// mix_word of one colour over four pixels, with the colour's channels and
// the constants prepared once per fill. Each pixel's weight (0-255) comes in
// a 16-bit lane (lanes 0-3); its alpha channel gets weight 0, so it keeps the
// pixel's own alpha as mix_word does.
typedef struct {
    __m128i f16, z, c255, c252, c256, no_alpha;
} color4_t;

static inline color4_t color4_make(uint32_t cw) {
    color4_t k;
    k.z = _mm_setzero_si128();
    k.f16 = _mm_unpacklo_epi8(_mm_set1_epi32((int)cw), k.z);
    k.c255 = _mm_set1_epi16(255);
    k.c252 = _mm_set1_epi16(252);
    k.c256 = _mm_set1_epi16(256);
    // Lanes 3 and 7 hold the alpha bytes of the two pixels in a half. Clearing their weights makes
    // mix_half4 return those bytes unchanged.
    k.no_alpha = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    return k;
}

// One half: (f * e + b * (255 - e)) >> 8, the colour itself above 252 and
// the pixel as it was at 0, without selects: above 252 the weights become
// 256 and 0, and at 0 the pixel is added once more (256 b >> 8 is b). No sum
// passes 65535, so the 16-bit lanes hold them exactly.
static inline __m128i mix_half4(const color4_t &k, __m128i b, __m128i e) {
    // 256 is the smallest factor that survives the shift by 8 without loss. The saturating
    // subtraction then turns 255 - 256 into 0 rather than a wrapped value, so the old pixel adds
    // nothing.
    __m128i ew = _mm_max_epi16(e, _mm_and_si128(_mm_cmpgt_epi16(e, k.c252), k.c256));
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(k.f16, ew), _mm_mullo_epi16(b, _mm_subs_epu16(k.c255, ew)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_and_si128(_mm_cmpeq_epi16(e, k.z), b)), 8);
}

static inline __m128i mix_color4(const color4_t &k, __m128i b, __m128i e16) {
    // Two unpacks spread each 16-bit weight over the four channels of its pixel: weights a b c d
    // become a a a a b b b b in the low half and c and d likewise in the high half. Lanes 4 to 7
    // of the input are ignored.
    __m128i e2 = _mm_unpacklo_epi16(e16, e16);
    __m128i elo = _mm_and_si128(_mm_unpacklo_epi32(e2, e2), k.no_alpha);
    __m128i ehi = _mm_and_si128(_mm_unpackhi_epi32(e2, e2), k.no_alpha);
    return _mm_packus_epi16(mix_half4(k, _mm_unpacklo_epi8(b, k.z), elo), mix_half4(k, _mm_unpackhi_epi8(b, k.z), ehi));
}

// Four mask bytes as weights in 16-bit lanes 0-3, scaled by the opacity.
static inline __m128i mask_weights4(const color4_t &k, uint32_t m4, __m128i vo, uint32_t opa) {
    __m128i e = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)m4), k.z);
    return opa < 253 ? _mm_srli_epi16(_mm_mullo_epi16(e, vo), 8) : e;
}

// One colour through a mask onto a 32-bit row: sixteen mask bytes per step,
// then groups of four (a letter's narrow rows) and a last group of one to
// three through a copy; pixels whose mask bytes are all 0 stay as they are
// (weight 0), so a group with none set is skipped.
static inline __attribute__((always_inline)) void row_fill_masked_xrgb(uint8_t *line, const uint8_t *mask, int32_t w,
                                                                       uint32_t cw, const color4_t &k, __m128i vo,
                                                                       uint32_t opa) {
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i m = _mm_loadu_si128((const __m128i *)(mask + x));
        // One bit per mask byte, set where the byte is 0. All sixteen bits set skips the step
        // without touching the destination.
        int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(m, k.z));
        if (zeros == 0xFFFF) continue;
        __m128i lo = _mm_unpacklo_epi8(m, k.z), hi = _mm_unpackhi_epi8(m, k.z);
        if (opa < 253) lo = _mm_srli_epi16(_mm_mullo_epi16(lo, vo), 8), hi = _mm_srli_epi16(_mm_mullo_epi16(hi, vo), 8);
        // The weights in lanes 4 to 7 are moved down for the second group of each half, because
        // mix_color4 reads lanes 0 to 3.
        const __m128i e[4] = {lo, _mm_unpackhi_epi64(lo, lo), hi, _mm_unpackhi_epi64(hi, hi)};
        for (int g = 0; g < 4; g++) {
            // Four bits belong to a group of four pixels: group 2 tests bits 8 to 11.
            if (((zeros >> (4 * g)) & 0xF) == 0xF) continue;
            uint8_t *p = line + 4 * (x + 4 * g);
            _mm_storeu_si128((__m128i *)p, mix_color4(k, _mm_loadu_si128((const __m128i *)p), e[g]));
        }
    }
    for (; x + 4 <= w; x += 4) {
        uint32_t m4;
        memcpy(&m4, mask + x, 4);
        if (m4 == 0) continue;
        uint8_t *p = line + 4 * x;
        // Four full mask bytes at high opacity need no mixing; the colour is stored with each
        // pixel's own fourth byte. At lower opacity a full mask byte is still scaled, so the
        // general path has to run.
        if (m4 == 0xFFFFFFFFu && opa >= 253) {
            for (int g = 0; g < 4; g++) st32(p + 4 * g, cw | (ld32(p + 4 * g) & 0xFF000000u));
            continue;
        }
        _mm_storeu_si128((__m128i *)p, mix_color4(k, _mm_loadu_si128((const __m128i *)p), mask_weights4(k, m4, vo, opa)));
    }
    int32_t rest = w - x;
    if (rest <= 0) return;
    // Gathers one to three mask bytes without reading past the row's end. The bytes not loaded are
    // 0, so their lanes get weight 0.
    uint32_t m4 = rest == 1 ? mask[x] : rest == 2 ? ld16(mask + x) : ld16(mask + x) | (uint32_t)mask[x + 2] << 16;
    if (m4 == 0) return;
    // Only the row's own pixels are read and written, straight into and out
    // of the register (a stack copy would stall the load behind its stores).
    uint8_t *p = line + 4 * x;
    __m128i b = rest == 1   ? _mm_cvtsi32_si128((int)ld32(p))
                : rest == 2 ? _mm_loadl_epi64((const __m128i *)p)
                            : _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)p), _mm_cvtsi32_si128((int)ld32(p + 8)));
    __m128i r = mix_color4(k, b, mask_weights4(k, m4, vo, opa));
    if (rest == 1) {
        st32(p, (uint32_t)_mm_cvtsi128_si32(r));
    } else {
        // Stores exactly two pixels, and the third follows on its own; a full 16-byte store would
        // write into whatever lies after the row.
        _mm_storel_epi64((__m128i *)p, r);
        if (rest == 3) st32(p + 8, (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(r, 8)));
    }
}

// ---- RGB888 and XRGB8888 destinations ----

void nu_sw_blend_fill_rgb888(const nu_sw_blend_fill_dsc_t *dsc, uint32_t px) {
    uint8_t *dest = static_cast<uint8_t *>(dsc->dest_buf);
    const uint8_t col[3] = {dsc->color.blue, dsc->color.green, dsc->color.red};
    int32_t w = dsc->dest_w, h = dsc->dest_h;
    // The first row is written before h is looked at, so h must be at least 1. The rows below are
    // copies of it. In 32-bit pixels this path sets the fourth byte to 0xFF, whereas the blended
    // paths keep the one already there.
    if (dsc->mask_buf == NULL && dsc->opa >= 253) {
        if (px == 3) {
            for (int32_t x = 0; x < w; x++) __builtin_memcpy(dest + 3 * x, col, 3);
            for (int32_t y = 1; y < h; y++) memcpy(dest + y * dsc->dest_stride, dest, 3 * w);
        } else {
            uint32_t v = 0xFF000000u | bgr_word(col);
            for (int32_t x = 0; x < w; x++) st32(dest + 4 * x, v);
            for (int32_t y = 1; y < h; y++) memcpy(dest + y * dsc->dest_stride, dest, 4 * w);
        }
        return;
    }
    const uint8_t *mask = dsc->mask_buf;
    uint32_t cw = bgr_word(col);
    const color4_t k = color4_make(cw);
    const __m128i vo = _mm_set1_epi16((short)dsc->opa);
    for (int32_t y = 0; y < h; y++) {
        uint8_t *line = dest + y * dsc->dest_stride;
        if (px == 4 && mask == NULL) {
            // One weight for the whole fill: the colour's products once.
            uint32_t e = dsc->opa, inv = 255 - e, frb = (cw & 0xFF00FFu) * e, fg = (cw & 0xFF00u) * e;
            // Four pixels per step: the colour's products once per channel lane.
            const __m128i z = _mm_setzero_si128(), top = _mm_set1_epi32((int)0xFF000000u), vi = _mm_set1_epi16((short)inv);
            // Weights here run from 3 to 252, as nu_draw_unit_sw_blend drops lower ones and higher
            // ones returned above. So neither the copy nor the skip case has to be handled. The
            // colour word's top byte is 0, and the alpha lane is restored from the old pixel
            // afterwards.
            const __m128i fe = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32((int)cw), z), _mm_set1_epi16((short)e));
            int32_t x = 0;
            for (; x + 4 <= w; x += 4) {
                __m128i b = _mm_loadu_si128((const __m128i *)(line + 4 * x));
                __m128i lo = _mm_srli_epi16(_mm_add_epi16(fe, _mm_mullo_epi16(_mm_unpacklo_epi8(b, z), vi)), 8);
                __m128i hi = _mm_srli_epi16(_mm_add_epi16(fe, _mm_mullo_epi16(_mm_unpackhi_epi8(b, z), vi)), 8);
                __m128i m = _mm_or_si128(_mm_andnot_si128(top, _mm_packus_epi16(lo, hi)), _mm_and_si128(b, top));
                _mm_storeu_si128((__m128i *)(line + 4 * x), m);
            }
            for (; x < w; x++) {
                uint32_t b = ld32(line + 4 * x);
                uint32_t rb = ((frb + (b & 0xFF00FFu) * inv) >> 8) & 0xFF00FFu;
                uint32_t g = ((fg + (b & 0xFF00u) * inv) >> 8) & 0xFF00u;
                st32(line + 4 * x, rb | g | (b & 0xFF000000u));
            }
        } else if (px == 4)
            row_fill_masked_xrgb(line, mask, w, cw, k, vo, dsc->opa);
        else
            for (int32_t x = 0; x < w; x++) nu_sw_blend_px_rgb888(col, line + 3 * x, (nu_opa_t)weight_plain(dsc->opa, mask, x));
        // The mask has its own stride, which may be wider than the row, so it advances separately
        // from the destination.
        if (mask != NULL) mask += dsc->mask_stride;
    }
}

void nu_sw_blend_image_rgb888(const nu_sw_blend_image_dsc_t *dsc, uint32_t px) {
    uint8_t *dest = static_cast<uint8_t *>(dsc->dest_buf);
    const uint8_t *src = static_cast<const uint8_t *>(dsc->src_buf);
    const uint8_t *mask = dsc->mask_buf;
    uint32_t opa = dsc->opa, mode = dsc->blend_mode;
    int32_t w = dsc->dest_w, h = dsc->dest_h;
    uint8_t cf = dsc->src_color_format;
    bool normal = mode == NU_BLEND_MODE_NORMAL;
    for (int32_t y = 0; y < h; y++) {
        uint8_t *d = dest + y * dsc->dest_stride;
        const uint8_t *s = src + y * dsc->src_stride;
        if (cf == NU_COLOR_FORMAT_RGB888 || cf == NU_COLOR_FORMAT_XRGB8888) {
            uint32_t sp = cf == NU_COLOR_FORMAT_RGB888 ? 3 : 4;
            if (normal && mask == NULL && opa >= 253) {
                // Equal pixel sizes copy the row whole, fourth byte included. Between 3- and
                // 4-byte pixels just the three colour bytes move, and a 32-bit destination keeps
                // its fourth byte.
                if (sp == px) memcpy(d, s, w * px);
                else
                    for (int32_t x = 0; x < w; x++) __builtin_memcpy(d + px * x, s + sp * x, 3);
            } else {
                for (int32_t x = 0; x < w; x++) {
                    if (normal) nu_sw_blend_px_rgb888(s + sp * x, d + px * x, (nu_opa_t)weight_plain(opa, mask, x));
                    else
                        nu_sw_blend_non_normal_px_rgb888(d + px * x, bgr_word(s + sp * x) | weight_mode_plain(opa, mask, x) << 24,
                                                         (uint8_t)mode);
                }
            }
        } else if (cf == NU_COLOR_FORMAT_RGB565) {
            for (int32_t x = 0; x < w; x++) {
                uint8_t e[3];
                expand565(ld16(s + 2 * x), e);
                if (normal && mask == NULL && opa >= 253) __builtin_memcpy(d + px * x, e, 3);
                else if (normal) nu_sw_blend_px_rgb888(e, d + px * x, (nu_opa_t)weight_plain(opa, mask, x));
                else nu_sw_blend_non_normal_px_rgb888(d + px * x, bgr_word(e) | weight_mode_plain(opa, mask, x) << 24, (uint8_t)mode);
            }
        } else if (cf == NU_COLOR_FORMAT_ARGB8888 && normal && px == 4 && mask == NULL) {
            row_argb_onto_xrgb(d, s, w, opa);
        } else if (cf == NU_COLOR_FORMAT_ARGB8888 && normal && px == 4) {
            // The masked counterpart of the row function above: the same word mix, with the mask
            // byte multiplied into the weight.
            for (int32_t x = 0; x < w; x++) {
                uint32_t f = ld32(s + 4 * x);
                st32(d + 4 * x, mix_word(f, ld32(d + 4 * x), weight_alpha(opa, f >> 24, mask, x)));
            }
        } else if (cf == NU_COLOR_FORMAT_ARGB8888) {
            // What is left for ARGB8888 sources: 3-byte destinations in normal mode, and the other
            // blend modes for both pixel sizes.
            for (int32_t x = 0; x < w; x++) {
                const uint8_t *sp = s + 4 * x;
                if (normal) nu_sw_blend_px_rgb888(sp, d + px * x, (nu_opa_t)weight_alpha(opa, sp[3], mask, x));
                else
                    nu_sw_blend_non_normal_px_rgb888(d + px * x, bgr_word(sp) | weight_mode_alpha(opa, sp[3], mask, x) << 24,
                                                     (uint8_t)mode);
            }
        }
        if (mask != NULL) mask += dsc->mask_stride;
    }
}

// ---- RGB565 destination ----

void nu_sw_blend_fill_rgb565(const nu_sw_blend_fill_dsc_t *dsc) {
    uint8_t *dest = static_cast<uint8_t *>(dsc->dest_buf);
    uint16_t c16 = nu_color_to_u16(dsc->color);
    const uint8_t *mask = dsc->mask_buf;
    for (int32_t y = 0; y < dsc->dest_h; y++) {
        uint8_t *line = dest + y * dsc->dest_stride;
        int32_t x = 0, w = dsc->dest_w;
        if (mask == NULL && dsc->opa >= 253) {
            // Rows after the first are copied from it, so the store loop below runs once per fill.
            if (y > 0) {
                memcpy(line, dest, 2 * w);
                continue;
            }
            // 32-bit stores of the doubled value once the pointer is aligned.
            if (((uintptr_t)line & 3) != 0 && w > 0) st16(line, c16), x = 1;
            uint32_t two = (uint32_t)c16 * 0x10001u;
            for (; x + 2 <= w; x += 2) st32(line + 2 * x, two);
            if (x < w) st16(line + 2 * x, c16);
            continue;
        }
        // One weight for the whole row allows the four-lane code; with a mask the weight changes
        // per pixel and the loop below mixes them one by one.
        if (mask == NULL) {
            row_fill_565(line, w, c16, (uint8_t)dsc->opa);
            continue;
        }
        for (; x < w; x++) st16(line + 2 * x, nu_color_16_16_mix(c16, ld16(line + 2 * x), (uint8_t)weight_plain(dsc->opa, mask, x)));
        if (mask != NULL) mask += dsc->mask_stride;
    }
}

// Works on the 5-, 6- and 5-bit fields directly; the source channels must come in already cut to
// those widths. The clamps at 31 and 63 keep a sum from spilling into the neighbouring field.
static inline uint16_t mode_565(uint16_t d, uint32_t sr, uint32_t sg, uint32_t sb, uint8_t mode) {
    uint32_t dr = (d >> 11) & 0x1F, dg = (d >> 5) & 0x3F, db = d & 0x1F, r, g, b;
    switch (mode) {
    case NU_BLEND_MODE_ADDITIVE:
        r = dr + sr > 31 ? 31 : dr + sr, g = dg + sg > 63 ? 63 : dg + sg, b = db + sb > 31 ? 31 : db + sb;
        break;
    case NU_BLEND_MODE_SUBTRACTIVE:
        r = dr > sr ? dr - sr : 0, g = dg > sg ? dg - sg : 0, b = db > sb ? db - sb : 0;
        break;
    default: r = (dr * sr) >> 5, g = (dg * sg) >> 6, b = (db * sb) >> 5; break;
    }
    return (uint16_t)(r << 11 | g << 5 | b);
}

void nu_sw_blend_image_rgb565(const nu_sw_blend_image_dsc_t *dsc) {
    uint8_t *dest = static_cast<uint8_t *>(dsc->dest_buf);
    const uint8_t *src = static_cast<const uint8_t *>(dsc->src_buf);
    const uint8_t *mask = dsc->mask_buf;
    uint32_t opa = dsc->opa;
    uint8_t mode = dsc->blend_mode, cf = dsc->src_color_format;
    bool normal = mode == NU_BLEND_MODE_NORMAL;
    // Modes past multiply leave the destination untouched; otherwise the default branch of
    // mode_565 would treat them as multiply.
    if (mode > NU_BLEND_MODE_MULTIPLY) return;
    int32_t w = dsc->dest_w;
    for (int32_t y = 0; y < dsc->dest_h; y++) {
        uint8_t *d = dest + y * dsc->dest_stride;
        const uint8_t *s = src + y * dsc->src_stride;
        if (cf == NU_COLOR_FORMAT_RGB565) {
            if (normal && mask == NULL && opa >= 253) memcpy(d, s, 2 * w);
            else
                for (int32_t x = 0; x < w; x++) {
                    uint16_t sv = ld16(s + 2 * x), dv = ld16(d + 2 * x);
                    uint8_t e = (uint8_t)weight_plain(opa, mask, x);
                    if (!normal) {
                        // Skips sources that should change nothing: white for multiply, black for
                        // the other two. For multiply the skip matters, since 31 * 31 >> 5 = 30
                        // would darken a white pixel by one step.
                        if (sv == (mode == NU_BLEND_MODE_MULTIPLY ? 0xFFFF : 0x0000)) continue;
                        sv = mode_565(dv, sv >> 11, (sv >> 5) & 0x3F, sv & 0x1F, mode);
                    }
                    st16(d + 2 * x, nu_color_16_16_mix(sv, dv, e));
                }
        } else if (cf == NU_COLOR_FORMAT_ARGB8888 && normal && mask == NULL) {
            row_argb_onto_565(d, s, w, opa);
        } else if (cf == NU_COLOR_FORMAT_RGB888 || cf == NU_COLOR_FORMAT_XRGB8888 || cf == NU_COLOR_FORMAT_ARGB8888) {
            uint32_t sp = cf == NU_COLOR_FORMAT_RGB888 ? 3 : 4;
            bool alpha = cf == NU_COLOR_FORMAT_ARGB8888;
            for (int32_t x = 0; x < w; x++) {
                const uint8_t *p = s + sp * x;
                uint16_t dv = ld16(d + 2 * x);
                uint8_t e = (uint8_t)(alpha ? weight_alpha(opa, p[3], mask, x) : weight_plain(opa, mask, x));
                if (!normal) {
                    uint16_t r = mode_565(dv, p[2] >> 3, p[1] >> 2, p[0] >> 3, mode);
                    st16(d + 2 * x, nu_color_16_16_mix(r, dv, e));
                } else if (!alpha && mask == NULL && opa >= 253) {
                    // Direct conversion from opacity 253 up. Sending 253 or 254 through
                    // nu_color_24_16_mix would lose a step, as that function copies only at 255.
                    st16(d + 2 * x, (uint16_t)((p[2] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[0] >> 3));
                } else {
                    st16(d + 2 * x, nu_color_24_16_mix(p, dv, e));
                }
            }
        }
        if (mask != NULL) mask += dsc->mask_stride;
    }
}

// ---- ARGB8888 destination ----

void nu_sw_blend_fill_argb8888(const nu_sw_blend_fill_dsc_t *dsc) {
    uint8_t *dest = static_cast<uint8_t *>(dsc->dest_buf);
    const uint8_t col[3] = {dsc->color.blue, dsc->color.green, dsc->color.red};
    uint32_t c = bgr_word(col);
    const uint8_t *mask = dsc->mask_buf;
    // One cache serves the whole fill, so runs of equal pixels under equal mask bytes, even across
    // rows, reuse the last result.
    nu_color_mix_alpha_cache_t cache;
    nu_color_mix_with_alpha_cache_init(&cache);
    for (int32_t y = 0; y < dsc->dest_h; y++) {
        uint8_t *line = dest + y * dsc->dest_stride;
        if (mask == NULL && dsc->opa >= 253) {
            // The first line is written, the others are copies of it.
            if (y == 0)
                for (int32_t x = 0; x < dsc->dest_w; x++) st32(line + 4 * x, 0xFF000000u | c);
            else
                memcpy(line, dest, 4 * dsc->dest_w);
        } else {
            for (int32_t x = 0; x < dsc->dest_w; x++)
                st32(line + 4 * x, nu_color_32_32_mix(c | weight_plain(dsc->opa, mask, x) << 24, ld32(line + 4 * x), &cache));
        }
        if (mask != NULL) mask += dsc->mask_stride;
    }
}

void nu_sw_blend_image_argb8888(const nu_sw_blend_image_dsc_t *dsc) {
    uint8_t *dest = static_cast<uint8_t *>(dsc->dest_buf);
    const uint8_t *src = static_cast<const uint8_t *>(dsc->src_buf);
    const uint8_t *mask = dsc->mask_buf;
    uint32_t opa = dsc->opa;
    uint8_t mode = dsc->blend_mode, cf = dsc->src_color_format;
    bool normal = mode == NU_BLEND_MODE_NORMAL;
    nu_color_mix_alpha_cache_t cache;
    nu_color_mix_with_alpha_cache_init(&cache);
    int32_t w = dsc->dest_w;
    for (int32_t y = 0; y < dsc->dest_h; y++) {
        uint8_t *d = dest + y * dsc->dest_stride;
        const uint8_t *s = src + y * dsc->src_stride;
        for (int32_t x = 0; x < w; x++) {
            // Each format branch reduces its pixel to a colour with an empty top byte and a
            // separate weight, so the two calls at the end of the loop serve them all.
            uint32_t colour, e;
            if (cf == NU_COLOR_FORMAT_RGB888 || cf == NU_COLOR_FORMAT_XRGB8888) {
                uint32_t sp = cf == NU_COLOR_FORMAT_RGB888 ? 3 : 4;
                if (normal && mask == NULL && opa >= 253) {
                    if (sp == 4) st32(d + 4 * x, ld32(s + 4 * x));
                    else st32(d + 4 * x, 0xFF000000u | bgr_word(s + 3 * x));
                    continue;
                }
                colour = bgr_word(s + sp * x);
                // The weight rule follows the mode: normal passes the mask byte through at high
                // opacity, the other modes always multiply.
                e = normal ? weight_plain(opa, mask, x) : weight_mode_plain(opa, mask, x);
            } else if (cf == NU_COLOR_FORMAT_RGB565) {
                uint8_t ex[3];
                expand565(ld16(s + 2 * x), ex);
                colour = bgr_word(ex);
                e = normal ? weight_plain(opa, mask, x) : weight_mode_plain(opa, mask, x);
            } else if (cf == NU_COLOR_FORMAT_ARGB8888) {
                const uint8_t *p = s + 4 * x;
                colour = bgr_word(p);
                e = normal ? weight_alpha(opa, p[3], mask, x) : weight_mode_alpha(opa, p[3], mask, x);
            } else {
                // An unknown format ends the call at the first pixel, before anything is written.
                return;
            }
            if (normal) st32(d + 4 * x, nu_color_32_32_mix(colour | e << 24, ld32(d + 4 * x), &cache));
            else nu_sw_blend_non_normal_px_argb8888(d + 4 * x, colour | e << 24, mode, &cache);
        }
        if (mask != NULL) mask += dsc->mask_stride;
    }
}

// ---- dispatch ----

static bool src_supported(uint8_t cf) {
    return cf == NU_COLOR_FORMAT_RGB888 || cf == NU_COLOR_FORMAT_XRGB8888 || cf == NU_COLOR_FORMAT_ARGB8888 ||
           cf == NU_COLOR_FORMAT_RGB565;
}

// Intersects in place, with both corners inclusive. Areas that don't meet end with x1 above x2 or
// y1 above y2, and further cuts only raise the first and lower the second.
static inline void cut_area(nu_area_t *a, const nu_area_t *b) {
    if (b->x1 > a->x1) a->x1 = b->x1;
    if (b->y1 > a->y1) a->y1 = b->y1;
    if (b->x2 < a->x2) a->x2 = b->x2;
    if (b->y2 < a->y2) a->y2 = b->y2;
}

// The entry to the fills and image blends above: it cuts the area, turns the result into pointers
// to its first pixel in the destination, mask and source, and picks the function by the layer's
// colour format. Nothing is drawn for a layer without a buffer. The row functions do no clipping
// of their own and rely on the cuts made here.
void nu_draw_unit_sw_blend(nu_draw_unit_t *unit, const nu_draw_sw_blend_dsc_t *dsc) {
    if (dsc->opa <= 2) return;
    if (dsc->mask_buf != NULL && dsc->mask_res == NU_DRAW_SW_MASK_RES_TRANSP) return;
    nu_layer_t *layer = unit->target_layer;
    nu_draw_buf_t *buf = layer->draw_buf;
    if (buf == NULL) return;
    // The blend area cut by the clip, the layer's own pixels, the mask (it
    // limits solid fills and source blends alike) and the source; once empty
    // it stays empty, so one test at the end does.
    nu_area_t a = *dsc->blend_area;
    cut_area(&a, unit->clip_area);
    // Corners are inclusive, hence the - 1: a buffer 100 pixels wide starting at x = 10 ends at
    // 109.
    nu_area_t buf_px = {layer->buf_area.x1, layer->buf_area.y1, layer->buf_area.x1 + (int32_t)buf->header.w - 1,
                        layer->buf_area.y1 + (int32_t)buf->header.h - 1};
    cut_area(&a, &buf_px);
    // A mask that covers fully is dropped, which opens the faster paths without a mask.
    bool use_mask = dsc->mask_buf != NULL && dsc->mask_res != NU_DRAW_SW_MASK_RES_FULL_COVER;
    if (use_mask && dsc->mask_area != NULL) cut_area(&a, dsc->mask_area);
    if (dsc->src_buf != NULL) cut_area(&a, dsc->src_area);
    if (a.x1 > a.x2 || a.y1 > a.y2) return;
    uint8_t cf = layer->color_format;
    int32_t stride = buf->header.stride;
    uint8_t *dest = buf->data + (a.y1 - layer->buf_area.y1) * stride +
                    (a.x1 - layer->buf_area.x1) * ((nu_color_format_get_bpp((nu_color_format_t)cf) + 7) / 8);
    const uint8_t *mask = NULL;
    int32_t mask_stride = 0;
    if (use_mask) {
        // Stride 0 stands for tightly packed rows as wide as the mask area.
        mask_stride = dsc->mask_stride != 0 ? dsc->mask_stride : nu_area_get_width(dsc->mask_area);
        // Moves to the mask byte of the first visible pixel: with the mask at (20, 5), the cut
        // area at (24, 7) and a stride of 10, the offset is 10 * 2 + 4 = 24.
        mask = dsc->mask_buf + mask_stride * (a.y1 - dsc->mask_area->y1) + (a.x1 - dsc->mask_area->x1);
    }
    int32_t w = nu_area_get_width(&a), h = nu_area_get_height(&a);
    if (dsc->src_buf == NULL) {
        nu_sw_blend_fill_dsc_t f = {dest, w, h, stride, mask, mask_stride, dsc->color, dsc->opa};
        switch (cf) {
        case NU_COLOR_FORMAT_RGB888: nu_sw_blend_fill_rgb888(&f, 3); break;
        case NU_COLOR_FORMAT_XRGB8888: nu_sw_blend_fill_rgb888(&f, 4); break;
        case NU_COLOR_FORMAT_ARGB8888: nu_sw_blend_fill_argb8888(&f); break;
        case NU_COLOR_FORMAT_RGB565: nu_sw_blend_fill_rgb565(&f); break;
        default: break;
        }
        return;
    }
    if (!src_supported(dsc->src_color_format)) return;
    uint32_t spx = (nu_color_format_get_bpp((nu_color_format_t)dsc->src_color_format) + 7) / 8;
    // The source starts at src_area's corner, so whatever the cuts removed at the left and top is
    // skipped here by whole pixels and rows.
    const uint8_t *src = static_cast<const uint8_t *>(dsc->src_buf) + (a.x1 - dsc->src_area->x1) * spx +
                         (a.y1 - dsc->src_area->y1) * dsc->src_stride;
    nu_sw_blend_image_dsc_t im = {dest, w, h, stride, mask, mask_stride, src, (int32_t)dsc->src_stride,
                                  dsc->src_color_format, dsc->opa, dsc->blend_mode};
    switch (cf) {
    case NU_COLOR_FORMAT_RGB888: nu_sw_blend_image_rgb888(&im, 3); break;
    case NU_COLOR_FORMAT_XRGB8888: nu_sw_blend_image_rgb888(&im, 4); break;
    case NU_COLOR_FORMAT_ARGB8888: nu_sw_blend_image_argb8888(&im); break;
    case NU_COLOR_FORMAT_RGB565:
    case NU_COLOR_FORMAT_RGB565A8: nu_sw_blend_image_rgb565(&im); break;
    default: break;
    }
}
