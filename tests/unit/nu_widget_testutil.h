// Widget tests: the draw tasks an object queues when it is drawn, copied out
// as plain values, and a pointer that clicks at a point.
#pragma once

#include <string>
#include <vector>
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/nu_obj_testutil.h"
#include "tests/unit/nu_render.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_indev.h"

struct nu_queued_t {
    int type;
    nu_area_t area;
    nu_area_t clip;
    std::string text;            // LABEL
    nu_draw_label_dsc_t label;   // LABEL (text pointer not to be followed)
    nu_draw_image_dsc_t image;   // IMAGE
};

// Draws the object (and its children) into a layer over its area grown by
// `grow`, and answers the tasks queued, in order; the tasks are then run.
inline std::vector<nu_queued_t> nu_test_queued(nu_obj_t *obj, int32_t grow = 0) {
    nu_obj_update_layout(obj);
    nu_area_t a = obj->coords;
    nu_area_increase(&a, grow, grow);
    nu_draw_buf_t *buf = nu_draw_buf_create((uint32_t)nu_area_get_width(&a), (uint32_t)nu_area_get_height(&a),
                                            NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, a.x1, a.y1);
    nu_obj_redraw(&layer, obj);
    std::vector<nu_queued_t> out;
    for (nu_draw_task_t *t = layer.draw_task_head; t != nullptr; t = t->next) {
        nu_queued_t q;
        memset(static_cast<void *>(&q.label), 0, sizeof q.label);
        memset(static_cast<void *>(&q.image), 0, sizeof q.image);
        q.type = t->type;
        q.area = t->area;
        q.clip = t->clip_area;
        if (t->type == NU_DRAW_TASK_TYPE_LABEL) {
            q.label = *static_cast<nu_draw_label_dsc_t *>(t->draw_dsc);
            q.text = q.label.text;
        } else if (t->type == NU_DRAW_TASK_TYPE_IMAGE) {
            q.image = *static_cast<nu_draw_image_dsc_t *>(t->draw_dsc);
        }
        out.push_back(q);
    }
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    return out;
}

inline std::vector<nu_queued_t> nu_test_queued_of(const std::vector<nu_queued_t> &all, int type) {
    std::vector<nu_queued_t> out;
    for (const nu_queued_t &q : all)
        if (q.type == type) out.push_back(q);
    return out;
}

// A pointer whose reading is set by the test before each read.
struct nu_test_pointer_t {
    nu_indev_t *dev;
    nu_point_t at;
    bool pressed;
};
inline nu_test_pointer_t *&nu_test_pointer_current() {
    static nu_test_pointer_t *cur = nullptr;
    return cur;
}
inline void nu_test_pointer_read(nu_indev_t *, nu_indev_data_t *data) {
    data->point = nu_test_pointer_current()->at;
    data->state = nu_test_pointer_current()->pressed ? NU_INDEV_STATE_PRESSED : NU_INDEV_STATE_RELEASED;
}
inline void nu_test_pointer_open(nu_test_pointer_t *p) {
    p->dev = nu_indev_create();
    nu_indev_set_type(p->dev, NU_INDEV_TYPE_POINTER);
    nu_indev_set_read_cb(p->dev, nu_test_pointer_read);
    nu_timer_pause(nu_indev_get_read_timer(p->dev));
    p->at = {0, 0};
    p->pressed = false;
    nu_test_pointer_current() = p;
}
// Presses at (x, y) for 30 ms and releases there.
inline void nu_test_click(nu_test_pointer_t *p, int32_t x, int32_t y) {
    p->at = {x, y};
    p->pressed = true;
    nu_indev_read(p->dev);
    nu_tick_inc(30);
    nu_indev_read(p->dev);
    p->pressed = false;
    nu_tick_inc(30);
    nu_indev_read(p->dev);
}

// The exception f raises while the heap is full: the heap is filled to the
// last small block, kept in a chain whose head is on this stack, f runs,
// and the blocks are freed again.
template <typename F>
kl_value_t nu_test_raised_with_full_heap(F f) {
    void **chain = nullptr;
    for (size_t size : {size_t(1) << 16, size_t(1) << 12, size_t(256), size_t(32)}) {
        raised_by([&] {
            for (;;) {
                void **q = static_cast<void **>(nu_malloc(size));
                q[0] = chain;
                chain = q;
            }
        });
    }
    kl_value_t exc = raised_by(f);
    while (chain != nullptr) {
        void **next = static_cast<void **>(chain[0]);
        nu_free(chain);
        chain = next;
    }
    return exc;
}

// Sends DRAW_MAIN to obj with the heap full, over a 240 x 160 layer, and
// checks that it raised and left the object's state word, its skip bit and
// the layer's clip area as they were, and that the next drawing queues the
// same tasks as one before.
inline void nu_test_expect_draw_cut_short_harmless(nu_obj_t *obj) {
    std::vector<nu_queued_t> before = nu_test_queued(obj);
    uint16_t state = obj->state;
    nu_draw_buf_t *buf = nu_draw_buf_create(240, 160, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    nu_area_t clip = layer._clip_area;
    kl_value_t exc = nu_test_raised_with_full_heap([&] { nu_obj_send_event(obj, NU_EVENT_DRAW_MAIN, &layer); });
    EXPECT_NE(exc, KL_NULL);
    EXPECT_EQ(obj->state, state);
    EXPECT_EQ(obj->skip_transition, 0);
    EXPECT_EQ(nu_area_text(layer._clip_area), nu_area_text(clip));
    nu_render_drain(&layer);
    nu_draw_buf_destroy(buf);
    std::vector<nu_queued_t> after = nu_test_queued(obj);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i].type, before[i].type) << i;
        EXPECT_EQ(nu_area_text(after[i].area), nu_area_text(before[i].area)) << i;
        EXPECT_EQ(after[i].text, before[i].text) << i;
    }
}
