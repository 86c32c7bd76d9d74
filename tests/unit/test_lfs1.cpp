// The disk-version-1 flash engine over a RAM block device: a random mix
// against a model, append-order listings, directories longer than a block,
// the superblock's fields, and a cut at every program and erase.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "storage/lfs1.h"
#include "storage/lfs2.h"
#include "tests/unit/test_lfs_seeks.h"

namespace {

// Flash image and power switch in one: ops numbers the programs and erases that went through, cut
// names the one at which power fails (-1 for none), and dead then makes reads and syncs fail too.
// It copies by value, so a test can format once and start many runs from the same image.
struct dev1_t {
    uint32_t bs, n;
    std::vector<uint8_t> data;
    long ops = 0, cut = -1;
    bool dead = false;
    dev1_t(uint32_t bs, uint32_t n) : bs(bs), n(n), data((size_t)bs * n, 0xff) {}
};

int d_read(const kl_lfs1_config_t *c, uint32_t b, uint32_t off, void *buf, uint32_t size) {
    dev1_t *d = static_cast<dev1_t *>(c->context);
    if (d->dead) return KL_LFS_ERR_IO;
    memcpy(buf, &d->data[(size_t)b * d->bs + off], size);
    return 0;
}
// Counts the calls that succeed: with cut 5, calls 0 to 4 raise ops to 5, and the sixth finds ops
// equal to cut and kills the device. Reads and syncs do not pass here, so they are not numbered as
// cut points.
bool d_step(dev1_t *d) {
    if (d->dead) return false;
    if (d->cut >= 0 && d->ops == d->cut) {
        d->dead = true;
        return false;
    }
    d->ops++;
    return true;
}
int d_prog(const kl_lfs1_config_t *c, uint32_t b, uint32_t off, const void *buf, uint32_t size) {
    dev1_t *d = static_cast<dev1_t *>(c->context);
    uint8_t *p = &d->data[(size_t)b * d->bs + off];
    if (!d_step(d)) {
        // A refused program still leaves its first half: of 16 bytes, 8 are new and 8 keep what
        // was there.
        memcpy(p, buf, size / 2);
        return KL_LFS_ERR_IO;
    }
    memcpy(p, buf, size);
    return 0;
}
int d_erase(const kl_lfs1_config_t *c, uint32_t b) {
    dev1_t *d = static_cast<dev1_t *>(c->context);
    uint8_t *p = &d->data[(size_t)b * d->bs];
    if (!d_step(d)) {
        // A refused erase zeroes the front half and leaves the old bytes in the back half, so the
        // block may still look partly valid on the next attach.
        memset(p, 0x00, d->bs / 2);
        return KL_LFS_ERR_IO;
    }
    // The fill differs by block, 0xff in odd ones and 0x00 in even ones, so the engine cannot
    // count on one erased value.
    memset(p, b % 2 ? 0xff : 0x00, d->bs);
    return 0;
}
int d_sync(const kl_lfs1_config_t *c) { return static_cast<dev1_t *>(c->context)->dead ? KL_LFS_ERR_IO : 0; }

// cfg points at buffers inside this same object, so a vol1_t must stay where it was built: a copy
// would go on using the first one's buffers. The device is borrowed and has to outlive it. A
// second vol1_t on the same device starts with no engine state, which is how the tests model a
// reboot.
struct vol1_t {
    kl_lfs1_config_t cfg;
    kl_lfs1_t lfs;
    uint8_t rbuf[16], pbuf[16], lbuf[8];
    explicit vol1_t(dev1_t *d) {
        memset(&cfg, 0, sizeof(cfg));
        cfg.context = d;
        cfg.read = d_read;
        cfg.prog = d_prog;
        cfg.erase = d_erase;
        cfg.sync = d_sync;
        cfg.read_size = 16;
        cfg.prog_size = 16;
        cfg.block_size = d->bs;
        cfg.block_count = d->n;
        cfg.lookahead = 64;
        cfg.read_buffer = rbuf;
        cfg.prog_buffer = pbuf;
        cfg.lookahead_buffer = lbuf;
    }
};

// Returns 0 or the first error, not a byte count. The default flags replace the content, while
// 0x902 adds to its end, as the model in the random mix expects.
int put(vol1_t &v, const std::string &p, const std::string &data, uint32_t flags = 0x502) {
    kl_lfs1_file_t f;
    uint8_t cache[16];
    int err = kl_lfs1_open_file(&v.lfs, &f, p.c_str(), flags, cache);
    if (err) return err;
    int n = kl_lfs1_write_file(&v.lfs, &f, data.data(), (uint32_t)data.size());
    // Closed even when the write failed, because f and cache die on return; the write's error
    // still wins below.
    int c = kl_lfs1_close_file(&v.lfs, &f);
    return n < 0 ? n : c;
}

int get(vol1_t &v, const std::string &p, std::string *out) {
    kl_lfs1_file_t f;
    uint8_t cache[16];
    int err = kl_lfs1_open_file(&v.lfs, &f, p.c_str(), 1, cache);
    if (err) return err;
    out->clear();
    // At 77 bytes a read spans several 16-byte cache fills, and later reads start at uneven
    // offsets such as 77 and 154.
    char buf[77];
    int n;
    while ((n = kl_lfs1_read_file(&v.lfs, &f, buf, sizeof(buf))) > 0) out->append(buf, n);
    kl_lfs1_close_file(&v.lfs, &f);
    return n;
}

typedef std::map<std::string, std::string> tree_t;  // directories end with '/'

// dir is empty for the root or ends with '/', so dir plus a name is a key of the tree. Children
// are gathered and the directory closed before descending, which keeps one directory handle open
// at a time. order is not passed down, so it receives the names of the starting directory alone.
int tree_of(vol1_t &v, const std::string &dir, tree_t *out, std::vector<std::string> *order = nullptr) {
    kl_lfs1_dir_t d;
    int err = kl_lfs1_open_dir(&v.lfs, &d, ("/" + dir).c_str());
    if (err) return err;
    kl_lfs1_info_t info;
    std::vector<std::pair<std::string, int>> kids;
    while ((err = kl_lfs1_read_dir(&v.lfs, &d, &info)) == 1)
        if (strcmp(info.name, ".") && strcmp(info.name, "..")) kids.push_back({info.name, info.type});
    kl_lfs1_close_dir(&v.lfs, &d);
    if (err) return err;
    for (auto &k : kids) {
        if (order) order->push_back(k.first);
        if (k.second == 0x22) {
            (*out)[dir + k.first + "/"] = "";
            err = tree_of(v, dir + k.first + "/", out);
        } else {
            err = get(v, "/" + dir + k.first, &(*out)[dir + k.first]);
        }
        if (err) return err;
    }
    return 0;
}

// One open file read along a long skip list, forward and after seeks back
// and forth (searches start from blocks an earlier search passed).
TEST(Lfs1, SeeksAlongALongSkipList) {
    dev1_t dev(512, 256);
    vol1_t v(&dev);
    ASSERT_EQ(kl_lfs1_create_volume(&v.lfs, &v.cfg), 0);
    ASSERT_EQ(kl_lfs1_attach(&v.lfs, &v.cfg), 0);
    // 75600 bytes need at least 148 blocks of 512, more than half of the device's 256.
    std::string data = seek_data(150 * 504);
    ASSERT_EQ(put(v, "/long", data), 0);
    kl_lfs1_file_t f;
    uint8_t cache[16];
    ASSERT_EQ(kl_lfs1_open_file(&v.lfs, &f, "/long", 1, cache), 0);
    check_seeks(
        data, [&](int32_t pos) { return kl_lfs1_seek_file(&v.lfs, &f, pos, 0); },
        [&](char *buf, uint32_t n) { return kl_lfs1_read_file(&v.lfs, &f, buf, n); });
    ASSERT_EQ(kl_lfs1_close_file(&v.lfs, &f), 0);
}

TEST(Lfs1, SuperblockListingOrderAndLongDirectories) {
    dev1_t dev(512, 128);
    vol1_t v(&dev);
    ASSERT_EQ(kl_lfs1_create_volume(&v.lfs, &v.cfg), 0);
    static const uint8_t magic[8] = {0x6c, 0x69, 0x74, 0x74, 0x6c, 0x65, 0x66, 0x73};
    // Either of the first two blocks may hold the magic; one match is enough. The raw image is
    // read here, before any attach.
    bool at40 = memcmp(&dev.data[40], magic, 8) == 0 || memcmp(&dev.data[512 + 40], magic, 8) == 0;
    EXPECT_TRUE(at40);
    ASSERT_EQ(kl_lfs1_attach(&v.lfs, &v.cfg), 0);
    // Created out of alphabetical order, so a sorted listing would fail the order comparison
    // below.
    for (const char *n : {"b", "a", "ab", "aa"}) ASSERT_EQ(put(v, n, n), 0);
    ASSERT_EQ(kl_lfs1_make_dir(&v.lfs, "long"), 0);
    tree_t want = {{"b", "b"}, {"a", "a"}, {"ab", "ab"}, {"aa", "aa"}, {"long/", ""}};
    // The shared part of these names is 23 characters, so 60 of them take at least 1380 bytes and
    // cannot fit one 512-byte block.
    for (int i = 0; i < 60; i++) {
        std::string n = "long/entry_with_a_long_name_" + std::to_string(i);
        ASSERT_EQ(put(v, n, std::to_string(i)), 0);
        want[n] = std::to_string(i);
    }
    tree_t got;
    std::vector<std::string> order;
    ASSERT_EQ(tree_of(v, "", &got, &order), 0);
    EXPECT_EQ(got, want);
    std::vector<std::string> first(order.begin(), order.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{"b", "a", "ab", "aa", "long"}));
    EXPECT_EQ(kl_lfs1_remove_entry(&v.lfs, "long"), KL_LFS_ERR_NOTEMPTY);
    vol1_t again(&dev);
    ASSERT_EQ(kl_lfs1_attach(&again.lfs, &again.cfg), 0);
    got.clear();
    ASSERT_EQ(tree_of(again, "", &got), 0);
    EXPECT_EQ(got, want);
    // a configuration of another geometry is refused
    dev1_t other = dev;
    // The configured count changes but the copied image still holds all 128 blocks, so reads stay
    // in range and the refusal has to come from the geometry.
    other.n = 64;
    vol1_t wrong(&other);
    EXPECT_EQ(kl_lfs1_attach(&wrong.lfs, &wrong.cfg), KL_LFS_ERR_INVAL);
}

// A listing over a directory of several blocks while each step removes the
// entry just listed and grows the next one: every entry shows once, in
// order, with the size it has when it is listed (what the listing kept from
// a block's fetch must not outlive a change).
TEST(Lfs1, ListingWhileChangingSeesEachEntryAsItIsNow) {
    dev1_t dev(512, 128);
    vol1_t v(&dev);
    ASSERT_EQ(kl_lfs1_create_volume(&v.lfs, &v.cfg), 0);
    ASSERT_EQ(kl_lfs1_attach(&v.lfs, &v.cfg), 0);
    ASSERT_EQ(kl_lfs1_make_dir(&v.lfs, "d"), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 70; i++) {
        // short names are kept with the entries, long ones read again
        names.push_back(i % 5 == 4 ? "a_name_longer_than_kept_" + std::to_string(i) : "n" + std::to_string(i));
        ASSERT_EQ(put(v, "/d/" + names.back(), std::string(i % 7, 'x')), 0);
    }
    kl_lfs1_dir_t d;
    ASSERT_EQ(kl_lfs1_open_dir(&v.lfs, &d, "/d"), 0);
    kl_lfs1_info_t info;
    std::vector<std::string> seen;
    int err;
    size_t i = 0;
    while ((err = kl_lfs1_read_dir(&v.lfs, &d, &info)) == 1) {
        if (!strcmp(info.name, ".") || !strcmp(info.name, "..")) continue;
        // Keeps an entry listed twice from indexing past names.
        ASSERT_LT(i, names.size());
        seen.push_back(info.name);
        // Entry 0 still has its first size, 0. Entry i was rewritten one step earlier with 101 +
        // (i - 1) bytes: for i = 3, step 2 wrote 103.
        EXPECT_EQ(info.size, i == 0 ? 0u : 100u + i) << info.name;
        ASSERT_EQ(kl_lfs1_remove_entry(&v.lfs, ("/d/" + names[i]).c_str()), 0);
        if (i + 1 < names.size()) ASSERT_EQ(put(v, "/d/" + names[i + 1], std::string(101 + i, 'y')), 0);
        i++;
    }
    kl_lfs1_close_dir(&v.lfs, &d);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(seen, names);
    tree_t left;
    ASSERT_EQ(tree_of(v, "d/", &left), 0);
    EXPECT_TRUE(left.empty());
}

TEST(Lfs1, RandomMixMatchesModel) {
    // LFS_SEEDS widens a run by hand
    uint32_t seeds = getenv("LFS_SEEDS") ? (uint32_t)atoi(getenv("LFS_SEEDS")) : 3u;
    for (uint32_t seed = 1; seed <= seeds; seed++) {
        dev1_t dev(512, 256);
        vol1_t v(&dev);
        ASSERT_EQ(kl_lfs1_create_volume(&v.lfs, &v.cfg), 0);
        ASSERT_EQ(kl_lfs1_attach(&v.lfs, &v.cfg), 0);
        std::mt19937 rng(seed);
        tree_t m;
        const char *names[] = {"a", "b", "c", "dd", "ee"};
        for (int i = 0; i < 300; i++) {
            std::string dir = rng() % 2 ? "" : "d/";
            // True in the first round only: the names picked below never equal "d", so nothing
            // removes or renames the directory.
            if (!m.count("d/")) {
                ASSERT_EQ(kl_lfs1_make_dir(&v.lfs, "d"), 0);
                m["d/"] = "";
            }
            std::string k = dir + names[rng() % 5];
            // 0 and 1 write, 2 appends, 3 removes, 4 renames; the last three do nothing when the
            // model has no file k.
            int kind = rng() % 5;
            if (kind <= 1) {
                std::string d(rng() % 3 ? rng() % 50 : rng() % 1500, (char)('a' + i % 26));
                ASSERT_EQ(put(v, "/" + k, d), 0) << k;
                m[k] = d;
            } else if (kind == 2 && m.count(k)) {
                std::string d(rng() % 100, 'z');
                ASSERT_EQ(put(v, "/" + k, d, 0x902), 0);
                m[k] += d;
            } else if (kind == 3 && m.count(k)) {
                ASSERT_EQ(kl_lfs1_remove_entry(&v.lfs, ("/" + k).c_str()), 0);
                m.erase(k);
            } else if (kind == 4 && m.count(k)) {
                std::string to = (rng() % 2 ? "" : "d/") + std::string(names[rng() % 5]);
                int err = kl_lfs1_rename_entry(&v.lfs, ("/" + k).c_str(), ("/" + to).c_str());
                ASSERT_EQ(err, 0) << k << " -> " << to;
                // Renaming a file onto itself succeeds and changes nothing; without this condition
                // the erase would drop it from the model.
                if (to != k) {
                    m[to] = m[k];
                    m.erase(k);
                }
            }
        }
        tree_t got;
        ASSERT_EQ(tree_of(v, "", &got), 0);
        EXPECT_EQ(got, m);
        vol1_t again(&dev);
        ASSERT_EQ(kl_lfs1_attach(&again.lfs, &again.cfg), 0);
        got.clear();
        ASSERT_EQ(tree_of(again, "", &got), 0);
        EXPECT_EQ(got, m);
    }
}

// Runs the workload once uncut to learn how many programs and erases it makes, then once per cut
// point on a new copy of the formatted image. After the cut a new attach has to show one of the
// states the interrupted step allows.
TEST(Lfs1, PowerLossAtEveryProgramAndErase) {
    dev1_t fresh(512, 48);
    {
        vol1_t v(&fresh);
        ASSERT_EQ(kl_lfs1_create_volume(&v.lfs, &v.cfg), 0);
    }
    // Formatting is left out of the numbering, so cut 0 is the first program or erase after it.
    fresh.ops = 0;
    // the workload: each step with the states a cut inside it may leave
    auto workload = [](vol1_t &v, tree_t &committed, std::vector<tree_t> &allowed) {
        tree_t m;
        // err is the result of an engine call already made as the argument, so begin has to run
        // before step. On an error allowed keeps the states begin set; on success the new tree
        // becomes the one acceptable state.
        auto step = [&](tree_t next, std::vector<tree_t> mid, int err) {
            if (err) return err;
            m = committed = next;
            allowed.assign(1, m);
            (void)mid;
            return 0;
        };
        auto begin = [&](const tree_t &next, const tree_t *mid = nullptr) {
            allowed = {committed, next};
            if (mid) allowed.push_back(*mid);
        };
        int err;
        tree_t n = m;
        n["a/"] = "";
        begin(n);
        if ((err = step(n, {}, kl_lfs1_make_dir(&v.lfs, "a")))) return err;
        for (int i = 0; i < 12; i++) {
            std::string k = i % 3 == 0 ? "a/f" + std::to_string(i % 4) : "g" + std::to_string(i % 5);
            n = m;
            n[k] = std::string(30 + 90 * (i % 4), (char)('a' + i));
            // Opening a new file can commit its name before the data arrives, so a cut may leave
            // it empty. For an overwrite, mid equals the old tree and adds nothing.
            tree_t mid = m;
            if (!mid.count(k)) mid[k] = "";
            begin(n, &mid);
            if ((err = step(n, {}, put(v, "/" + k, n[k])))) return err;
        }
        n = m;
        // By now g1 holds 300 bytes of 'l' from i = 11. The two allowed trees have it under one
        // name or the other, not under both or neither.
        n["a/moved"] = n["g1"];
        n.erase("g1");
        begin(n);
        if ((err = step(n, {}, kl_lfs1_rename_entry(&v.lfs, "/g1", "/a/moved")))) return err;
        n = m;
        n.erase("g2");
        begin(n);
        if ((err = step(n, {}, kl_lfs1_remove_entry(&v.lfs, "/g2")))) return err;
        n = m;
        n["b/"] = "";
        begin(n);
        if ((err = step(n, {}, kl_lfs1_make_dir(&v.lfs, "b")))) return err;
        n = m;
        n.erase("b/");
        n["c/"] = "";
        begin(n);
        if ((err = step(n, {}, kl_lfs1_rename_entry(&v.lfs, "/b", "/c")))) return err;
        n = m;
        n.erase("c/");
        begin(n);
        return step(n, {}, kl_lfs1_remove_entry(&v.lfs, "/c"));
    };
    dev1_t counting = fresh;
    counting.cut = 1 << 30;
    {
        vol1_t v(&counting);
        ASSERT_EQ(kl_lfs1_attach(&v.lfs, &v.cfg), 0);
        tree_t c;
        std::vector<tree_t> a;
        ASSERT_EQ(workload(v, c, a), 0);
    }
    long total = counting.ops;
    ASSERT_GT(total, 100);
    for (long n = 0; n < total; n++) {
        dev1_t dev = fresh;
        dev.cut = n;
        tree_t committed;
        std::vector<tree_t> allowed(1);
        {
            vol1_t v(&dev);
            ASSERT_EQ(kl_lfs1_attach(&v.lfs, &v.cfg), 0);
            // The run repeats the counted one, so a cut below total has to stop it.
            ASSERT_NE(workload(v, committed, allowed), 0) << n;
        }
        dev.dead = false;
        dev.cut = -1;
        vol1_t again(&dev);
        ASSERT_EQ(kl_lfs1_attach(&again.lfs, &again.cfg), 0) << "cut " << n;
        tree_t got;
        ASSERT_EQ(tree_of(again, "", &got), 0) << "cut " << n;
        bool ok = false;
        for (auto &a : allowed) ok = ok || a == got;
        ASSERT_TRUE(ok) << "cut " << n << " of " << total;
        // the repair pass runs at the first change and the volume goes on
        ASSERT_EQ(put(again, "/after", "x"), 0) << "cut " << n;
        got["after"] = "x";
        vol1_t third(&dev);
        ASSERT_EQ(kl_lfs1_attach(&third.lfs, &third.cfg), 0);
        tree_t got3;
        ASSERT_EQ(tree_of(third, "", &got3), 0);
        ASSERT_EQ(got3, got) << "cut " << n;
    }
}

}  // namespace
