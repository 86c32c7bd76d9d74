// Image buttons: the images shown per state with their fallbacks, the
// height from the middle image, and the three parts queued with the middle
// one tiled inside a narrowed clip area.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/nu_widget_testutil.h"
#include "toolkit/widgets/nu_imagebutton.h"

namespace {

// A w x h ARGB8888 image in memory, its pixels all one value.
struct test_image_t {
    nu_image_dsc_t dsc;
    // Room for 4096 pixels, which the constructor does not check: w * h must not exceed it. Only
    // the first w * h values are set.
    uint32_t px[64 * 64];
    // Every stripe-th column darker, so that tiles show.
    test_image_t(uint32_t w, uint32_t h, uint32_t colour, uint32_t stripe = 0) : dsc() {
        dsc.header.magic = NU_IMAGE_HEADER_MAGIC;
        dsc.header.cf = NU_COLOR_FORMAT_ARGB8888;
        dsc.header.w = w;
        dsc.header.h = h;
        dsc.header.stride = w * 4;
        // i % w is the column. A stripe of 10 in an image 10 wide darkens column 0 alone, which
        // marks where each tile begins; a stripe of 0 leaves the colour plain and avoids a modulo
        // by zero.
        for (uint32_t i = 0; i < w * h; i++) px[i] = stripe != 0 && i % w % stripe == 0 ? 0xFF202020 : colour;
        // Points into the object itself, so a copy would still refer to the first object's pixels.
        dsc.data = reinterpret_cast<const uint8_t *>(px);
        dsc.data_size = w * h * 4;
    }
};

class NuImageButton : public NuDisplayTest {};

// The sources of the IMAGE tasks the button queues, by name.
std::string shown(nu_obj_t *b, const std::vector<std::pair<const void *, const char *>> &names) {
    // Names are joined in queue order, each followed by a space. Sources missing from the list are
    // skipped, so a test must name the images it wants to see.
    std::string s;
    for (const nu_queued_t &q : nu_test_queued_of(nu_test_queued(b), NU_DRAW_TASK_TYPE_IMAGE))
        for (auto &n : names)
            if (n.first == q.image.src) s += std::string(n.second) + " ";
    return s;
}

TEST_F(NuImageButton, StatesFallBackToImagesThatExist) {
    // The heights 20, 22 and 24 differ so that the button's height also tells which middle image
    // is in use. The images are static because the button keeps pointers to them.
    static test_image_t rel(8, 20, 0xFF0000FF), pr(8, 22, 0xFF00FF00), chk(8, 24, 0xFFFF0000);
    std::vector<std::pair<const void *, const char *>> names = {{&rel.dsc, "rel"}, {&pr.dsc, "pr"}, {&chk.dsc, "chk"}};
    nu_obj_t *b = nu_imagebutton_create(scr());
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_RELEASED, nullptr, &rel.dsc, nullptr);
    nu_obj_update_layout(b);
    EXPECT_EQ(nu_obj_get_height(b), 20);
    EXPECT_EQ(nu_obj_get_width(b), 8);    // only a middle image: its width
    // With only a RELEASED image every state shows it.
    for (int s = 0; s < NU_IMAGEBUTTON_STATE_NUM; s++) {
        nu_imagebutton_set_state(b, (nu_imagebutton_state_t)s);
        EXPECT_EQ(shown(b, names), "rel ") << s;
    }
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_PRESSED, nullptr, &pr.dsc, nullptr);
    // CHECKED_PRESSED has no image of its own here. It takes the PRESSED one before falling back
    // to RELEASED.
    nu_imagebutton_set_state(b, NU_IMAGEBUTTON_STATE_CHECKED_PRESSED);
    EXPECT_EQ(shown(b, names), "pr ");    // no CHECKED_RELEASED image yet
    // Once there is a CHECKED_RELEASED image it goes before the PRESSED one, without the state
    // being set again.
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_CHECKED_RELEASED, nullptr, &chk.dsc, nullptr);
    EXPECT_EQ(shown(b, names), "chk ");
    // The height follows the image now shown, from 20 to 24.
    nu_obj_update_layout(b);
    EXPECT_EQ(nu_obj_get_height(b), 24);
    nu_imagebutton_set_state(b, NU_IMAGEBUTTON_STATE_CHECKED_DISABLED);
    EXPECT_EQ(shown(b, names), "chk ");
    // DISABLED goes straight to RELEASED although a PRESSED image exists. Coming from
    // CHECKED_DISABLED, it must also take the checked state off the object and leave the disabled
    // one on.
    nu_imagebutton_set_state(b, NU_IMAGEBUTTON_STATE_DISABLED);
    EXPECT_EQ(shown(b, names), "rel ");
    EXPECT_TRUE(nu_obj_has_state(b, NU_STATE_DISABLED));
    EXPECT_FALSE(nu_obj_has_state(b, NU_STATE_CHECKED));
    nu_obj_clean(scr());
}

TEST_F(NuImageButton, UnreadableSourcesAndStatesOutOfRangeChangeNothing) {
    static test_image_t img(8, 20, 0xFF0000FF);
    static nu_image_dsc_t bad = {};    // no magic: no decoder reads it
    nu_obj_t *b = nu_imagebutton_create(scr());
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_RELEASED, &img.dsc, &img.dsc, nullptr);
    // Two unreadable sources at once: neither the left nor the middle image may be replaced.
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_RELEASED, &bad, &bad, nullptr);
    EXPECT_EQ(nu_imagebutton_get_src_middle(b, NU_IMAGEBUTTON_STATE_RELEASED), &img.dsc);
    EXPECT_EQ(nu_imagebutton_get_src_left(b, NU_IMAGEBUTTON_STATE_RELEASED), &img.dsc);
    // The stored header has to stay with the source it was read from. A header overwritten by the
    // failed read would leave the old image with a wrong size.
    EXPECT_EQ(reinterpret_cast<nu_imagebutton_t *>(b)->src_mid[0].header.h, 20u);
    // Values just past the last state and far past it. Used as an index they would reach outside
    // the per-state arrays, so the setter ignores them and the getters return null.
    nu_imagebutton_set_src(b, (nu_imagebutton_state_t)6, &img.dsc, &img.dsc, &img.dsc);
    nu_imagebutton_set_src(b, (nu_imagebutton_state_t)200, &img.dsc, &img.dsc, &img.dsc);
    EXPECT_EQ(nu_imagebutton_get_src_middle(b, (nu_imagebutton_state_t)6), nullptr);
    EXPECT_EQ(nu_imagebutton_get_src_right(b, (nu_imagebutton_state_t)200), nullptr);
    // A null source is valid and clears its part, unlike an unreadable one, which keeps the old
    // image.
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_RELEASED, nullptr, &img.dsc, nullptr);
    EXPECT_EQ(nu_imagebutton_get_src_left(b, NU_IMAGEBUTTON_STATE_RELEASED), nullptr);
    nu_obj_clean(scr());
}

TEST_F(NuImageButton, AStretchedButtonTilesItsMiddleBetweenTheEnds) {
    // The button spans x 10 to 109. The ends take 6 and 4 pixels, 10 to 15 and 106 to 109, which
    // leaves 16 to 105 for the middle: 90 pixels, nine tiles of 10.
    static test_image_t left(6, 20, 0xFFFF0000), mid(10, 20, 0xFF00FF00), right(4, 20, 0xFF0000FF);
    nu_obj_t *b = nu_imagebutton_create(scr());
    nu_obj_set_pos(b, 10, 10);
    nu_obj_set_width(b, 100);
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_RELEASED, &left.dsc, &mid.dsc, &right.dsc);
    // The tasks come in the order left, right, middle, so index 2 is the tiled one.
    std::vector<nu_queued_t> img = nu_test_queued_of(nu_test_queued(b), NU_DRAW_TASK_TYPE_IMAGE);
    ASSERT_EQ(img.size(), 3u);
    EXPECT_EQ(nu_area_text(img[0].area), "(10,10)-(15,29)");
    EXPECT_EQ(nu_area_text(img[1].area), "(106,10)-(109,29)");
    EXPECT_EQ(img[2].image.src, &mid.dsc);
    EXPECT_TRUE(img[2].image.tile);
    EXPECT_EQ(nu_area_text(img[2].area), "(16,10)-(105,29)");
    EXPECT_EQ(nu_area_text(img[2].clip), "(16,10)-(105,29)");    // the tiles stop at the ends
    // The layer's clip area is back afterwards.
    nu_draw_buf_t *buf = nu_draw_buf_create(200, 100, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    // The event is sent by hand with a layer of the test's own, so that its clip area can be read
    // right after drawing. It must be the whole 200 x 100 buffer again, or later drawing on this
    // layer would be cut to the middle part.
    nu_obj_send_event(b, NU_EVENT_DRAW_MAIN, &layer);
    EXPECT_EQ(nu_area_text(layer._clip_area), "(0,0)-(199,99)");
    // The queued tasks draw into buf, so they are finished before it is destroyed.
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    nu_obj_clean(scr());
}

TEST_F(NuImageButton, AMemoryErrorWhileTilingRestoresTheClip) {
    static test_image_t mid(10, 20, 0xFF00FF00);
    nu_obj_t *b = nu_imagebutton_create(scr());
    nu_obj_set_width(b, 100);
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_RELEASED, nullptr, &mid.dsc, nullptr);
    // The layout is done while memory is still available, so that the failure below falls in the
    // drawing and not here.
    nu_obj_update_layout(b);
    nu_draw_buf_t *buf = nu_draw_buf_create(200, 100, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    // With the heap full, queueing the middle image's task fails.
    kl_value_t exc = nu_test_raised_with_full_heap([&] { nu_obj_send_event(b, NU_EVENT_DRAW_MAIN, &layer); });
    // A non-null value shows that the error really was raised; otherwise the clip check would only
    // repeat the normal case.
    EXPECT_NE(exc, KL_NULL);
    EXPECT_EQ(nu_area_text(layer._clip_area), "(0,0)-(199,99)");
    // Tasks queued before the failure still refer to the buffer and are drained before it goes.
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    nu_obj_clean(scr());
}

class NuImageButtonGolden : public NuWidgetTest {};

TEST_F(NuImageButtonGolden, StretchedThreePartButton) {
    open(130, 40);
    // Only the middle image has a dark column, so the picture shows where the tiles start.
    static test_image_t left(6, 20, 0xFFE53935), mid(10, 20, 0xFF43A047, 10), right(4, 20, 0xFF1E88E5);
    nu_obj_t *b = nu_imagebutton_create(scr());
    nu_obj_set_pos(b, 10, 10);
    // 107 - 6 - 4 leaves 97 pixels for the middle: nine whole tiles and 7 pixels of a tenth, so
    // the picture includes a tile cut short by the right end.
    nu_obj_set_width(b, 107);
    nu_imagebutton_set_src(b, NU_IMAGEBUTTON_STATE_RELEASED, &left.dsc, &mid.dsc, &right.dsc);
    EXPECT_EQ(golden("imagebutton_stretched"), "");
    nu_obj_clean(scr());
}

}    // namespace
