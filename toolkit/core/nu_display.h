// Displays: resolution, rotation, frame buffers and the driver's flush
// callback, the screens with their three layers, the invalidated areas and
// the refresh timer; and the refresh that renders those areas band by band.
#pragma once

#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_sw.h"

// Gathers the state of one display in nu_display_t and declares the calls that configure it, mark
// parts of it for redrawing and draw those parts. Redraw requests collect in a fixed array of
// areas in that record, with a second array for requests that arrive during rendering. The driver
// takes part through callbacks stored in the same record: flush_cb receives an area and its
// pixels, and nu_display_flush_ready reports back on the display. Drawing of objects is declared
// against a layer and an object, not against a display.
#define NU_INV_BUF_SIZE 32
// Dots per inch of a new display.
#define NU_DPI_DEF 130
#define NU_DRAW_LAYER_SIMPLE_BUF_SIZE 24576

// The setters take the mode as a plain uint32_t and the record stores it as one, so the compiler
// does not reject a number outside these three. A zeroed record reads as PARTIAL.
typedef enum {
    NU_DISPLAY_RENDER_MODE_PARTIAL = 0,
    NU_DISPLAY_RENDER_MODE_DIRECT = 1,
    NU_DISPLAY_RENDER_MODE_FULL = 2,
} nu_display_render_mode_t;

// px_map comes without a size or stride, so the callback has to work out the extent from area and
// disp. It returns nothing, which is why completion is reported by a separate call,
// nu_display_flush_ready.
typedef void (*nu_display_flush_cb_t)(nu_display_t *disp, const nu_area_t *area, uint8_t *px_map);
typedef void (*nu_display_flush_wait_cb_t)(nu_display_t *disp);
typedef void (*nu_display_layer_cb_t)(nu_display_t *disp, nu_layer_t *layer);

struct nu_display_t {
    int32_t hor_res;
    int32_t ver_res;
    int32_t physical_hor_res;
    int32_t physical_ver_res;
    int32_t offset_x;
    int32_t offset_y;
    uint32_t dpi;
    nu_draw_buf_t *buf_1;
    nu_draw_buf_t *buf_2;
    nu_draw_buf_t *buf_act;
    nu_display_flush_cb_t flush_cb;
    nu_display_flush_wait_cb_t flush_wait_cb;
    // volatile makes each read go to memory, so a loop that polls the field sees a change made
    // outside its own flow. It gives neither atomic updates nor ordering of other data.
    volatile int32_t flushing;
    volatile int32_t flushing_last;
    // These four bit-fields share one storage unit, so writing one rewrites the bits of its
    // neighbours. Code running concurrently must not write different ones without a lock; the
    // flushing fields above are separate words.
    uint32_t last_area : 1;
    uint32_t last_part : 1;
    uint32_t antialiasing : 1;
    uint32_t rendering_in_progress : 1;
    uint32_t render_mode;
    uint8_t color_format;
    // Fixed capacity: valid indices run from 0 to 31, so code that adds an area has to deal with a
    // full array before it writes.
    nu_area_t inv_areas[NU_INV_BUF_SIZE];
    // Same length as inv_areas, so one index addresses an area and its flag; moving or removing an
    // area means moving its flag too.
    uint8_t inv_area_joined[NU_INV_BUF_SIZE];
    uint32_t inv_p;
    int32_t inv_en_cnt;
    nu_ll_t sync_areas;
    // Held by value, so a pointer to one of these, such as buf_1 may hold, stays valid no longer
    // than the display itself.
    nu_draw_buf_t _static_buf1;
    nu_draw_buf_t _static_buf2;
    nu_layer_t *layer_head;
    nu_display_layer_cb_t layer_init;
    nu_display_layer_cb_t layer_deinit;
    // An array of object pointers whose length is kept apart in screen_cnt; the two have to change
    // together.
    nu_obj_t **screens;
    nu_obj_t *act_scr;
    nu_obj_t *prev_scr;
    nu_obj_t *scr_to_load;
    nu_obj_t *bottom_layer;
    nu_obj_t *top_layer;
    nu_obj_t *sys_layer;
    uint32_t screen_cnt;
    uint32_t draw_prev_over_act : 1;
    uint32_t del_prev : 1;
    uint32_t sw_rotate : 1;
    // Two bits hold 0 to 3. A larger number loses its upper bits when stored: 5 becomes 5 & 3 = 1,
    // although nu_display_set_rotation accepts any uint32_t.
    uint32_t rotation : 2;
    void *driver_data;
    void *user_data;
    nu_event_list_t event_list;
    void *theme;
    nu_timer_t *refr_timer;
    // Unsigned 32-bit, so a difference taken in uint32_t stays right across one wrap of the
    // counter: 5 - 4294967290 gives 11.
    uint32_t last_activity_time;
    nu_area_t refreshed_area;
    // Areas invalidated while rendering, invalidated once the refresh has
    // cleared its own areas.
    nu_area_t deferred_areas[NU_INV_BUF_SIZE];
    // Counted apart from inv_p so that requests arriving during rendering do not alter the array
    // the refresh is still working through.
    uint32_t deferred_p;
    uint32_t refr_requests;
};

// ---- Life cycle and list ----
nu_display_t *nu_display_create(int32_t hor_res, int32_t ver_res);
void nu_display_delete(nu_display_t *disp);
void nu_display_set_default(nu_display_t *disp);
nu_display_t *nu_display_get_default(void);
nu_display_t *nu_display_get_next(nu_display_t *disp);

// ---- Geometry ----
void nu_display_set_resolution(nu_display_t *disp, int32_t hor_res, int32_t ver_res);
void nu_display_set_physical_resolution(nu_display_t *disp, int32_t hor_res, int32_t ver_res);
void nu_display_set_offset(nu_display_t *disp, int32_t x, int32_t y);
void nu_display_set_rotation(nu_display_t *disp, uint32_t rotation);
void nu_display_set_dpi(nu_display_t *disp, uint32_t dpi);
int32_t nu_display_get_horizontal_resolution(const nu_display_t *disp);
int32_t nu_display_get_vertical_resolution(const nu_display_t *disp);
int32_t nu_display_get_physical_horizontal_resolution(const nu_display_t *disp);
int32_t nu_display_get_physical_vertical_resolution(const nu_display_t *disp);
int32_t nu_display_get_offset_x(const nu_display_t *disp);
int32_t nu_display_get_offset_y(const nu_display_t *disp);
uint32_t nu_display_get_rotation(const nu_display_t *disp);
uint32_t nu_display_get_dpi(const nu_display_t *disp);
int32_t nu_display_dpx(const nu_display_t *disp, int32_t n);
int32_t nu_dpx(int32_t n);

// ---- Buffers, flushing, colour ----
void nu_display_set_buffers(nu_display_t *disp, void *buf1, void *buf2, uint32_t buf_size, uint32_t render_mode);
// Takes ready buffer descriptors and no render mode, while nu_display_set_buffers takes raw
// memory, its size and the mode in one call. With this one the mode is a separate call to
// nu_display_set_render_mode.
void nu_display_set_draw_buffers(nu_display_t *disp, nu_draw_buf_t *buf1, nu_draw_buf_t *buf2);
void nu_display_set_render_mode(nu_display_t *disp, uint32_t render_mode);
void nu_display_set_flush_cb(nu_display_t *disp, nu_display_flush_cb_t cb);
void nu_display_set_flush_wait_cb(nu_display_t *disp, nu_display_flush_wait_cb_t cb);
void nu_display_flush_ready(nu_display_t *disp);
bool nu_display_flush_is_last(const nu_display_t *disp);
bool nu_display_is_double_buffered(const nu_display_t *disp);
nu_draw_buf_t *nu_display_get_buf_active(nu_display_t *disp);
void nu_display_set_color_format(nu_display_t *disp, uint8_t cf);
uint8_t nu_display_get_color_format(const nu_display_t *disp);
void nu_display_set_antialiasing(nu_display_t *disp, bool en);
bool nu_display_get_antialiasing(const nu_display_t *disp);

// ---- Screens and layers ----
nu_obj_t *nu_display_get_screen_active(nu_display_t *disp);
nu_obj_t *nu_display_get_screen_prev(nu_display_t *disp);
nu_obj_t *nu_display_get_layer_top(nu_display_t *disp);
nu_obj_t *nu_display_get_layer_sys(nu_display_t *disp);
nu_obj_t *nu_display_get_layer_bottom(nu_display_t *disp);
nu_obj_t *nu_screen_active(void);
nu_obj_t *nu_layer_top(void);
nu_obj_t *nu_layer_sys(void);
nu_obj_t *nu_layer_bottom(void);
typedef enum {
    NU_SCR_LOAD_ANIM_NONE = 0,
    NU_SCR_LOAD_ANIM_OVER_LEFT = 1,
    NU_SCR_LOAD_ANIM_OVER_RIGHT = 2,
    NU_SCR_LOAD_ANIM_OVER_TOP = 3,
    NU_SCR_LOAD_ANIM_OVER_BOTTOM = 4,
    NU_SCR_LOAD_ANIM_MOVE_LEFT = 5,
    NU_SCR_LOAD_ANIM_MOVE_RIGHT = 6,
    NU_SCR_LOAD_ANIM_MOVE_TOP = 7,
    NU_SCR_LOAD_ANIM_MOVE_BOTTOM = 8,
    NU_SCR_LOAD_ANIM_FADE_IN = 9,
    // The same value as FADE_IN, so the two names cannot be told apart at run time and cannot both
    // be case labels in one switch. The numbering goes on from 10.
    NU_SCR_LOAD_ANIM_FADE_ON = 9,
    NU_SCR_LOAD_ANIM_FADE_OUT = 10,
    NU_SCR_LOAD_ANIM_OUT_LEFT = 11,
    NU_SCR_LOAD_ANIM_OUT_RIGHT = 12,
    NU_SCR_LOAD_ANIM_OUT_TOP = 13,
    NU_SCR_LOAD_ANIM_OUT_BOTTOM = 14,
} nu_scr_load_anim_t;

void nu_screen_load(nu_obj_t *scr);
void nu_screen_load_anim(nu_obj_t *scr, uint32_t type, uint32_t time, uint32_t delay, bool auto_del);
// The object arrives as void *, giving the x, y and opacity setters one common signature that fits
// a generic value callback. The compiler cannot check what var points to, so the caller has to
// pass the right kind of object.
void nu_screen_anim_x_cb(void *var, int32_t v);
void nu_screen_anim_y_cb(void *var, int32_t v);
void nu_screen_anim_opa_cb(void *var, int32_t v);
void nu_screen_switch_now(nu_obj_t *scr);

// ---- Events, activity, invalidation, data ----
nu_event_dsc_t *nu_display_add_event_cb(nu_display_t *disp, nu_event_cb_t cb, uint32_t filter, void *user_data);
nu_result_t nu_display_send_event(nu_display_t *disp, uint32_t code, void *param);
// Sends an event about a target that is not an object through its list:
// first the pre-processing descriptors, then, unless stopped, the others.
nu_result_t nu_event_list_send(void *target, nu_event_list_t *list, uint32_t code, void *param);
uint32_t nu_display_get_inactive_time(const nu_display_t *disp);
void nu_display_trigger_activity(nu_display_t *disp);
void nu_display_enable_invalidation(nu_display_t *disp, bool en);
bool nu_display_is_invalidation_enabled(const nu_display_t *disp);
nu_timer_t *nu_display_get_refr_timer(nu_display_t *disp);
void nu_display_delete_refr_timer(nu_display_t *disp);
void nu_display_set_user_data(nu_display_t *disp, void *user_data);
void *nu_display_get_user_data(nu_display_t *disp);
void nu_display_set_driver_data(nu_display_t *disp, void *driver_data);
void *nu_display_get_driver_data(nu_display_t *disp);

// ---- Invalidation and refresh ----
void nu_refr_invalidate_area(nu_display_t *disp, const nu_area_t *area);
// Its signature is that of a timer callback, so the display is not an argument; code that holds a
// display and wants it refreshed calls nu_refr_now instead.
void nu_refr_display_timer_cb(nu_timer_t *timer);
void nu_refr_now(nu_display_t *disp);
void nu_obj_redraw(nu_layer_t *layer, nu_obj_t *obj);
void nu_refr_render_obj(nu_layer_t *layer, nu_obj_t *obj);
nu_display_t *nu_refr_current_display(void);
// Dispatches the display's layers until `main` (a layer of its list) has no
// task left; tasks that can never run (a child layer without a buffer) are
// dropped undrawn.
void nu_refr_drain_layers(nu_display_t *disp, nu_layer_t *main);
void nu_refr_set_current_display(nu_display_t *disp);

// ---- Objects: invalidation, visibility and their drawing ----
void nu_obj_invalidate(const nu_obj_t *obj);
void nu_obj_invalidate_area(const nu_obj_t *obj, const nu_area_t *area);
// area is not const, so the function may change it. Pass a copy when the original rectangle is
// still needed afterwards.
bool nu_obj_area_is_visible(const nu_obj_t *obj, nu_area_t *area);
bool nu_obj_is_visible(const nu_obj_t *obj);

// The caller owns dsc in this and the two following functions; they fill it for one part of the
// object.
void nu_obj_init_draw_rect_dsc(nu_obj_t *obj, uint32_t part, nu_draw_rect_dsc_t *dsc);
void nu_obj_init_draw_label_dsc(nu_obj_t *obj, uint32_t part, nu_draw_label_dsc_t *dsc);
void nu_obj_init_draw_image_dsc(nu_obj_t *obj, uint32_t part, nu_draw_image_dsc_t *dsc);
nu_color_t nu_obj_filtered_bg_color(const nu_obj_t *obj, uint32_t part);
nu_color_t nu_obj_filtered_text_color(const nu_obj_t *obj, uint32_t part);
int32_t nu_obj_calculate_ext_draw_size(nu_obj_t *obj, uint32_t part);
// Handlers contribute through nu_event_set_ext_draw_size, which replaces the value only by a
// larger one. Reports of 4, 10 and 6 on a start of 0 leave 10, in whatever order they come.
void nu_obj_refresh_ext_draw_size(nu_obj_t *obj);
int32_t nu_obj_extra_draw_size(const nu_obj_t *obj);
int32_t nu_obj_get_ext_draw_size(const nu_obj_t *obj);
uint32_t nu_obj_stored_layer_type(const nu_obj_t *obj);
// The base object draws its main part and answers cover checks.
void nu_obj_draw_main(nu_obj_t *obj, nu_layer_t *layer);
void nu_obj_draw_post(nu_obj_t *obj, nu_layer_t *layer);
// info carries the question in area and the answer in res. nu_event_set_cover_res only raises res,
// so a later handler using it cannot weaken an answer already given.
void nu_obj_cover_check(nu_obj_t *obj, nu_cover_check_info_t *info);
// The scrollbars of an object, drawn after its children.
void nu_obj_draw_scrollbars(nu_obj_t *obj, nu_layer_t *layer);
// Line and arc descriptors from a part's styles in the object's current state.
void nu_obj_init_draw_line_dsc(nu_obj_t *obj, uint32_t part, nu_draw_line_dsc_t *dsc);
void nu_obj_init_draw_arc_dsc(nu_obj_t *obj, uint32_t part, nu_draw_arc_dsc_t *dsc);
