// Hash maps and sets: differential runs against a model, and the layouts the
// algorithms promise (slot reuse, removal markers, growth, ordering).
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include "core/exc.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/state.h"

namespace {

#if KELBO_GC_STRESS
constexpr int kOps = 300;       // every allocation collects
#else
constexpr int kOps = 4000;
#endif

// Runs f under a guard; the exception raised, or null.
// A heap str built directly, so that its text may equal an interned one.
kl_value_t heap_str(const char *text) {
    size_t len = strlen(text);
    kl_value_t v = kl_new_instance(sizeof(kl_heapstr_t) + len + 1, &kl_type_str);
    kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(v);
    uint8_t *data = reinterpret_cast<uint8_t *>(s + 1);
    memcpy(data, text, len + 1);
    s->len = len;
    s->data = data;
    s->hash = kl_bytes_hash16(data, len);
    return v;
}

std::string text_of(kl_value_t v) {
    size_t len;
    const uint8_t *d = kl_str_data(v, &len);
    return std::string(reinterpret_cast<const char *>(d), len);
}

// Model key: ints and strings by value, never by heap address.
std::string model_key(kl_value_t k) {
    if (kl_is_small(k)) return "i" + std::to_string(kl_small_get(k));
    return "s" + text_of(k);
}

// Keys for the runs: small ints, interned strings, heap strs with the text of
// interned ones and heap strs whose text is interned nowhere. The heap keys
// live in this array on the stack, where the collector sees them.
struct key_pool_t {
    static constexpr int N = 96;
    kl_value_t keys[N];
    void fill(bool interned_only) {
        char buf[32];
        for (int i = 0; i < N; i++) {
            int kind = interned_only ? i % 2 : i % 4;
            int n = i / 4;
            switch (kind) {
                case 0:  // interned
                    snprintf(buf, sizeof buf, "key%d", n);
                    keys[i] = kl_qstr_value(kl_qstr_intern_cstr(buf));
                    break;
                case 1:  // heap str equal to an interned text
                    snprintf(buf, sizeof buf, "key%d", n);
                    kl_qstr_intern_cstr(buf);
                    keys[i] = heap_str(buf);
                    break;
                case 2:  // small int, negative ones included
                    keys[i] = kl_small(n * 37 - 500);
                    break;
                default:  // text interned nowhere, two objects per text
                    snprintf(buf, sizeof buf, "heap-only-%d", n % 6);
                    keys[i] = heap_str(buf);
                    break;
            }
        }
    }
};

// Checks every model entry is found with its value and the map holds no
// other entries.
void check_map(kl_hashmap_t *m, const std::map<std::string, kl_int_t> &model, key_pool_t &pool) {
    ASSERT_EQ(kl_hashmap_used(m), model.size());
    size_t live = 0;
    for (size_t i = 0; i < m->alloc; i++) {
        kl_value_t k = m->table[i].key;
        if (k == KL_NULL || k == KL_MARK) continue;
        live++;
        auto it = model.find(model_key(k));
        ASSERT_NE(it, model.end()) << model_key(k);
        EXPECT_EQ(m->table[i].value, kl_small(it->second));
    }
    EXPECT_EQ(live, model.size());
    for (kl_value_t k : pool.keys) {
        kl_hashmap_slot_t *s = kl_hashmap_find(m, k, KL_SEEK_FIND);
        auto it = model.find(model_key(k));
        if (it == model.end()) {
            EXPECT_EQ(s, nullptr) << model_key(k);
        } else {
            ASSERT_NE(s, nullptr) << model_key(k);
            EXPECT_EQ(s->value, kl_small(it->second));
        }
    }
}

void run_map_differential(bool ordered, bool interned_only, unsigned seed) {
    key_pool_t pool;
    pool.fill(interned_only);
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 0);
    if (ordered) m.word0 |= KL_MAP_ORDERED;
    std::map<std::string, kl_int_t> model;
    std::vector<std::string> order;  // insertion order, for ordered maps
    std::mt19937 rng(seed);
    for (int op = 0; op < kOps; op++) {
        kl_value_t k = pool.keys[rng() % key_pool_t::N];
        std::string mk = model_key(k);
        int what = rng() % 10;
        if (what < 5) {
            kl_int_t v = op;
            kl_hashmap_slot_t *s = kl_hashmap_find(&m, k, KL_SEEK_ADD);
            ASSERT_NE(s, nullptr);
            if (model.count(mk) == 0) {
                EXPECT_EQ(s->value, KL_NULL);
                order.push_back(mk);
            } else {
                EXPECT_EQ(model_key(s->key), mk);
            }
            s->value = kl_small(v);
            model[mk] = v;
        } else if (what < 8) {
            kl_hashmap_slot_t *s = kl_hashmap_find(&m, k, KL_SEEK_REMOVE);
            auto it = model.find(mk);
            if (it == model.end()) {
                EXPECT_EQ(s, nullptr);
            } else {
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->value, kl_small(it->second));
                s->value = KL_NULL;
                model.erase(it);
                order.erase(std::find(order.begin(), order.end(), mk));
            }
        } else {
            kl_hashmap_slot_t *s = kl_hashmap_find(&m, k, KL_SEEK_FIND);
            auto it = model.find(mk);
            if (it == model.end()) {
                EXPECT_EQ(s, nullptr);
            } else if (s == nullptr) {
                ADD_FAILURE() << "lost " << mk;
            } else {
                EXPECT_EQ(s->value, kl_small(it->second));
            }
        }
        ASSERT_EQ(kl_hashmap_used(&m), model.size());
        if (op % 97 == 0) {
            // Keys and tables must survive a collection: only the stack holds them.
            kl_port_collect_garbage();
            check_map(&m, model, pool);
        }
        if (ordered) {
            for (size_t i = 0; i < order.size(); i++) ASSERT_EQ(model_key(m.table[i].key), order[i]);
        }
    }
    check_map(&m, model, pool);
    // The all-interned flag says whether only interned keys are present.
    bool all_interned = true;
    for (size_t i = 0; i < m.alloc; i++) {
        kl_value_t k = m.table[i].key;
        if (k != KL_NULL && k != KL_MARK && !kl_is_qstr(k)) all_interned = false;
    }
    if (!all_interned) {
        EXPECT_EQ(m.word0 & KL_MAP_ALL_INTERNED, 0u);
    }
    kl_hashmap_release(&m);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(kl_hashmap_used(&m), 0u);
}

TEST(HashMap, DifferentialAgainstModel) {
    for (bool ordered : {false, true}) {
        for (bool interned_only : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ordered " << ordered << " interned only " << interned_only);
            run_map_differential(ordered, interned_only, 1234 + ordered * 2 + interned_only);
        }
    }
}

// Growth moves names, small ints and strs straight to the first empty slot
// of their probe and other keys through the add: the new table must be the
// one that adding every old key in old slot order gives, slot for slot.
TEST(HashMap, RegrowPlacesEveryKeyWhereTheAddWould) {
  kl_value_t exc = raised_by([&] {
    key_pool_t pool;
    pool.fill(false);
    kl_value_t floats[8];
    for (int i = 0; i < 8; i++) floats[i] = kl_float_box(0.5 + i * 3.25);
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 0);
    std::mt19937 rng(99);
    for (int round = 0; round < 12; round++) {
        // Adds with some removals, so tables hold markers when they grow.
        for (int op = 0; op < 12; op++) {
            kl_value_t k = rng() % 5 == 0 ? floats[rng() % 8] : pool.keys[rng() % key_pool_t::N];
            if (rng() % 4 == 0) {
                if (kl_hashmap_slot_t *s = kl_hashmap_find(&m, k, KL_SEEK_REMOVE)) s->value = KL_NULL;
            } else {
                kl_hashmap_find(&m, k, KL_SEEK_ADD)->value = kl_small(op);
            }
        }
        size_t old_alloc = m.alloc;
        kl_hashmap_slot_t *old = m.table;
        kl_hashmap_t ref;
        kl_hashmap_setup(&ref, kl_hashmap_pick_size(old_alloc + 1));
        for (size_t i = 0; i < old_alloc; i++) {
            if (old[i].key == KL_NULL || old[i].key == KL_MARK) continue;
            kl_hashmap_find(&ref, old[i].key, KL_SEEK_ADD)->value = old[i].value;
        }
        kl_hashmap_regrow(&m);
        ASSERT_EQ(m.alloc, ref.alloc);
        ASSERT_EQ(m.word0, ref.word0) << round;
        for (size_t i = 0; i < m.alloc; i++) {
            ASSERT_EQ(m.table[i].key, ref.table[i].key) << round << " slot " << i;
            ASSERT_EQ(m.table[i].value, ref.table[i].value) << round << " slot " << i;
        }
        kl_hashmap_release(&ref);
    }
    kl_hashmap_release(&m);
  });
  ASSERT_EQ(exc, KL_NULL) << kl_type_name(exc);
}

// An add right after a find that missed the same str object takes the slot
// the find noted. Whatever happens in between (adds and removals in the same
// chains, another find, changes to another map, a collection, an add of
// another object with the same text), the table must be the one that the add
// alone gives, slot for slot.
TEST(HashMap, AddAfterMissedFindGoesWhereTheAddAlone) {
  kl_value_t exc = raised_by([&] {
    constexpr int N = 40;
    kl_value_t keys[N], twins[N];
    char buf[32];
    for (int i = 0; i < N; i++) {
        snprintf(buf, sizeof buf, "miss-%d", i);
        keys[i] = heap_str(buf);
        twins[i] = heap_str(buf);
    }
    kl_hashmap_t a, b, other;
    kl_hashmap_setup(&a, 0);
    kl_hashmap_setup(&b, 0);
    kl_hashmap_setup(&other, 0);
    std::mt19937 rng(7);
    for (int op = 0; op < kOps / 4; op++) {
        int ki = (int)(rng() % N);
        kl_value_t k = keys[ki];
        if (kl_hashmap_find(&b, k, KL_SEEK_FIND) != nullptr) {
            for (kl_hashmap_t *m : {&a, &b})
                if (kl_hashmap_slot_t *s = kl_hashmap_find(m, k, KL_SEEK_REMOVE)) s->value = KL_NULL;
            continue;
        }
        unsigned between = rng() % 7;
        kl_value_t x = (rng() % 2 ? keys : twins)[rng() % N];
        auto step = [&](kl_hashmap_t *m) {
            switch (between) {
            case 1: kl_hashmap_find(m, x, KL_SEEK_ADD)->value = kl_small(op); break;
            case 2:
                if (kl_hashmap_slot_t *s = kl_hashmap_find(m, x, KL_SEEK_REMOVE)) s->value = KL_NULL;
                break;
            case 3: kl_hashmap_find(m, x, KL_SEEK_FIND); break;
            case 4: kl_hashmap_find(m, twins[ki], KL_SEEK_ADD)->value = kl_small(-op); break;
            default: break;
            }
        };
        kl_hashmap_find(&a, k, KL_SEEK_FIND);
        step(&a);
        if (between == 5) kl_hashmap_find(&other, k, KL_SEEK_ADD)->value = kl_small(op);
        if (between == 6) kl_port_collect_garbage();
        kl_hashmap_find(&a, k, KL_SEEK_ADD)->value = kl_small(op);
        step(&b);
        kl_state.map_miss.key = 0;  // no find noted: the add searches
        kl_hashmap_find(&b, k, KL_SEEK_ADD)->value = kl_small(op);
        ASSERT_EQ(a.alloc, b.alloc) << op;
        ASSERT_EQ(a.word0, b.word0) << op;
        for (size_t i = 0; i < a.alloc; i++) {
            ASSERT_EQ(a.table[i].key, b.table[i].key) << op << " slot " << i;
            ASSERT_EQ(a.table[i].value, b.table[i].value) << op << " slot " << i;
        }
    }
    for (kl_hashmap_t *m : {&a, &b, &other}) kl_hashmap_release(m);
  });
  ASSERT_EQ(exc, KL_NULL) << kl_type_name(exc);
}

TEST(HashMap, PickSize) {
    const struct { size_t n, size; } cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {11, 12}, {13, 17}, {54907, 54907}, {54908, 82363}, {100000, 150001},
    };
    for (auto c : cases) EXPECT_EQ(kl_hashmap_pick_size(c.n), c.size) << c.n;
}

TEST(HashMap, EmptyMapGrowsToTwoAtFirstAdd) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 0);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_EQ(kl_hashmap_find(&m, kl_small(3), KL_SEEK_FIND), nullptr);
    EXPECT_EQ(kl_hashmap_find(&m, kl_small(3), KL_SEEK_REMOVE), nullptr);
    EXPECT_EQ(m.alloc, 0u);
    kl_hashmap_find(&m, kl_small(3), KL_SEEK_ADD)->value = KL_TRUE;
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(kl_hashmap_used(&m), 1u);
    EXPECT_EQ(m.word0 & KL_MAP_ALL_INTERNED, 0u);
}

// Small-int keys hash to themselves, so with 5 slots key k starts at k % 5.
TEST(HashMap, RemovalMarkersAndReuse) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 5);
    kl_hashmap_find(&m, kl_small(1), KL_SEEK_ADD)->value = kl_small(10);
    kl_hashmap_find(&m, kl_small(6), KL_SEEK_ADD)->value = kl_small(60);  // probes to slot 2
    ASSERT_EQ(m.table[2].key, kl_small(6));

    // Slot 2 follows slot 1 and is occupied: slot 1 keeps a removed marker.
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, kl_small(1), KL_SEEK_REMOVE);
    ASSERT_EQ(s, &m.table[1]);
    EXPECT_EQ(s->key, KL_MARK);
    EXPECT_EQ(s->value, kl_small(10));  // the caller reads and clears it
    s->value = KL_NULL;
    ASSERT_NE(kl_hashmap_find(&m, kl_small(6), KL_SEEK_FIND), nullptr);

    // A new key probing through the marker reuses it.
    EXPECT_EQ(kl_hashmap_find(&m, kl_small(11), KL_SEEK_ADD), &m.table[1]);

    // Slot 3 after slot 2 is empty: removing 6 leaves an empty slot.
    s = kl_hashmap_find(&m, kl_small(6), KL_SEEK_REMOVE);
    ASSERT_EQ(s, &m.table[2]);
    EXPECT_EQ(s->key, KL_NULL);
    EXPECT_EQ(kl_hashmap_used(&m), 1u);
}

TEST(HashMap, FullTableSearchesOnceThenGrowsOrReusesMarker) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 4);
    for (int k = 0; k < 4; k++) kl_hashmap_find(&m, kl_small(k), KL_SEEK_ADD)->value = kl_small(k);
    // No empty slot: the search wraps once and gives up.
    EXPECT_EQ(kl_hashmap_find(&m, kl_small(7), KL_SEEK_FIND), nullptr);
    // Adding to the full table grows it, keeping every entry.
    kl_hashmap_find(&m, kl_small(7), KL_SEEK_ADD)->value = kl_small(7);
    EXPECT_EQ(m.alloc, 6u);
    for (int k : {0, 1, 2, 3, 7}) {
        kl_hashmap_slot_t *s = kl_hashmap_find(&m, kl_small(k), KL_SEEK_FIND);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->value, kl_small(k));
    }

    // Entries and markers only: an add reuses the first marker passed.
    kl_hashmap_t f;
    kl_hashmap_setup(&f, 4);
    for (int k = 0; k < 4; k++) kl_hashmap_find(&f, kl_small(k), KL_SEEK_ADD);
    kl_hashmap_find(&f, kl_small(1), KL_SEEK_REMOVE);
    kl_hashmap_find(&f, kl_small(2), KL_SEEK_REMOVE);
    ASSERT_EQ(f.table[1].key, KL_MARK);
    ASSERT_EQ(f.table[2].key, KL_MARK);
    EXPECT_EQ(kl_hashmap_find(&f, kl_small(7), KL_SEEK_FIND), nullptr);
    EXPECT_EQ(kl_hashmap_find(&f, kl_small(7), KL_SEEK_ADD), &f.table[1]);
    EXPECT_EQ(f.alloc, 4u);
}

TEST(HashMap, NegativeHashIsUnsignedModuloCapacity) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 7);
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, kl_small(-3), KL_SEEK_ADD);
    EXPECT_EQ(s, &m.table[(size_t)(kl_int_t)-3 % 7]);
}

TEST(HashMap, IntegerOneFindsTrueKey) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 0);
    kl_hashmap_find(&m, KL_TRUE, KL_SEEK_ADD)->value = kl_small(1);
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, kl_small(1), KL_SEEK_ADD);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->key, KL_TRUE);
    EXPECT_EQ(kl_hashmap_used(&m), 1u);
}

// A key type that counts its hash requests and can be told to raise.
int g_hash_calls;
bool g_hash_raises;
kl_value_t counting_unary(int op, kl_value_t v) {
    if (op != KL_UNARY_HASH) return KL_NULL;
    g_hash_calls++;
    if (g_hash_raises) kl_throw_type_error("hash refused");
    return kl_small(42);
}
KL_TYPE(counting_type, KLQ_object, 0, (unary, counting_unary));
const kl_objhead_t counting_key = {&counting_type};

TEST(HashMap, InternedMapKeyComparison) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 0);
    kl_value_t key = kl_qstr_value(kl_qstr_intern_cstr("alpha-key"));
    kl_hashmap_find(&m, key, KL_SEEK_ADD)->value = kl_small(1);
    kl_hashmap_find(&m, kl_qstr_value(KLQ_print), KL_SEEK_ADD)->value = kl_small(2);
    ASSERT_NE(m.word0 & KL_MAP_ALL_INTERNED, 0u);

    // A non-interned str with the same text finds the interned key.
    kl_value_t same_text = heap_str("alpha-key");
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, same_text, KL_SEEK_FIND);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->key, key);

    // Other keys cannot be present: not found, and nothing is hashed.
    g_hash_calls = 0;
    EXPECT_EQ(kl_hashmap_find(&m, kl_small(5), KL_SEEK_FIND), nullptr);
    EXPECT_EQ(kl_hashmap_find(&m, kl_obj(&counting_key), KL_SEEK_FIND), nullptr);
    EXPECT_EQ(kl_hashmap_find(&m, kl_obj(&counting_key), KL_SEEK_REMOVE), nullptr);
    EXPECT_EQ(g_hash_calls, 0);

    // Adding one clears the flag; lookups then compare by value.
    kl_hashmap_find(&m, kl_obj(&counting_key), KL_SEEK_ADD)->value = kl_small(3);
    EXPECT_EQ(m.word0 & KL_MAP_ALL_INTERNED, 0u);
    s = kl_hashmap_find(&m, same_text, KL_SEEK_FIND);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, kl_small(1));
}

TEST(HashMap, SlotHintRecordsWhereKeyWasFound) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 17);
    kl_value_t key = kl_small(20);  // starts at slot 3
    kl_hashmap_find(&m, kl_small(3), KL_SEEK_ADD);
    kl_hashmap_find(&m, key, KL_SEEK_ADD);
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, key, KL_SEEK_FIND);
    ASSERT_EQ(s, &m.table[4]);
    EXPECT_EQ(kl_state.map_hint[(key >> 2) % 128], 4);
    // A stale hint only costs the normal search.
    kl_state.map_hint[(key >> 2) % 128] = 9;
    EXPECT_EQ(kl_hashmap_find(&m, key, KL_SEEK_FIND), &m.table[4]);
}

TEST(HashMap, OrderedMapKeepsOrderAndShiftsOnRemove) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 0);
    m.word0 |= KL_MAP_ORDERED;
    for (int k : {50, 10, 40, 20, 30}) kl_hashmap_find(&m, kl_small(k), KL_SEEK_ADD)->value = kl_small(k + 1);
    EXPECT_EQ(m.alloc, 8u);  // grown by 4 slots at a time
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, kl_small(10), KL_SEEK_REMOVE);
    ASSERT_EQ(s, &m.table[4]);  // just past the remaining entries
    EXPECT_EQ(s->key, KL_NULL);
    EXPECT_EQ(s->value, kl_small(11));
    s->value = KL_NULL;
    const int expect[] = {50, 40, 20, 30};
    for (int i = 0; i < 4; i++) EXPECT_EQ(m.table[i].key, kl_small(expect[i]));
    kl_hashmap_find(&m, kl_small(10), KL_SEEK_ADD)->value = KL_NONE;
    EXPECT_EQ(m.table[4].key, kl_small(10));
    kl_hashmap_reset(&m);
    EXPECT_EQ(m.word0, (size_t)(KL_MAP_ALL_INTERNED | KL_MAP_ORDERED));
    EXPECT_EQ(m.table, nullptr);
}

constinit const kl_hashmap_slot_t fixed_slots[] = {
    {kl_qstr_value(KLQ_print), kl_small(1)},
    {kl_qstr_value(KLQ_int), kl_small(2)},
};

TEST(HashMap, FixedMapIsSearchedLinearly) {
    kl_hashmap_t m;
    kl_hashmap_setup_fixed(&m, 2, fixed_slots);
    EXPECT_EQ(m.word0, (size_t)((2 << 3) | KL_MAP_ALL_INTERNED | KL_MAP_FIXED | KL_MAP_ORDERED));
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, kl_qstr_value(KLQ_int), KL_SEEK_FIND);
    EXPECT_EQ(s, &fixed_slots[1]);
    EXPECT_EQ(kl_hashmap_find(&m, kl_qstr_value(KLQ_str), KL_SEEK_FIND), nullptr);
    kl_hashmap_release(&m);  // constant data is not freed
    EXPECT_EQ(m.word0 & 7, (size_t)(KL_MAP_ALL_INTERNED | KL_MAP_FIXED | KL_MAP_ORDERED));
    EXPECT_EQ(fixed_slots[0].value, kl_small(1));
}

TEST(HashMap, RegrowThatRaisesLeavesMapIntact) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 2);
    kl_hashmap_find(&m, kl_obj(&counting_key), KL_SEEK_ADD)->value = kl_small(7);
    kl_hashmap_slot_t *table = m.table;
    g_hash_raises = true;
    kl_value_t exc = raised_by([&] { kl_hashmap_regrow(&m); });
    g_hash_raises = false;
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(kl_type_of(exc), &kl_type_TypeError);
    EXPECT_EQ(m.table, table);
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(kl_hashmap_used(&m), 1u);
    kl_hashmap_slot_t *s = kl_hashmap_find(&m, kl_obj(&counting_key), KL_SEEK_FIND);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, kl_small(7));
}

TEST(HashMap, UnhashableKeyRaises) {
    kl_hashmap_t m;
    kl_hashmap_setup(&m, 0);
    kl_hashmap_find(&m, kl_small(1), KL_SEEK_ADD);
    kl_value_t list = kl_list_make(0, nullptr);
    kl_value_t exc = raised_by([&] { kl_hashmap_find(&m, list, KL_SEEK_ADD); });
    ASSERT_NE(exc, KL_NULL);
    EXPECT_EQ(kl_type_of(exc), &kl_type_TypeError);
    EXPECT_EQ(kl_hashmap_used(&m), 1u);
}

// ---------------------------------------------------------------------------
// Sets

TEST(HashSet, DifferentialAgainstModel) {
    key_pool_t pool;
    pool.fill(false);
    kl_hashset_t s;
    kl_hashset_setup(&s, 0);
    std::set<std::string> model;
    std::mt19937 rng(99);
    for (int op = 0; op < kOps; op++) {
        kl_value_t k = pool.keys[rng() % key_pool_t::N];
        std::string mk = model_key(k);
        bool present = model.count(mk) != 0;
        int mode = rng() % 5;
        if (mode == 4) {
            kl_value_t x = kl_hashset_take_first(&s);
            if (model.empty()) {
                EXPECT_EQ(x, KL_NULL);
            } else {
                ASSERT_NE(x, KL_NULL);
                ASSERT_EQ(model.erase(model_key(x)), 1u);
            }
        } else {
            kl_value_t r = kl_hashset_find(&s, k, mode);
            bool expect_found = present || (mode & KL_SEEK_ADD);
            if (expect_found) {
                ASSERT_NE(r, KL_NULL);
                EXPECT_EQ(model_key(r), mk);
            } else {
                EXPECT_EQ(r, KL_NULL);
            }
            if (mode == KL_SEEK_ADD) model.insert(mk);
            else if (mode == KL_SEEK_REMOVE) model.erase(mk);
            else if (mode == 3 && present) model.erase(mk);   // toggle
            else if (mode == 3) model.insert(mk);
        }
        ASSERT_EQ(s.used, model.size());
        if (op % 97 == 0) kl_port_collect_garbage();
    }
    for (kl_value_t k : pool.keys) {
        EXPECT_EQ(kl_hashset_find(&s, k, KL_SEEK_FIND) != KL_NULL, model.count(model_key(k)) != 0);
    }
    // take_first empties the set in slot order.
    size_t n = s.used;
    for (size_t i = 0; i < n; i++) ASSERT_NE(kl_hashset_take_first(&s), KL_NULL);
    EXPECT_EQ(kl_hashset_take_first(&s), KL_NULL);
    kl_hashset_reset(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(s.table, nullptr);
}

TEST(HashSet, SlotRulesAndGrowth) {
    kl_hashset_t s;
    kl_hashset_setup(&s, 0);
    EXPECT_EQ(kl_hashset_find(&s, kl_small(1), KL_SEEK_FIND), KL_NULL);
    EXPECT_EQ(kl_hashset_find(&s, kl_small(1), KL_SEEK_ADD), kl_small(1));
    EXPECT_EQ(s.alloc, 2u);
    EXPECT_EQ(kl_hashset_find(&s, kl_small(3), KL_SEEK_ADD), kl_small(3));  // slot 1 -> 0
    EXPECT_EQ(kl_hashset_find(&s, kl_small(5), KL_SEEK_ADD), kl_small(5));  // full: grows
    EXPECT_EQ(s.alloc, 4u);
    EXPECT_EQ(s.used, 3u);

    // The stored element is returned, not the one asked with.
    kl_hashset_t t;
    kl_hashset_setup(&t, 5);
    kl_hashset_find(&t, KL_TRUE, KL_SEEK_ADD);
    EXPECT_EQ(kl_hashset_find(&t, kl_small(1), KL_SEEK_FIND), KL_TRUE);
    // Toggle removes what is there and adds what is not.
    EXPECT_EQ(kl_hashset_find(&t, kl_small(1), 3), KL_TRUE);
    EXPECT_EQ(t.used, 0u);
    EXPECT_EQ(kl_hashset_find(&t, kl_small(2), 3), kl_small(2));
    EXPECT_EQ(t.used, 1u);

    // Removal marker when the next slot is occupied, empty otherwise.
    kl_hashset_find(&t, kl_small(7), KL_SEEK_ADD);  // 7 % 5 = 2, taken: slot 3
    ASSERT_EQ(t.table[3], kl_small(7));
    EXPECT_EQ(kl_hashset_take_first(&t), kl_small(2));
    EXPECT_EQ(t.table[2], KL_MARK);
    EXPECT_EQ(kl_hashset_find(&t, kl_small(7), KL_SEEK_REMOVE), kl_small(7));
    EXPECT_EQ(t.table[3], KL_NULL);
}

TEST(HashSet, SelfUnequalElementIsFoundByIdentity) {
    kl_value_t nan = kl_float_box(__builtin_nan(""));
    kl_hashset_t s;
    kl_hashset_setup(&s, 0);
    kl_hashset_find(&s, nan, KL_SEEK_ADD);
    kl_hashset_find(&s, nan, KL_SEEK_ADD);
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(kl_hashset_find(&s, nan, KL_SEEK_REMOVE), nan);
    EXPECT_EQ(s.used, 0u);
}

}  // namespace
