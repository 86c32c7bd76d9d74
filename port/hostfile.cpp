// Host files: FileIO and TextIOWrapper over a host descriptor, the standard
// streams, open(), and the buffered source reader over a stream.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/stream.h"
#include "core/msg.h"
#include "compiler/reader.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "port/port.h"

static kl_posixfile_obj_t *kl_posixfile_rec(kl_value_t obj) { return kl_ptr<kl_posixfile_obj_t>(obj); }

[[noreturn]] static void kl_posixfile_closed() {
    kl_throw_value_error(KL_MSG("I/O operation on closed file"));
}

static int kl_posixfile_fd(kl_value_t obj) {
    int fd = kl_posixfile_rec(obj)->fd;
    if (fd < 0) kl_posixfile_closed();
    return fd;
}

// ---------------------------------------------------------------------------
// Opening

kl_value_t kl_posixfile_open(const kl_type_t *default_type, kl_value_t path, kl_value_t mode) {
    const kl_type_t *type = default_type;
    int access = O_RDONLY, extra = 0;
    size_t mlen;
    const uint8_t *m = kl_str_data(mode, &mlen);
    for (size_t i = 0; i < mlen; i++) {
        switch (m[i]) {
            case 'r': access = O_RDONLY; break;
            case 'w': access = O_WRONLY; extra |= O_CREAT | O_TRUNC; break;
            case 'a': access = O_WRONLY; extra |= O_CREAT | O_APPEND; break;
            // Exclusive creation: fails when the file exists.
            case 'x': access = O_WRONLY; extra |= O_CREAT | O_EXCL; break;
            case '+': access = O_RDWR; break;
            case 'b': type = &kl_type_FileIO; break;
            case 't': type = &kl_type_TextIOWrapper; break;
            default: break;
        }
    }
    int fd;
    if (kl_is_small(path)) {
        fd = (int)kl_small_get(path);
    } else {
        const char *name = kl_str_cstr(path);
        for (;;) {
            fd = open(name, access | extra | O_CLOEXEC, 0644);
            if (fd >= 0) break;
            int err = errno;
            if (err != EINTR) kl_throw_os_error(err);
            kl_pending_run(1);
        }
    }
    // Files are closed when the collector finds them unreachable.
    kl_value_t obj = kl_new_instance_final(sizeof(kl_posixfile_obj_t), type);
    kl_posixfile_obj_t *f = kl_posixfile_rec(obj);
    f->fd = fd;
    if (!kl_is_small(path) && (access == O_RDONLY || access == O_RDWR)) f->rstate = KL_READAHEAD_MAYBE;
    if (!kl_is_small(path) && access != O_RDONLY) f->wstate = KL_READAHEAD_MAYBE;
    return obj;
}

// open(file, mode="r", buffering=-1, encoding=None): buffering and encoding
// are accepted and ignored. A path goes to the file-system layer; an integer
// wraps that descriptor.
static constinit const kl_argspec_t kl_io_open_args[] = {
    {KLQ_file, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
    {KLQ_mode, KL_ARG_OBJ, 0, {.v = kl_qstr_value(KLQ_r)}},
    {KLQ_buffering, KL_ARG_OBJ, 0, {.v = kl_small(-1)}},
    {KLQ_encoding, KL_ARG_OBJ, 0, {.v = KL_NONE}},
};

kl_value_t kl_io_open(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t vals[4];
    kl_args_parse(n, args, kw, 4, kl_io_open_args, vals);
    kl_value_t file = vals[0].v, mode = vals[1].v;
    if (!kl_is_str(mode)) kl_throw_type_mismatch(mode);
    if (kl_is_small(file)) return kl_posixfile_open(&kl_type_TextIOWrapper, file, mode);
    if (!kl_is_str(file) && !kl_is_bytes(file))
        kl_throw_type_error(KL_MSG("file name must be str or bytes"));
    return kl_vfs_open_forward(file, mode);
}

KL_CFUNC_VAR(kl_io_open_obj, 0, 4, kl_io_open);

// ---------------------------------------------------------------------------
// The stream protocol over a descriptor

static kl_uint_t kl_posixfile_read_fd(int fd, void *buf, kl_uint_t size, int *errcode) {
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0) return (kl_uint_t)n;
        if (errno != EINTR) {
            *errcode = errno;
            return KL_STREAM_ERROR;
        }
        kl_pending_run(1);
    }
}

// Bytes of read-ahead not yet given out. The counts are read once and
// checked, since a thread racing on the same file may change them.
static size_t kl_readahead_held(const kl_posixfile_obj_t *f, size_t *pos) {
    size_t p = f->rpos, l = f->rlen;
    *pos = p;
    return l > p && l <= KL_READAHEAD_SIZE ? l - p : 0;
}

// Puts the descriptor back at the file's position: the read-ahead not given
// out is dropped and the descriptor moved back over it. Done before every
// operation other than a read.
static void kl_readahead_drop(kl_posixfile_obj_t *f) {
    size_t pos;
    size_t held = kl_readahead_held(f, &pos);
    f->rpos = f->rlen = 0;
    if (held != 0 && f->fd >= 0) lseek(f->fd, -(off_t)held, SEEK_CUR);
}

// ---------------------------------------------------------------------------
// Write-behind

// Set once any file has held writes back: only then does the exit walk the
// heap for files to flush.
static constinit bool kl_writebehind_used = false;

static void kl_wb_lock(kl_posixfile_obj_t *f) {
    while (__atomic_exchange_n(&f->wlock, 1, __ATOMIC_ACQUIRE) != 0) sched_yield();
}
static void kl_wb_unlock(kl_posixfile_obj_t *f) { __atomic_store_n(&f->wlock, 0, __ATOMIC_RELEASE); }

// Writes out the held bytes, with the lock held; 0, or the errno of a failed
// write, with what was not written kept at the buffer's start. On EINTR the
// lock is let go while pending events run (they may write to this file), so
// the unwritten rest is moved to the front first: whoever takes the lock
// meanwhile sees only bytes still to go. At exit no events run.
static int kl_wb_flush_locked(kl_posixfile_obj_t *f, bool run_pending) {
    size_t done = 0;
    for (;;) {
        size_t len = f->wlen;
        if (done >= len) break;
        ssize_t n = f->fd >= 0 ? write(f->fd, f->wbuf + done, len - done) : -1;
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        int err = n == 0 ? EIO : f->fd < 0 ? EBADF : errno;
        memmove(f->wbuf, f->wbuf + done, len - done);
        f->wlen = (uint16_t)(len - done);
        done = 0;
        if (err != EINTR) return err;
        if (run_pending) {
            kl_wb_unlock(f);
            kl_pending_run(1);
            kl_wb_lock(f);
        }
    }
    f->wlen = 0;
    return 0;
}

// Writes out what the file holds back, before any operation other than a
// write; 0 or the errno of the failed write.
static int kl_wb_flush(kl_posixfile_obj_t *f) {
    if (__atomic_load_n(&f->wlen, __ATOMIC_RELAXED) == 0) return 0;
    kl_wb_lock(f);
    int err = kl_wb_flush_locked(f, true);
    kl_wb_unlock(f);
    return err;
}

// A new read-ahead or write-behind buffer of size bytes for a file opened by
// path whose buffering is still undecided. Only a regular file is buffered,
// where that changes nothing another user of the file could see (a pipe,
// terminal or device is read and written as asked): for anything else the
// state becomes NEVER. Null also when there is no room now (or the heap is
// locked): that read or write goes straight to the descriptor and a later
// one tries again.
template <typename S>
static uint8_t *kl_buffer_start(S *state, int fd, size_t size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *state = KL_READAHEAD_NEVER;
        return nullptr;
    }
    return static_cast<uint8_t *>(kl_mem_try_alloc(size));
}

// The write-behind buffer, or null when this file's writes go straight to
// the descriptor (not a regular file, or not opened by path for writing).
static uint8_t *kl_wb_buf(kl_posixfile_obj_t *f) {
    if (f->wstate == KL_READAHEAD_ON) return f->wbuf;
    if (f->wstate != KL_READAHEAD_MAYBE) return nullptr;
    uint8_t *buf = kl_buffer_start(&f->wstate, f->fd, KL_WRITEBEHIND_SIZE);
    if (buf == nullptr) return nullptr;
    kl_wb_lock(f);
    // Another thread may have set one up meanwhile; the loser's block is
    // left to the collector.
    if (f->wstate == KL_READAHEAD_MAYBE) {
        f->wbuf = buf;
        f->wstate = KL_READAHEAD_ON;
    }
    kl_wb_unlock(f);
    kl_writebehind_used = true;
    return f->wstate == KL_READAHEAD_ON ? f->wbuf : nullptr;
}

static void kl_wb_flush_at_exit(void *head) {
    kl_posixfile_obj_t *f = static_cast<kl_posixfile_obj_t *>(head);
    if (f->base.type != &kl_type_FileIO && f->base.type != &kl_type_TextIOWrapper) return;
    if (f->wlen == 0) return;
    kl_wb_lock(f);
    kl_wb_flush_locked(f, false);
    kl_wb_unlock(f);
}

void kl_posixfile_flush_all() {
    if (kl_writebehind_used) kl_heap_each_final(kl_wb_flush_at_exit);
}

// The read-ahead buffer, or null when small reads of this file go straight
// to the descriptor. Callers keep the pointer they got: a close from another
// thread drops the file's own pointer, and the collector keeps the block for
// as long as a caller holds it.
static uint8_t *kl_readahead_buf(kl_posixfile_obj_t *f) {
    if (f->rstate == KL_READAHEAD_ON) return f->rbuf;
    if (f->rstate != KL_READAHEAD_MAYBE) return nullptr;
    uint8_t *buf = kl_buffer_start(&f->rstate, f->fd, KL_READAHEAD_SIZE);
    if (buf == nullptr) return nullptr;
    f->rbuf = buf;
    f->rstate = KL_READAHEAD_ON;
    return buf;
}

// The bytes held at *pos, refilling an empty read-ahead first; 0 at the end
// of the file, all ones on an error.
static kl_uint_t kl_readahead_get(kl_posixfile_obj_t *f, uint8_t *buf, size_t *pos, int *errcode) {
    size_t held = kl_readahead_held(f, pos);
    if (held != 0) return held;
    kl_uint_t n = kl_posixfile_read_fd(f->fd, buf, KL_READAHEAD_SIZE, errcode);
    if (n == KL_STREAM_ERROR) return n;
    f->rpos = 0;
    f->rlen = (uint16_t)n;
    *pos = 0;
    return n;
}

// A read of at least this many bytes with nothing held goes straight to the
// caller's buffer.
constexpr kl_uint_t KL_READAHEAD_DIRECT = 1024;

// Writes out held-back bytes before a read; false with *errcode set when that
// fails.
static inline bool kl_wb_before_read(kl_posixfile_obj_t *f, int *errcode) {
    if (__atomic_load_n(&f->wlen, __ATOMIC_RELAXED) == 0) return true;
    int err = kl_wb_flush(f);
    if (err == 0) return true;
    *errcode = err;
    return false;
}

kl_uint_t kl_posixfile_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    int fd = kl_posixfile_fd(obj);
    kl_posixfile_obj_t *f = kl_posixfile_rec(obj);
    if (!kl_wb_before_read(f, errcode)) return KL_STREAM_ERROR;
    size_t pos;
    // A large read with nothing held needs no read-ahead: a file read in
    // large blocks never sets one up.
    if (size >= KL_READAHEAD_DIRECT && kl_readahead_held(f, &pos) == 0) return kl_posixfile_read_fd(fd, buf, size, errcode);
    uint8_t *ahead = size != 0 ? kl_readahead_buf(f) : nullptr;
    if (ahead == nullptr) return kl_posixfile_read_fd(fd, buf, size, errcode);
    kl_uint_t held = kl_readahead_get(f, ahead, &pos, errcode);
    if (held == KL_STREAM_ERROR || held == 0) return held;
    size_t take = held < size ? held : (size_t)size;
    memcpy(buf, ahead + pos, take);
    f->rpos = (uint16_t)(pos + take);
    return take;
}

const uint8_t *kl_posixfile_peek(kl_value_t obj, size_t *len, int *errcode) {
    kl_posixfile_fd(obj);
    kl_posixfile_obj_t *f = kl_posixfile_rec(obj);
    *len = 0;
    *errcode = 0;
    if (!kl_wb_before_read(f, errcode)) return nullptr;
    uint8_t *ahead = kl_readahead_buf(f);
    if (ahead == nullptr) return nullptr;
    size_t pos;
    kl_uint_t held = kl_readahead_get(f, ahead, &pos, errcode);
    if (held == KL_STREAM_ERROR || held == 0) return nullptr;
    *len = held;
    return ahead + pos;
}

bool kl_posixfile_has_readahead(kl_value_t obj) {
    return kl_posixfile_rec(obj)->rstate == KL_READAHEAD_ON;
}

void kl_posixfile_consume(kl_value_t obj, size_t n) {
    kl_posixfile_obj_t *f = kl_posixfile_rec(obj);
    size_t pos;
    size_t held = kl_readahead_held(f, &pos);
    f->rpos = (uint16_t)(pos + (n < held ? n : held));
}

// Writes everything it is given: a short write (a pipe, a signal) continues
// with the rest. An error after some bytes were written reports those bytes;
// the next call reports the error.
// A write shorter than the write-behind buffer is held back in it; the
// bytes held go out when the next one does not fit.
kl_uint_t kl_posixfile_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    int fd = kl_posixfile_fd(obj);
    kl_posixfile_obj_t *f = kl_posixfile_rec(obj);
    kl_readahead_drop(f);
    if (size < KL_WRITEBEHIND_SIZE && f->wstate != KL_READAHEAD_NEVER && size != 0) {
        if (kl_wb_buf(f) != nullptr) {
            kl_wb_lock(f);
            if (f->fd < 0) {
                kl_wb_unlock(f);
                kl_posixfile_closed();
            }
            if (f->wlen + size > KL_WRITEBEHIND_SIZE) {
                int err = kl_wb_flush_locked(f, true);
                if (err != 0) {
                    kl_wb_unlock(f);
                    *errcode = err;
                    return KL_STREAM_ERROR;
                }
            }
            memcpy(f->wbuf + f->wlen, buf, size);
            f->wlen = (uint16_t)(f->wlen + size);
            kl_wb_unlock(f);
            return size;
        }
    }
    // A large write goes straight out, after what is held.
    int err = kl_wb_flush(f);
    if (err != 0) {
        *errcode = err;
        return KL_STREAM_ERROR;
    }
    const char *p = static_cast<const char *>(buf);
    kl_uint_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n > 0) {
            done += (kl_uint_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            kl_pending_run(1);
            continue;
        }
        if (done != 0) break;
        if (n == 0) return 0;
        *errcode = errno;
        return KL_STREAM_ERROR;
    }
    return done;
}

kl_uint_t kl_posixfile_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_posixfile_obj_t *f = kl_posixfile_rec(obj);
    if (request == KL_IOCTL_CLOSE) {
        // What is held back goes out first; the file is closed even when
        // that fails, and the failure is reported.
        kl_wb_lock(f);
        int err = f->wlen != 0 ? kl_wb_flush_locked(f, true) : 0;
        f->wlen = 0;
        f->wbuf = nullptr;
        f->wstate = KL_READAHEAD_NEVER;
        if (f->fd >= 0) {
            close(f->fd);
            f->fd = -1;
        }
        kl_wb_unlock(f);
        // The buffer is left to the collector: another thread may be reading
        // from it still.
        f->rbuf = nullptr;
        f->rpos = f->rlen = 0;
        f->rstate = KL_READAHEAD_NEVER;
        if (err != 0) {
            *errcode = err;
            return KL_STREAM_ERROR;
        }
        return 0;
    }
    int fd = kl_posixfile_fd(obj);
    // Every other request sees the file with what it holds back written.
    if (int err = kl_wb_flush(f); err != 0) {
        *errcode = err;
        return KL_STREAM_ERROR;
    }
    switch (request) {
        case KL_IOCTL_SEEK: {
            kl_stream_seek_t *s = reinterpret_cast<kl_stream_seek_t *>(arg);
            // A relative seek counts from the file's position, not from the
            // descriptor's read ahead of it.
            kl_readahead_drop(f);
            off_t r = lseek(fd, (off_t)s->offset, s->whence);
            if (r < 0) {
                *errcode = errno;
                return KL_STREAM_ERROR;
            }
            s->offset = (int64_t)r;
            return 0;
        }
        case KL_IOCTL_GET_FD:
            // Whoever uses the descriptor itself finds it at the file's position.
            kl_readahead_drop(f);
            return (kl_uint_t)fd;
        case KL_IOCTL_FLUSH:
            for (;;) {
                if (fsync(fd) == 0) return 0;
                int err = errno;
                if (err == EINTR) {
                    kl_pending_run(1);
                    continue;
                }
                // Terminals and pipes cannot be synced; for the standard
                // streams that is not a failure.
                if (err == EINVAL && fd <= 2) return 0;
                *errcode = err;
                return KL_STREAM_ERROR;
            }
        default:
            *errcode = KL_EINVAL;
            return KL_STREAM_ERROR;
    }
}

// ---------------------------------------------------------------------------
// Python side

static kl_value_t kl_posixfile_fileno(kl_value_t self) {
    int fd = kl_posixfile_fd(self);
    kl_readahead_drop(kl_posixfile_rec(self));
    if (int err = kl_wb_flush(kl_posixfile_rec(self)); err != 0) kl_throw_os_error(err);
    return kl_small(fd);
}

static void kl_posixfile_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<io.%q %d>", (kl_qstr_t)kl_type_of(obj)->name, (int)kl_posixfile_rec(obj)->fd);
}

KL_CFUNC_1(kl_posixfile_fileno_obj, kl_posixfile_fileno);

static constinit const kl_hashmap_slot_t kl_posixfile_member_table[] = {
    KL_MEMBER(KLQ_fileno, kl_posixfile_fileno_obj),
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_readlines, kl_stream_readlines_obj),
    KL_MEMBER(KLQ_write, kl_stream_write_obj),
    KL_MEMBER(KLQ_seek, kl_stream_seek_obj),
    KL_MEMBER(KLQ_tell, kl_stream_tell_obj),
    KL_MEMBER(KLQ_flush, kl_stream_flush_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
    KL_MEMBER(KLQ___del__, kl_stream_close_obj),
    KL_MEMBER(KLQ___enter__, kl_stream_enter_obj),
    KL_MEMBER(KLQ___exit__, kl_stream_exit_obj),
};
static constinit const kl_dict_rec_t kl_posixfile_members = KL_CONST_DICT_INIT(kl_posixfile_member_table);

static constinit const kl_stream_ops_t kl_fileio_ops = {kl_posixfile_read, kl_posixfile_write,
                                                        kl_posixfile_ioctl, 0};
static constinit const kl_stream_ops_t kl_textio_ops = {kl_posixfile_read, kl_posixfile_write,
                                                        kl_posixfile_ioctl, 1};

// `buffer` of the three standard streams gives the binary file on the same
// descriptor; every other attribute goes on to the method table.
static void kl_textio_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] == KL_NULL && attr == KLQ_buffer) {
        const kl_posixfile_obj_t *f = kl_posixfile_rec(obj);
        if (f == &kl_sys_stdin_obj) {
            dest[0] = kl_obj(&kl_sys_stdin_buffer_obj);
            return;
        }
        if (f == &kl_sys_stdout_obj) {
            dest[0] = kl_obj(&kl_sys_stdout_buffer_obj);
            return;
        }
        if (f == &kl_sys_stderr_obj) {
            dest[0] = kl_obj(&kl_sys_stderr_buffer_obj);
            return;
        }
    }
    dest[1] = KL_MARK;
}

KL_TYPE(kl_type_FileIO, KLQ_FileIO, KL_TF_ITER_STREAM, (print, kl_posixfile_print),
        (protocol, &kl_fileio_ops), (members, &kl_posixfile_members));
KL_TYPE(kl_type_TextIOWrapper, KLQ_TextIOWrapper, KL_TF_ITER_STREAM, (print, kl_posixfile_print),
        (attribute, kl_textio_attr), (protocol, &kl_textio_ops), (members, &kl_posixfile_members));

constinit kl_posixfile_obj_t kl_sys_stdin_obj = {{&kl_type_TextIOWrapper}, 0};
constinit kl_posixfile_obj_t kl_sys_stdout_obj = {{&kl_type_TextIOWrapper}, 1};
constinit kl_posixfile_obj_t kl_sys_stderr_obj = {{&kl_type_TextIOWrapper}, 2};
constinit kl_posixfile_obj_t kl_sys_stdin_buffer_obj = {{&kl_type_FileIO}, 0};
constinit kl_posixfile_obj_t kl_sys_stdout_buffer_obj = {{&kl_type_FileIO}, 1};
constinit kl_posixfile_obj_t kl_sys_stderr_buffer_obj = {{&kl_type_FileIO}, 2};

// ---------------------------------------------------------------------------
// Source reader over a stream

struct kl_vfs_reader_t {
    kl_value_t file;
    uint8_t pos;
    uint8_t len;        // bytes held
    uint8_t size;       // buffer size
    uint8_t buf[];
};

static bool kl_vfs_reader_fill(kl_vfs_reader_t *r) {
    int err;
    kl_uint_t n = kl_stream_transfer(r->file, r->buf, r->size, &err, KL_STREAM_RW_READ);
    if (err != 0) return false;
    r->len = (uint8_t)n;
    r->pos = 0;
    return true;
}

static int32_t kl_vfs_reader_byte(void *data) {
    kl_vfs_reader_t *r = static_cast<kl_vfs_reader_t *>(data);
    if (r->pos >= r->len) {
        // A short buffer was the last one.
        if (r->len < r->size) return -1;
        if (!kl_vfs_reader_fill(r) || r->len == 0) {
            r->len = 0;
            return -1;
        }
    }
    return r->buf[r->pos++];
}

static void kl_vfs_reader_close(void *data) {
    kl_vfs_reader_t *r = static_cast<kl_vfs_reader_t *>(data);
    kl_stream_close_method(r->file);
    kl_mem_release(r);
}

void kl_vfs_reader_open(kl_byte_source_t *src, kl_qstr_t filename) {
    kl_value_t file = kl_vfs_open_forward(kl_qstr_value(filename), kl_qstr_value(KLQ_rb));
    const kl_stream_ops_t *ops = kl_stream_ops_of(file, KL_STREAM_NEED_READ);
    size_t size = 53;
    int err = 0;
    kl_uint_t pref = ops->ioctl != nullptr ? ops->ioctl(file, KL_IOCTL_GET_BUFFER_SIZE, 0, &err) : 0;
    if (pref != 0 && pref != KL_STREAM_ERROR) size = pref < 21 ? 21 : pref > 255 ? 255 : pref;
    kl_vfs_reader_t *r = static_cast<kl_vfs_reader_t *>(kl_mem_alloc(sizeof(kl_vfs_reader_t) + size));
    r->file = file;
    r->size = (uint8_t)size;
    kl_uint_t n = kl_stream_transfer(file, r->buf, size, &err, KL_STREAM_RW_READ);
    if (err != 0) {
        kl_stream_close_method(file);
        kl_throw_os_error(err);
    }
    r->len = (uint8_t)n;
    r->pos = 0;
    src->data = r;
    src->read_byte = kl_vfs_reader_byte;
    src->close = kl_vfs_reader_close;
}
