// The collected heap: non-moving mark and sweep over 32-byte blocks.
#pragma once

#include "kelbo.h"
#include <pthread.h>

// Bytes per heap block: the unit of allocation, of the tables and of the
// collection threshold.
constexpr size_t KL_HEAP_BLOCK = 32;

struct kl_heap_area_t {
    uint8_t *atb_start;         // allocation table, 2 bits per block
    size_t atb_len;             // A, bytes
    uint8_t *ftb_start;         // finaliser table, 1 bit per block
    uint8_t *pool_start;
    uint8_t *pool_end;
    size_t first_free;          // allocation-table byte index hint
    size_t last_used_block;     // highest used block
    size_t small_hint[8];       // [n]: table byte index of the last run of n blocks (2 to 7) found
    size_t large_hint;          // the same for runs of 8 blocks or more
    uint32_t stack_overflow;
    // Blocks being scanned, outermost first: the address of the next word
    // of each, and in mark_stack_end the end of its words.
    size_t mark_stack[64];
    uint16_t auto_collect;
    size_t alloc_amount;        // blocks allocated since the last collection
    size_t alloc_threshold;     // in blocks; all ones = never
    size_t collected;           // heads freed by the last collection
    pthread_mutex_t mutex;
    // Full-word summary: bit g of full_words is set only when table word g
    // (table bytes 8g..8g+7, 32 blocks) holds no free block, and bit w of
    // full_lines only when full_words[w] is all ones. A set bit is never
    // stale (every free clears it); a clear one may be (searches set it).
    uint64_t *full_words;
    uint64_t *full_lines;
    size_t full_count;          // table words covered: atb_len / 8
    // Collection threshold that follows the live data: when auto_max is not
    // 0, every sweep sets the threshold to the blocks that stayed, kept
    // between auto_min and auto_max.
    size_t auto_min, auto_max;
    // One-block cache: the free blocks of table word one_word from the
    // first-free hint on (the low bit of each free pair), which one-block
    // requests take lowest first without a search; 0 when there is none.
    // Every other change to the table takes the blocks it uses out of the
    // mask, and one that frees a block in that word or before it, or lets a
    // second thread in, empties it.
    uint64_t one_open;
    size_t one_word;
    uint8_t *one_pool;          // the first block of that word
    // The lowest and highest blocks marked but not pushed since the last
    // overflow pass: the next pass rescans only between them.
    size_t overflow_lo, overflow_hi;
    size_t mark_stack_end[64];
};

struct kl_heap_info_t {
    size_t total, used, free, max_free, num_1block, num_2block, max_block;
};

extern kl_heap_area_t kl_heap;

// Whether p lies in the heap's pool (rather than in constant or static data).
inline bool kl_heap_holds(const void *p) {
    return (const uint8_t *)p >= kl_heap.pool_start && (const uint8_t *)p < kl_heap.pool_end;
}

// Counts the events after which a remembered lookup result may name freed or
// replaced objects: every collection and heap set-up, and every change a
// caller announces (a class member stored or removed). A cache entry is used
// only while the count it was made under stands, so such a cache holds no
// roots and needs no scanning.
extern size_t kl_lookup_epoch;
inline size_t kl_lookup_epoch_now() { return __atomic_load_n(&kl_lookup_epoch, __ATOMIC_ACQUIRE); }
inline void kl_lookup_epoch_bump() { __atomic_fetch_add(&kl_lookup_epoch, 1, __ATOMIC_ACQ_REL); }

void kl_heap_init(void *start, void *end);
// The same for an area known to be all zero (fresh anonymous pages), whose
// tables need no clearing.
void kl_heap_init_zeroed(void *start, void *end);
void *kl_heap_alloc(size_t size, unsigned flags);   // flags bit 0: finaliser
// Flag of kl_heap_alloc for a str or bytes object with its text in the same
// run: only the first block (the record) is cleared, as the caller writes
// all of the text at once, before anything can collect, and the collector
// never reads a text as references.
constexpr unsigned KL_HEAP_TEXT_RUN = 2;
// Flag of kl_heap_alloc for a request that may go unmet: when no run is
// free, null is given at once, without collecting to make room (an
// allocation that is only worth its cost while the heap has room to spare).
constexpr unsigned KL_HEAP_NO_RETRY = 4;
void *kl_heap_alloc_block();                        // one block, no finaliser
void kl_heap_free(void *ptr);
// flags: KL_REALLOC_MOVE allows moving; KL_REALLOC_OWNED lets a moving resize
// free the old block (only for a caller that alone owns it: otherwise the old
// block is left to the collector, so readers of the old array stay safe).
enum : unsigned { KL_REALLOC_MOVE = 1, KL_REALLOC_OWNED = 2 };
void *kl_heap_realloc(void *ptr, size_t size, unsigned flags);
size_t kl_heap_block_size(const void *ptr);
// The live allocation that ptr (any byte of it) lies in: its size in bytes,
// and its start in *head; 0 when ptr lies in none.
size_t kl_heap_block_containing(const void *ptr, void **head);
// Announces that another thread may use the heap from now on (before it
// starts): allocation, resize and free take the heap mutex from then on.
void kl_heap_share();
// Inline: every allocation and every single-thread cache asks it.
extern bool kl_heap_shared;
inline bool kl_heap_is_shared() { return __atomic_load_n(&kl_heap_shared, __ATOMIC_RELAXED); }
void kl_heap_lock();
void kl_heap_unlock();
bool kl_heap_is_locked();
void kl_heap_collect_begin();
void kl_heap_mark_range(void *const *words, size_t count);
// The same for a stopped thread's stack: a word pointing into the middle of an
// allocation keeps it too.
void kl_heap_mark_range_interior(void *const *words, size_t count);
void kl_heap_collect_finish();
void kl_heap_stats(kl_heap_info_t *info);
void kl_heap_print_stats(const kl_printer_t *printer);
void kl_heap_print_map(const kl_printer_t *printer);
// Runs the `__del__` method of an unreachable object during the sweep; an
// exception that escapes it is printed and dropped.
void kl_heap_run_finaliser(kl_value_t obj);
// Calls fn on every allocation that asked for a finaliser (unswept garbage
// too); fn must not allocate, free or collect.
void kl_heap_each_final(void (*fn)(void *head));

// The allocation front. The raising forms raise MemoryError.
void *kl_mem_alloc(size_t size);
void *kl_mem_alloc_zero(size_t size);
void *kl_mem_alloc_final(size_t size);
void *kl_mem_try_alloc(size_t size);
// Moving resize that leaves the old block to the collector.
void *kl_mem_resize(void *ptr, size_t size);
// Moving resize by a caller that alone owns the block: the old one is freed.
void *kl_mem_resize_owned(void *ptr, size_t size);
void *kl_mem_try_resize(void *ptr, size_t size, bool may_move);
void kl_mem_release(void *ptr);

template <typename T>
inline T *kl_new(size_t n = 1) { return static_cast<T *>(kl_mem_alloc(sizeof(T) * n)); }

// Full collection over roots, thread stacks and registers (the port).
void kl_port_collect_garbage();
