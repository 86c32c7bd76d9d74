// Damaged flash-volume images: mount, list the tree, read every file and
// make one change. The engine may refuse (an error code) but must not crash,
// hang or read or write outside its buffers.
#include <cstdint>
#include <cstring>
#include <vector>
#include "storage/lfs1.h"
#include "storage/lfs2.h"

namespace {

// Fills a RAM image from the fuzz input and drives one of two filesystem engines over it through
// the same four device callbacks. The entry point takes the geometry and options from the first
// byte, copies the remaining bytes into the image and attaches an engine. It then walks the tree,
// optionally makes a change and walks again. An image_t reaches the callbacks as the
// configuration's context, and its ops counter limits programs and erases over the whole input,
// while the walks limit themselves by a shared budget.
struct image_t {
    std::vector<uint8_t> data;
    uint32_t block_size;
    long ops;
};

// The device callbacks of either engine's configuration.
template <typename C>
int img_read(const C *c, uint32_t block, uint32_t off, void *buf, uint32_t size) {
    // Block and offset are not checked here, so the engine has to keep each request inside
    // block_count blocks.
    image_t *im = static_cast<image_t *>(c->context);
    memcpy(buf, &im->data[(size_t)block * im->block_size + off], size);
    return 0;
}
template <typename C>
int img_prog(const C *c, uint32_t block, uint32_t off, const void *buf, uint32_t size) {
    image_t *im = static_cast<image_t *>(c->context);
    // Programs and erases share this counter, and reads do not count. From the 4001st such
    // operation on, each one fails with an I/O error, so an engine that keeps rewriting damaged
    // blocks gets an error to stop on.
    if (++im->ops > 4000) return KL_LFS_ERR_IO;
    // Bytes are replaced outright, whether or not the block was erased before.
    memcpy(&im->data[(size_t)block * im->block_size + off], buf, size);
    return 0;
}
template <typename C>
int img_erase(const C *c, uint32_t block) {
    image_t *im = static_cast<image_t *>(c->context);
    if (++im->ops > 4000) return KL_LFS_ERR_IO;
    memset(&im->data[(size_t)block * im->block_size], 0xff, im->block_size);
    return 0;
}
template <typename C>
int img_sync(const C *) {
    return 0;
}

// Lists a directory depth first and reads its files. The budget is shared by the whole recursion
// and each read_dir attempt costs one, so directories that link back to each other still come to
// an end.
void walk(kl_lfs2_t *lfs, const char *path, int depth, int *budget, uint32_t cache_size) {
    kl_lfs2_dir_t dir;
    if (kl_lfs2_open_dir(lfs, &dir, path) != 0) return;
    kl_lfs2_info_t info;
    while (--*budget > 0 && kl_lfs2_read_dir(lfs, &dir, &info) == 1) {
        if (strlen(info.name) > 255) __builtin_trap();
        // Following these two would walk the same directories again.
        if (!strcmp(info.name, ".") || !strcmp(info.name, "..")) continue;
        char child[512];
        size_t n = strlen(path);
        // The 2 covers the slash and the terminator: a 300-byte path takes a name of 210 bytes
        // (512 in all), and one of 211 is skipped.
        if (n + strlen(info.name) + 2 > sizeof(child)) continue;
        memcpy(child, path, n);
        child[n] = '/';
        strcpy(child + n + 1, info.name);
        if (info.type == 2) {
            if (depth < 6) walk(lfs, child, depth + 1, budget, cache_size);
            continue;
        }
        // The engine works in this buffer while the file is open, so it must be cache_size bytes
        // long and outlive the close.
        std::vector<uint8_t> cache(cache_size);
        kl_lfs2_file_config_t fcfg = {cache.data(), nullptr, 0};
        kl_lfs2_file_t file;
        if (kl_lfs2_open_file(lfs, &file, child, KL_LFS_O_RDONLY, &fcfg) != 0) continue;
        uint8_t buf[300];
        // At most 64 reads of 300 bytes, 19200 in all, so a damaged file size cannot keep the loop
        // going.
        for (int i = 0; i < 64 && kl_lfs2_read_file(lfs, &file, buf, sizeof(buf)) > 0; i++) {
        }
        kl_lfs2_close_file(lfs, &file);
    }
    kl_lfs2_close_dir(lfs, &dir);
}



// The version-1 counterpart of walk, with that engine's own directory type value and a fixed file
// cache of 16 bytes, the read and program size set in run_v1.
void walk1(kl_lfs1_t *lfs, const char *path, int depth, int *budget) {
    kl_lfs1_dir_t dir;
    if (kl_lfs1_open_dir(lfs, &dir, path) != 0) return;
    kl_lfs1_info_t info;
    while (--*budget > 0 && kl_lfs1_read_dir(lfs, &dir, &info) == 1) {
        if (!strcmp(info.name, ".") || !strcmp(info.name, "..")) continue;
        char child[512];
        size_t n = strlen(path);
        if (n + strlen(info.name) + 2 > sizeof(child)) continue;
        memcpy(child, path, n);
        child[n] = '/';
        strcpy(child + n + 1, info.name);
        if (info.type == 0x22) {
            if (depth < 6) walk1(lfs, child, depth + 1, budget);
            continue;
        }
        uint8_t cache[16];
        kl_lfs1_file_t file;
        if (kl_lfs1_open_file(lfs, &file, child, 1, cache) != 0) continue;
        uint8_t buf[300];
        for (int i = 0; i < 64 && kl_lfs1_read_file(lfs, &file, buf, sizeof(buf)) > 0; i++) {
        }
        kl_lfs1_close_file(lfs, &file);
    }
    kl_lfs1_close_dir(lfs, &dir);
}

// The same over the version-1 engine.
void run_v1(image_t &im, const uint8_t *data, size_t size) {
    uint8_t rbuf[16], pbuf[16], lbuf[8];
    kl_lfs1_config_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.context = &im;
    cfg.read = img_read<kl_lfs1_config_t>;
    cfg.prog = img_prog<kl_lfs1_config_t>;
    cfg.erase = img_erase<kl_lfs1_config_t>;
    cfg.sync = img_sync<kl_lfs1_config_t>;
    cfg.read_size = 16;
    cfg.prog_size = 16;
    cfg.block_size = im.block_size;
    cfg.block_count = (uint32_t)(im.data.size() / im.block_size);
    // 64 blocks at one bit each fill the 8 bytes of lbuf, and the image never has more than 64
    // blocks.
    cfg.lookahead = 64;
    cfg.read_buffer = rbuf;
    cfg.prog_buffer = pbuf;
    cfg.lookahead_buffer = lbuf;
    kl_lfs1_t lfs;
    if (kl_lfs1_attach(&lfs, &cfg) != 0) return;
    int budget = 2000;
    walk1(&lfs, "/", 0, &budget);
    // Results of the two calls are ignored because a damaged volume may refuse them; the write
    // happens only if the open succeeds.
    if (data[0] & 8) {
        kl_lfs1_make_dir(&lfs, "/fz");
        kl_lfs1_rename_entry(&lfs, "/fz", "/fy");
        uint8_t cache[16];
        kl_lfs1_file_t file;
        if (kl_lfs1_open_file(&lfs, &file, "/fy/new", 0x502, cache) == 0) {
            kl_lfs1_write_file(&lfs, &file, data, (uint32_t)(size < 3000 ? size : 3000));
            kl_lfs1_close_file(&lfs, &file);
        }
        budget = 2000;
        walk1(&lfs, "/", 0, &budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t sizes[4] = {128, 256, 512, 1024};
    image_t im;
    im.block_size = sizes[data[0] & 3];
    im.ops = 0;
    // Rounds up to whole blocks, then clamps to 4 through 64. With 128-byte blocks, 300 input
    // bytes leave 299 for the image: 3 blocks, raised to 4.
    size_t blocks = (size - 1 + im.block_size - 1) / im.block_size;
    if (blocks < 4) blocks = 4;
    if (blocks > 64) blocks = 64;
    // What the input does not cover stays 0xff, the value img_erase writes.
    im.data.assign(blocks * im.block_size, 0xff);
    memcpy(im.data.data(), data + 1, size - 1 < im.data.size() ? size - 1 : im.data.size());
    if (data[0] & 16) {
        run_v1(im, data, size);
        return 0;
    }
    uint8_t rbuf[64], pbuf[64], lbuf[8];
    kl_lfs2_config_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.context = &im;
    cfg.read = img_read<kl_lfs2_config_t>;
    cfg.prog = img_prog<kl_lfs2_config_t>;
    cfg.erase = img_erase<kl_lfs2_config_t>;
    cfg.sync = img_sync<kl_lfs2_config_t>;
    cfg.read_size = 16;
    cfg.prog_size = 16;
    cfg.block_size = im.block_size;
    cfg.block_count = (uint32_t)blocks;
    cfg.block_cycles = (data[0] & 4) ? 5 : -1;
    // Must equal the size of rbuf and pbuf; the file caches are sized from it too.
    cfg.cache_size = 64;
    cfg.lookahead_size = 8;
    cfg.read_buffer = rbuf;
    cfg.prog_buffer = pbuf;
    cfg.lookahead_buffer = lbuf;
    kl_lfs2_t lfs;
    if (kl_lfs2_attach(&lfs, &cfg) != 0) return 0;
    int budget = 2000;
    walk(&lfs, "/", 0, &budget, cfg.cache_size);
    if (data[0] & 8) {
        kl_lfs2_make_dir(&lfs, "/fz");
        kl_lfs2_rename_entry(&lfs, "/fz", "/fy");
        std::vector<uint8_t> cache(cfg.cache_size);
        kl_lfs2_file_config_t fcfg = {cache.data(), nullptr, 0};
        kl_lfs2_file_t file;
        if (kl_lfs2_open_file(&lfs, &file, "/fy/new", 0x502, &fcfg) == 0) {
            kl_lfs2_write_file(&lfs, &file, data, (uint32_t)(size < 3000 ? size : 3000));
            kl_lfs2_close_file(&lfs, &file);
        }
        budget = 2000;
        walk(&lfs, "/", 0, &budget, cfg.cache_size);
    }
    return 0;
}
