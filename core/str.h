// The str and bytes types: constructors, accessors, printing and the byte
// string helpers their methods and the formatting code share.
#pragma once

#include "kelbo.h"
#include "obj.h"

kl_value_t kl_strobj_copy_new(const kl_type_t *type, const char *data, size_t len);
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

// Formatting: str.format's function record and the % operator.
struct kl_cfunc_var_t;
extern const kl_cfunc_var_t kl_str_format_obj;
kl_value_t kl_str_modulo(kl_value_t fmt, kl_value_t args);
