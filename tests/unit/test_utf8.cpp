// UTF-8 walking, validation and the ASCII character classes.
#include <gtest/gtest.h>
#include <cstring>
#include "core/print.h"

namespace {

const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

}  // namespace

TEST(Utf8, DecodeAndStep) {
    struct {
        const char *text;
        uint32_t cp;
        size_t len;
    } cases[] = {
        {"A", 0x41, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
    };
    for (auto &c : cases) {
        EXPECT_EQ(kl_utf8_decode(u8(c.text)), c.cp) << c.text;
        EXPECT_EQ(kl_utf8_next(u8(c.text)), u8(c.text) + c.len) << c.text;
    }
    // Decoding stops at the first byte that is not a continuation byte.
    EXPECT_EQ(kl_utf8_decode(u8("\xE2\x82" "A")), (0x2u << 6) | 0x2);
}

TEST(Utf8, CountAndIndex) {
    EXPECT_EQ(kl_utf8_char_count(u8("\xC3\xA9"), 2), 1u);
    // A text cut inside a character still counts the started character.
    EXPECT_EQ(kl_utf8_char_count(u8("a\xE2\x82"), 3), 2u);
    const uint8_t *t = u8("a\xC3\xA9" "b\xE2\x82\xAC");
    EXPECT_EQ(kl_utf8_char_index(t, t), 0u);
    EXPECT_EQ(kl_utf8_char_index(t, t + 3), 2u);
    EXPECT_EQ(kl_utf8_char_index(t, t + 4), 3u);
    EXPECT_EQ(kl_utf8_char_index(t, t + 5), 4u);   // inside the euro sign
}

// Counting reads whole words where it can: every start and length around
// the word size, over text whose characters straddle the word edges, gives
// the count of lead bytes.
TEST(Utf8, CountAcrossWordEdges) {
    const uint8_t *t = u8("ab\xC3\xA9\xE2\x82\xAC" "cdefg\xF0\x9F\x98\x80hij\xC3\xA9\xC3\xA9xyz\x7F\xBF");
    size_t total = strlen(reinterpret_cast<const char *>(t));
    for (size_t start = 0; start < 9; start++) {
        for (size_t len = 0; start + len <= total; len++) {
            size_t lead = 0;
            for (size_t i = start; i < start + len; i++) lead += (t[i] & 0xC0) != 0x80;
            ASSERT_EQ(kl_utf8_char_count(t + start, len), lead) << start << " " << len;
        }
    }
}

TEST(Utf8, Validity) {
    struct {
        const char *bytes;
        size_t len;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"plain", 5, true},
        {"\xC0\x80", 2, true},          // overlong form passes
        {"\xED\xA0\x80", 3, true},      // surrogate passes
        {"\xF4\x90\x80\x80", 4, true},  // above 10FFFF passes
        {"\xF8\x80\x80\x80", 4, false},
        {"\x80", 1, false},
        {"a\xC3", 2, false},            // lead byte at the end
        {"\xE2\x82" "A", 3, false},
        {"\xC3\xA9\xA9", 3, false},
        // Around eight-byte ASCII runs, which are passed whole.
        {"abcdefgh\xC3\xA9" "ijklmnop", 18, true},
        {"abcdefghijklmno\x80", 16, false},
        {"abcdefg\xE2\x82\xAC" "abcdefgh", 18, true},
        {"abcdefg\xE2\x82" "abcdefgh", 17, false},   // cut character before a run
        {"abcdefghabcdefgh\xF0\x9F\x98", 19, false},
    };
    for (auto &c : cases) EXPECT_EQ(kl_utf8_is_valid(u8(c.bytes), c.len), c.valid) << testing::PrintToString(c.bytes);
}

TEST(CharClass, Members) {
    for (unsigned c = 0; c < 256; c++) {
        bool space = c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32;
        bool digit = c >= '0' && c <= '9';
        bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        bool hex = digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        EXPECT_EQ(kl_ch_is_space(c), space) << c;
        EXPECT_EQ(kl_ch_is_digit(c), digit) << c;
        EXPECT_EQ(kl_ch_is_upper(c), upper) << c;
        EXPECT_EQ(kl_ch_is_lower(c), lower) << c;
        EXPECT_EQ(kl_ch_is_alpha(c), upper || lower) << c;
        EXPECT_EQ(kl_ch_is_hexdigit(c), hex) << c;
        EXPECT_EQ(kl_ch_is_alnum(c), upper || lower || digit) << c;
        EXPECT_EQ(kl_ch_is_ident(c), upper || lower || digit || c == '_') << c;
    }
    EXPECT_FALSE(kl_ch_is_space(160));
    EXPECT_FALSE(kl_ch_is_ident('$'));
    EXPECT_FALSE(kl_ch_is_alpha(0x141));
}

TEST(CharClass, CaseAndHexValue) {
    EXPECT_EQ(kl_ch_lower('Q'), (unsigned)'q');
    EXPECT_EQ(kl_ch_upper('q'), (unsigned)'Q');
    EXPECT_EQ(kl_ch_lower('['), (unsigned)'[');
    EXPECT_EQ(kl_ch_upper(0xE9), 0xE9u);
    const char *hex = "0123456789abcdefABCDEF";
    unsigned want[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; hex[i]; i++) EXPECT_EQ(kl_ch_hex_value((unsigned char)hex[i]), want[i]) << hex[i];
}
