// Timers, the tick and asynchronous calls.
#include "toolkit/core/nu_state.h"
#include "core/nlr.h"
#include <string.h>
#include <time.h>

#define TS (NU_STATE->timer_state)
#define TICK (NU_STATE->tick_state)
#define IDLE_MEAS_PERIOD 500

static void timer_wake_up(void) {
    TS.timer_time_until_next = 0;
    if (TS.resume_cb != NULL) TS.resume_cb(TS.resume_data);
}

nu_timer_t *nu_timer_create(nu_timer_cb_t timer_xcb, uint32_t period, void *user_data) {
    nu_timer_t *t = static_cast<nu_timer_t *>(nu_ll_push_front(&TS.timer_ll));
    NU_CHECK(t != NULL, "timer allocation failed");
    memset(t, 0, sizeof *t);
    t->period = period;
    t->timer_cb = timer_xcb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->auto_delete = 1;
    t->last_run = nu_tick_get();
    if (TS.already_running) {
        t->born_in = TS.handler_call;
        // A timer made by a timer born in this call waits for the next call,
        // so a self-re-arming chain cannot keep one call running.
        if (TS.running_born) t->wait_for = TS.handler_call;
    }
    TS.timer_created = true;
    timer_wake_up();
    return t;
}

nu_timer_t *nu_timer_create_basic(void) { return nu_timer_create(NULL, 500, NULL); }

// Whether the record is one of the list's timers. Only those have links: a
// deleted timer's are cleared, and a record a script made has none.
static bool timer_listed(const nu_timer_t *timer) { return nu_ll_contains(&TS.timer_ll, timer); }

// The timer leaves the list and never runs again. Its record is left to the
// collector, not freed: a script may still hold it, and using it then only
// touches the record itself. Without its callback and user data it keeps
// nothing else alive. Any other record is left alone.
static void timer_retire(void *node) {
    nu_timer_t *timer = static_cast<nu_timer_t *>(node);
    nu_ll_unlink(&TS.timer_ll, timer);
    TS.timer_deleted = true;
    timer->timer_cb = NULL;
    timer->user_data = NULL;
    timer->paused = 1;
}

void nu_timer_delete(nu_timer_t *timer) {
    NU_CHECK_NULL(timer);
    if (timer_listed(timer)) timer_retire(timer);
}

void nu_timer_pause(nu_timer_t *timer) {
    NU_CHECK_NULL(timer);
    timer->paused = 1;
}

void nu_timer_resume(nu_timer_t *timer) {
    NU_CHECK_NULL(timer);
    timer->paused = 0;
    timer_wake_up();
}

void nu_timer_set_cb(nu_timer_t *timer, nu_timer_cb_t timer_cb) {
    NU_CHECK_NULL(timer);
    timer->timer_cb = timer_cb;
}
void nu_timer_set_period(nu_timer_t *timer, uint32_t period) {
    NU_CHECK_NULL(timer);
    timer->period = period;
}
void nu_timer_set_repeat_count(nu_timer_t *timer, int32_t repeat_count) {
    NU_CHECK_NULL(timer);
    timer->repeat_count = repeat_count;
}
void nu_timer_set_auto_delete(nu_timer_t *timer, bool auto_delete) {
    NU_CHECK_NULL(timer);
    timer->auto_delete = auto_delete;
}
void nu_timer_set_user_data(nu_timer_t *timer, void *user_data) {
    NU_CHECK_NULL(timer);
    timer->user_data = user_data;
}
void nu_timer_ready(nu_timer_t *timer) {
    NU_CHECK_NULL(timer);
    timer->last_run = nu_tick_get() - timer->period - 1;
}
void nu_timer_reset(nu_timer_t *timer) {
    NU_CHECK_NULL(timer);
    timer->last_run = nu_tick_get();
    timer_wake_up();
}

// After a record that is not a listed timer comes none.
nu_timer_t *nu_timer_get_next(nu_timer_t *timer) {
    if (timer == NULL) return static_cast<nu_timer_t *>(nu_ll_first(&TS.timer_ll));
    if (!timer_listed(timer)) return NULL;
    return static_cast<nu_timer_t *>(nu_ll_next(&TS.timer_ll, timer));
}

void *nu_timer_get_user_data(nu_timer_t *timer) { return timer->user_data; }
bool nu_timer_get_paused(nu_timer_t *timer) { return timer->paused; }

void nu_timer_enable(bool enable) {
    TS.nu_timer_run = enable;
    if (enable) timer_wake_up();
}

uint8_t nu_timer_get_idle(void) { return TS.idle_last; }
uint32_t nu_timer_get_time_until_next(void) { return TS.timer_time_until_next; }

void nu_timer_handler_set_resume_cb(nu_timer_handler_resume_cb_t cb, void *data) {
    TS.resume_cb = cb;
    TS.resume_data = data;
}

// An exception escaping a callback leaves the handler ready for its next call.
static void handler_unwound(kl_unwind_hook_t *) {
    if (NU_STATE == NULL) return;
    TS.already_running = false;
    TS.running_born = false;
}

// Runs one timer when it is due and allowed in this call; true when it ran.
// `now` is the tick as last read; a callback may take time, so it is read
// again after each one.
static bool timer_exec(nu_timer_state_t *ts, nu_timer_t *t, uint32_t *now) {
    if (t->ran_in == ts->handler_call || t->wait_for == ts->handler_call) return false;
    if (*now - t->last_run < t->period) return false;
    int32_t count = t->repeat_count;
    if (count > 0) t->repeat_count--;
    t->last_run = *now;
    t->ran_in = ts->handler_call;
    if (t->timer_cb != NULL && count != 0) {
        ts->running_born = t->born_in == ts->handler_call;
        t->timer_cb(t);
        ts = &TS;
        ts->running_born = false;
        *now = nu_tick_get();
    }
    return true;
}

uint32_t nu_timer_handler(void) {
    nu_timer_state_t *ts = &TS;
    if (ts->already_running) return 1;
    ts->already_running = true;
    if (!ts->nu_timer_run) {
        ts->already_running = false;
        return 1;
    }
    kl_unwind_hook_t hook;
    kl_unwind_hook_push(&hook, handler_unwound);
    ts->handler_call++;
    if (ts->handler_call == 0) ts->handler_call = 1;

    uint32_t handler_start = nu_tick_get();
    if (handler_start == 0) {
        ts->run_cnt++;
        if (ts->run_cnt > 100) ts->run_cnt = 0;
    }
    uint32_t now = handler_start;

restart:
    ts->timer_deleted = false;
    ts->timer_created = false;
    for (nu_timer_t *t = static_cast<nu_timer_t *>(nu_ll_first(&ts->timer_ll)); t != NULL;) {
        nu_timer_t *next = static_cast<nu_timer_t *>(nu_ll_next(&ts->timer_ll, t));
        if (t->paused) {
            t = next;
            continue;
        }
        bool ran = timer_exec(ts, t, &now);
        if (!ts->timer_deleted && t->repeat_count == 0) {
            if (t->auto_delete) nu_timer_delete(t);
            else t->paused = 1;
        }
        if (ran && (ts->timer_deleted || ts->timer_created)) goto restart;
        t = next;
    }

    uint32_t time_until_next = 0xFFFFFFFFu;
    now = nu_tick_get();
    for (nu_timer_t *t = static_cast<nu_timer_t *>(nu_ll_first(&ts->timer_ll)); t != NULL;
         t = static_cast<nu_timer_t *>(nu_ll_next(&ts->timer_ll, t))) {
        if (t->paused) continue;
        uint32_t elapsed = now - t->last_run;
        uint32_t remaining = elapsed < t->period ? t->period - elapsed : 0;
        if (remaining < time_until_next) time_until_next = remaining;
    }

    ts->busy_time += nu_tick_elaps(handler_start);
    uint32_t idle_period_time = nu_tick_elaps(ts->idle_period_start);
    if (idle_period_time >= IDLE_MEAS_PERIOD) {
        uint8_t busy = (uint8_t)(ts->busy_time * 100 / idle_period_time);
        ts->idle_last = busy > 100 ? 0 : (uint8_t)(100 - busy);
        ts->busy_time = 0;
        ts->idle_period_start = nu_tick_get();
    }

    ts->timer_time_until_next = time_until_next;
    ts->already_running = false;
    kl_unwind_hook_pop(false);
    return time_until_next;
}

void nu_timer_periodic_handler(void) {
    if (nu_tick_elaps(TS.periodic_last_tick) >= TS.timer_time_until_next) {
        nu_timer_handler();
        TS.periodic_last_tick = nu_tick_get();
    }
}

uint32_t nu_timer_handler_run_in_period(uint32_t ms) {
    if (nu_tick_elaps(TS.run_in_period_last) < ms) return 1;
    TS.run_in_period_last = nu_tick_get();
    return nu_timer_handler();
}

void nu_timer_module_init(void) {
    nu_ll_setup(&TS.timer_ll, sizeof(nu_timer_t));
    nu_timer_enable(true);
}

void nu_timer_module_deinit(void) {
    TS.nu_timer_run = false;
    nu_ll_free_all(&TS.timer_ll, timer_retire);
}

// Tick.

void nu_tick_inc(uint32_t tick_period) {
    NU_STATE->tick_state.sys_irq_flag = 0;
    NU_STATE->tick_state.sys_time = NU_STATE->tick_state.sys_time + tick_period;
}

uint32_t nu_tick_get(void) {
    if (TICK.tick_get_cb != NULL) return TICK.tick_get_cb();
    uint32_t result;
    do {
        TICK.sys_irq_flag = 1;
        result = TICK.sys_time;
    } while (!TICK.sys_irq_flag);
    return result;
}

uint32_t nu_tick_elaps(uint32_t prev_tick) { return nu_tick_get() - prev_tick; }

static uint64_t host_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void nu_delay_ms(uint32_t ms) {
    if (TICK.delay_cb != NULL) {
        TICK.delay_cb(ms);
        return;
    }
    // Spins on the tick, but never longer than `ms` of host time, so a tick
    // that nothing advances cannot hang the caller.
    uint32_t start = nu_tick_get();
    uint64_t host_start = host_ms();
    volatile uint32_t dummy = 0;
    while (nu_tick_elaps(start) < ms && host_ms() - host_start < ms) {
        for (int i = 0; i < 100; i++) dummy = dummy + 1;
    }
}

void nu_tick_set_cb(nu_tick_get_cb_t cb) { TICK.tick_get_cb = cb; }
void nu_delay_set_cb(nu_delay_cb_t cb) { TICK.delay_cb = cb; }

// Asynchronous calls.

typedef struct {
    nu_async_cb_t async_xcb;
    void *user_data;
} nu_async_info_t;

static void async_timer_cb(nu_timer_t *timer) {
    nu_async_info_t *info = static_cast<nu_async_info_t *>(timer->user_data);
    nu_async_cb_t cb = info->async_xcb;
    void *data = info->user_data;
    // The call's record goes with its timer, to the collector.
    nu_timer_delete(timer);
    cb(data);
}

nu_result_t nu_async_call(nu_async_cb_t async_xcb, void *user_data) {
    nu_async_info_t *info = static_cast<nu_async_info_t *>(nu_malloc(sizeof(nu_async_info_t)));
    if (info == NULL) return NU_RESULT_INVALID;
    info->async_xcb = async_xcb;
    info->user_data = user_data;
    nu_timer_t *t = nu_timer_create(async_timer_cb, 0, info);
    if (t == NULL) {
        nu_free(info);
        return NU_RESULT_INVALID;
    }
    nu_timer_set_repeat_count(t, 1);
    return NU_RESULT_OK;
}

nu_result_t nu_async_call_cancel(nu_async_cb_t async_xcb, void *user_data) {
    nu_result_t res = NU_RESULT_INVALID;
    nu_timer_t *t = static_cast<nu_timer_t *>(nu_ll_first(&TS.timer_ll));
    while (t != NULL) {
        nu_timer_t *next = static_cast<nu_timer_t *>(nu_ll_next(&TS.timer_ll, t));
        if (t->timer_cb == async_timer_cb) {
            nu_async_info_t *info = static_cast<nu_async_info_t *>(t->user_data);
            if (info->async_xcb == async_xcb && info->user_data == user_data) {
                nu_timer_delete(t);
                res = NU_RESULT_OK;
            }
        }
        t = next;
    }
    return res;
}
