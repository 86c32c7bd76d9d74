// GIF frames against ImageMagick's coalescing of gifsicle-made files, and
// hand-built streams for the decoder's own rules and its damaged input.
#include "tests/unit/nu_testutil.h"
#include "toolkit/draw/nu_gif.h"
#include "tests/unit/image_fixture.h"
#include <vector>


class GifTest : public NuTest {};

static std::string canvas_of(const gf_GIF *g) {
    return std::string(reinterpret_cast<const char *>(g->canvas), (size_t)g->width * g->height * 4);
}

TEST_F(GifTest, FramesMatchCoalesce) {
    std::string data = image_fixture("gif_anim.gif"), want = image_fixture("gif_anim.expect");
    fake_drive_t drive;
    fake_drive_setup(&drive, 'G', 0);
    drive.files["/a.gif"] = data;
    for (int from_file = 0; from_file < 2; from_file++) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        gf_GIF *g = from_file ? nu_gf_open_gif_file("G:/a.gif") : nu_gf_open_gif_data(data.data(), data.size());
        ASSERT_NE(g, nullptr);
        size_t frame_bytes = (size_t)g->width * g->height * 4;
        ASSERT_EQ(want.size(), 3 * frame_bytes);
        // Loop count 2: the three frames play three times, then the end.
        int frames = 0, r;
        while ((r = nu_gf_GIF_get_frame(g)) == 1) {
            nu_gf_GIF_render_frame(g, g->canvas);
            std::string got = canvas_of(g), exp = want.substr((frames % 3) * frame_bytes, frame_bytes);
            std::string bad;
            for (size_t i = 0; i < got.size(); i += 4)
                if (got.compare(i, 4, exp, i, 4) != 0) bad += " " + std::to_string(i / 4 % g->width) + "," + std::to_string(i / 4 / g->width);
            EXPECT_EQ(bad, "") << "frame " << frames;
            frames++;
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(frames, 9);
        nu_gf_GIF_rewind(g);
        EXPECT_EQ(nu_gf_GIF_get_frame(g), 1);
        nu_gf_GIF_close_gif(g);
    }
    EXPECT_EQ(drive.opens, drive.closes);
}

TEST_F(GifTest, DisposalToBackground) {
    std::string data = image_fixture("gif_dispose.gif"), want = image_fixture("gif_dispose.expect");
    gf_GIF *g = nu_gf_open_gif_data(data.data(), data.size());
    ASSERT_NE(g, nullptr);
    size_t n = (size_t)g->width * g->height * 4;
    int frames = 0;
    while (nu_gf_GIF_get_frame(g) == 1) {
        nu_gf_GIF_render_frame(g, g->canvas);
        std::string got = canvas_of(g), exp = want.substr(frames * n, n);
        for (uint32_t y = 0; y < g->height; y++) {
            for (uint32_t x = 0; x < g->width; x++) {
                size_t i = ((size_t)y * g->width + x) * 4;
                // The transparent frame's rectangle (3,2 5x4) was restored to
                // the background: both sides make it fully transparent.
                bool restored = frames == 2 && x >= 3 && x < 8 && y >= 2 && y < 6;
                if (restored) {
                    EXPECT_EQ((uint8_t)got[i + 3], 0) << x << "," << y;
                    EXPECT_EQ((uint8_t)exp[i + 3], 0) << x << "," << y;
                } else if (got.compare(i, 4, exp, i, 4) != 0) {
                    ADD_FAILURE() << "frame " << frames << " differs at " << x << "," << y;
                }
            }
        }
        frames++;
    }
    EXPECT_EQ(frames, 3);  // no loop extension: played once
    nu_gf_GIF_close_gif(g);
}

// A GIF89a stream built by hand. Each frame's pixels are coded with a clear
// code before every letter, so the string table never grows, unless `codes`
// gives the codes themselves.
struct gif_frame_t {
    uint16_t x, y, w, h;
    bool interlaced;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> codes;
    uint8_t min_size = 2;
};

static std::string build_gif(uint16_t w, uint16_t h, const std::vector<gif_frame_t> &frames,
                             const std::string &extra = "") {
    std::string s = "GIF89a";
    s += (char)(w & 0xFF), s += (char)(w >> 8), s += (char)(h & 0xFF), s += (char)(h >> 8);
    s += (char)0x81, s += (char)0, s += (char)0;  // 4-entry global table
    for (int i = 0; i < 4; i++) s += (char)(i * 60), s += (char)(i * 20), s += (char)(255 - i * 60);
    s += extra;
    for (const gif_frame_t &f : frames) {
        s += ',';
        for (uint16_t v : {f.x, f.y, f.w, f.h}) s += (char)(v & 0xFF), s += (char)(v >> 8);
        s += (char)(f.interlaced ? 0x40 : 0);
        s += (char)f.min_size;
        uint32_t clear = 1u << (f.min_size & 15), size = (f.min_size & 15) + 1;
        std::vector<uint32_t> codes = f.codes;
        if (codes.empty()) {
            for (uint32_t p : f.pixels) codes.push_back(clear), codes.push_back(p);
            codes.push_back(clear + 1);
        }
        std::string bytes;
        uint64_t bits = 0;
        int nbits = 0;
        for (uint32_t c : codes) {
            bits |= (uint64_t)c << nbits;
            nbits += size;
            while (nbits >= 8) bytes += (char)(bits & 0xFF), bits >>= 8, nbits -= 8;
        }
        if (nbits > 0) bytes += (char)bits;
        for (size_t i = 0; i < bytes.size(); i += 255) {
            size_t n = std::min<size_t>(255, bytes.size() - i);
            s += (char)n;
            s += bytes.substr(i, n);
        }
        s += (char)0;
    }
    s += ';';
    return s;
}

TEST_F(GifTest, InterlacedLinesAndClipping) {
    // An interlaced 1 x 10 frame: decoded lines land on 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    gif_frame_t f = {0, 0, 1, 10, true, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}, {}};
    std::string s = build_gif(1, 10, {f});
    gf_GIF *g = nu_gf_open_gif_data(s.data(), s.size());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(nu_gf_GIF_get_frame(g), 1);
    const int lines[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int i = 0; i < 10; i++) EXPECT_EQ(g->frame[lines[i]], f.pixels[i]) << i;
    nu_gf_GIF_close_gif(g);
    // Interlaced frames of every small height keep to their rectangle.
    for (uint16_t fh = 1; fh <= 9; fh++) {
        gif_frame_t t = {0, 0, 1, fh, true, std::vector<uint32_t>(fh, 3), {}};
        std::string one = build_gif(1, 12, {t});
        gf_GIF *h = nu_gf_open_gif_data(one.data(), one.size());
        ASSERT_EQ(nu_gf_GIF_get_frame(h), 1);
        for (uint16_t y = 0; y < 12; y++) EXPECT_EQ(h->frame[y], y < fh ? 3 : 0) << fh << " " << y;
        nu_gf_GIF_close_gif(h);
    }
    // A frame reaching past the screen writes and renders only inside it;
    // the 2 x 2 block holds the canvas, then the frame, after the record.
    gif_frame_t big = {1, 1, 3, 3, false, {1, 1, 1, 2, 2, 2, 3, 3, 3}, {}};
    s = build_gif(2, 2, {big});
    g = nu_gf_open_gif_data(s.data(), s.size());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->canvas, reinterpret_cast<uint8_t *>(g + 1));
    EXPECT_EQ(g->frame, g->canvas + 16);
    ASSERT_EQ(nu_gf_GIF_get_frame(g), 1);
    nu_gf_GIF_render_frame(g, g->canvas);
    EXPECT_EQ(std::vector<uint8_t>(g->frame, g->frame + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(g->canvas[12], 255 - 60);  // blue of entry 1 at (1,1)
    nu_gf_GIF_close_gif(g);
}

TEST_F(GifTest, DamagedInputGivesNullOrMinusOne) {
    gif_frame_t ok = {0, 0, 2, 2, false, {1, 2, 3, 0}, {}};
    std::string good = build_gif(2, 2, {ok});
    auto frame_result = [](const std::string &s) {
        gf_GIF *g = nu_gf_open_gif_data(s.data(), s.size());
        if (g == nullptr) return 2;  // not opened
        int r;
        while ((r = nu_gf_GIF_get_frame(g)) == 1) nu_gf_GIF_render_frame(g, g->canvas);
        nu_gf_GIF_close_gif(g);
        return r;
    };
    EXPECT_EQ(frame_result(good), 0);
    // Codes: 4 = clear, 5 = stop, first table entry 6.
    struct { const char *what; std::vector<uint32_t> codes; uint8_t min_size; } bad_codes[] = {
        {"code above the table", {4, 1, 7, 5}, 2},
        {"non-literal first code after a clear", {4, 6, 5}, 2},
        {"first code is the stop's neighbour", {4, 1, 4, 6, 5}, 2},
        {"minimum code size 0", {1, 0, 0, 3}, 0},
        {"minimum code size 9", {512, 1, 513}, 9},
    };
    for (auto &c : bad_codes) {
        gif_frame_t f = {0, 0, 2, 2, false, {}, c.codes, c.min_size};
        EXPECT_EQ(frame_result(build_gif(2, 2, {f})), -1) << c.what;
    }
    // Pixels past the frame's size are dropped.
    gif_frame_t many = {0, 0, 1, 1, false, {1, 2, 3, 2, 1}, {}};
    EXPECT_EQ(frame_result(build_gif(3, 3, {many})), 0);
    // Truncation anywhere: the stream never reads past its byte count.
    for (size_t cut = 0; cut < good.size(); cut++) {
        std::vector<char> exact(good.begin(), good.begin() + cut);  // exactly sized: over-reads are caught
        gf_GIF *g = nu_gf_open_gif_data(exact.data(), (uint32_t)exact.size());
        if (g == nullptr) continue;
        int r;
        while ((r = nu_gf_GIF_get_frame(g)) == 1) {}
        EXPECT_EQ(r, -1) << cut;
        nu_gf_GIF_close_gif(g);
    }
    std::string s87 = good, nogct = good, huge = good;
    s87[4] = '7';
    nogct[10] = 0;
    huge[6] = huge[7] = huge[8] = huge[9] = (char)0xFF;  // 65535 x 65535: the block cannot be had
    for (const std::string *s : {&s87, &nogct, &huge}) EXPECT_EQ(nu_gf_open_gif_data(s->data(), s->size()), nullptr);
    EXPECT_EQ(nu_gf_open_gif_file("G:/none.gif"), nullptr);
    // An unknown extension is skipped by its sub-blocks; an unknown separator is an error.
    std::string ext = std::string("!\x77\x03zzz\x02yy", 9) + '\0';
    EXPECT_EQ(frame_result(build_gif(2, 2, {ok}, ext)), 0);
    EXPECT_EQ(frame_result(build_gif(2, 2, {ok}, "X")), -1);
}

TEST_F(GifTest, LoopCounts) {
    gif_frame_t ok = {0, 0, 1, 1, false, {1}, {}};
    auto netscape = [](uint16_t n) {
        return std::string("!\xFF\x0bNETSCAPE2.0\x03\x01", 16) + (char)(n & 0xFF) + (char)(n >> 8) + '\0';
    };
    auto plays = [&](const std::string &extra, int limit) {
        std::string s = build_gif(1, 1, {ok}, extra);
        gf_GIF *g = nu_gf_open_gif_data(s.data(), s.size());
        int n = 0;
        while (n < limit && nu_gf_GIF_get_frame(g) == 1) n++;
        nu_gf_GIF_close_gif(g);
        return n;
    };
    EXPECT_EQ(plays("", 100), 1);
    EXPECT_EQ(plays(netscape(2), 100), 3);
    EXPECT_EQ(plays(netscape(0), 100), 100);  // forever
    // Looping forever over a stream with no image ends instead of hanging.
    for (const std::string &ext : {netscape(0), netscape(0xFFFF)}) {
        std::string s = build_gif(1, 1, {}, ext);
        gf_GIF *g = nu_gf_open_gif_data(s.data(), s.size());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(nu_gf_GIF_get_frame(g), 0);
        nu_gf_GIF_close_gif(g);
    }
}
