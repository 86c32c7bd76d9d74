// Image decoding benchmarks: opening an 800 x 480 PNG through the decoder
// registry against the PNG engine decoding the same bytes to RGBA directly,
// the heap an open PNG holds, and decoding an 800 x 480 baseline JPEG piece
// by piece against libjpeg decoding it to RGB.
#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <vector>
#include "bench/bench_time.h"
#include "tests/unit/png_encode.h"
#include "core/gc.h"
#include "tests/fuzz/fuzz_image.h"
#include "port/port.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/draw/nu_image_decoder.h"

// A photo-like RGBA picture: smooth gradients with a little noise.
static std::string make_png(int w, int h) {
    // A fixed seed makes the same file on every run. The row callback captures it by reference, so
    // the noise carries on from one row to the next.
    uint32_t seed = 1;
    return png_encode(w, h, PNG_COLOR_TYPE_RGBA, 4, false, [&](uint32_t y, uint8_t *row) {
        for (int x = 0; x < w; x++) {
            seed = seed * 1103515245 + 12345;
            uint8_t n = (seed >> 16) & 7;
            // The cast wraps sums above 255: at x = 799 the gradient is 254, and noise of 7 gives
            // 261, stored as 5. Alpha stays between 248 and 255.
            row[x * 4] = (uint8_t)(x * 255 / w + n), row[x * 4 + 1] = (uint8_t)(y * 255 / h + n);
            row[x * 4 + 2] = (uint8_t)((x + y) / 5 + n), row[x * 4 + 3] = (uint8_t)(255 - n);
        }
    });
}

static volatile uint32_t sink;

static std::string make_jpeg(const std::vector<uint8_t> &rgb, int w, int h, int h_samp) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long len = 0;
    // With a null buffer the library allocates the output itself. The pointer and length are final
    // only after jpeg_finish_compress, and the caller must free the memory.
    jpeg_mem_dest(&c, &mem, &len);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and resets the other parameters, so the quality and
    // sampling settings have to follow it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // Sets luma sampling in both directions while chroma keeps its default of 1: a value of 2
    // halves chroma each way (4:2:0), and 1 keeps it at full size (4:4:4).
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = h_samp;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < (unsigned)h) {
        JSAMPROW row = const_cast<uint8_t *>(&rgb[c.next_scanline * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copied before the free, since destroying the compressor does not release this buffer.
    std::string out(reinterpret_cast<char *>(mem), len);
    free(mem);
    return out;
}

// The output vector must already hold width x height x 3 bytes, as rows are written straight into
// it. The standard error handler ends the process on a fatal decoding error.
static void libjpeg_decode(const std::string &data, std::vector<uint8_t> &out) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    jpeg_read_header(&d, TRUE);
    // These choices go between reading the header, which fills in defaults, and starting
    // decompression, which acts on them. Without fancy upsampling, chroma samples are repeated
    // instead of interpolated.
    d.out_color_space = JCS_RGB;
    d.do_fancy_upsampling = FALSE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[d.output_scanline * d.output_width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

static void bench_jpeg(const char *label, int h_samp) {
    std::vector<uint8_t> rgb(800 * 480 * 3), out(800 * 480 * 3);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 800; x++) {
            uint8_t *p = &rgb[(y * 800 + x) * 3];
            p[0] = (uint8_t)(x * 255 / 800), p[1] = (uint8_t)(y * 255 / 480), p[2] = (uint8_t)((x ^ y) & 0xFF);
        }
    std::string file = make_jpeg(rgb, 800, 480, h_samp);
    // The drive's file is only a pointer into the local string, so it may be opened only while
    // this function runs; the next call points it at its own data.
    fuzz_image::g_data = reinterpret_cast<const uint8_t *>(file.data());
    fuzz_image::g_size = (uint32_t)file.size();
    double ours = best_ns(10, [&] {
        nu_image_decoder_dsc_t dsc;
        if (nu_image_decoder_open(&dsc, "F:/in.jpg", nullptr) != NU_RESULT_OK) abort();
        // The minimum coordinates mark that no piece has been read yet. Each successful call then
        // moves the area on to the next piece, and any other result ends the loop.
        nu_area_t full = {0, 0, 799, 479}, a = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
        uint32_t pieces = 0;
        while (nu_image_decoder_get_area(&dsc, &full, &a) == NU_RESULT_OK) {
            const nu_draw_buf_t *p = dsc.decoded;
            for (uint32_t y = 0; y < p->header.h && a.y1 + y < 480; y++)
                memcpy(&out[((a.y1 + y) * 800 + a.x1) * 3], p->data + y * p->header.stride, p->header.w * 3);
            pieces++;
        }
        sink = pieces;
        nu_image_decoder_close(&dsc);
    });
    double lib = best_ns(10, [&] { libjpeg_decode(file, out); });
    // The variable only picks the label here; libjpeg-turbo reads it by itself to turn its SIMD
    // code off.
    printf("JPEG 800x480 %s (%zu bytes) piece by piece: %.2f ms, libjpeg to RGB %.2f ms (%s): ratio %.2f\n", label,
           file.size(), ours / 1e6, lib / 1e6, getenv("JSIMD_FORCENONE") ? "no SIMD" : "SIMD as found", ours / lib);
}

int main() {
    kl_threads_setup();
    int top;
    // Marked in main's own frame, so the collector also scans the locals declared here, such as
    // the open decoder descriptor.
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

    // A decoded image is 1,536,000 bytes, so about 21 of them would fill the 32 MiB heap. Each
    // round therefore collects too, and that cost is measured separately next.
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
        // libpng requires the structure to be zeroed and its version set before reading begins.
        memset(&pi, 0, sizeof pi);
        pi.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&pi, png.data(), png.size())) abort();
        // Set after the header is read, because that call stores the file's own format here. The
        // row stride of 0 below means tightly packed rows.
        pi.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&pi, nullptr, rgba.data(), 0, nullptr)) abort();
        sink = rgba[0];
    });
    ours -= gc;  // the collection that keeps the heap from filling is not decoding
    printf("PNG 800x480 (%zu bytes) open through the registry: %.2f ms, engine to RGBA directly %.2f ms: ratio %.2f\n",
           png.size(), ours / 1e6, direct / 1e6, ours / direct);

    // Leftovers of the timed rounds are collected first so they don't count in the baseline. The
    // second reading is taken before the close, while the image is still held.
    kl_port_collect_garbage();
    kl_heap_info_t before, open;
    kl_heap_stats(&before);
    nu_image_decoder_dsc_t dsc;
    nu_image_decoder_open(&dsc, &img, nullptr);
    kl_heap_stats(&open);
    printf("heap held by the open PNG: %zu bytes (decoded image %u bytes)\n", open.used - before.used,
           800u * 480u * 4u);
    nu_image_decoder_close(&dsc);

    fuzz_image::setup();  // a drive serving one file from memory
    bench_jpeg("4:2:0", 2);
    bench_jpeg("4:4:4", 1);
    return 0;
}
