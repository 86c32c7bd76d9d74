// Interned strings: three constant pools built into the program, then pools
// added at run time, chained from the newest to the oldest. Ids are dense, so
// an id names its pool by range.
//
// Readers take no lock: pools only grow, an entry is complete before the
// pool's len counts it, and a pool is complete before it becomes the newest.
// Interning is serialised by a plain mutex.
#include "qstr.h"

#include <pthread.h>
#include <cstring>
#include "exc.h"
#include "gc.h"
#include "msg.h"
#include "print.h"
#include "state.h"

static constinit pthread_mutex_t kl_qstr_mutex = PTHREAD_MUTEX_INITIALIZER;

static inline const kl_strpool_t *kl_qstr_newest() {
    return (const kl_strpool_t *)__atomic_load_n(&kl_state.roots.qstr_newest_pool, __ATOMIC_ACQUIRE);
}

static inline size_t kl_pool_first(const kl_strpool_t *p) { return p->total_prev_and_sorted & ~KL_QSTR_SORTED; }
static inline size_t kl_pool_len(const kl_strpool_t *p) { return __atomic_load_n(&p->len, __ATOMIC_ACQUIRE); }

// Size of a run-time pool of `alloc` entries: header, text pointers, hashes,
// lengths, all in one block.
static inline size_t kl_pool_bytes(size_t alloc) {
    return sizeof(kl_strpool_t) + alloc * (sizeof(const char *) + sizeof(uint16_t) + sizeof(uint8_t));
}

// One bit for each 16-bit hash that some interned string has: a text whose
// bit is clear is not interned, which most texts made at run time find out
// here without walking the pools. Bits are only ever set; a bit set before
// its entry is counted costs a walk, never a wrong answer.
//
// A second such table, over a mix of the length and the first, middle and
// last bytes: a text made at run time whose 16-bit hash happens to be taken
// (one in thirteen or so) is still refused here, almost always.
//
// Both start out filled for the constant pools, so start-up does not walk
// them: for the static and main pools by the generator (tools/gen_qstr.py,
// beside the pools), whose tables an executable with frozen modules replaces
// with the build tool's over all three (kl_qstr_seen_add).
extern uint64_t kl_qstr_hash_seen[65536 / 64];
extern uint64_t kl_qstr_shape_seen[65536 / 64];

static inline void kl_qstr_bit_mark(uint64_t *bits, size_t h) {
    __atomic_fetch_or(&bits[h >> 6], (uint64_t)1 << (h & 63), __ATOMIC_RELAXED);
}
static inline bool kl_qstr_bit_marked(const uint64_t *bits, size_t h) {
    return (__atomic_load_n(&bits[h >> 6], __ATOMIC_RELAXED) >> (h & 63)) & 1;
}

// The shape of a text of 1 to 255 bytes, a 16-bit index.
static inline size_t kl_qstr_shape(const char *str, size_t len) {
    const uint8_t *s = (const uint8_t *)str;
    uint32_t x = (uint32_t)s[0] | (uint32_t)s[len - 1] << 8 | (uint32_t)s[len >> 1] << 16 | (uint32_t)len << 24;
    return (x * 0x9e3779b1u) >> 16;
}

static inline void kl_qstr_mark(const char *str, size_t len, size_t h) {
    kl_qstr_bit_mark(kl_qstr_hash_seen, h);
    if (len != 0) kl_qstr_bit_mark(kl_qstr_shape_seen, kl_qstr_shape(str, len));
}

// The id last found for each of 4096 hash classes, plus one (0: none). An
// entry is only a guess: it is checked against the pools on every use, so a
// racing or outdated entry costs a walk, never a wrong answer.
constexpr size_t KL_QSTR_RECENT = 4096;
static constinit uint32_t kl_qstr_recent[KL_QSTR_RECENT];

// The length of the longest interned text: a longer text is not interned,
// which long texts made at run time find out here without hashing. Raised
// before an entry becomes visible; it starts at the constant pools' longest.
extern size_t kl_qstr_longest;

static inline void kl_qstr_note_length(size_t len) {
    if (len > __atomic_load_n(&kl_qstr_longest, __ATOMIC_RELAXED))
        __atomic_store_n(&kl_qstr_longest, len, __ATOMIC_RELEASE);
}

void kl_qstr_seen_add(kl_qstr_seen_t *seen, const char *str, size_t len, size_t h) {
    seen->hash[h >> 6] |= (uint64_t)1 << (h & 63);
    if (len != 0) {
        size_t s = kl_qstr_shape(str, len);
        seen->shape[s >> 6] |= (uint64_t)1 << (s & 63);
    }
    if (len > seen->longest) seen->longest = len;
}

static void kl_qstr_mark_pool(const kl_strpool_t *pool) {
    for (size_t i = 0; i < pool->len; i++) {
        kl_qstr_mark(pool->texts[i], pool->lengths[i], pool->hashes[i]);
        kl_qstr_note_length(pool->lengths[i]);
    }
}

void kl_qstr_note_pool(const kl_strpool_t *pool) {
    kl_qstr_mark_pool(pool);
    // A pool put in front by hand may hold texts that older pools also hold;
    // the newest must win from now on.
    for (uint32_t &r : kl_qstr_recent) __atomic_store_n(&r, 0u, __ATOMIC_RELAXED);
}

// Whether id q (below the count of all ids) is the text str of length len.
static bool kl_qstr_is(kl_qstr_t q, const char *str, size_t len, size_t h) {
    const kl_strpool_t *p = kl_qstr_newest();
    if (q >= kl_pool_first(p) + kl_pool_len(p)) return false;
    while (q < kl_pool_first(p)) p = p->prev;
    size_t i = q - kl_pool_first(p);
    return p->hashes[i] == h && p->lengths[i] == len && kl_bytes_same((const uint8_t *)p->texts[i], (const uint8_t *)str, len);
}

void kl_qstr_setup() {
    // The constant pools' bits are already set. No guess is made yet.
    __atomic_store_n(&kl_state.roots.qstr_newest_pool, (void *)&kl_qstr_frozen_pool, __ATOMIC_RELEASE);
    kl_state.qstr_chunk = nullptr;
    kl_state.qstr_chunk_alloc = 0;
    kl_state.qstr_chunk_used = 0;
    pthread_mutex_init(&kl_qstr_mutex, nullptr);
}

size_t kl_bytes_hash16(const uint8_t *data, size_t len) {
    // 32-bit steps, four bytes a round.
    uint32_t h = KL_HASH16_START;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        h = kl_hash16_step(h, data[i]);
        h = kl_hash16_step(h, data[i + 1]);
        h = kl_hash16_step(h, data[i + 2]);
        h = kl_hash16_step(h, data[i + 3]);
    }
    for (; i < len; i++) h = kl_hash16_step(h, data[i]);
    return kl_hash16_end(h);
}

// Byte comparison of t[0..n) with a NUL-terminated pool text, over at most n
// bytes and stopping at a NUL, bytes taken as unsigned.
static int kl_qstr_cmp(const char *t, const char *text, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char a = (unsigned char)t[i], b = (unsigned char)text[i];
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
    return 0;
}

kl_qstr_t kl_qstr_lookup(const char *str, size_t len) {
    if (len == 0) return KLQ_;
    if (len > __atomic_load_n(&kl_qstr_longest, __ATOMIC_ACQUIRE)) return KLQ_NULL;
    if (!kl_qstr_bit_marked(kl_qstr_shape_seen, kl_qstr_shape(str, len))) return KLQ_NULL;
    return kl_qstr_lookup_hashed(str, len, kl_bytes_hash16((const uint8_t *)str, len));
}

static kl_qstr_t kl_qstr_lookup_pools(const char *str, size_t len, size_t h);

// Most texts made at run time are refused by their length or hash bit: that
// test saves no registers, and the pools are searched out of line.
kl_qstr_t kl_qstr_lookup_hashed(const char *str, size_t len, size_t h) {
    if (len == 0) return KLQ_;
    if (len > __atomic_load_n(&kl_qstr_longest, __ATOMIC_ACQUIRE)) return KLQ_NULL;
    if (!kl_qstr_bit_marked(kl_qstr_hash_seen, h)) return KLQ_NULL;
    return kl_qstr_lookup_pools(str, len, h);
}

__attribute__((noinline)) static kl_qstr_t kl_qstr_lookup_pools(const char *str, size_t len, size_t h) {
    uint32_t *recent = &kl_qstr_recent[h % KL_QSTR_RECENT];
    uint32_t guess = __atomic_load_n(recent, __ATOMIC_RELAXED);
    if (guess != 0 && kl_qstr_is(guess - 1, str, len, h)) return guess - 1;
    if (!kl_qstr_bit_marked(kl_qstr_shape_seen, kl_qstr_shape(str, len))) return KLQ_NULL;
    for (const kl_strpool_t *p = kl_qstr_newest(); p != nullptr; p = p->prev) {
        size_t n = kl_pool_len(p);
        if (n == 0) continue;
        size_t low = 0, high = n - 1;
        if (p->total_prev_and_sorted & KL_QSTR_SORTED) {
            while (high - low > 1) {
                size_t mid = (low + high) / 2;
                if (kl_qstr_cmp(str, p->texts[mid], len) <= 0) high = mid;
                else low = mid;
            }
        }
        for (size_t i = low; i <= high; i++) {
            if (p->hashes[i] == h && p->lengths[i] == len && kl_bytes_same((const uint8_t *)p->texts[i], (const uint8_t *)str, len)) {
                kl_qstr_t q = kl_pool_first(p) + i;
                __atomic_store_n(recent, (uint32_t)(q + 1), __ATOMIC_RELAXED);
                return q;
            }
        }
    }
    return KLQ_NULL;
}

kl_qstr_t kl_qstr_intern(const char *str, size_t len) {
    pthread_mutex_lock(&kl_qstr_mutex);
    kl_qstr_t found = kl_qstr_lookup(str, len);
    if (found != KLQ_NULL) {
        pthread_mutex_unlock(&kl_qstr_mutex);
        return found;
    }
    if (len > KL_QSTR_MAX_LEN) {
        pthread_mutex_unlock(&kl_qstr_mutex);
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("name too long"));
    }

    // Room for the text and its NUL in the current chunk.
    size_t need = len + 1;
    char *chunk = kl_state.qstr_chunk;
    if (chunk != nullptr && kl_state.qstr_chunk_used + need > kl_state.qstr_chunk_alloc) {
        if (kl_mem_try_resize(chunk, kl_state.qstr_chunk_alloc + need, false) != nullptr) {
            kl_state.qstr_chunk_alloc += need;
        } else {
            kl_mem_try_resize(chunk, kl_state.qstr_chunk_used, false);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = need > 128 ? need : 128;
        chunk = (char *)kl_mem_try_alloc(alloc);
        if (chunk == nullptr) {
            alloc = need;
            chunk = (char *)kl_mem_try_alloc(alloc);
        }
        if (chunk == nullptr) {
            kl_state.qstr_chunk = nullptr;
            kl_state.qstr_chunk_alloc = 0;
            kl_state.qstr_chunk_used = 0;
            pthread_mutex_unlock(&kl_qstr_mutex);
            kl_throw_no_memory(need);
        }
        kl_state.qstr_chunk = chunk;
        kl_state.qstr_chunk_alloc = alloc;
        kl_state.qstr_chunk_used = 0;
    }
    // The chunk pointer is not a root: a new chunk lives through `text` (its
    // first byte) until the pool entry holds it.
    char *text = chunk + kl_state.qstr_chunk_used;
    memcpy(text, str, len);
    text[len] = 0;
    kl_state.qstr_chunk_used += need;
    size_t h = kl_bytes_hash16((const uint8_t *)text, len);

    // A constant pool is never written, even when it holds fewer entries than
    // its alloc field says (the frozen-module pool may be empty).
    kl_strpool_t *pool = (kl_strpool_t *)kl_qstr_newest();
    if (pool == &kl_qstr_frozen_pool || pool->len >= pool->alloc) {
        size_t alloc = pool->alloc * 2 > 10 ? pool->alloc * 2 : 10;
        size_t bytes = kl_pool_bytes(alloc);
        kl_strpool_t *fresh = (kl_strpool_t *)kl_mem_try_alloc(bytes);
        __asm__ volatile("" : : "r"(text) : "memory");
        if (fresh == nullptr) {
            kl_state.qstr_chunk = nullptr;
            kl_state.qstr_chunk_alloc = 0;
            kl_state.qstr_chunk_used = 0;
            pthread_mutex_unlock(&kl_qstr_mutex);
            kl_throw_no_memory(bytes);
        }
        fresh->prev = pool;
        fresh->total_prev_and_sorted = kl_pool_first(pool) + pool->len;
        fresh->alloc = alloc;
        fresh->len = 0;
        fresh->hashes = (const uint16_t *)((char *)fresh->texts + alloc * sizeof(const char *));
        fresh->lengths = (const uint8_t *)(fresh->hashes + alloc);
        __atomic_store_n(&kl_state.roots.qstr_newest_pool, (void *)fresh, __ATOMIC_RELEASE);
        pool = fresh;
    }
    size_t i = pool->len;
    kl_qstr_note_length(len);
    kl_qstr_mark(text, len, h);
    pool->texts[i] = text;
    ((uint16_t *)pool->hashes)[i] = (uint16_t)h;
    ((uint8_t *)pool->lengths)[i] = (uint8_t)len;
    __atomic_store_n(&pool->len, i + 1, __ATOMIC_RELEASE);
    kl_qstr_t id = kl_pool_first(pool) + i;
    pthread_mutex_unlock(&kl_qstr_mutex);
    return id;
}

kl_qstr_t kl_qstr_intern_cstr(const char *str) { return kl_qstr_intern(str, strlen(str)); }

const kl_strpool_t *kl_qstr_pool_of(kl_qstr_t *q) {
    // Most names in use are built in: the three constant pools, which hold
    // the lowest ids in this order, are told apart by their first ids
    // without walking the chain.
    kl_qstr_t id = *q;
    const kl_strpool_t *p;
    if (id < kl_pool_first(&kl_qstr_main_pool)) {
        p = &kl_qstr_static_pool;
    } else if (id < kl_pool_first(&kl_qstr_frozen_pool)) {
        p = &kl_qstr_main_pool;
    } else if (id < kl_pool_first(&kl_qstr_frozen_pool) + kl_qstr_frozen_pool.len) {
        p = &kl_qstr_frozen_pool;
    } else {
        p = kl_qstr_newest();
        while (id < kl_pool_first(p)) p = p->prev;
    }
    *q = id - kl_pool_first(p);
    return p;
}

size_t kl_qstr_hash_of(kl_qstr_t q) {
    const kl_strpool_t *p = kl_qstr_pool_of(&q);
    return p->hashes[q];
}

size_t kl_qstr_length(kl_qstr_t q) {
    const kl_strpool_t *p = kl_qstr_pool_of(&q);
    return p->lengths[q];
}

const char *kl_qstr_text(kl_qstr_t q) {
    const kl_strpool_t *p = kl_qstr_pool_of(&q);
    return p->texts[q];
}

const char *kl_qstr_text_len(kl_qstr_t q, size_t *len) {
    const kl_strpool_t *p = kl_qstr_pool_of(&q);
    *len = p->lengths[q];
    return p->texts[q];
}

void kl_qstr_pool_stats(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = *n_qstr = *n_str_data_bytes = *n_total_bytes = 0;
    pthread_mutex_lock(&kl_qstr_mutex);
    for (const kl_strpool_t *p = kl_qstr_newest(); p != &kl_qstr_frozen_pool && p != nullptr; p = p->prev) {
        *n_pool += 1;
        *n_qstr += p->len;
        for (size_t i = 0; i < p->len; i++) *n_str_data_bytes += p->lengths[i] + 1;
        *n_total_bytes += kl_heap_block_size(p);
    }
    pthread_mutex_unlock(&kl_qstr_mutex);
    *n_total_bytes += *n_str_data_bytes;
}

void kl_qstr_print_dynamic() {
    const kl_printer_t *out = &kl_stdout_printer;
    pthread_mutex_lock(&kl_qstr_mutex);
    for (const kl_strpool_t *p = kl_qstr_newest(); p != &kl_qstr_frozen_pool && p != nullptr; p = p->prev) {
        for (size_t i = 0; i < p->len; i++) {
            out->write(out->data, "Q(", 2);
            out->write(out->data, p->texts[i], p->lengths[i]);
            out->write(out->data, ")\n", 2);
        }
    }
    pthread_mutex_unlock(&kl_qstr_mutex);
}

void kl_msg_expand(char *out, const char *compressed) {
    kl_msg_expand_with(kl_msg_words, kl_msg_word_index, out, compressed);
}
