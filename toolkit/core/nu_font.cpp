// Font front end, the built-in bitmap format and image fonts.
#include "toolkit/core/nu_font.h"
#include "toolkit/core/nu_containers.h"
#include "toolkit/core/nu_math.h"
#include <emmintrin.h>
#include <string.h>

// Turns letters into glyph metrics and pixels. A lookup walks a font and its fallbacks, and the
// font that answers is stored in resolved_font; the bitmap request goes to that font, so a
// descriptor must be filled by a lookup first. Two kinds of font supply the callbacks: packed
// bitmap tables, expanded to one opacity byte per pixel, and image fonts, which ask a user
// callback for an image source. The built-in records share root words and must be filled by
// nu_font_builtin_setup before use.
static_assert(sizeof(nu_font_t) * 3 <= sizeof(kl_state.roots.toolkit_fonts), "font records fit the root words");

// A fallback chain longer than this is taken to loop (a script can make one).
#define FALLBACK_DEPTH_MAX 16

// Whether every font that a glyph lookup of `font` can reach through its
// fallback chain takes its glyphs from the built-in bitmap tables (or has no
// lookup): measuring a text in it then only reads those tables. Any other
// lookup may be a script's callback, whose calls a script can see.
bool nu_font_lookup_is_builtin(const nu_font_t *font) {
    // The depth limit matches the one in nu_font_get_glyph_dsc, so the fonts tested are those a
    // lookup can call. A NULL font gives true.
    for (int depth = 0; font != NULL && depth < FALLBACK_DEPTH_MAX; font = font->fallback, depth++)
        if (font->get_glyph_dsc != NULL && font->get_glyph_dsc != nu_font_get_glyph_dsc_fmt_txt) return false;
    return true;
}

// A real glyph anywhere in the chain wins over a placeholder, and the first placeholder wins over
// the plain box at the end. Only that box returns false, yet its metrics are still usable for
// layout.
bool nu_font_get_glyph_dsc(const nu_font_t *font, nu_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t letter_next) {
    NU_CHECK_NULL(font);
    NU_CHECK_NULL(dsc);
    // A bitmap font of its own, the usual case: its lookup straight away.
    if (font->fallback == NULL && font->get_glyph_dsc == nu_font_get_glyph_dsc_fmt_txt &&
        nu_font_get_glyph_dsc_fmt_txt(font, dsc, letter, font->kerning == NU_FONT_KERNING_NONE ? 0 : letter_next)) {
        dsc->resolved_font = font;
        return true;
    }
    // Also reached when the quick path found nothing. The descriptor may arrive uninitialised, as
    // from nu_font_get_glyph_width, and a failed lookup must leave no font for the bitmap call to
    // follow.
    dsc->resolved_font = NULL;
    const nu_font_t *placeholder = NULL;
    int depth = 0;
    for (const nu_font_t *f = font; f != NULL && depth < FALLBACK_DEPTH_MAX; f = f->fallback, depth++) {
        // Kerning is switched off per font by hiding the next letter: the built-in lookup skips
        // kerning when it is 0.
        uint32_t next = f->kerning == NU_FONT_KERNING_NONE ? 0 : letter_next;
        if (f->get_glyph_dsc == NULL || !f->get_glyph_dsc(f, dsc, letter, next)) continue;
        if (!dsc->is_placeholder) {
            dsc->resolved_font = f;
            return true;
        }
        // The search goes on, since a later fallback may have the real glyph.
        if (placeholder == NULL) placeholder = f;
    }
    if (placeholder != NULL) {
        uint32_t next = placeholder->kerning == NU_FONT_KERNING_NONE ? 0 : letter_next;
        // Later fonts may have written over the descriptor, so the placeholder's font is asked
        // again to refill it.
        placeholder->get_glyph_dsc(placeholder, dsc, letter, next);
        dsc->resolved_font = placeholder;
        return true;
    }
    // A line height of 16 gives a box 16 high and 8 wide with an advance of 10.
    dsc->box_h = (uint16_t)font->line_height;
    dsc->box_w = (uint16_t)(font->line_height / 2);
    dsc->adv_w = (uint16_t)(dsc->box_w + 2);
    dsc->ofs_x = 0;
    dsc->ofs_y = 0;
    dsc->format = NU_FONT_GLYPH_FORMAT_A1;
    dsc->is_placeholder = 1;
    return false;
}

const void *nu_font_get_glyph_bitmap(nu_font_glyph_dsc_t *dsc, uint32_t letter, nu_draw_buf_t *draw_buf) {
    NU_CHECK_NULL(dsc);
    const nu_font_t *f = dsc->resolved_font;
    // A failed lookup leaves resolved_font NULL, and an emptied image font has no bitmap callback;
    // both end here.
    if (f == NULL || f->get_glyph_bitmap == NULL) return NULL;
    return f->get_glyph_bitmap(dsc, letter, draw_buf);
}

// Letters that take no room; a tab is the exception below 32: it measures
// as two spaces.
bool nu_font_is_zero_width(uint32_t c) {
    // Quick exit for the bulk of text: no letter from 32 up to 0x061B is in the list below.
    if (c >= 32 && c < 0x061C) return false;
    return (c < 32 && c != '\t') || c == 0x061C || c == 0x115F || c == 0x1160 || (c >= 0x180B && c <= 0x180E) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) ||
           c == 0xFEFF || c == 0xF8FF;
}

uint16_t nu_font_get_glyph_width(const nu_font_t *font, uint32_t letter, uint32_t letter_next) {
    NU_CHECK_NULL(font);
    if (nu_font_is_zero_width(letter)) return 0;
    nu_font_glyph_dsc_t g;
    // The result is ignored on purpose: a missing letter still takes the width of its substitute
    // box.
    nu_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

void nu_font_set_kerning(nu_font_t *font, int kerning) {
    NU_CHECK_NULL(font);
    // The field is one bit wide, so only the lowest bit counts: 1 turns kerning off, 2 leaves it
    // on.
    font->kerning = kerning & 1;
}

int32_t nu_font_get_line_height(const nu_font_t *font) {
    NU_CHECK_NULL(font);
    return font->line_height;
}

const nu_font_t *nu_font_default(void) { return &nu_font_montserrat_14; }

// The built-in format.

static int unicode_compare(const void *key, const void *el) {
    // Both values are widened to int first, so the difference cannot wrap.
    return (int)*static_cast<const uint16_t *>(key) - (int)*static_cast<const uint16_t *>(el);
}

// Returns 0 for "no glyph", so id 0 can never be a usable glyph. The first range that contains the
// letter decides: a miss in its list ends the search without trying later ranges.
uint32_t nu_font_fmt_txt_find_glyph_id(const nu_font_t *font, uint32_t letter) {
    if (letter == 0) return 0;
    const nu_font_fmt_txt_dsc_t *fd = static_cast<const nu_font_fmt_txt_dsc_t *>(font->dsc);
    for (uint32_t i = 0; i < fd->cmap_num; i++) {
        const nu_font_fmt_txt_cmap_t *m = &fd->cmaps[i];
        // The unsigned subtraction tests both ends at once. With range_start 32, letter 65 gives
        // 33, while letter 10 wraps to 4294967274 and fails the length test.
        uint32_t rcp = letter - m->range_start;
        if (rcp >= m->range_length) continue;
        switch (m->type) {
        case NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return m->glyph_id_start + rcp;
        case NU_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
            if (rcp >= m->list_length) return 0;
            return m->glyph_id_start + static_cast<const uint8_t *>(m->glyph_id_ofs_list)[rcp];
        case NU_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case NU_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            // The cast loses nothing, because range_length is 16 bits wide and rcp is below it.
            // The list holds offsets from range_start, not letters, and must be in ascending order
            // for the binary search.
            uint16_t key = (uint16_t)rcp;
            const uint16_t *hit = static_cast<const uint16_t *>(
                nu_binary_search(&key, m->unicode_list, m->list_length, sizeof(uint16_t), unicode_compare));
            if (hit == NULL) return 0;
            uint32_t k = (uint32_t)(hit - m->unicode_list);
            // With the list {0, 5, 9} and glyph_id_start 100, offset 5 is found at k = 1: the tiny
            // form gives glyph 101, the full form adds the second entry of the offset list
            // instead.
            if (m->type == NU_FONT_FMT_TXT_CMAP_SPARSE_TINY) return m->glyph_id_start + k;
            return m->glyph_id_start + static_cast<const uint16_t *>(m->glyph_id_ofs_list)[k];
        }
        default: return 0;
        }
    }
    return 0;
}

static int pair8_compare(const void *key, const void *el) {
    const uint8_t *k = static_cast<const uint8_t *>(key), *e = static_cast<const uint8_t *>(el);
    // Orders by the left glyph, then the right; the pair table must be sorted the same way.
    return k[0] != e[0] ? (int)k[0] - (int)e[0] : (int)k[1] - (int)e[1];
}

static int pair16_compare(const void *key, const void *el) {
    const uint16_t *k = static_cast<const uint16_t *>(key), *e = static_cast<const uint16_t *>(el);
    return k[0] != e[0] ? (int)k[0] - (int)e[0] : (int)k[1] - (int)e[1];
}

// Needs a non-NULL kern_dsc, and for class kerning both ids must lie within the mapping tables, as
// nothing checks them here. The result is unscaled; the caller applies kern_scale.
int8_t nu_font_fmt_txt_kern_value(const nu_font_fmt_txt_dsc_t *fd, uint32_t gid_left, uint32_t gid_right) {
    if (fd->kern_classes) {
        const nu_font_fmt_txt_kern_classes_t *kc = static_cast<const nu_font_fmt_txt_kern_classes_t *>(fd->kern_dsc);
        uint8_t l = kc->left_class_mapping[gid_left], r = kc->right_class_mapping[gid_right];
        if (l == 0 || r == 0) return 0;
        // Classes count from 1, with 0 meaning no kerning, and the table is stored row by row per
        // left class. With 10 right classes, l = 3 and r = 4 read entry 2 * 10 + 3 = 23.
        return kc->class_pair_values[(l - 1) * kc->right_class_cnt + (r - 1)];
    }
    const nu_font_fmt_txt_kern_pair_t *kp = static_cast<const nu_font_fmt_txt_kern_pair_t *>(fd->kern_dsc);
    if (kp->glyph_ids_size == 0) {
        // Without this test a large id would be cut to another glyph's: 300 would search as 44.
        if (gid_left > 0xFF || gid_right > 0xFF) return 0;
        uint8_t key[2] = {(uint8_t)gid_left, (uint8_t)gid_right};
        const uint8_t *hit =
            static_cast<const uint8_t *>(nu_binary_search(key, kp->glyph_ids, kp->pair_cnt, 2, pair8_compare));
        // The pointer difference counts single ids, two to a pair, so a hit at offset 6 is pair 3.
        return hit == NULL ? 0 : kp->values[(hit - static_cast<const uint8_t *>(kp->glyph_ids)) / 2];
    }
    if (kp->glyph_ids_size == 1) {
        if (gid_left > 0xFFFF || gid_right > 0xFFFF) return 0;
        uint16_t key[2] = {(uint16_t)gid_left, (uint16_t)gid_right};
        const uint16_t *hit =
            static_cast<const uint16_t *>(nu_binary_search(key, kp->glyph_ids, kp->pair_cnt, 4, pair16_compare));
        return hit == NULL ? 0 : kp->values[(hit - static_cast<const uint16_t *>(kp->glyph_ids)) / 2];
    }
    return 0;
}

// The glyph id, with the common case (a letter of a plain first range) inline.
static inline uint32_t glyph_id_of(const nu_font_t *font, const nu_font_fmt_txt_dsc_t *fd, uint32_t letter) {
    const nu_font_fmt_txt_cmap_t *m = fd->cmaps;
    // Gives the same answer as the full search, which also tries the first range first and rejects
    // letter 0.
    if (fd->cmap_num > 0 && m->type == NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY && letter != 0 &&
        letter - m->range_start < m->range_length)
        return m->glyph_id_start + (letter - m->range_start);
    return nu_font_fmt_txt_find_glyph_id(font, letter);
}

// Fills the metrics but leaves resolved_font to the caller. False means no glyph, which lets the
// caller try a fallback; the descriptor is then untouched.
bool nu_font_get_glyph_dsc_fmt_txt(const nu_font_t *font, nu_font_glyph_dsc_t *dsc, uint32_t letter,
                                   uint32_t letter_next) {
    bool tab = letter == '\t';
    // A tab borrows the space glyph; its advance and box width are doubled below.
    if (tab) letter = ' ';
    const nu_font_fmt_txt_dsc_t *fd = static_cast<const nu_font_fmt_txt_dsc_t *>(font->dsc);
    uint32_t gid = glyph_id_of(font, fd, letter);
    if (gid == 0) return false;
    int32_t kv = 0;
    if (fd->kern_dsc != NULL && letter_next != 0) {
        uint32_t gid_next = glyph_id_of(font, fd, letter_next);
        if (gid_next != 0 && fd->kern_classes) {
            // Class kerning, the built-in fonts' kind, inline.
            const nu_font_fmt_txt_kern_classes_t *kc = static_cast<const nu_font_fmt_txt_kern_classes_t *>(fd->kern_dsc);
            uint32_t l = kc->left_class_mapping[gid], r = kc->right_class_mapping[gid_next];
            if (l != 0 && r != 0) kv = kc->class_pair_values[(l - 1) * kc->right_class_cnt + (r - 1)];
        } else if (gid_next != 0) {
            kv = nu_font_fmt_txt_kern_value(fd, gid, gid_next);
        }
    }
    const nu_font_fmt_txt_glyph_dsc_t *g = &fd->glyph_dsc[gid];
    int32_t adv = g->adv_w;
    if (tab) adv *= 2;
    // Advances are stored in sixteenths of a pixel, and the kerning product is shifted down to the
    // same unit; adding 8 rounds to the nearest pixel. With adv 155, kv -10 and scale 16: -10 +
    // 155 + 8 = 153, which gives 9 pixels instead of 10 without kerning.
    int32_t adv_px = (((kv * (int32_t)fd->kern_scale) >> 4) + adv + 8) >> 4;
    // A negative advance would turn into a huge one in the unsigned field.
    dsc->adv_w = (uint16_t)(adv_px < 0 ? 0 : adv_px);
    dsc->box_w = (uint16_t)(tab ? g->box_w * 2 : g->box_w);
    dsc->box_h = g->box_h;
    dsc->ofs_x = g->ofs_x;
    dsc->ofs_y = g->ofs_y;
    // Works because the A1, A2, A4 and A8 format values equal their bits per pixel.
    dsc->format = (uint8_t)fd->bpp;
    dsc->is_placeholder = 0;
    // Kept so that the bitmap call need not search for the letter again.
    dsc->glyph_index = gid;
    return true;
}

// A glyph's packed pixels (rows run on bit by bit, high bits first) as one
// opacity byte each.
template <uint32_t BPP>
static constexpr uint8_t glyph_opa(uint32_t v) {
    // Stretches the value so that the largest one becomes 255: 3 * 0x55 for two bits, 15 * 17 for
    // four. A four-bit 8 becomes 136.
    return BPP == 1 ? (uint8_t)(v ? 0xFF : 0) : BPP == 2 ? (uint8_t)(v * 0x55) : BPP == 4 ? (uint8_t)(v * 17) : (uint8_t)v;
}

// The opacity bytes of every packed byte, for the whole bytes of a row.
template <uint32_t BPP>
struct glyph_byte_table_t {
    uint8_t px[256][8 / BPP];
    constexpr glyph_byte_table_t() : px() {
        // The leftmost pixel sits in the highest bits. At four bits per pixel, 0xA3 becomes the
        // two opacities 170 and 51.
        for (uint32_t b = 0; b < 256; b++)
            for (uint32_t k = 0; k < 8 / BPP; k++) px[b][k] = glyph_opa<BPP>((b >> (8 - BPP * (k + 1))) & ((1u << BPP) - 1));
    }
};

// The source is one bit stream in which a row may start in the middle of a byte. The target needs
// stride * h bytes with stride at least w; padding bytes are left as they were.
template <uint32_t BPP>
static void unpack_glyph(const uint8_t *src, uint8_t *dst, uint32_t w, uint32_t h, uint32_t stride) {
    static constexpr glyph_byte_table_t<BPP> table;
    const uint32_t per_byte = 8 / BPP;
    if (stride == w) {
        // Rows without padding: the pixels are one run, as they are packed.
        uint32_t n = w * h, bytes = n / per_byte, i = 0;
        if (BPP == 4) {
            // Eight packed bytes into sixteen opacities per store: the blend
            // reads the mask right after, and a read over many small stores
            // still in flight waits for all of them.
            const __m128i low = _mm_set1_epi8(0x0F);
            for (; i + 8 <= bytes; i += 8) {
                __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i));
                // The shift works on 16-bit lanes, so bits of the neighbouring byte slide in; the
                // mask removes them.
                __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low), lo = _mm_and_si128(b, low);
                __m128i v = _mm_unpacklo_epi8(hi, lo);  // the high nibble is the first pixel
                // Each byte holds at most 15, so the shift stays within it and the result equals v
                // * 17, as in the table: 0x0A becomes 0xAA.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * 2), _mm_or_si128(v, _mm_slli_epi16(v, 4)));
            }
        }
        // Takes over where the wide loop stopped, or does all the work at other depths.
        for (; i < bytes; i++) memcpy(dst + i * per_byte, table.px[src[i]], per_byte);
        // The last byte may be only partly used. 35 four-bit pixels fill 17 bytes and leave one
        // pixel, read from the high half of the next; without a remainder that byte is not
        // touched.
        if (n % per_byte != 0) memcpy(dst + bytes * per_byte, table.px[src[bytes]], n % per_byte);
        return;
    }
    // The unused low bits of the last byte read, carried from row to row. At four bits and w = 5,
    // the first row ends on a high half and the second starts with the low half.
    uint32_t acc = 0, bits = 0;
    for (uint32_t y = 0; y < h; y++) {
        uint8_t *row = dst + (size_t)y * stride;
        uint32_t x = 0;
        for (; x < w && bits != 0; x++) {
            bits -= BPP;
            row[x] = glyph_opa<BPP>((acc >> bits) & ((1u << BPP) - 1));
        }
        // Either the carried bits are used up here, so src is at a byte boundary, or the row is
        // already full and both remaining loops do nothing.
        for (; x + per_byte <= w; x += per_byte) memcpy(row + x, table.px[*src++], per_byte);
        for (; x < w; x++) {
            // Fetches a byte only when no pixel is left over, so nothing is read past the last one
            // needed.
            if (bits < BPP) acc = (acc << 8) | *src++, bits += 8;
            bits -= BPP;
            row[x] = glyph_opa<BPP>((acc >> bits) & ((1u << BPP) - 1));
        }
    }
}

// Returns draw_buf itself once it holds the opacities, or NULL when there is nothing to draw or
// the buffer does not fit.
const void *nu_font_get_bitmap_fmt_txt(nu_font_glyph_dsc_t *dsc, uint32_t letter, nu_draw_buf_t *draw_buf) {
    if (letter == '\t') letter = ' ';
    const nu_font_t *font = dsc->resolved_font;
    if (font == NULL || draw_buf == NULL) return NULL;
    const nu_font_fmt_txt_dsc_t *fd = static_cast<const nu_font_fmt_txt_dsc_t *>(font->dsc);
    // The glyph found by the lookup that filled the descriptor, unless it has none.
    uint32_t gid = dsc->glyph_index != 0 ? dsc->glyph_index : nu_font_fmt_txt_find_glyph_id(font, letter);
    if (gid == 0) return NULL;
    const nu_font_fmt_txt_glyph_dsc_t *g = &fd->glyph_dsc[gid];
    uint32_t w = g->box_w, h = g->box_h;
    // A glyph without area, such as a blank, has metrics but no pixels.
    if (w * h == 0 || fd->bitmap_format != NU_FONT_FMT_TXT_PLAIN) return NULL;
    uint32_t bpp = fd->bpp;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return NULL;
    uint32_t stride = nu_draw_buf_width_to_stride(w, NU_COLOR_FORMAT_A8);
    if (stride < w) stride = w;
    // The product is taken in 64 bits so it cannot wrap, and it is checked before the first write.
    if ((uint64_t)stride * h > draw_buf->data_size || draw_buf->data == NULL) return NULL;
    // bitmap_index counts bytes, so each glyph starts at a byte boundary even though its rows need
    // not.
    const uint8_t *src = fd->glyph_bitmap + g->bitmap_index;
    switch (bpp) {
    case 1: unpack_glyph<1>(src, draw_buf->data, w, h, stride); break;
    case 2: unpack_glyph<2>(src, draw_buf->data, w, h, stride); break;
    case 4: unpack_glyph<4>(src, draw_buf->data, w, h, stride); break;
    default: unpack_glyph<8>(src, draw_buf->data, w, h, stride); break;
    }
    return draw_buf;
}

// Image fonts.

static bool imgfont_get_glyph_dsc(const nu_font_t *font, nu_font_glyph_dsc_t *dsc, uint32_t letter,
                                  uint32_t letter_next) {
    NU_CHECK_NULL(font);
    const nu_imgfont_dsc_t *d = static_cast<const nu_imgfont_dsc_t *>(font->dsc);
    NU_CHECK(d != NULL, "image font has no data");
    if (d->path_cb == NULL) return false;
    int32_t offset_y = 0;
    const void *src = d->path_cb(font, letter, letter_next, &offset_y, d->user_data);
    if (src == NULL) return false;
    nu_image_header_t header;
    // An image whose header cannot be read counts as a missing glyph, so a fallback font gets its
    // turn.
    if (nu_image_decoder_get_info(src, &header) != NU_RESULT_OK) return false;
    // The advance is just the image width; no spacing is added.
    dsc->box_w = dsc->adv_w = (uint16_t)header.w;
    dsc->box_h = (uint16_t)header.h;
    dsc->ofs_x = 0;
    dsc->ofs_y = (int16_t)offset_y;
    dsc->format = NU_FONT_GLYPH_FORMAT_IMAGE;
    dsc->is_placeholder = 0;
    return true;
}

static const void *imgfont_get_glyph_bitmap(nu_font_glyph_dsc_t *dsc, uint32_t letter, nu_draw_buf_t *draw_buf) {
    const nu_font_t *font = dsc->resolved_font;
    NU_CHECK_NULL(font);
    const nu_imgfont_dsc_t *d = static_cast<const nu_imgfont_dsc_t *>(font->dsc);
    NU_CHECK(d != NULL, "image font has no data");
    if (d->path_cb == NULL) return NULL;
    int32_t offset_y = 0;
    // Hands back the image source rather than draw_buf, which stays unused. The offset is dropped,
    // since the lookup already put it in the descriptor.
    return d->path_cb(font, letter, 0, &offset_y, d->user_data);
}

nu_font_t *nu_imgfont_create(uint16_t height, nu_imgfont_get_path_cb_t path_cb, void *user_data) {
    nu_imgfont_dsc_t *d = static_cast<nu_imgfont_dsc_t *>(nu_malloc_zeroed(sizeof(nu_imgfont_dsc_t)));
    d->path_cb = path_cb;
    d->user_data = user_data;
    d->font.get_glyph_dsc = imgfont_get_glyph_dsc;
    d->font.get_glyph_bitmap = imgfont_get_glyph_bitmap;
    d->font.line_height = height;
    // The record points at itself: font is the first member, so both addresses are equal.
    // Destroying relies on this to recognise an image font. Zeroed memory leaves the fallback
    // empty and kerning on.
    d->font.dsc = d;
    return &d->font;
}

// The record is emptied, not freed: a script or a style may still hold it.
// Without callbacks it gives no glyphs and keeps the path callback's data no
// longer alive; destroying it again, or a font of another kind, does nothing.
void nu_imgfont_destroy(nu_font_t *font) {
    NU_CHECK_NULL(font);
    if (font->get_glyph_dsc != imgfont_get_glyph_dsc || font->dsc != font) return;
    nu_imgfont_dsc_t *d = reinterpret_cast<nu_imgfont_dsc_t *>(font);
    d->path_cb = NULL;
    d->user_data = NULL;
    font->get_glyph_dsc = NULL;
    font->get_glyph_bitmap = NULL;
    font->dsc = NULL;
    // line_height stays, so text in an emptied font still measures with the substitute box: a
    // height of 20 gives an advance of 12.
    font->fallback = NULL;
}

// The built-in fonts' records: filled once per process into the root words.
static void builtin_fill(nu_font_t *f, const nu_font_fmt_txt_dsc_t *dsc, int32_t line_height) {
    // Clears the fallback and kerning setting too, so filling a record again drops what was set on
    // it.
    memset(f, 0, sizeof *f);
    f->get_glyph_dsc = nu_font_get_glyph_dsc_fmt_txt;
    f->get_glyph_bitmap = nu_font_get_bitmap_fmt_txt;
    f->line_height = line_height;
    f->base_line = 3;
    f->subpx = NU_FONT_SUBPX_NONE;
    f->underline_position = -1;
    f->underline_thickness = 1;
    f->dsc = dsc;
}

void nu_font_builtin_setup(void) {
    builtin_fill(&nu_font_montserrat_12, &nu_font_montserrat_12_dsc, 15);
    builtin_fill(&nu_font_montserrat_14, &nu_font_montserrat_14_dsc, 16);
    builtin_fill(&nu_font_montserrat_16, &nu_font_montserrat_16_dsc, 18);
}
