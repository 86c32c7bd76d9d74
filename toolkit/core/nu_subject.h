// Subjects holding one value, observers called on every change, and the
// bindings that keep object flags, states and widget values in step.
#pragma once

#include "toolkit/core/nu_obj.h"

// Sets out the data behind subjects and observers and the calls that work on them. The type picks
// which member of the value union is valid, and a subject filled with zeros counts as INVALID
// until an init function has run. Observers live as nodes in their subject's list and point back
// to it, so a subject has to outlive its observers. Adding an observer or a binding gives a handle
// for nu_observer_remove, or NULL when the subject's type does not suit.
typedef enum {
    NU_SUBJECT_TYPE_INVALID = 0,
    NU_SUBJECT_TYPE_NONE = 1,
    NU_SUBJECT_TYPE_INT = 2,
    NU_SUBJECT_TYPE_POINTER = 3,
    NU_SUBJECT_TYPE_COLOR = 4,
    NU_SUBJECT_TYPE_GROUP = 5,
    NU_SUBJECT_TYPE_STRING = 6,
} nu_subject_type_t;

// num serves integer subjects and color serves color ones; pointer serves pointers, strings and
// groups, where it holds the array of members.
typedef union {
    int32_t num;
    const void *pointer;
    nu_color_t color;
} nu_subject_value_t;

typedef struct nu_subject_t nu_subject_t;
typedef struct nu_observer_t nu_observer_t;
typedef void (*nu_observer_cb_t)(nu_observer_t *observer, nu_subject_t *subject);

struct nu_subject_t {
    nu_ll_t subs_ll;
    uint32_t type : 4;
    // The buffer size in bytes for a string and the number of members for a group; 0 for the other
    // types.
    uint32_t size : 28;
    nu_subject_value_t value;
    nu_subject_value_t prev_value;
    // Raised when an observer is removed, and cleared at the start of each walk in
    // nu_subject_notify.
    uint32_t notify_restart_query : 1;
    void *user_data;
};

struct nu_observer_t {
    nu_subject_t *subject;
    // May be NULL; such an observer stays in the list but is skipped.
    nu_observer_cb_t cb;
    void *target;
    void *user_data;
    // Makes removal release user_data with nu_free, so it may be set only for memory that came
    // from the toolkit's allocator.
    uint32_t auto_free_user_data : 1;
    // Set once the observer has been called in the current round, so a restarted walk passes over
    // it.
    uint32_t notified : 1;
    uint32_t obj_bound : 1;    // target is an object watched by a DELETE callback
};

void nu_subject_init_int(nu_subject_t *subject, int32_t value);
int32_t nu_subject_get_int(nu_subject_t *subject);
int32_t nu_subject_get_previous_int(nu_subject_t *subject);
void nu_subject_set_int(nu_subject_t *subject, int32_t value);
void nu_subject_init_string(nu_subject_t *subject, char *buf, char *prev_buf, uint32_t size, const char *value);
const char *nu_subject_get_string(nu_subject_t *subject);
const char *nu_subject_get_previous_string(nu_subject_t *subject);
void nu_subject_copy_string(nu_subject_t *subject, const char *buf);
void nu_subject_init_pointer(nu_subject_t *subject, void *ptr);
const void *nu_subject_get_pointer(nu_subject_t *subject);
const void *nu_subject_get_previous_pointer(nu_subject_t *subject);
void nu_subject_set_pointer(nu_subject_t *subject, void *ptr);
void nu_subject_init_color(nu_subject_t *subject, nu_color_t color);
nu_color_t nu_subject_get_color(nu_subject_t *subject);
nu_color_t nu_subject_get_previous_color(nu_subject_t *subject);
void nu_subject_set_color(nu_subject_t *subject, nu_color_t color);
void nu_subject_init_group(nu_subject_t *subject, nu_subject_t **list, uint32_t count);
nu_subject_t *nu_subject_get_group_element(nu_subject_t *subject, int32_t index);
void nu_subject_notify(nu_subject_t *subject);

nu_observer_t *nu_subject_add_observer(nu_subject_t *subject, nu_observer_cb_t cb, void *user_data);
nu_observer_t *nu_subject_add_observer_obj(nu_subject_t *subject, nu_observer_cb_t cb, nu_obj_t *obj, void *user_data);
nu_observer_t *nu_subject_add_observer_with_target(nu_subject_t *subject, nu_observer_cb_t cb, void *target,
                                                   void *user_data);
void nu_observer_remove(nu_observer_t *observer);
void *nu_observer_get_target(nu_observer_t *observer);
// Detaches the object from this subject in both directions, including the event callbacks that
// write widget values back.
void nu_subject_remove_all_obj(nu_subject_t *subject, nu_obj_t *obj);

nu_observer_t *nu_obj_bind_flag_if_eq(nu_obj_t *obj, nu_subject_t *subject, uint32_t flag, int32_t ref_value);
nu_observer_t *nu_obj_bind_flag_if_not_eq(nu_obj_t *obj, nu_subject_t *subject, uint32_t flag, int32_t ref_value);
nu_observer_t *nu_obj_bind_state_if_eq(nu_obj_t *obj, nu_subject_t *subject, uint32_t state, int32_t ref_value);
nu_observer_t *nu_obj_bind_state_if_not_eq(nu_obj_t *obj, nu_subject_t *subject, uint32_t state, int32_t ref_value);
nu_observer_t *nu_button_bind_checked(nu_obj_t *obj, nu_subject_t *subject);
nu_observer_t *nu_label_bind_text(nu_obj_t *obj, nu_subject_t *subject, const char *fmt);
nu_observer_t *nu_arc_bind_value(nu_obj_t *obj, nu_subject_t *subject);
nu_observer_t *nu_slider_bind_value(nu_obj_t *obj, nu_subject_t *subject);
nu_observer_t *nu_roller_bind_value(nu_obj_t *obj, nu_subject_t *subject);
nu_observer_t *nu_dropdown_bind_value(nu_obj_t *obj, nu_subject_t *subject);
