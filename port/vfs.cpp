// The mount table: every path the interpreter opens, lists, stats or
// imports is resolved to a mounted file-system object and the rest of the
// path, and the operation is forwarded as a method call on that object.
// Also the glue through which volume objects reach their block device.
#include <cerrno>
#include <cstring>
#include "core/binary.h"
#include "core/containers.h"
#include "core/class.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"
#include "core/stream.h"
#include "port/port.h"
#include "port/vfs.h"

// Keeps a linked list of mounts in the interpreter's root state, plus a slot for the
// current-directory mount. A path operation resolves its path to a record and a remaining path,
// then usually calls the matching method on the mounted object, whose result or exception goes
// back to the caller. Two sentinels can take the place of a record, for the bare root and for no
// match, and must be ruled out before its fields are read. Lookup relies on mounting to keep the
// root mount last. Separately, the block-device functions work on a descriptor that
// kl_blockdev_bind must fill first.
static kl_mount_rec_t *kl_vfs_head() { return reinterpret_cast<kl_mount_rec_t *>(kl_state.roots.mount_table); }
// Null means the current directory is the bare root, above all mounts.
static kl_mount_rec_t *kl_vfs_cur() { return reinterpret_cast<kl_mount_rec_t *>(kl_state.roots.mount_cur); }
static void kl_vfs_set_cur(kl_mount_rec_t *m) { kl_state.roots.mount_cur = reinterpret_cast<kl_value_t>(m); }

// The sentinels have no path_len or obj to read, so callers test this before they touch a record's
// fields.
static bool kl_vfs_is_record(kl_mount_rec_t *m) { return m != KL_VFS_ROOT && m != KL_VFS_NONE; }

// The root mount (kept last in the list), or null.
static kl_mount_rec_t *kl_vfs_root_mount() {
    // Mount paths start with '/', so a length of 1 can only be "/" itself.
    for (kl_mount_rec_t *m = kl_vfs_head(); m != nullptr; m = m->next)
        if (m->path_len == 1) return m;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Resolution and forwarding

kl_mount_rec_t *kl_vfs_resolve(const char *path, const char **rest) {
    // The leading slash is skipped for matching, but the root mount must receive the path with it,
    // so the start is kept.
    const char *whole = path;
    if (path[0] == '/') {
        path++;
    } else if (kl_vfs_cur() != nullptr) {
        // Relative paths belong to the current-directory mount unchanged.
        *rest = whole;
        return kl_vfs_cur();
    }
    *rest = nullptr;
    // "/" names the bare root even when a root mount exists; callers that want the root mount look
    // it up themselves.
    if (path[0] == 0) return KL_VFS_ROOT;
    for (kl_mount_rec_t *m = kl_vfs_head(); m != nullptr; m = m->next) {
        // The root mount takes whatever is left over. It matches every path, so it would hide any
        // record placed after it.
        if (m->path_len == 1) {
            *rest = whole;
            return m;
        }
        size_t n = m->path_len - 1;  // the mount path without its '/'
        // Records are tried in list order and the first match wins. A shorter path fails here at
        // its terminator, so path[n] below is read only when n characters really matched.
        if (strncmp(path, m->path + 1, n) != 0) continue;
        // The match must end at a path boundary. For a mount at "/sd", "/sd/a" leaves "/a" and
        // "/sd" leaves "/", while "/sdcard" has 'c' at this position and goes on to the next
        // record.
        if (path[n] == '/') {
            *rest = path + n;
            return m;
        }
        if (path[n] == 0) {
            *rest = "/";
            return m;
        }
    }
    return KL_VFS_NONE;
}

// A str or bytes path's text; anything else is a TypeError.
static const char *kl_vfs_path_text(kl_value_t path) {
    if (!kl_is_str(path) && !kl_is_bytes(path)) kl_throw_type_mismatch(path);
    return kl_str_cstr(path);
}

// Object form of kl_vfs_resolve. The rest is made in the path's own type, so a bytes path reaches
// the file system as bytes; for either sentinel it is KL_NULL and must not be used as text.
kl_mount_rec_t *kl_vfs_resolve_obj(kl_value_t path, kl_value_t *rest) {
    const char *text;
    kl_mount_rec_t *m = kl_vfs_resolve(kl_vfs_path_text(path), &text);
    *rest = KL_NULL;
    if (kl_vfs_is_record(m)) *rest = kl_text_make_raw(kl_type_of(path), text, strlen(text));
    // text points into path's data.
    kl_keep_alive(path);
    return m;
}

kl_value_t kl_vfs_forward_call(kl_mount_rec_t *target, kl_qstr_t method, size_t n, const kl_value_t *args) {
    // Both sentinels are turned into errors before args is looked at, so callers may pass on a
    // KL_NULL rest unchecked.
    if (target == KL_VFS_NONE) kl_throw_os_error(ENODEV);
    if (target == KL_VFS_ROOT) kl_throw_os_error(EPERM);
    // Two slots for the method and its self, then the arguments; n must not exceed 3.
    kl_value_t call[2 + 3];
    kl_method_get(target->obj, method, call);
    for (size_t i = 0; i < n; i++) call[2 + i] = args[i];
    return kl_invoke_method(n, 0, call);
}

// Resolves a path object and forwards one call with the rest as its first
// argument (further arguments follow).
static kl_value_t kl_vfs_forward_path(kl_value_t path, kl_qstr_t method, size_t n_more, const kl_value_t *more) {
    // One slot for the rest and two for further arguments, so n_more must not exceed 2.
    kl_value_t args[3];
    kl_mount_rec_t *m = kl_vfs_resolve_obj(path, &args[0]);
    for (size_t i = 0; i < n_more; i++) args[1 + i] = more[i];
    return kl_vfs_forward_call(m, method, 1 + n_more, args);
}

static kl_value_t kl_vfs_forward_1(kl_value_t path, kl_qstr_t method) {
    return kl_vfs_forward_path(path, method, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Mounting

static constexpr uint8_t kl_vfs_lfs_magic[8] = {0x6C, 0x69, 0x74, 0x74, 0x6C, 0x65, 0x66, 0x73};

// The volume type for a block device: LFS1 or LFS2 by the magic of block 0
// or 1, FAT otherwise (also when the probe raised).
static const kl_type_t *kl_vfs_probe_type(kl_value_t device) {
    // Set inside the guarded block and read after it. A raise leaves that block by a jump, and
    // volatile keeps the value valid across it.
    const kl_type_t *volatile type = &kl_type_VfsFat;
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        // Zeroed because kl_blockdev_bind only adds to flags. block_size stays 0, which is
        // harmless here: kl_blockdev_read_at takes its length directly.
        kl_blockdev_t bdev = {};
        kl_blockdev_bind(&bdev, device);
        for (kl_uint_t block = 0; block < 2; block++) {
            uint8_t buf[44];
            // Reads bytes 8 to 51 of the block, so buf + 32 is byte 40, where the LFS1 test looks,
            // and buf itself is byte 8, where the LFS2 test looks.
            kl_blockdev_read_at(&bdev, block, 8, sizeof(buf), buf);
            if (memcmp(buf + 32, kl_vfs_lfs_magic, 8) == 0) {
                type = &kl_type_VfsLfs1;
                // Leaves by break, not return, so that the guard below is still popped.
                break;
            }
            if (memcmp(buf, kl_vfs_lfs_magic, 8) == 0) {
                type = &kl_type_VfsLfs2;
                break;
            }
        }
        kl_guard_pop();
    }
    return type;
}

// The object and the mount point are positional and required; the two flags can be given by
// keyword only and default to false.
static constinit const kl_argspec_t kl_vfs_mount_args[] = {
    {0, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
    {0, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
    {KLQ_readonly, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = false}},
    {KLQ_mkfs, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = false}},
};

static kl_value_t kl_vfs_mount(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t vals[4];
    kl_args_parse(n, args, kw, 4, kl_vfs_mount_args, vals);
    kl_value_t obj = vals[0].v, point = vals[1].v;
    if (!kl_is_str(point)) kl_throw_type_mismatch(point);
    size_t len;
    const char *text = reinterpret_cast<const char *>(kl_str_data(point, &len));
    // Mount points are absolute: a relative one could never be reached.
    if (len == 0 || text[0] != '/') kl_throw_os_error(EINVAL);

    kl_value_t pair[2];
    // An object with its own mount method is used as the file system directly; kl_method_find
    // leaves null instead of raising when there is none.
    kl_method_find(obj, KLQ_mount, pair);
    if (pair[0] == KL_NULL) {
        // A block device: make a volume object over it.
        const kl_type_t *type = kl_vfs_probe_type(obj);
        if (type == nullptr) kl_throw_os_error(ENODEV);
        // The constructor gets the device as its single argument, and from here on obj is the
        // volume, not the device.
        obj = KL_TYPE_SLOT(type, construct)(type, 1, 0, &obj);
    }

    // The mount point must be free before the file system is asked to mount
    // (a refused mount must not format the device).
    const char *rest;
    kl_mount_rec_t *hit = kl_vfs_resolve(text, &rest);
    bool is_root = len == 1;
    // Resolving "/" never yields a record, so the root mount is searched for directly. For other
    // points a hit on the root mount does not count, since it matches everything. Any other hit
    // does, even for a deeper path: with "/sd" mounted, "/sd/x" is refused.
    bool in_use = is_root ? kl_vfs_root_mount() != nullptr
                          : kl_vfs_is_record(hit) && hit->path_len != 1;
    if (in_use) kl_throw_os_error(EPERM);

    kl_value_t flags[2] = {vals[2].b ? KL_TRUE : KL_FALSE, vals[3].b ? KL_TRUE : KL_FALSE};
    kl_value_t call[4];
    // Looked up afresh because obj may now be the new volume.
    kl_method_get(obj, KLQ_mount, call);
    call[2] = flags[0];
    call[3] = flags[1];
    // If the file system raises here, the table has not been touched and no record is left behind.
    kl_invoke_method(2, 0, call);

    kl_mount_rec_t *rec = static_cast<kl_mount_rec_t *>(kl_mem_alloc(sizeof(kl_mount_rec_t)));
    // The record keeps its own copy of the path, so it does not depend on the caller's string
    // staying alive.
    char *copy = static_cast<char *>(kl_mem_alloc(len + 1));
    text = reinterpret_cast<const char *>(kl_str_data(point, &len));
    memcpy(copy, text, len);
    rec->path = copy;
    rec->path_len = len;
    rec->obj = obj;
    // Insert before the root mount, or at the end.
    kl_mount_rec_t **link = reinterpret_cast<kl_mount_rec_t **>(&kl_state.roots.mount_table);
    while (*link != nullptr && (*link)->path_len != 1) link = &(*link)->next;
    // link points at the table head or at the previous record's next field, so one store handles
    // both an empty and a filled list. With "/a" and "/" mounted, adding "/b" gives "/a", "/b",
    // "/".
    rec->next = *link;
    *link = rec;
    return KL_NONE;
}

void kl_vfs_mount_host_root() {
    kl_value_t args[2] = {kl_vfsposix_make(KL_NULL), kl_qstr_value(KLQ__x2f_)};
    kl_vfs_mount(2, args, nullptr);
    // Must follow the mount, which creates the record found here. Relative paths then go to the
    // host file system unchanged.
    kl_vfs_set_cur(kl_vfs_root_mount());
}

static kl_value_t kl_vfs_umount(kl_value_t target) {
    // The target may be the mounted object itself or the mount path as a str.
    bool by_path = kl_is_str(target);
    for (kl_mount_rec_t **link = reinterpret_cast<kl_mount_rec_t **>(&kl_state.roots.mount_table); *link != nullptr;
         link = &(*link)->next) {
        kl_mount_rec_t *m = *link;
        bool hit = m->obj == target;
        if (!hit && by_path) {
            size_t len;
            const uint8_t *text = kl_str_data(target, &len);
            // The path must equal the one given at mount time; "/sd/" does not match "/sd".
            hit = len == m->path_len && memcmp(text, m->path, len) == 0;
        }
        if (!hit) continue;
        *link = m->next;
        // The current directory must not keep pointing at an unlinked record, so it falls back to
        // the bare root.
        if (kl_vfs_cur() == m) kl_vfs_set_cur(nullptr);
        kl_value_t call[2];
        kl_method_get(m->obj, KLQ_umount, call);
        // Called after unlinking: if the file system raises, the mount is already gone from the
        // table.
        kl_invoke_method(0, 0, call);
        return KL_NONE;
    }
    kl_throw_os_error(EINVAL);
}

// ---------------------------------------------------------------------------
// Directories

static kl_value_t kl_vfs_getcwd() {
    kl_mount_rec_t *m = kl_vfs_cur();
    if (m == nullptr) return kl_qstr_value(KLQ__x2f_);
    kl_value_t call[2];
    kl_method_get(m->obj, KLQ_getcwd, call);
    kl_value_t cwd = kl_invoke_method(0, 0, call);
    // The root mount's own directory is already the full path.
    if (m->path_len == 1) return cwd;
    kl_strbuf_t b;
    kl_strbuf_init(&b, m->path_len + 16);
    kl_strbuf_append(&b, m->path, m->path_len);
    size_t len;
    const uint8_t *text = kl_str_data(cwd, &len);
    // The mount path is put in front of the directory inside it: "/sd" and "/logs" give
    // "/sd/logs". A bare "/" is left out, so the result is "/sd" and not "/sd/".
    if (!(len == 1 && text[0] == '/')) kl_strbuf_append(&b, reinterpret_cast<const char *>(text), len);
    // The string has to be made before the buffer is released.
    kl_value_t r = kl_str_make(b.buf, b.len);
    kl_strbuf_release(&b);
    return r;
}

static kl_value_t kl_vfs_chdir(kl_value_t path) {
    kl_value_t rest;
    kl_mount_rec_t *m = kl_vfs_resolve_obj(path, &rest);
    if (m == KL_VFS_NONE) kl_throw_os_error(ENODEV);
    if (m == KL_VFS_ROOT) {
        kl_mount_rec_t *root = kl_vfs_root_mount();
        if (root != nullptr) {
            kl_value_t slash = kl_qstr_value(KLQ__x2f_);
            // The root mount is sent back to its own "/" too. With no current mount, a relative
            // path such as "x" reaches it without a slash, and it would otherwise look that up in
            // its old directory.
            kl_vfs_forward_call(root, KLQ_chdir, 1, &slash);
        }
        kl_vfs_set_cur(nullptr);
        return KL_NONE;
    }
    kl_vfs_forward_call(m, KLQ_chdir, 1, &rest);
    // Set only after the file system accepted the change; if it raises, the current directory
    // stays where it was.
    kl_vfs_set_cur(m);
    return KL_NONE;
}

// The listing of the bare root: the mount points, then the root mount's own
// listing of "/".
struct kl_vfs_rootlist_t {
    kl_objhead_t base;          // polymorphic iterator
    // Advance function, set to kl_vfs_rootlist_next when the iterator is made.
    kl_iternext_fn next;
    kl_value_t state;           // next record, or the root mount's iterator once switched
    kl_uint_t flags;            // bit 0 names as str, bit 1 switched
};
static_assert(sizeof(kl_vfs_rootlist_t) == 4 * sizeof(kl_value_t));

static kl_value_t kl_vfs_rootlist_next(kl_value_t self) {
    kl_vfs_rootlist_t *it = kl_ptr<kl_vfs_rootlist_t>(self);
    // Once switched, state is no longer a record, so this test must come before the cast below.
    if (it->flags & 2) return kl_iter_next(it->state);
    kl_mount_rec_t *m = reinterpret_cast<kl_mount_rec_t *>(it->state);
    // Reached when there is no root mount, or no mount at all; KL_NULL ends the iteration.
    if (m == nullptr) return KL_NULL;
    // The root mount is last in the table, so all other mount points have been given out by the
    // time of the switch.
    if (m->path_len == 1) {
        // The slash has the type of the caller's path, so the root mount's names come back in the
        // same type as the mount points.
        kl_value_t slash = (it->flags & 1) ? kl_qstr_value(KLQ__x2f_) : kl_bytes_make("/", 1);
        kl_value_t listing = kl_vfs_forward_call(m, KLQ_ilistdir, 1, &slash);
        it->state = kl_iter_open(listing, nullptr);
        // Set only once state holds the opened iterator; if opening raises, the next call still
        // sees a record.
        it->flags |= 2;
        return kl_iter_next(it->state);
    }
    it->state = reinterpret_cast<kl_value_t>(m->next);
    const kl_type_t *type = (it->flags & 1) ? &kl_type_str : &kl_type_bytes;
    // The name goes without its leading '/', followed by the directory mode bit and a zero.
    kl_value_t items[3] = {kl_text_make_raw(type, m->path + 1, m->path_len - 1), kl_small(0x4000), kl_small(0)};
    return kl_tuple_make(3, items);
}

static kl_value_t kl_vfs_ilistdir(size_t n, const kl_value_t *args) {
    kl_value_t path = n > 0 ? args[0] : kl_qstr_value(KLQ_);
    kl_value_t rest;
    kl_mount_rec_t *m = kl_vfs_resolve_obj(path, &rest);
    if (m == KL_VFS_ROOT) {
        kl_value_t obj = kl_new_instance(sizeof(kl_vfs_rootlist_t), &kl_type_polyiter);
        kl_vfs_rootlist_t *it = kl_ptr<kl_vfs_rootlist_t>(obj);
        it->next = kl_vfs_rootlist_next;
        // Starts at the table head; an empty table gives an iterator that ends at once.
        it->state = kl_state.roots.mount_table;
        it->flags = kl_is_str(path) ? 1 : 0;
        return obj;
    }
    return kl_vfs_forward_call(m, KLQ_ilistdir, 1, &rest);
}

static kl_value_t kl_vfs_listdir(size_t n, const kl_value_t *args) {
    kl_value_t iter = kl_iter_open(kl_vfs_ilistdir(n, args), nullptr);
    kl_value_t list = kl_list_make(0, nullptr);
    for (kl_value_t entry; (entry = kl_iter_next(iter)) != KL_NULL;) {
        // Each entry is a tuple with the name first; the other items are dropped.
        kl_value_t first = kl_value_subscript(entry, kl_small(0), KL_MARK);
        kl_list_push(list, first);
    }
    return list;
}

static kl_value_t kl_vfs_mkdir(kl_value_t path) {
    kl_value_t rest;
    kl_mount_rec_t *m = kl_vfs_resolve_obj(path, &rest);
    // The bare root always exists, so this reports EEXIST where the general forwarding would give
    // EPERM.
    if (m == KL_VFS_ROOT) kl_throw_os_error(EEXIST);
    // Only a real record has a rest to examine. An unmatched path has KL_NULL there and is left
    // for kl_vfs_forward_call to reject.
    if (kl_vfs_is_record(m)) {
        size_t len;
        const uint8_t *text = kl_str_data(rest, &len);
        // A rest of "/" is the mount point itself, as for "/sd" with a mount there.
        if (len == 1 && text[0] == '/') kl_throw_os_error(EEXIST);
    }
    return kl_vfs_forward_call(m, KLQ_mkdir, 1, &rest);
}

static kl_value_t kl_vfs_remove(kl_value_t path) { return kl_vfs_forward_1(path, KLQ_remove); }
static kl_value_t kl_vfs_rmdir(kl_value_t path) { return kl_vfs_forward_1(path, KLQ_rmdir); }

static kl_value_t kl_vfs_rename(kl_value_t old_path, kl_value_t new_path) {
    kl_value_t rests[2];
    kl_mount_rec_t *a = kl_vfs_resolve_obj(old_path, &rests[0]);
    kl_mount_rec_t *b = kl_vfs_resolve_obj(new_path, &rests[1]);
    // One file system must own both names, since the call goes to a single object. Two unmatched
    // paths compare equal and get ENODEV from the forwarding instead.
    if (a != b) kl_throw_os_error(EPERM);
    return kl_vfs_forward_call(a, KLQ_rename, 2, rests);
}

// The stat result of the bare root: a directory and nothing else.
static kl_value_t kl_vfs_fixed_tuple(kl_int_t first, kl_int_t last) {
    kl_value_t items[10];
    for (size_t i = 0; i < 10; i++) items[i] = kl_small(0);
    // The caller picks the first and last of the ten slots; the rest stay zero.
    items[0] = kl_small(first);
    items[9] = kl_small(last);
    return kl_tuple_make(10, items);
}

static kl_value_t kl_vfs_stat(kl_value_t path) {
    kl_value_t rest;
    kl_mount_rec_t *m = kl_vfs_resolve_obj(path, &rest);
    // "/" is answered here even when a root mount exists, without asking that mount.
    if (m == KL_VFS_ROOT) return kl_vfs_fixed_tuple(0x4000, 0);
    return kl_vfs_forward_call(m, KLQ_stat, 1, &rest);
}

static kl_value_t kl_vfs_statvfs(kl_value_t path) {
    kl_value_t rest;
    kl_mount_rec_t *m = kl_vfs_resolve_obj(path, &rest);
    if (m == KL_VFS_ROOT) {
        kl_mount_rec_t *root = kl_vfs_root_mount();
        // Without a root mount no file system can be asked, so a fixed answer is given.
        if (root == nullptr) return kl_vfs_fixed_tuple(0, 4096);
        kl_value_t slash = kl_qstr_value(KLQ__x2f_);
        return kl_vfs_forward_call(root, KLQ_statvfs, 1, &slash);
    }
    return kl_vfs_forward_call(m, KLQ_statvfs, 1, &rest);
}

// open(path, mode) of builtins and io, once the integer case is handled.
kl_value_t kl_vfs_open_forward(kl_value_t path, kl_value_t mode) {
    return kl_vfs_forward_path(path, KLQ_open, 1, &mode);
}

// ---------------------------------------------------------------------------
// Import probe

static int kl_vfs_stat_kind(kl_value_t obj, kl_value_t rest) {
    // Starts as "not found" and keeps that value if the stat call raises; volatile makes it
    // readable after the jump out of the guarded block.
    volatile int kind = 0;
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_value_t call[3];
        kl_method_get(obj, KLQ_stat, call);
        call[2] = rest;
        kl_value_t st = kl_invoke_method(1, 0, call);
        // Inside the guard as well, so a stat result that is not indexable or not a number also
        // counts as not found.
        kl_int_t mode = kl_value_to_int(kl_value_subscript(st, kl_small(0), KL_MARK));
        // 1 for a directory, 2 for anything else that exists.
        kind = (mode & 0x4000) ? 1 : 2;
        kl_guard_pop();
    }
    return kind;
}

int kl_vfs_path_kind(const char *path) {
    const char *rest;
    kl_mount_rec_t *m = kl_vfs_resolve(path, &rest);
    // The bare root reports 0 just like a path with no mount, as neither has an object to ask.
    if (!kl_vfs_is_record(m)) return 0;
    const kl_type_t *type = kl_type_of(m->obj);
    // Types with a protocol slot are asked through a direct function call on the raw text. Types
    // flagged as user classes take the stat method below even if they have the slot.
    if (!(type->flags & KL_TF_USER_CLASS) && kl_type_has(type, KL_SLOT_protocol)) {
        const kl_vfs_proto_t *proto = static_cast<const kl_vfs_proto_t *>(KL_TYPE_SLOT(type, protocol));
        return proto->import_stat(m->obj, rest);
    }
    return kl_vfs_stat_kind(m->obj, kl_str_make(rest, strlen(rest)));
}

// ---------------------------------------------------------------------------
// Block-device glue

// Fills a prepared call's method and self; an absent method leaves null
// there unless required (then AttributeError).
static void kl_blockdev_prepare(kl_value_t *call, kl_value_t device, kl_qstr_t name, bool required) {
    if (required) {
        kl_method_get(device, name, call);
    } else {
        kl_method_find(device, name, call);
    }
}

void kl_blockdev_bind(kl_blockdev_t *bdev, kl_value_t device) {
    // A device without readblocks raises here. One without writeblocks still binds, and the null
    // left behind makes later writes return -30.
    kl_blockdev_prepare(bdev->readblocks, device, KLQ_readblocks, true);
    kl_blockdev_prepare(bdev->writeblocks, device, KLQ_writeblocks, false);
    kl_blockdev_prepare(bdev->control, device, KLQ_ioctl, false);
    // Without ioctl, control is used as two pairs: the optional sync method in slots 0 and 1, the
    // required count method in slots 2 and 3. kl_blockdev_control tells the layouts apart by the
    // flag.
    if (bdev->control[0] != KL_NULL) {
        bdev->flags |= KL_BLOCKDEV_HAS_IOCTL;
    } else {
        kl_blockdev_prepare(bdev->control, device, KLQ_sync, false);
        kl_blockdev_prepare(bdev->control + 2, device, KLQ_count, true);
    }
}

// The buffers handed to the device are heap bytearrays holding a copy of the
// data, so a method that keeps its argument never sees freed memory.
static kl_value_t kl_blockdev_call(const kl_value_t *prepared, kl_uint_t block, kl_value_t buffer, bool with_offset,
                                   kl_uint_t offset) {
    // The prepared pair is copied into a new array for each call, so the descriptor can be reused.
    // The fifth slot is passed on only when with_offset raises the argument count to 3.
    kl_value_t call[5] = {prepared[0], prepared[1], kl_int_from_uword(block), buffer, KL_NULL};
    if (with_offset) call[4] = kl_int_from_uword(offset);
    return kl_invoke_method(with_offset ? 3 : 2, 0, call);
}

// A method that returns None counts as success; any other result must be an integer and is the
// status.
static int kl_blockdev_result(kl_value_t r) { return r == KL_NONE ? 0 : (int)kl_value_to_int(r); }

static kl_value_t kl_blockdev_read_into(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t len, uint8_t *buf,
                                        bool with_offset, kl_uint_t offset) {
    kl_value_t arr = kl_array_make(1, len);
    kl_value_t r = kl_blockdev_call(bdev->readblocks, block, arr, with_offset, offset);
    // Copied whatever status the device returned; judging r is up to the caller. If the device
    // raises, buf is left untouched. buf must have room for len bytes.
    memcpy(buf, kl_ptr<kl_array_rec_t>(arr)->items, len);
    return r;
}

int kl_blockdev_read(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t count, uint8_t *buf) {
    // Whole-block form: the device's return value is ignored, so a failure shows only as an
    // exception. Binding does not set block_size, so the user must do so first; 2 blocks of 512
    // read 1024 bytes.
    kl_blockdev_read_into(bdev, block, count * bdev->block_size, buf, false, 0);
    return 0;
}

int kl_blockdev_read_at(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t offset, kl_uint_t len, uint8_t *buf) {
    // Unlike the whole-block form, this passes the device's status on.
    return kl_blockdev_result(kl_blockdev_read_into(bdev, block, len, buf, true, offset));
}

int kl_blockdev_write(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t count, const uint8_t *buf) {
    // Without a writeblocks method nothing is called and the caller gets a negative status, not an
    // exception.
    if (bdev->writeblocks[0] == KL_NULL) return -30;
    kl_blockdev_call(bdev->writeblocks, block, kl_bytearray_copy(count * bdev->block_size, buf), false, 0);
    return 0;
}

int kl_blockdev_write_at(kl_blockdev_t *bdev, kl_uint_t block, kl_uint_t offset, kl_uint_t len, const uint8_t *buf) {
    if (bdev->writeblocks[0] == KL_NULL) return -30;
    return kl_blockdev_result(
        kl_blockdev_call(bdev->writeblocks, block, kl_bytearray_copy(len, buf), true, offset));
}

kl_value_t kl_blockdev_control(kl_blockdev_t *bdev, kl_uint_t request, kl_uint_t arg) {
    // A device with ioctl gets every request unchanged, and its answer is returned as it is.
    if (bdev->flags & KL_BLOCKDEV_HAS_IOCTL) {
        kl_value_t call[4] = {bdev->control[0], bdev->control[1], kl_small((kl_int_t)request), kl_small((kl_int_t)arg)};
        return kl_invoke_method(2, 0, call);
    }
    if (request == KL_BLOCKDEV_SYNC) {
        // sync is optional on such a device; without it the request succeeds and does nothing.
        if (bdev->control[0] != KL_NULL) {
            kl_value_t call[2] = {bdev->control[0], bdev->control[1]};
            kl_invoke_method(0, 0, call);
        }
        return KL_NONE;
    }
    if (request == KL_BLOCKDEV_BLOCK_COUNT) {
        // No null check is needed, because binding raises when both ioctl and count are absent.
        kl_value_t call[2] = {bdev->control[2], bdev->control[3]};
        return kl_invoke_method(0, 0, call);
    }
    // Any other request is ignored on a device without ioctl, so callers must be ready for None.
    return KL_NONE;
}

// ---------------------------------------------------------------------------

KL_CFUNC_VAR(kl_vfs_mount_obj, 2, 2, kl_vfs_mount);
KL_CFUNC_1(kl_vfs_umount_obj, kl_vfs_umount);
KL_CFUNC_0(kl_vfs_getcwd_obj, kl_vfs_getcwd);
KL_CFUNC_1(kl_vfs_chdir_obj, kl_vfs_chdir);
// The path may be left out here and in listdir, which hands its arguments on to kl_vfs_ilistdir.
KL_CFUNC_VAR(kl_vfs_ilistdir_obj, 0, 1, kl_vfs_ilistdir);
KL_CFUNC_VAR(kl_vfs_listdir_obj, 0, 1, kl_vfs_listdir);
KL_CFUNC_1(kl_vfs_mkdir_obj, kl_vfs_mkdir);
KL_CFUNC_1(kl_vfs_remove_obj, kl_vfs_remove);
KL_CFUNC_2(kl_vfs_rename_obj, kl_vfs_rename);
KL_CFUNC_1(kl_vfs_rmdir_obj, kl_vfs_rmdir);
KL_CFUNC_1(kl_vfs_stat_obj, kl_vfs_stat);
KL_CFUNC_1(kl_vfs_statvfs_obj, kl_vfs_statvfs);
