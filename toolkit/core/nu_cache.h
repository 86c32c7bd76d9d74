// Caches of fixed-size records keyed by the records themselves, with
// reference-counted entries and pluggable replacement classes; two
// least-recently-used classes (by count and by a byte total).
#pragma once

#include "toolkit/core/nu_containers.h"

// The LRU classes pass the key first and the stored record second: negative goes left in the tree,
// positive right, 0 means equal. Return small values rather than a difference, since 256 narrowed
// to int8_t becomes 0 and would count as a match.
typedef int8_t (*nu_cache_compare_cb_t)(const void *a, const void *b);
// Completes a record that already holds a copy of the key, with the cache's lock held. Returning
// false cancels the entry.
typedef bool (*nu_cache_create_cb_t)(void *node, void *user_data);
// Releases what the record refers to, not the record itself: the cache frees the block right after
// the call.
typedef void (*nu_cache_free_cb_t)(void *node, void *user_data);

// create_cb may be NULL, which leaves a new record as a copy of its key. The LRU classes insist on
// the other two.
typedef struct {
    nu_cache_compare_cb_t compare_cb;
    nu_cache_create_cb_t create_cb;
    nu_cache_free_cb_t free_cb;
} nu_cache_ops_t;

// On NEED_VICTIM the caller evicts one entry and asks again; TOO_LARGE and ERROR end an add
// without evicting.
typedef enum {
    NU_CACHE_RESERVE_COND_OK = 0,
    NU_CACHE_RESERVE_COND_TOO_LARGE = 1,
    NU_CACHE_RESERVE_COND_NEED_VICTIM = 2,
    NU_CACHE_RESERVE_COND_ERROR = 3,
} nu_cache_reserve_cond_t;

typedef struct nu_cache_t nu_cache_t;
typedef struct nu_cache_entry_t nu_cache_entry_t;

// What a replacement class supplies. Apart from nu_cache_create and a direct nu_cache_evict_one,
// the cache functions call these with the lock held, so an implementation must not take it again.
typedef struct {
    // Must return memory that begins with a nu_cache_t and can be released with nu_free.
    nu_cache_t *(*alloc_cb)(void);
    bool (*init_cb)(nu_cache_t *cache);
    void (*destroy_cb)(nu_cache_t *cache, void *user_data);
    // Returns the entry without adding a reference; the calling function does that.
    nu_cache_entry_t *(*get_cb)(nu_cache_t *cache, const void *key, void *user_data);
    nu_cache_entry_t *(*add_cb)(nu_cache_t *cache, const void *key, void *user_data);
    // Detaches the entry but leaves its block readable, because callers still pass the record to
    // free_cb and then delete it.
    void (*remove_cb)(nu_cache_t *cache, nu_cache_entry_t *entry, void *user_data);
    void (*drop_cb)(nu_cache_t *cache, const void *key, void *user_data);
    void (*drop_all_cb)(nu_cache_t *cache, void *user_data);
    // May return nothing but unreferenced entries, since the victim is freed without another
    // check.
    nu_cache_entry_t *(*get_victim_cb)(nu_cache_t *cache, void *user_data);
    // A NULL key asks about reserved_size alone.
    nu_cache_reserve_cond_t (*reserve_cond_cb)(nu_cache_t *cache, const void *key, size_t reserved_size,
                                               void *user_data);
} nu_cache_class_t;

struct nu_cache_t {
    // NULL once the cache is destroyed.
    const nu_cache_class_t *clz;
    uint32_t node_size;
    // In the same unit as size: entries for the counting class, the sum of the records' first
    // fields for the other.
    uint32_t max_size;
    uint32_t size;
    nu_cache_ops_t ops;
    nu_mutex_t lock;
    nu_ll_t orphans;    // blocks of entries dropped while referenced: freed at their last release
};

// Placed directly after a record of any size, so it carries no alignment.
struct __attribute__((packed)) nu_cache_entry_t {
    // NULL in a freshly zeroed block, which tells lru_add that the entry is new.
    const nu_cache_t *cache;
    int32_t ref_cnt;
    uint32_t node_size;
    // Set when the entry leaves its class while referenced, so that the last release frees it.
    uint32_t invalid : 1;
};

typedef uint32_t (*nu_cache_get_data_size_cb_t)(const void *data);

// The cache must stay the first member, because pointers are cast between the two types. Tree and
// list hold the same entries: one finds them by key, the other keeps their order of use.
typedef struct {
    nu_cache_t cache;
    nu_rb_t rb;
    nu_ll_t ll;
    nu_cache_get_data_size_cb_t get_data_size_cb;
} nu_cache_lru_rb_t;

extern const nu_cache_class_t nu_cache_class_lru_rb_count;
extern const nu_cache_class_t nu_cache_class_lru_rb_size;

uint32_t nu_cache_entry_get_size(uint32_t node_size);
nu_cache_entry_t *nu_cache_entry_alloc(uint32_t node_size, const nu_cache_t *cache);
void nu_cache_entry_init(nu_cache_entry_t *entry, const nu_cache_t *cache, uint32_t node_size);
void nu_cache_entry_delete(nu_cache_entry_t *entry);
void *nu_cache_entry_get_data(nu_cache_entry_t *entry);
nu_cache_entry_t *nu_cache_entry_get_entry(void *data, uint32_t node_size);
const nu_cache_t *nu_cache_entry_get_cache(const nu_cache_entry_t *entry);
uint32_t nu_cache_entry_get_node_size(nu_cache_entry_t *entry);
void nu_cache_entry_ref_inc(nu_cache_entry_t *entry);
void nu_cache_entry_ref_dec(nu_cache_entry_t *entry);
int32_t nu_cache_entry_get_ref(nu_cache_entry_t *entry);
void nu_cache_entry_set_invalid(nu_cache_entry_t *entry, bool is_invalid);
bool nu_cache_entry_is_invalid(nu_cache_entry_t *entry);
void *nu_cache_entry_acquire_data(nu_cache_entry_t *entry);
void nu_cache_entry_release_data(nu_cache_entry_t *entry, void *user_data);

nu_cache_t *nu_cache_create(const nu_cache_class_t *clz, size_t node_size, size_t max_size, nu_cache_ops_t ops);
void nu_cache_destroy(nu_cache_t *cache, void *user_data);
nu_cache_entry_t *nu_cache_acquire(nu_cache_t *cache, const void *key, void *user_data);
nu_cache_entry_t *nu_cache_add(nu_cache_t *cache, const void *key, void *user_data);
nu_cache_entry_t *nu_cache_acquire_or_create(nu_cache_t *cache, const void *key, void *user_data);
// Balances one successful acquire, add or acquire-or-create.
void nu_cache_release(nu_cache_t *cache, nu_cache_entry_t *entry, void *user_data);
nu_cache_reserve_cond_t nu_cache_reserve(nu_cache_t *cache, uint32_t reserved_size, void *user_data);
void nu_cache_drop(nu_cache_t *cache, const void *key, void *user_data);
bool nu_cache_evict_one(nu_cache_t *cache, void *user_data);
void nu_cache_drop_all(nu_cache_t *cache, void *user_data);
void nu_cache_set_max_size(nu_cache_t *cache, size_t max_size, void *user_data);
size_t nu_cache_get_max_size(nu_cache_t *cache, void *user_data);
size_t nu_cache_get_size(nu_cache_t *cache, void *user_data);
size_t nu_cache_get_free_size(nu_cache_t *cache, void *user_data);
void nu_cache_set_compare_cb(nu_cache_t *cache, nu_cache_compare_cb_t compare_cb, void *user_data);
void nu_cache_set_create_cb(nu_cache_t *cache, nu_cache_create_cb_t create_cb, void *user_data);
void nu_cache_set_free_cb(nu_cache_t *cache, nu_cache_free_cb_t free_cb, void *user_data);

void nu_image_cache_drop(const void *src);
void nu_image_cache_resize(uint32_t new_size, bool evict_now);
void nu_image_header_cache_drop(const void *src);
void nu_image_header_cache_resize(uint32_t new_size, bool evict_now);
