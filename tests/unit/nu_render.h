// Headless rendering for tests: a layer over a draw buffer in memory, drained
// the way snapshots drain theirs, and PNG goldens compared pixel for pixel.
#pragma once

#include <string>
#include "toolkit/draw/nu_draw.h"

// A layer over the whole buffer, whose top-left pixel is screen point (x, y).
void nu_render_layer_init(nu_layer_t *layer, nu_draw_buf_t *buf, int32_t x, int32_t y);
// Runs the layer's tasks until none is left.
void nu_render_drain(nu_layer_t *layer);

// Writes the buffer (RGB565, RGB888, XRGB8888, ARGB8888 or A8) as a PNG.
bool nu_render_write_png(const nu_draw_buf_t *buf, const std::string &path);
// Compares the buffer with the golden PNG tests/unit/golden/<name>.png; on a
// mismatch writes <name>.actual.png and <name>.diff.png beside it and
// answers a description of the difference ("" when equal). When the golden
// does not exist yet, writes it as <name>.new.png and reports that.
std::string nu_render_compare_golden(const nu_draw_buf_t *buf, const std::string &name);

// Renders draw(layer) over a w x h buffer of format cf filled with bg, through
// the task path, and compares it with the golden; "" when equal.
std::string nu_render_golden_run(nu_color_format_t cf, int32_t w, int32_t h, nu_color_t bg, void (*draw)(nu_layer_t *),
                                 const std::string &name);
