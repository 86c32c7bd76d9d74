// Animations: templates copied into a list of running animations that one
// 33 ms timer advances, path functions, speed words and timelines.
#pragma once

#include "toolkit/core/nu_timer.h"

// Describes one animation as a plain record that the caller prepares and the start function turns
// into a running one. nu_anim_init comes first, then the inline setters fill in target, values,
// times and callbacks; they check nothing, so the last call wins. nu_anim_start takes the record
// as const and returns a pointer to the animation it started. That animation is later found or
// deleted by its var and exec_cb pair, or through the custom variants. Path functions read a
// record and return a value, and a timeline keeps whole records by value, each with its own start
// time.
typedef struct nu_anim_t nu_anim_t;
// The record is const here: a path works out a value from the fields and leaves storing it to the
// caller.
typedef int32_t (*nu_anim_path_cb_t)(const nu_anim_t *a);
typedef void (*nu_anim_exec_xcb_t)(void *var, int32_t value);
// Unlike exec_cb, which sees only var and the value, this form receives the animation itself, so
// the callback can reach user_data and the other fields.
typedef void (*nu_anim_custom_exec_cb_t)(nu_anim_t *a, int32_t value);
typedef void (*nu_anim_start_cb_t)(nu_anim_t *a);
typedef void (*nu_anim_completed_cb_t)(nu_anim_t *a);
typedef void (*nu_anim_deleted_cb_t)(nu_anim_t *a);
typedef int32_t (*nu_anim_get_value_cb_t)(nu_anim_t *a);

typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} nu_anim_bezier3_para_t;

typedef union {
    nu_anim_bezier3_para_t bezier3;
} nu_anim_parameter_t;

struct nu_anim_t {
    void *var;
    nu_anim_exec_xcb_t exec_cb;
    nu_anim_custom_exec_cb_t custom_exec_cb;
    nu_anim_start_cb_t start_cb;
    nu_anim_completed_cb_t completed_cb;
    nu_anim_deleted_cb_t deleted_cb;
    nu_anim_get_value_cb_t get_value_cb;
    void *user_data;
    nu_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;
    // Signed on purpose: a negative value is delay still to be waited out, as nu_anim_set_delay
    // stores it.
    int32_t act_time;
    uint32_t playback_delay;
    uint32_t playback_duration;
    uint32_t repeat_delay;
    uint16_t repeat_cnt;
    // Needs only 2-byte alignment, so it sits directly behind repeat_cnt at offset 106 and ends at
    // 114, where the early_apply bit follows.
    nu_anim_parameter_t parameter;
    uint8_t early_apply : 1;
    uint32_t last_timer_run;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
};
// These checks pin the layout, so adding, resizing or moving a field above them stops the build.
// As an example, the eight 8-byte pointers ahead of path_cb put it at 64, and the last flags at
// byte 120 are padded to a total of 128.
static_assert(sizeof(void *) == 8, "layout of nu_anim_t assumes 64-bit pointers");
static_assert(__builtin_offsetof(nu_anim_t, path_cb) == 64);
static_assert(__builtin_offsetof(nu_anim_t, start_value) == 72);
static_assert(__builtin_offsetof(nu_anim_t, repeat_cnt) == 104);
static_assert(__builtin_offsetof(nu_anim_t, parameter) == 106);
static_assert(__builtin_offsetof(nu_anim_t, last_timer_run) == 116);
static_assert(sizeof(nu_anim_t) == 128);

typedef struct {
    bool anim_list_changed;
    bool anim_run_round;
    nu_timer_t *timer;
    nu_ll_t anim_ll;
} nu_anim_state_t;

enum { NU_ANIM_OFF = 0, NU_ANIM_ON = 1 };
// The top value of the 16-bit repeat_cnt is taken by this marker, so the largest finite count is
// 65534.
#define NU_ANIM_REPEAT_INFINITE 0xFFFFu
// Compare with this before doing sums on a play time: adding 1 to it wraps to 0.
#define NU_ANIM_PLAYTIME_INFINITE 0xFFFFFFFFu

void nu_anim_init(nu_anim_t *a);
static inline void nu_anim_set_var(nu_anim_t *a, void *var) { a->var = var; }
static inline void nu_anim_set_exec_cb(nu_anim_t *a, nu_anim_exec_xcb_t cb) { a->exec_cb = cb; }
static inline void nu_anim_set_duration(nu_anim_t *a, uint32_t duration) { a->duration = (int32_t)duration; }
// Writes the same field as nu_anim_set_duration; the two are interchangeable, as are the two
// playback setters below.
static inline void nu_anim_set_time(nu_anim_t *a, uint32_t duration) { a->duration = (int32_t)duration; }
// The delay has no field of its own: 500 is stored as an act_time of -500. Setting act_time
// afterwards therefore discards the delay.
static inline void nu_anim_set_delay(nu_anim_t *a, uint32_t delay) { a->act_time = -(int32_t)delay; }
static inline void nu_anim_set_values(nu_anim_t *a, int32_t start, int32_t end) {
    a->start_value = start;
    // Drops whatever value an earlier use of the record left behind; start_value is only stored
    // here, not applied to the target.
    a->current_value = INT32_MIN;
    a->end_value = end;
}
static inline void nu_anim_set_custom_exec_cb(nu_anim_t *a, nu_anim_custom_exec_cb_t cb) { a->custom_exec_cb = cb; }
static inline void nu_anim_set_path_cb(nu_anim_t *a, nu_anim_path_cb_t cb) { a->path_cb = cb; }
static inline void nu_anim_set_start_cb(nu_anim_t *a, nu_anim_start_cb_t cb) { a->start_cb = cb; }
static inline void nu_anim_set_get_value_cb(nu_anim_t *a, nu_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
static inline void nu_anim_set_completed_cb(nu_anim_t *a, nu_anim_completed_cb_t cb) { a->completed_cb = cb; }
static inline void nu_anim_set_deleted_cb(nu_anim_t *a, nu_anim_deleted_cb_t cb) { a->deleted_cb = cb; }
static inline void nu_anim_set_playback_duration(nu_anim_t *a, uint32_t t) { a->playback_duration = t; }
static inline void nu_anim_set_playback_time(nu_anim_t *a, uint32_t t) { a->playback_duration = t; }
static inline void nu_anim_set_playback_delay(nu_anim_t *a, uint32_t t) { a->playback_delay = t; }
static inline void nu_anim_set_repeat_count(nu_anim_t *a, uint16_t cnt) { a->repeat_cnt = cnt; }
static inline void nu_anim_set_repeat_delay(nu_anim_t *a, uint32_t t) { a->repeat_delay = t; }
// The bool parameter turns any nonzero argument into 1 before it reaches the one-bit field, where
// a raw 2 would be cut to 0.
static inline void nu_anim_set_early_apply(nu_anim_t *a, bool en) { a->early_apply = en; }
static inline void nu_anim_set_user_data(nu_anim_t *a, void *user_data) { a->user_data = user_data; }
static inline void nu_anim_set_bezier3_param(nu_anim_t *a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3.x1 = x1;
    a->parameter.bezier3.y1 = y1;
    a->parameter.bezier3.x2 = x2;
    a->parameter.bezier3.y2 = y2;
}
// Gives the delay only while act_time is zero or negative: -500 returns 500, but once the
// animation has run for 200 the result is 4294967096.
static inline uint32_t nu_anim_get_delay(const nu_anim_t *a) { return (uint32_t)-a->act_time; }
static inline uint32_t nu_anim_get_time(const nu_anim_t *a) { return (uint32_t)a->duration; }
static inline uint16_t nu_anim_get_repeat_count(const nu_anim_t *a) { return a->repeat_cnt; }
static inline void *nu_anim_get_user_data(const nu_anim_t *a) { return a->user_data; }
uint32_t nu_anim_get_playtime(const nu_anim_t *a);

nu_anim_t *nu_anim_start(const nu_anim_t *a);
bool nu_anim_delete(void *var, nu_anim_exec_xcb_t exec_cb);
void nu_anim_delete_all(void);
nu_anim_t *nu_anim_get(void *var, nu_anim_exec_xcb_t exec_cb);
nu_anim_t *nu_anim_custom_get(nu_anim_t *a, nu_anim_custom_exec_cb_t exec_cb);
bool nu_anim_custom_delete(nu_anim_t *a, nu_anim_custom_exec_cb_t exec_cb);
nu_timer_t *nu_anim_get_timer(void);
uint16_t nu_anim_count_running(void);
uint32_t nu_anim_speed(uint32_t speed);
uint32_t nu_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
void nu_anim_refr_now(void);
void nu_anim_module_init(void);
void nu_anim_module_deinit(void);

int32_t nu_anim_path_linear(const nu_anim_t *a);
int32_t nu_anim_path_ease_in(const nu_anim_t *a);
int32_t nu_anim_path_ease_out(const nu_anim_t *a);
int32_t nu_anim_path_ease_in_out(const nu_anim_t *a);
int32_t nu_anim_path_overshoot(const nu_anim_t *a);
int32_t nu_anim_path_bounce(const nu_anim_t *a);
int32_t nu_anim_path_step(const nu_anim_t *a);
int32_t nu_anim_path_custom_bezier3(const nu_anim_t *a);

typedef struct {
    // A full record rather than a pointer, so the entry does not depend on how long the caller's
    // template lives.
    nu_anim_t anim;
    int32_t start_time;
} nu_anim_timeline_dsc_t;

typedef struct {
    // Array of anim_dsc_cnt entries; the count and the array must change together.
    nu_anim_timeline_dsc_t *anim_dsc;
    uint32_t anim_dsc_cnt;
    uint32_t act_time;
    bool reverse;
} nu_anim_timeline_t;

nu_anim_timeline_t *nu_anim_timeline_create(void);
void nu_anim_timeline_delete(nu_anim_timeline_t *tl);
void nu_anim_timeline_add(nu_anim_timeline_t *tl, uint32_t start_time, const nu_anim_t *a);
uint32_t nu_anim_timeline_start(nu_anim_timeline_t *tl);
void nu_anim_timeline_pause(nu_anim_timeline_t *tl);
void nu_anim_timeline_set_reverse(nu_anim_timeline_t *tl, bool reverse);
bool nu_anim_timeline_get_reverse(nu_anim_timeline_t *tl);
uint32_t nu_anim_timeline_get_playtime(nu_anim_timeline_t *tl);
void nu_anim_timeline_set_progress(nu_anim_timeline_t *tl, uint16_t progress);
uint16_t nu_anim_timeline_get_progress(nu_anim_timeline_t *tl);
