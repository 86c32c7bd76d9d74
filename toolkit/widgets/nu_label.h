// The label: a text it owns (or borrows), measured, shown wrapped, cut with
// three dots, scrolled back and forth or in a circle, or clipped; letters
// under points and letter positions; a selected range in other colours.
#pragma once

#include "toolkit/core/nu_obj.h"
#include "toolkit/draw/nu_draw_label.h"

typedef enum {
    NU_LABEL_LONG_WRAP = 0,
    NU_LABEL_LONG_DOT = 1,
    NU_LABEL_LONG_SCROLL = 2,
    NU_LABEL_LONG_SCROLL_CIRCULAR = 3,
    NU_LABEL_LONG_CLIP = 4,
} nu_label_long_mode_t;

#define NU_LABEL_DOT_NUM 3
#define NU_LABEL_POS_LAST 0xFFFF
#define NU_LABEL_TEXT_SELECTION_OFF 0xFFFF
#define NU_LABEL_WAIT_CHAR_COUNT 3
#define NU_LABEL_SCROLL_DELAY 300
#define NU_LABEL_HINT_HEIGHT_LIMIT 1024
#define NU_LABEL_DOT_END_INV 0xFFFFFFFFu

typedef struct {
    nu_obj_t obj;
    char *text;
    // The bytes the three dots overwrote (at most 7: three letters of up to
    // 4 bytes cover the 4 bytes written), kept in place.
    union {
        char *tmp_ptr;
        char tmp[8];
    } dot;
    uint32_t dot_end;    // letter index behind the dots; NU_LABEL_DOT_END_INV: none
    nu_draw_label_hint_t hint;
    uint32_t sel_start;
    uint32_t sel_end;
    nu_point_t size_cache;
    nu_point_t offset;
    uint8_t long_mode : 3;
    uint8_t static_txt : 1;
    uint8_t expand : 1;
    uint8_t dot_tmp_alloc : 1;
    uint8_t invalid_size_cache : 1;
} nu_label_t;
static_assert(sizeof(nu_label_t) == 144 && __builtin_offsetof(nu_label_t, hint) == 100, "label record layout");

extern const nu_obj_class_t nu_label_class;

nu_obj_t *nu_label_create(nu_obj_t *parent);
void nu_label_set_text(nu_obj_t *obj, const char *text);
void nu_label_set_text_formatted(nu_obj_t *obj, const char *fmt, ...);
void nu_label_set_text_static(nu_obj_t *obj, const char *text);
void nu_label_set_long_mode(nu_obj_t *obj, uint32_t mode);
void nu_label_set_text_selection_start(nu_obj_t *obj, uint32_t index);
void nu_label_set_text_selection_end(nu_obj_t *obj, uint32_t index);
const char *nu_label_get_text(const nu_obj_t *obj);
uint32_t nu_label_get_long_mode(const nu_obj_t *obj);
uint32_t nu_label_get_text_selection_start(const nu_obj_t *obj);
uint32_t nu_label_get_text_selection_end(const nu_obj_t *obj);
void nu_label_get_letter_pos(const nu_obj_t *obj, uint32_t letter_index, nu_point_t *pos);
uint32_t nu_label_get_letter_on(const nu_obj_t *obj, const nu_point_t *point);
bool nu_label_is_char_under_pos(const nu_obj_t *obj, const nu_point_t *pos);
void nu_label_ins_text(nu_obj_t *obj, uint32_t pos, const char *text);
void nu_label_cut_text(nu_obj_t *obj, uint32_t pos, uint32_t count);
void nu_label_refr_text(nu_obj_t *obj);
// The text flags the label measures and draws with.
uint32_t nu_label_get_text_flags(const nu_obj_t *obj);
// The scroll animations' exec callbacks.
void nu_label_set_ofs_x_anim(void *obj, int32_t value);
void nu_label_set_ofs_y_anim(void *obj, int32_t value);
