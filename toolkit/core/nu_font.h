// Fonts: records of callbacks with a fallback chain, the built-in bitmap
// font format (shared by fonts loaded from files) and image fonts.
#pragma once

#include "toolkit/core/nu_services.h"
#include "core/state.h"

// Defines the font record and the tables behind the bitmap format. A font is a set of callbacks
// plus a dsc pointer to data that those callbacks understand; a lookup fills a glyph descriptor,
// which then carries the result to the bitmap callback. In the bitmap format a letter goes through
// the cmaps to a glyph id, the id picks a glyph record, and that record locates the packed pixels;
// kerning works on pairs of ids. Layout assertions pin sizes and offsets, so fields cannot be
// moved freely.
typedef struct nu_font_t nu_font_t;
typedef struct nu_font_glyph_dsc_t nu_font_glyph_dsc_t;

// Returning false passes the letter on to the fallback font. Returning true with is_placeholder
// set keeps the search going, with this font held in reserve.
typedef bool (*nu_font_get_glyph_dsc_cb_t)(const nu_font_t *font, nu_font_glyph_dsc_t *dsc, uint32_t letter,
                                           uint32_t letter_next);
// The result depends on the format: the filled draw_buf for the built-in bitmaps, an image source
// for image fonts, NULL for nothing to draw.
typedef const void *(*nu_font_get_glyph_bitmap_cb_t)(nu_font_glyph_dsc_t *dsc, uint32_t letter,
                                                     nu_draw_buf_t *draw_buf);
typedef void (*nu_font_release_glyph_cb_t)(const nu_font_t *font, nu_font_glyph_dsc_t *dsc);

enum { NU_FONT_SUBPX_NONE = 0, NU_FONT_SUBPX_HOR = 1, NU_FONT_SUBPX_VER = 2, NU_FONT_SUBPX_BOTH = 3 };
enum { NU_FONT_KERNING_NORMAL = 0, NU_FONT_KERNING_NONE = 1 };

struct nu_font_t {
    nu_font_get_glyph_dsc_cb_t get_glyph_dsc;
    nu_font_get_glyph_bitmap_cb_t get_glyph_bitmap;
    nu_font_release_glyph_cb_t release_glyph;
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    // Its type is known only from the callbacks, so the two must be changed together.
    const void *dsc;
    // Asked when this font lacks a letter. The chain may loop; lookups stop after 16 fonts.
    const nu_font_t *fallback;
    void *user_data;
};
static_assert(__builtin_offsetof(nu_font_t, line_height) == 24);
static_assert(__builtin_offsetof(nu_font_t, underline_position) == 33);
static_assert(__builtin_offsetof(nu_font_t, dsc) == 40);
static_assert(sizeof(nu_font_t) == 64);

// The first four depths double as bits per pixel, and the built-in lookup copies bpp straight into
// the format, so these values must not be renumbered.
typedef enum {
    NU_FONT_GLYPH_FORMAT_NONE = 0,
    NU_FONT_GLYPH_FORMAT_A1 = 1,
    NU_FONT_GLYPH_FORMAT_A2 = 2,
    NU_FONT_GLYPH_FORMAT_A4 = 4,
    NU_FONT_GLYPH_FORMAT_A8 = 8,
    NU_FONT_GLYPH_FORMAT_IMAGE = 9,
    NU_FONT_GLYPH_FORMAT_VECTOR = 10,
    NU_FONT_GLYPH_FORMAT_SVG = 11,
    NU_FONT_GLYPH_FORMAT_CUSTOM = 255,
} nu_font_glyph_format_t;

struct nu_font_glyph_dsc_t {
    // NULL after a failed lookup, in which case no bitmap is given.
    const nu_font_t *resolved_font;
    // In whole pixels, already rounded and kerned, unlike the field of the same name in the glyph
    // table.
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint8_t format;
    uint8_t is_placeholder : 1;
    // 0 means none recorded; the built-in bitmap call then searches by letter. Image lookups do
    // not set it.
    uint32_t glyph_index;
    void *entry;
};

typedef struct {
    // A byte offset into glyph_bitmap; 20 bits reach 1048575.
    uint32_t bitmap_index : 20;
    // In sixteenths of a pixel, so 12 bits reach just under 256 pixels.
    uint32_t adv_w : 12;
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} nu_font_fmt_txt_glyph_dsc_t;
static_assert(sizeof(nu_font_fmt_txt_glyph_dsc_t) == 8);

// FORMAT0 ranges index by the letter's offset, SPARSE ranges search unicode_list for it. The TINY
// forms number glyphs in sequence and need no glyph_id_ofs_list.
typedef enum {
    NU_FONT_FMT_TXT_CMAP_FORMAT0_FULL = 0,
    NU_FONT_FMT_TXT_CMAP_SPARSE_FULL = 1,
    NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY = 2,
    NU_FONT_FMT_TXT_CMAP_SPARSE_TINY = 3,
} nu_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    // Ascending offsets from range_start, used by the sparse types only.
    const uint16_t *unicode_list;
    // Bytes for FORMAT0_FULL, 16-bit values for SPARSE_FULL.
    const void *glyph_id_ofs_list;
    uint16_t list_length;
    uint8_t type;
} nu_font_fmt_txt_cmap_t;
static_assert(sizeof(nu_font_fmt_txt_cmap_t) == 32 && __builtin_offsetof(nu_font_fmt_txt_cmap_t, list_length) == 24);

typedef struct {
    const void *glyph_ids;
    const int8_t *values;
    uint32_t pair_cnt : 30;
    // A code, not a byte count: 0 for 8-bit ids, 1 for 16-bit ids; other values give no kerning.
    uint32_t glyph_ids_size : 2;
} nu_font_fmt_txt_kern_pair_t;

typedef struct {
    // One row per left class, right_class_cnt values wide; class 0 has no row or column.
    const int8_t *class_pair_values;
    const uint8_t *left_class_mapping;
    const uint8_t *right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} nu_font_fmt_txt_kern_classes_t;

// Only plain bitmaps are drawn; with another value glyphs can still be measured but give no
// pixels.
enum { NU_FONT_FMT_TXT_PLAIN = 0, NU_FONT_FMT_TXT_COMPRESSED = 1, NU_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 1 };

typedef struct {
    const uint8_t *glyph_bitmap;
    const nu_font_fmt_txt_glyph_dsc_t *glyph_dsc;
    const nu_font_fmt_txt_cmap_t *cmaps;
    // NULL for no kerning; otherwise kern_classes tells whether it points to classes or pairs.
    const void *kern_dsc;
    // Fixed point with four fraction bits: 16 leaves kerning values unchanged.
    uint16_t kern_scale;
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} nu_font_fmt_txt_dsc_t;
static_assert(sizeof(nu_font_fmt_txt_dsc_t) == 40 && __builtin_offsetof(nu_font_fmt_txt_dsc_t, kern_scale) == 32);

// Image fonts: a font record followed by the glyph-image callback.
typedef const void *(*nu_imgfont_get_path_cb_t)(const nu_font_t *font, uint32_t letter, uint32_t letter_next,
                                                int32_t *offset_y, void *user_data);
typedef struct {
    // Must stay first: the font pointer is cast back to this record when it is destroyed.
    nu_font_t font;
    nu_imgfont_get_path_cb_t path_cb;
    void *user_data;
} nu_imgfont_dsc_t;

bool nu_font_get_glyph_dsc(const nu_font_t *font, nu_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t letter_next);
const void *nu_font_get_glyph_bitmap(nu_font_glyph_dsc_t *dsc, uint32_t letter, nu_draw_buf_t *draw_buf);
uint16_t nu_font_get_glyph_width(const nu_font_t *font, uint32_t letter, uint32_t letter_next);
void nu_font_set_kerning(nu_font_t *font, int kerning);
int32_t nu_font_get_line_height(const nu_font_t *font);
const nu_font_t *nu_font_default(void);

bool nu_font_get_glyph_dsc_fmt_txt(const nu_font_t *font, nu_font_glyph_dsc_t *dsc, uint32_t letter,
                                   uint32_t letter_next);
const void *nu_font_get_bitmap_fmt_txt(nu_font_glyph_dsc_t *dsc, uint32_t letter, nu_draw_buf_t *draw_buf);
uint32_t nu_font_fmt_txt_find_glyph_id(const nu_font_t *font, uint32_t letter);
// The kerning value of a glyph pair (fonts with kerning data only), and
// whether a letter takes no room.
int8_t nu_font_fmt_txt_kern_value(const nu_font_fmt_txt_dsc_t *fd, uint32_t gid_left, uint32_t gid_right);
bool nu_font_is_zero_width(uint32_t letter);

nu_font_t *nu_imgfont_create(uint16_t height, nu_imgfont_get_path_cb_t path_cb, void *user_data);
void nu_imgfont_destroy(nu_font_t *font);

// The three built-in fonts. Their records live in the interpreter's root
// section, so a loaded font set as fallback stays alive; their tables are
// constant data.
#define nu_font_montserrat_12 (((nu_font_t *)kl_state.roots.toolkit_fonts)[0])
#define nu_font_montserrat_14 (((nu_font_t *)kl_state.roots.toolkit_fonts)[1])
#define nu_font_montserrat_16 (((nu_font_t *)kl_state.roots.toolkit_fonts)[2])
extern const nu_font_fmt_txt_dsc_t nu_font_montserrat_12_dsc;
extern const nu_font_fmt_txt_dsc_t nu_font_montserrat_14_dsc;
extern const nu_font_fmt_txt_dsc_t nu_font_montserrat_16_dsc;
// Must run before any of the three records is used; running it again resets their fallbacks.
void nu_font_builtin_setup(void);
