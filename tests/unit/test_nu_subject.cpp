// Subjects, observers and the bindings to objects and widget stand-ins.
#include "tests/unit/nu_obj_testutil.h"
#include "toolkit/core/nu_subject.h"
#include "toolkit/widgets/nu_dropdown.h"
#include "toolkit/widgets/nu_roller.h"
#include "toolkit/widgets/nu_arc.h"
#include "toolkit/widgets/nu_slider.h"
#include "toolkit/widgets/nu_label.h"

namespace {

using NuSubjectTest = NuDisplayTest;

int calls[4];
nu_observer_t *victim;
bool armed;
// The user data holds the counter's index itself, not an address, so it is cast back and never
// followed.
void count_cb(nu_observer_t *o, nu_subject_t *) { calls[(intptr_t)o->user_data]++; }
// Removes the victim and then itself.
void remover_cb(nu_observer_t *o, nu_subject_t *) {
    calls[(intptr_t)o->user_data]++;
    // Adding an observer calls it at once. Unarmed, the remover just counts that call, which lets
    // the test finish its list before anything is taken out.
    if (!armed) return;
    armed = false;
    nu_observer_remove(victim);
    // Its own removal comes last, after the user data has been read, because o must not be used
    // once it is removed.
    nu_observer_remove(o);
}

TEST_F(NuSubjectTest, EachObserverOncePerNotification) {
    // The victim after the remover is never reached; before it, it has run.
    struct { bool victim_first; int want_victim; } cases[] = {{false, 0}, {true, 1}};
    for (auto &k : cases) {
        nu_subject_t s;
        nu_subject_init_int(&s, 3);
        armed = false;
        // The user data 0 to 3 names the counters. The victim keeps counter 2 in both cases,
        // whichever side of the remover it stands on.
        nu_subject_add_observer(&s, count_cb, (void *)0);
        if (k.victim_first) victim = nu_subject_add_observer(&s, count_cb, (void *)2);
        nu_subject_add_observer(&s, remover_cb, (void *)1);
        if (!k.victim_first) victim = nu_subject_add_observer(&s, count_cb, (void *)2);
        nu_subject_add_observer(&s, count_cb, (void *)3);
        EXPECT_EQ(calls[0] + calls[1] + calls[2] + calls[3], 4);    // each once when added
        memset(calls, 0, sizeof calls);
        armed = true;
        // Sets the value the subject already has: observers are notified on each set, not just on
        // a change.
        nu_subject_set_int(&s, 3);
        EXPECT_EQ(calls[0], 1);
        EXPECT_EQ(calls[1], 1);
        EXPECT_EQ(calls[2], k.want_victim);
        EXPECT_EQ(calls[3], 1);
        // The remover and the victim are gone, and observers 0 and 3 stay. Having both run above
        // shows that the walk survived losing two nodes under way.
        EXPECT_EQ(nu_ll_count(&s.subs_ll), 2u);
        memset(calls, 0, sizeof calls);
        nu_subject_set_int(&s, 4);
        EXPECT_EQ(calls[0] + calls[3], 2);
        EXPECT_EQ(nu_subject_get_previous_int(&s), 3);
        // Asking an integer subject for its string gives an empty string, not a null pointer.
        EXPECT_STREQ(nu_subject_get_string(&s), "");
        // The counters are global, so they are cleared for the next case, whose first check
        // expects exactly four calls.
        memset(calls, 0, sizeof calls);
    }
}

TEST_F(NuSubjectTest, StringsKeepSizeMinusOne) {
    char buf[4], prev[4];
    nu_subject_t s;
    nu_subject_init_string(&s, buf, prev, sizeof buf, "ab");
    // Four bytes hold three characters and the terminator, so "wxyz" is cut to "wxy". The old text
    // moves to the second buffer first.
    nu_subject_copy_string(&s, "wxyz");
    EXPECT_STREQ(nu_subject_get_string(&s), "wxy");
    EXPECT_STREQ(nu_subject_get_previous_string(&s), "ab");
    char one[1];
    nu_subject_t t;
    // The smallest buffer has room for the terminator alone, and there is no buffer for the
    // previous text. Copying a long string must then neither write past the end nor follow the
    // null pointer.
    nu_subject_init_string(&t, one, nullptr, 1, "");
    nu_subject_copy_string(&t, "long");
    EXPECT_STREQ(nu_subject_get_string(&t), "");
}

TEST_F(NuSubjectTest, DeletingABoundObjectDropsItsObservers) {
    nu_subject_t s;
    nu_subject_init_int(&s, 5);
    nu_obj_t *o = nu_obj_create(scr());
    // Both bindings compare with 5 but in opposite senses, and both apply when bound. Setting 6
    // therefore turns the flag off and the state on in one notification.
    nu_obj_bind_flag_if_eq(o, &s, NU_OBJ_FLAG_USER_1, 5);
    nu_observer_t *ne = nu_obj_bind_state_if_not_eq(o, &s, NU_STATE_USER_1, 5);
    EXPECT_TRUE(nu_obj_has_flag(o, NU_OBJ_FLAG_USER_1));
    EXPECT_FALSE(nu_obj_has_state(o, NU_STATE_USER_1));
    nu_subject_set_int(&s, 6);
    EXPECT_FALSE(nu_obj_has_flag(o, NU_OBJ_FLAG_USER_1));
    EXPECT_TRUE(nu_obj_has_state(o, NU_STATE_USER_1));
    // Removing an observer takes its delete callback off the object.
    uint32_t before = nu_obj_get_event_count(o);
    nu_observer_remove(ne);
    EXPECT_EQ(nu_obj_get_event_count(o), before - 1);
    nu_obj_delete(o);
    EXPECT_EQ(nu_ll_count(&s.subs_ll), 0u);
    // Nothing may be left to call here: an observer that had outlived the object would now write
    // to freed memory.
    nu_subject_set_int(&s, 5);
}

TEST_F(NuSubjectTest, TwoWayBindingsUntilRemoveAll) {
    nu_subject_t s;
    nu_subject_init_int(&s, 30);
    // The four arrays below run in parallel, so index i must mean the same widget in widgets,
    // binds, reads and writes. A new widget needs an entry in each of them at the same place.
    nu_obj_t *widgets[] = {nu_arc_create(scr()), nu_slider_create(scr()), nu_roller_create(scr()),
                           nu_dropdown_create(scr())};
    std::string options = "0";    // the roller and drop-down need options up to the values set below
    for (int i = 1; i < 50; i++) options += "\n" + std::to_string(i);
    nu_roller_set_options(widgets[2], options.c_str(), NU_ROLLER_MODE_NORMAL);
    nu_dropdown_set_options(widgets[3], options.c_str());
    nu_observer_t *(*binds[])(nu_obj_t *, nu_subject_t *) = {nu_arc_bind_value, nu_slider_bind_value,
                                                             nu_roller_bind_value, nu_dropdown_bind_value};
    int32_t (*reads[])(nu_obj_t *) = {
        [](nu_obj_t *o) { return nu_arc_get_value(o); }, [](nu_obj_t *o) { return nu_bar_get_value(o); },
        [](nu_obj_t *o) { return (int32_t)nu_roller_get_selected(o); },
        [](nu_obj_t *o) { return (int32_t)nu_dropdown_get_selected(o); }};
    void (*writes[])(nu_obj_t *, int32_t) = {
        [](nu_obj_t *o, int32_t v) { nu_arc_set_value(o, v); }, [](nu_obj_t *o, int32_t v) { nu_bar_set_value(o, v, false); },
        [](nu_obj_t *o, int32_t v) { nu_roller_set_selected(o, (uint32_t)v, false); },
        [](nu_obj_t *o, int32_t v) { nu_dropdown_set_selected(o, (uint32_t)v); }};
    for (int i = 0; i < 4; i++) {
        nu_obj_t *w = widgets[i];
        ASSERT_NE(binds[i](w, &s), nullptr);
        EXPECT_EQ(reads[i](w), nu_subject_get_int(&s)) << i;
        // The subject is updated by the value-changed event, which the test sends by hand after
        // each write. The values differ by i, so one left over from the previous widget cannot
        // pass.
        writes[i](w, 40 + i);
        nu_obj_send_event(w, NU_EVENT_VALUE_CHANGED, nullptr);
        EXPECT_EQ(nu_subject_get_int(&s), 40 + i) << i;
        nu_subject_set_int(&s, 20 + i);
        EXPECT_EQ(reads[i](w), 20 + i) << i;
        // Both directions are checked after this: the widget ignores the subject's 7, and the
        // subject ignores the widget's 9. That 7 is also what the next widget must show when it is
        // bound.
        nu_subject_remove_all_obj(&s, w);
        nu_subject_set_int(&s, 7);
        EXPECT_EQ(reads[i](w), 20 + i) << i;
        writes[i](w, 9);
        nu_obj_send_event(w, NU_EVENT_VALUE_CHANGED, nullptr);
        EXPECT_EQ(nu_subject_get_int(&s), 7) << i;
    }
    nu_subject_t f;
    nu_subject_init_pointer(&f, nullptr);
    // A pointer subject has no number to show, so the binding is refused with null.
    EXPECT_EQ(nu_arc_bind_value(widgets[0], &f), nullptr);

    // Checked state both ways.
    nu_subject_t c;
    nu_subject_init_int(&c, 1);
    nu_obj_t *b = nu_obj_create(scr());
    nu_obj_add_flag(b, NU_OBJ_FLAG_CHECKABLE);
    nu_button_bind_checked(b, &c);
    EXPECT_TRUE(nu_obj_has_state(b, NU_STATE_CHECKED));
    // The object is checkable, so the release toggles its checked state off, and the binding
    // carries that back to the subject as 0.
    nu_obj_send_event(b, NU_EVENT_RELEASED, nullptr);
    EXPECT_EQ(nu_subject_get_int(&c), 0);
    // The subjects live in this frame: the bound objects go before it ends.
    nu_obj_clean(scr());
}

TEST_F(NuSubjectTest, LabelFormatsAreChecked) {
    nu_obj_t *l = nu_label_create(scr());
    nu_subject_t i, str;
    char buf[16];
    nu_subject_init_int(&i, 42);
    nu_subject_init_string(&str, buf, nullptr, sizeof buf, "hi");
    // A format is accepted if it has exactly one conversion that fits the subject's type. Two
    // conversions, or a star that takes its own argument, would read values that are not passed.
    // Without a format just the string subject binds. The second case pads 42, hex 2a, to five
    // digits.
    struct { nu_subject_t *s; const char *fmt; const char *want; } cases[] = {
        {&i, "v=%d", "v=42"},
        {&i, "%05x%%", "0002a%"},
        {&i, nullptr, nullptr},
        {&i, "%s", nullptr},
        {&i, "%d %d", nullptr},
        {&i, "%*d", nullptr},
        {&i, "%f", nullptr},
        {&str, "<%s>", "<hi>"},
        {&str, "%pV", nullptr},
        {&str, nullptr, "hi"},
    };
    for (auto &k : cases) {
        // A known text first, so that a match cannot come from the previous case.
        nu_label_set_text(l, "-");
        nu_observer_t *o = nu_label_bind_text(l, k.s, k.fmt);
        if (k.want == nullptr) {
            EXPECT_EQ(o, nullptr) << (k.fmt ? k.fmt : "(none)");
            continue;
        }
        ASSERT_NE(o, nullptr) << k.fmt;
        EXPECT_STREQ(nu_label_get_text(l), k.want);
        // Unbinds the label, so the next case is not disturbed by an earlier subject that still
        // writes to it.
        nu_observer_remove(o);
    }
}

int group_calls;
TEST_F(NuSubjectTest, GroupsFollowTheirMembers) {
    nu_subject_t a, b, g;
    nu_subject_init_int(&a, 1);
    nu_subject_init_color(&b, nu_color_hex(0x112233));
    nu_subject_t *members[] = {&a, &b};
    nu_subject_init_group(&g, members, 2);
    group_calls = 0;
    nu_subject_add_observer(&g, [](nu_observer_t *, nu_subject_t *) { group_calls++; }, nullptr);
    nu_subject_set_int(&a, 2);
    nu_subject_set_color(&b, nu_color_hex(0x445566));
    // One call when the observer is added, then one for each member that is set.
    EXPECT_EQ(group_calls, 3);
    EXPECT_EQ(nu_subject_get_group_element(&g, 1), &b);
    // The group has two members, so index 2 is the first one outside and gives null instead of
    // reading past the array.
    EXPECT_EQ(nu_subject_get_group_element(&g, 2), nullptr);
    EXPECT_EQ(nu_subject_get_previous_color(&b).red, 0x11);
}

}  // namespace

#include "toolkit/core/nu_conv.h"

namespace {

TEST_F(NuSubjectTest, Conveniences) {
    EXPECT_EQ(nu_screen_active(), disp->act_scr);
    EXPECT_EQ(nu_layer_top(), disp->top_layer);
    EXPECT_NE(nu_layer_sys(), nu_layer_bottom());
    nu_subject_t s;
    nu_subject_init_int(&s, 0);
    nu_obj_t *o = nu_obj_create(scr());
    EXPECT_EQ(nu_observer_get_target_obj(nu_obj_bind_flag_if_eq(o, &s, NU_OBJ_FLAG_USER_2, 0)), o);
    uint8_t b[3] = {1, 2, 3};
    nu_memzero(b, 2);
    // Two of the three bytes are zeroed, so the sum is the untouched last one: 0 + 0 + 3.
    EXPECT_EQ(b[0] + b[1] + b[2], 3);
    nu_obj_clean(scr());    // before the subject's frame ends
}

}  // namespace
