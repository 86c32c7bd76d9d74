// The default and simple themes: scaled sizes, the styles each kind of
// object receives and in which order, rebuilding, and rendered goldens.
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/nu_render.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_theme.h"

namespace {

// Checks which styles the default and simple themes attach to objects and with what values, then
// compares whole rendered screens with stored images. A theme styles an object as it is created,
// so the tests set up the display and its theme first and build objects afterwards; a screen that
// already exists is restyled with nu_theme_apply. The attachment tests turn an object's style list
// into text with style_names, which recognises a style by its address inside the theme records.
// The golden tests extend the fixture with a memory display, fill it through build_screen and read
// the finished frame back.
class NuTheme : public NuTest {
protected:
    // Views the generic theme pointer as the full record so that tests can reach its styles. The
    // getter returns null once the theme is shut down, so this is for use while the theme is set
    // up.
    nu_theme_default_t *def() { return reinterpret_cast<nu_theme_default_t *>(nu_theme_default_get()); }
};

// Reads the integer member of a style value. The check is an EXPECT because a fatal gtest
// assertion cannot stand in a function that returns a value; a missing property is reported by its
// number.
int32_t num(nu_style_t *s, uint8_t prop) {
    nu_style_value_t v;
    EXPECT_EQ(nu_style_get_prop(s, prop, &v), NU_STYLE_RES_FOUND) << (int)prop;
    return v.num;
}

// The object's styles by name, "name" or "name[selector]", in the order
// they were added (the object keeps the newest first).
std::string style_names(nu_obj_t *obj) {
    std::string out;
    // Either getter may return null when its theme is not set up, hence the null tests in the two
    // macros below.
    nu_theme_default_t *t = reinterpret_cast<nu_theme_default_t *>(nu_theme_default_get());
    nu_theme_simple_t *st = reinterpret_cast<nu_theme_simple_t *>(nu_theme_simple_get());
    // The count is tested before it is lowered, so three styles are visited as 2, 1, 0 and an
    // object without styles skips the loop, with no unsigned wrap reaching the index.
    for (uint32_t k = obj->style_count; k-- > 0;) {
        uint32_t i = k;
        nu_style_t *s = obj->styles[i].style;
        // A style that belongs to neither theme record, such as an object's local style, keeps
        // this mark.
        std::string name = "?";
// Expands to one address comparison per style in the theme's list, so a style added to that list
// gets its name here without further work. The simple theme's names carry "s." because both themes
// have styles such as screen and scrollbar.
#define NAME_D_(n) \
    if (t != nullptr && s == &t->styles.n) name = #n;
        NU_THEME_DEFAULT_STYLES(NAME_D_)
#undef NAME_D_
#define NAME_S_(n) \
    if (st != nullptr && s == &st->styles.n) name = "s." #n;
        NU_THEME_SIMPLE_STYLES(NAME_S_)
#undef NAME_S_
        char sel[16] = "";
        // The selector combines a part in the high bits with states in the low ones: [10040] is
        // part 10000 in state 40. Selector 0, the main part in its default state, gets no suffix.
        if (obj->styles[i].selector != 0) snprintf(sel, sizeof sel, "[%X]", (unsigned)obj->styles[i].selector);
        out += (out.empty() ? "" : " ") + name + sel;
    }
    return out;
}

const nu_obj_class_t other_class = {&nu_obj_class, nullptr, nullptr, nullptr, nullptr, "other", 0, 0, 0, 0, 0, 0};
// Apart from the name, the last initializer is what separates this class from plain_button_class.
// With 1 the theme styles the object as its base class first; with 0 it does not look at the base.
const nu_obj_class_t fancy_button_class = {&nu_button_class, nullptr, nullptr, nullptr, nullptr, "fancy", 0, 0, 0, 0, 0, 1};
const nu_obj_class_t plain_button_class = {&nu_button_class, nullptr, nullptr, nullptr, nullptr, "plain", 0, 0, 0, 0, 0, 0};

nu_obj_t *make(const nu_obj_class_t *c, nu_obj_t *parent) { return nu_test_make(c, parent); }

TEST_F(NuTheme, SizesScaleWithDpiAndSizeClass) {
    // Expected lengths for a large display (800) and a small one (320), both at the default DPI,
    // so the differences come from the size class.
    struct {
        int32_t w;
        int32_t pad_def, pad_small, pad_tiny, radius, button_radius;
    } cases[] = {{800, 20, 11, 7, 10, 13}, {320, 13, 8, 2, 7, 7}};
    for (auto &c : cases) {
        nu_display_t *d = nu_display_create(c.w, 240);
        // Every display goes through the same theme record, so this call recomputes the styles for
        // the new width and they must be read before the next round.
        nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED), true,
                              &nu_font_montserrat_14);
        nu_theme_default_styles_t *s = &def()->styles;
        EXPECT_EQ(num(&s->pad_normal, NU_STYLE_PAD_TOP), c.pad_def) << c.w;
        EXPECT_EQ(num(&s->pad_small, NU_STYLE_PAD_LEFT), c.pad_small) << c.w;
        EXPECT_EQ(num(&s->pad_tiny, NU_STYLE_PAD_ROW), c.pad_tiny) << c.w;
        EXPECT_EQ(num(&s->card, NU_STYLE_RADIUS), c.radius) << c.w;
        EXPECT_EQ(num(&s->button, NU_STYLE_RADIUS), c.button_radius) << c.w;
        // These three values are the same for both widths: they do not follow the size class.
        EXPECT_EQ(num(&s->scrollbar, NU_STYLE_WIDTH), 4);
        EXPECT_EQ(num(&s->scrollbar, NU_STYLE_PAD_RIGHT), 6);
        EXPECT_EQ(num(&s->screen, NU_STYLE_ROTARY_SENSITIVITY), 8192);
        nu_display_delete(d);
    }
    // Every positive length stays at least one pixel.
    nu_display_t *d = nu_display_create(800, 480);
    // The DPI has to be set before the init, which computes the scaled lengths and stores them in
    // the styles.
    nu_display_set_dpi(d, 1);
    nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED), true,
                          &nu_font_montserrat_14);
    // The minimum applies to the size of the length and keeps its sign: at this DPI the negative
    // knob padding comes out as -1 and the grow width as 1, where plain rounding would leave 0.
    EXPECT_EQ(num(&def()->styles.switch_knob, NU_STYLE_PAD_TOP), -1);
    EXPECT_EQ(num(&def()->styles.grow, NU_STYLE_TRANSFORM_WIDTH), 1);
}

TEST_F(NuTheme, SizeClassBoundaries) {
    struct {
        int32_t hor, cls;
    } cases[] = {{320, NU_DISP_SIZE_SMALL},
                 {321, NU_DISP_SIZE_MEDIUM},
                 {719, NU_DISP_SIZE_MEDIUM},
                 {720, NU_DISP_SIZE_LARGE}};
    // The widths stand on both sides of each limit: up to 320 is small, 321 to 719 medium, and 720
    // already large.
    for (auto &c : cases) EXPECT_EQ(nu_theme_disp_size(c.hor), c.cls) << c.hor;
    // The resolution counted is the rotated one.
    nu_display_t *d = nu_display_create(240, 800);
    // Turned by 90 degrees, the 240 x 800 display is 800 wide and counts as large; its unrotated
    // width of 240 would make it small.
    nu_display_set_rotation(d, NU_DISPLAY_ROTATION_90);
    nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED), true,
                          &nu_font_montserrat_14);
    EXPECT_EQ(def()->disp_size, NU_DISP_SIZE_LARGE);
}

TEST_F(NuTheme, StylesArriveByClassParentAndPosition) {
    nu_display_t *d = nu_display_create(800, 480);
    (void)d;
    nu_obj_t *scr = nu_screen_active();
    EXPECT_EQ(style_names(scr), "screen scrollbar[10000] scrollbar_scrolled[10040]");
    EXPECT_EQ(style_names(nu_obj_create(scr)), "card scrollbar[10000] scrollbar_scrolled[10040]");
    // The message box serves as the parent for the next few objects, because what a child receives
    // also depends on its parent's class.
    nu_obj_t *box = make(&nu_msgbox_class, scr);
    EXPECT_EQ(style_names(box), "card pad_zero");
    // The closing pad_tiny comes from the parent: it follows the button's own styles, and a class
    // the theme has no styles for gets it alone in the same box.
    EXPECT_EQ(style_names(make(&nu_button_class, box)),
              "button bg_primary transition_delayed pressed[20] transition_normal[20] outline_primary[4] grow[20] "
              "bg_secondary[1] disabled[80] pad_tiny");
    // The spin box's own local style (its one-line height) shows as "?".
    EXPECT_EQ(style_names(make(&nu_spinbox_class, box)), "pad_tiny ?");
    EXPECT_EQ(style_names(make(&nu_list_class, box)), "card list_bg scrollbar[10000] scrollbar_scrolled[10040]");
    EXPECT_EQ(style_names(make(&other_class, box)), "pad_tiny");
    nu_obj_t *tv = make(&nu_tabview_class, scr);
    // The tab view, its bar and content carry their own local styles ("?").
    EXPECT_EQ(style_names(tv), "screen pad_zero ?");
    // Bar and content are told apart by their position in the tab view, not by a class of their
    // own.
    nu_obj_t *bar = nu_tabview_get_tab_bar(tv), *content = nu_tabview_get_content(tv);
    EXPECT_EQ(style_names(bar), "bg_white outline_primary[4] outline_inset[4] ?");
    EXPECT_EQ(style_names(content), "?");
    // The same class that becomes a card on a screen is treated as a page here, with padding and
    // rotary sensitivity in place of the card style.
    EXPECT_EQ(style_names(nu_obj_create(content)),
              "pad_normal rotary_sensitivity scrollbar[10000] scrollbar_scrolled[10040]");
    // In the tab bar a button loses its usual look, including the "button" style itself, and takes
    // the tab button set.
    EXPECT_EQ(style_names(make(&nu_button_class, bar)),
              "pressed[20] bg_primary_muted[1] tab_button_checked[1] outline_primary[4] outline_secondary[8] "
              "outline_inset[4]");
}

TEST_F(NuTheme, InheritableClassesGetTheirBaseStylesFirstAndChainsRunRootFirst) {
    nu_display_create(800, 480);
    nu_obj_t *scr = nu_screen_active();
    // The expected text is taken from a real button, so this test holds whatever styles the button
    // gets.
    std::string button = style_names(make(&nu_button_class, scr));
    EXPECT_EQ(style_names(make(&fancy_button_class, scr)), button);
    EXPECT_EQ(style_names(make(&plain_button_class, scr)), "");
}

// Both callbacks append to one log, which makes the order across the two themes visible.
std::string chain_log;
// The class is read from the object during the call, because the theme code points it at the class
// of the current step. That is how a fancy button can be logged as "btn".
void theme_a_cb(nu_theme_t *, nu_obj_t *obj) { chain_log += std::string("A:") + obj->obj_class->name + " "; }
void theme_b_cb(nu_theme_t *, nu_obj_t *obj) { chain_log += std::string("B:") + obj->obj_class->name + " "; }

TEST_F(NuTheme, ChainedThemesApplyParentFirstForEachClassStep) {
    nu_display_t *d = nu_display_create(800, 480);
    nu_theme_t a = {}, b = {};
    nu_theme_set_apply_cb(&a, theme_a_cb);
    nu_theme_set_apply_cb(&b, theme_b_cb);
    // The display is given b alone; a is reached through this link. Both records live on the
    // stack, so the display must let go of them before the test returns.
    nu_theme_set_parent(&b, &a);
    nu_display_set_theme(d, &b);
    chain_log.clear();
    // Two steps, base class then own class, and within each the parent theme before the child: A
    // and B for "btn", then A and B for "fancy".
    nu_obj_t *o = make(&fancy_button_class, nu_screen_active());
    EXPECT_EQ(chain_log, "A:btn B:btn A:fancy B:fancy ");
    // The class pointer was moved during the steps and must be back on the object's own class
    // afterwards.
    EXPECT_EQ(o->obj_class, &fancy_button_class);
    // Without a theme objects keep what they have and the getters fall back.
    nu_display_set_theme(d, nullptr);
    // The logging themes added no styles, so this one brings the count to 1. With a theme set,
    // applying it would replace the style; without one it must survive.
    nu_obj_add_style(o, &reinterpret_cast<nu_theme_default_t *>(nu_theme_default_get())->styles.card, 0);
    nu_theme_apply(o);
    EXPECT_EQ(o->style_count, 1u);
    // The mask drops the top byte, leaving red, green and blue to compare.
    EXPECT_EQ(nu_color_to_u32(nu_theme_get_color_primary(o)) & 0xFFFFFF, 0x607D8Bu);
    EXPECT_EQ(nu_color_to_u32(nu_theme_get_color_secondary(o)) & 0xFFFFFF, 0x2196F3u);
    EXPECT_EQ(nu_theme_get_font_normal(o), &nu_font_montserrat_14);
}

int style_changes;
void count_style_change(nu_event_t *) { style_changes++; }

TEST_F(NuTheme, EqualArgumentsRebuildNothingAndAChangedModeRefreshesEveryObject) {
    nu_display_t *d = nu_display_create(800, 480);
    nu_obj_t *o = nu_obj_create(nu_screen_active());
    nu_obj_add_event_cb(o, count_style_change, NU_EVENT_STYLE_CHANGED, nullptr);
    style_changes = 0;
    nu_theme_t *t = nu_theme_get_from_obj(o);
    // A rebuild would fill the style anew, so an unchanged storage pointer, together with no style
    // events, shows that the call returned early.
    void *props = def()->styles.card.values_and_props;
    // These are the arguments the theme was already set up with when the display was created.
    EXPECT_EQ(nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED), true,
                                    &nu_font_montserrat_14),
              t);
    EXPECT_EQ(def()->styles.card.values_and_props, props);
    EXPECT_EQ(style_changes, 0);
    nu_color_t dark_card = nu_obj_get_style_bg_color(o, 0);
    // The dark flag is the one argument that differs, which is enough to rebuild the styles and
    // notify existing objects.
    nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED), false,
                          &nu_font_montserrat_14);
    EXPECT_GT(style_changes, 0);
    EXPECT_NE(nu_color_to_u32(nu_obj_get_style_bg_color(o, 0)), nu_color_to_u32(dark_card));
    EXPECT_EQ(nu_color_to_u32(nu_obj_get_style_bg_color(o, 0)) & 0xFFFFFF, 0xFFFFFFu);
    // Shutting the theme down empties its styles but leaves the record.
    nu_theme_default_deinit();
    EXPECT_EQ(nu_theme_default_get(), nullptr);
    EXPECT_FALSE(nu_theme_default_is_inited());
    // The record is reached through the pointer saved earlier, since the getter now returns null.
    EXPECT_EQ(reinterpret_cast<nu_theme_default_t *>(t)->styles.card.prop_cnt, 0);
}

TEST_F(NuTheme, SimpleThemeGreys) {
    nu_display_t *d = nu_display_create(320, 240);
    nu_display_set_theme(d, nu_theme_simple_init(d));
    // The screen was styled by the default theme when the display was made; applying again swaps
    // those styles for the simple theme's.
    nu_theme_apply(d->act_scr);
    nu_obj_t *scr = d->act_scr;
    EXPECT_EQ(style_names(scr), "s.screen s.scrollbar[10000]");
    EXPECT_EQ(style_names(nu_obj_create(scr)), "s.white s.scrollbar[10000]");
    EXPECT_EQ(style_names(make(&nu_slider_class, scr)), "s.light s.dark[20000] s.dim[30000]");
    EXPECT_EQ(style_names(make(&nu_list_text_class, scr)), "");
}

// ---- Goldens ----

// About ten plain objects: nested cards in a scrolled container, a shadowed
// and an outlined one, a pressed one and a disabled one.
void build_screen(nu_obj_t *scr, int32_t w, int32_t h) {
    // Positions and sizes are fractions of the display, so one layout serves both resolutions: at
    // 800 x 480 this card is 400 x 320 at (50, 40), at 320 x 240 it is 160 x 160 at (20, 20).
    nu_obj_t *outer = nu_obj_create(scr);
    nu_obj_set_pos(outer, w / 16, h / 12);
    nu_obj_set_size(outer, w / 2, h * 2 / 3);
    nu_obj_t *inner = nu_obj_create(outer);
    nu_obj_set_size(inner, w / 4, h / 4);
    nu_obj_t *inner2 = nu_obj_create(outer);
    nu_obj_set_pos(inner2, 0, h / 4 + 10);
    nu_obj_set_size(inner2, w / 3, h / 6);
    // A third card reaches past the bottom: the outer card is scrolled part
    // way down and shows its scrollbar.
    nu_obj_t *below = nu_obj_create(outer);
    // At 800 x 480 this card spans 240 to 360 inside an outer card 320 high, which gives the outer
    // card something to scroll.
    nu_obj_set_pos(below, 0, h / 2);
    nu_obj_set_size(below, w / 3, h / 4);
    // Scrolling is limited by the children's extents, so the layout must be settled first. The
    // scroll itself is not animated and takes effect at once.
    nu_obj_update_layout(outer);
    nu_obj_scroll_to_y(outer, h / 8, false);
    nu_obj_t *shadowed = nu_obj_create(scr);
    nu_obj_set_pos(shadowed, w * 5 / 8, h / 12);
    nu_obj_set_size(shadowed, w / 4, h / 5);
    nu_obj_set_style_shadow_width(shadowed, 20, 0);
    nu_obj_set_style_shadow_offset_y(shadowed, 6, 0);
    nu_obj_set_style_shadow_opa(shadowed, 160, 0);
    nu_obj_t *outlined = nu_obj_create(scr);
    nu_obj_set_pos(outlined, w * 5 / 8, h * 5 / 12);
    nu_obj_set_size(outlined, w / 4, h / 6);
    nu_obj_add_state(outlined, NU_STATE_FOCUS_KEY);
    nu_obj_set_style_outline_width(outlined, 3, 0);
    nu_obj_set_style_outline_color(outlined, nu_theme_get_color_primary(outlined), 0);
    nu_obj_set_style_outline_pad(outlined, 3, 0);
    nu_obj_t *button = make(&nu_button_class, scr);
    nu_obj_set_pos(button, w * 5 / 8, h * 2 / 3);
    nu_obj_set_size(button, w / 5, h / 8);
    nu_obj_t *pressed = make(&nu_button_class, scr);
    nu_obj_set_pos(pressed, w * 5 / 8, h * 5 / 6);
    nu_obj_set_size(pressed, w / 5, h / 10);
    // Entering the state starts the button's style transitions, one reason render runs the timers
    // before taking the picture.
    nu_obj_add_state(pressed, NU_STATE_PRESSED);
    nu_obj_t *round = nu_obj_create(scr);
    nu_obj_set_pos(round, w / 16, h * 4 / 5);
    nu_obj_set_size(round, h / 7, h / 7);
    // On a square object the circle radius gives a full disc.
    nu_obj_set_style_radius(round, NU_RADIUS_CIRCLE, 0);
    nu_obj_t *disabled = nu_obj_create(scr);
    nu_obj_set_pos(disabled, w / 4, h * 4 / 5);
    nu_obj_set_size(disabled, w / 4, h / 7);
    nu_obj_add_state(disabled, NU_STATE_DISABLED);
}

class NuThemeGolden : public NuTheme {
protected:
    nu_memdisp_t md;
    void TearDown() override {
        // The base fixture goes first, while the buffers the display refers to still exist; the
        // memory is released after it.
        NuTheme::TearDown();
        nu_memdisp_close(&md);
    }
    // Draws the test screen under one theme and returns an empty string when it matches the
    // golden. The theme comes as a function because it needs the display, which exists only after
    // the open below.
    std::string render(int32_t w, int32_t h, nu_color_format_t cf, nu_theme_t *(*theme)(nu_display_t *),
                       const char *name) {
        nu_memdisp_close(&md);    // the previous screen's frame
        // The band buffer is a tenth of the height: 48 lines for 480, 24 for 240.
        nu_memdisp_open(&md, w, h, cf, NU_DISPLAY_RENDER_MODE_PARTIAL, h / 10, false);
        // The order matters: the theme is set, the existing screen restyled, and then the objects
        // are built so that they pick up their styles on creation.
        nu_display_set_theme(md.disp, theme(md.disp));
        nu_theme_apply(md.disp->act_scr);
        build_screen(md.disp->act_scr, w, h);
        for (int i = 0; i < 10; i++) {    // state transitions run their course
            // Ten steps of 30 ms advance the clock by 300 ms in total.
            nu_tick_inc(30);
            nu_timer_handler();
        }
        // Bands went out one by one; render the frame whole for the golden.
        nu_display_set_buffers(md.disp, md.mem[0], nullptr, md.size, NU_DISPLAY_RENDER_MODE_PARTIAL);
        nu_memdisp_close(&md);
        uint32_t stride = nu_draw_buf_width_to_stride((uint32_t)w, cf);
        md.size = stride * (uint32_t)h;
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up to 64: 100 bytes would become 128.
        md.mem[0] = static_cast<uint8_t *>(aligned_alloc(64, (md.size + 63) / 64 * 64));
        // Clearing the buffer keeps bytes that drawing leaves untouched the same from run to run.
        memset(md.mem[0], 0, md.size);
        nu_memdisp_current() = &md;
        nu_display_set_buffers(md.disp, md.mem[0], nullptr, md.size, NU_DISPLAY_RENDER_MODE_DIRECT);
        // The loop above has already drawn the screen, so it must be marked dirty as a whole or
        // the new buffer would stay partly empty.
        nu_obj_invalidate(md.disp->act_scr);
        nu_memdisp_refresh(&md);
        return nu_render_compare_golden(md.disp->buf_1, name);
    }
};

nu_theme_t *dark_theme(nu_display_t *d) {
    return nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED), true,
                                 &nu_font_montserrat_14);
}
nu_theme_t *light_theme(nu_display_t *d) {
    return nu_theme_default_init(d, nu_palette_main(NU_PALETTE_BLUE), nu_palette_main(NU_PALETTE_RED), false,
                                 &nu_font_montserrat_14);
}
nu_theme_t *simple_theme(nu_display_t *d) { return nu_theme_simple_init(d); }

// Between them the three pictures cover the large and small size classes, dark and light mode,
// both themes and two pixel formats.
TEST_F(NuThemeGolden, Screens) {
    EXPECT_EQ(render(800, 480, NU_COLOR_FORMAT_XRGB8888, dark_theme, "theme_default_dark_800"), "");
    EXPECT_EQ(render(320, 240, NU_COLOR_FORMAT_RGB565, light_theme, "theme_default_light_320"), "");
    EXPECT_EQ(render(320, 240, NU_COLOR_FORMAT_XRGB8888, simple_theme, "theme_simple_320"), "");
}

}    // namespace
