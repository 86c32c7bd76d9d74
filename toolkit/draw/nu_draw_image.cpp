// Image descriptors, queuing of IMAGE and LAYER tasks, their executors, the
// drawing core and the image transformation.
#include "toolkit/draw/nu_draw_image.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include "core/nlr.h"


// Queues images and layers as draw tasks and later paints them in software. An executor opens the
// decoder and passes the decoded image, whole or in pieces, to nu_draw_sw_image_blend_area through
// a callback. That core blends straight from the decoded pixels where it can; a recoloured or
// transformed image is first built in a scratch stripe, and nu_draw_unit_sw_transform fills the
// stripe when there is a rotation or scale. Areas include both of their end coordinates, and the
// decoder must stay open until the last piece has been blended.
void nu_draw_image_dsc_init(nu_draw_image_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->base.dsc_size = sizeof *dsc;
    // The clear leaves both scales at 0, which is_transformed would count as a scaling, so they
    // have to be set to the neutral value.
    dsc->scale_x = NU_SCALE_NONE;
    dsc->scale_y = NU_SCALE_NONE;
    dsc->opa = NU_OPA_COVER;
    dsc->antialias = 1;
    // This makes the width of original_area negative, which the bitmap mask code reads as "not
    // set" and then centres the mask on the image coordinates.
    dsc->original_area.x2 = NU_COORD_MIN;
}

// A LAYER task also carries an image descriptor, but this returns NULL for it.
nu_draw_image_dsc_t *nu_draw_task_get_image_dsc(nu_draw_task_t *task) {
    return task->type == NU_DRAW_TASK_TYPE_IMAGE ? static_cast<nu_draw_image_dsc_t *>(task->draw_dsc) : NULL;
}

void nu_draw_image_calc_transformed_area(nu_area_t *res, int32_t w, int32_t h, int32_t angle, int32_t scale_x,
                                         int32_t scale_y, const nu_point_t *pivot) {
    if (angle == 0 && (uint16_t)scale_x == NU_SCALE_NONE && (uint16_t)scale_y == NU_SCALE_NONE) {
        nu_area_set(res, 0, 0, w - 1, h - 1);
        return;
    }
    // The corners are taken at w and h, one past the last pixel, so that the full pixel extent is
    // transformed. The final step subtracts 1 again: if doubling a width of 10 puts the far corner
    // at 20, x2 becomes 19.
    nu_point_t p[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    for (nu_point_t &q : p) nu_point_transform(&q, angle, scale_x, scale_y, pivot, true);
    int32_t x1 = p[0].x, x2 = p[0].x, y1 = p[0].y, y2 = p[0].y;
    // The result is the upright box around the four corners. After a rotation it also takes in
    // pixels that the image does not cover.
    for (const nu_point_t &q : p) {
        if (q.x < x1) x1 = q.x;
        if (q.x > x2) x2 = q.x;
        if (q.y < y1) y1 = q.y;
        if (q.y > y2) y2 = q.y;
    }
    nu_area_set(res, x1, y1, x2 - 1, y2 - 1);
}

// The task's real area: a coords-sized image transformed, moved to coords.
static void set_real_area(nu_draw_task_t *t, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    nu_draw_image_calc_transformed_area(&t->_real_area, coords->x2 - coords->x1 + 1, coords->y2 - coords->y1 + 1,
                                        dsc->rotation, dsc->scale_x, dsc->scale_y, &dsc->pivot);
    nu_area_move(&t->_real_area, coords->x1, coords->y1);
}

void nu_draw_image(nu_layer_t *layer, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    // An opacity of 2 or less counts as invisible. This test and the header lookup come before the
    // task is added, so a source that cannot be read leaves nothing in the queue.
    if (dsc->src == NULL || dsc->opa <= 2) return;
    nu_image_header_t header;
    if (nu_image_decoder_get_info(dsc->src, &header) != NU_RESULT_OK) return;
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, coords, NU_DRAW_TASK_TYPE_IMAGE, dsc, sizeof *dsc);
    // The caller's descriptor is const, so the header goes into the task's own one. Header and
    // real area must both be set before the task is finalized.
    static_cast<nu_draw_image_dsc_t *>(t->draw_dsc)->header = header;
    set_real_area(t, dsc, coords);
    nu_draw_finalize_task_creation(layer, t);
}

void nu_draw_layer(nu_layer_t *layer, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, coords, NU_DRAW_TASK_TYPE_LAYER, dsc, sizeof *dsc);
    t->state = NU_DRAW_TASK_STATE_WAITING;
    set_real_area(t, dsc, coords);
    // The source has to be a non-null layer, and one that was not defined const, because the flag
    // is written through the cast.
    nu_layer_t *child = static_cast<nu_layer_t *>(const_cast<void *>(dsc->src));
    child->all_tasks_added = true;
    nu_draw_finalize_task_creation(layer, t);
}

// ---- Executors ----

// An open decoder descriptor is closed again when an error unwinds the task
// that drew through it (a file image keeps a file open).
typedef struct {
    // The hook must stay the first member: decoder_unwound gets a pointer to the hook and casts it
    // back to the whole guard.
    kl_unwind_hook_t hook;
    nu_image_decoder_dsc_t *dsc;
} decoder_guard_t;
static void decoder_unwound(kl_unwind_hook_t *h) { nu_image_decoder_close(reinterpret_cast<decoder_guard_t *>(h)->dsc); }

// Several steps ask this same question, so the drawn area, the handling of pieces and the blending
// route agree on what counts as transformed. A scale of 0 does count.
static bool is_transformed(const nu_draw_image_dsc_t *dsc) {
    return dsc->rotation != 0 || dsc->scale_x != NU_SCALE_NONE || dsc->scale_y != NU_SCALE_NONE;
}

void nu_draw_unit_sw_layer(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    const nu_layer_t *child = static_cast<const nu_layer_t *>(dsc->src);
    // A layer without a draw buffer has no pixels to show, so nothing is drawn for it.
    if (child == NULL || child->draw_buf == NULL) return;
    // A draw buffer starts with its image header: it is drawn as an image.
    nu_draw_image_dsc_t img = *dsc;
    // The source is swapped in a local copy because the task's descriptor is const. Opacity,
    // transformation and the other settings carry over, so a layer can be rotated or recoloured
    // like an image.
    img.src = child->draw_buf;
    nu_draw_unit_sw_image(unit, &img, coords);
}

void nu_draw_unit_sw_image(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->tile) nu_draw_image_draw_tiled(unit, dsc, coords, nu_draw_sw_image_blend_area);
    else nu_draw_image_draw_normal(unit, dsc, coords, nu_draw_sw_image_blend_area);
}

void nu_draw_image_draw_normal(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords,
                               nu_draw_image_core_cb core) {
    nu_area_t drawn = *coords;
    if (is_transformed(dsc)) {
        nu_draw_image_calc_transformed_area(&drawn, nu_area_get_width(coords), nu_area_get_height(coords),
                                            dsc->rotation, dsc->scale_x, dsc->scale_y, &dsc->pivot);
        nu_area_move(&drawn, coords->x1, coords->y1);
    }
    nu_area_t clipped;
    // Clipping is tested before the decoder is opened, so an image outside the clip area costs no
    // decoding. The test needs the transformed box, since a rotated or enlarged image can reach
    // beyond its coordinates.
    if (!nu_area_get_overlap(&clipped, &drawn, unit->clip_area)) return;
    nu_image_decoder_dsc_t dd;
    if (nu_image_decoder_open(&dd, dsc->src, NULL) != NU_RESULT_OK) return;
    decoder_guard_t g;
    g.dsc = &dd;
    // The hook goes on once the open has succeeded, as there is nothing to close before that. It
    // comes off before the normal close, so that an unwind cannot close the descriptor a second
    // time.
    kl_unwind_hook_push(&g.hook, decoder_unwound);
    nu_draw_image_decode_and_draw(unit, dsc, &dd, NULL, coords, &clipped, core);
    kl_unwind_hook_pop(false);
    nu_image_decoder_close(&dd);
}

void nu_draw_image_draw_tiled(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_area_t *coords,
                              nu_draw_image_core_cb core) {
    nu_image_decoder_dsc_t dd;
    if (nu_image_decoder_open(&dd, dsc->src, NULL) != NU_RESULT_OK) return;
    decoder_guard_t g;
    g.dsc = &dd;
    kl_unwind_hook_push(&g.hook, decoder_unwound);
    // The tile size comes from the decoded header, and from `coords` just the top left corner is
    // used. One open decoder serves all the tiles.
    int32_t w = dd.header.w, h = dd.header.h;
    const nu_area_t *clip = unit->clip_area;
    // This area outlives a single tile. NU_COORD_MIN says that no piece has been fetched yet;
    // after the first tile of an image that comes in pieces it can hold real coordinates, which
    // tell nu_draw_image_decode_and_draw that `decoded` is a leftover piece and not the whole
    // image.
    nu_area_t rel = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
    // An empty image would never step on.
    if (w > 0 && h > 0) {
        nu_area_t tile = {coords->x1, coords->y1, coords->x1 + w - 1, coords->y1 + h - 1};
        // Tiling starts at the image's own corner, not at the clip edge, so the pattern does not
        // shift with the clip area. With tiles 10 wide from x = 0 and a clip of 25 to 34, the
        // tiles at 0 and 10 are stepped over, then 25 to 29 and 30 to 34 are drawn.
        while (tile.y1 <= clip->y2) {
            while (tile.x1 <= clip->x2) {
                nu_area_t clipped;
                if (nu_area_get_overlap(&clipped, &tile, clip))
                    nu_draw_image_decode_and_draw(unit, dsc, &dd, &rel, &tile, &clipped, core);
                tile.x1 += w;
                tile.x2 += w;
            }
            // Each new row starts again at the left edge, because the inner loop has moved the
            // tile past the right end of the clip area.
            tile.x1 = coords->x1;
            tile.x2 = coords->x1 + w - 1;
            tile.y1 += h;
            tile.y2 += h;
        }
    }
    kl_unwind_hook_pop(false);
    nu_image_decoder_close(&dd);
}

// A transformed image whose decoder gives it in pieces: a rotation or scale
// maps an output pixel to anywhere in the source, so the pieces are put
// together into one buffer of the whole image first and drawn from there.
// An image whose pieces do not all arrive, or that does not fit in memory,
// is not drawn.
static void draw_gathered(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, nu_image_decoder_dsc_t *decoder_dsc,
                          const nu_draw_image_sup_t *sup, const nu_area_t *img_area,
                          const nu_area_t *clipped_img_area, nu_draw_image_core_cb core) {
    int32_t w = (int32_t)decoder_dsc->header.w, h = (int32_t)decoder_dsc->header.h;
    if (w <= 0 || h <= 0) return;
    nu_area_t full = {0, 0, w - 1, h - 1};
    nu_area_t rel = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
    nu_draw_buf_t *whole = NULL;
    int64_t covered = 0;  // pixels filled
    bool ok = true;
    // The decoder moves `rel` on from piece to piece. A normal end and a failure both leave the
    // loop in the same way, which is why the covered pixels are counted.
    while (ok && nu_image_decoder_get_area(decoder_dsc, &full, &rel) == NU_RESULT_OK) {
        const nu_draw_buf_t *piece = decoder_dsc->decoded;
        int32_t pw = rel.x2 - rel.x1 + 1, ph = rel.y2 - rel.y1 + 1;
        // The copies below rely on this: the piece must lie within the image, and its buffer must
        // be at least as large as the area it claims to fill.
        if (piece == NULL || piece->data == NULL || rel.x1 < 0 || rel.y1 < 0 || rel.x2 >= w || rel.y2 >= h ||
            pw <= 0 || ph <= 0 || (int32_t)piece->header.w < pw || (int32_t)piece->header.h < ph) {
            ok = false;
            break;
        }
        uint32_t cf = piece->header.cf;
        uint32_t bpp = nu_color_format_get_bpp((nu_color_format_t)cf);
        if (whole == NULL) {
            // Pixels smaller than a byte cannot be placed by byte offsets, so such formats are
            // refused.
            if (bpp == 0 || bpp % 8 != 0) {
                ok = false;
                break;
            }
            // The buffer is created at the first piece, since its format is taken from there.
            // Later pieces must have the same format, or their bytes would be misread.
            whole = nu_image_buf_try_create((uint32_t)w, (uint32_t)h, (nu_color_format_t)cf, 0);
            if (whole == NULL) {
                ok = false;
                break;
            }
        } else if (cf != whole->header.cf) {
            ok = false;
            break;
        }
        // RGB565A8 keeps its alpha plane after the colour plane, at half the
        // stride: both planes are copied.
        uint32_t size = cf == NU_COLOR_FORMAT_RGB565A8 ? 2 : bpp / 8;
        // Offsets are computed in 64 bits, so a line number times a stride does not wrap for large
        // images.
        uint64_t pstride = piece->header.stride, wstride = whole->header.stride;
        for (int32_t r = 0; r < ph; r++) {
            nu_memcpy(whole->data + (uint64_t)(rel.y1 + r) * wstride + (uint64_t)rel.x1 * size,
                   piece->data + (uint64_t)r * pstride, (size_t)pw * size);
            // In a 10 x 8 image with stride 20, pixel (3, 2) has its colour at 2 * 20 + 3 * 2 = 46
            // and its alpha at 160 + 2 * 10 + 3 = 183.
            if (cf == NU_COLOR_FORMAT_RGB565A8)
                nu_memcpy(whole->data + (uint64_t)h * wstride + (uint64_t)(rel.y1 + r) * (wstride / 2) + rel.x1,
                       piece->data + (uint64_t)piece->header.h * pstride + (uint64_t)r * (pstride / 2), (size_t)pw);
        }
        covered += (int64_t)ph * pw;
    }
    // The count must equal the image's pixel total exactly. Each piece is counted in full, so this
    // relies on pieces that do not overlap.
    if (ok && whole != NULL && covered == (int64_t)w * h) {
        // The core gets a copy of the descriptor that points at the gathered buffer. The open
        // descriptor keeps its own `decoded`, and the caller still closes that one.
        nu_image_decoder_dsc_t gathered = *decoder_dsc;
        gathered.decoded = whole;
        core(unit, dsc, &gathered, sup, img_area, clipped_img_area);
    }
    // The buffer is released after the core has returned, because the core reads its pixels, and
    // also when gathering stopped halfway.
    if (whole != NULL) nu_draw_buf_destroy(whole);
}

void nu_draw_image_decode_and_draw(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc,
                                   nu_image_decoder_dsc_t *decoder_dsc, nu_area_t *relative_decoded_area,
                                   const nu_area_t *img_area, const nu_area_t *clipped_img_area,
                                   nu_draw_image_core_cb core) {
    nu_draw_image_sup_t sup;
    sup.alpha_color = dsc->recolor;
    sup.palette = decoder_dsc->palette;
    sup.palette_size = decoder_dsc->palette_size;
    // A non-null `decoded` means the whole image is available only while no piece has been
    // fetched. With a real x1 in the relative area, it may just be the last piece of the previous
    // tile.
    if (decoder_dsc->decoded != NULL &&
        (relative_decoded_area == NULL || relative_decoded_area->x1 == NU_COORD_MIN)) {
        core(unit, dsc, decoder_dsc, &sup, img_area, clipped_img_area);
        return;
    }
    if (is_transformed(dsc)) {
        draw_gathered(unit, dsc, decoder_dsc, &sup, img_area, clipped_img_area, core);
        return;
    }
    nu_area_t full = *clipped_img_area;
    // The decoder is asked in coordinates relative to the image. With the image at x = 100, a
    // clipped span of 120 to 139 becomes 20 to 39.
    nu_area_move(&full, -img_area->x1, -img_area->y1);
    nu_area_t local, *rel = relative_decoded_area != NULL ? relative_decoded_area : &local;
    // The reset makes the decoder start again at the first piece for this request.
    nu_area_set(rel, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN);
    while (nu_image_decoder_get_area(decoder_dsc, &full, rel) == NU_RESULT_OK) {
        nu_area_t piece = *rel, clipped;
        // From here on the piece stands for the image: its position is passed as the image
        // coordinates, because `decoded` holds just those pixels. It may reach beyond the
        // requested area, hence the second clipping.
        nu_area_move(&piece, img_area->x1, img_area->y1);
        if (nu_area_get_overlap(&clipped, &piece, clipped_img_area))
            core(unit, dsc, decoder_dsc, &sup, &piece, &clipped);
    }
}

// ---- Drawing core ----

static uint32_t px_size(uint32_t cf) { return (nu_color_format_get_bpp((nu_color_format_t)cf) + 7) / 8; }

// RGB565 words recoloured towards `c` by `mix`.
static void recolor_565(uint8_t *p, uint32_t n, nu_color_t c, uint32_t mix) {
    // The target colour is first reduced to 5, 6 and 5 bits, so that both sides of the mix have
    // the same range.
    uint32_t inv = 255 - mix, R = c.red >> 3, G = c.green >> 2, B = c.blue >> 3;
    for (uint32_t i = 0; i < n; i++, p += 2) {
        uint32_t v = p[0] | p[1] << 8;
        uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        // Each sum is divided by 256 and moved to its field in one shift. For red, R = 31, r = 0
        // and mix = 128 give 3968; shifted left by 3 and masked this is 30720, which is 15 in the
        // top five bits.
        v = (((R * mix + r * inv) << 3) & 0xF800) + (((G * mix + g * inv) >> 3) & 0x07E0) + ((B * mix + b * inv) >> 8);
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    }
}

// The first three bytes (blue, green, red) of each pixel recoloured.
static void recolor_bgr(uint8_t *p, uint32_t n, uint32_t size, nu_color_t c, uint32_t mix) {
    // The target's products are the same for all pixels and are computed once. The weights add up
    // to 255 but the sum is divided by 256, so mixing 255 with 255 gives 254. The fourth byte of a
    // 4-byte pixel stays unchanged.
    uint32_t inv = 255 - mix, cb = c.blue * mix, cg = c.green * mix, cr = c.red * mix;
    for (uint32_t i = 0; i < n; i++, p += size) {
        p[0] = (uint8_t)((cb + p[0] * inv) >> 8);
        p[1] = (uint8_t)((cg + p[1] * inv) >> 8);
        p[2] = (uint8_t)((cr + p[2] * inv) >> 8);
    }
}

// The display whose resolution bounds the stripe: the one being refreshed,
// else (drawing outside a refresh) the default one.
static const nu_display_t *stripe_display(void) {
    const nu_display_t *d = nu_refr_current_display();
    return d != NULL ? d : nu_display_get_default();
}

// This list has to match the format switch in nu_draw_unit_sw_transform. A format added to one of
// them needs adding to the other.
static bool sampled_format(uint32_t cf) {
    switch (cf) {
    case NU_COLOR_FORMAT_A8:
    case NU_COLOR_FORMAT_RGB888:
    case NU_COLOR_FORMAT_XRGB8888:
    case NU_COLOR_FORMAT_ARGB8888:
    case NU_COLOR_FORMAT_RGB565:
    case NU_COLOR_FORMAT_RGB565A8: return true;
    default: return false;
    }
}

static void blend_through_stripes(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc, const nu_draw_buf_t *decoded,
                                  const nu_draw_image_sup_t *sup, const nu_area_t *img, const nu_area_t *clipped,
                                  nu_draw_sw_blend_dsc_t *bd, bool transformed) {
    uint32_t cf = decoded->header.cf;
    // Formats the transformation does not sample, and A8 lines (which only
    // the transformation fills) would leave the stripe unfilled.
    if (transformed ? !sampled_format(cf) : cf == NU_COLOR_FORMAT_A8) return;
    uint32_t cf_final = cf;
    // A transformed image can leave parts of the stripe empty and has faded edges, so formats
    // without alpha get a result format that has it.
    if (transformed) {
        if (cf == NU_COLOR_FORMAT_RGB888 || cf == NU_COLOR_FORMAT_XRGB8888) cf_final = NU_COLOR_FORMAT_ARGB8888;
        else if (cf == NU_COLOR_FORMAT_RGB565) cf_final = NU_COLOR_FORMAT_RGB565A8;
    }
    int32_t bw = nu_area_get_width(clipped), bh = nu_area_get_height(clipped);
    uint32_t fpx = cf_final == NU_COLOR_FORMAT_RGB565A8 ? 2 : px_size(cf_final);
    // A pixel of RGB565A8 takes 3 bytes in the stripe: 2 in the colour plane and 1 in the alpha
    // plane behind it.
    uint32_t line = cf_final == NU_COLOR_FORMAT_RGB565A8 ? (uint32_t)bw * 3 : (uint32_t)bw * fpx;
    if (line == 0) return;
    int32_t stripe_h = bh;
    const nu_display_t *disp = stripe_display();
    if (disp != NULL) {
        // A stripe may hold about four display lines' worth of bytes. A 320 pixel display at 2
        // bytes allows 2560 bytes, so a 100 pixel ARGB8888 line of 400 bytes gives stripes 6 lines
        // high.
        uint64_t budget = (uint64_t)nu_display_get_horizontal_resolution(disp) *
                          px_size(nu_display_get_color_format(disp)) * 4 / line;
        if (budget < (uint64_t)stripe_h) stripe_h = (int32_t)budget;
    }
    if (stripe_h < 1) stripe_h = 1;    // one line at the least, or no stripe ever ends
    uint8_t *stripe = static_cast<uint8_t *>(nu_image_try_malloc((uint64_t)line * (uint32_t)stripe_h));
    if (stripe == NULL) return;    // not drawn: the heap cannot give a stripe

    nu_area_t stripe_area;
    // The blend descriptor points at the local area, so changing that area in the loop moves both
    // the target and the source for the next blend.
    bd->blend_area = &stripe_area;
    bd->src_area = &stripe_area;
    bd->src_buf = stripe;
    bd->src_color_format = (uint8_t)cf_final;
    bd->src_stride = (uint32_t)bw * fpx;
    // The blender gets the colour plane as RGB565 and the alpha plane as a mask. The mask pointer
    // is set inside the loop, since it depends on the height of each stripe.
    if (cf_final == NU_COLOR_FORMAT_RGB565A8) {
        bd->src_color_format = NU_COLOR_FORMAT_RGB565;
        bd->mask_stride = bw;
        bd->mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
        bd->mask_area = &stripe_area;
    } else if (cf_final == NU_COLOR_FORMAT_A8) {
        // An A8 stripe holds coverage and no colour: it becomes the mask, and the recolour value
        // is painted through it.
        bd->mask_buf = stripe;
        bd->mask_stride = bw;
        bd->mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
        bd->mask_area = &stripe_area;
        bd->color = dsc->recolor;
        bd->src_buf = NULL;
    }
    const uint8_t *data = decoded->data;
    uint32_t stride = decoded->header.stride, spx = px_size(cf);
    uint32_t src_w = decoded->header.w, src_h = decoded->header.h;
    for (int32_t y1 = clipped->y1; y1 <= clipped->y2; y1 += stripe_h) {
        int32_t y2 = y1 + stripe_h - 1;
        // The last stripe can be lower than the others, and its height `h` is used for all offsets
        // below.
        if (y2 > clipped->y2) y2 = clipped->y2;
        nu_area_set(&stripe_area, clipped->x1, y1, clipped->x2, y2);
        int32_t h = y2 - y1 + 1;
        // Position relative to the image's top left corner. For an untransformed image these are
        // the source pixel coordinates, so the clipped area has to lie inside the image.
        nu_area_t rel = stripe_area;
        nu_area_move(&rel, -img->x1, -img->y1);
        if (transformed) {
            nu_draw_unit_sw_transform(unit, &rel, data, (int32_t)src_w, (int32_t)src_h, (int32_t)stride, dsc, sup,
                                      (nu_color_format_t)cf, stripe);
        } else if (cf == NU_COLOR_FORMAT_RGB565A8) {
            const uint8_t *alpha = data + (uint64_t)src_h * stride;
            for (int32_t i = 0; i < h; i++) {
                uint64_t y = (uint64_t)(rel.y1 + i);
                nu_memcpy(stripe + (uint32_t)i * bw * 2, data + y * stride + (uint32_t)rel.x1 * 2, (uint32_t)bw * 2);
                nu_memcpy(stripe + (uint32_t)bw * 2 * h + (uint32_t)i * bw, alpha + y * (stride / 2) + (uint32_t)rel.x1,
                          (uint32_t)bw);
            }
        } else {
            // Lines are packed tightly in the stripe, while the source keeps its own stride, so
            // they are copied one at a time.
            for (int32_t i = 0; i < h; i++)
                nu_memcpy(stripe + (uint32_t)i * bw * spx, data + (uint64_t)(rel.y1 + i) * stride + (uint32_t)rel.x1 * spx,
                          (uint32_t)bw * spx);
        }
        // With bw = 10 the alpha plane starts at byte 120 in a stripe of 6 lines, but at byte 40
        // in a final stripe of 2. The transformation puts its alpha at the same offset.
        if (cf_final == NU_COLOR_FORMAT_RGB565A8) bd->mask_buf = stripe + (uint32_t)bw * 2 * h;
        // Recolouring works on the copy in the stripe, so the decoded image, which may be used
        // again, keeps its pixels. A8 is left out because the recolour value is already its paint
        // colour.
        if (dsc->recolor_opa > 2) {
            uint32_t n = (uint32_t)bw * (uint32_t)h;
            if (cf_final == NU_COLOR_FORMAT_RGB565 || cf_final == NU_COLOR_FORMAT_RGB565A8)
                recolor_565(stripe, n, dsc->recolor, dsc->recolor_opa);
            else if (cf_final != NU_COLOR_FORMAT_A8)
                recolor_bgr(stripe, n, fpx, dsc->recolor, dsc->recolor_opa);
        }
        nu_draw_unit_sw_blend(unit, bd);
    }
    nu_free(stripe);
}

void nu_draw_sw_image_blend_area(nu_draw_unit_t *unit, const nu_draw_image_dsc_t *dsc,
                                 const nu_image_decoder_dsc_t *decoder_dsc, const nu_draw_image_sup_t *sup,
                                 const nu_area_t *img_coords, const nu_area_t *clipped_img_area) {
    const nu_draw_buf_t *decoded = decoder_dsc->decoded;
    if (decoded == NULL || decoded->data == NULL) return;
    uint32_t cf = decoded->header.cf;
    nu_draw_sw_blend_dsc_t bd;
    // Fields that a branch does not set must read as zero: the A8 route, for example, leaves
    // src_buf null and paints a plain colour.
    nu_memset(&bd, 0, sizeof bd);
    bd.opa = dsc->opa;
    bd.blend_mode = dsc->blend_mode;
    bd.src_stride = decoded->header.stride;
    bool transformed = is_transformed(dsc);
    const nu_image_dsc_t *mask = dsc->bitmap_mask_src;
    // Plain means that the pixels can be blended as they are. The limit of 2 matches the test in
    // blend_through_stripes, so a recolouring too weak to matter does not cost a stripe.
    bool plain = !transformed && dsc->recolor_opa <= 2;
    if (mask != NULL && plain) {
        nu_area_t mask_area = {0, 0, (int32_t)mask->header.w - 1, (int32_t)mask->header.h - 1};
        // The image coordinates can be those of a single piece or tile. A set original_area keeps
        // the mask centred on the area it was meant for.
        const nu_area_t *base = nu_area_get_width(&dsc->original_area) >= 0 ? &dsc->original_area : img_coords;
        nu_area_align(base, &mask_area, NU_ALIGN_CENTER, 0, 0);
        bd.blend_area = img_coords;
        bd.src_area = img_coords;
        bd.src_buf = decoded->data;
        bd.src_color_format = (uint8_t)cf;
        bd.mask_buf = mask->data;
        bd.mask_stride = mask->header.stride;
        bd.mask_area = &mask_area;
        bd.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
        nu_draw_unit_sw_blend(unit, &bd);
    } else if (!transformed && mask == NULL && cf == NU_COLOR_FORMAT_A8) {
        // An A8 image is drawn by painting the recolour value through its pixels as a mask,
        // whatever recolour opacity is set.
        if (!nu_area_overlaps(img_coords, unit->clip_area)) return;
        bd.blend_area = img_coords;
        bd.mask_buf = decoded->data;
        bd.mask_area = img_coords;
        bd.mask_stride = (int32_t)decoded->header.stride;
        bd.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
        bd.color = dsc->recolor;
        nu_draw_unit_sw_blend(unit, &bd);
    } else if (mask == NULL && plain && cf == NU_COLOR_FORMAT_RGB565A8) {
        uint32_t stride = decoded->header.stride;
        bd.blend_area = img_coords;
        bd.src_area = img_coords;
        bd.src_buf = decoded->data;
        bd.src_color_format = NU_COLOR_FORMAT_RGB565;
        // The image's own alpha plane serves as the mask without being copied. It starts after all
        // colour lines and has half their stride.
        bd.mask_buf = decoded->data + (uint64_t)decoded->header.h * stride;
        bd.mask_stride = (int32_t)(stride / 2);
        bd.mask_area = img_coords;
        bd.mask_res = NU_DRAW_SW_MASK_RES_CHANGED;
        nu_draw_unit_sw_blend(unit, &bd);
    } else if (mask == NULL && plain) {
        bd.blend_area = img_coords;
        bd.src_area = img_coords;
        bd.src_buf = decoded->data;
        bd.src_color_format = (uint8_t)cf;
        nu_draw_unit_sw_blend(unit, &bd);
    } else {
        // What remains needs its pixels changed before blending, and the decoded buffer is const,
        // so the work goes through scratch memory.
        blend_through_stripes(unit, dsc, decoded, sup, img_coords, clipped_img_area, &bd, transformed);
    }
}

// ---- Transformation ----
// Every destination pixel is mapped back into the source in 1/256 pixel
// (8.8 fixed point) and sampled there: the nearest pixel, mixed with its
// horizontal and vertical neighbours by the distance when anti-aliased.

typedef struct {
    int32_t sinma, cosma;  // 1024 = 1.0
    int32_t pivot_x, pivot_y;
    int32_t pivot_x_256, pivot_y_256;
    int32_t scale_x, scale_y;
    bool rotated, scaled;
} transform_t;

static void transform_setup(transform_t *t, const nu_draw_image_dsc_t *dsc) {
    // The sign is turned because destination pixels are mapped back into the source, which is the
    // inverse of the drawn rotation.
    int32_t angle = -dsc->rotation;
    // The angle is in tenths of a degree, and the sine is interpolated between whole degrees. For
    // a rotation of 455, angle -455 gives low = -45 and rem = -5, so the weights 15 and -5
    // continue the line from -44 through -45 to -45.5.
    int32_t low = angle / 10, rem = angle - low * 10;
    int32_t s1 = nu_trigo_sin((int16_t)low), s2 = nu_trigo_sin((int16_t)(low + 1));
    // The cosine is read from the sine function 90 degrees further on.
    int32_t c1 = nu_trigo_sin((int16_t)(low + 90)), c2 = nu_trigo_sin((int16_t)(low + 91));
    t->sinma = ((s1 * (10 - rem) + s2 * rem) / 10) >> 5;
    t->cosma = ((c1 * (10 - rem) + c2 * rem) / 10) >> 5;
    t->pivot_x = dsc->pivot.x;
    t->pivot_y = dsc->pivot.y;
    t->pivot_x_256 = dsc->pivot.x * 256;
    t->pivot_y_256 = dsc->pivot.y * 256;
    // A scale of 0 would divide by zero in transform_point_upscaled, so it is replaced by 1.
    t->scale_x = dsc->scale_x != 0 ? dsc->scale_x : 1;
    t->scale_y = dsc->scale_y != 0 ? dsc->scale_y : 1;
    t->rotated = dsc->rotation != 0;
    t->scaled = dsc->scale_x != NU_SCALE_NONE || dsc->scale_y != NU_SCALE_NONE;
}

static void transform_point_upscaled(const transform_t *t, int32_t x, int32_t y, int32_t *xs, int32_t *ys) {
    if (!t->rotated && !t->scaled) {
        *xs = x * 256;
        *ys = y * 256;
        return;
    }
    // The offsets from the pivot are 64 bits wide, so their products with the sine or the 65536
    // factor do not overflow 32 bits.
    int64_t dx = x - t->pivot_x, dy = y - t->pivot_y;
    // The factors have 1024 as 1.0 and the result has 256 per pixel, so a shift by 2 converts: an
    // offset of 10 without turning gives 10240 >> 2 = 2560. In the scaled cases, a scale of 512
    // (double size) turns an offset of 10 into 1280, which is 5 source pixels.
    if (t->rotated && !t->scaled) {
        *xs = t->pivot_x_256 + (int32_t)((dx * t->cosma - dy * t->sinma) >> 2);
        *ys = t->pivot_y_256 + (int32_t)((dx * t->sinma + dy * t->cosma) >> 2);
    } else if (t->rotated) {
        *xs = t->pivot_x_256 + (int32_t)(((dx * t->cosma - dy * t->sinma) * 256 / t->scale_x) >> 2);
        *ys = t->pivot_y_256 + (int32_t)(((dx * t->sinma + dy * t->cosma) * 256 / t->scale_y) >> 2);
    } else {
        *xs = t->pivot_x_256 + (int32_t)(dx * 65536 / t->scale_x);
        *ys = t->pivot_y_256 + (int32_t)(dy * 65536 / t->scale_y);
    }
}

// One line's sampling positions.
typedef struct {
    const uint8_t *src;
    int32_t w, h, stride;
    // The start is in 1/256 pixel, the steps are 256 times finer. The extra bits keep the rounding
    // of a step from adding up to a visible shift along a long line.
    int32_t xs0, ys0, x_step, y_step;
    int32_t n;
    bool aa;
} sample_line_t;

// The nearest pixel of a position and the direction and distance (0..127)
// towards the neighbour on each axis; false outside the source.
typedef struct {
    int32_t x, y, xn, yn, dx, dy;
    bool h_in, v_in;
} sample_pos_t;

// Position j of the line: (xs0, ys0) + (j x step) >> 8 on each axis, with
// j x step kept in `acc_x`, `acc_y` (advanced here) so no product is taken.
static inline bool sample_at(const sample_line_t *l, int64_t *acc_x, int64_t *acc_y, sample_pos_t *p) {
    // The accumulators are advanced before the test for outside pixels below. If a pixel outside
    // the source did not advance them, the rest of the line would stay on the same spot.
    int32_t xs = l->xs0 + (int32_t)(*acc_x >> 8), ys = l->ys0 + (int32_t)(*acc_y >> 8);
    *acc_x += l->x_step;
    *acc_y += l->y_step;
    // The shift rounds down, so a position just left of the source gives -1, not 0, and is
    // recognised as outside.
    p->x = xs >> 8;
    p->y = ys >> 8;
    if (p->x < 0 || p->x >= l->w || p->y < 0 || p->y >= l->h) return false;
    int32_t xf = xs & 0xFF, yf = ys & 0xFF;
    // 0x80 is the centre of a pixel. A fraction of 0xC0 lies 64 to the right of it and picks the
    // right neighbour; 0x20 picks the left one at distance 95.
    if (xf >= 0x80) p->xn = 1, p->dx = xf - 0x80;
    else p->xn = -1, p->dx = 0x7F - xf;
    if (yf >= 0x80) p->yn = 1, p->dy = yf - 0x80;
    else p->yn = -1, p->dy = 0x7F - yf;
    // At the border the neighbour may not exist. The samplers test these flags before they read
    // it, so they stay inside the source buffer.
    p->h_in = p->x + p->xn >= 0 && p->x + p->xn < l->w;
    p->v_in = p->y + p->yn >= 0 && p->y + p->yn < l->h;
    return true;
}

// Copies the bytes because a pixel address need not be a multiple of 4. The callers expect blue in
// the lowest byte and alpha in the highest, as on a little-endian machine.
static inline uint32_t ld32u(const uint8_t *p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
static inline uint16_t ld16u(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// nu_sw_color_mix_argb8888's colour bytes for a weight below 253: red and
// blue share a word 16 bits apart, so no product carries into the other.
static inline uint32_t mix_colour(uint32_t f, uint32_t b, uint32_t e) {
    if (e <= 2) return b & 0xFFFFFFu;
    uint32_t inv = 255 - e;
    // For each channel the two products add up to at most 255 * 255 = 65025, which stays within
    // its 16 bits.
    uint32_t rb = (((f & 0xFF00FFu) * e + (b & 0xFF00FFu) * inv) >> 8) & 0xFF00FFu;
    uint32_t g = (((f & 0xFF00u) * e + (b & 0xFF00u) * inv) >> 8) & 0xFF00u;
    return rb | g;
}

// Calls in(j, pos) for each pixel j of the line that maps inside the source
// and outside(j) for the others.
template <typename In, typename Outside>
static inline void for_each_sample(const sample_line_t *l, In in, Outside outside) {
    sample_pos_t p;
    int64_t ax = 0, ay = 0;
    for (int32_t j = 0; j < l->n; j++) {
        if (sample_at(l, &ax, &ay, &p)) in(j, p);
        else outside(j);
    }
}

// A neighbour mixed into an ARGB8888 pixel at a distance d (0..127).
static inline uint32_t argb_neighbour(uint32_t p, uint32_t nb, uint32_t d) {
    // Equal pixels are returned untouched, because the mix divides by 256 and would darken a flat
    // area slightly.
    if (nb == p) return p;
    uint32_t a = p >> 24, na = nb >> 24;
    // The colour of a fully transparent neighbour must not bleed in, so just the alpha fades: 255
    // at distance 127 becomes 127.
    if (na == 0) return (p & 0xFFFFFFu) | ((a * (255 - d)) >> 8) << 24;
    a = (d * na + (255 - d) * a) >> 8;
    return mix_colour(nb, p, d) | a << 24;
}

static void sample_argb8888(const sample_line_t *l, uint32_t *out) {
    for_each_sample(
        l,
        [&](int32_t j, const sample_pos_t &p) {
            const uint8_t *px = l->src + (int64_t)p.y * l->stride + p.x * 4;
            uint32_t c = ld32u(px);
            if (l->aa && p.h_in && p.v_in) {
                // The vertical neighbour is mixed in first, and the horizontal one is then mixed
                // into that result.
                c = argb_neighbour(c, ld32u(px + p.yn * l->stride), (uint32_t)p.dy);
                c = argb_neighbour(c, ld32u(px + p.xn * 4), (uint32_t)p.dx);
            } else if (!p.h_in || !p.v_in) {
                // Next to the image border the alpha fades with the distance towards the side
                // without a neighbour, also when anti-aliasing is off. If both sides lack one, the
                // horizontal distance decides. Full alpha becomes 253 at distance 0 and 0 at
                // distance 127.
                uint32_t d = (uint32_t)(!p.h_in ? p.dx : p.dy);
                c = (c & 0xFFFFFFu) | (((c >> 24) * (127 - d)) >> 7) << 24;
            }
            out[j] = c;
        },
        [&](int32_t j) { out[j] = 0; });
}

template <int SIZE>
static void sample_rgb888(const sample_line_t *l, uint32_t *out) {
    // Three bytes are read for both pixel sizes, so the unused fourth byte of XRGB8888 has no
    // influence on the result.
    auto ld = [](const uint8_t *q) { return (uint32_t)(q[0] | q[1] << 8 | q[2] << 16); };
    for_each_sample(
        l,
        [&](int32_t j, const sample_pos_t &p) {
            const uint8_t *px = l->src + (int64_t)p.y * l->stride + p.x * SIZE;
            uint32_t c = ld(px) | 0xFF000000u;
            if (l->aa && p.h_in && p.v_in) {
                uint32_t v = ld(px + p.yn * l->stride), h = ld(px + p.xn * SIZE);
                // The source has no alpha, so the comparison leaves out the opaque byte that was
                // added to `c`, and the byte is put back after each mix.
                if (v != (c & 0xFFFFFFu)) c = mix_colour(v, c, (uint32_t)p.dy) | 0xFF000000u;
                if (h != (c & 0xFFFFFFu)) c = mix_colour(h, c, (uint32_t)p.dx) | 0xFF000000u;
            } else if (!p.h_in || !p.v_in) {
                uint32_t d = (uint32_t)(!p.h_in ? p.dx : p.dy);
                // The border fades less far here than for ARGB8888: from 254 at distance 0 down to
                // 127 at distance 127.
                c = (c & 0xFFFFFFu) | (((255 - d) * 255) >> 8) << 24;
            }
            out[j] = c;
        },
        [&](int32_t j) { out[j] = 0; });
}

// An 8-bit value mixed with a neighbour at a distance d (0..254).
static inline uint32_t a8_neighbour(uint32_t p, uint32_t nb, uint32_t d) {
    // These weights add up to 256, so no brightness is lost in the division.
    return nb == p ? p : (nb * d + p * (256 - d)) >> 8;
}

static void sample_a8(const sample_line_t *l, uint8_t *out) {
    for_each_sample(
        l,
        [&](int32_t j, const sample_pos_t &p) {
            const uint8_t *px = l->src + (int64_t)p.y * l->stride + p.x;
            // The distances are doubled to 0..254 to serve as 8-bit weights.
            uint32_t a = *px, dx = (uint32_t)p.dx * 2, dy = (uint32_t)p.dy * 2;
            if (l->aa && p.h_in && p.v_in) {
                // Each axis is mixed on its own and the two results are averaged. With a value of
                // 100, a horizontal neighbour of 200 at distance 128 and a vertical one of 100,
                // this gives (150 + 100) / 2 = 125.
                a = (a8_neighbour(a, px[p.xn], dx) + a8_neighbour(a, px[p.yn * l->stride], dy)) >> 1;
            } else if (!p.h_in || !p.v_in) {
                a = (a * (255 - (!p.h_in ? dx : dy))) >> 8;
            }
            out[j] = (uint8_t)a;
        },
        [&](int32_t j) { out[j] = 0; });
}

// RGB565 colour words, and an alpha byte per pixel from the alpha plane
// (RGB565A8) or 255 (RGB565).
static void sample_rgb565a8(const sample_line_t *l, const uint8_t *alpha_plane, int32_t alpha_stride, uint8_t *out,
                            uint8_t *out_alpha) {
    for_each_sample(
        l,
        [&](int32_t j, const sample_pos_t &p) {
            const uint8_t *px = l->src + (int64_t)p.y * l->stride + p.x * 2;
            // Plain RGB565 has no alpha plane and starts as opaque. It still receives an alpha
            // byte, because the border fades and pixels outside the source must be transparent.
            const uint8_t *pa = alpha_plane != NULL ? alpha_plane + (int64_t)p.y * alpha_stride + p.x : NULL;
            uint32_t c = ld16u(px), a = pa != NULL ? *pa : 255;
            uint32_t dx = (uint32_t)p.dx * 2, dy = (uint32_t)p.dy * 2;
            if (l->aa && p.h_in && p.v_in) {
                if (pa != NULL)
                    a = (a8_neighbour(a, pa[p.xn], dx) + a8_neighbour(a, pa[p.yn * alpha_stride], dy)) >> 1;
                // A fully transparent pixel shows no colour, so its colour mix is skipped.
                if (a != 0) {
                    uint16_t h = ld16u(px + p.xn * 2), v = ld16u(px + p.yn * l->stride);
                    // Where both neighbours equal the pixel, mixing could not change it. Otherwise
                    // each axis is mixed separately and the two colours are joined half and half,
                    // as with the alpha.
                    if (h != c || v != c) {
                        uint16_t cv = nu_color_16_16_mix(v, (uint16_t)c, (uint8_t)dy);
                        uint16_t ch = nu_color_16_16_mix(h, (uint16_t)c, (uint8_t)dx);
                        c = nu_color_16_16_mix(cv, ch, 128);
                    }
                }
            } else if (!p.h_in || !p.v_in) {
                a = (a * (255 - (!p.h_in ? dx : dy))) >> 8;
            }
            out[2 * j] = (uint8_t)c;
            out[2 * j + 1] = (uint8_t)(c >> 8);
            out_alpha[j] = (uint8_t)a;
        },
        [&](int32_t j) { out[2 * j] = out[2 * j + 1] = out_alpha[j] = 0; });
}

void nu_draw_unit_sw_transform(nu_draw_unit_t *unit, const nu_area_t *dest_area, const void *src_buf, int32_t src_w,
                               int32_t src_h, int32_t src_stride, const nu_draw_image_dsc_t *dsc,
                               const nu_draw_image_sup_t *sup, nu_color_format_t src_cf, void *dest_buf) {
    (void)unit;
    (void)sup;
    transform_t t;
    transform_setup(&t, dsc);
    int32_t dest_w = nu_area_get_width(dest_area), dest_h = nu_area_get_height(dest_area);
    // An empty destination returns before any line is set up.
    if (dest_w <= 0 || dest_h <= 0) return;
    int32_t dest_stride;
    switch (src_cf) {
    // RGB888 is written as 4-byte pixels with alpha, which matches the ARGB8888 stripe that the
    // caller prepares.
    case NU_COLOR_FORMAT_RGB888: dest_stride = dest_w * 4; break;
    case NU_COLOR_FORMAT_RGB565A8: dest_stride = dest_w * 2; break;
    default: dest_stride = dest_w * (int32_t)px_size(src_cf); break;
    }
    uint8_t *dest = static_cast<uint8_t *>(dest_buf);
    // For the RGB565 formats the alpha lines follow all the colour lines, so the destination must
    // hold 3 bytes per pixel. The other formats do not use this pointer.
    uint8_t *dest_alpha = dest + (int64_t)dest_stride * dest_h;
    const uint8_t *alpha_plane = src_cf == NU_COLOR_FORMAT_RGB565A8
                                     ? static_cast<const uint8_t *>(src_buf) + (int64_t)src_h * src_stride
                                     : NULL;
    sample_line_t l;
    nu_memset(&l, 0, sizeof l);
    l.src = static_cast<const uint8_t *>(src_buf);
    l.w = src_w;
    l.h = src_h;
    l.stride = src_stride;
    l.n = dest_w;
    l.aa = dsc->antialias;
    int32_t xs_start = 0, ys_start = 0, xs_end, ys_end, y_step_lines = 0;
    // Without a rotation, x and y do not affect each other: one start and one step per axis serve
    // the whole area, and the source line is constant within a destination line.
    if (!t.rotated) {
        // The destination position of the last source pixel, used as a limit for both ends. Ten
        // pixels at scale 512 and pivot 0 give 18; without the limit, destination pixel 19 would
        // map to 9.5, round up to 10 and fall outside the source.
        int32_t xmax = t.pivot_x + (((src_w - 1 - t.pivot_x) * t.scale_x) >> 8);
        int32_t ymax = t.pivot_y + (((src_h - 1 - t.pivot_y) * t.scale_y) >> 8);
        transform_point_upscaled(&t, dest_area->x1 < xmax ? dest_area->x1 : xmax,
                                 dest_area->y1 < ymax ? dest_area->y1 : ymax, &xs_start, &ys_start);
        transform_point_upscaled(&t, dest_area->x2 < xmax ? dest_area->x2 : xmax,
                                 dest_area->y2 < ymax ? dest_area->y2 : ymax, &xs_end, &ys_end);
        // The step spans dest_w - 1 gaps, so the last pixel lands on the mapped end. A single
        // pixel has no gap, and the test avoids dividing by zero.
        l.x_step = dest_w > 1 ? (int32_t)(((int64_t)(xs_end - xs_start) << 8) / (dest_w - 1)) : 0;
        y_step_lines = dest_h > 1 ? (int32_t)(((int64_t)(ys_end - ys_start) << 8) / (dest_h - 1)) : 0;
        l.y_step = 0;
        // Half a pixel is added so that cutting off the fraction later selects the nearest pixel
        // instead of the one before.
        xs_start += 128;
        ys_start += 128;
    }
    for (int32_t i = 0; i < dest_h; i++) {
        // With a rotation both source coordinates change along a line, so the two ends of each
        // line are mapped exactly and the pixels between are stepped evenly.
        if (t.rotated) {
            transform_point_upscaled(&t, dest_area->x1, dest_area->y1 + i, &xs_start, &ys_start);
            transform_point_upscaled(&t, dest_area->x2, dest_area->y1 + i, &xs_end, &ys_end);
            l.x_step = dest_w > 1 ? (int32_t)(((int64_t)(xs_end - xs_start) << 8) / (dest_w - 1)) : 0;
            l.y_step = dest_w > 1 ? (int32_t)(((int64_t)(ys_end - ys_start) << 8) / (dest_w - 1)) : 0;
            l.xs0 = xs_start + 128;
            l.ys0 = ys_start + 128;
        } else {
            l.xs0 = xs_start;
            // The line offset is computed from `i` each time and does not build on the previous
            // line, so rounding does not add up down the image.
            l.ys0 = ys_start + (int32_t)(((int64_t)i * y_step_lines) >> 8);
        }
        uint8_t *line = dest + (int64_t)i * dest_stride;
        switch (src_cf) {
        case NU_COLOR_FORMAT_ARGB8888: sample_argb8888(&l, reinterpret_cast<uint32_t *>(line)); break;
        case NU_COLOR_FORMAT_RGB888: sample_rgb888<3>(&l, reinterpret_cast<uint32_t *>(line)); break;
        case NU_COLOR_FORMAT_XRGB8888: sample_rgb888<4>(&l, reinterpret_cast<uint32_t *>(line)); break;
        case NU_COLOR_FORMAT_A8: sample_a8(&l, line); break;
        case NU_COLOR_FORMAT_RGB565:
        case NU_COLOR_FORMAT_RGB565A8:
            // The source alpha lines are half a colour stride apart, while the written ones are
            // packed at dest_w bytes.
            sample_rgb565a8(&l, alpha_plane, src_stride / 2, line, dest_alpha + (int64_t)i * dest_w);
            break;
        // The destination stays unfilled for other formats; blend_through_stripes turns them away
        // beforehand with sampled_format.
        default: return;  // not sampled
        }
    }
}
