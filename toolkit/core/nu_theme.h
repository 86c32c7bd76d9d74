// Themes: the shared styles a display's theme adds to every new object by its
// class, parent and position; the scaled default theme and the grey simple
// theme.
#pragma once

#include "toolkit/widgets/nu_arc.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_buttonmatrix.h"
#include "toolkit/widgets/nu_calendar.h"
#include "toolkit/widgets/nu_chart.h"
#include "toolkit/widgets/nu_checkbox.h"
#include "toolkit/widgets/nu_dropdown.h"
#include "toolkit/widgets/nu_keyboard.h"
#include "toolkit/widgets/nu_led.h"
#include "toolkit/widgets/nu_line.h"
#include "toolkit/widgets/nu_list.h"
#include "toolkit/widgets/nu_menu.h"
#include "toolkit/widgets/nu_roller.h"
#include "toolkit/widgets/nu_scale.h"
#include "toolkit/widgets/nu_slider.h"
#include "toolkit/widgets/nu_msgbox.h"
#include "toolkit/widgets/nu_spinbox.h"
#include "toolkit/widgets/nu_switch.h"
#include "toolkit/widgets/nu_tabview.h"
#include "toolkit/widgets/nu_table.h"
#include "toolkit/widgets/nu_textarea.h"
#include "toolkit/widgets/nu_tileview.h"
#include "toolkit/widgets/nu_win.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_font.h"
#include "toolkit/core/nu_style.h"

// Declares the data and calls through which a display's theme styles its objects. A theme is a
// record led by a callback that receives the theme and one object; both concrete themes embed that
// record as their first field and append their own block of styles. The style blocks are generated
// from name lists, so a list is the single place where a style is added or removed. Callers reach
// a theme through an object or a display, while the two built-in themes are set up, fetched and
// torn down by calls that take no theme handle.
typedef struct nu_theme_t nu_theme_t;
typedef void (*nu_theme_apply_cb_t)(nu_theme_t *theme, nu_obj_t *obj);

struct nu_theme_t {
    // The callback is handed the theme itself, so one function can serve several themes and reach
    // their colours, fonts and user_data without globals.
    nu_theme_apply_cb_t apply_cb;
    // A plain link to another theme record, so themes can form a chain; a loop in it would leave a
    // walk along the links without an end.
    nu_theme_t *parent;
    void *user_data;
    nu_display_t *disp;
    nu_color_t color_primary;
    nu_color_t color_secondary;
    const nu_font_t *font_small;
    const nu_font_t *font_normal;
    const nu_font_t *font_large;
    uint32_t flags;
};

// The numbers run against the size: LARGE is 1 and SMALL is 3, so a test such as `size > 1`
// selects the smaller displays. Zero is none of the classes.
enum { NU_DISP_SIZE_LARGE = 1, NU_DISP_SIZE_MEDIUM = 2, NU_DISP_SIZE_SMALL = 3 };
#define NU_THEME_DEFAULT_DARK 1

#define NU_THEME_DEFAULT_STYLES(X)                                                                              \
    X(screen) X(scrollbar) X(scrollbar_scrolled) X(card) X(button) X(bg_primary) X(bg_primary_muted)            \
    X(bg_secondary) X(bg_secondary_muted) X(bg_grey) X(bg_white) X(pressed) X(disabled) X(pad_zero) X(pad_tiny) \
    X(pad_small) X(pad_normal) X(pad_gap) X(line_space_large) X(text_center) X(outline_primary)                 \
    X(outline_secondary) X(circle) X(no_radius) X(clip_corner) X(rotary_sensitivity) X(grow)                    \
    X(transition_delayed) X(transition_normal) X(anim_normal) X(anim_fast) X(knob) X(arc_indicator)             \
    X(arc_indicator_primary) X(chart_series) X(chart_indicator) X(chart_bg) X(dropdown_list)                    \
    X(checkbox_marker) X(checkbox_marker_checked) X(switch_knob) X(line) X(table_cell) X(textarea_cursor)       \
    X(textarea_placeholder) X(calendar_bg) X(calendar_day) X(calendar_header) X(menu_bg) X(menu_cont)           \
    X(menu_sidebar_cont) X(menu_main_cont) X(menu_page) X(menu_header_cont) X(menu_header_button)               \
    X(menu_section) X(menu_pressed) X(menu_separator) X(msgbox_backdrop) X(keyboard_button) X(list_bg)          \
    X(list_button) X(list_item_grow) X(outline_inset) X(tab_button_checked) X(led) X(scale)

#define NU_THEME_SIMPLE_STYLES(X) \
    X(screen) X(transparent) X(white) X(light) X(dark) X(dim) X(scrollbar) X(arc_line) X(knob) X(textarea_cursor)

// Turns each list entry into one field, so X(card) becomes `nu_style_t card;`. Names such as
// screen and knob may stand in both lists because each list expands inside its own struct.
#define NU_THEME_STYLE_FIELD_(n) nu_style_t n;
typedef struct {
    NU_THEME_DEFAULT_STYLES(NU_THEME_STYLE_FIELD_)
} nu_theme_default_styles_t;
typedef struct {
    NU_THEME_SIMPLE_STYLES(NU_THEME_STYLE_FIELD_)
} nu_theme_simple_styles_t;
#undef NU_THEME_STYLE_FIELD_
// Adding or removing a list entry changes the size and stops the build until the count here is
// updated too. Equality also shows that the struct holds styles alone, with no padding between
// them.
static_assert(sizeof(nu_theme_default_styles_t) == 67 * sizeof(nu_style_t), "67 default styles");
static_assert(sizeof(nu_theme_simple_styles_t) == 10 * sizeof(nu_style_t), "10 simple styles");

// The base must stay the first field: a pointer to it then has the same address as the whole
// record, which lets a callback given a nu_theme_t pointer cast it back to this type.
typedef struct {
    nu_theme_t base;
    int32_t disp_size;
    int32_t disp_dpi;
    nu_color_t color_scr;
    nu_color_t color_text;
    nu_color_t color_card;
    nu_color_t color_grey;
    bool inited;
    nu_theme_default_styles_t styles;
    // The filters and transitions are held by value, so a style that keeps the address of one
    // depends on this record staying in place.
    nu_color_filter_dsc_t dark_filter;
    nu_color_filter_dsc_t grey_filter;
    nu_style_transition_dsc_t trans_delayed_dsc;
    nu_style_transition_dsc_t trans_normal_dsc;
} nu_theme_default_t;

typedef struct {
    nu_theme_t base;
    nu_theme_simple_styles_t styles;
    bool inited;
} nu_theme_simple_t;

nu_theme_t *nu_theme_default_init(nu_display_t *disp, nu_color_t primary, nu_color_t secondary, bool dark,
                                  const nu_font_t *font);
// With no handle to pass, a caller cannot choose between several default themes.
nu_theme_t *nu_theme_default_get(void);
bool nu_theme_default_is_inited(void);
void nu_theme_default_deinit(void);
nu_theme_t *nu_theme_simple_init(nu_display_t *disp);
nu_theme_t *nu_theme_simple_get(void);
bool nu_theme_simple_is_inited(void);
void nu_theme_simple_deinit(void);

nu_theme_t *nu_theme_get_from_obj(nu_obj_t *obj);
void nu_theme_apply(nu_obj_t *obj);
void nu_theme_set_parent(nu_theme_t *theme, nu_theme_t *parent);
void nu_theme_set_apply_cb(nu_theme_t *theme, nu_theme_apply_cb_t cb);
const nu_font_t *nu_theme_get_font_small(nu_obj_t *obj);
const nu_font_t *nu_theme_get_font_normal(nu_obj_t *obj);
const nu_font_t *nu_theme_get_font_large(nu_obj_t *obj);
nu_color_t nu_theme_get_color_primary(nu_obj_t *obj);
nu_color_t nu_theme_get_color_secondary(nu_obj_t *obj);
nu_color_t nu_theme_white(void);
// The size class of a display by its horizontal resolution.
int32_t nu_theme_disp_size(int32_t hor_res);

void nu_display_set_theme(nu_display_t *disp, nu_theme_t *theme);
nu_theme_t *nu_display_get_theme(nu_display_t *disp);

// The widget class records the themes test for; the widgets fill them in.
// Those listed here have no widget yet.
#define NU_THEMED_CLASSES(X)
// An entry X(foo) would declare `extern const nu_obj_class_t nu_foo_class;`. While the list is
// empty, the expansion declares nothing.
#define NU_THEMED_CLASS_DECL_(n) extern const nu_obj_class_t nu_##n##_class;
NU_THEMED_CLASSES(NU_THEMED_CLASS_DECL_)
#undef NU_THEMED_CLASS_DECL_
#define NU_PART_TEXTAREA_PLACEHOLDER NU_PART_CUSTOM_FIRST
