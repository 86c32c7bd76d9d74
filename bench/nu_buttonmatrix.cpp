// A keyboard-sized button matrix (40 buttons in 4 rows, 800x200, default
// theme) drawn in full onto a layer, against the same background, 40
// rectangles and 40 labels with the matrix's own descriptors queued directly
// on a layer of the same size in the same run. Target: at most 1.3x.
// Reports ms per redraw, the ratio and the peak heap of a redraw.
#include <cstdio>
#include <cstring>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/widgets/nu_buttonmatrix.h"

static const int W = 800, H = 200;

static const char *const kb_map[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\n",
                                     "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "\n",
                                     "a", "s", "d", "f", "g", "h", "j", "k", "l", "Enter", "\n",
                                     "Shift", "z", "x", "c", "v", "b", "n", "m", ",", ".", ""};

static void layer_over(nu_layer_t *layer, nu_draw_buf_t *buf) {
    memset(layer, 0, sizeof *layer);
    layer->draw_buf = buf;
    layer->color_format = buf->header.cf;
    layer->buf_area = {0, 0, W - 1, H - 1};
    layer->_clip_area = layer->buf_area;
}

static void drain(nu_layer_t *layer) {
    while (layer->draw_task_head != nullptr) {
        nu_draw_dispatch_wait_for_request();
        nu_display_draw_dispatch_layer(nullptr, layer);
    }
}

int main() {
    NU_BENCH_RUNTIME_INIT(16u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display(W, H, 1);
    nu_obj_t *m = nu_buttonmatrix_create(d->act_scr);
    nu_obj_set_pos(m, 0, 0);
    nu_obj_set_size(m, W, H);
    nu_buttonmatrix_set_map(m, kb_map);
    nu_obj_update_layout(m);
    const nu_buttonmatrix_t *bm = reinterpret_cast<const nu_buttonmatrix_t *>(m);

    nu_draw_buf_t *buf = nu_draw_buf_create(W, H, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    // The least free heap a refresh of the screen (the matrix over all of
    // it) runs in; the display's refresh copes with a heap that runs out.
    size_t need = nu_bench_heap_need([&] {
        nu_obj_invalidate(m);
        nu_refr_now(d);
    });
    double matrix = bench_best_ms(30, [&] {
        layer_over(&layer, buf);
        nu_obj_redraw(&layer, m);
        drain(&layer);
    });

    // The same drawing queued by hand: the matrix's background, then each
    // button's rectangle and centred label with the default-state descriptors.
    nu_draw_rect_dsc_t bg, item;
    nu_draw_label_dsc_t label;
    nu_draw_rect_dsc_init(&bg);
    nu_draw_rect_dsc_init(&item);
    nu_draw_label_dsc_init(&label);
    nu_obj_init_draw_rect_dsc(m, NU_PART_MAIN, &bg);
    nu_obj_init_draw_rect_dsc(m, NU_PART_ITEMS, &item);
    nu_obj_init_draw_label_dsc(m, NU_PART_ITEMS, &label);
    uint32_t n = bm->btn_cnt;
    double direct = bench_best_ms(30, [&] {
        layer_over(&layer, buf);
        nu_draw_rect(&layer, &bg, &m->coords);
        uint32_t b = 0;
        for (uint32_t i = 0; kb_map[i][0] != '\0'; i++) {
            if (kb_map[i][0] == '\n') continue;
            nu_area_t a = bm->button_areas[b++];
            nu_area_move(&a, m->coords.x1, m->coords.y1);
            nu_draw_rect(&layer, &item, &a);
            nu_point_t ts;
            nu_text_get_size(&ts, kb_map[i], label.font, label.letter_space, label.line_space, W, label.flag);
            nu_area_t ta;
            ta.x1 = a.x1 + (nu_area_get_width(&a) - ts.x) / 2;
            ta.y1 = a.y1 + (nu_area_get_height(&a) - ts.y) / 2;
            ta.x2 = ta.x1 + ts.x;
            ta.y2 = ta.y1 + ts.y;
            nu_draw_label_dsc_t l = label;
            l.text = kb_map[i];
            l.text_local = 1;
            nu_draw_label(&layer, &l, &ta);
        }
        drain(&layer);
    });
    printf("button matrix %u buttons %dx%d: full redraw %.3f ms, the same rectangles and labels queued directly "
           "%.3f ms, ratio %.3f (target <= 1.3); peak heap of a screen refresh %zu bytes\n",
           n, W, H, matrix, direct, matrix / direct, need);
    nu_draw_buf_destroy(buf);
    return 0;
}
