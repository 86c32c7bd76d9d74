// The built-in iterator types (enumerate, filter, map, zip, reversed, the
// getitem iterator and range's), the finalised polymorphic iterator, range,
// property, named tuples and the attribute tuple of host results.
#pragma once

#include "kelbo.h"
#include "containers.h"

// ---------------------------------------------------------------------------
// Iterator types (records are private to iter.cpp; the constructors are the
// types' construct slots)

extern const kl_type_t kl_type_enumerate, kl_type_filter, kl_type_map, kl_type_zip, kl_type_reversed;
kl_value_t kl_enumerate_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_filter_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_map_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_zip_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_reversed_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);

// The iterator over any object with __getitem__: pair is the found method
// pair (callable, self or null); buf is a 4-word buffer or null.
kl_value_t kl_getitem_iter_make(kl_value_t *pair, void *buf);

// The polymorphic iterator with a finaliser: {type, next, finaliser}. Such
// records are allocated with the finaliser bit, so the collector calls the
// type's __del__, which calls the record's own finaliser (iterators that hold
// host resources). size is the whole record, at least the three words.
typedef void (*kl_iter_final_fn)(kl_value_t iter);
struct kl_polyiter_final_t {
    kl_objhead_t base;
    kl_iternext_fn next;
    kl_iter_final_fn finaliser;
};
extern const kl_type_t kl_type_polyiter_final;
kl_value_t kl_polyiter_final_make(size_t size, kl_iternext_fn next, kl_iter_final_fn finaliser);
kl_value_t kl_polyiter_del(kl_value_t iter);

// ---------------------------------------------------------------------------
// range

struct kl_range_t {
    kl_objhead_t base;
    kl_int_t start, stop, step;     // step is never 0
};
extern const kl_type_t kl_type_range;
kl_value_t kl_range_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
// Number of values of a range (may exceed the signed word range).
kl_uint_t kl_range_length(const kl_range_t *r);

// ---------------------------------------------------------------------------
// slice construction and attributes (start, stop, step, indices)

kl_value_t kl_slice_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_slice_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);

// ---------------------------------------------------------------------------
// property

struct kl_property_t {
    kl_objhead_t base;
    kl_value_t funcs[3];            // getter, setter, deleter: a callable or None
};
extern const kl_type_t kl_type_property;
kl_value_t kl_property_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
const kl_value_t *kl_property_funcs(kl_value_t property);

// ---------------------------------------------------------------------------
// Named tuples (collections.namedtuple)

// A class record made at run time: the type record with its eight slots,
// then the field count and the field-name ids.
struct kl_namedtuple_type_t {
    kl_objhead_t base;
    uint16_t flags;
    uint16_t name;
    kl_slot_index_t slot_index;
    kl_slot_t slots[8];
    size_t n_fields;
    kl_qstr_t fields[];
};
static_assert(offsetof(kl_namedtuple_type_t, flags) == offsetof(kl_type_t, flags));
static_assert(offsetof(kl_namedtuple_type_t, name) == offsetof(kl_type_t, name));
static_assert(offsetof(kl_namedtuple_type_t, slot_index) == offsetof(kl_type_t, slot_index));
static_assert(offsetof(kl_namedtuple_type_t, slots) == offsetof(kl_type_t, slots));

kl_value_t kl_namedtuple_make(kl_value_t name, kl_value_t fields);
kl_value_t kl_namedtuple_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_namedtuple_print(const kl_printer_t *printer, kl_value_t obj, int kind);
void kl_namedtuple_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);

// ---------------------------------------------------------------------------
// Attribute tuples: tuples printed with field names and whose fields read as
// attributes (results of host calls). The item array is followed by one
// hidden word: the table of n field-name ids.
struct kl_attrtuple_t {
    kl_objhead_t base;
    size_t len;
    kl_value_t items[];             // then: const kl_qstr_t *fields
};
extern const kl_type_t kl_type_attrtuple;
kl_value_t kl_attrtuple_make(size_t n, const kl_qstr_t *fields, const kl_value_t *items);
void kl_attrtuple_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
void kl_attrtuple_print(const kl_printer_t *printer, kl_value_t obj, int kind);
