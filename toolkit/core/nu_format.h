// The toolkit's own printf-style engine: integers, characters, strings and
// pointers, no floating point; writes through an output callback into a
// bounded buffer or only counts. It never allocates.
#pragma once

#include "toolkit/core/nu_base.h"

typedef void (*nu_format_out_t)(char character, void *buffer, size_t index, size_t max_length);

enum {
    NU_FORMAT_FLAG_ZEROPAD = 0x1,
    NU_FORMAT_FLAG_LEFT = 0x2,
    NU_FORMAT_FLAG_PLUS = 0x4,
    NU_FORMAT_FLAG_SPACE = 0x8,
    NU_FORMAT_FLAG_HASH = 0x10,
    NU_FORMAT_FLAG_UPPERCASE = 0x20,
    NU_FORMAT_FLAG_CHAR = 0x40,
    NU_FORMAT_FLAG_SHORT = 0x80,
    NU_FORMAT_FLAG_LONG = 0x100,
    NU_FORMAT_FLAG_LONG_LONG = 0x200,
    NU_FORMAT_FLAG_PRECISION = 0x400,
};

// The argument of the nested conversion %pV.
typedef struct {
    const char *fmt;
    va_list *va;
} nu_vaformat_t;

void nu_format_put_char(char character, void *buffer, size_t index, size_t max_length);
void nu_format_count_only(char character, void *buffer, size_t index, size_t max_length);
int nu_format_string(char *buffer, size_t max_length, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int nu_vformat_string(char *buffer, size_t max_length, const char *fmt, va_list args);
int nu_format_core(nu_format_out_t out, char *buffer, size_t max_length, const char *fmt, va_list args);
size_t nu_format_integer(nu_format_out_t out, char *buffer, size_t index, size_t max_length, uint64_t value,
                         bool negative, uint32_t base, uint32_t precision, uint32_t width, uint32_t flags);
