// Tables: growth of the grid and refused sizes, row heights from wrapped and
// cropped texts, merged cells, the active cell by keys and by pointer,
// fewer columns, scrolling to the active cell, a memory error while
// drawing, and the drawing.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/core/nu_scroll.h"
#include "core/gc.h"
#include "toolkit/widgets/nu_table.h"

namespace {

// Adds a table maker, key sending and readers for the active cell and the drawn labels to the
// widget fixture. Cells are written as "row,col" strings, so one comparison checks both numbers
// and a failure shows them.
class NuTable : public NuWidgetTest {
protected:
    // Gives the tests the table's private fields, such as the row heights and the active cell. The
    // cast relies on the base object standing at the start of nu_table_t.
    static nu_table_t *tb(nu_obj_t *t) { return reinterpret_cast<nu_table_t *>(t); }
    nu_obj_t *make() {
        nu_obj_t *t = nu_table_create(scr());
        nu_obj_set_pos(t, 0, 0);
        // From here on a value change of the table appears as "V " in the fixture's log, which the
        // key test reads.
        watch_values(t);
        return t;
    }
    // Expected heights are worked out from the items' own font and paddings, so the tests keep
    // holding when the theme or the font changes.
    static int32_t line_h(nu_obj_t *t) {
        return nu_font_get_line_height(static_cast<const nu_font_t *>(nu_obj_get_style_text_font(t, NU_PART_ITEMS)));
    }
    static int32_t pad_v(nu_obj_t *t) {
        return nu_obj_get_style_pad_top(t, NU_PART_ITEMS) + nu_obj_get_style_pad_bottom(t, NU_PART_ITEMS);
    }
    // The event carries the address of the parameter k, which is valid just until this call
    // returns.
    void key(nu_obj_t *t, uint32_t k) { nu_obj_send_event(t, NU_EVENT_KEY, &k); }
    std::string selected(nu_obj_t *t) {
        uint32_t r, c;
        nu_table_get_selected_cell(t, &r, &c);
        return std::to_string(r) + "," + std::to_string(c);
    }
    // The cells' labels queued when the table is drawn, as "row,col:text".
    static std::vector<std::string> cells_drawn(nu_obj_t *t) {
        // The labels come in drawing order. Each one carries its row and column in the two ids of
        // its draw descriptor.
        std::vector<std::string> out;
        for (const nu_queued_t &q : nu_test_queued(t))
            if (q.type == NU_DRAW_TASK_TYPE_LABEL)
                out.push_back(std::to_string(q.label.base.id1) + "," + std::to_string(q.label.base.id2) + ":" + q.text);
        return out;
    }
};

TEST_F(NuTable, GrowsToACellAndRefusesSizesBeyondTheCounts) {
    nu_obj_t *t = make();
    EXPECT_EQ(nu_table_get_row_count(t), 1u);
    EXPECT_EQ(nu_table_get_column_count(t), 1u);
    EXPECT_EQ(selected(t), "0,0");
    // Writing to a cell outside the table grows it just far enough: from 1 x 1 to 3 rows and 4
    // columns, with the new columns at the default width.
    nu_table_set_cell_value(t, 2, 3, "x");
    EXPECT_EQ(nu_table_get_row_count(t), 3u);
    EXPECT_EQ(nu_table_get_column_count(t), 4u);
    for (uint32_t c = 0; c < 4; c++) EXPECT_EQ(nu_table_get_column_width(t, c), 130) << c;
    EXPECT_EQ(nu_table_get_column_width(t, 4), 0);
    EXPECT_STREQ(nu_table_get_cell_value(t, 2, 3), "x");
    EXPECT_STREQ(nu_table_get_cell_value(t, 0, 0), "");      // absent
    EXPECT_STREQ(nu_table_get_cell_value(t, 9, 9), "");      // outside
    EXPECT_EQ(nu_table_get_cell_user_data(t, 9, 9), nullptr);
    EXPECT_FALSE(nu_table_has_cell_ctrl(t, 0, 0, 0));
    // Every row one line high; the self size is the sum of the sizes less one.
    nu_obj_update_layout(t);
    EXPECT_EQ(tb(t)->row_h[0], line_h(t) + pad_v(t));
    int32_t bw = nu_obj_get_style_border_width(t, NU_PART_MAIN);
    // With four columns of 130 this is 519 plus both borders. The height follows the same rule
    // over three rows.
    EXPECT_EQ(nu_obj_get_width(t), 4 * 130 - 1 + 2 * bw);
    EXPECT_EQ(nu_obj_get_height(t), 3 * (line_h(t) + pad_v(t)) - 1 + 2 * bw);
    // Positions whose counts do not fit, or whose grid the heap cannot
    // hold, raise MemoryError and leave the table as it was.
    struct {
        uint32_t row, col;
    } huge[] = {{0xFFFFFFFFu, 0}, {0, 0xFFFFFFFFu}, {70000, 70000}, {0x7FFFFFFF, 3}};
    // Each position breaks a different sum. Adding one to 0xFFFFFFFF wraps to 0. 70001 x 70001
    // cells is about 4.9 billion, more than 32 bits hold. 0x80000000 rows by 4 columns would wrap
    // to exactly 0 cells and look like a tiny grid.
    for (auto &h : huge) {
        kl_value_t exc = raised_by([&] { nu_table_set_cell_value(t, h.row, h.col, "y"); });
        ASSERT_NE(exc, KL_NULL) << h.row << " " << h.col;
        EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
        // Reading the counts and the old text after the error shows that neither was changed
        // before the allocation failed.
        EXPECT_EQ(nu_table_get_column_count(t), 4u);
        EXPECT_EQ(nu_table_get_row_count(t), 3u);
        EXPECT_STREQ(nu_table_get_cell_value(t, 2, 3), "x");
    }
    // A null text is a caller's mistake and is reported through a check message, unlike the sizes
    // above, which raise an exception.
    EXPECT_NE(nu_check_message([&] { nu_table_set_cell_value(t, 0, 0, nullptr); }), "");
    nu_obj_clean(scr());
}

TEST_F(NuTable, LongTextsWrapUnlessCropped) {
    nu_obj_t *t = make();
    nu_table_set_column_width(t, 0, 100);
    nu_table_set_cell_value(t, 0, 0, "A rather long text in a narrow column");
    nu_table_set_cell_value(t, 1, 0, "A rather long text in a narrow column");
    // The control bit alone does not measure the row. Writing the same text again does, and this
    // is what brings the row down to one line.
    nu_table_add_cell_ctrl(t, 1, 0, NU_TABLE_CELL_CTRL_TEXT_CROP);
    nu_table_set_cell_value(t, 1, 0, "A rather long text in a narrow column");    // keeps its bits
    EXPECT_TRUE(nu_table_has_cell_ctrl(t, 1, 0, NU_TABLE_CELL_CTRL_TEXT_CROP));
    // A lower bound, because the exact number of lines depends on the font. Cropping, by contrast,
    // gives exactly one line.
    EXPECT_GE(tb(t)->row_h[0], 3 * line_h(t) + pad_v(t));
    EXPECT_EQ(tb(t)->row_h[1], line_h(t) + pad_v(t));
    nu_obj_update_layout(t);
    std::vector<nu_queued_t> labels = nu_test_queued_of(nu_test_queued(t), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(labels.size(), 2u);
    // The labels come row by row: the first is the wrapping cell, and the second is the cropped
    // one, whose expand flag keeps its text on a single line.
    EXPECT_EQ(labels[0].label.flag & NU_TEXT_FLAG_EXPAND, 0);
    EXPECT_NE(labels[1].label.flag & NU_TEXT_FLAG_EXPAND, 0);
    // The cropped text is clipped to its cell, which ends inside the column.
    EXPECT_LE(labels[1].clip.x2, t->coords.x1 + nu_obj_get_style_border_width(t, NU_PART_MAIN) + 100);
    EXPECT_GE(labels[1].clip.y1, t->coords.y1 + tb(t)->row_h[0] - 1);
    // Clearing the bit lets it wrap again once its row is measured.
    nu_table_clear_cell_ctrl(t, 1, 0, NU_TABLE_CELL_CTRL_TEXT_CROP);
    nu_table_set_cell_value(t, 1, 0, "A rather long text in a narrow column");
    // The same text in the same column width, now both wrapping, has to give the same height.
    EXPECT_EQ(tb(t)->row_h[1], tb(t)->row_h[0]);
    nu_obj_clean(scr());
}

TEST_F(NuTable, AMergedCellSpansThreeColumns) {
    nu_obj_t *t = make();
    nu_table_set_column_count(t, 4);
    for (uint32_t c = 0; c < 4; c++) nu_table_set_column_width(t, c, 60);
    const char *txt = "Spans three columns";    // wraps in 60 px, fits in 180
    nu_table_set_cell_value(t, 0, 0, txt);
    nu_table_set_cell_value(t, 0, 1, "hidden");
    nu_table_set_cell_value(t, 0, 3, "d");
    nu_table_set_cell_value(t, 1, 0, "e");
    // Taken before the merge bits are set, as the height the text needs in a single 60 px column.
    int32_t wrapped = tb(t)->row_h[0];
    // A merge bit joins a cell to its right neighbour. With bits on columns 0 and 1, the first
    // cell runs over columns 0, 1 and 2, which is 3 x 60 = 180 px, and column 3 stays on its own.
    nu_table_add_cell_ctrl(t, 0, 0, NU_TABLE_CELL_CTRL_MERGE_RIGHT);
    nu_table_add_cell_ctrl(t, 0, 1, NU_TABLE_CELL_CTRL_MERGE_RIGHT);
    nu_table_set_column_width(t, 0, 60);    // measures the rows again
    EXPECT_LT(tb(t)->row_h[0], wrapped);
    EXPECT_EQ(tb(t)->row_h[0], line_h(t) + pad_v(t));
    nu_obj_update_layout(t);
    std::vector<nu_queued_t> all = nu_test_queued(t);
    std::vector<nu_queued_t> labels = nu_test_queued_of(all, NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(labels.size(), 3u);    // the covered "hidden" is not drawn
    EXPECT_EQ(labels[0].text, txt);
    EXPECT_EQ(labels[1].text, "d");
    EXPECT_EQ(labels[1].label.base.id2, 3u);
    // Row 0 draws two rectangles: the merged cell 180 wide, then column 3.
    std::vector<nu_queued_t> rects;
    // Keeps the fills that reach over the first label from top to bottom, which are those of row
    // 0. The width limit leaves out the table's own background, which covers that label as well.
    for (const nu_queued_t &q : all)
        if (q.type == NU_DRAW_TASK_TYPE_FILL && q.area.y1 <= labels[0].area.y1 && q.area.y2 >= labels[0].area.y2 &&
            nu_area_get_width(&q.area) < nu_obj_get_width(t) - 4)
            rects.push_back(q);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(nu_area_get_width(&rects[0].area), 180);
    // The next cell starts on the pixel right after the merged one, without a gap or an overlap.
    EXPECT_EQ(rects[1].area.x1, rects[0].area.x2 + 1);
    nu_obj_clean(scr());
}

TEST_F(NuTable, ArrowKeysWrapBetweenRowsAndStopAtTheCorners) {
    nu_obj_t *t = make();
    nu_table_set_cell_value(t, 1, 2, "f");    // 2 x 3
    // A table starts with cell (0, 0) active, so the fields are set by hand to reach the state
    // without an active cell.
    tb(t)->row_act = NU_TABLE_CELL_NONE;
    tb(t)->col_act = NU_TABLE_CELL_NONE;
    key(t, NU_KEY_RIGHT);    // the first key only picks the first cell
    EXPECT_EQ(selected(t), "0,0");
    EXPECT_EQ(log, "");
    // The steps form one walk over the 2 x 3 grid, each starting from the cell the previous one
    // reached. A "V " is expected just where the cell changes, so a key stopped at an edge must
    // stay silent.
    struct {
        uint32_t key;
        const char *cell;
        const char *log;
    } steps[] = {
        {NU_KEY_LEFT, "0,0", ""},      // top-left corner
        {NU_KEY_UP, "0,0", ""},
        {NU_KEY_ENTER, "0,0", ""},     // not an arrow
        {NU_KEY_RIGHT, "0,1", "V "},
        {NU_KEY_RIGHT, "0,2", "V "},
        {NU_KEY_RIGHT, "1,0", "V "},   // on to the next row
        {NU_KEY_LEFT, "0,2", "V "},    // back to the previous one
        {NU_KEY_DOWN, "1,2", "V "},
        {NU_KEY_DOWN, "1,2", ""},      // last row
        {NU_KEY_RIGHT, "1,2", ""},     // bottom-right corner
        {NU_KEY_UP, "0,2", "V "},
    };
    for (auto &s : steps) {
        log.clear();
        key(t, s.key);
        EXPECT_EQ(selected(t), s.cell) << s.key;
        EXPECT_EQ(log, s.log) << s.key;
    }
    // An active cell left beyond the table after it shrank counts as (0, 0).
    nu_table_set_row_count(t, 1);
    // Shrinking the table does not have to correct these fields, so the key handler must cope with
    // any numbers. Starting from (0, 0), the right key gives (0, 1).
    tb(t)->row_act = 5;
    tb(t)->col_act = 7;
    log.clear();
    key(t, NU_KEY_RIGHT);
    EXPECT_EQ(selected(t), "0,1");
    EXPECT_EQ(log, "V ");
    // A table without cells takes no keys.
    nu_table_set_row_count(t, 0);
    // With no rows there is no cell to move to. The stored position stays as it was.
    key(t, NU_KEY_DOWN);
    EXPECT_EQ(selected(t), "0,1");
    nu_obj_clean(scr());
}

TEST_F(NuTable, AClickedCellIsActiveUntilTheRelease) {
    nu_obj_t *t = make();
    nu_table_set_cell_value(t, 1, 1, "x");
    nu_obj_update_layout(t);
    std::string seen;
    // The active cell is read inside the event, because the release clears it once the handlers
    // have run. Asking afterwards gives no cell, as the last check shows.
    auto cb = [](nu_event_t *e) {
        uint32_t r, c;
        nu_table_get_selected_cell(nu_event_get_target_obj(e), &r, &c);
        *static_cast<std::string *>(nu_event_get_user_data(e)) += std::to_string(r) + "," + std::to_string(c) + " ";
    };
    nu_obj_add_event_cb(t, cb, NU_EVENT_VALUE_CHANGED, &seen);
    // Past column 0, which is 130 wide, and 60 px into column 1. Downwards it is 5 px below the
    // end of row 0, so the point lies in cell (1, 1).
    int32_t x = t->coords.x1 + 130 + 60, y = t->coords.y1 + tb(t)->row_h[0] + 5;
    play(pointer, {{50, x, y, true}, {20, x, y, true}, {20, x, y, false}});
    // The single entry also shows that pressing, holding and releasing together send one event.
    EXPECT_EQ(seen, "1,1 ");
    EXPECT_EQ(selected(t), "65535,65535");
    // The callback holds the address of the local string, so the table must be gone before this
    // function returns.
    nu_obj_clean(scr());
}

TEST_F(NuTable, RightToLeftColumnsStartAtTheRight) {
    nu_obj_t *t = make();
    // Set before the layout is updated and the cells are drawn, so that both work from the right
    // edge.
    nu_obj_set_style_base_dir(t, 1, 0);    // RTL
    nu_table_set_column_width(t, 0, 60);
    nu_table_set_column_width(t, 1, 80);
    nu_table_set_cell_value(t, 0, 0, "first");
    nu_table_set_cell_value(t, 0, 1, "second");
    nu_obj_update_layout(t);
    std::vector<nu_queued_t> labels = nu_test_queued_of(nu_test_queued(t), NU_DRAW_TASK_TYPE_LABEL);
    ASSERT_EQ(labels.size(), 2u);
    int32_t right = t->coords.x2 - nu_obj_get_style_border_width(t, NU_PART_MAIN);
    EXPECT_EQ(labels[0].clip.x2, right);
    // Column 0 is 60 px wide and ends at the inner right edge, so it covers right - 59 to right.
    // The second column must lie wholly to its left.
    EXPECT_EQ(labels[0].clip.x1, right - 59);
    EXPECT_LT(labels[1].clip.x2, labels[0].clip.x1);
    // A press near the right edge hits column 0.
    std::string seen;
    nu_obj_add_event_cb(t, [](nu_event_t *e) {
        uint32_t r, c;
        nu_table_get_selected_cell(nu_event_get_target_obj(e), &r, &c);
        *static_cast<std::string *>(nu_event_get_user_data(e)) += std::to_string(c);
    }, NU_EVENT_VALUE_CHANGED, &seen);
    // 5 px from the edge is inside the 60 px of column 0, while 70 px is beyond it and falls in
    // column 1. The two clicks thus log "0" and then "1".
    play(pointer, {{50, right - 5, t->coords.y1 + 10, true}, {20, right - 5, t->coords.y1 + 10, false}});
    play(pointer, {{50, right - 70, t->coords.y1 + 10, true}, {20, right - 70, t->coords.y1 + 10, false}});
    EXPECT_EQ(seen, "01");
    nu_obj_clean(scr());
}

TEST_F(NuTable, FewerColumnsDropTheirCells) {
    nu_obj_t *t = make();
    int marks[3];
    // Fills the cells whose row and column add up to an even number, like a chessboard. Absent
    // cells then lie between the present ones, both among those that are kept and among those that
    // are dropped.
    for (uint32_t r = 0; r < 3; r++)
        for (uint32_t c = 0; c < 4; c++)
            if ((r + c) % 2 == 0) nu_table_set_cell_value(t, r, c, ("r" + std::to_string(r) + "c" + std::to_string(c)).c_str());
    nu_table_set_cell_user_data(t, 0, 0, &marks[0]);
    nu_table_set_cell_user_data(t, 1, 3, &marks[1]);    // a cell made for the data
    // 2 + 1 is odd, so this cell had no text: storing user data has to create it. It lies within
    // the two columns that are kept and must survive.
    nu_table_set_cell_user_data(t, 2, 1, &marks[2]);
    // User data on the heap belongs to the application: dropping its cell
    // leaves the block alone.
    void *data = nu_malloc(64);
    nu_table_set_cell_user_data(t, 0, 2, data);
    nu_table_set_column_width(t, 1, 77);
    nu_table_set_column_count(t, 2);
    // The block still has its size on the heap, so dropping the cell did not free it.
    EXPECT_EQ(kl_heap_block_size(data), 64u);
    EXPECT_EQ(nu_table_get_column_count(t), 2u);
    EXPECT_EQ(nu_table_get_column_width(t, 1), 77);
    // Going from four columns to two must leave the kept cells at their own row and column. Rows
    // after the first are the telling ones, since their cells may have to move as the rows get
    // shorter.
    EXPECT_STREQ(nu_table_get_cell_value(t, 0, 0), "r0c0");
    EXPECT_STREQ(nu_table_get_cell_value(t, 1, 1), "r1c1");
    EXPECT_STREQ(nu_table_get_cell_value(t, 2, 0), "r2c0");
    EXPECT_EQ(nu_table_get_cell_user_data(t, 0, 0), &marks[0]);
    EXPECT_EQ(nu_table_get_cell_user_data(t, 2, 1), &marks[2]);
    // Growing again gives empty new columns of the default width.
    nu_table_set_column_count(t, 4);
    // A width set earlier is kept for column 1, but a column that was dropped and made again
    // starts from the default.
    EXPECT_EQ(nu_table_get_column_width(t, 3), 130);
    EXPECT_STREQ(nu_table_get_cell_value(t, 0, 2), "");
    // Growing again must not bring back the old pointer from a cell that was dropped.
    EXPECT_EQ(nu_table_get_cell_user_data(t, 1, 3), nullptr);
    EXPECT_FALSE(nu_table_has_cell_ctrl(t, 1, 3, 0));
    // Fewer rows likewise.
    nu_table_set_row_count(t, 1);
    nu_table_set_row_count(t, 3);
    EXPECT_STREQ(nu_table_get_cell_value(t, 2, 0), "");
    EXPECT_EQ(nu_table_get_cell_user_data(t, 2, 1), nullptr);
    EXPECT_EQ(nu_table_get_cell_user_data(t, 0, 0), &marks[0]);
    nu_obj_clean(scr());
}

TEST_F(NuTable, TheActiveCellIsScrolledIntoView) {
    nu_obj_t *t = make();
    // Smaller than the content both ways: three columns of 130 make 390 px against 200, and twelve
    // rows do not fit in 120. Scrolling is needed in both directions.
    nu_obj_set_size(t, 200, 120);
    nu_table_set_column_count(t, 3);
    // Column 1 stays empty, so that a drawn label belongs to either the first or the last column.
    for (uint32_t r = 0; r < 12; r++)
        for (uint32_t c : {0u, 2u}) nu_table_set_cell_value(t, r, c, std::to_string(r).c_str());
    nu_obj_update_layout(t);
    key(t, NU_KEY_DOWN);
    // With the key above this makes ten steps from row 0, which ends in row 10 of 0 to 11. The
    // last row is left out, so the scroll position is set by the active row and not by the end of
    // the content.
    for (int i = 0; i < 9; i++) key(t, NU_KEY_DOWN);
    ASSERT_EQ(selected(t), "10,0");
    // Scrolling to the cell is animated. Time has to pass before the final offset can be read.
    run(500);
    int32_t y = 0;
    // Adds the heights of rows 0 to 9, which gives the top of row 10 inside the content.
    for (uint32_t r = 0; r < 10; r++) y += tb(t)->row_h[r];
    int32_t sy = nu_obj_get_scroll_y(t);
    EXPECT_GT(sy, 0);
    // The row's bottom is at the object's bottom.
    EXPECT_EQ(y + tb(t)->row_h[10] - 1 - sy + nu_obj_get_style_pad_top(t, NU_PART_MAIN), nu_obj_get_height(t));
    // Across: the third column, then back to the first.
    for (int i = 0; i < 2; i++) key(t, NU_KEY_RIGHT);
    run(500);
    EXPECT_GT(nu_obj_get_scroll_x(t), 0);
    std::vector<std::string> drawn = cells_drawn(t);
    // Showing column 2 moves the content by about 190 px, more than the 130 px of column 0. So
    // "10,0" is out sideways and "0,2" is out at the top, and neither may be drawn.
    for (const char *gone : {"0,2:0", "10,0:10"}) EXPECT_EQ(std::find(drawn.begin(), drawn.end(), gone), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "10,2:10"), drawn.end());
    for (int i = 0; i < 2; i++) key(t, NU_KEY_LEFT);
    run(500);
    EXPECT_EQ(nu_obj_get_scroll_x(t), 0);
    nu_obj_clean(scr());
}

TEST_F(NuTable, AMemoryErrorWhileDrawingLeavesTheStateAsBefore) {
    nu_obj_t *t = make();
    nu_table_set_cell_value(t, 0, 0, "a");
    nu_table_set_cell_value(t, 1, 1, "b");
    // The focus and an active cell in the last row give the drawing one cell that can look
    // different from the others. The helper then checks that an interrupted drawing does no
    // lasting harm.
    nu_obj_add_state(t, NU_STATE_FOCUSED);
    tb(t)->row_act = 1;
    tb(t)->col_act = 1;
    nu_test_expect_draw_cut_short_harmless(t);
    nu_obj_clean(scr());
}

TEST_F(NuTable, Golden) {
    nu_obj_t *t = make();
    nu_obj_set_size(t, 220, 140);
    nu_obj_set_pos(t, 10, 10);
    // Three columns of 70 px make 210 px, which fits into the width of 220, so the picture shows
    // all the columns without scrolling.
    nu_table_set_column_width(t, 0, 70);
    nu_table_set_column_width(t, 1, 70);
    nu_table_set_column_width(t, 2, 70);
    const char *rows[][3] = {{"Apple", "3", "1.20"}, {"Pear", "12", "0.80"}};
    for (uint32_t r = 0; r < 2; r++)
        for (uint32_t c = 0; c < 3; c++) nu_table_set_cell_value(t, r, c, rows[r][c]);
    // The bits go on before the text, so that the row is measured with the full 210 px. In the
    // other order it could keep the height of a text wrapped at 70 px.
    nu_table_add_cell_ctrl(t, 2, 0, NU_TABLE_CELL_CTRL_MERGE_RIGHT);
    nu_table_add_cell_ctrl(t, 2, 1, NU_TABLE_CELL_CTRL_MERGE_RIGHT);
    nu_table_set_cell_value(t, 2, 0, "A total across the row");    // measured merged
    nu_obj_add_state(t, NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY);
    // Makes the cell with "3" the active one, so that the picture also covers the look of a cell
    // picked by keys.
    tb(t)->row_act = 0;
    tb(t)->col_act = 1;
    // The comparison returns an empty string when the picture matches. Otherwise the returned text
    // is shown in the failure.
    EXPECT_EQ(golden("table"), "");
    nu_obj_clean(scr());
}

}    // namespace
