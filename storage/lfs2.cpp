// The disk-version-2 flash engine. Metadata lives in pairs of blocks, each a
// log of commits closed by a CRC; a change appends a commit, and a full block
// is compacted into its partner (or split in two). Moves and orphans are made
// atomic by global state spread as exclusive-or deltas over all pairs.
#include "storage/lfs2.h"
#include <cstring>
#include "storage/lfs_common.h"

namespace {

// Lies above any real block number, so a cache labelled with it matches no request and a tail pair
// holding it ends the list of pairs. One such half is enough to make a pair null.
constexpr uint32_t BLOCK_NULL = 0xffffffff;
// The list of all pairs starts here. Fetches, walks and the superblock search begin at blocks 0
// and 1, so this pair must stay in place: dir_compact refuses to relocate it.
constexpr uint32_t ZERO_PAIR[2] = {0, 1};
// Marks the cache of a file whose data sits in its metadata entry. bd_flush leaves a cache with
// this label alone and bd_prog skips the range check for it, so such bytes stay in memory until a
// commit takes them.
constexpr uint32_t BLOCK_INLINE = 0xfffffffe;

// A type has 11 bits: the top three (mask 0x700) give the class and the low eight a chunk whose
// meaning depends on the class. For splices the chunk is a signed count, 0x01 for create and 0xff
// (-1) for delete; for tails its low bit says that the same directory goes on; for T_CCRC its low
// bit is the phase of the next tag's valid bit.
enum : uint32_t {
    T_NAME = 0x000,
    T_REG = 0x001,
    T_DIR = 0x002,
    T_RELOCATING = 0x0fe,  // open-handle list node of a pair whose fix-up is under way
    T_SUPERBLOCK = 0x0ff,
    T_STRUCT = 0x200,
    T_DIRSTRUCT = 0x200,
    T_INLINESTRUCT = 0x201,
    T_CTZSTRUCT = 0x202,
    T_USERATTR = 0x300,
    T_FROM = 0x100,
    T_FROM_MOVE = 0x101,
    T_FROM_USERATTRS = 0x102,
    T_SPLICE = 0x400,
    T_CREATE = 0x401,
    T_DELETE = 0x4ff,
    T_TAIL = 0x600,
    T_SOFTTAIL = 0x600,
    T_HARDTAIL = 0x601,
    T_GLOBALS = 0x700,
    T_MOVESTATE = 0x7ff,
    T_CCRC = 0x500,
    T_FCRC = 0x5ff,
};

// Major version in the high half, minor in the low half: 2 and 1. Attach refuses another major or
// a higher minor, and takes a lower minor with a note to rewrite the superblock before the first
// change.
constexpr uint32_t VERSION = 0x00020001;
constexpr uint32_t NAME_MAX_DEFAULT = 255;
constexpr uint32_t FILE_MAX_DEFAULT = 0x7fffffff;
// Equal to 0x3fe, the largest size a tag's ten-bit size field can state, because 0x3ff there means
// deleted.
constexpr uint32_t ATTR_MAX_DEFAULT = 1022;
const uint8_t MAGIC[8] = {0x6c, 0x69, 0x74, 0x74, 0x6c, 0x65, 0x66, 0x73};

// A tag is one word: bit 31 valid (0 means valid), 11 bits of type, 10 bits of id, 10 bits of
// size. For example mktag(0x201, 3, 24) is 0x20100c18: an inline structure of 24 bytes for id 3.
// Id 0x3ff is used for tags that belong to the pair as a whole.
constexpr uint32_t mktag(uint32_t type, uint32_t id, uint32_t size) { return type << 20 | id << 10 | size; }
inline bool tag_isvalid(uint32_t t) { return !(t & 0x80000000); }
// A size of 0x3ff means the tag deletes what it names and no data follows it. tag_dsize therefore
// counts 4 bytes for it, and log walks that stepped by the raw size would lose their place.
inline bool tag_isdelete(uint32_t t) { return (t & 0x3ff) == 0x3ff; }
inline uint32_t tag_type1(uint32_t t) { return (t & 0x70000000) >> 20; }
// Four bits of type instead of three, needed to tell T_CCRC (0x500 and 0x501) from T_FCRC (0x5ff):
// both are class 0x500, but here the first gives 0x500 and the second 0x580.
inline uint32_t tag_type2(uint32_t t) { return (t & 0x78000000) >> 20; }
inline uint32_t tag_type3(uint32_t t) { return (t & 0x7ff00000) >> 20; }
inline uint32_t tag_chunk(uint32_t t) { return (t >> 20) & 0xff; }
inline int32_t tag_splice(uint32_t t) { return (int8_t)tag_chunk(t); }
inline uint16_t tag_id(uint32_t t) { return (t >> 10) & 0x3ff; }
inline uint32_t tag_size(uint32_t t) { return t & 0x3ff; }
inline uint32_t tag_dsize(uint32_t t) { return 4 + (tag_isdelete(t) ? 0 : tag_size(t)); }
// The id field starts at bit 10, so one id step is 1024. For a delete the result is 0xfffffc00,
// and adding it to a tag wraps around to lower the id by one while type and size stay as they are.
inline uint32_t splice_delta(int32_t s) { return (uint32_t)(s * 1024); }

// Tags are stored with the high byte first, unlike the other numbers on disk, which are
// little-endian. The valid bit thus sits in the first byte of a tag word, which is what lets
// commit_crc judge the place of the next tag by reading one byte.
inline uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
inline void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

inline bool pair_isnull(const uint32_t p[2]) { return p[0] == BLOCK_NULL || p[1] == BLOCK_NULL; }
// Order does not count, because each compaction swaps the two blocks so that the current one comes
// first. A parent's entry or a tail may name the same pair the other way round.
inline bool pair_eq(const uint32_t a[2], const uint32_t b[2]) {
    return (a[0] == b[0] && a[1] == b[1]) || (a[0] == b[1] && a[1] == b[0]);
}
// Two handles of the same pair: a relocation replaces one block at a time,
// so a pair and its relocated form share a block (distinct pairs never do).
inline bool pair_overlap(const uint32_t a[2], const uint32_t b[2]) {
    return a[0] == b[0] || a[1] == b[1] || a[0] == b[1] || a[1] == b[0];
}
inline void pair_put(uint8_t *p, const uint32_t pair[2]) {
    kl_lfs_put_le32(p, pair[0]);
    kl_lfs_put_le32(p + 4, pair[1]);
}
inline void pair_get(uint32_t pair[2], const uint8_t *p) {
    pair[0] = kl_lfs_le32(p);
    pair[1] = kl_lfs_le32(p + 4);
}

// One change to commit. For plain tags the buffer holds the data and the size field its length.
// Two types bend this: for T_FROM_MOVE the buffer is the source kl_lfs2_mdir_t and the size field
// the id to copy from; for T_FROM_USERATTRS the buffer is an array of attributes and the size
// field their number.
struct mattr_t {
    uint32_t tag;
    const void *buffer;
};

// Comparison results of device data against memory.
enum { CMP_EQ = 0, CMP_LT = 1, CMP_GT = 2 };

// ---------------------------------------------------------------------------
// Device layer

void cache_drop(kl_lfs2_cache_t *c) { c->block = BLOCK_NULL; }

// The fill with 0xff matters as much as the label: bd_flush rounds the length up to a whole
// program unit and commit_crc jumps over padding, and both count on the bytes nobody wrote being
// 0xff and not leftovers of an earlier block.
void cache_zero(kl_lfs2_t *lfs, kl_lfs2_cache_t *c) {
    memset(c->buffer, 0xff, lfs->cfg->cache_size);
    c->block = BLOCK_NULL;
}

// Fills the request piece by piece, taking each byte from the program cache if it is there, then
// from the read cache, then from the device. The program cache comes first because it may hold
// bytes not yet on the device. The hint is how many bytes from off the caller expects to want in
// all; it decides how far a cache fill reads ahead.
int bd_read(kl_lfs2_t *lfs, const kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, uint32_t hint, uint32_t block,
            uint32_t off, void *buffer, uint32_t size) {
    const kl_lfs2_config_t *cfg = lfs->cfg;
    uint8_t *data = static_cast<uint8_t *>(buffer);
    // The sum is formed in 64 bits so that a damaged offset near the top of the 32-bit range
    // cannot wrap around and pass the test.
    if ((uint64_t)off + size > cfg->block_size || (lfs->block_count && block >= lfs->block_count))
        return KL_LFS_ERR_CORRUPT;
    while (size > 0) {
        uint32_t diff = size;
        if (pcache && block == pcache->block && off < pcache->off + pcache->size) {
            if (off >= pcache->off) {
                diff = kl_lfs_min(diff, pcache->size - (off - pcache->off));
                memcpy(data, &pcache->buffer[off - pcache->off], diff);
                data += diff, off += diff, size -= diff;
                continue;
            }
            // The cached range starts later in this block, so the piece from elsewhere ends where
            // it begins; the next round then takes the newer bytes from the cache.
            diff = kl_lfs_min(diff, pcache->off - off);
        }
        if (block == rcache->block && off < rcache->off + rcache->size) {
            if (off >= rcache->off) {
                diff = kl_lfs_min(diff, rcache->size - (off - rcache->off));
                memcpy(data, &rcache->buffer[off - rcache->off], diff);
                data += diff, off += diff, size -= diff;
                continue;
            }
            diff = kl_lfs_min(diff, rcache->off - off);
        }
        // A request at least as long as the hint and starting on a read unit goes straight into
        // the caller's buffer in whole units. What is left over, less than a unit, comes round
        // again and goes through the read cache.
        if (size >= hint && off % cfg->read_size == 0 && size >= cfg->read_size) {
            diff = kl_lfs_align_down(diff, cfg->read_size);
            int err = cfg->read(cfg, block, off, data, diff);
            if (err) return err;
            data += diff, off += diff, size -= diff;
            continue;
        }
        // Loads the read cache and lets the loop copy from it. With read_size 16, cache_size 64
        // and off 20, a hint of 4 loads bytes 16 to 31, while a hint of a whole 4096-byte block
        // loads 16 to 79, cut by the size of the cache.
        rcache->block = block;
        rcache->off = kl_lfs_align_down(off, cfg->read_size);
        rcache->size = kl_lfs_min(
            kl_lfs_min(kl_lfs_align_up(off + hint, cfg->read_size), cfg->block_size) - rcache->off, cfg->cache_size);
        int err = cfg->read(cfg, rcache->block, rcache->off, rcache->buffer, rcache->size);
        if (err) {
            // The cache was labelled before the read, so after a failure it must be dropped;
            // otherwise the next request for this range would be served from whatever the buffer
            // holds.
            cache_drop(rcache);
            return err;
        }
    }
    return 0;
}

// Compares in pieces of 8 bytes, so a name or a whole cache needs no second buffer. The first
// piece that differs decides, and the result tells how the device's bytes sort against those in
// memory. The hint shrinks with i so that read-ahead ends where the compared range does.
int bd_cmp(kl_lfs2_t *lfs, const kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, uint32_t hint, uint32_t block,
           uint32_t off, const void *buffer, uint32_t size) {
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    for (uint32_t i = 0; i < size; i += 8) {
        uint8_t dat[8];
        uint32_t diff = kl_lfs_min(size - i, 8);
        int err = bd_read(lfs, pcache, rcache, hint - i, block, off + i, dat, diff);
        if (err) return err;
        int res = memcmp(dat, data + i, diff);
        if (res) return res < 0 ? CMP_LT : CMP_GT;
    }
    return CMP_EQ;
}

// The sum is carried on in *crc and not started afresh, so callers can chain several ranges:
// dir_fetchmatch runs it over tag words and data in turn. After an error *crc covers just the
// pieces read before it.
int bd_crc(kl_lfs2_t *lfs, const kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, uint32_t hint, uint32_t block,
           uint32_t off, uint32_t size, uint32_t *crc) {
    for (uint32_t i = 0; i < size; i += 8) {
        uint8_t dat[8];
        uint32_t diff = kl_lfs_min(size - i, 8);
        int err = bd_read(lfs, pcache, rcache, hint - i, block, off + i, dat, diff);
        if (err) return err;
        *crc = kl_lfs_crc32(*crc, dat, diff);
    }
    return 0;
}

// Writes the cached bytes, rounded up to whole program units. With validate the bytes are read
// back, and a difference is reported as KL_LFS_ERR_CORRUPT, which callers take as a bad block. The
// cache is emptied only after success: on failure it keeps its bytes, and file_relocate still
// needs them to copy the block elsewhere.
int bd_flush(kl_lfs2_t *lfs, kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, bool validate) {
    if (pcache->block != BLOCK_NULL && pcache->block != BLOCK_INLINE) {
        if (pcache->block >= lfs->block_count) return KL_LFS_ERR_CORRUPT;
        uint32_t diff = kl_lfs_align_up(pcache->size, lfs->cfg->prog_size);
        int err = lfs->cfg->prog(lfs->cfg, pcache->block, pcache->off, pcache->buffer, diff);
        if (err) return err;
        if (validate) {
            // Without this the comparison could be answered by bytes cached before the program
            // operation and would say nothing about the device.
            cache_drop(rcache);
            int res = bd_cmp(lfs, nullptr, rcache, diff, pcache->block, pcache->off, pcache->buffer, diff);
            if (res < 0) return res;
            if (res != CMP_EQ) return KL_LFS_ERR_CORRUPT;
        }
        cache_zero(lfs, pcache);
    }
    return 0;
}

// Brings everything cached onto the device and then asks the device to settle it. The read cache
// goes first, as it may hold the state from before the writes.
int bd_sync(kl_lfs2_t *lfs, kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, bool validate) {
    cache_drop(rcache);
    int err = bd_flush(lfs, pcache, rcache, validate);
    if (err) return err;
    return lfs->cfg->sync(lfs->cfg);
}

// Collects writes in the program cache and sends it out when it is full or when a write falls
// outside its window. The tail of a run therefore stays in memory until bd_flush or bd_sync; a
// caller that needs it on the device must ask for one of them.
int bd_prog(kl_lfs2_t *lfs, kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, bool validate, uint32_t block,
            uint32_t off, const void *buffer, uint32_t size) {
    const kl_lfs2_config_t *cfg = lfs->cfg;
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    if (block != BLOCK_INLINE && ((uint64_t)off + size > cfg->block_size || block >= lfs->block_count))
        return KL_LFS_ERR_CORRUPT;
    while (size > 0) {
        // An offset ahead of the last byte written but within the window is taken too. The gap
        // keeps its 0xff filler, and this is how the padding at the end of a commit comes about.
        if (block == pcache->block && off >= pcache->off && off < pcache->off + cfg->cache_size) {
            uint32_t diff = kl_lfs_min(size, cfg->cache_size - (off - pcache->off));
            memcpy(&pcache->buffer[off - pcache->off], data, diff);
            data += diff, off += diff, size -= diff;
            pcache->size = kl_lfs_max(pcache->size, off - pcache->off);
            if (pcache->size == cfg->cache_size) {
                int err = bd_flush(lfs, pcache, rcache, validate);
                if (err) return err;
            }
            continue;
        }
        if (pcache->block != BLOCK_NULL) {
            int err = bd_flush(lfs, pcache, rcache, validate);
            if (err) return err;
        }
        pcache->block = block;
        // The window starts on a program unit, since the device is written in whole units. Bytes
        // of that unit before off go out as filler.
        pcache->off = kl_lfs_align_down(off, cfg->prog_size);
        pcache->size = 0;
    }
    return 0;
}

int bd_erase(kl_lfs2_t *lfs, uint32_t block) {
    if (block >= lfs->block_count) return KL_LFS_ERR_CORRUPT;
    return lfs->cfg->erase(lfs->cfg, block);
}

// ---------------------------------------------------------------------------
// Global state

inline void gstate_xor(kl_lfs2_gstate_t *a, const kl_lfs2_gstate_t *b) {
    // Exclusive-or undoes itself, so the sum over all pairs gives the state whatever the order,
    // and one pair can change the total alone. If two pairs hold 5 and 3 the total is 6; to bring
    // it to 0, the second writes 3 ^ 6 = 5, and 5 ^ 5 is 0.
    a->tag ^= b->tag;
    a->pair[0] ^= b->pair[0];
    a->pair[1] ^= b->pair[1];
}
inline bool gstate_iszero(const kl_lfs2_gstate_t *a) { return a->tag == 0 && a->pair[0] == 0 && a->pair[1] == 0; }
// The low nine bits of the tag count orphans in memory. Commits strip the low ten bits from what
// they write, so on disk just bit 31 tells that there are any.
inline bool gstate_hasorphans(const kl_lfs2_gstate_t *a) { return tag_size(a->tag) & 0x1ff; }
inline uint8_t gstate_getorphans(const kl_lfs2_gstate_t *a) { return tag_size(a->tag) & 0x1ff; }
inline bool gstate_hasmove(const kl_lfs2_gstate_t *a) { return tag_type1(a->tag); }
// Bit 9 asks for the superblock to be rewritten. Like the orphan count it lives in memory and is
// masked out of each delta written.
inline bool gstate_needssuperblock(const kl_lfs2_gstate_t *a) { return tag_size(a->tag) >> 9; }
inline bool gstate_hasmovehere(const kl_lfs2_gstate_t *a, const uint32_t pair[2]) {
    return tag_type1(a->tag) && pair_overlap(a->pair, pair);
}
inline void gstate_get(kl_lfs2_gstate_t *g, const uint8_t *p) {
    g->tag = kl_lfs_le32(p);
    g->pair[0] = kl_lfs_le32(p + 4);
    g->pair[1] = kl_lfs_le32(p + 8);
}
inline void gstate_put(uint8_t *p, const kl_lfs2_gstate_t *g) {
    kl_lfs_put_le32(p, g->tag);
    kl_lfs_put_le32(p + 4, g->pair[0]);
    kl_lfs_put_le32(p + 8, g->pair[1]);
}

// Notes in memory that entry id of pair is to be deleted as the second half of a move; id 0x3ff
// takes the note back. The orphan bits are left alone. Nothing reaches the disk until the next
// dir_commit, which writes the change together with its own tags; that is what makes a move
// atomic.
void fs_prepmove(kl_lfs2_t *lfs, uint16_t id, const uint32_t pair[2]) {
    lfs->gstate.tag = ((lfs->gstate.tag & ~mktag(0x7ff, 0x3ff, 0)) |
                       ((id != 0x3ff) ? mktag(T_DELETE, id, 0) : 0));
    lfs->gstate.pair[0] = (id != 0x3ff) ? pair[0] : 0;
    lfs->gstate.pair[1] = (id != 0x3ff) ? pair[1] : 0;
}

// Adds to the count and lets bit 31 follow it: from 0, +1 gives 0x80000001, and -1 then gives
// 0x80000000, whose count is zero, so bit 31 is cleared again. Each +1 needs its own -1 later; a
// count taken below zero would borrow from the bits above it.
void fs_preporphans(kl_lfs2_t *lfs, int8_t orphans) {
    lfs->gstate.tag += (uint32_t)(int32_t)orphans;
    lfs->gstate.tag = ((lfs->gstate.tag & ~mktag(0x800, 0, 0)) | ((uint32_t)gstate_hasorphans(&lfs->gstate) << 31));
}

void fs_prepsuperblock(kl_lfs2_t *lfs, bool needs) {
    lfs->gstate.tag = (lfs->gstate.tag & ~mktag(0, 0, 0x200)) | ((uint32_t)needs << 9);
}

// ---------------------------------------------------------------------------
// Metadata: lookup in a fetched pair

int dir_getslice(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint32_t gmask, uint32_t gtag, uint32_t goff,
                 void *gbuffer, uint32_t gsize, uint32_t *found) {
    // Walks the log from its end. A stored word is its tag exclusive-ored with the tag before it,
    // so knowing the last tag (etag) each word yields the one before. The newest tag is met first,
    // hence the first match is the one in force. gdiff holds how far the id looked for differs at
    // this point of the log from the caller's id.
    uint32_t off = dir->off;
    uint32_t ntag = dir->etag;
    uint32_t gdiff = 0;
    // An entry whose move is pending on disk is hidden, though its tags are still in the log.
    // Callers count ids without it: with id 2 moving away, the caller's id 3 is id 4 in the log,
    // which is what gtag - gdiff gives after this line.
    if (gstate_hasmovehere(&lfs->gdisk, dir->pair) && tag_id(gmask) != 0 && tag_id(lfs->gdisk.tag) <= tag_id(gtag))
        gdiff -= mktag(0, 1, 0);
    // Stops at the revision word, which fills the first 4 bytes of the block and is no tag.
    while (off >= 4 + tag_dsize(ntag)) {
        off -= tag_dsize(ntag);
        uint32_t tag = ntag;
        uint8_t raw[4];
        int err = bd_read(lfs, nullptr, &lfs->rcache, 4, dir->pair[0], off, raw, 4);
        if (err) return err;
        ntag = (be32(raw) ^ tag) & 0x7fffffff;
        if (tag_id(gmask) != 0 && tag_type1(tag) == T_SPLICE && tag_id(tag) <= tag_id(gtag - gdiff)) {
            // The walk has reached the creation of this very entry. Older tags with the same
            // number belong to another entry, so the search must end here.
            if (tag == (mktag(T_CREATE, 0, 0) | (mktag(0, 0x3ff, 0) & (gtag - gdiff)))) return KL_LFS_ERR_NOENT;
            // Going back past a create or delete at or below the id changes its number: before a
            // create at 1, the entry now called 3 was 2; before a delete at 1 it was 4.
            gdiff += splice_delta(tag_splice(tag));
        }
        if ((gmask & tag) == (gmask & (gtag - gdiff))) {
            if (tag_isdelete(tag)) return KL_LFS_ERR_NOENT;
            uint32_t diff = kl_lfs_min(tag_size(tag), gsize);
            // goff lets a caller read from the middle of a tag's data, as inline_read does. Where
            // the tag ends before the buffer does, the rest is set to zero, so a shorter or older
            // record leaves no old bytes behind.
            if (goff < tag_size(tag) && gbuffer) {
                diff = kl_lfs_min(diff, tag_size(tag) - goff);
                err = bd_read(lfs, nullptr, &lfs->rcache, diff, dir->pair[0], off + 4 + goff, gbuffer, diff);
                if (err) return err;
                if (diff < gsize) memset(static_cast<uint8_t *>(gbuffer) + diff, 0, gsize - diff);
            }
            *found = tag + gdiff;
            return 0;
        }
    }
    return KL_LFS_ERR_NOENT;
}

// The size field of gtag serves as the length of buffer. It takes part in the match only if gmask
// covers it, so a tag of any length is found and cut or filled with zeros to fit.
int dir_get(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint32_t gmask, uint32_t gtag, void *buffer, uint32_t *found) {
    return dir_getslice(lfs, dir, gmask, gtag, 0, buffer, tag_size(gtag), found);
}

// Adds the pair's newest delta to *gstate; a pair without one counts as zero. The mask leaves the
// id out, so creates and deletes on the way are not followed. Callers use it to carry a delta over
// when the tag holding it is replaced or its pair goes away.
int dir_getgstate(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, kl_lfs2_gstate_t *gstate) {
    uint8_t buf[12];
    uint32_t tag;
    int res = dir_get(lfs, dir, mktag(0x7ff, 0, 0), mktag(T_MOVESTATE, 0, 12), buf, &tag);
    if (res == KL_LFS_ERR_NOENT) return 0;
    if (res < 0) return res;
    kl_lfs2_gstate_t temp;
    gstate_get(&temp, buf);
    gstate_xor(gstate, &temp);
    return 0;
}

// The newest name and structure tags of one id, found in one backward walk
// of the log (a listing needs both): the tags and their data offsets.
struct entry_tags_t {
    uint32_t name, name_off, strct, strct_off;
};
static_assert(sizeof(entry_tags_t) == sizeof(uint32_t[4]), "entries are kept as four words in directory handles");

// The newest name and structure tags of ids first .. first + n - 1, in one
// walk back along the log (ids followed back through creates and deletes).
int dir_get_entries(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint16_t first, uint16_t n, entry_tags_t *e) {
    uint32_t off = dir->off;
    uint32_t ntag = dir->etag;
    uint16_t want[KL_LFS2_DIR_WINDOW];
    bool done[KL_LFS2_DIR_WINDOW];
    if (n > KL_LFS2_DIR_WINDOW) n = KL_LFS2_DIR_WINDOW;
    uint16_t left = n;
    bool moved = gstate_hasmovehere(&lfs->gdisk, dir->pair);
    for (uint16_t j = 0; j < n; j++) {
        // Zero means not found. An id whose walk ends at its creation, or at the start of the log,
        // keeps zeros in whatever was not seen, and entry_info turns that into KL_LFS_ERR_NOENT.
        e[j].name = e[j].strct = e[j].name_off = e[j].strct_off = 0;
        // the entry of a pending move is hidden: later ids are one higher
        want[j] = (uint16_t)((first + j + (moved && tag_id(lfs->gdisk.tag) <= first + j)) & 0x3ff);
        done[j] = false;
    }
    while (left && off >= 4 + tag_dsize(ntag)) {
        off -= tag_dsize(ntag);
        uint32_t tag = ntag;
        uint8_t raw[4];
        int err = bd_read(lfs, nullptr, &lfs->rcache, 4, dir->pair[0], off, raw, 4);
        if (err) return err;
        ntag = (be32(raw) ^ tag) & 0x7fffffff;
        if (tag_type1(tag) == T_SPLICE) {
            for (uint16_t j = 0; j < n; j++) {
                // A splice above an id does not touch it. One at or below it is undone, as in
                // dir_getslice: an entry wanted as 5 was 6 before a delete at 2 and 4 before a
                // create at 2.
                if (done[j] || tag_id(tag) > want[j]) continue;
                if (tag == (mktag(T_CREATE, 0, 0) | mktag(0, want[j], 0))) {
                    done[j] = true;  // created here: nothing older belongs to it
                    left--;
                } else {
                    want[j] = (uint16_t)((want[j] - tag_splice(tag)) & 0x3ff);
                }
            }
            continue;
        }
        for (uint16_t j = 0; j < n; j++) {
            if (done[j] || tag_id(tag) != want[j]) continue;
            // Types with bit 0x080 are not names of files or directories; the superblock's 0x0ff
            // is one. Its entry is thus left without a name and drops out of listings.
            if (!e[j].name && tag_type1(tag) == T_NAME && !(tag_type3(tag) & 0x080)) {
                e[j].name = tag;
                e[j].name_off = off + 4;
            } else if (!e[j].strct && tag_type1(tag) == T_STRUCT) {
                e[j].strct = tag;
                e[j].strct_off = off + 4;
            }
            if (e[j].name && e[j].strct) {
                done[j] = true;
                left--;
            }
        }
    }
    return 0;
}

// Entry information from an entry's tags.
// A name a fetch kept (null: read it from the device).
int entry_info(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, const entry_tags_t &e, kl_lfs2_info_t *info,
               const char *kept = nullptr) {
    // Shared by lookups of one entry and by directory reads. KL_LFS_ERR_NOENT here means an id
    // that is not to be shown, and kl_lfs2_read_dir goes on to the next id when it gets it.
    if (!e.name || tag_isdelete(e.name)) return KL_LFS_ERR_NOENT;
    // A damaged name longer than the maximum is cut at the maximum.
    uint32_t nlen = kl_lfs_min(tag_size(e.name), kl_lfs_min(lfs->name_max, 255));
    int err = 0;
    // A kept name is complete only up to KL_LFS2_DIR_NAME bytes. Longer names were not stored by
    // the fetch and must be read from the log even when the window is named.
    if (kept && nlen <= KL_LFS2_DIR_NAME)
        memcpy(info->name, kept, nlen);
    else
        err = bd_read(lfs, nullptr, &lfs->rcache, nlen, dir->pair[0], e.name_off, info->name, nlen);
    if (err) return err;
    info->name[nlen] = '\0';
    info->type = (uint8_t)tag_type3(e.name);
    info->size = 0;
    if (!e.strct || tag_isdelete(e.strct)) return KL_LFS_ERR_NOENT;
    // A file in blocks stores its head and then its size, so the size is the word at offset 4. An
    // inline file has no such record: the length of its tag is the size. Directories keep 0.
    if (tag_type3(e.strct) == T_CTZSTRUCT) {
        uint8_t s4[4];
        if (tag_size(e.strct) < 8) return KL_LFS_ERR_CORRUPT;
        err = bd_read(lfs, nullptr, &lfs->rcache, 4, dir->pair[0], e.strct_off + 4, s4, 4);
        if (err) return err;
        info->size = kl_lfs_le32(s4);
    } else if (tag_type3(e.strct) == T_INLINESTRUCT) {
        info->size = tag_size(e.strct);
    }
    return 0;
}

int dir_getinfo(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint16_t id, kl_lfs2_info_t *info) {
    // The root has no entry in any pair; dir_find reports it as id 0x3ff and its information is
    // made up here.
    if (id == 0x3ff) {
        strcpy(info->name, "/");
        info->type = T_DIR;
        info->size = 0;
        return 0;
    }
    entry_tags_t e;
    int err = dir_get_entries(lfs, dir, id, 1, &e);
    if (err) return err;
    return entry_info(lfs, dir, e, info);
}

// ---------------------------------------------------------------------------
// Metadata: fetching a pair

// Match callback: CMP_EQ for a match, CMP_LT no match, CMP_GT no match and
// the searched name sorts before this one; or an error. mem, when not null,
// holds the tag's data as the fetch read it from the device.
typedef int (*match_fn)(kl_lfs2_t *lfs, void *data, uint32_t tag, uint32_t block, uint32_t off, const uint8_t *mem);

// The name and structure tags of the first ids of a pair, gathered while a
// fetch reads its log forwards, so that a listing needs no walk back for
// them. Ids are followed through creates and deletes; a delete shifts in an
// id the window never saw, so entries from unknown on are not known.
struct fwd_window_t {
    entry_tags_t e[KL_LFS2_DIR_WINDOW];
    char names[KL_LFS2_DIR_WINDOW][KL_LFS2_DIR_NAME];
    // First id whose tags the window cannot vouch for. It starts at the window size, falls with
    // each delete inside the window and rises again with creates, up to the window size.
    uint16_t unknown;
    // Set when the window can no longer be trusted to mirror the log, after a failed read of a
    // name or a splice that is neither +1 nor -1. The fetch then hands over an empty window and
    // the tags are looked up by dir_get_entries.
    bool broken;

    void reset() {
        memset(e, 0, sizeof e);
        unknown = KL_LFS2_DIR_WINDOW;
        broken = false;
    }
    // mem: the tag's data when the fetch read it into memory.
    void see(kl_lfs2_t *lfs, uint32_t block, uint32_t tag, uint32_t dataoff, const uint8_t *mem) {
        uint16_t id = tag_id(tag);
        if (tag_type1(tag) == T_SPLICE) {
            if (id >= unknown) return;
            if (tag_splice(tag) == 1) {
                // The entries to move up. With 5 known entries and a create at 2, entries 2 to 4
                // become 3 to 5 and 6 are known. When the window is full the last one has no place
                // to go, so one less is moved and it drops out.
                uint32_t n = unknown - id - (unknown == KL_LFS2_DIR_WINDOW);
                memmove(&e[id + 1], &e[id], n * sizeof e[0]);
                memmove(&names[id + 1], &names[id], n * sizeof names[0]);
                memset(&e[id], 0, sizeof e[0]);
                if (unknown < KL_LFS2_DIR_WINDOW) unknown++;
            } else if (tag_splice(tag) == -1) {
                // Closes the gap. With 5 known entries and a delete at 2, entries 3 and 4 become 2
                // and 3; what is now 4 was never recorded, so the known part shrinks to 4.
                memmove(&e[id], &e[id + 1], (unknown - id - 1) * sizeof e[0]);
                memmove(&names[id], &names[id + 1], (unknown - id - 1) * sizeof names[0]);
                unknown--;
            } else {
                broken = true;
            }
            return;
        }
        if (id >= unknown) return;
        if (tag_type1(tag) == T_NAME && !(tag_type3(tag) & 0x080)) {
            e[id].name = tag;
            e[id].name_off = dataoff;
            if (!tag_isdelete(tag) && tag_size(tag) <= KL_LFS2_DIR_NAME) {
                // The data normally comes from the fetch's own copy. Reading it again through the
                // read cache is the fallback, and a failure there does not stop the fetch but
                // gives up the window.
                if (mem)
                    memcpy(names[id], mem, tag_size(tag));
                else if (bd_read(lfs, nullptr, &lfs->rcache, tag_size(tag), block, dataoff, names[id], tag_size(tag)))
                    broken = true;
            }
        } else if (tag_type1(tag) == T_STRUCT) {
            e[id].strct = tag;
            e[id].strct_off = dataoff;
        }
    }
};

// What a fetch for a listing fills in: the window of a directory handle.
typedef decltype(kl_lfs2_dir_t::window) dir_window_t;

// What a fetch keeps for its caller from the commits it found valid, so
// that no walk back along the log is needed for it afterwards.
struct fetch_keep_t {
    // In: a tag to keep (mask 0: none); out: the newest tag matching it and
    // its data (up to sizeof tag_data bytes, the rest zero), or 0 when there
    // is none or a create or delete after it may have renumbered its id.
    uint32_t want_mask, want_tag;
    uint32_t tag;
    uint8_t tag_data[24];
    // Out: the pair's newest global-state delta.
    bool has_gstate;
    uint8_t gstate[12];
    // Out: the newest structure tag of the entry the match found and its
    // first 8 data bytes (zero-filled), 0 when the log did not show it after
    // the entry's name.
    uint32_t entry_struct;
    uint8_t entry_data[8];
};

// Tag data of at most this many bytes is read once into memory, where the
// CRC and whatever the fetch keeps take it from.
constexpr uint32_t FETCH_MEM = 64;

// Copies a kept tag's data (at most n bytes, the rest zero): the tag, or 0
// when its data was not read into memory.
uint32_t keep_data(uint8_t *dst, uint32_t n, uint32_t tag, const uint8_t *mem) {
    // A return of 0 makes the caller's record empty, and those who wanted the tag then look it up
    // in the log, so data too long for memory costs time but loses nothing.
    if (!mem) return 0;
    uint32_t k = tag_isdelete(tag) ? 0 : kl_lfs_min(tag_size(tag), n);
    memcpy(dst, mem, k);
    memset(dst + k, 0, n - k);
    return tag;
}

// The first 8 bytes at a tag's data: from memory when the fetch holds all of
// them, else from the device (a damaged tag shorter than 8 bytes reads on
// into what follows it, as a direct read would).
int tag_data8(kl_lfs2_t *lfs, uint32_t block, uint32_t off, const uint8_t *mem, uint32_t dsize, uint8_t out[8]) {
    if (mem && dsize >= 8) {
        memcpy(out, mem, 8);
        return 0;
    }
    return bd_read(lfs, nullptr, &lfs->rcache, 8, block, off, out, 8);
}

// The fetch reads a pair's log forwards through the read cache; a tag's
// data is read with the next tag's word and no more, and after a commit's
// CRC only the next word, so no cache fill reaches past the end of the log
// but for the word that shows it.
int dir_fetchmatch(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, const uint32_t pair[2], uint32_t fmask, uint32_t ftag,
                   uint16_t *id, match_fn cb, void *data, int32_t *result, fetch_keep_t *keep = nullptr,
                   dir_window_t *window = nullptr) {
    // Picks the block with the newer revision, replays its log and takes over the state at each
    // commit whose CRC is right. What follows the last good commit is ignored. While it reads, cb
    // judges the tags selected by fmask and ftag, and the best match is kept up to date through
    // later creates and deletes. If the block holds no good commit, the other one is read the same
    // way.
    const kl_lfs2_config_t *cfg = lfs->cfg;
    // All ones has the invalid bit set and id 0x3ff, above any real id, so it stands both for no
    // match and for an insertion place after every entry.
    int32_t besttag = -1;
    fwd_window_t fw;
    uint16_t wcount = 0;
    if (window) window->count = 0;
    // While a relocated pair's fix-up is under way, the list and its parent
    // may still name the old pair, whose kept block holds the state before
    // the move: fetch the new pair instead.
    // (Each node follows later moves of its pair, so the first one found
    // names the newest blocks.)
    uint32_t want[2] = {pair[0], pair[1]};
    for (kl_lfs2_mlist_t *d = lfs->mlist; d; d = d->next) {
        if (d->type == T_RELOCATING && pair_overlap(want, d->m.pair)) {
            want[0] = d->m.pair[0];
            want[1] = d->m.pair[1];
            break;
        }
    }
    pair = want;
    if (lfs->block_count && (pair[0] >= lfs->block_count || pair[1] >= lfs->block_count)) return KL_LFS_ERR_CORRUPT;
    // The revisions: the first block's start goes through the read cache; the
    // second's, when small enough, is read beside it and put in the cache
    // only if that block's log is read first, so neither start is read twice.
    uint32_t revs[2] = {0, 0};
    uint8_t second[FETCH_MEM];
    bool second_held = false;
    int r = 0;
    // r ends as the index of the block with the newer revision. At i 0 it is 0 either way, so the
    // choice falls in the second round; equal revisions leave the first block chosen.
    for (int i = 0; i < 2; i++) {
        uint8_t raw[4];
        int err;
        if (i == 1 && cfg->read_size <= sizeof second) {
            err = cfg->read(cfg, pair[1], 0, second, cfg->read_size);
            second_held = !err;
            memcpy(raw, second, 4);
        } else {
            err = bd_read(lfs, nullptr, &lfs->rcache, 4, pair[i], 0, raw, 4);
        }
        revs[i] = kl_lfs_le32(raw);
        if (err && err != KL_LFS_ERR_CORRUPT) return err;
        if (err != KL_LFS_ERR_CORRUPT && kl_lfs_seq_cmp(revs[i], revs[(i + 1) % 2]) > 0) r = i;
    }
    // The first block's start now in the cache would be of no use for reading the second one's
    // log. A read unit fits the buffer, since cache_size is a multiple of read_size.
    if (second_held && r == 1) {
        memcpy(lfs->rcache.buffer, second, cfg->read_size);
        lfs->rcache.block = pair[1];
        lfs->rcache.off = 0;
        lfs->rcache.size = cfg->read_size;
    }
    dir->pair[0] = pair[(r + 0) % 2];
    dir->pair[1] = pair[(r + 1) % 2];
    dir->rev = revs[(r + 0) % 2];
    dir->off = 0;
    // The state on disk counts here, not the one in memory: it says which entry of the log is to
    // be hidden, while a move just prepared in memory has not touched any log yet.
    bool movehere = gstate_hasmovehere(&lfs->gdisk, pair);
    for (int i = 0; i < 2; i++) {
        uint32_t off = 0;
        // All ones also has the size of a delete, so the first step of the loop moves off by 4
        // bytes, past the revision word, and the first tag word is read as stored in inverted
        // form.
        uint32_t ptag = 0xffffffff;
        // From here on the temp variables describe the commit being read. They are copied into
        // *dir, *keep and the window when its CRC is right, so a commit cut short by a power loss
        // leaves no trace in the result.
        uint16_t tempcount = 0;
        uint32_t temptail[2] = {BLOCK_NULL, BLOCK_NULL};
        bool tempsplit = false;
        int32_t tempbesttag = besttag;
        bool maybeerased = false;
        bool hasfcrc = false, lastfcrc = false;
        uint32_t fcrc_size = 0, fcrc_crc = 0, lastfcrc_size = 0, lastfcrc_crc = 0;
        fetch_keep_t temp;
        if (keep) {
            keep->tag = 0;
            keep->has_gstate = false;
            keep->entry_struct = 0;
            temp = *keep;
        }
        uint8_t rawrev[4];
        // The revision word is part of the first commit's CRC. A block whose erase or first write
        // was cut short then fails the check even if its tags look plausible.
        kl_lfs_put_le32(rawrev, dir->rev);
        uint32_t crc = kl_lfs_crc32(0xffffffff, rawrev, 4);
        if (window) {
            fw.reset();
            wcount = 0;
        }
        while (true) {
            off += tag_dsize(ptag);
            uint8_t raw[4];
            // after a commit's CRC the log may end: read only the tag's word
            uint32_t ahead = tag_type2(ptag) == T_CCRC ? 4 : cfg->block_size;
            int err = bd_read(lfs, nullptr, &lfs->rcache, ahead, dir->pair[0], off, raw, 4);
            if (err) {
                // An unreadable spot is treated as the end of the log: the commits already checked
                // remain valid. Other errors are passed on.
                if (err == KL_LFS_ERR_CORRUPT) break;
                return err;
            }
            crc = kl_lfs_crc32(crc, raw, 4);
            uint32_t tag = be32(raw) ^ ptag;
            // The word does not continue the log. If it comes straight after a commit's CRC, the
            // space behind may still be erased and fit for appending; anywhere else a commit was
            // begun there and the space counts as used.
            if (!tag_isvalid(tag)) {
                maybeerased = tag_type2(ptag) == T_CCRC;
                break;
            } else if (off + tag_dsize(tag) > cfg->block_size) {
                break;
            }
            ptag = tag;
            // the rest of this tag and the word of the next one
            uint32_t hint = tag_dsize(tag);
            if (tag_type2(tag) == T_CCRC) {
                uint8_t dcrc[4];
                err = bd_read(lfs, nullptr, &lfs->rcache, 4, dir->pair[0], off + 4, dcrc, 4);
                if (err) {
                    if (err == KL_LFS_ERR_CORRUPT) break;
                    return err;
                }
                // A wrong CRC means the commit was not finished. Nothing of it has been published
                // yet, so leaving the loop keeps the state of the commit before.
                if (crc != kl_lfs_le32(dcrc)) break;
                // Sets the phase for the next word. A commit records in this bit what the first
                // bit of the bytes behind it was, so those bytes, left unwritten, decode as an
                // invalid tag: a leading 1 with phase 0 and a leading 0 with phase 1 both give a
                // set bit 31.
                ptag ^= (uint32_t)(tag_chunk(tag) & 1) << 31;
                // Folds each commit's CRC into a number that changes whenever the volume does.
                // Attach uses it to choose where the allocator starts.
                lfs->seed = kl_lfs_crc32(lfs->seed, dcrc, 4);
                besttag = tempbesttag;
                dir->off = off + tag_dsize(tag);
                dir->etag = ptag;
                dir->count = tempcount;
                dir->tail[0] = temptail[0];
                dir->tail[1] = temptail[1];
                dir->split = tempsplit;
                if (keep) *keep = temp;
                if (window) {
                    wcount = fw.broken ? 0 : (uint16_t)kl_lfs_min(fw.unknown, tempcount);
                    memcpy(window->tags, fw.e, wcount * sizeof fw.e[0]);
                    memcpy(window->names, fw.names, wcount * sizeof fw.names[0]);
                }
                // An FCRC tag in a commit describes the bytes after that same commit, so the one
                // that counts is that of the last good commit, and a commit without one clears it.
                lastfcrc = hasfcrc;
                lastfcrc_size = fcrc_size;
                lastfcrc_crc = fcrc_crc;
                hasfcrc = false;
                crc = 0xffffffff;
                continue;
            }
            // Data goes through the CRC in either case; up to 64 bytes are also kept in mem for
            // the callbacks, longer data is summed in passing and m stays null. The hint is four
            // bytes more than the data, which brings in the next tag's word with it.
            uint32_t dsize = tag_dsize(tag) - 4;
            uint8_t mem[FETCH_MEM];
            const uint8_t *m = nullptr;
            if (dsize <= sizeof mem) {
                err = bd_read(lfs, nullptr, &lfs->rcache, hint, dir->pair[0], off + 4, mem, dsize);
                if (!err) crc = kl_lfs_crc32(crc, mem, dsize);
                m = mem;
            } else {
                err = bd_crc(lfs, nullptr, &lfs->rcache, hint, dir->pair[0], off + 4, dsize, &crc);
            }
            if (err) {
                if (err == KL_LFS_ERR_CORRUPT) break;
                return err;
            }
            if (window) fw.see(lfs, dir->pair[0], tag, off + 4, m);
            if (tag_type1(tag) == T_NAME) {
                // A compacted log has no create tags, so there the names alone show how many
                // entries exist. In an appended part the create has already raised the count
                // before its name is met.
                if (tag_id(tag) >= tempcount) tempcount = tag_id(tag) + 1;
            } else if (tag_type1(tag) == T_SPLICE) {
                tempcount += tag_splice(tag);
                // The match found so far has been deleted. Its id is kept and just the invalid bit
                // set, because that id is still the place where the name would be inserted.
                if (tag == (mktag(T_DELETE, 0, 0) | (mktag(0, 0x3ff, 0) & (uint32_t)tempbesttag))) {
                    tempbesttag |= (int32_t)0x80000000;
                } else if (tempbesttag != -1 && tag_id(tag) <= tag_id(tempbesttag)) {
                    // A create or delete below the match shifts it, like any other id. This holds
                    // for an insertion place as well, which is a tag with the invalid bit set.
                    tempbesttag += (int32_t)splice_delta(tag_splice(tag));
                }
                if (keep && tag_id(tag) <= tag_id(temp.want_tag)) temp.tag = 0;
            } else if (tag_type1(tag) == T_TAIL) {
                tempsplit = tag_chunk(tag) & 1;
                uint8_t t8[8];
                err = tag_data8(lfs, dir->pair[0], off + 4, m, dsize, t8);
                if (err) {
                    if (err == KL_LFS_ERR_CORRUPT) break;
                    return err;
                }
                pair_get(temptail, t8);
            } else if (tag_type3(tag) == T_MOVESTATE && tag_size(tag) == 12) {
                if (keep) {
                    temp.has_gstate = true;
                    memcpy(temp.gstate, m, 12);
                }
            } else if (tag_type3(tag) == T_FCRC) {
                uint8_t f8[8];
                err = tag_data8(lfs, dir->pair[0], off + 4, m, dsize, f8);
                if (err) {
                    if (err == KL_LFS_ERR_CORRUPT) break;
                    return err;
                }
                fcrc_size = kl_lfs_le32(f8);
                fcrc_crc = kl_lfs_le32(f8 + 4);
                hasfcrc = true;
            }
            if (keep) {
                if (temp.want_mask && (temp.want_mask & tag) == (temp.want_mask & temp.want_tag))
                    temp.tag = keep_data(temp.tag_data, sizeof temp.tag_data, tag, m);
                if (tag_type1(tag) == T_STRUCT && tempbesttag >= 0 && tag_id(tag) == tag_id(tempbesttag))
                    temp.entry_struct = keep_data(temp.entry_data, sizeof temp.entry_data, tag, m);
            }
            if ((fmask & tag) == (fmask & ftag)) {
                int res = cb(lfs, data, tag, dir->pair[0], off + 4, m);
                if (res < 0) {
                    if (res == KL_LFS_ERR_CORRUPT) break;
                    return res;
                }
                int32_t was = tempbesttag;
                if (res == CMP_EQ) {
                    tempbesttag = (int32_t)tag;
                } else if ((mktag(0x7ff, 0x3ff, 0) & tag) == (mktag(0x7ff, 0x3ff, 0) & (uint32_t)tempbesttag)) {
                    tempbesttag = -1;
                } else if (res == CMP_GT && tag_id(tag) <= tag_id(tempbesttag)) {
                    tempbesttag = (int32_t)(tag | 0x80000000);
                }
                // The structure data kept so far belongs to the former best match.
                if (keep && tempbesttag != was) temp.entry_struct = 0;
            }
        }
        // No commit in this block was good, so the other block is tried with its own revision.
        // This is the case after a compaction was interrupted: the block with the higher revision
        // is incomplete and the older one still holds the whole state.
        if (dir->off == 0) {
            uint32_t t = dir->pair[0];
            dir->pair[0] = dir->pair[1];
            dir->pair[1] = t;
            dir->rev = revs[(r + 1) % 2];
            continue;
        }
        dir->erased = false;
        // Appending is allowed only if the log ended right after a CRC, on a program unit, and the
        // bytes behind it still have the CRC that the last commit recorded for them. A write begun
        // there and cut short changes that sum, and dir_commit then compacts instead of
        // programming over used bytes.
        if (maybeerased && dir->off % cfg->prog_size == 0 && lastfcrc &&
            lastfcrc_size <= cfg->block_size - dir->off) {
            uint32_t fcrc = 0xffffffff;
            int err = bd_crc(lfs, nullptr, &lfs->rcache, lastfcrc_size, dir->pair[0], dir->off, lastfcrc_size, &fcrc);
            if (err && err != KL_LFS_ERR_CORRUPT) return err;
            dir->erased = !err && fcrc == lastfcrc_crc;
        }
        if (movehere) {
            // Applies the pending move to the result. If the match is the entry being moved away,
            // it counts as missing and its id remains as insertion place; entries after it are
            // reported one lower, the numbering that dir_getslice translates back.
            if (tag_id(lfs->gdisk.tag) == tag_id(besttag))
                besttag |= (int32_t)0x80000000;
            else if (besttag != -1 && tag_id(lfs->gdisk.tag) < tag_id(besttag))
                besttag -= (int32_t)mktag(0, 1, 0);
            // ids seen through the pending move differ from the log's own
            if (keep) keep->tag = keep->entry_struct = 0;
        }
        if (keep && !tag_isvalid(besttag)) keep->entry_struct = 0;
        if (window && !movehere) {
            window->block = dir->pair[0];
            window->rev = dir->rev;
            window->off = dir->off;
            window->etag = dir->etag;
            window->first = 0;
            window->count = wcount;
            window->named = true;
        }
        // Where the entry is or would go: without any match or larger name, besttag's id 0x3ff is
        // cut to the count, which means behind the last entry.
        if (id) *id = (uint16_t)kl_lfs_min(tag_id(besttag), dir->count);
        // Three outcomes: the tag of the match; KL_LFS_ERR_NOENT when the name is missing but
        // would sort into this pair; 0 when it would sort after all entries here. With 0 dir_find
        // goes on to the next pair of a directory that is split.
        if (tag_isvalid(besttag))
            *result = besttag;
        else if (tag_id(besttag) < dir->count)
            *result = KL_LFS_ERR_NOENT;
        else
            *result = 0;
        return 0;
    }
    return KL_LFS_ERR_CORRUPT;
}

int no_match(kl_lfs2_t *, void *, uint32_t, uint32_t, uint32_t, const uint8_t *) { return CMP_LT; }

int dir_fetch(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, const uint32_t pair[2], dir_window_t *window = nullptr) {
    int32_t res;
    uint32_t p[2] = {pair[0], pair[1]};
    // No valid tag equals a word of all ones, so no_match is not called and the fetch just
    // collects the pair's count, tail, end of log and erased state.
    return dir_fetchmatch(lfs, dir, p, 0xffffffff, 0xffffffff, nullptr, no_match, nullptr, &res, nullptr, window);
}

// The name points into the caller's path and is not ended at size, so the length must be kept to
// in every comparison.
struct find_match_t {
    const char *name;
    uint32_t size;
};

int dir_find_match(kl_lfs2_t *lfs, void *data, uint32_t tag, uint32_t block, uint32_t off, const uint8_t *mem) {
    const find_match_t *name = static_cast<const find_match_t *>(data);
    // The common length is compared first, from the fetch's copy when there is one. Equal bytes
    // are a match only if the lengths agree as well.
    uint32_t diff = kl_lfs_min(name->size, tag_size(tag));
    int res;
    if (mem) {
        res = memcmp(mem, name->name, diff);
        res = res < 0 ? CMP_LT : res > 0 ? CMP_GT : CMP_EQ;
    } else {
        res = bd_cmp(lfs, nullptr, &lfs->rcache, diff, block, off, name->name, diff);
    }
    if (res != CMP_EQ) return res;
    if (name->size != tag_size(tag)) return name->size < tag_size(tag) ? CMP_LT : CMP_GT;
    return CMP_EQ;
}

int dir_get_pair(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint16_t id, uint32_t pair[2]);

// The first pair of the entry a fetch found: from what the fetch kept, or
// looked up in the log.
int found_pair(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint16_t id, const fetch_keep_t *keep, uint32_t pair[2]) {
    if (!keep || !keep->entry_struct) return dir_get_pair(lfs, dir, id, pair);
    if (tag_isdelete(keep->entry_struct)) return KL_LFS_ERR_NOENT;
    pair_get(pair, keep->entry_data);
    return 0;
}

// Finds *path; on return *path is the last name looked at. The result is
// the entry's tag (the root: a directory tag with id 0x3ff) or an error.
// keep (or null) holds what the last fetch kept about the entry found.
int32_t dir_find(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, const char **path, uint16_t *id, fetch_keep_t *keep = nullptr) {
    const char *name = *path;
    if (id) *id = 0x3ff;
    // The search starts as if a directory entry with id 0x3ff had been found, with its first pair
    // in dir->tail. The root is thus entered by the same loop as any other directory, and an empty
    // path returns this tag without a fetch; *dir then holds no fetched pair.
    int32_t tag = (int32_t)mktag(T_DIR, 0x3ff, 0);
    dir->tail[0] = lfs->root[0];
    dir->tail[1] = lfs->root[1];
    fetch_keep_t own;
    if (!keep) keep = &own;
    memset(keep, 0, sizeof *keep);
    while (true) {
        name = kl_lfs_path_skip(name);
        size_t namelen = strcspn(name, "/");
        if (name[0] == '\0') return tag;
        *path = name;
        if (tag_type3(tag) != T_DIR) return KL_LFS_ERR_NOTDIR;
        // The child's first pair is put in dir->tail, where the inner loop expects the next pair
        // to fetch. This must happen before that fetch overwrites *dir, from whose log the pair
        // may have to be read.
        if (tag_id(tag) != 0x3ff) {
            int err = found_pair(lfs, dir, tag_id(tag), keep, dir->tail);
            if (err) return err;
        }
        find_match_t fm = {name, (uint32_t)namelen};
        // The length must fit the size field of a name tag, where 0x3ff already means deleted.
        if (namelen > 0x3fe) return KL_LFS_ERR_NAMETOOLONG;
        uint32_t steps = 0;
        while (true) {
            if (++steps > lfs->block_count) return KL_LFS_ERR_CORRUPT;  // a cycle of tails
            uint32_t tail[2] = {dir->tail[0], dir->tail[1]};
            // The mask takes in name types 0x000 to 0x07f, files and directories alike, but not
            // the superblock's name. id is passed on for the last part of the path alone: if a
            // directory on the way is missing, *id stays 0x3ff, and callers read KL_LFS_ERR_NOENT
            // with a real id as free to be created here.
            int err = dir_fetchmatch(lfs, dir, tail, mktag(0x780, 0, 0), mktag(T_NAME, 0, (uint32_t)namelen),
                                     strchr(name, '/') == nullptr ? id : nullptr, dir_find_match, &fm, &tag, keep);
            if (err) return err;
            if (tag < 0) return tag;
            if (tag) break;
            // The name sorts behind everything in this pair. With a hard tail the directory goes
            // on there and the loop follows dir->tail; otherwise the name does not exist.
            if (!dir->split) return KL_LFS_ERR_NOENT;
        }
        name += namelen;
    }
}

// The first pair of the directory entry id of dir.
int dir_get_pair(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint16_t id, uint32_t pair[2]) {
    uint8_t p8[8];
    uint32_t t;
    int err = dir_get(lfs, dir, mktag(0x700, 0x3ff, 0), mktag(T_STRUCT, id, 8), p8, &t);
    if (err) return err;
    pair_get(pair, p8);
    return 0;
}

// Fetches the directory of entry id of dir into node before it is
// unlinked: it must be empty; it counts as an orphan and is linked into the
// open handles so that the commits on the way keep it current.
int dir_prep_unlink(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint16_t id, kl_lfs2_mlist_t *node) {
    uint32_t pair[2];
    int err = dir_get_pair(lfs, dir, id, pair);
    if (err) return err;
    err = dir_fetch(lfs, &node->m, pair);
    if (err) return err;
    // A directory that goes on in another pair is refused too, as its first pair being empty does
    // not prove the others are.
    if (node->m.count > 0 || node->m.split) return KL_LFS_ERR_NOTEMPTY;
    fs_preporphans(lfs, +1);
    node->type = 0;
    node->id = 0;
    // The node is the caller's local variable. The caller must put lfs->mlist back to node->next
    // after its commit, whether that succeeds or not, before the node goes out of scope.
    node->next = lfs->mlist;
    lfs->mlist = node;
    return 0;
}

// ---------------------------------------------------------------------------
// Metadata: writing commits

struct commit_t {
    uint32_t block;
    uint32_t off;
    // The tag written last, against which the next word is exclusive-ored. For an append it starts
    // as the pair's etag, phase bit included; for a fresh block as all ones.
    uint32_t ptag;
    uint32_t crc;
    // Start of the commit in the block. commit_crc reads back from here to check what was written.
    uint32_t begin;
    // Limit for tags and data. It lies 8 bytes before the end of the usable block, leaving room
    // for the closing CRC tag and its value.
    uint32_t end;
};

int commit_prog(kl_lfs2_t *lfs, commit_t *commit, const void *buffer, uint32_t size) {
    int err = bd_prog(lfs, &lfs->pcache, &lfs->rcache, false, commit->block, commit->off, buffer, size);
    if (err) return err;
    commit->crc = kl_lfs_crc32(commit->crc, buffer, size);
    commit->off += size;
    return 0;
}

// Writes one tag and its data, from memory (mem) or from the device.
int commit_attr(kl_lfs2_t *lfs, commit_t *commit, uint32_t tag, const void *mem, uint32_t block, uint32_t off) {
    uint32_t dsize = tag_dsize(tag);
    // Checked before anything of this tag is written. KL_LFS_ERR_NOSPC means the block, not the
    // volume, is full; dir_commit answers it by compacting.
    if (commit->off + dsize > commit->end) return KL_LFS_ERR_NOSPC;
    uint8_t raw[4];
    put_be32(raw, (tag & 0x7fffffff) ^ commit->ptag);
    int err = commit_prog(lfs, commit, raw, 4);
    if (err) return err;
    if (mem) {
        err = commit_prog(lfs, commit, mem, dsize - 4);
        if (err) return err;
    } else {
        // Copies from the device a byte at a time, because the source is read through the read
        // cache while the copy gathers in the program cache, so no buffer for the whole data is
        // needed. The hint covers what is left, so this does not mean one device read per byte.
        for (uint32_t i = 0; i < dsize - 4; i++) {
            uint8_t dat;
            err = bd_read(lfs, nullptr, &lfs->rcache, dsize - 4 - i, block, off + i, &dat, 1);
            if (err) return err;
            err = commit_prog(lfs, commit, &dat, 1);
            if (err) return err;
        }
    }
    commit->ptag = tag & 0x7fffffff;
    return 0;
}

int commit_crc(kl_lfs2_t *lfs, commit_t *commit) {
    const kl_lfs2_config_t *cfg = lfs->cfg;
    // Room for an FCRC tag with its 8 bytes (12) and a CRC tag with its value (8), rounded up to a
    // program unit so that the next commit starts on an untouched one. With off 100 and units of
    // 16 bytes, 120 becomes 128.
    const uint32_t end = kl_lfs_align_up(kl_lfs_min(commit->off + 20, cfg->block_size), cfg->prog_size);
    uint32_t off1 = 0, crc1 = 0;
    while (commit->off < end) {
        // One CRC tag can cover at most 0x3fe bytes including padding, so a large program unit is
        // filled with several. All but the last are cut so that at least 20 bytes remain for the
        // last one, which must also hold the FCRC.
        uint32_t noff = kl_lfs_min(end - (commit->off + 4), 0x3fe) + (commit->off + 4);
        if (noff < end) noff = kl_lfs_min(noff, end - 20);
        uint8_t eperturb = 0xff;
        // Only the last CRC tag is followed by space for another commit, and only if a whole
        // program unit is left. The state of that unit is recorded as found and not assumed to be
        // 0xff, so devices whose erased bytes read otherwise work as well.
        if (noff >= end && noff <= cfg->block_size - cfg->prog_size) {
            int err = bd_read(lfs, nullptr, &lfs->rcache, cfg->prog_size, commit->block, noff, &eperturb, 1);
            if (err && err != KL_LFS_ERR_CORRUPT) return err;
            uint32_t fcrc = 0xffffffff;
            err = bd_crc(lfs, nullptr, &lfs->rcache, cfg->prog_size, commit->block, noff, cfg->prog_size, &fcrc);
            if (err && err != KL_LFS_ERR_CORRUPT) return err;
            uint8_t f8[8];
            kl_lfs_put_le32(f8, cfg->prog_size);
            kl_lfs_put_le32(f8 + 4, fcrc);
            err = commit_attr(lfs, commit, mktag(T_FCRC, 0x3ff, 8), f8, 0, 0);
            if (err) return err;
        }
        // The size counts the CRC value and the padding. From the example above: the FCRC takes
        // off from 100 to 112, and with noff 128 the size is 128 - 116 = 12, four bytes of CRC and
        // eight of filler. The lowest type bit is set when the next byte's top bit is 0.
        uint32_t ntag = mktag(T_CCRC + (((uint8_t)~eperturb) >> 7), 0x3ff, noff - (commit->off + 4));
        uint8_t ccrc[8];
        put_be32(ccrc, ntag ^ commit->ptag);
        commit->crc = kl_lfs_crc32(commit->crc, ccrc, 4);
        kl_lfs_put_le32(ccrc + 4, commit->crc);
        int err = bd_prog(lfs, &lfs->pcache, &lfs->rcache, false, commit->block, commit->off, ccrc, 8);
        if (err) return err;
        // Just the first CRC tag closes the caller's data, so its place and value are kept for the
        // check at the end; any further ones cover padding.
        if (off1 == 0) {
            off1 = commit->off + 4;
            crc1 = commit->crc;
        }
        commit->off = noff;
        // Must match what dir_fetchmatch and log_next_ptag derive from the same tag, or the first
        // tag of the next commit would decode wrongly.
        commit->ptag = ntag ^ ((uint32_t)(0x80 & ~eperturb) << 24);
        commit->crc = 0xffffffff;
        // The next CRC tag lies beyond the cache window, or there is none: send out what is
        // gathered. Otherwise the jump to noff stays within the window and the filler goes out
        // with the rest.
        if (noff >= end || noff >= lfs->pcache.off + cfg->cache_size) {
            err = bd_sync(lfs, &lfs->pcache, &lfs->rcache, false);
            if (err) return err;
        }
    }
    // Read the commit back: the bytes and then the stored CRC.
    uint32_t crc = 0xffffffff;
    int err = bd_crc(lfs, nullptr, &lfs->rcache, off1 + 4, commit->block, commit->begin, off1 - commit->begin, &crc);
    if (err) return err;
    if (crc != crc1) return KL_LFS_ERR_CORRUPT;
    err = bd_crc(lfs, nullptr, &lfs->rcache, 4, commit->block, off1, 4, &crc);
    if (err) return err;
    // Running the CRC on over its own stored value gives 0 when the value is right, so the check
    // covers the stored word as well as the data. A mismatch is reported like a bad block, and
    // callers move to another one.
    if (crc != 0) return KL_LFS_ERR_CORRUPT;
    return 0;
}

// The log of a fetched pair, read forwards.
int log_tag(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, uint32_t off, uint32_t ptag, uint32_t *tag) {
    uint8_t raw[4];
    // The hint of a whole block fills the read cache as far as it goes, since forward walks read
    // tag after tag.
    int err = bd_read(lfs, nullptr, &lfs->rcache, lfs->cfg->block_size, dir->pair[0], off, raw, 4);
    if (err) return err;
    *tag = (be32(raw) ^ ptag) & 0x7fffffff;
    return 0;
}
inline uint32_t log_next_ptag(uint32_t tag) {
    // Flips the top bit after a CRC tag whose phase bit is set, as the fetch does, so that the
    // next word decodes to a valid tag.
    return tag_type2(tag) == T_CCRC ? tag ^ ((uint32_t)(tag_chunk(tag) & 1) << 31) : tag;
}
// The classes that describe entries and are carried over by a compaction. Tails, global state and
// CRCs belong to the pair and are written anew there; creates and deletes have done their work
// once the ids are final.
inline bool tag_is_entry(uint32_t tag) {
    uint32_t c = tag_type1(tag);
    return c == T_NAME || c == T_STRUCT || c == T_USERATTR;
}

// Whether a later tag replaces or deletes the entry tag cur.
bool tag_shadows(uint32_t later, uint32_t cur) {
    if (tag_type1(later) == T_SPLICE)
        return (later & mktag(0x7ff, 0x3ff, 0)) == (mktag(T_DELETE, 0, 0) | (cur & mktag(0, 0x3ff, 0)));
    if (!tag_is_entry(later)) return false;
    // User attributes (bit 0x100 of the type) replace each other only if the whole type agrees, so
    // an entry can have many. For names and structures the class is enough: a block structure
    // 0x202 replaces an inline one 0x201.
    uint32_t mask = (later & mktag(0x100, 0, 0)) ? mktag(0x7ff, 0x3ff, 0) : mktag(0x700, 0x3ff, 0);
    return (mask & later) == (mask & cur);
}

// Follows the entry tag *tag through everything after it: the rest of a log
// (from off with ptag, when log is given) and attrs[ai..n). *tag becomes the
// tag with its final id, or 0 when a later tag replaces or deletes it.
int tag_follow(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *log, uint32_t off, uint32_t ptag, const mattr_t *attrs, int n,
               int ai, uint32_t *tag) {
    // Answers two questions at once: whether the tag is still in force at the end of log and
    // attrs, and under which id. It reads the rest of the log for each tag asked about, so the
    // work grows with the square of the log's length, but no table of entries is needed in memory.
    uint32_t cur = *tag;
    if (log) {
        while (off < log->off) {
            uint32_t t;
            int err = log_tag(lfs, log, off, ptag, &t);
            if (err) return err;
            off += tag_dsize(t);
            ptag = log_next_ptag(t);
            if (tag_shadows(t, cur)) {
                *tag = 0;
                return 0;
            }
            // A create at or below the id moves the entry up, a delete below it moves it down; a
            // delete at the id itself was caught just above. An entry at 4 becomes 5 after a
            // create at 2 and 3 after a delete at 2.
            if (tag_type1(t) == T_SPLICE && tag_id(t) <= tag_id(cur)) cur += splice_delta(tag_splice(t));
        }
    }
    for (; ai < n; ai++) {
        uint32_t t = attrs[ai].tag;
        // This one item stands for several attribute tags, so it is opened up and compared type by
        // type; each may replace the attribute being followed.
        if (tag_type3(t) == T_FROM_USERATTRS) {
            const kl_lfs2_attr_t *ua = static_cast<const kl_lfs2_attr_t *>(attrs[ai].buffer);
            if (tag_id(t) == tag_id(cur) && tag_type1(cur) == T_USERATTR)
                for (uint32_t j = 0; j < tag_size(t); j++)
                    if (T_USERATTR + ua[j].type == tag_type3(cur)) {
                        *tag = 0;
                        return 0;
                    }
            continue;
        }
        if (tag_type1(t) == T_FROM) continue;
        if (tag_shadows(t, cur)) {
            *tag = 0;
            return 0;
        }
        if (tag_type1(t) == T_SPLICE && tag_id(t) <= tag_id(cur)) cur += splice_delta(tag_splice(t));
    }
    *tag = cur;
    return 0;
}

// Receives one live tag with its final id. If mem is not null the data is there, otherwise it is
// on the device at block and off. emit_size adds up what would be written, emit_commit writes it.
typedef int (*emit_fn)(kl_lfs2_t *lfs, void *data, uint32_t tag, const void *mem, uint32_t block, uint32_t off);

// Calls visit(tag, data offset, offset after it, previous tag for the next)
// for every tag of a fetched log that can belong to an entry; stops at the
// first error.
template <typename F>
int log_walk(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *log, F visit) {
    uint32_t off = 4, ptag = 0xffffffff;
    while (off < log->off) {
        uint32_t t;
        int err = log_tag(lfs, log, off, ptag, &t);
        if (err) return err;
        uint32_t doff = off + 4;
        off += tag_dsize(t);
        ptag = log_next_ptag(t);
        // Tags that delete an attribute or structure are not passed on: they act on earlier tags,
        // which tag_follow already drops when it meets them.
        if (!tag_is_entry(t) || tag_isdelete(t)) continue;
        err = visit(t, doff, off, ptag);
        if (err) return err;
    }
    return 0;
}

// Calls cb for the live entry tags of one id of a log, retagged with toid
// and followed through attrs[ai..n).
int traverse_move(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *from, uint16_t fromid, uint16_t toid, const mattr_t *attrs,
                  int n, int ai, uint16_t begin, uint16_t end, emit_fn cb, void *data) {
    return log_walk(lfs, from, [&](uint32_t t, uint32_t doff, uint32_t off, uint32_t ptag) {
        // the name stays behind: the move brings the structure and attributes
        if (tag_type1(t) == T_NAME) return 0;
        uint32_t ft = t;
        // Followed twice: first through the source's own log, to learn whether the tag is live and
        // belongs to fromid, and then, under its new id, through the attributes of the commit that
        // come after the move.
        int err = tag_follow(lfs, from, off, ptag, nullptr, 0, 0, &ft);
        if (err || !ft || tag_id(ft) != fromid) return err;
        ft = (ft & ~mktag(0, 0x3ff, 0)) | mktag(0, toid, 0);
        err = tag_follow(lfs, nullptr, 0, 0, attrs, n, ai, &ft);
        if (err || !ft || tag_id(ft) < begin || tag_id(ft) >= end) return err;
        return cb(lfs, data, ft - mktag(0, begin, 0), nullptr, from->pair[0], doff);
    });
}

// Calls cb for every live entry tag of source's log followed by attrs whose
// final id lies in [begin, end), renumbered from begin.
int traverse_live(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *source, const mattr_t *attrs, int n, uint16_t begin,
                  uint16_t end, emit_fn cb, void *data) {
    // Visits the old log first and then the new attributes, each tag followed through everything
    // behind it, so exactly the tags in force after the commit are reported. A compaction built on
    // this writes the same state as appending attrs would have.
    if (source) {
        int err = log_walk(lfs, source, [&](uint32_t t, uint32_t doff, uint32_t off, uint32_t ptag) {
            uint32_t ft = t;
            int e = tag_follow(lfs, source, off, ptag, attrs, n, 0, &ft);
            if (e || !ft || tag_id(ft) < begin || tag_id(ft) >= end) return e;
            return cb(lfs, data, ft - mktag(0, begin, 0), nullptr, source->pair[0], doff);
        });
        if (err) return err;
    }
    for (int i = 0; i < n; i++) {
        uint32_t t = attrs[i].tag;
        int err = 0;
        if (tag_type3(t) == T_FROM_MOVE) {
            // The size field of a move tag is the source id, and the tag's own id is the target.
            err = traverse_move(lfs, static_cast<const kl_lfs2_mdir_t *>(attrs[i].buffer), (uint16_t)tag_size(t),
                                tag_id(t), attrs, n, i + 1, begin, end, cb, data);
        } else if (tag_type3(t) == T_FROM_USERATTRS) {
            const kl_lfs2_attr_t *ua = static_cast<const kl_lfs2_attr_t *>(attrs[i].buffer);
            for (uint32_t j = 0; j < tag_size(t) && !err; j++) {
                uint32_t ft = mktag(T_USERATTR + ua[j].type, tag_id(t), ua[j].size);
                err = tag_follow(lfs, nullptr, 0, 0, attrs, n, i + 1, &ft);
                if (!err && ft && tag_id(ft) >= begin && tag_id(ft) < end)
                    err = cb(lfs, data, ft - mktag(0, begin, 0), ua[j].buffer, 0, 0);
            }
        } else if (tag_is_entry(t) && !tag_isdelete(t)) {
            // Followed from i + 1, since only later attributes of the same commit can replace this
            // one. In a rename over an existing name, the delete precedes the create and so does
            // not hit the new entry.
            uint32_t ft = t;
            err = tag_follow(lfs, nullptr, 0, 0, attrs, n, i + 1, &ft);
            if (!err && ft && tag_id(ft) >= begin && tag_id(ft) < end)
                err = cb(lfs, data, ft - mktag(0, begin, 0), attrs[i].buffer, 0, 0);
        }
        if (err) return err;
    }
    return 0;
}

int emit_size(kl_lfs2_t *, void *data, uint32_t tag, const void *, uint32_t, uint32_t) {
    *static_cast<uint32_t *>(data) += tag_dsize(tag);
    return 0;
}

int emit_commit(kl_lfs2_t *lfs, void *data, uint32_t tag, const void *mem, uint32_t block, uint32_t off) {
    commit_t *commit = static_cast<commit_t *>(data);
    static const uint8_t none[1] = {0};
    // For a tag without data a null pointer would be read as data on the device; the dummy byte
    // sends it down the memory path with a length of zero.
    return commit_attr(lfs, commit, tag, mem ? mem : (tag_dsize(tag) == 4 ? none : nullptr), block, off);
}

int alloc_block(kl_lfs2_t *lfs, uint32_t *block);

int dir_alloc(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir) {
    for (int i = 0; i < 2; i++) {
        // Block 1 of the pair is allocated first, and dir_compact writes that one first. On a new
        // volume the allocator yields 0 and then 1, so the pair starts as {1, 0} and is {0, 1}
        // after the first compaction.
        int err = alloc_block(lfs, &dir->pair[(i + 1) % 2]);
        if (err) return err;
    }
    dir->rev = 0;
    uint8_t raw[4];
    // The revision goes on from whatever the other block holds. The first compaction writes it
    // plus one, so the new log is newer than leftovers there; starting from 0 could let a fetch
    // prefer the old content. An unreadable block leaves 0.
    int err = bd_read(lfs, nullptr, &lfs->rcache, 4, dir->pair[0], 0, raw, 4);
    if (err && err != KL_LFS_ERR_CORRUPT) return err;
    if (!err) dir->rev = kl_lfs_le32(raw);
    if (lfs->cfg->block_cycles > 0)
        dir->rev = kl_lfs_align_up(dir->rev, ((uint32_t)lfs->cfg->block_cycles + 1) | 1);
    dir->off = 4;
    dir->etag = 0xffffffff;
    dir->count = 0;
    dir->tail[0] = BLOCK_NULL;
    dir->tail[1] = BLOCK_NULL;
    // Together with the offset of 4 this describes a pair without any commit. As it is not marked
    // erased, the first dir_commit goes by way of a compaction, which erases before it writes.
    dir->erased = false;
    dir->split = false;
    return 0;
}

// Writes the live tags of ids begin..end of source and attrs into the
// pair's other block. Returns 0, 1 when a bad block made it move to a new
// block, 2 when it moved for wear (the caller then moves the other block
// too, with move_other set: then a full volume leaves the pair as it is).
int dir_compact(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, const mattr_t *attrs, int n, const kl_lfs2_mdir_t *source,
                uint16_t begin, uint16_t end, bool move_other = false) {
    // Writes into pair[1], the older block, and swaps the two after success, so a power loss at
    // any point before the closing CRC leaves pair[0] in force. Relocation replaces pair[1] alone,
    // and the pair keeps one block in common with its former self.
    bool relocated = false;
    // True when the pair rewrites itself. Its own delta of the global state would be lost with the
    // old block and must be carried over; a split-off or new pair starts without one.
    const bool inplace = source && pair_eq(source->pair, dir->pair);
    bool tired = move_other || (lfs->cfg->block_cycles > 0 &&
                                (dir->rev + 1) % (((uint32_t)lfs->cfg->block_cycles + 1) | 1) == 0);
    bool worn = false;
    // Blocks 0 and 1 must not wander. Their wear is dealt with in dir_splittingcompact, which
    // moves the entries to another pair.
    if (tired && pair_eq(dir->pair, ZERO_PAIR)) tired = false;
    while (true) {
        if (tired) goto relocate;
        {
            commit_t commit = {dir->pair[1], 0, 0xffffffff, 0xffffffff, 0,
                               (lfs->cfg->metadata_max ? lfs->cfg->metadata_max : lfs->cfg->block_size) - 8};
            int err = bd_erase(lfs, dir->pair[1]);
            if (err) {
                if (err == KL_LFS_ERR_CORRUPT) goto relocate;
                return err;
            }
            uint8_t rev[4];
            kl_lfs_put_le32(rev, dir->rev + 1);
            err = commit_prog(lfs, &commit, rev, 4);
            // Live tags come first, then the tail, then the global state, then the CRC. An error
            // from any step skips the rest and is sorted out once below.
            if (!err) err = traverse_live(lfs, source, attrs, n, begin, end, emit_commit, &commit);
            if (!err && !pair_isnull(dir->tail)) {
                uint8_t t8[8];
                pair_put(t8, dir->tail);
                err = commit_attr(lfs, &commit, mktag(T_TAIL + dir->split, 0x3ff, 8), t8, 0, 0);
            }
            // The pending change of the global state goes with this commit
            // unless the pair is being relocated (the parent's commit then
            // carries it); a pair compacted in place keeps its own delta.
            kl_lfs2_gstate_t delta = {0, {0, 0}};
            if (!err) {
                if (!relocated) {
                    gstate_xor(&delta, &lfs->gdisk);
                    gstate_xor(&delta, &lfs->gstate);
                    gstate_xor(&delta, &lfs->gdelta);
                }
                // The orphan count and the superblock flag, held in the low ten bits, are of use
                // in memory only; bit 31 passes and tells a later attach that orphans may exist.
                delta.tag &= ~mktag(0, 0, 0x3ff);
                if (inplace) err = dir_getgstate(lfs, source, &delta);
            }
                    if (!err && !gstate_iszero(&delta)) {
                uint8_t g[12];
                gstate_put(g, &delta);
                err = commit_attr(lfs, &commit, mktag(T_MOVESTATE, 0x3ff, 12), g, 0, 0);
            }
            if (!err) err = commit_crc(lfs, &commit);
            if (err) {
                if (err == KL_LFS_ERR_CORRUPT) goto relocate;
                return err;
            }
            // The freshly written block is now the current one, and the one it replaces will be
            // written next time.
            uint32_t t = dir->pair[0];
            dir->pair[0] = dir->pair[1];
            dir->pair[1] = t;
            dir->rev += 1;
            dir->count = end - begin;
            dir->off = commit.off;
            dir->etag = commit.ptag;
            dir->erased = true;
            // The state in memory counts as stored only if this commit carried it. After a
            // relocation gdisk and gstate still differ, and the commit to the parent or
            // predecessor writes the difference.
            if (!relocated) {
                lfs->gdisk = lfs->gstate;
                lfs->gdelta = {0, {0, 0}};
            }
            return relocated ? (worn ? 2 : 1) : 0;
        }
    relocate: {
        bool wear = tired;
        tired = false;
        // Bytes gathered for the block being given up must not be programmed into the next one or
        // served as its content.
        cache_drop(&lfs->rcache);
        cache_zero(lfs, &lfs->pcache);
        // Reached when block 0 or 1 itself is bad. The volume cannot start elsewhere, so there is
        // no way on.
        if (pair_eq(dir->pair, ZERO_PAIR)) return KL_LFS_ERR_NOSPC;
        uint32_t nblock;
        int err = alloc_block(lfs, &nblock);
        if (err == KL_LFS_ERR_NOSPC && wear) {
            // The pair is intact as it stands, and replacing its second block was just for wear.
            // With a full volume this step is left out and reported as nothing moved.
            if (move_other) return 0;
            continue;  // worn but no room: compact in place
        }
        if (err) return err;
        dir->pair[1] = nblock;
        relocated = true;
        worn = worn || wear;
    }
    }
}

// Moves the ids from split to end into a new pair that inherits dir's tail, and makes that pair
// dir's hard tail. dir itself is changed in memory only; the caller's compaction writes it
// afterwards. In this order a power loss in between leaves a pair nobody refers to, while the old
// one still has all entries.
int dir_split(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, const mattr_t *attrs, int n, const kl_lfs2_mdir_t *source,
              uint16_t split, uint16_t end) {
    kl_lfs2_mdir_t tail;
    int err = dir_alloc(lfs, &tail);
    if (err) return err;
    tail.split = dir->split;
    tail.tail[0] = dir->tail[0];
    tail.tail[1] = dir->tail[1];
    // A positive result, a move to other blocks, needs no repair here: nothing refers to the new
    // pair yet, and its final blocks are taken from tail.pair below.
    err = dir_compact(lfs, &tail, attrs, n, source, split, end);
    if (err < 0) return err;
    dir->tail[0] = tail.pair[0];
    dir->tail[1] = tail.pair[1];
    dir->split = true;
    if (split == 0 && pair_eq(dir->pair, lfs->root)) {
        lfs->root[0] = tail.pair[0];
        lfs->root[1] = tail.pair[1];
    }
    return 0;
}

int fs_size_blocks(kl_lfs2_t *lfs, uint32_t *count);

int dir_splittingcompact(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, const mattr_t *attrs, int n,
                         const kl_lfs2_mdir_t *source, uint16_t begin, uint16_t end) {
    const kl_lfs2_config_t *cfg = lfs->cfg;
    uint32_t metamax = cfg->metadata_max ? cfg->metadata_max : cfg->block_size;
    while (true) {
        // Halves the range until its upper part fits, splits that off and starts again with the
        // rest. With 100 entries where 50 fit, split goes from 0 to 50, ids 50 to 99 get their own
        // pair, and the second round finds that 0 to 49 fit and stops.
        uint16_t split = begin;
        while (end - split > 1) {
            uint32_t size = 0;
            int err = traverse_live(lfs, source, attrs, n, split, end, emit_size, &size);
            if (err) return err;
            // A part is accepted with fewer than 0xff entries and at most about half the metadata
            // limit: with blocks of 4096 bytes and no limit set, 2048. Filling a pair to the brim
            // would force another compaction at the next commit.
            if (end - split < 0xff &&
                size <= kl_lfs_min(cfg->block_size - 40, kl_lfs_align_up(metamax / 2, cfg->prog_size)))
                break;
            split = split + (end - split) / 2;
        }
        if (split == begin) break;
        int err = dir_split(lfs, dir, attrs, n, source, split, end);
        // With no room for another pair the remaining range is compacted as it is, which still
        // works if it fits into one block.
        if (err && err != KL_LFS_ERR_NOSPC) return err;
        if (err) break;
        end = split;
    }
    // Only a superblock pair that is still the root expands; once expanded
    // it holds nothing but the superblock entry and the tail.
    if (pair_eq(dir->pair, ZERO_PAIR) && pair_eq(lfs->root, ZERO_PAIR) && cfg->block_cycles > 0 &&
        (dir->rev + 1) % (((uint32_t)cfg->block_cycles + 1) | 1) == 0) {
        // A worn superblock pair moves its entries into a new root pair and
        // keeps the superblock entry beside a hard tail to it.
        uint32_t used = 0;
        int err = fs_size_blocks(lfs, &used);
        if (err < 0) return err;
        // Giving up a pair for the superblock alone is done while less than half of the volume is
        // in use. Otherwise, or if no pair can be had, the code falls through to an ordinary
        // compaction.
        if (used < lfs->block_count / 2) {
            kl_lfs2_mdir_t tail;
            err = dir_alloc(lfs, &tail);
            if (err && err != KL_LFS_ERR_NOSPC) return err;
            if (!err) {
                tail.split = dir->split;
                tail.tail[0] = dir->tail[0];
                tail.tail[1] = dir->tail[1];
                err = dir_compact(lfs, &tail, attrs, n, source, begin, end);
                if (err < 0 && err != KL_LFS_ERR_NOSPC) return err;
                if (err >= 0) {
                    dir->tail[0] = tail.pair[0];
                    dir->tail[1] = tail.pair[1];
                    dir->split = true;
                    lfs->root[0] = tail.pair[0];
                    lfs->root[1] = tail.pair[1];
                    // Blocks 0 and 1 keep only the superblock entry (id 0).
                    end = begin + 1;
                }
            }
        }
    }
    return dir_compact(lfs, dir, attrs, n, source, begin, end);
}

int fs_pred(kl_lfs2_t *lfs, const uint32_t pair[2], kl_lfs2_mdir_t *pdir);
int fs_relocate_fixup(kl_lfs2_t *lfs, const uint32_t oldpair[2], const uint32_t newpair[2]);

// The appending counterpart of traverse_live: attributes are written in order and as they are,
// creates and deletes included, since later readers resolve them. Moves and attribute arrays are
// opened up into plain tags, for they refer to memory.
int emit_raw(kl_lfs2_t *lfs, commit_t *commit, const mattr_t *attrs, int n) {
    for (int i = 0; i < n; i++) {
        uint32_t t = attrs[i].tag;
        int err;
        if (tag_type3(t) == T_FROM_MOVE) {
            err = traverse_move(lfs, static_cast<const kl_lfs2_mdir_t *>(attrs[i].buffer), (uint16_t)tag_size(t),
                                tag_id(t), nullptr, 0, 0, 0, 0x3ff, emit_commit, commit);
        } else if (tag_type3(t) == T_FROM_USERATTRS) {
            const kl_lfs2_attr_t *ua = static_cast<const kl_lfs2_attr_t *>(attrs[i].buffer);
            err = 0;
            for (uint32_t j = 0; j < tag_size(t) && !err; j++)
                err = commit_attr(lfs, commit, mktag(T_USERATTR + ua[j].type, tag_id(t), ua[j].size),
                                  ua[j].buffer, 0, 0);
        } else if (tag_type1(t) == T_FROM) {
            err = 0;
        } else {
            static const uint8_t none[1] = {0};
            err = commit_attr(lfs, commit, t, attrs[i].buffer ? attrs[i].buffer : none, 0, 0);
        }
        if (err) return err;
    }
    return 0;
}

int dir_drop(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, kl_lfs2_mdir_t *tail);

void mlist_remove(kl_lfs2_t *lfs, kl_lfs2_mlist_t *node);
void mlist_append(kl_lfs2_t *lfs, kl_lfs2_mlist_t *node);

// Commits attrs to dir: appended when the block has room, else compacted
// (and split) into fresh blocks. On failure dir and the global state are as
// they were.
int dir_commit(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, const mattr_t *attrs, int n) {
    // Kept for two uses: to restore *dir on failure, and as the source of a compaction, which
    // needs the count and tail from before the changes below are made to *dir.
    kl_lfs2_mdir_t olddir = *dir;
    kl_lfs2_gstate_t sg = lfs->gstate, sd = lfs->gdisk, sdel = lfs->gdelta;
    uint32_t sroot[2] = {lfs->root[0], lfs->root[1]};
    bool hasdelete = false;
    for (int i = 0; i < n; i++) {
        uint32_t t = attrs[i].tag;
        // Brings the count and the tail up to date before writing, because a compaction takes the
        // range of ids and the tail from *dir and not from the attributes.
        if (tag_type3(t) == T_CREATE) {
            dir->count += 1;
        } else if (tag_type3(t) == T_DELETE) {
            dir->count -= 1;
            hasdelete = true;
        } else if (tag_type1(t) == T_TAIL) {
            pair_get(dir->tail, static_cast<const uint8_t *>(attrs[i].buffer));
            dir->split = tag_chunk(t) & 1;
        }
    }
    int err = 0;
    bool dropped = false, relocated = false, worn = false;
    kl_lfs2_mdir_t pdir;
    // The commit empties the pair. If it is a later part of a split directory it is not written at
    // all but unlinked: its predecessor takes over its tail further down. The first pair of a
    // directory has no hard tail pointing at it and stays, empty.
    if (hasdelete && dir->count == 0) {
        err = fs_pred(lfs, dir->pair, &pdir);
        if (err && err != KL_LFS_ERR_NOENT) goto fail;
        if (err != KL_LFS_ERR_NOENT && pdir.split) dropped = true;
        err = 0;
    }
    if (!dropped) {
        bool appended = false;
        if (dir->erased) {
            // Continues the log where the last good commit ended, with that commit's closing tag
            // to code against and a fresh CRC.
            commit_t commit = {dir->pair[0], dir->off, dir->etag, 0xffffffff, dir->off,
                               (lfs->cfg->metadata_max ? lfs->cfg->metadata_max : lfs->cfg->block_size) - 8};
            err = emit_raw(lfs, &commit, attrs, n);
            kl_lfs2_gstate_t delta = {0, {0, 0}};
            if (!err) {
                gstate_xor(&delta, &lfs->gdisk);
                gstate_xor(&delta, &lfs->gstate);
                gstate_xor(&delta, &lfs->gdelta);
                delta.tag &= ~mktag(0, 0, 0x3ff);
                // An unchanged state needs no tag. If there is one, it replaces the pair's former
                // delta for readers, so that one is added in first; otherwise its share would
                // vanish from the total.
                if (!gstate_iszero(&delta)) {
                    err = dir_getgstate(lfs, &olddir, &delta);
                    if (!err) {
                        uint8_t g[12];
                        gstate_put(g, &delta);
                        err = commit_attr(lfs, &commit, mktag(T_MOVESTATE, 0x3ff, 12), g, 0, 0);
                    }
                }
            }
            if (!err) err = commit_crc(lfs, &commit);
            if (!err) {
                dir->off = commit.off;
                dir->etag = commit.ptag;
                lfs->gdisk = lfs->gstate;
                lfs->gdelta = {0, {0, 0}};
                appended = true;
            } else if (err != KL_LFS_ERR_NOSPC && err != KL_LFS_ERR_CORRUPT) {
                goto fail;
            }
            err = 0;
        }
        if (!appended) {
            cache_drop(&lfs->rcache);
            cache_zero(lfs, &lfs->pcache);
            err = dir_splittingcompact(lfs, dir, attrs, n, &olddir, 0, dir->count);
            if (err < 0) goto fail;
            // dir_compact reports a move with 1 or 2. In that case whoever refers to this pair
            // still has the old block and needs the fix-up below.
            relocated = err >= 1 && !pair_eq(olddir.pair, dir->pair);
            worn = relocated && err == 2;
            err = 0;
        }
    }
    // The pair as committed (dir itself may be an open file's handle, which
    // the loop below can move on to a split-off pair).
    kl_lfs2_mdir_t done;
    done = *dir;
    // Keep the other open handles on this pair right.
    for (kl_lfs2_mlist_t *d = lfs->mlist; d; d = d->next) {
        if (d->type == T_RELOCATING) continue;
        if (&d->m != dir && !pair_overlap(d->m.pair, olddir.pair)) continue;
        // Handles copy the new position of the log, so their next commit appends behind this one.
        // The ids are then adjusted for the entries this commit created or deleted. The handle
        // that made the commit is left out of that, its id already being right.
        if (&d->m != dir) d->m = *dir;
        for (int i = 0; i < n && &d->m != dir; i++) {
            uint32_t t = attrs[i].tag;
            if (tag_type3(t) == T_DELETE && d->id == tag_id(t)) {
                // The handle's own entry was deleted. The null pair makes later syncs of an open
                // file skip the commit, and ends a directory's listing.
                d->m.pair[0] = BLOCK_NULL;
                d->m.pair[1] = BLOCK_NULL;
            } else if (tag_type3(t) == T_DELETE && d->id > tag_id(t)) {
                d->id -= 1;
                // pos counts the entries a listing has returned, so it moves along with the id.
                if (d->type == T_DIR) reinterpret_cast<kl_lfs2_dir_t *>(d)->pos -= 1;
            } else if (tag_type3(t) == T_CREATE && d->id >= tag_id(t)) {
                d->id += 1;
                if (d->type == T_DIR) reinterpret_cast<kl_lfs2_dir_t *>(d)->pos += 1;
            }
        }
        // After a split the entry may now live further along. A handle on id 60 of a pair that
        // kept 50 entries gets id 10 in the pair its tail names; the loop goes on in case that
        // pair is split as well.
        for (uint32_t steps = 0; d->id >= d->m.count && d->m.split && !pair_isnull(d->m.pair); steps++) {
            if (steps > lfs->block_count) return KL_LFS_ERR_CORRUPT;
            // An expanded superblock pair keeps only the superblock entry;
            // the root pair after it repeats that entry, so ids stay.
            if (!pair_eq(d->m.pair, ZERO_PAIR) || pair_eq(lfs->root, ZERO_PAIR)) d->id -= d->m.count;
            uint32_t tail[2] = {d->m.tail[0], d->m.tail[1]};
            int e = dir_fetch(lfs, &d->m, tail);
            if (e) return e;
        }
    }
    // A node that follows this pair through moves the fix-up sets off.
    kl_lfs2_mlist_t follow;
    follow.type = T_RELOCATING;
    follow.id = 0x3ff;
    follow.m.pair[0] = done.pair[0];
    follow.m.pair[1] = done.pair[1];
    if (worn) mlist_append(lfs, &follow);
    if (relocated) {
        // whoever points at the old pair must now point here
        err = fs_relocate_fixup(lfs, olddir.pair, done.pair);
        if (err) {
            if (worn) mlist_remove(lfs, &follow);
            return err;
        }
    }
    if (worn) {
        // A pair worn by its period leaves both blocks: the block it kept is
        // replaced by a second compaction once the parent names the first
        // move (each step keeps one block, so a cut between them repairs).
        // The fix-up may have committed to this pair, or moved it again:
        // fetch it where it is now.
        mlist_remove(lfs, &follow);
        // A second copy is fetched as source, for the compaction changes the pair it works on.
        kl_lfs2_mdir_t mid;
        err = dir_fetch(lfs, &mid, follow.m.pair);
        if (err) return err;
        done = mid;
        err = dir_compact(lfs, &done, nullptr, 0, &mid, 0, mid.count, true);
        if (err < 0) return err;
        if (err >= 1 && !pair_eq(mid.pair, done.pair)) {
            for (kl_lfs2_mlist_t *d = lfs->mlist; d; d = d->next)
                if (d->type != T_RELOCATING && pair_overlap(d->m.pair, mid.pair)) d->m = done;
            if (pair_overlap(dir->pair, mid.pair)) *dir = done;
            err = fs_relocate_fixup(lfs, mid.pair, done.pair);
            if (err) return err;
        }
    }
    if (dropped) {
        // The emptied pair is passed as *dir, whose tail and split flag still lead to the rest of
        // the list.
        err = dir_drop(lfs, &pdir, dir);
        if (err) return err;
    }
    return 0;
fail:
    *dir = olddir;
    lfs->gstate = sg;
    lfs->gdisk = sd;
    lfs->gdelta = sdel;
    lfs->root[0] = sroot[0];
    lfs->root[1] = sroot[1];
    return err;
}

int dir_drop(kl_lfs2_t *lfs, kl_lfs2_mdir_t *dir, kl_lfs2_mdir_t *tail) {
    // The pair about to leave the list may hold a delta. It is added to gdelta, which the commit
    // below mixes into its own delta, so the total over the remaining pairs stays the same.
    int err = dir_getgstate(lfs, tail, &lfs->gdelta);
    if (err) return err;
    uint8_t t8[8];
    pair_put(t8, tail->tail);
    // The predecessor takes the dropped pair's tail with its kind: hard if the directory goes on
    // there, soft if the next pair belongs to another one.
    mattr_t a[1] = {{mktag(T_TAIL + tail->split, 0x3ff, 8), t8}};
    return dir_commit(lfs, dir, a, 1);
}

// ---------------------------------------------------------------------------
// Walking the volume

// Steps along the list of all pairs with cycle detection. Returns 1 while
// there is a next pair (fetched into *dir), 0 at the end.
struct walk_t {
    uint32_t tortoise[2];
    uint32_t len, period;
};

// Remembers one pair and compares each further one with it; after 1, 2, 4 and so on steps the
// current pair is remembered instead. Once the remembered pair lies on a loop and the period is at
// least its length, it is met again. For three pairs in a ring this happens at the sixth step. The
// memory needed stays the same for any length of list.
int walk_check(walk_t *w, const uint32_t tail[2]) {
    if (pair_eq(w->tortoise, tail)) return KL_LFS_ERR_CORRUPT;
    if (w->len == w->period) {
        w->tortoise[0] = tail[0];
        w->tortoise[1] = tail[1];
        w->len = 0;
        w->period *= 2;
    }
    w->len += 1;
    return 0;
}

// Device reads for the shared skip-list walks.
struct skip_reader_t {
    kl_lfs2_t *lfs;
    const kl_lfs2_cache_t *pcache;
    kl_lfs2_cache_t *rcache;
};

int skip_read(void *ctx, uint32_t block, uint32_t off, void *buf, uint32_t size) {
    skip_reader_t *r = static_cast<skip_reader_t *>(ctx);
    // The hint equals the size, so following a pointer loads just the read unit it is in and not
    // data of the file.
    return bd_read(r->lfs, r->pcache, r->rcache, size, block, off, buf, size);
}

int ctz_traverse(kl_lfs2_t *lfs, const kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, uint32_t head,
                 uint32_t size, int (*cb)(void *, uint32_t), void *data) {
    skip_reader_t r = {lfs, pcache, rcache};
    return kl_lfs_skip_walk(lfs->cfg->block_size, lfs->block_count, KL_LFS_ERR_CORRUPT, skip_read, &r, head, size, cb,
                            data);
}

// The blocks named by the entries of a fetched pair: files' skip lists and,
// with includeorphans, the first pairs of directories. With chase (a repair
// is due) a directory's whole chain of pairs is visited as well: a relocation
// cut short may have left it out of the list of all pairs.
int traverse_entries(kl_lfs2_t *lfs, const kl_lfs2_mdir_t *dir, int (*cb)(void *, uint32_t), void *data,
                     bool includeorphans, bool chase) {
    for (uint16_t id = 0; id < dir->count; id++) {
        uint8_t s8[8];
        uint32_t tag;
        int err = dir_get(lfs, dir, mktag(0x700, 0x3ff, 0), mktag(T_STRUCT, id, 8), s8, &tag);
        // An id without a structure names no blocks and is passed over; it is no error here.
        if (err == KL_LFS_ERR_NOENT) continue;
        if (err) return err;
        if (tag_type3(tag) == T_CTZSTRUCT) {
            // The two words are the head block and the file size, from which the shared walk knows
            // how many blocks there are.
            err = ctz_traverse(lfs, nullptr, &lfs->rcache, kl_lfs_le32(s8), kl_lfs_le32(s8 + 4), cb, data);
            if (err) return err;
        } else if (includeorphans && tag_type3(tag) == T_DIRSTRUCT) {
            uint32_t pair[2];
            pair_get(pair, s8);
            for (uint32_t steps = 0; !pair_isnull(pair); steps++) {
                if (steps > lfs->block_count) return KL_LFS_ERR_CORRUPT;
                for (int i = 0; i < 2; i++) {
                    err = cb(data, pair[i]);
                    if (err) return err;
                }
                if (!chase) break;
                kl_lfs2_mdir_t sub;
                err = dir_fetch(lfs, &sub, pair);
                if (err) return err;
                // Called without chase, so directories found inside are reported by their first
                // pair but not entered; the recursion goes one level deep.
                err = traverse_entries(lfs, &sub, cb, data, true, false);
                if (err) return err;
                if (!sub.split) break;
                pair[0] = sub.tail[0];
                pair[1] = sub.tail[1];
            }
        }
    }
    return 0;
}

// Reports each block in use: the pairs on the list, the blocks their entries name, and those of
// open files not yet named on disk. The allocator relies on this being complete, for a block left
// out may be given away and erased. A block may be reported more than once.
int fs_traverse(kl_lfs2_t *lfs, int (*cb)(void *, uint32_t), void *data, bool includeorphans) {
    kl_lfs2_mdir_t dir;
    dir.tail[0] = 0;
    dir.tail[1] = 1;
    walk_t w = {{BLOCK_NULL, BLOCK_NULL}, 1, 1};
    const bool chase = includeorphans && gstate_hasorphans(&lfs->gstate);
    while (!pair_isnull(dir.tail)) {
        int err = walk_check(&w, dir.tail);
        if (err) return err;
        for (int i = 0; i < 2; i++) {
            err = cb(data, dir.tail[i]);
            if (err) return err;
        }
        uint32_t tail[2] = {dir.tail[0], dir.tail[1]};
        err = dir_fetch(lfs, &dir, tail);
        if (err) return err;
        err = traverse_entries(lfs, &dir, cb, data, includeorphans, chase);
        if (err) return err;
    }
    for (kl_lfs2_mlist_t *m = lfs->mlist; m; m = m->next) {
        // Only file handles carry blocks of their own. The cast relies on kl_lfs2_file_t beginning
        // with the members of kl_lfs2_mlist_t.
        if (m->type != T_REG) continue;
        kl_lfs2_file_t *f = reinterpret_cast<kl_lfs2_file_t *>(m);
        // Dirty data has been flushed but its head and size are not in the metadata until the next
        // sync.
        if ((f->flags & KL_LFS_F_DIRTY) && !(f->flags & KL_LFS_F_INLINE)) {
            int err = ctz_traverse(lfs, &f->cache, &lfs->rcache, f->ctz.head, f->ctz.size, cb, data);
            if (err) return err;
        }
        // While writing, the new chain ends in f->block and holds pos bytes; ctz.head still is the
        // old version. Its pointers may be in the file's cache and not on the device yet, hence
        // the cache is passed along.
        if ((f->flags & KL_LFS_F_WRITING) && !(f->flags & KL_LFS_F_INLINE)) {
            int err = ctz_traverse(lfs, &f->cache, &lfs->rcache, f->block, f->pos, cb, data);
            if (err) return err;
        }
    }
    return 0;
}

int count_block(void *data, uint32_t) {
    *static_cast<uint32_t *>(data) += 1;
    return 0;
}

int fs_size_blocks(kl_lfs2_t *lfs, uint32_t *count) {
    *count = 0;
    return fs_traverse(lfs, count_block, count, false);
}

// Finds the pair whose tail names the given one and leaves it fetched in *pdir. Overlap is enough,
// so it works with a pair as it was before a relocation. The pair must not be the first of the
// list, for which nothing has been fetched when the comparison succeeds.
int fs_pred(kl_lfs2_t *lfs, const uint32_t pair[2], kl_lfs2_mdir_t *pdir) {
    pdir->tail[0] = 0;
    pdir->tail[1] = 1;
    walk_t w = {{BLOCK_NULL, BLOCK_NULL}, 1, 1};
    while (!pair_isnull(pdir->tail)) {
        int err = walk_check(&w, pdir->tail);
        if (err) return err;
        if (pair_overlap(pdir->tail, pair)) return 0;
        uint32_t tail[2] = {pdir->tail[0], pdir->tail[1]};
        err = dir_fetch(lfs, pdir, tail);
        if (err) return err;
    }
    return KL_LFS_ERR_NOENT;
}

struct parent_match_t {
    uint32_t pair[2];
};

// Reads the device through the program cache, which may hold bytes the
// fetch's copy does not.
int fs_parent_match(kl_lfs2_t *lfs, void *data, uint32_t tag, uint32_t block, uint32_t off, const uint8_t *) {
    const parent_match_t *find = static_cast<const parent_match_t *>(data);
    uint8_t c8[8];
    int err = bd_read(lfs, &lfs->pcache, &lfs->rcache, lfs->cfg->block_size, block, off, c8, 8);
    if (err) return err;
    uint32_t child[2];
    pair_get(child, c8);
    return pair_overlap(child, find->pair) ? CMP_EQ : CMP_LT;
}

// The pair holding the directory entry that points at pair: its tag, or an
// error (NOENT when there is none).
int32_t fs_parent(kl_lfs2_t *lfs, const uint32_t pair[2], kl_lfs2_mdir_t *parent) {
    parent->tail[0] = 0;
    parent->tail[1] = 1;
    walk_t w = {{BLOCK_NULL, BLOCK_NULL}, 1, 1};
    parent_match_t pm = {{pair[0], pair[1]}};
    while (!pair_isnull(parent->tail)) {
        int err = walk_check(&w, parent->tail);
        if (err) return err;
        uint32_t tail[2] = {parent->tail[0], parent->tail[1]};
        int32_t tag;
        // The mask asks for type and size and leaves the id open, so each directory structure in
        // the pair is offered to the match. The tag returned has the id filled in and can be
        // committed again with a new pair as its data.
        err = dir_fetchmatch(lfs, parent, tail, mktag(0x7ff, 0, 0x3ff), mktag(T_DIRSTRUCT, 0, 8), nullptr,
                             fs_parent_match, &pm, &tag);
        if (err) return err;
        // Zero and KL_LFS_ERR_NOENT both mean not in this pair, and the walk goes on. Other errors
        // end it.
        if (tag && tag != KL_LFS_ERR_NOENT) return tag;
    }
    return KL_LFS_ERR_NOENT;
}

// After a pair moved to new blocks, the entry that named it (or, for the
// head of the list, the predecessor's tail) follows it. Orphans are counted
// while the parent and the list disagree.
int fs_relocate_fixup_listed(kl_lfs2_t *lfs, const uint32_t op[2], kl_lfs2_mlist_t *node);

int fs_relocate_fixup(kl_lfs2_t *lfs, const uint32_t oldpair[2], const uint32_t newpair[2]) {
    uint32_t op[2] = {oldpair[0], oldpair[1]};
    uint32_t np[2] = {newpair[0], newpair[1]};
    // Comes before any commit below, since those look up paths and pairs through lfs->root and the
    // handles.
    if (pair_overlap(op, lfs->root)) {
        lfs->root[0] = np[0];
        lfs->root[1] = np[1];
    }
    // a move still pending in the old pair now points at the new one
    if (gstate_hasmovehere(&lfs->gstate, op)) {
        lfs->gstate.pair[0] = np[0];
        lfs->gstate.pair[1] = np[1];
    }
    for (kl_lfs2_mlist_t *d = lfs->mlist; d; d = d->next) {
        if (pair_overlap(op, d->m.pair)) {
            d->m.pair[0] = np[0];
            d->m.pair[1] = np[1];
        }
        // A directory handle also remembers the first pair of its directory, which may be the one
        // that moved even if the handle has read on to another.
        if (d->type == T_DIR && pair_overlap(op, reinterpret_cast<kl_lfs2_dir_t *>(d)->head)) {
            reinterpret_cast<kl_lfs2_dir_t *>(d)->head[0] = np[0];
            reinterpret_cast<kl_lfs2_dir_t *>(d)->head[1] = np[1];
        }
    }
    // The node follows the pair through moves the fix-up's own commits set
    // off (their fix-ups update it like any handle).
    kl_lfs2_mlist_t node;
    node.type = T_RELOCATING;
    node.id = 0x3ff;
    node.m.pair[0] = np[0];
    node.m.pair[1] = np[1];
    mlist_append(lfs, &node);
    int err = fs_relocate_fixup_listed(lfs, op, &node);
    mlist_remove(lfs, &node);
    return err;
}

int fs_relocate_fixup_listed(kl_lfs2_t *lfs, const uint32_t op[2], kl_lfs2_mlist_t *node) {
    kl_lfs2_mdir_t parent;
    int32_t tag;
    while (true) {
        tag = fs_parent(lfs, op, &parent);
        if (tag < 0 && tag != KL_LFS_ERR_NOENT) return tag;
        if (tag == KL_LFS_ERR_NOENT || !gstate_hasmovehere(&lfs->gstate, parent.pair) ||
            tag_id(lfs->gstate.tag) != tag_id(tag))
            break;
        // The entry found is the one a pending move takes away (the moved
        // copy names the pair too): finish the move here, then look again.
        uint16_t moveid = tag_id(lfs->gstate.tag);
        fs_prepmove(lfs, 0x3ff, nullptr);
        mattr_t d[1] = {{mktag(T_DELETE, moveid, 0), nullptr}};
        int err = dir_commit(lfs, &parent, d, 1);
        if (err) return err;
    }
    bool hasparent = tag != KL_LFS_ERR_NOENT;
    if (hasparent) {
        // The parent's commit carries the orphan bit to disk, because after it the parent names
        // the new pair while the list still names the old one. The count goes back right after,
        // and the predecessor's commit clears the bit. A power loss in between leaves the bit set,
        // and fs_deorphan puts the list right.
        fs_preporphans(lfs, +1);
        uint16_t moveid = 0x3ff;
        // A move pending in this pair is finished by the same commit: the delete and the cleared
        // state go together. Afterwards the ids differ, which is why the tag is adjusted before it
        // is written.
        if (gstate_hasmovehere(&lfs->gstate, parent.pair)) {
            moveid = tag_id(lfs->gstate.tag);
            fs_prepmove(lfs, 0x3ff, nullptr);
            // ids after the moved entry drop by one with its delete (unless
            // the move is on disk already, when the search hid the entry)
            if (moveid < tag_id(tag) && !gstate_hasmovehere(&lfs->gdisk, parent.pair))
                tag -= (int32_t)mktag(0, 1, 0);
        }
        uint8_t p8[8];
        // Taken from the node and not from np, because commits made meanwhile may have moved the
        // pair once more.
        pair_put(p8, node->m.pair);
        mattr_t a[2];
        int na = 0;
        if (moveid != 0x3ff) a[na++] = {mktag(T_DELETE, moveid, 0), nullptr};
        a[na++] = {(uint32_t)tag, p8};
        int err = dir_commit(lfs, &parent, a, na);
        if (err) return err;
        fs_preporphans(lfs, -1);
    }
    kl_lfs2_mdir_t pred;
    // Searched by the old pair, which the list still names. Pairs further along in a split
    // directory have no entry pointing at them, and this tail is then all there is to change.
    int err = fs_pred(lfs, op, &pred);
    if (err && err != KL_LFS_ERR_NOENT) return err;
    if (err != KL_LFS_ERR_NOENT) {
        uint16_t moveid = 0x3ff;
        if (gstate_hasmovehere(&lfs->gstate, pred.pair)) {
            moveid = tag_id(lfs->gstate.tag);
            fs_prepmove(lfs, 0x3ff, nullptr);
        }
        uint8_t p8[8];
        pair_put(p8, node->m.pair);
        mattr_t a[2];
        int na = 0;
        if (moveid != 0x3ff) a[na++] = {mktag(T_DELETE, moveid, 0), nullptr};
        a[na++] = {mktag(T_TAIL + pred.split, 0x3ff, 8), p8};
        err = dir_commit(lfs, &pred, a, na);
        if (err) return err;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Consistency pass

int fs_desuperblock(kl_lfs2_t *lfs) {
    // The flag is set by attach for a volume of an older minor version. The structure of entry 0
    // in the root pair is then rewritten with this version before anything else is changed; the
    // flag is cleared after the commit has succeeded.
    if (!gstate_needssuperblock(&lfs->gstate)) return 0;
    kl_lfs2_mdir_t root;
    int err = dir_fetch(lfs, &root, lfs->root);
    if (err) return err;
    uint8_t sb[24];
    kl_lfs_put_le32(sb, VERSION);
    kl_lfs_put_le32(sb + 4, lfs->cfg->block_size);
    kl_lfs_put_le32(sb + 8, lfs->block_count);
    kl_lfs_put_le32(sb + 12, lfs->name_max);
    kl_lfs_put_le32(sb + 16, lfs->file_max);
    kl_lfs_put_le32(sb + 20, lfs->attr_max);
    mattr_t a[1] = {{mktag(T_INLINESTRUCT, 0, 24), sb}};
    err = dir_commit(lfs, &root, a, 1);
    if (err) return err;
    fs_prepsuperblock(lfs, false);
    return 0;
}

int fs_demove(kl_lfs2_t *lfs) {
    // Finishes a move that was cut short. The new entry is on disk together with the note of the
    // old one, so what remains is to delete that. The note is cleared in memory first, so that the
    // commit with the delete also writes the cleared state.
    if (!gstate_hasmove(&lfs->gdisk)) return 0;
    kl_lfs2_mdir_t movedir;
    int err = dir_fetch(lfs, &movedir, lfs->gdisk.pair);
    if (err) return err;
    uint16_t moveid = tag_id(lfs->gdisk.tag);
    fs_prepmove(lfs, 0x3ff, nullptr);
    mattr_t a[1] = {{mktag(T_DELETE, moveid, 0), nullptr}};
    return dir_commit(lfs, &movedir, a, 1);
}

int fs_deorphan(kl_lfs2_t *lfs, bool powerloss) {
    if (!gstate_hasorphans(&lfs->gstate)) return 0;
    // Pass 0 looks for pairs that moved without the list following and corrects the tails; pass 1
    // takes out pairs no entry points at. They cannot be one pass: a pair whose move is half done
    // would look like one without a parent.
    int pass = 0;
    while (pass < 2) {
        kl_lfs2_mdir_t pdir;
        // The first pair has no predecessor and no parent. Treating it as reached by a hard tail
        // exempts it from the checks below.
        pdir.split = true;
        pdir.tail[0] = 0;
        pdir.tail[1] = 1;
        pdir.pair[0] = BLOCK_NULL;
        pdir.pair[1] = BLOCK_NULL;
        kl_lfs2_mdir_t dir;
        bool moreorphans = false;
        walk_t w = {{BLOCK_NULL, BLOCK_NULL}, 1, 1};
        while (!pair_isnull(pdir.tail)) {
            int err = walk_check(&w, pdir.tail);
            if (err) return err;
            uint32_t tail[2] = {pdir.tail[0], pdir.tail[1]};
            err = dir_fetch(lfs, &dir, tail);
            if (err) return err;
            // A soft tail leads to the first pair of another directory, which must have a parent.
            // Pairs behind a hard tail are parts of the same directory and have none.
            if (!pdir.split) {
                kl_lfs2_mdir_t parent;
                int32_t tag = fs_parent(lfs, pdir.tail, &parent);
                if (tag < 0 && tag != KL_LFS_ERR_NOENT) return tag;
                if (pass == 0 && tag != KL_LFS_ERR_NOENT) {
                    uint8_t p8[8];
                    uint32_t st;
                    err = dir_get(lfs, &parent, mktag(0x7ff, 0x3ff, 0), (uint32_t)tag, p8, &st);
                    if (err) return err;
                    uint32_t pair[2];
                    pair_get(pair, p8);
                    // The same pair apart from one block: the parent already names the new place,
                    // so the parent is right and the tail is set to what it says.
                    if (!pair_eq(pair, pdir.tail)) {
                        uint16_t moveid = 0x3ff;
                        if (gstate_hasmovehere(&lfs->gstate, pdir.pair)) {
                            moveid = tag_id(lfs->gstate.tag);
                            fs_prepmove(lfs, 0x3ff, nullptr);
                        }
                        mattr_t a[2];
                        int na = 0;
                        if (moveid != 0x3ff) a[na++] = {mktag(T_DELETE, moveid, 0), nullptr};
                        a[na++] = {mktag(T_SOFTTAIL, 0x3ff, 8), p8};
                        err = dir_commit(lfs, &pdir, a, na);
                        if (err) return err;
                        moreorphans = true;
                        // pdir stays where it is and its corrected tail is looked at next. Since
                        // the commit may have moved pairs itself, pass 0 is run again from the
                        // start.
                        continue;
                    }
                }
                if (pass == 1 && tag == KL_LFS_ERR_NOENT && powerloss) {
                    // Same care as in dir_drop: the orphan's delta goes into the commit that
                    // removes it. The predecessor then takes over its tail, and the loop checks
                    // that new tail without moving on.
                    err = dir_getgstate(lfs, &dir, &lfs->gdelta);
                    if (err) return err;
                    uint8_t t8[8];
                    pair_put(t8, dir.tail);
                    mattr_t a[1] = {{mktag(T_TAIL + dir.split, 0x3ff, 8), t8}};
                    err = dir_commit(lfs, &pdir, a, 1);
                    if (err) return err;
                    continue;
                }
            }
            pdir = dir;
        }
        pass = moreorphans ? 0 : pass + 1;
    }
    // Sets the count to zero in memory; the next commit of the caller brings this to disk.
    fs_preporphans(lfs, -(int8_t)gstate_getorphans(&lfs->gstate));
    return 0;
}

// Run before each operation that may change the volume, so that at most one unfinished step has to
// be described by the global state. Each part returns at once when its bit is not set, which makes
// the usual case cheap.
int fs_forceconsistency(kl_lfs2_t *lfs) {
    int err = fs_desuperblock(lfs);
    if (err) return err;
    err = fs_demove(lfs);
    if (err) return err;
    return fs_deorphan(lfs, true);
}

// ---------------------------------------------------------------------------
// Allocator

int alloc_lookahead(void *data, uint32_t block) {
    kl_lfs2_t *lfs = static_cast<kl_lfs2_t *>(data);
    // Distance of the block from the window's start, counted around the end of the volume: with
    // 1000 blocks and start 990, block 5 is at 15. Blocks beyond the window are ignored; a later
    // window takes them in.
    uint32_t off = ((block - lfs->lookahead.start) + lfs->block_count) % lfs->block_count;
    if (off < lfs->lookahead.size) lfs->lookahead.buffer[off / 8] |= 1U << (off % 8);
    return 0;
}

// Allows the allocator a full round over the volume again. To be called when all blocks handed out
// so far are named by metadata or an open file, since a new scan would take others for free.
void alloc_ckpoint(kl_lfs2_t *lfs) { lfs->lookahead.ckpoint = lfs->block_count; }

void alloc_drop(kl_lfs2_t *lfs) {
    // With an empty window the next allocation has to scan the volume first.
    lfs->lookahead.size = 0;
    lfs->lookahead.next = 0;
    alloc_ckpoint(lfs);
}

int alloc_block(kl_lfs2_t *lfs, uint32_t *block) {
    while (true) {
        while (lfs->lookahead.next < lfs->lookahead.size) {
            uint32_t off = lfs->lookahead.next;
            lfs->lookahead.next += 1;
            lfs->lookahead.ckpoint -= 1;
            if (!(lfs->lookahead.buffer[off / 8] & (1U << (off % 8)))) {
                *block = (lfs->lookahead.start + off) % lfs->block_count;
                // Used blocks that follow are passed over now and counted off, so next stands at a
                // free block or at the window's end.
                while (lfs->lookahead.next < lfs->lookahead.size &&
                       (lfs->lookahead.buffer[lfs->lookahead.next / 8] & (1U << (lfs->lookahead.next % 8)))) {
                    lfs->lookahead.next += 1;
                    lfs->lookahead.ckpoint -= 1;
                }
                return 0;
            }
        }
        // Every block has been looked at since the last checkpoint without finding enough free
        // ones.
        if (lfs->lookahead.ckpoint == 0) return KL_LFS_ERR_NOSPC;
        lfs->lookahead.start = (lfs->lookahead.start + lfs->lookahead.size) % lfs->block_count;
        lfs->lookahead.next = 0;
        // One bit per block, but no more blocks than the checkpoint still allows, so the round
        // ends where it began. A 16-byte bitmap on 300 blocks gives windows of 128, 128 and 44.
        lfs->lookahead.size = kl_lfs_min(8 * lfs->cfg->lookahead_size, lfs->lookahead.ckpoint);
        memset(lfs->lookahead.buffer, 0, lfs->cfg->lookahead_size);
        int err = fs_traverse(lfs, alloc_lookahead, lfs, true);
        if (err) {
            // A scan that broke off leaves used blocks unmarked, so the bitmap must not be used.
            alloc_drop(lfs);
            return err;
        }
    }
}

// ---------------------------------------------------------------------------
// Skip lists

int ctz_find(kl_lfs2_t *lfs, const kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, uint32_t head, uint32_t size,
             uint32_t pos, uint32_t *block, uint32_t *off, kl_lfs_skip_memo_t *memo = nullptr) {
    skip_reader_t r = {lfs, pcache, rcache};
    return kl_lfs_skip_find(lfs->cfg->block_size, skip_read, &r, head, size, pos, block, off, memo);
}

// Provides an erased block in which a file of the given size can be continued, and the offset at
// which to go on. The chain behind head is left as it is, so the old version of the file remains
// whole until a sync names the new one.
int ctz_extend(kl_lfs2_t *lfs, kl_lfs2_cache_t *pcache, kl_lfs2_cache_t *rcache, uint32_t head, uint32_t size,
               uint32_t *block, uint32_t *off) {
    while (true) {
        uint32_t nblock;
        int err = alloc_block(lfs, &nblock);
        if (err) return err;
        err = bd_erase(lfs, nblock);
        if (err) {
            if (err == KL_LFS_ERR_CORRUPT) goto relocate;
            return err;
        }
        if (size == 0) {
            *block = nblock;
            *off = 0;
            return 0;
        }
        {
            uint32_t noff = size - 1;
            uint32_t index = kl_lfs_skip_index(lfs->cfg->block_size, &noff);
            noff = noff + 1;
            // The last block is partly filled. Its bytes, pointers included, are copied to the new
            // block, which takes its place in the chain.
            if (noff != lfs->cfg->block_size) {
                for (uint32_t i = 0; i < noff; i++) {
                    uint8_t data;
                    err = bd_read(lfs, nullptr, rcache, noff - i, head, i, &data, 1);
                    if (err) return err;
                    err = bd_prog(lfs, pcache, rcache, true, nblock, i, &data, 1);
                    if (err) {
                        if (err == KL_LFS_ERR_CORRUPT) goto relocate;
                        return err;
                    }
                }
                *block = nblock;
                *off = noff;
                return 0;
            }
            // The last block is full, so the new one goes behind it and begins with its pointers.
            // The first is head; each further one is read from the block just named, at the slot
            // of the same level. If block 4 has three pointers they name 3, then 2 (slot 0 of 3),
            // then 0 (slot 1 of 2).
            index += 1;
            uint32_t skips = kl_lfs_skip_count(index);
            uint32_t nhead = head;
            for (uint32_t i = 0; i < skips; i++) {
                uint8_t raw[4];
                kl_lfs_put_le32(raw, nhead);
                err = bd_prog(lfs, pcache, rcache, true, nblock, 4 * i, raw, 4);
                if (err) {
                    if (err == KL_LFS_ERR_CORRUPT) goto relocate;
                    return err;
                }
                if (i != skips - 1) {
                    err = bd_read(lfs, nullptr, rcache, 4, nhead, 4 * i, raw, 4);
                    if (err) return err;
                    nhead = kl_lfs_le32(raw);
                }
            }
            *block = nblock;
            *off = 4 * skips;
            return 0;
        }
    relocate:
        // The new block is bad. What was gathered for it is thrown away and the loop tries
        // another; the file has not changed.
        cache_zero(lfs, pcache);
    }
}

// ---------------------------------------------------------------------------
// Files

inline uint32_t inline_max(kl_lfs2_t *lfs) {
    const kl_lfs2_config_t *cfg = lfs->cfg;
    // An inline file must fit its cache, the size field of a tag and an eighth of the metadata
    // space. With a cache of 256 bytes and blocks of 4096 that is min(256, 1022, 512) = 256.
    return kl_lfs_min(kl_lfs_min(cfg->cache_size, 0x3fe),
                      (cfg->metadata_max ? cfg->metadata_max : cfg->block_size) / 8);
}

void mlist_remove(kl_lfs2_t *lfs, kl_lfs2_mlist_t *node) {
    // Walks along the links themselves, so the first node needs no special case. A node that is
    // not on the list is no error.
    for (kl_lfs2_mlist_t **p = &lfs->mlist; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = (*p)->next;
            break;
        }
    }
}

void mlist_append(kl_lfs2_t *lfs, kl_lfs2_mlist_t *node) {
    node->next = lfs->mlist;
    lfs->mlist = node;
}

// The list treats files and directories as plain nodes. Both structures must begin with the
// members of kl_lfs2_mlist_t in the same order, and their type field tells which one a node is.
inline kl_lfs2_mlist_t *as_mlist(kl_lfs2_file_t *f) { return reinterpret_cast<kl_lfs2_mlist_t *>(f); }
inline kl_lfs2_mlist_t *as_mlist(kl_lfs2_dir_t *d) { return reinterpret_cast<kl_lfs2_mlist_t *>(d); }

// Inline data lives in the file's cache (which holds the pending writes);
// bytes past it come from the entry's tag.
int inline_read(kl_lfs2_t *lfs, kl_lfs2_file_t *file, uint32_t off, void *buffer, uint32_t size) {
    uint8_t *data = static_cast<uint8_t *>(buffer);
    while (size > 0 && off < file->cache.size) {
        *data++ = file->cache.buffer[off++];
        size--;
    }
    if (size == 0) return 0;
    uint32_t t;
    return dir_getslice(lfs, &file->m, mktag(0xfff, 0x1ff, 0), mktag(T_INLINESTRUCT, file->id, 0), off, data, size,
                        &t);
}

// Copies the first off bytes of the current block to a new one and goes on there. It serves a
// block that turned out bad and an inline file that has outgrown its entry.
int file_relocate(kl_lfs2_t *lfs, kl_lfs2_file_t *file) {
    while (true) {
        uint32_t nblock;
        int err = alloc_block(lfs, &nblock);
        if (err) return err;
        err = bd_erase(lfs, nblock);
        if (err) {
            if (err == KL_LFS_ERR_CORRUPT) goto relocate;
            return err;
        }
        for (uint32_t i = 0; i < file->off; i++) {
            uint8_t data;
            if (file->flags & KL_LFS_F_INLINE) {
                err = inline_read(lfs, file, i, &data, 1);
            } else {
                err = bd_read(lfs, &file->cache, &lfs->rcache, file->off - i, file->block, i, &data, 1);
            }
            if (err) return err;
            // Written through the volume's program cache, because the file's own cache still holds
            // source bytes not on the device.
            err = bd_prog(lfs, &lfs->pcache, &lfs->rcache, true, nblock, i, &data, 1);
            if (err) {
                if (err == KL_LFS_ERR_CORRUPT) goto relocate;
                return err;
            }
        }
        // The end of the copy may still be waiting in the program cache. It is handed to the file
        // with its label, so that later writes go on behind it, and the volume's cache is emptied
        // without being flushed.
        memcpy(file->cache.buffer, lfs->pcache.buffer, lfs->cfg->cache_size);
        file->cache.block = lfs->pcache.block;
        file->cache.off = lfs->pcache.off;
        file->cache.size = lfs->pcache.size;
        cache_zero(lfs, &lfs->pcache);
        file->block = nblock;
        file->flags |= KL_LFS_F_WRITING;
        return 0;
    relocate:
        cache_zero(lfs, &lfs->pcache);
    }
}

int file_outline(kl_lfs2_t *lfs, kl_lfs2_file_t *file) {
    // off decides how much file_relocate copies: the bytes before pos, while the write that called
    // for this continues from there. The inline flag is cleared after the copy, since the copy
    // needs it to know where to read.
    file->off = file->pos;
    alloc_ckpoint(lfs);
    int err = file_relocate(lfs, file);
    if (err) return err;
    file->flags &= ~KL_LFS_F_INLINE;
    return 0;
}

int file_read_flushed(kl_lfs2_t *lfs, kl_lfs2_file_t *file, void *buffer, uint32_t size);
int file_write_flushed(kl_lfs2_t *lfs, kl_lfs2_file_t *file, const void *buffer, uint32_t size);

// Ends the reading or writing the handle is engaged in, since both use the same cache. After a
// write the new chain is complete and the file dirty, but the metadata is left for
// kl_lfs2_sync_file to change.
int file_flush(kl_lfs2_t *lfs, kl_lfs2_file_t *file) {
    if (file->flags & KL_LFS_F_READING) {
        // An inline file's cache is its content and not a copy, so it must survive the change of
        // mode.
        if (!(file->flags & KL_LFS_F_INLINE)) cache_drop(&file->cache);
        file->flags &= ~KL_LFS_F_READING;
    }
    if (file->flags & KL_LFS_F_WRITING) {
        uint32_t pos = file->pos;
        if (!(file->flags & KL_LFS_F_INLINE)) {
            // copy over the rest of the old data: a block is written once
            kl_lfs2_file_t orig;
            orig.ctz.head = file->ctz.head;
            orig.ctz.size = file->ctz.size;
            orig.flags = KL_LFS_O_RDONLY;
            orig.pos = file->pos;
            // The old version is read through a second handle that borrows the volume's read
            // cache, buffer included. The writes in the loop may use that cache too, so whenever
            // it has been filled again, the borrowed copy no longer describes the buffer and both
            // are dropped.
            orig.cache = lfs->rcache;
            orig.m = file->m;
            orig.id = file->id;
            orig.type = T_REG;
            orig.cfg = file->cfg;
            cache_drop(&lfs->rcache);
            while (file->pos < file->ctz.size) {
                uint8_t data;
                int res = file_read_flushed(lfs, &orig, &data, 1);
                if (res < 0) return res;
                res = file_write_flushed(lfs, file, &data, 1);
                if (res < 0) return res;
                if (lfs->rcache.block != BLOCK_NULL) {
                    cache_drop(&orig.cache);
                    cache_drop(&lfs->rcache);
                }
            }
            while (true) {
                int err = bd_flush(lfs, &file->cache, &lfs->rcache, true);
                if (err) {
                    if (err == KL_LFS_ERR_CORRUPT) {
                        // The last bytes could not be written to this block. The cache still has
                        // them, so the block is copied to another one and the flush tried again.
                        err = file_relocate(lfs, file);
                        if (err) return err;
                        continue;
                    }
                    return err;
                }
                break;
            }
        } else {
            file->pos = kl_lfs_max(file->pos, file->ctz.size);
        }
        file->ctz.head = file->block;
        file->ctz.size = file->pos;
        file->flags &= ~KL_LFS_F_WRITING;
        file->flags |= KL_LFS_F_DIRTY;
        // The loop above moved pos to the end of the file; the caller's position is put back.
        file->pos = pos;
    }
    return 0;
}

int file_read_flushed(kl_lfs2_t *lfs, kl_lfs2_file_t *file, void *buffer, uint32_t size) {
    uint8_t *data = static_cast<uint8_t *>(buffer);
    if (file->pos >= file->ctz.size) return 0;
    size = kl_lfs_min(size, file->ctz.size - file->pos);
    uint32_t nsize = size;
    while (nsize > 0) {
        // A block has to be looked up at the start and after the last one is used up. file->skip
        // keeps the way of the last search, which saves reading the same pointers again on a
        // sequential read.
        if (!(file->flags & KL_LFS_F_READING) || file->off == lfs->cfg->block_size) {
            if (!(file->flags & KL_LFS_F_INLINE)) {
                int err = ctz_find(lfs, nullptr, &file->cache, file->ctz.head, file->ctz.size, file->pos,
                                   &file->block, &file->off, &file->skip);
                if (err) return err;
            } else {
                file->block = BLOCK_INLINE;
                file->off = file->pos;
            }
            file->flags |= KL_LFS_F_READING;
        }
        uint32_t diff = kl_lfs_min(nsize, lfs->cfg->block_size - file->off);
        if (file->flags & KL_LFS_F_INLINE) {
            int err = inline_read(lfs, file, file->off, data, diff);
            if (err) return err;
        } else {
            // The hint of a whole block fills the file's cache as far as it reaches, so small
            // reads in a row touch the device once per cache.
            int err = bd_read(lfs, nullptr, &file->cache, lfs->cfg->block_size, file->block, file->off, data, diff);
            if (err) return err;
        }
        file->pos += diff;
        file->off += diff;
        data += diff;
        nsize -= diff;
    }
    return (int)size;
}

int file_write_flushed(kl_lfs2_t *lfs, kl_lfs2_file_t *file, const void *buffer, uint32_t size) {
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    uint32_t nsize = size;
    // Decided before anything is written, by the size the file would have afterwards, so a write
    // does not begin inline and end in blocks.
    if ((file->flags & KL_LFS_F_INLINE) && kl_lfs_max(file->pos + nsize, file->ctz.size) > inline_max(lfs)) {
        int err = file_outline(lfs, file);
        if (err) {
            file->flags |= KL_LFS_F_ERRED;
            return err;
        }
    }
    while (nsize > 0) {
        if (!(file->flags & KL_LFS_F_WRITING) || file->off == lfs->cfg->block_size) {
            if (!(file->flags & KL_LFS_F_INLINE)) {
                if (!(file->flags & KL_LFS_F_WRITING) && file->pos > 0) {
                    // Starting to write inside the file: the block with the byte before pos is the
                    // one to be continued. At a block boundary this is the full block before it,
                    // which ctz_extend then follows with a new one.
                    int err = ctz_find(lfs, nullptr, &file->cache, file->ctz.head, file->ctz.size, file->pos - 1,
                                       &file->block, &file->off);
                    if (err) {
                        file->flags |= KL_LFS_F_ERRED;
                        return err;
                    }
                    // The search used this cache for reading. From here on it collects writes, and
                    // it must not pass off what was read as data to be programmed.
                    cache_zero(lfs, &file->cache);
                }
                alloc_ckpoint(lfs);
                int err = ctz_extend(lfs, &file->cache, &lfs->rcache, file->block, file->pos, &file->block,
                                     &file->off);
                if (err) {
                    file->flags |= KL_LFS_F_ERRED;
                    return err;
                }
            } else {
                file->block = BLOCK_INLINE;
                file->off = file->pos;
            }
            file->flags |= KL_LFS_F_WRITING;
        }
        uint32_t diff = kl_lfs_min(nsize, lfs->cfg->block_size - file->off);
        while (true) {
            int err = bd_prog(lfs, &file->cache, &lfs->rcache, true, file->block, file->off, data, diff);
            if (err) {
                if (err == KL_LFS_ERR_CORRUPT) {
                    // The bad block is replaced by a copy of what it held up to off. Since pos and
                    // off have not moved, the same piece is then written again to the new block.
                    err = file_relocate(lfs, file);
                    if (!err) continue;
                }
                file->flags |= KL_LFS_F_ERRED;
                return err;
            }
            break;
        }
        file->pos += diff;
        file->off += diff;
        data += diff;
        nsize -= diff;
        // The new blocks can be reached through the open handle, which fs_traverse visits, so the
        // allocator may start a new round.
        alloc_ckpoint(lfs);
    }
    return (int)size;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

uint32_t kl_lfs2_crc32(uint32_t crc, const void *buf, uint32_t size) { return kl_lfs_crc32(crc, buf, size); }

static int kl_lfs2_init(kl_lfs2_t *lfs, const kl_lfs2_config_t *cfg) {
    lfs->cfg = cfg;
    lfs->block_count = cfg->block_count;
    if (!cfg->read_buffer || !cfg->prog_buffer || !cfg->lookahead_buffer) return KL_LFS_ERR_NOMEM;
    // The caches must consist of whole read and program units and a block of whole units too;
    // bd_read, bd_flush and commit_crc round on that basis without checking again.
    if (!cfg->read_size || !cfg->prog_size || !cfg->cache_size || !cfg->lookahead_size ||
        cfg->cache_size % cfg->read_size || cfg->cache_size % cfg->prog_size || cfg->block_size % cfg->read_size ||
        cfg->block_size % cfg->prog_size ||
        cfg->block_size < 128 || cfg->block_count < 2)
        return KL_LFS_ERR_INVAL;
    lfs->rcache.buffer = static_cast<uint8_t *>(cfg->read_buffer);
    lfs->pcache.buffer = static_cast<uint8_t *>(cfg->prog_buffer);
    cache_drop(&lfs->rcache);
    cache_zero(lfs, &lfs->pcache);
    lfs->lookahead.buffer = static_cast<uint8_t *>(cfg->lookahead_buffer);
    // Zero in the configuration means the default. These are upper limits for now: attach lowers
    // them to what the volume states.
    lfs->name_max = cfg->name_max ? cfg->name_max : NAME_MAX_DEFAULT;
    lfs->file_max = cfg->file_max ? cfg->file_max : FILE_MAX_DEFAULT;
    lfs->attr_max = cfg->attr_max ? cfg->attr_max : ATTR_MAX_DEFAULT;
    if (lfs->name_max > 255 || lfs->file_max > FILE_MAX_DEFAULT || lfs->attr_max > ATTR_MAX_DEFAULT)
        return KL_LFS_ERR_INVAL;
    lfs->root[0] = BLOCK_NULL;
    lfs->root[1] = BLOCK_NULL;
    lfs->mlist = nullptr;
    lfs->seed = 0;
    lfs->gstate = {0, {0, 0}};
    lfs->gdisk = {0, {0, 0}};
    lfs->gdelta = {0, {0, 0}};
    lfs->lookahead.start = 0;
    lfs->lookahead.size = 0;
    lfs->lookahead.next = 0;
    lfs->lookahead.ckpoint = lfs->block_count;
    return 0;
}

// A failed operation leaves no cache claiming data the device may not hold.
static int kl_lfs2_done(kl_lfs2_t *lfs, int err) {
    if (err < 0) {
        cache_drop(&lfs->rcache);
        cache_zero(lfs, &lfs->pcache);
    }
    return err;
}

int kl_lfs2_create_volume(kl_lfs2_t *lfs, const kl_lfs2_config_t *cfg) {
    int err = kl_lfs2_init(lfs, cfg);
    if (err) return err;
    memset(lfs->lookahead.buffer, 0, cfg->lookahead_size);
    lfs->lookahead.start = 0;
    // There is no volume to scan yet, so the window is set up by hand with all blocks free. Its
    // first two blocks, 0 and 1, go to the superblock pair.
    lfs->lookahead.size = kl_lfs_min(8 * cfg->lookahead_size, lfs->block_count);
    lfs->lookahead.next = 0;
    alloc_ckpoint(lfs);
    kl_lfs2_mdir_t root;
    err = dir_alloc(lfs, &root);
    if (err) return kl_lfs2_done(lfs, err);
    uint8_t sb[24];
    kl_lfs_put_le32(sb, VERSION);
    kl_lfs_put_le32(sb + 4, cfg->block_size);
    kl_lfs_put_le32(sb + 8, lfs->block_count);
    kl_lfs_put_le32(sb + 12, lfs->name_max);
    kl_lfs_put_le32(sb + 16, lfs->file_max);
    kl_lfs_put_le32(sb + 20, lfs->attr_max);
    // The superblock is an ordinary entry with id 0: its name is the magic, its inline data six
    // words with the version and the limits. Being created first it keeps this id, where attach
    // and fs_desuperblock look for it.
    mattr_t a[3] = {{mktag(T_CREATE, 0, 0), nullptr},
                    {mktag(T_SUPERBLOCK, 0, 8), MAGIC},
                    {mktag(T_INLINESTRUCT, 0, 24), sb}};
    err = dir_commit(lfs, &root, a, 3);
    if (err) return kl_lfs2_done(lfs, err);
    // Forces the second, empty commit to compact into the other block instead of appending, so
    // that both blocks of the pair hold the superblock.
    root.erased = false;
    err = dir_commit(lfs, &root, nullptr, 0);
    if (err) return kl_lfs2_done(lfs, err);
    err = dir_fetch(lfs, &root, ZERO_PAIR);
    return kl_lfs2_done(lfs, err);
}

int kl_lfs2_attach(kl_lfs2_t *lfs, const kl_lfs2_config_t *cfg) {
    int err = kl_lfs2_init(lfs, cfg);
    if (err) return err;
    kl_lfs2_mdir_t dir;
    dir.tail[0] = 0;
    dir.tail[1] = 1;
    walk_t w = {{BLOCK_NULL, BLOCK_NULL}, 1, 1};
    // Walks the whole list once. Each pair may hold a superblock entry and a delta of the global
    // state; the last pair with the entry becomes the root, since an expanded superblock repeats
    // it in the pair behind.
    while (!pair_isnull(dir.tail)) {
        err = walk_check(&w, dir.tail);
        if (err) return kl_lfs2_done(lfs, err);
        uint32_t tail[2] = {dir.tail[0], dir.tail[1]};
        find_match_t fm = {reinterpret_cast<const char *>(MAGIC), 8};
        int32_t tag;
        fetch_keep_t keep;
        memset(&keep, 0, sizeof keep);
        keep.want_mask = mktag(0x7ff, 0x3ff, 0);
        keep.want_tag = mktag(T_INLINESTRUCT, 0, 24);
        err = dir_fetchmatch(lfs, &dir, tail, mktag(0x7ff, 0x3ff, 0), mktag(T_SUPERBLOCK, 0, 8), nullptr,
                             dir_find_match, &fm, &tag, &keep);
        if (err) return kl_lfs2_done(lfs, err);
        if (tag > 0) {
            lfs->root[0] = dir.pair[0];
            lfs->root[1] = dir.pair[1];
            uint8_t sb[24];
            uint32_t t;
            // The fetch normally kept the data. If it could not, or a create or delete may have
            // renumbered the entry, it is looked up in the log.
            if (keep.tag && !tag_isdelete(keep.tag))
                memcpy(sb, keep.tag_data, sizeof sb);
            else if (keep.tag)
                err = KL_LFS_ERR_NOENT;
            else
                err = dir_get(lfs, &dir, mktag(0x7ff, 0x3ff, 0), mktag(T_INLINESTRUCT, 0, 24), sb, &t);
            if (err) return kl_lfs2_done(lfs, err);
            uint32_t version = kl_lfs_le32(sb);
            uint16_t major = (uint16_t)(version >> 16), minor = (uint16_t)version;
            if (major != 2 || minor > 1) return kl_lfs2_done(lfs, KL_LFS_ERR_INVAL);
            if (minor < 1) fs_prepsuperblock(lfs, true);
            uint32_t bsize = kl_lfs_le32(sb + 4), bcount = kl_lfs_le32(sb + 8);
            uint32_t nmax = kl_lfs_le32(sb + 12), fmax = kl_lfs_le32(sb + 16), amax = kl_lfs_le32(sb + 20);
            // A volume made with larger limits than this configuration allows is refused; smaller
            // ones are taken over. Zero on disk leaves the configured value in place.
            if (nmax) {
                if (nmax > lfs->name_max) return kl_lfs2_done(lfs, KL_LFS_ERR_INVAL);
                lfs->name_max = nmax;
            }
            if (fmax) {
                if (fmax > lfs->file_max) return kl_lfs2_done(lfs, KL_LFS_ERR_INVAL);
                lfs->file_max = fmax;
            }
            if (amax) {
                if (amax > lfs->attr_max) return kl_lfs2_done(lfs, KL_LFS_ERR_INVAL);
                lfs->attr_max = amax;
            }
            if (cfg->block_count && bcount != cfg->block_count) return kl_lfs2_done(lfs, KL_LFS_ERR_INVAL);
            lfs->block_count = bcount;
            if (bsize != cfg->block_size) return kl_lfs2_done(lfs, KL_LFS_ERR_INVAL);
        }
        if (keep.has_gstate) {
            // the pair's global-state delta, kept by the walk above
            kl_lfs2_gstate_t temp;
            gstate_get(&temp, keep.gstate);
            // The deltas are added up in gstate while gdisk stays zero, so that no entry is hidden
            // by a state that is not complete yet.
            gstate_xor(&lfs->gstate, &temp);
        }
    }
    if (pair_isnull(lfs->root)) return kl_lfs2_done(lfs, KL_LFS_ERR_INVAL);
    // a persisted orphan bit: one orphan may exist
    lfs->gstate.tag = (lfs->gstate.tag & ~mktag(0, 0, 0x1ff)) | !tag_isvalid(lfs->gstate.tag);
    if (gstate_hasmove(&lfs->gstate) &&
        (lfs->gstate.pair[0] >= lfs->block_count || lfs->gstate.pair[1] >= lfs->block_count))
        lfs->gstate.tag &= ~mktag(0x7ff, 0x3ff, 0);
    lfs->gdisk = lfs->gstate;
    // Starts at a different place from one attach to the next, as far as commits were made in
    // between, instead of wearing the first blocks most.
    lfs->lookahead.start = lfs->seed % lfs->block_count;
    alloc_drop(lfs);
    return 0;
}

int kl_lfs2_detach(kl_lfs2_t *) { return 0; }

int kl_lfs2_stat_entry(kl_lfs2_t *lfs, const char *path, kl_lfs2_info_t *info) {
    kl_lfs2_mdir_t cwd;
    int32_t tag = dir_find(lfs, &cwd, &path, nullptr);
    if (tag < 0) return kl_lfs2_done(lfs, tag);
    return kl_lfs2_done(lfs, dir_getinfo(lfs, &cwd, tag_id(tag), info));
}

int kl_lfs2_read_attr(kl_lfs2_t *lfs, const char *path, uint8_t type, void *buffer, uint32_t size) {
    kl_lfs2_mdir_t cwd;
    int32_t tag = dir_find(lfs, &cwd, &path, nullptr);
    if (tag < 0) return kl_lfs2_done(lfs, tag);
    uint16_t id = tag_id(tag);
    // The root has no entry of its own, so its attributes are those of entry 0, the superblock, in
    // the root pair. dir_find fetched nothing in this case, hence the fetch here.
    if (id == 0x3ff) {
        id = 0;
        int err = dir_fetch(lfs, &cwd, lfs->root);
        if (err) return kl_lfs2_done(lfs, err);
    }
    uint32_t found;
    int err = dir_get(lfs, &cwd, mktag(0x7ff, 0x3ff, 0), mktag(T_USERATTR + type, id, kl_lfs_min(size, lfs->attr_max)),
                      buffer, &found);
    if (err == KL_LFS_ERR_NOENT) return KL_LFS_ERR_NOATTR;
    if (err) return kl_lfs2_done(lfs, err);
    // The attribute's full length, which can be more than size; the buffer then has its first
    // part. A shorter attribute is followed by zeros.
    return (int)tag_size(found);
}

int kl_lfs2_make_dir(kl_lfs2_t *lfs, const char *path) {
    int err = fs_forceconsistency(lfs);
    if (err) return kl_lfs2_done(lfs, err);
    struct {
        kl_lfs2_mlist_t head;
    } cwd;
    cwd.head.next = lfs->mlist;
    cwd.head.type = 0;
    uint16_t id;
    err = dir_find(lfs, &cwd.head.m, &path, &id);
    // A successful search returns a positive tag and means that the name is taken.
    // KL_LFS_ERR_NOENT with a real id is the one result that allows creation, and id is then the
    // sorted place for it.
    if (!(err == KL_LFS_ERR_NOENT && id != 0x3ff)) return kl_lfs2_done(lfs, err < 0 ? err : KL_LFS_ERR_EXIST);
    size_t nlen = strlen(path);
    if (nlen > lfs->name_max) return KL_LFS_ERR_NAMETOOLONG;
    alloc_ckpoint(lfs);
    kl_lfs2_mdir_t dir;
    err = dir_alloc(lfs, &dir);
    if (err) return kl_lfs2_done(lfs, err);
    kl_lfs2_mdir_t pred = cwd.head.m;
    uint32_t steps = 0;
    // The new directory goes into the list behind the last pair of its parent, so the parent's
    // hard tails are followed to their end.
    while (pred.split) {
        if (++steps > lfs->block_count) return KL_LFS_ERR_CORRUPT;
        uint32_t tail[2] = {pred.tail[0], pred.tail[1]};
        err = dir_fetch(lfs, &pred, tail);
        if (err) return kl_lfs2_done(lfs, err);
    }
    uint8_t t8[8];
    pair_put(t8, pred.tail);
    mattr_t a1[1] = {{mktag(T_SOFTTAIL, 0x3ff, 8), t8}};
    // Written first, with the rest of the list as its tail, while nothing refers to it yet. A
    // power loss after this just leaves two unused blocks.
    err = dir_commit(lfs, &dir, a1, 1);
    if (err) return kl_lfs2_done(lfs, err);
    uint8_t p8[8];
    pair_put(p8, dir.pair);
    // The entry and the end of the parent lie in different pairs, which takes two commits. The
    // first links the new pair into the list and marks it as an orphan, the second adds the entry
    // and clears the mark. In an unsplit parent both go into one commit, as the last line's choice
    // of 4 tags instead of 3 shows.
    if (cwd.head.m.split) {
        fs_preporphans(lfs, +1);
        // the parent may be the predecessor's predecessor: keep it current
        cwd.head.id = 0;
        lfs->mlist = &cwd.head;
        mattr_t a2[1] = {{mktag(T_SOFTTAIL, 0x3ff, 8), p8}};
        err = dir_commit(lfs, &pred, a2, 1);
        lfs->mlist = cwd.head.next;
        if (err) {
            fs_preporphans(lfs, -1);
            return kl_lfs2_done(lfs, err);
        }
        fs_preporphans(lfs, -1);
    }
    mattr_t a3[4] = {{mktag(T_CREATE, id, 0), nullptr},
                     {mktag(T_DIR, id, (uint32_t)nlen), path},
                     {mktag(T_DIRSTRUCT, id, 8), p8},
                     {mktag(T_SOFTTAIL, 0x3ff, 8), p8}};
    err = dir_commit(lfs, &cwd.head.m, a3, cwd.head.m.split ? 3 : 4);
    return kl_lfs2_done(lfs, err);
}

int kl_lfs2_remove_entry(kl_lfs2_t *lfs, const char *path) {
    int err = fs_forceconsistency(lfs);
    if (err) return kl_lfs2_done(lfs, err);
    kl_lfs2_mdir_t cwd;
    int32_t tag = dir_find(lfs, &cwd, &path, nullptr);
    // The root has id 0x3ff and no entry to delete.
    if (tag < 0 || tag_id(tag) == 0x3ff) return kl_lfs2_done(lfs, tag < 0 ? tag : KL_LFS_ERR_INVAL);
    kl_lfs2_mlist_t dir;
    dir.next = lfs->mlist;
    if (tag_type3(tag) == T_DIR) {
        err = dir_prep_unlink(lfs, &cwd, tag_id(tag), &dir);
        if (err) return kl_lfs2_done(lfs, err);
    }
    mattr_t a[1] = {{mktag(T_DELETE, tag_id(tag), 0), nullptr}};
    err = dir_commit(lfs, &cwd, a, 1);
    if (tag_type3(tag) == T_DIR) lfs->mlist = dir.next;
    if (err) {
        if (tag_type3(tag) == T_DIR) fs_preporphans(lfs, -1);
        return kl_lfs2_done(lfs, err);
    }
    if (tag_type3(tag) == T_DIR) {
        // Taken back before the last commit, so that dir_drop writes the cleared mark together
        // with the new tail. Until then the mark on disk says that a pair without an entry is in
        // the list.
        fs_preporphans(lfs, -1);
        err = fs_pred(lfs, dir.m.pair, &cwd);
        if (err) return kl_lfs2_done(lfs, err);
        err = dir_drop(lfs, &cwd, &dir.m);
        if (err) return kl_lfs2_done(lfs, err);
    }
    return 0;
}

// Whether path names a place below the entry named by dir (both resolved
// the way lookups resolve them).
static bool kl_lfs2_is_below(const char *dir, const char *path) {
    const char *a = kl_lfs_path_skip(dir), *b = kl_lfs_path_skip(path);
    // Compares name by name and not as strings: /ab is not below /a, since the lengths differ; /a
    // is not below itself, since nothing is left; /a/b is.
    while (*a) {
        size_t la = strcspn(a, "/"), lb = strcspn(b, "/");
        if (!*b || la != lb || memcmp(a, b, la) != 0) return false;
        a = kl_lfs_path_skip(a + la);
        b = kl_lfs_path_skip(b + lb);
    }
    return *b != '\0';
}

int kl_lfs2_rename_entry(kl_lfs2_t *lfs, const char *oldpath, const char *newpath) {
    int err = fs_forceconsistency(lfs);
    if (err) return kl_lfs2_done(lfs, err);
    kl_lfs2_mdir_t oldcwd;
    // dir_find moves oldpath on to its last name, and the test for moving a directory below itself
    // needs the whole path.
    const char *oldfull = oldpath;
    int32_t oldtag = dir_find(lfs, &oldcwd, &oldpath, nullptr);
    if (oldtag < 0 || tag_id(oldtag) == 0x3ff) return kl_lfs2_done(lfs, oldtag < 0 ? oldtag : KL_LFS_ERR_INVAL);
    kl_lfs2_mdir_t newcwd;
    uint16_t newid;
    const char *newname = newpath;
    int32_t prevtag = dir_find(lfs, &newcwd, &newname, &newid);
    if ((prevtag < 0 || tag_id(prevtag) == 0x3ff) && !(prevtag == KL_LFS_ERR_NOENT && newid != 0x3ff))
        return kl_lfs2_done(lfs, prevtag < 0 ? prevtag : KL_LFS_ERR_INVAL);
    bool samepair = pair_eq(oldcwd.pair, newcwd.pair);
    uint16_t newoldid = tag_id(oldtag);
    kl_lfs2_mlist_t prevdir;
    prevdir.next = lfs->mlist;
    // a directory cannot move below itself
    if (tag_type3(oldtag) == T_DIR && kl_lfs2_is_below(oldfull, newpath)) return KL_LFS_ERR_INVAL;
    if (prevtag == KL_LFS_ERR_NOENT) {
        size_t nlen = strlen(newname);
        if (nlen > lfs->name_max) return KL_LFS_ERR_NAMETOOLONG;
        // The create comes first in the commit: a new name at 1 pushes the old entry from 3 to 4,
        // and the delete at the end has to use 4. With an existing target, delete and create at
        // the same id cancel out and nothing shifts.
        if (samepair && newoldid >= newid) newoldid += 1;
    } else if (tag_type3(prevtag) != tag_type3(oldtag)) {
        return tag_type3(prevtag) == T_DIR ? KL_LFS_ERR_ISDIR : KL_LFS_ERR_NOTDIR;
    } else if (samepair && newid == newoldid) {
        return 0;
    } else if (tag_type3(prevtag) == T_DIR) {
        err = dir_prep_unlink(lfs, &newcwd, newid, &prevdir);
        if (err) return kl_lfs2_done(lfs, err);
    }
    // Across two pairs the new entry is committed with a note in the global state that the old one
    // is to go. From that commit on the old entry is hidden, and a power loss before its delete is
    // made good by fs_demove. Within one pair a single commit does both, without a note.
    if (!samepair) fs_prepmove(lfs, newoldid, oldcwd.pair);
    size_t nlen = strlen(newname);
    mattr_t a[5];
    int na = 0;
    // The order matters: clear the target's place, create the entry there, name it, bring over the
    // structure and attributes under the new id, and at the end delete the old one by its shifted
    // id.
    if (prevtag != KL_LFS_ERR_NOENT) a[na++] = {mktag(T_DELETE, newid, 0), nullptr};
    a[na++] = {mktag(T_CREATE, newid, 0), nullptr};
    a[na++] = {mktag(tag_type3(oldtag), newid, (uint32_t)nlen), newname};
    a[na++] = {mktag(T_FROM_MOVE, newid, tag_id(oldtag)), &oldcwd};
    if (samepair) a[na++] = {mktag(T_DELETE, newoldid, 0), nullptr};
    // The old entry's pair is followed through the first commit: relocations
    // it sets off may move that pair or shift the old id.
    kl_lfs2_mlist_t oldnode;
    oldnode.id = tag_id(oldtag);
    oldnode.type = 0;
    oldnode.m = oldcwd;
    if (!samepair) mlist_append(lfs, &oldnode);
    err = dir_commit(lfs, &newcwd, a, na);
    if (!samepair) mlist_remove(lfs, &oldnode);
    if (prevtag != KL_LFS_ERR_NOENT && tag_type3(prevtag) == T_DIR) lfs->mlist = prevdir.next;
    if (err) {
        if (!samepair) fs_prepmove(lfs, 0x3ff, nullptr);
        if (prevtag != KL_LFS_ERR_NOENT && tag_type3(prevtag) == T_DIR) fs_preporphans(lfs, -1);
        return kl_lfs2_done(lfs, err);
    }
    // A relocation during the commit may already have finished the move, which shows by the note
    // being gone; deleting again would hit another entry.
    if (!samepair && gstate_hasmove(&lfs->gstate)) {
        fs_prepmove(lfs, 0x3ff, nullptr);
        kl_lfs2_mdir_t movedir;
        err = dir_fetch(lfs, &movedir, oldnode.m.pair);
        if (err) return kl_lfs2_done(lfs, err);
        mattr_t d[1] = {{mktag(T_DELETE, oldnode.id, 0), nullptr}};
        err = dir_commit(lfs, &movedir, d, 1);
        if (err) return kl_lfs2_done(lfs, err);
    }
    if (prevtag != KL_LFS_ERR_NOENT && tag_type3(prevtag) == T_DIR) {
        fs_preporphans(lfs, -1);
        err = fs_pred(lfs, prevdir.m.pair, &newcwd);
        if (err) return kl_lfs2_done(lfs, err);
        err = dir_drop(lfs, &newcwd, &prevdir.m);
        if (err) return kl_lfs2_done(lfs, err);
    }
    return 0;
}

int kl_lfs2_open_dir(kl_lfs2_t *lfs, kl_lfs2_dir_t *dir, const char *path) {
    fetch_keep_t keep;
    int32_t tag = dir_find(lfs, &dir->m, &path, nullptr, &keep);
    if (tag < 0) return kl_lfs2_done(lfs, tag);
    if (tag_type3(tag) != T_DIR) return KL_LFS_ERR_NOTDIR;
    uint32_t pair[2];
    if (tag_id(tag) == 0x3ff) {
        pair[0] = lfs->root[0];
        pair[1] = lfs->root[1];
    } else {
        // The found entry's pair must be worked out before dir->m is used again for the directory
        // itself.
        int err = found_pair(lfs, &dir->m, tag_id(tag), &keep, pair);
        if (err) return kl_lfs2_done(lfs, err);
    }
    int err = dir_fetch(lfs, &dir->m, pair, &dir->window);
    if (err) return kl_lfs2_done(lfs, err);
    dir->head[0] = dir->m.pair[0];
    dir->head[1] = dir->m.pair[1];
    dir->id = 0;
    dir->pos = 0;
    dir->type = T_DIR;
    mlist_append(lfs, as_mlist(dir));
    return 0;
}

int kl_lfs2_close_dir(kl_lfs2_t *lfs, kl_lfs2_dir_t *dir) {
    mlist_remove(lfs, as_mlist(dir));
    return 0;
}

int kl_lfs2_read_dir(kl_lfs2_t *lfs, kl_lfs2_dir_t *dir, kl_lfs2_info_t *info) {
    memset(info, 0, sizeof(*info));
    // The first two positions are made up and need no entry on disk. From the third on, pos just
    // counts, and id says where the listing stands.
    if (dir->pos == 0 || dir->pos == 1) {
        info->type = T_DIR;
        strcpy(info->name, dir->pos == 0 ? "." : "..");
        dir->pos += 1;
        return 1;
    }
    uint32_t steps = 0;
    while (true) {
        if (dir->id >= dir->m.count) {
            // End of the directory, or the handle lost its pair. A hard tail instead leads to more
            // entries of the same directory.
            if (!dir->m.split || pair_isnull(dir->m.pair)) return 0;
            if (++steps > lfs->block_count) return KL_LFS_ERR_CORRUPT;
            uint32_t tail[2] = {dir->m.tail[0], dir->m.tail[1]};
            int err = dir_fetch(lfs, &dir->m, tail, &dir->window);
            if (err) return kl_lfs2_done(lfs, err);
            dir->id = 0;
            continue;
        }
        // entries come from a window of ids read together, read again when
        // the id leaves it or a commit changed the pair
        auto &w = dir->window;
        if (w.block != dir->m.pair[0] || w.rev != dir->m.rev || w.off != dir->m.off || w.etag != dir->m.etag ||
            dir->id < w.first || dir->id >= w.first + w.count) {
            w.count = 0;
            uint16_t n = (uint16_t)kl_lfs_min(dir->m.count - dir->id, KL_LFS2_DIR_WINDOW);
            // Used when the fetch's window does not cover this id. Names are not read along, so
            // named is false and entry_info reads each from the log.
            int err = dir_get_entries(lfs, &dir->m, dir->id, n, reinterpret_cast<entry_tags_t *>(w.tags));
            if (err) return kl_lfs2_done(lfs, err);
            w.block = dir->m.pair[0];
            w.rev = dir->m.rev;
            w.off = dir->m.off;
            w.etag = dir->m.etag;
            w.first = dir->id;
            w.count = n;
            w.named = false;
        }
        int err = entry_info(lfs, &dir->m, reinterpret_cast<const entry_tags_t *>(w.tags)[dir->id - w.first], info,
                             w.named ? w.names[dir->id - w.first] : nullptr);
        if (err && err != KL_LFS_ERR_NOENT) return kl_lfs2_done(lfs, err);
        dir->id += 1;
        // Ids that are not to be shown, such as the superblock's in the root, are passed over, so
        // one call returns one entry or the end.
        if (err != KL_LFS_ERR_NOENT) break;
    }
    dir->pos += 1;
    return 1;
}

int kl_lfs2_open_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, const char *path, uint32_t flags,
                      const kl_lfs2_file_config_t *cfg) {
    file->skip.count = 0;
    // Opening for reading alone leaves the volume untouched, even if a repair is due.
    if ((flags & KL_LFS_O_WRONLY) == KL_LFS_O_WRONLY || (flags & KL_LFS_O_CREAT)) {
        int err = fs_forceconsistency(lfs);
        if (err) return kl_lfs2_done(lfs, err);
    }
    file->cfg = cfg;
    file->flags = flags;
    file->pos = 0;
    file->off = 0;
    file->block = BLOCK_NULL;
    file->ctz.head = BLOCK_NULL;
    file->ctz.size = 0;
    file->cache.buffer = nullptr;
    file->type = T_REG;
    uint16_t id = 0x3ff;
    int32_t tag = dir_find(lfs, &file->m, &path, &id);
    int err = 0;
    if (tag < 0 && !(tag == KL_LFS_ERR_NOENT && id != 0x3ff)) return kl_lfs2_done(lfs, tag);
    file->id = id;
    // Linked in before the entry is created, so that commits and relocations on the way keep the
    // handle's pair and id right. From here on each failure must go through cleanup to take it out
    // again.
    mlist_append(lfs, as_mlist(file));
    if (tag == KL_LFS_ERR_NOENT) {
        if (!(flags & KL_LFS_O_CREAT)) {
            err = KL_LFS_ERR_NOENT;
            goto cleanup;
        }
        size_t nlen = strlen(path);
        if (nlen > lfs->name_max) {
            err = KL_LFS_ERR_NAMETOOLONG;
            goto cleanup;
        }
        // A new file is committed at once as an empty inline entry, so the name exists from the
        // open on. For the code below it is then the same as an existing inline file of size 0.
        mattr_t a[3] = {{mktag(T_CREATE, file->id, 0), nullptr},
                        {mktag(T_REG, file->id, (uint32_t)nlen), path},
                        {mktag(T_INLINESTRUCT, file->id, 0), nullptr}};
        err = dir_commit(lfs, &file->m, a, 3);
        if (err == KL_LFS_ERR_NOSPC) err = KL_LFS_ERR_NAMETOOLONG;
        if (err) goto cleanup;
        tag = (int32_t)mktag(T_INLINESTRUCT, 0, 0);
    } else if (flags & KL_LFS_O_EXCL) {
        err = KL_LFS_ERR_EXIST;
        goto cleanup;
    } else if (tag_type3(tag) != T_REG) {
        err = KL_LFS_ERR_ISDIR;
        goto cleanup;
    } else if (flags & KL_LFS_O_TRUNC) {
        // Truncation happens in memory only. The old content stays on disk until a sync commits
        // the empty or newly written file in its place.
        tag = (int32_t)mktag(T_INLINESTRUCT, file->id, 0);
        file->flags |= KL_LFS_F_DIRTY;
    } else {
        uint8_t s8[8];
        uint32_t t;
        err = dir_get(lfs, &file->m, mktag(0x700, 0x3ff, 0), mktag(T_STRUCT, file->id, 8), s8, &t);
        if (err) goto cleanup;
        tag = (int32_t)t;
        // Valid for a file in blocks. For an inline one these are its first data bytes, and both
        // fields are set anew below.
        file->ctz.head = kl_lfs_le32(s8);
        file->ctz.size = kl_lfs_le32(s8 + 4);
    }
    for (uint32_t i = 0; cfg && i < cfg->attr_count; i++) {
        if ((file->flags & KL_LFS_O_RDONLY) == KL_LFS_O_RDONLY) {
            uint32_t t;
            int res = dir_get(lfs, &file->m, mktag(0x7ff, 0x3ff, 0),
                              mktag(T_USERATTR + cfg->attrs[i].type, file->id, cfg->attrs[i].size),
                              cfg->attrs[i].buffer, &t);
            if (res < 0 && res != KL_LFS_ERR_NOENT) {
                err = res;
                goto cleanup;
            }
        }
        // Attributes of a handle open for writing go out with the next sync, hence the file counts
        // as dirty even if no data is written.
        if ((file->flags & KL_LFS_O_WRONLY) == KL_LFS_O_WRONLY) {
            if (cfg->attrs[i].size > lfs->attr_max) {
                err = KL_LFS_ERR_NOSPC;
                goto cleanup;
            }
            file->flags |= KL_LFS_F_DIRTY;
        }
    }
    if (!cfg || !cfg->buffer) {
        err = KL_LFS_ERR_NOMEM;
        goto cleanup;
    }
    file->cache.buffer = static_cast<uint8_t *>(cfg->buffer);
    cache_zero(lfs, &file->cache);
    if (tag_type3(tag) == T_INLINESTRUCT) {
        file->ctz.head = BLOCK_INLINE;
        file->ctz.size = tag_size(tag);
        file->flags |= KL_LFS_F_INLINE;
        file->cache.block = file->ctz.head;
        file->cache.off = 0;
        // The whole cache counts as filled, so reads find every byte in it and writes land in it
        // wherever they start.
        file->cache.size = lfs->cfg->cache_size;
        if (file->ctz.size > 0) {
            uint32_t t;
            int res = dir_get(lfs, &file->m, mktag(0x700, 0x3ff, 0),
                              mktag(T_STRUCT, file->id, kl_lfs_min(file->cache.size, 0x3fe)), file->cache.buffer, &t);
            if (res < 0) {
                err = res;
                goto cleanup;
            }
        }
    } else if (tag_type3(tag) != T_CTZSTRUCT) {
        err = KL_LFS_ERR_CORRUPT;
        goto cleanup;
    }
    return 0;
cleanup:
    // Makes a later sync or close of this handle a harmless no-op that writes nothing.
    file->flags |= KL_LFS_F_ERRED;
    mlist_remove(lfs, as_mlist(file));
    return kl_lfs2_done(lfs, err);
}

void kl_lfs2_forget_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file) { mlist_remove(lfs, as_mlist(file)); }

int kl_lfs2_sync_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file) {
    // After a failed write the handle's state is not worth committing. The version on disk stays
    // in force, and a later successful write clears the flag.
    if (file->flags & KL_LFS_F_ERRED) return 0;
    int err = file_flush(lfs, file);
    if (err) {
        file->flags |= KL_LFS_F_ERRED;
        return kl_lfs2_done(lfs, err);
    }
    // A null pair means the entry was deleted while the file was open; there is nothing left to
    // commit to.
    if ((file->flags & KL_LFS_F_DIRTY) && !pair_isnull(file->m.pair)) {
        if (!(file->flags & KL_LFS_F_INLINE)) {
            // The data must be settled on the device before the metadata names it, or a power loss
            // could leave an entry pointing at blocks never written.
            err = bd_sync(lfs, &lfs->pcache, &lfs->rcache, false);
            if (err) {
                file->flags |= KL_LFS_F_ERRED;
                return kl_lfs2_done(lfs, err);
            }
        }
        uint32_t type;
        const void *buffer;
        uint32_t size;
        uint8_t ctz[8];
        if (file->flags & KL_LFS_F_INLINE) {
            type = T_INLINESTRUCT;
            buffer = file->cache.buffer;
            size = file->ctz.size;
        } else {
            type = T_CTZSTRUCT;
            kl_lfs_put_le32(ctz, file->ctz.head);
            kl_lfs_put_le32(ctz + 4, file->ctz.size);
            buffer = ctz;
            size = 8;
        }
        static const uint8_t none[1] = {0};
        // Structure and attributes go in one commit, so readers see either both old or both new.
        // An inline file is written out whole each time.
        mattr_t a[2] = {{mktag(type, file->id, size), size ? buffer : none},
                        {mktag(T_FROM_USERATTRS, file->id, file->cfg ? file->cfg->attr_count : 0),
                         file->cfg ? file->cfg->attrs : nullptr}};
        err = dir_commit(lfs, &file->m, a, 2);
        if (err) {
            file->flags |= KL_LFS_F_ERRED;
            return kl_lfs2_done(lfs, err);
        }
        file->flags &= ~KL_LFS_F_DIRTY;
    }
    return 0;
}

int kl_lfs2_close_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file) {
    int err = kl_lfs2_sync_file(lfs, file);
    // The handle leaves the list even if the sync failed, so the caller may free it in any case.
    mlist_remove(lfs, as_mlist(file));
    return err;
}

int kl_lfs2_read_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, void *buffer, uint32_t size) {
    if (file->flags & KL_LFS_F_WRITING) {
        // Pending writes are completed first, since the new blocks become part of the file only
        // with the flush.
        int err = file_flush(lfs, file);
        if (err) return kl_lfs2_done(lfs, err);
    }
    int res = file_read_flushed(lfs, file, buffer, size);
    return res < 0 ? kl_lfs2_done(lfs, res) : res;
}

int kl_lfs2_write_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, const void *buffer, uint32_t size) {
    if ((file->flags & KL_LFS_O_WRONLY) != KL_LFS_O_WRONLY) return KL_LFS_ERR_BADF;
    if (file->flags & KL_LFS_F_READING) {
        int err = file_flush(lfs, file);
        if (err) return kl_lfs2_done(lfs, err);
    }
    // Appending moves pos to the end before each write, wherever a seek has put it.
    if ((file->flags & KL_LFS_O_APPEND) && file->pos < file->ctz.size) file->pos = file->ctz.size;
    if ((uint64_t)file->pos + size > lfs->file_max) return KL_LFS_ERR_FBIG;
    // A seek past the end changes nothing by itself. At the next write the gap is filled with
    // zeros from the old end on, byte by byte through the normal path, which also moves the file
    // out of its entry when it grows too large.
    if (!(file->flags & KL_LFS_F_WRITING) && file->pos > file->ctz.size) {
        uint32_t pos = file->pos;
        file->pos = file->ctz.size;
        while (file->pos < pos) {
            static const uint8_t zero[1] = {0};
            int res = file_write_flushed(lfs, file, zero, 1);
            if (res < 0) return kl_lfs2_done(lfs, res);
        }
    }
    int res = file_write_flushed(lfs, file, buffer, size);
    if (res < 0) return kl_lfs2_done(lfs, res);
    file->flags |= KL_LFS_F_DIRTY;
    file->flags &= ~KL_LFS_F_ERRED;
    return res;
}

int32_t kl_lfs2_seek_file(kl_lfs2_t *lfs, kl_lfs2_file_t *file, int32_t off, int whence) {
    int64_t npos = file->pos;
    // While writing, the file's size is not updated yet, and pos may be beyond the recorded size.
    uint32_t fsize = (file->flags & KL_LFS_F_WRITING) ? kl_lfs_max(file->pos, file->ctz.size) : file->ctz.size;
    if (whence == 0)
        npos = off;
    else if (whence == 1)
        npos = (int64_t)file->pos + off;
    else if (whence == 2)
        npos = (int64_t)fsize + off;
    if (npos < 0 || npos > lfs->file_max) return KL_LFS_ERR_INVAL;
    if (file->pos == npos) return (int32_t)npos;
    // A short way for seeks within the block being read: if the target is in the file's cache,
    // just the position changes and the cache is kept. Not possible at the end of a block, where
    // off no longer belongs to the block that pos falls in.
    if ((file->flags & (KL_LFS_F_READING | KL_LFS_F_WRITING)) == KL_LFS_F_READING && !(file->flags & KL_LFS_F_INLINE) &&
        file->off != lfs->cfg->block_size) {
        uint32_t opos = file->pos, noff = (uint32_t)npos;
        // Turns a file position into the index of its block and, in place, the offset in that
        // block, so that the two positions can be compared.
        uint32_t oindex = kl_lfs_skip_index(lfs->cfg->block_size, &(opos));
        uint32_t nindex = kl_lfs_skip_index(lfs->cfg->block_size, &noff);
        if (oindex == nindex && noff >= file->cache.off && noff < file->cache.off + file->cache.size) {
            file->pos = (uint32_t)npos;
            file->off = noff;
            return (int32_t)npos;
        }
    }
    // Any other seek ends the current reading or writing, and the next access looks up its block
    // again.
    int err = file_flush(lfs, file);
    if (err) return kl_lfs2_done(lfs, err);
    file->pos = (uint32_t)npos;
    return (int32_t)npos;
}

int32_t kl_lfs2_tell_file(kl_lfs2_t *, kl_lfs2_file_t *file) { return (int32_t)file->pos; }

int kl_lfs2_walk_blocks(kl_lfs2_t *lfs, int (*cb)(void *data, uint32_t block), void *data) {
    // Leaves out directories that are not yet on the list of pairs, unlike the allocator's scan,
    // but includes blocks of open files that are not synced. The callback may get a block more
    // than once, and a nonzero result of it ends the walk.
    return kl_lfs2_done(lfs, fs_traverse(lfs, cb, data, false));
}
