// Input devices and the processing of their readings.
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_group.h"
#include "core/nlr.h"
#include <stdlib.h>
#include <string.h>

// Turns the readings of input devices into object events. nu_indev_read asks the driver callback
// for data and hands it to the routine for the device's type; pointers and buttons share the press
// and release handling, keypads and encoders act on their group's focused object. State between
// readings stays in the device, while the active device and object are shared through NU_STATE
// during a reading. Handlers may reset or delete the device during an event, so reset_query is
// checked after events and a deletion waits until the reading ends.
#define ACTIVE (NU_STATE->indev_active)
#define ACTIVE_OBJ (NU_STATE->indev_obj_active)

nu_indev_t *nu_indev_create(void) {
    nu_indev_t *i = static_cast<nu_indev_t *>(nu_ll_push_front(&NU_STATE->indev_ll));
    NU_CHECK(i != NULL, "out of memory");
    memset(i, 0, sizeof *i);
    // Makes the first reading begin with apply_reset.
    i->reset_query = 1;
    i->enabled = 1;
    // The device travels as the timer's user data, from which nu_indev_read_timer_cb takes it.
    i->read_timer = nu_timer_create(nu_indev_read_timer_cb, 33, i);
    NU_CHECK(i->read_timer != NULL, "out of memory");
    i->mode = NU_INDEV_MODE_TIMER;
    i->disp = nu_display_get_default();
    i->type = NU_INDEV_TYPE_NONE;
    i->scroll_limit = 10;
    i->scroll_throw = 10;
    i->gesture_min_velocity = 3;
    i->gesture_limit = 50;
    i->long_press_time = 400;
    i->long_press_repeat_time = 100;
    // 256 stands for a factor of 1; rotary_step divides the scale out again.
    i->rotary_sensitvity = 256;
    return i;
}

// The device leaves the list and its record is emptied, not freed: a script
// may still hold it. Emptied it has no callback, display, group or objects,
// and stays marked deleted, so reading it or deleting it again does nothing.
static void indev_free(nu_indev_t *i) {
    nu_ll_unlink(&NU_STATE->indev_ll, i);
    if (ACTIVE == i) ACTIVE = NULL;
    memset(i, 0, sizeof *i);
    // Set after the memset, which has just cleared it.
    i->delete_pending = 1;
}

void nu_indev_delete(nu_indev_t *i) {
    NU_CHECK_NULL(i);
    if (i->delete_pending) return;
    // The throw animation refers to the device: it goes first.
    nu_anim_delete(i, NULL);
    i->scroll_throw_anim = NULL;
    // Sent before the handler list is emptied, so the device's own handlers still hear of it.
    nu_indev_send_event(i, NU_EVENT_DELETE, NULL);
    nu_event_remove_all(&i->event_list);
    if (i->read_timer != NULL) nu_timer_delete(i->read_timer);
    i->read_timer = NULL;
    // Code further up the call stack still uses the record. reset_query makes that code return
    // early, and the end of the reading frees the device.
    if (i->reading) {
        i->delete_pending = 1;    // freed when its reading ends
        i->reset_query = 1;
        return;
    }
    indev_free(i);
}

// After a record that is not a listed device comes none.
nu_indev_t *nu_indev_get_next(nu_indev_t *i) {
    nu_ll_t *ll = &NU_STATE->indev_ll;
    if (i == NULL) return static_cast<nu_indev_t *>(nu_ll_first(ll));
    return static_cast<nu_indev_t *>(nu_ll_contains(ll, i) ? nu_ll_next(ll, i) : NULL);
}

void nu_indev_display_deleted(nu_display_t *disp) {
    // nu_indev_read does nothing for a device without a display, so these devices rest until they
    // are given a new one.
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i))
        if (i->disp == disp) i->disp = NULL;
}

// ---- Setters and getters ----

void nu_indev_enable(nu_indev_t *indev, bool en) {
    // Null for the device means all of them.
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i))
        if (indev == NULL || i == indev) i->enabled = en;
}
void nu_indev_set_type(nu_indev_t *i, uint32_t type) {
    if (i == NULL) return;
    i->type = type;
    // State gathered under the old type is dropped at the next reading.
    i->reset_query = 1;
}
void nu_indev_set_read_cb(nu_indev_t *i, nu_indev_read_cb_t cb) {
    if (i != NULL) i->read_cb = cb;
}
void nu_indev_set_user_data(nu_indev_t *i, void *d) {
    if (i != NULL) i->user_data = d;
}
void nu_indev_set_driver_data(nu_indev_t *i, void *d) {
    if (i != NULL) i->driver_data = d;
}
void nu_indev_set_display(nu_indev_t *i, nu_display_t *disp) {
    if (i != NULL) i->disp = disp;
}
uint32_t nu_indev_get_type(const nu_indev_t *i) { return i == NULL ? 0 : i->type; }
uint32_t nu_indev_get_state(const nu_indev_t *i) { return i == NULL ? 0 : i->state; }
uint32_t nu_indev_get_mode(const nu_indev_t *i) { return i == NULL ? 0 : i->mode; }
nu_display_t *nu_indev_get_display(const nu_indev_t *i) { return i == NULL ? NULL : i->disp; }
nu_timer_t *nu_indev_get_read_timer(nu_indev_t *i) { return i == NULL ? NULL : i->read_timer; }
void nu_indev_set_mode(nu_indev_t *i, uint32_t mode) {
    if (i == NULL || i->mode == mode) return;
    i->mode = mode;
    if (i->read_timer == NULL) return;
    // In event mode readings come from direct calls to nu_indev_read. The timer rests, except that
    // handle_press resumes it while something is held.
    if (mode == NU_INDEV_MODE_EVENT) {
        nu_timer_pause(i->read_timer);
    } else if (mode == NU_INDEV_MODE_TIMER) {
        nu_timer_set_cb(i->read_timer, nu_indev_read_timer_cb);
        nu_timer_resume(i->read_timer);
    }
}
void nu_indev_set_group(nu_indev_t *i, nu_group_t *g) {
    // Ignored for other types, so the type has to be set before the group.
    if (i != NULL && (i->type == NU_INDEV_TYPE_KEYPAD || i->type == NU_INDEV_TYPE_ENCODER)) i->group = g;
}
nu_group_t *nu_indev_get_group(const nu_indev_t *i) { return i == NULL ? NULL : i->group; }
void nu_indev_set_button_points(nu_indev_t *i, const nu_point_t *points) {
    // Keeps the caller's array without copying it, so the array must outlive its use by the
    // device. The type must be set first.
    if (i != NULL && i->type == NU_INDEV_TYPE_BUTTON) i->btn_points = points;
}
// Button devices count as pointers, since both go through handle_press and handle_release and fill
// the same pointer state.
static bool pointer_like(const nu_indev_t *i) {
    return i != NULL && (i->type == NU_INDEV_TYPE_POINTER || i->type == NU_INDEV_TYPE_BUTTON);
}
void nu_indev_get_point(const nu_indev_t *i, nu_point_t *p) {
    // No device gives 0, 0; a device that has no point gives -1, -1.
    if (i == NULL) *p = {0, 0};
    else if (pointer_like(i)) *p = i->pointer.act_point;
    else *p = {-1, -1};
}
uint32_t nu_indev_get_key(const nu_indev_t *i) {
    return i != NULL && i->type == NU_INDEV_TYPE_KEYPAD ? i->keypad.last_key : 0;
}
uint32_t nu_indev_get_scroll_dir(const nu_indev_t *i) { return pointer_like(i) ? i->pointer.scroll_dir : NU_DIR_NONE; }
nu_obj_t *nu_indev_get_scroll_obj(const nu_indev_t *i) { return pointer_like(i) ? i->pointer.scroll_obj : NULL; }
void nu_indev_get_vect(const nu_indev_t *i, nu_point_t *p) {
    *p = pointer_like(i) ? i->pointer.vect : nu_point_t{0, 0};
}
uint32_t nu_indev_get_gesture_dir(const nu_indev_t *i) { return i == NULL ? 0 : i->pointer.gesture_dir; }
void nu_indev_reset_long_press(nu_indev_t *i) {
    // Restarts both clocks from now, so a held press has to last the full long-press time again.
    i->long_pr_sent = 0;
    i->pr_timestamp = i->longpr_rep_timestamp = nu_tick_get();
}
void nu_indev_wait_release(nu_indev_t *i) {
    // Further presses are ignored until the device reports a release, and that release makes no
    // click.
    if (i != NULL) i->wait_until_release = 1;
}
nu_indev_t *nu_indev_active(void) { return ACTIVE; }
nu_obj_t *nu_indev_get_active_obj(void) { return ACTIVE_OBJ; }

nu_event_dsc_t *nu_indev_add_event_cb(nu_indev_t *i, nu_event_cb_t cb, uint32_t filter, void *user_data) {
    NU_CHECK_NULL(i);
    return nu_event_add(&i->event_list, cb, filter, user_data);
}

nu_result_t nu_indev_send_event(nu_indev_t *i, uint32_t code, void *param) {
    if (i == NULL) return NU_RESULT_INVALID;
    return nu_event_list_send(i, &i->event_list, code, param);
}

// ---- Resets ----

static void reset_one(nu_indev_t *i, nu_obj_t *obj) {
    // This just asks for the reset; apply_reset clears the remaining state at the next reading or
    // later in the current one. A null obj matches whatever the device holds.
    i->reset_query = 1;
    if (ACTIVE == i) ACTIVE_OBJ = NULL;
    // Button devices keep pointer state too.
    if (!pointer_like(i) && i->type != NU_INDEV_TYPE_KEYPAD) return;
    nu_indev_pointer_t *p = &i->pointer;
    if (obj == NULL || obj == p->last_pressed) p->last_pressed = NULL;
    if ((obj == NULL || obj == p->act_obj) && p->act_obj != NULL) {
        nu_obj_t *o = p->act_obj;
        // Cleared before the events, so a handler that resets the device again does not send them
        // twice.
        p->act_obj = NULL;
        nu_obj_send_event(o, NU_EVENT_INDEV_RESET, i);
        nu_indev_send_event(i, NU_EVENT_INDEV_RESET, o);
    }
    if (obj == NULL || obj == p->last_obj) p->last_obj = NULL;
    if ((obj == NULL || obj == p->scroll_obj) && p->scroll_obj != NULL) {
        nu_obj_t *o = p->scroll_obj;
        // The same order as for the pressed object. One reset can thus send two events to an
        // object that is both pressed and scrolled.
        p->scroll_obj = NULL;
        nu_obj_send_event(o, NU_EVENT_INDEV_RESET, i);
        nu_indev_send_event(i, NU_EVENT_INDEV_RESET, NULL);
    }
}

void nu_indev_reset(nu_indev_t *indev, nu_obj_t *obj) {
    if (indev != NULL) {
        reset_one(indev, obj);
        return;
    }
    // Without a device all of them are reset, for instance when an object they may refer to goes
    // away.
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i)) reset_one(i, obj);
    ACTIVE_OBJ = NULL;
}

static void apply_reset(nu_indev_t *i) {
    if (!i->reset_query) return;
    // Sends no events; reset_one has sent those. Runs before the first reading, after the driver
    // callback and after each processed reading.
    i->reset_query = 0;
    i->long_pr_sent = 0;
    nu_indev_pointer_t *p = &i->pointer;
    p->scroll_dir = NU_DIR_NONE;
    p->act_obj = p->last_obj = p->scroll_obj = NULL;
    i->pr_timestamp = i->longpr_rep_timestamp = 0;
    p->scroll_sum = p->scroll_throw_vect = p->gesture_sum = {0, 0};
    ACTIVE_OBJ = NULL;
}

// ---- Emitting ----

// Sends the code to the active object and, for the press family, to the
// device's own list; INVALID once a handler reset the device.
static nu_result_t emit(nu_indev_t *i, uint32_t code, void *param) {
    // Kept in a local, since a handler may change the active object before the device's own list
    // is served.
    nu_obj_t *o = ACTIVE_OBJ;
    // ROTARY carries a pointer to the step; the other codes carry the device.
    if (o != NULL) nu_obj_send_event(o, code, code == NU_EVENT_ROTARY ? param : i);
    if (i->reset_query) {
        ACTIVE_OBJ = NULL;
        return NU_RESULT_INVALID;
    }
    switch (code) {
    case NU_EVENT_PRESSED:
    case NU_EVENT_LONG_PRESSED:
    case NU_EVENT_LONG_PRESSED_REPEAT:
    case NU_EVENT_CLICKED:
    case NU_EVENT_RELEASED:
    case NU_EVENT_ROTARY:
        nu_indev_send_event(i, code, o);
        // The device's own handlers can ask for a reset too, so the flag is read again.
        return i->reset_query ? NU_RESULT_INVALID : NU_RESULT_OK;
    default: return NU_RESULT_OK;
    }
}
// Returns from the calling function when a handler has reset the device, so it fits void functions
// that have the device in i. Without it the caller would go on with objects that may be gone.
#define EMIT(code)                                                      \
    do {                                                                \
        if (emit(i, (code), NULL) != NU_RESULT_OK) return;              \
    } while (0)
// The same early return for events sent without emit.
#define RESET_CHECK()                  \
    do {                               \
        if (i->reset_query) return;    \
    } while (0)

static bool disabled(const nu_obj_t *o) { return o != NULL && (o->state & NU_STATE_DISABLED); }

// ---- Finding objects ----

nu_obj_t *nu_indev_search_obj(nu_obj_t *obj, const nu_point_t *point) {
    if (obj == NULL || (obj->flags & NU_OBJ_FLAG_HIDDEN)) return NULL;
    // The point as it lies in the object before its own transformation.
    nu_point_t p = *point;
    nu_obj_transform_point(obj, &p, NU_OBJ_POINT_TRANSFORM_FLAG_INVERSE);
    bool hit = nu_obj_hit_test(obj, &p);
    nu_area_t a = obj->coords;
    // Children may show outside an object with visible overflow, so the area searched for them
    // grows by the extra draw size.
    if (obj->flags & NU_OBJ_FLAG_OVERFLOW_VISIBLE) {
        int32_t ext = nu_obj_get_ext_draw_size(obj);
        nu_area_increase(&a, ext, ext);
    }
    // Outside this area the children are not even tried: a child cut off by its parent cannot be
    // hit.
    if (nu_area_contains_point(&a, &p, 0)) {
        // Runs from the last child to the first, because later children are drawn over earlier
        // ones.
        for (int32_t k = (int32_t)nu_obj_get_child_count(obj) - 1; k >= 0; k--) {
            // Hands down the point already transformed, so the transformations of nested objects
            // add up.
            nu_obj_t *f = nu_indev_search_obj(nu_obj_get_child(obj, k), &p);
            if (f != NULL) return f;
        }
    }
    // The object itself is the answer only after no child took the point.
    return hit ? obj : NULL;
}

static nu_obj_t *search_all_layers(nu_indev_t *i) {
    nu_display_t *d = i->disp;
    // The order decides who gets a press where layers overlap: the first layer with a hit wins. An
    // empty slot finds nothing.
    nu_obj_t *roots[4] = {d->sys_layer, d->top_layer, d->act_scr, d->bottom_layer};
    for (nu_obj_t *r : roots) {
        nu_obj_t *f = nu_indev_search_obj(r, &i->pointer.act_point);
        if (f != NULL) return f;
    }
    return NULL;
}

// ---- Pointer processing ----

static void click_focus(nu_indev_t *i, nu_obj_t *o) {
    if (!(o->flags & NU_OBJ_FLAG_CLICK_FOCUSABLE)) return;
    nu_indev_pointer_t *p = &i->pointer;
    nu_group_t *g = nu_obj_get_group(o);
    nu_group_t *pg = p->last_pressed != NULL ? nu_obj_get_group(p->last_pressed) : NULL;
    // Both objects in one group: the group moves its focus and sends the events itself.
    if (g != NULL && g == pg) {
        nu_group_focus_obj(o);
        RESET_CHECK();
    } else if (g == NULL && pg == NULL) {
        // Without groups the two events are sent by hand, and not at all when the same object is
        // pressed again.
        if (p->last_pressed != o) {
            if (p->last_pressed != NULL) {
                nu_obj_send_event(p->last_pressed, NU_EVENT_DEFOCUSED, i);
                RESET_CHECK();
            }
            nu_obj_send_event(o, NU_EVENT_FOCUSED, i);
            RESET_CHECK();
        }
    } else {
        if (p->last_pressed != NULL) {
            // An object in another group gets LEAVE instead of DEFOCUSED, because its own group
            // still holds it as the focused member.
            nu_obj_send_event(p->last_pressed, pg != NULL ? NU_EVENT_LEAVE : NU_EVENT_DEFOCUSED, i);
            RESET_CHECK();
        }
        if (g != NULL) nu_group_focus_obj(o);
        else nu_obj_send_event(o, NU_EVENT_FOCUSED, i);
        RESET_CHECK();
    }
    // Reached only if no handler reset the device. Wheel steps go to this object later.
    p->last_pressed = o;
}

static void handle_press(nu_indev_t *i) {
    nu_indev_pointer_t *p = &i->pointer;
    ACTIVE_OBJ = p->act_obj;
    // After a lost press or nu_indev_wait_release the rest of the press is ignored.
    if (i->wait_until_release) return;
    nu_obj_t *found = ACTIVE_OBJ;
    bool searched = false;
    // The object under the pointer is looked for again on each reading, unless a scroll is under
    // way or the object has the press lock. Those keep their object even when the pointer leaves
    // it.
    if (p->act_obj == NULL || (p->scroll_obj == NULL && !(p->act_obj->flags & NU_OBJ_FLAG_PRESS_LOCK))) {
        found = search_all_layers(i);
        searched = true;
    }
    if (searched && p->scroll_obj != NULL) {
        // A new press stops a throw: its last step ends the scroll.
        nu_anim_delete(i, nu_indev_scroll_throw_anim_cb);
        i->scroll_throw_anim = NULL;
        nu_indev_scroll_momentum(i);
        RESET_CHECK();
    }
    ACTIVE_OBJ = found;
    if (found != p->act_obj) {
        // Makes the first movement 0, so the jump from the previous touch does not count as a
        // drag.
        p->last_point = p->act_point;
        if (p->act_obj != NULL) {
            nu_obj_send_event(p->act_obj, NU_EVENT_PRESS_LOST, i);
            RESET_CHECK();
            nu_indev_reset(i, NULL);
            // The pointer slid off its object. Waiting for the release keeps the object now under
            // it from being pressed in the middle of the same touch.
            i->wait_until_release = 1;
            return;
        }
        // A null result is stored as well: a press on nothing stays without an object until a
        // later search finds one.
        p->act_obj = p->last_obj = found;
        if (found != NULL) {
            i->pr_timestamp = nu_tick_get();
            i->long_pr_sent = 0;
            p->scroll_dir = p->gesture_dir = NU_DIR_NONE;
            p->gesture_sent = 0;
            p->scroll_obj = NULL;
            p->gesture_sum = p->vect = p->scroll_sum = {0, 0};
            if (!disabled(found)) EMIT(NU_EVENT_PRESSED);
            if (i->wait_until_release) return;
            click_focus(i, found);
            RESET_CHECK();
        }
    }
    p->vect.x = p->act_point.x - p->last_point.x;
    p->vect.y = p->act_point.y - p->last_point.y;
    // A running average that smooths the speed of a throw: from 0, three movements of 8 give 4, 6
    // and 7.
    p->scroll_throw_vect.x = (p->scroll_throw_vect.x + p->vect.x) / 2;
    p->scroll_throw_vect.y = (p->scroll_throw_vect.y + p->vect.y) / 2;
    // Keeps the speed as it was at the last press; nu_indev_throw_distance works from this copy.
    p->scroll_throw_vect_ori = p->scroll_throw_vect;
    nu_obj_t *o = ACTIVE_OBJ;
    if (o == NULL) return;
    if (!disabled(o)) EMIT(NU_EVENT_PRESSING);
    if (i->wait_until_release) return;
    nu_indev_drive_scroll(i);
    RESET_CHECK();
    // A gesture is reported once per press, and not while the movement scrolls something.
    if (p->scroll_obj == NULL && !p->gesture_sent) {
        nu_obj_t *g = p->act_obj;
        while (g != NULL && (g->flags & NU_OBJ_FLAG_GESTURE_BUBBLE)) g = g->parent;
        if (g != NULL) {
            // A slow step discards what was gathered, so a gesture needs one quick stretch. With a
            // minimum of 3, a step of 2, 1 starts the sum over at 2, 1.
            if (abs(p->vect.x) < i->gesture_min_velocity && abs(p->vect.y) < i->gesture_min_velocity)
                p->gesture_sum = {0, 0};
            p->gesture_sum.x += p->vect.x;
            p->gesture_sum.y += p->vect.y;
            int32_t gx = p->gesture_sum.x, gy = p->gesture_sum.y;
            // With the limit at 50, steps of 20 to the right add up to 20, 40 and 60, and the
            // third one sends the gesture. Equal distances on both axes count as vertical.
            if (abs(gx) > i->gesture_limit || abs(gy) > i->gesture_limit) {
                p->gesture_dir = abs(gx) > abs(gy) ? (gx > 0 ? NU_DIR_RIGHT : NU_DIR_LEFT)
                                                   : (gy > 0 ? NU_DIR_BOTTOM : NU_DIR_TOP);
                p->gesture_sent = 1;
                nu_obj_send_event(g, NU_EVENT_GESTURE, i);
                RESET_CHECK();
                nu_indev_send_event(i, NU_EVENT_GESTURE, g);
            }
        }
    }
    RESET_CHECK();
    // In event mode no readings come while the pointer rests, so the timer runs during a press to
    // time the long press.
    if (i->mode == NU_INDEV_MODE_EVENT && i->read_timer != NULL && nu_timer_get_paused(i->read_timer))
        nu_timer_resume(i->read_timer);
    // A press that scrolls never becomes a long press.
    if (p->scroll_obj != NULL) return;
    if (!i->long_pr_sent && nu_tick_elaps(i->pr_timestamp) > i->long_press_time) {
        if (!disabled(o)) EMIT(NU_EVENT_LONG_PRESSED);
        // Set for a disabled object too, which gets no event but keeps the same timing.
        i->long_pr_sent = 1;
        i->longpr_rep_timestamp = nu_tick_get();
        return;
    }
    if (i->long_pr_sent && nu_tick_elaps(i->longpr_rep_timestamp) > i->long_press_repeat_time) {
        if (!disabled(o)) EMIT(NU_EVENT_LONG_PRESSED_REPEAT);
        i->longpr_rep_timestamp = nu_tick_get();
    }
}

static void handle_release(nu_indev_t *i) {
    nu_indev_pointer_t *p = &i->pointer;
    if (i->wait_until_release) {
        // The end of a parked press: the object hears that it was lost. act_obj is cleared next,
        // so no click follows.
        if (p->act_obj != NULL) nu_obj_send_event(p->act_obj, NU_EVENT_PRESS_LOST, i);
        RESET_CHECK();
        i->wait_until_release = 0;
        p->act_obj = p->last_obj = NULL;
        i->pr_timestamp = i->longpr_rep_timestamp = 0;
    }
    ACTIVE_OBJ = p->act_obj;
    // Remembered before the events, whose handlers may change the device's state.
    nu_obj_t *scroll = p->scroll_obj;
    // The counterpart of the resume in handle_press.
    if (i->mode == NU_INDEV_MODE_EVENT && i->read_timer != NULL && !nu_timer_get_paused(i->read_timer))
        nu_timer_pause(i->read_timer);
    nu_obj_t *o = ACTIVE_OBJ;
    if (o != NULL) {
        if (!disabled(o)) {
            EMIT(NU_EVENT_RELEASED);
            // A release that ends a scroll begins a throw instead of a click.
            if (scroll != NULL) {
                EMIT(NU_EVENT_SCROLL_THROW_BEGIN);
            } else {
                // A long press skips SHORT_CLICKED but still gets CLICKED.
                if (!i->long_pr_sent) EMIT(NU_EVENT_SHORT_CLICKED);
                EMIT(NU_EVENT_CLICKED);
            }
        }
        p->act_obj = NULL;
        i->pr_timestamp = i->longpr_rep_timestamp = 0;
        if (scroll == NULL) return;
        // The throw goes on in the scroll object's own coordinates.
        nu_obj_point_to_local(scroll, &p->scroll_throw_vect);
        nu_obj_point_to_local(scroll, &p->scroll_throw_vect_ori);
    }
    if (scroll == NULL) return;
    // Released readings keep coming while a throw runs; a second animation must not start.
    if (i->scroll_throw_anim == NULL) {
        nu_anim_t a;
        nu_anim_init(&a);
        nu_anim_set_var(&a, i);
        nu_anim_set_exec_cb(&a, nu_indev_scroll_throw_anim_cb);
        nu_anim_set_values(&a, 0, 1024);
        nu_anim_set_duration(&a, 1024);
        // The animated value is not used, it just makes the callback run. The repeat has no end,
        // so the throw stops when the callback deletes the animation.
        nu_anim_set_repeat_count(&a, NU_ANIM_REPEAT_INFINITE);
        nu_anim_set_completed_cb(&a, nu_indev_scroll_throw_anim_deleted_cb);
        nu_anim_set_deleted_cb(&a, nu_indev_scroll_throw_anim_deleted_cb);
        nu_anim_start(&a);
        // Its first step ran at once and may have ended it.
        i->scroll_throw_anim = nu_anim_get(i, nu_indev_scroll_throw_anim_cb);
    }
}

// Wheel or rotary steps scaled by the device's and the object's sensitivity.
static int32_t rotary_step(const nu_indev_t *i, const nu_obj_t *o) {
    // Both sensitivities use 256 for 1, so their product carries 16 extra bits. The added 32768 is
    // half a unit and rounds: diff 1 at 256 and 128 gives 32768, which becomes 1.
    int64_t v = (int64_t)i->rotary_sensitvity * i->pointer.diff * nu_obj_get_style_rotary_sensitivity(o, NU_PART_MAIN);
    return (int32_t)((v + 32768) >> 16);
}

static void read_pointer(nu_indev_t *i, nu_indev_data_t *data) {
    nu_indev_pointer_t *p = &i->pointer;
    // Stored before the rotation, because nu_indev_read offers it to the driver callback as the
    // default for the next reading.
    p->last_raw_point = data->point;
    nu_point_t pt = data->point;
    nu_display_t *d = i->disp;
    int32_t w = d->hor_res, h = d->ver_res;
    // A rotation of 270 passes through both steps. With 320 by 240 and the raw point 10, 20, a
    // rotation of 90 gives 219, 10; 270 gives 309, 219 first and then 20, 309.
    if (d->rotation == NU_DISPLAY_ROTATION_180 || d->rotation == NU_DISPLAY_ROTATION_270)
        pt = {w - 1 - pt.x, h - 1 - pt.y};
    if (d->rotation == NU_DISPLAY_ROTATION_90 || d->rotation == NU_DISPLAY_ROTATION_270)
        pt = {h - 1 - pt.y, pt.x};
    if (i->cursor != NULL && (pt.x != p->last_point.x || pt.y != p->last_point.y)) nu_obj_set_pos(i->cursor, pt.x, pt.y);
    p->act_point = pt;
    p->diff = data->enc_diff;
    // The wheel acts on the object pressed last, not on the one under the pointer.
    if (p->last_pressed != NULL && p->diff != 0) {
        nu_obj_t *lp = p->last_pressed;
        ACTIVE_OBJ = lp;
        if (nu_obj_is_editable(lp)) {
            int32_t step = rotary_step(i, lp);
            if (emit(i, NU_EVENT_ROTARY, &step) != NU_RESULT_OK) return;
        } else {
            // A wheel on anything else scrolls it a drag threshold a step.
            p->vect = {0, p->diff > 0 ? i->scroll_limit : -(int32_t)i->scroll_limit};
            // The scroll search starts from the device's pressed object, so the wheel's target is
            // put there.
            p->act_obj = lp;
            nu_obj_t *so = nu_indev_find_scroll_obj(i);
            if (so != NULL) {
                p->scroll_throw_vect.y = p->scroll_throw_vect_ori.y = rotary_step(i, so);
                nu_indev_drive_scroll(i);
                RESET_CHECK();
            }
        }
    }
    if (data->state == NU_INDEV_STATE_PRESSED) handle_press(i);
    else handle_release(i);
    // After the handling, since handle_press takes the movement from the difference between the
    // two points.
    p->last_point = p->act_point;
}

static void read_button(nu_indev_t *i, nu_indev_data_t *data) {
    if (i->btn_points == NULL) return;
    nu_indev_pointer_t *p = &i->pointer;
    nu_point_t pt = i->btn_points[data->btn_id];
    // A press at another point means another button: the former one is released first, so the two
    // do not look like one drag.
    if (data->state == NU_INDEV_STATE_PRESSED && (pt.x != p->last_point.x || pt.y != p->last_point.y)) {
        handle_release(i);
        RESET_CHECK();
    }
    p->act_point = pt;
    if (data->state == NU_INDEV_STATE_PRESSED) handle_press(i);
    else handle_release(i);
    RESET_CHECK();
    p->last_point = p->act_point;
}

// ---- Keypad and encoder processing ----

// The focused object of the device's group, made active; null without one.
static nu_obj_t *group_target(nu_indev_t *i) {
    // A device without a group ends here as well, since the focused object of a null group is
    // null.
    nu_obj_t *o = nu_group_get_focused(i->group);
    ACTIVE_OBJ = o;
    return o;
}

// Releases parked by wait_until_release; true when the reading is ignored.
static bool parked(nu_indev_t *i, nu_indev_data_t *data) {
    if (!i->wait_until_release) return false;
    // Still held, so the device stays parked.
    if (data->state == NU_INDEV_STATE_PRESSED) return true;
    i->wait_until_release = 0;
    i->long_pr_sent = 0;
    i->pr_timestamp = 0;
    // The next press then counts as a fresh one. The release itself is swallowed and makes no
    // click.
    i->keypad.last_state = NU_INDEV_STATE_RELEASED;
    return true;
}

// The object a key reading acts on, or null when there is none or the
// reading is ignored.
static nu_obj_t *key_target(nu_indev_t *i, nu_indev_data_t *data) {
    nu_obj_t *o = group_target(i);
    return o == NULL || parked(i, data) ? NULL : o;
}

static void move_focus(nu_indev_t *i, bool next) {
    // Edit mode belongs to the object being left, so it ends before the focus moves.
    nu_group_set_editing(i->group, false);
    if (next) nu_group_focus_next(i->group);
    else nu_group_focus_prev(i->group);
}

static void read_keypad(nu_indev_t *i, nu_indev_data_t *data) {
    nu_group_t *g = i->group;
    nu_obj_t *o = key_target(i, data);
    if (o == NULL) return;
    // The previous key and state are saved before being overwritten; the pair of old and new state
    // tells press, hold and release apart.
    uint32_t prev_key = i->keypad.last_key;
    uint32_t prev_state = i->keypad.last_state;
    i->keypad.last_key = data->key;
    i->keypad.last_state = data->state;
    uint32_t key = data->key;
    if (prev_state == NU_INDEV_STATE_RELEASED && data->state == NU_INDEV_STATE_PRESSED) {
        i->pr_timestamp = nu_tick_get();
        // These two keys move the focus and are not sent to the object, so they work from a
        // disabled one too.
        if (key == NU_KEY_NEXT || key == NU_KEY_PREV) {
            move_focus(i, key == NU_KEY_NEXT);
            RESET_CHECK();
        } else if (!disabled(o)) {
            // Enter arrives twice: as a KEY event here and as PRESSED below.
            nu_group_send_data(g, key);
            RESET_CHECK();
            if (key == NU_KEY_ENTER) EMIT(NU_EVENT_PRESSED);
            else if (key == NU_KEY_ESC) EMIT(NU_EVENT_CANCEL);
        }
    } else if (prev_state == NU_INDEV_STATE_PRESSED && data->state == NU_INDEV_STATE_PRESSED) {
        if (disabled(o)) return;
        if (key == NU_KEY_ENTER) EMIT(NU_EVENT_PRESSING);
        if (!i->long_pr_sent && nu_tick_elaps(i->pr_timestamp) > i->long_press_time) {
            // Set for other keys too, because it is also what starts their repeats.
            i->long_pr_sent = 1;
            if (key == NU_KEY_ENTER) {
                i->longpr_rep_timestamp = nu_tick_get();
                EMIT(NU_EVENT_LONG_PRESSED);
            }
        } else if (i->long_pr_sent && nu_tick_elaps(i->longpr_rep_timestamp) > i->long_press_repeat_time) {
            i->longpr_rep_timestamp = nu_tick_get();
            if (key == NU_KEY_ENTER) {
                EMIT(NU_EVENT_LONG_PRESSED_REPEAT);
            } else if (key == NU_KEY_NEXT || key == NU_KEY_PREV) {
                move_focus(i, key == NU_KEY_NEXT);
                RESET_CHECK();
            } else {
                nu_group_send_data(g, key);
                RESET_CHECK();
            }
        }
    } else if (prev_state == NU_INDEV_STATE_PRESSED && data->state == NU_INDEV_STATE_RELEASED) {
        if (disabled(o)) return;
        // The release acts on the key that was pressed, whatever the driver reports now, and
        // nu_indev_get_key gives that key to the handlers.
        i->keypad.last_key = prev_key;
        if (prev_key == NU_KEY_ENTER) {
            EMIT(NU_EVENT_RELEASED);
            if (!i->long_pr_sent) EMIT(NU_EVENT_SHORT_CLICKED);
            EMIT(NU_EVENT_CLICKED);
        }
        i->long_pr_sent = 0;
        i->pr_timestamp = 0;
    }
    ACTIVE_OBJ = NULL;
}

static void read_encoder(nu_indev_t *i, nu_indev_data_t *data) {
    nu_group_t *g = i->group;
    nu_obj_t *o = key_target(i, data);
    if (o == NULL) return;
    uint32_t prev_state = i->keypad.last_state;
    i->keypad.last_state = data->state;
    i->keypad.last_key = data->key;
    uint32_t key = data->key;
    // Turning while the button is down is ignored.
    int32_t steps = data->state == NU_INDEV_STATE_PRESSED ? 0 : data->enc_diff;
    // Scrollable objects count as editable, so an encoder can enter them and scroll.
    bool editable = nu_obj_is_editable(o) || nu_obj_has_flag_any(o, NU_OBJ_FLAG_SCROLLABLE);
    bool several = nu_group_get_obj_count(g) > 1;
    if (data->state == NU_INDEV_STATE_PRESSED) {
        if (prev_state == NU_INDEV_STATE_RELEASED) {
            i->pr_timestamp = nu_tick_get();
            if (key == NU_KEY_ENTER) {
                // In navigation mode a press on an editable object is not passed on, since its
                // release will enter edit mode.
                if ((nu_group_get_editing(g) || !editable) && !disabled(o)) EMIT(NU_EVENT_PRESSED);
            } else if (key == NU_KEY_LEFT) {
                // Held or pressed arrow keys become steps and share the loop at the end with real
                // turns.
                steps--;
            } else if (key == NU_KEY_RIGHT) {
                steps++;
            } else if (key == NU_KEY_ESC) {
                nu_group_send_data(g, key);
                RESET_CHECK();
                if (!disabled(o)) EMIT(NU_EVENT_CANCEL);
            } else {
                nu_group_send_data(g, key);
                RESET_CHECK();
            }
        } else if (!i->long_pr_sent) {
            if (nu_tick_elaps(i->pr_timestamp) > i->long_press_time) {
                i->long_pr_sent = 1;
                i->longpr_rep_timestamp = nu_tick_get();
                if (key == NU_KEY_ENTER) {
                    if (editable) {
                        // A long press switches edit mode. In a group with one member there is
                        // nowhere else to go, so the mode stays.
                        if (several) nu_group_set_editing(g, !nu_group_get_editing(g));
                        RESET_CHECK();
                        // No RELEASED event follows this press, so the pressed look is taken off
                        // by hand.
                        nu_obj_remove_state(o, NU_STATE_PRESSED);
                    } else if (!disabled(o)) {
                        EMIT(NU_EVENT_LONG_PRESSED);
                    }
                }
            }
        } else if (nu_tick_elaps(i->longpr_rep_timestamp) > i->long_press_repeat_time) {
            i->longpr_rep_timestamp = nu_tick_get();
            if (key == NU_KEY_ENTER) {
                if (!disabled(o)) EMIT(NU_EVENT_LONG_PRESSED_REPEAT);
            } else if (key == NU_KEY_LEFT) {
                steps--;
            } else if (key == NU_KEY_RIGHT) {
                steps++;
            } else {
                nu_group_send_data(g, key);
                RESET_CHECK();
            }
        }
    } else if (prev_state == NU_INDEV_STATE_PRESSED) {
        if (key == NU_KEY_ENTER) {
            // A click for plain objects, and for editable ones in edit mode. The exception is a
            // long press in a group of several: it has just switched the mode on, and its release
            // must not click as well.
            if (!editable || (nu_group_get_editing(g) && !(i->long_pr_sent && several))) {
                if (!disabled(o)) {
                    EMIT(NU_EVENT_RELEASED);
                    if (!editable) {
                        if (!i->long_pr_sent) EMIT(NU_EVENT_SHORT_CLICKED);
                    } else {
                        // A long press can get here only for a sole member, where it did not
                        // switch the mode, so it still counts as a click.
                        EMIT(NU_EVENT_SHORT_CLICKED);
                    }
                    EMIT(NU_EVENT_CLICKED);
                }
                if (editable) {
                    nu_group_send_data(g, NU_KEY_ENTER);
                    RESET_CHECK();
                }
            } else if (nu_group_get_editing(g)) {
                // The release after a long press that turned edit mode on.
                nu_obj_remove_state(o, NU_STATE_PRESSED);
            } else if (!i->long_pr_sent) {
                // A short press on an editable object enters edit mode. After a long press that
                // has just left the mode, this is skipped.
                nu_group_set_editing(g, true);
                RESET_CHECK();
            }
        }
        i->long_pr_sent = 0;
        i->pr_timestamp = 0;
    }
    ACTIVE_OBJ = NULL;
    // Counts towards 0 from either side: -2 makes two steps back. The mode is asked for at each
    // step, since a handler may have changed it.
    for (; steps != 0; steps += steps < 0 ? 1 : -1) {
        if (nu_group_get_editing(g)) nu_group_send_data(g, steps < 0 ? NU_KEY_LEFT : NU_KEY_RIGHT);
        else move_focus(i, steps > 0);
        RESET_CHECK();
    }
}

// ---- Throwing ----

// How far a throw on one axis carries: the release speed and each speed
// after it, until it reaches 0. A speed that no longer shrinks (no
// friction, or more than 100 %) ends the sum rather than running for ever.
int32_t nu_indev_throw_distance(const nu_indev_t *i, uint32_t axis) {
    // Starts from the kept release speed, not from scroll_throw_vect. An axis that is neither of
    // the two gives 0.
    int32_t v = axis == NU_DIR_HOR ? i->pointer.scroll_throw_vect_ori.x
                : axis == NU_DIR_VER ? i->pointer.scroll_throw_vect_ori.y : 0;
    int32_t sum = 0;
    while (v != 0) {
        sum += v;
        // With a friction of 10 and a speed of 10 the integer division gives 9, 8, 7 and so on
        // down to 0, a distance of 55 in all.
        int32_t next = (int32_t)((int64_t)v * (100 - (int32_t)i->scroll_throw) / 100);
        if ((next < 0 ? -(int64_t)next : next) >= (v < 0 ? -(int64_t)v : v) || (next < 0) != (v < 0)) break;
        v = next;
    }
    return sum;
}

// The throw after a release runs as an animation on the device: one throw
// step per tick until the scroll ends. A handler of those steps may delete
// the device; it is freed once the step is over.
typedef struct {
    // Must stay the first member: throw_unwound casts the hook's address back to the frame.
    kl_unwind_hook_t hook;
    nu_indev_t *indev;
    bool outer;    // an enclosing reading keeps the device
} throw_frame_t;

static void throw_frame_end(throw_frame_t *f) {
    // Inside a reading the flag belongs to that reading, which also frees a deleted device.
    if (f->outer) return;
    f->indev->reading = 0;
    if (f->indev->delete_pending) indev_free(f->indev);
}
static void throw_unwound(kl_unwind_hook_t *h) {
    // The hook may run when the toolkit's state is already gone; there is nothing left to end
    // then.
    if (NU_STATE != NULL) throw_frame_end(reinterpret_cast<throw_frame_t *>(h));
}

void nu_indev_scroll_throw_anim_cb(void *var, int32_t) {
    nu_indev_t *i = static_cast<nu_indev_t *>(var);
    throw_frame_t f;
    f.indev = i;
    // The animation's first step runs at once from handle_release, inside nu_indev_read, so the
    // flag can already be set here.
    f.outer = i->reading;
    // Makes nu_indev_delete put off freeing the record while this step still uses it.
    i->reading = 1;
    // Covers a handler that is left by unwinding instead of returning: reading would otherwise
    // stay set and block later readings.
    kl_unwind_hook_push(&f.hook, throw_unwound);
    if (!i->delete_pending) {
        nu_indev_scroll_momentum(i);
        // The scroll is over, or a handler has reset it. Deleting the animation also clears
        // scroll_throw_anim through its deleted callback.
        if (!i->delete_pending && (i->pointer.scroll_dir == NU_DIR_NONE || i->pointer.scroll_obj == NULL))
            nu_anim_delete(i, nu_indev_scroll_throw_anim_cb);
    }
    kl_unwind_hook_pop(false);
    throw_frame_end(&f);
}

// Serves for both completion and deletion, so the device never keeps a pointer to an animation
// that has ended.
void nu_indev_scroll_throw_anim_deleted_cb(nu_anim_t *a) {
    nu_indev_t *i = static_cast<nu_indev_t *>(a->var);
    i->pointer.scroll_throw_vect = {0, 0};
    i->scroll_throw_anim = NULL;
}

// ---- Reading ----

typedef struct {
    // First member for the same cast as in throw_frame_t, done in read_unwound.
    kl_unwind_hook_t hook;
    nu_indev_t *indev;
} read_frame_t;

static void end_reading(nu_indev_t *i) {
    ACTIVE = NULL;
    ACTIVE_OBJ = NULL;
    // The flag drops before the pending deletion is carried out; after that the record is empty.
    i->reading = 0;
    if (i->delete_pending) indev_free(i);
}

static void read_unwound(kl_unwind_hook_t *h) {
    if (NU_STATE == NULL) return;
    end_reading(reinterpret_cast<read_frame_t *>(h)->indev);
}

void nu_indev_read(nu_indev_t *i) {
    // A handler that reads the same device from within its own reading gets nothing, and a deleted
    // record stays unreadable.
    if (i == NULL || i->reading || i->delete_pending) return;
    ACTIVE = i;
    if (i->disp == NULL) {
        ACTIVE = NULL;
        return;
    }
    i->reading = 1;
    read_frame_t f;
    f.indev = i;
    kl_unwind_hook_push(&f.hook, read_unwound);
    apply_reset(i);
    if (i->enabled && i->disp->prev_scr == NULL) {
        bool more;
        do {
            nu_indev_data_t data;
            memset(&data, 0, sizeof data);
            // Defaults for a driver that fills in just part of the data: the last raw point, the
            // last key, and Enter for an encoder.
            if (i->type == NU_INDEV_TYPE_POINTER) data.point = i->pointer.last_raw_point;
            else if (i->type == NU_INDEV_TYPE_KEYPAD) data.key = i->keypad.last_key;
            else if (i->type == NU_INDEV_TYPE_ENCODER) data.key = NU_KEY_ENTER;
            if (i->read_cb != NULL) i->read_cb(i, &data);
            // The driver callback may delete the device; its data is then dropped.
            if (i->delete_pending) break;
            // Event mode takes one reading per call; otherwise the driver may ask for more, for
            // example to empty a buffer.
            more = i->mode != NU_INDEV_MODE_EVENT && data.continue_reading;
            // The callback may have asked for a reset, which must take effect before its data is
            // processed.
            apply_reset(i);
            ACTIVE_OBJ = NULL;
            i->state = data.state;
            // A released pointer or key does not count as activity, but turning an encoder does.
            if (data.state == NU_INDEV_STATE_PRESSED || (i->type == NU_INDEV_TYPE_ENCODER && data.enc_diff != 0))
                if (i->disp != NULL) i->disp->last_activity_time = nu_tick_get();
            if (i->type == NU_INDEV_TYPE_POINTER) read_pointer(i, &data);
            else if (i->type == NU_INDEV_TYPE_BUTTON) read_button(i, &data);
            else if (i->type == NU_INDEV_TYPE_KEYPAD) read_keypad(i, &data);
            else if (i->type == NU_INDEV_TYPE_ENCODER) read_encoder(i, &data);
            // Handlers may have deleted the device or its display, and another round needs both.
            if (i->delete_pending || i->disp == NULL) break;
            apply_reset(i);
        } while (more);
    }
    kl_unwind_hook_pop(false);
    end_reading(i);
}

void nu_indev_read_timer_cb(nu_timer_t *t) { nu_indev_read(static_cast<nu_indev_t *>(nu_timer_get_user_data(t))); }
