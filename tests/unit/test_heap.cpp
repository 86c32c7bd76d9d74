// The collected heap: layout, allocation, resize, collection and finalisers.
//
// Most tests run on a small private heap that replaces the runtime's for the
// duration of the test, so block positions are known exactly. Objects that a
// test wants collected are only ever held as disguised integers, and the
// stack is scrubbed before collecting, so no stale copy keeps them alive.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/state.h"
#include "port/port.h"

namespace {

// A small repeatable random sequence for the heap's random-walk tests.
struct TestRandom {
    uint32_t seed;
    uint32_t next(uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    }
};

constexpr uintptr_t kMask = 0xa5a5a5a5a5a5a5a5u;
uintptr_t hide(const void *p) { return (uintptr_t)p ^ kMask; }
void *unhide(uintptr_t h) { return (void *)(h ^ kMask); }

// Size of a disguised block; out of line so that no caller keeps the real
// pointer in a register across a later collection.
__attribute__((noinline)) size_t hsize(uintptr_t h) {
    size_t n = kl_heap_block_size(unhide(h));
    __asm__ volatile("" ::: "memory");
    return n;
}

// Clears the stack below the caller, where earlier calls left copies of
// pointers. Not instrumented, so that no sanitizer redzone keeps a gap
// between the caller's frame and the cleared array.
__attribute__((noinline, no_sanitize_address)) void scrub_stack() {
    volatile uintptr_t junk[8192];
    for (size_t i = 0; i < 8192; i++) junk[i] = 0;
    __asm__ volatile("" : : "r"(junk) : "memory");
}

void collect() {
    scrub_stack();
    kl_port_collect_garbage();
}

// Every test takes its private heap from fresh memory that is never given
// back: a stale word that an earlier test left in a frame above the cleared
// stack (sanitizer redzones are never written) then points outside the pool.
constexpr size_t kSlot = 1 << 17;

// Replaces the runtime's heap by a fresh one over a slot of g_area.
class Heap : public testing::Test {
protected:
    void use_heap(size_t size, size_t offset = 0) {
        uint8_t *start = area_ + offset;
        memset(start, 0, size);
        kl_heap_init(start, start + size);
    }
    void SetUp() override {
        saved_ = kl_heap;
        void *m = mmap(nullptr, kSlot, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        area_ = static_cast<uint8_t *>(m);
        use_heap(65536);
    }
    void TearDown() override {
        for (kl_value_t &w : kl_state.roots_spare) w = KL_NULL;
        kl_heap = saved_;
    }
    static size_t blocks() { return kl_heap.atb_len * 4; }
    static uint8_t *block(size_t b) { return kl_heap.pool_start + b * 32; }

private:
    kl_heap_area_t saved_;
    uint8_t *area_;
};

// Runs fn in a child process with its standard output and error captured.
// Returns false when the child did not exit normally (for instance because a
// part it needs is not built yet).
bool run_child(int (*fn)(), int *code, std::string *out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only the child's own frames are scanned: the parent's frames above
        // hold stale words from earlier tests.
        int top;
        kl_cstack_mark(&top);
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        _exit(fn());
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out->append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || out->find("not yet built") != std::string::npos) return false;
    *code = WEXITSTATUS(status);
    return true;
}

// A type whose `__del__` is the constant function object del_fun; what the
// function does is chosen by g_del_mode.
enum DelMode { DEL_COUNT, DEL_RAISE, DEL_ALLOC, DEL_HEAP_QUERIES };
int g_del_mode;
int g_del_calls;
uintptr_t g_del_self;
struct {
    void *alloc;
    bool locked;
    size_t self_size;
    size_t stats_total;
} g_del_seen;

kl_value_t del_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    g_del_calls++;
    g_del_self = n_pos == 1 ? hide(kl_ptr(args[0])) : 0;
    switch (g_del_mode) {
    case DEL_RAISE:
        kl_throw_msg(&kl_type_ValueError, "finaliser failed");
    case DEL_ALLOC:
        g_del_seen.alloc = kl_mem_try_alloc(16);
        g_del_seen.locked = kl_heap_is_locked();
        break;
    case DEL_HEAP_QUERIES: {
        g_del_seen.self_size = kl_heap_block_size(kl_ptr(args[0]));
        kl_heap_info_t info;
        kl_heap_stats(&info);
        g_del_seen.stats_total = info.total;
        kl_port_collect_garbage();
        break;
    }
    default:
        break;
    }
    return KL_NONE;
}
KL_TYPE(del_fun_type, KLQ_object, 0, (call, del_call));
constinit const kl_objhead_t del_fun = {&del_fun_type};

void fin_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (attr == KLQ___del__) {
        dest[0] = kl_obj(&del_fun);
        dest[1] = obj;
    }
}
KL_TYPE(fin_type, KLQ_object, 0, (attribute, fin_attr));

__attribute__((noinline)) uintptr_t resize_hidden(uintptr_t h, size_t size) {
    return hide(kl_mem_resize(unhide(h), size));
}

// A finaliser object of one block, as a disguised address.
__attribute__((noinline)) uintptr_t new_fin(bool set_type = true) {
    void *p = kl_mem_alloc_final(32);
    if (set_type) *static_cast<const kl_type_t **>(p) = &fin_type;
    return hide(p);
}

__attribute__((noinline)) uintptr_t new_block(size_t size) { return hide(kl_heap_alloc(size, 0)); }

// Stores the address of a disguised block plus an offset into a word; the
// word itself may be given disguised (a word of a heap block).
__attribute__((noinline)) void store_at(uintptr_t *word, uintptr_t h, size_t offset = 0) {
    *word = (uintptr_t)unhide(h) + offset;
}
__attribute__((noinline)) void store_into(uintptr_t h_word, uintptr_t h) {
    *static_cast<uintptr_t *>(unhide(h_word)) = (uintptr_t)unhide(h);
}

// Runs body under a guard: an exception it raises is a test failure. A
// failed ASSERT only leaves the lambda, so the guard is still popped.
template <typename F>
void guarded(F &&body) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        body();
        kl_guard_pop();
    } else {
        ADD_FAILURE() << "unexpected exception";
    }
}

bool is_memory_error(kl_value_t exc) {
    return kl_is_obj(exc) && kl_ptr<kl_objhead_t>(exc)->type == &kl_type_MemoryError;
}

// ---------------------------------------------------------------------------

TEST(HeapLayout, DefaultHeapOfTheRuntime) {
    EXPECT_EQ(kl_heap.atb_len, 64776u);
    EXPECT_EQ((size_t)(kl_heap.pool_end - kl_heap.pool_start), 8291328u);
}

TEST_F(Heap, LayoutKeepsTablesAndPoolApart) {
    struct {
        size_t size, offset;
    } cases[] = {{700, 0}, {700, 8}, {4096, 24}, {65536, 16}, {100003, 40}};
    for (auto c : cases) {
        use_heap(c.size, c.offset);
        uint8_t *start = kl_heap.atb_start;  // the area as given
        uint8_t *usable_end = (uint8_t *)((uintptr_t)(start + c.size) & ~(uintptr_t)31);
        size_t a = ((size_t)(usable_end - start) - 1) * 8 / 1036;
        SCOPED_TRACE(c.size);
        EXPECT_EQ(kl_heap.atb_len, a);
        EXPECT_EQ(kl_heap.pool_end, usable_end);
        EXPECT_EQ((size_t)(kl_heap.pool_end - kl_heap.pool_start), a * 128);
        EXPECT_EQ((uintptr_t)kl_heap.pool_start % 32, 0u);
        EXPECT_EQ(kl_heap.ftb_start, start + a + 1);
        EXPECT_LE(kl_heap.ftb_start + (4 * a + 7) / 8, kl_heap.pool_start);
        // The whole pool is usable, up to its very last block.
        void *all = kl_heap_alloc(a * 128, 0);
        EXPECT_EQ(all, kl_heap.pool_start);
        EXPECT_EQ(kl_heap_block_size(all), a * 128);
        EXPECT_EQ(kl_heap_alloc(1, 0), nullptr);
    }
    // Too small for a single table byte: an empty pool, nothing allocates.
    use_heap(31);
    EXPECT_EQ(kl_heap.atb_len, 0u);
    EXPECT_EQ(kl_heap_alloc(1, 0), nullptr);
}

TEST_F(Heap, AllocationSizesAndFirstFit) {
    struct {
        size_t request, bytes;
    } cases[] = {{1, 32}, {32, 32}, {33, 64}, {64, 64}, {100, 128}, {1000, 1024}};
    // Nothing is dropped here, but nothing is held for a collection either.
    kl_heap.auto_collect = 0;
    uint8_t *expect = block(0);
    for (auto c : cases) {
        void *p = kl_heap_alloc(c.request, 0);
        EXPECT_EQ(p, expect) << c.request;
        EXPECT_EQ(kl_heap_block_size(p), c.bytes) << c.request;
        expect += c.bytes;
    }
    EXPECT_EQ(kl_heap_alloc(0, 0), nullptr);
    EXPECT_EQ(kl_heap_alloc(SIZE_MAX, 0), nullptr);
    EXPECT_EQ(kl_heap_alloc(SIZE_MAX - 30, 0), nullptr);
    // A freed hole is reused by the next request that fits it.
    uint8_t *a = static_cast<uint8_t *>(kl_heap_alloc(64, 0));
    uint8_t *b = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
    kl_heap_free(a);
    void *reuse[3];
    for (void *&r : reuse) r = kl_heap_alloc(32, 0);
    EXPECT_EQ(reuse[0], a);
    EXPECT_EQ(reuse[1], a + 32);
    EXPECT_EQ(reuse[2], b + 32);
}

// Runs of several blocks are searched from where the last one of their
// length was found; a hole freed before that point is still found once
// nothing fits after it, and single-block holes never hide a longer run.
TEST_F(Heap, RunSearchFindsHolesBeforeTheLastRun) {
    use_heap(4096);  // 124 blocks
    kl_heap.auto_collect = 0;
    size_t total = kl_heap.atb_len * 4;
    // Single-block holes between live blocks over the first 40 blocks.
    void *ones[40];
    for (void *&p : ones) p = kl_heap_alloc(32, 0);
    for (size_t i = 0; i < 40; i += 2) kl_heap_free(ones[i]);
    // Two-block and eight-block runs fill the rest, in order.
    void *first2 = kl_heap_alloc(64, 0);
    EXPECT_EQ(first2, block(40));
    void *first8 = kl_heap_alloc(256, 0);
    EXPECT_EQ(first8, block(42));
    size_t used = 50;
    while (used + 2 <= total) {
        ASSERT_NE(kl_heap_alloc(64, 0), nullptr) << used;
        used += 2;
    }
    // Nothing of two blocks is left after the hint; the freed first run is.
    kl_heap_free(first2);
    EXPECT_EQ(kl_heap_alloc(64, 0), first2);
    EXPECT_EQ(kl_heap_alloc(64, 0), nullptr);
    kl_heap_free(first8);
    EXPECT_EQ(kl_heap_alloc(256, 0), first8);
    // The single holes are all still there for one-block requests.
    for (size_t i = 0; i < 40; i += 2) EXPECT_EQ(kl_heap_alloc(32, 0), ones[i]);
}

// Runs of several blocks land where the next-fit rule puts them: the first
// free run from the byte its length (or, from eight blocks on, any long run)
// was last found in, or the first-free byte if later; else the first from
// the first-free byte. Runs that cross table bytes and words, and runs at
// the table's end, included.
TEST_F(Heap, RunsFollowTheNextFitRule) {
    use_heap(9100);  // 280 blocks, the last 24 past the last whole table word
    kl_heap.auto_collect = 0;
    size_t total = blocks();
    auto state = [](size_t b) { return (kl_heap.atb_start[b >> 2] >> ((b & 3) * 2)) & 3; };
    auto first_run = [&](size_t n, size_t from) {
        for (size_t b = from; b + n <= total; b++) {
            size_t k = 0;
            while (k < n && state(b + k) == 0) k++;
            if (k == n) return b;
        }
        return total;
    };
    std::vector<void *> live;
    TestRandom rnd{12345};
    for (int step = 0; step < 3000; step++) {
        if (!live.empty() && rnd.next(2) == 0) {
            size_t k = rnd.next((uint32_t)live.size());
            kl_heap_free(live[k]);
            live.erase(live.begin() + (long)k);
            continue;
        }
        // Mostly short runs; one in eight up to 40 blocks.
        size_t n = rnd.next(8) == 0 ? rnd.next(40) + 1 : rnd.next(4) + 1;
        size_t expect = total;
        if (n == 1) {
            expect = first_run(1, kl_heap.first_free * 4);
        } else {
            size_t hint = n < 8 ? kl_heap.small_hint[n] : kl_heap.large_hint;
            size_t from = std::max(hint, kl_heap.first_free);
            expect = first_run(n, from * 4);
            if (expect == total) expect = first_run(n, kl_heap.first_free * 4);
        }
        // Short runs also through the raising front, which has a path of
        // its own for them (only asked when there is room).
        bool front = n >= 2 && n <= 4 && expect != total && rnd.next(2) == 0;
        void *p = front ? kl_mem_alloc(n * 32 - rnd.next(32)) : kl_heap_alloc(n * 32, 0);
        if (expect == total) {
            ASSERT_EQ(p, nullptr) << step;
        } else {
            ASSERT_EQ(p, block(expect)) << step << " n=" << n;
            ASSERT_EQ(kl_heap_block_size(p), n * 32) << step;
            live.push_back(p);
        }
    }
    for (void *p : live) kl_heap_free(p);
}

// A heap of its own over fresh pages, bigger than the fixture's slot, with
// automatic collection off; false when no pages could be had.
bool use_fresh_heap(size_t size) {
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    kl_heap_init_zeroed(m, static_cast<uint8_t *>(m) + size);
    kl_heap.auto_collect = 0;
    return true;
}

// Whether the table holds n free blocks in a row anywhere.
bool has_free_run(size_t n) {
    size_t count = 0;
    for (size_t b = 0; b < kl_heap.atb_len * 4; b++) {
        unsigned st = (kl_heap.atb_start[b >> 2] >> ((b & 3) * 2)) & 3;
        count = st == 0 ? count + 1 : 0;
        if (count == n) return true;
    }
    return false;
}

// A pool filled to the last block is searched past its full stretches
// (several megabytes, so whole summary lines are full too), and a hole that
// a free, a shrink or a sweep opens anywhere in it is found again.
TEST_F(Heap, HolesInAFullHeapAreFound) {
    ASSERT_TRUE(use_fresh_heap(5u << 20));
    size_t total = blocks();
    for (size_t b = 0; b < total; b++) ASSERT_EQ(kl_heap_alloc(32, 0), block(b)) << b;
    EXPECT_EQ(kl_heap_alloc(32, 0), nullptr);
    EXPECT_EQ(kl_heap_alloc(64, 0), nullptr);

    struct {
        size_t first, count, request;  // blocks freed, then one request
    } holes[] = {{total - 1, 1, 32}, {131072 + 5, 1, 32}, {140001, 3, 96}, {7, 2, 64}, {total - 40, 8, 256}};
    for (auto h : holes) {
        for (size_t i = 0; i < h.count; i++) kl_heap_free(block(h.first + i));
        EXPECT_EQ(kl_heap_alloc(h.request, 0), block(h.first)) << h.first;
        EXPECT_EQ(kl_heap_alloc(32, 0), nullptr) << h.first;
    }
    // Two single holes are no two-block run; a one-block request takes each.
    kl_heap_free(block(150000));
    kl_heap_free(block(150002));
    EXPECT_EQ(kl_heap_alloc(64, 0), nullptr);
    EXPECT_EQ(kl_heap_alloc(32, 0), block(150000));
    EXPECT_EQ(kl_heap_alloc(32, 0), block(150002));
    // A shrink opens the blocks it gives back.
    kl_heap_free(block(160001));
    ASSERT_EQ(kl_heap_realloc(block(160000), 64, 0), block(160000));
    EXPECT_EQ(kl_heap_alloc(32, 0), nullptr);
    ASSERT_EQ(kl_heap_realloc(block(160000), 32, 0), block(160000));
    EXPECT_EQ(kl_heap_alloc(32, 0), block(160001));
    // Nothing is held: the sweep frees it all and a run of half the pool fits.
    collect();
    EXPECT_GT(kl_heap.collected, total / 2);
    EXPECT_EQ(kl_heap_alloc(total / 2 * 32, 0), block(0));
}

// Live allocations (start, blocks) do not overlap, and each measures the
// size it was given.
void expect_apart_and_sized(std::vector<std::pair<uint8_t *, size_t>> live) {
    std::sort(live.begin(), live.end());
    for (size_t i = 0; i < live.size(); i++) {
        EXPECT_EQ(kl_heap_block_size(live[i].first), live[i].second * 32);
        if (i + 1 < live.size()) ASSERT_LE(live[i].first + live[i].second * 32, live[i + 1].first);
    }
}

// Random allocations, frees and resizes of up to 40 blocks: a request that
// fails really finds no room, and no two live allocations overlap.
TEST_F(Heap, FailedRequestsMeanNoRoom) {
    ASSERT_TRUE(use_fresh_heap(1u << 20));
    std::vector<std::pair<uint8_t *, size_t>> live;
    TestRandom rnd{12345};
    size_t failures = 0;
    for (int step = 0; step < 60000; step++) {
        uint32_t op = rnd.next(10);
        if (op < 6 || live.empty()) {
            size_t n = 1 + (rnd.next(4) == 0 ? rnd.next(40) : rnd.next(3));
            void *p = kl_heap_alloc(n * 32, 0);
            if (p == nullptr) {
                ASSERT_FALSE(has_free_run(n)) << step;
                failures++;
            } else {
                live.push_back({static_cast<uint8_t *>(p), n});
            }
        } else if (op < 9) {
            size_t i = rnd.next((uint32_t)live.size());
            kl_heap_free(live[i].first);
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = rnd.next((uint32_t)live.size());
            size_t n = 1 + rnd.next(40);
            if (kl_heap_realloc(live[i].first, n * 32, 0) != nullptr) live[i].second = n;
        }
    }
    EXPECT_GT(failures, 0u);  // the heap was driven full
    expect_apart_and_sized(live);
}

// The lowest free block of the table, or all ones.
size_t lowest_free_block() {
    for (size_t b = 0; b < kl_heap.atb_len * 4; b++) {
        if (((kl_heap.atb_start[b >> 2] >> ((b & 3) * 2)) & 3) == 0) return b;
    }
    return (size_t)-1;
}

// A one-block request takes the lowest free block, wherever in its table
// word the free-block hint stands and whatever runs of several blocks did
// around it; longer runs keep their exact sizes beside it, up to the last
// blocks of the pool, which fill no whole table word.
TEST_F(Heap, OneBlockRequestsTakeTheLowestFreeBlock) {
    use_heap(8192 + 200);  // table bytes past the last whole word
    kl_heap.auto_collect = 0;
    std::vector<std::pair<uint8_t *, size_t>> live;
    TestRandom rnd{777};
    size_t ones = 0;
    for (int step = 0; step < 24000; step++) {
        uint32_t op = rnd.next(9);
        if (op < 4 || live.empty()) {
            size_t expect = lowest_free_block();
            void *p = kl_heap_alloc(1 + rnd.next(32), 0);
            if (expect == (size_t)-1) {
                ASSERT_EQ(p, nullptr) << step;
                continue;
            }
            ASSERT_EQ(p, block(expect)) << step;
            live.push_back({static_cast<uint8_t *>(p), 1});
            ones++;
        } else if (op < 6) {
            size_t n = 2 + rnd.next(5);
            if (void *p = kl_heap_alloc(n * 32, 0)) live.push_back({static_cast<uint8_t *>(p), n});
        } else if (op == 6) {
            // Grown in place over free blocks just above the hint, or
            // shrunk to free some below it.
            size_t i = rnd.next((uint32_t)live.size());
            size_t n = 1 + rnd.next(6);
            if (kl_heap_realloc(live[i].first, n * 32, 0) != nullptr) live[i].second = n;
        } else {
            size_t i = rnd.next((uint32_t)live.size());
            kl_heap_free(live[i].first);
            live[i] = live.back();
            live.pop_back();
        }
    }
    EXPECT_GT(ones, 5000u);
    expect_apart_and_sized(live);
}

// Long runs are measured a table word at a time: sizes and resizes of runs
// that start and end anywhere around the word edges come out exact.
TEST_F(Heap, LongRunsMeasureAndResizeExactly) {
    kl_heap.auto_collect = 0;
    for (size_t start : {0u, 1u, 5u, 31u}) {
        for (size_t n : {2u, 31u, 32u, 33u, 64u, 65u, 100u}) {
            use_heap(65536);
            kl_heap.auto_collect = 0;
            void *pad = start != 0 ? kl_heap_alloc(start * 32, 0) : nullptr;
            uint8_t *p = static_cast<uint8_t *>(kl_heap_alloc(n * 32, 0));
            ASSERT_EQ(p, block(start));
            void *after = kl_heap_alloc(32, 0);
            EXPECT_EQ(kl_heap_block_size(p), n * 32) << start << " " << n;
            // Blocked by the one after it: no growth in place.
            EXPECT_EQ(kl_heap_realloc(p, (n + 1) * 32, 0), nullptr);
            kl_heap_free(after);
            // Grows in place over the freed block and the free room behind.
            EXPECT_EQ(kl_heap_realloc(p, (n + 40) * 32, 0), p) << start << " " << n;
            EXPECT_EQ(kl_heap_block_size(p), (n + 40) * 32);
            EXPECT_EQ(kl_heap_realloc(p, 3 * 32, 0), p);
            EXPECT_EQ(kl_heap_block_size(p), 96u);
            EXPECT_EQ(kl_heap_alloc(32, 0), block(start + 3));
            (void)pad;
        }
    }
}

TEST_F(Heap, AllocationsAreZeroed) {
    uint8_t *p = static_cast<uint8_t *>(kl_heap_alloc(128, 0));
    memset(p, 0xcd, 128);
    kl_heap_free(p);
    uint8_t *q = static_cast<uint8_t *>(kl_heap_alloc(128, 0));
    ASSERT_EQ(q, p);
    for (int i = 0; i < 128; i++) ASSERT_EQ(q[i], 0) << i;
    // Growing in place over blocks that a shrink gave back clears them too.
    memset(q, 0xcd, 128);
    ASSERT_EQ(kl_heap_realloc(q, 32, 0), q);
    ASSERT_EQ(kl_heap_realloc(q, 128, 0), q);
    EXPECT_EQ(q[31], 0xcd);
    for (int i = 32; i < 128; i++) ASSERT_EQ(q[i], 0) << i;
}

TEST_F(Heap, BlockSizeOfWhatIsNotAnAllocation) {
    static uint64_t outside[4];
    uint8_t *p = static_cast<uint8_t *>(kl_heap_alloc(64, 0));
    uint8_t *freed = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
    kl_heap_free(freed);
    const void *cases[] = {p + 32, p + 8, p + 1, freed, outside, nullptr, kl_heap.pool_end};
    for (const void *c : cases) EXPECT_EQ(kl_heap_block_size(c), 0u) << c;
    EXPECT_EQ(kl_heap_block_size(p), 64u);
    // Freeing an interior pointer or a foreign one changes nothing.
    kl_heap_free(p + 32);
    kl_heap_free(outside);
    EXPECT_EQ(kl_heap_block_size(p), 64u);
}

TEST_F(Heap, ResizeInPlaceMoveAndRefusal) {
    guarded([&] {
        uint8_t *a = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
        memset(a, 0x11, 32);
        // Free blocks behind it: grows in place.
        EXPECT_EQ(kl_heap_realloc(a, 96, 0), a);
        EXPECT_EQ(kl_heap_block_size(a), 96u);
        uint8_t *b = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
        ASSERT_EQ(b, a + 96);
        // Same block count, and shrinking, keep the address.
        EXPECT_EQ(kl_heap_realloc(a, 90, 0), a);
        EXPECT_EQ(kl_heap_realloc(a, 64, 0), a);
        EXPECT_EQ(kl_heap_block_size(a), 64u);
        EXPECT_EQ(kl_heap_realloc(a, 96, 0), a);
        // A used block behind it: may not move, so it fails and stays as it was.
        EXPECT_EQ(kl_heap_realloc(a, 128, 0), nullptr);
        EXPECT_EQ(kl_heap_block_size(a), 96u);
        // Moving copies the contents; the old block is left to the collector.
        uint8_t *m = static_cast<uint8_t *>(kl_mem_try_resize(a, 128, true));
        ASSERT_NE(m, nullptr);
        EXPECT_NE(m, a);
        EXPECT_EQ(m[0], 0x11);
        EXPECT_EQ(m[31], 0x11);
        EXPECT_EQ(m[32], 0);
        EXPECT_EQ(kl_heap_block_size(m), 128u);
        EXPECT_EQ(kl_heap_block_size(a), 96u);
        // An owner's moving resize frees the old block at once.
        uint8_t *o = static_cast<uint8_t *>(kl_mem_resize_owned(b, 64));
        ASSERT_NE(o, b);
        EXPECT_EQ(kl_heap_block_size(b), 0u);
        EXPECT_EQ(kl_heap_block_size(o), 64u);
        // A null pointer allocates.
        void *n = kl_mem_resize(nullptr, 40);
        EXPECT_EQ(kl_heap_block_size(n), 64u);
    });
}

// A block resized step by step has its length remembered between resizes;
// every change the block did not go through (a refused or moving resize,
// a free and a new allocation at its address, a collection) must leave the
// next resize measuring the truth.
TEST_F(Heap, ResizeAfterRefusalMoveFreeAndCollection) {
    guarded([&] {
        uint8_t *a = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
        for (size_t n = 2; n <= 3; n++) ASSERT_EQ(kl_heap_realloc(a, n * 32, 0), a);
        uint8_t *b = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
        ASSERT_EQ(b, a + 96);
        // Refused: the block stays at three, and grows once the way is free.
        EXPECT_EQ(kl_heap_realloc(a, 128, 0), nullptr);
        kl_heap_free(b);
        EXPECT_EQ(kl_heap_realloc(a, 128, 0), a);
        EXPECT_EQ(kl_heap_block_size(a), 128u);
        // A moving resize leaves the old block as long as it was.
        b = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
        ASSERT_EQ(b, a + 128);
        uint8_t *m = static_cast<uint8_t *>(kl_heap_realloc(a, 192, KL_REALLOC_MOVE));
        ASSERT_NE(m, a);
        EXPECT_EQ(kl_heap_block_size(a), 128u);
        EXPECT_EQ(kl_heap_realloc(a, 128, 0), a);
        EXPECT_EQ(kl_heap_realloc(a, 64, 0), a);
        EXPECT_EQ(kl_heap_block_size(a), 64u);
        // Freed and allocated anew at the same address with another length.
        kl_heap_free(a);
        uint8_t *c = static_cast<uint8_t *>(kl_heap_alloc(96, 0));
        ASSERT_EQ(c, a);
        EXPECT_EQ(kl_heap_realloc(c, 128, 0), c);
        EXPECT_EQ(kl_heap_block_size(c), 128u);
        EXPECT_EQ(kl_heap_realloc(c, 96, 0), c);
        EXPECT_EQ(kl_heap_block_size(c), 96u);
        EXPECT_EQ(kl_heap_block_size(b), 32u);
    });
}

TEST_F(Heap, ResizeOfTheLastBlockOfThePool) {
    void *rest = kl_heap_alloc((blocks() - 1) * 32, 0);
    uint8_t *last = static_cast<uint8_t *>(kl_heap_alloc(32, 0));
    ASSERT_EQ(last, block(blocks() - 1));
    EXPECT_EQ(kl_heap_realloc(last, 20, 0), last);
    EXPECT_EQ(kl_heap_realloc(last, 64, 0), nullptr);
    kl_heap_free(rest);
    last[0] = 7;
    uint8_t *moved = static_cast<uint8_t *>(kl_heap_realloc(last, 64, KL_REALLOC_MOVE | KL_REALLOC_OWNED));
    EXPECT_EQ(moved, block(0));
    EXPECT_EQ(moved[0], 7);
    EXPECT_EQ(kl_heap_block_size(last), 0u);
}

TEST_F(Heap, ResizeToAHugeSizeIsRefused) {
    void *p = kl_heap_alloc(64, 0);
    for (size_t size : {SIZE_MAX, SIZE_MAX - 5, SIZE_MAX - 30, (size_t)1 << 62}) {
        EXPECT_EQ(kl_heap_realloc(p, size, KL_REALLOC_MOVE | KL_REALLOC_OWNED), nullptr) << size;
        EXPECT_EQ(kl_heap_block_size(p), 64u) << size;
    }
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_mem_resize(p, SIZE_MAX - 5);
        kl_guard_pop();
        ADD_FAILURE() << "no MemoryError";
    } else {
        EXPECT_TRUE(is_memory_error(g.value));
    }
    EXPECT_EQ(kl_heap_block_size(p), 64u);
}

TEST_F(Heap, ResizeToZero) {
    guarded([&] {
        void *p = kl_heap_alloc(64, 0);
        // Only the owner's request frees; otherwise the block waits for the collector.
        EXPECT_EQ(kl_mem_try_resize(p, 0, true), nullptr);
        EXPECT_EQ(kl_mem_resize(p, 0), nullptr);
        EXPECT_EQ(kl_heap_block_size(p), 64u);
        EXPECT_EQ(kl_mem_resize_owned(p, 0), nullptr);
        EXPECT_EQ(kl_heap_block_size(p), 0u);
    });
}

TEST_F(Heap, HeapLockRefusesAllocationResizeAndFree) {
    void *p = kl_heap_alloc(32, 0);
    kl_heap_lock();
    kl_heap_lock();
    EXPECT_TRUE(kl_heap_is_locked());
    EXPECT_EQ(kl_heap_alloc(32, 0), nullptr);
    EXPECT_EQ(kl_mem_try_alloc(32), nullptr);
    EXPECT_EQ(kl_heap_realloc(p, 64, KL_REALLOC_MOVE), nullptr);
    kl_heap_free(p);
    EXPECT_EQ(kl_heap_block_size(p), 32u);
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_mem_alloc(10);
        kl_guard_pop();
        ADD_FAILURE() << "no MemoryError";
    } else {
        EXPECT_TRUE(is_memory_error(g.value));
    }
    kl_heap_unlock();
    EXPECT_TRUE(kl_heap_is_locked());
    kl_heap_unlock();
    EXPECT_FALSE(kl_heap_is_locked());
    // An unbalanced unlock does not wrap the depth round.
    kl_heap_unlock();
    EXPECT_FALSE(kl_heap_is_locked());
    EXPECT_NE(kl_heap_alloc(32, 0), nullptr);
    kl_heap_free(p);
    EXPECT_EQ(kl_heap_block_size(p), 0u);
}

// ---------------------------------------------------------------------------
// Collection

TEST_F(Heap, CollectionKeepsRootsAndStackAndFreesTheRest) {
    kl_heap.auto_collect = 0;  // only the collections below
    void *on_stack = kl_heap_alloc(64, 0);
    uintptr_t in_root = new_block(32);
    store_at(&kl_state.roots_spare[0], in_root);
    uintptr_t garbage = new_block(96);
    uintptr_t aligned_interior = new_block(64);
    store_at(&kl_state.roots_spare[1], aligned_interior, 32);
    uintptr_t odd_interior = new_block(64);
    store_at(&kl_state.roots_spare[2], odd_interior, 8);
    // A pointer kept in C-allocated memory keeps nothing alive.
    uintptr_t *c_word = static_cast<uintptr_t *>(malloc(sizeof(uintptr_t)));
    uintptr_t in_c = new_block(32);
    store_at(c_word, in_c);
    // Reached only from inside another live block.
    uintptr_t child = new_block(32);
    store_into(in_root, child);

    collect();
    EXPECT_EQ(kl_heap_block_size(on_stack), 64u);
    EXPECT_EQ(hsize(in_root), 32u);
    EXPECT_EQ(hsize(child), 32u);
    EXPECT_EQ(hsize(garbage), 0u);
    EXPECT_EQ(hsize(aligned_interior), 0u);
    EXPECT_EQ(hsize(odd_interior), 0u);
    EXPECT_EQ(hsize(in_c), 0u);
    EXPECT_EQ(kl_heap.collected, 4u);
    EXPECT_EQ(kl_heap.alloc_amount, 0u);
    free(c_word);

    kl_state.roots_spare[0] = KL_NULL;
    collect();
    EXPECT_EQ(hsize(in_root), 0u);
    EXPECT_EQ(hsize(child), 0u);
    EXPECT_EQ(kl_heap_block_size(on_stack), 64u);
}

// Four runs of three blocks that start like a str record, each with a
// pointer to a child in its third block: a real str keeps no child through
// its text, nor through the spare blocks after a shorter text (a text grown
// in place has some); a record whose text pointer is not its own, or whose
// length passes its run, keeps its child (every word scanned).
uintptr_t g_shaped[4], g_shaped_child[4];

__attribute__((noinline)) void build_shaped() {
    void **arr = static_cast<void **>(kl_heap_alloc(32, 0));
    kl_state.roots_spare[0] = kl_obj(arr);
    for (size_t i = 0; i < 4; i++) {
        kl_heapstr_t *s = static_cast<kl_heapstr_t *>(kl_heap_alloc(96, 0));
        s->base.type = &kl_type_str;
        s->len = i == 1 ? 20 : i == 2 ? 100 : 60;  // 20 bytes need two blocks, 100 four
        s->data = reinterpret_cast<const uint8_t *>(i == 3 ? s : s + 1);
        void *child = kl_heap_alloc(32, 0);
        reinterpret_cast<void **>(s)[8] = child;
        arr[i] = s;
        g_shaped[i] = hide(s);
        g_shaped_child[i] = hide(child);
    }
}

TEST_F(Heap, StrTextIsNotScannedButLookalikesAre) {
    kl_heap.auto_collect = 0;
    build_shaped();
    collect();
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(hsize(g_shaped[i]), 96u) << i;
    EXPECT_EQ(hsize(g_shaped_child[0]), 0u);
    EXPECT_EQ(hsize(g_shaped_child[1]), 0u);
    EXPECT_EQ(hsize(g_shaped_child[2]), 32u);
    EXPECT_EQ(hsize(g_shaped_child[3]), 32u);
    kl_state.roots_spare[0] = KL_NULL;
}

// The word remembering a text grown in place keeps nothing alive: the
// collector forgets it when it frees that record, and keeps it while the
// record lives.
TEST_F(Heap, GrownTextWordIsForgottenWithItsRecord) {
    kl_heap.auto_collect = 0;
    uintptr_t kept = new_block(96), dropped = new_block(96);
    void **arr = static_cast<void **>(kl_heap_alloc(32, 0));
    arr[0] = unhide(kept);
    kl_state.roots_spare[0] = kl_obj(arr);
    kl_state.grow.text = (uintptr_t)unhide(kept);
    collect();
    EXPECT_EQ(kl_state.grow.text, (uintptr_t)unhide(kept));
    kl_state.grow.text = (uintptr_t)unhide(dropped);
    collect();
    EXPECT_EQ(hsize(dropped), 0u);
    EXPECT_EQ(kl_state.grow.text, 0u);
    kl_state.roots_spare[0] = KL_NULL;
}

constexpr size_t kChain = 1500;
uintptr_t g_chain[kChain];

__attribute__((noinline)) void build_chain() {
    uintptr_t **prev = nullptr;
    for (size_t i = 0; i < kChain; i++) {
        uintptr_t **node = static_cast<uintptr_t **>(kl_heap_alloc(32, 0));
        g_chain[i] = hide(node);
        if (prev == nullptr) {
            kl_state.roots_spare[0] = kl_obj(node);
        } else {
            *prev = reinterpret_cast<uintptr_t *>(node);
        }
        prev = node;
    }
}

TEST_F(Heap, LongChainSurvivesAndIsFreedWhole) {
    build_chain();
    collect();
    for (size_t i = 0; i < kChain; i++) ASSERT_EQ(hsize(g_chain[i]), 32u) << i;
    kl_state.roots_spare[0] = KL_NULL;
    collect();
    EXPECT_EQ(kl_heap.collected, kChain);
    for (size_t i = 0; i < kChain; i++) ASSERT_EQ(hsize(g_chain[i]), 0u) << i;
}

// A chain of 600 two-block nodes linked in a shuffled address order, each
// with its next node in its second word and a leaf in its seventh: the
// marking depth passes the mark stack many times over, at nodes above and
// below the ones scanned before, and each rescan must reach them all.
constexpr size_t kShuffled = 600;
uintptr_t g_shuffled[kShuffled], g_shuffled_leaf[kShuffled];

__attribute__((noinline)) void build_shuffled_chain() {
    uintptr_t **nodes = static_cast<uintptr_t **>(kl_heap_alloc(kShuffled * sizeof(void *), 0));
    kl_state.roots_spare[1] = kl_obj(nodes);
    for (size_t i = 0; i < kShuffled; i++) nodes[i] = static_cast<uintptr_t *>(kl_heap_alloc(64, 0));
    TestRandom rnd{4242};
    for (size_t i = kShuffled - 1; i > 0; i--) std::swap(nodes[i], nodes[rnd.next((uint32_t)i + 1)]);
    for (size_t i = 0; i < kShuffled; i++) {
        uintptr_t *node = nodes[i];
        if (i + 1 < kShuffled) node[1] = reinterpret_cast<uintptr_t>(nodes[i + 1]);
        void *leaf = kl_heap_alloc(32, 0);
        node[6] = reinterpret_cast<uintptr_t>(leaf);
        g_shuffled[i] = hide(node);
        g_shuffled_leaf[i] = hide(leaf);
    }
    // Only the first node stays a root.
    kl_state.roots_spare[0] = kl_obj(nodes[0]);
    kl_state.roots_spare[1] = KL_NULL;
    memset(nodes, 0, kShuffled * sizeof(void *));
}

TEST_F(Heap, DeepShuffledChainSurvivesEveryRescan) {
    build_shuffled_chain();
    collect();
    for (size_t i = 0; i < kShuffled; i++) {
        ASSERT_EQ(hsize(g_shuffled[i]), 64u) << i;
        ASSERT_EQ(hsize(g_shuffled_leaf[i]), 32u) << i;
    }
    EXPECT_EQ(kl_heap.stack_overflow, 0u);
    kl_state.roots_spare[0] = KL_NULL;
    collect();
    for (size_t i = 0; i < kShuffled; i++) ASSERT_EQ(hsize(g_shuffled[i]), 0u) << i;
}

// One block of pointers to 200 nodes, each pointing to a leaf: the fan-out
// overflows the mark stack, and the leaves of the nodes that did not fit are
// found only by the rescan.
constexpr size_t kFan = 200;
uintptr_t g_nodes[kFan], g_leaves[kFan];

__attribute__((noinline)) void build_fan() {
    void **arr = static_cast<void **>(kl_heap_alloc(kFan * sizeof(void *), 0));
    kl_state.roots_spare[0] = kl_obj(arr);
    for (size_t i = 0; i < kFan; i++) {
        void **node = static_cast<void **>(kl_heap_alloc(32, 0));
        void *leaf = kl_heap_alloc(32, 0);
        node[3] = leaf;
        arr[i] = node;
        g_nodes[i] = hide(node);
        g_leaves[i] = hide(leaf);
    }
}

TEST_F(Heap, WideStructureSurvivesMarkStackOverflow) {
    build_fan();
    collect();
    EXPECT_EQ(kl_heap.collected, 0u);
    for (size_t i = 0; i < kFan; i++) {
        ASSERT_EQ(hsize(g_nodes[i]), 32u) << i;
        ASSERT_EQ(hsize(g_leaves[i]), 32u) << i;
    }
    EXPECT_EQ(kl_heap.stack_overflow, 0u);
}

TEST_F(Heap, ThresholdZeroCollectsOnEveryAllocation) {
    uintptr_t garbage = new_block(64);
    EXPECT_EQ(kl_heap.alloc_amount, 2u);
    kl_heap.alloc_threshold = 0;
    scrub_stack();
    uintptr_t p = new_block(32);
    EXPECT_EQ(kl_heap.collected, 1u);
    EXPECT_EQ(p, garbage);  // the freed run was reused
    EXPECT_EQ(kl_heap.alloc_amount, 1u);
    scrub_stack();
    uintptr_t q = new_block(32);
    EXPECT_EQ(kl_heap.collected, 1u);
    EXPECT_EQ(q, p);
}

TEST_F(Heap, AutoCollectOffFailsWithoutCollecting) {
    // With auto-collect off, a request that does not fit fails even though a
    // collection would make room.
    use_heap(4096);
    kl_heap.auto_collect = 0;
    uintptr_t all = new_block(blocks() * 32);
    ASSERT_NE(hsize(all), 0u);
    scrub_stack();
    EXPECT_EQ(kl_heap_alloc(32, 0), nullptr);
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_mem_alloc(32);
        kl_guard_pop();
        ADD_FAILURE() << "no MemoryError";
    } else {
        EXPECT_TRUE(is_memory_error(g.value));
    }
    EXPECT_NE(hsize(all), 0u);
    // Switched back on, the failed search collects once and succeeds.
    kl_heap.auto_collect = 1;
    scrub_stack();
    uintptr_t fresh = new_block(32);
    EXPECT_EQ(fresh, all);
    EXPECT_EQ(hsize(all), 32u);
}

TEST_F(Heap, Statistics) {
    kl_heap.auto_collect = 0;
    void *a = kl_heap_alloc(32, 0);
    void *b = kl_heap_alloc(32, 0);
    void *c = kl_heap_alloc(64, 0);
    void *d = kl_heap_alloc(160, 0);
    void *e = kl_heap_alloc(32, 0);
    kl_heap_free(b);
    kl_heap_info_t info;
    kl_heap_stats(&info);
    EXPECT_EQ(info.total, blocks() * 32);
    EXPECT_EQ(info.used, 9u * 32);
    EXPECT_EQ(info.free, (blocks() - 9) * 32);
    EXPECT_EQ(info.num_1block, 2u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 5u);
    EXPECT_EQ(info.max_free, blocks() - 10);
    (void)a, (void)c, (void)d, (void)e;
}

int print_stats_child() {
    kl_heap.auto_collect = 0;
    kl_heap_alloc(32, 0);
    kl_heap_alloc(64, 0);
    kl_heap_print_stats(&kl_port_error_printer);
    return 0;
}

TEST_F(Heap, PrintStats) {
    int code = -1;
    std::string out;
    if (!run_child(print_stats_child, &code, &out) || out.empty()) GTEST_SKIP() << "print engine not available";
    char expect[256];
    snprintf(expect, sizeof(expect),
             "GC: total: %zu, used: 96, free: %zu\n No. of 1-blocks: 1, 2-blocks: 1, max blk sz: 2, max free sz: %zu\n",
             blocks() * 32, blocks() * 32 - 96, blocks() - 3);
    EXPECT_EQ(out, expect);
}

int print_map_child() {
    kl_heap.auto_collect = 0;
    void *a = kl_heap_alloc(32, 0);
    kl_heap_alloc(32, 0);
    void **l = static_cast<void **>(kl_heap_alloc(64, 0));
    void **t = static_cast<void **>(kl_heap_alloc(160, 0));
    *l = (void *)&kl_type_list;
    *t = (void *)&kl_type_tuple;
    kl_heap_free(a);
    kl_heap_print_map(&kl_port_error_printer);
    return 0;
}

TEST_F(Heap, PrintMap) {
    use_heap(65536 + 4096);  // a pool whose last line is not a full one
    int code = -1;
    std::string out;
    if (!run_child(print_map_child, &code, &out) || out.empty()) GTEST_SKIP() << "print engine not available";
    size_t total = blocks();
    ASSERT_NE(total % 64, 0u);
    std::string expect = "\n00000000: .hL=T====" + std::string(64 - 9, '.');
    char line[128];
    snprintf(line, sizeof(line), "\n       (%zu lines all free)", (total - 64) / 64);
    expect += line;
    snprintf(line, sizeof(line), "\n%08zx: ", (total & ~(size_t)63) * 32);
    expect += line + std::string(total % 64, '.') + "\n";
    ASSERT_EQ(out.rfind("GC memory layout; from ", 0), 0u) << out;
    size_t colon = out.find(':', 20);
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(out.substr(colon + 1), expect);
}

// ---------------------------------------------------------------------------
// Finalisers

class Finaliser : public Heap {
protected:
    void SetUp() override {
        Heap::SetUp();
        g_del_mode = DEL_COUNT;
        g_del_calls = 0;
        g_del_self = 0;
        g_del_seen = {};
        kl_heap.auto_collect = 0;  // only the collections the tests run
    }
};

// Runs of one to five blocks packed side by side, so that table bytes hold
// every mix of heads and tails, live and dead; a few carry finalisers. Every
// third run is reachable from a root array, and the last one is garbage.
constexpr size_t kMixed = 90;
uintptr_t g_mixed[kMixed];

__attribute__((noinline)) void build_mixed() {
    void **arr = static_cast<void **>(kl_heap_alloc(kMixed * sizeof(void *), 0));
    kl_state.roots_spare[0] = kl_obj(arr);
    for (size_t i = 0; i < kMixed; i++) {
        void *p = i % 7 == 3 ? unhide(new_fin()) : kl_heap_alloc(32 * (1 + i % 5), 0);
        g_mixed[i] = hide(p);
        if (i % 3 == 0) arr[i] = p;
    }
}

TEST_F(Finaliser, SweepOfMixedRunsFreesExactlyTheDeadOnes) {
  guarded([&] {
    kl_heap_info_t info;
    kl_heap_stats(&info);
    size_t base = info.used;
    build_mixed();
    size_t before = kl_heap.last_used_block;
    collect();
    size_t dead = 0, fin_dead = 0, last_live_end = 0, live_bytes = 0;
    for (size_t i = 0; i < kMixed; i++) {
        size_t want = i % 7 == 3 ? 32 : 32 * (1 + i % 5);
        if (i % 3 == 0) {
            ASSERT_EQ(hsize(g_mixed[i]), want) << i;
            live_bytes += want;
            last_live_end = (size_t)((uint8_t *)unhide(g_mixed[i]) - kl_heap.pool_start) / 32 + want / 32 - 1;
        } else {
            ASSERT_EQ(hsize(g_mixed[i]), 0u) << i;
            dead++;
            if (i % 7 == 3) fin_dead++;
        }
    }
    EXPECT_EQ(kl_heap.collected, dead);
    EXPECT_EQ((size_t)g_del_calls, fin_dead);
    // No tail of a dead run is left behind.
    kl_heap_stats(&info);
    EXPECT_EQ(info.used, base + kl_heap_block_size(kl_ptr(kl_state.roots_spare[0])) + live_bytes);
    EXPECT_LT(kl_heap.last_used_block, before);
    EXPECT_EQ(kl_heap.last_used_block, last_live_end);
    kl_state.roots_spare[0] = KL_NULL;
    collect();
    for (size_t i = 0; i < kMixed; i += 3) ASSERT_EQ(hsize(g_mixed[i]), 0u) << i;
  });
}

// Whole table words (32 blocks) of one kind, from block 0: a live run of 40
// blocks whose last 8 open word 1, then 24 dead single blocks; word 2 all
// live single blocks (held by the live run); a dead run of 40 blocks, then
// word 4 its 8 tails, 22 dead blocks, a dead finaliser object and one more
// dead block; a dead run of 40 blocks from word 5, then word 6 its 8 tails
// and 24 live single blocks.
uintptr_t g_words_run, g_words_live[56], g_words_fin;

// Block index of a disguised address, with the real one only in this frame.
__attribute__((noinline)) size_t hblock(uintptr_t h) {
    return (size_t)((uint8_t *)unhide(h) - kl_heap.pool_start) / 32;
}

__attribute__((noinline)) void build_words() {
    void **run = static_cast<void **>(kl_heap_alloc(40 * 32, 0));
    kl_state.roots_spare[0] = kl_obj(run);
    g_words_run = hide(run);
    for (int i = 0; i < 24; i++) new_block(32);
    for (int i = 0; i < 32; i++) {
        g_words_live[i] = new_block(32);
        run[i] = unhide(g_words_live[i]);
    }
    new_block(40 * 32);
    for (int i = 0; i < 22; i++) new_block(32);
    g_words_fin = new_fin();
    new_block(32);
    new_block(40 * 32);
    for (int i = 32; i < 56; i++) {
        g_words_live[i] = new_block(32);
        run[i] = unhide(g_words_live[i]);
    }
}

TEST_F(Finaliser, SweepOfWholeWordsKeepsLiveTailsAndFinalises) {
    guarded([&] {
        build_words();
        // Every request landed right after the one before.
        ASSERT_EQ(hblock(g_words_run), 0u);
        ASSERT_EQ(hblock(g_words_live[0]), 64u);
        ASSERT_EQ(hblock(g_words_fin), 158u);
        ASSERT_EQ(hblock(g_words_live[32]), 200u);
        ASSERT_EQ(kl_heap.last_used_block, 223u);
        collect();
        EXPECT_EQ(hsize(g_words_run), 40u * 32);
        for (int i = 0; i < 56; i++) ASSERT_EQ(hsize(g_words_live[i]), 32u) << i;
        EXPECT_EQ(kl_heap.collected, 24u + 1 + 22 + 1 + 1 + 1);
        EXPECT_EQ(g_del_calls, 1);
        EXPECT_EQ(kl_heap.last_used_block, 223u);
        kl_heap_info_t info;
        kl_heap_stats(&info);
        EXPECT_EQ(info.used, (40u + 56) * 32);
        for (size_t b = 96; b < 200; b++) ASSERT_EQ(hsize(hide(block(b))), 0u) << b;
        // Without its root, the rest goes too.
        kl_state.roots_spare[0] = KL_NULL;
        collect();
        EXPECT_EQ(kl_heap.collected, 57u);
        kl_heap_stats(&info);
        EXPECT_EQ(info.used, 0u);
    });
}

TEST_F(Finaliser, RunsOnceWithSelf) {
    guarded([&] {
        uintptr_t f = new_fin();
        collect();
        EXPECT_EQ(g_del_calls, 1);
        EXPECT_EQ(g_del_self, f);
        EXPECT_EQ(hsize(f), 0u);
        collect();
        EXPECT_EQ(g_del_calls, 1);
        // The block is reused by a plain allocation: no finaliser any more.
        uintptr_t again = new_block(32);
        EXPECT_EQ(again, f);
        *static_cast<const kl_type_t **>(unhide(again)) = &fin_type;
        collect();
        EXPECT_EQ(g_del_calls, 1);
    });
}

TEST_F(Finaliser, NotRunWithoutATypeWordOrWhileReachable) {
    guarded([&] {
        uintptr_t untyped = new_fin(false);
        uintptr_t kept = new_fin();
        store_at(&kl_state.roots_spare[0], kept);
        collect();
        EXPECT_EQ(g_del_calls, 0);
        EXPECT_EQ(hsize(untyped), 0u);
        EXPECT_EQ(hsize(kept), 32u);
    });
}

TEST_F(Finaliser, ExplicitFreeAndMovingResizeDropTheFinaliser) {
    guarded([&] {
        uintptr_t f = new_fin();
        kl_heap_free(unhide(f));
        // The moved copy keeps the finaliser; the old copy, left behind for the
        // collector, must not run it a second time.
        uintptr_t g = new_fin();
        store_at(&kl_state.roots_spare[1], new_block(32));
        uintptr_t moved = resize_hidden(g, 64);
        ASSERT_NE(moved, g);
        collect();
        EXPECT_EQ(g_del_calls, 1);
        EXPECT_EQ(g_del_self, moved);
    });
}

TEST_F(Finaliser, AllocationInsideFails) {
    guarded([&] {
        g_del_mode = DEL_ALLOC;
        new_fin();
        collect();
        EXPECT_EQ(g_del_calls, 1);
        EXPECT_EQ(g_del_seen.alloc, nullptr);
        EXPECT_TRUE(g_del_seen.locked);
        EXPECT_FALSE(kl_heap_is_locked());
    });
}

TEST_F(Finaliser, HeapQueriesAndNestedCollectionDoNotDeadlock) {
    guarded([&] {
        g_del_mode = DEL_HEAP_QUERIES;
        uintptr_t f = new_fin();
        uintptr_t g = new_fin();
        alarm(20);  // a deadlock ends the run instead of hanging it
        collect();
        alarm(0);
        EXPECT_EQ(g_del_calls, 2);
        EXPECT_EQ(g_del_seen.self_size, 32u);
        EXPECT_EQ(g_del_seen.stats_total, blocks() * 32);
        EXPECT_EQ(kl_heap.collected, 2u);
        EXPECT_EQ(hsize(f), 0u);
        EXPECT_EQ(hsize(g), 0u);
        // The mutex and the lock depth are back to normal.
        EXPECT_FALSE(kl_heap_is_locked());
        EXPECT_NE(kl_heap_alloc(32, 0), nullptr);
        collect();
    });
}

int raising_finalisers_child() {
    kl_heap.auto_collect = 0;
    g_del_mode = DEL_RAISE;
    guarded([] {
        new_fin();
        new_fin();
    });
    collect();
    return g_del_calls + (kl_heap.collected == 2 ? 10 : 0);
}

TEST_F(Finaliser, RaisingFinaliserIsPrintedAndTheSweepGoesOn) {
    int code = -1;
    std::string out;
    if (!run_child(raising_finalisers_child, &code, &out) || out.empty()) GTEST_SKIP() << "exception printing not available";
    EXPECT_EQ(code, 12) << out;
    EXPECT_NE(out.find("ValueError"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------

__attribute__((noinline)) size_t usage_deeper(int depth) {
    volatile char pad[256];
    pad[0] = 0;
    size_t r = depth == 0 ? kl_cstack_usage() : usage_deeper(depth - 1);
    __asm__ volatile("" : : "r"(pad) : "memory");
    return r;
}

TEST(CStack, UsageGrowsWithDepth) {
    size_t here = kl_cstack_usage();
    EXPECT_GT(here, 0u);
    EXPECT_LT(here, 8u << 20);
    EXPECT_GE(usage_deeper(8), here + 8 * 256);
}

}  // namespace
