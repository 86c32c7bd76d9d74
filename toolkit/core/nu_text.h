// Text helpers: UTF-8, CJK test, line breaking, widths and block sizes,
// in-place editing and formatting into a new buffer.
#pragma once

#include "toolkit/core/nu_font.h"
#include "toolkit/core/nu_math.h"

// Splits text work into a swappable-looking table of encoding operations, direct UTF-8 functions,
// and measuring or editing helpers that take plain char pointers. The enums supply the flag and
// align arguments of those helpers. The flag values 1 and 2 are separate bits and can be combined.
enum { NU_TEXT_FLAG_NONE = 0, NU_TEXT_FLAG_EXPAND = 1, NU_TEXT_FLAG_FIT = 2 };
// Plain codes, not bits: RIGHT is 3, which equals LEFT | CENTER, so compare with == and never with
// a mask.
enum { NU_TEXT_ALIGN_AUTO = 0, NU_TEXT_ALIGN_LEFT = 1, NU_TEXT_ALIGN_CENTER = 2, NU_TEXT_ALIGN_RIGHT = 3 };

// The encoding's operations, bound to UTF-8 at build time.
typedef struct {
    uint32_t (*get_length)(const char *txt);
    uint32_t (*get_char_id)(const char *txt, uint32_t byte_id);
    uint32_t (*get_byte_id)(const char *txt, uint32_t letter_id);
    uint32_t (*prev)(const char *txt, uint32_t *i);
    uint32_t (*next)(const char *txt, uint32_t *i);
    uint32_t (*conv_wc)(uint32_t code_point);
    uint8_t (*size)(const char *txt);
} nu_text_encoding_t;
// A single const table, so the encoding cannot be exchanged at run time.
extern const nu_text_encoding_t nu_text_encoding;

uint8_t nu_text_utf8_size(const char *txt);
uint32_t nu_text_utf8_next(const char *txt, uint32_t *i);
uint32_t nu_text_utf8_prev(const char *txt, uint32_t *i);
uint32_t nu_text_utf8_byte_index(const char *txt, uint32_t letter_id);
uint32_t nu_text_utf8_letter_index(const char *txt, uint32_t byte_id);
uint32_t nu_text_utf8_length(const char *txt);
uint32_t nu_text_utf8_pack(uint32_t code_point);
bool nu_text_is_cjk(uint32_t letter);

uint32_t nu_text_find_line_end(const char *txt, const nu_font_t *font, int32_t letter_space, int32_t max_width,
                               int32_t *used_width, uint32_t flag);
int32_t nu_text_get_width(const char *txt, uint32_t length, const nu_font_t *font, int32_t letter_space);
void nu_text_get_size(nu_point_t *size_res, const char *txt, const nu_font_t *font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, uint32_t flag);
void nu_text_read_letter_pair(const char *txt, uint32_t *letter, uint32_t *letter_next, uint32_t *i);
// No capacity is passed, so the caller must guarantee room for the old text, the insertion and the
// terminator.
void nu_text_insert_at(char *txt_buf, uint32_t pos, const char *ins_txt);
void nu_text_remove_range(char *txt, uint32_t pos, uint32_t len);
char *nu_text_vformat_alloc(const char *fmt, va_list args);
// Base directions of a text (the values of the base_dir style property).
typedef enum {
    // Compare for equality here too: WEAK (0x21) has the same low bit set as RTL (0x01).
    NU_BASE_DIR_LTR = 0x00,
    NU_BASE_DIR_RTL = 0x01,
    NU_BASE_DIR_AUTO = 0x02,
    NU_BASE_DIR_NEUTRAL = 0x20,
    NU_BASE_DIR_WEAK = 0x21,
} nu_base_dir_t;

uint8_t nu_bidi_calculate_align(uint8_t align, uint8_t base_dir, const char *txt);
