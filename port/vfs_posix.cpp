// VfsPosix: the host's file system, optionally below a root directory,
// as a file-system object of the mount table.
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include "core/stream.h"
#include "core/msg.h"
#include "core/class.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "port/port.h"

// Gives mounted code access to the host's files by turning each path it receives into a host path
// and passing that to a POSIX call. An object may carry a root prefix in a text buffer, which also
// serves as scratch space for the joined path, so a mapped path must be used or copied before the
// same object maps another. Host failures in the Python methods are raised as OSError with the
// host's errno, while the import probe reports them as nothing found. Methods are reached by name
// through the member table, and the probe through the type's protocol record.
static kl_posixfs_obj_t *kl_vfsposix_rec(kl_value_t obj) { return kl_ptr<kl_posixfs_obj_t>(obj); }

// The host's current directory into buf (4097 bytes); OSError on failure.
static void kl_vfsposix_host_cwd(char *buf) {
    // The size counts the terminating NUL, so a directory text of up to 4096 bytes fits; a longer
    // one makes getcwd fail with ERANGE.
    if (getcwd(buf, 4097) == nullptr) kl_throw_os_error(errno);
}

// Ends the text with one '/' (an empty text becomes "/").
static void kl_vfsposix_end_slash(kl_strbuf_t *b) {
    // Checking the last byte avoids a doubled slash when the current directory is "/" or the given
    // root already ends in one.
    if (b->len == 0 || b->buf[b->len - 1] != '/') kl_strbuf_put_byte(b, '/');
}

// A null or None root means the whole host file system: root_len 0 makes path mapping return paths
// unchanged.
kl_value_t kl_vfsposix_make(kl_value_t root) {
    kl_value_t obj = kl_new_instance(sizeof(kl_posixfs_obj_t), &kl_type_VfsPosix);
    kl_posixfs_obj_t *fs = kl_vfsposix_rec(obj);
    kl_strbuf_init(&fs->root, 0);
    if (root != KL_NULL && root != KL_NONE) {
        size_t len;
        const char *text = reinterpret_cast<const char *>(kl_str_data(root, &len));
        // A relative root is fixed to the directory current at construction, so a later chdir does
        // not move it. With current directory "/srv", the root "data" becomes "/srv/data/" and
        // root_len 10.
        if (len != 0 && text[0] != '/') {
            char cwd[4097];
            kl_vfsposix_host_cwd(cwd);
            kl_strbuf_put_cstr(&fs->root, cwd);
            kl_vfsposix_end_slash(&fs->root);
        }
        kl_strbuf_append(&fs->root, text, len);
        kl_vfsposix_end_slash(&fs->root);
        // The buffer's own length changes with each mapped path, so the prefix length is kept
        // separately. It counts the final slash.
        fs->root_len = fs->root.len;
        // text points inside root: keep the object itself alive while the
        // builder allocates.
        kl_keep_alive(root);
    }
    return obj;
}

static kl_value_t kl_vfsposix_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    return kl_vfsposix_make(n_pos == 1 ? args[0] : KL_NULL);
}

// Relative paths stay relative to the host's current directory; an absolute
// path goes below the root. The text lives in the object's scratch buffer
// until the next call.
const char *kl_vfsposix_full_path(kl_posixfs_obj_t *fs, const char *path) {
    // Here the caller's own pointer comes back, so the result lives only as long as path does.
    if (fs->root_len == 0 || path[0] != '/') return path;
    // Cutting back to just before the root's final slash drops the previous path and lets the new
    // path supply the slash: root "/srv/data/" has length 10, is cut to 9, and "/a.txt" gives
    // "/srv/data/a.txt".
    fs->root.len = fs->root_len - 1;
    kl_strbuf_put_cstr(&fs->root, path);
    return kl_strbuf_cstr(&fs->root);
}

static const char *kl_vfsposix_path_arg(kl_value_t self, kl_value_t path) {
    const char *full = kl_vfsposix_full_path(kl_vfsposix_rec(self), kl_str_cstr(path));
    kl_keep_alive(path);
    return full;
}

// The import probe resolves a path exactly as open() does.
int kl_vfsposix_import_stat(kl_value_t fs, const char *path) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as a directory.
    if (stat(kl_vfsposix_full_path(kl_vfsposix_rec(fs), path), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return 1;
    if (S_ISREG(st.st_mode)) return 2;
    // Devices, sockets and pipes exist but cannot be imported, so they count as nothing.
    return 0;
}

static kl_value_t kl_vfsposix_mount(kl_value_t self, kl_value_t readonly, kl_value_t mkfs) {
    // The flag is only ever set here; a later mount with a false argument does not clear it.
    if (kl_value_truth(readonly)) kl_vfsposix_rec(self)->readonly = 1;
    if (kl_value_truth(mkfs)) kl_throw_os_error(EPERM);
    return KL_NONE;
}

// The object keeps no host resource open for the mount, so its root and flag simply stay as they
// are.
static kl_value_t kl_vfsposix_umount(kl_value_t self) { return KL_NONE; }

static kl_value_t kl_vfsposix_open(size_t n, const kl_value_t *args) {
    kl_value_t self = args[0], path = args[1];
    kl_value_t mode = n > 2 ? args[2] : kl_qstr_value(KLQ_r);
    // Any letter that could write or create refuses the open before the host is asked: "rb"
    // passes, while "r+" raises EROFS because of the plus.
    if (kl_vfsposix_rec(self)->readonly) {
        size_t len;
        const uint8_t *m = kl_str_data(mode, &len);
        for (size_t i = 0; i < len; i++)
            if (m[i] == 'w' || m[i] == 'a' || m[i] == '+' || m[i] == 'x') kl_throw_os_error(EROFS);
    }
    // A small integer has no path text to map and goes on unchanged. Any other path is copied into
    // a new object of the same kind, str or bytes, because the mapped text may lie in the scratch
    // buffer.
    if (!kl_is_small(path)) {
        const char *full = kl_vfsposix_path_arg(self, path);
        path = kl_is_bytes(path) ? kl_bytes_make(full, strlen(full)) : kl_str_make(full, strlen(full));
    }
    return kl_posixfile_open(&kl_type_TextIOWrapper, path, mode);
}

// One host call on a full path: OSError on failure, else None.
static kl_value_t kl_vfsposix_result(int r) {
    if (r != 0) kl_throw_os_error(errno);
    return KL_NONE;
}

// The current directory belongs to the whole process, so this also changes what relative paths
// mean for every other user of host files.
static kl_value_t kl_vfsposix_chdir(kl_value_t self, kl_value_t path) {
    return kl_vfsposix_result(chdir(kl_vfsposix_path_arg(self, path)));
}
static kl_value_t kl_vfsposix_mkdir(kl_value_t self, kl_value_t path) {
    // The host reduces mode 0777 by the process umask.
    return kl_vfsposix_result(mkdir(kl_vfsposix_path_arg(self, path), 0777));
}
static kl_value_t kl_vfsposix_remove(kl_value_t self, kl_value_t path) {
    return kl_vfsposix_result(unlink(kl_vfsposix_path_arg(self, path)));
}
static kl_value_t kl_vfsposix_rmdir(kl_value_t self, kl_value_t path) {
    return kl_vfsposix_result(rmdir(kl_vfsposix_path_arg(self, path)));
}

static kl_value_t kl_vfsposix_rename(kl_value_t self, kl_value_t old_path, kl_value_t new_path) {
    // The scratch buffer holds one full path at a time: keep a copy of the first.
    const char *old_full = kl_vfsposix_path_arg(self, old_path);
    // Without this copy, two absolute paths below a root would both end up reading as the new
    // name.
    kl_value_t old_copy = kl_bytes_make(old_full, strlen(old_full));
    const char *new_full = kl_vfsposix_path_arg(self, new_path);
    return kl_vfsposix_result(rename(kl_str_cstr(old_copy), new_full));
}

static kl_value_t kl_vfsposix_getcwd(kl_value_t self) {
    char cwd[4097];
    kl_vfsposix_host_cwd(cwd);
    size_t root_len = kl_vfsposix_rec(self)->root_len;
    const char *p = cwd;
    size_t len = strlen(cwd);
    if (root_len != 0) {
        // Leaving the root's final slash in place makes the result start with one: "/srv/data/lib"
        // with root_len 10 loses 9 bytes and gives "/lib".
        size_t cut = root_len - 1;
        // The lengths are unsigned, so a current directory shorter than the prefix would otherwise
        // make the subtraction below wrap.
        if (cut > len) cut = len;
        p += cut;
        len -= cut;
    }
    return kl_str_make(p, len);
}

static kl_value_t kl_vfsposix_stat(kl_value_t self, kl_value_t path) {
    const char *full = kl_vfsposix_path_arg(self, path);
    struct stat st;
    while (stat(full, &st) != 0) {
        // A call interrupted by a signal is retried once pending work has run; any other error is
        // raised.
        if (errno != EINTR) kl_throw_os_error(errno);
        kl_pending_run(1);
    }
    // Callers read these by position. Size and times use the signed conversion, so a time before
    // 1970 stays negative.
    kl_value_t items[10] = {
        kl_small((kl_int_t)st.st_mode),
        kl_int_from_uword((kl_uint_t)st.st_ino),
        kl_int_from_uword((kl_uint_t)st.st_dev),
        kl_int_from_uword((kl_uint_t)st.st_nlink),
        kl_int_from_uword((kl_uint_t)st.st_uid),
        kl_int_from_uword((kl_uint_t)st.st_gid),
        kl_int_from_word((kl_int_t)st.st_size),
        kl_int_from_word((kl_int_t)st.st_atime),
        kl_int_from_word((kl_int_t)st.st_mtime),
        kl_int_from_word((kl_int_t)st.st_ctime),
    };
    return kl_tuple_make(10, items);
}

static kl_value_t kl_vfsposix_statvfs(kl_value_t self, kl_value_t path) {
    const char *full = kl_vfsposix_path_arg(self, path);
    struct statvfs sv;
    while (statvfs(full, &sv) != 0) {
        if (errno != EINTR) kl_throw_os_error(errno);
        kl_pending_run(1);
    }
    // The block counts in positions 2 to 4 are in units of f_frsize, at position 1, not f_bsize.
    kl_value_t items[10] = {
        kl_small((kl_int_t)sv.f_bsize),  kl_small((kl_int_t)sv.f_frsize), kl_small((kl_int_t)sv.f_blocks),
        kl_small((kl_int_t)sv.f_bfree),  kl_small((kl_int_t)sv.f_bavail), kl_small((kl_int_t)sv.f_files),
        kl_small((kl_int_t)sv.f_ffree),  kl_small((kl_int_t)sv.f_favail), kl_small((kl_int_t)sv.f_flag),
        kl_small((kl_int_t)sv.f_namemax),
    };
    return kl_tuple_make(10, items);
}

// ---------------------------------------------------------------------------
// Directory listing

// The iterator owns an open host directory until the listing ends, close()
// is called, or the collector finds it unreachable.
struct kl_vfsposix_ilistdir_t {
    kl_objhead_t base;
    DIR *dir;               // null once closed
    kl_uint_t as_str;       // names as str (else bytes)
};

static kl_value_t kl_vfsposix_ilistdir_close(kl_value_t self) {
    kl_vfsposix_ilistdir_t *it = kl_ptr<kl_vfsposix_ilistdir_t>(self);
    // Closing can be requested by the end of the listing, by close() and by the finalizer, so the
    // null check keeps closedir from running twice on one directory.
    if (it->dir != nullptr) {
        closedir(it->dir);
        it->dir = nullptr;
    }
    return KL_NONE;
}

static kl_value_t kl_vfsposix_ilistdir_next(kl_value_t self) {
    kl_vfsposix_ilistdir_t *it = kl_ptr<kl_vfsposix_ilistdir_t>(self);
    while (it->dir != nullptr) {
        struct dirent *e = readdir(it->dir);
        if (e == nullptr) {
            // Closing at the end frees the host descriptor without waiting for the collector, and
            // further calls then skip the loop and report the end again.
            kl_vfsposix_ilistdir_close(self);
            break;
        }
        // Only "." and ".." are skipped; other names with a leading dot, such as ".git" or "...",
        // are listed.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        size_t len = strlen(e->d_name);
        // The name is copied because the next readdir may overwrite the entry. Shifting d_type by
        // 12 gives the file-type bits of st_mode: DT_DIR is 4 and becomes 0x4000, DT_REG is 8 and
        // becomes 0x8000. An unknown type stays 0.
        kl_value_t items[3] = {
            it->as_str ? kl_str_make(e->d_name, len) : kl_bytes_make(e->d_name, len),
            kl_small((kl_int_t)e->d_type << 12),
            kl_int_from_uword((kl_uint_t)e->d_ino),
        };
        return kl_tuple_make(3, items);
    }
    return KL_NULL;
}

KL_CFUNC_1(kl_vfsposix_ilistdir_close_obj, kl_vfsposix_ilistdir_close);
// The same function serves as close and __del__, so a listing abandoned halfway still gives its
// directory back.
static constinit const kl_hashmap_slot_t kl_vfsposix_ilistdir_member_table[] = {
    KL_MEMBER(KLQ_close, kl_vfsposix_ilistdir_close_obj),
    KL_MEMBER(KLQ___del__, kl_vfsposix_ilistdir_close_obj),
};
static constinit const kl_dict_rec_t kl_vfsposix_ilistdir_members =
    KL_CONST_DICT_INIT(kl_vfsposix_ilistdir_member_table);
KL_TYPE(kl_type_vfsposix_ilistdir, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_vfsposix_ilistdir_next),
        (members, &kl_vfsposix_ilistdir_members));

static kl_value_t kl_vfsposix_ilistdir(kl_value_t self, kl_value_t path) {
    const char *full = kl_vfsposix_path_arg(self, path);
    // opendir refuses an empty name, so an empty path is taken as the current directory.
    if (full[0] == 0) full = ".";
    DIR *dir = opendir(full);
    if (dir == nullptr) kl_throw_os_error(errno);
    kl_value_t obj = kl_new_instance_final(sizeof(kl_vfsposix_ilistdir_t), &kl_type_vfsposix_ilistdir);
    kl_vfsposix_ilistdir_t *it = kl_ptr<kl_vfsposix_ilistdir_t>(obj);
    it->dir = dir;
    // Names come back in the type of the path argument: a str path lists str, otherwise bytes.
    it->as_str = kl_is_str(path);
    return obj;
}

// ---------------------------------------------------------------------------

KL_CFUNC_3(kl_vfsposix_mount_obj, kl_vfsposix_mount);
KL_CFUNC_1(kl_vfsposix_umount_obj, kl_vfsposix_umount);
// The counts include self: path is required and mode optional, which is why the function tests n
// before reading args[2].
KL_CFUNC_VAR(kl_vfsposix_open_obj, 2, 3, kl_vfsposix_open);
KL_CFUNC_2(kl_vfsposix_chdir_obj, kl_vfsposix_chdir);
KL_CFUNC_1(kl_vfsposix_getcwd_obj, kl_vfsposix_getcwd);
KL_CFUNC_2(kl_vfsposix_ilistdir_obj, kl_vfsposix_ilistdir);
KL_CFUNC_2(kl_vfsposix_mkdir_obj, kl_vfsposix_mkdir);
KL_CFUNC_2(kl_vfsposix_remove_obj, kl_vfsposix_remove);
KL_CFUNC_3(kl_vfsposix_rename_obj, kl_vfsposix_rename);
KL_CFUNC_2(kl_vfsposix_rmdir_obj, kl_vfsposix_rmdir);
KL_CFUNC_2(kl_vfsposix_stat_obj, kl_vfsposix_stat);
KL_CFUNC_2(kl_vfsposix_statvfs_obj, kl_vfsposix_statvfs);

static constinit const kl_hashmap_slot_t kl_vfsposix_member_table[] = {
    KL_MEMBER(KLQ_mount, kl_vfsposix_mount_obj),
    KL_MEMBER(KLQ_umount, kl_vfsposix_umount_obj),
    KL_MEMBER(KLQ_open, kl_vfsposix_open_obj),
    KL_MEMBER(KLQ_chdir, kl_vfsposix_chdir_obj),
    KL_MEMBER(KLQ_getcwd, kl_vfsposix_getcwd_obj),
    KL_MEMBER(KLQ_ilistdir, kl_vfsposix_ilistdir_obj),
    KL_MEMBER(KLQ_mkdir, kl_vfsposix_mkdir_obj),
    KL_MEMBER(KLQ_remove, kl_vfsposix_remove_obj),
    KL_MEMBER(KLQ_rename, kl_vfsposix_rename_obj),
    KL_MEMBER(KLQ_rmdir, kl_vfsposix_rmdir_obj),
    KL_MEMBER(KLQ_stat, kl_vfsposix_stat_obj),
    KL_MEMBER(KLQ_statvfs, kl_vfsposix_statvfs_obj),
};
static constinit const kl_dict_rec_t kl_vfsposix_members = KL_CONST_DICT_INIT(kl_vfsposix_member_table);

// Lets the import code probe a path directly, without a method call or the building of a stat
// tuple.
static constinit const kl_vfs_proto_t kl_vfsposix_proto = {kl_vfsposix_import_stat};

KL_TYPE(kl_type_VfsPosix, KLQ_VfsPosix, 0, (construct, kl_vfsposix_construct), (protocol, &kl_vfsposix_proto),
        (members, &kl_vfsposix_members));
