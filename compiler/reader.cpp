// Byte sources over memory, file descriptors and named files.
#include "compiler/reader.h"
#include "core/gc.h"
#include "core/exc.h"
#include "core/qstr.h"
#include "core/stream.h"
#include "port/port.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Memory reader

static int32_t kl_mem_reader_byte(void *data) {
    kl_mem_reader_t *r = static_cast<kl_mem_reader_t *>(data);
    if (r->cur >= r->end) return -1;
    return *r->cur++;
}

static void kl_mem_reader_close(void *data) {
    kl_mem_reader_t *r = static_cast<kl_mem_reader_t *>(data);
    if (r->free_len != 0) kl_mem_release(const_cast<uint8_t *>(r->start));
    kl_mem_release(r);
}

void kl_reader_open_buffer(kl_byte_source_t *src, const char *text, size_t len, size_t free_len) {
    kl_mem_reader_t *r = kl_new<kl_mem_reader_t>();
    r->free_len = free_len;
    r->start = reinterpret_cast<const uint8_t *>(text);
    r->cur = r->start;
    r->end = r->start + len;
    src->data = r;
    src->read_byte = kl_mem_reader_byte;
    src->close = kl_mem_reader_close;
}

// ---------------------------------------------------------------------------
// File-descriptor reader

// One read into the buffer. An interrupted read services pending work (which
// may raise, for instance KeyboardInterrupt) and is repeated, so a signal is
// never mistaken for the end of the input. Returns the host result.
static ssize_t kl_fd_reader_fill(kl_fd_reader_t *r) {
    for (;;) {
        ssize_t n = read(r->fd, r->buf, KL_FD_READER_BUF);
        if (n < 0 && errno == EINTR) {
            kl_pending_run(1);
            continue;
        }
        return n;
    }
}

static int32_t kl_fd_reader_byte(void *data) {
    kl_fd_reader_t *r = static_cast<kl_fd_reader_t *>(data);
    if (r->pos >= r->count) {
        if (r->count == 0) return -1;
        ssize_t n = kl_fd_reader_fill(r);
        if (n <= 0) {
            r->count = 0;
            return -1;
        }
        r->count = (size_t)n;
        r->pos = 0;
    }
    return r->buf[r->pos++];
}

static void kl_fd_reader_close(void *data) {
    kl_fd_reader_t *r = static_cast<kl_fd_reader_t *>(data);
    if (r->close_fd) close(r->fd);
    kl_mem_release(r);
}

void kl_reader_open_fd(kl_byte_source_t *src, int fd, bool close_fd) {
    kl_fd_reader_t *r = kl_new<kl_fd_reader_t>();
    r->close_fd = close_fd;
    r->fd = fd;
    ssize_t n = kl_fd_reader_fill(r);
    if (n < 0) {
        int err = errno;
        if (close_fd) close(fd);
        kl_mem_release(r);
        kl_throw_os_error(err);
    }
    // An empty first read leaves the count at 0: the end was already seen.
    r->count = (size_t)n;
    r->pos = 0;
    src->data = r;
    src->read_byte = kl_fd_reader_byte;
    src->close = kl_fd_reader_close;
}

// ---------------------------------------------------------------------------
// Files by name, through the mount table

void kl_reader_open_path(kl_byte_source_t *src, kl_qstr_t name) { kl_vfs_reader_open(src, name); }
