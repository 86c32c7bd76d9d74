// The B-tree database engine and its page cache. All their records and
// pages live in C-allocator memory; the only outside reference they keep is
// the stream value the callbacks are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include "core/kelbo.h"

// Stream callbacks; failures return -1 with errno set.
struct kl_dbtree_stream_ops_t {
    kl_int_t (*read)(kl_value_t stream, void *buf, size_t n);
    kl_int_t (*write)(kl_value_t stream, const void *buf, size_t n);
    int64_t (*seek)(kl_value_t stream, int64_t offset, int whence);
    int (*sync)(kl_value_t stream);
};

// ---------------------------------------------------------------------------
// Page cache

typedef uint32_t kl_pgno_t;
constexpr kl_pgno_t KL_DB_MAX_PGNO = 0xFFFFFFFF;

struct mpool_bkt_t {
    mpool_bkt_t *hnext, *hprev;     // bucket chain
    mpool_bkt_t *qnext, *qprev;     // LRU queue
    uint8_t *page;
    kl_pgno_t pgno;
    uint8_t flags;
};

enum : uint8_t {
    MPOOL_DIRTY = 0x01,
    MPOOL_PINNED = 0x02,
    MPOOL_HELD = 0x04,              // changed by the operation in progress: never evicted
    MPOOL_CHECKED = 0x08,           // the engine has checked this copy as a tree page
};

typedef void (*mpool_filter_fn)(void *cookie, kl_pgno_t pgno, uint8_t *page);

constexpr unsigned MPOOL_HASHSIZE = 128;

struct mpool_cache_t {
    mpool_bkt_t lqh;                // LRU queue head (only the queue links are used)
    mpool_bkt_t hqh[MPOOL_HASHSIZE];
    uint32_t curcache, maxcache;
    kl_pgno_t npages;
    uint32_t pagesize;
    kl_value_t stream;
    const kl_dbtree_stream_ops_t *ops;
    mpool_filter_fn pgin, pgout;
    void *pgcookie;
};

mpool_cache_t *mpool_create(kl_value_t stream, const kl_dbtree_stream_ops_t *ops, uint32_t pagesize,
                            uint32_t maxcache);
void mpool_set_filters(mpool_cache_t *mp, mpool_filter_fn pgin, mpool_filter_fn pgout, void *cookie);
uint8_t *mpool_fetch_page(mpool_cache_t *mp, kl_pgno_t pgno, unsigned flags);
uint8_t *mpool_new(mpool_cache_t *mp, kl_pgno_t *pgno);
void mpool_release_page(mpool_cache_t *mp, uint8_t *page, unsigned flags);
int mpool_flush(mpool_cache_t *mp);
void mpool_destroy(mpool_cache_t *mp);
// Helpers of the engine's undo: the header of a cached page, and dropping
// the never-written pages from `from` on (the file shrinks back to them).
mpool_bkt_t *mpool_header(uint8_t *page);
void mpool_drop_new(mpool_cache_t *mp, kl_pgno_t from);

constexpr unsigned MPOOL_DIRTY_RELEASE = 0x01;

// ---------------------------------------------------------------------------
// Engine

struct kl_dbt_t {
    const void *data;
    size_t size;
};

struct kl_dbtree_info_t {
    uint32_t flags;             // 1: duplicate keys allowed
    uint32_t cachesize;
    uint32_t maxkeypage;
    uint32_t minkeypage;
    uint32_t psize;
    int (*compare)(const kl_dbt_t *, const kl_dbt_t *);
    size_t (*prefix)(const kl_dbt_t *, const kl_dbt_t *);
    int lorder;
};

struct kl_btree_t;
struct kl_dbtree_t {
    int type;
    int (*close)(kl_dbtree_t *);
    int (*del)(kl_dbtree_t *, const kl_dbt_t *, unsigned);
    int (*get)(kl_dbtree_t *, const kl_dbt_t *, kl_dbt_t *, unsigned);
    int (*put)(kl_dbtree_t *, kl_dbt_t *, const kl_dbt_t *, unsigned);
    int (*seq)(kl_dbtree_t *, kl_dbt_t *, kl_dbt_t *, unsigned);
    int (*sync)(kl_dbtree_t *, unsigned);
    kl_btree_t *internal;
    int (*fd)(kl_dbtree_t *);
};

enum : unsigned {
    KL_DB_CURSOR = 1,
    KL_DB_FIRST = 3,
    KL_DB_LAST = 6,
    KL_DB_NEXT = 7,
    KL_DB_NOOVERWRITE = 8,
    KL_DB_PREV = 9,
    KL_DB_SETCURSOR = 1,
};

kl_dbtree_t *kl_dbtree_open(kl_value_t stream, const kl_dbtree_stream_ops_t *ops, const kl_dbtree_info_t *info,
                            int dflags);
// Syncs and frees; a failed sync leaves the database open.
int kl_dbtree_close(kl_dbtree_t *db);
// Frees without writing anything.
void kl_dbtree_discard(kl_dbtree_t *db);
int kl_dbtree_get(kl_dbtree_t *db, const kl_dbt_t *key, kl_dbt_t *data, unsigned flags);
int kl_dbtree_put(kl_dbtree_t *db, kl_dbt_t *key, const kl_dbt_t *data, unsigned flags);
int kl_dbtree_delete(kl_dbtree_t *db, const kl_dbt_t *key, unsigned flags);
int kl_dbtree_seq(kl_dbtree_t *db, kl_dbt_t *key, kl_dbt_t *data, unsigned flags);
int kl_dbtree_sync(kl_dbtree_t *db, unsigned flags);
int kl_dbtree_default_compare(const kl_dbt_t *a, const kl_dbt_t *b);
size_t kl_dbtree_default_prefix(const kl_dbt_t *a, const kl_dbt_t *b);
// The comparison the tree uses, for range ends.
int kl_dbtree_key_compare(kl_dbtree_t *db, const kl_dbt_t *a, const kl_dbt_t *b);
