// The C library's formatted-output functions, defined by the executable so
// that every C caller in the process (the interpreter itself and every
// library it loads) formats through the interpreter's engine and writes to
// standard output through the port's writer. Standard output is unbuffered:
// each call is one write of its whole text.
//
// These use the engine's C entry (kl_printer_vformat_c): all C99
// conversions, flags and length modifiers are consumed and formatted as C
// does, floats included, so foreign callers get C's text and their argument
// lists stay in step. The fortified entry points of the C library's headers
// route here too.
#include <cstdlib>
#include <cstring>
#include "core/exc.h"
#include "core/nlr.h"
#include "core/print.h"
#include "port/port.h"

void kl_snprintf_sink(void *data, const char *str, size_t len) {
    kl_snprintf_rec_t *rec = static_cast<kl_snprintf_rec_t *>(data);
    size_t n = len < rec->free ? len : rec->free;
    if (n == 0) return;
    memcpy(rec->pos, str, n);
    rec->pos += n;
    rec->free -= n;
}

[[noreturn]] void kl_abort_raise() { kl_throw_msg(&kl_type_RuntimeError, "abort() called"); }

namespace {

int bounded_format(char *buf, size_t size, const char *fmt, va_list ap) {
    kl_snprintf_rec_t rec = {buf, size};
    kl_printer_t sink = {&rec, kl_snprintf_sink};
    int count = kl_printer_vformat_c(&sink, fmt, ap);
    if (size == 0) return count;
    if (rec.free > 0) *rec.pos = 0;
    else buf[size - 1] = 0;
    return count;
}

// Text of one standard-output call: on the stack when it fits, else in C
// memory that an unwind out of the write (a signal's pending exception)
// frees.
struct out_text_t {
    kl_unwind_hook_t hook;
    char *heap;
};

void out_text_free(kl_unwind_hook_t *hook) {
    out_text_t *t = reinterpret_cast<out_text_t *>(hook);
    free(t->heap);
    t->heap = nullptr;
}

void write_heap_text(out_text_t *t, size_t len) {
    bool hooked = kl_ctx() != nullptr;
    if (hooked) kl_unwind_hook_push(&t->hook, out_text_free);
    kl_port_stdout_strn(t->heap, len);
    if (hooked) kl_unwind_hook_pop(false);
    free(t->heap);
}

constexpr size_t k_local = 1024;

}  // namespace

extern "C" {

int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) { return bounded_format(buf, size, fmt, ap); }

int snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = bounded_format(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int vprintf(const char *fmt, va_list ap) {
    char local[k_local];
    va_list again;
    va_copy(again, ap);
    int n = bounded_format(local, sizeof local, fmt, ap);
    if ((size_t)n < sizeof local) {
        kl_port_stdout_strn(local, (size_t)n);
    } else {
        out_text_t t;
        t.heap = static_cast<char *>(malloc((size_t)n + 1));
        if (t.heap == nullptr) {
            // No memory for the whole text: what fitted is still written.
            kl_port_stdout_strn(local, sizeof local - 1);
        } else {
            bounded_format(t.heap, (size_t)n + 1, fmt, again);
            write_heap_text(&t, (size_t)n);
        }
    }
    va_end(again);
    return n;
}

int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int putchar(int c) {
    char b = (char)c;
    kl_stdout_printer.write(kl_stdout_printer.data, &b, 1);
    return (unsigned char)c;
}

int puts(const char *text) {
    size_t len = strlen(text);
    char local[k_local];
    if (len < sizeof local) {
        memcpy(local, text, len);
        local[len] = '\n';
        kl_port_stdout_strn(local, len + 1);
        return 10;
    }
    out_text_t t;
    t.heap = static_cast<char *>(malloc(len + 1));
    if (t.heap == nullptr) {
        kl_port_stdout_strn(text, len);
        kl_port_stdout_strn("\n", 1);
        return 10;
    }
    memcpy(t.heap, text, len);
    t.heap[len] = '\n';
    write_heap_text(&t, len + 1);
    return 10;
}

// Fortified entry points: the flag is ignored; the object size bounds the
// writes as well as the given size, so a wrong size never writes past the
// object.
int __vsnprintf_chk(char *buf, size_t maxlen, int flag, size_t slen, const char *fmt, va_list ap) {
    return bounded_format(buf, maxlen < slen ? maxlen : slen, fmt, ap);
}

int __snprintf_chk(char *buf, size_t maxlen, int flag, size_t slen, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = bounded_format(buf, maxlen < slen ? maxlen : slen, fmt, ap);
    va_end(ap);
    return n;
}

int __vprintf_chk(int flag, const char *fmt, va_list ap) { return vprintf(fmt, ap); }

int __printf_chk(int flag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
