// Text and UTF-8 helpers.
#include "toolkit/core/nu_text.h"
#include "toolkit/core/nu_format.h"
#include <string.h>

// Decodes UTF-8, breaks text into lines that fit a width, measures it and edits it in place.
// Positions come as byte indexes or letter counts, and the index helpers convert between them. For
// wrapping, nu_text_find_line_end adds up words from next_word until one no longer fits, and
// nu_text_get_size repeats that line by line. Widths depend on the following letter because of
// kerning, so the measuring loops carry a letter and its successor along. Bitmap fonts without
// fallback take a shorter path through fmt_txt_adv_t, others go through nu_font_get_glyph_width.
uint8_t nu_text_utf8_size(const char *txt) {
    uint8_t b = (uint8_t)txt[0];
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

static inline bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Moves *i past the letter it decodes; with i NULL it reads the first letter. The result 0 means
// the terminator or malformed bytes, and the index moves on even at the terminator, so loops test
// txt[i] before calling. Traced: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC.
uint32_t nu_text_utf8_next(const char *txt, uint32_t *i) {
    uint32_t idx = i != NULL ? *i : 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(txt);
    uint32_t b = s[idx];
    uint32_t result = 0;
    uint32_t extra;
    if (b < 0x80) {
        result = b;
        extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
        result = b & 0x1F;
        extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
        result = b & 0x0F;
        extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
        result = b & 0x07;
        extra = 3;
    } else {
        if (i != NULL) *i = idx + 1;
        return 0;
    }
    idx++;
    for (uint32_t k = 0; k < extra; k++) {
        // A sequence cut short gives 0 and leaves the index on the byte that broke it, so that
        // byte is read next as a letter of its own. A terminator is no continuation byte, so it is
        // not skipped.
        if (!is_cont(s[idx])) {
            result = 0;
            break;
        }
        result = (result << 6) | (s[idx] & 0x3F);
        idx++;
    }
    if (i != NULL) *i = idx;
    return result;
}

// Steps back to a lead byte, trying at most four bytes, and leaves *i there. For "aé" with *i = 3
// it passes A9 at 2, stops at C3 at 1 and returns 0xE9. A local copy is decoded because decoding
// moves the index forward.
uint32_t nu_text_utf8_prev(const char *txt, uint32_t *i) {
    if (*i == 0) return 0;
    (*i)--;
    for (int n = 0; n < 4; n++) {
        if (nu_text_utf8_size(txt + *i) != 0) {
            uint32_t tmp = *i;
            return nu_text_utf8_next(txt, &tmp);
        }
        if (*i == 0) return 0;
        (*i)--;
    }
    return 0;
}

// A letter_id past the end gives the index of the terminator. In "aéb" letter 2 is at byte 1 + 2 =
// 3.
uint32_t nu_text_utf8_byte_index(const char *txt, uint32_t letter_id) {
    uint32_t i = 0;
    for (uint32_t k = 0; k < letter_id && txt[i] != 0; k++) {
        uint8_t s = nu_text_utf8_size(txt + i);
        i += s != 0 ? s : 1;
    }
    return i;
}

// There is no stop at the terminator, so byte_id must lie within the text. An index inside a
// letter counts that letter: byte 2 of "aéb" gives 2.
uint32_t nu_text_utf8_letter_index(const char *txt, uint32_t byte_id) {
    uint32_t i = 0, n = 0;
    while (i < byte_id) {
        nu_text_utf8_next(txt, &i);
        n++;
    }
    return n;
}

uint32_t nu_text_utf8_length(const char *txt) {
    uint32_t i = 0, n = 0;
    // The loop ends on the byte and not on the decoded value, since malformed bytes also decode to
    // 0 and still count.
    while (txt[i] != 0) {
        nu_text_utf8_next(txt, &i);
        n++;
    }
    return n;
}

// The first UTF-8 byte goes into the lowest eight bits, so on a little-endian machine the value
// lies in memory as readable text. 0xE9 becomes C3 A9, packed as 0xA9C3. Anything above 0x10FFFF
// gives 0.
uint32_t nu_text_utf8_pack(uint32_t c) {
    if (c < 0x80) return c;
    if (c < 0x800) return (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
    if (c <= 0xFFFF) return (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
    if (c <= 0x10FFFF)
        return (0xF0 | (c >> 18)) | ((0x80 | ((c >> 12) & 0x3F)) << 8) | ((0x80 | ((c >> 6) & 0x3F)) << 16) |
               ((0x80u | (c & 0x3F)) << 24);
    return 0;
}

static uint8_t utf8_size_op(const char *txt) { return nu_text_utf8_size(txt); }

// Filled by position, so the order must follow the fields of nu_text_encoding_t.
const nu_text_encoding_t nu_text_encoding = {
    nu_text_utf8_length, nu_text_utf8_letter_index, nu_text_utf8_byte_index, nu_text_utf8_prev,
    nu_text_utf8_next,   nu_text_utf8_pack,         utf8_size_op,
};

// Letters in these ranges allow a line break on either side. Hangul syllables, from 0xAC00, are
// outside them, so they wrap at break characters.
bool nu_text_is_cjk(uint32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x2E80 && c <= 0x2EFF) || (c >= 0x3000 && c <= 0x30FF) ||
           (c >= 0x31C0 && c <= 0x31EF) || (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF01 && c <= 0xFF5E);
}

static inline bool is_break_char(uint32_t c) {
    switch (c) {
    case ' ': case ',': case '.': case ';': case ':': case '-': case '_': case ')': case ']': case '}':
    case '\n': case '\r': return true;
    default: return false;
    }
}

// nu_text_utf8_next with a plain ASCII byte taken inline.
static inline uint32_t utf8_next_inline(const char *txt, uint32_t *i) {
    uint8_t b = (uint8_t)txt[*i];
    if (b >= 0x80) return nu_text_utf8_next(txt, i);
    (*i)++;
    return b;
}

void nu_text_read_letter_pair(const char *txt, uint32_t *letter, uint32_t *letter_next, uint32_t *i) {
    *letter = utf8_next_inline(txt, i);
    if (*letter == 0) {
        *letter_next = 0;
        return;
    }
    // The second letter is read through a copy of the index, so the next call starts with it.
    uint32_t peek = *i;
    *letter_next = utf8_next_inline(txt, &peek);
}

// Advances in a bitmap font without fallback: glyph ids are looked up with
// the usual first map (a plain range) inline, and a caller carries each id
// over as the next letter's kerning partner.
typedef struct {
    const nu_font_t *font;
    const nu_font_fmt_txt_dsc_t *fd;
    const nu_font_fmt_txt_kern_classes_t *kc;  // class kerning, when kerning is on
    bool kerning;
    uint32_t r0, n0, g0;  // the first map's letters and first glyph id
    int32_t scale;
} fmt_txt_adv_t;

// Whether `font` can be measured this way; fills `m` when it can.
static bool fmt_txt_adv_init(fmt_txt_adv_t *m, const nu_font_t *font) {
    // The shortcut reads the font's own tables, so it needs the standard glyph callback; with a
    // fallback, a missing letter could come from another font.
    if (font->get_glyph_dsc != nu_font_get_glyph_dsc_fmt_txt || font->fallback != NULL) return false;
    const nu_font_fmt_txt_dsc_t *fd = static_cast<const nu_font_fmt_txt_dsc_t *>(font->dsc);
    m->font = font;
    m->fd = fd;
    m->kerning = fd->kern_dsc != NULL && font->kerning == NU_FONT_KERNING_NORMAL;
    m->kc = m->kerning && fd->kern_classes ? static_cast<const nu_font_fmt_txt_kern_classes_t *>(fd->kern_dsc) : NULL;
    // An n0 of 0 switches the inline range off, and every letter goes to the full lookup.
    m->r0 = m->n0 = m->g0 = 0;
    if (fd->cmap_num > 0 && fd->cmaps[0].type == NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY) {
        m->r0 = fd->cmaps[0].range_start;
        m->n0 = fd->cmaps[0].range_length;
        m->g0 = fd->cmaps[0].glyph_id_start;
        // Shifting the start by one keeps the mapping: start 0, length 128 and first glyph 1
        // become 1, 127 and 2, so letter 65 is still glyph 66.
        if (m->r0 == 0) m->r0 = 1, m->n0 = m->n0 > 0 ? m->n0 - 1 : 0, m->g0++;  // letter 0 has no glyph
    }
    m->scale = fd->kern_scale;
    return true;
}

static inline uint32_t fmt_txt_adv_gid(const fmt_txt_adv_t *m, uint32_t c) {
    if (c == '\t') c = ' ';
    // A letter below r0 wraps around to a huge number, so one comparison checks both ends. With r0
    // 32, n0 95 and g0 1, 'A' gives 33 and glyph 34.
    uint32_t rcp = c - m->r0;
    if (rcp < m->n0) return m->g0 + rcp;
    return nu_font_fmt_txt_find_glyph_id(m->font, c);
}

// nu_font_get_glyph_width of `letter` (glyph `gid`) before `next` (glyph `gid_next`).
static inline int32_t fmt_txt_adv_width(const fmt_txt_adv_t *m, uint32_t letter, uint32_t gid, uint32_t next,
                                        uint32_t gid_next) {
    // Letters from 32 to 0x061B skip the zero-width test, which is right only while
    // nu_font_is_zero_width has none in that range.
    if ((letter < 32 || letter >= 0x061C) && nu_font_is_zero_width(letter)) return 0;
    if (gid == 0) return nu_font_get_glyph_width(m->font, letter, next);
    int32_t kv = 0;
    if (m->kc != NULL && gid_next != 0) {
        uint32_t l = m->kc->left_class_mapping[gid], r = m->kc->right_class_mapping[gid_next];
        // Class 0 means no kerning, so classes count from 1 and the table from 0. With 5 right
        // classes, left 2 and right 3 read entry 1 * 5 + 2 = 7.
        if (l != 0 && r != 0) kv = m->kc->class_pair_values[(l - 1) * m->kc->right_class_cnt + (r - 1)];
    } else if (m->kerning && gid_next != 0) {
        kv = nu_font_fmt_txt_kern_value(m->fd, gid, gid_next);
    }
    int32_t adv = m->fd->glyph_dsc[gid].adv_w;
    if (letter == '\t') adv *= 2;
    // Advances are in sixteenths of a pixel, and adding 8 rounds to the nearest. An advance of 168
    // with kv -16 and scale 16 gives (-16 + 168 + 8) >> 4 = 10.
    int32_t w = (((kv * m->scale) >> 4) + adv + 8) >> 4;
    return w < 0 ? 0 : w & 0xFFFF;
}

// The next word of a line: its length in bytes and its usable width. A word
// that overflows `max_width` is cut before the overflowing letter when it
// opens the line (`force`); otherwise it is left for the next line (0).
// Letters are measured through `m` when the font allows it (not NULL).
static uint32_t next_word(const char *txt, const nu_font_t *font, const fmt_txt_adv_t *m, int32_t letter_space,
                          int32_t max_width, int32_t *word_w, bool force) {
    const uint32_t NO_BREAK = 0xFFFFFFFFu;
    uint32_t i = 0, i_next = 0;
    uint32_t letter = utf8_next_inline(txt, &i_next);
    uint32_t i_next_next = i_next;
    uint32_t letter_next = letter == 0 ? 0 : utf8_next_inline(txt, &i_next_next);
    bool fast = m != NULL;
    uint32_t gid = fast ? fmt_txt_adv_gid(m, letter) : 0, gid_next = fast ? fmt_txt_adv_gid(m, letter_next) : 0;
    int32_t cur_w = 0;
    uint32_t break_index = NO_BREAK;
    uint32_t word_len = 0;
    *word_w = 0;
    while (txt[i] != 0) {
        int32_t lw = fast ? fmt_txt_adv_width(m, letter, gid, letter_next, gid_next)
                          : nu_font_get_glyph_width(font, letter, letter_next);
        cur_w += lw;
        if (lw > 0) cur_w += letter_space;
        // Spacing after the last letter does not count against the limit. With 10-pixel letters,
        // no spacing and a limit of 25, "abcd" overflows at c: break_index is 2 and the width
        // stays at 20. A forced call returns 2, any other 0.
        if (break_index == NO_BREAK && cur_w - letter_space > max_width) break_index = i;
        if (is_break_char(letter)) {
            // A break character is not part of the word before it. When it comes first it forms a
            // word of its own, and its width must be stored here because the loop ends at once.
            if (i == 0 && break_index == NO_BREAK) *word_w = cur_w;
            break;
        }
        if (break_index == NO_BREAK) *word_w = cur_w;
        // A word ends after a CJK letter and also before one. 0x2E80 is the lowest letter of the
        // ranges, so most other text skips the full test.
        bool cjk = (letter >= 0x2E80 && nu_text_is_cjk(letter)) || (letter_next >= 0x2E80 && nu_text_is_cjk(letter_next));
        i = i_next;
        word_len++;
        if (cjk) break;
        i_next = i_next_next;
        letter = letter_next;
        // After a 0 nothing more is decoded, which keeps the look-ahead from running past the
        // terminator.
        letter_next = letter == 0 ? 0 : utf8_next_inline(txt, &i_next_next);
        if (fast) gid = gid_next, gid_next = fmt_txt_adv_gid(m, letter_next);
    }
    if (break_index == NO_BREAK) {
        // A leading break character has to be consumed, or the caller would make no progress. For
        // \r\n after a word the \r is taken along, so nu_text_find_line_end finds the \n and
        // swallows it.
        if (word_len == 0 || (letter == '\r' && letter_next == '\n')) i = i_next;
        return i;
    }
    if (!force) {
        *word_w = 0;
        return 0;
    }
    return break_index;
}

// Returns the bytes of one line, including the line break that ends it, and at least 1 for text
// that is not empty. With EXPAND or FIT only explicit breaks count, and a used width of -1 says
// that nothing was measured.
uint32_t nu_text_find_line_end(const char *txt, const nu_font_t *font, int32_t letter_space, int32_t max_width,
                               int32_t *used_width, uint32_t flag) {
    if (used_width != NULL) *used_width = 0;
    if (txt == NULL || txt[0] == 0 || font == NULL) return 0;
    if (flag & (NU_TEXT_FLAG_EXPAND | NU_TEXT_FLAG_FIT)) {
        uint32_t i = 0;
        while (txt[i] != 0 && txt[i] != '\n' && txt[i] != '\r') i++;
        if (txt[i] == '\r' && txt[i + 1] == '\n') i += 2;
        else if (txt[i] != 0) i++;
        if (used_width != NULL) *used_width = -1;
        return i;
    }
    uint32_t i = 0;
    int32_t line_w = 0;
    fmt_txt_adv_t m;
    const fmt_txt_adv_t *measure = fmt_txt_adv_init(&m, font) ? &m : NULL;
    while (txt[i] != 0 && max_width > 0) {
        int32_t word_w = 0;
        // Only the first word may be cut; a later one that does not fit moves whole to the next
        // line.
        uint32_t advance = next_word(txt + i, font, measure, letter_space, max_width, &word_w, i == 0);
        max_width -= word_w;
        line_w += word_w;
        if (advance == 0) break;
        i += advance;
        if (txt[0] == '\n' || txt[0] == '\r') break;
        if (txt[i] == '\n' || txt[i] == '\r') {
            i++;
            break;
        }
    }
    // Not even one letter fitted, or max_width was 0 or less. One letter is taken anyway, or a
    // caller looping over lines would not end.
    if (i == 0) {
        uint32_t letter = nu_text_utf8_next(txt, &i);
        if (used_width != NULL) {
            uint32_t peek = i;
            *used_width = nu_font_get_glyph_width(font, letter, nu_text_utf8_next(txt, &peek));
        }
    } else if (used_width != NULL) {
        *used_width = line_w;
    }
    return i;
}

// The width of a text in a bitmap font without fallback.
static int32_t fmt_txt_width(const fmt_txt_adv_t *m, const char *txt, uint32_t length, int32_t letter_space) {
    int32_t width = 0;
    uint32_t i = 0;
    uint32_t letter = nu_text_utf8_next(txt, &i);
    uint32_t gid = fmt_txt_adv_gid(m, letter);
    while (letter != 0) {
        uint32_t j = i;
        uint32_t next = (uint8_t)txt[j] < 0x80 ? (uint8_t)txt[j++] : nu_text_utf8_next(txt, &j);
        uint32_t gid_next = fmt_txt_adv_gid(m, next);
        int32_t w = fmt_txt_adv_width(m, letter, gid, next, gid_next);
        if (w > 0) width += w + letter_space;
        // length is in bytes and i is the end of the current letter. The test comes after
        // measuring, so the last letter is still kerned against the one behind it, even if that
        // lies beyond length.
        if (i >= length) break;
        letter = next;
        gid = gid_next;
        i = j;
    }
    return width;
}

int32_t nu_text_get_width(const char *txt, uint32_t length, const nu_font_t *font, int32_t letter_space) {
    if (txt == NULL || font == NULL || txt[0] == 0 || length == 0) return 0;
    int32_t width = 0;
    fmt_txt_adv_t m;
    if (fmt_txt_adv_init(&m, font)) {
        width = fmt_txt_width(&m, txt, length, letter_space);
    } else {
        uint32_t i = 0;
        uint32_t letter = nu_text_utf8_next(txt, &i);
        // Each letter is decoded once: the one after it is carried over.
        while (letter != 0) {
            uint32_t j = i;
            uint32_t next = nu_text_utf8_next(txt, &j);
            int32_t w = nu_font_get_glyph_width(font, letter, next);
            if (w > 0) width += w + letter_space;
            if (i >= length) break;
            letter = next;
            i = j;
        }
    }
    // Each visible letter added its spacing, and the last one has no neighbour: three 10-pixel
    // letters with spacing 2 give 36 - 2 = 34.
    if (width > 0) width -= letter_space;
    return width;
}

void nu_text_get_size(nu_point_t *size_res, const char *txt, const nu_font_t *font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, uint32_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (txt == NULL || font == NULL) return;
    if (flag & NU_TEXT_FLAG_EXPAND) max_width = NU_COORD_MAX;
    int32_t line_h = font->line_height;
    int64_t h = 0;
    int32_t w = 0;
    uint32_t start = 0;
    while (txt[start] != 0) {
        // The height is summed in 64 bits, so this test can stop before the result would no longer
        // fit the 32-bit size.
        if (h + line_h + line_space > INT32_MAX) break;
        h += line_h + line_space;
        uint32_t n = nu_text_find_line_end(txt + start, font, letter_space, max_width, NULL, flag);
        // The line is measured again because the width from nu_text_find_line_end can include
        // trailing spacing, or be -1.
        int32_t lw = nu_text_get_width(txt + start, n, font, letter_space);
        if (lw > w) w = lw;
        start += n;
    }
    // A closing line break opens one more, empty line. With height 20 and spacing 4, "a\n" gives
    // 24 + 24 - 4 = 44, the same as "a\nb"; an empty text gives 20.
    if (start > 0 && (txt[start - 1] == '\n' || txt[start - 1] == '\r')) h += line_h + line_space;
    if (h == 0) h = line_h;
    else h -= line_space;
    size_res->x = w;
    size_res->y = (int32_t)h;
}

// pos counts letters, and one past the end appends. The buffer must already have room for both
// texts and the terminator, and ins_txt must not lie inside it.
void nu_text_insert_at(char *txt_buf, uint32_t pos, const char *ins_txt) {
    if (txt_buf == NULL || ins_txt == NULL) return;
    size_t ins_len = strlen(ins_txt);
    if (ins_len == 0) return;
    size_t old_len = strlen(txt_buf);
    uint32_t at = nu_text_utf8_byte_index(txt_buf, pos);
    // The tail moves first, with its terminator (the + 1), to open the gap; the areas can overlap,
    // hence memmove.
    memmove(txt_buf + at + ins_len, txt_buf + at, old_len - at + 1);
    memcpy(txt_buf + at, ins_txt, ins_len);
}

// Position and length count letters, and a range reaching past the end removes up to the
// terminator. For "aébc" with pos 1 and len 2, bytes 1 to 3 go and "ac" remains.
void nu_text_remove_range(char *txt, uint32_t pos, uint32_t len) {
    if (txt == NULL) return;
    size_t old_len = strlen(txt);
    uint32_t start = nu_text_utf8_byte_index(txt, pos);
    uint32_t end = nu_text_utf8_byte_index(txt, pos + len);
    memmove(txt + start, txt + end, old_len - end + 1);
}

char *nu_text_vformat_alloc(const char *fmt, va_list args) {
    va_list copy;
    // The first pass only finds the length and uses up its argument list, so it works on a copy
    // and leaves args for the second. The caller owns the returned buffer.
    va_copy(copy, args);
    int n = nu_vformat_string(NULL, 0, fmt, copy);
    va_end(copy);
    char *buf = static_cast<char *>(nu_malloc((size_t)n + 1));
    nu_vformat_string(buf, (size_t)n + 1, fmt, args);
    return buf;
}

// AUTO turns into LEFT whatever the direction and the text; other alignments pass through
// unchanged.
uint8_t nu_bidi_calculate_align(uint8_t align, uint8_t base_dir, const char *txt) {
    return align == NU_TEXT_ALIGN_AUTO ? (uint8_t)NU_TEXT_ALIGN_LEFT : align;
}
