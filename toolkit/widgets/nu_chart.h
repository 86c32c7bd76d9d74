// Chart: data series over a plot area as lines with point markers, grouped
// bars or scattered points with their own x values, division lines behind
// them, cursors over them, and the point column last pressed.
#pragma once

#include "toolkit/core/nu_display.h"

// The largest int32_t, so it fits a series value, pressed_point_id and a cursor's point_id, and
// keeps its number when converted to uint32_t. A real sample of exactly 2147483647 cannot be told
// apart from it.
#define NU_CHART_POINT_NONE 2147483647

// The chart keeps this in a 3-bit field, so values up to 7 fit; an 8 would be cut to 0 and read
// back as NONE.
typedef enum {
    NU_CHART_TYPE_NONE = 0,
    NU_CHART_TYPE_LINE = 1,
    NU_CHART_TYPE_BAR = 2,
    NU_CHART_TYPE_SCATTER = 3,
} nu_chart_type_t;

// Stored in a single bit, so a third mode numbered 2 would read back as SHIFT unless the field is
// widened first.
typedef enum {
    NU_CHART_UPDATE_MODE_SHIFT = 0,
    NU_CHART_UPDATE_MODE_CIRCULAR = 1,
} nu_chart_update_mode_t;

// These are not indexes into the two-entry range arrays: PRIMARY_X is 2 and SECONDARY_X is 4, both
// past the end of xmin. PRIMARY_Y is 0, so a test with & cannot detect it.
typedef enum {
    NU_CHART_AXIS_PRIMARY_Y = 0,
    NU_CHART_AXIS_SECONDARY_Y = 1,
    NU_CHART_AXIS_PRIMARY_X = 2,
    NU_CHART_AXIS_SECONDARY_X = 4,
} nu_chart_axis_t;

// One series. The arrays hold x_len and y_len values; the chart's own
// arrays hold its point count, an array assigned from outside the point
// count at the time it was assigned. Positions past an array's length have
// no value.
typedef struct {
    int32_t *x_points;
    int32_t *y_points;
    nu_color_t color;
    uint32_t start_point;
    uint8_t hidden : 1;
    // The x and y arrays are flagged separately because each has its own setter, so one series can
    // mix an array of the chart's with one from outside.
    uint8_t x_ext_buf_assigned : 1;
    uint8_t y_ext_buf_assigned : 1;
    uint8_t x_axis_sec : 1;
    uint8_t y_axis_sec : 1;
    // Kept apart from the chart's point_cnt: an outside array assigned at 10 points stays at
    // length 10 when the count rises to 20, and positions 10 to 19 then have no value.
    uint32_t x_len;
    uint32_t y_len;
} nu_chart_series_t;
// The offsets need 8-byte pointers and a 4-byte colour. The bit-fields take byte 24, padding
// brings x_len to 28, and the 36 bytes used round up to 40 for pointer alignment.
static_assert(offsetof(nu_chart_series_t, x_points) == 0 && offsetof(nu_chart_series_t, y_points) == 8 &&
                  offsetof(nu_chart_series_t, color) == 16 && offsetof(nu_chart_series_t, start_point) == 20 &&
                  offsetof(nu_chart_series_t, x_len) == 28 && offsetof(nu_chart_series_t, y_len) == 32 &&
                  sizeof(nu_chart_series_t) == 40,
              "chart series field order");

typedef struct {
    nu_point_t pos;
    int32_t point_id;
    nu_color_t color;
    nu_chart_series_t *ser;
    uint8_t dir;
    // A separate flag is needed because no value of pos, not even (0, 0), is set aside to mean
    // unset.
    uint8_t pos_set : 1;
} nu_chart_cursor_t;
static_assert(offsetof(nu_chart_cursor_t, pos) == 0 && offsetof(nu_chart_cursor_t, point_id) == 8 &&
                  offsetof(nu_chart_cursor_t, color) == 12 && offsetof(nu_chart_cursor_t, ser) == 16 &&
                  offsetof(nu_chart_cursor_t, dir) == 24 && sizeof(nu_chart_cursor_t) == 32,
              "chart cursor field order");

typedef struct {
    // Must stay first: the functions take a nu_obj_t pointer, which can be cast to the chart
    // record only while both start at the same address.
    nu_obj_t obj;
    nu_ll_t series_ll;
    nu_ll_t cursor_ll;
    // Each range array has two entries, matching the two values of a series' one-bit y_axis_sec or
    // x_axis_sec.
    int32_t ymin[2];
    int32_t ymax[2];
    int32_t xmin[2];
    int32_t xmax[2];
    int32_t pressed_point_id;
    // Wider than the setter's uint8_t parameters, so a count passed through
    // nu_chart_set_div_line_count is at most 255, and 256 would arrive as 0.
    uint32_t hdiv_cnt;
    uint32_t vdiv_cnt;
    uint32_t point_cnt;
    uint8_t type : 3;
    uint8_t update_mode : 1;
} nu_chart_t;
// Apart from series_ll, only the order is checked, so padding between fields may vary. The two
// bit-fields at the end are not covered, since offsetof cannot be applied to them.
static_assert(offsetof(nu_chart_t, series_ll) == sizeof(nu_obj_t) &&
                  offsetof(nu_chart_t, cursor_ll) > offsetof(nu_chart_t, series_ll) &&
                  offsetof(nu_chart_t, ymin) > offsetof(nu_chart_t, cursor_ll) &&
                  offsetof(nu_chart_t, ymax) > offsetof(nu_chart_t, ymin) &&
                  offsetof(nu_chart_t, xmin) > offsetof(nu_chart_t, ymax) &&
                  offsetof(nu_chart_t, xmax) > offsetof(nu_chart_t, xmin) &&
                  offsetof(nu_chart_t, pressed_point_id) > offsetof(nu_chart_t, xmax) &&
                  offsetof(nu_chart_t, hdiv_cnt) > offsetof(nu_chart_t, pressed_point_id) &&
                  offsetof(nu_chart_t, vdiv_cnt) > offsetof(nu_chart_t, hdiv_cnt) &&
                  offsetof(nu_chart_t, point_cnt) > offsetof(nu_chart_t, vdiv_cnt),
              "chart record field order");

extern const nu_obj_class_t nu_chart_class;

nu_obj_t *nu_chart_create(nu_obj_t *parent);
void nu_chart_set_type(nu_obj_t *obj, nu_chart_type_t type);
void nu_chart_set_point_count(nu_obj_t *obj, uint32_t cnt);
void nu_chart_set_range(nu_obj_t *obj, nu_chart_axis_t axis, int32_t min, int32_t max);
void nu_chart_set_update_mode(nu_obj_t *obj, nu_chart_update_mode_t update_mode);
void nu_chart_set_div_line_count(nu_obj_t *obj, uint8_t hdiv, uint8_t vdiv);
nu_chart_type_t nu_chart_get_type(const nu_obj_t *obj);
uint32_t nu_chart_get_point_count(const nu_obj_t *obj);
uint32_t nu_chart_get_x_start_point(const nu_obj_t *obj, nu_chart_series_t *ser);
void nu_chart_get_point_pos_by_id(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id, nu_point_t *p_out);
void nu_chart_refresh(nu_obj_t *obj);

nu_chart_series_t *nu_chart_add_series(nu_obj_t *obj, nu_color_t color, nu_chart_axis_t axis);
void nu_chart_remove_series(nu_obj_t *obj, nu_chart_series_t *series);
void nu_chart_hide_series(nu_obj_t *obj, nu_chart_series_t *series, bool hide);
void nu_chart_set_series_color(nu_obj_t *obj, nu_chart_series_t *series, nu_color_t color);
void nu_chart_set_x_start_point(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id);
nu_chart_series_t *nu_chart_get_series_next(const nu_obj_t *obj, const nu_chart_series_t *ser);

nu_chart_cursor_t *nu_chart_add_cursor(nu_obj_t *obj, nu_color_t color, uint8_t dir);
void nu_chart_set_cursor_pos(nu_obj_t *obj, nu_chart_cursor_t *cursor, nu_point_t *pos);
void nu_chart_set_cursor_point(nu_obj_t *obj, nu_chart_cursor_t *cursor, nu_chart_series_t *ser, uint32_t point_id);
nu_point_t nu_chart_get_cursor_point(nu_obj_t *obj, nu_chart_cursor_t *cursor);

void nu_chart_set_all_value(nu_obj_t *obj, nu_chart_series_t *ser, int32_t value);
void nu_chart_set_next_value(nu_obj_t *obj, nu_chart_series_t *ser, int32_t value);
void nu_chart_set_next_value2(nu_obj_t *obj, nu_chart_series_t *ser, int32_t x_value, int32_t y_value);
void nu_chart_set_value_by_id(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id, int32_t value);
void nu_chart_set_value_by_id2(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id, int32_t x_value,
                               int32_t y_value);
// The pointer carries no length, so the array must hold at least as many values as the chart's
// point count at the time of this call.
void nu_chart_set_ext_y_array(nu_obj_t *obj, nu_chart_series_t *ser, int32_t *array);
void nu_chart_set_ext_x_array(nu_obj_t *obj, nu_chart_series_t *ser, int32_t *array);
int32_t *nu_chart_get_y_array(const nu_obj_t *obj, nu_chart_series_t *ser);
int32_t *nu_chart_get_x_array(const nu_obj_t *obj, nu_chart_series_t *ser);
uint32_t nu_chart_get_pressed_point(const nu_obj_t *obj);
int32_t nu_chart_get_first_point_center_offset(nu_obj_t *obj);
