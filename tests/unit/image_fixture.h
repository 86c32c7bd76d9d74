// The bytes of a fixture under tests/unit/images/ (made by
// tools/gen_image_fixtures.py); empty when it is missing.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string image_fixture(const std::string &name) {
    std::string here = __FILE__;
    std::ifstream f(here.substr(0, here.rfind('/')) + "/images/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
