// Gradient tables, conical and radial gradients, ordered dither.
#include "toolkit/draw/nu_draw_grad.h"
#include <math.h>

// Turns one or two colour stops into a table with a colour and an opacity per pixel, and fills
// square pixel buffers from such tables. The linear table belongs to the caller, who hands it back
// to nu_grad_gradient_cleanup. The conical and radial fills build a temporary table, look up each
// pixel by its angle or its distance from the centre, and free the table before they return. The
// dither shares no state with them and changes its buffer in place.
int32_t nu_grad_dsc_stop_count(const nu_grad_dsc_t *dsc) {
    int32_t n = dsc->stops_count;
    return n < 1 ? 1 : n > 2 ? 2 : n;
}

void nu_grad_dsc_init_default(nu_grad_dsc_t *dsc) {
    // The clear has to come first: it leaves the direction at NONE, so nu_grad_dsc_gradient_get
    // returns NULL until the caller chooses one.
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->stops[0].color = nu_color_white();
    dsc->stops[1].color = nu_color_black();
    dsc->stops[1].frac = 255;
    dsc->stops_count = 2;
}

// Divides by 255 with a multiplication. The largest input here is 255 * 255 = 65025, which gives
// 255, and its product still fits in 32 bits.
static inline uint32_t div255(uint32_t x) { return (x * 32897u) >> 23; }

void nu_grad_dsc_gradient_color_calculate(const nu_grad_dsc_t *dsc, int32_t range, int32_t i, nu_color_t *color_out,
                                          nu_opa_t *opa_out) {
    const nu_gradient_stop_t *first = &dsc->stops[0], *last = &dsc->stops[nu_grad_dsc_stop_count(dsc) - 1];
    int32_t lo = (range * first->frac) >> 8;
    if (i <= lo) {
        *color_out = first->color;
        *opa_out = first->opa;
        return;
    }
    int32_t hi = (range * last->frac) >> 8;
    // With a single stop both ends coincide, so one of the two returns is taken. Past this point
    // there are two stops and lo < i < hi, which keeps the divisor below above zero.
    if (i >= hi) {
        *color_out = last->color;
        *opa_out = last->opa;
        return;
    }
    const nu_gradient_stop_t *second = &dsc->stops[1];
    int32_t hi1 = (range * second->frac) >> 8;
    // For a range of 100 with stops at 0 and 255, lo is 0 and hi1 is 99. Pixel 50 gets mix = 12750
    // / 99 = 128, so white to black gives 127.
    uint32_t mix = (uint32_t)(((i - lo) * 255) / (hi1 - lo)), inv = 255 - mix;
    color_out->red = (uint8_t)div255(second->color.red * mix + first->color.red * inv);
    color_out->green = (uint8_t)div255(second->color.green * mix + first->color.green * inv);
    color_out->blue = (uint8_t)div255(second->color.blue * mix + first->color.blue * inv);
    *opa_out = (nu_opa_t)div255(second->opa * mix + first->opa * inv);
}

nu_grad_t *nu_grad_dsc_gradient_get(const nu_grad_dsc_t *dsc, int32_t w, int32_t h) {
    int32_t size;
    if (dsc->dir == NU_GRAD_DIR_HOR) size = w;
    else if (dsc->dir == NU_GRAD_DIR_VER) size = h;
    else return NULL;
    if (size < 0) size = 0;
    // The structure and both maps share one block, each map rounded up to 8 bytes. Ten pixels take
    // 24 + 32 + 16 = 72 bytes, and a single free releases them all.
    uint32_t cbytes = (3 * size + 7) & ~7u, obytes = (size + 7) & ~7u;
    uint8_t *block = static_cast<uint8_t *>(nu_malloc(24 + cbytes + obytes));
    nu_grad_t *g = reinterpret_cast<nu_grad_t *>(block);
    g->color_map = reinterpret_cast<nu_color_t *>(block + 24);
    g->opa_map = block + 24 + cbytes;
    g->size = size;
    for (int32_t i = 0; i < size; i++) nu_grad_dsc_gradient_color_calculate(dsc, size, i, &g->color_map[i], &g->opa_map[i]);
    return g;
}

void nu_grad_gradient_cleanup(nu_grad_t *grad) { nu_free(grad); }

// A horizontal copy of the descriptor's stops for the round gradients.
static nu_grad_t *round_table(const nu_grad_dsc_t *dsc, int32_t width) {
    nu_grad_dsc_t copy;
    nu_memset(&copy, 0, sizeof copy);
    int32_t n = nu_grad_dsc_stop_count(dsc);
    for (int32_t i = 0; i < n; i++) copy.stops[i] = dsc->stops[i];
    copy.stops_count = (uint8_t)n;
    // The round gradients ignore the descriptor's own direction. Setting HOR makes the table as
    // long as `width` and rules out the NULL return.
    copy.dir = NU_GRAD_DIR_HOR;
    return nu_grad_dsc_gradient_get(&copy, width, 1);
}

// Opacity goes into the first byte, which is the byte the dither skips in 4-byte pixels.
static void put_entry(uint8_t *p, const nu_grad_t *g, int32_t i) {
    p[0] = g->opa_map[i];
    p[1] = g->color_map[i].red;
    p[2] = g->color_map[i].green;
    p[3] = g->color_map[i].blue;
}

void nu_conical_gradient(uint8_t *buf, uint16_t radius, const nu_grad_dsc_t *dsc, uint16_t rotation, int32_t twist) {
    int32_t r = radius, d = 2 * r;
    const float pi = 3.14159265358979f;
    // The table has about one entry per pixel of the circumference: radius 10 gives 62 entries.
    nu_grad_t *g = round_table(dsc, (int32_t)((float)d * pi));
    int32_t size = g->size;
    int32_t q = 0;
    if (twist != 0) {
        uint32_t d4 = (uint32_t)d * (uint32_t)d * (uint32_t)d * (uint32_t)d;
        // A larger twist makes q smaller and the spiral tighter. With d = 20 and twist = 10, q is
        // 160000 / 2550 = 62, so a squared distance of 62 adds one full turn.
        q = (int32_t)((double)d4 / ((double)twist * 255.0));
    }
    for (int32_t k = 0; k < d; k++) {
        int32_t y = r - k;
        for (int32_t c = 0; c < d; c++) {
            int32_t x = r - c;
            float a = (float)atan2((double)y, (double)x) + pi - (float)rotation;
            // A twist whose divisor comes out 0 is left out.
            if (twist != 0 && q != 0) a += sqrtf((float)(x * x + y * y) / (float)q) * 2 * pi;
            a = fmodf(a, 2 * pi);
            // fmodf keeps the sign of its argument, so a negative angle needs one more turn to
            // become a table position.
            if (a < 0) a += 2 * pi;
            int32_t idx = (int32_t)(a * (1 / (2 * pi)) * (float)size);
            if (idx >= size) idx = size - 1;  // the last entry for an index at the end
            if (idx < 0) idx = 0;
            if (size > 0) put_entry(buf + (k * d + c) * 4, g, idx);
        }
    }
    nu_grad_gradient_cleanup(g);
}

void nu_radial_gradient(uint8_t *buf, uint16_t radius, const nu_grad_dsc_t *dsc) {
    int32_t r = radius;
    nu_grad_t *g = round_table(dsc, r);
    for (int32_t k = 0; k < 2 * r; k++) {
        int32_t y = r - k;
        for (int32_t c = 0; c < 2 * r; c++) {
            int32_t x = r - c;
            int32_t dist = (int32_t)sqrtf((float)(x * x + y * y));
            // Pixels at distance r or more are left as they were, so the caller decides what the
            // corners hold. With r = 10 the first pixel lies at distance 14 and is not written.
            if (dist < r) put_entry(buf + (k * 2 * r + c) * 4, g, dist);
        }
    }
    nu_grad_gradient_cleanup(g);
}

static const uint8_t dither_first[64] = {5, 3, 8, 0, 6, 2, 7, 1, 3, 5, 0, 8, 2, 6, 1, 7, 8, 0, 6, 2, 7, 1, 5, 3,
                                         0, 8, 2, 6, 1, 7, 3, 5, 6, 2, 7, 1, 5, 3, 8, 0, 2, 6, 1, 7, 3, 5, 0, 8,
                                         7, 1, 5, 3, 8, 0, 6, 2, 1, 7, 3, 5, 0, 8, 2, 6};
static const uint8_t dither_middle[64] = {1, 3, 2, 2, 3, 1, 2, 2, 2, 2, 0, 4, 2, 2, 4, 0, 3, 1, 2, 2, 1, 3,
                                          2, 2, 2, 2, 4, 0, 2, 2, 0, 4, 1, 3, 2, 2, 3, 1, 2, 2, 2, 2, 0, 4,
                                          2, 2, 4, 0, 3, 1, 2, 2, 1, 3, 2, 2, 2, 2, 4, 0, 2, 2, 0, 4};
static const uint8_t dither_third[64] = {1, 7, 3, 5, 0, 8, 2, 6, 7, 1, 5, 3, 8, 0, 6, 2, 3, 5, 0, 8, 2, 6,
                                         1, 7, 5, 3, 8, 0, 6, 2, 7, 1, 0, 8, 2, 6, 1, 7, 3, 5, 8, 0, 6, 2,
                                         7, 1, 5, 3, 2, 6, 1, 7, 3, 5, 0, 8, 6, 2, 7, 1, 5, 3, 8, 0};

void nu_rgb565_dither(uint8_t *buf, uint16_t width, uint16_t height, uint8_t cf) {
    uint32_t size, first;
    if (cf == NU_COLOR_FORMAT_RGB888) size = 3, first = 0;
    else if (cf == NU_COLOR_FORMAT_ARGB8888 || cf == NU_COLOR_FORMAT_XRGB8888) size = 4, first = 1;
    else return;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            // Lines are taken as packed, without a stride. `first` steps over the leading byte of
            // a 4-byte pixel.
            uint8_t *p = buf + (y * width + x) * size + first;
            uint32_t t = (y & 7) * 8 + (x & 7);
            p[0] = (uint8_t)(((p[0] & 0xF8) + dither_first[t]) & 0xF8);
            p[1] = (uint8_t)(((p[1] & 0xFC) + dither_middle[t]) & 0xFC);
            p[2] = (uint8_t)(((p[2] & 0xF8) + dither_third[t]) & 0xF8);
        }
}
