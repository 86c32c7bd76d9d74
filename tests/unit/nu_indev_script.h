// A pointer device replaying a table of readings, one per hand-advanced
// tick, for the input and scrolling tests.
#pragma once

#include <vector>
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_indev.h"

struct nu_reading_t {
    uint32_t dt;    // ms before the reading
    int32_t x, y;
    bool pressed;
    uint32_t btn;
    int16_t enc_diff;
};

inline std::vector<nu_reading_t> &nu_script() {
    static std::vector<nu_reading_t> rows;
    return rows;
}
inline size_t &nu_script_pos() {
    static size_t pos;
    return pos;
}

inline void nu_script_read_cb(nu_indev_t *, nu_indev_data_t *data) {
    if (nu_script_pos() >= nu_script().size()) return;
    const nu_reading_t &r = nu_script()[nu_script_pos()];
    data->point = {r.x, r.y};
    data->btn_id = r.btn;
    data->enc_diff = r.enc_diff;
    data->state = r.pressed ? NU_INDEV_STATE_PRESSED : NU_INDEV_STATE_RELEASED;
}

// A pointer read only when a script is played.
inline nu_indev_t *nu_script_pointer(void) {
    nu_indev_t *dev = nu_indev_create();
    nu_indev_set_type(dev, NU_INDEV_TYPE_POINTER);
    nu_indev_set_read_cb(dev, nu_script_read_cb);
    nu_timer_pause(nu_indev_get_read_timer(dev));
    return dev;
}

// Advances the tick before each reading and reads the device once.
inline void nu_script_play(nu_indev_t *dev, std::vector<nu_reading_t> rows) {
    nu_script() = std::move(rows);
    for (nu_script_pos() = 0; nu_script_pos() < nu_script().size(); nu_script_pos()++) {
        nu_tick_inc(nu_script()[nu_script_pos()].dt);
        nu_indev_read(dev);
    }
}

// A fresh toolkit with an unthemed 320 x 240 display and a scripted pointer.
class NuPointerTest : public NuTest {
protected:
    nu_display_t *disp = nullptr;
    nu_indev_t *dev = nullptr;
    void SetUp() override {
        NuTest::SetUp();
        disp = nu_test_display_unthemed(320, 240);
        dev = nu_script_pointer();
    }
    void play(std::vector<nu_reading_t> rows) { nu_script_play(dev, std::move(rows)); }
};
