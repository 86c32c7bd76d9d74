// What both flash-volume engines share: the CRC-32 of their metadata and the
// arithmetic of the skip lists that hold file data.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 with the reflected polynomial 0xEDB88320, four bits at a time; the
// caller starts with 0xFFFFFFFF and the result is not inverted.
uint32_t kl_lfs_crc32(uint32_t crc, const void *buf, size_t size);

// Block index of file offset *off in a skip list of blocks of block_size
// bytes; *off becomes the offset inside that block.
uint32_t kl_lfs_skip_index(uint32_t block_size, uint32_t *off);

// Skips runs of '/', "." and ".." (the root's parent is the root) and names
// that a later ".." cancels: the next name of a path that stays, or its end.
const char *kl_lfs_path_skip(const char *name);

// Reads size bytes of a block for the skip-list walks: 0 or an error code.
typedef int (*kl_lfs_read_fn)(void *ctx, uint32_t block, uint32_t off, void *buf, uint32_t size);

// Blocks a search along a skip list passed on its way, nearest last: a
// reader going forward starts its next search from the nearest one at or
// above its target instead of from the last block. Valid for one list
// (head and size); count 0 when empty.
enum { KL_LFS_SKIP_MEMO = 8 };
struct kl_lfs_skip_memo_t {
    uint32_t head, size;
    uint32_t count;
    uint32_t index[KL_LFS_SKIP_MEMO], block[KL_LFS_SKIP_MEMO];
};

// The block and offset holding byte pos of a skip list of size bytes whose
// last block is head; memo (or null) remembers the way for the next search.
int kl_lfs_skip_find(uint32_t block_size, kl_lfs_read_fn read, void *ctx, uint32_t head, uint32_t size, uint32_t pos,
                     uint32_t *block, uint32_t *off, kl_lfs_skip_memo_t *memo = nullptr);

// Calls cb once for every block of a skip list (at most max_steps steps;
// more means a damaged list: corrupt).
int kl_lfs_skip_walk(uint32_t block_size, uint32_t max_steps, int corrupt, kl_lfs_read_fn read, void *ctx,
                     uint32_t head, uint32_t size, int (*cb)(void *, uint32_t), void *data);

// Pointers at the start of block index n: ctz(n) + 1, none for block 0.
inline uint32_t kl_lfs_skip_count(uint32_t index) { return index == 0 ? 0 : (uint32_t)__builtin_ctz(index) + 1; }

inline uint32_t kl_lfs_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void kl_lfs_put_le32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
inline uint32_t kl_lfs_align_up(uint32_t a, uint32_t unit) { return (a + unit - 1) / unit * unit; }
inline uint32_t kl_lfs_align_down(uint32_t a, uint32_t unit) { return a / unit * unit; }
inline uint32_t kl_lfs_min(uint32_t a, uint32_t b) { return a < b ? a : b; }
inline uint32_t kl_lfs_max(uint32_t a, uint32_t b) { return a > b ? a : b; }
// Sequence comparison of revision counts: positive when a is newer than b.
inline int32_t kl_lfs_seq_cmp(uint32_t a, uint32_t b) { return (int32_t)(a - b); }
