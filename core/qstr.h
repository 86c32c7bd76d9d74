// Interned strings and compressed messages.
#pragma once

#include "kelbo.h"
#include "qstrdefs.gen.h"   // enum of KLQ_* ids, generated at build time
#include "state.h"

struct kl_strpool_t {
    const kl_strpool_t *prev;
    size_t total_prev_and_sorted;   // bit 63: sorted; low bits: id of the first entry
    size_t alloc;
    size_t len;
    const uint16_t *hashes;
    const uint8_t *lengths;
    const char *texts[];
};

// The constant pools (generated), oldest first; the frozen-module pool is the
// newest of them and the one the first run-time pool links to.
extern const kl_strpool_t kl_qstr_static_pool;
extern const kl_strpool_t kl_qstr_main_pool;
extern const kl_strpool_t kl_qstr_frozen_pool;

constexpr size_t KL_QSTR_SORTED = (size_t)1 << 63;
constexpr size_t KL_QSTR_MAX_LEN = 255;

// Number of interned strings so far: the newest pool ends the id range. It
// only grows, so an unchanged count means nothing was interned meanwhile.
inline size_t kl_qstr_count() {
    const kl_strpool_t *p =
        static_cast<const kl_strpool_t *>(__atomic_load_n(&kl_state.roots.qstr_newest_pool, __ATOMIC_ACQUIRE));
    if (p == nullptr) p = &kl_qstr_frozen_pool;
    return (p->total_prev_and_sorted & ~KL_QSTR_SORTED) + __atomic_load_n(&p->len, __ATOMIC_ACQUIRE);
}

// Notes the hashes of a pool's entries for the lookup's quick refusal (and
// forgets the lookup's guesses, for a pool put in front by hand); the
// constant pools' are built in, run-time entries are noted as they are made.
void kl_qstr_note_pool(const kl_strpool_t *pool);
// The lookup's quick-refusal tables and longest length, as the build tool
// writes them beside a frozen pool: adds one text of 16-bit hash h.
struct kl_qstr_seen_t {
    uint64_t hash[65536 / 64];
    uint64_t shape[65536 / 64];
    size_t longest;
};
void kl_qstr_seen_add(kl_qstr_seen_t *seen, const char *str, size_t len, size_t h);
void kl_qstr_setup();
kl_qstr_t kl_qstr_lookup(const char *str, size_t len);
// The same, for a text whose 16-bit hash (kl_bytes_hash16) the caller holds.
kl_qstr_t kl_qstr_lookup_hashed(const char *str, size_t len, size_t hash);
kl_qstr_t kl_qstr_intern(const char *str, size_t len);
kl_qstr_t kl_qstr_intern_cstr(const char *str);
size_t kl_qstr_hash_of(kl_qstr_t q);
size_t kl_qstr_length(kl_qstr_t q);
const char *kl_qstr_text(kl_qstr_t q);
const char *kl_qstr_text_len(kl_qstr_t q, size_t *len);
const kl_strpool_t *kl_qstr_pool_of(kl_qstr_t *q);
size_t kl_bytes_hash16(const uint8_t *data, size_t len);
// The same hash a byte at a time, for a loop that makes the bytes: start,
// one step per byte, then the stored value. Only the low 16 bits are kept,
// and they depend only on the low bits of each step.
constexpr uint32_t KL_HASH16_START = 5381;
inline uint32_t kl_hash16_step(uint32_t h, uint8_t b) { return (h * 33) ^ b; }
inline size_t kl_hash16_end(uint32_t h) {
    h &= 0xffff;
    return h == 0 ? 1 : h;
}
// Whether the n bytes at a and b are the same, for n up to 32 (the usual
// keys and words): compared inline by loads that stay inside both texts
// (overlapping at the ends), where a call to memcmp costs more than the
// comparison.
inline bool kl_bytes_same_short(const uint8_t *a, const uint8_t *b, size_t n) {
    if (n >= 8) {
        uint64_t x, y;
        for (size_t i = 0; i + 8 < n; i += 8) {
            __builtin_memcpy(&x, a + i, 8);
            __builtin_memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        __builtin_memcpy(&x, a + n - 8, 8);
        __builtin_memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32_t x0, y0, x1, y1;
        __builtin_memcpy(&x0, a, 4);
        __builtin_memcpy(&y0, b, 4);
        __builtin_memcpy(&x1, a + n - 4, 4);
        __builtin_memcpy(&y1, b + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    // One to three bytes: the first, middle and last cover them all.
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}
// Copies n bytes, for n up to 32, by loads and stores that stay inside both
// ranges (overlapping at the ends): the common short text costs no call.
inline void kl_bytes_copy_short(uint8_t *d, const uint8_t *s, size_t n) {
    if (n >= 8) {
        uint64_t x, y;
        for (size_t i = 0; i + 8 < n; i += 8) {
            __builtin_memcpy(&x, s + i, 8);
            __builtin_memcpy(d + i, &x, 8);
        }
        __builtin_memcpy(&y, s + n - 8, 8);
        __builtin_memcpy(d + n - 8, &y, 8);
    } else if (n >= 4) {
        uint32_t x, y;
        __builtin_memcpy(&x, s, 4);
        __builtin_memcpy(&y, s + n - 4, 4);
        __builtin_memcpy(d, &x, 4);
        __builtin_memcpy(d + n - 4, &y, 4);
    } else if (n != 0) {
        uint8_t a = s[0], m = s[n / 2], z = s[n - 1];
        d[0] = a;
        d[n / 2] = m;
        d[n - 1] = z;
    }
}
// Whether the n bytes at a and b are the same, any n.
inline bool kl_bytes_same(const uint8_t *a, const uint8_t *b, size_t n) {
    return n <= 32 ? kl_bytes_same_short(a, b, n) : __builtin_memcmp(a, b, n) == 0;
}
void kl_qstr_pool_stats(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
void kl_qstr_print_dynamic();
void kl_msg_expand(char *out, const char *compressed);
