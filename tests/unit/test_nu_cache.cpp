// Caches: eviction order, references, drop, and the records kept alive by
// references after they leave the cache.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_cache.h"
#include "core/gc.h"
#include <vector>

namespace {
// Test record held in the caches. Identity rests on key alone, through rec_compare, so a record
// built with only the right key finds an entry whatever its size and payload. The payload tells a
// record filled by rec_create from one the test wrote itself.
struct rec_t {
    uint32_t size;  // the size class's measure
    uint32_t key;
    uint32_t payload;
};

// Keys in the order rec_free ran, so tests can check both which records went and when. It outlives
// a single test; make_cache empties it.
std::vector<uint32_t> freed;
// Set to false, it makes rec_create report failure after the payload has already been written.
bool create_ok = true;

// Subtracting two comparisons yields exactly 1, 0 or -1. A plain x - y would wrap for unsigned
// keys, and narrowed to int8_t a difference of 256 would read as equal.
int8_t rec_compare(const void *a, const void *b) {
    uint32_t x = static_cast<const rec_t *>(a)->key, y = static_cast<const rec_t *>(b)->key;
    return (int8_t)((x > y) - (x < y));
}
void rec_free(void *node, void *) { freed.push_back(static_cast<rec_t *>(node)->key); }
bool rec_create(void *node, void *) {
    static_cast<rec_t *>(node)->payload = 0xC0DE;
    return create_ok;
}

// Resets the shared log and the create switch first, so a test that failed halfway cannot
// influence the next one.
nu_cache_t *make_cache(const nu_cache_class_t *clz, uint32_t max) {
    freed.clear();
    create_ok = true;
    nu_cache_ops_t ops = {rec_compare, rec_create, rec_free};
    return nu_cache_create(clz, sizeof(rec_t), max, ops);
}

// The payload starts at 0, so finding 0xC0DE later proves that rec_create ran.
rec_t key(uint32_t k, uint32_t size = 1) { return {size, k, 0}; }

// Counts the list nodes through the concrete struct, so it is valid only for the lru_rb classes.
// It is independent of the reported size and would reveal a node left behind.
uint32_t list_count(nu_cache_t *c) { return nu_ll_count(&reinterpret_cast<nu_cache_lru_rb_t *>(c)->ll); }
}  // namespace

TEST_F(NuTest, CacheEvictsLeastRecentlyUsed) {
    nu_cache_t *c = make_cache(&nu_cache_class_lru_rb_count, 2);
    rec_t k1 = key(1), k2 = key(2), k3 = key(3);
    // Adding returns the entry with a reference held by the caller. Releasing it at once leaves
    // the record cached but open to eviction.
    nu_cache_release(c, nu_cache_add(c, &k1, nullptr), nullptr);
    nu_cache_release(c, nu_cache_add(c, &k2, nullptr), nullptr);
    nu_cache_entry_t *e1 = nu_cache_acquire(c, &k1, nullptr);  // 1 becomes the most recent
    ASSERT_NE(e1, nullptr);
    nu_cache_release(c, e1, nullptr);
    nu_cache_release(c, nu_cache_add(c, &k3, nullptr), nullptr);
    EXPECT_EQ(freed, std::vector<uint32_t>{2});
    EXPECT_EQ(nu_cache_acquire(c, &k2, nullptr), nullptr);
    // With every entry referenced there is no room.
    nu_cache_entry_t *a = nu_cache_acquire(c, &k1, nullptr), *b = nu_cache_acquire(c, &k3, nullptr);
    EXPECT_EQ(nu_cache_add(c, &k2, nullptr), nullptr);
    nu_cache_release(c, a, nullptr);
    nu_cache_release(c, b, nullptr);
    EXPECT_EQ(nu_cache_get_size(c, nullptr), 2u);
    nu_cache_destroy(c, nullptr);
    // Key 2 went by eviction; destroying the cache frees the remaining 1 and 3.
    EXPECT_EQ(freed.size(), 3u);
}

TEST_F(NuTest, CacheSizesAndCreate) {
    nu_cache_t *c = make_cache(&nu_cache_class_lru_rb_size, 100);
    // Sizes are chosen against the limit of 100: 101 can never fit, and 40 + 70 = 110 forces an
    // eviction.
    rec_t small = key(1, 40), huge = key(2, 101), mid = key(3, 70);
    nu_cache_release(c, nu_cache_add(c, &small, nullptr), nullptr);
    EXPECT_EQ(nu_cache_add(c, &huge, nullptr), nullptr);  // too large: nothing evicted
    EXPECT_TRUE(freed.empty());
    // Reserving only makes room and books nothing: after the 70 is really created, 100 - 70 = 30
    // is still reported free.
    EXPECT_EQ(nu_cache_reserve(c, 70, nullptr), NU_CACHE_RESERVE_COND_OK);
    EXPECT_EQ(freed, std::vector<uint32_t>{1});  // reserving 70 of 100 evicted the 40
    nu_cache_entry_t *e = nu_cache_acquire_or_create(c, &mid, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<rec_t *>(nu_cache_entry_get_data(e))->payload, 0xC0DEu);
    EXPECT_EQ(nu_cache_entry_get_ref(e), 1);
    EXPECT_EQ(nu_cache_get_free_size(c, nullptr), 30u);
    nu_cache_release(c, e, nullptr);
    create_ok = false;
    // Size 10 fits in the free 30, so the null result below comes from the failed create and not
    // from lack of room.
    rec_t other = key(4, 10);
    EXPECT_EQ(nu_cache_acquire_or_create(c, &other, nullptr), nullptr);
    EXPECT_EQ(nu_cache_get_size(c, nullptr), 70u);  // unchanged
    EXPECT_EQ(list_count(c), 1u);
    nu_cache_destroy(c, nullptr);

    nu_cache_t *count = make_cache(&nu_cache_class_lru_rb_count, 5);
    rec_t a = key(1), b = key(2);
    nu_cache_release(count, nu_cache_add(count, &a, nullptr), nullptr);
    nu_cache_release(count, nu_cache_add(count, &b, nullptr), nullptr);
    EXPECT_EQ(nu_cache_get_free_size(count, nullptr), 3u);
    nu_cache_destroy(count, nullptr);
    nu_cache_ops_t ops = {rec_compare, rec_create, rec_free};
    EXPECT_EQ(nu_cache_create(&nu_cache_class_lru_rb_count, sizeof(rec_t), 0, ops), nullptr);
    // Without a free callback, creation must produce a non-empty message.
    ops.free_cb = nullptr;
    EXPECT_NE(nu_check_message([&] { nu_cache_create(&nu_cache_class_lru_rb_count, sizeof(rec_t), 4, ops); }), "");
}

TEST_F(NuTest, CacheAddingAPresentKeySharesTheEntry) {
    nu_cache_t *c = make_cache(&nu_cache_class_lru_rb_count, 4);
    rec_t k = key(7);
    nu_cache_entry_t *e1 = nu_cache_add(c, &k, nullptr);
    // The second add finds the key and takes another reference on the same entry, so two releases
    // are needed before a drop can free it.
    nu_cache_entry_t *e2 = nu_cache_add(c, &k, nullptr);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(nu_cache_entry_get_ref(e1), 2);
    EXPECT_EQ(list_count(c), 1u);
    EXPECT_EQ(nu_cache_get_size(c, nullptr), 1u);
    nu_cache_release(c, e1, nullptr);
    nu_cache_release(c, e2, nullptr);
    nu_cache_drop(c, &k, nullptr);
    EXPECT_EQ(freed, std::vector<uint32_t>{7});
    EXPECT_EQ(list_count(c), 0u);
    nu_cache_destroy(c, nullptr);
}

// Fills the heap's free blocks with a pattern, so a freed record would show.
static void churn_heap() {
    // Collecting first turns unreachable records into free blocks that the loop can then
    // overwrite. The loop keeps no pointer to its 48-byte blocks, so the second collection can
    // reclaim them too.
    kl_port_collect_garbage();
    for (int i = 0; i < 2000; i++) {
        uint32_t *p = static_cast<uint32_t *>(nu_malloc(48));
        for (int k = 0; k < 12; k++) p[k] = 0xEEEEEEEE;
    }
    kl_port_collect_garbage();
}

TEST_F(NuTest, CacheDroppedReferencedEntryLivesUntilReleased) {
    nu_cache_t *c = make_cache(&nu_cache_class_lru_rb_count, 4);
    rec_t k = key(9);
    nu_cache_entry_t *e = nu_cache_add(c, &k, nullptr);
    rec_t *r = static_cast<rec_t *>(nu_cache_entry_get_data(e));
    // 1234 differs from both the initial 0 and the churn pattern, so a reused block cannot pass
    // for the live record.
    r->payload = 1234;
    r = nullptr;  // only the entry (an interior pointer) is held now
    // The drop hides the key from lookups at once, but rec_free waits for the release of the last
    // reference.
    nu_cache_drop(c, &k, nullptr);
    EXPECT_TRUE(freed.empty());
    EXPECT_TRUE(nu_cache_entry_is_invalid(e));
    EXPECT_EQ(nu_cache_acquire(c, &k, nullptr), nullptr);
    churn_heap();
    EXPECT_EQ(static_cast<rec_t *>(nu_cache_entry_get_data(e))->payload, 1234u);
    nu_cache_release(c, e, nullptr);
    EXPECT_EQ(freed, std::vector<uint32_t>{9});

    // Drop-all and destroy treat referenced entries the same way.
    rec_t k1 = key(1), k2 = key(2);
    // Key 1 stays referenced while key 2 is released, so dropping everything frees only 2 now.
    nu_cache_entry_t *held = nu_cache_add(c, &k1, nullptr);
    nu_cache_release(c, nu_cache_add(c, &k2, nullptr), nullptr);
    freed.clear();
    nu_cache_drop_all(c, nullptr);
    EXPECT_EQ(freed, std::vector<uint32_t>{2});
    // A dropped entry no longer counts towards the size, even while its holder keeps it alive.
    EXPECT_EQ(nu_cache_get_size(c, nullptr), 0u);
    rec_t k3 = key(3);
    nu_cache_entry_t *held2 = nu_cache_add(c, &k3, nullptr);
    nu_cache_destroy(c, nullptr);
    EXPECT_EQ(freed, std::vector<uint32_t>{2});
    churn_heap();
    EXPECT_EQ(static_cast<rec_t *>(nu_cache_entry_get_data(held2))->key, 3u);
    // Releasing through the destroyed cache still runs rec_free, in release order: 1, then 3.
    nu_cache_release(c, held, nullptr);
    nu_cache_release(c, held2, nullptr);
    EXPECT_EQ(freed, (std::vector<uint32_t>{2, 1, 3}));
}

// A destroyed cache stays a record its holder can still pass: every call
// on it does nothing, and destroying it again frees nothing twice.
TEST_F(NuTest, CacheDestroyedLeavesAHarmlessRecord) {
    nu_cache_t *c = make_cache(&nu_cache_class_lru_rb_size, 16);
    rec_t k1 = key(1, 4), k2 = key(2, 4);
    nu_cache_release(c, nu_cache_add(c, &k1, nullptr), nullptr);
    nu_cache_destroy(c, nullptr);
    EXPECT_EQ(freed, std::vector<uint32_t>{1});
    // Gives the destroyed cache's own memory a chance to be reused before the calls below read it.
    churn_heap();
    EXPECT_EQ(nu_cache_add(c, &k2, nullptr), nullptr);
    EXPECT_EQ(nu_cache_acquire(c, &k1, nullptr), nullptr);
    EXPECT_EQ(nu_cache_acquire_or_create(c, &k2, nullptr), nullptr);
    EXPECT_EQ(nu_cache_reserve(c, 4, nullptr), NU_CACHE_RESERVE_COND_ERROR);
    EXPECT_FALSE(nu_cache_evict_one(c, nullptr));
    nu_cache_drop(c, &k1, nullptr);
    nu_cache_drop_all(c, nullptr);
    nu_cache_set_max_size(c, 99, nullptr);
    nu_cache_set_free_cb(c, nullptr, nullptr);
    nu_cache_destroy(c, nullptr);
    EXPECT_EQ(nu_cache_get_size(c, nullptr), 0u);
    // Still 0 although 99 was set above: a destroyed cache ignores the new limit.
    EXPECT_EQ(nu_cache_get_max_size(c, nullptr), 0u);
    EXPECT_EQ(freed, std::vector<uint32_t>{1});
}

TEST_F(NuTest, CacheEntryHelpers) {
    nu_cache_entry_t *e = nu_cache_entry_alloc(12, nullptr);
    EXPECT_EQ(nu_cache_entry_get_size(12), 12u + sizeof(nu_cache_entry_t));
    // Getting from the data back to its entry needs the node size, which must be the one given at
    // allocation.
    EXPECT_EQ(nu_cache_entry_get_entry(nu_cache_entry_get_data(e), 12), e);
    nu_cache_entry_ref_dec(e);
    EXPECT_EQ(nu_cache_entry_get_ref(e), 0);  // never below 0
    nu_cache_entry_acquire_data(e);
    EXPECT_EQ(nu_cache_entry_get_ref(e), 1);
    nu_cache_entry_delete(e);
    EXPECT_NE(nu_check_message([] { nu_cache_entry_get_ref(nullptr); }), "");
}
