// The default and simple themes: their style records, built once per process
// and rebuilt in place, and the rules that pick styles for an object.
#include "toolkit/core/nu_theme.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_text.h"
#include <string.h>

// Class records until the widgets provide them: a name and the base object.
#define NU_THEMED_CLASS_DEF_(n) \
    const nu_obj_class_t nu_##n##_class = {&nu_obj_class, NULL, NULL, NULL, NULL, #n, 0, 0, 0, 0, 0, 0};
// Builds two shared sets of style records and hangs pointers to them on widgets. An init function
// fills one record kept in NU_STATE, nu_display_set_theme stores a theme on a display, and
// nu_theme_apply finds it again from an object. That call clears the object, walks its class chain
// and the theme's parent chain, and lets each apply callback choose styles by class, parent,
// sibling index, part and state. Because objects hold addresses into the records, a rebuild
// refills them in place and then reports a style change. A theme has to be initialised before its
// callback is used on objects.
NU_THEMED_CLASSES(NU_THEMED_CLASS_DEF_)
#undef NU_THEMED_CLASS_DEF_

static const uint8_t transition_props[] = {
    NU_STYLE_BG_OPA, NU_STYLE_BG_COLOR, NU_STYLE_TRANSFORM_WIDTH, NU_STYLE_TRANSFORM_HEIGHT,
    NU_STYLE_TRANSLATE_Y, NU_STYLE_TRANSLATE_X, NU_STYLE_TRANSFORM_ROTATION, NU_STYLE_TRANSFORM_SCALE_X,
    NU_STYLE_TRANSFORM_SCALE_Y, NU_STYLE_COLOR_FILTER_OPA, NU_STYLE_COLOR_FILTER_DSC, 0,
};

// Declared ahead because the init functions store these callbacks long before their bodies appear.
void nu_theme_default_apply_cb(nu_theme_t *th, nu_obj_t *obj);
void nu_theme_simple_apply_cb(nu_theme_t *th, nu_obj_t *obj);

// Each use reads NU_STATE again, so DEF turns NULL as soon as deinit clears the slot, while a
// local copy taken earlier still reaches the old record.
#define DEF ((nu_theme_default_t *)NU_STATE->theme_default)
#define SIM ((nu_theme_simple_t *)NU_STATE->theme_simple)

nu_color_t nu_theme_white(void) { return nu_color_hex(0xFFFFFF); }

// Both borders matter: 320 is still SMALL, 321 to 719 is MEDIUM and 720 is already LARGE. Height
// plays no part.
int32_t nu_theme_disp_size(int32_t hor) {
    return hor <= 320 ? NU_DISP_SIZE_SMALL : hor < 720 ? NU_DISP_SIZE_MEDIUM : NU_DISP_SIZE_LARGE;
}

// A length for 160 dpi at the given dpi, never below 1 for a positive length.
static int32_t scale_at(int32_t dpi, int32_t n) {
    // Negative lengths are scaled by magnitude and then negated, so -4 rounds exactly like 4.
    // Without this step a negative product would fall under the 240 test and come back as 1.
    if (n < 0) return -scale_at(dpi, -n);
    // 240 is one and a half pixels times 160, the point where rounding starts to give 2. Zero also
    // ends here and returns 1, which is why the zero paddings below are passed as a literal 0.
    if (n * dpi < 240) return 1;
    // Adding 80, half the divisor, rounds to nearest: 7 at 130 dpi is (910 + 80) / 160 = 6.
    return (n * dpi + 80) / 160;
}
// Gives scale_at(dpi, n) / 2 for non-negative n in one division, and unlike scale_at it may return
// 0. For 8 at 160 dpi: (1280 + 80) / 320 = 4. For 1 at 160 dpi the product 160 is below 240, so
// the result is 0.
static int32_t half_at(int32_t dpi, int32_t n) { return n * dpi < 240 ? 0 : (n * dpi + 80) / 320; }

static nu_color_t darken_filter_cb(const nu_color_filter_dsc_t *, nu_color_t c, nu_opa_t opa) {
    return nu_color_darken(c, opa);
}
// The dark flag is read at call time from the current record, not captured at build time. The NULL
// test is needed because deinit clears that pointer while objects may still refer to the filter;
// the light tone is then used.
static nu_color_t grey_filter_cb(const nu_color_filter_dsc_t *, nu_color_t c, nu_opa_t opa) {
    bool dark = DEF != NULL && (DEF->base.flags & NU_THEME_DEFAULT_DARK);
    nu_color_t tone = dark ? nu_palette_darken(NU_PALETTE_GREY, 2) : nu_palette_lighten(NU_PALETTE_GREY, 2);
    return nu_color_mix(tone, c, opa);
}

// Comparing the 32-bit forms avoids depending on how nu_color_t is laid out.
static bool color_eq(nu_color_t a, nu_color_t b) { return nu_color_to_u32(a) == nu_color_to_u32(b); }

// Derives all styles from t->base, t->disp_dpi and t->disp_size, so the caller must fill those
// first. rebuild must be true exactly when the styles were initialised before.
static void build_default(nu_theme_default_t *t, bool rebuild) {
    nu_theme_default_styles_t *s = &t->styles;
    // The styles struct is walked as an array, so it may hold nothing but nu_style_t members. When
    // one is added or removed, the count 67 has to change here and in nu_theme_default_deinit
    // together.
    nu_style_t *all = reinterpret_cast<nu_style_t *>(s);
    // Resetting drops what the previous build stored. Otherwise a property set only in one mode
    // would survive a switch, such as the button shadow, which the dark build never sets and so
    // would not overwrite.
    for (int i = 0; i < 67; i++) rebuild ? nu_style_reset(&all[i]) : nu_style_init(&all[i]);
    int32_t dpi = t->disp_dpi, size = t->disp_size;
    // Asked with NULL instead of the theme's own display, so the lengths scaled by sys_dpi, such
    // as the button shadow width and the scale lines, need not follow t->disp_dpi.
    int32_t sys_dpi = (int32_t)nu_display_get_dpi(NULL);
    bool dark = t->base.flags & NU_THEME_DEFAULT_DARK;
    auto px = [dpi](int32_t n) { return scale_at(dpi, n); };
    // Two steps set a padding: the width class picks the nominal length, then the density scales
    // it. A MEDIUM display at 130 dpi takes 20 and ends with PAD_DEF = (2600 + 80) / 160 = 16.
    int32_t pad_def_n = size == NU_DISP_SIZE_LARGE ? 24 : size == NU_DISP_SIZE_MEDIUM ? 20 : 16;
    int32_t pad_small_n = size == NU_DISP_SIZE_LARGE ? 14 : size == NU_DISP_SIZE_MEDIUM ? 12 : 10;
    int32_t pad_tiny_n = size == NU_DISP_SIZE_LARGE ? 8 : size == NU_DISP_SIZE_MEDIUM ? 6 : 2;
    int32_t radius_n = size == NU_DISP_SIZE_LARGE ? 12 : 8;
    int32_t PAD_DEF = px(pad_def_n), PAD_SMALL = px(pad_small_n), PAD_TINY = px(pad_tiny_n);
    int32_t RADIUS_DEFAULT = px(radius_n);
    nu_color_t primary = t->base.color_primary, secondary = t->base.color_secondary, white = nu_theme_white();
    nu_color_t grey_main = nu_palette_main(NU_PALETTE_GREY);
    const nu_font_t *font_normal = t->base.font_normal, *font_small = t->base.font_small;

    // These four colours must be assigned before the setters below, which read them from the
    // record. They are the main place where dark and light mode part, so most styles need no test
    // of their own.
    t->color_scr = dark ? nu_color_hex(0x15171A) : nu_palette_lighten(NU_PALETTE_GREY, 4);
    t->color_text = dark ? nu_palette_lighten(NU_PALETTE_GREY, 5) : nu_palette_darken(NU_PALETTE_GREY, 4);
    t->color_card = dark ? nu_color_hex(0x282B30) : white;
    t->color_grey = dark ? nu_color_hex(0x2F3237) : nu_palette_lighten(NU_PALETTE_GREY, 2);
    // The descriptors live in the record because styles are given their addresses; a local
    // variable here would leave those pointers dangling. Both use the same property list and the
    // same 80, and differ only in the value after it, 70 or 0.
    nu_style_transition_dsc_init(&t->trans_delayed_dsc, transition_props, nu_anim_path_linear, 80, 70, NULL);
    nu_style_transition_dsc_init(&t->trans_normal_dsc, transition_props, nu_anim_path_linear, 80, 0, NULL);
    // Filters are kept in the record for the same reason: pressed and disabled store pointers to
    // them.
    nu_color_filter_dsc_init(&t->dark_filter, darken_filter_cb);
    nu_color_filter_dsc_init(&t->grey_filter, grey_filter_cb);

    nu_style_set_bg_opa(&s->screen, 255);
    nu_style_set_bg_color(&s->screen, t->color_scr);
    nu_style_set_text_color(&s->screen, t->color_text);
    // Apart from the checked checkbox marker, no other style in this theme sets a font, so a font
    // change reaches most widgets through the screen style.
    nu_style_set_text_font(&s->screen, font_normal);
    nu_style_set_pad_row(&s->screen, PAD_SMALL);
    nu_style_set_pad_column(&s->screen, PAD_SMALL);
    // The division comes first and drops the remainder, then the shift multiplies by 256: 130 dpi
    // gives 32 << 8 = 8192.
    nu_style_set_rotary_sensitivity(&s->screen, (dpi / 4) << 8);

    // In dark mode a darker grey is taken so that the bar does not stand out too strongly from the
    // near-black screen colour.
    nu_style_set_bg_color(&s->scrollbar, dark ? nu_palette_darken(NU_PALETTE_GREY, 2) : grey_main);
    nu_style_set_radius(&s->scrollbar, NU_RADIUS_CIRCLE);
    nu_style_set_pad_left(&s->scrollbar, px(7));
    nu_style_set_pad_right(&s->scrollbar, px(7));
    nu_style_set_pad_top(&s->scrollbar, px(7));
    nu_style_set_pad_bottom(&s->scrollbar, px(7));
    nu_style_set_width(&s->scrollbar, px(5));
    nu_style_set_bg_opa(&s->scrollbar, 102);
    nu_style_set_transition(&s->scrollbar, &t->trans_normal_dsc);
    // Only the opacity differs from the resting scrollbar, rising from 102 to 255. Everything else
    // still comes from the scrollbar style, and since NU_STYLE_BG_OPA is in transition_props, the
    // change can be animated.
    nu_style_set_bg_opa(&s->scrollbar_scrolled, 255);

    // Base look for most containers and input widgets. Rules in the apply callback add it first
    // and then put smaller styles over it, such as pad_small or menu_bg, which replace single
    // properties.
    nu_style_set_radius(&s->card, RADIUS_DEFAULT);
    nu_style_set_bg_opa(&s->card, 255);
    nu_style_set_bg_color(&s->card, t->color_card);
    nu_style_set_border_color(&s->card, t->color_grey);
    nu_style_set_border_width(&s->card, px(2));
    nu_style_set_border_post(&s->card, true);
    nu_style_set_text_color(&s->card, t->color_text);
    nu_style_set_pad_all(&s->card, PAD_DEF);
    nu_style_set_pad_row(&s->card, PAD_SMALL);
    nu_style_set_pad_column(&s->card, PAD_SMALL);
    nu_style_set_line_color(&s->card, grey_main);
    nu_style_set_line_width(&s->card, px(1));

    // Buttons have their own radius steps, 16, 12 and 8, while RADIUS_DEFAULT is made from 12, 8
    // and 8. The two agree only on a SMALL display.
    nu_style_set_radius(&s->button, px(size == NU_DISP_SIZE_LARGE ? 16 : size == NU_DISP_SIZE_MEDIUM ? 12 : 8));
    nu_style_set_bg_opa(&s->button, 255);
    nu_style_set_bg_color(&s->button, t->color_grey);
    // Shadows are set in light mode alone; in dark mode the properties stay unset after the reset
    // above.
    if (!dark) {
        nu_style_set_shadow_color(&s->button, grey_main);
        nu_style_set_shadow_width(&s->button, scale_at(sys_dpi, 3));
        nu_style_set_shadow_opa(&s->button, 127);
        nu_style_set_shadow_offset_y(&s->button, px(scale_at(sys_dpi, 4)));
    }
    nu_style_set_text_color(&s->button, t->color_text);
    nu_style_set_pad_hor(&s->button, PAD_DEF);
    nu_style_set_pad_ver(&s->button, PAD_SMALL);
    nu_style_set_pad_column(&s->button, px(5));
    nu_style_set_pad_row(&s->button, px(5));

    // Solid fills carry white text at full opacity. Muted fills use the same colour for background
    // and text, with the background at 51 of 255, one fifth, so that the text stays readable on
    // the faint tint.
    struct {
        nu_style_t *st;
        nu_color_t bg, text;
        nu_opa_t opa;
    } fills[] = {
        {&s->bg_primary, primary, white, 255},       {&s->bg_primary_muted, primary, primary, 51},
        {&s->bg_secondary, secondary, white, 255},   {&s->bg_secondary_muted, secondary, secondary, 51},
    };
    for (auto &f : fills) {
        nu_style_set_bg_color(f.st, f.bg);
        nu_style_set_text_color(f.st, f.text);
        nu_style_set_bg_opa(f.st, f.opa);
    }
    nu_style_set_bg_color(&s->bg_grey, t->color_grey);
    nu_style_set_bg_opa(&s->bg_grey, 255);
    nu_style_set_text_color(&s->bg_grey, t->color_text);
    // White in light mode only: the colour is that of a card, which is 0x282B30 in dark mode.
    nu_style_set_bg_color(&s->bg_white, t->color_card);
    nu_style_set_bg_opa(&s->bg_white, 255);
    nu_style_set_text_color(&s->bg_white, t->color_text);

    // Pressed and disabled change no colour directly. They filter whatever colours the widget
    // already has, lightly at 35 of 255 for pressed and about half at 127 for disabled, so one
    // style serves widgets of any colour.
    nu_style_set_color_filter_dsc(&s->pressed, &t->dark_filter);
    nu_style_set_color_filter_opa(&s->pressed, 35);
    nu_style_set_color_filter_dsc(&s->disabled, &t->grey_filter);
    nu_style_set_color_filter_opa(&s->disabled, 127);

    // Each value goes to the four sides and to both gaps, so adding one of these over a card
    // replaces its row and column spacing as well as its padding.
    struct {
        nu_style_t *st;
        int32_t pad;
    } pads[] = {{&s->pad_zero, 0}, {&s->pad_tiny, PAD_TINY}, {&s->pad_small, PAD_SMALL}, {&s->pad_normal, PAD_DEF}};
    for (auto &p : pads) {
        nu_style_set_pad_all(p.st, p.pad);
        nu_style_set_pad_row(p.st, p.pad);
        nu_style_set_pad_column(p.st, p.pad);
    }
    nu_style_set_pad_row(&s->pad_gap, px(10));
    nu_style_set_pad_column(&s->pad_gap, px(10));
    nu_style_set_text_line_space(&s->line_space_large, px(20));
    nu_style_set_text_align(&s->text_center, NU_TEXT_ALIGN_CENTER);

    // The 3-unit pad leaves a gap between widget and outline. outline_secondary sets no pad of its
    // own, and outline_inset later replaces this one where an outline would not fit outside.
    nu_style_set_outline_color(&s->outline_primary, primary);
    nu_style_set_outline_width(&s->outline_primary, px(3));
    nu_style_set_outline_pad(&s->outline_primary, px(3));
    nu_style_set_outline_opa(&s->outline_primary, 127);
    nu_style_set_outline_color(&s->outline_secondary, secondary);
    nu_style_set_outline_width(&s->outline_secondary, px(3));
    nu_style_set_outline_opa(&s->outline_secondary, 127);

    nu_style_set_radius(&s->circle, NU_RADIUS_CIRCLE);
    nu_style_set_radius(&s->no_radius, 0);
    nu_style_set_clip_corner(&s->clip_corner, true);
    nu_style_set_border_post(&s->clip_corner, true);
    nu_style_set_rotary_sensitivity(&s->rotary_sensitivity, (dpi / 4) << 8);
    // Both properties are listed in transition_props, so the growth can run as an animation when a
    // transition style is added along with it.
    nu_style_set_transform_width(&s->grow, px(3));
    nu_style_set_transform_height(&s->grow, px(3));
    nu_style_set_transition(&s->transition_delayed, &t->trans_delayed_dsc);
    nu_style_set_transition(&s->transition_normal, &t->trans_normal_dsc);
    nu_style_set_anim_duration(&s->anim_normal, 200);
    nu_style_set_anim_duration(&s->anim_fast, 120);

    nu_style_set_bg_color(&s->knob, primary);
    nu_style_set_bg_opa(&s->knob, 255);
    nu_style_set_pad_all(&s->knob, px(6));
    nu_style_set_radius(&s->knob, NU_RADIUS_CIRCLE);

    // Used for the background arc and for the indicator arc alike. arc_indicator_primary is then
    // added to the indicator and changes nothing but the colour, so width and rounding stay equal.
    nu_style_set_arc_color(&s->arc_indicator, t->color_grey);
    nu_style_set_arc_width(&s->arc_indicator, px(15));
    nu_style_set_arc_rounded(&s->arc_indicator, true);
    nu_style_set_arc_color(&s->arc_indicator_primary, primary);

    // Line width, point size, radius and column gap sit in one style because it is added to the
    // chart's items whatever form the series take, and to its cursor too.
    nu_style_set_line_width(&s->chart_series, px(3));
    nu_style_set_radius(&s->chart_series, px(3));
    nu_style_set_width(&s->chart_series, px(8));
    nu_style_set_height(&s->chart_series, px(8));
    nu_style_set_pad_column(&s->chart_series, px(2));
    nu_style_set_radius(&s->chart_indicator, NU_RADIUS_CIRCLE);
    nu_style_set_width(&s->chart_indicator, px(8));
    nu_style_set_height(&s->chart_indicator, px(8));
    nu_style_set_bg_color(&s->chart_indicator, primary);
    nu_style_set_bg_opa(&s->chart_indicator, 255);
    // Switches off the border_post that card sets; it takes effect because the chart adds card
    // before chart_bg. The line colour replaces the card's in the same way.
    nu_style_set_border_post(&s->chart_bg, false);
    nu_style_set_pad_column(&s->chart_bg, px(10));
    nu_style_set_line_color(&s->chart_bg, t->color_grey);

    // Passed without px, so this limit stays at 260 whatever the density.
    nu_style_set_max_height(&s->dropdown_list, 260);

    nu_style_set_pad_all(&s->checkbox_marker, px(3));
    nu_style_set_border_width(&s->checkbox_marker, px(2));
    nu_style_set_border_color(&s->checkbox_marker, primary);
    nu_style_set_bg_color(&s->checkbox_marker, t->color_card);
    nu_style_set_bg_opa(&s->checkbox_marker, 255);
    // Half the usual corner radius, since the marker is small: with radius_n at 8 and 160 dpi this
    // is 4.
    nu_style_set_radius(&s->checkbox_marker, half_at(dpi, radius_n));
    // The mark is given as a string and not as an image record, which is why a text colour and a
    // font are set along with it.
    nu_style_set_bg_image_src(&s->checkbox_marker_checked, "\xEF\x80\x8C");
    nu_style_set_text_color(&s->checkbox_marker_checked, white);
    nu_style_set_text_font(&s->checkbox_marker_checked, font_small);

    // The switch adds this style to its knob after knob and bg_white. The negative padding thereby
    // replaces the 6-unit padding of knob, and the plain white replaces the card colour, so the
    // knob is white in dark mode too.
    nu_style_set_pad_all(&s->switch_knob, -px(4));
    nu_style_set_bg_color(&s->switch_knob, white);

    nu_style_set_line_width(&s->line, 1);
    nu_style_set_line_color(&s->line, t->color_text);

    nu_style_set_border_width(&s->table_cell, px(1));
    nu_style_set_border_color(&s->table_cell, t->color_grey);
    nu_style_set_border_side(&s->table_cell, NU_BORDER_SIDE_TOP | NU_BORDER_SIDE_BOTTOM);

    // The cursor is nothing but a left border, a vertical stroke before the letter. The padding of
    // -px(1) shifts it so that it sits between two letters.
    nu_style_set_border_color(&s->textarea_cursor, t->color_text);
    nu_style_set_border_width(&s->textarea_cursor, px(2));
    nu_style_set_pad_left(&s->textarea_cursor, -px(1));
    nu_style_set_border_side(&s->textarea_cursor, NU_BORDER_SIDE_LEFT);
    nu_style_set_anim_duration(&s->textarea_cursor, 400);
    nu_style_set_text_color(&s->textarea_placeholder,
                            dark ? nu_palette_darken(NU_PALETTE_GREY, 2) : nu_palette_lighten(NU_PALETTE_GREY, 1));

    nu_style_set_pad_all(&s->calendar_bg, PAD_SMALL);
    // Halved after scaling: on a MEDIUM display at 160 dpi pad_small_n is 12 and the gap becomes
    // (1920 + 80) / 320 = 6.
    nu_style_set_pad_gap(&s->calendar_bg, half_at(dpi, pad_small_n));
    nu_style_set_border_width(&s->calendar_day, px(1));
    nu_style_set_border_color(&s->calendar_day, t->color_grey);
    nu_style_set_bg_color(&s->calendar_day, t->color_card);
    nu_style_set_bg_opa(&s->calendar_day, 51);
    nu_style_set_pad_hor(&s->calendar_header, PAD_SMALL);
    nu_style_set_pad_top(&s->calendar_header, PAD_SMALL);
    nu_style_set_pad_bottom(&s->calendar_header, PAD_TINY);
    nu_style_set_pad_gap(&s->calendar_header, PAD_SMALL);

    // Added over card, these values take away its padding, gaps, corners and visible border, so
    // that the menu's inner containers can reach the edges. Clipping keeps their content inside.
    nu_style_set_pad_all(&s->menu_bg, 0);
    nu_style_set_pad_gap(&s->menu_bg, 0);
    nu_style_set_radius(&s->menu_bg, 0);
    nu_style_set_clip_corner(&s->menu_bg, true);
    nu_style_set_border_side(&s->menu_bg, NU_BORDER_SIDE_NONE);
    nu_style_set_pad_hor(&s->menu_cont, PAD_SMALL);
    nu_style_set_pad_ver(&s->menu_cont, PAD_SMALL);
    nu_style_set_pad_gap(&s->menu_cont, PAD_SMALL);
    nu_style_set_border_width(&s->menu_cont, px(1));
    nu_style_set_border_opa(&s->menu_cont, 25);
    nu_style_set_border_color(&s->menu_cont, t->color_text);
    // Width, colour and opacity of a border are prepared, but no side is selected, so none shows
    // until another style names one. The sidebar below uses the same values with its right side
    // switched on.
    nu_style_set_border_side(&s->menu_cont, NU_BORDER_SIDE_NONE);
    nu_style_set_pad_all(&s->menu_sidebar_cont, 0);
    nu_style_set_pad_gap(&s->menu_sidebar_cont, 0);
    nu_style_set_border_width(&s->menu_sidebar_cont, px(1));
    nu_style_set_border_opa(&s->menu_sidebar_cont, 25);
    nu_style_set_border_color(&s->menu_sidebar_cont, t->color_text);
    nu_style_set_border_side(&s->menu_sidebar_cont, NU_BORDER_SIDE_RIGHT);
    nu_style_set_pad_all(&s->menu_main_cont, 0);
    nu_style_set_pad_gap(&s->menu_main_cont, 0);
    // Only the sides and the gaps are cleared; top and bottom padding are left to other styles.
    nu_style_set_pad_hor(&s->menu_page, 0);
    nu_style_set_pad_gap(&s->menu_page, 0);
    nu_style_set_pad_hor(&s->menu_header_cont, PAD_SMALL);
    nu_style_set_pad_ver(&s->menu_header_cont, PAD_TINY);
    nu_style_set_pad_gap(&s->menu_header_cont, PAD_SMALL);
    nu_style_set_pad_hor(&s->menu_header_button, PAD_TINY);
    nu_style_set_pad_ver(&s->menu_header_button, PAD_TINY);
    // Header buttons have already received the normal button look, so fill and shadow are hidden
    // through zero opacity. menu_pressed, added for the pressed state, brings a grey fill back at
    // 51.
    nu_style_set_shadow_opa(&s->menu_header_button, 0);
    nu_style_set_bg_opa(&s->menu_header_button, 0);
    nu_style_set_text_color(&s->menu_header_button, t->color_text);
    nu_style_set_radius(&s->menu_section, RADIUS_DEFAULT);
    nu_style_set_clip_corner(&s->menu_section, true);
    nu_style_set_bg_opa(&s->menu_section, 255);
    nu_style_set_bg_color(&s->menu_section, t->color_card);
    nu_style_set_text_color(&s->menu_section, t->color_text);
    nu_style_set_bg_opa(&s->menu_pressed, 51);
    nu_style_set_bg_color(&s->menu_pressed, grey_main);
    // A separator is invisible and exists only as empty height, PAD_TINY above and below.
    nu_style_set_bg_opa(&s->menu_separator, 0);
    nu_style_set_pad_ver(&s->menu_separator, PAD_TINY);

    nu_style_set_bg_color(&s->msgbox_backdrop, grey_main);
    nu_style_set_bg_opa(&s->msgbox_backdrop, 127);
    // Keys sit close together, so the shadow inherited from button is removed. On a SMALL display
    // the corner is halved as well, 4 instead of 8 at 160 dpi.
    nu_style_set_shadow_width(&s->keyboard_button, 0);
    nu_style_set_radius(&s->keyboard_button, size == NU_DISP_SIZE_SMALL ? half_at(dpi, 8) : RADIUS_DEFAULT);

    // Side padding is kept while vertical padding and gaps go, so rows touch one another and their
    // bottom borders form continuous dividers.
    nu_style_set_pad_hor(&s->list_bg, PAD_DEF);
    nu_style_set_pad_ver(&s->list_bg, 0);
    nu_style_set_pad_gap(&s->list_bg, 0);
    nu_style_set_clip_corner(&s->list_bg, true);
    nu_style_set_border_width(&s->list_button, px(1));
    nu_style_set_border_color(&s->list_button, t->color_grey);
    nu_style_set_border_side(&s->list_button, NU_BORDER_SIDE_BOTTOM);
    nu_style_set_pad_all(&s->list_button, PAD_SMALL);
    nu_style_set_pad_column(&s->list_button, PAD_SMALL);
    // Must match the horizontal padding of list_bg: a grown row widens by PAD_DEF and so covers
    // that padding up to the edge of the list.
    nu_style_set_transform_width(&s->list_item_grow, PAD_DEF);
    // A negative pad draws the outline inside the object, for places such as a tab bar where an
    // outer one would be cut off. Add it after outline_primary, whose positive pad it replaces.
    nu_style_set_outline_pad(&s->outline_inset, -px(2));

    nu_style_set_border_color(&s->tab_button_checked, primary);
    // Doubling the rounded value is not the same as scaling 4: at 130 dpi px(2) is 2, giving 4,
    // while px(4) would be 3. The top padding uses the same expression, which balances the bottom
    // border and keeps the label centred.
    nu_style_set_border_width(&s->tab_button_checked, 2 * px(2));
    nu_style_set_border_side(&s->tab_button_checked, NU_BORDER_SIDE_BOTTOM);
    nu_style_set_pad_top(&s->tab_button_checked, 2 * px(2));

    nu_style_set_bg_opa(&s->led, 255);
    nu_style_set_bg_color(&s->led, white);
    nu_style_set_bg_grad_color(&s->led, grey_main);
    nu_style_set_radius(&s->led, NU_RADIUS_CIRCLE);
    nu_style_set_shadow_width(&s->led, px(15));
    nu_style_set_shadow_color(&s->led, white);
    nu_style_set_shadow_spread(&s->led, px(5));

    nu_style_set_line_color(&s->scale, t->color_text);
    nu_style_set_line_width(&s->scale, scale_at(sys_dpi, 2));
    nu_style_set_arc_color(&s->scale, t->color_text);
    nu_style_set_arc_width(&s->scale, scale_at(sys_dpi, 2));
}

// Creates the theme on the first call and refreshes it on later ones. There is one record per
// process, so a call for another display with other values restyles all objects that use this
// theme. A NULL disp means the default display.
nu_theme_t *nu_theme_default_init(nu_display_t *disp, nu_color_t primary, nu_color_t secondary, bool dark,
                                  const nu_font_t *font) {
    if (!nu_theme_default_is_inited() && DEF == NULL) {
        // Zeroed memory matters: inited reads as false, so the comparison below is skipped and the
        // first build initialises the styles instead of resetting them.
        NU_STATE->theme_default = nu_malloc_zeroed(sizeof(nu_theme_default_t));
        NU_CHECK(DEF != NULL, "out of memory");
    }
    nu_theme_default_t *t = DEF;
    nu_display_t *d = disp != NULL ? disp : nu_display_get_default();
    int32_t dpi = (int32_t)nu_display_get_dpi(d);
    int32_t size = nu_theme_disp_size(nu_display_get_horizontal_resolution(d));
    // An unchanged request returns early and spares a full rebuild and redraw. The size is
    // compared as a class, so going from 400 to 500 pixels wide counts as no change. The flag test
    // relies on NU_THEME_DEFAULT_DARK being 1, since it is compared with a bool.
    if (t->inited && t->disp_dpi == dpi && t->disp_size == size && color_eq(t->base.color_primary, primary) &&
        color_eq(t->base.color_secondary, secondary) && (t->base.flags & NU_THEME_DEFAULT_DARK) == (uint32_t)dark &&
        t->base.font_small == font)
        return &t->base;
    bool rebuild = t->inited;
    t->disp_size = size;
    t->disp_dpi = dpi;
    t->base.color_primary = primary;
    t->base.disp = d;
    // All three sizes get the same font, so comparing font_small in the test above covers the
    // other two.
    t->base.font_small = t->base.font_normal = t->base.font_large = font;
    t->base.color_secondary = secondary;
    t->base.apply_cb = nu_theme_default_apply_cb;
    t->base.flags = dark ? NU_THEME_DEFAULT_DARK : 0;
    // Has to follow the assignments above, because the build reads colours, fonts, flags, density
    // and size from the record.
    build_default(t, rebuild);
    // A theme not yet set on the given display has no need to trigger a restyle. NULL is passed
    // because the whole set changed and not one style.
    if (disp == NULL || nu_display_get_theme(disp) == &t->base) nu_obj_report_style_change(NULL);
    // Set last, so nu_theme_default_get still returns NULL while the first build is running.
    t->inited = true;
    return &t->base;
}

nu_theme_t *nu_theme_default_get(void) { return nu_theme_default_is_inited() ? &DEF->base : NULL; }
bool nu_theme_default_is_inited(void) { return DEF != NULL && DEF->inited; }

// The styles are emptied; the record stays to the collector, since objects
// still point into it.
void nu_theme_default_deinit(void) {
    // A local copy is needed because DEF is cleared at the end of the function.
    nu_theme_default_t *t = DEF;
    if (t == NULL) return;
    // A record that was allocated but never finished holds no initialised styles, so there is
    // nothing to reset.
    if (t->inited) {
        nu_style_t *all = reinterpret_cast<nu_style_t *>(&t->styles);
        for (int i = 0; i < 67; i++) nu_style_reset(&all[i]);
    }
    t->inited = false;
    // The next init finds no record and allocates a fresh one; the old one is not reused.
    NU_STATE->theme_default = NULL;
}

// Works like build_default with ten styles, but takes raw pixel values and depends on neither
// density, display size nor mode. The count 10 must match the struct and the loop in
// nu_theme_simple_deinit.
static void build_simple(nu_theme_simple_t *t, bool rebuild) {
    nu_theme_simple_styles_t *s = &t->styles;
    nu_style_t *all = reinterpret_cast<nu_style_t *>(s);
    for (int i = 0; i < 10; i++) rebuild ? nu_style_reset(&all[i]) : nu_style_init(&all[i]);
    nu_color_t white = nu_theme_white();
    nu_style_set_bg_opa(&s->screen, 255);
    nu_style_set_bg_color(&s->screen, nu_palette_lighten(NU_PALETTE_GREY, 4));
    nu_style_set_text_color(&s->screen, nu_palette_darken(NU_PALETTE_GREY, 2));
    nu_style_set_bg_opa(&s->transparent, 0);
    struct {
        nu_style_t *st;
        nu_color_t c;
    } tones[] = {{&s->white, white},
                 {&s->light, nu_palette_lighten(NU_PALETTE_GREY, 2)},
                 {&s->dark, nu_palette_main(NU_PALETTE_GREY)},
                 {&s->dim, nu_palette_darken(NU_PALETTE_GREY, 2)}};
    // Fill, line and arc get the same tone, so one style can serve a button, a chart line or an
    // arc without the callback having to tell them apart.
    for (auto &tn : tones) {
        nu_style_set_bg_opa(tn.st, 255);
        nu_style_set_bg_color(tn.st, tn.c);
        nu_style_set_line_width(tn.st, 1);
        nu_style_set_line_color(tn.st, tn.c);
        nu_style_set_arc_width(tn.st, 2);
        nu_style_set_arc_color(tn.st, tn.c);
    }
    nu_style_set_bg_opa(&s->scrollbar, 255);
    nu_style_set_bg_color(&s->scrollbar, nu_palette_main(NU_PALETTE_GREY));
    nu_style_set_width(&s->scrollbar, 2);
    nu_style_set_arc_width(&s->arc_line, 6);
    nu_style_set_pad_all(&s->knob, 5);
    nu_style_set_border_side(&s->textarea_cursor, NU_BORDER_SIDE_LEFT);
    nu_style_set_border_color(&s->textarea_cursor, nu_palette_darken(NU_PALETTE_GREY, 2));
    nu_style_set_border_width(&s->textarea_cursor, 2);
    nu_style_set_bg_opa(&s->textarea_cursor, 0);
    nu_style_set_anim_duration(&s->textarea_cursor, 500);
}

// Has no colours or font to compare, so each call rebuilds the styles. Font and callback are
// fixed.
nu_theme_t *nu_theme_simple_init(nu_display_t *disp) {
    if (SIM == NULL) {
        NU_STATE->theme_simple = nu_malloc_zeroed(sizeof(nu_theme_simple_t));
        NU_CHECK(SIM != NULL, "out of memory");
    }
    nu_theme_simple_t *t = SIM;
    const nu_font_t *f = &nu_font_montserrat_14;
    t->base.font_small = t->base.font_normal = t->base.font_large = f;
    t->base.apply_cb = nu_theme_simple_apply_cb;
    t->base.disp = disp;
    // inited is passed before it is set to true below, which tells the first build from later
    // ones.
    build_simple(t, t->inited);
    if (disp == NULL || nu_display_get_theme(disp) == &t->base) nu_obj_report_style_change(NULL);
    t->inited = true;
    return &t->base;
}

nu_theme_t *nu_theme_simple_get(void) { return nu_theme_simple_is_inited() ? &SIM->base : NULL; }
bool nu_theme_simple_is_inited(void) { return SIM != NULL && SIM->inited; }
void nu_theme_simple_deinit(void) {
    nu_theme_simple_t *t = SIM;
    if (t == NULL) return;
    // Same order as for the default theme: empty the styles, drop the flag, then forget the
    // record.
    if (t->inited) {
        nu_style_t *all = reinterpret_cast<nu_style_t *>(&t->styles);
        for (int i = 0; i < 10; i++) nu_style_reset(&all[i]);
    }
    t->inited = false;
    NU_STATE->theme_simple = NULL;
}

// ---- Applying ----

static bool is(const nu_obj_t *o, const nu_obj_class_t *c) { return o != NULL && nu_obj_check_type(o, c); }

// Expects locals named obj and s, so both apply callbacks can use it with their own style structs.
// It is a plain expression, which lets several calls be joined by commas into one statement under
// an if without braces.
#define ADD(st, sel) nu_obj_add_style(obj, &s->st, (sel))

// Order carries meaning here: general styles are added first and the ones that correct them
// afterwards. A selector joins a part with states, and 0 stands for the main part in its normal
// state.
void nu_theme_default_apply_cb(nu_theme_t *th, nu_obj_t *obj) {
    nu_theme_default_t *t = reinterpret_cast<nu_theme_default_t *>(th);
    nu_theme_default_styles_t *s = &t->styles;
    nu_obj_t *parent = obj->parent;
    const uint32_t SB = NU_PART_SCROLLBAR, SBS = NU_PART_SCROLLBAR | NU_STATE_SCROLLED;
    const uint32_t FK = NU_STATE_FOCUS_KEY, ED = NU_STATE_EDITED, PR = NU_STATE_PRESSED, CH = NU_STATE_CHECKED;
    const uint32_t DI = NU_STATE_DISABLED, IT = NU_PART_ITEMS, IN = NU_PART_INDICATOR, KN = NU_PART_KNOB;
    const uint32_t SE = NU_PART_SELECTED;
    // An object without a parent is a screen. It has to be handled first, since the code below
    // reads parent->parent.
    if (parent == NULL) {
        ADD(screen, 0), ADD(scrollbar, SB), ADD(scrollbar_scrolled, SBS);
        return;
    }
    nu_obj_t *gp = parent->parent;
    // Tab views and windows are built from plain objects, so the position among siblings is the
    // only way to tell a header from a content area.
    int32_t idx = nu_obj_get_index(obj);
    bool in_msgbox = is(parent, &nu_msgbox_class);
    auto scrollbars = [&] { ADD(scrollbar, SB), ADD(scrollbar_scrolled, SBS); };
    // Works as the first test only because the class check is exact; if derived classes matched
    // too, the branches for buttons, sliders and others would never be reached.
    if (is(obj, &nu_obj_class)) {
        // The second child of a tab view, which holds the pages, stays unstyled so that the tab
        // view's own background shows.
        if (is(parent, &nu_tabview_class) && idx == 1) return;
        if (is(parent, &nu_tabview_class) && idx == 0) {
            ADD(bg_white, 0), ADD(outline_primary, FK), ADD(outline_inset, FK);
        } else if (is(gp, &nu_tabview_class)) {
            // Plain objects two levels below a tab view are treated as its pages, each with its
            // own padding and scrollbars.
            ADD(pad_normal, 0), ADD(rotary_sensitivity, 0), scrollbars();
        } else if (idx == 0 && is(parent, &nu_win_class)) {
            ADD(bg_grey, 0), ADD(pad_tiny, 0);
        } else if (idx == 1 && is(parent, &nu_win_class)) {
            ADD(screen, 0), ADD(pad_normal, 0), scrollbars();
        } else if (is(parent, &nu_calendar_class)) {
        } else {
            // Reached by ordinary containers. Plain objects inside a calendar were caught by the
            // empty branch before and get no style at all.
            ADD(card, 0), scrollbars();
            if (in_msgbox) ADD(pad_tiny, 0);
        }
        return;
    }
    // Stays true when the widget may receive tight padding inside a message box at the end of the
    // function. Branches that need to keep their own padding, or that are parts of the box, clear
    // it.
    bool m = true;
    // Shared by ordinary buttons and by those in a message box's header and footer. The delayed
    // transition belongs to the resting state and the undelayed one to the pressed state.
    auto button_look = [&] {
        ADD(button, 0), ADD(bg_primary, 0), ADD(transition_delayed, 0), ADD(pressed, PR),
            ADD(transition_normal, PR), ADD(outline_primary, FK);
    };
    if (is(obj, &nu_button_class)) {
        // A button whose parent is the first child of a tab view is a tab. It gets no fill at
        // rest, and a tint with an underline when checked.
        if (parent != NULL && nu_obj_get_index(parent) == 0 && is(gp, &nu_tabview_class)) {
            ADD(pressed, PR), ADD(bg_primary_muted, CH), ADD(tab_button_checked, CH), ADD(outline_primary, FK),
                ADD(outline_secondary, ED), ADD(outline_inset, FK);
            m = false;
        } else {
            button_look();
            ADD(grow, PR), ADD(bg_secondary, CH), ADD(disabled, DI);
            // Follows button_look on purpose, so that menu_header_button can hide the fill and
            // shadow just added.
            if (is(parent, &nu_menu_sidebar_header_cont_class) || is(parent, &nu_menu_main_header_cont_class))
                ADD(menu_header_button, 0), ADD(menu_pressed, PR);
        }
    } else if (is(obj, &nu_line_class)) {
        ADD(line, 0);
    } else if (is(obj, &nu_buttonmatrix_class)) {
        // Inside a calendar the matrix is the grid of days. It gets no card of its own because the
        // calendar already has one.
        if (is(parent, &nu_calendar_class)) {
            ADD(calendar_bg, 0), ADD(outline_primary, FK), ADD(outline_secondary, ED), ADD(calendar_day, IT),
                ADD(pressed, IT | PR), ADD(disabled, IT | DI), ADD(outline_primary, IT | FK),
                ADD(outline_secondary, IT | ED);
            m = false;
        } else {
            ADD(card, 0), ADD(outline_primary, FK), ADD(outline_secondary, ED), ADD(button, IT),
                ADD(disabled, IT | DI), ADD(pressed, IT | PR), ADD(bg_primary, IT | CH), ADD(outline_primary, IT | FK),
                ADD(outline_secondary, IT | ED);
        }
    } else if (is(obj, &nu_bar_class) || is(obj, &nu_slider_class)) {
        // A muted track under a solid indicator of the same colour makes the filled part stand
        // out. The knob is left to the slider, the only difference between the two widgets here.
        ADD(bg_primary_muted, 0), ADD(circle, 0), ADD(outline_primary, FK), ADD(outline_secondary, ED),
            ADD(bg_primary, IN), ADD(circle, IN);
        if (is(obj, &nu_slider_class))
            ADD(knob, KN), ADD(grow, KN | PR), ADD(transition_delayed, KN), ADD(transition_normal, KN | PR);
    } else if (is(obj, &nu_table_class)) {
        // pad_zero and no_radius come after card and undo its padding and corners, so the cells
        // reach the border. The cells then bring their own padding.
        ADD(card, 0), ADD(pad_zero, 0), ADD(no_radius, 0), ADD(outline_primary, FK), ADD(outline_secondary, ED),
            scrollbars();
        ADD(bg_white, IT), ADD(table_cell, IT), ADD(pad_normal, IT), ADD(pressed, IT | PR),
            ADD(bg_primary, IT | FK), ADD(bg_secondary, IT | ED);
    } else if (is(obj, &nu_checkbox_class)) {
        // The marker box is added before bg_primary for the checked state, so checking turns the
        // box solid, and checkbox_marker_checked puts the mark on top.
        ADD(pad_gap, 0), ADD(outline_primary, FK), ADD(disabled, IN | DI), ADD(checkbox_marker, IN),
            ADD(bg_primary, IN | CH), ADD(checkbox_marker_checked, IN | CH), ADD(pressed, IN | PR),
            ADD(grow, IN | PR), ADD(transition_normal, IN | PR), ADD(transition_delayed, IN);
    } else if (is(obj, &nu_switch_class)) {
        ADD(bg_grey, 0), ADD(circle, 0), ADD(anim_fast, 0), ADD(disabled, DI), ADD(outline_primary, FK),
            ADD(bg_primary, IN | CH), ADD(circle, IN), ADD(disabled, IN | DI), ADD(knob, KN), ADD(bg_white, KN),
            ADD(switch_knob, KN), ADD(disabled, KN | DI), ADD(transition_normal, IN | CH), ADD(transition_normal, IN);
    } else if (is(obj, &nu_chart_class)) {
        ADD(card, 0), ADD(pad_small, 0), ADD(chart_bg, 0), scrollbars();
        ADD(chart_series, IT), ADD(chart_indicator, IN), ADD(chart_series, NU_PART_CURSOR);
    } else if (is(obj, &nu_roller_class)) {
        ADD(card, 0), ADD(anim_normal, 0), ADD(line_space_large, 0), ADD(text_center, 0), ADD(outline_primary, FK),
            ADD(outline_secondary, ED), ADD(bg_primary, SE);
    } else if (is(obj, &nu_dropdown_class)) {
        ADD(card, 0), ADD(pad_small, 0), ADD(transition_delayed, 0), ADD(transition_normal, PR), ADD(pressed, PR),
            ADD(outline_primary, FK), ADD(outline_secondary, ED), ADD(transition_normal, IN), ADD(disabled, DI);
    } else if (is(obj, &nu_dropdownlist_class)) {
        // The open list is an object of its own class, so it is styled apart from the closed
        // dropdown. SE | CH marks the chosen option, SE | PR the one being pressed.
        ADD(card, 0), ADD(clip_corner, 0), ADD(line_space_large, 0), ADD(dropdown_list, 0), scrollbars();
        ADD(bg_white, SE), ADD(bg_primary, SE | CH), ADD(pressed, SE | PR);
    } else if (is(obj, &nu_arc_class) || is(obj, &nu_spinner_class)) {
        ADD(arc_indicator, 0), ADD(arc_indicator, IN), ADD(arc_indicator_primary, IN);
        if (is(obj, &nu_arc_class)) ADD(knob, KN);
    } else if (is(obj, &nu_textarea_class)) {
        ADD(card, 0), ADD(pad_small, 0), ADD(disabled, DI), ADD(outline_primary, FK), ADD(outline_secondary, ED),
            scrollbars();
        // The cursor style is bound to the focused state, so an unfocused text area gets no cursor
        // stroke from it.
        ADD(textarea_cursor, NU_PART_CURSOR | NU_STATE_FOCUSED), ADD(textarea_placeholder, NU_PART_TEXTAREA_PLACEHOLDER);
    } else if (is(obj, &nu_calendar_class)) {
        ADD(card, 0), ADD(pad_zero, 0);
    } else if (is(obj, &nu_calendar_header_arrow_class) || is(obj, &nu_calendar_header_dropdown_class)) {
        ADD(calendar_header, 0);
    } else if (is(obj, &nu_keyboard_class)) {
        ADD(screen, 0);
        if (t->disp_size == NU_DISP_SIZE_LARGE) ADD(pad_small, 0);
        else ADD(pad_tiny, 0);
        // Keys start as normal buttons, then bg_white and keyboard_button change their fill,
        // shadow and radius. Checked keys turn grey, and focus or edit mode is shown by a tint
        // instead of an outline around the key.
        ADD(outline_primary, FK), ADD(outline_secondary, ED), ADD(button, IT), ADD(disabled, IT | DI),
            ADD(bg_white, IT), ADD(keyboard_button, IT), ADD(pressed, IT | PR), ADD(bg_grey, IT | CH),
            ADD(bg_primary_muted, IT | FK), ADD(bg_secondary_muted, IT | ED);
    } else if (is(obj, &nu_list_class)) {
        ADD(card, 0), ADD(list_bg, 0), scrollbars();
        m = false;
    } else if (is(obj, &nu_list_text_class)) {
        ADD(bg_grey, 0), ADD(list_item_grow, 0);
    } else if (is(obj, &nu_list_button_class)) {
        // Focus is shown by a solid fill and by widening the row, not by an outline, because the
        // rows touch each other.
        ADD(bg_white, 0), ADD(list_button, 0), ADD(bg_primary, FK), ADD(list_item_grow, FK),
            ADD(list_item_grow, PR), ADD(pressed, PR);
    } else if (is(obj, &nu_menu_class)) {
        ADD(card, 0), ADD(menu_bg, 0);
    } else if (is(obj, &nu_menu_sidebar_cont_class)) {
        ADD(menu_sidebar_cont, 0), scrollbars();
    } else if (is(obj, &nu_menu_main_cont_class)) {
        ADD(menu_main_cont, 0), scrollbars();
    } else if (is(obj, &nu_menu_cont_class)) {
        // The combined selector PR | CH keeps a checked entry tinted while it is pressed; with
        // menu_pressed alone it would turn grey.
        ADD(menu_cont, 0), ADD(menu_pressed, PR), ADD(bg_primary_muted, PR | CH), ADD(bg_primary_muted, CH),
            ADD(bg_primary, FK);
    } else if (is(obj, &nu_menu_sidebar_header_cont_class) || is(obj, &nu_menu_main_header_cont_class)) {
        ADD(menu_header_cont, 0);
    } else if (is(obj, &nu_menu_page_class)) {
        ADD(menu_page, 0), scrollbars();
    } else if (is(obj, &nu_menu_section_class)) {
        ADD(menu_section, 0);
    } else if (is(obj, &nu_menu_separator_class)) {
        ADD(menu_separator, 0);
    } else if (is(obj, &nu_msgbox_class)) {
        ADD(card, 0), ADD(pad_zero, 0);
        m = false;
    } else if (is(obj, &nu_msgbox_backdrop_class)) {
        ADD(msgbox_backdrop, 0);
        m = false;
    } else if (is(obj, &nu_msgbox_header_class)) {
        ADD(pad_tiny, 0), ADD(bg_grey, 0);
        m = false;
    } else if (is(obj, &nu_msgbox_footer_class)) {
        ADD(pad_tiny, 0);
        m = false;
    } else if (is(obj, &nu_msgbox_header_button_class) || is(obj, &nu_msgbox_footer_button_class)) {
        // Same look as an ordinary button but without grow, and m is cleared so that the normal
        // button padding is kept.
        button_look();
        ADD(bg_secondary, CH), ADD(disabled, DI);
        m = false;
    } else {
        // For classes not named so far, a message box parent means tight padding and nothing more;
        // the tests below are not reached.
        if (in_msgbox) {
            ADD(pad_tiny, 0);
            return;
        }
        if (is(obj, &nu_spinbox_class)) {
            ADD(card, 0), ADD(pad_small, 0), ADD(outline_primary, FK), ADD(outline_secondary, ED),
                ADD(bg_primary, NU_PART_CURSOR);
        } else if (is(obj, &nu_tileview_class)) {
            ADD(screen, 0), scrollbars();
        } else if (is(obj, &nu_tileview_tile_class)) {
            scrollbars();
        } else if (is(obj, &nu_tabview_class)) {
            ADD(screen, 0), ADD(pad_zero, 0);
        } else if (is(obj, &nu_win_class)) {
            ADD(clip_corner, 0);
        } else if (is(obj, &nu_led_class)) {
            ADD(led, 0);
        } else if (is(obj, &nu_scale_class)) {
            ADD(scale, 0), ADD(scale, IN), ADD(scale, IT);
        }
        // Message box children already left above, so the final padding step would have no effect.
        return;
    }
    // Done last so that it overrides the padding set by card, button or pad_small earlier on.
    if (m && in_msgbox) ADD(pad_tiny, 0);
}

// Same scheme as the default callback, but the only states used are checked and, for the text area
// cursor, focused. Pressed, disabled and key focus get no look of their own, and classes not
// listed receive no style.
void nu_theme_simple_apply_cb(nu_theme_t *th, nu_obj_t *obj) {
    nu_theme_simple_t *t = reinterpret_cast<nu_theme_simple_t *>(th);
    nu_theme_simple_styles_t *s = &t->styles;
    const uint32_t SB = NU_PART_SCROLLBAR, IN = NU_PART_INDICATOR, KN = NU_PART_KNOB, IT = NU_PART_ITEMS;
    const uint32_t SE = NU_PART_SELECTED, CU = NU_PART_CURSOR, CH = NU_STATE_CHECKED;
    nu_obj_t *parent = obj->parent;
    if (parent == NULL) {
        ADD(screen, 0), ADD(scrollbar, SB);
        return;
    }
    nu_obj_t *gp = parent->parent;
    int32_t idx = nu_obj_get_index(obj);
    if (is(obj, &nu_obj_class)) {
        // Both direct children of a tab view take the screen look here, whatever their index; the
        // pages below them also get a scrollbar.
        if (is(parent, &nu_tabview_class)) ADD(screen, 0);
        else if (is(gp, &nu_tabview_class)) ADD(screen, 0), ADD(scrollbar, SB);
        else if (idx == 0 && is(parent, &nu_win_class)) ADD(light, 0);
        else if (idx == 1 && is(parent, &nu_win_class)) ADD(light, 0), ADD(scrollbar, SB);
        else ADD(white, 0), ADD(scrollbar, SB);
    } else if (is(obj, &nu_button_class) || is(obj, &nu_list_button_class)) {
        ADD(dark, 0);
    } else if (is(obj, &nu_buttonmatrix_class)) {
        // Inside a message box or tab view only the keys are filled, so the parent's background
        // shows between them.
        if (is(parent, &nu_msgbox_class) || is(parent, &nu_tabview_class)) ADD(light, IT);
        else ADD(white, 0);
    } else if (is(obj, &nu_bar_class)) {
        ADD(light, 0), ADD(dark, IN);
    } else if (is(obj, &nu_slider_class)) {
        ADD(light, 0), ADD(dark, IN), ADD(dim, KN);
    } else if (is(obj, &nu_table_class)) {
        ADD(scrollbar, SB), ADD(light, IT);
    } else if (is(obj, &nu_checkbox_class)) {
        ADD(light, IN), ADD(dark, IN | CH);
    } else if (is(obj, &nu_switch_class)) {
        ADD(light, 0), ADD(dim, KN);
    } else if (is(obj, &nu_chart_class)) {
        ADD(white, 0), ADD(scrollbar, SB), ADD(light, IT), ADD(dark, CU);
    } else if (is(obj, &nu_roller_class)) {
        ADD(light, 0), ADD(dark, SE);
    } else if (is(obj, &nu_dropdown_class)) {
        ADD(white, 0);
    } else if (is(obj, &nu_dropdownlist_class)) {
        ADD(white, 0), ADD(scrollbar, SB), ADD(light, SE), ADD(dark, SE | CH);
    } else if (is(obj, &nu_arc_class) || is(obj, &nu_spinner_class)) {
        // Three styles build up the arc: light brings colour, fill and an arc width of 2,
        // transparent removes the fill, and arc_line widens the arc to 6. In another order the
        // fill or the thin arc would win.
        ADD(light, 0), ADD(transparent, 0), ADD(arc_line, 0), ADD(dark, IN), ADD(arc_line, IN);
        if (is(obj, &nu_arc_class)) ADD(dim, KN), ADD(knob, KN);
    } else if (is(obj, &nu_textarea_class)) {
        ADD(white, 0), ADD(scrollbar, SB), ADD(textarea_cursor, CU | NU_STATE_FOCUSED);
    } else if (is(obj, &nu_calendar_class) || is(obj, &nu_msgbox_class) || is(obj, &nu_led_class)) {
        ADD(light, 0);
    } else if (is(obj, &nu_keyboard_class)) {
        ADD(screen, 0), ADD(white, IT), ADD(light, IT | CH);
    } else if (is(obj, &nu_list_class)) {
        ADD(light, 0), ADD(scrollbar, SB);
    } else if (is(obj, &nu_spinbox_class)) {
        ADD(light, 0), ADD(dark, CU);
    } else if (is(obj, &nu_tileview_class)) {
        ADD(screen, 0), ADD(scrollbar, SB);
    } else if (is(obj, &nu_tileview_tile_class)) {
        ADD(scrollbar, SB);
    }
}
#undef ADD

// A NULL object selects the default display. The result is NULL when there is no display or it has
// no theme, so callers must test it.
nu_theme_t *nu_theme_get_from_obj(nu_obj_t *obj) {
    nu_display_t *d = obj != NULL ? nu_obj_get_display(obj) : nu_display_get_default();
    return d == NULL ? NULL : nu_display_get_theme(d);
}

static void apply_with_parents(nu_theme_t *th, nu_obj_t *obj) {
    // Ancestors go first, so a derived theme adds its styles after those of its parent and can
    // correct them. The chain must not form a loop, or the recursion would not end.
    if (th->parent != NULL) apply_with_parents(th->parent, obj);
    if (th->apply_cb != NULL) th->apply_cb(th, obj);
}

static void apply_for_class_chain(nu_theme_t *th, nu_obj_t *obj) {
    const nu_obj_class_t *c = obj->obj_class;
    // Lets a derived widget class take over its base's look. For a class X built on a button and
    // marked inheritable, the button rules run first and those for X after them.
    if (c->base_class != NULL && c->theme_inheritable) {
        // The callbacks compare obj_class exactly, so the object has to pose as its base class
        // during the recursive call. It is restored right after, before the object's own class is
        // themed.
        obj->obj_class = c->base_class;
        apply_for_class_chain(th, obj);
        obj->obj_class = c;
    }
    apply_with_parents(th, obj);
}

void nu_theme_apply(nu_obj_t *obj) {
    nu_theme_t *th = nu_theme_get_from_obj(obj);
    if (th == NULL) return;
    // Clearing first keeps a repeated call from piling up the same styles. It happens after the
    // theme lookup, so an object on a display without a theme is left as it was.
    nu_obj_remove_style_all(obj);
    apply_for_class_chain(th, obj);
}

// Only stores the link. Objects themed earlier are not touched and pick up the parent's styles at
// the next nu_theme_apply.
void nu_theme_set_parent(nu_theme_t *theme, nu_theme_t *parent) { theme->parent = parent; }
void nu_theme_set_apply_cb(nu_theme_t *theme, nu_theme_apply_cb_t cb) { theme->apply_cb = cb; }

// Without a theme the built-in 14-pixel font is returned, so the result is never NULL for lack of
// a theme. The two variants below behave alike.
const nu_font_t *nu_theme_get_font_small(nu_obj_t *obj) {
    nu_theme_t *th = nu_theme_get_from_obj(obj);
    return th != NULL ? th->font_small : &nu_font_montserrat_14;
}
const nu_font_t *nu_theme_get_font_normal(nu_obj_t *obj) {
    nu_theme_t *th = nu_theme_get_from_obj(obj);
    return th != NULL ? th->font_normal : &nu_font_montserrat_14;
}
const nu_font_t *nu_theme_get_font_large(nu_obj_t *obj) {
    nu_theme_t *th = nu_theme_get_from_obj(obj);
    return th != NULL ? th->font_large : &nu_font_montserrat_14;
}
// Falls back to blue grey, and the secondary getter to blue, so both give a usable colour before a
// theme is set.
nu_color_t nu_theme_get_color_primary(nu_obj_t *obj) {
    nu_theme_t *th = nu_theme_get_from_obj(obj);
    return th != NULL ? th->color_primary : nu_palette_main(NU_PALETTE_BLUE_GREY);
}
nu_color_t nu_theme_get_color_secondary(nu_obj_t *obj) {
    nu_theme_t *th = nu_theme_get_from_obj(obj);
    return th != NULL ? th->color_secondary : nu_palette_main(NU_PALETTE_BLUE);
}

// ---- The display's theme ----

void nu_display_set_theme(nu_display_t *disp, nu_theme_t *theme) {
    disp = disp != NULL ? disp : nu_display_get_default();
    if (disp == NULL) return;
    // Widgets that already exist are not restyled by this assignment; they keep their styles until
    // nu_theme_apply runs on them.
    disp->theme = theme;
    // Restyles the first screen only on a display still in its starting state: exactly four
    // screens, the first three without children. The count is tested first, so the indexes that
    // follow are within range.
    if (disp->screen_cnt == 4 && nu_obj_get_child_count(disp->screens[0]) == 0 &&
        nu_obj_get_child_count(disp->screens[1]) == 0 && nu_obj_get_child_count(disp->screens[2]) == 0)
        nu_theme_apply(disp->screens[0]);
}

nu_theme_t *nu_display_get_theme(nu_display_t *disp) {
    disp = disp != NULL ? disp : nu_display_get_default();
    // Returns NULL both when no display exists and when no theme was set on it.
    return disp == NULL ? NULL : static_cast<nu_theme_t *>(disp->theme);
}
