// The type records `type`, `object`, `super`, `staticmethod` and
// `classmethod`, the methods of `object`, and the subclass tests behind
// isinstance and issubclass.
#include "core/class.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"


// Makes and changes instances of user classes, searches base classes on behalf of `super`, and
// tests a type against one class or a tuple of them. An instance keeps its attributes in a
// `members` map, which the setattr and delattr methods change under interned string keys. A super
// record pairs a class with an object; its attribute hook searches the bases of that class and
// binds the result to that object. kl_super_method_load does the same job with a record on the
// stack. isinstance becomes issubclass by taking the object's type first.
KL_TYPE(kl_type_type, KLQ_type, 0, (construct, kl_type_construct), (print, kl_type_print), (call, kl_type_call),
        (attribute, kl_type_attr));

// ---------------------------------------------------------------------------
// object

kl_value_t kl_object_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 0, false));
    return kl_new_instance(sizeof(kl_objhead_t), type);
}

// Does nothing and returns None. It gives super().__init__() a target when no other base supplies
// one, through the last lookup in kl_super_attr.
kl_value_t kl_object_init(kl_value_t self) { return KL_NONE; }

// Must run before setattr and delattr cast self to kl_instance_t: a value that is no object, or
// whose type lacks KL_TF_USER_CLASS, raises TypeError instead.
static void kl_require_user_instance(kl_value_t v) {
    if (!kl_is_obj(v) || !(kl_type_of(v)->flags & KL_TF_USER_CLASS))
        kl_throw_type_error(KL_MSG("arg must be user-type"));
}

kl_value_t kl_object_new(kl_value_t cls) {
    // The type-word test comes first because the flags can be read only once cls is known to be a
    // type.
    if (!kl_is_type_word(cls) || !(kl_ptr<const kl_type_t>(cls)->flags & KL_TF_USER_CLASS))
        kl_throw_type_error(KL_MSG("arg must be user-type"));
    return kl_instance_alloc(kl_ptr<const kl_type_t>(cls), nullptr);
}

// An attribute name as an interned string.
static kl_value_t kl_attr_name(kl_value_t name) {
    // Interning gives equal texts one value, so a name built at run time and one that is already
    // interned select the same key in the members map.
    if (kl_is_qstr(name)) return name;
    if (kl_type_of(name) != &kl_type_str) kl_throw(kl_exc_make(&kl_type_TypeError));
    size_t len;
    const uint8_t *text = kl_str_data(name, &len);
    return kl_qstr_value(kl_qstr_intern(reinterpret_cast<const char *>(text), len));
}

kl_value_t kl_object_setattr(kl_value_t self, kl_value_t name, kl_value_t value) {
    kl_require_user_instance(self);
    kl_value_t key = kl_attr_name(name);
    // KL_SEEK_ADD makes the slot when the key is absent, so this one line both adds and
    // overwrites. It writes to the map directly, so a user-defined __setattr__ can call it without
    // recursing into itself.
    kl_hashmap_find(&kl_ptr<kl_instance_t>(self)->members, key, KL_SEEK_ADD)->value = value;
    // The search works on an address inside the instance, so self itself is held until the store
    // is done.
    kl_keep_alive(self);
    return KL_NONE;
}

kl_value_t kl_object_delattr(kl_value_t self, kl_value_t name) {
    kl_require_user_instance(self);
    kl_value_t key = kl_attr_name(name);
    // The search that finds the entry also removes it. Null means that the instance's own map
    // lacks the key, so a name that exists just on the class raises here too.
    if (kl_hashmap_find(&kl_ptr<kl_instance_t>(self)->members, key, KL_SEEK_REMOVE) == nullptr)
        kl_throw_msg(&kl_type_AttributeError, KL_MSG("no such attribute"));
    return KL_NONE;
}

static KL_CFUNC_1(kl_object_init_obj, kl_object_init);
// object.__new__(cls, *args): further arguments make the native part of a
// class derived from a built-in type (super().__new__(cls, value) in the
// __new__ of an int or str subclass); without them it stays unmade.
static kl_value_t kl_object_new_var(size_t n, const kl_value_t *args) {
    // args[0] is present because kl_object_new_fun demands at least one argument.
    kl_value_t obj = kl_object_new(args[0]);
    if (n > 1) {
        // Same length as args, with the class in slot 0 replaced by the new object: (cls, 5)
        // becomes (obj, 5).
        kl_value_t *with_self = static_cast<kl_value_t *>(kl_mem_alloc(n * sizeof(kl_value_t)));
        with_self[0] = obj;
        for (size_t i = 1; i < n; i++) with_self[i] = args[i];
        // Without a native base the further arguments are ignored and the plain instance is
        // returned.
        if (kl_class_count_native_bases(kl_ptr<const kl_type_t>(args[0]), nullptr) != 0)
            kl_native_base_init(n, with_self);
    }
    return obj;
}
static KL_CFUNC_VAR(kl_object_new_fun, 1, KL_ARGS_MAX_POS, kl_object_new_var);
static KL_CFUNC_3(kl_object_setattr_obj, kl_object_setattr);
static KL_CFUNC_2(kl_object_delattr_obj, kl_object_delattr);

// An identity test: a user-defined __setattr__ is another object and gives false.
bool kl_is_object_setattr(kl_value_t fun) { return fun == kl_obj(&kl_object_setattr_obj); }
// Wrapped as a staticmethod so that nothing is bound on access and the caller passes cls itself,
// as in object.__new__(cls).
static constinit const kl_static_class_method_t kl_object_new_obj = {{&kl_type_staticmethod},
                                                                     (kl_value_t)&kl_object_new_fun};

static constinit const kl_hashmap_slot_t kl_object_member_table[] = {
    KL_MEMBER(KLQ___init__, kl_object_init_obj),
    KL_MEMBER(KLQ___new__, kl_object_new_obj),
    KL_MEMBER(KLQ___setattr__, kl_object_setattr_obj),
    KL_MEMBER(KLQ___delattr__, kl_object_delattr_obj),
};
static constinit const kl_dict_rec_t kl_object_members = KL_CONST_DICT_INIT(kl_object_member_table);

KL_TYPE(kl_type_object, KLQ_object, 0, (construct, kl_object_construct), (members, &kl_object_members));

// ---------------------------------------------------------------------------
// staticmethod and classmethod

kl_value_t kl_staticmethod_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 1, false));
    kl_static_class_method_t *m =
        kl_ptr<kl_static_class_method_t>(kl_new_instance(sizeof(kl_static_class_method_t), type));
    m->fun = args[0];
    return kl_obj(m);
}

KL_TYPE(kl_type_staticmethod, KLQ_staticmethod, 0, (construct, kl_staticmethod_construct));
// Shares the constructor of staticmethod: the record holds just the function, and the type passed
// in marks which of the two it is.
KL_TYPE(kl_type_classmethod, KLQ_classmethod, 0, (construct, kl_staticmethod_construct));

// ---------------------------------------------------------------------------
// super

kl_value_t kl_super_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(2, 2, false));
    // kl_super_attr casts cls to a type without a test of its own, so anything else is refused
    // here. Whether obj fits the class is checked at the attribute read.
    if (!kl_is_type_word(args[0])) kl_throw(kl_exc_make(&kl_type_TypeError));
    kl_super_t *s = kl_ptr<kl_super_t>(kl_new_instance(sizeof(kl_super_t), &kl_type_super));
    s->cls = args[0];
    s->obj = args[1];
    return kl_obj(s);
}

// Looks first in the bases of s->cls, in order, until one fills dest, and in object last. Starting
// at the bases skips the class's own definition: for class B(A), super(B, b).f finds A's f even
// when B defines one.
void kl_super_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    // A non-null dest[0] asks for a store or a delete, which super doesn't take; dest stays as it
    // was.
    if (dest[0] != KL_NULL) return;
    const kl_super_t *s = kl_ptr<const kl_super_t>(obj);
    const kl_type_t *cls = kl_ptr<const kl_type_t>(s->cls);
    // Brings both forms to one test: an instance is judged by its type, a class by itself.
    kl_value_t of = kl_is_type_word(s->obj) ? s->obj : kl_obj(kl_type_of(s->obj));
    if (!kl_type_is_subclass(kl_ptr<const kl_type_t>(of), cls))
        kl_throw_type_error(KL_MSG("super() argument 2 isn't an instance or subtype of argument 1"));
    // With a class as the object (super() in a class method or in __new__)
    // the members bind as they do when read through that class.
    kl_class_lookup_t lk = {s->obj, attr, attr == KLQ___init__ ? (int)KL_SLOT_construct : KL_LOOKUP_NO_SLOT, dest,
                            kl_is_type_word(s->obj)};
    // The slot holds null, a single type, or a tuple of types; each form is handled below.
    kl_value_t base = kl_obj(KL_TYPE_SLOT(cls, base));
    if (base != KL_NULL && kl_type_of(base) == &kl_type_tuple) {
        const kl_tuple_rec_t *bases = kl_ptr<const kl_tuple_rec_t>(base);
        for (size_t i = 0; i < bases->len && dest[0] == KL_NULL; i++) {
            const kl_type_t *b = kl_ptr<const kl_type_t>(bases->items[i]);
            // object is passed over here so that it can't answer for __init__ before a later base
            // has had its turn.
            if (b != &kl_type_object) kl_class_lookup(&lk, b);
        }
    } else if (base != KL_NULL && kl_ptr<const kl_type_t>(base) != &kl_type_object) {
        kl_class_lookup(&lk, kl_ptr<const kl_type_t>(base));
    }
    // The mark stands for the initialiser of a built-in base. The result is then a pair of
    // function and self, so super().__init__(5) reaches kl_native_base_init with (obj, 5).
    if (dest[0] == KL_NATIVE_MARK) {
        dest[0] = kl_obj(&kl_native_base_init_obj);
        dest[1] = s->obj;
        return;
    }
    if (dest[0] != KL_NULL) return;
    // With the construct slot still set, object's own constructor could answer for __init__.
    // Cleared, the search goes by name and finds the entry in object's member table.
    lk.slot = KL_LOOKUP_NO_SLOT;
    kl_class_lookup(&lk, &kl_type_object);
}

void kl_super_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    const kl_super_t *s = kl_ptr<const kl_super_t>(obj);
    kl_print_text(printer, "<super: ");
    kl_value_print(printer, s->cls, KL_PRINT_STR);
    kl_print_text(printer, ", ");
    kl_value_print(printer, s->obj, KL_PRINT_STR);
    kl_print_text(printer, ">");
}

KL_TYPE(kl_type_super, KLQ_super, 0, (construct, kl_super_construct), (print, kl_super_print),
        (attribute, kl_super_attr));

void kl_super_method_load(kl_qstr_t name, kl_value_t *pair) {
    // The class and the object are copied out of pair before kl_method_get writes its result
    // there. A record on the stack spares a heap allocation for each super().name() call.
    kl_super_t s = {{&kl_type_super}, pair[1], pair[2]};
    kl_method_get(kl_obj(&s), name, pair);
    // The record lives in this frame: keep it there until the load is done.
    __asm__ volatile("" : : "r"(&s) : "memory");
}

// ---------------------------------------------------------------------------
// isinstance and issubclass

bool kl_type_is_sub(kl_value_t type, const kl_type_t *cls) {
    if (type == kl_obj(cls)) return true;
    return kl_is_type_word(type) && kl_type_is_subclass(kl_ptr<const kl_type_t>(type), cls);
}

kl_value_t kl_subclass_check(kl_value_t type, kl_value_t classes) {
    const kl_value_t *items;
    size_t n;
    // A single class is treated as a tuple of one: items points at the parameter itself, which
    // lives as long as this call.
    if (kl_is_type_word(classes)) {
        items = &classes;
        n = 1;
    } else if (kl_is_obj(classes) && kl_type_of(classes) == &kl_type_tuple) {
        items = kl_ptr<const kl_tuple_rec_t>(classes)->items;
        n = kl_ptr<const kl_tuple_rec_t>(classes)->len;
    } else {
        kl_throw_type_error(KL_MSG("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < n; i++) {
        kl_value_t c = items[i];
        // object matches whatever `type` is, so no walk through the bases is needed.
        if (c == kl_obj(&kl_type_object)) return KL_TRUE;
        if (kl_is_type_word(c) && kl_type_is_sub(type, kl_ptr<const kl_type_t>(c))) return KL_TRUE;
    }
    // Reached for an empty tuple too, which matches nothing.
    return KL_FALSE;
}

kl_value_t kl_builtins_isinstance(kl_value_t obj, kl_value_t classes) {
    return kl_subclass_check(kl_obj(kl_type_of(obj)), classes);
}

kl_value_t kl_builtins_issubclass(kl_value_t cls, kl_value_t classes) {
    // isinstance needs no such test, since kl_type_of yields a type; here cls comes straight from
    // the caller.
    if (!kl_is_type_word(cls)) kl_throw_type_error(KL_MSG("issubclass() arg 1 must be a class"));
    return kl_subclass_check(cls, classes);
}

KL_CFUNC_2(kl_builtins_isinstance_obj, kl_builtins_isinstance);
KL_CFUNC_2(kl_builtins_issubclass_obj, kl_builtins_issubclass);
