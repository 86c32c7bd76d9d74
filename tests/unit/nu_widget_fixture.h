// Set-up shared by the widget tests: a small display in the default light
// theme over a whole-frame buffer, a pointer and an encoder replaying
// scripted readings on a hand-advanced tick, an event log, and goldens of
// the whole frame.
#pragma once

#include <string>
#include <vector>
#include "tests/unit/nu_memdisp.h"
#include "tests/unit/nu_render.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_group.h"

struct nu_reading_t {
    uint32_t dt;    // ms before the reading
    int32_t x, y;   // pointer point; for the encoder x is the turn
    bool pressed;
};

inline std::vector<nu_reading_t> &nu_script() {
    static std::vector<nu_reading_t> s;
    return s;
}
inline size_t &nu_script_pos() {
    static size_t p;
    return p;
}

inline void nu_replay_pointer(nu_indev_t *, nu_indev_data_t *data) {
    if (nu_script_pos() >= nu_script().size()) return;
    const nu_reading_t &r = nu_script()[nu_script_pos()];
    data->point = {r.x, r.y};
    data->state = r.pressed ? NU_INDEV_STATE_PRESSED : NU_INDEV_STATE_RELEASED;
}

inline void nu_replay_encoder(nu_indev_t *, nu_indev_data_t *data) {
    if (nu_script_pos() >= nu_script().size()) return;
    const nu_reading_t &r = nu_script()[nu_script_pos()];
    data->enc_diff = (int16_t)r.x;
    data->key = NU_KEY_ENTER;
    data->state = r.pressed ? NU_INDEV_STATE_PRESSED : NU_INDEV_STATE_RELEASED;
}

class NuWidgetTest : public NuTest {
protected:
    nu_memdisp_t md;
    nu_indev_t *pointer = nullptr;
    std::string log;

    void SetUp() override {
        NuTest::SetUp();
        open(240, 160);
    }
    void TearDown() override {
        NuTest::TearDown();
        nu_memdisp_close(&md);
    }
    // A display of w x h in the default light theme, with a pointer.
    void open(int32_t w, int32_t h) {
        if (md.disp != nullptr) {
            nu_obj_clean(scr());
            nu_display_delete(md.disp);
            nu_memdisp_close(&md);
        }
        nu_memdisp_open(&md, w, h, NU_COLOR_FORMAT_XRGB8888, NU_DISPLAY_RENDER_MODE_DIRECT, 0, false);
        nu_display_set_theme(md.disp, nu_theme_default_init(md.disp, nu_palette_main(NU_PALETTE_BLUE),
                                                            nu_palette_main(NU_PALETTE_RED), false,
                                                            &nu_font_montserrat_14));
        nu_theme_apply(md.disp->act_scr);
        pointer = device(NU_INDEV_TYPE_POINTER, nu_replay_pointer);
        log.clear();
    }
    nu_obj_t *scr() { return md.disp->act_scr; }
    nu_indev_t *device(uint32_t type, nu_indev_read_cb_t cb) {
        nu_indev_t *d = nu_indev_create();
        nu_indev_set_type(d, type);
        nu_indev_set_read_cb(d, cb);
        nu_indev_set_display(d, md.disp);
        nu_timer_pause(nu_indev_get_read_timer(d));
        return d;
    }
    // Feeds the readings to the device, advancing the tick before each.
    void play(nu_indev_t *dev, std::vector<nu_reading_t> rows) {
        nu_script() = std::move(rows);
        for (nu_script_pos() = 0; nu_script_pos() < nu_script().size(); nu_script_pos()++) {
            nu_tick_inc(nu_script()[nu_script_pos()].dt);
            nu_indev_read(dev);
        }
    }
    // Runs the timers (animations, refresh) for ms milliseconds in 10 ms steps.
    void run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 10) {
            nu_tick_inc(10);
            nu_timer_handler();
        }
    }
    void refresh() { nu_memdisp_refresh(&md); }
    // Redraws the whole screen and compares it with the golden.
    std::string golden(const char *name) {
        nu_obj_update_layout(scr());
        nu_obj_invalidate(scr());
        refresh();
        return nu_render_compare_golden(md.disp->buf_1, name);
    }
    // Logs "V " for every VALUE_CHANGED of a watched object.
    static void log_value_cb(nu_event_t *e) {
        NuWidgetTest *t = static_cast<NuWidgetTest *>(nu_event_get_user_data(e));
        t->log += "V ";
    }
    void watch_values(nu_obj_t *obj) { nu_obj_add_event_cb(obj, log_value_cb, NU_EVENT_VALUE_CHANGED, this); }
};
