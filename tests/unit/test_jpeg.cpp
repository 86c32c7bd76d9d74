// Baseline JPEG decoding against djpeg without fancy upsampling (within 4
// per channel, mean difference below 1), the piece protocol, and files the
// engine refuses or stops on.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/image_fixture.h"
#include "toolkit/draw/nu_image_decoder.h"
#include <cmath>
#include <vector>

class JpegTest : public NuTest {
protected:
    fake_drive_t drive;
    // The base set-up runs first and the drive is added after it. The letter J makes a path such
    // as J:/x.jpg read the entry /x.jpg in drive.files.
    void SetUp() override {
        NuTest::SetUp();
        fake_drive_setup(&drive, 'J', 0);
    }
};

struct jpeg_run_t {
    // Tells a refused file apart from one that opened but delivered no pieces.
    bool opened = false;
    // Rows follow each other without padding, so pixel x, y starts at (y * w + x) * 3.
    std::string pixels;  // blue, green, red, w x h
    std::vector<nu_area_t> pieces;
};

// Opens a path and places every delivered piece into one picture.
static jpeg_run_t jpeg_decode(const char *path) {
    jpeg_run_t out;
    nu_image_decoder_dsc_t dsc;
    if (nu_image_decoder_open(&dsc, path, nullptr) != NU_RESULT_OK) return out;
    out.opened = true;
    uint32_t w = dsc.header.w, h = dsc.header.h;
    // Filled with zeros up front, so the picture has its full size even if the pieces stop early.
    out.pixels.assign((size_t)w * h * 3, '\0');
    // Corners are inclusive, hence the minus one.
    nu_area_t full = {0, 0, (int32_t)w - 1, (int32_t)h - 1};
    // The area is both input and output: the minimum coordinates ask for the first piece, and each
    // call then moves on from the area it returned last. It must not be changed between calls.
    nu_area_t a = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
    // The cap ends the loop even if the decoder never reports the end.
    while (out.pieces.size() < 100000 && nu_image_decoder_get_area(&dsc, &full, &a) == NU_RESULT_OK) {
        out.pieces.push_back(a);
        const nu_draw_buf_t *p = dsc.decoded;
        // Rows below the picture are dropped: a 21-row image has a second block row covering 16 to
        // 31, of which only 16 to 20 are copied. Columns are not cut here, so the width of a piece
        // must already stop at the right edge.
        for (int32_t y = 0; y < (int32_t)p->header.h && a.y1 + y < (int32_t)h; y++)
            memcpy(&out.pixels[((size_t)(a.y1 + y) * w + a.x1) * 3], p->data + y * p->header.stride, p->header.w * 3);
    }
    nu_image_decoder_close(&dsc);
    return out;
}

TEST_F(JpegTest, MatchesDjpeg) {
    for (const char *name : {"jpeg_grey", "jpeg_444", "jpeg_422", "jpeg_420", "jpeg_420_rst", "jpeg_444_rst",
                             "jpeg_flat", "jpeg_flat_rst"}) {
        SCOPED_TRACE(name);
        drive.files["/x.jpg"] = image_fixture(std::string(name) + ".jpg");
        std::string want = image_fixture(std::string(name) + ".expect");
        jpeg_run_t r = jpeg_decode("J:/x.jpg");
        ASSERT_TRUE(r.opened);
        // Has to be an ASSERT, because the loop below indexes both strings by the expected size.
        ASSERT_EQ(r.pixels.size(), want.size());
        int worst = 0;
        double sum = 0;
        for (size_t i = 0; i < want.size(); i++) {
            // The casts matter where char is signed: 200 against 100 would otherwise be read as
            // -56 against 100 and give 156 instead of 100.
            int d = std::abs((uint8_t)r.pixels[i] - (uint8_t)want[i]);
            worst = std::max(worst, d);
            sum += d;
        }
        EXPECT_LE(worst, 4);
        EXPECT_LT(sum / want.size(), 1.0);
    }
}

TEST_F(JpegTest, PiecesAndHeaders) {
    drive.files["/a.jpg"] = image_fixture("jpeg_420.jpg");
    nu_image_header_t h;
    ASSERT_EQ(nu_image_decoder_get_info("J:/a.jpg", &h), NU_RESULT_OK);
    EXPECT_EQ(h.cf, NU_COLOR_FORMAT_RAW);
    EXPECT_EQ(h.w, 37u);
    // 37 pixels of 3 bytes each, without padding.
    EXPECT_EQ(h.stride, 111u);
    jpeg_run_t r = jpeg_decode("J:/a.jpg");
    // 37 x 21 in 16 x 16 blocks: three per row, two rows.
    ASSERT_EQ(r.pieces.size(), 6u);
    const int32_t xs[] = {0, 16, 32, 0, 16, 32}, ys[] = {0, 0, 0, 16, 16, 16};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(r.pieces[i].x1, xs[i]);
        EXPECT_EQ(r.pieces[i].y1, ys[i]);
        // The bottom edge is that of the whole block, so the second row reports 31 although the
        // picture ends at row 20.
        EXPECT_EQ(r.pieces[i].y2, ys[i] + 15);
    }
    // In memory, or with another extension's case, a JPEG is not this decoder's.
    std::string bytes = image_fixture("jpeg_420.jpg");
    nu_image_dsc_t img = image_stream_dsc(bytes);
    nu_image_decoder_dsc_t dsc;
    // Success is allowed here, as long as the colour format shows that the image was not decoded
    // as a JPEG.
    if (nu_image_decoder_open(&dsc, &img, nullptr) == NU_RESULT_OK) {
        EXPECT_NE(dsc.header.cf, NU_COLOR_FORMAT_RGB888);
        nu_image_decoder_close(&dsc);
    }
    drive.files["/b.JPG"] = bytes;
    EXPECT_EQ(nu_image_decoder_get_info("J:/b.JPG", &h), NU_RESULT_INVALID);
}

TEST_F(JpegTest, RefusedAndDamagedFiles) {
    std::string good = image_fixture("jpeg_420_rst.jpg");
    // Frame header, Huffman tables and scan header. The edits below count from the marker's first
    // byte: in the frame header the length is at 2 and 3, the precision at 4, the height at 5 and
    // 6, the width at 7 and 8, and the first component's sampling at 11.
    size_t sof = good.find("\xFF\xC0"), dht = good.find("\xFF\xC4"), sos = good.find("\xFF\xDA");
    ASSERT_NE(sof, std::string::npos);
    // Takes the string by value, so good stays intact and edits can be nested. Among the values
    // used, 0x31 means sampling 3 by 1, and 0x7F claims 127 codes of one bit where only two can
    // exist.
    auto with = [](std::string s, size_t off, uint8_t v) { s[off] = (char)v; return s; };
    struct { const char *what; std::string data; } refused[] = {
        {"progressive", image_fixture("jpeg_progressive.jpg")},
        {"arithmetic", image_fixture("jpeg_arith.jpg")},
        {"12-bit", with(good, sof + 4, 12)},
        {"extended", with(good, sof + 1, 0xC1)},
        {"lossless", with(good, sof + 1, 0xC3)},
        {"sampling 3x1", with(good, sof + 11, 0x31)},
        {"quantisation table 5", with(good, sof + 12, 5)},
        {"no signature", with(good, 0, 0)},
        {"Huffman lengths overflow", with(good, dht + 5, 0x7F)},
        {"Huffman table 3", with(good, dht + 4, 0x13)},
        {"scan names a missing table", with(good, sos + 6, 0x33)},
        {"marker length 1", with(with(good, sof + 2, 0), sof + 3, 1)},
        {"cut in the header", good.substr(0, sos)},
    };
    for (auto &c : refused) {
        SCOPED_TRACE(c.what);
        drive.files["/x.jpg"] = c.data;
        nu_image_header_t h;
        // Refusal is expected from the header query already, not only from a full open.
        EXPECT_EQ(nu_image_decoder_get_info("J:/x.jpg", &h), NU_RESULT_INVALID);
        EXPECT_FALSE(jpeg_decode("J:/x.jpg").opened);
    }
    // Damaged data: cut anywhere, or bits flipped, the sequence ends without
    // touching memory outside its pool.
    for (size_t cut = sos; cut < good.size(); cut += 37) {
        drive.files["/x.jpg"] = good.substr(0, cut);
        jpeg_run_t r = jpeg_decode("J:/x.jpg");
        // A file that no longer opens gives zero pieces and passes as well. Only extra pieces
        // would fail.
        EXPECT_LE(r.pieces.size(), 6u) << cut;
    }
    // A scan header with three components takes 14 bytes with its marker, so an offset of 20 lies
    // in the coded data. The XOR below always changes the byte, as its mask is not zero.
    for (size_t at = sos + 20; at < good.size(); at += 29) {
        drive.files["/x.jpg"] = with(good, at, (uint8_t)good[at] ^ 0x5A);
        EXPECT_LE(jpeg_decode("J:/x.jpg").pieces.size(), 6u) << at;
    }
    // Huge dimensions: the memory used stays the pool's.
    drive.files["/x.jpg"] = with(with(with(with(good, sof + 5, 0xFF), sof + 6, 0xFF), sof + 7, 0xFF), sof + 8, 0xFF);
    nu_image_decoder_dsc_t dsc;
    ASSERT_EQ(nu_image_decoder_open(&dsc, "J:/x.jpg", nullptr), NU_RESULT_OK);
    EXPECT_EQ(dsc.header.w, 65535u);
    nu_area_t full = {0, 0, 65534, 65534}, a = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
    int n = 0;
    while (n < 5000 && nu_image_decoder_get_area(&dsc, &full, &a) == NU_RESULT_OK) n++;
    // One row alone would have 4096 blocks of 16 pixels, so the cap lies just above a single row
    // out of 4096.
    EXPECT_LT(n, 5000);  // the data ends long before the blocks do
    nu_image_decoder_close(&dsc);
}
