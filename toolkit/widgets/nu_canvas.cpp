// Canvas: pixel access by colour format, fills, copies and layers over the
// shown draw buffer.
#include "toolkit/widgets/nu_canvas.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_cache.h"
#include "toolkit/core/nu_display.h"

// Lets a program draw into an image's pixels: the canvas extends the image widget and keeps a
// pointer to the draw buffer being shown. A buffer must be set first; until then the drawing calls
// do nothing and reads return zeros. Single pixels go through pixel_buf for bounds and then put_px
// or a format switch, while whole fills use line runs where the format allows. For richer drawing,
// nu_canvas_init_layer aims a layer at the same buffer and nu_canvas_finish_layer runs its tasks
// to the end.
static void canvas_constructor(const nu_obj_class_t *, nu_obj_t *) {}
static void canvas_destructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_canvas_class = {&nu_image_class, canvas_constructor, canvas_destructor, NULL, NULL,
                                        "canvas", NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                        NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_canvas_t), 0};

static nu_canvas_t *cv(const nu_obj_t *obj) { return reinterpret_cast<nu_canvas_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_canvas_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_canvas_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// Cached image data is dropped for the old buffer and also for the new one, because static_buf
// keeps its address when it is set up again and a cached entry for it would show old pixels.
static void show(nu_obj_t *obj, nu_draw_buf_t *buf) {
    nu_canvas_t *c = cv(obj);
    if (c->draw_buf != NULL) nu_image_cache_drop(c->draw_buf);
    c->draw_buf = buf;
    nu_image_set_src(obj, buf);
    nu_image_cache_drop(buf);
}

void nu_canvas_set_buffer(nu_obj_t *obj, void *buf, int32_t w, int32_t h, nu_color_format_t cf) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(buf);
    // Negative sizes are refused before the casts to unsigned below, where -1 would become a huge
    // width.
    NU_CHECK(w >= 0 && h >= 0, "canvas size is negative");
    nu_canvas_t *c = cv(obj);
    uint32_t stride = nu_draw_buf_width_to_stride((uint32_t)w, cf);
    // The image header holds 16-bit sizes and stride; the size must not wrap.
    NU_CHECK(w <= 0xFFFF && h <= 0xFFFF && stride <= 0xFFFF && (uint64_t)h * stride * 2 <= 0xFFFFFFFFu,
             "canvas too large");
    // static_buf only describes the caller's memory, which is used in place and must live as long
    // as the canvas shows it.
    nu_draw_buf_init(&c->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf,
                     nu_draw_buf_calc_size((uint32_t)w, (uint32_t)h, cf, stride));
    show(obj, &c->static_buf);
}

// The canvas keeps this pointer and does not free the buffer, not even in its destructor.
void nu_canvas_set_draw_buf(nu_obj_t *obj, nu_draw_buf_t *draw_buf) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(draw_buf);
    show(obj, draw_buf);
}

nu_draw_buf_t *nu_canvas_get_draw_buf(nu_obj_t *obj) { return cv(obj)->draw_buf; }
nu_image_dsc_t *nu_canvas_get_image(nu_obj_t *obj) { return reinterpret_cast<nu_image_dsc_t *>(cv(obj)->draw_buf); }
const void *nu_canvas_get_buf(nu_obj_t *obj) {
    const nu_draw_buf_t *b = cv(obj)->draw_buf;
    return b != NULL ? b->unaligned_data : NULL;
}

static bool is_indexed(uint32_t cf) { return cf >= NU_COLOR_FORMAT_I1 && cf <= NU_COLOR_FORMAT_I8; }

// The buffer when (x, y) lies inside it and its lines fit its data.
static nu_draw_buf_t *pixel_buf(nu_obj_t *obj, int32_t x, int32_t y) {
    nu_draw_buf_t *b = cv(obj)->draw_buf;
    if (b == NULL || x < 0 || y < 0 || (uint32_t)x >= b->header.w || (uint32_t)y >= b->header.h) return NULL;
    // Indexed formats store the palette in front of the pixels, so it counts towards the space
    // needed.
    uint64_t need = (uint64_t)nu_draw_buf_palette_size((nu_color_format_t)b->header.cf) +
                    (uint64_t)(y + 1) * b->header.stride;
    return need <= b->data_size ? b : NULL;
}

// An indexed pixel: its byte, and the shift and mask of its bits (the
// leftmost pixel in the most significant bits).
static uint8_t *index_at(const nu_draw_buf_t *b, int32_t x, int32_t y, uint32_t *shift, uint32_t *mask) {
    uint32_t bpp = nu_color_format_get_bpp((nu_color_format_t)b->header.cf);
    // With 2 bits per pixel, a byte holds 4: x = 5 lies in byte 1 of its line with shift (4 - 1 -
    // 1) * 2 = 4 and mask 3.
    uint32_t per_byte = 8 / bpp;
    *shift = (per_byte - 1 - (uint32_t)x % per_byte) * bpp;
    *mask = (1u << bpp) - 1;
    return b->data + nu_draw_buf_palette_size((nu_color_format_t)b->header.cf) + (uint32_t)y * b->header.stride +
           (uint32_t)x / per_byte;
}

// Does no bounds check of its own; callers pass the position through pixel_buf first. In an
// indexed format the blue channel is the palette index, and red, green and opa are ignored.
static void put_px(nu_draw_buf_t *b, int32_t x, int32_t y, nu_color_t c, nu_opa_t opa) {
    uint32_t cf = b->header.cf;
    if (is_indexed(cf)) {
        uint32_t shift, mask;
        uint8_t *p = index_at(b, x, y, &shift, &mask);
        *p = (uint8_t)((*p & ~(mask << shift)) | ((c.blue & mask) << shift));
        return;
    }
    uint8_t *p = nu_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y);
    switch (cf) {
    // Only the opacity is stored, so the colour has no effect in this format.
    case NU_COLOR_FORMAT_A8: p[0] = opa; break;
    case NU_COLOR_FORMAT_RGB888: p[0] = c.blue, p[1] = c.green, p[2] = c.red; break;
    case NU_COLOR_FORMAT_ARGB8888: p[0] = c.blue, p[1] = c.green, p[2] = c.red, p[3] = opa; break;
    case NU_COLOR_FORMAT_XRGB8888: p[0] = c.blue, p[1] = c.green, p[2] = c.red, p[3] = 255; break;
    case NU_COLOR_FORMAT_RGB565: {
        uint16_t v = nu_color_to_u16(c);
        nu_memcpy(p, &v, 2);
        break;
    }
    default: break;
    }
}

void nu_canvas_set_px(nu_obj_t *obj, int32_t x, int32_t y, nu_color_t color, nu_opa_t opa) {
    NU_CHECK_NULL(obj);
    nu_draw_buf_t *b = pixel_buf(obj, x, y);
    if (b != NULL) put_px(b, x, y, color, opa);
    nu_obj_invalidate(obj);
}

// A position outside the buffer gives all zeros, which a caller cannot tell from a transparent
// black pixel.
nu_color32_t nu_canvas_get_px(nu_obj_t *obj, int32_t x, int32_t y) {
    NU_CHECK_NULL(obj);
    nu_color32_t r = {0, 0, 0, 0};
    nu_draw_buf_t *b = pixel_buf(obj, x, y);
    if (b == NULL) return r;
    uint32_t cf = b->header.cf;
    if (is_indexed(cf)) {
        uint32_t shift, mask;
        const uint8_t *p = index_at(b, x, y, &shift, &mask);
        // The palette lies at the start of data with 4 bytes per entry, so the index times 4 is
        // the entry's offset.
        nu_memcpy(&r, b->data + ((*p >> shift) & mask) * 4, 4);
        return r;
    }
    const uint8_t *p = nu_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y);
    switch (cf) {
    case NU_COLOR_FORMAT_A8: {
        // An alpha-only buffer holds no colour, so the one the image is recoloured with is
        // reported.
        nu_color_t c = nu_obj_get_style_image_recolor(obj, NU_PART_MAIN);
        return nu_color32_make(c.red, c.green, c.blue, p[0]);
    }
    case NU_COLOR_FORMAT_ARGB8888: return nu_color32_make(p[2], p[1], p[0], p[3]);
    case NU_COLOR_FORMAT_RGB888:
    case NU_COLOR_FORMAT_XRGB8888: return nu_color32_make(p[2], p[1], p[0], 255);
    case NU_COLOR_FORMAT_RGB565: {
        uint16_t v;
        nu_memcpy(&v, p, 2);
        // Scales 5 and 6 bits up to 8 without a division: 31 * 2106 >> 8 = 255 and 63 * 1037 >> 8
        // = 255, so full intensity stays full.
        return nu_color32_make((uint8_t)(((v >> 11) * 2106) >> 8), (uint8_t)((((v >> 5) & 63) * 1037) >> 8),
                               (uint8_t)(((v & 31) * 2106) >> 8), 255);
    }
    default: return r;
    }
}

// Changes the look of every pixel that uses this index without touching the pixels themselves.
void nu_canvas_set_palette(nu_obj_t *obj, uint8_t index, nu_color32_t color) {
    NU_CHECK_NULL(obj);
    nu_draw_buf_t *b = cv(obj)->draw_buf;
    if (b == NULL) return;
    nu_draw_buf_set_palette(b, index, color);
    nu_obj_invalidate(obj);
}

// n pixels of `size` bytes each from the pattern px, stored at p. A pattern
// of one repeated byte is a plain memset; 2- and 4-byte pixels go through
// the string store, which runs at memset speed.
static void fill_run(uint8_t *p, const uint8_t *px, uint32_t size, size_t n) {
    bool same = true;
    for (uint32_t i = 1; i < size; i++) same = same && px[i] == px[0];
    if (same) {
        nu_memset(p, px[0], n * size);
        return;
    }
    if (size == 4) {
        uint32_t v;
        nu_memcpy(&v, px, 4);
#if defined(__x86_64__)
        // The instruction advances the pointer and counts n down, so both are declared as read and
        // written. n counts pixels, not bytes.
        __asm__ volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(v) : "memory");
#else
        for (size_t x = 0; x < n; x++) __builtin_memcpy(p + x * 4, &v, 4);
#endif
    } else if (size == 2) {
        uint16_t v;
        nu_memcpy(&v, px, 2);
#if defined(__x86_64__)
        __asm__ volatile("rep stosw" : "+D"(p), "+c"(n) : "a"(v) : "memory");
#else
        for (size_t x = 0; x < n; x++) __builtin_memcpy(p + x * 2, &v, 2);
#endif
    } else {
        for (size_t x = 0; x < n; x++) __builtin_memcpy(p + x * size, px, size);
    }
}

// Every line of the buffer gets its w pixels of the pattern of size bytes:
// lines without padding between them are one run of 2- or 4-byte pixels;
// otherwise the first line is filled and copied to the others.
static void fill_lines(nu_draw_buf_t *b, const uint8_t *px, uint32_t size) {
    uint32_t w = b->header.w, h = b->header.h, stride = b->header.stride;
    // Nothing is written when the lines would not fit the data or a line is wider than the stride.
    if ((uint64_t)h * stride > b->data_size || w * size > stride || h == 0) return;
    // 3-byte pixels are left out because fill_run stores them one by one; filling one line and
    // copying it is cheaper.
    if (w * size == stride && size != 3) {
        fill_run(b->data, px, size, (size_t)w * h);
        return;
    }
    fill_run(b->data, px, size, w);
    // Only the w pixels are copied, so padding at the end of a line keeps its bytes.
    for (uint32_t y = 1; y < h; y++) nu_memcpy(b->data + (size_t)y * stride, b->data, (size_t)w * size);
}

void nu_canvas_fill_bg(nu_obj_t *obj, nu_color_t color, nu_opa_t opa) {
    NU_CHECK_NULL(obj);
    nu_draw_buf_t *b = cv(obj)->draw_buf;
    if (b == NULL) return;
    // The bytes are in memory order, the same as put_px writes for the 32-bit formats; RGB888 uses
    // the first three.
    uint8_t px[4] = {color.blue, color.green, color.red, opa};
    switch (b->header.cf) {
    case NU_COLOR_FORMAT_RGB565: {
        uint16_t v = nu_color_to_u16(color);
        nu_memcpy(px, &v, 2);
        fill_lines(b, px, 2);
        break;
    }
    case NU_COLOR_FORMAT_ARGB8888: fill_lines(b, px, 4); break;
    case NU_COLOR_FORMAT_XRGB8888: px[3] = 255, fill_lines(b, px, 4); break;
    case NU_COLOR_FORMAT_RGB888: fill_lines(b, px, 3); break;
    default:
        // Indexed and alpha-only buffers are filled pixel by pixel, with the same meaning of
        // colour and opa as in put_px.
        for (int32_t y = 0; y < (int32_t)b->header.h; y++)
            for (int32_t x = 0; x < (int32_t)b->header.w; x++)
                if (pixel_buf(obj, x, y) != NULL) put_px(b, x, y, color, opa);
        break;
    }
    nu_obj_invalidate(obj);
}

void nu_canvas_copy_buf(nu_obj_t *obj, const nu_area_t *canvas_area, nu_draw_buf_t *src_buf,
                        const nu_area_t *src_area) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(canvas_area);
    NU_CHECK_NULL(src_buf);
    nu_draw_buf_t *b = cv(obj)->draw_buf;
    // The formats must match, as there is no conversion here; a mismatch leaves the canvas
    // unchanged.
    if (b == NULL || b->header.cf != src_buf->header.cf) return;
    nu_draw_buf_copy(b, canvas_area, src_buf, src_area);
}

void nu_canvas_init_layer(nu_obj_t *obj, nu_layer_t *layer) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(layer);
    nu_draw_buf_t *b = cv(obj)->draw_buf;
    // Without a buffer the layer is left untouched, so set one before using the layer.
    if (b == NULL) return;
    nu_memset(layer, 0, sizeof *layer);
    layer->draw_buf = b;
    layer->color_format = (uint8_t)b->header.cf;
    // Area ends are inclusive: a canvas 100 pixels wide spans 0 to 99. The clip is the same area,
    // so drawing stays within the canvas.
    layer->buf_area = {0, 0, (int32_t)b->header.w - 1, (int32_t)b->header.h - 1};
    layer->_clip_area = layer->buf_area;
}

// Blocks until the layer's task list is empty. Call it before reading the pixels or letting the
// layer go out of scope.
void nu_canvas_finish_layer(nu_obj_t *obj, nu_layer_t *layer) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(layer);
    while (layer->draw_task_head != NULL) {
        nu_draw_dispatch_wait_for_request();
        nu_display_draw_dispatch_layer(nu_obj_get_display(obj), layer);
    }
}

// The cache must forget the buffer before the object goes, since static_buf lies inside it. The
// pixel memory stays with the caller.
static void canvas_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_canvas_t *c = cv(obj);
    if (c->draw_buf != NULL) nu_image_cache_drop(c->draw_buf);
}
