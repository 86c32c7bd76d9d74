// Hash maps and sets.
#pragma once

#include "kelbo.h"
#include "state.h"
#include <cstring>

// Counts the changes after which a remembered name lookup (which map holds a
// name, and in which slot) may be wrong: a key added to or removed from any
// map, a table replaced, a map copied or emptied. Written without a lock:
// the caches that read it serve only while one thread uses the heap.
extern size_t kl_map_changes;
inline size_t kl_map_changes_now() { return __atomic_load_n(&kl_map_changes, __ATOMIC_RELAXED); }
inline void kl_map_changed() { __atomic_store_n(&kl_map_changes, kl_map_changes_now() + 1, __ATOMIC_RELAXED); }

size_t kl_hashmap_pick_size(size_t n);
void kl_hashmap_setup(kl_hashmap_t *map, size_t n);
void kl_hashmap_setup_fixed(kl_hashmap_t *map, size_t n, const kl_hashmap_slot_t *table);
void kl_hashmap_release(kl_hashmap_t *map);
void kl_hashmap_reset(kl_hashmap_t *map);
kl_hashmap_slot_t *kl_hashmap_find(kl_hashmap_t *map, kl_value_t key, kl_seek_mode_t mode);
// The slot of a name in the map, added when missing (kl_hashmap_find with
// an interned key and KL_SEEK_ADD, with a quick path for maps of names).
// Only for the members of an instance: a name added by the quick path does
// not count as a change for the remembered lookups of global names.
kl_hashmap_slot_t *kl_hashmap_add_name(kl_hashmap_t *map, kl_qstr_t name);

// The slot hint of a key: where a lookup last found it, in whatever map.
inline uint8_t *kl_map_hint_of(kl_value_t key) { return &kl_state.map_hint[(key >> 2) % 128]; }
// A hint byte at or past the end of a table of alloc slots brought into its
// range, as the remainder of a division: a table of 2, 4 or 8 slots (most
// instances' members) takes the low bits without one.
inline size_t kl_hint_in_range(size_t at, size_t alloc) {
    return (alloc & (alloc - 1)) == 0 ? at & (alloc - 1) : at % alloc;
}
// Forgets every slot hint, once a big map that was searched for many names
// is gone (a compiled unit's table of names): its slots, past the end of the
// small maps where a program then finds those names, would be brought into
// their range by a division at every lookup there.
inline void kl_hashmap_forget_hints() { memset(kl_state.map_hint, 0, sizeof kl_state.map_hint); }
// The slot a key's hint names, or null while the map has no table. The size
// is loaded before the table, as every reader of a shared map does.
inline kl_hashmap_slot_t *kl_hashmap_hint_slot(const kl_hashmap_t *map, kl_value_t key) {
    size_t alloc = __atomic_load_n(&map->alloc, __ATOMIC_ACQUIRE);
    kl_hashmap_slot_t *table = __atomic_load_n(&map->table, __ATOMIC_ACQUIRE);
    // The hint is a byte: most tables are larger, and then no division is
    // needed to bring it into range (and the size is known not to be 0).
    size_t at = *kl_map_hint_of(key);
    if (__builtin_expect(at >= alloc, 0)) {
        if (alloc == 0) return nullptr;
        at = kl_hint_in_range(at, alloc);
    }
    if (table == nullptr) return nullptr;
    return &table[at];
}
// The slot of key when the slot its hint names holds it, else null: the
// first step of every find and add, inline where names are looked up most.
inline kl_hashmap_slot_t *kl_hashmap_hinted(const kl_hashmap_t *map, kl_value_t key) {
    kl_hashmap_slot_t *slot = kl_hashmap_hint_slot(map, key);
    return slot != nullptr && slot->key == key ? slot : nullptr;
}
void kl_hashmap_regrow(kl_hashmap_t *map);

// A hashed table of at least KL_MAP_TAG_MIN slots carries, after its slots,
// one 16-bit tag per slot: for a slot that got a str object as its key, bit
// 15 and 15 bits mixed from its hash, its length and two of its bytes; 0
// for a slot that got any other key. A search for a str then passes most other strs by their tags,
// without reading their records, which in a big table lie all over the heap.
// A tag is written before its key, so a reader that sees the key sees its
// tag too; removed and empty slots keep stale tags, which no search reads.
constexpr size_t KL_MAP_TAG_MIN = 64;
// Bytes per slot of a map's table of alloc slots, its tag included.
inline size_t kl_hashmap_slot_bytes(size_t alloc, bool ordered) {
    return sizeof(kl_hashmap_slot_t) + (!ordered && alloc >= KL_MAP_TAG_MIN ? sizeof(uint16_t) : 0);
}

// A set's size and the element word in its slot i (0 past the table's end),
// read in the order that keeps a reader inside the table while another
// thread grows or empties the set.
inline size_t kl_hashset_alloc_now(const kl_hashset_t *set) { return __atomic_load_n(&set->alloc, __ATOMIC_ACQUIRE); }
inline kl_value_t *kl_hashset_table_now(const kl_hashset_t *set) { return __atomic_load_n(&set->table, __ATOMIC_ACQUIRE); }
inline kl_value_t kl_hashset_slot_at(const kl_hashset_t *set, size_t i) {
    size_t alloc = kl_hashset_alloc_now(set);
    const kl_value_t *table = kl_hashset_table_now(set);
    return i < alloc && table != nullptr ? table[i] : KL_NULL;
}

void kl_hashset_setup(kl_hashset_t *set, size_t n);
kl_value_t kl_hashset_find(kl_hashset_t *set, kl_value_t obj, int mode);
void kl_hashset_regrow(kl_hashset_t *set);
kl_value_t kl_hashset_take_first(kl_hashset_t *set);
void kl_hashset_reset(kl_hashset_t *set);
