// Caches and the least-recently-used classes.
#include "toolkit/core/nu_cache.h"
#include <string.h>

// Entries.

uint32_t nu_cache_entry_get_size(uint32_t node_size) { return node_size + (uint32_t)sizeof(nu_cache_entry_t); }

// The header must be filled before anything else uses the entry: node_size is what leads from the
// entry back to its record, and a non-NULL cache is how lru_add recognises an entry already in
// use.
void nu_cache_entry_init(nu_cache_entry_t *entry, const nu_cache_t *cache, uint32_t node_size) {
    NU_CHECK_NULL(entry);
    entry->cache = cache;
    entry->node_size = node_size;
    entry->ref_cnt = 0;
    entry->invalid = 0;
}

// Makes a standalone block of record plus header, with both zeroed first. It has no room for the
// list pointer that the LRU classes keep behind the header; their blocks come from nu_rb_insert
// instead.
nu_cache_entry_t *nu_cache_entry_alloc(uint32_t node_size, const nu_cache_t *cache) {
    uint8_t *block = static_cast<uint8_t *>(nu_malloc_zeroed(nu_cache_entry_get_size(node_size)));
    nu_cache_entry_t *entry = reinterpret_cast<nu_cache_entry_t *>(block + node_size);
    nu_cache_entry_init(entry, cache, node_size);
    return entry;
}

// The entry pointer lies inside the block, so the address to free is the record's start. Record
// and header go together, and neither may be read afterwards.
void nu_cache_entry_delete(nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    nu_free(nu_cache_entry_get_data(entry));
}

void *nu_cache_entry_get_data(nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    return reinterpret_cast<uint8_t *>(entry) - entry->node_size;
}

// Inverse of nu_cache_entry_get_data. With node_size 24 the header starts at byte 24 of the block,
// and going back 24 bytes from it gives the record again, so both sides must use the same
// node_size.
nu_cache_entry_t *nu_cache_entry_get_entry(void *data, uint32_t node_size) {
    NU_CHECK_NULL(data);
    return reinterpret_cast<nu_cache_entry_t *>(static_cast<uint8_t *>(data) + node_size);
}

const nu_cache_t *nu_cache_entry_get_cache(const nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    return entry->cache;
}
uint32_t nu_cache_entry_get_node_size(nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    return entry->node_size;
}
void nu_cache_entry_ref_inc(nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    entry->ref_cnt++;
}
// Stops at zero, so a surplus release cannot make the count negative and block the tests for zero
// in lru_victim and nu_cache_release.
void nu_cache_entry_ref_dec(nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    if (entry->ref_cnt > 0) entry->ref_cnt--;
}
int32_t nu_cache_entry_get_ref(nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    return entry->ref_cnt;
}
void nu_cache_entry_set_invalid(nu_cache_entry_t *entry, bool is_invalid) {
    NU_CHECK_NULL(entry);
    entry->invalid = is_invalid;
}
bool nu_cache_entry_is_invalid(nu_cache_entry_t *entry) {
    NU_CHECK_NULL(entry);
    return entry->invalid;
}
// Takes a reference along with the pointer, which keeps lru_victim from choosing the entry while
// the caller uses the record.
void *nu_cache_entry_acquire_data(nu_cache_entry_t *entry) {
    nu_cache_entry_ref_inc(entry);
    return nu_cache_entry_get_data(entry);
}
// Gives back the reference and nothing more. An orphaned entry is freed by nu_cache_release, not
// here, even if this call brings its count to zero.
void nu_cache_entry_release_data(nu_cache_entry_t *entry, void *user_data) { nu_cache_entry_ref_dec(entry); }

// Entries dropped while referenced: out of the class, kept reachable from
// the cache record by their blocks' starts until their last release.
static void orphan_add(nu_cache_t *cache, nu_cache_entry_t *entry) {
    // This flag is what later tells nu_cache_release to free the entry once its count reaches
    // zero, as no class will evict it any more.
    entry->invalid = 1;
    // Out of the class, the block is reachable only through this start
    // pointer until the list holds it: it must stay live across the
    // allocation (the entry pointer, inside the block, keeps nothing).
    void *volatile block = nu_cache_entry_get_data(entry);
    void **node = static_cast<void **>(nu_ll_push_back(&cache->orphans));
    *node = block;
}

static bool orphan_remove(nu_cache_t *cache, nu_cache_entry_t *entry) {
    void *block = nu_cache_entry_get_data(entry);
    for (void **n = static_cast<void **>(nu_ll_first(&cache->orphans)); n != NULL;
         n = static_cast<void **>(nu_ll_next(&cache->orphans, n))) {
        if (*n == block) {
            // Unlinking reads and rewrites links stored inside the node, so it has to come before
            // the free.
            nu_ll_unlink(&cache->orphans, n);
            nu_free(n);
            return true;
        }
    }
    return false;
}

// An entry out of its class: freed now, or orphaned while referenced.
static void entry_retire(nu_cache_t *cache, nu_cache_entry_t *entry, void *user_data) {
    if (entry->ref_cnt > 0) {
        orphan_add(cache, entry);
        return;
    }
    // The callback needs the record intact to release what it holds, so it runs before the block
    // is deleted. The caller must already have taken the entry out of the class, or the tree would
    // keep pointing at freed memory.
    if (cache->ops.free_cb != NULL) cache->ops.free_cb(nu_cache_entry_get_data(entry), user_data);
    nu_cache_entry_delete(entry);
}

// Cache.

// Whether the cache is one not yet destroyed.
static bool cache_live(const nu_cache_t *cache) {
    NU_CHECK_NULL(cache);
    // The class pointer doubles as the liveness mark, since nu_cache_destroy clears it.
    return cache->clz != NULL;
}

// The class allocates the record, because its own structure may be larger than nu_cache_t. The
// common fields are filled before init_cb runs, since lru_init reads the callbacks, node size and
// maximum from them. Returns NULL when init_cb refuses, as it does for a max_size of 0.
nu_cache_t *nu_cache_create(const nu_cache_class_t *clz, size_t node_size, size_t max_size, nu_cache_ops_t ops) {
    NU_CHECK_NULL(clz);
    nu_cache_t *cache = clz->alloc_cb();
    NU_CHECK(cache != NULL, "cache allocation failed");
    cache->clz = clz;
    cache->node_size = (uint32_t)node_size;
    cache->max_size = (uint32_t)max_size;
    cache->size = 0;
    cache->ops = ops;
    nu_ll_setup(&cache->orphans, sizeof(void *));
    if (!clz->init_cb(cache)) {
        nu_free(cache);
        return NULL;
    }
    // Set up after init_cb has succeeded, so the failure path above has no mutex to delete.
    nu_mutex_init(&cache->lock);
    return cache;
}

// The entries go; the record is left to the collector, since referenced
// entries and the script that made the cache may still point at it. Without
// its class every later call on it does nothing, but a release of an entry
// still referenced at the destroy frees that entry through the callbacks.
void nu_cache_destroy(nu_cache_t *cache, void *user_data) {
    if (!cache_live(cache)) return;
    nu_mutex_lock(&cache->lock);
    cache->clz->destroy_cb(cache, user_data);
    nu_mutex_unlock(&cache->lock);
    nu_mutex_delete(&cache->lock);
    cache->clz = NULL;
    // The size getters do not check whether the cache is live. With both values cleared they
    // report 0 after a destroy, and the free size is 0 - 0 = 0.
    cache->size = 0;
    cache->max_size = 0;
}

nu_cache_entry_t *nu_cache_acquire(nu_cache_t *cache, const void *key, void *user_data) {
    NU_CHECK_NULL(key);
    if (!cache_live(cache)) return NULL;
    nu_mutex_lock(&cache->lock);
    // get_cb takes no reference itself. Adding it under the same lock keeps a concurrent
    // nu_cache_drop or nu_cache_drop_all from freeing the entry between the lookup and the return.
    nu_cache_entry_t *e = cache->clz->get_cb(cache, key, user_data);
    if (e != NULL) nu_cache_entry_ref_inc(e);
    nu_mutex_unlock(&cache->lock);
    return e;
}

// Must be called with the lock held and after a lookup has missed. Returns the new entry with no
// reference yet, or NULL when the record can't fit or the remaining entries are all referenced.
static nu_cache_entry_t *make_room_and_add(nu_cache_t *cache, const void *key, void *user_data) {
    nu_cache_reserve_cond_t cond = cache->clz->reserve_cond_cb(cache, key, 0, user_data);
    if (cond == NU_CACHE_RESERVE_COND_TOO_LARGE || cond == NU_CACHE_RESERVE_COND_ERROR) return NULL;
    // One victim may not be enough when sizes vary, so the condition is asked again after each
    // eviction. The loop ends because an eviction removes an entry, and a failed one returns.
    while (cond == NU_CACHE_RESERVE_COND_NEED_VICTIM) {
        if (!nu_cache_evict_one(cache, user_data)) return NULL;
        cond = cache->clz->reserve_cond_cb(cache, key, 0, user_data);
    }
    return cache->clz->add_cb(cache, key, user_data);
}

// Does not run create_cb: the record is a plain copy of the key. Use nu_cache_acquire_or_create
// when a new record has to be filled in.
nu_cache_entry_t *nu_cache_add(nu_cache_t *cache, const void *key, void *user_data) {
    NU_CHECK_NULL(key);
    if (!cache_live(cache)) return NULL;
    nu_mutex_lock(&cache->lock);
    // A present key keeps its one entry, with one more reference.
    nu_cache_entry_t *e = cache->clz->get_cb(cache, key, user_data);
    if (e == NULL) e = make_room_and_add(cache, key, user_data);
    if (e != NULL) nu_cache_entry_ref_inc(e);
    nu_mutex_unlock(&cache->lock);
    return e;
}

nu_cache_entry_t *nu_cache_acquire_or_create(nu_cache_t *cache, const void *key, void *user_data) {
    NU_CHECK_NULL(key);
    if (!cache_live(cache)) return NULL;
    nu_mutex_lock(&cache->lock);
    nu_cache_entry_t *e = cache->clz->get_cb(cache, key, user_data);
    if (e != NULL) {
        nu_cache_entry_ref_inc(e);
        nu_mutex_unlock(&cache->lock);
        return e;
    }
    e = make_room_and_add(cache, key, user_data);
    if (e != NULL) {
        // The record already holds the key's bytes here and create_cb completes it. The reference
        // is added after it succeeds, so the failure branch deletes an entry nobody holds.
        if (cache->ops.create_cb == NULL || cache->ops.create_cb(nu_cache_entry_get_data(e), user_data)) {
            nu_cache_entry_ref_inc(e);
        } else {
            // Taken out of the class before the delete, so tree, list and size no longer count it.
            // free_cb is not called, so a create_cb that fails must itself release whatever it had
            // acquired.
            cache->clz->remove_cb(cache, e, user_data);
            nu_cache_entry_delete(e);
            e = NULL;
        }
    }
    nu_mutex_unlock(&cache->lock);
    return e;
}

// Does not require a live cache, because an entry orphaned by nu_cache_destroy still needs its
// last release.
void nu_cache_release(nu_cache_t *cache, nu_cache_entry_t *entry, void *user_data) {
    NU_CHECK_NULL(cache);
    NU_CHECK_NULL(entry);
    nu_mutex_lock(&cache->lock);
    nu_cache_entry_ref_dec(entry);
    // An entry still in the class stays cached at zero references and merely becomes a possible
    // victim. One marked invalid has left the class, so its last holder frees it here.
    if (entry->ref_cnt == 0 && entry->invalid) {
        orphan_remove(cache, entry);
        if (cache->ops.free_cb != NULL) cache->ops.free_cb(nu_cache_entry_get_data(entry), user_data);
        nu_cache_entry_delete(entry);
    }
    nu_mutex_unlock(&cache->lock);
}

// Evicts until reserved_size fits beside the current content. With a maximum of 100 and a request
// for 150, unreferenced entries are evicted one by one, then no victim is left and NEED_VICTIM is
// returned, so callers must test the result for OK.
nu_cache_reserve_cond_t nu_cache_reserve(nu_cache_t *cache, uint32_t reserved_size, void *user_data) {
    if (!cache_live(cache)) return NU_CACHE_RESERVE_COND_ERROR;
    nu_mutex_lock(&cache->lock);
    nu_cache_reserve_cond_t cond;
    while ((cond = cache->clz->reserve_cond_cb(cache, NULL, reserved_size, user_data)) ==
           NU_CACHE_RESERVE_COND_NEED_VICTIM) {
        if (!nu_cache_evict_one(cache, user_data)) break;
    }
    nu_mutex_unlock(&cache->lock);
    return cond;
}

void nu_cache_drop(nu_cache_t *cache, const void *key, void *user_data) {
    NU_CHECK_NULL(key);
    if (!cache_live(cache)) return;
    nu_mutex_lock(&cache->lock);
    nu_cache_entry_t *e = cache->clz->get_cb(cache, key, user_data);
    if (e != NULL) {
        // Detach first, then retire: entry_retire may free the block, and remove_cb needs the
        // record to find its tree node.
        cache->clz->remove_cb(cache, e, user_data);
        entry_retire(cache, e, user_data);
    }
    nu_mutex_unlock(&cache->lock);
}

// Takes no lock, since nu_cache_reserve and make_room_and_add call it while holding it. The victim
// is freed without a check of its count, which relies on get_victim_cb returning unreferenced
// entries.
bool nu_cache_evict_one(nu_cache_t *cache, void *user_data) {
    if (!cache_live(cache)) return false;
    nu_cache_entry_t *victim = cache->clz->get_victim_cb(cache, user_data);
    if (victim == NULL) return false;
    cache->clz->remove_cb(cache, victim, user_data);
    if (cache->ops.free_cb != NULL) cache->ops.free_cb(nu_cache_entry_get_data(victim), user_data);
    nu_cache_entry_delete(victim);
    return true;
}

void nu_cache_drop_all(nu_cache_t *cache, void *user_data) {
    if (!cache_live(cache)) return;
    nu_mutex_lock(&cache->lock);
    cache->clz->drop_all_cb(cache, user_data);
    nu_mutex_unlock(&cache->lock);
}

// Evicts nothing by itself. A lowered limit takes effect at the next reserve check, which then
// asks for victims.
void nu_cache_set_max_size(nu_cache_t *cache, size_t max_size, void *user_data) {
    if (cache_live(cache)) cache->max_size = (uint32_t)max_size;
}
size_t nu_cache_get_max_size(nu_cache_t *cache, void *user_data) { return cache->max_size; }
size_t nu_cache_get_size(nu_cache_t *cache, void *user_data) { return cache->size; }
size_t nu_cache_get_free_size(nu_cache_t *cache, void *user_data) { return cache->max_size - cache->size; }
void nu_cache_set_compare_cb(nu_cache_t *cache, nu_cache_compare_cb_t cb, void *user_data) {
    if (!cache_live(cache)) return;
    cache->ops.compare_cb = cb;
    // The tree holds its own copy of the callback, and lru_get uses both, so they must change
    // together. Nodes already in the tree are not re-sorted: the new callback has to order them as
    // the old one did.
    if (cache->clz == &nu_cache_class_lru_rb_count || cache->clz == &nu_cache_class_lru_rb_size)
        reinterpret_cast<nu_cache_lru_rb_t *>(cache)->rb.compare = cb;
}
void nu_cache_set_create_cb(nu_cache_t *cache, nu_cache_create_cb_t cb, void *user_data) {
    if (cache_live(cache)) cache->ops.create_cb = cb;
}
void nu_cache_set_free_cb(nu_cache_t *cache, nu_cache_free_cb_t cb, void *user_data) {
    if (cache_live(cache)) cache->ops.free_cb = cb;
}

void nu_image_cache_drop(const void *src) {}
void nu_image_cache_resize(uint32_t new_size, bool evict_now) {}
void nu_image_header_cache_drop(const void *src) {}
void nu_image_header_cache_resize(uint32_t new_size, bool evict_now) {}

// The LRU classes: a tree of blocks (record, entry header, pointer to the
// list node) and a list of tree nodes, most recently used first.

static inline nu_cache_lru_rb_t *lru(nu_cache_t *c) { return reinterpret_cast<nu_cache_lru_rb_t *>(c); }
// Tree node, record and header are tied together here: the node's data points at the record, and
// the header follows it in the same block.
static inline nu_cache_entry_t *node_entry(nu_cache_t *c, nu_rb_node_t *n) {
    return nu_cache_entry_get_entry(n->data, c->node_size);
}
// The block's trailing pointer to its list node (at any alignment).
static inline void *node_ll_get(nu_cache_t *c, void *data) {
    void *p;
    memcpy(&p, static_cast<uint8_t *>(data) + c->node_size + sizeof(nu_cache_entry_t), sizeof p);
    return p;
}
static inline void node_ll_set(nu_cache_t *c, void *data, void *ll_node) {
    memcpy(static_cast<uint8_t *>(data) + c->node_size + sizeof(nu_cache_entry_t), &ll_node, sizeof ll_node);
}

// The cache is the first member of the larger structure, so one pointer serves as both types and
// nu_cache_create can free it as a nu_cache_t.
static nu_cache_t *lru_alloc(void) {
    return reinterpret_cast<nu_cache_t *>(nu_malloc_zeroed(sizeof(nu_cache_lru_rb_t)));
}

// Each entry weighs 1, which makes max_size a number of entries.
static uint32_t count_size(const void *) { return 1; }
// The weight is the record's first four bytes, read as an unsigned number. They must not change
// while the entry is cached: lru_add adds this value and lru_remove reads it again to subtract it.
static uint32_t field_size(const void *data) {
    uint32_t v;
    memcpy(&v, data, sizeof v);
    return v;
}

static bool lru_init(nu_cache_t *c, nu_cache_get_data_size_cb_t size_cb) {
    NU_CHECK(c->ops.compare_cb != NULL, "cache has no compare callback");
    NU_CHECK(c->ops.free_cb != NULL, "cache has no free callback");
    NU_CHECK(c->node_size != 0, "cache node size is 0");
    if (c->max_size == 0) return false;
    nu_cache_lru_rb_t *l = lru(c);
    // The tree allocates record, header and list pointer as one block, so an entry needs no
    // allocation of its own.
    nu_rb_init(&l->rb, c->ops.compare_cb, c->node_size + sizeof(nu_cache_entry_t) + sizeof(void *));
    nu_ll_setup(&l->ll, sizeof(void *));
    l->get_data_size_cb = size_cb;
    return true;
}
static bool lru_count_init(nu_cache_t *c) { return lru_init(c, count_size); }
static bool lru_size_init(nu_cache_t *c) { return lru_init(c, field_size); }

// A hit becomes the most recently used entry. The front one is compared first, so repeated lookups
// of the same key skip both the tree search and the relinking.
static nu_cache_entry_t *lru_get(nu_cache_t *c, const void *key, void *user_data) {
    nu_cache_lru_rb_t *l = lru(c);
    void **head = static_cast<void **>(nu_ll_first(&l->ll));
    if (head != NULL) {
        nu_rb_node_t *n = static_cast<nu_rb_node_t *>(*head);
        if (c->ops.compare_cb(key, n->data) == 0) return node_entry(c, n);
    }
    nu_rb_node_t *n = nu_rb_find(&l->rb, key);
    if (n == NULL) return NULL;
    nu_ll_relink_before(&l->ll, node_ll_get(c, n->data), nu_ll_first(&l->ll));
    return node_entry(c, n);
}

static nu_cache_entry_t *lru_add(nu_cache_t *c, const void *key, void *user_data) {
    nu_cache_lru_rb_t *l = lru(c);
    // The tree returns the existing node for an equal key, or a new one whose data is zeroed. A
    // NULL cache in the header therefore marks a new block.
    nu_rb_node_t *n = nu_rb_insert(&l->rb, (void *)key);
    nu_cache_entry_t *e = node_entry(c, n);
    if (e->cache != NULL) return e;  // already present
    // Copies the whole record, so the key must point at node_size readable bytes, not just at the
    // fields being compared. Until this is done, the new node holds zeros and would mislead a tree
    // search.
    memcpy(n->data, key, c->node_size);
    void **ll_node = static_cast<void **>(nu_ll_push_front(&l->ll));
    if (ll_node == NULL) {
        // Takes the half-made node out of the tree again, so tree and list keep holding the same
        // entries.
        nu_rb_drop_node(&l->rb, n);
        return NULL;
    }
    *ll_node = n;
    node_ll_set(c, n->data, ll_node);
    nu_cache_entry_init(e, c, c->node_size);
    c->size += l->get_data_size_cb(key);
    return e;
}

static void lru_remove(nu_cache_t *c, nu_cache_entry_t *entry, void *user_data) {
    nu_cache_lru_rb_t *l = lru(c);
    void *data = nu_cache_entry_get_data(entry);
    nu_rb_node_t *n = nu_rb_find(&l->rb, data);
    // The search goes by key and may find a different block with an equal key. Comparing addresses
    // ensures that just the entry passed in is removed.
    if (n == NULL || n->data != data) return;
    void *ll_node = node_ll_get(c, data);
    nu_ll_unlink(&l->ll, ll_node);
    nu_free(ll_node);
    node_ll_set(c, data, NULL);
    nu_rb_remove_node(&l->rb, n);
    // Removing the tree node does not free its data, so the record is still readable here. The
    // caller decides afterwards whether to free or orphan it.
    c->size -= l->get_data_size_cb(data);
}

// Searches the tree directly, so the list is not reordered for an entry about to leave. Takes no
// lock.
static void lru_drop(nu_cache_t *c, const void *key, void *user_data) {
    nu_cache_lru_rb_t *l = lru(c);
    nu_rb_node_t *n = nu_rb_find(&l->rb, key);
    if (n == NULL) return;
    nu_cache_entry_t *e = node_entry(c, n);
    lru_remove(c, e, user_data);
    entry_retire(c, e, user_data);
}

// Serves both as destroy and as drop-all. Unreferenced entries are freed at once, while referenced
// ones move to the orphan list and outlive the call.
static void lru_drop_all(nu_cache_t *c, void *user_data) {
    nu_cache_lru_rb_t *l = lru(c);
    void **ll_node = static_cast<void **>(nu_ll_first(&l->ll));
    while (ll_node != NULL) {
        // Read ahead, because the list node is unlinked and freed before the loop moves on.
        void **next = static_cast<void **>(nu_ll_next(&l->ll, ll_node));
        nu_rb_node_t *n = static_cast<nu_rb_node_t *>(*ll_node);
        // Removal zeroes the tree node, so the data pointer has to come from the return value.
        void *data = nu_rb_remove_node(&l->rb, n);
        node_ll_set(c, data, NULL);
        nu_ll_unlink(&l->ll, ll_node);
        nu_free(ll_node);
        entry_retire(c, nu_cache_entry_get_entry(data, c->node_size), user_data);
        ll_node = next;
    }
    l->rb.root = NULL;
    // Sizes are not subtracted entry by entry in the loop, so the total is reset here in one step.
    c->size = 0;
}

// Walks from the least recently used end towards the front and skips referenced entries. NULL
// means that the list is empty or everything in it is in use.
static nu_cache_entry_t *lru_victim(nu_cache_t *c, void *user_data) {
    nu_cache_lru_rb_t *l = lru(c);
    for (void **ll_node = static_cast<void **>(nu_ll_last(&l->ll)); ll_node != NULL;
         ll_node = static_cast<void **>(nu_ll_prev(&l->ll, ll_node))) {
        nu_cache_entry_t *e = node_entry(c, static_cast<nu_rb_node_t *>(*ll_node));
        if (e->ref_cnt == 0) return e;
    }
    return NULL;
}

static nu_cache_reserve_cond_t lru_reserve_cond(nu_cache_t *c, const void *key, size_t reserved_size,
                                                void *user_data) {
    uint64_t entry_size = key != NULL ? lru(c)->get_data_size_cb(key) : 0;
    // A record larger than the whole cache is refused up front. Asking for victims would empty the
    // cache and still not make room.
    if (entry_size > c->max_size) return NU_CACHE_RESERVE_COND_TOO_LARGE;
    // Summed in 64 bits so that large 32-bit sizes cannot wrap. With a maximum of 1000, a size of
    // 800 and a new record of 250, 1050 exceeds the limit; after a victim of 300 leaves, 500 + 250
    // = 750 fits.
    if ((uint64_t)c->size + reserved_size + entry_size > c->max_size) return NU_CACHE_RESERVE_COND_NEED_VICTIM;
    return NU_CACHE_RESERVE_COND_OK;
}

// Positional initialisers: the order must match the members of nu_cache_class_t. lru_drop_all
// fills both the destroy and the drop-all slot.
const nu_cache_class_t nu_cache_class_lru_rb_count = {
    lru_alloc, lru_count_init, lru_drop_all, lru_get, lru_add, lru_remove, lru_drop, lru_drop_all, lru_victim,
    lru_reserve_cond,
};

// Differs from the counting class in its init function alone, which selects field_size as the
// weight.
const nu_cache_class_t nu_cache_class_lru_rb_size = {
    lru_alloc, lru_size_init, lru_drop_all, lru_get, lru_add, lru_remove, lru_drop, lru_drop_all, lru_victim,
    lru_reserve_cond,
};
