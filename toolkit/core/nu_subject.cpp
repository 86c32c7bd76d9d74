// Subjects, observers and bindings.
#include "toolkit/core/nu_subject.h"
#include "toolkit/widgets/nu_dropdown.h"
#include "toolkit/widgets/nu_roller.h"
#include "toolkit/widgets/nu_arc.h"
#include "toolkit/widgets/nu_slider.h"
#include "toolkit/widgets/nu_label.h"
#include <string.h>

// Keeps one typed value per subject and passes each new value on to its observers. An init
// function must come first: it wipes the subject and fixes its type, after which setters for
// another type do nothing and getters give a neutral value. A setter saves the old value, stores
// the new one and runs nu_subject_notify, which calls observers in the order they were added.
// Bindings are observers whose target is an object; two-way ones also put an event callback on
// that object, which writes back through nu_subject_set_int. Init forgets the observer list
// without releasing it, so the subject must have no observers then.
static void subject_clear(nu_subject_t *s, nu_subject_type_t type) {
    NU_CHECK_NULL(s);
    memset(s, 0, sizeof *s);
    nu_ll_setup(&s->subs_ll, sizeof(nu_observer_t));
    s->type = type;
}

// Both values start equal, so the previous value can be read before the first set.
void nu_subject_init_int(nu_subject_t *s, int32_t value) {
    subject_clear(s, NU_SUBJECT_TYPE_INT);
    s->value.num = value;
    s->prev_value.num = value;
}
int32_t nu_subject_get_int(nu_subject_t *s) { return s->type == NU_SUBJECT_TYPE_INT ? s->value.num : 0; }
int32_t nu_subject_get_previous_int(nu_subject_t *s) { return s->type == NU_SUBJECT_TYPE_INT ? s->prev_value.num : 0; }
// The new value is not compared with the old one: setting 5 over 5 still notifies, and the
// previous value then becomes 5 as well.
void nu_subject_set_int(nu_subject_t *s, int32_t value) {
    NU_CHECK_NULL(s);
    if (s->type != NU_SUBJECT_TYPE_INT) return;
    s->prev_value.num = s->value.num;
    s->value.num = value;
    nu_subject_notify(s);
}

// The subject keeps the two buffers by address, so they belong to the caller, must hold size bytes
// each and must outlive the subject. prev_buf may be NULL; then no previous text is kept. size has
// to fit the 28-bit field it is stored in.
void nu_subject_init_string(nu_subject_t *s, char *buf, char *prev_buf, uint32_t size, const char *value) {
    subject_clear(s, NU_SUBJECT_TYPE_STRING);
    s->size = size;
    nu_strncpy(buf, value, size);
    if (prev_buf != NULL) nu_strncpy(prev_buf, value, size);
    s->value.pointer = buf;
    s->prev_value.pointer = prev_buf;
}
const char *nu_subject_get_string(nu_subject_t *s) {
    return s->type == NU_SUBJECT_TYPE_STRING ? static_cast<const char *>(s->value.pointer) : "";
}
// Gives NULL both for another type and for a subject set up without prev_buf, whereas
// nu_subject_get_string gives an empty string for another type.
const char *nu_subject_get_previous_string(nu_subject_t *s) {
    return s->type == NU_SUBJECT_TYPE_STRING ? static_cast<const char *>(s->prev_value.pointer) : NULL;
}

// Copies at most size - 1 characters and the terminator.
static void copy_text(char *dst, const char *src, uint32_t size) {
    // size must be at least 1, because the terminator is written even when nothing is copied;
    // nu_subject_copy_string checks this first. With size 8, "temperature" stops at n = 7 and
    // becomes "tempera".
    uint32_t n = 0;
    while (n + 1 < size && src[n] != '\0') n++;
    memmove(dst, src, n);
    dst[n] = '\0';
}

void nu_subject_copy_string(nu_subject_t *s, const char *buf) {
    NU_CHECK_NULL(s);
    if (s->type != NU_SUBJECT_TYPE_STRING || s->size < 1) return;
    char *cur = const_cast<char *>(static_cast<const char *>(s->value.pointer));
    // The current text must be saved before it is overwritten below, since both steps work in the
    // caller's buffers and no other copy exists.
    if (s->prev_value.pointer != NULL)
        copy_text(const_cast<char *>(static_cast<const char *>(s->prev_value.pointer)), cur, s->size);
    copy_text(cur, buf, s->size);
    nu_subject_notify(s);
}

void nu_subject_init_pointer(nu_subject_t *s, void *ptr) {
    subject_clear(s, NU_SUBJECT_TYPE_POINTER);
    s->value.pointer = ptr;
    s->prev_value.pointer = ptr;
}
const void *nu_subject_get_pointer(nu_subject_t *s) { return s->type == NU_SUBJECT_TYPE_POINTER ? s->value.pointer : NULL; }
const void *nu_subject_get_previous_pointer(nu_subject_t *s) {
    return s->type == NU_SUBJECT_TYPE_POINTER ? s->prev_value.pointer : NULL;
}
// Only the address is stored. After changing the data behind it, setting the same pointer again
// notifies the observers, but the previous pointer then equals the current one.
void nu_subject_set_pointer(nu_subject_t *s, void *ptr) {
    NU_CHECK_NULL(s);
    if (s->type != NU_SUBJECT_TYPE_POINTER) return;
    s->prev_value.pointer = s->value.pointer;
    s->value.pointer = ptr;
    nu_subject_notify(s);
}

void nu_subject_init_color(nu_subject_t *s, nu_color_t color) {
    subject_clear(s, NU_SUBJECT_TYPE_COLOR);
    s->value.color = color;
    s->prev_value.color = color;
}
nu_color_t nu_subject_get_color(nu_subject_t *s) {
    return s->type == NU_SUBJECT_TYPE_COLOR ? s->value.color : nu_color_t{0, 0, 0};
}
nu_color_t nu_subject_get_previous_color(nu_subject_t *s) {
    return s->type == NU_SUBJECT_TYPE_COLOR ? s->prev_value.color : nu_color_t{0, 0, 0};
}
void nu_subject_set_color(nu_subject_t *s, nu_color_t color) {
    NU_CHECK_NULL(s);
    if (s->type != NU_SUBJECT_TYPE_COLOR) return;
    s->prev_value.color = s->value.color;
    s->value.color = color;
    nu_subject_notify(s);
}

static void group_member_cb(nu_observer_t *o, nu_subject_t *) {
    nu_subject_notify(static_cast<nu_subject_t *>(o->user_data));
}

// A group holds no value of its own: its value is the caller's array, which must stay alive as
// long as the group. Each member gets an observer that carries the group as user data, so setting
// any member notifies the group's observers. The members keep pointing at the group, so it must
// outlive those observers.
void nu_subject_init_group(nu_subject_t *s, nu_subject_t **list, uint32_t count) {
    subject_clear(s, NU_SUBJECT_TYPE_GROUP);
    s->size = count;
    s->value.pointer = list;
    // Adding an observer calls it at once, so the group is already notified count times here. It
    // has no observers yet, so nobody hears it.
    for (uint32_t i = 0; i < count; i++) nu_subject_add_observer(list[i], group_member_cb, s);
}

nu_subject_t *nu_subject_get_group_element(nu_subject_t *s, int32_t index) {
    // The negative test comes before the cast, which would otherwise turn -1 into a huge index.
    // For a group, size is the number of members.
    if (s->type != NU_SUBJECT_TYPE_GROUP || index < 0 || (uint32_t)index >= s->size) return NULL;
    return static_cast<nu_subject_t *const *>(s->value.pointer)[index];
}

// All marks are cleared first, or those left by the previous round would silence everyone. With
// observers A, B and C, where B removes A, the walk restarts at the head, skips the marked B and
// goes on to C. An observer added by a callback starts unmarked at the back of the list, so this
// round reaches it too.
void nu_subject_notify(nu_subject_t *s) {
    NU_CHECK_NULL(s);
    nu_ll_t *ll = &s->subs_ll;
    for (nu_observer_t *o = static_cast<nu_observer_t *>(nu_ll_first(ll)); o != NULL;
         o = static_cast<nu_observer_t *>(nu_ll_next(ll, o)))
        o->notified = 0;
    // Each observer is marked before its call, so neither a restart nor
    // its own removal calls it twice or reads it after it was freed.
    bool restart;
    do {
        restart = false;
        s->notify_restart_query = 0;
        for (nu_observer_t *o = static_cast<nu_observer_t *>(nu_ll_first(ll)); o != NULL;
             o = static_cast<nu_observer_t *>(nu_ll_next(ll, o))) {
            if (o->cb == NULL || o->notified) continue;
            o->notified = 1;
            o->cb(o, s);
            // The request is read from the subject and not from o, because o may have been
            // unlinked and emptied by its own callback; stepping on from it would lose the list.
            if (s->notify_restart_query) {
                restart = true;
                break;
            }
        }
    } while (restart);
}

// ---- Observers ----

static void observer_obj_deleted_cb(nu_event_t *e) {
    nu_observer_remove(static_cast<nu_observer_t *>(nu_event_get_user_data(e)));
}

// Links the observer without calling it, so callers can finish its setup before the first call. A
// subject that is still all zero has type INVALID and is refused with NULL.
static nu_observer_t *add_observer(nu_subject_t *s, nu_observer_cb_t cb, void *target, void *user_data) {
    NU_CHECK_NULL(s);
    if (s->type == NU_SUBJECT_TYPE_INVALID) return NULL;
    nu_observer_t *o = static_cast<nu_observer_t *>(nu_ll_push_back(&s->subs_ll));
    // The list node arrives with unknown content; clearing it also sets the three flag bits to 0.
    memset(o, 0, sizeof *o);
    o->subject = s;
    o->cb = cb;
    o->target = target;
    o->user_data = user_data;
    return o;
}

// Ties the observer to the object's life: the DELETE callback gets the observer as user data and
// removes it before a later notify could reach a dead target. With obj NULL nothing is watched,
// and the caller has to remove the observer.
nu_observer_t *nu_subject_add_observer_obj(nu_subject_t *s, nu_observer_cb_t cb, nu_obj_t *obj, void *user_data) {
    nu_observer_t *o = add_observer(s, cb, obj, user_data);
    if (o == NULL) return NULL;
    if (obj != NULL) {
        nu_obj_add_event_cb(obj, observer_obj_deleted_cb, NU_EVENT_DELETE, o);
        o->obj_bound = 1;
    }
    // The first call comes at once, so the target takes on the current value without waiting for
    // the next set.
    if (cb != NULL) cb(o, s);
    return o;
}

nu_observer_t *nu_subject_add_observer(nu_subject_t *s, nu_observer_cb_t cb, void *user_data) {
    return nu_subject_add_observer_obj(s, cb, NULL, user_data);
}

// target may be any pointer here. obj_bound stays 0, so nu_observer_remove does not treat it as an
// object and its lifetime is up to the caller.
nu_observer_t *nu_subject_add_observer_with_target(nu_subject_t *s, nu_observer_cb_t cb, void *target,
                                                   void *user_data) {
    nu_observer_t *o = add_observer(s, cb, target, user_data);
    if (o != NULL && cb != NULL) cb(o, s);
    return o;
}

// The observer leaves its subject's list and its record is emptied, not
// freed: the script got it from add_observer and may still hold it. Emptied
// it has no subject, callback or target, so removing it again does nothing.
void nu_observer_remove(nu_observer_t *o) {
    NU_CHECK_NULL(o);
    nu_subject_t *s = o->subject;
    // The list is checked as well as the pointer, so a record that is not in its subject's list is
    // left alone.
    if (s == NULL || !nu_ll_contains(&s->subs_ll, o)) return;
    // Tells a running nu_subject_notify to start again from the head, because the node it stands
    // on may be the one leaving.
    s->notify_restart_query = 1;
    // The delete callback that watched the target goes with the observer.
    nu_obj_t *obj = static_cast<nu_obj_t *>(o->target);
    if (o->obj_bound && obj->spec_attr != NULL) nu_obj_remove_event_cb_with_user_data(obj, observer_obj_deleted_cb, o);
    nu_ll_unlink(&s->subs_ll, o);
    // Only bind_rec sets this flag, for the record it allocates. Other user data stays with
    // whoever passed it in.
    if (o->auto_free_user_data) nu_free(o->user_data);
    memset(o, 0, sizeof *o);
}

void *nu_observer_get_target(nu_observer_t *o) {
    NU_CHECK_NULL(o);
    return o->target;
}

// ---- Bindings ----

typedef struct {
    // Holds a flag for flag_cb and a state for state_cb; the callback chosen in bind_rec decides
    // how it is read.
    uint32_t flag_or_state;
    int32_t ref_value;
    uint32_t inv : 1;
} bind_rec_t;

static void flag_cb(nu_observer_t *o, nu_subject_t *s) {
    bind_rec_t *r = static_cast<bind_rec_t *>(o->user_data);
    // Comparing with inv flips the result for the not-equal bindings. With ref_value 3 and a value
    // of 5, the equality is false: inv 0 gives off, inv 1 gives on.
    bool on = (s->value.num == r->ref_value) != (bool)r->inv;
    nu_obj_update_flag(static_cast<nu_obj_t *>(o->target), r->flag_or_state, on);
}

static void state_cb(nu_observer_t *o, nu_subject_t *s) {
    bind_rec_t *r = static_cast<bind_rec_t *>(o->user_data);
    bool on = (s->value.num == r->ref_value) != (bool)r->inv;
    nu_obj_set_state(static_cast<nu_obj_t *>(o->target), (uint16_t)r->flag_or_state, on);
}

// Shared by the four flag and state bindings. It uses add_observer and not
// nu_subject_add_observer_obj, since that one makes the first call before auto_free_user_data
// could be set. Only integer subjects are accepted, as both callbacks read value.num.
static nu_observer_t *bind_rec(nu_obj_t *obj, nu_subject_t *s, nu_observer_cb_t cb, uint32_t what, int32_t ref, bool inv) {
    NU_CHECK_NULL(s);
    if (s->type != NU_SUBJECT_TYPE_INT) return NULL;
    bind_rec_t *r = static_cast<bind_rec_t *>(nu_malloc_zeroed(sizeof(bind_rec_t)));
    r->flag_or_state = what;
    r->ref_value = ref;
    r->inv = inv;
    // The observer frees the record; it is set before the first call.
    nu_observer_t *o = add_observer(s, cb, obj, r);
    o->auto_free_user_data = 1;
    nu_obj_add_event_cb(obj, observer_obj_deleted_cb, NU_EVENT_DELETE, o);
    o->obj_bound = 1;
    cb(o, s);
    return o;
}

nu_observer_t *nu_obj_bind_flag_if_eq(nu_obj_t *obj, nu_subject_t *s, uint32_t flag, int32_t ref) {
    return bind_rec(obj, s, flag_cb, flag, ref, false);
}
nu_observer_t *nu_obj_bind_flag_if_not_eq(nu_obj_t *obj, nu_subject_t *s, uint32_t flag, int32_t ref) {
    return bind_rec(obj, s, flag_cb, flag, ref, true);
}
nu_observer_t *nu_obj_bind_state_if_eq(nu_obj_t *obj, nu_subject_t *s, uint32_t state, int32_t ref) {
    return bind_rec(obj, s, state_cb, state, ref, false);
}
nu_observer_t *nu_obj_bind_state_if_not_eq(nu_obj_t *obj, nu_subject_t *s, uint32_t state, int32_t ref) {
    return bind_rec(obj, s, state_cb, state, ref, true);
}

static void checked_changed_cb(nu_event_t *e) {
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    // The subject receives 1 or 0. The notify that follows runs state_cb on this same object,
    // which then sets the state it already has.
    nu_subject_set_int(static_cast<nu_subject_t *>(nu_event_get_user_data(e)), nu_obj_has_state(obj, NU_STATE_CHECKED));
}

// Only the value 1 means checked; a subject holding 2 shows as unchecked. The event callback keeps
// the address of s, so the subject must outlive the object or be detached with
// nu_subject_remove_all_obj. Removing just the returned observer leaves the write-back in place.
nu_observer_t *nu_button_bind_checked(nu_obj_t *obj, nu_subject_t *s) {
    nu_observer_t *o = nu_obj_bind_state_if_eq(obj, s, NU_STATE_CHECKED, 1);
    if (o != NULL) nu_obj_add_event_cb(obj, checked_changed_cb, NU_EVENT_VALUE_CHANGED, s);
    return o;
}

// Which kind of argument a label format takes: 0 none, 'i' one integer, 'p'
// one pointer (s or p), -1 a format that is refused (more than one argument,
// '*', %pV, a conversion this system does not pass).
static int format_arg_kind(const char *fmt) {
    // Traced: "%05d%%" skips the flag 0 and the width 5, finds d and gives 'i', while %% adds
    // nothing. "%d/%d" gives -1 at the second conversion.
    int kind = 0;
    for (const char *p = fmt; *p != '\0'; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p != '\0' && strchr("-+ #0", *p) != NULL) p++;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '.') {
            p++;
            while (*p >= '0' && *p <= '9') p++;
        }
        if (*p == '*') return -1;
        while (*p == 'h') p++;
        int k;
        // strchr also matches the terminator, hence the test for it first. A format ending in a
        // lone % therefore falls through to -1, and the outer loop does not step past the end.
        // Length marks other than h, such as l, are refused here too.
        if (*p != '\0' && strchr("diuxXoc", *p) != NULL) k = 'i';
        else if (*p == 's') k = 'p';
        else if (*p == 'p' && p[1] != 'V') k = 'p';
        else return -1;
        if (kind != 0) return -1;
        kind = k;
    }
    return kind;
}

static void label_text_cb(nu_observer_t *o, nu_subject_t *s) {
    nu_obj_t *label = static_cast<nu_obj_t *>(o->target);
    const char *fmt = static_cast<const char *>(o->user_data);
    // Without a format the pointer itself is the text, so a pointer subject bound this way must
    // hold a terminated string.
    if (fmt == NULL) nu_label_set_text(label, static_cast<const char *>(s->value.pointer));
    else if (s->type == NU_SUBJECT_TYPE_INT) nu_label_set_text_formatted(label, fmt, s->value.num);
    else nu_label_set_text_formatted(label, fmt, s->value.pointer);
}

// An integer subject needs a format, and not one with %s or %p, because label_text_cb passes it a
// number. The format is kept by address and is not freed with the observer, so it must stay valid
// as long as the binding.
nu_observer_t *nu_label_bind_text(nu_obj_t *obj, nu_subject_t *s, const char *fmt) {
    NU_CHECK_NULL(s);
    bool ptr_type = s->type == NU_SUBJECT_TYPE_POINTER || s->type == NU_SUBJECT_TYPE_STRING;
    if (!ptr_type && !(s->type == NU_SUBJECT_TYPE_INT && fmt != NULL)) return NULL;
    if (fmt != NULL) {
        int k = format_arg_kind(fmt);
        if (k < 0 || (s->type == NU_SUBJECT_TYPE_INT && k == 'p')) return NULL;
    }
    return nu_subject_add_observer_obj(s, label_text_cb, obj, const_cast<char *>(fmt));
}

// Two-way value bindings, one table row per widget.
typedef struct {
    int32_t (*get)(const nu_obj_t *obj);
    void (*set)(nu_obj_t *obj, int32_t v);
    const nu_obj_class_t *cls;
} value_binding_t;

static int32_t arc_get(const nu_obj_t *o) { return nu_arc_get_value(o); }
static void arc_set(nu_obj_t *o, int32_t v) { nu_arc_set_value(o, v); }
static int32_t slider_get(const nu_obj_t *o) { return nu_bar_get_value(o); }
static void slider_set(nu_obj_t *o, int32_t v) { nu_bar_set_value(o, v, false); }
static int32_t roller_get(const nu_obj_t *o) { return (int32_t)nu_roller_get_selected(o); }
static void roller_set(nu_obj_t *o, int32_t v) {
    // When the user turns the roller, its new value comes back here through the subject. It then
    // equals the selection, so the roller is not set a second time.
    if ((int32_t)nu_roller_get_selected(o) != v) nu_roller_set_selected(o, (uint32_t)v, false);
}
static int32_t dropdown_get(const nu_obj_t *o) { return (int32_t)nu_dropdown_get_selected(o); }
static void dropdown_set(nu_obj_t *o, int32_t v) { nu_dropdown_set_selected(o, (uint32_t)v); }

static const value_binding_t value_bindings[] = {
    {arc_get, arc_set, &nu_arc_class},
    {slider_get, slider_set, &nu_slider_class},
    {roller_get, roller_set, &nu_roller_class},
    {dropdown_get, dropdown_set, &nu_dropdown_class},
};

// The widget is recognised by its class on each call, so one pair of callbacks serves all rows and
// a new widget needs just a row. An object that matches no row gives NULL, and both callbacks then
// do nothing.
static const value_binding_t *binding_of(const nu_obj_t *obj) {
    for (const value_binding_t &b : value_bindings)
        if (nu_obj_has_class(obj, b.cls)) return &b;
    return NULL;
}

static void widget_changed_cb(nu_event_t *e) {
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    const value_binding_t *b = binding_of(obj);
    if (b != NULL) nu_subject_set_int(static_cast<nu_subject_t *>(nu_event_get_user_data(e)), b->get(obj));
}

static void widget_observer_cb(nu_observer_t *o, nu_subject_t *s) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(o->target);
    const value_binding_t *b = binding_of(obj);
    if (b != NULL) b->set(obj, s->value.num);
}

// Joins both directions: the event callback carries changes from the widget to the subject, the
// observer from the subject to the widget. The observer is called as it is added, so at binding
// time the subject's value wins over the one the widget had.
static nu_observer_t *bind_value(nu_obj_t *obj, nu_subject_t *s) {
    NU_CHECK_NULL(s);
    if (s->type != NU_SUBJECT_TYPE_INT) return NULL;
    nu_obj_add_event_cb(obj, widget_changed_cb, NU_EVENT_VALUE_CHANGED, s);
    return nu_subject_add_observer_obj(s, widget_observer_cb, obj, NULL);
}

nu_observer_t *nu_arc_bind_value(nu_obj_t *obj, nu_subject_t *s) { return bind_value(obj, s); }
nu_observer_t *nu_slider_bind_value(nu_obj_t *obj, nu_subject_t *s) { return bind_value(obj, s); }
nu_observer_t *nu_roller_bind_value(nu_obj_t *obj, nu_subject_t *s) { return bind_value(obj, s); }
nu_observer_t *nu_dropdown_bind_value(nu_obj_t *obj, nu_subject_t *s) { return bind_value(obj, s); }

void nu_subject_remove_all_obj(nu_subject_t *s, nu_obj_t *obj) {
    NU_CHECK_NULL(s);
    if (s->type == NU_SUBJECT_TYPE_INVALID) return;
    static const nu_event_cb_t kinds[] = {observer_obj_deleted_cb, checked_changed_cb, widget_changed_cb};
    for (nu_event_cb_t cb : kinds)
        while (nu_obj_remove_event_cb(obj, cb)) {
        }
    nu_ll_t *ll = &s->subs_ll;
    nu_observer_t *o = static_cast<nu_observer_t *>(nu_ll_first(ll));
    while (o != NULL) {
        // The next node is fetched before the removal, which unlinks and empties the current one.
        nu_observer_t *next = static_cast<nu_observer_t *>(nu_ll_next(ll, o));
        // The address alone is compared, so observers added with this object as a plain target go
        // too.
        if (o->target == obj) nu_observer_remove(o);
        o = next;
    }
}
