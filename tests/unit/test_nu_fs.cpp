// Drive-letter file layer over a counting fake driver.
#include "tests/unit/nu_testutil.h"

// Stands in for a drive that is not ready, so that opening a file on it fails before any path is
// looked up.
static bool ready_false(nu_fs_drv_t *) { return false; }

TEST_F(NuTest, DriversByLetter) {
    fake_drive_t a, b, c;
    fake_drive_setup(&a, 'A', 0);
    fake_drive_setup(&b, 'B', 0);
    fake_drive_setup(&c, 'A', 0);  // registered last: wins for A
    char letters[8];
    // A letter is listed once for each driver registered under it, so A appears twice although
    // only one of the two is found by nu_fs_get_drv().
    EXPECT_STREQ(nu_fs_get_letters(letters), "ABA");
    EXPECT_EQ(nu_fs_get_drv('A'), &c.drv);
    EXPECT_EQ(nu_fs_get_drv('Z'), nullptr);
    EXPECT_TRUE(nu_fs_is_ready('A'));
    EXPECT_FALSE(nu_fs_is_ready('Z'));
    b.drv.ready_cb = ready_false;
    nu_fs_file_t f;
    EXPECT_EQ(nu_fs_file_open(&f, "B:/x", NU_FS_MODE_RD), NU_FS_RES_HW_ERR);
    // Each failure has its own code: no driver for the letter, no path, and below a driver that
    // could not open the file.
    EXPECT_EQ(nu_fs_file_open(&f, "Z:/x", NU_FS_MODE_RD), NU_FS_RES_NOT_EX);
    EXPECT_EQ(nu_fs_file_open(&f, nullptr, NU_FS_MODE_RD), NU_FS_RES_INV_PARAM);
    EXPECT_EQ(nu_fs_file_open(&f, "A:/missing", NU_FS_MODE_RD), NU_FS_RES_UNKNOWN);
    // The driver sees the path without its drive letter and colon.
    c.files["/there"] = "data";
    ASSERT_EQ(nu_fs_file_open(&f, "A:/there", NU_FS_MODE_RD), NU_FS_RES_OK);
    char buf[8] = {};
    uint32_t br;
    EXPECT_EQ(nu_fs_file_read(&f, buf, 8, &br), NU_FS_RES_OK);
    // Asking for 8 bytes of a 4-byte file is no error; br tells how many came.
    EXPECT_EQ(br, 4u);
    EXPECT_EQ(nu_fs_file_close(&f), NU_FS_RES_OK);
    EXPECT_EQ(c.closes, 1);
    // A closed file is refused, so the driver's close is not called twice for one handle.
    EXPECT_EQ(nu_fs_file_close(&f), NU_FS_RES_INV_PARAM);
}

TEST_F(NuTest, ReadCache) {
    fake_drive_t d;
    fake_drive_setup(&d, 'C', 16);
    std::string content;
    // 40 bytes are two and a half times the 16-byte cache, so the last fill is a short one.
    for (int i = 0; i < 40; i++) content += (char)('a' + i % 26);
    d.files["/f"] = content;
    nu_fs_file_t f;
    ASSERT_EQ(nu_fs_file_open(&f, "C:/f", NU_FS_MODE_RD), NU_FS_RES_OK);
    std::string got;
    for (int i = 0; i < 10; i++) {
        char buf[4];
        uint32_t br;
        ASSERT_EQ(nu_fs_file_read(&f, buf, 4, &br), NU_FS_RES_OK);
        got.append(buf, br);
    }
    EXPECT_EQ(got, content);
    // The fills bring 16, 16 and 8 bytes, while the test makes ten reads of 4.
    EXPECT_EQ(d.reads, 3);  // one per 16 bytes
    EXPECT_EQ(d.seeks, 0);  // each read goes on where the driver stands
    uint32_t pos;
    int seeks = d.seeks;
    // The last fill holds bytes 32 to 39, so moving to 35 needs no driver call.
    EXPECT_EQ(nu_fs_file_seek(&f, 35, NU_FS_SEEK_SET), NU_FS_RES_OK);  // inside the cached range
    EXPECT_EQ(d.seeks, seeks);
    EXPECT_EQ(nu_fs_file_tell(&f, &pos), NU_FS_RES_OK);
    EXPECT_EQ(pos, 35u);
    char big[100];
    uint32_t br;
    nu_fs_file_seek(&f, 0, NU_FS_SEEK_SET);
    int reads = d.reads;
    EXPECT_EQ(nu_fs_file_read(&f, big, 100, &br), NU_FS_RES_OK);  // larger than the cache: straight through
    EXPECT_EQ(br, 40u);
    EXPECT_EQ(d.reads, reads + 1);
    EXPECT_EQ(memcmp(big, content.data(), 40), 0);
    // A read straight through leaves the driver where the next one starts.
    nu_fs_file_seek(&f, 0, NU_FS_SEEK_SET);
    seeks = d.seeks;
    EXPECT_EQ(nu_fs_file_read(&f, big, 20, &br), NU_FS_RES_OK);
    EXPECT_EQ(nu_fs_file_read(&f, big + 20, 4, &br), NU_FS_RES_OK);
    // The one seek goes back to 0. The second read starts at 20, just where the first left the
    // driver.
    EXPECT_EQ(d.seeks, seeks + 1);
    EXPECT_EQ(memcmp(big, content.data(), 24), 0);
    EXPECT_EQ(nu_fs_file_seek(&f, 0, NU_FS_SEEK_END), NU_FS_RES_OK);
    nu_fs_file_tell(&f, &pos);
    EXPECT_EQ(pos, 40u);

    // A write drops the cached bytes it may have changed.
    nu_fs_file_seek(&f, 0, NU_FS_SEEK_SET);
    char b4[4];
    // Brings the start of the file into the cache, so that the write below has old bytes to drop.
    nu_fs_file_read(&f, b4, 4, &br);
    nu_fs_file_seek(&f, 0, NU_FS_SEEK_SET);
    uint32_t bw;
    EXPECT_EQ(nu_fs_file_write(&f, "XYZW", 4, &bw), NU_FS_RES_OK);
    EXPECT_EQ(bw, 4u);
    nu_fs_file_seek(&f, 0, NU_FS_SEEK_SET);
    nu_fs_file_read(&f, b4, 4, &br);
    EXPECT_EQ(std::string(b4, 4), "XYZW");

    // A failed driver read reports no bytes.
    d.fail_reads = true;
    // Byte 20 lies outside the 16 bytes cached from the start, so the read has to reach the
    // failing driver.
    nu_fs_file_seek(&f, 20, NU_FS_SEEK_SET);
    // Set to 77 so that the 0 checked below must come from the call.
    br = 77;
    EXPECT_EQ(nu_fs_file_read(&f, b4, 4, &br), NU_FS_RES_HW_ERR);
    EXPECT_EQ(br, 0u);
    // Where the driver stands is then unknown: the next read seeks again.
    d.fail_reads = false;
    seeks = d.seeks;
    EXPECT_EQ(nu_fs_file_read(&f, b4, 4, &br), NU_FS_RES_OK);
    // The failed read left the file's position at 20, and the earlier write touched only bytes 0
    // to 3, so the original content is expected.
    EXPECT_EQ(std::string(b4, br), content.substr(20, 4));
    EXPECT_EQ(d.seeks, seeks + 1);
    nu_fs_file_close(&f);
}

TEST_F(NuTest, MemoryFile) {
    fake_drive_t d;
    fake_drive_setup(&d, 'M', NU_FS_CACHE_FROM_BUFFER);
    d.drv.close_cb = [](nu_fs_drv_t *, void *) { return NU_FS_RES_OK; };  // the handle is the file record
    const char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    nu_fs_path_ex_t ex;
    // The size goes along because data has no terminating zero.
    nu_fs_make_path_from_buffer(&ex, 'M', data, sizeof data);
    nu_fs_file_t f;
    ASSERT_EQ(nu_fs_file_open(&f, ex.path, NU_FS_MODE_RD), NU_FS_RES_OK);
    char buf[64];
    uint32_t br, total = 0;
    for (int i = 0; i < 4; i++) {
        // Reads of 7 from 10 bytes bring 7, 3, 0 and 0: reading at the end succeeds with no bytes.
        ASSERT_EQ(nu_fs_file_read(&f, buf + total, 7, &br), NU_FS_RES_OK);
        total += br;
    }
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(memcmp(buf, data, 10), 0);
    EXPECT_EQ(nu_fs_file_seek(&f, 0, NU_FS_SEEK_END), NU_FS_RES_OK);
    uint32_t pos;
    nu_fs_file_tell(&f, &pos);
    EXPECT_EQ(pos, 10u);
    nu_fs_file_seek(&f, 8, NU_FS_SEEK_SET);
    nu_fs_file_read(&f, buf, 64, &br);
    EXPECT_EQ(br, 2u);
    EXPECT_EQ(d.reads + d.seeks + d.opens, 0);  // the driver is never asked
    nu_fs_file_close(&f);
}

// Counts the calls of dir_read(), which has no other memory of its place. A test sets it to 0
// before reading.
static int dir_entries;
// The handle 1 is only a non-null mark; dir_read() ignores it, and it must not be dereferenced.
static void *dir_open(nu_fs_drv_t *, const char *path) { return strcmp(path, "/d") == 0 ? (void *)1 : nullptr; }
static nu_fs_res_t dir_read(nu_fs_drv_t *, void *, char *fn, uint32_t len) {
    // Gives "e0" and "e1", then an empty name, with the result still OK.
    snprintf(fn, len, dir_entries < 2 ? "e%d" : "", dir_entries);
    dir_entries++;
    return NU_FS_RES_OK;
}

TEST_F(NuTest, DirectoriesAndPaths) {
    fake_drive_t d;
    fake_drive_setup(&d, 'D', 0);
    nu_fs_dir_t dir;
    // The driver's directory callbacks are still unset. The test adds them one at a time, and each
    // call without its callback reports NOT_IMP.
    EXPECT_EQ(nu_fs_dir_open(&dir, "D:/d"), NU_FS_RES_NOT_IMP);
    d.drv.dir_open_cb = dir_open;
    EXPECT_EQ(nu_fs_dir_open(&dir, "D:/e"), NU_FS_RES_UNKNOWN);
    ASSERT_EQ(nu_fs_dir_open(&dir, "D:/d"), NU_FS_RES_OK);
    char fn[16];
    EXPECT_EQ(nu_fs_dir_read(&dir, fn, sizeof fn), NU_FS_RES_NOT_IMP);
    // fn was never initialised, so the empty name must have been written by the call that failed.
    EXPECT_STREQ(fn, "");
    d.drv.dir_read_cb = dir_read;
    dir_entries = 0;
    nu_fs_dir_read(&dir, fn, sizeof fn);
    EXPECT_STREQ(fn, "e0");
    EXPECT_EQ(nu_fs_dir_read(&dir, fn, 0), NU_FS_RES_INV_PARAM);
    EXPECT_EQ(nu_fs_dir_close(&dir), NU_FS_RES_NOT_IMP);

    EXPECT_STREQ(nu_fs_get_ext("D:/dir/file.png"), "png");
    // A dot in a directory's name does not start an extension.
    EXPECT_STREQ(nu_fs_get_ext("D:/dir.d/file"), "");
    EXPECT_STREQ(nu_fs_get_ext("noext"), "");
    // nu_fs_up() shortens the path in place, so it needs a writable array and not a literal. A
    // slash at the end does not count as a level.
    char p1[] = "a/b/";
    EXPECT_STREQ(nu_fs_up(p1), "a");
    char p2[] = "a/b/c";
    EXPECT_STREQ(nu_fs_up(p2), "a/b");
    EXPECT_STREQ(nu_fs_get_last("a/b"), "b");
    // Unlike nu_fs_up(), this keeps a slash at the end as part of the last name.
    EXPECT_STREQ(nu_fs_get_last("a/b/"), "b/");
    EXPECT_STREQ(nu_fs_get_last("plain"), "plain");
}
