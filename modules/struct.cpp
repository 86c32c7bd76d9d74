// The struct module: packing values into bytes and unpacking them by a
// format of typecode fields (core/binary.cpp reads and writes each field).
#include "core/binary.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/str.h"

#include <cstring>

// A format being walked: the layout character, then fields of an optional
// decimal count and a letter.
struct kl_fmt_t {
    const uint8_t *p;
    const uint8_t *end;
    int layout;
};

static void kl_fmt_open(kl_fmt_t *f, kl_value_t fmt) {
    size_t len;
    f->p = kl_str_data(fmt, &len);
    f->end = f->p + len;
    f->layout = '@';
    if (f->p == f->end) return;
    switch (*f->p) {
        case '!': f->layout = '>'; f->p++; break;
        // '=' is taken but has no sizes: its first sized field is refused.
        case '@': case '<': case '>': case '=': f->layout = *f->p++; break;
        default: break;
    }
}

// The next field; false at the end of the format.
static bool kl_fmt_next(kl_fmt_t *f, size_t *count, int *code) {
    if (f->p == f->end) return false;
    size_t n = 1;
    if (*f->p >= '0' && *f->p <= '9') {
        n = 0;
        while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
            if (n > (SIZE_MAX - 9) / 10) kl_throw_no_memory(SIZE_MAX);
            n = n * 10 + (size_t)(*f->p++ - '0');
        }
        if (f->p == f->end) kl_throw_value_error("bad typecode");
    }
    *count = n;
    *code = *f->p++;
    return true;
}

struct kl_fmt_info_t {
    size_t size;        // bytes
    size_t n_values;    // values packed or unpacked
    bool has_refs;      // 'O' or 'S' fields
};

static void kl_fmt_measure(kl_value_t fmt, kl_fmt_info_t *info) {
    kl_fmt_t f;
    kl_fmt_open(&f, fmt);
    info->size = 0;
    info->n_values = 0;
    info->has_refs = false;
    size_t count;
    int code;
    while (kl_fmt_next(&f, &count, &code)) {
        size_t add;
        if (code == 'x' || code == 's') {
            add = count;
            if (code == 's') info->n_values++;
        } else {
            size_t align;
            size_t size = kl_typecode_size(f.layout, code, &align);
            size_t pad = (align - info->size % align) % align;
            if (count != 0 && count > (SIZE_MAX - pad) / size) kl_throw_no_memory(SIZE_MAX);
            add = count == 0 ? 0 : pad + count * size;
            info->n_values += count;
            if (code == 'O' || code == 'S') info->has_refs = true;
        }
        if (info->size + add < add) kl_throw_no_memory(SIZE_MAX);
        info->size += add;
    }
}

// Writes the values by the format from base (the room was checked).
static void kl_fmt_write(kl_value_t fmt, uint8_t *base, size_t n, const kl_value_t *values) {
    kl_fmt_t f;
    kl_fmt_open(&f, fmt);
    uint8_t *pos = base;
    size_t vi = 0, count;
    int code;
    while (vi < n && kl_fmt_next(&f, &count, &code)) {
        if (code == 'x') {
            if (count != 0) memset(pos, 0, count);
            pos += count;
        } else if (code == 's') {
            kl_bufview_t v;
            kl_value_get_view(values[vi++], &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
            size_t m = v.len < count ? v.len : count;
            if (m != 0) memcpy(pos, v.buf, m);
            if (count > m) memset(pos + m, 0, count - m);
            pos += count;
        } else {
            for (size_t i = 0; i < count && vi < n; i++) kl_typed_store(f.layout, code, values[vi++], base, &pos);
        }
    }
}

static kl_value_t kl_struct_calcsize(kl_value_t fmt) {
    kl_fmt_info_t info;
    kl_fmt_measure(fmt, &info);
    return kl_int_from_uword(info.size);
}

static kl_value_t kl_struct_pack(size_t n, const kl_value_t *args) {
    kl_fmt_info_t info;
    kl_fmt_measure(args[0], &info);
    kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, info.size);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    memset(d, 0, info.size);
    kl_fmt_write(args[0], d, n - 1, args + 1);
    h->hash = kl_bytes_hash16(d, info.size);
    return r;
}

// The start of the area of a buffer that a format covers from an offset (a
// negative one counts from the end); ValueError when it does not fit.
static uint8_t *kl_struct_area(const kl_bufview_t *v, kl_value_t offset_arg, size_t size) {
    kl_int_t offset = kl_value_to_int(offset_arg);
    if (offset < 0) offset += (kl_int_t)v->len;
    if (offset < 0 || (size_t)offset > v->len || v->len - (size_t)offset < size)
        kl_throw_value_error(KL_MSG("buffer too small"));
    return static_cast<uint8_t *>(v->buf) + offset;
}

static kl_value_t kl_struct_pack_into(size_t n, const kl_value_t *args) {
    kl_fmt_info_t info;
    kl_fmt_measure(args[0], &info);
    kl_bufview_t v;
    kl_value_get_view(args[1], &v, KL_VIEW_WRITE | KL_VIEW_OR_RAISE);
    uint8_t *area = kl_struct_area(&v, args[2], info.size);
    kl_fmt_write(args[0], area, n - 3, args + 3);
    return KL_NONE;
}

// unpack(fmt, buffer) and unpack_from(fmt, buffer, offset=0).
static kl_value_t kl_struct_unpack(size_t n, const kl_value_t *args) {
    kl_fmt_info_t info;
    kl_fmt_measure(args[0], &info);
    // Bytes from outside never become object words or text addresses.
    if (info.has_refs) kl_throw_value_error(KL_MSG("can't unpack 'O' or 'S' fields"));
    kl_bufview_t v;
    kl_value_get_view(args[1], &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    const uint8_t *base = kl_struct_area(&v, n > 2 ? args[2] : kl_small(0), info.size);
    kl_value_t res = kl_tuple_make(info.n_values, nullptr);
    kl_value_t *out = kl_ptr<kl_tuple_rec_t>(res)->items;
    kl_fmt_t f;
    kl_fmt_open(&f, args[0]);
    const uint8_t *pos = base;
    size_t vi = 0, count;
    int code;
    while (kl_fmt_next(&f, &count, &code)) {
        if (code == 'x') {
            pos += count;
        } else if (code == 's') {
            out[vi++] = kl_bytes_make(reinterpret_cast<const char *>(pos), count);
            pos += count;
        } else {
            for (size_t i = 0; i < count; i++) out[vi++] = kl_typed_load(f.layout, code, base, &pos);
        }
    }
    return res;
}

static KL_CFUNC_1(kl_struct_calcsize_obj, kl_struct_calcsize);
static KL_CFUNC_VAR(kl_struct_pack_obj, 1, KL_ARGS_MAX_POS, kl_struct_pack);
static KL_CFUNC_VAR(kl_struct_pack_into_obj, 3, KL_ARGS_MAX_POS, kl_struct_pack_into);
static KL_CFUNC_VAR(kl_struct_unpack_obj, 2, 3, kl_struct_unpack);

static constinit const kl_hashmap_slot_t kl_module_struct_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_struct)},
    KL_MEMBER(KLQ_calcsize, kl_struct_calcsize_obj),
    KL_MEMBER(KLQ_pack, kl_struct_pack_obj),
    KL_MEMBER(KLQ_pack_into, kl_struct_pack_into_obj),
    KL_MEMBER(KLQ_unpack, kl_struct_unpack_obj),
    KL_MEMBER(KLQ_unpack_from, kl_struct_unpack_obj),
};
extern const kl_module_t kl_module_struct;
KL_MODULE(kl_module_struct, kl_module_struct_table);
