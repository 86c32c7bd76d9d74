// machine's memory objects over a plain file standing in for the memory
// device: pages are mapped on demand, replaced pages are unmapped, a failed
// mapping leaves no page behind, and writes reach the file.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include "core/containers.h"
#include "core/exc.h"
#include "port/machine.h"
#include "testutil.h"

namespace {

// The items of a tuple of small ints.
std::vector<kl_int_t> ints_of(kl_value_t tuple) {
    size_t n;
    kl_value_t *items;
    kl_tuple_items(tuple, &n, &items);
    std::vector<kl_int_t> r;
    for (size_t i = 0; i < n; i++) r.push_back(kl_small_get(items[i]));
    return r;
}

int mapped_pages_of(const char *path) {
    FILE *f = fopen("/proc/self/maps", "r");
    char line[512];
    int n = 0;
    while (fgets(line, sizeof line, f) != nullptr)
        if (strstr(line, path) != nullptr) n++;
    fclose(f);
    return n;
}

struct device_file_t {
    char path[64];
    device_file_t() {
        strcpy(path, "/tmp/kelbo_memdev_XXXXXX");
        int fd = mkstemp(path);
        uint8_t bytes[3 * 4096];
        for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = (uint8_t)(i * 7 + i / 4096);
        EXPECT_EQ(write(fd, bytes, sizeof bytes), (ssize_t)sizeof bytes);
        close(fd);
        kl_machine_device_set(path);
    }
    ~device_file_t() {
        kl_machine_device_set("/dev/mem");
        unlink(path);
    }
    uint8_t byte_at(off_t off) {
        int fd = open(path, O_RDONLY);
        uint8_t b = 0;
        EXPECT_EQ(pread(fd, &b, 1, off), 1);
        close(fd);
        return b;
    }
};

TEST(MachineMem, ReadsAndWritesThroughPagesOfTheDevice) {
    device_file_t dev;
    kl_value_t r = run_get(
        "import machine\n"
        "a = machine.mem8[5], machine.mem16[4096 + 6], machine.mem32[2 * 4096 + 8]\n"
        "machine.mem32[4096 + 12] = 0x11223344\n"
        "machine.mem16[2] = 0x1abcd\n"
        "machine.mem8[2 * 4096 + 4095] = -1\n"
        "r = a + (machine.mem32[4096 + 12], machine.mem8[2], machine.mem8[3])\n",
        "r");
    uint32_t w = 0;
    for (int i = 3; i >= 0; i--) w = (w << 8) | ((8200 + i) * 7 + 2) % 256;
    std::vector<kl_int_t> want = {35,                                       // 5 * 7
                                  ((4102 * 7 + 1) & 0xff) | (((4103 * 7 + 1) & 0xff) << 8),
                                  (kl_int_t)w, 0x11223344, 0xcd, 0xab};
    EXPECT_EQ(ints_of(r), want);
    // Shared mappings: the writes are in the file.
    EXPECT_EQ(dev.byte_at(4096 + 12), 0x44);
    EXPECT_EQ(dev.byte_at(4096 + 15), 0x11);
    EXPECT_EQ(dev.byte_at(2 * 4096 + 4095), 0xff);
    // Only the page used last is still mapped.
    EXPECT_EQ(mapped_pages_of(dev.path), 1);
}

TEST(MachineMem, FailedMappingLeavesNoPage) {
    device_file_t dev;
    run_get("import machine\nx = machine.mem8[10]\n", "x");
    EXPECT_EQ(mapped_pages_of(dev.path), 1);
    // An offset the host refuses to map: OSError, and the old page is gone.
    kl_value_t e = raised_by([] { run_get("import machine\nx = machine.mem8[-4096]\n", "x"); });
    EXPECT_EQ(raised_type(e), &kl_type_OSError);
    EXPECT_EQ(mapped_pages_of(dev.path), 0);
    EXPECT_EQ(kl_small_get(run_get("import machine\nx = machine.mem8[10]\n", "x")), 70);
    EXPECT_EQ(mapped_pages_of(dev.path), 1);
}

TEST(MachineMem, MissingDeviceAndMisalignment) {
    kl_machine_device_set("/nonexistent/kelbo-mem");
    kl_value_t e = raised_by([] { run_get("import machine\nx = machine.mem32[8]\n", "x"); });
    EXPECT_EQ(raised_type(e), &kl_type_OSError);
    EXPECT_EQ(kl_small_get(kl_exc_value(e)), 2);
    e = raised_by([] { run_get("import machine\nx = machine.mem16[9]\n", "x"); });
    EXPECT_EQ(raised_type(e), &kl_type_ValueError);
    EXPECT_EQ(exc_arg_text(e), "address 00000009 is not aligned to 2 bytes");
    kl_machine_device_set("/dev/mem");
}

// Two threads on two pages: each access maps and uses its page under one
// lock, so no write lands on the other thread's page.
TEST(MachineMem, ThreadsOnDifferentPagesKeepTheirOwn) {
    device_file_t dev;
    kl_value_t r = run_get(
        "import machine, _thread, time\n"
        "done = []\n"
        "def worker(page):\n"
        "    bad = 0\n"
        "    for i in range(3000):\n"
        "        machine.mem32[page * 4096 + 16] = page * 100000 + i\n"
        "        if machine.mem32[page * 4096 + 16] != page * 100000 + i: bad += 1\n"
        "    done.append(bad)\n"
        "_thread.start_new_thread(worker, (1,))\n"
        "_thread.start_new_thread(worker, (2,))\n"
        "while len(done) < 2: time.sleep_ms(1)\n"
        "r = done[0] + done[1], machine.mem32[4096 + 16], machine.mem32[2 * 4096 + 16]\n",
        "r");
    std::vector<kl_int_t> want = {0, 100000 + 2999, 200000 + 2999};
    EXPECT_EQ(ints_of(r), want);
}

}  // namespace
