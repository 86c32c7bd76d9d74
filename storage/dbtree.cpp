// The B-tree database engine: a B+-tree of byte-string keys and values in
// fixed-size pages of one stream, with leaves chained left to right,
// overflow chains for large items, a free-page list, one cursor, optional
// duplicate keys and files of either byte order.
//
// Every changing operation keeps an undo copy of each page before it first
// changes it (and holds that page in the cache); when anything fails part
// way (the C allocator, the stream, page numbers running out, a damaged
// page) the copies are put back, so the tree is as it was before the call.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "storage/dbtree.h"

namespace {

constexpr uint32_t kMagic = 0x053162, kVersion = 3;
constexpr kl_pgno_t kMetaPg = 0, kRootPg = 1;
constexpr uint32_t kHdr = 20;
constexpr int kStack = 50;

// Page types and flags.
enum : uint32_t { P_BINTERNAL = 0x01, P_BLEAF = 0x02, P_OVERFLOW = 0x04, P_RINTERNAL = 0x08, P_RLEAF = 0x10,
                  P_TYPE = 0x1F, P_PRESERVE = 0x20 };
// Entry flags.
enum : uint8_t { P_BIGDATA = 0x01, P_BIGKEY = 0x02 };
// Tree flags.
enum : uint32_t { B_METADIRTY = 0x02, B_MODIFIED = 0x04, B_NEEDSWAP = 0x08, B_RDONLY = 0x10, B_NODUPS = 0x20,
                  R_RECNO = 0x80, B_DB_LOCK = 0x4000, B_DB_SHMEM = 0x8000, B_DB_TXN = 0x10000 };
// Cursor flags.
enum : uint8_t { CURS_ACQUIRE = 0x01, CURS_INIT = 0x08 };

uint32_t ld32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
uint16_t ld16(const uint8_t *p) { uint16_t v; memcpy(&v, p, 2); return v; }
void st32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
void st16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

struct cursor_t {
    kl_pgno_t pgno;
    uint32_t index;
    uint8_t *key;               // the saved key (ACQUIRE)
    size_t keylen;
    uint8_t flags;
};

struct undo_t {
    uint8_t *page;
    uint8_t *copy;
    uint8_t dirty;
};

struct snapshot_t {
    kl_pgno_t free_head, npages;
    uint32_t flags, nrecs;
    int order;
    kl_pgno_t last_pg;
    uint32_t last_idx;
    cursor_t cur;
};

}  // namespace

struct kl_btree_t {
    mpool_cache_t *mp;
    kl_dbtree_t *dbp;
    cursor_t cur;
    struct { kl_pgno_t pgno; uint32_t index; } stack[kStack];
    int sp;
    uint8_t *kbuf, *vbuf;       // return buffers
    size_t kbuf_size, vbuf_size;
    uint8_t *obuf;              // overflow keys read for comparisons
    size_t obuf_size;
    kl_pgno_t free_head;
    uint32_t psize;
    uint32_t ovflsize;
    int lorder;
    int order;                  // sorted inserts: 0 none, 1 backward, 2 forward
    kl_pgno_t last_pg;
    uint32_t last_idx;
    int (*compare)(const kl_dbt_t *, const kl_dbt_t *);
    size_t (*prefix)(const kl_dbt_t *, const kl_dbt_t *);
    uint32_t nrecs;
    uint32_t flags;
    // The operation in progress.
    undo_t *undo;
    size_t n_undo, undo_cap;
    snapshot_t snap;
    uint8_t *scratch;           // one page for splits
    uint16_t *offs;             // entry offsets of a page being checked
    bool cur_follows;           // the cursor moves to the next leaf item placed
};

namespace {

// ---------------------------------------------------------------------------
// Page fields (pages in the cache are in machine order)

uint32_t pg_prev(const uint8_t *p) { return ld32(p + 4); }
uint32_t pg_next(const uint8_t *p) { return ld32(p + 8); }
uint32_t pg_flags(const uint8_t *p) { return ld32(p + 12); }
uint32_t pg_lower(const uint8_t *p) { return ld16(p + 16); }
// upper of a 65536-byte page may be 65536, stored as 0.
uint32_t pg_upper(const kl_btree_t *t, const uint8_t *p) {
    uint32_t u = ld16(p + 18);
    return (u == 0 && t->psize == 65536 && pg_lower(p) >= kHdr) ? 65536 : u;
}
void set_upper(uint8_t *p, uint32_t u) { st16(p + 18, (uint16_t)u); }
uint32_t nentries(const uint8_t *p) { return (pg_lower(p) - kHdr) / 2; }
uint32_t linp(const uint8_t *p, uint32_t i) { return ld16(p + kHdr + 2 * i); }
uint8_t *entry(uint8_t *p, uint32_t i) { return p + linp(p, i); }
uint32_t free_space(const kl_btree_t *t, const uint8_t *p) { return pg_upper(t, p) - pg_lower(p); }
bool is_leaf(const uint8_t *p) { return (pg_flags(p) & P_TYPE) == P_BLEAF; }

// Entry layouts: internal (ksize, pgno, flags, key), leaf (ksize, dsize, flags, key, data).
uint32_t e_ksize(const uint8_t *e) { return ld32(e); }
uint32_t e_word2(const uint8_t *e) { return ld32(e + 4); }
uint8_t e_flags(const uint8_t *e) { return e[8]; }
uint32_t nb_internal(uint32_t ks) { return round4(9 + ks); }
uint32_t nb_leaf(uint32_t ks, uint32_t ds) { return round4(9 + ks + ds); }
uint32_t entry_size(const uint8_t *page, const uint8_t *e) {
    return is_leaf(page) ? nb_leaf(e_ksize(e), e_word2(e)) : nb_internal(e_ksize(e));
}

void init_page(kl_btree_t *t, uint8_t *p, kl_pgno_t pgno, uint32_t type) {
    st32(p, pgno);
    st32(p + 4, 0);
    st32(p + 8, 0);
    st32(p + 12, type);
    st16(p + 16, kHdr);
    set_upper(p, t->psize);
}

// ---------------------------------------------------------------------------
// Page checks: a damaged file gives EINVAL, never a read outside a page.

bool check_tree_page(kl_btree_t *t, const uint8_t *p, kl_pgno_t pgno) {
    uint32_t type = pg_flags(p) & P_TYPE;
    if (ld32(p) != pgno || (type != P_BINTERNAL && type != P_BLEAF)) return false;
    uint32_t lower = pg_lower(p), upper = pg_upper(t, p);
    if (lower < kHdr || (lower & 1) || upper > t->psize || lower > upper) return false;
    // A page that is its own sibling would be fetched twice by the walks
    // that hold a page while looking at its neighbour.
    if (pg_prev(p) >= t->mp->npages || pg_next(p) >= t->mp->npages || pg_prev(p) == pgno || pg_next(p) == pgno)
        return false;
    uint32_t n = nentries(p);
    uint16_t *offs = t->offs;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t off = linp(p, i);
        if (off < upper || off + 9 > t->psize) return false;
        const uint8_t *e = p + off;
        uint64_t need;
        if (type == P_BLEAF) {
            need = (uint64_t)9 + e_ksize(e) + e_word2(e);
            if (((e_flags(e) & P_BIGKEY) && e_ksize(e) != 8) || ((e_flags(e) & P_BIGDATA) && e_word2(e) != 8))
                return false;
        } else {
            need = (uint64_t)9 + e_ksize(e);
            if (e_word2(e) < 2 || e_word2(e) >= t->mp->npages) return false;
            if ((e_flags(e) & P_BIGKEY) && e_ksize(e) != 8) return false;
        }
        // Entries take their size rounded up: removing one moves the data
        // below it by that much.
        if (off + ((need + 3) & ~(uint64_t)3) > t->psize) return false;
        offs[i] = (uint16_t)off;
    }
    // Entries must not overlap: removing one shifts every entry below it,
    // and an entry that shared its bytes would then reach past the page.
    std::sort(offs, offs + n);
    for (uint32_t i = 1; i < n; i++)
        if (offs[i - 1] + entry_size(p, p + offs[i - 1]) > offs[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Undo

int touch(kl_btree_t *t, uint8_t *page) {
    mpool_bkt_t *b = mpool_header(page);
    if (b->flags & MPOOL_HELD) return 0;
    if (t->n_undo == t->undo_cap) {
        size_t cap = t->undo_cap ? t->undo_cap * 2 : 16;
        undo_t *u = static_cast<undo_t *>(realloc(t->undo, cap * sizeof(undo_t)));
        if (u == nullptr) return errno = ENOMEM, -1;
        t->undo = u;
        t->undo_cap = cap;
    }
    uint8_t *copy = static_cast<uint8_t *>(malloc(t->psize));
    if (copy == nullptr) return errno = ENOMEM, -1;
    memcpy(copy, page, t->psize);
    t->undo[t->n_undo++] = {page, copy, (uint8_t)(b->flags & MPOOL_DIRTY)};
    b->flags |= MPOOL_HELD;
    return 0;
}

void op_begin(kl_btree_t *t) {
    t->n_undo = 0;
    t->snap = {t->free_head, t->mp->npages, t->flags, t->nrecs, t->order, t->last_pg, t->last_idx, t->cur};
}

void op_commit(kl_btree_t *t) {
    for (size_t i = 0; i < t->n_undo; i++) {
        mpool_header(t->undo[i].page)->flags &= (uint8_t)~MPOOL_HELD;
        free(t->undo[i].copy);
    }
    t->n_undo = 0;
    if (t->snap.cur.key != nullptr && t->snap.cur.key != t->cur.key) free(t->snap.cur.key);
}

int op_rollback(kl_btree_t *t) {
    int err = errno;
    for (size_t i = t->n_undo; i-- > 0;) {
        undo_t &u = t->undo[i];
        mpool_bkt_t *b = mpool_header(u.page);
        memcpy(u.page, u.copy, t->psize);
        b->flags = (uint8_t)((b->flags & ~(MPOOL_DIRTY | MPOOL_HELD | MPOOL_PINNED | MPOOL_CHECKED)) | u.dirty);
        free(u.copy);
    }
    t->n_undo = 0;
    mpool_drop_new(t->mp, t->snap.npages);
    if (t->cur.key != nullptr && t->cur.key != t->snap.cur.key) free(t->cur.key);
    t->free_head = t->snap.free_head;
    t->flags = t->snap.flags;
    t->nrecs = t->snap.nrecs;
    t->order = t->snap.order;
    t->last_pg = t->snap.last_pg;
    t->last_idx = t->snap.last_idx;
    t->cur = t->snap.cur;
    t->cur_follows = false;
    errno = err;
    return -1;
}

// ---------------------------------------------------------------------------
// Pages

uint8_t *fetch_tree(kl_btree_t *t, kl_pgno_t pgno) {
    if (pgno < kRootPg) return errno = EINVAL, nullptr;
    uint8_t *p = mpool_fetch_page(t->mp, pgno, 0);
    if (p == nullptr) return nullptr;
    // A page read from the stream is checked once; the engine's own changes
    // keep it well-formed while it stays cached.
    mpool_bkt_t *b = mpool_header(p);
    if (!(b->flags & MPOOL_CHECKED)) {
        if (!check_tree_page(t, p, pgno)) {
            mpool_release_page(t->mp, p, 0);
            return errno = EINVAL, nullptr;
        }
        b->flags |= MPOOL_CHECKED;
    }
    return p;
}

void put_page(kl_btree_t *t, uint8_t *p, bool dirty) { mpool_release_page(t->mp, p, dirty ? MPOOL_DIRTY_RELEASE : 0); }

// A page for the tree: the head of the free list, else a new one at the end.
uint8_t *new_page(kl_btree_t *t, kl_pgno_t *pgno) {
    uint8_t *p;
    if (t->free_head != 0) {
        kl_pgno_t pg = t->free_head;
        if (pg >= t->mp->npages || pg < 2) return errno = EINVAL, nullptr;
        p = mpool_fetch_page(t->mp, pg, 0);
        if (p == nullptr) return nullptr;
        if (ld32(p) != pg || pg_next(p) >= t->mp->npages || pg_next(p) == pg) {
            put_page(t, p, false);
            return errno = EINVAL, nullptr;
        }
        if (touch(t, p) != 0) {
            put_page(t, p, false);
            return nullptr;
        }
        t->free_head = pg_next(p);
        t->flags |= B_METADIRTY;
        *pgno = pg;
        return p;
    }
    p = mpool_new(t->mp, pgno);
    if (p == nullptr) return nullptr;
    memset(p, 0, t->psize);
    if (touch(t, p) != 0) {
        put_page(t, p, false);
        return nullptr;
    }
    return p;
}

// Puts a touched page on the free list and releases it.
void free_page(kl_btree_t *t, uint8_t *p) {
    mpool_header(p)->flags &= (uint8_t)~MPOOL_CHECKED;
    st32(p + 4, 0);
    st32(p + 8, t->free_head);
    st32(p + 12, 0);
    st16(p + 16, 0);
    st16(p + 18, 0);
    t->free_head = ld32(p);
    t->flags |= B_METADIRTY;
    put_page(t, p, true);
}

// ---------------------------------------------------------------------------
// Overflow chains

uint32_t ovfl_room(const kl_btree_t *t) { return t->psize - kHdr; }

int ovfl_put(kl_btree_t *t, const void *data, size_t len, kl_pgno_t *first) {
    const uint8_t *src = static_cast<const uint8_t *>(data);
    uint8_t *prev = nullptr;
    *first = 0;
    size_t left = len;
    do {
        kl_pgno_t pg;
        uint8_t *p = new_page(t, &pg);
        if (p == nullptr) {
            if (prev) put_page(t, prev, true);
            return -1;
        }
        init_page(t, p, pg, P_OVERFLOW);
        mpool_header(p)->flags &= (uint8_t)~MPOOL_CHECKED;
        st16(p + 16, 0);
        st16(p + 18, 0);
        size_t n = left < ovfl_room(t) ? left : ovfl_room(t);
        memcpy(p + kHdr, src, n);
        memset(p + kHdr + n, 0, ovfl_room(t) - n);
        src += n;
        left -= n;
        if (prev) {
            st32(prev + 8, pg);
            put_page(t, prev, true);
        } else {
            *first = pg;
        }
        prev = p;
    } while (left > 0);
    put_page(t, prev, true);
    return 0;
}

// An overflow page of a chain, checked.
uint8_t *fetch_overflow(kl_btree_t *t, kl_pgno_t pg) {
    if (pg < 2 || pg >= t->mp->npages) return errno = EINVAL, nullptr;
    uint8_t *p = mpool_fetch_page(t->mp, pg, 0);
    if (p != nullptr && (ld32(p) != pg || (pg_flags(p) & P_TYPE) != P_OVERFLOW)) {
        put_page(t, p, false);
        return errno = EINVAL, nullptr;
    }
    return p;
}

// Reads a chain into *buf (grown as needed).
int ovfl_get(kl_btree_t *t, kl_pgno_t pg, uint32_t len, uint8_t **buf, size_t *cap) {
    // A length no chain in this file can hold is damage: refuse it before
    // allocating room for it.
    if ((uint64_t)len > (uint64_t)t->mp->npages * ovfl_room(t)) return errno = EINVAL, -1;
    if (*cap < (size_t)len + 1) {
        uint8_t *nb = static_cast<uint8_t *>(realloc(*buf, (size_t)len + 1));
        if (nb == nullptr) return errno = ENOMEM, -1;
        *buf = nb;
        *cap = (size_t)len + 1;
    }
    uint32_t done = 0;
    while (done < len) {
        uint8_t *p = fetch_overflow(t, pg);
        if (p == nullptr) return -1;
        uint32_t n = len - done < ovfl_room(t) ? len - done : ovfl_room(t);
        memcpy(*buf + done, p + kHdr, n);
        done += n;
        kl_pgno_t next = pg_next(p);
        put_page(t, p, false);
        if (done < len && next == 0) return errno = EINVAL, -1;
        pg = next;
    }
    return 0;
}

int ovfl_free(kl_btree_t *t, kl_pgno_t pg, uint32_t len) {
    uint32_t pages = len / ovfl_room(t) + (len % ovfl_room(t) != 0) + (len == 0);
    for (uint32_t i = 0; i < pages; i++) {
        uint8_t *p = fetch_overflow(t, pg);
        if (p == nullptr) return -1;
        if (i == 0 && (pg_flags(p) & P_PRESERVE)) {
            put_page(t, p, false);
            return 0;
        }
        if (touch(t, p) != 0) {
            put_page(t, p, false);
            return -1;
        }
        kl_pgno_t next = pg_next(p);
        free_page(t, p);
        pg = next;
    }
    return 0;
}

int ovfl_preserve(kl_btree_t *t, kl_pgno_t pg) {
    uint8_t *p = fetch_overflow(t, pg);
    if (p == nullptr) return -1;
    if (touch(t, p) != 0) {
        put_page(t, p, false);
        return -1;
    }
    st32(p + 12, pg_flags(p) | P_PRESERVE);
    put_page(t, p, true);
    return 0;
}

// The key of an entry (read from its chain into the comparison buffer).
int entry_key(kl_btree_t *t, const uint8_t *e, kl_dbt_t *out) {
    if (e_flags(e) & P_BIGKEY) {
        if (ovfl_get(t, ld32(e + 9), ld32(e + 13), &t->obuf, &t->obuf_size) != 0) return -1;
        out->data = t->obuf;
        out->size = ld32(e + 13);
    } else {
        out->data = e + 9;
        out->size = e_ksize(e);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Search

// Compares key with entry i of page; *err set on a failure.
int cmp_entry(kl_btree_t *t, const kl_dbt_t *key, uint8_t *page, uint32_t i, bool *err) {
    if (i == 0 && !is_leaf(page) && pg_prev(page) == 0) return 1;
    kl_dbt_t k;
    if (entry_key(t, entry(page, i), &k) != 0) {
        *err = true;
        return 0;
    }
    return t->compare(key, &k);
}

struct found_t {
    uint8_t *page;
    uint32_t index;
    bool exact;
};

int search(kl_btree_t *t, const kl_dbt_t *key, found_t *f) {
    t->sp = 0;
    kl_pgno_t pg = kRootPg;
    for (int depth = 0;; depth++) {
        if (depth >= kStack) return errno = EINVAL, -1;
        uint8_t *h = fetch_tree(t, pg);
        if (h == nullptr) return -1;
        uint32_t base = 0, lim = nentries(h);
        bool err = false;
        for (; lim != 0; lim >>= 1) {
            uint32_t idx = base + (lim >> 1);
            int c = cmp_entry(t, key, h, idx, &err);
            if (err) {
                put_page(t, h, false);
                return -1;
            }
            if (c == 0) {
                if (is_leaf(h)) {
                    *f = {h, idx, true};
                    return 0;
                }
                base = idx;
                goto descend;
            }
            if (c > 0) {
                base = idx + 1;
                --lim;
            }
        }
        if (is_leaf(h)) {
            *f = {h, base, false};
            return 0;
        }
        base = base == 0 ? 0 : base - 1;
    descend:
        if (nentries(h) == 0) {
            put_page(t, h, false);
            return errno = EINVAL, -1;
        }
        t->stack[t->sp++] = {pg, base};
        pg = e_word2(entry(h, base));
        put_page(t, h, false);
    }
}

// A search that also finds a key whose duplicates end in the left sibling
// or begin in the right one (the search leaf then holds none of them).
// *moved tells that the page is not the one the search path leads to.
int find_exact(kl_btree_t *t, const kl_dbt_t *key, found_t *f, bool *moved) {
    *moved = false;
    if (search(t, key, f) != 0) return -1;
    if (f->exact || (t->flags & B_NODUPS)) return 0;
    uint8_t *h = f->page;
    uint32_t n = nentries(h);
    kl_pgno_t sib = f->index == 0 ? pg_prev(h) : f->index == n ? pg_next(h) : 0;
    if (sib == 0) return 0;
    // Fetching the page a second time and releasing it would unpin the
    // search result: a damaged link to itself is refused.
    if (sib == ld32(h)) return put_page(t, h, false), errno = EINVAL, -1;
    uint8_t *p = fetch_tree(t, sib);
    if (p == nullptr) return put_page(t, h, false), -1;
    uint32_t pn = nentries(p);
    bool err = false;
    if (is_leaf(p) && pn != 0) {
        uint32_t i = f->index == 0 ? pn - 1 : 0;
        if (cmp_entry(t, key, p, i, &err) == 0 && !err) {
            put_page(t, h, false);
            *f = {p, i, true};
            *moved = true;
            return 0;
        }
    }
    put_page(t, p, false);
    if (err) return put_page(t, h, false), -1;
    return 0;
}

// Sets the search stack to the path from page pg down to leaf `target`, among
// the children whose key range can hold key (duplicates may spread over
// several). 1 when the leaf is not found that way. *visits counts down the
// pages it may still enter: a tree enters each page once at most, while a
// damaged file whose children are shared could take exponential time.
int path_from(kl_btree_t *t, const kl_dbt_t *key, kl_pgno_t pg, kl_pgno_t target, int depth, uint32_t *visits) {
    if (depth >= kStack || *visits == 0) return errno = EINVAL, -1;
    --*visits;
    if (pg == target) {
        t->sp = depth;
        return 0;
    }
    uint8_t *h = fetch_tree(t, pg);
    if (h == nullptr) return -1;
    if (is_leaf(h)) return put_page(t, h, false), 1;
    uint32_t n = nentries(h);
    for (uint32_t i = 0; i < n; i++) {
        bool err = false;
        // Child i holds keys from its separator up to the next one.
        if (i + 1 < n) {
            int c = cmp_entry(t, key, h, i + 1, &err);
            if (err) return put_page(t, h, false), -1;
            if (c > 0) continue;
        }
        if (i > 0) {
            int c = cmp_entry(t, key, h, i, &err);
            if (err) return put_page(t, h, false), -1;
            if (c < 0) break;
        }
        kl_pgno_t child = e_word2(entry(h, i));
        t->stack[depth] = {pg, i};
        put_page(t, h, false);
        int rc = path_from(t, key, child, target, depth + 1, visits);
        if (rc <= 0) return rc;
        if ((h = fetch_tree(t, pg)) == nullptr) return -1;
        if (nentries(h) != n) return put_page(t, h, false), errno = EINVAL, -1;
    }
    put_page(t, h, false);
    return 1;
}

// The same from the root.
int find_path(kl_btree_t *t, const kl_dbt_t *key, kl_pgno_t target) {
    uint32_t visits = t->mp->npages;
    return path_from(t, key, kRootPg, target, 0, &visits);
}

// ---------------------------------------------------------------------------
// Entries

// Inserts the entry bytes at index of a touched page with room.
void place(kl_btree_t *t, uint8_t *h, uint32_t idx, const uint8_t *bytes, uint32_t nb) {
    uint32_t n = nentries(h);
    uint8_t *lp = h + kHdr;
    memmove(lp + 2 * (idx + 1), lp + 2 * idx, 2 * (n - idx));
    uint32_t up = pg_upper(t, h) - nb;
    memcpy(h + up, bytes, nb);
    st16(lp + 2 * idx, (uint16_t)up);
    set_upper(h, up);
    st16(h + 16, (uint16_t)(pg_lower(h) + 2));
    if (t->cur_follows && is_leaf(h)) {
        t->cur.pgno = ld32(h);
        t->cur.index = idx;
        t->cur_follows = false;
    } else if (t->cur.flags & CURS_INIT && t->cur.pgno == ld32(h) && t->cur.index >= idx) {
        t->cur.index++;
    }
}

// Removes entry idx of a touched page, compacting its data.
void unplace(kl_btree_t *t, uint8_t *h, uint32_t idx) {
    uint32_t n = nentries(h);
    if (idx >= n) return;
    uint32_t off = linp(h, idx), up = pg_upper(t, h);
    if (off < up || off >= t->psize) return;    // damaged: nothing is moved
    uint32_t nb = entry_size(h, h + off);
    if ((uint64_t)off + nb > t->psize) return;
    memmove(h + up + nb, h + up, off - up);
    for (uint32_t i = 0; i < n; i++)
        if (linp(h, i) < off) st16(h + kHdr + 2 * i, (uint16_t)(linp(h, i) + nb));
    memmove(h + kHdr + 2 * idx, h + kHdr + 2 * (idx + 1), 2 * (n - idx - 1));
    set_upper(h, up + nb);
    st16(h + 16, (uint16_t)(pg_lower(h) - 2));
    if (t->cur.flags & CURS_INIT && t->cur.pgno == ld32(h) && t->cur.index > idx) t->cur.index--;
}

// Frees the overflow chains of a leaf or internal entry.
int free_entry_chains(kl_btree_t *t, uint8_t *page, uint8_t *e) {
    if ((e_flags(e) & P_BIGKEY) && ovfl_free(t, ld32(e + 9), ld32(e + 13)) != 0) return -1;
    if (is_leaf(page) && (e_flags(e) & P_BIGDATA)) {
        const uint8_t *d = e + 9 + e_ksize(e);
        if (ovfl_free(t, ld32(d), ld32(d + 4)) != 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Splitting

// Divides the entries of h plus the new one (at idx) between two pages;
// returns the number that stay left. Entries are given by pointer and size.
struct item_t {
    const uint8_t *bytes;
    uint32_t nb;
    bool big;
};

uint32_t split_point(kl_btree_t *t, const item_t *items, uint32_t n, uint32_t idx) {
    // Both halves must fit; the first point where the left half holds at
    // least half a page wins, passing over up to three big keys so that a
    // chain is not the separator.
    uint32_t room = t->psize - kHdr, total = 0;
    for (uint32_t i = 0; i < n; i++) total += items[i].nb + 2;
    uint32_t left = 0, last_valid = 0, skipped = 0;
    for (uint32_t k = 1; k < n; k++) {
        left += items[k - 1].nb + 2;
        if (left > room) break;
        if (total - left > room) continue;
        last_valid = k;
        if (left >= room / 2) {
            if (items[k].big && skipped < 3 && k + 1 < n) {
                skipped++;
                continue;
            }
            return k;
        }
    }
    (void)idx;
    return last_valid;
}

// Builds the internal entry that points at child for the key of an item.
uint32_t make_internal(const uint8_t *src, bool src_leaf, kl_pgno_t child, uint32_t ksize_override, uint8_t *out) {
    uint32_t ks = ksize_override != UINT32_MAX ? ksize_override : e_ksize(src);
    uint32_t nb = nb_internal(ks);
    memset(out, 0, nb);
    st32(out, ks);
    st32(out + 4, child);
    out[8] = (uint8_t)(e_flags(src) & P_BIGKEY);
    memcpy(out + 9, src + 9, ks);
    (void)src_leaf;
    return nb;
}

int insert_at(kl_btree_t *t, uint8_t *h, uint32_t idx, const uint8_t *bytes, uint32_t nb, int level);

// Splits full page h while inserting the entry at idx. h is touched and
// pinned; it is released here.
int split(kl_btree_t *t, uint8_t *h, uint32_t idx, const uint8_t *bytes, uint32_t nb, int level) {
    kl_pgno_t hpg = ld32(h);
    bool leaf = is_leaf(h);
    uint32_t n = nentries(h);
    // The items in order, the new one included.
    item_t *items = static_cast<item_t *>(malloc(sizeof(item_t) * (n + 1)));
    uint8_t *copy = static_cast<uint8_t *>(malloc(t->psize));
    uint8_t *sep = static_cast<uint8_t *>(malloc(t->psize));
    if (items == nullptr || copy == nullptr || sep == nullptr) {
        free(items), free(copy), free(sep);
        put_page(t, h, true);
        return errno = ENOMEM, -1;
    }
    memcpy(copy, h, t->psize);
    for (uint32_t i = 0, j = 0; i <= n; i++) {
        if (i == idx) {
            items[i] = {bytes, nb, (bytes[8] & P_BIGKEY) != 0};
        } else {
            uint32_t off = linp(copy, j++);
            const uint8_t *e = copy + off;
            uint32_t size = off < t->psize ? entry_size(copy, e) : 0;
            // A damaged page's entry may reach past the page: refuse it
            // before anything changes.
            if (off >= t->psize || size == 0 || (uint64_t)off + size > t->psize) {
                free(items), free(copy), free(sep);
                put_page(t, h, true);
                return errno = EINVAL, -1;
            }
            items[i] = {e, size, (e_flags(e) & P_BIGKEY) != 0};
        }
    }
    uint32_t total = n + 1;
    int rc = -1;
    kl_pgno_t lpg = 0, rpg = 0;
    uint8_t *l = nullptr, *r = nullptr;
    uint32_t nleft;
    bool sorted = false;
    uint32_t type = pg_flags(h) & P_TYPE;
    if (hpg == kRootPg) {
        if ((l = new_page(t, &lpg)) == nullptr) goto out;
        if ((r = new_page(t, &rpg)) == nullptr) goto out;
        init_page(t, l, lpg, type);
        init_page(t, r, rpg, type);
        st32(l + 8, rpg);
        st32(r + 4, lpg);
        nleft = split_point(t, items, total, idx);
        if (nleft == 0) {
            errno = EINVAL;
            goto out;
        }
    } else {
        if ((r = new_page(t, &rpg)) == nullptr) goto out;
        init_page(t, r, rpg, type);
        kl_pgno_t next = pg_next(h);
        if (next == 0 && idx == n) {
            sorted = true;
            nleft = n;
        } else {
            nleft = split_point(t, items, total, idx);
        }
        if (nleft == 0) {
            errno = EINVAL;
            goto out;
        }
        if (next != 0) {
            uint8_t *s = fetch_tree(t, next);
            if (s == nullptr) goto out;
            if (touch(t, s) != 0) {
                put_page(t, s, false);
                goto out;
            }
            st32(s + 4, rpg);
            put_page(t, s, true);
        }
        st32(r + 4, hpg);
        st32(r + 8, next);
        l = h;
        lpg = hpg;
    }
    {
        // Fill the left (scratch first when it is h itself) and the right page.
        uint8_t *lt = t->scratch;
        init_page(t, lt, lpg, type);
        st32(lt + 4, l == h ? pg_prev(copy) : 0);
        st32(lt + 8, rpg);
        kl_pgno_t cur_new_pg = 0;
        uint32_t cur_new_idx = 0;
        bool cur_here = (t->cur.flags & CURS_INIT) && t->cur.pgno == hpg;
        for (uint32_t i = 0; i < total; i++) {
            uint8_t *dst = i < nleft ? lt : r;
            uint32_t at = nentries(dst);
            // Entries of a damaged page can claim more room than a page
            // holds: refuse rather than write past the page.
            if ((uint64_t)items[i].nb + 2 > (uint64_t)pg_upper(t, dst) - pg_lower(dst)) {
                errno = EINVAL;
                goto out;
            }
            uint32_t up = pg_upper(t, dst) - items[i].nb;
            memcpy(dst + up, items[i].bytes, items[i].nb);
            st16(dst + kHdr + 2 * at, (uint16_t)up);
            set_upper(dst, up);
            st16(dst + 16, (uint16_t)(pg_lower(dst) + 2));
            uint32_t old = i < idx ? i : i - 1;
            bool follow = t->cur_follows && leaf && i == idx;
            if (follow || (cur_here && !t->cur_follows && i != idx && old == t->cur.index)) {
                cur_new_pg = i < nleft ? lpg : rpg;
                cur_new_idx = at;
            }
        }
        memcpy(l, lt, t->psize);
        if (t->cur_follows && leaf) {
            t->cur.pgno = cur_new_pg;
            t->cur.index = cur_new_idx;
            t->cur_follows = false;
        } else if (cur_here) {
            if (cur_new_pg == 0) {
                cur_new_pg = t->cur.index >= n ? rpg : lpg;
                cur_new_idx = 0;
            }
            t->cur.pgno = cur_new_pg;
            t->cur.index = cur_new_idx;
        }
        (void)sorted;
        // The separator for the parent.
        const uint8_t *first = r + linp(r, 0);
        uint32_t snb;
        if (leaf) {
            uint32_t ks = e_ksize(first);
            if (e_flags(first) & P_BIGKEY) {
                if (ovfl_preserve(t, ld32(first + 9)) != 0) goto out;
            } else if (t->prefix != nullptr && (pg_prev(l) != 0 || nleft > 1)) {
                const uint8_t *last = l + linp(l, nentries(l) - 1);
                kl_dbt_t a, b;
                if (entry_key(t, last, &a) != 0) goto out;
                b = {first + 9, ks};
                size_t p = t->prefix(&a, &b);
                if (p < ks) ks = (uint32_t)p;
            }
            snb = make_internal(first, true, rpg, ks, sep);
        } else {
            if ((e_flags(first) & P_BIGKEY) && ovfl_preserve(t, ld32(first + 9)) != 0) goto out;
            snb = make_internal(first, false, rpg, UINT32_MAX, sep);
        }
        if (hpg == kRootPg) {
            // The root becomes an internal page over the two halves. A
            // damaged leaf can hold a key too long to be a separator.
            if ((uint64_t)nb_internal(0) + snb + 4 > t->psize - kHdr) {
                errno = EINVAL;
                goto out;
            }
            init_page(t, h, kRootPg, P_BINTERNAL);
            uint8_t e0[12];
            memset(e0, 0, sizeof e0);
            st32(e0 + 4, lpg);
            place(t, h, 0, e0, nb_internal(0));
            place(t, h, 1, sep, snb);
            put_page(t, h, true);
            h = nullptr;
            put_page(t, l, true);
            l = nullptr;
            put_page(t, r, true);
            r = nullptr;
            rc = 0;
        } else {
            put_page(t, h, true);
            h = l = nullptr;
            put_page(t, r, true);
            r = nullptr;
            if (level <= 0) {
                errno = EINVAL;
                goto out;
            }
            auto parent = t->stack[level - 1];
            uint8_t *ph = fetch_tree(t, parent.pgno);
            if (ph == nullptr) goto out;
            if (is_leaf(ph)) {
                put_page(t, ph, false);
                errno = EINVAL;
                goto out;
            }
            if (touch(t, ph) != 0) {
                put_page(t, ph, false);
                goto out;
            }
            rc = insert_at(t, ph, parent.index + 1, sep, snb, level - 1);
        }
    }
out:
    if (h != nullptr) put_page(t, h, true);
    if (l != nullptr && l != h) put_page(t, l, true);
    if (r != nullptr) put_page(t, r, true);
    free(items);
    free(copy);
    free(sep);
    return rc;
}

// Inserts an entry into touched page h at idx (splitting when full); h is
// released. level: h's position on the search stack (its parent is
// stack[level - 1]).
int insert_at(kl_btree_t *t, uint8_t *h, uint32_t idx, const uint8_t *bytes, uint32_t nb, int level) {
    // The parent on the search path may since have been handed out again by
    // a damaged free list and hold fewer entries than the path says.
    if (idx > nentries(h)) return put_page(t, h, true), errno = EINVAL, -1;
    if (free_space(t, h) < nb + 2) return split(t, h, idx, bytes, nb, level);
    place(t, h, idx, bytes, nb);
    put_page(t, h, true);
    return 0;
}

// ---------------------------------------------------------------------------
// Deleting

// Removes an empty non-root page found at stack level `level` (its parent
// is stack[level - 1]); h is touched and released here.
int remove_page(kl_btree_t *t, uint8_t *h, int level) {
    kl_pgno_t prev = pg_prev(h), next = pg_next(h);
    for (kl_pgno_t sib : {prev, next}) {
        if (sib == 0) continue;
        uint8_t *s = fetch_tree(t, sib);
        if (s == nullptr) return put_page(t, h, true), -1;
        if (touch(t, s) != 0) {
            put_page(t, s, false);
            put_page(t, h, true);
            return -1;
        }
        st32(s + (sib == prev ? 8 : 4), sib == prev ? next : prev);
        put_page(t, s, true);
    }
    free_page(t, h);
    // Take its entry out of the parent.
    int lv = level - 1;
    uint8_t *ph = fetch_tree(t, t->stack[lv].pgno);
    if (ph == nullptr) return -1;
    if (touch(t, ph) != 0) return put_page(t, ph, false), -1;
    uint32_t pi = t->stack[lv].index;
    if (is_leaf(ph) || pi >= nentries(ph)) return put_page(t, ph, true), errno = EINVAL, -1;
    if (nentries(ph) == 1) {
        if (free_entry_chains(t, ph, entry(ph, 0)) != 0) return put_page(t, ph, true), -1;
        if (ld32(ph) == kRootPg) {
            init_page(t, ph, kRootPg, P_BLEAF);
            put_page(t, ph, true);
            return 0;
        }
        unplace(t, ph, 0);
        return remove_page(t, ph, lv);
    }
    if (free_entry_chains(t, ph, entry(ph, pi)) != 0) return put_page(t, ph, true), -1;
    unplace(t, ph, pi);
    put_page(t, ph, true);
    return 0;
}

// Deletes entry idx of leaf h (pinned); h is released here.
// path_known: the search stack leads to h (a search without duplicates).
int delete_leaf_entry(kl_btree_t *t, uint8_t *h, uint32_t idx, const kl_dbt_t *key, bool path_known) {
    if (touch(t, h) != 0) return put_page(t, h, false), -1;
    uint8_t *e = entry(h, idx);
    if ((t->cur.flags & CURS_INIT) && !(t->cur.flags & CURS_ACQUIRE) && t->cur.pgno == ld32(h) &&
        t->cur.index == idx) {
        kl_dbt_t k;
        if (entry_key(t, e, &k) != 0) return put_page(t, h, true), -1;
        uint8_t *copy = static_cast<uint8_t *>(malloc(k.size + 1));
        if (copy == nullptr) return put_page(t, h, true), errno = ENOMEM, -1;
        memcpy(copy, k.data, k.size);
        t->cur.key = copy;
        t->cur.keylen = k.size;
        t->cur.flags |= CURS_ACQUIRE;
    }
    if (free_entry_chains(t, h, e) != 0) return put_page(t, h, true), -1;
    unplace(t, h, idx);
    if (nentries(h) == 0 && ld32(h) != kRootPg) {
        if (!path_known) {
            // Duplicates may have led the search elsewhere, or no search
            // ran: find this page's own path.
            int rc = find_path(t, key, ld32(h));
            if (rc != 0) return put_page(t, h, true), rc < 0 ? -1 : (errno = EINVAL, -1);
        }
        return remove_page(t, h, t->sp);
    }
    put_page(t, h, true);
    return 0;
}

// ---------------------------------------------------------------------------
// Byte order

uint32_t sw32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t sw16(uint16_t v) { return __builtin_bswap16(v); }
void swap32_at(uint8_t *p) { st32(p, sw32(ld32(p))); }
void swap16_at(uint8_t *p) { st16(p, sw16(ld16(p))); }

void swap_entries(kl_btree_t *t, uint8_t *p, uint32_t type, uint32_t n, bool in) {
    for (uint32_t i = 0; i < n; i++) {
        uint32_t off = linp(p, i);
        if (off + 9 > t->psize) continue;
        uint8_t *e = p + off;
        uint32_t ks = in ? 0 : e_ksize(e);
        swap32_at(e);
        if (in) ks = e_ksize(e);
        uint32_t w2 = in ? 0 : e_word2(e);
        swap32_at(e + 4);
        if (in) w2 = e_word2(e);
        if ((e[8] & P_BIGKEY) && off + 17 <= t->psize) {
            swap32_at(e + 9);
            swap32_at(e + 13);
        }
        if (type == P_BLEAF && (e[8] & P_BIGDATA)) {
            uint64_t d = (uint64_t)off + 9 + ((e[8] & P_BIGKEY) ? 8 : ks);
            if (d + 8 <= t->psize) {
                swap32_at(p + d);
                swap32_at(p + d + 4);
            }
        }
        (void)w2;
    }
}

void swap_page(kl_btree_t *t, kl_pgno_t pgno, uint8_t *p, bool in) {
    if (!(t->flags & B_NEEDSWAP)) return;
    if (pgno == kMetaPg) {
        for (int i = 0; i < 6; i++) swap32_at(p + 4 * i);
        return;
    }
    uint32_t type = 0, n = 0;
    if (!in) {
        type = pg_flags(p) & P_TYPE;
        n = type == P_BINTERNAL || type == P_BLEAF ? nentries(p) : 0;
        if (n > (t->psize - kHdr) / 2) n = 0;
        if (n) swap_entries(t, p, type, n, false);
        for (uint32_t i = 0; i < n; i++) swap16_at(p + kHdr + 2 * i);
    }
    for (int i = 0; i < 4; i++) swap32_at(p + 4 * i);
    swap16_at(p + 16);
    swap16_at(p + 18);
    if (in) {
        type = pg_flags(p) & P_TYPE;
        n = type == P_BINTERNAL || type == P_BLEAF ? (pg_lower(p) >= kHdr ? nentries(p) : 0) : 0;
        if (n > (t->psize - kHdr) / 2) n = 0;
        for (uint32_t i = 0; i < n; i++) swap16_at(p + kHdr + 2 * i);
        if (n) swap_entries(t, p, type, n, true);
    }
}

void page_in(void *cookie, kl_pgno_t pgno, uint8_t *p) { swap_page(static_cast<kl_btree_t *>(cookie), pgno, p, true); }
void page_out(void *cookie, kl_pgno_t pgno, uint8_t *p) { swap_page(static_cast<kl_btree_t *>(cookie), pgno, p, false); }

// ---------------------------------------------------------------------------
// Returned items

int copy_out(uint8_t **buf, size_t *cap, const void *src, size_t n) {
    if (*cap < n + 1) {
        uint8_t *nb = static_cast<uint8_t *>(realloc(*buf, n + 1));
        if (nb == nullptr) return errno = ENOMEM, -1;
        *buf = nb;
        *cap = n + 1;
    }
    if (n) memcpy(*buf, src, n);
    return 0;
}

// The key and value of leaf entry e into the return buffers.
int return_item(kl_btree_t *t, const uint8_t *e, kl_dbt_t *key, kl_dbt_t *data) {
    if (key != nullptr) {
        if (e_flags(e) & P_BIGKEY) {
            if (ovfl_get(t, ld32(e + 9), ld32(e + 13), &t->kbuf, &t->kbuf_size) != 0) return -1;
            key->size = ld32(e + 13);
        } else {
            if (copy_out(&t->kbuf, &t->kbuf_size, e + 9, e_ksize(e)) != 0) return -1;
            key->size = e_ksize(e);
        }
        key->data = t->kbuf;
    }
    if (data != nullptr) {
        const uint8_t *d = e + 9 + e_ksize(e);
        if (e_flags(e) & P_BIGDATA) {
            if (ovfl_get(t, ld32(d), ld32(d + 4), &t->vbuf, &t->vbuf_size) != 0) return -1;
            data->size = ld32(d + 4);
        } else {
            if (copy_out(&t->vbuf, &t->vbuf_size, d, e_word2(e)) != 0) return -1;
            data->size = e_word2(e);
        }
        data->data = t->vbuf;
    }
    return 0;
}

kl_btree_t *tree_of(kl_dbtree_t *db) { return db->internal; }

int write_meta(kl_btree_t *t) {
    uint8_t *p = mpool_fetch_page(t->mp, kMetaPg, 0);
    if (p == nullptr) return -1;
    st32(p, kMagic);
    st32(p + 4, kVersion);
    st32(p + 8, t->psize);
    st32(p + 12, t->free_head);
    st32(p + 16, t->nrecs);
    st32(p + 20, t->flags & (B_NODUPS | R_RECNO));
    put_page(t, p, true);
    return 0;
}

int fd_none(kl_dbtree_t *) { return -1; }

void free_tree(kl_btree_t *t) {
    if (t->mp) mpool_destroy(t->mp);
    free(t->cur.key);
    free(t->kbuf);
    free(t->vbuf);
    free(t->obuf);
    free(t->undo);
    free(t->scratch);
    free(t->offs);
    free(t->dbp);
    free(t);
}

// Descends along the first (or last) entries to a leaf.
int edge_leaf(kl_btree_t *t, bool last, uint8_t **out) {
    kl_pgno_t pg = kRootPg;
    for (int depth = 0;; depth++) {
        if (depth >= kStack) return errno = EINVAL, -1;
        uint8_t *h = fetch_tree(t, pg);
        if (h == nullptr) return -1;
        if (is_leaf(h)) {
            *out = h;
            return 0;
        }
        uint32_t n = nentries(h);
        if (n == 0) return put_page(t, h, false), errno = EINVAL, -1;
        pg = e_word2(entry(h, last ? n - 1 : 0));
        put_page(t, h, false);
    }
}

// Moves *h to its right (or left) sibling leaf; 1 when there is none.
int to_sibling(kl_btree_t *t, uint8_t **h, bool right) {
    kl_pgno_t pg = right ? pg_next(*h) : pg_prev(*h);
    put_page(t, *h, false);
    *h = nullptr;
    if (pg == 0) return 1;
    if ((*h = fetch_tree(t, pg)) == nullptr) return -1;
    if (!is_leaf(*h)) return put_page(t, *h, false), *h = nullptr, errno = EINVAL, -1;
    return 0;
}

// Moves (h, idx) to the next entry, crossing to right siblings; 1 at the
// end. A damaged file's chain of empty leaves ends in EINVAL.
int step_next(kl_btree_t *t, uint8_t **h, uint32_t *idx) {
    for (uint32_t guard = 0; *idx >= nentries(*h); guard++) {
        if (guard > t->mp->npages) return put_page(t, *h, false), *h = nullptr, errno = EINVAL, -1;
        int rc = to_sibling(t, h, true);
        if (rc != 0) return rc;
        *idx = 0;
    }
    return 0;
}

// The same backwards: *idx is one past the wanted entry.
int step_prev(kl_btree_t *t, uint8_t **h, uint32_t *idx) {
    for (uint32_t guard = 0; *idx == 0; guard++) {
        if (guard > t->mp->npages) return put_page(t, *h, false), *h = nullptr, errno = EINVAL, -1;
        int rc = to_sibling(t, h, false);
        if (rc != 0) return rc;
        *idx = nentries(*h);
    }
    --*idx;
    return 0;
}

// The first entry whose key is not less than key; 1 when there is none.
int seek_key(kl_btree_t *t, const kl_dbt_t *key, uint8_t **h, uint32_t *idx) {
    found_t f;
    bool moved;
    if (find_exact(t, key, &f, &moved) != 0) return -1;
    *h = f.page;
    *idx = f.index;
    if (f.exact && !(t->flags & B_NODUPS)) {
        // Back to the first equal key; a damaged file's leaves may link
        // round in a circle, so no more pages than the file has are crossed.
        for (uint32_t pages = 0;;) {
            uint8_t *ph = *h;
            uint32_t pi = *idx;
            if (pi == 0) {
                kl_pgno_t prev = pg_prev(ph);
                if (prev == 0) break;
                if (prev == ld32(ph) || ++pages > t->mp->npages)
                    return put_page(t, ph, false), *h = nullptr, errno = EINVAL, -1;
                uint8_t *p = fetch_tree(t, prev);
                if (p == nullptr) return put_page(t, ph, false), *h = nullptr, -1;
                uint32_t n = nentries(p);
                bool err = false;
                if (n == 0 || !is_leaf(p) || cmp_entry(t, key, p, n - 1, &err) != 0 || err) {
                    put_page(t, p, false);
                    if (err) return put_page(t, ph, false), *h = nullptr, -1;
                    break;
                }
                put_page(t, ph, false);
                *h = p;
                *idx = n - 1;
                continue;
            }
            bool err = false;
            int c = cmp_entry(t, key, ph, pi - 1, &err);
            if (err) return put_page(t, ph, false), *h = nullptr, -1;
            if (c != 0) break;
            --*idx;
        }
    }
    return step_next(t, h, idx);
}

// A leaf entry for the pair (calloc memory), with overflow chains written
// for what does not fit in a page.
uint8_t *build_entry(kl_btree_t *t, const kl_dbt_t *key, const kl_dbt_t *data, uint32_t *nbp) {
    uint32_t ks = (uint32_t)key->size, ds = (uint32_t)data->size;
    uint8_t kref[8], dref[8];
    uint8_t eflags = 0;
    const void *kp = key->data, *dp = data->data;
    if ((uint64_t)ks + ds > t->ovflsize) {
        kl_pgno_t pg;
        if (ks > t->ovflsize) {
            if (ovfl_put(t, key->data, ks, &pg) != 0) return nullptr;
            st32(kref, pg), st32(kref + 4, ks), kp = kref, ks = 8, eflags |= P_BIGKEY;
        }
        if ((uint64_t)ks + ds > t->ovflsize) {
            if (ovfl_put(t, data->data, ds, &pg) != 0) return nullptr;
            st32(dref, pg), st32(dref + 4, ds), dp = dref, ds = 8, eflags |= P_BIGDATA;
        }
        if ((uint64_t)ks + ds > t->ovflsize && !(eflags & P_BIGKEY)) {
            if (ovfl_put(t, key->data, ks, &pg) != 0) return nullptr;
            st32(kref, pg), st32(kref + 4, ks), kp = kref, ks = 8, eflags |= P_BIGKEY;
        }
    }
    *nbp = nb_leaf(ks, ds);
    uint32_t nb = *nbp;
    uint8_t *bytes = static_cast<uint8_t *>(calloc(1, nb));
    if (bytes == nullptr) return errno = ENOMEM, nullptr;
    st32(bytes, ks);
    st32(bytes + 4, ds);
    bytes[8] = eflags;
    memcpy(bytes + 9, kp, ks);
    memcpy(bytes + 9 + ks, dp, ds);
    return bytes;
}

// Replaces the value of the record under the cursor; the cursor stays on it.
int put_at_cursor(kl_btree_t *t, const kl_dbt_t *data) {
    op_begin(t);
    uint8_t *h = fetch_tree(t, t->cur.pgno);
    if (h == nullptr) return op_rollback(t);
    uint32_t idx = t->cur.index;
    if (!is_leaf(h) || idx >= nentries(h)) return put_page(t, h, false), errno = EINVAL, op_rollback(t);
    kl_dbt_t k;
    if (entry_key(t, entry(h, idx), &k) != 0) return put_page(t, h, false), op_rollback(t);
    uint8_t *ckey = static_cast<uint8_t *>(malloc(k.size + 1));
    if (ckey == nullptr) return put_page(t, h, false), errno = ENOMEM, op_rollback(t);
    memcpy(ckey, k.data, k.size);
    k.data = ckey;
    put_page(t, h, false);
    uint32_t nb;
    uint8_t *bytes = build_entry(t, &k, data, &nb);
    int rc = -1;
    if (bytes != nullptr && (h = fetch_tree(t, t->cur.pgno)) != nullptr) {
        if (touch(t, h) == 0 && free_entry_chains(t, h, entry(h, idx)) == 0 &&
            find_path(t, &k, ld32(h)) == 0) {
            unplace(t, h, idx);
            t->cur_follows = true;
            rc = insert_at(t, h, idx, bytes, nb, t->sp);
            h = nullptr;
        }
        if (h != nullptr) put_page(t, h, true);
    }
    free(bytes);
    free(ckey);
    if (rc != 0) {
        if (errno == 0) errno = EINVAL;
        return op_rollback(t);
    }
    t->order = 0;
    t->flags |= B_MODIFIED;
    op_commit(t);
    return 0;
}

// Sorted inserts: after an insert at the end of the last leaf (or at the
// start of the first) the next key is tried right there, without a search,
// when it still belongs there and fits.
bool sorted_position(kl_btree_t *t, const kl_dbt_t *key, uint32_t nb, found_t *f) {
    if (t->order == 0) return false;
    int err_saved = errno;
    uint8_t *h = fetch_tree(t, t->last_pg);
    if (h == nullptr) {
        t->order = 0;
        errno = err_saved;
        return false;
    }
    uint32_t n = nentries(h);
    bool ok = is_leaf(h) && n != 0 && free_space(t, h) >= nb + 2;
    bool err = false;
    int c = 0;
    if (ok && t->order == 2) {
        ok = pg_next(h) == 0 && t->last_idx == n - 1 && (c = cmp_entry(t, key, h, n - 1, &err)) >= 0 && !err;
        if (ok) *f = {h, c == 0 ? n - 1 : n, c == 0};
    } else if (ok) {
        ok = pg_prev(h) == 0 && t->last_idx == 0 && (c = cmp_entry(t, key, h, 0, &err)) <= 0 && !err;
        if (ok) *f = {h, 0, c == 0};
    }
    if (!ok) {
        put_page(t, h, false);
        t->order = 0;
        errno = err_saved;
    }
    return ok;
}

// Deletes the record under the cursor; 1 when it is already deleted.
int delete_at_cursor(kl_btree_t *t) {
    if (!(t->cur.flags & CURS_INIT)) return errno = EINVAL, -1;
    if (t->cur.flags & CURS_ACQUIRE) return 1;
    op_begin(t);
    uint8_t *h = fetch_tree(t, t->cur.pgno);
    if (h == nullptr) return op_rollback(t);
    if (!is_leaf(h) || t->cur.index >= nentries(h)) return put_page(t, h, false), errno = EINVAL, op_rollback(t);
    kl_dbt_t k;
    if (entry_key(t, entry(h, t->cur.index), &k) != 0) return put_page(t, h, false), op_rollback(t);
    // The key outlives the buffers the deletion reuses.
    uint8_t *copy = static_cast<uint8_t *>(malloc(k.size + 1));
    if (copy == nullptr) return put_page(t, h, false), errno = ENOMEM, op_rollback(t);
    memcpy(copy, k.data, k.size);
    k.data = copy;
    int rc = delete_leaf_entry(t, h, t->cur.index, &k, false);
    free(copy);
    if (rc != 0) return op_rollback(t);
    t->flags |= B_MODIFIED;
    op_commit(t);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface

int kl_dbtree_default_compare(const kl_dbt_t *a, const kl_dbt_t *b) {
    size_t n = a->size < b->size ? a->size : b->size;
    const uint8_t *p = static_cast<const uint8_t *>(a->data), *q = static_cast<const uint8_t *>(b->data);
    for (size_t i = 0; i < n; i++)
        if (p[i] != q[i]) return (int)p[i] - (int)q[i];
    return a->size < b->size ? -1 : a->size > b->size ? 1 : 0;
}

size_t kl_dbtree_default_prefix(const kl_dbt_t *a, const kl_dbt_t *b) {
    size_t n = a->size < b->size ? a->size : b->size;
    const uint8_t *p = static_cast<const uint8_t *>(a->data), *q = static_cast<const uint8_t *>(b->data);
    for (size_t i = 0; i < n; i++)
        if (p[i] != q[i]) return i + 1;
    return a->size < b->size ? a->size + 1 : a->size;
}

int kl_dbtree_key_compare(kl_dbtree_t *db, const kl_dbt_t *a, const kl_dbt_t *b) {
    return tree_of(db)->compare(a, b);
}

kl_dbtree_t *kl_dbtree_open(kl_value_t stream, const kl_dbtree_stream_ops_t *ops, const kl_dbtree_info_t *info,
                            int dflags) {
    kl_dbtree_info_t b = {};
    b.lorder = 1234;
    if (info != nullptr) {
        if (info->flags & ~1u) return errno = EINVAL, nullptr;
        b = *info;
        if (b.lorder == 0) b.lorder = 1234;
        if (b.lorder != 1234 && b.lorder != 4321) return errno = EINVAL, nullptr;
        if (b.psize != 0 && (b.psize < 512 || b.psize > 65536 || (b.psize & 1))) return errno = EINVAL, nullptr;
        if (b.minkeypage == 0) b.minkeypage = 2;
        else if (b.minkeypage < 2) return errno = EINVAL, nullptr;
    }
    if (b.minkeypage == 0) b.minkeypage = 2;
    if (b.compare == nullptr) {
        b.compare = kl_dbtree_default_compare;
        if (b.prefix == nullptr) b.prefix = kl_dbtree_default_prefix;
    }
    kl_btree_t *t = static_cast<kl_btree_t *>(calloc(1, sizeof(kl_btree_t)));
    kl_dbtree_t *db = static_cast<kl_dbtree_t *>(calloc(1, sizeof(kl_dbtree_t)));
    if (t == nullptr || db == nullptr) {
        free(t), free(db);
        return errno = ENOMEM, nullptr;
    }
    t->dbp = db;
    db->internal = t;
    db->close = kl_dbtree_close;
    db->del = kl_dbtree_delete;
    db->get = kl_dbtree_get;
    db->put = kl_dbtree_put;
    db->seq = kl_dbtree_seq;
    db->sync = kl_dbtree_sync;
    db->fd = fd_none;
    t->compare = b.compare;
    t->prefix = b.prefix;
    t->lorder = b.lorder;
    if (b.lorder != 1234) t->flags |= B_NEEDSWAP;
    if (dflags & 0x20000000) t->flags |= B_DB_LOCK;
    if (dflags & 0x40000000) t->flags |= B_DB_SHMEM;
    if (dflags & (int)0x80000000) t->flags |= B_DB_TXN;

    // The meta page, from the start of the stream.
    uint8_t meta[24];
    kl_int_t n = -1;
    errno = 0;
    if (ops->seek(stream, 0, 0) == 0) {
        n = 0;
        while (n < 24) {
            kl_int_t r = ops->read(stream, meta + n, 24 - n);
            if (r <= 0) {
                if (r < 0) n = -1;
                break;
            }
            n += r;
        }
    }
    if (n < 0) {
        if (errno == 0) errno = EIO;
        free_tree(t);
        return nullptr;
    }
    uint32_t w[6];
    if (n == 0) {
        if (!(b.flags & 1)) t->flags |= B_NODUPS;
        t->flags |= B_METADIRTY;
        t->psize = b.psize ? b.psize : 4096;
    } else if (n == 24) {
        memcpy(w, meta, 24);
        if (w[0] != kMagic) {
            t->flags |= B_NEEDSWAP;
            for (auto &x : w) x = sw32(x);
        } else {
            t->flags &= ~B_NEEDSWAP;
        }
        if (w[0] != kMagic || w[1] != kVersion || w[2] < 512 || w[2] > 65536 || (w[2] & 1) || (w[5] & ~0xA0u)) {
            free_tree(t);
            return errno = EINVAL, nullptr;
        }
        t->flags |= w[5];
        t->free_head = w[3];
        t->nrecs = w[4];
        t->psize = w[2];
    } else {
        free_tree(t);
        return errno = EINVAL, nullptr;
    }
    uint32_t cache = b.cachesize;
    uint32_t pages = (cache + t->psize - 1) / t->psize;
    if (pages < 5) pages = 5;
    uint32_t th = (t->psize - kHdr) / b.minkeypage;
    th = th > 14 ? th - 14 : 0;
    t->ovflsize = th < 30 ? 30 : th > 0xFFFF ? 0xFFFF : th;
    t->scratch = static_cast<uint8_t *>(malloc(t->psize));
    t->offs = static_cast<uint16_t *>(malloc(t->psize));
    if (t->scratch == nullptr || t->offs == nullptr) {
        free_tree(t);
        return errno = ENOMEM, nullptr;
    }
    t->mp = mpool_create(stream, ops, t->psize, pages);
    if (t->mp == nullptr) {
        if (errno == 0) errno = EIO;
        free_tree(t);
        return nullptr;
    }
    mpool_set_filters(t->mp, page_in, page_out, t);
    uint8_t *p = mpool_fetch_page(t->mp, kMetaPg, 0);
    if (p != nullptr) {
        put_page(t, p, false);
        uint8_t *root = fetch_tree(t, kRootPg);
        if (root == nullptr) {
            free_tree(t);
            return nullptr;
        }
        put_page(t, root, false);
    } else if (errno == EINVAL && t->mp->npages == 0) {
        kl_pgno_t m, r;
        uint8_t *mp0 = mpool_new(t->mp, &m);
        if (mp0 == nullptr) {
            free_tree(t);
            return nullptr;
        }
        memset(mp0, 0, t->psize);
        uint8_t *rp = mpool_new(t->mp, &r);
        if (rp == nullptr || r != kRootPg) {
            free_tree(t);
            return errno = EINVAL, nullptr;
        }
        memset(rp, 0, t->psize);
        init_page(t, rp, kRootPg, P_BLEAF);
        put_page(t, mp0, true);
        put_page(t, rp, true);
        t->flags |= B_METADIRTY | B_MODIFIED;
    } else {
        if (errno == 0) errno = EINVAL;
        free_tree(t);
        return nullptr;
    }
    return db;
}

int kl_dbtree_sync(kl_dbtree_t *db, unsigned flags) {
    kl_btree_t *t = tree_of(db);
    if (flags != 0) return errno = EINVAL, -1;
    if (!(t->flags & B_MODIFIED) || (t->flags & B_RDONLY)) return 0;
    if ((t->flags & B_METADIRTY) && write_meta(t) != 0) return -1;
    if (mpool_flush(t->mp) != 0) return -1;
    t->flags &= ~B_MODIFIED;
    return 0;
}

int kl_dbtree_close(kl_dbtree_t *db) {
    // A failed sync keeps the database open, so that nothing is lost
    // while the stream may still recover.
    if (kl_dbtree_sync(db, 0) != 0) return -1;
    free_tree(tree_of(db));
    return 0;
}

void kl_dbtree_discard(kl_dbtree_t *db) { free_tree(tree_of(db)); }

int kl_dbtree_get(kl_dbtree_t *db, const kl_dbt_t *key, kl_dbt_t *data, unsigned flags) {
    kl_btree_t *t = tree_of(db);
    if (flags != 0) return errno = EINVAL, -1;
    found_t f;
    bool moved;
    if (find_exact(t, key, &f, &moved) != 0) return -1;
    int rc = 1;
    if (f.exact) rc = return_item(t, entry(f.page, f.index), nullptr, data) == 0 ? 0 : -1;
    put_page(t, f.page, false);
    return rc;
}

int kl_dbtree_put(kl_dbtree_t *db, kl_dbt_t *key, const kl_dbt_t *data, unsigned flags) {
    kl_btree_t *t = tree_of(db);
    if (t->flags & B_RDONLY) return errno = EPERM, -1;
    if (flags != 0 && flags != KL_DB_NOOVERWRITE && flags != KL_DB_CURSOR) return errno = EINVAL, -1;
    if (flags == KL_DB_CURSOR && (!(t->cur.flags & CURS_INIT) || (t->cur.flags & CURS_ACQUIRE)))
        return errno = EINVAL, -1;
    if (key->size > 0xFFFFFFFFu - 64 || data->size > 0xFFFFFFFFu - 64) return errno = EFBIG, -1;
    if (flags == KL_DB_CURSOR) return put_at_cursor(t, data);
    op_begin(t);
    if (flags == KL_DB_NOOVERWRITE && !(t->flags & B_NODUPS)) {
        // Duplicates may lie beside the search leaf: look for the key first.
        found_t f;
        bool moved;
        if (find_exact(t, key, &f, &moved) != 0) return op_rollback(t);
        put_page(t, f.page, false);
        if (f.exact) return 1;
    }
    uint32_t nb;
    uint8_t *bytes = build_entry(t, key, data, &nb);
    if (bytes == nullptr) return op_rollback(t);

    found_t f;
    if (!sorted_position(t, key, nb, &f) && search(t, key, &f) != 0) {
        free(bytes);
        return op_rollback(t);
    }
    if (f.exact && flags == KL_DB_NOOVERWRITE) {
        put_page(t, f.page, false);
        free(bytes);
        op_rollback(t);
        return 1;
    }
    // An insert that fits, with nothing changed before it and no chain to
    // free, cannot fail part way: it needs no undo copy.
    bool replace = f.exact && (t->flags & B_NODUPS);
    uint32_t room = free_space(t, f.page);
    if (replace) room += entry_size(f.page, entry(f.page, f.index)) + 2;
    bool simple = t->n_undo == 0 && room >= nb + 2 &&
                  !(replace && (e_flags(entry(f.page, f.index)) & (P_BIGKEY | P_BIGDATA)));
    if (!simple && touch(t, f.page) != 0) {
        put_page(t, f.page, false);
        free(bytes);
        return op_rollback(t);
    }
    if (replace) {
        // Replace: the old entry (and its chains) go, the new one takes its place.
        uint8_t *e = entry(f.page, f.index);
        bool cur_on = (t->cur.flags & CURS_INIT) && t->cur.pgno == ld32(f.page) && t->cur.index == f.index;
        if (free_entry_chains(t, f.page, e) != 0) {
            put_page(t, f.page, true);
            free(bytes);
            return op_rollback(t);
        }
        unplace(t, f.page, f.index);
        if (cur_on) t->cur.index = f.index;
    }
    uint32_t idx = f.index;
    bool leaf_last = pg_next(f.page) == 0 && idx == nentries(f.page);
    bool leaf_first = pg_prev(f.page) == 0 && idx == 0;
    kl_pgno_t leaf_pg = ld32(f.page);
    int rc = insert_at(t, f.page, idx, bytes, nb, t->sp);
    free(bytes);
    if (rc != 0) return op_rollback(t);
    t->order = leaf_last ? 2 : leaf_first ? 1 : 0;
    t->last_pg = leaf_pg;
    t->last_idx = idx;
    t->flags |= B_MODIFIED;
    op_commit(t);
    return 0;
}

int kl_dbtree_delete(kl_dbtree_t *db, const kl_dbt_t *key, unsigned flags) {
    kl_btree_t *t = tree_of(db);
    if (t->flags & B_RDONLY) return errno = EPERM, -1;
    if (flags == KL_DB_CURSOR) return delete_at_cursor(t);
    if (flags != 0) return errno = EINVAL, -1;
    op_begin(t);
    int deleted = 0;
    for (;;) {
        found_t f;
        bool moved;
        if (find_exact(t, key, &f, &moved) != 0) return op_rollback(t);
        if (!f.exact) {
            put_page(t, f.page, false);
            break;
        }
        if (delete_leaf_entry(t, f.page, f.index, key, !moved && (t->flags & B_NODUPS)) != 0) return op_rollback(t);
        deleted++;
        if (t->flags & B_NODUPS) break;
    }
    if (deleted == 0) {
        op_rollback(t);
        return 1;
    }
    t->flags |= B_MODIFIED;
    op_commit(t);
    return 0;
}

int kl_dbtree_seq(kl_dbtree_t *db, kl_dbt_t *key, kl_dbt_t *data, unsigned flags) {
    kl_btree_t *t = tree_of(db);
    uint8_t *h = nullptr;
    uint32_t idx = 0;
    int rc;
    bool init = (t->cur.flags & CURS_INIT) != 0;
    switch (flags) {
        case KL_DB_CURSOR:
            if (key->size == 0) return errno = EINVAL, -1;
            rc = seek_key(t, key, &h, &idx);
            break;
        case KL_DB_NEXT:
            if (init && (t->cur.flags & CURS_ACQUIRE)) {
                kl_dbt_t k = {t->cur.key, t->cur.keylen};
                rc = seek_key(t, &k, &h, &idx);
                break;
            }
            if (init) {
                if ((h = fetch_tree(t, t->cur.pgno)) == nullptr) return -1;
                if (!is_leaf(h)) return put_page(t, h, false), errno = EINVAL, -1;
                idx = t->cur.index + 1;
                rc = step_next(t, &h, &idx);
                break;
            }
            [[fallthrough]];
        case KL_DB_FIRST:
            if (edge_leaf(t, false, &h) != 0) return -1;
            idx = 0;
            rc = step_next(t, &h, &idx);
            break;
        case KL_DB_PREV:
            if (init && (t->cur.flags & CURS_ACQUIRE)) {
                kl_dbt_t k = {t->cur.key, t->cur.keylen};
                rc = seek_key(t, &k, &h, &idx);
                if (rc == 1) {
                    if (edge_leaf(t, true, &h) != 0) return -1;
                    idx = nentries(h);
                    rc = step_prev(t, &h, &idx);
                } else if (rc == 0) {
                    rc = step_prev(t, &h, &idx);
                }
                break;
            }
            if (init) {
                if ((h = fetch_tree(t, t->cur.pgno)) == nullptr) return -1;
                if (!is_leaf(h)) return put_page(t, h, false), errno = EINVAL, -1;
                idx = t->cur.index < nentries(h) ? t->cur.index : nentries(h);
                rc = step_prev(t, &h, &idx);
                break;
            }
            [[fallthrough]];
        case KL_DB_LAST:
            if (edge_leaf(t, true, &h) != 0) return -1;
            idx = nentries(h);
            rc = step_prev(t, &h, &idx);
            break;
        default:
            return errno = EINVAL, -1;
    }
    if (rc != 0) return rc;
    if (return_item(t, entry(h, idx), key, data) != 0) {
        put_page(t, h, false);
        return -1;
    }
    free(t->cur.key);
    t->cur = {ld32(h), idx, nullptr, 0, CURS_INIT};
    put_page(t, h, false);
    return 0;
}
