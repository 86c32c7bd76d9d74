// The bytes of a fixture under tests/unit/images/ (made by
// tools/gen_image_fixtures.py); empty when it is missing.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include "toolkit/draw/nu_image_decoder.h"
#include <png.h>
#include <vector>

inline std::string image_fixture(const std::string &name) {
    std::string here = __FILE__;
    std::ifstream f(here.substr(0, here.rfind('/')) + "/images/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A descriptor whose data is an encoded stream and whose header gives no size.
inline nu_image_dsc_t image_stream_dsc(const std::string &bytes) {
    nu_image_dsc_t img = {};
    img.header.magic = NU_IMAGE_HEADER_MAGIC;
    img.header.cf = NU_COLOR_FORMAT_RAW_ALPHA;
    img.data = reinterpret_cast<const uint8_t *>(bytes.data());
    img.data_size = (uint32_t)bytes.size();
    return img;
}

inline void image_png_write_to(png_structp png, png_bytep data, size_t len) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), len);
}

// A valid, quickly compressed w x h grey RGB PNG.
inline std::string image_flat_png(uint32_t w, uint32_t h) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, image_png_write_to, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    std::vector<uint8_t> row(w * 3, 0x40);
    for (uint32_t y = 0; y < h; y++) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}
