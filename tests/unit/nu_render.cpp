// Headless rendering helpers shared by the drawing and display tests.
#include "tests/unit/nu_render.h"
#include "toolkit/draw/nu_draw_sw_blend.h"
#include <png.h>
#include <cstdio>
#include <cstring>
#include <vector>

// The area's corners are inclusive, so a buffer 240 wide placed at x = 10 spans 10 to 249. The
// layer only points at buf, which must outlive it, and the memset drops the task list, so a layer
// with pending tasks must be drained first.
void nu_render_layer_init(nu_layer_t *layer, nu_draw_buf_t *buf, int32_t x, int32_t y) {
    memset(layer, 0, sizeof *layer);
    layer->draw_buf = buf;
    layer->color_format = buf->header.cf;
    nu_area_set(&layer->buf_area, x, y, x + buf->header.w - 1, y + buf->header.h - 1);
    layer->_clip_area = layer->buf_area;
}

void nu_render_drain(nu_layer_t *layer) {
    // The head is read again after each pass, and the loop ends only once dispatching has emptied
    // the list.
    while (layer->draw_task_head != nullptr) {
        nu_draw_dispatch_wait_for_request();
        nu_display_draw_dispatch_layer(nullptr, layer);
    }
}

// RGBA rows of a buffer.
static std::vector<uint8_t> to_rgba(const nu_draw_buf_t *buf) {
    uint32_t w = buf->header.w, h = buf->header.h;
    std::vector<uint8_t> out(w * h * 4);
    for (uint32_t y = 0; y < h; y++) {
        // Source rows are stepped by stride, which may include padding, while the output rows are
        // packed at w * 4 bytes.
        const uint8_t *line = buf->data + y * buf->header.stride;
        for (uint32_t x = 0; x < w; x++) {
            uint8_t *o = &out[(y * w + x) * 4];
            switch (buf->header.cf) {
            case NU_COLOR_FORMAT_RGB565: {
                uint32_t v = line[2 * x] | line[2 * x + 1] << 8;
                // The multipliers stretch 5 and 6 bits to the full byte: 31 * 2106 >> 8 and 63 *
                // 1037 >> 8 both give 255, and 0 stays 0.
                o[0] = (uint8_t)(((v >> 11) & 31) * 2106 >> 8);
                o[1] = (uint8_t)(((v >> 5) & 63) * 1037 >> 8);
                o[2] = (uint8_t)((v & 31) * 2106 >> 8);
                o[3] = 255;
                break;
            }
            case NU_COLOR_FORMAT_RGB888:
                // Memory holds blue first, so the outer bytes are swapped to get RGBA.
                o[0] = line[3 * x + 2], o[1] = line[3 * x + 1], o[2] = line[3 * x], o[3] = 255;
                break;
            case NU_COLOR_FORMAT_A8:
                o[0] = o[1] = o[2] = line[x], o[3] = 255;
                break;
            default:
                o[0] = line[4 * x + 2], o[1] = line[4 * x + 1], o[2] = line[4 * x];
                // XRGB8888's fourth byte is ignored, so its content cannot make a comparison fail.
                o[3] = buf->header.cf == NU_COLOR_FORMAT_ARGB8888 ? line[4 * x + 3] : 255;
                break;
            }
        }
    }
    return out;
}

static bool write_rgba(const std::vector<uint8_t> &px, uint32_t w, uint32_t h, const std::string &path) {
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    // A row stride of 0 tells libpng that the rows are packed, as to_rgba leaves them.
    return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

bool nu_render_write_png(const nu_draw_buf_t *buf, const std::string &path) {
    return write_rgba(to_rgba(buf), buf->header.w, buf->header.h, path);
}

static std::string golden_dir() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/')) + "/golden/";
}

std::string nu_render_compare_golden(const nu_draw_buf_t *buf, const std::string &name) {
    std::string base = golden_dir() + name;
    std::vector<uint8_t> actual = to_rgba(buf);
    uint32_t w = buf->header.w, h = buf->header.h;
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, (base + ".png").c_str())) {
        // The golden itself is never written here; a new render counts only once it is renamed to
        // name.png.
        write_rgba(actual, w, h, base + ".new.png");
        return "no golden " + name + ".png; wrote " + name + ".new.png";
    }
    // The format must be set between the two read calls: PNG_IMAGE_SIZE and the decoding both
    // depend on it.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> want(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, want.data(), 0, nullptr) != 0;
    // This check must precede the pixel loop, which indexes want with offsets taken from actual. A
    // failed decode gets the same message.
    if (!ok || img.width != w || img.height != h) {
        write_rgba(actual, w, h, base + ".actual.png");
        return "golden " + name + " has another size";
    }
    std::vector<uint8_t> diff(actual.size());
    uint32_t bad = 0;
    for (size_t i = 0; i < actual.size(); i += 4) {
        bool same = memcmp(&actual[i], &want[i], 4) == 0;
        bad += !same;
        // Differing pixels become pure red; equal ones keep a quarter of their green, so 200 shows
        // as 50 and the picture stays recognisable.
        diff[i] = same ? 0 : 255;
        diff[i + 1] = same ? actual[i + 1] / 4 : 0;
        diff[i + 2] = 0;
        diff[i + 3] = 255;
    }
    if (bad == 0) return "";
    write_rgba(actual, w, h, base + ".actual.png");
    write_rgba(diff, w, h, base + ".diff.png");
    return std::to_string(bad) + " pixels differ from " + name + ".png";
}

std::string nu_render_golden_run(nu_color_format_t cf, int32_t w, int32_t h, nu_color_t bg, void (*draw)(nu_layer_t *),
                                 const std::string &name) {
    nu_draw_buf_t *b = nu_draw_buf_create(w, h, cf, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, b, 0, 0);
    nu_draw_unit_t unit = {};
    unit.target_layer = &layer;
    unit.clip_area = &layer.buf_area;
    nu_draw_sw_blend_dsc_t fill = {};
    fill.blend_area = &layer.buf_area;
    fill.color = bg;
    fill.opa = 255;
    // The background is blended straight into the buffer before draw adds its tasks, so they land
    // on top of it.
    nu_draw_unit_sw_blend(&unit, &fill);
    draw(&layer);
    // Tasks must finish before the pixels are compared and the buffer destroyed.
    nu_render_drain(&layer);
    std::string res = nu_render_compare_golden(b, name);
    nu_draw_buf_destroy(b);
    return res;
}
