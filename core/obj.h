// The generic object protocol over value words.
#pragma once

#include "kelbo.h"

// Built-in types that the core refers to everywhere. Types not yet complete
// carry only the slots the runtime needs so far.
extern const kl_type_t kl_type_int, kl_type_bool, kl_type_NoneType, kl_type_str, kl_type_bytes,
    kl_type_tuple, kl_type_list, kl_type_dict, kl_type_float, kl_type_singleton;
extern const kl_tuple_rec_t kl_const_empty_tuple;

struct kl_singleton_t {
    kl_objhead_t base;
    kl_qstr_t name;
};
extern const kl_singleton_t kl_const_ellipsis, kl_const_notimplemented;

// The types of the words that are not pointers, by their low four bits.
extern const kl_type_t *const kl_word_types[16];
// Inline: nearly every operation asks it first.
inline const kl_type_t *kl_type_of(kl_value_t v) {
    if (kl_is_obj(v)) return kl_ptr<kl_objhead_t>(v)->type;
    return kl_word_types[v & 15];
}
const char *kl_type_name(kl_value_t v);
kl_value_t kl_new_instance(size_t size, const kl_type_t *type);
kl_value_t kl_new_instance_final(size_t size, const kl_type_t *type);
void kl_value_print(const kl_printer_t *printer, kl_value_t v, int kind);
void kl_value_print_out(kl_value_t v, int kind);
bool kl_value_callable(kl_value_t v);
bool kl_value_truth(kl_value_t v);
kl_value_t kl_values_compare_eq(int op, kl_value_t lhs, kl_value_t rhs);
bool kl_values_equal(kl_value_t lhs, kl_value_t rhs);
bool kl_value_to_int_opt(kl_value_t v, kl_int_t *out);
kl_int_t kl_value_to_int(kl_value_t v);
kl_int_t kl_value_to_int_wrap(kl_value_t v);
bool kl_value_to_double_opt(kl_value_t v, double *out);
double kl_value_to_double(kl_value_t v);
bool kl_value_to_complex_opt(kl_value_t v, double *re, double *im);
void kl_value_to_complex(kl_value_t v, double *re, double *im);
void kl_value_items(kl_value_t v, size_t *n, kl_value_t **items);
void kl_value_items_exact(kl_value_t v, size_t n, kl_value_t **items);
size_t kl_value_index(const kl_type_t *type, size_t len, kl_value_t index, bool bounded);
kl_value_t kl_builtins_id(kl_value_t v);
kl_value_t kl_value_len_opt(kl_value_t v);
kl_value_t kl_builtins_len(kl_value_t v);
kl_value_t kl_value_subscript(kl_value_t obj, kl_value_t index, kl_value_t value);
bool kl_value_get_view(kl_value_t obj, kl_bufview_t *view, unsigned flags);
kl_value_t kl_return_self(kl_value_t v);
bool kl_smallint_mul_spills(kl_int_t a, kl_int_t b);
kl_int_t kl_smallint_pymod(kl_int_t a, kl_int_t b);
kl_int_t kl_smallint_pyfloordiv(kl_int_t a, kl_int_t b);

// Operator codes (runtime core).
enum kl_unary_code_t : int {
    KL_UNARY_POS, KL_UNARY_NEG, KL_UNARY_INVERT, KL_UNARY_NOT, KL_UNARY_BOOL, KL_UNARY_LEN,
    KL_UNARY_HASH, KL_UNARY_ABS, KL_UNARY_INT, KL_UNARY_FLOAT, KL_UNARY_COMPLEX, KL_UNARY_SIZEOF,
};
enum kl_binary_code_t : int {
    KL_BIN_LT, KL_BIN_GT, KL_BIN_EQ, KL_BIN_LE, KL_BIN_GE, KL_BIN_NE, KL_BIN_IN, KL_BIN_IS,
    KL_BIN_EXC_MATCH,
    KL_BIN_INPLACE_OR, KL_BIN_INPLACE_XOR, KL_BIN_INPLACE_AND, KL_BIN_INPLACE_LSHIFT,
    KL_BIN_INPLACE_RSHIFT, KL_BIN_INPLACE_ADD, KL_BIN_INPLACE_SUB, KL_BIN_INPLACE_MUL,
    KL_BIN_INPLACE_MATMUL, KL_BIN_INPLACE_FLOORDIV, KL_BIN_INPLACE_TRUEDIV, KL_BIN_INPLACE_MOD,
    KL_BIN_INPLACE_POW,
    KL_BIN_OR, KL_BIN_XOR, KL_BIN_AND, KL_BIN_LSHIFT, KL_BIN_RSHIFT, KL_BIN_ADD, KL_BIN_SUB,
    KL_BIN_MUL, KL_BIN_MATMUL, KL_BIN_FLOORDIV, KL_BIN_TRUEDIV, KL_BIN_MOD, KL_BIN_POW,
    KL_BIN_DIVMOD, KL_BIN_CONTAINS,
    KL_BIN_REVERSE_OR, KL_BIN_REVERSE_XOR, KL_BIN_REVERSE_AND, KL_BIN_REVERSE_LSHIFT,
    KL_BIN_REVERSE_RSHIFT, KL_BIN_REVERSE_ADD, KL_BIN_REVERSE_SUB, KL_BIN_REVERSE_MUL,
    KL_BIN_REVERSE_MATMUL, KL_BIN_REVERSE_FLOORDIV, KL_BIN_REVERSE_TRUEDIV, KL_BIN_REVERSE_MOD,
    KL_BIN_REVERSE_POW,
};
static_assert(KL_BIN_REVERSE_POW == 49);

// The orderings and equalities of two numbers of one kind (tagged small-int
// words order as their values do); null for any other operation code.
template <typename T>
inline kl_value_t kl_compare_numbers(int code, T a, T b) {
    switch (code) {
        case KL_BIN_LT: return kl_bool(a < b);
        case KL_BIN_GT: return kl_bool(a > b);
        case KL_BIN_EQ: return kl_bool(a == b);
        case KL_BIN_LE: return kl_bool(a <= b);
        case KL_BIN_GE: return kl_bool(a >= b);
        case KL_BIN_NE: return kl_bool(a != b);
        default: return KL_NULL;
    }
}

// The common float operations on two doubles: true with the result in *r,
// false for the operations (and the division by zero, the power of a base
// that is not positive) that the slots decide.
inline bool kl_float_arith(int code, double a, double b, double *r) {
    switch (code) {
        case KL_BIN_ADD:
        case KL_BIN_INPLACE_ADD: *r = a + b; return true;
        case KL_BIN_SUB:
        case KL_BIN_INPLACE_SUB: *r = a - b; return true;
        case KL_BIN_MUL:
        case KL_BIN_INPLACE_MUL: *r = a * b; return true;
        case KL_BIN_TRUEDIV:
        case KL_BIN_INPLACE_TRUEDIV:
            if (b == 0.0) return false;
            *r = a / b;
            return true;
        case KL_BIN_POW:
        case KL_BIN_INPLACE_POW:
            // A positive base has a real power and no error.
            if (!(a > 0.0)) return false;
            *r = __builtin_pow(a, b);
            return true;
        default: return false;
    }
}

// Runtime core operations used by the foundation. Until the runtime core is
// built these dispatch straight to the type slots.
kl_value_t kl_apply_unary(int op, kl_value_t v);
kl_value_t kl_apply_binary(int op, kl_value_t lhs, kl_value_t rhs);
// Prints "CATEGORY: message" and a newline to standard error; a null
// category is "Warning". The message is a printf-style format.
void kl_warn(const char *category, const char *fmt, ...);

// Small constructors used by the foundation (str, tuple and list grow into
// full types later).
kl_value_t kl_str_make(const char *data, size_t len);
kl_value_t kl_tuple_make(size_t n, const kl_value_t *items);
void kl_list_setup(kl_list_rec_t *list, size_t n);
kl_value_t kl_list_make(size_t n, const kl_value_t *items);
kl_value_t kl_list_push(kl_value_t list, kl_value_t item);
kl_value_t kl_dict_make(size_t n);
const uint8_t *kl_str_data(kl_value_t s, size_t *len);  // str (interned or heap) or bytes
// The characters of a str's text (data, len); those of long texts are
// remembered (str.cpp).
constexpr size_t KL_TEXT_POS_MIN = 256;
size_t kl_utf8_char_count(const uint8_t *s, size_t len);
size_t kl_str_char_count_long(kl_value_t s, const uint8_t *data, size_t len);
inline size_t kl_str_char_count(kl_value_t s, const uint8_t *data, size_t len) {
    return len < KL_TEXT_POS_MIN ? kl_utf8_char_count(data, len) : kl_str_char_count_long(s, data, len);
}

kl_value_t kl_bytes_make(const char *data, size_t len);
bool kl_str_equal(kl_value_t a, kl_value_t b);                   // two str or two bytes values
// The binary operation shared by str and bytes; a heap object whose type has
// it is a string object.
kl_value_t kl_text_binary(int op, kl_value_t lhs, kl_value_t rhs);

// float objects.
struct kl_boxed_float_t {
    kl_objhead_t base;
    double value;
};
kl_value_t kl_float_box(double value);
void *kl_heap_alloc(size_t size, unsigned flags);
void *kl_heap_alloc_block();
[[noreturn]] void kl_throw_no_memory(size_t size);
static_assert(sizeof(kl_boxed_float_t) <= 32, "a float takes one heap block");
// What kl_float_box does, inline for the machine's float operations.
inline kl_value_t kl_float_box_inline(double value) {
    kl_boxed_float_t *f = static_cast<kl_boxed_float_t *>(kl_heap_alloc_block());
    if (__builtin_expect(f == nullptr, 0)) kl_throw_no_memory(sizeof(kl_boxed_float_t));
    f->base.type = &kl_type_float;
    f->value = value;
    return kl_obj(f);
}

// A float, not of a subclass.
inline bool kl_is_exact_float(kl_value_t v) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_float;
}

// A small int as a double when the conversion is exact (|i| <= 2**53);
// larger ones take the slots, which decide how they round.
inline bool kl_small_as_double(kl_value_t v, double *out) {
    if (!kl_is_small(v)) return false;
    kl_int_t i = kl_small_get(v);
    if (i < -((kl_int_t)1 << 53) || i > ((kl_int_t)1 << 53)) return false;
    *out = (double)i;
    return true;
}

// Both operands as doubles when one is an exact float and the other an
// exact float or a small int: the operands of the float fast paths, whose
// common operations on the doubles give what the slots give.
inline bool kl_float_pair(kl_value_t lhs, kl_value_t rhs, double *a, double *b) {
    if (kl_is_exact_float(lhs)) {
        *a = kl_ptr<kl_boxed_float_t>(lhs)->value;
        if (kl_is_exact_float(rhs)) {
            *b = kl_ptr<kl_boxed_float_t>(rhs)->value;
            return true;
        }
        return kl_small_as_double(rhs, b);
    }
    if (!kl_is_exact_float(rhs)) return false;
    *b = kl_ptr<kl_boxed_float_t>(rhs)->value;
    return kl_small_as_double(lhs, a);
}

// Integers from machine words: a small int when the value fits.
kl_value_t kl_int_from_word(kl_int_t value);
kl_value_t kl_int_from_uword(kl_uint_t value);

// The print record of the JSON print kind: a printer followed by the item
// and key separator texts that list, tuple and dict printing use.
struct kl_json_print_t {
    kl_printer_t printer;
    const char *item_sep;
    const char *key_sep;
};
