// FAT volume: mounting, the one-sector window, FAT entries of all three
// widths, cluster chains, free counting and the FAT32 FSInfo sector.
#include <cstring>
#include "storage/fat.h"

// The long-name buffer shared by every volume, and the mount counter.
static uint16_t kl_fat_lfn_buf[256];
// Raised on each successful mount and copied to mount_id, so handles opened before a remount no
// longer match in kl_fat_check_handle.
static uint16_t kl_fat_mount_counter;

// Values are put together byte by byte, low byte first, so neither the alignment of p nor the byte
// order of the processor matters. Bytes 55 AA give 0xAA55.
uint16_t kl_fat_load_u16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t kl_fat_load_u32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void kl_fat_store_u16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void kl_fat_store_u32(uint8_t *p, uint32_t v) {
    kl_fat_store_u16(p, (uint16_t)v);
    kl_fat_store_u16(p + 2, (uint16_t)(v >> 16));
}

int kl_fat_disk_status(kl_fat_volume_t *vol) {
    uint8_t st = KL_FAT_STA_NOINIT;
    // A failed query counts as an uninitialised device, which makes kl_fat_attach_volume start it
    // again and kl_fat_check_handle reject the handle.
    if (kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_STATUS, &st) != 0) return KL_FAT_STA_NOINIT;
    return st;
}

// ---------------------------------------------------------------------------
// Window

int kl_fat_flush_window(kl_fat_volume_t *vol) {
    if (!vol->wdirty) return KL_FAT_OK;
    uint32_t s = vol->winsect;
    int r = kl_fat_disk_write(vol->device, vol->win, s, 1);
    if (r != 0) {
        // Changes a write-protected device will never take are dropped, so
        // that reading goes on; other failures keep them for a retry.
        if (r == 2) {
            vol->wdirty = 0;
            vol->winsect = 0xFFFFFFFF;
        }
        return KL_FAT_DISK_ERR;
    }
    vol->wdirty = 0;
    // The subtraction is unsigned, so sectors before the FAT wrap to a large number and one
    // comparison covers both ends. With fatbase 64 and fsize 33, sector 70 is also written to 103,
    // while sector 63 is not. The second copy's result is ignored because links are read from the
    // first copy only.
    if (vol->n_fats == 2 && s - vol->fatbase < vol->fsize)
        kl_fat_disk_write(vol->device, vol->win, s + vol->fsize, 1);
    return KL_FAT_OK;
}

int kl_fat_load_window(kl_fat_volume_t *vol, uint32_t sector) {
    // A hit leaves unsaved changes in place. Any other sector replaces the window's content, so
    // values needed later must be copied out before the next load.
    if (sector == vol->winsect) return KL_FAT_OK;
    // A flush that dropped changes the device refused for good lets the
    // read go on.
    if (kl_fat_flush_window(vol) != KL_FAT_OK && vol->wdirty) return KL_FAT_DISK_ERR;
    if (kl_fat_disk_read(vol->device, vol->win, sector, 1) != 0) {
        // A failed read may have overwritten part of the buffer, so it must not be taken for the
        // old sector.
        vol->winsect = 0xFFFFFFFF;
        return KL_FAT_DISK_ERR;
    }
    vol->winsect = sector;
    return KL_FAT_OK;
}

int kl_fat_sync_volume(kl_fat_volume_t *vol) {
    int res = kl_fat_flush_window(vol);
    if (res != KL_FAT_OK) return res;
    // The test is for exactly 1. A mount without usable FSInfo sets 0x80, and later changes make
    // that 0x81, so such a volume never has an FSInfo sector written.
    if (vol->type == KL_FAT_FAT32 && vol->fsi_flags == 1) {
        // The window doubles as the buffer for FSInfo. This relies on the flush above having saved
        // its former content.
        memset(vol->win, 0, vol->ssize);
        kl_fat_store_u32(vol->win, 0x41615252);
        kl_fat_store_u32(vol->win + 484, 0x61417272);
        kl_fat_store_u32(vol->win + 488, vol->free_clust);
        kl_fat_store_u32(vol->win + 492, vol->last_clust);
        kl_fat_store_u16(vol->win + 510, 0xAA55);
        vol->winsect = vol->volbase + 1;
        if (kl_fat_disk_write(vol->device, vol->win, vol->winsect, 1) != 0) {
            // The window holds no sector's true content now.
            vol->winsect = 0xFFFFFFFF;
            return KL_FAT_DISK_ERR;
        }
        // Cleared only after a successful write, so a failed sync tries again next time.
        vol->fsi_flags = 0;
    }
    if (kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_SYNC, nullptr) != 0) return KL_FAT_DISK_ERR;
    return KL_FAT_OK;
}

// ---------------------------------------------------------------------------
// FAT entries

uint32_t kl_fat_cluster_sector(kl_fat_volume_t *vol, uint32_t clust) {
    // Data clusters are numbered from 2. Clusters 0 and 1 wrap to huge values here and fail the
    // same range check as numbers past the end; the result 0 means no such cluster. With database
    // 129 and csize 8, cluster 5 starts at 129 + 3 * 8 = 153.
    clust -= 2;
    if (clust >= vol->n_fatent - 2) return 0;
    return vol->database + clust * vol->csize;
}

uint32_t kl_fat_read_link(kl_fat_volume_t *vol, uint32_t clust) {
    // The result 1 reports a bad cluster number and 0xFFFFFFFF a disk error; neither is a usable
    // link. A free cluster reads as 0, and end marks are values of n_fatent or more.
    if (clust < 2 || clust >= vol->n_fatent) return 1;
    uint32_t ss = vol->ssize;
    switch (vol->type) {
        case KL_FAT_FAT12: {
            // Entries take one and a half bytes. Cluster 5 starts at byte 7 and, being odd, uses
            // the upper 12 bits of bytes 7 and 8. Cluster 341 occupies bytes 511 and 512, which
            // lie in different 512-byte sectors, so the window is loaded again for the second
            // byte.
            uint32_t b = clust + clust / 2;
            if (kl_fat_load_window(vol, vol->fatbase + b / ss) != KL_FAT_OK) return 0xFFFFFFFF;
            uint32_t w = vol->win[b % ss];
            b++;
            if (kl_fat_load_window(vol, vol->fatbase + b / ss) != KL_FAT_OK) return 0xFFFFFFFF;
            w |= (uint32_t)vol->win[b % ss] << 8;
            return (clust & 1) ? w >> 4 : w & 0xFFF;
        }
        case KL_FAT_FAT16:
            if (kl_fat_load_window(vol, vol->fatbase + clust * 2 / ss) != KL_FAT_OK) return 0xFFFFFFFF;
            return kl_fat_load_u16(vol->win + clust * 2 % ss);
        case KL_FAT_FAT32:
            if (kl_fat_load_window(vol, vol->fatbase + clust * 4 / ss) != KL_FAT_OK) return 0xFFFFFFFF;
            // The top four bits are not part of the link, and kl_fat_write_link preserves them.
            return kl_fat_load_u32(vol->win + clust * 4 % ss) & 0x0FFFFFFF;
    }
    return 1;
}

int kl_fat_write_link(kl_fat_volume_t *vol, uint32_t clust, uint32_t value) {
    if (clust < 2 || clust >= vol->n_fatent) return KL_FAT_INT_ERR;
    uint32_t ss = vol->ssize;
    int res;
    switch (vol->type) {
        case KL_FAT_FAT12: {
            // Each entry shares one byte with its neighbour, whose half must be kept. Writing
            // 0x123 to cluster 5 puts 3 in the upper half of byte 7 and 0x12 in byte 8.
            uint32_t b = clust + clust / 2;
            if ((res = kl_fat_load_window(vol, vol->fatbase + b / ss)) != KL_FAT_OK) return res;
            uint8_t *p = vol->win + b % ss;
            *p = (clust & 1) ? (uint8_t)((*p & 0x0F) | (value << 4)) : (uint8_t)value;
            // Must be set before the second load: if the entry crosses a sector boundary, that
            // load flushes the first half, and without the mark it would be lost.
            vol->wdirty = 1;
            b++;
            if ((res = kl_fat_load_window(vol, vol->fatbase + b / ss)) != KL_FAT_OK) return res;
            p = vol->win + b % ss;
            *p = (clust & 1) ? (uint8_t)(value >> 4) : (uint8_t)((*p & 0xF0) | ((value >> 8) & 0x0F));
            break;
        }
        case KL_FAT_FAT16:
            if ((res = kl_fat_load_window(vol, vol->fatbase + clust * 2 / ss)) != KL_FAT_OK) return res;
            kl_fat_store_u16(vol->win + clust * 2 % ss, (uint16_t)value);
            break;
        case KL_FAT_FAT32: {
            if ((res = kl_fat_load_window(vol, vol->fatbase + clust * 4 / ss)) != KL_FAT_OK) return res;
            uint8_t *p = vol->win + clust * 4 % ss;
            kl_fat_store_u32(p, (value & 0x0FFFFFFF) | (kl_fat_load_u32(p) & 0xF0000000));
            break;
        }
        default:
            return KL_FAT_INT_ERR;
    }
    // The change stays in the window until another sector is loaded or the volume is synced.
    vol->wdirty = 1;
    return KL_FAT_OK;
}

// ---------------------------------------------------------------------------
// Chains

uint32_t kl_fat_grow_chain(kl_fat_obj_t *obj, uint32_t clust) {
    // Returns the cluster after clust, allocating one if the chain ends there; clust 0 starts a
    // new chain. The result 0 means the volume is full, 1 a damaged FAT or internal error, and
    // 0xFFFFFFFF a disk error.
    kl_fat_volume_t *vol = obj->vol;
    uint32_t scl, ncl;
    if (clust == 0) {
        scl = vol->last_clust;
        // Without a usable hint the search starts from 1, so that cluster 2 is the first one
        // looked at.
        if (scl == 0 || scl >= vol->n_fatent) scl = 1;
    } else {
        uint32_t cs = kl_fat_read_link(vol, clust);
        if (cs < 2) return 1;
        // Has to be caught here, since 0xFFFFFFFF is also above n_fatent and would otherwise pass
        // for an end mark.
        if (cs == 0xFFFFFFFF) return cs;
        if (cs < vol->n_fatent) return cs;
        scl = clust;
    }
    if (vol->free_clust == 0) return 0;
    ncl = 0;
    // When extending a chain, the cluster right behind the tail is tried first, which keeps files
    // contiguous where possible. If it is taken, the search goes on from the last allocated
    // cluster.
    if (scl == clust) {
        ncl = scl + 1;
        if (ncl >= vol->n_fatent) ncl = 2;
        uint32_t cs = kl_fat_read_link(vol, ncl);
        if (cs == 1 || cs == 0xFFFFFFFF) return cs;
        if (cs != 0) {
            cs = vol->last_clust;
            if (cs >= 2 && cs < vol->n_fatent) scl = cs;
            ncl = 0;
        }
    }
    if (ncl == 0) {
        ncl = scl;
        for (;;) {
            ncl++;
            if (ncl >= vol->n_fatent) {
                ncl = 2;
                // Starting from 1 means that clusters 2 to the end have all been read by the time
                // the number wraps.
                if (scl == 1) return 0;
            }
            uint32_t cs = kl_fat_read_link(vol, ncl);
            if (cs == 0) break;
            if (cs == 1 || cs == 0xFFFFFFFF) return cs;
            // The starting cluster is itself read before the search gives up, so a full round
            // covers every entry.
            if (ncl == scl) return 0;
        }
    }
    // The new cluster gets its end mark before the tail points to it. If marking fails, the old
    // tail is not touched. The width of the entry cuts the mark down to 12, 16 or 28 bits.
    int res = kl_fat_write_link(vol, ncl, 0xFFFFFFFF);
    if (res == KL_FAT_OK && clust != 0) res = kl_fat_write_link(vol, clust, ncl);
    if (res != KL_FAT_OK) return res == KL_FAT_DISK_ERR ? 0xFFFFFFFF : 1;
    vol->last_clust = ncl;
    // A count above n_fatent - 2 means unknown and is left alone until kl_fat_count_free works it
    // out.
    if (vol->free_clust <= vol->n_fatent - 2) vol->free_clust--;
    vol->fsi_flags |= 1;
    return ncl;
}

int kl_fat_release_chain(kl_fat_obj_t *obj, uint32_t clust, uint32_t prev) {
    kl_fat_volume_t *vol = obj->vol;
    if (clust < 2 || clust >= vol->n_fatent) return KL_FAT_INT_ERR;
    int res;
    // A nonzero prev becomes the new end of the chain, which is how the tail of a file is cut off.
    // It is closed before the clusters behind it are freed.
    if (prev != 0 && (res = kl_fat_write_link(vol, prev, 0xFFFFFFFF)) != KL_FAT_OK) return res;
    do {
        // The link must be read before the entry is zeroed, as nothing else says where the chain
        // continues. A link of 0 means the cluster is already free and ends the walk without an
        // error.
        uint32_t nxt = kl_fat_read_link(vol, clust);
        if (nxt == 0) break;
        if (nxt == 1) return KL_FAT_INT_ERR;
        if (nxt == 0xFFFFFFFF) return KL_FAT_DISK_ERR;
        if ((res = kl_fat_write_link(vol, clust, 0)) != KL_FAT_OK) return res;
        if (vol->free_clust < vol->n_fatent - 2) {
            vol->free_clust++;
            vol->fsi_flags |= 1;
        }
        clust = nxt;
    } while (clust < vol->n_fatent);
    return KL_FAT_OK;
}

int kl_fat_count_free(kl_fat_volume_t *vol, uint32_t *count) {
    int res = kl_fat_attach_volume(vol, 0);
    if (res != KL_FAT_OK) return res;
    // The stored count is used when it is in range, so the whole FAT is scanned only while the
    // count is unknown.
    if (vol->free_clust <= vol->n_fatent - 2) {
        *count = vol->free_clust;
        return KL_FAT_OK;
    }
    uint32_t n = 0;
    if (vol->type == KL_FAT_FAT12) {
        // FAT12 entries can cross sectors, so they go through kl_fat_read_link one by one. Wider
        // entries never do and are walked straight through the window.
        for (uint32_t c = 2; c < vol->n_fatent; c++) {
            uint32_t v = kl_fat_read_link(vol, c);
            if (v == 0xFFFFFFFF) return KL_FAT_DISK_ERR;
            if (v == 1) return KL_FAT_INT_ERR;
            if (v == 0) n++;
        }
    } else {
        uint32_t width = vol->type == KL_FAT_FAT16 ? 2 : 4;
        // Starting the offset at a full sector makes the first round load the first FAT sector.
        uint32_t sect = vol->fatbase, i = vol->ssize;
        for (uint32_t e = 0; e < vol->n_fatent; e++) {
            if (i >= vol->ssize) {
                if (kl_fat_load_window(vol, sect++) != KL_FAT_OK) return KL_FAT_DISK_ERR;
                i = 0;
            }
            if (width == 2 ? kl_fat_load_u16(vol->win + i) == 0
                           : (kl_fat_load_u32(vol->win + i) & 0x0FFFFFFF) == 0)
                n++;
            i += width;
        }
    }
    vol->free_clust = n;
    vol->fsi_flags |= 1;
    *count = n;
    return KL_FAT_OK;
}

int kl_fat_check_handle(kl_fat_obj_t *obj, kl_fat_volume_t **vol) {
    // Each test guards the next: the volume pointer is checked before its fields are read, and the
    // device is asked last. On failure the caller's volume pointer is set to null.
    if (obj != nullptr && obj->vol != nullptr && obj->vol->type != 0 && obj->id == obj->vol->mount_id &&
        !(kl_fat_disk_status(obj->vol) & KL_FAT_STA_NOINIT)) {
        *vol = obj->vol;
        return KL_FAT_OK;
    }
    *vol = nullptr;
    return KL_FAT_INVALID_OBJECT;
}

uint32_t kl_fat_start_cluster(kl_fat_volume_t *vol, const uint8_t *dir) {
    uint32_t cl = kl_fat_load_u16(dir + 26);
    // The upper half at offset 20 counts only on FAT32; for the other types
    // kl_fat_set_start_cluster leaves those bytes untouched.
    if (vol->type == KL_FAT_FAT32) cl |= (uint32_t)kl_fat_load_u16(dir + 20) << 16;
    return cl;
}

void kl_fat_set_start_cluster(kl_fat_volume_t *vol, uint8_t *dir, uint32_t clust) {
    kl_fat_store_u16(dir + 26, (uint16_t)clust);
    if (vol->type == KL_FAT_FAT32) kl_fat_store_u16(dir + 20, (uint16_t)(clust >> 16));
}

// ---------------------------------------------------------------------------
// Mounting

int kl_fat_probe_boot_sector(kl_fat_volume_t *vol, uint32_t sector) {
    // Unsaved changes are dropped, so that loading can't write old data to a device being mounted
    // anew, and the emptied window forces a real read. Returns 0 for a FAT boot record, 2 for a
    // signed sector of another kind, which may be a partition table, 3 without the signature and 4
    // on a read error.
    vol->wdirty = 0;
    vol->winsect = 0xFFFFFFFF;
    if (kl_fat_load_window(vol, sector) != KL_FAT_OK) return 4;
    const uint8_t *b = vol->win;
    if (kl_fat_load_u16(b + 510) != 0xAA55) return 3;
    if (b[0] != 0xE8 && b[0] != 0xE9 && b[0] != 0xEB) return 2;
    if (memcmp(b + 54, "FAT", 3) == 0 || memcmp(b + 82, "FAT32", 5) == 0) return 0;
    return 2;
}

int kl_fat_open_volume(kl_fat_volume_t *vol) {
    // Clearing the type skips the shortcut in kl_fat_attach_volume and forces a full mount.
    vol->type = 0;
    return kl_fat_attach_volume(vol, 0);
}

static bool kl_fat_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

int kl_fat_attach_volume(kl_fat_volume_t *vol, uint8_t mode) {
    bool write = (mode & ~KL_FAT_READ) != 0;
    // A mounted volume whose device is still ready needs only the write protection check, so this
    // can be called before each operation at little cost.
    if (vol->type != 0) {
        int st = kl_fat_disk_status(vol);
        if (!(st & KL_FAT_STA_NOINIT)) {
            if (write && (st & KL_FAT_STA_PROTECT)) return KL_FAT_WRITE_PROTECTED;
            return KL_FAT_OK;
        }
    }
    // The type stays 0 until every check has passed, so a failed mount leaves the volume unmounted
    // even though some of its fields have changed.
    vol->type = 0;
    uint8_t st = KL_FAT_STA_NOINIT;
    kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_INIT, &st);
    if (st & KL_FAT_STA_NOINIT) return KL_FAT_NOT_READY;
    if (write && (st & KL_FAT_STA_PROTECT)) return KL_FAT_WRITE_PROTECTED;
    uint16_t ss = 0;
    if (kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_SECTOR_SIZE, &ss) != 0 || ss < 512 || ss > KL_FAT_MAX_SECTOR ||
        !kl_fat_pow2(ss))
        return KL_FAT_DISK_ERR;
    vol->ssize = ss;

    uint32_t bsect = 0;
    int fmt = kl_fat_probe_boot_sector(vol, 0);
    if (fmt == 2) {
        // All four start sectors are copied out first, because each probe loads another sector
        // over the partition table.
        uint32_t starts[4];
        for (int i = 0; i < 4; i++) {
            const uint8_t *pt = vol->win + 446 + i * 16;
            starts[i] = pt[4] != 0 ? kl_fat_load_u32(pt + 8) : 0;
        }
        for (int i = 0; i < 4; i++) {
            bsect = starts[i];
            if (bsect == 0) continue;
            fmt = kl_fat_probe_boot_sector(vol, bsect);
            if (fmt < 2) break;
        }
        if (fmt >= 2) return fmt == 4 ? KL_FAT_DISK_ERR : KL_FAT_NO_FILESYSTEM;
    } else if (fmt == 4) {
        return KL_FAT_DISK_ERR;
    } else if (fmt == 3) {
        return KL_FAT_NO_FILESYSTEM;
    }

    const uint8_t *b = vol->win;
    if (kl_fat_load_u16(b + 11) != ss) return KL_FAT_NO_FILESYSTEM;
    uint32_t fasize = kl_fat_load_u16(b + 22);
    // A zero in the 16-bit field means that the size is in the 32-bit one, as the formatter does
    // for FAT32.
    if (fasize == 0) fasize = kl_fat_load_u32(b + 36);
    vol->fsize = fasize;
    uint8_t nf = b[16];
    if (nf != 1 && nf != 2) return KL_FAT_NO_FILESYSTEM;
    vol->n_fats = nf;
    uint32_t cs = b[13];
    if (!kl_fat_pow2(cs)) return KL_FAT_NO_FILESYSTEM;
    vol->csize = (uint16_t)cs;
    uint32_t nrte = kl_fat_load_u16(b + 17);
    // The root directory must fill whole sectors, which is 16 entries each at 512 bytes.
    if (nrte % (ss / 32) != 0) return KL_FAT_NO_FILESYSTEM;
    vol->root_entries = (uint16_t)nrte;
    uint32_t tsect = kl_fat_load_u16(b + 19);
    if (tsect == 0) tsect = kl_fat_load_u32(b + 32);
    uint32_t nrsv = kl_fat_load_u16(b + 14);
    if (nrsv == 0) return KL_FAT_NO_FILESYSTEM;
    // Calculated in 64 bits, since two FATs of 0x80000000 sectors would come out as 0 in 32 bits
    // and pass the size check.
    uint64_t sysect = (uint64_t)nrsv + (uint64_t)nf * fasize + nrte / (ss / 32);
    if (tsect < sysect) return KL_FAT_NO_FILESYSTEM;
    uint32_t nclst = (uint32_t)((tsect - sysect) / cs);
    if (nclst == 0 || nclst > 0x0FFFFFF5) return KL_FAT_NO_FILESYSTEM;
    // The cluster count alone decides the type; the text in the boot record is not consulted. The
    // limits match those in the formatter.
    uint8_t type = nclst > 65525 ? KL_FAT_FAT32 : nclst <= 4085 ? KL_FAT_FAT12 : KL_FAT_FAT16;
    // Counts the two reserved entries, so valid cluster numbers run from 2 to n_fatent - 1.
    vol->n_fatent = nclst + 2;
    vol->volbase = bsect;
    vol->fatbase = bsect + nrsv;
    vol->database = bsect + (uint32_t)sysect;
    uint64_t szbfat;
    if (type == KL_FAT_FAT32) {
        if (kl_fat_load_u16(b + 42) != 0 || nrte != 0) return KL_FAT_NO_FILESYSTEM;
        // On FAT32 dirbase is a cluster number, while for the other types it is a sector.
        vol->dirbase = kl_fat_load_u32(b + 44);
        szbfat = (uint64_t)vol->n_fatent * 4;
    } else {
        if (nrte == 0) return KL_FAT_NO_FILESYSTEM;
        vol->dirbase = vol->fatbase + nf * fasize;
        szbfat = type == KL_FAT_FAT16 ? (uint64_t)vol->n_fatent * 2
                                      : (uint64_t)vol->n_fatent * 3 / 2 + (vol->n_fatent & 1);
    }
    // The FAT must have room for every entry, or links of high clusters would be read from the
    // sectors behind it.
    if (fasize < (szbfat + ss - 1) / ss) return KL_FAT_NO_FILESYSTEM;

    // Both values start as unknown and are replaced only if FSInfo carries its three signatures. A
    // failed read of that sector does not stop the mount. Loading it replaces the boot record in
    // the window, so all boot fields must have been taken by then.
    vol->last_clust = vol->free_clust = 0xFFFFFFFF;
    vol->fsi_flags = 0x80;
    if (type == KL_FAT_FAT32 && kl_fat_load_u16(b + 48) == 1 &&
        kl_fat_load_window(vol, bsect + 1) == KL_FAT_OK) {
        vol->fsi_flags = 0;
        const uint8_t *f = vol->win;
        if (kl_fat_load_u16(f + 510) == 0xAA55 && kl_fat_load_u32(f) == 0x41615252 &&
            kl_fat_load_u32(f + 484) == 0x61417272) {
            vol->free_clust = kl_fat_load_u32(f + 488);
            vol->last_clust = kl_fat_load_u32(f + 492);
        }
    }
    vol->type = type;
    vol->mount_id = ++kl_fat_mount_counter;
    // All volumes point to the same buffer, so a long name held for one volume is overwritten by
    // work on another.
    vol->lfn = kl_fat_lfn_buf;
    vol->cdir = 0;
    return KL_FAT_OK;
}
