// The json module. Encoding is the JSON print kind of each type, written
// into a builder (dumps) or a stream (dump); decoding is one pass over the
// bytes without recursion, the open containers kept in a list on the heap.
#include "core/gc.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "core/stream.h"

#include <cstring>

// A str of UTF-8 text: dict keys are looked up among the interned strings,
// other texts become new objects (neither looked up nor hashed here).
static kl_value_t kl_json_text(const char *p, size_t n, bool key) {
    if (key) return kl_str_make(p, n);
    if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(p), n)) kl_throw(kl_exc_make(&kl_type_UnicodeError));
    kl_value_t r = kl_strobj_copy_new(&kl_type_str, nullptr, n);
    memcpy(const_cast<uint8_t *>(kl_ptr<kl_heapstr_t>(r)->data), p, n);
    return r;
}

// ---------------------------------------------------------------------------
// Encoding

// Every piece printed goes through a sink; each container of any type
// opens with "[" or "{", so every nesting level passes a stack check here.
static inline void kl_json_depth_check(const char *str, size_t len) {
    if (len == 1 && (str[0] == '[' || str[0] == '{')) kl_cstack_check();
}

static void kl_json_builder_sink(void *data, const char *str, size_t len) {
    kl_json_depth_check(str, len);
    kl_strbuf_t *b = static_cast<kl_strbuf_t *>(data);
    // The builder at least doubles when it grows: many small pieces.
    if (b->alloc - b->len < len) kl_strbuf_ensure(b, len > b->len ? len : b->len);
    memcpy(b->buf + b->len, str, len);
    b->len += len;
}

// dump gathers the pieces and writes them to the stream in blocks.
struct kl_json_out_t {
    kl_value_t stream;
    kl_strbuf_t buf;
};
constexpr size_t KL_JSON_BLOCK = 4096;

static void kl_json_write(kl_value_t stream, const char *str, size_t len) {
    int err;
    kl_uint_t done = kl_stream_transfer(stream, const_cast<char *>(str), len, &err, KL_STREAM_RW_WRITE);
    if (done != len) kl_throw_os_error(err != 0 ? err : KL_EINVAL);
}

// Writes what is gathered; it is dropped first, so a failing write is not
// tried again.
static void kl_json_flush(kl_json_out_t *o) {
    size_t len = o->buf.len;
    o->buf.len = 0;
    if (len != 0) kl_json_write(o->stream, o->buf.buf, len);
}

static void kl_json_stream_sink(void *data, const char *str, size_t len) {
    kl_json_depth_check(str, len);
    kl_json_out_t *o = static_cast<kl_json_out_t *>(data);
    if (o->buf.alloc - o->buf.len < len) kl_json_flush(o);
    if (len >= o->buf.alloc) {
        kl_json_write(o->stream, str, len);
        return;
    }
    memcpy(o->buf.buf + o->buf.len, str, len);
    o->buf.len += len;
}

static constinit const kl_argspec_t kl_json_dump_specs[] = {
    {KLQ_separators, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NONE}},
};

// The separators of a call: args holds obj (and the stream for dump), kw
// the keywords.
static void kl_json_setup(kl_json_print_t *jp, size_t n_fixed, size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t sep;
    kl_args_parse(n - n_fixed, args + n_fixed, kw, 1, kl_json_dump_specs, &sep);
    jp->item_sep = ", ";
    jp->key_sep = ": ";
    if (sep.v != KL_NONE) {
        kl_value_t *items;
        kl_value_items_exact(sep.v, 2, &items);
        for (int i = 0; i < 2; i++)
            if (!kl_is_str(items[i]) && !kl_is_bytes(items[i])) kl_throw_type_mismatch(items[i]);
        jp->item_sep = kl_str_cstr(items[0]);
        jp->key_sep = kl_str_cstr(items[1]);
    }
}

static kl_value_t kl_json_dumps(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_json_print_t jp;
    kl_json_setup(&jp, 1, n, args, kw);
    kl_strbuf_t b;
    kl_strbuf_init(&b, 64);
    jp.printer = {&b, kl_json_builder_sink};
    kl_value_print(&jp.printer, args[0], KL_PRINT_JSON);
    // Bytes values print raw: the text is checked before it becomes a str.
    kl_value_t r = kl_json_text(b.buf, b.len, false);
    kl_strbuf_release(&b);
    return r;
}

static kl_value_t kl_json_dump(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_json_print_t jp;
    kl_json_setup(&jp, 2, n, args, kw);
    kl_json_out_t o;
    o.stream = args[1];
    kl_stream_ops_of(o.stream, KL_STREAM_NEED_WRITE);
    kl_strbuf_init(&o.buf, KL_JSON_BLOCK);
    jp.printer = {&o, kl_json_stream_sink};
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_value_print(&jp.printer, args[0], KL_PRINT_JSON);
        kl_guard_pop();
        kl_json_flush(&o);
        return KL_NONE;
    }
    // What was printed before an error still reaches the stream.
    kl_json_flush(&o);
    kl_unwind(g.value);
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// The input: a window of bytes whose first is the current byte. From memory
// the window is the whole text; from a stream it is one byte, read when the
// previous one is consumed. A zero byte ends the input like its end does.
struct kl_json_src_t {
    const uint8_t *p, *end;
    kl_value_t stream;          // null for text in memory or once a stream ended
    const kl_stream_ops_t *ops;
    uint8_t byte;
};

void kl_json_refill(kl_json_src_t *s) {
    int err;
    kl_uint_t n = s->ops->read(s->stream, &s->byte, 1, &err);
    if (n == KL_STREAM_ERROR) kl_throw_os_error(err);
    if (n == 0) {
        s->stream = KL_NULL;
        return;
    }
    s->p = &s->byte;
    s->end = &s->byte + 1;
}

inline int kl_json_cur(const kl_json_src_t *s) { return s->p < s->end ? *s->p : 0; }

inline void kl_json_advance(kl_json_src_t *s) {
    if (++s->p == s->end && s->stream != KL_NULL) kl_json_refill(s);
}

[[noreturn]] void kl_json_syntax_error() { kl_throw_value_error(KL_MSG("syntax error in JSON")); }

// Four hex digits after \u.
uint32_t kl_json_hex4(kl_json_src_t *s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        int c = kl_json_cur(s);
        if (!kl_ch_is_hexdigit((unsigned)c)) kl_json_syntax_error();
        v = v << 4 | kl_ch_hex_value((unsigned)c);
        kl_json_advance(s);
    }
    return v;
}

// A decoded escape: a surrogate left unpaired has no UTF-8 form.
void kl_json_put_char(kl_strbuf_t *tok, uint32_t cp) {
    if (cp >= 0xD800 && cp < 0xE000) kl_throw(kl_exc_make(&kl_type_UnicodeError));
    kl_strbuf_put_char(tok, cp);
}

// The string whose opening quote was consumed; tok collects text that needs
// decoding.
kl_value_t kl_json_string(kl_json_src_t *s, kl_strbuf_t *tok, bool key) {
    // Text without escapes in memory: straight from the input.
    const uint8_t *q = s->p;
    while (q < s->end && *q != '"' && *q != '\\' && *q != 0) q++;
    if (q < s->end && *q == '"') {
        const uint8_t *start = s->p;
        s->p = q;
        kl_json_advance(s);
        return kl_json_text(reinterpret_cast<const char *>(start), (size_t)(q - start), key);
    }
    tok->len = 0;
    kl_strbuf_append(tok, reinterpret_cast<const char *>(s->p), (size_t)(q - s->p));
    s->p = q;
    if (q == s->end && s->stream != KL_NULL) kl_json_refill(s);
    bool escaped = false;       // the backslash of an escape is consumed
    for (;;) {
        int c;
        if (!escaped) {
            c = kl_json_cur(s);
            if (c == 0) kl_json_syntax_error();
            kl_json_advance(s);
            if (c == '"') break;
            if (c != '\\') {
                kl_strbuf_put_byte(tok, (uint8_t)c);
                continue;
            }
        }
        escaped = false;
        c = kl_json_cur(s);
        if (c == 0) kl_json_syntax_error();
        kl_json_advance(s);
        switch (c) {
            case 'b': kl_strbuf_put_byte(tok, '\b'); break;
            case 'f': kl_strbuf_put_byte(tok, '\f'); break;
            case 'n': kl_strbuf_put_byte(tok, '\n'); break;
            case 'r': kl_strbuf_put_byte(tok, '\r'); break;
            case 't': kl_strbuf_put_byte(tok, '\t'); break;
            case 'u': {
                uint32_t cp = kl_json_hex4(s);
                // A high and a low surrogate escape are one character; a
                // lone surrogate raises UnicodeError.
                if (cp >= 0xD800 && cp < 0xDC00 && kl_json_cur(s) == '\\') {
                    kl_json_advance(s);
                    if (kl_json_cur(s) != 'u') {
                        kl_json_put_char(tok, cp);
                        escaped = true;
                        continue;
                    }
                    kl_json_advance(s);
                    uint32_t low = kl_json_hex4(s);
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        kl_json_put_char(tok, cp);
                        cp = low;
                    }
                }
                kl_json_put_char(tok, cp);
                break;
            }
            default: kl_strbuf_put_byte(tok, (uint8_t)c); break;
        }
    }
    return kl_json_text(tok->buf, tok->len, key);
}

inline bool kl_json_number_byte(int c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The number whose first byte c was consumed.
kl_value_t kl_json_number(kl_json_src_t *s, int c, kl_strbuf_t *tok) {
    const char *text;
    size_t len;
    if (s->ops == nullptr) {
        // In memory the number is a run of the input itself.
        const uint8_t *start = s->p - 1, *q = s->p;
        while (q < s->end && kl_json_number_byte(*q)) q++;
        s->p = q;
        text = reinterpret_cast<const char *>(start);
        len = (size_t)(q - start);
    } else {
        tok->len = 0;
        kl_strbuf_put_byte(tok, (uint8_t)c);
        for (int d; kl_json_number_byte(d = kl_json_cur(s)); kl_json_advance(s)) kl_strbuf_put_byte(tok, (uint8_t)d);
        text = tok->buf;
        len = tok->len;
    }
    bool is_float = false;
    kl_int_t acc = 0;
    bool simple = len <= 18;
    for (size_t i = 0; i < len; i++) {
        char d = text[i];
        if (d == '.' || d == 'e' || d == 'E') is_float = true;
        if (d >= '0' && d <= '9') acc = acc * 10 + (d - '0');
        else if (i != 0 || d != '-') simple = false;
    }
    if (is_float) return kl_parse_number_text(text, len, false, false, nullptr);
    if (simple && len > (text[0] == '-' ? 1u : 0u)) return kl_small(text[0] == '-' ? -acc : acc);
    return kl_parse_int_text(text, len, 10, nullptr);
}

// The rest of a keyword whose first letter was consumed.
void kl_json_expect(kl_json_src_t *s, const char *rest) {
    for (; *rest != 0; rest++) {
        if (kl_json_cur(s) != (uint8_t)*rest) kl_json_syntax_error();
        kl_json_advance(s);
    }
}

// The items of the open containers wait on one value stack (a dict's as
// key, value pairs); a container is made, at its exact size, when it
// closes. A new container takes its place in the enclosing one (and a
// dict's pending key) when it opens.
// The open containers: per container its base on the value stack << 1 |
// is_dict, four bytes each. The stack is the parser's alone, so a growth
// frees the old array at once: deep input needs no room for old copies.
struct kl_json_frames_t {
    uint32_t *items;
    size_t len, alloc;
};

static void kl_json_frame_push(kl_json_frames_t *fr, size_t base, bool is_dict) {
    if (base > 0x7fffffff) kl_throw_no_memory(SIZE_MAX);
    if (fr->len == fr->alloc) {
        size_t n = fr->alloc * 2;
        fr->items = static_cast<uint32_t *>(kl_mem_resize_owned(fr->items, n * sizeof(uint32_t)));
        fr->alloc = n;
    }
    fr->items[fr->len++] = (uint32_t)(base << 1 | (is_dict ? 1 : 0));
}

kl_value_t kl_json_parse(kl_json_src_t *s) {
    kl_strbuf_t tok;
    kl_strbuf_init(&tok, 16);
    kl_value_t values = kl_list_new(0);
    kl_json_frames_t frames = {static_cast<uint32_t *>(kl_mem_alloc(16 * sizeof(uint32_t))), 0, 16};
    kl_list_rec_t *vals = kl_ptr<kl_list_rec_t>(values);
    kl_json_frames_t *fr = &frames;
    kl_value_t key = KL_NULL;              // pending dict key
    kl_value_t result = KL_NULL;
    bool done = false;
    while (!done) {
        int c = kl_json_cur(s);
        if (c == 0) break;
        kl_json_advance(s);
        kl_value_t v = KL_NULL;
        bool open = false, is_dict = false;
        switch (c) {
            case '\t': case '\n': case '\r': case ' ': case ',': case ':': continue;
            case '"':
                v = kl_json_string(s, &tok, key == KL_NULL && fr->len != 0 && (fr->items[fr->len - 1] & 1));
                break;
            case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
            case '9': v = kl_json_number(s, c, &tok); break;
            case 't': kl_json_expect(s, "rue"); v = KL_TRUE; break;
            case 'f': kl_json_expect(s, "alse"); v = KL_FALSE; break;
            case 'n': kl_json_expect(s, "ull"); v = KL_NONE; break;
            case '[': open = true; break;
            case '{': open = true; is_dict = true; break;
            case ']': case '}': {
                if (fr->len == 0) kl_json_syntax_error();
                size_t f = fr->items[--fr->len];
                size_t base = f >> 1, n = vals->len - base;
                if (f & 1) {
                    v = kl_dict_make(n / 2);
                    for (size_t i = base; i < vals->len; i += 2) kl_dict_put(v, vals->items[i], vals->items[i + 1]);
                } else {
                    v = kl_list_make(n, vals->items + base);
                }
                memset(vals->items + base, 0, n * sizeof(kl_value_t));
                vals->len = base;
                if (fr->len == 0) {
                    result = v;
                    done = true;
                } else {
                    kl_list_push(values, v);
                }
                continue;
            }
            default: kl_json_syntax_error();
        }
        if (fr->len == 0) {
            if (!open) {
                result = v;
                done = true;
                continue;
            }
        } else if (fr->items[fr->len - 1] & 1) {
            if (key == KL_NULL) {
                if (open) kl_json_syntax_error();
                key = v;
                continue;
            }
            kl_list_push(values, key);
            key = KL_NULL;
            if (!open) kl_list_push(values, v);
        } else if (!open) {
            kl_list_push(values, v);
        }
        if (open) kl_json_frame_push(fr, vals->len, is_dict);
    }
    kl_strbuf_release(&tok);
    kl_mem_release(frames.items);
    while (kl_ch_is_space((unsigned)kl_json_cur(s))) kl_json_advance(s);
    if (!done || kl_json_cur(s) != 0) kl_json_syntax_error();
    return result;
}

}  // namespace

static kl_value_t kl_json_load(kl_value_t stream) {
    kl_json_src_t s = {nullptr, nullptr, stream, kl_stream_ops_of(stream, KL_STREAM_NEED_READ), 0};
    kl_json_refill(&s);
    return kl_json_parse(&s);
}

static kl_value_t kl_json_loads(kl_value_t obj) {
    kl_bufview_t v;
    kl_value_get_view(obj, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    const uint8_t *p = static_cast<const uint8_t *>(v.buf);
    kl_json_src_t s = {p, p + v.len, KL_NULL, nullptr, 0};
    kl_value_t r = kl_json_parse(&s);
    // The view's data belongs to obj: keep it alive to the end.
    __asm__ volatile("" : : "r"(obj) : "memory");
    return r;
}

static KL_CFUNC_VAR(kl_json_dump_obj, 2, 2, kl_json_dump);
static KL_CFUNC_VAR(kl_json_dumps_obj, 1, 1, kl_json_dumps);
static KL_CFUNC_1(kl_json_load_obj, kl_json_load);
static KL_CFUNC_1(kl_json_loads_obj, kl_json_loads);

static constinit const kl_hashmap_slot_t kl_module_json_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_json)},
    KL_MEMBER(KLQ_dump, kl_json_dump_obj),
    KL_MEMBER(KLQ_dumps, kl_json_dumps_obj),
    KL_MEMBER(KLQ_load, kl_json_load_obj),
    KL_MEMBER(KLQ_loads, kl_json_loads_obj),
};
extern const kl_module_t kl_module_json;
KL_MODULE(kl_module_json, kl_module_json_table);
