// Fuzz target: any input opened as a GIF from memory and played to its end
// (or a bounded number of frames) without a crash or an overrun.
#include "tests/fuzz/fuzz_image.h"
#include "toolkit/draw/nu_gif.h"

namespace {
__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    if (!nu_is_initialized()) fuzz_image::setup();
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        gf_GIF *gif = nu_gf_open_gif_data(data, (uint32_t)size);
        if (gif != nullptr) {
            for (int n = 0; n < 64 && nu_gf_GIF_get_frame(gif) == 1; n++) nu_gf_GIF_render_frame(gif, gif->canvas);
            nu_gf_GIF_close_gif(gif);
        }
        kl_guard_pop();
    }
}
}  // namespace

KL_FUZZ_TARGET(8u << 20, fuzz_image::g_name, run_one)
