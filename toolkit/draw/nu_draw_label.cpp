// Label descriptors, queuing of LABEL tasks, the text layout engine and the
// software unit's letter callback.
#include "toolkit/draw/nu_draw_label.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include "core/nlr.h"
#include <string.h>

// The memset leaves every field not set here at zero, including `text`, `hint` and `text_local`.
// Both selection ends need the explicit sentinel because zero is a valid letter index.
void nu_draw_label_dsc_init(nu_draw_label_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->base.dsc_size = sizeof *dsc;
    dsc->font = nu_font_default();
    dsc->sel_start = NU_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = NU_DRAW_LABEL_NO_TXT_SEL;
    dsc->color = nu_color_black();
    dsc->sel_color = nu_color_black();
    dsc->sel_bg_color = nu_palette_main(NU_PALETTE_BLUE);
    dsc->opa = NU_OPA_COVER;
}

void nu_draw_glyph_dsc_init(nu_draw_glyph_dsc_t *dsc) { nu_memset(dsc, 0, sizeof *dsc); }

// Checks the type before the cast, since `draw_dsc` is untyped; a task of another type yields
// NULL.
nu_draw_label_dsc_t *nu_draw_task_get_label_dsc(nu_draw_task_t *task) {
    return task->type == NU_DRAW_TASK_TYPE_LABEL ? static_cast<nu_draw_label_dsc_t *>(task->draw_dsc) : NULL;
}

// Queues nothing for a nearly transparent label (opacity 0 to 2), a missing or empty text, or a
// missing font, so callers need not test for these.
void nu_draw_label(nu_layer_t *layer, const nu_draw_label_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->opa <= 2 || dsc->text == NULL || dsc->text[0] == '\0' || dsc->font == NULL) return;
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, coords, NU_DRAW_TASK_TYPE_LABEL, dsc, sizeof *dsc);
    nu_draw_label_dsc_t *copy = static_cast<nu_draw_label_dsc_t *>(t->draw_dsc);
    // Only the task's copy is repointed, so the caller's descriptor keeps its own text. Without
    // `text_local` the task goes on using the caller's pointer, and that string must stay valid
    // until the task has been drawn. The duplication comes before the finalize call so that the
    // task is complete by then.
    if (copy->text_local) copy->text = nu_strdup(copy->text);
    nu_draw_finalize_task_creation(layer, t);
}

// Valid code points that are never drawn and take no width.
bool nu_text_is_marker(uint32_t c) {
    // All control characters count as markers, line feed and tab included.
    if (c < 32) return true;
    if (c == 0x061C || c == 0x115F || c == 0x1160 || c == 0xFEFF || c == 0xF8FF) return true;
    if (c >= 0x180B && c <= 0x180E) return true;
    // Zero-width space, the joiners and the two direction marks.
    if (c >= 0x200B && c <= 0x200F) return true;
    if (c >= 0x2028 && c <= 0x202F) return true;
    if (c >= 0x205F && c <= 0x206F) return true;
    return false;
}

// The hook must stay the first member: `text_unwound` gets a pointer to the hook and casts it back
// to the whole guard.
typedef struct {
    kl_unwind_hook_t hook;
    nu_draw_label_dsc_t *dsc;
    const char *saved;
} text_guard_t;
static void text_unwound(kl_unwind_hook_t *h) {
    text_guard_t *g = reinterpret_cast<text_guard_t *>(h);
    g->dsc->text = g->saved;
}

// Draws one letter by lending the descriptor a temporary one-letter text and queuing it as an
// ordinary label. The area comes from the glyph's advance and the line height of the font that
// supplied the glyph, or of `dsc->font` when none was resolved.
void nu_draw_character(nu_layer_t *layer, nu_draw_label_dsc_t *dsc, const nu_point_t *point, uint32_t letter) {
    if (dsc->opa <= 2 || dsc->font == NULL || nu_text_is_marker(letter)) return;
    nu_font_glyph_dsc_t g;
    nu_font_get_glyph_dsc(dsc->font, &g, letter, 0);
    const nu_font_t *f = g.resolved_font != NULL ? g.resolved_font : dsc->font;
    nu_area_t a = {point->x, point->y, point->x + g.adv_w, point->y + f->line_height};
    uint32_t packed = nu_text_utf8_pack(letter);
    // A UTF-8 letter takes at most four bytes, and the fifth holds the terminator. Shorter letters
    // end earlier at the zero bytes of `packed`: U+00E9 gives C3 A9 and then zeros.
    char buf[5];
    nu_memcpy(buf, &packed, 4);
    buf[4] = '\0';
    // The task keeps its own copy of the one-letter text. The caller's text
    // comes back however nu_draw_label ends: a MemoryError while queuing
    // must not leave the descriptor pointing at this frame's buffer.
    text_guard_t guard;
    guard.dsc = dsc;
    guard.saved = dsc->text;
    // `dsc` and `saved` are filled in before the push, because the hook reads both if it runs. On
    // the normal path the hook is popped with false and the text is put back by hand.
    kl_unwind_hook_push(&guard.hook, text_unwound);
    dsc->text = buf;
    dsc->text_local = 1;
    nu_draw_label(layer, dsc, &a);
    kl_unwind_hook_pop(false);
    dsc->text = guard.saved;
}

void nu_draw_unit_sw_label(nu_draw_unit_t *unit, const nu_draw_label_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->opa <= 2) return;
    nu_draw_unit_label_iterate_characters(unit, dsc, coords, nu_draw_sw_draw_glyph);
}

// The bytes of the line that starts at `start`.
static uint32_t line_length(const nu_draw_label_dsc_t *dsc, uint32_t start, int32_t w) {
    return nu_text_find_line_end(dsc->text + start, dsc->font, dsc->letter_space, w, NULL, dsc->flag);
}

// How far a line of `len` bytes from `start` moves right for the alignment.
static int32_t align_shift(const nu_draw_label_dsc_t *dsc, uint32_t start, uint32_t len, int32_t area_w) {
    if (dsc->align != NU_TEXT_ALIGN_CENTER && dsc->align != NU_TEXT_ALIGN_RIGHT) return 0;
    int32_t line_w = nu_text_get_width(dsc->text + start, len, dsc->font, dsc->letter_space);
    return dsc->align == NU_TEXT_ALIGN_CENTER ? (area_w - line_w) / 2 : area_w - line_w;
}

// The run's A8 buffer shaped for a w x h glyph; a new one when it does not
// fit (twice as high for small glyphs, so they rarely force another).
static nu_draw_buf_t *glyph_buf(nu_draw_buf_t **run_buf, uint32_t w, uint32_t h) {
    nu_draw_buf_t *cur = *run_buf;
    if (cur != NULL && cur->header.w == w && cur->header.h == h) return cur;  // the last letter's shape
    if (nu_draw_buf_reshape(cur, NU_COLOR_FORMAT_A8, w, h, NU_STRIDE_AUTO) != NULL) return cur;
    // The caller's pointer is cleared before the new buffer is created, so a failed allocation
    // cannot leave it pointing at a destroyed one.
    if (*run_buf != NULL) nu_draw_buf_destroy(*run_buf);
    *run_buf = NULL;
    // A 7 x 9 glyph has 63 pixels and gets 18 rows; an 8 x 8 one has 64 and gets just 8. The
    // header height is then set back to `h`, so the buffer describes the glyph and not the spare
    // rows.
    nu_draw_buf_t *b = nu_draw_buf_create(w, w * h <= 63 ? h * 2 : h, NU_COLOR_FORMAT_A8, NU_STRIDE_AUTO);
    NU_CHECK(b != NULL, "no memory for a glyph buffer");
    b->header.h = h;
    *run_buf = b;
    return b;
}

// Finds the first line to draw, from the hint or by skipping, then walks the letters line by line.
// `cb` receives either a glyph or a fill with its area, never both in one call. The glyph
// descriptor points at locals that are rewritten for each letter, so its contents hold only during
// the call.
void nu_draw_unit_label_iterate_characters(nu_draw_unit_t *unit, const nu_draw_label_dsc_t *dsc,
                                           const nu_area_t *coords, nu_draw_glyph_cb_t cb) {
    const nu_area_t *clip = unit->clip_area;
    nu_area_t visible;
    if (!nu_area_get_overlap(&visible, coords, clip)) return;
    const nu_font_t *font = dsc->font;
    const char *text = dsc->text;
    if (font == NULL || text == NULL) return;

    int32_t area_w = nu_area_get_width(coords);
    int32_t w = area_w;
    // With EXPAND, lines are broken against the measured width of the whole text, not the area's.
    // `area_w` stays the area's width because alignment still refers to it.
    if (dsc->flag & NU_TEXT_FLAG_EXPAND) {
        nu_point_t size;
        nu_text_get_size(&size, text, font, dsc->letter_space, dsc->line_space, NU_COORD_MAX, dsc->flag);
        w = size.x;
    }
    int32_t line_height_font = font->line_height;
    int32_t line_height = line_height_font + dsc->line_space;
    nu_point_t pos = {coords->x1, coords->y1 + dsc->ofs_y};
    uint32_t line_start = 0;

    // A long text scrolled far up starts at the line its hint remembers,
    // unless the text moved too far since the hint was saved.
    nu_draw_label_hint_t *hint = dsc->hint;
    if (hint != NULL && dsc->ofs_y == 0 && coords->y1 < 0) {
        int32_t moved = hint->coord_y - coords->y1;
        if (moved < 0) moved = -moved;
        if (moved > 1024 - 2 * line_height) hint->line_start = -1;
        // A hint left from a longer text would point past this one's end.
        if (hint->line_start > 0 && strnlen(text, (size_t)hint->line_start) < (size_t)hint->line_start)
            hint->line_start = -1;
        if (hint->line_start >= 0) {
            line_start = (uint32_t)hint->line_start;
            pos.y += hint->y;
        }
    }
    uint32_t line_end = line_start + line_length(dsc, line_start, w);

    // Lines above the clip area are skipped by their line breaks alone.
    while (pos.y + line_height_font < clip->y1) {
        line_start = line_end;
        line_end += line_length(dsc, line_start, w);
        pos.y += line_height;
        // Saves the first skipped-to line at or below y -1024, and only while no hint is set, so
        // later lines of the same pass do not overwrite it.
        if (hint != NULL && pos.y >= -1024 && hint->line_start < 0) {
            hint->line_start = (int32_t)line_start;
            hint->y = pos.y - coords->y1;
            hint->coord_y = coords->y1;
        }
        // The text ended above the clip area. No glyph buffer exists yet, so nothing has to be
        // released.
        if (text[line_start] == '\0') return;
    }
    pos.x += align_shift(dsc, line_start, line_end - line_start, area_w);

    // The selection may have been made backwards, so the ends are put in order. The range is
    // half-open: 7 and 3 select letters 3 to 6, and equal ends select nothing.
    uint32_t sel_lo = dsc->sel_start < dsc->sel_end ? dsc->sel_start : dsc->sel_end;
    uint32_t sel_hi = dsc->sel_start < dsc->sel_end ? dsc->sel_end : dsc->sel_start;
    bool sel_on = dsc->sel_start != NU_DRAW_LABEL_NO_TXT_SEL && dsc->sel_end != NU_DRAW_LABEL_NO_TXT_SEL;

    nu_area_t cell, box;
    nu_font_glyph_dsc_t g;
    nu_draw_glyph_dsc_t glyph;
    nu_draw_glyph_dsc_init(&glyph);
    glyph.opa = dsc->opa;
    glyph.bg_coords = &cell;
    glyph.letter_coords = &box;
    glyph.g = &g;
    glyph.color = dsc->color;
    nu_draw_fill_dsc_t fill;
    nu_draw_fill_dsc_init(&fill);
    fill.opa = dsc->opa;
    // A font with no underline thickness still gets a bar one pixel high.
    int32_t bar_h = font->underline_thickness != 0 ? font->underline_thickness : 1;
    nu_draw_buf_t *run_buf = NULL;

    while (text[line_start] != '\0') {
        // The horizontal offset is added here for every line, because `pos.x` is recomputed
        // without it at the end of the loop.
        pos.x += dsc->ofs_x;
        int32_t line_start_x = pos.x;
        const char *line = text + line_start;
        uint32_t len = line_end - line_start;
        // Letter indices count on from the line's first letter.
        uint32_t letter_id = sel_on ? nu_text_utf8_letter_index(text, line_start) : 0;
        uint32_t i = 0;
        while (i < len) {
            uint32_t letter, next;
            // Moves `i` past the letter just read, so from here on `i >= len` means that this is
            // the last letter of the line.
            nu_text_read_letter_pair(line, &letter, &next, &i);
            // Letters from space to U+061B are neither markers nor without width.
            bool plain = letter >= 32 && letter < 0x061C;
            bool marker = !plain && nu_text_is_marker(letter);
            // One lookup serves both the advance and the drawing.
            bool looked_up = false;
            int32_t letter_w = 0;
            if (plain || !nu_font_is_zero_width(letter)) {
                nu_font_get_glyph_dsc(font, &g, letter, next);
                looked_up = true;
                letter_w = g.adv_w;
            }
            cell = {pos.x, pos.y, pos.x + letter_w - 1, pos.y + line_height - 1};

            // Decorations are drawn once per line, at its last letter, when the full extent from
            // `line_start_x` is known.
            if (i >= len && dsc->decor != NU_TEXT_DECOR_NONE) {
                fill.color = dsc->color;
                nu_area_t bar;
                if (dsc->decor & NU_TEXT_DECOR_UNDERLINE) {
                    // With a font height of 20, a base line of 4 and an underline position of -2,
                    // the bar starts 18 rows below the line's top.
                    int32_t y = pos.y + line_height_font - font->base_line - font->underline_position;
                    nu_area_set(&bar, line_start_x, y, pos.x + letter_w - 1, y + bar_h - 1);
                    cb(unit, NULL, &fill, &bar);
                }
                if (dsc->decor & NU_TEXT_DECOR_STRIKETHROUGH) {
                    int32_t y = pos.y + (line_height_font - font->base_line) * 2 / 3 + font->underline_thickness / 2;
                    nu_area_set(&bar, line_start_x, y, pos.x + letter_w - 1, y + bar_h - 1);
                    cb(unit, NULL, &fill, &bar);
                }
            }

            // The background is filled before the glyph is drawn, or it would cover the letter.
            // Markers advance `letter_id` too, so it counts every letter read.
            if (sel_on && letter_id >= sel_lo && letter_id < sel_hi) {
                glyph.color = dsc->sel_color;
                fill.color = dsc->sel_bg_color;
                cb(unit, NULL, &fill, &cell);
            } else {
                glyph.color = dsc->color;
            }
            letter_id++;

            if (!marker) {
                // A zero-width letter that is not a marker, such as a combining mark, skipped the
                // earlier lookup but still has to be drawn. `letter_w` stays 0, so it does not
                // move the pen.
                if (!looked_up) nu_font_get_glyph_dsc(font, &g, letter, next);
                if (g.box_w != 0 && g.box_h != 0) {
                    int32_t bx = pos.x + g.ofs_x;
                    // `base_line` is measured up from the bottom of the line. With a font height
                    // of 20, a base line of 4 and a box 10 high, offset 0 puts the box on rows 6
                    // to 15, while offset -3 lowers it to 9 to 18.
                    int32_t by = pos.y + line_height_font - font->base_line - g.box_h - g.ofs_y;
                    box = {bx, by, bx + g.box_w - 1, by + g.box_h - 1};
                    // The cell is tested as well as the box, because a missing glyph is drawn as a
                    // border around the cell.
                    if (nu_area_overlaps(&box, clip) || nu_area_overlaps(&cell, clip)) {
                        // The format stays NONE unless a bitmap is really obtained, so an
                        // unresolved font or a failed bitmap ends up as the placeholder box.
                        glyph.format = NU_FONT_GLYPH_FORMAT_NONE;
                        glyph.glyph_data = NULL;
                        if (g.resolved_font != NULL) {
                            nu_draw_buf_t *b = NULL;
                            // The range test relies on A1 to A8 being consecutive in the enum.
                            // Other formats get no buffer to render into.
                            if (g.format >= NU_FONT_GLYPH_FORMAT_A1 && g.format <= NU_FONT_GLYPH_FORMAT_A8)
                                b = glyph_buf(&run_buf, g.box_w, g.box_h);
                            glyph._draw_buf = run_buf;
                            glyph.glyph_data = nu_font_get_glyph_bitmap(&g, letter, b);
                            if (glyph.glyph_data != NULL) glyph.format = g.format;
                        }
                        cb(unit, &glyph, NULL, NULL);
                        // Released only after the callback, which may still read data held by the
                        // font.
                        if (g.resolved_font != NULL && font->release_glyph != NULL) font->release_glyph(font, &g);
                    }
                }
            }
            // Letter spacing follows only letters with a width, so a combining mark adds no gap.
            if (letter_w != 0) pos.x += letter_w + dsc->letter_space;
        }
        line_start = line_end;
        line_end += line_length(dsc, line_start, w);
        pos.x = coords->x1 + align_shift(dsc, line_start, line_end - line_start, area_w);
        pos.y += line_height;
        // `y2` is inclusive, so a line starting exactly on it still shows one row.
        if (pos.y > clip->y2) break;
    }
    if (run_buf != NULL) nu_draw_buf_destroy(run_buf);
}

// An image glyph is drawn as an untransformed image over its box.
static void draw_image_glyph(nu_draw_unit_t *unit, const nu_draw_glyph_dsc_t *glyph) {
    nu_draw_image_dsc_t d;
    nu_draw_image_dsc_init(&d);
    d.src = glyph->glyph_data;
    d.rotation = 0;
    d.scale_x = d.scale_y = NU_SCALE_NONE;
    d.opa = glyph->opa;
    nu_draw_unit_sw_image(unit, &d, glyph->letter_coords);
}

// Serves both kinds of call from the layout loop: a glyph drawn by its format, or a plain fill for
// selection backgrounds and decoration bars. Either part may be NULL.
void nu_draw_sw_draw_glyph(nu_draw_unit_t *unit, nu_draw_glyph_dsc_t *glyph, nu_draw_fill_dsc_t *fill,
                           const nu_area_t *fill_area) {
    if (glyph != NULL) {
        switch (glyph->format) {
        case NU_FONT_GLYPH_FORMAT_NONE: {
            // No glyph: a 1-pixel box around the letter's cell.
            nu_draw_border_dsc_t b;
            nu_draw_border_dsc_init(&b);
            b.width = 1;
            b.radius = 0;
            b.side = NU_BORDER_SIDE_FULL;
            b.color = glyph->color;
            b.opa = glyph->opa;
            nu_draw_unit_sw_border(unit, &b, glyph->bg_coords);
            break;
        }
        case NU_FONT_GLYPH_FORMAT_A1:
        case NU_FONT_GLYPH_FORMAT_A2:
        case NU_FONT_GLYPH_FORMAT_A4:
        case NU_FONT_GLYPH_FORMAT_A8: {
            const nu_draw_buf_t *mask = static_cast<const nu_draw_buf_t *>(glyph->glyph_data);
            const nu_area_t *box = glyph->letter_coords;
            // The blend area stays the glyph's box while the mask area covers the whole stride.
            // For a box 5 wide and a stride of 8, the mask ends at `x1 + 7` but only 5 columns are
            // blended.
            nu_area_t mask_area = *box;
            // The buffer was shaped for the box, so its stride is the box width's.
            mask_area.x2 = box->x1 + (int32_t)mask->header.stride - 1;
            nu_draw_sw_blend_dsc_t d = {};
            d.blend_area = box;
            d.color = glyph->color;
            d.opa = glyph->opa;
            d.mask_buf = mask->data;
            d.mask_stride = (int32_t)mask->header.stride;
            d.mask_area = &mask_area;
            d.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
            nu_draw_unit_sw_blend(unit, &d);
            break;
        }
        case NU_FONT_GLYPH_FORMAT_IMAGE:
            draw_image_glyph(unit, glyph);
            break;
        default: break;
        }
    }
    if (fill != NULL && fill_area != NULL) nu_draw_unit_sw_fill(unit, fill, fill_area);
}
