// Text drawing: LABEL tasks carry a copy of a label descriptor; the layout
// engine walks the visible lines letter by letter and hands every letter,
// decoration bar and selection background to a letter callback.
#pragma once

#include "toolkit/core/nu_font.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/draw/nu_draw.h"
#include "toolkit/draw/nu_draw_rect.h"

typedef enum { NU_TEXT_DECOR_NONE = 0, NU_TEXT_DECOR_UNDERLINE = 1, NU_TEXT_DECOR_STRIKETHROUGH = 2 } nu_text_decor_t;
#define NU_DRAW_LABEL_NO_TXT_SEL 0xFFFF

// Kept by a label widget across redraws of a long text: where a line starts.
typedef struct {
    int32_t line_start;  // byte index of the cached line; -1 = invalid
    int32_t y;           // offset of that line from the text's top
    int32_t coord_y;     // top of the text area when the hint was saved
} nu_draw_label_hint_t;

typedef struct {
    nu_draw_dsc_base_t base;
    const char *text;
    const nu_font_t *font;
    uint32_t sel_start;
    uint32_t sel_end;
    nu_color_t color;
    nu_color_t sel_color;
    nu_color_t sel_bg_color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    nu_opa_t opa;
    uint8_t bidi_dir;
    uint8_t align;
    uint8_t flag;
    uint8_t decor : 3;
    uint8_t blend_mode : 3;
    uint8_t text_local : 1;
    nu_draw_label_hint_t *hint;
} nu_draw_label_dsc_t;

// One letter for the letter callback.
typedef struct {
    const void *glyph_data;
    uint8_t format;
    const nu_area_t *letter_coords;
    const nu_area_t *bg_coords;
    const nu_font_glyph_dsc_t *g;
    nu_color_t color;
    nu_opa_t opa;
    nu_draw_buf_t *_draw_buf;
} nu_draw_glyph_dsc_t;

typedef void (*nu_draw_glyph_cb_t)(nu_draw_unit_t *unit, nu_draw_glyph_dsc_t *glyph, nu_draw_fill_dsc_t *fill,
                                   const nu_area_t *fill_area);

void nu_draw_label_dsc_init(nu_draw_label_dsc_t *dsc);
void nu_draw_glyph_dsc_init(nu_draw_glyph_dsc_t *dsc);
nu_draw_label_dsc_t *nu_draw_task_get_label_dsc(nu_draw_task_t *task);
void nu_draw_label(nu_layer_t *layer, const nu_draw_label_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_character(nu_layer_t *layer, nu_draw_label_dsc_t *dsc, const nu_point_t *point, uint32_t unicode_letter);
void nu_draw_unit_sw_label(nu_draw_unit_t *unit, const nu_draw_label_dsc_t *dsc, const nu_area_t *coords);
void nu_draw_unit_label_iterate_characters(nu_draw_unit_t *unit, const nu_draw_label_dsc_t *dsc,
                                           const nu_area_t *coords, nu_draw_glyph_cb_t cb);
void nu_draw_sw_draw_glyph(nu_draw_unit_t *unit, nu_draw_glyph_dsc_t *glyph, nu_draw_fill_dsc_t *fill,
                           const nu_area_t *fill_area);
bool nu_text_is_marker(uint32_t letter);
