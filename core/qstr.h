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
void kl_qstr_pool_stats(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
void kl_qstr_print_dynamic();
void kl_msg_expand(char *out, const char *compressed);
