// Reading symbols back with an independent decoder: a grey image is written
// as a PNG and handed to zbarimg, whose raw binary output is returned.
#pragma once

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

// A file name in the test's own temporary directory.
inline std::string nu_zbar_path(const std::string &name) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/kelbo_zbar_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir + "/" + name;
}

inline bool nu_zbar_write_png(const std::string &path, int w, int h, const std::vector<uint8_t> &grey) {
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&img, path.c_str(), 0, grey.data(), 0, nullptr) != 0;
}

// zbarimg's output for the file: the decoded bytes (without the newline it
// ends each symbol with), or "<none>" when it found no symbol.
inline std::string nu_zbar_read(const std::string &path, const char *options = "") {
    std::string cmd = std::string("zbarimg --raw -q -Sbinary ") + options + " '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "<none>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) return "<none>";
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
