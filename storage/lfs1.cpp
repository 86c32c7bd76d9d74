// The disk-version-1 flash engine. A change rewrites the whole metadata
// block into the other block of its pair (header, entries with the change
// applied, CRC); a rename marks the old entry as moving until the new one is
// written, and a repair pass resolves what a power loss left.
#include "storage/lfs1.h"
#include <cstring>
#include "storage/lfs2.h"
#include "storage/lfs_common.h"

namespace {

// Public calls resolve a path with dir_find to a metadata pair and an entry, then change that pair
// through dir_update, dir_append or dir_remove, which end in dir_commit. File data goes through
// ctz_extend and the file's own cache into skip-list blocks, and becomes part of the volume when
// kl_lfs1_sync_file commits the new head and size. Free blocks are not recorded on disk: alloc
// finds them by walking the metadata and the open files. The lists lfs->files and lfs->dirs are
// therefore shared state that commits and relocations keep in step. Creating or attaching a volume
// must come first, as it sets up caches and root.
constexpr uint32_t NUL = 0xffffffff;
// T_MOVING is a flag laid over the other types: a file being renamed carries 0x91 and a directory
// 0xa2, and masking with 0x7f gives the plain type back.
constexpr uint8_t T_REG = 0x11, T_DIR = 0x22, T_SUPER = 0x2e, T_MOVING = 0x80;
// Major number in the upper half, minor in the lower; kl_lfs1_attach accepts major 1 with minor 0
// or 1.
constexpr uint32_t VERSION = 0x00010001;
constexpr int E_CORRUPT = KL_LFS1_ERR_CORRUPT;
const uint8_t MAGIC[8] = {0x6c, 0x69, 0x74, 0x74, 0x6c, 0x65, 0x66, 0x73};

// One NUL half is enough to count as null; the tail walks stop on this.
inline bool pair_isnull(const uint32_t p[2]) { return p[0] == NUL || p[1] == NUL; }
// Order is ignored because dir_commit swaps the halves on each successful write, so copies of one
// pair held elsewhere may have them the other way round.
inline bool pair_eq(const uint32_t a[2], const uint32_t b[2]) {
    return (a[0] == b[0] && a[1] == b[1]) || (a[0] == b[1] && a[1] == b[0]);
}
// Four header bytes plus the three lengths: a file entry with elen 8, no attributes and a
// five-byte name takes 17 bytes.
inline uint32_t esize(const kl_lfs1_entry_t *e) { return 4u + e->elen + e->alen + e->nlen; }
// The top bit of size is not length but a flag saying that the directory continues in the tail
// pair. The rest counts the 16-byte header, the entries and the 4-byte CRC, so an empty block has
// 20.
inline uint32_t used(const kl_lfs1_mdir_t *d) { return d->size & 0x7fffffff; }

// ---------------------------------------------------------------------------
// Device layer: one read unit and one program unit of cache

int bd_read(kl_lfs1_t *lfs, const kl_lfs1_cache_t *pcache, kl_lfs1_cache_t *rcache, uint32_t block, uint32_t off,
            void *buffer, uint32_t size) {
    // Each pass of the loop serves one stretch, looking first in pcache, which may hold bytes not
    // yet on the device, then in rcache, then on the device itself.
    const kl_lfs1_config_t *cfg = lfs->cfg;
    uint8_t *data = static_cast<uint8_t *>(buffer);
    // Block numbers come from disk, so one out of range, NUL included, is reported as corruption.
    // The sum is taken in 64 bits so that a large off cannot wrap past the check.
    if (block >= cfg->block_count || (uint64_t)off + size > cfg->block_size) return E_CORRUPT;
    while (size > 0) {
        if (pcache && block == pcache->block && off >= pcache->off && off < pcache->off + cfg->prog_size) {
            uint32_t diff = kl_lfs_min(size, cfg->prog_size - (off - pcache->off));
            memcpy(data, &pcache->buffer[off - pcache->off], diff);
            data += diff, off += diff, size -= diff;
            continue;
        }
        if (block == rcache->block && off >= rcache->off && off < rcache->off + cfg->read_size) {
            uint32_t diff = kl_lfs_min(size, cfg->read_size - (off - rcache->off));
            memcpy(data, &rcache->buffer[off - rcache->off], diff);
            data += diff, off += diff, size -= diff;
            continue;
        }
        // Whole aligned read units go straight into the caller's buffer. With read_size 16, off 32
        // and size 40, 32 bytes are read directly and the last 8 come through rcache.
        if (off % cfg->read_size == 0 && size >= cfg->read_size) {
            uint32_t diff = kl_lfs_align_down(size, cfg->read_size);
            // The direct read stops where the pending program unit begins, so that the next pass
            // takes those bytes from pcache instead of stale ones from the device.
            if (pcache && pcache->block == block && pcache->off >= off && pcache->off < off + diff)
                diff = pcache->off - off;
            if (diff > 0) {
                int err = cfg->read(cfg, block, off, data, diff);
                if (err) return err;
                data += diff, off += diff, size -= diff;
                continue;
            }
        }
        // This only fills the cache; the loop then comes round and the rcache branch above does
        // the copying.
        rcache->block = block;
        rcache->off = kl_lfs_align_down(off, cfg->read_size);
        int err = cfg->read(cfg, block, rcache->off, rcache->buffer, cfg->read_size);
        if (err) {
            // A failed read may have left the buffer half filled, so it must not be found by a
            // later lookup.
            rcache->block = NUL;
            return err;
        }
    }
    return 0;
}

// Compares device bytes with memory through a stack buffer: 0 equal, 1
// different, or an error.
int bd_cmp(kl_lfs1_t *lfs, uint32_t block, uint32_t off, const void *buffer, uint32_t size) {
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    uint8_t chunk[64];
    for (uint32_t i = 0; i < size; i += sizeof chunk) {
        uint32_t n = kl_lfs_min(size - i, sizeof chunk);
        // No program cache is passed, so the comparison does not see bytes that are still waiting
        // to be programmed.
        int err = bd_read(lfs, nullptr, &lfs->rcache, block, off + i, chunk, n);
        if (err) return err;
        if (memcmp(chunk, data + i, n)) return 1;
    }
    return 0;
}

// Programs the pending unit and reads it back. A mismatch is E_CORRUPT, which dir_commit and
// ctz_extend take as a sign to use another block. The unit stays in the cache on failure, so those
// callers clear pcache->block themselves before going on.
int bd_flush(kl_lfs1_t *lfs, kl_lfs1_cache_t *pcache) {
    if (pcache->block == NUL) return 0;
    const kl_lfs1_config_t *cfg = lfs->cfg;
    int err = cfg->prog(cfg, pcache->block, pcache->off, pcache->buffer, cfg->prog_size);
    if (err) return err;
    // Without this the comparison could be answered from bytes cached before the program.
    lfs->rcache.block = NUL;
    int res = bd_cmp(lfs, pcache->block, pcache->off, pcache->buffer, cfg->prog_size);
    if (res < 0) return res;
    if (res) return E_CORRUPT;
    pcache->block = NUL;
    return 0;
}

// Gathers bytes into one program unit and flushes it when it is full or when the write moves to
// another unit. A partly filled unit stays in memory after the call until bd_flush runs, so a
// write that must reach the device needs a flush or bd_sync after it.
int bd_prog(kl_lfs1_t *lfs, kl_lfs1_cache_t *pcache, uint32_t block, uint32_t off, const void *buffer,
            uint32_t size) {
    const kl_lfs1_config_t *cfg = lfs->cfg;
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    if (block >= cfg->block_count || (uint64_t)off + size > cfg->block_size) return E_CORRUPT;
    while (size > 0) {
        if (block == pcache->block && off >= pcache->off && off < pcache->off + cfg->prog_size) {
            uint32_t diff = kl_lfs_min(size, cfg->prog_size - (off - pcache->off));
            memcpy(&pcache->buffer[off - pcache->off], data, diff);
            data += diff, off += diff, size -= diff;
            // off has already moved on, so a multiple of prog_size means the unit's last byte was
            // just filled.
            if (off % cfg->prog_size == 0) {
                int err = bd_flush(lfs, pcache);
                if (err) return err;
            }
            continue;
        }
        // Whatever the cache held belongs to another place and must go out before the buffer is
        // reused; an empty cache makes this a no-op.
        int err = bd_flush(lfs, pcache);
        if (err) return err;
        pcache->block = block;
        pcache->off = kl_lfs_align_down(off, cfg->prog_size);
        // Bytes of the unit that are not written keep 0xff. With prog_size 16, a write starting at
        // 20 opens the unit at 16 and programs 0xff for bytes 16 to 19.
        memset(pcache->buffer, 0xff, cfg->prog_size);
    }
    return 0;
}

// Covers the metadata program cache only. Data waiting in an open file's cache is pushed out by
// file_flush.
int bd_sync(kl_lfs1_t *lfs) {
    lfs->rcache.block = NUL;
    int err = bd_flush(lfs, &lfs->pcache);
    if (err) return err;
    return lfs->cfg->sync(lfs->cfg);
}

// Gathers the first entries of a block into a window from the bytes its
// fetch reads in order for the CRC, as dir_next would read them; it stops at
// the end of the entries, at an entry that overruns them and when full.
struct window_fill_t {
    kl_lfs1_dir_window_t *w;
    uint32_t end;  // where the entries end (the CRC's offset)
    uint32_t pos;  // start of the entry being gathered
    // Once set, the remaining chunks are ignored although the CRC still runs over them.
    bool done;
    // An entry may straddle two chunks, so its header and first eight structure bytes are
    // collected here across calls to feed.
    uint8_t hdr[4], u8[8];
    char name[KL_LFS1_DIR_NAME];

    // used includes the CRC, so the entries end four bytes earlier, and the first one starts after
    // the 16-byte header. The cleared arrays make a structure shorter than eight bytes read as
    // zero-padded, as in dir_next.
    void start(kl_lfs1_dir_window_t *window, uint32_t used) {
        w = window;
        w->count = 0;
        end = used - 4;
        pos = 16;
        done = false;
        memset(hdr, 0, sizeof hdr);
        memset(u8, 0, sizeof u8);
    }
    // Copies what bytes b (n of them, at off) hold of [start, start + len).
    static void take(void *dst, uint32_t start, uint32_t len, uint32_t off, const uint8_t *b, uint32_t n) {
        // Copies the overlap of two ranges, which may be empty. A four-byte header at 78 gets two
        // bytes from a chunk covering 16 to 79 and the other two from the chunk starting at 80.
        uint32_t lo = kl_lfs_max(start, off), hi = kl_lfs_min(start + len, off + n);
        if (lo < hi) memcpy(static_cast<uint8_t *>(dst) + (lo - start), b + (lo - off), hi - lo);
    }
    // Chunks must arrive in order and without gaps. Each call resumes the entry at pos, adds what
    // the chunk holds of it, and goes on to further entries while they are complete.
    void feed(uint32_t off, const uint8_t *b, uint32_t n) {
        while (!done) {
            if (pos + 4 > end) {
                done = true;
                return;
            }
            take(hdr, pos, 4, off, b, n);
            // The header is not complete yet; the next chunk brings the rest.
            if (off + n < pos + 4) return;
            kl_lfs1_entry_t e;
            e.off = pos;
            e.type = hdr[0];
            e.elen = hdr[1];
            e.alen = hdr[2];
            e.nlen = hdr[3];
            if (pos + esize(&e) > end || w->count == KL_LFS1_DIR_WINDOW) {
                done = true;
                return;
            }
            uint32_t ulen = kl_lfs_min(e.elen, 8);
            // A name longer than KL_LFS1_DIR_NAME is not kept. The entry is still recorded with
            // its real nlen, by which kl_lfs1_read_dir knows to read the name from the device.
            uint32_t nkeep = e.nlen <= KL_LFS1_DIR_NAME ? e.nlen : 0;
            uint32_t noff = pos + 4 + e.elen + e.alen;
            take(u8, pos + 4, ulen, off, b, n);
            take(name, noff, nkeep, off, b, n);
            // Waits until both the structure bytes and the kept name have arrived. Attribute bytes
            // between them are passed over.
            if (off + n < kl_lfs_max(pos + 4 + ulen, noff + nkeep)) return;
            e.u[0] = kl_lfs_le32(u8);
            e.u[1] = kl_lfs_le32(u8 + 4);
            w->e[w->count].entry = e;
            memcpy(w->e[w->count].name, name, nkeep);
            w->count++;
            // The next entry may start beyond this chunk; take then copies nothing and the header
            // test above returns.
            pos += esize(&e);
            memset(hdr, 0, sizeof hdr);
            memset(u8, 0, sizeof u8);
        }
    }
};

// The CRC of size bytes at off; fill (or null) sees them as they are read.
int bd_crc(kl_lfs1_t *lfs, uint32_t block, uint32_t off, uint32_t size, uint32_t *crc, window_fill_t *fill = nullptr) {
    // Continues from the value in crc, so a caller can start with bytes it already holds, as
    // dir_fetch does with the header.
    uint8_t chunk[64];
    for (uint32_t i = 0; i < size; i += sizeof chunk) {
        uint32_t n = kl_lfs_min(size - i, sizeof chunk);
        int err = bd_read(lfs, nullptr, &lfs->rcache, block, off + i, chunk, n);
        if (err) return err;
        *crc = kl_lfs_crc32(*crc, chunk, n);
        if (fill) fill->feed(off + i, chunk, n);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Allocator

int traverse(kl_lfs1_t *lfs, int (*cb)(void *, uint32_t), void *data);

// Callback for traverse that marks one used block in the lookahead bitmap. The index is the
// distance from free.off modulo the block count: with 100 blocks and free.off 90, block 5 becomes
// 15. Blocks beyond the window are ignored.
int alloc_mark(void *p, uint32_t block) {
    kl_lfs1_t *lfs = static_cast<kl_lfs1_t *>(p);
    uint32_t off = (block - lfs->free.off + lfs->cfg->block_count) % lfs->cfg->block_count;
    if (off < lfs->free.size) lfs->free.buffer[off / 8] |= (uint8_t)(1U << (off % 8));
    return 0;
}

// Renews the number of blocks alloc may examine before it reports a full volume. Call it when
// blocks handed out earlier are reachable from the metadata or an open file, because from then on
// traverse will find them.
void alloc_ack(kl_lfs1_t *lfs) { lfs->free.ack = lfs->cfg->block_count; }

// Takes the next clear bit of the lookahead window, and when the window is used up moves it on and
// rebuilds it with traverse. Blocks that were handed out but are not linked anywhere yet are
// invisible to traverse; the ack count stops the search before it comes round to them again.
int alloc(kl_lfs1_t *lfs, uint32_t *block) {
    while (true) {
        while (lfs->free.i < lfs->free.size) {
            uint32_t off = lfs->free.i++;
            lfs->free.ack--;
            if (!(lfs->free.buffer[off / 8] & (1U << (off % 8)))) {
                *block = (off + lfs->free.off) % lfs->cfg->block_count;
                return 0;
            }
        }
        // A whole volume's worth of blocks has been examined since the last alloc_ack.
        if (lfs->free.ack == 0) return KL_LFS_ERR_NOSPC;
        lfs->free.off = (lfs->free.off + lfs->free.size) % lfs->cfg->block_count;
        // The window is cut to what ack still allows. With 100 blocks and a lookahead of 64 the
        // first window has 64 blocks and the second 36, so no block is examined twice.
        lfs->free.size = kl_lfs_min(lfs->cfg->lookahead, lfs->free.ack);
        lfs->free.i = 0;
        memset(lfs->free.buffer, 0, lfs->cfg->lookahead / 8);
        int err = traverse(lfs, alloc_mark, lfs);
        if (err) {
            // A partly marked bitmap would show used blocks as free, so the window is emptied and
            // the next call builds a new one.
            lfs->free.size = 0;
            lfs->free.i = 0;
            alloc_ack(lfs);
            return err;
        }
    }
}

// ---------------------------------------------------------------------------
// Metadata blocks

// With window, also gathers the first entries of the block it takes.
int dir_fetch(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir, const uint32_t pairarg[2], kl_lfs1_dir_window_t *window = nullptr) {
    const uint32_t pair[2] = {pairarg[0], pairarg[1]};  // pairarg may be dir->pair
    // Both headers first: the newer block (the second on equal revisions) is
    // checked first, and the older one read only when the newer fails. The
    // first header goes through the read cache; the second's read unit, when
    // small enough, is read beside it and put in the cache only if that block
    // is checked first, so neither start is read twice.
    const kl_lfs1_config_t *cfg = lfs->cfg;
    if (window) window->count = 0;
    uint8_t h[2][16];
    bool ok[2];
    uint8_t second[64];
    bool second_held = false;
    for (int i = 0; i < 2; i++) {
        int err;
        // The device is called directly here, so the range check of bd_read has to be made by
        // hand. The unit must hold the 16-byte header and fit the 64-byte buffer.
        if (i == 1 && cfg->read_size >= 16 && cfg->read_size <= sizeof second && pair[1] < cfg->block_count) {
            err = cfg->read(cfg, pair[1], 0, second, cfg->read_size);
            second_held = !err;
            memcpy(h[1], second, 16);
        } else {
            err = bd_read(lfs, nullptr, &lfs->rcache, pair[i], 0, h[i], 16);
        }
        // Corruption rules out only this block, since the other half of the pair may be good; any
        // other error ends the fetch.
        if (err && err != E_CORRUPT) return err;
        uint32_t u = kl_lfs_le32(h[i] + 4) & 0x7fffffff;
        // 20 is the smallest valid size, a 16-byte header and a 4-byte CRC. The upper bound keeps
        // the CRC pass inside the block.
        ok[i] = !err && u >= 20 && u <= cfg->block_size;
    }
    int first = ok[1] && (!ok[0] || kl_lfs_seq_cmp(kl_lfs_le32(h[1]), kl_lfs_le32(h[0])) >= 0) ? 1 : 0;
    if (second_held && first == 1) {
        memcpy(lfs->rcache.buffer, second, cfg->read_size);
        lfs->rcache.block = pair[1];
        lfs->rcache.off = 0;
    }
    for (int k = 0; k < 2; k++) {
        int i = k ? 1 - first : first;
        if (!ok[i]) continue;
        uint32_t size = kl_lfs_le32(h[i] + 4);
        // The sum starts with the raw header bytes and then runs over the rest, stored CRC
        // included, which brings it to zero for an intact block.
        uint32_t crc = kl_lfs_crc32(0xffffffff, h[i], 16);
        window_fill_t fill;
        if (window) fill.start(window, size & 0x7fffffff);
        int err = bd_crc(lfs, pair[i], 16, (size & 0x7fffffff) - 16, &crc, window ? &fill : nullptr);
        // Entries gathered from a block that failed must not be handed out by window_next.
        if (err && window) window->count = 0;
        if (err == E_CORRUPT) continue;
        if (err) return err;
        if (crc != 0) {
            if (window) window->count = 0;
            continue;
        }
        if (window) {
            // Block, revision and size identify the state the window was taken from; window_next
            // compares them with the directory before using it.
            window->block = pair[i];
            window->rev = kl_lfs_le32(h[i]);
            window->size = size;
        }
        // pair[0] now names the block with the valid contents and pair[1] the one to overwrite.
        // dir_commit relies on this order.
        dir->pair[0] = pair[i];
        dir->pair[1] = pair[(i + 1) % 2];
        dir->rev = kl_lfs_le32(h[i]);
        dir->size = size;
        dir->tail[0] = kl_lfs_le32(h[i] + 8);
        dir->tail[1] = kl_lfs_le32(h[i] + 12);
        // Puts the cursor of dir_next on the first entry.
        dir->off = 16;
        return 0;
    }
    return E_CORRUPT;
}

// One edit for dir_commit: oldlen bytes at off in the current block give way to newlen bytes of
// data. An oldlen of 0 inserts and a newlen of 0 deletes. Offsets refer to the block before any
// edit.
struct region_t {
    uint32_t off, oldlen;
    const void *data;
    uint32_t newlen;
};

int relocate_fixup(kl_lfs1_t *lfs, const uint32_t oldpair[2], const uint32_t newpair[2]);

// Rewrites dir into the other block of its pair with the regions applied
// (sorted by offset); a block that does not verify is replaced.
int dir_commit(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir, const region_t *regions, int n) {
    // Works on the older block only, so the current one stays readable until the new one has a
    // valid CRC. On success dir describes the new block; offsets held by open files and
    // directories are left for the callers to adjust.
    const kl_lfs1_config_t *cfg = lfs->cfg;
    uint32_t newused = used(dir);
    // The difference may wrap when a region shrinks, but the unsigned sum still comes out right:
    // 60 with a 17-byte entry removed gives 43.
    for (int i = 0; i < n; i++) newused += regions[i].newlen - regions[i].oldlen;
    // Checked before the erase, so a directory that would not fit is left untouched. dir_append
    // makes the same comparison beforehand to choose another pair.
    if (newused > cfg->block_size) return KL_LFS_ERR_NOSPC;
    uint32_t oldpair[2] = {dir->pair[0], dir->pair[1]};
    bool relocated = false;
    // what open directories kept from their fetches may be about to change
    for (kl_lfs1_dir_t *d = lfs->dirs; d; d = d->next) d->window.count = 0;
    while (true) {
        uint32_t block = dir->pair[1];
        int err = cfg->erase(cfg, block);
        if (!err) {
            uint8_t h[16];
            kl_lfs_put_le32(h, dir->rev + 1);
            // The continuation flag comes from dir->size, so a caller changes it by setting or
            // clearing the top bit before the commit.
            kl_lfs_put_le32(h + 4, newused | (dir->size & 0x80000000));
            kl_lfs_put_le32(h + 8, dir->tail[0]);
            kl_lfs_put_le32(h + 12, dir->tail[1]);
            uint32_t crc = kl_lfs_crc32(0xffffffff, h, 16);
            err = bd_prog(lfs, &lfs->pcache, block, 0, h, 16);
            uint32_t oldoff = 16, newoff = 16;
            int i = 0;
            // oldoff walks the current block and newoff the new one, up to where the CRC goes.
            // Appending at offset 40 uses two insertions: 12 bytes go to 40 and a 5-byte name to
            // 52, while oldoff stays at 40 and so matches both regions.
            while (!err && newoff < newused - 4) {
                if (i < n && regions[i].off == oldoff) {
                    if (regions[i].newlen) {
                        err = bd_prog(lfs, &lfs->pcache, block, newoff, regions[i].data, regions[i].newlen);
                        crc = kl_lfs_crc32(crc, regions[i].data, regions[i].newlen);
                    }
                    newoff += regions[i].newlen;
                    oldoff += regions[i].oldlen;
                    i++;
                } else {
                    // Bytes outside the regions are carried over one at a time; the caches turn
                    // this into whole read and program units.
                    uint8_t c;
                    err = bd_read(lfs, &lfs->pcache, &lfs->rcache, dir->pair[0], oldoff, &c, 1);
                    if (!err) err = bd_prog(lfs, &lfs->pcache, block, newoff, &c, 1);
                    crc = kl_lfs_crc32(crc, &c, 1);
                    oldoff++;
                    newoff++;
                }
            }
            uint8_t c4[4];
            kl_lfs_put_le32(c4, crc);
            if (!err) err = bd_prog(lfs, &lfs->pcache, block, newused - 4, c4, 4);
            if (!err) err = bd_sync(lfs);
            if (!err) {
                uint32_t check = 0xffffffff;
                // Reads the finished block back in full. Including the stored CRC must give zero,
                // the same test dir_fetch will apply.
                err = bd_crc(lfs, block, 0, newused, &check);
                if (!err && check != 0) err = E_CORRUPT;
            }
        }
        if (!err) {
            // The block just written becomes the current one, and the former current block is the
            // target of the next commit.
            dir->pair[1] = dir->pair[0];
            dir->pair[0] = block;
            dir->rev += 1;
            dir->size = newused | (dir->size & 0x80000000);
            // The pair now has a new number in it, so the parent's entry, the predecessor's tail
            // and the open handles have to follow.
            if (relocated) return relocate_fixup(lfs, oldpair, dir->pair);
            return 0;
        }
        // The cache may still hold a unit meant for the failed block, which the next bd_prog would
        // otherwise try to flush.
        lfs->pcache.block = NUL;
        if (err != E_CORRUPT) return err;
        uint32_t zero[2] = {0, 1};
        // The superblock pair cannot move, since kl_lfs1_attach looks for it at blocks 0 and 1.
        if (pair_eq(oldpair, zero)) return E_CORRUPT;
        // Only the target half is replaced. pair[0] still holds the current contents and serves as
        // the source for the next attempt.
        err = alloc(lfs, &dir->pair[1]);
        if (err) return err;
        relocated = true;
    }
}

// Prepares an empty pair in memory; nothing is erased or written until dir_commit.
int dir_alloc(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir) {
    for (int i = 0; i < 2; i++) {
        int err = alloc(lfs, &dir->pair[i]);
        if (err) return err;
    }
    uint8_t r[4];
    int err = bd_read(lfs, nullptr, &lfs->rcache, dir->pair[0], 0, r, 4);
    if (err && err != E_CORRUPT) return err;
    // The revision continues from whatever pair[0] holds. The first commit writes this number plus
    // one into pair[1], so leftover contents in pair[0] do not count as newer in dir_fetch. An
    // unreadable block starts from 0.
    dir->rev = err ? 0 : kl_lfs_le32(r);
    dir->size = 20;
    dir->tail[0] = dir->tail[1] = NUL;
    dir->off = 16;
    return 0;
}

// The next entry; NOENT at the end of a directory (following continued
// pairs, whose fetches fill window when given).
int dir_next(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir, kl_lfs1_entry_t *entry, kl_lfs1_dir_window_t *window = nullptr) {
    uint32_t steps = 0;
    // There is no room for another entry header before the CRC. In an empty block off is 16 and
    // used is 20, so the test holds at once.
    while (dir->off + 4 > used(dir) - 4) {
        if (!(dir->size & 0x80000000)) {
            entry->off = dir->off;
            return KL_LFS_ERR_NOENT;
        }
        // A chain longer than the volume has blocks must be a loop.
        if (++steps > lfs->cfg->block_count) return E_CORRUPT;
        uint32_t tail[2] = {dir->tail[0], dir->tail[1]};
        int err = dir_fetch(lfs, dir, tail, window);
        if (err) return err;
    }
    uint8_t h[12];
    // Missing bytes of a structure shorter than eight then read as zero.
    memset(h, 0, sizeof(h));
    int err = bd_read(lfs, nullptr, &lfs->rcache, dir->pair[0], dir->off, h, 4);
    if (err) return err;
    entry->type = h[0];
    entry->elen = h[1];
    entry->alen = h[2];
    entry->nlen = h[3];
    entry->off = dir->off;
    // An entry may not reach into the CRC.
    if (dir->off + esize(entry) > used(dir) - 4) return E_CORRUPT;
    err = bd_read(lfs, nullptr, &lfs->rcache, dir->pair[0], dir->off + 4, h + 4, kl_lfs_min(entry->elen, 8));
    if (err) return err;
    entry->u[0] = kl_lfs_le32(h + 4);
    entry->u[1] = kl_lfs_le32(h + 8);
    // The cursor now stands behind the entry, while entry->off keeps its start for dir_update and
    // dir_remove.
    dir->off += esize(entry);
    return 0;
}

// Packs the header and an eight-byte structure: the pair of a directory, or the head block and
// size of a file.
void entry_bytes(const kl_lfs1_entry_t *e, uint8_t out[12]) {
    out[0] = e->type;
    out[1] = e->elen;
    out[2] = e->alen;
    out[3] = e->nlen;
    kl_lfs_put_le32(out + 4, e->u[0]);
    kl_lfs_put_le32(out + 8, e->u[1]);
}

// Called after a commit changed the length of the entry at after. Handles behind it move by delta:
// removing a 17-byte entry at 33 moves a file's poff from 50 to 33. With drop_at, a file open on
// the entry itself loses its pair, and kl_lfs1_sync_file then leaves the metadata alone.
void shift_handles(kl_lfs1_t *lfs, const uint32_t pair[2], uint32_t after, int32_t delta, bool drop_at) {
    for (kl_lfs1_file_t *f = lfs->files; f; f = f->next) {
        if (!pair_eq(f->pair, pair)) continue;
        if (drop_at && f->poff == after) {
            f->pair[0] = f->pair[1] = NUL;
        } else if (f->poff > after) {
            f->poff += delta;
        }
    }
    // A cursor standing exactly on a removed entry stays put, because the following entry has
    // moved into that place.
    for (kl_lfs1_dir_t *d = lfs->dirs; d; d = d->next)
        if (pair_eq(d->m.pair, pair) && d->m.off > after) d->m.off += delta;
}

// Open directories hold a copy of the metadata, so after a commit they need the new block order,
// revision, size and tail. The cursor is their own and is kept; shift_handles adjusts it
// separately.
void refresh_handles(kl_lfs1_t *lfs, const kl_lfs1_mdir_t *dir) {
    for (kl_lfs1_dir_t *d = lfs->dirs; d; d = d->next) {
        if (!pair_eq(d->m.pair, dir->pair)) continue;
        uint32_t off = d->m.off;
        d->m = *dir;
        d->m.off = off;
    }
}

// Rewrites an entry in place. With a null name only the 12 bytes of header and structure change;
// otherwise the old name of oldnlen bytes is replaced too, starting at offset 12, where it lies
// with elen 8 and no attributes.
int dir_update(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir, kl_lfs1_entry_t *entry, const char *name, uint32_t oldnlen) {
    uint8_t b[12];
    entry_bytes(entry, b);
    region_t r[2] = {{entry->off, 12, b, 12}, {entry->off + 12, oldnlen, name, entry->nlen}};
    int err = dir_commit(lfs, dir, r, name ? 2 : 1);
    if (err) return err;
    // Entries behind this one move only when the name length changes.
    if (name && entry->nlen != oldnlen) shift_handles(lfs, dir->pair, entry->off, (int32_t)entry->nlen - (int32_t)oldnlen, false);
    refresh_handles(lfs, dir);
    return 0;
}

// Follows the directory's pairs until one has room, and adds a continuation pair when the last is
// full. On success dir is the pair that holds the entry and entry->off its place, which
// kl_lfs1_open_file stores in the handle.
int dir_append(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir, kl_lfs1_entry_t *entry, const char *name) {
    uint8_t b[12];
    entry_bytes(entry, b);
    uint32_t steps = 0;
    while (true) {
        if (used(dir) + esize(entry) <= lfs->cfg->block_size) {
            // The new entry starts where the CRC stood.
            entry->off = used(dir) - 4;
            region_t r[2] = {{entry->off, 0, b, 12}, {entry->off, 0, name, entry->nlen}};
            int err = dir_commit(lfs, dir, r, 2);
            if (!err) refresh_handles(lfs, dir);
            return err;
        }
        if (!(dir->size & 0x80000000)) {
            kl_lfs1_mdir_t olddir = *dir;
            // The new pair is written with the entry before the old one points at it. A power loss
            // in between leaves the directory as it was, with the new pair not linked.
            int err = dir_alloc(lfs, dir);
            if (err) return err;
            // The new pair takes over the old tail, so the list through all directories stays
            // unbroken.
            dir->tail[0] = olddir.tail[0];
            dir->tail[1] = olddir.tail[1];
            entry->off = used(dir) - 4;
            region_t r[2] = {{entry->off, 0, b, 12}, {entry->off, 0, name, entry->nlen}};
            err = dir_commit(lfs, dir, r, 2);
            if (err) return err;
            // The flag makes the tail mean a continuation of this directory and not the next
            // directory in the list.
            olddir.size |= 0x80000000;
            olddir.tail[0] = dir->pair[0];
            olddir.tail[1] = dir->pair[1];
            err = dir_commit(lfs, &olddir, nullptr, 0);
            if (!err) refresh_handles(lfs, &olddir);
            return err;
        }
        if (++steps > lfs->cfg->block_count) return E_CORRUPT;
        uint32_t tail[2] = {dir->tail[0], dir->tail[1]};
        int err = dir_fetch(lfs, dir, tail);
        if (err) return err;
    }
}

// Walks the tail list from the superblock and returns 1 with pdir being the pair whose tail is the
// given one, or 0 when there is none. The superblock pair heads the list and has no predecessor.
int fs_pred(kl_lfs1_t *lfs, const uint32_t pair[2], kl_lfs1_mdir_t *pdir) {
    if (pair[0] == 0 && pair[1] == 1) return 0;
    pdir->tail[0] = 0;
    pdir->tail[1] = 1;
    for (uint32_t i = 0; i < lfs->cfg->block_count && !pair_isnull(pdir->tail); i++) {
        if (pair_eq(pdir->tail, pair)) return 1;
        uint32_t tail[2] = {pdir->tail[0], pdir->tail[1]};
        int err = dir_fetch(lfs, pdir, tail);
        if (err) return err;
    }
    return 0;
}

// Removes an entry either by cutting it out of its block or, when it is the only one in a
// continuation pair, by unlinking the whole pair.
int dir_remove(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir, kl_lfs1_entry_t *entry) {
    if (used(dir) == 20 + esize(entry)) {
        // the only entry of a continuation pair: the predecessor skips it
        kl_lfs1_mdir_t pdir;
        int res = fs_pred(lfs, dir->pair, &pdir);
        if (res < 0) return res;
        // Without the flag the predecessor belongs to another directory and this pair is a
        // directory's first. It must remain even when empty, because a parent entry points at it.
        if (res && (pdir.size & 0x80000000)) {
            // Clears the predecessor's flag unless the removed pair itself continues. 0x80000040
            // combined with a dir->size of 0x25 becomes 0x40; had the top bit of dir->size been
            // set, it would stay.
            pdir.size &= dir->size | 0x7fffffff;
            pdir.tail[0] = dir->tail[0];
            pdir.tail[1] = dir->tail[1];
            int err = dir_commit(lfs, &pdir, nullptr, 0);
            if (err) return err;
            // Nothing moves, so delta is 0; the call only detaches files open on the removed
            // entry.
            shift_handles(lfs, dir->pair, entry->off, 0, true);
            return 0;
        }
    }
    region_t r[1] = {{entry->off, esize(entry), nullptr, 0}};
    int err = dir_commit(lfs, dir, r, 1);
    if (err) return err;
    shift_handles(lfs, dir->pair, entry->off, -(int32_t)esize(entry), true);
    refresh_handles(lfs, dir);
    return 0;
}

// Whether an entry that is not moving carries the structure u.
int fs_moved(kl_lfs1_t *lfs, const uint32_t u[2]) {
    // A result of 1 means that a rename got as far as writing its new entry, so the one marked as
    // moving is obsolete.
    kl_lfs1_mdir_t cwd;
    cwd.tail[0] = lfs->root[0];
    cwd.tail[1] = lfs->root[1];
    for (uint32_t i = 0; i < lfs->cfg->block_count && !pair_isnull(cwd.tail); i++) {
        uint32_t tail[2] = {cwd.tail[0], cwd.tail[1]};
        int err = dir_fetch(lfs, &cwd, tail);
        if (err) return err;
        kl_lfs1_entry_t e;
        while (true) {
            // Stops before dir_next would follow a continuation by itself; the outer loop reaches
            // that pair through its tail.
            if (cwd.off + 4 > used(&cwd) - 4) break;
            err = dir_next(lfs, &cwd, &e);
            if (err == KL_LFS_ERR_NOENT) break;
            if (err) return err;
            if (!(e.type & T_MOVING) && (e.type == T_REG || e.type == T_DIR) && e.u[0] == u[0] && e.u[1] == u[1])
                return 1;
        }
    }
    return 0;
}

// The pair holding the directory entry (or superblock) that points at pair.
int fs_parent(kl_lfs1_t *lfs, const uint32_t pair[2], kl_lfs1_mdir_t *parent, kl_lfs1_entry_t *entry) {
    // Searches the whole tail list. On success parent is the fetched pair and entry->off the place
    // to change, ready for a commit.
    parent->tail[0] = 0;
    parent->tail[1] = 1;
    for (uint32_t i = 0; i < lfs->cfg->block_count && !pair_isnull(parent->tail); i++) {
        uint32_t tail[2] = {parent->tail[0], parent->tail[1]};
        int err = dir_fetch(lfs, parent, tail);
        if (err) return err;
        while (true) {
            if (parent->off + 4 > used(parent) - 4) break;
            err = dir_next(lfs, parent, entry);
            if (err == KL_LFS_ERR_NOENT) break;
            if (err) return err;
            // The mask accepts a directory, a directory marked as moving, and the superblock
            // entry, which points at the root.
            if ((entry->type & 0x70) == 0x20 && pair_eq(entry->u, pair)) return 1;
        }
    }
    return 0;
}

// Makes everything that named oldpair name newpair: handles in memory first, then the parent's
// entry, then the predecessor's tail. The disk still holds the old numbers, so both searches use
// oldpair. Each commit here may relocate a pair itself and come back to this function.
int relocate_fixup(kl_lfs1_t *lfs, const uint32_t oldpair[2], const uint32_t newpair[2]) {
    if (pair_eq(oldpair, lfs->root)) {
        lfs->root[0] = newpair[0];
        lfs->root[1] = newpair[1];
    }
    for (kl_lfs1_dir_t *d = lfs->dirs; d; d = d->next) {
        if (pair_eq(d->m.pair, oldpair)) {
            d->m.pair[0] = newpair[0];
            d->m.pair[1] = newpair[1];
        }
        if (pair_eq(d->head, oldpair)) {
            d->head[0] = newpair[0];
            d->head[1] = newpair[1];
        }
    }
    for (kl_lfs1_file_t *f = lfs->files; f; f = f->next)
        if (pair_eq(f->pair, oldpair)) {
            f->pair[0] = newpair[0];
            f->pair[1] = newpair[1];
        }
    kl_lfs1_mdir_t parent;
    kl_lfs1_entry_t entry;
    int res = fs_parent(lfs, oldpair, &parent, &entry);
    if (res < 0) return res;
    // No parent is normal for a continuation pair, which is reached only through its predecessor.
    if (res) {
        entry.u[0] = newpair[0];
        entry.u[1] = newpair[1];
        uint8_t b[12];
        entry_bytes(&entry, b);
        region_t r[1] = {{entry.off, 12, b, entry.type == T_SUPER ? 12u : 12u}};
        int err = dir_commit(lfs, &parent, r, 1);
        if (err) return err;
    }
    kl_lfs1_mdir_t pdir;
    // The predecessor is looked up after the parent's commit, so that it is read in its latest
    // state; both may be the same pair.
    res = fs_pred(lfs, oldpair, &pdir);
    if (res < 0) return res;
    if (res) {
        pdir.tail[0] = newpair[0];
        pdir.tail[1] = newpair[1];
        return dir_commit(lfs, &pdir, nullptr, 0);
    }
    return 0;
}

// Finds path: dir is left at the pair holding the entry (or, when it is not
// found, at the directory's last pair); the root has an entry of type 0.
int dir_find(kl_lfs1_t *lfs, kl_lfs1_mdir_t *dir, kl_lfs1_entry_t *entry, const char **path) {
    // Returns 0 for a found entry, 1 for the root or an error. path is moved to the component
    // being looked up, which lets callers tell what is missing: for a/b/c without b it stands at
    // b/c, and the slash says a parent is missing, while for a/new it stands at new, which can be
    // created.
    const char *name = *path;
    // A made-up entry for the root lets the loop open it like any other directory.
    entry->type = T_DIR;
    entry->u[0] = lfs->root[0];
    entry->u[1] = lfs->root[1];
    entry->off = 0;
    bool isroot = true;
    while (true) {
        name = kl_lfs_path_skip(name);
        size_t namelen = strcspn(name, "/");
        if (name[0] == '\0') {
            if (!isroot) return 0;
            // the path names the root: leave dir at it (a name below it is
            // looked up in the root's pair by the loop)
            int err = dir_fetch(lfs, dir, lfs->root);
            return err ? err : 1;
        }
        *path = name;
        // A further component follows, so what was found so far has to be a directory.
        if ((entry->type & 0x7f) != T_DIR) return KL_LFS_ERR_NOTDIR;
        uint32_t pair[2] = {entry->u[0], entry->u[1]};
        int err = dir_fetch(lfs, dir, pair);
        if (err) return err;
        while (true) {
            err = dir_next(lfs, dir, entry);
            if (err) return err;
            uint8_t t = entry->type & 0x7f;
            // Comparing lengths first spares a device read and keeps a name from matching a longer
            // one that starts the same way.
            if ((t != T_REG && t != T_DIR) || entry->nlen != namelen) continue;
            int res = bd_cmp(lfs, dir->pair[0], entry->off + 4 + entry->elen + entry->alen, name, (uint32_t)namelen);
            if (res < 0) return res;
            if (res == 0) break;
        }
        // A marked entry counts as gone when its new copy exists, and as present when the rename
        // did not get that far. kl_lfs1_rename_entry sets lfs->moving to reach the old entry in
        // either case.
        if (!lfs->moving && (entry->type & T_MOVING)) {
            int moved = fs_moved(lfs, entry->u);
            if (moved < 0) return moved;
            if (moved) return KL_LFS_ERR_NOENT;
            entry->type &= 0x7f;
        }
        isroot = false;
        name += namelen;
    }
}

// Walks the tail list once, looking for directories that no entry points at and for renames cut
// short. Both arise between two commits of one operation.
int deorphan(kl_lfs1_t *lfs) {
    lfs->deorphaned = true;
    kl_lfs1_mdir_t pdir;
    // The flag is preset because the first pair visited is the superblock, which has no parent to
    // look for.
    pdir.size = 0x80000000;
    pdir.tail[0] = 0;
    pdir.tail[1] = 1;
    kl_lfs1_mdir_t cwd;
    cwd.tail[0] = 0;
    cwd.tail[1] = 1;
    for (uint32_t i = 0; i < lfs->cfg->block_count; i++) {
        if (pair_isnull(cwd.tail)) return 0;
        uint32_t tail[2] = {cwd.tail[0], cwd.tail[1]};
        int err = dir_fetch(lfs, &cwd, tail);
        if (err) return err;
        // A pair reached through a continuation flag belongs to its predecessor's directory and
        // has no entry of its own, so only first pairs are checked.
        if (!(pdir.size & 0x80000000)) {
            kl_lfs1_mdir_t parent;
            kl_lfs1_entry_t entry;
            int res = fs_parent(lfs, pdir.tail, &parent, &entry);
            if (res < 0) return res;
            // Taking the pair out of the list also frees its blocks, since traverse no longer
            // reaches them.
            if (!res) {
                // an orphan: the predecessor skips it
                pdir.tail[0] = cwd.tail[0];
                pdir.tail[1] = cwd.tail[1];
                return dir_commit(lfs, &pdir, nullptr, 0);
            }
            if (!pair_eq(entry.u, pdir.tail)) {
                pdir.tail[0] = entry.u[0];
                pdir.tail[1] = entry.u[1];
                return dir_commit(lfs, &pdir, nullptr, 0);
            }
        }
        kl_lfs1_entry_t entry;
        while (true) {
            if (cwd.off + 4 > used(&cwd) - 4) break;
            err = dir_next(lfs, &cwd, &entry);
            if (err == KL_LFS_ERR_NOENT) break;
            if (err) return err;
            // With a new copy on disk the old entry is removed; without one the mark is cleared
            // and the old name stands.
            if (entry.type & T_MOVING) {
                int moved = fs_moved(lfs, entry.u);
                if (moved < 0) return moved;
                if (moved) {
                    err = dir_remove(lfs, &cwd, &entry);
                    if (err) return err;
                    // The entries behind the removed one have moved down to its offset, so the
                    // cursor goes back there; otherwise the next one would be skipped.
                    cwd.off = entry.off;
                } else {
                    entry.type &= 0x7f;
                    err = dir_update(lfs, &cwd, &entry, nullptr, entry.nlen);
                    if (err) return err;
                }
            }
        }
        pdir = cwd;
    }
    return E_CORRUPT;
}

// Called at the start of operations that change the volume. Attaching and read-only calls leave
// the disk as found, and cope with leftovers through fs_moved.
int repair(kl_lfs1_t *lfs) { return lfs->deorphaned ? 0 : deorphan(lfs); }

// ---------------------------------------------------------------------------
// Skip lists

// Device reads for the shared skip-list walks.
struct skip_reader_t {
    // Carries the volume and its caches through the single context pointer of the shared walks;
    // pcache may be null.
    kl_lfs1_t *lfs;
    const kl_lfs1_cache_t *pcache;
    kl_lfs1_cache_t *rcache;
};

int skip_read(void *ctx, uint32_t block, uint32_t off, void *buf, uint32_t size) {
    skip_reader_t *r = static_cast<skip_reader_t *>(ctx);
    return bd_read(r->lfs, r->pcache, r->rcache, block, off, buf, size);
}

// Turns a file position into a block and an offset. head is the file's last block and pointers
// lead to earlier ones, so size must be the length that belongs to this head.
int ctz_find(kl_lfs1_t *lfs, kl_lfs1_cache_t *rcache, const kl_lfs1_cache_t *pcache, uint32_t head, uint32_t size,
             uint32_t pos, uint32_t *block, uint32_t *off, kl_lfs_skip_memo_t *memo = nullptr) {
    skip_reader_t r = {lfs, pcache, rcache};
    return kl_lfs_skip_find(lfs->cfg->block_size, skip_read, &r, head, size, pos, block, off, memo);
}

// Gives the block and offset where byte number size of a file is to be written, head being the
// block that holds the byte before it. An empty file gets a bare block, a partly used last block
// is copied into a new one, and after a full one a new block with pointers is started. Existing
// blocks are not changed, so the committed version stays intact.
int ctz_extend(kl_lfs1_t *lfs, kl_lfs1_cache_t *rcache, kl_lfs1_cache_t *pcache, uint32_t head, uint32_t size,
               uint32_t *block, uint32_t *off) {
    while (true) {
        uint32_t nblock;
        int err = alloc(lfs, &nblock);
        if (err) return err;
        err = lfs->cfg->erase(lfs->cfg, nblock);
        if (err) {
            // A block that fails to erase is given up and another one is taken.
            if (err == E_CORRUPT) continue;
            return err;
        }
        if (size == 0) {
            *block = nblock;
            *off = 0;
            return 0;
        }
        // Works from the last byte, then adds one to get the bytes used in its block. With
        // 4096-byte blocks, size 100 gives 100 bytes to copy, and size 4096 gives a full block, so
        // a new one is begun.
        uint32_t noff = size - 1;
        uint32_t index = kl_lfs_skip_index(lfs->cfg->block_size, &noff);
        noff += 1;
        bool bad = false;
        if (noff != lfs->cfg->block_size) {
            for (uint32_t i = 0; i < noff && !bad; i++) {
                uint8_t c;
                err = bd_read(lfs, nullptr, rcache, head, i, &c, 1);
                if (err) return err;
                err = bd_prog(lfs, pcache, nblock, i, &c, 1);
                if (err == E_CORRUPT) bad = true;
                else if (err) return err;
            }
            if (!bad) {
                *block = nblock;
                *off = noff;
                return 0;
            }
        } else {
            index += 1;
            uint32_t skips = kl_lfs_skip_count(index);
            uint32_t nhead = head;
            // Each pointer is found through the one before it. For index 4 with three pointers,
            // the first is head, block 3; pointer 0 of block 3 gives block 2; pointer 1 of block 2
            // gives block 0.
            for (uint32_t i = 0; i < skips && !bad; i++) {
                uint8_t r[4];
                kl_lfs_put_le32(r, nhead);
                err = bd_prog(lfs, pcache, nblock, 4 * i, r, 4);
                if (err == E_CORRUPT) bad = true;
                else if (err) return err;
                // The last pointer has no successor to look up.
                if (!bad && i != skips - 1) {
                    err = bd_read(lfs, nullptr, rcache, nhead, 4 * i, r, 4);
                    if (err) return err;
                    nhead = kl_lfs_le32(r);
                }
            }
            if (!bad) {
                *block = nblock;
                *off = 4 * skips;
                return 0;
            }
        }
        // The new block went bad while being filled. Its pending unit is dropped and the work
        // starts again with another block.
        pcache->block = NUL;
    }
}

int ctz_traverse(kl_lfs1_t *lfs, kl_lfs1_cache_t *rcache, const kl_lfs1_cache_t *pcache, uint32_t head,
                 uint32_t size, int (*cb)(void *, uint32_t), void *data) {
    skip_reader_t r = {lfs, pcache, rcache};
    return kl_lfs_skip_walk(lfs->cfg->block_size, lfs->cfg->block_count, E_CORRUPT, skip_read, &r, head, size, cb, data);
}

// Reports the blocks in use: metadata pairs, the data of committed files, and what open files have
// written but not committed. alloc depends on this being complete, since a block not reported
// counts as free. A block may be reported more than once.
int traverse(kl_lfs1_t *lfs, int (*cb)(void *, uint32_t), void *data) {
    kl_lfs1_mdir_t dir;
    dir.tail[0] = 0;
    dir.tail[1] = 1;
    for (uint32_t i = 0; i <= lfs->cfg->block_count && !pair_isnull(dir.tail); i++) {
        // Both halves are in use, because the older one is the target of the next commit.
        for (int k = 0; k < 2; k++) {
            int err = cb(data, dir.tail[k]);
            if (err) return err;
        }
        uint32_t tail[2] = {dir.tail[0], dir.tail[1]};
        int err = dir_fetch(lfs, &dir, tail);
        if (err) return err;
        // Entries are read here and not with dir_next, which would go on into continuation pairs;
        // those are reached, and reported, through the tail.
        while (dir.off + 4 <= used(&dir) - 4) {
            kl_lfs1_entry_t e;
            uint8_t h[12];
            err = bd_read(lfs, nullptr, &lfs->rcache, dir.pair[0], dir.off, h, 4);
            if (err) return err;
            e.type = h[0], e.elen = h[1], e.alen = h[2], e.nlen = h[3];
            if (dir.off + esize(&e) > used(&dir) - 4) return E_CORRUPT;
            // Matches regular files with or without the moving mark, and needs room for the head
            // and size.
            if ((e.type & 0x70) == 0x10 && e.elen >= 8) {
                err = bd_read(lfs, nullptr, &lfs->rcache, dir.pair[0], dir.off + 4, h + 4, 8);
                if (err) return err;
                err = ctz_traverse(lfs, &lfs->rcache, nullptr, kl_lfs_le32(h + 4), kl_lfs_le32(h + 8), cb, data);
                if (err) return err;
            }
            dir.off += esize(&e);
        }
    }
    // A dirty file has a finished list that no entry names yet, and a file being written has one
    // that ends at block and pos. Its cache is passed along because pointers of the newest block
    // may not be programmed yet.
    for (kl_lfs1_file_t *f = lfs->files; f; f = f->next) {
        if (f->flags & KL_LFS_F_DIRTY) {
            int err = ctz_traverse(lfs, &lfs->rcache, &f->cache, f->head, f->size, cb, data);
            if (err) return err;
        }
        if (f->flags & KL_LFS_F_WRITING) {
            int err = ctz_traverse(lfs, &lfs->rcache, &f->cache, f->block, f->pos, cb, data);
            if (err) return err;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Files

int file_read_flushed(kl_lfs1_t *lfs, kl_lfs1_file_t *file, void *buffer, uint32_t size);
int file_write_flushed(kl_lfs1_t *lfs, kl_lfs1_file_t *file, const void *buffer, uint32_t size);

// Ends the current read or write run. After writing, the rest of the old contents behind pos is
// copied to the new list: overwriting bytes 10 to 19 of a 100-byte file copies bytes 20 to 99,
// then sets size to 100 and pos back to 20.
int file_flush(kl_lfs1_t *lfs, kl_lfs1_file_t *file) {
    // The cache holds only read data, so dropping the flag is enough; the next access looks its
    // block up again.
    if (file->flags & KL_LFS_F_READING) {
        file->flags &= ~KL_LFS_F_READING;
    }
    if (file->flags & KL_LFS_F_WRITING) {
        uint32_t pos = file->pos;
        // A temporary handle that reads the old list while file goes on writing the new one.
        kl_lfs1_file_t orig;
        memset(&orig, 0, sizeof(orig));
        orig.head = file->head;
        orig.size = file->size;
        orig.flags = KL_LFS_O_RDONLY;
        orig.pos = file->pos;
        // The copy shares the buffer of lfs->rcache, so only one of the two may be valid at a
        // time.
        orig.cache = lfs->rcache;
        lfs->rcache.block = NUL;
        while (file->pos < file->size) {
            uint8_t c;
            int res = file_read_flushed(lfs, &orig, &c, 1);
            if (res < 0) return res;
            res = file_write_flushed(lfs, file, &c, 1);
            if (res < 0) return res;
            // Writing used lfs->rcache and thereby overwrote the shared buffer, so both views of
            // it are dropped.
            if (lfs->rcache.block != NUL) {
                orig.cache.block = NUL;
                lfs->rcache.block = NUL;
            }
        }
        int err = bd_flush(lfs, &file->cache);
        if (err) return err;
        // The new list becomes the file in memory. The disk still names the old one until
        // kl_lfs1_sync_file commits, which the dirty flag asks for.
        file->head = file->block;
        file->size = file->pos;
        file->flags &= ~KL_LFS_F_WRITING;
        file->flags |= KL_LFS_F_DIRTY;
        file->pos = pos;
    }
    return 0;
}

// Reads up to the end of the file and returns the number of bytes, 0 at or past the end. The
// file's cache serves as a read cache here, so a pending write must have been flushed before.
int file_read_flushed(kl_lfs1_t *lfs, kl_lfs1_file_t *file, void *buffer, uint32_t size) {
    uint8_t *data = static_cast<uint8_t *>(buffer);
    if (file->pos >= file->size) return 0;
    size = kl_lfs_min(size, file->size - file->pos);
    uint32_t nsize = size;
    while (nsize > 0) {
        // A block is looked up at the start of a run and again whenever the current one is used
        // up.
        if (!(file->flags & KL_LFS_F_READING) || file->off == lfs->cfg->block_size) {
            int err = ctz_find(lfs, &file->cache, nullptr, file->head, file->size, file->pos, &file->block, &file->off,
                               &file->skip);
            if (err) return err;
            file->flags |= KL_LFS_F_READING;
        }
        uint32_t diff = kl_lfs_min(nsize, lfs->cfg->block_size - file->off);
        int err = bd_read(lfs, nullptr, &file->cache, file->block, file->off, data, diff);
        if (err) return err;
        file->pos += diff;
        file->off += diff;
        data += diff;
        nsize -= diff;
    }
    return (int)size;
}

// Adds data at pos to the list being written. The first write of a run starts a new list that
// shares the blocks before pos with the old one; what lies behind pos is brought over later by
// file_flush.
int file_write_flushed(kl_lfs1_t *lfs, kl_lfs1_file_t *file, const void *buffer, uint32_t size) {
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    uint32_t nsize = size;
    while (nsize > 0) {
        if (!(file->flags & KL_LFS_F_WRITING) || file->off == lfs->cfg->block_size) {
            // Finds the block holding the byte before pos, from which ctz_extend copies or links.
            // At position 0 there is nothing to keep, and ctz_extend ignores the head.
            if (!(file->flags & KL_LFS_F_WRITING) && file->pos > 0) {
                int err = ctz_find(lfs, &lfs->rcache, nullptr, file->head, file->size, file->pos - 1, &file->block,
                                   &file->off);
                if (err) return err;
                // The cache held read data until now; as a program cache it must start empty, or
                // bd_prog would write that data out.
                file->cache.block = NUL;
            }
            // Blocks taken so far hang on the metadata or on an open file, so a new search may
            // cover the whole volume.
            alloc_ack(lfs);
            int err = ctz_extend(lfs, &lfs->rcache, &file->cache, file->block, file->pos, &file->block, &file->off);
            if (err) return err;
            file->flags |= KL_LFS_F_WRITING;
        }
        uint32_t diff = kl_lfs_min(nsize, lfs->cfg->block_size - file->off);
        int err = bd_prog(lfs, &file->cache, file->block, file->off, data, diff);
        if (err) return err;
        file->pos += diff;
        file->off += diff;
        data += diff;
        nsize -= diff;
        // pos now covers the written bytes, so traverse reaches the newest block through this
        // handle.
        alloc_ack(lfs);
    }
    return (int)size;
}

// Buffers come from the configuration, and nothing is allocated here. No device access takes
// place.
int init(kl_lfs1_t *lfs, const kl_lfs1_config_t *cfg) {
    lfs->cfg = cfg;
    if (!cfg->read_buffer || !cfg->prog_buffer || !cfg->lookahead_buffer) return KL_LFS_ERR_NOMEM;
    // lookahead counts bits and must fill whole bytes of the bitmap. Read and program units must
    // divide the block size so that no unit crosses a block's end, and two blocks are the least
    // the superblock pair needs.
    if (!cfg->read_size || !cfg->prog_size || !cfg->lookahead || cfg->lookahead % 8 || cfg->block_size < 128 ||
        cfg->block_count < 2 || cfg->block_size % cfg->read_size || cfg->block_size % cfg->prog_size)
        return KL_LFS_ERR_INVAL;
    lfs->rcache.block = NUL;
    lfs->rcache.buffer = static_cast<uint8_t *>(cfg->read_buffer);
    lfs->pcache.block = NUL;
    lfs->pcache.buffer = static_cast<uint8_t *>(cfg->prog_buffer);
    lfs->free.buffer = static_cast<uint8_t *>(cfg->lookahead_buffer);
    lfs->free.off = 0;
    // An empty window makes the first alloc build the bitmap from the volume.
    lfs->free.size = 0;
    lfs->free.i = 0;
    alloc_ack(lfs);
    lfs->root[0] = lfs->root[1] = NUL;
    lfs->files = nullptr;
    lfs->dirs = nullptr;
    lfs->deorphaned = false;
    lfs->moving = false;
    return 0;
}

// Common exit of the public calls. After an error the caches may hold parts of an operation that
// was broken off, so both are dropped; zero and positive results pass through unchanged.
int done(kl_lfs1_t *lfs, int err) {
    if (err < 0) {
        lfs->rcache.block = NUL;
        lfs->pcache.block = NUL;
    }
    return err;
}

}  // namespace

int kl_lfs1_create_volume(kl_lfs1_t *lfs, const kl_lfs1_config_t *cfg) {
    int err = init(lfs, cfg);
    if (err) return err;
    // There is no metadata yet for traverse to walk, so the first window is set up by hand with
    // each block free.
    memset(lfs->free.buffer, 0, cfg->lookahead / 8);
    lfs->free.off = 0;
    lfs->free.size = kl_lfs_min(cfg->lookahead, cfg->block_count);
    lfs->free.i = 0;
    alloc_ack(lfs);
    kl_lfs1_mdir_t superdir, root;
    // Must be the first allocation: with a clear bitmap starting at 0 it receives blocks 0 and 1,
    // where the superblock has to be.
    err = dir_alloc(lfs, &superdir);
    if (!err) err = dir_alloc(lfs, &root);
    // The root is written before the superblock that points at it.
    if (!err) err = dir_commit(lfs, &root, nullptr, 0);
    if (err) return done(lfs, err);
    lfs->root[0] = root.pair[0];
    lfs->root[1] = root.pair[1];
    superdir.tail[0] = root.pair[0];
    superdir.tail[1] = root.pair[1];
    superdir.size = 20;
    uint8_t sb[32];
    sb[0] = T_SUPER;
    // The structure is 20 bytes: root pair, block size, block count and version. With the header
    // and an eight-byte name the entry takes 32.
    sb[1] = 20;
    sb[2] = 0;
    sb[3] = 8;
    kl_lfs_put_le32(sb + 4, root.pair[0]);
    kl_lfs_put_le32(sb + 8, root.pair[1]);
    kl_lfs_put_le32(sb + 12, cfg->block_size);
    kl_lfs_put_le32(sb + 16, cfg->block_count);
    kl_lfs_put_le32(sb + 20, VERSION);
    memcpy(sb + 24, MAGIC, 8);
    region_t r[1] = {{16, 0, sb, 32}};
    bool valid = false;
    for (int i = 0; i < 2; i++) {
        kl_lfs1_mdir_t d = superdir;
        int e = dir_commit(lfs, &d, r, 1);
        if (e && e != E_CORRUPT) return done(lfs, e);
        if (!e) superdir.rev = d.rev, superdir.pair[0] = d.pair[1], superdir.pair[1] = d.pair[0];
        valid = valid || !e;
    }
    if (!valid) return done(lfs, E_CORRUPT);
    uint32_t zero[2] = {0, 1};
    // Fetches the superblock from its fixed place, as a later attach will do, so a pair that
    // cannot be read is reported now.
    return done(lfs, dir_fetch(lfs, &superdir, zero));
}

// Only reads the superblock and takes the root pair from it; repairs wait for the first operation
// that changes the volume.
int kl_lfs1_attach(kl_lfs1_t *lfs, const kl_lfs1_config_t *cfg) {
    int err = init(lfs, cfg);
    if (err) return err;
    kl_lfs1_mdir_t dir;
    uint32_t zero[2] = {0, 1};
    err = dir_fetch(lfs, &dir, zero);
    if (err) return done(lfs, err);
    uint8_t sb[32];
    err = bd_read(lfs, nullptr, &lfs->rcache, dir.pair[0], 16, sb, 32);
    if (err) return done(lfs, err);
    if (sb[0] != T_SUPER || sb[1] != 20 || sb[3] != 8 || memcmp(sb + 24 + sb[2], MAGIC, 8) != 0) {
        if (memcmp(sb + 24, MAGIC, 8) != 0) return done(lfs, E_CORRUPT);
    }
    uint32_t version = kl_lfs_le32(sb + 20);
    // 0x00010000 and 0x00010001 are accepted, while any other major number or a higher minor is
    // refused.
    if ((version >> 16) != 1 || (version & 0xffff) > 1) return KL_LFS_ERR_INVAL;
    // a volume made for another geometry is refused
    if (kl_lfs_le32(sb + 12) != cfg->block_size || kl_lfs_le32(sb + 16) != cfg->block_count) return KL_LFS_ERR_INVAL;
    lfs->root[0] = kl_lfs_le32(sb + 4);
    lfs->root[1] = kl_lfs_le32(sb + 8);
    // The root numbers come from disk and are used by each lookup, so they are checked once here.
    if (lfs->root[0] >= cfg->block_count || lfs->root[1] >= cfg->block_count) return E_CORRUPT;
    return 0;
}

// Commits sync the device before they return, so no metadata is waiting here. Files have to be
// closed beforehand for their data to be kept.
int kl_lfs1_detach(kl_lfs1_t *) { return 0; }

// The size given is the one in the entry, so data written to an open file shows only after it was
// synced.
int kl_lfs1_stat_entry(kl_lfs1_t *lfs, const char *path, kl_lfs1_info_t *info) {
    kl_lfs1_mdir_t cwd;
    kl_lfs1_entry_t entry;
    int r = dir_find(lfs, &cwd, &entry, &path);
    if (r < 0) return done(lfs, r);
    memset(info, 0, sizeof(*info));
    // The root has no entry of its own, so its name is supplied here.
    if (r == 1) {
        info->type = T_DIR;
        strcpy(info->name, "/");
        return 0;
    }
    info->type = entry.type & 0x7f;
    if (info->type == T_REG) info->size = entry.u[1];
    // The name lies behind the header, the structure and the attributes.
    int err = bd_read(lfs, nullptr, &lfs->rcache, cwd.pair[0], entry.off + 4 + entry.elen + entry.alen, info->name,
                      entry.nlen);
    info->name[entry.nlen] = '\0';
    return done(lfs, err);
}

int kl_lfs1_make_dir(kl_lfs1_t *lfs, const char *path) {
    int err = repair(lfs);
    if (err) return done(lfs, err);
    kl_lfs1_mdir_t cwd;
    kl_lfs1_entry_t entry;
    err = dir_find(lfs, &cwd, &entry, &path);
    // Only a missing last component may be created. A slash left in path means that a parent is
    // missing, and a found entry or the root gives EXIST.
    if (err != KL_LFS_ERR_NOENT || strchr(path, '/')) return done(lfs, err < 0 ? err : KL_LFS_ERR_EXIST);
    size_t nlen = strlen(path);
    // The length is stored in one byte.
    if (nlen > 255) return KL_LFS_ERR_NAMETOOLONG;
    alloc_ack(lfs);
    kl_lfs1_mdir_t dir;
    err = dir_alloc(lfs, &dir);
    if (err) return done(lfs, err);
    // The new directory goes into the tail list behind its parent's last pair, where dir_find left
    // cwd. It is written first with the old tail; the append then stores its entry and the new
    // tail. A power loss in between leaves a pair that nothing refers to.
    dir.tail[0] = cwd.tail[0];
    dir.tail[1] = cwd.tail[1];
    err = dir_commit(lfs, &dir, nullptr, 0);
    if (err) return done(lfs, err);
    entry.type = T_DIR;
    entry.elen = 8;
    entry.alen = 0;
    entry.nlen = (uint8_t)nlen;
    entry.u[0] = dir.pair[0];
    entry.u[1] = dir.pair[1];
    cwd.tail[0] = dir.pair[0];
    cwd.tail[1] = dir.pair[1];
    return done(lfs, dir_append(lfs, &cwd, &entry, path));
}

int kl_lfs1_remove_entry(kl_lfs1_t *lfs, const char *path) {
    int err = repair(lfs);
    if (err) return done(lfs, err);
    kl_lfs1_mdir_t cwd;
    kl_lfs1_entry_t entry;
    err = dir_find(lfs, &cwd, &entry, &path);
    if (err) return done(lfs, err < 0 ? err : KL_LFS_ERR_INVAL);
    kl_lfs1_mdir_t dir;
    if (entry.type == T_DIR) {
        err = dir_fetch(lfs, &dir, entry.u);
        if (err) return done(lfs, err);
        // Exactly 20 means no entries and no continuation flag.
        if (dir.size != 20) return KL_LFS_ERR_NOTEMPTY;
    }
    // The entry goes first and the pair leaves the tail list second. Between the two commits the
    // directory is an orphan, which deorphan can clear; the other order would leave a visible
    // entry for an unlisted pair.
    err = dir_remove(lfs, &cwd, &entry);
    if (err) return done(lfs, err);
    if (entry.type == T_DIR) {
        kl_lfs1_mdir_t pdir;
        int res = fs_pred(lfs, dir.pair, &pdir);
        if (res < 0) return done(lfs, res);
        if (res) {
            pdir.tail[0] = dir.tail[0];
            pdir.tail[1] = dir.tail[1];
            return done(lfs, dir_commit(lfs, &pdir, nullptr, 0));
        }
    }
    return 0;
}

int kl_lfs1_rename_entry(kl_lfs1_t *lfs, const char *oldpath, const char *newpath) {
    int err = repair(lfs);
    if (err) return done(lfs, err);
    kl_lfs1_mdir_t oldcwd, newcwd;
    kl_lfs1_entry_t oldentry, preventry;
    const char *oldname = oldpath, *newname = newpath;
    err = dir_find(lfs, &oldcwd, &oldentry, &oldname);
    if (err) return done(lfs, err < 0 ? err : KL_LFS_ERR_INVAL);
    err = dir_find(lfs, &newcwd, &preventry, &newname);
    if (err == 1) return KL_LFS_ERR_INVAL;
    // The target may exist or lack only its last component.
    if (err && (err != KL_LFS_ERR_NOENT || strchr(newname, '/'))) return done(lfs, err);
    bool prevexists = err != KL_LFS_ERR_NOENT;
    size_t nlen = strlen(newname);
    if (!prevexists && nlen > 255) return KL_LFS_ERR_NAMETOOLONG;
    // every refusal comes before the first change
    if (oldentry.type == T_DIR) {
        // A directory must not move below itself. Paths are compared by whole components, so
        // moving a to a/b is refused while a to ab is allowed.
        const char *a = kl_lfs_path_skip(oldpath), *b = kl_lfs_path_skip(newpath);
        bool below = true;
        while (*a) {
            size_t la = strcspn(a, "/"), lb = strcspn(b, "/");
            if (!*b || la != lb || memcmp(a, b, la) != 0) {
                below = false;
                break;
            }
            a = kl_lfs_path_skip(a + la);
            b = kl_lfs_path_skip(b + lb);
        }
        if (below && *b) return KL_LFS_ERR_INVAL;
    }
    // An existing target is replaced only by an entry of its own type.
    if (prevexists && preventry.type != oldentry.type)
        return preventry.type == T_DIR ? KL_LFS_ERR_ISDIR : KL_LFS_ERR_NOTDIR;
    // Both paths lead to the same entry, so there is nothing to do; going on would end by removing
    // it.
    if (prevexists && pair_eq(oldcwd.pair, newcwd.pair) && preventry.off == oldentry.off) return 0;
    kl_lfs1_mdir_t prevdir;
    if (prevexists && preventry.type == T_DIR) {
        err = dir_fetch(lfs, &prevdir, preventry.u);
        if (err) return done(lfs, err);
        // A directory can be replaced only when it is empty.
        if (prevdir.size != 20) return KL_LFS_ERR_NOTEMPTY;
    }
    // mark the old entry as moving
    oldentry.type |= T_MOVING;
    // From here until the old entry is removed, both names may be on disk, and fs_moved decides
    // which one counts.
    err = dir_update(lfs, &oldcwd, &oldentry, nullptr, oldentry.nlen);
    if (err) return done(lfs, err);
    // the new entry (find it again: the update may have changed its pair)
    newname = newpath;
    err = dir_find(lfs, &newcwd, &preventry, &newname);
    if (err && err != KL_LFS_ERR_NOENT) return done(lfs, err);
    // The new entry keeps the structure of the old one. File data and directory pairs stay where
    // they are, and fs_moved recognises the copy by these same words.
    kl_lfs1_entry_t newentry = oldentry;
    newentry.type &= 0x7f;
    newentry.nlen = (uint8_t)nlen;
    if (prevexists) {
        // Overwrites the existing target in a single commit, so its name refers to either the old
        // or the new contents at any time.
        newentry.off = preventry.off;
        err = dir_update(lfs, &newcwd, &newentry, newname, preventry.nlen);
    } else {
        err = dir_append(lfs, &newcwd, &newentry, newname);
    }
    if (err) return done(lfs, err);
    // find the old entry again and remove it
    lfs->moving = true;
    // Looked up again because writing the new entry may have moved the old one. Without
    // lfs->moving the search would take it as already gone.
    oldname = oldpath;
    err = dir_find(lfs, &oldcwd, &oldentry, &oldname);
    lfs->moving = false;
    if (err) return done(lfs, err < 0 ? err : KL_LFS_ERR_INVAL);
    err = dir_remove(lfs, &oldcwd, &oldentry);
    if (err) return done(lfs, err);
    // The replaced directory has lost its entry and now leaves the tail list, as in
    // kl_lfs1_remove_entry.
    if (prevexists && preventry.type == T_DIR) {
        kl_lfs1_mdir_t pdir;
        int res = fs_pred(lfs, prevdir.pair, &pdir);
        if (res < 0) return done(lfs, res);
        if (res) {
            pdir.tail[0] = prevdir.tail[0];
            pdir.tail[1] = prevdir.tail[1];
            return done(lfs, dir_commit(lfs, &pdir, nullptr, 0));
        }
    }
    return 0;
}

// dir is linked into lfs->dirs, so it must stay at its address until kl_lfs1_close_dir; commits
// reach its cursor and window through that list.
int kl_lfs1_open_dir(kl_lfs1_t *lfs, kl_lfs1_dir_t *dir, const char *path) {
    kl_lfs1_entry_t entry;
    int err = dir_find(lfs, &dir->m, &entry, &path);
    if (err < 0) return done(lfs, err);
    if ((entry.type & 0x7f) != T_DIR) return KL_LFS_ERR_NOTDIR;
    // For the root, dir_find filled entry with the root pair, so it needs no special case. This
    // fetch also fills the window for the first reads.
    err = dir_fetch(lfs, &dir->m, entry.u, &dir->window);
    if (err) return done(lfs, err);
    // Keeps the directory's first pair, while the read cursor may go on into continuation pairs.
    dir->head[0] = dir->m.pair[0];
    dir->head[1] = dir->m.pair[1];
    dir->pos = 0;
    dir->next = lfs->dirs;
    lfs->dirs = dir;
    return 0;
}

// Takes the handle out of the list; one that is not in it changes nothing.
int kl_lfs1_close_dir(kl_lfs1_t *lfs, kl_lfs1_dir_t *dir) {
    for (kl_lfs1_dir_t **p = &lfs->dirs; *p; p = &(*p)->next)
        if (*p == dir) {
            *p = dir->next;
            break;
        }
    return 0;
}

// The entry at the directory's cursor from what its block's fetch kept, and
// its kept name; null when the window does not hold it.
static const char *window_next(kl_lfs1_dir_window_t *w, kl_lfs1_mdir_t *m, kl_lfs1_entry_t *entry) {
    // The window is good only for the very block state it was gathered from; dir_commit also
    // empties it by setting count to 0.
    if (!w->count || w->block != m->pair[0] || w->rev != m->rev || w->size != m->size) return nullptr;
    for (uint16_t k = 0; k < w->count; k++) {
        // Looks for the cursor's offset and does not count along, so a cursor that was shifted
        // still gets the right entry.
        if (w->e[k].entry.off != m->off) continue;
        *entry = w->e[k].entry;
        m->off += esize(entry);
        return w->e[k].name;
    }
    return nullptr;
}

// Returns 1 with an entry, 0 at the end or an error.
int kl_lfs1_read_dir(kl_lfs1_t *lfs, kl_lfs1_dir_t *dir, kl_lfs1_info_t *info) {
    memset(info, 0, sizeof(*info));
    // The first two results are made up, as these names are not stored on disk.
    if (dir->pos < 2) {
        info->type = T_DIR;
        strcpy(info->name, dir->pos == 0 ? "." : "..");
        dir->pos++;
        return 1;
    }
    while (true) {
        kl_lfs1_entry_t entry;
        const char *kept = window_next(&dir->window, &dir->m, &entry);
        // Past the kept entries dir_next reads from the device, and refills the window when it
        // enters a continuation pair.
        int err = kept ? 0 : dir_next(lfs, &dir->m, &entry, &dir->window);
        if (err == KL_LFS_ERR_NOENT) return 0;
        if (err) return done(lfs, err);
        uint8_t t = entry.type & 0x7f;
        if (t != T_REG && t != T_DIR) continue;
        // During an unfinished rename both entries may exist; the old one is passed over so that
        // the file is not listed twice.
        if (entry.type & T_MOVING) {
            int moved = fs_moved(lfs, entry.u);
            if (moved < 0) return done(lfs, moved);
            if (moved) continue;
        }
        info->type = t;
        if (t == T_REG) info->size = entry.u[1];
        // Names too long for the window were not kept and are read from the device.
        if (kept && entry.nlen <= KL_LFS1_DIR_NAME)
            memcpy(info->name, kept, entry.nlen);
        else
            err = bd_read(lfs, nullptr, &lfs->rcache, dir->m.pair[0], entry.off + 4 + entry.elen + entry.alen,
                          info->name, entry.nlen);
        if (err) return done(lfs, err);
        info->name[entry.nlen] = '\0';
        dir->pos++;
        return 1;
    }
}

// buffer serves as the file's read cache and program cache in turn, so it must hold the larger of
// the two units and stay valid until the file is closed.
int kl_lfs1_open_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, const char *path, uint32_t flags, void *buffer) {
    // The handle may have been used for another file, whose remembered blocks would mislead
    // ctz_find.
    file->skip.count = 0;
    if ((flags & 3) != KL_LFS_O_RDONLY) {
        int err = repair(lfs);
        if (err) return done(lfs, err);
    }
    if (!buffer) return KL_LFS_ERR_NOMEM;
    kl_lfs1_mdir_t cwd;
    kl_lfs1_entry_t entry;
    int err = dir_find(lfs, &cwd, &entry, &path);
    if (err == 1) return KL_LFS_ERR_ISDIR;
    if (err && (err != KL_LFS_ERR_NOENT || strchr(path, '/'))) return done(lfs, err);
    if (err == KL_LFS_ERR_NOENT) {
        if (!(flags & KL_LFS_O_CREAT)) return KL_LFS_ERR_NOENT;
        size_t nlen = strlen(path);
        if (nlen > 255) return KL_LFS_ERR_NAMETOOLONG;
        entry.type = T_REG;
        entry.elen = 8;
        entry.alen = 0;
        entry.nlen = (uint8_t)nlen;
        entry.u[0] = NUL;
        entry.u[1] = 0;
        // A new file gets its entry at once, with no head and size 0, so it exists even if nothing
        // is written.
        err = dir_append(lfs, &cwd, &entry, path);
        if (err) return done(lfs, err);
    } else if (entry.type == T_DIR) {
        return KL_LFS_ERR_ISDIR;
    } else if (flags & KL_LFS_O_EXCL) {
        return KL_LFS_ERR_EXIST;
    }
    // The pair and offset are where kl_lfs1_sync_file will write the head and size. shift_handles
    // and relocate_fixup keep them right when other entries change.
    file->pair[0] = cwd.pair[0];
    file->pair[1] = cwd.pair[1];
    file->poff = entry.off;
    file->head = entry.u[0];
    file->size = entry.u[1];
    file->flags = flags;
    file->pos = 0;
    file->block = NUL;
    file->off = 0;
    file->cache.buffer = static_cast<uint8_t *>(buffer);
    file->cache.block = NUL;
    // Truncation happens in memory only; the old contents stay on disk until the dirty file is
    // synced.
    if ((flags & KL_LFS_O_TRUNC) && file->size != 0) {
        file->head = NUL;
        file->size = 0;
        file->flags |= KL_LFS_F_DIRTY;
    }
    file->next = lfs->files;
    lfs->files = file;
    return 0;
}

// Writes pending data first and commits the head and size last, so the entry does not name blocks
// that are not yet programmed. A power loss before the commit leaves the previous contents.
int kl_lfs1_sync_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file) {
    // After a failed write the entry keeps naming the last committed contents.
    if (file->flags & KL_LFS_F_ERRED) return 0;
    int err = file_flush(lfs, file);
    if (err) {
        file->flags |= KL_LFS_F_ERRED;
        return done(lfs, err);
    }
    // A null pair means the entry was removed while the file was open, so there is nothing to
    // update.
    if ((file->flags & KL_LFS_F_DIRTY) && !pair_isnull(file->pair)) {
        kl_lfs1_mdir_t cwd;
        err = dir_fetch(lfs, &cwd, file->pair);
        if (!err) {
            uint8_t b[8];
            kl_lfs_put_le32(b, file->head);
            kl_lfs_put_le32(b + 4, file->size);
            // Skips the four header bytes and replaces the eight that hold head and size. The
            // length stays the same, so no other handle has to move.
            region_t r[1] = {{file->poff + 4, 8, b, 8}};
            err = dir_commit(lfs, &cwd, r, 1);
            if (!err) refresh_handles(lfs, &cwd);
        }
        if (err) {
            file->flags |= KL_LFS_F_ERRED;
            return done(lfs, err);
        }
        file->flags &= ~KL_LFS_F_DIRTY;
    }
    return 0;
}

int kl_lfs1_close_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file) {
    int err = kl_lfs1_sync_file(lfs, file);
    // The handle is released even when the sync failed; the caller still gets that error.
    for (kl_lfs1_file_t **p = &lfs->files; *p; p = &(*p)->next)
        if (*p == file) {
            *p = file->next;
            break;
        }
    return err;
}

int kl_lfs1_read_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, void *buffer, uint32_t size) {
    if ((file->flags & 3) == KL_LFS_O_WRONLY) return KL_LFS_ERR_BADF;
    // The file has one cache for both directions, so pending writes go out before it is used for
    // reading.
    if (file->flags & KL_LFS_F_WRITING) {
        int err = file_flush(lfs, file);
        if (err) return done(lfs, err);
    }
    int r = file_read_flushed(lfs, file, buffer, size);
    return r < 0 ? done(lfs, r) : r;
}

int kl_lfs1_write_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, const void *buffer, uint32_t size) {
    if ((file->flags & 3) == KL_LFS_O_RDONLY) return KL_LFS_ERR_BADF;
    if (file->flags & KL_LFS_F_READING) {
        int err = file_flush(lfs, file);
        if (err) return done(lfs, err);
    }
    // Append moves the position to the end before each write, whatever an earlier seek set.
    if ((file->flags & KL_LFS_O_APPEND) && file->pos < file->size) file->pos = file->size;
    // Positions are returned as int32_t, so a file may not grow beyond 0x7fffffff bytes.
    if ((uint64_t)file->pos + size > 0x7fffffff) return KL_LFS_ERR_FBIG;
    // Writing past the end fills the gap with zeros first. With size 10 and pos 14, the position
    // goes back to 10 and four zeros are written.
    if (!(file->flags & KL_LFS_F_WRITING) && file->pos > file->size) {
        uint32_t pos = file->pos;
        file->pos = file->size;
        while (file->pos < pos) {
            static const uint8_t zero = 0;
            int r = file_write_flushed(lfs, file, &zero, 1);
            if (r < 0) {
                // Keeps a later sync or close from committing an incomplete list.
                file->flags |= KL_LFS_F_ERRED;
                return done(lfs, r);
            }
        }
    }
    int r = file_write_flushed(lfs, file, buffer, size);
    if (r < 0) {
        file->flags |= KL_LFS_F_ERRED;
        return done(lfs, r);
    }
    file->flags |= KL_LFS_F_DIRTY;
    // A write that succeeds lets the next sync commit again.
    file->flags &= ~KL_LFS_F_ERRED;
    return r;
}

// Flushes first because a write run is tied to its position, and because the size counted from for
// whence 2 is final only after the flush. With size 100, an offset of -10 gives 90.
int32_t kl_lfs1_seek_file(kl_lfs1_t *lfs, kl_lfs1_file_t *file, int32_t off, int whence) {
    int err = file_flush(lfs, file);
    if (err) return done(lfs, err);
    int64_t npos = file->pos;
    if (whence == 0) npos = off;
    else if (whence == 1) npos = (int64_t)file->pos + off;
    else if (whence == 2) npos = (int64_t)file->size + off;
    // A position past the end is allowed; the next write fills the gap. The sum is made in 64 bits
    // so that this range check cannot be fooled by wrapping.
    if (npos < 0 || npos > 0x7fffffff) return KL_LFS_ERR_INVAL;
    file->pos = (uint32_t)npos;
    return (int32_t)npos;
}

int32_t kl_lfs1_tell_file(kl_lfs1_t *, kl_lfs1_file_t *file) { return (int32_t)file->pos; }

// Reports the same blocks the allocator treats as used, so the callback must accept repeated
// numbers. A nonzero result from it for a metadata block ends the walk and is returned.
int kl_lfs1_walk_blocks(kl_lfs1_t *lfs, int (*cb)(void *data, uint32_t block), void *data) {
    return done(lfs, traverse(lfs, cb, data));
}
