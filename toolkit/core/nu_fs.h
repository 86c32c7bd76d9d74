// Drive-letter file system: drivers registered by letter, a read cache per
// open file, and memory buffers opened as files. Every operation returns a
// result code; none raises.
#pragma once

#include "toolkit/core/nu_containers.h"

// NU_FS_RES_NOT_IMP stands for a callback the driver lacks, and NU_FS_RES_INV_PARAM also for a
// record that is not open. Driver results are passed on, so callers should expect any of these.
typedef enum {
    NU_FS_RES_OK = 0,
    NU_FS_RES_HW_ERR,
    NU_FS_RES_FS_ERR,
    NU_FS_RES_NOT_EX,
    NU_FS_RES_FULL,
    NU_FS_RES_LOCKED,
    NU_FS_RES_DENIED,
    NU_FS_RES_BUSY,
    NU_FS_RES_TOUT,
    NU_FS_RES_NOT_IMP,
    NU_FS_RES_OUT_OF_MEM,
    NU_FS_RES_INV_PARAM,
    NU_FS_RES_UNKNOWN,
} nu_fs_res_t;

// The values are separate bits and can be combined. The mode is handed to open_cb without being
// examined.
typedef enum { NU_FS_MODE_WR = 1, NU_FS_MODE_RD = 2 } nu_fs_mode_t;
typedef enum { NU_FS_SEEK_SET = 0, NU_FS_SEEK_CUR = 1, NU_FS_SEEK_END = 2 } nu_fs_whence_t;
// As a driver's cache_size, this marks a drive whose files are memory buffers.
#define NU_FS_CACHE_FROM_BUFFER 0xFFFFFFFFu

typedef struct nu_fs_drv_t nu_fs_drv_t;
// A callback left NULL is reported as not implemented, except ready_cb, where it means ready.
struct nu_fs_drv_t {
    char letter;
    // 0 for no cache, NU_FS_CACHE_FROM_BUFFER for memory files, otherwise the size of each file's
    // read cache in bytes.
    uint32_t cache_size;
    bool (*ready_cb)(nu_fs_drv_t *drv);
    // Gets the path without letter and colon. NULL or an all-ones pointer reports failure.
    void *(*open_cb)(nu_fs_drv_t *drv, const char *path, nu_fs_mode_t mode);
    nu_fs_res_t (*close_cb)(nu_fs_drv_t *drv, void *file_p);
    nu_fs_res_t (*read_cb)(nu_fs_drv_t *drv, void *file_p, void *buf, uint32_t btr, uint32_t *br);
    nu_fs_res_t (*write_cb)(nu_fs_drv_t *drv, void *file_p, const void *buf, uint32_t btw, uint32_t *bw);
    nu_fs_res_t (*seek_cb)(nu_fs_drv_t *drv, void *file_p, uint32_t pos, nu_fs_whence_t whence);
    nu_fs_res_t (*tell_cb)(nu_fs_drv_t *drv, void *file_p, uint32_t *pos);
    void *(*dir_open_cb)(nu_fs_drv_t *drv, const char *path);
    nu_fs_res_t (*dir_read_cb)(nu_fs_drv_t *drv, void *rddir_p, char *fn, uint32_t fn_len);
    nu_fs_res_t (*dir_close_cb)(nu_fs_drv_t *drv, void *rddir_p);
    void *user_data;
};

typedef struct {
    uint32_t start;
    // The last cached byte, inclusive, but the buffer's size for a memory file.
    uint32_t end;
    // The caller's position, which may differ from the driver's.
    uint32_t file_position;
    // Owned by the cache for driver files, borrowed from the caller for memory files.
    void *buffer;
} nu_fs_file_cache_t;

typedef struct {
    void *file_d;
    // NULL while the file is not open.
    nu_fs_drv_t *drv;
    nu_fs_file_cache_t *cache;
} nu_fs_file_t;

typedef struct {
    void *dir_d;
    nu_fs_drv_t *drv;
} nu_fs_dir_t;

typedef struct {
    // Must stay the first member, since nu_fs_file_open casts the path pointer back to this
    // struct.
    char path[4];
    const void *buffer;
    uint32_t size;
} nu_fs_path_ex_t;

void nu_fs_module_init(void);
void nu_fs_module_deinit(void);
void nu_fs_drv_init(nu_fs_drv_t *drv);
void nu_fs_drv_register(nu_fs_drv_t *drv);
nu_fs_drv_t *nu_fs_get_drv(char letter);
bool nu_fs_is_ready(char letter);
nu_fs_res_t nu_fs_file_open(nu_fs_file_t *file, const char *path, nu_fs_mode_t mode);
nu_fs_res_t nu_fs_file_close(nu_fs_file_t *file);
nu_fs_res_t nu_fs_file_read(nu_fs_file_t *file, void *buf, uint32_t btr, uint32_t *br);
nu_fs_res_t nu_fs_file_write(nu_fs_file_t *file, const void *buf, uint32_t btw, uint32_t *bw);
nu_fs_res_t nu_fs_file_seek(nu_fs_file_t *file, uint32_t pos, nu_fs_whence_t whence);
nu_fs_res_t nu_fs_file_tell(nu_fs_file_t *file, uint32_t *pos);
nu_fs_res_t nu_fs_dir_open(nu_fs_dir_t *dir, const char *path);
nu_fs_res_t nu_fs_dir_read(nu_fs_dir_t *dir, char *fn, uint32_t fn_len);
nu_fs_res_t nu_fs_dir_close(nu_fs_dir_t *dir);
char *nu_fs_get_letters(char *buf);
const char *nu_fs_get_ext(const char *path);
char *nu_fs_up(char *path);
const char *nu_fs_get_last(const char *path);
void nu_fs_make_path_from_buffer(nu_fs_path_ex_t *path_ex, char letter, const void *buffer, uint32_t size);
