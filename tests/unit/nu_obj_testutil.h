// Set-up shared by the object, style, layout and subject tests: a fresh
// toolkit with one 800 x 480 display, and a callback that exhausts the heap.
#pragma once

#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_scroll.h"

class NuDisplayTest : public NuTest {
protected:
    nu_display_t *disp = nullptr;
    void SetUp() override {
        NuTest::SetUp();
        // No theme: the tests set every style they look at themselves.
        disp = nu_test_display_unthemed(800, 480);
    }
    nu_obj_t *scr() { return disp->act_scr; }
};

// Allocates until the heap is exhausted: MemoryError from inside a handler.
inline void nu_test_hog_cb(nu_event_t *) {
    void **p = nullptr;
    for (;;) {
        void **q = static_cast<void **>(nu_malloc(1 << 16));
        q[0] = p;
        p = q;
    }
}
