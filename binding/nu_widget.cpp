// Widget wrappers: one Python object per toolkit object, found through the
// object's user_data field, cleared by a delete hook when the toolkit
// deletes the object; the widget types' constructor, cast, equality and
// buffer; and the script's own user data, kept in the wrapper.
#include "binding/nu_binding.h"
#include "core/containers.h"
#include "core/gc.h"
#include "toolkit/core/nu_obj.h"
#include <string.h>

// The first wrapper an object's user_data holds, once the heap confirms that
// the word starts a live wrapper of this very object.
static kl_nu_widget_t *kl_nu_first_wrapper(nu_obj_t *obj) {
    void *ud = obj->user_data;
    if (!kl_nu_heap_object_is(ud, nullptr)) return nullptr;
    kl_nu_widget_t *w = static_cast<kl_nu_widget_t *>(ud);
    return w->obj == obj && w->first == w ? w : nullptr;
}

static void kl_nu_widget_deleted_cb(nu_event_t *e) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(nu_event_get_current_target(e));
    if (obj == nullptr) return;
    kl_nu_widget_t *w = kl_nu_first_wrapper(obj);
    if (w != nullptr) {
        w->obj = nullptr;
        obj->user_data = nullptr;
    }
}

static const kl_type_t *kl_nu_type_of_class(const nu_obj_class_t *cls) {
    for (const kl_nu_class_map_entry_t *e = kl_nu_class_map; e->cls != nullptr; e++)
        if (e->cls == cls) return e->type;
    return kl_nu_obj_type;
}

static kl_nu_widget_t *kl_nu_wrapper_new(const kl_type_t *type, nu_obj_t *obj, kl_nu_widget_t *first) {
    kl_nu_widget_t *w = kl_ptr<kl_nu_widget_t>(kl_new_instance(sizeof(kl_nu_widget_t), type));
    w->obj = obj;
    w->callbacks = KL_NULL;
    w->user_data = KL_NULL;
    w->first = first != nullptr ? first : w;
    return w;
}

kl_value_t kl_nu_obj_to_wrapper(nu_obj_t *obj) {
    if (obj == nullptr) return KL_NONE;
    kl_nu_widget_t *w = kl_nu_first_wrapper(obj);
    if (w != nullptr) return kl_obj(w);
    w = kl_nu_wrapper_new(kl_nu_type_of_class(nu_obj_get_class(obj)), obj, nullptr);
    obj->user_data = w;
    nu_obj_add_event_cb(obj, kl_nu_widget_deleted_cb, NU_EVENT_DELETE, nullptr);
    return kl_obj(w);
}

static inline bool kl_nu_is_wrapper(kl_value_t v) {
    return kl_is_obj(v) && KL_TYPE_SLOT(kl_type_of(v), get_buffer) == kl_nu_widget_get_buffer;
}

KL_TYPE(kl_type_NuReferenceError, KLQ_NuReferenceError, 0, (construct, kl_exc_construct), (print, kl_exc_print),
        (attribute, kl_exc_attribute), (base, &kl_type_Exception));

[[noreturn]] static void kl_nu_deleted() {
    kl_throw_msg(&kl_type_NuReferenceError, KL_MSG("the referenced object was deleted"));
}

// The live object of a wrapper: a further wrapper asks the first one, which
// the delete hook cleared.
static nu_obj_t *kl_nu_live_obj(kl_nu_widget_t *w) {
    if (w->obj == nullptr || (w->first != nullptr && w->first->obj == nullptr)) {
        w->obj = nullptr;
        kl_nu_deleted();
    }
    return w->obj;
}

nu_obj_t *kl_nu_wrapper_to_obj(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    kl_value_t n = kl_nu_native_instance(value);
    if (!kl_nu_is_wrapper(n)) return nullptr;
    return kl_nu_live_obj(kl_ptr<kl_nu_widget_t>(n));
}

kl_value_t kl_nu_widget_make_new(const kl_nu_function_t *create, const kl_type_t *type, size_t n_args, size_t n_kw,
                                 const kl_value_t *args) {
    kl_value_t r;
    if (n_args == 0 && n_kw == 0) {
        kl_value_t none = KL_NONE;
        r = kl_invoke(kl_obj(create), 1, 0, &none);
    } else {
        r = kl_invoke(kl_obj(create), n_args, n_kw, args);
    }
    if (r == KL_NONE || kl_type_of(r) == type) return r;
    kl_nu_widget_t *first = kl_ptr<kl_nu_widget_t>(r);
    return kl_obj(kl_nu_wrapper_new(type, first->obj, first));
}

// The toolkit class a widget type stands for (a Python subclass stands for
// its native widget type); null for a type outside the class map.
static const nu_obj_class_t *kl_nu_class_of_type(const kl_type_t *type) {
    if (type->flags & KL_TF_USER_CLASS) {
        const kl_type_t *native = nullptr;
        if (kl_class_count_native_bases(type, &native) == 0 || native == nullptr) return nullptr;
        type = native;
    }
    for (const kl_nu_class_map_entry_t *e = kl_nu_class_map; e->cls != nullptr; e++)
        if (e->type == type) return e->cls;
    return nullptr;
}

// True when p is a toolkit object alive now. It must start a live heap block
// large enough for an object; one whose user_data is its own first wrapper
// is live (the delete hook clears both), any other must be found in the
// displays' object trees.
static bool kl_nu_is_live_obj(const void *p) {
    void *head = nullptr;
    if (kl_heap_block_containing(p, &head) < sizeof(nu_obj_t) || head != p) return false;
    nu_obj_t *obj = static_cast<nu_obj_t *>(const_cast<void *>(p));
    return kl_nu_first_wrapper(obj) != nullptr || nu_obj_is_valid(obj);
}

// nuzo.<widget>.__cast__(value): a wrapper of the class over the value's
// object, tied to the object's first wrapper. The object's
// class must derive from the type's class, or a call through the new wrapper
// would read the object as another widget's record; a raw pointer must be a
// live toolkit object.
static kl_value_t kl_nu_widget_cast(kl_value_t type, kl_value_t value) {
    kl_nu_widget_t *first = nullptr;
    kl_value_t n = kl_nu_native_instance(value);
    nu_obj_t *obj;
    if (kl_nu_is_wrapper(n)) {
        obj = kl_nu_live_obj(kl_ptr<kl_nu_widget_t>(n));
        first = kl_ptr<kl_nu_widget_t>(n)->first;
    } else {
        obj = static_cast<nu_obj_t *>(kl_nu_value_to_pointer(value));
        if (obj == nullptr) return KL_NONE;
        if (!kl_nu_is_live_obj(obj)) kl_throw_type_error(KL_MSG("the pointer is not a live toolkit object"));
        // Seen by the binding from now on, so that the delete hook reaches
        // every wrapper cast over it.
        first = kl_ptr<kl_nu_widget_t>(kl_nu_obj_to_wrapper(obj));
    }
    const kl_type_t *t = kl_ptr<const kl_type_t>(type);
    const nu_obj_class_t *cls = kl_nu_class_of_type(t);
    if (cls != nullptr && !nu_obj_has_class(obj, cls)) {
        const char *have = obj->obj_class->name != nullptr ? obj->obj_class->name : "toolkit";
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("cannot cast an object of class %s to %s"), have, cls->name);
    }
    return kl_obj(kl_nu_wrapper_new(t, obj, first));
}
static KL_CFUNC_2(kl_nu_widget_cast_fun, kl_nu_widget_cast);
constinit const kl_static_class_method_t kl_nu_widget_cast_obj = {{&kl_type_classmethod},
                                                                  (kl_value_t)&kl_nu_widget_cast_fun};

kl_value_t kl_nu_widget_binary_op(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op != KL_BIN_EQ && op != KL_BIN_NE) return KL_NULL;
    bool eq = kl_is_obj(rhs) && kl_type_of(rhs) == kl_type_of(lhs) &&
              kl_ptr<kl_nu_widget_t>(lhs)->obj == kl_ptr<kl_nu_widget_t>(rhs)->obj;
    return kl_bool(op == KL_BIN_EQ ? eq : !eq);
}

int kl_nu_widget_get_buffer(kl_value_t obj, kl_bufview_t *view, unsigned) {
    kl_nu_widget_t *w = kl_ptr<kl_nu_widget_t>(obj);
    if (w->obj != nullptr && w->first != nullptr && w->first->obj == nullptr) w->obj = nullptr;
    view->buf = &w->obj;
    view->len = sizeof w->obj;
    view->typecode = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The script's user data: kept in the first wrapper, never in the object's
// user_data field (which holds the wrapper).

static kl_nu_widget_t *kl_nu_user_data_holder(kl_value_t self) {
    nu_obj_t *obj = kl_nu_wrapper_to_obj(self);
    if (obj == nullptr) kl_throw_type_error(KL_MSG("expected a widget"));
    return kl_ptr<kl_nu_widget_t>(kl_nu_obj_to_wrapper(obj));
}

static kl_value_t kl_nu_w_set_user_data(size_t, const kl_value_t *args, const void *) {
    kl_nu_user_data_holder(args[0])->user_data = args[1];
    return KL_NONE;
}

static kl_value_t kl_nu_w_get_user_data(size_t, const kl_value_t *args, const void *) {
    kl_value_t v = kl_nu_user_data_holder(args[0])->user_data;
    return v == KL_NULL ? KL_NONE : v;
}

constinit const kl_nu_function_t kl_nu_obj_set_user_data_rec = {&kl_nu_method_type, 2, kl_nu_w_set_user_data,
                                                                (const void *)&nu_obj_set_user_data};
constinit const kl_nu_function_t kl_nu_obj_get_user_data_rec = {&kl_nu_method_type, 1, kl_nu_w_get_user_data,
                                                                (const void *)&nu_obj_get_user_data};
