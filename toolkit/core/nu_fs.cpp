// Drive-letter file system.
#include "toolkit/core/nu_fs.h"
#include "toolkit/core/nu_state.h"
#include <string.h>

// The list in the shared state holds pointers to drivers, not the drivers themselves, so each node
// is read as nu_fs_drv_t **.
#define DRVS (&NU_STATE->fs_drv_ll)
// An all-ones pointer, which an open callback may return instead of NULL to report failure.
#define HANDLE_ERROR ((void *)~(uintptr_t)0)

// Has to run before any driver is registered or looked up, since it sets the node size of the
// list.
void nu_fs_module_init(void) { nu_ll_setup(DRVS, sizeof(nu_fs_drv_t *)); }
void nu_fs_module_deinit(void) { nu_ll_free_all(DRVS, NULL); }

// Call this before filling in a driver. A zeroed record has no callbacks, which the operations
// report as not implemented, and a cache size of 0, which means no cache.
void nu_fs_drv_init(nu_fs_drv_t *drv) { memset(drv, 0, sizeof *drv); }

// Only the pointer is kept, so the record must stay alive and in place while it is registered. New
// drivers go to the front and so hide an older one with the same letter.
void nu_fs_drv_register(nu_fs_drv_t *drv) {
    nu_fs_drv_t **node = static_cast<nu_fs_drv_t **>(nu_ll_push_front(DRVS));
    *node = drv;
}

// The match is exact, so 's' and 'S' are different drives.
nu_fs_drv_t *nu_fs_get_drv(char letter) {
    for (nu_fs_drv_t **n = static_cast<nu_fs_drv_t **>(nu_ll_first(DRVS)); n != NULL;
         n = static_cast<nu_fs_drv_t **>(nu_ll_next(DRVS, n)))
        if ((*n)->letter == letter) return *n;
    return NULL;
}

// A driver without a ready callback counts as ready; an unknown letter does not.
bool nu_fs_is_ready(char letter) {
    nu_fs_drv_t *drv = nu_fs_get_drv(letter);
    if (drv == NULL) return false;
    return drv->ready_cb == NULL || drv->ready_cb(drv);
}

static inline bool is_memory_file(const nu_fs_file_t *f) {
    return f->drv != NULL && f->drv->cache_size == NU_FS_CACHE_FROM_BUFFER;
}

// A cached file's window [start, end] holds the bytes read last, and the
// driver's own position is end + 1, also for an empty window (end + 1 ==
// start): a read that goes on where the driver stands needs no seek. After
// a failed driver call its position is unknown: the window is forgotten.
static inline void cache_forget(nu_fs_file_cache_t *c) {
    // This pair also satisfies end + 1 == start, so the window reads as empty. cache_driver_at
    // tests for it by value, which forces a seek before the next access.
    c->start = 0xFFFFFFFFu;
    c->end = 0xFFFFFFFEu;
}
static inline void cache_empty_at(nu_fs_file_cache_t *c, uint32_t driver_pos) {
    c->start = driver_pos;
    // At position 0 the end wraps to 0xFFFFFFFF, and end + 1 wraps back to 0, so the rule for
    // empty windows still holds.
    c->end = driver_pos - 1;
}
static inline bool cache_holds(const nu_fs_file_cache_t *c, uint32_t pos) {
    // The test for an empty window is needed: with start 0 and the wrapped end, the range test
    // alone would accept every position.
    return c->end + 1 != c->start && pos >= c->start && pos <= c->end;
}
static inline bool cache_driver_at(const nu_fs_file_cache_t *c, uint32_t pos) {
    // Without the second test, a forgotten window would claim that the driver stands at
    // 0xFFFFFFFF.
    return c->end + 1 == pos && !(c->start == 0xFFFFFFFFu && c->end == 0xFFFFFFFEu);
}

// The record is cleared first and drv is set only once the driver is usable, so a failed open
// leaves drv NULL. The other file calls then answer NU_FS_RES_INV_PARAM.
nu_fs_res_t nu_fs_file_open(nu_fs_file_t *file, const char *path, nu_fs_mode_t mode) {
    memset(file, 0, sizeof *file);
    if (path == NULL) return NU_FS_RES_INV_PARAM;
    nu_fs_drv_t *drv = nu_fs_get_drv(path[0]);
    if (drv == NULL) return NU_FS_RES_NOT_EX;
    if (drv->ready_cb != NULL && !drv->ready_cb(drv)) return NU_FS_RES_HW_ERR;
    if (drv->open_cb == NULL) return NU_FS_RES_NOT_IMP;
    file->drv = drv;
    bool memory = drv->cache_size == NU_FS_CACHE_FROM_BUFFER;
    if (memory) {
        // A memory file does not call open_cb. Its handle is the record itself, so the record must
        // not be moved while it is open.
        file->file_d = file;
    } else {
        const char *real = path + 1;
        // The colon is optional: "S:/a.txt" and "S/a.txt" both reach the driver as "/a.txt".
        if (*real == ':') real++;
        void *h = drv->open_cb(drv, real, mode);
        if (h == NULL || h == HANDLE_ERROR) {
            file->drv = NULL;
            return NU_FS_RES_UNKNOWN;
        }
        file->file_d = h;
    }
    // With a cache size of 0 the cache stays NULL, and reads, writes and seeks go straight to the
    // driver.
    if (drv->cache_size != 0) {
        nu_fs_file_cache_t *c = static_cast<nu_fs_file_cache_t *>(nu_malloc_zeroed(sizeof(nu_fs_file_cache_t)));
        if (memory) {
            // For a memory drive the path must be the first member of a nu_fs_path_ex_t, as
            // nu_fs_make_path_from_buffer fills it, because the fields behind it are read here.
            const nu_fs_path_ex_t *ex = reinterpret_cast<const nu_fs_path_ex_t *>(path);
            c->start = 0;
            // For a memory file, end is the size, one past the last byte. For driver files it is
            // the last byte itself.
            c->end = ex->size;
            // The buffer is borrowed, not copied, so it has to outlive the open file.
            c->buffer = (void *)ex->buffer;
        } else {
            cache_empty_at(c, 0);
        }
        file->cache = c;
    }
    return NU_FS_RES_OK;
}

// Without a close callback the file stays open and unchanged. Otherwise the record is cleared even
// if the driver reports an error, and a second close gives NU_FS_RES_INV_PARAM.
nu_fs_res_t nu_fs_file_close(nu_fs_file_t *file) {
    if (file->drv == NULL) return NU_FS_RES_INV_PARAM;
    if (file->drv->close_cb == NULL) return NU_FS_RES_NOT_IMP;
    nu_fs_res_t res = file->drv->close_cb(file->drv, file->file_d);
    // The cache's buffer goes at once; its record, which a script may have
    // read from the file, is emptied and left to the collector.
    if (file->cache != NULL) {
        // A memory file's buffer belongs to the caller and must not be freed here.
        if (!is_memory_file(file)) nu_free(file->cache->buffer);
        memset(file->cache, 0, sizeof *file->cache);
    }
    memset(file, 0, sizeof *file);
    return res;
}

// The driver's calls, each reporting no bytes unless the callback sets them.
static nu_fs_res_t drv_read(nu_fs_file_t *f, void *buf, uint32_t btr, uint32_t *br) {
    *br = 0;
    if (f->drv->read_cb == NULL) return NU_FS_RES_NOT_IMP;
    return f->drv->read_cb(f->drv, f->file_d, buf, btr, br);
}

static nu_fs_res_t drv_seek(nu_fs_file_t *f, uint32_t pos, nu_fs_whence_t whence) {
    if (f->drv->seek_cb == NULL) return NU_FS_RES_NOT_IMP;
    return f->drv->seek_cb(f->drv, f->file_d, pos, whence);
}

// Seeks the driver of a cached file to pos unless it stands there already.
static nu_fs_res_t cached_drv_seek(nu_fs_file_t *f, uint32_t pos) {
    // Sequential reads and writes take this path and cost no seek.
    if (cache_driver_at(f->cache, pos)) return NU_FS_RES_OK;
    nu_fs_res_t res = drv_seek(f, pos, NU_FS_SEEK_SET);
    if (res != NU_FS_RES_OK) cache_forget(f->cache);
    return res;
}

// Reads up to btr bytes at the driver's position `at` into buf: straight
// through when they are more than the cache holds (the window is then
// empty at the driver's new position), else into the cache. The bytes
// given are counted in *got.
static nu_fs_res_t cached_drv_read(nu_fs_file_t *f, uint32_t at, uint8_t *buf, uint32_t btr, uint32_t *got) {
    nu_fs_file_cache_t *c = f->cache;
    uint32_t size = f->drv->cache_size;
    uint32_t n = 0;
    nu_fs_res_t res;
    if (btr > size) {
        res = drv_read(f, buf, btr, &n);
        if (res == NU_FS_RES_OK) {
            // The driver's count is limited to what was asked, so that neither the window nor the
            // copy can reach past the buffer.
            if (n > btr) n = btr;
            cache_empty_at(c, at + n);
            *got = n;
        }
    } else {
        // The buffer is allocated at the first read that needs it, then reused until the file is
        // closed.
        if (c->buffer == NULL) c->buffer = nu_malloc(size);
        // The whole cache is filled even for a small request. With a size of 256, a 10-byte read
        // at 0 fetches up to 256 bytes, and the following small reads are served from memory.
        res = drv_read(f, c->buffer, size, &n);
        if (res == NU_FS_RES_OK) {
            if (n > size) n = size;
            c->start = at;
            // At the end of the file n is 0, which gives end = at - 1: the empty window at the
            // driver's position.
            c->end = at + n - 1;
            *got = btr < n ? btr : n;
            memcpy(buf, c->buffer, *got);
        }
    }
    if (res != NU_FS_RES_OK) cache_forget(c);
    return res;
}

// file_position is where the caller stands, which read-ahead may leave behind the driver's
// position. It moves only when the whole read succeeds.
static nu_fs_res_t read_cached(nu_fs_file_t *f, uint8_t *buf, uint32_t btr, uint32_t *br) {
    nu_fs_file_cache_t *c = f->cache;
    uint32_t pos = c->file_position;
    if (is_memory_file(f)) {
        // Reads stay inside the buffer: its end is the file's end.
        uint32_t n = pos < c->end ? c->end - pos : 0;
        if (n > btr) n = btr;
        memcpy(buf, static_cast<uint8_t *>(c->buffer) + pos, n);
        *br = n;
        c->file_position += n;
        return NU_FS_RES_OK;
    }
    uint32_t got = 0;
    if (cache_holds(c, pos)) {
        // For a window of 100 to 163 and a position of 150, 14 bytes remain. A request for 20
        // copies those 14 and reads the other 6 from position 164.
        uint32_t remaining = c->end + 1 - pos;
        const uint8_t *from = static_cast<uint8_t *>(c->buffer) + (pos - c->start);
        if (btr <= remaining) {
            memcpy(buf, from, btr);
            got = btr;
        } else {
            // The rest follows the window, where the driver stands.
            memcpy(buf, from, remaining);
            uint32_t n = 0;
            nu_fs_res_t res = cached_drv_read(f, c->end + 1, buf + remaining, btr - remaining, &n);
            // On failure the caller is told of no bytes and the position stays, although the front
            // of buf has already been written.
            if (res != NU_FS_RES_OK) return res;
            got = remaining + n;
        }
    } else {
        nu_fs_res_t res = cached_drv_seek(f, pos);
        if (res != NU_FS_RES_OK) return res;
        res = cached_drv_read(f, pos, buf, btr, &got);
        if (res != NU_FS_RES_OK) return res;
    }
    *br = got;
    c->file_position += got;
    return NU_FS_RES_OK;
}

// The br pointer may be NULL. A short read is still NU_FS_RES_OK, so a caller finds the end of the
// file by *br being less than btr.
nu_fs_res_t nu_fs_file_read(nu_fs_file_t *file, void *buf, uint32_t btr, uint32_t *br) {
    uint32_t tmp;
    if (br == NULL) br = &tmp;
    *br = 0;
    if (file->drv == NULL) return NU_FS_RES_INV_PARAM;
    if (file->cache != NULL) {
        if (!is_memory_file(file) && file->drv->read_cb == NULL) return NU_FS_RES_NOT_IMP;
        nu_fs_res_t res = read_cached(file, static_cast<uint8_t *>(buf), btr, br);
        if (res != NU_FS_RES_OK) *br = 0;
        return res;
    }
    nu_fs_res_t res = drv_read(file, buf, btr, br);
    if (res != NU_FS_RES_OK) *br = 0;
    return res;
}

// Data goes straight to the driver, as the cache serves reads only.
nu_fs_res_t nu_fs_file_write(nu_fs_file_t *file, const void *buf, uint32_t btw, uint32_t *bw) {
    uint32_t tmp;
    if (bw == NULL) bw = &tmp;
    *bw = 0;
    if (file->drv == NULL) return NU_FS_RES_INV_PARAM;
    if (file->drv->write_cb == NULL) return NU_FS_RES_NOT_IMP;
    nu_fs_file_cache_t *c = file->cache;
    bool cached = c != NULL && !is_memory_file(file);
    if (cached) {
        // Read-ahead may have left the driver beyond the caller's position. After a 10-byte read
        // that filled a 256-byte cache, the driver stands at 256 but the write belongs at 10.
        nu_fs_res_t res = cached_drv_seek(file, c->file_position);
        if (res != NU_FS_RES_OK) return res;
    }
    nu_fs_res_t res = file->drv->write_cb(file->drv, file->file_d, buf, btw, bw);
    if (res != NU_FS_RES_OK) {
        *bw = 0;
        if (cached) cache_forget(c);
        return res;
    }
    if (cached) {
        // The cached bytes may be stale now: none are kept.
        c->file_position += *bw;
        // The driver now stands just after the written bytes, so a read or write that goes on from
        // there needs no seek.
        cache_empty_at(c, c->file_position);
    }
    return res;
}

// The offset is unsigned and the addition wraps, so a step back is passed as its two's complement:
// 0xFFFFFFFC with NU_FS_SEEK_CUR moves back 4.
nu_fs_res_t nu_fs_file_seek(nu_fs_file_t *file, uint32_t pos, nu_fs_whence_t whence) {
    if (file->drv == NULL) return NU_FS_RES_INV_PARAM;
    nu_fs_file_cache_t *c = file->cache;
    if (c != NULL && is_memory_file(file)) {
        switch (whence) {
        case NU_FS_SEEK_SET: c->file_position = pos; break;
        case NU_FS_SEEK_CUR: c->file_position += pos; break;
        case NU_FS_SEEK_END: c->file_position = c->end + pos; break;
        default: break;
        }
        return NU_FS_RES_OK;
    }
    // This is refused even where a cached file would only move its position, because the next
    // access may need the driver's seek.
    if (file->drv->seek_cb == NULL) return NU_FS_RES_NOT_IMP;
    if (c == NULL) return drv_seek(file, pos, whence);
    switch (whence) {
    case NU_FS_SEEK_SET:
    case NU_FS_SEEK_CUR: {
        // Only the position moves: a read outside the cached bytes and every
        // write seek the driver to it themselves.
        c->file_position = whence == NU_FS_SEEK_SET ? pos : c->file_position + pos;
        return NU_FS_RES_OK;
    }
    case NU_FS_SEEK_END: {
        // The driver moves: the window starts again, empty, where it stands.
        cache_forget(c);
        // The end is known only to the driver, so it has to move at once and report its position
        // through tell_cb. If either step fails, file_position is kept and the forgotten window
        // makes the next access seek back to it.
        nu_fs_res_t res = drv_seek(file, pos, NU_FS_SEEK_END);
        if (res != NU_FS_RES_OK) return res;
        if (file->drv->tell_cb == NULL) return NU_FS_RES_NOT_IMP;
        uint32_t p = 0;
        res = file->drv->tell_cb(file->drv, file->file_d, &p);
        if (res == NU_FS_RES_OK) {
            c->file_position = p;
            cache_empty_at(c, p);
        }
        return res;
    }
    default: return NU_FS_RES_OK;
    }
}

nu_fs_res_t nu_fs_file_tell(nu_fs_file_t *file, uint32_t *pos) {
    *pos = 0;
    if (file->drv == NULL) return NU_FS_RES_INV_PARAM;
    if (file->cache != NULL && is_memory_file(file)) {
        *pos = file->cache->file_position;
        return NU_FS_RES_OK;
    }
    // A cached file also needs the driver's tell callback, although the answer then comes from the
    // cache record.
    if (file->drv->tell_cb == NULL) return NU_FS_RES_NOT_IMP;
    if (file->cache != NULL) {
        *pos = file->cache->file_position;
        return NU_FS_RES_OK;
    }
    return file->drv->tell_cb(file->drv, file->file_d, pos);
}

// The record is filled only after the driver has returned a usable handle, so a failed open leaves
// it zeroed for the other directory calls to reject.
nu_fs_res_t nu_fs_dir_open(nu_fs_dir_t *dir, const char *path) {
    memset(dir, 0, sizeof *dir);
    if (path == NULL) return NU_FS_RES_INV_PARAM;
    nu_fs_drv_t *drv = nu_fs_get_drv(path[0]);
    if (drv == NULL) return NU_FS_RES_NOT_EX;
    if (drv->ready_cb != NULL && !drv->ready_cb(drv)) return NU_FS_RES_HW_ERR;
    if (drv->dir_open_cb == NULL) return NU_FS_RES_NOT_IMP;
    const char *real = path + 1;
    if (*real == ':') real++;
    void *h = drv->dir_open_cb(drv, real);
    if (h == NULL || h == HANDLE_ERROR) return NU_FS_RES_UNKNOWN;
    dir->drv = drv;
    dir->dir_d = h;
    return NU_FS_RES_OK;
}

nu_fs_res_t nu_fs_dir_read(nu_fs_dir_t *dir, char *fn, uint32_t fn_len) {
    // Tested first because the failures below write an empty name into fn[0].
    if (fn_len == 0) return NU_FS_RES_INV_PARAM;
    if (dir->drv == NULL || dir->dir_d == NULL) {
        fn[0] = 0;
        return NU_FS_RES_INV_PARAM;
    }
    if (dir->drv->dir_read_cb == NULL) {
        fn[0] = 0;
        return NU_FS_RES_NOT_IMP;
    }
    return dir->drv->dir_read_cb(dir->drv, dir->dir_d, fn, fn_len);
}

// As with files, the record is cleared even when the driver's close fails, but it is kept when
// there is no close callback.
nu_fs_res_t nu_fs_dir_close(nu_fs_dir_t *dir) {
    if (dir->drv == NULL || dir->dir_d == NULL) return NU_FS_RES_INV_PARAM;
    if (dir->drv->dir_close_cb == NULL) return NU_FS_RES_NOT_IMP;
    nu_fs_res_t res = dir->drv->dir_close_cb(dir->drv, dir->dir_d);
    memset(dir, 0, sizeof *dir);
    return res;
}

// The buffer needs one byte for each registered driver and one for the terminator. The letters
// come newest first.
char *nu_fs_get_letters(char *buf) {
    size_t i = 0;
    for (nu_fs_drv_t **n = static_cast<nu_fs_drv_t **>(nu_ll_first(DRVS)); n != NULL;
         n = static_cast<nu_fs_drv_t **>(nu_ll_next(DRVS, n)))
        buf[i++] = (*n)->letter;
    buf[i] = 0;
    return buf;
}

static inline bool is_sep(char c) { return c == '/' || c == '\\'; }

const char *nu_fs_get_ext(const char *path) {
    size_t len = strlen(path);
    // The scan stops before index 0, so a leading dot starts no extension: ".rc" gives "".
    // "a.tar.gz" gives "gz", and "d.x/f" gives "" because the separator is met first.
    for (size_t i = len; i > 1; i--) {
        char c = path[i - 1];
        if (is_sep(c)) return "";
        if (c == '.') return path + i;
    }
    return "";
}

// Shortens the path in place by trailing separators, the last name and the separator before it:
// "S:/a/b/" becomes "S:/a", then "S:". A path without separators becomes empty.
char *nu_fs_up(char *path) {
    size_t len = strlen(path);
    if (len == 0) return path;
    len--;
    while (len > 0 && is_sep(path[len])) path[len--] = 0;
    while (len > 0 && !is_sep(path[len])) len--;
    path[len] = 0;
    return path;
}

// Returns a pointer into the path, so trailing separators remain: "S:/a/b/" gives "b/".
const char *nu_fs_get_last(const char *path) {
    size_t len = strlen(path);
    if (len == 0) return path;
    size_t i = len - 1;
    while (i > 0 && is_sep(path[i])) i--;
    for (; i > 0; i--)
        if (is_sep(path[i])) return path + i + 1;
    return path;
}

// Builds the path that nu_fs_file_open turns back into this record for a memory drive. Both the
// record, during the open, and the buffer, until the close, must stay valid.
void nu_fs_make_path_from_buffer(nu_fs_path_ex_t *path_ex, char letter, const void *buffer, uint32_t size) {
    path_ex->path[0] = letter;
    path_ex->path[1] = ':';
    path_ex->path[2] = 0;
    path_ex->path[3] = 0;
    path_ex->buffer = buffer;
    path_ex->size = size;
}
