// The stream protocol shared by every file-like object (host files, sockets,
// in-memory streams, the extension modules' streams), the Python methods
// built on it, the in-memory StringIO/BytesIO streams, IOBase, and the host's
// files and file system (FileIO, TextIOWrapper, VfsPosix) with the standard
// streams that sys holds.
#pragma once

#include "kelbo.h"

// ---------------------------------------------------------------------------
// The protocol record, reached through a type's protocol slot. Counts and the
// error value are unsigned words; KL_STREAM_ERROR (all ones) is a failure
// whose errno value was stored through errcode. A null slot means the
// direction is not supported.

typedef kl_uint_t (*kl_stream_read_fn)(kl_value_t obj, void *buf, kl_uint_t size, int *errcode);
typedef kl_uint_t (*kl_stream_write_fn)(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode);
typedef kl_uint_t (*kl_stream_ioctl_fn)(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode);

struct kl_stream_ops_t {
    kl_stream_read_fn read;
    kl_stream_write_fn write;
    kl_stream_ioctl_fn ioctl;
    kl_uint_t is_text;          // 1: reads give str; 0: reads give bytes
};

constexpr kl_uint_t KL_STREAM_ERROR = ~(kl_uint_t)0;

// errno values the stream layer itself produces.
enum : int { KL_EAGAIN = 11, KL_EINVAL = 22, KL_EFBIG = 27 };

// Ioctl requests.
enum : kl_uint_t {
    KL_IOCTL_FLUSH = 1,
    KL_IOCTL_SEEK = 2,              // argument: kl_stream_seek_t *
    KL_IOCTL_POLL = 3,              // argument: poll flags asked for
    KL_IOCTL_CLOSE = 4,
    KL_IOCTL_GET_MODE = 8,
    KL_IOCTL_SET_MODE = 9,
    KL_IOCTL_GET_FD = 10,
    KL_IOCTL_GET_BUFFER_SIZE = 11,
};

// Poll flags; the last three are reported whether asked for or not.
enum : kl_uint_t {
    KL_POLL_READABLE = 0x01,
    KL_POLL_WRITABLE = 0x04,
    KL_POLL_ERROR = 0x08,
    KL_POLL_HANGUP = 0x10,
    KL_POLL_INVALID = 0x20,
};

// Argument record of the seek request: the relative offset in, the new
// absolute position out.
struct kl_stream_seek_t {
    int64_t offset;
    int32_t whence;             // 0 start, 1 current position, 2 end
};

// Slots kl_stream_ops_of must find.
enum : unsigned { KL_STREAM_NEED_READ = 1, KL_STREAM_NEED_WRITE = 2, KL_STREAM_NEED_IOCTL = 4 };
// Flags of kl_stream_transfer.
enum : unsigned { KL_STREAM_RW_READ = 0, KL_STREAM_RW_ONCE = 1, KL_STREAM_RW_WRITE = 2 };

const kl_stream_ops_t *kl_stream_ops_of(kl_value_t obj, unsigned flags);
kl_uint_t kl_stream_transfer(kl_value_t obj, void *buf, kl_uint_t size, int *errcode, unsigned flags);
// The written count as a small int; None when the stream would block;
// OSError for other errors.
kl_value_t kl_stream_write(kl_value_t obj, const void *buf, size_t len);
kl_value_t kl_stream_close_method(kl_value_t obj);
// Next-item function of line-iterating stream types.
kl_value_t kl_stream_line_next(kl_value_t obj);

// POSIX-style calls for engines that do their I/O through a stream: the
// error value goes to the thread's errno. An object without the stream
// protocol raises TypeError.
kl_int_t kl_stream_posix_read(kl_value_t obj, void *buf, size_t len);
kl_int_t kl_stream_posix_write(kl_value_t obj, const void *buf, size_t len);
int64_t kl_stream_posix_lseek(kl_value_t obj, int64_t offset, int whence);
int kl_stream_posix_fsync(kl_value_t obj);

// The shared Python methods (argument arrays include self).
kl_value_t kl_stream_read_method(size_t n, const kl_value_t *args);
kl_value_t kl_stream_readinto_method(size_t n, const kl_value_t *args);
kl_value_t kl_stream_readline_method(size_t n, const kl_value_t *args);
kl_value_t kl_stream_readlines_method(kl_value_t self);
kl_value_t kl_stream_write_method(size_t n, const kl_value_t *args);
kl_value_t kl_stream_seek_method(size_t n, const kl_value_t *args);
kl_value_t kl_stream_tell_method(kl_value_t self);
kl_value_t kl_stream_flush_method(kl_value_t self);
kl_value_t kl_stream_exit_method(size_t n, const kl_value_t *args);
kl_value_t kl_stream_ioctl_method(size_t n, const kl_value_t *args);

// Their function records, for the method tables of other stream types.
struct kl_cfunc_var_t;
struct kl_cfunc_fixed_t;
extern const kl_cfunc_var_t kl_stream_read_obj, kl_stream_readinto_obj, kl_stream_readline_obj,
    kl_stream_write_obj, kl_stream_seek_obj, kl_stream_exit_obj, kl_stream_ioctl_obj;
extern const kl_cfunc_fixed_t kl_stream_readlines_obj, kl_stream_tell_obj, kl_stream_flush_obj,
    kl_stream_close_obj, kl_stream_enter_obj;

// ---------------------------------------------------------------------------
// StringIO, BytesIO and IOBase

// The record of both StringIO and BytesIO. While ref_obj is set, vstr is a
// fixed builder over that str or bytes object's data; the first write copies.
struct kl_stringio_t {
    kl_objhead_t base;
    kl_strbuf_t *vstr;          // null once closed
    size_t pos;
    kl_value_t ref_obj;
};

extern const kl_type_t kl_type_StringIO, kl_type_BytesIO, kl_type_IOBase;

kl_value_t kl_stringio_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
void kl_stringio_print(const kl_printer_t *printer, kl_value_t obj, int kind);
kl_uint_t kl_stringio_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode);
kl_uint_t kl_stringio_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode);
kl_uint_t kl_stringio_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode);
kl_value_t kl_stringio_getvalue(kl_value_t self);

kl_value_t kl_iobase_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_uint_t kl_iobase_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode);
kl_uint_t kl_iobase_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode);
kl_uint_t kl_iobase_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode);

// ---------------------------------------------------------------------------
// Host files

// FileIO (binary) and TextIOWrapper (text) over a host descriptor.
struct kl_posixfile_obj_t {
    kl_objhead_t base;
    int32_t fd;                 // -1 once closed
    // Read-ahead of a regular file opened by path: small reads are served
    // from rbuf[rpos, rlen), filled by one large read. The descriptor's own
    // position is rlen - rpos bytes ahead of the file's position while any
    // is held; every other operation first gives those bytes back.
    uint16_t rpos, rlen;
    uint32_t rstate;            // KL_READAHEAD_*
    // Write-behind of a regular file opened by path for writing: writes
    // shorter than the buffer gather in wbuf[0, wlen) and go out in one
    // write when it is full and before every other operation on the file
    // (read, seek, tell, fileno, flush, close, and at exit). wlock guards
    // the buffer against other threads writing to the same file.
    uint16_t wlen;
    uint8_t wstate;             // KL_READAHEAD_* values, for writes
    uint8_t wlock;
    uint8_t *rbuf;
    uint8_t *wbuf;
};

enum : uint32_t {
    KL_READAHEAD_NEVER = 0,     // descriptors wrapped by number, the standard streams
    KL_READAHEAD_MAYBE = 1,     // opened by path; decided on the first small read
    KL_READAHEAD_ON = 2,
};
constexpr size_t KL_READAHEAD_SIZE = 8192;
constexpr size_t KL_WRITEBEHIND_SIZE = 8192;

extern const kl_type_t kl_type_FileIO, kl_type_TextIOWrapper;

// sys.stdin, sys.stdout and sys.stderr (text, descriptors 0, 1, 2) and the
// binary files their `buffer` attribute gives.
extern kl_posixfile_obj_t kl_sys_stdin_obj, kl_sys_stdout_obj, kl_sys_stderr_obj;
extern kl_posixfile_obj_t kl_sys_stdin_buffer_obj, kl_sys_stdout_buffer_obj, kl_sys_stderr_buffer_obj;

// Opens a host file (path str/bytes, or an integer descriptor to wrap) with a
// mode text; default_type is the type when the mode has neither 'b' nor 't'.
kl_value_t kl_posixfile_open(const kl_type_t *default_type, kl_value_t path, kl_value_t mode);
kl_uint_t kl_posixfile_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode);
kl_uint_t kl_posixfile_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode);
// The read-ahead bytes of a host file, filled first when it holds none;
// null with *len 0 at the end of the file, when the file has no read-ahead
// or on an error (then *errcode is set, else 0). kl_posixfile_consume takes
// n of them.
const uint8_t *kl_posixfile_peek(kl_value_t obj, size_t *len, int *errcode);
void kl_posixfile_consume(kl_value_t obj, size_t n);
bool kl_posixfile_has_readahead(kl_value_t obj);
kl_uint_t kl_posixfile_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode);
// Writes out what every host file still holds back; at exit.
void kl_posixfile_flush_all();

// builtins.open and io.open: open(file, mode="r", buffering=-1, encoding=None).
kl_value_t kl_io_open(size_t n, const kl_value_t *args, kl_hashmap_t *kw);
extern const kl_cfunc_var_t kl_io_open_obj;

// ---------------------------------------------------------------------------
// The host file system

struct kl_posixfs_obj_t {
    kl_objhead_t base;
    kl_strbuf_t root;           // prefix ending in '/', or empty; scratch for full paths
    size_t root_len;            // 0: no prefix
    kl_uint_t readonly;
};

extern const kl_type_t kl_type_VfsPosix;

// Protocol record of file-system types: the import-stat entry gives 0
// (missing), 1 (directory) or 2 (file) for a path below the mount point.
typedef int (*kl_import_stat_fn)(kl_value_t fs, const char *path);
struct kl_vfs_proto_t {
    kl_import_stat_fn import_stat;
};

const char *kl_vfsposix_full_path(kl_posixfs_obj_t *fs, const char *path);
int kl_vfsposix_import_stat(kl_value_t fs, const char *path);
kl_value_t kl_vfsposix_make(kl_value_t root);
// open(path, mode) until the mount table routes it: straight to a host file
// system without a root.
kl_value_t kl_vfs_open_forward(kl_value_t path, kl_value_t mode);

// The source reader over a file opened through open(name, "rb").
struct kl_byte_source_t;
void kl_vfs_reader_open(kl_byte_source_t *src, kl_qstr_t filename);
