// The stream protocol's loops and Python methods, the POSIX-style wrappers,
// the in-memory StringIO and BytesIO streams and IOBase, through which Python
// classes implement the protocol with methods.
#include <cerrno>
#include <cstring>
#include "core/stream.h"
#include "core/msg.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

// Provided by the binary-values code; IOBase reads through a bytearray.
extern const kl_type_t kl_type_bytearray __attribute__((weak));

// ---------------------------------------------------------------------------
// Finding the protocol and moving bytes

// The protocol record of an object when it has one with the slots asked
// for, else null.
static const kl_stream_ops_t *kl_stream_ops_find(kl_value_t obj, unsigned flags) {
    const kl_type_t *t = kl_type_of(obj);
    if (!kl_type_has(t, KL_SLOT_protocol)) return nullptr;
    const kl_stream_ops_t *ops = static_cast<const kl_stream_ops_t *>(KL_TYPE_SLOT(t, protocol));
    if (ops == nullptr || ((flags & KL_STREAM_NEED_READ) && ops->read == nullptr) ||
        ((flags & KL_STREAM_NEED_WRITE) && ops->write == nullptr) ||
        ((flags & KL_STREAM_NEED_IOCTL) && ops->ioctl == nullptr))
        return nullptr;
    return ops;
}

const kl_stream_ops_t *kl_stream_ops_of(kl_value_t obj, unsigned flags) {
    const kl_stream_ops_t *ops = kl_stream_ops_find(obj, flags);
    if (ops == nullptr) kl_throw_msg(&kl_type_OSError, KL_MSG("stream operation not supported"));
    return ops;
}

// Moves bytes until size are done, the data ends, or an error: the count is
// returned and *errcode is non-zero on failure (a would-block error after some
// bytes were moved is dropped). A slot that claims more than it was asked for
// is held to the size asked.
kl_uint_t kl_stream_transfer(kl_value_t obj, void *buf, kl_uint_t size, int *errcode, unsigned flags) {
    bool writing = (flags & KL_STREAM_RW_WRITE) != 0;
    const kl_stream_ops_t *ops = kl_stream_ops_of(obj, writing ? KL_STREAM_NEED_WRITE : KL_STREAM_NEED_READ);
    uint8_t *p = static_cast<uint8_t *>(buf);
    kl_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        kl_uint_t n = writing ? ops->write(obj, p, size, errcode) : ops->read(obj, p, size, errcode);
        if (n == KL_STREAM_ERROR) {
            if (*errcode == KL_EAGAIN && done != 0) *errcode = 0;
            return done;
        }
        if (n == 0) break;
        if (n > size) n = size;
        done += n;
        p += n;
        size -= n;
        if (flags & KL_STREAM_RW_ONCE) break;
    }
    return done;
}

kl_value_t kl_stream_write(kl_value_t obj, const void *buf, size_t len) {
    int err;
    kl_uint_t n = kl_stream_transfer(obj, const_cast<void *>(buf), len, &err, KL_STREAM_RW_WRITE);
    if (err == KL_EAGAIN) return KL_NONE;
    if (err != 0) kl_throw_os_error(err);
    return kl_int_from_uword(n);
}

static kl_uint_t kl_stream_ioctl_call(kl_value_t obj, kl_uint_t request, uintptr_t arg) {
    const kl_stream_ops_t *ops = kl_stream_ops_of(obj, KL_STREAM_NEED_IOCTL);
    int err = 0;
    kl_uint_t r = ops->ioctl(obj, request, arg, &err);
    if (r == KL_STREAM_ERROR) kl_throw_os_error(err);
    return r;
}

kl_value_t kl_stream_close_method(kl_value_t obj) {
    kl_stream_ioctl_call(obj, KL_IOCTL_CLOSE, 0);
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// POSIX-style wrappers

// The protocol record of an object handed to an engine; anything else is
// refused before any slot is touched.
static const kl_stream_ops_t *kl_stream_posix_ops(kl_value_t obj, unsigned need) {
    const kl_stream_ops_t *ops = kl_stream_ops_find(obj, need);
    if (ops == nullptr) kl_throw_type_error(KL_MSG("object with stream protocol required"));
    return ops;
}

kl_int_t kl_stream_posix_read(kl_value_t obj, void *buf, size_t len) {
    const kl_stream_ops_t *ops = kl_stream_posix_ops(obj, KL_STREAM_NEED_READ);
    int err = 0;
    kl_uint_t n = ops->read(obj, buf, len, &err);
    if (n == KL_STREAM_ERROR) {
        errno = err;
        return -1;
    }
    return (kl_int_t)(n > len ? len : n);
}

kl_int_t kl_stream_posix_write(kl_value_t obj, const void *buf, size_t len) {
    const kl_stream_ops_t *ops = kl_stream_posix_ops(obj, KL_STREAM_NEED_WRITE);
    int err = 0;
    kl_uint_t n = ops->write(obj, buf, len, &err);
    if (n == KL_STREAM_ERROR) {
        errno = err;
        return -1;
    }
    return (kl_int_t)(n > len ? len : n);
}

int64_t kl_stream_posix_lseek(kl_value_t obj, int64_t offset, int whence) {
    const kl_stream_ops_t *ops = kl_stream_posix_ops(obj, KL_STREAM_NEED_IOCTL);
    kl_stream_seek_t s = {offset, whence};
    int err = 0;
    if (ops->ioctl(obj, KL_IOCTL_SEEK, (uintptr_t)&s, &err) == KL_STREAM_ERROR) {
        errno = err;
        return -1;
    }
    return s.offset;
}

int kl_stream_posix_fsync(kl_value_t obj) {
    const kl_stream_ops_t *ops = kl_stream_posix_ops(obj, KL_STREAM_NEED_IOCTL);
    int err = 0;
    if (ops->ioctl(obj, KL_IOCTL_FLUSH, 0, &err) == KL_STREAM_ERROR) {
        errno = err;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Python methods

// The result object of a read: bytes, or str after a UTF-8 test. The builder
// is released.
static kl_value_t kl_stream_result(const kl_stream_ops_t *ops, kl_strbuf_t *b) {
    kl_value_t r = ops->is_text ? kl_str_make(b->buf, b->len) : kl_bytes_make(b->buf, b->len);
    kl_strbuf_release(b);
    return r;
}

// A size argument: -1 (or None, or any negative) means no limit.
static kl_int_t kl_stream_size_arg(size_t n, const kl_value_t *args, size_t i) {
    if (n <= i || args[i] == KL_NONE) return -1;
    kl_int_t v = kl_value_to_int(args[i]);
    return v < 0 ? -1 : v;
}

static kl_value_t kl_stream_read_all(kl_value_t self, const kl_stream_ops_t *ops) {
    kl_strbuf_t b;
    kl_strbuf_init(&b, 256);
    for (;;) {
        int err = 0;
        kl_uint_t n = ops->read(self, b.buf + b.len, b.alloc - b.len, &err);
        if (n == KL_STREAM_ERROR) {
            if (err != KL_EAGAIN) kl_throw_os_error(err);
            if (b.len == 0) return KL_NONE;
            break;
        }
        if (n == 0) break;
        if (n > b.alloc - b.len) n = b.alloc - b.len;
        b.len += n;
        // Another chunk of at least 256 bytes; growing with the length keeps
        // reading a large stream linear.
        if (b.len == b.alloc) kl_strbuf_ensure(&b, b.len < 256 ? 256 : b.len);
    }
    return kl_stream_result(ops, &b);
}

// Byte length of a UTF-8 character from its lead byte; 5 for a byte that
// cannot start one (the text test rejects it later).
static size_t kl_utf8_lead_len(uint8_t c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 5;
}

// read(size) on a text stream: size counts characters. Each request asks for
// exactly the bytes that the missing characters need at least, so nothing
// past the last wanted character is consumed.
static kl_value_t kl_stream_read_chars(kl_value_t self, const kl_stream_ops_t *ops, size_t want) {
    kl_strbuf_t b;
    kl_strbuf_init(&b, want);
    size_t pending = 0;     // bytes still missing from a split character
    size_t more = want;
    while (want > 0) {
        size_t start = b.len;
        char *p = kl_strbuf_grow_by(&b, more);
        int err;
        kl_uint_t n = kl_stream_transfer(self, p, more, &err, KL_STREAM_RW_READ);
        b.len = start + n;
        if (err == KL_EAGAIN) {
            if (b.len == 0) return KL_NONE;
            break;
        }
        if (err != 0) kl_throw_os_error(err);
        const uint8_t *s = reinterpret_cast<const uint8_t *>(b.buf + start);
        size_t i = 0;
        while (i < n && want > 0) {
            if (pending != 0) {
                size_t take = pending < n - i ? pending : n - i;
                i += take;
                pending -= take;
                if (pending == 0) want--;
                continue;
            }
            size_t clen = kl_utf8_lead_len(s[i]);
            if (clen <= n - i) {
                i += clen;
                want--;
            } else {
                pending = clen - (n - i);
                i = n;
            }
        }
        if (n < more) break;    // end of data
        // The rest of a split character, then one byte for each character
        // wanted after it.
        more = pending != 0 ? pending + want - 1 : want;
    }
    return kl_stream_result(ops, &b);
}

kl_value_t kl_stream_read_method(size_t n, const kl_value_t *args) {
    kl_value_t self = args[0];
    const kl_stream_ops_t *ops = kl_stream_ops_of(self, KL_STREAM_NEED_READ);
    kl_int_t size = kl_stream_size_arg(n, args, 1);
    if (size < 0) return kl_stream_read_all(self, ops);
    if (ops->is_text) return kl_stream_read_chars(self, ops, (size_t)size);
    // Read straight into a new bytes object of the size asked for; a short
    // read shortens it (its hash is computed when first needed).
    kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, (size_t)size);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *data = const_cast<uint8_t *>(h->data);
    int err;
    kl_uint_t got = kl_stream_transfer(self, data, (size_t)size, &err, KL_STREAM_RW_READ);
    if (err == KL_EAGAIN) return KL_NONE;
    if (err != 0) kl_throw_os_error(err);
    if (got == 0) return kl_bytes_make(nullptr, 0);
    h->len = got;
    data[got] = 0;
    return r;
}

kl_value_t kl_stream_readinto_method(size_t n, const kl_value_t *args) {
    kl_value_t self = args[0];
    kl_stream_ops_of(self, KL_STREAM_NEED_READ);
    kl_bufview_t view;
    kl_value_get_view(args[1], &view, KL_VIEW_WRITE | KL_VIEW_OR_RAISE);
    size_t len = view.len;
    if (n > 2) {
        kl_uint_t limit = (kl_uint_t)kl_value_to_int(args[2]);
        if (limit < len) len = limit;
    }
    int err;
    kl_uint_t got = kl_stream_transfer(self, view.buf, len, &err, KL_STREAM_RW_READ);
    if (err == KL_EAGAIN) return KL_NONE;
    if (err != 0) kl_throw_os_error(err);
    return kl_int_from_uword(got);
}

kl_value_t kl_stream_readline_method(size_t n, const kl_value_t *args) {
    kl_value_t self = args[0];
    const kl_stream_ops_t *ops = kl_stream_ops_of(self, KL_STREAM_NEED_READ);
    kl_int_t size = kl_stream_size_arg(n, args, 1);
    kl_strbuf_t b;
    if (ops->read == kl_posixfile_read) {
        // A host file with read-ahead: the line is cut out of what it holds,
        // straight into the result when it is all there.
        b.buf = nullptr;
        b.len = 0;
        for (;;) {
            size_t avail;
            int err;
            const uint8_t *d = kl_posixfile_peek(self, &avail, &err);
            if (d == nullptr) {
                if (err != 0) kl_throw_os_error(err);
                if (!kl_posixfile_has_readahead(self)) break;   // byte by byte below
                if (b.buf == nullptr) kl_strbuf_init(&b, 1);
                return kl_stream_result(ops, &b);
            }
            size_t room = size < 0 ? avail : (size_t)size - b.len;
            size_t take = room < avail ? room : avail;
            const void *nl = memchr(d, '\n', take);
            if (nl != nullptr) take = (size_t)(static_cast<const uint8_t *>(nl) - d) + 1;
            bool done = nl != nullptr || (size >= 0 && b.len + take >= (size_t)size);
            if (done && b.buf == nullptr) {
                const char *text = reinterpret_cast<const char *>(d);
                kl_value_t r = ops->is_text ? kl_str_make(text, take) : kl_bytes_make(text, take);
                kl_posixfile_consume(self, take);
                return r;
            }
            if (b.buf == nullptr) kl_strbuf_init(&b, take + 64);
            memcpy(kl_strbuf_grow_by(&b, take), d, take);
            kl_posixfile_consume(self, take);
            if (done) return kl_stream_result(ops, &b);
        }
    }
    kl_strbuf_init(&b, size < 0 ? 16 : (size_t)size);
    while (size < 0 || b.len < (size_t)size) {
        char *p = kl_strbuf_grow_by(&b, 1);
        int err = 0;
        kl_uint_t got = ops->read(self, p, 1, &err);
        if (got == KL_STREAM_ERROR) {
            b.len--;
            if (err != KL_EAGAIN) kl_throw_os_error(err);
            if (b.len == 0) return KL_NONE;
            break;
        }
        if (got == 0) {
            b.len--;
            break;
        }
        if (*p == '\n') break;
    }
    return kl_stream_result(ops, &b);
}

kl_value_t kl_stream_readlines_method(kl_value_t self) {
    kl_value_t lines = kl_list_new(0);
    for (;;) {
        kl_value_t line = kl_stream_readline_method(1, &self);
        if (!kl_value_truth(line)) break;
        kl_list_push(lines, line);
    }
    return lines;
}

kl_value_t kl_stream_line_next(kl_value_t obj) {
    kl_value_t line = kl_stream_readline_method(1, &obj);
    if (kl_is_str(line) || kl_is_bytes(line)) {
        size_t len;
        kl_str_data(line, &len);
        if (len == 0) return KL_NULL;
    }
    return line;
}

// The bytes of a value written to a stream: str and bytes directly, anything
// else through its readable buffer.
static const uint8_t *kl_stream_data_of(kl_value_t data, size_t *len) {
    if (kl_is_str(data) || kl_is_bytes(data)) return kl_str_data(data, len);
    kl_bufview_t view;
    kl_value_get_view(data, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    *len = view.len;
    return static_cast<const uint8_t *>(view.buf);
}

kl_value_t kl_stream_write_method(size_t n, const kl_value_t *args) {
    kl_value_t self = args[0];
    kl_stream_ops_of(self, KL_STREAM_NEED_WRITE);
    size_t len;
    const uint8_t *data = kl_stream_data_of(args[1], &len);
    kl_uint_t offset = 0, count = KL_STREAM_ERROR;
    if (n == 3) {
        count = (kl_uint_t)kl_value_to_int(args[2]);
    } else if (n == 4) {
        offset = (kl_uint_t)kl_value_to_int(args[2]);
        count = (kl_uint_t)kl_value_to_int(args[3]);
    }
    if (offset > len) offset = len;
    if (count > len - offset) count = len - offset;
    return kl_stream_write(self, data + offset, count);
}

kl_value_t kl_stream_seek_method(size_t n, const kl_value_t *args) {
    kl_stream_seek_t s;
    s.offset = kl_value_to_int(args[1]);
    s.whence = n > 2 ? (int32_t)kl_value_to_int(args[2]) : 0;
    if (s.offset < 0 && s.whence == 0) kl_throw_os_error(KL_EINVAL);
    kl_stream_ioctl_call(args[0], KL_IOCTL_SEEK, (uintptr_t)&s);
    return kl_int_from_uword((kl_uint_t)s.offset);
}

kl_value_t kl_stream_tell_method(kl_value_t self) {
    kl_value_t args[3] = {self, kl_small(0), kl_small(1)};
    return kl_stream_seek_method(3, args);
}

kl_value_t kl_stream_flush_method(kl_value_t self) {
    kl_stream_ioctl_call(self, KL_IOCTL_FLUSH, 0);
    return KL_NONE;
}

kl_value_t kl_stream_exit_method(size_t n, const kl_value_t *args) { return kl_stream_close_method(args[0]); }

kl_value_t kl_stream_ioctl_method(size_t n, const kl_value_t *args) {
    uintptr_t arg = 0;
    if (n > 2) {
        kl_bufview_t view;
        if (kl_value_get_view(args[2], &view, KL_VIEW_WRITE)) {
            arg = (uintptr_t)view.buf;
        } else {
            arg = (uintptr_t)kl_value_to_int_wrap(args[2]);
        }
    }
    kl_uint_t r = kl_stream_ioctl_call(args[0], (kl_uint_t)kl_value_to_int(args[1]), arg);
    return kl_int_from_uword(r);
}

KL_CFUNC_VAR(kl_stream_read_obj, 1, 2, kl_stream_read_method);
KL_CFUNC_VAR(kl_stream_readinto_obj, 2, 3, kl_stream_readinto_method);
KL_CFUNC_VAR(kl_stream_readline_obj, 1, 2, kl_stream_readline_method);
KL_CFUNC_1(kl_stream_readlines_obj, kl_stream_readlines_method);
KL_CFUNC_VAR(kl_stream_write_obj, 2, 4, kl_stream_write_method);
KL_CFUNC_VAR(kl_stream_seek_obj, 2, 3, kl_stream_seek_method);
KL_CFUNC_1(kl_stream_tell_obj, kl_stream_tell_method);
KL_CFUNC_1(kl_stream_flush_obj, kl_stream_flush_method);
KL_CFUNC_1(kl_stream_close_obj, kl_stream_close_method);
KL_CFUNC_1(kl_stream_enter_obj, kl_return_self);
KL_CFUNC_VAR(kl_stream_exit_obj, 4, 4, kl_stream_exit_method);
KL_CFUNC_VAR(kl_stream_ioctl_obj, 2, 3, kl_stream_ioctl_method);

// ---------------------------------------------------------------------------
// StringIO and BytesIO

static kl_stringio_t *kl_stringio_open_rec(kl_value_t obj) {
    kl_stringio_t *o = kl_ptr<kl_stringio_t>(obj);
    if (o->vstr == nullptr) kl_throw_value_error(KL_MSG("I/O operation on closed file"));
    return o;
}

kl_value_t kl_stringio_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    kl_value_t obj = kl_new_instance(sizeof(kl_stringio_t), type);
    kl_stringio_t *o = kl_ptr<kl_stringio_t>(obj);
    if (n_pos == 0) {
        o->vstr = kl_strbuf_create(16);
        return obj;
    }
    kl_value_t init = args[0];
    if (kl_is_small(init)) {
        kl_int_t cap = kl_small_get(init);
        o->vstr = kl_strbuf_create(cap < 0 ? 0 : (size_t)cap);
        return obj;
    }
    if (kl_is_str(init) || kl_is_bytes(init)) {
        // Shared until the first write: the record keeps the source alive.
        size_t len;
        const uint8_t *data = kl_str_data(init, &len);
        kl_strbuf_t *b = kl_new<kl_strbuf_t>();
        kl_strbuf_init_fixed(b, len, const_cast<char *>(reinterpret_cast<const char *>(data)));
        b->len = len;
        o->ref_obj = init;
        o->vstr = b;
        return obj;
    }
    kl_bufview_t view;
    kl_value_get_view(init, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    o->vstr = kl_strbuf_create(view.len);
    int err;
    kl_stringio_write(obj, view.buf, view.len, &err);
    o->pos = 0;
    return obj;
}

void kl_stringio_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<io.%q 0x%lx>", (kl_qstr_t)kl_type_of(obj)->name, (unsigned long)obj);
}

kl_uint_t kl_stringio_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    kl_stringio_t *o = kl_stringio_open_rec(obj);
    kl_strbuf_t *b = o->vstr;
    if (o->pos >= b->len) return 0;
    size_t n = b->len - o->pos;
    if (size < n) n = size;
    memcpy(buf, b->buf + o->pos, n);
    o->pos += n;
    return n;
}

kl_uint_t kl_stringio_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    kl_stringio_t *o = kl_stringio_open_rec(obj);
    kl_strbuf_t *b = o->vstr;
    size_t new_pos;
    if (__builtin_add_overflow(o->pos, size, &new_pos)) {
        *errcode = KL_EFBIG;
        return KL_STREAM_ERROR;
    }
    if (o->ref_obj != KL_NULL) {
        // Copy on write: the contents get a heap buffer of their own.
        char *own = static_cast<char *>(kl_mem_alloc(b->len != 0 ? b->len : 1));
        memcpy(own, b->buf, b->len);
        b->buf = own;
        b->alloc = b->len != 0 ? b->len : 1;
        b->fixed = 0;
        o->ref_obj = KL_NULL;
    }
    if (new_pos > b->alloc) {
        // An eighth again at least, so that a stream written piece by piece
        // is not copied whole at every write, while one held in a small
        // heap keeps little spare room.
        size_t want = b->alloc + b->alloc / 8;
        if (want < new_pos) want = new_pos;
        b->buf = static_cast<char *>(kl_mem_resize(b->buf, want));
        b->alloc = want;
    }
    // A seek beyond the end leaves a gap of zero bytes.
    if (o->pos > b->len) memset(b->buf + b->len, 0, o->pos - b->len);
    memmove(b->buf + o->pos, buf, size);
    o->pos = new_pos;
    if (new_pos > b->len) b->len = new_pos;
    return size;
}

kl_uint_t kl_stringio_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_stringio_t *o = kl_ptr<kl_stringio_t>(obj);
    if (request == KL_IOCTL_CLOSE) {
        kl_strbuf_destroy(o->vstr);
        o->vstr = nullptr;
        o->ref_obj = KL_NULL;
        return 0;
    }
    kl_stringio_open_rec(obj);
    if (request == KL_IOCTL_FLUSH) return 0;
    if (request == KL_IOCTL_SEEK) {
        kl_stream_seek_t *s = reinterpret_cast<kl_stream_seek_t *>(arg);
        size_t ref = s->whence == 1 ? o->pos : s->whence == 2 ? o->vstr->len : 0;
        size_t pos;
        if (s->whence < 0 || s->whence > 2) {
            *errcode = KL_EINVAL;
            return KL_STREAM_ERROR;
        }
        if (s->offset < 0) {
            size_t back = (size_t)0 - (size_t)s->offset;
            if (back <= ref) {
                pos = ref - back;
            } else if (s->whence != 0) {
                pos = 0;    // before the start from the position or the end: the start
            } else {
                *errcode = KL_EINVAL;
                return KL_STREAM_ERROR;
            }
        } else if (__builtin_add_overflow(ref, (size_t)s->offset, &pos) || pos > (size_t)INT64_MAX) {
            *errcode = KL_EINVAL;
            return KL_STREAM_ERROR;
        }
        o->pos = pos;
        s->offset = (int64_t)pos;
        return 0;
    }
    *errcode = KL_EINVAL;
    return KL_STREAM_ERROR;
}

kl_value_t kl_stringio_getvalue(kl_value_t self) {
    kl_stringio_t *o = kl_stringio_open_rec(self);
    if (o->base.type == &kl_type_StringIO) return kl_str_make(o->vstr->buf, o->vstr->len);
    return kl_bytes_make(o->vstr->buf, o->vstr->len);
}

KL_CFUNC_1(kl_stringio_getvalue_obj, kl_stringio_getvalue);

static constinit const kl_hashmap_slot_t kl_stringio_member_table[] = {
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_write, kl_stream_write_obj),
    KL_MEMBER(KLQ_seek, kl_stream_seek_obj),
    KL_MEMBER(KLQ_tell, kl_stream_tell_obj),
    KL_MEMBER(KLQ_flush, kl_stream_flush_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
    KL_MEMBER(KLQ_getvalue, kl_stringio_getvalue_obj),
    KL_MEMBER(KLQ___enter__, kl_stream_enter_obj),
    KL_MEMBER(KLQ___exit__, kl_stream_exit_obj),
};
static constinit const kl_dict_rec_t kl_stringio_members = KL_CONST_DICT_INIT(kl_stringio_member_table);

static constinit const kl_stream_ops_t kl_stringio_text_ops = {kl_stringio_read, kl_stringio_write,
                                                               kl_stringio_ioctl, 1};
static constinit const kl_stream_ops_t kl_stringio_bytes_ops = {kl_stringio_read, kl_stringio_write,
                                                                kl_stringio_ioctl, 0};

KL_TYPE(kl_type_StringIO, KLQ_StringIO, KL_TF_ITER_STREAM, (construct, kl_stringio_construct),
        (print, kl_stringio_print), (protocol, &kl_stringio_text_ops), (members, &kl_stringio_members));
KL_TYPE(kl_type_BytesIO, KLQ_BytesIO, KL_TF_ITER_STREAM, (construct, kl_stringio_construct),
        (print, kl_stringio_print), (protocol, &kl_stringio_bytes_ops), (members, &kl_stringio_members));

// ---------------------------------------------------------------------------
// IOBase: the protocol through Python methods

static constinit const kl_objhead_t kl_const_iobase = {&kl_type_IOBase};

kl_value_t kl_iobase_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    return kl_obj(&kl_const_iobase);
}

// A method result: None is would-block, a count, or -errno.
static kl_uint_t kl_iobase_result(kl_value_t r, int *errcode) {
    if (r == KL_NONE) {
        *errcode = KL_EAGAIN;
        return KL_STREAM_ERROR;
    }
    kl_int_t v = kl_value_to_int(r);
    if (v < 0) {
        *errcode = (int)-v;
        return KL_STREAM_ERROR;
    }
    return (kl_uint_t)v;
}

static kl_value_t kl_iobase_call(kl_value_t obj, kl_qstr_t name, size_t n, kl_value_t a, kl_value_t b) {
    kl_value_t call[4];
    kl_method_get(obj, name, call);
    call[2] = a;
    call[3] = b;
    return kl_invoke_method(n, 0, call);
}

// Python code may keep the object it is handed, so it gets a bytearray of
// its own on the heap, never one over the caller's memory; the bytes read
// are copied out afterwards.
kl_uint_t kl_iobase_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    if (&kl_type_bytearray == nullptr) kl_throw_not_implemented(KL_MSG("bytearray is not available"));
    kl_value_t n = kl_int_from_uword(size);
    kl_value_t arr = KL_TYPE_SLOT(&kl_type_bytearray, construct)(&kl_type_bytearray, 1, 0, &n);
    kl_uint_t got = kl_iobase_result(kl_iobase_call(obj, KLQ_readinto, 1, arr, KL_NULL), errcode);
    if (got == KL_STREAM_ERROR) return got;
    kl_bufview_t view;
    kl_value_get_view(arr, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    if (got > size) got = size;
    if (got > view.len) got = view.len;
    memcpy(buf, view.buf, got);
    return got;
}

kl_uint_t kl_iobase_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    kl_value_t data = kl_bytes_make(static_cast<const char *>(buf), size);
    kl_uint_t n = kl_iobase_result(kl_iobase_call(obj, KLQ_write, 1, data, KL_NULL), errcode);
    if (n != KL_STREAM_ERROR && n > size) n = size;
    return n;
}

kl_uint_t kl_iobase_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    return kl_iobase_result(
        kl_iobase_call(obj, KLQ_ioctl, 2, kl_int_from_uword(request), kl_int_from_uword(arg)), errcode);
}

static constinit const kl_stream_ops_t kl_iobase_ops = {kl_iobase_read, kl_iobase_write, kl_iobase_ioctl, 0};

KL_TYPE(kl_type_IOBase, KLQ_IOBase, 0, (construct, kl_iobase_construct), (protocol, &kl_iobase_ops));
