// User classes and the type type: classes made at run time, their
// instances, the lookup that walks a class and its bases, `type`, `object`,
// `super`, `staticmethod` and `classmethod`, and the subclass tests.
#pragma once

#include "kelbo.h"
#include "func.h"
#include "map.h"

// An instance of a user class. The native-base word is there only when the
// class derives from a built-in type: it holds the built-in object once it
// is made, and the function record kl_native_base_init_obj until then.
struct kl_instance_t {
    kl_objhead_t base;
    kl_hashmap_t members;
    kl_value_t native_base[];
};
static_assert(sizeof(kl_instance_t) == 32);

// The slot of an attribute an instance of a user class holds itself, or
// null: what an attribute load finds first on such an object (its slot hint
// first, without a call).
inline kl_hashmap_slot_t *kl_instance_own_slot(kl_value_t obj, kl_qstr_t name) {
    if (!kl_is_obj(obj) || !(kl_ptr<kl_objhead_t>(obj)->type->flags & KL_TF_USER_CLASS)) return nullptr;
    kl_hashmap_t *members = &kl_ptr<kl_instance_t>(obj)->members;
    kl_hashmap_slot_t *slot = kl_hashmap_hinted(members, kl_qstr_value(name));
    return slot != nullptr ? slot : kl_hashmap_find(members, kl_qstr_value(name), KL_SEEK_FIND);
}

// The slot an instance's store of a name writes its value into: the name's
// own slot (at its hint, or by the search), or a new one.
inline kl_hashmap_slot_t *kl_instance_store_slot(kl_hashmap_t *members, kl_qstr_t name) {
    if (kl_hashmap_slot_t *slot = kl_hashmap_hinted(members, kl_qstr_value(name))) return slot;
    return kl_hashmap_add_name(members, name);
}

// The word a lookup writes into the first word of its destination when a
// built-in type on the search path handles the operation in its own slot.
constexpr kl_value_t KL_NATIVE_MARK = 4;
// Slot selector of a lookup that only looks for a member.
constexpr int KL_LOOKUP_NO_SLOT = -1;

// One class lookup. dest points at a pair (callable or value, self), both
// null on entry.
struct kl_class_lookup_t {
    kl_value_t target;      // instance, start class (type lookups) or null
    kl_qstr_t attr;         // name sought; 0 when only a native slot matters
    int slot;               // a kl_slot_id_t or KL_LOOKUP_NO_SLOT
    kl_value_t *dest;
    bool type_lookup;       // target is a class read through `type`
    // What the search found, for the lookup cache: the member and the class
    // whose members held it, and whether the search passed a built-in base
    // standing in for the target's native part (whose result depends on the
    // instance, so it is not remembered).
    mutable kl_value_t found_member;
    mutable const kl_type_t *found_in;
    mutable bool passed_native;
};

struct kl_super_t {
    kl_objhead_t base;
    kl_value_t cls;
    kl_value_t obj;
};

// staticmethod and classmethod objects: the type and the wrapped object.
struct kl_static_class_method_t {
    kl_objhead_t base;
    kl_value_t fun;
};

// Whether a word is a type object (a built-in type or a user class).
inline bool kl_is_type_word(kl_value_t v) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_type;
}

// Keeps an object's own address live up to this point, where the code
// after an allocation only uses a pointer into it.
inline void kl_keep_alive(kl_value_t v) { __asm__ volatile("" : : "r"(v) : "memory"); }

extern const kl_type_t kl_type_object, kl_type_super, kl_type_staticmethod, kl_type_classmethod;
extern const kl_cfunc_var_t kl_native_base_init_obj;
extern const kl_cfunc_fixed_t kl_builtins_isinstance_obj, kl_builtins_issubclass_obj;

void kl_class_lookup(const kl_class_lookup_t *lookup, const kl_type_t *type);
size_t kl_class_count_native_bases(const kl_type_t *type, const kl_type_t **native);
bool kl_class_is_accessor(kl_value_t name, kl_value_t value);
kl_value_t kl_type_new(kl_qstr_t name, kl_value_t bases, kl_value_t members);
kl_value_t kl_type_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_type_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_type_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
void kl_type_print(const kl_printer_t *printer, kl_value_t obj, int kind);

kl_value_t kl_instance_alloc(const kl_type_t *cls, const kl_type_t **native);
kl_value_t kl_instance_construct(const kl_type_t *cls, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_instance_print(const kl_printer_t *printer, kl_value_t obj, int kind);
kl_value_t kl_instance_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_instance_unary(int op, kl_value_t obj);
kl_value_t kl_instance_binary(int op, kl_value_t lhs, kl_value_t rhs);
// The store of value (not null) as an attribute of obj, an instance of a
// user class with accessors: kl_attr_set's steps without the type's slot.
void kl_instance_store_accessor_class(kl_value_t obj, kl_qstr_t attr, kl_value_t value);
void kl_instance_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
// The load of an attribute of an instance of a user class whose class has
// no accessors (dest is set to the pair kl_instance_attr gives for a load).
void kl_instance_method_load(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
kl_value_t kl_instance_subscript(kl_value_t obj, kl_value_t index, kl_value_t value);
kl_value_t kl_instance_iterate(kl_value_t obj, void *buf);
int kl_instance_get_view(kl_value_t obj, kl_bufview_t *view, unsigned flags);
bool kl_instance_callable(kl_value_t obj);
kl_value_t kl_instance_native_base(kl_value_t obj, const kl_type_t *native);

bool kl_type_is_sub(kl_value_t type, const kl_type_t *cls);
kl_value_t kl_subclass_check(kl_value_t type, kl_value_t classes);
kl_value_t kl_builtins_isinstance(kl_value_t obj, kl_value_t classes);
kl_value_t kl_builtins_issubclass(kl_value_t cls, kl_value_t classes);

kl_value_t kl_super_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_super_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
void kl_super_print(const kl_printer_t *printer, kl_value_t obj, int kind);
void kl_super_method_load(kl_qstr_t name, kl_value_t *pair);
kl_value_t kl_staticmethod_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_native_base_init(size_t n_args, const kl_value_t *args);

kl_value_t kl_object_init(kl_value_t self);
kl_value_t kl_object_setattr(kl_value_t self, kl_value_t name, kl_value_t value);
kl_value_t kl_object_delattr(kl_value_t self, kl_value_t name);
bool kl_is_object_setattr(kl_value_t fun);
kl_value_t kl_object_new(kl_value_t cls);
kl_value_t kl_object_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
