// Focus groups: moving, skipping, refocusing and removing members, logged as
// FOCUSED/DEFOCUSED events.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_gridnav.h"

namespace {

std::string focus_log;
int edge_calls;
bool edge_next;

const char *press_name(uint32_t c) {
    switch (c) {
    case NU_EVENT_PRESSED: return "PRESSED";
    case NU_EVENT_SHORT_CLICKED: return "SHORT";
    case NU_EVENT_LONG_PRESSED: return "LONG";
    case NU_EVENT_CLICKED: return "CLICKED";
    case NU_EVENT_RELEASED: return "RELEASED";
    case NU_EVENT_CANCEL: return "CANCEL";
    default: return nullptr;
    }
}

struct key_reading_t {
    uint32_t dt;    // ms before the reading
    uint32_t key;
    bool pressed;
    int16_t diff;
};
std::vector<key_reading_t> keys;
size_t key_pos;
void key_cb(nu_indev_t *, nu_indev_data_t *data) {
    data->key = keys[key_pos].key;
    data->state = keys[key_pos].pressed ? NU_INDEV_STATE_PRESSED : NU_INDEV_STATE_RELEASED;
    data->enc_diff = keys[key_pos].diff;
}

void log_focus(nu_event_t *e) {
    uint32_t c = nu_event_get_code(e);
    const char *name = static_cast<const char *>(nu_event_get_user_data(e));
    if (c == NU_EVENT_FOCUSED) focus_log += std::string("+") + name + " ";
    else if (c == NU_EVENT_DEFOCUSED) focus_log += std::string("-") + name + " ";
    else if (c == NU_EVENT_KEY) focus_log += std::string("key") + std::to_string(*(uint32_t *)nu_event_get_param(e)) + ":" + name + " ";
    else if (const char *n = press_name(c)) focus_log += std::string(n) + ":" + name + " ";
}
void on_edge(nu_group_t *, bool next) {
    edge_calls++;
    edge_next = next;
}

class NuGroup : public NuTest {
protected:
    nu_display_t *disp = nullptr;
    nu_group_t *g = nullptr;
    nu_obj_t *a = nullptr, *b = nullptr, *c = nullptr;
    void SetUp() override {
        NuTest::SetUp();
        disp = nu_test_display_unthemed(320, 240);
        g = nu_group_create();
        focus_log.clear();
        edge_calls = 0;
        a = member("A");
        b = member("B");
        c = member("C");
    }
    nu_obj_t *member(const char *name, nu_obj_t *parent = nullptr) {
        nu_obj_t *o = nu_obj_create(parent != nullptr ? parent : disp->act_scr);
        nu_obj_add_event_cb(o, log_focus, NU_EVENT_ALL, (void *)name);
        nu_group_add_obj(g, o);
        return o;
    }
};

TEST_F(NuGroup, NextWrapsAndEdgeCallbackWithoutWrap) {
    EXPECT_EQ(focus_log, "+A ");
    EXPECT_EQ(nu_group_get_obj_count(g), 3u);
    focus_log.clear();
    nu_group_focus_next(g);
    nu_group_focus_next(g);
    nu_group_focus_next(g);
    EXPECT_EQ(focus_log, "-A +B -B +C -C +A ");
    EXPECT_EQ(nu_group_get_focused(g), a);
    nu_group_focus_prev(g);
    EXPECT_EQ(nu_group_get_focused(g), c);

    nu_group_set_edge_cb(g, on_edge);
    nu_group_set_wrap(g, false);
    focus_log.clear();
    nu_group_focus_next(g);
    EXPECT_EQ(nu_group_get_focused(g), c);
    EXPECT_EQ(focus_log, "");
    EXPECT_EQ(edge_calls, 1);
    EXPECT_TRUE(edge_next);
    nu_group_focus_obj(a);
    nu_group_focus_prev(g);
    EXPECT_EQ(nu_group_get_focused(g), a);
    EXPECT_EQ(edge_calls, 2);
    EXPECT_FALSE(edge_next);

    // A frozen group keeps its focus.
    nu_group_set_wrap(g, true);
    nu_group_focus_freeze(g, true);
    nu_group_focus_next(g);
    EXPECT_EQ(nu_group_get_focused(g), a);
}

TEST_F(NuGroup, DisabledAndHiddenMembersAreSkipped) {
    nu_obj_add_state(b, NU_STATE_DISABLED);
    nu_group_focus_next(g);
    EXPECT_EQ(nu_group_get_focused(g), c);
    nu_obj_remove_state(b, NU_STATE_DISABLED);

    // A member under a hidden parent is skipped the same way.
    nu_obj_t *parent = nu_obj_create(disp->act_scr);
    nu_obj_t *d = member("D", parent);
    nu_obj_add_flag(parent, NU_OBJ_FLAG_HIDDEN);
    nu_group_focus_next(g);    // C -> D hidden -> A
    EXPECT_EQ(nu_group_get_focused(g), a);
    nu_group_focus_prev(g);
    EXPECT_EQ(nu_group_get_focused(g), c);
    nu_obj_remove_flag(parent, NU_OBJ_FLAG_HIDDEN);
    nu_group_focus_next(g);
    EXPECT_EQ(nu_group_get_focused(g), d);

    // A focused object outside any group (a pointer focuses those too) can
    // be hidden.
    nu_obj_t *loose = nu_obj_create(disp->act_scr);
    nu_obj_add_state(loose, NU_STATE_FOCUSED);
    EXPECT_EQ(nu_check_message([&] { nu_obj_add_flag(loose, NU_OBJ_FLAG_HIDDEN); }), "");
    EXPECT_EQ(nu_group_get_focused(g), d);

    // Every member unavailable: the focus stays and the edge is reported.
    nu_group_set_edge_cb(g, on_edge);
    for (nu_obj_t *o : {a, b, c}) nu_obj_add_state(o, NU_STATE_DISABLED);
    nu_group_focus_next(g);
    EXPECT_EQ(nu_group_get_focused(g), d);
    EXPECT_EQ(edge_calls, 1);

    // Keys go to the focused member unless it is disabled.
    focus_log.clear();
    EXPECT_EQ(nu_group_send_data(g, NU_KEY_ENTER), NU_RESULT_OK);
    EXPECT_EQ(focus_log, "key10:D ");
    nu_group_focus_obj(a);
    focus_log.clear();
    EXPECT_EQ(nu_group_send_data(g, NU_KEY_ENTER), NU_RESULT_OK);
    EXPECT_EQ(focus_log, "");
}

TEST_F(NuGroup, RemovingMembersRefocuses) {
    nu_group_focus_next(g);
    focus_log.clear();
    nu_group_remove_obj(b);    // policy PREV: A
    EXPECT_EQ(focus_log, "-B +A ");
    EXPECT_EQ(nu_obj_get_group(b), nullptr);
    EXPECT_EQ(nu_group_get_obj_count(g), 2u);

    nu_group_set_refocus_policy(g, NU_GROUP_REFOCUS_POLICY_NEXT);
    nu_obj_delete(a);    // deleting leaves the group too: C
    EXPECT_EQ(nu_group_get_focused(g), c);

    focus_log.clear();
    nu_group_remove_obj(c);    // the only member
    EXPECT_EQ(focus_log, "-C ");
    EXPECT_EQ(nu_group_get_focused(g), nullptr);
    EXPECT_EQ(nu_group_get_obj_count(g), 0u);

    // Added again it is focused once more; the group's deletion defocuses it.
    nu_group_add_obj(g, c);
    EXPECT_EQ(nu_group_get_focused(g), c);
    focus_log.clear();
    nu_group_delete(g);
    EXPECT_EQ(focus_log, "-C ");
    EXPECT_EQ(nu_obj_get_group(c), nullptr);
}

TEST_F(NuGroup, SwapFocusObjAndIndex) {
    nu_group_swap_obj(a, c);    // order C B A, the focus follows to C's place
    EXPECT_EQ(nu_group_get_focused(g), c);
    nu_group_focus_next(g);
    EXPECT_EQ(nu_group_get_focused(g), b);
    nu_group_focus_next(g);
    EXPECT_EQ(nu_group_get_focused(g), a);

    nu_group_t *g2 = nu_group_create();
    nu_group_t *g3 = nu_group_create();
    EXPECT_EQ(nu_group_by_index(0), g);
    EXPECT_EQ(nu_group_by_index(2), g3);
    EXPECT_EQ(nu_group_by_index(3), nullptr);
    // Moving a member to another group takes it out of the first.
    nu_group_add_obj(g2, a);
    EXPECT_EQ(nu_group_get_obj_count(g), 2u);
    EXPECT_EQ(nu_group_get_focused(g2), a);
    EXPECT_NE(nu_group_get_focused(g), a);

    // Edit mode re-sends FOCUSED so the member can show it.
    focus_log.clear();
    nu_group_set_editing(g2, true);
    nu_group_set_editing(g2, true);
    EXPECT_EQ(focus_log, "+A ");
    EXPECT_TRUE(nu_group_get_editing(g2));
    nu_group_focus_obj(a);    // leaves edit mode
    EXPECT_FALSE(nu_group_get_editing(g2));
}

class NuGroupKeys : public NuGroup {
protected:
    nu_indev_t *dev = nullptr;
    void device(uint32_t type) {
        dev = nu_indev_create();
        nu_indev_set_type(dev, type);
        nu_indev_set_read_cb(dev, key_cb);
        nu_timer_pause(nu_indev_get_read_timer(dev));
        nu_indev_set_group(dev, g);
    }
    std::string play(std::vector<key_reading_t> rows) {
        keys = std::move(rows);
        focus_log.clear();
        for (key_pos = 0; key_pos < keys.size(); key_pos++) {
            nu_tick_inc(keys[key_pos].dt);
            nu_indev_read(dev);
        }
        return focus_log;
    }
};

TEST_F(NuGroupKeys, KeypadEnterNextAndEsc) {
    device(NU_INDEV_TYPE_KEYPAD);
    EXPECT_EQ(play({{0, NU_KEY_ENTER, true, 0}, {30, NU_KEY_ENTER, true, 0}, {30, NU_KEY_ENTER, false, 0}}),
              "key10:A PRESSED:A RELEASED:A SHORT:A CLICKED:A ");
    EXPECT_EQ(play({{0, NU_KEY_NEXT, true, 0}, {30, NU_KEY_NEXT, false, 0}}), "-A +B ");
    EXPECT_EQ(play({{0, NU_KEY_ESC, true, 0}, {30, NU_KEY_ESC, false, 0}, {30, 'x', true, 0}, {30, 'x', false, 0}}),
              "key27:B CANCEL:B key120:B ");
    // Held past the long-press time: one LONG_PRESSED, no short click.
    std::vector<key_reading_t> hold = {{0, NU_KEY_ENTER, true, 0}};
    for (int t = 0; t < 5; t++) hold.push_back({100, NU_KEY_ENTER, true, 0});
    hold.push_back({10, NU_KEY_ENTER, false, 0});
    EXPECT_EQ(play(hold), "key10:B PRESSED:B LONG:B RELEASED:B CLICKED:B ");
    // A disabled focused object gets nothing; NEXT still moves on.
    nu_obj_add_state(b, NU_STATE_DISABLED);
    EXPECT_EQ(play({{0, NU_KEY_ENTER, true, 0}, {30, NU_KEY_ENTER, false, 0}, {0, NU_KEY_NEXT, true, 0}}), "-B +C ");
    EXPECT_EQ(nu_indev_active(), nullptr);
}

TEST_F(NuGroupKeys, EncoderTurnsMoveFocusOrEditTheObject) {
    device(NU_INDEV_TYPE_ENCODER);
    EXPECT_EQ(play({{0, NU_KEY_ENTER, false, 2}}), "-A +B -B +C ");
    EXPECT_EQ(play({{0, NU_KEY_ENTER, false, -1}}), "-C +B ");
    // A plain object is clicked (plain objects scroll by default).
    nu_obj_remove_flag(b, NU_OBJ_FLAG_SCROLLABLE);
    EXPECT_EQ(play({{0, NU_KEY_ENTER, true, 0}, {30, NU_KEY_ENTER, false, 0}}),
              "PRESSED:B RELEASED:B SHORT:B CLICKED:B ");
    // A scrollable object is editable: a click enters edit mode, turns become keys.
    nu_obj_add_flag(b, NU_OBJ_FLAG_SCROLLABLE);
    EXPECT_EQ(play({{0, NU_KEY_ENTER, true, 0}, {30, NU_KEY_ENTER, false, 0}}), "+B ");
    EXPECT_TRUE(nu_group_get_editing(g));
    EXPECT_EQ(play({{0, NU_KEY_ENTER, false, 2}, {30, NU_KEY_ENTER, false, -1}}), "key19:B key19:B key20:B ");
    // In edit mode a click sends ENTER and stays; a long press leaves edit mode.
    EXPECT_EQ(play({{0, NU_KEY_ENTER, true, 0}, {30, NU_KEY_ENTER, false, 0}}),
              "PRESSED:B RELEASED:B SHORT:B CLICKED:B key10:B ");
    EXPECT_TRUE(nu_group_get_editing(g));
    EXPECT_EQ(play({{0, NU_KEY_ENTER, true, 0}, {300, NU_KEY_ENTER, true, 0}, {300, NU_KEY_ENTER, true, 0},
                    {30, NU_KEY_ENTER, false, 0}}),
              "PRESSED:B +B ");
    EXPECT_FALSE(nu_group_get_editing(g));
    EXPECT_EQ(play({{0, NU_KEY_ENTER, false, 1}}), "-B +C ");
}

// A 3x3 grid of 80x80 cells, 100 px apart, in a container that is the group's
// first member (A, B, C follow it).
class NuGridnav : public NuGroup {
protected:
    nu_obj_t *cont = nullptr;
    nu_obj_t *cell[9] = {};
    void grid(uint32_t ctrl) {
        nu_group_remove_all_objs(g);
        cont = nu_obj_create(disp->act_scr);
        nu_obj_set_size(cont, 300, 300);
        for (int k = 0; k < 9; k++) {
            cell[k] = nu_obj_create(cont);
            nu_obj_set_pos(cell[k], k % 3 * 100, k / 3 * 100);
            nu_obj_set_size(cell[k], 80, 80);
        }
        nu_obj_update_layout(cont);
        nu_gridnav_add(cont, ctrl);
        for (nu_obj_t *o : {cont, a, b, c}) nu_group_add_obj(g, o);
    }
    int focused_cell() {
        int found = -1;
        for (int k = 0; k < 9; k++)
            if (cell[k] != nullptr && nu_obj_has_state(cell[k], NU_STATE_FOCUSED)) {
                if (found >= 0) return -2;    // two cells focused
                found = k;
            }
        return found;
    }
    int press(uint32_t key) {
        nu_group_send_data(g, key);
        return focused_cell();
    }
};

TEST_F(NuGridnav, ArrowsMoveWithinTheGridAndLeaveItAtTheEdge) {
    grid(NU_GRIDNAV_CTRL_NONE);
    EXPECT_EQ(nu_group_get_focused(g), cont);
    EXPECT_EQ(focused_cell(), 0);
    EXPECT_EQ(press(NU_KEY_RIGHT), 1);
    EXPECT_EQ(press(NU_KEY_RIGHT), 2);
    EXPECT_EQ(press(NU_KEY_DOWN), 5);
    EXPECT_EQ(press(NU_KEY_LEFT), 4);
    EXPECT_EQ(press(NU_KEY_UP), 1);
    EXPECT_EQ(press(NU_KEY_RIGHT), 2);
    // Nothing further right: the group's focus moves on to A.
    nu_group_send_data(g, NU_KEY_RIGHT);
    EXPECT_EQ(nu_group_get_focused(g), a);
    EXPECT_EQ(focused_cell(), -1);
    // Focused again, the container gives the focus back to the same cell.
    nu_group_focus_obj(cont);
    EXPECT_EQ(focused_cell(), 2);
    // Other keys go to the focused cell.
    nu_obj_add_event_cb(cell[2], log_focus, NU_EVENT_KEY, (void *)"c2");
    focus_log.clear();
    nu_group_send_data(g, 'q');
    EXPECT_EQ(focus_log, "key113:c2 ");
}

TEST_F(NuGridnav, RolloverContinuesInTheNextRowAndWraps) {
    grid(NU_GRIDNAV_CTRL_ROLLOVER);
    EXPECT_EQ(press(NU_KEY_RIGHT), 1);
    EXPECT_EQ(press(NU_KEY_RIGHT), 2);
    EXPECT_EQ(press(NU_KEY_RIGHT), 3);    // first of the next row
    EXPECT_EQ(press(NU_KEY_LEFT), 2);     // last of the previous row
    nu_gridnav_set_focused(cont, cell[8], false);
    EXPECT_EQ(focused_cell(), 8);
    EXPECT_EQ(press(NU_KEY_RIGHT), 0);    // no next row: the first cell
    EXPECT_EQ(press(NU_KEY_LEFT), 8);     // no previous row: the last cell
    EXPECT_EQ(press(NU_KEY_DOWN), 2);     // the first row, same column
    EXPECT_EQ(press(NU_KEY_UP), 8);       // the last row
    EXPECT_EQ(nu_group_get_focused(g), cont);
    // Hidden cells are passed over; deleting the focused cell refocuses the first.
    nu_obj_add_flag(cell[7], NU_OBJ_FLAG_HIDDEN);
    EXPECT_EQ(press(NU_KEY_LEFT), 6);
    nu_obj_delete(cell[6]);
    cell[6] = nullptr;
    EXPECT_EQ(press(NU_KEY_RIGHT), 1);
}

}    // namespace
