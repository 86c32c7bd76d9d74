// The str and bytes types: constructors, accessors, printing and the byte
// string helpers their methods and the formatting code share.
#pragma once

#include "kelbo.h"
#include "obj.h"

kl_value_t kl_strobj_copy_new(const kl_type_t *type, const char *data, size_t len);
// A str or bytes object of len bytes, not cleared (the hash 0): the caller
// fills it, or shortens its length to the part filled, before any other use.
// The collector never reads a text, so stale bytes in it keep nothing alive.
kl_value_t kl_strobj_new_filled(const kl_type_t *type, size_t len);
void kl_str_set_static(kl_heapstr_t *rec, const char *data, size_t len);
kl_value_t kl_str_interned(const char *data, size_t len);
const char *kl_str_cstr(kl_value_t s);
kl_qstr_t kl_str_to_qstr(kl_value_t s);
kl_qstr_t kl_str_intern_obj(kl_value_t s);
void kl_str_print_quoted(const kl_printer_t *p, const uint8_t *s, size_t len, bool is_bytes);
void kl_str_print_json(const kl_printer_t *p, const uint8_t *s, size_t len);
const uint8_t *kl_bytes_find(const uint8_t *hay, size_t hay_len, const uint8_t *needle, size_t needle_len, int direction);
// A str (valid UTF-8 known) or bytes object over a copy of the text.
kl_value_t kl_text_make_raw(const kl_type_t *type, const char *data, size_t len);
bool kl_is_str(kl_value_t v);
bool kl_is_bytes(kl_value_t v);

kl_value_t kl_str_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_bytes_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_str_subscript(kl_value_t obj, kl_value_t index, kl_value_t value);
kl_value_t kl_bytes_subscript(kl_value_t obj, kl_value_t index, kl_value_t value);
kl_value_t kl_str_iterate(kl_value_t obj, void *buf);
kl_value_t kl_bytes_iterate(kl_value_t obj, void *buf);

// lhs + rhs for exact str or bytes operands, for the instructions that store
// the sum into the local that held lhs (slot: that local's value now); the
// result may be lhs itself, grown in place. Null for other operands.
kl_value_t kl_text_add_local(kl_value_t lhs, kl_value_t rhs, kl_value_t slot);
// Forgets the text remembered for growing in place (kl_state.grow), giving
// its spare room back: a read of the local that holds it.
void kl_text_grow_forget();

// Formatting: str.format's function record and the % operator.
struct kl_cfunc_var_t;
extern const kl_cfunc_var_t kl_str_format_obj;
kl_value_t kl_str_modulo(kl_value_t fmt, kl_value_t args);

// The buffer slot of str and bytes (read-only, typecode 'B').
int kl_text_get_view(kl_value_t obj, kl_bufview_t *view, unsigned flags);
// Hex text of the data of args[0] (separator args[1] when n > 1) as an object
// of the given type.
kl_value_t kl_bytes_hexlify(size_t n, const kl_value_t *args, const kl_type_t *type);
// A bytes (or, for that type, a bytearray) from hex text in a buffer.
kl_value_t kl_bytes_fromhex(const kl_type_t *type, kl_value_t obj);

// The method records the str, bytes and bytearray members share.
struct kl_cfunc_fixed_t;
extern const kl_cfunc_var_t kl_text_find_obj, kl_text_rfind_obj, kl_text_index_obj, kl_text_rindex_obj,
    kl_text_count_obj, kl_text_replace_obj, kl_text_split_obj, kl_text_rsplit_obj, kl_text_startswith_obj,
    kl_text_endswith_obj, kl_text_strip_obj, kl_text_lstrip_obj, kl_text_rstrip_obj, kl_bytes_decode_obj,
    kl_bytes_hex_obj;
extern const kl_cfunc_fixed_t kl_text_join_obj, kl_text_partition_obj, kl_text_rpartition_obj,
    kl_text_center_obj, kl_text_lower_obj, kl_text_upper_obj, kl_text_isspace_obj, kl_text_isalpha_obj,
    kl_text_isdigit_obj, kl_text_isupper_obj, kl_text_islower_obj;
struct kl_static_class_method_t;
extern const kl_static_class_method_t kl_bytes_fromhex_obj;
extern const kl_cfunc_var_t kl_text_splitlines_obj;
#define KL_TEXT_METHOD(q, rec) {kl_qstr_value(q), (kl_value_t)&rec}
#define KL_TEXT_COMMON_METHODS                                                                         \
    KL_TEXT_METHOD(KLQ_find, kl_text_find_obj), KL_TEXT_METHOD(KLQ_rfind, kl_text_rfind_obj),                  \
    KL_TEXT_METHOD(KLQ_index, kl_text_index_obj), KL_TEXT_METHOD(KLQ_rindex, kl_text_rindex_obj),              \
    KL_TEXT_METHOD(KLQ_join, kl_text_join_obj), KL_TEXT_METHOD(KLQ_split, kl_text_split_obj),                  \
    KL_TEXT_METHOD(KLQ_rsplit, kl_text_rsplit_obj), KL_TEXT_METHOD(KLQ_startswith, kl_text_startswith_obj),    \
    KL_TEXT_METHOD(KLQ_endswith, kl_text_endswith_obj), KL_TEXT_METHOD(KLQ_strip, kl_text_strip_obj),          \
    KL_TEXT_METHOD(KLQ_lstrip, kl_text_lstrip_obj), KL_TEXT_METHOD(KLQ_rstrip, kl_text_rstrip_obj),            \
    KL_TEXT_METHOD(KLQ_format, kl_str_format_obj), KL_TEXT_METHOD(KLQ_replace, kl_text_replace_obj),           \
    KL_TEXT_METHOD(KLQ_count, kl_text_count_obj), KL_TEXT_METHOD(KLQ_partition, kl_text_partition_obj),        \
    KL_TEXT_METHOD(KLQ_rpartition, kl_text_rpartition_obj), KL_TEXT_METHOD(KLQ_center, kl_text_center_obj),    \
    KL_TEXT_METHOD(KLQ_lower, kl_text_lower_obj), KL_TEXT_METHOD(KLQ_upper, kl_text_upper_obj),                \
    KL_TEXT_METHOD(KLQ_isspace, kl_text_isspace_obj), KL_TEXT_METHOD(KLQ_isalpha, kl_text_isalpha_obj),        \
    KL_TEXT_METHOD(KLQ_isdigit, kl_text_isdigit_obj), KL_TEXT_METHOD(KLQ_isupper, kl_text_isupper_obj),        \
    KL_TEXT_METHOD(KLQ_islower, kl_text_islower_obj), KL_TEXT_METHOD(KLQ_splitlines, kl_text_splitlines_obj)
