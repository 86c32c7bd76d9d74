// The disk-version-2 flash engine over a RAM block device: a model of the
// tree under a seeded random mix, shapes, and a cut at every program and
// erase of a workload.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>
#include "storage/lfs2.h"
#include "tests/unit/test_lfs_seeks.h"

namespace {

// A RAM block device that counts programs and erases; at the cut it
// programs only a prefix of that call (or erases half the block) and fails
// every call after it.
struct ramdev_t {
    uint32_t block_size, block_count;
    std::vector<uint8_t> data;
    std::vector<uint32_t> erases;
    // ops moves only while cut is 0 or more, so a run that wants a count sets a cut far out of
    // reach instead of -1.
    long ops = 0, cut = -1;
    bool dead = false;
    uint32_t seed = 1;
    ramdev_t(uint32_t bs, uint32_t bc) : block_size(bs), block_count(bc), data((size_t)bs * bc, 0xff), erases(bc) {}
    // Takes bits 16 to 23 because the low bits of a generator modulo a power of two repeat after
    // few steps. The same seed gives the same junk again.
    uint8_t junk() {
        seed = seed * 1103515245 + 12345;
        return (uint8_t)(seed >> 16);
    }
    bool step() {
        if (dead) return false;
        // The count rises even on the call that is cut: with cut 5, calls 0 to 4 pass, the sixth
        // fails and ops stays at 6.
        if (cut >= 0 && ops++ == cut) {
            dead = true;
            return false;
        }
        return true;
    }
};

int dev_read(const kl_lfs2_config_t *c, uint32_t block, uint32_t off, void *buf, uint32_t size) {
    ramdev_t *d = static_cast<ramdev_t *>(c->context);
    if (d->dead) return KL_LFS_ERR_IO;
    memcpy(buf, &d->data[(size_t)block * d->block_size + off], size);
    return 0;
}
int dev_prog(const kl_lfs2_config_t *c, uint32_t block, uint32_t off, const void *buf, uint32_t size) {
    ramdev_t *d = static_cast<ramdev_t *>(c->context);
    uint8_t *p = &d->data[(size_t)block * d->block_size + off];
    if (!d->step()) {
        // The tear falls in the middle of the call: 8 of 16 bytes arrive and the rest keep their
        // old value.
        if (d->cut >= 0 && d->ops == d->cut + 1) memcpy(p, buf, size / 2);
        return KL_LFS_ERR_IO;
    }
    memcpy(p, buf, size);
    return 0;
}
int dev_erase(const kl_lfs2_config_t *c, uint32_t block) {
    ramdev_t *d = static_cast<ramdev_t *>(c->context);
    uint8_t *p = &d->data[(size_t)block * d->block_size];
    if (!d->step()) {
        // The front half turns to junk and the back half keeps its old bytes, so stale but
        // readable data can remain in the block.
        if (d->cut >= 0 && d->ops == d->cut + 1)
            for (uint32_t i = 0; i < d->block_size / 2; i++) p[i] = d->junk();
        return KL_LFS_ERR_IO;
    }
    d->erases[block]++;
    // erased bytes read as anything: only CRCs decide what was written
    uint8_t fill = (uint8_t)(block % 3 == 0 ? 0xff : block % 3 == 1 ? 0x00 : d->junk());
    // One byte fills the whole block: 0xff for block 3, 0x00 for block 4, a junk byte for block 5.
    memset(p, fill, d->block_size);
    return 0;
}
int dev_sync(const kl_lfs2_config_t *c) { return static_cast<ramdev_t *>(c->context)->dead ? KL_LFS_ERR_IO : 0; }

// Configuration, buffers and engine state of one volume. cfg holds pointers into the three
// vectors, so a copy would share the first object's buffers. Build a new volume_t on the same
// ramdev_t instead, which also starts the engine with no memory of earlier work, as after a
// reboot. The device has to outlive it.
struct volume_t {
    ramdev_t *dev;
    kl_lfs2_config_t cfg;
    kl_lfs2_t lfs;
    std::vector<uint8_t> rbuf, pbuf, lbuf;
    // cache sizes both buffers and cfg.cache_size, and the file helpers below size their buffers
    // from cfg.cache_size, so one argument keeps them in step.
    volume_t(ramdev_t *d, uint32_t rsize = 16, uint32_t psize = 16, uint32_t cache = 64, int32_t cycles = -1)
        : dev(d), rbuf(cache), pbuf(cache), lbuf(16) {
        memset(&cfg, 0, sizeof(cfg));
        cfg.context = d;
        cfg.read = dev_read;
        cfg.prog = dev_prog;
        cfg.erase = dev_erase;
        cfg.sync = dev_sync;
        cfg.read_size = rsize;
        cfg.prog_size = psize;
        cfg.block_size = d->block_size;
        cfg.block_count = d->block_count;
        cfg.block_cycles = cycles;
        cfg.cache_size = cache;
        cfg.lookahead_size = 16;
        cfg.read_buffer = rbuf.data();
        cfg.prog_buffer = pbuf.data();
        cfg.lookahead_buffer = lbuf.data();
    }
    int format() { return kl_lfs2_create_volume(&lfs, &cfg); }
    int mount() { return kl_lfs2_attach(&lfs, &cfg); }
    int fresh() {
        int err = format();
        return err ? err : mount();
    }
};

// Keeps a file handle together with the cache and config the engine is given for it, so they live
// as long as the handle. Nothing closes the file on destruction: whoever opens it has to close it
// before this goes out of scope. cache_size should be the volume's.
struct open_file_t {
    kl_lfs2_file_t f;
    std::vector<uint8_t> cache;
    kl_lfs2_file_config_t fcfg;
    explicit open_file_t(uint32_t cache_size) : cache(cache_size) {
        memset(&fcfg, 0, sizeof(fcfg));
        fcfg.buffer = cache.data();
    }
};

// Replaces the content by default; with 0x902 the text goes to the end, as the mixer's model
// expects. Returns 0 or the first error, not a byte count.
int write_file(volume_t &v, const std::string &path, const std::string &text, uint32_t flags = 0x502) {
    open_file_t of(v.cfg.cache_size);
    int err = kl_lfs2_open_file(&v.lfs, &of.f, path.c_str(), flags, &of.fcfg);
    if (err) return err;
    int n = kl_lfs2_write_file(&v.lfs, &of.f, text.data(), (uint32_t)text.size());
    // Close runs after a failed write too, since the handle dies on return; the write's error
    // takes precedence.
    int c = kl_lfs2_close_file(&v.lfs, &of.f);
    return n < 0 ? n : c;
}

int read_file(volume_t &v, const std::string &path, std::string *out) {
    open_file_t of(v.cfg.cache_size);
    int err = kl_lfs2_open_file(&v.lfs, &of.f, path.c_str(), KL_LFS_O_RDONLY, &of.fcfg);
    if (err) return err;
    out->clear();
    char buf[97];
    while (true) {
        int n = kl_lfs2_read_file(&v.lfs, &of.f, buf, sizeof(buf));
        if (n < 0) {
            kl_lfs2_close_file(&v.lfs, &of.f);
            return n;
        }
        if (n == 0) break;
        out->append(buf, n);
    }
    return kl_lfs2_close_file(&v.lfs, &of.f);
}

// Gives names in listing order, marked d: or f:, so a comparison also catches a wrong type. On an
// error during the walk, names holds the entries read so far.
int list_dir(volume_t &v, const std::string &path, std::vector<std::string> *names) {
    kl_lfs2_dir_t d;
    int err = kl_lfs2_open_dir(&v.lfs, &d, path.c_str());
    if (err) return err;
    names->clear();
    kl_lfs2_info_t info;
    while ((err = kl_lfs2_read_dir(&v.lfs, &d, &info)) == 1) {
        std::string n = info.name;
        if (n != "." && n != "..") names->push_back((info.type == 2 ? "d:" : "f:") + n);
    }
    kl_lfs2_close_dir(&v.lfs, &d);
    return err;
}

// The model: path → contents, directories with a trailing '/'.
typedef std::map<std::string, std::string> model_t;

// Names in the engine's listing order: common part byte by byte, then the
// longer name first.
bool name_before(const std::string &a, const std::string &b) {
    // Gives "ab" before "a" and "aa" before "ab". Equal names compare false both ways, which
    // std::sort requires.
    size_t n = std::min(a.size(), b.size());
    int c = memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0;
    return a.size() > b.size();
}

// Compares one directory with the model, then descends. dir is empty or ends with '/'. A failed
// ASSERT returns from this call alone, so callers that go on afterwards test HasFatalFailure.
void check_model(volume_t &v, const model_t &m, const std::string &dir = "") {
    std::vector<std::string> expect;
    std::vector<std::pair<std::string, bool>> kids;
    for (auto &kv : m) {
        const std::string &p = kv.first;
        // Drops the directory's own key, which is no longer than dir, and keys outside it.
        if (p.size() <= dir.size() || p.compare(0, dir.size(), dir) != 0) continue;
        std::string rest = p.substr(dir.size());
        bool isdir = rest.back() == '/';
        if (isdir) rest.pop_back();
        // Keeps direct children: for the root, "d/" has become "d" and stays, while "d/big" still
        // has a slash and is left to the recursion.
        if (rest.find('/') != std::string::npos) continue;
        kids.push_back({rest, isdir});
    }
    // The map's order puts "a" before "ab", the reverse of the engine's, so the children are
    // sorted again.
    std::sort(kids.begin(), kids.end(), [](auto &a, auto &b) { return name_before(a.first, b.first); });
    for (auto &k : kids) expect.push_back((k.second ? "d:" : "f:") + k.first);
    std::vector<std::string> got;
    ASSERT_EQ(list_dir(v, "/" + dir, &got), 0) << dir;
    ASSERT_EQ(got, expect) << dir;
    for (auto &k : kids) {
        std::string p = "/" + dir + k.first;
        if (k.second) {
            check_model(v, m, dir + k.first + "/");
        } else {
            std::string data;
            ASSERT_EQ(read_file(v, p, &data), 0) << p;
            ASSERT_EQ(data, m.at(p.substr(1))) << p;
            kl_lfs2_info_t info;
            ASSERT_EQ(kl_lfs2_stat_entry(&v.lfs, p.c_str(), &info), 0);
            ASSERT_EQ(info.size, m.at(p.substr(1)).size());
        }
    }
}

// Builds a small tree, reads its listing order, then reads files again through a second mount that
// shares nothing with the first but the device.
TEST(Lfs2, FormatMountAndBasicTree) {
    ramdev_t dev(512, 64);
    volume_t v(&dev);
    ASSERT_EQ(v.format(), 0);
    ASSERT_EQ(v.mount(), 0);
    ASSERT_EQ(kl_lfs2_make_dir(&v.lfs, "d"), 0);
    ASSERT_EQ(kl_lfs2_make_dir(&v.lfs, "d"), KL_LFS_ERR_EXIST);
    for (const char *n : {"b", "a", "ab", "aa"}) ASSERT_EQ(write_file(v, n, n), 0);
    ASSERT_EQ(write_file(v, "d/big", std::string(3000, 'x')), 0);
    std::vector<std::string> names;
    ASSERT_EQ(list_dir(v, "/", &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"f:aa", "f:ab", "f:a", "f:b", "d:d"}));
    volume_t v2(&dev);
    ASSERT_EQ(v2.mount(), 0);
    std::string s;
    ASSERT_EQ(read_file(v2, "d/big", &s), 0);
    EXPECT_EQ(s, std::string(3000, 'x'));
    ASSERT_EQ(read_file(v2, "ab", &s), 0);
    EXPECT_EQ(s, "ab");
}


// One random operation on the volume and the model; returns false when the
// engine disagreed with the model's expectation.
// Under a cut (cutting set) an operation the device failed ends the run.
#define CUT_STOP(err)                        \
    if (cutting && (err) == KL_LFS_ERR_IO) { \
        stopped = true;                      \
        return;                              \
    }

// Drives the engine and its model with the same random operations. op changes m only after the
// engine returned the expected result, so after a stop m is the tree before the interrupted
// operation. Choices depend on rng, m and budget, so an equal seed and budget repeat the same
// sequence; the cut test relies on that.
struct mixer_t {
    std::mt19937 rng;
    model_t m;
    size_t budget;
    bool cutting = false, stopped = false;
    mixer_t(uint32_t seed, size_t budget) : rng(seed), budget(budget) {}
    // Returns a key of m, directories with their '/', or an empty string when nothing qualifies,
    // which callers have to test for. The map's order is fixed, so the same draw on the same model
    // picks the same key.
    std::string pick(bool dirs, bool files) {
        std::vector<std::string> c;
        for (auto &kv : m)
            if ((kv.first.back() == '/') ? dirs : files) c.push_back(kv.first);
        if (c.empty()) return "";
        return c[rng() % c.size()];
    }
    // The result starts and ends with '/', so a name can be appended directly. One draw in three
    // gives the root, as does a model without directories.
    std::string parent() {
        std::string d = pick(true, false);
        return (d.empty() || rng() % 3 == 0) ? "/" : "/" + d;
    }
    std::string fresh_name() {
        static const char *names[] = {"a", "b", "ab", "aa", "zz", "q", "file", "dir", "x1", "x2", "longername"};
        // 11 is the length of names and has to follow it. With so small a pool, new names often
        // collide with existing ones.
        return names[rng() % 11];
    }
    std::string key(const std::string &abs) { return abs.substr(1); }  // model keys have no leading '/'
    bool exists(const std::string &k) { return m.count(k) || m.count(k + "/"); }
    std::string data(size_t n) {
        std::string s(n, 0);
        for (auto &c : s) c = (char)('a' + rng() % 26);
        return s;
    }
    size_t total() {
        size_t t = 0;
        // The 600 bytes per entry stand for its space on the device, so empty files count too:
        // with a budget of 43690, 73 empty entries are already over.
        for (auto &kv : m) t += kv.second.size() + 600;
        return t;
    }
    // Kinds 0 to 2 write, 3 appends, 4 writes past the end, 5 makes a directory, 6 removes, 7 to 9
    // rename. Within a branch CUT_STOP comes before the ASSERT on the result: under a cut, an I/O
    // error ends the run instead of failing the test.
    void op(volume_t &v) {
        int kind = rng() % 10;
        // keep the volume under about a third full: grow only below the budget
        if (total() > budget && (kind <= 5)) kind = 6;
        if (getenv("LFS_TRACE")) {
            printf("op %d:", kind);
            for (auto &kv : m) printf(" %s", kv.first.c_str());
            printf("\n");
        }
        if (kind <= 2) {  // create or overwrite
            std::string k = key(parent() + fresh_name());
            if (m.count(k + "/")) return;
            std::string d = data(rng() % 3 == 0 ? rng() % 2000 : rng() % 40);
            int err = write_file(v, "/" + k, d);
            CUT_STOP(err);
            ASSERT_EQ(err, 0) << k;
            m[k] = d;
        } else if (kind == 3) {  // append
            std::string k = pick(false, true);
            if (k.empty()) return;
            std::string d = data(rng() % 300);
            int err = write_file(v, "/" + k, d, 0x902);
            CUT_STOP(err);
            ASSERT_EQ(err, 0);
            m[k] += d;
        } else if (kind == 4) {  // seek past the end and write
            std::string k = pick(false, true);
            if (k.empty()) return;
            open_file_t of(v.cfg.cache_size);
            // Mode 3 opens without dropping the old content, which the model keeps.
            int err = kl_lfs2_open_file(&v.lfs, &of.f, ("/" + k).c_str(), 3, &of.fcfg);
            CUT_STOP(err);
            ASSERT_EQ(err, 0);
            // Up to 699 bytes past the end. A 100-byte file with a draw of 250 is written at 350,
            // and the model fills bytes 100 to 349 with zeros, so the engine's gap must read as
            // zeros.
            uint32_t at = (uint32_t)(m[k].size() + rng() % 700);
            ASSERT_EQ(kl_lfs2_seek_file(&v.lfs, &of.f, (int32_t)at, 0), (int32_t)at);
            std::string d = data(rng() % 50 + 1);
            int n = kl_lfs2_write_file(&v.lfs, &of.f, d.data(), (uint32_t)d.size());
            // Closed before either result is judged, so a failed write does not leave the handle
            // open.
            err = kl_lfs2_close_file(&v.lfs, &of.f);
            CUT_STOP(n < 0 ? n : err);
            ASSERT_EQ(n, (int)d.size());
            ASSERT_EQ(err, 0);
            m[k].resize(at, '\0');
            m[k] += d;
        } else if (kind == 5) {  // mkdir
            std::string k = key(parent() + fresh_name());
            int err = kl_lfs2_make_dir(&v.lfs, ("/" + k).c_str());
            CUT_STOP(err);
            if (exists(k)) {
                ASSERT_EQ(err, KL_LFS_ERR_EXIST);
            } else {
                ASSERT_EQ(err, 0) << k;
                m[k + "/"] = "";
            }
        } else if (kind == 6) {  // remove a file or an empty directory
            std::string k = pick(rng() % 2, true);
            if (k.empty()) return;
            bool isdir = k.back() == '/';
            std::string name = isdir ? k.substr(0, k.size() - 1) : k;
            bool empty = true;
            if (isdir)
                for (auto &kv : m)
                    if (kv.first.size() > k.size() && kv.first.compare(0, k.size(), k) == 0) empty = false;
            // Called for full directories as well: the engine must refuse them, and the model then
            // stays as it is.
            int err = kl_lfs2_remove_entry(&v.lfs, ("/" + name).c_str());
            CUT_STOP(err);
            if (!empty) {
                ASSERT_EQ(err, KL_LFS_ERR_NOTEMPTY);
            } else {
                ASSERT_EQ(err, 0) << name;
                m.erase(k);
            }
        } else {  // rename a file or a directory, possibly over another
            std::string k = pick(rng() % 3 == 0, true);
            if (k.empty()) return;
            bool isdir = k.back() == '/';
            std::string from = isdir ? k.substr(0, k.size() - 1) : k;
            std::string to = key(parent() + fresh_name());
            int err = kl_lfs2_rename_entry(&v.lfs, ("/" + from).c_str(), ("/" + to).c_str());
            CUT_STOP(err);
            // The cases are tried in the order their results take precedence: same path, then a
            // directory moved into itself, then what already sits at the target.
            if (to == from) {
                ASSERT_EQ(err, 0);
                return;
            }
            // Comparing with the slash matters: "d" to "d/a" is refused, while "d" to "dir" is an
            // ordinary rename.
            if (isdir && to.compare(0, from.size() + 1, from + "/") == 0) {
                ASSERT_EQ(err, KL_LFS_ERR_INVAL);
                return;
            }
            if (m.count(to + "/")) {
                // A file cannot replace a directory, even an empty one; a directory can replace an
                // empty one.
                if (!isdir) {
                    ASSERT_EQ(err, KL_LFS_ERR_ISDIR);
                    return;
                }
                bool empty = true;
                for (auto &kv : m)
                    if (kv.first.size() > to.size() + 1 && kv.first.compare(0, to.size() + 1, to + "/") == 0)
                        empty = false;
                if (!empty) {
                    ASSERT_EQ(err, KL_LFS_ERR_NOTEMPTY);
                    return;
                }
            } else if (m.count(to) && isdir) {
                ASSERT_EQ(err, KL_LFS_ERR_NOTDIR);
                return;
            }
            ASSERT_EQ(err, 0) << from << " -> " << to;
            // Keys change, so the tree is rebuilt in a second map instead of edited while it is
            // walked. The replaced target is dropped, and a moved directory takes its subtree
            // along: from "d" to "q", "d/" becomes "q/" and "d/a" becomes "q/a".
            model_t n;
            for (auto &kv : m) {
                const std::string &p = kv.first;
                if (p == to || p == to + "/" ) continue;
                if (isdir && p.compare(0, from.size() + 1, from + "/") == 0)
                    n[to + p.substr(from.size())] = kv.second;
                else if (!isdir && p == from)
                    n[to] = kv.second;
                else
                    n[p] = kv.second;
            }
            m.swap(n);
        }
    }
};

TEST(Lfs2, RandomMixMatchesModel) {
    // LFS_SEED0, LFS_SEEDS, LFS_OPS and LFS_EVERY (check after every op)
    // widen a run by hand; every third seed relocates pairs every third
    // compaction.
    // Seeds 123 and 222 once caught fix-ups cascading through a parent
    // that held a pending move.
    uint32_t first = getenv("LFS_SEED0") ? (uint32_t)atoi(getenv("LFS_SEED0")) : 1;
    uint32_t last = getenv("LFS_SEEDS") ? (uint32_t)atoi(getenv("LFS_SEEDS")) : 14u;
    for (uint32_t n = first; n <= last; n++) {
        // By default n runs from 1 to 14, with 13 and 14 standing for seeds 123 and 222. Once
        // LFS_SEEDS is set, n is the seed itself.
        uint32_t seed = getenv("LFS_SEEDS") || n <= 12 ? n : n == 13 ? 123 : 222;
        ramdev_t dev(512, 256);
        // Both 123 and 222 divide by 3, so they run with a cycle value of 1.
        volume_t v(&dev, 16, 16, 64, seed % 3 == 0 ? 1 : seed % 3 == 1 ? 100 : -1);
        ASSERT_EQ(v.format(), 0);
        ASSERT_EQ(v.mount(), 0);
        mixer_t mix(seed, dev.block_size * dev.block_count / 3);
        for (int i = 0; i < (getenv("LFS_OPS") ? atoi(getenv("LFS_OPS")) : 400); i++) {
            mix.op(v);
            // An ASSERT inside op returns from op alone; without this the loop would go on with a
            // model that no longer matches.
            if (HasFatalFailure()) return;
            if (i % 50 == 49 || getenv("LFS_EVERY")) {
                check_model(v, mix.m);
                if (HasFatalFailure()) {
                    printf("seed %u after op %d\n", seed, i);
                    return;
                }
            }
        }
        volume_t again(&dev, 16, 16, 64);
        ASSERT_EQ(again.mount(), 0);
        check_model(again, mix.m);
        if (HasFatalFailure()) return;
    }
}

TEST(Lfs2, ManyEntriesSplitAndListInOrder) {
    ramdev_t dev(4096, 512);
    volume_t v(&dev, 32, 32, 128);
    ASSERT_EQ(v.format(), 0);
    ASSERT_EQ(v.mount(), 0);
    model_t m;
    ASSERT_EQ(kl_lfs2_make_dir(&v.lfs, "many"), 0);
    m["many/"] = "";
    for (int i = 0; i < 300; i++) {
        // 7919 shares no factor with 1000, so the 300 names differ and arrive out of order: e0,
        // e919, e838, e757.
        std::string n = "many/e" + std::to_string(i * 7919 % 1000);
        ASSERT_EQ(write_file(v, n, "x"), 0) << n;
        m[n] = "x";
    }
    for (int i = 0; i < 1000; i++) {
        std::string n = "s" + std::to_string(i);
        std::string d = std::string(1 + i % 90, (char)('a' + i % 26));
        ASSERT_EQ(write_file(v, n, d), 0) << n;
        m[n] = d;
    }
    check_model(v, m);
    volume_t again(&dev, 32, 32, 128);
    ASSERT_EQ(again.mount(), 0);
    check_model(again, m);
}


// A pair of large blocks holding more entries than a listing reads at once,
// changed by creates and removes below, inside and past the first 32 ids:
// every listing (live and after a remount) equals the model.
TEST(Lfs2, ListingFollowsCreatesAndRemovesInOnePair) {
    ramdev_t dev(4096, 64);
    volume_t v(&dev, 16, 16, 64);
    ASSERT_EQ(v.fresh(), 0);
    model_t m;
    ASSERT_EQ(kl_lfs2_make_dir(&v.lfs, "w"), 0);
    m["w/"] = "";
    // 37 and 100 share no factor, so i from 0 to 99 gives 100 different names, starting n0, n37,
    // n74, n11.
    auto name = [](int i) { return "w/n" + std::to_string(i * 37 % 100); };
    for (int step = 0; step < 6; step++) {
        // The windows overlap: step 0 creates 0 to 23, step 1 covers 11 to 34 and skips what is
        // still there.
        for (int i = step * 11; i < step * 11 + 24; i++) {
            if (m.count(name(i))) continue;
            ASSERT_EQ(write_file(v, name(i), "x"), 0);
            m[name(i)] = "x";
        }
        // Start and stride grow with the step: step 0 tries 0, 5, 10 and so on, step 1 tries 1, 7,
        // 13, so the removals fall in different places.
        for (int i = step; i < 100; i += 5 + step) {
            if (!m.count(name(i))) continue;
            ASSERT_EQ(kl_lfs2_remove_entry(&v.lfs, name(i).c_str()), 0);
            m.erase(name(i));
        }
        check_model(v, m);
        if (HasFatalFailure()) return;
        volume_t again(&dev, 16, 16, 64);
        ASSERT_EQ(again.mount(), 0);
        check_model(again, m);
        if (HasFatalFailure()) return;
    }
}

// One open file read along a long skip list, forward and after seeks back
// and forth (searches start from blocks an earlier search passed).
TEST(Lfs2, SeeksAlongALongSkipList) {
    ramdev_t dev(512, 256);
    volume_t v(&dev);
    ASSERT_EQ(v.fresh(), 0);
    std::string data = seek_data(150 * 504);
    ASSERT_EQ(write_file(v, "/long", data), 0);
    open_file_t of(v.cfg.cache_size);
    // Kept open for the whole sequence, since what one search leaves in the handle is what the
    // next may start from.
    ASSERT_EQ(kl_lfs2_open_file(&v.lfs, &of.f, "/long", KL_LFS_O_RDONLY, &of.fcfg), 0);
    check_seeks(
        data, [&](int32_t pos) { return kl_lfs2_seek_file(&v.lfs, &of.f, pos, 0); },
        [&](char *buf, uint32_t n) { return kl_lfs2_read_file(&v.lfs, &of.f, buf, n); });
    ASSERT_EQ(kl_lfs2_close_file(&v.lfs, &of.f), 0);
}

// A listing that changes the directory as it goes: each entry read is
// removed, so every entry is still seen exactly once and the directory ends
// empty (entries are read several at a time; a commit makes them stale).
TEST(Lfs2, ListingWhileRemovingSeesEveryEntryOnce) {
    ramdev_t dev(512, 128);
    volume_t v(&dev);
    ASSERT_EQ(v.fresh(), 0);
    ASSERT_EQ(kl_lfs2_make_dir(&v.lfs, "d"), 0);
    std::vector<std::string> want;
    for (int i = 0; i < 60; i++) {
        std::string n = "n" + std::to_string(i * 37 % 60);
        ASSERT_EQ(write_file(v, "/d/" + n, n), 0);
    }
    // The listing before any removal is the reference, so this test is about the walk; the sort
    // order itself is compared in check_model.
    ASSERT_EQ(list_dir(v, "/d", &want), 0);
    ASSERT_EQ(want.size(), 60u);
    kl_lfs2_dir_t d;
    ASSERT_EQ(kl_lfs2_open_dir(&v.lfs, &d, "/d"), 0);
    kl_lfs2_info_t info;
    std::vector<std::string> seen;
    int err;
    while ((err = kl_lfs2_read_dir(&v.lfs, &d, &info)) == 1) {
        std::string n = info.name;
        if (n == "." || n == "..") continue;
        seen.push_back("f:" + n);
        ASSERT_EQ(kl_lfs2_remove_entry(&v.lfs, ("/d/" + n).c_str()), 0) << n;
    }
    kl_lfs2_close_dir(&v.lfs, &d);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(seen, want);
    std::vector<std::string> left;
    ASSERT_EQ(list_dir(v, "/d", &left), 0);
    EXPECT_TRUE(left.empty());
}

// The tree as a model (files with contents, directories with a trailing '/').
int read_tree(volume_t &v, const std::string &dir, model_t *out) {
    // Reads what is on the volume without a model to compare with, which the cut tests need
    // because several trees may be right. The directory is closed before descending, so one
    // directory handle is open at a time. After an error out is incomplete.
    kl_lfs2_dir_t d;
    int err = kl_lfs2_open_dir(&v.lfs, &d, ("/" + dir).c_str());
    if (err) return err;
    kl_lfs2_info_t info;
    std::vector<std::pair<std::string, int>> kids;
    while ((err = kl_lfs2_read_dir(&v.lfs, &d, &info)) == 1) {
        std::string n = info.name;
        if (n != "." && n != "..") kids.push_back({n, info.type});
    }
    kl_lfs2_close_dir(&v.lfs, &d);
    if (err) return err;
    for (auto &k : kids) {
        std::string p = dir + k.first;
        if (k.second == 2) {
            (*out)[p + "/"] = "";
            err = read_tree(v, p + "/", out);
        } else {
            err = read_file(v, "/" + p, &(*out)[p]);
        }
        if (err) return err;
    }
    return 0;
}

// A workload of steps, each with the states a cut inside it may leave.
struct cut_run_t {
    model_t committed;
    std::vector<model_t> allowed;  // states acceptable at the cut
    void begin(std::initializer_list<model_t> states) {
        allowed.assign(states);
        // The old tree is acceptable during any step, so callers list just the new states.
        allowed.push_back(committed);
    }
    // Called after the engine reported success: from here a cut must not bring back the older
    // tree.
    void commit(const model_t &m) {
        committed = m;
        allowed.assign(1, committed);
    }
};

// Returns the first error (the cut), 0 when the workload ran to its end.
int power_workload(volume_t &v, cut_run_t &run) {
    int err;
    model_t m = run.committed;
    // The four step lambdas share one order: work out the next tree, announce it with begin, call
    // the engine, and commit on 0. Announcing first matters, because a failing call leaves the
    // workload at once and allowed is then the verdict for the cut.
    auto step_dir = [&](const std::string &p) {
        model_t next = m;
        next[p + "/"] = "";
        run.begin({next});
        int e = kl_lfs2_make_dir(&v.lfs, ("/" + p).c_str());
        if (!e) run.commit(m = next);
        return e;
    };
    auto step_write = [&](const std::string &p, const std::string &d) {
        // created is the tree with the new name still empty, which a cut between the open and the
        // close may leave. For an existing file it equals the committed tree.
        model_t next = m, created = m;
        next[p] = d;
        if (!created.count(p)) created[p] = "";
        run.begin({next, created});
        int e = write_file(v, "/" + p, d);
        if (!e) run.commit(m = next);
        return e;
    };
    auto step_rename = [&](const std::string &a, const std::string &b) {
        // Drops b, then moves a and what lies under it. The old and the new tree are the two
        // acceptable ones, so the entry may not show under both names or neither.
        model_t next;
        for (auto &kv : m) {
            if (kv.first == b || kv.first == b + "/") continue;
            if (kv.first == a) next[b] = kv.second;
            else if (kv.first.compare(0, a.size() + 1, a + "/") == 0) next[b + kv.first.substr(a.size())] = kv.second;
            else next[kv.first] = kv.second;
        }
        run.begin({next});
        int e = kl_lfs2_rename_entry(&v.lfs, ("/" + a).c_str(), ("/" + b).c_str());
        if (!e) run.commit(m = next);
        return e;
    };
    auto step_remove = [&](const std::string &p, bool isdir) {
        model_t next = m;
        next.erase(isdir ? p + "/" : p);
        run.begin({next});
        int e = kl_lfs2_remove_entry(&v.lfs, ("/" + p).c_str());
        if (!e) run.commit(m = next);
        return e;
    };
    if ((err = step_dir("a")) || (err = step_dir("b"))) return err;
    if ((err = step_write("a/small", "tiny")) || (err = step_write("a/big", std::string(1500, 'B')))) return err;
    {
        // appends with sync: each sync is a committed state
        open_file_t of(v.cfg.cache_size);
        // The open alone commits an empty log, so that is a state of its own.
        model_t created = m;
        created["log"] = "";
        run.begin({created});
        err = kl_lfs2_open_file(&v.lfs, &of.f, "/log", 0x902, &of.fcfg);
        if (err) return err;
        run.commit(m = created);
        // 16 pieces of 90 bytes make 1440, so the log grows past 512-byte block bounds while it
        // stays open.
        for (int i = 0; i < 16; i++) {
            std::string piece(90, (char)('0' + i));
            model_t next = m;
            next["log"] += piece;
            run.begin({next});
            err = kl_lfs2_write_file(&v.lfs, &of.f, piece.data(), (uint32_t)piece.size());
            if (err < 0) {
                kl_lfs2_close_file(&v.lfs, &of.f);
                return err;
            }
            err = kl_lfs2_sync_file(&v.lfs, &of.f);
            if (err) {
                kl_lfs2_close_file(&v.lfs, &of.f);
                return err;
            }
            // A successful sync promises this piece: a later cut has to show it.
            run.commit(m = next);
        }
        if ((err = kl_lfs2_close_file(&v.lfs, &of.f))) return err;
    }
    if ((err = step_rename("a/small", "b/small")) || (err = step_rename("a/big", "b/big2"))) return err;
    if ((err = step_remove("a", true))) return err;
    if ((err = step_dir("b/sub")) || (err = step_rename("b/sub", "sub2"))) return err;
    // 30 names are written three times each; f0 goes from 10 to 40 to 30 bytes, so the same
    // directory sees many small updates with cuts falling among them.
    for (int i = 0; i < 90; i++)
        if ((err = step_write("b/f" + std::to_string(i % 30), std::string(10 + i % 40, (char)('a' + i % 26)))))
            return err;
    if ((err = step_write("b/big2", std::string(2100, 'C')))) return err;
    // f4 passes through sub2 and is removed before sub2 itself, which must be empty to go.
    if ((err = step_remove("b/f3", false)) || (err = step_rename("b/f4", "sub2/f4"))) return err;
    if ((err = step_remove("sub2/f4", false)) || (err = step_remove("sub2", true))) return err;
    return 0;
}

int collect_block(void *data, uint32_t block) {
    static_cast<std::set<uint32_t> *>(data)->insert(block);
    return 0;
}

// Every directory of the tree has its first pair in the list of all pairs
// (the walk the allocator trusts): a pair missing there would be handed out
// again and overwritten.
void check_pairs_listed(volume_t &v, const model_t &tree) {
    std::set<uint32_t> used;
    ASSERT_EQ(kl_lfs2_walk_blocks(&v.lfs, collect_block, &used), 0);
    for (auto &kv : tree) {
        // Files are skipped, as they have no pair to open. The root has no key in the tree, so it
        // is not looked at here.
        if (kv.first.back() != '/') continue;
        kl_lfs2_dir_t d;
        ASSERT_EQ(kl_lfs2_open_dir(&v.lfs, &d, ("/" + kv.first).c_str()), 0);
        uint32_t h0 = d.head[0], h1 = d.head[1];
        kl_lfs2_close_dir(&v.lfs, &d);
        ASSERT_TRUE(used.count(h0) && used.count(h1)) << kv.first << " at " << h0 << "," << h1;
    }
}

TEST(Lfs2, PowerLossAtEveryProgramAndErase) {
    for (int32_t cycles : {-1, 1}) {
        ramdev_t fresh(512, 48);
        {
            volume_t v(&fresh, 16, 16, 64, cycles);
            ASSERT_EQ(v.format(), 0);
        }
        // count the device calls of a full run
        ramdev_t counting = fresh;
        // Needed to count at all: with cut at -1, ops would stay 0. The format above ran that way,
        // so its calls are not in the numbering.
        counting.cut = 1 << 30;
        long total;
        {
            volume_t v(&counting, 16, 16, 64, cycles);
            ASSERT_EQ(v.mount(), 0);
            cut_run_t run;
            ASSERT_EQ(power_workload(v, run), 0);
            total = counting.ops;
            model_t tree;
            ASSERT_EQ(read_tree(v, "", &tree), 0);
            ASSERT_EQ(tree, run.committed);
            check_pairs_listed(v, tree);
            if (HasFatalFailure()) return;
        }
        ASSERT_GT(total, 200);
        for (long n = 0; n < total; n++) {
            ramdev_t dev = fresh;
            dev.cut = n;
            // The odd multiplier gives different seeds for different n, so torn contents vary
            // between cuts and repeat for the same cut.
            dev.seed = (uint32_t)n * 2654435761u;
            cut_run_t run;
            {
                volume_t v(&dev, 16, 16, 64, cycles);
                ASSERT_EQ(v.mount(), 0);
                // The run must fail, as n lies below the count of the uncut run.
                ASSERT_NE(power_workload(v, run), 0) << n;
            }
            dev.dead = false;
            dev.cut = -1;
            volume_t again(&dev, 16, 16, 64, cycles);
            ASSERT_EQ(again.mount(), 0) << "cut " << n;
            model_t tree;
            ASSERT_EQ(read_tree(again, "", &tree), 0) << "cut " << n;
            bool ok = false;
            for (auto &a : run.allowed) ok = ok || a == tree;
            ASSERT_TRUE(ok) << "cut " << n << " of " << total;
            // the volume goes on: a change after the cut is kept
            ASSERT_EQ(write_file(again, "/after", "x"), 0) << "cut " << n;
            tree["after"] = "x";
            check_pairs_listed(again, tree);
            if (HasFatalFailure()) {
                printf("cut %ld of %ld, cycles %d\n", n, total, cycles);
                return;
            }
            volume_t third(&dev, 16, 16, 64, cycles);
            ASSERT_EQ(third.mount(), 0);
            model_t tree3;
            ASSERT_EQ(read_tree(third, "", &tree3), 0) << "cut " << n << " cycles " << cycles;
            ASSERT_EQ(tree3, tree) << "cut " << n;
        }
    }
}


// Wear levelling with a period of 101 compactions: on a volume under half
// full the superblock pair expands and hot pairs move, so the erases spread.
// A block's stay in a pair is counted from the erase count it had when it
// joined the pair to the count when it left.
TEST(Lfs2, WearSpreadsErasesAndExpandsTheSuperblock) {
    ramdev_t dev(512, 64);
    volume_t v(&dev, 16, 16, 64, 100);
    ASSERT_EQ(v.format(), 0);
    ASSERT_EQ(v.mount(), 0);
    ASSERT_EQ(kl_lfs2_make_dir(&v.lfs, "d"), 0);
    std::map<uint32_t, uint32_t> joined;  // block of a hot pair -> erases when it joined
    uint32_t longest = 0, stays = 0;
    // Ends the stay of blocks that left the hot set, then starts one for blocks that joined. A
    // block that joined at 40 erases and left at 85 counts as 45. Blocks still in the set at the
    // end are not counted.
    auto track = [&](std::set<uint32_t> now) {
        for (auto it = joined.begin(); it != joined.end();) {
            if (now.count(it->first)) {
                ++it;
                continue;
            }
            longest = std::max(longest, dev.erases[it->first] - it->second);
            stays++;
            it = joined.erase(it);
        }
        for (uint32_t b : now)
            if (!joined.count(b)) joined[b] = dev.erases[b];
    };
    for (int i = 0; i < 20000; i++) {
        ASSERT_EQ(write_file(v, i % 2 ? "/d/hot" : "/top", std::string(20 + i % 50, (char)('a' + i % 26))), 0) << i;
        kl_lfs2_dir_t d;
        ASSERT_EQ(kl_lfs2_open_dir(&v.lfs, &d, "/d"), 0);
        std::set<uint32_t> hot = {d.head[0], d.head[1], v.lfs.root[0], v.lfs.root[1]};
        kl_lfs2_close_dir(&v.lfs, &d);
        // The root can start out in blocks 0 and 1, which have their own limit below, so they are
        // kept out of the stays.
        hot.erase(0);
        hot.erase(1);
        track(hot);
    }
    uint32_t maxe = 0, total = 0;
    for (uint32_t e : dev.erases) maxe = std::max(maxe, e), total += e;
    std::string hist;
    for (uint32_t b = 0; b < dev.block_count; b++) hist += std::to_string(dev.erases[b]) + " ";
    RecordProperty("erases", hist);
    printf("erases per block: %s\nlongest stay in a hot pair %u erases over %u stays\n", hist.c_str(), longest, stays);
    // the superblock pair holds the magic and a hard tail to the root now
    volume_t again(&dev, 16, 16, 64, 100);
    ASSERT_EQ(again.mount(), 0);
    EXPECT_FALSE(again.lfs.root[0] == 0 || again.lfs.root[0] == 1) << hist;
    static const uint8_t magic[8] = {0x6c, 0x69, 0x74, 0x74, 0x6c, 0x65, 0x66, 0x73};
    EXPECT_TRUE(memcmp(&dev.data[8], magic, 8) == 0 || memcmp(&dev.data[512 + 8], magic, 8) == 0);
    // blocks 0 and 1 stop taking the traffic once expanded, and the hot
    // pairs' traffic is spread over several blocks
    EXPECT_LE(std::max(dev.erases[0], dev.erases[1]), 60u) << hist;
    // Without this floor, a set that never changed would leave longest at 0 and pass the next
    // limit.
    EXPECT_GE(stays, 10u);
    EXPECT_LE(longest, 52u) << hist;
    // No block may take more than an eighth of all erases: with 8000 in total, 1000 at most.
    EXPECT_LE(maxe, total / 8) << hist;
    std::string s;
    ASSERT_EQ(read_file(again, "/d/hot", &s), 0);
    // The last round, 19999, is odd and wrote /d/hot: 20 + 49 = 69 bytes of 'f'.
    EXPECT_EQ(s, std::string(20 + 19999 % 50, (char)('a' + 19999 % 26)));
}

// The random mix cut at random programs and erases (pairs relocating every
// third compaction): the volume mounts, reads as the tree before or after
// the operation cut short (a file being created may show empty), its pairs
// are all listed, and it takes a change.
TEST(Lfs2, RandomMixCutAnywhere) {
    uint32_t seeds = getenv("LFS_CUT_SEEDS") ? (uint32_t)atoi(getenv("LFS_CUT_SEEDS")) : 24u;
    for (uint32_t seed = 1; seed <= seeds; seed++) {
        ramdev_t fresh(512, 128);
        {
            volume_t f(&fresh, 16, 16, 64, 1);
            ASSERT_EQ(f.format(), 0);
        }
        // the uncut run: the model after every operation
        const int ops = 150;
        // models[i] is the tree after i operations; models[0] is empty, so 150 operations give 151
        // entries.
        std::vector<model_t> models;
        long total;
        {
            ramdev_t dev = fresh;
            // Far beyond the run's length, but a cut of 0 or more is what turns the counting on.
            dev.cut = 1L << 40;
            volume_t v(&dev, 16, 16, 64, 1);
            ASSERT_EQ(v.mount(), 0);
            mixer_t mix(seed, dev.block_size * dev.block_count / 3);
            models.push_back(mix.m);
            for (int i = 0; i < ops; i++) {
                mix.op(v);
                if (HasFatalFailure()) return;
                models.push_back(mix.m);
            }
            total = dev.ops;
        }
        std::mt19937 pick(seed * 7919);
        for (int t = 0; t < 6; t++) {
            ramdev_t dev = fresh;
            dev.cut = (long)(pick() % (uint32_t)total);
            dev.seed = (uint32_t)dev.cut * 2654435761u;
            size_t done = 0;
            {
                volume_t v(&dev, 16, 16, 64, 1);
                ASSERT_EQ(v.mount(), 0);
                // Same seed and budget as the uncut run, so the operations match one for one up to
                // the cut and done can index models.
                mixer_t mix(seed, dev.block_size * dev.block_count / 3);
                mix.cutting = true;
                while (!mix.stopped && done < (size_t)ops) {
                    mix.op(v);
                    if (HasFatalFailure()) return;
                    // The operation cut short is not counted: with done at 7, models[7] is the
                    // tree before it and models[8] the tree after it.
                    if (!mix.stopped) done++;
                }
            }
            long cut = dev.cut;
            dev.dead = false;
            dev.cut = -1;
            volume_t again(&dev, 16, 16, 64, 1);
            ASSERT_EQ(again.mount(), 0) << "seed " << seed << " cut " << cut;
            model_t tree;
            ASSERT_EQ(read_tree(again, "", &tree), 0) << "seed " << seed << " cut " << cut;
            const model_t &before = models[done];
            // At done = 150 there is no later tree; the bound keeps the index at 150.
            const model_t &after = models[std::min(done + 1, models.size() - 1)];
            bool ok = tree == before || tree == after;
            if (!ok) {
                // a new file committed by its open, its data not yet
                model_t created = before;
                for (auto &kv : after)
                    if (!before.count(kv.first) && kv.first.back() != '/') created[kv.first] = "";
                ok = tree == created;
            }
            ASSERT_TRUE(ok) << "seed " << seed << " cut " << cut << " during op " << done;
            ASSERT_EQ(write_file(again, "/after", "x"), 0) << "seed " << seed << " cut " << cut;
            tree["after"] = "x";
            check_pairs_listed(again, tree);
            if (HasFatalFailure()) {
                printf("seed %u cut %ld\n", seed, cut);
                return;
            }
        }
    }
}

}  // namespace
