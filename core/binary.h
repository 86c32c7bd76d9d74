// Typed binary data: the typecode letters shared by array, bytearray,
// memoryview, struct and the buffer protocol, the routines that read and
// write typed values in memory, and the array-like types built on them.
#pragma once

#include "kelbo.h"

// The internal typecode of bytearray (an unsigned byte).
constexpr int KL_TC_BYTEARRAY = 1;

// Size in bytes of a typecode in a layout ('@' native and aligned, '<' and
// '>' standard and unaligned); stores the alignment when align is not null.
// ValueError "bad typecode" for anything unknown.
size_t kl_typecode_size(int layout, int typecode, size_t *align);

// Element i of a native (little-endian, '@'-sized) array.
kl_value_t kl_typed_get(int typecode, const void *items, size_t index);
void kl_typed_put(int typecode, void *items, size_t index, kl_value_t value);
// Stores a machine integer (truncated; 'f', 'd' and 'e' convert it).
void kl_typed_set_word(int typecode, void *items, size_t index, kl_int_t value);

// One struct field at *pos (aligned from base for '@'); advances *pos.
kl_value_t kl_typed_load(int layout, int typecode, const uint8_t *base, const uint8_t **pos);
void kl_typed_store(int layout, int typecode, kl_value_t value, uint8_t *base, uint8_t **pos);
// The same for a field of size bytes at p, already placed.
kl_value_t kl_field_load(int layout, int typecode, size_t size, const uint8_t *p);
void kl_field_store(int layout, int typecode, size_t size, kl_value_t value, uint8_t *p);

kl_uint_t kl_bytes_read_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
void kl_bytes_write_int(size_t size, bool big_endian, uint8_t *dest, kl_uint_t value);

// Half precision (IEEE 754 binary16) to and from a double.
double kl_half_to_double(uint16_t bits);
uint16_t kl_half_from_double(double value);

// The record of array, bytearray and memoryview. word: typecode in bits 0-7
// (for a memoryview bit 7 marks it writable and the typecode is bits 0-6);
// bits 8-63 are the spare elements after the used ones (array, bytearray)
// or the element offset into the shared items (memoryview).
struct kl_array_rec_t {
    kl_objhead_t base;
    size_t word;
    size_t len;
    void *items;
};
static_assert(sizeof(kl_array_rec_t) == 32);

// A memoryview also holds the object it views: its items may point into the
// middle of that object (the data of a bytes), which alone would not keep
// the object alive.
struct kl_memview_rec_t {
    kl_array_rec_t arr;
    kl_value_t owner;
};

constexpr size_t KL_MEMVIEW_WRITABLE = 0x80;
constexpr size_t KL_MEMVIEW_MAX_OFFSET = ((size_t)1 << 56) - 1;

extern const kl_type_t kl_type_array, kl_type_bytearray, kl_type_memoryview;

inline bool kl_is_bytearray(kl_value_t v) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_bytearray;
}
// A new array (or a bytearray for typecode 1) of len zeroed elements.
kl_value_t kl_array_make(int typecode, size_t len);
kl_value_t kl_bytearray_copy(size_t len, const void *data);
// A bytearray over caller memory (no copy; the caller keeps it valid).
kl_value_t kl_bytearray_wrap(size_t len, void *data);
kl_value_t kl_memoryview_wrap(int typecode, size_t len, void *data);
