// Hash maps and sets: open addressing with linear probing, or for ordered and
// constant maps a plain array in insertion order searched linearly. Tables
// are blocks of the collected heap owned by their map alone.
#include "map.h"
#include "exc.h"
#include "gc.h"
#include "obj.h"
#include "qstr.h"
#include "state.h"
#include <cstring>

constinit size_t kl_map_changes = 1;

// The slot after i in a table of alloc slots, wrapping to the first: a
// compare in place of a division on every probe.
static inline size_t kl_probe_next(size_t i, size_t alloc) { return i + 1 == alloc ? 0 : i + 1; }

// Capacities: mostly primes above 12, growing by roughly 1.3 to 1.5.
static constexpr uint16_t kl_map_sizes[] = {
    0,    2,    4,    6,    8,    10,   12,   17,   23,    29,    37,    47,
    59,   73,   97,   127,  167,  223,  293,  389,   521,   691,   919,   1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(sizeof(kl_map_sizes) / sizeof(kl_map_sizes[0]) == 34);

size_t kl_hashmap_pick_size(size_t n) {
    for (uint16_t s : kl_map_sizes) {
        if (s >= n) return s;
    }
    return (n + n / 2) | 1;
}

// ---------------------------------------------------------------------------
// Slot hints and hashing

// Where a found key leaves its hint. Besides the byte of the slot-hint
// cache, the keys that hash cheaply note the whole slot index in a wider
// table: a str object with a known hash by that hash, so that the next
// object of the same text, the common key made at run time
// (`d[w] = d.get(w, 0) + 1` with a new `w` per word), finds the slot the
// last one did; a small int by its value, since neighbouring ints share a
// byte of the cache; an interned name found past slot 255 by its hash, as
// the byte cannot name such a slot. A wrong entry costs only the normal
// search: a hinted slot is used only when its key matches.
static inline bool kl_is_heap_str(kl_value_t v);
static inline uint32_t *kl_map_wide_hint(size_t h) { return &kl_state.wide_slot_hint[h % KL_WIDE_SLOT_HINTS]; }
// The wide entry of a str object with a known hash or of a small int, or
// null for other keys.
static inline uint32_t *kl_map_cheap_wide_hint(kl_value_t key) {
    if (kl_is_small(key)) return kl_map_wide_hint((size_t)kl_small_get(key));
    if (kl_is_heap_str(key)) {
        size_t h = kl_ptr<kl_heapstr_t>(key)->hash;
        if (h != 0) return kl_map_wide_hint(h);
    }
    return nullptr;
}
static inline size_t kl_qstr_hash_value(kl_value_t key);
static inline void kl_map_note_hint(kl_value_t key, size_t i) {
    *kl_map_hint_of(key) = (uint8_t)i;
    if (uint32_t *wide = kl_map_cheap_wide_hint(key)) {
        *wide = (uint32_t)i;
    } else if (i > 255 && kl_is_qstr(key)) {
        *kl_map_wide_hint(kl_qstr_hash_value(key)) = (uint32_t)i;
    }
}

static inline size_t kl_qstr_hash_value(kl_value_t key) {
    kl_qstr_t q = kl_qstr_get(key);
    size_t h = kl_qstr_hash_of(q);
    if (h == 0) {
        size_t len;
        const char *text = kl_qstr_text_len(q, &len);
        h = kl_bytes_hash16((const uint8_t *)text, len);
    }
    return h;
}

// The start of a probe: the hash read as an unsigned number, so a negative
// hash still selects a slot. The hash of a text (str or bytes, an interned
// string, or an object of a class derived from str or bytes, which only such
// objects equal) has 16 bits, and texts that differ in their last bytes get
// neighbouring hashes: taken as they are, keys such as "w1" .. "w2000" fill
// one run of slots that every later probe walks, and past 65,536 slots most
// of a table is never a start. In a big table (as many slots as a table with
// tags) a text's hash is therefore spread over 32 bits by one multiplication
// first, the same for every object of the text; small tables take every hash
// as it is.
static inline size_t kl_spread_hash(size_t h) { return (size_t)((uint64_t)h * 0x9E3779B97F4A7C15ull >> 32); }
static bool __attribute__((noinline)) kl_derives_from_text(const kl_type_t *t) {
    return kl_type_is_subclass(t, &kl_type_str) || kl_type_is_subclass(t, &kl_type_bytes);
}
static inline bool kl_is_heap_str(kl_value_t v);

// A key's hash and where its probes start. A text is stored in the run of
// its spread hash, any other key in the run of its hash. An object of a user
// class whose hash has 16 bits may equal a text (a class that hashes and
// compares like the str it holds) or a number: it is stored from its hash,
// and a search for it also walks the run of the spread hash, where an equal
// text would be. Once such an object has been looked up in any table, a
// search for a text that misses its own run walks the run of the plain hash
// too, where an equal object may have been stored.
enum : unsigned { KL_KEY_TEXT = 1, KL_KEY_TWO = 2 };
struct kl_key_hash_t {
    size_t hash;
    unsigned kind;  // KL_KEY_TEXT, KL_KEY_TWO
};
static constinit bool kl_map_user_small_keys = false;

// The first slot of a key's own run, or of its other run.
// In a big table a hash beyond its slots (an int past the table's size, a
// float, a negative number) is spread too, whatever the key: keys in a
// stride (multiples of 3, ids in steps) would otherwise fill whole
// stretches of the table without a gap, which every miss walks to its end.
// The rule depends on the hash alone, so keys that compare equal across
// types (2, 2.0, True) still start alike; ints below the size keep their
// own slots and their order.
static inline size_t kl_probe_start(kl_key_hash_t k, bool other, size_t alloc) {
    bool big = alloc >= KL_MAP_TAG_MIN;
    bool spread = big && (((k.kind & KL_KEY_TEXT) != 0) != other || k.hash >= alloc);
    return (spread ? kl_spread_hash(k.hash) : k.hash) % alloc;
}

static inline kl_key_hash_t kl_text_key_hash(size_t h) {
    return {h, KL_KEY_TEXT | (__atomic_load_n(&kl_map_user_small_keys, __ATOMIC_RELAXED) ? KL_KEY_TWO : 0u)};
}

[[gnu::always_inline]] static inline kl_key_hash_t kl_unary_key_hash(kl_value_t key) {
    kl_value_t h = kl_apply_unary(KL_UNARY_HASH, key);
    size_t v = kl_is_small(h) ? (size_t)kl_small_get(h) : (size_t)kl_value_to_int_wrap(h);
    if (!kl_is_obj(key)) return {v, 0};
    const kl_type_t *t = kl_ptr<kl_objhead_t>(key)->type;
    if (!(t->flags & KL_TF_USER_CLASS)) return {v, t == &kl_type_str || t == &kl_type_bytes ? kl_text_key_hash(v).kind : 0u};
    if (kl_derives_from_text(t)) return kl_text_key_hash(v);
    // Text hashes run from 1 to 65535.
    if (v - 1 < 0xffff) {
        __atomic_store_n(&kl_map_user_small_keys, true, __ATOMIC_RELAXED);
        return {v, KL_KEY_TWO};
    }
    return {v, 0};
}

[[gnu::always_inline]] static inline kl_key_hash_t kl_key_hash(kl_value_t key) {
    if (kl_is_qstr(key)) return kl_text_key_hash(kl_qstr_hash_value(key));
    // A str object (not of a subclass, which may hash otherwise) carries its
    // hash once it is known, and a small int is its own hash.
    if (kl_is_small(key)) return {(size_t)kl_small_get(key), 0};
    if (kl_is_heap_str(key)) {
        size_t known = kl_ptr<kl_heapstr_t>(key)->hash;
        if (known != 0) return kl_text_key_hash(known);
    }
    return kl_unary_key_hash(key);
}

static inline bool kl_is_heap_str(kl_value_t v) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_str;
}

// The tag of a str object with a known hash (see map.h): its hash mixed with
// its length and its last and middle bytes. Texts hash to 16 bits, so a big
// table holds many texts of one hash (100,000 names "k0" to "k99999" share
// 36,000 hashes), all in one run; their tags mostly differ, and a search
// passes them without reading their records.
static inline uint16_t kl_map_str_tag_of(const kl_heapstr_t *s) {
    uint32_t x = (uint32_t)s->hash * 0x9E3779B1u;
    size_t n = s->len;
    if (n != 0) x ^= ((uint32_t)s->data[n - 1] << 8 | s->data[n / 2]) * 0x85EBCA6Bu;
    x ^= (uint32_t)n * 0xC2B2AE35u;
    x ^= x >> 15;
    return (uint16_t)(0x8000 | (x & 0x7fff));
}
// The tag of a tuple of the given hash: bit 14 set and bit 15 clear, so
// that it never equals a text's. Equal tuples have equal items and so equal
// hashes: a search for a tuple passes a stored tuple of another tag without
// comparing the two item by item (a memo table keyed by pairs walks runs of
// such keys, each stored far from the table in the pool).
static inline uint16_t kl_map_tuple_tag_of(size_t hash) {
    uint32_t x = (uint32_t)(hash ^ hash >> 32) * 0x9E3779B1u;
    return (uint16_t)(0x4000 | (x >> 18));
}
static inline bool kl_is_tuple_key(kl_value_t v) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_tuple;
}
// A key's tag from its hash: a str object's with its hash known, a tuple's,
// and 0 (no tag) for any other key.
[[gnu::always_inline]] static inline uint16_t kl_map_tag_of(kl_value_t key, size_t hash) {
    if (!kl_is_obj(key)) return 0;
    const kl_type_t *t = kl_ptr<kl_objhead_t>(key)->type;
    if (t == &kl_type_str) {
        const kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(key);
        return s->hash == 0 ? 0 : kl_map_str_tag_of(s);
    }
    return t == &kl_type_tuple ? kl_map_tuple_tag_of(hash) : 0;
}

// ---------------------------------------------------------------------------
// Maps

// A zeroed table of n items of the given size; none for 0.
static void *kl_table_alloc(size_t n, size_t item) {
    if (n == 0) return nullptr;
    if (n > SIZE_MAX / item) kl_throw_no_memory(SIZE_MAX);
    return kl_mem_alloc_zero(n * item);
}

static inline void kl_table_free(void *table) {
    if (table != nullptr) kl_mem_release(table);
}

// Maps are shared by threads without a lock: a racing update may be lost, but
// a reader must never index past a table or into freed storage. A table that
// other threads may still read is therefore never freed (the collector takes
// it once unreachable), a new table is published before its size, and a
// reader loads the size once, before the table, treating a null table as empty.
//
// While one thread alone uses the heap, a table replaced by a rebuild that
// ran no code is freed at once: its memory, warm in the cache, serves the
// next tables and records, and the collector is not made to run for it. A
// search that may run code (a key's __eq__) therefore checks after each such
// comparison that its map still has the table it walks, and starts again
// from the map's current table when not.
static inline size_t kl_map_alloc_load(const kl_hashmap_t *map) { return __atomic_load_n(&map->alloc, __ATOMIC_ACQUIRE); }
static inline kl_hashmap_slot_t *kl_map_table_load(const kl_hashmap_t *map) {
    return __atomic_load_n(&map->table, __ATOMIC_ACQUIRE);
}
// Keeps the table's base pointer live across calls that may collect (a key
// comparison can run Python code; another thread may collect at any time):
// a pointer into the middle of a table does not keep it, and a table replaced
// by another thread's regrow is then referenced only by this search.
static inline void kl_map_keep(const void *table) { __asm__ volatile("" : : "r"(table) : "memory"); }
static inline void kl_map_publish(kl_hashmap_t *map, kl_hashmap_slot_t *table, size_t alloc) {
    kl_map_changed();
    __atomic_store_n(&map->table, table, __ATOMIC_RELEASE);
    __atomic_store_n(&map->alloc, alloc, __ATOMIC_RELEASE);
}
// Whether the map's table is no longer the one of alloc slots a search
// walks (code the search ran replaced it).
static inline bool kl_map_replaced(const kl_hashmap_t *map, const kl_hashmap_slot_t *table, size_t alloc) {
    return kl_map_table_load(map) != table || kl_map_alloc_load(map) != alloc;
}

// Where the tags of a hashed table of alloc slots would lie: after its slots.
static inline uint16_t *kl_map_tag_area(kl_hashmap_slot_t *table, size_t alloc) {
    return reinterpret_cast<uint16_t *>(table + alloc);
}
// The tags of a hashed table, or null for a small one.
static inline uint16_t *kl_map_tags(kl_hashmap_slot_t *table, size_t alloc) {
    return alloc >= KL_MAP_TAG_MIN ? kl_map_tag_area(table, alloc) : nullptr;
}
// Stores a new key of the given hash in slot i of a hashed table of alloc
// slots, its tag first when the table has tags. The hash is read only for a
// tuple: a name, small int or str needs none.
[[gnu::always_inline]] static inline void kl_map_put_key(kl_hashmap_slot_t *table, size_t alloc, size_t i, kl_value_t key,
                                                      size_t hash = 0) {
    if (__builtin_expect(alloc >= KL_MAP_TAG_MIN, 0)) {
        kl_map_tag_area(table, alloc)[i] = kl_map_tag_of(key, hash);
        __atomic_store_n(&table[i].key, key, __ATOMIC_RELEASE);
    } else {
        table[i].key = key;
    }
    table[i].value = KL_NULL;
}

void kl_hashmap_setup(kl_hashmap_t *map, size_t n) {
    map->word0 = KL_MAP_ALL_INTERNED;
    map->alloc = n;
    map->table = static_cast<kl_hashmap_slot_t *>(kl_table_alloc(n, kl_hashmap_slot_bytes(n, false)));
}

void kl_hashmap_setup_fixed(kl_hashmap_t *map, size_t n, const kl_hashmap_slot_t *table) {
    map->word0 = (n << 3) | KL_MAP_ALL_INTERNED | KL_MAP_FIXED | KL_MAP_ORDERED;
    map->alloc = n;
    map->table = const_cast<kl_hashmap_slot_t *>(table);
}

void kl_hashmap_release(kl_hashmap_t *map) {
    kl_map_changed();
    if (!(map->word0 & KL_MAP_FIXED)) kl_table_free(map->table);
    map->word0 &= 7;
    map->alloc = 0;
    map->table = nullptr;
}

// The old table is left to the collector: another thread may be reading it.
void kl_hashmap_reset(kl_hashmap_t *map) {
    kl_map_changed();
    map->word0 = KL_MAP_ALL_INTERNED | (map->word0 & KL_MAP_ORDERED);
    __atomic_store_n(&map->alloc, (size_t)0, __ATOMIC_RELEASE);
    __atomic_store_n(&map->table, (kl_hashmap_slot_t *)nullptr, __ATOMIC_RELEASE);
}

// How keys are matched, decided once per lookup.
enum kl_match_t : int { KL_MATCH_IDENTITY, KL_MATCH_EQUAL };

// Two different keys that are surely unequal without a comparison: two
// interned strings, or two string objects whose stored hashes differ.
static inline bool kl_keys_differ(kl_value_t a, kl_value_t b) {
    if (kl_is_qstr(a) && kl_is_qstr(b)) return true;
    if (!kl_is_heap_str(a) || !kl_is_heap_str(b)) return false;
    size_t ha = kl_ptr<kl_heapstr_t>(a)->hash, hb = kl_ptr<kl_heapstr_t>(b)->hash;
    return ha != 0 && hb != 0 && ha != hb;
}

// Two str objects: equal texts (what str equality gives them).
static inline bool kl_heap_strs_equal(kl_value_t a, kl_value_t b) {
    const kl_heapstr_t *sa = kl_ptr<kl_heapstr_t>(a), *sb = kl_ptr<kl_heapstr_t>(b);
    if (sa->hash != 0 && sb->hash != 0 && sa->hash != sb->hash) return false;
    return sa->len == sb->len && kl_bytes_same(sa->data, sb->data, sa->len);
}

// Two str objects whose hashes are both known: equal texts.
[[gnu::always_inline]] static inline bool kl_heap_strs_same(kl_value_t a, kl_value_t b) {
    const kl_heapstr_t *sa = kl_ptr<kl_heapstr_t>(a), *sb = kl_ptr<kl_heapstr_t>(b);
    return sa->hash == sb->hash && sa->hash != 0 && sa->len == sb->len && kl_bytes_same(sa->data, sb->data, sa->len);
}

// A stored str object of another text than key, a str object with a known
// hash: told by the hashes or the texts, without a call.
static inline bool kl_other_text(kl_value_t stored, kl_value_t key) {
    return kl_is_heap_str(stored) && kl_ptr<kl_heapstr_t>(stored)->hash != 0 && !kl_heap_strs_same(stored, key);
}

// Items whose equality with another needs no call: interned strings, str
// objects and small ints (each equal to itself, and told apart from the
// others by kind or word).
static inline int kl_plain_item_kind(kl_value_t v) {
    if (kl_is_qstr(v)) return 1;
    if (kl_is_small(v)) return 2;
    if (kl_is_heap_str(v)) return 3;
    return 0;
}

// Two tuples compared item by item as far as the items are plain: 0
// unequal, 1 equal, 2 undecided (an item pair needs the full comparison, which
// then runs from the start, as no plain pair runs code).
static int kl_tuples_equal_plain(const kl_tuple_rec_t *a, const kl_tuple_rec_t *b) {
    if (a->len != b->len) return 0;
    for (size_t i = 0; i < a->len; i++) {
        kl_value_t x = a->items[i], y = b->items[i];
        int kx = kl_plain_item_kind(x), ky = kl_plain_item_kind(y);
        if (kx == 0 || ky == 0) return 2;
        if (x == y) continue;
        if (kx == 3 && ky == 3) {
            if (!kl_heap_strs_equal(x, y)) return 0;
            continue;
        }
        // Two interned strings, two small ints, or a string and an int.
        if (kx == ky || kx == 2 || ky == 2) return 0;
        return 2;
    }
    return 1;
}

// Two keys that are not the same word compared by value. Two str objects,
// the common case of keys made at run time, compare their texts here (what
// str equality does for them).
static inline bool kl_keys_equal(kl_value_t a, kl_value_t b) {
    if (kl_is_heap_str(a) && kl_is_heap_str(b)) return kl_heap_strs_equal(a, b);
    if (kl_is_obj(a) && kl_is_obj(b) && kl_ptr<kl_objhead_t>(a)->type == &kl_type_tuple &&
        kl_ptr<kl_objhead_t>(b)->type == &kl_type_tuple) {
        switch (kl_tuples_equal_plain(kl_ptr<kl_tuple_rec_t>(a), kl_ptr<kl_tuple_rec_t>(b))) {
        case 0: return false;
        case 1: return true;
        default: break;
        }
    }
    return !kl_keys_differ(a, b) && kl_values_equal(a, b);
}

static inline bool kl_map_key_matches(kl_match_t how, kl_value_t stored, kl_value_t key) {
    if (stored == key) return true;
    return how == KL_MATCH_EQUAL && kl_keys_equal(stored, key);
}

static inline void kl_map_count_new(kl_hashmap_t *map, kl_value_t key) {
    kl_map_changed();
    map->word0 += 1 << 3;
    if (!kl_is_qstr(key)) map->word0 &= ~(size_t)KL_MAP_ALL_INTERNED;
}

static kl_hashmap_slot_t *kl_map_find_ordered(kl_hashmap_t *map, kl_value_t key, kl_seek_mode_t mode,
                                              kl_match_t how) {
    size_t used = kl_hashmap_used(map);
    size_t alloc_now = kl_map_alloc_load(map);
    kl_hashmap_slot_t *table = kl_map_table_load(map);
    if (table == nullptr) used = 0;
    // A racing update may have counted an entry its table does not have.
    if (used > alloc_now) used = alloc_now;
    for (size_t i = 0; i < used; i++) {
        kl_map_keep(table);
        if (!kl_map_key_matches(how, table[i].key, key)) continue;
        kl_map_note_hint(key, i);
        if (mode != KL_SEEK_REMOVE) return &table[i];
        // Later entries move down; the freed slot past them carries the old
        // value for the caller to read.
        kl_value_t value = table[i].value;
        kl_map_changed();
        map->word0 -= 1 << 3;
        used--;
        memmove(&table[i], &table[i + 1], (used - i) * sizeof(kl_hashmap_slot_t));
        table[used].key = KL_NULL;
        table[used].value = value;
        return &table[used];
    }
    if (mode != KL_SEEK_ADD) return nullptr;
    if (used >= alloc_now || table == nullptr) {
        size_t old_alloc = table == nullptr ? 0 : alloc_now;
        size_t alloc = (used > old_alloc ? used : old_alloc) + 4;
        // A new table, never one resized in place (see kl_map_keep).
        kl_hashmap_slot_t *grown = static_cast<kl_hashmap_slot_t *>(kl_mem_alloc_zero(alloc * sizeof(kl_hashmap_slot_t)));
        if (old_alloc != 0) memcpy(grown, table, old_alloc * sizeof(kl_hashmap_slot_t));
        kl_map_keep(table);
        table = grown;
        kl_map_publish(map, table, alloc);
    }
    kl_hashmap_slot_t *slot = &table[used];
    slot->key = key;
    slot->value = KL_NULL;
    kl_map_count_new(map, key);
    return slot;
}

// The last find of a str object that missed in a hash map, when each of its
// comparisons ran no code: the slot where an add of the same object would go
// (the first removed slot passed, else the empty slot that ended the
// search). An add of that object to that map takes the slot while no map has
// gained or lost a key and no collection has run since (a collection may
// free the table and hand its memory to another); the add would walk the
// same slots, compare them the same way and end at the same one.
static void kl_map_miss_note(kl_hashmap_t *map, kl_value_t key, kl_hashmap_slot_t *table, size_t slot, size_t changes) {
    kl_state.map_miss = {(uintptr_t)map, key, (uintptr_t)table, changes, kl_lookup_epoch_now(), slot};
}

// A comparison with a stored key other than a str may run code (a user
// `__eq__`), which could change the map or answer otherwise next time.
static inline void kl_map_miss_unnoted(bool *note, kl_value_t stored) {
    if (*note && kl_is_obj(stored) && kl_ptr<kl_objhead_t>(stored)->type != &kl_type_str) *note = false;
}

// Whether a table grows before a new key goes into the empty slot i, after
// a long walk from start to it: a big table past 48 slots when more than
// 7/8 of it is taken; for a text key, a big table past 16 slots and a small
// one past 8 when more than 3/4 is. A table that grows only when full walks
// ever longer runs while its last slots fill, so that building one of n
// keys would cost far more than n steps. Texts hash to 16 bits, and texts
// that differ in their last bytes get neighbouring hashes, so a table of
// texts holds long runs of neighbours, and misses walk those runs: such a
// table is kept emptier. (A small table of names alone, an instance's
// members, only grows when full: its keys are not str objects.)
constexpr size_t KL_MAP_LONG_WALK = 48;
constexpr size_t KL_MAP_LONG_TEXT_WALK = 16;
constexpr size_t KL_MAP_SHORT_TEXT_WALK = 8;
static bool __attribute__((noinline)) kl_map_grows_early_slow(size_t used, size_t alloc, size_t start, size_t i,
                                                              bool text) {
    size_t walked = i >= start ? i - start : i + alloc - start;
    bool big = alloc >= KL_MAP_TAG_MIN;
    if (text) return walked >= (big ? KL_MAP_LONG_TEXT_WALK : KL_MAP_SHORT_TEXT_WALK) && (used + 1) * 4 > alloc * 3;
    return big && walked >= KL_MAP_LONG_WALK && (used + 1) * 8 > alloc * 7;
}
// The common short walk is told by one comparison (a walk that wrapped
// past the last slot takes the full test).
static inline bool kl_map_grows_early(size_t used, size_t alloc, size_t start, size_t i, bool text) {
    return __builtin_expect(i - start >= (text ? KL_MAP_SHORT_TEXT_WALK : KL_MAP_LONG_WALK), 0) &&
           kl_map_grows_early_slow(used, alloc, start, i, text);
}

// Whether an add that walked from start to slot i (all the way round when i
// is start), passing marks removed slots, rebuilds a big table first: when
// the walk was long and at least a third of it went over removed slots. The
// slots of removed keys are reused but never emptied, so a table that keeps
// a few keys while many come and go (a cache, a sliding window) would fill
// with them, and every add and miss would walk the whole table. A rebuild
// drops them all, so the next one waits for as many removals again.
static inline bool kl_table_rebuilds(size_t marks, size_t start, size_t i, size_t alloc) {
    size_t walked = i > start ? i - start : i + alloc - start;
    return alloc >= KL_MAP_TAG_MIN && walked >= 16 && marks * 3 >= walked;
}
// The size of a rebuilt table of used keys: its own size, or the next one
// when the live keys alone would fill more than 2/3 of it. It does not
// shrink: a table whose keys were removed is often filled again (an index
// pruned and rebuilt), and each new size would be another table to collect.
static inline size_t kl_table_rebuild_size(size_t used, size_t alloc) {
    return (used + 1) * 3 > alloc * 2 ? kl_hashmap_pick_size(alloc + 1) : alloc;
}
static bool kl_map_refill(kl_hashmap_t *map, size_t size, bool optional = false);

static kl_hashmap_slot_t *kl_map_miss_take(kl_hashmap_t *map, kl_value_t key) {
    kl_hashmap_slot_t *table = kl_map_table_load(map);
    if (kl_state.map_miss.table != (uintptr_t)table || kl_state.map_miss.changes != kl_map_changes_now() ||
        kl_state.map_miss.epoch != kl_lookup_epoch_now() || kl_heap_is_shared() || table == nullptr ||
        kl_state.map_miss.slot >= kl_map_alloc_load(map))
        return nullptr;
    kl_hashmap_slot_t *slot = &table[kl_state.map_miss.slot];
    if (slot->key != KL_NULL && slot->key != KL_MARK) return nullptr;
    kl_state.map_miss.key = 0;
    kl_map_put_key(table, kl_map_alloc_load(map), kl_state.map_miss.slot, key);
    kl_map_count_new(map, key);
    return slot;
}

// Steps 5-7: the probe from the hash, remembering the first removed slot
// passed. str_key: the key is a str object with a known hash, compared by
// value; such a key meets mostly other str objects in a table of them, and
// those are told apart here, without a call per probe. str_tags: also the
// table was big enough for tags when the search began. tuple_tags: the key
// is a tuple and the table was that big; a stored tuple of another tag is
// passed without a comparison. small_key: the key is a small int, which of
// the other small ints equals none.
template <bool str_tags, bool tuple_tags = false, bool small_key = false>
[[gnu::always_inline]] static inline kl_hashmap_slot_t *kl_map_probe(kl_hashmap_t *map, kl_value_t key, kl_seek_mode_t mode,
                                                                  kl_match_t how, kl_key_hash_t k, bool other,
                                                                  bool str_key) {
    // A find that misses where every comparison ran no code notes where the
    // add would go (below).
    bool note_miss = str_key && mode == KL_SEEK_FIND && !kl_heap_is_shared();
    size_t changes = kl_map_changes_now();
    for (;;) {
        size_t alloc = kl_map_alloc_load(map);
        kl_hashmap_slot_t *table = kl_map_table_load(map);
        if (alloc == 0 || table == nullptr) {
            // Emptied by another thread since the check above.
            if (mode != KL_SEEK_ADD) return nullptr;
            kl_hashmap_regrow(map);
            continue;
        }
        // A small table has one run for every key.
        if (other && alloc < KL_MAP_TAG_MIN) return nullptr;
        size_t start = kl_probe_start(k, other, alloc);
        size_t i = start;
        bool grown = false, rebuild = false, again = false;
        size_t marks = 0;  // removed slots passed
        kl_hashmap_slot_t *removed = nullptr;
        // The tags are read only by a search for a str in a big table (one
        // emptied by another thread meanwhile has none).
        const uint16_t *tags = str_tags || tuple_tags ? kl_map_tags(table, alloc) : nullptr;
        uint16_t tag = str_tags ? kl_map_str_tag_of(kl_ptr<kl_heapstr_t>(key)) : tuple_tags ? kl_map_tuple_tag_of(k.hash) : 0;
        do {
            kl_hashmap_slot_t *slot = &table[i];
            kl_value_t stored = __atomic_load_n(&slot->key, __ATOMIC_ACQUIRE);
            if (stored == KL_NULL) {
                // An add here that would end a long walk in a nearly full
                // table grows it first (so a noted miss would not be taken).
                if (mode != KL_SEEK_ADD) {
                    if (note_miss && kl_map_changes_now() == changes &&
                        (removed != nullptr || !kl_map_grows_early(kl_hashmap_used(map), alloc, start, i, str_key)))
                        kl_map_miss_note(map, key, table, (size_t)((removed != nullptr ? removed : slot) - table), changes);
                    return nullptr;
                }
                if (removed == nullptr && kl_map_grows_early(kl_hashmap_used(map), alloc, start, i, str_key)) {
                    grown = true;
                    break;
                }
                if (removed != nullptr && kl_table_rebuilds(marks, start, i, alloc)) {
                    rebuild = true;
                    break;
                }
                if (removed != nullptr) slot = removed;
                kl_map_put_key(table, alloc, (size_t)(slot - table), key, k.hash);
                kl_map_count_new(map, key);
                return slot;
            }
            if (stored == KL_MARK) {
                if (removed == nullptr) removed = slot;
                marks++;
            } else if (str_key && stored != key &&
                       (str_tags && tags != nullptr && (tags[i] & 0x8000) ? tags[i] != tag || !kl_heap_strs_same(stored, key)
                        : kl_other_text(stored, key))) {
                // A different text: go on probing. A str whose tag differs
                // from the key's is passed without reading its record.
            } else if (tuple_tags && tags != nullptr && (tags[i] & 0xC000) == 0x4000 && tags[i] != tag) {
                // A tuple of another hash.
            } else if (small_key && kl_is_small(stored) && stored != key) {
                // Another small int.
            } else if (kl_map_miss_unnoted(&note_miss, stored), kl_map_key_matches(how, stored, key)) {
                if (kl_map_replaced(map, table, alloc)) {
                    again = true;
                    break;
                }
                if (mode == KL_SEEK_REMOVE) {
                    kl_map_changed();
                    map->word0 -= 1 << 3;
                    slot->key = table[kl_probe_next(i, alloc)].key == KL_NULL ? KL_NULL : KL_MARK;
                }
                kl_map_note_hint(key, i);
                return slot;
            } else if (kl_map_replaced(map, table, alloc)) {
                again = true;
                break;
            }
            kl_map_keep(table);
            i = kl_probe_next(i, alloc);
        } while (i != start);
        if (again) continue;
        if (grown) {
            kl_hashmap_regrow(map);
            continue;
        }
        if (mode != KL_SEEK_ADD) return nullptr;
        // A rebuild for which the heap has no room leaves the table as it is.
        if ((rebuild || (removed != nullptr && kl_table_rebuilds(marks, start, start, alloc))) &&
            kl_map_refill(map, kl_table_rebuild_size(kl_hashmap_used(map), alloc), true))
            continue;
        if (removed != nullptr) {
            kl_map_put_key(table, alloc, (size_t)(removed - table), key, k.hash);
            kl_map_count_new(map, key);
            return removed;
        }
        // A full table: grow and probe again with the hash already known.
        kl_hashmap_regrow(map);
    }
}

// A search that walks two runs (see kl_key_hash): the key is found in
// either; an add that finds it in neither stores it in its own run.
static kl_hashmap_slot_t *__attribute__((noinline)) kl_map_find_two(kl_hashmap_t *map, kl_value_t key,
                                                                   kl_seek_mode_t mode, kl_match_t how,
                                                                   kl_key_hash_t k) {
    kl_seek_mode_t look = mode == KL_SEEK_ADD ? KL_SEEK_FIND : mode;
    kl_hashmap_slot_t *slot = nullptr;
    // Three probes at most: the key's run, the other run, the add.
    for (int step = 0; step < 3 && slot == nullptr; step++) {
        if (step == 2 && mode != KL_SEEK_ADD) break;
        slot = kl_map_probe<false>(map, key, step == 2 ? KL_SEEK_ADD : look, how, k, step == 1, false);
    }
    return slot;
}

// Steps 2-7, out of line: a key found at its hinted slot (most names, small
// ints and keys looked up again at once) costs only the short function
// below, which needs no frame.
static kl_hashmap_slot_t *__attribute__((noinline)) kl_hashmap_find_rest(kl_hashmap_t *map, kl_value_t key,
                                                                        kl_seek_mode_t mode);

kl_hashmap_slot_t *kl_hashmap_find(kl_hashmap_t *map, kl_value_t key, kl_seek_mode_t mode) {
    // 1. A key found at its hinted slot needs no search.
    if (mode != KL_SEEK_REMOVE) {
        size_t alloc = kl_map_alloc_load(map);
        kl_hashmap_slot_t *table = kl_map_table_load(map);
        if (alloc != 0 && table != nullptr) {
            // The hint is a byte: most tables are larger, and then no
            // division is needed to bring it into range.
            // Names and small ints, the common keys, are tried first by
            // their word alone.
            size_t at = *kl_map_hint_of(key);
            if (at >= alloc) at = kl_hint_in_range(at, alloc);
            kl_hashmap_slot_t *slot = &table[at];
            kl_value_t stored = slot->key;
            if (stored == key) return slot;
            // The wide hint of a str object with a known hash or a small
            // int: a str object at the slot its text was last found in (the
            // key of a table just looked up with another object of the same
            // text, or the same text seen again). A text longer than the
            // inline comparison takes is compared in the search below.
            if (const uint32_t *wide = kl_map_cheap_wide_hint(key); wide != nullptr && *wide < alloc) {
                slot = &table[*wide];
                stored = slot->key;
                if (stored == key) return slot;
                if (stored != KL_MARK && kl_is_heap_str(key) && kl_is_heap_str(stored)) {
                    const kl_heapstr_t *sa = kl_ptr<kl_heapstr_t>(stored), *sb = kl_ptr<kl_heapstr_t>(key);
                    if (sa->hash == sb->hash && sa->len == sb->len && sa->len <= 32 &&
                        kl_bytes_same_short(sa->data, sb->data, sa->len))
                        return slot;
                }
            }
        }
    }
    return kl_hashmap_find_rest(map, key, mode);
}

static kl_hashmap_slot_t *kl_hashmap_find_rest(kl_hashmap_t *map, kl_value_t key, kl_seek_mode_t mode) {
    // The rest of step 1: a name in a big table by the wide hint of its
    // hash, and a long text at the wide hint of its own.
    if (mode != KL_SEEK_REMOVE) {
        size_t alloc = kl_map_alloc_load(map);
        kl_hashmap_slot_t *table = kl_map_table_load(map);
        if (alloc != 0 && table != nullptr) {
            const uint32_t *wide = nullptr;
            if (alloc > 256 && kl_is_qstr(key)) {
                wide = kl_map_wide_hint(kl_qstr_hash_value(key));
            } else if (kl_is_heap_str(key) && kl_ptr<kl_heapstr_t>(key)->len > 32) {
                wide = kl_map_cheap_wide_hint(key);
            }
            if (wide != nullptr && *wide < alloc) {
                kl_hashmap_slot_t *slot = &table[*wide];
                kl_value_t stored = slot->key;
                if (stored == key) return slot;
                if (stored != KL_MARK && kl_is_heap_str(key) && kl_is_heap_str(stored) && kl_heap_strs_same(stored, key))
                    return slot;
            }
        }
    }

    // 2. In a map of interned keys only a str can equal a stored key.
    kl_match_t how = KL_MATCH_EQUAL;
    if (map->word0 & KL_MAP_ALL_INTERNED) {
        if (kl_is_qstr(key)) {
            how = KL_MATCH_IDENTITY;
        } else if (kl_is_heap_str(key)) {
            how = KL_MATCH_EQUAL;
        } else {
            if (mode != KL_SEEK_ADD) return nullptr;
            how = KL_MATCH_IDENTITY;
        }
    }

    // 3. Ordered maps are searched in order.
    if (map->word0 & KL_MAP_ORDERED) return kl_map_find_ordered(map, key, mode, how);

    // 4. An empty table holds nothing.
    if (kl_map_alloc_load(map) == 0 || kl_map_table_load(map) == nullptr) {
        if (mode != KL_SEEK_ADD) return nullptr;
        kl_hashmap_regrow(map);
    }

    // An add right after a find that missed the same str object.
    if (mode == KL_SEEK_ADD && kl_state.map_miss.key == key && kl_state.map_miss.map == (uintptr_t)map) {
        if (kl_hashmap_slot_t *slot = kl_map_miss_take(map, key)) return slot;
    }

    // 5-7. Probe from the hash, remembering the first removed slot passed.
    kl_key_hash_t k = kl_key_hash(key);
    if (how == KL_MATCH_IDENTITY && mode == KL_SEEK_FIND) {
        // Names looked up in maps of names: no comparison can run code, and
        // a removed slot is passed over like any other key.
        size_t alloc = kl_map_alloc_load(map);
        kl_hashmap_slot_t *table = kl_map_table_load(map);
        if (alloc == 0 || table == nullptr) return nullptr;
        size_t i = kl_probe_start(k, false, alloc), start = i;
        do {
            kl_value_t stored = __atomic_load_n(&table[i].key, __ATOMIC_RELAXED);
            if (stored == key) {
                kl_map_note_hint(key, i);
                return &table[i];
            }
            if (stored == KL_NULL) return nullptr;
            i = kl_probe_next(i, alloc);
        } while (i != start);
        return nullptr;
    }
    if (__builtin_expect(k.kind & KL_KEY_TWO, 0)) return kl_map_find_two(map, key, mode, how, k);
    bool str_key = how == KL_MATCH_EQUAL && kl_is_heap_str(key) && kl_ptr<kl_heapstr_t>(key)->hash != 0;
    if (str_key && kl_map_alloc_load(map) >= KL_MAP_TAG_MIN) return kl_map_probe<true>(map, key, mode, how, k, false, true);
    if (!str_key && kl_map_alloc_load(map) >= KL_MAP_TAG_MIN && kl_is_tuple_key(key))
        return kl_map_probe<false, true>(map, key, mode, how, k, false, false);
    if (kl_is_small(key)) return kl_map_probe<false, false, true>(map, key, mode, how, k, false, false);
    return kl_map_probe<false>(map, key, mode, how, k, false, str_key);
}

kl_hashmap_slot_t *kl_hashmap_add_name(kl_hashmap_t *map, kl_qstr_t name) {
    kl_value_t key = kl_qstr_value(name);
    if ((map->word0 & (KL_MAP_ALL_INTERNED | KL_MAP_FIXED | KL_MAP_ORDERED)) == KL_MAP_ALL_INTERNED &&
        !kl_heap_is_shared()) {
        // A map of names alone, the members of most instances: the name is
        // compared by identity from its stored hash and added at the first
        // empty slot of its probe, as the add does. A table still to be
        // made is made first; a removed slot on the way, a full table or
        // one with tags take the general search.
        if (map->alloc == 0) kl_hashmap_regrow(map);
        size_t alloc = map->alloc;
        kl_hashmap_slot_t *table = map->table;
        size_t h = alloc - 1 < KL_MAP_TAG_MIN - 1 && table != nullptr ? kl_qstr_hash_of(name) : 0;
        if (h != 0) {
            size_t i = kl_probe_start({h, KL_KEY_TEXT}, false, alloc);
            for (size_t n = alloc; n != 0; n--) {
                kl_value_t stored = table[i].key;
                if (stored == key) {
                    *kl_map_hint_of(key) = (uint8_t)i;  // a name below slot 256: the byte alone
                    return &table[i];
                }
                if (stored == KL_NULL) {
                    table[i].key = key;
                    table[i].value = KL_NULL;
                    // Counted without kl_map_changed: the map holds an
                    // instance's members, never a module's globals, so the
                    // remembered global and built-in names stay valid (a
                    // program that makes objects would otherwise look its
                    // built-ins up afresh at every use). A miss noted in
                    // this map is forgotten.
                    map->word0 += 1 << 3;
                    if (kl_state.map_miss.map == (uintptr_t)map) kl_state.map_miss.map = 0;
                    return &table[i];
                }
                if (stored == KL_MARK) break;
                i = kl_probe_next(i, alloc);
            }
        }
    }
    return kl_hashmap_find(map, key, KL_SEEK_ADD);
}

void kl_hashmap_regrow(kl_hashmap_t *map) {
    size_t old_alloc = kl_map_table_load(map) == nullptr ? 0 : kl_map_alloc_load(map);
    kl_map_refill(map, kl_hashmap_pick_size(old_alloc + 1));
}

// Moves the keys of a map to a new table of the given size, which holds them
// all with room to spare. optional: a table the heap has no free run for is
// not made (false), without collecting or raising MemoryError.
static bool kl_map_refill(kl_hashmap_t *map, size_t size, bool optional) {
    // The new table is filled through a map record of its own, so that a key
    // whose hash raises leaves the original map as it was.
    size_t old_alloc = kl_map_alloc_load(map);
    kl_hashmap_slot_t *old = kl_map_table_load(map);
    if (old == nullptr) old_alloc = 0;
    kl_hashmap_t grown;
    if (optional) {
        void *t = kl_heap_alloc(size * kl_hashmap_slot_bytes(size, false), KL_HEAP_NO_RETRY);
        if (t == nullptr) return false;
        grown.word0 = KL_MAP_ALL_INTERNED;
        grown.alloc = size;
        grown.table = static_cast<kl_hashmap_slot_t *>(t);
    } else {
        kl_hashmap_setup(&grown, size);
    }
    grown.word0 |= map->word0 & (KL_MAP_FIXED | KL_MAP_ORDERED);
    // The new table has room for every old key, but an add of another kind
    // of key below may still grow it early (after a long walk through a run
    // of equal hashes): the table is read again after each such add.
    kl_hashmap_slot_t *new_table = grown.table;
    size_t new_alloc = grown.alloc;
    bool ran_code = false;
    // A key's tag depends on the key alone: a big table's tags move with
    // their keys, without reading the texts again.
    const uint16_t *old_tags = kl_map_tags(old, old_alloc);
    for (size_t i = 0; i < old_alloc; i++) {
        kl_value_t key = old[i].key;
        if (key == KL_NULL || key == KL_MARK) continue;
        if (!(grown.word0 & KL_MAP_ORDERED) && (kl_is_qstr(key) || kl_is_small(key) || kl_is_heap_str(key))) {
            // A name, small int or str is equal to none of the distinct
            // keys already moved, and hashes without running code: it goes
            // to the first empty slot of its probe, where the add would put
            // it, without comparisons.
            size_t j = kl_probe_start(kl_key_hash(key), false, new_alloc);
            while (new_table[j].key != KL_NULL) j = kl_probe_next(j, new_alloc);
            if (old_tags != nullptr && new_alloc >= KL_MAP_TAG_MIN) {
                kl_map_tag_area(new_table, new_alloc)[j] = old_tags[i];
                new_table[j].key = key;
            } else {
                kl_map_put_key(new_table, new_alloc, j, key);
            }
            new_table[j].value = old[i].value;
            grown.word0 += 1 << 3;
            if (!kl_is_qstr(key)) grown.word0 &= ~(size_t)KL_MAP_ALL_INTERNED;
            continue;
        }
        // Any other key is hashed and compared, which may run code: code
        // that changed this map's table ends the rebuild, whose new table
        // would miss what the change made. The map is left as the code made
        // it, for the caller to search again.
        ran_code = true;
        kl_value_t value = old[i].value;
        kl_hashmap_find(&grown, key, KL_SEEK_ADD)->value = value;
        new_table = grown.table;
        new_alloc = grown.alloc;
        if (kl_map_replaced(map, old, old_alloc)) {
            kl_table_free(grown.table);
            return true;
        }
    }
    map->word0 = grown.word0;
    kl_map_publish(map, grown.table, grown.alloc);
    // The old table stays for readers on other threads and for a search
    // that ran code (see above); otherwise nothing reads it any more.
    if (!ran_code && !kl_heap_is_shared() && !(grown.word0 & (KL_MAP_FIXED | KL_MAP_ORDERED))) kl_table_free(old);
    return true;
}

// ---------------------------------------------------------------------------
// Sets

// A set grows before a new element would fill more than 3/4 of a table of
// 8 slots or more. A lookup that finds its element walks on average about
// (1 + 1 / (1 - load)) / 2 slots at linear probing, and for tuples or other
// compound elements each slot walked past is an equality test: at the 6/7
// a set of 63 elements would be at when growing only when full, that is
// four tests per hit where 3/4 gives about two. Maps keep their tables
// fuller: they are far more numerous (every instance has one) and their
// slots twice the size.
static inline bool kl_set_grows(size_t used, size_t alloc) { return alloc >= 8 && (used + 1) * 4 > alloc * 3; }

static bool kl_set_refill(kl_hashset_t *set, size_t size, bool optional = false);

// Whether the set's table is no longer the one of alloc slots a search walks
// (see kl_map_replaced).
static inline bool kl_set_replaced(const kl_hashset_t *set, const kl_value_t *table, size_t alloc) {
    return kl_hashset_table_now(set) != table || kl_hashset_alloc_now(set) != alloc;
}

// A set shared by threads is read as a map is (see kl_map_publish): the size
// is loaded before the table, a new table is published before its size, and
// a table another thread may still read is left to the collector, so that an
// unguarded reader never indexes past a table or into freed storage (the
// readers in map.h keep that order).

void kl_hashset_setup(kl_hashset_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = static_cast<kl_value_t *>(kl_table_alloc(n, sizeof(kl_value_t)));
}

// Identity is tried before equality so that an element unequal to itself
// (a NaN) is still found, added once and removable.
static inline bool kl_set_matches(kl_value_t stored, kl_value_t x) {
    return stored == x || kl_keys_equal(stored, x);
}

// The probe of a set lookup from the hash. str_x: x is a str object with a
// known hash, which meets mostly other str objects in a set of them; those
// are told apart here, without a call per probe.
template <bool str_x, bool small_x = false>
[[gnu::always_inline]] static inline kl_value_t kl_set_probe(kl_hashset_t *set, kl_value_t x, bool add, bool remove,
                                                         kl_key_hash_t k, bool other) {
    for (;;) {
        size_t alloc = kl_hashset_alloc_now(set);
        kl_value_t *table = kl_hashset_table_now(set);
        if (alloc == 0 || table == nullptr) {
            // Emptied by another thread since the caller's check.
            if (!add) return KL_NULL;
            kl_hashset_regrow(set);
            continue;
        }
        if (other && alloc < KL_MAP_TAG_MIN) return KL_NULL;
        size_t start = kl_probe_start(k, other, alloc);
        size_t i = start;
        bool grown = false, rebuild = false, again = false;
        size_t marks = 0;  // removed slots passed
        kl_value_t *removed = nullptr;
        do {
            kl_value_t *slot = &table[i];
            // Read once: another thread may store or remove here meanwhile,
            // and every test below must see the same word.
            kl_value_t stored = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
            if (stored == KL_NULL) {
                if (!add) return KL_NULL;
                if (removed == nullptr && (kl_set_grows(set->used, alloc) ||
                                           kl_map_grows_early(set->used, alloc, start, i, str_x))) {
                    grown = true;
                    break;
                }
                if (removed != nullptr && kl_table_rebuilds(marks, start, i, alloc)) {
                    rebuild = true;
                    break;
                }
                if (removed != nullptr) slot = removed;
                *slot = x;
                set->used++;
                return x;
            }
            if (stored == KL_MARK) {
                if (removed == nullptr) removed = slot;
                marks++;
            } else if (str_x && stored != x && kl_other_text(stored, x)) {
                // Another text: go on probing.
            } else if (small_x && kl_is_small(stored) && stored != x) {
                // Another small int.
            } else if (kl_set_matches(stored, x)) {
                // An __eq__ that changed the set: the search starts again.
                if (kl_set_replaced(set, table, alloc)) {
                    again = true;
                    break;
                }
                kl_value_t found = stored;
                if (remove) {
                    set->used--;
                    *slot = table[kl_probe_next(i, alloc)] == KL_NULL ? KL_NULL : KL_MARK;
                }
                return found;
            } else if (kl_set_replaced(set, table, alloc)) {
                again = true;
                break;
            }
            i = kl_probe_next(i, alloc);
        } while (i != start);
        if (again) continue;
        if (grown) {
            kl_hashset_regrow(set);
            continue;
        }
        if (!add) return KL_NULL;
        if ((rebuild || (removed != nullptr && kl_table_rebuilds(marks, start, start, alloc))) &&
            kl_set_refill(set, kl_table_rebuild_size(set->used, alloc), true))
            continue;
        if (removed != nullptr) {
            *removed = x;
            set->used++;
            return x;
        }
        kl_hashset_regrow(set);
    }
}

// A set search that walks two runs, as kl_map_find_two: a removal (alone or
// as the toggle) in the run that holds the element, an add in its own run.
static kl_value_t __attribute__((noinline)) kl_set_find_two(kl_hashset_t *set, kl_value_t x, bool add, bool remove,
                                                           kl_key_hash_t k) {
    kl_value_t found = kl_set_probe<false>(set, x, false, remove, k, false);
    if (found == KL_NULL) found = kl_set_probe<false>(set, x, false, remove, k, true);
    if (found != KL_NULL || !add) return found;
    return kl_set_probe<false>(set, x, true, false, k, false);
}

kl_value_t kl_hashset_find(kl_hashset_t *set, kl_value_t x, int mode) {
    bool add = (mode & KL_SEEK_ADD) != 0;
    bool remove = (mode & KL_SEEK_REMOVE) != 0;
    if (set->alloc == 0) {
        if (!add) return KL_NULL;
        kl_hashset_regrow(set);
    }
    // The hashes are the unary hashes: a str object with a known hash
    // carries it, a small int is its own, an interned string has it stored.
    if (kl_is_heap_str(x) && kl_ptr<kl_heapstr_t>(x)->hash != 0) {
        kl_key_hash_t k = kl_text_key_hash(kl_ptr<kl_heapstr_t>(x)->hash);
        if (__builtin_expect(k.kind & KL_KEY_TWO, 0)) return kl_set_find_two(set, x, add, remove, k);
        return kl_set_probe<true>(set, x, add, remove, k, false);
    }
    // A small int is its own hash and, of the other small ints, equals none.
    if (kl_is_small(x)) return kl_set_probe<false, true>(set, x, add, remove, {(size_t)kl_small_get(x), 0}, false);
    kl_key_hash_t k = kl_key_hash(x);
    if (__builtin_expect(k.kind & KL_KEY_TWO, 0)) return kl_set_find_two(set, x, add, remove, k);
    return kl_set_probe<false>(set, x, add, remove, k, false);
}

void kl_hashset_regrow(kl_hashset_t *set) {
    size_t old_alloc = kl_hashset_table_now(set) == nullptr ? 0 : kl_hashset_alloc_now(set);
    kl_set_refill(set, kl_hashmap_pick_size(old_alloc + 1));
}

// Moves the elements of a set to a new table of the given size, which holds
// them all with room to spare; optional as for maps (kl_map_refill).
static bool kl_set_refill(kl_hashset_t *set, size_t size, bool optional) {
    size_t old_alloc = kl_hashset_alloc_now(set);
    kl_value_t *old = kl_hashset_table_now(set);
    if (old == nullptr) old_alloc = 0;
    kl_hashset_t grown;
    if (optional) {
        void *t = kl_heap_alloc(size * sizeof(kl_value_t), KL_HEAP_NO_RETRY);
        if (t == nullptr) return false;
        grown.alloc = size;
        grown.used = 0;
        grown.table = static_cast<kl_value_t *>(t);
    } else {
        kl_hashset_setup(&grown, size);
    }
    const size_t new_alloc = grown.alloc;
    bool ran_code = false;
    for (size_t i = 0; i < old_alloc; i++) {
        kl_value_t x = old[i];
        if (x == KL_NULL || x == KL_MARK) continue;
        if (kl_is_qstr(x) || kl_is_small(x) || kl_is_heap_str(x)) {
            // As for maps (kl_hashmap_regrow): the first empty slot of its
            // probe, without comparisons.
            size_t j = kl_probe_start(kl_key_hash(x), false, new_alloc);
            while (grown.table[j] != KL_NULL) j = kl_probe_next(j, new_alloc);
            grown.table[j] = x;
            grown.used++;
            continue;
        }
        // As for maps: code that changed the set ends the rebuild.
        ran_code = true;
        kl_hashset_find(&grown, x, KL_SEEK_ADD);
        if (kl_set_replaced(set, old, old_alloc)) {
            kl_table_free(grown.table);
            return true;
        }
    }
    __atomic_store_n(&set->table, grown.table, __ATOMIC_RELEASE);
    __atomic_store_n(&set->alloc, grown.alloc, __ATOMIC_RELEASE);
    set->used = grown.used;
    if (!ran_code && !kl_heap_is_shared()) kl_table_free(old);
    return true;
}

kl_value_t kl_hashset_take_first(kl_hashset_t *set) {
    size_t alloc = kl_hashset_alloc_now(set);
    kl_value_t *table = kl_hashset_table_now(set);
    if (table == nullptr) alloc = 0;
    for (size_t i = 0; i < alloc; i++) {
        kl_value_t x = table[i];
        if (x == KL_NULL || x == KL_MARK) continue;
        set->used--;
        table[i] = table[kl_probe_next(i, alloc)] == KL_NULL ? KL_NULL : KL_MARK;
        return x;
    }
    return KL_NULL;
}

void kl_hashset_reset(kl_hashset_t *set) {
    kl_value_t *old = kl_hashset_table_now(set);
    __atomic_store_n(&set->alloc, (size_t)0, __ATOMIC_RELEASE);
    __atomic_store_n(&set->table, (kl_value_t *)nullptr, __ATOMIC_RELEASE);
    set->used = 0;
    if (!kl_heap_is_shared()) kl_table_free(old);
}
