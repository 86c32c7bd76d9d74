// Exception objects: the built-in exception types, construction (also with
// the heap exhausted), messages, traceback entries, printing and matching.
//
// Nothing here raises when memory runs out: every allocation is the
// non-raising kind and falls back on the emergency storage in the runtime
// state's root section, or degrades (empty arguments, a cut message, a dropped
// traceback entry). The emergency storage is shared, so an exception made
// under exhaustion is overwritten by the next one.
#include <cstring>
#include "exc.h"
#include "class.h"
#include "gc.h"
#include "msg.h"
#include "obj.h"
#include "print.h"
#include "qstr.h"
#include "state.h"

// ---------------------------------------------------------------------------
// The built-in exception types

#define KL__EXC_SLOTS (construct, kl_exc_construct), (print, kl_exc_print), (attribute, kl_exc_attribute)
#define KL__EXC_TYPE(name, parent) \
    KL_TYPE(kl_type_##name, KLQ_##name, 0, KL__EXC_SLOTS, (base, &kl_type_##parent));

KL_TYPE(kl_type_BaseException, KLQ_BaseException, 0, KL__EXC_SLOTS);
KL__EXC_TYPE(SystemExit, BaseException)
KL__EXC_TYPE(KeyboardInterrupt, BaseException)
KL__EXC_TYPE(GeneratorExit, BaseException)
KL__EXC_TYPE(Exception, BaseException)
KL__EXC_TYPE(StopIteration, Exception)
KL__EXC_TYPE(StopAsyncIteration, Exception)
KL__EXC_TYPE(ArithmeticError, Exception)
KL__EXC_TYPE(AssertionError, Exception)
KL__EXC_TYPE(AttributeError, Exception)
KL__EXC_TYPE(EOFError, Exception)
KL__EXC_TYPE(ImportError, Exception)
KL__EXC_TYPE(LookupError, Exception)
KL__EXC_TYPE(MemoryError, Exception)
KL__EXC_TYPE(NameError, Exception)
KL__EXC_TYPE(OSError, Exception)
KL__EXC_TYPE(RuntimeError, Exception)
KL__EXC_TYPE(SyntaxError, Exception)
KL__EXC_TYPE(TypeError, Exception)
KL__EXC_TYPE(ValueError, Exception)
KL__EXC_TYPE(OverflowError, ArithmeticError)
KL__EXC_TYPE(ZeroDivisionError, ArithmeticError)
KL__EXC_TYPE(IndexError, LookupError)
KL__EXC_TYPE(KeyError, LookupError)
KL__EXC_TYPE(NotImplementedError, RuntimeError)
KL__EXC_TYPE(IndentationError, SyntaxError)
KL__EXC_TYPE(ViperTypeError, TypeError)
KL__EXC_TYPE(UnicodeError, ValueError)

// Thrown into generators by close(); it has no traceback storage and is
// never written to (the traceback operations leave it alone).
constinit const kl_exception_t kl_const_generator_exit = {
    {&kl_type_GeneratorExit}, 0, 0, nullptr, const_cast<kl_tuple_rec_t *>(&kl_const_empty_tuple)};

// ---------------------------------------------------------------------------
// Emergency storage: the 256-byte buffer holds, in this order, traceback room
// for two entries, an arguments tuple of one item, a str object and 152 bytes
// of message text. A tuple built there may use the room from its start to the
// end of the buffer.

constexpr size_t KL__EM_TB = 0;
constexpr size_t KL__EM_TB_WORDS = 6;
constexpr size_t KL__EM_ARGS = KL__EM_TB + KL__EM_TB_WORDS * sizeof(size_t);
constexpr size_t KL__EM_STR = KL__EM_ARGS + sizeof(kl_tuple_rec_t) + sizeof(kl_value_t);
constexpr size_t KL__EM_TEXT = KL__EM_STR + sizeof(kl_heapstr_t);
constexpr size_t KL__EM_TEXT_LEN = 152;
constexpr size_t KL__EM_SIZE = sizeof(kl_global_roots_t::emergency_buf);
constexpr size_t KL__EM_ARGS_MAX =
    (KL__EM_SIZE - KL__EM_ARGS - sizeof(kl_tuple_rec_t)) / sizeof(kl_value_t);
static_assert(KL__EM_TEXT + KL__EM_TEXT_LEN == KL__EM_SIZE);
static_assert(KL__EM_ARGS_MAX == 24);
static_assert(offsetof(kl_global_roots_t, emergency_buf) % sizeof(void *) == 0);

// Room of the lazily expanded message and of an expanded format text.
constexpr size_t KL__MSG_ROOM = 74;
constexpr size_t KL__FMT_ROOM = 256;
// The common-word table is 768 bytes, so no single word is longer.
constexpr size_t KL__MSG_WORD_MAX = 768;

static inline uint8_t *kl__em() { return kl_state.roots.emergency_buf; }
static inline size_t *kl__em_tb() { return reinterpret_cast<size_t *>(kl__em() + KL__EM_TB); }
static inline kl_heapstr_t *kl__em_str() { return reinterpret_cast<kl_heapstr_t *>(kl__em() + KL__EM_STR); }
static inline char *kl__em_text() { return reinterpret_cast<char *>(kl__em() + KL__EM_TEXT); }

static inline kl_tuple_rec_t *kl__empty_args() { return const_cast<kl_tuple_rec_t *>(&kl_const_empty_tuple); }

// Only str objects on the heap or in the emergency buffer get their message
// expanded or their hash stored: a constant str object may be read-only.
static bool kl__str_writable(const kl_heapstr_t *s) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
    return (p >= kl_heap.pool_start && p < kl_heap.pool_end) || s == kl__em_str();
}

// Length of a prefix of text[0..n) that does not end inside a UTF-8 sequence
// (text[n] is the first byte left out).
static size_t kl__utf8_cut(const char *text, size_t n) {
    while (n > 0 && ((uint8_t)text[n] & 0xc0) == 0x80) n--;
    return n;
}

// Appends text[0..n) to out[0..*len) within size bytes (the NUL included);
// false when it had to be cut.
static bool kl__append_bounded(char *out, size_t size, size_t *len, const char *text, size_t n) {
    size_t room = size - 1 - *len;
    bool whole = n <= room;
    if (!whole) n = kl__utf8_cut(text, room);
    memcpy(out + *len, text, n);
    *len += n;
    return whole;
}

// Expands a compressed message into out[0..size), cutting it where it does not
// fit; returns the length written (the NUL follows). The expander writes
// without a bound, so each word goes through it alone into a frame buffer that
// holds the longest word, and only what fits is copied on. Words and literal
// runs are joined as the expander joins them: one space between a word and
// whatever touches it.
static size_t kl__msg_expand_bounded(char *out, size_t size, const char *msg) {
    char word[KL__MSG_WORD_MAX + 2];
    char one[3] = {(char)KL_MSG_MARK, 0, 0};
    enum { NOTHING, WORD, LITERAL } last = NOTHING;
    size_t len = 0;
    for (const uint8_t *p = (const uint8_t *)msg + 1; *p != 0; p++) {
        bool is_word = *p >= 0x80;
        if (last == WORD || (is_word && last != NOTHING)) {
            if (!kl__append_bounded(out, size, &len, " ", 1)) break;
        }
        bool whole;
        if (is_word) {
            one[1] = (char)*p;
            kl_msg_expand(word, one);
            whole = kl__append_bounded(out, size, &len, word, strlen(word));
        } else {
            whole = kl__append_bounded(out, size, &len, (const char *)p, 1);
        }
        if (!whole) break;
        last = is_word ? WORD : LITERAL;
    }
    out[len] = 0;
    return len;
}

// ---------------------------------------------------------------------------
// Construction

// The arguments tuple of a new exception, built without raising.
static kl_tuple_rec_t *kl__args_make(size_t n, const kl_value_t *items) {
    if (n == 0) return kl__empty_args();
    size_t bytes = sizeof(kl_tuple_rec_t) + n * sizeof(kl_value_t);
    kl_tuple_rec_t *t = static_cast<kl_tuple_rec_t *>(kl_mem_try_alloc(bytes));
    if (t == nullptr) {
        if (n > KL__EM_ARGS_MAX) return kl__empty_args();
        uint8_t *room = kl__em() + KL__EM_ARGS;
        // An item that lives in the room (a message str made there) would be
        // overwritten by the tuple.
        for (size_t i = 0; i < n; i++) {
            if (items[i] >= (uintptr_t)room && items[i] < (uintptr_t)(room + bytes)) return kl__empty_args();
        }
        t = reinterpret_cast<kl_tuple_rec_t *>(room);
    }
    t->base.type = &kl_type_tuple;
    t->len = n;
    memmove(t->items, items, n * sizeof(kl_value_t));
    return t;
}

kl_value_t kl_exc_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    if (n_kw != 0) kl_throw_msg(&kl_type_TypeError, KL_MSG("function doesn't take keyword arguments"));
    if (n_pos > 65535) {
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("function expected at most %d arguments, got %lu"), 65535,
                     (unsigned long)n_pos);
    }
    kl_exception_t *e = static_cast<kl_exception_t *>(kl_mem_try_alloc(sizeof(kl_exception_t)));
    if (e == nullptr) e = &kl_state.roots.emergency_exc;
    e->base.type = type;
    e->tb = nullptr;
    e->args = kl__empty_args();
    e->args = kl__args_make(n_pos, args);
    return kl_obj(e);
}

kl_value_t kl_exc_make(const kl_type_t *type) { return kl_exc_construct(type, 0, 0, nullptr); }

kl_value_t kl_exc_make_text(const kl_type_t *type, const char *text) {
    kl_heapstr_t *s = static_cast<kl_heapstr_t *>(kl_mem_try_alloc(sizeof(kl_heapstr_t)));
    if (s == nullptr) s = kl__em_str();
    s->base.type = &kl_type_str;
    s->hash = 0;
    s->len = strlen(text);
    s->data = reinterpret_cast<const uint8_t *>(text);
    kl_value_t arg = kl_obj(s);
    return kl_exc_construct(type, 1, 0, &arg);
}

// Print sink of formatted messages: appends to a text buffer that grows on
// the heap while it can; a fixed or exhausted buffer cuts the piece that does
// not fit and stops growing. There is always room for the NUL.
struct kl__msg_sink_t {
    char *buf;
    size_t alloc;
    size_t len;
    bool fixed;
};

static void kl__msg_sink_write(void *data, const char *str, size_t n) {
    kl__msg_sink_t *s = static_cast<kl__msg_sink_t *>(data);
    if (n >= s->alloc - s->len) {
        if (!s->fixed) {
            size_t want = s->alloc + n + 16;
            char *grown = want > s->alloc ? static_cast<char *>(kl_mem_try_resize(s->buf, want, true)) : nullptr;
            if (grown != nullptr) {
                s->buf = grown;
                s->alloc = want;
            } else {
                s->fixed = true;
            }
        }
        if (n >= s->alloc - s->len) n = kl__utf8_cut(str, s->alloc - s->len - 1);
    }
    // An argument may be text of the emergency area itself.
    memmove(s->buf + s->len, str, n);
    s->len += n;
}

kl_value_t kl_exc_make_vfmt(const kl_type_t *type, const char *fmt, va_list ap) {
    char expanded[KL__FMT_ROOM];
    if ((uint8_t)fmt[0] == KL_MSG_MARK) {
        kl__msg_expand_bounded(expanded, sizeof(expanded), fmt);
        fmt = expanded;
    }
    size_t fmt_len = strlen(fmt);
    kl__msg_sink_t sink = {nullptr, fmt_len + 1, 0, false};
    kl_heapstr_t *s = static_cast<kl_heapstr_t *>(kl_mem_try_alloc(sizeof(kl_heapstr_t)));
    if (s != nullptr) sink.buf = static_cast<char *>(kl_mem_try_alloc(sink.alloc));
    if (sink.buf == nullptr) {
        s = kl__em_str();
        sink.buf = kl__em_text();
        sink.alloc = KL__EM_TEXT_LEN;
        sink.fixed = true;
    }
    kl_printer_t printer = {&sink, kl__msg_sink_write};
    va_list args;
    va_copy(args, ap);
    kl_printer_vformat(&printer, fmt, args);
    va_end(args);
    sink.buf[sink.len] = 0;
    s->base.type = &kl_type_str;
    s->hash = 0;
    s->len = sink.len;
    s->data = reinterpret_cast<const uint8_t *>(sink.buf);
    kl_value_t arg = kl_obj(s);
    return kl_exc_construct(type, 1, 0, &arg);
}

kl_value_t kl_exc_make_fmt(const kl_type_t *type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kl_value_t e = kl_exc_make_vfmt(type, fmt, ap);
    va_end(ap);
    return e;
}

// ---------------------------------------------------------------------------
// Type tests

static bool kl__is_type_obj(kl_value_t v) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_type;
}

bool kl_type_is_subclass(const kl_type_t *sub, const kl_type_t *base) {
    for (;;) {
        if (sub == base) return true;
        const void *up = KL_TYPE_SLOT(sub, base);
        if (up == nullptr) return false;
        if (static_cast<const kl_objhead_t *>(up)->type != &kl_type_tuple) {
            sub = static_cast<const kl_type_t *>(up);
            continue;
        }
        const kl_tuple_rec_t *bases = static_cast<const kl_tuple_rec_t *>(up);
        for (size_t i = 0; i < bases->len; i++) {
            kl_value_t b = bases->items[i];
            if (kl__is_type_obj(b) && kl_type_is_subclass(kl_ptr<const kl_type_t>(b), base)) return true;
        }
        return false;
    }
}

bool kl_exc_type_check(kl_value_t value) {
    if (!kl__is_type_obj(value)) return false;
    const kl_type_t *t = kl_ptr<const kl_type_t>(value);
    return KL_TYPE_SLOT(t, construct) == kl_exc_construct || kl_type_is_subclass(t, &kl_type_BaseException);
}

bool kl_exc_instance_check(kl_value_t value) {
    return kl_is_obj(value) && kl_exc_type_check(kl_obj(kl_ptr<kl_objhead_t>(value)->type));
}

bool kl_exc_matches(kl_value_t exc, kl_value_t classes) {
    if (!kl_is_obj(exc)) return false;
    const kl_type_t *t = kl__is_type_obj(exc) ? kl_ptr<const kl_type_t>(exc) : kl_ptr<kl_objhead_t>(exc)->type;
    if (kl__is_type_obj(classes)) return kl_type_is_subclass(t, kl_ptr<const kl_type_t>(classes));
    if (kl_is_obj(classes) && kl_ptr<kl_objhead_t>(classes)->type == &kl_type_tuple) {
        const kl_tuple_rec_t *tup = kl_ptr<const kl_tuple_rec_t>(classes);
        for (size_t i = 0; i < tup->len; i++) {
            kl_value_t c = tup->items[i];
            if (kl__is_type_obj(c) && kl_type_is_subclass(t, kl_ptr<const kl_type_t>(c))) return true;
        }
    }
    return false;
}

// Instances of user classes deriving from an exception keep a native part.
kl_exception_t *kl_exc_native(kl_value_t exc) {
    if (kl_ptr<kl_objhead_t>(exc)->type->flags & KL_TF_USER_CLASS) {
        kl_value_t native = kl_instance_native_base(exc, &kl_type_BaseException);
        if (native != KL_NULL) return kl_ptr<kl_exception_t>(native);
    }
    return kl_ptr<kl_exception_t>(exc);
}

// ---------------------------------------------------------------------------
// Messages

// Before a message is read: a compressed one-str message is expanded, and the
// hash of a one-str message is computed once.
static void kl__exc_settle_message(kl_exception_t *e) {
    kl_tuple_rec_t *args = e->args;
    if (args == nullptr || args->len != 1 || !kl_is_obj(args->items[0])) return;
    kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(args->items[0]);
    if (s->base.type != &kl_type_str || !kl__str_writable(s)) return;
    if (s->data != nullptr && s->data[0] == KL_MSG_MARK) {
        const char *src = reinterpret_cast<const char *>(s->data);
        char *out = static_cast<char *>(kl_mem_try_alloc(KL__MSG_ROOM));
        size_t size = KL__MSG_ROOM;
        char copy[KL__EM_TEXT_LEN];
        if (out == nullptr) {
            out = kl__em_text();
            size = KL__EM_TEXT_LEN;
            if (src >= out && src < out + KL__EM_TEXT_LEN) {
                // Expanding the emergency text in place would overrun its source.
                size_t n = strnlen(src, out + KL__EM_TEXT_LEN - src - 1);
                memcpy(copy, src, n);
                copy[n] = 0;
                src = copy;
            }
        }
        s->len = kl__msg_expand_bounded(out, size, src);
        s->data = reinterpret_cast<const uint8_t *>(out);
        s->hash = 0;
    }
    if (s->hash == 0 && s->data != nullptr) s->hash = kl_bytes_hash16(s->data, s->len);
}

kl_value_t kl_exc_value(kl_value_t exc) {
    kl_exception_t *e = kl_exc_native(exc);
    kl__exc_settle_message(e);
    return e->args->len != 0 ? e->args->items[0] : KL_NONE;
}

// ---------------------------------------------------------------------------
// Traceback entries: three words each (file, line, block), innermost first.

void kl_exc_trace_clear(kl_value_t exc) {
    kl_exception_t *e = kl_exc_native(exc);
    if (e->tb != nullptr) e->tb = nullptr;
}

void kl_exc_trace_add(kl_value_t exc, kl_qstr_t file, size_t line, kl_qstr_t block) {
    kl_exception_t *e = kl_exc_native(exc);
    if (e == &kl_const_generator_exit) return;
    size_t *room = kl__em_tb();
    if (e->tb == nullptr) {
        size_t *tb = static_cast<size_t *>(kl_mem_try_alloc(3 * sizeof(size_t)));
        if (tb != nullptr) {
            e->tb = tb;
            e->tb_alloc = 3;
        } else {
            e->tb = room;
            e->tb_alloc = KL__EM_TB_WORDS;
        }
        e->tb_len = 0;
    } else if (e->tb_alloc < e->tb_len + 3) {
        if (e->tb == room || e->tb_alloc > UINT32_MAX - 3) return;
        // The room doubles (a stored instance raised again and again gains an
        // entry each time, so growing by one entry would copy it every time);
        // when the doubled room cannot be had, one more entry is tried.
        size_t want = e->tb_alloc <= UINT32_MAX / 2 ? (size_t)e->tb_alloc * 2 : (size_t)e->tb_alloc + 3;
        size_t *tb = static_cast<size_t *>(kl_mem_try_resize(e->tb, want * sizeof(size_t), true));
        if (tb == nullptr && want != (size_t)e->tb_alloc + 3) {
            want = (size_t)e->tb_alloc + 3;
            tb = static_cast<size_t *>(kl_mem_try_resize(e->tb, want * sizeof(size_t), true));
        }
        if (tb == nullptr) return;
        e->tb = tb;
        e->tb_alloc = (uint32_t)want;
    }
    size_t *entry = e->tb + e->tb_len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    e->tb_len += 3;
}

void kl_exc_trace_get(kl_value_t exc, size_t *n, size_t **storage) {
    kl_exception_t *e = kl_exc_native(exc);
    *n = e->tb != nullptr ? e->tb_len : 0;
    *storage = e->tb;
}

// ---------------------------------------------------------------------------
// Printing

static void kl__put_qstr(const kl_printer_t *printer, kl_qstr_t q) {
    size_t len;
    const char *text = kl_qstr_text_len(q, &len);
    printer->write(printer->data, text, len);
}

void kl_exc_print(const kl_printer_t *printer, kl_value_t exc, int kind) {
    kl_exception_t *e = kl_exc_native(exc);
    int k = kind & ~KL_PRINT_EXC_SUBCLASS;
    bool subclass = (kind & KL_PRINT_EXC_SUBCLASS) != 0;
    // Every kind prints the message expanded, the repr too (through the
    // arguments tuple).
    kl__exc_settle_message(e);
    if (!subclass && (k == KL_PRINT_REPR || k == KL_PRINT_EXC)) kl__put_qstr(printer, e->base.type->name);
    if (k == KL_PRINT_EXC) printer->write(printer->data, ": ", 2);
    if (k == KL_PRINT_STR || k == KL_PRINT_EXC) {
        size_t n = e->args->len;
        if (n == 0) return;
        const kl_value_t *items = e->args->items;
        if (e->base.type == &kl_type_OSError && n <= 2 && kl_is_small(items[0])) {
            kl_qstr_t name = kl_errno_name(kl_small_get(items[0]));
            if (name != 0) {
                kl_printer_format(printer, "[Errno %ld] %q", (long)kl_small_get(items[0]), name);
                if (n == 2) {
                    printer->write(printer->data, ": ", 2);
                    kl_value_print(printer, items[1], KL_PRINT_STR);
                }
                return;
            }
        }
        if (n == 1) {
            kl_value_print(printer, items[0], KL_PRINT_STR);
            return;
        }
    }
    // The tuple printer gets the kind without the subclass flag, which only
    // this printer understands.
    kl_value_print(printer, kl_obj(e->args), k);
}

void kl_exc_print_trace(const kl_printer_t *printer, kl_value_t exc) {
    if (kl_exc_instance_check(exc)) {
        size_t n;
        size_t *tb;
        kl_exc_trace_get(exc, &n, &tb);
        if (n != 0) {
            kl_print_text(printer, "Traceback (most recent call last):\n");
            for (size_t i = n; i >= 3; i -= 3) {
                const size_t *entry = tb + i - 3;
                kl_printer_format(printer, "  File \"%q\", line %d", (kl_qstr_t)entry[0], (int)entry[1]);
                if (entry[2] != 0) {
                    kl_printer_format(printer, ", in %q\n", (kl_qstr_t)entry[2]);
                } else {
                    printer->write(printer->data, "\n", 1);
                }
            }
        }
    }
    kl_value_print(printer, exc, KL_PRINT_EXC);
    printer->write(printer->data, "\n", 1);
}

// ---------------------------------------------------------------------------
// Attributes: args, value and errno can be read; the only store accepted is
// __traceback__ = None, which empties the traceback.

void kl_exc_attribute(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_exception_t *e = kl_exc_native(obj);
    if (dest[0] == KL_NULL) {
        if (attr == KLQ_args) {
            kl__exc_settle_message(e);
            dest[0] = kl_obj(e->args);
        } else if (attr == KLQ_value || attr == KLQ_errno) {
            dest[0] = kl_exc_value(obj);
        }
        return;
    }
    if (dest[0] == KL_MARK && attr == KLQ___traceback__ && dest[1] == KL_NONE) {
        if (e->tb_len != 0) e->tb_len = 0;
        dest[0] = KL_NULL;
    }
}
