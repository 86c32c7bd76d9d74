// Coverage comparison with cairo's grey anti-aliasing on A8 surfaces.
#pragma once

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <functional>
#include <vector>

// Renders a path filled (or stroked by the callback) onto a w x h A8 surface
// and answers its bytes row by row.
inline std::vector<uint8_t> cairo_a8(int w, int h, const std::function<void(cairo_t *)> &draw) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t *cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    draw(cr);
    cairo_surface_flush(s);
    std::vector<uint8_t> out(w * h);
    const uint8_t *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; y++) memcpy(&out[y * w], data + y * stride, w);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

// Compares coverage: pixels the reference has fully in or fully out (and
// whose neighbours agree) must match exactly; edge pixels may differ by
// edge_tol; the total coverage must agree within 1%.
inline void expect_coverage_close(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &ref, int w, int h,
                                  int edge_tol) {
    long sum_ours = 0, sum_ref = 0;
    int worst_edge = 0, bad_core = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int o = ours[y * w + x], r = ref[y * w + x];
            sum_ours += o, sum_ref += r;
            bool core = true;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int xx = x + dx, yy = y + dy;
                    int v = (xx < 0 || yy < 0 || xx >= w || yy >= h) ? 0 : ref[yy * w + xx];
                    if (v != r || (r != 0 && r != 255)) core = false;
                }
            if (core) bad_core += o != r;
            else worst_edge = std::max(worst_edge, abs(o - r));
        }
    EXPECT_EQ(bad_core, 0) << "pixels well inside or outside differ";
    EXPECT_LE(worst_edge, edge_tol);
    EXPECT_NEAR((double)sum_ours, (double)sum_ref, 0.01 * sum_ref + 255);
}

inline void cairo_rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}
