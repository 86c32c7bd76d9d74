// Geometry, integer maths and colours: everything here is pure computation
// on integers except the random generator's seed in the state record.
#pragma once

#include "toolkit/core/nu_base.h"

typedef int32_t nu_coord_t;
// This is 2^29 - 1, the largest value that leaves the type bits clear. nu_grid_fr places its
// shares in the last hundred values below it, so real coordinates should stay well under that.
#define NU_COORD_MAX 536870911
// Bit 29 marks a coordinate as a percentage built by nu_pct. Such a value must go through
// nu_pct_to_px before it is used in arithmetic.
#define NU_COORD_TYPE_SPEC (1 << 29)

// A rectangle given by its first and last pixel, both included. It is empty when x2 < x1 or y2 <
// y1; the functions do not reorder swapped edges.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} nu_area_t;

typedef struct {
    int32_t x;
    int32_t y;
} nu_point_t;

// Has the same integer fields as nu_point_t, yet is a separate type, so the two need the
// conversion functions.
typedef struct {
    int32_t x;
    int32_t y;
} nu_point_precise_t;

// The byte order matters to code that treats pixels as raw memory. Positional initialisers have to
// list blue first.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} nu_color_t;
// Changing the field order or adding a field stops the build here instead of shifting colours at
// run time.
static_assert(sizeof(nu_color_t) == 3 && __builtin_offsetof(nu_color_t, red) == 2, "colour bytes are B, G, R");

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} nu_color32_t;
static_assert(sizeof(nu_color32_t) == 4);

// Full intensity is 31 for blue and red but 63 for green, so channel values cannot be compared
// directly.
typedef struct {
    uint16_t blue : 5;
    uint16_t green : 6;
    uint16_t red : 5;
} nu_color16_t;
static_assert(sizeof(nu_color16_t) == 2);

// h is in degrees and needs 16 bits, since 359 does not fit a byte; s and v are percentages from 0
// to 100.
typedef struct {
    uint16_t h;
    uint8_t s;
    uint8_t v;
} nu_color_hsv_t;

// i is the whole part and f the fraction in 256ths, of which nu_sqrt fills only the upper four
// bits.
typedef struct {
    uint16_t i;
    uint16_t f;
} nu_sqrt_res_t;

typedef uint8_t nu_opa_t;
// Each value is the percentage of 255 rounded down: 10 percent is 25.5 and becomes 25. TRANSP and
// COVER are other names for the two ends.
enum {
    NU_OPA_TRANSP = 0,
    NU_OPA_0 = 0,
    NU_OPA_10 = 25,
    NU_OPA_20 = 51,
    NU_OPA_30 = 76,
    NU_OPA_40 = 102,
    NU_OPA__50 = 127,
    NU_OPA_60 = 153,
    NU_OPA_70 = 178,
    NU_OPA_80 = 204,
    NU_OPA_90 = 229,
    NU_OPA_100 = 255,
    NU_OPA_COVER = 255,
};

typedef struct nu_color_filter_dsc_t nu_color_filter_dsc_t;
// The callback receives its own descriptor, which is how it can reach user_data.
typedef nu_color_t (*nu_color_filter_cb_t)(const nu_color_filter_dsc_t *dsc, nu_color_t color, nu_opa_t opa);
struct nu_color_filter_dsc_t {
    nu_color_filter_cb_t filter_cb;
    void *user_data;
};
extern const nu_color_filter_dsc_t nu_color_filter_shade;

// The numbers are fixed explicitly and have gaps, so they cannot serve as a dense table index.
// Some names share a value, such as NATIVE with XRGB8888 and I420 with YUV_START, and one switch
// cannot list both.
typedef enum {
    NU_COLOR_FORMAT_UNKNOWN = 0,
    NU_COLOR_FORMAT_RAW = 1,
    NU_COLOR_FORMAT_RAW_ALPHA = 2,
    NU_COLOR_FORMAT_L8 = 6,
    NU_COLOR_FORMAT_I1 = 7,
    NU_COLOR_FORMAT_I2 = 8,
    NU_COLOR_FORMAT_I4 = 9,
    NU_COLOR_FORMAT_I8 = 10,
    NU_COLOR_FORMAT_A1 = 11,
    NU_COLOR_FORMAT_A2 = 12,
    NU_COLOR_FORMAT_A4 = 13,
    NU_COLOR_FORMAT_A8 = 14,
    NU_COLOR_FORMAT_RGB888 = 15,
    NU_COLOR_FORMAT_ARGB8888 = 16,
    NU_COLOR_FORMAT_XRGB8888 = 17,
    NU_COLOR_FORMAT_RGB565 = 18,
    NU_COLOR_FORMAT_ARGB8565 = 19,
    NU_COLOR_FORMAT_RGB565A8 = 20,
    NU_COLOR_FORMAT_YUV_START = 32,
    NU_COLOR_FORMAT_I420 = 32,
    NU_COLOR_FORMAT_I422 = 33,
    NU_COLOR_FORMAT_I444 = 34,
    NU_COLOR_FORMAT_I400 = 35,
    NU_COLOR_FORMAT_NV21 = 36,
    NU_COLOR_FORMAT_NV12 = 37,
    NU_COLOR_FORMAT_YUY2 = 38,
    NU_COLOR_FORMAT_UYVY = 39,
    NU_COLOR_FORMAT_YUV_END = 39,
    NU_COLOR_FORMAT_NATIVE = 17,
    NU_COLOR_FORMAT_NATIVE_WITH_ALPHA = 16,
} nu_color_format_t;

// The values index nu_palette_table, so the order here has to match its rows. NU_PALETTE_LAST is
// the row count of 19; NU_PALETTE_NONE lies beyond it, and the lookups answer it with black.
typedef enum {
    NU_PALETTE_RED, NU_PALETTE_PINK, NU_PALETTE_PURPLE, NU_PALETTE_DEEP_PURPLE, NU_PALETTE_INDIGO,
    NU_PALETTE_BLUE, NU_PALETTE_LIGHT_BLUE, NU_PALETTE_CYAN, NU_PALETTE_TEAL, NU_PALETTE_GREEN,
    NU_PALETTE_LIGHT_GREEN, NU_PALETTE_LIME, NU_PALETTE_YELLOW, NU_PALETTE_AMBER, NU_PALETTE_ORANGE,
    NU_PALETTE_DEEP_ORANGE, NU_PALETTE_BROWN, NU_PALETTE_BLUE_GREY, NU_PALETTE_GREY,
    NU_PALETTE_LAST,
    NU_PALETTE_NONE = 255,
} nu_palette_t;

// One palette: main shade, lighten levels 1..5, darken levels 1..4 (0xRRGGBB).
typedef struct {
    uint32_t main;
    uint32_t lighten[5];
    uint32_t darken[4];
} nu_palette_row_t;
// The fixed size has to grow together with the enum, since the lookups check only against
// NU_PALETTE_LAST.
extern const nu_palette_row_t nu_palette_table[19];

// Names without OUT place the area within base, those with OUT beside it. For OUT names the first
// word gives the side, the second the position along it.
typedef enum {
    NU_ALIGN_DEFAULT = 0, NU_ALIGN_TOP_LEFT, NU_ALIGN_TOP_MID, NU_ALIGN_TOP_RIGHT, NU_ALIGN_BOTTOM_LEFT,
    NU_ALIGN_BOTTOM_MID, NU_ALIGN_BOTTOM_RIGHT, NU_ALIGN_LEFT_MID, NU_ALIGN_RIGHT_MID, NU_ALIGN_CENTER,
    NU_ALIGN_OUT_TOP_LEFT, NU_ALIGN_OUT_TOP_MID, NU_ALIGN_OUT_TOP_RIGHT, NU_ALIGN_OUT_BOTTOM_LEFT,
    NU_ALIGN_OUT_BOTTOM_MID, NU_ALIGN_OUT_BOTTOM_RIGHT, NU_ALIGN_OUT_LEFT_TOP, NU_ALIGN_OUT_LEFT_MID,
    NU_ALIGN_OUT_LEFT_BOTTOM, NU_ALIGN_OUT_RIGHT_TOP, NU_ALIGN_OUT_RIGHT_MID, NU_ALIGN_OUT_RIGHT_BOTTOM,
} nu_align_t;

void nu_area_set(nu_area_t *area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void nu_area_copy(nu_area_t *dst, const nu_area_t *src);
int32_t nu_area_get_width(const nu_area_t *area);
int32_t nu_area_get_height(const nu_area_t *area);
void nu_area_set_width(nu_area_t *area, int32_t w);
void nu_area_set_height(nu_area_t *area, int32_t h);
uint32_t nu_area_get_size(const nu_area_t *area);
void nu_area_increase(nu_area_t *area, int32_t w_extra, int32_t h_extra);
void nu_area_move(nu_area_t *area, int32_t dx, int32_t dy);
// The result tells whether res is usable; ignoring it risks working with inverted edges.
bool nu_area_get_overlap(nu_area_t *res, const nu_area_t *a, const nu_area_t *b);
void nu_area_get_union(nu_area_t *res, const nu_area_t *a, const nu_area_t *b);
bool nu_area_overlaps(const nu_area_t *a, const nu_area_t *b);
bool nu_area_contains_point(const nu_area_t *area, const nu_point_t *p, int32_t radius);
// Tests whether a lies within holder; the radius rounds the corners of holder, not those of a.
bool nu_area_is_inside(const nu_area_t *a, const nu_area_t *holder, int32_t radius);
bool nu_area_is_outside(const nu_area_t *a, const nu_area_t *holder, int32_t radius);
// The caller supplies an array of at least four areas and has to tell -1, nothing cut, from 0,
// nothing left.
int8_t nu_area_subtract(nu_area_t *res, const nu_area_t *a, const nu_area_t *b);
void nu_area_align(const nu_area_t *base, nu_area_t *to_align, nu_align_t align, int32_t ofs_x, int32_t ofs_y);
bool nu_area_point_in_circle(const nu_area_t *area, int32_t x, int32_t y);

void nu_point_set(nu_point_t *p, int32_t x, int32_t y);
void nu_point_precise_set(nu_point_precise_t *p, int32_t x, int32_t y);
void nu_point_swap(nu_point_t *p1, nu_point_t *p2);
void nu_point_precise_swap(nu_point_precise_t *p1, nu_point_precise_t *p2);
nu_point_precise_t nu_point_to_precise(const nu_point_t *p);
nu_point_precise_t nu_point_precise_from_precise(const nu_point_precise_t *p);
// Runs the array version on one point. For many points call that directly, as it computes the sine
// and cosine once.
void nu_point_transform(nu_point_t *point, int32_t angle, int32_t scale_x, int32_t scale_y,
                        const nu_point_t *pivot, bool zoom_first);
void nu_point_array_transform(nu_point_t *points, size_t count, int32_t angle, int32_t scale_x,
                              int32_t scale_y, const nu_point_t *pivot, bool zoom_first);

// Sine and cosine results are fractions of this value; shift a product right by NU_TRIGO_SHIFT to
// remove the factor.
#define NU_TRIGO_SIN_MAX 32768
#define NU_TRIGO_SHIFT 15
// Bezier inputs and results use 1024 for 1.0, unlike the 32768 of the sine functions.
#define NU_BEZIER_VAL_MAX 1024
#define NU_BEZIER_VAL_SHIFT 10
int32_t nu_trigo_sin(int16_t angle);
int32_t nu_trigo_cos(int16_t angle);
int32_t nu_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t nu_bezier3(int32_t t, int32_t u0, uint32_t u1, int32_t u2, int32_t u3);
// A larger mask covers larger roots at the cost of one more loop pass per bit.
void nu_sqrt(uint32_t x, nu_sqrt_res_t *res, uint32_t mask);
uint16_t nu_atan2(int x, int y);
int64_t nu_pow(int64_t base, int8_t exp);
int32_t nu_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);
void nu_rand_set_seed(uint32_t seed);
// min must not exceed max, or the unsigned span wraps to a wrong range.
uint32_t nu_rand(uint32_t min, uint32_t max);

nu_color_t nu_color_hex(uint32_t c);
nu_color_t nu_color_hex3(uint32_t c);
nu_color_t nu_color_make(uint8_t r, uint8_t g, uint8_t b);
nu_color32_t nu_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
nu_color_t nu_color_white(void);
nu_color_t nu_color_black(void);
uint32_t nu_color_to_int(nu_color_t c);
bool nu_color_eq(nu_color_t c1, nu_color_t c2);
bool nu_color32_eq(nu_color32_t c1, nu_color32_t c2);
nu_color32_t nu_color_to_32(nu_color_t c, nu_opa_t opa);
uint32_t nu_color_to_u32(nu_color_t c);
uint16_t nu_color_to_u16(nu_color_t c);
nu_color_t nu_color_mix(nu_color_t c1, nu_color_t c2, uint8_t mix);
nu_color32_t nu_color32_color_mix32(nu_color32_t fg, nu_color32_t bg);
// Works on two packed RGB565 pixels; mix is the share of c1, in 32 steps.
uint16_t nu_color_16_16_mix(uint16_t c1, uint16_t c2, uint8_t mix);
nu_color32_t nu_color32_color_premultiply(nu_color32_t c);
nu_color16_t nu_color16_premultiply(nu_color16_t c, nu_opa_t opa);
uint8_t nu_color_brightness(nu_color_t c);
nu_color_t nu_color_lighten(nu_color_t c, nu_opa_t opa);
nu_color_t nu_color_darken(nu_color_t c, nu_opa_t opa);
// Gives bits per pixel, while nu_color_format_get_size gives bytes, so the two must not be swapped
// in size calculations.
uint8_t nu_color_format_get_bpp(nu_color_format_t cf);
uint8_t nu_color_format_get_size(nu_color_format_t cf);
bool nu_color_format_has_alpha(nu_color_format_t cf);
nu_color_t nu_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v);
nu_color_hsv_t nu_color_rgb_to_hsv(uint8_t r, uint8_t g, uint8_t b);
nu_color_hsv_t nu_color_to_hsv(nu_color_t c);
nu_color_t nu_palette_main(nu_palette_t p);
nu_color_t nu_palette_lighten(nu_palette_t p, uint8_t level);
nu_color_t nu_palette_darken(nu_palette_t p, uint8_t level);
void nu_color_filter_dsc_init(nu_color_filter_dsc_t *dsc, nu_color_filter_cb_t cb);

int32_t nu_pct(int32_t x);
// Shares outside 0..99 are clamped, not rejected.
int32_t nu_grid_fr(int32_t x);
int32_t nu_pct_to_px(int32_t v, int32_t base);
uint32_t nu_version_major(void);
uint32_t nu_version_minor(void);
uint32_t nu_version_patch(void);
const char *nu_version_info(void);
// bpp is in bits but stride is a byte alignment, where 0 counts as 1. The result is in bytes.
uint32_t nu_canvas_buf_size(int32_t w, int32_t h, uint8_t bpp, uint8_t stride);
