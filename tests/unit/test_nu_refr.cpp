// Displays, invalidation and refresh over a memory display, and the draw
// descriptors and extra draw sizes taken from styles.
#include "tests/unit/nu_memdisp.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include "toolkit/core/nu_obj_style.h"

namespace {

// Puts a display over plain memory, changes or invalidates something, and compares the flushed
// areas, their order and the pixels left in the buffers with what each render mode should give. In
// the refresh tests, nu_memdisp_refresh runs one refresh and returns its flush records, which
// log_text turns into one comparable string, while px32 reads the memory itself. The later tests
// check draw descriptors and extra draw sizes against styles, then displays made directly with
// nu_display_create, up to animated screen loads. The file-level counters and logs are shared
// between callbacks and tests, so a test resets them before it counts.
const nu_color_t RED = {0x00, 0x00, 0xFF};    // blue, green, red bytes
const nu_color_t BLUE = {0xFF, 0x00, 0x00};

class NuRefr : public NuTest {
protected:
    nu_memdisp_t md;
    // The base fixture is taken down while md is still open, and md is closed last. This also runs
    // after the tests that make their displays with nu_display_create and never open md.
    void TearDown() override {
        NuTest::TearDown();
        nu_memdisp_close(&md);
    }
    // A display whose first full frame has been drawn and flushed.
    void open(int32_t w, int32_t h, nu_color_format_t cf, uint32_t mode, uint32_t rows, bool two) {
        nu_memdisp_open(&md, w, h, cf, mode, rows, two);
        // A new display has its whole screen to draw. Getting that frame out of the way here means
        // the next refresh returns only what the test itself changed.
        nu_memdisp_refresh(&md);
    }
    // Sets the background opacity as well as the colour, so that pixel checks read the colour
    // itself and not a blend with the screen behind it. Creating the box leaves its area invalid,
    // so tests refresh once more before they measure something else.
    nu_obj_t *box(int32_t x, int32_t y, int32_t w, int32_t h, nu_color_t c) {
        nu_obj_t *o = nu_obj_create(md.disp->act_scr);
        nu_obj_set_pos(o, x, y);
        nu_obj_set_size(o, w, h);
        nu_obj_set_style_bg_color(o, c, 0);
        nu_obj_set_style_bg_opa(o, NU_OPA_COVER, 0);
        return o;
    }
    void paint_screen(nu_color_t c) {
        nu_obj_set_style_bg_color(md.disp->act_scr, c, 0);
        nu_obj_set_style_bg_opa(md.disp->act_scr, NU_OPA_COVER, 0);
    }
    // Rows are w pixels of four bytes with no padding, so on a 320-pixel screen (105,105) starts
    // at byte (105 * 320 + 105) * 4 = 134820. memcpy reads the word without an alignment demand on
    // mem, and the mask drops the unused fourth byte, leaving 0xRRGGBB.
    static uint32_t px32(const uint8_t *mem, int32_t w, int32_t x, int32_t y) {
        uint32_t v;
        memcpy(&v, mem + (y * w + x) * 4, 4);
        return v & 0xFFFFFF;
    }
};

// A blank follows every record, the last one too, so expected strings end in one: a single final
// area reads "(0,0)-(9,14)L ".
std::string log_text(const std::vector<nu_flush_rec_t> &log) {
    std::string s;
    for (const nu_flush_rec_t &r : log) s += nu_area_text(r.area) + (r.last ? "L " : " ");
    return s;
}

// ---- Refresh ----

TEST_F(NuRefr, PartialModeFlushesOneBandPerBufferHeightOnlyTheLastIsLast) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, 10, false);
    nu_area_t a = {0, 0, 319, 99};
    nu_refr_invalidate_area(md.disp, &a);
    std::vector<nu_flush_rec_t> log = nu_memdisp_refresh(&md);
    ASSERT_EQ(log.size(), 10u);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(nu_area_text(log[i].area), nu_area_text({0, 10 * i, 319, 10 * i + 9}));
        EXPECT_EQ(log[i].last, i == 9);
        // With one buffer there is nothing to alternate with, so each band is drawn into the same
        // memory once the band before it has been flushed.
        EXPECT_EQ(log[i].px, md.mem[0]);
    }
    // A narrower area gets taller bands from the same buffer.
    nu_area_t narrow = {0, 0, 99, 99};
    nu_refr_invalidate_area(md.disp, &narrow);
    // The buffer holds 10 * 320 = 3200 pixels, so 100 rows go out as 32 + 32 + 32 + 4.
    EXPECT_EQ(nu_memdisp_refresh(&md).size(), 4u);    // 32 rows of 100 pixels fit
    // The first frame was the whole screen in 24 bands.
    nu_refr_invalidate_area(md.disp, NULL);
    // The null area in the call before empties the list instead of adding to it. The full screen
    // then needs 240 / 10 = 24 bands.
    nu_area_t all = {0, 0, 319, 239};
    nu_refr_invalidate_area(md.disp, &all);
    EXPECT_EQ(nu_memdisp_refresh(&md).size(), 24u);
}

TEST_F(NuRefr, TwoBuffersAlternateAfterEveryBand) {
    open(320, 240, NU_COLOR_FORMAT_RGB565, NU_DISPLAY_RENDER_MODE_PARTIAL, 10, true);
    // Forty rows at ten rows a band make four flushes, enough to see both buffers used twice.
    nu_area_t a = {0, 0, 319, 39};
    nu_refr_invalidate_area(md.disp, &a);
    std::vector<nu_flush_rec_t> log = nu_memdisp_refresh(&md);
    ASSERT_EQ(log.size(), 4u);
    // 24 bands of the first frame leave buf_1 active again.
    for (size_t i = 0; i < log.size(); i++) EXPECT_EQ(log[i].px, md.mem[i % 2]) << i;
    // Four more bands are again an even number of swaps, so the turn comes back to buf_1.
    EXPECT_EQ(md.disp->buf_act, md.disp->buf_1);
}

TEST_F(NuRefr, FullModeRedrawsTheWholeScreenAsOneArea) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_FULL, 0, false);
    nu_area_t a = {5, 5, 10, 10}, b = {50, 50, 60, 60};
    // In full mode an invalid area of any size stands for the whole screen, so the second,
    // separate area adds no entry and the list stays at one.
    nu_refr_invalidate_area(md.disp, &a);
    nu_refr_invalidate_area(md.disp, &b);
    EXPECT_EQ(md.disp->inv_p, 1u);
    EXPECT_EQ(log_text(nu_memdisp_refresh(&md)), "(0,0)-(319,239)L ");
}

TEST_F(NuRefr, DirectModeCopiesTheLastFrameIntoTheOtherBuffer) {
    // The display is opened without the usual first refresh, so the red screen and box go into the
    // very first frame. That leaves buf_2 untouched, at zero, until the second frame.
    nu_memdisp_open(&md, 320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, true);
    paint_screen(RED);
    nu_obj_t *o = box(100, 100, 10, 10, RED);
    nu_memdisp_refresh(&md);    // whole frame into buf_1
    EXPECT_EQ(px32(md.mem[0], 320, 0, 0), 0xFF0000u);
    EXPECT_EQ(px32(md.mem[1], 320, 0, 0), 0u);
    nu_obj_set_style_bg_color(o, BLUE, 0);
    // Only the box is redrawn, yet buf_2 has never held the rest of the picture. The previous
    // frame must therefore be copied over from buf_1 before drawing, or the screen around the box
    // would stay zero.
    std::vector<nu_flush_rec_t> log = nu_memdisp_refresh(&md);    // only the box, into buf_2
    EXPECT_EQ(log_text(log), "(100,100)-(109,109)L ");
    EXPECT_EQ(log[0].px, md.mem[1]);
    EXPECT_EQ(px32(md.mem[1], 320, 0, 0), 0xFF0000u);       // copied
    EXPECT_EQ(px32(md.mem[1], 320, 319, 239), 0xFF0000u);
    EXPECT_EQ(px32(md.mem[1], 320, 105, 105), 0x0000FFu);   // drawn
    EXPECT_EQ(px32(md.mem[0], 320, 105, 105), 0xFF0000u);
    // Nothing is invalid here, so the buffers must not change turns. If they did, the red box
    // would be drawn into buf_2 and the last check would no longer find blue there.
    nu_memdisp_refresh(&md);
    nu_obj_set_style_bg_color(o, RED, 0);
    nu_memdisp_refresh(&md);    // into buf_1 after copying the box from buf_2
    EXPECT_EQ(px32(md.mem[0], 320, 105, 105), 0xFF0000u);
    EXPECT_EQ(px32(md.mem[1], 320, 105, 105), 0x0000FFu);
}

// Two areas are joined when their bounding box has fewer pixels than the two together. The first
// pair needs 15 x 15 = 225 against 100 + 100, so it stays apart although it overlaps; the second
// needs 10 x 15 = 150 and is joined; the third does not overlap.
TEST_F(NuRefr, OverlappingAreasJoinOnlyWhenThatSavesPixels) {
    struct {
        nu_area_t a, b;
        const char *flushed;
    } cases[] = {
        {{0, 0, 9, 9}, {5, 5, 14, 14}, "(0,0)-(9,9) (5,5)-(14,14)L "},
        {{0, 0, 9, 9}, {0, 5, 9, 14}, "(0,0)-(9,14)L "},
        {{0, 0, 9, 9}, {20, 20, 29, 29}, "(0,0)-(9,9) (20,20)-(29,29)L "},
    };
    // Direct mode flushes an area whole instead of in bands, so the log shows the joining and
    // nothing else.
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    for (auto &c : cases) {
        nu_refr_invalidate_area(md.disp, &c.a);
        nu_refr_invalidate_area(md.disp, &c.b);
        EXPECT_EQ(log_text(nu_memdisp_refresh(&md)), c.flushed);
    }
}

TEST_F(NuRefr, InvalidationKeepsAreasOnScreenAndNew) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, 10, false);
    nu_display_t *d = md.disp;
    nu_area_t outside = {400, 0, 410, 10}, partly = {300, 230, 400, 300}, big = {0, 0, 50, 50}, in = {10, 10, 20, 20};
    // An area wholly off the screen is dropped, and one partly off it is clipped before it is
    // stored.
    nu_refr_invalidate_area(d, &outside);
    EXPECT_EQ(d->inv_p, 0u);
    nu_refr_invalidate_area(d, &partly);
    EXPECT_EQ(nu_area_text(d->inv_areas[0]), "(300,230)-(319,239)");
    nu_refr_invalidate_area(d, &big);
    uint32_t requests = d->refr_requests;
    // This area lies inside one already listed, so it takes no slot and asks for no further
    // refresh. The two entries are the clipped corner and the big square.
    nu_refr_invalidate_area(d, &in);
    EXPECT_EQ(d->inv_p, 2u);
    EXPECT_EQ(d->refr_requests, requests);
    // Thirty-two areas fill the list; the next one stands for the screen.
    nu_refr_invalidate_area(d, NULL);
    for (int i = 0; i < 32; i++) {
        // Single pixels at x = 0, 2, ... 62 do not contain one another, so each takes a slot of
        // its own.
        nu_area_t p = {i * 2, 0, i * 2, 0};
        nu_refr_invalidate_area(d, &p);
    }
    EXPECT_EQ(d->inv_p, 32u);
    nu_area_t p33 = {100, 100, 100, 100};
    nu_refr_invalidate_area(d, &p33);
    // A full list is not extended or ignored: it collapses to one entry for the whole screen, so
    // no change is lost.
    EXPECT_EQ(d->inv_p, 1u);
    EXPECT_EQ(nu_area_text(d->inv_areas[0]), "(0,0)-(319,239)");
    // Disabled twice needs enabling twice.
    nu_refr_invalidate_area(d, NULL);
    // Disabling is counted, not switched. After two calls with false, one with true still leaves
    // invalidation off, and the area given meanwhile is dropped rather than kept for later.
    nu_display_enable_invalidation(d, false);
    nu_display_enable_invalidation(d, false);
    nu_display_enable_invalidation(d, true);
    nu_refr_invalidate_area(d, &in);
    EXPECT_EQ(d->inv_p, 0u);
    nu_display_enable_invalidation(d, true);
    nu_refr_invalidate_area(d, &in);
    EXPECT_EQ(d->inv_p, 1u);
}

// Invalidating an object reaches its display only while the object can
// show: its drawn area (extra draw size included) on a shown screen, nothing
// for a hidden object or parent, a screen not loaded, or a display that
// takes no invalidation; an area of the object is clipped to it.
TEST_F(NuRefr, ObjectsInvalidateOnlyWhereTheyCanShow) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, 10, false);
    nu_display_t *d = md.disp;
    nu_obj_t *p = box(100, 100, 60, 60, BLUE);
    nu_obj_t *o = nu_obj_create(p);
    nu_obj_set_pos(o, 10, 10);
    nu_obj_set_size(o, 20, 20);
    // The child covers (110,110)-(129,129), and the outline of 3 widens its drawn area to
    // (107,107)-(132,132).
    nu_obj_set_style_outline_width(o, 3, 0);
    nu_obj_t *other = nu_obj_create(NULL);    // a screen not loaded
    nu_obj_t *off = nu_obj_create(other);
    nu_obj_update_layout(p);
    // The object on the unloaded screen is laid out too, so that its empty result comes from the
    // screen not being shown and not from coordinates still to be computed.
    nu_obj_update_layout(off);
    nu_memdisp_refresh(&md);
    // Starts well outside the object and ends inside it, so the result shows the clipping on the
    // top and left and the given edge on the right and bottom.
    nu_area_t part = {0, 0, 120, 115};
    struct {
        const char *what;
        nu_obj_t *obj;
        bool area_only;
        void (*setup)(nu_obj_t *o, nu_display_t *d);
        void (*undo)(nu_obj_t *o, nu_display_t *d);
        const char *want;    // the one invalid area, or "" for none
    } cases[] = {
        {"shown", o, false, nullptr, nullptr, "(107,107)-(132,132)"},
        {"area of it", o, true, nullptr, nullptr, "(107,107)-(120,115)"},
        {"hidden", o, false, [](nu_obj_t *o, nu_display_t *) { nu_obj_add_flag(o, NU_OBJ_FLAG_HIDDEN); },
         [](nu_obj_t *o, nu_display_t *) { nu_obj_remove_flag(o, NU_OBJ_FLAG_HIDDEN); }, ""},
        {"area of hidden", o, true, [](nu_obj_t *o, nu_display_t *) { nu_obj_add_flag(o, NU_OBJ_FLAG_HIDDEN); },
         [](nu_obj_t *o, nu_display_t *) { nu_obj_remove_flag(o, NU_OBJ_FLAG_HIDDEN); }, ""},
        {"hidden parent", o, false,
         [](nu_obj_t *o, nu_display_t *) { nu_obj_add_flag(o->parent, NU_OBJ_FLAG_HIDDEN); },
         [](nu_obj_t *o, nu_display_t *) { nu_obj_remove_flag(o->parent, NU_OBJ_FLAG_HIDDEN); }, ""},
        {"screen not loaded", off, false, nullptr, nullptr, ""},
        {"invalidation off", o, false, [](nu_obj_t *, nu_display_t *d) { nu_display_enable_invalidation(d, false); },
         [](nu_obj_t *, nu_display_t *d) { nu_display_enable_invalidation(d, true); }, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setup != nullptr) c.setup(c.obj, d);
        // Hiding an object invalidates the place it leaves. That has to be drawn away first, or
        // the check below would count it as the result of the call being tested.
        nu_memdisp_refresh(&md);
        ASSERT_EQ(d->inv_p, 0u);
        if (c.area_only) nu_obj_invalidate_area(c.obj, &part);
        else nu_obj_invalidate(c.obj);
        EXPECT_EQ(d->inv_p, c.want[0] != '\0' ? 1u : 0u);
        if (d->inv_p == 1) EXPECT_EQ(nu_area_text(d->inv_areas[0]), c.want);
        // The cases share the same object and display, so each setup is undone and its own
        // invalidation drawn before the next case.
        if (c.undo != nullptr) c.undo(c.obj, d);
        nu_memdisp_refresh(&md);
    }
}

TEST_F(NuRefr, AnIdleDisplayDrawsNothingAndAMovedObjectOnlyItsTwoPlaces) {
    nu_memdisp_open(&md, 800, 480, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *o = box(10, 10, 50, 50, BLUE);
    nu_memdisp_refresh(&md);
    EXPECT_TRUE(nu_memdisp_refresh(&md).empty());
    // The refresh timer is paused once there is nothing to draw, and the next invalidation, here
    // from the move, has to resume it.
    EXPECT_TRUE(nu_timer_get_paused(md.disp->refr_timer));
    nu_obj_set_pos(o, 200, 100);
    EXPECT_FALSE(nu_timer_get_paused(md.disp->refr_timer));
    // The old and new places stay separate because their bounding box of 240 x 140 pixels is far
    // larger than two squares of 50 x 50.
    EXPECT_EQ(log_text(nu_memdisp_refresh(&md)), "(10,10)-(59,59) (200,100)-(249,149)L ");
    EXPECT_EQ(px32(md.mem[0], 800, 210, 110), 0x0000FFu);
}

TEST_F(NuRefr, RefreshRunsFromTheTimerHandler) {
    nu_memdisp_open(&md, 320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, 24, false);
    nu_timer_handler();
    EXPECT_EQ(md.log.size(), 10u);
    md.log.clear();
    // Time moves on so that a running refresh timer could fire; the log must stay empty because
    // nothing changed. The same step after the box is added does draw.
    nu_tick_inc(40);
    nu_timer_handler();
    EXPECT_TRUE(md.log.empty());
    box(0, 0, 10, 10, BLUE);
    nu_tick_inc(40);
    nu_timer_handler();
    EXPECT_EQ(log_text(md.log), "(0,0)-(9,9)L ");
}

int redraws;
void restyle_while_drawn(nu_event_t *e) {
    // Restyles on the first draw only. Doing it on each draw would invalidate the object again in
    // every frame, and the display would never become idle.
    if (redraws++ == 0) nu_obj_set_style_bg_color(nu_event_get_current_target_obj(e), RED, 0);
}

TEST_F(NuRefr, InvalidatingWhileDrawingShowsInTheNextFrame) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *o = box(20, 20, 10, 10, BLUE);
    redraws = 0;
    nu_obj_add_event_cb(o, restyle_while_drawn, NU_EVENT_DRAW_MAIN_BEGIN, NULL);
    nu_memdisp_refresh(&md);
    EXPECT_EQ(redraws, 1);
    // The refresh must clear the areas it has drawn without throwing away the one added while it
    // was drawing.
    EXPECT_EQ(md.disp->inv_p, 1u);    // the change waits for the next frame
    EXPECT_EQ(log_text(nu_memdisp_refresh(&md)), "(20,20)-(29,29)L ");
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(px32(md.mem[0], 320, 25, 25), 0xFF0000u);
    EXPECT_TRUE(nu_memdisp_refresh(&md).empty());
}

TEST_F(NuRefr, WithoutAFlushCallbackEveryPartCountsAsFlushed) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, 10, false);
    nu_display_set_flush_cb(md.disp, NULL);
    // 100 rows of 100 pixels take four bands in the single buffer, so the refresh has to wait for
    // the buffer between bands, with no callback to report it free.
    nu_area_t a = {0, 0, 99, 99};
    nu_refr_invalidate_area(md.disp, &a);
    nu_refr_now(md.disp);    // would poll for ever otherwise
    EXPECT_EQ(md.disp->flushing, 0);
    EXPECT_EQ(md.disp->inv_p, 0u);
}

// Widens the area in place, through the event's parameter: y1 goes down to a multiple of 64 and y2
// up to one row short of the next multiple. Rows 0 to 39 become 0 to 63, and 70 to 130 become 64
// to 191. The division truncates toward zero, so this holds for rows from 0 up.
nu_result_t align_to_64(nu_event_t *e) {
    nu_area_t *a = static_cast<nu_area_t *>(e->param);
    a->y1 = a->y1 / 64 * 64;
    a->y2 = (a->y2 / 64 + 1) * 64 - 1;
    return NU_RESULT_OK;
}
void align_cb(nu_event_t *e) { align_to_64(e); }

TEST_F(NuRefr, BandsThatCannotMeetTheAlignmentUseTheRowBudget) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, 10, false);
    nu_display_add_event_cb(md.disp, align_cb, NU_EVENT_INVALIDATE_AREA, NULL);
    nu_area_t a = {0, 0, 319, 39};
    nu_refr_invalidate_area(md.disp, &a);
    std::vector<nu_flush_rec_t> log = nu_memdisp_refresh(&md);
    // No band of ten rows can have both edges on multiples of 64, so the bands take what the
    // buffer holds: six of 10 rows and one of 4.
    ASSERT_EQ(log.size(), 7u);    // the area grew to 64 rows: bands of 10
    EXPECT_TRUE(log.back().last);
    EXPECT_EQ(nu_area_text(log.back().area), "(0,60)-(319,63)");
}

TEST_F(NuRefr, ARefreshOutOfHeapRaisesAndTheNextDrawsTheWholeFrame) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_PARTIAL, 24, false);
    nu_obj_t *o = box(100, 100, 20, 20, BLUE);
    // The shadow is made so wide that drawing it asks for more memory than the heap can give.
    nu_obj_set_style_shadow_width(o, 60000, 0);
    kl_value_t exc = raised_by([&] { nu_refr_now(md.disp); });
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    // An error in the middle of drawing must leave no refresh marked as running and no draw task
    // queued, or the next refresh would start from a half-finished state.
    EXPECT_FALSE(md.disp->rendering_in_progress);
    EXPECT_EQ(md.disp->layer_head->draw_task_head, nullptr);
    // The object that caused the failure goes first, so the following refresh can succeed. It
    // gives 240 / 24 = 10 bands, the whole screen.
    nu_obj_delete(o);
    std::vector<nu_flush_rec_t> log = nu_memdisp_refresh(&md);
    EXPECT_EQ(log.size(), 10u);
    EXPECT_EQ(nu_area_text(log[0].area), "(0,0)-(319,23)");
}

TEST_F(NuRefr, ALayeredOpacityOfOneDrawsNothing) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    paint_screen(RED);
    nu_obj_t *o = box(10, 10, 20, 20, BLUE);
    nu_obj_set_style_opa_layered(o, 1, 0);
    nu_memdisp_refresh(&md);
    // The object is still marked for a layer of its own, so the red pixel comes from the tiny
    // opacity and not from a layer type that was never stored.
    EXPECT_EQ(nu_obj_stored_layer_type(o), (uint32_t)NU_LAYER_TYPE_SIMPLE);
    EXPECT_EQ(px32(md.mem[0], 320, 15, 15), 0xFF0000u);
}

// ---- Descriptors and extra draw size ----

TEST_F(NuRefr, ExtraDrawSizeCoversShadowAndOutline) {
    open(320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *o = box(100, 100, 20, 20, BLUE);
    nu_obj_refresh_ext_draw_size(o);
    EXPECT_EQ(nu_obj_extra_draw_size(o), 0);
    nu_obj_set_style_shadow_width(o, 20, 0);
    nu_obj_set_style_shadow_offset_x(o, -3, 0);
    nu_obj_set_style_shadow_offset_y(o, 7, 0);
    nu_obj_set_style_shadow_spread(o, 2, 0);
    // The shadow reaches 20 / 2 + 1 = 11 pixels, plus the spread of 2 and the larger offset
    // without its sign, 7, which makes 20.
    EXPECT_EQ(nu_obj_extra_draw_size(o), 20);
    nu_obj_set_style_outline_width(o, 4, 0);
    nu_obj_set_style_outline_pad(o, 20, 0);
    // The outline needs 4 + 20 = 24. The larger of the two needs is kept, not their sum, because
    // both are measured from the same edge.
    EXPECT_EQ(nu_obj_extra_draw_size(o), 24);
    nu_memdisp_refresh(&md);
    // The extra size shrinks with the outline, but the old outline is still on the screen. The
    // redraw therefore covers the box at 100 to 119 widened by the former 24, giving 76 to 143.
    nu_obj_set_style_outline_width(o, 0, 0);    // the larger area is redrawn
    EXPECT_EQ(log_text(nu_memdisp_refresh(&md)), "(76,76)-(143,143)L ");
    nu_obj_t *bare = nu_obj_create(md.disp->act_scr);
    nu_obj_refresh_ext_draw_size(bare);
    // An object without such styles gets no special attributes allocated, and its layer type still
    // reads as none.
    EXPECT_EQ(bare->spec_attr, nullptr);
    EXPECT_EQ(nu_obj_stored_layer_type(bare), (uint32_t)NU_LAYER_TYPE_NONE);
}

TEST_F(NuRefr, RectDescriptorsFollowStylesAndOpacities) {
    nu_memdisp_open(&md, 320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *p = nu_obj_create(md.disp->act_scr);
    nu_obj_t *o = nu_obj_create(p);
    nu_obj_set_style_bg_opa(o, NU_OPA_COVER, 0);
    nu_obj_set_style_bg_color(o, BLUE, 0);
    nu_obj_set_style_radius(o, 6, 0);
    nu_obj_set_style_border_width(o, 3, 0);
    nu_obj_set_style_border_opa(o, NU_OPA_COVER, 0);
    nu_obj_set_style_bg_grad_dir(o, NU_GRAD_DIR_VER, 0);
    nu_obj_set_style_bg_grad_color(o, RED, 0);
    // Made opaque so that the zero opacities checked later for this part come from the parent's
    // opacity and not from an unset style.
    nu_obj_set_style_bg_opa(o, NU_OPA_COVER, NU_PART_SCROLLBAR);
    nu_obj_set_style_opa(o, 128, 0);
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    nu_obj_init_draw_rect_dsc(o, NU_PART_MAIN, &d);
    // Both steps drop the fraction: 255 x 128 = 32640 gives 127, and 255 x 127 = 32385 gives 126.
    EXPECT_EQ(d.bg_opa, 126);    // 255 x ((255 x 128) >> 8) >> 8
    EXPECT_EQ(d.radius, 6);
    EXPECT_EQ(d.bg_grad.dir, NU_GRAD_DIR_VER);
    EXPECT_EQ(memcmp(&d.bg_grad.stops[0].color, &BLUE, 3), 0);
    EXPECT_EQ(memcmp(&d.bg_grad.stops[1].color, &RED, 3), 0);
    EXPECT_EQ(d.border_width, 3);
    // A preset zero skips the whole group.
    nu_draw_rect_dsc_init(&d);
    // The opacities are input as well as output: a caller that sets one to zero beforehand says it
    // does not want that group. The 77 is a marker that survives only if the border styles are not
    // read.
    d.border_opa = 0;
    d.border_width = 77;
    nu_obj_init_draw_rect_dsc(o, NU_PART_MAIN, &d);
    EXPECT_EQ(d.border_width, 77);
    // Another part of an all but invisible object draws nothing at all.
    nu_obj_set_style_opa(o, NU_OPA_COVER, 0);
    // The parent's opacity counts for the child too, so the child is all but invisible although
    // its own opacity is full.
    nu_obj_set_style_opa(p, 2, 0);
    nu_draw_rect_dsc_init(&d);
    nu_obj_init_draw_rect_dsc(o, NU_PART_SCROLLBAR, &d);
    EXPECT_EQ(d.bg_opa | d.bg_image_opa | d.border_opa | d.outline_opa | d.shadow_opa, 0);
    nu_draw_rect_dsc_init(&d);
    nu_obj_init_draw_rect_dsc(o, NU_PART_MAIN, &d);
    // The early exit is for the other parts only. The main part still gets its radius and colour
    // under the same faint parent.
    EXPECT_EQ(d.radius, 6);
    EXPECT_EQ(memcmp(&d.bg_color, &BLUE, 3), 0);
}

TEST_F(NuRefr, LineAndArcDescriptorsFollowStylesAndOpacities) {
    nu_memdisp_open(&md, 320, 240, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
    nu_obj_t *o = nu_obj_create(md.disp->act_scr);
    const uint32_t IN = NU_PART_INDICATOR;
    nu_obj_set_style_line_width(o, 4, IN);
    nu_obj_set_style_line_color(o, RED, IN);
    nu_obj_set_style_line_dash_gap(o, 3, IN);
    nu_obj_set_style_line_rounded(o, true, IN);
    nu_obj_set_style_blend_mode(o, NU_BLEND_MODE_ADDITIVE, IN);
    nu_obj_set_style_arc_width(o, 6, IN);
    nu_obj_set_style_arc_color(o, BLUE, IN);
    nu_obj_set_style_arc_rounded(o, true, IN);
    nu_obj_set_style_opa(o, 128, IN);
    nu_draw_line_dsc_t l;
    nu_draw_line_dsc_init(&l);
    nu_obj_init_draw_line_dsc(o, IN, &l);
    EXPECT_EQ(l.opa, 126);    // 255 x ((128 x 255) >> 8) >> 8
    EXPECT_EQ(l.width, 4);
    EXPECT_EQ(memcmp(&l.color, &RED, 3), 0);
    EXPECT_EQ(l.dash_gap, 0);    // read only with a dash width
    EXPECT_TRUE(l.round_start && l.round_end);
    EXPECT_EQ(l.blend_mode, NU_BLEND_MODE_ADDITIVE);
    nu_draw_arc_dsc_t a;
    nu_draw_arc_dsc_init(&a);
    nu_obj_init_draw_arc_dsc(o, IN, &a);
    EXPECT_EQ(a.opa, 126);
    EXPECT_EQ(a.width, 6);
    EXPECT_EQ(memcmp(&a.color, &BLUE, 3), 0);
    EXPECT_TRUE(a.rounded);
    // Invisible or without width: nothing further is filled in.
    nu_obj_set_style_opa(o, 2, IN);
    nu_obj_set_style_line_width(o, 0, IN);
    nu_draw_line_dsc_init(&l);
    nu_obj_init_draw_line_dsc(o, IN, &l);
    EXPECT_LE(l.opa, 2);
    // The width tells the two early exits apart. Here the opacity stopped the work before the
    // style was read, so the default 1 remains; below, with full opacity, the style's 0 is copied
    // and the work stops after it, before the rounding.
    EXPECT_EQ(l.width, 1);    // the descriptor's own default
    nu_obj_set_style_opa(o, NU_OPA_COVER, IN);
    nu_draw_line_dsc_init(&l);
    nu_obj_init_draw_line_dsc(o, IN, &l);
    EXPECT_EQ(l.width, 0);
    EXPECT_FALSE(l.round_start);
    nu_obj_set_style_arc_width(o, 0, IN);
    nu_draw_arc_dsc_init(&a);
    // The arc follows the same rule: with no width, the rounded style set above is not taken over.
    nu_obj_init_draw_arc_dsc(o, IN, &a);
    EXPECT_FALSE(a.rounded);
}

// ---- Displays ----

TEST_F(NuRefr, DefaultDisplayAndDensity) {
    // No display exists yet, so null finds no default to fall back on. The getters must answer
    // with fixed values, and nu_display_flush_ready must simply return.
    EXPECT_EQ(nu_display_get_dpi(NULL), 130u);
    EXPECT_EQ(nu_display_get_inactive_time(NULL), UINT32_MAX);
    EXPECT_EQ(nu_display_get_horizontal_resolution(NULL), 0);
    nu_display_flush_ready(NULL);
    struct {
        int32_t n, px;
    } dpx[] = {{0, 0}, {1, 1}, {2, 2}, {10, 8}};
    // The results fit n x 130 / 160 rounded to the nearest: 10 gives 8.125 and so 8, while 1 gives
    // 0.81 and so 1.
    for (auto &c : dpx) EXPECT_EQ(nu_dpx(c.n), c.px) << c.n;
    nu_display_t *a = nu_display_create(320, 240);
    nu_display_t *b = nu_display_create(800, 480);
    // The first display made becomes the default, and deleting it passes the role to the one that
    // remains.
    EXPECT_EQ(nu_display_get_default(), a);
    EXPECT_EQ(b->screen_cnt, 4u);
    EXPECT_EQ(b->screens[1], b->act_scr);
    // The top layer lies over the screen, so it must not take the clicks meant for what is
    // beneath.
    EXPECT_FALSE(b->top_layer->flags & NU_OBJ_FLAG_CLICKABLE);
    nu_display_delete(a);
    EXPECT_EQ(nu_display_get_default(), b);
}

TEST_F(NuRefr, RotationSwapsTheGettersAxes) {
    nu_display_t *d = nu_display_create(320, 240);
    nu_display_set_offset(d, 5, 7);
    nu_display_set_physical_resolution(d, 330, 250);
    nu_display_set_rotation(d, NU_DISPLAY_ROTATION_90);
    EXPECT_EQ(nu_display_get_horizontal_resolution(d), 240);
    EXPECT_EQ(nu_display_get_vertical_resolution(d), 320);
    EXPECT_EQ(nu_display_get_physical_horizontal_resolution(d), 250);
    // Turned by 90 degrees, the horizontal offset is the one set for y, just as the horizontal
    // physical size is the one set as vertical.
    EXPECT_EQ(nu_display_get_offset_x(d), 7);
    EXPECT_EQ(nu_area_get_width(&d->act_scr->coords), 240);
    EXPECT_EQ(d->inv_p, 1u);
    EXPECT_EQ(nu_area_text(d->inv_areas[0]), "(0,0)-(239,319)");
    nu_display_set_rotation(d, NU_DISPLAY_ROTATION_180);
    // Half a turn measures the offset from the far physical edge, 330 - 5 = 325.
    EXPECT_EQ(nu_display_get_offset_x(d), 330 - 5);
}

// Shared by two tests. The screen load test attaches the callback for all events, so there it
// counts whatever reaches the screen and not just resolution changes.
int resolution_events;
void count_resolution(nu_event_t *) { resolution_events++; }

TEST_F(NuRefr, ResolutionChangesResizeEveryRoot) {
    nu_display_t *d = nu_display_create(320, 240);
    resolution_events = 0;
    nu_display_add_event_cb(d, count_resolution, NU_EVENT_RESOLUTION_CHANGED, NULL);
    // Setting the size the display already has must send no event.
    nu_display_set_resolution(d, 320, 240);
    EXPECT_EQ(resolution_events, 0);
    // A small area is listed first, so the single entry found afterwards shows that the old list
    // was replaced by the new full screen and not added to.
    nu_area_t a = {1, 1, 2, 2};
    nu_refr_invalidate_area(d, &a);
    nu_display_set_resolution(d, 400, 300);
    EXPECT_EQ(resolution_events, 1);
    for (uint32_t i = 0; i < d->screen_cnt; i++) EXPECT_EQ(nu_area_text(d->screens[i]->coords), "(0,0)-(399,299)");
    EXPECT_EQ(d->inv_p, 1u);
    EXPECT_EQ(nu_area_text(d->inv_areas[0]), "(0,0)-(399,299)");
}

TEST_F(NuRefr, SetBuffersChecksItsArguments) {
    nu_display_t *d = nu_display_create(320, 240);
    uint32_t stride = 320 * 4;
    std::vector<uint32_t> mem(320 * 241);
    uint8_t *m = reinterpret_cast<uint8_t *>(mem.data());
    nu_display_set_buffers(d, m, NULL, 10 * stride, NU_DISPLAY_RENDER_MODE_PARTIAL);
    // The height follows from the size in bytes: 10 * stride bytes at 320 * 4 bytes a row make 10
    // rows.
    EXPECT_EQ(d->buf_1->header.h, 10u);
    EXPECT_EQ(d->buf_act, d->buf_1);
    EXPECT_FALSE(nu_display_is_double_buffered(d));
    // nu_check_message returns the text of a failed check, so a refusal is any non-empty string.
    // Direct mode needs a full screen, and one byte less is refused.
    EXPECT_NE(nu_check_message([&] { nu_display_set_buffers(d, m, NULL, 240 * stride - 1, NU_DISPLAY_RENDER_MODE_DIRECT); }), "");
    // The memory comes from 32-bit words, so m is aligned to four bytes and m + 1 is not.
    EXPECT_NE(nu_check_message([&] { nu_display_set_buffers(d, m + 1, NULL, 10 * stride, NU_DISPLAY_RENDER_MODE_PARTIAL); }), "");
    EXPECT_NE(nu_check_message([&] { nu_display_set_buffers(d, NULL, NULL, 10 * stride, NU_DISPLAY_RENDER_MODE_PARTIAL); }), "");
    // Partial mode can work with little memory, but one whole row is the least it accepts.
    EXPECT_NE(nu_check_message([&] { nu_display_set_buffers(d, m, NULL, stride - 1, NU_DISPLAY_RENDER_MODE_PARTIAL); }), "");
    nu_display_set_buffers(d, m, NULL, 240 * stride, NU_DISPLAY_RENDER_MODE_DIRECT);
    EXPECT_EQ(d->buf_1->header.h, 240u);
}

TEST_F(NuRefr, LoadingTheActiveScreenDoesNothing) {
    nu_display_t *d = nu_display_create(320, 240);
    nu_display_t *other = nu_display_create(320, 240);
    nu_obj_t *first = d->act_scr;
    resolution_events = 0;
    nu_obj_add_event_cb(first, count_resolution, NU_EVENT_ALL, NULL);
    nu_screen_load(first);
    EXPECT_EQ(resolution_events, 0);
    // A screen made without a parent belongs to the default display, here d as the first one made.
    // Loading it therefore changes d and leaves the other display as it was.
    nu_obj_t *s2 = nu_obj_create(NULL);
    nu_screen_load(s2);
    EXPECT_EQ(d->act_scr, s2);
    EXPECT_GT(resolution_events, 0);
    EXPECT_NE(other->act_scr, s2);
}

}    // namespace

namespace {

std::string load_log;
uint32_t load_t0;
// The user data is the label of the screen the callback sits on. It is attached for all events, so
// anything that is not a load or unload step leaves without a log entry.
void log_load(nu_event_t *e) {
    const char *what = nullptr;
    switch (nu_event_get_code(e)) {
    case NU_EVENT_SCREEN_LOAD_START: what = "load_start"; break;
    case NU_EVENT_SCREEN_LOADED: what = "loaded"; break;
    case NU_EVENT_SCREEN_UNLOAD_START: what = "unload_start"; break;
    case NU_EVENT_SCREEN_UNLOADED: what = "unloaded"; break;
    default: return;
    }
    // Rounding the elapsed time down to 50 ms absorbs a late timer step: 410 is logged as 400.
    load_log += std::string(static_cast<const char *>(nu_event_get_user_data(e))) + ":" + what + "@" +
                std::to_string(nu_tick_elaps(load_t0) / 50 * 50) + " ";    // the animation timer's granularity
}

TEST_F(NuRefr, AnimatedLoadWaitsMovesBothScreensThenReports) {
    nu_display_t *d = nu_display_create(320, 240);
    nu_obj_t *old = d->act_scr, *s2 = nu_obj_create(NULL);
    nu_obj_add_event_cb(old, log_load, NU_EVENT_ALL, (void *)"old");
    nu_obj_add_event_cb(s2, log_load, NU_EVENT_ALL, (void *)"new");
    load_log.clear();
    load_t0 = nu_tick_get();
    nu_screen_load_anim(s2, NU_SCR_LOAD_ANIM_MOVE_LEFT, 300, 100, false);
    int32_t x_new_mid = 0, x_old_mid = 0;
    // The delay of 100 and the move of 300 end at 400, and the loop runs on to 450 so the final
    // events have arrived. Small steps let the timers run at nearly their due times.
    for (int t = 10; t <= 450; t += 10) {
        nu_tick_inc(10);
        nu_timer_handler();
        // During the delay the old screen is still the active one, although its unload_start has
        // been logged at 0.
        if (t == 90) EXPECT_EQ(d->act_scr, old);
        if (t == 250) {
            EXPECT_EQ(d->act_scr, s2);
            EXPECT_EQ(d->prev_scr, old);
            // The animation changes the position, and the coordinates follow only after a layout
            // update, so both screens are laid out before they are read.
            nu_obj_update_layout(s2);
            nu_obj_update_layout(old);
            x_new_mid = s2->coords.x1, x_old_mid = old->coords.x1;
        }
    }
    EXPECT_GT(x_new_mid, 0);
    EXPECT_LT(x_new_mid, 320);
    // The old screen stays exactly one screen width to the left of the new one, so they slide as
    // one picture with no gap or overlap.
    EXPECT_EQ(x_old_mid, x_new_mid - 320);
    EXPECT_EQ(load_log, "old:unload_start@0 new:load_start@100 new:loaded@400 old:unloaded@400 ");
    EXPECT_EQ(d->prev_scr, nullptr);
    nu_obj_update_layout(s2);
    EXPECT_EQ(s2->coords.x1, 0);
}

TEST_F(NuRefr, ALoadOnASecondDisplayLeavesTheFirstAlone) {
    nu_display_t *first = nu_display_create(320, 240);
    nu_display_t *second = nu_display_create(320, 240);
    nu_obj_t *first_scr = first->act_scr, *second_scr = second->act_scr;
    nu_display_set_default(second);
    nu_obj_t *s2 = nu_obj_create(NULL);
    // The default goes back to the first display after s2 was made on the second. The load must
    // follow the screen's own display, not whichever is the default when it is called or while it
    // runs.
    nu_display_set_default(first);
    nu_screen_load_anim(s2, NU_SCR_LOAD_ANIM_MOVE_LEFT, 100, 0, true);
    // Twenty steps of 10 ms are twice the length of the move, so the load has ended and the old
    // screen has been deleted before the checks.
    for (int t = 0; t < 20; t++) {
        nu_tick_inc(10);
        nu_timer_handler();
    }
    EXPECT_EQ(second->act_scr, s2);
    EXPECT_EQ(first->act_scr, first_scr);
    EXPECT_EQ(first_scr->coords.x1, 0);
    EXPECT_FALSE(nu_obj_is_valid(second_scr));    // auto-deleted: it was the one left
    EXPECT_TRUE(nu_obj_is_valid(first_scr));
}

}    // namespace
