// The bytes of a fixture under tests/unit/images/ (made by
// tools/gen_image_fixtures.py); empty when it is missing.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include "toolkit/draw/nu_image_decoder.h"
#include <cstring>
#include <vector>
#include "tests/unit/nu_testutil.h"
#include "tests/unit/png_encode.h"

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

// A valid, quickly compressed w x h grey RGB PNG.
inline std::string image_flat_png(uint32_t w, uint32_t h) {
    std::vector<uint8_t> grey(w * 3, 0x40);
    return png_encode(w, h, PNG_COLOR_TYPE_RGB, 3, true, [&](uint32_t, uint8_t *row) { memcpy(row, grey.data(), grey.size()); });
}

// Image tests' set-up: drive I: serves named files from memory.
class NuImageTest : public NuTest {
protected:
    fake_drive_t drive;
    void SetUp() override {
        NuTest::SetUp();
        fake_drive_setup(&drive, 'I', 0);
    }
    void put(const std::string &name, const std::string &data) { drive.files["/" + name] = data; }
};
