// Input devices: pointers, keypads, encoders and hardware buttons read by a
// driver callback, and the processing that turns their readings into
// pressed, long-pressed, released, clicked and gesture events.
#pragma once

#include "toolkit/core/nu_display.h"

// Fields and functions that carry a type use uint32_t rather than this enum, so the compiler does
// not reject a number outside 0 to 4.
typedef enum {
    NU_INDEV_TYPE_NONE = 0,
    NU_INDEV_TYPE_POINTER = 1,
    NU_INDEV_TYPE_KEYPAD = 2,
    NU_INDEV_TYPE_BUTTON = 3,
    NU_INDEV_TYPE_ENCODER = 4,
} nu_indev_type_t;
typedef enum { NU_INDEV_STATE_RELEASED = 0, NU_INDEV_STATE_PRESSED = 1 } nu_indev_state_t;
typedef enum { NU_INDEV_MODE_NONE = 0, NU_INDEV_MODE_TIMER = 1, NU_INDEV_MODE_EVENT = 2 } nu_indev_mode_t;

// One record serves all device types, so a reading carries members that do not apply to the device
// at hand.
typedef struct {
    nu_point_t point;
    uint32_t key;
    uint32_t btn_id;
    // Signed, so steps in both directions fit, from -32768 to 32767 in one reading.
    int16_t enc_diff;
    uint32_t state;
    bool continue_reading;
} nu_indev_data_t;

// Nothing is returned, so a reading reaches the caller only through data. The indev argument lets
// one function serve several devices.
typedef void (*nu_indev_read_cb_t)(nu_indev_t *indev, nu_indev_data_t *data);

typedef struct {
    nu_point_t act_point;
    nu_point_t last_point;
    nu_point_t last_raw_point;
    nu_point_t vect;
    nu_point_t scroll_sum;
    nu_point_t scroll_throw_vect;
    nu_point_t scroll_throw_vect_ori;
    nu_obj_t *act_obj;
    nu_obj_t *last_obj;
    nu_obj_t *scroll_obj;
    nu_obj_t *last_pressed;
    nu_area_t scroll_area;
    nu_point_t gesture_sum;
    int32_t diff;
    // Four bits hold 0 to 15. A wider value loses its upper bits on assignment: 16 would be stored
    // as 0.
    uint8_t scroll_dir : 4;
    uint8_t gesture_dir : 4;
    uint8_t gesture_sent : 1;
} nu_indev_pointer_t;

typedef struct {
    uint32_t last_state;
    uint32_t last_key;
} nu_indev_keypad_t;

// The pointer and keypad states are separate members, not a union, so writing one leaves the other
// intact.
struct nu_indev_t {
    uint32_t type;
    nu_indev_read_cb_t read_cb;
    uint32_t state;
    uint32_t mode;
    // The one-bit flags from here to delete_pending are adjacent bit-fields and form one memory
    // location in C. Setting one may rewrite its neighbours, so an interrupt or second thread must
    // not change them without locking.
    uint8_t long_pr_sent : 1;
    uint8_t reset_query : 1;
    uint8_t enabled : 1;
    uint8_t wait_until_release : 1;
    // Set while a reading runs; a device deleted then is freed when it ends.
    uint8_t reading : 1;
    // Pairs with reading: the memory stays valid until the running reading ends.
    uint8_t delete_pending : 1;
    // Unsigned subtraction gives the right elapsed time even after the counter wraps: 5 minus
    // 0xFFFFFFFB is 10.
    uint32_t pr_timestamp;
    uint32_t longpr_rep_timestamp;
    void *driver_data;
    void *user_data;
    nu_display_t *disp;
    nu_timer_t *read_timer;
    uint8_t scroll_limit;
    uint8_t scroll_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    uint16_t long_press_time;
    uint16_t long_press_repeat_time;
    int32_t rotary_sensitvity;
    nu_indev_pointer_t pointer;
    nu_indev_keypad_t keypad;
    nu_obj_t *cursor;
    nu_group_t *group;
    // No element count is kept here or passed to the setter, so the array must have an entry for
    // each btn_id the driver reports.
    const nu_point_t *btn_points;
    nu_event_list_t event_list;
    nu_anim_t *scroll_throw_anim;
};

nu_indev_t *nu_indev_create(void);
void nu_indev_delete(nu_indev_t *indev);
// When deleting devices during a walk, fetch the next one first, because a deleted pointer must
// not be passed back in.
nu_indev_t *nu_indev_get_next(nu_indev_t *indev);
void nu_indev_read(nu_indev_t *indev);
int32_t nu_indev_throw_distance(const nu_indev_t *indev, uint32_t axis);
void nu_indev_scroll_throw_anim_cb(void *indev, int32_t value);
void nu_indev_scroll_throw_anim_deleted_cb(nu_anim_t *a);
void nu_indev_read_timer_cb(nu_timer_t *timer);
void nu_indev_enable(nu_indev_t *indev, bool en);
void nu_indev_set_type(nu_indev_t *indev, uint32_t type);
void nu_indev_set_read_cb(nu_indev_t *indev, nu_indev_read_cb_t cb);
void nu_indev_set_user_data(nu_indev_t *indev, void *user_data);
void nu_indev_set_driver_data(nu_indev_t *indev, void *driver_data);
void nu_indev_set_display(nu_indev_t *indev, nu_display_t *disp);
uint32_t nu_indev_get_type(const nu_indev_t *indev);
uint32_t nu_indev_get_state(const nu_indev_t *indev);
uint32_t nu_indev_get_mode(const nu_indev_t *indev);
nu_display_t *nu_indev_get_display(const nu_indev_t *indev);
nu_timer_t *nu_indev_get_read_timer(nu_indev_t *indev);
void nu_indev_set_mode(nu_indev_t *indev, uint32_t mode);
void nu_indev_set_group(nu_indev_t *indev, nu_group_t *group);
nu_group_t *nu_indev_get_group(const nu_indev_t *indev);
void nu_indev_set_button_points(nu_indev_t *indev, const nu_point_t *points);
void nu_indev_get_point(const nu_indev_t *indev, nu_point_t *point);
uint32_t nu_indev_get_key(const nu_indev_t *indev);
uint32_t nu_indev_get_scroll_dir(const nu_indev_t *indev);
nu_obj_t *nu_indev_get_scroll_obj(const nu_indev_t *indev);
void nu_indev_get_vect(const nu_indev_t *indev, nu_point_t *point);
uint32_t nu_indev_get_gesture_dir(const nu_indev_t *indev);
void nu_indev_reset(nu_indev_t *indev, nu_obj_t *obj);
void nu_indev_reset_long_press(nu_indev_t *indev);
void nu_indev_wait_release(nu_indev_t *indev);
// Takes no device, so the answer depends on shared state at the moment of the call.
nu_indev_t *nu_indev_active(void);
nu_obj_t *nu_indev_get_active_obj(void);
nu_obj_t *nu_indev_search_obj(nu_obj_t *obj, const nu_point_t *point);
nu_event_dsc_t *nu_indev_add_event_cb(nu_indev_t *indev, nu_event_cb_t cb, uint32_t filter, void *user_data);
nu_result_t nu_indev_send_event(nu_indev_t *indev, uint32_t code, void *param);
// Devices working on a display being deleted lose it.
void nu_indev_display_deleted(nu_display_t *disp);
