// Style records, the property table, the object style cascade, refreshes
// and transitions on a hand-advanced tick.
#include "tests/unit/nu_obj_testutil.h"
#include "toolkit/core/nu_font.h"

namespace {

using NuStyleTest = NuDisplayTest;

// Packs the channels as 0xRRGGBB, the order the tests pass to nu_color_hex, so red 0x12, green
// 0x34 and blue 0x56 compare equal to 0x123456.
uint32_t hex_of(nu_color_t c) { return (uint32_t)c.red << 16 | c.green << 8 | c.blue; }

// ---- Records and the table ----

TEST_F(NuStyleTest, RecordSetGetRemove) {
    nu_style_t s;
    nu_style_init(&s);
    nu_style_set_pad_all(&s, 5);
    // The record keeps its values first, eight bytes each, and the id bytes behind them. With four
    // paddings the ids therefore start at byte 32. This line ties the test to that layout, so a
    // wider value type or another order breaks it.
    const uint8_t *ids = static_cast<uint8_t *>(s.values_and_props) + 4 * 8;
    EXPECT_EQ(std::string(ids, ids + 4), std::string("\x12\x13\x10\x11"));
    EXPECT_EQ(s.has_group, 1u << 4);
    // Setting a property the record already holds overwrites its value in place: the count stays
    // at 4 and no second entry appears.
    nu_style_set_pad_top(&s, 7);
    EXPECT_EQ(s.prop_cnt, 4);
    nu_style_value_t v = nu_style_value_num(-1);
    EXPECT_EQ(nu_style_get_prop(&s, NU_STYLE_PAD_TOP, &v), NU_STYLE_RES_FOUND);
    EXPECT_EQ(v.num, 7);
    // The -1 is a sentinel. A lookup that finds nothing must leave the caller's value alone, so it
    // still has to be -1 afterwards.
    v.num = -1;
    EXPECT_EQ(nu_style_get_prop(&s, NU_STYLE_WIDTH, &v), NU_STYLE_RES_NOT_FOUND);
    EXPECT_EQ(v.num, -1);
    // This makes five properties. Removing the left padding below brings the count back to 4,
    // which is what the later count check relies on.
    nu_style_set_grid_column_align(&s, 1);
    EXPECT_TRUE(s.has_group & (1u << 31));
    EXPECT_TRUE(nu_style_remove_prop(&s, NU_STYLE_PAD_LEFT));
    EXPECT_FALSE(nu_style_remove_prop(&s, NU_STYLE_PAD_LEFT));
    // Removing an entry from the middle must not lose its neighbours, and group bit 4 has to stay
    // set because three other paddings still share it. Clearing it would hide them from a lookup
    // that tests the group first.
    EXPECT_EQ(nu_style_get_prop(&s, NU_STYLE_PAD_BOTTOM, &v), NU_STYLE_RES_FOUND);
    EXPECT_EQ(v.num, 5);
    EXPECT_TRUE(s.has_group & (1u << 4));
    // The wildcard id is no property: it never counts.
    nu_style_set_prop(&s, NU_STYLE_PROP_ANY, nu_style_value_num(1));
    EXPECT_EQ(s.prop_cnt, 4);
    // Id 0 is refused with a check message. The transition lists further down end with 0, so it
    // cannot also be a property.
    EXPECT_NE(nu_check_message([&] { nu_style_set_prop(&s, 0, v); }), "");
    nu_style_reset(&s);
    EXPECT_TRUE(nu_style_is_empty(&s));
}

TEST_F(NuStyleTest, ConstantStyles) {
    static const uint8_t rot = NU_STYLE_TRANSFORM_ROTATION, bg = NU_STYLE_BG_OPA;
    // A constant style points at a table of id addresses and values instead of an allocated
    // record. The entry with a null id pointer ends it, and the mark in the count field tells the
    // functions which layout they are reading.
    static const nu_style_const_prop_t props[] = {{&bg, {50}}, {&rot, {900}}, {nullptr, {0}}};
    nu_style_t s = {(void *)props, 0, NU_STYLE_CONST_MARK};
    // A setter on a constant style changes nothing: the opacity read back is still the 50 from the
    // table, not 1. Removing from it fails in the same way.
    nu_style_set_bg_opa(&s, 1);
    nu_style_value_t v;
    EXPECT_EQ(nu_style_get_prop(&s, NU_STYLE_BG_OPA, &v), NU_STYLE_RES_FOUND);
    EXPECT_EQ(v.num, 50);
    EXPECT_FALSE(nu_style_is_empty(&s));
    EXPECT_TRUE(nu_style_has_transform_prop(&s));
    EXPECT_FALSE(nu_style_remove_prop(&s, NU_STYLE_BG_OPA));
}

TEST_F(NuStyleTest, DefaultsFlagsAndCustomIds) {
    EXPECT_EQ(nu_style_prop_get_default(NU_STYLE_TRANSFORM_SCALE_X).num, 256);
    EXPECT_EQ(nu_style_prop_get_default(NU_STYLE_BORDER_SIDE).num, 15);
    EXPECT_EQ(nu_style_prop_get_default(NU_STYLE_MAX_WIDTH).num, 0x1FFFFFFF);
    EXPECT_EQ(nu_style_prop_get_default(NU_STYLE_BG_OPA).num, 0);
    EXPECT_EQ(hex_of(nu_style_prop_get_default(NU_STYLE_BG_COLOR).color), 0xFFFFFFu);
    EXPECT_EQ(nu_style_prop_get_default(NU_STYLE_TEXT_FONT).ptr, &nu_font_montserrat_14);
    EXPECT_EQ(nu_style_prop_get_flags(NU_STYLE_PROP_ANY), 0x3F);
    EXPECT_EQ(nu_style_prop_get_flags(NU_STYLE_TEXT_FONT), NU_STYLE_FLAG_INHERIT | NU_STYLE_FLAG_LAYOUT);
    // An id without any flags reports 0 rather than an error.
    EXPECT_EQ(nu_style_prop_get_flags(11), 0);
    // Custom ids are handed out in order from 141. The test needs a registry nobody has used yet,
    // since an earlier registration would shift each number it expects.
    EXPECT_EQ(nu_style_register_prop(1), 141);
    EXPECT_EQ(nu_style_prop_get_flags(141), 1);
    EXPECT_EQ(nu_style_get_num_custom_props(), 1);
    // Takes the remaining 113 ids. ASSERT stops at the first wrong one, so a single slip does not
    // produce a long run of failures.
    for (int i = 142; i <= 254; i++) ASSERT_EQ(nu_style_register_prop(4), i);
    // Once 254 is out, no id is left: never the wildcard.
    EXPECT_EQ(nu_style_register_prop(4), 0);
    EXPECT_EQ(nu_style_prop_get_flags(254), 4);
}

// ---- Cascade ----

nu_style_t *new_style() { return static_cast<nu_style_t *>(nu_malloc_zeroed(sizeof(nu_style_t))); }

TEST_F(NuStyleTest, Cascade) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_style_t *pressed = new_style(), *checked = new_style(), *both = new_style();
    nu_style_set_radius(pressed, 1);
    nu_style_set_radius(checked, 2);
    nu_obj_add_style(o, pressed, NU_STATE_PRESSED);
    nu_obj_add_style(o, checked, NU_STATE_CHECKED);
    nu_obj_add_state(o, NU_STATE_PRESSED | NU_STATE_CHECKED);
    // Both styles match and checked was added later, yet pressed wins: among added styles the
    // weight of the state selector counts before the order of adding.
    EXPECT_EQ(nu_obj_get_style_radius(o, 0), 1);
    nu_style_set_radius(both, 3);
    nu_obj_add_style(o, both, NU_STATE_PRESSED | NU_STATE_CHECKED);
    // A selector naming both states outweighs either one alone. Once pressed is gone, neither it
    // nor the pressed style matches, which leaves the 2 from checked.
    EXPECT_EQ(nu_obj_get_style_radius(o, 0), 3);
    nu_obj_remove_state(o, NU_STATE_PRESSED);
    EXPECT_EQ(nu_obj_get_style_radius(o, 0), 2);

    // Local before added, newest added first.
    nu_style_t *a = new_style(), *b = new_style();
    nu_style_set_bg_opa(a, 10);
    nu_style_set_bg_opa(b, 20);
    nu_obj_add_style(o, a, 0);
    nu_obj_add_style(o, b, 0);
    EXPECT_EQ(nu_obj_get_style_bg_opa(o, 0), 20);
    nu_obj_set_style_bg_opa(o, 30, 0);
    EXPECT_EQ(nu_obj_get_style_bg_opa(o, 0), 30);
    // Removing the local value uncovers the added styles again, so the 20 from b returns without b
    // being touched.
    EXPECT_TRUE(nu_obj_remove_local_style_prop(o, NU_STYLE_BG_OPA, 0));
    EXPECT_EQ(nu_obj_get_style_bg_opa(o, 0), 20);
    EXPECT_TRUE(nu_obj_replace_style(o, b, a, 0));
    EXPECT_EQ(nu_obj_get_style_bg_opa(o, 0), 10);
    // Style a was also added on its own above, so one removal has to clear every entry of a with
    // this selector. If one stayed behind, the opacity would read 10 instead of the default 0.
    nu_obj_remove_style(o, a, 0);
    EXPECT_EQ(nu_obj_get_style_bg_opa(o, 0), 0);

    // Inheritance through the main parts, class defaults.
    nu_obj_t *c = nu_obj_create(o);
    nu_obj_set_style_text_color(o, nu_color_hex(0x123456), 0);
    nu_obj_set_style_bg_color(o, nu_color_hex(0x654321), 0);
    // Text colour is inherited and background colour is not: the child takes 0x123456 from its
    // parent but keeps the default white. The knob also gets the text colour, although no style
    // names that part.
    EXPECT_EQ(hex_of(nu_obj_get_style_text_color(c, 0)), 0x123456u);
    EXPECT_EQ(hex_of(nu_obj_get_style_text_color(c, NU_PART_KNOB)), 0x123456u);
    EXPECT_EQ(hex_of(nu_obj_get_style_bg_color(c, 0)), 0xFFFFFFu);
    // The class default width of 130 belongs to the main part alone. The knob falls back to 0, and
    // a local width set on it must not leak into the main part.
    EXPECT_EQ(nu_obj_get_style_width(c, 0), 130);
    EXPECT_EQ(nu_obj_get_style_width(c, NU_PART_KNOB), 0);
    nu_obj_set_style_width(c, 7, NU_PART_KNOB);
    EXPECT_EQ(nu_obj_get_style_width(c, NU_PART_KNOB), 7);
    EXPECT_EQ(nu_obj_get_style_width(c, 0), 130);
    EXPECT_TRUE(nu_obj_has_style_prop(c, NU_PART_KNOB, NU_STYLE_WIDTH));
    EXPECT_FALSE(nu_obj_has_style_prop(c, NU_PART_KNOB, NU_STYLE_HEIGHT));
}

// Shared by two tests and never reset between them, so each step clears it before the change it
// measures.
int style_changed;
void count_style_changed(nu_event_t *) { style_changed++; }

// The counter hangs on the child and the grandchild but not on the changed object. A result of 2
// means the change went all the way down, 0 that it stopped at the parent. Inherited properties
// such as letter space go down, a local background colour does not.
TEST_F(NuStyleTest, WhichChangesReachDescendants) {
    nu_obj_t *p = nu_obj_create(scr());
    nu_obj_t *c = nu_obj_create(p);
    nu_obj_t *g = nu_obj_create(c);
    nu_obj_add_event_cb(c, count_style_changed, NU_EVENT_STYLE_CHANGED, nullptr);
    nu_obj_add_event_cb(g, count_style_changed, NU_EVENT_STYLE_CHANGED, nullptr);
    struct { const char *what; void (*change)(nu_obj_t *p); int want; } cases[] = {
        {"added style", [](nu_obj_t *p) {
             nu_style_t *s = new_style();
             nu_style_set_text_color(s, nu_color_hex(0xFF));
             nu_obj_add_style(p, s, 0);
         }, 2},
        {"local bg colour", [](nu_obj_t *p) { nu_obj_set_style_bg_color(p, nu_color_hex(1), 0); }, 0},
        {"local letter space", [](nu_obj_t *p) { nu_obj_set_style_text_letter_space(p, 2, 0); }, 2},
        {"empty style removed", [](nu_obj_t *p) {
             nu_style_t *s = new_style();
             nu_obj_add_style(p, s, NU_STATE_CHECKED);
             // Adding the style may already have sent events. Clearing the counter here leaves the
             // removal as the one thing measured.
             style_changed = 0;
             nu_obj_remove_style(p, s, NU_STATE_CHECKED);
         }, 0},
        {"scrollbar part", [](nu_obj_t *p) {
             nu_style_t *s = new_style();
             // Descendants inherit through the main part, so a style on another part has nothing
             // to pass to them.
             nu_obj_add_style(p, s, NU_PART_SCROLLBAR);
         }, 0},
    };
    for (auto &k : cases) {
        style_changed = 0;
        k.change(p);
        EXPECT_EQ(style_changed, k.want) << k.what;
    }
    // Deleting the object drops its styles and local records.
    nu_obj_delete(p);
}

// The position and size setters change the local value of the default
// selector only when it differs; a change refreshes the object as any local
// value does (here: STYLE_CHANGED sent, the layout marked).
TEST_F(NuStyleTest, PositionSettersRefreshOnlyOnAChange) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_obj_add_event_cb(o, count_style_changed, NU_EVENT_STYLE_CHANGED, nullptr);
    // The steps build on each other: each starts from the local values the previous one left.
    // want_x is the local x of the default selector, which is why setting x for the pressed state
    // sends an event but still expects -7.
    struct {
        const char *what;
        void (*change)(nu_obj_t *o);
        int want_events;
        int32_t want_x;
    } steps[] = {
        {"other local value first", [](nu_obj_t *o) { nu_obj_set_style_bg_opa(o, 10, 0); }, 0, 0},
        {"x added to the local record", [](nu_obj_t *o) { nu_obj_set_x(o, 5); }, 1, 5},
        {"same x", [](nu_obj_t *o) { nu_obj_set_x(o, 5); }, 0, 5},
        {"new x", [](nu_obj_t *o) { nu_obj_set_x(o, -7); }, 1, -7},
        {"x of another state only", [](nu_obj_t *o) { nu_obj_set_style_x(o, 3, NU_STATE_PRESSED); }, 1, -7},
        {"same x, other state differs", [](nu_obj_t *o) { nu_obj_set_x(o, -7); }, 0, -7},
        {"x removed, then set to its old value", [](nu_obj_t *o) {
             nu_obj_remove_local_style_prop(o, NU_STYLE_X, 0);
             // The removal sends its own event, which is dropped here. Setting -7 afterwards must
             // count as a change although the number is the old one, because a missing value
             // differs from any present one.
             style_changed = 0;
             nu_obj_set_x(o, -7);
         }, 1, -7},
        {"pos: only y is new", [](nu_obj_t *o) { nu_obj_set_pos(o, -7, 9); }, 1, -7},
    };
    for (auto &k : steps) {
        SCOPED_TRACE(k.what);
        // Clears the layout mark left by the previous step. Without it the check on layout_invalid
        // below could pass on an old mark.
        nu_obj_update_layout(o);
        style_changed = 0;
        k.change(o);
        EXPECT_EQ(style_changed, k.want_events);
        EXPECT_EQ(o->layout_invalid != 0, k.want_events > 0);
        // Starts at 0 for the first step, where no local x exists yet.
        nu_style_value_t v = nu_style_value_num(0);
        nu_obj_get_local_style_prop(o, NU_STYLE_X, &v, 0);
        EXPECT_EQ(v.num, k.want_x);
    }
    EXPECT_EQ(nu_obj_get_style_y(o, NU_PART_MAIN), 9);
}

TEST_F(NuStyleTest, StateDiffAndLayerType) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_style_t *red = new_style(), *shadow = new_style(), *pad = new_style();
    nu_style_set_bg_color(red, nu_color_hex(0xFF0000));
    nu_style_set_shadow_width(shadow, 3);
    nu_style_set_pad_left(pad, 3);
    nu_obj_add_style(o, red, NU_STATE_PRESSED);
    nu_obj_add_style(o, shadow, NU_STATE_CHECKED);
    nu_obj_add_style(o, pad, NU_STATE_FOCUSED);
    // The diff weighs what the styles that start or stop matching contain. No style here names the
    // hovered state, so nothing has to be done.
    EXPECT_EQ(nu_obj_style_state_diff(o, 0, NU_STATE_HOVERED), NU_STATE_DIFF_NONE);
    EXPECT_EQ(nu_obj_style_state_diff(o, 0, NU_STATE_PRESSED), NU_STATE_DIFF_REDRAW);
    // Red alone needs a redraw and the shadow needs more drawing room. When several styles change
    // at once the strongest result is returned, as with the padding in the next check, where
    // layout beats the redraw.
    EXPECT_EQ(nu_obj_style_state_diff(o, 0, NU_STATE_PRESSED | NU_STATE_CHECKED), NU_STATE_DIFF_EXT_DRAW);
    EXPECT_EQ(nu_obj_style_state_diff(o, NU_STATE_PRESSED, NU_STATE_FOCUSED), NU_STATE_DIFF_LAYOUT);
    // The special attributes are allocated on demand. The checks below may follow the pointer
    // because the layered opacity set next brings them into being.
    EXPECT_EQ(o->spec_attr, nullptr);
    nu_obj_set_style_opa_layered(o, 100, 0);
    EXPECT_EQ(o->spec_attr->layer_type, NU_LAYER_TYPE_SIMPLE);
    nu_obj_set_style_transform_rotation(o, 10, 0);
    // A transform outranks layered opacity while both are set. Undoing the two returns the type to
    // none, but the attributes stay allocated.
    EXPECT_EQ(o->spec_attr->layer_type, NU_LAYER_TYPE_TRANSFORM);
    nu_obj_set_style_transform_rotation(o, 0, 0);
    nu_obj_set_style_opa_layered(o, 255, 0);
    EXPECT_EQ(o->spec_attr->layer_type, NU_LAYER_TYPE_NONE);
}

// ---- Transitions ----

void advance(uint32_t ms) {
    // Moves time in steps of 10 ms and runs the animations after each, so they pass through their
    // intermediate values. A duration that is no multiple of ten is rounded up: 25 gives three
    // steps.
    for (uint32_t t = 0; t < ms; t += 10) {
        nu_tick_inc(10);
        nu_anim_refr_now();
    }
}

TEST_F(NuStyleTest, ColourTransitionAndReversal) {
    static const uint8_t props[] = {NU_STYLE_BG_COLOR, 0};
    static nu_style_transition_dsc_t tr;
    nu_style_transition_dsc_init(&tr, props, nullptr, 200, 0, nullptr);
    nu_obj_t *o = nu_obj_create(scr());
    nu_style_t *base = new_style(), *pr = new_style();
    nu_style_set_bg_color(base, nu_color_hex(0x000000));
    nu_style_set_transition(base, &tr);
    nu_style_set_bg_color(pr, nu_color_hex(0xFF0000));
    nu_style_set_transition(pr, &tr);
    nu_obj_add_style(o, base, 0);
    nu_obj_add_style(o, pr, NU_STATE_PRESSED);
    nu_obj_add_state(o, NU_STATE_PRESSED);
    // A state change with a transition does not jump: until time moves on, the old colour is still
    // what a reader gets.
    EXPECT_EQ(hex_of(nu_obj_get_style_bg_color(o, 0)), 0x000000u);
    advance(100);
    uint32_t half = hex_of(nu_obj_get_style_bg_color(o, 0));
    // 100 of 200 ms takes red halfway from 0 to 255, about 127. The tolerance of 3 leaves room for
    // rounding in the animation.
    EXPECT_NEAR((int)(half >> 16), 127, 3);
    EXPECT_EQ(half & 0xFFFF, 0u);
    // Back before the end: the colour goes down from where it stands.
    nu_obj_remove_state(o, NU_STATE_PRESSED);
    EXPECT_EQ(hex_of(nu_obj_get_style_bg_color(o, 0)), half);
    advance(10);
    uint32_t next = hex_of(nu_obj_get_style_bg_color(o, 0));
    // A 200 ms run from 127 down to 0 loses about 6 in one 10 ms step. Equality is allowed for
    // rounding, and the lower bound of 90 catches a jump to the end value.
    EXPECT_LE(next >> 16, half >> 16);
    EXPECT_GT(next >> 16, 90u);
    advance(300);
    EXPECT_EQ(hex_of(nu_obj_get_style_bg_color(o, 0)), 0x000000u);
    // A finished transition has to leave the shared list, and the temporary style entry it placed
    // on the object must be gone too, so that the first entry is an ordinary one again.
    EXPECT_EQ(nu_ll_first(&NU_STATE->style_transition_ll), nullptr);
    EXPECT_EQ(o->styles[0].transition, 0u);
}

TEST_F(NuStyleTest, RoundRadiusTransition) {
    static const uint8_t props[] = {NU_STYLE_RADIUS, 0};
    static nu_style_transition_dsc_t tr;
    nu_style_transition_dsc_init(&tr, props, nullptr, 100, 0, nullptr);
    nu_obj_t *o = nu_obj_create(scr());
    // Sets a size of 100 by 40 by hand, without a layout run. Half the shorter side, 20, is then
    // the largest radius that shows.
    o->coords = {0, 0, 99, 39};
    nu_style_t *base = new_style(), *ck = new_style();
    nu_style_set_transition(base, &tr);
    nu_style_set_radius(ck, 0x7FFF);
    nu_obj_add_style(o, base, 0);
    nu_obj_add_style(o, ck, NU_STATE_CHECKED);
    nu_obj_add_state(o, NU_STATE_CHECKED);
    int32_t last = -1;
    bool monotone = true;
    for (int i = 0; i < 9; i++) {
        advance(10);
        int32_t r = nu_obj_get_style_radius(o, 0);
        // While running, the radius stays near 20 instead of heading for the raw end value: a
        // tenth of 0x7FFF would already be 3276 after the first step. Starting last at -1 lets the
        // first reading pass.
        monotone = monotone && r >= last && r <= 21;
        last = r;
    }
    EXPECT_TRUE(monotone);
    advance(50);
    // Past the end the style's own value is read again, not the limited one used along the way.
    EXPECT_EQ(nu_obj_get_style_radius(o, 0), 0x7FFF);
    // Deleting an object mid-transition leaves no node behind.
    nu_obj_remove_state(o, NU_STATE_CHECKED);
    advance(10);
    nu_obj_delete(o);
    EXPECT_EQ(nu_ll_first(&NU_STATE->style_transition_ll), nullptr);
    // Runs time well past the transition's end, so an animation that still pointed at the deleted
    // object would show up here.
    advance(200);
}

}  // namespace
