// The FAT engine: FAT12/16/32 volumes on a sector device, reached through
// one volume record with a one-sector window. Plain code returning result
// codes; it never raises. Names at its interface are UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>

enum kl_fat_result_t : uint8_t {
    KL_FAT_OK = 0,
    KL_FAT_DISK_ERR,
    KL_FAT_INT_ERR,
    KL_FAT_NOT_READY,
    KL_FAT_NO_FILE,
    KL_FAT_NO_PATH,
    KL_FAT_INVALID_NAME,
    KL_FAT_DENIED,
    KL_FAT_EXIST,
    KL_FAT_INVALID_OBJECT,
    KL_FAT_WRITE_PROTECTED,
    KL_FAT_INVALID_DRIVE,
    KL_FAT_NOT_ENABLED,
    KL_FAT_NO_FILESYSTEM,
    KL_FAT_MKFS_ABORTED,
    KL_FAT_TIMEOUT,
    KL_FAT_LOCKED,
    KL_FAT_NOT_ENOUGH_CORE,
    KL_FAT_TOO_MANY_OPEN_FILES,
    KL_FAT_INVALID_PARAMETER,
};

extern const uint8_t kl_fat_errno_table[20];

// Device control codes and status bits.
enum : uint8_t {
    KL_FAT_CTRL_SYNC = 0,
    KL_FAT_CTRL_SECTOR_COUNT = 1,
    KL_FAT_CTRL_SECTOR_SIZE = 2,
    KL_FAT_CTRL_ERASE_BLOCK = 3,
    KL_FAT_CTRL_TRIM = 4,
    KL_FAT_CTRL_INIT = 5,
    KL_FAT_CTRL_STATUS = 6,
};
enum : uint8_t { KL_FAT_STA_NOINIT = 1, KL_FAT_STA_PROTECT = 4 };

// The device interface: disk results 0 ok, 1 error, 2 write-protected,
// 4 bad parameter. The device is the pointer kept in the volume record.
int kl_fat_disk_read(void *device, uint8_t *buf, uint32_t sector, uint32_t count);
int kl_fat_disk_write(void *device, const uint8_t *buf, uint32_t sector, uint32_t count);
int kl_fat_disk_ioctl(void *device, uint8_t code, void *buf);

constexpr uint32_t KL_FAT_MAX_SECTOR = 4096;

struct kl_fat_volume_t {
    void *device;
    uint8_t type;               // 0 not mounted, 1 FAT12, 2 FAT16, 3 FAT32
    uint8_t n_fats;
    uint8_t wdirty;
    uint8_t fsi_flags;          // bit 0 changed, bit 7 never write FSInfo
    uint16_t mount_id;
    uint16_t root_entries;
    uint16_t csize;             // sectors per cluster
    uint16_t ssize;             // sector size
    uint16_t *lfn;              // the shared long-name buffer
    uint32_t last_clust;
    uint32_t free_clust;
    uint32_t cdir;
    uint32_t n_fatent;          // clusters + 2
    uint32_t fsize;             // sectors per FAT
    uint32_t volbase;
    uint32_t fatbase;
    uint32_t dirbase;
    uint32_t database;
    uint32_t winsect;
    uint8_t win[KL_FAT_MAX_SECTOR];
};

enum : uint8_t { KL_FAT_FAT12 = 1, KL_FAT_FAT16 = 2, KL_FAT_FAT32 = 3 };

// Attributes.
enum : uint8_t {
    KL_FAT_AM_RDO = 0x01,
    KL_FAT_AM_HID = 0x02,
    KL_FAT_AM_SYS = 0x04,
    KL_FAT_AM_VOL = 0x08,
    KL_FAT_AM_LFN = 0x0F,
    KL_FAT_AM_DIR = 0x10,
    KL_FAT_AM_ARC = 0x20,
};

// Name-status flags.
enum : uint8_t {
    KL_FAT_NS_LOSS = 0x01,
    KL_FAT_NS_LFN = 0x02,
    KL_FAT_NS_LAST = 0x04,
    KL_FAT_NS_BODY = 0x08,
    KL_FAT_NS_EXT = 0x10,
    KL_FAT_NS_DOT = 0x20,
    KL_FAT_NS_NOLFN = 0x40,
    KL_FAT_NS_NONAME = 0x80,
};

// Open-mode bits.
enum : uint8_t {
    KL_FAT_READ = 0x01,
    KL_FAT_WRITE = 0x02,
    KL_FAT_CREATE_NEW = 0x04,
    KL_FAT_CREATE_ALWAYS = 0x08,
    KL_FAT_OPEN_ALWAYS = 0x10,
    KL_FAT_MODIFIED = 0x40,
};

// The header shared by directory cursors and open files.
struct kl_fat_obj_t {
    kl_fat_volume_t *vol;       // null: closed
    uint16_t id;
    uint8_t attr;
    uint8_t stat;
    uint32_t sclust;            // first cluster (0: root / no data)
    uint32_t objsize;
};

struct kl_fat_dir_t {
    kl_fat_obj_t obj;
    uint32_t dptr;              // offset of the current entry
    uint32_t clust;
    uint32_t sect;              // 0: end reached
    uint8_t *dir;               // current entry inside the window
    uint8_t fn[12];             // short name and name-status flags
    uint32_t blk_ofs;           // first long-name entry of the item; 0xFFFFFFFF none
};

struct kl_fat_file_t {
    kl_fat_obj_t obj;
    uint8_t flag;               // open mode
    uint8_t err;                // latched error
    uint32_t fptr;
    uint32_t clust;
    uint32_t sect;
    uint32_t dir_sect;
    uint8_t *dir_ptr;
};

// A long name in UTF-8 needs up to 3 bytes per UTF-16 unit (a surrogate
// pair gives 4 bytes for 2 units).
constexpr size_t KL_FAT_NAME_MAX = 766;

struct kl_fat_info_t {
    uint32_t fsize;
    uint16_t fdate;
    uint16_t ftime;
    uint8_t fattrib;
    char altname[13];
    char fname[KL_FAT_NAME_MAX + 1];
};

// Volume, window and chains.
uint32_t kl_fat_load_u32(const uint8_t *p);
void kl_fat_store_u32(uint8_t *p, uint32_t v);
uint16_t kl_fat_load_u16(const uint8_t *p);
void kl_fat_store_u16(uint8_t *p, uint16_t v);
int kl_fat_open_volume(kl_fat_volume_t *vol);
int kl_fat_attach_volume(kl_fat_volume_t *vol, uint8_t mode);
int kl_fat_probe_boot_sector(kl_fat_volume_t *vol, uint32_t sector);
int kl_fat_load_window(kl_fat_volume_t *vol, uint32_t sector);
int kl_fat_flush_window(kl_fat_volume_t *vol);
uint32_t kl_fat_cluster_sector(kl_fat_volume_t *vol, uint32_t clust);
uint32_t kl_fat_read_link(kl_fat_volume_t *vol, uint32_t clust);
int kl_fat_write_link(kl_fat_volume_t *vol, uint32_t clust, uint32_t value);
uint32_t kl_fat_grow_chain(kl_fat_obj_t *obj, uint32_t clust);
int kl_fat_release_chain(kl_fat_obj_t *obj, uint32_t clust, uint32_t prev);
int kl_fat_count_free(kl_fat_volume_t *vol, uint32_t *count);
int kl_fat_sync_volume(kl_fat_volume_t *vol);
int kl_fat_check_handle(kl_fat_obj_t *obj, kl_fat_volume_t **vol);
uint32_t kl_fat_start_cluster(kl_fat_volume_t *vol, const uint8_t *dir);
void kl_fat_set_start_cluster(kl_fat_volume_t *vol, uint8_t *dir, uint32_t clust);
int kl_fat_disk_status(kl_fat_volume_t *vol);

// Directories and names.
int kl_fat_dir_rewind_to(kl_fat_dir_t *dp, uint32_t ofs);
int kl_fat_dir_step(kl_fat_dir_t *dp, bool stretch);
int kl_fat_dir_next_item(kl_fat_dir_t *dp);
int kl_fat_dir_search(kl_fat_dir_t *dp);
int kl_fat_dir_add_item(kl_fat_dir_t *dp);
int kl_fat_dir_erase_item(kl_fat_dir_t *dp);
int kl_fat_walk_path(kl_fat_dir_t *dp, const char *path);
void kl_fat_entry_info(kl_fat_dir_t *dp, kl_fat_info_t *info);
int kl_fat_clear_dir_cluster(kl_fat_volume_t *vol, uint32_t clust);
uint8_t kl_fat_short_name_checksum(const uint8_t *name);
uint16_t kl_fat_unicode_to_oem(uint32_t unit, unsigned cp);
uint16_t kl_fat_oem_to_unicode(uint32_t byte, unsigned cp);
uint32_t kl_fat_unicode_upper(uint32_t unit);

// Files and path operations.
int kl_fat_open_file(kl_fat_volume_t *vol, kl_fat_file_t *fp, const char *path, uint8_t mode);
int kl_fat_read_file(kl_fat_file_t *fp, void *buf, uint32_t count, uint32_t *done);
int kl_fat_write_file(kl_fat_file_t *fp, const void *buf, uint32_t count, uint32_t *done);
int kl_fat_seek_file(kl_fat_file_t *fp, uint32_t ofs);
int kl_fat_sync_file(kl_fat_file_t *fp);
int kl_fat_close_file(kl_fat_file_t *fp);
int kl_fat_open_dir(kl_fat_volume_t *vol, kl_fat_dir_t *dp, const char *path);
int kl_fat_read_dir(kl_fat_dir_t *dp, kl_fat_info_t *info);
void kl_fat_close_dir(kl_fat_dir_t *dp);
int kl_fat_stat_path(kl_fat_volume_t *vol, const char *path, kl_fat_info_t *info);
int kl_fat_unlink_path(kl_fat_volume_t *vol, const char *path);
int kl_fat_make_dir(kl_fat_volume_t *vol, const char *path);
int kl_fat_rename_path(kl_fat_volume_t *vol, const char *old_path, const char *new_path);
int kl_fat_set_cwd(kl_fat_volume_t *vol, const char *path);
int kl_fat_get_cwd(kl_fat_volume_t *vol, char *buf, uint32_t size);

// Formatting: option bits 0x01 FAT12/16, 0x02 FAT32, 0x08 no partition table.
enum : uint8_t { KL_FAT_FORMAT_FAT = 0x01, KL_FAT_FORMAT_FAT32 = 0x02, KL_FAT_FORMAT_SFD = 0x08 };
int kl_fat_format_volume(kl_fat_volume_t *vol, uint8_t opt, uint32_t au, void *work, uint32_t len);

// Tables (fat_tables.cpp, generated).
extern const uint16_t kl_fat_cp437_table[128];
extern const uint8_t kl_fat_cp437_upper[128];
extern const uint16_t kl_fat_upper_low[];
extern const uint16_t kl_fat_upper_high[];
uint32_t kl_port_fat_time();
