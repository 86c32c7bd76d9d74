// Image transformation benchmark: a 400 x 240 ARGB8888 picture rotated 30
// degrees with anti-aliasing through the whole task path (decoder, stripes,
// sampling, blending) onto an 800 x 480 XRGB8888 layer, against pixman's
// bilinear OVER composite of the same rotation in the same run.
#include <pixman.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/draw/nu_draw_image.h"

// Both sides rotate the same pixels about the same pivot and are timed for 60 rounds each. Ours
// goes through a layer's task queue, which is emptied in every round; pixman gets the rotation as
// a matrix and composites just the rotated picture's bounding box. The source pixels are shared,
// so px must outlive both the image descriptor and the pixman image.
static const int W = 800, H = 480, IW = 400, IH = 240;

int main() {
    NU_BENCH_RUNTIME_INIT(32u << 20);
    nu_init();
    std::vector<uint32_t> px(IW * IH);
    // Sine and cosine span -1 to 1, so red and green stay within 0 to 255. Alpha is full
    // everywhere, which makes plain and premultiplied colours equal and lets pixman use the same
    // pixels.
    for (int y = 0; y < IH; y++)
        for (int x = 0; x < IW; x++) {
            uint32_t r = (uint32_t)(127.5 + 127.5 * sin(x * 0.05 + y * 0.02));
            uint32_t g = (uint32_t)(127.5 + 127.5 * cos(y * 0.04 - x * 0.03));
            px[y * IW + x] = 0xFF000000u | r << 16 | g << 8 | ((x ^ y) & 0xFF);
        }
    nu_image_dsc_t img = {};
    img.header = {NU_IMAGE_HEADER_MAGIC, NU_COLOR_FORMAT_ARGB8888, 0, IW, IH, IW * 4, 0};
    img.data = reinterpret_cast<const uint8_t *>(px.data());
    img.data_size = IW * IH * 4;

    nu_draw_buf_t *buf = nu_draw_buf_create(W, H, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    memset(&layer, 0, sizeof layer);
    layer.draw_buf = buf;
    layer.color_format = NU_COLOR_FORMAT_XRGB8888;
    nu_area_set(&layer.buf_area, 0, 0, W - 1, H - 1);
    layer._clip_area = layer.buf_area;
    nu_draw_image_dsc_t d;
    nu_draw_image_dsc_init(&d);
    d.src = &img;
    // The angle is in tenths of a degree, so 300 matches the 30 degrees given to pixman below.
    d.rotation = 300;
    d.pivot = {IW / 2, IH / 2};
    // Centres the unrotated picture: columns 200 to 599 of 800 and rows 120 to 359 of 480.
    nu_area_t coords = {200, 120, 200 + IW - 1, 120 + IH - 1};
    double ours = bench_best_ms(60, [&] {
        nu_draw_image(&layer, &d, &coords);
        while (layer.draw_task_head != nullptr) {
            nu_draw_dispatch_wait_for_request();
            nu_display_draw_dispatch_layer(nullptr, &layer);
        }
    });

    std::vector<uint32_t> dest(W * H, 0xFF000000u);
    pixman_image_t *ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, IW, IH, px.data(), IW * 4);
    pixman_image_t *pd = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, dest.data(), W * 4);
    // Destination point X maps to P + R (X - P - offset), P the pivot's centre.
    double s = sin(-30 * M_PI / 180), c = cos(-30 * M_PI / 180), cx = IW / 2 + 0.5, cy = IH / 2 + 0.5;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = pixman_double_to_fixed(c);
    t.matrix[0][1] = pixman_double_to_fixed(-s);
    // The shift keeps the pivot in place: putting (cx, cy) into the row leaves c * cx - s * cy +
    // cx - c * cx + s * cy = cx.
    t.matrix[0][2] = pixman_double_to_fixed(cx - c * cx + s * cy);
    t.matrix[1][0] = pixman_double_to_fixed(s);
    t.matrix[1][1] = pixman_double_to_fixed(c);
    t.matrix[1][2] = pixman_double_to_fixed(cy - s * cx - c * cy);
    pixman_image_set_transform(ps, &t);
    pixman_image_set_filter(ps, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    nu_area_t drawn;
    // The box is relative to the picture's corner and starts at negative coordinates, as the
    // turned picture is about 466 x 408. The same offset goes into source and destination, so the
    // two stay aligned.
    nu_draw_image_calc_transformed_area(&drawn, IW, IH, d.rotation, 256, 256, &d.pivot);
    int dw = drawn.x2 - drawn.x1 + 1, dh = drawn.y2 - drawn.y1 + 1;
    double ref = bench_best_ms(60, [&] {
        pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, drawn.x1, drawn.y1, 0, 0, coords.x1 + drawn.x1,
                                 coords.y1 + drawn.y1, dw, dh);
    });
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    printf("%dx%d ARGB8888 rotated 30 degrees, anti-aliased, onto XRGB8888: %.3f ms, pixman bilinear OVER %.3f ms: "
           "ratio %.2f\n", IW, IH, ours, ref, ours / ref);
    nu_draw_buf_destroy(buf);
    return 0;
}
