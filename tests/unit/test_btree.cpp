// The btree module over a stream that raises at its n-th call, for every n
// of a short workload: the script gets the stream's own exception, the same
// database object goes on, and the tree equals the model without the
// failed change, before and after reopening, and passes the page walker.
// Also the page cache's limits, eviction and dirty state.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/stream.h"
#include "storage/dbtree.h"
#include "testutil.h"

namespace {

// A stream over C memory whose fail_at-th call raises OSError(99) once.
struct fault_stream_t {
    kl_objhead_t base;
    uint8_t *data;
    size_t len, cap, pos;
    long calls, fail_at;
};

fault_stream_t *fs_rec(kl_value_t obj) { return kl_ptr<fault_stream_t>(obj); }

void fs_tick(fault_stream_t *s) {
    if (++s->calls == s->fail_at) kl_throw_os_error(99);
}

kl_uint_t fs_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    fault_stream_t *s = fs_rec(obj);
    fs_tick(s);
    size_t n = s->pos < s->len ? std::min<size_t>(size, s->len - s->pos) : 0;
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

kl_uint_t fs_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    fault_stream_t *s = fs_rec(obj);
    fs_tick(s);
    if (s->pos + size > s->cap) {
        s->cap = (s->pos + size) * 2;
        s->data = static_cast<uint8_t *>(realloc(s->data, s->cap));
    }
    if (s->pos > s->len) memset(s->data + s->len, 0, s->pos - s->len);
    memcpy(s->data + s->pos, buf, size);
    s->pos += size;
    if (s->pos > s->len) s->len = s->pos;
    return size;
}

kl_uint_t fs_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    fault_stream_t *s = fs_rec(obj);
    fs_tick(s);
    if (request == KL_IOCTL_SEEK) {
        auto *sk = reinterpret_cast<kl_stream_seek_t *>(arg);
        int64_t base = sk->whence == 0 ? 0 : sk->whence == 1 ? (int64_t)s->pos : (int64_t)s->len;
        s->pos = (size_t)(base + sk->offset);
        sk->offset = (int64_t)s->pos;
    }
    return 0;
}

kl_value_t fs_bytes(kl_value_t self) {
    fault_stream_t *s = fs_rec(self);
    return kl_bytes_make(reinterpret_cast<const char *>(s->data), s->len);
}

KL_CFUNC_1(fs_bytes_obj, fs_bytes);
constinit const kl_hashmap_slot_t fs_member_table[] = {
    KL_MEMBER(KLQ_getvalue, fs_bytes_obj),
};
constinit const kl_dict_rec_t fs_members = KL_CONST_DICT_INIT(fs_member_table);
constinit const kl_stream_ops_t fs_ops = {fs_read, fs_write, fs_ioctl, 0};
KL_TYPE(fault_stream_type, KLQ_BytesIO, 0, (protocol, &fs_ops), (members, &fs_members));

kl_value_t fault_stream_make(const std::string &bytes) {
    kl_value_t obj = kl_new_instance(sizeof(fault_stream_t), &fault_stream_type);
    fault_stream_t *s = fs_rec(obj);
    s->cap = bytes.size() + 16;
    s->data = static_cast<uint8_t *>(malloc(s->cap));
    memcpy(s->data, bytes.data(), bytes.size());
    s->len = bytes.size();
    return obj;
}

std::string btree_dir() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/unit/")) + "/btree";
}

const char *kWorkload = R"(
import btree

FAULTS = []

def retry(fn):
    # Reads are tried again after the one fault.
    try:
        return fn()
    except OSError as e:
        assert e.args[0] == 99 and not FAULTS, e.args
        FAULTS.append(1)
        return fn()

def items(db):
    return retry(lambda: list(db.items()))

OPS = [("put", b"k%03d" % (i * 37 % 120), b"v" * (i % 7) * 9) for i in range(60)]
OPS += [("put", b"big", b"B" * 1500), ("del", b"k037", None), ("put", b"K" * 600, b"long key"),
        ("del", b"big", None), ("put", b"k001", b"replaced"), ("flush", None, None)]

def workload(S, model):
    del FAULTS[:]
    db = retry(lambda: btree.open(S, pagesize=512))
    for op, k, v in OPS:
        before = len(FAULTS)
        try:
            if op == "put":
                db.put(k, v)
                model[k] = v
            elif op == "del":
                try:
                    del db[k]
                except KeyError:
                    assert k not in model, "a key went missing"
                model.pop(k, None)
            else:
                db.flush()
        except OSError as e:
            assert e.args[0] == 99 and not FAULTS, e.args
            FAULTS.append(1)
        if len(FAULTS) != before:
            assert items(db) == sorted(model.items()), ("differs after", op, k)
    assert items(db) == sorted(model.items()), "differs at the end"
    retry(db.close)
    db = retry(lambda: btree.open(S))
    assert items(db) == sorted(model.items()), "differs after reopening"
    retry(db.close)
    records, _ = check(S.getvalue())
    assert records == sorted(model.items()), "walker differs"
    return bool(FAULTS)
)";

TEST(btreeFaults, StreamRaisingAtEachCallLeavesTheTreeAsTheModelSays) {
    kl_value_t g = kl_dict_make(8);
    // The page walker's source, then the workload.
    std::string setup;
    FILE *wf = fopen((btree_dir() + "/_walker.py").c_str(), "r");
    ASSERT_NE(wf, nullptr);
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, wf)) > 0) setup.append(buf, got);
    fclose(wf);
    setup += kWorkload;
    kl_value_t exc = raised_by([&] {
        kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("w.py"), setup.c_str(), setup.size(), 0);
        kl_run_source(lex, KL_PARSE_FILE, g, g);
    });
    ASSERT_EQ(exc, KL_NULL) << print_of(exc);
    // A database with some content to start from.
    kl_value_t base = fault_stream_make("");
    kl_dict_put(g, kl_qstr_value(kl_qstr_intern_cstr("BASE")), base);
    const char *prep = "import btree\ndb = btree.open(BASE, pagesize=512)\n"
                       "for i in range(150): db[b'k%03d' % i] = b'x' * (i % 40)\n"
                       "db.close()\nSTART = {b'k%03d' % i: b'x' * (i % 40) for i in range(150)}\n";
    exc = raised_by([&] {
        kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("p.py"), prep, strlen(prep), 0);
        kl_run_source(lex, KL_PARSE_FILE, g, g);
    });
    ASSERT_EQ(exc, KL_NULL) << print_of(exc);
    std::string start(reinterpret_cast<char *>(fs_rec(base)->data), fs_rec(base)->len);
    int faults = 0;
    for (long n = 1;; n++) {
        SCOPED_TRACE(n);
        kl_value_t s = fault_stream_make(start);
        fs_rec(s)->fail_at = n;
        kl_dict_put(g, kl_qstr_value(kl_qstr_intern_cstr("S")), s);
        const char *run = "R = workload(S, dict(START))\n";
        exc = raised_by([&] {
            kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("r.py"), run, strlen(run), 0);
            kl_run_source(lex, KL_PARSE_FILE, g, g);
        });
        ASSERT_EQ(exc, KL_NULL) << print_of(exc) << " " << print_of(kl_exc_native(exc)->args ? kl_obj(kl_exc_native(exc)->args) : KL_NONE);
        bool faulted = kl_value_truth(kl_dict_fetch(g, kl_qstr_value(kl_qstr_intern_cstr("R"))));
        free(fs_rec(s)->data);
        if (!faulted) break;
        faults++;
    }
    free(fs_rec(base)->data);
    EXPECT_GT(faults, 50);
}


// The page cache over a plain memory stream that counts its writes.
struct mem_stream_t {
    std::string data;
    size_t pos = 0;
    int writes = 0;
};
mem_stream_t *mem_of(kl_value_t v) { return reinterpret_cast<mem_stream_t *>(v); }
kl_int_t mem_read(kl_value_t s, void *buf, size_t n) {
    mem_stream_t *m = mem_of(s);
    size_t k = m->pos < m->data.size() ? std::min(n, m->data.size() - m->pos) : 0;
    memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return (kl_int_t)k;
}
kl_int_t mem_write(kl_value_t s, const void *buf, size_t n) {
    mem_stream_t *m = mem_of(s);
    if (m->data.size() < m->pos + n) m->data.resize(m->pos + n);
    memcpy(&m->data[m->pos], buf, n);
    m->pos += n;
    m->writes++;
    return (kl_int_t)n;
}
int64_t mem_seek(kl_value_t s, int64_t off, int whence) {
    mem_stream_t *m = mem_of(s);
    m->pos = (size_t)((whence == 2 ? (int64_t)m->data.size() : 0) + off);
    return (int64_t)m->pos;
}
int mem_sync(kl_value_t) { return 0; }
const kl_dbtree_stream_ops_t mem_ops = {mem_read, mem_write, mem_seek, mem_sync};

TEST(btreeCache, PagesLimitsEvictionAndDirtyState) {
    mem_stream_t m;
    m.data.assign(10000, 'x');
    for (int i = 0; i < 10000; i++) m.data[i] = (char)(i / 4096);
    mpool_cache_t *mp = mpool_create(reinterpret_cast<kl_value_t>(&m), &mem_ops, 4096, 5);
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(mp->npages, 2u);
    errno = 0;
    EXPECT_EQ(mpool_fetch_page(mp, 2, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    kl_pgno_t pg = 0;
    uint8_t *n2 = mpool_new(mp, &pg);
    ASSERT_NE(n2, nullptr);
    EXPECT_EQ(pg, 2u);
    memset(n2, 2, 4096);
    mpool_release_page(mp, n2, MPOOL_DIRTY_RELEASE);
    // The same page twice gives the same bytes; a dirty page released
    // clean stays dirty.
    uint8_t *a = mpool_fetch_page(mp, 1, 0), *b = mpool_fetch_page(mp, 1, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 1);
    a[0] = 9;
    mpool_release_page(mp, a, MPOOL_DIRTY_RELEASE);
    b = mpool_fetch_page(mp, 1, 0);
    mpool_release_page(mp, b, 0);
    EXPECT_TRUE(mpool_header(b)->flags & MPOOL_DIRTY);
    // Six pages through a cache of five: the least recently used dirty page
    // (page 2) is written when its buffer is taken.
    for (int i = 3; i < 7; i++) {
        uint8_t *p = mpool_new(mp, &pg);
        memset(p, i, 4096);
        mpool_release_page(mp, p, MPOOL_DIRTY_RELEASE);
    }
    EXPECT_EQ(m.writes, 1);
    EXPECT_EQ((uint8_t)m.data[2 * 4096], 2);
    EXPECT_EQ(mpool_flush(mp), 0);
    EXPECT_EQ((uint8_t)m.data[4096], 9);
    EXPECT_EQ(m.data.size(), 7u * 4096);
    EXPECT_FALSE(mpool_header(b)->flags & MPOOL_DIRTY);
    mpool_destroy(mp);
}

// A database of 512-byte pages over m holding key00000 .. key<n-1> (put in
// a scattered order) with the value "v".
kl_dbtree_t *open_filled(mem_stream_t *m, unsigned dups, int n) {
    kl_dbtree_info_t info = {};
    info.flags = dups;
    info.psize = 512;
    kl_dbtree_t *db = kl_dbtree_open(reinterpret_cast<kl_value_t>(m), &mem_ops, &info, 0);
    char kb[32];
    for (int i = 0; db != nullptr && i < n; i++) {
        snprintf(kb, sizeof kb, "key%05d", (i * 7919) % n);
        kl_dbt_t k = {kb, strlen(kb)}, v = {"v", 1};
        if (kl_dbtree_put(db, &k, &v, 0) != 0) return nullptr;
    }
    return db;
}

TEST(btreeEngine, DeletingAtTheCursorWhileWalking) {
    for (unsigned dups : {0u, 1u}) {
        SCOPED_TRACE(dups);
        mem_stream_t m;
        kl_dbtree_t *db = open_filled(&m, dups, 300);
        ASSERT_NE(db, nullptr);
        char kb[32];
        // Delete every other record under the cursor while walking.
        kl_dbt_t k = {nullptr, 0}, v;
        int seen = 0, deleted = 0;
        for (int rc = kl_dbtree_seq(db, &k, &v, KL_DB_FIRST); rc == 0; rc = kl_dbtree_seq(db, &k, &v, KL_DB_NEXT)) {
            snprintf(kb, sizeof kb, "key%05d", seen);
            ASSERT_EQ(std::string((const char *)k.data, k.size), kb);
            if (seen++ % 2 == 0) {
                ASSERT_EQ(kl_dbtree_delete(db, nullptr, KL_DB_CURSOR), 0);
                EXPECT_EQ(kl_dbtree_delete(db, nullptr, KL_DB_CURSOR), 1);
                deleted++;
            }
        }
        EXPECT_EQ(seen, 300);
        // Then the rest, emptying leaves, from the first record each time.
        int left = 0;
        while (kl_dbtree_seq(db, &k, &v, KL_DB_FIRST) == 0) {
            ASSERT_EQ(kl_dbtree_delete(db, nullptr, KL_DB_CURSOR), 0);
            left++;
        }
        EXPECT_EQ(deleted + left, 300);
        ASSERT_EQ(kl_dbtree_close(db), 0);
        db = kl_dbtree_open(reinterpret_cast<kl_value_t>(&m), &mem_ops, nullptr, 0);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(kl_dbtree_seq(db, &k, &v, KL_DB_FIRST), 1);
        EXPECT_EQ(kl_dbtree_close(db), 0);
    }
}

TEST(btreeEngine, ReplacingAtTheCursorWhileWalking) {
    for (unsigned dups : {0u, 1u}) {
        SCOPED_TRACE(dups);
        mem_stream_t m;
        kl_dbtree_t *db = open_filled(&m, dups, 200);
        ASSERT_NE(db, nullptr);
        char kb[32];
        // Growing values (some on overflow pages) make leaves split under
        // the cursor; the walk still sees each record once.
        std::string big;
        kl_dbt_t k = {nullptr, 0}, v;
        int seen = 0;
        for (int rc = kl_dbtree_seq(db, &k, &v, KL_DB_FIRST); rc == 0; rc = kl_dbtree_seq(db, &k, &v, KL_DB_NEXT)) {
            snprintf(kb, sizeof kb, "key%05d", seen);
            ASSERT_EQ(std::string((const char *)k.data, k.size), kb);
            big.assign(seen % 9 == 0 ? 400 : 60, (char)('a' + seen % 26));
            kl_dbt_t nv = {big.data(), big.size()};
            ASSERT_EQ(kl_dbtree_put(db, &k, &nv, KL_DB_CURSOR), 0);
            seen++;
        }
        EXPECT_EQ(seen, 200);
        for (int i = 0; i < 200; i++) {
            snprintf(kb, sizeof kb, "key%05d", i);
            kl_dbt_t key = {kb, strlen(kb)};
            ASSERT_EQ(kl_dbtree_get(db, &key, &v, 0), 0);
            EXPECT_EQ(v.size, i % 9 == 0 ? 400u : 60u);
            EXPECT_EQ(((const char *)v.data)[0], (char)('a' + i % 26));
        }
        EXPECT_EQ(kl_dbtree_close(db), 0);
    }
}

// Hand-built database files of 512-byte pages, little-endian.
constexpr uint32_t kPs = 512;

void put32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put16(std::string &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }

std::string leaf_entry(const std::string &k, const std::string &v, uint8_t flags = 0) {
    std::string e(9, '\0');
    put32(e, 0, (uint32_t)k.size());
    put32(e, 4, (uint32_t)v.size());
    e[8] = (char)flags;
    return e + k + v;
}

std::string internal_entry(const std::string &k, uint32_t child) {
    std::string e(9, '\0');
    put32(e, 0, (uint32_t)k.size());
    put32(e, 4, child);
    return e + k;
}

std::string overflow_ref(uint32_t first, uint32_t len) {
    std::string r(8, '\0');
    put32(r, 0, first);
    put32(r, 4, len);
    return r;
}

// A tree page with the entries packed from the page end in their order.
std::string tree_page(uint32_t pgno, uint32_t prev, uint32_t next, uint32_t type,
                      const std::vector<std::string> &entries) {
    std::string p(kPs, '\0');
    put32(p, 0, pgno);
    put32(p, 4, prev);
    put32(p, 8, next);
    put32(p, 12, type);
    uint32_t upper = kPs;
    for (size_t i = 0; i < entries.size(); i++) {
        upper -= (uint32_t)(entries[i].size() + 3) & ~3u;
        memcpy(&p[upper], entries[i].data(), entries[i].size());
        put16(p, 20 + 2 * i, (uint16_t)upper);
    }
    put16(p, 16, (uint16_t)(20 + 2 * entries.size()));
    put16(p, 18, (uint16_t)upper);
    return p;
}

std::string overflow_page(uint32_t pgno, uint32_t next, char fill) {
    std::string p(kPs, fill);
    put32(p, 0, pgno);
    put32(p, 4, 0);
    put32(p, 8, next);
    put32(p, 12, 4);
    put32(p, 16, 0);
    return p;
}

// The meta page (duplicates allowed) followed by the pages.
std::string db_file(const std::vector<std::string> &pages) {
    std::string m(kPs, '\0');
    for (uint32_t i = 0, w[6] = {0x053162, 3, kPs, 0, 0, 0}; i < 6; i++) put32(m, 4 * i, w[i]);
    for (auto &p : pages) m += p;
    return m;
}

struct damaged_case_t {
    const char *what;
    std::string file;
    const char *fails_at;       // the first step of the test that fails
};

std::vector<damaged_case_t> damaged_files() {
    std::vector<damaged_case_t> out;
    const uint32_t L = 2, I = 1;
    {
        // An entry whose value covers the next entry: removing that one
        // moves the first by its size, and its value then ends past the page.
        std::string p = tree_page(1, 0, 0, L, {leaf_entry("b", std::string(20, 'x'))});
        memcpy(&p[466], leaf_entry("abc", std::string(20, 'y')).data(), 12);
        put16(p, 16, 24);
        put16(p, 18, 466);
        put16(p, 20, 466);
        put16(p, 22, 480);
        out.push_back({"overlapping entries", db_file({p}), "open"});
    }
    // A leaf key too long to become a separator in the new root.
    out.push_back({"key too long for a separator",
                   db_file({tree_page(1, 0, 0, L, {leaf_entry(std::string(470, 'z'), "")})}), "put key0"});
    {
        // Inner pages whose two children are one page: finding a leaf's
        // path over them would take 2^40 steps.
        std::vector<std::string> pages = {tree_page(1, 0, 0, I, {internal_entry("", 2), internal_entry("a", 43)})};
        for (uint32_t pg = 2; pg <= 41; pg++)
            pages.push_back(tree_page(pg, 0, 0, I, {internal_entry("", pg + 1), internal_entry("a", pg + 1)}));
        pages.push_back(tree_page(42, 0, 0, L, {}));
        pages.push_back(tree_page(43, 0, 0, L, {leaf_entry("a", "1")}));
        out.push_back({"shared children", db_file(pages), "delete a"});
    }
    // Two leaves each the other's left sibling, all of one key: walking
    // back to the first of the duplicates went round for ever.
    out.push_back({"leaves linked in a circle",
                   db_file({tree_page(1, 0, 0, I, {internal_entry("", 2), internal_entry("a", 3)}),
                            tree_page(2, 3, 3, L, {leaf_entry("a", "1")}),
                            tree_page(3, 2, 0, L, {leaf_entry("a", "2")})}),
                   "seek a"});
    {
        // A leaf that is its own left sibling, out of order, with a value on
        // a chain longer than the cache: the look at the sibling unpinned
        // the leaf, and reading the chain reused its buffer.
        std::vector<std::string> pages = {tree_page(
            1, 1, 0, L,
            {leaf_entry("e", "x"), leaf_entry("d", "x"), leaf_entry("a", overflow_ref(2, 6 * (kPs - 20)), 1)})};
        for (uint32_t pg = 2; pg <= 7; pg++) pages.push_back(overflow_page(pg, pg < 7 ? pg + 1 : 0, 'd'));
        out.push_back({"leaf its own sibling", db_file(pages), "open"});
    }
    return out;
}

TEST(btreeEngine, DamagedFilesGiveEinvalAndStayInTheirPages) {
    for (const damaged_case_t &c : damaged_files()) {
        SCOPED_TRACE(c.what);
        mem_stream_t m;
        m.data = c.file;
        // Every failure is the damage (EINVAL), first seen at the step the
        // case names; no item returned is longer than the file.
        std::string first;
        auto ok = [&](int rc, const std::string &step) {
            if (rc < 0) {
                EXPECT_EQ(errno, EINVAL) << step;
                if (first.empty()) first = step;
            }
            return rc == 0;
        };
        auto sane = [&](const kl_dbt_t &d) { EXPECT_LE(d.size, c.file.size()); };
        kl_dbtree_t *db = kl_dbtree_open(reinterpret_cast<kl_value_t>(&m), &mem_ops, nullptr, 0);
        if (!ok(db == nullptr ? -1 : 0, "open")) {
            EXPECT_EQ(first, c.fails_at);
            continue;
        }
        kl_dbt_t a = {"a", 1}, b = {"b", 1};
        ok(kl_dbtree_delete(db, &b, 0), "delete b");
        kl_dbt_t k = {nullptr, 0}, v = {nullptr, 0};
        for (int i = 0, rc = kl_dbtree_seq(db, &k, &v, KL_DB_FIRST); ok(rc, "walk") && i < 100;
             i++, rc = kl_dbtree_seq(db, &k, &v, KL_DB_NEXT))
            sane(k), sane(v);
        k = a;
        if (ok(kl_dbtree_seq(db, &k, &v, KL_DB_CURSOR), "seek a")) sane(v);
        if (ok(kl_dbtree_get(db, &a, &v, 0), "get a")) sane(v);
        ok(kl_dbtree_delete(db, &a, 0), "delete a");
        std::string kb, vb;
        for (int i = 0; i < 40; i++) {
            kb = "key" + std::to_string(i);
            vb.assign(i * 37, 'v');
            kl_dbt_t pk = {kb.data(), kb.size()}, pv = {vb.data(), vb.size()};
            ok(kl_dbtree_put(db, &pk, &pv, 0), "put " + kb);
        }
        EXPECT_EQ(first, c.fails_at);
        kl_dbtree_discard(db);
    }
}

}  // namespace
