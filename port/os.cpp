// The os module: the host environment, commands and random bytes, and the
// file functions of the mount table.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "core/class.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "core/stream.h"
#include "port/port.h"
#include "port/vfs.h"

// Any argument that is not a string is refused here, before the host sees it. Callers hold the
// object with kl_keep_alive until they are done with the text.
static const char *kl_os_text(kl_value_t v) {
    if (!kl_is_str(v)) kl_throw_type_mismatch(v);
    return kl_str_cstr(v);
}

static kl_value_t kl_os_getenv(size_t n, const kl_value_t *args) {
    const char *value = getenv(kl_os_text(args[0]));
    kl_keep_alive(args[0]);
    // Only an unset variable takes the default, which is returned as it was passed, whatever its
    // type. A variable set to empty text gives an empty string.
    if (value == nullptr) return n > 1 ? args[1] : KL_NONE;
    return kl_str_make(value, strlen(value));
}

static kl_value_t kl_os_putenv(kl_value_t key, kl_value_t value) {
    // The 1 lets setenv replace an existing value. A key that is empty or contains "=" is refused
    // by the C library with EINVAL, which is raised as an OSError.
    if (setenv(kl_os_text(key), kl_os_text(value), 1) != 0) kl_throw_os_error(errno);
    kl_keep_alive(key);
    kl_keep_alive(value);
    return KL_NONE;
}

static kl_value_t kl_os_unsetenv(kl_value_t key) {
    // Removing a name that is not set counts as success, so no error is raised for it.
    if (unsetenv(kl_os_text(key)) != 0) kl_throw_os_error(errno);
    kl_keep_alive(key);
    return KL_NONE;
}

// The raw wait status, not the exit code.
static kl_value_t kl_os_system(kl_value_t command) {
    // A command that exits with code 3 gives 768 (3 shifted left by 8). Only -1, when no child
    // could be started or waited for, becomes an exception; a failing command does not.
    int r = system(kl_os_text(command));
    kl_keep_alive(command);
    if (r == -1) kl_throw_os_error(errno);
    return kl_small(r);
}

static kl_value_t kl_os_urandom(kl_value_t count) {
    kl_int_t n = kl_value_to_int(count);
    if (n < 0) kl_throw_value_error(KL_MSG("negative count"));
    // Scratch space, released once the result has been made from it. The extra byte keeps the
    // request above zero when the count is 0.
    char *buf = static_cast<char *>(kl_mem_alloc((size_t)n + 1));
    kl_port_random_fill((size_t)n, buf);
    kl_value_t r = kl_bytes_make(buf, (size_t)n);
    kl_mem_release(buf);
    return r;
}

// Without an argument this reads errno; with one it sets errno and gives None. The C library keeps
// errno per thread, so the value belongs to the calling thread.
static kl_value_t kl_os_errno(size_t n, const kl_value_t *args) {
    if (n == 0) return kl_small(errno);
    errno = (int)kl_value_to_int(args[0]);
    return KL_NONE;
}

// The two numbers are the least and the most arguments accepted, which is why kl_os_getenv reads
// args[0] without looking at n.
KL_CFUNC_VAR(kl_os_getenv_obj, 1, 2, kl_os_getenv);
KL_CFUNC_2(kl_os_putenv_obj, kl_os_putenv);
KL_CFUNC_1(kl_os_unsetenv_obj, kl_os_unsetenv);
KL_CFUNC_1(kl_os_system_obj, kl_os_system);
KL_CFUNC_1(kl_os_urandom_obj, kl_os_urandom);
KL_CFUNC_VAR(kl_os_errno_obj, 0, 1, kl_os_errno);

// remove and unlink are two names for one function object. The mount functions and file-system
// types are the same objects as in the vfs table below, so a change to one shows in both modules.
static constinit const kl_hashmap_slot_t kl_module_os_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_os)},
    KL_MEMBER(KLQ_getenv, kl_os_getenv_obj),
    KL_MEMBER(KLQ_putenv, kl_os_putenv_obj),
    KL_MEMBER(KLQ_unsetenv, kl_os_unsetenv_obj),
    {kl_qstr_value(KLQ_sep), kl_qstr_value(KLQ__x2f_)},
    KL_MEMBER(KLQ_system, kl_os_system_obj),
    KL_MEMBER(KLQ_urandom, kl_os_urandom_obj),
    KL_MEMBER(KLQ_errno, kl_os_errno_obj),
    KL_MEMBER(KLQ_chdir, kl_vfs_chdir_obj),
    KL_MEMBER(KLQ_getcwd, kl_vfs_getcwd_obj),
    KL_MEMBER(KLQ_listdir, kl_vfs_listdir_obj),
    KL_MEMBER(KLQ_ilistdir, kl_vfs_ilistdir_obj),
    KL_MEMBER(KLQ_mkdir, kl_vfs_mkdir_obj),
    KL_MEMBER(KLQ_remove, kl_vfs_remove_obj),
    KL_MEMBER(KLQ_unlink, kl_vfs_remove_obj),
    KL_MEMBER(KLQ_rename, kl_vfs_rename_obj),
    KL_MEMBER(KLQ_rmdir, kl_vfs_rmdir_obj),
    KL_MEMBER(KLQ_stat, kl_vfs_stat_obj),
    KL_MEMBER(KLQ_statvfs, kl_vfs_statvfs_obj),
    KL_MEMBER(KLQ_mount, kl_vfs_mount_obj),
    KL_MEMBER(KLQ_umount, kl_vfs_umount_obj),
    KL_MEMBER(KLQ_VfsFat, kl_type_VfsFat),
    KL_MEMBER(KLQ_VfsLfs1, kl_type_VfsLfs1),
    KL_MEMBER(KLQ_VfsLfs2, kl_type_VfsLfs2),
    KL_MEMBER(KLQ_VfsPosix, kl_type_VfsPosix),
};
// The earlier extern declaration gives the constant external linkage; a namespace-scope const
// would otherwise be local to its source file.
extern const kl_module_t kl_module_os;
KL_MODULE(kl_module_os, kl_module_os_table);

static constinit const kl_hashmap_slot_t kl_module_vfs_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_vfs)},
    KL_MEMBER(KLQ_mount, kl_vfs_mount_obj),
    KL_MEMBER(KLQ_umount, kl_vfs_umount_obj),
    KL_MEMBER(KLQ_VfsFat, kl_type_VfsFat),
    KL_MEMBER(KLQ_VfsLfs1, kl_type_VfsLfs1),
    KL_MEMBER(KLQ_VfsLfs2, kl_type_VfsLfs2),
    KL_MEMBER(KLQ_VfsPosix, kl_type_VfsPosix),
};
extern const kl_module_t kl_module_vfs;
KL_MODULE(kl_module_vfs, kl_module_vfs_table);
