// VfsFat: a FAT volume on a Python block device as a file-system object of
// the mount table, its file objects and directory iterator, and the disk
// callbacks that connect the engine to the block-device glue.
//
// The device is called under a guard: an exception it raises is kept on the
// VfsFat object, the engine sees a disk error and finishes its operation
// consistently, and the method raises the kept exception once the engine
// has returned.
#include <cstring>
#include "storage/fat.h"
#include "core/binary.h"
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

// Ties the FAT engine to Python objects in both directions. A method checks its path, calls the
// engine on the volume inside the object, and the engine calls back into the disk functions, which
// reach the device through bdev. The engine's result then goes through kl_vfsfat_check, or becomes
// an error code for the stream layer. Open files and listings refer to the volume object and share
// its one pending slot, so an exception left there would surface in a later, unrelated call.
// Construction probes the device for a filesystem; mount then settles read-only use and
// formatting.
struct kl_vfsfat_t {
    kl_objhead_t base;
    // A null writeblocks[0] marks the device as write-protected; kl_vfsfat_mount clears it for a
    // read-only mount and kl_fat_disk_ioctl reports it to the engine.
    kl_blockdev_t bdev;
    kl_value_t pending;         // exception the device raised inside the engine
    // Embedded in the object, with vol.device pointing back to the object's start, so the disk
    // callbacks can cast their device argument straight to kl_vfsfat_t.
    kl_fat_volume_t vol;
};

// A bit kept in bdev.flags beside the block-device glue's own bits, so it must not overlap them.
// Construction sets it when the engine finds no filesystem, and mount clears it.
constexpr uint16_t KL_VFSFAT_NO_FS = 0x0008;

// A file keeps its VfsFat by the object's start: the collector does not
// follow the engine's pointer into the object's middle.
struct kl_fat_file_obj_t {
    kl_objhead_t base;
    kl_vfsfat_t *fs;
    // A null fp.obj.vol means the file is not open, and closing it then does nothing.
    kl_fat_file_t fp;
};

// The state of one listing. The fs reference lets the iterator raise an exception the device left
// while an entry was read.
struct kl_fat_ilistdir_t {
    kl_objhead_t base;
    kl_vfsfat_t *fs;
    // Nonzero yields names as str, zero as bytes, following the type of the path that was passed.
    kl_uint_t as_str;
    kl_fat_dir_t dir;
};

// Indexed by the engine's result code, giving the errno to raise. The lookups test for res < 20,
// so the table's length and those tests must change together.
constinit const uint8_t kl_fat_errno_table[20] = {0, 5, 5, 16, 2, 2, 22, 13, 17, 22, 30, 19, 19, 19, 5, 5, 5, 12, 24, 22};
// Engine control codes to block-device requests (0: none).
static constexpr uint8_t kl_fat_ctrl_table[8] = {KL_BLOCKDEV_SYNC, KL_BLOCKDEV_BLOCK_COUNT, KL_BLOCKDEV_BLOCK_SIZE,
                                                 0, 0, KL_BLOCKDEV_INIT, 0, 0};

extern const kl_type_t kl_type_fat_fileio, kl_type_fat_textio, kl_type_fat_ilistdir;

static kl_vfsfat_t *kl_vfsfat_rec(kl_value_t obj) { return kl_ptr<kl_vfsfat_t>(obj); }

// Raises the exception the device raised during the last engine call.
static void kl_vfsfat_reraise(kl_vfsfat_t *fs) {
    kl_value_t exc = fs->pending;
    if (exc != KL_NULL) {
        // The slot is emptied before unwinding, because kl_unwind does not come back here;
        // otherwise the same exception would be raised again after the next engine call.
        fs->pending = KL_NULL;
        kl_unwind(exc);
    }
}

// The kept exception first, else OSError for a failing result.
static void kl_vfsfat_check(kl_vfsfat_t *fs, int res) {
    // The device's own exception says more than the disk error the engine made of it, so it wins.
    // Results of 20 and above use the entry for KL_FAT_INT_ERR instead of reading past the table.
    kl_vfsfat_reraise(fs);
    if (res != KL_FAT_OK) kl_throw_os_error(kl_fat_errno_table[res < 20 ? res : KL_FAT_INT_ERR]);
}

static void kl_vfsfat_keep(kl_vfsfat_t *fs, kl_value_t exc) {
    // The first exception wins: the engine may call the device again while it winds up a failed
    // operation, and those later failures are mostly consequences.
    if (fs->pending == KL_NULL) fs->pending = exc;
}

// ---------------------------------------------------------------------------
// Disk callbacks

// Runs one device call under a guard: an exception is kept on the object
// and the engine sees a disk error (1).
template <typename F>
static int kl_vfsfat_guarded(kl_vfsfat_t *fs, F call) {
    kl_guard_t guard;
    // Control can come back here a second time: an exception in call() makes kl_guard_push return
    // nonzero, with the exception in guard.value. The normal path has to pop the guard itself
    // before returning. Letting the exception unwind through the engine would instead skip the
    // rest of its operation and could leave the volume state half updated.
    if (kl_guard_push(&guard) == 0) {
        int r = call();
        kl_guard_pop();
        return r;
    }
    kl_vfsfat_keep(fs, guard.value);
    return 1;
}

int kl_fat_disk_read(void *device, uint8_t *buf, uint32_t sector, uint32_t count) {
    // Without a device there is no object on which to keep an exception, so this is refused before
    // the guard is set up.
    if (device == nullptr) return 4;
    kl_vfsfat_t *fs = static_cast<kl_vfsfat_t *>(device);
    return kl_vfsfat_guarded(fs, [&] { return kl_blockdev_read(&fs->bdev, sector, count, buf) == 0 ? 0 : 1; });
}

int kl_fat_disk_write(void *device, const uint8_t *buf, uint32_t sector, uint32_t count) {
    if (device == nullptr) return 4;
    kl_vfsfat_t *fs = static_cast<kl_vfsfat_t *>(device);
    return kl_vfsfat_guarded(fs, [&] {
        int r = kl_blockdev_write(&fs->bdev, sector, count, buf);
        // The glue's -30 is the negative errno for a read-only device. It becomes 2, so the engine
        // can tell write protection from an ordinary disk error, which is 1.
        return r == 0 ? 0 : r == -30 ? 2 : 1;
    });
}

int kl_fat_disk_ioctl(void *device, uint8_t code, void *buf) {
    if (device == nullptr) return 4;
    kl_vfsfat_t *fs = static_cast<kl_vfsfat_t *>(device);
    // Masking to three bits keeps the index into the eight-entry kl_fat_ctrl_table within range.
    code &= 7;
    // Read anew for each request, so a read-only mount that clears writeblocks[0] takes effect at
    // the next status or init request.
    bool no_write = fs->bdev.writeblocks[0] == KL_NULL;
    switch (code) {
        // The requests in this switch are answered without calling the device, so they cannot
        // raise and need no guard.
        case KL_FAT_CTRL_ERASE_BLOCK:
            *static_cast<uint32_t *>(buf) = 1;
            return 0;
        case KL_FAT_CTRL_STATUS:
            *static_cast<uint8_t *>(buf) = no_write ? KL_FAT_STA_PROTECT : 0;
            return 0;
        case KL_FAT_CTRL_TRIM:
        case 7:
            return 4;
    }
    // The reply is converted inside the guard as well, so an exception caused by a value that is
    // not an integer is kept like one from the device itself.
    return kl_vfsfat_guarded(fs, [&] {
        kl_value_t r = kl_blockdev_control(&fs->bdev, kl_fat_ctrl_table[code], 0);
        switch (code) {
            case KL_FAT_CTRL_SECTOR_COUNT:
                *static_cast<uint32_t *>(buf) = (uint32_t)kl_value_to_int(r);
                break;
            case KL_FAT_CTRL_SECTOR_SIZE: {
                // A device may answer None to the size request, which means the usual 512 bytes.
                kl_int_t size = r == KL_NONE ? 512 : kl_value_to_int(r);
                *static_cast<uint16_t *>(buf) = (uint16_t)size;
                // The glue must use the same block size as the engine, or sector numbers would map
                // to the wrong place on the device.
                fs->bdev.block_size = (uint16_t)size;
                break;
            }
            case KL_FAT_CTRL_INIT: {
                // Success is None or the integer 0. Another answer, such as -5, is reported
                // through the status byte as not initialised, while the request itself still
                // returns 0.
                bool ok = r == KL_NONE || (kl_is_small(r) && kl_small_get(r) == 0);
                *static_cast<uint8_t *>(buf) = !ok ? KL_FAT_STA_NOINIT : no_write ? KL_FAT_STA_PROTECT : 0;
                break;
            }
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Paths

// The text of a path argument (str or bytes). A control character would end
// the path early inside the engine, so it is refused here.
static const char *kl_vfsfat_path(kl_value_t path) {
    size_t len;
    const uint8_t *p = kl_str_data(path, &len);
    // The engine receives a bare pointer without the length, so the loop covers the full length to
    // catch a zero byte inside the text. For example, "a\0b" is refused with EINVAL instead of
    // being opened as "a".
    for (size_t i = 0; i < len; i++)
        if (p[i] < 0x20) kl_throw_os_error(KL_EINVAL);
    return reinterpret_cast<const char *>(p);
}

// ---------------------------------------------------------------------------
// Construction, formatting, mounting

static kl_value_t kl_vfsfat_make(kl_value_t device) {
    kl_value_t obj = kl_new_instance(sizeof(kl_vfsfat_t), &kl_type_VfsFat);
    kl_vfsfat_t *fs = kl_vfsfat_rec(obj);
    // Must be set before the volume is opened, since opening it already runs the disk callbacks,
    // which get this pointer as their device.
    fs->vol.device = fs;
    fs->bdev.flags = 2;
    fs->bdev.block_size = 512;
    // A sector number meaning that the window holds no sector yet, so the first access has to read
    // from the device.
    fs->vol.winsect = 0xFFFFFFFF;
    kl_blockdev_bind(&fs->bdev, device);
    int res = kl_fat_open_volume(&fs->vol);
    // Raised before the result is looked at, so a device that failed is not mistaken for one that
    // is merely unformatted.
    kl_vfsfat_reraise(fs);
    // An unformatted device still gives a usable object: the flag records the fact and lets mount
    // format it or refuse it. Other failures raise here.
    if (res == KL_FAT_NO_FILESYSTEM)
        fs->bdev.flags |= KL_VFSFAT_NO_FS;
    else
        kl_vfsfat_check(fs, res);
    return obj;
}

static kl_value_t kl_vfsfat_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 1, false));
    return kl_vfsfat_make(args[0]);
}

static int kl_vfsfat_format(kl_vfsfat_t *fs, uint8_t opt) {
    // Scratch space for the engine during formatting. It takes a full maximum-size sector of
    // stack, which matters on small targets.
    uint8_t work[KL_FAT_MAX_SECTOR];
    return kl_fat_format_volume(&fs->vol, opt, 0, work, sizeof work);
}

static kl_value_t kl_vfsfat_mkfs(kl_value_t device) {
    kl_value_t obj = kl_vfsfat_make(device);
    kl_vfsfat_t *fs = kl_vfsfat_rec(obj);
    int res = kl_vfsfat_format(fs, KL_FAT_FORMAT_FAT | KL_FAT_FORMAT_SFD);
    // The first attempt asks for plain FAT, and a volume that does not suit it is tried again as
    // FAT32. If the device raised an exception, there is no second attempt and the check below
    // raises it.
    if (res == KL_FAT_MKFS_ABORTED && fs->pending == KL_NULL) res = kl_vfsfat_format(fs, KL_FAT_FORMAT_FAT32);
    kl_vfsfat_check(fs, res);
    return KL_NONE;
}

// A read-only mount syncs first and then drops the write method, since no write could reach the
// device afterwards. The type test skips a volume the engine has not opened, which has nothing to
// sync.
static kl_value_t kl_vfsfat_mount(kl_value_t self, kl_value_t readonly, kl_value_t mkfs) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(self);
    if (kl_value_truth(readonly)) {
        // What the window holds still reaches the device first.
        if (fs->vol.type != 0) kl_vfsfat_check(fs, kl_fat_sync_volume(&fs->vol));
        fs->bdev.writeblocks[0] = KL_NULL;
    }
    if (fs->bdev.flags & KL_VFSFAT_NO_FS) {
        // 19 is ENODEV: there is no filesystem and the caller did not ask for one to be made.
        if (!kl_value_truth(mkfs)) kl_throw_os_error(19);
        kl_vfsfat_check(fs, kl_vfsfat_format(fs, KL_FAT_FORMAT_FAT | KL_FAT_FORMAT_SFD));
    }
    // Reached only when a filesystem was found or formatting succeeded. A failed format raises
    // above and leaves the flag set, so a later mount meets the same choice.
    fs->bdev.flags &= (uint16_t)~KL_VFSFAT_NO_FS;
    return KL_NONE;
}

static kl_value_t kl_vfsfat_umount(kl_value_t self) { return KL_NONE; }

// ---------------------------------------------------------------------------
// Files

static kl_fat_file_obj_t *kl_fat_file_rec(kl_value_t obj) { return kl_ptr<kl_fat_file_obj_t>(obj); }

static int kl_fat_errno(int res) { return kl_fat_errno_table[res < 20 ? res : KL_FAT_INT_ERR]; }

static kl_uint_t kl_fat_file_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    kl_fat_file_obj_t *f = kl_fat_file_rec(obj);
    // The engine counts in 32 bits. A larger request is cut to 0xFFFFFFFF rather than wrapped,
    // which is simply a shorter read for the caller.
    uint32_t n = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size, done;
    int res = kl_fat_read_file(&f->fp, buf, n, &done);
    kl_vfsfat_reraise(f->fs);
    if (res != KL_FAT_OK) {
        *errcode = kl_fat_errno(res);
        return KL_STREAM_ERROR;
    }
    return done;
}

static kl_uint_t kl_fat_file_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    kl_fat_file_obj_t *f = kl_fat_file_rec(obj);
    uint32_t n = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size, done;
    int res = kl_fat_write_file(&f->fp, buf, n, &done);
    kl_vfsfat_reraise(f->fs);
    if (res != KL_FAT_OK) {
        *errcode = kl_fat_errno(res);
        return KL_STREAM_ERROR;
    }
    // The engine reports a full volume as success with a short count. If 1000 bytes are asked for
    // and 512 fit, the call fails with 28 (ENOSPC), although those 512 bytes are already in the
    // file.
    if (done < size) {
        *errcode = 28;
        return KL_STREAM_ERROR;
    }
    return done;
}

static kl_uint_t kl_fat_file_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_fat_file_obj_t *f = kl_fat_file_rec(obj);
    int res;
    switch (request) {
        case KL_IOCTL_FLUSH:
            res = kl_fat_sync_file(&f->fp);
            break;
        case KL_IOCTL_SEEK: {
            kl_stream_seek_t *s = reinterpret_cast<kl_stream_seek_t *>(arg);
            int64_t base;
            switch (s->whence) {
                case 0: base = 0; break;
                case 1: base = f->fp.fptr; break;
                case 2: base = f->fp.obj.objsize; break;
                default:
                    // An unknown whence moves nothing and just reports the current position.
                    s->offset = f->fp.fptr;
                    return 0;
            }
            // Computed in 64 bits so that a negative result is seen before the cast. With a
            // 100-byte file and whence 2, offset -10 gives 90, while offset -101 gives -1 and
            // EINVAL.
            int64_t target = base + s->offset;
            if (target < 0 || target > 0xFFFFFFFFll) {
                *errcode = KL_EINVAL;
                return KL_STREAM_ERROR;
            }
            res = kl_fat_seek_file(&f->fp, (uint32_t)target);
            kl_vfsfat_reraise(f->fs);
            // Seeking past the end of a writable file extends it, so stopping short means the
            // volume is full. A file open only for reading stops at its end, and that position is
            // reported.
            if (res == KL_FAT_OK && f->fp.fptr < target && (f->fp.flag & KL_FAT_WRITE)) {
                *errcode = 28;
                return KL_STREAM_ERROR;
            }
            s->offset = f->fp.fptr;
            break;
        }
        case KL_IOCTL_CLOSE:
            // Lets a file that failed to open be closed or finalised without calling the engine,
            // as kl_vfsfat_open clears vol in that case.
            if (f->fp.obj.vol == nullptr) return 0;
            res = kl_fat_close_file(&f->fp);
            break;
        default:
            *errcode = KL_EINVAL;
            return KL_STREAM_ERROR;
    }
    kl_vfsfat_reraise(f->fs);
    if (res != KL_FAT_OK) {
        *errcode = kl_fat_errno(res);
        return KL_STREAM_ERROR;
    }
    return 0;
}

static kl_value_t kl_vfsfat_open(size_t n, const kl_value_t *args) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(args[0]);
    kl_value_t path = args[1], mode = n > 2 ? args[2] : kl_qstr_value(KLQ_r);
    size_t len;
    const uint8_t *m = kl_str_data(mode, &len);
    uint8_t bits = 0;
    const kl_type_t *type = &kl_type_fat_textio;
    // Letters add up in any order, so "w+b" gives read, write and create-always on the binary
    // type. The last of 'b' and 't' decides the type, and letters not listed are ignored.
    for (size_t i = 0; i < len; i++) {
        switch (m[i]) {
            case 'r': bits |= KL_FAT_READ; break;
            case 'w': bits |= KL_FAT_WRITE | KL_FAT_CREATE_ALWAYS; break;
            case 'x': bits |= KL_FAT_WRITE | KL_FAT_CREATE_NEW; break;
            case 'a': bits |= KL_FAT_WRITE | KL_FAT_OPEN_ALWAYS; break;
            case '+': bits |= KL_FAT_READ | KL_FAT_WRITE; break;
            case 'b': type = &kl_type_fat_fileio; break;
            case 't': type = &kl_type_fat_textio; break;
        }
    }
    const char *p = kl_vfsfat_path(path);
    // Allocated with a finaliser because __del__ is the stream close method: a file dropped
    // without close is still closed when it is collected.
    kl_value_t obj = kl_new_instance_final(sizeof(kl_fat_file_obj_t), type);
    kl_fat_file_obj_t *f = kl_fat_file_rec(obj);
    f->fs = fs;
    int res = kl_fat_open_file(&fs->vol, &f->fp, p, bits);
    // The engine reads the text through p, so the path object must stay reachable until the open
    // call has returned.
    kl_keep_alive(path);
    // Append mode has no separate engine flag here; the file is opened or created and then
    // positioned at its end.
    if (res == KL_FAT_OK && (bits & KL_FAT_OPEN_ALWAYS)) res = kl_fat_seek_file(&f->fp, f->fp.obj.objsize);
    // An exception can be pending even when the result is OK, so both are tested. Clearing vol
    // first keeps the finaliser from closing a file the caller never received.
    if (res != KL_FAT_OK || fs->pending != KL_NULL) {
        f->fp.obj.vol = nullptr;
        kl_vfsfat_check(fs, res);
    }
    return obj;
}

static void kl_fat_file_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<io.%q %p>", (kl_qstr_t)kl_type_of(obj)->name, (void *)obj);
}

static constinit const kl_hashmap_slot_t kl_fat_file_member_table[] = {
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_readlines, kl_stream_readlines_obj),
    KL_MEMBER(KLQ_write, kl_stream_write_obj),
    KL_MEMBER(KLQ_flush, kl_stream_flush_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
    KL_MEMBER(KLQ_seek, kl_stream_seek_obj),
    KL_MEMBER(KLQ_tell, kl_stream_tell_obj),
    KL_MEMBER(KLQ___del__, kl_stream_close_obj),
    KL_MEMBER(KLQ___enter__, kl_stream_enter_obj),
    KL_MEMBER(KLQ___exit__, kl_stream_exit_obj),
};
static constinit const kl_dict_rec_t kl_fat_file_members = KL_CONST_DICT_INIT(kl_fat_file_member_table);
// The binary and text types share their functions and members; the last field, 0 here and 1 below,
// marks the text stream.
static constinit const kl_stream_ops_t kl_fat_fileio_ops = {kl_fat_file_read, kl_fat_file_write, kl_fat_file_ioctl, 0};
static constinit const kl_stream_ops_t kl_fat_textio_ops = {kl_fat_file_read, kl_fat_file_write, kl_fat_file_ioctl, 1};

KL_TYPE(kl_type_fat_fileio, KLQ_FileIO, KL_TF_ITER_STREAM, (print, kl_fat_file_print), (protocol, &kl_fat_fileio_ops),
        (members, &kl_fat_file_members));
KL_TYPE(kl_type_fat_textio, KLQ_TextIOWrapper, KL_TF_ITER_STREAM, (print, kl_fat_file_print),
        (protocol, &kl_fat_textio_ops), (members, &kl_fat_file_members));

// ---------------------------------------------------------------------------
// Directory listing

static kl_value_t kl_fat_ilistdir_close(kl_value_t self) {
    // Also serves as __del__, so it may run on a directory that kl_fat_ilistdir_next has already
    // closed. The engine's result is ignored.
    kl_fat_close_dir(&kl_ptr<kl_fat_ilistdir_t>(self)->dir);
    return KL_NONE;
}

static kl_value_t kl_fat_ilistdir_next(kl_value_t self) {
    kl_fat_ilistdir_t *it = kl_ptr<kl_fat_ilistdir_t>(self);
    kl_fat_info_t info;
    int res = kl_fat_read_dir(&it->dir, &info);
    // An empty name marks the end of the directory. The directory is closed before a kept
    // exception is raised, so the engine's state is released on either path, and KL_NULL then ends
    // the iteration.
    if (res != KL_FAT_OK || info.fname[0] == 0) {
        kl_fat_close_dir(&it->dir);
        kl_vfsfat_reraise(it->fs);
        return KL_NULL;
    }
    size_t len = strlen(info.fname);
    // An entry is name, type, inode and size. 0x4000 and 0x8000 are the usual mode bits for a
    // directory and a regular file, and FAT has no inode number, hence 0.
    kl_value_t items[4] = {
        it->as_str ? kl_str_make(info.fname, len) : kl_bytes_make(info.fname, len),
        kl_small((info.fattrib & KL_FAT_AM_DIR) ? 0x4000 : 0x8000),
        kl_small(0),
        kl_int_from_uword(info.fsize),
    };
    return kl_tuple_make(4, items);
}

KL_CFUNC_1(kl_fat_ilistdir_close_obj, kl_fat_ilistdir_close);
static constinit const kl_hashmap_slot_t kl_fat_ilistdir_member_table[] = {
    KL_MEMBER(KLQ_close, kl_fat_ilistdir_close_obj),
    KL_MEMBER(KLQ___del__, kl_fat_ilistdir_close_obj),
};
static constinit const kl_dict_rec_t kl_fat_ilistdir_members = KL_CONST_DICT_INIT(kl_fat_ilistdir_member_table);
KL_TYPE(kl_type_fat_ilistdir, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_fat_ilistdir_next),
        (members, &kl_fat_ilistdir_members));

static kl_value_t kl_vfsfat_ilistdir(size_t n, const kl_value_t *args) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(args[0]);
    kl_value_t path = n > 1 ? args[1] : KL_NULL;
    const char *p = path == KL_NULL ? "" : kl_vfsfat_path(path);
    kl_value_t obj = kl_new_instance_final(sizeof(kl_fat_ilistdir_t), &kl_type_fat_ilistdir);
    kl_fat_ilistdir_t *it = kl_ptr<kl_fat_ilistdir_t>(obj);
    it->fs = fs;
    // Without a path the names come as str; a bytes path gives bytes names.
    it->as_str = path == KL_NULL || !kl_is_bytes(path);
    int res = kl_fat_open_dir(&fs->vol, &it->dir, p);
    kl_keep_alive(path);
    kl_vfsfat_check(fs, res);
    return obj;
}

// ---------------------------------------------------------------------------
// Path operations

static kl_value_t kl_vfsfat_result(kl_value_t self, int res) {
    // The engine call has already run as the caller's argument, so this merely raises its failure
    // or returns None.
    kl_vfsfat_check(kl_vfsfat_rec(self), res);
    return KL_NONE;
}

static kl_value_t kl_vfsfat_mkdir(kl_value_t self, kl_value_t path) {
    return kl_vfsfat_result(self, kl_fat_make_dir(&kl_vfsfat_rec(self)->vol, kl_vfsfat_path(path)));
}

static kl_value_t kl_vfsfat_chdir(kl_value_t self, kl_value_t path) {
    return kl_vfsfat_result(self, kl_fat_set_cwd(&kl_vfsfat_rec(self)->vol, kl_vfsfat_path(path)));
}

// remove and rmdir: the entry must be of the expected kind.
static void kl_vfsfat_remove_kind(kl_vfsfat_t *fs, const char *path, uint8_t kind) {
    kl_fat_info_t info;
    kl_vfsfat_check(fs, kl_fat_stat_path(&fs->vol, path, &info));
    // kind is 0 or KL_FAT_AM_DIR, so it compares directly with the masked attribute. rmdir on a
    // file gives 20 (ENOTDIR), and remove on a directory gives 21 (EISDIR).
    if ((info.fattrib & KL_FAT_AM_DIR) != kind) kl_throw_os_error(kind ? 20 : 21);
    kl_vfsfat_check(fs, kl_fat_unlink_path(&fs->vol, path));
}

static kl_value_t kl_vfsfat_remove(kl_value_t self, kl_value_t path) {
    kl_vfsfat_remove_kind(kl_vfsfat_rec(self), kl_vfsfat_path(path), 0);
    return KL_NONE;
}

static kl_value_t kl_vfsfat_rmdir(kl_value_t self, kl_value_t path) {
    kl_vfsfat_remove_kind(kl_vfsfat_rec(self), kl_vfsfat_path(path), KL_FAT_AM_DIR);
    return KL_NONE;
}

static kl_value_t kl_vfsfat_rename(kl_value_t self, kl_value_t old_path, kl_value_t new_path) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(self);
    const char *o = kl_vfsfat_path(old_path), *n = kl_vfsfat_path(new_path);
    int res = kl_fat_rename_path(&fs->vol, o, n);
    // The engine does not replace an existing target, so a file there is removed and the rename
    // tried once more. A directory there stops the operation with EISDIR. With an exception
    // pending nothing is removed, and the check below raises it.
    if (res == KL_FAT_EXIST && fs->pending == KL_NULL) {
        kl_vfsfat_remove_kind(fs, n, 0);
        res = kl_fat_rename_path(&fs->vol, o, n);
    }
    kl_vfsfat_check(fs, res);
    return KL_NONE;
}

static kl_value_t kl_vfsfat_getcwd(kl_value_t self) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(self);
    char buf[4097];
    kl_vfsfat_check(fs, kl_fat_get_cwd(&fs->vol, buf, sizeof buf));
    return kl_str_make(buf, strlen(buf));
}

static kl_value_t kl_vfsfat_time(uint16_t date, uint16_t time) {
    // FAT packs the year since 1980, month and day into date, and hour, minute and two-second
    // steps into time. Date 0x2821 is 1 January 2000, and time 0x63C5 is 12:30:10, its low five
    // bits being 5 steps.
    kl_uint_t secs = kl_calendar_seconds_2000((date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11,
                                              (time >> 5) & 63, (time & 31) * 2);
    // 946684800 is the number of seconds from 1970 to 2000, which moves the result to the Unix
    // epoch.
    return kl_int_from_uword(secs + 946684800);
}

static kl_value_t kl_vfsfat_stat(kl_value_t self, kl_value_t path) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(self);
    const char *p = kl_vfsfat_path(path);
    kl_fat_info_t info;
    // The root has no directory entry of its own to look up, so its information is made up here: a
    // directory of size 0, dated 1 January 2000.
    if ((p[0] == 0 || (p[0] == '/' && p[1] == 0))) {
        info.fattrib = KL_FAT_AM_DIR;
        info.fsize = 0;
        info.fdate = 1 << 5 | 1 | 20 << 9;
        info.ftime = 0;
    } else {
        kl_vfsfat_check(fs, kl_fat_stat_path(&fs->vol, p, &info));
    }
    kl_value_t t = kl_vfsfat_time(info.fdate, info.ftime);
    // The fields follow os.stat order. One timestamp is taken from the entry, so it stands for
    // access, modification and change time alike.
    kl_value_t items[10] = {
        kl_small((info.fattrib & KL_FAT_AM_DIR) ? 0x4000 : 0x8000),
        kl_small(0), kl_small(0), kl_small(0), kl_small(0), kl_small(0),
        kl_int_from_uword(info.fsize), t, t, t,
    };
    return kl_tuple_make(10, items);
}

static kl_value_t kl_vfsfat_statvfs(kl_value_t self, kl_value_t path) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(self);
    uint32_t nfree = 0;
    kl_vfsfat_check(fs, kl_fat_count_free(&fs->vol, &nfree));
    // A block is one cluster: 8 sectors of 512 bytes give 4096. The cast widens the product before
    // it is multiplied.
    kl_value_t bsize = kl_int_from_uword((kl_uint_t)fs->vol.csize * fs->vol.ssize);
    kl_value_t fr = kl_int_from_uword(nfree);
    // The first two FAT entries are reserved and stand for no cluster, so 1002 entries mean 1000
    // blocks. Free and available blocks are the same, as nothing is held back for a privileged
    // user.
    kl_value_t items[10] = {
        bsize, bsize, kl_int_from_uword(fs->vol.n_fatent - 2), fr, fr,
        kl_small(0), kl_small(0), kl_small(0), kl_small(0), kl_small(255),
    };
    return kl_tuple_make(10, items);
}

// Returns 0 for not found, 1 for a directory and 2 for a file. Engine errors count as not found so
// that a search can go on, but an exception from the device is still raised.
static int kl_vfsfat_import_stat(kl_value_t self, const char *path) {
    kl_vfsfat_t *fs = kl_vfsfat_rec(self);
    kl_fat_info_t info;
    int res = kl_fat_stat_path(&fs->vol, path, &info);
    kl_vfsfat_reraise(fs);
    if (res != KL_FAT_OK) return 0;
    return (info.fattrib & KL_FAT_AM_DIR) ? 1 : 2;
}

// ---------------------------------------------------------------------------

KL_CFUNC_1(kl_vfsfat_mkfs_fun, kl_vfsfat_mkfs);
// A static method, so a device can be formatted through the class without first making an object
// for it.
static constinit const kl_static_class_method_t kl_vfsfat_mkfs_obj = {{&kl_type_staticmethod},
                                                                      (kl_value_t)&kl_vfsfat_mkfs_fun};
KL_CFUNC_3(kl_vfsfat_mount_obj, kl_vfsfat_mount);
KL_CFUNC_1(kl_vfsfat_umount_obj, kl_vfsfat_umount);
// The argument limits include self: open takes a path and an optional mode. The function relies on
// them when it reads args[1] without a test.
KL_CFUNC_VAR(kl_vfsfat_open_obj, 2, 3, kl_vfsfat_open);
KL_CFUNC_VAR(kl_vfsfat_ilistdir_obj, 1, 2, kl_vfsfat_ilistdir);
KL_CFUNC_2(kl_vfsfat_mkdir_obj, kl_vfsfat_mkdir);
KL_CFUNC_2(kl_vfsfat_rmdir_obj, kl_vfsfat_rmdir);
KL_CFUNC_2(kl_vfsfat_remove_obj, kl_vfsfat_remove);
KL_CFUNC_3(kl_vfsfat_rename_obj, kl_vfsfat_rename);
KL_CFUNC_2(kl_vfsfat_chdir_obj, kl_vfsfat_chdir);
KL_CFUNC_1(kl_vfsfat_getcwd_obj, kl_vfsfat_getcwd);
KL_CFUNC_2(kl_vfsfat_stat_obj, kl_vfsfat_stat);
KL_CFUNC_2(kl_vfsfat_statvfs_obj, kl_vfsfat_statvfs);

static constinit const kl_hashmap_slot_t kl_vfsfat_member_table[] = {
    KL_MEMBER(KLQ_mkfs, kl_vfsfat_mkfs_obj),
    KL_MEMBER(KLQ_mount, kl_vfsfat_mount_obj),
    KL_MEMBER(KLQ_umount, kl_vfsfat_umount_obj),
    KL_MEMBER(KLQ_open, kl_vfsfat_open_obj),
    KL_MEMBER(KLQ_ilistdir, kl_vfsfat_ilistdir_obj),
    KL_MEMBER(KLQ_mkdir, kl_vfsfat_mkdir_obj),
    KL_MEMBER(KLQ_rmdir, kl_vfsfat_rmdir_obj),
    KL_MEMBER(KLQ_remove, kl_vfsfat_remove_obj),
    KL_MEMBER(KLQ_rename, kl_vfsfat_rename_obj),
    KL_MEMBER(KLQ_chdir, kl_vfsfat_chdir_obj),
    KL_MEMBER(KLQ_getcwd, kl_vfsfat_getcwd_obj),
    KL_MEMBER(KLQ_stat, kl_vfsfat_stat_obj),
    KL_MEMBER(KLQ_statvfs, kl_vfsfat_statvfs_obj),
};
static constinit const kl_dict_rec_t kl_vfsfat_members = KL_CONST_DICT_INIT(kl_vfsfat_member_table);
static constinit const kl_vfs_proto_t kl_vfsfat_proto = {kl_vfsfat_import_stat};

KL_TYPE(kl_type_VfsFat, KLQ_VfsFat, 0, (construct, kl_vfsfat_construct), (protocol, &kl_vfsfat_proto),
        (members, &kl_vfsfat_members));
