// Software blending: the exact edge values, then random pixels, masks and
// opacities for every destination and source format against pixman.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_draw_target.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include <pixman.h>
#include <random>
#include <vector>

// Every test here wraps a draw buffer in a target, describes one blend in a request, runs it
// through nu_draw_unit_sw_blend and reads the buffer's bytes back. Some also call the pixel mixers
// directly.
class DrawBlend : public NuTest {};

// Builds a solid fill without a mask; the zeroed blend mode is the one the NORMAL tests run with.
// Image tests add the src_ fields afterwards. The request keeps the pointer to the area, so the
// area must live until the blend has run.
static nu_draw_sw_blend_dsc_t fill_req(const nu_area_t *a, nu_color_t c, uint8_t opa) {
    nu_draw_sw_blend_dsc_t d = {};
    d.blend_area = a;
    d.color = c;
    d.opa = opa;
    return d;
}

// Steps rows by the buffer's stride, which need not equal 4 x width, and copies the bytes out so
// that alignment does not matter. On a little-endian machine the result reads 0xXXRRGGBB, with
// blue in the lowest byte.
static uint32_t px32(const nu_draw_buf_t *b, int x, int y) {
    uint32_t v;
    memcpy(&v, b->data + y * b->header.stride + 4 * x, 4);
    return v;
}
static uint16_t px16(const nu_draw_buf_t *b, int x, int y) {
    uint16_t v;
    memcpy(&v, b->data + y * b->header.stride + 2 * x, 2);
    return v;
}

TEST_F(DrawBlend, OpacityAndMaskThresholds) {
    struct Case { uint8_t opa; bool with_mask; uint8_t res; bool drawn; };
    // An opacity of 2 or less draws nothing, and 3 is the first that draws. White over black at 3
    // gives 255 x 3 >> 8 = 2, still non-zero, so comparing the pixel with 0 is enough to tell
    // whether it was drawn.
    const Case cases[] = {
        {2, false, 0, false}, {3, false, 0, true},
        {255, true, NU_DRAW_SW_MASK_RES_TRANSP, false},
        {255, true, NU_DRAW_SW_MASK_RES_FULL_COVER, true},  // as if no mask: mask byte 0 is ignored
    };
    for (const Case &c : cases) {
        nu_draw_buf_t *b = nu_draw_buf_create(4, 4, NU_COLOR_FORMAT_XRGB8888, 0);
        memset(b->data, 0, b->data_size);
        nu_draw_target_t t;
        nu_draw_target_init(&t, b);
        nu_area_t a = {0, 0, 3, 3};
        // All zero, so a blend that did read the mask would leave the buffer black. That is what
        // makes the FULL_COVER case prove that the mask is ignored.
        uint8_t mask[16] = {};
        nu_draw_sw_blend_dsc_t d = fill_req(&a, nu_color_make(255, 255, 255), c.opa);
        if (c.with_mask) d.mask_buf = mask, d.mask_area = &a, d.mask_res = c.res;
        nu_draw_unit_sw_blend(&t.unit, &d);
        EXPECT_EQ(px32(b, 1, 1) != 0, c.drawn) << (int)c.opa << " " << (int)c.res;
        nu_draw_buf_destroy(b);
    }
}

TEST_F(DrawBlend, Rgb565HalfWeightAndExpansion) {
    // E 128 is a 5-bit weight of 16: exactly half of each 5-bit difference.
    EXPECT_EQ(nu_color_16_16_mix(0xF800, 0x0000, 128), 15u << 11);
    // 31 x 16 >> 5 = 15: the half is truncated, not rounded up.
    EXPECT_EQ(nu_color_16_16_mix(0x001F, 0x0000, 128), 15u);
    // Green has six bits but the same 5-bit weight: 63 x 16 >> 5 = 31.
    EXPECT_EQ(nu_color_16_16_mix(0x07E0, 0x0000, 128), 31u << 5);
    nu_draw_buf_t *src = nu_draw_buf_create(2, 1, NU_COLOR_FORMAT_RGB565, 0);
    uint16_t s[2] = {0xFFFF, 0x0000};
    memcpy(src->data, s, 4);
    nu_draw_buf_t *dst = nu_draw_buf_create(2, 1, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_draw_target_t t;
    nu_draw_target_init(&t, dst);
    nu_area_t a = {0, 0, 1, 0};
    nu_draw_sw_blend_dsc_t d = fill_req(&a, {}, 255);
    d.src_buf = src->data, d.src_area = &a, d.src_stride = 4, d.src_color_format = NU_COLOR_FORMAT_RGB565;
    nu_draw_unit_sw_blend(&t.unit, &d);
    // Full 5- and 6-bit channels must widen to 255, not to 248 or 252 as a plain shift would give.
    // The fourth byte is masked off because this test makes no claim about it.
    EXPECT_EQ(px32(dst, 0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(px32(dst, 1, 0) & 0xFFFFFF, 0u);
    nu_draw_buf_destroy(src);
    nu_draw_buf_destroy(dst);
}

TEST_F(DrawBlend, XrgbFourthByte) {
    nu_draw_buf_t *b = nu_draw_buf_create(2, 1, NU_COLOR_FORMAT_XRGB8888, 0);
    memset(b->data, 0x11, 8);
    nu_draw_target_t t;
    nu_draw_target_init(&t, b);
    // Two one-pixel areas in the same row, so a covering fill and a partial one are checked side
    // by side on the same starting bytes.
    nu_area_t first = {0, 0, 0, 0}, second = {1, 0, 1, 0};
    nu_draw_sw_blend_dsc_t full = fill_req(&first, nu_color_make(1, 2, 3), 255);
    nu_draw_unit_sw_blend(&t.unit, &full);
    nu_draw_sw_blend_dsc_t part = fill_req(&second, nu_color_make(255, 255, 255), 128);
    nu_draw_unit_sw_blend(&t.unit, &part);
    // A covering fill writes the whole word, with 0xFF in the fourth byte in place of the 0x11
    // that was there.
    EXPECT_EQ(px32(b, 0, 0), 0xFF010203u);
    EXPECT_EQ(px32(b, 1, 0) >> 24, 0x11u);
    // The weights are 128 and 255 - 128 = 127, they sum to 255 and the product is shifted by 8:
    // (32640 + 2159) >> 8 = 135. The fourth byte is no part of this mix and keeps 0x11.
    EXPECT_EQ(px32(b, 1, 0) & 0xFF, (255u * 128 + 0x11 * 127) >> 8);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawBlend, OverOntoTransparentAndOpaque) {
    // One cache serves all the mixes below, so a result wrongly kept from an earlier pair of
    // colours would show in a later one.
    nu_color_mix_alpha_cache_t cache;
    nu_color_mix_with_alpha_cache_init(&cache);
    // Over a fully transparent pixel the foreground comes back unchanged; the white hidden in the
    // background must not leak in.
    EXPECT_EQ(nu_color_32_32_mix(0x80102030u, 0x00FFFFFFu, &cache), 0x80102030u);
    EXPECT_EQ(nu_color_32_32_mix(0x80FF0000u, 0xFF0000FFu, &cache) >> 24, 255u);
    // A foreground alpha of 2 is below the drawing threshold, so the background returns bit for
    // bit, alpha included.
    EXPECT_EQ(nu_color_32_32_mix(0x02FF0000u, 0x400000FFu, &cache), 0x400000FFu);
    // Half over half: alpha 255 - (127 x 127 >> 8) = 192, ratio 128 x 255 / 192 = 170.
    uint32_t r = nu_color_32_32_mix(0x80FF0000u, 0x800000FFu, &cache);
    EXPECT_EQ(r >> 24, 192u);
    // Colours are mixed by the ratio 170, not by the foreground alpha 128: red is 43350 >> 8 =
    // 169, and blue gets the remaining 255 - 170 = 85, giving 84. The result is straight, not
    // premultiplied.
    EXPECT_EQ((r >> 16) & 0xFF, 255u * 170 >> 8);
    EXPECT_EQ(r & 0xFF, 255u * 85 >> 8);
    EXPECT_EQ(nu_color_32_32_mix(0x80FF0000u, 0x800000FFu, &cache), r);  // from the cache

    // A full-cover XRGB8888 line goes into ARGB8888 whole, fourth byte as alpha.
    nu_draw_buf_t *dst = nu_draw_buf_create(1, 1, NU_COLOR_FORMAT_ARGB8888, 0);
    nu_draw_target_t t;
    nu_draw_target_init(&t, dst);
    nu_area_t a = {0, 0, 0, 0};
    uint32_t src = 0x12345678u;
    nu_draw_sw_blend_dsc_t d = fill_req(&a, {}, 255);
    d.src_buf = &src, d.src_area = &a, d.src_stride = 4, d.src_color_format = NU_COLOR_FORMAT_XRGB8888;
    nu_draw_unit_sw_blend(&t.unit, &d);
    EXPECT_EQ(px32(dst, 0, 0), 0x12345678u);
    nu_draw_buf_destroy(dst);
}

TEST_F(DrawBlend, Rgb565A8AndModesSkipping) {
    nu_draw_buf_t *b = nu_draw_buf_create(2, 1, NU_COLOR_FORMAT_RGB565A8, 0);
    // For 2 x 1 pixels the colour plane takes the first 4 bytes and the alpha plane follows, so
    // bytes 4 and 5 are the two alphas checked at the end.
    memset(b->data, 0x33, b->data_size);
    nu_draw_target_t t;
    nu_draw_target_init(&t, b);
    nu_area_t a = {0, 0, 1, 0};
    nu_draw_sw_blend_dsc_t f = fill_req(&a, nu_color_make(255, 0, 0), 255);
    nu_draw_unit_sw_blend(&t.unit, &f);
    EXPECT_EQ(px16(b, 0, 0), 0x3333);  // solid fills do not go into RGB565A8
    uint16_t s[2] = {0x0000, 0x0841};
    nu_draw_sw_blend_dsc_t d = fill_req(&a, {}, 255);
    d.src_buf = s, d.src_area = &a, d.src_stride = 4, d.src_color_format = NU_COLOR_FORMAT_RGB565;
    d.blend_mode = NU_BLEND_MODE_ADDITIVE;
    nu_draw_unit_sw_blend(&t.unit, &d);
    EXPECT_EQ(px16(b, 0, 0), 0x3333);  // a zero source pixel is skipped
    // A plain integer sum is right here because no channel overflows: red 6 + 1, green 25 + 2 and
    // blue 19 + 1 all stay inside their fields, so nothing carries into a neighbour or saturates.
    EXPECT_EQ(px16(b, 1, 0), 0x3333 + 0x0841);
    EXPECT_EQ(b->data[4], 0x33);       // the alpha plane stays
    EXPECT_EQ(b->data[5], 0x33);
    nu_draw_buf_destroy(b);
}

TEST_F(DrawBlend, MaskStrideAndLimits) {
    nu_draw_buf_t *b = nu_draw_buf_create(4, 4, NU_COLOR_FORMAT_A8, 0);  // unsupported: untouched
    nu_draw_buf_t *x = nu_draw_buf_create(4, 4, NU_COLOR_FORMAT_XRGB8888, 0);
    memset(x->data, 0, x->data_size);
    nu_draw_target_t t;
    // The buffer's top left pixel lies at (10, 10), so areas are given in those coordinates while
    // px32 reads from (0, 0). Mask position (11, 11) is therefore buffer pixel (1, 1).
    nu_draw_target_init(&t, x, 10, 10);
    // The mask covers 2 x 2 pixels at (11, 11); a stride of 0 is its width.
    uint8_t mask[4] = {255, 0, 0, 255};
    // The blend area reaches far outside the buffer on purpose: drawing must be clipped both to
    // the target and to the mask's area, and pixels beyond the mask stay as they were.
    nu_area_t ma = {11, 11, 12, 12}, all = {0, 0, 100, 100};
    nu_draw_sw_blend_dsc_t d = fill_req(&all, nu_color_make(0, 0, 255), 255);
    d.mask_buf = mask, d.mask_area = &ma, d.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
    nu_draw_unit_sw_blend(&t.unit, &d);
    for (int y = 0; y < 4; y++)
        for (int xx = 0; xx < 4; xx++) {
            bool on = (xx == 1 && y == 1) || (xx == 2 && y == 2);
            EXPECT_EQ(px32(x, xx, y) & 0xFF, on ? 255u : 0u) << xx << "," << y;
        }
    // Points the same target at the A8 buffer, now without an origin. The fill area covers it
    // entirely, so an unchanged byte means the format was refused, not that the fill was clipped
    // away.
    nu_draw_target_init(&t, b);
    nu_draw_sw_blend_dsc_t f = fill_req(&all, nu_color_make(0, 0, 255), 255);
    memset(b->data, 7, 16);
    nu_draw_unit_sw_blend(&t.unit, &f);
    EXPECT_EQ(b->data[5], 7);
    nu_draw_buf_destroy(b);
    nu_draw_buf_destroy(x);
}

// ---- against pixman ----

static pixman_format_code_t pixman_fmt(nu_color_format_t cf) {
    switch (cf) {
    case NU_COLOR_FORMAT_RGB565: return PIXMAN_r5g6b5;
    case NU_COLOR_FORMAT_RGB888: return PIXMAN_r8g8b8;
    case NU_COLOR_FORMAT_XRGB8888: return PIXMAN_x8r8g8b8;
    default: return PIXMAN_a8r8g8b8;
    }
}

// Premultiplied 8-bit channels (b, g, r, a) of a pixel, rounded.
static void premul_px(nu_color_format_t cf, const uint8_t *p, bool already_premul, int out[4]) {
    switch (cf) {
    case NU_COLOR_FORMAT_RGB565: {
        uint16_t v = p[0] | p[1] << 8;
        // Channels stay in 5- and 6-bit steps, so an RGB565 tolerance counts native steps: one
        // step of red is about 8 in 8-bit terms.
        out[0] = v & 31, out[1] = (v >> 5) & 63, out[2] = v >> 11, out[3] = 255;  // native units
        return;
    }
    case NU_COLOR_FORMAT_RGB888: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; return;
    case NU_COLOR_FORMAT_XRGB8888: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; return;
    default:
        out[3] = p[3];
        // Adding 127 rounds to the nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. The
        // reference inputs are premultiplied by the same formula.
        for (int c = 0; c < 3; c++) out[c] = already_premul ? p[c] : (p[c] * p[3] + 127) / 255;
    }
}

TEST_F(DrawBlend, NormalAgainstPixmanOver) {
    // Tolerance: the blenders truncate with >> 8 where the reference divides
    // by 255 and rounds, and they form the weight E with one more truncating
    // product (mask x opacity, alpha x opacity): 8-bit channels may be up to
    // 4 below, RGB565 channels 2 native steps (the 5-bit weight of the 16-bit
    // mix). Destinations with alpha are compared premultiplied. On average
    // a channel must be within 1.5 steps.
    const nu_color_format_t dests[] = {NU_COLOR_FORMAT_RGB565, NU_COLOR_FORMAT_RGB888, NU_COLOR_FORMAT_XRGB8888,
                                       NU_COLOR_FORMAT_ARGB8888};
    const nu_color_format_t srcs[] = {NU_COLOR_FORMAT_UNKNOWN /* solid */, NU_COLOR_FORMAT_RGB565,
                                      NU_COLOR_FORMAT_RGB888, NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_ARGB8888};
    // A fixed seed makes every run draw the same pixels, so a failure can be repeated. Adding or
    // removing a draw from rng shifts all later data.
    std::mt19937 rng(18);
    const int W = 16, H = 16;
    for (nu_color_format_t dcf : dests)
        for (nu_color_format_t scf : srcs)
            for (int variant = 0; variant < 4; variant++) {
                bool with_mask = variant & 1;
                // Bit 0 of the variant adds the mask and bit 1 a partial opacity. The range is 3
                // to 252: above the values that draw nothing and below 253, from which an opacity
                // counts as full.
                uint8_t opa = (variant & 2) ? (uint8_t)(3 + rng() % 250) : 255;
                SCOPED_TRACE(testing::Message() << "dest " << dcf << " src " << scf << " mask " << with_mask
                                                << " opa " << (int)opa);
                nu_draw_buf_t *dst = nu_draw_buf_create(W, H, dcf, 0);
                for (uint32_t i = 0; i < dst->data_size; i++) dst->data[i] = (uint8_t)rng();
                if (dcf != NU_COLOR_FORMAT_ARGB8888 && dcf != NU_COLOR_FORMAT_RGB888 && dcf != NU_COLOR_FORMAT_RGB565)
                    for (int i = 0; i < W * H; i++) dst->data[4 * i + 3] = 255;
                if (dcf == NU_COLOR_FORMAT_ARGB8888)  // half the pixels opaque, the rest random
                    for (int i = 0; i < W * H; i += 2) dst->data[4 * i + 3] = 255;
                // The blend works in place, so the starting pixels must be saved first: the
                // reference has to begin from the same destination.
                std::vector<uint8_t> before(dst->data, dst->data + dst->data_size);
                // The solid case relies on NU_COLOR_FORMAT_UNKNOWN being 0: no source buffer is
                // created, and the null pointer later selects the fill paths.
                nu_draw_buf_t *src = scf ? nu_draw_buf_create(W, H, scf, 0) : nullptr;
                if (src)
                    for (uint32_t i = 0; i < src->data_size; i++) src->data[i] = (uint8_t)rng();
                if (scf == NU_COLOR_FORMAT_XRGB8888)  // a copied line takes its fourth byte along
                    for (int i = 0; i < W * H; i++) src->data[4 * i + 3] = 255;
                std::vector<uint8_t> mask(W * H);
                for (auto &m : mask) m = (uint8_t)rng();
                // Random bytes seldom hit the exact ends, so sixteen random positions get 0 and
                // 255 in turn, to exercise skipped and covered pixels.
                for (int i = 0; i < 16; i++) mask[rng() % (W * H)] = (i & 1) ? 255 : 0;
                nu_color_t colour = nu_color_make((uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng());

                nu_draw_target_t t;
                nu_draw_target_init(&t, dst);
                nu_area_t a = {0, 0, W - 1, H - 1};
                nu_draw_sw_blend_dsc_t d = fill_req(&a, colour, opa);
                if (src) d.src_buf = src->data, d.src_area = &a, d.src_stride = src->header.stride,
                         d.src_color_format = scf;
                if (with_mask) d.mask_buf = mask.data(), d.mask_area = &a, d.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
                nu_draw_unit_sw_blend(&t.unit, &d);

                // The same with pixman: premultiplied source and destination.
                std::vector<uint8_t> ref = before;
                if (dcf == NU_COLOR_FORMAT_ARGB8888)
                    for (int i = 0; i < W * H; i++)
                        for (int c = 0; c < 3; c++) ref[4 * i + c] = (uint8_t)((ref[4 * i + c] * ref[4 * i + 3] + 127) / 255);
                // pixman uses the caller's memory without copying, so the result appears in `ref`.
                // It needs strides that are multiples of 4, which a width of 16 gives in every
                // format here: 32, 48 or 64 bytes.
                pixman_image_t *pd = pixman_image_create_bits(pixman_fmt(dcf), W, H, (uint32_t *)ref.data(),
                                                              dst->header.stride);
                pixman_image_t *ps;
                // Declared outside the branch because the pixman image only points at these bytes;
                // they must still exist when the composite runs.
                std::vector<uint8_t> sbytes;
                if (src) {
                    sbytes.assign(src->data, src->data + src->data_size);
                    if (scf == NU_COLOR_FORMAT_ARGB8888)
                        for (int i = 0; i < W * H; i++)
                            for (int c = 0; c < 3; c++)
                                sbytes[4 * i + c] = (uint8_t)((sbytes[4 * i + c] * sbytes[4 * i + 3] + 127) / 255);
                    ps = pixman_image_create_bits(pixman_fmt(scf), W, H, (uint32_t *)sbytes.data(), src->header.stride);
                } else {
                    // Multiplying by 257 widens 8 bits to 16 exactly: 255 becomes 65535. The
                    // colour itself is opaque; opacity reaches pixman through the mask.
                    pixman_color_t pc = {(uint16_t)(colour.red * 257), (uint16_t)(colour.green * 257),
                                         (uint16_t)(colour.blue * 257), 0xFFFF};
                    ps = pixman_image_create_solid_fill(&pc);
                }
                std::vector<uint8_t> mref(W * H);
                // Mask and opacity are folded into one pixman mask, rounded. For mask 128 and
                // opacity 77 this gives 39, where a product truncated with >> 8 gives 38; the
                // tolerance has to absorb such differences.
                for (int i = 0; i < W * H; i++) mref[i] = (uint8_t)(((with_mask ? mask[i] : 255) * opa + 127) / 255);
                pixman_image_t *pm = pixman_image_create_bits(PIXMAN_a8, W, H, (uint32_t *)mref.data(), W);
                pixman_image_composite32(PIXMAN_OP_OVER, ps, pm, pd, 0, 0, 0, 0, 0, 0, W, H);

                int tol = dcf == NU_COLOR_FORMAT_RGB565 ? 2 : 4;
                long total = 0, worst = 0;
                uint32_t size = (nu_color_format_get_bpp(dcf) + 7) / 8;
                for (int i = 0; i < W * H; i++) {
                    int ours[4], theirs[4];
                    premul_px(dcf, dst->data + size * i, false, ours);
                    premul_px(dcf, ref.data() + size * i, true, theirs);
                    // Alpha is compared only for ARGB8888. In the other formats premul_px reports
                    // 255 on both sides.
                    for (int c = 0; c < (dcf == NU_COLOR_FORMAT_ARGB8888 ? 4 : 3); c++) {
                        int diff = abs(ours[c] - theirs[c]);
                        total += diff;
                        if (diff > worst) worst = diff;
                    }
                }
                EXPECT_LE(worst, tol);
                // For 256 pixels the limit is 1152. ARGB8888 adds up four channels against the
                // same limit, so there the average may be only 1.125. This catches a steady drift
                // that stays under the worst-case tolerance.
                EXPECT_LE(total, (long)(1.5 * W * H * 3));
                pixman_image_unref(pd);
                pixman_image_unref(ps);
                pixman_image_unref(pm);
                nu_draw_buf_destroy(dst);
                if (src) nu_draw_buf_destroy(src);
            }
}

TEST_F(DrawBlend, ModesAgainstPixmanAndFormula) {
    // MULTIPLY with translucent sources on opaque destinations against
    // pixman's MULTIPLY (tolerance as for NORMAL, RGB565 three steps: the
    // product is taken on the truncated 5- and 6-bit channels); ADDITIVE of opaque sources
    // at full weight against ADD (8-bit exact; RGB565 within one step, since
    // the sum is formed on 5- and 6-bit channels); SUBTRACTIVE at full weight
    // exactly max(D - S, 0).
    struct Case { nu_blend_mode_t mode; nu_color_format_t dcf, scf; };
    const Case cases[] = {
        {NU_BLEND_MODE_MULTIPLY, NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_ARGB8888},
        {NU_BLEND_MODE_MULTIPLY, NU_COLOR_FORMAT_RGB888, NU_COLOR_FORMAT_ARGB8888},
        {NU_BLEND_MODE_MULTIPLY, NU_COLOR_FORMAT_ARGB8888, NU_COLOR_FORMAT_ARGB8888},
        {NU_BLEND_MODE_MULTIPLY, NU_COLOR_FORMAT_RGB565, NU_COLOR_FORMAT_ARGB8888},
        {NU_BLEND_MODE_ADDITIVE, NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_XRGB8888},
        {NU_BLEND_MODE_ADDITIVE, NU_COLOR_FORMAT_RGB888, NU_COLOR_FORMAT_RGB888},
        {NU_BLEND_MODE_ADDITIVE, NU_COLOR_FORMAT_RGB565, NU_COLOR_FORMAT_RGB565},
        {NU_BLEND_MODE_SUBTRACTIVE, NU_COLOR_FORMAT_XRGB8888, NU_COLOR_FORMAT_RGB888},
        {NU_BLEND_MODE_SUBTRACTIVE, NU_COLOR_FORMAT_RGB888, NU_COLOR_FORMAT_XRGB8888},
    };
    std::mt19937 rng(1818);
    const int W = 16, H = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " dest " << c.dcf << " src " << c.scf);
        nu_draw_buf_t *dst = nu_draw_buf_create(W, H, c.dcf, 0);
        nu_draw_buf_t *src = nu_draw_buf_create(W, H, c.scf, 0);
        for (uint32_t i = 0; i < dst->data_size; i++) dst->data[i] = (uint8_t)rng();
        for (uint32_t i = 0; i < src->data_size; i++) src->data[i] = (uint8_t)rng();
        uint32_t dsz = nu_color_format_get_size(c.dcf), ssz = nu_color_format_get_size(c.scf);
        // Destinations with a fourth byte are made opaque. For ARGB8888 straight and premultiplied
        // colours are then the same, so the destination can go to pixman as it is.
        if (dsz == 4)
            for (int i = 0; i < W * H; i++) dst->data[4 * i + 3] = 255;
        if (c.scf == NU_COLOR_FORMAT_XRGB8888)
            for (int i = 0; i < W * H; i++) src->data[4 * i + 3] = 255;
        // Copied before the blend changes the destination. For SUBTRACTIVE, `ref` is then turned
        // into the expected result directly; for the other modes pixman composites into it.
        std::vector<uint8_t> ref(dst->data, dst->data + dst->data_size);
        std::vector<uint8_t> sref(src->data, src->data + src->data_size);
        nu_draw_target_t t;
        nu_draw_target_init(&t, dst);
        nu_area_t a = {0, 0, W - 1, H - 1};
        nu_draw_sw_blend_dsc_t d = fill_req(&a, {}, 255);
        d.src_buf = src->data, d.src_area = &a, d.src_stride = src->header.stride, d.src_color_format = c.scf;
        d.blend_mode = c.mode;
        nu_draw_unit_sw_blend(&t.unit, &d);
        int tol = 0;
        if (c.mode == NU_BLEND_MODE_SUBTRACTIVE) {
            for (int i = 0; i < W * H; i++)
                for (int ch = 0; ch < 3; ch++) {
                    // The difference is taken as int so that it can go negative: 10 - 20 is -10
                    // and clamps to 0, where byte arithmetic would wrap to 246. The two pixel
                    // sizes differ in these cases (4 and 3 bytes), hence the separate strides.
                    int dv = ref[dsz * i + ch] - sref[ssz * i + ch];
                    ref[dsz * i + ch] = (uint8_t)(dv < 0 ? 0 : dv);
                }
        } else {
            // Only the MULTIPLY cases have sources with alpha. Their colours are premultiplied for
            // pixman, while the blender was given the straight ones.
            if (c.scf == NU_COLOR_FORMAT_ARGB8888)
                for (int i = 0; i < W * H; i++)
                    for (int ch = 0; ch < 3; ch++) sref[4 * i + ch] = (uint8_t)((sref[4 * i + ch] * sref[4 * i + 3] + 127) / 255);
            pixman_image_t *pd = pixman_image_create_bits(pixman_fmt(c.dcf), W, H, (uint32_t *)ref.data(), dst->header.stride);
            pixman_image_t *ps = pixman_image_create_bits(pixman_fmt(c.scf), W, H, (uint32_t *)sref.data(), src->header.stride);
            // pixman's ADD saturates each channel at its maximum, so the exact comparison also
            // checks that the blender clamps instead of wrapping.
            pixman_op_t op = c.mode == NU_BLEND_MODE_MULTIPLY ? PIXMAN_OP_MULTIPLY : PIXMAN_OP_ADD;
            pixman_image_composite32(op, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H);
            pixman_image_unref(pd);
            pixman_image_unref(ps);
            tol = c.mode == NU_BLEND_MODE_MULTIPLY ? (c.dcf == NU_COLOR_FORMAT_RGB565 ? 3 : 4)
                                                   : (c.dcf == NU_COLOR_FORMAT_RGB565 ? 1 : 0);
        }
        int worst = 0;
        for (int i = 0; i < W * H; i++) {
            int ours[4], theirs[4];
            premul_px(c.dcf, dst->data + dsz * i, false, ours);
            premul_px(c.dcf, ref.data() + dsz * i, true, theirs);
            for (int ch = 0; ch < 3; ch++) worst = std::max(worst, abs(ours[ch] - theirs[ch]));
        }
        EXPECT_LE(worst, tol);
        nu_draw_buf_destroy(dst);
        nu_draw_buf_destroy(src);
    }
}

TEST_F(DrawBlend, FourByteDestinationsMixLikeThreeByteOnes) {
    // The XRGB8888 paths mix packed words; the RGB888 ones byte by byte: the
    // colour bytes must agree exactly, the fourth byte must stay (but for a
    // covering fill).
    std::mt19937 rng(7);
    const int N = 67;  // blocks of four pixels and a tail
    std::vector<uint8_t> src(4 * N), mask(N);
    for (auto &v : src) v = (uint8_t)rng();
    for (auto &m : mask) m = (uint8_t)rng();
    // The alpha thresholds of the weight, in and after the blocks.
    const uint8_t edges[] = {0, 1, 2, 3, 252, 253, 254, 255};
    // Steps of five put the first edge alphas at pixels 0, 5, 10, 15 and so on, which visits each
    // of the four positions in a group. The second set fills the last eight pixels, 59 to 66,
    // reaching the three-pixel tail.
    for (int i = 0; i < 8; i++) src[4 * (5 * i) + 3] = edges[i], src[4 * (N - 1 - i) + 3] = edges[7 - i];
    // Unset mask runs: a whole block of sixteen, a group of four, three of a
    // group, single bytes.
    for (int i = 16; i < 32; i++) mask[i] = 0;
    for (int i = 36; i < 40; i++) mask[i] = 0;
    mask[41] = mask[44] = mask[45] = mask[46] = mask[N - 1] = 0;
    mask[48] = mask[49] = mask[50] = mask[51] = 255;    // a covered group
    for (int i = 0; i < 8; i++) mask[52 + i] = edges[i];  // the mask weight's thresholds too
    // The whole row, then narrow rows (a letter's) over parts of it: groups of
    // four (skipped, covered, mixed) and last groups of one to three.
    const struct { int n, off; } rows[] = {{N, 0}, {11, 44}, {7, 36}, {3, 0}, {2, 5}, {1, 9}};
    for (const auto &row : rows)
    for (int variant = 0; variant < 6; variant++) {  // 4, 5: fills without a mask
        const int n = row.n;
        nu_draw_buf_t *x = nu_draw_buf_create(n, 1, NU_COLOR_FORMAT_XRGB8888, 0);
        nu_draw_buf_t *r = nu_draw_buf_create(n, 1, NU_COLOR_FORMAT_RGB888, 0);
        for (int i = 0; i < n; i++) {
            uint8_t c[3] = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng()};
            // Both buffers start with the same colour bytes. 0x42 marks the fourth byte, so any
            // write to it shows.
            memcpy(x->data + 4 * i, c, 3), x->data[4 * i + 3] = 0x42;
            memcpy(r->data + 3 * i, c, 3);
        }
        nu_area_t a = {0, 0, n - 1, 0};
        nu_draw_sw_blend_dsc_t d = fill_req(&a, nu_color_make(200, 100, 50), (variant & 1) ? 255 : 77);
        // Variants 2 and 3 blend the ARGB8888 image, 0 and 1 fill through the mask, and 4 and 5
        // are plain fills. The odd ones use opacity 255, the even ones 77.
        if (variant & 2) d.src_buf = src.data() + 4 * row.off, d.src_area = &a, d.src_stride = 4 * n, d.src_color_format = NU_COLOR_FORMAT_ARGB8888;
        else if (variant < 4) d.mask_buf = mask.data() + row.off, d.mask_area = &a, d.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
        // The same request runs on both buffers, so the destination format is the only difference
        // between the two results.
        for (nu_draw_buf_t *b : {x, r}) {
            nu_draw_target_t t;
            nu_draw_target_init(&t, b);
            nu_draw_unit_sw_blend(&t.unit, &d);
        }
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(memcmp(x->data + 4 * i, r->data + 3 * i, 3), 0) << n << " wide, variant " << variant << " " << i;
            // Variant 5 alone is an unmasked fill at full opacity. Pixels covered one by one, by a
            // mask byte or a source alpha of 255, still keep 0x42.
            ASSERT_EQ(x->data[4 * i + 3], variant == 5 ? 0xFF : 0x42);  // a covering fill sets it
        }
        nu_draw_buf_destroy(x);
        nu_draw_buf_destroy(r);
    }
}

TEST_F(DrawBlend, Rgb565RowsMatchThePixelMix) {
    // Whole rows of RGB565 are mixed several pixels at a time; each pixel
    // must equal the one-pixel mixes, alpha thresholds and tails included.
    std::mt19937 rng(565);
    // An odd width, so that any grouping by an even number of pixels leaves a tail.
    const int N = 29;
    std::vector<uint8_t> src(4 * N);
    for (auto &v : src) v = (uint8_t)rng();
    const uint8_t edges[] = {0, 1, 2, 3, 252, 253, 254, 255};
    // The thresholds go on the even pixels 0 to 14 and on the last eight, 21 to 28, so they fall
    // both inside the groups and in the tail.
    for (int i = 0; i < 8; i++) src[4 * (2 * i) + 3] = edges[i], src[4 * (N - 1 - i) + 3] = edges[i];
    const struct { bool image; uint8_t opa; } cases[] = {{true, 255}, {true, 253}, {true, 77}, {true, 3}, {false, 77}, {false, 252}, {false, 3}};
    nu_color_t colour = nu_color_make(200, 100, 50);
    for (const auto &c : cases) {
        nu_draw_buf_t *b = nu_draw_buf_create(N, 2, NU_COLOR_FORMAT_RGB565, 0);
        for (uint32_t i = 0; i < b->data_size; i++) b->data[i] = (uint8_t)rng();
        std::vector<uint8_t> before(b->data, b->data + b->data_size);
        nu_area_t a = {0, 0, N - 1, 1};
        nu_draw_sw_blend_dsc_t d = fill_req(&a, colour, c.opa);
        // The source holds a single row while the area has two. A source stride of 0 repeats that
        // row, unlike a mask stride of 0, which means the mask's width.
        if (c.image) d.src_buf = src.data(), d.src_area = &a, d.src_stride = 0, d.src_color_format = NU_COLOR_FORMAT_ARGB8888;
        nu_draw_target_t t;
        nu_draw_target_init(&t, b);
        nu_draw_unit_sw_blend(&t.unit, &d);
        for (int y = 0; y < 2; y++)
            for (int i = 0; i < N; i++) {
                uint16_t bg;
                memcpy(&bg, before.data() + y * b->header.stride + 2 * i, 2);
                const uint8_t *p = src.data() + 4 * i;
                // From opacity 253 on, the source alpha is the weight by itself; below that it is
                // scaled and truncated, so alpha 255 at opacity 77 gives 19635 >> 8 = 76. The
                // expected pixel must form the weight in the same way or the exact comparison
                // fails.
                uint16_t want = c.image ? nu_color_24_16_mix(p, bg, (uint8_t)(c.opa >= 253 ? p[3] : (p[3] * c.opa) >> 8))
                                        : nu_color_16_16_mix(nu_color_to_u16(colour), bg, c.opa);
                ASSERT_EQ(px16(b, i, y), want) << c.image << " " << (int)c.opa << " " << y << " " << i;
            }
        nu_draw_buf_destroy(b);
    }
}
