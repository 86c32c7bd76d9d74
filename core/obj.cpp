// The generic object protocol over value words: type-of, printing, truth,
// equality, conversions to machine numbers, length, subscripts, indexing and
// the buffer protocol, and NoneType and the singletons.
#include "obj.h"
#include "class.h"
#include "exc.h"
#include "gc.h"
#include "map.h"
#include "msg.h"
#include "number.h"
#include "print.h"
#include "qstr.h"

// ---------------------------------------------------------------------------
// Types of the words that are not pointers

static void kl_none_print(const kl_printer_t *p, kl_value_t v, int kind) {
    // JSON has its own spelling for the value; the other print kinds share the Python one.
    kl_print_text(p, kind == KL_PRINT_JSON ? "null" : "None");
}

KL_TYPE(kl_type_NoneType, KLQ_NoneType, 0, (print, kl_none_print));

// Ellipsis and NotImplemented print as their name in every kind.
static void kl_singleton_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_print_text(p, kl_qstr_text(kl_ptr<const kl_singleton_t>(v)->name));
}

// Ellipsis and NotImplemented share this one type, so the text to print has to come from the
// object's name field, not from the type.
KL_TYPE(kl_type_singleton, KLQ_, 0, (print, kl_singleton_print));

constinit const kl_singleton_t kl_const_ellipsis = {{&kl_type_singleton}, KLQ_Ellipsis};
constinit const kl_singleton_t kl_const_notimplemented = {{&kl_type_singleton}, KLQ_NotImplemented};

// Indexed by a word's low four bits. The odd entries are int, since bit 0 alone marks a small int
// and the other three bits belong to its value. Entries 0, 4, 8 and 12 are null: a word with both
// low bits clear has to be caught by kl_is_obj in kl_type_of before this table is read. constinit
// makes the table usable before dynamic initialisers run.
constinit const kl_type_t *const kl_word_types[16] = {
    nullptr,          &kl_type_int, &kl_type_str,  &kl_type_int,
    nullptr,          &kl_type_int, &kl_type_NoneType, &kl_type_int,
    nullptr,          &kl_type_int, &kl_type_str,  &kl_type_int,
    nullptr,          &kl_type_int, &kl_type_bool, &kl_type_int,
};

const char *kl_type_name(kl_value_t v) { return kl_qstr_text(kl_type_of(v)->name); }

// Sets the type word and nothing else, so the caller fills in the remaining fields. The size is
// that of the whole object, head included.
kl_value_t kl_new_instance(size_t size, const kl_type_t *type) {
    kl_objhead_t *o = static_cast<kl_objhead_t *>(kl_mem_alloc(size));
    o->type = type;
    return kl_obj(o);
}

kl_value_t kl_new_instance_final(size_t size, const kl_type_t *type) {
    kl_objhead_t *o = static_cast<kl_objhead_t *>(kl_mem_alloc_final(size));
    o->type = type;
    return kl_obj(o);
}

// ---------------------------------------------------------------------------
// Printing

void kl_value_print(const kl_printer_t *printer, kl_value_t v, int kind) {
    const kl_type_t *t = kl_type_of(v);
    if (kl_type_has(t, KL_SLOT_print)) {
        // Containers print their items through here: deep nesting ends with
        // an error before the C stack runs out.
        kl_cstack_check();
        KL_TYPE_SLOT(t, print)(printer, v, kind);
        return;
    }
    // A type without a print slot still prints, as its name in angle brackets.
    kl_print_text(printer, "<");
    kl_print_text(printer, kl_qstr_text(t->name));
    kl_print_text(printer, ">");
}

// sys.stdout's stream indirection comes with the io types; until then the
// standard-output sink is the one stdout has.
void kl_value_print_out(kl_value_t v, int kind) { kl_value_print(&kl_stdout_printer, v, kind); }

// ---------------------------------------------------------------------------
// Calls and truth

bool kl_value_callable(kl_value_t v) {
    const kl_type_t *t = kl_type_of(v);
    if (!kl_type_has(t, KL_SLOT_call)) return false;
    // For a user class the call slot does not settle the question, so the instance itself is
    // asked.
    if (t->flags & KL_TF_USER_CLASS) return kl_instance_callable(v);
    return true;
}

// Tries the cheap word comparisons first, then the type's own truth answer, then its length. An
// object with neither answer counts as true.
bool kl_value_truth(kl_value_t v) {
    if (v == KL_FALSE || v == KL_NONE) return false;
    if (v == KL_TRUE) return true;
    if (kl_is_small(v)) return v != kl_small(0);
    // Texts, the common test of `if not word`: an interned text other than
    // the empty one, or a str object (not of a subclass) with bytes.
    if (kl_is_qstr(v)) return v != kl_qstr_value(KLQ_);
    const kl_type_t *t = kl_type_of(v);
    if (t == &kl_type_str) return kl_ptr<kl_heapstr_t>(v)->len != 0;
    if (kl_type_has(t, KL_SLOT_unary)) {
        kl_value_t r = KL_TYPE_SLOT(t, unary)(KL_UNARY_BOOL, v);
        // KL_NULL means the slot has no truth answer and the length decides instead. Another
        // result counts as true when it is exactly KL_TRUE.
        if (r != KL_NULL) return r == KL_TRUE;
    }
    kl_value_t len = kl_value_len_opt(v);
    if (len != KL_NULL) return len != kl_small(0);
    return true;
}

// ---------------------------------------------------------------------------
// Equality

static inline bool kl_is_str(kl_value_t v) { return kl_is_qstr(v) || kl_type_of(v) == &kl_type_str; }
// Matches the exact type, so an object of a bytes subclass goes through the general comparison.
static inline bool kl_is_bytes(kl_value_t v) { return kl_is_obj(v) && kl_type_of(v) == &kl_type_bytes; }

// Expects KL_BIN_EQ or KL_BIN_NE as op. The result need not be a bool: for KL_BIN_EQ a slot's
// answer is handed back as it is, so a caller that wants a C++ bool uses kl_values_equal.
kl_value_t kl_values_compare_eq(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_value_t same = op == KL_BIN_EQ ? KL_TRUE : KL_FALSE;
    kl_value_t different = op == KL_BIN_EQ ? KL_FALSE : KL_TRUE;

    // An identical word is equal without asking a slot, except for types flagged
    // KL_TF_SELF_UNEQUAL, whose values may differ from themselves. Small ints are tested first,
    // which spares them the type lookup.
    if (lhs == rhs && (kl_is_small(lhs) || !(kl_type_of(lhs)->flags & KL_TF_SELF_UNEQUAL))) return same;

    bool skip_first = false;
    if (kl_is_str(lhs)) {
        if (kl_is_str(rhs)) return kl_str_equal(lhs, rhs) ? same : different;
        if (kl_is_bytes(rhs)) {
            kl_warn(nullptr, "Comparison between bytes and str");
            return different;
        }
        // A str on the left has had its cases decided above, so the right operand's type is asked
        // directly.
        skip_first = true;
    } else if (kl_is_bytes(lhs) && kl_is_str(rhs)) {
        kl_warn(nullptr, "Comparison between bytes and str");
        return different;
    } else if (kl_is_small(lhs)) {
        // Two equal small ints are the same word and returned above, so these two must differ.
        if (kl_is_small(rhs)) return different;
        skip_first = true;
    }

    // Pass 0 asks the left operand's type, pass 1 the right one's with the operands swapped. For 3
    // == x with x an object, skip_first starts at pass 1, and x's slot is called as (x, 3).
    for (int pass = skip_first ? 1 : 0; pass < 2; pass++) {
        kl_value_t a = pass == 0 ? lhs : rhs;
        kl_value_t b = pass == 0 ? rhs : lhs;
        const kl_type_t *t = kl_type_of(a);
        if (!kl_type_has(t, KL_SLOT_binary)) continue;
        // Without KL_TF_EQ_ANY_TYPE a slot sees operands of its own type alone, so it need not
        // check the other operand.
        if (!(t->flags & KL_TF_EQ_ANY_TYPE) && t != kl_type_of(b)) continue;
        kl_binary_fn binary = KL_TYPE_SLOT(t, binary);
        // A type with its own inequality is asked for it first. If it declines with KL_NULL, its
        // equality is asked in the same pass and negated below.
        if (op == KL_BIN_NE && (t->flags & KL_TF_OWN_NE)) {
            kl_value_t r = binary(KL_BIN_NE, a, b);
            if (r != KL_NULL) return r;
        }
        kl_value_t r = binary(KL_BIN_EQ, a, b);
        if (r != KL_NULL) {
            if (op == KL_BIN_EQ) return r;
            // Negates the equality answer: for KL_BIN_NE, same is KL_FALSE and different is
            // KL_TRUE, so a true answer gives KL_FALSE.
            return kl_value_truth(r) ? same : different;
        }
    }
    // No slot answered, so identity decides. The words can still be the same here when the type is
    // flagged KL_TF_SELF_UNEQUAL.
    return lhs == rhs ? same : different;
}

bool kl_values_equal(kl_value_t lhs, kl_value_t rhs) {
    // Strings, the most common keys and items compared, and small ints
    // need no dispatch (the same answers as the general path).
    if (kl_is_str(lhs) && kl_is_str(rhs)) return kl_str_equal(lhs, rhs);
    if (kl_is_small(lhs) && kl_is_small(rhs)) return lhs == rhs;
    kl_value_t r = kl_values_compare_eq(KL_BIN_EQ, lhs, rhs);
    if (r == KL_TRUE) return true;
    if (r == KL_FALSE) return false;
    // A slot may answer equality with an arbitrary object, whose truth then counts.
    return kl_value_truth(r);
}

// ---------------------------------------------------------------------------
// Conversions

// An int object gives its value when it fits a machine word (OverflowError
// otherwise).
bool kl_value_to_int_opt(kl_value_t v, kl_int_t *out) {
    if (v == KL_FALSE) { *out = 0; return true; }
    if (v == KL_TRUE) { *out = 1; return true; }
    if (kl_is_small(v)) { *out = kl_small_get(v); return true; }
    kl_value_t r = kl_is_int_obj(v) ? v : kl_apply_unary(KL_UNARY_INT, v);
    // False means the value has no int conversion. *out is then unwritten and the caller picks the
    // error.
    if (r == KL_NULL) return false;
    if (kl_is_small(r)) { *out = kl_small_get(r); return true; }
    // The conversion may itself answer with a bool, which is not a small-int word and needs its
    // own test.
    if (r == KL_FALSE || r == KL_TRUE) { *out = r == KL_TRUE; return true; }
    if (kl_is_int_obj(r)) { *out = kl_int_to_word_checked(r); return true; }
    return false;
}

kl_int_t kl_value_to_int(kl_value_t v) {
    kl_int_t i;
    if (!kl_value_to_int_opt(v, &i)) kl_throw_type_mismatch(v);
    return i;
}

// Wraps int objects that don't fit a word instead of raising. This covers values that are ints
// already: another object whose conversion yields an int object goes through kl_value_to_int and
// is still range-checked.
kl_int_t kl_value_to_int_wrap(kl_value_t v) {
    if (kl_is_small(v)) return kl_small_get(v);
    if (kl_is_int_obj(v)) return kl_int_to_word_wrap(v);
    return kl_value_to_int(v);
}

static inline bool kl_is_float(kl_value_t v) { return kl_is_obj(v) && kl_type_of(v) == &kl_type_float; }

bool kl_value_to_double_opt(kl_value_t v, double *out) {
    if (v == KL_FALSE) { *out = 0.0; return true; }
    if (v == KL_TRUE) { *out = 1.0; return true; }
    if (kl_is_small(v)) { *out = (double)kl_small_get(v); return true; }
    if (kl_is_float(v)) { *out = kl_ptr<kl_boxed_float_t>(v)->value; return true; }
    // What is left that is not an object, such as None or an interned text, has no float value and
    // is refused without a slot call.
    if (!kl_is_obj(v)) return false;
    kl_value_t r = kl_apply_unary(KL_UNARY_FLOAT, v);
    // The answer must be exactly a float; an object of a float subclass is refused too.
    if (!kl_is_float(r)) return false;
    *out = kl_ptr<kl_boxed_float_t>(r)->value;
    return true;
}

double kl_value_to_double(kl_value_t v) {
    double d;
    if (!kl_value_to_double_opt(v, &d))
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert %s to float"), kl_type_name(v));
    return d;
}

// A real number gives (value, 0.0); a complex object its parts; any other
// object is asked for its complex conversion (__complex__), which counts only
// when it answers with a complex object.
bool kl_value_to_complex_opt(kl_value_t v, double *re, double *im) {
    // The float conversion is tried first, so an object that answers both conversions gives its
    // float value and a zero imaginary part.
    if (kl_value_to_double_opt(v, re)) {
        *im = 0.0;
        return true;
    }
    if (!kl_is_obj(v)) return false;
    kl_value_t r = kl_type_of(v) == &kl_type_complex ? v : kl_apply_unary(KL_UNARY_COMPLEX, v);
    if (!kl_is_obj(r) || kl_type_of(r) != &kl_type_complex) return false;
    *re = kl_ptr<kl_complex_t>(r)->real;
    *im = kl_ptr<kl_complex_t>(r)->imag;
    return true;
}

void kl_value_to_complex(kl_value_t v, double *re, double *im) {
    if (!kl_value_to_complex_opt(v, re, im))
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert %s to complex"), kl_type_name(v));
}

// ---------------------------------------------------------------------------
// Sequences, length, subscripts and buffers

void kl_value_items(kl_value_t v, size_t *n, kl_value_t **items) {
    // Hands out the object's own item array, not a copy, so the pointer is good only while the
    // object keeps that array. Subclasses of tuple and list fail the exact type tests and raise.
    const kl_type_t *t = kl_type_of(v);
    if (t == &kl_type_tuple) {
        kl_tuple_rec_t *tuple = kl_ptr<kl_tuple_rec_t>(v);
        *n = tuple->len;
        *items = tuple->items;
    } else if (t == &kl_type_list) {
        kl_list_rec_t *list = kl_ptr<kl_list_rec_t>(v);
        *n = list->len;
        *items = list->items;
    } else {
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("object '%s' isn't a tuple or list"), kl_type_name(v));
    }
}

void kl_value_items_exact(kl_value_t v, size_t n, kl_value_t **items) {
    size_t len;
    kl_value_items(v, &len, items);
    // *items is already set when the length check raises, so it must not be used after the error.
    if (len != n)
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("requested length %lu but object has length %lu"),
                     (unsigned long)n, (unsigned long)len);
}

// Turns an index into an offset in one of two ways. Unbounded, it names an item: with len 5, -2
// gives 3, while 5 or -6 raises IndexError. Bounded, it is clamped as a slice edge: -7 gives 0 and
// 9 gives 5.
size_t kl_value_index(const kl_type_t *type, size_t len, kl_value_t index, bool bounded) {
    kl_int_t i;
    if (kl_is_small(index)) {
        i = kl_small_get(index);
    } else if (!kl_value_to_int_opt(index, &i)) {
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("%s indices must be integers, not %s"),
                     kl_qstr_text(type->name), kl_type_name(index));
    }
    // The length is added once, so an index below -len stays negative and is clamped or refused
    // below.
    if (i < 0) i += (kl_int_t)len;
    if (bounded) {
        if (i < 0) return 0;
        // A bounded result may equal len, one past the last item, so it must not be used to read
        // an item unchecked.
        if ((size_t)i > len) return len;
        return (size_t)i;
    }
    if (i < 0 || (size_t)i >= len)
        kl_throw_fmt(&kl_type_IndexError, KL_MSG("%s index out of range"), kl_qstr_text(type->name));
    return (size_t)i;
}

kl_value_t kl_builtins_id(kl_value_t v) {
    if (!kl_is_obj(v)) return kl_int_from_word((kl_int_t)v);
    if ((v >> 63) == 0) return kl_small((kl_int_t)v);
    // An address with bit 63 set would be negative as a signed word; converting it as unsigned
    // keeps the id positive.
    return kl_int_from_uword(v);
}

// Gives KL_NULL, with no error raised here, when the type has no unary slot or the slot declines.
// kl_value_truth relies on this to treat such objects as true, and kl_builtins_len turns it into a
// TypeError.
kl_value_t kl_value_len_opt(kl_value_t v) {
    const kl_type_t *t = kl_type_of(v);
    if (t == &kl_type_bytes && kl_is_obj(v)) return kl_small((kl_int_t)kl_ptr<kl_heapstr_t>(v)->len);
    // A str object (not of a subclass, whose __len__ may differ) counts its
    // characters without the slot call.
    if (t == &kl_type_str && kl_is_obj(v)) {
        const kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(v);
        return kl_small((kl_int_t)kl_str_char_count(v, h->data, h->len));
    }
    // Interned texts also arrive here: their type is str, but they have no kl_heapstr_t to read,
    // so the slot counts them.
    if (!kl_type_has(t, KL_SLOT_unary)) return KL_NULL;
    return KL_TYPE_SLOT(t, unary)(KL_UNARY_LEN, v);
}

kl_value_t kl_builtins_len(kl_value_t v) {
    kl_value_t len = kl_value_len_opt(v);
    if (len == KL_NULL)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("object of type '%s' has no len()"), kl_type_name(v));
    return len;
}

// The value selects the operation: KL_NULL deletes, KL_MARK loads, and anything else is stored.
// The same test picks the error text when the slot is absent or declines.
kl_value_t kl_value_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    const kl_type_t *t = kl_type_of(obj);
    if (kl_type_has(t, KL_SLOT_subscript)) {
        kl_value_t r = KL_TYPE_SLOT(t, subscript)(obj, index, value);
        // A slot that has carried out a store or deletion must answer something other than
        // KL_NULL, or the errors below are raised although the work was done.
        if (r != KL_NULL) return r;
    }
    if (value == KL_NULL)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' object doesn't support item deletion"), kl_type_name(obj));
    if (value == KL_MARK)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' object isn't subscriptable"), kl_type_name(obj));
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' object doesn't support item assignment"), kl_type_name(obj));
}

bool kl_value_get_view(kl_value_t obj, kl_bufview_t *view, unsigned flags) {
    const kl_type_t *t = kl_type_of(obj);
    // The slot sees just the low two flag bits and reports success with 0. KL_VIEW_OR_RAISE is
    // handled here and decides between an error and a false result.
    if (kl_type_has(t, KL_SLOT_get_buffer) && KL_TYPE_SLOT(t, get_buffer)(obj, view, flags & 3) == 0)
        return true;
    if (flags & KL_VIEW_OR_RAISE) kl_throw_type_error(KL_MSG("object with buffer protocol required"));
    return false;
}

kl_value_t kl_return_self(kl_value_t v) { return v; }

// ---------------------------------------------------------------------------
// Small-int arithmetic shared by the operators and the virtual machine

bool kl_smallint_mul_spills(kl_int_t a, kl_int_t b) {
    // Compares by division because the product itself could overflow the word. If the maximum were
    // 100, then for b = 15 the limit is 100 / 15 = 6 and a = 7 spills (105), while for b = 14 it
    // is 7 and a = 7 fits (98).
    if (a > 0) {
        if (b > 0) return a > KL_SMALL_MAX / b;
        return b < KL_SMALL_MIN / a;
    }
    if (b > 0) return a < KL_SMALL_MIN / b;
    // Both operands are zero or negative here, so the product is checked against the maximum. The
    // test for zero also guards the division.
    return a != 0 && b < KL_SMALL_MAX / a;
}

// Gives the remainder the sign of the divisor, as Python does. C gives -7 % 3 = -1, which becomes
// 2, and 7 % -3 = 1, which becomes -2; a zero remainder is left alone. b must not be 0.
kl_int_t kl_smallint_pymod(kl_int_t a, kl_int_t b) {
    kl_int_t r = a % b;
    if ((r < 0 && b > 0) || (b < 0 && r > 0)) r += b;
    return r;
}

// C division truncates towards zero, so with mixed signs a is first moved away from zero by |b| -
// 1 to round down. For -7 and 3, a becomes -9 and the result is -3; for -6 and 3 it becomes -8 and
// the result stays -2. b must not be 0.
kl_int_t kl_smallint_pyfloordiv(kl_int_t a, kl_int_t b) {
    if (a >= 0 && b < 0) a += -b - 1;
    else if (a < 0 && b >= 0) a += -b + 1;
    return a / b;
}
