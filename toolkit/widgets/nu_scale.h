// Scale: a linear or round measuring scale with evenly spaced minor and
// major ticks, labels at the major ticks (numbers or the caller's texts),
// sections restyling a value range, and line or image objects turned into
// needles pointing at a value on a round scale.
#pragma once

#include "toolkit/core/nu_display.h"

#define NU_SCALE_TOTAL_TICK_COUNT_DEFAULT 11
#define NU_SCALE_MAJOR_TICK_EVERY_DEFAULT 5
#define NU_SCALE_LABEL_ENABLED_DEFAULT 1
#define NU_SCALE_NONE 256
// A section's tick index before a tick of it is found: no index takes it.
#define NU_SCALE_TICK_IDX_NONE 0xFFFFFFFFu

typedef enum {
    NU_SCALE_MODE_HORIZONTAL_TOP = 0,
    NU_SCALE_MODE_HORIZONTAL_BOTTOM = 1,
    NU_SCALE_MODE_VERTICAL_LEFT = 2,
    NU_SCALE_MODE_VERTICAL_RIGHT = 4,
    NU_SCALE_MODE_ROUND_INNER = 8,
    NU_SCALE_MODE_ROUND_OUTER = 16,
} nu_scale_mode_t;

// A value range (inclusive) whose ticks, labels and main line take styles of
// their own; the tick fields are found again on every draw.
typedef struct {
    const nu_style_t *main_style;
    const nu_style_t *indicator_style;
    const nu_style_t *items_style;
    int32_t minor_range;
    int32_t major_range;
    uint32_t first_tick_idx_in_section;
    uint32_t last_tick_idx_in_section;
    int32_t first_tick_idx_is_major;
    int32_t last_tick_idx_is_major;
    int32_t first_tick_in_section_width;
    int32_t last_tick_in_section_width;
    nu_point_t first_tick_in_section;
    nu_point_t last_tick_in_section;
} nu_scale_section_t;
static_assert(sizeof(nu_scale_section_t) == 72 && offsetof(nu_scale_section_t, first_tick_idx_in_section) == 32 &&
                  offsetof(nu_scale_section_t, first_tick_in_section) == 56,
              "scale section layout");

typedef struct {
    nu_obj_t obj;
    nu_ll_t section_ll;
    const char *const *txt_src;
    uint32_t mode;
    int32_t range_min;
    int32_t range_max;
    uint32_t total_tick_count : 15;
    uint32_t major_tick_every : 15;
    uint32_t label_enabled : 1;
    uint32_t post_draw : 1;
    uint32_t angle_range;
    int32_t rotation;
    int32_t custom_label_cnt;
    int32_t last_tick_width;
    int32_t first_tick_width;
    nu_ll_t needle_ll;    // the two points each line needle shows
} nu_scale_t;

extern const nu_obj_class_t nu_scale_class;

nu_obj_t *nu_scale_create(nu_obj_t *parent);
void nu_scale_set_mode(nu_obj_t *obj, nu_scale_mode_t mode);
void nu_scale_set_total_tick_count(nu_obj_t *obj, uint32_t total_tick_count);
void nu_scale_set_major_tick_every(nu_obj_t *obj, uint32_t major_tick_every);
void nu_scale_set_label_show(nu_obj_t *obj, bool show_label);
void nu_scale_set_range(nu_obj_t *obj, int32_t min, int32_t max);
void nu_scale_set_angle_range(nu_obj_t *obj, uint32_t max_angle);
void nu_scale_set_rotation(nu_obj_t *obj, int32_t rotation);
void nu_scale_set_line_needle_value(nu_obj_t *obj, nu_obj_t *needle_line, int32_t needle_length, int32_t value);
void nu_scale_set_image_needle_value(nu_obj_t *obj, nu_obj_t *needle_img, int32_t value);
void nu_scale_set_text_src(nu_obj_t *obj, const char *const *txt_src);
void nu_scale_set_post_draw(nu_obj_t *obj, bool en);
nu_scale_section_t *nu_scale_add_section(nu_obj_t *obj);
void nu_scale_section_set_range(nu_scale_section_t *section, int32_t minor_range, int32_t major_range);
void nu_scale_section_set_style(nu_scale_section_t *section, uint32_t part, const nu_style_t *section_part_style);
nu_scale_mode_t nu_scale_get_mode(const nu_obj_t *obj);
int32_t nu_scale_get_total_tick_count(const nu_obj_t *obj);
int32_t nu_scale_get_major_tick_every(const nu_obj_t *obj);
bool nu_scale_get_label_show(const nu_obj_t *obj);
uint32_t nu_scale_get_angle_range(const nu_obj_t *obj);
int32_t nu_scale_get_range_min_value(const nu_obj_t *obj);
int32_t nu_scale_get_range_max_value(const nu_obj_t *obj);
