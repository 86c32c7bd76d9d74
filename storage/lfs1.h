// The engine of flash volumes of disk version 1: each metadata block holds a
// header, a list of entries and a CRC and is rewritten whole into the other
// block of its pair; files are skip lists of blocks. Every operation
// returns 0 (or a count) or a negative error code; none raises.
#pragma once

#include <cstdint>
#include "storage/lfs_common.h"

enum : int { KL_LFS1_ERR_CORRUPT = -52 };

struct kl_lfs1_config_t {
    void *context;
    int (*read)(const kl_lfs1_config_t *c, uint32_t block, uint32_t off, void *buf, uint32_t size);
    int (*prog)(const kl_lfs1_config_t *c, uint32_t block, uint32_t off, const void *buf, uint32_t size);
    int (*erase)(const kl_lfs1_config_t *c, uint32_t block);
    int (*sync)(const kl_lfs1_config_t *c);
    uint32_t read_size;
    uint32_t prog_size;
    uint32_t block_size;
    uint32_t block_count;
    uint32_t lookahead;         // blocks, a multiple of 8
    void *read_buffer;          // read_size bytes
    void *prog_buffer;          // prog_size bytes
    void *lookahead_buffer;     // lookahead / 8 bytes
    void *file_buffer;          // not used: files bring their own
};

struct kl_lfs1_cache_t {
    uint32_t block;
    uint32_t off;
    uint8_t *buffer;
};

// A fetched metadata block: its pair (current first), revision, used size
// (bit 31: the directory goes on in the tail pair) and tail.
struct kl_lfs1_mdir_t {
    uint32_t pair[2];
    uint32_t off;               // entry cursor
    uint32_t rev;
    uint32_t size;
    uint32_t tail[2];
};

struct kl_lfs1_entry_t {
    uint32_t off;
    uint8_t type, elen, alen, nlen;
    uint32_t u[2];              // file: head, size; directory: first pair
};

struct kl_lfs1_file_t {
    kl_lfs1_file_t *next;
    uint32_t pair[2];
    uint32_t poff;
    uint32_t head, size;
    uint32_t flags;
    uint32_t pos;
    uint32_t block, off;
    kl_lfs1_cache_t cache;
    kl_lfs_skip_memo_t skip;  // the way of the last search of the skip list
};

// Entries a directory read takes from the fetch of their block, and the
// longest name kept with them.
enum { KL_LFS1_DIR_WINDOW = 32, KL_LFS1_DIR_NAME = 16 };

// The first entries of a metadata block as its fetch checked them: what a
// directory read would read for each (names of up to KL_LFS1_DIR_NAME
// bytes). Valid for block at rev with used size size; every commit on the
// volume clears it.
struct kl_lfs1_dir_window_t {
    uint32_t block, rev, size;
    uint16_t count;
    struct {
        kl_lfs1_entry_t entry;
        char name[KL_LFS1_DIR_NAME];
    } e[KL_LFS1_DIR_WINDOW];
};

struct kl_lfs1_dir_t {
    kl_lfs1_dir_t *next;
    kl_lfs1_mdir_t m;
    uint32_t head[2];
    uint32_t pos;
    kl_lfs1_dir_window_t window;
};

struct kl_lfs1_t {
    const kl_lfs1_config_t *cfg;
    uint32_t root[2];
    kl_lfs1_file_t *files;
    kl_lfs1_dir_t *dirs;
    kl_lfs1_cache_t rcache;
    kl_lfs1_cache_t pcache;
    struct {
        uint32_t off, size, i, ack;
        uint8_t *buffer;
    } free;
    bool deorphaned;
    bool moving;
};

struct kl_lfs1_info_t {
    uint8_t type;
    uint32_t size;
    char name[256];
};

int kl_lfs1_create_volume(kl_lfs1_t *lfs, const kl_lfs1_config_t *cfg);
int kl_lfs1_attach(kl_lfs1_t *lfs, const kl_lfs1_config_t *cfg);
int kl_lfs1_detach(kl_lfs1_t *lfs);
int kl_lfs1_stat_entry(kl_lfs1_t *lfs, const char *path, kl_lfs1_info_t *info);
int kl_lfs1_make_dir(kl_lfs1_t *lfs, const char *path);
int kl_lfs1_remove_entry(kl_lfs1_t *lfs, const char *path);
int kl_lfs1_rename_entry(kl_lfs1_t *lfs, const char *oldpath, const char *newpath);
int kl_lfs1_open_dir(kl_lfs1_t *lfs, kl_lfs1_dir_t *dir, const char *path);
int kl_lfs1_read_dir(kl_lfs1_t *lfs, kl_lfs1_dir_t *dir, kl_lfs1_info_t *info);
int kl_lfs1_close_dir(kl_lfs1_t *lfs, kl_lfs1_dir_t *dir);
int kl_lfs1_open_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, const char *path, uint32_t flags, void *buffer);
int kl_lfs1_read_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, void *buffer, uint32_t size);
int kl_lfs1_write_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, const void *buffer, uint32_t size);
int32_t kl_lfs1_seek_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, int32_t off, int whence);
int32_t kl_lfs1_tell_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file);
int kl_lfs1_sync_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file);
int kl_lfs1_close_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file);
int kl_lfs1_walk_blocks(kl_lfs1_t *lfs, int (*cb)(void *data, uint32_t block), void *data);
