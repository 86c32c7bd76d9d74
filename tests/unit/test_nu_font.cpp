// Fonts: the built-in fonts' metrics and maps against the source font's
// numbers, the front end's fallback and placeholder, glyph bitmaps.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_font.h"
#include "toolkit/core/nu_math.h"
#include <cmath>
#include <fstream>
#include <sstream>

// Finds test data beside this source file: __FILE__ up to its last slash, then /data/ and the
// name. If __FILE__ is a relative path, the result depends on the working directory.
static std::string data_path(const char *name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data/" + name;
}

// dsc is untyped, so the cast holds only for fonts in the fmt_txt format, such as the built-in
// ones and tiny_font() below.
static const nu_font_fmt_txt_dsc_t *fmt(const nu_font_t *f) {
    return static_cast<const nu_font_fmt_txt_dsc_t *>(f->dsc);
}

TEST_F(NuTest, BuiltinFontMetricsAndMaps) {
    const nu_font_t *fonts[] = {&nu_font_montserrat_12, &nu_font_montserrat_14, &nu_font_montserrat_16};
    const int heights[] = {15, 16, 18};
    for (int i = 0; i < 3; i++) {
        const nu_font_t *f = fonts[i];
        EXPECT_EQ(f->line_height, heights[i]);
        EXPECT_EQ(f->base_line, 3);
        EXPECT_EQ(f->underline_position, -1);
        EXPECT_EQ(f->underline_thickness, 1);
        EXPECT_EQ(f->fallback, nullptr);
        const nu_font_fmt_txt_dsc_t *d = fmt(f);
        EXPECT_EQ(d->bpp, 4);
        EXPECT_EQ(d->cmap_num, 2);
        EXPECT_EQ(d->kern_scale, 16);
        ASSERT_TRUE(d->kern_classes);
        auto *kc = static_cast<const nu_font_fmt_txt_kern_classes_t *>(d->kern_dsc);
        EXPECT_EQ(kc->left_class_cnt, 61);
        EXPECT_EQ(kc->right_class_cnt, 49);
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, ' '), 1u);
        // Ids follow the code points from the space on: '~' is 0x7E - 0x20 + 1 = 95. The two
        // single letters 0xB0 and 0x2022 come next, then the symbols from 98 on.
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, '~'), 95u);
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, 0xB0), 96u);
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, 0x2022), 97u);
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, 0xF001), 98u);
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, 0xF8A2), 157u);
        // Between the first and last symbol but not in the font: the lookup must give 0, not a
        // neighbour's id.
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, 0xF002), 0u);
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, 0x7F), 0u);
        EXPECT_EQ(nu_font_fmt_txt_find_glyph_id(f, 0), 0u);
        // Every symbol has a drawn box.
        for (uint32_t g = 98; g <= 157; g++) EXPECT_GT(d->glyph_dsc[g].box_w * d->glyph_dsc[g].box_h, 0) << g;
    }
    EXPECT_EQ(nu_font_default(), &nu_font_montserrat_14);
}

TEST_F(NuTest, BuiltinAdvancesAndKerningFollowTheSourceFont) {
    std::ifstream in(data_path("montserrat_metrics.txt"));
    ASSERT_TRUE(in.good());
    std::string line;
    int advances = 0, pairs = 0;
    double worst_kern[3] = {0, 0, 0};
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int px;
        // Each line starts with a kind and a pixel size. An "adv" line goes on with a code point
        // and its exact advance, the others with two code points and their exact kerning.
        ls >> kind >> px;
        const nu_font_t *f = px == 12 ? &nu_font_montserrat_12 : px == 14 ? &nu_font_montserrat_14 : &nu_font_montserrat_16;
        const nu_font_fmt_txt_dsc_t *d = fmt(f);
        if (kind == "adv") {
            uint32_t cp;
            double exact;
            ls >> cp >> exact;
            uint32_t g = nu_font_fmt_txt_find_glyph_id(f, cp);
            // Both sides are in sixteenths of a pixel, so a difference of 1.0 is the most that
            // rounding may cost.
            EXPECT_LE(std::fabs(d->glyph_dsc[g].adv_w - exact), 1.0) << px << " " << cp;  // 1/16 px
            advances++;
        } else {
            uint32_t l, r;
            double exact;
            ls >> l >> r >> exact;
            auto *kc = static_cast<const nu_font_fmt_txt_kern_classes_t *>(d->kern_dsc);
            uint8_t lc = kc->left_class_mapping[nu_font_fmt_txt_find_glyph_id(f, l)];
            uint8_t rc = kc->right_class_mapping[nu_font_fmt_txt_find_glyph_id(f, r)];
            // Class 0 means no kerning on that side, so the table starts at class 1 and has one
            // row for each left class. With 49 right classes, left 2 and right 3 give entry 1 * 49
            // + 3 - 1 = 51.
            int kv = lc && rc ? kc->class_pair_values[(lc - 1) * kc->right_class_cnt + rc - 1] : 0;
            // Sizes 12, 14 and 16 map to slots 0, 1 and 2. Only the worst error of each size is
            // kept and checked after the loop.
            double &worst = worst_kern[(px - 12) / 2];
            worst = std::max(worst, std::fabs(kv - exact));
            pairs++;
        }
    }
    // The counts catch a data file that is cut short, which the loop alone would accept. 97
    // matches the text glyphs, ids 1 to 97, at three sizes.
    EXPECT_EQ(advances, 3 * 97);
    EXPECT_GT(pairs, 3000);
    // Within 1/16 px at 12 px; merging classes down to the fixed counts costs
    // up to 1/8 px on a few pairs at the larger sizes.
    EXPECT_LE(worst_kern[0], 1.0);
    EXPECT_LE(worst_kern[1], 1.25);
    EXPECT_LE(worst_kern[2], 2.0);
    // The kerning reaches the front end: "AV" is tighter than "A" plus "V".
    nu_font_glyph_dsc_t g;
    nu_font_get_glyph_dsc(&nu_font_montserrat_16, &g, 'A', 'V');
    // Copied out, because the next call fills the same g again.
    uint16_t kerned = g.adv_w;
    nu_font_get_glyph_dsc(&nu_font_montserrat_16, &g, 'A', 0);
    EXPECT_LT(kerned, g.adv_w);
}

TEST_F(NuTest, FrontEndSpecialLetters) {
    const nu_font_t *f = &nu_font_montserrat_14;
    const nu_font_fmt_txt_dsc_t *d = fmt(f);
    uint32_t space = d->glyph_dsc[1].adv_w;
    // A tab is two spaces wide. Advances are in sixteenths, and adding 8 before the shift rounds
    // to the nearest pixel: two spaces of 60 make 120, and 128 >> 4 is 8.
    EXPECT_EQ(nu_font_get_glyph_width(f, '\t', 0), (2 * space + 8) >> 4);
    nu_font_glyph_dsc_t g;
    ASSERT_TRUE(nu_font_get_glyph_dsc(f, &g, '\t', 0));
    EXPECT_EQ(g.box_w, 2 * d->glyph_dsc[1].box_w);
    // These letters take no room at all, unlike a letter that is merely missing, which gets the
    // placeholder's width below.
    for (uint32_t zw : {0x200Bu, 0x0Au, 0xFEFFu, 0xF8FFu, 0x2028u, 0x180Eu}) EXPECT_EQ(nu_font_get_glyph_width(f, zw, 0), 0) << zw;
    // No font has it: the placeholder box.
    EXPECT_FALSE(nu_font_get_glyph_dsc(f, &g, 0x4E00, 0));
    EXPECT_TRUE(g.is_placeholder);
    EXPECT_EQ(g.resolved_font, nullptr);
    // The call returns false but still fills g, so text with unknown letters can be laid out: half
    // the line height of 16, plus 2, is 10 px.
    EXPECT_EQ(g.adv_w, 16 / 2 + 2);
    EXPECT_EQ(nu_font_get_glyph_width(f, 0x4E00, 0), 10);
    EXPECT_NE(nu_check_message([] { nu_font_get_glyph_width(nullptr, 'a', 0); }), "");
}

TEST_F(NuTest, FallbackAndKerningOff) {
    // A copy of the 12 px font without symbols falls back to the 16 px font.
    static const nu_font_fmt_txt_cmap_t text_only = fmt(&nu_font_montserrat_12)->cmaps[0];
    nu_font_fmt_txt_dsc_t d = *fmt(&nu_font_montserrat_12);
    d.cmaps = &text_only;
    // The count has to shrink with the list, since text_only is a single map and not an array of
    // two.
    d.cmap_num = 1;
    // The font and its description are copies, so the shared built-in font stays as it is. f
    // points at d, which must live as long as f is used.
    nu_font_t f = nu_font_montserrat_12;
    f.dsc = &d;
    f.fallback = &nu_font_montserrat_16;
    nu_font_glyph_dsc_t g;
    ASSERT_TRUE(nu_font_get_glyph_dsc(&f, &g, 0xF001, 0));
    EXPECT_EQ(g.resolved_font, &nu_font_montserrat_16);
    ASSERT_TRUE(nu_font_get_glyph_dsc(&f, &g, 'a', 0));
    EXPECT_EQ(g.resolved_font, &f);
    // A fallback loop ends.
    f.fallback = &f;
    // The font is its own fallback and lacks the symbol. The search has to give up instead of
    // asking the same font forever.
    EXPECT_FALSE(nu_font_get_glyph_dsc(&f, &g, 0xF001, 0));

    // A copy again: the setting changes the font it is given, and other tests measure the kerning
    // of the built-in one.
    nu_font_t nokern = nu_font_montserrat_16;
    nu_font_set_kerning(&nokern, NU_FONT_KERNING_NONE);
    EXPECT_EQ(nu_font_get_glyph_width(&nokern, 'A', 'V'), nu_font_get_glyph_width(&nokern, 'A', 0));
}

// A font of hand-made glyphs at any depth: id 1 is 'a' 2 x 2, id 2 'b' 3 x 1.
static nu_font_t tiny_font(nu_font_fmt_txt_dsc_t *d, const uint8_t *bitmap, uint8_t bpp,
                           nu_font_fmt_txt_glyph_dsc_t *glyphs, nu_font_fmt_txt_cmap_t *cmap) {
    *cmap = {'a', 2, 1, nullptr, nullptr, 0, NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY};
    // Id 0 stands for "not found", so real glyphs start at 1.
    glyphs[0] = {};
    glyphs[1] = {0, 16 * 3, 2, 2, 0, 0};
    // 'b' starts at the first whole byte after the four pixels of 'a': byte 1 at 1 and 2 bits per
    // pixel, byte 2 at 4 bits, byte 4 at 8 bits. The bit arrays of the test below must follow
    // this.
    glyphs[2] = {(uint32_t)((4 * bpp + 7) / 8), 16 * 4, 3, 1, 0, 0};
    *d = {};
    d->glyph_bitmap = bitmap;
    d->glyph_dsc = glyphs;
    d->cmaps = cmap;
    d->cmap_num = 1;
    d->bpp = bpp;
    nu_font_t f = {};
    f.get_glyph_dsc = nu_font_get_glyph_dsc_fmt_txt;
    f.get_glyph_bitmap = nu_font_get_bitmap_fmt_txt;
    f.line_height = 8;
    f.dsc = d;
    // The returned font points to d, and d to the caller's bitmap, glyphs and map, so the caller
    // must keep all of them alive.
    return f;
}

TEST_F(NuTest, GlyphBitmapsAtEveryDepth) {
    struct {
        uint8_t bpp;
        std::vector<uint8_t> bits;
        // Pixels are read from the high bits down and stretched to 0..255. At 2 bits, 0x1B is 0,
        // 1, 2, 3 and becomes 0x00, 0x55, 0xAA, 0xFF; at 4 bits, 8 becomes 0x88.
        std::vector<uint8_t> a, b;  // expected opacities of 'a' (2 x 2) and 'b' (3 x 1)
    } cases[] = {
        {1, {0xB0, 0xA0}, {0xFF, 0x00, 0xFF, 0xFF}, {0xFF, 0x00, 0xFF}},
        {2, {0x1B, 0xE4}, {0x00, 0x55, 0xAA, 0xFF}, {0xFF, 0xAA, 0x55}},
        {4, {0x0F, 0x8F, 0x12, 0x3F}, {0x00, 0xFF, 0x88, 0xFF}, {0x11, 0x22, 0x33}},
        {8, {1, 2, 3, 4, 9, 8, 7}, {1, 2, 3, 4}, {9, 8, 7}},
    };
    for (auto &c : cases) {
        nu_font_fmt_txt_dsc_t d;
        nu_font_fmt_txt_glyph_dsc_t glyphs[3];
        nu_font_fmt_txt_cmap_t cmap;
        nu_font_t f = tiny_font(&d, c.bits.data(), c.bpp, glyphs, &cmap);
        uint8_t pixels[16];
        nu_draw_buf_t buf;
        ASSERT_EQ(nu_draw_buf_init(&buf, 4, 4, NU_COLOR_FORMAT_A8, 0, pixels, sizeof pixels), NU_RESULT_OK);
        nu_font_glyph_dsc_t g;
        ASSERT_TRUE(nu_font_get_glyph_dsc(&f, &g, 'a', 0));
        EXPECT_EQ(g.format, c.bpp);
        // 0x77 is none of the expected opacities, so a pixel that was not written shows up.
        memset(pixels, 0x77, sizeof pixels);
        ASSERT_EQ(nu_font_get_glyph_bitmap(&g, 'a', &buf), &buf);
        // All four pixels of 'a' are in the first four bytes: rows are packed at the glyph's width
        // of 2, not at the buffer's 4.
        EXPECT_EQ(std::vector<uint8_t>({pixels[0], pixels[1], pixels[2], pixels[3]}), c.a) << (int)c.bpp;
        ASSERT_TRUE(nu_font_get_glyph_dsc(&f, &g, 'b', 0));
        ASSERT_EQ(nu_font_get_glyph_bitmap(&g, 'b', &buf), &buf);
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 3), c.b) << (int)c.bpp;
        // A buffer too small for the glyph is left alone.
        nu_draw_buf_t small = buf;
        // g still describes 'b', whose three pixels do not fit in 2 bytes. Only the descriptor is
        // copied; the pixels are shared with buf.
        small.data_size = 2;
        EXPECT_EQ(nu_font_get_glyph_bitmap(&g, 'a', &small), nullptr);
    }
}

TEST_F(NuTest, BuiltinGlyphBitmap) {
    nu_font_glyph_dsc_t g;
    ASSERT_TRUE(nu_font_get_glyph_dsc(&nu_font_montserrat_14, &g, 'O', 0));
    uint8_t pixels[32 * 32];
    nu_draw_buf_t buf;
    nu_draw_buf_init(&buf, 32, 32, NU_COLOR_FORMAT_A8, 0, pixels, sizeof pixels);
    memset(pixels, 0, sizeof pixels);
    ASSERT_NE(nu_font_get_glyph_bitmap(&g, 'O', &buf), nullptr);
    int covered = 0;
    for (int i = 0; i < g.box_w * g.box_h; i++) covered += pixels[i] > 0x80;
    // An outline along the box takes roughly twice width plus height, so half of that is a modest
    // lower limit for the solid pixels.
    EXPECT_GT(covered, g.box_w + g.box_h);  // a ring, not an empty box
    ASSERT_TRUE(nu_font_get_glyph_dsc(&nu_font_montserrat_14, &g, ' ', 0));
    // The space has a descriptor but no pixels, so callers must expect null here even after a
    // successful lookup.
    EXPECT_EQ(nu_font_get_glyph_bitmap(&g, ' ', &buf), nullptr);  // empty box
}
