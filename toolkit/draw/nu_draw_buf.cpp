// Draw buffers: creation through the handlers, shapes and strides, clearing,
// copying and premultiplying. No operation writes outside data .. data +
// data_size; sub-byte formats are addressed by bits.
#include "toolkit/draw/nu_draw_buf.h"
#include "toolkit/core/nu_state.h"
#include "core/gc.h"

// Pixels come from the heap's non-raising allocation: a buffer the heap
// cannot give is a NULL buffer (a layer or snapshot not drawn), not an
// exception out of the drawing.
static void *default_buf_malloc(size_t size, uint32_t) { return kl_mem_try_alloc(size + 3); }
// Needs the pointer the allocation returned, which is kept in unaligned_data, not the aligned one.
static void default_buf_free(void *buf) { nu_free(buf); }
// Rounds up to a multiple of NU_DRAW_BUF_ALIGN, which must be a power of two for the mask to work.
// The 3 spare bytes in default_buf_malloc make room for this shift.
static void *default_align(void *buf, uint32_t) {
    if (buf == NULL) return NULL;
    uintptr_t p = ((uintptr_t)buf + NU_DRAW_BUF_ALIGN - 1) & ~(uintptr_t)(NU_DRAW_BUF_ALIGN - 1);
    return (void *)p;
}
static uint32_t default_width_to_stride(uint32_t w, uint32_t cf) {
    // Rounds bits up to whole bytes without padding: 10 pixels of 1 bit take 2 bytes, 5 pixels of
    // 16 bits take 10.
    return (w * nu_color_format_get_bpp((nu_color_format_t)cf) + 7) / 8;
}

void nu_draw_buf_install_default_handlers(void) {
    nu_draw_buf_handlers_t *h = &NU_STATE->draw_buf_handlers;
    // Handlers not set below stay NULL, and the wrappers check for that; without a cache handler,
    // invalidation does nothing.
    nu_memset(h, 0, sizeof *h);
    h->buf_malloc_cb = default_buf_malloc;
    h->buf_free_cb = default_buf_free;
    h->align_pointer_cb = default_align;
    h->width_to_stride_cb = default_width_to_stride;
}

nu_draw_buf_handlers_t *nu_draw_buf_get_handlers(void) { return &NU_STATE->draw_buf_handlers; }

uint32_t nu_draw_buf_width_to_stride(uint32_t w, uint32_t cf) {
    nu_draw_buf_width_to_stride_cb_t cb = NU_STATE->draw_buf_handlers.width_to_stride_cb;
    return cb != NULL ? cb(w, cf) : 0;
}

void *nu_draw_buf_align(void *data, uint32_t cf) {
    nu_draw_buf_align_cb_t cb = NU_STATE->draw_buf_handlers.align_pointer_cb;
    return cb != NULL ? cb(data, cf) : NULL;
}

void nu_draw_buf_invalidate_cache(const nu_draw_buf_t *buf, const nu_area_t *area) {
    NU_CHECK_NULL(buf);
    nu_draw_buf_cache_cb_t cb = NU_STATE->draw_buf_handlers.invalidate_cache_cb;
    if (cb == NULL) return;
    nu_area_t full = {0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1};
    cb(buf, area != NULL ? area : &full);
}

// Size in bytes at 4 per entry, so I4 with 16 colours takes 64. The palette sits at the start of
// data and the pixel lines follow it.
uint32_t nu_draw_buf_palette_size(nu_color_format_t cf) {
    switch (cf) {
    case NU_COLOR_FORMAT_I1: return 8;
    case NU_COLOR_FORMAT_I2: return 16;
    case NU_COLOR_FORMAT_I4: return 64;
    case NU_COLOR_FORMAT_I8: return 1024;
    default: return 0;
    }
}

static uint32_t bpp_of(const nu_draw_buf_t *buf) { return nu_color_format_get_bpp((nu_color_format_t)buf->header.cf); }

uint32_t nu_draw_buf_calc_size(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride) {
    if (stride == 0) stride = nu_draw_buf_width_to_stride(w, cf);
    uint32_t size = h * stride;
    // This format has a second plane behind the colour lines with one alpha byte per pixel. For 10
    // x 10 pixels with a stride of 20 that is 200 + 100 = 300 bytes.
    if (cf == NU_COLOR_FORMAT_RGB565A8) size += h * (stride / 2);
    return size + nu_draw_buf_palette_size(cf);
}

// Wraps memory the caller keeps. The flags stay zero, so nu_draw_buf_destroy leaves the memory
// alone and nu_draw_buf_premultiply refuses the buffer until MODIFIABLE is set.
nu_result_t nu_draw_buf_init(nu_draw_buf_t *buf, uint32_t w, uint32_t h, uint32_t cf, uint32_t stride,
                             void *data, uint32_t data_size) {
    NU_CHECK_NULL(buf);
    nu_memset(buf, 0, sizeof *buf);
    if (stride == 0) stride = nu_draw_buf_width_to_stride(w, cf);
    // The product is taken in 64 bits so a large height and stride cannot wrap round and pass the
    // test.
    if ((uint64_t)data_size < (uint64_t)h * stride) return NU_RESULT_INVALID;
    uint8_t *aligned = static_cast<uint8_t *>(nu_draw_buf_align(data, cf));
    uint32_t shift = aligned != NULL && data != NULL ? (uint32_t)(aligned - (uint8_t *)data) : 0;
    buf->header.magic = NU_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    buf->data = aligned;
    buf->unaligned_data = data;
    // What is left after the pointer moved up to its alignment.
    buf->data_size = shift < data_size ? data_size - shift : 0;
    return NU_RESULT_OK;
}

// Creates a buffer owning its pixels, or returns NULL when no pixel memory is available. The
// pixels are not cleared here.
nu_draw_buf_t *nu_draw_buf_create(uint32_t w, uint32_t h, nu_color_format_t cf, uint32_t stride) {
    nu_draw_buf_t *buf = static_cast<nu_draw_buf_t *>(nu_malloc_zeroed(sizeof(nu_draw_buf_t)));
    NU_CHECK_NULL(buf);
    if (stride == 0) stride = nu_draw_buf_width_to_stride(w, cf);
    uint32_t size = nu_draw_buf_calc_size(w, h, cf, stride);
    nu_draw_buf_malloc_cb_t alloc = NU_STATE->draw_buf_handlers.buf_malloc_cb;
    void *mem = alloc != NULL ? alloc(size, cf) : NULL;
    if (mem == NULL) {
        nu_free(buf);
        return NULL;
    }
    buf->header.magic = NU_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.flags = (uint32_t)NU_IMAGE_FLAGS_ALLOCATED | NU_IMAGE_FLAGS_MODIFIABLE;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    // The size asked for, without any extra the handler reserves for alignment.
    buf->data_size = size;
    // Both pointers are kept: this one for the free handler, the aligned one for the pixels.
    buf->unaligned_data = mem;
    buf->data = static_cast<uint8_t *>(nu_draw_buf_align(mem, cf));
    return buf;
}

nu_draw_buf_t *nu_draw_buf_dup(const nu_draw_buf_t *src) {
    NU_CHECK_NULL(src);
    const nu_image_header_t *h = &src->header;
    nu_draw_buf_t *buf = nu_draw_buf_create(h->w, h->h, (nu_color_format_t)h->cf, h->stride);
    if (buf == NULL) return NULL;
    // Source flags such as PREMULTIPLIED still hold for the copied pixels; ALLOCATED is added
    // because the copy has its own memory.
    buf->header.flags = h->flags | (uint32_t)NU_IMAGE_FLAGS_ALLOCATED | NU_IMAGE_FLAGS_MODIFIABLE;
    // After a reshape the source can hold more bytes than its present shape needs, so the smaller
    // size limits the copy.
    uint32_t n = src->data_size < buf->data_size ? src->data_size : buf->data_size;
    if (src->data != NULL) nu_memcpy(buf->data, src->data, n);
    return buf;
}

// Only the header changes; pixels are not converted. A 100 x 100 buffer of 2-byte pixels can
// become 50 x 100 of 4 bytes, as both need 20000. NULL means the shape does not fit and the buffer
// is unchanged. Since data_size stays, a smaller shape can be enlarged again.
nu_draw_buf_t *nu_draw_buf_reshape(nu_draw_buf_t *buf, nu_color_format_t cf, uint32_t w, uint32_t h,
                                   uint32_t stride) {
    if (buf == NULL) return NULL;
    if (cf == NU_COLOR_FORMAT_UNKNOWN) cf = (nu_color_format_t)buf->header.cf;
    if (stride == 0) stride = nu_draw_buf_width_to_stride(w, cf);
    if (buf->data_size < nu_draw_buf_calc_size(w, h, cf, stride)) return NULL;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    return buf;
}

// Empties a buffer that no longer has pixels: no size, no data, not
// modifiable, so drawing into it, copying or clearing it does nothing.
static void draw_buf_empty(nu_draw_buf_t *buf) {
    buf->header.w = 0;
    buf->header.h = 0;
    buf->header.stride = 0;
    buf->header.flags &= ~(uint32_t)(NU_IMAGE_FLAGS_ALLOCATED | NU_IMAGE_FLAGS_MODIFIABLE);
    buf->data_size = 0;
    buf->data = NULL;
    buf->unaligned_data = NULL;
}

// The pixels are released at once; the record itself is emptied and left
// to the collector, since a script (a snapshot, a canvas's buffer) may still
// hold it. Destroying it again does nothing.
void nu_draw_buf_destroy(nu_draw_buf_t *buf) {
    NU_CHECK_NULL(buf);
    if (!(buf->header.flags & NU_IMAGE_FLAGS_ALLOCATED)) return;
    nu_draw_buf_free_cb_t f = NU_STATE->draw_buf_handlers.buf_free_cb;
    // Must come before draw_buf_empty, which drops the pointer and also clears the flag tested
    // above.
    if (f != NULL) f(buf->unaligned_data);
    draw_buf_empty(buf);
}

uint8_t *nu_draw_buf_goto_xy(const nu_draw_buf_t *buf, uint32_t x, uint32_t y) {
    NU_CHECK_NULL(buf);
    uint8_t *p = buf->data + nu_draw_buf_palette_size((nu_color_format_t)buf->header.cf) + y * buf->header.stride;
    if (x != 0) p += x * ((bpp_of(buf) + 7) / 8);
    return p;
}

// Clips an area to the buffer's pixels; false when nothing is left.
static bool clip_to_buf(const nu_draw_buf_t *buf, nu_area_t *a) {
    nu_area_t whole = {0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1};
    return nu_area_get_overlap(a, a, &whole);
}

// Bytes of line y from the line start that lie inside data_size (the lines
// begin after the palette).
static uint32_t line_room(const nu_draw_buf_t *buf, uint32_t y) {
    uint64_t start = nu_draw_buf_palette_size((nu_color_format_t)buf->header.cf) + (uint64_t)y * buf->header.stride;
    if (start >= buf->data_size) return 0;
    uint64_t room = buf->data_size - start;
    return room < buf->header.stride ? (uint32_t)room : buf->header.stride;
}

// One pixel of a sub-byte format, packed from the most significant bits.
static void subbyte_set(uint8_t *line, uint32_t x, uint32_t bpp, uint32_t v) {
    uint32_t bit = x * bpp;
    // Pixel 5 at 2 bits starts at bit 10, so it lies in byte 1 with shift 4 and mask 0x30. The
    // other pixels in that byte keep their value.
    uint32_t shift = 8 - bpp - (bit & 7);
    uint8_t mask = (uint8_t)(((1u << bpp) - 1) << shift);
    line[bit >> 3] = (uint8_t)((line[bit >> 3] & ~mask) | ((v << shift) & mask));
}
static uint32_t subbyte_get(const uint8_t *line, uint32_t x, uint32_t bpp) {
    uint32_t bit = x * bpp;
    uint32_t shift = 8 - bpp - (bit & 7);
    return (line[bit >> 3] >> shift) & ((1u << bpp) - 1);
}

void nu_draw_buf_clear(nu_draw_buf_t *buf, const nu_area_t *area) {
    NU_CHECK_NULL(buf);
    if (buf->data == NULL) return;
    if (area == NULL) {
        uint32_t n = buf->header.h * buf->header.stride;
        // Capped at data_size, so the fill ends with the memory even if the header describes more.
        nu_memset(buf->data, 0, n < buf->data_size ? n : buf->data_size);
        return;
    }
    nu_area_t a = *area;
    // An inside-out area counts as empty and is sorted out before clipping.
    if (a.x2 < a.x1 || a.y2 < a.y1) return;
    if (!clip_to_buf(buf, &a)) return;
    uint32_t bpp = bpp_of(buf);
    uint32_t pal = nu_draw_buf_palette_size((nu_color_format_t)buf->header.cf);
    for (int32_t y = a.y1; y <= a.y2; y++) {
        uint8_t *line = buf->data + pal + (uint32_t)y * buf->header.stride;
        uint32_t room = line_room(buf, y);
        // Pixels at the edges share bytes with neighbours outside the area, so they are cleared
        // one by one.
        if (bpp < 8) {
            for (int32_t x = a.x1; x <= a.x2; x++)
                if (((uint32_t)x * bpp + bpp + 7) / 8 <= room) subbyte_set(line, x, bpp, 0);
        } else {
            uint32_t px = bpp / 8;
            // A half-open byte range: x 3 to 5 at 16 bits is 6 to 12, then cut to what the line
            // really has.
            uint32_t from = a.x1 * px, to = (a.x2 + 1) * px;
            if (to > room) to = room;
            if (to > from) nu_memset(line + from, 0, to - from);
        }
    }
}

// Copies pixels between rectangles of equal width; a NULL area means the whole buffer. The
// destination's height decides how many lines are copied: a taller source is cut, a shorter one
// copies nothing.
void nu_draw_buf_copy(nu_draw_buf_t *dest, const nu_area_t *dest_area, const nu_draw_buf_t *src,
                      const nu_area_t *src_area) {
    NU_CHECK_NULL(dest);
    NU_CHECK_NULL(src);
    // Bytes are moved as they are, with no conversion between formats.
    NU_CHECK(dest->header.cf == src->header.cf, "draw buffers of different colour formats");
    nu_color_format_t cf = (nu_color_format_t)dest->header.cf;
    int32_t w = dest_area != NULL ? nu_area_get_width(dest_area) : (int32_t)dest->header.w;
    int32_t h = dest_area != NULL ? nu_area_get_height(dest_area) : (int32_t)dest->header.h;
    // When either side is a whole buffer the palette goes along. Between two given areas the
    // destination keeps its own, and the copied indexes then refer to that.
    if (dest_area == NULL || src_area == NULL) {
        uint32_t pal = nu_draw_buf_palette_size(cf);
        if (pal != 0 && pal <= dest->data_size && pal <= src->data_size) nu_memcpy(dest->data, src->data, pal);
    }
    if (src_area != NULL) NU_CHECK(nu_area_get_width(src_area) == w, "copy areas of different widths");
    else NU_CHECK((int32_t)src->header.w == w, "copy areas of different widths");
    int32_t sx = src_area != NULL ? src_area->x1 : 0, sy = src_area != NULL ? src_area->y1 : 0;
    int32_t sh = src_area != NULL ? nu_area_get_height(src_area) : (int32_t)src->header.h;
    int32_t dx = dest_area != NULL ? dest_area->x1 : 0, dy = dest_area != NULL ? dest_area->y1 : 0;
    if (sh < h || w <= 0 || h <= 0) return;
    // Clip both rectangles together to their buffers.
    int32_t lo = 0;
    // From lo up to but not including hi are the column offsets valid in both buffers; top and
    // bottom do the same for lines. With dx -3, w 10 and a destination 5 wide, lo is 3 and hi 8,
    // filling columns 0 to 4.
    if (dx < 0) lo = -dx;
    if (sx + lo < 0) lo = -sx;
    int32_t hi = w;
    if (dx + hi > (int32_t)dest->header.w) hi = dest->header.w - dx;
    if (sx + hi > (int32_t)src->header.w) hi = src->header.w - sx;
    int32_t top = 0;
    if (dy < 0) top = -dy;
    if (sy + top < 0) top = -sy;
    int32_t bottom = h;
    if (dy + bottom > (int32_t)dest->header.h) bottom = dest->header.h - dy;
    if (sy + bottom > (int32_t)src->header.h) bottom = src->header.h - sy;
    if (lo >= hi || top >= bottom) return;
    uint32_t bpp = nu_color_format_get_bpp(cf);
    uint32_t pal = nu_draw_buf_palette_size(cf);
    // Whole lines of the same stride, all inside both buffers: one block.
    uint32_t stride = dest->header.stride;
    // The columns must fill the whole stride and start at 0 on both sides; otherwise one block
    // copy would also overwrite destination bytes outside the rectangle.
    if (bpp >= 8 && src->header.stride == stride && (uint32_t)(hi - lo) * (bpp / 8) == stride && dx + lo == 0 &&
        sx + lo == 0 && pal + (uint64_t)(dy + bottom) * stride <= dest->data_size &&
        pal + (uint64_t)(sy + bottom) * stride <= src->data_size) {
        nu_memcpy(dest->data + pal + (uint32_t)(dy + top) * stride, src->data + pal + (uint32_t)(sy + top) * stride,
                  (size_t)(bottom - top) * stride);
        return;
    }
    for (int32_t r = top; r < bottom; r++) {
        uint8_t *dl = dest->data + pal + (uint32_t)(dy + r) * dest->header.stride;
        const uint8_t *sl = src->data + pal + (uint32_t)(sy + r) * src->header.stride;
        uint32_t droom = line_room(dest, dy + r), sroom = line_room(src, sy + r);
        if (bpp < 8) {
            for (int32_t c = lo; c < hi; c++) {
                // Source and destination can start at different bit positions within a byte, so
                // whole bytes cannot be copied. Pixels that do not fit into either line's room are
                // skipped.
                uint32_t xd = dx + c, xs = sx + c;
                if ((xd * bpp + bpp + 7) / 8 > droom || (xs * bpp + bpp + 7) / 8 > sroom) continue;
                subbyte_set(dl, xd, bpp, subbyte_get(sl, xs, bpp));
            }
        } else {
            uint32_t px = bpp / 8;
            uint32_t n = (hi - lo) * px, doff = (dx + lo) * px, soff = (sx + lo) * px;
            // The length is cut to the destination's room first and then the source's, dropping to
            // 0 when the offset is already past the end.
            if (doff + n > droom) n = droom > doff ? droom - doff : 0;
            if (soff + n > sroom) n = sroom > soff ? sroom - soff : 0;
            if (n != 0) nu_memcpy(dl + doff, sl + soff, n);
        }
    }
}

// Moves the lines to a new spacing inside the same memory. INVALID means the stride is too short
// for a line or the result would not fit, and nothing has been changed.
nu_result_t nu_draw_buf_adjust_stride(nu_draw_buf_t *buf, uint32_t stride) {
    NU_CHECK_NULL(buf);
    NU_CHECK_NULL(buf->data);
    nu_image_header_t *hd = &buf->header;
    nu_color_format_t cf = (nu_color_format_t)hd->cf;
    if (stride == 0) stride = nu_draw_buf_width_to_stride(hd->w, cf);
    if (stride == hd->stride) return NU_RESULT_OK;
    uint32_t min_line = (hd->w * nu_color_format_get_bpp(cf) + 7) / 8;
    if (stride < min_line) return NU_RESULT_INVALID;
    if (nu_draw_buf_calc_size(hd->w, hd->h, cf, stride) > buf->data_size) return NU_RESULT_INVALID;
    uint8_t *lines = buf->data + nu_draw_buf_palette_size(cf);
    uint32_t old = hd->stride;
    if (stride > old) {
        for (int32_t y = (int32_t)hd->h - 1; y >= 0; y--) nu_memmove(lines + y * stride, lines + y * old, min_line);
    } else {
        // When narrowing, lines move down towards the start, so the first goes first for the same
        // reason.
        for (uint32_t y = 0; y < hd->h; y++) nu_memmove(lines + y * stride, lines + y * old, min_line);
    }
    hd->stride = stride;
    return NU_RESULT_OK;
}

nu_result_t nu_draw_buf_premultiply(nu_draw_buf_t *buf) {
    NU_CHECK_NULL(buf);
    nu_image_header_t *hd = &buf->header;
    // A second pass would multiply by alpha again and darken the colours, so a buffer already
    // marked is refused.
    if ((hd->flags & NU_IMAGE_FLAGS_PREMULTIPLIED) || !(hd->flags & NU_IMAGE_FLAGS_MODIFIABLE))
        return NU_RESULT_INVALID;
    nu_color_format_t cf = (nu_color_format_t)hd->cf;
    uint32_t pal = nu_draw_buf_palette_size(cf);
    // With a palette only the entries are scaled; the pixels are indexes and stay as they are.
    if (pal != 0) {
        for (uint32_t i = 0; i < pal; i += 4) {
            uint8_t *e = buf->data + i;
            // Dividing by 256 instead of 255 makes even opaque colours lose a little: 200 * 255 >>
            // 8 is 199.
            for (int c = 0; c < 3; c++) e[c] = (uint8_t)(e[c] * e[3] >> 8);
        }
    } else if (cf == NU_COLOR_FORMAT_ARGB8888) {
        for (uint32_t y = 0; y < hd->h; y++) {
            uint8_t *p = buf->data + y * hd->stride;
            for (uint32_t x = 0; x < hd->w; x++, p += 4)
                for (int c = 0; c < 3; c++) p[c] = (uint8_t)(p[c] * p[3] >> 8);
        }
    } else if (cf == NU_COLOR_FORMAT_RGB565A8 || cf == NU_COLOR_FORMAT_ARGB8565) {
        bool planar = cf == NU_COLOR_FORMAT_RGB565A8;
        // The alpha plane follows the last colour line and uses half its stride, as in
        // nu_draw_buf_calc_size.
        const uint8_t *alpha_plane = buf->data + hd->stride * hd->h;
        for (uint32_t y = 0; y < hd->h; y++) {
            uint8_t *p = buf->data + y * hd->stride;
            for (uint32_t x = 0; x < hd->w; x++) {
                // Planar pixels take 2 bytes with alpha elsewhere; the packed format takes 3, with
                // alpha in the last.
                uint8_t *px = planar ? p + 2 * x : p + 3 * x;
                uint32_t a = planar ? alpha_plane[y * (hd->stride / 2) + x] : px[2];
                uint32_t v = px[0] | px[1] << 8;
                // Each channel is scaled in its own 5 or 6 bits: red 31 at alpha 128 becomes 15.
                uint32_t r = ((v >> 11) & 0x1F) * a >> 8, g = ((v >> 5) & 0x3F) * a >> 8, b = (v & 0x1F) * a >> 8;
                v = r << 11 | g << 5 | b;
                px[0] = (uint8_t)v;
                px[1] = (uint8_t)(v >> 8);
            }
        }
    }
    // A format that none of the branches handles keeps its pixels but is still marked and reported
    // as OK.
    hd->flags |= NU_IMAGE_FLAGS_PREMULTIPLIED;
    return NU_RESULT_OK;
}

// Out-of-range indexes are ignored silently: I2 has 16 palette bytes, so index 3 writes bytes 12
// to 15 and index 4 does nothing.
void nu_draw_buf_set_palette(nu_draw_buf_t *buf, uint8_t index, nu_color32_t color) {
    NU_CHECK_NULL(buf);
    uint32_t pal = nu_draw_buf_palette_size((nu_color_format_t)buf->header.cf);
    // Only an index below the entry count is written.
    if (pal == 0 || (uint32_t)index * 4 >= pal || (uint32_t)index * 4 + 4 > buf->data_size) return;
    nu_memcpy(buf->data + index * 4, &color, 4);
}

// When several bits are passed, one of them being set is enough.
bool nu_draw_buf_has_flag(const nu_draw_buf_t *buf, uint32_t flag) { return (buf->header.flags & flag) != 0; }
void nu_draw_buf_set_flag(nu_draw_buf_t *buf, uint32_t flag) { buf->header.flags |= flag; }
void nu_draw_buf_clear_flag(nu_draw_buf_t *buf, uint32_t flag) { buf->header.flags &= ~flag; }

// A raw copy that relies on both structs having the same size and leading layout. The image shares
// the pixels, so it must not be used after the buffer is destroyed.
void nu_draw_buf_to_image(const nu_draw_buf_t *buf, nu_image_dsc_t *img) { nu_memcpy(img, buf, sizeof *img); }
void nu_draw_buf_from_image(nu_draw_buf_t *buf, const nu_image_dsc_t *img) {
    nu_memcpy(buf, img, sizeof *buf);
    // Replaces whatever the copy put there, since destroying the buffer passes this pointer to the
    // free handler.
    buf->unaligned_data = buf->data;
}

void nu_image_buf_set_palette(nu_draw_buf_t *buf, uint8_t index, nu_color32_t color) {
    nu_draw_buf_set_palette(buf, index, color);
}

// The pixels go at once, the descriptor is emptied like a destroyed draw
// buffer and left to the collector. Only a descriptor in heap memory is
// emptied: one in constant data is not the toolkit's to change.
void nu_image_buf_free(nu_image_dsc_t *img) {
    if (img == NULL) return;
    // Uses nu_free directly, not the buffer free handler, so data must be exactly what the
    // toolkit's heap handed out.
    if (img->data != NULL) nu_free((void *)img->data);
    void *head;
    if (kl_heap_block_containing(img, &head) != 0) draw_buf_empty(reinterpret_cast<nu_draw_buf_t *>(img));
}
