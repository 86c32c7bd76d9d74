// The collected heap: a non-moving, conservative mark-and-sweep collector
// over 32-byte blocks, and the allocation front the rest of the runtime uses.
//
// Every block has two bits in the allocation table (free, head, tail, marked
// head) and one bit in the finaliser table. An allocation is one head block
// followed by its tails; only the address of its head keeps it alive.
#include <cstring>
#include <sys/mman.h>
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/state.h"
#include "port/port.h"

constexpr size_t KL_BLOCK = 32;
constexpr size_t KL_MARK_STACK = sizeof(kl_heap_area_t::mark_stack) / sizeof(size_t);
enum : unsigned { KL_AT_FREE = 0, KL_AT_HEAD = 1, KL_AT_TAIL = 2, KL_AT_MARK = 3 };

constinit kl_heap_area_t kl_heap = {};
// Starts at 1 so that a zeroed cache entry is never current.
constinit size_t kl_lookup_epoch = 1;

// The length in blocks of the allocation last resized, so that a block grown
// step by step (a string builder adding a little at a time) is not measured
// anew at every step. Kept under the table lock; forgotten when that block
// is freed and at every collection.
static constinit size_t resize_known_block = 0, resize_known_len = 0;

// The thread that runs the collection in progress (null outside one), and how
// many collections that thread has started from inside it (a finaliser that
// calls gc.collect). Only the collecting thread writes them; any thread may
// compare the first with its own state record, and only the collector can
// ever find its own record there.
static constinit kl_thread_ctx_t *kl_heap_collector = nullptr;
static constinit unsigned kl_heap_nested = 0;

static inline size_t total_blocks() { return kl_heap.atb_len * 4; }

// The low bit of every pair of a table word.
constexpr uint64_t kLowBits = 0x5555555555555555ull;

// How many bits are set in x, which has them only at pair low bits (the
// build targets no popcount instruction, and the library's count is a call).
static inline size_t pairs_set(uint64_t x) {
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (size_t)((x * 0x0101010101010101ull) >> 56);
}

// Both bits of the pairs of blocks lo to hi-1 of a table word (lo < hi <= 32).
static inline uint64_t pair_span(size_t lo, size_t hi) {
    return (hi - lo == 32 ? ~0ull : (1ull << (2 * (hi - lo))) - 1) << (2 * lo);
}

static inline unsigned at_get(size_t b) {
    return (kl_heap.atb_start[b >> 2] >> ((b & 3) * 2)) & 3;
}
static inline void at_set(size_t b, unsigned v) {
    uint8_t *p = &kl_heap.atb_start[b >> 2];
    unsigned sh = (b & 3) * 2;
    *p = (uint8_t)((*p & ~(3u << sh)) | (v << sh));
}
// Marks the unmarked head b (01 becomes 11) through its whole table word
// where the word lies inside the table: the scan of b that follows reads
// that word whole, and a read of a word just written by one byte would wait
// for the byte to reach the cache.
static inline void at_mark_head(size_t b) {
    size_t g = b / 32;
    if (g >= kl_heap.full_count) {
        at_set(b, KL_AT_MARK);
        return;
    }
    uint8_t *at = kl_heap.atb_start + g * 8;
    uint64_t w;
    memcpy(&w, at, 8);
    w |= (uint64_t)2 << (2 * (b & 31));
    memcpy(at, &w, 8);
}
// Sets blocks [from, to) to state v (free or tail): in one step when they
// lie in one whole table word, else whole table bytes at a time in the
// middle of the range.
static void at_set_range(size_t from, size_t to, unsigned v) {
    size_t g = from / 32;
    if (from < to && g == (to - 1) / 32 && g < kl_heap.full_count) {
        uint64_t span = pair_span(from & 31, to - g * 32);
        uint8_t *at = kl_heap.atb_start + g * 8;
        uint64_t w;
        memcpy(&w, at, 8);
        w = (w & ~span) | ((uint64_t)v * kLowBits & span);
        memcpy(at, &w, 8);
        return;
    }
    while (from < to && (from & 3) != 0) at_set(from++, v);
    if (to - from >= 4) {
        size_t bytes = (to - from) / 4;
        memset(kl_heap.atb_start + from / 4, (int)(v * 0x55u), bytes);
        from += bytes * 4;
    }
    while (from < to) at_set(from++, v);
}
constexpr uint64_t kTailBits = 0xAAAAAAAAAAAAAAAAull;

// The tails from block e on of the allocation at head b: 32 at a time where
// a whole table word is tails, four at a time where a table byte is; the
// result is the allocation's length in blocks.
static size_t __attribute__((noinline)) run_length_from(size_t b, size_t e, size_t total) {
    while (e < total && (e & 3) != 0 && at_get(e) == KL_AT_TAIL) e++;
    while (e + 4 <= total && (e & 3) == 0 && (e & 31) != 0 && kl_heap.atb_start[e >> 2] == 0xAA) e += 4;
    // A long run: 32 tails per table word.
    while (e + 32 <= total && (e & 31) == 0) {
        uint64_t w;
        memcpy(&w, kl_heap.atb_start + (e >> 2), 8);
        if (w != 0xAAAAAAAAAAAAAAAAull) break;
        e += 32;
    }
    while (e + 4 <= total && (e & 3) == 0 && kl_heap.atb_start[e >> 2] == 0xAA) e += 4;
    while (e < total && at_get(e) == KL_AT_TAIL) e++;
    return e - b;
}

// Blocks in the allocation at head b: the head and the tails after it. The
// tails in b's own table word are counted in one step where the word is
// whole (inline: marking measures every live block), the rest out of line.
// The same from w, the whole table word holding b, already read (b not the
// word's last block).
static inline size_t run_length_in_word(size_t b, uint64_t w, size_t total) {
    unsigned sh = 2 * (unsigned)(b & 31) + 2;
    // Zero pairs where the blocks after b are tails (the shifted-in top
    // pairs compare equal too).
    uint64_t other = (w >> sh) ^ (kTailBits >> sh);
    if (other != 0) return 1 + (size_t)__builtin_ctzll(other) / 2;
    return run_length_from(b, (b | 31) + 1, total);
}
static inline size_t run_length(size_t b, size_t total) {
    if (b / 32 < kl_heap.full_count && (b & 31) != 31) {
        uint64_t w;
        memcpy(&w, kl_heap.atb_start + (b / 32) * 8, 8);
        return run_length_in_word(b, w, total);
    }
    return run_length_from(b, b + 1, total);
}

// Free blocks from b on, counting no further than `want` (a few at a time
// where whole table bytes are free).
static inline size_t free_length(size_t b, size_t total, size_t want) {
    size_t e = b;
    while (e - b < want && e < total) {
        if ((e & 3) == 0 && e + 4 <= total && kl_heap.atb_start[e >> 2] == 0) {
            e += 4;
            continue;
        }
        if (at_get(e) != KL_AT_FREE) break;
        e++;
    }
    return e - b < want ? e - b : want;
}

static inline bool ft_get(size_t b) { return (kl_heap.ftb_start[b >> 3] >> (b & 7)) & 1; }
static inline void ft_set(size_t b) { kl_heap.ftb_start[b >> 3] |= (uint8_t)(1u << (b & 7)); }
static inline void ft_clear(size_t b) { kl_heap.ftb_start[b >> 3] &= (uint8_t)~(1u << (b & 7)); }

static inline size_t block_of(const void *p) {
    return ((uintptr_t)p - (uintptr_t)kl_heap.pool_start) / KL_BLOCK;
}
static inline bool in_pool(uintptr_t w) {
    return (w & (KL_BLOCK - 1)) == 0 && w >= (uintptr_t)kl_heap.pool_start &&
           w < (uintptr_t)kl_heap.pool_end;
}

static inline bool collecting_here() {
    return __atomic_load_n(&kl_heap_collector, __ATOMIC_RELAXED) == kl_ctx();
}

// The heap mutex is not recursive and the collecting thread holds it while
// finalisers run. The read-only operations (size query, statistics, map) that
// a finaliser reaches on the collecting thread therefore do not take it again:
// that thread already owns the tables, so they read them as they stand (a
// marked head counts as a head). Allocation, resize and free need no such
// rule: the collection raises the thread's heap-lock depth, so they refuse
// before touching the mutex. A nested collection is answered in
// kl_heap_collect_begin.
static bool heap_enter() {
    if (collecting_here()) return false;
    pthread_mutex_lock(&kl_heap.mutex);
    return true;
}
static void heap_leave(bool taken) {
    if (taken) pthread_mutex_unlock(&kl_heap.mutex);
}

// Allocation, resize and free take the heap mutex only once a second thread
// that may use the heap has been announced: until then the tables have one
// user. The announcement comes from the thread that is about to start the
// other one, outside any heap operation, so no operation ever sees the rule
// change between its lock and its unlock.
constinit bool kl_heap_shared = false;

void kl_heap_share() {
    // The one-block cache serves the single user only.
    kl_heap.one_open = 0;
    __atomic_store_n(&kl_heap_shared, true, __ATOMIC_SEQ_CST);
}


static inline void table_lock() {
    if (kl_heap_is_shared()) pthread_mutex_lock(&kl_heap.mutex);
}
static inline void table_unlock() {
    if (kl_heap_is_shared()) pthread_mutex_unlock(&kl_heap.mutex);
}

// Blocks for a byte count, 0 for a size so large that the rounding would wrap.
static inline size_t blocks_for(size_t size) {
    if (size > SIZE_MAX - (KL_BLOCK - 1)) return 0;
    return (size + KL_BLOCK - 1) / KL_BLOCK;
}

// The summary words for a table of `len` bytes, from fresh pages of their
// own: the heap area's layout has no room for them, and they hold no heap
// pointers. An earlier summary is left mapped (a test may still restore a
// saved heap record that uses it).
static void summary_init(size_t len) {
    size_t words = len / 8;
    size_t n1 = (words + 63) / 64, n2 = (n1 + 63) / 64;
    kl_heap.full_count = words;
    kl_heap.full_words = nullptr;
    kl_heap.full_lines = nullptr;
    if (words == 0) return;
    void *m = mmap(nullptr, (n1 + n2) * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) {
        // Without room for a summary every search reads the table itself.
        kl_heap.full_count = 0;
        return;
    }
    kl_heap.full_words = static_cast<uint64_t *>(m);
    kl_heap.full_lines = kl_heap.full_words + n1;
}

static void heap_layout(void *start, void *end, bool zeroed) {
    uint8_t *area = static_cast<uint8_t *>(start);
    uint8_t *usable_end = reinterpret_cast<uint8_t *>((uintptr_t)end & ~(uintptr_t)(KL_BLOCK - 1));
    // An area too small for even one table byte gets an empty pool rather
    // than a wrapped length.
    size_t len = usable_end > area ? (size_t)(usable_end - area) : 0;
    size_t a = len > 1 ? (len - 1) * 8 / 1036 : 0;
    kl_heap.atb_start = area;
    kl_heap.atb_len = a;
    kl_heap.ftb_start = area + a + 1;
    kl_heap.pool_end = usable_end;
    kl_heap.pool_start = usable_end - a * 128;
    // Both tables and the gap byte between them.
    if (!zeroed) memset(area, 0, a + 1 + (4 * a + 7) / 8);
    summary_init(a);
    kl_heap.first_free = 0;
    for (size_t &h : kl_heap.small_hint) h = 0;
    kl_heap.last_used_block = 0;
    resize_known_len = 0;
    kl_heap.large_hint = 0;
    kl_heap.one_open = 0;
    kl_heap.stack_overflow = 0;
    kl_heap.auto_collect = 1;
    kl_heap.alloc_amount = 0;
    kl_heap.alloc_threshold = (size_t)-1;
    kl_heap.auto_min = kl_heap.auto_max = 0;
    kl_heap.collected = 0;
    kl_lookup_epoch_bump();
    // Kept frames belong to the heap that was there before.
    for (kl_value_t &f : kl_state.roots.frame_cache) f = KL_NULL;
    pthread_mutex_init(&kl_heap.mutex, nullptr);
    if (kl_thread_ctx_t *ctx = kl_ctx()) ctx->heap_lock_depth = 0;
}

void kl_heap_init(void *start, void *end) { heap_layout(start, end, false); }

void kl_heap_init_zeroed(void *start, void *end) { heap_layout(start, end, true); }

// ---------------------------------------------------------------------------
// The full-word summary

static inline bool word_full(size_t g) {
    uint64_t w;
    memcpy(&w, kl_heap.atb_start + g * 8, 8);
    return ((w | (w >> 1)) & kLowBits) == kLowBits;
}

static inline bool summary_full(size_t g) {
    return g < kl_heap.full_count && ((kl_heap.full_words[g >> 6] >> (g & 63)) & 1);
}

static inline void summary_mark_full(size_t g) {
    if (g >= kl_heap.full_count) return;
    uint64_t &s = kl_heap.full_words[g >> 6];
    s |= 1ull << (g & 63);
    if (s == ~0ull) kl_heap.full_lines[g >> 12] |= 1ull << ((g >> 6) & 63);
}

// Blocks [from, to) may have become free.
static inline void summary_opened(size_t from, size_t to) {
    size_t g_end = (to + 31) / 32;
    if (g_end > kl_heap.full_count) g_end = kl_heap.full_count;
    for (size_t g = from / 32; g < g_end; g++) {
        kl_heap.full_words[g >> 6] &= ~(1ull << (g & 63));
        kl_heap.full_lines[g >> 12] &= ~(1ull << ((g >> 6) & 63));
    }
}

static inline bool byte_full(size_t b) {
    unsigned a = kl_heap.atb_start[b >> 2];
    return ((a | (a >> 1)) & 0x55) == 0x55;
}

// Blocks [from, to) were just taken: a table word they filled is noted. A
// word the run covers whole is full; one it covers in part is read only when
// the table bytes just written at the run's ends are full (byte reads, which
// the byte stores just made forward to, unlike a word read).
static inline void summary_taken(size_t from, size_t to) {
    size_t g_end = (to + 31) / 32;
    if (g_end > kl_heap.full_count) g_end = kl_heap.full_count;
    for (size_t g = from / 32; g < g_end; g++) {
        size_t lo = g * 32 >= from ? g * 32 : from;
        size_t hi = to < g * 32 + 32 ? to : g * 32 + 32;
        bool whole = lo == g * 32 && hi == g * 32 + 32;
        if (!whole && (!byte_full(lo) || !byte_full(hi - 1) || !word_full(g))) continue;
        summary_mark_full(g);
    }
}

// After a sweep over blocks [0, end): the summary of those words made exact
// again; returns the blocks in use there.
static size_t summary_rebuild(size_t end) {
    size_t used = 0;
    size_t g_end = (end + 31) / 32;
    size_t whole = g_end < kl_heap.full_count ? g_end : kl_heap.full_count;
    for (size_t g = 0; g < whole; g += 64) {
        uint64_t bits = 0;
        size_t top = g + 64 < whole ? g + 64 : whole;
        for (size_t k = g; k < top; k++) {
            uint64_t w;
            memcpy(&w, kl_heap.atb_start + k * 8, 8);
            uint64_t taken = (w | (w >> 1)) & kLowBits;
            used += pairs_set(taken);
            if (taken == kLowBits) bits |= 1ull << (k - g);
        }
        // Words past `end` were all free before the sweep and still are.
        size_t w = g >> 6;
        kl_heap.full_words[w] = bits;
        uint64_t line = 1ull << (w & 63);
        if (bits == ~0ull) {
            kl_heap.full_lines[w >> 6] |= line;
        } else {
            kl_heap.full_lines[w >> 6] &= ~line;
        }
    }
    for (size_t i = whole * 8; i < (end + 3) / 4 && i < kl_heap.atb_len; i++) {
        unsigned a = kl_heap.atb_start[i];
        used += pairs_set((a | (a >> 1)) & 0x55);
    }
    return used;
}

// The first table word from g on that is not known to be full, or the first
// word past the summary (whose table bytes are read one by one).
static size_t next_open_word(size_t g) {
    size_t n = kl_heap.full_count;
    size_t nw = (n + 63) / 64;
    while (g < n) {
        size_t w = g >> 6;
        uint64_t open = ~kl_heap.full_words[w] & (~0ull << (g & 63));
        if (open != 0) {
            size_t r = w * 64 + (size_t)__builtin_ctzll(open);
            return r < n ? r : n;
        }
        // Whole summary words that are full are stepped over by their line
        // bits, 64 at a time.
        for (w++; w < nw;) {
            uint64_t lopen = ~kl_heap.full_lines[w >> 6] & (~0ull << (w & 63));
            if (lopen != 0) {
                w = (w & ~(size_t)63) + (size_t)__builtin_ctzll(lopen);
                break;
            }
            w = (w | 63) + 1;
        }
        if (w >= nw) return n;
        g = w * 64;
    }
    return g;
}

// Bit 2k of the result is set when blocks k to k+n-1 of a table word are all
// free, given `open`, whose bit 2k is set when block k is free (n >= 1).
static inline uint64_t runs_in_word(uint64_t open, size_t n) {
    uint64_t r = open;
    size_t have = 1;
    while (have * 2 <= n) {
        r &= r >> (2 * have);
        have *= 2;
    }
    if (have < n) r &= r >> (2 * (n - have));
    return r;
}

// First-fit search from table byte `from` for n consecutive free blocks;
// returns the last block of the run, or all ones when there is none. A whole
// table word (32 blocks) is looked at in one step: the run that the free
// blocks counted before it complete at its start, else the first run inside
// it, else the free blocks at its end carry on. A search from the first-free
// hint moves that hint up to the first byte with a free block seen, since
// nothing before it is free.
static size_t find_run(size_t n, size_t from) {
    size_t count = 0;
    const uint8_t *atb = kl_heap.atb_start;
    size_t len = kl_heap.atb_len;
    size_t i = from;
    bool from_hint = from == kl_heap.first_free;
    size_t first_seen = len;
    while (i < len) {
        if ((i & 7) == 0 && i + 8 <= len) {
            if (summary_full(i / 8)) {  // no free block in these 32 and maybe more
                count = 0;
                i = next_open_word(i / 8) * 8;
                continue;
            }
            uint64_t w;
            memcpy(&w, atb + i, 8);
            uint64_t taken = (w | (w >> 1)) & kLowBits;
            if (taken == kLowBits) {  // no free block in these 32
                summary_mark_full(i / 8);
                count = 0;
                i += 8;
                continue;
            }
            uint64_t open = ~taken & kLowBits;
            if (first_seen == len) first_seen = i + (size_t)__builtin_ctzll(open) / 8;
            size_t lead = taken == 0 ? 32 : (size_t)__builtin_ctzll(taken) / 2;
            size_t e = (size_t)-1;
            if (count + lead >= n) {
                e = i * 4 + (n - count) - 1;
            } else if (n <= 32) {
                if (uint64_t r = runs_in_word(open, n)) e = i * 4 + (size_t)__builtin_ctzll(r) / 2 + n - 1;
            }
            if (e != (size_t)-1) {
                if (from_hint) kl_heap.first_free = first_seen;
                return e;
            }
            // Free blocks after the word's last taken one.
            count = taken == 0 ? count + 32 : 31 - (size_t)(63 - __builtin_clzll(taken)) / 2;
            i += 8;
            continue;
        }
        unsigned a = atb[i];
        if (((a | (a >> 1)) & 0x55) == 0x55) {  // no free block in this byte
            count = 0;
            i++;
            continue;
        }
        if (first_seen == len) first_seen = i;
        if (a == 0 && count + 4 < n) {
            count += 4;
            i++;
            continue;
        }
        for (unsigned j = 0; j < 4; j++) {
            if ((a >> (2 * j)) & 3) {
                count = 0;
            } else if (++count == n) {
                if (from_hint) kl_heap.first_free = first_seen;
                return i * 4 + j;
            }
        }
        i++;
    }
    if (from_hint) kl_heap.first_free = first_seen;
    return (size_t)-1;
}

// Runs of several blocks are searched from where the last one ended (the
// small blocks that fill the front of the heap would otherwise be walked over
// on every large request), then from the first-free hint.
constexpr size_t KL_LARGE_RUN = 8;

// Short runs are searched next-fit, each length from where its last run was
// found: single free blocks left between live ones would otherwise be walked
// over by every search for two or three blocks. Only when nothing is found
// from there does the search start again at the first free block. Long runs
// do the same with one hint between them.
// One block: the first table byte from the hint with a free pair of bits.
static size_t find_one() {
    const uint8_t *atb = kl_heap.atb_start;
    size_t len = kl_heap.atb_len;
    for (size_t i = kl_heap.first_free; i < len; i++) {
        if ((i & 7) == 0 && i + 8 <= len) {
            if (summary_full(i / 8)) {
                i = next_open_word(i / 8) * 8 - 1;
                continue;
            }
            if (word_full(i / 8)) {
                summary_mark_full(i / 8);
                i += 7;
                continue;
            }
        }
        unsigned a = atb[i];
        unsigned taken = (a | (a >> 1)) & 0x55;
        if (taken == 0x55) continue;
        kl_heap.first_free = i;
        return i * 4 + (unsigned)__builtin_ctz(~taken & 0x55) / 2;
    }
    kl_heap.first_free = len;
    return (size_t)-1;
}

static size_t find_any_run(size_t n) {
    if (n == 1) return find_one();
    size_t *hint = n < KL_LARGE_RUN ? &kl_heap.small_hint[n] : &kl_heap.large_hint;
    size_t e = (size_t)-1;
    if (*hint > kl_heap.first_free) e = find_run(n, *hint);
    if (e == (size_t)-1) e = find_run(n, kl_heap.first_free);
    if (e != (size_t)-1) *hint = (e + 1 - n) / 4;
    return e;
}

// Blocks [from, to) were taken by another path than the one-block cache:
// they leave the cache if they lie in its word.
static inline void one_cache_taken(size_t from, size_t to) {
    size_t g = kl_heap.one_word;
    if (kl_heap.one_open == 0 || to <= g * 32 || from >= g * 32 + 32) return;
    size_t lo = from > g * 32 ? from - g * 32 : 0;
    size_t hi = to < g * 32 + 32 ? to - g * 32 : 32;
    kl_heap.one_open &= ~pair_span(lo, hi);
}

// Blocks from b on became free.
static void hints_freed(size_t b) {
    if (b / 4 < kl_heap.first_free) kl_heap.first_free = b / 4;
    // A block freed in the cache's word or before it comes before blocks
    // the cache would hand out.
    if (b / 32 <= kl_heap.one_word) kl_heap.one_open = 0;
}

static void hints_reset() {
    kl_heap.one_open = 0;
    kl_heap.first_free = 0;
    for (size_t &h : kl_heap.small_hint) h = 0;
    kl_heap.large_hint = 0;
}

#if defined(KELBO_GC_STRESS) && KELBO_GC_STRESS
constexpr bool kl_heap_stress = true;
#else
constexpr bool kl_heap_stress = false;
#endif

// Takes block b, the lowest free one, for a one-block request from the
// cache or its refill: the hint moves past it, and the block is zeroed.
static inline void *one_block_taken(size_t b) {
    kl_heap.first_free = (b + 1) / 4;
    if (b > kl_heap.last_used_block) kl_heap.last_used_block = b;
    kl_heap.alloc_amount++;
    uint8_t *p = kl_heap.pool_start + b * KL_BLOCK;
    memset(p, 0, KL_BLOCK);
    return p;
}

// The common request, one block without a finaliser on an unshared heap
// below its threshold, from the cache of the hint's table word: the lowest
// free block there is the one the full search would find, since no free
// block lies before the hint. The word is marked full in the summary when
// the cache runs dry and nothing in it is free.
static inline void *alloc_one_cached() {
    uint64_t m = kl_heap.one_open;
    if (m == 0 || kl_heap.alloc_amount >= kl_heap.alloc_threshold) return nullptr;
    // The head's pair is 01: its low bit is the lowest one of the mask.
    uint64_t low = m & (0 - m);
    unsigned bit = (unsigned)__builtin_ctzll(m);
    uint8_t *at = kl_heap.atb_start + kl_heap.one_word * 8;
    uint64_t w;
    memcpy(&w, at, 8);
    w |= low;
    memcpy(at, &w, 8);
    m ^= low;
    kl_heap.one_open = m;
    if (m == 0) {
        // Every block of the word from the hint's byte on is taken now, so
        // the hint moves past the word. While the cache was open the hint
        // stayed where the word was opened: no free block lies before it
        // either, and a free in or before the word closes the cache.
        kl_heap.first_free = (kl_heap.one_word + 1) * 8;
        if (((w | (w >> 1)) & kLowBits) == kLowBits) summary_mark_full(kl_heap.one_word);
    }
    kl_heap.alloc_amount++;
    uint8_t *p = kl_heap.one_pool + (size_t)bit * (KL_BLOCK / 2);
    memset(p, 0, KL_BLOCK);
    return p;
}

// The same request when the cache is empty: when the table word (32 blocks)
// holding the first-free hint has a free block at or after the hint's byte,
// the first of them is taken and the others fill the cache. Null when the
// request needs the full path (also for the last bytes of a table that fill
// no whole word).
static inline void *alloc_one_quick() {
    if (kl_heap_stress || kl_heap_is_shared() || kl_heap.alloc_amount >= kl_heap.alloc_threshold) return nullptr;
    size_t i = kl_heap.first_free;
    size_t g = i / 8;
    if (g >= kl_heap.full_count) return nullptr;
    uint64_t w;
    memcpy(&w, kl_heap.atb_start + g * 8, 8);
    // Free blocks from the hint's byte on: the search starts there.
    uint64_t taken = (w | (w >> 1)) & kLowBits;
    uint64_t open = ~taken & kLowBits & (~0ull << ((i & 7) * 8));
    if (open == 0) return nullptr;
    unsigned bit = (unsigned)__builtin_ctzll(open);
    size_t b = g * 32 + bit / 2;
    // The head's pair is 01, its low bit the one just found clear. The
    // table has no other user, so the whole word is written back.
    w |= 1ull << bit;
    memcpy(kl_heap.atb_start + g * 8, &w, 8);
    if ((taken | (1ull << bit)) == kLowBits) summary_mark_full(g);
    kl_heap.one_word = g;
    kl_heap.one_pool = kl_heap.pool_start + g * 32 * KL_BLOCK;
    kl_heap.one_open = open & (open - 1);
    // The blocks the cache hands out lie in this word: the highest used
    // block covers them from now on (the sweep stops after it and sets it
    // exactly again).
    if (kl_heap.one_open != 0 && g * 32 + 31 > kl_heap.last_used_block) kl_heap.last_used_block = g * 32 + 31;
    return one_block_taken(b);
}

// For each table byte, its free blocks as one bit each (block j of the
// byte as bit j).
struct kl_free_nibbles_t {
    uint8_t bits[256];
};

static constexpr kl_free_nibbles_t kl_free_nibbles_make() {
    kl_free_nibbles_t t = {};
    for (unsigned a = 0; a < 256; a++)
        for (unsigned j = 0; j < 4; j++)
            if (((a >> (2 * j)) & 3) == KL_AT_FREE) t.bits[a] |= (uint8_t)(1u << j);
    return t;
}

static constexpr kl_free_nibbles_t kl_free_nibbles = kl_free_nibbles_make();

// Runs of two to four blocks free inside the two table bytes where their
// next-fit search would start (eight blocks, so a run may cross from the
// first byte into the second): the run the full search finds first, taken
// in a few steps. Null when the request needs the full path. One form for
// each length, so that its loops and its clearing unroll.
template <size_t n>
static inline void *alloc_short_quick() {
    if (kl_heap_stress || kl_heap_is_shared() || kl_heap.alloc_amount + n > kl_heap.alloc_threshold) return nullptr;
    size_t i = kl_heap.small_hint[n];
    if (i <= kl_heap.first_free) i = kl_heap.first_free;
    size_t len = kl_heap.atb_len;
    if (i >= len) return nullptr;
    // Past the table's end the second byte counts as taken.
    unsigned a = kl_heap.atb_start[i] | (i + 1 < len ? (unsigned)kl_heap.atb_start[i + 1] : 0xffu) << 8;
    // Free blocks as one bit each; a run of n starts at bit j when bits j to
    // j+n-1 are all free.
    unsigned freebits = kl_free_nibbles.bits[a & 0xff] | (unsigned)kl_free_nibbles.bits[a >> 8] << 4;
    unsigned runs = freebits;
    for (unsigned k = 1; k < n; k++) runs &= freebits >> k;
    runs &= (1u << (9 - n)) - 1;
    if (runs == 0) return nullptr;
    unsigned j = (unsigned)__builtin_ctz(runs);
    size_t b = i * 4 + j, e = b + n - 1;
    constexpr unsigned run_bits = (0xAAAAu & ((1u << (2 * n)) - 1)) ^ (KL_AT_TAIL ^ KL_AT_HEAD);
    unsigned now = a | (run_bits << (2 * j));
    bool two = e / 4 != i;
    size_t g = i / 8;
    if (g < kl_heap.full_count && (!two || (i & 7) != 7)) {
        // The run's bytes lie in one whole table word: the word is changed
        // in a register, written back whole (the table has no other user)
        // and tested for fullness there. Reading it back after narrower
        // stores would wait for them to reach the cache.
        uint64_t w;
        memcpy(&w, kl_heap.atb_start + g * 8, 8);
        unsigned sh = (unsigned)(i & 7) * 8;
        uint64_t mask = (two ? 0xffffull : 0xffull) << sh;
        w = (w & ~mask) | (((uint64_t)now << sh) & mask);
        memcpy(kl_heap.atb_start + g * 8, &w, 8);
        if (((w | (w >> 1)) & kLowBits) == kLowBits) summary_mark_full(g);
    } else {
        kl_heap.atb_start[i] = (uint8_t)now;
        if (two) kl_heap.atb_start[i + 1] = (uint8_t)(now >> 8);
        // A table byte this filled may have filled its word.
        for (size_t t = b / 4; t <= e / 4; t++) {
            unsigned v = kl_heap.atb_start[t];
            if (((v | (v >> 1)) & 0x55) == 0x55 && t / 8 < kl_heap.full_count && word_full(t / 8))
                summary_mark_full(t / 8);
        }
    }
    kl_heap.small_hint[n] = b / 4;
    one_cache_taken(b, e + 1);
    if (e > kl_heap.last_used_block) kl_heap.last_used_block = e;
    kl_heap.alloc_amount += n;
    uint8_t *p = kl_heap.pool_start + b * KL_BLOCK;
    // Block by block: a few plain stores each, where a string store of a
    // variable short length pays a start-up cost of its own.
    for (size_t k = 0; k < n; k++) memset(p + k * KL_BLOCK, 0, KL_BLOCK);
    return p;
}

// A short request from the table words at its next-fit hint: the rest of
// the hint's table word (32 blocks) is searched at once, then up to three
// words after it. A run found there is the first fit, since no run
// starts before the hint and words are looked at in order, each from its
// first block; a run that would cross from one word into the next (the
// free blocks at the top of one and those at the bottom of the next), or
// none within these words, is left to the full search.
constexpr size_t KL_SHORT_WORDS = 4;

template <unsigned n>
[[gnu::always_inline]] static inline void *alloc_short_in_word() {
    if (kl_heap_stress || kl_heap_is_shared() || kl_heap.alloc_amount + n > kl_heap.alloc_threshold) return nullptr;
    size_t i = kl_heap.small_hint[n];
    if (i <= kl_heap.first_free) i = kl_heap.first_free;
    size_t g = i / 8;
    // Bit 2k: block k of the word is free, from the hint's byte on.
    uint64_t from = ~0ull << ((i & 7) * 8);
    size_t top_free = 0;  // free blocks at the top of the word before
    for (size_t k = 0; k < KL_SHORT_WORDS; k++, g++, from = ~0ull) {
        if (g >= kl_heap.full_count) return nullptr;
        uint8_t *at = kl_heap.atb_start + g * 8;
        uint64_t w;
        memcpy(&w, at, 8);
        uint64_t open = ~(w | (w >> 1)) & kLowBits & from;
        uint64_t shut = ~open & kLowBits;
        if (top_free != 0 && top_free + (size_t)__builtin_ctzll(shut | (1ull << 63)) / 2 >= n) return nullptr;
        uint64_t runs = open;
        for (unsigned r = 1; r < n; r++) runs &= open >> (2 * r);
        runs &= (1ull << (2 * (33 - n))) - 1;  // starts that end within the word
        if (runs == 0) {
            top_free = shut == 0 ? 32 : 31 - (size_t)(63 - __builtin_clzll(shut)) / 2;
            continue;
        }
        unsigned bit = (unsigned)__builtin_ctzll(runs);
        size_t b = g * 32 + bit / 2, e = b + n - 1;
        constexpr uint64_t run_bits = (0xAAAAull & ((1ull << (2 * n)) - 1)) ^ (KL_AT_TAIL ^ KL_AT_HEAD);
        w |= run_bits << bit;
        memcpy(at, &w, 8);
        kl_heap.small_hint[n] = b / 4;
        one_cache_taken(b, e + 1);
        if (e > kl_heap.last_used_block) kl_heap.last_used_block = e;
        if (((w | (w >> 1)) & kLowBits) == kLowBits) summary_mark_full(g);
        kl_heap.alloc_amount += n;
        uint8_t *p = kl_heap.pool_start + b * KL_BLOCK;
        for (size_t r = 0; r < n; r++) memset(p + r * KL_BLOCK, 0, KL_BLOCK);
        return p;
    }
    return nullptr;
}

// A short run the way the search would find it: the first run of n free
// blocks from the hint's table byte on. The words from the hint's on are
// looked at first (a run found there is that first run); of the runs they
// leave to the full search, one that starts in the hint's own byte, the
// last of its word, and crosses into the next word is seen by the two-byte
// window of alloc_short_quick. Null when the request needs the full search.
template <unsigned n>
[[gnu::always_inline]] static inline void *alloc_short() {
    if (void *p = alloc_short_in_word<n>()) return p;
    size_t i = kl_heap.small_hint[n];
    if (i <= kl_heap.first_free) i = kl_heap.first_free;
    if ((i & 7) == 7) return alloc_short_quick<n>();
    return nullptr;
}

static void *__attribute__((noinline)) heap_alloc_search(size_t n, unsigned flags);

// The one-block cache is taken in this small function, so that it pays for
// no frame; the other quick paths come next, out of line, and then the full
// search.
static void *__attribute__((noinline)) heap_alloc_quick(size_t size, unsigned flags);

// One block (1 to 32 bytes) without a finaliser from the cache, or null.
static inline void *alloc_from_cache(size_t size, unsigned flags) {
    if (size - 1 < KL_BLOCK && flags == 0 && kl_ctx()->heap_lock_depth == 0) return alloc_one_cached();
    return nullptr;
}

void *kl_heap_alloc(size_t size, unsigned flags) {
    // One block first: floats and the other small records.
    if (void *p = alloc_from_cache(size, flags)) return p;
    return heap_alloc_quick(size, flags);
}

// One block without a finaliser (a float): the common request, without
// the size and flag tests.
void *kl_heap_alloc_block() {
    if (void *p = alloc_from_cache(KL_BLOCK, 0)) return p;
    return heap_alloc_quick(KL_BLOCK, 0);
}

static void *heap_alloc_quick(size_t size, unsigned flags) {
    if (size - 1 < KL_BLOCK && flags == 0 && kl_ctx()->heap_lock_depth == 0) {
        if (void *p = alloc_one_quick()) return p;
        return heap_alloc_search(1, 0);
    }
    size_t n = blocks_for(size);
    if (n == 0) return nullptr;
    if (kl_ctx()->heap_lock_depth != 0) return nullptr;
    if (flags == 0 && n <= 4) {
        void *p = nullptr;
        switch (n) {
        case 1: p = alloc_one_quick(); break;
        case 2: p = alloc_short<2>(); break;
        case 3: p = alloc_short<3>(); break;
        default: p = alloc_short<4>(); break;
        }
        if (p != nullptr) return p;
    }
    return heap_alloc_search(n, flags);
}

// The full path: a collection when one is due, the search, then the tables.
static void *heap_alloc_search(size_t n, unsigned flags) {
    table_lock();
    bool collected = !kl_heap.auto_collect;
    if (kl_heap.auto_collect && (kl_heap_stress || kl_heap.alloc_amount >= kl_heap.alloc_threshold)) {
        table_unlock();
        kl_port_collect_garbage();
        table_lock();
        collected = true;
    }
    // A request larger than the whole pool can never fit; no point collecting.
    if (n > total_blocks()) collected = true;

    size_t e;
    for (;;) {
        e = n <= total_blocks() ? find_any_run(n) : (size_t)-1;
        if (e != (size_t)-1) break;
        table_unlock();
        if (collected || (flags & KL_HEAP_NO_RETRY)) return nullptr;
        kl_port_collect_garbage();
        table_lock();
        collected = true;
    }

    size_t s = e - n + 1;
    // A one-block run is the first free block from the hint on, so nothing
    // before it is free now.
    if (n == 1) kl_heap.first_free = (e + 1) / 4;
    if (e > kl_heap.last_used_block) kl_heap.last_used_block = e;
    at_set(s, KL_AT_HEAD);
    if (n > 1) at_set_range(s + 1, e + 1, KL_AT_TAIL);
    summary_taken(s, e + 1);
    one_cache_taken(s, e + 1);
    kl_heap.alloc_amount += n;
    uint8_t *p = kl_heap.pool_start + s * KL_BLOCK;
    table_unlock();

    // The run is already marked used, so it can be cleared outside the lock
    // (one block, the most common, by a few stores). A text block, whose
    // caller writes every byte after its record before anything can
    // collect, has only the record's block cleared.
    if (n == 1 || (flags & KL_HEAP_TEXT_RUN)) {
        memset(p, 0, KL_BLOCK);
    } else {
        memset(p, 0, n * KL_BLOCK);
    }

    if (flags & 1) {
        // The type word stays 0 until the caller stores one: a block swept
        // before that runs no finaliser.
        *reinterpret_cast<kl_value_t *>(p) = 0;
        table_lock();
        ft_set(s);
        table_unlock();
    }
    return p;
}

// Sets block b and its tails free; the mutex is held.
static void free_run(size_t b) {
    size_t total = total_blocks();
    ft_clear(b);
    size_t e = b + run_length(b, total);
    at_set_range(b, e, KL_AT_FREE);
    summary_opened(b, e);
    hints_freed(b);
}


static inline void resize_forget(size_t b) {
    if (b == resize_known_block) resize_known_len = 0;
}

// Words outside the roots that name a record without keeping it alive: the
// text a local grows in place and the texts whose character positions are
// remembered (str.cpp). Each is forgotten when its record is freed, since a
// record made later at that address must not be taken for it: after a
// sweep (freed: null) those no longer live, else the one freed.
static void forget_weak_words(const void *freed) {
    uintptr_t *words[] = {&kl_state.grow.text, &kl_state.text_pos[0].text, &kl_state.text_pos[1].text};
    for (uintptr_t *w : words) {
        uintptr_t v = *w;
        if (v == 0) continue;
        if (freed != nullptr ? v == (uintptr_t)freed
                             : !in_pool(v) || at_get(block_of(reinterpret_cast<const void *>(v))) != KL_AT_HEAD)
            *w = 0;
    }
}

void kl_heap_free(void *ptr) {
    if (kl_ctx()->heap_lock_depth != 0) return;
    forget_weak_words(ptr);
    table_lock();
    // Anything but the start of a live allocation is ignored: freeing from a
    // wrong pointer would corrupt the tables.
    if (ptr != nullptr && in_pool((uintptr_t)ptr) && at_get(block_of(ptr)) == KL_AT_HEAD) {
        resize_forget(block_of(ptr));
        free_run(block_of(ptr));
    }
    table_unlock();
}

void *kl_heap_realloc(void *ptr, size_t size, unsigned flags) {
    if (ptr == nullptr) return kl_heap_alloc(size, 0);
    if (size == 0) {
        // Dropping the block is a free only for its sole owner; anyone else
        // leaves it to the collector, since readers may still hold it.
        if (flags & KL_REALLOC_OWNED) kl_heap_free(ptr);
        return nullptr;
    }
    if (kl_ctx()->heap_lock_depth != 0) return nullptr;
    // A size whose rounding wraps is refused outright: the block count would
    // come out as 0 and the "shrink" would free the block.
    size_t want = blocks_for(size);
    if (want == 0) return nullptr;

    table_lock();
    if (!in_pool((uintptr_t)ptr) || at_get(block_of(ptr)) != KL_AT_HEAD) {
        table_unlock();
        return nullptr;
    }
    size_t b = block_of(ptr);
    size_t total = total_blocks();
    size_t n_blocks = 1, n_free = 0;
    if (b + 1 == total) {
        if (want == 1) {
            table_unlock();
            return ptr;
        }
    } else {
        size_t known = resize_known_len;
        // The remembered length, while the tables still agree that the run
        // ends there.
        if (b == resize_known_block && known != 0 && b + known <= total && at_get(b + known - 1) != KL_AT_FREE &&
            (known == 1 || at_get(b + known - 1) == KL_AT_TAIL) && (b + known == total || at_get(b + known) != KL_AT_TAIL)) {
            n_blocks = known;
        } else {
            n_blocks = run_length(b, total);
        }
        if (want > n_blocks) n_free = free_length(b + n_blocks, total, want - n_blocks);
        if (want == n_blocks) {
            table_unlock();
            return ptr;
        }
        if (want < n_blocks) {
            resize_known_block = b;
            resize_known_len = want;
            at_set_range(b + want, b + n_blocks, KL_AT_FREE);
            summary_opened(b + want, b + n_blocks);
            hints_freed(b + want);
            table_unlock();
            return ptr;
        }
        if (want <= n_blocks + n_free) {
            resize_known_block = b;
            resize_known_len = want;
            at_set_range(b + n_blocks, b + want, KL_AT_TAIL);
            summary_taken(b + n_blocks, b + want);
            one_cache_taken(b + n_blocks, b + want);
            // Counted like an allocation: a block that keeps growing in place
            // over fresh memory would otherwise put off every collection.
            kl_heap.alloc_amount += want - n_blocks;
            if (b + want - 1 > kl_heap.last_used_block) kl_heap.last_used_block = b + want - 1;
            table_unlock();
            memset(static_cast<uint8_t *>(ptr) + n_blocks * KL_BLOCK, 0, (want - n_blocks) * KL_BLOCK);
            return ptr;
        }
    }

    bool final = ft_get(b);
    table_unlock();
    if (!(flags & KL_REALLOC_MOVE)) return nullptr;
    void *moved = kl_heap_alloc(size, final ? 1 : 0);
    if (moved == nullptr) return nullptr;
    memcpy(moved, ptr, n_blocks * KL_BLOCK);
    if (flags & KL_REALLOC_OWNED) {
        kl_heap_free(ptr);
    } else if (final) {
        // The old copy stays for the collector; the object's finaliser now
        // belongs to the new copy alone, so it must not run for the old one.
        table_lock();
        if (at_get(b) == KL_AT_HEAD) ft_clear(b);
        table_unlock();
    }
    return moved;
}

size_t kl_heap_block_size(const void *ptr) {
    if (!in_pool((uintptr_t)ptr)) return 0;
    bool taken = heap_enter();
    size_t b = block_of(ptr);
    size_t n = 0;
    unsigned st = at_get(b);
    if (st == KL_AT_HEAD || st == KL_AT_MARK) n = run_length(b, total_blocks());
    heap_leave(taken);
    return n * KL_BLOCK;
}

size_t kl_heap_block_containing(const void *ptr, void **head) {
    uintptr_t w = (uintptr_t)ptr;
    if (w < (uintptr_t)kl_heap.pool_start || w >= (uintptr_t)kl_heap.pool_end) return 0;
    bool taken = heap_enter();
    size_t b = block_of(ptr);
    while (b > 0 && at_get(b) == KL_AT_TAIL) b--;
    size_t n = 0;
    unsigned st = at_get(b);
    if (st == KL_AT_HEAD || st == KL_AT_MARK) n = run_length(b, total_blocks());
    heap_leave(taken);
    uint8_t *start = kl_heap.pool_start + b * KL_BLOCK;
    if (n == 0 || w >= (uintptr_t)(start + n * KL_BLOCK)) return 0;
    *head = start;
    return n * KL_BLOCK;
}

void kl_heap_lock() { kl_ctx()->heap_lock_depth++; }

void kl_heap_unlock() {
    // An unbalanced unlock must not wrap the depth round and lock the heap
    // for good.
    kl_thread_ctx_t *ctx = kl_ctx();
    if (ctx->heap_lock_depth != 0) ctx->heap_lock_depth--;
}

bool kl_heap_is_locked() { return kl_ctx()->heap_lock_depth != 0; }

// ---------------------------------------------------------------------------
// Marking

// Whether the run of n blocks at w is a str or bytes object made with its
// text in the same run (record, text, NUL, in the fewest blocks that hold
// them). Text holds no references, so only the record's words need
// scanning. Anything else that merely starts like one still has all its
// words scanned.
static inline bool is_str_with_text(const uintptr_t *w, size_t n) {
    static_assert(sizeof(kl_heapstr_t) == KL_BLOCK);
    const kl_heapstr_t *s = reinterpret_cast<const kl_heapstr_t *>(w);
    if ((s->base.type != &kl_type_str && s->base.type != &kl_type_bytes) ||
        s->data != reinterpret_cast<const uint8_t *>(s + 1))
        return false;
    // A text grown in place may have spare blocks after its text.
    return s->len < SIZE_MAX - KL_BLOCK && blocks_for(sizeof(kl_heapstr_t) + s->len + 1) <= n;
}

// Whether the allocation at head c holds no reference at all, known from
// its first block: a float (its type is static, its value a double) or a
// str or bytes object whose text follows its record (a str record's type,
// hash, length and data words name nothing else). Such a child, the most
// common one of a big list or dict, is marked without being scanned, which
// spares the push and pop of its parent's place and the scan of its words.
// w is c's whole table word, read when c was marked.
static inline bool is_leaf(size_t c, uint64_t w, size_t total) {
    const uintptr_t *p = reinterpret_cast<const uintptr_t *>(kl_heap.pool_start + c * KL_BLOCK);
    const kl_type_t *t = reinterpret_cast<const kl_type_t *>(p[0]);
    if (t != &kl_type_float && t != &kl_type_str && t != &kl_type_bytes) return false;
    size_t n = (c & 31) != 31 ? run_length_in_word(c, w, total) : run_length(c, total);
    return t == &kl_type_float ? n == 1 : is_str_with_text(p, n);
}

// The words of the allocation at head b that may hold references.
static inline void scan_words(size_t b, size_t total, const uintptr_t **w, const uintptr_t **w_end) {
    size_t n = run_length(b, total);
    // A small record is often followed by the block it points to, made just
    // after it (an instance and its attribute table): fetching the next
    // block now overlaps its miss with this one's.
    if (n <= 2) __builtin_prefetch(kl_heap.pool_start + (b + n) * KL_BLOCK);
    *w = reinterpret_cast<const uintptr_t *>(kl_heap.pool_start + b * KL_BLOCK);
    *w_end = *w + n * (KL_BLOCK / sizeof(uintptr_t));
    if (n > 1 && is_str_with_text(*w, n)) *w_end = *w + sizeof(kl_heapstr_t) / sizeof(uintptr_t);
}

// Scans the allocation at head b (already marked) and everything reachable
// from it, depth first: at each unmarked head found, the rest of the block
// being scanned goes on the mark stack and the child is scanned first (its
// parent's place is not kept when the child was its last word). So the
// stack grows with the depth of the structure, not with how many references
// one block holds: a long list or a big dict needs one entry. A child found
// with the stack full is marked but not scanned; the overflow flag and the
// range of such blocks make the finish step rescan them.
// How far ahead of the scan a referenced block is fetched.
static constexpr size_t KL_MARK_AHEAD = 8;

static void mark_tree(size_t b) {
    size_t total = total_blocks();
    size_t depth = 0;
    const uintptr_t *w, *w_end;
    scan_words(b, total, &w, &w_end);
    // Looks at the word at w: an unmarked head it names is marked and
    // becomes the child to scan next (true), with the rest of the current
    // block pushed unless w was its last word; with the stack full the child
    // is left for the overflow pass (false, as for any other word).
    size_t child;
    // The pool's bounds and the table, held here: the stores to the mark
    // stack could alias the heap record's fields, so every use through
    // kl_heap would load them again.
    const uintptr_t pool_lo = (uintptr_t)kl_heap.pool_start;
    const uintptr_t pool_span = (uintptr_t)kl_heap.pool_end - pool_lo;
    uint8_t *const atb = kl_heap.atb_start;
    const size_t full_count = kl_heap.full_count;
    auto visit = [&](const uintptr_t *at) __attribute__((always_inline)) {
        uintptr_t v = *at;
        // In the pool and on a block boundary, in one test each.
        if ((v & (KL_BLOCK - 1)) != 0 || v - pool_lo >= pool_span) return false;
        size_t c = (v - pool_lo) / KL_BLOCK;
        size_t g = c / 32;
        uint64_t tw = 0;
        if (g < full_count) {
            // The head's pair read and marked (01 becomes 11) in its whole
            // table word (see at_mark_head).
            memcpy(&tw, atb + g * 8, 8);
            unsigned bit = 2 * (unsigned)(c & 31);
            if (((tw >> bit) & 3) != KL_AT_HEAD) return false;
            tw |= (uint64_t)2 << bit;
            memcpy(atb + g * 8, &tw, 8);
            if (is_leaf(c, tw, total)) return false;
        } else {
            if (at_get(c) != KL_AT_HEAD) return false;
            at_set(c, KL_AT_MARK);
        }
        if (at + 1 == w_end) {
            child = c;
            return true;
        }
        if (depth < KL_MARK_STACK) {
            kl_heap.mark_stack[depth] = reinterpret_cast<size_t>(at + 1);
            kl_heap.mark_stack_end[depth] = reinterpret_cast<size_t>(w_end);
            depth++;
            child = c;
            return true;
        }
        kl_heap.stack_overflow = 1;
        if (c < kl_heap.overflow_lo) kl_heap.overflow_lo = c;
        if (c > kl_heap.overflow_hi) kl_heap.overflow_hi = c;
        return false;
    };
    for (;;) {
        child = (size_t)-1;
        // The children of a wide block (a list's items, a table's slots)
        // lie scattered over the pool: their first words are fetched a few
        // words ahead, so that the misses overlap instead of each waiting
        // for the descent into its child. The last few words of a block
        // have nothing ahead to fetch and go without the test.
        bool descend = false;
        for (; w + KL_MARK_AHEAD < w_end; w++) {
            uintptr_t ahead = w[KL_MARK_AHEAD];
            // The alignment test first: it turns away most words that are
            // not references (numbers, text, binary data) in one step.
            if ((ahead & (KL_BLOCK - 1)) == 0 && ahead - pool_lo < pool_span)
                __builtin_prefetch(reinterpret_cast<const void *>(ahead));
            if ((descend = visit(w))) break;
        }
        if (!descend) {
            for (; w < w_end; w++)
                if ((descend = visit(w))) break;
        }
        if (descend) {
            scan_words(child, total, &w, &w_end);
            continue;
        }
        if (depth == 0) return;
        depth--;
        w = reinterpret_cast<const uintptr_t *>(kl_heap.mark_stack[depth]);
        w_end = reinterpret_cast<const uintptr_t *>(kl_heap.mark_stack_end[depth]);
    }
}

// Reads words of the callers' stacks, registers and root records, which the
// address sanitizer may have poisoned (stack redzones): the reads here must
// not be instrumented.
__attribute__((no_sanitize_address)) static void mark_words(void *const *words, size_t count) {
    const volatile uintptr_t *w = reinterpret_cast<const volatile uintptr_t *>(words);
    for (size_t i = 0; i < count; i++) {
        uintptr_t v = w[i];
        if (!in_pool(v)) continue;
        size_t b = block_of(reinterpret_cast<const void *>(v));
        if (at_get(b) != KL_AT_HEAD) continue;
        at_mark_head(b);
        mark_tree(b);
    }
}

void kl_heap_collect_begin() {
    if (collecting_here()) {
        // Asked for from inside this thread's own collection (a finaliser):
        // the running collection is the answer; the steps up to the matching
        // finish do nothing.
        kl_heap_nested++;
        return;
    }
    kl_thread_ctx_t *ctx = kl_ctx();
    pthread_mutex_lock(&kl_heap.mutex);
    __atomic_store_n(&kl_heap_collector, ctx, __ATOMIC_RELAXED);
    ctx->heap_lock_depth++;
    kl_heap.alloc_amount = 0;
    kl_heap.stack_overflow = 0;
    kl_heap.overflow_lo = (size_t)-1;
    kl_heap.overflow_hi = 0;
    kl_lookup_epoch_bump();
    // The other threads are stopped and then marked from their stacks and
    // registers; they stay stopped until marking is complete
    // (kl_threads_resume_others below).
    kl_threads_stop_others();
    mark_words(reinterpret_cast<void *const *>(kl_root_section()), KL_ROOT_WORDS);
}

// The stack and registers of a thread stopped at an arbitrary instruction
// (not at a call) may hold only a pointer into the middle of an allocation
// (a copy loop's cursor, say): such a word keeps the allocation it points
// into, found by walking back over the tail blocks to the head.
__attribute__((no_sanitize_address)) void kl_heap_mark_range_interior(void *const *words, size_t count) {
    if (__atomic_load_n(&kl_heap_collector, __ATOMIC_RELAXED) == nullptr || kl_heap_nested != 0) return;
    const volatile uintptr_t *w = reinterpret_cast<const volatile uintptr_t *>(words);
    for (size_t i = 0; i < count; i++) {
        uintptr_t v = w[i];
        if (!in_pool(v)) continue;
        size_t b = block_of(reinterpret_cast<const void *>(v));
        while (b > 0 && at_get(b) == KL_AT_TAIL) b--;
        if (at_get(b) != KL_AT_HEAD) continue;
        at_mark_head(b);
        mark_tree(b);
    }
}

__attribute__((no_sanitize_address)) void kl_heap_mark_range(void *const *words, size_t count) {
    // Marks only between the begin and finish of a collection, and never for
    // a nested request.
    if (__atomic_load_n(&kl_heap_collector, __ATOMIC_RELAXED) == nullptr || kl_heap_nested != 0) return;
    mark_words(words, count);
}

// Runs the finaliser of an unreachable head, if it asked for one and its type
// word was ever stored.
static void finalise(size_t b) {
    if (!ft_get(b)) return;
    kl_value_t obj = kl_obj(kl_heap.pool_start + b * KL_BLOCK);
    if (*kl_ptr<kl_value_t>(obj) != 0) kl_heap_run_finaliser(obj);
    ft_clear(b);
}

// What the sweep does to one table byte of four blocks without finalisers,
// given whether tails seen now belong to a freed head: the new byte, the
// heads freed, the state passed on, and one more than the position of the
// last block still in use (0: none).
struct kl_sweep_step_t {
    uint8_t out, freed, free_tails, last_kept;
};

static constexpr kl_sweep_step_t kl_sweep_step(bool free_tails, unsigned a) {
    kl_sweep_step_t r = {0, 0, 0, 0};
    unsigned out = 0;
    for (unsigned j = 0; j < 4; j++) {
        unsigned v = (a >> (2 * j)) & 3, nv = v;
        if (v == KL_AT_MARK) {
            nv = KL_AT_HEAD;
            free_tails = false;
            r.last_kept = (uint8_t)(j + 1);
        } else if (v == KL_AT_HEAD) {
            nv = KL_AT_FREE;
            r.freed++;
            free_tails = true;
        } else if (v == KL_AT_TAIL) {
            if (free_tails) nv = KL_AT_FREE;
            else r.last_kept = (uint8_t)(j + 1);
        }
        out |= nv << (2 * j);
    }
    r.out = (uint8_t)out;
    r.free_tails = free_tails;
    return r;
}

struct kl_sweep_table_t {
    kl_sweep_step_t steps[2][256];
    constexpr const kl_sweep_step_t *operator[](size_t i) const { return steps[i]; }
};

static constexpr kl_sweep_table_t kl_sweep_make_table() {
    kl_sweep_table_t t = {};
    for (unsigned f = 0; f < 2; f++)
        for (unsigned a = 0; a < 256; a++) t.steps[f][a] = kl_sweep_step(f != 0, a);
    return t;
}

static constexpr kl_sweep_table_t kl_sweep_steps = kl_sweep_make_table();

// Sweeps the table byte at `at` (blocks b to b+3, none with a finaliser) by
// the table above; returns the heads freed.
static inline size_t sweep_byte(uint8_t *at, size_t b, bool &free_tails, size_t &new_last) {
    const kl_sweep_step_t &step = kl_sweep_steps[free_tails][*at];
    *at = step.out;
    free_tails = step.free_tails;
    if (step.last_kept != 0) new_last = b + step.last_kept - 1;
    return step.freed;
}

void kl_heap_collect_finish() {
    if (!collecting_here()) return;
    if (kl_heap_nested != 0) {
        kl_heap_nested--;
        return;
    }
    // The sweep may free the block whose length is remembered.
    resize_known_len = 0;
    size_t total = total_blocks();
    size_t end = kl_heap.last_used_block + 1 < total ? kl_heap.last_used_block + 1 : total;

    // Overflow recovery: rescan the marked allocations between the lowest
    // and the highest block that found the mark stack full (no allocation
    // lies beyond the highest used block), skipping table words with no
    // marked head. A pass that drops blocks again asks for another over
    // those.
    while (kl_heap.stack_overflow) {
        kl_heap.stack_overflow = 0;
        size_t b = kl_heap.overflow_lo, hi = kl_heap.overflow_hi < end ? kl_heap.overflow_hi + 1 : end;
        kl_heap.overflow_lo = (size_t)-1;
        kl_heap.overflow_hi = 0;
        for (; b < hi; b++) {
            if ((b & 31) == 0 && b + 32 <= hi) {
                uint64_t w;
                memcpy(&w, kl_heap.atb_start + (b >> 2), 8);
                if ((w & (w >> 1) & kLowBits) == 0) {
                    b += 31;
                    continue;
                }
            }
            if (at_get(b) == KL_AT_MARK) mark_tree(b);
        }
    }
    kl_threads_resume_others();

    // Sweep. Finalisers run here, with the heap locked for this thread.
    kl_heap.collected = 0;
    bool free_tails = false;
    size_t new_last = 0;
    for (size_t b = 0; b < end; b++) {
        if ((b & 31) == 0 && b + 32 <= end) {
            uint64_t w8;
            memcpy(&w8, kl_heap.atb_start + (b >> 2), 8);
            if (w8 == 0) {
                b += 31;  // 32 free blocks
                continue;
            }
            // A whole table word at a time where nothing in it is kept and
            // nothing finalised, or all of it is kept: the garbage that
            // short-lived objects leave between collections and the data
            // that stays are mostly such words.
            uint32_t fins32;
            memcpy(&fins32, kl_heap.ftb_start + (b >> 3), 4);
            uint64_t lo = w8 & kLowBits, hi = (w8 >> 1) & kLowBits;
            if ((lo & hi) == 0) {
                if (fins32 == 0 && (free_tails || (w8 & 3) != KL_AT_TAIL)) {
                    // No marked head: every head here is freed with its
                    // tails, and tails at the start belong to a freed head.
                    uint64_t heads = lo & ~hi;
                    memset(kl_heap.atb_start + (b >> 2), 0, 8);
                    kl_heap.collected += pairs_set(heads);
                    if (heads != 0) free_tails = true;
                    b += 31;
                    continue;
                }
            } else if ((lo & ~hi) == 0 && (!free_tails || (w8 & 3) != KL_AT_TAIL)) {
                // Every head here is marked, and tails at the start belong
                // to a live head: all is kept, the marks cleared.
                uint64_t out = w8 & ~((lo & hi) << 1);
                memcpy(kl_heap.atb_start + (b >> 2), &out, 8);
                free_tails = false;
                new_last = b + (size_t)(63 - __builtin_clzll(lo | hi)) / 2;
                b += 31;
                continue;
            }
            if (fins32 == 0) {
                // Live and dead mixed, no finaliser: the eight table bytes
                // go through the table of what the loop below does to them.
                uint8_t *at = kl_heap.atb_start + (b >> 2);
                size_t freed = 0;
                for (size_t k = 0; k < 8; k++) freed += sweep_byte(at + k, b + k * 4, free_tails, new_last);
                kl_heap.collected += freed;
                b += 31;
                continue;
            }
        }
        if ((b & 3) == 0 && b + 4 <= end) {
            uint8_t a = kl_heap.atb_start[b >> 2];
            if (a == 0) {
                b += 3;  // four free blocks
                continue;
            }
            if (a == 0xAA) {
                // Four tails: freed with their dead head, or kept with a live one.
                if (free_tails) {
                    kl_heap.atb_start[b >> 2] = 0;
                } else {
                    new_last = b + 3;
                }
                b += 3;
                continue;
            }
            if (a == 0xFF) {
                // Four marked heads of one block each.
                kl_heap.atb_start[b >> 2] = 0x55;
                free_tails = false;
                new_last = b + 3;
                b += 3;
                continue;
            }
            unsigned fins = (kl_heap.ftb_start[b >> 3] >> (b & 7)) & 0xF;
            if (a == 0x55 && fins == 0) {
                // Four unreachable heads of one block each, none with a
                // finaliser (the most common byte, so it takes no table).
                kl_heap.atb_start[b >> 2] = 0;
                kl_heap.collected += 4;
                free_tails = true;
                b += 3;
                continue;
            }
            if (fins == 0) {
                // Four blocks, none with a finaliser: swept together by the
                // table of what the loop below does to them one by one.
                kl_heap.collected += sweep_byte(kl_heap.atb_start + (b >> 2), b, free_tails, new_last);
                b += 3;
                continue;
            }
        }
        switch (at_get(b)) {
        case KL_AT_MARK:
            at_set(b, KL_AT_HEAD);
            free_tails = false;
            new_last = b;
            break;
        case KL_AT_HEAD:
            finalise(b);
            kl_heap.collected++;
            at_set(b, KL_AT_FREE);
            free_tails = true;
            break;
        case KL_AT_TAIL:
            if (free_tails) {
                at_set(b, KL_AT_FREE);
            } else {
                new_last = b;
            }
            break;
        default:
            break;
        }
    }
    forget_weak_words(nullptr);
    kl_heap.last_used_block = new_last;
    size_t kept = summary_rebuild(end);
    if (kl_heap.auto_max != 0) {
        size_t t = kept < kl_heap.auto_min ? kl_heap.auto_min : kept;
        kl_heap.alloc_threshold = t < kl_heap.auto_max ? t : kl_heap.auto_max;
    }
    hints_reset();
    kl_ctx()->heap_lock_depth--;
    __atomic_store_n(&kl_heap_collector, (kl_thread_ctx_t *)nullptr, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&kl_heap.mutex);
}

// Looks up `__del__` through the object's attribute slot and calls what it
// finds, with self when the lookup gave a bound pair. An exception from
// either is printed and the sweep goes on.
void kl_heap_run_finaliser(kl_value_t obj) {
    const kl_type_t *type = kl_ptr<kl_objhead_t>(obj)->type;
    kl_attr_fn attr = KL_TYPE_SLOT(type, attribute);
    if (attr == nullptr) return;
    // Scheduled callbacks are held off around the call here
    // (kl_schedule_lock / kl_schedule_unlock) once the scheduler exists.
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_value_t dest[2] = {KL_NULL, KL_NULL};
        attr(obj, KLQ___del__, dest);
        if (kl_is_obj(dest[0])) {
            kl_call_fn call = KL_TYPE_SLOT(kl_ptr<kl_objhead_t>(dest[0])->type, call);
            if (call != nullptr) {
                if (dest[1] != KL_NULL) {
                    call(dest[0], 1, 0, &dest[1]);
                } else {
                    call(dest[0], 0, 0, nullptr);
                }
            }
        }
        kl_guard_pop();
    } else {
        kl_exc_print_trace(&kl_port_error_printer, guard.value);
    }
}

// ---------------------------------------------------------------------------
// Statistics and the allocation map

void kl_heap_stats(kl_heap_info_t *info) {
    bool taken = heap_enter();
    *info = {};
    info->total = (size_t)(kl_heap.pool_end - kl_heap.pool_start);
    size_t total = total_blocks();
    size_t len = 0, len_free = 0;
    for (size_t b = 0; b < total; b++) {
        unsigned st = at_get(b);
        if (st == KL_AT_HEAD || st == KL_AT_MARK) {
            info->used++;
            len = 1;
        } else if (st == KL_AT_TAIL) {
            info->used++;
            len++;
        } else {
            info->free++;
            len_free++;
            len = 0;
        }
        bool last = b + 1 == total;
        unsigned next = last ? KL_AT_FREE : at_get(b + 1);
        bool next_head = !last && (next == KL_AT_HEAD || next == KL_AT_MARK);
        if (last || next == KL_AT_FREE || next_head) {
            if (len == 1) info->num_1block++;
            if (len == 2) info->num_2block++;
            if (len > info->max_block) info->max_block = len;
            if (last || next_head) {
                if (len_free > info->max_free) info->max_free = len_free;
                len_free = 0;
            }
        }
    }
    info->used *= KL_BLOCK;
    info->free *= KL_BLOCK;
    heap_leave(taken);
}

void kl_heap_print_stats(const kl_printer_t *printer) {
    kl_heap_info_t info;
    kl_heap_stats(&info);
    kl_printer_format(printer, "GC: total: %u, used: %u, free: %u", (unsigned)info.total,
                      (unsigned)info.used, (unsigned)info.free);
    kl_printer_format(printer, "\n No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n",
                      (unsigned)info.num_1block, (unsigned)info.num_2block, (unsigned)info.max_block,
                      (unsigned)info.max_free);
}

// Types with a letter of their own in the map that other parts of the
// runtime define; until a part exists its record's address is null.
extern const kl_type_t kl_type_array __attribute__((weak));
extern const kl_type_t kl_type_bytearray __attribute__((weak));
extern const kl_type_t kl_type_bcfunc __attribute__((weak));
extern const kl_type_t kl_type_module __attribute__((weak));

static char map_char(size_t b) {
    switch (at_get(b)) {
    case KL_AT_TAIL: return '=';
    case KL_AT_MARK: return 'm';
    case KL_AT_FREE: return '.';
    default: break;
    }
    const kl_type_t *t = *reinterpret_cast<const kl_type_t *const *>(kl_heap.pool_start + b * KL_BLOCK);
    if (t == nullptr) return 'h';
    if (t == &kl_type_tuple) return 'T';
    if (t == &kl_type_list) return 'L';
    if (t == &kl_type_dict) return 'D';
    if (t == &kl_type_str || t == &kl_type_bytes) return 'S';
    if (t == &kl_type_array || t == &kl_type_bytearray) return 'A';
    if (t == &kl_type_float) return 'F';
    if (t == &kl_type_bcfunc) return 'B';
    if (t == &kl_type_module) return 'M';
    return 'h';
}

void kl_heap_print_map(const kl_printer_t *printer) {
    bool taken = heap_enter();
    size_t total = total_blocks();
    kl_printer_format(printer, "GC memory layout; from %p:", (void *)kl_heap.pool_start);
    for (size_t i = 0; i < total; i++) {
        if (i % 64 == 0) {
            if (at_get(i) == KL_AT_FREE) {
                size_t j = i;
                while (j < total && at_get(j) == KL_AT_FREE) j++;
                if (j - i >= 128) {
                    kl_printer_format(printer, "\n       (%u lines all free)", (unsigned)((j - i) / 64));
                    i = j & ~(size_t)63;
                    if (i >= total) break;
                }
            }
            kl_printer_format(printer, "\n%08x: ", (unsigned)(i * KL_BLOCK));
        }
        kl_printer_format(printer, "%c", map_char(i));
    }
    kl_printer_format(printer, "\n");
    heap_leave(taken);
}

// Calls fn on every allocation that asked for a finaliser, live or not yet
// swept, in address order. fn must not allocate, free or collect: the tables
// are held still for the walk.
void kl_heap_each_final(void (*fn)(void *head)) {
    bool taken = heap_enter();
    size_t total = kl_heap.last_used_block + 1;
    if (total > total_blocks()) total = total_blocks();
    for (size_t g = 0; g < total; g += 8) {
        unsigned bits = kl_heap.ftb_start[g >> 3];
        while (bits != 0) {
            size_t b = g + (size_t)__builtin_ctz(bits);
            bits &= bits - 1;
            if (b < total && at_get(b) != KL_AT_FREE && at_get(b) != KL_AT_TAIL)
                fn(kl_heap.pool_start + b * KL_BLOCK);
        }
    }
    heap_leave(taken);
}

// ---------------------------------------------------------------------------
// The allocation front

static void *__attribute__((noinline)) mem_alloc_rest(size_t size) {
    void *p = heap_alloc_quick(size, 0);
    if (p == nullptr && size != 0) kl_throw_no_memory(size);
    return p;
}

// Two to four blocks (33 to 128 bytes: a str object with its text, a short
// list's items, a small tuple), the next most common requests, in a
// function of their own that needs no frame; the rest as any request.
static void *__attribute__((noinline)) mem_alloc_short(size_t size) {
    if (kl_ctx()->heap_lock_depth == 0) {
        void *p;
        switch ((size + KL_BLOCK - 1) / KL_BLOCK) {
        case 2: p = alloc_short<2>(); break;
        case 3: p = alloc_short<3>(); break;
        default: p = alloc_short<4>(); break;
        }
        if (p != nullptr) return p;
    }
    return mem_alloc_rest(size);
}

// The cache is asked here first too, so that the most common request pays
// for no call.
void *kl_mem_alloc(size_t size) {
    if (void *p = alloc_from_cache(size, 0)) return p;
    if (size - (KL_BLOCK + 1) < 3 * KL_BLOCK) return mem_alloc_short(size);
    return mem_alloc_rest(size);
}

void *kl_mem_alloc_zero(size_t size) { return kl_mem_alloc(size); }

void *kl_mem_alloc_final(size_t size) {
    void *p = kl_heap_alloc(size, 1);
    if (p == nullptr && size != 0) kl_throw_no_memory(size);
    return p;
}

void *kl_mem_try_alloc(size_t size) { return kl_heap_alloc(size, 0); }

void *kl_mem_resize(void *ptr, size_t size) {
    void *p = kl_heap_realloc(ptr, size, KL_REALLOC_MOVE);
    if (p == nullptr && size != 0) kl_throw_no_memory(size);
    return p;
}

void *kl_mem_resize_owned(void *ptr, size_t size) {
    void *p = kl_heap_realloc(ptr, size, KL_REALLOC_MOVE | KL_REALLOC_OWNED);
    if (p == nullptr && size != 0) kl_throw_no_memory(size);
    return p;
}

void *kl_mem_try_resize(void *ptr, size_t size, bool may_move) {
    return kl_heap_realloc(ptr, size, may_move ? (unsigned)KL_REALLOC_MOVE : 0u);
}

void kl_mem_release(void *ptr) { kl_heap_free(ptr); }
