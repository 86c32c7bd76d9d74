// Image decoder registry, the toolkit's own format and BMP files, against
// pixels written by outside tools (tools/gen_image_fixtures.py).
#include "tests/unit/nu_testutil.h"
#include "toolkit/draw/nu_image_decoder.h"
#include <png.h>
#include "tests/unit/image_fixture.h"
#include <vector>


class ImageDecoderTest : public NuImageTest {};

// Every line of the opened image in the toolkit's byte layout: a whole
// decoded image line by line, else the decoder's successive areas. False
// when the image does not open or has no pixels to draw.
static bool decode_lines(const void *src, std::string *out, const nu_image_decoder_args_t *args = nullptr) {
    nu_image_decoder_dsc_t dsc;
    if (nu_image_decoder_open(&dsc, src, args) != NU_RESULT_OK) return false;
    uint32_t w = dsc.header.w, h = dsc.header.h;
    bool ok = w > 0 && h > 0;
    if (dsc.decoded != nullptr) {
        const nu_draw_buf_t *d = dsc.decoded;
        uint32_t cf = d->header.cf, s = d->header.stride;
        uint32_t len = cf == NU_COLOR_FORMAT_A8 ? s : w * nu_color_format_get_size((nu_color_format_t)cf);
        for (uint32_t y = 0; y < h; y++) {
            out->append(reinterpret_cast<const char *>(d->data) + y * s, len);
            if (cf == NU_COLOR_FORMAT_RGB565A8)
                out->append(reinterpret_cast<const char *>(d->data) + h * s + y * (s / 2), w);
        }
    } else {
        nu_area_t full = {0, 0, (int32_t)w - 1, (int32_t)h - 1};
        nu_area_t area = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
        uint32_t lines = 0;
        while (nu_image_decoder_get_area(&dsc, &full, &area) == NU_RESULT_OK) {
            const nu_draw_buf_t *d = dsc.decoded;
            uint32_t len = d->header.stride + (d->header.cf == NU_COLOR_FORMAT_RGB565A8 ? w : 0);
            out->append(reinterpret_cast<const char *>(d->data), len);
            lines++;
        }
        ok = ok && lines == h;
    }
    nu_image_decoder_close(&dsc);
    return ok;
}

TEST_F(ImageDecoderTest, OwnFormatFromFileAndMemoryMatchesSource) {
    for (const char *cf : {"RGB888", "ARGB8888", "XRGB8888", "RGB565", "ARGB8565", "RGB565A8", "A1", "A2", "A4",
                           "A8", "I1", "I2", "I4", "I8"}) {
        SCOPED_TRACE(cf);
        std::string name = std::string("own_") + cf, bin = image_fixture(name + ".bin"), want = image_fixture(name + ".expect");
        ASSERT_GT(bin.size(), 12u);
        put(name + ".bin", bin);
        std::string got;
        EXPECT_TRUE(decode_lines(("I:/" + name + ".bin").c_str(), &got));
        EXPECT_EQ(got, want);
        // In memory: exactly sized pixel data, so a read past its end is caught.
        std::vector<uint8_t> data(bin.begin() + 12, bin.end());
        nu_image_dsc_t img = {};
        memcpy(&img.header, bin.data(), 12);
        img.data = data.data();
        img.data_size = (uint32_t)data.size();
        got.clear();
        EXPECT_TRUE(decode_lines(&img, &got));
        EXPECT_EQ(got, want);
    }
}

TEST_F(ImageDecoderTest, OwnFormatRefusals) {
    std::string rgb = image_fixture("own_RGB565.bin"), idx = image_fixture("own_I4.bin");
    auto with = [](std::string s, size_t off, uint8_t v) { s[off] = (char)v; return s; };
    // Header-only file: info answers, the lines are never read.
    put("hdr.bin", rgb.substr(0, 12));
    put("short.bin", rgb.substr(0, rgb.size() - 1));
    put("comp.bin", with(rgb, 2, NU_IMAGE_FLAGS_COMPRESSED));
    put("idx.bin", idx);
    put("old.bin", with(rgb.substr(0, 12), 0, 16));
    nu_image_header_t h;
    EXPECT_EQ(nu_image_decoder_get_info("I:/hdr.bin", &h), NU_RESULT_OK);
    EXPECT_EQ(nu_image_decoder_get_info("I:/missing.bin", &h), NU_RESULT_INVALID);
    ASSERT_EQ(nu_image_decoder_get_info("I:/old.bin", &h), NU_RESULT_OK);
    EXPECT_EQ(h.cf, NU_COLOR_FORMAT_ARGB8888);  // older variant: first byte is the format
    EXPECT_EQ(h.magic, 0u);
    std::string out;
    for (const char *bad : {"I:/hdr.bin", "I:/short.bin", "I:/comp.bin"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decode_lines(bad, &out));
    }
    nu_image_decoder_args_t indexed = {0, 0, 0, 1};
    EXPECT_FALSE(decode_lines("I:/idx.bin", &out, &indexed));

    // Descriptors: data too short for the header's lines or palette, a stride
    // below the line's width, compression.
    std::vector<uint8_t> data(rgb.begin() + 12, rgb.end());
    struct { uint32_t size_cut; uint32_t stride; uint32_t flags; } cases[] = {
        {1, 26, 0}, {0, 25, 0}, {0, 26, NU_IMAGE_FLAGS_COMPRESSED}};
    for (auto c : cases) {
        nu_image_dsc_t img = {};
        memcpy(&img.header, rgb.data(), 12);
        img.header.stride = c.stride;
        img.header.flags = c.flags;
        img.data = data.data();
        img.data_size = (uint32_t)data.size() - c.size_cut;
        EXPECT_FALSE(decode_lines(&img, &out)) << c.size_cut << " " << c.stride;
    }
    nu_image_dsc_t pal = {};
    memcpy(&pal.header, idx.data(), 12);
    pal.data = reinterpret_cast<const uint8_t *>(idx.data()) + 12;
    pal.data_size = 63;  // not even the palette
    EXPECT_FALSE(decode_lines(&pal, &out));
}

TEST_F(ImageDecoderTest, ImageTooBigForTheHeapIsRefused) {
    // A 65535 x 65535 alpha-only file decodes whole: 4 GiB cannot be had.
    std::string big(12, '\0');
    nu_image_header_t h = {NU_IMAGE_HEADER_MAGIC, NU_COLOR_FORMAT_A8, 0, 65535, 65535, 65535, 0};
    memcpy(&big[0], &h, 12);
    put("big.bin", big + std::string(64, '\x7f'));
    std::string out;
    EXPECT_FALSE(decode_lines("I:/big.bin", &out));
    EXPECT_EQ(nu_image_buf_try_create(65535, 65535, NU_COLOR_FORMAT_RGB565A8, 0), nullptr);
    // The heap still serves ordinary images afterwards.
    put("ok.bin", image_fixture("own_A8.bin"));
    EXPECT_TRUE(decode_lines("I:/ok.bin", &out));
}

TEST_F(ImageDecoderTest, BmpMatchesConvert) {
    for (const char *name : {"bmp24", "bmp32", "bmp565", "bmp555", "bmp24_topdown"}) {
        SCOPED_TRACE(name);
        put(std::string(name) + ".bmp", image_fixture(std::string(name) + ".bmp"));
        std::string got;
        EXPECT_TRUE(decode_lines(("I:/" + std::string(name) + ".bmp").c_str(), &got));
        EXPECT_EQ(got, image_fixture(std::string(name) + ".expect"));
    }
    // A narrower visible part: the line buffer follows the area's width.
    put("b.bmp", image_fixture("bmp24.bmp"));
    nu_image_decoder_dsc_t dsc;
    ASSERT_EQ(nu_image_decoder_open(&dsc, "I:/b.bmp", nullptr), NU_RESULT_OK);
    nu_area_t full = {2, 3, 5, 3}, area = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
    ASSERT_EQ(nu_image_decoder_get_area(&dsc, &full, &area), NU_RESULT_OK);
    EXPECT_EQ(dsc.decoded->header.w, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(dsc.decoded->data), 12), image_fixture("bmp24.expect").substr((3 * 13 + 2) * 3, 12));
    EXPECT_EQ(nu_image_decoder_get_area(&dsc, &full, &area), NU_RESULT_INVALID);
    nu_image_decoder_close(&dsc);
}

TEST_F(ImageDecoderTest, DamagedBmpIsNotDrawn) {
    std::string good = image_fixture("bmp24.bmp"), f32 = image_fixture("bmp32.bmp");
    auto set32 = [](std::string s, size_t off, uint32_t v) { memcpy(&s[off], &v, 4); return s; };
    auto set16 = [](std::string s, size_t off, uint16_t v) { memcpy(&s[off], &v, 2); return s; };
    struct { const char *what; std::string data; } cases[] = {
        {"header cut", good.substr(0, 40)},
        {"pixels cut", good.substr(0, good.size() - 1)},
        {"no signature", set16(good, 0, 0x4141)},
        {"offset past end", set32(good, 10, 0x7FFFFFF0)},
        {"offset inside header", set32(good, 10, 4)},
        {"8 bits", set16(good, 28, 8)},
        {"huge width", set32(good, 18, 0x10000)},
        {"zero height", set32(good, 22, 0)},
        {"run-length", set32(good, 30, 1)},
        {"other masks", set32(f32, 54, 0x0000FF00)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        put("x.bmp", c.data);
        std::string out;
        EXPECT_FALSE(decode_lines("I:/x.bmp", &out));
    }
    put("y.BMP", good);
    nu_image_header_t h;
    EXPECT_EQ(nu_image_decoder_get_info("I:/y.BMP", &h), NU_RESULT_INVALID);  // extensions are case-sensitive
}

static nu_result_t take_all(nu_image_decoder_t *, const void *, nu_image_header_t *h) {
    h->cf = NU_COLOR_FORMAT_A8;
    h->w = 3;
    return NU_RESULT_OK;
}
static nu_result_t open_ok(nu_image_decoder_t *, nu_image_decoder_dsc_t *) { return NU_RESULT_OK; }

TEST_F(ImageDecoderTest, Registry) {
    put("a.bmp", image_fixture("bmp24.bmp"));
    nu_image_header_t h;
    EXPECT_EQ(nu_image_src_get_type("I:/a.bmp"), NU_IMAGE_SRC_FILE);
    EXPECT_EQ(nu_image_src_get_type("\xEF\x80\x80"), NU_IMAGE_SRC_SYMBOL);
    EXPECT_EQ(nu_image_src_get_type(nullptr), NU_IMAGE_SRC_UNKNOWN);
    // A decoder with info but no open is never chosen; one with both, added
    // last, is asked before the built-in ones.
    nu_image_decoder_t *d = nu_image_decoder_create();
    nu_image_decoder_set_info_cb(d, take_all);
    EXPECT_EQ(nu_image_decoder_find("I:/a.bmp", &h) != d, true);
    EXPECT_EQ(h.cf, NU_COLOR_FORMAT_RGB888);
    nu_image_decoder_set_open_cb(d, open_ok);
    EXPECT_EQ(nu_image_decoder_find("I:/a.bmp", &h), d);
    EXPECT_EQ(h.stride, 3u);  // computed when the decoder left it 0
    nu_image_decoder_delete(d);
    nu_bmp_deinit();
    EXPECT_EQ(nu_image_decoder_get_info("I:/a.bmp", &h), NU_RESULT_INVALID);
    // With every decoder gone no source is known.
    while (nu_image_decoder_get_next(nullptr) != nullptr) nu_image_decoder_delete(nu_image_decoder_get_next(nullptr));
    uint8_t px[4] = {};
    nu_image_dsc_t img = {{NU_IMAGE_HEADER_MAGIC, NU_COLOR_FORMAT_ARGB8888, 0, 1, 1, 4, 0}, 4, px, nullptr};
    EXPECT_EQ(nu_image_decoder_get_info(&img, &h), NU_RESULT_INVALID);
}

TEST_F(ImageDecoderTest, PostProcess) {
    nu_image_decoder_dsc_t dsc = {};
    nu_draw_buf_t *buf = nu_draw_buf_create(3, 2, NU_COLOR_FORMAT_ARGB8888, 16);
    EXPECT_EQ(nu_image_decoder_post_process(&dsc, buf), buf);  // no arguments: unchanged
    dsc.args.stride_align = 1;
    dsc.args.premultiply = 1;
    memset(buf->data, 0, buf->data_size);
    buf->data[16 + 4] = 200;
    buf->data[16 + 7] = 128;
    nu_draw_buf_t *out = nu_image_decoder_post_process(&dsc, buf);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->header.stride, 12u);
    EXPECT_EQ(out->data[12 + 4], 100);  // moved to the new stride, then premultiplied
    EXPECT_TRUE(nu_draw_buf_has_flag(out, NU_IMAGE_FLAGS_PREMULTIPLIED));
    if (out != buf) nu_draw_buf_destroy(out);
    nu_draw_buf_destroy(buf);
    EXPECT_EQ(nu_image_decoder_post_process(&dsc, nullptr), nullptr);
}

static const char *const png_cases[] = {"png_g1", "png_g2", "png_g4", "png_g8", "png_g16", "png_rgb8",
                                        "png_rgb16", "png_p1", "png_p2", "png_p4", "png_p8", "png_p4_trns",
                                        "png_p4_adam7", "png_ga8", "png_ga16", "png_rgba8", "png_rgba16",
                                        "png_rgba8_adam7", "png_red1"};


// Byte for byte, or within `tol` per byte.
static void expect_close(const std::string &got, const std::string &want, int tol) {
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs((uint8_t)got[i] - (uint8_t)want[i]));
    EXPECT_LE(worst, tol);
}

TEST_F(ImageDecoderTest, PngMatchesConvert) {
    // 16-bit channels are scaled to 8 bits with rounding; the oracle rounds
    // down, so those files agree within 1.
    for (const char *name : png_cases) {
        SCOPED_TRACE(name);
        std::string png = image_fixture(std::string(name) + ".png"), want = image_fixture(std::string(name) + ".expect");
        int tol = strstr(name, "16") != nullptr ? 1 : 0;
        put(std::string(name) + ".png", png);
        std::string got;
        EXPECT_TRUE(decode_lines(("I:/" + std::string(name) + ".png").c_str(), &got));
        expect_close(got, want, tol);
        nu_image_dsc_t img = image_stream_dsc(png);
        got.clear();
        EXPECT_TRUE(decode_lines(&img, &got));
        expect_close(got, want, tol);
    }
}

static uint32_t crc32_of(const std::string &s, size_t from, size_t len) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < from + len; i++) {
        c ^= (uint8_t)s[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

static void put_be32(std::string &s, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) s[off + i] = (char)(v >> (24 - 8 * i));
}

// The PNG with its IHDR width replaced (and the chunk's checksum redone).
static std::string png_with_width(std::string s, uint32_t w) {
    put_be32(s, 16, w);
    put_be32(s, 29, crc32_of(s, 12, 17));
    return s;
}

TEST_F(ImageDecoderTest, DamagedPngIsNotDrawn) {
    std::string good = image_fixture("png_rgba8_adam7.png");
    std::vector<std::pair<std::string, std::string>> cases;
    // Cut at every chunk boundary and inside every chunk.
    for (size_t off = 8; off + 12 <= good.size();) {
        uint32_t len = (uint8_t)good[off] << 24 | (uint8_t)good[off + 1] << 16 | (uint8_t)good[off + 2] << 8 |
                       (uint8_t)good[off + 3];
        cases.push_back({"cut at " + std::to_string(off), good.substr(0, off)});
        cases.push_back({"cut inside " + std::to_string(off), good.substr(0, off + 8 + len / 2)});
        off += 12 + len;
    }
    std::string bad_crc = good;
    bad_crc[40] ^= 1;
    cases.push_back({"damaged data", bad_crc});
    cases.push_back({"text", "not a picture at all, just words"});
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        put("x.png", c.second);
        std::string out;
        EXPECT_FALSE(decode_lines("I:/x.png", &out));
        if (c.second.size() >= 8) {
            nu_image_dsc_t img = image_stream_dsc(c.second);
            EXPECT_FALSE(decode_lines(&img, &out));
        }
    }
    nu_image_header_t h;
    nu_image_dsc_t seven = image_stream_dsc(good.substr(0, 7));
    EXPECT_EQ(nu_image_decoder_find(&seven, &h) == nullptr || h.cf != NU_COLOR_FORMAT_ARGB8888, true);

    // A header whose size differs from the stream's is refused before decoding:
    // a descriptor keeping its own size, and a width past 16 bits.
    std::string out;
    nu_image_dsc_t own = image_stream_dsc(good);
    own.header.w = 12;
    own.header.h = 7;
    ASSERT_EQ(nu_image_decoder_get_info(&own, &h), NU_RESULT_OK);
    EXPECT_EQ(h.w, 12u);
    EXPECT_FALSE(decode_lines(&own, &out));
    put("wide.png", png_with_width(good, 65536 + 13));
    ASSERT_EQ(nu_image_decoder_get_info("I:/wide.png", &h), NU_RESULT_OK);
    EXPECT_EQ(h.w, 13u);  // the low 16 bits
    EXPECT_FALSE(decode_lines("I:/wide.png", &out));
}

TEST_F(ImageDecoderTest, PngTooBigForTheHeapFailsCleanly) {
    // A valid 4000 x 4000 picture needs 64 MB decoded: more than the heap has.
    std::string big = image_flat_png(4000, 4000);
    put("big.png", big);
    std::string out;
    EXPECT_FALSE(decode_lines("I:/big.png", &out));
    put("ok.png", image_fixture("png_rgba8.png"));
    EXPECT_TRUE(decode_lines("I:/ok.png", &out));
    EXPECT_EQ(out, image_fixture("png_rgba8.expect"));
}

TEST_F(ImageDecoderTest, LargePngFileIsReadInChunksAndFailuresCloseIt) {
    // Noise compresses badly: a file of several chunks.
    uint32_t seed = 7;
    std::string png = png_encode(300, 200, PNG_COLOR_TYPE_RGB, 3, true, [&](uint32_t, uint8_t *row) {
        for (uint32_t i = 0; i < 900; i++) row[i] = (uint8_t)((seed = seed * 1103515245 + 12345) >> 16);
    });
    ASSERT_GT(png.size(), 150000u);
    put("noise.png", png);
    std::string want, got;
    nu_image_dsc_t img = image_stream_dsc(png);
    ASSERT_TRUE(decode_lines(&img, &want));
    drive.reads = 0;
    ASSERT_TRUE(decode_lines("I:/noise.png", &got));
    EXPECT_EQ(got, want);
    int reads = drive.reads;
    EXPECT_GE(reads, 3);
    EXPECT_LE(reads, 8);
    EXPECT_EQ(drive.opens, drive.closes);
    // A read failing at the first, a middle or the last chunk: not drawn,
    // and the file is closed.
    for (int fail_at : {1, reads / 2, reads}) {
        SCOPED_TRACE(fail_at);
        drive.reads = 0;
        drive.fail_at_read = fail_at;
        got.clear();
        EXPECT_FALSE(decode_lines("I:/noise.png", &got));
        EXPECT_EQ(drive.opens, drive.closes);
    }
    drive.fail_at_read = 0;
}
