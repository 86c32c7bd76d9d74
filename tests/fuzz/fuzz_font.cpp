// Fuzz target: any input handed to the font file loader must load or be
// refused (null) without a crash, an overrun or a leak of open files; a
// loaded font's glyphs are measured and drawn, then the font is destroyed.
#include <cstdint>
#include <cstdlib>
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/qstr.h"
#include "port/port.h"
#include "tests/fuzz/fuzz_runtime.h"
#include "toolkit/core/nu_binfont.h"
#include "toolkit/core/nu_fs.h"
#include "toolkit/core/nu_math.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_text.h"

namespace {

constexpr size_t kHeapSize = 8u << 20;
kl_qstr_t g_name;
int g_open_files;

nu_fs_res_t mem_close(nu_fs_drv_t *, void *) {
    g_open_files--;
    return NU_FS_RES_OK;
}
void *mem_open(nu_fs_drv_t *, const char *, nu_fs_mode_t) { return nullptr; }

// The memory-buffer driver lives in the toolkit's heap, reachable from the
// driver list of the state record.
nu_fs_drv_t *setup_drive() {
    nu_init();
    nu_fs_drv_t *drv = static_cast<nu_fs_drv_t *>(nu_malloc_zeroed(sizeof(nu_fs_drv_t)));
    drv->letter = 'M';
    drv->cache_size = NU_FS_CACHE_FROM_BUFFER;
    drv->open_cb = mem_open;
    drv->close_cb = mem_close;
    nu_fs_drv_register(drv);
    return drv;
}

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    if (!nu_is_initialized()) setup_drive();
    nu_fs_path_ex_t path;
    nu_fs_make_path_from_buffer(&path, 'M', data, (uint32_t)size);
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        g_open_files++;
        nu_font_t *font = nu_binfont_create(path.path);
        if (g_open_files != 0) __builtin_trap();
        if (font != nullptr) {
            static uint8_t pixels[256 * 256];
            nu_draw_buf_t buf;
            nu_draw_buf_init(&buf, 256, 256, NU_COLOR_FORMAT_A8, 0, pixels, sizeof pixels);
            for (uint32_t letter : {0x20u, 0x41u, 0x67u, 0xB0u, 0xF001u, 0x4E00u, 9u}) {
                nu_font_glyph_dsc_t dsc;
                if (nu_font_get_glyph_dsc(font, &dsc, letter, 'V')) nu_font_get_glyph_bitmap(&dsc, letter, &buf);
            }
            nu_point_t sz;
            nu_text_get_size(&sz, "Hello, world\nAV To", font, 1, 2, 100, NU_TEXT_FLAG_NONE);
            nu_binfont_destroy(font);
        }
        kl_guard_pop();
        return;
    }
    // Only an exhausted heap may end a load, and then the file is closed.
    if (kl_ptr<kl_objhead_t>(g.value)->type != &kl_type_MemoryError || g_open_files != 0) __builtin_trap();
    g_open_files = 0;
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
