// Software timers on a millisecond tick, the tick itself and asynchronous
// calls (one-shot timers).
#pragma once

#include "toolkit/core/nu_containers.h"

typedef struct nu_timer_t nu_timer_t;
typedef void (*nu_timer_cb_t)(nu_timer_t *timer);
typedef void (*nu_timer_handler_resume_cb_t)(void *data);
typedef uint32_t (*nu_tick_get_cb_t)(void);
typedef void (*nu_delay_cb_t)(uint32_t ms);
typedef void (*nu_async_cb_t)(void *user_data);

struct nu_timer_t {
    uint32_t period;
    uint32_t last_run;
    nu_timer_cb_t timer_cb;
    void *user_data;
    int32_t repeat_count;
    uint32_t paused : 1;
    uint32_t auto_delete : 1;
    uint32_t ran_in;        // number of the handler call in which it last ran
    uint32_t born_in;       // number of the handler call that created it (0: outside one)
    uint32_t wait_for;      // a handler call in which it may not run (made by a timer born in it)
};

typedef struct {
    nu_ll_t timer_ll;
    bool nu_timer_run;
    uint8_t idle_last;
    bool timer_deleted;
    bool timer_created;
    uint32_t timer_time_until_next;
    bool already_running;
    uint32_t periodic_last_tick;
    uint32_t busy_time;
    uint32_t idle_period_start;
    uint32_t run_cnt;
    nu_timer_handler_resume_cb_t resume_cb;
    void *resume_data;
    uint32_t run_in_period_last;    // last tick of nu_timer_handler_run_in_period
    uint32_t handler_call;          // number of the current (or last) handler call
    bool running_born;              // the timer whose callback runs now was made in this call
} nu_timer_state_t;

typedef struct {
    volatile uint32_t sys_time;
    volatile uint8_t sys_irq_flag;
    nu_tick_get_cb_t tick_get_cb;
    nu_delay_cb_t delay_cb;
} nu_tick_state_t;

nu_timer_t *nu_timer_create(nu_timer_cb_t timer_xcb, uint32_t period, void *user_data);
nu_timer_t *nu_timer_create_basic(void);
void nu_timer_delete(nu_timer_t *timer);
void nu_timer_pause(nu_timer_t *timer);
void nu_timer_resume(nu_timer_t *timer);
void nu_timer_set_cb(nu_timer_t *timer, nu_timer_cb_t timer_cb);
void nu_timer_set_period(nu_timer_t *timer, uint32_t period);
void nu_timer_set_repeat_count(nu_timer_t *timer, int32_t repeat_count);
void nu_timer_set_auto_delete(nu_timer_t *timer, bool auto_delete);
void nu_timer_set_user_data(nu_timer_t *timer, void *user_data);
void nu_timer_ready(nu_timer_t *timer);
void nu_timer_reset(nu_timer_t *timer);
nu_timer_t *nu_timer_get_next(nu_timer_t *timer);
void *nu_timer_get_user_data(nu_timer_t *timer);
bool nu_timer_get_paused(nu_timer_t *timer);
void nu_timer_enable(bool enable);
uint8_t nu_timer_get_idle(void);
uint32_t nu_timer_get_time_until_next(void);
void nu_timer_handler_set_resume_cb(nu_timer_handler_resume_cb_t cb, void *data);
uint32_t nu_timer_handler(void);
void nu_timer_periodic_handler(void);
uint32_t nu_timer_handler_run_in_period(uint32_t ms);
void nu_timer_module_init(void);
void nu_timer_module_deinit(void);

void nu_tick_inc(uint32_t tick_period);
uint32_t nu_tick_get(void);
uint32_t nu_tick_elaps(uint32_t prev_tick);
void nu_delay_ms(uint32_t ms);
void nu_tick_set_cb(nu_tick_get_cb_t cb);
void nu_delay_set_cb(nu_delay_cb_t cb);

nu_result_t nu_async_call(nu_async_cb_t async_xcb, void *user_data);
nu_result_t nu_async_call_cancel(nu_async_cb_t async_xcb, void *user_data);
