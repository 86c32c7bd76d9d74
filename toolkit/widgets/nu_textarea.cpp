// The text area widget.
#include "toolkit/widgets/nu_textarea.h"

#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_font.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/widgets/nu_label.h"
#include <string.h>

// Edits text held in a child label and draws a cursor, a placeholder and a selection on top of
// that. Positions count letters, not bytes. In password mode the label shows bullets while pwd_tmp
// keeps the real text, and edits are made to both at the same letter position. An insertion passes
// the INSERT handler, and the letter checks if there are any, then changes the label, the real
// text and the cursor, and ends with VALUE_CHANGED. Cursor moves go through
// nu_textarea_set_cursor_pos, which scrolls the cursor into view and refreshes its cached area.
static void textarea_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void textarea_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void textarea_event(const nu_obj_class_t *, nu_event_t *e);

// A destructor is needed because the record owns three heap strings and is the target of two
// animations.
const nu_obj_class_t nu_textarea_class = {&nu_obj_class, textarea_constructor, textarea_destructor, textarea_event,
                                          NULL, "textarea", 260, 130, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                          NU_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(nu_textarea_t), 0};

// Sent with INSERT when a letter is about to be removed, so a handler can tell a deletion from
// typing; 127 is the ASCII DEL code.
static const char DEL_TEXT[2] = {127, 0};

static nu_textarea_t *ta_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_textarea_t *>(const_cast<nu_obj_t *>(obj));
}

static void refr_cursor_area(nu_obj_t *obj);
static void start_cursor_blink(nu_obj_t *obj);
static void pwd_char_hider(nu_obj_t *obj);
static void pwd_auto_hide(nu_obj_t *obj);

nu_obj_t *nu_textarea_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_textarea_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// A copy of txt when it lies inside one of the buffers an edit is about to
// resize or empty; txt itself otherwise.
static const char *detach(nu_obj_t *obj, const char *txt) {
    nu_textarea_t *t = ta_of(obj);
    const char *bufs[2] = {nu_label_get_text(t->label), t->pwd_tmp};
    for (const char *b : bufs) {
        if (b == NULL) continue;
        uintptr_t lo = (uintptr_t)b, at = (uintptr_t)txt;
        // The end is included, so a pointer to the terminator counts as inside too. The comparison
        // is made on integers because ordering pointers into different blocks is not defined.
        if (at >= lo && at <= lo + strlen(b)) {
            char *copy = nu_strdup(txt);
            NU_CHECK(copy != NULL, "text area text allocation failed");
            return copy;
        }
    }
    return txt;
}

// Sends INSERT with the text about to go in; true when it may go in as it
// is. A handler's other replacement is inserted in its place.
static bool insert_handler(nu_obj_t *obj, const char *txt) {
    // Cleared first so that a replacement left from an earlier call cannot affect this insertion.
    NU_GLOBAL(textarea_insert_replace) = NULL;
    nu_obj_send_event(obj, NU_EVENT_INSERT, const_cast<char *>(txt));
    const char *rep = NU_GLOBAL(textarea_insert_replace);
    NU_GLOBAL(textarea_insert_replace) = NULL;
    if (rep == NULL) return true;
    // An empty replacement is how a handler refuses the edit.
    if (rep[0] == '\0') return false;
    // This also ends the recursion: the replacement gets an INSERT event of its own, and a handler
    // that answers with the same text again lets it through here.
    if (strcmp(rep, txt) == 0) return true;
    // The nested call does the whole edit, including its events, so the caller is told to stop.
    nu_textarea_add_text(obj, rep);
    return false;
}

static bool char_accepted(nu_obj_t *obj, uint32_t c) {
    nu_textarea_t *t = ta_of(obj);
    // The limit counts letters of the real text, and 0 means no limit. With a limit of 4, "abcd"
    // refuses a fifth letter.
    if (t->max_length > 0 && nu_text_utf8_length(nu_textarea_get_text(obj)) >= t->max_length) return false;
    // An empty list accepts everything, like no list.
    if (t->accepted_chars != NULL && t->accepted_chars[0] != '\0') {
        uint32_t i = 0;
        while (t->accepted_chars[i] != '\0') {
            if (nu_text_utf8_next(t->accepted_chars, &i) == c) return true;
        }
        return false;
    }
    return true;
}

static void placeholder_invalidate(nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    const char *txt = nu_textarea_get_text(obj);
    // The placeholder shows only while the text is empty, so this is called before an insertion,
    // when it is about to vanish, and after a deletion, when it may come back.
    if (t->placeholder_txt != NULL && t->placeholder_txt[0] != '\0' && (txt == NULL || txt[0] == '\0'))
        nu_obj_invalidate(obj);
}

// Inserts txt into the real text of password mode at letter pos.
static void pwd_insert(nu_obj_t *obj, uint32_t pos, const char *txt) {
    nu_textarea_t *t = ta_of(obj);
    size_t old = t->pwd_tmp != NULL ? strlen(t->pwd_tmp) : 0;
    // nu_realloc also serves the first insertion, when there is no block yet. Adding "de" to "abc"
    // asks for 3 + 2 + 1 bytes.
    char *grown = static_cast<char *>(nu_realloc(t->pwd_tmp, old + strlen(txt) + 1));
    NU_CHECK(grown != NULL, "text area text allocation failed");
    // A fresh block has no terminator, and the insertion below needs a valid string.
    if (t->pwd_tmp == NULL) grown[0] = '\0';
    t->pwd_tmp = grown;
    nu_text_insert_at(t->pwd_tmp, pos, txt);
    pwd_auto_hide(obj);
}

// Takes c as the UTF-8 bytes of one letter with the first byte lowest, not as a code point: the
// bytes C3 A9 arrive as 0xA9C3.
void nu_textarea_add_char(nu_obj_t *obj, uint32_t c) {
    nu_textarea_t *t = ta_of(obj);
    if (t->one_line && (c == '\n' || c == '\r')) return;
    char letter[5] = {0};
    // Unpacks up to the first zero byte. The fifth element of letter stays 0 and ends a four-byte
    // letter.
    for (int i = 0; i < 4 && (c >> (8 * i)) != 0; i++) letter[i] = (char)((c >> (8 * i)) & 0xFF);
    if (!insert_handler(obj, letter)) return;
    uint32_t i = 0;
    // Acceptance is tested on the decoded code point, since the accepted list is decoded the same
    // way.
    if (!char_accepted(obj, nu_text_utf8_next(letter, &i))) return;
    // Turns the previously typed letter into a bullet before the new one goes in, so that only the
    // newest input is readable.
    if (t->pwd_mode) pwd_char_hider(obj);
    placeholder_invalidate(obj);
    nu_label_ins_text(t->label, t->cursor.pos, letter);
    nu_textarea_clear_selection(obj);
    // Uses the same position as the label insertion, so it has to come before the cursor moves.
    if (t->pwd_mode) pwd_insert(obj, t->cursor.pos, letter);
    nu_textarea_set_cursor_pos(obj, (int32_t)(t->cursor.pos + 1));
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
}

// Adds the letters of txt one by one, each with its own INSERT event,
// acceptance check and VALUE_CHANGED.
static void add_each_letter(nu_obj_t *obj, const char *txt) {
    uint32_t i = 0;
    while (txt[i] != '\0') {
        uint32_t start = i, packed = 0;
        nu_text_utf8_next(txt, &i);
        // Packs the bytes the way nu_textarea_add_char unpacks them: C3 goes to bits 0 to 7 and A9
        // to bits 8 to 15.
        for (uint32_t k = start; k < i && k - start < 4; k++) packed |= (uint32_t)(uint8_t)txt[k] << (8 * (k - start));
        nu_textarea_add_char(obj, packed);
    }
}

void nu_textarea_add_text(nu_obj_t *obj, const char *txt) {
    NU_CHECK_NULL(txt);
    nu_textarea_t *t = ta_of(obj);
    // Has to come before the hider, which replaces the label's text and would invalidate a pointer
    // into it.
    txt = detach(obj, txt);
    if (t->pwd_mode) pwd_char_hider(obj);
    // With a list or a limit part of the text may be refused, so each letter is checked alone.
    // Otherwise the whole text goes in with one INSERT and one VALUE_CHANGED.
    if (t->accepted_chars != NULL || t->max_length > 0) {
        add_each_letter(obj, txt);
        return;
    }
    if (!insert_handler(obj, txt)) return;
    placeholder_invalidate(obj);
    nu_label_ins_text(t->label, t->cursor.pos, txt);
    nu_textarea_clear_selection(obj);
    if (t->pwd_mode) pwd_insert(obj, t->cursor.pos, txt);
    // Advances by letters, so a two-byte letter moves the cursor by one.
    nu_textarea_set_cursor_pos(obj, (int32_t)(t->cursor.pos + nu_text_utf8_length(txt)));
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
}

// Removes the letter before the cursor. A selection is dropped, not deleted, and at position 0
// nothing happens and no event is sent.
void nu_textarea_delete_char(nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    uint32_t pos = t->cursor.pos;
    if (pos == 0) return;
    if (!insert_handler(obj, DEL_TEXT)) return;
    char *label_txt = const_cast<char *>(nu_label_get_text(t->label));
    // Shortens the label's own buffer in place; setting the same text again makes the label take
    // note of the change.
    nu_text_remove_range(label_txt, pos - 1, 1);
    nu_label_set_text(t->label, label_txt);
    nu_textarea_clear_selection(obj);
    placeholder_invalidate(obj);
    if (t->pwd_mode && t->pwd_tmp != NULL) {
        // The real text loses the letter at the same index, which keeps it in step with the
        // bullets.
        nu_text_remove_range(t->pwd_tmp, pos - 1, 1);
        char *shrunk = static_cast<char *>(nu_realloc(t->pwd_tmp, strlen(t->pwd_tmp) + 1));
        NU_CHECK(shrunk != NULL, "text area text allocation failed");
        t->pwd_tmp = shrunk;
    }
    nu_textarea_set_cursor_pos(obj, (int32_t)(pos - 1));
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
}

// Steps over the next letter and deletes it backwards. At the end of the text the step is clamped,
// the position stays the same, and nothing is deleted.
void nu_textarea_delete_char_forward(nu_obj_t *obj) {
    uint32_t before = ta_of(obj)->cursor.pos;
    nu_textarea_cursor_right(obj);
    if (ta_of(obj)->cursor.pos != before) nu_textarea_delete_char(obj);
}

void nu_textarea_set_text(nu_obj_t *obj, const char *txt) {
    NU_CHECK_NULL(txt);
    nu_textarea_t *t = ta_of(obj);
    txt = detach(obj, txt);
    nu_textarea_clear_selection(obj);
    if (t->accepted_chars != NULL || t->max_length > 0) {
        // Password mode keeps what was accepted as the real text.
        nu_label_set_text(t->label, "");
        // Letters are inserted at the cursor, so it has to be moved onto the emptied text first.
        nu_textarea_set_cursor_pos(obj, NU_TEXTAREA_CURSOR_LAST);
        // The real text is emptied too, because the length limit is counted on it.
        if (t->pwd_mode && t->pwd_tmp != NULL) t->pwd_tmp[0] = '\0';
        // Each accepted letter sends its own VALUE_CHANGED, and one more follows at the end of the
        // function.
        add_each_letter(obj, txt);
        placeholder_invalidate(obj);
    } else {
        // With no list or limit the text is set as a whole and no INSERT event is sent.
        nu_label_set_text(t->label, txt);
        nu_textarea_set_cursor_pos(obj, NU_TEXTAREA_CURSOR_LAST);
        placeholder_invalidate(obj);
        if (t->pwd_mode) {
            char *copy = nu_strdup(txt);
            NU_CHECK(copy != NULL, "text area text allocation failed");
            nu_free(t->pwd_tmp);
            t->pwd_tmp = copy;
            // The label holds the readable text at this point; it turns into bullets at once or
            // after the show time.
            pwd_auto_hide(obj);
        }
    }
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
}

// Frees *slot and keeps a copy of txt there (copied before the old one goes).
static void replace_owned(char **slot, const char *txt) {
    char *copy = nu_strdup(txt);
    NU_CHECK(copy != NULL, "text area text allocation failed");
    nu_free(*slot);
    *slot = copy;
}

void nu_textarea_set_placeholder_text(nu_obj_t *obj, const char *txt) {
    NU_CHECK_NULL(txt);
    nu_textarea_t *t = ta_of(obj);
    // An empty placeholder is stored as null, which the getter turns back into an empty string.
    if (txt[0] == '\0') {
        nu_free(t->placeholder_txt);
        t->placeholder_txt = NULL;
    } else {
        replace_owned(&t->placeholder_txt, txt);
    }
    nu_obj_invalidate(obj);
}

// ---- Cursor ----

static int32_t main_line_height(nu_obj_t *obj) {
    return nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN)));
}

void nu_textarea_set_cursor_pos(nu_obj_t *obj, int32_t pos) {
    nu_textarea_t *t = ta_of(obj);
    // An unchanged position skips everything below, including the scroll and the cached area.
    if ((uint32_t)pos == t->cursor.pos) return;
    int32_t n = (int32_t)nu_text_utf8_length(nu_label_get_text(t->label));
    // Negative positions count from the end: with 5 letters, -2 becomes 3, and -9 becomes -4 and
    // then 0.
    if (pos < 0) pos = n + pos;
    if (pos < 0) pos = 0;
    if (pos > n || pos == NU_TEXTAREA_CURSOR_LAST) pos = n;
    t->cursor.pos = (uint32_t)pos;
    // Letter positions and scroll offsets are read next and need a current layout.
    nu_obj_update_layout(obj);
    nu_point_t p;
    nu_label_get_letter_pos(t->label, (uint32_t)pos, &p);
    int32_t h = main_line_height(obj);
    int32_t top = nu_obj_get_scroll_top(obj), ch = nu_obj_get_content_height(obj);
    // Scrolls just enough to show the cursor's line. With a line height of 20, a view of 100 and a
    // scroll of 40, a line at 130 ends at 110 within the view, so the new offset is 130 - 100 + 20
    // = 50.
    if (p.y < top) nu_obj_scroll_to_y(obj, p.y, true);
    else if (p.y + h - top > ch) nu_obj_scroll_to_y(obj, p.y - ch + h, true);
    int32_t left = nu_obj_get_scroll_left(obj), cw = nu_obj_get_content_width(obj);
    // The horizontal check uses the line height as the room to keep for the cursor.
    if (p.x < left) nu_obj_scroll_to_x(obj, p.x, true);
    else if (p.x + h - left > cw) nu_obj_scroll_to_x(obj, p.x - cw + h, true);
    // Remembers the column for moves up and down.
    t->cursor.valid_x = p.x;
    start_cursor_blink(obj);
    refr_cursor_area(obj);
}

static void invalidate_cursor(nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    nu_area_t a = t->cursor.area;
    // The cached area is relative to the label, so it stays right when the label is scrolled.
    nu_area_move(&a, t->label->coords.x1, t->label->coords.y1);
    nu_obj_invalidate_area(obj, &a);
}

// Works out the cursor's rectangle and the byte offset of the letter it covers. Has to run again
// whenever the text, the font or the position changes.
static void refr_cursor_area(nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    const nu_font_t *font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN));
    int32_t h = nu_font_get_line_height(font);
    int32_t line_space = nu_obj_get_style_text_line_space(obj, NU_PART_MAIN);
    const char *txt = nu_label_get_text(t->label);
    uint32_t byte = nu_text_utf8_byte_index(txt, t->cursor.pos), next = byte;
    uint32_t letter = txt[byte] != '\0' ? nu_text_utf8_next(txt, &next) : 0;
    // At a line break or the end of the text there is no glyph to cover, so the cursor is as wide
    // as a space.
    uint32_t shown = (letter == 0 || letter == '\n' || letter == '\r') ? ' ' : letter;
    int32_t w = nu_font_get_glyph_width(font, shown, 0);
    nu_point_t p;
    nu_label_get_letter_pos(t->label, t->cursor.pos, &p);
    uint32_t align = nu_obj_get_style_text_align(t->label, NU_PART_MAIN);
    // A letter that would cross the label's right edge puts the cursor at the start of the next
    // line. One-line and right-aligned texts are left out of this.
    if (t->label->coords.x1 + p.x + w > t->label->coords.x2 && !t->one_line && align != NU_TEXT_ALIGN_RIGHT) {
        p.x = 0;
        p.y += h + line_space;
        if (letter != 0) {
            // The cursor now stands on the letter after the one that did not fit, so both the
            // offset and the width are taken from that one.
            byte = next;
            uint32_t after = byte;
            uint32_t l2 = txt[byte] != '\0' ? nu_text_utf8_next(txt, &after) : 0;
            w = nu_font_get_glyph_width(font, (l2 == 0 || l2 == '\n' || l2 == '\r') ? ' ' : l2, 0);
        }
    }
    // draw_cursor starts from this offset when it redraws the covered letter.
    t->cursor.txt_byte_pos = byte;
    int32_t b = nu_obj_get_style_border_width(obj, NU_PART_CURSOR);
    nu_area_t area;
    area.x1 = p.x - nu_obj_get_style_pad_left(obj, NU_PART_CURSOR) - b;
    area.y1 = p.y - nu_obj_get_style_pad_top(obj, NU_PART_CURSOR) - b;
    // Area ends are inclusive: with no padding or border, x 10 and width 8 give 10 to 17.
    area.x2 = p.x + nu_obj_get_style_pad_right(obj, NU_PART_CURSOR) + b + w - 1;
    area.y2 = p.y + nu_obj_get_style_pad_bottom(obj, NU_PART_CURSOR) + b + h - 1;
    // Marks the old place for redraw before the new area is stored; the second call marks the new
    // place.
    invalidate_cursor(obj);
    t->cursor.area = area;
    invalidate_cursor(obj);
}

static void cursor_blink_anim(void *var, int32_t show) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(var);
    nu_textarea_t *t = ta_of(obj);
    // Redraws only when the state flips, not on every animation step.
    if ((uint32_t)(show != 0) != t->cursor.show) {
        t->cursor.show = show != 0;
        invalidate_cursor(obj);
    }
}

static void start_cursor_blink(nu_obj_t *obj) {
    int32_t time = nu_obj_get_style_anim_duration(obj, NU_PART_CURSOR);
    // A duration of 0 means a steady cursor: the blinking stops and the cursor stays shown.
    if (time == 0) {
        nu_anim_delete(obj, cursor_blink_anim);
        ta_of(obj)->cursor.show = 1;
        return;
    }
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    nu_anim_set_exec_cb(&a, cursor_blink_anim);
    nu_anim_set_duration(&a, (uint32_t)time);
    nu_anim_set_playback_duration(&a, (uint32_t)time);
    nu_anim_set_values(&a, 1, 0);
    // The step path holds the start value until the end of each run. With equal forward and
    // playback times the cursor is shown for one duration and hidden for the next.
    nu_anim_set_path_cb(&a, nu_anim_path_step);
    nu_anim_set_repeat_count(&a, NU_ANIM_REPEAT_INFINITE);
    nu_anim_start(&a);
}

void nu_textarea_set_cursor_click_pos(nu_obj_t *obj, bool en) { ta_of(obj)->cursor.click_pos = en; }

void nu_textarea_cursor_right(nu_obj_t *obj) {
    // Past the end this is clamped to the text length.
    nu_textarea_set_cursor_pos(obj, (int32_t)(ta_of(obj)->cursor.pos + 1));
}

void nu_textarea_cursor_left(nu_obj_t *obj) {
    uint32_t pos = ta_of(obj)->cursor.pos;
    // The check is needed because -1 would count from the end and jump to the last letter.
    if (pos > 0) nu_textarea_set_cursor_pos(obj, (int32_t)(pos - 1));
}

// Moves the cursor to the letter dy below (or above) its own at valid_x,
// keeping valid_x.
static void cursor_vertical(nu_obj_t *obj, bool down) {
    nu_textarea_t *t = ta_of(obj);
    int32_t h = main_line_height(obj) + nu_obj_get_style_text_line_space(obj, NU_PART_MAIN);
    nu_point_t p;
    nu_label_get_letter_pos(t->label, t->cursor.pos, &p);
    if (down) {
        // The extra pixel lands the point inside the neighbouring line. With a pitch of 24, going
        // down from y 0 gives 25, and going up from 24 gives 1.
        p.y += h + 1;
        // Below the last line there is nowhere to go, so the cursor stays.
        if (p.y >= nu_obj_get_height(t->label)) return;
    } else {
        p.y -= h - 1;
    }
    p.x = t->cursor.valid_x;
    // nu_textarea_set_cursor_pos overwrites valid_x with the x it really reached. Putting the old
    // one back lets the cursor return to its column after crossing a short line.
    int32_t keep = t->cursor.valid_x;
    nu_textarea_set_cursor_pos(obj, (int32_t)nu_label_get_letter_on(t->label, &p));
    t->cursor.valid_x = keep;
}

void nu_textarea_cursor_down(nu_obj_t *obj) { cursor_vertical(obj, true); }
void nu_textarea_cursor_up(nu_obj_t *obj) { cursor_vertical(obj, false); }

// ---- Password mode ----

static const char *default_bullet(nu_obj_t *obj) {
    nu_font_glyph_dsc_t g;
    const nu_font_t *font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN));
    // Uses the bullet U+2022 if the font has a glyph for it, and an asterisk otherwise.
    return nu_font_get_glyph_dsc(font, &g, 0x2022, 0) ? "\xE2\x80\xA2" : "*";
}

// Replaces the label's text with one bullet per letter and leaves pwd_tmp alone. Label and real
// text keep the same letter positions as long as the bullet is a single letter.
static void pwd_char_hider(nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    if (!t->pwd_mode) return;
    const char *txt = nu_label_get_text(t->label);
    uint32_t n = nu_text_utf8_length(txt);
    if (n == 0) return;
    const char *bullet = nu_textarea_get_password_bullet(obj);
    size_t bl = strlen(bullet);
    char *shown = static_cast<char *>(nu_malloc(bl * n + 1));
    NU_CHECK(shown != NULL, "text area text allocation failed");
    for (uint32_t i = 0; i < n; i++) memcpy(shown + i * bl, bullet, bl);
    shown[bl * n] = '\0';
    nu_label_set_text(t->label, shown);
    nu_free(shown);
    // Bullets differ in width from the letters they replace, so the cursor's area has to be worked
    // out again.
    refr_cursor_area(obj);
}

// Does nothing by itself: the animation serves as a timer, and this function is the key by which
// it is deleted.
static void pwd_anim_exec(void *, int32_t) {}

static void pwd_anim_ready(nu_anim_t *a) { pwd_char_hider(static_cast<nu_obj_t *>(a->var)); }

static void pwd_auto_hide(nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    // With no show time the letters are hidden at once; otherwise the animation's completion hides
    // them later.
    if (t->pwd_show_time == 0) {
        pwd_char_hider(obj);
        return;
    }
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    nu_anim_set_exec_cb(&a, pwd_anim_exec);
    nu_anim_set_duration(&a, t->pwd_show_time);
    nu_anim_set_values(&a, 0, 1);
    nu_anim_set_path_cb(&a, nu_anim_path_step);
    nu_anim_set_completed_cb(&a, pwd_anim_ready);
    nu_anim_start(&a);
}

void nu_textarea_set_password_mode(nu_obj_t *obj, bool en) {
    nu_textarea_t *t = ta_of(obj);
    if ((bool)t->pwd_mode == en) return;
    if (en) {
        // The readable text is copied first, because the hider is about to overwrite the label
        // with bullets.
        replace_owned(&t->pwd_tmp, nu_label_get_text(t->label));
        // Has to be set before the hider, which returns at once outside password mode.
        t->pwd_mode = 1;
        pwd_char_hider(obj);
        nu_textarea_clear_selection(obj);
    } else {
        nu_textarea_clear_selection(obj);
        t->pwd_mode = 0;
        // Cancels a pending hide, which has no purpose once the label shows the real text.
        nu_anim_delete(obj, pwd_anim_exec);
        nu_label_set_text(t->label, t->pwd_tmp != NULL ? t->pwd_tmp : "");
        nu_free(t->pwd_tmp);
        t->pwd_tmp = NULL;
    }
    refr_cursor_area(obj);
}

void nu_textarea_set_password_bullet(nu_obj_t *obj, const char *bullet) {
    NU_CHECK_NULL(bullet);
    // The bullet is copied, so the caller keeps ownership of its string.
    replace_owned(&ta_of(obj)->pwd_bullet, bullet);
    nu_obj_invalidate(obj);
}

// ---- Modes and settings ----

void nu_textarea_set_one_line(nu_obj_t *obj, bool en) {
    nu_textarea_t *t = ta_of(obj);
    if ((bool)t->one_line == en) return;
    t->one_line = en;
    // On one line the label grows with its text and the area scrolls sideways; the minimum width
    // below still lets a short text fill the area.
    nu_obj_set_width(t->label, en ? NU_SIZE_CONTENT : nu_pct(100));
    nu_obj_set_style_min_width(t->label, en ? nu_pct(100) : 0, 0);
    if (en) nu_obj_set_height(obj, NU_SIZE_CONTENT);
    else nu_obj_remove_local_style_prop(obj, NU_STYLE_HEIGHT, NU_PART_MAIN);
    nu_obj_scroll_to(obj, 0, 0, false);
}

// Keeps the pointer without copying, so the list has to outlive its use here. It applies to later
// insertions; text already present is not checked.
void nu_textarea_set_accepted_chars(nu_obj_t *obj, const char *list) { ta_of(obj)->accepted_chars = list; }
void nu_textarea_set_max_length(nu_obj_t *obj, uint32_t num) { ta_of(obj)->max_length = num; }
// Meant for use inside an INSERT handler: insert_handler clears the value before sending the event
// and reads it right after. The pointer is kept as it is, so the text has to outlive the handler.
void nu_textarea_set_insert_replace(nu_obj_t *, const char *txt) { NU_GLOBAL(textarea_insert_replace) = txt; }

void nu_textarea_set_text_selection(nu_obj_t *obj, bool en) {
    ta_of(obj)->text_sel_en = en;
    if (!en) nu_textarea_clear_selection(obj);
}

void nu_textarea_set_password_show_time(nu_obj_t *obj, uint32_t time) { ta_of(obj)->pwd_show_time = time; }

void nu_textarea_set_align(nu_obj_t *obj, uint32_t align) {
    nu_obj_set_style_text_align(obj, (uint8_t)align, 0);
    // Anchors the label to the side the text is aligned to, so that both agree when their widths
    // differ.
    uint8_t a = align == NU_TEXT_ALIGN_CENTER  ? NU_ALIGN_TOP_MID
                : align == NU_TEXT_ALIGN_RIGHT ? NU_ALIGN_TOP_RIGHT
                                               : NU_ALIGN_TOP_LEFT;
    nu_obj_align(ta_of(obj)->label, a, 0, 0);
}

// Returns the real text in password mode, not the bullets. The pointer goes into a live buffer and
// should not be kept across an edit.
const char *nu_textarea_get_text(const nu_obj_t *obj) {
    const nu_textarea_t *t = ta_of(obj);
    if (t->pwd_mode) return t->pwd_tmp != NULL ? t->pwd_tmp : "";
    return nu_label_get_text(t->label);
}

const char *nu_textarea_get_placeholder_text(const nu_obj_t *obj) {
    const char *p = ta_of(obj)->placeholder_txt;
    return p != NULL ? p : "";
}

nu_obj_t *nu_textarea_get_label(const nu_obj_t *obj) { return ta_of(obj)->label; }
uint32_t nu_textarea_get_cursor_pos(const nu_obj_t *obj) { return ta_of(obj)->cursor.pos; }
bool nu_textarea_get_cursor_click_pos(const nu_obj_t *obj) { return ta_of(obj)->cursor.click_pos; }
bool nu_textarea_get_password_mode(const nu_obj_t *obj) { return ta_of(obj)->pwd_mode; }

const char *nu_textarea_get_password_bullet(const nu_obj_t *obj) {
    const nu_textarea_t *t = ta_of(obj);
    return t->pwd_bullet != NULL ? t->pwd_bullet : default_bullet(const_cast<nu_obj_t *>(obj));
}

bool nu_textarea_get_one_line(const nu_obj_t *obj) { return ta_of(obj)->one_line; }
const char *nu_textarea_get_accepted_chars(const nu_obj_t *obj) { return ta_of(obj)->accepted_chars; }
uint32_t nu_textarea_get_max_length(const nu_obj_t *obj) { return ta_of(obj)->max_length; }
bool nu_textarea_get_text_selection(const nu_obj_t *obj) { return ta_of(obj)->text_sel_en; }
uint32_t nu_textarea_get_password_show_time(const nu_obj_t *obj) { return ta_of(obj)->pwd_show_time; }

bool nu_textarea_text_is_selected(const nu_obj_t *obj) {
    const nu_obj_t *l = ta_of(obj)->label;
    return nu_label_get_text_selection_start(l) != NU_LABEL_TEXT_SELECTION_OFF ||
           nu_label_get_text_selection_end(l) != NU_LABEL_TEXT_SELECTION_OFF;
}

// Gives the letter before the cursor, or 0 at the start. It reads the label, so in password mode
// it may be a bullet.
uint32_t nu_textarea_get_current_char(const nu_obj_t *obj) {
    const nu_textarea_t *t = ta_of(obj);
    const char *txt = nu_label_get_text(t->label);
    uint32_t pos = t->cursor.pos;
    if (pos == 0 || pos > nu_text_utf8_length(txt)) return 0;
    uint32_t i = nu_text_utf8_byte_index(txt, pos - 1);
    return nu_text_utf8_next(txt, &i);
}

void nu_textarea_clear_selection(nu_obj_t *obj) {
    nu_obj_t *l = ta_of(obj)->label;
    if (nu_label_get_text_selection_start(l) == NU_LABEL_TEXT_SELECTION_OFF &&
        nu_label_get_text_selection_end(l) == NU_LABEL_TEXT_SELECTION_OFF)
        return;
    nu_label_set_text_selection_start(l, NU_LABEL_TEXT_SELECTION_OFF);
    nu_label_set_text_selection_end(l, NU_LABEL_TEXT_SELECTION_OFF);
}

// ---- Life cycle and events ----

static void label_event_cb(nu_event_t *e) {
    uint32_t code = nu_event_get_code(e);
    // A new font or size moves the letters, and a new style may also change the blink time, so the
    // cursor is refreshed for both.
    if (code != NU_EVENT_STYLE_CHANGED && code != NU_EVENT_SIZE_CHANGED) return;
    nu_obj_t *ta = static_cast<nu_obj_t *>(nu_event_get_user_data(e));
    nu_label_set_text(ta_of(ta)->label, NULL);
    refr_cursor_area(ta);
    start_cursor_blink(ta);
}

static void textarea_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    t->pwd_show_time = NU_TEXTAREA_DEF_PWD_SHOW_TIME;
    t->cursor.show = 1;
    t->cursor.pos = 1;    // so that the move to 0 below is not skipped
    t->cursor.click_pos = 1;
    t->sel_start = t->sel_end = NU_LABEL_TEXT_SELECTION_OFF;
    t->label = nu_label_create(obj);
    nu_obj_set_width(t->label, nu_pct(100));
    nu_label_set_text(t->label, "");
    // The text area is passed as user data, so the handler does not have to look for it.
    nu_obj_add_event_cb(t->label, label_event_cb, NU_EVENT_ALL, obj);
    nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_ON_FOCUS);
    // Arrow keys move the cursor here, so they must not scroll the area as well.
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLL_WITH_ARROW);
    nu_textarea_set_cursor_pos(obj, 0);
    start_cursor_blink(obj);
}

static void textarea_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_textarea_t *t = ta_of(obj);
    // Both animations hold a pointer to this object and must not outlive it.
    nu_anim_delete(obj, cursor_blink_anim);
    nu_anim_delete(obj, pwd_anim_exec);
    nu_free(t->pwd_tmp);
    nu_free(t->pwd_bullet);
    nu_free(t->placeholder_txt);
    // accepted_chars is not among the freed strings because it belongs to the caller.
    t->pwd_tmp = t->pwd_bullet = t->placeholder_txt = NULL;
}

static void update_selection(nu_textarea_t *t) {
    uint32_t a = t->sel_start, b = t->sel_end;
    // A backwards drag leaves the start after the end: 9 and 4 are passed on as 4 and 9.
    if (a > b) {
        uint32_t x = a;
        a = b;
        b = x;
    }
    // An empty range, or a press that has not been dragged yet, clears the selection. The field is
    // tested because the swap may have moved the value out of b.
    if (a == b || t->sel_end == NU_LABEL_TEXT_SELECTION_OFF) a = b = NU_LABEL_TEXT_SELECTION_OFF;
    nu_obj_t *l = t->label;
    if (nu_label_get_text_selection_start(l) != a || nu_label_get_text_selection_end(l) != b) {
        nu_label_set_text_selection_start(l, a);
        nu_label_set_text_selection_end(l, b);
        nu_obj_invalidate(l);
    }
}

static void handle_click(nu_obj_t *obj, uint32_t code) {
    nu_textarea_t *t = ta_of(obj);
    if (!t->cursor.click_pos) return;
    nu_indev_t *dev = nu_indev_active();
    // Without an active input device there is no point to read.
    if (dev == NULL) return;
    uint32_t type = nu_indev_get_type(dev);
    if (type != NU_INDEV_TYPE_POINTER && type != NU_INDEV_TYPE_BUTTON) return;
    nu_point_t p;
    nu_indev_get_point(dev, &p);
    if (p.x < 0 || p.y < 0) return;
    // The label measures letters from its own corner, so the screen point is moved there.
    nu_point_t rel = {p.x - t->label->coords.x1, p.y - t->label->coords.y1};
    uint32_t letter;
    bool inside = false;
    // A press beside the label goes to the start or the end. It leaves inside false, so no
    // selection can begin there.
    if (rel.x < 0) letter = 0;
    else if (rel.x >= nu_obj_get_width(t->label)) letter = NU_TEXTAREA_CURSOR_LAST;
    else {
        letter = nu_label_get_letter_on(t->label, &rel);
        inside = nu_label_is_char_under_pos(t->label, &rel);
    }
    if (t->text_sel_en) {
        if (code == NU_EVENT_PRESSED && inside) {
            t->sel_start = letter;
            // The end stays off until the first drag, so update_selection drops an older selection
            // on this press.
            t->sel_end = NU_LABEL_TEXT_SELECTION_OFF;
            t->text_sel_in_prog = 1;
            // Keeps the drag from being passed on as scrolling to the parents; the flag is put
            // back when the press ends.
            nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLL_CHAIN);
        } else if (t->text_sel_in_prog && code == NU_EVENT_PRESSING) {
            t->sel_end = letter;
        } else if (t->text_sel_in_prog && (code == NU_EVENT_PRESS_LOST || code == NU_EVENT_RELEASED)) {
            nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_CHAIN);
        }
    }
    // Without a selection in progress only the press itself moves the cursor, and dragging leaves
    // it where it is.
    if (code == NU_EVENT_PRESSED || t->text_sel_in_prog) nu_textarea_set_cursor_pos(obj, (int32_t)letter);
    if (t->text_sel_in_prog) {
        update_selection(t);
        // Cleared last, so the final event still moves the cursor and updates the selection.
        if (code == NU_EVENT_PRESS_LOST || code == NU_EVENT_RELEASED) t->text_sel_in_prog = 0;
    }
}

static void handle_key(nu_obj_t *obj, uint32_t key) {
    nu_textarea_t *t = ta_of(obj);
    switch (key) {
    case NU_KEY_RIGHT: nu_textarea_cursor_right(obj); break;
    case NU_KEY_LEFT: nu_textarea_cursor_left(obj); break;
    case NU_KEY_UP: nu_textarea_cursor_up(obj); break;
    case NU_KEY_DOWN: nu_textarea_cursor_down(obj); break;
    case NU_KEY_BACKSPACE: nu_textarea_delete_char(obj); break;
    case NU_KEY_DEL: nu_textarea_delete_char_forward(obj); break;
    case NU_KEY_HOME: nu_textarea_set_cursor_pos(obj, 0); break;
    case NU_KEY_END: nu_textarea_set_cursor_pos(obj, NU_TEXTAREA_CURSOR_LAST); break;
    case NU_KEY_ENTER:
        // On one line Enter reports that the input is done instead of adding a line break.
        if (t->one_line) nu_obj_send_event(obj, NU_EVENT_READY, NULL);
        else nu_textarea_add_char(obj, '\n');
        break;
    // Any other key is taken as a packed UTF-8 letter, the form nu_textarea_add_char expects.
    default: nu_textarea_add_char(obj, key); break;
    }
}

static void draw_placeholder(nu_obj_t *obj, nu_layer_t *layer) {
    nu_textarea_t *t = ta_of(obj);
    const char *txt = nu_label_get_text(t->label);
    // The label is enough to check in password mode too, since it has bullets whenever there is
    // real text.
    if (txt != NULL && txt[0] != '\0') return;
    if (t->placeholder_txt == NULL || t->placeholder_txt[0] == '\0') return;
    nu_draw_label_dsc_t ld;
    nu_draw_label_dsc_init(&ld);
    nu_obj_init_draw_label_dsc(obj, NU_PART_TEXTAREA_PLACEHOLDER, &ld);
    if (t->one_line) ld.flag |= NU_TEXT_FLAG_EXPAND;
    ld.text = t->placeholder_txt;
    int32_t b = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    nu_area_t a = obj->coords;
    nu_area_move(&a, nu_obj_get_style_pad_left(obj, NU_PART_MAIN) + b, nu_obj_get_style_pad_top(obj, NU_PART_MAIN) + b);
    nu_draw_label(layer, &ld, &a);
}

static void draw_cursor(nu_obj_t *obj, nu_layer_t *layer) {
    nu_textarea_t *t = ta_of(obj);
    if (!t->cursor.show) return;
    nu_area_t a = t->cursor.area;
    nu_area_move(&a, t->label->coords.x1, t->label->coords.y1);
    nu_draw_rect_dsc_t rd;
    nu_draw_rect_dsc_init(&rd);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_CURSOR, &rd);
    nu_draw_rect(layer, &rd, &a);
    nu_draw_label_dsc_t ld;
    nu_draw_label_dsc_init(&ld);
    nu_obj_init_draw_label_dsc(obj, NU_PART_CURSOR, &ld);
    // With an almost transparent cursor and the same text colour, the letter drawn by the label
    // already looks right, so it is not drawn again.
    if (rd.bg_opa <= 2 && ld.color.red == nu_obj_get_style_text_color(t->label, NU_PART_MAIN).red &&
        ld.color.green == nu_obj_get_style_text_color(t->label, NU_PART_MAIN).green &&
        ld.color.blue == nu_obj_get_style_text_color(t->label, NU_PART_MAIN).blue)
        return;
    const char *txt = nu_label_get_text(t->label);
    char letter[8] = {0};
    uint32_t i = t->cursor.txt_byte_pos;
    if (txt[i] != '\0') {
        uint32_t start = i;
        nu_text_utf8_next(txt, &i);
        // Copies at most 7 bytes, which leaves the last one as the terminator.
        memcpy(letter, txt + start, i - start < 7 ? i - start : 7);
    }
    ld.text = letter;
    // The letter lives on this stack frame, so the draw call is told that the text is local.
    ld.text_local = 1;
    int32_t b = nu_obj_get_style_border_width(obj, NU_PART_CURSOR);
    // Undoes the padding and border that refr_cursor_area added, which puts the letter exactly
    // over the label's own.
    nu_area_move(&a, nu_obj_get_style_pad_left(obj, NU_PART_CURSOR) + b, nu_obj_get_style_pad_top(obj, NU_PART_CURSOR) + b);
    nu_draw_label(layer, &ld, &a);
}

static void textarea_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class runs first, and any result but OK ends the handling here, before the object
    // is used.
    if (nu_obj_event_base(&nu_textarea_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    uint32_t code = nu_event_get_code(e);
    switch (code) {
    case NU_EVENT_PRESSED:
    case NU_EVENT_PRESSING:
    case NU_EVENT_PRESS_LOST:
    case NU_EVENT_RELEASED: handle_click(obj, code); break;
    case NU_EVENT_KEY: handle_key(obj, nu_event_get_key(e)); break;
    case NU_EVENT_FOCUSED: start_cursor_blink(obj); break;
    case NU_EVENT_DRAW_MAIN: draw_placeholder(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    // The post phase comes after the children are drawn, so the cursor lies over the label's text.
    case NU_EVENT_DRAW_POST: draw_cursor(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
