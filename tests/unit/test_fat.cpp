// FAT volumes against the host's FAT tools: images the tools make and fill
// read back byte for byte, volumes Kelbo formats and fills pass the checker
// and read back the same in the tools, and a random operation mix equals a
// model of the tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Cuts the path of this source at its last /unit/, so tests/unit/test_fat.cpp leads to tests/fat.
// A relative __FILE__ makes the result depend on the working directory.
std::string fat_dir() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/unit/")) + "/fat";
}

// Takes the kelbo program from the directory of the running test binary. readlink adds no end
// mark, so one byte is held back for the 0, and a failed call gives an empty string.
std::string kelbo_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n < 0 ? 0 : n] = 0;
    std::string s = buf;
    return s.substr(0, s.rfind('/')) + "/kelbo";
}

// Runs a shell command; its status, standard output and error in *out.
int sh(const std::string &cmd, std::string *out = nullptr) {
    // The change of directory lets callers name the helper scripts without a path. The parentheses
    // make the redirection cover each command of cmd, not just the last.
    std::string full = "cd '" + fat_dir() + "' && (" + cmd + ") 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out != nullptr) *out = text;
    // A shell ended by a signal gives -1, the same as a failed popen, so a caller that compares
    // with 0 sees both as failures.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_tools() { return sh("command -v mkfs.fat && command -v mcopy && command -v fsck.fat") == 0; }

struct tmpdir_t {
    std::string path;
    tmpdir_t() {
        // mkdtemp writes the chosen name over the X letters, so the template has to be a writable
        // array and not a literal.
        char t[] = "/tmp/kelbo_fat_XXXXXX";
        path = mkdtemp(t);
    }
    // Runs on early returns too, so a failed ASSERT in a test still removes the directory.
    ~tmpdir_t() { sh("rm -rf '" + path + "'"); }
};

const char *kMtoolsEnv = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC ";

// A tree with the names FAT makes hard: 8.3, mixed case, long names with
// spaces and dots, non-ASCII names, nested directories and a file of many
// clusters. Every file has the same known modification time.
void make_tree(const std::string &dir, bool small) {
    std::string d = "'" + dir + "'";
    std::string cmd = "mkdir -p " + d + " && cd " + d +
                      " && printf 'hello\\n' > README.TXT && printf 'x' > MixedCase.Txt && mkdir -p sub/deeper"
                      " && printf 'deep' > sub/deeper/x.c";
    // The small tree stops at three files, to fit a volume of 30 clusters. The full one adds six
    // more, which gives the 9 that check_listing is told to expect.
    if (!small)
        cmd += " && head -c 300000 /dev/urandom > big.bin && printf 'abc' > 'a long file name with spaces.tar.gz'"
               " && printf 'caf' > 'café ünïcode €.txt' && printf 'jp' > '日本語のファイル.txt'"
               " && mkdir -p 'sub/Another Dir' && head -c 5000 /dev/urandom > 'sub/Another Dir/five thousand.bin'"
               " && printf '' > empty";
    // FAT keeps modification times in steps of two seconds, so an odd second would not read back
    // equal.
    cmd += " && find . -type f -exec touch -d '2021-03-04 05:06:08' {} +";
    ASSERT_EQ(sh("TZ=UTC " + cmd), 0);
}

constexpr long kTreeTime = 1614834368;  // 2021-03-04 05:06:08 UTC

// Checks a listing printed by _dump.py: every file has the tree's time.
void check_listing(const std::string &listing, int files_expected) {
    int files = 0;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        std::string line = listing.substr(pos, end - pos);
        pos = end == std::string::npos ? listing.size() : end + 1;
        // Fields are split off from the right because a path may contain spaces. The last one is
        // the time, before it comes the size from stat, and before that the listed size.
        size_t k = line.rfind(' ');
        ASSERT_NE(k, std::string::npos) << line;
        std::string rest = line.substr(0, k);
        size_t k2 = rest.rfind(' ');
        if (line.find(" f ") != std::string::npos) {
            files++;
            EXPECT_EQ(std::stol(line.substr(k + 1)), kTreeTime) << line;
            // The size as listed and as stat gives it agree.
            size_t k3 = rest.rfind(' ', k2 - 1);
            EXPECT_EQ(rest.substr(k2 + 1), rest.substr(k3 + 1, k2 - k3 - 1)) << line;
        }
    }
    EXPECT_EQ(files, files_expected) << listing;
}

// Writes a partition table whose first entry starts at sector `start`.
void write_mbr(const std::string &img, uint32_t start, uint32_t count, uint8_t type) {
    uint8_t mbr[512] = {};
    // The partition table starts at byte 446. Within an entry the type is at 4, the first sector
    // at 8 and the sector count at 12. The numbers are stored low byte first, and memcpy gives
    // that order on a little-endian host.
    uint8_t *e = mbr + 446;
    e[4] = type;
    memcpy(e + 8, &start, 4);
    memcpy(e + 12, &count, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // Opened without creating or truncating, so the image must exist already and just its first
    // 512 bytes change.
    int fd = open(img.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, mbr, 512, 0), 512);
    close(fd);
}

// The arguments become part of a shell command, so callers put quotes around paths themselves. The
// result mixes standard output and errors, which makes it usable as a failure message.
std::string run_kelbo(const std::string &args, int *status) {
    std::string out;
    *status = sh("'" + kelbo_path() + "' -X heapsize=64M " + args, &out);
    return out;
}

TEST(fatTools, ForeignImagesReadBackExactly) {
    if (!have_tools()) GTEST_SKIP() << "FAT tools missing";
    struct {
        const char *mkfs;       // options of mkfs.fat
        unsigned kib;
        unsigned ss;
        unsigned offset;        // sectors before the volume (a partition table then)
        bool ram;
    } cases[] = {
        {"-F 12 -S 512", 2048, 512, 0, true},
        {"-F 12 -S 4096 -s 1", 4096, 4096, 0, true},
        {"-F 16 -S 512", 16384, 512, 0, true},
        {"-F 16 -S 2048", 32768, 2048, 0, false},
        {"-F 32 -S 512", 40960, 512, 0, false},
        {"-F 32 -S 4096 -s 1", 307200, 4096, 0, false},
        {"-F 16 -S 1024", 16384, 1024, 2048, true},
    };
    tmpdir_t tmp;
    std::string src = tmp.path + "/src";
    make_tree(src, false);
    for (auto &c : cases) {
        SCOPED_TRACE(c.mkfs);
        std::string img = tmp.path + "/img", out = tmp.path + "/out";
        // The image and output of the previous row must go: mkfs.fat -C does not overwrite a file,
        // and leftovers in out would show up in the diff.
        sh("rm -rf '" + img + "' '" + out + "' && mkdir '" + out + "'");
        std::string target = "'" + img + "'";
        if (c.offset != 0) {
            ASSERT_EQ(sh("truncate -s " + std::to_string((uint64_t)c.offset * c.ss + c.kib * 1024ull) + " " + target), 0);
            ASSERT_EQ(sh("mkfs.fat " + std::string(c.mkfs) + " --offset " + std::to_string(c.offset) + " " + target + " " +
                         std::to_string(c.kib)), 0);
            // For the last row the count is 16384 * 1024 / 1024, or 16384 sectors, placed after
            // the 2048 sectors in front of the volume.
            write_mbr(img, c.offset, c.kib * 1024 / c.ss, 0x06);
            // mtools takes the byte offset of a volume after @@; 2048 sectors of 1024 bytes give
            // 2097152.
            target += "@@" + std::to_string((uint64_t)c.offset * c.ss);
        } else {
            ASSERT_EQ(sh("mkfs.fat -C " + std::string(c.mkfs) + " " + target + " " + std::to_string(c.kib)), 0);
        }
        std::string fill = std::string(kMtoolsEnv) + "mcopy -s -m -i " + target + " '" + src + "'/* ::/ && " + kMtoolsEnv +
                           "mcopy -i " + target + " '" + src + "/README.TXT' ::/deleted.txt && " + kMtoolsEnv +
                           "mdel -i " + target + " ::/deleted.txt";
        std::string log;
        ASSERT_EQ(sh(fill, &log), 0) << log;
        int st;
        std::string listing = run_kelbo("_dump.py '" + img + "' " + std::to_string(c.ss) + " '" + out + "'" +
                                            (c.ram ? " ram" : ""),
                                        &st);
        ASSERT_EQ(st, 0) << listing;
        check_listing(listing, 9);
        EXPECT_EQ(sh("diff -r '" + src + "' '" + out + "'", &log), 0) << log;
    }
}

// Copies the data extents of a sparse file from a byte offset on.
void copy_sparse(const std::string &from, const std::string &to, off_t offset) {
    int in = open(from.c_str(), O_RDONLY), out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    off_t size = lseek(in, 0, SEEK_END);
    // The full size is set first, so ranges that are never written stay holes and read as zeros.
    ASSERT_EQ(ftruncate(out, size - offset), 0);
    std::vector<char> buf(1 << 20);
    off_t pos = offset;
    while (pos < size) {
        // The seek fails when no data follows pos, and the rest of the file is then one hole that
        // needs no copying.
        off_t data = lseek(in, pos, SEEK_DATA);
        if (data < 0) break;
        // The end of the file counts as a hole, so this finds an end even for data that runs up to
        // the last byte.
        off_t hole = lseek(in, data, SEEK_HOLE);
        for (off_t p = data; p < hole;) {
            ssize_t n = pread(in, buf.data(), std::min<off_t>(buf.size(), hole - p), p);
            ASSERT_GT(n, 0);
            if (p >= offset) {
                ASSERT_EQ(pwrite(out, buf.data(), n, p - offset), n);
            } else if (p + n > offset) {
                ASSERT_EQ(pwrite(out, buf.data() + (offset - p), n - (offset - p), 0), n - (offset - p));
            }
            p += n;
        }
        pos = hole;
    }
    close(in);
    close(out);
}

TEST(fatTools, WrittenVolumesPassTheCheckerAndReadBack) {
    if (!have_tools()) GTEST_SKIP() << "FAT tools missing";
    // The sizes are 32 KiB, 16 MiB and 5 GiB. The last row alone expects a partition table, with
    // the volume at sector 63.
    struct {
        uint64_t bytes;
        bool small_tree;
        const char *statvfs_prefix;     // cluster size and count
        uint32_t part_start;            // 0: no partition table
    } cases[] = {
        {64 * 512, true, "(512, 512, 30,", 0},
        {16u << 20, false, "(2048, 2048, ", 0},
        {5ull << 30, false, "(32768, 32768, ", 63},
    };
    tmpdir_t tmp;
    for (auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string src = tmp.path + "/src", img = tmp.path + "/img", out = tmp.path + "/out", vol = tmp.path + "/vol";
        sh("rm -rf '" + src + "' '" + img + "' '" + out + "' '" + vol + "' && mkdir '" + out + "'");
        make_tree(src, c.small_tree);
        ASSERT_EQ(sh("truncate -s " + std::to_string(c.bytes) + " '" + img + "'"), 0);
        int st;
        std::string log = run_kelbo("_write.py '" + img + "' 512 '" + src + "'", &st);
        ASSERT_EQ(st, 0) << log;
        // The script's output has to begin with the statvfs tuple, since the prefix is matched at
        // position 0.
        EXPECT_EQ(log.rfind(c.statvfs_prefix, 0), 0u) << log;
        std::string checked = img, target = "'" + img + "'";
        if (c.part_start != 0) {
            uint8_t mbr[512];
            int fd = open(img.c_str(), O_RDONLY);
            // Reads back the table that Kelbo wrote and checks the type and the first sector of
            // entry 0.
            ASSERT_EQ(pread(fd, mbr, 512, 0), 512);
            close(fd);
            EXPECT_EQ(mbr[446 + 4], 0x0C);
            uint32_t start;
            memcpy(&start, mbr + 446 + 8, 4);
            EXPECT_EQ(start, c.part_start);
            // fsck.fat gets a file that begins with the volume itself, so the 63 * 512 = 32256
            // bytes in front are left out. The copy is sparse because the image is 5 GiB and
            // mostly empty. mtools works on the original image with an offset instead.
            copy_sparse(img, vol, (off_t)c.part_start * 512);
            checked = vol;
            target += "@@" + std::to_string(c.part_start * 512);
        }
        EXPECT_EQ(sh("fsck.fat -n '" + checked + "'", &log), 0) << log;
        // The exit status is not the sole test: the word differ in the checker's report counts as
        // a failure too.
        EXPECT_EQ(log.find("differ"), std::string::npos) << log;
        // The pattern is quoted so that it reaches mcopy unexpanded and is matched inside the
        // image.
        EXPECT_EQ(sh(std::string(kMtoolsEnv) + "mcopy -s -n -i " + target + " '::*' '" + out + "/'", &log), 0) << log;
        EXPECT_EQ(sh("diff -r '" + src + "' '" + out + "'", &log), 0) << log;
        EXPECT_EQ(sh(std::string(kMtoolsEnv) + "mdir -/ -b -i " + target + " ::/ | sort", &log), 0);
        // The small tree has no such name, so the check is left out there.
        if (!c.small_tree) EXPECT_NE(log.find("日本語のファイル.txt"), std::string::npos) << log;
    }
}

TEST(fatTools, RandomMixEqualsTheModel) {
    if (!have_tools()) GTEST_SKIP() << "FAT tools missing";
    tmpdir_t tmp;
    for (int seed : {1, 2, 3, 4}) {
        SCOPED_TRACE(seed);
        std::string ops = tmp.path + "/ops", img = tmp.path + "/img", expected, got, log;
        // One script plays both parts. Under python3 it writes the operations for the seed and
        // prints the expected result; under Kelbo it runs them on the image and prints what it
        // got. The two outputs must be equal to the byte, so a stray warning in either one fails
        // the test.
        ASSERT_EQ(sh("/usr/bin/python3 _mix.py gen " + std::to_string(seed) + " '" + ops + "'", &expected), 0) << expected;
        int st;
        got = run_kelbo("_mix.py run '" + ops + "' '" + img + "'", &st);
        ASSERT_EQ(st, 0) << got;
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sh("fsck.fat -n '" + img + "'", &log), 0) << log;
    }
}

}  // namespace
