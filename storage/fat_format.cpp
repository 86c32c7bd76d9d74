// Writes a new, empty FAT12, FAT16 or FAT32 file system onto a volume's
// device: boot record, FSInfo and backup (FAT32), one FAT, the root
// directory and, unless asked not to, a partition table.
#include <cstring>
#include "storage/fat.h"

// Lays out and writes an empty FAT volume in one pass, keeping no state of its own between calls.
// kl_fat_format_volume first asks the device for its status, erase block, sector size and sector
// count, then loops over trial layouts until type, cluster size and cluster count agree. Only then
// does it write, in order, the boot record, the FAT, the root directory and the partition table,
// and it ends with a sync. The caller's work buffer holds every sector that is written. The volume
// is left unmounted, so the next attach reads the new structures from the device.
static constexpr uint16_t kl_fat_format_cluster_steps[] = {1, 4, 16, 64, 256, 512, 0};
static constexpr uint16_t kl_fat_format_cluster_steps32[] = {1, 2, 4, 8, 16, 32, 0};

// Subtracting one flips the lowest set bit and everything below it, so the AND is zero only when a
// single bit was set. Zero would pass that test and is excluded first.
static bool kl_fat_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Writes n sectors of the work buffer's first sectors in pieces.
static int kl_fat_format_fill(kl_fat_volume_t *vol, uint8_t *buf, uint32_t buf_sectors, uint32_t sect,
                              uint32_t n, bool clear_first_after) {
    while (n > 0) {
        uint32_t k = n < buf_sectors ? n : buf_sectors;
        if (kl_fat_disk_write(vol->device, buf, sect, k) != 0) return KL_FAT_DISK_ERR;
        // Only the first sector of the buffer ever holds data, since the caller has zeroed the
        // rest. Clearing that one sector after the first write makes all later pieces zeros.
        if (clear_first_after) {
            memset(buf, 0, vol->ssize);
            clear_first_after = false;
        }
        sect += k;
        n -= k;
    }
    return KL_FAT_OK;
}

int kl_fat_format_volume(kl_fat_volume_t *vol, uint8_t opt, uint32_t au, void *work, uint32_t len) {
    // Type 0 marks the volume as unmounted, which makes kl_fat_check_handle refuse old handles.
    // The window is emptied too, because the writes below bypass it and would leave it stale.
    vol->type = 0;
    vol->winsect = 0xFFFFFFFF;
    vol->wdirty = 0;
    uint8_t st = KL_FAT_STA_NOINIT;
    kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_INIT, &st);
    if (st & KL_FAT_STA_NOINIT) return KL_FAT_NOT_READY;
    if (st & KL_FAT_STA_PROTECT) return KL_FAT_WRITE_PROTECTED;
    uint32_t sz_blk = 1;
    // The erase block serves only to align the data area, so a missing or odd answer falls back to
    // 1, meaning no alignment, instead of failing.
    if (kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_ERASE_BLOCK, &sz_blk) != 0 || sz_blk == 0 || sz_blk > 32768 ||
        !kl_fat_pow2(sz_blk))
        sz_blk = 1;
    uint16_t ss = 0;
    if (kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_SECTOR_SIZE, &ss) != 0 || ss < 512 || ss > KL_FAT_MAX_SECTOR ||
        !kl_fat_pow2(ss))
        return KL_FAT_DISK_ERR;
    // Checked while still in bytes: a power of two no smaller than a sector divides to at least 1,
    // so a given size can't turn into 0, which means automatic choice.
    if (au != 0 && (au < ss || au > 0x1000000 || !kl_fat_pow2(au))) return KL_FAT_INVALID_PARAMETER;
    if (work == nullptr || len < ss) return KL_FAT_NOT_ENOUGH_CORE;
    uint8_t *buf = static_cast<uint8_t *>(work);
    uint32_t buf_sectors = len / ss;
    uint32_t count = 0;
    if (kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_SECTOR_COUNT, &count) != 0) return KL_FAT_DISK_ERR;
    uint32_t b_vol = (opt & KL_FAT_FORMAT_SFD) ? 0 : 63;
    if (count < b_vol) return KL_FAT_MKFS_ABORTED;
    uint32_t sz_vol = count - b_vol;
    if (sz_vol <= 21) return KL_FAT_MKFS_ABORTED;
    au /= ss;
    if (au > 128) return KL_FAT_INVALID_PARAMETER;
    uint8_t fsty;
    // When both FAT and FAT32 are allowed the search starts at FAT16, and the loop moves up to
    // FAT32 only if there are too many clusters.
    if (opt & KL_FAT_FORMAT_FAT32) {
        fsty = ((opt & 7) == KL_FAT_FORMAT_FAT32 || !(opt & KL_FAT_FORMAT_FAT)) ? KL_FAT_FAT32 : KL_FAT_FAT16;
    } else {
        if (!(opt & KL_FAT_FORMAT_FAT)) return KL_FAT_INVALID_PARAMETER;
        fsty = KL_FAT_FAT16;
    }

    uint32_t pau, n_clst, sz_fat, sz_rsv, sz_dir, b_fat, b_data;
    // Each pass tries one layout. A retry stores its cluster size in au, which also ends the
    // automatic choice, so tests for au == 0 let the size be adjusted once at most.
    for (;;) {
        pau = au;
        if (fsty == KL_FAT_FAT32) {
            if (pau == 0) {
                uint32_t n = sz_vol / 0x20000;
                pau = 1;
                for (int i = 0; kl_fat_format_cluster_steps32[i] && kl_fat_format_cluster_steps32[i] <= n; i++)
                    pau <<= 1;
            }
            n_clst = sz_vol / pau;
            // Four bytes per cluster plus eight for the two reserved entries, rounded up to
            // sectors. The count still includes the space of the FAT itself, so the result errs on
            // the large side.
            sz_fat = (n_clst * 4 + 8 + ss - 1) / ss;
            sz_rsv = 32;
            sz_dir = 0;
            if (n_clst <= 0xFFF5 || n_clst > 0x0FFFFFF5) return KL_FAT_MKFS_ABORTED;
        } else {
            if (pau == 0) {
                // With 65536 sectors n is 16, so steps 1, 4 and 16 pass and pau becomes 8, giving
                // 8192 clusters and FAT16.
                uint32_t n = sz_vol / 0x1000;
                pau = 1;
                for (int i = 0; kl_fat_format_cluster_steps[i] && kl_fat_format_cluster_steps[i] <= n; i++)
                    pau <<= 1;
            }
            n_clst = sz_vol / pau;
            uint32_t fat_bytes;
            if (n_clst > 4085) {
                fsty = KL_FAT_FAT16;
                fat_bytes = n_clst * 2 + 4;
            } else {
                fsty = KL_FAT_FAT12;
                fat_bytes = (n_clst * 3 + 1) / 2 + 3;
            }
            sz_fat = (fat_bytes + ss - 1) / ss;
            sz_rsv = 1;
            sz_dir = 512 * 32 / ss;
        }
        b_fat = b_vol + sz_rsv;
        b_data = b_fat + sz_fat + sz_dir;
        // Rounds the data start up to an erase block; the mask needs a power of two. With b_data
        // 129 and blocks of 128 sectors the start becomes 256, and the 127 spare sectors go to the
        // FAT, or to the reserved area on FAT32.
        uint32_t n = (b_data + sz_blk - 1) & ~(sz_blk - 1);
        n -= b_data;
        if (fsty == KL_FAT_FAT32) {
            sz_rsv += n;
            b_fat += n;
        } else {
            sz_fat += n;
        }
        if ((uint64_t)sz_vol < (uint64_t)b_data + pau * 16 - b_vol) return KL_FAT_MKFS_ABORTED;
        b_data += n;
        n_clst = (sz_vol - sz_rsv - sz_fat - sz_dir) / pau;
        if (fsty == KL_FAT_FAT32) {
            if (n_clst <= 0xFFF5) {
                // The final count can drop below the FAT32 minimum. With 1048576 sectors and no
                // padding, pau 16 gives 65536 clusters at first but 65501 after overhead, so the
                // pass is repeated with 8.
                if (au == 0 && (au = pau / 2) != 0) continue;
                return KL_FAT_MKFS_ABORTED;
            }
        }
        if (fsty == KL_FAT_FAT16) {
            if (n_clst > 0xFFF5) {
                if (au == 0 && pau * 2 <= 64) {
                    au = pau * 2;
                    continue;
                }
                if (opt & KL_FAT_FORMAT_FAT32) {
                    fsty = KL_FAT_FAT32;
                    continue;
                }
                if (au == 0 && (au = pau * 2) <= 128) continue;
                return KL_FAT_MKFS_ABORTED;
            }
            // Doubling the cluster size roughly halves the count, so the next pass settles on
            // FAT12.
            if (n_clst <= 4085) {
                if (au == 0 && (au = pau * 2) <= 128) continue;
                return KL_FAT_MKFS_ABORTED;
            }
        }
        if (fsty == KL_FAT_FAT12 && n_clst > 4085) return KL_FAT_MKFS_ABORTED;
        break;
    }

    uint32_t tm = kl_port_fat_time();
    memset(buf, 0, ss);
    memcpy(buf, "\xEB\xFE\x90" "MSDOS5.0", 11);
    kl_fat_store_u16(buf + 11, ss);
    buf[13] = (uint8_t)pau;
    kl_fat_store_u16(buf + 14, (uint16_t)sz_rsv);
    buf[16] = 1;
    kl_fat_store_u16(buf + 17, fsty == KL_FAT_FAT32 ? 0 : 512);
    // The 16-bit total stays zero for larger volumes, which tells the mount code to read the
    // 32-bit field.
    if (sz_vol <= 0xFFFF)
        kl_fat_store_u16(buf + 19, (uint16_t)sz_vol);
    else
        kl_fat_store_u32(buf + 32, sz_vol);
    buf[21] = 0xF8;
    kl_fat_store_u16(buf + 24, 63);
    kl_fat_store_u16(buf + 26, 255);
    kl_fat_store_u32(buf + 28, b_vol);
    if (fsty == KL_FAT_FAT32) {
        kl_fat_store_u32(buf + 36, sz_fat);
        kl_fat_store_u32(buf + 44, 2);
        kl_fat_store_u16(buf + 48, 1);
        kl_fat_store_u16(buf + 50, 6);
        buf[64] = 0x80;
        buf[66] = 0x29;
        kl_fat_store_u32(buf + 67, tm);
        memcpy(buf + 71, "NO NAME    " "FAT32   ", 19);
    } else {
        kl_fat_store_u16(buf + 22, (uint16_t)sz_fat);
        buf[36] = 0x80;
        buf[38] = 0x29;
        kl_fat_store_u32(buf + 39, tm);
        memcpy(buf + 43, "NO NAME    " "FAT     ", 19);
    }
    kl_fat_store_u16(buf + 510, 0xAA55);
    if (kl_fat_disk_write(vol->device, buf, b_vol, 1) != 0) return KL_FAT_DISK_ERR;
    if (fsty == KL_FAT_FAT32) {
        kl_fat_disk_write(vol->device, buf, b_vol + 6, 1);
        memset(buf, 0, ss);
        kl_fat_store_u32(buf, 0x41615252);
        kl_fat_store_u32(buf + 484, 0x61417272);
        // One cluster is already taken by the root directory, which starts at cluster 2.
        kl_fat_store_u32(buf + 488, n_clst - 1);
        kl_fat_store_u32(buf + 492, 2);
        kl_fat_store_u16(buf + 510, 0xAA55);
        kl_fat_disk_write(vol->device, buf, b_vol + 7, 1);
        kl_fat_disk_write(vol->device, buf, b_vol + 1, 1);
    }

    memset(buf, 0, (size_t)buf_sectors * ss);
    if (fsty == KL_FAT_FAT32) {
        // Three entries: two reserved ones and the end mark for root cluster 2.
        memcpy(buf, "\xF8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x0F", 12);
    } else {
        buf[0] = 0xF8;
        buf[1] = buf[2] = 0xFF;
        if (fsty == KL_FAT_FAT16) buf[3] = 0xFF;
    }
    if (kl_fat_format_fill(vol, buf, buf_sectors, b_fat, sz_fat, true) != KL_FAT_OK) return KL_FAT_DISK_ERR;
    uint32_t ndir = fsty == KL_FAT_FAT32 ? pau : sz_dir;
    if (kl_fat_format_fill(vol, buf, buf_sectors, b_fat + sz_fat, ndir, false) != KL_FAT_OK)
        return KL_FAT_DISK_ERR;

    if (!(opt & KL_FAT_FORMAT_SFD)) {
        uint8_t sys = fsty == KL_FAT_FAT32 ? 0x0C : sz_vol >= 0x10000 ? 0x06 : fsty == KL_FAT_FAT16 ? 0x04 : 0x01;
        memset(buf, 0, ss);
        uint8_t *pte = buf + 446;
        uint32_t end = b_vol + sz_vol;
        pte[1] = 1;
        pte[2] = 1;
        pte[4] = sys;
        pte[5] = 254;
        // Cylinders have 16065 sectors (255 heads of 63). For cylinder 300, 300 / 4 | 63 is 0x7F,
        // whose top two bits carry 256, and the next byte holds the remaining 44.
        pte[6] = (uint8_t)((end / 64260) | 63);
        pte[7] = (uint8_t)(end / 16065);
        kl_fat_store_u32(pte + 8, b_vol);
        kl_fat_store_u32(pte + 12, sz_vol);
        kl_fat_store_u16(buf + 510, 0xAA55);
        if (kl_fat_disk_write(vol->device, buf, 0, 1) != 0) return KL_FAT_DISK_ERR;
    }
    if (kl_fat_disk_ioctl(vol->device, KL_FAT_CTRL_SYNC, nullptr) != 0) return KL_FAT_DISK_ERR;
    return KL_FAT_OK;
}
