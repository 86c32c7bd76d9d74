// The mount table's path resolution, the block-device glue over a device
// written in Python, and the calendar helpers.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"
#include "core/stream.h"
#include "port/vfs.h"
#include "testutil.h"

namespace {

// The type is compared by address, so an exception of an OSError subclass also gives -1, which
// matches none of the expected numbers. The value is read as a small int without a check.
int os_errno_of(kl_value_t e) {
    if (raised_type(e) != &kl_type_OSError) return -1;
    return (int)kl_small_get(kl_exc_value(e));
}

// A mount table of records made here, swapped in for the duration of a test.
struct table_swap_t {
    // The roots' previous words. The member initialisers run before the constructor body, so they
    // are saved before it overwrites them.
    kl_value_t head, cur;
    table_swap_t(kl_mount_rec_t *h, kl_mount_rec_t *c) : head(kl_state.roots.mount_table), cur(kl_state.roots.mount_cur) {
        kl_state.roots.mount_table = reinterpret_cast<kl_value_t>(h);
        kl_state.roots.mount_cur = reinterpret_cast<kl_value_t>(c);
    }
    // The records sit on the test's stack, so the roots must stop pointing at them before the test
    // returns. Doing it in a destructor also covers a failing ASSERT, which returns early.
    ~table_swap_t() {
        kl_state.roots.mount_table = head;
        kl_state.roots.mount_cur = cur;
    }
};

TEST(vfsResolve, MountPointsRootAndCurrentDirectory) {
    // Each record gives its path, that path's length and the next record, so the table searched
    // below is /flash first, then /. A length that disagrees with its path would move the point
    // where the rest begins.
    kl_mount_rec_t root = {"/", 1, KL_NONE, nullptr};
    kl_mount_rec_t flash = {"/flash", 6, KL_NONE, &root};
    // Matching goes by whole path components. "/flash/a/b" loses the six characters of "/flash"
    // and leaves "/a/b", while "/flashy" shares those six but goes on without a slash, so it falls
    // to the root mount with its full text as the rest.
    struct {
        const char *path;
        kl_mount_rec_t *cur;
        kl_mount_rec_t *want;
        const char *rest;
    } cases[] = {
        {"/", nullptr, KL_VFS_ROOT, nullptr},
        {"", nullptr, KL_VFS_ROOT, nullptr},
        {"/flash", nullptr, &flash, "/"},
        {"/flash/", nullptr, &flash, "/"},
        {"/flash/a/b", nullptr, &flash, "/a/b"},
        {"/flashy", nullptr, &root, "/flashy"},
        {"/fla", nullptr, &root, "/fla"},
        {"flash/x", nullptr, &flash, "/x"},        // relative without a current mount: absolute
        {"x/y", &flash, &flash, "x/y"},            // relative with one: unchanged
        {"/flash/x", &root, &flash, "/x"},
        {"", &flash, &flash, ""},
    };
    for (auto &c : cases) {
        // Built anew for each case, so the previous current mount is back in place before the next
        // one is set.
        table_swap_t swap(&flash, c.cur);
        const char *rest = nullptr;
        kl_mount_rec_t *m = kl_vfs_resolve(c.path, &rest);
        EXPECT_EQ(m, c.want) << c.path;
        // A null want means the path is the mount root itself. As rest starts out null, this holds
        // whether the resolver clears it or leaves it alone.
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr) << c.path;
        } else {
            ASSERT_NE(rest, nullptr) << c.path;
            EXPECT_STREQ(rest, c.rest) << c.path;
        }
    }
    // Without a root mount an unmatched path is under no mount.
    table_swap_t swap(&flash, nullptr);
    // The table holds a pointer to this record, not a copy, so cutting the link here takes the
    // root mount out of the table already swapped in.
    flash.next = nullptr;
    const char *rest;
    EXPECT_EQ(kl_vfs_resolve("/other", &rest), KL_VFS_NONE);
    EXPECT_EQ(kl_vfs_path_kind("/other"), 0);
    EXPECT_EQ(kl_vfs_path_kind("/"), 0);
    // The two special results are not records and forwarding to either one raises, with a
    // different number for each: 19 under no mount, 1 at the mount root.
    EXPECT_EQ(os_errno_of(raised_by([] { kl_vfs_forward_call(KL_VFS_NONE, KLQ_stat, 0, nullptr); })), 19);
    EXPECT_EQ(os_errno_of(raised_by([] { kl_vfs_forward_call(KL_VFS_ROOT, KLQ_stat, 0, nullptr); })), 1);
}

// No table is swapped in here, so this runs on the mounts the test program has set up and needs a
// Linux host with /tmp and /proc.
TEST(vfsResolve, ObjectRestKeepsThePathType) {
    kl_value_t rest;
    kl_mount_rec_t *m = kl_vfs_resolve_obj(kl_bytes_make("/tmp", 4), &rest);
    ASSERT_NE(m, KL_VFS_ROOT);
    EXPECT_TRUE(kl_is_bytes(rest));
    m = kl_vfs_resolve_obj(kl_str_make("/tmp", 4), &rest);
    EXPECT_TRUE(kl_is_str(rest));
    EXPECT_EQ(kl_vfs_resolve_obj(kl_str_make("/", 1), &rest), KL_VFS_ROOT);
    EXPECT_EQ(rest, KL_NULL);
    // The host root answers the import probe through its protocol entry.
    EXPECT_EQ(kl_vfs_path_kind("/tmp"), 1);
    // The kinds are 1 for a directory, 2 for a file and 0 for a path that does not exist.
    EXPECT_EQ(kl_vfs_path_kind("/proc/self/status"), 2);
    EXPECT_EQ(kl_vfs_path_kind("/surely/not/here"), 0);
}

// A block device in Python: 4 blocks of 16 bytes, keeping every buffer it is
// handed, so that later use of a kept buffer shows whether it stayed valid.
const char *blockdev_src =
    "class Dev:\n"
    "    def __init__(self, with_ioctl, with_write):\n"
    "        self.data = bytearray(range(64))\n"
    "        self.kept = []\n"
    "        self.calls = []\n"
    "        if with_ioctl:\n"
    "            self.ioctl = lambda op, arg: (self.calls.append(('ioctl', op, arg)), op * 100 + arg)[1]\n"
    "        if with_write:\n"
    "            self.writeblocks = self._write\n"
    "    def readblocks(self, block, buf, offset=0):\n"
    "        self.kept.append(buf)\n"
    "        start = block * 16 + offset\n"
    "        buf[:] = self.data[start:start + len(buf)]\n"
    "        if offset == 5:\n"
    "            return 9\n"
    "    def _write(self, block, buf, offset=0):\n"
    "        self.kept.append(buf)\n"
    "        start = block * 16 + offset\n"
    "        self.data[start:start + len(buf)] = buf\n"
    "    def sync(self):\n"
    "        self.calls.append('sync')\n"
    "    def count(self):\n"
    "        return 4\n"
    "def make(a, b):\n"
    "    return Dev(a, b)\n"
    "def kept_sum(dev):\n"
    "    return sum(sum(b) for b in dev.kept)\n";

// The flags decide whether the instance has an ioctl or a writeblocks attribute at all, so binding
// meets a device that really lacks the method.
kl_value_t make_dev(bool ioctl, bool write) {
    kl_value_t make = run_get(blockdev_src, "make");
    return kl_invoke2(make, ioctl ? KL_TRUE : KL_FALSE, write ? KL_TRUE : KL_FALSE);
}

// The body runs inside raised_by, so a Python exception from the device ends up in e and fails the
// last check. A failing ASSERT leaves only the lambda.
TEST(vfsBlockdev, ReadWriteThroughPythonDevice) {
    kl_value_t e = raised_by([] {
        kl_value_t dev = make_dev(false, true);
        kl_blockdev_t bdev = {};
        // The block size turns block counts into bytes: two blocks of 16 fill the 32 bytes of buf.
        bdev.block_size = 16;
        kl_blockdev_bind(&bdev, dev);
        EXPECT_EQ(bdev.flags & KL_BLOCKDEV_HAS_IOCTL, 0);
        uint8_t buf[32];
        memset(buf, 0xEE, sizeof(buf));
        EXPECT_EQ(kl_blockdev_read(&bdev, 1, 2, buf), 0);
        // The device's data is 0 to 63 and block 1 starts at byte 16, so byte i reads as 16 + i.
        for (int i = 0; i < 32; i++) ASSERT_EQ(buf[i], 16 + i);
        uint8_t small[4] = {};
        // The device returns 9 for offset 5 only, after filling the buffer, so both the result and
        // the data come through. For other offsets it returns None, which reads as 0.
        EXPECT_EQ(kl_blockdev_read_at(&bdev, 0, 5, 4, small), 9);
        EXPECT_EQ(small[0], 5);
        EXPECT_EQ(kl_blockdev_read_at(&bdev, 2, 1, 4, small), 0);
        // Block 2, offset 1, fourth byte: 2 * 16 + 1 + 3 = 36.
        EXPECT_EQ(small[3], 36);
        uint8_t out[16];
        for (int i = 0; i < 16; i++) out[i] = (uint8_t)(200 + i);
        EXPECT_EQ(kl_blockdev_write(&bdev, 3, 1, out), 0);
        // Puts 200 and 201 at bytes 2 and 3 of block 0, so the read of its first four bytes below
        // gives 0, 1, 200, 201.
        EXPECT_EQ(kl_blockdev_write_at(&bdev, 0, 2, 2, out), 0);
        memset(buf, 0, sizeof(buf));
        kl_blockdev_read(&bdev, 3, 1, buf);
        EXPECT_EQ(buf[15], 215);
        kl_blockdev_read_at(&bdev, 0, 0, 4, small);
        EXPECT_EQ(small[1], 1);
        EXPECT_EQ(small[2], 200);
        EXPECT_EQ(small[3], 201);
        // The buffers the device kept are its own: overwriting ours changes
        // nothing it holds.
        kl_value_t before = kl_invoke1(run_get(blockdev_src, "kept_sum"), dev);
        // If a kept buffer still shared memory with these arrays, clearing them would lower the
        // second sum.
        memset(buf, 0, sizeof(buf));
        memset(out, 0, sizeof(out));
        memset(small, 0, sizeof(small));
        kl_value_t after = kl_invoke1(run_get(blockdev_src, "kept_sum"), dev);
        // Compares the value words directly, which works because sums this small are small ints.
        EXPECT_EQ(before, after);
        // Without ioctl: sync calls sync(), block count calls count().
        EXPECT_EQ(kl_blockdev_control(&bdev, KL_BLOCKDEV_SYNC, 0), KL_NONE);
        EXPECT_EQ(kl_blockdev_control(&bdev, KL_BLOCKDEV_BLOCK_COUNT, 0), kl_small(4));
        EXPECT_EQ(kl_blockdev_control(&bdev, KL_BLOCKDEV_BLOCK_SIZE, 0), KL_NONE);
    });
    EXPECT_EQ(e, KL_NULL);
}

TEST(vfsBlockdev, IoctlAndReadOnlyDevice) {
    kl_value_t e = raised_by([] {
        kl_blockdev_t bdev = {};
        bdev.block_size = 16;
        kl_blockdev_bind(&bdev, make_dev(true, false));
        EXPECT_NE(bdev.flags & KL_BLOCKDEV_HAS_IOCTL, 0);
        // The device's ioctl returns op * 100 + arg, so 603 shows that operation 6 arrived with
        // argument 3.
        EXPECT_EQ(kl_blockdev_control(&bdev, KL_BLOCKDEV_BLOCK_ERASE, 3), kl_small(603));
        uint8_t buf[16] = {};
        // A missing writeblocks is reported as a negative return value, not raised, so e stays
        // KL_NULL.
        EXPECT_EQ(kl_blockdev_write(&bdev, 0, 1, buf), -30);
        EXPECT_EQ(kl_blockdev_write_at(&bdev, 0, 0, 4, buf), -30);
    });
    EXPECT_EQ(e, KL_NULL);
    // A device without readblocks cannot be bound.
    e = raised_by([] {
        kl_blockdev_t bdev = {};
        kl_blockdev_bind(&bdev, kl_small(3));
    });
    EXPECT_EQ(raised_type(e), &kl_type_AttributeError);
}

TEST(vfsCalendar, LeapYearsYearDaysAndSeconds) {
    EXPECT_TRUE(kl_calendar_is_leap(2000));
    EXPECT_TRUE(kl_calendar_is_leap(2024));
    EXPECT_FALSE(kl_calendar_is_leap(1900));
    EXPECT_FALSE(kl_calendar_is_leap(2023));
    EXPECT_EQ(kl_calendar_year_day(2023, 1, 1), 1u);
    // 31 + 28 + 1 = 60; the leap day makes it 61 in 2024.
    EXPECT_EQ(kl_calendar_year_day(2023, 3, 1), 60u);
    EXPECT_EQ(kl_calendar_year_day(2024, 3, 1), 61u);
    EXPECT_EQ(kl_calendar_year_day(2024, 12, 31), 366u);
    struct {
        unsigned y, mo, d, h, mi, s;
        int64_t unix_time;      // the same instant since 1970
    } cases[] = {
        {2000, 1, 1, 0, 0, 0, 946684800},
        {2000, 3, 1, 0, 0, 0, 946684800 + 60 * 86400},
        {2001, 1, 1, 0, 0, 0, 946684800 + 366 * 86400},
        {1980, 1, 1, 0, 0, 0, 315532800},
        {1999, 12, 31, 23, 59, 59, 946684799},
        {1996, 2, 29, 12, 0, 0, 825595200},
        {2100, 3, 1, 0, 0, 0, 4107542400},
        {2038, 1, 19, 3, 14, 8, 2147483648},
    };
    for (auto &c : cases) {
        kl_uint_t s = kl_calendar_seconds_2000(c.y, c.mo, c.d, c.h, c.mi, c.s);
        // Dates before 2000 rely on unsigned wraparound. One second before 2000 is the largest
        // kl_uint_t, and adding 946684800 wraps it round to 946684799.
        EXPECT_EQ((int64_t)(s + 946684800u), c.unix_time) << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(vfsRandom, FillsLargeBuffers) {
    // More than one getrandom call may return: the whole buffer is filled.
    static uint8_t buf[1 << 20];
    memset(buf, 0, sizeof(buf));
    kl_port_random_fill(sizeof(buf), buf);
    // Bytes never written stay zero from the memset, so a gap shows as a long run of zeros. Eight
    // zeros in a row among 2^20 random bytes have a chance of about 2^-44, so the limit hardly
    // ever fails by accident.
    size_t zero_run = 0, longest = 0;
    for (size_t i = 0; i < sizeof(buf); i++) {
        zero_run = buf[i] == 0 ? zero_run + 1 : 0;
        if (zero_run > longest) longest = zero_run;
    }
    EXPECT_LT(longest, 8u);
    // The tail in particular.
    bool tail_set = false;
    for (size_t i = sizeof(buf) - 64; i < sizeof(buf); i++) tail_set |= buf[i] != 0;
    EXPECT_TRUE(tail_set);
}

}  // namespace
