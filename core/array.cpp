// array.array, bytearray and memoryview: one record and one set of slots.
// An array or bytearray owns its items (or, wrapping caller memory, uses
// them); a memoryview shares the items of what it views.
//
// Items are never shrunk in place or freed here: growing moves them with a
// resize that leaves the old block to the collector, so a memoryview (or
// any reader) still holding the old items reads stale but valid memory.
#include "binary.h"

#include "containers.h"
#include "exc.h"
#include "func.h"
#include "gc.h"
#include "module.h"
#include "msg.h"
#include "print.h"
#include "qstr.h"
#include "runtime.h"
#include "str.h"

#include <cstring>

// Implements the three buffer types over one record whose word packs a typecode in the low byte
// and, above it, a spare element count for arrays or an element offset for views. Constructors
// build the record from a count, raw bytes or an iterable, and append, extend and slice assignment
// enlarge it through kl_arr_grow. Operators and constructors read other objects' bytes through a
// buffer view. For an array the room in items is len plus spare elements, and code that changes
// one must keep the others in step.
static inline kl_array_rec_t *kl_arr(kl_value_t v) { return kl_ptr<kl_array_rec_t>(v); }
static inline bool kl_arr_is_view(const kl_array_rec_t *a) { return a->base.type == &kl_type_memoryview; }
// In a view the top bit of the low byte is not part of the typecode, so it is masked off.
static inline int kl_arr_code(const kl_array_rec_t *a) {
    return (int)(a->word & (kl_arr_is_view(a) ? 0x7f : 0xff));
}
// Counted in elements, not bytes. It must not be called for a view, whose upper bits hold an
// offset.
static inline size_t kl_arr_spare(const kl_array_rec_t *a) { return a->word >> 8; }
static inline void kl_arr_set_spare(kl_array_rec_t *a, size_t n) { a->word = (a->word & 0xff) | (n << 8); }
// Arrays report 0, which lets indexing, iteration and buffer access add the offset without asking
// for the type.
static inline size_t kl_arr_offset(const kl_array_rec_t *a) { return kl_arr_is_view(a) ? a->word >> 8 : 0; }
static inline bool kl_arr_writable(const kl_array_rec_t *a) {
    return !kl_arr_is_view(a) || (a->word & KL_MEMVIEW_WRITABLE) != 0;
}
static inline size_t kl_arr_esize(const kl_array_rec_t *a) { return kl_typecode_size('@', kl_arr_code(a), nullptr); }
// Address of the first element in use: a view of two-byte items at offset 3 starts 6 bytes into
// items.
static inline uint8_t *kl_arr_data(const kl_array_rec_t *a) {
    return static_cast<uint8_t *>(a->items) + kl_arr_offset(a) * kl_arr_esize(a);
}

static size_t kl_size_mul(size_t a, size_t b) {
    // Dividing avoids the overflow being tested for; a zero b is let through because its product
    // is 0.
    if (b != 0 && a > SIZE_MAX / b) kl_throw_no_memory(SIZE_MAX);
    return a * b;
}

// memcpy and memmove that accept empty ranges at null pointers.
static void kl_copy(void *dest, const void *src, size_t n) {
    // memmove is needed because slice assignment shifts a tail within its own block, where the
    // ranges can overlap.
    if (n != 0) memmove(dest, src, n);
}

// Raw bytes never become object words: only an object array may fill one.
static void kl_arr_check_raw(int dest_code, int src_code) {
    // Object arrays hold value words, and arbitrary bytes in their place would later be taken for
    // objects.
    if (dest_code == 'O' && src_code != 'O') kl_throw_type_error(KL_MSG("raw bytes can't fill an object array"));
}

// ---------------------------------------------------------------------------
// Constructors used across the runtime

kl_value_t kl_array_make(int typecode, size_t len) {
    size_t bytes = kl_size_mul(len, kl_typecode_size('@', typecode, nullptr));
    kl_value_t r = kl_new_instance(sizeof(kl_array_rec_t),
                                   typecode == KL_TC_BYTEARRAY ? &kl_type_bytearray : &kl_type_array);
    kl_array_rec_t *a = kl_arr(r);
    a->word = (size_t)(uint8_t)typecode;
    // An empty array has null items, which kl_arr_grow and kl_copy both accept.
    a->items = bytes != 0 ? kl_mem_alloc_zero(bytes) : nullptr;
    a->len = len;
    return r;
}

kl_value_t kl_bytearray_copy(size_t len, const void *data) {
    kl_value_t r = kl_array_make(KL_TC_BYTEARRAY, len);
    kl_copy(kl_arr(r)->items, data, len);
    return r;
}

kl_value_t kl_bytearray_wrap(size_t len, void *data) {
    kl_value_t r = kl_new_instance(sizeof(kl_array_rec_t), &kl_type_bytearray);
    kl_array_rec_t *a = kl_arr(r);
    // The spare count starts at 0, so the first append or non-empty extension goes to kl_arr_grow
    // instead of writing past the caller's memory. Until then, stores go straight into that
    // memory.
    a->word = KL_TC_BYTEARRAY;
    a->len = len;
    a->items = data;
    return r;
}

// The word must come in already packed with typecode, writable bit and offset. The owner refers to
// the object whose items are shared.
static kl_value_t kl_memview_new(size_t word, size_t len, void *items, kl_value_t owner) {
    kl_value_t r = kl_new_instance(sizeof(kl_memview_rec_t), &kl_type_memoryview);
    kl_memview_rec_t *m = kl_ptr<kl_memview_rec_t>(r);
    m->arr.word = word;
    m->arr.len = len;
    m->arr.items = items;
    m->owner = owner;
    return r;
}

kl_value_t kl_memoryview_wrap(int typecode, size_t len, void *data) {
    // With no owner, the view does nothing to keep data alive; the caller has to.
    return kl_memview_new((size_t)(uint8_t)typecode, len, data, KL_NULL);
}

// ---------------------------------------------------------------------------
// Growing

// Gives the items room for total elements; the room past the used ones is
// zeroed. Items that are not a heap block of their own (caller memory of a
// wrapping bytearray) are copied into a new block.
static void kl_arr_grow(kl_array_rec_t *a, size_t total) {
    // Changes items and nothing else: the caller sets the new spare count, and total must be at
    // least the current length.
    size_t size = kl_arr_esize(a);
    size_t bytes = kl_size_mul(total, size);
    size_t used = a->len * size;
    uint8_t *p;
    if (a->items != nullptr && kl_heap_block_size(a->items) != 0) {
        p = static_cast<uint8_t *>(kl_mem_resize(a->items, bytes));
    } else {
        p = static_cast<uint8_t *>(kl_mem_alloc(bytes));
        kl_copy(p, a->items, used);
    }
    if (bytes > used) memset(p + used, 0, bytes - used);
    a->items = p;
}

// Makes room for n more elements after the used ones.
static void kl_arr_reserve(kl_array_rec_t *a, size_t n) {
    // On return the n elements are already taken off the spare count but not yet added to len. The
    // caller must fill them and raise len by n.
    size_t spare = kl_arr_spare(a);
    if (spare >= n) {
        kl_arr_set_spare(a, spare - n);
        return;
    }
    if (a->len + n < a->len) kl_throw_no_memory(SIZE_MAX);
    // An eighth again as spare room once the array holds something, so that
    // one extended piece by piece is not copied whole at every step; the
    // first fill gets exactly what it needs.
    size_t extra = a->len == 0 ? 0 : (a->len + n) / 8 + 8;
    // Holding 100 elements and asking for 20 gives 120 / 8 + 8 = 23 extra, so room for 143. If the
    // extra would overflow, just the needed room is requested.
    if (a->len + n + extra < a->len + n) extra = 0;
    kl_arr_grow(a, a->len + n + extra);
    kl_arr_set_spare(a, extra);
}

static kl_value_t kl_array_append(kl_value_t self, kl_value_t item) {
    kl_array_rec_t *a = kl_arr(self);
    if (kl_arr_spare(a) == 0) {
        // Eight more, or an eighth again for a longer array.
        size_t more = a->len / 8 > 8 ? a->len / 8 : 8;
        // A length of 10 grows to room for 18, and one of 200 to room for 225.
        if (a->len + more < a->len) kl_throw_no_memory(SIZE_MAX);
        kl_arr_grow(a, a->len + more);
        kl_arr_set_spare(a, more);
    }
    // The length goes up after the store, so an item that cannot be stored raises and leaves the
    // length as it was.
    kl_typed_put(kl_arr_code(a), a->items, a->len, item);
    a->len++;
    kl_arr_set_spare(a, kl_arr_spare(a) - 1);
    return KL_NONE;
}

static kl_value_t kl_array_extend(kl_value_t self, kl_value_t arg) {
    kl_array_rec_t *a = kl_arr(self);
    kl_bufview_t v;
    kl_value_get_view(arg, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    int code = kl_arr_code(a);
    kl_arr_check_raw(code, v.typecode);
    size_t size = kl_arr_esize(a);
    // The source's bytes are taken as they are, not converted item by item, and a trailing part of
    // an element is dropped: 7 bytes give three two-byte items.
    size_t n = v.len / size;
    // Saved before kl_arr_reserve changes it, since the test below needs to know whether the room
    // was already there.
    size_t spare = kl_arr_spare(a);
    kl_arr_reserve(a, n);
    // Extending with itself: its items may have moved.
    if (spare < n && arg == self) kl_value_get_view(arg, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    kl_copy(static_cast<uint8_t *>(a->items) + a->len * size, v.buf, n * size);
    a->len += n;
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Construction

// An array of the typecode from an initial value: the raw bytes of a bytes
// or bytearray (of anything with a buffer for a bytearray), else the items
// of an iterable.
static kl_value_t kl_array_from(int code, kl_value_t init) {
    kl_bufview_t v;
    // For other typecodes, an array or memoryview as the initial value goes through the iterator
    // below, so its values are converted instead of its bytes being copied.
    if ((code == KL_TC_BYTEARRAY || kl_is_bytes(init) || kl_is_bytearray(init)) &&
        kl_value_get_view(init, &v, KL_VIEW_READ)) {
        kl_arr_check_raw(code, v.typecode);
        size_t size = kl_typecode_size('@', code, nullptr);
        size_t n = v.len / size;
        kl_value_t r = kl_array_make(code, n);
        kl_copy(kl_arr(r)->items, v.buf, n * size);
        return r;
    }
    kl_value_t len = kl_value_len_opt(init);
    // The length is a hint for allocating up front. A missing, negative or very large one counts
    // as 0, and the items are then appended one by one.
    size_t n = kl_is_small(len) && kl_small_get(len) > 0 ? (size_t)kl_small_get(len) : 0;
    kl_value_t r = kl_array_make(code, n);
    kl_array_rec_t *a = kl_arr(r);
    kl_value_t buf[4];
    kl_value_t it = kl_iter_open(init, buf);
    size_t i = 0;
    kl_value_t item;
    while ((item = kl_iter_next(it)) != KL_NULL) {
        // A length that was too small is no reason to write past the end.
        if (i < n) kl_typed_put(code, a->items, i, item);
        else kl_array_append(r, item);
        i++;
    }
    // The iterator ended early, so the unused slots become spare room: a hint of 10 with 7 items
    // leaves length 7 and spare 3.
    if (i < n) {
        kl_arr_set_spare(a, n - i);
        a->len = i;
    }
    return r;
}

static kl_value_t kl_array_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 2, false));
    size_t len;
    const uint8_t *tc = kl_str_data(args[0], &len);
    // The first character alone picks the typecode, and an empty string gives 0.
    int code = len != 0 ? tc[0] : 0;
    // The code that marks a bytearray is internal, so a caller of array() cannot select it.
    if (code == KL_TC_BYTEARRAY) code = 0;
    // The size is not used; the call puts the typecode through kl_typecode_size before the initial
    // value is touched.
    kl_typecode_size('@', code, nullptr);
    if (n_pos == 1) return kl_array_make(code, 0);
    return kl_array_from(code, args[1]);
}

static kl_value_t kl_bytearray_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 3, false));
    if (n_pos == 0) return kl_array_make(KL_TC_BYTEARRAY, 0);
    kl_value_t a = args[0];
    if (n_pos == 1) {
        if (kl_is_small(a)) {
            // The count is taken as unsigned: a negative one is too large.
            kl_int_t n = kl_small_get(a);
            if (n < 0) kl_throw_no_memory((size_t)n);
            return kl_array_make(KL_TC_BYTEARRAY, (size_t)n);
        }
        // An int that is not a small one is not converted to a count but reported as too large at
        // once.
        if (kl_type_of(a) == &kl_type_int) kl_throw_no_memory(SIZE_MAX);
        // Applies to a lone string. With more arguments the string's own bytes are taken and the
        // further arguments are not read.
        if (kl_is_str(a)) kl_throw_type_error(KL_MSG("string argument without an encoding"));
    }
    return kl_array_from(KL_TC_BYTEARRAY, a);
}

static kl_value_t kl_memoryview_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 1, false));
    kl_value_t obj = args[0];
    kl_bufview_t v, w;
    kl_value_get_view(obj, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    // Write access is probed into a second record, so a refusal makes the view read-only and
    // leaves the readable one in v intact.
    size_t writable = kl_value_get_view(obj, &w, KL_VIEW_WRITE) ? KL_MEMVIEW_WRITABLE : 0;
    int code = v.typecode & 0x7f;
    if (kl_is_obj(obj) && kl_type_of(obj) == &kl_type_memoryview) {
        kl_memview_rec_t *m = kl_ptr<kl_memview_rec_t>(obj);
        // A view of a view copies the items, offset and owner of the first, so views do not chain
        // and the owner stays the original object.
        return kl_memview_new((m->arr.word & ~KL_MEMVIEW_WRITABLE) | writable, m->arr.len, m->arr.items, m->owner);
    }
    size_t size = kl_typecode_size('@', code, nullptr);
    // The buffer length is in bytes and the view's in elements: 12 bytes of four-byte items make a
    // view of length 3.
    return kl_memview_new((size_t)code | writable, v.len / size, v.buf, obj);
}

// ---------------------------------------------------------------------------
// Slots

static void kl_array_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_array_rec_t *a = kl_arr(obj);
    int code = kl_arr_code(a);
    if (code == KL_TC_BYTEARRAY) {
        kl_print_text(p, "bytearray(b");
        kl_str_print_quoted(p, static_cast<const uint8_t *>(a->items), a->len, true);
        kl_print_text(p, ")");
        return;
    }
    kl_printer_format(p, "array('%c'", code);
    if (a->len != 0) {
        kl_print_text(p, ", [");
        // Items are read without an offset, which is right because memoryview does not use this
        // print slot.
        for (size_t i = 0; i < a->len; i++) {
            if (i != 0) kl_print_text(p, ", ");
            kl_value_print(p, kl_typed_get(code, a->items, i), KL_PRINT_REPR);
        }
        kl_print_text(p, "]");
    }
    kl_print_text(p, ")");
}

static kl_value_t kl_array_unary(int op, kl_value_t obj) {
    kl_array_rec_t *a = kl_arr(obj);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(a->len != 0);
        // The length is in elements, whatever their size.
        case KL_UNARY_LEN: return kl_small((kl_int_t)a->len);
        default: return KL_NULL;
    }
}

// Returns 0 when the view was filled and 1 when write access is refused. The buffer points into
// the live items, so after the array grows it may show an old block and has to be fetched again.
static int kl_array_get_buffer(kl_value_t obj, kl_bufview_t *view, unsigned flags) {
    kl_array_rec_t *a = kl_arr(obj);
    int code = kl_arr_code(a);
    // Object arrays are never written as raw bytes.
    if ((flags & KL_VIEW_WRITE) && (!kl_arr_writable(a) || code == 'O')) return 1;
    view->buf = kl_arr_data(a);
    // In bytes, unlike the record's own len.
    view->len = a->len * kl_arr_esize(a);
    view->typecode = code & 0x7f;
    return 0;
}

// A typecode for comparing: the letter in lower case and whether it is
// unsigned (upper case, or the bytearray code).
static int kl_cmp_code(int code, bool *is_unsigned) {
    if (code == KL_TC_BYTEARRAY) {
        *is_unsigned = true;
        return 'b';
    }
    *is_unsigned = code >= 'A' && code <= 'Z';
    // 'H' becomes 'h' with the unsigned mark and 'h' stays 'h' without it. A bytearray and an
    // array of 'B' both come out as an unsigned 'b', so they can be compared.
    return *is_unsigned ? code + ('a' - 'A') : code;
}

// Declared early because kl_array_slice_store recognises array types by this function.
static kl_value_t kl_array_subscript(kl_value_t obj, kl_value_t index, kl_value_t value);

static kl_value_t kl_array_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_array_rec_t *a = kl_arr(lhs);
    kl_bufview_t r;
    switch (op) {
        case KL_BIN_EQ: case KL_BIN_LT: case KL_BIN_GT: case KL_BIN_LE: case KL_BIN_GE: {
            if (!kl_value_get_view(rhs, &r, KL_VIEW_READ)) return KL_FALSE;
            kl_bufview_t l;
            kl_array_get_buffer(lhs, &l, KL_VIEW_READ);
            bool lu, ru;
            int lc = kl_cmp_code(l.typecode, &lu), rc = kl_cmp_code(r.typecode, &ru);
            // The comparison works on raw bytes, so both sides need the same item letter. Floating
            // items are refused because equal numbers can differ in bytes, as 0.0 and -0.0 do.
            // Ordering two signed sides is refused because a byte of -1 is 0xFF and would sort
            // after 1.
            if (lc != rc || lc == 'd' || lc == 'f' || (op != KL_BIN_EQ && !lu && !ru))
                kl_throw(kl_exc_make(&kl_type_NotImplementedError));
            return kl_bool(kl_seq_cmp_bytes(op, static_cast<const uint8_t *>(l.buf), l.len,
                                            static_cast<const uint8_t *>(r.buf), r.len));
        }
        case KL_BIN_ADD: {
            if (kl_arr_is_view(a)) return KL_NULL;
            kl_value_get_view(rhs, &r, KL_VIEW_READ | KL_VIEW_OR_RAISE);
            int code = kl_arr_code(a);
            kl_arr_check_raw(code, r.typecode);
            size_t size = kl_arr_esize(a);
            // The result has the left side's typecode, and the right side's bytes are
            // reinterpreted, with a trailing partial element dropped.
            size_t n = r.len / size;
            if (a->len + n < n) kl_throw_no_memory(SIZE_MAX);
            kl_value_t res = kl_array_make(code, a->len + n);
            uint8_t *d = static_cast<uint8_t *>(kl_arr(res)->items);
            kl_copy(d, a->items, a->len * size);
            kl_copy(d + a->len * size, r.buf, n * size);
            return res;
        }
        case KL_BIN_INPLACE_ADD:
            if (kl_arr_is_view(a)) return KL_NULL;
            kl_array_extend(lhs, rhs);
            // Returning the left object keeps its identity, so other references to it see the
            // added items.
            return lhs;
        case KL_BIN_CONTAINS: {
            if (kl_value_get_view(rhs, &r, KL_VIEW_READ)) {
                // Searching for a run of bytes is meant for bytearray; in an array or view, a
                // match could begin in the middle of an element.
                if (a->base.type != &kl_type_bytearray) return KL_FALSE;
                return kl_bool(kl_bytes_find(static_cast<const uint8_t *>(a->items), a->len,
                                             static_cast<const uint8_t *>(r.buf), r.len, 1) != nullptr);
            }
            // Looking for a number raises instead of answering; other objects without a buffer are
            // simply not contained.
            if (kl_is_small(rhs) || kl_type_of(rhs) == &kl_type_int || kl_type_of(rhs) == &kl_type_float)
                kl_throw(kl_exc_make(&kl_type_NotImplementedError));
            return KL_FALSE;
        }
        default: return KL_NULL;
    }
}

// Slice assignment of value to elements [start, start + n). False when the
// target cannot be written (a read-only memoryview).
static bool kl_array_slice_store(kl_value_t obj, size_t start, size_t n, kl_value_t value) {
    kl_array_rec_t *a = kl_arr(obj);
    int code = kl_arr_code(a);
    size_t size = kl_arr_esize(a);
    const uint8_t *src;
    size_t src_n;
    int src_code;
    const kl_type_t *vt = kl_type_of(value);
    // A type with this same subscript function is array, bytearray or memoryview, so the value can
    // be read as an array record.
    if (kl_type_has(vt, KL_SLOT_subscript) && KL_TYPE_SLOT(vt, subscript) == kl_array_subscript) {
        kl_array_rec_t *s = kl_arr(value);
        // Element sizes must agree but typecodes need not: signed two-byte items may be filled
        // from unsigned ones, bit for bit.
        if (kl_arr_esize(s) != size) kl_throw_value_error(KL_MSG("lhs and rhs should be compatible"));
        src = kl_arr_data(s);
        src_n = s->len;
        src_code = kl_arr_code(s);
    } else if (kl_is_bytes(value)) {
        if (size != 1) kl_throw_value_error(KL_MSG("lhs and rhs should be compatible"));
        src = kl_str_data(value, &src_n);
        src_code = 'B';
    } else {
        kl_throw_not_implemented(KL_MSG("array/bytes required on right side"));
    }
    if (!kl_arr_writable(a)) return false;
    kl_arr_check_raw(code, src_code);
    size_t src_bytes = src_n * size;
    if (kl_arr_is_view(a)) {
        // A view cannot change the length of what it shares, so the counts must match exactly.
        if (src_n != n) kl_throw_value_error(KL_MSG("lhs and rhs should be compatible"));
        kl_copy(kl_arr_data(a) + start * size, src, src_bytes);
        return true;
    }
    // A source inside the target's own items is copied aside first: moving
    // the tail would change it.
    const uint8_t *items = static_cast<const uint8_t *>(a->items);
    // Spare room is included because the branches below may write there as well.
    size_t room = (a->len + kl_arr_spare(a)) * size;
    if (src_bytes != 0 && src < items + room && src + src_bytes > items) {
        uint8_t *tmp = static_cast<uint8_t *>(kl_mem_alloc(src_bytes));
        memcpy(tmp, src, src_bytes);
        src = tmp;
    }
    size_t len = a->len;
    size_t tail = (len - start - n) * size;
    if (src_n > n) {
        // With 10 elements, replacing 3 at index 2 by 5 moves the tail of 5 from index 5 to 7 and
        // leaves length 12. The tail must move first, or the longer source would overwrite its
        // start.
        size_t grow = src_n - n;
        kl_arr_reserve(a, grow);
        // Read after reserving, since growing may have moved the items.
        uint8_t *d = static_cast<uint8_t *>(a->items);
        kl_copy(d + (start + src_n) * size, d + (start + n) * size, tail);
        kl_copy(d + start * size, src, src_bytes);
        a->len = len + grow;
    } else {
        // Replacing those 3 by a single element moves the tail from index 5 to 3, zeroes the last
        // two slots and leaves length 8 with two more spare. The source can go in first, as it
        // fits inside the replaced range. With equal counts the tail stays where it is.
        size_t shrink = n - src_n;
        uint8_t *d = static_cast<uint8_t *>(a->items);
        kl_copy(d + start * size, src, src_bytes);
        kl_copy(d + (start + src_n) * size, d + (start + n) * size, tail);
        if (shrink != 0) memset(d + (len - shrink) * size, 0, shrink * size);
        a->len = len - shrink;
        kl_arr_set_spare(a, kl_arr_spare(a) + shrink);
    }
    return true;
}

// One function serves loads, stores and deletes: a value of KL_MARK asks for a load, KL_NULL for a
// delete, and anything else is stored. Returning KL_NULL reports that the operation is not
// supported.
static kl_value_t kl_array_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    if (value == KL_NULL) return KL_NULL;  // deletion is not supported
    kl_array_rec_t *a = kl_arr(obj);
    int code = kl_arr_code(a);
    if (kl_is_slice(index)) {
        kl_bound_slice_t b;
        if (!kl_seq_fast_slice(a->len, index, &b))
            kl_throw_not_implemented(KL_MSG("only slices with step=1 (aka None) are supported"));
        size_t start = (size_t)b.start, n = (size_t)(b.stop - b.start);
        if (value != KL_MARK) return kl_array_slice_store(obj, start, n, value) ? KL_NONE : KL_NULL;
        if (kl_arr_is_view(a)) {
            // Slicing a view shares the items and adds up the offsets: [2:5] of a view at offset 4
            // gives offset 6 and length 3.
            size_t offset = kl_arr_offset(a) + start;
            // The offset shares one word with the typecode byte, so it has less than a full word
            // of range.
            if (offset > KL_MEMVIEW_MAX_OFFSET)
                kl_throw_msg(&kl_type_OverflowError, KL_MSG("memoryview offset too large"));
            // The low byte is carried over, so a slice of a read-only view stays read-only.
            return kl_memview_new((a->word & 0xff) | (offset << 8), n, a->items,
                                  kl_ptr<kl_memview_rec_t>(obj)->owner);
        }
        size_t size = kl_arr_esize(a);
        // Slicing an array or bytearray copies, so later changes to either one do not show in the
        // other.
        kl_value_t r = kl_array_make(code, n);
        kl_copy(kl_arr(r)->items, static_cast<uint8_t *>(a->items) + start * size, n * size);
        return r;
    }
    // The index is checked against the view's own length before the offset is added, so a view
    // cannot reach elements outside its range.
    size_t i = kl_value_index(a->base.type, a->len, index, false) + kl_arr_offset(a);
    if (value == KL_MARK) return kl_typed_get(code, a->items, i);
    if (!kl_arr_writable(a)) return KL_NULL;
    kl_typed_put(code, a->items, i, value);
    return KL_NONE;
}

static kl_value_t kl_array_it_next(kl_value_t iter) {
    kl_polyiter_t *it = kl_ptr<kl_polyiter_t>(iter);
    kl_array_rec_t *a = kl_arr(it->seq);
    // Length and items are read afresh at each step, so elements appended during a loop are
    // visited and a shortened array ends it early.
    if (it->pos >= a->len) return KL_NULL;
    return kl_typed_get(kl_arr_code(a), a->items, kl_arr_offset(a) + it->pos++);
}

static kl_value_t kl_array_iterate(kl_value_t obj, void *buf) { return kl_polyiter_open(buf, kl_array_it_next, obj); }

// ---------------------------------------------------------------------------
// Types and the array module

static KL_CFUNC_2(kl_array_append_obj, kl_array_append);
static KL_CFUNC_2(kl_array_extend_obj, kl_array_extend);

static constinit const kl_hashmap_slot_t kl_array_member_table[] = {
    KL_MEMBER(KLQ_append, kl_array_append_obj),
    KL_MEMBER(KLQ_extend, kl_array_extend_obj),
};
static constinit const kl_dict_rec_t kl_array_members = KL_CONST_DICT_INIT(kl_array_member_table);

static constinit const kl_hashmap_slot_t kl_bytearray_member_table[] = {
    KL_MEMBER(KLQ_append, kl_array_append_obj),
    KL_MEMBER(KLQ_extend, kl_array_extend_obj),
    KL_TEXT_COMMON_METHODS,
    KL_MEMBER(KLQ_decode, kl_bytes_decode_obj),
    KL_MEMBER(KLQ_hex, kl_bytes_hex_obj),
    KL_MEMBER(KLQ_fromhex, kl_bytes_fromhex_obj),
};
static constinit const kl_dict_rec_t kl_bytearray_members = KL_CONST_DICT_INIT(kl_bytearray_member_table);

// Views get neither append nor extend. Those functions treat the upper bits of word as spare room,
// which would misread a view's offset.
static constinit const kl_hashmap_slot_t kl_memoryview_member_table[] = {
    KL_MEMBER(KLQ_hex, kl_bytes_hex_obj),
};
static constinit const kl_dict_rec_t kl_memoryview_members = KL_CONST_DICT_INIT(kl_memoryview_member_table);

KL_TYPE(kl_type_array, KLQ_array, KL_TF_EQ_ANY_TYPE, (construct, kl_array_construct), (print, kl_array_print),
        (unary, kl_array_unary), (binary, kl_array_binary), (subscript, kl_array_subscript),
        (getiter, kl_array_iterate), (get_buffer, kl_array_get_buffer), (members, &kl_array_members));
KL_TYPE(kl_type_bytearray, KLQ_bytearray, KL_TF_EQ_ANY_TYPE, (construct, kl_bytearray_construct),
        (print, kl_array_print), (unary, kl_array_unary), (binary, kl_array_binary),
        (subscript, kl_array_subscript), (getiter, kl_array_iterate), (get_buffer, kl_array_get_buffer),
        (members, &kl_bytearray_members));
KL_TYPE(kl_type_memoryview, KLQ_memoryview, KL_TF_EQ_ANY_TYPE, (construct, kl_memoryview_construct),
        (unary, kl_array_unary), (binary, kl_array_binary), (subscript, kl_array_subscript),
        (getiter, kl_array_iterate), (get_buffer, kl_array_get_buffer), (members, &kl_memoryview_members));

static constinit const kl_hashmap_slot_t kl_module_array_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_array)},
    KL_MEMBER(KLQ_array, kl_type_array),
};
// A const object at namespace scope has internal linkage unless declared extern first, so this
// line is what makes the module record visible to other sources.
extern const kl_module_t kl_module_array;
KL_MODULE(kl_module_array, kl_module_array_table);
