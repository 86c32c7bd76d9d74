// Shared body of the image decoder fuzz targets: the input is a file named
// "F:/in.<ext>" on a drive over the input bytes, or an in-memory descriptor,
// opened through the decoder registry and read line by line. A decoder must
// answer, refuse or stop without a crash, an overrun or an open file left.
#pragma once

#include <cstdint>
#include <cstring>
#include "core/exc.h"
#include "core/nlr.h"
#include "tests/fuzz/fuzz_runtime.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/draw/nu_image_decoder.h"

namespace fuzz_image {

inline kl_qstr_t g_name;
inline const uint8_t *g_data;
inline uint32_t g_size;
inline int g_open_files;

struct handle_t {
    uint32_t pos;
};

inline void *drv_open(nu_fs_drv_t *, const char *path, nu_fs_mode_t) {
    if (strncmp(path, "/in.", 4) != 0) return nullptr;
    handle_t *h = static_cast<handle_t *>(nu_malloc_zeroed(sizeof(handle_t)));
    g_open_files++;
    return h;
}
inline nu_fs_res_t drv_close(nu_fs_drv_t *, void *f) {
    g_open_files--;
    nu_free(f);
    return NU_FS_RES_OK;
}
inline nu_fs_res_t drv_read(nu_fs_drv_t *, void *f, void *buf, uint32_t btr, uint32_t *br) {
    handle_t *h = static_cast<handle_t *>(f);
    uint32_t n = h->pos < g_size ? (btr < g_size - h->pos ? btr : g_size - h->pos) : 0;
    memcpy(buf, g_data + h->pos, n);
    h->pos += n;
    *br = n;
    return NU_FS_RES_OK;
}
inline nu_fs_res_t drv_seek(nu_fs_drv_t *, void *f, uint32_t pos, nu_fs_whence_t whence) {
    handle_t *h = static_cast<handle_t *>(f);
    h->pos = whence == NU_FS_SEEK_SET ? pos : whence == NU_FS_SEEK_CUR ? h->pos + pos : g_size + pos;
    return NU_FS_RES_OK;
}
inline nu_fs_res_t drv_tell(nu_fs_drv_t *, void *f, uint32_t *pos) {
    *pos = static_cast<handle_t *>(f)->pos;
    return NU_FS_RES_OK;
}

inline void setup() {
    nu_init();
    nu_fs_drv_t *drv = static_cast<nu_fs_drv_t *>(nu_malloc_zeroed(sizeof(nu_fs_drv_t)));
    nu_fs_drv_init(drv);
    drv->letter = 'F';
    drv->open_cb = drv_open;
    drv->close_cb = drv_close;
    drv->read_cb = drv_read;
    drv->seek_cb = drv_seek;
    drv->tell_cb = drv_tell;
    nu_fs_drv_register(drv);
}

// Opens `src` and reads every line of it, as the image drawing does.
inline void decode(const void *src) {
    nu_image_decoder_dsc_t dsc;
    if (nu_image_decoder_open(&dsc, src, nullptr) == NU_RESULT_OK) {
        if (dsc.decoded == nullptr) {
            nu_area_t full = {0, 0, (int32_t)dsc.header.w - 1, (int32_t)dsc.header.h - 1};
            nu_area_t area = {NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN, NU_COORD_MIN};
            for (int n = 0; n < 70000 && nu_image_decoder_get_area(&dsc, &full, &area) == NU_RESULT_OK; n++) {}
        }
        nu_image_decoder_close(&dsc);
    }
}

enum source_t { AS_FILE, AS_DESCRIPTOR, AS_STREAM };

// Runs one input as a file with extension `ext`, as a descriptor whose first
// 12 bytes are its header and the rest its data, or as a descriptor with an
// empty header whose data is the whole input.
inline void run(const uint8_t *data, size_t size, source_t kind, const char *ext = "") {
    if (!nu_is_initialized()) setup();
    g_data = data;
    g_size = (uint32_t)size;
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        if (kind == AS_FILE) {
            char path[16] = "F:/in.";
            strncat(path, ext, 8);
            decode(path);
        } else if (size >= 12) {
            nu_image_dsc_t img;
            memset(&img, 0, sizeof img);
            bool stream = kind == AS_STREAM;
            if (!stream) memcpy(&img.header, data, 12);
            img.header.magic = NU_IMAGE_HEADER_MAGIC;
            img.data = stream ? data : data + 12;
            img.data_size = (uint32_t)size - (stream ? 0 : 12);
            decode(&img);
        }
        kl_guard_pop();
    }
    if (g_open_files != 0) __builtin_trap();
}

}  // namespace fuzz_image
