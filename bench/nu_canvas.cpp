// Canvas fills and copies of 800 x 480 pixels against the C library on the
// same bytes: fill_bg in ARGB8888 and RGB565 against memset, copy_buf
// against memcpy. Then a QR-code widget update of 2331 bytes on a 400-pixel
// canvas (version 40, eight masks scored) against the 33 ms frame period.
// Reports the best of several rounds and the heap the buffers take.
#include <cstdio>
#include <cstring>
#include <vector>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/widgets/nu_canvas.h"
#include "toolkit/widgets/nu_qrcode.h"

static void flush_cb(nu_display_t *disp, const nu_area_t *, uint8_t *) { nu_display_flush_ready(disp); }

int main() {
    NU_BENCH_RUNTIME_INIT(16777216);
    nu_init();
    const uint32_t W = 800, H = 480;
    nu_display_t *d = nu_display_create(W, H);
    nu_display_set_color_format(d, NU_COLOR_FORMAT_XRGB8888);
    static uint8_t frame[W * 40 * 4];
    nu_display_set_buffers(d, frame, NULL, sizeof frame, NU_DISPLAY_RENDER_MODE_PARTIAL);
    nu_display_set_flush_cb(d, flush_cb);
    nu_obj_t *c = nu_canvas_create(d->act_scr);
    kl_heap_info_t before, after;
    kl_heap_stats(&before);
    for (nu_color_format_t cf : {NU_COLOR_FORMAT_ARGB8888, NU_COLOR_FORMAT_RGB565}) {
        nu_draw_buf_t *buf = nu_draw_buf_create(W, H, cf, 0);
        nu_canvas_set_draw_buf(c, buf);
        uint32_t bytes = buf->header.stride * H;
        std::vector<uint8_t> plain(bytes);
        double fill = bench_best_ms(20, [&] { nu_canvas_fill_bg(c, nu_color_make(0x12, 0x34, 0x56), 0x80); });
        double store = bench_best_ms(20, [&] {
            memset(plain.data(), 0x56, bytes);
            __asm__ volatile("" : : "r"(plain.data()) : "memory");
        });
        printf("fill_bg %s 800x480: %.3f ms, memset %.3f ms: %.2fx (limit 1.5x)\n",
               cf == NU_COLOR_FORMAT_RGB565 ? "RGB565" : "ARGB8888", fill, store, fill / store);
        nu_draw_buf_t *src = nu_draw_buf_create(W, H, cf, 0);
        nu_area_t all = {0, 0, (int32_t)W - 1, (int32_t)H - 1};
        double copy = bench_best_ms(20, [&] { nu_canvas_copy_buf(c, &all, src, &all); });
        double mc = bench_best_ms(20, [&] {
            memcpy(plain.data(), src->data, bytes);
            __asm__ volatile("" : : "r"(plain.data()) : "memory");
        });
        printf("copy_buf %s 800x480: %.3f ms, memcpy %.3f ms: %.2fx (limit 1.2x)\n",
               cf == NU_COLOR_FORMAT_RGB565 ? "RGB565" : "ARGB8888", copy, mc, copy / mc);
        kl_heap_stats(&after);
        printf("heap for the two buffers: %zu bytes\n", after.used - before.used);
        nu_draw_buf_destroy(src);
    }
    nu_obj_t *q = nu_qrcode_create(d->act_scr);
    nu_qrcode_set_size(q, 400);
    std::vector<uint8_t> data(2331);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 131 + 7);
    double qr = bench_best_ms(10, [&] {
        if (nu_qrcode_update(q, data.data(), (uint32_t)data.size()) != NU_RESULT_OK) abort();
    });
    printf("QR-code update, 2331 bytes on 400 px: %.2f ms (%.0f%% of a 33 ms period)\n", qr, qr / 33 * 100);
    return 0;
}
