// List and menu: list rows; the menu's history through clicks and its back
// buttons, the root back button, the sidebar, rebinding an object, the
// header modes, titles, and deleting pages, bound objects and the menu.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_list.h"
#include "toolkit/widgets/nu_menu.h"

namespace {

// Drives lists and menus with simulated pointer clicks or directly sent events, then checks both
// what is shown and the menu's own fields. Pages wait in the menu's storage object and are moved
// into main or the sidebar while shown. Showing a page adds to the history counted by cur_depth,
// and the back button steps down it; the header's title and back button follow the current page.
// page_with_item builds the pages, and its target page has to exist beforehand, so tests create
// the deepest page first. TearDown empties the screen before the base fixture is taken down.
class NuMenu : public NuWidgetTest {
protected:
    void TearDown() override {
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    // A full click in the middle of obj.
    void click(nu_obj_t *obj) {
        // Coordinates are only current after a layout pass. Without it a freshly made or moved
        // object would be clicked at an old position.
        nu_obj_update_layout(scr());
        int32_t x = (obj->coords.x1 + obj->coords.x2) / 2, y = (obj->coords.y1 + obj->coords.y2) / 2;
        play(pointer, {{0, x, y, true}, {20, x, y, false}, {20, x, y, false}});
    }
    // Looks at the object's own flag; a hidden parent is not noticed.
    bool shown(nu_obj_t *obj) { return !nu_obj_has_flag(obj, NU_OBJ_FLAG_HIDDEN); }
    // Gives access to the menu's internal fields, so it may be used only on objects made by
    // nu_menu_create.
    nu_menu_t *m(nu_obj_t *menu) { return reinterpret_cast<nu_menu_t *>(menu); }
    // A page holding one container bound to `to` (when given); answers the
    // container through *item.
    nu_obj_t *page_with_item(nu_obj_t *menu, const char *title, nu_obj_t *to, nu_obj_t **item) {
        nu_obj_t *p = nu_menu_page_create(menu, title);
        nu_obj_t *c = nu_menu_cont_create(p);
        // A page without a title still gets a visible label, so its container has some content to
        // be laid out around.
        nu_label_set_text(nu_label_create(c), title != nullptr ? title : "item");
        if (to != nullptr) nu_menu_set_load_page_event(menu, c, to);
        if (item != nullptr) *item = c;
        return p;
    }
};

TEST_F(NuMenu, ListRowsAndButtonTexts) {
    nu_obj_t *list = nu_list_create(scr());
    nu_obj_t *t = nu_list_add_text(list, "Section");
    nu_obj_t *b = nu_list_add_button(list, NU_SYMBOL_LEFT, "Back");
    // With neither icon nor text the button is created without children, which the checks on bare
    // below depend on.
    nu_obj_t *bare = nu_list_add_button(list, nullptr, nullptr);
    EXPECT_STREQ(t->obj_class->name, "list-text");
    EXPECT_STREQ(nu_label_get_text(t), "Section");
    EXPECT_TRUE(nu_obj_has_class(b, &nu_button_class));
    ASSERT_EQ(nu_obj_get_child_count(b), 2u);
    EXPECT_TRUE(nu_obj_check_type(nu_obj_get_child(b, 0), &nu_image_class));
    // The icon is created before the label, so the label is child 1 when both are given.
    nu_obj_t *l = nu_obj_get_child(b, 1);
    EXPECT_EQ(nu_label_get_long_mode(l), (uint32_t)NU_LABEL_LONG_SCROLL_CIRCULAR);
    EXPECT_STREQ(nu_list_get_button_text(list, b), "Back");
    nu_list_set_button_text(list, b, "Return");
    EXPECT_STREQ(nu_label_get_text(l), "Return");
    EXPECT_STREQ(nu_list_get_button_text(list, bare), "");
    nu_list_set_button_text(list, bare, "x");
    // Setting a text does not create a label on a button that was made without one.
    EXPECT_EQ(nu_obj_get_child_count(bare), 0u);
    // Rows fill the width and stack downward.
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_width(b), nu_obj_get_content_width(list));
    // y2 is the last row inside an object, so strictly greater means the rows do not overlap.
    EXPECT_GT(b->coords.y1, t->coords.y2);
    EXPECT_GT(bare->coords.y1, b->coords.y2);
}

TEST_F(NuMenu, ClicksOpenPagesAndBackReturnsThroughTheHistory) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_set_size(menu, 240, 160);
    nu_obj_t *back = nu_menu_get_main_header_back_button(menu);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), nullptr);
    EXPECT_FALSE(shown(back));
    nu_obj_t *item_b = nullptr, *item_c = nullptr;
    // Built from the last page back to the first, because each binding needs its target page to
    // exist already.
    nu_obj_t *c = page_with_item(menu, "C", nullptr, nullptr);
    nu_obj_t *b = page_with_item(menu, "B", c, &item_c);
    nu_obj_t *a = page_with_item(menu, "A", b, &item_b);
    // A new page is parked in storage although the menu was passed as its parent; it moves to main
    // when it is shown.
    EXPECT_EQ(nu_obj_get_parent(a), m(menu)->storage);
    watch_values(menu);
    nu_menu_set_page(menu, a);
    // The root page counts as depth 1, so the back button appears from depth 2 onward in the
    // default mode.
    EXPECT_EQ(m(menu)->cur_depth, 1);
    EXPECT_EQ(nu_obj_get_parent(a), m(menu)->main);
    EXPECT_STREQ(nu_label_get_text(m(menu)->main_header_title), "A");
    EXPECT_FALSE(shown(back));
    click(item_b);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), b);
    EXPECT_EQ(m(menu)->cur_depth, 2);
    // The page that was left goes back to storage, so main does not hold two pages at once.
    EXPECT_EQ(nu_obj_get_parent(a), m(menu)->storage);
    EXPECT_TRUE(shown(back));
    EXPECT_TRUE(nu_obj_has_flag(back, NU_OBJ_FLAG_CLICKABLE));
    EXPECT_STREQ(nu_label_get_text(m(menu)->main_header_title), "B");
    click(item_c);
    EXPECT_EQ(m(menu)->cur_depth, 3);
    click(back);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), b);
    // prev_depth keeps the depth before the latest change: this step went from 3 to 2.
    EXPECT_EQ(m(menu)->prev_depth, 3);
    click(back);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), a);
    EXPECT_EQ(m(menu)->cur_depth, 1);
    EXPECT_EQ(m(menu)->prev_depth, 2);
    EXPECT_FALSE(shown(back));
    EXPECT_STREQ(nu_label_get_text(m(menu)->main_header_title), "A");
    // One entry for each page change: A set, B and C opened by clicks, then two steps back.
    EXPECT_EQ(log, "V V V V V ");
    // Back at the root does nothing.
    back->state &= ~NU_STATE_PRESSED;
    // The button is hidden by now and cannot be hit with the pointer, so the click is sent to it
    // as an event.
    nu_obj_send_event(back, NU_EVENT_CLICKED, nullptr);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), a);
    EXPECT_TRUE(nu_menu_back_button_is_root(menu, back));
}

// Counts into the int whose address was registered as the callback's user data.
static void count_clicks_cb(nu_event_t *e) {
    ++*static_cast<int *>(nu_event_get_user_data(e));
}

TEST_F(NuMenu, TheRootBackButtonShowsAndOnlyReportsItsClick) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_t *back = nu_menu_get_main_header_back_button(menu);
    nu_menu_set_mode_root_back_button(menu, NU_MENU_ROOT_BACK_BUTTON_ENABLED);
    // In this mode the button shows even before any page is set, when there is no history at all.
    EXPECT_TRUE(shown(back));
    nu_obj_t *a = page_with_item(menu, "A", nullptr, nullptr);
    nu_menu_set_page(menu, a);
    EXPECT_TRUE(shown(back));
    int clicks = 0;
    nu_obj_add_event_cb(menu, count_clicks_cb, NU_EVENT_CLICKED, &clicks);
    click(back);
    EXPECT_EQ(clicks, 1);    // bubbled to the menu for the script to act on
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), a);
    EXPECT_EQ(m(menu)->cur_depth, 1);
    EXPECT_TRUE(nu_menu_back_button_is_root(menu, back));
    // Switching the mode changes the button's visibility alone; the current page and the depth
    // stay as they were.
    nu_menu_set_mode_root_back_button(menu, NU_MENU_ROOT_BACK_BUTTON_DISABLED);
    EXPECT_FALSE(shown(back));
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), a);
    EXPECT_EQ(m(menu)->cur_depth, 1);
}

TEST_F(NuMenu, ASidebarItemClearsTheHistoryAndMovesChecked) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_set_size(menu, 240, 160);
    nu_obj_t *deep = page_with_item(menu, "Deep", nullptr, nullptr);
    nu_obj_t *deep_item = nullptr;
    nu_obj_t *p1 = page_with_item(menu, "One", deep, &deep_item);
    nu_obj_t *p2 = page_with_item(menu, "Two", nullptr, nullptr);
    nu_obj_t *side = nu_menu_page_create(menu, "Side");
    nu_obj_t *s1 = nu_menu_cont_create(side), *s2 = nu_menu_cont_create(side);
    nu_label_set_text(nu_label_create(s1), "1");
    nu_label_set_text(nu_label_create(s2), "2");
    nu_menu_set_load_page_event(menu, s1, p1);
    nu_menu_set_load_page_event(menu, s2, p2);
    // Takes the page out of storage and creates the sidebar around it. The bindings on s1 and s2
    // were made earlier and work unchanged from inside the sidebar.
    nu_menu_set_sidebar_page(menu, side);
    nu_obj_t *sb = m(menu)->sidebar;
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(nu_obj_get_index(sb), 1);
    EXPECT_EQ(nu_obj_get_parent(side), sb);
    EXPECT_EQ(nu_menu_get_cur_sidebar_page(menu), side);
    nu_obj_t *sback = nu_menu_get_sidebar_header_back_button(menu);
    EXPECT_FALSE(shown(sback));
    EXPECT_TRUE(nu_menu_back_button_is_root(menu, sback));
    EXPECT_STREQ(nu_label_get_text(m(menu)->sidebar_header_title), "Side");
    EXPECT_TRUE(shown(nu_menu_get_sidebar_header(menu)));
    click(s1);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), p1);
    EXPECT_TRUE(nu_obj_has_state(s1, NU_STATE_CHECKED));
    // Goes one level deeper inside main, so that the next sidebar click has a history to clear.
    click(deep_item);
    EXPECT_EQ(m(menu)->cur_depth, 2);
    EXPECT_TRUE(shown(nu_menu_get_main_header_back_button(menu)));
    click(s2);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), p2);
    // The sidebar click starts again at depth 1. Had it been treated like an item inside a page,
    // the depth would now be 3.
    EXPECT_EQ(m(menu)->cur_depth, 1);
    EXPECT_FALSE(nu_obj_has_state(s1, NU_STATE_CHECKED));
    EXPECT_TRUE(nu_obj_has_state(s2, NU_STATE_CHECKED));
    EXPECT_FALSE(shown(nu_menu_get_main_header_back_button(menu)));
    // Removing the sidebar puts its page back and unchecks the item.
    nu_menu_set_sidebar_page(menu, nullptr);
    EXPECT_EQ(m(menu)->sidebar, nullptr);
    EXPECT_EQ(nu_obj_get_parent(side), m(menu)->storage);
    // Removing the sidebar leaves the main page in place, although that page was opened from a
    // sidebar item.
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), p2);
    EXPECT_FALSE(nu_obj_has_state(s2, NU_STATE_CHECKED));
    // The sidebar object itself is deleted and not just hidden, so the menu is back to two
    // children.
    EXPECT_EQ(nu_obj_get_child_count(menu), 2u);
}

TEST_F(NuMenu, RebindingLeavesOneBindingFreedOnce) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_t *p1 = page_with_item(menu, "One", nullptr, nullptr);
    nu_obj_t *p2 = page_with_item(menu, "Two", nullptr, nullptr);
    nu_obj_t *btn = nu_button_create(scr());
    nu_obj_set_pos(btn, 200, 120);
    nu_menu_set_load_page_event(menu, btn, p1);
    // The second call replaces the first binding on the same button, leaving one entry in the
    // list.
    nu_menu_set_load_page_event(menu, btn, p2);
    EXPECT_TRUE(nu_obj_has_flag(btn, NU_OBJ_FLAG_CLICKABLE | NU_OBJ_FLAG_SCROLL_ON_FOCUS));
    EXPECT_EQ(nu_ll_count(&m(menu)->bindings), 1u);
    click(btn);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), p2);
    // Depth 1 shows that one page was loaded. If the old binding had survived, the click would
    // have opened both pages and left a depth of 2.
    EXPECT_EQ(m(menu)->cur_depth, 1);
    nu_obj_delete(btn);
    // Deleting the bound object removes its entry, so the menu keeps no pointer to a deleted
    // button.
    EXPECT_EQ(nu_ll_count(&m(menu)->bindings), 0u);
    // An object outside the menu outlives it: its click and deletion find
    // no menu.
    nu_obj_t *other = nu_button_create(scr());
    nu_menu_set_load_page_event(menu, other, p1);
    nu_obj_delete(menu);
    nu_obj_send_event(other, NU_EVENT_CLICKED, nullptr);
    nu_obj_delete(other);
}

TEST_F(NuMenu, HeaderModesPlaceTheHeader) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_set_size(menu, 240, 160);
    nu_obj_t *a = page_with_item(menu, "A", nullptr, nullptr);
    nu_menu_set_page(menu, a);
    nu_obj_t *h = nu_menu_get_main_header(menu), *main = m(menu)->main;
    // Each case names the header's child index in main and whether the page stretches over the
    // remaining height. The order moves the header from the top to the bottom and up again, so
    // both moves are covered on one menu.
    struct {
        uint32_t mode;
        int32_t header_index;
        bool page_fills;
    } cases[] = {{NU_MENU_HEADER_TOP_UNFIXED, 0, false},
                 {NU_MENU_HEADER_BOTTOM_FIXED, 1, true},
                 {NU_MENU_HEADER_TOP_FIXED, 0, true}};
    nu_area_t c;
    for (auto &k : cases) {
        nu_menu_set_mode_header(menu, k.mode);
        nu_obj_update_layout(scr());
        nu_obj_get_content_coords(main, &c);
        EXPECT_EQ(nu_obj_get_index(h), k.header_index) << k.mode;
        EXPECT_TRUE(shown(h)) << k.mode;
        if (k.header_index == 0) {
            EXPECT_EQ(h->coords.y1, c.y1) << k.mode;
            EXPECT_GT(a->coords.y1, h->coords.y2) << k.mode;
        } else {
            EXPECT_EQ(a->coords.y1, c.y1) << k.mode;
            EXPECT_GT(h->coords.y1, a->coords.y2) << k.mode;
            EXPECT_EQ(h->coords.y2, c.y2) << k.mode;
        }
        // The height left for a page is main's content height less the header and the one row gap
        // between them.
        int32_t rest = nu_obj_get_content_height(main) - nu_obj_get_height(h) -
                       nu_obj_get_style_pad_row(main, NU_PART_MAIN);
        // A fixed header makes the page take exactly the remaining height. Unfixed, this short
        // page keeps a smaller height of its own.
        if (k.page_fills) EXPECT_EQ(nu_obj_get_height(a), rest) << k.mode;
        else EXPECT_LT(nu_obj_get_height(a), rest) << k.mode;
    }
    // A page without a title and no back button: nothing in the header shows.
    nu_obj_t *untitled = page_with_item(menu, nullptr, nullptr, nullptr);
    // Clearing the history makes the untitled page the root. At depth 2 the back button would show
    // and keep the header visible.
    nu_menu_clear_history(menu);
    nu_menu_set_page(menu, untitled);
    EXPECT_FALSE(shown(m(menu)->main_header_title));
    EXPECT_FALSE(shown(h));
}

TEST_F(NuMenu, PageTitlesCopyTheirOwnTextAndKeepStaticOnes) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_t *p = nu_menu_page_create(menu, "Settings");
    nu_menu_page_t *pg = reinterpret_cast<nu_menu_page_t *>(p);
    // The argument is the very buffer being replaced, so the setter must not free the old text
    // before it has copied the new one.
    nu_menu_set_page_title(p, pg->title);    // its own text
    EXPECT_STREQ(pg->title, "Settings");
    EXPECT_EQ(pg->static_title, 0);
    static const char fixed[] = "Fixed";
    nu_menu_set_page_title_static(p, fixed);
    // Compares pointers, not text: a static title is stored as given, so the caller must keep it
    // alive as long as the page uses it.
    EXPECT_EQ(pg->title, fixed);
    EXPECT_EQ(pg->static_title, 1);
    nu_menu_set_page_title(p, nullptr);
    EXPECT_EQ(pg->title, nullptr);
    // The flag is reset along with the title, so a text copied later is not mistaken for one the
    // page does not own.
    EXPECT_EQ(pg->static_title, 0);
    // A page made with another parent than a menu stays there.
    nu_obj_t *holder = nu_obj_create(scr());
    nu_obj_t *loose = nu_menu_page_create(holder, "Loose");
    EXPECT_EQ(nu_obj_get_parent(loose), holder);
    // Any object shown as a page shows no title; titles go to pages only.
    nu_obj_t *label = nu_label_create(scr());
    nu_label_set_text(label, "plain");
    // The label is not a page, so the call is ignored; the last check confirms that its text did
    // not change.
    nu_menu_set_page_title(label, "x");
    nu_menu_set_page(menu, p);
    nu_menu_set_page(menu, label);
    // Showing any object as a page moves it into main, even one that was created on the screen.
    EXPECT_EQ(nu_obj_get_parent(label), reinterpret_cast<nu_menu_t *>(menu)->main);
    EXPECT_TRUE(nu_obj_has_flag(reinterpret_cast<nu_menu_t *>(menu)->main_header_title, NU_OBJ_FLAG_HIDDEN));
    EXPECT_STREQ(nu_label_get_text(label), "plain");
}

TEST_F(NuMenu, DeletedPagesLeaveTheHistoryAndSelectedTabIsForgotten) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_t *c = page_with_item(menu, "C", nullptr, nullptr);
    nu_obj_t *b = page_with_item(menu, "B", nullptr, nullptr);
    nu_obj_t *a = page_with_item(menu, "A", nullptr, nullptr);
    nu_menu_set_page(menu, a);
    nu_menu_set_page(menu, b);
    nu_menu_set_page(menu, c);
    EXPECT_EQ(m(menu)->cur_depth, 3);
    nu_obj_delete(b);
    // Removing B from the middle leaves A and C, so one step back from C leads straight to A.
    EXPECT_EQ(m(menu)->cur_depth, 2);
    click(nu_menu_get_main_header_back_button(menu));
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), a);
    // The shown page deleted: no page, nothing to go back to.
    nu_obj_delete(a);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), nullptr);
    // A was the last entry after the step back, so deleting it empties the history.
    EXPECT_EQ(m(menu)->cur_depth, 0);
    // A binding to a deleted page loads nothing.
    nu_obj_t *btn = nu_button_create(scr());
    nu_menu_set_load_page_event(menu, btn, c);
    nu_obj_delete(c);
    // The button outlives its target page, so the click must find the binding without a page and
    // not follow a stale pointer.
    nu_obj_send_event(btn, NU_EVENT_CLICKED, nullptr);
    EXPECT_EQ(nu_menu_get_cur_main_page(menu), nullptr);
    // The selected sidebar item deleted.
    nu_obj_t *p = page_with_item(menu, "P", nullptr, nullptr);
    nu_obj_t *side = nu_menu_page_create(menu, nullptr);
    nu_obj_t *item = nu_menu_cont_create(side);
    nu_menu_set_load_page_event(menu, item, p);
    nu_menu_set_sidebar_page(menu, side);
    nu_obj_send_event(item, NU_EVENT_CLICKED, nullptr);
    EXPECT_EQ(m(menu)->selected_tab, item);
    nu_obj_delete(item);
    // The menu remembers the selected item by pointer, so it must forget it when the item is
    // deleted; later page changes would otherwise touch freed memory.
    EXPECT_EQ(m(menu)->selected_tab, nullptr);
    nu_menu_set_page(menu, p);
    // The sidebar page deleted.
    nu_obj_delete(side);
    EXPECT_EQ(nu_menu_get_cur_sidebar_page(menu), nullptr);
    // The sidebar is still there without a page, and removing it has to work with nothing to move
    // back to storage.
    nu_menu_set_sidebar_page(menu, nullptr);
    EXPECT_EQ(m(menu)->sidebar, nullptr);
}

TEST_F(NuMenu, GoldenMenuWithSidebar) {
    nu_obj_t *menu = nu_menu_create(scr());
    nu_obj_set_size(menu, 240, 160);
    nu_obj_t *p1 = nu_menu_page_create(menu, "Display");
    nu_obj_t *sec = nu_menu_section_create(p1);
    for (const char *t : {"Brightness", "Contrast"}) {
        nu_obj_t *c = nu_menu_cont_create(sec);
        nu_label_set_text(nu_label_create(c), t);
    }
    nu_menu_separator_create(p1);
    nu_obj_t *side = nu_menu_page_create(menu, "Menu");
    nu_obj_t *s1 = nu_menu_cont_create(side);
    nu_label_set_text(nu_label_create(s1), "Display");
    nu_obj_t *s2 = nu_menu_cont_create(side);
    nu_label_set_text(nu_label_create(s2), "Sound");
    nu_menu_set_load_page_event(menu, s1, p1);
    nu_menu_set_sidebar_page(menu, side);
    // Selects the first item and shows its page by an event alone, without pointer input before
    // the picture is taken.
    nu_obj_send_event(s1, NU_EVENT_CLICKED, nullptr);
    EXPECT_EQ(golden("menu_sidebar"), "");
}

}    // namespace
