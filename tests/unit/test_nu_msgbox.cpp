// Message box and window: the modal box and its backdrop, header before
// title, evenly spaced footer buttons, the close button, closing a moved
// box, and the window's header.
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/widgets/nu_label.h"
#include "toolkit/widgets/nu_msgbox.h"
#include "toolkit/widgets/nu_win.h"

namespace {

// Tests message boxes and windows by building them, laying them out and checking parents, child
// order and geometry. A box created without a parent is modal: it sits in a backdrop on the
// default display's top layer, so those tests set the default display first. Closing such a box
// deletes the backdrop and the box with it, whereas a box in an ordinary parent is deleted alone.
// top() gives access to that layer for counting what is left.
class NuMsgbox : public NuWidgetTest {
protected:
    // Modal boxes live on the top layer and not on the screen, so both have to be emptied before
    // the base fixture goes down.
    void TearDown() override {
        nu_obj_clean(nu_display_get_layer_top(md.disp));
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    nu_obj_t *top() { return nu_display_get_layer_top(md.disp); }
};

TEST_F(NuMsgbox, AModalBoxSitsOnABackdropAndClosesWithIt) {
    nu_display_set_default(md.disp);
    nu_obj_t *box = nu_msgbox_create(nullptr);
    ASSERT_EQ(nu_obj_get_child_count(top()), 1u);
    nu_obj_t *backdrop = nu_obj_get_parent(box);
    EXPECT_STREQ(backdrop->obj_class->name, "msgbox-backdrop");
    // This flag marks a box that was given a backdrop, and nu_msgbox_close relies on it.
    EXPECT_TRUE(nu_obj_has_flag(box, NU_OBJ_FLAG_WIDGET_1));
    nu_obj_update_layout(top());
    EXPECT_EQ(nu_obj_get_width(backdrop), 240);
    EXPECT_EQ(nu_obj_get_height(backdrop), 160);
    EXPECT_STREQ(nu_msgbox_get_content(box)->obj_class->name, "msgbox-content");
    EXPECT_EQ(nu_msgbox_get_header(box), nullptr);
    nu_msgbox_close(box);
    EXPECT_EQ(nu_obj_get_child_count(top()), 0u);
}

TEST_F(NuMsgbox, AHeaderButtonBeforeAnyTitleMakesTheHeaderFirst) {
    nu_obj_t *box = nu_msgbox_create(scr());
    nu_msgbox_add_text(box, "Body");
    nu_obj_t *btn = nu_msgbox_add_header_button(box, nullptr);
    nu_obj_t *header = nu_msgbox_get_header(box);
    ASSERT_NE(header, nullptr);
    // The content already existed when the header was made, so the header has to be moved in front
    // of it.
    EXPECT_EQ(nu_obj_get_child(box, 0), header);
    EXPECT_EQ(nu_obj_get_child(box, 1), nu_msgbox_get_content(box));
    EXPECT_STREQ(nu_label_get_text(nu_msgbox_get_title(box)), "");
    EXPECT_EQ(nu_obj_get_parent(btn), header);
    EXPECT_STREQ(btn->obj_class->name, "msgbox-header-button");
    // The title label was created with the header, so this fills in the existing label and does
    // not add a second one.
    nu_obj_t *title = nu_msgbox_add_title(box, "Hello");
    EXPECT_EQ(title, nu_msgbox_get_title(box));
    EXPECT_STREQ(nu_label_get_text(title), "Hello");
    EXPECT_EQ(nu_obj_get_child(header, 0), title);
    // A box not made modal closes alone.
    nu_msgbox_close(box);
    EXPECT_EQ(nu_obj_get_child_count(scr()), 0u);
}

TEST_F(NuMsgbox, ThreeFooterButtonsAreSpacedEvenly) {
    nu_obj_t *box = nu_msgbox_create(scr());
    nu_obj_t *b[3];
    for (int i = 0; i < 3; i++) b[i] = nu_msgbox_add_footer_button(box, "OK");
    nu_obj_t *footer = nu_msgbox_get_footer(box);
    nu_obj_update_layout(scr());
    nu_area_t c;
    nu_obj_get_content_coords(footer, &c);
    int32_t w = nu_obj_get_width(b[0]);
    // Coordinates include the last pixel, so a gap between two buttons needs the extra -1, while
    // the outer gaps are measured from the content edge to its own side.
    int32_t gap0 = b[0]->coords.x1 - c.x1, gap1 = b[1]->coords.x1 - b[0]->coords.x2 - 1,
            gap2 = b[2]->coords.x1 - b[1]->coords.x2 - 1, gap3 = c.x2 - b[2]->coords.x2;
    // The free space is shared evenly; the gaps between buttons also hold
    // the footer's column gap.
    int32_t col = nu_obj_get_style_pad_column(footer, NU_PART_MAIN);
    EXPECT_GT(gap0, 0);
    // One pixel of tolerance covers the remainder when the free space is divided into four gaps.
    EXPECT_NEAR(gap1 - col, gap0, 1);
    EXPECT_NEAR(gap2 - col, gap0, 1);
    EXPECT_NEAR(gap3, gap0, 1);
    EXPECT_EQ(nu_obj_get_width(b[2]), w);
}

TEST_F(NuMsgbox, TheCloseButtonDeletesBoxAndBackdrop) {
    nu_display_set_default(md.disp);
    nu_obj_t *box = nu_msgbox_create(nullptr);
    nu_msgbox_add_title(box, "Title");
    nu_obj_t *close = nu_msgbox_add_close_button(box);
    nu_obj_update_layout(top());
    int32_t x = (close->coords.x1 + close->coords.x2) / 2, y = (close->coords.y1 + close->coords.y2) / 2;
    play(pointer, {{0, x, y, true}, {20, x, y, false}});
    // The count is checked after some more running time, so the deletion need not happen within
    // the click itself.
    run(50);
    EXPECT_EQ(nu_obj_get_child_count(top()), 0u);
}

TEST_F(NuMsgbox, AMovedBoxClosesWithoutItsNewParent) {
    nu_display_set_default(md.disp);
    nu_obj_t *box = nu_msgbox_create(nullptr);
    nu_obj_t *backdrop = nu_obj_get_parent(box);
    nu_obj_t *holder = nu_obj_create(scr());
    nu_obj_set_parent(box, holder);
    // The box still carries its flag, but its parent is now a plain object. Closing must look at
    // what the parent is, or holder would be deleted too.
    nu_msgbox_close(box);
    EXPECT_EQ(nu_obj_get_child_count(holder), 0u);
    EXPECT_EQ(nu_obj_get_parent(holder), scr());
    // The backdrop no longer held the box, so closing left it behind and the test removes it.
    nu_obj_delete(backdrop);
    // WIDGET_1 set by hand on a box in a plain parent deletes only the box.
    nu_obj_t *b2 = nu_msgbox_create(holder);
    nu_obj_add_flag(b2, NU_OBJ_FLAG_WIDGET_1);
    nu_msgbox_close(b2);
    EXPECT_EQ(nu_obj_get_child_count(holder), 0u);
    EXPECT_EQ(nu_obj_get_child_count(scr()), 1u);
}

TEST_F(NuMsgbox, AWindowFillsItsParentUnderA65PxHeader) {
    // Uses a display larger than the 240 by 160 of the modal test, and the window is expected to
    // fill it.
    open(320, 240);
    nu_obj_t *win = nu_win_create(scr());
    nu_obj_t *title = nu_win_add_title(win, "A long window title that does not fit");
    nu_obj_t *btn = nu_win_add_button(win, nullptr, 40);
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_width(win), 320);
    EXPECT_EQ(nu_obj_get_height(win), 240);
    nu_obj_t *header = nu_win_get_header(win), *content = nu_win_get_content(win);
    EXPECT_EQ(nu_obj_get_height(header), 65);
    EXPECT_EQ(nu_obj_get_parent(title), header);
    EXPECT_EQ(nu_label_get_long_mode(title), (uint32_t)NU_LABEL_LONG_DOT);
    EXPECT_EQ(nu_obj_get_width(btn), 40);
    // Strictly greater, as y2 is the header's last row and the content must start below it.
    EXPECT_EQ(content->coords.y1 > header->coords.y2, true);
    EXPECT_EQ(nu_obj_get_width(content), nu_obj_get_content_width(win));
}

}    // namespace
