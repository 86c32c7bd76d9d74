// Shared set-up of the toolkit tests: each test runs on a freshly initialised
// toolkit and shuts it down afterwards. Toolkit blocks are held only in
// locals (the collector scans the stack, not the test objects).
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "tests/unit/testutil.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/core/nu_obj_style.h"

class NuTest : public ::testing::Test {
protected:
    void SetUp() override {
        nu_deinit();
        nu_init();
    }
    void TearDown() override { nu_deinit(); }
};

// A display whose objects get no theme styles, for tests that check the
// object model's own values.
inline nu_display_t *nu_test_display_unthemed(int32_t w, int32_t h) {
    nu_display_t *d = nu_display_create(w, h);
    nu_display_set_theme(d, nullptr);
    for (uint32_t i = 0; i < d->screen_cnt; i++) nu_obj_remove_style_all(d->screens[i]);
    return d;
}

// An object of the class made and initialised the way the toolkit does.
inline nu_obj_t *nu_test_make(const nu_obj_class_t *c, nu_obj_t *parent) {
    nu_obj_t *o = nu_obj_class_create_obj(c, parent);
    nu_obj_class_init_obj(o);
    return o;
}

// The message of a RuntimeError raised by f, or "" when none was raised.
template <typename F>
std::string nu_check_message(F f) {
    kl_value_t exc = raised_by(f);
    if (exc == KL_NULL || raised_type(exc) != &kl_type_RuntimeError) return "";
    return exc_arg_text(exc);
}

#include <map>
#include "toolkit/core/nu_fs.h"

// A driver over named in-memory files that counts its calls.
struct fake_drive_t {
    nu_fs_drv_t drv;
    std::map<std::string, std::string> files;
    int opens = 0, closes = 0, reads = 0, seeks = 0, writes = 0;
    bool fail_reads = false;
    int fail_at_read = 0;  // the read (counted from 1) that fails, 0: none
};

struct fake_handle_t {
    std::string *data;
    uint32_t pos;
};

inline fake_drive_t *fake_of(nu_fs_drv_t *drv) { return reinterpret_cast<fake_drive_t *>(drv); }

inline void *fake_open(nu_fs_drv_t *drv, const char *path, nu_fs_mode_t mode) {
    auto it = fake_of(drv)->files.find(path);
    if (it == fake_of(drv)->files.end()) return nullptr;
    fake_of(drv)->opens++;
    return new fake_handle_t{&it->second, 0};
}
inline nu_fs_res_t fake_close(nu_fs_drv_t *drv, void *f) {
    fake_of(drv)->closes++;
    delete static_cast<fake_handle_t *>(f);
    return NU_FS_RES_OK;
}
inline nu_fs_res_t fake_read(nu_fs_drv_t *drv, void *f, void *buf, uint32_t btr, uint32_t *br) {
    fake_of(drv)->reads++;
    if (fake_of(drv)->fail_reads || fake_of(drv)->reads == fake_of(drv)->fail_at_read) return NU_FS_RES_HW_ERR;
    fake_handle_t *h = static_cast<fake_handle_t *>(f);
    uint32_t size = (uint32_t)h->data->size();
    uint32_t n = h->pos < size ? std::min(btr, size - h->pos) : 0;
    memcpy(buf, h->data->data() + h->pos, n);
    h->pos += n;
    *br = n;
    return NU_FS_RES_OK;
}
inline nu_fs_res_t fake_write(nu_fs_drv_t *drv, void *f, const void *buf, uint32_t btw, uint32_t *bw) {
    fake_of(drv)->writes++;
    fake_handle_t *h = static_cast<fake_handle_t *>(f);
    if (h->data->size() < h->pos + btw) h->data->resize(h->pos + btw);
    memcpy(&(*h->data)[h->pos], buf, btw);
    h->pos += btw;
    *bw = btw;
    return NU_FS_RES_OK;
}
inline nu_fs_res_t fake_seek(nu_fs_drv_t *drv, void *f, uint32_t pos, nu_fs_whence_t whence) {
    fake_of(drv)->seeks++;
    fake_handle_t *h = static_cast<fake_handle_t *>(f);
    if (whence == NU_FS_SEEK_SET) h->pos = pos;
    else if (whence == NU_FS_SEEK_CUR) h->pos += pos;
    else h->pos = (uint32_t)h->data->size() + pos;
    return NU_FS_RES_OK;
}
inline nu_fs_res_t fake_tell(nu_fs_drv_t *drv, void *f, uint32_t *pos) {
    *pos = static_cast<fake_handle_t *>(f)->pos;
    return NU_FS_RES_OK;
}

inline void fake_drive_setup(fake_drive_t *fd, char letter, uint32_t cache_size) {
    nu_fs_drv_init(&fd->drv);
    fd->drv.letter = letter;
    fd->drv.cache_size = cache_size;
    fd->drv.open_cb = fake_open;
    fd->drv.close_cb = fake_close;
    fd->drv.read_cb = fake_read;
    fd->drv.write_cb = fake_write;
    fd->drv.seek_cb = fake_seek;
    fd->drv.tell_cb = fake_tell;
    nu_fs_drv_register(&fd->drv);
}
