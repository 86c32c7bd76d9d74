// Text helpers: UTF-8, line breaking and sizes over a fixed-width font.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_text.h"
#include <string>

namespace {
// Every printable ASCII letter 8 px wide, and three ideographs.
const uint16_t cjk_offsets[] = {0, 1, 0x8C};
// Ids 1 to 95 are the ASCII letters and 96 to 98 the ideographs; id 0 is not mapped, which makes
// 99.
nu_font_fmt_txt_glyph_dsc_t mono_glyphs[99];
// The second map is sparse: its offsets from 0x4E00 give U+4E00, U+4E01 and U+4E8C. Its length,
// 0x8D, is the last offset plus one.
const nu_font_fmt_txt_cmap_t mono_cmaps[] = {
    {0x20, 95, 1, nullptr, nullptr, 0, NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {0x4E00, 0x8D, 96, cjk_offsets, nullptr, 3, NU_FONT_FMT_TXT_CMAP_SPARSE_TINY},
};
nu_font_fmt_txt_dsc_t mono_dsc;
nu_font_t mono;

// Refills the same globals and returns the same address on every call, so a pointer from an
// earlier call stays good.
const nu_font_t *mono_font() {
    // Advance widths are in sixteenths of a pixel, so 8 * 16 is 8 px.
    for (auto &g : mono_glyphs) g = {0, 8 * 16, 0, 0, 0, 0};
    mono_dsc = {};
    mono_dsc.glyph_dsc = mono_glyphs;
    mono_dsc.cmaps = mono_cmaps;
    mono_dsc.cmap_num = 2;
    mono_dsc.bpp = 1;
    mono = {};
    mono.get_glyph_dsc = nu_font_get_glyph_dsc_fmt_txt;
    mono.line_height = 16;
    mono.dsc = &mono_dsc;
    return &mono;
}

// The result is a count of bytes, not letters, and includes the line break itself.
uint32_t line_end(const char *txt, int32_t max_w, int32_t *used = nullptr, uint32_t flag = NU_TEXT_FLAG_NONE) {
    return nu_text_find_line_end(txt, mono_font(), 0, max_w, used, flag);
}
}  // namespace

TEST(NuText, Utf8) {
    uint32_t i = 0;
    EXPECT_EQ(nu_text_utf8_next("\xC3\xA9", &i), 0xE9u);
    EXPECT_EQ(i, 2u);
    i = 0;
    // The lead byte lacks its continuation. Only that byte is skipped, so the "A" after it is
    // still read.
    EXPECT_EQ(nu_text_utf8_next("\xC3\x41", &i), 0u);
    EXPECT_EQ(i, 1u);
    i = 0;
    EXPECT_EQ(nu_text_utf8_next("\xF0\x9F\x98\x80", &i), 0x1F600u);
    EXPECT_EQ(i, 4u);
    i = 0;
    EXPECT_EQ(nu_text_utf8_next("\xA9x", &i), 0u);  // a stray continuation byte
    EXPECT_EQ(i, 1u);
    // The first byte goes into the lowest bits: E2 82 AC becomes 0xAC82E2.
    EXPECT_EQ(nu_text_utf8_pack(0x20AC), 0xAC82E2u);
    EXPECT_EQ(nu_text_utf8_pack(0x41), 0x41u);
    EXPECT_EQ(nu_text_utf8_pack(0x110000), 0u);
    // Starts at the end of the text and steps back over A9 to the lead byte at 1.
    i = 3;
    EXPECT_EQ(nu_text_utf8_prev("a\xC3\xA9", &i), 0xE9u);
    EXPECT_EQ(i, 1u);
    i = 4;
    EXPECT_EQ(nu_text_utf8_prev("\x80\x80\x80\x80", &i), 0u);
    // Letters of 1, 2, 3 and 1 bytes: letter 3 starts at byte 6, and an index past the end stops
    // at 7. The literal is split because "b" would otherwise join the hex escape.
    const char *mixed = "a\xC3\xA9\xE2\x82\xAC" "b";
    EXPECT_EQ(nu_text_utf8_length(mixed), 4u);
    EXPECT_EQ(nu_text_utf8_byte_index(mixed, 3), 6u);
    EXPECT_EQ(nu_text_utf8_byte_index(mixed, 10), 7u);
    EXPECT_EQ(nu_text_utf8_letter_index(mixed, 6), 3u);
    EXPECT_EQ(nu_text_utf8_size("\xF0"), 4);
    EXPECT_EQ(nu_text_utf8_size("\x80"), 0);
    EXPECT_TRUE(nu_text_is_cjk(0x4E00));
    EXPECT_TRUE(nu_text_is_cjk(0xFF5E));
    EXPECT_FALSE(nu_text_is_cjk(0xFF5F));
    EXPECT_FALSE(nu_text_is_cjk(0));
    EXPECT_EQ(nu_text_encoding.next, nu_text_utf8_next);
}

TEST(NuText, LineBreaks) {
    int32_t used;
    // "hello w" would fit exactly in 56 px, but it cuts a word, so the line ends after the space,
    // at 6.
    EXPECT_EQ(line_end("hello world", 7 * 8, &used), 6u);  // the space stays on the first line
    EXPECT_EQ(used, 6 * 8);
    EXPECT_EQ(line_end("abcdefghij", 5 * 8, &used), 5u);  // an overlong word is cut
    EXPECT_EQ(used, 5 * 8);
    EXPECT_EQ(line_end("abc", 4, &used), 1u);  // not even one letter fits: that letter
    EXPECT_EQ(used, 8);
    EXPECT_EQ(line_end("ab\r\ncd", 100), 4u);
    EXPECT_EQ(line_end("ab\ncd", 100), 3u);
    EXPECT_EQ(line_end("\ncd", 100), 1u);
    // Each ideograph takes 3 bytes and 8 px, so two fill the 16 px.
    EXPECT_EQ(line_end("\xE4\xB8\x80\xE4\xB8\x81\xE4\xBA\x8C", 2 * 8), 6u);  // between any two ideographs
    EXPECT_EQ(line_end("a,b", 100), 3u);
    EXPECT_EQ(line_end("", 100, &used), 0u);
    EXPECT_EQ(used, 0);
    // EXPAND ignores the 8 px limit and ends only after the newline. The width is not measured
    // then, which -1 tells.
    EXPECT_EQ(line_end("one two\nthree", 8, &used, NU_TEXT_FLAG_EXPAND), 8u);
    EXPECT_EQ(used, -1);
    EXPECT_EQ(nu_text_find_line_end("abc", nullptr, 0, 100, nullptr, 0), 0u);
}

TEST(NuText, WidthAndSize) {
    const nu_font_t *f = mono_font();
    // Letter space goes between letters only: 24 + 4 = 28.
    EXPECT_EQ(nu_text_get_width("abc", 3, f, 2), 3 * 8 + 2 * 2);
    EXPECT_EQ(nu_text_get_width("abc", 2, f, 0), 16);
    EXPECT_EQ(nu_text_get_width("a\xE2\x80\x8B" "b", 5, f, 1), 17);  // zero width: no letter space
    EXPECT_EQ(nu_text_get_width("", 3, f, 0), 0);
    nu_point_t size;
    nu_text_get_size(&size, "a\n", f, 0, 4, 100, NU_TEXT_FLAG_NONE);
    // A newline at the end opens one more, empty line.
    EXPECT_EQ(size.y, 16 + 4 + 16);
    EXPECT_EQ(size.x, 8);
    nu_text_get_size(&size, "", f, 0, 0, 100, NU_TEXT_FLAG_NONE);
    EXPECT_EQ(size.y, 16);
    EXPECT_EQ(size.x, 0);
    nu_text_get_size(&size, "hello world", f, 0, 0, 7 * 8, NU_TEXT_FLAG_NONE);
    EXPECT_EQ(size.y, 32);
    // The wider line counts: "hello " is 48 px, "world" 40.
    EXPECT_EQ(size.x, 6 * 8);
    nu_text_get_size(&size, "hello world\nab", f, 0, 0, 8, NU_TEXT_FLAG_EXPAND);
    EXPECT_EQ(size.y, 32);
    EXPECT_EQ(size.x, 11 * 8);
}

TEST_F(NuTest, EditingAndFormatting) {
    char buf[32] = "a\xC3\xA9" "cd";
    nu_text_insert_at(buf, 2, "XY");
    EXPECT_STREQ(buf, "a\xC3\xA9XYcd");
    nu_text_insert_at(buf, 0, "");
    // Positions count letters, so this removes the two-byte letter and the "X".
    nu_text_remove_range(buf, 1, 2);
    EXPECT_STREQ(buf, "aYcd");
    nu_text_remove_range(nullptr, 0, 1);
    auto alloc = [](const char *fmt, ...) {
        va_list va;
        va_start(va, fmt);
        char *s = nu_text_vformat_alloc(fmt, va);
        va_end(va);
        return s;
    };
    char *s = alloc("%s=%05d", "value", 42);
    EXPECT_STREQ(s, "value=00042");
    // The formatted string belongs to the caller.
    nu_free(s);
    EXPECT_EQ(nu_bidi_calculate_align(NU_TEXT_ALIGN_AUTO, 0, "x"), NU_TEXT_ALIGN_LEFT);
    EXPECT_EQ(nu_bidi_calculate_align(NU_TEXT_ALIGN_RIGHT, 0, "x"), NU_TEXT_ALIGN_RIGHT);
}
