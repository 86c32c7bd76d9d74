// User classes: creation, the class lookup (the method-resolution order of
// the system), instances and their slot functions; and the type `type`.
// object, super, staticmethod, classmethod and the subclass tests are in
// class_object.cpp.
#include <cstring>
#include "core/class.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/vm.h"

// The property type and the reader of its three functions belong to the
// iterator types; until they are linked in no member is a property.
extern const kl_type_t kl_type_property __attribute__((weak));
const kl_value_t *kl_property_funcs(kl_value_t property) __attribute__((weak));

// ---------------------------------------------------------------------------
// Small helpers

static inline const kl_type_t *kl_as_type(kl_value_t v) { return kl_ptr<const kl_type_t>(v); }
static inline bool kl_is_user_class(const kl_type_t *t) { return (t->flags & KL_TF_USER_CLASS) != 0; }
static inline bool kl_is_instance(kl_value_t v) { return kl_is_obj(v) && kl_is_user_class(kl_type_of(v)); }
static inline kl_instance_t *kl_instance(kl_value_t v) { return kl_ptr<kl_instance_t>(v); }
static inline bool kl_is_property(kl_value_t v) {
    return &kl_type_property != nullptr && kl_is_obj(v) && kl_type_of(v) == &kl_type_property;
}

static kl_hashmap_t *kl_members_map(const kl_type_t *t) {
    const kl_dict_rec_t *d = static_cast<const kl_dict_rec_t *>(KL_TYPE_SLOT(t, members));
    return d == nullptr ? nullptr : const_cast<kl_hashmap_t *>(&d->map);
}

// Calls a (callable, self or null) pair with the given arguments.
static kl_value_t kl_call_pair(const kl_value_t *pair, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    if (pair[1] == KL_NULL) return kl_invoke(pair[0], n_pos, n_kw, args);
    return kl_invoke_with_self(pair[0], pair[1], n_pos, n_kw, args);
}

// Results of the lookups below by (class, name, slot, kind of target): the
// member found and the class that held it, the native mark, or nothing. An
// entry counts only under the lookup epoch it was made in (see gc.h), which
// every class member change and every collection ends; it holds no roots.
// Lookups that pass a built-in base standing in for an instance's native part
// depend on the instance and are not kept. The cache serves only while one
// thread uses the heap: entries are several words, written without a lock.
struct kl_lookup_entry_t {
    const kl_type_t *type;
    kl_value_t member;          // null: nothing found
    const kl_type_t *owner;
    size_t epoch;
    uint32_t attr;
    int16_t slot;
    uint8_t kind;               // 0 instance target, 1 no target, 2 the class itself
};
constexpr size_t KL_LOOKUP_CACHE = 512;
static constinit kl_lookup_entry_t kl_lookup_cache[KL_LOOKUP_CACHE];

static inline kl_lookup_entry_t *kl_lookup_entry(const kl_type_t *type, kl_qstr_t attr, int slot, unsigned kind) {
    size_t h = ((uintptr_t)type >> 5) * 31 + attr * 7 + (size_t)(slot + 1) * 3 + kind;
    return &kl_lookup_cache[(h ^ (h >> 9)) % KL_LOOKUP_CACHE];
}

// The pair a remembered result gives, bound as kl_class_lookup binds it.
static inline void kl_lookup_bind(const kl_lookup_entry_t *e, kl_value_t target, kl_value_t *dest) {
    kl_value_t member = e->member;
    if (member == KL_NULL || member == KL_NATIVE_MARK) {
        dest[0] = member;
        return;
    }
    if (e->kind == 2) {
        bool native = !kl_is_user_class(e->owner);
        kl_bind_member(KL_NULL, native ? e->owner : e->type, member, dest);
    } else {
        kl_bind_member(target, e->owner, member, dest);
    }
}

static void __attribute__((noinline)) kl_lookup_search(kl_value_t target, kl_qstr_t attr, int slot,
                                                        kl_value_t *dest, bool type_lookup, const kl_type_t *type,
                                                        bool cacheable);

// Only searches that start at the target's own class (or with no target) are
// remembered: the result then follows from the class alone. A remembered
// plain function or nothing is given here; every other result takes
// kl_lookup_bind. Inline at each caller: the lookups of every method call and
// every instance creation come here.
static inline __attribute__((always_inline)) void kl_lookup_run(kl_value_t target, kl_qstr_t attr, int slot,
                                                                kl_value_t *dest, bool type_lookup,
                                                                const kl_type_t *type) {
    unsigned kind = type_lookup ? 2 : target == KL_NULL ? 1 : 0;
    bool cacheable = (kind == 1 || (kind == 0 && kl_type_of(target) == type) ||
                      (kind == 2 && kl_obj(type) == target)) &&
                     !kl_heap_is_shared();
    const kl_lookup_entry_t *e = kl_lookup_entry(type, attr, slot, kind);
    if (cacheable && e->epoch == kl_lookup_epoch_now() && e->type == type && e->attr == attr && e->slot == slot &&
        e->kind == kind) {
        kl_value_t member = e->member;
        if (member == KL_NULL) {
            dest[0] = KL_NULL;
            dest[1] = KL_NULL;
            return;
        }
        if (kl_is_obj(member) && member != KL_NATIVE_MARK &&
            (kl_ptr<kl_objhead_t>(member)->type->flags & (KL_TF_METHOD_BINDS | KL_TF_NATIVE_FUNC)) ==
                KL_TF_METHOD_BINDS) {
            dest[0] = member;
            dest[1] = kind == 2 ? KL_NULL : target;
            return;
        }
        dest[0] = KL_NULL;
        dest[1] = KL_NULL;
        kl_lookup_bind(e, target, dest);
        return;
    }
    kl_lookup_search(target, attr, slot, dest, type_lookup, type, cacheable);
}

static void kl_lookup_search(kl_value_t target, kl_qstr_t attr, int slot, kl_value_t *dest, bool type_lookup,
                             const kl_type_t *type, bool cacheable) {
    dest[0] = KL_NULL;
    dest[1] = KL_NULL;
    unsigned kind = type_lookup ? 2 : target == KL_NULL ? 1 : 0;
    size_t epoch = kl_lookup_epoch_now();
    kl_lookup_entry_t *e = kl_lookup_entry(type, attr, slot, kind);
    kl_class_lookup_t lk = {target, attr, slot, dest, type_lookup, KL_NULL, nullptr, false};
    kl_class_lookup(&lk, type);
    if (!cacheable || lk.passed_native) return;
    // A member found is recorded with its class; the native mark and
    // nothing are results of their own.
    e->epoch = 0;
    e->type = type;
    e->attr = (uint32_t)attr;
    e->slot = (int16_t)slot;
    e->kind = (uint8_t)kind;
    e->member = dest[0] == KL_NATIVE_MARK ? KL_NATIVE_MARK : lk.found_member;
    e->owner = lk.found_in;
    // Code run by the search (none today) may have changed a class.
    e->epoch = epoch == kl_lookup_epoch_now() ? epoch : 0;
}

// Lookup on an instance: its class with the instance as target.
static void kl_instance_lookup(kl_value_t obj, kl_qstr_t attr, int slot, kl_value_t *dest) {
    kl_lookup_run(obj, attr, slot, dest, false, kl_type_of(obj));
}

// The base slot as a value word (null when the type has none).
static kl_value_t kl_type_base_word(const kl_type_t *t) { return kl_obj(KL_TYPE_SLOT(t, base)); }

// The built-in object inside an instance whose class has a native base. One
// that is not yet made (its class's constructor reads it first) is made now
// with no arguments, so that no operation ever sees the marker.
static kl_value_t kl_native_of(kl_value_t obj) {
    kl_instance_t *inst = kl_instance(obj);
    if (inst->native_base[0] != kl_obj(&kl_native_base_init_obj)) return inst->native_base[0];
    const kl_type_t *native = nullptr;
    kl_class_count_native_bases(inst->base.type, &native);
    kl_value_t made = KL_TYPE_SLOT(native, construct)(native, 0, 0, nullptr);
    inst->native_base[0] = made;
    return made;
}

// ---------------------------------------------------------------------------
// Class lookup

void kl_class_lookup(const kl_class_lookup_t *lk, const kl_type_t *type) {
    kl_value_t *dest = lk->dest;
    for (;;) {
        bool native = !kl_is_user_class(type);
        if (lk->slot != KL_LOOKUP_NO_SLOT && native) {
            if (kl_type_has(type, (kl_slot_id_t)lk->slot) ||
                (lk->slot == KL_SLOT_iterate && (type->flags & KL_TF_ITER_STREAM))) {
                dest[0] = KL_NATIVE_MARK;
                return;
            }
        }
        // Only an instance of a user class has a native part to stand in for
        // it, and only one of this built-in type's kind.
        bool has_native = false;
        if (lk->target != KL_NULL && !lk->type_lookup && native && type != &kl_type_object &&
            kl_is_instance(lk->target)) {
            const kl_type_t *nt = nullptr;
            has_native = kl_class_count_native_bases(kl_type_of(lk->target), &nt) != 0 &&
                         kl_type_is_subclass(nt, type);
            if (has_native) lk->passed_native = true;
        }
        // An instance never binds to a member of a built-in type it has no
        // part of.
        bool foreign = native && !has_native && !lk->type_lookup && type != &kl_type_object &&
                       kl_is_instance(lk->target);
        kl_hashmap_t *members = kl_members_map(type);
        if (members != nullptr && lk->attr != KLQ_NULL && !foreign) {
            kl_hashmap_slot_t *slot = kl_hashmap_find(members, kl_qstr_value(lk->attr), KL_SEEK_FIND);
            if (slot != nullptr && slot->value != KL_NULL) {
                kl_value_t member = slot->value;
                lk->found_member = member;
                lk->found_in = type;
                if (lk->type_lookup) {
                    // A member of a built-in type binds against that type, so that
                    // its methods keep checking their self argument.
                    const kl_type_t *against = native ? type : kl_as_type(lk->target);
                    kl_bind_member(KL_NULL, against, member, dest);
                } else {
                    kl_value_t self = has_native ? kl_native_of(lk->target) : lk->target;
                    kl_bind_member(self, type, member, dest);
                }
                return;
            }
        }
        // A native part not yet made has no attributes to offer.
        if (has_native && lk->attr != KLQ_NULL &&
            kl_instance(lk->target)->native_base[0] != kl_obj(&kl_native_base_init_obj)) {
            kl_method_find(kl_instance(lk->target)->native_base[0], lk->attr, dest);
            if (dest[0] != KL_NULL) return;
        }
        kl_value_t base = kl_type_base_word(type);
        if (base == KL_NULL) return;
        if (kl_type_of(base) == &kl_type_tuple) {
            const kl_tuple_rec_t *bases = kl_ptr<const kl_tuple_rec_t>(base);
            if (bases->len == 0) return;
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const kl_type_t *b = kl_as_type(bases->items[i]);
                if (b == &kl_type_object) continue;
                kl_class_lookup(lk, b);
                if (dest[0] != KL_NULL) return;
            }
            type = kl_as_type(bases->items[bases->len - 1]);
        } else {
            type = kl_as_type(base);
        }
        if (type == &kl_type_object) return;
    }
}

size_t kl_class_count_native_bases(const kl_type_t *type, const kl_type_t **native) {
    if (type == &kl_type_object) return 0;
    if (!kl_is_user_class(type)) {
        if (native != nullptr) *native = type;
        return 1;
    }
    kl_value_t base = kl_type_base_word(type);
    if (base == KL_NULL) return 0;
    if (kl_type_of(base) != &kl_type_tuple) return kl_class_count_native_bases(kl_as_type(base), native);
    const kl_tuple_rec_t *bases = kl_ptr<const kl_tuple_rec_t>(base);
    size_t n = 0;
    for (size_t i = 0; i < bases->len; i++) n += kl_class_count_native_bases(kl_as_type(bases->items[i]), native);
    return n;
}

// ---------------------------------------------------------------------------
// Class creation

// Set for good once any class has had __setattr__ or __delattr__ among its
// own members: until then a store into an instance finds object's own
// __setattr__, which is the plain store, and needs not look it up.
static constinit bool kl_user_setattr = false;
static inline void kl_note_setattr_name(kl_value_t name) {
    if (name == kl_qstr_value(KLQ___setattr__) || name == kl_qstr_value(KLQ___delattr__))
        __atomic_store_n(&kl_user_setattr, true, __ATOMIC_RELAXED);
}

bool kl_class_is_accessor(kl_value_t name, kl_value_t value) {
    if (name == kl_qstr_value(KLQ___setattr__) || name == kl_qstr_value(KLQ___delattr__)) return true;
    if (kl_is_property(value)) return true;
    for (size_t i = 0; i < 3; i++) {
        kl_value_t pair[2];
        kl_method_find_guarded(value, kl_accessor_names[i], pair, false);
        if (pair[0] != KL_NULL) return true;
    }
    return false;
}

// Slot positions of a user class record.
static constexpr kl_slot_index_t kl_user_slots_index(bool with_base, bool with_protocol) {
    kl_slot_index_t ix = kl_slot_order({KL_SLOT_construct, KL_SLOT_print, KL_SLOT_call, KL_SLOT_unary,
                                        KL_SLOT_binary, KL_SLOT_attribute, KL_SLOT_subscript, KL_SLOT_iterate,
                                        KL_SLOT_get_buffer, KL_SLOT_members});
    if (with_base) ix.idx[KL_SLOT_base] = 11;
    if (with_protocol) ix.idx[KL_SLOT_protocol] = 12;
    return ix;
}

static constexpr uint16_t KL_USER_CLASS_FLAGS =
    KL_TF_USER_CLASS | KL_TF_OWN_NE | KL_TF_EQ_ANY_TYPE | KL_TF_SELF_UNEQUAL;
static_assert(KL_USER_CLASS_FLAGS == 0x021c);

kl_value_t kl_type_new(kl_qstr_t name, kl_value_t bases, kl_value_t members) {
    if (!kl_is_obj(bases) || kl_type_of(bases) != &kl_type_tuple || !kl_dict_check(members))
        kl_throw(kl_exc_make(&kl_type_TypeError));
    const kl_tuple_rec_t *tup = kl_ptr<const kl_tuple_rec_t>(bases);
    uint16_t flags = KL_USER_CLASS_FLAGS;
    for (size_t i = 0; i < tup->len; i++) {
        kl_value_t b = tup->items[i];
        if (!kl_is_type_word(b)) kl_throw(kl_exc_make(&kl_type_TypeError));
        kl_type_t *bt = kl_ptr<kl_type_t>(b);
        if (!kl_type_has(bt, KL_SLOT_construct))
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("type '%q' isn't an acceptable base type"), (kl_qstr_t)bt->name);
        if (kl_is_user_class(bt)) {
            bt->flags |= KL_TF_SUBCLASSED;
            flags |= bt->flags & KL_TF_ACCESSORS;
        }
    }
    const void *protocol = tup->len > 0 ? KL_TYPE_SLOT(kl_as_type(tup->items[0]), protocol) : nullptr;
    bool with_base = tup->len > 0;
    bool with_protocol = protocol != nullptr;
    size_t n_slots = 10 + (with_base ? 1 : 0) + (with_protocol ? 1 : 0);
    kl_type_t *t = static_cast<kl_type_t *>(kl_mem_alloc(sizeof(kl_type_t) + n_slots * sizeof(kl_slot_t)));
    t->base.type = &kl_type_type;
    t->name = (uint16_t)name;
    t->slot_index = kl_user_slots_index(with_base, with_protocol);
    t->slots[0].construct = kl_instance_construct;
    t->slots[1].print = kl_instance_print;
    t->slots[2].call = kl_instance_call;
    t->slots[3].unary = kl_instance_unary;
    t->slots[4].binary = kl_instance_binary;
    t->slots[5].attribute = kl_instance_attr;
    t->slots[6].subscript = kl_instance_subscript;
    t->slots[7].getiter = kl_instance_iterate;
    t->slots[8].get_buffer = kl_instance_get_view;
    t->slots[9].members = kl_ptr<const void>(members);
    if (with_base) t->slots[10].base = tup->len == 1 ? kl_ptr<const void>(tup->items[0]) : kl_ptr<const void>(bases);
    if (with_protocol) t->slots[11].protocol = protocol;

    kl_hashmap_t *map = &kl_ptr<kl_dict_rec_t>(members)->map;
    if (kl_hashmap_find(map, kl_qstr_value(KLQ___setattr__), KL_SEEK_FIND) != nullptr ||
        kl_hashmap_find(map, kl_qstr_value(KLQ___delattr__), KL_SEEK_FIND) != nullptr)
        kl_note_setattr_name(kl_qstr_value(KLQ___setattr__));
    if (!(flags & KL_TF_ACCESSORS)) {
        for (size_t i = 0; i < map->alloc; i++) {
            kl_hashmap_slot_t *s = &map->table[i];
            if (s->key == KL_NULL || s->key == KL_MARK) continue;
            if (kl_class_is_accessor(s->key, s->value)) {
                flags |= KL_TF_ACCESSORS;
                break;
            }
        }
    }
    t->flags = flags;
    if (kl_class_count_native_bases(t, nullptr) > 1)
        kl_throw_type_error(KL_MSG("multiple bases have instance lay-out conflict"));

    kl_hashmap_slot_t *nw = kl_hashmap_find(map, kl_qstr_value(KLQ___new__), KL_SEEK_FIND);
    if (nw != nullptr && kl_is_obj(nw->value) && kl_type_of(nw->value)->name == KLQ_function) {
        kl_static_class_method_t *sm = kl_ptr<kl_static_class_method_t>(
            kl_new_instance(sizeof(kl_static_class_method_t), &kl_type_staticmethod));
        sm->fun = nw->value;
        nw->value = kl_obj(sm);
    }
    return kl_obj(t);
}

// ---------------------------------------------------------------------------
// The type `type`

void kl_type_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<class '%q'>", (kl_qstr_t)kl_as_type(obj)->name);
}

kl_value_t kl_type_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 3, false));
    if (n_pos == 1) return kl_obj(kl_type_of(args[0]));
    if (n_pos == 2) kl_throw_type_error(KL_MSG("type takes 1 or 3 arguments"));
    kl_value_t name = args[0];
    if (!kl_is_qstr(name) && kl_type_of(name) != &kl_type_str) kl_throw(kl_exc_make(&kl_type_TypeError));
    size_t len;
    const uint8_t *text = kl_str_data(name, &len);
    kl_qstr_t q = kl_is_qstr(name) ? kl_qstr_get(name) : kl_qstr_intern(reinterpret_cast<const char *>(text), len);
    return kl_type_new(q, args[1], args[2]);
}

kl_value_t kl_type_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    const kl_type_t *t = kl_as_type(fun);
    if (!kl_type_has(t, KL_SLOT_construct))
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't create '%q' instances"), (kl_qstr_t)t->name);
    return KL_TYPE_SLOT(t, construct)(t, n_pos, n_kw, args);
}

// A new dict holding the entries of a map, marked fixed (read-only).
static kl_value_t kl_map_fixed_copy(const kl_hashmap_t *src) {
    kl_value_t d = kl_dict_make(kl_hashmap_used(src));
    kl_hashmap_t *map = &kl_ptr<kl_dict_rec_t>(d)->map;
    map->word0 |= src->word0 & KL_MAP_ORDERED;
    for (size_t i = 0; i < src->alloc; i++) {
        const kl_hashmap_slot_t *s = &src->table[i];
        if (s->key == KL_NULL || s->key == KL_MARK) continue;
        kl_hashmap_find(map, s->key, KL_SEEK_ADD)->value = src->table[i].value;
    }
    map->word0 |= KL_MAP_FIXED;
    return d;
}

static constinit const kl_dict_rec_t kl_const_empty_dict = {
    {&kl_type_dict}, {KL_MAP_ALL_INTERNED | KL_MAP_FIXED | KL_MAP_ORDERED, 0, nullptr}};

void kl_type_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_type_t *t = kl_ptr<kl_type_t>(obj);
    kl_hashmap_t *members = kl_members_map(t);
    if (dest[0] == KL_NULL) {
        if (attr == KLQ___name__) {
            dest[0] = kl_qstr_value(t->name);
        } else if (attr == KLQ___dict__) {
            if (members == nullptr) dest[0] = kl_obj(&kl_const_empty_dict);
            else if (members->word0 & KL_MAP_FIXED) dest[0] = kl_obj(KL_TYPE_SLOT(t, members));
            else dest[0] = kl_map_fixed_copy(members);
            kl_keep_alive(obj);
        } else if (attr == KLQ___bases__) {
            kl_value_t base = kl_type_base_word(t);
            if (t == &kl_type_object) dest[0] = kl_obj(&kl_const_empty_tuple);
            else if (base != KL_NULL && kl_type_of(base) == &kl_type_tuple) dest[0] = base;
            else {
                kl_value_t one = base != KL_NULL ? base : kl_obj(&kl_type_object);
                dest[0] = kl_tuple_make(1, &one);
            }
        } else {
            kl_lookup_run(obj, attr, KL_LOOKUP_NO_SLOT, dest, true, t);
        }
        return;
    }
    // Store or delete: only a class whose members can change.
    if (members == nullptr || (members->word0 & KL_MAP_FIXED)) return;
    kl_value_t key = kl_qstr_value(attr);
    if (dest[1] == KL_NULL) {
        if (kl_hashmap_find(members, key, KL_SEEK_REMOVE) != nullptr) dest[0] = KL_NULL;
        // Remembered lookups may name the member removed here.
        kl_lookup_epoch_bump();
        return;
    }
    kl_value_t value = dest[1];
    kl_note_setattr_name(key);
    if (!(t->flags & KL_TF_ACCESSORS) && kl_class_is_accessor(key, value)) {
        if (t->flags & KL_TF_SUBCLASSED)
            kl_throw_msg(&kl_type_AttributeError, KL_MSG("can't add special method to already-subclassed class"));
        t->flags |= KL_TF_ACCESSORS;
    }
    kl_hashmap_find(members, key, KL_SEEK_ADD)->value = value;
    kl_lookup_epoch_bump();
    kl_keep_alive(obj);
    dest[0] = KL_NULL;
}

// ---------------------------------------------------------------------------
// Instances

// Where a class's entry lies in the cache of member-table sizes.
static inline size_t kl_inst_size_index(const kl_type_t *cls) { return ((uintptr_t)cls >> 5) % 8; }

// Notes the size of a new instance's members after its __init__, for the
// next instance of its class: small tables only (those without tags).
static inline void kl_inst_size_note(const kl_type_t *cls, const kl_instance_t *inst) {
    size_t alloc = inst->members.alloc;
    if (alloc == 0 || alloc >= KL_MAP_TAG_MIN || (inst->members.word0 & (KL_MAP_FIXED | KL_MAP_ORDERED))) return;
    size_t at = kl_inst_size_index(cls);
    kl_state.inst_size.cls[at] = (uintptr_t)cls;
    kl_state.inst_size.alloc[at] = (uint8_t)alloc;
}

kl_value_t kl_instance_alloc(const kl_type_t *cls, const kl_type_t **native) {
    const kl_type_t *nt = nullptr;
    // A class without bases has no native part.
    size_t n = kl_type_base_word(cls) == KL_NULL ? 0 : kl_class_count_native_bases(cls, &nt);
    if (native != nullptr) *native = nt;
    kl_value_t obj = kl_new_instance(sizeof(kl_instance_t) + n * sizeof(kl_value_t), cls);
    kl_instance_t *inst = kl_instance(obj);
    // The members start with the size the last instance of the class had
    // after its __init__: an instance that sets its attributes there then
    // grows its table no more.
    size_t at = kl_inst_size_index(cls);
    size_t alloc = kl_state.inst_size.cls[at] == (uintptr_t)cls ? kl_state.inst_size.alloc[at] : 0;
    kl_hashmap_setup(&inst->members, alloc);
    if (n != 0) inst->native_base[0] = kl_obj(&kl_native_base_init_obj);
    return obj;
}

// Calls the __init__ pair found for a new instance, as kl_call_pair does. A
// plain bytecode function bound to the instance, the common case, takes the
// instance and the arguments from a cleared block of this frame directly,
// with the C-stack check kl_invoke makes.
static inline kl_value_t kl_instance_init_call(const kl_value_t *pair, size_t n_pos, size_t n_kw,
                                               const kl_value_t *args) {
    constexpr size_t room_words = 5;
    size_t n_args = n_pos + 2 * n_kw;
    if (pair[1] != KL_NULL && n_args < room_words && kl_is_obj(pair[0]) && kl_type_of(pair[0]) == &kl_type_bcfunc) {
        kl_value_t room[room_words] = {};
        room[0] = pair[1];
        for (size_t i = 0; i < n_args; i++) room[i + 1] = args[i];
        kl_cstack_check();
        return kl_bcfunc_call(pair[0], n_pos + 1, n_kw, room);
    }
    return kl_call_pair(pair, n_pos, n_kw, args);
}

kl_value_t kl_instance_construct(const kl_type_t *cls, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_value_t pair[2];
    const kl_type_t *native = nullptr;
    kl_lookup_run(KL_NULL, KLQ___new__, KL_SLOT_construct, pair, false, cls);
    kl_value_t obj;
    bool own_new = pair[0] != KL_NULL && pair[0] != KL_NATIVE_MARK;
    if (!own_new) {
        obj = kl_instance_alloc(cls, &native);
    } else {
        obj = kl_invoke_with_self(pair[0], kl_obj(cls), n_pos, n_kw, args);
        if (!kl_is_obj(obj) || kl_type_of(obj) != cls) return obj;
        kl_class_count_native_bases(cls, &native);
    }
    kl_lookup_run(obj, KLQ___init__, KL_LOOKUP_NO_SLOT, pair, false, cls);
    if (pair[0] != KL_NULL) {
        kl_value_t r = kl_instance_init_call(pair, n_pos, n_kw, args);
        if (r != KL_NONE)
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("__init__() should return None, not '%s'"), kl_type_name(r));
    } else if (!own_new && native == nullptr && n_pos + n_kw != 0) {
        // Nothing takes the arguments.
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("%s() takes no arguments"), kl_qstr_text(cls->name));
    }
    kl_instance_t *inst = kl_instance(obj);
    if (native != nullptr && inst->native_base[0] == kl_obj(&kl_native_base_init_obj))
        inst->native_base[0] = KL_TYPE_SLOT(native, construct)(native, n_pos, n_kw, args);
    if (!own_new) kl_inst_size_note(cls, inst);
    return obj;
}

// Makes the native part of args[0] from args[1 ..] and n_kw (name, value)
// pairs after them.
static void kl_native_base_make(size_t n_args, size_t n_kw, const kl_value_t *args) {
    kl_value_t obj = args[0];
    const kl_type_t *native = nullptr;
    if (!kl_is_instance(obj) || kl_class_count_native_bases(kl_type_of(obj), &native) == 0)
        kl_throw(kl_exc_make(&kl_type_TypeError));
    kl_value_t made = KL_TYPE_SLOT(native, construct)(native, n_args - 1, n_kw, args + 1);
    kl_instance(obj)->native_base[0] = made;
}

kl_value_t kl_native_base_init(size_t n_args, const kl_value_t *args) {
    kl_native_base_make(n_args, 0, args);
    return KL_NONE;
}

// The function record also takes keywords, which go on to the built-in
// constructor (super().__init__(**kw) in a dict subclass); the call's
// (name, value) pairs follow the positionals in place.
static kl_value_t kl_native_base_init_kw(size_t n_args, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_native_base_make(n_args, kw->alloc, args);
    return KL_NONE;
}

KL_CFUNC_VAR(kl_native_base_init_obj, 1, KL_ARGS_MAX_POS, kl_native_base_init_kw);

void kl_instance_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_value_t pair[2];
    kl_instance_lookup(obj, kind == KL_PRINT_STR ? KLQ___str__ : KLQ___repr__, KL_SLOT_print, pair);
    if (kind == KL_PRINT_STR && pair[0] == KL_NULL) kl_instance_lookup(obj, KLQ___repr__, KL_LOOKUP_NO_SLOT, pair);
    if (pair[0] == KL_NATIVE_MARK) {
        kl_value_t native = kl_native_of(obj);
        if (kl_exc_instance_check(native)) {
            if (kind != KL_PRINT_STR) kl_print_text(printer, kl_qstr_text(kl_type_of(obj)->name));
            kl_value_print(printer, native, kind | KL_PRINT_EXC_SUBCLASS);
        } else {
            kl_value_print(printer, native, kind);
        }
        return;
    }
    if (pair[0] != KL_NULL) {
        kl_value_t text = kl_invoke1(pair[0], obj);
        kl_value_print(printer, text, KL_PRINT_STR);
        // The text, which nothing else may reference, must stay reachable
        // while the printer copies it: a builder that grows meanwhile may
        // collect, and the print slot holds only a pointer into the text.
        __asm__ volatile("" : : "r"(text) : "memory");
        return;
    }
    kl_printer_format(printer, "<%s object at %p>", kl_type_name(obj), kl_ptr<void>(obj));
}

kl_value_t kl_instance_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_value_t pair[2];
    kl_instance_lookup(fun, KLQ___call__, KL_SLOT_call, pair);
    if (pair[0] == KL_NULL)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' object isn't callable"), kl_type_name(fun));
    if (pair[0] == KL_NATIVE_MARK) return kl_invoke(kl_native_of(fun), n_pos, n_kw, args);
    return kl_call_pair(pair, n_pos, n_kw, args);
}

bool kl_instance_callable(kl_value_t obj) {
    kl_value_t pair[2];
    kl_instance_lookup(obj, KLQ___call__, KL_SLOT_call, pair);
    return pair[0] != KL_NULL;
}

kl_value_t kl_instance_unary(int op, kl_value_t obj) {
    kl_qstr_t name = (unsigned)op <= KL_UNARY_SIZEOF ? (kl_qstr_t)kl_unary_op_names[op] : (kl_qstr_t)KLQ_NULL;
    kl_value_t pair[2];
    kl_instance_lookup(obj, name, KL_SLOT_unary, pair);
    if (pair[0] == KL_NATIVE_MARK) return kl_apply_unary(op, kl_native_of(obj));
    if (pair[0] != KL_NULL) {
        kl_value_t r = kl_invoke1(pair[0], obj);
        switch (op) {
            case KL_UNARY_HASH:
                if (kl_is_obj(r) && kl_type_of(r) == &kl_type_int) return kl_small(kl_int_to_word_wrap(r));
                return kl_small(kl_value_to_int_wrap(r));
            case KL_UNARY_INT:
                if (!kl_is_small(r) && kl_type_of(r) != &kl_type_int) kl_throw(kl_exc_make(&kl_type_TypeError));
                return r;
            // The truth test reads only True and False.
            case KL_UNARY_BOOL: return r == KL_TRUE || r == KL_FALSE ? r : kl_bool(kl_value_truth(r));
            default: return r;
        }
    }
    // A built-in part whose length the object protocol reads directly
    // (bytes) has no unary slot to answer through.
    if (op == KL_UNARY_LEN && kl_class_count_native_bases(kl_type_of(obj), nullptr) != 0)
        return kl_value_len_opt(kl_native_of(obj));
    if (op == KL_UNARY_HASH) {
        kl_instance_lookup(obj, KLQ___eq__, KL_SLOT_unary, pair);
        if (pair[0] == KL_NULL) return kl_small((kl_int_t)obj);
    }
    return KL_NULL;
}

kl_value_t kl_instance_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_qstr_t name = (unsigned)op <= KL_BIN_REVERSE_POW ? (kl_qstr_t)kl_binary_op_names[op] : (kl_qstr_t)KLQ_NULL;
    kl_value_t pair[3];
    kl_instance_lookup(lhs, name, KL_SLOT_binary, pair);
    if (pair[0] == KL_NATIVE_MARK) {
        kl_value_t native = kl_native_of(lhs);
        // A reflected operation is the plain one with the operands in their
        // written order; an in-place one that returns the built-in part
        // returns the instance.
        if (op >= KL_BIN_REVERSE_OR && op <= KL_BIN_REVERSE_POW)
            return kl_apply_binary(op - (KL_BIN_REVERSE_OR - KL_BIN_OR), rhs, native);
        // A right operand of the same built-in kind takes part as its own
        // built-in part, as the built-in type accepts only its own objects.
        if (kl_is_instance(rhs)) {
            kl_value_t rn = kl_instance_native_base(rhs, kl_type_of(native));
            if (rn != KL_NULL) rhs = rn;
        }
        kl_value_t r = kl_apply_binary(op, native, rhs);
        if (r == native && op >= KL_BIN_INPLACE_OR && op <= KL_BIN_INPLACE_POW) return lhs;
        return r;
    }
    if (pair[0] == KL_NULL) return KL_NULL;
    kl_value_t r = kl_call_pair(pair, 1, 0, &rhs);
    if (r == kl_obj(&kl_const_notimplemented)) return KL_NULL;
    if (op == KL_BIN_CONTAINS) return kl_bool(kl_value_truth(r));
    return r;
}

kl_value_t kl_instance_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    kl_qstr_t name = value == KL_MARK ? KLQ___getitem__ : value == KL_NULL ? KLQ___delitem__ : KLQ___setitem__;
    kl_value_t pair[2];
    kl_instance_lookup(obj, name, KL_SLOT_subscript, pair);
    if (pair[0] == KL_NATIVE_MARK) return kl_value_subscript(kl_native_of(obj), index, value);
    if (pair[0] == KL_NULL) return KL_NULL;
    kl_value_t args[2] = {index, value};
    kl_value_t r = kl_call_pair(pair, value == KL_MARK || value == KL_NULL ? 1 : 2, 0, args);
    return value == KL_MARK ? r : KL_NONE;
}

kl_value_t kl_instance_iterate(kl_value_t obj, void *buf) {
    kl_value_t pair[2];
    kl_instance_lookup(obj, KLQ___iter__, KL_SLOT_iterate, pair);
    if (pair[0] == KL_NULL) return KL_NULL;
    if (pair[0] != KL_NATIVE_MARK) return kl_call_pair(pair, 0, 0, nullptr);
    kl_value_t native = kl_native_of(obj);
    const kl_type_t *nt = kl_type_of(native);
    if (nt->flags & KL_TF_ITER_NEXT) return native;
    kl_getiter_fn getiter = (nt->flags & KL_TF_ITER_PAIR) ? kl_type_slot(nt, KL_SLOT_iterate)->iterpair->getiter
                                                         : kl_type_slot(nt, KL_SLOT_iterate)->getiter;
    if (buf == nullptr) buf = kl_mem_alloc(4 * sizeof(kl_value_t));
    return getiter(native, buf);
}

int kl_instance_get_view(kl_value_t obj, kl_bufview_t *view, unsigned flags) {
    kl_value_t pair[2];
    kl_instance_lookup(obj, KLQ_NULL, KL_SLOT_get_buffer, pair);
    if (pair[0] != KL_NATIVE_MARK) return 1;
    kl_value_t native = kl_native_of(obj);
    return KL_TYPE_SLOT(kl_type_of(native), get_buffer)(native, view, flags);
}

kl_value_t kl_instance_native_base(kl_value_t obj, const kl_type_t *native) {
    const kl_type_t *t = kl_type_of(obj);
    if (t == native) return obj;
    if (!kl_is_obj(obj) || !kl_is_user_class(t) || !kl_type_is_subclass(t, native)) return KL_NULL;
    if (kl_class_count_native_bases(t, nullptr) == 0) return KL_NULL;
    return kl_native_of(obj);
}

// ---------------------------------------------------------------------------
// Instance attributes

[[noreturn]] static void kl_unreadable(kl_qstr_t attr) {
    kl_throw_fmt(&kl_type_AttributeError, KL_MSG("unreadable attribute '%q'"), attr);
}

// The slot of a name in an instance's own members, or null. A small map of
// interned keys (nearly every instance's) is scanned in place: the name can
// only be there as itself, so a miss (every method load) needs no hash.
static inline kl_hashmap_slot_t *kl_instance_own(kl_instance_t *inst, kl_qstr_t attr) {
    kl_hashmap_t *members = &inst->members;
    const kl_value_t key = kl_qstr_value(attr);
    // Read as the map's own lookups read them (size first, then the table).
    size_t alloc = __atomic_load_n(&members->alloc, __ATOMIC_ACQUIRE);
    kl_hashmap_slot_t *table = __atomic_load_n(&members->table, __ATOMIC_ACQUIRE);
    if ((members->word0 & KL_MAP_ALL_INTERNED) && alloc <= 8) {
        if (table == nullptr) return nullptr;
        for (size_t i = 0; i < alloc; i++) {
            if (table[i].key == key) return &table[i];
        }
        return nullptr;
    }
    return kl_hashmap_find(members, key, KL_SEEK_FIND);
}

static void kl_instance_attr_load(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_instance_t *inst = kl_instance(obj);
    kl_hashmap_slot_t *own = kl_instance_own(inst, attr);
    if (own != nullptr) {
        dest[0] = own->value;
        return;
    }
    if (attr == KLQ___dict__) {
        dest[0] = kl_map_fixed_copy(&inst->members);
        kl_keep_alive(obj);
        return;
    }
    const kl_type_t *cls = inst->base.type;
    kl_instance_lookup(obj, attr, KL_LOOKUP_NO_SLOT, dest);
    if (dest[0] != KL_NULL) {
        if (!(cls->flags & KL_TF_ACCESSORS) || dest[1] != KL_NULL) return;
        kl_value_t member = dest[0];
        if (kl_is_property(member)) {
            kl_value_t getter = kl_property_funcs(member)[0];
            if (getter == KL_NONE) kl_unreadable(attr);
            dest[0] = kl_invoke1(getter, obj);
            return;
        }
        kl_value_t get[2];
        kl_method_find(member, KLQ___get__, get);
        if (get[0] != KL_NULL) {
            kl_value_t args[2] = {obj, kl_obj(cls)};
            dest[0] = kl_call_pair(get, 2, 0, args);
        }
        return;
    }
    if (attr == KLQ___getattr__ || attr == KLQ___setattr__ || attr == KLQ___delattr__) return;
    kl_value_t ga[2];
    kl_instance_lookup(obj, KLQ___getattr__, KL_LOOKUP_NO_SLOT, ga);
    if (ga[0] == KL_NULL) return;
    kl_value_t name = kl_qstr_value(attr);
    dest[0] = kl_call_pair(ga, 1, 0, &name);
    dest[1] = KL_NULL;
}

void kl_instance_method_load(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_instance_t *inst = kl_instance(obj);
    const kl_type_t *cls = inst->base.type;
    dest[0] = KL_NULL;
    dest[1] = KL_NULL;
    // A member not shadowed by the instance is the load's result as the
    // class lookup binds it (the class has no accessors); the lookup runs in
    // place here. Every other case takes the load's steps in full.
    if (attr == KLQ___dict__) {
        kl_instance_attr(obj, attr, dest);
        return;
    }
    if (kl_hashmap_slot_t *own = kl_instance_own(inst, attr)) {
        dest[0] = own->value;
        return;
    }
    kl_lookup_run(obj, attr, KL_LOOKUP_NO_SLOT, dest, false, cls);
    if (dest[0] == KL_NULL) kl_instance_attr(obj, attr, dest);
}

// What a class with accessors does with a store (value not null) or delete
// of attr on obj, given the class lookup's result for attr in pair: a
// property, a descriptor or a __setattr__ of its own runs (KL_ACC_DONE), a
// property without the function refuses (KL_ACC_REFUSED), or the value is
// the instance's own to store or delete (KL_ACC_OWN).
enum kl_acc_store_t { KL_ACC_DONE, KL_ACC_REFUSED, KL_ACC_OWN };
static kl_acc_store_t kl_instance_accessor_store(kl_value_t obj, kl_qstr_t attr, kl_value_t value, kl_value_t *pair) {
    bool store = value != KL_NULL;
    if (pair[0] != KL_NULL && pair[1] == KL_NULL) {
        kl_value_t member = pair[0];
        if (kl_is_property(member)) {
            kl_value_t fn = kl_property_funcs(member)[store ? 1 : 2];
            if (fn == KL_NONE) return KL_ACC_REFUSED;
            if (store) kl_invoke2(fn, obj, value);
            else kl_invoke1(fn, obj);
            return KL_ACC_DONE;
        }
        kl_value_t acc[2];
        kl_method_find(member, store ? KLQ___set__ : KLQ___delete__, acc);
        if (acc[0] != KL_NULL) {
            kl_value_t args[2] = {obj, value};
            kl_call_pair(acc, store ? 2 : 1, 0, args);
            return KL_ACC_DONE;
        }
    }
    // object's own __setattr__ is the plain store, without a call (and
    // without the lookup while no class has had one of its own).
    if (store && !__atomic_load_n(&kl_user_setattr, __ATOMIC_RELAXED)) return KL_ACC_OWN;
    kl_instance_lookup(obj, store ? KLQ___setattr__ : KLQ___delattr__, KL_LOOKUP_NO_SLOT, pair);
    if (pair[0] != KL_NULL && !(store && kl_is_object_setattr(pair[0]))) {
        kl_value_t args[2] = {kl_qstr_value(attr), value};
        kl_call_pair(pair, store ? 2 : 1, 0, args);
        return KL_ACC_DONE;
    }
    return KL_ACC_OWN;
}

void kl_instance_store_accessor_class(kl_value_t obj, kl_qstr_t attr, kl_value_t value) {
    kl_value_t pair[2];
    kl_instance_lookup(obj, attr, KL_LOOKUP_NO_SLOT, pair);
    // A name the class has no member for, while no class has a __setattr__
    // of its own, is the instance's own at once.
    if (pair[0] != KL_NULL || __atomic_load_n(&kl_user_setattr, __ATOMIC_RELAXED)) {
        kl_acc_store_t r = kl_instance_accessor_store(obj, attr, value, pair);
        if (r == KL_ACC_DONE) return;
        // The full store raises what it raises for a refused one.
        if (r == KL_ACC_REFUSED) {
            kl_attr_set(obj, attr, value);
            return;
        }
    }
    kl_instance_store_slot(&kl_instance(obj)->members, attr)->value = value;
    kl_keep_alive(obj);
}

void kl_instance_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] == KL_NULL) {
        kl_instance_attr_load(obj, attr, dest);
        return;
    }
    kl_instance_t *inst = kl_instance(obj);
    kl_value_t value = dest[1];
    bool store = value != KL_NULL;
    if (inst->base.type->flags & KL_TF_ACCESSORS) {
        kl_value_t pair[2];
        kl_instance_lookup(obj, attr, KL_LOOKUP_NO_SLOT, pair);
        kl_acc_store_t r = kl_instance_accessor_store(obj, attr, value, pair);
        if (r == KL_ACC_REFUSED) return;
        if (r == KL_ACC_DONE) {
            dest[0] = KL_NULL;
            return;
        }
    }
    if (store) {
        kl_instance_store_slot(&inst->members, attr)->value = value;
        kl_keep_alive(obj);
        dest[0] = KL_NULL;
    } else if (kl_hashmap_find(&inst->members, kl_qstr_value(attr), KL_SEEK_REMOVE) != nullptr) {
        dest[0] = KL_NULL;
    }
}
