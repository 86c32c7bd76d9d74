// Binary font file loader. The file is outside input: every length, count,
// offset and bit field is checked against the bytes that hold it before it
// is used or allocated for; any fault gives null with nothing kept and the
// file closed.
#include "toolkit/core/nu_binfont.h"
#include "toolkit/core/nu_fs.h"
#include "core/nlr.h"
#include "core/gc.h"
#include <string.h>

// Larger files cannot be fonts of this format: bitmaps total under 1 MiB.
#define FONT_FILE_MAX (4u << 20)

namespace {
// A borrowed view of bytes and their length. The parser makes one for each section after the
// header, so offsets count from the section's start and checks stop at its end.
struct reader_t {
    const uint8_t *data;
    uint32_t size;
};

// The offset is tested first, so the subtraction cannot wrap. The 64-bit arguments let callers
// pass products of file values without overflow. With size 100, offset 96 and 8 bytes wanted, only
// 4 are left and the answer is false.
inline bool has(const reader_t &r, uint64_t off, uint64_t n) { return off <= r.size && n <= r.size - off; }
// This reader and the two below check nothing: the range must have passed has() first. The wider
// ones build little-endian values byte by byte, so any alignment will do.
inline uint8_t u8(const reader_t &r, uint32_t off) { return r.data[off]; }
inline uint16_t u16(const reader_t &r, uint32_t off) { return (uint16_t)(r.data[off] | (r.data[off + 1] << 8)); }
inline uint32_t u32(const reader_t &r, uint32_t off) { return u16(r, off) | ((uint32_t)u16(r, off + 2) << 16); }

// A section at `off` with `tag`: its whole length, or 0 when it is missing,
// mistagged or runs past the file.
uint32_t section(const reader_t &r, uint32_t off, const char *tag) {
    // Each section opens with a 4-byte length and a 4-byte tag, which must be present before
    // either is read.
    if (!has(r, off, 8)) return 0;
    uint32_t len = u32(r, off);
    // The length counts its own 8-byte opening, so a smaller one is refused; the next section is
    // found by adding this length.
    if (memcmp(r.data + off + 4, tag, 4) != 0 || len < 8 || !has(r, off, len)) return 0;
    return len;
}

// Bits of a glyph record, most significant first, never past its end.
struct bits_t {
    const uint8_t *p;
    uint64_t nbits;
    uint64_t pos;
    // Once set it stays set, so a caller can read several fields and test it once at the end.
    bool fail;
    uint32_t get(uint32_t n) {
        // A refused read returns 0 and leaves pos where it was.
        if (n > 32 || pos + n > nbits) {
            fail = true;
            return 0;
        }
        uint64_t v = 0;
        // With a first byte of 0xA0, which is 1010 0000, get(3) gives binary 101, so 5, and leaves
        // pos at 3.
        for (uint32_t i = 0; i < n; i++, pos++) v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1);
        return (uint32_t)v;
    }
};

inline int32_t sign_extend(uint32_t v, uint32_t bits) {
    if (bits == 0) return 0;
    if (bits >= 32) return (int32_t)v;
    // Flipping the sign bit and subtracting it spreads the sign. For 4 bits, 13 becomes 5 after
    // the flip, and 5 - 8 is -3. Widths 0 and 32 are handled above because the mask or the shift
    // would not work for them.
    uint32_t m = 1u << (bits - 1);
    return (int32_t)((v ^ m) - m);
}

struct close_hook_t {
    // Must stay the first member: close_on_unwind receives a pointer to it and casts that back to
    // the whole record.
    kl_unwind_hook_t hook;
    nu_fs_file_t *file;
};

void close_on_unwind(kl_unwind_hook_t *h) { nu_fs_file_close(reinterpret_cast<close_hook_t *>(h)->file); }
}  // namespace

static nu_font_t *binfont_parse(const reader_t &r);

// Reads the whole file into one buffer, lets binfont_parse copy what the font needs, then drops
// the buffer and closes the file. Nothing in the returned font points into the buffer.
nu_font_t *nu_binfont_create(const char *path) {
    NU_CHECK_NULL(path);
    nu_fs_file_t file;
    if (nu_fs_file_open(&file, path, NU_FS_MODE_RD) != NU_FS_RES_OK) return NULL;
    close_hook_t hook;
    hook.file = &file;
    // Pushed before the first allocation, since running out of memory or a failed check unwinds
    // past the close at the end.
    kl_unwind_hook_push(&hook.hook, close_on_unwind);
    nu_font_t *font = NULL;
    uint32_t size = 0;
    // The size comes from seeking to the end and asking for the position, so the file must be
    // wound back before the read.
    if (nu_fs_file_seek(&file, 0, NU_FS_SEEK_END) == NU_FS_RES_OK && nu_fs_file_tell(&file, &size) == NU_FS_RES_OK &&
        size >= 8 && size <= FONT_FILE_MAX && nu_fs_file_seek(&file, 0, NU_FS_SEEK_SET) == NU_FS_RES_OK) {
        uint8_t *data = static_cast<uint8_t *>(nu_malloc(size));
        uint32_t br = 0;
        // A short read is refused as well, because the parser takes size as the number of valid
        // bytes.
        if (nu_fs_file_read(&file, data, size, &br) == NU_FS_RES_OK && br == size) {
            reader_t r = {data, size};
            font = binfont_parse(r);
        }
        nu_free(data);
    }
    // The hook comes off before the ordinary close, so a later unwind cannot close the file again.
    kl_unwind_hook_pop(false);
    nu_fs_file_close(&file);
    return font;
}

// The glyphs, tables and descriptor are freed at once; the font record is
// emptied and left to the collector, since a script or a style may still
// hold it: without callbacks it gives no glyphs, and destroying it again
// does nothing. Only a font loaded from a file is destroyed: a built-in one
// in constant data, or one of another kind, is left alone.
void nu_binfont_destroy(nu_font_t *font) {
    // The callback tells which kind of font this is. A font refused while its header was still
    // being checked has no callback yet, so it also returns here and its two records are left to
    // the collector.
    if (font == NULL || font->dsc == NULL || font->get_glyph_dsc != nu_font_get_glyph_dsc_fmt_txt) return;
    void *head;
    // Zero means that the address is not in a heap block, which is how constant data is told
    // apart; head is only there to receive the block's start.
    if (kl_heap_block_containing(font, &head) == 0 || kl_heap_block_containing(font->dsc, &head) == 0) return;
    nu_font_fmt_txt_dsc_t *d = (nu_font_fmt_txt_dsc_t *)font->dsc;
    if (d->kern_dsc != NULL) {
        // The flag decides which type kern_dsc points to, so it must always be set together with
        // that pointer.
        if (d->kern_classes) {
            nu_font_fmt_txt_kern_classes_t *kc = (nu_font_fmt_txt_kern_classes_t *)d->kern_dsc;
            nu_free((void *)kc->class_pair_values);
            nu_free((void *)kc->left_class_mapping);
            nu_free((void *)kc->right_class_mapping);
        } else {
            nu_font_fmt_txt_kern_pair_t *kp = (nu_font_fmt_txt_kern_pair_t *)d->kern_dsc;
            nu_free((void *)kp->glyph_ids);
            nu_free((void *)kp->values);
        }
        nu_free((void *)d->kern_dsc);
    }
    if (d->cmaps != NULL) {
        // This also works on a half-built font: the map array starts zeroed, so lists not yet
        // loaded are null and nu_free passes over them.
        for (uint32_t i = 0; i < d->cmap_num; i++) {
            nu_free((void *)d->cmaps[i].unicode_list);
            nu_free((void *)d->cmaps[i].glyph_id_ofs_list);
        }
        nu_free((void *)d->cmaps);
    }
    nu_free((void *)d->glyph_bitmap);
    nu_free((void *)d->glyph_dsc);
    // The descriptor goes last among the blocks, since the pointers to the others are read from
    // it.
    nu_free(d);
    font->get_glyph_dsc = NULL;
    font->get_glyph_bitmap = NULL;
    font->release_glyph = NULL;
    font->dsc = NULL;
    font->fallback = NULL;
}

// Does no bounds check of its own, so the caller must have tested the range. A length of 0 yields
// the shared zero-size address, which nu_free accepts. Copying also gives 16-bit lists proper
// alignment when their file offset is odd.
static void *copy_block(const reader_t &r, uint32_t off, uint32_t n) {
    void *p = nu_malloc(n);
    memcpy(p, r.data + off, n);
    return p;
}

// Walks the sections in their fixed order, head, cmap, loca, glyf and an optional kern, each
// starting where the one before ends. Every block is hung on the descriptor as soon as it exists,
// so a failure at any later step can release it through nu_binfont_destroy.
static nu_font_t *binfont_parse(const reader_t &r) {
    nu_font_t *font = static_cast<nu_font_t *>(nu_malloc_zeroed(sizeof(nu_font_t)));
    nu_font_fmt_txt_dsc_t *d = static_cast<nu_font_fmt_txt_dsc_t *>(nu_malloc_zeroed(sizeof(nu_font_fmt_txt_dsc_t)));
    font->dsc = d;
#define FAIL()                        \
    do {                              \
        nu_binfont_destroy(font);     \
        return NULL;                  \
    } while (0)

    // head
    uint32_t head_len = section(r, 0, "head");
    // The fields read below reach up to byte 39 after the 8-byte opening, so this one test covers
    // them all.
    if (head_len < 8 + 40) FAIL();
    const uint32_t h = 8;
    uint16_t tables_count = u16(r, h + 4);
    uint16_t ascent = u16(r, h + 8);
    int16_t descent = (int16_t)u16(r, h + 10);
    uint16_t default_adv = u16(r, h + 22);
    uint16_t kern_scale = u16(r, h + 24);
    uint8_t loc_fmt = u8(r, h + 26), gid_fmt = u8(r, h + 27), adv_fmt = u8(r, h + 28), bpp = u8(r, h + 29);
    uint8_t xy_bits = u8(r, h + 30), wh_bits = u8(r, h + 31), adv_bits = u8(r, h + 32);
    uint8_t compression = u8(r, h + 33), subpx = u8(r, h + 34);
    int16_t upos = (int16_t)u16(r, h + 36);
    uint16_t uthick = u16(r, h + 38);
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) FAIL();
    // Field widths above 32 bits are refused here because bits_t::get cannot return them.
    if (xy_bits > 32 || wh_bits > 32 || adv_bits > 32 || loc_fmt > 1 || adv_fmt > 1 || compression > 3) FAIL();
    font->get_glyph_dsc = nu_font_get_glyph_dsc_fmt_txt;
    font->get_glyph_bitmap = nu_font_get_bitmap_fmt_txt;
    // The descent is negative below the baseline: ascent 12 and descent -3 give a line height of
    // 15 and a base line of 3.
    font->line_height = (int32_t)ascent - descent;
    font->base_line = -(int32_t)descent;
    font->subpx = subpx & 3;
    font->underline_position = (int8_t)upos;
    font->underline_thickness = (int8_t)uthick;
    d->kern_scale = kern_scale;
    d->bpp = bpp;
    d->bitmap_format = compression & 3;

    // cmap
    uint32_t cmap_off = head_len;
    uint32_t cmap_len = section(r, cmap_off, "cmap");
    if (cmap_len < 12) FAIL();
    reader_t cm = {r.data + cmap_off, cmap_len};
    // The mask keeps the count at 511 or less, which is what makes the fixed cmap_entries array
    // large enough.
    uint32_t n_maps = u32(cm, 8) & 0x1FF;
    if (!has(cm, 12, (uint64_t)16 * n_maps)) FAIL();
    nu_font_fmt_txt_cmap_t *maps =
        static_cast<nu_font_fmt_txt_cmap_t *>(nu_malloc_zeroed(sizeof(nu_font_fmt_txt_cmap_t) * (n_maps ? n_maps : 1)));
    d->cmaps = maps;
    d->cmap_num = n_maps;
    uint32_t cmap_entries[512];
    for (uint32_t i = 0; i < n_maps; i++) {
        uint32_t e = 12 + 16 * i;
        // Counted from the start of the cmap section, not of the file.
        uint32_t data_off = u32(cm, e);
        nu_font_fmt_txt_cmap_t *m = &maps[i];
        m->range_start = u32(cm, e + 4);
        m->range_length = u16(cm, e + 8);
        m->glyph_id_start = u16(cm, e + 10);
        uint32_t entries = u16(cm, e + 12);
        m->type = u8(cm, e + 14);
        cmap_entries[i] = entries;
        switch (m->type) {
        case NU_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
            // One byte per code in the range. There must be at least range_length of them, since
            // that becomes the list length.
            if (entries < m->range_length || !has(cm, data_off, entries)) FAIL();
            m->glyph_id_ofs_list = copy_block(cm, data_off, entries);
            m->list_length = m->range_length;
            break;
        case NU_FONT_FMT_TXT_CMAP_SPARSE_FULL:
            // Two 16-bit lists lie back to back, codes first and then glyph offsets. Three entries
            // take bytes 0 to 5 and 6 to 11, hence 4 bytes per entry.
            if (!has(cm, data_off, (uint64_t)4 * entries)) FAIL();
            m->unicode_list = static_cast<uint16_t *>(copy_block(cm, data_off, 2 * entries));
            m->glyph_id_ofs_list = copy_block(cm, data_off + 2 * entries, 2 * entries);
            m->list_length = (uint16_t)entries;
            break;
        case NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY: break;
        case NU_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            if (!has(cm, data_off, (uint64_t)2 * entries)) FAIL();
            m->unicode_list = static_cast<uint16_t *>(copy_block(cm, data_off, 2 * entries));
            m->list_length = (uint16_t)entries;
            break;
        default: FAIL();
        }
    }

    // loca
    uint32_t loca_off = cmap_off + cmap_len;
    uint32_t loca_len = section(r, loca_off, "loca");
    if (loca_len < 12) FAIL();
    reader_t lo = {r.data + loca_off, loca_len};
    uint32_t glyph_count = u32(lo, 8);
    uint32_t entry = loc_fmt == 0 ? 2 : 4;
    // Glyph ids are 16 bits wide in the maps, so more than 65536 glyphs could not be reached.
    if (glyph_count == 0 || glyph_count > 0x10000 || !has(lo, 12, (uint64_t)entry * glyph_count)) FAIL();

    // glyf
    uint32_t glyf_off = loca_off + loca_len;
    uint32_t glyf_len = section(r, glyf_off, "glyf");
    if (glyf_len == 0) FAIL();
    reader_t gl = {r.data + glyf_off, glyf_len};
    // Gives a glyph's offset from the start of the glyf section, its 8-byte opening included.
    auto loca_at = [&](uint32_t i) { return loc_fmt == 0 ? (uint32_t)u16(lo, 12 + 2 * i) : u32(lo, 12 + 4 * i); };
    nu_font_fmt_txt_glyph_dsc_t *glyphs = static_cast<nu_font_fmt_txt_glyph_dsc_t *>(
        nu_malloc_zeroed(sizeof(nu_font_fmt_txt_glyph_dsc_t) * glyph_count));
    d->glyph_dsc = glyphs;
    uint32_t header_bits = adv_bits + 2u * xy_bits + 2u * wh_bits;
    uint64_t bitmap_total = 0;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < glyph_count; i++) {
        uint32_t start = loca_at(i);
        // A record has no length of its own: it ends where the next one starts, and the last ends
        // with the section.
        uint32_t end = i + 1 < glyph_count ? loca_at(i + 1) : glyf_len;
        // Offsets may not run backwards, so records cannot overlap and end - start cannot wrap.
        if (start < prev || start > end || end > glyf_len || (i > 0 && start < 8)) FAIL();
        prev = start;
        // Glyph 0 has its offsets checked, but its descriptor stays all zero and it gets no
        // bitmap.
        if (i == 0) continue;
        bits_t b = {gl.data + start, (uint64_t)(end - start) * 8, 0, false};
        // The reads must keep this order, as each moves the position on for the next. An advance
        // width of zero bits means that all glyphs share the header's default.
        uint32_t adv = adv_bits == 0 ? default_adv : b.get(adv_bits);
        int32_t ofs_x = sign_extend(b.get(xy_bits), xy_bits);
        int32_t ofs_y = sign_extend(b.get(xy_bits), xy_bits);
        uint32_t box_w = b.get(wh_bits), box_h = b.get(wh_bits);
        if (b.fail) FAIL();
        // Format 0 advances are scaled by 16, so 12 becomes 192, and 255, which gives 4080, is the
        // largest whole value within the 0xFFF limit.
        if (adv_fmt == 0) adv *= 16;
        if (adv > 0xFFF || box_w > 0xFF || box_h > 0xFF || ofs_x < -128 || ofs_x > 127 || ofs_y < -128 || ofs_y > 127)
            FAIL();
        uint64_t bitmap_bits = (uint64_t)box_w * box_h * bpp;
        // A box of 8 by 10 at 4 bits per pixel needs 320 bits after the header, and the record
        // must really hold them.
        if (header_bits + bitmap_bits > b.nbits) FAIL();
        nu_font_fmt_txt_glyph_dsc_t *g = &glyphs[i];
        g->adv_w = adv;
        g->box_w = (uint8_t)box_w;
        g->box_h = (uint8_t)box_h;
        g->ofs_x = (int8_t)ofs_x;
        g->ofs_y = (int8_t)ofs_y;
        // A glyph with an empty box, such as a space, takes no bitmap room and keeps index 0.
        if (box_w * box_h != 0) {
            if (bitmap_total >= (1u << 20)) FAIL();
            g->bitmap_index = (uint32_t)bitmap_total;
            // Only whole header bytes are taken off, so a partly used one still counts. A 50-byte
            // record with 36 header bits gets 46 bytes: 364 bits are left, which is 45 full bytes
            // and 4 bits. The copying loop below must use the same sum, or glyphs would overwrite
            // each other.
            bitmap_total += (end - start) - (header_bits >> 3);
        }
    }
    if (bitmap_total > (1u << 20)) FAIL();
    uint8_t *bitmap = static_cast<uint8_t *>(nu_malloc_zeroed(bitmap_total ? bitmap_total : 1));
    d->glyph_bitmap = bitmap;
    // Second pass: the total had to be known before the bitmap block could be allocated.
    for (uint32_t i = 1; i < glyph_count; i++) {
        const nu_font_fmt_txt_glyph_dsc_t *g = &glyphs[i];
        if (g->box_w * g->box_h == 0) continue;
        uint32_t start = loca_at(i);
        uint32_t end = i + 1 < glyph_count ? loca_at(i + 1) : glyf_len;
        uint32_t n = (end - start) - (header_bits >> 3);
        // Bitmaps are stored from a byte boundary: shifted past the header bits.
        bits_t b = {gl.data + start, (uint64_t)(end - start) * 8, header_bits, false};
        for (uint32_t k = 0; k < n; k++) {
            uint64_t left = b.nbits - b.pos;
            uint32_t take = left < 8 ? (uint32_t)left : 8;
            // The last byte may have fewer than 8 bits left; they are moved to its top end and the
            // rest is zero.
            bitmap[g->bitmap_index + k] = (uint8_t)(b.get(take) << (8 - take));
        }
    }

    // Every glyph id the maps give must exist.
    for (uint32_t i = 0; i < n_maps; i++) {
        const nu_font_fmt_txt_cmap_t *m = &maps[i];
        // Starts at the map's first id, so even an empty map must name an existing glyph.
        uint32_t top = m->glyph_id_start;
        switch (m->type) {
        // Ids simply count up through the range: a start of 1 and a length of 95 reach id 95, so
        // the font needs at least 96 glyphs.
        case NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY: top += m->range_length ? m->range_length - 1u : 0u; break;
        case NU_FONT_FMT_TXT_CMAP_SPARSE_TINY: top += cmap_entries[i] ? cmap_entries[i] - 1 : 0; break;
        case NU_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
            for (uint32_t k = 0; k < m->list_length; k++) {
                uint32_t v = m->glyph_id_start + static_cast<const uint8_t *>(m->glyph_id_ofs_list)[k];
                if (v > top) top = v;
            }
            break;
        case NU_FONT_FMT_TXT_CMAP_SPARSE_FULL:
            for (uint32_t k = 0; k < m->list_length; k++) {
                uint32_t v = m->glyph_id_start + static_cast<const uint16_t *>(m->glyph_id_ofs_list)[k];
                if (v > top) top = v;
            }
            break;
        }
        if (top >= glyph_count) FAIL();
    }

    if (tables_count <= 3) {
        // Without a kern section the scale from the header has nothing to apply to, so it is
        // cleared.
        d->kern_scale = 0;
        return font;
    }
    uint32_t kern_off = glyf_off + glyf_len;
    uint32_t kern_len = section(r, kern_off, "kern");
    if (kern_len < 12) FAIL();
    reader_t kr = {r.data + kern_off, kern_len};
    uint8_t kern_fmt = u8(kr, 8);
    if (kern_fmt == 0) {
        if (!has(kr, 12, 4) || gid_fmt > 1) FAIL();
        uint32_t pairs = u32(kr, 12);
        uint32_t id_size = gid_fmt == 0 ? 1 : 2;
        // Each pair takes two ids and one value byte. The limit on pairs keeps the 32-bit products
        // below from wrapping, even with 2-byte ids.
        if (pairs >= (1u << 30) || !has(kr, 16, (uint64_t)pairs * (2 * id_size + 1))) FAIL();
        for (uint32_t k = 0; k < 2 * pairs; k++) {
            uint32_t id = id_size == 1 ? u8(kr, 16 + k) : u16(kr, 16 + 2 * k);
            if (id >= glyph_count) FAIL();
        }
        nu_font_fmt_txt_kern_pair_t *kp =
            static_cast<nu_font_fmt_txt_kern_pair_t *>(nu_malloc_zeroed(sizeof(nu_font_fmt_txt_kern_pair_t)));
        d->kern_dsc = kp;
        d->kern_classes = 0;
        kp->glyph_ids = copy_block(kr, 16, pairs * 2 * id_size);
        // The values follow all the ids: 10 pairs with 1-byte ids fill bytes 16 to 35, and their
        // values 36 to 45.
        kp->values = static_cast<int8_t *>(copy_block(kr, 16 + pairs * 2 * id_size, pairs));
        kp->pair_cnt = pairs;
        kp->glyph_ids_size = gid_fmt;
    } else if (kern_fmt == 3) {
        if (!has(kr, 12, 4)) FAIL();
        uint32_t map_len = u16(kr, 12);
        uint8_t lc = u8(kr, 14), rc = u8(kr, 15);
        // Both class maps must cover every glyph, since they are indexed by glyph id. The left map
        // comes first, then the right one, then a table of lc times rc values.
        if (map_len < glyph_count || !has(kr, 16, (uint64_t)2 * map_len + (uint64_t)lc * rc)) FAIL();
        // Each glyph's class is checked here against the two class counts, so that the maps fit
        // the value table they are used with.
        for (uint32_t k = 0; k < map_len; k++)
            if (u8(kr, 16 + k) > lc || u8(kr, 16 + map_len + k) > rc) FAIL();
        nu_font_fmt_txt_kern_classes_t *kc =
            static_cast<nu_font_fmt_txt_kern_classes_t *>(nu_malloc_zeroed(sizeof(nu_font_fmt_txt_kern_classes_t)));
        d->kern_dsc = kc;
        d->kern_classes = 1;
        kc->left_class_mapping = static_cast<uint8_t *>(copy_block(kr, 16, map_len));
        kc->right_class_mapping = static_cast<uint8_t *>(copy_block(kr, 16 + map_len, map_len));
        kc->class_pair_values = static_cast<int8_t *>(copy_block(kr, 16 + 2 * map_len, (uint32_t)lc * rc));
        kc->left_class_cnt = lc;
        kc->right_class_cnt = rc;
    } else {
        FAIL();
    }
    return font;
#undef FAIL
}
