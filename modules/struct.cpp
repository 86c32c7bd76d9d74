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
#include "core/gc.h"

#include <cstddef>
#include <cstring>
#include <pthread.h>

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

// One field of a format, placed: count values of size bytes each from
// offset ('x': count pad bytes, 's': one bytes value of count bytes).
struct kl_fmt_field_t {
    size_t count;
    size_t offset;
    uint32_t size;
    int code;
};

// A format walked field by field, with the totals so far.
struct kl_fmt_walk_t {
    kl_fmt_t f;
    size_t size;        // bytes
    size_t n_values;    // values packed or unpacked
    bool has_refs;      // 'O' or 'S' fields
};

// Up to max further fields of the format into out; fewer only at its end.
// Typed fields of count 0 take no room (not even their alignment padding).
static size_t kl_fmt_fields(kl_fmt_walk_t *w, kl_fmt_field_t *out, size_t max) {
    size_t got = 0, count;
    int code;
    while (got < max && kl_fmt_next(&w->f, &count, &code)) {
        size_t add, size = 1, offset = w->size;
        if (code == 'x' || code == 's') {
            add = count;
            if (code == 's') w->n_values++;
        } else {
            size_t align;
            size = kl_typecode_size(w->f.layout, code, &align);
            size_t pad = (align - w->size % align) % align;
            if (count != 0 && count > (SIZE_MAX - pad) / size) kl_throw_no_memory(SIZE_MAX);
            add = count == 0 ? 0 : pad + count * size;
            offset += pad;
            w->n_values += count;
            if (code == 'O' || code == 'S') w->has_refs = true;
        }
        if (w->size + add < add) kl_throw_no_memory(SIZE_MAX);
        w->size += add;
        if (count == 0 && code != 's') continue;
        out[got++] = {count, offset, (uint32_t)size, code};
    }
    return got;
}

static void kl_fmt_walk_open(kl_fmt_walk_t *w, kl_value_t fmt) {
    kl_fmt_open(&w->f, fmt);
    w->size = 0;
    w->n_values = 0;
    w->has_refs = false;
}

// A parsed format. The last formats used are kept in a small table of plain
// data (copies of the texts, interned-text words, no heap words), so a call
// with a format seen before skips the parsing: an interned format is found by
// its word (interned texts are never freed, so the word names one text for
// good), any other by a hash of its text.
constexpr size_t KL_PLAN_TEXT = 32;
constexpr size_t KL_PLAN_FIELDS = 8;
constexpr size_t KL_PLAN_SLOTS = 16;   // the top four bits of a hash pick the slot
constexpr uint8_t KL_PLAN_WALK = 255;   // n_fields of a format with more fields than a plan holds
struct kl_fmt_plan_t {
    kl_value_t key;         // the interned text it was kept for, or null
    size_t size;
    size_t n_values;
    uint8_t layout;
    uint8_t has_refs;
    uint8_t n_fields;
    uint8_t text_len;       // 0: an empty slot of the table
    uint8_t text[KL_PLAN_TEXT];
    kl_fmt_field_t fields[KL_PLAN_FIELDS];
};

static_assert(KL_PLAN_SLOTS == 16);
static constinit kl_fmt_plan_t kl_plans[KL_PLAN_SLOTS];
// Taken around the table while a second thread exists.
static constinit pthread_mutex_t kl_plans_mutex = PTHREAD_MUTEX_INITIALIZER;

// Copies the used part of a plan.
static void kl_plan_copy(kl_fmt_plan_t *to, const kl_fmt_plan_t *from) {
    memcpy(static_cast<void *>(to), from, offsetof(kl_fmt_plan_t, fields) + from->n_fields * sizeof(kl_fmt_field_t));
}

// The plan of a format into plan: the kept one, else parsed now (and kept
// when it is short enough). Bad formats raise here.
static kl_fmt_plan_t *kl_plan_slot(size_t hash) { return &kl_plans[(hash * 0x9E3779B97F4A7C15ull) >> 60]; }

// Copies the plan in slot into plan when it is the one for the interned
// format key or, without a key, for the text.
static bool kl_plan_lookup(const kl_fmt_plan_t *slot, kl_fmt_plan_t *plan, bool shared, kl_value_t key,
                           const uint8_t *text, size_t len) {
    if (shared) pthread_mutex_lock(&kl_plans_mutex);
    bool hit = key != KL_NULL ? slot->key == key : slot->text_len == len && memcmp(slot->text, text, len) == 0;
    if (hit) kl_plan_copy(plan, slot);
    if (shared) pthread_mutex_unlock(&kl_plans_mutex);
    return hit;
}

static void kl_fmt_plan(kl_value_t fmt, kl_fmt_plan_t *plan) {
    kl_value_t key = kl_is_qstr(fmt) ? fmt : KL_NULL;
    bool shared = kl_heap_is_shared();
    // An interned format is looked for before its text is even read.
    kl_fmt_plan_t *slot = key != KL_NULL ? kl_plan_slot(key) : nullptr;
    if (slot != nullptr && kl_plan_lookup(slot, plan, shared, key, nullptr, 0)) return;
    size_t len;
    const uint8_t *text = kl_str_data(fmt, &len);
    if (len == 0 || len > KL_PLAN_TEXT) {
        slot = nullptr;
    } else if (key == KL_NULL) {
        size_t h = len;
        for (size_t i = 0; i < len; i++) h = h * 31 + text[i];
        slot = kl_plan_slot(h);
        if (kl_plan_lookup(slot, plan, shared, key, text, len)) return;
    }
    kl_fmt_walk_t w;
    kl_fmt_walk_open(&w, fmt);
    size_t n = kl_fmt_fields(&w, plan->fields, KL_PLAN_FIELDS);
    kl_fmt_field_t more;
    // Too many fields: the callers walk the format themselves.
    if (kl_fmt_fields(&w, &more, 1) != 0) {
        while (kl_fmt_fields(&w, &more, 1) != 0) {}
        slot = nullptr;
        n = KL_PLAN_WALK;
    }
    plan->size = w.size;
    plan->n_values = w.n_values;
    plan->layout = (uint8_t)w.f.layout;
    plan->has_refs = w.has_refs;
    plan->n_fields = (uint8_t)n;
    plan->key = key;
    plan->text_len = (uint8_t)len;
    memcpy(plan->text, text, len);
    if (slot == nullptr) return;
    if (shared) pthread_mutex_lock(&kl_plans_mutex);
    kl_plan_copy(slot, plan);
    if (shared) pthread_mutex_unlock(&kl_plans_mutex);
}

// Writes values by the fields from base while values remain (the room was
// checked); *vi counts the values used.
static void kl_fmt_put(int layout, const kl_fmt_field_t *fl, size_t nf, uint8_t *base, size_t n,
                       const kl_value_t *values, size_t *vi) {
    for (size_t k = 0; k < nf && *vi < n; k++) {
        const kl_fmt_field_t &d = fl[k];
        uint8_t *pos = base + d.offset;
        if (d.code == 'x') {
            memset(pos, 0, d.count);
        } else if (d.code == 's') {
            kl_bufview_t v;
            kl_value_get_view(values[(*vi)++], &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
            size_t m = v.len < d.count ? v.len : d.count;
            if (m != 0) memcpy(pos, v.buf, m);
            if (d.count > m) memset(pos + m, 0, d.count - m);
        } else {
            for (size_t i = 0; i < d.count && *vi < n; i++, pos += d.size)
                kl_field_store(layout, d.code, d.size, values[(*vi)++], pos);
        }
    }
}

// Reads the values of the fields from base into out; *vi counts them.
static void kl_fmt_get(int layout, const kl_fmt_field_t *fl, size_t nf, const uint8_t *base, kl_value_t *out,
                       size_t *vi) {
    for (size_t k = 0; k < nf; k++) {
        const kl_fmt_field_t &d = fl[k];
        const uint8_t *pos = base + d.offset;
        if (d.code == 's') {
            out[(*vi)++] = kl_bytes_make(reinterpret_cast<const char *>(pos), d.count);
        } else if (d.code != 'x') {
            for (size_t i = 0; i < d.count; i++, pos += d.size) out[(*vi)++] = kl_field_load(layout, d.code, d.size, pos);
        }
    }
}

// Calls fn(layout, fields, count) on the fields of a format: on all of them
// at once by its plan or, for a format with too many fields for one, on a
// few at a time, walking it, for as long as fn returns true.
template <typename F>
static void kl_fmt_each(kl_value_t fmt, const kl_fmt_plan_t *plan, F fn) {
    if (plan->n_fields != KL_PLAN_WALK) {
        fn(plan->layout, plan->fields, plan->n_fields);
        return;
    }
    kl_fmt_walk_t w;
    kl_fmt_walk_open(&w, fmt);
    kl_fmt_field_t fl[KL_PLAN_FIELDS];
    while (size_t nf = kl_fmt_fields(&w, fl, KL_PLAN_FIELDS))
        if (!fn(w.f.layout, fl, nf)) break;
}

// Writes the values by the format from base (the room was checked).
static void kl_fmt_write(kl_value_t fmt, const kl_fmt_plan_t *plan, uint8_t *base, size_t n, const kl_value_t *values) {
    size_t vi = 0;
    kl_fmt_each(fmt, plan, [&](int layout, const kl_fmt_field_t *fl, size_t nf) {
        kl_fmt_put(layout, fl, nf, base, n, values, &vi);
        return vi < n;
    });
}

static kl_value_t kl_struct_calcsize(kl_value_t fmt) {
    kl_fmt_plan_t plan;
    kl_fmt_plan(fmt, &plan);
    return kl_int_from_uword(plan.size);
}

static kl_value_t kl_struct_pack(size_t n, const kl_value_t *args) {
    kl_fmt_plan_t plan;
    kl_fmt_plan(args[0], &plan);
    size_t size = plan.size;
    kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, size);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    memset(d, 0, size);
    // The hash is left unknown (0) until first needed: packed bytes are
    // mostly written out or unpacked, rarely hashed.
    kl_fmt_write(args[0], &plan, d, n - 1, args + 1);
    return r;
}

// The start of the area of a buffer that a format covers from an offset (a
// negative one counts from the end); ValueError when it does not fit.
static uint8_t *kl_struct_area(const kl_bufview_t *v, kl_value_t offset_arg, size_t size) {
    kl_int_t offset = kl_is_small(offset_arg) ? kl_small_get(offset_arg) : kl_value_to_int(offset_arg);
    if (offset < 0) offset += (kl_int_t)v->len;
    if (offset < 0 || (size_t)offset > v->len || v->len - (size_t)offset < size)
        kl_throw_value_error(KL_MSG("buffer too small"));
    return static_cast<uint8_t *>(v->buf) + offset;
}

static kl_value_t kl_struct_pack_into(size_t n, const kl_value_t *args) {
    kl_fmt_plan_t plan;
    kl_fmt_plan(args[0], &plan);
    kl_bufview_t v;
    kl_value_get_view(args[1], &v, KL_VIEW_WRITE | KL_VIEW_OR_RAISE);
    uint8_t *area = kl_struct_area(&v, args[2], plan.size);
    kl_fmt_write(args[0], &plan, area, n - 3, args + 3);
    return KL_NONE;
}

// unpack(fmt, buffer) and unpack_from(fmt, buffer, offset=0).
static kl_value_t kl_struct_unpack(size_t n, const kl_value_t *args) {
    kl_fmt_plan_t plan;
    kl_fmt_plan(args[0], &plan);
    // Bytes from outside never become object words or text addresses.
    if (plan.has_refs) kl_throw_value_error(KL_MSG("can't unpack 'O' or 'S' fields"));
    kl_bufview_t v;
    kl_value_get_view(args[1], &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    const uint8_t *base = kl_struct_area(&v, n > 2 ? args[2] : kl_small(0), plan.size);
    kl_value_t res = kl_tuple_make(plan.n_values, nullptr);
    kl_value_t *out = kl_ptr<kl_tuple_rec_t>(res)->items;
    size_t vi = 0;
    kl_fmt_each(args[0], &plan, [&](int layout, const kl_fmt_field_t *fl, size_t nf) {
        kl_fmt_get(layout, fl, nf, base, out, &vi);
        return true;
    });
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
