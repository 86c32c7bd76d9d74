// Calendar: month grids on the owned button matrix, the marks drawn by
// changing the matrix's draw tasks, the pressed date, and the two headers.
#include "toolkit/widgets/nu_calendar.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_buttonmatrix.h"
#include "toolkit/widgets/nu_dropdown.h"
#include "toolkit/widgets/nu_label.h"
#include <array>
#include <stdio.h>

// Shows one month as 42 day cells under 7 day names and lets headers move it. The calendar object
// holds the state: the shown month, today, the highlighted dates, and the text buffers that the
// matrix map points into. Every month change goes through nu_calendar_set_showed_date, which
// rewrites the texts, greys the outside cells, renews the marks and then sends VALUE_CHANGED to
// the headers so that they redraw from the calendar. Marks are stored as custom control bits and
// become colours only when draw_task_added_cb sees the matrix's draw tasks.
#define PCT_100 (NU_COORD_TYPE_SPEC | 100)

static void calendar_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void arrow_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void dropdown_constructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_calendar_class = {&nu_obj_class, calendar_constructor, NULL, NULL, NULL, "calendar", 195, 195,
                                          NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_TRUE,
                                          sizeof(nu_calendar_t), 0};
// The headers have the plain object's size because they keep no state: they read the shown month
// from their parent calendar and find their own parts by child index.
const nu_obj_class_t nu_calendar_header_arrow_class = {
    &nu_obj_class, arrow_constructor, NULL, NULL, NULL, "calendar-header-arrow", PCT_100, 43,
    NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_obj_t), 0};
const nu_obj_class_t nu_calendar_header_dropdown_class = {
    &nu_obj_class, dropdown_constructor, NULL, NULL, NULL, "calendar-header-dropdown", PCT_100, NU_SIZE_CONTENT,
    NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_obj_t), 0};

// The two custom bits carry the marks from update_marks to draw_task_added_cb. They are separate
// from DISABLED, so renewing the marks leaves the greying alone.
#define CTRL_TODAY NU_BUTTONMATRIX_CTRL_CUSTOM_1
#define CTRL_HIGHLIGHT NU_BUTTONMATRIX_CTRL_CUSTOM_2
#define DAY_NAMES 7

// Sunday comes first because first_weekday counts from 0 = Sunday and its result is used directly
// as the column of day 1.
static const char *const default_day_names[DAY_NAMES] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
static const char *const month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

// The cast works because the object is the first member of nu_calendar_t. It also drops const, so
// the getters can share it; the caller must pass a calendar.
static nu_calendar_t *cal_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_calendar_t *>(const_cast<nu_obj_t *>(obj));
}

// ---------------------------------------------------------------------------
// Dates

static int32_t floor_div(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A month number of any value moved into 1..12, the year carried along.
static void normalise(int32_t *year, int32_t *month) {
    // Month 0 gives k = -1 and becomes December of the year before; month 13 gives k = 1 and
    // becomes January of the next year.
    int32_t k = floor_div(*month - 1, 12);
    *year += k;
    *month -= 12 * k;
}

static bool is_leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static int32_t month_length(int32_t year, int32_t month) {
    normalise(&year, &month);
    if (month == 2) return is_leap(year) ? 29 : 28;
    int32_t k = month - 1;
    // Long and short months alternate, and the % 7 restarts the pattern in August: July has k = 6
    // and August k = 7, which both give 31, while April has k = 3 and gives 30.
    return 31 - (k % 7) % 2;
}

// Day of the week of the first of a month, 0 = Sunday.
static int32_t first_weekday(int32_t year, int32_t month) {
    normalise(&year, &month);
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    int32_t a = month <= 2 ? 1 : 0;
    int32_t b = year - a, m = month + 12 * a;
    // For January 2024, b = 2023 and m = 13, so d = 1 + 28 + 2023 + 505 - 20 + 5 = 2542, and 2542
    // % 7 = 1, a Monday.
    int32_t d = 1 + (31 * (m - 2)) / 12 + b + floor_div(b, 4) - floor_div(b, 100) + floor_div(b, 400);
    // The second % 7 keeps the result in 0..6 even when d is negative.
    return ((d % 7) + 7) % 7;
}

// ---------------------------------------------------------------------------
// The calendar

nu_obj_t *nu_calendar_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_calendar_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static int32_t shown_first(const nu_calendar_t *c) { return first_weekday(c->showed_date.year, c->showed_date.month); }

// Whether a date falls in the shown month (and is a day of it).
static bool in_shown_month(const nu_calendar_t *c, const nu_calendar_date_t *d) {
    return d->year == c->showed_date.year && d->month == c->showed_date.month && d->day >= 1 &&
           d->day <= month_length(c->showed_date.year, c->showed_date.month);
}

// Rebuilds both marks from the stored dates, so it must run after showed_date, today or the
// highlight list has changed. Dates outside the shown month are skipped, which keeps marks off the
// greyed cells.
static void update_marks(nu_obj_t *obj) {
    nu_calendar_t *c = cal_of(obj);
    nu_obj_t *m = c->btnm;
    nu_buttonmatrix_clear_button_ctrl_all(m, CTRL_TODAY | CTRL_HIGHLIGHT);
    int32_t f = shown_first(c);
    if (c->highlighted_dates != NULL)
        for (size_t i = 0; i < c->highlighted_dates_num; i++) {
            const nu_calendar_date_t *d = &c->highlighted_dates[i];
            // Day 15 of January 2024, where f = 1, is button 14 + 1 + 7 = 22. The row breaks in
            // the map take no id.
            if (in_shown_month(c, d)) nu_buttonmatrix_set_button_ctrl(m, d->day - 1 + f + DAY_NAMES, CTRL_HIGHLIGHT);
        }
    if (in_shown_month(c, &c->today)) nu_buttonmatrix_set_button_ctrl(m, c->today.day - 1 + f + DAY_NAMES, CTRL_TODAY);
    nu_obj_invalidate(m);
}

void nu_calendar_set_today_date(nu_obj_t *obj, uint32_t year, uint32_t month, uint32_t day) {
    NU_CHECK_NULL(obj);
    nu_calendar_t *c = cal_of(obj);
    // The values are narrowed to the field types without a range check. A date that is no real day
    // stays stored but matches no cell, so no mark is drawn.
    c->today.year = (uint16_t)year;
    c->today.month = (int8_t)month;
    c->today.day = (int8_t)day;
    update_marks(obj);
}

// Works in a fixed order: store the month, grey the cells, write the numbers, renew the marks,
// move the selection, and tell the headers last, when everything they may read is already up to
// date.
void nu_calendar_set_showed_date(nu_obj_t *obj, uint32_t year, uint32_t month) {
    NU_CHECK_NULL(obj);
    nu_calendar_t *c = cal_of(obj);
    nu_obj_t *m = c->btnm;
    c->showed_date.year = (uint16_t)year;
    c->showed_date.month = (int8_t)month;
    c->showed_date.day = 1;
    // The values are read back after narrowing, so the grid agrees with what the getters and
    // headers will see.
    int32_t y = c->showed_date.year, mo = c->showed_date.month;

    // Clearing every button removes the last month's greying but also enables the day names, so
    // these are disabled again right after.
    nu_buttonmatrix_clear_button_ctrl_all(m, NU_BUTTONMATRIX_CTRL_DISABLED);
    for (uint32_t i = 0; i < DAY_NAMES; i++) nu_buttonmatrix_set_button_ctrl(m, i, NU_BUTTONMATRIX_CTRL_DISABLED);

    // mo - 1 may be 0; month_length turns that into December of the year before.
    int32_t f = first_weekday(y, mo), n = month_length(y, mo), p = month_length(y, mo - 1);
    // The cells always cover the month, as f + n is at most 6 + 31 = 37 of 42. For January 2024 (f
    // = 1, n = 31, p = 31), cell 0 shows 31, cells 1 to 31 show 1 to 31, and cells 32 to 41 show 1
    // to 10.
    for (int32_t cell = 0; cell < NU_CALENDAR_CELLS; cell++) {
        int32_t day;
        bool outside = true;
        if (cell < f) day = p - f + 1 + cell;
        else if (cell < f + n) day = cell - f + 1, outside = false;
        else day = cell - f - n + 1;
        // The matrix map already points at these buffers, so writing them changes the button texts
        // without setting the map again. A day has at most two digits, which fits the 4 bytes.
        snprintf(c->nums[cell], sizeof c->nums[cell], "%d", (int)day);
        if (outside) nu_buttonmatrix_set_button_ctrl(m, cell + DAY_NAMES, NU_BUTTONMATRIX_CTRL_DISABLED);
    }
    update_marks(obj);
    // An existing selection moves to day 1 of the new month, since the old id may now be a greyed
    // cell. Without a selection, none is made.
    if (nu_buttonmatrix_get_selected_button(m) != NU_BUTTONMATRIX_BUTTON_NONE)
        nu_buttonmatrix_set_selected_button(m, f + DAY_NAMES);
    nu_obj_invalidate(obj);
    // The headers follow the shown month. A header's handler may delete
    // objects: the children are counted again at every step.
    for (uint32_t i = 0; i < nu_obj_get_child_count(obj); i++) {
        nu_obj_t *child = nu_obj_get_child(obj, (int32_t)i);
        // The matrix is left out because it bubbles its events: sending this one to it would reach
        // the calendar's listeners like a user's choice.
        if (child != m) nu_obj_send_event(child, NU_EVENT_VALUE_CHANGED, obj);
    }
}

// The array is kept by pointer, not copied, and is read again on each month or today change, so it
// must stay valid until it is replaced. After editing it in place, call this again to renew the
// marks.
void nu_calendar_set_highlighted_dates(nu_obj_t *obj, nu_calendar_date_t *dates, size_t dates_num) {
    NU_CHECK_NULL(obj);
    cal_of(obj)->highlighted_dates = dates;
    cal_of(obj)->highlighted_dates_num = dates != NULL ? dates_num : 0;
    update_marks(obj);
}

// Names are expected from Sunday on. Their pointers go straight into the map that the matrix uses,
// so the strings must outlive that use; a redraw is then enough.
void nu_calendar_set_day_names(nu_obj_t *obj, const char **day_names) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(day_names);
    nu_calendar_t *c = cal_of(obj);
    for (uint32_t i = 0; i < DAY_NAMES; i++) c->map[i] = day_names[i] != NULL ? day_names[i] : "";
    nu_obj_invalidate(obj);
    nu_obj_invalidate(c->btnm);
}

nu_obj_t *nu_calendar_get_btnmatrix(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return cal_of(obj)->btnm;
}
// The pointer leads into the calendar itself, so what it shows changes with the next
// nu_calendar_set_today_date. Copy the date to keep it.
const nu_calendar_date_t *nu_calendar_get_today_date(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return &cal_of(obj)->today;
}
// This also points at live state: arrow_step takes the year and month out of it before it sets the
// new month.
const nu_calendar_date_t *nu_calendar_get_showed_date(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return &cal_of(obj)->showed_date;
}
nu_calendar_date_t *nu_calendar_get_highlighted_dates(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return cal_of(obj)->highlighted_dates;
}
size_t nu_calendar_get_highlighted_dates_num(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return cal_of(obj)->highlighted_dates_num;
}

nu_result_t nu_calendar_get_pressed_date(const nu_obj_t *obj, nu_calendar_date_t *date) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(date);
    nu_calendar_t *c = cal_of(obj);
    uint32_t id = nu_buttonmatrix_get_selected_button(c->btnm);
    // The date is zeroed before the checks, so a caller that gets NU_RESULT_INVALID finds 0/0/0
    // and not an old value.
    date->year = 0;
    date->month = 0;
    date->day = 0;
    // Only a day of the shown month has a date: not a day name, not a
    // greyed day of a neighbour month.
    if (id == NU_BUTTONMATRIX_BUTTON_NONE || id < DAY_NAMES ||
        nu_buttonmatrix_has_button_ctrl(c->btnm, id, NU_BUTTONMATRIX_CTRL_DISABLED))
        return NU_RESULT_INVALID;
    const char *t = nu_buttonmatrix_get_button_text(c->btnm, id);
    if (t == NULL || t[0] < '0' || t[0] > '9') return NU_RESULT_INVALID;
    // The day is parsed back from the button's text, "15" giving 1 * 10 + 5; the year and month
    // come from the shown month, which the text does not hold.
    int32_t day = t[0] - '0';
    if (t[1] >= '0' && t[1] <= '9') day = day * 10 + (t[1] - '0');
    date->year = c->showed_date.year;
    date->month = c->showed_date.month;
    date->day = (int8_t)day;
    return NU_RESULT_OK;
}

// Day names and greyed days are transparent; highlighted days are filled
// with the primary colour, stronger while selected; today gets a primary
// border one pixel wider.
static void draw_task_added_cb(nu_event_t *e) {
    nu_obj_t *m = nu_event_get_current_target_obj(e);
    nu_draw_task_t *task = static_cast<nu_draw_task_t *>(nu_event_get_draw_task(e));
    if (task == NULL) return;
    nu_draw_dsc_base_t *base = static_cast<nu_draw_dsc_base_t *>(task->draw_dsc);
    // The matrix also sends tasks for its own background; only those of the buttons carry a button
    // id in id1.
    if (base == NULL || base->part != NU_PART_ITEMS) return;
    nu_draw_fill_dsc_t *fill = nu_draw_task_get_fill_dsc(task);
    nu_draw_border_dsc_t *border = nu_draw_task_get_border_dsc(task);
    // Tasks that are neither fill nor border, such as the texts, pass unchanged, so greyed days
    // keep their numbers.
    if (fill == NULL && border == NULL) return;
    uint32_t id = base->id1;
    nu_color_t primary = nu_theme_get_color_primary(m);
    if (id < DAY_NAMES || nu_buttonmatrix_has_button_ctrl(m, id, NU_BUTTONMATRIX_CTRL_DISABLED)) {
        if (fill != NULL) fill->opa = NU_OPA_TRANSP;
        if (border != NULL) border->opa = NU_OPA_TRANSP;
        return;
    }
    if (nu_buttonmatrix_has_button_ctrl(m, id, CTRL_HIGHLIGHT)) {
        if (fill != NULL) {
            fill->color = primary;
            // A selected highlighted day gets the higher opacity, 178 against 102, so the
            // selection stays visible under the mark.
            fill->opa = nu_buttonmatrix_get_selected_button(m) == id ? 178 : 102;
        }
        if (border != NULL) border->color = primary;
    }
    // Comes after the highlight, so a day with both marks keeps the highlight fill and also gets
    // today's border. The extra pixel is added to whatever width the style gave.
    if (nu_buttonmatrix_has_button_ctrl(m, id, CTRL_TODAY) && border != NULL) {
        border->opa = NU_OPA_COVER;
        border->color = primary;
        border->width += 1;
    }
}

static void calendar_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_calendar_t *c = cal_of(obj);
    c->today = {2024, 1, 1};
    c->showed_date = {2024, 1, 1};
    c->highlighted_dates = NULL;
    c->highlighted_dates_num = 0;
    nu_memset(c->nums, 0, sizeof c->nums);
    // The map takes 7 names, 1 break, 42 numbers and 6 row ends, which is 56 =
    // NU_CALENDAR_MAP_SIZE; a change to the grid must keep the two equal.
    uint32_t k = 0;
    for (uint32_t i = 0; i < DAY_NAMES; i++) c->map[k++] = default_day_names[i];
    c->map[k++] = "\n";
    for (uint32_t cell = 0; cell < NU_CALENDAR_CELLS; cell++) {
        // The placeholder keeps each text non-empty while the matrix reads the map, because an
        // empty string there is the end mark. Real numbers replace it below.
        c->nums[cell][0] = 'x';
        c->map[k++] = c->nums[cell];
        if (cell % 7 == 6) c->map[k++] = cell == NU_CALENDAR_CELLS - 1 ? "" : "\n";
    }
    c->btnm = nu_buttonmatrix_create(obj);
    // The map comes before the control bits, since the bits belong to buttons that exist only once
    // the map is read.
    nu_buttonmatrix_set_map(c->btnm, c->map);
    nu_buttonmatrix_set_button_ctrl_all(c->btnm, NU_BUTTONMATRIX_CTRL_CLICK_TRIG | NU_BUTTONMATRIX_CTRL_NO_REPEAT);
    nu_obj_add_event_cb(c->btnm, draw_task_added_cb, NU_EVENT_DRAW_TASK_ADDED, NULL);
    nu_obj_set_width(c->btnm, nu_pct(100));
    nu_obj_set_flex_grow(c->btnm, 1);
    // Bubbling lets listeners on the calendar hear the matrix's events; the draw task flag is what
    // makes draw_task_added_cb run.
    nu_obj_add_flag(c->btnm, NU_OBJ_FLAG_EVENT_BUBBLE | NU_OBJ_FLAG_SEND_DRAW_TASK_EVENTS);
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_COLUMN);
    // Needs btnm and the map in place, as it writes the first real day numbers. No header exists
    // yet, so its event loop finds only the matrix.
    nu_calendar_set_showed_date(obj, c->showed_date.year, c->showed_date.month);
    nu_calendar_set_today_date(obj, c->today.year, c->today.month, c->today.day);
}

// ---------------------------------------------------------------------------
// Arrow header

// "2023 December"; a month outside 1..12 shows as its number.
static void header_title(const nu_calendar_date_t *d, char *buf, size_t size) {
    if (d->month >= 1 && d->month <= 12) snprintf(buf, size, "%d %s", (int)d->year, month_names[d->month - 1]);
    else snprintf(buf, size, "%d %d", (int)d->year, (int)d->month);
}

// Gives NULL unless the direct parent is a calendar, so a header placed elsewhere does not update
// or step.
static nu_obj_t *calendar_of_header(nu_obj_t *header) {
    nu_obj_t *cal = nu_obj_get_parent(header);
    return cal != NULL && nu_obj_check_type(cal, &nu_calendar_class) ? cal : NULL;
}

static void arrow_value_cb(nu_event_t *e) {
    nu_obj_t *header = nu_event_get_current_target_obj(e);
    nu_obj_t *cal = calendar_of_header(header);
    // Child 1 is the label because arrow_constructor creates the left button, the label and the
    // right button in that order.
    nu_obj_t *label = nu_obj_get_child(header, 1);
    if (cal == NULL || label == NULL) return;
    char buf[32];
    header_title(nu_calendar_get_showed_date(cal), buf, sizeof buf);
    nu_label_set_text(label, buf);
}

// The event's target is the arrow button, its parent the header, and the calendar is one level
// above. The title is not touched here: setting the month sends the header the event that rewrites
// it.
static void arrow_step(nu_event_t *e, int32_t step) {
    nu_obj_t *cal = calendar_of_header(nu_obj_get_parent(nu_event_get_current_target_obj(e)));
    if (cal == NULL) return;
    const nu_calendar_date_t *d = nu_calendar_get_showed_date(cal);
    int32_t y = d->year, m = d->month + step;
    // From December 2023, a step of 1 gives month 13, which becomes January 2024.
    if (m < 1) m = 12, y--;
    else if (m > 12) m = 1, y++;
    nu_calendar_set_showed_date(cal, (uint32_t)y, (uint32_t)m);
}
static void prev_cb(nu_event_t *e) { arrow_step(e, -1); }
static void next_cb(nu_event_t *e) { arrow_step(e, 1); }

static nu_obj_t *arrow_button(nu_obj_t *header, const char *symbol, nu_event_cb_t cb) {
    nu_obj_t *b = nu_button_create(header);
    nu_obj_set_style_bg_image_src(b, symbol, 0);
    nu_obj_set_height(b, nu_pct(100));
    // A percentage height has no pixel value until the layout has run; only then can the width
    // copy it to make the button square.
    nu_obj_update_layout(b);
    nu_obj_set_width(b, nu_obj_get_height(b));
    nu_obj_add_event_cb(b, cb, NU_EVENT_CLICKED, NULL);
    nu_obj_remove_flag(b, NU_OBJ_FLAG_CLICK_FOCUSABLE);
    return b;
}

nu_obj_t *nu_calendar_header_arrow_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_calendar_header_arrow_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void arrow_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    // The calendar stacks its children in a column, so index 0 puts the header above the matrix.
    nu_obj_move_to_index(obj, 0);
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_ROW);
    nu_obj_set_flex_align(obj, NU_FLEX_ALIGN_START, NU_FLEX_ALIGN_CENTER, NU_FLEX_ALIGN_START);
    arrow_button(obj, NU_SYMBOL_LEFT, prev_cb);
    nu_obj_t *label = nu_label_create(obj);
    nu_label_set_long_mode(label, NU_LABEL_LONG_SCROLL_CIRCULAR);
    nu_obj_set_style_text_align(label, NU_TEXT_ALIGN_CENTER, 0);
    nu_obj_set_flex_grow(label, 1);
    arrow_button(obj, NU_SYMBOL_RIGHT, next_cb);
    nu_obj_add_event_cb(obj, arrow_value_cb, NU_EVENT_VALUE_CHANGED, NULL);
    // Sent by hand to fill in the title at once. The callback must already be attached, or the
    // label would wait for the next month change.
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
}

// ---------------------------------------------------------------------------
// Drop-down header

#define YEAR_FIRST 2025
#define YEAR_LAST 1901
// "2025\n2024\n...\n1901", laid out when the program is built.
static constexpr auto default_years = [] {
    // Each of the 125 years takes 4 digits and one separator, 625 characters in all; the last
    // separator is the terminating zero.
    std::array<char, (YEAR_FIRST - YEAR_LAST + 1) * 5> a{};
    size_t k = 0;
    for (int y = YEAR_FIRST; y >= YEAR_LAST; y--) {
        a[k++] = (char)('0' + y / 1000);
        a[k++] = (char)('0' + y / 100 % 10);
        a[k++] = (char)('0' + y / 10 % 10);
        a[k++] = (char)('0' + y % 10);
        a[k++] = y == YEAR_LAST ? '\0' : '\n';
    }
    return a;
}();

// The first year of a year list (its first four digits); -1 without one.
static int32_t first_year(nu_obj_t *year_dd) {
    const char *o = nu_dropdown_get_options(year_dd);
    int32_t y = 0;
    for (int i = 0; i < 4; i++) {
        // A short or empty list stops here at its terminating zero, so nothing past its end is
        // read.
        if (o[i] < '0' || o[i] > '9') return -1;
        y = y * 10 + (o[i] - '0');
    }
    return y;
}

static void dropdown_value_cb(nu_event_t *e) {
    nu_obj_t *header = nu_event_get_current_target_obj(e);
    nu_obj_t *cal = calendar_of_header(header);
    nu_obj_t *year_dd = nu_obj_get_child(header, 0), *month_dd = nu_obj_get_child(header, 1);
    if (cal == NULL || year_dd == NULL || month_dd == NULL) return;
    const nu_calendar_date_t *d = nu_calendar_get_showed_date(cal);
    int32_t y0 = first_year(year_dd);
    // The index is the distance from the first year: in a list from 2025, the year 2023 is entry
    // 2. A year outside the list, or a list without a first year (-1), leaves the selection as it
    // was.
    if (y0 >= d->year && y0 - d->year < (int32_t)nu_dropdown_get_option_count(year_dd))
        nu_dropdown_set_selected(year_dd, (uint32_t)(y0 - d->year));
    if (d->month >= 1 && d->month <= 12) nu_dropdown_set_selected(month_dd, (uint32_t)(d->month - 1));
}

static void year_chosen_cb(nu_event_t *e) {
    nu_obj_t *dd = nu_event_get_current_target_obj(e);
    nu_obj_t *cal = static_cast<nu_obj_t *>(nu_event_get_user_data(e));
    int32_t y0 = first_year(dd);
    if (y0 < 0) return;
    // The reverse of the mapping in dropdown_value_cb: entry 2 of a list from 2025 gives 2023. The
    // chosen text itself is not read, so a list must run downwards one year per entry.
    int32_t y = y0 - (int32_t)nu_dropdown_get_selected(dd);
    nu_calendar_set_showed_date(cal, (uint32_t)y, (uint32_t)nu_calendar_get_showed_date(cal)->month);
}

static void month_chosen_cb(nu_event_t *e) {
    nu_obj_t *dd = nu_event_get_current_target_obj(e);
    nu_obj_t *cal = static_cast<nu_obj_t *>(nu_event_get_user_data(e));
    // Entries count from 0 and months from 1. The year is kept.
    nu_calendar_set_showed_date(cal, nu_calendar_get_showed_date(cal)->year, nu_dropdown_get_selected(dd) + 1);
}

nu_obj_t *nu_calendar_header_dropdown_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_calendar_header_dropdown_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void dropdown_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_t *cal = nu_obj_get_parent(obj);
    nu_obj_move_to_index(obj, 0);
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_ROW);
    // The year list must be created before the month list, because dropdown_value_cb finds them as
    // children 0 and 1.
    nu_obj_t *year_dd = nu_dropdown_create(obj);
    nu_dropdown_set_options(year_dd, default_years.data());
    nu_obj_add_event_cb(year_dd, year_chosen_cb, NU_EVENT_VALUE_CHANGED, cal);
    nu_obj_set_flex_grow(year_dd, 1);
    nu_obj_t *month_dd = nu_dropdown_create(obj);
    nu_dropdown_set_options(month_dd, "01\n02\n03\n04\n05\n06\n07\n08\n09\n10\n11\n12");
    nu_obj_add_event_cb(month_dd, month_chosen_cb, NU_EVENT_VALUE_CHANGED, cal);
    nu_obj_set_flex_grow(month_dd, 1);
    nu_obj_add_event_cb(obj, dropdown_value_cb, NU_EVENT_VALUE_CHANGED, NULL);
    nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
}

void nu_calendar_header_dropdown_set_year_list(nu_obj_t *parent, const char *years_list) {
    NU_CHECK_NULL(parent);
    NU_CHECK_NULL(years_list);
    // The calendar's first drop-down header, or the header itself (as a
    // script calls it, through the header's type).
    nu_obj_t *header = nu_obj_check_type(parent, &nu_calendar_header_dropdown_class) ? parent : NULL;
    // From here on parent is the object that holds the header, whichever of the two was passed in;
    // it is invalidated at the end.
    if (header != NULL) parent = nu_obj_get_parent(header);
    for (uint32_t i = 0; parent != NULL && i < nu_obj_get_child_count(parent) && header == NULL; i++) {
        nu_obj_t *c = nu_obj_get_child(parent, (int32_t)i);
        if (nu_obj_check_type(c, &nu_calendar_header_dropdown_class)) header = c;
    }
    if (header == NULL) return;
    nu_obj_t *year_dd = NULL;
    for (uint32_t i = 0; i < nu_obj_get_child_count(header) && year_dd == NULL; i++) {
        nu_obj_t *c = nu_obj_get_child(header, (int32_t)i);
        // The first drop-down is the year list, by the constructor's order of creation.
        if (nu_obj_check_type(c, &nu_dropdown_class)) year_dd = c;
    }
    if (year_dd == NULL) return;
    nu_dropdown_clear_options(year_dd);
    // The new options must be in place before the event below, since its handler reads the first
    // year from them.
    nu_dropdown_set_options(year_dd, years_list);
    // The year drop-down shows the shown year of the new list.
    nu_obj_send_event(header, NU_EVENT_VALUE_CHANGED, NULL);
    if (parent != NULL) nu_obj_invalidate(parent);
}
