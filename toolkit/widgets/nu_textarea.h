// The text area: an editable text in a scrollable box, with a blinking
// cursor, a placeholder, a password mode, a one-line mode, accepted letters,
// a maximum length, selection by dragging, and an INSERT event through which
// a handler can change or refuse every insertion.
#pragma once

#include "toolkit/core/nu_obj.h"

// The record holds the whole state of one text area, and the functions work on it through a plain
// nu_obj_t pointer, so callers never need the record type. Most settings come as a setter and a
// getter, and the flags among them are taken as bool and kept in single bits. Editing is split
// between inserting at one character or a string, deleting on either side of the cursor, and
// moving the cursor in four directions.
#define NU_TEXTAREA_CURSOR_LAST 0x7FFF
#define NU_TEXTAREA_DEF_PWD_SHOW_TIME 1500

typedef struct {
    // Must stay first: a nu_obj_t pointer to a text area then also points to the start of this
    // record, and casts between the two hold.
    nu_obj_t obj;
    nu_obj_t *label;
    char *placeholder_txt;
    char *pwd_tmp;
    char *pwd_bullet;
    const char *accepted_chars;
    uint32_t max_length;
    uint32_t pwd_show_time;
    struct {
        int32_t valid_x;
        uint32_t pos;
        nu_area_t area;
        uint32_t txt_byte_pos;
        // One-bit fields keep only the lowest bit, so store 0 or 1; a value of 2 would read back
        // as 0.
        uint8_t show : 1;
        uint8_t click_pos : 1;
    } cursor;
    uint32_t sel_start;
    uint32_t sel_end;
    uint8_t text_sel_in_prog : 1;
    uint8_t text_sel_en : 1;
    uint8_t pwd_mode : 1;
    uint8_t one_line : 1;
} nu_textarea_t;
// Five pointers of 8 bytes each, label to accepted_chars, make the 40. A field added before
// max_length, or a build with 4-byte pointers, stops here.
static_assert(__builtin_offsetof(nu_textarea_t, label) == sizeof(nu_obj_t) &&
                  __builtin_offsetof(nu_textarea_t, max_length) == sizeof(nu_obj_t) + 40,
              "text area record layout");

extern const nu_obj_class_t nu_textarea_class;

nu_obj_t *nu_textarea_create(nu_obj_t *parent);
void nu_textarea_add_char(nu_obj_t *obj, uint32_t c);
void nu_textarea_add_text(nu_obj_t *obj, const char *txt);
void nu_textarea_delete_char(nu_obj_t *obj);
void nu_textarea_delete_char_forward(nu_obj_t *obj);
void nu_textarea_set_text(nu_obj_t *obj, const char *txt);
void nu_textarea_set_placeholder_text(nu_obj_t *obj, const char *txt);
// The position is signed here but unsigned in the getter, so a negative argument can never be read
// back as given.
void nu_textarea_set_cursor_pos(nu_obj_t *obj, int32_t pos);
void nu_textarea_set_cursor_click_pos(nu_obj_t *obj, bool en);
void nu_textarea_set_password_mode(nu_obj_t *obj, bool en);
void nu_textarea_set_password_bullet(nu_obj_t *obj, const char *bullet);
void nu_textarea_set_one_line(nu_obj_t *obj, bool en);
void nu_textarea_set_accepted_chars(nu_obj_t *obj, const char *list);
void nu_textarea_set_max_length(nu_obj_t *obj, uint32_t num);
void nu_textarea_set_insert_replace(nu_obj_t *obj, const char *txt);
void nu_textarea_set_text_selection(nu_obj_t *obj, bool en);
void nu_textarea_set_password_show_time(nu_obj_t *obj, uint32_t time);
void nu_textarea_set_align(nu_obj_t *obj, uint32_t align);
const char *nu_textarea_get_text(const nu_obj_t *obj);
const char *nu_textarea_get_placeholder_text(const nu_obj_t *obj);
nu_obj_t *nu_textarea_get_label(const nu_obj_t *obj);
uint32_t nu_textarea_get_cursor_pos(const nu_obj_t *obj);
bool nu_textarea_get_cursor_click_pos(const nu_obj_t *obj);
bool nu_textarea_get_password_mode(const nu_obj_t *obj);
const char *nu_textarea_get_password_bullet(const nu_obj_t *obj);
bool nu_textarea_get_one_line(const nu_obj_t *obj);
const char *nu_textarea_get_accepted_chars(const nu_obj_t *obj);
uint32_t nu_textarea_get_max_length(const nu_obj_t *obj);
bool nu_textarea_text_is_selected(const nu_obj_t *obj);
bool nu_textarea_get_text_selection(const nu_obj_t *obj);
uint32_t nu_textarea_get_password_show_time(const nu_obj_t *obj);
uint32_t nu_textarea_get_current_char(const nu_obj_t *obj);
void nu_textarea_clear_selection(nu_obj_t *obj);
void nu_textarea_cursor_right(nu_obj_t *obj);
void nu_textarea_cursor_left(nu_obj_t *obj);
void nu_textarea_cursor_down(nu_obj_t *obj);
void nu_textarea_cursor_up(nu_obj_t *obj);
