// FAT directories: the entry cursor, long-name entries, finding, adding and
// erasing items, path segments to long and short names, the path walk and
// the file information of an entry. Names at the interface are UTF-8; long
// names are kept as UTF-16, short names as code page 437 bytes.
#include <cstring>
#include "storage/fat.h"

// Directory offsets stay below this bound. At 32 bytes an entry it admits 65536 entries, and both
// the rewind and the step stop there.
static constexpr uint32_t KL_FAT_MAX_DIR = 0x200000;
// Byte positions of the thirteen 16-bit units in a long-name entry. The gaps at 11 to 13 and at 26
// and 27 hold the attribute, a zero, the checksum and a zero cluster field, which kl_fat_lfn_put
// stores separately.
static constexpr uint8_t kl_fat_lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Rotates the sum right by one bit, then adds the next name byte modulo 256. For 'A' followed by a
// space it goes 0x41, then 0x80 + 0x20 + 0x20 = 0xC0. Every long-name piece carries the result,
// which ties it to the short entry behind it, so a short name must be final before its pieces are
// written.
uint8_t kl_fat_short_name_checksum(const uint8_t *name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// ---------------------------------------------------------------------------
// Code page and case

uint16_t kl_fat_oem_to_unicode(uint32_t byte, unsigned cp) {
    if (byte < 0x80) return (uint16_t)byte;
    if (cp != 437 || byte > 0xFF) return 0;
    return kl_fat_cp437_table[byte - 0x80];
}

// Searches the upper half of the code page linearly. Zero means the unit has no equivalent there,
// and kl_fat_make_names then puts '_' in the short name.
uint16_t kl_fat_unicode_to_oem(uint32_t unit, unsigned cp) {
    if (unit < 0x80) return (uint16_t)unit;
    if (unit > 0xFFFF || cp != 437) return 0;
    for (int i = 0; i < 128; i++)
        if (kl_fat_cp437_table[i] == unit) return (uint16_t)(0x80 + i);
    return 0;
}

// Walks a table of ranges sorted by first unit. Each record is the first unit, then a word with
// the command in its high byte and the range length in its low byte; command 0 is followed by one
// replacement per unit. A zero, or a first unit beyond the one sought, ends the walk and the unit
// is returned unchanged.
uint32_t kl_fat_unicode_upper(uint32_t unit) {
    if (unit >= 0x10000) return unit;
    const uint16_t *p = unit < 0x1000 ? kl_fat_upper_low : kl_fat_upper_high;
    for (;;) {
        uint32_t first = *p++;
        if (first == 0 || unit < first) return unit;
        uint32_t cmd = *p >> 8, n = *p & 0xFF;
        p++;
        if (unit < first + n) {
            uint32_t off = unit - first;
            switch (cmd) {
                case 0: return p[off];
                // Upper and lower case alternate in this range, starting with upper: with a range
                // starting at 0x100, 0x101 has offset 1 and becomes 0x100, while 0x100 stays.
                case 1: return unit - (off & 1);
                case 2: return unit - 16;
                case 3: return unit - 32;
                case 4: return unit - 48;
                case 5: return unit - 26;
                case 6: return unit + 8;
                case 7: return unit - 80;
                case 8: return unit - 0x1C60;
            }
            return unit;
        }
        // Only command 0 carries a replacement list, so only there must the pointer jump over n
        // more words to reach the next record.
        if (cmd == 0) p += n;
    }
}

// ---------------------------------------------------------------------------
// Cursor

int kl_fat_dir_rewind_to(kl_fat_dir_t *dp, uint32_t ofs) {
    // Sets the cursor to a byte offset by following the chain from the directory's first cluster.
    // With 512-byte sectors and 4 sectors a cluster, offset 4992 takes two links, leaving 896:
    // sector 1 of that cluster, byte 384. It does not load the sector, so a caller must load
    // dp->sect into the window before using dp->dir.
    kl_fat_volume_t *vol = dp->obj.vol;
    if (ofs >= KL_FAT_MAX_DIR || ofs % 32 != 0) return KL_FAT_INT_ERR;
    dp->dptr = ofs;
    uint32_t clst = dp->obj.sclust;
    if (clst == 0 && vol->type == KL_FAT_FAT32) clst = vol->dirbase;
    uint32_t sect;
    // Cluster 0 here is the fixed root area, which has no chain and is bounded by root_entries.
    // dp->clust then stays 0, and kl_fat_dir_step relies on that to tell the two layouts apart.
    if (clst == 0) {
        if (ofs / 32 >= vol->root_entries) return KL_FAT_INT_ERR;
        sect = vol->dirbase;
    } else {
        uint32_t csz = (uint32_t)vol->csize * vol->ssize;
        while (ofs >= csz) {
            clst = kl_fat_read_link(vol, clst);
            if (clst == 0xFFFFFFFF) return KL_FAT_DISK_ERR;
            if (clst < 2 || clst >= vol->n_fatent) return KL_FAT_INT_ERR;
            ofs -= csz;
        }
        sect = kl_fat_cluster_sector(vol, clst);
    }
    dp->clust = clst;
    if (sect == 0) return KL_FAT_INT_ERR;
    dp->sect = sect + ofs / vol->ssize;
    dp->dir = vol->win + ofs % vol->ssize;
    return KL_FAT_OK;
}

// Zeroes a whole cluster through the shared window, so the old window content is flushed first. On
// success the window holds the cluster's first sector, all zero, and kl_fat_make_dir builds its
// first two entries right there.
int kl_fat_clear_dir_cluster(kl_fat_volume_t *vol, uint32_t clust) {
    if (kl_fat_flush_window(vol) != KL_FAT_OK) return KL_FAT_DISK_ERR;
    uint32_t sect = kl_fat_cluster_sector(vol, clust);
    if (sect == 0) return KL_FAT_INT_ERR;
    memset(vol->win, 0, vol->ssize);
    // The window is labelled only once every sector is written.
    vol->winsect = 0xFFFFFFFF;
    for (uint32_t i = 0; i < vol->csize; i++)
        if (kl_fat_disk_write(vol->device, vol->win, sect + i, 1) != 0) return KL_FAT_DISK_ERR;
    vol->winsect = sect;
    return KL_FAT_OK;
}

// Moves one entry on. A sect of 0 marks a cursor past the end, and further steps then keep
// returning KL_FAT_NO_FILE. The sector is not loaded here. With stretch set, the end of a cluster
// chain adds a zeroed cluster instead of ending the walk; the fixed root cannot grow.
int kl_fat_dir_step(kl_fat_dir_t *dp, bool stretch) {
    kl_fat_volume_t *vol = dp->obj.vol;
    uint32_t ofs = dp->dptr + 32;
    if (ofs >= KL_FAT_MAX_DIR) dp->sect = 0;
    if (dp->sect == 0) return KL_FAT_NO_FILE;
    if (ofs % vol->ssize == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / 32 >= vol->root_entries) {
                dp->sect = 0;
                return KL_FAT_NO_FILE;
            }
        } else if ((ofs / vol->ssize & (vol->csize - 1)) == 0) {
            uint32_t clst = kl_fat_read_link(vol, dp->clust);
            if (clst <= 1) return KL_FAT_INT_ERR;
            // This test must come before the end-of-chain test, because 0xFFFFFFFF is also at
            // least n_fatent and a disk error would pass for the end of the directory.
            if (clst == 0xFFFFFFFF) return KL_FAT_DISK_ERR;
            if (clst >= vol->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return KL_FAT_NO_FILE;
                }
                clst = kl_fat_grow_chain(&dp->obj, dp->clust);
                if (clst == 0) return KL_FAT_DENIED;
                if (clst == 1) return KL_FAT_INT_ERR;
                if (clst == 0xFFFFFFFF) return KL_FAT_DISK_ERR;
                // Zeroing matters because a first byte of 0 ends a listing; old data in the new
                // cluster would otherwise be read as entries.
                int res = kl_fat_clear_dir_cluster(vol, clst);
                if (res != KL_FAT_OK) return res;
            }
            dp->clust = clst;
            dp->sect = kl_fat_cluster_sector(vol, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = vol->win + ofs % vol->ssize;
    return KL_FAT_OK;
}

// ---------------------------------------------------------------------------
// Long-name pieces

// One long-name piece against the buffer: compared (case-insensitively)
// or taken into it. False when the piece is malformed or differs.
static bool kl_fat_lfn_piece(uint16_t *lfn, const uint8_t *dir, bool compare) {
    if (kl_fat_load_u16(dir + 26) != 0) return false;
    // Order 1 starts at unit 0, order 2 at unit 13. Order 0 wraps to a huge index, which the range
    // check in the loop rejects. A 255-unit name ends in piece 20: units 247 to 254, the
    // terminator at 255, then four fillers.
    uint32_t i = ((dir[0] & (compare ? 0x3F : 0xBF)) - 1) * 13;
    // wc is the previous unit. It starts non-zero so that the first unit is taken; once a
    // terminator has been seen, the remaining units must be 0xFFFF.
    uint16_t wc = 1;
    for (int s = 0; s < 13; s++) {
        uint16_t uc = kl_fat_load_u16(dir + kl_fat_lfn_offsets[s]);
        if (wc != 0) {
            if (i > 255) return false;
            if (!compare) {
                lfn[i] = uc;
            } else if (kl_fat_unicode_upper(uc) != kl_fat_unicode_upper(lfn[i])) {
                return false;
            }
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // The last piece without a terminating unit ends the name itself.
    if ((dir[0] & 0x40) && wc != 0) {
        if (compare) return i > 255 || lfn[i] == 0;
        if (i > 255) return false;
        lfn[i] = 0;
    }
    return true;
}

static bool kl_fat_lfn_compare(uint16_t *lfn, const uint8_t *dir) { return kl_fat_lfn_piece(lfn, dir, true); }
static bool kl_fat_lfn_pick(uint16_t *lfn, const uint8_t *dir) { return kl_fat_lfn_piece(lfn, dir, false); }

// Writes the units of piece ord, then one zero, then 0xFFFF up to thirteen. A 5-unit name gives
// five units, a zero and seven fillers, with order byte 0x41.
static void kl_fat_lfn_put(const uint16_t *lfn, uint8_t *dir, uint8_t ord, uint8_t sum) {
    dir[13] = sum;
    dir[11] = KL_FAT_AM_LFN;
    dir[12] = 0;
    kl_fat_store_u16(dir + 26, 0);
    uint32_t i = (ord - 1) * 13;
    uint16_t wc = 0;
    int s = 0;
    do {
        if (wc != 0xFFFF) wc = lfn[i++];
        kl_fat_store_u16(dir + kl_fat_lfn_offsets[s], wc);
        if (wc == 0) wc = 0xFFFF;
    } while (++s < 13);
    // The name ends in this piece if the terminator was stored, or if the next unit is the
    // terminator. The second case covers lengths that are multiples of 13, where no terminator is
    // stored at all.
    if (wc == 0xFFFF || lfn[i] == 0) ord |= 0x40;
    dir[0] = ord;
}

// ---------------------------------------------------------------------------
// Reading, finding, adding, erasing

static bool kl_fat_is_label(const uint8_t *dir) { return (dir[11] & ~KL_FAT_AM_ARC) == KL_FAT_AM_VOL; }

// One long-name piece while reading or finding: the piece marked last
// starts a name, any other must carry the expected order and checksum and
// pass `take` (which reads or compares its units). Returns the order
// expected next, 0xFF when the name is broken.
static uint8_t kl_fat_lfn_step(kl_fat_dir_t *dp, const uint8_t *d, uint8_t ord, uint8_t *sum,
                               bool (*take)(uint16_t *, const uint8_t *)) {
    uint8_t c = d[0];
    // Pieces lie on the volume from the highest order down to 1, so the one marked 0x40 comes
    // first. Its offset is kept as the start of the entry set, which kl_fat_dir_erase_item goes
    // back to.
    if (c & 0x40) {
        *sum = d[13];
        c &= 0xBF;
        ord = c;
        dp->blk_ofs = dp->dptr;
    }
    // An order of 0 after the last piece means the name is complete and its short entry must be
    // next. 0xFF cannot match a later piece, since such a byte has the 0x40 bit and would start a
    // new name.
    return (c == ord && *sum == d[13] && take(dp->obj.vol->lfn, d)) ? (uint8_t)(ord - 1) : 0xFF;
}

// Advances to the next real entry and stops on it, without stepping past, so a caller must step
// before asking again. Long-name pieces are gathered in vol->lfn, which stays valid only until the
// next use of that buffer. At the end or on an error sect becomes 0.
int kl_fat_dir_next_item(kl_fat_dir_t *dp) {
    kl_fat_volume_t *vol = dp->obj.vol;
    int res = KL_FAT_NO_FILE;
    uint8_t ord = 0xFF, sum = 0xFF;
    while (dp->sect != 0) {
        res = kl_fat_load_window(vol, dp->sect);
        if (res != KL_FAT_OK) break;
        const uint8_t *d = dp->dir;
        uint8_t c = d[0];
        if (c == 0) {
            res = KL_FAT_NO_FILE;
            break;
        }
        uint8_t a = d[11] & 0x3F;
        dp->obj.attr = a;
        if (c == 0xE5 || c == '.' || kl_fat_is_label(d)) {
            ord = 0xFF;
        } else if (a == KL_FAT_AM_LFN) {
            ord = kl_fat_lfn_step(dp, d, ord, &sum, kl_fat_lfn_pick);
        } else {
            // The gathered name counts only if all its pieces arrived and its checksum fits this
            // short name. Otherwise blk_ofs says there is no long name and the short one is used.
            if (ord != 0 || sum != kl_fat_short_name_checksum(d)) dp->blk_ofs = 0xFFFFFFFF;
            break;
        }
        res = kl_fat_dir_step(dp, false);
        if (res != KL_FAT_OK) break;
    }
    if (res != KL_FAT_OK) dp->sect = 0;
    return res;
}

// Looks for the name held in vol->lfn and dp->fn. Pieces are compared rather than picked up, so
// the sought name survives for kl_fat_dir_add_item. Unlike kl_fat_dir_next_item it does not skip
// dot entries, which is how "." and ".." are found in a subdirectory. On success the window holds
// the entry.
int kl_fat_dir_search(kl_fat_dir_t *dp) {
    kl_fat_volume_t *vol = dp->obj.vol;
    int res = kl_fat_dir_rewind_to(dp, 0);
    if (res != KL_FAT_OK) return res;
    uint8_t ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    do {
        res = kl_fat_load_window(vol, dp->sect);
        if (res != KL_FAT_OK) break;
        const uint8_t *d = dp->dir;
        uint8_t c = d[0];
        if (c == 0) {
            res = KL_FAT_NO_FILE;
            break;
        }
        uint8_t a = d[11] & 0x3F;
        dp->obj.attr = a;
        if (c == 0xE5 || (kl_fat_is_label(d) && a != KL_FAT_AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == KL_FAT_AM_LFN) {
            if (!(dp->fn[11] & KL_FAT_NS_NOLFN)) ord = kl_fat_lfn_step(dp, d, ord, &sum, kl_fat_lfn_compare);
        } else {
            if (ord == 0 && sum == kl_fat_short_name_checksum(d)) break;
            // A short name that lost information may belong to some other file, so it is not
            // accepted as a match; such a name has to match through its long pieces.
            if (!(dp->fn[11] & KL_FAT_NS_LOSS) && memcmp(d, dp->fn, 11) == 0) break;
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = kl_fat_dir_step(dp, false);
    } while (res == KL_FAT_OK);
    return res;
}

// The numbered short name n of a name whose short form lost information.
static void kl_fat_numbered_name(uint8_t *dst, const uint8_t *src, const uint16_t *lfn, uint32_t seq) {
    memcpy(dst, src, 11);
    if (seq > 5) {
        uint32_t sreg = seq;
        while (*lfn) {
            uint16_t wc = *lfn++;
            for (int i = 0; i < 16; i++) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) sreg ^= 0x11021;
            }
        }
        seq = (uint16_t)sreg;
    }
    uint8_t ns[8];
    int i = 7;
    do {
        uint8_t d = (uint8_t)(seq % 16 + '0');
        seq /= 16;
        if (d > '9') d += 7;
        ns[i--] = d;
    } while (i > 0 && seq != 0);
    ns[i] = '~';
    int j = 0;
    while (j < i && dst[j] != ' ') j++;
    do {
        dst[j++] = i < 8 ? ns[i++] : ' ';
    } while (j < 8);
}

// Finds a run of n free entries, growing the directory at its end.
static int kl_fat_dir_alloc(kl_fat_dir_t *dp, uint32_t n) {
    kl_fat_volume_t *vol = dp->obj.vol;
    int res = kl_fat_dir_rewind_to(dp, 0);
    if (res != KL_FAT_OK) return res;
    uint32_t found = 0;
    do {
        res = kl_fat_load_window(vol, dp->sect);
        if (res != KL_FAT_OK) break;
        if (dp->dir[0] == 0xE5 || dp->dir[0] == 0) {
            // Deleted entries and those beyond the end mark both count. The cursor stops on the
            // last entry of the run, not the first, and kl_fat_dir_add_item steps back from there.
            if (++found == n) break;
        } else {
            found = 0;
        }
        res = kl_fat_dir_step(dp, true);
    } while (res == KL_FAT_OK);
    if (res == KL_FAT_NO_FILE) res = KL_FAT_DENIED;
    return res;
}

// Expects the names and parent directory left by a walk that ended in KL_FAT_NO_FILE. On success
// the window holds the new short entry, zero apart from name and case flags, and the caller fills
// in the rest.
int kl_fat_dir_add_item(kl_fat_dir_t *dp) {
    kl_fat_volume_t *vol = dp->obj.vol;
    uint8_t *fn = dp->fn;
    const uint16_t *lfn = vol->lfn;
    if (fn[11] & (KL_FAT_NS_DOT | KL_FAT_NS_NONAME)) return KL_FAT_INVALID_NAME;
    uint32_t len = 0;
    while (lfn[len]) len++;
    int res;
    uint8_t sn[12];
    memcpy(sn, fn, 12);
    if (sn[11] & KL_FAT_NS_LOSS) {
        // Candidates are compared with short names only. The loop goes on while a candidate is
        // taken and ends when the search reports KL_FAT_NO_FILE.
        fn[11] = KL_FAT_NS_NOLFN;
        uint32_t n;
        for (n = 1; n < 100; n++) {
            kl_fat_numbered_name(fn, sn, lfn, n);
            res = kl_fat_dir_search(dp);
            if (res != KL_FAT_OK) break;
        }
        if (n == 100) return KL_FAT_DENIED;
        if (res != KL_FAT_NO_FILE) return res;
        fn[11] = sn[11];
    }
    // Thirteen units fit a piece, plus one short entry: 13 units need 2 entries, 14 need 3.
    uint32_t nent = (sn[11] & KL_FAT_NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = kl_fat_dir_alloc(dp, nent);
    dp->blk_ofs = nent > 1 ? dp->dptr - (nent - 1) * 32 : 0xFFFFFFFF;
    if (res == KL_FAT_OK && --nent != 0) {
        res = kl_fat_dir_rewind_to(dp, dp->dptr - nent * 32);
        if (res == KL_FAT_OK) {
            uint8_t sum = kl_fat_short_name_checksum(fn);
            // Writes the highest order first. For 3 entries it goes back 64 bytes, writes orders 2
            // and 1, and the step after order 1 leaves the cursor on the short entry.
            do {
                res = kl_fat_load_window(vol, dp->sect);
                if (res != KL_FAT_OK) break;
                kl_fat_lfn_put(lfn, dp->dir, (uint8_t)nent, sum);
                vol->wdirty = 1;
                res = kl_fat_dir_step(dp, false);
            } while (res == KL_FAT_OK && --nent != 0);
        }
    }
    if (res == KL_FAT_OK) {
        res = kl_fat_load_window(vol, dp->sect);
        if (res == KL_FAT_OK) {
            memset(dp->dir, 0, 32);
            memcpy(dp->dir, fn, 11);
            dp->dir[12] = fn[11] & (KL_FAT_NS_BODY | KL_FAT_NS_EXT);
            vol->wdirty = 1;
        }
    }
    return res;
}

int kl_fat_dir_erase_item(kl_fat_dir_t *dp) {
    kl_fat_volume_t *vol = dp->obj.vol;
    // The short entry's offset is saved before the rewind moves the cursor, as it marks where
    // erasing ends. Without a long name just that one entry is marked.
    uint32_t last = dp->dptr;
    int res = dp->blk_ofs == 0xFFFFFFFF ? KL_FAT_OK : kl_fat_dir_rewind_to(dp, dp->blk_ofs);
    if (res != KL_FAT_OK) return res;
    for (;;) {
        res = kl_fat_load_window(vol, dp->sect);
        if (res != KL_FAT_OK) return res;
        dp->dir[0] = 0xE5;
        vol->wdirty = 1;
        if (dp->dptr >= last) return KL_FAT_OK;
        res = kl_fat_dir_step(dp, false);
        if (res == KL_FAT_NO_FILE) return KL_FAT_INT_ERR;
        if (res != KL_FAT_OK) return res;
    }
}

// ---------------------------------------------------------------------------
// Names

// The next code point of UTF-8 text; -1 when the bytes are not UTF-8.
static int32_t kl_fat_utf8_next(const uint8_t **pp) {
    const uint8_t *p = *pp;
    uint32_t c = *p++;
    int more;
    uint32_t min;
    if (c < 0x80) {
        *pp = p;
        return (int32_t)c;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F, more = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F, more = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07, more = 3, min = 0x10000;
    } else {
        return -1;
    }
    while (more--) {
        if ((*p & 0xC0) != 0x80) return -1;
        c = c << 6 | (*p++ & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 for zero, surrogate values and anything past the
    // Unicode range. The caller's pointer moves only on success.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return -1;
    *pp = p;
    return (int32_t)c;
}

static bool kl_fat_is_sep(uint8_t c) { return c == '/' || c == '\\'; }

// One path segment into the long-name buffer and the cursor's short name.
static int kl_fat_make_names(kl_fat_dir_t *dp, const char **path) {
    uint16_t *lfn = dp->obj.vol->lfn;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(*path);
    uint32_t di = 0;
    for (;;) {
        uint8_t b = *p;
        if (b < 0x20 || kl_fat_is_sep(b)) break;
        int32_t cp = kl_fat_utf8_next(&p);
        if (cp < 0) return KL_FAT_INVALID_NAME;
        if (cp < 0x80 && strchr("\"*:<>?|\x7F", cp) != nullptr) return KL_FAT_INVALID_NAME;
        if (cp >= 0x10000) {
            if (di >= 254) return KL_FAT_INVALID_NAME;
            cp -= 0x10000;
            // U+1F600 leaves 0xF600 here, giving the pair 0xD83D, 0xDE00. The limits keep index
            // 255 free for the terminator.
            lfn[di++] = (uint16_t)(0xD800 + (cp >> 10));
            lfn[di++] = (uint16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            if (di >= 255) return KL_FAT_INVALID_NAME;
            lfn[di++] = (uint16_t)cp;
        }
    }
    // A segment followed by nothing but separators is also the last one, so "dir/" names the same
    // item as "dir".
    uint8_t cf = *p < 0x20 ? KL_FAT_NS_LAST : 0;
    while (kl_fat_is_sep(*p)) p++;
    if (*p < 0x20) cf = KL_FAT_NS_LAST;
    *path = reinterpret_cast<const char *>(p);

    uint8_t *fn = dp->fn;
    memset(fn, ' ', 11);
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        for (uint32_t i = 0; i < di; i++) fn[i] = '.';
        fn[11] = cf | KL_FAT_NS_DOT;
        return KL_FAT_OK;
    }
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;
    lfn[di] = 0;
    if (di == 0) return KL_FAT_INVALID_NAME;

    uint32_t si = 0;
    while (lfn[si] == ' ') si++;
    if (si > 0 || lfn[si] == '.') cf |= KL_FAT_NS_LOSS | KL_FAT_NS_LFN;
    int32_t dot = -1;
    for (int32_t k = (int32_t)di - 1; k >= (int32_t)si; k--)
        if (lfn[k] == '.') {
            dot = k;
            break;
        }
    uint32_t i = 0, ni = 8;
    uint8_t b = 0;
    // Builds the 8+3 name. "longfilename.txt" fills LONGFILE, then jumps to the last dot and adds
    // TXT, with the loss flag set because characters were skipped. Inner dots and spaces are
    // dropped and also count as loss.
    for (int32_t k = (int32_t)si; k < (int32_t)di; k++) {
        uint32_t wc = lfn[k];
        if (wc == ' ' || (wc == '.' && k != dot)) {
            cf |= KL_FAT_NS_LOSS | KL_FAT_NS_LFN;
            continue;
        }
        if (i >= ni || k == dot) {
            if (ni == 11) {
                cf |= KL_FAT_NS_LOSS | KL_FAT_NS_LFN;
                break;
            }
            if (k != dot) cf |= KL_FAT_NS_LOSS | KL_FAT_NS_LFN;
            if (dot < 0 || k > dot) break;
            k = dot;
            i = 8;
            ni = 11;
            // b collects case in its low two bits, 1 for lower and 2 for upper; the shift keeps
            // the base's bits while the extension gathers its own.
            b <<= 2;
            continue;
        }
        if (wc >= 0x80) {
            cf |= KL_FAT_NS_LFN;
            wc = kl_fat_unicode_to_oem(kl_fat_unicode_upper(wc), 437);
            if (wc >= 0x80) wc = kl_fat_cp437_upper[wc - 0x80];
        }
        if (wc == 0 || strchr("+,;=[]", (int)wc) != nullptr) {
            wc = '_';
            cf |= KL_FAT_NS_LOSS | KL_FAT_NS_LFN;
        } else if (wc >= 'A' && wc <= 'Z') {
            b |= 2;
        } else if (wc >= 'a' && wc <= 'z') {
            b |= 1;
            wc -= 0x20;
        }
        fn[i++] = (uint8_t)wc;
    }
    // 0xE5 in the first byte marks a deleted entry, so a name that really starts with it is stored
    // with 0x05. kl_fat_entry_info reverses this.
    if (fn[0] == 0xE5) fn[0] = 0x05;
    if (ni == 8) b <<= 2;
    // Mixed case within the base or the extension needs a long name. Uniform case does not:
    // "readme.TXT" gives b = 6 and just the base flag, from which the lower case is restored
    // later.
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) cf |= KL_FAT_NS_LFN;
    if (!(cf & KL_FAT_NS_LFN)) {
        if (b & 0x01) cf |= KL_FAT_NS_EXT;
        if (b & 0x04) cf |= KL_FAT_NS_BODY;
    }
    fn[11] = cf;
    return KL_FAT_OK;
}

// Leaves dp->obj.sclust at the directory searched last and the final segment's names in place, so
// KL_FAT_NO_FILE tells a caller the parent exists and the item can be added. A path naming its
// starting directory gives KL_FAT_NS_NONAME, with no entry behind it.
int kl_fat_walk_path(kl_fat_dir_t *dp, const char *path) {
    kl_fat_volume_t *vol = dp->obj.vol;
    if (kl_fat_is_sep((uint8_t)*path)) {
        while (kl_fat_is_sep((uint8_t)*path)) path++;
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = vol->cdir;
    }
    if ((uint8_t)*path < 0x20) {
        dp->fn[11] = KL_FAT_NS_NONAME;
        return kl_fat_dir_rewind_to(dp, 0);
    }
    for (;;) {
        int res = kl_fat_make_names(dp, &path);
        if (res != KL_FAT_OK) return res;
        res = kl_fat_dir_search(dp);
        uint8_t ns = dp->fn[11];
        if (res != KL_FAT_OK) {
            if (res == KL_FAT_NO_FILE) {
                // The root holds no dot entries, so a dot segment not found there means staying in
                // the root.
                if (ns & KL_FAT_NS_DOT) {
                    if (!(ns & KL_FAT_NS_LAST)) continue;
                    dp->fn[11] = KL_FAT_NS_NONAME;
                    return KL_FAT_OK;
                }
                if (!(ns & KL_FAT_NS_LAST)) return KL_FAT_NO_PATH;
            }
            return res;
        }
        if (ns & KL_FAT_NS_LAST) return KL_FAT_OK;
        if (!(dp->obj.attr & KL_FAT_AM_DIR)) return KL_FAT_NO_PATH;
        dp->obj.sclust = kl_fat_start_cluster(vol, dp->dir);
    }
}

// ---------------------------------------------------------------------------
// File information

static size_t kl_fat_put_utf8(char *out, size_t pos, size_t cap, uint32_t c) {
    uint8_t tmp[4];
    size_t n;
    if (c < 0x80) {
        tmp[0] = (uint8_t)c, n = 1;
    } else if (c < 0x800) {
        tmp[0] = (uint8_t)(0xC0 | c >> 6), tmp[1] = (uint8_t)(0x80 | (c & 0x3F)), n = 2;
    } else if (c < 0x10000) {
        tmp[0] = (uint8_t)(0xE0 | c >> 12), tmp[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        tmp[2] = (uint8_t)(0x80 | (c & 0x3F)), n = 3;
    } else {
        tmp[0] = (uint8_t)(0xF0 | c >> 18), tmp[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
        tmp[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F)), tmp[3] = (uint8_t)(0x80 | (c & 0x3F)), n = 4;
    }
    if (pos + n > cap) return (size_t)-1;
    memcpy(out + pos, tmp, n);
    return pos + n;
}

void kl_fat_entry_info(kl_fat_dir_t *dp, kl_fat_info_t *info) {
    kl_fat_volume_t *vol = dp->obj.vol;
    info->fname[0] = 0;
    info->altname[0] = 0;
    // Past the end both names stay empty; that is how kl_fat_read_dir reports the end of a
    // listing.
    if (dp->sect == 0) return;
    size_t pos = 0;
    if (dp->blk_ofs != 0xFFFFFFFF) {
        const uint16_t *lfn = vol->lfn;
        for (uint32_t i = 0; lfn[i] != 0 && pos != (size_t)-1; i++) {
            uint32_t c = lfn[i];
            if (c >= 0xD800 && c < 0xDC00 && lfn[i + 1] >= 0xDC00 && lfn[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lfn[++i] - 0xDC00);
            } else if (c >= 0xD800 && c < 0xE000) {
                pos = (size_t)-1;
                break;
            }
            pos = kl_fat_put_utf8(info->fname, pos, KL_FAT_NAME_MAX, c);
        }
        // A lone surrogate or a name too long for the buffer drops the long name, and the short
        // one is used below.
        if (pos == (size_t)-1) pos = 0;
        info->fname[pos] = 0;
    }
    // The short name as text.
    const uint8_t *d = dp->dir;
    uint8_t alt[13];
    size_t n = 0;
    for (int i = 0; i < 11; i++) {
        uint8_t c = d[i];
        if (c == ' ') continue;
        if (c == 0x05) c = 0xE5;
        if (i == 8 || (i > 8 && n > 0 && alt[n - 1] != '.' && memchr(alt, '.', n) == nullptr)) alt[n++] = '.';
        alt[n++] = c;
    }
    memcpy(info->altname, alt, n);
    info->altname[n] = 0;
    if (pos == 0) {
        uint8_t lc = d[12];
        bool in_ext = false;
        for (size_t i = 0; i < n; i++) {
            uint32_t c = alt[i];
            if (c == '.') in_ext = true;
            if (c >= 'A' && c <= 'Z' && (lc & (in_ext ? KL_FAT_NS_EXT : KL_FAT_NS_BODY))) c += 0x20;
            pos = kl_fat_put_utf8(info->fname, pos, KL_FAT_NAME_MAX, kl_fat_oem_to_unicode(c, 437));
        }
        if (pos == 0) info->fname[pos++] = '?';
        info->fname[pos] = 0;
        // Without case flags fname already equals the short name, so the alternative is left
        // empty.
        if (lc == 0) info->altname[0] = 0;
    }
    info->fattrib = d[11] & 0x3F;
    info->fsize = kl_fat_load_u32(d + 28);
    info->ftime = kl_fat_load_u16(d + 22);
    info->fdate = kl_fat_load_u16(d + 24);
}
