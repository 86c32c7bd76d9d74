// FAT files and path operations: open, read, write, seek, sync and close of
// files; directory listing; stat, unlink, mkdir, rename and the current
// directory.
#include <cstring>
#include "storage/fat.h"

static uint32_t kl_fat_csize_bytes(kl_fat_volume_t *vol) { return (uint32_t)vol->csize * vol->ssize; }

// Latches an error in the file record and returns it.
static int kl_fat_latch(kl_fat_file_t *fp, int res) {
    // kl_fat_read_file, kl_fat_write_file and kl_fat_seek_file return this stored error at once on
    // later calls. kl_fat_sync_file does not look at it, so the entry can still be written after a
    // failure.
    fp->err = (uint8_t)res;
    return res;
}

// Walks to the entry, creates or truncates it as the mode asks, then copies cluster and size into
// the record. From then on the record's values count, and the entry on the volume follows at the
// next sync. The volume pointer is cleared first, so a failed open leaves no usable handle.
int kl_fat_open_file(kl_fat_volume_t *vol, kl_fat_file_t *fp, const char *path, uint8_t mode) {
    if (fp == nullptr) return KL_FAT_INVALID_OBJECT;
    fp->obj.vol = nullptr;
    mode &= 0x3F;
    int res = kl_fat_attach_volume(vol, mode);
    if (res != KL_FAT_OK) return res;
    kl_fat_dir_t dj;
    dj.obj.vol = vol;
    res = kl_fat_walk_path(&dj, path);
    if (res == KL_FAT_OK && (dj.fn[11] & KL_FAT_NS_NONAME)) res = KL_FAT_INVALID_NAME;
    if (mode & (KL_FAT_CREATE_NEW | KL_FAT_CREATE_ALWAYS | KL_FAT_OPEN_ALWAYS)) {
        if (res != KL_FAT_OK) {
            if (res == KL_FAT_NO_FILE) res = kl_fat_dir_add_item(&dj);
            // A new entry goes through the same initialising steps as a truncated one, even when
            // the caller asked for KL_FAT_OPEN_ALWAYS or KL_FAT_CREATE_NEW.
            mode |= KL_FAT_CREATE_ALWAYS;
        } else if (dj.obj.attr & (KL_FAT_AM_RDO | KL_FAT_AM_DIR)) {
            res = KL_FAT_DENIED;
        } else if (mode & KL_FAT_CREATE_NEW) {
            res = KL_FAT_EXIST;
        }
        if (res == KL_FAT_OK && (mode & KL_FAT_CREATE_ALWAYS)) {
            res = kl_fat_load_window(vol, dj.sect);
            if (res == KL_FAT_OK) {
                uint8_t *d = dj.dir;
                uint32_t tm = kl_port_fat_time();
                kl_fat_store_u32(d + 14, tm);
                kl_fat_store_u32(d + 22, tm);
                d[11] = KL_FAT_AM_ARC;
                // The old first cluster must be read before the entry is reset, or the chain could
                // no longer be found and released.
                uint32_t cl = kl_fat_start_cluster(vol, d);
                kl_fat_set_start_cluster(vol, d, 0);
                kl_fat_store_u32(d + 28, 0);
                vol->wdirty = 1;
                if (cl != 0) {
                    res = kl_fat_release_chain(&dj.obj, cl, 0);
                    // Releasing the chain can move the window to other sectors. The entry's sector
                    // has to be back before winsect and the entry pointer are recorded below.
                    if (res == KL_FAT_OK) res = kl_fat_load_window(vol, dj.sect);
                    vol->last_clust = cl - 1;
                }
            }
            // Makes the first sync or close write the entry even if no data follows.
            mode |= KL_FAT_MODIFIED;
        }
    } else if (res == KL_FAT_OK) {
        if (dj.obj.attr & KL_FAT_AM_DIR) {
            res = KL_FAT_NO_FILE;
        } else if ((mode & KL_FAT_WRITE) && (dj.obj.attr & KL_FAT_AM_RDO)) {
            res = KL_FAT_DENIED;
        }
    }
    if (res != KL_FAT_OK) return res;
    // The window holds the entry's sector here. dir_ptr points into the window, not to a copy, so
    // it is meaningful only after dir_sect has been loaded again, as kl_fat_sync_file does.
    fp->dir_sect = vol->winsect;
    fp->dir_ptr = dj.dir;
    fp->obj.sclust = kl_fat_start_cluster(vol, dj.dir);
    fp->obj.objsize = kl_fat_load_u32(dj.dir + 28);
    fp->obj.attr = dj.dir[11];
    fp->obj.vol = vol;
    fp->obj.id = vol->mount_id;
    fp->flag = mode;
    fp->err = 0;
    fp->sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    return KL_FAT_OK;
}

// The sector under the file pointer at a sector boundary, moving to the
// next cluster at a cluster boundary; 0 after latching an error.
static uint32_t kl_fat_file_sector(kl_fat_file_t *fp, kl_fat_volume_t *vol, bool grow, bool *full) {
    uint32_t csect = (fp->fptr / vol->ssize) & (vol->csize - 1);
    if (csect == 0) {
        uint32_t clst;
        if (fp->fptr == 0) {
            clst = fp->obj.sclust;
            if (clst == 0 && grow) clst = kl_fat_grow_chain(&fp->obj, 0);
        } else {
            clst = grow ? kl_fat_grow_chain(&fp->obj, fp->clust) : kl_fat_read_link(vol, fp->clust);
        }
        // A full volume is not latched as an error: the write ends short and the file stays
        // usable.
        if (clst == 0 && grow) {
            *full = true;
            return 0;
        }
        if (clst == 0xFFFFFFFF) return kl_fat_latch(fp, KL_FAT_DISK_ERR), 0;
        if (clst < 2 || clst >= vol->n_fatent) return kl_fat_latch(fp, KL_FAT_INT_ERR), 0;
        fp->clust = clst;
        // The first write to an empty file gives it its chain; the entry learns of it at the next
        // sync.
        if (fp->obj.sclust == 0) fp->obj.sclust = clst;
    }
    uint32_t sect = kl_fat_cluster_sector(vol, fp->clust);
    if (sect == 0) return kl_fat_latch(fp, KL_FAT_INT_ERR), 0;
    return sect + csect;
}

// Whole sectors from the current one on: *cc (asked) is cut to what lies in
// clusters that follow one another on the volume, so that one device call
// moves them all. Writing extends the chain while the next cluster is
// free. Returns the cluster holding the run's last sector.
static uint32_t kl_fat_contiguous_run(kl_fat_file_t *fp, kl_fat_volume_t *vol, uint32_t csect, uint32_t *cc,
                                      bool grow) {
    uint32_t want = *cc, cl = fp->clust;
    // The request ends inside the current cluster, so no link has to be read and *cc stays as
    // asked.
    if (csect + want <= vol->csize) return cl;
    uint32_t run = vol->csize - csect;
    while (run < want) {
        // The next cluster: an existing link, or (writing at the chain's
        // end) a new one.
        uint32_t nx = grow ? kl_fat_grow_chain(&fp->obj, cl) : kl_fat_read_link(vol, cl);
        // Failure values do not equal cl + 1 inside the valid range, so they end the run as well.
        // Nothing is latched here; the next kl_fat_file_sector call meets the same link and
        // reports it. A new cluster that is not adjacent is already linked and serves the next
        // pass.
        if (nx != cl + 1 || nx >= vol->n_fatent) break;
        cl = nx;
        // With 4 sectors a cluster, starting at sector 3 and wanting 10, the run grows 1, 5, 9, 10
        // while the clusters follow one another. If the second link leads elsewhere, 5 are moved.
        run += want - run < vol->csize ? want - run : vol->csize;
    }
    *cc = run;
    return cl;
}

// Whole sectors at a sector boundary go straight into the caller's buffer; partial ones pass
// through the window. *done counts what arrived, also when a later step fails.
int kl_fat_read_file(kl_fat_file_t *fp, void *buf, uint32_t count, uint32_t *done) {
    *done = 0;
    kl_fat_volume_t *vol;
    int res = kl_fat_check_handle(&fp->obj, &vol);
    if (res != KL_FAT_OK) return res;
    if (fp->err) return fp->err;
    if (!(fp->flag & KL_FAT_READ)) return KL_FAT_DENIED;
    uint8_t *out = static_cast<uint8_t *>(buf);
    // Reading stops at the end of the file: the result is KL_FAT_OK with *done smaller than asked,
    // or 0 at the end itself.
    uint32_t remain = fp->obj.objsize - fp->fptr;
    if (count > remain) count = remain;
    uint32_t ss = vol->ssize;
    while (count > 0) {
        uint32_t n;
        if (fp->fptr % ss == 0) {
            bool full = false;
            uint32_t sect = kl_fat_file_sector(fp, vol, false, &full);
            if (sect == 0) return fp->err;
            uint32_t csect = (fp->fptr / ss) & (vol->csize - 1);
            uint32_t cc = count / ss;
            if (cc > 0) {
                uint32_t last = kl_fat_contiguous_run(fp, vol, csect, &cc, false);
                if (kl_fat_disk_read(vol->device, out, sect, cc) != 0) return kl_fat_latch(fp, KL_FAT_DISK_ERR);
                // The device may hold an older copy of a sector still changed in the window, so
                // that one is laid over the data just read. The unsigned difference tests both
                // bounds: with sect 100 and cc 8, winsect 103 gives 3, while 90 wraps to a huge
                // number and fails.
                if (vol->wdirty && vol->winsect - sect < cc) memcpy(out + (vol->winsect - sect) * ss, vol->win, ss);
                fp->clust = last;
                n = cc * ss;
                // Sector and cluster are left at the last ones moved, the state in which
                // kl_fat_file_sector and kl_fat_seek_inside expect to find them.
                fp->sect = sect + cc - 1;
                goto advance;
            }
            fp->sect = sect;
        }
        if (kl_fat_load_window(vol, fp->sect) != KL_FAT_OK) return kl_fat_latch(fp, KL_FAT_DISK_ERR);
        n = ss - fp->fptr % ss;
        if (n > count) n = count;
        memcpy(out, vol->win + fp->fptr % ss, n);
    advance:
        out += n;
        fp->fptr += n;
        *done += n;
        count -= n;
    }
    return KL_FAT_OK;
}

// Mirrors the read, but extends the chain as needed. KL_FAT_OK with *done below the count means
// the volume is full or the size limit was reached. The modified flag is set on failing paths too,
// since the chain or the size may already have changed.
int kl_fat_write_file(kl_fat_file_t *fp, const void *buf, uint32_t count, uint32_t *done) {
    *done = 0;
    kl_fat_volume_t *vol;
    int res = kl_fat_check_handle(&fp->obj, &vol);
    if (res != KL_FAT_OK) return res;
    if (fp->err) return fp->err;
    if (!(fp->flag & KL_FAT_WRITE)) return KL_FAT_DENIED;
    // A device made read-only after the open takes nothing.
    if (count != 0 && (kl_fat_disk_status(vol) & KL_FAT_STA_PROTECT)) return kl_fat_latch(fp, KL_FAT_DISK_ERR);
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    // The size is a 32-bit value, so the count is cut before the pointer can wrap: at 0xFFFFFF00 a
    // request for 0x200 bytes becomes 0xFF.
    if ((uint64_t)fp->fptr + count > 0xFFFFFFFFu) count = 0xFFFFFFFFu - fp->fptr;
    uint32_t ss = vol->ssize;
    while (count > 0) {
        uint32_t n;
        if (fp->fptr % ss == 0) {
            bool full = false;
            uint32_t sect = kl_fat_file_sector(fp, vol, true, &full);
            if (full) break;
            if (sect == 0) {
                fp->flag |= KL_FAT_MODIFIED;
                return fp->err;
            }
            uint32_t csect = (fp->fptr / ss) & (vol->csize - 1);
            uint32_t cc = count / ss;
            if (cc > 0) {
                uint32_t last = kl_fat_contiguous_run(fp, vol, csect, &cc, true);
                if (kl_fat_disk_write(vol->device, in, sect, cc) != 0) {
                    fp->flag |= KL_FAT_MODIFIED;
                    return kl_fat_latch(fp, KL_FAT_DISK_ERR);
                }
                // The direct write made any window copy of these sectors outdated. It is refreshed
                // from the caller's data, and the dirty mark is dropped because the device already
                // has the same bytes; a later flush of the old copy would undo the write.
                if (vol->winsect - sect < cc) {
                    memcpy(vol->win, in + (vol->winsect - sect) * ss, ss);
                    vol->wdirty = 0;
                }
                fp->clust = last;
                n = cc * ss;
                fp->sect = sect + cc - 1;
                goto advance;
            }
            if (fp->fptr >= fp->obj.objsize) {
                // Nothing of the file lives in this sector yet: start it
                // from zeros instead of reading the device.
                if (kl_fat_flush_window(vol) != KL_FAT_OK) {
                    fp->flag |= KL_FAT_MODIFIED;
                    return kl_fat_latch(fp, KL_FAT_DISK_ERR);
                }
                memset(vol->win, 0, ss);
                vol->winsect = sect;
            }
            fp->sect = sect;
        }
        if (kl_fat_load_window(vol, fp->sect) != KL_FAT_OK) {
            fp->flag |= KL_FAT_MODIFIED;
            return kl_fat_latch(fp, KL_FAT_DISK_ERR);
        }
        n = ss - fp->fptr % ss;
        if (n > count) n = count;
        memcpy(vol->win + fp->fptr % ss, in, n);
        vol->wdirty = 1;
    advance:
        in += n;
        fp->fptr += n;
        // The size grows with the pointer and does not shrink when older data is overwritten.
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        *done += n;
        count -= n;
    }
    fp->flag |= KL_FAT_MODIFIED;
    return KL_FAT_OK;
}

// Moves the pointer to a position inside the file's data, following (never
// growing) the chain.
static int kl_fat_seek_inside(kl_fat_file_t *fp, kl_fat_volume_t *vol, uint32_t ofs) {
    uint32_t bcs = kl_fat_csize_bytes(vol);
    uint32_t ifptr = fp->fptr;
    fp->fptr = 0;
    fp->sect = 0;
    if (ofs == 0) return KL_FAT_OK;
    uint32_t clst;
    // Starts from the current cluster if the target is in it or later, else from the first one.
    // The minus one is needed because at a cluster boundary fp->clust still names the cluster
    // before the pointer.
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
        // Rounds down to the start of the current cluster; the mask needs a power of two. With
        // 4096-byte clusters, going from 6000 to 10000 sets fptr to 4096 and leaves 5904, so one
        // link is followed and 1808 bytes remain.
        fp->fptr = (ifptr - 1) & ~(bcs - 1);
        ofs -= fp->fptr;
        clst = fp->clust;
    } else {
        clst = fp->obj.sclust;
    }
    if (clst == 0) return KL_FAT_OK;
    fp->clust = clst;
    // The test is > and not >=, so a target exactly on a boundary stops in the cluster before it.
    // The next read or write then follows the link, or extends the chain.
    while (ofs > bcs) {
        ofs -= bcs;
        fp->fptr += bcs;
        clst = kl_fat_read_link(vol, clst);
        if (clst == 0xFFFFFFFF) return kl_fat_latch(fp, KL_FAT_DISK_ERR);
        if (clst < 2 || clst >= vol->n_fatent) return kl_fat_latch(fp, KL_FAT_INT_ERR);
        fp->clust = clst;
    }
    fp->fptr += ofs;
    // Within a sector the number must be known, since reads and writes look it up only at sector
    // boundaries. On a boundary sect stays 0 until then.
    if (ofs % vol->ssize != 0) {
        uint32_t sect = kl_fat_cluster_sector(vol, clst);
        if (sect == 0) return kl_fat_latch(fp, KL_FAT_INT_ERR);
        fp->sect = sect + ofs / vol->ssize;
    }
    return KL_FAT_OK;
}

// Without write access a target past the end is cut to the size. With it the file is extended, so
// a seek can fail like a write and use up space.
int kl_fat_seek_file(kl_fat_file_t *fp, uint32_t ofs) {
    kl_fat_volume_t *vol;
    int res = kl_fat_check_handle(&fp->obj, &vol);
    if (res != KL_FAT_OK) return res;
    if (fp->err) return fp->err;
    uint32_t size = fp->obj.objsize;
    if (ofs > size && !(fp->flag & KL_FAT_WRITE)) ofs = size;
    if (ofs <= size) return kl_fat_seek_inside(fp, vol, ofs);
    // Growing: the bytes between the old end and the new position read as
    // zeros, so they are written as zeros.
    res = kl_fat_seek_inside(fp, vol, size);
    if (res != KL_FAT_OK) return res;
    static const uint8_t zeros[KL_FAT_MAX_SECTOR] = {};
    while (fp->fptr < ofs) {
        uint32_t n = ofs - fp->fptr, done;
        // Works in pieces of at most one zero buffer; kl_fat_write_file updates the pointer and
        // size that this loop tests.
        if (n > sizeof zeros) n = sizeof zeros;
        res = kl_fat_write_file(fp, zeros, n, &done);
        if (res != KL_FAT_OK) return res;
        if (done < n) break;   // the volume is full: the caller sees a short seek
    }
    return KL_FAT_OK;
}

// Writes first cluster, size and time into the entry, then syncs the volume. Until this succeeds,
// data appended since the last sync is not reflected in the directory. An unmodified file costs no
// device write.
int kl_fat_sync_file(kl_fat_file_t *fp) {
    kl_fat_volume_t *vol;
    int res = kl_fat_check_handle(&fp->obj, &vol);
    if (res != KL_FAT_OK) return res;
    if (!(fp->flag & KL_FAT_MODIFIED)) return KL_FAT_OK;
    uint32_t tm = kl_port_fat_time();
    // The entry's sector must be in the window before dir_ptr is used, as that pointer addresses
    // whatever the window holds.
    res = kl_fat_load_window(vol, fp->dir_sect);
    if (res != KL_FAT_OK) return res;
    uint8_t *d = fp->dir_ptr;
    d[11] |= KL_FAT_AM_ARC;
    kl_fat_set_start_cluster(vol, d, fp->obj.sclust);
    kl_fat_store_u32(d + 28, fp->obj.objsize);
    kl_fat_store_u32(d + 22, tm);
    kl_fat_store_u16(d + 18, 0);
    vol->wdirty = 1;
    res = kl_fat_sync_volume(vol);
    // The flag is cleared only on success, so a failed sync is tried again by the next sync or
    // close.
    if (res == KL_FAT_OK) fp->flag &= (uint8_t)~KL_FAT_MODIFIED;
    return res;
}

// If the sync fails the handle stays attached, so the caller can close again. On success the
// volume pointer is cleared and the record no longer refers to the volume.
int kl_fat_close_file(kl_fat_file_t *fp) {
    int res = kl_fat_sync_file(fp);
    if (res == KL_FAT_OK) {
        kl_fat_volume_t *vol;
        res = kl_fat_check_handle(&fp->obj, &vol);
        if (res == KL_FAT_OK) fp->obj.vol = nullptr;
    }
    return res;
}

// ---------------------------------------------------------------------------
// Directories

int kl_fat_open_dir(kl_fat_volume_t *vol, kl_fat_dir_t *dp, const char *path) {
    if (dp == nullptr) return KL_FAT_INVALID_OBJECT;
    int res = kl_fat_attach_volume(vol, 0);
    dp->obj.vol = vol;
    if (res == KL_FAT_OK) {
        res = kl_fat_walk_path(dp, path);
        if (res == KL_FAT_OK) {
            if (!(dp->fn[11] & KL_FAT_NS_NONAME)) {
                if (dp->obj.attr & KL_FAT_AM_DIR)
                    dp->obj.sclust = kl_fat_start_cluster(vol, dp->dir);
                else
                    res = KL_FAT_NO_PATH;
            }
            if (res == KL_FAT_OK) {
                dp->obj.id = vol->mount_id;
                res = kl_fat_dir_rewind_to(dp, 0);
            }
        }
        if (res == KL_FAT_NO_FILE) res = KL_FAT_NO_PATH;
    }
    if (res != KL_FAT_OK) dp->obj.vol = nullptr;
    return res;
}

// Returns one item a call. The end is not an error: the result is KL_FAT_OK with an empty fname. A
// null info restarts the listing.
int kl_fat_read_dir(kl_fat_dir_t *dp, kl_fat_info_t *info) {
    kl_fat_volume_t *vol;
    int res = kl_fat_check_handle(&dp->obj, &vol);
    if (res != KL_FAT_OK) return res;
    if (info == nullptr) return kl_fat_dir_rewind_to(dp, 0);
    res = kl_fat_dir_next_item(dp);
    if (res == KL_FAT_NO_FILE) res = KL_FAT_OK;
    if (res != KL_FAT_OK) return res;
    // The information is taken before the step, which moves the entry pointer and sets sect to 0
    // at the end. If that happens, the last item is still reported and the following call returns
    // the empty name.
    kl_fat_entry_info(dp, info);
    res = kl_fat_dir_step(dp, false);
    if (res == KL_FAT_NO_FILE) res = KL_FAT_OK;
    return res;
}

void kl_fat_close_dir(kl_fat_dir_t *dp) {
    kl_fat_volume_t *vol;
    if (kl_fat_check_handle(&dp->obj, &vol) == KL_FAT_OK) dp->obj.vol = nullptr;
}

// ---------------------------------------------------------------------------
// Path operations

int kl_fat_stat_path(kl_fat_volume_t *vol, const char *path, kl_fat_info_t *info) {
    int res = kl_fat_attach_volume(vol, 0);
    if (res != KL_FAT_OK) return res;
    kl_fat_dir_t dj;
    dj.obj.vol = vol;
    res = kl_fat_walk_path(&dj, path);
    if (res != KL_FAT_OK) return res;
    // The starting directory has no entry of its own, so there is nothing to describe.
    if (dj.fn[11] & KL_FAT_NS_NONAME) return KL_FAT_INVALID_NAME;
    if (info != nullptr) kl_fat_entry_info(&dj, info);
    return KL_FAT_OK;
}

// Removes a file or an empty directory. Read-only items and the current directory are refused, as
// cdir would otherwise point to a released cluster.
int kl_fat_unlink_path(kl_fat_volume_t *vol, const char *path) {
    int res = kl_fat_attach_volume(vol, KL_FAT_WRITE);
    if (res != KL_FAT_OK) return res;
    kl_fat_dir_t dj;
    dj.obj.vol = vol;
    res = kl_fat_walk_path(&dj, path);
    if (res != KL_FAT_OK) return res;
    if (dj.fn[11] & (KL_FAT_NS_DOT | KL_FAT_NS_NONAME)) return KL_FAT_INVALID_NAME;
    if (dj.obj.attr & KL_FAT_AM_RDO) return KL_FAT_DENIED;
    // Read now, while the window still holds the entry; the emptiness check below moves the
    // window.
    uint32_t dclst = kl_fat_start_cluster(vol, dj.dir);
    if (dj.obj.attr & KL_FAT_AM_DIR) {
        if (dclst == vol->cdir) return KL_FAT_DENIED;
        kl_fat_dir_t sdj;
        sdj.obj.vol = vol;
        sdj.obj.sclust = dclst;
        res = kl_fat_dir_rewind_to(&sdj, 0);
        if (res != KL_FAT_OK) return res;
        res = kl_fat_dir_next_item(&sdj);
        // kl_fat_dir_next_item skips "." and "..", so finding anything means the directory is not
        // empty.
        if (res == KL_FAT_OK) return KL_FAT_DENIED;
        if (res != KL_FAT_NO_FILE) return res;
        // The walk's entry pointer is into the window: reposition.
        res = kl_fat_dir_rewind_to(&dj, dj.dptr);
        if (res != KL_FAT_OK) return res;
    }
    // The entry goes before the chain. If the second step fails, clusters stay allocated without
    // an owner, but no entry refers to clusters that could be given to another file.
    res = kl_fat_dir_erase_item(&dj);
    if (res == KL_FAT_OK && dclst != 0) res = kl_fat_release_chain(&dj.obj, dclst, 0);
    if (res == KL_FAT_OK) res = kl_fat_sync_volume(vol);
    return res;
}

// Prepares the new directory's cluster completely before its entry is added, so the entry does not
// lead to unprepared data. The names for kl_fat_dir_add_item are those the walk left in dj and
// vol->lfn, so nothing in between may use that buffer.
int kl_fat_make_dir(kl_fat_volume_t *vol, const char *path) {
    int res = kl_fat_attach_volume(vol, KL_FAT_WRITE);
    if (res != KL_FAT_OK) return res;
    kl_fat_dir_t dj;
    dj.obj.vol = vol;
    res = kl_fat_walk_path(&dj, path);
    if (res == KL_FAT_OK) return KL_FAT_EXIST;
    if (res == KL_FAT_NO_FILE && (dj.fn[11] & KL_FAT_NS_DOT)) return KL_FAT_INVALID_NAME;
    if (res != KL_FAT_NO_FILE) return res;
    // A stand-alone object owns the new chain until the entry refers to it, and is used to release
    // the chain if adding the entry fails.
    kl_fat_obj_t sobj = {vol, vol->mount_id, 0, 0, 0, 0};
    uint32_t dcl = kl_fat_grow_chain(&sobj, 0);
    if (dcl == 0) return KL_FAT_DENIED;
    if (dcl == 1) return KL_FAT_INT_ERR;
    if (dcl == 0xFFFFFFFF) return KL_FAT_DISK_ERR;
    uint32_t tm = kl_port_fat_time();
    res = kl_fat_clear_dir_cluster(vol, dcl);
    if (res == KL_FAT_OK) {
        // kl_fat_clear_dir_cluster left the cluster's first sector in the window. The second entry
        // is a copy of the first with one more dot and the parent's cluster instead of its own.
        uint8_t *d = vol->win;
        memset(d, ' ', 11);
        d[0] = '.';
        d[11] = KL_FAT_AM_DIR;
        kl_fat_store_u32(d + 22, tm);
        kl_fat_set_start_cluster(vol, d, dcl);
        memcpy(d + 32, d, 32);
        d[33] = '.';
        uint32_t pcl = dj.obj.sclust;
        // A parent that is the FAT32 root is recorded as 0, the form in which kl_fat_is_below and
        // kl_fat_get_cwd recognise the top.
        if (vol->type == KL_FAT_FAT32 && pcl == vol->dirbase) pcl = 0;
        kl_fat_set_start_cluster(vol, d + 32, pcl);
        vol->wdirty = 1;
        res = kl_fat_dir_add_item(&dj);
    }
    if (res == KL_FAT_OK) {
        uint8_t *d = dj.dir;
        kl_fat_store_u32(d + 22, tm);
        kl_fat_set_start_cluster(vol, d, dcl);
        d[11] = KL_FAT_AM_DIR;
        vol->wdirty = 1;
        res = kl_fat_sync_volume(vol);
    } else {
        kl_fat_release_chain(&sobj, dcl, 0);
    }
    return res;
}

// True when the directory whose first cluster is dcl holds, at any depth,
// the directory whose first cluster is target (walking up by "..").
static int kl_fat_is_below(kl_fat_volume_t *vol, uint32_t target, uint32_t dcl, bool *below) {
    *below = false;
    uint32_t cl = target;
    for (int guard = 0; cl != 0 && guard < 65536; guard++) {
        if (cl == dcl) {
            *below = true;
            return KL_FAT_OK;
        }
        kl_fat_dir_t dj;
        dj.obj.vol = vol;
        dj.obj.sclust = cl;
        // Offset 32 is the second entry, "..", whose start cluster is the parent.
        int res = kl_fat_dir_rewind_to(&dj, 32);
        if (res == KL_FAT_OK) res = kl_fat_load_window(vol, dj.sect);
        if (res != KL_FAT_OK) return res;
        cl = kl_fat_start_cluster(vol, dj.dir);
        if (vol->type == KL_FAT_FAT32 && cl == vol->dirbase) cl = 0;
    }
    return KL_FAT_OK;
}

// Adds the new entry, copies the old one's data into it and then erases the old. Data clusters are
// not moved. An existing item at the new path is not replaced.
int kl_fat_rename_path(kl_fat_volume_t *vol, const char *old_path, const char *new_path) {
    int res = kl_fat_attach_volume(vol, KL_FAT_WRITE);
    if (res != KL_FAT_OK) return res;
    kl_fat_dir_t djo;
    djo.obj.vol = vol;
    res = kl_fat_walk_path(&djo, old_path);
    if (res != KL_FAT_OK) return res;
    if (djo.fn[11] & (KL_FAT_NS_DOT | KL_FAT_NS_NONAME)) return KL_FAT_INVALID_NAME;
    uint8_t buf[32];
    // A copy is needed because the walk to the new path reuses the window that djo.dir points
    // into.
    memcpy(buf, djo.dir, 32);
    bool is_dir = (buf[11] & KL_FAT_AM_DIR) != 0;
    kl_fat_dir_t djn = djo;
    res = kl_fat_walk_path(&djn, new_path);
    // Finding the very entry being renamed is no conflict: this lets a name change its letter
    // case.
    if (res == KL_FAT_OK)
        res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? KL_FAT_NO_FILE : KL_FAT_EXIST;
    if (res != KL_FAT_NO_FILE) return res;
    if (djn.fn[11] & KL_FAT_NS_DOT) return KL_FAT_INVALID_NAME;
    uint32_t dcl = kl_fat_start_cluster(vol, buf);
    if (is_dir) {
        // A directory cannot move into its own subtree.
        uint32_t target = djn.obj.sclust;
        if (vol->type == KL_FAT_FAT32 && target == vol->dirbase) target = 0;
        bool below;
        res = kl_fat_is_below(vol, target, dcl, &below);
        if (res != KL_FAT_OK) return res;
        if (below) return KL_FAT_INVALID_PARAMETER;
    }
    res = kl_fat_dir_add_item(&djn);
    if (res != KL_FAT_OK) return res;
    uint8_t *d = djn.dir;
    // Bytes 13 to 31 carry times, first cluster and size. Bytes 0 to 12 stay as
    // kl_fat_dir_add_item made them, except the attribute at 11, because name and case flags
    // belong to the new name.
    memcpy(d + 13, buf + 13, 19);
    d[11] = buf[11];
    if (!is_dir) d[11] |= KL_FAT_AM_ARC;
    vol->wdirty = 1;
    // A directory that changed its parent needs its ".." entry redirected, or walking up from it
    // would lead to the old place. The second dot is checked before that entry is changed.
    if (is_dir && djo.obj.sclust != djn.obj.sclust) {
        uint32_t sect = kl_fat_cluster_sector(vol, dcl);
        if (sect == 0) return KL_FAT_INT_ERR;
        res = kl_fat_load_window(vol, sect);
        if (res != KL_FAT_OK) return res;
        uint8_t *dd = vol->win + 32;
        if (dd[1] == '.') {
            uint32_t pcl = djn.obj.sclust;
            if (vol->type == KL_FAT_FAT32 && pcl == vol->dirbase) pcl = 0;
            kl_fat_set_start_cluster(vol, dd, pcl);
            vol->wdirty = 1;
        }
    }
    res = kl_fat_dir_erase_item(&djo);
    if (res != KL_FAT_OK) {
        // Leave one name, not two entries sharing one chain: take the new
        // name away again (this reaches the device only if it works again).
        if (kl_fat_dir_rewind_to(&djn, djn.dptr) == KL_FAT_OK && kl_fat_dir_erase_item(&djn) == KL_FAT_OK)
            kl_fat_sync_volume(vol);
        return res;
    }
    return kl_fat_sync_volume(vol);
}

// Keeps just the first cluster of the directory, not its path; kl_fat_get_cwd works the path out
// again. The root is stored as 0 on every FAT type, which ends the climb there.
int kl_fat_set_cwd(kl_fat_volume_t *vol, const char *path) {
    int res = kl_fat_attach_volume(vol, 0);
    if (res != KL_FAT_OK) return res;
    kl_fat_dir_t dj;
    dj.obj.vol = vol;
    res = kl_fat_walk_path(&dj, path);
    if (res == KL_FAT_NO_FILE) return KL_FAT_NO_PATH;
    if (res != KL_FAT_OK) return res;
    if (dj.fn[11] & KL_FAT_NS_NONAME) {
        vol->cdir = dj.obj.sclust;
    } else if (dj.obj.attr & KL_FAT_AM_DIR) {
        vol->cdir = kl_fat_start_cluster(vol, dj.dir);
    } else {
        return KL_FAT_NO_PATH;
    }
    if (vol->type == KL_FAT_FAT32 && vol->cdir == vol->dirbase) vol->cdir = 0;
    return KL_FAT_OK;
}

// Climbs from the current directory to the root, looking up each directory's name in its parent,
// and fills the buffer from its end backwards because the deepest name is found first. On failure
// the buffer holds an empty string.
int kl_fat_get_cwd(kl_fat_volume_t *vol, char *buf, uint32_t size) {
    if (size < 2) return KL_FAT_NOT_ENOUGH_CORE;
    buf[0] = 0;
    int res = kl_fat_attach_volume(vol, 0);
    if (res != KL_FAT_OK) return res;
    uint32_t i = size;
    uint32_t ccl = vol->cdir;
    kl_fat_dir_t dj;
    dj.obj.vol = vol;
    kl_fat_info_t info;
    while (ccl != 0) {
        dj.obj.sclust = ccl;
        res = kl_fat_dir_rewind_to(&dj, 32);
        if (res == KL_FAT_OK) res = kl_fat_load_window(vol, dj.sect);
        if (res != KL_FAT_OK) break;
        uint32_t pcl = kl_fat_start_cluster(vol, dj.dir);
        if (vol->type == KL_FAT_FAT32 && pcl == vol->dirbase) pcl = 0;
        dj.obj.sclust = pcl;
        res = kl_fat_dir_rewind_to(&dj, 0);
        if (res != KL_FAT_OK) break;
        for (;;) {
            res = kl_fat_dir_next_item(&dj);
            if (res != KL_FAT_OK) break;
            // A directory does not know its own name, so the parent is searched for the entry that
            // starts at the same cluster. Reaching the end without one is an internal error.
            if (kl_fat_start_cluster(vol, dj.dir) == ccl) break;
            res = kl_fat_dir_step(&dj, false);
            if (res != KL_FAT_OK) break;
        }
        if (res == KL_FAT_NO_FILE) res = KL_FAT_INT_ERR;
        if (res != KL_FAT_OK) break;
        kl_fat_entry_info(&dj, &info);
        uint32_t n = (uint32_t)strlen(info.fname);
        // Room is needed for the name, its slash and one more byte, which later takes the
        // terminator. With size 6, "/a/b" fills positions 2 to 5, moves to the front and is ended
        // at 4.
        if (i < n + 1 + 1) {
            res = KL_FAT_NOT_ENOUGH_CORE;
            break;
        }
        i -= n;
        memcpy(buf + i, info.fname, n);
        buf[--i] = '/';
        ccl = pcl;
    }
    if (res != KL_FAT_OK) {
        buf[0] = 0;
        return res;
    }
    // Nothing was written, so the current directory is the root. The size check at the top
    // guarantees the two bytes this takes.
    if (i == size) buf[--i] = '/';
    uint32_t len = size - i;
    memmove(buf, buf + i, len);
    buf[len] = 0;
    return KL_FAT_OK;
}
