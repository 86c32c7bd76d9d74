// The label widget.
#include "toolkit/widgets/nu_label.h"

#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_text.h"
#include <stdarg.h>
#include <string.h>

static void label_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void label_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void label_event(const nu_obj_class_t *, nu_event_t *e);

// Both default sizes are NU_SIZE_CONTENT, so a new label takes its size from get_self_size until a
// style or a layout decides otherwise.
const nu_obj_class_t nu_label_class = {&nu_obj_class, label_constructor, label_destructor, label_event, NULL, "label",
                                       NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                       NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_label_t), 0};

// Drops const as well, so that getters and setters share one cast. It checks nothing: obj must
// really be a label.
static nu_label_t *lab(const nu_obj_t *obj) { return reinterpret_cast<nu_label_t *>(const_cast<nu_obj_t *>(obj)); }

static void revert_dots(nu_obj_t *obj);

// The main part's text metrics.
typedef struct {
    const nu_font_t *font;
    int32_t letter_space;
    int32_t line_space;
    int32_t line_height;
} metrics_t;

static metrics_t metrics(const nu_obj_t *obj) {
    metrics_t m;
    m.font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN));
    m.letter_space = nu_obj_get_style_text_letter_space(obj, NU_PART_MAIN);
    m.line_space = nu_obj_get_style_text_line_space(obj, NU_PART_MAIN);
    m.line_height = nu_font_get_line_height(m.font);
    return m;
}

nu_obj_t *nu_label_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_label_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// ---- Texts ----

void nu_label_set_text(nu_obj_t *obj, const char *text) {
    // NULL or the label's own pointer means "apply the present text again". For an owned buffer
    // that only trims it to the text's length; a borrowed text is turned into an owned copy.
    nu_label_t *l = lab(obj);
    nu_obj_invalidate(obj);
    // Dots in the buffer are put back first, so that the label's own text is
    // re-applied as it was given.
    revert_dots(obj);
    if (text == NULL) text = l->text;
    if (text == NULL) return;    // nothing to re-apply
    if (text == l->text && !l->static_txt) {
        l->text = static_cast<char *>(nu_realloc(l->text, strlen(l->text) + 1));
        NU_CHECK(l->text != NULL, "label text allocation failed");
    } else {
        size_t n = strlen(text) + 1;
        // The copy is made before the old buffer is freed, because text may point into that
        // buffer.
        char *copy = static_cast<char *>(nu_malloc(n));
        NU_CHECK(copy != NULL, "label text allocation failed");
        memcpy(copy, text, n);
        if (!l->static_txt) nu_free(l->text);
        l->text = copy;
    }
    l->static_txt = 0;
    nu_label_refr_text(obj);
}

void nu_label_set_text_formatted(nu_obj_t *obj, const char *fmt, ...) {
    NU_CHECK_NULL(fmt);
    nu_label_t *l = lab(obj);
    nu_obj_invalidate(obj);
    // Must precede the formatting: an argument may be the label's own text, which then has to be
    // read without its dots.
    revert_dots(obj);
    va_list ap;
    va_start(ap, fmt);
    char *text = nu_text_vformat_alloc(fmt, ap);    // before the old text goes: an argument may be it
    va_end(ap);
    NU_CHECK(text != NULL, "label text allocation failed");
    if (!l->static_txt) nu_free(l->text);
    l->text = text;
    l->static_txt = 0;
    nu_label_refr_text(obj);
}

// Stores the pointer only, so the text must stay valid for as long as the label shows it. NULL
// leaves the label without a text.
void nu_label_set_text_static(nu_obj_t *obj, const char *text) {
    nu_label_t *l = lab(obj);
    revert_dots(obj);
    if (!l->static_txt && l->text != text) nu_free(l->text);
    l->text = NULL;
    l->static_txt = 0;
    if (text != NULL) {
        l->static_txt = 1;
        // The const is dropped only to fit the field. static_txt keeps writers away from these
        // bytes: insert and cut return early, and refr_dots makes its own copy first.
        l->text = const_cast<char *>(text);
    }
    nu_label_refr_text(obj);
}

void nu_label_ins_text(nu_obj_t *obj, uint32_t pos, const char *text) {
    nu_label_t *l = lab(obj);
    // A borrowed text is left unchanged, since it can be neither resized nor written to.
    if (l->static_txt || l->text == NULL || text == NULL) return;
    nu_obj_invalidate(obj);
    // The dots' NUL cuts the string short, so strlen below would give too small a length while
    // dots are in place.
    revert_dots(obj);
    size_t old_len = strlen(l->text), ins_len = strlen(text);
    // A text inside the label's own buffer is copied out before the buffer
    // is resized under it.
    uintptr_t own = (uintptr_t)l->text, at = (uintptr_t)text;
    if (at >= own && at <= own + old_len) {
        text = nu_strdup(text);
        NU_CHECK(text != NULL, "label text allocation failed");
    }
    l->text = static_cast<char *>(nu_realloc(l->text, old_len + ins_len + 1));
    NU_CHECK(l->text != NULL, "label text allocation failed");
    // Positions count letters, not bytes. The "last" marker becomes the letter count, which
    // appends.
    if (pos == NU_LABEL_POS_LAST) pos = nu_text_utf8_length(l->text);
    nu_text_insert_at(l->text, pos, text);
    // Passing NULL re-applies the buffer just edited and refreshes the label.
    nu_label_set_text(obj, NULL);
}

void nu_label_cut_text(nu_obj_t *obj, uint32_t pos, uint32_t count) {
    nu_label_t *l = lab(obj);
    if (l->static_txt || l->text == NULL) return;
    nu_obj_invalidate(obj);
    revert_dots(obj);
    // Works in place and leaves the allocation at its old size. The dots had to go first, or the
    // range would be counted in the shortened text.
    nu_text_remove_range(l->text, pos, count);
    nu_label_refr_text(obj);
}

const char *nu_label_get_text(const nu_obj_t *obj) { return lab(obj)->text; }

// ---- Long mode and selection ----

void nu_label_set_long_mode(nu_obj_t *obj, uint32_t mode) {
    nu_label_t *l = lab(obj);
    // The scroll animations repeat forever, so they are removed here; otherwise they would go on
    // moving the offset in a mode that does not scroll. refr_scroll starts them again if the new
    // mode needs them.
    nu_anim_delete(obj, nu_label_set_ofs_x_anim);
    nu_anim_delete(obj, nu_label_set_ofs_y_anim);
    l->offset.x = l->offset.y = 0;
    l->expand = mode == NU_LABEL_LONG_SCROLL || mode == NU_LABEL_LONG_SCROLL_CIRCULAR || mode == NU_LABEL_LONG_CLIP;
    // Has to run while long_mode still holds the old mode: revert_dots does nothing unless that
    // mode is the dotting one, and the overwritten bytes would be lost.
    revert_dots(obj);
    l->long_mode = mode & 7;
    nu_label_refr_text(obj);
}

uint32_t nu_label_get_long_mode(const nu_obj_t *obj) { return lab(obj)->long_mode; }

void nu_label_set_text_selection_start(nu_obj_t *obj, uint32_t index) {
    lab(obj)->sel_start = index;
    nu_obj_invalidate(obj);
}
void nu_label_set_text_selection_end(nu_obj_t *obj, uint32_t index) {
    lab(obj)->sel_end = index;
    nu_obj_invalidate(obj);
}
uint32_t nu_label_get_text_selection_start(const nu_obj_t *obj) { return lab(obj)->sel_start; }
uint32_t nu_label_get_text_selection_end(const nu_obj_t *obj) { return lab(obj)->sel_end; }

uint32_t nu_label_get_text_flags(const nu_obj_t *obj) {
    const nu_label_t *l = lab(obj);
    uint32_t flags = NU_TEXT_FLAG_NONE;
    if (l->expand) flags |= NU_TEXT_FLAG_EXPAND;
    // FIT is set only when nothing but the text decides the width: content-sized, no max_width,
    // and no width given by a layout.
    if (nu_obj_get_style_width(obj, NU_PART_MAIN) == NU_SIZE_CONTENT &&
        nu_obj_get_style_max_width(obj, NU_PART_MAIN) == NU_COORD_MAX && !obj->width_by_layout)
        flags |= NU_TEXT_FLAG_FIT;
    return flags;
}

// Besides moving the text, this function's address identifies the horizontal animation:
// nu_anim_get and nu_anim_delete look it up by object and callback. The vertical one below works
// alike.
void nu_label_set_ofs_x_anim(void *obj, int32_t value) {
    lab(static_cast<nu_obj_t *>(obj))->offset.x = value;
    nu_obj_invalidate(static_cast<nu_obj_t *>(obj));
}
void nu_label_set_ofs_y_anim(void *obj, int32_t value) {
    lab(static_cast<nu_obj_t *>(obj))->offset.y = value;
    nu_obj_invalidate(static_cast<nu_obj_t *>(obj));
}

// ---- Refreshing ----

// Copies what a style's animation template sets over a scroll animation:
// its delay only when none is set yet.
static void overwrite_anim_property(nu_anim_t *dst, const nu_anim_t *src, bool playback) {
    // A positive act_time was taken over from a running scroll. Keeping it lets the text move on
    // from where it is instead of starting again.
    if (dst->act_time <= 0) dst->act_time = src->act_time;
    dst->repeat_cnt = src->repeat_cnt;
    dst->repeat_delay = src->repeat_delay;
    dst->completed_cb = src->completed_cb;
    if (playback) dst->playback_delay = src->playback_delay;
}

// Starts (or continues) the scroll of one axis from 0 to `end`.
static void start_scroll(nu_obj_t *obj, nu_anim_exec_xcb_t cb, int32_t end, bool circular, const nu_anim_t *tmpl,
                         uint32_t duration) {
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    nu_anim_set_repeat_count(&a, NU_ANIM_REPEAT_INFINITE);
    if (!circular) {
        nu_anim_set_playback_delay(&a, NU_LABEL_SCROLL_DELAY);
        nu_anim_set_repeat_delay(&a, NU_LABEL_SCROLL_DELAY);
    }
    nu_anim_set_values(&a, 0, end);
    nu_anim_set_exec_cb(&a, cb);
    const nu_anim_t *running = nu_anim_get(obj, cb);
    if (!circular) {
        if (running != NULL && running->act_time < a.duration) {
            a.act_time = running->act_time;
            a.early_apply = 0;
            // The running scroll is on its way back, so the new one takes over that direction too
            // and its values run from end to 0.
            if (running->playback_now) {
                a.playback_now = 1;
                nu_anim_set_values(&a, end, 0);
            }
        }
        nu_anim_set_duration(&a, duration);
        nu_anim_set_playback_duration(&a, duration);
        if (tmpl != NULL) overwrite_anim_property(&a, tmpl, true);
    } else {
        nu_anim_set_duration(&a, duration);
        // With a template, a circular scroll takes the template's act_time and starts over at each
        // refresh; only without one does it take over the running scroll's time.
        if (tmpl != NULL) {
            overwrite_anim_property(&a, tmpl, false);
        } else if (running != NULL && running->act_time < (int32_t)duration) {
            a.act_time = running->act_time;
            a.early_apply = 0;
        }
    }
    nu_anim_start(&a);
}

// Scrolls a text that does not fit: horizontally when it is too wide,
// otherwise vertically when it is too tall; an axis that fits rests at 0.
static void refr_scroll(nu_obj_t *obj, const nu_point_t *size, int32_t cw, int32_t ch, const metrics_t *m,
                        bool circular) {
    nu_label_t *l = lab(obj);
    const nu_anim_t *tmpl = static_cast<const nu_anim_t *>(nu_obj_get_style_anim(obj, NU_PART_MAIN));
    uint32_t duration = (uint32_t)nu_obj_get_style_anim_duration(obj, NU_PART_MAIN);
    // A style without a duration gets one derived from a speed, so longer texts do not simply
    // scroll faster.
    if (duration == 0) duration = nu_anim_speed_clamped(40, 300, 10000);
    bool hor = false;
    if (size->x > cw) {
        // Back and forth, a 160 wide text in a 100 wide label ends at 100 - 160 = -60, where its
        // right edge meets the label's. Circular, it moves by its whole width plus a gap of
        // spaces; draw_main's second copy then stands where the first began, so the jump back to 0
        // does not show.
        int32_t end = circular ? -size->x - nu_font_get_glyph_width(m->font, ' ', ' ') * NU_LABEL_WAIT_CHAR_COUNT
                               : cw - size->x;
        start_scroll(obj, nu_label_set_ofs_x_anim, end, circular, tmpl, duration);
        hor = true;
    } else {
        nu_anim_delete(obj, nu_label_set_ofs_x_anim);
        l->offset.x = 0;
    }
    if (!hor && size->y > ch) {
        // One line height is added to the way. With ch 40, a text 100 tall and lines of 20, the
        // end is 40 - 100 - 20 = -80, which leaves one empty line below the text. Circular, the
        // end is -120, and the second copy drawn 120 lower is then at 0.
        int32_t end = circular ? -size->y - m->line_height : ch - size->y - m->line_height;
        start_scroll(obj, nu_label_set_ofs_y_anim, end, circular, tmpl, duration);
    } else {
        nu_anim_delete(obj, nu_label_set_ofs_y_anim);
        l->offset.y = 0;
    }
}

// Puts "..." at the end of the last visible line of a text too tall for the
// label. A borrowed text is first copied: the label writes only into a buffer
// it owns.
static void refr_dots(nu_obj_t *obj, const nu_point_t *size, int32_t cw, int32_t ch, const metrics_t *m) {
    nu_label_t *l = lab(obj);
    // No dots for a text that fits, that has a single line, or that has no more letters than there
    // are dots. The text must be free of dots on entry, since marking dot_end invalid here gives
    // up the saved bytes; this is why revert_dots comes before each refresh in this file.
    if (size->y <= ch || size->y <= m->line_height || nu_text_utf8_length(l->text) <= NU_LABEL_DOT_NUM) {
        l->dot_end = NU_LABEL_DOT_END_INV;
        return;
    }
    nu_point_t p;
    p.x = cw - (nu_font_get_glyph_width(m->font, '.', '.') + m->letter_space) * NU_LABEL_DOT_NUM;
    int32_t pitch = m->line_height + m->line_space;
    // Finds the bottom of the last line that is fully visible. With lines of 20 and a spacing of 4
    // the pitch is 24: for ch 70, r is 22 and y is 70 - 22 + 20 = 68, the bottom of line three;
    // for ch 60, r is 12 and y is 60 - 12 - 4 = 44, the bottom of line two. The test on pitch
    // avoids a division by zero when a negative spacing cancels the line height.
    int32_t r = pitch > 0 ? ch % pitch : 0;
    p.y = r >= m->line_height ? ch - r + m->line_height : ch - r - m->line_space;
    uint32_t letter = nu_label_get_letter_on(obj, &p);
    if (l->static_txt) {
        l->text = nu_strdup(l->text);
        NU_CHECK(l->text != NULL, "label text allocation failed");
        l->static_txt = 0;
    }
    char *t = l->text;
    uint32_t len = (uint32_t)strlen(t);
    uint32_t b = nu_text_utf8_byte_index(t, letter);
    // Steps back until the dots and their NUL fit into the existing buffer, which is never
    // enlarged. With 10 bytes of text and b at 9, b goes to 7: dots at 7 to 9, NUL at 10. letter
    // follows b because dot_end counts letters.
    while (b + NU_LABEL_DOT_NUM > len && b > 0) {
        nu_text_utf8_prev(t, &b);
        letter--;
    }
    // The bytes of the letters the dots and their NUL cover.
    uint32_t n = 0;
    for (int k = 0; k <= NU_LABEL_DOT_NUM; k++) {
        uint32_t s = b + n >= len ? 1 : nu_text_utf8_size(&t[b + n]);
        // A size of 0, from a byte that starts no letter, counts as 1 so that the loop moves on.
        n += s != 0 ? s : 1;
        if (n > NU_LABEL_DOT_NUM || b + n > len) break;
    }
    if (n > sizeof l->dot.tmp) n = sizeof l->dot.tmp;    // only the first 4 are written over
    memset(l->dot.tmp, 0, sizeof l->dot.tmp);
    memcpy(l->dot.tmp, &t[b], n);
    // Tells the destructor that the saved bytes lie in the label itself and that there is no
    // pointer to free.
    l->dot_tmp_alloc = 0;
    for (int k = 0; k < NU_LABEL_DOT_NUM; k++) t[b + k] = '.';
    t[b + NU_LABEL_DOT_NUM] = '\0';
    // Stored as the letter index behind the dots. The text before them is unchanged, so
    // revert_dots can subtract the dots again and find the same byte.
    l->dot_end = letter + NU_LABEL_DOT_NUM;
}

// In the font code; not part of the toolkit interface.
bool nu_font_lookup_is_builtin(const nu_font_t *font);

void nu_label_refr_text(nu_obj_t *obj) {
    nu_label_t *l = lab(obj);
    if (l->text == NULL) return;
    // Forgets the drawing hint, which belongs to the old line layout.
    l->hint.line_start = -1;
    // Must be set before nu_obj_refresh_self_size, or get_self_size would answer with the size of
    // the old text.
    l->invalid_size_cache = 1;
    // Only the scrolling and the dotting modes use the measured size; for the
    // others the measuring is left out when it cannot be seen either.
    // (A missing font is a fatal error of the metrics below, so it takes the
    // long way.)
    if (l->long_mode != NU_LABEL_LONG_SCROLL && l->long_mode != NU_LABEL_LONG_SCROLL_CIRCULAR &&
        l->long_mode != NU_LABEL_LONG_DOT) {
        const nu_font_t *font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN));
        if (font != NULL && nu_font_lookup_is_builtin(font)) {
            nu_obj_refresh_self_size(obj);
            nu_obj_invalidate(obj);
            return;
        }
    }
    nu_area_t c;
    nu_obj_get_content_coords(obj, &c);
    int32_t cw = nu_area_get_width(&c), ch = nu_area_get_height(&c);
    metrics_t m = metrics(obj);
    nu_point_t size;
    nu_text_get_size(&size, l->text, m.font, m.letter_space, m.line_space, cw, nu_label_get_text_flags(obj));
    nu_obj_refresh_self_size(obj);
    switch (l->long_mode) {
    case NU_LABEL_LONG_SCROLL: refr_scroll(obj, &size, cw, ch, &m, false); break;
    case NU_LABEL_LONG_SCROLL_CIRCULAR: refr_scroll(obj, &size, cw, ch, &m, true); break;
    case NU_LABEL_LONG_DOT: refr_dots(obj, &size, cw, ch, &m); break;
    default: break;
    }
    nu_obj_invalidate(obj);
}

// Puts back the bytes the dots overwrote, up to and including the dots' NUL.
static void revert_dots(nu_obj_t *obj) {
    nu_label_t *l = lab(obj);
    // Does nothing when no dots are in place, so it may be called at any time and more than once.
    if (l->long_mode != NU_LABEL_LONG_DOT || l->dot_end == NU_LABEL_DOT_END_INV || l->text == NULL) return;
    uint32_t b = nu_text_utf8_byte_index(l->text, l->dot_end - NU_LABEL_DOT_NUM);
    uint32_t i = 0;
    // Stops at the dots' own NUL, whose byte is restored after the loop. For "abcdefghijkl" with
    // dots at byte 5 the buffer holds "abcde...", a NUL and "jkl". The loop puts back "fgh", the
    // line after it puts back "i" at byte 8, and the tail, which was never touched, is joined on
    // again.
    while (l->text[b + i] != '\0' && i < sizeof l->dot.tmp) {
        l->text[b + i] = l->dot.tmp[i];
        i++;
    }
    if (i < sizeof l->dot.tmp) l->text[b + i] = l->dot.tmp[i];
    l->dot_end = NU_LABEL_DOT_END_INV;
}

// ---- Letters and points ----

typedef struct {
    uint32_t start;    // byte index of the line's first letter
    uint32_t end;      // byte index behind the line
    int32_t y;         // top of the line in the content area
    bool found;
} line_t;

// How far alignment moves a line to the right of the content's left edge; negative for a centred
// or right-aligned line wider than cw.
static int32_t line_shift(const nu_obj_t *obj, const char *t, const line_t *ln, const metrics_t *m, int32_t cw) {
    uint8_t align = nu_obj_calculate_style_text_align(obj, NU_PART_MAIN, t);
    if (align != NU_TEXT_ALIGN_CENTER && align != NU_TEXT_ALIGN_RIGHT) return 0;
    int32_t lw = nu_text_get_width(&t[ln->start], ln->end - ln->start, m->font, m->letter_space);
    // The halves are rounded separately: cw 100 and lw 61 give 50 - 30 = 20, not 19.
    return align == NU_TEXT_ALIGN_CENTER ? cw / 2 - lw / 2 : cw - lw;
}

// The line holding content-relative height y; a last line that ends at the
// text's NUL takes the NUL in, so a point behind the text finds the end.
static line_t line_at_y(const nu_obj_t *obj, const char *t, int32_t y, const metrics_t *m, int32_t cw) {
    line_t ln = {0, 0, 0, false};
    uint32_t flags = nu_label_get_text_flags(obj);
    while (t[ln.start] != '\0') {
        ln.end = ln.start + nu_text_find_line_end(&t[ln.start], m->font, m->letter_space, cw, NULL, flags);
        // Takes the first line whose bottom is not above y, so the gap between two lines belongs
        // to the lower one and a negative y finds the first line. With lines of 20 and a spacing
        // of 4, y = 22 is past line one and falls to line two.
        if (y <= ln.y + m->line_height) {
            // A text that ends in a newline is not extended, because its end lies on the empty
            // line below.
            if (ln.end > 0 && t[ln.end - 1] != '\n' && t[ln.end] == '\0') ln.end++;
            ln.found = true;
            return ln;
        }
        ln.y += m->line_height + m->line_space;
        ln.start = ln.end;
    }
    // y is below all lines: found stays false, and start and end both point at the NUL.
    ln.end = ln.start;
    return ln;
}

// The point is relative to the label's outer corner, hence the padding taken off. The result is a
// letter index, not a byte index; a point below all lines gives the index behind the last letter.
uint32_t nu_label_get_letter_on(const nu_obj_t *obj, const nu_point_t *point) {
    NU_CHECK_NULL(point);
    const char *t = lab(obj)->text;
    if (t == NULL || t[0] == '\0') return 0;
    nu_point_t p = {point->x - nu_obj_get_style_pad_left(obj, NU_PART_MAIN),
                    point->y - nu_obj_get_style_pad_top(obj, NU_PART_MAIN)};
    metrics_t m = metrics(obj);
    int32_t cw = nu_obj_get_content_width(obj);
    line_t ln = line_at_y(obj, t, p.y, &m, cw);
    int32_t x = line_shift(obj, t, &ln, &m, cw);
    uint32_t i = ln.start;
    while (i < ln.end) {
        uint32_t at = i, letter, next;
        nu_text_read_letter_pair(t, &letter, &next, &i);
        int32_t gw = nu_font_get_glyph_width(m.font, letter, next);
        // The gap after a letter counts for the next one. A point right of a wrapped line stops at
        // that line's last letter instead of running into the next line. On the last line the NUL
        // is included: for "Hi" with letters 10 wide and no spacing, x = 25 passes both letters
        // and gives index 2.
        if (p.x < x + gw || i == ln.end || t[at] == '\0') {
            i = at;
            break;
        }
        x += gw + m.letter_space;
    }
    return nu_text_utf8_letter_index(t, i);
}

// Gives the letter's top left corner relative to the content area, without padding.
void nu_label_get_letter_pos(const nu_obj_t *obj, uint32_t letter_index, nu_point_t *pos) {
    NU_CHECK_NULL(pos);
    const char *t = lab(obj)->text;
    int32_t cw = nu_obj_get_content_width(obj);
    // Without text there is no line to measure, so the position follows from the alignment alone:
    // 0, the middle or the right edge.
    if (t == NULL || t[0] == '\0') {
        uint8_t align = nu_obj_calculate_style_text_align(obj, NU_PART_MAIN, "");
        pos->y = 0;
        pos->x = align == NU_TEXT_ALIGN_RIGHT ? cw : align == NU_TEXT_ALIGN_CENTER ? cw / 2 : 0;
        return;
    }
    metrics_t m = metrics(obj);
    uint32_t flags = nu_label_get_text_flags(obj);
    uint32_t byte = nu_text_utf8_byte_index(t, letter_index);
    line_t ln = {0, 0, 0, true};
    for (;;) {
        ln.end = ln.start + nu_text_find_line_end(&t[ln.start], m.font, m.letter_space, cw, NULL, flags);
        // An index equal to a line's end belongs to the start of the next line, except on the last
        // line, where it is the end of the text.
        if (byte < ln.end || t[ln.end] == '\0') break;
        ln.y += m.line_height + m.line_space;
        ln.start = ln.end;
    }
    // Behind a final newline the position is on an empty line that the loop does not reach. For
    // "ab\n" and index 3 the loop stops on line one, then y moves down one line and the width
    // becomes 0.
    if (byte > 0 && (t[byte - 1] == '\n' || t[byte - 1] == '\r') && t[byte] == '\0') {
        ln.y += m.line_height + m.line_space;
        ln.start = ln.end = byte;
    }
    if (byte > ln.end) byte = ln.end;
    int32_t x = nu_text_get_width(&t[ln.start], byte - ln.start, m.font, m.letter_space);
    // Adds the space between the previous letter and this one; the first letter of a line has none
    // before it.
    if (byte != ln.start) x += m.letter_space;
    pos->x = x + line_shift(obj, t, &ln, &m, cw);
    pos->y = ln.y;
}

// Here pos is relative to the content area, since no padding is taken off, unlike in
// nu_label_get_letter_on.
bool nu_label_is_char_under_pos(const nu_obj_t *obj, const nu_point_t *pos) {
    NU_CHECK_NULL(pos);
    const char *t = lab(obj)->text;
    if (t == NULL || t[0] == '\0') return false;
    metrics_t m = metrics(obj);
    int32_t cw = nu_obj_get_content_width(obj);
    line_t ln = line_at_y(obj, t, pos->y, &m, cw);
    if (!ln.found) return false;
    int32_t x = line_shift(obj, t, &ln, &m, cw), last_x = x;
    uint32_t i = ln.start, letter = 0, next = 0;
    while (i < ln.end) {
        nu_text_read_letter_pair(t, &letter, &next, &i);
        last_x = x;
        x += nu_font_get_glyph_width(m.font, letter, next);
        if (pos->x < x) break;
        x += m.letter_space;
    }
    // Allows a small margin around the last letter read. With a glyph of 10, a spacing of 2 and
    // last_x at 24, x from 22 to 37 counts as a hit; further right is the empty rest of the line.
    int32_t reach = nu_font_get_glyph_width(m.font, letter, next) + m.letter_space + 1;
    return pos->x >= last_x - m.letter_space && pos->x <= last_x + reach;
}

// ---- Class ----

static void label_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_label_t *l = lab(obj);
    // The fields come first because the two setters at the end already read them: revert_dots
    // looks at dot_end and text, and the refresh returns early while text is NULL.
    l->text = NULL;
    memset(&l->dot, 0, sizeof l->dot);
    l->dot_tmp_alloc = 0;
    l->static_txt = 0;
    l->long_mode = 0;
    l->expand = 0;
    l->dot_end = NU_LABEL_DOT_END_INV;
    l->hint.line_start = -1;
    l->hint.y = l->hint.coord_y = 0;
    l->sel_start = l->sel_end = NU_LABEL_TEXT_SELECTION_OFF;
    l->offset.x = l->offset.y = 0;
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CLICKABLE);
    nu_label_set_long_mode(obj, NU_LABEL_LONG_WRAP);
    nu_label_set_text(obj, "Text");
}

static void label_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_label_t *l = lab(obj);
    if (l->dot_tmp_alloc) nu_free(l->dot.tmp_ptr);
    l->dot_tmp_alloc = 0;
    if (!l->static_txt) nu_free(l->text);
    // Drawing and refreshing return early on a NULL text, so neither can reach the freed buffer.
    l->text = NULL;
}

// The self size: the text measured at the content width (or unlimited for
// a content-sized label), no wider than the max_width style allows.
static void get_self_size(nu_obj_t *obj, nu_point_t *p) {
    nu_label_t *l = lab(obj);
    // Measuring a text is costly, so the result is kept until nu_label_refr_text marks it stale.
    if (l->invalid_size_cache) {
        metrics_t m = metrics(obj);
        int32_t w = nu_obj_get_content_width(obj);
        // The content width of a content-sized label depends on the very size asked for here, so
        // it cannot serve as the limit.
        if (nu_obj_get_style_width(obj, NU_PART_MAIN) == NU_SIZE_CONTENT && !obj->width_by_layout) w = NU_COORD_MAX;
        int32_t max_w = nu_obj_get_style_max_width(obj, NU_PART_MAIN);
        if (max_w != NU_COORD_MAX) {
            nu_obj_t *parent = nu_obj_get_parent(obj);
            // A percentage refers to the parent's content width and becomes 0 without a parent.
            if (nu_coord_is_pct(max_w)) max_w = parent != NULL ? nu_pct_to_px(max_w, nu_obj_get_content_width(parent)) : 0;
            // max_width covers the whole widget, but only the text is measured. 50% of a 200 wide
            // parent is 100; with paddings of 8 and a border of 2 on both sides, 100 - 16 - 4 = 80
            // remain for the text. A negative rest becomes 0.
            max_w -= nu_obj_get_style_pad_left(obj, NU_PART_MAIN) + nu_obj_get_style_pad_right(obj, NU_PART_MAIN) +
                     2 * nu_obj_get_style_border_width(obj, NU_PART_MAIN);
            if (max_w < w) w = max_w < 0 ? 0 : max_w;
        }
        nu_text_get_size(&l->size_cache, l->text != NULL ? l->text : "", m.font, m.letter_space, m.line_space, w,
                         l->expand ? NU_TEXT_FLAG_EXPAND : NU_TEXT_FLAG_NONE);
        l->invalid_size_cache = 0;
    }
    // The size is only ever raised, so a larger one already in p stays.
    if (p->x < l->size_cache.x) p->x = l->size_cache.x;
    if (p->y < l->size_cache.y) p->y = l->size_cache.y;
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    nu_label_t *l = lab(obj);
    if (l->text == NULL) return;
    nu_area_t txt;
    nu_obj_get_content_coords(obj, &txt);
    uint32_t flags = nu_label_get_text_flags(obj);
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.text = l->text;
    d.ofs_x = l->offset.x;
    d.ofs_y = l->offset.y;
    // The hint is for tall texts only. Circular scrolling goes without it because it draws the
    // same text twice at different offsets.
    if (l->long_mode != NU_LABEL_LONG_SCROLL_CIRCULAR && nu_area_get_height(&txt) >= NU_LABEL_HINT_HEIGHT_LIMIT)
        d.hint = &l->hint;
    d.flag = (uint8_t)flags;
    nu_obj_init_draw_label_dsc(obj, NU_PART_MAIN, &d);
    if (d.align == NU_TEXT_ALIGN_AUTO) d.align = NU_TEXT_ALIGN_LEFT;
    d.sel_start = l->sel_start;
    d.sel_end = l->sel_end;
    if (d.sel_start != NU_DRAW_LABEL_NO_TXT_SEL && d.sel_end != NU_DRAW_LABEL_NO_TXT_SEL) {
        d.sel_color = nu_obj_get_style_text_color_filtered(obj, NU_PART_SELECTED);
        d.sel_bg_color = nu_obj_get_style_bg_color(obj, NU_PART_SELECTED);
    }
    bool scroll = l->long_mode == NU_LABEL_LONG_SCROLL || l->long_mode == NU_LABEL_LONG_SCROLL_CIRCULAR;
    int32_t cw = nu_area_get_width(&txt), ch = nu_area_get_height(&txt);
    nu_point_t size = {0, 0};
    if (scroll) {
        nu_text_get_size(&size, l->text, d.font, d.letter_space, d.line_space, NU_COORD_MAX, flags);
        // A centred or right-aligned text that is too wide would start left of the label: 160 in
        // 100, centred, at -30. The offsets of refr_scroll assume a start at 0, so such a text is
        // drawn left-aligned.
        if ((d.align == NU_TEXT_ALIGN_CENTER || d.align == NU_TEXT_ALIGN_RIGHT) && size.x > cw)
            d.align = NU_TEXT_ALIGN_LEFT;
    }
    nu_area_t clip;
    // Nothing of the text area is visible. The return comes before the layer's clip area is
    // changed, so nothing has to be restored.
    if (!nu_area_get_overlap(&clip, &txt, &layer->_clip_area)) return;
    if (l->long_mode == NU_LABEL_LONG_WRAP) {
        // A wrapped text follows the widget's own scroll position, and its area reaches down to
        // the widget's lower edge.
        txt.y1 -= nu_obj_get_scroll_top(obj);
        txt.y2 = obj->coords.y2;
    }
    nu_area_t saved = layer->_clip_area;
    // Scrolled text runs out of the content area by design, so drawing is limited to it. The old
    // area is put back at the end because later drawing on this layer uses it too.
    if (scroll) layer->_clip_area = clip;
    nu_draw_label(layer, &d, &txt);
    if (l->long_mode == NU_LABEL_LONG_SCROLL_CIRCULAR) {
        if (size.x > cw) {
            // The second copy follows the first at the distance refr_scroll used for its end
            // value; the two must stay equal, or the text jumps when the animation repeats.
            d.ofs_x = l->offset.x + size.x + nu_font_get_glyph_width(d.font, ' ', ' ') * NU_LABEL_WAIT_CHAR_COUNT;
            d.ofs_y = l->offset.y;
            nu_draw_label(layer, &d, &txt);
        }
        if (size.y > ch) {
            d.ofs_x = l->offset.x;
            d.ofs_y = l->offset.y + size.y + nu_font_get_line_height(d.font);
            nu_draw_label(layer, &d, &txt);
        }
    }
    layer->_clip_area = saved;
}

static void label_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class goes first, and the label leaves the event alone unless the result is OK.
    if (nu_obj_event_base(&nu_label_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_SIZE_CHANGED:
    case NU_EVENT_STYLE_CHANGED:
        // Line breaks, dots and scroll ends all depend on size and style. The dots are taken out
        // first so that the refresh measures the full text.
        revert_dots(obj);
        nu_label_refr_text(obj);
        break;
    case NU_EVENT_REFR_EXT_DRAW_SIZE: {
        const nu_font_t *font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN));
        // Room for glyphs that reach beyond their box: a quarter of the line height, so 5 pixels
        // for a line of 20.
        nu_event_set_ext_draw_size(e, nu_font_get_line_height(font) / 4);
        break;
    }
    case NU_EVENT_GET_SELF_SIZE: get_self_size(obj, static_cast<nu_point_t *>(nu_event_get_param(e))); break;
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
