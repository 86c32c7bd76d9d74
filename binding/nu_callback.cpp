// Callbacks: a Python callable registered for a C callback place is kept in
// a callbacks dict under the place's key, and the toolkit gets the place's
// trampoline; the dict is found again through the C user data the toolkit
// hands the trampoline. The nesting counter tells Python code that a
// toolkit callback is running.
#include "binding/nu_binding.h"
#include "core/containers.h"
#include "core/map.h"
#include "core/gc.h"
#include "core/print.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_obj.h"
#include <string.h>

constinit int32_t kl_nu_nesting = 0;

extern const kl_type_t kl_nu_st__nu_kl_int_wrapper, kl_nu_st_nu_display_t, kl_nu_st_nu_indev_t;
constinit const kl_nu_struct_ref_t kl_nu_nesting_ref = {&kl_nu_st__nu_kl_int_wrapper, &kl_nu_nesting};

// The dict a user data stands for; null when it gives none. A word that the
// heap does not confirm as a dict or a widget wrapper is refused.
static kl_value_t kl_nu_dict_of(const void *user_data, bool raise) {
    if (user_data == nullptr) return KL_NULL;
    if (kl_nu_heap_object_is(user_data, &kl_type_dict)) return kl_obj(user_data);
    if (kl_nu_heap_object_is(user_data, nullptr)) {
        kl_nu_widget_t *w = static_cast<kl_nu_widget_t *>(const_cast<void *>(user_data));
        if (w->callbacks == KL_NULL) w->callbacks = kl_dict_make(0);
        return w->callbacks;
    }
    if (!raise) return KL_NULL;
    kl_throw_msg(&kl_type_SyntaxError, KL_MSG("user_data argument must be either a dict or None"));
}

kl_value_t kl_nu_callbacks_dict_of(const void *user_data) { return kl_nu_dict_of(user_data, true); }

void *kl_nu_register_callback(kl_value_t value, const void *trampoline, kl_qstr_t key, void **slot) {
    if (!kl_value_callable(value)) return kl_nu_value_to_pointer(value);
    if (slot == nullptr) kl_throw_type_error(KL_MSG("no record to hold the callback"));
    if (*slot == nullptr) *slot = kl_ptr(kl_dict_make(1));
    kl_value_t dict = kl_nu_callbacks_dict_of(*slot);
    kl_dict_put(dict, kl_qstr_value(key), value);
    return const_cast<void *>(trampoline);
}

kl_value_t kl_nu_callback_field_get(const kl_nu_function_t *tmpl, const void *pointer, const void *trampoline,
                                    kl_qstr_t key, const void *user_data) {
    if (pointer == nullptr) return KL_NONE;
    if (trampoline != nullptr && pointer == trampoline) {
        kl_value_t dict = kl_nu_callbacks_dict_of(user_data);
        if (dict != KL_NULL) return kl_dict_fetch(dict, kl_qstr_value(key));
    }
    if (tmpl == nullptr) return kl_nu_blob_wrap(pointer);
    kl_nu_function_t *f = kl_new<kl_nu_function_t>();
    *f = *tmpl;
    f->function = pointer;
    return kl_obj(f);
}

kl_value_t kl_nu_tramp_invoke(const void *user_data, kl_qstr_t key, size_t n_args, const kl_value_t *args,
                              bool counted) {
    kl_value_t dict = kl_nu_callbacks_dict_of(user_data);
    if (counted) kl_nu_nesting++;
    if (dict == KL_NULL) kl_throw_with_arg(&kl_type_KeyError, kl_qstr_value(key));
    kl_value_t fun = kl_dict_fetch(dict, kl_qstr_value(key));
    kl_value_t r = kl_invoke(fun, n_args, 0, args);
    if (counted) kl_nu_nesting--;
    return r;
}

void kl_nu_tramp_print(kl_value_t exc) { kl_exc_print_trace(&kl_stdout_printer, exc); }

void kl_nu_tramp_failed(kl_value_t exc, int32_t nesting) {
    kl_nu_nesting = nesting;
    kl_nu_tramp_print(exc);
}

// ---------------------------------------------------------------------------
// Removal by a Python callable: the descriptors that add_event_cb made with
// that callable (its trampoline, and the callable under its key in the
// descriptor's dict).

static const void *kl_nu_place_trampoline(kl_qstr_t key) {
    for (const kl_nu_place_t *p = kl_nu_places; p->trampoline != nullptr; p++)
        if (p->key == key) return p->trampoline;
    return nullptr;
}

// Whether a descriptor calls the callable through the trampoline of key.
static bool kl_nu_dsc_calls(nu_event_dsc_t *dsc, kl_qstr_t key, kl_value_t cb) {
    const void *tramp = kl_nu_place_trampoline(key);
    if (tramp == nullptr || (const void *)dsc->cb != tramp) return false;
    kl_value_t dict = kl_nu_dict_of(dsc->user_data, false);
    if (dict == KL_NULL) return false;
    kl_hashmap_slot_t *s = kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(dict)->map, kl_qstr_value(key), KL_SEEK_FIND);
    return s != nullptr && (s->value == cb || kl_values_equal(s->value, cb));
}

// Removes the descriptors of a list that call cb (a callable: registered
// under key; else a C function pointer) with the user data given, any user
// data when none is (add_event_cb made a dict for None), at most one unless
// all. Answers the count removed.
static uint32_t kl_nu_remove_cb(nu_event_list_t *list, kl_qstr_t key, kl_value_t cb, const kl_value_t *ud, bool all) {
    if (list == nullptr) return 0;
    bool callable = kl_value_callable(cb);
    void *c_cb = callable ? nullptr : kl_nu_value_to_pointer(cb);
    bool any_ud = ud == nullptr || (callable && *ud == KL_NONE);
    void *want = any_ud ? nullptr : kl_nu_value_to_pointer(*ud);
    uint32_t removed = 0;
    for (int32_t i = (int32_t)nu_event_get_count(list) - 1; i >= 0; i--) {
        nu_event_dsc_t *dsc = nu_event_get_dsc(list, (uint32_t)i);
        bool match = callable ? kl_nu_dsc_calls(dsc, key, cb) : (void *)dsc->cb == c_cb;
        if (!match || (!any_ud && dsc->user_data != want)) continue;
        if (nu_event_remove(list, (uint32_t)i)) removed++;
        if (!all) break;
    }
    return removed;
}

static nu_event_list_t *kl_nu_obj_events(kl_value_t self) {
    nu_obj_t *obj = kl_nu_wrapper_to_obj(self);
    if (obj == nullptr) kl_throw_type_error(KL_MSG("expected a widget"));
    return obj->spec_attr != nullptr ? &obj->spec_attr->event_list : nullptr;
}

static kl_value_t kl_nu_w_remove_event_cb(size_t, const kl_value_t *args, const void *) {
    return kl_bool(kl_nu_remove_cb(kl_nu_obj_events(args[0]), KLQ_nu_obj_add_event_cb_event_cb, args[1], nullptr,
                                   false) != 0);
}

static kl_value_t kl_nu_w_remove_event_cb_with_user_data(size_t, const kl_value_t *args, const void *) {
    return kl_int_from_uword(
        kl_nu_remove_cb(kl_nu_obj_events(args[0]), KLQ_nu_obj_add_event_cb_event_cb, args[1], &args[2], true));
}

static kl_value_t kl_nu_w_display_remove_event_cb_with_user_data(size_t, const kl_value_t *args, const void *) {
    nu_display_t *d = static_cast<nu_display_t *>(kl_nu_struct_data_of(args[0], &kl_nu_st_nu_display_t));
    if (d == nullptr) kl_throw_type_error(KL_MSG("expected a display"));
    return kl_int_from_uword(
        kl_nu_remove_cb(&d->event_list, KLQ_nu_display_add_event_cb_event_cb, args[1], &args[2], true));
}

static kl_value_t kl_nu_w_indev_remove_event_cb_with_user_data(size_t, const kl_value_t *args, const void *) {
    nu_indev_t *d = static_cast<nu_indev_t *>(kl_nu_struct_data_of(args[0], &kl_nu_st_nu_indev_t));
    if (d == nullptr) kl_throw_type_error(KL_MSG("expected an input device"));
    return kl_int_from_uword(
        kl_nu_remove_cb(&d->event_list, KLQ_nu_indev_add_event_cb_event_cb, args[1], &args[2], true));
}

constinit const kl_nu_function_t kl_nu_obj_remove_event_cb_rec = {&kl_nu_method_type, 2, kl_nu_w_remove_event_cb,
                                                                  (const void *)&nu_obj_remove_event_cb};
constinit const kl_nu_function_t kl_nu_obj_remove_event_cb_with_user_data_rec = {
    &kl_nu_method_type, 3, kl_nu_w_remove_event_cb_with_user_data,
    (const void *)&nu_obj_remove_event_cb_with_user_data};
constinit const kl_nu_function_t kl_nu_display_remove_event_cb_with_user_data_rec = {
    &kl_nu_method_type, 3, kl_nu_w_display_remove_event_cb_with_user_data, (const void *)&nu_display_add_event_cb};
constinit const kl_nu_function_t kl_nu_indev_remove_event_cb_with_user_data_rec = {
    &kl_nu_method_type, 3, kl_nu_w_indev_remove_event_cb_with_user_data, (const void *)&nu_indev_add_event_cb};
