// String builder, print sinks, the printf engine, UTF-8 and character classes.
#pragma once

#include "kelbo.h"

extern const kl_printer_t kl_stdout_printer;
void kl_stdout_write(void *data, const char *str, size_t len);

void kl_strbuf_init(kl_strbuf_t *b, size_t capacity);
void kl_strbuf_init_sized(kl_strbuf_t *b, size_t n);
void kl_strbuf_init_fixed(kl_strbuf_t *b, size_t capacity, char *buf);
// A builder that starts in the caller's buffer (on its stack, say) and moves
// to the heap once it needs more room. Its text must be copied out before
// the buffer goes: such a builder is never taken over by a text object.
void kl_strbuf_init_local(kl_strbuf_t *b, size_t capacity, char *buf);
void kl_strbuf_init_printer(kl_strbuf_t *b, size_t capacity, kl_printer_t *printer);
kl_strbuf_t *kl_strbuf_create(size_t capacity);
void kl_strbuf_release(kl_strbuf_t *b);
void kl_strbuf_destroy(kl_strbuf_t *b);
void kl_strbuf_ensure(kl_strbuf_t *b, size_t n);
void kl_strbuf_append(kl_strbuf_t *b, const char *str, size_t n);
void kl_strbuf_append_printer(void *b, const char *str, size_t n);  // printer write function
char *kl_strbuf_grow_by(kl_strbuf_t *b, size_t n);
char *kl_strbuf_reserve(kl_strbuf_t *b, size_t n);
char *kl_strbuf_cstr(kl_strbuf_t *b);
void kl_strbuf_put_byte(kl_strbuf_t *b, uint8_t c);
void kl_strbuf_put_char(kl_strbuf_t *b, uint32_t cp);
void kl_strbuf_put_cstr(kl_strbuf_t *b, const char *str);
char *kl_strbuf_open_gap(kl_strbuf_t *b, size_t pos);
void kl_strbuf_insert_byte(kl_strbuf_t *b, size_t pos, uint8_t c);
void kl_strbuf_insert_char(kl_strbuf_t *b, size_t pos, uint8_t c);
void kl_strbuf_drop_tail(kl_strbuf_t *b, size_t n);
void kl_strbuf_remove_range(kl_strbuf_t *b, size_t pos, size_t n);
void kl_strbuf_vformat(kl_strbuf_t *b, const char *fmt, va_list ap);
void kl_strbuf_format(kl_strbuf_t *b, const char *fmt, ...);

int kl_print_text(const kl_printer_t *p, const char *str);
int kl_print_padded(const kl_printer_t *p, const char *str, size_t len, unsigned flags, char fill, int width);
int kl_print_word_int(const kl_printer_t *p, kl_uint_t x, bool is_signed, int base, int letter_base,
                      unsigned flags, char fill, int width);
int kl_print_big_int(const kl_printer_t *p, kl_value_t x, int base, int letter_base, unsigned flags,
                     char fill, int width, int prec);
int kl_print_double(const kl_printer_t *p, double f, char conv, unsigned flags, char fill, int width, int prec);
int kl_printer_vformat(const kl_printer_t *p, const char *fmt, va_list ap);
int kl_printer_format(const kl_printer_t *p, const char *fmt, ...);

// Float text (number formatting): writes at most buf_size bytes including the
// NUL; returns the length.
int kl_format_double(double f, char *buf, size_t buf_size, char conv, int prec, char sign);

// UTF-8 and ASCII character classes.
uint32_t kl_utf8_decode(const uint8_t *s);
const uint8_t *kl_utf8_next(const uint8_t *s);
size_t kl_utf8_char_index(const uint8_t *start, const uint8_t *p);
size_t kl_utf8_char_count(const uint8_t *s, size_t len);
bool kl_utf8_is_valid(const uint8_t *s, size_t len);
bool kl_ch_is_space(unsigned c);
bool kl_ch_is_alpha(unsigned c);
bool kl_ch_is_digit(unsigned c);
bool kl_ch_is_hexdigit(unsigned c);
bool kl_ch_is_upper(unsigned c);
bool kl_ch_is_lower(unsigned c);
bool kl_ch_is_alnum(unsigned c);
bool kl_ch_is_ident(unsigned c);
unsigned kl_ch_lower(unsigned c);
unsigned kl_ch_upper(unsigned c);
unsigned kl_ch_hex_value(unsigned c);

// The engine by the C library's rules for floats and %p; the exported C
// formatted-output functions use it.
int kl_printer_vformat_c(const kl_printer_t *p, const char *fmt, va_list ap);

// Digit text of an integer (int, base 2-36, prefix or null, letter base,
// grouping character or 0), written at the end of *buf; a buffer too small is
// replaced by a heap buffer and *buf_size updated. Returns the text and sets
// *out_len.
char *kl_int_format_text(char **buf, size_t *buf_size, size_t *out_len, kl_value_t x, int base,
                         const char *prefix, char letter_base, char comma);

// The bounded sink of the exported snprintf family.
struct kl_snprintf_rec_t {
    char *pos;          // next write position
    size_t free;        // bytes still free
};
void kl_snprintf_sink(void *rec, const char *str, size_t len);
