// The least forms of the built-in types the foundation needs: int (small
// values only), bool, float, str, bytes, tuple, list and dict with their
// records, constructors, printing and the few operations maps and the object
// protocol rely on. Each grows into its full type later; the records and
// constructors keep their final layouts and names.
#include "exc.h"
#include "gc.h"
#include "map.h"
#include "msg.h"
#include "nlr.h"
#include "obj.h"
#include "print.h"
#include "qstr.h"
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Containers being printed
//
// A container that is already being printed further out prints as "[...]"
// (or "{...}") instead of recursing forever. The chain lives in the stack
// frames of the print functions; each frame is also an unwind hook, so an
// exception raised while an item prints unlinks it again.

struct kl_print_frame_t {
    kl_unwind_hook_t hook;      // first member: the hook record is the frame
    kl_print_frame_t *outer;
    kl_value_t container;
};

constinit static thread_local kl_print_frame_t *kl_printing = nullptr;

static void kl_print_unwound(kl_unwind_hook_t *hook) {
    kl_printing = reinterpret_cast<kl_print_frame_t *>(hook)->outer;
}

// False when the container is already being printed.
static bool kl_print_enter(kl_print_frame_t *frame, kl_value_t container) {
    for (kl_print_frame_t *f = kl_printing; f != nullptr; f = f->outer) {
        if (f->container == container) return false;
    }
    frame->outer = kl_printing;
    frame->container = container;
    kl_unwind_hook_push(&frame->hook, kl_print_unwound);
    kl_printing = frame;
    return true;
}

static void kl_print_leave(kl_print_frame_t *frame) {
    kl_unwind_hook_pop(false);
    kl_printing = frame->outer;
}

// Separators: ", " and ": ", or those of the JSON printer record.
static const char *kl_item_sep(const kl_printer_t *p, int kind) {
    return kind == KL_PRINT_JSON ? reinterpret_cast<const kl_json_print_t *>(p)->item_sep : ", ";
}
static const char *kl_key_sep(const kl_printer_t *p, int kind) {
    return kind == KL_PRINT_JSON ? reinterpret_cast<const kl_json_print_t *>(p)->key_sep : ": ";
}

static void kl_print_items(const kl_printer_t *p, const kl_value_t *items, size_t n, int kind) {
    int item_kind = kind == KL_PRINT_JSON ? KL_PRINT_JSON : KL_PRINT_REPR;
    const char *sep = kl_item_sep(p, kind);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) kl_print_text(p, sep);
        kl_value_print(p, items[i], item_kind);
    }
}

static void kl_print_hex(const kl_printer_t *p, const char *prefix, uint32_t value, int digits) {
    char buf[16];
    size_t n = strlen(prefix);
    memcpy(buf, prefix, n);
    for (int i = digits - 1; i >= 0; i--) buf[n++] = "0123456789abcdef"[(value >> (i * 4)) & 15];
    p->write(p->data, buf, n);
}

// ---------------------------------------------------------------------------
// int (small values) and bool

kl_value_t kl_int_from_word(kl_int_t value) {
    if (kl_small_fits(value)) return kl_small(value);
    kl_throw_msg(&kl_type_OverflowError, KL_MSG("int too large for a small int"));
}

kl_value_t kl_int_from_uword(kl_uint_t value) {
    if (value <= (kl_uint_t)KL_SMALL_MAX) return kl_small((kl_int_t)value);
    kl_throw_msg(&kl_type_OverflowError, KL_MSG("int too large for a small int"));
}

static void kl_int_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_print_word_int(p, (kl_uint_t)kl_small_get(v), true, 10, 'a', 0, ' ', 0);
}

// The integer value of a small int or a bool.
static bool kl_intlike(kl_value_t v, kl_int_t *out) {
    if (kl_is_small(v)) { *out = kl_small_get(v); return true; }
    if (v == KL_FALSE || v == KL_TRUE) { *out = v == KL_TRUE; return true; }
    return false;
}

static kl_value_t kl_intlike_unary(int op, kl_int_t v, kl_value_t self) {
    switch (op) {
        case KL_UNARY_POS: case KL_UNARY_HASH: case KL_UNARY_INT: return kl_small(v);
        case KL_UNARY_BOOL: return kl_bool(v != 0);
        case KL_UNARY_NEG: return kl_int_from_word(-v);
        case KL_UNARY_ABS: return kl_int_from_word(v < 0 ? -v : v);
        case KL_UNARY_INVERT: return kl_small(~v);
        case KL_UNARY_FLOAT: return kl_float_box((double)v);
        default: return KL_NULL;
    }
}

static kl_value_t kl_intlike_compare(int op, kl_int_t a, kl_int_t b) {
    switch (op) {
        case KL_BIN_LT: return kl_bool(a < b);
        case KL_BIN_GT: return kl_bool(a > b);
        case KL_BIN_EQ: return kl_bool(a == b);
        case KL_BIN_LE: return kl_bool(a <= b);
        case KL_BIN_GE: return kl_bool(a >= b);
        case KL_BIN_NE: return kl_bool(a != b);
        default: return KL_NULL;
    }
}

static kl_value_t kl_int_unary(int op, kl_value_t v) {
    if (!kl_is_small(v)) return KL_NULL;
    return kl_intlike_unary(op, kl_small_get(v), v);
}

static kl_value_t kl_intlike_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    kl_int_t a, b;
    if (!kl_intlike(lhs, &a) || !kl_intlike(rhs, &b)) return KL_NULL;
    return kl_intlike_compare(op, a, b);
}

KL_TYPE(kl_type_int, KLQ_int, 0, (print, kl_int_print), (unary, kl_int_unary), (binary, kl_intlike_binary));

static void kl_bool_print(const kl_printer_t *p, kl_value_t v, int kind) {
    if (kind == KL_PRINT_JSON) kl_print_text(p, v == KL_TRUE ? "true" : "false");
    else kl_print_text(p, v == KL_TRUE ? "True" : "False");
}

static kl_value_t kl_bool_unary(int op, kl_value_t v) {
    if (op == KL_UNARY_BOOL) return v;
    return kl_intlike_unary(op, v == KL_TRUE, v);
}

KL_TYPE(kl_type_bool, KLQ_bool, KL_TF_EQ_ANY_TYPE, (print, kl_bool_print), (unary, kl_bool_unary),
        (binary, kl_intlike_binary));

// ---------------------------------------------------------------------------
// float

kl_value_t kl_float_box(double value) {
    kl_value_t f = kl_new_instance(sizeof(kl_boxed_float_t), &kl_type_float);
    kl_ptr<kl_boxed_float_t>(f)->value = value;
    return f;
}

static void kl_float_print(const kl_printer_t *p, kl_value_t v, int kind) {
    char buf[32];
    int n = kl_format_double(kl_ptr<kl_boxed_float_t>(v)->value, buf, sizeof(buf), 'g', 16, 0);
    if (n < 0) n = 0;
    if ((size_t)n > sizeof(buf) - 3) n = sizeof(buf) - 3;
    bool has_mark = false;
    for (int i = 0; i < n; i++) {
        if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'n') has_mark = true;
    }
    if (!has_mark) {
        buf[n++] = '.';
        buf[n++] = '0';
    }
    p->write(p->data, buf, n);
}

static kl_value_t kl_float_unary(int op, kl_value_t v) {
    double d = kl_ptr<kl_boxed_float_t>(v)->value;
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(d != 0.0);
        case KL_UNARY_FLOAT: case KL_UNARY_POS: return v;
        case KL_UNARY_HASH: {
            // Equal to the hash of an equal integer: the value truncated.
            if (!(std::fabs(d) < 9223372036854775808.0)) return kl_small(0);
            kl_int_t i = (kl_int_t)d;
            return kl_small((kl_int_t)((kl_uint_t)i << 1) >> 1);
        }
        default: return KL_NULL;
    }
}

static kl_value_t kl_float_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    double a, b;
    if (op > KL_BIN_NE || !kl_value_to_double_opt(lhs, &a) || !kl_value_to_double_opt(rhs, &b))
        return KL_NULL;
    switch (op) {
        case KL_BIN_LT: return kl_bool(a < b);
        case KL_BIN_GT: return kl_bool(a > b);
        case KL_BIN_EQ: return kl_bool(a == b);
        case KL_BIN_LE: return kl_bool(a <= b);
        case KL_BIN_GE: return kl_bool(a >= b);
        default: return kl_bool(a != b);
    }
}

KL_TYPE(kl_type_float, KLQ_float, KL_TF_SELF_UNEQUAL | KL_TF_EQ_ANY_TYPE, (print, kl_float_print),
        (unary, kl_float_unary), (binary, kl_float_binary));

// ---------------------------------------------------------------------------
// str and bytes

static constinit const uint8_t kl_empty_text[1] = {0};
// The empty bytes object; 5381 is the 16-bit hash of no bytes.
static constinit const kl_heapstr_t kl_const_empty_bytes = {{&kl_type_bytes}, 5381, 0, kl_empty_text};

static kl_value_t kl_heapstr_copy(const kl_type_t *type, const char *data, size_t len) {
    if (len > SIZE_MAX - sizeof(kl_heapstr_t) - 1) kl_throw_no_memory(SIZE_MAX);
    // The text follows the record in the same block.
    kl_value_t s = kl_new_instance(sizeof(kl_heapstr_t) + len + 1, type);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(s);
    uint8_t *text = reinterpret_cast<uint8_t *>(h + 1);
    if (len != 0) memcpy(text, data, len);
    text[len] = 0;
    h->len = len;
    h->data = text;
    h->hash = kl_bytes_hash16(text, len);
    return s;
}

kl_value_t kl_str_make(const char *data, size_t len) {
    if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(data), len))
        kl_throw(kl_exc_make(&kl_type_UnicodeError));
    kl_qstr_t q = kl_qstr_lookup(data, len);
    if (q != KLQ_NULL) return kl_qstr_value(q);
    return kl_heapstr_copy(&kl_type_str, data, len);
}

kl_value_t kl_bytes_make(const char *data, size_t len) {
    if (len == 0) return kl_obj(&kl_const_empty_bytes);
    return kl_heapstr_copy(&kl_type_bytes, data, len);
}

static inline bool kl_is_text_obj(kl_value_t v) {
    if (!kl_is_obj(v)) return false;
    const kl_type_t *t = kl_ptr<kl_objhead_t>(v)->type;
    return t == &kl_type_str || t == &kl_type_bytes;
}

const uint8_t *kl_str_data(kl_value_t s, size_t *len) {
    if (kl_is_qstr(s)) return reinterpret_cast<const uint8_t *>(kl_qstr_text_len(kl_qstr_get(s), len));
    if (kl_is_text_obj(s)) {
        kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(s);
        *len = h->len;
        return h->data;
    }
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert '%s' object to str implicitly"), kl_type_name(s));
}

// The stored hash of a string value; 0 when not known.
static size_t kl_str_known_hash(kl_value_t s) {
    if (kl_is_qstr(s)) return kl_qstr_hash_of(kl_qstr_get(s));
    return kl_ptr<kl_heapstr_t>(s)->hash;
}

bool kl_str_equal(kl_value_t a, kl_value_t b) {
    if (kl_is_qstr(a) && kl_is_qstr(b)) return a == b;
    size_t ha = kl_str_known_hash(a), hb = kl_str_known_hash(b);
    if (ha != 0 && hb != 0 && ha != hb) return false;
    size_t la, lb;
    const uint8_t *da = kl_str_data(a, &la);
    const uint8_t *db = kl_str_data(b, &lb);
    return la == lb && memcmp(da, db, la) == 0;
}

// Quote choice: a double quote when the text has a single quote and no
// double quote, else a single quote.
static char kl_pick_quote(const uint8_t *s, size_t len) {
    bool single = false;
    for (size_t i = 0; i < len; i++) {
        if (s[i] == '"') return '\'';
        if (s[i] == '\'') single = true;
    }
    return single ? '"' : '\'';
}

static void kl_str_print_quoted(const kl_printer_t *p, const uint8_t *s, size_t len, bool is_bytes) {
    char quote = kl_pick_quote(s, len);
    p->write(p->data, &quote, 1);
    const uint8_t *end = s + len;
    while (s < end) {
        // Runs of characters printed as they are go out in one write.
        const uint8_t *run = s;
        while (s < end && *s >= 32 && *s < 127 && *s != '\\' && *s != (uint8_t)quote) s++;
        if (s > run) p->write(p->data, reinterpret_cast<const char *>(run), s - run);
        if (s >= end) break;
        uint32_t c = *s;
        const uint8_t *next = s + 1;
        if (!is_bytes && c >= 0x80) {
            c = kl_utf8_decode(s);
            next = kl_utf8_next(s);
        }
        char esc[2] = {'\\', 0};
        if (c == (uint8_t)quote || c == '\\') {
            esc[1] = (char)c;
        } else if (c == '\n') {
            esc[1] = 'n';
        } else if (c == '\r') {
            esc[1] = 'r';
        } else if (c == '\t') {
            esc[1] = 't';
        }
        if (esc[1] != 0) {
            p->write(p->data, esc, 2);
        } else if (c < 0x100) {
            kl_print_hex(p, "\\x", c, 2);
        } else if (c < 0x10000) {
            kl_print_hex(p, "\\u", c, 4);
        } else {
            kl_print_hex(p, "\\U", c, 8);
        }
        s = next;
    }
    p->write(p->data, &quote, 1);
}

static void kl_str_print_json(const kl_printer_t *p, const uint8_t *s, size_t len) {
    p->write(p->data, "\"", 1);
    for (size_t i = 0; i < len; i++) {
        uint8_t c = s[i];
        if (c == '"' || c == '\\') {
            char esc[2] = {'\\', (char)c};
            p->write(p->data, esc, 2);
        } else if (c >= 32) {
            p->write(p->data, reinterpret_cast<const char *>(&s[i]), 1);
        } else if (c == '\n') {
            p->write(p->data, "\\n", 2);
        } else if (c == '\r') {
            p->write(p->data, "\\r", 2);
        } else if (c == '\t') {
            p->write(p->data, "\\t", 2);
        } else {
            kl_print_hex(p, "\\u", c, 4);
        }
    }
    p->write(p->data, "\"", 1);
}

static void kl_str_print(const kl_printer_t *p, kl_value_t v, int kind) {
    size_t len;
    const uint8_t *s = kl_str_data(v, &len);
    if (kind == KL_PRINT_STR) {
        p->write(p->data, reinterpret_cast<const char *>(s), len);
    } else if (kind == KL_PRINT_JSON) {
        kl_str_print_json(p, s, len);
    } else {
        kl_str_print_quoted(p, s, len, false);
    }
}

static void kl_bytes_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(v);
    if (kind == KL_PRINT_JSON) {
        kl_str_print_json(p, h->data, h->len);
    } else if (kind == KL_PRINT_RAW) {
        p->write(p->data, reinterpret_cast<const char *>(h->data), h->len);
    } else {
        p->write(p->data, "b", 1);
        kl_str_print_quoted(p, h->data, h->len, true);
    }
}

static kl_value_t kl_str_unary(int op, kl_value_t v) {
    size_t len;
    const uint8_t *s = kl_str_data(v, &len);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(len != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)kl_utf8_char_count(s, len));
        default: return KL_NULL;
    }
}

// Comparisons of two values of the same string type, byte-wise; the other
// operations come with the full types.
kl_value_t kl_text_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op > KL_BIN_GE || op == KL_BIN_NE) return KL_NULL;
    if (kl_type_of(lhs) != kl_type_of(rhs)) return KL_NULL;
    if (op == KL_BIN_EQ) return kl_bool(kl_str_equal(lhs, rhs));
    size_t la, lb;
    const uint8_t *a = kl_str_data(lhs, &la);
    const uint8_t *b = kl_str_data(rhs, &lb);
    int d = memcmp(a, b, la < lb ? la : lb);
    if (d == 0) d = la < lb ? -1 : la > lb ? 1 : 0;
    switch (op) {
        case KL_BIN_LT: return kl_bool(d < 0);
        case KL_BIN_GT: return kl_bool(d > 0);
        case KL_BIN_LE: return kl_bool(d <= 0);
        default: return kl_bool(d >= 0);
    }
}

KL_TYPE(kl_type_str, KLQ_str, 0, (print, kl_str_print), (unary, kl_str_unary), (binary, kl_text_binary));
KL_TYPE(kl_type_bytes, KLQ_bytes, 0, (print, kl_bytes_print), (binary, kl_text_binary));

// ---------------------------------------------------------------------------
// tuple and list

constinit const kl_tuple_rec_t kl_const_empty_tuple = {{&kl_type_tuple}, 0};

kl_value_t kl_tuple_make(size_t n, const kl_value_t *items) {
    if (n == 0) return kl_obj(&kl_const_empty_tuple);
    if (n > (SIZE_MAX - sizeof(kl_tuple_rec_t)) / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
    kl_value_t t = kl_new_instance(sizeof(kl_tuple_rec_t) + n * sizeof(kl_value_t), &kl_type_tuple);
    kl_tuple_rec_t *rec = kl_ptr<kl_tuple_rec_t>(t);
    rec->len = n;
    if (items != nullptr) memcpy(rec->items, items, n * sizeof(kl_value_t));
    return t;
}

static kl_value_t *kl_items_alloc(size_t n) {
    if (n > SIZE_MAX / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
    return static_cast<kl_value_t *>(kl_mem_alloc_zero(n * sizeof(kl_value_t)));
}

void kl_list_setup(kl_list_rec_t *list, size_t n) {
    size_t alloc = n < 4 ? 4 : n;
    list->base.type = &kl_type_list;
    list->items = kl_items_alloc(alloc);
    list->alloc = alloc;
    list->len = n;
}

kl_value_t kl_list_make(size_t n, const kl_value_t *items) {
    kl_value_t l = kl_new_instance(sizeof(kl_list_rec_t), &kl_type_list);
    kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(l);
    kl_list_setup(rec, n);
    if (items != nullptr && n != 0) memcpy(rec->items, items, n * sizeof(kl_value_t));
    return l;
}

kl_value_t kl_list_push(kl_value_t list, kl_value_t item) {
    kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(list);
    if (rec->len >= rec->alloc) {
        size_t alloc = rec->alloc * 2;
        if (alloc > SIZE_MAX / sizeof(kl_value_t)) kl_throw_no_memory(SIZE_MAX);
        // The old array is left to the collector: an iteration or a sort may
        // still be reading it.
        kl_value_t *items = static_cast<kl_value_t *>(kl_mem_resize(rec->items, alloc * sizeof(kl_value_t)));
        memset(items + rec->alloc, 0, (alloc - rec->alloc) * sizeof(kl_value_t));
        rec->items = items;
        rec->alloc = alloc;
    }
    rec->items[rec->len++] = item;
    return KL_NONE;
}

// Items compared pairwise; only == is answered so far.
static kl_value_t kl_items_equal(const kl_value_t *a, size_t na, const kl_value_t *b, size_t nb) {
    if (na != nb) return KL_FALSE;
    for (size_t i = 0; i < na; i++) {
        if (!kl_values_equal(a[i], b[i])) return KL_FALSE;
    }
    return KL_TRUE;
}

static void kl_tuple_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(v);
    // A tuple cannot hold itself, but printing its items may raise: no chain
    // frame is needed.
    bool json = kind == KL_PRINT_JSON;
    kl_print_text(p, json ? "[" : "(");
    kl_print_items(p, t->items, t->len, kind);
    if (!json && t->len == 1) kl_print_text(p, ",");
    kl_print_text(p, json ? "]" : ")");
}

static kl_value_t kl_tuple_unary(int op, kl_value_t v) {
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(t->len != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)t->len);
        case KL_UNARY_HASH: {
            kl_uint_t h = (kl_uint_t)&kl_const_empty_tuple;
            for (size_t i = 0; i < t->len; i++) {
                kl_value_t ih = kl_apply_unary(KL_UNARY_HASH, t->items[i]);
                h += (kl_uint_t)kl_value_to_int_wrap(ih);
            }
            return kl_small((kl_int_t)(h << 1) >> 1);
        }
        default: return KL_NULL;
    }
}

static kl_value_t kl_tuple_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op != KL_BIN_EQ || kl_type_of(rhs) != &kl_type_tuple) return KL_NULL;
    kl_tuple_rec_t *a = kl_ptr<kl_tuple_rec_t>(lhs);
    kl_tuple_rec_t *b = kl_ptr<kl_tuple_rec_t>(rhs);
    return kl_items_equal(a->items, a->len, b->items, b->len);
}

KL_TYPE(kl_type_tuple, KLQ_tuple, 0, (print, kl_tuple_print), (unary, kl_tuple_unary),
        (binary, kl_tuple_binary));

static void kl_list_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_print_frame_t frame;
    if (!kl_print_enter(&frame, v)) {
        kl_print_text(p, "[...]");
        return;
    }
    kl_list_rec_t *l = kl_ptr<kl_list_rec_t>(v);
    kl_print_text(p, "[");
    kl_print_items(p, l->items, l->len, kind);
    kl_print_text(p, "]");
    kl_print_leave(&frame);
}

static kl_value_t kl_list_unary(int op, kl_value_t v) {
    kl_list_rec_t *l = kl_ptr<kl_list_rec_t>(v);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(l->len != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)l->len);
        default: return KL_NULL;   // lists are unhashable
    }
}

static kl_value_t kl_list_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op != KL_BIN_EQ) return KL_NULL;
    if (kl_type_of(rhs) != &kl_type_list) return KL_FALSE;
    kl_list_rec_t *a = kl_ptr<kl_list_rec_t>(lhs);
    kl_list_rec_t *b = kl_ptr<kl_list_rec_t>(rhs);
    return kl_items_equal(a->items, a->len, b->items, b->len);
}

KL_TYPE(kl_type_list, KLQ_list, 0, (print, kl_list_print), (unary, kl_list_unary), (binary, kl_list_binary));

// ---------------------------------------------------------------------------
// dict

kl_value_t kl_dict_make(size_t n) {
    kl_value_t d = kl_new_instance(sizeof(kl_dict_rec_t), &kl_type_dict);
    kl_hashmap_setup(&kl_ptr<kl_dict_rec_t>(d)->map, n);
    return d;
}

static kl_value_t kl_dict_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    if (n_pos != 0 || n_kw != 0)
        kl_throw_type_error(KL_MSG("dict() with arguments isn't supported yet"));
    kl_value_t d = kl_dict_make(0);
    kl_ptr<kl_dict_rec_t>(d)->base.type = type;
    return d;
}

static inline bool kl_is_text_value(kl_value_t v) { return kl_is_qstr(v) || kl_is_text_obj(v); }

static void kl_dict_print(const kl_printer_t *p, kl_value_t v, int kind) {
    kl_dict_rec_t *d = kl_ptr<kl_dict_rec_t>(v);
    bool json = kind == KL_PRINT_JSON;
    bool named = !json && d->base.type != &kl_type_dict;
    if (named) {
        kl_print_text(p, kl_qstr_text(d->base.type->name));
        kl_print_text(p, "(");
    }
    kl_print_frame_t frame;
    if (!kl_print_enter(&frame, v)) {
        kl_print_text(p, "{...}");
    } else {
        int item_kind = json ? KL_PRINT_JSON : KL_PRINT_REPR;
        const char *item_sep = kl_item_sep(p, kind);
        const char *key_sep = kl_key_sep(p, kind);
        kl_print_text(p, "{");
        bool first = true;
        // Slot order; the map's table is re-read at every step since printing
        // an item may run code that changes the dict.
        for (size_t i = 0; i < d->map.alloc; i++) {
            kl_value_t key = d->map.table[i].key;
            if (key == KL_NULL || key == KL_MARK) continue;
            if (!first) kl_print_text(p, item_sep);
            first = false;
            bool quote_key = json && !kl_is_text_value(key);
            if (quote_key) kl_print_text(p, "\"");
            kl_value_print(p, key, item_kind);
            if (quote_key) kl_print_text(p, "\"");
            kl_print_text(p, key_sep);
            if (i < d->map.alloc) kl_value_print(p, d->map.table[i].value, item_kind);
        }
        kl_print_text(p, "}");
        kl_print_leave(&frame);
    }
    if (named) kl_print_text(p, ")");
}

static kl_value_t kl_dict_unary(int op, kl_value_t v) {
    size_t used = kl_hashmap_used(&kl_ptr<kl_dict_rec_t>(v)->map);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(used != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)used);
        default: return KL_NULL;   // dicts are unhashable
    }
}

KL_TYPE(kl_type_dict, KLQ_dict, 0, (construct, kl_dict_construct), (print, kl_dict_print),
        (unary, kl_dict_unary));
