// Input devices replaying tables of readings, logged as object and device
// events.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_indev_script.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_obj_style.h"

namespace {

using reading_t = nu_reading_t;
// Shared by log_obj and log_dev, so object and device events land in one string in the order they
// fire and a test can compare both sequences at once.
std::string log_text;

// Returns nullptr for codes the tests don't compare. Both loggers then skip the event, which they
// need because they are registered for NU_EVENT_ALL.
const char *code_name(uint32_t c) {
    switch (c) {
    case NU_EVENT_PRESSED: return "PRESSED";
    case NU_EVENT_PRESSING: return "PRESSING";
    case NU_EVENT_PRESS_LOST: return "PRESS_LOST";
    case NU_EVENT_SHORT_CLICKED: return "SHORT_CLICKED";
    case NU_EVENT_LONG_PRESSED: return "LONG_PRESSED";
    // Shortened so that a search for LONG_PRESSED does not also hit the repeats; the hold test
    // relies on this to prove a single long press.
    case NU_EVENT_LONG_PRESSED_REPEAT: return "REPEAT";
    case NU_EVENT_CLICKED: return "CLICKED";
    case NU_EVENT_RELEASED: return "RELEASED";
    case NU_EVENT_GESTURE: return "GESTURE";
    default: return nullptr;
    }
}

// Object events as "name:CODE", repeated PRESSING collapsed to one.
void log_obj(nu_event_t *e) {
    const char *c = code_name(nu_event_get_code(e));
    if (c == nullptr) return;
    std::string item = std::string(static_cast<const char *>(nu_event_get_user_data(e))) + ":" + c + " ";
    // The size check comes first: on a shorter log the subtraction would wrap and compare would
    // throw out_of_range. Any other entry in between lets PRESSING be logged again, as after
    // GESTURE in the gesture test.
    if (nu_event_get_code(e) == NU_EVENT_PRESSING && log_text.size() >= item.size() &&
        log_text.compare(log_text.size() - item.size(), item.size(), item) == 0)
        return;
    log_text += item;
}
void log_dev(nu_event_t *e) {
    const char *c = code_name(nu_event_get_code(e));
    if (c == nullptr) return;
    // A non-null parameter is read as an object whose user_data is a C string, which button()
    // provides.
    nu_obj_t *o = static_cast<nu_obj_t *>(nu_event_get_param(e));
    log_text += std::string("dev:") + c + "(" + (o != nullptr ? static_cast<const char *>(o->user_data) : "-") + ") ";
}

class NuIndev : public NuPointerTest {
protected:
    void SetUp() override {
        NuPointerTest::SetUp();
        log_text.clear();
    }
    // Stores the name twice, as the object's user_data for log_dev and as callback data for
    // log_obj. Both are bare pointers, so pass a string that outlives the object, such as a
    // literal. At the default size a button at x 10 spans 10 to 69 and one at x 100 spans 100 to
    // 159.
    nu_obj_t *button(const char *name, int32_t x, int32_t y, int32_t w = 60, int32_t h = 40) {
        nu_obj_t *o = nu_obj_create(disp->act_scr);
        nu_obj_set_pos(o, x, y);
        nu_obj_set_size(o, w, h);
        nu_obj_update_layout(o);
        o->user_data = (void *)name;
        nu_obj_add_event_cb(o, log_obj, NU_EVENT_ALL, (void *)name);
        return o;
    }
};

TEST_F(NuIndev, AClickPressesReleasesAndClicks) {
    button("b", 10, 10);
    nu_indev_add_event_cb(dev, log_dev, NU_EVENT_ALL, nullptr);
    play({{0, 20, 20, true}, {30, 20, 20, true}, {30, 20, 20, true}, {40, 20, 20, false}});
    // The object hears of each step before the device does, and the device gets neither PRESSING
    // nor SHORT_CLICKED.
    EXPECT_EQ(log_text,
              "b:PRESSED dev:PRESSED(b) b:PRESSING b:RELEASED dev:RELEASED(b) b:SHORT_CLICKED b:CLICKED "
              "dev:CLICKED(b) ");
    EXPECT_EQ(nu_indev_active(), nullptr);
    EXPECT_EQ(nu_indev_get_active_obj(), nullptr);
}

TEST_F(NuIndev, AHoldLongPressesOnceThenRepeatsWithoutAShortClick) {
    button("b", 10, 10);
    std::vector<reading_t> rows = {{0, 20, 20, true}};
    // A row's first field is the time since the previous row, so these 100 rows hold the press for
    // 1000 ms.
    for (int t = 10; t <= 1000; t += 10) rows.push_back({10, 20, 20, true});
    rows.push_back({10, 20, 20, false});
    play(rows);
    size_t lp = log_text.find("b:LONG_PRESSED");
    ASSERT_NE(lp, std::string::npos);
    EXPECT_EQ(log_text.find("b:LONG_PRESSED", lp + 1), std::string::npos);
    // 590 / 110 is 5.36, so five repeats fit; the upper bound leaves room for one more.
    int repeats = 0;
    for (size_t at = log_text.find("REPEAT"); at != std::string::npos; at = log_text.find("REPEAT", at + 1)) repeats++;
    EXPECT_GE(repeats, 5);    // (1000 - 410) / 110 ms
    EXPECT_LE(repeats, 6);
    EXPECT_EQ(log_text.find("SHORT_CLICKED"), std::string::npos);
    EXPECT_NE(log_text.find("b:RELEASED b:CLICKED"), std::string::npos);
}

TEST_F(NuIndev, SlidingOffLosesThePressUntilRelease) {
    nu_obj_remove_flag(button("a", 10, 10), NU_OBJ_FLAG_PRESS_LOCK);
    button("b", 100, 10);
    play({{0, 20, 20, true}, {30, 110, 20, true}, {30, 120, 20, true}, {30, 120, 20, false}, {30, 120, 20, true}});
    // There is no b:RELEASED, so the fourth reading did not release b: sliding onto b in the
    // second and third pressed nothing, and b:PRESSED comes from the fresh press in the fifth.
    EXPECT_EQ(log_text, "a:PRESSED a:PRESSING a:PRESS_LOST b:PRESSED b:PRESSING ");
}

TEST_F(NuIndev, PressLockKeepsTheObjectPressed) {
    nu_obj_t *a = button("a", 10, 10);
    button("b", 100, 10);
    nu_obj_add_flag(a, NU_OBJ_FLAG_PRESS_LOCK);
    play({{0, 20, 20, true}, {30, 110, 20, true}, {30, 110, 20, false}});
    // The release at x 110 lies over b, yet a gets it together with both clicks, and b logs
    // nothing.
    EXPECT_EQ(log_text, "a:PRESSED a:PRESSING a:RELEASED a:SHORT_CLICKED a:CLICKED ");
}

TEST_F(NuIndev, SixtyPixelsRightMakeOneGesture) {
    nu_obj_remove_flag(button("g", 10, 10, 200, 100), NU_OBJ_FLAG_GESTURE_BUBBLE);
    // The point moves 20 pixels per reading, 80 in all, and still yields one GESTURE.
    play({{0, 20, 50, true}, {10, 40, 50, true}, {10, 60, 50, true}, {10, 80, 50, true}, {10, 100, 50, true}});
    EXPECT_EQ(log_text, "g:PRESSED g:PRESSING g:GESTURE g:PRESSING ");
    EXPECT_EQ(nu_indev_get_gesture_dir(dev), (uint32_t)NU_DIR_RIGHT);
}

TEST_F(NuIndev, RotatedDisplaysTurnRawPoints) {
    nu_display_set_rotation(disp, NU_DISPLAY_ROTATION_90);
    play({{0, 10, 20, true}});
    nu_point_t p;
    nu_indev_get_point(dev, &p);
    // The raw y is counted back from the far edge, 239 - 20 = 219, and the raw x of 10 becomes y.
    EXPECT_EQ(p.x, 219);
    EXPECT_EQ(p.y, 10);
}

TEST_F(NuIndev, PressesDuringAScreenLoadAreIgnored) {
    button("b", 10, 10);
    nu_obj_t *s2 = nu_obj_create(nullptr);
    nu_screen_load_anim(s2, NU_SCR_LOAD_ANIM_FADE_IN, 200, 0, false);
    nu_tick_inc(50);
    nu_timer_handler();
    // Proves the 200 ms fade is still under way. Had it finished, the log could be empty merely
    // because b sits on the old screen.
    ASSERT_NE(disp->prev_scr, nullptr);
    play({{0, 20, 20, true}, {10, 20, 20, false}});
    EXPECT_EQ(log_text, "");
}

TEST_F(NuIndev, ButtonDevicesPressTheirPoints) {
    static const nu_point_t points[] = {{20, 20}, {110, 20}};
    button("a", 10, 10);
    button("b", 100, 10);
    nu_indev_set_type(dev, NU_INDEV_TYPE_BUTTON);
    nu_indev_set_button_points(dev, points);
    // The last field picks the point: 1 gives (110, 20) on b, 0 gives (20, 20) on a. The zero
    // coordinates in the rows press nothing.
    play({{0, 0, 0, true, 1}, {30, 0, 0, false, 1}, {30, 0, 0, true, 0}, {30, 0, 0, false, 0}});
    EXPECT_EQ(log_text,
              "b:PRESSED b:PRESSING b:RELEASED b:SHORT_CLICKED b:CLICKED a:PRESSED a:PRESSING a:RELEASED "
              "a:SHORT_CLICKED a:CLICKED ");
}

TEST_F(NuIndev, DeletingThePressedObjectParksTheDeviceUntilRelease) {
    nu_obj_t *a = button("a", 10, 10);
    play({{0, 20, 20, true}});
    nu_obj_delete(a);
    EXPECT_EQ(dev->pointer.act_obj, nullptr);
    EXPECT_EQ(dev->pointer.last_pressed, nullptr);
    button("b", 10, 10);
    // The first reading continues the press that began on the deleted object, so b ignores it
    // although it lies under the point. Only after the release does the third reading press b.
    play({{10, 20, 20, true}, {10, 20, 20, false}, {10, 20, 20, true}});
    EXPECT_EQ(log_text, "a:PRESSED a:PRESSING b:PRESSED b:PRESSING ");
}

void delete_device_on_press(nu_event_t *e) {
    // Must be registered on a device, since the current target is cast to one without a check.
    nu_indev_delete(static_cast<nu_indev_t *>(nu_event_get_current_target(e)));
}

TEST_F(NuIndev, ADeviceDeletedByItsOwnHandlerIsFreedAfterTheReading) {
    button("b", 10, 10);
    nu_indev_add_event_cb(dev, delete_device_on_press, NU_EVENT_PRESSED, nullptr);
    play({{0, 20, 20, true}});
    // The object's event comes before the device's, so b still logs PRESSED; no PRESSING follows
    // once the device is deleted.
    EXPECT_EQ(log_text, "b:PRESSED ");
    EXPECT_EQ(nu_indev_get_next(nullptr), nullptr);
    EXPECT_EQ(nu_indev_active(), nullptr);
    // The fixture's pointer would otherwise dangle.
    dev = nullptr;
}

void raise_on_press(nu_event_t *) { nu_check_failed("handler failed"); }

TEST_F(NuIndev, AnErrorInAHandlerClearsTheActiveDevice) {
    nu_obj_t *b = button("b", 10, 10);
    nu_obj_add_event_cb(b, raise_on_press, NU_EVENT_PRESSED, nullptr);
    EXPECT_NE(nu_check_message([&] { play({{0, 20, 20, true}}); }).find("handler failed"), std::string::npos);
    EXPECT_EQ(nu_indev_active(), nullptr);
    EXPECT_EQ(nu_indev_get_active_obj(), nullptr);
    // Drops any rows left over from the failed play, so that the direct read cannot replay them.
    nu_script().clear();
    nu_indev_read(dev);    // reads again
    EXPECT_FALSE(dev->reading);
}

TEST_F(NuIndev, ThrowDistanceSumsTheShrinkingSpeeds) {
    // Speeds shrink in whole numbers, the fraction cut off: 30 at friction 10 gives 30 + 27 + 24 +
    // 21 + 18 + 16 and so on down to 1, in all 217. Cutting towards zero makes -30 the exact
    // mirror.
    struct {
        int32_t v;
        uint8_t friction;
        int32_t distance;
    } cases[] = {
        {30, 10, 217}, {-30, 10, -217}, {0, 10, 0},
        {30, 100, 30},    // stops after the first step
        {30, 0, 30},      // no friction: the speed never shrinks, one step counted
        {30, 200, 30},    // the speed turns round: one step counted
    };
    for (const auto &c : cases) {
        dev->scroll_throw = c.friction;
        dev->pointer.scroll_throw_vect_ori = {c.v, c.v};
        EXPECT_EQ(nu_indev_throw_distance(dev, NU_DIR_VER), c.distance) << c.v << " " << int(c.friction);
        EXPECT_EQ(nu_indev_throw_distance(dev, NU_DIR_HOR), c.distance);
    }
    // The direction must be a single axis; both at once give 0.
    EXPECT_EQ(nu_indev_throw_distance(dev, NU_DIR_ALL), 0);
}

}    // namespace
