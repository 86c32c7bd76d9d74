// The nuzo binding: function records over toolkit C functions, the call
// slot that checks their argument count, and the tables generated from the
// toolkit's headers (tools/gen_nuzo.py).
#pragma once

#include "core/kelbo.h"
#include "core/exc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/class.h"

struct kl_nu_function_t;
// Converts args[0 .. n_args - 1] to the C parameters of function, calls it
// and converts its result. One wrapper serves every C function of its
// signature.
typedef kl_value_t (*kl_nu_call_wrapper)(size_t n_args, const kl_value_t *args, const void *function);

// A constant record per bound toolkit function (four words).
struct kl_nu_function_t {
    const kl_type_t *type;
    size_t n_args;
    kl_nu_call_wrapper wrapper;
    const void *function;
};
static_assert(sizeof(kl_nu_function_t) == 32);

extern const kl_type_t kl_nu_function_type;
extern const kl_type_t kl_nu_method_type;

kl_value_t kl_nu_function_call(kl_value_t self, size_t n_args, size_t n_kw, const kl_value_t *args);
int kl_nu_function_get_buffer(kl_value_t self, kl_bufview_t *view, unsigned flags);

// ---------------------------------------------------------------------------
// Struct references, Blob and C_Array

// A reference to a C record (or a Blob: an opaque pointer). The data is the
// toolkit's own memory or a heap block made by the struct constructor.
struct kl_nu_struct_ref_t {
    const kl_type_t *type;
    void *data;
};
// A pointer to a run of integers of one width and signedness.
struct kl_nu_c_array_t {
    const kl_type_t *type;
    void *data;
    size_t elem_size;
    uint8_t is_signed;
};

extern const kl_type_t kl_nu_Struct_type, kl_nu_Blob_type, kl_nu_C_Array_type, kl_type_NuReferenceError;
extern const kl_nu_struct_ref_t kl_nu_null_struct;
// The class method __cast__ of the struct types.
extern const kl_static_class_method_t kl_nu_struct_cast_obj;

// Slots shared by the generated struct, enumeration and widget types.
kl_value_t kl_nu_struct_make_new(const kl_type_t *type, size_t n_args, size_t n_kw, const kl_value_t *args);
void kl_nu_type_print(const kl_printer_t *printer, kl_value_t obj, int kind);
kl_value_t kl_nu_data_binary(int op, kl_value_t lhs, kl_value_t rhs);
int kl_nu_data_get_buffer(kl_value_t obj, kl_bufview_t *view, unsigned flags);
kl_value_t kl_nu_struct_subscr(kl_value_t obj, kl_value_t index, kl_value_t value);
void kl_nu_generic_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);

// Conversions between Python values and C records and pointers.
kl_value_t kl_nu_struct_wrap(const kl_type_t *type, const void *data);
kl_value_t kl_nu_blob_wrap(const void *data);
kl_value_t kl_nu_cast_to_type(kl_value_t value, const kl_type_t *type);
kl_nu_struct_ref_t *kl_nu_struct_unwrap(kl_value_t value);
void *kl_nu_struct_data_of(kl_value_t value, const kl_type_t *type);
// A record taken by value: None and NULL references are refused.
void kl_nu_struct_copy_in(kl_value_t value, const kl_type_t *type, void *dst, size_t size);
kl_value_t kl_nu_copy_value(const kl_type_t *type, const void *src, size_t size);
kl_value_t kl_nu_native_instance(kl_value_t value);
void *kl_nu_value_to_pointer(kl_value_t value);
const char *kl_nu_str_to_c(kl_value_t value);
kl_value_t kl_nu_str_from_c(const char *text);
uint64_t kl_nu_int_to_u64(kl_value_t value);
void *kl_nu_sequence_to_c_array(kl_value_t value, size_t elem_size);
// A run of records from a sequence of references or dicts (a new heap block);
// a value without a length gives its pointer.
void *kl_nu_seq_to_rec_array(kl_value_t value, const kl_type_t *type, size_t size);
// Whether a value is a str, bytes, bytearray or memoryview (passed as its memory).
bool kl_nu_is_text_or_buffer(kl_value_t v);
// The buttons of a key map (its texts other than row breaks, up to the end).
size_t kl_nu_map_button_count(const void *map);
// An array of C texts from a sequence of at least `need` texts, ending with a
// NULL entry after the last item; each text is one the toolkit may keep
// (kl_nu_str_keep), and a None ends a list that may end early (need 0). A
// value without a length, or a text or buffer, gives its pointer.
const char **kl_nu_seq_to_str_run(kl_value_t value, size_t need);
// A text the toolkit keeps: interned, or a copy the collector keeps.
const char *kl_nu_str_keep(kl_value_t value);
// The same for image sources: each item is checked as by
// kl_nu_check_image_src, and None is refused (ValueError).
const void **kl_nu_seq_to_src_array(kl_value_t value);
kl_value_t kl_nu_c_array_from_pointer(const void *data, size_t elem_size, bool is_signed);
size_t kl_nu_struct_size_of(const kl_type_t *type);
bool kl_nu_is_struct_type(const kl_type_t *type);
// Raises TypeError when a reference shows constant data.
void kl_nu_check_writable(kl_value_t ref);
// Raises ValueError when count elements of size bytes do not fit in the
// buffer the value gives.
void kl_nu_check_count(kl_value_t buffer, unsigned __int128 count, size_t size);
// Raises ValueError for a str, bytes or bytearray image source whose first
// byte is below 0x20: only descriptor references make in-memory sources.
void kl_nu_check_image_src(kl_value_t value);
// Fixed arrays of record fields.
kl_value_t kl_nu_ints_to_list(const void *data, size_t n, size_t elem_size, bool is_signed);
void kl_nu_list_to_ints(kl_value_t value, void *data, size_t n, size_t elem_size);
kl_value_t kl_nu_recs_to_list(const kl_type_t *type, const void *data, size_t n, size_t elem_size);
void kl_nu_list_to_recs(kl_value_t value, const kl_type_t *type, void *data, size_t n, size_t elem_size);
// True when the heap confirms that p starts a live object of the given type
// (any widget wrapper for a null type).
bool kl_nu_heap_object_is(const void *p, const kl_type_t *type);

template <typename T>
constexpr bool kl_nu_is_signed(T) {
    if constexpr (__is_enum(T)) return false;
    else return (T)-1 < (T)0;
}
// The same for what a pointer points to, read from its type alone: the
// pointer may be null.
template <typename T>
constexpr bool kl_nu_points_to_signed(const T *) {
    return kl_nu_is_signed(T{});
}
template <typename T>
inline kl_value_t kl_nu_int_get(T v) {
    if constexpr (__is_enum(T)) return kl_int_from_uword((kl_uint_t)(uint32_t)v);
    else if constexpr ((T)-1 < (T)0) return kl_int_from_word((kl_int_t)v);
    else return kl_int_from_uword((kl_uint_t)v);
}

// ---------------------------------------------------------------------------
// Widget wrappers

struct nu_obj_t;
struct nu_obj_class_t;
// The Python face of a toolkit object. The first wrapper of an object sits
// in the object's user_data field; further wrappers (another requested type,
// __cast__) point at it, so all learn of the object's deletion.
struct kl_nu_widget_t {
    const kl_type_t *type;
    nu_obj_t *obj;              // null once the toolkit deleted the object
    kl_value_t callbacks;       // the callbacks dict, null until needed
    kl_value_t user_data;       // the script's own user data (first wrapper)
    kl_nu_widget_t *first;      // the object's first wrapper (itself for it)
};

struct kl_nu_class_map_entry_t {
    const nu_obj_class_t *cls;
    const kl_type_t *type;
};
extern const kl_nu_class_map_entry_t kl_nu_class_map[];
extern const kl_type_t *const kl_nu_obj_type;
extern const kl_static_class_method_t kl_nu_widget_cast_obj;

kl_value_t kl_nu_obj_to_wrapper(nu_obj_t *obj);
nu_obj_t *kl_nu_wrapper_to_obj(kl_value_t value);
kl_value_t kl_nu_widget_make_new(const kl_nu_function_t *create, const kl_type_t *type, size_t n_args, size_t n_kw,
                                 const kl_value_t *args);
kl_value_t kl_nu_widget_binary_op(int op, kl_value_t lhs, kl_value_t rhs);
int kl_nu_widget_get_buffer(kl_value_t obj, kl_bufview_t *view, unsigned flags);

// The argument converters of the generated wrappers for the commonest
// arguments, with the common case inline and every other case left to the
// full converter (same results, same errors).

// An integer parameter: a small int is its own value.
inline kl_int_t kl_nu_arg_int(kl_value_t v) { return kl_is_small(v) ? kl_small_get(v) : kl_value_to_int(v); }

// A record parameter: a reference of exactly the record's type gives its
// data.
inline void *kl_nu_arg_rec(kl_value_t v, const kl_type_t *type) {
    if (kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == type) return kl_ptr<kl_nu_struct_ref_t>(v)->data;
    return kl_nu_struct_data_of(v, type);
}

// A text parameter: a str or bytes object gives its own bytes.
inline const char *kl_nu_arg_str(kl_value_t v) {
    if (kl_is_obj(v)) {
        const kl_type_t *t = kl_ptr<kl_objhead_t>(v)->type;
        if (t == &kl_type_str || t == &kl_type_bytes)
            return reinterpret_cast<const char *>(kl_ptr<kl_heapstr_t>(v)->data);
    }
    return kl_nu_str_to_c(v);
}

// A widget parameter: a wrapper of a native widget type (not a Python
// subclass) whose object and first wrapper's object are both still there
// gives its object.
inline nu_obj_t *kl_nu_arg_obj(kl_value_t v) {
    if (kl_is_obj(v)) {
        const kl_type_t *t = kl_ptr<kl_objhead_t>(v)->type;
        if (!(t->flags & KL_TF_USER_CLASS) && KL_TYPE_SLOT(t, get_buffer) == kl_nu_widget_get_buffer) {
            const kl_nu_widget_t *w = kl_ptr<const kl_nu_widget_t>(v);
            if (w->obj != nullptr && (w->first == nullptr || w->first->obj != nullptr)) return w->obj;
        }
    }
    return kl_nu_wrapper_to_obj(v);
}

// ---------------------------------------------------------------------------
// Callbacks

extern int32_t kl_nu_nesting;
// The trampoline of each callback place, by key (generated).
struct kl_nu_place_t {
    kl_qstr_t key;
    const void *trampoline;
};
extern const kl_nu_place_t kl_nu_places[];
extern const kl_nu_struct_ref_t kl_nu_nesting_ref;
// Stores a callable under key in the dict that *slot stands for (making
// one when *slot is null) and gives the trampoline; a value that is not
// callable gives its pointer.
void *kl_nu_register_callback(kl_value_t value, const void *trampoline, kl_qstr_t key, void **slot);
// The callbacks dict a C user data stands for: null, a dict, or a widget
// wrapper (its callbacks dict); anything else raises SyntaxError.
kl_value_t kl_nu_callbacks_dict_of(const void *user_data);
kl_value_t kl_nu_callback_field_get(const kl_nu_function_t *tmpl, const void *pointer, const void *trampoline,
                                    kl_qstr_t key, const void *user_data);
// The Python half of a trampoline: the callable under key, called with the
// converted arguments while the nesting counter is raised.
// A trampoline running on a thread of its own is not counted.
kl_value_t kl_nu_tramp_invoke(const void *user_data, kl_qstr_t key, size_t n_args, const kl_value_t *args,
                              bool counted = true);
// After a callable raised: the counter back to its value and the exception
// printed with its traceback.
void kl_nu_tramp_failed(kl_value_t exc, int32_t nesting);
void kl_nu_tramp_print(kl_value_t exc);

// Function records written by hand (placed by the generator).
extern const kl_nu_function_t kl_nu_obj_set_user_data_rec, kl_nu_obj_get_user_data_rec,
    kl_nu_obj_remove_event_cb_rec, kl_nu_obj_remove_event_cb_with_user_data_rec,
    kl_nu_display_remove_event_cb_with_user_data_rec, kl_nu_indev_remove_event_cb_with_user_data_rec;

// Module functions written by hand (placed by the generator's annotations).
extern const kl_nu_function_t kl_nu_init_gc_rec;
// The invalid style-property id as a constant record.
extern const int32_t kl_nu_style_const_prop_id_inv;
