// Code 128 encoder: exact symbols, refusals, the pruned search against the
// full search, and symbols read back by an independent decoder.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_zbar.h"
#include "toolkit/widgets/nu_code128.h"
#include "toolkit/widgets/nu_code128_patterns.h"
#include <random>

namespace {
std::vector<uint8_t> encode(const std::string &text, bool gs1 = false, size_t size = 0) {
    if (size == 0) size = nu_barcode_code128_max_width(text.c_str());
    std::vector<uint8_t> out(size, 0xAA);
    size_t n = gs1 ? nu_barcode_code128_encode_gs1(text.c_str(), out.data(), size)
                   : nu_barcode_code128_encode(text.c_str(), out.data(), size);
    out.resize(n);
    return out;
}

// The symbol values of a module string (start .. checksum), or {} when a
// character is no pattern or the frame is wrong.
std::vector<int> values_of(const std::vector<uint8_t> &m) {
    std::vector<int> vals;
    if (m.size() < 44) return vals;
    for (size_t pos = 10; pos + 11 + 13 + 10 <= m.size(); pos += 11) {
        uint32_t p = 0;
        for (int i = 0; i < 11; i++) p = p << 1 | (m[pos + i] == 255);
        int v = -1;
        for (int k = 0; k < 106; k++)
            if (nu_code128_patterns[k] == p) v = k;
        if (v < 0) return {};
        vals.push_back(v);
    }
    return vals;
}

// Element widths (bar first) as modules.
std::string modules_of(const char *widths) {
    std::string s;
    for (int i = 0; widths[i]; i++) s.append((size_t)(widths[i] - '0'), i % 2 == 0 ? '1' : '0');
    return s;
}

// The search without pruning: every step the rules allow is kept.
struct ref_step_t {
    int prev;
    size_t next;
    unsigned len;
    char code;
    int value;
};
int ref_set_value(char code, uint8_t c) {
    if (c == 0xF1) return 102;
    if (c == 0xF2) return 97;
    if (c == 0xF3) return 96;
    if (c == 0xF4) return code == 'a' ? 101 : 100;
    if (c >= 32 && c <= 95) return c - 32;
    if (code == 'a') return c >= 1 && c <= 31 ? c + 64 : -1;
    return c >= 96 && c <= 127 ? c - 32 : -1;
}
std::vector<uint8_t> reference_encode(const std::string &text) {
    size_t size = nu_barcode_code128_max_width(text.c_str());
    unsigned budget = (unsigned)size - 44;
    std::vector<ref_step_t> st = {{-1, 0, 11, 'c', 105}, {-1, 0, 11, 'a', 103}, {-1, 0, 11, 'b', 104}};
    auto add = [&](int prev, size_t next, char code, int v) {
        unsigned len = st[prev].len + 11 + (code != st[prev].code ? 11 : 0);
        st.push_back({prev, next, len, code, v});
    };
    auto try_set = [&](int ix, char code) {
        size_t p = st[ix].next;
        int v = ref_set_value(code, (uint8_t)text[p]);
        if (v < 0) return false;
        add(ix, p + 1, code, v);
        return true;
    };
    int best = -1;
    for (size_t ix = 0; ix < st.size(); ix++) {
        size_t p = st[ix].next;
        if (p == text.size()) {
            if (st[ix].len < budget || (st[ix].len == budget && best < 0)) best = (int)ix, budget = st[ix].len;
            continue;
        }
        if (st[ix].len >= budget) continue;
        bool c_ok = false;
        uint8_t c0 = (uint8_t)text[p], c1 = p + 1 < text.size() ? (uint8_t)text[p + 1] : 0;
        if (c0 == 0xF1) {
            add((int)ix, p + 1, 'c', 102), c_ok = true;
        } else if (isdigit(c0) && isdigit(c1)) {
            add((int)ix, p + 2, 'c', (c0 - '0') * 10 + c1 - '0'), c_ok = true;
        }
        char code = st[ix].code;
        if (code == 'a') {
            if (!try_set((int)ix, 'a')) try_set((int)ix, 'b');
        } else if (code == 'b') {
            if (!try_set((int)ix, 'b')) try_set((int)ix, 'a');
        } else if (!c_ok) {
            try_set((int)ix, 'a');
            try_set((int)ix, 'b');
        }
    }
    if (best < 0) return {};
    std::vector<int> vals;
    for (int ix = best; ix >= 0; ix = st[ix].prev) {
        vals.insert(vals.begin(), st[ix].value);
        if (st[ix].prev >= 0 && st[st[ix].prev].code != st[ix].code)
            vals.insert(vals.begin(), st[ix].code == 'a' ? 101 : st[ix].code == 'b' ? 100 : 99);
    }
    unsigned sum = (unsigned)vals[0];
    for (size_t i = 1; i < vals.size(); i++) sum += (unsigned)vals[i] * (unsigned)i;
    vals.push_back((int)(sum % 103));
    std::vector<uint8_t> out(10, 0);
    for (int v : vals)
        for (int i = 10; i >= 0; i--) out.push_back((nu_code128_patterns[v] >> i) & 1 ? 255 : 0);
    for (int i = 12; i >= 0; i--) out.push_back((nu_code128_stop_pattern >> i) & 1 ? 255 : 0);
    out.insert(out.end(), 10, 0);
    return out;
}

// The modules as a PNG, two pixels per module, left to right (or top to
// bottom), 40 pixels across the bars.
std::string write_barcode(const std::vector<uint8_t> &m, const std::string &name, bool vertical) {
    int len = (int)m.size() * 2, across = 40;
    int w = vertical ? across : len, h = vertical ? len : across;
    std::vector<uint8_t> px((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px[(size_t)y * w + x] = m[(size_t)(vertical ? y : x) / 2] ? 0 : 255;
    std::string path = nu_zbar_path(name);
    EXPECT_TRUE(nu_zbar_write_png(path, w, h, px));
    return path;
}
}  // namespace

TEST_F(NuTest, Code128ExactSymbols) {
    auto m = encode("123456");
    ASSERT_EQ(m.size(), 88u);
    std::string bits;
    for (uint8_t b : m) bits += b == 255 ? '1' : b == 0 ? '0' : '?';
    std::string expect = std::string(10, '0') + modules_of("211232") + modules_of("112232") + modules_of("131123") +
                         modules_of("331121") + modules_of("132131") + modules_of("2331112") + std::string(10, '0');
    EXPECT_EQ(bits, expect);  // start C, 12, 34, 56, checksum 44, stop
    EXPECT_EQ(values_of(m), (std::vector<int>{105, 12, 34, 56, 44}));

    struct { const char *text; bool gs1; std::vector<int> vals; } cases[] = {
        // Set C for the digits ties with set A or B throughout; the switch is taken.
        {"AB12", false, {103, 33, 34, 99, 12, 34}},
        {"[FNC1]0101234567890128", true, {105, 102, 1, 1, 23, 45, 67, 89, 1, 28, 63}},
        {"[FNC1] 01 0123 4567 8901 28", true, {105, 102, 1, 1, 23, 45, 67, 89, 1, 28, 63}},
        {"\x01" "abcdefghij", false, {103, 65, 100, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 101}},
        {"12345", false, {105, 12, 34, 101, 21, 57}},    // odd digit in A after C
        {"", false, {}},  // the estimated buffer of an empty text is too small
    };
    for (auto &c : cases) {
        auto got = values_of(encode(c.text, c.gs1));
        EXPECT_EQ(got, c.vals) << c.text;
    }
    EXPECT_EQ(nu_barcode_code128_max_width("123456"), 6u * 11 / 10 * 11 + 55);
}

TEST_F(NuTest, Code128Refusals) {
    EXPECT_TRUE(encode("A\xC3" "B").empty());  // a byte above 127 that is no FNC byte
    EXPECT_TRUE(encode("1", false, 65).empty());  // no room for start, character, check, stop
    EXPECT_EQ(encode("1", false, 66).size(), 66u);
    // Every character needs a switch: longer than the estimated buffer.
    EXPECT_TRUE(encode("\x01" "a\x01" "a\x01" "a\x01" "a\x01" "a\x01" "a\x01" "a\x01" "a\x01" "a\x01" "a").empty());
    // Module counts beyond 16 bits: 5950 letters fit, 5960 do not.
    EXPECT_EQ(encode(std::string(5950, 'a')).size(), 11u + 5950 * 11 + 44);
    EXPECT_TRUE(encode(std::string(5960, 'a')).empty());
}

TEST_F(NuTest, Code128PrunedSearchMatchesFullSearch) {
    std::mt19937 rng(15417);
    const char alphabet[] = "0123456789012345AZaz \x01\x1f\x7f\xf1\xf2\xf3\xf4_`";
    for (int t = 0; t < 4000; t++) {
        std::string text;
        size_t len = 1 + rng() % 9;
        for (size_t i = 0; i < len; i++) text += alphabet[rng() % (sizeof alphabet - 1)];
        ASSERT_EQ(encode(text), reference_encode(text)) << t;
    }
    // Long texts stay linear: 1000 mixed characters encode.
    std::string big;
    for (int i = 0; i < 1000; i++) big += alphabet[rng() % (sizeof alphabet - 1)];
    EXPECT_FALSE(encode(big).empty());
}

// zbarimg shows a leading FNC1 as nothing (the data is GS1) and an embedded
// FNC1 as the group separator 0x1D.
TEST_F(NuTest, Code128DecodesInBothDirections) {
    struct { const char *text; bool gs1; const char *read; } cases[] = {
        {"\x01\x02" "AB\x1f" "C", false, "\x01\x02" "AB\x1f" "C"},     // set A with controls
        {"Hello, world!", false, "Hello, world!"},                      // set B
        {"12345678901234", false, "12345678901234"},                    // set C
        {"ab\x01" "cd1234567890X\x02", false, "ab\x01" "cd1234567890X\x02"},  // switches
        {"[FNC1]0101234567890128", true, "0101234567890128"},
        {"[FNC1]10ABC123[FNC1]21XYZ", true, "10ABC123\x1d" "21XYZ"},
    };
    int k = 0;
    for (auto &c : cases)
        for (bool vertical : {false, true}) {
            auto m = encode(c.text, c.gs1);
            ASSERT_FALSE(m.empty()) << c.text;
            std::string name = "c128_" + std::to_string(k++) + ".png";
            EXPECT_EQ(nu_zbar_read(write_barcode(m, name, vertical)), c.read) << c.text << " " << vertical;
        }
}
