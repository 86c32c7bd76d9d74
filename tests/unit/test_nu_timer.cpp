// Timers, tick and asynchronous calls on a hand-advanced tick.
#include "tests/unit/nu_testutil.h"
#include <chrono>
#include <vector>

namespace {
std::vector<std::pair<int, uint32_t>> runs;  // (timer tag, tick) of every run

void record_cb(nu_timer_t *t) { runs.push_back({(int)(intptr_t)t->user_data, nu_tick_get()}); }

int count_runs(int tag) {
    int n = 0;
    for (auto &r : runs) n += r.first == tag;
    return n;
}

nu_timer_t *make_timer(int tag, uint32_t period, nu_timer_cb_t cb = record_cb) {
    return nu_timer_create(cb, period, (void *)(intptr_t)tag);
}

class NuTimerTest : public NuTest {
protected:
    void SetUp() override {
        NuTest::SetUp();
        runs.clear();
        // The animation timer stays paused: no animation runs here.
    }
};
}  // namespace

TEST_F(NuTimerTest, PeriodsAndRepeatCounts) {
    make_timer(1, 0);
    nu_timer_t *once = make_timer(2, 10);
    nu_timer_set_repeat_count(once, 1);
    nu_timer_t *once_kept = make_timer(3, 10);
    nu_timer_set_repeat_count(once_kept, 1);
    nu_timer_set_auto_delete(once_kept, false);
    nu_timer_t *never = make_timer(4, 0);
    nu_timer_set_repeat_count(never, 0);
    nu_timer_t *slow = make_timer(5, 100);

    nu_timer_handler();
    EXPECT_EQ(count_runs(1), 1);
    EXPECT_EQ(count_runs(4), 0);
    // The zero-count timer is gone at once.
    for (nu_timer_t *t = nu_timer_get_next(nullptr); t != nullptr; t = nu_timer_get_next(t)) EXPECT_NE(t, never);

    nu_tick_inc(10);
    EXPECT_EQ(nu_timer_handler(), 0u);  // the period-0 timer is always due
    nu_tick_inc(10);
    nu_timer_handler();
    EXPECT_EQ(count_runs(1), 3);
    EXPECT_EQ(count_runs(2), 1);
    EXPECT_EQ(count_runs(3), 1);
    EXPECT_TRUE(nu_timer_get_paused(once_kept));
    EXPECT_EQ(count_runs(5), 0);
    nu_timer_ready(slow);
    nu_timer_handler();
    EXPECT_EQ(count_runs(5), 1);
}

TEST_F(NuTimerTest, TimeUntilNextAndPausedTimers) {
    nu_timer_t *a = make_timer(1, 100);
    nu_timer_t *b = make_timer(2, 30);
    nu_tick_inc(10);
    EXPECT_EQ(nu_timer_handler(), 20u);
    EXPECT_EQ(nu_timer_get_time_until_next(), 20u);
    nu_timer_pause(a);
    nu_timer_pause(b);
    nu_timer_pause(nu_anim_get_timer());
    EXPECT_EQ(nu_timer_handler(), 0xFFFFFFFFu);
    nu_timer_enable(false);
    EXPECT_EQ(nu_timer_handler(), 1u);
    nu_timer_enable(true);
    NU_STATE->tick_state.sys_time = 0x10;
    EXPECT_EQ(nu_tick_elaps(0xFFFFFFF0u), 32u);
}

static nu_timer_t *victim;
static void delete_victim_cb(nu_timer_t *t) {
    record_cb(t);
    if (victim != nullptr) {
        nu_timer_delete(victim);
        victim = nullptr;
    }
}

TEST_F(NuTimerTest, CallbackDeletingTheNextTimer) {
    victim = make_timer(2, 0);          // stands after the deleter in the list
    make_timer(1, 0, delete_victim_cb);  // at the head
    make_timer(3, 0);
    nu_timer_handler();
    EXPECT_EQ(count_runs(1), 1);
    EXPECT_EQ(count_runs(2), 0);
    EXPECT_EQ(count_runs(3), 1);  // each timer runs once per call despite the restart
}

static uint32_t nested_result;
static void nested_cb(nu_timer_t *t) {
    record_cb(t);
    nested_result = nu_timer_handler();
}

TEST_F(NuTimerTest, NestedHandlerCallReturnsAtOnce) {
    make_timer(1, 0, nested_cb);
    make_timer(2, 0);
    nu_timer_handler();
    EXPECT_EQ(nested_result, 1u);
    EXPECT_EQ(count_runs(1), 1);
    EXPECT_EQ(count_runs(2), 1);
}

static int async_runs;
static void async_fn(void *data) { async_runs += (int)(intptr_t)data; }

static int rearm_runs;
static void rearm_fn(void *data) {
    rearm_runs++;
    nu_async_call(rearm_fn, data);
}

TEST_F(NuTimerTest, AsyncCalls) {
    async_runs = 0;
    EXPECT_EQ(nu_async_call(async_fn, (void *)1), NU_RESULT_OK);
    EXPECT_EQ(nu_async_call(async_fn, (void *)10), NU_RESULT_OK);
    EXPECT_EQ(nu_async_call_cancel(async_fn, (void *)10), NU_RESULT_OK);
    EXPECT_EQ(nu_async_call_cancel(async_fn, (void *)10), NU_RESULT_INVALID);
    nu_timer_handler();
    EXPECT_EQ(async_runs, 1);
    nu_timer_handler();
    EXPECT_EQ(async_runs, 1);

    // A call that re-arms itself does not keep one handler call running: the
    // call made by the old timer runs in it, the one made by that newborn
    // waits for the next handler call.
    rearm_runs = 0;
    nu_async_call(rearm_fn, nullptr);
    nu_timer_handler();
    EXPECT_EQ(rearm_runs, 2);
    nu_timer_handler();
    EXPECT_EQ(rearm_runs, 4);
    nu_async_call_cancel(rearm_fn, nullptr);
    nu_timer_handler();
    EXPECT_EQ(rearm_runs, 4);
}

static void spawn_cb(nu_timer_t *t) {
    record_cb(t);
    nu_timer_t *n = make_timer(9, 0);
    nu_timer_set_repeat_count(n, 1);
}

TEST_F(NuTimerTest, TimerMadeInACallRunsInIt) {
    nu_timer_t *s = make_timer(1, 0, spawn_cb);
    nu_timer_set_repeat_count(s, 1);
    nu_timer_handler();
    EXPECT_EQ(count_runs(1), 1);
    EXPECT_EQ(count_runs(9), 1);  // made by a timer older than the call: runs in it
}

static void bump_tick_cb(nu_timer_t *t) { nu_tick_inc(100); }

TEST_F(NuTimerTest, IdleMeasurement) {
    nu_timer_t *t = make_timer(1, 50, bump_tick_cb);
    nu_timer_ready(t);
    nu_timer_handler();  // 100 ms spent in the handler
    nu_tick_inc(400);
    nu_timer_pause(t);
    nu_timer_handler();
    EXPECT_EQ(nu_timer_get_idle(), 80);
}

// Allocates until the heap is full, chaining the blocks from the timer's
// user data so the collector frees none of them.
static void hog_cb(nu_timer_t *t) {
    record_cb(t);
    t->user_data = nullptr;
    for (;;) {
        void **p = static_cast<void **>(nu_malloc(1 << 16));
        p[0] = t->user_data;
        t->user_data = p;
    }
}

TEST_F(NuTimerTest, MemoryErrorFromACallback) {
    make_timer(1, 0);
    nu_timer_t *h = make_timer(2, 0, hog_cb);
    make_timer(3, 0);
    kl_value_t exc = raised_by([] { nu_timer_handler(); });
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    EXPECT_FALSE(NU_STATE->timer_state.already_running);
    nu_timer_delete(h);
    runs.clear();
    nu_timer_handler();
    EXPECT_EQ(count_runs(1), 1);
    EXPECT_EQ(count_runs(3), 1);
}

TEST_F(NuTimerTest, PeriodicAndRunInPeriod) {
    make_timer(1, 10);
    nu_tick_inc(10);
    EXPECT_EQ(nu_timer_handler_run_in_period(5), 10u);  // ran: 10 ms to the next
    EXPECT_EQ(count_runs(1), 1);
    nu_tick_inc(3);
    EXPECT_EQ(nu_timer_handler_run_in_period(5), 1u);  // too early
    nu_tick_inc(7);
    nu_timer_periodic_handler();
    EXPECT_EQ(count_runs(1), 2);
}

TEST_F(NuTimerTest, DelayWithoutCallbackEndsByHostTime) {
    auto t0 = std::chrono::steady_clock::now();
    nu_delay_ms(30);  // nothing advances the tick
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 29);
    EXPECT_LT(ms, 1000);
}

static uint32_t fake_tick;
static uint32_t fake_tick_cb() { return fake_tick; }

TEST_F(NuTimerTest, TickCallback) {
    fake_tick = 12345;
    nu_tick_set_cb(fake_tick_cb);
    EXPECT_EQ(nu_tick_get(), 12345u);
    nu_tick_set_cb(nullptr);
    EXPECT_EQ(nu_tick_get(), 0u);
}
