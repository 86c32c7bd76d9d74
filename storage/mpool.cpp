// The page cache of the B-tree database: fixed-size pages of a stream found
// through 128 hash buckets, kept in least-recently-used order, pinned while
// the engine uses them and written back when dirty.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "storage/dbtree.h"

// Keeps pages of the stream in memory for the B-tree engine. A fetch looks in the hash bucket
// first and otherwise reads into a buffer that is new or taken from the least recently used
// unpinned page. The engine works on the page in place and releases it, marking it dirty if
// changed; the write happens later, on eviction or flush. A cached page sits in one bucket and in
// the queue at once, so both links must be kept in step, and curcache counts the buffers
// allocated.
static void mpool_list_init_h(mpool_bkt_t *h) { h->hnext = h->hprev = h; }
// A head linked to itself is an empty list, so linking and unlinking need no null checks.
static void mpool_list_init_q(mpool_bkt_t *h) { h->qnext = h->qprev = h; }

static void mpool_unlink(mpool_bkt_t *b) {
    b->hprev->hnext = b->hnext;
    b->hnext->hprev = b->hprev;
    b->qprev->qnext = b->qnext;
    b->qnext->qprev = b->qprev;
}

// Links a page at the front of its bucket and the most-recent end of the queue.
static void mpool_link(mpool_cache_t *mp, mpool_bkt_t *b) {
    // With 128 buckets, pages 1 and 129 share bucket 0. mpool_lookup must use the same formula.
    mpool_bkt_t *h = &mp->hqh[(b->pgno - 1) % MPOOL_HASHSIZE];
    b->hnext = h->hnext;
    b->hprev = h;
    h->hnext->hprev = b;
    h->hnext = b;
    mpool_bkt_t *q = &mp->lqh;
    b->qprev = q->qprev;
    b->qnext = q;
    q->qprev->qnext = b;
    q->qprev = b;
}

// Works only for page pointers from this cache, where the header lies directly before the page
// bytes.
mpool_bkt_t *mpool_header(uint8_t *page) {
    return reinterpret_cast<mpool_bkt_t *>(page - sizeof(mpool_bkt_t));
}

mpool_cache_t *mpool_create(kl_value_t stream, const kl_dbtree_stream_ops_t *ops, uint32_t pagesize,
                            uint32_t maxcache) {
    int64_t size = ops->seek(stream, 0, 2);
    if (size < 0) return nullptr;
    mpool_cache_t *mp = static_cast<mpool_cache_t *>(calloc(1, sizeof(mpool_cache_t)));
    if (mp == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    mpool_list_init_q(&mp->lqh);
    for (auto &h : mp->hqh) mpool_list_init_h(&h);
    // An incomplete page at the end is not counted: 10000 bytes in pages of 4096 give 2.
    int64_t n = size / pagesize;
    mp->npages = n > (int64_t)KL_DB_MAX_PGNO ? KL_DB_MAX_PGNO : (kl_pgno_t)n;
    mp->pagesize = pagesize;
    mp->maxcache = maxcache;
    mp->stream = stream;
    mp->ops = ops;
    return mp;
}

void mpool_set_filters(mpool_cache_t *mp, mpool_filter_fn pgin, mpool_filter_fn pgout, void *cookie) {
    mp->pgin = pgin;
    mp->pgout = pgout;
    mp->pgcookie = cookie;
}

// The filters convert the page in place, so it must be converted back afterwards. The dirty bit
// goes only after a complete write, which lets a later flush try again.
static int mpool_write_page(mpool_cache_t *mp, mpool_bkt_t *b) {
    if (mp->pgout) mp->pgout(mp->pgcookie, b->pgno, b->page);
    // Widened before multiplying, since the offset may pass 32 bits.
    int64_t off = (int64_t)b->pgno * mp->pagesize;
    int ok = mp->ops->seek(mp->stream, off, 0) == off &&
             mp->ops->write(mp->stream, b->page, mp->pagesize) == (kl_int_t)mp->pagesize;
    // The cached copy goes back to memory order either way.
    if (mp->pgin) mp->pgin(mp->pgcookie, b->pgno, b->page);
    if (!ok) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    b->flags &= (uint8_t)~MPOOL_DIRTY;
    return 0;
}

static mpool_bkt_t *mpool_alloc_bkt(mpool_cache_t *mp) {
    // Header and page are one allocation, so a single free releases both.
    mpool_bkt_t *b = static_cast<mpool_bkt_t *>(malloc(sizeof(mpool_bkt_t) + mp->pagesize));
    if (b == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    b->page = reinterpret_cast<uint8_t *>(b + 1);
    b->flags = 0;
    mp->curcache++;
    return b;
}

// maxcache is a target, not a hard limit: when all pages are pinned or held, one more buffer is
// allocated. A failed write-back leaves the page cached and dirty. The buffer returned is in no
// list, so the caller must link or free it.
static mpool_bkt_t *mpool_take_buffer(mpool_cache_t *mp) {
    if (mp->curcache < mp->maxcache) return mpool_alloc_bkt(mp);
    for (mpool_bkt_t *b = mp->lqh.qnext; b != &mp->lqh; b = b->qnext) {
        if (b->flags & (MPOOL_PINNED | MPOOL_HELD)) continue;
        if ((b->flags & MPOOL_DIRTY) && mpool_write_page(mp, b) != 0) return nullptr;
        mpool_unlink(b);
        b->flags = 0;
        return b;
    }
    return mpool_alloc_bkt(mp);
}

static mpool_bkt_t *mpool_lookup(mpool_cache_t *mp, kl_pgno_t pgno) {
    mpool_bkt_t *h = &mp->hqh[(pgno - 1) % MPOOL_HASHSIZE];
    for (mpool_bkt_t *b = h->hnext; b != h; b = b->hnext)
        if (b->pgno == pgno) return b;
    return nullptr;
}

uint8_t *mpool_fetch_page(mpool_cache_t *mp, kl_pgno_t pgno, unsigned flags) {
    if (pgno >= mp->npages) {
        errno = EINVAL;
        return nullptr;
    }
    mpool_bkt_t *b = mpool_lookup(mp, pgno);
    if (b != nullptr) {
        mpool_unlink(b);
        mpool_link(mp, b);
        // The pin is a single bit, not a count: one release unpins the page however often it was
        // fetched.
        b->flags |= MPOOL_PINNED;
        return b->page;
    }
    b = mpool_take_buffer(mp);
    if (b == nullptr) return nullptr;
    int64_t off = (int64_t)pgno * mp->pagesize;
    kl_int_t n = -1;
    errno = 0;
    if (mp->ops->seek(mp->stream, off, 0) == off) n = mp->ops->read(mp->stream, b->page, mp->pagesize);
    if (n != (kl_int_t)mp->pagesize) {
        // A short read is reported as EINVAL, a failure without an errno as EIO.
        if (n >= 0 || errno == 0) errno = n >= 0 ? EINVAL : EIO;
        // The buffer goes back as a free one.
        free(b);
        mp->curcache--;
        return nullptr;
    }
    b->pgno = pgno;
    b->flags = MPOOL_PINNED;
    mpool_link(mp, b);
    if (mp->pgin) mp->pgin(mp->pgcookie, pgno, b->page);
    return b->page;
}

// Gives out the next page number without touching the stream. The bytes are whatever the buffer
// held, so the caller must fill them and release the page as dirty.
uint8_t *mpool_new(mpool_cache_t *mp, kl_pgno_t *pgno) {
    if (mp->npages == KL_DB_MAX_PGNO) {
        errno = EFBIG;
        return nullptr;
    }
    mpool_bkt_t *b = mpool_take_buffer(mp);
    if (b == nullptr) return nullptr;
    *pgno = b->pgno = mp->npages++;
    b->flags = MPOOL_PINNED;
    mpool_link(mp, b);
    return b->page;
}

void mpool_release_page(mpool_cache_t *mp, uint8_t *page, unsigned flags) {
    mpool_bkt_t *b = mpool_header(page);
    b->flags &= (uint8_t)~MPOOL_PINNED;
    // A release can set the dirty bit but not clear it.
    if (flags & MPOOL_DIRTY_RELEASE) b->flags |= MPOOL_DIRTY;
}

// Discards pages from this number on without writing them, even pinned or dirty ones; pointers
// into them become invalid.
void mpool_drop_new(mpool_cache_t *mp, kl_pgno_t from) {
    for (kl_pgno_t p = from; p < mp->npages; p++) {
        mpool_bkt_t *b = mpool_lookup(mp, p);
        if (b == nullptr) continue;
        mpool_unlink(b);
        free(b);
        mp->curcache--;
    }
    if (from < mp->npages) mp->npages = from;
}

int mpool_flush(mpool_cache_t *mp) {
    for (mpool_bkt_t *b = mp->lqh.qnext; b != &mp->lqh; b = b->qnext)
        if ((b->flags & MPOOL_DIRTY) && mpool_write_page(mp, b) != 0) return -1;
    // The sync follows the writes so that it covers them. The first failed write ends the flush
    // and leaves the remaining pages dirty.
    return mp->ops->sync(mp->stream) == 0 ? 0 : -1;
}

// Writes nothing back: changes not flushed before are lost.
void mpool_destroy(mpool_cache_t *mp) {
    mpool_bkt_t *b = mp->lqh.qnext;
    while (b != &mp->lqh) {
        mpool_bkt_t *next = b->qnext;
        free(b);
        b = next;
    }
    free(mp);
}
