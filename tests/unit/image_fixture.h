// The bytes of a fixture under tests/unit/images/ (made by
// tools/gen_image_fixtures.py); empty when it is missing.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include "toolkit/draw/nu_image_decoder.h"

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
