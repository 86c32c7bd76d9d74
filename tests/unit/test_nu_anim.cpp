// Animations and timelines on a hand-advanced tick.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_math.h"
#include <cmath>
#include <vector>

namespace {
// Runs animations and timelines against a tick moved by hand, so each expected value follows from
// elapsed milliseconds. A test builds a template with make_anim, starts it or puts it in a
// timeline, and calls advance to move the tick and run the animation step. The exec callback
// writes results into a target_t, while the other callbacks bump three shared counters that SetUp
// clears. The easing test stands apart: it calls the path functions directly and compares them
// with a floating-point curve.
struct target_t {
    int value;
    int execs;
};
int completed, deleted, started;

// Counts calls as well as storing the value, so a test can tell one step from two. A value applied
// early at start counts too.
void set_value(void *var, int32_t v) {
    target_t *t = static_cast<target_t *>(var);
    t->value = v;
    t->execs++;
}
void on_completed(nu_anim_t *) { completed++; }
void on_deleted(nu_anim_t *) { deleted++; }
void on_start(nu_anim_t *) { started++; }

// The counters are shared by the whole file, so they are zeroed before each test; otherwise exact
// counts would depend on test order.
class NuAnimTest : public NuTest {
protected:
    void SetUp() override {
        NuTest::SetUp();
        completed = deleted = started = 0;
    }
};

// Advances the tick in steps and lets the animation timer run after each.
void advance(uint32_t ms, uint32_t step = 10) {
    while (ms > 0) {
        uint32_t s = ms < step ? ms : step;
        nu_tick_inc(s);
        nu_anim_refr_now();
        ms -= s;
    }
}

// Returns a template that is not yet running. The callbacks write through t, so the target must
// outlive the running animation. Values, duration and repeat stay at the defaults of nu_anim_init:
// 0 to 100 in 500 ms, once.
nu_anim_t make_anim(target_t *t) {
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, t);
    nu_anim_set_exec_cb(&a, set_value);
    nu_anim_set_completed_cb(&a, on_completed);
    nu_anim_set_deleted_cb(&a, on_deleted);
    nu_anim_set_start_cb(&a, on_start);
    return a;
}

// A float cubic Bezier through (0,0), (x1,y1), (x2,y2), (1,1): y at the x given.
double float_bezier(double x, double x1, double y1, double x2, double y2) {
    double lo = 0, hi = 1;
    // x rises with t for these control points, so halving the interval finds the t that belongs to
    // x. Sixty halvings leave an error far below the tolerance of the test.
    for (int i = 0; i < 60; i++) {
        double t = (lo + hi) / 2;
        double bx = 3 * (1 - t) * (1 - t) * t * x1 + 3 * (1 - t) * t * t * x2 + t * t * t;
        (bx < x ? lo : hi) = t;
    }
    double t = (lo + hi) / 2;
    return 3 * (1 - t) * (1 - t) * t * y1 + 3 * (1 - t) * t * t * y2 + t * t * t;
}
}  // namespace

TEST_F(NuAnimTest, DefaultTemplateRunsOnceLinearly) {
    target_t t = {-1, 0};
    nu_anim_t a = make_anim(&t);
    nu_anim_start(&a);
    EXPECT_EQ(t.value, 0);  // applied early
    EXPECT_FALSE(nu_timer_get_paused(nu_anim_get_timer()));
    // Driven by the timer handler's 33 ms animation timer.
    for (int i = 0; i < 7; i++) {
        nu_tick_inc(33);
        nu_timer_handler();
    }
    // The position is first scaled to 0 ... 1024 and cut to an integer, then applied to the
    // distance: 231 ms gives 473, and 473 * 100 >> 10 is 46.
    EXPECT_EQ(t.value, nu_map(231, 0, 500, 0, 1024) * 100 >> 10);
    advance(300);
    EXPECT_EQ(t.value, 100);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(nu_anim_count_running(), 0);
    EXPECT_TRUE(nu_timer_get_paused(nu_anim_get_timer()));
}

TEST_F(NuAnimTest, PlaybackAndRepeat) {
    target_t t = {-1, 0};
    nu_anim_t a = make_anim(&t);
    nu_anim_set_repeat_count(&a, 2);
    nu_anim_set_playback_duration(&a, 300);
    nu_anim_set_playback_delay(&a, 100);
    nu_anim_set_repeat_delay(&a, 50);
    // The playtime counts the repeat delay after the last round too, giving 1900 ms, though
    // completion below comes at 1850 ms.
    EXPECT_EQ(nu_anim_get_playtime(&a), (500u + 100 + 300 + 50) * 2);
    nu_anim_start(&a);
    // One round is 500 ms forward, 100 ms hold, 300 ms back and 50 ms hold, so the second starts
    // at 950. At 1200 it is 250 ms into the forward run, hence 50; at 1840 it is 290 of 300 ms
    // into the way back, hence 3.
    struct {
        uint32_t at;
        int value;
    } expect[] = {{250, 50}, {500, 100}, {590, 100}, {750, 50}, {900, 0}, {940, 0}, {1200, 50}, {1450, 100},
                  {1700, 50}, {1840, 3}};
    uint32_t now = 0;
    for (auto &e : expect) {
        advance(e.at - now);
        now = e.at;
        EXPECT_EQ(t.value, e.value) << "at " << e.at;
        EXPECT_EQ(completed, 0) << "at " << e.at;
    }
    advance(10);
    EXPECT_EQ(t.value, 0);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(nu_anim_count_running(), 0);
}

TEST_F(NuAnimTest, SecondAnimationOnTheSameVariableReplacesTheFirst) {
    target_t t = {0, 0};
    nu_anim_t a = make_anim(&t);
    nu_anim_start(&a);
    // Changing the template leaves the running animation alone; the next start replaces it because
    // variable and exec callback match. The replaced one reports deleted but not completed.
    nu_anim_set_values(&a, 500, 600);
    nu_anim_start(&a);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(nu_anim_count_running(), 1);
    EXPECT_EQ(nu_anim_get(&t, nullptr)->start_value, 500);
    EXPECT_TRUE(nu_anim_delete(&t, set_value));
    EXPECT_FALSE(nu_anim_delete(&t, set_value));
    EXPECT_EQ(deleted, 2);
}

static target_t *doomed;
// Deletes from inside a running step. Clearing doomed makes it happen once, and the null callback
// matches the target whatever its exec callback is.
static void exec_deleting(void *var, int32_t v) {
    set_value(var, v);
    if (doomed != nullptr) {
        nu_anim_delete(doomed, nullptr);
        doomed = nullptr;
    }
}

TEST_F(NuAnimTest, ExecDeletingAnotherRestartsTheRound) {
    target_t ta = {0, 0}, tb = {0, 0}, tc = {0, 0};
    nu_anim_t c = make_anim(&tc), b = make_anim(&tb), a = make_anim(&ta);
    nu_anim_set_exec_cb(&a, exec_deleting);
    nu_anim_start(&c);
    nu_anim_start(&b);
    nu_anim_start(&a);  // at the head: it runs first
    // Starting applied the first value to each target, so those calls are cleared before counting
    // the round.
    ta.execs = tb.execs = tc.execs = 0;
    doomed = &tc;
    // A single 100 ms step makes a repeated advance visible: once gives 204 * 100 >> 10 = 19,
    // twice would give 39.
    advance(100, 100);
    EXPECT_EQ(ta.execs, 1);
    EXPECT_EQ(tb.execs, 1);
    EXPECT_EQ(tc.execs, 0);
    EXPECT_EQ(tb.value, 19);  // advanced once by 100 ms, not twice
    EXPECT_EQ(nu_anim_count_running(), 2);
}

// A speed is stored in the duration as a negative word and turned into a time once the distance is
// known: 50 units at 100 per second take 500 ms. The clamped form then limits that time to its
// bounds.
TEST_F(NuAnimTest, SpeedWords) {
    target_t t = {0, 0};
    nu_anim_t a = make_anim(&t);
    nu_anim_set_values(&a, 0, 50);
    nu_anim_set_duration(&a, nu_anim_speed(100));
    EXPECT_EQ(nu_anim_start(&a)->duration, 500);
    nu_anim_set_duration(&a, nu_anim_speed_clamped(100, 0, 200));
    EXPECT_EQ(nu_anim_start(&a)->duration, 200);
    nu_anim_set_duration(&a, nu_anim_speed_clamped(100, 800, 2000));
    EXPECT_EQ(nu_anim_start(&a)->duration, 800);
    // A speed below 5 has a field of 0: the maximum time, no division.
    nu_anim_set_duration(&a, nu_anim_speed_clamped(2, 0, 300));
    EXPECT_EQ(nu_anim_start(&a)->duration, 300);
    // A late start resolves the word when its delay is over.
    nu_anim_set_early_apply(&a, false);
    nu_anim_set_delay(&a, 20);
    nu_anim_set_duration(&a, nu_anim_speed(100));
    nu_anim_t *run = nu_anim_start(&a);
    EXPECT_LT(run->duration, 0);
    advance(20);
    EXPECT_EQ(run->duration, 500);
}

TEST_F(NuAnimTest, EasePathsFollowAFloatBezier) {
    struct {
        nu_anim_path_cb_t path;
        double x1, y1, x2, y2;
    } paths[] = {{nu_anim_path_ease_in, 430, 0, 1024, 1024},
                 {nu_anim_path_ease_out, 0, 0, 593, 1024},
                 {nu_anim_path_ease_in_out, 430, 0, 593, 1024},
                 {nu_anim_path_overshoot, 341, 0, 683, 1300}};
    // With a range and a duration of 1024, act_time is x and the result is y in the same units, so
    // the control points only need dividing by 1024.
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_values(&a, 0, 1024);
    nu_anim_set_duration(&a, 1024);
    for (auto &p : paths)
        for (int ms = 0; ms <= 1024; ms += 4) {
            a.act_time = ms;
            double want = 1024 * float_bezier(ms / 1024.0, p.x1 / 1024, p.y1 / 1024, p.x2 / 1024, p.y2 / 1024);
            EXPECT_LE(std::fabs(p.path(&a) - want), 4.0) << p.x1 << " at " << ms;
        }
    // The step path holds the start value until the full duration has passed, then jumps to the
    // end.
    a.act_time = 1023;
    EXPECT_EQ(nu_anim_path_step(&a), 0);
    a.act_time = 1024;
    EXPECT_EQ(nu_anim_path_step(&a), 1024);
}

TEST_F(NuAnimTest, InfinitePlaytime) {
    target_t t = {0, 0};
    nu_anim_t a = make_anim(&t);
    nu_anim_set_repeat_count(&a, NU_ANIM_REPEAT_INFINITE);
    EXPECT_EQ(nu_anim_get_playtime(&a), NU_ANIM_PLAYTIME_INFINITE);
    nu_anim_timeline_t *tl = nu_anim_timeline_create();
    nu_anim_t b = make_anim(&t);
    nu_anim_timeline_add(tl, 100, &b);
    // The playtime is the latest end of the entries, 100 + 500 here; one endless entry makes the
    // whole timeline endless.
    EXPECT_EQ(nu_anim_timeline_get_playtime(tl), 600u);
    nu_anim_timeline_add(tl, 0, &a);
    EXPECT_EQ(nu_anim_timeline_get_playtime(tl), NU_ANIM_PLAYTIME_INFINITE);
    nu_anim_timeline_delete(tl);
}

TEST_F(NuAnimTest, Timeline) {
    target_t t1 = {-1, 0}, t2 = {-1, 0};
    nu_anim_timeline_t *tl = nu_anim_timeline_create();
    nu_anim_t a = make_anim(&t1);
    nu_anim_t b = make_anim(&t2);
    nu_anim_set_values(&b, 0, 10);
    nu_anim_set_duration(&b, 200);
    nu_anim_set_early_apply(&b, false);
    nu_anim_timeline_add(tl, 0, &a);
    nu_anim_timeline_add(tl, 300, &b);
    EXPECT_EQ(nu_anim_timeline_start(tl), 500u);
    EXPECT_EQ(t1.value, 0);
    EXPECT_EQ(t2.value, -1);  // before its start and not applied early
    advance(400);
    // At 400 ms the first entry is at 819 of 1024, hence 79. The second began at 300 and is
    // halfway through its 200 ms, hence 5.
    EXPECT_EQ(t1.value, 79);
    EXPECT_EQ(t2.value, 5);
    EXPECT_EQ(nu_anim_timeline_get_progress(tl), nu_map(400, 0, 500, 0, 65535));
    nu_anim_timeline_pause(tl);
    EXPECT_EQ(nu_anim_count_running(), 0);

    // Setting the progress applies the values at once, even while paused, and leaves the timeline
    // at its end, where the reverse run starts.
    nu_anim_timeline_set_progress(tl, 65535);
    EXPECT_EQ(t1.value, 100);
    EXPECT_EQ(t2.value, 10);
    nu_anim_timeline_set_reverse(tl, true);
    EXPECT_TRUE(nu_anim_timeline_get_reverse(tl));
    nu_anim_timeline_start(tl);
    advance(500);
    EXPECT_EQ(t1.value, 0);
    // Running backwards passes the start of the second entry, so it gets its start value although
    // it is not applied early.
    EXPECT_EQ(t2.value, 0);
    nu_anim_timeline_delete(tl);
    EXPECT_NE(nu_check_message([] { nu_anim_timeline_start(nullptr); }), "");
}
