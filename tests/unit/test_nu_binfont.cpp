// Font files: the built-in fonts written as files load to the same glyphs;
// corrupt files are refused with nothing kept and the file closed.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_binfont.h"
#include "toolkit/core/nu_math.h"
#include "core/gc.h"
#include <fstream>
#include <functional>
#include <sstream>

namespace {
// The data directory is found from this source file's own path, so the working directory doesn't
// matter. A file that can't be opened gives an empty string, which is why callers check the size
// or the section count before going on.
std::string read_data(const char *name) {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Copied with memcpy because the offset need not be aligned. There is no bounds check: off + 4
// must lie within the string.
uint32_t rd32(const std::string &s, size_t off) {
    uint32_t v;
    memcpy(&v, s.data() + off, 4);
    return v;
}
// Overwrites bytes in place and never grows the string, so the field must already exist.
void wr32(std::string &s, size_t off, uint32_t v) { memcpy(&s[off], &v, 4); }
void wr16(std::string &s, size_t off, uint16_t v) { memcpy(&s[off], &v, 2); }

// Offsets of the five sections in order.
std::vector<uint32_t> sections(const std::string &s) {
    std::vector<uint32_t> offs;
    // A section starts with its length, which counts its own 8-byte header, so adding it lands on
    // the next section. Used on the unspoiled file, before any length is changed.
    for (uint32_t off = 0; off + 8 <= s.size(); off += rd32(s, off)) offs.push_back(off);
    return offs;
}

// Bits written most significant first.
struct bit_writer_t {
    std::string out;
    // 8 means the last byte is full, so the first bit written opens a new byte.
    int used = 8;
    // Writes the low n bits of v; n = 0 writes nothing. Putting 4 in 5 bits and then 1 in 2 bits
    // gives 00100 01, and the rest of that byte stays zero.
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            if ((v >> i) & 1) out.back() |= (char)(0x80 >> used);
            used++;
        }
    }
};

std::string sect(const char *tag, const std::string &payload) {
    std::string s(8, 0);
    // The length includes the 8 bytes of length and tag, as the walk in sections() expects.
    wr32(s, 0, (uint32_t)(8 + payload.size()));
    memcpy(&s[4], tag, 4);
    return s + payload;
}

// A small font of two glyphs, 'a' (2 x 2) and 'b' (3 x 1), with the given
// field widths; `bits` are the glyphs' pixel values.
struct small_font_t {
    uint8_t bpp = 4, xy_bits = 2, wh_bits = 2, adv_bits = 5, adv_fmt = 0, compression = 0;
    // With 4 tables build() appends the kern section, with 3 it leaves it out, so the header and
    // the sections agree.
    uint16_t tables = 4, default_adv = 3;
    std::string build() const {
        std::string head(40, 0);
        wr16(head, 4, tables);
        // Line height is ascent minus descent, 7 - (-2) = 9, and the base line is 2;
        // FieldWidthsAndRealignedBitmaps checks both.
        wr16(head, 8, 7);                    // ascent
        wr16(head, 10, (uint16_t)-2);        // descent
        wr16(head, 22, default_adv);
        wr16(head, 24, 16);
        head[26] = 1;  // u32 loca
        head[28] = (char)adv_fmt;
        head[29] = (char)bpp;
        head[30] = (char)xy_bits;
        head[31] = (char)wh_bits;
        head[32] = (char)adv_bits;
        head[33] = (char)compression;
        std::string cmap(4 + 16, 0);
        wr32(cmap, 0, 1);
        // Offsets count from the start of the section, header included: 8 + 4 + 16 = 28 is the
        // section's end, as this one range has no list behind it.
        wr32(cmap, 4, 8 + 4 + 16);
        wr32(cmap, 8, 'a');
        wr16(cmap, 12, 2);
        // The range's first glyph id is 1, so 'a' is glyph 1 and 'b' glyph 2; glyph 0 is not
        // mapped to a letter.
        wr16(cmap, 14, 1);
        cmap[18] = NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY;
        // Glyph 'a' has four pixels and takes its values round again: 1, 2, 3, 1. Values are
        // masked to the depth, so at 1 bit they become 1, 0, 1, 1.
        const uint32_t px[2][3] = {{1, 2, 3}, {3, 2, 1}};
        const uint32_t box[2][2] = {{2, 2}, {3, 1}};
        std::string glyf;
        // Glyph 0 and 'a' both start at 8, right after the section header, which leaves glyph 0 an
        // empty record. With the default widths 'a' takes 13 + 16 = 29 bits, padded to 4 bytes, so
        // the three offsets are 8, 8 and 12.
        std::vector<uint32_t> loca = {8};
        for (int g = 0; g < 2; g++) {
            loca.push_back(8 + (uint32_t)glyf.size());
            // A fresh writer for each glyph makes each record start on a whole byte; within a
            // record the bitmap follows the header fields without a gap.
            bit_writer_t w;
            // Advances are 4 for 'a' and 5 for 'b'. With a width of 0 the field is absent and the
            // font's default advance applies.
            if (adv_bits) w.put(4 + g, adv_bits);
            w.put(g == 0 ? 1 : 0, xy_bits);
            // All bits set is -1 in two's complement at whatever width is given, so the loader has
            // to extend the sign.
            w.put(g == 0 ? (1u << xy_bits) - 1 : 0, xy_bits);  // -1
            w.put(box[g][0], wh_bits);
            w.put(box[g][1], wh_bits);
            uint32_t n = box[g][0] * box[g][1];
            for (uint32_t k = 0; k < n; k++) w.put(px[g][k % 3] & ((1u << bpp) - 1), bpp);
            glyf += w.out;
        }
        std::string lo(4, 0);
        wr32(lo, 0, 3);
        for (uint32_t v : loca) {
            std::string e(4, 0);
            wr32(e, 0, v);
            lo += e;
        }
        std::string s = sect("head", head) + sect("cmap", cmap) + sect("loca", lo) + sect("glyf", glyf);
        if (tables > 3) {
            std::string kern(8, 0);
            kern[0] = 3;
            // The class maps cover three glyphs, glyph 0 included, with one left and one right
            // class. The left map puts glyph 1 in class 1, the right map glyph 2, and the single
            // value byte 0xFE is -2 for that pair. The strings are given lengths because their
            // zero bytes would otherwise end them.
            wr16(kern, 4, 3);
            kern[6] = 1;
            kern[7] = 1;
            kern += std::string("\0\1\0", 3) + std::string("\0\0\1", 3) + std::string("\xFE", 1);  // a before b: -2
            s += sect("kern", kern);
        }
        return s;
    }
};

class NuFontFileTest : public NuTest {
protected:
    fake_drive_t *drive() {
        // One drive serves all the tests and outlives each of them, so SetUp has to clear its
        // files and counters.
        static fake_drive_t d;
        return &d;
    }
    void SetUp() override {
        NuTest::SetUp();
        fake_drive_t *d = drive();
        d->files.clear();
        d->opens = d->closes = d->reads = 0;
        d->fail_reads = false;
        fake_drive_setup(d, 'F', 0);
    }
    // Puts the bytes on the fake drive as /f, replacing the previous file, and opens them through
    // drive letter F. Returns null when the file is refused; otherwise the caller destroys the
    // font.
    nu_font_t *load(const std::string &bytes) {
        drive()->files["/f"] = bytes;
        return nu_binfont_create("F:/f");
    }
};

// Returns the glyph's pixels as packed rows of box_w bytes. An empty result means no glyph or no
// bitmap. The descriptor has to be fetched first, because the bitmap call works from it, and the
// buffer is cleared so that nothing of the previous glyph remains. Glyphs must fit in 64 x 64.
std::vector<uint8_t> bitmap_of(const nu_font_t *f, uint32_t letter, nu_font_glyph_dsc_t *g) {
    static uint8_t pixels[64 * 64];
    nu_draw_buf_t buf;
    nu_draw_buf_init(&buf, 64, 64, NU_COLOR_FORMAT_A8, 0, pixels, sizeof pixels);
    if (!nu_font_get_glyph_dsc(f, g, letter, 0)) return {};
    memset(pixels, 0, sizeof pixels);
    if (nu_font_get_glyph_bitmap(g, letter, &buf) == nullptr) return {};
    return std::vector<uint8_t>(pixels, pixels + g->box_w * g->box_h);
}
}  // namespace

TEST_F(NuFontFileTest, BuiltinFontsLoadToTheSameGlyphs) {
    const char *files[] = {"montserrat_12.font", "montserrat_14.font", "montserrat_16.font"};
    const nu_font_t *builtin[] = {&nu_font_montserrat_12, &nu_font_montserrat_14, &nu_font_montserrat_16};
    std::vector<uint32_t> letters;
    for (uint32_t c = 0x20; c < 0x7F; c++) letters.push_back(c);
    for (uint32_t c : {0xB0u, 0x2022u, 0xF001u, 0xF287u, 0xF8A2u, 0xF55Au}) letters.push_back(c);
    for (int i = 0; i < 3; i++) {
        std::string bytes = read_data(files[i]);
        ASSERT_GT(bytes.size(), 1000u);
        // Collected before both readings, so the difference is what the loaded font keeps and not
        // garbage left by loading.
        kl_port_collect_garbage();
        kl_heap_info_t before, after;
        kl_heap_stats(&before);
        nu_font_t *f = load(bytes);
        ASSERT_NE(f, nullptr) << files[i];
        kl_port_collect_garbage();
        kl_heap_stats(&after);
        EXPECT_LE((double)(after.used - before.used), 1.25 * (double)bytes.size()) << files[i];
        // Checked while the font is still in use: loading must close the file, and the glyphs
        // below are read without it.
        EXPECT_EQ(drive()->opens, drive()->closes);
        EXPECT_EQ(f->line_height, builtin[i]->line_height);
        EXPECT_EQ(f->base_line, builtin[i]->base_line);
        EXPECT_EQ(f->underline_position, -1);
        for (uint32_t l : letters) {
            nu_font_glyph_dsc_t a, b;
            std::vector<uint8_t> pa = bitmap_of(f, l, &a), pb = bitmap_of(builtin[i], l, &b);
            EXPECT_EQ(a.adv_w, b.adv_w) << l;
            EXPECT_EQ(a.box_w, b.box_w) << l;
            EXPECT_EQ(a.box_h, b.box_h) << l;
            EXPECT_EQ(a.ofs_x, b.ofs_x) << l;
            EXPECT_EQ(a.ofs_y, b.ofs_y) << l;
            EXPECT_EQ(pa, pb) << l;
        }
        // Compares all 95 x 95 pairs of printable ASCII, which covers the kerning classes as well
        // as the rounding of the widths.
        for (uint32_t l = 0x20; l < 0x7F; l++)
            for (uint32_t r = 0x20; r < 0x7F; r++)
                ASSERT_EQ(nu_font_get_glyph_width(f, l, r), nu_font_get_glyph_width(builtin[i], l, r)) << l << " " << r;
        nu_binfont_destroy(f);
    }
    nu_binfont_destroy(nullptr);
}

TEST_F(NuFontFileTest, FieldWidthsAndRealignedBitmaps) {
    small_font_t sf;  // 5 + 2 * 2 + 2 * 2 = 13 header bits: bitmaps start mid-byte
    nu_font_t *f = load(sf.build());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->line_height, 9);
    EXPECT_EQ(f->base_line, 2);
    nu_font_glyph_dsc_t g;
    // Four-bit values are spread over eight bits by repeating them, so 1 becomes 0x11.
    EXPECT_EQ(bitmap_of(f, 'a', &g), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x11}));
    EXPECT_EQ(g.ofs_x, 1);
    EXPECT_EQ(g.ofs_y, -1);
    EXPECT_EQ(bitmap_of(f, 'b', &g), (std::vector<uint8_t>{0x33, 0x22, 0x11}));
    EXPECT_EQ(nu_font_get_glyph_width(f, 'a', 0), 4);
    // Widths are summed in sixteenths of a pixel and rounded: -2 + 64 + 8 = 70, and 70 >> 4 = 4.
    // The small kerning leaves the rounded width as it was.
    EXPECT_EQ(nu_font_get_glyph_width(f, 'a', 'b'), (((-2 * 16) >> 4) + 4 * 16 + 8) >> 4);
    nu_binfont_destroy(f);

    small_font_t none = sf;  // no kern section
    none.tables = 3;
    f = load(none.build());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(static_cast<const nu_font_fmt_txt_dsc_t *>(f->dsc)->kern_dsc, nullptr);
    EXPECT_EQ(nu_font_get_glyph_width(f, 'a', 'b'), 4);
    nu_binfont_destroy(f);

    small_font_t fixed = sf;  // no advances stored: the default, in whole pixels
    fixed.adv_bits = 0;
    fixed.default_adv = 6;
    f = load(fixed.build());
    ASSERT_NE(f, nullptr);
    // Entry 2 is 'b'. The stored advance is in sixteenths, so 6 whole pixels become 96.
    EXPECT_EQ(static_cast<const nu_font_fmt_txt_dsc_t *>(f->dsc)->glyph_dsc[2].adv_w, 6 * 16);
    nu_binfont_destroy(f);

    for (uint8_t bpp : {1, 2, 8}) {
        small_font_t d = sf;
        d.bpp = bpp;
        f = load(d.build());
        ASSERT_NE(f, nullptr) << (int)bpp;
        // The same values 1, 2, 3, 1 at each depth: one bit keeps the lowest bit, two bits scale
        // by 0x55, and eight bits pass unchanged.
        std::vector<uint8_t> want = bpp == 1 ? std::vector<uint8_t>{0xFF, 0, 0xFF, 0xFF}
                                  : bpp == 2 ? std::vector<uint8_t>{0x55, 0xAA, 0xFF, 0x55}
                                             : std::vector<uint8_t>{1, 2, 3, 1};
        EXPECT_EQ(bitmap_of(f, 'a', &g), want) << (int)bpp;
        nu_binfont_destroy(f);
    }

    small_font_t packed = sf;  // compressed: loads, draws nothing
    packed.compression = 1;
    f = load(packed.build());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(bitmap_of(f, 'a', &g).empty());
    nu_binfont_destroy(f);
    EXPECT_EQ(drive()->opens, drive()->closes);
}

TEST_F(NuFontFileTest, CorruptFilesAreRefused) {
    const std::string good = read_data("montserrat_14.font");
    std::vector<uint32_t> sec = sections(good);
    ASSERT_EQ(sec.size(), 5u);
    // Offsets of the section starts in the file. Payload fields lie 8 bytes further on, so head +
    // 8 + 29 is the byte that small_font_t writes as head[29].
    const uint32_t head = sec[0], cmap = sec[1], loca = sec[2], glyf = sec[3], kern = sec[4];
    struct {
        const char *what;
        std::function<void(std::string &)> spoil;
    } cases[] = {
        {"empty", [](std::string &s) { s.clear(); }},
        {"cut in the head", [](std::string &s) { s.resize(30); }},
        {"cut in the cmap", [&](std::string &s) { s.resize(cmap + 20); }},
        {"cut in the glyphs", [&](std::string &s) { s.resize(glyf + 100); }},
        {"cut in the kerning", [&](std::string &s) { s.resize(s.size() - 1); }},
        {"second section not cmap", [&](std::string &s) { s[cmap + 4] = 'X'; }},
        {"head too short", [&](std::string &s) { wr32(s, head, 20); }},
        {"section longer than the file", [&](std::string &s) { wr32(s, glyf, 1u << 30); }},
        {"cmap type 7", [&](std::string &s) { s[cmap + 12 + 14] = 7; }},
        {"cmap headers past the section", [&](std::string &s) { wr32(s, cmap + 8, 300); }},
        {"cmap list past the section", [&](std::string &s) { wr16(s, cmap + 12 + 16 + 12, 60000); }},
        {"cmap glyph ids past the glyphs", [&](std::string &s) { wr16(s, cmap + 12 + 16 + 10, 150); }},
        {"bpp 3", [&](std::string &s) { s[head + 8 + 29] = 3; }},
        {"xy bits 33", [&](std::string &s) { s[head + 8 + 30] = 33; }},
        {"loca format 2", [&](std::string &s) { s[head + 8 + 26] = 2; }},
        {"glyph count past the section", [&](std::string &s) { wr32(s, loca + 8, 0x00FFFFFF); }},
        {"loca decreasing", [&](std::string &s) {
             // Swapping two neighbouring offsets keeps both inside the glyph section, so the order
             // alone is wrong.
             uint32_t a = rd32(s, loca + 12 + 4 * 5), b = rd32(s, loca + 12 + 4 * 6);
             wr32(s, loca + 12 + 4 * 5, b);
             wr32(s, loca + 12 + 4 * 6, a);
         }},
        {"loca past the glyphs", [&](std::string &s) { wr32(s, loca + 12 + 4 * 50, 1u << 24); }},
        {"record shorter than its bitmap", [&](std::string &s) {
             // 'A' is glyph 0x41 - 0x20 + 1 = 34. Moving its start to one byte before the next
             // glyph keeps the offsets rising but leaves no room for the bitmap.
             wr32(s, loca + 12 + 4 * 34, rd32(s, loca + 12 + 4 * 35) - 1);  // 'A' keeps 1 byte
         }},
        {"kern format 5", [&](std::string &s) { s[kern + 8] = 5; }},
        {"class beyond the count", [&](std::string &s) { s[kern + 16 + 40] = 62; }},
        {"class map shorter than the glyphs", [&](std::string &s) { wr16(s, kern + 12, 100); }},
        {"kern missing", [&](std::string &s) { s.resize(kern); }},
    };
    for (auto &c : cases) {
        // Each case spoils its own copy, so the faults don't add up.
        std::string bad = good;
        c.spoil(bad);
        EXPECT_EQ(load(bad), nullptr) << c.what;
        EXPECT_EQ(drive()->opens, drive()->closes) << c.what;
    }
    EXPECT_EQ(nu_binfont_create("F:/missing"), nullptr);
    // SetUp registers drive F alone, so no driver answers to Q.
    EXPECT_EQ(nu_binfont_create("Q:/nodrive"), nullptr);
    EXPECT_NE(nu_check_message([] { nu_binfont_create(nullptr); }), "");
}

TEST_F(NuFontFileTest, MemoryErrorWhileLoadingClosesTheFile) {
    std::string bytes = read_data("montserrat_16.font");
    drive()->files["/f"] = bytes;
    // Fill the heap, holding every block from a chain on the stack.
    void **chain = nullptr;
    // Takes blocks of 1 MiB until none is left, then halves the size down to 32 bytes, so that the
    // small gaps are used up too.
    for (size_t size = 1 << 20; size >= 32; size /= 2) {
        for (;;) {
            void **p = static_cast<void **>(kl_mem_try_alloc(size));
            if (p == nullptr) break;
            // The first word of a block points to the block before, so the one stack variable
            // keeps the whole chain reachable and the collector can't take it back.
            p[0] = chain;
            chain = p;
        }
    }
    kl_value_t exc = raised_by([] { nu_binfont_create("F:/f"); });
    // Drops the chain so that its blocks can be collected again once the load has failed.
    chain = nullptr;
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    EXPECT_EQ(drive()->opens, drive()->closes);
}
