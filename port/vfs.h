// The virtual file system layer: the mount table through which open(), the
// file functions of os, imports and the tokenizer's file reader reach the
// mounted file systems, and the glue through which volume objects reach the
// Python block device they were made over.
#pragma once

#include "core/kelbo.h"

// 0 nothing at the path, 1 a directory, 2 a file.
int kl_vfs_path_kind(const char *path);

// One mount, on the collected heap. The list keeps the root mount (path_len
// 1, the path "/") last.
struct kl_mount_rec_t {
    const char *path;           // the mount point's text, NUL-terminated
    size_t path_len;
    kl_value_t obj;             // the mounted file-system object
    kl_mount_rec_t *next;
};

// Resolution markers: the bare root "/" and "no mount matches".
#define KL_VFS_ROOT ((kl_mount_rec_t *)0)
#define KL_VFS_NONE ((kl_mount_rec_t *)1)

kl_mount_rec_t *kl_vfs_resolve(const char *path, const char **rest);
// The same over a str or bytes path; the rest is a new object of the path's
// type for a record, null for the markers.
kl_mount_rec_t *kl_vfs_resolve_obj(kl_value_t path, kl_value_t *rest);
// Calls the named method of the target's object with n arguments; the
// markers raise OSError (ENODEV for no mount, EPERM for the bare root).
kl_value_t kl_vfs_forward_call(kl_mount_rec_t *target, kl_qstr_t method, size_t n, const kl_value_t *args);
// Mounts the host file system at "/" and makes it the current-directory mount.
void kl_vfs_mount_host_root();

// Python functions of os and vfs (function records for the module tables).
struct kl_cfunc_var_t;
struct kl_cfunc_fixed_t;
extern const kl_cfunc_var_t kl_vfs_mount_obj, kl_vfs_ilistdir_obj, kl_vfs_listdir_obj;
extern const kl_cfunc_fixed_t kl_vfs_umount_obj, kl_vfs_getcwd_obj, kl_vfs_chdir_obj, kl_vfs_mkdir_obj,
    kl_vfs_remove_obj, kl_vfs_rename_obj, kl_vfs_rmdir_obj, kl_vfs_stat_obj, kl_vfs_statvfs_obj;

// The volume types of the storage modules; absent (null) until built.
extern const kl_type_t kl_type_VfsFat;
extern const kl_type_t kl_type_VfsLfs1 __attribute__((weak));
extern const kl_type_t kl_type_VfsLfs2 __attribute__((weak));

// ---------------------------------------------------------------------------
// Block-device glue

constexpr uint16_t KL_BLOCKDEV_HAS_IOCTL = 0x0004;

struct kl_blockdev_t {
    uint16_t flags;
    kl_uint_t block_size;
    kl_value_t readblocks[5];   // method, self, block, buffer, offset
    kl_value_t writeblocks[5];  // method (null: none), self, block, buffer, offset
    kl_value_t control[4];      // ioctl: method, self, request, argument;
                                // else sync (method, self) then count (method, self)
};

// ioctl requests of block devices.
enum : kl_uint_t {
    KL_BLOCKDEV_INIT = 1,
    KL_BLOCKDEV_DEINIT = 2,
    KL_BLOCKDEV_SYNC = 3,
    KL_BLOCKDEV_BLOCK_COUNT = 4,
    KL_BLOCKDEV_BLOCK_SIZE = 5,
    KL_BLOCKDEV_BLOCK_ERASE = 6,
};

void kl_blockdev_bind(kl_blockdev_t *bdev, kl_value_t device);
int kl_blockdev_read(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t count, uint8_t *buf);
int kl_blockdev_read_at(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t offset, kl_uint_t len, uint8_t *buf);
int kl_blockdev_write(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t count, const uint8_t *buf);
int kl_blockdev_write_at(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t offset, kl_uint_t len, const uint8_t *buf);
kl_value_t kl_blockdev_control(kl_blockdev_t *bdev, kl_uint_t request, kl_uint_t arg);

// ---------------------------------------------------------------------------
// Clocks, random bytes and calendar

kl_uint_t kl_port_ticks_ms();
kl_uint_t kl_port_ticks_us();
uint64_t kl_port_time_ns();
void kl_port_random_fill(size_t size, void *buf);
bool kl_calendar_is_leap(kl_uint_t year);
kl_uint_t kl_calendar_year_day(kl_uint_t year, kl_uint_t month, kl_uint_t day);
kl_uint_t kl_calendar_seconds_2000(kl_uint_t year, kl_uint_t month, kl_uint_t day, kl_uint_t hour, kl_uint_t minute,
                                   kl_uint_t second);
