// Byte sources: a three-word record that hides where the bytes of a source
// text or a compiled file live. The tokenizer and the compiled-file reader
// pull bytes through it one at a time.
#pragma once

#include "core/kelbo.h"

typedef int32_t (*kl_read_byte_fn)(void *data);
typedef void (*kl_reader_close_fn)(void *data);

struct kl_byte_source_t {
    void *data;                   // the reader's own record
    kl_read_byte_fn read_byte;    // next byte 0-255, or -1 at (and after) the end
    kl_reader_close_fn close;     // releases the record and what it owns
};
static_assert(sizeof(kl_byte_source_t) == 24);

// Reader over bytes in memory. With free_len non-zero the text block belongs
// to the reader and is freed on close; with 0 the caller keeps it.
struct kl_mem_reader_t {
    size_t free_len;
    const uint8_t *start;
    const uint8_t *cur;
    const uint8_t *end;
};

// Reader over a file descriptor, 20 bytes at a time.
constexpr size_t KL_FD_READER_BUF = 20;
struct kl_fd_reader_t {
    uint8_t close_fd;
    int32_t fd;
    size_t count;               // valid bytes in buf; 0 once the end was seen
    size_t pos;                 // next byte of buf
    uint8_t buf[KL_FD_READER_BUF];
};

void kl_reader_open_buffer(kl_byte_source_t *src, const char *text, size_t len, size_t free_len);
// Reads the first buffer at once; a failing read raises OSError (after
// closing the descriptor when close_fd is set).
void kl_reader_open_fd(kl_byte_source_t *src, int fd, bool close_fd);
// Opens a file by name for reading as a byte source; raises OSError when the
// file cannot be opened. This is the one place that decides how names reach
// files.
void kl_reader_open_path(kl_byte_source_t *src, kl_qstr_t name);
