// The str and bytes types: constructors and accessors used across the
// system, printing, comparison, concatenation, indexing by code point (str)
// or byte (bytes), iteration and the method table both types share with
// bytearray.
#include "str.h"

#include "binary.h"
#include "class.h"
#include "containers.h"
#include "exc.h"
#include "func.h"
#include "gc.h"
#include "map.h"
#include "msg.h"
#include "print.h"
#include "qstr.h"
#include "runtime.h"
#include "state.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Constructors and accessors

static constinit const uint8_t kl_empty_text[1] = {0};
// The empty bytes object; 5381 is the 16-bit hash of no bytes.
static constinit const kl_heapstr_t kl_const_empty_bytes = {{&kl_type_bytes}, 5381, 0, kl_empty_text};

// The hash a new str or bytes object starts with: worked out now for a text
// short enough to be interned (whose lookup needs the hash anyway), left to
// the first use that needs it (0) for a longer one, which would otherwise
// pay a pass over all its bytes that most such texts never use.
static inline size_t kl_text_start_hash(const uint8_t *data, size_t len) {
    return len <= KL_QSTR_MAX_LEN ? kl_bytes_hash16(data, len) : 0;
}

kl_value_t kl_strobj_copy_new(const kl_type_t *type, const char *data, size_t len) {
    if (len > SIZE_MAX - sizeof(kl_heapstr_t) - 1) kl_throw_no_memory(SIZE_MAX);
    // The text follows the record in the same block.
    kl_value_t s = kl_new_instance(sizeof(kl_heapstr_t) + len + 1, type);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(s);
    uint8_t *text = reinterpret_cast<uint8_t *>(h + 1);
    h->len = len;
    h->data = text;
    text[len] = 0;
    if (data != nullptr) {
        if (len != 0) memcpy(text, data, len);
        h->hash = kl_text_start_hash(text, len);
    }
    return s;
}

// A new str or bytes object of len bytes whose text the caller writes in
// full at once, before anything can collect (no allocation, no code run in
// between): a long text's blocks are not cleared first. The hash is 0.
kl_value_t kl_strobj_new_filled(const kl_type_t *type, size_t len) {
    if (len > SIZE_MAX - sizeof(kl_heapstr_t) - 1) kl_throw_no_memory(SIZE_MAX);
    size_t size = sizeof(kl_heapstr_t) + len + 1;
    // Runs of up to four blocks come zeroed from the quick paths anyway.
    if (size <= 4 * KL_HEAP_BLOCK) return kl_strobj_copy_new(type, nullptr, len);
    kl_heapstr_t *h = static_cast<kl_heapstr_t *>(kl_heap_alloc(size, KL_HEAP_TEXT_RUN));
    if (h == nullptr) kl_throw_no_memory(size);
    uint8_t *text = reinterpret_cast<uint8_t *>(h + 1);
    h->len = len;
    h->data = text;
    text[len] = 0;
    h->base.type = type;
    return kl_obj(h);
}

void kl_str_set_static(kl_heapstr_t *rec, const char *data, size_t len) {
    rec->data = reinterpret_cast<const uint8_t *>(data);
    rec->len = len;
    rec->hash = kl_bytes_hash16(rec->data, len);
}

kl_value_t kl_str_interned(const char *data, size_t len) { return kl_qstr_value(kl_qstr_intern(data, len)); }

kl_value_t kl_text_make_raw(const kl_type_t *type, const char *data, size_t len) {
    if (type == &kl_type_bytes) {
        if (len == 0) return kl_obj(&kl_const_empty_bytes);
        return kl_strobj_copy_new(type, data, len);
    }
    // The hash serves both the interned-text lookup and the new string; a
    // text too long to be interned needs neither now.
    size_t hash = kl_text_start_hash(reinterpret_cast<const uint8_t *>(data), len);
    if (hash != 0) {
        kl_qstr_t q = kl_qstr_lookup_hashed(data, len, hash);
        if (q != KLQ_NULL) return kl_qstr_value(q);
    }
    kl_value_t s = kl_strobj_copy_new(&kl_type_str, nullptr, len);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(s);
    uint8_t *text = const_cast<uint8_t *>(h->data);
    if (len <= 32) {
        kl_bytes_copy_short(text, reinterpret_cast<const uint8_t *>(data), len);
    } else {
        memcpy(text, data, len);
    }
    h->hash = hash;
    return s;
}

kl_value_t kl_str_make(const char *data, size_t len) {
    if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(data), len))
        kl_throw(kl_exc_make(&kl_type_UnicodeError));
    return kl_text_make_raw(&kl_type_str, data, len);
}

kl_value_t kl_bytes_make(const char *data, size_t len) { return kl_text_make_raw(&kl_type_bytes, data, len); }

bool kl_is_str(kl_value_t v) {
    return kl_is_qstr(v) || (kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_str);
}

bool kl_is_bytes(kl_value_t v) { return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_bytes; }

[[noreturn]] static void kl_throw_not_text(kl_value_t s) {
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert '%s' object to str implicitly"), kl_type_name(s));
}

const uint8_t *kl_str_data(kl_value_t s, size_t *len) {
    if (kl_is_qstr(s)) return reinterpret_cast<const uint8_t *>(kl_qstr_text_len(kl_qstr_get(s), len));
    if (kl_is_str(s) || kl_is_bytes(s)) {
        kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(s);
        *len = h->len;
        return h->data;
    }
    kl_throw_not_text(s);
}

// The data of a str, bytes or bytearray.
static const uint8_t *kl_text_data(kl_value_t v, size_t *len) {
    if (kl_is_bytearray(v)) {
        kl_array_rec_t *a = kl_ptr<kl_array_rec_t>(v);
        *len = a->len;
        return a->items != nullptr ? static_cast<const uint8_t *>(a->items) : kl_empty_text;
    }
    return kl_str_data(v, len);
}

// Buffer slot of str and bytes: read-only data, typecode 'B'.
int kl_text_get_view(kl_value_t obj, kl_bufview_t *view, unsigned flags) {
    if (flags & KL_VIEW_WRITE) return 1;
    size_t len;
    view->buf = const_cast<uint8_t *>(kl_str_data(obj, &len));
    view->len = len;
    view->typecode = 'B';
    return 0;
}

const char *kl_str_cstr(kl_value_t s) {
    size_t len;
    return reinterpret_cast<const char *>(kl_str_data(s, &len));
}

kl_qstr_t kl_str_to_qstr(kl_value_t s) {
    if (kl_is_qstr(s)) return kl_qstr_get(s);
    if (!kl_is_str(s)) kl_throw_not_text(s);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(s);
    return kl_qstr_intern(reinterpret_cast<const char *>(h->data), h->len);
}

kl_qstr_t kl_str_intern_obj(kl_value_t s) {
    size_t len;
    const uint8_t *d = kl_str_data(s, &len);
    return kl_qstr_intern(reinterpret_cast<const char *>(d), len);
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
    return la == lb && kl_bytes_same(da, db, la);
}

// ---------------------------------------------------------------------------
// Printing

static void kl_print_hex(const kl_printer_t *p, const char *prefix, uint32_t value, int digits) {
    char buf[16];
    size_t n = strlen(prefix);
    memcpy(buf, prefix, n);
    for (int i = digits - 1; i >= 0; i--) buf[n++] = "0123456789abcdef"[(value >> (4 * i)) & 15];
    p->write(p->data, buf, n);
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

void kl_str_print_quoted(const kl_printer_t *p, const uint8_t *s, size_t len, bool is_bytes) {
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

void kl_str_print_json(const kl_printer_t *p, const uint8_t *s, size_t len) {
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

// ---------------------------------------------------------------------------
// Operators

static kl_value_t kl_str_unary(int op, kl_value_t v) {
    size_t len;
    const uint8_t *s = kl_str_data(v, &len);
    switch (op) {
        case KL_UNARY_BOOL: return kl_bool(len != 0);
        case KL_UNARY_LEN: return kl_small((kl_int_t)kl_str_char_count(v, s, len));
        case KL_UNARY_HASH: {
            size_t h = kl_str_known_hash(v);
            if (h == 0) h = kl_bytes_hash16(s, len);
            return kl_small((kl_int_t)h);
        }
        default: return KL_NULL;
    }
}

// A needle of two bytes or more, searched for forwards. A short text is
// searched from each place its first byte occurs: the substring search's
// set-up costs more there, and the lengths bound the comparisons.
[[gnu::noinline]] static const uint8_t *kl_bytes_find_forward(const uint8_t *hay, size_t hay_len,
                                                               const uint8_t *needle, size_t needle_len) {
    if (hay_len > 256 || needle_len > 16) return static_cast<const uint8_t *>(memmem(hay, hay_len, needle, needle_len));
    for (const uint8_t *p = hay, *end = hay + (hay_len - needle_len) + 1;
         (p = static_cast<const uint8_t *>(memchr(p, needle[0], (size_t)(end - p)))) != nullptr; p++)
        if (memcmp(p + 1, needle + 1, needle_len - 1) == 0) return p;
    return nullptr;
}

const uint8_t *kl_bytes_find(const uint8_t *hay, size_t hay_len, const uint8_t *needle, size_t needle_len,
                             int direction) {
    if (needle_len > hay_len) return nullptr;
    size_t last = hay_len - needle_len;
    if (needle_len == 0) return direction > 0 ? hay : hay + last;
    // One byte, the common separator: the byte search, without the set-up of
    // a substring search.
    if (needle_len == 1)
        return static_cast<const uint8_t *>(direction > 0 ? memchr(hay, needle[0], hay_len) : memrchr(hay, needle[0], hay_len));
    if (direction > 0) return kl_bytes_find_forward(hay, hay_len, needle, needle_len);
    // Backwards: only where the first byte matches is the rest compared.
    for (size_t i = last + 1; i-- > 0;)
        if (hay[i] == needle[0] && memcmp(hay + i, needle, needle_len) == 0) return hay + i;
    return nullptr;
}

// bytes and bytearray count as one kind of text.
static bool kl_is_byteslike(kl_value_t v) { return kl_is_bytes(v) || kl_is_bytearray(v); }

static bool kl_same_text_type(kl_value_t a, kl_value_t b) {
    return (kl_is_str(a) && kl_is_str(b)) || (kl_is_byteslike(a) && kl_is_byteslike(b));
}

// The type new text objects are made of (a bytearray's results are built as
// bytes and copied, see kl_text_result).
static const kl_type_t *kl_text_type(kl_value_t v) { return kl_is_byteslike(v) ? &kl_type_bytes : &kl_type_str; }

// The data of the right operand of a text operation: text of the left one's
// kind, or for a bytes left operand anything with a readable buffer; null
// when the operand does not fit.
static const uint8_t *kl_text_operand(kl_value_t lhs, kl_value_t rhs, size_t *len) {
    if (kl_same_text_type(lhs, rhs)) return kl_text_data(rhs, len);
    // bytes takes any other readable buffer, but never a str: adding or
    // ordering text and bytes is a type error.
    kl_bufview_t v;
    if (kl_is_bytes(lhs) && !kl_is_str(rhs) && kl_value_get_view(rhs, &v, KL_VIEW_READ)) {
        *len = v.len;
        return v.len != 0 ? static_cast<const uint8_t *>(v.buf) : kl_empty_text;
    }
    return nullptr;
}

// Comparison, concatenation, repetition and containment.
kl_value_t kl_text_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    switch (op) {
        case KL_BIN_EQ: case KL_BIN_LT: case KL_BIN_GT: case KL_BIN_LE: case KL_BIN_GE: {
            size_t la, lb;
            const uint8_t *b = kl_text_operand(lhs, rhs, &lb);
            if (b == nullptr) return KL_NULL;
            if (op == KL_BIN_EQ && kl_type_of(lhs) == kl_type_of(rhs)) return kl_bool(kl_str_equal(lhs, rhs));
            const uint8_t *a = kl_str_data(lhs, &la);
            return kl_bool(kl_seq_cmp_bytes(op, a, la, b, lb));
        }
        case KL_BIN_ADD: case KL_BIN_INPLACE_ADD: {
            size_t la, lb;
            const uint8_t *b = kl_text_operand(lhs, rhs, &lb);
            if (b == nullptr) return KL_NULL;
            const uint8_t *a = kl_str_data(lhs, &la);
            if (la == 0 && kl_type_of(lhs) == kl_type_of(rhs)) return rhs;
            if (lb == 0) return lhs;
            if (la + lb < la) kl_throw_no_memory(SIZE_MAX);
            kl_value_t r = kl_strobj_new_filled(kl_text_type(lhs), la + lb);
            kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
            uint8_t *d = const_cast<uint8_t *>(h->data);
            memcpy(d, a, la);
            memcpy(d + la, b, lb);
            // The hash is left to the first use that needs it: a text built
            // up by `s += piece` would otherwise be hashed whole at every
            // step, a cost that grows with the square of its length.
            h->hash = 0;
            return r;
        }
        case KL_BIN_MUL: case KL_BIN_INPLACE_MUL: {
            kl_int_t times;
            if (!kl_value_to_int_opt(rhs, &times)) return KL_NULL;
            size_t len;
            const uint8_t *a = kl_str_data(lhs, &len);
            if (times <= 0 || len == 0) return kl_text_make_raw(kl_text_type(lhs), "", 0);
            if (times == 1) return lhs;
            if ((size_t)times > SIZE_MAX / len) kl_throw_no_memory(SIZE_MAX);
            kl_value_t r = kl_strobj_new_filled(kl_text_type(lhs), len * (size_t)times);
            kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
            kl_seq_repeat(a, 1, len, (size_t)times, const_cast<uint8_t *>(h->data));
            h->hash = 0;
            return r;
        }
        case KL_BIN_MOD: return kl_str_modulo(lhs, rhs);
        case KL_BIN_CONTAINS: {
            size_t la, lb;
            const uint8_t *a = kl_str_data(lhs, &la);
            if (kl_is_bytes(lhs) && kl_is_small(rhs)) {
                kl_int_t c = kl_small_get(rhs);
                if (c < 0 || c > 255) kl_throw_value_error(KL_MSG("byte must be in range(0, 256)"));
                return kl_bool(memchr(a, (int)c, la) != nullptr);
            }
            const uint8_t *b = kl_text_operand(lhs, rhs, &lb);
            // A str is searched for in bytes by its UTF-8 text.
            if (b == nullptr && kl_is_bytes(lhs) && kl_is_str(rhs)) b = kl_str_data(rhs, &lb);
            if (b == nullptr) {
                if (kl_is_str(lhs))
                    kl_throw_fmt(&kl_type_TypeError, KL_MSG("'in <string>' requires string as left operand, not %s"),
                                 kl_type_name(rhs));
                return KL_NULL;
            }
            return kl_bool(kl_bytes_find(a, la, b, lb, 1) != nullptr);
        }
        default: return KL_NULL;
    }
}

// ---------------------------------------------------------------------------
// Texts grown in place
//
// `name += piece` and `name = name + piece` on a local of a bytecode function
// that reads that local nowhere else but through the long form of the load
// (see kl_vm_add_to_local) make their result with room to spare and
// remember it in kl_state.grow. While it is remembered, the local alone
// holds the text: the next such addition to the same local writes the piece
// into the spare room and gives back the same object, so a text built piece
// by piece costs a few copies of its final length in all, not the square of
// it. Any other read of the local forgets
// it and gives the spare room back. The collector forgets it when it frees
// the record, whose address may then be reused; with a second thread nothing
// is remembered.

// Bytes of text a run of `blocks` blocks holds after the record and before
// the closing NUL.
static size_t kl_grow_room(size_t blocks) { return blocks * KL_HEAP_BLOCK - sizeof(kl_heapstr_t) - 1; }

static size_t kl_grow_blocks(size_t len) { return (sizeof(kl_heapstr_t) + len + 1 + KL_HEAP_BLOCK - 1) / KL_HEAP_BLOCK; }

static bool kl_grow_remembered(kl_value_t v) {
    return v == (kl_value_t)kl_state.grow.text && !kl_heap_is_shared();
}

void kl_text_grow_forget() {
    kl_heapstr_t *h = reinterpret_cast<kl_heapstr_t *>(kl_state.grow.text);
    kl_state.grow.text = 0;
    if (h != nullptr && kl_grow_blocks(h->len) < kl_grow_blocks(kl_state.grow.room))
        kl_heap_realloc(h, sizeof(kl_heapstr_t) + h->len + 1, 0);
}

// The text of an exact str (interned or not) or bytes object, or null.
static const uint8_t *kl_grow_operand(kl_value_t v, const kl_type_t *type, size_t *len) {
    if (kl_is_qstr(v)) return type == &kl_type_str ? kl_str_data(v, len) : nullptr;
    if (!kl_is_obj(v) || kl_ptr<kl_objhead_t>(v)->type != type) return nullptr;
    *len = kl_ptr<kl_heapstr_t>(v)->len;
    return kl_ptr<kl_heapstr_t>(v)->data;
}

kl_value_t kl_text_add_local(kl_value_t lhs, kl_value_t rhs, kl_value_t slot) {
    const kl_type_t *type = kl_is_qstr(lhs) ? &kl_type_str : kl_is_obj(lhs) ? kl_ptr<kl_objhead_t>(lhs)->type : nullptr;
    if (type != &kl_type_str && type != &kl_type_bytes) return KL_NULL;
    size_t la, lb;
    const uint8_t *a = kl_grow_operand(lhs, type, &la);
    const uint8_t *b = kl_grow_operand(rhs, type, &lb);
    if (a == nullptr || b == nullptr) return KL_NULL;
    if (lb == 0) return lhs;
    if (la == 0) return rhs;
    if (la + lb < la || la + lb > (SIZE_MAX - KL_HEAP_BLOCK * 2) / 3 * 2) kl_throw_no_memory(SIZE_MAX);
    size_t len = la + lb, want = len + len / 2 + 16;
    bool mine = lhs == slot && kl_grow_remembered(lhs);
    kl_heapstr_t *h = kl_is_obj(lhs) ? kl_ptr<kl_heapstr_t>(lhs) : nullptr;
    if (mine && len <= kl_state.grow.room) {
        uint8_t *d = const_cast<uint8_t *>(h->data);
        memcpy(d + la, b, lb);
        d[len] = 0;
        h->len = len;
        h->hash = 0;
        return lhs;
    }
    // A remembered record is grown over the free blocks after it when there
    // are enough, else copied to a new run and freed: nothing else holds it.
    kl_heapstr_t *r = nullptr;
    if (mine && kl_heap_realloc(h, sizeof(kl_heapstr_t) + want + 1, 0) != nullptr) r = h;
    if (r == nullptr) {
        if (!mine && kl_state.grow.text != 0) kl_text_grow_forget();
        r = static_cast<kl_heapstr_t *>(kl_heap_alloc(sizeof(kl_heapstr_t) + want + 1, KL_HEAP_TEXT_RUN));
        // Without room for the spare bytes, the plain sum (which may still fit).
        if (r == nullptr) return KL_NULL;
        uint8_t *d = reinterpret_cast<uint8_t *>(r + 1);
        memcpy(d, a, la);
        r->data = d;
        r->base.type = type;
        if (mine) kl_heap_free(h);
    }
    uint8_t *d = const_cast<uint8_t *>(r->data);
    memcpy(d + la, b, lb);
    d[len] = 0;
    r->len = len;
    r->hash = 0;
    kl_state.grow.text = (uintptr_t)r;
    kl_state.grow.room = kl_grow_room(kl_grow_blocks(want));
    if (kl_heap_is_shared()) kl_state.grow.text = 0;
    return kl_obj(r);
}

// ---------------------------------------------------------------------------
// Indexing, slicing and iteration

// Byte offset of code point i (0 <= i <= count) in s; count is the text's
// character count, and a text with as many characters as bytes is ASCII,
// where the two are the same. Runs of eight ASCII bytes are stepped over
// whole.
static size_t kl_utf8_offset(const uint8_t *s, size_t len, size_t count, size_t i) {
    if (count == len) return i < len ? i : len;
    const uint8_t *p = s, *end = s + len;
    while (i >= 8 && end - p >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        p += 8;
        i -= 8;
    }
    while (i-- > 0 && p < end) p = kl_utf8_next(p);
    return (size_t)(p - s);
}

// ---------------------------------------------------------------------------
// Character positions of long texts
//
// A str keeps its text as UTF-8 and no character count, so len() and every
// index count characters from the start: a loop over s[i] would cost the
// square of the text's length. The last long texts asked about are
// remembered with their count and the byte offset of the last character
// looked up: a text asked about again takes its count from here, and an
// index steps from the nearest of its start, its end and the last one
// looked up. The words name records of the heap without keeping them: the
// collector forgets a record it frees (its address may be reused). With a
// second thread nothing is remembered.

// The start of the k-th character before p.
static inline const uint8_t *kl_utf8_back(const uint8_t *p, size_t k) {
    for (; k > 0; k--)
        do p--; while ((*p & 0xC0) == 0x80);
    return p;
}

typedef kl_runtime_state_t::kl_text_pos_t kl_text_pos_t;

static kl_text_pos_t *kl_text_pos_slot(kl_value_t s, size_t len) {
    if (len < KL_TEXT_POS_MIN || !kl_is_obj(s) || kl_heap_is_shared() || !kl_heap_holds(kl_ptr(s))) return nullptr;
    return &kl_state.text_pos[(s >> 5) & 1];
}

size_t kl_str_char_count_long(kl_value_t s, const uint8_t *data, size_t len) {
    auto *e = kl_text_pos_slot(s, len);
    if (e == nullptr) return kl_utf8_char_count(data, len);
    if (e->text == (uintptr_t)s) return e->count;
    size_t count = kl_utf8_char_count(data, len);
    *e = {(uintptr_t)s, count, 0, 0};
    return count;
}

// The byte offset of character i (at most count) of the str s, as
// kl_utf8_offset, from the remembered position when it is the nearest.
static size_t kl_str_offset(kl_value_t s, const uint8_t *d, size_t len, size_t count, size_t i) {
    if (count == len) return i < len ? i : len;
    // The ends are known without a step (and leave the position as it was).
    if (i == 0) return 0;
    if (i >= count) return len;
    auto *e = kl_text_pos_slot(s, len);
    if (e == nullptr || e->text != (uintptr_t)s) return kl_utf8_offset(d, len, count, i);
    size_t off;
    if (i >= e->index) {
        if (count - i < i - e->index) {
            off = (size_t)(kl_utf8_back(d + len, count - i) - d);  // back from the end
        } else {
            off = e->offset + kl_utf8_offset(d + e->offset, len - e->offset, (size_t)-1, i - e->index);
        }
    } else if (e->index - i < i) {
        off = (size_t)(kl_utf8_back(d + e->offset, e->index - i) - d);
    } else {
        off = kl_utf8_offset(d, len, count, i);
    }
    e->index = i;
    e->offset = off;
    return off;
}

// The character index of byte position p of the str s, counted from the
// remembered position when p lies at or after it; p is remembered.
static size_t kl_str_char_index(kl_value_t s, const uint8_t *d, size_t len, const uint8_t *p) {
    size_t off = (size_t)(p - d);
    kl_text_pos_t *e = kl_text_pos_slot(s, len);
    if (e == nullptr) return kl_utf8_char_index(d, p);
    size_t count = kl_str_char_count_long(s, d, len);
    if (count == len) return off;
    size_t i = off >= e->offset ? e->index + kl_utf8_char_index(d + e->offset, p) : kl_utf8_char_index(d, p);
    e->index = i;
    e->offset = off;
    return i;
}

kl_value_t kl_str_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    if (value != KL_MARK) return KL_NULL;
    size_t len;
    const uint8_t *s = kl_str_data(obj, &len);
    size_t count = kl_str_char_count(obj, s, len);
    if (kl_is_slice(index)) {
        kl_bound_slice_t b;
        kl_slice_indices(index, count, &b);
        if (b.step == 1) {
            if (b.stop <= b.start) return kl_qstr_value(KLQ_);
            // The whole of an exact str is that str: texts never change.
            if (b.start == 0 && (size_t)b.stop == count && kl_is_str(obj)) return obj;
            size_t from = kl_str_offset(obj, s, len, count, (size_t)b.start);
            // The rest of an ASCII text is ASCII; otherwise its count is
            // unknown (all ones).
            size_t rest = count == len ? len - from : (size_t)-1;
            size_t to = from + kl_utf8_offset(s + from, len - from, rest, (size_t)(b.stop - b.start));
            return kl_text_make_raw(&kl_type_str, reinterpret_cast<const char *>(s) + from, to - from);
        }
        // Other steps: gather the chosen code points one at a time.
        kl_strbuf_t buf;
        kl_strbuf_init(&buf, 16);
        for (kl_int_t i = b.start; b.step > 0 ? i < b.stop : i > b.stop; i += b.step) {
            size_t off = kl_utf8_offset(s, len, count, (size_t)i);
            const uint8_t *n = kl_utf8_next(s + off);
            kl_strbuf_append(&buf, reinterpret_cast<const char *>(s) + off, (size_t)(n - (s + off)));
        }
        kl_value_t r = kl_text_make_raw(&kl_type_str, buf.buf, buf.len);
        kl_strbuf_release(&buf);
        return r;
    }
    size_t i = kl_value_index(&kl_type_str, count, index, false);
    size_t off = kl_str_offset(obj, s, len, count, i);
    const uint8_t *n = kl_utf8_next(s + off);
    return kl_str_interned(reinterpret_cast<const char *>(s) + off, (size_t)(n - (s + off)));
}

kl_value_t kl_bytes_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    if (value != KL_MARK) return KL_NULL;
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(obj);
    if (kl_is_slice(index)) {
        kl_bound_slice_t b;
        kl_slice_indices(index, h->len, &b);
        if (b.step == 1) {
            size_t n = b.stop > b.start ? (size_t)(b.stop - b.start) : 0;
            return kl_bytes_make(reinterpret_cast<const char *>(h->data) + b.start, n);
        }
        size_t n = 0;
        for (kl_int_t i = b.start; b.step > 0 ? i < b.stop : i > b.stop; i += b.step) n++;
        kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, n);
        kl_heapstr_t *rh = kl_ptr<kl_heapstr_t>(r);
        uint8_t *d = const_cast<uint8_t *>(rh->data);
        n = 0;
        for (kl_int_t i = b.start; b.step > 0 ? i < b.stop : i > b.stop; i += b.step) d[n++] = h->data[i];
        rh->hash = kl_text_start_hash(d, n);
        return r;
    }
    return kl_small(h->data[kl_value_index(&kl_type_bytes, h->len, index, false)]);
}

static kl_value_t kl_str_it_next(kl_value_t iter) {
    kl_polyiter_t *it = kl_ptr<kl_polyiter_t>(iter);
    size_t len;
    const uint8_t *s = kl_str_data(it->seq, &len);
    if (it->pos >= len) return KL_NULL;
    const uint8_t *n = kl_utf8_next(s + it->pos);
    kl_value_t r = kl_str_interned(reinterpret_cast<const char *>(s) + it->pos, (size_t)(n - (s + it->pos)));
    it->pos = (size_t)(n - s);
    return r;
}

static kl_value_t kl_bytes_it_next(kl_value_t iter) {
    kl_polyiter_t *it = kl_ptr<kl_polyiter_t>(iter);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(it->seq);
    if (it->pos >= h->len) return KL_NULL;
    return kl_small(h->data[it->pos++]);
}

kl_value_t kl_str_iterate(kl_value_t obj, void *buf) { return kl_polyiter_open(buf, kl_str_it_next, obj); }
kl_value_t kl_bytes_iterate(kl_value_t obj, void *buf) { return kl_polyiter_open(buf, kl_bytes_it_next, obj); }

// ---------------------------------------------------------------------------
// Constructors

kl_value_t kl_str_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    (void)type;
    if (n_kw != 0) kl_throw_type_error(KL_MSG("function doesn't take keyword arguments"));
    if (n_pos == 0) return kl_qstr_value(KLQ_);
    if (n_pos > 3) kl_throw_type_error(KL_MSG("function takes at most 3 arguments"));
    if (n_pos >= 2) {
        // str(bytes, encoding): the bytes must be valid UTF-8.
        kl_bufview_t v;
        kl_value_get_view(args[0], &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
        return kl_str_make(static_cast<const char *>(v.buf), v.len);
    }
    if (kl_is_str(args[0])) return args[0];
    // The text is copied into the result: a short one is built on the stack
    // (cleared first, as the collector reads the stack).
    char local[64] = {};
    kl_strbuf_t buf;
    kl_strbuf_init_local(&buf, sizeof(local), local);
    kl_printer_t p = {&buf, kl_strbuf_append_printer};
    kl_value_print(&p, args[0], KL_PRINT_STR);
    kl_value_t r = kl_text_make_raw(&kl_type_str, buf.buf, buf.len);
    kl_strbuf_release(&buf);
    return r;
}

kl_value_t kl_bytes_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    (void)type;
    if (n_kw != 0) kl_throw_type_error(KL_MSG("function doesn't take keyword arguments"));
    if (n_pos == 0) return kl_obj(&kl_const_empty_bytes);
    if (n_pos > 3) kl_throw_type_error(KL_MSG("function takes at most 3 arguments"));
    kl_value_t a = args[0];
    if (kl_is_str(a)) {
        if (n_pos < 2) kl_throw_type_error(KL_MSG("string argument without an encoding"));
        size_t len;
        const uint8_t *d = kl_str_data(a, &len);
        return kl_bytes_make(reinterpret_cast<const char *>(d), len);
    }
    if (kl_is_bytes(a)) return a;
    kl_int_t n;
    // Any int (big ones and bools too) is a count; one past the machine
    // range raises, a count past memory fails in the allocation.
    if (kl_is_small(a) || kl_type_of(a) == &kl_type_int || kl_type_of(a) == &kl_type_bool) {
        n = kl_value_to_int(a);
        if (n < 0) kl_throw_value_error(KL_MSG("negative count"));
        kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, (size_t)n);
        kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
        memset(const_cast<uint8_t *>(h->data), 0, (size_t)n);
        h->hash = kl_text_start_hash(h->data, h->len);
        return r;
    }
    kl_bufview_t v;
    if (kl_value_get_view(a, &v, KL_VIEW_READ)) return kl_bytes_make(static_cast<const char *>(v.buf), v.len);
    // Any iterable of integers 0..255.
    kl_value_t list = kl_list_new(0);
    kl_list_extend_iter(list, a);
    size_t len;
    kl_value_t *items;
    kl_list_items(list, &len, &items);
    kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, len);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    for (size_t i = 0; i < len; i++) {
        kl_int_t c = kl_value_to_int(items[i]);
        if (c < 0 || c > 255) kl_throw_value_error(KL_MSG("bytes must be in range(0, 256)"));
        d[i] = (uint8_t)c;
    }
    h->hash = kl_text_start_hash(d, len);
    return r;
}

// ---------------------------------------------------------------------------
// Methods, written once over byte strings and shared by str and bytes

// The ASCII whitespace bytes (tab, newline, vertical tab, form feed,
// carriage return and space), tested in place: split and strip ask per byte.
static inline bool kl_byte_is_space(uint8_t c) { return c == ' ' || (unsigned)(c - 9) <= 4; }
static inline bool kl_byte_is_upper(uint8_t c) { return (unsigned)(c - 'A') <= 'Z' - 'A'; }
static inline bool kl_byte_is_lower(uint8_t c) { return (unsigned)(c - 'a') <= 'z' - 'a'; }
static bool kl_byte_is_alpha(uint8_t c) { return kl_ch_is_alpha(c); }
static bool kl_byte_is_digit(uint8_t c) { return kl_ch_is_digit(c); }

// The data of an argument that must have the type of self.
static const uint8_t *kl_arg_text(kl_value_t self, kl_value_t arg, size_t *len) {
    if (!kl_same_text_type(self, arg)) kl_throw_not_text(arg);
    return kl_text_data(arg, len);
}

static kl_value_t kl_text_sub(kl_value_t self, const uint8_t *p, size_t n) {
    if (kl_is_bytearray(self)) return kl_bytearray_copy(n, p);
    return kl_text_make_raw(kl_text_type(self), reinterpret_cast<const char *>(p), n);
}

// A result made as bytes for a bytearray self becomes a bytearray; self
// given back unchanged is copied, since a bytearray result is a new object.
static kl_value_t kl_text_result(kl_value_t self, kl_value_t r) {
    if (!kl_is_bytearray(self)) return r;
    size_t len;
    const uint8_t *d = kl_text_data(r, &len);
    kl_value_t copy = kl_bytearray_copy(len, d);
    // d may point inside r: r must stay reachable while the copy allocates.
    __asm__ volatile("" : : "r"(r) : "memory");
    return copy;
}

// Optional start and end arguments (character positions for str, byte
// positions for bytes) turned into a byte range of the data.
static void kl_text_range(kl_value_t self, const uint8_t *s, size_t len, size_t n, const kl_value_t *args,
                          size_t first, size_t *from, size_t *to) {
    *from = 0;
    *to = len;
    if (n <= first) return;
    bool is_str = kl_is_str(self);
    if (is_str && n == first + 1 && kl_is_small(args[first]) && kl_small_get(args[first]) >= 0 &&
        len < KL_TEXT_POS_MIN) {
        // Only a start from the front: the characters before it are stepped
        // over, and the whole text is counted only when the start may be
        // past its end.
        size_t lo = (size_t)kl_small_get(args[first]);
        size_t off = kl_utf8_offset(s, len, (size_t)-1, lo);
        *from = off < len || kl_utf8_char_count(s, len) >= lo ? off : len + 1;
        return;
    }
    size_t count = is_str ? kl_str_char_count(self, s, len) : len;
    kl_int_t lo = 0, hi = (kl_int_t)count;
    if (args[first] != KL_NONE) {
        lo = kl_value_to_int(args[first]);
        if (lo < 0) lo = lo + (kl_int_t)count < 0 ? 0 : lo + (kl_int_t)count;
        if (lo > (kl_int_t)count) lo = (kl_int_t)count + 1;  // past the end: nothing matches
    }
    if (n > first + 1 && args[first + 1] != KL_NONE) {
        hi = kl_value_to_int(args[first + 1]);
        if (hi < 0) hi = hi + (kl_int_t)count < 0 ? 0 : hi + (kl_int_t)count;
        if (hi > (kl_int_t)count) hi = (kl_int_t)count;
    }
    if (lo > (kl_int_t)count || hi < lo) {
        *from = len + 1;
        *to = len;
        return;
    }
    // The end first: the start is then the position remembered for a long
    // text, where a search's result is counted from.
    *to = is_str ? kl_str_offset(self, s, len, count, (size_t)hi) : (size_t)hi;
    *from = is_str ? kl_str_offset(self, s, len, count, (size_t)lo) : (size_t)lo;
}

// A byte position turned into the position reported for self.
static kl_value_t kl_text_pos(kl_value_t self, const uint8_t *s, size_t len, const uint8_t *p) {
    if (!kl_is_str(self)) return kl_small((kl_int_t)(p - s));
    return kl_small((kl_int_t)kl_str_char_index(self, s, len, p));
}

static kl_value_t kl_text_finder(size_t n, const kl_value_t *args, int direction, bool raise) {
    size_t len, nlen;
    const uint8_t *s = kl_text_data(args[0], &len);
    const uint8_t *needle = kl_arg_text(args[0], args[1], &nlen);
    size_t from, to;
    kl_text_range(args[0], s, len, n, args, 2, &from, &to);
    const uint8_t *p = from > to ? nullptr : kl_bytes_find(s + from, to - from, needle, nlen, direction);
    if (p == nullptr) {
        if (raise) kl_throw_value_error(KL_MSG("substring not found"));
        return kl_small(-1);
    }
    return kl_text_pos(args[0], s, len, p);
}

static kl_value_t kl_text_find(size_t n, const kl_value_t *args) { return kl_text_finder(n, args, 1, false); }
static kl_value_t kl_text_rfind(size_t n, const kl_value_t *args) { return kl_text_finder(n, args, -1, false); }
static kl_value_t kl_text_index(size_t n, const kl_value_t *args) { return kl_text_finder(n, args, 1, true); }
static kl_value_t kl_text_rindex(size_t n, const kl_value_t *args) { return kl_text_finder(n, args, -1, true); }

static kl_value_t kl_text_count(size_t n, const kl_value_t *args) {
    size_t len, nlen;
    const uint8_t *s = kl_text_data(args[0], &len);
    const uint8_t *needle = kl_arg_text(args[0], args[1], &nlen);
    size_t from, to;
    kl_text_range(args[0], s, len, n, args, 2, &from, &to);
    if (from > to) return kl_small(0);
    if (nlen == 0) {
        size_t chars = kl_is_str(args[0]) ? kl_utf8_char_count(s + from, to - from) : to - from;
        return kl_small((kl_int_t)chars + 1);
    }
    kl_int_t count = 0;
    const uint8_t *p = s + from, *end = s + to;
    while ((p = kl_bytes_find(p, (size_t)(end - p), needle, nlen, 1)) != nullptr) {
        count++;
        p += nlen;
    }
    return kl_small(count);
}

// Replacement of a non-empty pattern in a str or bytes: the hits are found
// first, so the result's size is known and its text is written once, in
// place in the new object or, for a str short enough to be interned, on the
// C stack before the interned-text lookup. The first hits are remembered for
// the second pass; the rest are searched for again.
static kl_value_t kl_text_replace_known(kl_value_t self, const uint8_t *s, size_t len, const uint8_t *old,
                                        size_t olen, const uint8_t *rep, size_t nlen, kl_int_t max) {
    constexpr size_t KEPT = 32;
    size_t at[KEPT];
    size_t hits = 0;
    const uint8_t *end = s + len;
    for (const uint8_t *p = s, *hit; (max < 0 || (kl_int_t)hits < max) &&
                                     (hit = kl_bytes_find(p, (size_t)(end - p), old, olen, 1)) != nullptr;
         p = hit + olen) {
        if (hits < KEPT) at[hits] = (size_t)(hit - s);
        hits++;
    }
    if (hits == 0) return self;
    size_t grow = nlen >= olen ? nlen - olen : 0, shrink = olen - (nlen < olen ? nlen : olen);
    if (grow != 0 && hits > (SIZE_MAX - len) / grow) kl_throw_no_memory(SIZE_MAX);
    size_t rlen = len + hits * grow - hits * shrink;
    bool on_stack = !kl_is_bytes(self) && rlen <= KL_QSTR_MAX_LEN;
    uint8_t stack_text[KL_QSTR_MAX_LEN + 1];
    kl_value_t r = KL_NULL;
    uint8_t *d = stack_text;
    if (!on_stack) {
        r = kl_strobj_copy_new(kl_text_type(self), nullptr, rlen);
        d = const_cast<uint8_t *>(kl_ptr<kl_heapstr_t>(r)->data);
    }
    const uint8_t *p = s;
    for (size_t i = 0; i < hits; i++) {
        const uint8_t *hit = i < KEPT ? s + at[i] : kl_bytes_find(p, (size_t)(end - p), old, olen, 1);
        memcpy(d, p, (size_t)(hit - p));
        d += hit - p;
        memcpy(d, rep, nlen);
        d += nlen;
        p = hit + olen;
    }
    memcpy(d, p, (size_t)(end - p));
    if (on_stack) return kl_text_make_raw(&kl_type_str, reinterpret_cast<const char *>(stack_text), rlen);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    h->hash = kl_text_start_hash(h->data, rlen);
    return r;
}

static kl_value_t kl_text_replace(size_t n, const kl_value_t *args) {
    size_t len, olen, nlen;
    const uint8_t *s = kl_text_data(args[0], &len);
    const uint8_t *old = kl_arg_text(args[0], args[1], &olen);
    const uint8_t *rep = kl_arg_text(args[0], args[2], &nlen);
    kl_int_t max = n > 3 ? kl_value_to_int(args[3]) : -1;
    if (max == 0) return kl_text_result(args[0], args[0]);
    if (olen != 0 && !kl_is_bytearray(args[0])) return kl_text_replace_known(args[0], s, len, old, olen, rep, nlen, max);
    kl_strbuf_t buf;
    kl_strbuf_init(&buf, len + 1);
    const uint8_t *p = s, *end = s + len;
    kl_int_t done = 0;
    while (max < 0 || done < max) {
        const uint8_t *hit;
        if (olen == 0) {
            // An empty pattern matches before every character and at the end.
            if (p > end) break;
            hit = p;
        } else {
            hit = kl_bytes_find(p, (size_t)(end - p), old, olen, 1);
            if (hit == nullptr) break;
        }
        kl_strbuf_append(&buf, reinterpret_cast<const char *>(p), (size_t)(hit - p));
        kl_strbuf_append(&buf, reinterpret_cast<const char *>(rep), nlen);
        done++;
        if (olen == 0) {
            if (hit == end) { p = end + 1; break; }
            const uint8_t *next = kl_is_str(args[0]) ? kl_utf8_next(hit) : hit + 1;
            kl_strbuf_append(&buf, reinterpret_cast<const char *>(hit), (size_t)(next - hit));
            p = next;
        } else {
            p = hit + olen;
        }
    }
    if (p < end) kl_strbuf_append(&buf, reinterpret_cast<const char *>(p), (size_t)(end - p));
    kl_value_t r = done == 0 ? kl_text_result(args[0], args[0])
                             : kl_text_sub(args[0], reinterpret_cast<const uint8_t *>(buf.buf), buf.len);
    kl_strbuf_release(&buf);
    return r;
}

// Pieces of a split gathered on the C stack (scanned by the collector) and
// moved into the result list (made first) a batch at a time, so that a line
// of a few dozen words grows the list's array once instead of at every
// doubling.
struct kl_pieces_t {
    kl_value_t list;
    size_t n;
    kl_value_t buf[32];
};

static void kl_pieces_flush(kl_pieces_t *p) {
    kl_list_push_n(p->list, p->n, p->buf);
    p->n = 0;
}

static inline void kl_pieces_add(kl_pieces_t *p, kl_value_t piece) {
    if (p->n == sizeof(p->buf) / sizeof(p->buf[0])) kl_pieces_flush(p);
    p->buf[p->n++] = piece;
}

static kl_value_t kl_pieces_list(kl_pieces_t *p) {
    kl_pieces_flush(p);
    return p->list;
}

// The pieces of one long str split seen last, by a key of their length and
// first, middle and last bytes, so that a word met again in the same text
// (fields and words repeat) costs a byte comparison instead of a hash and an
// interned-text lookup. An interned piece is the interned word again; any
// other gets a new object of its own with the hash already known, which holds
// only while no text has been interned since (a finaliser may run in an
// allocation), so the memo is emptied when the interned-text count moves.
// A short text has few pieces and seldom a repeat: it goes without.
struct kl_piece_memo_t {
    static constexpr size_t SLOTS = 64, LONGEST = 64, SHORTEST_TEXT = 128;
    struct entry_t {
        const uint8_t *at;  // the first such piece, in self's data
        size_t len;
        kl_value_t value;
    } slot[SLOTS];
    uint64_t used;          // bit i: slot i holds a piece
    size_t interned;        // kl_qstr_count() when the entries were made
    const uint8_t *end;     // the end of self's data
};

static void kl_piece_memo_init(kl_piece_memo_t *m) {
    m->used = 0;
    m->interned = kl_qstr_count();
}

// Whether the n bytes at a and b (both in the text ending at end) are the
// same: up to eight of them as one word where the text goes on that far.
static inline bool kl_same_short_bytes(const uint8_t *a, const uint8_t *b, size_t n, const uint8_t *end) {
    if (n <= 8 && a + 8 <= end && b + 8 <= end) {
        uint64_t wa, wb;
        memcpy(&wa, a, 8);
        memcpy(&wb, b, 8);
        uint64_t mask = n == 8 ? ~(uint64_t)0 : ((uint64_t)1 << (8 * n)) - 1;
        return ((wa ^ wb) & mask) == 0;
    }
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// A piece whose text the memo holds as a str object that is not interned.
[[gnu::noinline]] static kl_value_t kl_split_piece_again(kl_piece_memo_t *m, kl_piece_memo_t::entry_t *e,
                                                         const uint8_t *p, size_t n) {
    if (m->interned != kl_qstr_count()) {
        kl_piece_memo_init(m);
        return kl_text_make_raw(&kl_type_str, reinterpret_cast<const char *>(p), n);
    }
    size_t hash = kl_ptr<kl_heapstr_t>(e->value)->hash;
    kl_value_t r = kl_strobj_copy_new(&kl_type_str, nullptr, n);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    memcpy(const_cast<uint8_t *>(h->data), p, n);
    h->hash = hash;
    return r;
}

[[gnu::always_inline]] static inline kl_value_t kl_split_piece(kl_piece_memo_t *m, kl_value_t self, const uint8_t *p, size_t n) {
    if (m == nullptr || n - 1 >= kl_piece_memo_t::LONGEST) return kl_text_sub(self, p, n);
    uint32_t key = (uint32_t)p[0] | (uint32_t)p[n / 2] << 8 | (uint32_t)p[n - 1] << 16 | (uint32_t)n << 24;
    size_t i = (uint32_t)(key * 0x9E3779B1u) >> 26;  // the top bits of a mixing multiply
    kl_piece_memo_t::entry_t *e = &m->slot[i];
    uint64_t bit = (uint64_t)1 << i;
    if ((m->used & bit) && e->len == n && kl_same_short_bytes(e->at, p, n, m->end)) {
        if (kl_is_qstr(e->value)) return e->value;
        return kl_split_piece_again(m, e, p, n);
    }
    kl_value_t r = kl_text_make_raw(&kl_type_str, reinterpret_cast<const char *>(p), n);
    *e = {p, n, r};
    m->used |= bit;
    return r;
}

static kl_value_t kl_text_split_impl(size_t n, const kl_value_t *args, int direction) {
    kl_value_t self = args[0];
    size_t len;
    const uint8_t *s = kl_text_data(self, &len);
    kl_value_t sep = n > 1 ? args[1] : KL_NONE;
    kl_int_t max = n > 2 ? kl_value_to_int(args[2]) : -1;
    kl_pieces_t res;
    res.list = kl_list_new(0);
    res.n = 0;
    // Only str pieces are interned; bytes and bytearray ones are made plainly.
    kl_piece_memo_t memo_rec, *memo = nullptr;
    if (len >= kl_piece_memo_t::SHORTEST_TEXT && kl_is_str(self)) {
        memo = &memo_rec;
        memo->end = s + len;
        kl_piece_memo_init(memo);
    }
    const uint8_t *lo = s, *hi = s + len;
    if (sep == KL_NONE) {
        // Runs of whitespace separate; no empty pieces.
        while (true) {
            if (direction > 0) {
                while (lo < hi && kl_byte_is_space(*lo)) lo++;
            } else {
                while (hi > lo && kl_byte_is_space(hi[-1])) hi--;
            }
            if (lo == hi) break;
            if (max == 0) {
                // The rest, whitespace at its far end included, is the last piece.
                kl_pieces_add(&res, kl_split_piece(memo, self, lo, (size_t)(hi - lo)));
                break;
            }
            if (direction > 0) {
                const uint8_t *e = lo;
                while (e < hi && !kl_byte_is_space(*e)) e++;
                kl_pieces_add(&res, kl_split_piece(memo, self, lo, (size_t)(e - lo)));
                lo = e;
            } else {
                const uint8_t *b = hi;
                while (b > lo && !kl_byte_is_space(b[-1])) b--;
                kl_pieces_add(&res, kl_split_piece(memo, self, b, (size_t)(hi - b)));
                hi = b;
            }
            if (max > 0) max--;
        }
    } else {
        size_t slen;
        const uint8_t *sp = kl_arg_text(self, sep, &slen);
        if (slen == 0) kl_throw_value_error(KL_MSG("empty separator"));
        while (true) {
            // A one-byte separator, the common case, goes straight to the
            // byte search.
            const uint8_t *hit = max == 0                    ? nullptr
                                 : slen == 1 && direction > 0 ? static_cast<const uint8_t *>(memchr(lo, sp[0], (size_t)(hi - lo)))
                                                              : kl_bytes_find(lo, (size_t)(hi - lo), sp, slen, direction);
            if (hit == nullptr) {
                kl_pieces_add(&res, kl_split_piece(memo, self, lo, (size_t)(hi - lo)));
                break;
            }
            if (direction > 0) {
                kl_pieces_add(&res, kl_split_piece(memo, self, lo, (size_t)(hit - lo)));
                lo = hit + slen;
            } else {
                kl_pieces_add(&res, kl_split_piece(memo, self, hit + slen, (size_t)(hi - hit - slen)));
                hi = hit;
            }
            if (max > 0) max--;
        }
    }
    kl_value_t list = kl_pieces_list(&res);
    if (direction < 0) {
        // Pieces were gathered from the end; put them in order.
        size_t cnt;
        kl_value_t *items;
        kl_list_items(list, &cnt, &items);
        for (size_t i = 0, j = cnt; i + 1 < j; i++, j--) {
            kl_value_t t = items[i];
            items[i] = items[j - 1];
            items[j - 1] = t;
        }
    }
    return list;
}

static constinit const kl_argspec_t kl_splitlines_args[] = {
    {KLQ_keepends, KL_ARG_BOOL, 0, {.b = false}},
};

// Lines end at "\n", "\r" or "\r\n"; text after the last line end is a
// last line, and a final line end makes no empty one.
static kl_value_t kl_text_splitlines(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t keepends;
    kl_args_parse(n - 1, args + 1, kw, 1, kl_splitlines_args, &keepends);
    kl_value_t self = args[0];
    size_t len;
    const uint8_t *s = kl_text_data(self, &len);
    kl_pieces_t res;
    res.list = kl_list_new(0);
    res.n = 0;
    // The next '\n' and the next '\r' are found by the byte search and kept
    // until a line passes them, so each byte is searched once for each.
    auto find_from = [s, len](size_t from, uint8_t c) {
        const void *p = memchr(s + from, c, len - from);
        return p == nullptr ? len : (size_t)(static_cast<const uint8_t *>(p) - s);
    };
    size_t start = 0, nl = find_from(0, '\n'), cr = find_from(0, '\r');
    while (start < len) {
        if (nl < start) nl = find_from(start, '\n');
        if (cr < start) cr = find_from(start, '\r');
        size_t end = nl < cr ? nl : cr;
        size_t next = end;
        if (next < len) next += s[next] == '\r' && next + 1 < len && s[next + 1] == '\n' ? 2 : 1;
        kl_pieces_add(&res, kl_text_sub(self, s + start, (keepends.b ? next : end) - start));
        start = next;
    }
    __asm__ volatile("" : : "r"(self) : "memory");
    return kl_pieces_list(&res);
}

static kl_value_t kl_text_split(size_t n, const kl_value_t *args) { return kl_text_split_impl(n, args, 1); }
static kl_value_t kl_text_rsplit(size_t n, const kl_value_t *args) { return kl_text_split_impl(n, args, -1); }

// Joins the items of a list or tuple with self between them. A sequence
// others can reach (shared) is read again after the result is allocated:
// null when it changed meanwhile (a finaliser or another thread), so that
// its pieces no longer fill the text measured.
static kl_value_t kl_text_join_items(kl_value_t self, kl_value_t seq, bool shared) {
    size_t slen;
    kl_text_data(self, &slen);
    size_t cnt;
    kl_value_t *items;
    kl_value_items(seq, &cnt, &items);
    // The texts of the first items, kept for the copy when the same str or
    // bytes object is still there (an interned word's text takes a search to
    // find); a bytearray's data may move meanwhile and is read again.
    constexpr size_t KEPT = 16;
    kl_value_t kept_item[KEPT];
    const uint8_t *kept_data[KEPT];
    size_t kept_len[KEPT];
    size_t total = 0;
    for (size_t i = 0; i < cnt; i++) {
        if (!kl_same_text_type(self, items[i]))
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("join expects a list of %s objects, not %s"),
                         kl_is_bytes(self) ? "bytes" : "str", kl_type_name(items[i]));
        size_t l;
        const uint8_t *p = kl_text_data(items[i], &l);
        if (i < KEPT) {
            kept_item[i] = kl_is_bytearray(items[i]) ? KL_NULL : items[i];
            kept_data[i] = p;
            kept_len[i] = l;
        }
        total += l + (i > 0 ? slen : 0);
    }
    if (cnt == 1 && kl_type_of(items[0]) == kl_type_of(self) && !kl_is_bytearray(self)) return items[0];
    kl_value_t r = kl_strobj_new_filled(kl_text_type(self), total);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    const uint8_t *sep = kl_text_data(self, &slen);
    size_t again;
    kl_value_items(seq, &again, &items);
    if (again != cnt) return KL_NULL;
    size_t left = total;
    for (size_t i = 0; i < cnt; i++) {
        size_t l;
        const uint8_t *p;
        if (i < KEPT && items[i] == kept_item[i]) {
            p = kept_data[i];
            l = kept_len[i];
        } else {
            if (shared && !kl_same_text_type(self, items[i])) return KL_NULL;
            p = kl_text_data(items[i], &l);
        }
        if ((i > 0 ? slen : 0) + l > left) return KL_NULL;
        if (i > 0) {
            memcpy(d, sep, slen);
            d += slen;
            left -= slen;
        }
        memcpy(d, p, l);
        d += l;
        left -= l;
    }
    if (left != 0) return KL_NULL;
    h->hash = kl_text_start_hash(h->data, total);
    if (kl_is_str(self)) {
        kl_qstr_t q = kl_qstr_lookup_hashed(reinterpret_cast<const char *>(h->data), total, h->hash);
        if (q != KLQ_NULL) return kl_qstr_value(q);
    }
    return kl_text_result(self, r);
}

static kl_value_t kl_text_join(kl_value_t self, kl_value_t iterable) {
    // A list or tuple is joined from its own items; anything else, or a
    // sequence changed meanwhile, from a list of its items made first.
    const kl_type_t *t = kl_type_of(iterable);
    if (t == &kl_type_list || t == &kl_type_tuple) {
        kl_value_t r = kl_text_join_items(self, iterable, true);
        if (r != KL_NULL) return r;
    }
    kl_value_t list = kl_list_new(0);
    kl_list_extend_iter(list, iterable);
    // Only a bytearray separator changed meanwhile can refuse this one.
    for (;;) {
        kl_value_t r = kl_text_join_items(self, list, false);
        if (r != KL_NULL) return r;
    }
}

// Whether the character starting at p (of length clen) is in the set.
static bool kl_in_charset(const uint8_t *set, size_t set_len, const uint8_t *p, size_t clen) {
    return clen <= set_len && kl_bytes_find(set, set_len, p, clen, 1) != nullptr;
}

// Start of the UTF-8 character that ends just before p (p > s).
static const uint8_t *kl_char_before(bool is_str, const uint8_t *s, const uint8_t *p) {
    p--;
    if (is_str) while (p > s && (*p & 0xc0) == 0x80) p--;
    return p;
}

// The interned set a thread last stripped a str with, and when all its
// characters are ASCII, a table of them: a script strips many texts with one
// literal set. Interned words are never freed, so the word is a safe key.
struct kl_strip_set_t {
    kl_value_t set;
    bool ascii;
    uint64_t bits[2];
};
static constinit thread_local kl_strip_set_t kl_strip_last = {KL_NULL, false, {0, 0}};

static const kl_strip_set_t *kl_strip_set_of(kl_value_t set) {
    kl_strip_set_t *last = &kl_strip_last;
    if (last->set == set) return last;
    size_t len;
    const uint8_t *t = kl_text_data(set, &len);
    last->ascii = true;
    last->bits[0] = last->bits[1] = 0;
    for (size_t i = 0; i < len && last->ascii; i++) {
        if (t[i] >= 0x80) last->ascii = false;
        else last->bits[t[i] >> 6] |= (uint64_t)1 << (t[i] & 63);
    }
    last->set = set;
    return last;
}

// which: 1 = leading, 2 = trailing, 3 = both. A character set is matched a
// whole character at a time, so a multi-byte character is never cut.
static kl_value_t kl_text_strip_impl(size_t n, const kl_value_t *args, int which) {
    kl_value_t self = args[0];
    size_t len;
    const uint8_t *s = kl_text_data(self, &len);
    bool is_str = kl_is_str(self);
    const uint8_t *lo = s, *hi = s + len;
    // An interned ASCII set: a byte is stripped when its bit is set, and a
    // byte of 0x80 or more belongs to a character the set cannot hold.
    if (is_str && n > 1 && kl_is_qstr(args[1])) {
        const kl_strip_set_t *cs = kl_strip_set_of(args[1]);
        if (cs->ascii) {
            auto in_set = [cs](uint8_t c) { return c < 0x80 && ((cs->bits[c >> 6] >> (c & 63)) & 1); };
            if (which & 1)
                while (lo < hi && in_set(*lo)) lo++;
            if (which & 2)
                while (hi > lo && in_set(hi[-1])) hi--;
            if (lo == s && hi == s + len) return self;
            return kl_text_sub(self, lo, (size_t)(hi - lo));
        }
    }
    const uint8_t *set = nullptr;
    size_t set_len = 0;
    if (n > 1 && args[1] != KL_NONE) set = kl_arg_text(self, args[1], &set_len);
    // Bytes of bytes and ASCII bytes of a str are single characters: they are
    // stripped in place while they are in the set. In a str, a byte of 0x80
    // or more leaves the rest to the character-wise steps below, which start
    // there on a character boundary.
    auto strip_byte = [&](uint8_t c) {
        if (c >= 0x80 && is_str) return false;
        if (set == nullptr) return kl_byte_is_space(c);
        if (set_len > 16) return memchr(set, c, set_len) != nullptr;
        for (size_t i = 0; i < set_len; i++)
            if (set[i] == c) return true;
        return false;
    };
    if (which & 1) {
        while (lo < hi && strip_byte(*lo)) lo++;
        if (lo == hi || *lo < 0x80 || !is_str) which &= ~1;
    }
    if (which & 2) {
        while (hi > lo && strip_byte(hi[-1])) hi--;
        if (hi == lo || hi[-1] < 0x80 || !is_str) which &= ~2;
    }
    if (which & 1) {
        while (lo < hi) {
            const uint8_t *next = is_str ? kl_utf8_next(lo) : lo + 1;
            bool strip = set == nullptr ? kl_byte_is_space(*lo) : kl_in_charset(set, set_len, lo, (size_t)(next - lo));
            if (!strip) break;
            lo = next;
        }
    }
    if (which & 2) {
        while (hi > lo) {
            const uint8_t *start = kl_char_before(is_str, lo, hi);
            bool strip = set == nullptr ? kl_byte_is_space(*start)
                                        : kl_in_charset(set, set_len, start, (size_t)(hi - start));
            if (!strip) break;
            hi = start;
        }
    }
    if (lo == s && hi == s + len) return kl_text_result(self, self);
    return kl_text_sub(self, lo, (size_t)(hi - lo));
}

static kl_value_t kl_text_strip(size_t n, const kl_value_t *args) { return kl_text_strip_impl(n, args, 3); }
static kl_value_t kl_text_lstrip(size_t n, const kl_value_t *args) { return kl_text_strip_impl(n, args, 1); }
static kl_value_t kl_text_rstrip(size_t n, const kl_value_t *args) { return kl_text_strip_impl(n, args, 2); }

static kl_value_t kl_text_startswith(size_t n, const kl_value_t *args) {
    size_t len, plen;
    const uint8_t *s = kl_text_data(args[0], &len);
    size_t from = 0, to = len;
    if (n > 2) kl_text_range(args[0], s, len, 3, args, 2, &from, &to);
    if (from > len) return kl_bool(false);
    const uint8_t *p = kl_arg_text(args[0], args[1], &plen);
    return kl_bool(plen <= len - from && memcmp(s + from, p, plen) == 0);
}

static kl_value_t kl_text_endswith(size_t n, const kl_value_t *args) {
    if (n > 2) kl_throw_not_implemented(KL_MSG("start/end indices"));
    size_t len, plen;
    const uint8_t *s = kl_text_data(args[0], &len);
    const uint8_t *p = kl_arg_text(args[0], args[1], &plen);
    return kl_bool(plen <= len && memcmp(s + len - plen, p, plen) == 0);
}

static kl_value_t kl_text_result(kl_value_t self, kl_value_t r);

// The case mapping of a text too long to be interned: copied without the
// hash, which waits for a use that needs it.
static kl_value_t __attribute__((noinline)) kl_text_case_long(kl_value_t self, kl_value_t r, const uint8_t *s,
                                                              size_t len, bool upper) {
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    for (size_t i = 0; i < len; i++) {
        uint8_t c = s[i];
        d[i] = (upper ? kl_byte_is_lower(c) : kl_byte_is_upper(c)) ? (uint8_t)(c ^ 0x20) : c;
    }
    h->hash = 0;
    return kl_text_result(self, r);
}

static kl_value_t kl_text_case(kl_value_t self, bool upper) {
    size_t len;
    const uint8_t *s = kl_text_data(self, &len);
    // An exact str that the mapping leaves as it is, is itself: texts never
    // change (most words of a text are lower case already).
    if (kl_is_str(self)) {
        size_t i = 0;
        while (i < len && !(upper ? kl_byte_is_lower(s[i]) : kl_byte_is_upper(s[i]))) i++;
        if (i == len) return self;
    }
    // Mapped and hashed while copied, in one pass.
    kl_value_t r = kl_strobj_copy_new(kl_text_type(self), nullptr, len);
    if (len > KL_QSTR_MAX_LEN) return kl_text_case_long(self, r, s, len, upper);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    uint32_t hash = KL_HASH16_START;
    for (size_t i = 0; i < len; i++) {
        uint8_t c = s[i];
        c = (upper ? kl_byte_is_lower(c) : kl_byte_is_upper(c)) ? (uint8_t)(c ^ 0x20) : c;
        d[i] = c;
        hash = kl_hash16_step(hash, c);
    }
    h->hash = kl_hash16_end(hash);
    // An already interned result is given as its interned word (no further
    // allocation, so r stays the only owner of d meanwhile).
    if (kl_is_str(self)) {
        kl_qstr_t q = kl_qstr_lookup_hashed(reinterpret_cast<const char *>(d), len, h->hash);
        if (q != KLQ_NULL) return kl_qstr_value(q);
    }
    return kl_text_result(self, r);
}

static kl_value_t kl_text_lower(kl_value_t self) { return kl_text_case(self, false); }
static kl_value_t kl_text_upper(kl_value_t self) { return kl_text_case(self, true); }

// isupper/islower: at least one cased letter and none of the other case.
static kl_value_t kl_text_class(kl_value_t self, bool (*test)(uint8_t)) {
    size_t len;
    const uint8_t *s = kl_text_data(self, &len);
    if (len == 0) return kl_bool(false);
    for (size_t i = 0; i < len; i++)
        if (!test(s[i])) return kl_bool(false);
    return kl_bool(true);
}

static kl_value_t kl_text_cased(kl_value_t self, bool upper) {
    size_t len;
    const uint8_t *s = kl_text_data(self, &len);
    bool any = false;
    for (size_t i = 0; i < len; i++) {
        if (upper ? kl_byte_is_lower(s[i]) : kl_byte_is_upper(s[i])) return kl_bool(false);
        if (kl_byte_is_alpha(s[i])) any = true;
    }
    return kl_bool(any);
}

static kl_value_t kl_text_isspace(kl_value_t self) { return kl_text_class(self, kl_byte_is_space); }
static kl_value_t kl_text_isalpha(kl_value_t self) { return kl_text_class(self, kl_byte_is_alpha); }
static kl_value_t kl_text_isdigit(kl_value_t self) { return kl_text_class(self, kl_byte_is_digit); }
static kl_value_t kl_text_isupper(kl_value_t self) { return kl_text_cased(self, true); }
static kl_value_t kl_text_islower(kl_value_t self) { return kl_text_cased(self, false); }

static kl_value_t kl_text_partition_impl(kl_value_t self, kl_value_t sep, int direction) {
    size_t len, slen;
    const uint8_t *s = kl_text_data(self, &len);
    const uint8_t *sp = kl_arg_text(self, sep, &slen);
    if (slen == 0) kl_throw_value_error(KL_MSG("empty separator"));
    kl_value_t empty = kl_text_sub(self, s, 0);
    kl_value_t parts[3] = {self, empty, empty};
    if (direction < 0) { parts[0] = empty; parts[2] = self; }
    const uint8_t *hit = kl_bytes_find(s, len, sp, slen, direction);
    if (hit != nullptr) {
        parts[0] = kl_text_sub(self, s, (size_t)(hit - s));
        parts[1] = kl_type_of(sep) == kl_type_of(self) ? sep : kl_text_sub(self, sp, slen);
        parts[2] = kl_text_sub(self, hit + slen, (size_t)(s + len - hit - slen));
    }
    return kl_tuple_make(3, parts);
}

static kl_value_t kl_text_partition(kl_value_t self, kl_value_t sep) { return kl_text_partition_impl(self, sep, 1); }
static kl_value_t kl_text_rpartition(kl_value_t self, kl_value_t sep) { return kl_text_partition_impl(self, sep, -1); }

static kl_value_t kl_text_center(kl_value_t self, kl_value_t width) {
    size_t len;
    const uint8_t *s = kl_text_data(self, &len);
    size_t chars = kl_is_str(self) ? kl_utf8_char_count(s, len) : len;
    kl_int_t w = kl_value_to_int(width);
    if (w <= (kl_int_t)chars) return kl_text_result(self, self);
    size_t pad = (size_t)w - chars;
    size_t left = pad / 2 + (pad & (size_t)w & 1);
    kl_value_t r = kl_strobj_copy_new(kl_text_type(self), nullptr, len + pad);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    s = kl_text_data(self, &len);
    memset(d, ' ', len + pad);
    memcpy(d + left, s, len);
    h->hash = kl_text_start_hash(d, len + pad);
    return kl_text_result(self, r);
}

// encode and decode: the text is UTF-8 either way; the result has the
// other type. decode checks the bytes.
static kl_value_t kl_str_encode(size_t n, const kl_value_t *args) {
    (void)n;
    size_t len;
    const uint8_t *s = kl_str_data(args[0], &len);
    return kl_bytes_make(reinterpret_cast<const char *>(s), len);
}

static kl_value_t kl_bytes_decode(size_t n, const kl_value_t *args) {
    (void)n;
    size_t len;
    const uint8_t *s = kl_text_data(args[0], &len);
    return kl_str_make(reinterpret_cast<const char *>(s), len);
}

// hex(sep): two lower-case digits per byte of the data's buffer, the first
// byte of a separator between byte pairs; the result has the given type.
kl_value_t kl_bytes_hexlify(size_t n, const kl_value_t *args, const kl_type_t *type) {
    kl_bufview_t v;
    kl_value_get_view(args[0], &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    if (v.len == 0) return kl_text_make_raw(type, "", 0);
    uint8_t sep = 0;
    if (n > 1) {
        size_t sl;
        const uint8_t *sp = kl_str_data(args[1], &sl);
        if (sl != 0) sep = sp[0];
    }
    size_t out_len = v.len * 2 + (sep != 0 ? v.len - 1 : 0);
    kl_value_t r = kl_strobj_copy_new(type, nullptr, out_len);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *d = const_cast<uint8_t *>(h->data);
    const uint8_t *src = static_cast<const uint8_t *>(v.buf);
    for (size_t i = 0; i < v.len; i++) {
        if (i != 0 && sep != 0) *d++ = sep;
        *d++ = "0123456789abcdef"[src[i] >> 4];
        *d++ = "0123456789abcdef"[src[i] & 15];
    }
    h->hash = kl_text_start_hash(h->data, out_len);
    return r;
}

static kl_value_t kl_bytes_hex(size_t n, const kl_value_t *args) { return kl_bytes_hexlify(n, args, &kl_type_str); }

// fromhex(text): pairs of hex digits (either case, no spaces), the first one
// high, as an object of the type (bytearray or bytes).
kl_value_t kl_bytes_fromhex(const kl_type_t *type, kl_value_t obj) {
    kl_bufview_t v;
    kl_value_get_view(obj, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    if (v.len & 1) kl_throw_value_error(KL_MSG("odd-length string"));
    const uint8_t *hex = static_cast<const uint8_t *>(v.buf);
    for (size_t i = 0; i < v.len; i++)
        if (!kl_ch_is_hexdigit(hex[i])) kl_throw_value_error(KL_MSG("non-hex digit found"));
    size_t n = v.len / 2;
    bool to_bytearray = type == &kl_type_bytearray;
    kl_value_t r = to_bytearray ? kl_array_make(KL_TC_BYTEARRAY, n) : kl_strobj_copy_new(&kl_type_bytes, nullptr, n);
    uint8_t *d = to_bytearray ? static_cast<uint8_t *>(kl_ptr<kl_array_rec_t>(r)->items)
                              : const_cast<uint8_t *>(kl_ptr<kl_heapstr_t>(r)->data);
    for (size_t i = 0; i < n; i++) d[i] = (uint8_t)(kl_ch_hex_value(hex[2 * i]) << 4 | kl_ch_hex_value(hex[2 * i + 1]));
    if (!to_bytearray) kl_ptr<kl_heapstr_t>(r)->hash = kl_text_start_hash(d, n);
    return r;
}

static kl_value_t kl_bytes_fromhex_fun(kl_value_t cls, kl_value_t text) {
    return kl_bytes_fromhex(kl_ptr<kl_type_t>(cls), text);
}
static KL_CFUNC_2(kl_bytes_fromhex_method, kl_bytes_fromhex_fun);
// A class method: bytes.fromhex and bytearray.fromhex give their own type.
constinit const kl_static_class_method_t kl_bytes_fromhex_obj = {{&kl_type_classmethod},
                                                                 (kl_value_t)&kl_bytes_fromhex_method};

KL_CFUNC_VAR(kl_text_find_obj, 2, 4, kl_text_find);
KL_CFUNC_VAR(kl_text_rfind_obj, 2, 4, kl_text_rfind);
KL_CFUNC_VAR(kl_text_index_obj, 2, 4, kl_text_index);
KL_CFUNC_VAR(kl_text_rindex_obj, 2, 4, kl_text_rindex);
KL_CFUNC_VAR(kl_text_count_obj, 2, 4, kl_text_count);
KL_CFUNC_VAR(kl_text_replace_obj, 3, 4, kl_text_replace);
KL_CFUNC_VAR(kl_text_split_obj, 1, 3, kl_text_split);
KL_CFUNC_VAR(kl_text_rsplit_obj, 1, 3, kl_text_rsplit);
KL_CFUNC_VAR(kl_text_splitlines_obj, 1, 2, kl_text_splitlines);
KL_CFUNC_2(kl_text_join_obj, kl_text_join);
KL_CFUNC_VAR(kl_text_startswith_obj, 2, 3, kl_text_startswith);
KL_CFUNC_VAR(kl_text_endswith_obj, 2, 3, kl_text_endswith);
KL_CFUNC_VAR(kl_text_strip_obj, 1, 2, kl_text_strip);
KL_CFUNC_VAR(kl_text_lstrip_obj, 1, 2, kl_text_lstrip);
KL_CFUNC_VAR(kl_text_rstrip_obj, 1, 2, kl_text_rstrip);
KL_CFUNC_2(kl_text_partition_obj, kl_text_partition);
KL_CFUNC_2(kl_text_rpartition_obj, kl_text_rpartition);
KL_CFUNC_2(kl_text_center_obj, kl_text_center);
KL_CFUNC_1(kl_text_lower_obj, kl_text_lower);
KL_CFUNC_1(kl_text_upper_obj, kl_text_upper);
KL_CFUNC_1(kl_text_isspace_obj, kl_text_isspace);
KL_CFUNC_1(kl_text_isalpha_obj, kl_text_isalpha);
KL_CFUNC_1(kl_text_isdigit_obj, kl_text_isdigit);
KL_CFUNC_1(kl_text_isupper_obj, kl_text_isupper);
KL_CFUNC_1(kl_text_islower_obj, kl_text_islower);
KL_CFUNC_VAR(kl_str_encode_obj, 1, 3, kl_str_encode);
KL_CFUNC_VAR(kl_bytes_decode_obj, 1, 3, kl_bytes_decode);
KL_CFUNC_VAR(kl_bytes_hex_obj, 1, 2, kl_bytes_hex);

static constinit const kl_hashmap_slot_t kl_str_member_table[] = {
    KL_TEXT_COMMON_METHODS, KL_TEXT_METHOD(KLQ_encode, kl_str_encode_obj)};
static constinit const kl_hashmap_slot_t kl_bytes_member_table[] = {
    KL_TEXT_COMMON_METHODS, KL_TEXT_METHOD(KLQ_decode, kl_bytes_decode_obj),
    KL_TEXT_METHOD(KLQ_hex, kl_bytes_hex_obj), KL_TEXT_METHOD(KLQ_fromhex, kl_bytes_fromhex_obj)};
static constinit const kl_dict_rec_t kl_str_members = KL_CONST_DICT_INIT(kl_str_member_table);
static constinit const kl_dict_rec_t kl_bytes_members = KL_CONST_DICT_INIT(kl_bytes_member_table);

KL_TYPE(kl_type_str, KLQ_str, 0, (construct, kl_str_construct), (print, kl_str_print), (unary, kl_str_unary),
        (binary, kl_text_binary), (subscript, kl_str_subscript), (getiter, kl_str_iterate),
        (get_buffer, kl_text_get_view), (members, &kl_str_members));
KL_TYPE(kl_type_bytes, KLQ_bytes, 0, (construct, kl_bytes_construct), (print, kl_bytes_print),
        (binary, kl_text_binary), (subscript, kl_bytes_subscript), (getiter, kl_bytes_iterate),
        (get_buffer, kl_text_get_view), (members, &kl_bytes_members));
