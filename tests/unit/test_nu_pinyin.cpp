// Pinyin engine: the built-in dictionary's shape, candidate search, pages,
// the composition limit, refused dictionaries and 9-key syllables.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "toolkit/widgets/nu_pinyin.h"

namespace {
const char *cands_of(const char *py) {
    // A plain scan for an exact match, independent of the index under test. It returns the
    // dictionary's own pointer, so results can be compared by address.
    for (const nu_pinyin_dict_t *e = nu_ime_pinyin_def_dict; e->py; e++)
        if (strcmp(e->py, py) == 0) return e->py_mb;
    return nullptr;
}

nu_ime_pinyin_index_t def_index() {
    nu_ime_pinyin_index_t ix;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(nu_ime_pinyin_build_index(nu_ime_pinyin_def_dict, &ix));
    return ix;
}

std::string page_text(const nu_ime_pinyin_page_t p) {
    std::string s;
    // Each place is closed with a bar, so an unused place, which holds a single space, still shows
    // up in the comparison.
    for (int i = 0; i < NU_IME_PINYIN_CAND_PAGE; i++) s += std::string(p[i]) + "|";
    return s;
}
}  // namespace

TEST(NuPinyin, BuiltInDictionary) {
    size_t entries = 0, bytes = 0, most = 0;
    for (const nu_pinyin_dict_t *e = nu_ime_pinyin_def_dict; e->py; e++) {
        entries++;
        size_t n = strlen(e->py_mb);
        bytes += n;
        // Each candidate is one character of three UTF-8 bytes, so bytes / 3 gives the number of
        // candidates.
        most = std::max(most, n / 3);
        // These three begin no syllable but still have entries, with no candidates, so each of the
        // 26 letters has a run in the index.
        bool none = !strcmp(e->py, "i") || !strcmp(e->py, "u") || !strcmp(e->py, "v");
        EXPECT_EQ(n == 0, none) << e->py;
    }
    EXPECT_EQ(entries, 321u);
    EXPECT_EQ(bytes, 3504u);
    EXPECT_LE(most, 30u);
    nu_ime_pinyin_index_t ix = def_index();
    for (int l = 0; l < 26; l++) EXPECT_GT(ix.py_num[l], 0) << (char)('a' + l);
    EXPECT_EQ(ix.py_pos[0], 0);
    struct { const char *py; size_t n; } sizes[] = {{"a", 1}, {"an", 3}, {"zhong", 6}, {"xiang", 14}};
    for (auto &c : sizes) EXPECT_EQ(strlen(cands_of(c.py)), c.n * 3) << c.py;
    EXPECT_EQ(std::string(cands_of("zhong")).substr(0, 3), "中");
    EXPECT_EQ(std::string(cands_of("ni")).substr(0, 3), "你");
}

TEST(NuPinyin, SearchFindsFirstPrefixMatch) {
    nu_ime_pinyin_index_t ix = def_index();
    // A prefix finds the first entry that starts with it: "nia" gives "nian", and "shua" gives
    // "shuang". The null rows cover entries without candidates, an empty input, characters outside
    // a to z, and inputs longer than or different from every entry.
    struct { const char *input; const char *entry; } cases[] = {
        {"n", "na"},   {"ni", "ni"},       {"nia", "nian"},     {"zu", "zu"},   {"zuo", "zuo"},
        {"shu", "shu"}, {"shua", "shuang"}, {"shuang", "shuang"}, {"lv", "lv"}, {"en", "en"},
        {"shei", "shei"}, {"a", "a"},     {"zhong", "zhong"},
        {"i", nullptr}, {"u", nullptr},    {"v", nullptr},      {"", nullptr},  {" a", nullptr},
        {"nx", nullptr}, {"zhongg", nullptr}, {"A", nullptr},
    };
    for (auto &c : cases) {
        // A marker value: a failed search must leave the count untouched.
        uint16_t num = 999;
        const char *got = nu_ime_pinyin_search(nu_ime_pinyin_def_dict, &ix, c.input, &num);
        if (c.entry == nullptr) {
            EXPECT_EQ(got, nullptr) << c.input;
            EXPECT_EQ(num, 999) << c.input;
        } else {
            // Compares addresses, not text, so the result must point into the dictionary itself.
            EXPECT_EQ(got, cands_of(c.entry)) << c.input;
            EXPECT_EQ(num, strlen(cands_of(c.entry)) / 3) << c.input;
        }
    }
}

TEST(NuPinyin, PagesAndComposition) {
    nu_ime_pinyin_index_t ix = def_index();
    uint16_t num = 0;
    const char *xiang = nu_ime_pinyin_search(nu_ime_pinyin_def_dict, &ix, "xiang", &num);
    ASSERT_EQ(num, 14);
    // Fourteen candidates at six to a page give pages of 6, 6 and 2.
    EXPECT_EQ(nu_ime_pinyin_page_count(num), 3);
    nu_ime_pinyin_page_t p;
    std::string x = xiang;
    // Cuts out the i-th candidate by its fixed width: candidate 6 starts at byte 18.
    auto ch = [&](int i) { return x.substr((size_t)i * 3, 3); };
    ASSERT_TRUE(nu_ime_pinyin_fill_page(xiang, num, 1, p));
    EXPECT_EQ(page_text(p), ch(6) + "|" + ch(7) + "|" + ch(8) + "|" + ch(9) + "|" + ch(10) + "|" + ch(11) + "|");
    ASSERT_TRUE(nu_ime_pinyin_fill_page(xiang, num, 2, p));
    EXPECT_EQ(page_text(p), ch(12) + "|" + ch(13) + "| | | | |");
    // Pages count from 0, so 2 is the last one. A page past the end is refused before anything is
    // written.
    EXPECT_FALSE(nu_ime_pinyin_fill_page(xiang, num, 3, p));
    EXPECT_EQ(page_text(p), ch(12) + "|" + ch(13) + "| | | | |");  // unchanged

    // A syllable with one candidate fills one place, not six.
    const char *a = nu_ime_pinyin_search(nu_ime_pinyin_def_dict, &ix, "a", &num);
    ASSERT_TRUE(nu_ime_pinyin_fill_page(a, num, 0, p));
    EXPECT_EQ(page_text(p), "啊| | | | | |");
    // No candidates at all still makes a valid first page, filled with blanks.
    ASSERT_TRUE(nu_ime_pinyin_fill_page(nullptr, 0, 0, p));
    EXPECT_EQ(page_text(p), " | | | | | |");

    char input[NU_IME_PINYIN_INPUT_MAX + 1] = "";
    // Fills the input to its limit of 15 letters. The next append must fail and leave the text and
    // its terminator as they were.
    for (int i = 0; i < NU_IME_PINYIN_INPUT_MAX; i++) EXPECT_TRUE(nu_ime_pinyin_input_append(input, 'a'));
    EXPECT_FALSE(nu_ime_pinyin_input_append(input, 'b'));
    EXPECT_EQ(std::string(input), std::string(15, 'a'));
}

TEST(NuPinyin, RefusedDictionariesKeepTheIndex) {
    static const nu_pinyin_dict_t good[] = {{"ba", "八"}, {"bo", ""}, {"ca", "擦"}, {nullptr, nullptr}};
    nu_ime_pinyin_index_t ix;
    ASSERT_TRUE(nu_ime_pinyin_build_index(good, &ix));
    // Slot 1 is the letter b: two entries from position 0, counting "bo" although it has no
    // candidates. Slot 2 is c, with one entry at position 2.
    EXPECT_EQ(ix.py_num[1], 2);
    EXPECT_EQ(ix.py_pos[1], 0);
    EXPECT_EQ(ix.py_num[2], 1);
    EXPECT_EQ(ix.py_pos[2], 2);
    EXPECT_EQ(ix.py_num[0], 0);  // no a-run: nothing found there
    uint16_t num;
    EXPECT_EQ(nu_ime_pinyin_search(good, &ix, "a", &num), nullptr);
    EXPECT_STREQ(nu_ime_pinyin_search(good, &ix, "c", &num), "擦");

    static const nu_pinyin_dict_t upper[] = {{"Ba", "八"}, {nullptr, nullptr}};
    static const nu_pinyin_dict_t digit[] = {{"1a", "八"}, {nullptr, nullptr}};
    static const nu_pinyin_dict_t empty_py[] = {{"", "八"}, {nullptr, nullptr}};
    // The index keeps one start and one count per letter, so the entries of a letter must be
    // adjacent.
    static const nu_pinyin_dict_t two_runs[] = {{"ba", "八"}, {"ca", "擦"}, {"bo", "波"}, {nullptr, nullptr}};
    // This dictionary and the next three break the three-byte rule: plain ASCII, a two-byte
    // character, a four-byte one, and a sequence cut after its first byte.
    static const nu_pinyin_dict_t ascii[] = {{"ba", "ab"}, {nullptr, nullptr}};
    static const nu_pinyin_dict_t two_byte[] = {{"ba", "é"}, {nullptr, nullptr}};
    static const nu_pinyin_dict_t four_byte[] = {{"ba", "\xF0\x9F\x98\x80"}, {nullptr, nullptr}};
    static const nu_pinyin_dict_t cut[] = {{"ba", "八\xE5"}, {nullptr, nullptr}};
    static const nu_pinyin_dict_t half_null[] = {{"ba", nullptr}, {nullptr, nullptr}};
    for (const nu_pinyin_dict_t *d : {upper, digit, empty_py, two_runs, ascii, two_byte, four_byte, cut, half_null}) {
        nu_ime_pinyin_index_t before = ix;
        EXPECT_FALSE(nu_ime_pinyin_build_index(d, &ix)) << d[0].py;
        // The index from the good dictionary must survive each refusal unchanged, so the build may
        // write its result only once the whole dictionary has passed.
        EXPECT_EQ(0, memcmp(&before, &ix, sizeof ix));
    }
}

TEST(NuPinyin, NineKeySyllables) {
    nu_ime_pinyin_index_t ix = def_index();
    // Six digits with at most four letters each give 4^6 = 4096 combinations, so the buffer holds
    // the worst case.
    static char out[4096][NU_IME_PINYIN_K9_MAX + 1];
    auto list = [&](const char *digits, int cap = 4096) {
        // The return value counts matches beyond the cap, while the buffer holds no more than cap
        // of them, hence both limits in the loop below.
        int n = nu_ime_pinyin_k9_combinations(nu_ime_pinyin_def_dict, &ix, digits, out, cap);
        std::string s;
        for (int i = 0; i < n && i < cap; i++) s += std::string(out[i]) + " ";
        return std::to_string(n) + ": " + s;
    };
    // Nine letter pairs are possible, but just "mi" and "ni" begin a dictionary entry.
    EXPECT_EQ(list("64"), "2: mi ni ");
    EXPECT_EQ(list("6"), "3: m n o ");
    EXPECT_EQ(list("8"), "1: t ");  // u and v begin nothing
    EXPECT_EQ(list("94664"), "2: xiong zhong ");
    EXPECT_EQ(list("64", 1), "2: mi ");  // counted past the cap
    // Refused with -1, unlike a count of 0: no digits, keys without letters (1 and 0), a character
    // that is not a digit, and seven digits.
    for (const char *bad : {"", "1", "60", "6a", "6464646"})
        EXPECT_EQ(nu_ime_pinyin_k9_combinations(nu_ime_pinyin_def_dict, &ix, bad, out, 4096), -1) << bad;

    // Against every combination checked one by one.
    std::mt19937 rng(9);
    for (int t = 0; t < 300; t++) {
        std::string digits;
        for (int i = 0, n = 1 + rng() % 6; i < n; i++) digits += (char)('2' + rng() % 8);
        // Starts from one empty string, and each digit multiplies the list by its letters. The
        // leftmost letter changes slowest, which is the order the function must return too.
        std::vector<std::string> expect = {""};
        for (char d : digits) {
            std::vector<std::string> next;
            for (auto &p : expect)
                for (const char *l = nu_ime_pinyin_k9_letters(d); *l; l++) next.push_back(p + *l);
            expect = next;
        }
        std::string want;
        int count = 0;
        for (auto &c : expect) {
            // These letters have entries of their own, so the prefix test below would accept them
            // if they were not skipped here.
            if (c[0] == 'i' || c[0] == 'u' || c[0] == 'v') continue;
            bool legal = false;
            for (const nu_pinyin_dict_t *e = nu_ime_pinyin_def_dict; e->py; e++)
                legal |= strncmp(e->py, c.c_str(), c.size()) == 0;
            if (legal) want += c + " ", count++;
        }
        EXPECT_EQ(list(digits.c_str()), std::to_string(count) + ": " + want) << digits;
    }
}
