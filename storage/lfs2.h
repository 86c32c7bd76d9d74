// The engine of flash volumes of disk version 2: metadata pairs written as
// logs of tagged commits, files as inline data or skip lists of blocks. Every
// operation returns 0 (or a count) or a negative error code; none raises.
// All buffers are supplied by the owner (the volume object on the heap).
#pragma once

#include <cstdint>
#include "storage/lfs_common.h"

enum : int {
    KL_LFS_ERR_IO = -5,
    KL_LFS_ERR_CORRUPT = -84,
    KL_LFS_ERR_NOENT = -2,
    KL_LFS_ERR_EXIST = -17,
    KL_LFS_ERR_NOTDIR = -20,
    KL_LFS_ERR_ISDIR = -21,
    KL_LFS_ERR_NOTEMPTY = -39,
    KL_LFS_ERR_BADF = -9,
    KL_LFS_ERR_FBIG = -27,
    KL_LFS_ERR_INVAL = -22,
    KL_LFS_ERR_NOSPC = -28,
    KL_LFS_ERR_NOMEM = -12,
    KL_LFS_ERR_NOATTR = -61,
    KL_LFS_ERR_NAMETOOLONG = -36,
};

enum : uint32_t {
    KL_LFS_O_RDONLY = 1,
    KL_LFS_O_WRONLY = 2,
    KL_LFS_O_RDWR = 3,
    KL_LFS_O_CREAT = 0x100,
    KL_LFS_O_EXCL = 0x200,
    KL_LFS_O_TRUNC = 0x400,
    KL_LFS_O_APPEND = 0x800,
    KL_LFS_F_DIRTY = 0x10000,
    KL_LFS_F_WRITING = 0x20000,
    KL_LFS_F_READING = 0x40000,
    KL_LFS_F_ERRED = 0x80000,
    KL_LFS_F_INLINE = 0x100000,
};

struct kl_lfs2_config_t {
    void *context;
    int (*read)(const kl_lfs2_config_t *c, uint32_t block, uint32_t off, void *buf, uint32_t size);
    int (*prog)(const kl_lfs2_config_t *c, uint32_t block, uint32_t off, const void *buf, uint32_t size);
    int (*erase)(const kl_lfs2_config_t *c, uint32_t block);
    int (*sync)(const kl_lfs2_config_t *c);
    uint32_t read_size;
    uint32_t prog_size;
    uint32_t block_size;
    uint32_t block_count;
    int32_t block_cycles;
    uint32_t cache_size;
    uint32_t lookahead_size;
    void *read_buffer;
    void *prog_buffer;
    void *lookahead_buffer;
    uint32_t name_max;
    uint32_t file_max;
    uint32_t attr_max;
    uint32_t metadata_max;
};

struct kl_lfs2_cache_t {
    uint32_t block;
    uint32_t off;
    uint32_t size;
    uint8_t *buffer;
};

struct kl_lfs2_mdir_t {
    uint32_t pair[2];
    uint32_t rev;
    uint32_t off;
    uint32_t etag;
    uint16_t count;
    bool erased;
    bool split;
    uint32_t tail[2];
};

struct kl_lfs2_gstate_t {
    uint32_t tag;
    uint32_t pair[2];
};

// The common head of open files and directories.
struct kl_lfs2_mlist_t {
    kl_lfs2_mlist_t *next;
    uint16_t id;
    uint8_t type;
    kl_lfs2_mdir_t m;
};

struct kl_lfs2_t {
    kl_lfs2_cache_t rcache;
    kl_lfs2_cache_t pcache;
    uint32_t root[2];
    kl_lfs2_mlist_t *mlist;
    uint32_t seed;
    kl_lfs2_gstate_t gstate;
    kl_lfs2_gstate_t gdisk;
    kl_lfs2_gstate_t gdelta;
    struct {
        uint32_t start;
        uint32_t size;
        uint32_t next;
        uint32_t ckpoint;
        uint8_t *buffer;
    } lookahead;
    const kl_lfs2_config_t *cfg;
    uint32_t block_count;
    uint32_t name_max;
    uint32_t file_max;
    uint32_t attr_max;
};

struct kl_lfs2_attr_t {
    uint8_t type;
    void *buffer;
    uint32_t size;
};

struct kl_lfs2_file_config_t {
    void *buffer;
    kl_lfs2_attr_t *attrs;
    uint32_t attr_count;
};

struct kl_lfs2_file_t {
    kl_lfs2_file_t *next;
    uint16_t id;
    uint8_t type;
    kl_lfs2_mdir_t m;
    struct {
        uint32_t head;
        uint32_t size;
    } ctz;
    uint32_t flags;
    uint32_t pos;
    uint32_t block;
    uint32_t off;
    kl_lfs2_cache_t cache;
    const kl_lfs2_file_config_t *cfg;
    kl_lfs_skip_memo_t skip;  // the way of the last search of the skip list
};

// Entries a directory read looks up together in one walk of a pair's log,
// and the longest name a fetch keeps for them.
enum { KL_LFS2_DIR_WINDOW = 32, KL_LFS2_DIR_NAME = 16 };

struct kl_lfs2_dir_t {
    kl_lfs2_dir_t *next;
    uint16_t id;
    uint8_t type;
    kl_lfs2_mdir_t m;
    uint32_t pos;
    uint32_t head[2];
    // The name and structure tags (with their data's offsets) of the ids
    // first .. first + count - 1 of the pair as it was at block, rev, off,
    // etag; a commit to the pair makes them stale.
    struct {
        uint32_t block, rev, off, etag;
        uint16_t first, count;
        bool named;  // names of up to KL_LFS2_DIR_NAME bytes are in names
        uint32_t tags[KL_LFS2_DIR_WINDOW][4];
        char names[KL_LFS2_DIR_WINDOW][KL_LFS2_DIR_NAME];
    } window;
};

struct kl_lfs2_info_t {
    uint8_t type;
    uint32_t size;
    char name[256];
};

uint32_t kl_lfs2_crc32(uint32_t crc, const void *buf, uint32_t size);

int kl_lfs2_create_volume(kl_lfs2_t *lfs, const kl_lfs2_config_t *cfg);
int kl_lfs2_attach(kl_lfs2_t *lfs, const kl_lfs2_config_t *cfg);
int kl_lfs2_detach(kl_lfs2_t *lfs);

int kl_lfs2_stat_entry(kl_lfs2_t *lfs, const char *path, kl_lfs2_info_t *info);
int kl_lfs2_read_attr(kl_lfs2_t *lfs, const char *path, uint8_t type, void *buffer, uint32_t size);
int kl_lfs2_make_dir(kl_lfs2_t *lfs, const char *path);
int kl_lfs2_remove_entry(kl_lfs2_t *lfs, const char *path);
int kl_lfs2_rename_entry(kl_lfs2_t *lfs, const char *oldpath, const char *newpath);

int kl_lfs2_open_dir(kl_lfs2_t *lfs, kl_lfs2_dir_t *dir, const char *path);
int kl_lfs2_read_dir(kl_lfs2_t *lfs, kl_lfs2_dir_t *dir, kl_lfs2_info_t *info);
int kl_lfs2_close_dir(kl_lfs2_t *lfs, kl_lfs2_dir_t *dir);

int kl_lfs2_open_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, const char *path, uint32_t flags,
                      const kl_lfs2_file_config_t *cfg);
int kl_lfs2_read_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, void *buffer, uint32_t size);
int kl_lfs2_write_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, const void *buffer, uint32_t size);
int32_t kl_lfs2_seek_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, int32_t off, int whence);
int32_t kl_lfs2_tell_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file);
int kl_lfs2_sync_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file);
int kl_lfs2_close_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file);
// Unlinks an open file without writing anything (the finaliser's path when
// the volume can no longer be written).
void kl_lfs2_forget_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file);

int kl_lfs2_walk_blocks(kl_lfs2_t *lfs, int (*cb)(void *data, uint32_t block), void *data);
