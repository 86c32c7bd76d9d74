// The string builder: a growable byte buffer on the collected heap, a fixed
// one in caller memory, or one that starts in caller memory and moves to the
// heap when it outgrows it. The text is not kept NUL-terminated.
#include <cstring>
#include "core/exc.h"
#include "core/gc.h"
#include "core/print.h"

namespace {

// Capacity a builder of length len needs for n more bytes: the size plus a
// little (16, rounded down to 8, plus 8), not geometric. Sizes that do not
// fit a machine word cannot be allocated at all.
size_t grown_capacity(size_t len, size_t n) {
    size_t need;
    if (__builtin_add_overflow(len, n, &need) || need > SIZE_MAX - 24) kl_throw_no_memory(n);
    return ((need + 16) & ~(size_t)7) + 8;
}

[[noreturn]] void fixed_full() { kl_throw_msg(&kl_type_RuntimeError, nullptr); }

// The values of kl_strbuf_t::fixed.
enum : uint8_t { KL_STRBUF_HEAP = 0, KL_STRBUF_FIXED = 1, KL_STRBUF_LOCAL = 2 };

// A builder still in caller memory moves its bytes (all of the caller's
// buffer, as a reserve may have handed out room past the length) to a heap
// buffer of cap bytes and grows as a heap builder from then on.
void leave_local(kl_strbuf_t *b, size_t cap) {
    char *heap = static_cast<char *>(kl_mem_alloc(cap));
    memcpy(heap, b->buf, b->alloc < cap ? b->alloc : cap);
    b->buf = heap;
    b->alloc = cap;
    b->fixed = KL_STRBUF_HEAP;
}

}  // namespace

void kl_strbuf_init(kl_strbuf_t *b, size_t capacity) {
    if (capacity == 0) capacity = 1;
    b->alloc = capacity;
    b->len = 0;
    b->fixed = 0;
    b->buf = nullptr;
    b->buf = static_cast<char *>(kl_mem_alloc(capacity));
}

void kl_strbuf_init_sized(kl_strbuf_t *b, size_t n) {
    if (n == SIZE_MAX) kl_throw_no_memory(n);
    kl_strbuf_init(b, n + 1);
    b->len = n;
}

void kl_strbuf_init_fixed(kl_strbuf_t *b, size_t capacity, char *buf) {
    b->alloc = capacity;
    b->len = 0;
    b->buf = buf;
    b->fixed = KL_STRBUF_FIXED;
}

void kl_strbuf_init_local(kl_strbuf_t *b, size_t capacity, char *buf) {
    b->alloc = capacity;
    b->len = 0;
    b->buf = buf;
    b->fixed = KL_STRBUF_LOCAL;
}

void kl_strbuf_append_printer(void *b, const char *str, size_t n) {
    kl_strbuf_append(static_cast<kl_strbuf_t *>(b), str, n);
}

void kl_strbuf_init_printer(kl_strbuf_t *b, size_t capacity, kl_printer_t *printer) {
    kl_strbuf_init(b, capacity);
    printer->data = b;
    printer->write = kl_strbuf_append_printer;
}

kl_strbuf_t *kl_strbuf_create(size_t capacity) {
    kl_strbuf_t *b = kl_new<kl_strbuf_t>();
    kl_strbuf_init(b, capacity);
    return b;
}

void kl_strbuf_release(kl_strbuf_t *b) {
    if (b->fixed == KL_STRBUF_HEAP) kl_mem_release(b->buf);
    b->buf = nullptr;
}

void kl_strbuf_destroy(kl_strbuf_t *b) {
    if (b == nullptr) return;
    if (b->fixed == KL_STRBUF_HEAP) kl_mem_release(b->buf);
    kl_mem_release(b);
}

void kl_strbuf_ensure(kl_strbuf_t *b, size_t n) {
    if (n <= b->alloc - b->len) return;     // len <= alloc always holds
    if (b->fixed == KL_STRBUF_FIXED) fixed_full();
    size_t cap = grown_capacity(b->len, n);
    if (b->fixed == KL_STRBUF_LOCAL) {
        leave_local(b, cap);
        return;
    }
    b->buf = static_cast<char *>(kl_mem_resize(b->buf, cap));
    b->alloc = cap;
}

void kl_strbuf_append(kl_strbuf_t *b, const char *str, size_t n) {
    if (n == 0) return;
    // The bytes may come from this builder's own text; growing can move it,
    // so such a source is found again by its offset.
    char *old = b->buf;
    bool own = str >= old && str < old + b->alloc;
    size_t off = own ? (size_t)(str - old) : 0;
    kl_strbuf_ensure(b, n);
    if (own) str = b->buf + off;
    memmove(b->buf + b->len, str, n);
    b->len += n;
}

char *kl_strbuf_grow_by(kl_strbuf_t *b, size_t n) {
    kl_strbuf_ensure(b, n);
    char *p = b->buf + b->len;
    b->len += n;
    return p;
}

char *kl_strbuf_reserve(kl_strbuf_t *b, size_t n) {
    if (b->fixed == KL_STRBUF_FIXED) fixed_full();
    size_t cap;
    if (__builtin_add_overflow(b->alloc, n, &cap)) kl_throw_no_memory(n);
    char *p;
    if (b->fixed == KL_STRBUF_LOCAL) {
        size_t old_alloc = b->alloc;
        leave_local(b, cap);
        p = b->buf + old_alloc;
    } else {
        b->buf = static_cast<char *>(kl_mem_resize(b->buf, cap));
        p = b->buf + b->alloc;
    }
    b->alloc = cap;
    return p;
}

char *kl_strbuf_cstr(kl_strbuf_t *b) {
    if (b->len == b->alloc) kl_strbuf_reserve(b, 1);
    b->buf[b->len] = 0;
    return b->buf;
}

void kl_strbuf_put_byte(kl_strbuf_t *b, uint8_t c) {
    kl_strbuf_ensure(b, 1);
    b->buf[b->len++] = (char)c;
}

void kl_strbuf_put_char(kl_strbuf_t *b, uint32_t cp) {
    char enc[4];
    size_t n;
    if (cp < 0x80) {
        enc[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        enc[0] = (char)(0xC0 | (cp >> 6));
        enc[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        enc[0] = (char)(0xE0 | (cp >> 12));
        enc[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        enc[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        enc[0] = (char)(0xF0 | ((cp >> 18) & 0x07));
        enc[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        enc[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        enc[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    kl_strbuf_append(b, enc, n);
}

void kl_strbuf_put_cstr(kl_strbuf_t *b, const char *str) { kl_strbuf_append(b, str, strlen(str)); }

char *kl_strbuf_open_gap(kl_strbuf_t *b, size_t pos) {
    if (pos > b->len) pos = b->len;
    kl_strbuf_ensure(b, 1);
    memmove(b->buf + pos + 1, b->buf + pos, b->len - pos);
    b->len++;
    return b->buf + pos;
}

void kl_strbuf_insert_byte(kl_strbuf_t *b, size_t pos, uint8_t c) { *kl_strbuf_open_gap(b, pos) = (char)c; }
void kl_strbuf_insert_char(kl_strbuf_t *b, size_t pos, uint8_t c) { kl_strbuf_insert_byte(b, pos, c); }

void kl_strbuf_drop_tail(kl_strbuf_t *b, size_t n) { b->len = n > b->len ? 0 : b->len - n; }

void kl_strbuf_remove_range(kl_strbuf_t *b, size_t pos, size_t n) {
    if (pos >= b->len) return;
    if (n < b->len - pos) {
        memmove(b->buf + pos, b->buf + pos + n, b->len - pos - n);
        b->len -= n;
    } else {
        b->len = pos;
    }
}

void kl_strbuf_vformat(kl_strbuf_t *b, const char *fmt, va_list ap) {
    kl_printer_t p = {b, kl_strbuf_append_printer};
    kl_printer_vformat(&p, fmt, ap);
}

void kl_strbuf_format(kl_strbuf_t *b, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kl_strbuf_vformat(b, fmt, ap);
    va_end(ap);
}
