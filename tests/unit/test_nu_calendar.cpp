// Calendar: month grids against the reference calendar (1900-2100), the
// today and highlighted marks, the pressed date, and the arrow and
// drop-down headers moving the shown month.
#include "tests/unit/nu_calendar_months.h"
#include "tests/unit/nu_widget_fixture.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/widgets/nu_buttonmatrix.h"
#include "toolkit/widgets/nu_calendar.h"
#include "toolkit/widgets/nu_dropdown.h"
#include "toolkit/widgets/nu_label.h"
#include <string>

namespace {

// Reads the calendar through its button matrix of 49 buttons: ids 0 to 6 are the day names, and
// ids 7 to 48 are the 42 day cells. Cell i is therefore id i + 7, and day d of a month whose 1st
// is in cell f has id 7 + f + d - 1. The helpers cell and off take cell numbers, while has, marked
// and centre take button ids.
class NuCalendar : public NuWidgetTest {
protected:
    // Runs even when a failed ASSERT ends a test early, so the widgets are gone before the base
    // class tears down.
    void TearDown() override {
        nu_obj_clean(scr());
        NuWidgetTest::TearDown();
    }
    nu_obj_t *make() {
        nu_obj_t *c = nu_calendar_create(scr());
        // Sizes and button areas are read straight after this, so the layout has to be brought up
        // to date first.
        nu_obj_update_layout(scr());
        return c;
    }
    static nu_obj_t *bm(nu_obj_t *c) { return nu_calendar_get_btnmatrix(c); }
    // Valid for i from 0 to 41 only: past the last button the text is null, which cannot build a
    // std::string.
    static std::string cell(nu_obj_t *c, uint32_t i) { return nu_buttonmatrix_get_button_text(bm(c), i + 7); }
    static bool has(nu_obj_t *c, uint32_t id, uint32_t ctrl) { return nu_buttonmatrix_has_button_ctrl(bm(c), id, ctrl); }
    static bool off(nu_obj_t *c, uint32_t i) { return has(c, i + 7, NU_BUTTONMATRIX_CTRL_DISABLED); }
    // The ids carrying a control bit.
    static std::vector<uint32_t> marked(nu_obj_t *c, uint32_t ctrl) {
        std::vector<uint32_t> ids;
        for (uint32_t id = 0; id < 49; id++)
            if (has(c, id, ctrl)) ids.push_back(id);
        return ids;
    }
    static std::string shown(nu_obj_t *c) {
        const nu_calendar_date_t *d = nu_calendar_get_showed_date(c);
        return std::to_string(d->year) + "-" + std::to_string(d->month) + "-" + std::to_string(d->day);
    }
    // Button areas are relative to the matrix, so its screen position is added to get a point the
    // pointer can press.
    static nu_point_t centre(nu_obj_t *m, uint32_t id) {
        const nu_area_t &a = reinterpret_cast<nu_buttonmatrix_t *>(m)->button_areas[id];
        return {m->coords.x1 + (a.x1 + a.x2) / 2, m->coords.y1 + (a.y1 + a.y2) / 2};
    }
};

TEST_F(NuCalendar, EveryMonthOf1900To2100MatchesTheReferenceCalendar) {
    nu_obj_t *c = make();
    for (int y = 0; y < 201; y++) {
        const char *row = nu_calendar_months[y];
        for (int m = 0; m < 12; m++) {
            int year = nu_calendar_months_first_year + y;
            // Each month takes three digits: the cell of its 1st (0 for Sunday), its length less
            // 28, and the previous month's length less 28. January 2024 would be 1, 3, 3: first
            // cell 1, 31 days, and 31 days in December.
            int f = row[3 * m] - '0', n = 28 + row[3 * m + 1] - '0', p = 28 + row[3 * m + 2] - '0';
            nu_calendar_set_showed_date(c, (uint32_t)year, (uint32_t)(m + 1));
            std::string got, want;
            for (int i = 0; i < 42; i++) {
                // Three runs fill the grid: the tail of the previous month, the month, and the
                // start of the next. With f = 1, n = 31 and p = 31, cell 0 gives 31 - 1 + 1 + 0 =
                // 31, cell 1 gives 1, cell 31 gives 31 and cell 32 gives 1.
                int day = i < f ? p - f + 1 + i : i < f + n ? i - f + 1 : i - f - n + 1;
                bool outside = i < f || i >= f + n;
                // The x records that a day should be disabled, so one string compares numbers and
                // greying together.
                want += std::to_string(day) + (outside ? "x " : " ");
                got += cell(c, (uint32_t)i) + (off(c, (uint32_t)i) ? "x " : " ");
            }
            // Stops at the first wrong month, as one error would probably repeat in many of the
            // 2412 months.
            ASSERT_EQ(got, want) << year << "-" << m + 1;
        }
    }
    for (uint32_t id = 0; id < 7; id++) EXPECT_TRUE(has(c, id, NU_BUTTONMATRIX_CTRL_DISABLED)) << id;
}

TEST_F(NuCalendar, ANewCalendarShowsJanuary2024WithTodayMarked) {
    nu_obj_t *c = make();
    EXPECT_STREQ(c->obj_class->name, "calendar");
    EXPECT_EQ(nu_obj_get_width(c), 195);
    EXPECT_EQ(nu_obj_get_height(c), 195);
    EXPECT_EQ(shown(c), "2024-1-1");
    const nu_calendar_date_t *t = nu_calendar_get_today_date(c);
    // Packs the date into one number, so a single comparison covers year, month and day.
    EXPECT_EQ(t->year * 10000 + t->month * 100 + t->day, 20240101);
    EXPECT_EQ(nu_calendar_get_highlighted_dates(c), nullptr);
    EXPECT_EQ(nu_calendar_get_highlighted_dates_num(c), 0u);
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(bm(c), 0), "Su");
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(bm(c), 6), "Sa");
    // Weeks start on Sunday and 1 January 2024 is a Monday, so one December day comes first.
    EXPECT_EQ(cell(c, 0), "31");
    EXPECT_TRUE(off(c, 0));
    for (uint32_t i = 1; i <= 31; i++) {
        EXPECT_EQ(cell(c, i), std::to_string(i));
        EXPECT_FALSE(off(c, i));
    }
    for (uint32_t i = 32; i < 42; i++) {
        EXPECT_EQ(cell(c, i), std::to_string(i - 31));
        EXPECT_TRUE(off(c, i));
    }
    // Today, the 1st, is in cell 1, hence id 8.
    EXPECT_EQ(marked(c, NU_BUTTONMATRIX_CTRL_CUSTOM_1), std::vector<uint32_t>{8});
    // Id 20 is the 13th. With these bits a day reports its change on release, and holding it down
    // does not report again.
    EXPECT_TRUE(has(c, 20, NU_BUTTONMATRIX_CTRL_CLICK_TRIG | NU_BUTTONMATRIX_CTRL_NO_REPEAT));
}

TEST_F(NuCalendar, FebruariesAndAMonthStartingOnSaturday) {
    // Covers the leap year rules: 2024 divides by 4, 1900 and 2100 are centuries not divisible by
    // 400 and so have 28 days, and 2000 is divisible by 400. March 2025 starts in the last column,
    // cell 6.
    struct {
        uint32_t year, month;
        uint32_t first_cell;
        const char *cells_before;    // the greyed days in front
        const char *last_day;
    } cases[] = {
        {2024, 2, 4, "28 29 30 31 ", "29"},
        {1900, 2, 4, "28 29 30 31 ", "28"},
        {2000, 2, 2, "30 31 ", "29"},
        {2100, 2, 1, "31 ", "28"},
        {2025, 3, 6, "23 24 25 26 27 28 ", "31"},
    };
    nu_obj_t *c = make();
    for (const auto &k : cases) {
        nu_calendar_set_showed_date(c, k.year, k.month);
        std::string before;
        for (uint32_t i = 0; i < k.first_cell; i++) before += cell(c, i) + " ";
        EXPECT_EQ(before, k.cells_before) << k.year;
        EXPECT_EQ(cell(c, k.first_cell), "1") << k.year;
        EXPECT_FALSE(off(c, k.first_cell));
        uint32_t n = (uint32_t)std::stoi(k.last_day);
        // For February 2024 the last day is in cell 4 + 29 - 1 = 32, and the next month's 1st
        // follows in cell 33.
        EXPECT_EQ(cell(c, k.first_cell + n - 1), k.last_day) << k.year;
        EXPECT_EQ(cell(c, k.first_cell + n), "1") << k.year;
        EXPECT_TRUE(off(c, k.first_cell + n));
    }
}

TEST_F(NuCalendar, MarksFallOnlyOnDaysOfTheShownMonth) {
    nu_obj_t *c = make();
    nu_calendar_set_showed_date(c, 2024, 2);    // the 1st is cell 4, id 11
    // The calendar returns this very pointer, so it keeps the array rather than a copy. Being
    // static, the array outlives the test body and is still there when TearDown deletes the
    // calendar.
    static nu_calendar_date_t dates[] = {
        {2024, 2, 14}, {2024, 2, 29}, {2024, 3, 14}, {2023, 2, 14},
        {2024, 2, 0}, {2024, 2, 30}, {2024, 2, -3},    // outside the month: nothing
    };
    nu_calendar_set_highlighted_dates(c, dates, 7);
    EXPECT_EQ(nu_calendar_get_highlighted_dates(c), dates);
    EXPECT_EQ(nu_calendar_get_highlighted_dates_num(c), 7u);
    // The 14th is 11 + 13 = 24 and the 29th is 11 + 28 = 39. The same day number in another month
    // or year leaves no mark.
    EXPECT_EQ(marked(c, NU_BUTTONMATRIX_CTRL_CUSTOM_2), (std::vector<uint32_t>{24, 39}));
    EXPECT_TRUE(marked(c, NU_BUTTONMATRIX_CTRL_CUSTOM_1).empty());    // today is in January
    struct {
        uint32_t y, m, d;
        std::vector<uint32_t> ids;
    } todays[] = {{2024, 2, 1, {11}}, {2024, 2, 29, {39}}, {2024, 2, 30, {}}, {2024, 2, 0, {}}, {2024, 3, 1, {}}};
    // Each new date replaces the previous mark, so a date outside February must leave no today
    // mark at all.
    for (const auto &t : todays) {
        nu_calendar_set_today_date(c, t.y, t.m, t.d);
        EXPECT_EQ(marked(c, NU_BUTTONMATRIX_CTRL_CUSTOM_1), t.ids) << t.d;
    }
    nu_calendar_set_showed_date(c, 2024, 3);    // the marks follow the month
    // 1 March 2024 is a Friday, cell 5. The highlighted 14 March now shows, and today is 1 March
    // from the last case above.
    EXPECT_EQ(marked(c, NU_BUTTONMATRIX_CTRL_CUSTOM_2), std::vector<uint32_t>{7 + 5 + 13});
    EXPECT_EQ(marked(c, NU_BUTTONMATRIX_CTRL_CUSTOM_1), std::vector<uint32_t>{7 + 5});
    // A null list sets the count to 0 whatever number is passed with it.
    nu_calendar_set_highlighted_dates(c, nullptr, 3);
    EXPECT_TRUE(marked(c, NU_BUTTONMATRIX_CTRL_CUSTOM_2).empty());
    EXPECT_EQ(nu_calendar_get_highlighted_dates_num(c), 0u);
}

TEST_F(NuCalendar, ThePressedDateIsADayOfTheShownMonth) {
    nu_obj_t *c = make();
    // Starts with non-zero fields, to show that a failed call clears the date.
    nu_calendar_date_t d = {1, 1, 1};
    EXPECT_EQ(nu_calendar_get_pressed_date(c, &d), NU_RESULT_INVALID);
    EXPECT_EQ(d.year + d.month + d.day, 0);
    int values = 0;
    // The callback sits on the calendar, not on the matrix, so it counts only changes that reach
    // the parent.
    nu_obj_add_event_cb(c, [](nu_event_t *e) { ++*static_cast<int *>(nu_event_get_user_data(e)); },
                        NU_EVENT_VALUE_CHANGED, &values);
    // A click on the 15th (cell 15, id 22) reaches the calendar.
    nu_point_t p = centre(bm(c), 22);
    play(pointer, {{10, p.x, p.y, true}, {20, p.x, p.y, false}});
    EXPECT_EQ(values, 1);
    ASSERT_EQ(nu_calendar_get_pressed_date(c, &d), NU_RESULT_OK);
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20240115);
    struct {
        uint32_t id;
        nu_result_t res;
        int32_t day;
    } cases[] = {{3, NU_RESULT_INVALID, 0}, {7, NU_RESULT_INVALID, 0}, {8, NU_RESULT_OK, 1},
                 {38, NU_RESULT_OK, 31}, {39, NU_RESULT_INVALID, 0}};
    for (const auto &k : cases) {
        // Writes the selection directly, because ids 3, 7 and 39 are disabled and a pointer press
        // could not select them.
        reinterpret_cast<nu_buttonmatrix_t *>(bm(c))->btn_id_sel = k.id;
        EXPECT_EQ(nu_calendar_get_pressed_date(c, &d), k.res) << k.id;
        EXPECT_EQ(d.day, k.day) << k.id;
    }
    // A new month moves a selection to its first day.
    nu_calendar_set_showed_date(c, 2025, 3);
    // 1 March 2025 is a Saturday in cell 6, so the selection moves from id 39 to 13.
    EXPECT_EQ(nu_buttonmatrix_get_selected_button(bm(c)), 7u + 6);
}

TEST_F(NuCalendar, DayNamesAreReplaced) {
    nu_obj_t *c = make();
    static const char *names[] = {"S", "M", "T", "W", "T", "F", "S"};
    nu_calendar_set_day_names(c, names);
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(bm(c), 1), "M");
    EXPECT_STREQ(nu_buttonmatrix_get_button_text(bm(c), 7), "31");
}

TEST_F(NuCalendar, ArrowHeaderStepsMonthsAcrossYears) {
    nu_obj_t *c = make();
    nu_obj_t *h = nu_calendar_header_arrow_create(c);
    EXPECT_STREQ(h->obj_class->name, "calendar-header-arrow");
    EXPECT_EQ(nu_obj_get_child(c, 0), h);    // headers go first
    // The header was added after the layout done in make, so its height is not settled until this
    // runs.
    nu_obj_update_layout(scr());
    EXPECT_EQ(nu_obj_get_height(h), 43);
    // The header's parts are reachable only by child order: back button, label, forward button.
    nu_obj_t *prev = nu_obj_get_child(h, 0), *label = nu_obj_get_child(h, 1), *next = nu_obj_get_child(h, 2);
    EXPECT_EQ(nu_obj_get_width(prev), nu_obj_get_height(prev));
    EXPECT_STREQ(nu_label_get_text(label), "2024 January");
    // Stepping back from January must also lower the year.
    nu_obj_send_event(prev, NU_EVENT_CLICKED, nullptr);
    EXPECT_EQ(shown(c), "2023-12-1");
    EXPECT_STREQ(nu_label_get_text(label), "2023 December");
    nu_obj_send_event(next, NU_EVENT_CLICKED, nullptr);
    nu_obj_send_event(next, NU_EVENT_CLICKED, nullptr);
    EXPECT_EQ(shown(c), "2024-2-1");
    nu_calendar_set_showed_date(c, 2024, 12);
    nu_obj_send_event(next, NU_EVENT_CLICKED, nullptr);
    EXPECT_STREQ(nu_label_get_text(label), "2025 January");
    nu_calendar_set_showed_date(c, 2024, 13);    // shown by its number
    EXPECT_STREQ(nu_label_get_text(label), "2024 13");
    nu_calendar_set_showed_date(c, 2024, 0);
    EXPECT_STREQ(nu_label_get_text(label), "2024 0");
    // November has 30 days and five cells precede the 1st, so cell 0 shows 30 - 5 + 1 = 26.
    EXPECT_EQ(cell(c, 0), "26");    // month 0 lays out December 2023 (the 1st a Friday)
    EXPECT_EQ(cell(c, 5), "1");
}

TEST_F(NuCalendar, DropdownHeaderFollowsAndMovesTheShownMonth) {
    nu_obj_t *c = make();
    nu_obj_t *h = nu_calendar_header_dropdown_create(c);
    EXPECT_STREQ(h->obj_class->name, "calendar-header-dropdown");
    nu_obj_t *years = nu_obj_get_child(h, 0), *months = nu_obj_get_child(h, 1);
    EXPECT_EQ(nu_dropdown_get_option_count(years), 125u);
    EXPECT_EQ(nu_dropdown_get_option_count(months), 12u);
    // Years run from newest to oldest: index 1 is 2024, so index 0 is 2025 and 1990 is at 2025 -
    // 1990 = 35. Months count from 0, so July is 6.
    EXPECT_EQ(nu_dropdown_get_selected(years), 1u);    // 2024
    nu_calendar_set_showed_date(c, 1990, 7);
    EXPECT_EQ(nu_dropdown_get_selected(years), 35u);
    EXPECT_EQ(nu_dropdown_get_selected(months), 6u);
    nu_dropdown_set_selected(years, 10);
    // The header acts on the drop-down's change event, which the test sends itself after setting
    // the option.
    nu_obj_send_event(years, NU_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(shown(c), "2015-7-1");
    nu_dropdown_set_selected(months, 1);
    nu_obj_send_event(months, NU_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(shown(c), "2015-2-1");
    nu_calendar_header_dropdown_set_year_list(c, "2030\n2029\n2028\n2027\n2026\n2025\n2024\n2023\n2022\n2021\n2020\n"
                                                 "2019\n2018\n2017\n2016\n2015");
    EXPECT_EQ(nu_dropdown_get_option_count(years), 16u);
    // The selection is worked out again from the shown year: 2015 is the last of the 16 entries.
    // Keeping the old index 10 would have meant 2020.
    EXPECT_EQ(nu_dropdown_get_selected(years), 15u);
    nu_calendar_set_showed_date(c, 1800, 13);    // outside the lists: the selections stay
    EXPECT_EQ(nu_dropdown_get_selected(years), 15u);
    EXPECT_EQ(nu_dropdown_get_selected(months), 1u);
    nu_calendar_header_dropdown_set_year_list(h, "1991\n1990");    // the header itself names it too
    nu_calendar_set_showed_date(c, 1990, 3);
    EXPECT_EQ(nu_dropdown_get_option_count(years), 2u);
    EXPECT_EQ(nu_dropdown_get_selected(years), 1u);
}

TEST_F(NuCalendar, GoldenMarksAndGreyedDays) {
    open(240, 240);
    nu_obj_t *c = nu_calendar_create(scr());
    // 230 pixels plus a margin of 5 on each side fill the 240-pixel screen exactly.
    nu_obj_set_size(c, 230, 230);
    nu_obj_set_pos(c, 5, 5);
    nu_calendar_header_arrow_create(c);
    nu_calendar_set_showed_date(c, 2024, 2);
    // Today on the 12th and highlights on the 5th and 20th are all distinct days, so one picture
    // shows both marks beside plain and greyed cells.
    nu_calendar_set_today_date(c, 2024, 2, 12);
    static nu_calendar_date_t dates[] = {{2024, 2, 5}, {2024, 2, 20}};
    nu_calendar_set_highlighted_dates(c, dates, 2);
    EXPECT_EQ(golden("calendar_2024_02_marks"), "");
}

}  // namespace
