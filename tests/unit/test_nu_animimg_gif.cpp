// Animated images and GIFs on the tick: sources shown in turn, GIF frames
// against the decoder's coalesced fixtures, the end of play, restarts, and
// damaged or failing sources stopping cleanly.
#include "tests/unit/nu_widget_fixture.h"
#include "tests/unit/image_fixture.h"
#include "toolkit/widgets/nu_animimg.h"
#include "toolkit/widgets/nu_gif_widget.h"
#include "toolkit/core/nu_timer.h"
#include <string>

namespace {

class NuAnimGif : public NuWidgetTest {};

// Three one-pixel images of different colours.
uint32_t px[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
nu_image_dsc_t pics[3];
const void *srcs[3] = {&pics[0], &pics[1], &pics[2]};

void make_pics() {
    for (int i = 0; i < 3; i++) {
        pics[i] = {};
        pics[i].header.magic = NU_IMAGE_HEADER_MAGIC;
        pics[i].header.cf = NU_COLOR_FORMAT_ARGB8888;
        pics[i].header.w = pics[i].header.h = 1;
        pics[i].header.stride = 4;
        pics[i].data = reinterpret_cast<const uint8_t *>(&px[i]);
        pics[i].data_size = 4;
    }
}

int shown(nu_obj_t *a) {
    const void *s = nu_image_get_src(a);
    for (int i = 0; i < 3; i++)
        if (s == srcs[i]) return i;
    return -1;
}

TEST_F(NuAnimGif, AnimatedImageCyclesAndStops) {
    make_pics();
    nu_obj_t *a = nu_animimg_create(scr());
    EXPECT_EQ(nu_animimg_get_src_count(a), -1);
    EXPECT_EQ(nu_animimg_get_repeat_count(a), NU_ANIM_REPEAT_INFINITE);
    nu_animimg_set_src(a, srcs, 3);
    nu_animimg_set_duration(a, 300);
    nu_animimg_set_repeat_count(a, 1);
    EXPECT_EQ(nu_animimg_get_duration(a), 300u);
    EXPECT_EQ(shown(a), -1) << "nothing shown until the animation runs";
    nu_animimg_start(a);
    std::string seen;
    int changed[3] = {-1, -1, -1};
    for (int t = 10; t <= 800; t += 10) {
        nu_tick_inc(10);
        nu_timer_handler();
        int s = shown(a);
        if (s >= 0 && (seen.empty() || seen.back() != '0' + s)) seen += (char)('0' + s), changed[s] = t;
    }
    EXPECT_EQ(seen, "012");
    // The value runs linearly over 0 .. 2: each source for a part of the duration.
    EXPECT_LE(changed[0], 20);
    EXPECT_GE(changed[1], 90);
    EXPECT_LE(changed[1], 160);
    EXPECT_GE(changed[2], 190);
    EXPECT_LE(changed[2], 340);
    EXPECT_EQ(shown(a), 2) << "stops on the last source";
    // Counts it cannot show keep the image through frame changes.
    nu_obj_t *b = nu_animimg_create(scr());
    for (uint32_t n : {0u, 128u, 300u}) {
        nu_animimg_set_src(b, srcs, n);
        EXPECT_EQ(nu_animimg_get_src_count(b), 0);
        nu_animimg_start(b);
        run(100);
        EXPECT_EQ(nu_image_get_src(b), nullptr);
    }
    nu_anim_delete(b, nullptr);
    nu_obj_clean(scr());
}

uint32_t ready_count;
void on_ready(nu_event_t *) { ready_count++; }

// A GIF widget counting its READY events, playing the descriptor.
nu_gif_t *play_gif(nu_obj_t *parent, const nu_image_dsc_t *src) {
    nu_obj_t *g = nu_gif_create(parent);
    nu_obj_add_event_cb(g, on_ready, NU_EVENT_READY, nullptr);
    ready_count = 0;
    nu_gif_set_src(g, src);
    return reinterpret_cast<nu_gif_t *>(g);
}

std::string canvas(nu_obj_t *g) {
    const nu_image_dsc_t *d = static_cast<const nu_image_dsc_t *>(nu_image_get_src(g));
    return std::string(reinterpret_cast<const char *>(d->data), d->data_size);
}

TEST_F(NuAnimGif, GifFramesOnTheTick) {
    std::string data = image_fixture("gif_anim.gif"), want = image_fixture("gif_anim.expect");
    nu_image_dsc_t src = image_stream_dsc(data);
    nu_gif_t *rec = play_gif(scr(), &src);
    nu_obj_t *g = &rec->image.obj;
    ASSERT_NE(rec->gif, nullptr);
    size_t n = want.size() / 3;
    ASSERT_EQ(rec->imgdsc.data_size, n);
    EXPECT_EQ(rec->imgdsc.header.stride, (uint32_t)rec->gif->width * 4);
    for (int pass = 0; pass < 2; pass++) {
        // Loop count 2: nine frames, then READY once and the last frame kept.
        EXPECT_EQ(canvas(g), want.substr(0, n)) << "first frame at once";
        for (int f = 1; f < 9; f++) {
            uint32_t delay = rec->gif->gce.delay * 10u;
            if (delay > 10) {
                nu_tick_inc(delay - 10);
                nu_timer_handler();
                EXPECT_EQ(canvas(g), want.substr(((f - 1) % 3) * n, n)) << "not before its delay";
            }
            nu_tick_inc(10);
            nu_timer_handler();
            EXPECT_EQ(canvas(g), want.substr((f % 3) * n, n)) << "pass " << pass << " frame " << f;
        }
        run(2000);
        EXPECT_EQ(ready_count, 1u + pass);
        EXPECT_TRUE(nu_timer_get_paused(rec->timer));
        EXPECT_EQ(canvas(g), want.substr(2 * n, n));
        nu_gif_restart(g);
        EXPECT_FALSE(nu_timer_get_paused(rec->timer));
        nu_tick_inc(1000);
        nu_timer_handler();
    }
    // A source that does not open after a good one: no decoder, timer paused.
    std::string junk = "GIF89a-not-really";
    nu_image_dsc_t bad = image_stream_dsc(junk);
    nu_gif_set_src(g, &bad);
    EXPECT_EQ(rec->gif, nullptr);
    EXPECT_TRUE(nu_timer_get_paused(rec->timer));
    EXPECT_EQ(nu_image_get_src(g), nullptr);
    nu_gif_resume(g);
    EXPECT_TRUE(nu_timer_get_paused(rec->timer)) << "nothing to resume";
    run(100);
    nu_gif_set_src(g, "Q:/missing.gif");
    EXPECT_EQ(rec->gif, nullptr);
    nu_obj_clean(scr());
}

// A file cut inside its frames plays what it can, then ends like the last loop.
TEST_F(NuAnimGif, DamagedGifEndsPlay) {
    std::string data = image_fixture("gif_anim.gif");
    std::string cut = data.substr(0, data.size() * 2 / 3);
    nu_image_dsc_t src = image_stream_dsc(cut);
    nu_gif_t *rec = play_gif(scr(), &src);
    ASSERT_NE(rec->gif, nullptr) << "the header and first frame are whole";
    run(5000);
    EXPECT_EQ(ready_count, 1u);
    EXPECT_TRUE(nu_timer_get_paused(rec->timer));
    nu_obj_clean(scr());
}

}  // namespace
