/*
 * Holds helpers that keep no state of their own: a checksum, a resolver for path names, and the
 * arithmetic and traversal of files stored as backward-linked skip lists of blocks. A file is
 * known by its last block and its size, so both traversals first turn size - 1 into the last
 * block's index and then follow pointers toward block 0. Storage is reached through the caller's
 * read callback, whose errors are passed back unchanged.
 */
#include "storage/lfs_common.h"
#include <cstring>

// Takes each byte low nibble first through a 16-entry table. The crc is not inverted on entry or
// exit, so a result can be passed back in to continue over the next buffer.
uint32_t kl_lfs_crc32(uint32_t crc, const void *buf, size_t size) {
    static const uint32_t table[16] = {
        0x00000000, 0x1db71064, 0x3b6e20c8, 0x26d930ac, 0x76dc4190, 0x6b6b51f4, 0x4db26158, 0x5005713c,
        0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c, 0x9b64c2b0, 0x86d3d2d4, 0xa00ae278, 0xbdbdf21c,
    };
    const uint8_t *data = static_cast<const uint8_t *>(buf);
    for (size_t i = 0; i < size; i++) {
        crc = (crc >> 4) ^ table[(crc ^ (data[i] >> 0)) & 0xf];
        crc = (crc >> 4) ^ table[(crc ^ (data[i] >> 4)) & 0xf];
    }
    return crc;
}

// Turns a file position into a block index and rewrites *off as the offset inside that block,
// pointers included. With 4096-byte blocks, 5000 gives index 1 and offset 908: 904 bytes past
// block 0, plus one 4-byte pointer.
uint32_t kl_lfs_skip_index(uint32_t block_size, uint32_t *off) {
    uint32_t size = *off;
    uint32_t b = block_size - 8;
    uint32_t i = size / b;
    if (i == 0) return 0;
    // Blocks 1 to n hold 2n - popcount(n) pointers together. The first guess may be one too high:
    // 4090 guesses 1, and this corrects it to 0.
    i = (size - 4 * ((uint32_t)__builtin_popcount(i - 1) + 2)) / b;
    *off = size - b * i - 4 * (uint32_t)__builtin_popcount(i);
    return i;
}

// Skips runs of '/', "." and ".." (the root's parent is the root) and names
// that a later ".." cancels: the next name that stays, or the end.
const char *kl_lfs_path_skip(const char *name) {
    while (true) {
    nextname:
        name += strspn(name, "/");
        size_t namelen = strcspn(name, "/");
        if ((namelen == 1 && memcmp(name, ".", 1) == 0) || (namelen == 2 && memcmp(name, "..", 2) == 0)) {
            name += namelen;
            continue;
        }
        const char *suffix = name + namelen;
        // Counts names still open after this one. In "a/../b" it drops to 0 and the search resumes
        // at "b"; in "a/b/../c" it stays above 0 and "a" is returned.
        int depth = 1;
        while (true) {
            suffix += strspn(suffix, "/");
            size_t sufflen = strcspn(suffix, "/");
            if (sufflen == 0) break;
            if (sufflen == 2 && memcmp(suffix, "..", 2) == 0) {
                depth -= 1;
                if (depth == 0) {
                    name = suffix + sufflen;
                    goto nextname;
                }
            } else if (!(sufflen == 1 && memcmp(suffix, ".", 1) == 0)) {
                depth += 1;
            }
            suffix += sufflen;
        }
        return name;
    }
}


// Expects pos below size, since the walk only goes toward block 0.
int kl_lfs_skip_find(uint32_t block_size, kl_lfs_read_fn read, void *ctx, uint32_t head, uint32_t size, uint32_t pos,
                     uint32_t *block, uint32_t *off, kl_lfs_skip_memo_t *memo) {
    if (size == 0) {
        *block = 0xffffffff;
        *off = 0;
        return 0;
    }
    uint32_t last = size - 1;
    uint32_t current = kl_lfs_skip_index(block_size, &last);
    uint32_t target = kl_lfs_skip_index(block_size, &pos);
    if (memo) {
        if (memo->head != head || memo->size != size || memo->count > KL_LFS_SKIP_MEMO) memo->count = 0;
        memo->head = head;
        memo->size = size;
        while (memo->count && memo->index[memo->count - 1] < target) memo->count--;
        // Indexes in the memo fall from first to last, so after the pops the last entry is the
        // closest known block at or above the target.
        if (memo->count && memo->index[memo->count - 1] < current) {
            current = memo->index[memo->count - 1];
            head = memo->block[memo->count - 1];
        }
    }
    // Pointer k of block n leads to block n - 2^k. From 6 to 1 the path is 6, 4, 2, 1, and the
    // memo gains 4 and 2.
    while (current > target) {
        // the largest pointer that does not pass the target
        uint32_t skip = kl_lfs_min(31 - (uint32_t)__builtin_clz(current - target), (uint32_t)__builtin_ctz(current));
        uint8_t raw[4];
        int err = read(ctx, head, 4 * skip, raw, 4);
        if (err) {
            if (memo) memo->count = 0;
            return err;
        }
        head = kl_lfs_le32(raw);
        current -= 1U << skip;
        if (memo && current > target) {
            // When full, the entry nearest the file's end is dropped, keeping those closest to the
            // target.
            if (memo->count == KL_LFS_SKIP_MEMO) {
                memmove(memo->index, memo->index + 1, sizeof(memo->index) - sizeof(memo->index[0]));
                memmove(memo->block, memo->block + 1, sizeof(memo->block) - sizeof(memo->block[0]));
                memo->count--;
            }
            memo->index[memo->count] = current;
            memo->block[memo->count] = head;
            memo->count++;
        }
    }
    *block = head;
    *off = pos;
    return 0;
}

// Reports blocks from last to first; a nonzero result from cb stops the walk and is returned.
// max_steps bounds the loop if damaged pointers mislead it.
int kl_lfs_skip_walk(uint32_t block_size, uint32_t max_steps, int corrupt, kl_lfs_read_fn read, void *ctx,
                     uint32_t head, uint32_t size, int (*cb)(void *, uint32_t), void *data) {
    if (size == 0) return 0;
    uint32_t last = size - 1;
    uint32_t index = kl_lfs_skip_index(block_size, &last);
    for (uint32_t steps = 0; steps <= max_steps; steps++) {
        int err = cb(data, head);
        if (err) return err;
        if (index == 0) return 0;
        // odd blocks hold one pointer, even ones at least two: take two at once
        uint8_t heads[8];
        // From index 5 the steps report 5, then 4 and 3, then 2 and 1, then 0, so about half the
        // blocks are read.
        uint32_t count = 2 - (index & 1);
        err = read(ctx, head, 0, heads, count * 4);
        if (err) return err;
        if (count == 2) {
            err = cb(data, kl_lfs_le32(heads));
            if (err) return err;
        }
        head = kl_lfs_le32(heads + 4 * (count - 1));
        if (index < count) return corrupt;
        index -= count;
    }
    return corrupt;
}
