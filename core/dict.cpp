// dict and OrderedDict: a type word followed by a hash map. An OrderedDict
// is the same record with the map's ordered flag set; a constant dictionary
// has a fixed map and refuses every change.
#include <cstring>
#include "core/class.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

// Implements Python's dict and OrderedDict on top of kl_hashmap_find, which looks up, adds or
// removes a key depending on the seek mode and hands back the slot for the caller to read or fill.
// Language operations arrive through the type slots and the member table, C++ callers use the
// exported functions, and both work on the same map. Walks over a dict go through
// kl_dict_next_entry, which iterators, views, printing and comparison share. Operations that
// change an existing dict call kl_dict_check_writable first, because the update helpers do not
// check for themselves.
static inline kl_dict_rec_t *kl_dict_rec(kl_value_t v) { return kl_ptr<kl_dict_rec_t>(v); }
static inline kl_hashmap_t *kl_dict_map(kl_value_t v) { return &kl_ptr<kl_dict_rec_t>(v)->map; }

// Throws TypeError when the map's fixed bit is set. It has to run before the seek, since
// KL_SEEK_ADD and KL_SEEK_REMOVE may already have altered the map by the time they return a slot.
static void kl_dict_check_writable(kl_value_t dict) {
    if (kl_dict_map(dict)->word0 & KL_MAP_FIXED) kl_throw(kl_exc_make(&kl_type_TypeError));
}

// Initialises a record in storage the caller supplies. The type word becomes kl_type_dict whatever
// it held before, so this cannot set up an OrderedDict.
void kl_dict_setup(kl_dict_rec_t *dict, size_t n) {
    dict->base.type = &kl_type_dict;
    kl_hashmap_setup(&dict->map, n);
}

// n is a starting size, not a limit: KL_SEEK_ADD grows the table when more entries arrive, and
// callers that do not know the count pass 0.
kl_value_t kl_dict_make(size_t n) {
    kl_value_t d = kl_new_instance(sizeof(kl_dict_rec_t), &kl_type_dict);
    kl_dict_setup(kl_dict_rec(d), n);
    return d;
}

// KL_SEEK_ADD returns a slot whether the key was present or not, so one assignment covers both
// replacing a value and filling a new entry.
kl_value_t kl_dict_put(kl_value_t dict, kl_value_t key, kl_value_t value) {
    kl_dict_check_writable(dict);
    kl_hashmap_find(kl_dict_map(dict), key, KL_SEEK_ADD)->value = value;
    return dict;
}

// Raises KeyError carrying the key when it is absent, where kl_dict_get falls back to a default.
// There is no writable check, so constant dictionaries can be read.
kl_value_t kl_dict_fetch(kl_value_t dict, kl_value_t key) {
    kl_hashmap_slot_t *slot = kl_hashmap_find(kl_dict_map(dict), key, KL_SEEK_FIND);
    if (slot == nullptr) kl_throw_with_arg(&kl_type_KeyError, key);
    return slot->value;
}

void kl_dict_delete(kl_value_t dict, kl_value_t key) {
    kl_dict_check_writable(dict);
    // A removal returns the slot the entry occupied, or nullptr if the key was not there.
    kl_hashmap_slot_t *slot = kl_hashmap_find(kl_dict_map(dict), key, KL_SEEK_REMOVE);
    if (slot == nullptr) kl_throw_with_arg(&kl_type_KeyError, key);
    // The seek leaves the old value in the slot (kl_dict_lookup relies on that for pop), so it is
    // cleared here to stop the table from referring to an object that is no longer an entry.
    slot->value = KL_NULL;
}

// Recognises a native dict record by its constructor slot instead of its type address, which
// accepts dict and OrderedDict alike. The map accessors cast without checking, so a value of
// unknown type has to pass this test before they are used on it.
bool kl_dict_check(kl_value_t obj) {
    const kl_type_t *t = kl_type_of(obj);
    return kl_type_has(t, KL_SLOT_construct) && KL_TYPE_SLOT(t, construct) == kl_dict_construct;
}

size_t kl_dict_len(kl_value_t dict) { return kl_hashmap_used(kl_dict_map(dict)); }

// The table is re-read at every call, so a walk stays within the current
// table when the dict changes under it.
kl_hashmap_slot_t *kl_dict_next_entry(kl_value_t dict, size_t *pos) {
    kl_hashmap_t *map = kl_dict_map(dict);
    // *pos is the next index to examine, so a walk starts at 0 and a returned entry sits at *pos -
    // 1. With slots A, KL_MARK, KL_NULL, B the calls return A (pos 1), then B (pos 4), then
    // nullptr with pos still 4.
    for (size_t i = *pos; i < map->alloc; i++) {
        kl_value_t key = map->table[i].key;
        if (key == KL_NULL || key == KL_MARK) continue;
        *pos = i + 1;
        return &map->table[i];
    }
    *pos = map->alloc;
    return nullptr;
}

// ---------------------------------------------------------------------------
// update, shared by the constructor, the method and the | operators

// Gives the map without a table the slots of src as they are (markers and
// the tags of a big hashed table included), its size, used count and
// all-interned and ordered flags; the fixed flag is not kept.
static void kl_dict_copy_table(kl_hashmap_t *map, const kl_hashmap_t *src) {
    size_t alloc = src->alloc;
    kl_map_changed();
    // Dropping the fixed bit is what makes a copy of a constant dictionary changeable.
    map->word0 = src->word0 & ~(size_t)KL_MAP_FIXED;
    map->alloc = alloc;
    map->table = nullptr;
    if (alloc != 0) {
        size_t item = kl_hashmap_slot_bytes(alloc, (map->word0 & KL_MAP_ORDERED) != 0);
        // Dividing instead of multiplying detects a byte count that would wrap around; a wrapped
        // product would allocate a short block that the memcpy then overruns.
        if (alloc > SIZE_MAX / item) kl_throw_no_memory(SIZE_MAX);
        // The size stays 0 until the table is filled, for a collection or
        // another thread that looks at the map meanwhile.
        map->alloc = 0;
        kl_hashmap_slot_t *table = static_cast<kl_hashmap_slot_t *>(kl_mem_alloc(alloc * item));
        // item is the full per-slot cost for this kind of table, so a single copy of alloc * item
        // bytes also carries what is stored beyond the key and value pairs.
        memcpy(table, src->table, alloc * item);
        map->table = table;
        map->alloc = alloc;
    }
}

static void kl_dict_update_from(kl_value_t self, kl_value_t other) {
    // Merges other into self, with later values replacing earlier ones for equal keys. The fixed
    // flag of self is not looked at here: callers check it or pass a map they have just created.
    kl_hashmap_t *map = kl_dict_map(self);
    // An instance of a user subclass of dict or OrderedDict holds its
    // entries in its native dict, which is copied from like any dict.
    if (kl_is_obj(other) && !kl_dict_check(other)) {
        kl_value_t base = kl_instance_native_base(other, &kl_type_dict);
        if (base == KL_NULL) base = kl_instance_native_base(other, &kl_type_OrderedDict);
        if (base != KL_NULL && kl_dict_check(base)) other = base;
    }
    if (kl_dict_check(other)) {
        // Updating a dict from itself changes nothing.
        if (other == self) return;
        // The shortcut below needs a target without a table, a source that is not fixed, and equal
        // ordered bits. The XOR leaves the ordered bit set exactly when the two kinds differ, in
        // which case the entries are added one at a time so that the target keeps its own layout.
        const kl_hashmap_t *src = kl_dict_map(other);
        // Into an empty map of the same kind (a new dict from a dict): the
        // table is copied whole, as copy() does, instead of entry by entry
        // through the growth steps.
        if (map->alloc == 0 && kl_hashmap_used(map) == 0 && !(src->word0 & KL_MAP_FIXED) &&
            ((src->word0 ^ map->word0) & KL_MAP_ORDERED) == 0) {
            kl_dict_copy_table(map, src);
            return;
        }
        size_t pos = 0;
        for (kl_hashmap_slot_t *e; (e = kl_dict_next_entry(other, &pos)) != nullptr;) {
            // Read both words before the store runs any hashing code.
            kl_value_t key = e->key, value = e->value;
            kl_hashmap_find(map, key, KL_SEEK_ADD)->value = value;
        }
        return;
    }
    kl_value_t buf[4];
    // Anything that is not a dict is read as an iterable of two-item iterables, such as [("a", 1),
    // ("b", 2)]. The four-word buffers give iterators room on the stack.
    kl_value_t iter = kl_iter_open(other, buf);
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) {
        kl_value_t ibuf[4];
        kl_value_t it = kl_iter_open(item, ibuf);
        kl_value_t key = kl_iter_next(it);
        // The value is requested only after a key has arrived, so an empty item is not advanced
        // past its end.
        kl_value_t value = key == KL_NULL ? KL_NULL : kl_iter_next(it);
        // Exactly two elements are accepted: a missing value or a third element raises ValueError.
        // Pairs stored before the bad one stay in the dict, as nothing is rolled back.
        if (value == KL_NULL || kl_iter_next(it) != KL_NULL)
            kl_throw_value_error(KL_MSG("dictionary update sequence has wrong length"));
        kl_hashmap_find(map, key, KL_SEEK_ADD)->value = value;
        // The empty asm names both values as inputs, which obliges the compiler to keep them until
        // after the store above, even though the code no longer uses them.
        __asm__ volatile("" : : "r"(it), "r"(item) : "memory");
    }
    __asm__ volatile("" : : "r"(iter), "r"(other) : "memory");
}

// Adds keyword arguments; a null kw means there were none. Both callers run this after the
// positional source, so dict({"a": 1}, a=2) ends with a equal to 2.
static void kl_dict_update_kw(kl_value_t self, kl_hashmap_t *kw) {
    if (kw == nullptr) return;
    for (size_t i = 0; i < kw->alloc; i++) {
        kl_value_t key = kw->table[i].key;
        if (key == KL_NULL || key == KL_MARK) continue;
        kl_hashmap_find(kl_dict_map(self), key, KL_SEEK_ADD)->value = kw->table[i].value;
    }
}

static kl_value_t kl_dict_update(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_value_t self = args[0];
    // Checked once up front, so a constant dictionary refuses even an update() call that brings no
    // entries.
    kl_dict_check_writable(self);
    if (n > 1) kl_dict_update_from(self, args[1]);
    kl_dict_update_kw(self, kw);
    return KL_NONE;
}

// Builds a dict or OrderedDict from at most one positional source plus keywords. args holds the
// n_pos positional values first, followed by n_kw key and value pairs.
kl_value_t kl_dict_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, true));
    kl_value_t d = kl_new_instance(sizeof(kl_dict_rec_t), type);
    kl_hashmap_setup(kl_dict_map(d), 0);
    // The ordered bit must be in place before the first entry goes in, and kl_dict_update_from
    // also compares it to decide whether the source table can be copied whole.
    if (kl_type_is_subclass(type, &kl_type_OrderedDict)) kl_dict_map(d)->word0 |= KL_MAP_ORDERED;
    if (n_pos != 0) kl_dict_update_from(d, args[0]);
    if (n_kw != 0) {
        kl_hashmap_t kw;
        // The key and value pairs in args have the layout of map slots, so a temporary fixed map
        // is laid straight over them and no keyword is copied to build it.
        kl_hashmap_setup_fixed(&kw, n_kw, reinterpret_cast<const kl_hashmap_slot_t *>(args + n_pos));
        kl_dict_update_kw(d, &kw);
    }
    return d;
}

// ---------------------------------------------------------------------------
// Methods

// get, setdefault and pop: find, add and remove.
static kl_value_t kl_dict_lookup(size_t n, const kl_value_t *args, kl_seek_mode_t mode) {
    kl_value_t self = args[0];
    // A plain get changes nothing and is therefore allowed on a constant dictionary.
    if (mode != KL_SEEK_FIND) kl_dict_check_writable(self);
    kl_hashmap_slot_t *slot = kl_hashmap_find(kl_dict_map(self), args[1], mode);
    // A slot just created by KL_SEEK_ADD has a KL_NULL value, which is how setdefault tells a new
    // key from an existing one.
    if (slot != nullptr && slot->value != KL_NULL) {
        kl_value_t value = slot->value;
        if (mode == KL_SEEK_REMOVE) slot->value = KL_NULL;
        return value;
    }
    // n counts self and the key, so n < 3 means no default was given: pop(k) raises KeyError for a
    // missing key, while pop(k, 5) returns 5.
    if (mode == KL_SEEK_REMOVE && n < 3) kl_throw_with_arg(&kl_type_KeyError, args[1]);
    kl_value_t def = n >= 3 ? args[2] : KL_NONE;
    // Fills the slot the seek has just added. With setdefault(k) on a missing key, None is both
    // stored and returned.
    if (mode == KL_SEEK_ADD) slot->value = def;
    return def;
}

static kl_value_t kl_dict_get(size_t n, const kl_value_t *args) { return kl_dict_lookup(n, args, KL_SEEK_FIND); }
static kl_value_t kl_dict_setdefault(size_t n, const kl_value_t *args) { return kl_dict_lookup(n, args, KL_SEEK_ADD); }
static kl_value_t kl_dict_pop(size_t n, const kl_value_t *args) { return kl_dict_lookup(n, args, KL_SEEK_REMOVE); }

static kl_value_t kl_dict_popitem(kl_value_t self) {
    kl_dict_check_writable(self);
    kl_hashmap_t *map = kl_dict_map(self);
    size_t used = kl_hashmap_used(map);
    if (used == 0) kl_throw_msg(&kl_type_KeyError, KL_MSG("popitem(): dictionary is empty"));
    kl_hashmap_slot_t *slot = nullptr;
    if (map->word0 & KL_MAP_ORDERED) {
        // An ordered map keeps its entries packed in insertion order, so index used - 1 is the
        // newest one and popitem works from the end. The unordered branch takes the first occupied
        // slot in table order instead.
        slot = &map->table[used - 1];
    } else {
        size_t pos = 0;
        slot = kl_dict_next_entry(self, &pos);
    }
    // Both words are read before the slot is overwritten, and this local array holds them while
    // the tuple is created.
    kl_value_t items[2] = {slot->key, slot->value};
    kl_map_changed();
    // The used count sits above three flag bits in word0, so subtracting 8 lowers it by one and
    // leaves the flags alone: a count of 5 contributes 40, and 32 stands for 4.
    map->word0 -= 1 << 3;
    slot->value = KL_NULL;
    // The marker makes kl_dict_next_entry step over the slot.
    slot->key = KL_MARK;
    return kl_tuple_make(2, items);
}

static kl_value_t kl_dict_clear(kl_value_t self) {
    kl_dict_check_writable(self);
    kl_hashmap_reset(kl_dict_map(self));
    return KL_NONE;
}

static kl_value_t kl_dict_copy(kl_value_t self) {
    kl_dict_rec_t *src = kl_dict_rec(self);
    // The copy takes the type of the source, so an OrderedDict yields an OrderedDict; the matching
    // ordered bit comes across with word0.
    kl_value_t d = kl_new_instance(sizeof(kl_dict_rec_t), src->base.type);
    kl_hashmap_t *map = kl_dict_map(d);
    map->table = nullptr;
    // No kl_hashmap_setup is needed, because this call writes word0, alloc and table itself. Keys
    // and values are shared with the source, not duplicated.
    kl_dict_copy_table(map, &src->map);
    return d;
}

static kl_value_t kl_dict_fromkeys(size_t n, const kl_value_t *args) {
    kl_value_t len = kl_value_len_opt(args[1]);
    // A known length sizes the table in advance; an iterable without one starts at 0 and grows.
    // Repeated keys merely leave the dict with fewer entries than that size.
    kl_value_t d = kl_dict_make(kl_is_small(len) ? (size_t)kl_small_get(len) : 0);
    // args[0] is the class, args[1] the iterable and args[2] the optional value. One value object
    // is stored under all the keys, so a mutable one is shared between them.
    kl_value_t value = n >= 3 ? args[2] : KL_NONE;
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(args[1], buf);
    for (kl_value_t key; (key = kl_iter_next(iter)) != KL_NULL;)
        kl_hashmap_find(kl_dict_map(d), key, KL_SEEK_ADD)->value = value;
    __asm__ volatile("" : : "r"(iter) : "memory");
    return d;
}

// ---------------------------------------------------------------------------
// Views and iterators

enum : size_t { KL_DICT_ITEMS = 0, KL_DICT_KEYS = 1, KL_DICT_VALUES = 2 };

// A view keeps a reference to the dict and no entries of its own, so it reflects later changes.
// kind also indexes the name table in kl_dict_view_print, which ties that table to the order of
// the enum.
struct kl_dict_view_t {
    kl_objhead_t base;
    kl_value_t dict;
    size_t kind;
};

// Position in a walk over dict, kept as a slot index and not as a pointer, so it stays meaningful
// when the table is reallocated between steps.
struct kl_dict_iter_t {
    kl_objhead_t base;
    size_t kind;
    kl_value_t dict;
    size_t pos;
};
// Callers pass a kl_value_t[4] as the iterator's storage, so the struct must not outgrow four
// words.
static_assert(sizeof(kl_dict_iter_t) == 4 * sizeof(kl_value_t));

// Returns KL_NULL at the end. Keys and values are handed out as they are, while an items iterator
// allocates a new tuple at each step.
static kl_value_t kl_dict_iter_next(kl_value_t iter) {
    kl_dict_iter_t *it = kl_ptr<kl_dict_iter_t>(iter);
    kl_hashmap_slot_t *e = kl_dict_next_entry(it->dict, &it->pos);
    if (e == nullptr) return KL_NULL;
    if (it->kind == KL_DICT_KEYS) return e->key;
    if (it->kind == KL_DICT_VALUES) return e->value;
    kl_value_t pair[2] = {e->key, e->value};
    return kl_tuple_make(2, pair);
}

KL_TYPE(kl_type_dict_iter, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_dict_iter_next));

// A dict's items as key and value (kl_iter_next_parts).
int kl_dict_iter_next_pair(kl_value_t iter, kl_value_t *parts) {
    kl_dict_iter_t *it = kl_ptr<kl_dict_iter_t>(iter);
    // Three results: -1 for an iterator over keys or values, whose position is left untouched, 0
    // at the end, and 1 with both parts filled in. No tuple is created.
    if (it->kind != KL_DICT_ITEMS) return -1;
    kl_hashmap_slot_t *e = kl_dict_next_entry(it->dict, &it->pos);
    if (e == nullptr) return 0;
    parts[0] = e->key;
    parts[1] = e->value;
    return 1;
}

static kl_value_t kl_dict_iter_open(kl_value_t dict, size_t kind, void *buf) {
    // With a buffer the iterator is built inside it, and the returned value is usable only as long
    // as that buffer lives; a null buf asks for a heap object instead.
    kl_dict_iter_t *it = buf != nullptr ? static_cast<kl_dict_iter_t *>(buf) : kl_new<kl_dict_iter_t>();
    it->base.type = &kl_type_dict_iter;
    it->kind = kind;
    it->dict = dict;
    it->pos = 0;
    return kl_obj(it);
}

// Iterating over the dict itself yields its keys.
static kl_value_t kl_dict_iterate(kl_value_t obj, void *buf) { return kl_dict_iter_open(obj, KL_DICT_KEYS, buf); }

static kl_value_t kl_dict_view_make(kl_value_t dict, size_t kind) {
    kl_dict_view_t *v = kl_ptr<kl_dict_view_t>(kl_new_instance(sizeof(kl_dict_view_t), &kl_type_dict_view));
    v->dict = dict;
    v->kind = kind;
    return kl_obj(v);
}

static kl_value_t kl_dict_items(kl_value_t self) { return kl_dict_view_make(self, KL_DICT_ITEMS); }
static kl_value_t kl_dict_keys(kl_value_t self) { return kl_dict_view_make(self, KL_DICT_KEYS); }
static kl_value_t kl_dict_values(kl_value_t self) { return kl_dict_view_make(self, KL_DICT_VALUES); }

static kl_value_t kl_dict_view_iterate(kl_value_t obj, void *buf) {
    kl_dict_view_t *v = kl_ptr<kl_dict_view_t>(obj);
    return kl_dict_iter_open(v->dict, v->kind, buf);
}

static void kl_dict_view_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    static constexpr const char *names[] = {"dict_items", "dict_keys", "dict_values"};
    kl_dict_view_t *v = kl_ptr<kl_dict_view_t>(obj);
    kl_print_text(p, names[v->kind]);
    // A view reached again while its dict is printed (a dict holding its own
    // view) prints its items as "...".
    kl_print_frame_t frame;
    // The frame is entered for the dict and not for the view, so different views of one dict are
    // recognised as the same cycle.
    if (!kl_print_enter(&frame, v->dict)) {
        kl_print_text(p, "([...])");
        return;
    }
    kl_print_text(p, "([");
    kl_value_t buf[4];
    kl_value_t iter = kl_dict_iter_open(v->dict, v->kind, buf);
    bool first = true;
    for (kl_value_t item; (item = kl_dict_iter_next(iter)) != KL_NULL; first = false) {
        if (!first) kl_print_text(p, ", ");
        kl_value_print(p, item, KL_PRINT_REPR);
    }
    // Pairs with the successful kl_print_enter above; the early return has no frame to leave.
    kl_print_leave(&frame);
    kl_print_text(p, "])");
}

static kl_value_t kl_dict_view_unary(int op, kl_value_t obj) {
    kl_dict_view_t *v = kl_ptr<kl_dict_view_t>(obj);
    // A values view hashes by identity. KL_NULL, returned for the other cases, reports the
    // operation as unsupported.
    if (op == KL_UNARY_HASH && v->kind == KL_DICT_VALUES) return kl_builtins_id(obj);
    return KL_NULL;
}

static kl_value_t kl_dict_view_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_dict_view_t *v = kl_ptr<kl_dict_view_t>(lhs);
    // Only a keys view answers "in" here, with a direct map lookup instead of a walk.
    if (op != KL_BIN_CONTAINS || v->kind != KL_DICT_KEYS) return KL_NULL;
    return kl_bool(kl_hashmap_find(kl_dict_map(v->dict), rhs, KL_SEEK_FIND) != nullptr);
}

KL_TYPE(kl_type_dict_view, KLQ_dict_view, 0, (print, kl_dict_view_print), (unary, kl_dict_view_unary),
        (binary, kl_dict_view_binary), (getiter, kl_dict_view_iterate));

// ---------------------------------------------------------------------------
// Type slots

// A key printed in JSON must be a string: other keys are quoted.
static bool kl_is_text_key(kl_value_t key) {
    if (kl_is_qstr(key)) return true;
    const kl_type_t *t = kl_type_of(key);
    // Text objects are recognised by their binary slot, which accepts any type that shares
    // kl_text_binary.
    return kl_is_obj(key) && kl_type_has(t, KL_SLOT_binary) && KL_TYPE_SLOT(t, binary) == kl_text_binary;
}

static void kl_dict_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_dict_rec_t *d = kl_dict_rec(v);
    bool json = kind == KL_PRINT_JSON;
    // Types other than plain dict are wrapped in their name, as in OrderedDict({...}), except in
    // JSON, where the braces stand alone.
    bool named = !json && d->base.type != &kl_type_dict;
    if (named) kl_printer_format(p, "%q(", (kl_qstr_t)d->base.type->name);
    kl_print_frame_t frame;
    if (!kl_print_enter(&frame, v)) {
        kl_print_cycle(kind);
        kl_print_text(p, "{...}");
    } else {
        int item_kind = json ? KL_PRINT_JSON : KL_PRINT_REPR;
        const char *item_sep = kl_print_item_sep(p, kind);
        const char *key_sep = kl_print_key_sep(p, kind);
        kl_print_text(p, "{");
        bool first = true;
        // Printing an item may run code that changes the dict: the table is
        // re-read at every step.
        size_t pos = 0;
        for (kl_hashmap_slot_t *e; (e = kl_dict_next_entry(v, &pos)) != nullptr; first = false) {
            kl_value_t key = e->key;
            if (!first) kl_print_text(p, item_sep);
            // Turns a key such as 1 into "1", so {1: 2} is written with a quoted key. Text keys
            // are left to kl_value_print.
            bool quote_key = json && !kl_is_text_key(key);
            if (quote_key) kl_print_text(p, "\"");
            kl_value_print(p, key, item_kind);
            if (quote_key) kl_print_text(p, "\"");
            kl_print_text(p, key_sep);
            // Printing the key may have replaced or shrunk the table, so e is not used again. The
            // value is read afresh from index pos - 1, after checking that this index still
            // exists.
            if (pos - 1 < d->map.alloc) kl_value_print(p, d->map.table[pos - 1].value, item_kind);
        }
        kl_print_text(p, "}");
        kl_print_leave(&frame);
    }
    if (named) kl_print_text(p, ")");
}

static kl_value_t kl_dict_unary(int op, kl_value_t v) {
    size_t used = kl_dict_len(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(used != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)used);
        default: return KL_NULL;   // dicts are unhashable
    }
}

static bool kl_is_ordered_dict(kl_value_t v) {
    // The subclass test alone would also admit instances of user subclasses, which are not
    // kl_dict_rec_t records; kl_dict_check rules them out.
    return kl_is_obj(v) && kl_type_is_subclass(kl_type_of(v), &kl_type_OrderedDict) && kl_dict_check(v);
}

static bool kl_dict_equal(kl_value_t lhs, kl_value_t rhs) {
    // Dicts that hold themselves would recurse without end.
    kl_cstack_check();
    // Two OrderedDicts are compared in step, so order matters: a, b differs from b, a even with
    // equal values. The result is true only when both walks end together.
    if (kl_is_ordered_dict(lhs) && kl_is_ordered_dict(rhs)) {
        size_t pa = 0, pb = 0;
        for (;;) {
            kl_hashmap_slot_t *a = kl_dict_next_entry(lhs, &pa);
            kl_hashmap_slot_t *b = kl_dict_next_entry(rhs, &pb);
            if (a == nullptr || b == nullptr) return a == b;
            // The values are fetched before the keys are compared, since a comparison can run code
            // that changes either table.
            kl_value_t bv = b->value, av = a->value;
            if (!kl_values_equal(a->key, b->key) || !kl_values_equal(av, bv)) return false;
        }
    }
    // In the remaining cases order is ignored. Keys are unique, so equal lengths plus a matching
    // entry in rhs for each key of lhs prove equality.
    if (kl_type_of(rhs) != &kl_type_dict || kl_dict_len(lhs) != kl_dict_len(rhs)) return false;
    size_t pos = 0;
    for (kl_hashmap_slot_t *e; (e = kl_dict_next_entry(lhs, &pos)) != nullptr;) {
        kl_value_t key = e->key, value = e->value;
        kl_hashmap_slot_t *other = kl_hashmap_find(kl_dict_map(rhs), key, KL_SEEK_FIND);
        if (other == nullptr || !kl_values_equal(value, other->value)) return false;
    }
    return true;
}

static kl_value_t kl_dict_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    switch (op) {
        case KL_BIN_CONTAINS:
            return kl_bool(kl_hashmap_find(kl_dict_map(lhs), rhs, KL_SEEK_FIND) != nullptr);
        case KL_BIN_EQ: return kl_bool(kl_dict_equal(lhs, rhs));
        case KL_BIN_OR: {
            // Works on a fresh copy, so lhs stays unchanged and may be constant. The result has
            // the type of lhs, and rhs wins on shared keys: {"a": 1} | {"a": 2} gives {"a": 2}.
            kl_value_t d = kl_dict_copy(lhs);
            kl_dict_update_from(d, rhs);
            return d;
        }
        case KL_BIN_INPLACE_OR:
            kl_dict_check_writable(lhs);
            kl_dict_update_from(lhs, rhs);
            return lhs;
        default: return KL_NULL;
    }
}

static kl_value_t kl_dict_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    // One slot serves three operations, selected by value: KL_MARK loads, KL_NULL deletes, and
    // anything else is stored.
    if (value == KL_MARK) return kl_dict_fetch(obj, index);
    if (value == KL_NULL) kl_dict_delete(obj, index);
    else kl_dict_put(obj, index, value);
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// __getitem__, __setitem__ and __delitem__ through the type's subscript slot

kl_value_t kl_op_getitem(kl_value_t self, kl_value_t key) {
    // KL_MARK requests a load, following the convention of kl_dict_subscript. The type of self
    // must provide a subscript slot, because it is called without asking kl_type_has.
    return KL_TYPE_SLOT(kl_type_of(self), subscript)(self, key, KL_MARK);
}
kl_value_t kl_op_setitem(kl_value_t self, kl_value_t key, kl_value_t value) {
    KL_TYPE_SLOT(kl_type_of(self), subscript)(self, key, value);
    return KL_NONE;
}
kl_value_t kl_op_delitem(kl_value_t self, kl_value_t key) {
    KL_TYPE_SLOT(kl_type_of(self), subscript)(self, key, KL_NULL);
    return KL_NONE;
}

KL_CFUNC_1(kl_dict_clear_obj, kl_dict_clear);
KL_CFUNC_1(kl_dict_copy_obj, kl_dict_copy);
static KL_CFUNC_VAR(kl_dict_fromkeys_fun, 2, 3, kl_dict_fromkeys);
// A class method: d.fromkeys(...) and dict.fromkeys(...) both get the class
// first, and the result is always a plain dict.
static constinit const kl_static_class_method_t kl_dict_fromkeys_obj = {{&kl_type_classmethod},
                                                                      (kl_value_t)&kl_dict_fromkeys_fun};
// The argument limits include self, so 2 to 3 means a key with an optional default, matching the n
// < 3 test in kl_dict_lookup.
KL_CFUNC_VAR(kl_dict_get_obj, 2, 3, kl_dict_get);
KL_CFUNC_1(kl_dict_items_obj, kl_dict_items);
KL_CFUNC_1(kl_dict_keys_obj, kl_dict_keys);
KL_CFUNC_VAR(kl_dict_pop_obj, 2, 3, kl_dict_pop);
KL_CFUNC_1(kl_dict_popitem_obj, kl_dict_popitem);
KL_CFUNC_VAR(kl_dict_setdefault_obj, 2, 3, kl_dict_setdefault);
KL_CFUNC_VAR(kl_dict_update_obj, 1, 2, kl_dict_update);
KL_CFUNC_1(kl_dict_values_obj, kl_dict_values);
KL_CFUNC_2(kl_op_getitem_obj, kl_op_getitem);
KL_CFUNC_3(kl_op_setitem_obj, kl_op_setitem);
KL_CFUNC_2(kl_op_delitem_obj, kl_op_delitem);

static constinit const kl_hashmap_slot_t kl_dict_member_table[] = {
    {kl_qstr_value(KLQ_clear), (kl_value_t)&kl_dict_clear_obj},
    {kl_qstr_value(KLQ_copy), (kl_value_t)&kl_dict_copy_obj},
    {kl_qstr_value(KLQ_fromkeys), (kl_value_t)&kl_dict_fromkeys_obj},
    {kl_qstr_value(KLQ_get), (kl_value_t)&kl_dict_get_obj},
    {kl_qstr_value(KLQ_items), (kl_value_t)&kl_dict_items_obj},
    {kl_qstr_value(KLQ_keys), (kl_value_t)&kl_dict_keys_obj},
    {kl_qstr_value(KLQ_pop), (kl_value_t)&kl_dict_pop_obj},
    {kl_qstr_value(KLQ_popitem), (kl_value_t)&kl_dict_popitem_obj},
    {kl_qstr_value(KLQ_setdefault), (kl_value_t)&kl_dict_setdefault_obj},
    {kl_qstr_value(KLQ_update), (kl_value_t)&kl_dict_update_obj},
    {kl_qstr_value(KLQ_values), (kl_value_t)&kl_dict_values_obj},
    {kl_qstr_value(KLQ___getitem__), (kl_value_t)&kl_op_getitem_obj},
    {kl_qstr_value(KLQ___setitem__), (kl_value_t)&kl_op_setitem_obj},
    {kl_qstr_value(KLQ___delitem__), (kl_value_t)&kl_op_delitem_obj},
};
// The method table is itself a constant dictionary with a fixed map, so attempts to write to it
// raise TypeError.
static constinit const kl_dict_rec_t kl_dict_members = KL_CONST_DICT_INIT(kl_dict_member_table);

// dict and OrderedDict share every slot; a dict equals an OrderedDict, so
// equality is asked across the two types.
#define KL_DICT_TYPE(var, qname)                                                                         \
    KL_TYPE(var, qname, KL_TF_EQ_ANY_TYPE, (construct, kl_dict_construct), (print, kl_dict_print),       \
            (unary, kl_dict_unary), (binary, kl_dict_binary), (subscript, kl_dict_subscript),             \
            (getiter, kl_dict_iterate), (members, &kl_dict_members))
KL_DICT_TYPE(kl_type_dict, KLQ_dict);
// Differs from dict in name and type address only; kl_dict_construct sees the type and sets the
// ordered bit.
KL_DICT_TYPE(kl_type_OrderedDict, KLQ_OrderedDict);
