// Struct references: the references to C records, Blob and C_Array, their
// constructor, casts, subscripts, equality and print forms, and the
// conversions between Python values and C pointers, strings and records
// that the call wrappers and field switches use.
#include "binding/nu_binding.h"
#include "core/binary.h"
#include "core/containers.h"
#include "core/map.h"
#include "core/gc.h"
#include "core/number.h"
#include "core/print.h"
#include <string.h>

// The program image from its start up to its writable data: code, constant
// data and the relocated constant tables (read-only once loaded).
extern "C" char __executable_start[], __data_start[], _end[];

// Tests the half-open range from the image start up to, but not including, `__data_start`. Heap
// blocks and writable globals lie outside it, and so does a null pointer.
static bool kl_nu_in_image_constants(const void *p) {
    return (const char *)p >= __executable_start && (const char *)p < __data_start;
}

// With a type given, the match is exact and a subclass does not count. With a null type, the
// question becomes whether p is a wrapper of some widget type.
bool kl_nu_heap_object_is(const void *p, const kl_type_t *type) {
    if (p == nullptr || kl_heap_block_size(p) == 0) return false;
    // The first word may be read as a type pointer because the heap has just confirmed that a
    // block starts at p; an arbitrary address could fault here.
    const kl_type_t *t = static_cast<const kl_objhead_t *>(p)->type;
    if (type != nullptr) return t == type;
    // Any widget wrapper: the type word must itself be a type record.
    if (t == nullptr || !(kl_heap_block_size(t) != 0 || ((const char *)t >= __executable_start &&
                                                         (const char *)t < _end)))
        return false;
    // A type record's own type is `kl_type_type`. That is settled before the slot is read, since
    // the slot lookup takes t to be a real type record. Sharing the widget buffer function is what
    // marks a widget type.
    return t->base.type == &kl_type_type && KL_TYPE_SLOT(t, get_buffer) == kl_nu_widget_get_buffer;
}

// Raises SyntaxError, the exception used here for failed conversions. The argument list is closed
// before the throw because control does not come back to this frame.
[[noreturn]] static void kl_nu_syntax(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kl_value_t exc = kl_exc_make_vfmt(&kl_type_SyntaxError, fmt, ap);
    va_end(ap);
    kl_throw(exc);
}

// A struct type is recognised by its constructor slot, not by its name or base. Struct, Blob and
// C_Array set no such slot in their definitions below, so they do not count as struct types.
bool kl_nu_is_struct_type(const kl_type_t *type) {
    return type != nullptr && KL_TYPE_SLOT(type, construct) == kl_nu_struct_make_new;
}

// Wider than `kl_nu_is_struct_type`: Struct, Blob and C_Array pass too, since all three use this
// buffer function. Objects that pass are then read as `kl_nu_struct_ref_t`, so `kl_nu_c_array_t`
// must keep its data pointer at the same offset.
static inline bool kl_nu_is_data_type(const kl_type_t *t) {
    return KL_TYPE_SLOT(t, get_buffer) == kl_nu_data_get_buffer;
}

// The record size is the `__SIZE__` entry in the type's own member table; bases are not searched.
// A result of 0 means the size is unknown, and callers treat such a type as opaque.
size_t kl_nu_struct_size_of(const kl_type_t *type) {
    if (!kl_type_has(type, KL_SLOT_members)) return 0;
    const kl_dict_rec_t *m = static_cast<const kl_dict_rec_t *>(KL_TYPE_SLOT(type, members));
    kl_hashmap_slot_t *s = kl_hashmap_find(const_cast<kl_hashmap_t *>(&m->map), kl_qstr_value(KLQ___SIZE__), KL_SEEK_FIND);
    return s != nullptr && kl_is_small(s->value) ? (size_t)kl_small_get(s->value) : 0;
}

// The new reference aliases data and copies nothing, so writes through it change the original
// record. Null becomes None instead of a reference holding null. The const is dropped here, which
// is why writers call `kl_nu_check_writable` first.
kl_value_t kl_nu_struct_wrap(const kl_type_t *type, const void *data) {
    if (data == nullptr) return KL_NONE;
    kl_nu_struct_ref_t *r = kl_ptr<kl_nu_struct_ref_t>(kl_new_instance(sizeof(kl_nu_struct_ref_t), type));
    r->data = const_cast<void *>(data);
    return kl_obj(r);
}

kl_value_t kl_nu_blob_wrap(const void *data) { return kl_nu_struct_wrap(&kl_nu_Blob_type, data); }

// elem_size is in bytes and must be at most 8, because an element is read through a 64-bit word.
// is_signed decides how a narrow element is widened when read.
kl_value_t kl_nu_c_array_from_pointer(const void *data, size_t elem_size, bool is_signed) {
    if (data == nullptr) return KL_NONE;
    kl_nu_c_array_t *a = kl_ptr<kl_nu_c_array_t>(kl_new_instance(sizeof(kl_nu_c_array_t), &kl_nu_C_Array_type));
    a->data = const_cast<void *>(data);
    a->elem_size = elem_size;
    a->is_signed = is_signed;
    return kl_obj(a);
}

// Two things can be constant: the reference object itself, like `kl_nu_null_struct`, and the
// record it points to. Either one refuses the write. The argument must already be a native
// reference, not an instance of a script subclass.
void kl_nu_check_writable(kl_value_t ref) {
    kl_nu_struct_ref_t *r = kl_ptr<kl_nu_struct_ref_t>(ref);
    if (kl_nu_in_image_constants(r) || kl_nu_in_image_constants(r->data))
        kl_throw_msg(&kl_type_TypeError, KL_MSG("the record is constant data: change a copy of it"));
}

// ---------------------------------------------------------------------------
// Native parts and pointers

kl_value_t kl_nu_native_instance(kl_value_t value) {
    // Values that are not heap-style objects, such as small ints, come back unchanged, so callers
    // still test `kl_is_obj` on the result.
    if (!kl_is_obj(value)) return value;
    const kl_type_t *t = kl_type_of(value);
    if (t == nullptr) return KL_NULL;
    // An instance of a script-defined class is replaced by the native object it carries. KL_NULL
    // means its class has no native base, which callers must treat as a failed conversion.
    if (!(t->flags & KL_TF_USER_CLASS)) return value;
    const kl_type_t *native = nullptr;
    if (kl_class_count_native_bases(t, &native) == 0 || native == nullptr) return KL_NULL;
    return kl_instance_native_base(value, native);
}

// An array is left out on purpose of this test's callers: `kl_nu_extent` names it separately, and
// `kl_nu_sequence_to_c_array` converts it item by item.
bool kl_nu_is_text_or_buffer(kl_value_t v) {
    if (kl_is_qstr(v)) return true;
    const kl_type_t *t = kl_type_of(v);
    return t == &kl_type_str || t == &kl_type_bytes || t == &kl_type_bytearray || t == &kl_type_memoryview;
}

// Gives the address a value stands for without copying anything. The cases are tried in order:
// null, script instance, bound member, dict, text or byte buffer, and last a buffer that holds a
// pointer word.
void *kl_nu_value_to_pointer(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    // A script instance passes as its own address, not as the pointer inside its native part.
    // `kl_nu_blob_cast` can turn that address back into the object.
    if (kl_is_obj(value) && (kl_type_of(value)->flags & KL_TF_USER_CLASS)) return kl_ptr(value);
    // A member read through its type stands for the member itself.
    if (kl_is_obj(value) && kl_type_of(value) == &kl_type_selfcheck) value = kl_ptr<kl_selfcheck_t>(value)->method;
    kl_bufview_t view;
    // A dict offers no buffer but still passes, as the address of the dict object. Other values
    // without a buffer raise.
    if (!kl_value_get_view(value, &view, KL_VIEW_READ)) {
        if (kl_dict_check(value)) return kl_ptr(value);
        kl_nu_syntax(KL_MSG("can't convert %s to a pointer"), kl_type_name(value));
    }
    // This must come before the size test below: an 8-byte bytearray on a 64-bit build would
    // otherwise have its contents taken for a pointer.
    if (kl_nu_is_text_or_buffer(value)) return view.buf;
    // This is the shape `kl_nu_data_get_buffer` produces: one pointer-sized word with the
    // bytearray typecode. The word's content is the answer, not the address of the word.
    if (view.len == sizeof(void *) && view.typecode == KL_TC_BYTEARRAY) {
        void *p;
        memcpy(&p, view.buf, sizeof p);
        return p;
    }
    kl_nu_syntax(KL_MSG("can't convert %s to a pointer: its buffer does not hold one"), kl_type_name(value));
}

// The result points into the value's own memory, so it is good only while the value lives. Text
// the toolkit holds on to goes through `kl_nu_str_keep` instead.
const char *kl_nu_str_to_c(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    const kl_type_t *t = kl_type_of(value);
    if (t == &kl_type_bytearray || t == &kl_type_memoryview) {
        kl_bufview_t view;
        kl_value_get_view(value, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
        return static_cast<const char *>(view.buf);
    }
    if (!kl_is_qstr(value) && t != &kl_type_str && t != &kl_type_bytes)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert %s to a C string"), kl_type_name(value));
    size_t len;
    return reinterpret_cast<const char *>(kl_str_data(value, &len));
}

// Null becomes None. The length is found by scanning for the NUL, and the bytes are checked as
// UTF-8 before a str is made, so bad text raises UnicodeError instead of giving a malformed str.
kl_value_t kl_nu_str_from_c(const char *text) {
    if (text == nullptr) return KL_NONE;
    size_t len = strlen(text);
    if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(text), len))
        kl_throw_msg(&kl_type_UnicodeError, KL_MSG("the C text is not valid UTF-8"));
    return kl_str_make(text, len);
}

// Negative values keep their two's complement bits: -1 becomes 0xFFFFFFFFFFFFFFFF, whose low bytes
// are right for a signed field of whatever width. Values that are not ints raise TypeError.
uint64_t kl_nu_int_to_u64(kl_value_t value) {
    if (kl_is_small(value)) return (uint64_t)kl_small_get(value);
    if (kl_is_int_obj(value)) return (uint64_t)kl_int_to_word_wrap(value);
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert %s to int"), kl_type_name(value));
}

static inline bool kl_nu_is_int(kl_value_t v) { return kl_is_small(v) || kl_is_int_obj(v); }

// Copies the low bytes of v, which relies on a little-endian machine. Storing 0x1234 with size 1
// writes 0x34. At most 8 bytes are written, even for a larger size.
static void kl_nu_store_le(void *at, uint64_t v, size_t size) {
    memcpy(at, &v, size < 8 ? size : 8);
}

// Text and buffers pass their own memory, values without a length pass as pointers, and other
// sequences are packed into a new block. With elem_size 2, [1, 2, 3] becomes the bytes 01 00 02 00
// 03 00 followed by one spare zero.
void *kl_nu_sequence_to_c_array(kl_value_t value, size_t elem_size) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    if (kl_nu_is_text_or_buffer(value)) return kl_nu_value_to_pointer(value);
    kl_value_t len = kl_value_len_opt(value);
    if (len == KL_NULL) return kl_nu_value_to_pointer(value);
    size_t n = (size_t)kl_small_get(len);
    // The extra byte keeps the request above zero for an empty sequence, and the zero fill covers
    // the elements that are missing if the iterator ends early.
    uint8_t *block = static_cast<uint8_t *>(kl_mem_alloc_zero(n * elem_size + 1));
    kl_value_t iter = kl_iter_open(value, nullptr);
    for (size_t i = 0; i < n; i++) {
        kl_value_t item = kl_iter_next(iter);
        if (item == KL_NULL) break;
        if (!kl_nu_is_int(item)) kl_nu_syntax(KL_MSG("%s must be an integer"), kl_type_name(item));
        kl_nu_store_le(block + i * elem_size, kl_nu_int_to_u64(item), elem_size);
    }
    return block;
}

// Bytes that a value's memory reaches: a buffer's own length, a sequence's
// items, a pointer's heap block from its start; 0 when unknown.
static size_t kl_nu_extent(kl_value_t value, size_t elem_size) {
    if (value == KL_NULL || value == KL_NONE) return 0;
    kl_bufview_t view;
    // An array is measured here in bytes. Going by its item count below would be wrong when its
    // items differ in width from elem_size.
    if (kl_nu_is_text_or_buffer(value) || kl_type_of(value) == &kl_type_array) {
        if (!kl_value_get_view(value, &view, KL_VIEW_READ)) return 0;
        return view.len;
    }
    kl_value_t len = kl_value_len_opt(value);
    // For other sequences this is the size the packed form will have, matching what
    // `kl_nu_sequence_to_c_array` builds.
    if (len != KL_NULL) return (size_t)kl_small_get(len) * elem_size;
    void *p = kl_nu_value_to_pointer(value);
    return kl_heap_block_size(p);
}

// The count is 128 bits wide so that a product of two 64-bit numbers can be passed without
// wrapping. An unknown extent counts as 0, so a nonzero count is then refused.
void kl_nu_check_count(kl_value_t buffer, unsigned __int128 count, size_t size) {
    size_t have = kl_nu_extent(buffer, size);
    // Dividing avoids multiplying count by size, which could overflow. With 10 bytes and size 4,
    // two elements fit, so a count of 3 raises.
    if (size != 0 && count > have / size)
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("the count reaches beyond the buffer of %u bytes"), (unsigned)have);
}

void kl_nu_check_image_src(kl_value_t value) {
    const kl_type_t *t = kl_type_of(value);
    // Other kinds of value, such as struct references, are accepted without a look at their
    // contents. An empty text also passes, as it has no first byte to test.
    if (!kl_is_qstr(value) && t != &kl_type_str && t != &kl_type_bytes && t != &kl_type_bytearray) return;
    kl_bufview_t view;
    if (!kl_value_get_view(value, &view, KL_VIEW_READ) || view.len == 0) return;
    if (static_cast<const uint8_t *>(view.buf)[0] < 0x20)
        kl_throw_value_error(KL_MSG("an image source text must not start with a control byte: use an image "
                                    "descriptor for data in memory"));
}

// ---------------------------------------------------------------------------
// Casts

kl_nu_struct_ref_t *kl_nu_struct_unwrap(kl_value_t value) {
    // None gives a null result, so callers that may receive it must check. A script subclass
    // instance is resolved to its native reference first; a Blob or C_Array raises, not being a
    // struct type.
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    kl_value_t n = kl_nu_native_instance(value);
    if (!kl_is_obj(n) || !kl_nu_is_struct_type(kl_type_of(n))) kl_nu_syntax("Expected Struct object!");
    return kl_ptr<kl_nu_struct_ref_t>(n);
}

[[noreturn]] static void kl_nu_cast_failed(kl_value_t value, const kl_type_t *type) {
    kl_nu_syntax(KL_MSG("can't convert %s to %s"), kl_type_name(value), kl_qstr_text(type->name));
}

// Accepts None, an object of exactly this type, or, for struct types, a dict of field values.
// Anything else raises SyntaxError. The type match is by identity, so a reference of another
// struct type is not converted.
kl_value_t kl_nu_cast_to_type(kl_value_t value, const kl_type_t *type) {
    bool is_struct = kl_nu_is_struct_type(type);
    if (value == KL_NONE || value == KL_NULL) {
        // The shared null reference has type Blob whatever type was asked for, so callers should
        // read its data and not rely on its type.
        if (is_struct) return kl_obj(&kl_nu_null_struct);
        kl_nu_cast_failed(value, type);
    }
    if (!kl_is_obj(value)) kl_nu_cast_failed(value, type);
    kl_value_t native = kl_nu_native_instance(value);
    if (native == KL_NULL) kl_nu_cast_failed(value, type);
    if (kl_type_of(native) == type) return native;
    if (is_struct && kl_dict_check(native)) {
        // The record starts zeroed, so fields the dict does not name stay 0. Calling the
        // constructor with no arguments does not lead back into this function.
        kl_value_t ref = kl_nu_struct_make_new(type, 0, 0, nullptr);
        size_t pos = 0;
        kl_hashmap_slot_t *e;
        while ((e = kl_dict_next_entry(native, &pos)) != nullptr) {
            kl_value_t k = e->key;
            if (!kl_is_qstr(k) && kl_type_of(k) != &kl_type_str)
                kl_throw_fmt(&kl_type_TypeError, KL_MSG("field names must be str, not %s"), kl_type_name(k));
            size_t len;
            const uint8_t *text = kl_str_data(k, &len);
            // The attribute slot takes interned names, so a key built at run time is interned
            // first.
            kl_qstr_t q = kl_is_qstr(k) ? kl_qstr_get(k) : kl_qstr_intern((const char *)text, len);
            // KL_MARK in the first cell with a value in the second asks the attribute slot to
            // store. The slot reports success by setting the first cell to KL_NULL; if it is
            // unchanged, the type has no such field or refused it.
            kl_value_t dest[2] = {KL_MARK, e->value};
            KL_TYPE_SLOT(type, attribute)(ref, q, dest);
            if (dest[0] != KL_NULL)
                kl_nu_syntax(KL_MSG("can't set field %s on struct %s"), kl_qstr_text(q), kl_qstr_text(type->name));
        }
        return ref;
    }
    kl_nu_cast_failed(value, type);
}

// Gives a record's address for a pointer parameter, with None as null. For a dict the address is
// that of a new record built by the cast.
void *kl_nu_struct_data_of(kl_value_t value, const kl_type_t *type) {
    if (value == KL_NONE || value == KL_NULL) return nullptr;
    return kl_ptr<kl_nu_struct_ref_t>(kl_nu_cast_to_type(value, type))->data;
}

// Used where a record is held by value, so None and null references raise: there would be no bytes
// to copy. size must not exceed the source record.
void kl_nu_struct_copy_in(kl_value_t value, const kl_type_t *type, void *dst, size_t size) {
    if (value == KL_NONE || value == KL_NULL) kl_nu_cast_failed(value, type);
    void *src = kl_ptr<kl_nu_struct_ref_t>(kl_nu_cast_to_type(value, type))->data;
    if (src == nullptr) kl_nu_cast_failed(value, type);
    // memmove is needed because the source may be the destination itself, as when a field is
    // assigned its own value.
    memmove(dst, src, size);
}

// Unlike `kl_nu_struct_wrap`, the reference gets its own copy of the bytes, so later changes to
// src do not show through it. A size of 0 still allocates one byte.
kl_value_t kl_nu_copy_value(const kl_type_t *type, const void *src, size_t size) {
    void *block = kl_mem_alloc(size ? size : 1);
    memcpy(block, src, size);
    return kl_nu_struct_wrap(type, block);
}

// ---------------------------------------------------------------------------
// Fixed arrays inside records

kl_value_t kl_nu_ints_to_list(const void *data, size_t n, size_t elem_size, bool is_signed) {
    kl_value_t list = kl_list_make(0, nullptr);
    for (size_t i = 0; i < n; i++) {
        uint64_t v = 0;
        // Filling the low bytes of a zeroed word is already the right result for unsigned elements
        // on a little-endian machine.
        memcpy(&v, static_cast<const uint8_t *>(data) + i * elem_size, elem_size);
        if (is_signed && elem_size < 8) {
            // Moves the element's sign bit to the top of the word and shifts back arithmetically.
            // For one byte the shift is 56, so 0xFF becomes -1 and 0x7F stays 127.
            unsigned sh = 64 - 8 * (unsigned)elem_size;
            kl_list_push(list, kl_int_from_word((kl_int_t)(v << sh) >> sh));
        } else {
            // Full 8-byte elements need no widening, but unsigned ones go through
            // `kl_int_from_uword` so that values above 2^63 - 1 do not turn negative.
            kl_list_push(list, is_signed ? kl_int_from_word((kl_int_t)v) : kl_int_from_uword(v));
        }
    }
    return list;
}

// From a value with a length: its items (at most n) into a temporary block,
// then n elements copied; from one without: n elements of its memory.
void kl_nu_list_to_ints(kl_value_t value, void *data, size_t n, size_t elem_size) {
    if (kl_value_len_opt(value) == KL_NULL || kl_nu_is_text_or_buffer(value)) {
        size_t have = kl_nu_extent(value, elem_size);
        void *src = kl_nu_value_to_pointer(value);
        if (src == nullptr) kl_nu_cast_failed(value, &kl_nu_C_Array_type);
        // The comparison is in bytes and comes before the copy: a 6-byte buffer for four 2-byte
        // elements needs 8, so it raises and data stays untouched.
        if (have != 0 && have < n * elem_size)
            kl_throw_msg(&kl_type_ValueError, KL_MSG("the buffer holds fewer elements than the array"));
        memmove(data, src, n * elem_size);
        return;
    }
    // Items are converted into a scratch block first, so an item that fails to convert leaves the
    // record unchanged. With n = 4, [1, 2] gives 1, 2, 0, 0; items past n are ignored.
    uint8_t *tmp = static_cast<uint8_t *>(kl_mem_alloc_zero(n * elem_size + 1));
    kl_value_t iter = kl_iter_open(value, nullptr);
    for (size_t i = 0; i < n; i++) {
        kl_value_t item = kl_iter_next(iter);
        if (item == KL_NULL) break;
        kl_nu_store_le(tmp + i * elem_size, (uint64_t)kl_value_to_int(item), elem_size);
    }
    memcpy(data, tmp, n * elem_size);
}

// The element count comes from the value itself, so the new block holds as many records as the
// sequence has items. A value without a length is taken as a pointer to records that already
// exist.
void *kl_nu_seq_to_rec_array(kl_value_t value, const kl_type_t *type, size_t size) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    kl_value_t len = kl_value_len_opt(value);
    if (len == KL_NULL) return kl_nu_value_to_pointer(value);
    size_t n = (size_t)kl_small_get(len);
    void *block = kl_mem_alloc_zero(n * size + 1);
    kl_nu_list_to_recs(value, type, block, n, size);
    return block;
}

// A text the toolkit keeps the pointer of. The collector keeps a block only
// for a pointer to its start, and a str's text lies inside its object: an
// interned text is passed as it is (it lives for the whole run), any other
// str or bytes as a copy in a block of its own; buffers pass their memory.
const char *kl_nu_str_keep(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE || kl_is_qstr(value)) return kl_nu_str_to_c(value);
    const kl_type_t *t = kl_type_of(value);
    if (t != &kl_type_str && t != &kl_type_bytes) return kl_nu_str_to_c(value);
    size_t n;
    const uint8_t *text = kl_str_data(value, &n);
    char *copy = static_cast<char *>(kl_mem_alloc(n + 1));
    memcpy(copy, text, n);
    // The copy above takes n bytes without a terminator, so the NUL that C code stops at is added
    // here; the block was sized for it.
    copy[n] = '\0';
    return copy;
}

// The list holds copies of the records, so changing one of its items does not change the array it
// was read from.
kl_value_t kl_nu_recs_to_list(const kl_type_t *type, const void *data, size_t n, size_t elem_size) {
    kl_value_t list = kl_list_make(0, nullptr);
    for (size_t i = 0; i < n; i++)
        kl_list_push(list, kl_nu_copy_value(type, static_cast<const uint8_t *>(data) + i * elem_size, elem_size));
    return list;
}

// A value with a length is converted item by item, each a reference or a dict as
// `kl_nu_struct_copy_in` allows. A value without one must point to at least n records, which are
// copied as raw bytes.
void kl_nu_list_to_recs(kl_value_t value, const kl_type_t *type, void *data, size_t n, size_t elem_size) {
    if (kl_value_len_opt(value) == KL_NULL) {
        void *src = kl_nu_value_to_pointer(value);
        if (src == nullptr) kl_nu_cast_failed(value, type);
        memmove(data, src, n * elem_size);
        return;
    }
    // As in `kl_nu_list_to_ints`, the scratch block means a bad item raises before the destination
    // has changed. Missing items become zeroed records.
    uint8_t *tmp = static_cast<uint8_t *>(kl_mem_alloc_zero(n * elem_size + 1));
    kl_value_t iter = kl_iter_open(value, nullptr);
    for (size_t i = 0; i < n; i++) {
        kl_value_t item = kl_iter_next(iter);
        if (item == KL_NULL) break;
        kl_nu_struct_copy_in(item, type, tmp + i * elem_size, elem_size);
    }
    memcpy(data, tmp, n * elem_size);
}

// ---------------------------------------------------------------------------
// The constructor and the slots

kl_value_t kl_nu_struct_make_new(const kl_type_t *type, size_t n_args, size_t n_kw, const kl_value_t *args) {
    if (!kl_nu_is_struct_type(type)) kl_nu_syntax(KL_MSG("%s is not a struct type"), kl_qstr_text(type->name));
    size_t size = kl_nu_struct_size_of(type);
    kl_args_check(n_args, n_kw, kl_argsig(0, 1, false));
    // With no argument the result is one zeroed record. An integer argument asks for that many
    // zeroed records in a row, reached by subscript, and another argument is a record to copy.
    size_t count = 1;
    const void *src = nullptr;
    bool null_source = false;
    if (n_args == 1) {
        if (kl_nu_is_int(args[0])) {
            kl_int_t c = kl_value_to_int(args[0]);
            if (c < 0) kl_throw_value_error(KL_MSG("negative record count"));
            count = (size_t)c;
        } else {
            // The cast lets a dict serve as the source too: its fields are set on a temporary
            // record, which is then copied below.
            kl_nu_struct_ref_t *s = kl_nu_struct_unwrap(kl_nu_cast_to_type(args[0], type));
            src = s->data;
            // Copying a null reference gives another null reference, not a zeroed record.
            null_source = src == nullptr;
        }
    }
    void *data = nullptr;
    // A type of unknown size cannot be allocated, so its new reference holds null until a cast
    // points it somewhere.
    if (size != 0 && !null_source) {
        // Detects a product that wrapped. With size 16 and count 2^60, a 64-bit product is 0, and
        // 0 / count is not 16, so it raises. The test for 0 avoids dividing by zero.
        if (count != 0 && size * count / count != size) kl_throw_no_memory(SIZE_MAX);
        // A count of 0 still gets a one-byte block, so the reference is not null.
        data = kl_mem_alloc(size * count ? size * count : 1);
        // A source is copied only when count is still 1, so exactly one record is read from it.
        if (src != nullptr) memcpy(data, src, size * count);
        else memset(data, 0, size * count);
    }
    kl_nu_struct_ref_t *r = kl_ptr<kl_nu_struct_ref_t>(kl_new_instance(sizeof(kl_nu_struct_ref_t), type));
    r->data = data;
    return kl_obj(r);
}

void kl_nu_type_print(const kl_printer_t *printer, kl_value_t obj, int) {
    const kl_type_t *t = kl_type_of(obj);
    if (t == &kl_nu_Blob_type) {
        kl_print_text(printer, "Blob");
    } else if (t == &kl_nu_C_Array_type) {
        // The width is printed in bits: a signed array with elem_size 2 shows as "C Array
        // (int16[])", an unsigned one with elem_size 1 as "C Array (uint8[])".
        const kl_nu_c_array_t *a = kl_ptr<kl_nu_c_array_t>(obj);
        kl_printer_format(printer, "C Array (%sint%u[])", a->is_signed ? "" : "u", (unsigned)(a->elem_size * 8));
    } else if (kl_nu_is_struct_type(t)) {
        kl_printer_format(printer, "struct %s", kl_qstr_text(t->name));
    } else {
        kl_printer_format(printer, "nuzo %s", kl_qstr_text(t->name));
    }
}

kl_value_t kl_nu_data_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    // KL_NULL says the operation is not handled; references have no ordering or arithmetic here.
    if (op != KL_BIN_EQ && op != KL_BIN_NE) return KL_NULL;
    // Equality compares addresses, not contents: two copies with the same bytes are unequal. The
    // types must match as well, so a Blob and a struct reference to one address are unequal.
    bool eq = kl_is_obj(rhs) && kl_type_of(rhs) == kl_type_of(lhs) &&
              kl_ptr<kl_nu_struct_ref_t>(lhs)->data == kl_ptr<kl_nu_struct_ref_t>(rhs)->data;
    return kl_bool(op == KL_BIN_EQ ? eq : !eq);
}

// The buffer of a reference is its own data-pointer word: this is how a
// reference passes as a pointer. The constant references keep theirs.
int kl_nu_data_get_buffer(kl_value_t obj, kl_bufview_t *view, unsigned flags) {
    kl_nu_struct_ref_t *r = kl_ptr<kl_nu_struct_ref_t>(obj);
    // A nonzero result means no view is given. For other references, writing through the view
    // changes where the reference points, not the record it points to.
    if ((flags & KL_VIEW_WRITE) && kl_nu_in_image_constants(r)) return 1;
    view->buf = &r->data;
    view->len = sizeof r->data;
    view->typecode = KL_TC_BYTEARRAY;
    return 0;
}

static kl_int_t kl_nu_index(kl_value_t index) {
    if (!kl_nu_is_int(index)) kl_nu_syntax(KL_MSG("subscript index must be an integer"));
    return kl_value_to_int(index);
}

// One slot serves three operations, told apart by value: KL_MARK reads, KL_NULL deletes and
// anything else stores.
kl_value_t kl_nu_struct_subscr(kl_value_t obj, kl_value_t index, kl_value_t value) {
    kl_nu_struct_ref_t *r = kl_nu_struct_unwrap(obj);
    if (r == nullptr || r->data == nullptr) return KL_NULL;
    kl_int_t i = kl_nu_index(index);
    const kl_type_t *t = r->type;
    size_t size = kl_nu_struct_size_of(t);
    if (size == 0) return KL_NONE;
    // The offset is computed signed, so index -1 is the record just before the reference. With
    // 12-byte records, index 2 is 24 bytes on.
    uint8_t *at = static_cast<uint8_t *>(r->data) + i * (kl_int_t)size;
    // Reading gives a reference into the same memory, not a copy, so setting a field on the result
    // changes the array's record.
    if (value == KL_MARK) return kl_nu_struct_wrap(t, at);
    kl_nu_check_writable(kl_obj(r));
    // Memory inside an array cannot be removed, so deleting an element clears it to zero.
    if (value == KL_NULL) {
        memset(at, 0, size);
        return KL_NONE;
    }
    kl_nu_struct_ref_t *s = kl_nu_struct_unwrap(kl_nu_cast_to_type(value, t));
    if (s->data == nullptr) return KL_NULL;
    memmove(at, s->data, size);
    return KL_NONE;
}

// Follows the same value protocol as `kl_nu_struct_subscr`, but elements are plain integers, so a
// read returns a number and not a reference.
static kl_value_t kl_nu_c_array_subscr(kl_value_t obj, kl_value_t index, kl_value_t value) {
    kl_nu_c_array_t *a = kl_ptr<kl_nu_c_array_t>(obj);
    if (a->data == nullptr) return KL_NULL;
    kl_int_t i = kl_nu_index(index);
    uint8_t *at = static_cast<uint8_t *>(a->data) + i * (kl_int_t)a->elem_size;
    if (value == KL_MARK) {
        uint64_t v = 0;
        memcpy(&v, at, a->elem_size);
        // The same sign extension as in `kl_nu_ints_to_list`: a 2-byte 0xFFFE shifted by 48 up and
        // down reads as -2.
        if (a->is_signed && a->elem_size < 8) {
            unsigned sh = 64 - 8 * (unsigned)a->elem_size;
            return kl_int_from_word((kl_int_t)(v << sh) >> sh);
        }
        return a->is_signed ? kl_int_from_word((kl_int_t)v) : kl_int_from_uword(v);
    }
    // The address tested is the element's own, after the index has been applied.
    if (kl_nu_in_image_constants(at))
        kl_throw_msg(&kl_type_TypeError, KL_MSG("the array is constant data"));
    if (value == KL_NULL) {
        memset(at, 0, a->elem_size);
        return KL_NONE;
    }
    if (!kl_nu_is_int(value)) kl_nu_syntax(KL_MSG("%s must be an integer"), kl_type_name(value));
    // Values wider than the element are cut to its low bytes: 300 stored in a one-byte element
    // becomes 44.
    kl_nu_store_le(at, kl_nu_int_to_u64(value), a->elem_size);
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Members of Struct, Blob and C_Array

// T.__cast__(value): a reference of T over the value's pointer.
static kl_value_t kl_nu_struct_cast(kl_value_t type, kl_value_t value) {
    void *p = kl_nu_value_to_pointer(value);
    if (p == nullptr) return KL_NONE;
    const kl_type_t *t = kl_ptr<const kl_type_t>(type);
    // Struct itself describes no record, so casting through it gives an untyped Blob.
    if (t == &kl_nu_Struct_type) t = &kl_nu_Blob_type;
    // C_Array needs its own constructor, because `kl_nu_struct_wrap` allocates a plain reference
    // with no room for the element size and sign. The default is unsigned bytes.
    if (t == &kl_nu_C_Array_type) return kl_nu_c_array_from_pointer(p, 1, false);
    return kl_nu_struct_wrap(t, p);
}
static KL_CFUNC_2(kl_nu_struct_cast_fun, kl_nu_struct_cast);
// Wrapping it as a class method makes the type the first argument, which tells the cast what kind
// of reference to make.
constinit const kl_static_class_method_t kl_nu_struct_cast_obj = {{&kl_type_classmethod},
                                                                         (kl_value_t)&kl_nu_struct_cast_fun};

static kl_value_t kl_nu_struct_cast_instance(kl_value_t self, kl_value_t value) {
    kl_value_t n = kl_nu_native_instance(self);
    if (!kl_is_obj(n) || !kl_nu_is_data_type(kl_type_of(n))) kl_nu_syntax("Expected Struct object!");
    kl_nu_struct_ref_t *r = kl_ptr<kl_nu_struct_ref_t>(n);
    // Constant references are shared, `kl_nu_null_struct` among them, so redirecting one would
    // change it for all its users.
    if (kl_nu_in_image_constants(r)) kl_throw_msg(&kl_type_TypeError, KL_MSG("the reference is constant"));
    // Redirects the existing reference instead of making a new one, so other holders of this
    // object see the new address. None makes it null.
    r->data = kl_nu_value_to_pointer(value);
    return self;
}
static KL_CFUNC_2(kl_nu_struct_cast_instance_obj, kl_nu_struct_cast_instance);

static kl_value_t kl_nu_dereference(size_t n_args, const kl_value_t *args) {
    kl_value_t n = kl_nu_native_instance(args[0]);
    if (!kl_is_obj(n) || !kl_nu_is_data_type(kl_type_of(n))) kl_nu_syntax("Expected Struct object!");
    kl_nu_struct_ref_t *r = kl_ptr<kl_nu_struct_ref_t>(n);
    // The size is in bytes and defaults to one record. Blob and C_Array have no `__SIZE__` member,
    // so without an explicit size they give None.
    kl_int_t want = n_args > 1 ? kl_value_to_int(args[1]) : (kl_int_t)kl_nu_struct_size_of(r->type);
    if (want < 0) kl_throw_value_error(KL_MSG("negative size"));
    size_t size = (size_t)want;
    if (size == 0 || r->data == nullptr) return KL_NONE;
    if (kl_nu_in_image_constants(r->data))
        kl_throw_msg(&kl_type_TypeError, KL_MSG("the record is constant data: change a copy of it"));
    kl_value_t view = kl_memoryview_wrap(KL_TC_BYTEARRAY, size, r->data);
    // The view shares the record's memory and is made writable, which is why constant records were
    // refused above.
    kl_ptr<kl_array_rec_t>(view)->word |= KL_MEMVIEW_WRITABLE;
    return view;
}
static KL_CFUNC_VAR(kl_nu_dereference_obj, 1, 2, kl_nu_dereference);

// blob.__cast__([type]): the Python object whose address the blob holds,
// once the heap confirms it starts a live object.
static kl_value_t kl_nu_blob_cast(size_t n_args, const kl_value_t *args) {
    kl_value_t n = kl_nu_native_instance(args[0]);
    if (!kl_is_obj(n) || !kl_nu_is_data_type(kl_type_of(n))) kl_nu_syntax("Expected Struct object!");
    void *p = kl_ptr<kl_nu_struct_ref_t>(n)->data;
    bool live = false;
    // These checks come before the first word is read: a misaligned address, or one where no heap
    // block starts, must not be dereferenced. The type word then gets similar checks before its
    // own header is read.
    if (p != nullptr && ((uintptr_t)p & 7) == 0 && kl_heap_block_size(p) != 0) {
        const kl_type_t *t = static_cast<const kl_objhead_t *>(p)->type;
        live = t != nullptr && ((uintptr_t)t & 7) == 0 &&
               (kl_heap_block_size(t) != 0 || ((const char *)t >= __executable_start && (const char *)t < _end)) &&
               t->base.type == &kl_type_type;
    }
    if (!live) kl_nu_syntax(KL_MSG("the blob does not point to a Python object"));
    kl_value_t obj = kl_obj(p);
    // Without a type argument the object is returned as it is; with one it must also pass
    // `kl_nu_cast_to_type`, which for a struct type also accepts a dict.
    if (n_args == 1) return obj;
    if (!kl_is_type_word(args[1])) kl_nu_syntax(KL_MSG("cast argument must be a type"));
    return kl_nu_cast_to_type(obj, kl_ptr<const kl_type_t>(args[1]));
}
static KL_CFUNC_VAR(kl_nu_blob_cast_obj, 1, 2, kl_nu_blob_cast);

static constinit const kl_hashmap_slot_t kl_nu_Struct_members_table[] = {
    KL_MEMBER(KLQ___cast__, kl_nu_struct_cast_obj),
    KL_MEMBER(KLQ___cast_instance__, kl_nu_struct_cast_instance_obj),
    KL_MEMBER(KLQ___dereference__, kl_nu_dereference_obj),
};
static constinit const kl_dict_rec_t kl_nu_Struct_members = KL_CONST_DICT_INIT(kl_nu_Struct_members_table);
// Here `__cast__` is a plain function bound to the blob and turns an address back into an object,
// unlike the class method of the same name in the Struct table, which makes references.
static constinit const kl_hashmap_slot_t kl_nu_Blob_members_table[] = {
    KL_MEMBER(KLQ___cast__, kl_nu_blob_cast_obj),
    KL_MEMBER(KLQ___dereference__, kl_nu_dereference_obj),
};
static constinit const kl_dict_rec_t kl_nu_Blob_members = KL_CONST_DICT_INIT(kl_nu_Blob_members_table);

KL_TYPE(kl_nu_Struct_type, KLQ_Struct, 0, (binary, kl_nu_data_binary), (attribute, kl_nu_generic_attr),
        (subscript, kl_nu_struct_subscr), (get_buffer, kl_nu_data_get_buffer), (members, &kl_nu_Struct_members));
// Blob has no subscript slot: the size of what it points to is unknown, so there is no step from
// one element to the next.
KL_TYPE(kl_nu_Blob_type, KLQ_Blob, 0, (print, kl_nu_type_print), (binary, kl_nu_data_binary),
        (attribute, kl_nu_generic_attr), (get_buffer, kl_nu_data_get_buffer), (members, &kl_nu_Blob_members));
// C_Array shares Struct's member table, so its `__cast__` arrives in `kl_nu_struct_cast` with
// C_Array as the type.
KL_TYPE(kl_nu_C_Array_type, KLQ_C_Array, 0, (print, kl_nu_type_print), (binary, kl_nu_data_binary),
        (attribute, kl_nu_generic_attr), (subscript, kl_nu_c_array_subscr), (get_buffer, kl_nu_data_get_buffer),
        (members, &kl_nu_Struct_members));
// Being constant, it lies in the range `kl_nu_in_image_constants` tests, so attempts to write
// through it or redirect it are refused.
constinit const kl_nu_struct_ref_t kl_nu_null_struct = {&kl_nu_Blob_type, nullptr};

// The attribute slot of widget, enumeration and struct types: the members of
// the type and then of its bases, bound to the object.
void kl_nu_generic_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    // Handles loads alone. A store or delete returns with dest unchanged, which the caller reads
    // as failure, as `kl_nu_cast_to_type` does for unknown fields.
    if (dest[0] != KL_NULL) return;
    for (const kl_type_t *t = kl_type_of(obj); t != nullptr;) {
        if (kl_type_has(t, KL_SLOT_members)) {
            const kl_dict_rec_t *m = static_cast<const kl_dict_rec_t *>(KL_TYPE_SLOT(t, members));
            kl_hashmap_slot_t *s = kl_hashmap_find(const_cast<kl_hashmap_t *>(&m->map), kl_qstr_value(attr), KL_SEEK_FIND);
            if (s != nullptr) {
                // The member is bound with t, the type it was found on, which may be a base of the
                // object's type. The first match wins, so a type's own member hides one of the
                // same name in a base.
                kl_bind_member(obj, t, s->value, dest);
                return;
            }
        }
        // When the chain of bases ends without a match, dest[0] is still KL_NULL, which tells the
        // caller the attribute was not found.
        t = kl_type_has(t, KL_SLOT_base) ? static_cast<const kl_type_t *>(KL_TYPE_SLOT(t, base)) : nullptr;
    }
}
