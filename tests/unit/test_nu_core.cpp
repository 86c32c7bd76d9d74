// Toolkit state record, memory front end, primitives, containers.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_math.h"
#include "core/gc.h"
#include <map>
#include <random>
#include <vector>

// Checks toolkit startup and shutdown, the allocator, byte and string helpers, and the list,
// array, tree and search code by comparing results with values worked out by hand or with a
// standard container. Tests on the NuTest fixture begin with the toolkit already initialized and
// share one state record, while the plain TEST cases call functions that need no such setup. List
// and tree tests go through helpers that walk the whole structure and check its links, so a broken
// pointer shows up right after the operation that caused it. The random tree runs use fixed seeds,
// which makes a failure repeatable.
TEST_F(NuTest, InitDeinitCycle) {
    nu_toolkit_state_t *st = NU_STATE;
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(nu_is_initialized());
    EXPECT_EQ(st->memory_zero, 0xA1B2C3D4u);
    EXPECT_EQ(st->layout_count, 3u);
    EXPECT_EQ(st->style_last_custom_prop_id, 140u);
    EXPECT_EQ(st->event_last_id, 61u);
    EXPECT_TRUE(st->style_refresh);
    EXPECT_TRUE(st->timer_state.nu_timer_run);
    EXPECT_EQ(nu_ll_count(&st->decoder_ll), 4u);
    EXPECT_NE(st->draw_info.unit_head, nullptr);
    EXPECT_NE(st->span_stack, nullptr);
    // Ten pixels of 4 bits are 40 bits, so a row takes 5 bytes with no padding added.
    EXPECT_EQ(nu_draw_buf_width_to_stride(10, NU_COLOR_FORMAT_A4), 5u);

    // A second init changes nothing.
    st->event_last_id = 99;
    nu_init();
    EXPECT_EQ(st->event_last_id, 99u);

    nu_deinit();
    EXPECT_FALSE(nu_is_initialized());
    EXPECT_TRUE(st->deinit_in_progress);
    nu_deinit();  // nothing happens
    nu_init();
    EXPECT_EQ(NU_STATE, st);  // the record stays for the process
    // The 99 planted above is gone, which shows that this init really rebuilt the state, unlike
    // the repeated init before the deinit.
    EXPECT_EQ(st->event_last_id, 61u);
    EXPECT_FALSE(st->deinit_in_progress);
}

TEST_F(NuTest, HeapUseAfterInitIsSmall) {
    // The fixture's own toolkit memory has to be released and collected first, otherwise the
    // baseline would already contain it and the difference would come out too small.
    nu_deinit();
    kl_port_collect_garbage();
    kl_heap_info_t before, after;
    kl_heap_stats(&before);
    nu_init();
    kl_heap_stats(&after);
    EXPECT_LE(after.used - before.used, 16384u);
}

TEST_F(NuTest, ZeroSizeWord) {
    void *z = nu_malloc(0);
    // All zero-size requests share the address of this word inside the state record, so callers
    // get a non-null pointer that is not a heap block.
    EXPECT_EQ(z, &NU_STATE->memory_zero);
    EXPECT_EQ(nu_malloc_zeroed(0), z);
    void *p = nu_malloc(24);
    EXPECT_EQ(nu_realloc(p, 0), z);
    nu_free(z);  // ignored
    EXPECT_EQ(nu_mem_test(), NU_RESULT_OK);
    // Growing from the zero-size word has to produce a new heap block, since the word itself has
    // no room for 40 bytes.
    uint8_t *q = static_cast<uint8_t *>(nu_realloc(z, 40));
    ASSERT_NE(q, z);
    memset(q, 0x5A, 40);
    EXPECT_GE(kl_heap_block_size(q), 40u);
    *static_cast<uint32_t *>(z) = 7;
    // The memory test compares the word with its expected pattern, so a stray write through a
    // zero-size pointer is detected.
    EXPECT_EQ(nu_mem_test(), NU_RESULT_INVALID);
    nu_mem_monitor_t mon;
    // Filling with 0xFF first means the zeros checked below must have been written by the call.
    memset(&mon, 0xFF, sizeof mon);
    nu_mem_monitor(&mon);
    EXPECT_EQ(mon.total_size, 0u);
    EXPECT_EQ(mon.used_pct, 0);
    EXPECT_EQ(mon.frag_pct, 0);
}

TEST_F(NuTest, ReallocKeepsContents) {
    uint8_t *p = static_cast<uint8_t *>(nu_malloc(10));
    for (int i = 0; i < 10; i++) p[i] = (uint8_t)i;
    p = static_cast<uint8_t *>(nu_realloc(p, 1000));
    for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], i);
}

TEST_F(NuTest, MemoryErrorCrossesToolkitFrames) {
    // Each block holds the previous one, so the collector frees none of them.
    void **chain = nullptr;
    kl_value_t exc = raised_by([&] {
        for (;;) {
            void **p = static_cast<void **>(nu_malloc(1 << 16));
            // The link sits in the first bytes of each 64 KiB block, so the newest pointer keeps
            // every older block reachable and the loop must end in an allocation failure.
            p[0] = chain;
            chain = p;
        }
    });
    // Letting go of the newest block makes the whole chain unreachable, so its memory can be
    // collected again.
    chain = nullptr;
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
}

TEST_F(NuTest, FailedChecksRaiseRuntimeError) {
    // Only this message is compared word for word; the two checks after it just have to raise some
    // message.
    EXPECT_EQ(nu_check_message([] { nu_timer_pause(nullptr); }), "toolkit check failed: timer is null");
    EXPECT_NE(nu_check_message([] { nu_rb_init(nullptr, nullptr, 4); }), "");
    EXPECT_NE(nu_check_message([] {
        nu_thread_t t;
        nu_thread_init(&t, NU_THREAD_PRIO_MID, nullptr, 0, nullptr);
    }), "");
    nu_mutex_t m;
    EXPECT_EQ(nu_mutex_lock(&m), NU_RESULT_OK);
}

TEST(NuPrimitives, MemoryAndStrings) {
    // Copies at every alignment pairing and length around the word paths.
    uint8_t src[96], dst[96];
    // The step of 7 gives 96 different byte values, so a copy that is shifted by even one byte
    // cannot compare equal.
    for (int i = 0; i < 96; i++) src[i] = (uint8_t)(i * 7 + 1);
    for (int so = 0; so < 8; so++)
        for (int dof = 0; dof < 8; dof++)
            for (int len : {0, 1, 15, 16, 17, 33, 64, 80}) {
                memset(dst, 0, sizeof dst);
                EXPECT_EQ(nu_memcpy(dst + dof, src + so, len), dst + dof);
                EXPECT_EQ(memcmp(dst + dof, src + so, len), 0);
                // The byte just past the copy must still be zero, which catches a word-wide store
                // running over the end. The largest case, offset 7 plus length 80, reads index 87
                // and stays inside the 96 bytes.
                EXPECT_EQ(dst[dof + len], 0);
            }
    for (int off = 0; off < 8; off++) {
        memset(dst, 0, sizeof dst);
        // Only the low byte of the value counts, so 0x1AB fills with 0xAB.
        nu_memset(dst + off, 0x1AB, 37);
        for (int i = 0; i < 96; i++) EXPECT_EQ(dst[i], i >= off && i < off + 37 ? 0xAB : 0) << i;
    }
    char text[16] = "abcdefgh";
    // Source and target overlap with the target higher, so a plain front-to-back byte copy would
    // smear the first 'a' across the text. The terminator is not moved; text[9] is already zero
    // from the initializer.
    nu_memmove(text + 1, text, 8);
    EXPECT_STREQ(text, "aabcdefgh");
    // The opposite overlap; 9 bytes take the terminator along.
    nu_memmove(text, text + 1, 9);
    EXPECT_STREQ(text, "abcdefgh");

    char buf[8] = "xxxxxxx";
    // The size includes the terminator, so size 1 leaves an empty string and size 8 below keeps
    // seven characters.
    nu_strncpy(buf, "hello", 1);
    EXPECT_EQ(buf[0], 0);
    nu_strncpy(buf, "hello world", sizeof buf);
    EXPECT_STREQ(buf, "hello w");
    EXPECT_LT(nu_strcmp("a", "b"), 0);
    EXPECT_EQ(nu_strcmp("abc", "abc"), 0);
    EXPECT_GT(nu_strcmp("\xff", "a"), 0);  // unsigned bytes
    // The result is the difference of the first unequal bytes, here the terminator minus 'c'.
    EXPECT_EQ(nu_strcmp("ab", "abc"), -'c');
}

TEST_F(NuTest, StrdupCopiesOntoHeap) {
    char *d = nu_strdup("toolkit");
    EXPECT_STREQ(d, "toolkit");
    EXPECT_GE(kl_heap_block_size(d), 8u);
    nu_free(d);
}

// Linked list.

static std::vector<int> ll_values(nu_ll_t *ll) {
    std::vector<int> v;
    for (void *n = nu_ll_first(ll); n != nullptr; n = nu_ll_next(ll, n)) v.push_back(*static_cast<int *>(n));
    // Inserting at the front turns the backward walk into forward order, so both vectors compare
    // directly and a wrong previous link is noticed.
    std::vector<int> back;
    for (void *n = nu_ll_last(ll); n != nullptr; n = nu_ll_prev(ll, n)) back.insert(back.begin(), *static_cast<int *>(n));
    EXPECT_EQ(v, back) << "forward and backward walks differ";
    return v;
}

static int *ll_add(nu_ll_t *ll, int v, bool front) {
    int *n = static_cast<int *>(front ? nu_ll_push_front(ll) : nu_ll_push_back(ll));
    *n = v;
    return n;
}

static int freed_nodes;
// The callback receives only the node, so the list it must unlink from is passed through this
// static, which has to be set before nu_ll_free_all.
static nu_ll_t *freeing_list;
static void free_node_cb(void *node) {
    nu_ll_unlink(freeing_list, node);
    nu_free(node);
    freed_nodes++;
}

TEST_F(NuTest, LinkedList) {
    nu_ll_t ll;
    nu_ll_setup(&ll, 12);
    // The requested 12 bytes are rounded up to 16.
    EXPECT_EQ(ll.n_size, 16u);
    EXPECT_TRUE(nu_ll_empty(&ll));
    int *one = ll_add(&ll, 1, false);
    // Removing the only node must clear both ends of the list.
    nu_ll_unlink(&ll, one);
    EXPECT_EQ(ll.head, nullptr);
    EXPECT_EQ(ll.tail, nullptr);

    int *a = ll_add(&ll, 1, false);
    int *b = ll_add(&ll, 2, false);
    int *c = ll_add(&ll, 3, false);
    ll_add(&ll, 0, true);
    EXPECT_EQ(ll_values(&ll), (std::vector<int>{0, 1, 2, 3}));
    *static_cast<int *>(nu_ll_insert_before(&ll, c)) = 9;
    *static_cast<int *>(nu_ll_insert_before(&ll, nu_ll_first(&ll))) = -1;
    EXPECT_EQ(ll_values(&ll), (std::vector<int>{-1, 0, 1, 2, 9, 3}));
    // A null position inserts nothing, whereas nu_ll_relink_before takes null to mean the tail.
    EXPECT_EQ(nu_ll_insert_before(&ll, nullptr), nullptr);

    nu_ll_relink_before(&ll, a, nullptr);  // to the tail
    EXPECT_EQ(ll_values(&ll), (std::vector<int>{-1, 0, 2, 9, 3, 1}));
    nu_ll_relink_before(&ll, b, nu_ll_next(&ll, b));  // before its own successor: no change
    EXPECT_EQ(ll_values(&ll), (std::vector<int>{-1, 0, 2, 9, 3, 1}));
    nu_ll_relink_before(&ll, a, nu_ll_first(&ll));  // to the head
    EXPECT_EQ(ll_values(&ll), (std::vector<int>{1, -1, 0, 2, 9, 3}));
    // The head is a at this point. Its memory is not freed, so the pointer can be used again
    // below.
    nu_ll_unlink(&ll, nu_ll_first(&ll));
    EXPECT_EQ(nu_ll_prev(&ll, nu_ll_first(&ll)), nullptr);
    EXPECT_EQ(*static_cast<int *>(nu_ll_first(&ll)), -1);
    EXPECT_EQ(nu_ll_count(&ll), 5u);
    nu_ll_unlink(&ll, a);  // out already: the list stays whole
    EXPECT_EQ(ll_values(&ll), (std::vector<int>{-1, 0, 2, 9, 3}));
    EXPECT_EQ(nu_ll_count(nullptr), 0u);

    freed_nodes = 0;
    freeing_list = &ll;
    nu_ll_free_all(&ll, free_node_cb);
    EXPECT_EQ(freed_nodes, 5);
    EXPECT_TRUE(nu_ll_empty(&ll));
}

TEST_F(NuTest, GrowableArray) {
    nu_array_t arr;
    nu_array_init(&arr, 2, sizeof(int));
    for (int v : {10, 20}) nu_array_push_back(&arr, &v);
    EXPECT_TRUE(nu_array_is_full(&arr));
    int v = 30;
    nu_array_push_back(&arr, &v);
    EXPECT_EQ(nu_array_capacity(&arr), 3u);
    for (int x : {40, 50}) nu_array_push_back(&arr, &x);
    EXPECT_EQ(nu_array_at(&arr, 5), nullptr);
    EXPECT_EQ(*static_cast<int *>(nu_array_back(&arr)), 50);
    // Index 4 is the last of five elements; afterwards the capacity has come down to 4 together
    // with the size.
    EXPECT_TRUE(nu_array_remove(&arr, 4));
    EXPECT_EQ(nu_array_size(&arr), 4u);
    EXPECT_EQ(nu_array_capacity(&arr), 4u);
    EXPECT_FALSE(nu_array_remove(&arr, 4));

    nu_array_t copy;
    nu_array_init(&copy, 1, sizeof(int));
    // The target starts with room for one element and has to grow to take four.
    nu_array_copy(&copy, &arr);
    EXPECT_EQ(nu_array_size(&copy), 4u);
    nu_array_t empty;
    nu_array_init(&empty, 0, sizeof(int));
    nu_array_copy(&copy, &empty);  // an empty source leaves the target alone
    EXPECT_EQ(nu_array_size(&copy), 4u);

    nu_array_concat(&arr, &copy);
    EXPECT_EQ(nu_array_size(&arr), 8u);
    // The array now holds 10, 20, 30, 40 twice, so index 5 is the second 20.
    EXPECT_EQ(*static_cast<int *>(nu_array_at(&arr, 5)), 20);
    // The end is exclusive and is clipped to the size: 1 to 100 removes indexes 1 to 7 of 8. A
    // start equal to the size, as tried below, is refused.
    EXPECT_TRUE(nu_array_erase(&arr, 1, 100));
    EXPECT_EQ(nu_array_size(&arr), 1u);
    EXPECT_EQ(*static_cast<int *>(nu_array_front(&arr)), 10);
    EXPECT_FALSE(nu_array_erase(&arr, 1, 2));
    int w = 77;
    EXPECT_EQ(nu_array_assign(&arr, 0, &w), NU_RESULT_OK);
    // Assigning replaces existing elements only; index 1 equals the size and does not append.
    EXPECT_EQ(nu_array_assign(&arr, 1, &w), NU_RESULT_INVALID);
    EXPECT_EQ(*static_cast<int *>(nu_array_front(&arr)), 77);
    nu_array_deinit(&arr);
    EXPECT_EQ(arr.data, nullptr);
    EXPECT_EQ(nu_array_capacity(&arr), 0u);
}

// Red-black tree.

static int8_t int_compare(const void *key, const void *data) {
    int a = *static_cast<const int *>(key), b = *static_cast<const int *>(data);
    // The sign is computed instead of a difference because the result is only 8 bits wide: 300 -
    // 44 = 256 would be cut to 0 and read as equal.
    return (int8_t)((a > b) - (a < b));
}

// Checks the red-black rules and the parent links; returns the black height.
static int rb_check(const nu_rb_node_t *n, const nu_rb_node_t *parent, std::vector<int> *keys) {
    // An empty subtree counts as one black level, so a lone black root has height 2.
    if (n == nullptr) return 1;
    EXPECT_EQ(n->parent, parent);
    if (n->color == NU_RB_COLOR_RED) {
        EXPECT_TRUE(n->left == nullptr || n->left->color == NU_RB_COLOR_BLACK) << "red node with a red child";
        EXPECT_TRUE(n->right == nullptr || n->right->color == NU_RB_COLOR_BLACK) << "red node with a red child";
    }
    int lh = rb_check(n->left, n, keys);
    // Collecting between the two subtrees gives the keys in tree order, which rb_verify relies on.
    keys->push_back(*static_cast<int *>(n->data));
    int rh = rb_check(n->right, n, keys);
    EXPECT_EQ(lh, rh) << "black heights differ";
    return lh + (n->color == NU_RB_COLOR_BLACK);
}

static void rb_verify(const nu_rb_t *tree, const std::map<int, int> &model) {
    std::vector<int> keys;
    if (tree->root != nullptr) {
        EXPECT_EQ(tree->root->color, NU_RB_COLOR_BLACK);
    }
    rb_check(tree->root, nullptr, &keys);
    std::vector<int> expect;
    for (auto &kv : model) expect.push_back(kv.first);
    // The map iterates in ascending order, so this one comparison covers missing keys, extra keys
    // and wrong order. A failure here leaves only this helper, not the calling test.
    ASSERT_EQ(keys, expect);
}

TEST_F(NuTest, RedBlackTreeInOrderInsert) {
    nu_rb_t tree;
    nu_rb_init(&tree, int_compare, 2 * sizeof(int));
    std::map<int, int> model;
    for (int i = 1; i <= 1000; i++) {
        // The insert does not store the key. The caller must write it at the start of the data
        // block, because later comparisons read it from there.
        int *d = static_cast<int *>(nu_rb_insert(&tree, &i)->data);
        d[0] = i;
        model[i] = i;
    }
    rb_verify(&tree, model);
    int k = 500;
    nu_rb_node_t *n = nu_rb_find(&tree, &k);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(nu_rb_insert(&tree, &k), n);  // present: the same node
    EXPECT_EQ(*static_cast<int *>(nu_rb_minimum(&tree)->data), 1);
    EXPECT_EQ(*static_cast<int *>(nu_rb_maximum(&tree)->data), 1000);
    int missing = 5000;
    EXPECT_EQ(nu_rb_find(&tree, &missing), nullptr);
    // Removing an absent key by nu_rb_remove is a failed check, while nu_rb_drop just returns
    // false.
    EXPECT_NE(nu_check_message([&] { nu_rb_remove(&tree, &missing); }), "");
    nu_rb_destroy(&tree);
    EXPECT_EQ(tree.root, nullptr);
}

// A node a holder keeps after it left its tree: removing or dropping it
// again, or through another tree, leaves both trees whole.
TEST_F(NuTest, RedBlackTreeRemovedNodeIsRefused) {
    nu_rb_t tree, other;
    nu_rb_init(&tree, int_compare, sizeof(int));
    nu_rb_init(&other, int_compare, sizeof(int));
    std::map<int, int> model, other_model;
    for (int i = 1; i <= 20; i++) {
        *static_cast<int *>(nu_rb_insert(&tree, &i)->data) = i;
        model[i] = i;
    }
    // Key 3 exists in both trees, so the refusal below has to depend on the node itself and not on
    // its key.
    int k = 7, o = 3;
    *static_cast<int *>(nu_rb_insert(&other, &o)->data) = o;
    other_model[o] = o;
    nu_rb_node_t *n = nu_rb_find(&tree, &k);
    // Removal hands back the data block and clears the node's data pointer, but the node stays
    // readable for whoever holds it.
    EXPECT_NE(nu_rb_remove_node(&tree, n), nullptr);
    model.erase(k);
    EXPECT_EQ(nu_rb_remove_node(&tree, n), nullptr);
    EXPECT_FALSE(nu_rb_drop_node(&tree, n));
    EXPECT_EQ(n->data, nullptr);
    nu_rb_node_t *m = nu_rb_find(&tree, &o);
    EXPECT_FALSE(nu_rb_drop_node(&other, m));
    rb_verify(&tree, model);
    rb_verify(&other, other_model);
    nu_rb_destroy(&tree);
    // Destroying the tree also detaches a node that was still in it, so the drop that follows is
    // refused.
    EXPECT_EQ(m->parent, nullptr);
    EXPECT_FALSE(nu_rb_drop_node(&tree, m));
    rb_verify(&other, other_model);
    nu_rb_destroy(&other);
}

TEST_F(NuTest, RedBlackTreeRandomRunsMatchMap) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        nu_rb_t tree;
        nu_rb_init(&tree, int_compare, 2 * sizeof(int));
        std::map<int, int> model;
        for (int step = 0; step < 3000; step++) {
            int key = (int)(rng() % 400);
            // Half of the steps insert, a quarter remove and a quarter drop, over 400 keys, so
            // both present and absent keys come up.
            int op = (int)(rng() % 4);
            if (op <= 1) {
                nu_rb_node_t *n = nu_rb_insert(&tree, &key);
                int *d = static_cast<int *>(n->data);
                if (model.count(key) == 0) {
                    EXPECT_EQ(d[0], 0) << "fresh data block is zero";
                    d[0] = key;
                    d[1] = step;
                    model[key] = step;
                }
            } else if (op == 2) {
                nu_rb_node_t *n = nu_rb_find(&tree, &key);
                ASSERT_EQ(n != nullptr, model.count(key) == 1);
                if (n != nullptr) {
                    EXPECT_EQ(static_cast<int *>(n->data)[1], model[key]);
                    // nu_rb_remove passes the data block to the caller, who frees it; the drop
                    // branch gets no block back.
                    int *data = static_cast<int *>(nu_rb_remove(&tree, &key));
                    EXPECT_EQ(data[0], key);
                    nu_free(data);
                    model.erase(key);
                }
            } else {
                EXPECT_EQ(nu_rb_drop(&tree, &key), model.erase(key) == 1);
            }
            // The full walk is costly, so it runs every 50 steps and then after each of the last
            // 99, where a failure can be pinned to one operation.
            if (step % 50 == 0 || step > 2900) rb_verify(&tree, model);
        }
        rb_verify(&tree, model);
        nu_rb_destroy(&tree);
    }
}

static int int_cmp(const void *key, const void *el) {
    // A plain difference is enough here because the result is a full int and the keys stay between
    // 0 and 14.
    return *static_cast<const int *>(key) - *static_cast<const int *>(el);
}

TEST(NuContainers, BinarySearch) {
    const int sorted[] = {1, 3, 5, 7, 9, 11, 13};
    for (uint32_t count = 0; count <= 7; count++)
        for (int key = 0; key <= 14; key++) {
            const int *hit = static_cast<const int *>(nu_binary_search(&key, sorted, count, sizeof(int), int_cmp));
            // Element i is 2 * i + 1, so a prefix of count elements ends at 2 * count - 1: with
            // count 3, key 5 is found and key 7 is not. Count 0 covers the empty array, where
            // nothing may be found.
            bool present = (key & 1) && key <= (int)(2 * count - 1) && count > 0;
            EXPECT_EQ(hit != nullptr, present) << count << " " << key;
            if (hit != nullptr) {
                EXPECT_EQ(*hit, key);
            }
        }
}
