// Position, size and the layout pass; the layout registry with the flex
// layout.
#pragma once

#include "toolkit/core/nu_obj_style.h"

// The range is symmetric around zero, so negating either limit gives the other. The parentheses
// keep the minus sign bound to the value inside larger expressions.
#define NU_COORD_MIN (-NU_COORD_MAX)
// The type sits in bits 29 and 30 and the payload in the 29 bits below them. A value counts as a
// percentage when the type bits equal NU_COORD_TYPE_SPEC and the payload is at most 2000: payload
// 2000 passes and 2001 does not, so larger payloads stay free for other special values. Bit 31 is
// not looked at.
static inline bool nu_coord_is_pct(int32_t v) {
    return (v & 0x60000000) == NU_COORD_TYPE_SPEC && (v & 0x1FFFFFFF) <= 2000;
}

// The point is referenced and not copied, so it must stay valid while this struct is in use. It is
// const here, which leaves res as the field for an answer.
typedef struct {
    const nu_point_t *point;
    bool res;
} nu_hit_test_info_t;

void nu_obj_set_x(nu_obj_t *obj, int32_t x);
void nu_obj_set_y(nu_obj_t *obj, int32_t y);
void nu_obj_set_pos(nu_obj_t *obj, int32_t x, int32_t y);
void nu_obj_set_width(nu_obj_t *obj, int32_t w);
void nu_obj_set_height(nu_obj_t *obj, int32_t h);
void nu_obj_set_size(nu_obj_t *obj, int32_t w, int32_t h);
void nu_obj_set_content_width(nu_obj_t *obj, int32_t w);
void nu_obj_set_content_height(nu_obj_t *obj, int32_t h);
void nu_obj_set_layout(nu_obj_t *obj, uint32_t layout);
void nu_obj_set_align(nu_obj_t *obj, uint8_t align);
void nu_obj_align(nu_obj_t *obj, uint8_t align, int32_t x, int32_t y);
void nu_obj_center(nu_obj_t *obj);
void nu_obj_align_to(nu_obj_t *obj, const nu_obj_t *base, uint8_t align, int32_t x_ofs, int32_t y_ofs);
void nu_obj_get_coords(const nu_obj_t *obj, nu_area_t *area);
int32_t nu_obj_get_width(const nu_obj_t *obj);
int32_t nu_obj_get_height(const nu_obj_t *obj);
int32_t nu_obj_get_content_width(const nu_obj_t *obj);
int32_t nu_obj_get_content_height(const nu_obj_t *obj);
void nu_obj_get_content_coords(const nu_obj_t *obj, nu_area_t *area);
int32_t nu_obj_get_x(const nu_obj_t *obj);
int32_t nu_obj_get_y(const nu_obj_t *obj);
int32_t nu_obj_get_x2(const nu_obj_t *obj);
int32_t nu_obj_get_y2(const nu_obj_t *obj);
int32_t nu_obj_get_x_aligned(const nu_obj_t *obj);
int32_t nu_obj_get_y_aligned(const nu_obj_t *obj);
int32_t nu_obj_get_self_width(nu_obj_t *obj);
int32_t nu_obj_get_self_height(nu_obj_t *obj);
bool nu_obj_refresh_self_size(nu_obj_t *obj);
bool nu_obj_is_layout_positioned(const nu_obj_t *obj);
void nu_obj_move_children_by(nu_obj_t *obj, int32_t dx, int32_t dy, bool skip_floating);
int32_t nu_clamp_width(int32_t w, int32_t min, int32_t max, int32_t ref);
int32_t nu_clamp_height(int32_t h, int32_t min, int32_t max, int32_t ref);

// nu_obj_refresh_style calls this for the object and also for its parent when a layout property
// changes, because a child of another size can shift its siblings.
void nu_obj_mark_layout_as_dirty(nu_obj_t *obj);
void nu_obj_update_layout(const nu_obj_t *obj);
bool nu_obj_refr_size(nu_obj_t *obj);
void nu_obj_refr_pos(nu_obj_t *obj);
void nu_obj_move_to(nu_obj_t *obj, int32_t x, int32_t y);

// Points and areas through the transformation styles (rotation, scale,
// pivot) of objects drawn through a transforming layer.
typedef enum {
    NU_OBJ_POINT_TRANSFORM_FLAG_NONE = 0,
    NU_OBJ_POINT_TRANSFORM_FLAG_RECURSIVE = 1,
    NU_OBJ_POINT_TRANSFORM_FLAG_INVERSE = 2,
    // The flags are bits: 3 is RECURSIVE (1) together with INVERSE (2), so testing one bit works
    // for the combined value too.
    NU_OBJ_POINT_TRANSFORM_FLAG_INVERSE_RECURSIVE = 3,
} nu_obj_point_transform_flag_t;
void nu_obj_transform_point(const nu_obj_t *obj, nu_point_t *point, uint32_t flags);
void nu_obj_transform_point_array(const nu_obj_t *obj, nu_point_t *points, size_t count, uint32_t flags);
void nu_obj_get_transformed_area(const nu_obj_t *obj, nu_area_t *area, uint32_t flags);

void nu_obj_set_ext_click_area(nu_obj_t *obj, int32_t size);
void nu_obj_get_click_area(const nu_obj_t *obj, nu_area_t *area);
bool nu_obj_hit_test(nu_obj_t *obj, const nu_point_t *point);

// Layout registry.
enum { NU_LAYOUT_NONE = 0, NU_LAYOUT_FLEX = 1, NU_LAYOUT_GRID = 2 };
// user_data is the pointer kept beside the callback in nu_layout_dsc_t, so one function can serve
// several registrations with different data.
typedef void (*nu_layout_update_cb_t)(nu_obj_t *obj, void *user_data);
struct nu_layout_dsc_t {
    nu_layout_update_cb_t cb;
    void *user_data;
};
uint32_t nu_layout_register(nu_layout_update_cb_t cb, void *user_data);
void nu_layout_run(nu_obj_t *obj);

// Flex.
enum {
    // The flow values are built from bits: 1 for a column, 4 for wrapping and 8 for the reverse
    // order. NU_FLEX_FLOW_COLUMN_WRAP_REVERSE is therefore 1 + 4 + 8 = 13, and a new value has to
    // keep to this scheme.
    NU_FLEX_FLOW_ROW = 0,
    NU_FLEX_FLOW_COLUMN = 1,
    NU_FLEX_FLOW_ROW_WRAP = 4,
    NU_FLEX_FLOW_COLUMN_WRAP = 5,
    NU_FLEX_FLOW_ROW_REVERSE = 8,
    NU_FLEX_FLOW_COLUMN_REVERSE = 9,
    NU_FLEX_FLOW_ROW_WRAP_REVERSE = 12,
    NU_FLEX_FLOW_COLUMN_WRAP_REVERSE = 13,
};
// The numbers differ from nu_grid_align_t: END is 1 and CENTER is 2 here, while the grid has them
// the other way round. A value of one enum must not be passed to the setters of the other.
typedef enum {
    NU_FLEX_ALIGN_START = 0,
    NU_FLEX_ALIGN_END = 1,
    NU_FLEX_ALIGN_CENTER = 2,
    NU_FLEX_ALIGN_SPACE_EVENLY = 3,
    NU_FLEX_ALIGN_SPACE_AROUND = 4,
    NU_FLEX_ALIGN_SPACE_BETWEEN = 5,
} nu_flex_align_t;

typedef struct {
    nu_obj_t *item;
    int32_t min_size;
    int32_t max_size;
    int32_t final_size;
    // Eight bits hold 0 to 255, the full range of the uint8_t that nu_obj_set_flex_grow takes.
    uint32_t grow : 8;
    uint32_t clamped : 1;
} nu_flex_grow_dsc_t;

typedef struct {
    int32_t cross_size;
    int32_t main_size;
    int32_t fixed_main_size;
    uint32_t item_count;
    nu_flex_grow_dsc_t *grow_dscs;
    uint32_t grow_count;
    bool collect_grow;
} nu_flex_track_t;

void nu_flex_init(void);
void nu_obj_set_flex_flow(nu_obj_t *obj, uint32_t flow);
void nu_obj_set_flex_align(nu_obj_t *obj, uint32_t main_place, uint32_t cross_place, uint32_t track_place);
void nu_obj_set_flex_grow(nu_obj_t *obj, uint8_t grow);
void nu_flex_update_cb(nu_obj_t *cont, void *user_data);
// Both results go out through pos and gap, so the caller must supply storage for the two.
void nu_flex_place_content(uint32_t place, int32_t max, int32_t content, int32_t count, int32_t *pos, int32_t *gap);
int32_t nu_flex_outer_width(const nu_obj_t *obj);
int32_t nu_flex_outer_height(const nu_obj_t *obj);

// Grid.
#define NU_GRID_TEMPLATE_LAST 0x1FFFFFFF
// Lies 101 below NU_GRID_TEMPLATE_LAST, so the two markers stay distinct when they stand in the
// same array of track sizes.
#define NU_GRID_CONTENT 0x1FFFFF9A
typedef enum {
    NU_GRID_ALIGN_START = 0,
    NU_GRID_ALIGN_CENTER = 1,
    NU_GRID_ALIGN_END = 2,
    // STRETCH takes the number 3, which shifts the three SPACE values one up from their flex
    // counterparts: SPACE_EVENLY is 4 here and 3 in nu_flex_align_t.
    NU_GRID_ALIGN_STRETCH = 3,
    NU_GRID_ALIGN_SPACE_EVENLY = 4,
    NU_GRID_ALIGN_SPACE_AROUND = 5,
    NU_GRID_ALIGN_SPACE_BETWEEN = 6,
} nu_grid_align_t;

typedef struct {
    int32_t *x;
    int32_t *y;
    int32_t *w;
    int32_t *h;
    uint32_t col_num;
    uint32_t row_num;
    int32_t grid_w;
    int32_t grid_h;
} nu_grid_calc_t;

void nu_grid_init(void);
// Neither array comes with a length, so its end has to be marked in the data itself.
void nu_obj_set_grid_dsc_array(nu_obj_t *obj, const int32_t *col_dsc, const int32_t *row_dsc);
void nu_obj_set_grid_align(nu_obj_t *obj, uint32_t column_align, uint32_t row_align);
void nu_obj_set_grid_cell(nu_obj_t *obj, uint32_t x_align, int32_t col_pos, int32_t col_span, uint32_t y_align,
                          int32_t row_pos, int32_t row_span);
void nu_grid_update_cb(nu_obj_t *cont, void *user_data);
// sizes is read-only and pos is the array written to; count applies to both, so pos needs room for
// at least count entries.
int32_t nu_grid_place_tracks(int32_t cont_size, bool auto_size, uint32_t align, int32_t gap, uint32_t count,
                             const int32_t *sizes, int32_t *pos, bool reverse);
