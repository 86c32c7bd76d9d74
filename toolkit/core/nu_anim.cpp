// Animations and timelines.
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_math.h"
#include <string.h>

// Runs value animations from one shared timer and plays timelines on top of them. nu_anim_start
// copies a template into the list in AS; anim_timer_cb then advances its time, asks path_cb for a
// value and passes that to the exec callbacks, and anim_pass_done repeats, reverses or removes it.
// A timeline keeps its own copies outside that list and is driven by one listed animation whose
// value is the timeline's time. Callbacks may change the list during a walk, so a shared flag
// makes the walk start over. nu_anim_module_init must run before an animation is started.
#define AS (NU_STATE->anim_state)
// Bit 31 marks a time field as a speed word, to be turned into a time once the distance is known;
// plain times must keep it clear.
#define SPEED_FLAG 0x80000000u

static void anim_timer_cb(nu_timer_t *timer);

void nu_anim_init(nu_anim_t *a) {
    memset(a, 0, sizeof *a);
    a->early_apply = 1;
    a->start_value = 0;
    a->end_value = 100;
    a->duration = 500;
    a->repeat_cnt = 1;
    a->path_cb = nu_anim_path_linear;
}

uint32_t nu_anim_get_playtime(const nu_anim_t *a) {
    if (a->repeat_cnt == NU_ANIM_REPEAT_INFINITE) return NU_ANIM_PLAYTIME_INFINITE;
    uint32_t one = (uint32_t)a->duration + a->playback_delay + a->playback_duration + a->repeat_delay;
    // With a duration of 500, a playback of 300, no delays and a repeat count of 2 this gives 800
    // * 2 = 1600.
    return one * a->repeat_cnt;
}

// Has to follow a change to the list: the flag tells a walk in progress that its next pointer may
// be stale, and the timer rests while the list is empty.
static void anim_timer_update(void) {
    AS.anim_list_changed = true;
    if (nu_ll_first(&AS.anim_ll) != NULL) nu_timer_resume(AS.timer);
    else nu_timer_pause(AS.timer);
}

static inline nu_anim_t *anim_first(void) { return static_cast<nu_anim_t *>(nu_ll_first(&AS.anim_ll)); }
static inline nu_anim_t *anim_next(nu_anim_t *a) { return static_cast<nu_anim_t *>(nu_ll_next(&AS.anim_ll, a)); }

// Takes a running animation out of the list. Its record is left to the
// collector: the script got it from nu_anim_start or in a callback and may
// still hold it; unlinked, it never runs again.
static void anim_remove(nu_anim_t *a, bool completed) {
    nu_ll_unlink(&AS.anim_ll, a);
    // The flag is set before the callbacks run, and they see a list that no longer holds this
    // animation, so they can start or delete others.
    anim_timer_update();
    if (completed && a->completed_cb != NULL) a->completed_cb(a);
    if (a->deleted_cb != NULL) a->deleted_cb(a);
}

static void anim_unlink(void *a) { nu_ll_unlink(&AS.anim_ll, a); }

// A speed word resolved against the distance: the time at that speed, kept
// between its minimum and maximum. A speed field of 0 takes the maximum.
static uint32_t speed_resolve(uint32_t word, uint32_t distance) {
    if ((word & SPEED_FLAG) == 0) return word;
    uint32_t speed = word & 0x3FF;
    uint32_t min_t = ((word >> 10) & 0x3FF) * 10;
    uint32_t max_t = ((word >> 20) & 0x3FF) * 10;
    // The speed is stored in tens of units per second, hence 100 and not 1000: distance 100 at a
    // stored speed of 20 (200 per second) takes 100 * 100 / 20 = 500 ms. The product is 64-bit
    // because a large distance times 100 overflows 32 bits.
    uint32_t t = speed == 0 ? max_t : (uint32_t)((uint64_t)distance * 100 / speed);
    if (t > max_t) t = max_t;
    // Applied last, so the minimum wins if the two limits cross.
    if (t < min_t) t = min_t;
    return t;
}

// Needs the final start and end values. Calling it again does no harm, since a resolved time has
// the flag clear and comes back unchanged. The distance is taken in 64 bits, as two int32_t values
// can lie further apart than an int32_t holds.
static void anim_resolve_speed(nu_anim_t *a) {
    uint32_t d = (uint32_t)(a->end_value > a->start_value ? (int64_t)a->end_value - a->start_value
                                                          : (int64_t)a->start_value - a->end_value);
    a->duration = (int32_t)speed_resolve((uint32_t)a->duration, d);
    a->playback_duration = speed_resolve(a->playback_duration, d);
    a->playback_delay = speed_resolve(a->playback_delay, d);
    a->repeat_delay = speed_resolve(a->repeat_delay, d);
}

// Keeps two animations from driving the same var through the same exec_cb. One still waiting in
// its delay without early_apply is spared, as it has not taken hold yet. The search restarts after
// each removal because the callbacks in anim_remove may have changed the list.
static void anim_remove_duplicates(nu_anim_t *a) {
    if (a->exec_cb == NULL && a->custom_exec_cb == NULL) return;
    for (;;) {
        nu_anim_t *dup = NULL;
        for (nu_anim_t *b = anim_first(); b != NULL; b = anim_next(b)) {
            if (b == a) continue;
            if ((b->act_time >= 0 || b->early_apply) && b->var == a->var && b->exec_cb != NULL &&
                b->exec_cb == a->exec_cb) {
                dup = b;
                break;
            }
        }
        if (dup == NULL) return;
        anim_remove(dup, false);
    }
}

nu_anim_t *nu_anim_start(const nu_anim_t *tmpl) {
    NU_CHECK_NULL(tmpl);
    nu_anim_t *a = static_cast<nu_anim_t *>(nu_ll_push_front(&AS.anim_ll));
    NU_CHECK(a != NULL, "animation allocation failed");
    memcpy(a, tmpl, sizeof *a);
    // A template that names itself as its var must point at the copy, since the template may be a
    // local that is soon gone.
    if (tmpl->var == tmpl) a->var = a;
    // Taking the current round means an animation started from a callback during a walk is not
    // stepped until the next timer run, which flips the round.
    a->run_round = AS.anim_run_round;
    a->last_timer_run = nu_tick_get();
    if (a->early_apply) {
        // The values are relative here: with 20 returned, 0 to 100 becomes 20 to 120. This comes
        // before the speed is resolved and the first value written. Without early_apply,
        // anim_timer_cb does the same once the delay is over.
        if (a->get_value_cb != NULL) {
            int32_t v = a->get_value_cb(a);
            a->start_value += v;
            a->end_value += v;
        }
        anim_resolve_speed(a);
        anim_remove_duplicates(a);
        if (a->exec_cb != NULL) a->exec_cb(a->var, a->start_value);
        if (a->custom_exec_cb != NULL) a->custom_exec_cb(a, a->start_value);
    }
    anim_timer_update();
    return a;
}

static bool anim_matches(const nu_anim_t *a, void *var, void *cb, bool custom, bool any_var) {
    if (!any_var && a->var != var) return false;
    if (cb == NULL) return true;
    return custom ? (void *)a->custom_exec_cb == cb : (void *)a->exec_cb == cb;
}

// A null var matches every variable and a null cb every callback, so both null empties the list
// one by one, with the deleted callbacks run. It searches from the head after each removal because
// those callbacks may alter the list.
static bool anim_delete_matching(void *var, void *cb, bool custom) {
    bool removed = false;
    for (;;) {
        nu_anim_t *a = anim_first();
        while (a != NULL && !anim_matches(a, var, cb, custom, var == NULL)) a = anim_next(a);
        if (a == NULL) return removed;
        anim_remove(a, false);
        removed = true;
    }
}

// Unlike deletion, a null var here matches only animations whose var is null.
static nu_anim_t *anim_get_matching(void *var, void *cb, bool custom) {
    for (nu_anim_t *a = anim_first(); a != NULL; a = anim_next(a))
        if (anim_matches(a, var, cb, custom, false)) return a;
    return NULL;
}

bool nu_anim_delete(void *var, nu_anim_exec_xcb_t exec_cb) {
    return anim_delete_matching(var, (void *)exec_cb, false);
}

// Unlinks through anim_unlink, which does not call the deleted or completed callbacks as
// anim_remove does.
void nu_anim_delete_all(void) {
    nu_ll_free_all(&AS.anim_ll, anim_unlink);
    anim_timer_update();
}

nu_anim_t *nu_anim_get(void *var, nu_anim_exec_xcb_t exec_cb) { return anim_get_matching(var, (void *)exec_cb, false); }

nu_anim_t *nu_anim_custom_get(nu_anim_t *a, nu_anim_custom_exec_cb_t exec_cb) {
    return anim_get_matching(a != NULL ? a->var : NULL, (void *)exec_cb, true);
}

bool nu_anim_custom_delete(nu_anim_t *a, nu_anim_custom_exec_cb_t exec_cb) {
    return anim_delete_matching(a != NULL ? a->var : NULL, (void *)exec_cb, true);
}

nu_timer_t *nu_anim_get_timer(void) { return AS.timer; }
uint16_t nu_anim_count_running(void) { return (uint16_t)nu_ll_count(&AS.anim_ll); }

// Packs three 10-bit fields in units of ten: speed in bits 0 to 9, minimum time in 10 to 19,
// maximum in 20 to 29. Speed is rounded, so 204 is stored as 20 and 4 as 0, which speed_resolve
// turns into the maximum time; times are cut down. Input above 10000 is stored as 1023 to stay
// inside its field.
uint32_t nu_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    uint32_t s = speed > 10000 ? 1023 : (speed + 5) / 10;
    uint32_t lo = min_time > 10000 ? 1023 : min_time / 10;
    uint32_t hi = max_time > 10000 ? 1023 : max_time / 10;
    return SPEED_FLAG | (hi << 20) | (lo << 10) | s;
}

uint32_t nu_anim_speed(uint32_t speed) { return nu_anim_speed_clamped(speed, 0, 10000); }

// The end of a pass: repeat, go into or out of playback, or finish.
static void anim_pass_done(nu_anim_t *a) {
    // Only a forward pass uses up a repeat. With a count of 1 and a playback, the forward pass
    // brings it to 0, the second test below still lets the way back run, and the animation is
    // removed after that.
    if (!a->playback_now && a->repeat_cnt != 0 && a->repeat_cnt != NU_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
    if (a->repeat_cnt == 0 && (a->playback_duration == 0 || a->playback_now)) {
        anim_remove(a, true);
        return;
    }
    // A negative time is a delay: the timer counts it up to 0 before stepping again. The way back
    // waits playback_delay, the next forward pass repeat_delay.
    a->act_time = -(int32_t)a->repeat_delay;
    if (a->playback_duration != 0) {
        if (!a->playback_now) a->act_time = -(int32_t)a->playback_delay;
        a->playback_now = !a->playback_now;
        // Going back is an ordinary pass with the durations and end values swapped; the swap at
        // its end restores them for the next forward pass.
        uint32_t d = (uint32_t)a->duration;
        a->duration = (int32_t)a->playback_duration;
        a->playback_duration = d;
        int32_t s = a->start_value;
        a->start_value = a->end_value;
        a->end_value = s;
    }
}

static void anim_timer_cb(nu_timer_t *timer) {
    // Flipping the round marks the whole list as not yet stepped. When a change forces the walk
    // back to the head, animations already stepped carry the new round and are passed over.
    AS.anim_run_round = !AS.anim_run_round;
    nu_anim_t *a = anim_first();
    while (a != NULL) {
        a->act_time += (int32_t)nu_tick_elaps(a->last_timer_run);
        a->last_timer_run = nu_tick_get();
        AS.anim_list_changed = false;
        if (a->run_round != AS.anim_run_round) {
            a->run_round = AS.anim_run_round;
            if (!a->start_cb_called && a->act_time >= 0) {
                if (!a->early_apply && a->get_value_cb != NULL) {
                    int32_t v = a->get_value_cb(a);
                    a->start_value += v;
                    a->end_value += v;
                }
                anim_resolve_speed(a);
                if (a->start_cb != NULL) a->start_cb(a);
                a->start_cb_called = 1;
                anim_remove_duplicates(a);
            }
            // A changed list may mean that this animation itself was removed by a callback, so it
            // is left alone for the rest of this run.
            if (!AS.anim_list_changed && a->act_time >= 0) {
                // Clamping makes a late tick land on the end of the pass, not beyond it.
                if (a->act_time > a->duration) a->act_time = a->duration;
                int32_t v = a->path_cb(a);
                if (v != a->current_value) {
                    a->current_value = v;
                    if (a->exec_cb != NULL) a->exec_cb(a->var, v);
                    if (!AS.anim_list_changed && a->custom_exec_cb != NULL) a->custom_exec_cb(a, v);
                }
            }
            // A pass is complete only once its delay is over (a duration may still be an
            // unresolved speed word, negative as a signed number).
            if (!AS.anim_list_changed && a->act_time >= 0 && a->act_time >= a->duration) anim_pass_done(a);
        }
        // The next link cannot be relied on after a change, so the walk begins again at the head.
        a = AS.anim_list_changed ? anim_first() : anim_next(a);
    }
}

// Steps by the time really elapsed, without waiting for the timer.
void nu_anim_refr_now(void) { anim_timer_cb(AS.timer); }

void nu_anim_module_init(void) {
    nu_ll_setup(&AS.anim_ll, sizeof(nu_anim_t));
    AS.timer = nu_timer_create(anim_timer_cb, 33, NULL);
    nu_timer_pause(AS.timer);
    AS.anim_list_changed = false;
    AS.anim_run_round = false;
}

void nu_anim_module_deinit(void) { nu_anim_delete_all(); }

// Paths.

static inline int32_t anim_t(const nu_anim_t *a) { return nu_map(a->act_time, 0, a->duration, 0, 1024); }

// A factor of 1024 is the full distance: from 0 to 100 at half time, 512 * 100 >> 10 gives 50.
// Factors above 1024 go past the end value, and the 64-bit product keeps wide ranges from
// overflowing.
static inline int32_t anim_scale(const nu_anim_t *a, int32_t factor) {
    return a->start_value + (int32_t)(((int64_t)factor * ((int64_t)a->end_value - a->start_value)) >> 10);
}

static inline int32_t anim_bezier(const nu_anim_t *a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return anim_scale(a, nu_cubic_bezier(anim_t(a), x1, y1, x2, y2));
}

int32_t nu_anim_path_linear(const nu_anim_t *a) { return anim_scale(a, anim_t(a)); }
int32_t nu_anim_path_ease_in(const nu_anim_t *a) { return anim_bezier(a, 430, 0, 1024, 1024); }
int32_t nu_anim_path_ease_out(const nu_anim_t *a) { return anim_bezier(a, 0, 0, 593, 1024); }
int32_t nu_anim_path_ease_in_out(const nu_anim_t *a) { return anim_bezier(a, 430, 0, 593, 1024); }
int32_t nu_anim_path_overshoot(const nu_anim_t *a) { return anim_bezier(a, 341, 0, 683, 1300); }
int32_t nu_anim_path_step(const nu_anim_t *a) { return a->act_time < a->duration ? a->start_value : a->end_value; }
int32_t nu_anim_path_custom_bezier3(const nu_anim_t *a) {
    const nu_anim_bezier3_para_t *p = &a->parameter.bezier3;
    return anim_bezier(a, p->x1, p->y1, p->x2, p->y2);
}

// Splits the time into a first stretch over the full distance and four rebounds over 1/20 and then
// 1/40 of it, each stretched to about 0 to 1024 and running alternately down and up.
int32_t nu_anim_path_bounce(const nu_anim_t *a) {
    int32_t t = anim_t(a);
    int32_t diff = a->end_value - a->start_value;
    if (t <= 407) {
        t = (t * 2500) >> 10;
    } else if (t <= 613) {
        t = 1024 - 5 * (t - 408);
        diff /= 20;
    } else if (t <= 818) {
        t = 5 * (t - 614);
        diff /= 20;
    } else if (t <= 920) {
        t = 1024 - 10 * (t - 819);
        diff /= 40;
    } else {
        t = 10 * (t - 921);
        diff /= 40;
    }
    // The stretching overshoots slightly: t = 613 gives 1024 - 5 * 205 = -1, and t = 1024 gives 10
    // * 103 = 1030.
    if (t < 0) t = 0;
    if (t > 1024) t = 1024;
    return a->end_value - (int32_t)(((int64_t)diff * nu_cubic_bezier(t, 341, 800, 683, 500)) >> 10);
}

// Timelines.

static void timeline_apply(nu_anim_timeline_t *tl, int32_t t) {
    tl->act_time = (uint32_t)t;
    for (uint32_t i = 0; i < tl->anim_dsc_cnt; i++) {
        nu_anim_timeline_dsc_t *e = &tl->anim_dsc[i];
        nu_anim_t *a = &e->anim;
        if (a->exec_cb == NULL && a->custom_exec_cb == NULL) continue;
        int32_t start = e->start_time;
        int64_t end = (int64_t)start + a->duration;
        int32_t value;
        if (t >= start && t <= end) {
            a->act_time = t - start;
            value = a->path_cb(a);
        } else if (t > end) {
            value = a->end_value;
        } else if (a->early_apply) {
            value = a->start_value;
        } else {
            continue;
        }
        if (a->exec_cb != NULL) a->exec_cb(a->var, value);
        if (a->custom_exec_cb != NULL) a->custom_exec_cb(a, value);
    }
}

static void timeline_exec_cb(void *var, int32_t value) {
    timeline_apply(static_cast<nu_anim_timeline_t *>(var), value);
}

// Maps time straight to time, not through the 1024 steps of anim_t, which would move a timeline of
// length 10240 in jumps of 10.
static int32_t timeline_path_cb(const nu_anim_t *a) {
    return nu_map(a->act_time, 0, a->duration, a->start_value, a->end_value);
}

nu_anim_timeline_t *nu_anim_timeline_create(void) {
    return static_cast<nu_anim_timeline_t *>(nu_malloc_zeroed(sizeof(nu_anim_timeline_t)));
}

// Stores a copy, so later changes to the template have no effect. Growing may move the array;
// don't keep pointers to entries across an add.
void nu_anim_timeline_add(nu_anim_timeline_t *tl, uint32_t start_time, const nu_anim_t *a) {
    NU_CHECK_NULL(tl);
    tl->anim_dsc = static_cast<nu_anim_timeline_dsc_t *>(
        nu_realloc(tl->anim_dsc, sizeof(nu_anim_timeline_dsc_t) * (tl->anim_dsc_cnt + 1)));
    nu_anim_timeline_dsc_t *e = &tl->anim_dsc[tl->anim_dsc_cnt++];
    memcpy(&e->anim, a, sizeof *a);
    e->start_time = (int32_t)start_time;
}

// The latest end among the entries: 0 + 600 and 200 + 500 give 700. One endless entry makes the
// whole timeline endless.
uint32_t nu_anim_timeline_get_playtime(nu_anim_timeline_t *tl) {
    NU_CHECK_NULL(tl);
    uint32_t playtime = 0;
    for (uint32_t i = 0; i < tl->anim_dsc_cnt; i++) {
        uint32_t p = nu_anim_get_playtime(&tl->anim_dsc[i].anim);
        if (p == NU_ANIM_PLAYTIME_INFINITE) return NU_ANIM_PLAYTIME_INFINITE;
        p += (uint32_t)tl->anim_dsc[i].start_time;
        if (p > playtime) playtime = p;
    }
    return playtime;
}

// Continues from act_time: paused at 400 of 1000, it covers the remaining 600 in 600, or in
// reverse 400 in 400. The returned playtime is the full length, not the rest. Starting a running
// timeline again replaces its driver through anim_remove_duplicates.
uint32_t nu_anim_timeline_start(nu_anim_timeline_t *tl) {
    NU_CHECK_NULL(tl);
    uint32_t playtime = nu_anim_timeline_get_playtime(tl);
    nu_anim_t a;
    nu_anim_init(&a);
    a.var = tl;
    a.exec_cb = timeline_exec_cb;
    a.path_cb = timeline_path_cb;
    a.start_value = (int32_t)tl->act_time;
    // The timer skips a value equal to current_value, so an initial 0 would swallow a first time
    // of 0.
    a.current_value = INT32_MIN;
    if (!tl->reverse) {
        a.end_value = (int32_t)playtime;
        int64_t d = (int64_t)tl->act_time - playtime;
        a.duration = (int32_t)(d < 0 ? -d : d);
    } else {
        a.end_value = 0;
        a.duration = (int32_t)tl->act_time;
    }
    nu_anim_start(&a);
    return playtime;
}

// Removes just the driver; act_time stays, so a later start resumes there.
void nu_anim_timeline_pause(nu_anim_timeline_t *tl) {
    NU_CHECK_NULL(tl);
    nu_anim_delete(tl, timeline_exec_cb);
}

void nu_anim_timeline_delete(nu_anim_timeline_t *tl) {
    NU_CHECK_NULL(tl);
    nu_anim_timeline_pause(tl);
    // Emptied and left to the collector with its entries, which a script
    // holding the timeline may still reach: started again, it runs nothing.
    tl->anim_dsc = NULL;
    tl->anim_dsc_cnt = 0;
}

// Read when the timeline is started, so a running one keeps its direction until then.
void nu_anim_timeline_set_reverse(nu_anim_timeline_t *tl, bool reverse) {
    NU_CHECK_NULL(tl);
    tl->reverse = reverse;
}

bool nu_anim_timeline_get_reverse(nu_anim_timeline_t *tl) {
    NU_CHECK_NULL(tl);
    return tl->reverse;
}

// Applies the position at once and stores it as act_time, from where a later start continues. It
// does not stop a running driver, which goes on writing its own time.
void nu_anim_timeline_set_progress(nu_anim_timeline_t *tl, uint16_t progress) {
    NU_CHECK_NULL(tl);
    uint32_t playtime = nu_anim_timeline_get_playtime(tl);
    timeline_apply(tl, nu_map(progress, 0, 65535, 0, (int32_t)playtime));
}

uint16_t nu_anim_timeline_get_progress(nu_anim_timeline_t *tl) {
    NU_CHECK_NULL(tl);
    uint32_t playtime = nu_anim_timeline_get_playtime(tl);
    return (uint16_t)nu_map((int32_t)tl->act_time, 0, (int32_t)playtime, 0, 65535);
}
