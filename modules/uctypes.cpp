// The uctypes module: C-like structures over raw memory. A layout is a dict
// of field name -> encoded descriptor (an int for a scalar or bit field, a
// tuple for a nested structure, pointer or array); a struct object binds a
// descriptor to an address and a byte order. Addresses are not checked.
//
// Every access goes through memcpy, so fields at any address are read and
// written whatever their alignment.
#include <cstring>

#include "core/binary.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

// Gives Python access to raw memory through descriptors. A struct object only records address,
// descriptor and layout; decoding happens on use. kl_uct_attr (fields) and kl_uct_subscript (array
// and pointer elements) take off one level at a time: a scalar goes to kl_uct_load or
// kl_uct_store, while an aggregate becomes a new struct object, or a bytearray, at the address
// worked out. The size functions walk the same descriptors to give sizeof, the buffer length and
// the step between structures. The bit positions decoded here have to match the constants in the
// module table.
enum : int { KL_UCT_LITTLE = 0, KL_UCT_BIG = 1, KL_UCT_NATIVE = 2 };
enum : uint32_t { KL_UCT_STRUCT = 0, KL_UCT_PTR = 1, KL_UCT_ARRAY = 2 };
// Type codes (bits 27-30 of a descriptor).
enum : uint32_t {
    // The order carries meaning: kl_uct_sizes is indexed by code, kl_uct_load takes odd integer
    // codes as signed, and the bit fields fill 8 to 13 without a gap, which the range tests rely
    // on.
    KL_UCT_UINT8 = 0, KL_UCT_INT8, KL_UCT_UINT16, KL_UCT_INT16, KL_UCT_UINT32, KL_UCT_INT32,
    KL_UCT_UINT64, KL_UCT_INT64, KL_UCT_BFUINT8, KL_UCT_BFINT8, KL_UCT_BFUINT16, KL_UCT_BFINT16,
    KL_UCT_BFUINT32, KL_UCT_BFINT32, KL_UCT_FLOAT32, KL_UCT_FLOAT64,
};

// Descriptors are 31-bit patterns; one with bit 30 set is a negative int.
static constexpr kl_value_t kl_uct_const(uint32_t pattern) {
    // FLOAT64 is code 15 with pattern 0x78000000. Bit 30 is set, so it becomes 0x78000000 -
    // 0x80000000 = -0x08000000; kl_uct_pattern masks that back to 0x78000000.
    return kl_small((pattern & 0x40000000u) ? (kl_int_t)pattern - 0x80000000ll : (kl_int_t)pattern);
}
static constexpr kl_value_t kl_uct_type(uint32_t code) { return kl_uct_const(code << 27); }

// Sizes of the type codes (bit fields: their container).
static const uint8_t kl_uct_sizes[16] = {1, 1, 2, 2, 4, 4, 8, 8, 1, 1, 2, 2, 4, 4, 4, 8};

struct kl_uctypes_struct_t {
    kl_objhead_t base;
    kl_value_t desc;            // dict (structure) or tuple (PTR or ARRAY view)
    uint8_t *addr;
    kl_int_t layout;
};

extern const kl_type_t kl_type_uctypes_struct;

[[noreturn]] static void kl_uct_syntax_error() {
    kl_throw_type_error(KL_MSG("syntax error in uctypes descriptor"));
}

static uint32_t kl_uct_pattern(kl_value_t v) { return (uint32_t)kl_value_to_int_wrap(v) & 0x7FFFFFFFu; }

static bool kl_uct_is_tuple(kl_value_t v) { return kl_is_obj(v) && kl_type_of(v) == &kl_type_tuple; }

// The items of an aggregate descriptor (2 or 3), its kind and offset.
static kl_value_t *kl_uct_aggregate(kl_value_t t, size_t *n, uint32_t *kind, uint32_t *offset) {
    kl_value_t *items;
    kl_tuple_items(t, n, &items);
    if (*n < 2 || *n > 3) kl_uct_syntax_error();
    // Bits 29 and 30 are the kind and the lower 29 the offset: ARRAY | 8 is 0x40000008, which
    // gives kind 2 and offset 8. A kind of 3 is not refused here, so callers have to test for the
    // kinds they take.
    uint32_t p = kl_uct_pattern(items[0]);
    *kind = p >> 29;
    *offset = p & 0x1FFFFFFFu;
    return items;
}

// ---------------------------------------------------------------------------
// Sizes

static size_t kl_uct_dict_size(kl_value_t dict, int layout, size_t *largest);

// Size of the memory a tuple describes, without its offset, which the caller adds where it
// matters. *largest is raised but not lowered, so the caller learns the widest scalar for its own
// rounding.
static size_t kl_uct_aggregate_size(kl_value_t t, int layout, size_t *largest) {
    size_t n;
    uint32_t kind, offset;
    kl_value_t *items = kl_uct_aggregate(t, &n, &kind, &offset);
    if (kind == KL_UCT_STRUCT) {
        if (!kl_dict_check(items[1])) kl_uct_syntax_error();
        return kl_uct_dict_size(items[1], layout, largest);
    }
    if (kind == KL_UCT_PTR) {
        // A pointer counts as its own 8 bytes and its target is not looked at, so a structure that
        // points to its own kind still has a size.
        if (*largest < 8) *largest = 8;
        return 8;
    }
    if (kind != KL_UCT_ARRAY) kl_uct_syntax_error();
    if (n == 2) {
        // In the two-item form one int holds the element type and, in its low 27 bits, the count:
        // UINT16 | 10 gives 10 * 2 = 20 bytes.
        uint32_t p = kl_uct_pattern(items[1]);
        size_t size = kl_uct_sizes[(p >> 27) & 15];
        if (*largest < size) *largest = size;
        return (size_t)(p & 0x07FFFFFFu) * size;
    }
    if (!kl_dict_check(items[2])) kl_uct_syntax_error();
    size_t count = (size_t)kl_value_to_int(items[1]);
    return count * kl_uct_dict_size(items[2], layout, largest);
}

// A structure's size: the largest field end, rounded up to the largest
// scalar for NATIVE. Nested structures are sized on their own (their own
// rounding), then their largest scalar counts for the outer one too. A
// descriptor that holds itself recurses until the stack check stops it.
static size_t kl_uct_dict_size(kl_value_t dict, int layout, size_t *largest) {
    kl_cstack_check();
    size_t own_largest = 0, size = 0, pos = 0;
    kl_hashmap_slot_t *slot;
    // Fields may overlap, as in a union, and may come in any order, because the furthest end
    // counts and not the sum.
    while ((slot = kl_dict_next_entry(dict, &pos)) != nullptr) {
        kl_value_t v = slot->value;
        size_t end;
        if (kl_uct_is_tuple(v)) {
            size_t n;
            uint32_t kind, offset;
            kl_uct_aggregate(v, &n, &kind, &offset);
            end = offset + kl_uct_aggregate_size(v, layout, &own_largest);
        } else {
            kl_int_t dummy;
            if (!kl_value_to_int_opt(v, &dummy)) kl_uct_syntax_error();
            uint32_t p = kl_uct_pattern(v);
            uint32_t code = (p >> 27) & 15;
            size_t fsize = kl_uct_sizes[code];
            // A bit field has 17 bits for its offset, because bits 17 to 26 hold its position and
            // length; other scalars use the low 27. Its whole container counts toward the size.
            size_t offset = code >= KL_UCT_BFUINT8 && code <= KL_UCT_BFINT32 ? (p & 0x1FFFFu) : (p & 0x07FFFFFFu);
            end = offset + fsize;
            if (own_largest < fsize) own_largest = fsize;
        }
        if (end > size) size = end;
    }
    // A UINT32 at 0 and a UINT8 at 4 end at 5, which NATIVE rounds to (5 + 3) / 4 * 4 = 8 and the
    // other layouts leave at 5. An empty dict has no largest scalar, and the test avoids dividing
    // by zero.
    if (layout == KL_UCT_NATIVE && own_largest != 0) size = (size + own_largest - 1) / own_largest * own_largest;
    if (*largest < own_largest) *largest = own_largest;
    return size;
}

static size_t kl_uct_desc_size(kl_value_t desc, int layout) {
    size_t largest = 0;
    if (kl_dict_check(desc)) return kl_uct_dict_size(desc, layout, &largest);
    if (kl_uct_is_tuple(desc)) return kl_uct_aggregate_size(desc, layout, &largest);
    kl_uct_syntax_error();
}

// ---------------------------------------------------------------------------
// Scalars

// NATIVE on this machine is little-endian; only sizes differ.
static bool kl_uct_big(int layout) { return layout == KL_UCT_BIG; }

static kl_value_t kl_uct_load(uint32_t code, const uint8_t *p, int layout) {
    size_t size = kl_uct_sizes[code];
    // The bytes are put in order as an integer first, so the float cases need only copy the bit
    // pattern and work for both byte orders.
    kl_uint_t bits = kl_bytes_read_int(size, false, kl_uct_big(layout), p);
    switch (code) {
        case KL_UCT_FLOAT32: {
            uint32_t b32 = (uint32_t)bits;
            float f;
            memcpy(&f, &b32, 4);
            return kl_float_box(f);
        }
        case KL_UCT_FLOAT64: {
            double d;
            memcpy(&d, &bits, 8);
            return kl_float_box(d);
        }
        case KL_UCT_UINT64: return kl_int_from_uword(bits);
        default: break;
    }
    if (code & 1) {
        // Sign extension: the value is moved to the top of the 64 bits and shifted back with its
        // sign. For an INT16 holding 0xFFFE the shift is 64 - 16 = 48 and the result is -2.
        unsigned shift = (unsigned)(64 - 8 * size);
        return kl_int_from_word((kl_int_t)(bits << shift) >> shift);
    }
    return kl_int_from_uword(bits);
}

static void kl_uct_store(uint32_t code, uint8_t *p, int layout, kl_value_t v) {
    size_t size = kl_uct_sizes[code];
    kl_uint_t bits;
    if (code == KL_UCT_FLOAT32) {
        float f = (float)kl_value_to_double(v);
        uint32_t b32;
        memcpy(&b32, &f, 4);
        bits = b32;
    } else if (code == KL_UCT_FLOAT64) {
        double d = kl_value_to_double(v);
        memcpy(&bits, &d, 8);
    } else {
        bits = (kl_uint_t)kl_value_to_int_wrap(v);
    }
    kl_bytes_write_int(size, kl_uct_big(layout), p, bits);
}

// A scalar or bit field of a structure at base: load (v null) or store.
static kl_value_t kl_uct_int_field(uint8_t *base, int layout, uint32_t p, kl_value_t v) {
    uint32_t code = (p >> 27) & 15;
    if (code < KL_UCT_BFUINT8 || code > KL_UCT_BFINT32) {
        uint8_t *at = base + (p & 0x07FFFFFFu);
        if (v == KL_NULL) return kl_uct_load(code, at, layout);
        kl_uct_store(code, at, layout, v);
        return KL_NONE;
    }
    uint8_t *at = base + (p & 0x1FFFFu);
    // With position 3, length 2 and a container of 0xB5, a load gives (0xB5 >> 3) & 3 = 2. Storing
    // 1 clears the bits 0x18, which leaves 0xA5, and sets 0x08, which gives 0xAD.
    unsigned pos = (p >> 17) & 31, len = (p >> 22) & 31;
    size_t size = kl_uct_sizes[code];
    bool big = kl_uct_big(layout);
    // A store reads, changes and writes back the whole container, so fields that share it keep
    // their bits. As it is read in the layout's byte order, positions count from the least
    // significant bit in either order.
    uint64_t container = kl_bytes_read_int(size, false, big, at);
    uint64_t mask = len >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << len) - 1;
    if (v == KL_NULL) return kl_int_from_uword((container >> pos) & mask);
    uint64_t value = (uint64_t)kl_value_to_int_wrap(v) & mask;
    container = (container & ~(mask << pos)) | (value << pos);
    kl_bytes_write_int(size, big, at, container);
    return KL_NONE;
}

// The descriptor is not checked here, so a bad one first shows on use. The type has no finaliser:
// the object does not own the memory at addr.
static kl_value_t kl_uct_make(uint8_t *addr, kl_value_t desc, kl_int_t layout) {
    kl_value_t obj = kl_new_instance(sizeof(kl_uctypes_struct_t), &kl_type_uctypes_struct);
    kl_uctypes_struct_t *s = kl_ptr<kl_uctypes_struct_t>(obj);
    s->desc = desc;
    s->addr = addr;
    s->layout = layout;
    return obj;
}

// ---------------------------------------------------------------------------
// The struct type

static kl_value_t kl_uct_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(2, 3, false));
    uint8_t *addr = reinterpret_cast<uint8_t *>((uintptr_t)kl_value_to_int_wrap(args[0]));
    kl_int_t layout = n_pos > 2 ? kl_value_to_int(args[2]) : (kl_int_t)KL_UCT_NATIVE;
    return kl_uct_make(addr, args[1], layout);
}

static void kl_uct_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_uctypes_struct_t *s = kl_ptr<kl_uctypes_struct_t>(obj);
    const char *what = "ERROR";
    if (kl_dict_check(s->desc)) {
        what = "STRUCT";
    } else if (kl_uct_is_tuple(s->desc)) {
        size_t n;
        kl_value_t *items;
        // kl_uct_aggregate is not used because it raises on a malformed tuple, and printing should
        // still give something. An empty tuple and one of the structure kind both print as unk.
        kl_tuple_items(s->desc, &n, &items);
        uint32_t k = n > 0 ? kl_uct_pattern(items[0]) >> 29 : 3;
        what = k == KL_UCT_PTR ? "PTR" : k == KL_UCT_ARRAY ? "ARRAY" : "unk";
    }
    kl_printer_format(printer, "<struct %s %p>", what, s->addr);
}

static uint8_t *kl_uct_pointer_at(const uint8_t *p) {
    uintptr_t v;
    memcpy(&v, p, sizeof(v));
    return reinterpret_cast<uint8_t *>(v);
}

// The integer value of a pointer object is the address it points to, not where the pointer itself
// lies. Null answers that the operation is not supported.
static kl_value_t kl_uct_unary(int op, kl_value_t obj) {
    kl_uctypes_struct_t *s = kl_ptr<kl_uctypes_struct_t>(obj);
    if (op != KL_UNARY_INT || !kl_uct_is_tuple(s->desc)) return KL_NULL;
    size_t n;
    uint32_t kind, offset;
    kl_uct_aggregate(s->desc, &n, &kind, &offset);
    if (kind != KL_UCT_PTR) return KL_NULL;
    return kl_int_from_uword((kl_uint_t)kl_uct_pointer_at(s->addr));
}

// Attribute load (dest[0] null) or store (dest[0] the mark, dest[1] value).
static void kl_uct_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_uctypes_struct_t *s = kl_ptr<kl_uctypes_struct_t>(obj);
    bool store = dest[0] == KL_MARK;
    if (!store && dest[0] != KL_NULL) return;
    if (store && dest[1] == KL_NULL) return;     // deleting is not supported
    if (!kl_dict_check(s->desc)) kl_throw_type_error(KL_MSG("struct: no fields"));
    kl_value_t field = kl_dict_fetch(s->desc, kl_qstr_value(attr));
    int layout = (int)s->layout;
    if (!kl_uct_is_tuple(field)) {
        kl_int_t dummy;
        if (!kl_value_to_int_opt(field, &dummy)) kl_uct_syntax_error();
        kl_value_t r = kl_uct_int_field(s->addr, layout, kl_uct_pattern(field), store ? dest[1] : KL_NULL);
        dest[0] = store ? KL_NULL : r;
        return;
    }
    // A nested structure, array or pointer cannot be assigned as a whole, only through its own
    // fields or elements.
    if (store) kl_uct_syntax_error();
    size_t n;
    uint32_t kind, offset;
    kl_value_t *items = kl_uct_aggregate(field, &n, &kind, &offset);
    // The offset is added once, here, and kl_uct_subscript ignores the one still in the tuple. An
    // ARRAY | 8 field of a structure at 0x1000 becomes an object at 0x1008.
    uint8_t *at = s->addr + offset;
    if (kind == KL_UCT_STRUCT) {
        // A structure is bound to its inner dict, so that attributes work on it directly; an array
        // or pointer keeps its whole tuple, which indexing needs.
        dest[0] = kl_uct_make(at, items[1], s->layout);
    } else if (kind == KL_UCT_ARRAY && n == 2 && ((kl_uct_pattern(items[1]) >> 27) & 15) == KL_UCT_UINT8) {
        dest[0] = kl_bytearray_wrap(kl_uct_pattern(items[1]) & 0x07FFFFFFu, at);
    } else {
        dest[0] = kl_uct_make(at, field, s->layout);
    }
}

// A value of null is a delete, the mark is a load, and anything else is stored. A null result
// refuses the operation, as when a whole structure is assigned to an element.
static kl_value_t kl_uct_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    kl_uctypes_struct_t *s = kl_ptr<kl_uctypes_struct_t>(obj);
    if (!kl_uct_is_tuple(s->desc)) kl_throw_type_error(KL_MSG("struct: cannot index"));
    if (value == KL_NULL) return KL_NULL;        // deleting is not supported
    size_t n;
    uint32_t kind, offset;
    kl_value_t *items = kl_uct_aggregate(s->desc, &n, &kind, &offset);
    kl_int_t i = kl_value_to_int(index);
    int layout = (int)s->layout;
    if (kind == KL_UCT_ARRAY) {
        size_t count = n == 2 ? (kl_uct_pattern(items[1]) & 0x07FFFFFFu) : (size_t)kl_value_to_int(items[1]);
        // Negative indexes raise too; they do not count from the end.
        if (i < 0 || (size_t)i >= count) kl_throw_msg(&kl_type_IndexError, KL_MSG("struct: index out of range"));
        if (n == 2) {
            uint32_t code = (kl_uct_pattern(items[1]) >> 27) & 15;
            uint8_t *at = s->addr + (size_t)i * kl_uct_sizes[code];
            if (value == KL_MARK) return kl_uct_load(code, at, layout);
            kl_uct_store(code, at, layout, value);
            return KL_NONE;
        }
        if (value != KL_MARK) return KL_NULL;
        size_t largest = 0;
        // The step between elements is the structure's size in this layout, with the rounding of
        // NATIVE, so fields ending at 5 with a UINT32 among them give a step of 8.
        size_t size = kl_uct_dict_size(items[2], layout, &largest);
        return kl_uct_make(s->addr + (size_t)i * size, items[2], s->layout);
    }
    if (kind != KL_UCT_PTR) kl_uct_syntax_error();
    // Indexing follows the pointer stored in memory. There is no count to test against, and the
    // signed arithmetic lets a negative index step back: index -1 on a UINT32 target is 4 bytes
    // before it.
    uint8_t *p = kl_uct_pointer_at(s->addr);
    if (kl_dict_check(items[1])) {
        if (value != KL_MARK) return KL_NULL;
        size_t largest = 0;
        size_t size = kl_uct_dict_size(items[1], layout, &largest);
        return kl_uct_make(p + i * (kl_int_t)size, items[1], s->layout);
    }
    uint32_t code = (kl_uct_pattern(items[1]) >> 27) & 15;
    uint8_t *at = p + i * (kl_int_t)kl_uct_sizes[code];
    // Scalars behind a pointer use native order, while a structure target, handled above, inherits
    // the layout.
    if (value == KL_MARK) return kl_uct_load(code, at, KL_UCT_NATIVE);
    kl_uct_store(code, at, KL_UCT_NATIVE, value);
    return KL_NONE;
}

// Exposes the memory itself, the same for reading and writing. For a pointer object this is the 8
// bytes of the pointer, not its target. The length is worked out on each call, so a malformed
// descriptor raises here.
static int kl_uct_get_buffer(kl_value_t obj, kl_bufview_t *view, unsigned flags) {
    kl_uctypes_struct_t *s = kl_ptr<kl_uctypes_struct_t>(obj);
    view->buf = s->addr;
    view->len = kl_uct_desc_size(s->desc, (int)s->layout);
    view->typecode = KL_TC_BYTEARRAY;
    return 0;
}

KL_TYPE(kl_type_uctypes_struct, KLQ_struct, 0, (construct, kl_uct_construct), (print, kl_uct_print),
        (unary, kl_uct_unary), (attribute, kl_uct_attr), (subscript, kl_uct_subscript),
        (get_buffer, kl_uct_get_buffer));

// ---------------------------------------------------------------------------
// Module functions

static kl_value_t kl_uct_sizeof(size_t n, const kl_value_t *args) {
    kl_value_t obj = args[0];
    int layout = n > 1 ? (int)kl_value_to_int(args[1]) : KL_UCT_NATIVE;
    // An array field of UINT8 is loaded as a bytearray, so sizeof has to accept one.
    if (kl_is_bytearray(obj)) {
        kl_bufview_t v;
        kl_value_get_view(obj, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
        return kl_int_from_uword(v.len);
    }
    if (kl_is_obj(obj) && kl_type_of(obj) == &kl_type_uctypes_struct) {
        if (n > 1) kl_throw_type_error(nullptr);
        kl_uctypes_struct_t *s = kl_ptr<kl_uctypes_struct_t>(obj);
        return kl_int_from_uword(kl_uct_desc_size(s->desc, (int)s->layout));
    }
    kl_int_t dummy;
    // A bare int is refused with a message of its own; what is neither dict, tuple nor int goes on
    // and fails as a bad descriptor.
    if (!kl_dict_check(obj) && !kl_uct_is_tuple(obj) && kl_value_to_int_opt(obj, &dummy))
        kl_throw_type_error(KL_MSG("can't unambiguously get sizeof scalar"));
    return kl_int_from_uword(kl_uct_desc_size(obj, layout));
}

// For a struct object this goes through kl_uct_get_buffer, so its descriptor must be valid even
// though only the address is wanted.
static kl_value_t kl_uct_addressof(kl_value_t obj) {
    kl_bufview_t v;
    kl_value_get_view(obj, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    return kl_int_from_uword((kl_uint_t)(uintptr_t)v.buf);
}

static kl_value_t kl_uct_bytes_at(kl_value_t addr, kl_value_t size) {
    const char *p = reinterpret_cast<const char *>((uintptr_t)kl_value_to_int_wrap(addr));
    return kl_bytes_make(p, (size_t)kl_value_to_int(size));
}

static kl_value_t kl_uct_bytearray_at(kl_value_t addr, kl_value_t size) {
    void *p = reinterpret_cast<void *>((uintptr_t)kl_value_to_int_wrap(addr));
    return kl_bytearray_wrap((size_t)kl_value_to_int(size), p);
}

static KL_CFUNC_VAR(kl_uct_sizeof_obj, 1, 2, kl_uct_sizeof);
static KL_CFUNC_1(kl_uct_addressof_obj, kl_uct_addressof);
static KL_CFUNC_2(kl_uct_bytes_at_obj, kl_uct_bytes_at);
static KL_CFUNC_2(kl_uct_bytearray_at_obj, kl_uct_bytearray_at);

#define KL_UCT_CONST(q, v) {kl_qstr_value(q), (v)}

// Descriptors are built by combining these with |. BF_POS and BF_LEN are shift counts, used as 3
// << BF_POS, and must match the shifts in kl_uct_int_field. The C type names stand for fixed
// sizes, with LONG at 64 bits, and VOID shares the code of UINT8, so indexing a pointer to VOID
// reads single bytes.
static constinit const kl_hashmap_slot_t kl_uctypes_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_uctypes)},
    KL_MEMBER(KLQ_struct, kl_type_uctypes_struct),
    KL_MEMBER(KLQ_sizeof, kl_uct_sizeof_obj),
    KL_MEMBER(KLQ_addressof, kl_uct_addressof_obj),
    KL_MEMBER(KLQ_bytes_at, kl_uct_bytes_at_obj),
    KL_MEMBER(KLQ_bytearray_at, kl_uct_bytearray_at_obj),
    KL_UCT_CONST(KLQ_LITTLE_ENDIAN, kl_small(KL_UCT_LITTLE)),
    KL_UCT_CONST(KLQ_BIG_ENDIAN, kl_small(KL_UCT_BIG)),
    KL_UCT_CONST(KLQ_NATIVE, kl_small(KL_UCT_NATIVE)),
    KL_UCT_CONST(KLQ_VOID, kl_uct_type(KL_UCT_UINT8)),
    KL_UCT_CONST(KLQ_UINT8, kl_uct_type(KL_UCT_UINT8)),
    KL_UCT_CONST(KLQ_INT8, kl_uct_type(KL_UCT_INT8)),
    KL_UCT_CONST(KLQ_UINT16, kl_uct_type(KL_UCT_UINT16)),
    KL_UCT_CONST(KLQ_INT16, kl_uct_type(KL_UCT_INT16)),
    KL_UCT_CONST(KLQ_UINT32, kl_uct_type(KL_UCT_UINT32)),
    KL_UCT_CONST(KLQ_INT32, kl_uct_type(KL_UCT_INT32)),
    KL_UCT_CONST(KLQ_UINT64, kl_uct_type(KL_UCT_UINT64)),
    KL_UCT_CONST(KLQ_INT64, kl_uct_type(KL_UCT_INT64)),
    KL_UCT_CONST(KLQ_BFUINT8, kl_uct_type(KL_UCT_BFUINT8)),
    KL_UCT_CONST(KLQ_BFINT8, kl_uct_type(KL_UCT_BFINT8)),
    KL_UCT_CONST(KLQ_BFUINT16, kl_uct_type(KL_UCT_BFUINT16)),
    KL_UCT_CONST(KLQ_BFINT16, kl_uct_type(KL_UCT_BFINT16)),
    KL_UCT_CONST(KLQ_BFUINT32, kl_uct_type(KL_UCT_BFUINT32)),
    KL_UCT_CONST(KLQ_BFINT32, kl_uct_type(KL_UCT_BFINT32)),
    KL_UCT_CONST(KLQ_FLOAT32, kl_uct_type(KL_UCT_FLOAT32)),
    KL_UCT_CONST(KLQ_FLOAT64, kl_uct_type(KL_UCT_FLOAT64)),
    KL_UCT_CONST(KLQ_SHORT, kl_uct_type(KL_UCT_INT16)),
    KL_UCT_CONST(KLQ_USHORT, kl_uct_type(KL_UCT_UINT16)),
    KL_UCT_CONST(KLQ_INT, kl_uct_type(KL_UCT_INT32)),
    KL_UCT_CONST(KLQ_UINT, kl_uct_type(KL_UCT_UINT32)),
    KL_UCT_CONST(KLQ_LONG, kl_uct_type(KL_UCT_INT64)),
    KL_UCT_CONST(KLQ_ULONG, kl_uct_type(KL_UCT_UINT64)),
    KL_UCT_CONST(KLQ_LONGLONG, kl_uct_type(KL_UCT_INT64)),
    KL_UCT_CONST(KLQ_ULONGLONG, kl_uct_type(KL_UCT_UINT64)),
    KL_UCT_CONST(KLQ_BF_POS, kl_small(17)),
    KL_UCT_CONST(KLQ_BF_LEN, kl_small(22)),
    KL_UCT_CONST(KLQ_PTR, kl_uct_const(KL_UCT_PTR << 29)),
    KL_UCT_CONST(KLQ_ARRAY, kl_uct_const(KL_UCT_ARRAY << 29)),
};
extern const kl_module_t kl_module_uctypes;
KL_MODULE(kl_module_uctypes, kl_uctypes_module_table);
