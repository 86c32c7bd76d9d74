// PNG files written with libpng for tests and benchmarks.
#pragma once

#include <png.h>
#include <cstdint>
#include <string>
#include <vector>

inline void png_encode_append(png_structp png, png_bytep data, size_t len) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), len);
}

// A w x h PNG of 8-bit channels (`channels` per pixel, colour type
// `color_type`) whose rows `row(y, bytes)` fills; `quick`: the fastest
// compression and no filtering, else libpng's defaults.
template <typename Row>
inline std::string png_encode(uint32_t w, uint32_t h, int color_type, uint32_t channels, bool quick, Row row) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_encode_append, nullptr);
    png_set_IHDR(png, info, w, h, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (quick) {
        png_set_compression_level(png, 1);
        png_set_filter(png, 0, PNG_FILTER_NONE);
    }
    png_write_info(png, info);
    std::vector<uint8_t> bytes(w * channels);
    for (uint32_t y = 0; y < h; y++) {
        row(y, bytes.data());
        png_write_row(png, bytes.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}
