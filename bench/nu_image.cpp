// Image decoding benchmarks: opening an 800 x 480 PNG through the decoder
// registry against the PNG engine decoding the same bytes to RGBA directly,
// and the heap an open PNG holds.
#include <png.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include "core/gc.h"
#include "port/port.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/draw/nu_image_decoder.h"

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

template <typename F>
static double best_ns(int rounds, F f) {
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        double t0 = now_ns();
        f();
        double t = now_ns() - t0;
        if (t < best) best = t;
    }
    return best;
}

static void write_to(png_structp png, png_bytep data, size_t len) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), len);
}

// A photo-like RGBA picture: smooth gradients with a little noise.
static std::string make_png(int w, int h) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, write_to, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(w * 4);
    uint32_t seed = 1;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            seed = seed * 1103515245 + 12345;
            uint8_t n = (seed >> 16) & 7;
            row[x * 4] = (uint8_t)(x * 255 / w + n), row[x * 4 + 1] = (uint8_t)(y * 255 / h + n);
            row[x * 4 + 2] = (uint8_t)((x + y) / 5 + n), row[x * 4 + 3] = (uint8_t)(255 - n);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

static volatile uint32_t sink;

int main() {
    kl_threads_setup();
    int top;
    kl_cstack_mark(&top);
    size_t size = 32u << 20;
    void *heap = malloc(size);
    kl_heap_init(heap, (char *)heap + size);
    kl_runtime_init();
    nu_init();

    std::string png = make_png(800, 480);
    nu_image_dsc_t img = {};
    img.header.magic = NU_IMAGE_HEADER_MAGIC;
    img.data = reinterpret_cast<const uint8_t *>(png.data());
    img.data_size = (uint32_t)png.size();
    std::vector<uint8_t> rgba(800 * 480 * 4);

    double ours = best_ns(20, [&] {
        nu_image_decoder_dsc_t dsc;
        if (nu_image_decoder_open(&dsc, &img, nullptr) != NU_RESULT_OK) abort();
        sink = dsc.decoded->data[0];
        nu_image_decoder_close(&dsc);
        kl_port_collect_garbage();
    });
    double gc = best_ns(20, [] { kl_port_collect_garbage(); });
    double direct = best_ns(20, [&] {
        png_image pi;
        memset(&pi, 0, sizeof pi);
        pi.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&pi, png.data(), png.size())) abort();
        pi.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&pi, nullptr, rgba.data(), 0, nullptr)) abort();
        sink = rgba[0];
    });
    ours -= gc;  // the collection that keeps the heap from filling is not decoding
    printf("PNG 800x480 (%zu bytes) open through the registry: %.2f ms, engine to RGBA directly %.2f ms: ratio %.2f\n",
           png.size(), ours / 1e6, direct / 1e6, ours / direct);

    kl_port_collect_garbage();
    kl_heap_info_t before, open;
    kl_heap_stats(&before);
    nu_image_decoder_dsc_t dsc;
    nu_image_decoder_open(&dsc, &img, nullptr);
    kl_heap_stats(&open);
    printf("heap held by the open PNG: %zu bytes (decoded image %u bytes)\n", open.used - before.used,
           800u * 480u * 4u);
    nu_image_decoder_close(&dsc);
    return 0;
}
