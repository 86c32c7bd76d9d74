// A display over frame buffers in test memory, whose flush callback records
// every flushed area and whether it was the last of its refresh, then
// reports the flush done the way a driver does.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_display.h"

struct nu_flush_rec_t {
    nu_area_t area;
    bool last;
    uint8_t *px;
};

struct nu_memdisp_t {
    nu_display_t *disp = nullptr;
    uint8_t *mem[2] = {nullptr, nullptr};
    uint32_t size = 0;
    std::vector<nu_flush_rec_t> log;
};

inline nu_memdisp_t *&nu_memdisp_current() {
    static nu_memdisp_t *cur = nullptr;
    return cur;
}

inline void nu_memdisp_flush(nu_display_t *disp, const nu_area_t *area, uint8_t *px) {
    nu_memdisp_current()->log.push_back({*area, nu_display_flush_is_last(disp), px});
    nu_display_flush_ready(disp);
}

// Makes the display and its buffers: rows 0 means whole-frame buffers.
inline void nu_memdisp_open(nu_memdisp_t *m, int32_t w, int32_t h, nu_color_format_t cf, uint32_t mode,
                            uint32_t rows, bool two) {
    m->disp = nu_test_display_unthemed(w, h);
    nu_display_set_color_format(m->disp, cf);
    uint32_t stride = nu_draw_buf_width_to_stride((uint32_t)w, cf);
    m->size = stride * (rows != 0 ? rows : (uint32_t)h);
    for (int i = 0; i < (two ? 2 : 1); i++) {
        m->mem[i] = static_cast<uint8_t *>(aligned_alloc(64, (m->size + 63) / 64 * 64));
        memset(m->mem[i], 0, m->size);
    }
    nu_display_set_buffers(m->disp, m->mem[0], m->mem[1], m->size, mode);
    nu_display_set_flush_cb(m->disp, nu_memdisp_flush);
    nu_memdisp_current() = m;
}

inline void nu_memdisp_close(nu_memdisp_t *m) {
    free(m->mem[0]);
    free(m->mem[1]);
    m->mem[0] = m->mem[1] = nullptr;
    if (nu_memdisp_current() == m) nu_memdisp_current() = nullptr;
}

// Runs one refresh of the display and answers the flushes it made.
inline std::vector<nu_flush_rec_t> nu_memdisp_refresh(nu_memdisp_t *m) {
    m->log.clear();
    nu_refr_now(m->disp);
    return m->log;
}

inline std::string nu_area_text(const nu_area_t &a) {
    return "(" + std::to_string(a.x1) + "," + std::to_string(a.y1) + ")-(" + std::to_string(a.x2) + "," +
           std::to_string(a.y2) + ")";
}
