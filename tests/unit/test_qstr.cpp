// Interned strings and compressed messages.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/qstr.h"
#include "core/str.h"
#include "core/state.h"
#include "msglist.gen.h"

namespace {

// Interns under a guard; returns the exception's type, or null when none was
// raised (then *id holds the result).
const kl_type_t *intern_raising(const char *text, size_t len, kl_qstr_t *id) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        *id = kl_qstr_intern(text, len);
        kl_guard_pop();
        return nullptr;
    }
    return kl_ptr<kl_objhead_t>(guard.value)->type;
}

// A text that no source interns: a tag of this test and a serial number.
std::string unique_text(const char *tag) {
    static unsigned serial;
    char buf[64];
    snprintf(buf, sizeof buf, "qstr-test %s %u", tag, serial++);
    return buf;
}

// Word k of the common-word table, found independently of the index.
std::string table_word(unsigned k) {
    const unsigned char *p = kl_msg_words;
    for (; k > 0; p++)
        if (*p & 0x80) k--;
    std::string w;
    for (; !(*p & 0x80); p++) w += (char)*p;
    w += (char)(*p & 0x7f);
    return w;
}

std::string expand(const char *compressed) {
    char buf[1024];
    kl_msg_expand(buf, compressed);
    return buf;
}

}  // namespace

TEST(Qstr, Hash) {
    EXPECT_EQ(kl_bytes_hash16((const uint8_t *)"", 0), 5381u);
    // h = ((5381 * 33) ^ 'a') & 0xffff
    EXPECT_EQ(kl_bytes_hash16((const uint8_t *)"a", 1), ((5381u * 33) ^ 'a') & 0xffff);
    // This text's 16-bit hash is 0, which is stored as 1.
    EXPECT_EQ(kl_bytes_hash16((const uint8_t *)"aBHN", 4), 1u);
    // Bytes count as unsigned.
    EXPECT_EQ(kl_bytes_hash16((const uint8_t *)"\xff", 1), ((5381u * 33) ^ 0xff) & 0xffff);
    // Every length, so that each tail after whole rounds of bytes is covered,
    // against the plain byte-at-a-time definition.
    uint8_t text[41];
    for (size_t i = 0; i < sizeof text; i++) text[i] = (uint8_t)(i * 37 + 200);
    for (size_t len = 0; len <= sizeof text; len++) {
        size_t h = 5381;
        for (size_t i = 0; i < len; i++) h = (h * 33) ^ text[i];
        h &= 0xffff;
        EXPECT_EQ(kl_bytes_hash16(text, len), h == 0 ? 1 : h) << len;
    }
}

// A text made at run time whose 16-bit hash an interned text already has is
// not found until it is interned itself, and then found at once.
TEST(Qstr, HashSharedWithInternedText) {
    size_t target = kl_qstr_hash_of(KLQ_append);
    std::string base = unique_text("clash") + " ", t;
    for (unsigned n = 0; t.empty() && n < (1u << 22); n++) {
        std::string c = base + std::to_string(n);
        if (kl_bytes_hash16((const uint8_t *)c.data(), c.size()) == target) t = c;
    }
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(kl_qstr_lookup(t.data(), t.size()), KLQ_NULL);
    EXPECT_FALSE(kl_is_qstr(kl_str_make(t.data(), t.size())));
    kl_qstr_t id = kl_qstr_intern(t.data(), t.size());
    EXPECT_EQ(kl_qstr_lookup(t.data(), t.size()), id);
    EXPECT_EQ(kl_str_make(t.data(), t.size()), kl_qstr_value(id));
    EXPECT_EQ(kl_qstr_lookup("append", 6), (kl_qstr_t)KLQ_append);
}

TEST(Qstr, StaticPoolOrder) {
    struct { kl_qstr_t id; const char *text; } cases[] = {
        {1, ""}, {2, "__dir__"}, {3, "\n"}, {4, " "}, {5, "*"}, {6, "/"}, {7, "<module>"},
        {29, "__str__"}, {30, "ArithmeticError"}, {165, "zip"}, {166, "<dictcomp>"},
        {171, "__abs__"}, {216, "__xor__"},
    };
    for (auto &c : cases) EXPECT_STREQ(kl_qstr_text(c.id), c.text) << c.id;
    EXPECT_EQ(KLQ_LAST_STATIC, 216u);
    EXPECT_EQ(KLQ___init__, kl_qstr_lookup("__init__", 8));
}

// Every constant text is found again by lookup (linear search of the static
// pool, bisection of the main and frozen pools) and its stored hash and
// length are right. The frozen pool of this executable (the build tool's,
// from tests/unit/frozen) is found only if the quick-refusal tables the tool
// wrote beside it agree with the lookup.
TEST(Qstr, ConstantPoolsRoundTrip) {
    ASSERT_GT(kl_qstr_frozen_pool.len, 0u);
    const kl_qstr_t end = (kl_qstr_t)(KLQ_MAIN_END + kl_qstr_frozen_pool.len);
    for (kl_qstr_t q = 2; q < end; q++) {
        size_t len;
        const char *t = kl_qstr_text_len(q, &len);
        ASSERT_EQ(len, strlen(t)) << q;
        ASSERT_EQ(kl_qstr_length(q), len);
        ASSERT_EQ(kl_qstr_hash_of(q), kl_bytes_hash16((const uint8_t *)t, len)) << t;
        ASSERT_EQ(kl_qstr_lookup(t, len), q) << t;
        ASSERT_EQ(kl_qstr_intern(t, len), q) << t;
    }
    for (kl_qstr_t q = KLQ_LAST_STATIC + 2; q < KLQ_MAIN_END; q++)
        ASSERT_LT(strcmp(kl_qstr_text(q - 1), kl_qstr_text(q)), 0) << kl_qstr_text(q);
    // Prefixes and extensions of constant texts are different texts.
    EXPECT_EQ(kl_qstr_lookup("__init", 6), KLQ_NULL);
    EXPECT_EQ(kl_qstr_lookup("__init__x", 9), KLQ_NULL);
    // Only the given length counts.
    EXPECT_EQ(kl_qstr_lookup("__init__()", 8), KLQ___init__);
}

// Bisection of a sorted pool where texts are prefixes of their neighbours:
// a sorted pool made here is put in front of the chain for the lookups.
TEST(Qstr, SortedPoolBisection) {
    static const char *const texts[] = {"a", "ab", "abc", "abcd", "abd", "b", "ba", "bab", "c",
                                        "ca", "cab", "cabc", "d", "e", "ea", "f", "fa", "fb", "fc", "fd",
                                        "f\x80", "f\xff"};
    constexpr size_t n = sizeof texts / sizeof texts[0];
    static uint16_t hashes[n];
    static uint8_t lengths[n];
    for (size_t i = 0; i < n; i++) {
        lengths[i] = (uint8_t)strlen(texts[i]);
        hashes[i] = (uint16_t)kl_bytes_hash16((const uint8_t *)texts[i], lengths[i]);
    }
    alignas(kl_strpool_t) static char mem[sizeof(kl_strpool_t) + sizeof texts];
    kl_strpool_t *fake = (kl_strpool_t *)mem;
    void *saved = kl_state.roots.qstr_newest_pool;
    const size_t first = 1000000;
    fake->prev = (const kl_strpool_t *)saved;
    fake->total_prev_and_sorted = first | KL_QSTR_SORTED;
    fake->alloc = fake->len = n;
    fake->hashes = hashes;
    fake->lengths = lengths;
    memcpy(fake->texts, texts, sizeof texts);
    // Texts not in the made pool give what the older pools give.
    static const char *const misses[] = {"aa", "abcde", "abe", "bb", "cabd", "g", "ca b", "abc\xff"};
    kl_qstr_t older[8];
    for (size_t i = 0; i < 8; i++) older[i] = kl_qstr_lookup(misses[i], strlen(misses[i]));
    kl_state.roots.qstr_newest_pool = fake;
    kl_qstr_note_pool(fake);
    for (size_t i = 0; i < n; i++) EXPECT_EQ(kl_qstr_lookup(texts[i], lengths[i]), first + i) << texts[i];
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(kl_qstr_lookup(misses[i], strlen(misses[i])), older[i]) << misses[i];
    EXPECT_EQ(kl_qstr_lookup("__init__", 8), (kl_qstr_t)KLQ___init__);  // older pools still searched
    kl_qstr_t q = first + 3;
    EXPECT_EQ(kl_qstr_pool_of(&q), fake);
    EXPECT_EQ(q, 3u);
    kl_state.roots.qstr_newest_pool = saved;
}

TEST(Qstr, PoolOf) {
    kl_qstr_t q = KLQ___init__;
    EXPECT_EQ(kl_qstr_pool_of(&q), &kl_qstr_static_pool);
    EXPECT_EQ(q, (kl_qstr_t)KLQ___init__);
    if (KLQ_MAIN_END > KLQ_LAST_STATIC + 1) {
        q = KLQ_MAIN_END - 1;
        EXPECT_EQ(kl_qstr_pool_of(&q), &kl_qstr_main_pool);
        EXPECT_EQ(q, (kl_qstr_t)(KLQ_MAIN_END - 1 - (KLQ_LAST_STATIC + 1)));
    }
    std::string t = unique_text("pool-of");
    kl_qstr_t id = kl_qstr_intern(t.data(), t.size());
    q = id;
    const kl_strpool_t *p = kl_qstr_pool_of(&q);
    EXPECT_EQ(p, (const kl_strpool_t *)kl_state.roots.qstr_newest_pool);
    EXPECT_EQ(q, id - (p->total_prev_and_sorted & ~KL_QSTR_SORTED));
    EXPECT_STREQ(p->texts[q], t.c_str());
}

TEST(Qstr, EmptyText) {
    size_t before[4], after[4];
    kl_qstr_pool_stats(&before[0], &before[1], &before[2], &before[3]);
    EXPECT_EQ(kl_qstr_lookup("", 0), (kl_qstr_t)KLQ_);
    EXPECT_EQ(kl_qstr_lookup("xyz", 0), (kl_qstr_t)KLQ_);
    EXPECT_EQ(kl_qstr_intern("", 0), (kl_qstr_t)KLQ_);
    EXPECT_EQ(kl_qstr_intern_cstr(""), (kl_qstr_t)KLQ_);
    kl_qstr_pool_stats(&after[0], &after[1], &after[2], &after[3]);
    EXPECT_EQ(before[1], after[1]);
    EXPECT_EQ(kl_qstr_length(KLQ_), 0u);
    EXPECT_STREQ(kl_qstr_text(KLQ_), "");
}

TEST(Qstr, InternNewText) {
    char buf[40];
    std::string t = unique_text("new");
    EXPECT_EQ(kl_qstr_lookup(t.data(), t.size()), KLQ_NULL);
    memcpy(buf, t.c_str(), t.size() + 1);
    kl_qstr_t id = kl_qstr_intern(buf, t.size());
    EXPECT_GE(id, (kl_qstr_t)KLQ_FROZEN_END);
    memset(buf, 'z', sizeof buf);  // the pool holds its own copy
    EXPECT_STREQ(kl_qstr_text(id), t.c_str());
    EXPECT_EQ(kl_qstr_length(id), t.size());
    EXPECT_EQ(kl_qstr_hash_of(id), kl_bytes_hash16((const uint8_t *)t.data(), t.size()));
    EXPECT_EQ(kl_qstr_intern(t.data(), t.size()), id);
    EXPECT_EQ(kl_qstr_intern_cstr(t.c_str()), id);
    EXPECT_EQ(kl_qstr_lookup(t.data(), t.size()), id);

    // Ids are dense; an interned text is not the prefix of a longer one.
    std::string u = t + "x";
    kl_qstr_t id2 = kl_qstr_intern(u.data(), u.size());
    EXPECT_GT(id2, id);
    EXPECT_EQ(kl_qstr_lookup(t.data(), t.size()), id);

    // A hash of 0 is stored as 1 for run-time texts too.
    kl_qstr_t z = kl_qstr_intern("aBHN", 4);
    EXPECT_EQ(kl_qstr_hash_of(z), 1u);
    EXPECT_EQ(kl_qstr_lookup("aBHN", 4), z);
}

// Texts longer than every interned one are known not to be interned without
// a search; interning a longer one raises that bound, so it is found again,
// and a str made of the same text at run time is its interned word.
TEST(Qstr, LongerThanEveryInternedText) {
    std::string t = unique_text("long") + std::string(250 - unique_text("long").size(), 'w');
    std::string longer = t + "w";
    EXPECT_EQ(kl_qstr_lookup(t.data(), t.size()), KLQ_NULL);
    kl_qstr_t id = kl_qstr_intern(t.data(), t.size());
    EXPECT_EQ(kl_qstr_lookup(t.data(), t.size()), id);
    EXPECT_EQ(kl_qstr_lookup(longer.data(), longer.size()), KLQ_NULL);
    EXPECT_EQ(kl_str_make(t.data(), t.size()), kl_qstr_value(id));
    kl_value_t other = kl_str_make(longer.data(), longer.size());
    EXPECT_FALSE(kl_is_qstr(other));
    EXPECT_TRUE(kl_str_equal(other, kl_str_make(longer.data(), longer.size())));
}

TEST(Qstr, LengthLimit) {
    char text[257];
    memset(text, 'q', sizeof text);
    text[0] = '<';  // not a name any source uses
    kl_qstr_t id = 0;
    EXPECT_EQ(intern_raising(text, 255, &id), nullptr);
    EXPECT_GE(id, (kl_qstr_t)KLQ_FROZEN_END);
    EXPECT_EQ(kl_qstr_length(id), 255u);
    EXPECT_EQ(memcmp(kl_qstr_text(id), text, 255), 0);
    EXPECT_EQ(kl_qstr_text(id)[255], 0);
    EXPECT_EQ(intern_raising(text, 256, &id), &kl_type_RuntimeError);
    EXPECT_EQ(kl_qstr_lookup(text, 256), KLQ_NULL);
    // Interning still works after the refusal (the mutex was released).
    std::string t = unique_text("after-limit");
    EXPECT_GE(kl_qstr_intern(t.data(), t.size()), (kl_qstr_t)KLQ_FROZEN_END);
}

// Run-time pools hold 20, 40, 80, ... entries, each starting where the one
// before ended; every full pool is counted by the statistics.
TEST(Qstr, PoolGrowth) {
    kl_qstr_t first = 0, last = 0;
    for (int i = 0; i < 150; i++) {
        std::string t = unique_text("growth");
        kl_qstr_t id = kl_qstr_intern(t.data(), t.size());
        if (i == 0) first = id;
        else EXPECT_EQ(id, last + 1);
        last = id;
    }
    (void)first;
    const kl_strpool_t *chain[64];
    size_t n = 0;
    for (const kl_strpool_t *p = (const kl_strpool_t *)kl_state.roots.qstr_newest_pool;
         p != &kl_qstr_frozen_pool; p = p->prev) {
        ASSERT_NE(p, nullptr);
        ASSERT_LT(n, 64u);
        chain[n++] = p;
    }
    ASSERT_GE(n, 3u);
    // Run-time pools follow the frozen pool (which this binary's frozen
    // fixture modules fill).
    size_t frozen_end = (kl_qstr_frozen_pool.total_prev_and_sorted & ~KL_QSTR_SORTED) + kl_qstr_frozen_pool.len;
    size_t expect_alloc = 20, expect_first = frozen_end, qstrs = 0, data = 0, blocks = 0;
    for (size_t k = n; k-- > 0;) {
        const kl_strpool_t *p = chain[k];
        EXPECT_EQ(p->alloc, expect_alloc);
        EXPECT_EQ(p->total_prev_and_sorted, expect_first);  // never sorted
        if (k > 0) { EXPECT_EQ(p->len, p->alloc); }
        EXPECT_LE(p->len, p->alloc);
        for (size_t i = 0; i < p->len; i++) {
            // Each text ends at its length (a text may hold a NUL of its own).
            EXPECT_EQ(p->texts[i][p->lengths[i]], '\0');
            EXPECT_LE(strlen(p->texts[i]), p->lengths[i]);
            data += p->lengths[i] + 1;
        }
        EXPECT_GE(kl_heap_block_size(p), 48 + 11 * p->alloc);
        blocks += kl_heap_block_size(p);
        qstrs += p->len;
        expect_first += p->len;
        expect_alloc *= 2;
    }
    EXPECT_EQ(expect_first, last + 1);
    size_t s_pool, s_qstr, s_data, s_total;
    kl_qstr_pool_stats(&s_pool, &s_qstr, &s_data, &s_total);
    EXPECT_EQ(s_pool, n);
    EXPECT_EQ(s_qstr, qstrs);
    EXPECT_EQ(s_data, data);
    EXPECT_EQ(s_total, blocks + data);

    // Every run-time text survives a collection (pools and chunks are held
    // through the newest-pool root only).
    kl_port_collect_garbage();
    for (kl_qstr_t q = KLQ_FROZEN_END; q <= last; q++) {
        size_t len;
        const char *t = kl_qstr_text_len(q, &len);
        ASSERT_EQ(kl_qstr_lookup(t, len), q);
    }
}

// With allocation refused (heap locked), interning raises MemoryError once the
// chunk or the pool runs out; what was interned stays, and interning works
// again afterwards.
TEST(Qstr, NoMemory) {
    kl_qstr_t id = 0, last_ok = 0;
    const kl_type_t *raised = nullptr;
    std::string failed;
    kl_ctx()->heap_lock_depth++;
    for (int i = 0; i < 200 && raised == nullptr; i++) {
        std::string t = unique_text("no-memory");
        raised = intern_raising(t.data(), t.size(), &id);
        if (raised == nullptr) last_ok = id;
        else failed = t;
    }
    // Known texts need no memory.
    EXPECT_EQ(intern_raising("__init__", 8, &id), nullptr);
    EXPECT_EQ(id, (kl_qstr_t)KLQ___init__);
    kl_ctx()->heap_lock_depth--;
    ASSERT_EQ(raised, &kl_type_MemoryError);
    EXPECT_EQ(kl_qstr_lookup(failed.data(), failed.size()), KLQ_NULL);
    kl_qstr_t again = kl_qstr_intern(failed.data(), failed.size());
    if (last_ok != 0) { EXPECT_EQ(again, last_ok + 1); }
    EXPECT_STREQ(kl_qstr_text(again), failed.c_str());
}

// Run-time texts print newest pool first, each pool in index order.
TEST(Qstr, PrintDynamic) {
    std::string t1 = unique_text("print"), t2 = unique_text("print");
    kl_qstr_t q1 = kl_qstr_intern(t1.data(), t1.size());
    kl_qstr_t q2 = kl_qstr_intern(t2.data(), t2.size());
    bool same_pool = kl_qstr_pool_of(&q1) == kl_qstr_pool_of(&q2);
    testing::internal::CaptureStdout();
    kl_qstr_print_dynamic();
    std::string out = testing::internal::GetCapturedStdout();
    size_t p1 = out.find("Q(" + t1 + ")\n"), p2 = out.find("Q(" + t2 + ")\n");
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(p2, std::string::npos);
    EXPECT_EQ(same_pool, p1 < p2);
    EXPECT_EQ(out.find("Q(__init__)"), std::string::npos);  // constant texts are not printed
    size_t s_pool, s_qstr, s_data, s_total, lines = 0;
    kl_qstr_pool_stats(&s_pool, &s_qstr, &s_data, &s_total);
    for (char c : out) lines += c == '\n';
    EXPECT_EQ(lines, s_qstr);
}

TEST(Msg, TableShape) {
    size_t ends = 0, i = 0;
    for (; i < KL_MSG_TABLE_SIZE && kl_msg_words[i] != 0; i++) ends += (kl_msg_words[i] & 0x80) != 0;
    EXPECT_EQ(ends, (size_t)KL_MSG_WORD_COUNT);
    EXPECT_LE(i, 768u);
    EXPECT_EQ(kl_msg_words[i], 0);
    EXPECT_NE(kl_msg_words[i - 1] & 0x80, 0);
}

TEST(Msg, ExpandHandMade) {
    std::string w5 = table_word(5), w7 = table_word(7);
    EXPECT_EQ(expand("\xff\x85(x)\x87"), w5 + " (x) " + w7);
    EXPECT_EQ(expand("\xff" "ab\x85"), "ab " + w5);      // no leading space
    EXPECT_EQ(expand("\xff\x85\x87"), w5 + " " + w7);     // word after word
    EXPECT_EQ(expand("\xff" "a b"), "a b");              // literals as they stand
    EXPECT_EQ(expand("\xff"), "");
    EXPECT_EQ(expand("\xff\xff"), table_word(127));
    EXPECT_EQ(expand("plain text"), "plain text");       // not compressed: copied
}

// KL_MSG of tricky texts: every result expands back to the text; texts made
// of table words get shorter.
TEST(Msg, CompressBoundaries) {
    std::string a = table_word(0), b = table_word(1);
    std::string cases[] = {
        a, a + " " + b, " " + a, a + " ", a + "  " + b, "  " + a + " " + b + "  ",
        "x " + a + " y", "x" + a, a + "x " + b, "%s " + a + " %d", " ", "  ", "",
        a + " " + a + " " + a, "(" + a + ") " + b, a + " \n" + b, std::string("caf\xc3\xa9 ") + a,
        std::string(80, 'q'),
    };
    for (const std::string &c : cases) {
        char out[256];
        size_t n = kl_msg_compress(kl_msg_words, kl_msg_word_index, c.data(), c.size(), out);
        EXPECT_EQ(n, strlen(out));
        EXPECT_LE(n, c.size());
        EXPECT_EQ(expand(out), c) << '"' << c << '"';
        if ((unsigned char)out[0] == KL_MSG_MARK) { EXPECT_LT(n, c.size()); }
    }
    char out[256];
    std::string ab = a + " " + b + " " + a;
    if (a.size() > 1 && b.size() > 1) {
        kl_msg_compress(kl_msg_words, kl_msg_word_index, ab.data(), ab.size(), out);
        EXPECT_EQ(std::string(out), "\xff\x80\x81\x80");
    }
    // Non-ASCII and over-long texts stay plain.
    std::string na = std::string("caf\xc3\xa9 ") + a;
    kl_msg_compress(kl_msg_words, kl_msg_word_index, na.data(), na.size(), out);
    EXPECT_EQ(std::string(out), na);
    std::string lng;
    while (lng.size() <= KL_MSG_EXPAND_MAX) lng += a + " ";
    lng.pop_back();
    kl_msg_compress(kl_msg_words, kl_msg_word_index, lng.data(), lng.size(), out);
    EXPECT_EQ(std::string(out), lng);
}

// The compile-time form equals the run-time compressor, and KL_MSG gives one
// constant per text.
TEST(Msg, CompileTime) {
    const char *m = KL_MSG("name too long");
    EXPECT_EQ(m, KL_MSG("name too long"));
    EXPECT_EQ(expand(m), "name too long");
    static constinit const char *const in_table[] = {KL_MSG("can't convert %s to int")};
    EXPECT_EQ(expand(in_table[0]), "can't convert %s to int");
    EXPECT_EQ(std::string(KL_MSG("caf\xc3\xa9")), "caf\xc3\xa9");
}

// Every message the sources contain expands back to its text.
TEST(Msg, SourceMessagesRoundTrip) {
    struct pair_t { const char *plain; size_t len; const char *stored; };
#define KL_MSG_PAIR(s) {s, sizeof(s) - 1, KL_MSG(s)},
    static const pair_t all[] = {KL_MSG_LIST(KL_MSG_PAIR) {"", 0, KL_MSG("")}};
#undef KL_MSG_PAIR
    size_t compressed = 0;
    for (const pair_t &p : all) {
        std::string plain(p.plain, p.len);
        EXPECT_EQ(expand(p.stored), plain);
        EXPECT_LE(strlen(p.stored), p.len);
        if ((unsigned char)p.stored[0] == KL_MSG_MARK) {
            compressed++;
            EXPECT_LT(strlen(p.stored), p.len);
            EXPECT_LE(p.len, KL_MSG_EXPAND_MAX);
        }
    }
    // The source's own message is among them, and is compressed.
    EXPECT_GE(sizeof all / sizeof all[0], 2u);
    EXPECT_GE(compressed, 1u);
}
