// The toolkit's memory functions as scripts see them. A script's pointer may
// stand for anything (a buffer, a Blob, a struct reference, a widget), so the
// copies and fills first find the memory the pointer lies in and write only
// inside it: the bytes of a writable buffer, or the live heap block holding
// the address. Constant data (str, bytes, the program's read-only records) is
// never written. Releasing is left to the collector: a block a script frees
// may still be used by the toolkit or seen through a memoryview, and the
// collector reclaims it once nothing points to it.
#include "binding/nu_binding.h"
#include "core/binary.h"
#include "core/gc.h"
#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_conv.h"
#include <string.h>

extern "C" char __executable_start[], __data_start[], _end[];

// Memory a pointer argument gives: its address and the bytes from there on
// that may be read or written.
struct kl_nu_region_t {
    uint8_t *p;
    size_t len;
};

static bool kl_nu_is_constant(const void *p) {
    return (const char *)p >= __executable_start && (const char *)p < __data_start;
}

// Whether a heap block is a Python object: its first word points to a type
// record. Writing into one would break the interpreter, not just the data.
static bool kl_nu_is_python_object(const void *head) {
    const kl_type_t *t = *static_cast<const kl_type_t *const *>(head);
    if (t == nullptr || ((uintptr_t)t & (sizeof(void *) - 1)) != 0) return false;
    bool image = (const char *)t >= __executable_start && (const char *)t + sizeof(kl_type_t) <= _end;
    if (!image && kl_heap_block_size(t) == 0) return false;
    return t->base.type == &kl_type_type;
}

static kl_nu_region_t kl_nu_region(kl_value_t value, bool write) {
    if (value == KL_NULL || value == KL_NONE) return {nullptr, 0};
    const kl_type_t *t = kl_type_of(value);
    kl_bufview_t view;
    if (kl_is_qstr(value) || t == &kl_type_str || t == &kl_type_bytes) {
        if (write) kl_throw_value_error(KL_MSG("the destination is constant data"));
        size_t len;
        const uint8_t *data = kl_str_data(value, &len);
        return {const_cast<uint8_t *>(data), len + 1};  // with its closing NUL
    }
    if (t == &kl_type_bytearray || t == &kl_type_memoryview || t == &kl_type_array) {
        if (!kl_value_get_view(value, &view, write ? KL_VIEW_WRITE : KL_VIEW_READ))
            kl_throw_value_error(KL_MSG("the destination is constant data"));
        return {static_cast<uint8_t *>(view.buf), view.len};
    }
    uint8_t *p = static_cast<uint8_t *>(kl_nu_value_to_pointer(value));
    if (p == nullptr) return {nullptr, 0};
    // The toolkit's answer to a request for no bytes: a marker word inside
    // its state record, which has no bytes of its own.
    if (p == nu_malloc(0)) return {p, 0};
    void *head;
    size_t size = kl_heap_block_containing(p, &head);
    if (size != 0) {
        if (write && kl_nu_is_python_object(head))
            kl_throw_value_error(KL_MSG("the destination is a Python object"));
        return {p, size - (size_t)(p - static_cast<uint8_t *>(head))};
    }
    if (kl_nu_is_constant(p)) {
        if (write) kl_throw_value_error(KL_MSG("the destination is constant data"));
    }
    // A record outside the heap (a static toolkit record): its own size.
    kl_value_t n = kl_nu_native_instance(value);
    if (kl_is_obj(n) && kl_nu_is_struct_type(kl_type_of(n))) {
        size_t rec = kl_nu_struct_size_of(kl_type_of(n));
        if (rec != 0) return {p, rec};
    }
    kl_throw_value_error(KL_MSG("the pointer lies in no buffer or heap block"));
}

static void kl_nu_region_check(const kl_nu_region_t &r, size_t len) {
    if (len > r.len)
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("the count reaches beyond the buffer or heap block of %u bytes"),
                     (unsigned)r.len);
}

static size_t kl_nu_size_arg(kl_value_t v) { return (size_t)kl_value_to_int(v); }

// free, free_core: the block stays until the collector finds it unused.
static kl_value_t kl_nu_w_free(size_t, const kl_value_t *args, const void *) {
    (void)kl_nu_value_to_pointer(args[0]);
    return KL_NONE;
}

// realloc, realloc_core: a new block holding the old bytes; the old block is
// left to the collector. The toolkit's realloc answers a size of 0 with its
// no-bytes marker, realloc_core with null.
static kl_value_t kl_nu_realloc(const kl_value_t *args, bool core) {
    uint8_t *p = static_cast<uint8_t *>(kl_nu_value_to_pointer(args[0]));
    size_t size = kl_nu_size_arg(args[1]);
    size_t old = 0;
    if (p != nullptr && p != nu_malloc(0)) {
        old = kl_heap_block_size(p);
        if (old == 0) kl_throw_value_error(KL_MSG("the pointer is not the start of a heap block"));
    }
    if (size == 0) return core ? KL_NONE : kl_nu_blob_wrap(nu_malloc(0));
    void *q = core ? nu_malloc_core(size) : nu_malloc(size);
    if (q != nullptr && old != 0) memcpy(q, p, old < size ? old : size);
    return kl_nu_blob_wrap(q);
}

static kl_value_t kl_nu_w_realloc(size_t, const kl_value_t *args, const void *) {
    return kl_nu_realloc(args, false);
}

static kl_value_t kl_nu_w_realloc_core(size_t, const kl_value_t *args, const void *) {
    return kl_nu_realloc(args, true);
}

// memcpy, memmove (dst, src, len): both ranges within their memory.
static kl_value_t kl_nu_w_copy(size_t, const kl_value_t *args, const void *function) {
    kl_nu_region_t dst = kl_nu_region(args[0], true);
    kl_nu_region_t src = kl_nu_region(args[1], false);
    size_t len = kl_nu_size_arg(args[2]);
    kl_nu_region_check(dst, len);
    kl_nu_region_check(src, len);
    if (len == 0) return kl_nu_blob_wrap(dst.p);
    typedef void *(*copy_fn)(void *, const void *, size_t);
    return kl_nu_blob_wrap(((copy_fn)function)(dst.p, src.p, len));
}

static kl_value_t kl_nu_w_memset(size_t, const kl_value_t *args, const void *) {
    kl_nu_region_t dst = kl_nu_region(args[0], true);
    int value = (int)kl_value_to_int(args[1]);
    size_t len = kl_nu_size_arg(args[2]);
    kl_nu_region_check(dst, len);
    if (len != 0) nu_memset(dst.p, value, len);
    return KL_NONE;
}

static kl_value_t kl_nu_w_memzero(size_t, const kl_value_t *args, const void *) {
    kl_nu_region_t dst = kl_nu_region(args[0], true);
    size_t len = kl_nu_size_arg(args[1]);
    kl_nu_region_check(dst, len);
    if (len != 0) nu_memzero(dst.p, len);
    return KL_NONE;
}

// The length of the C text at src, which must end inside its memory.
static size_t kl_nu_text_len(const kl_nu_region_t &src, size_t limit) {
    size_t room = src.len < limit ? src.len : limit;
    size_t n = src.p == nullptr ? 0 : strnlen(reinterpret_cast<const char *>(src.p), room);
    if (n == src.len) kl_throw_value_error(KL_MSG("the source text does not end inside its buffer"));
    return n;
}

static kl_value_t kl_nu_w_strcpy(size_t, const kl_value_t *args, const void *) {
    kl_nu_region_t dst = kl_nu_region(args[0], true);
    kl_nu_region_t src = kl_nu_region(args[1], false);
    if (src.p == nullptr) kl_throw_value_error(KL_MSG("the source text is null"));
    kl_nu_region_check(dst, kl_nu_text_len(src, SIZE_MAX) + 1);
    return kl_nu_str_from_c(nu_strcpy(reinterpret_cast<char *>(dst.p), reinterpret_cast<const char *>(src.p)));
}

// strncpy (dst, src, size): dst holds size bytes; at most size - 1 of the
// source are read.
static kl_value_t kl_nu_w_strncpy(size_t, const kl_value_t *args, const void *) {
    kl_nu_region_t dst = kl_nu_region(args[0], true);
    kl_nu_region_t src = kl_nu_region(args[1], false);
    size_t size = kl_nu_size_arg(args[2]);
    kl_nu_region_check(dst, size);
    if (size == 0) return kl_nu_str_from_c(nu_strncpy(reinterpret_cast<char *>(dst.p), "", 0));
    if (src.p == nullptr) kl_throw_value_error(KL_MSG("the source text is null"));
    if (src.len < size - 1) kl_nu_text_len(src, size - 1);
    return kl_nu_str_from_c(
        nu_strncpy(reinterpret_cast<char *>(dst.p), reinterpret_cast<const char *>(src.p), size));
}

extern const kl_nu_function_t kl_nu_free_rec, kl_nu_free_core_rec, kl_nu_realloc_rec, kl_nu_realloc_core_rec,
    kl_nu_memcpy_rec, kl_nu_memmove_rec, kl_nu_memset_rec, kl_nu_memzero_rec, kl_nu_strcpy_rec, kl_nu_strncpy_rec;

constinit const kl_nu_function_t kl_nu_free_rec = {&kl_nu_function_type, 1, kl_nu_w_free, (const void *)&nu_free};
constinit const kl_nu_function_t kl_nu_free_core_rec = {&kl_nu_function_type, 1, kl_nu_w_free,
                                                        (const void *)&nu_free_core};
constinit const kl_nu_function_t kl_nu_realloc_rec = {&kl_nu_function_type, 2, kl_nu_w_realloc,
                                                      (const void *)&nu_realloc};
constinit const kl_nu_function_t kl_nu_realloc_core_rec = {&kl_nu_function_type, 2, kl_nu_w_realloc_core,
                                                           (const void *)&nu_realloc_core};
constinit const kl_nu_function_t kl_nu_memcpy_rec = {&kl_nu_function_type, 3, kl_nu_w_copy,
                                                     (const void *)&nu_memcpy};
constinit const kl_nu_function_t kl_nu_memmove_rec = {&kl_nu_function_type, 3, kl_nu_w_copy,
                                                      (const void *)&nu_memmove};
constinit const kl_nu_function_t kl_nu_memset_rec = {&kl_nu_function_type, 3, kl_nu_w_memset,
                                                     (const void *)&nu_memset};
constinit const kl_nu_function_t kl_nu_memzero_rec = {&kl_nu_function_type, 2, kl_nu_w_memzero,
                                                      (const void *)&nu_memzero};
constinit const kl_nu_function_t kl_nu_strcpy_rec = {&kl_nu_function_type, 2, kl_nu_w_strcpy,
                                                     (const void *)&nu_strcpy};
constinit const kl_nu_function_t kl_nu_strncpy_rec = {&kl_nu_function_type, 3, kl_nu_w_strncpy,
                                                       (const void *)&nu_strncpy};
