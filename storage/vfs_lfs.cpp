// VfsLfs2 and VfsLfs1: flash volumes of disk versions 2 and 1 on a Python
// block device, as file-system objects of the mount table, with their file
// and directory-listing objects; one design over either engine. The engine never raises: its device callbacks call the device
// under a guard and keep an exception on the volume object, and the method
// that called the engine raises it once the engine has returned.
#include <cerrno>
#include <cstring>
#include "core/class.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "core/stream.h"
#include "port/vfs.h"
#include "storage/lfs1.h"
#include "storage/lfs2.h"

// Gives scripts a mountable flash volume with open, listing and path operations. A method forms a
// full path, calls the engine through the table in ops inside KL_LFS_RUN, and passes the result to
// kl_vfslfs_settle or kl_vfslfs_check, which raise what went wrong. On the way the engine calls
// back into kl_vfslfs_device, which reaches the block device and records an exception in pending.
// File and listing objects hold their volume in owner, and a null owner means the engine no longer
// knows the handle. Relative paths are formed in the spare room of the cwd buffer, so one such
// path exists at a time.
struct kl_vfslfs_ops_t;

// The configuration's context points back at this object, which is how a device callback finds its
// volume. ops decides which member of each union is in use, so it is set before either is filled.
struct kl_vfslfs_t {
    kl_objhead_t base;
    kl_blockdev_t bdev;
    kl_strbuf_t cwd;            // "/" or an absolute path ending with '/'
    kl_uint_t mtime;            // files carry modification times
    kl_value_t pending;         // exception the device raised inside the engine (null: none)
    kl_uint_t busy;             // engine calls in progress
    const kl_vfslfs_ops_t *ops; // the engine of the volume's version
    union {
        kl_lfs2_config_t cfg;
        kl_lfs1_config_t cfg1;
    };
    union {
        kl_lfs2_t lfs;
        kl_lfs1_t lfs1;
    };
};

// Allocated with kl_vfslfs_file_cache(fs) extra bytes for the trailing cache. The engine works
// with the handle, fcfg, attr and cache in place, so they live as long as the open file does. fcfg
// and attr serve version 2; version 1 receives the cache directly.
struct kl_lfs_file_obj_t {
    kl_objhead_t base;
    kl_value_t owner;           // the volume; null once closed
    union {
        kl_lfs2_file_t file;
        kl_lfs1_file_t file1;
    };
    kl_lfs2_file_config_t fcfg;
    kl_lfs2_attr_t attr;
    // Modification time in nanoseconds, least significant byte first. attr points here, so a new
    // stamp reaches the engine without another call.
    uint8_t mtime[8];
    uint8_t cache[];
};

struct kl_vfslfs_ilistdir_t {
    kl_objhead_t base;
    // Nonzero: names are given as str; zero: as bytes, matching the type of the path asked for.
    kl_uint_t as_str;
    kl_value_t owner;           // null once the listing ended
    union {
        kl_lfs2_dir_t dir;
        kl_lfs1_dir_t dir1;
    };
};

// What the object asks of an engine; entry types come back as 1 (file) and
// 2 (directory) from both.
struct kl_vfslfs_ops_t {
    int (*attach)(kl_vfslfs_t *fs);
    int (*format)(kl_vfslfs_t *fs);
    int (*stat)(kl_vfslfs_t *fs, const char *path, kl_lfs2_info_t *info);
    int (*make_dir)(kl_vfslfs_t *fs, const char *path);
    int (*remove)(kl_vfslfs_t *fs, const char *path);
    int (*rename)(kl_vfslfs_t *fs, const char *from, const char *to);
    // Gives the number of bytes read, 8 for a complete stamp, or a negative error when there is
    // none.
    int (*read_mtime)(kl_vfslfs_t *fs, const char *path, uint8_t *buf);
    int (*walk)(kl_vfslfs_t *fs, int (*cb)(void *, uint32_t), void *data);
    int (*open)(kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, const char *path, uint32_t flags);
    int (*read)(kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, void *buf, uint32_t size);
    int (*write)(kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, const void *buf, uint32_t size);
    int (*seek)(kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, int32_t off, int whence);
    int (*sync)(kl_vfslfs_t *fs, kl_lfs_file_obj_t *f);
    int (*close)(kl_vfslfs_t *fs, kl_lfs_file_obj_t *f);
    // Takes the handle out of the engine without writing, for use where the device can't be
    // called.
    void (*forget)(kl_vfslfs_t *fs, kl_lfs_file_obj_t *f);
    int (*open_dir)(kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it, const char *path);
    // Positive: info holds an entry; 0: the listing is over; negative: an error.
    int (*read_dir)(kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it, kl_lfs2_info_t *info);
    void (*close_dir)(kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it);
    uint32_t (*block_count)(kl_vfslfs_t *fs);
};

static kl_vfslfs_t *kl_vfslfs_rec(kl_value_t obj) { return kl_ptr<kl_vfslfs_t>(obj); }

// Runs one engine call with the volume marked busy: a finaliser that runs
// inside it (a collection during a device call) must not enter the engine.
#define KL_LFS_RUN(fs, expr)          \
    ([&]() {                          \
        (fs)->busy++;                 \
        int kl_lfs_r_ = (int)(expr);  \
        (fs)->busy--;                 \
        return kl_lfs_r_;             \
    }())

// ---------------------------------------------------------------------------
// Device callbacks

static kl_vfslfs_t *kl_vfslfs_of_cfg(const kl_lfs2_config_t *c) { return static_cast<kl_vfslfs_t *>(c->context); }

// Runs one device call under a guard: its result, or -5 with the exception
// kept on the volume.
enum kl_vfslfs_devop_t { KL_DEV_READ, KL_DEV_PROG, KL_DEV_ERASE, KL_DEV_SYNC };

static int kl_vfslfs_device(kl_vfslfs_t *fs, kl_vfslfs_devop_t op, uint32_t block, uint32_t off, void *buf,
                            uint32_t size) {
    // Once an exception is kept, further device calls of the same engine call fail at once. The
    // engine thus winds down without running more device code, and the first exception survives.
    if (fs->pending != KL_NULL) return -5;
    // volatile because r is changed inside the guarded region and read after a possible jump back
    // to the guard.
    volatile int r = -5;
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        switch (op) {
            case KL_DEV_READ: r = kl_blockdev_read_at(&fs->bdev, block, off, size, static_cast<uint8_t *>(buf)); break;
            case KL_DEV_PROG: r = kl_blockdev_write_at(&fs->bdev, block, off, size, static_cast<uint8_t *>(buf)); break;
            case KL_DEV_ERASE: r = (int)kl_value_to_int(kl_blockdev_control(&fs->bdev, KL_BLOCKDEV_BLOCK_ERASE, block)); break;
            case KL_DEV_SYNC: {
                kl_value_t v = kl_blockdev_control(&fs->bdev, KL_BLOCKDEV_SYNC, 0);
                // A sync that returns None counts as success; other results must be integers. As
                // for the other operations, 0 or a negative code is passed on and a positive one
                // becomes -5.
                r = v == KL_NONE ? 0 : (int)kl_value_to_int(v);
                break;
            }
        }
        kl_guard_pop();
    } else {
        fs->pending = guard.value;
        r = -5;
    }
    // a device result that is not an error code the engine knows still fails
    return r > 0 ? -5 : r;
}

static int kl_vfslfs2_read(const kl_lfs2_config_t *c, uint32_t block, uint32_t off, void *buf, uint32_t size) {
    return kl_vfslfs_device(kl_vfslfs_of_cfg(c), KL_DEV_READ, block, off, buf, size);
}
// The cast only fits the data to the shared signature of kl_vfslfs_device, whose buffer is a
// destination just for reads.
static int kl_vfslfs2_prog(const kl_lfs2_config_t *c, uint32_t block, uint32_t off, const void *buf, uint32_t size) {
    return kl_vfslfs_device(kl_vfslfs_of_cfg(c), KL_DEV_PROG, block, off, const_cast<void *>(buf), size);
}
static int kl_vfslfs2_erase(const kl_lfs2_config_t *c, uint32_t block) {
    return kl_vfslfs_device(kl_vfslfs_of_cfg(c), KL_DEV_ERASE, block, 0, nullptr, 0);
}
static int kl_vfslfs2_sync(const kl_lfs2_config_t *c) {
    return kl_vfslfs_device(kl_vfslfs_of_cfg(c), KL_DEV_SYNC, 0, 0, nullptr, 0);
}

// After an engine call: the device's exception first, then the engine's error.
static int kl_vfslfs_settle(kl_vfslfs_t *fs, int result) {
    if (fs->pending != KL_NULL) {
        kl_value_t e = fs->pending;
        // Cleared before raising: while it is set, kl_vfslfs_device refuses every access, so the
        // volume would stay unusable. A negative result without an exception is returned for the
        // caller to judge.
        fs->pending = KL_NULL;
        kl_throw(e);
    }
    return result;
}

// For callers to whom any engine error is fatal. Error codes are negated errno values, so -2
// becomes OSError 2.
static int kl_vfslfs_check(kl_vfslfs_t *fs, int result) {
    kl_vfslfs_settle(fs, result);
    if (result < 0) kl_throw_os_error(-result);
    return result;
}

// ---------------------------------------------------------------------------
// The two engines behind one table

static int kl_vfslfs1_read(const kl_lfs1_config_t *c, uint32_t block, uint32_t off, void *buf, uint32_t size) {
    return kl_vfslfs_device(static_cast<kl_vfslfs_t *>(c->context), KL_DEV_READ, block, off, buf, size);
}
static int kl_vfslfs1_prog(const kl_lfs1_config_t *c, uint32_t block, uint32_t off, const void *buf, uint32_t size) {
    return kl_vfslfs_device(static_cast<kl_vfslfs_t *>(c->context), KL_DEV_PROG, block, off, const_cast<void *>(buf),
                            size);
}
static int kl_vfslfs1_erase(const kl_lfs1_config_t *c, uint32_t block) {
    return kl_vfslfs_device(static_cast<kl_vfslfs_t *>(c->context), KL_DEV_ERASE, block, 0, nullptr, 0);
}
static int kl_vfslfs1_sync(const kl_lfs1_config_t *c) {
    return kl_vfslfs_device(static_cast<kl_vfslfs_t *>(c->context), KL_DEV_SYNC, 0, 0, nullptr, 0);
}

// Entries are positional and must follow the field order of kl_vfslfs_ops_t; several neighbours
// share a signature, so the compiler would not notice two of them swapped.
static constinit const kl_vfslfs_ops_t kl_vfslfs2_ops = {
    [](kl_vfslfs_t *fs) { return kl_lfs2_attach(&fs->lfs, &fs->cfg); },
    [](kl_vfslfs_t *fs) { return kl_lfs2_create_volume(&fs->lfs, &fs->cfg); },
    [](kl_vfslfs_t *fs, const char *p, kl_lfs2_info_t *info) { return kl_lfs2_stat_entry(&fs->lfs, p, info); },
    [](kl_vfslfs_t *fs, const char *p) { return kl_lfs2_make_dir(&fs->lfs, p); },
    [](kl_vfslfs_t *fs, const char *p) { return kl_lfs2_remove_entry(&fs->lfs, p); },
    [](kl_vfslfs_t *fs, const char *a, const char *b) { return kl_lfs2_rename_entry(&fs->lfs, a, b); },
    [](kl_vfslfs_t *fs, const char *p, uint8_t *buf) { return kl_lfs2_read_attr(&fs->lfs, p, 1, buf, 8); },
    [](kl_vfslfs_t *fs, int (*cb)(void *, uint32_t), void *d) { return kl_lfs2_walk_blocks(&fs->lfs, cb, d); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, const char *p, uint32_t flags) {
        return kl_lfs2_open_file(&fs->lfs, &f->file, p, flags, &f->fcfg);
    },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, void *b, uint32_t n) { return kl_lfs2_read_file(&fs->lfs, &f->file, b, n); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, const void *b, uint32_t n) {
        return kl_lfs2_write_file(&fs->lfs, &f->file, b, n);
    },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, int32_t off, int whence) {
        return (int)kl_lfs2_seek_file(&fs->lfs, &f->file, off, whence);
    },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f) { return kl_lfs2_sync_file(&fs->lfs, &f->file); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f) { return kl_lfs2_close_file(&fs->lfs, &f->file); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f) { kl_lfs2_forget_file(&fs->lfs, &f->file); },
    [](kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it, const char *p) { return kl_lfs2_open_dir(&fs->lfs, &it->dir, p); },
    [](kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it, kl_lfs2_info_t *info) {
        return kl_lfs2_read_dir(&fs->lfs, &it->dir, info);
    },
    [](kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it) { kl_lfs2_close_dir(&fs->lfs, &it->dir); },
    [](kl_vfslfs_t *fs) { return fs->lfs.block_count; },
};

// Version 1 entry information in the shape of version 2's (type 1 or 2).
static int kl_vfslfs1_info(int r, const kl_lfs1_info_t *in, kl_lfs2_info_t *out) {
    // Tested first because a failed call need not have filled in.
    if (r < 0) return r;
    // Version 1 marks a file with 0x11; what is not a file is reported as a directory.
    out->type = in->type == 0x11 ? 1 : 2;
    out->size = in->size;
    memcpy(out->name, in->name, sizeof(out->name));
    return r;
}

// Same order as the version 2 table. The attribute reader always answers KL_LFS_ERR_NOATTR, which
// kl_vfslfs_stat turns into a time of 0.
static constinit const kl_vfslfs_ops_t kl_vfslfs1_ops = {
    [](kl_vfslfs_t *fs) { return kl_lfs1_attach(&fs->lfs1, &fs->cfg1); },
    [](kl_vfslfs_t *fs) { return kl_lfs1_create_volume(&fs->lfs1, &fs->cfg1); },
    [](kl_vfslfs_t *fs, const char *p, kl_lfs2_info_t *info) {
        kl_lfs1_info_t i1;
        return kl_vfslfs1_info(kl_lfs1_stat_entry(&fs->lfs1, p, &i1), &i1, info);
    },
    [](kl_vfslfs_t *fs, const char *p) { return kl_lfs1_make_dir(&fs->lfs1, p); },
    [](kl_vfslfs_t *fs, const char *p) { return kl_lfs1_remove_entry(&fs->lfs1, p); },
    [](kl_vfslfs_t *fs, const char *a, const char *b) { return kl_lfs1_rename_entry(&fs->lfs1, a, b); },
    [](kl_vfslfs_t *, const char *, uint8_t *) { return (int)KL_LFS_ERR_NOATTR; },
    [](kl_vfslfs_t *fs, int (*cb)(void *, uint32_t), void *d) { return kl_lfs1_walk_blocks(&fs->lfs1, cb, d); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, const char *p, uint32_t flags) {
        return kl_lfs1_open_file(&fs->lfs1, &f->file1, p, flags, f->cache);
    },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, void *b, uint32_t n) { return kl_lfs1_read_file(&fs->lfs1, &f->file1, b, n); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, const void *b, uint32_t n) {
        return kl_lfs1_write_file(&fs->lfs1, &f->file1, b, n);
    },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f, int32_t off, int whence) {
        return (int)kl_lfs1_seek_file(&fs->lfs1, &f->file1, off, whence);
    },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f) { return kl_lfs1_sync_file(&fs->lfs1, &f->file1); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f) { return kl_lfs1_close_file(&fs->lfs1, &f->file1); },
    [](kl_vfslfs_t *fs, kl_lfs_file_obj_t *f) {
        // unlink only: close without the final sync
        f->file1.flags |= KL_LFS_F_ERRED;
        kl_lfs1_close_file(&fs->lfs1, &f->file1);
    },
    [](kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it, const char *p) { return kl_lfs1_open_dir(&fs->lfs1, &it->dir1, p); },
    [](kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it, kl_lfs2_info_t *info) {
        kl_lfs1_info_t i1;
        return kl_vfslfs1_info(kl_lfs1_read_dir(&fs->lfs1, &it->dir1, &i1), &i1, info);
    },
    [](kl_vfslfs_t *fs, kl_vfslfs_ilistdir_t *it) { kl_lfs1_close_dir(&fs->lfs1, &it->dir1); },
    [](kl_vfslfs_t *fs) { return fs->cfg1.block_count; },
};

// Must match the buffer size the engine uses for an open file, because kl_vfslfs_open allocates
// just this much behind the object.
static uint32_t kl_vfslfs_file_cache(kl_vfslfs_t *fs) {
    return fs->ops == &kl_vfslfs1_ops ? fs->cfg1.prog_size : fs->cfg.cache_size;
}

// ---------------------------------------------------------------------------
// Construction

enum { KL_LFSARG_DEV, KL_LFSARG_READSIZE, KL_LFSARG_PROGSIZE, KL_LFSARG_LOOKAHEAD, KL_LFSARG_MTIME, KL_LFSARG_N };

// The order must match the KL_LFSARG_ constants that index the parsed values. Only the device is
// positional.
static constinit const kl_argspec_t kl_vfslfs_args[] = {
    {0, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
    {KLQ_readsize, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 32}},
    {KLQ_progsize, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 32}},
    {KLQ_lookahead, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 32}},
    {KLQ_mtime, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = true}},
};

static kl_int_t kl_vfslfs_int_result(kl_value_t v) { return kl_value_to_int(v); }

// Fills the engine configuration from the device and the arguments; sizes
// the engine cannot use raise OSError 22 before the device is written.
static void kl_vfslfs_init_config(kl_vfslfs_t *fs, const kl_argval_t *vals) {
    fs->bdev.flags = 2;
    kl_blockdev_bind(&fs->bdev, vals[KL_LFSARG_DEV].v);
    kl_lfs2_config_t *cfg = &fs->cfg;
    memset(cfg, 0, sizeof(*cfg));
    // Both configurations share one union, so clearing each in turn covers the larger one.
    memset(&fs->cfg1, 0, sizeof(fs->cfg1));
    cfg->context = fs;
    cfg->read = kl_vfslfs2_read;
    cfg->prog = kl_vfslfs2_prog;
    cfg->erase = kl_vfslfs2_erase;
    cfg->sync = kl_vfslfs2_sync;
    kl_value_t r = kl_blockdev_control(&fs->bdev, KL_BLOCKDEV_INIT, 1);
    // The device may answer None to the init request. Any other answer has to convert to an
    // integer, but its value is not used.
    if (r != KL_NONE) kl_vfslfs_int_result(r);
    kl_int_t bsize = kl_vfslfs_int_result(kl_blockdev_control(&fs->bdev, KL_BLOCKDEV_BLOCK_SIZE, 0));
    kl_int_t bcount = kl_vfslfs_int_result(kl_blockdev_control(&fs->bdev, KL_BLOCKDEV_BLOCK_COUNT, 0));
    kl_int_t rsize = vals[KL_LFSARG_READSIZE].i, psize = vals[KL_LFSARG_PROGSIZE].i;
    kl_int_t lookahead = vals[KL_LFSARG_LOOKAHEAD].i;
    // Checked on the signed script integers, before the casts to 32 bits below could hide a
    // negative or oversized value.
    if (rsize <= 0 || psize <= 0 || lookahead <= 0 || bsize < 128 || bcount < 2 || bsize > 0x40000000 ||
        bcount > 0x7fffffff || rsize > bsize || psize > bsize || lookahead > 0x100000)
        kl_throw_os_error(EINVAL);
    // Four times the larger transfer unit, but no more than a block: 32 and 32 with blocks of 4096
    // give 128, while a read size of 64 with blocks of 128 would give 256 and is cut to 128.
    kl_int_t cache = bsize < 4 * (rsize > psize ? rsize : psize) ? bsize : 4 * (rsize > psize ? rsize : psize);
    // Cache and block must be whole multiples of both units. Read size 32 and program size 48 give
    // a cache of 192, which fits both, but a block of 4096 leaves 16 over when divided by 48 and
    // is refused.
    if (cache % rsize || cache % psize || bsize % rsize || bsize % psize) kl_throw_os_error(EINVAL);
    fs->bdev.block_size = (kl_uint_t)bsize;
    if (fs->ops == &kl_vfslfs1_ops) {
        // Version 1 counts lookahead in blocks, one bit each, so it must fill whole bytes: 32
        // needs a buffer of 4 bytes. Version 2 below counts it in bytes, so there 32 allocates 32.
        if (lookahead % 8) kl_throw_os_error(EINVAL);
        kl_lfs1_config_t *c1 = &fs->cfg1;
        c1->context = fs;
        c1->read = kl_vfslfs1_read;
        c1->prog = kl_vfslfs1_prog;
        c1->erase = kl_vfslfs1_erase;
        c1->sync = kl_vfslfs1_sync;
        c1->read_size = (uint32_t)rsize;
        c1->prog_size = (uint32_t)psize;
        c1->block_size = (uint32_t)bsize;
        c1->block_count = (uint32_t)bcount;
        c1->lookahead = (uint32_t)lookahead;
        c1->read_buffer = kl_mem_alloc((size_t)rsize);
        c1->prog_buffer = kl_mem_alloc((size_t)psize);
        c1->lookahead_buffer = kl_mem_alloc((size_t)lookahead / 8);
        return;
    }
    cfg->read_size = (uint32_t)rsize;
    cfg->prog_size = (uint32_t)psize;
    cfg->block_size = (uint32_t)bsize;
    cfg->block_count = (uint32_t)bcount;
    cfg->block_cycles = 100;
    cfg->cache_size = (uint32_t)cache;
    cfg->lookahead_size = (uint32_t)lookahead;
    cfg->read_buffer = kl_mem_alloc((size_t)cache);
    cfg->prog_buffer = kl_mem_alloc((size_t)cache);
    cfg->lookahead_buffer = kl_mem_alloc((size_t)lookahead);
}

// Builds a configured volume object without reading or writing the volume's metadata; the caller
// then attaches to it or formats it. pending and ops have to be set before kl_vfslfs_init_config,
// which branches on ops.
static kl_value_t kl_vfslfs_make(const kl_type_t *type, const kl_argval_t *vals) {
    kl_value_t obj = kl_new_instance(sizeof(kl_vfslfs_t), type);
    kl_vfslfs_t *fs = kl_vfslfs_rec(obj);
    fs->pending = KL_NULL;
    fs->ops = type == &kl_type_VfsLfs1 ? &kl_vfslfs1_ops : &kl_vfslfs2_ops;
    kl_strbuf_init(&fs->cwd, 16);
    kl_strbuf_put_byte(&fs->cwd, '/');
    // version 1 keeps no modification times
    fs->mtime = fs->ops == &kl_vfslfs2_ops && vals[KL_LFSARG_MTIME].b;
    kl_vfslfs_init_config(fs, vals);
    return obj;
}

// Creating the object already attaches to the volume, so a device without a usable one raises
// OSError here and not at mount time.
static kl_value_t kl_vfslfs_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_argval_t vals[KL_LFSARG_N];
    kl_args_parse_kwarray(n_pos, n_kw, args, KL_LFSARG_N, kl_vfslfs_args, vals);
    kl_value_t obj = kl_vfslfs_make(type, vals);
    kl_vfslfs_t *fs = kl_vfslfs_rec(obj);
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->attach(fs)));
    return obj;
}

// Formats through a temporary volume object and drops it. To use the new volume, the script
// constructs another object, which attaches to it.
static kl_value_t kl_vfslfs_mkfs(const kl_type_t *type, size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t vals[KL_LFSARG_N];
    kl_args_parse(n, args, kw, KL_LFSARG_N, kl_vfslfs_args, vals);
    kl_value_t obj = kl_vfslfs_make(type, vals);
    kl_vfslfs_t *fs = kl_vfslfs_rec(obj);
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->format(fs)));
    return KL_NONE;
}

static kl_value_t kl_vfslfs2_mkfs(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    return kl_vfslfs_mkfs(&kl_type_VfsLfs2, n, args, kw);
}
static kl_value_t kl_vfslfs1_mkfs(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    return kl_vfslfs_mkfs(&kl_type_VfsLfs1, n, args, kw);
}

// ---------------------------------------------------------------------------
// Paths

// The full path of a path argument: absolute paths as they are, others after
// the current directory (in its buffer, whose length is set back).
static const char *kl_vfslfs_make_path(kl_vfslfs_t *fs, kl_value_t path) {
    const char *p = kl_str_cstr(path);
    // This pointer leads into the string object, so callers keep path alive until the engine is
    // done.
    if (p[0] == '/') return p;
    size_t len = fs->cwd.len;
    kl_strbuf_put_cstr(&fs->cwd, p);
    char *full = kl_strbuf_cstr(&fs->cwd);
    // With cwd "/a/" and path "b.txt" the buffer holds "/a/b.txt" while its length goes back to 3.
    // The result is therefore good until the next change to cwd or the next relative path.
    fs->cwd.len = len;
    return full;
}

static kl_value_t kl_vfslfs_mount(kl_value_t self, kl_value_t readonly, kl_value_t mkfs) {
    // Removes the device's write method from the binding. Mounting again with a false readonly
    // does not put it back.
    if (kl_value_truth(readonly)) kl_vfslfs_rec(self)->bdev.writeblocks[0] = KL_NULL;
    return KL_NONE;
}

static kl_value_t kl_vfslfs_umount(kl_value_t self) {
    return KL_NONE;
}

static kl_value_t kl_vfslfs_mkdir(kl_value_t self, kl_value_t path) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->make_dir(fs, kl_vfslfs_make_path(fs, path))));
    // path is not used by name after the engine call, yet the engine may have been reading its
    // bytes; this keeps the collector from freeing it earlier.
    kl_keep_alive(path);
    return KL_NONE;
}

// Serves both remove() and rmdir(); the engine decides what may be removed.
static kl_value_t kl_vfslfs_remove(kl_value_t self, kl_value_t path) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->remove(fs, kl_vfslfs_make_path(fs, path))));
    kl_keep_alive(path);
    return KL_NONE;
}

static kl_value_t kl_vfslfs_rename(kl_value_t self, kl_value_t old_path, kl_value_t new_path) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    // The buffer holds one formed path at a time: keep a copy of the first.
    const char *o = kl_vfslfs_make_path(fs, old_path);
    // Needed even for two relative paths of equal length: forming the second would overwrite the
    // first in place.
    kl_value_t old_copy = kl_bytes_make(o, strlen(o));
    const char *n = kl_vfslfs_make_path(fs, new_path);
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->rename(fs, kl_str_cstr(old_copy), n)));
    kl_keep_alive(old_copy);
    kl_keep_alive(new_path);
    return KL_NONE;
}

// Normalises the current directory from its second byte: one '/' between
// names, "." dropped, ".." dropping the name before it; ends with '/'.
static void kl_vfslfs_normalise_cwd(kl_strbuf_t *b) {
    // Works in place, with out trailing the read position i. The text must end with '/', as
    // kl_vfslfs_chdir sees to, or the slash after the last name would land beyond the length.
    // "/a/./b/../c/" becomes "/a/c/".
    char *s = b->buf;
    size_t len = b->len, out = 1;
    size_t i = 1;
    while (i < len) {
        while (i < len && s[i] == '/') i++;
        size_t start = i;
        while (i < len && s[i] != '/') i++;
        size_t n = i - start;
        if (n == 0 || (n == 1 && s[start] == '.')) continue;
        if (n == 2 && s[start] == '.' && s[start + 1] == '.') {
            // At the root, ".." changes nothing. Otherwise step back over the closing '/', then
            // over the name: from "/a/b/" out goes 5, 4, 3 and leaves "/a/".
            if (out > 1) {
                out--;
                while (out > 1 && s[out - 1] != '/') out--;
            }
            continue;
        }
        // Source and target may overlap once something before them was dropped.
        memmove(s + out, s + start, n);
        out += n;
        s[out++] = '/';
    }
    b->len = out;
}

static kl_value_t kl_vfslfs_chdir(kl_value_t self, kl_value_t path) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    const char *full = kl_vfslfs_make_path(fs, path);
    // The root needs no lookup.
    if (strcmp(full, "/") != 0) {
        kl_lfs2_info_t info;
        int r = kl_vfslfs_settle(fs, KL_LFS_RUN(fs, fs->ops->stat(fs, full, &info)));
        // Any engine error, and a path that names a file, is reported as ENOENT. kl_vfslfs_settle
        // has already raised a device exception, and info is read only when the lookup succeeded.
        if (r < 0 || info.type != 2) kl_throw_os_error(ENOENT);
    }
    // full may lie in the cwd buffer itself, which is rewritten next, so its text is copied out
    // first.
    kl_value_t copy = kl_bytes_make(full, strlen(full));
    fs->cwd.len = 0;
    kl_strbuf_put_cstr(&fs->cwd, kl_str_cstr(copy));
    if (strcmp(kl_str_cstr(copy), "/") != 0) {
        // Added unconditionally, since a doubled slash is removed by the normalising step that
        // follows: "lib/" from the root ends as "/lib/".
        kl_strbuf_put_byte(&fs->cwd, '/');
        kl_vfslfs_normalise_cwd(&fs->cwd);
    }
    kl_keep_alive(path);
    return KL_NONE;
}

static kl_value_t kl_vfslfs_getcwd(kl_value_t self) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    if (fs->cwd.len <= 1) return kl_str_make("/", 1);
    // Leaves off the closing '/' of the stored form: "/a/b/" is returned as "/a/b". The root is
    // handled above because nothing would remain of it.
    return kl_str_make(fs->cwd.buf, fs->cwd.len - 1);
}

static kl_value_t kl_vfslfs_stat(kl_value_t self, kl_value_t path) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    const char *full = kl_vfslfs_make_path(fs, path);
    kl_lfs2_info_t info;
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->stat(fs, full, &info)));
    uint64_t t = 0;
    uint8_t stamp[8];
    // Settled, not checked: a file without a stamp is normal and keeps t at 0, while a device
    // exception is still raised.
    int n = kl_vfslfs_settle(fs, KL_LFS_RUN(fs, fs->ops->read_mtime(fs, full, stamp)));
    if (n == 8) {
        uint64_t ns = 0;
        // Rebuilds the number from its most significant byte, index 7, the reverse of
        // kl_vfslfs2_stamp_mtime. The division then drops the fraction: 1500000000 ns give 1
        // second.
        for (int i = 7; i >= 0; i--) ns = ns << 8 | stamp[i];
        t = ns / 1000000000u;
    }
    kl_keep_alive(path);
    kl_value_t tv = kl_int_from_uword((kl_uint_t)t);
    // The usual stat order: mode (0x8000 regular file, 0x4000 directory), five unused fields,
    // size, then the one known time for access, modification and change.
    kl_value_t items[10] = {
        kl_small(info.type == 1 ? 0x8000 : 0x4000), kl_small(0), kl_small(0), kl_small(0), kl_small(0), kl_small(0),
        kl_int_from_uword(info.size), tv, tv, tv,
    };
    return kl_tuple_make(10, items);
}

static int kl_vfslfs_count_block(void *data, uint32_t) {
    *static_cast<uint32_t *>(data) += 1;
    // 0 lets the walk go on to the next block.
    return 0;
}

static kl_value_t kl_vfslfs_statvfs(kl_value_t self, kl_value_t path) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    uint32_t used = 0;
    // The used space is counted by walking the blocks in use, so the cost grows with the volume's
    // contents and the device is read on each call.
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->walk(fs, kl_vfslfs_count_block, &used)));
    kl_int_t bs = (kl_int_t)fs->bdev.block_size, count = fs->ops->block_count(fs);
    // Held at 0 when the walk reports at least as many blocks as the volume has, so the count
    // can't turn negative.
    kl_int_t free_blocks = count > (kl_int_t)used ? count - (kl_int_t)used : 0;
    kl_value_t items[10] = {
        kl_small(bs), kl_small(bs), kl_small(count), kl_small(free_blocks), kl_small(free_blocks),
        kl_small(0),  kl_small(0),  kl_small(0),     kl_small(0),           kl_small(255),
    };
    return kl_tuple_make(10, items);
}

// Tells the importer what a path is: 0 absent, 1 directory, 2 file. These are the reverse of the
// engine's types, where 1 is a file. It forms relative paths as kl_vfslfs_make_path does, but from
// a C string.
static int kl_vfslfs_import_stat(kl_value_t self, const char *path) {
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    kl_lfs2_info_t info;
    const char *full = path;
    if (path[0] != '/') {
        size_t len = fs->cwd.len;
        kl_strbuf_put_cstr(&fs->cwd, path);
        full = kl_strbuf_cstr(&fs->cwd);
        fs->cwd.len = len;
    }
    int r = kl_vfslfs_settle(fs, KL_LFS_RUN(fs, fs->ops->stat(fs, full, &info)));
    // An engine error counts as absent, so the import search can go on; a device exception has
    // already been raised.
    if (r < 0) return 0;
    return info.type == 1 ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Files

static kl_lfs_file_obj_t *kl_lfsfile_rec(kl_value_t obj) { return kl_ptr<kl_lfs_file_obj_t>(obj); }

void kl_vfslfs2_stamp_mtime(uint8_t *buf) {
    uint64_t ns = kl_port_time_ns();
    // Least significant byte first whatever the processor's byte order, because these bytes go to
    // the disk.
    for (int i = 0; i < 8; i++) buf[i] = (uint8_t)(ns >> (8 * i));
}

static kl_vfslfs_t *kl_lfsfile_owner(kl_lfs_file_obj_t *f) {
    // Using a closed file raises ValueError; closing it again does not, since KL_IOCTL_CLOSE is
    // handled before this is called.
    if (f->owner == KL_NULL) kl_throw_msg(&kl_type_ValueError, nullptr);
    return kl_vfslfs_rec(f->owner);
}

// An engine result for the stream layer: the device's exception is raised,
// an engine error becomes the stream error with its errno.
static kl_uint_t kl_lfsfile_result(kl_vfslfs_t *fs, int r, int *errcode) {
    // Comes first because a device exception says more than the -5 the engine made of it.
    kl_vfslfs_settle(fs, r);
    if (r < 0) {
        *errcode = -r;
        return KL_STREAM_ERROR;
    }
    return (kl_uint_t)r;
}

static kl_uint_t kl_lfsfile_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    kl_lfs_file_obj_t *f = kl_lfsfile_rec(obj);
    kl_vfslfs_t *fs = kl_lfsfile_owner(f);
    // Keeps the size within 32 bits and the byte count within a positive int. A larger request
    // becomes a short read, which the returned count shows.
    if (size > 0x40000000) size = 0x40000000;
    return kl_lfsfile_result(fs, KL_LFS_RUN(fs, fs->ops->read(fs, f, buf, (uint32_t)size)), errcode);
}

static kl_uint_t kl_lfsfile_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    kl_lfs_file_obj_t *f = kl_lfsfile_rec(obj);
    kl_vfslfs_t *fs = kl_lfsfile_owner(f);
    // Stamped before the data goes in, so whatever sync the write leads to already finds the new
    // time behind attr.
    if (fs->mtime) kl_vfslfs2_stamp_mtime(f->mtime);
    if (size > 0x40000000) size = 0x40000000;
    return kl_lfsfile_result(fs, KL_LFS_RUN(fs, fs->ops->write(fs, f, buf, (uint32_t)size)), errcode);
}

static kl_uint_t kl_lfsfile_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_lfs_file_obj_t *f = kl_lfsfile_rec(obj);
    if (request == KL_IOCTL_CLOSE) {
        if (f->owner == KL_NULL) return 0;
        kl_vfslfs_t *fs = kl_vfslfs_rec(f->owner);
        if (fs->busy) {
            // finalised inside an engine call: unlink only, write nothing
            fs->ops->forget(fs, f);
            // From here on the file counts as closed, so a later close or the finaliser does not
            // unlink the handle twice.
            f->owner = KL_NULL;
            return 0;
        }
        // the engine unlinks the handle even when the final sync fails
        int r = KL_LFS_RUN(fs, fs->ops->close(fs, f));
        // Cleared before the result is examined, because kl_lfsfile_result may raise and the
        // handle is already gone from the engine.
        f->owner = KL_NULL;
        return kl_lfsfile_result(fs, r, errcode);
    }
    kl_vfslfs_t *fs = kl_lfsfile_owner(f);
    if (request == KL_IOCTL_SEEK) {
        kl_stream_seek_t *s = reinterpret_cast<kl_stream_seek_t *>(arg);
        // The engine takes a signed 32-bit offset; a larger one is refused and not cut down to
        // some other position.
        if (s->offset < INT32_MIN || s->offset > INT32_MAX) {
            *errcode = EINVAL;
            return KL_STREAM_ERROR;
        }
        int r = KL_LFS_RUN(fs, fs->ops->seek(fs, f, (int32_t)s->offset, s->whence));
        if (kl_lfsfile_result(fs, r, errcode) == KL_STREAM_ERROR) return KL_STREAM_ERROR;
        // The new position goes back to the stream layer through the request structure, while the
        // return value just says that it worked.
        s->offset = r;
        return 0;
    }
    if (request == KL_IOCTL_FLUSH) {
        int r = KL_LFS_RUN(fs, fs->ops->sync(fs, f));
        return kl_lfsfile_result(fs, r, errcode);
    }
    *errcode = EINVAL;
    return KL_STREAM_ERROR;
}

// The finaliser runs inside a collection, where the heap is locked and a
// Python device cannot be called: the handle leaves the engine's list and
// nothing is written (a file dropped unclosed keeps what it last synced).
static kl_value_t kl_lfsfile_del(kl_value_t self) {
    kl_lfs_file_obj_t *f = kl_lfsfile_rec(self);
    // A file that was closed, or whose open failed, has no owner and nothing to unlink.
    if (f->owner != KL_NULL) {
        kl_vfslfs_t *fs = kl_vfslfs_rec(f->owner);
        fs->ops->forget(fs, f);
        f->owner = KL_NULL;
    }
    return KL_NONE;
}
KL_CFUNC_1(kl_lfsfile_del_obj, kl_lfsfile_del);

// `__del__` is found through the attribute slot, where the collector looks;
// everything else goes on to the method table.
static void kl_vfslfs_del_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest, const kl_cfunc_fixed_t *del) {
    // dest[0] is null for a load. Function and object together form a bound method; KL_MARK in
    // dest[1] asks for the lookup to continue in the member table.
    if (dest[0] == KL_NULL && attr == KLQ___del__) {
        dest[0] = kl_obj(del);
        dest[1] = obj;
        return;
    }
    dest[1] = KL_MARK;
}

static void kl_lfsfile_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_vfslfs_del_attr(obj, attr, dest, &kl_lfsfile_del_obj);
}

static void kl_lfsfile_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<io.%q>", (kl_qstr_t)kl_type_of(obj)->name);
}

static constinit const kl_hashmap_slot_t kl_lfsfile_member_table[] = {
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_readlines, kl_stream_readlines_obj),
    KL_MEMBER(KLQ_write, kl_stream_write_obj),
    KL_MEMBER(KLQ_seek, kl_stream_seek_obj),
    KL_MEMBER(KLQ_tell, kl_stream_tell_obj),
    KL_MEMBER(KLQ_flush, kl_stream_flush_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
    KL_MEMBER(KLQ___enter__, kl_stream_enter_obj),
    KL_MEMBER(KLQ___exit__, kl_stream_exit_obj),
};
static constinit const kl_dict_rec_t kl_lfsfile_members = KL_CONST_DICT_INIT(kl_lfsfile_member_table);
// The last field separates the two stream types: 0 for binary, 1 for text. The functions are the
// same.
static constinit const kl_stream_ops_t kl_lfsfile_binary_ops = {kl_lfsfile_read, kl_lfsfile_write, kl_lfsfile_ioctl,
                                                                 0};
static constinit const kl_stream_ops_t kl_lfsfile_text_ops = {kl_lfsfile_read, kl_lfsfile_write, kl_lfsfile_ioctl, 1};

// Both file types serve volumes of either version, since their functions go through the owner's
// ops.
KL_TYPE(kl_type_lfs2_fileio, KLQ_FileIO, KL_TF_ITER_STREAM, (print, kl_lfsfile_print), (attribute, kl_lfsfile_attr),
        (protocol, &kl_lfsfile_binary_ops), (members, &kl_lfsfile_members));
KL_TYPE(kl_type_lfs2_textio, KLQ_TextIOWrapper, KL_TF_ITER_STREAM, (print, kl_lfsfile_print), (attribute, kl_lfsfile_attr),
        (protocol, &kl_lfsfile_text_ops), (members, &kl_lfsfile_members));

static kl_value_t kl_vfslfs_open(size_t n, const kl_value_t *args) {
    kl_value_t self = args[0], path = args[1];
    kl_value_t mode = n > 2 ? args[2] : kl_qstr_value(KLQ_r);
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    size_t mlen;
    const uint8_t *m = kl_str_data(mode, &mlen);
    uint32_t flags = 0;
    const kl_type_t *type = &kl_type_lfs2_textio;
    // The low two bits are the access: 1 read, 2 write, 3 both. In littlefs flags, 'w' adds create
    // and truncate, 'x' create and exclusive, 'a' create and append. Letters not listed are
    // ignored.
    for (size_t i = 0; i < mlen; i++) {
        uint32_t set = 0;
        switch (m[i]) {
            case 'r': set = 1; break;
            case 'w': set = 0x502; break;
            case 'x': set = 0x302; break;
            case 'a': set = 0x902; break;
            // Raises the access to both and keeps the rest: "r+" gives 3 and "w+" gives 0x503.
            case '+': flags |= 3; break;
            case 'b': type = &kl_type_lfs2_fileio; break;
            case 't': type = &kl_type_lfs2_textio; break;
            default: break;
        }
        if (set) {
            // Allows one of r, w, x and a, and wants it before '+': "rw" and "+r" both raise
            // ValueError.
            if (flags & 3) kl_throw_msg(&kl_type_ValueError, nullptr);
            flags |= set;
        }
    }
    // A mode that names no access, such as "b", means reading.
    if (!(flags & 3)) flags |= 1;
    kl_value_t obj = kl_new_instance_final(sizeof(kl_lfs_file_obj_t) + kl_vfslfs_file_cache(fs), type);
    kl_lfs_file_obj_t *f = kl_lfsfile_rec(obj);
    f->owner = self;
    f->fcfg.buffer = f->cache;
    f->fcfg.attrs = nullptr;
    f->fcfg.attr_count = 0;
    // Type 1 and size 8 must agree with what read_mtime asks for, or stat would not find the
    // stamp. Version 1 volumes have mtime off and skip this.
    if (fs->mtime) {
        kl_vfslfs2_stamp_mtime(f->mtime);
        f->attr.type = 1;
        f->attr.buffer = f->mtime;
        f->attr.size = 8;
        f->fcfg.attrs = &f->attr;
        f->fcfg.attr_count = 1;
    }
    // Formed after the object is allocated, because an allocation may disturb a path that lies in
    // the spare part of the cwd buffer.
    const char *full = kl_vfslfs_make_path(fs, path);
    int r = kl_vfslfs_settle(fs, KL_LFS_RUN(fs, fs->ops->open(fs, f, full, flags)));
    kl_keep_alive(path);
    if (r < 0) {
        // The engine did not take the handle, so the finaliser must not try to unlink it.
        f->owner = KL_NULL;
        kl_throw_os_error(-r);
    }
    return obj;
}

// ---------------------------------------------------------------------------
// Directory listing

static kl_value_t kl_vfslfs_ilistdir_close(kl_value_t self) {
    kl_vfslfs_ilistdir_t *it = kl_ptr<kl_vfslfs_ilistdir_t>(self);
    if (it->owner != KL_NULL) {
        kl_vfslfs_t *fs = kl_vfslfs_rec(it->owner);
        fs->ops->close_dir(fs, it);  // unlinks only
        it->owner = KL_NULL;
    }
    return KL_NONE;
}

static kl_value_t kl_vfslfs_ilistdir_next(kl_value_t self) {
    kl_vfslfs_ilistdir_t *it = kl_ptr<kl_vfslfs_ilistdir_t>(self);
    // Loops just to pass over "." and ".."; the first other entry is returned.
    while (it->owner != KL_NULL) {
        kl_vfslfs_t *fs = kl_vfslfs_rec(it->owner);
        kl_lfs2_info_t info;
        int r = KL_LFS_RUN(fs, fs->ops->read_dir(fs, it, &info));
        if (r <= 0) {
            // Closed before anything can raise, so after an error the iterator is finished and
            // further steps simply end.
            kl_vfslfs_ilistdir_close(self);
            kl_vfslfs_settle(fs, r);
            if (r < 0) kl_throw_os_error(-r);
            break;
        }
        // Matches the exact names: ".config" has a letter at index 1 and "..x" one at index 2, so
        // both are listed.
        if (info.name[0] == '.' && (info.name[1] == 0 || (info.name[1] == '.' && info.name[2] == 0))) continue;
        size_t len = strlen(info.name);
        // Name, mode bits as in kl_vfslfs_stat, 0 in place of an inode number, and size.
        kl_value_t items[4] = {
            it->as_str ? kl_str_make(info.name, len) : kl_bytes_make(info.name, len),
            kl_small(info.type == 1 ? 0x8000 : 0x4000),
            kl_small(0),
            kl_int_from_uword(info.size),
        };
        return kl_tuple_make(4, items);
    }
    return KL_NULL;
}

KL_CFUNC_1(kl_vfslfs_ilistdir_close_obj, kl_vfslfs_ilistdir_close);
static void kl_vfslfs_ilistdir_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_vfslfs_del_attr(obj, attr, dest, &kl_vfslfs_ilistdir_close_obj);
}
KL_TYPE(kl_type_vfslfs_ilistdir, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_vfslfs_ilistdir_next),
        (attribute, kl_vfslfs_ilistdir_attr));

static kl_value_t kl_vfslfs_ilistdir(size_t n, const kl_value_t *args) {
    kl_value_t self = args[0];
    kl_vfslfs_t *fs = kl_vfslfs_rec(self);
    kl_value_t path = n > 1 ? args[1] : kl_str_make("", 0);
    const char *full = kl_vfslfs_make_path(fs, path);
    kl_value_t obj = kl_new_instance_final(sizeof(kl_vfslfs_ilistdir_t), &kl_type_vfslfs_ilistdir);
    kl_vfslfs_ilistdir_t *it = kl_ptr<kl_vfslfs_ilistdir_t>(obj);
    it->as_str = !kl_is_bytes(path);
    // Stays null until open_dir has succeeded, so the finaliser of a failed listing does not close
    // a directory that was never opened.
    it->owner = KL_NULL;
    // the object may have been allocated over the formed path: form it again
    full = kl_vfslfs_make_path(fs, path);
    kl_vfslfs_check(fs, KL_LFS_RUN(fs, fs->ops->open_dir(fs, it, full)));
    // From now on the listing keeps its volume reachable, which the engine's directory handle
    // depends on.
    it->owner = self;
    kl_keep_alive(path);
    return obj;
}

// ---------------------------------------------------------------------------

KL_CFUNC_3(kl_vfslfs_mount_obj, kl_vfslfs_mount);
KL_CFUNC_1(kl_vfslfs_umount_obj, kl_vfslfs_umount);
// The argument counts include the volume itself: open() takes a path and an optional mode.
KL_CFUNC_VAR(kl_vfslfs_open_obj, 2, 3, kl_vfslfs_open);
KL_CFUNC_VAR(kl_vfslfs_ilistdir_obj, 1, 2, kl_vfslfs_ilistdir);
KL_CFUNC_2(kl_vfslfs_mkdir_obj, kl_vfslfs_mkdir);
KL_CFUNC_2(kl_vfslfs_remove_obj, kl_vfslfs_remove);
KL_CFUNC_3(kl_vfslfs_rename_obj, kl_vfslfs_rename);
KL_CFUNC_2(kl_vfslfs_chdir_obj, kl_vfslfs_chdir);
KL_CFUNC_1(kl_vfslfs_getcwd_obj, kl_vfslfs_getcwd);
KL_CFUNC_2(kl_vfslfs_stat_obj, kl_vfslfs_stat);
KL_CFUNC_2(kl_vfslfs_statvfs_obj, kl_vfslfs_statvfs);
static KL_CFUNC_VAR(kl_vfslfs2_mkfs_fun, 1, 1, kl_vfslfs2_mkfs);
// Wrapped as a static method, so mkfs() is called on the class with the device as first argument
// and needs no volume object.
static constinit const kl_static_class_method_t kl_vfslfs2_mkfs_obj = {{&kl_type_staticmethod},
                                                                      (kl_value_t)&kl_vfslfs2_mkfs_fun};

static KL_CFUNC_VAR(kl_vfslfs1_mkfs_fun, 1, 1, kl_vfslfs1_mkfs);
static constinit const kl_static_class_method_t kl_vfslfs1_mkfs_obj = {{&kl_type_staticmethod},
                                                                      (kl_value_t)&kl_vfslfs1_mkfs_fun};

// Shared by both classes, so a method added here appears in each. mkfs stays outside because its
// function has to name the type to build.
#define KL_VFSLFS_MEMBERS                                \
    KL_MEMBER(KLQ_mount, kl_vfslfs_mount_obj),           \
    KL_MEMBER(KLQ_umount, kl_vfslfs_umount_obj),         \
    KL_MEMBER(KLQ_open, kl_vfslfs_open_obj),             \
    KL_MEMBER(KLQ_ilistdir, kl_vfslfs_ilistdir_obj),     \
    KL_MEMBER(KLQ_mkdir, kl_vfslfs_mkdir_obj),           \
    KL_MEMBER(KLQ_rmdir, kl_vfslfs_remove_obj),          \
    KL_MEMBER(KLQ_remove, kl_vfslfs_remove_obj),         \
    KL_MEMBER(KLQ_chdir, kl_vfslfs_chdir_obj),           \
    KL_MEMBER(KLQ_rename, kl_vfslfs_rename_obj),         \
    KL_MEMBER(KLQ_getcwd, kl_vfslfs_getcwd_obj),         \
    KL_MEMBER(KLQ_stat, kl_vfslfs_stat_obj),             \
    KL_MEMBER(KLQ_statvfs, kl_vfslfs_statvfs_obj)

static constinit const kl_hashmap_slot_t kl_vfslfs1_member_table[] = {
    KL_MEMBER(KLQ_mkfs, kl_vfslfs1_mkfs_obj),
    KL_VFSLFS_MEMBERS,
};
static constinit const kl_dict_rec_t kl_vfslfs1_members = KL_CONST_DICT_INIT(kl_vfslfs1_member_table);

static constinit const kl_hashmap_slot_t kl_vfslfs2_member_table[] = {
    KL_MEMBER(KLQ_mkfs, kl_vfslfs2_mkfs_obj),
    KL_VFSLFS_MEMBERS,
};
static constinit const kl_dict_rec_t kl_vfslfs2_members = KL_CONST_DICT_INIT(kl_vfslfs2_member_table);
static constinit const kl_vfs_proto_t kl_vfslfs_proto = {kl_vfslfs_import_stat};

// Both types share one constructor; it receives the type being built, and kl_vfslfs_make picks the
// engine from that.
KL_TYPE(kl_type_VfsLfs2, KLQ_VfsLfs2, 0, (construct, kl_vfslfs_construct), (protocol, &kl_vfslfs_proto),
        (members, &kl_vfslfs2_members));
KL_TYPE(kl_type_VfsLfs1, KLQ_VfsLfs1, 0, (construct, kl_vfslfs_construct), (protocol, &kl_vfslfs_proto),
        (members, &kl_vfslfs1_members));
