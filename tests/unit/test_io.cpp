// Streams: the protocol loops over a scripted C stream, the in-memory
// streams' seek and write rules, the POSIX-style wrappers, IOBase through
// Python classes, the host file system object and the source reader.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "compiler/reader.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "core/stream.h"
#include "testutil.h"

namespace {

// ---------------------------------------------------------------------------
// A scripted stream: each read call hands out at most `chunk` bytes of its
// text; after `block_after` bytes it reports would-block once.

struct script_stream_t {
    // The header comes first so that an object value can be viewed as a script_stream_t through
    // kl_ptr.
    kl_objhead_t base;
    const char *text;
    // pos and block_after are both byte offsets into text, and SIZE_MAX in block_after means that
    // no would-block is pending.
    size_t len, pos, chunk, block_after;
    size_t calls;
};

// Takes the smallest of four limits: the text left, the caller's size, the chunk, and the distance
// to the blocking point. At the end of the text the count is 0, which the protocol loops take as
// end of stream. err is written only on the would-block path, so the caller's value survives a
// normal read.
kl_uint_t script_read(kl_value_t obj, void *buf, kl_uint_t size, int *err) {
    script_stream_t *s = kl_ptr<script_stream_t>(obj);
    s->calls++;
    // The test is for equality, which is enough because the clipping further down never lets pos
    // step over block_after.
    if (s->pos == s->block_after) {
        // Disarmed before reporting, so the next call carries on from the same position instead of
        // blocking forever.
        s->block_after = SIZE_MAX;
        *err = KL_EAGAIN;
        return KL_STREAM_ERROR;
    }
    size_t n = s->len - s->pos;
    if (n > size) n = size;
    if (n > s->chunk) n = s->chunk;
    // Cuts the read so that it ends exactly at the blocking point. With chunk 3 and block_after 4
    // the calls give 3 bytes, then 1, then KL_EAGAIN.
    if (s->block_after != SIZE_MAX && s->pos + n > s->block_after) n = s->block_after - s->pos;
    memcpy(buf, s->text + s->pos, n);
    s->pos += n;
    return n;
}

// The two null slots are write and ioctl, so writes and seeks on these streams must be refused.
// The last field separates the text stream from the binary one, and it decides whether sizes count
// characters or bytes.
constinit const kl_stream_ops_t script_text_ops = {script_read, nullptr, nullptr, 1};
constinit const kl_stream_ops_t script_bin_ops = {script_read, nullptr, nullptr, 0};
KL_TYPE(script_text_type, KLQ_object, 0, (protocol, &script_text_ops));
KL_TYPE(script_bin_type, KLQ_object, 0, (protocol, &script_bin_ops));

// Only the pointer to the text is kept, so the text must outlive the stream; the tests pass string
// literals. The length comes from strlen, so a script cannot contain a zero byte. pos and calls
// are not set here and rely on kl_new_instance handing out zeroed storage.
kl_value_t script_make(const kl_type_t *t, const char *text, size_t chunk, size_t block_after = SIZE_MAX) {
    kl_value_t v = kl_new_instance(sizeof(script_stream_t), t);
    script_stream_t *s = kl_ptr<script_stream_t>(v);
    s->text = text;
    s->len = strlen(text);
    s->chunk = chunk;
    s->block_after = block_after;
    return v;
}

// Copies by the stored length rather than up to a terminator. It serves bytes results as well as
// strings, since binary reads are checked through it too.
std::string text_of(kl_value_t v) {
    size_t len;
    const uint8_t *d = kl_str_data(v, &len);
    return std::string(reinterpret_cast<const char *>(d), len);
}

// Calls the method the way the runtime does, with the stream itself as the first argument. A size
// of -1 reads to the end.
kl_value_t call_read(kl_value_t s, kl_int_t size) {
    kl_value_t args[2] = {s, kl_small(size)};
    return kl_stream_read_method(2, args);
}

// The errno of an OSError raised by f, or -1.
template <typename F>
int os_errno_of(F f) {
    // An exception of another type also gives -1. The expected errno values are positive, so a
    // wrong exception cannot pass for a match.
    kl_value_t e = raised_by(f);
    if (raised_type(e) != &kl_type_OSError) return -1;
    return (int)kl_small_get(kl_exc_value(e));
}

TEST(ioProtocol, TransferAndWouldBlock) {
    char buf[16];
    int err;
    // Chunks are gathered until the size is reached.
    kl_value_t s = script_make(&script_bin_type, "abcdefghij", 3);
    // Three calls are needed, giving 3, 3 and 2 bytes; the last is cut by the space left, not by
    // the chunk.
    EXPECT_EQ(kl_stream_transfer(s, buf, 8, &err, KL_STREAM_RW_READ), 8u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    // One call only with the once flag.
    s = script_make(&script_bin_type, "abcdefghij", 3);
    // The same request as above stops at 3 because the loop may not go back for more.
    EXPECT_EQ(kl_stream_transfer(s, buf, 8, &err, KL_STREAM_RW_READ | KL_STREAM_RW_ONCE), 3u);
    // Would-block after some bytes is not an error; before any it is.
    s = script_make(&script_bin_type, "abcdefghij", 3, 4);
    // The calls give 3 bytes, then 1, then would-block. The 4 bytes already taken must reach the
    // caller, so err has to be reset to 0.
    EXPECT_EQ(kl_stream_transfer(s, buf, 8, &err, KL_STREAM_RW_READ), 4u);
    EXPECT_EQ(err, 0);
    s = script_make(&script_bin_type, "abcdefghij", 3, 0);
    // With block_after 0 the very first call blocks, so there is nothing to return and the error
    // must stay visible.
    EXPECT_EQ(kl_stream_transfer(s, buf, 8, &err, KL_STREAM_RW_READ), 0u);
    EXPECT_EQ(err, KL_EAGAIN);

    // The methods: None when nothing was read, what was read otherwise.
    EXPECT_EQ(call_read(script_make(&script_bin_type, "abc", 3, 0), 2), KL_NONE);
    // Size -1 asks for everything up to the end, and it must give the same None as the sized read
    // above.
    EXPECT_EQ(call_read(script_make(&script_bin_type, "abc", 3, 0), -1), KL_NONE);
    // Reads 2 bytes, then 1 up to the blocking point at 3, and returns those without waiting for
    // "def".
    EXPECT_EQ(text_of(call_read(script_make(&script_bin_type, "abcdef", 2, 3), -1)), "abc");
    // One byte arrives before the block, so readline returns the partial line "a" although no
    // newline was seen.
    kl_value_t r = script_make(&script_bin_type, "ab\ncd", 1, 1);
    EXPECT_EQ(text_of(kl_stream_readline_method(1, &r)), "a");
    r = script_make(&script_bin_type, "ab\ncd", 1, 0);
    EXPECT_EQ(kl_stream_readline_method(1, &r), KL_NONE);
    // A stream without a write slot refuses writes.
    kl_value_t w[2] = {s, kl_str_make("x", 1)};
    EXPECT_EQ(raised_type(raised_by([&] { kl_stream_write_method(2, w); })), &kl_type_OSError);
}

TEST(ioProtocol, TextReadCountsCharacters) {
    // One byte per call: characters split over calls; the stream must not
    // be read past the last character asked for.
    const char *text = "h\xc3\xa9\xe2\x82\xac!\xf0\x9f\x98\x80z";
    // Chunk 1 splits each multi-byte character over several calls, while 64 exceeds the whole
    // text, so there only the requested size can hold the read back.
    for (size_t chunk : {1, 2, 3, 64}) {
        kl_value_t s = script_make(&script_text_type, text, chunk);
        EXPECT_EQ(text_of(call_read(s, 3)), "h\xc3\xa9\xe2\x82\xac") << chunk;
        // Three characters take 1 + 2 + 3 = 6 bytes. A larger pos would mean that bytes of the
        // next character had been taken from the stream and lost to the next read.
        EXPECT_EQ(kl_ptr<script_stream_t>(s)->pos, 6u) << chunk;
        EXPECT_EQ(text_of(call_read(s, 2)), "!\xf0\x9f\x98\x80") << chunk;
        // Five characters are asked for but one is left; the end of the stream gives a short
        // result, not an error.
        EXPECT_EQ(text_of(call_read(s, 5)), "z") << chunk;
    }
    // Bytes that are not UTF-8 make a text read fail.
    kl_value_t bad = script_make(&script_text_type, "a\xff", 4);
    // The byte 0xff cannot occur anywhere in UTF-8, so the failure does not depend on what follows
    // it.
    EXPECT_EQ(raised_type(raised_by([&] { call_read(bad, -1); })), &kl_type_UnicodeError);
}

// ---------------------------------------------------------------------------
// StringIO and BytesIO

kl_value_t bytesio(const char *text) {
    // Calls the type's construct slot directly, with one positional and no keyword argument.
    // strlen means the initial content cannot contain a zero byte.
    kl_value_t init = kl_bytes_make(text, strlen(text));
    return KL_TYPE_SLOT(&kl_type_BytesIO, construct)(&kl_type_BytesIO, 1, 0, &init);
}

// whence follows the usual numbering: 0 from the start, 1 from the current position, 2 from the
// end.
kl_value_t seek(kl_value_t s, kl_int_t off, kl_int_t whence) {
    kl_value_t args[3] = {s, kl_small(off), kl_small(whence)};
    return kl_stream_seek_method(3, args);
}

TEST(ioMemory, SeekRules) {
    kl_value_t b = bytesio("abcdef");
    // A negative absolute offset is an error, whereas relative seeks that land before the start
    // are held at 0, as the next checks show.
    EXPECT_EQ(os_errno_of([&] { seek(b, -1, 0); }), KL_EINVAL);
    seek(b, 3, 0);
    // 3 - 10 would be -7, which is held at 0.
    EXPECT_EQ(seek(b, -10, 1), kl_small(0));
    // The content is 6 bytes long, so two before the end is 4.
    EXPECT_EQ(seek(b, -2, 2), kl_small(4));
    EXPECT_EQ(seek(b, -10, 2), kl_small(0));
    // Going past the end is allowed and the position is kept as asked, not pulled back to 6.
    EXPECT_EQ(seek(b, 100, 1), kl_small(100));
    EXPECT_EQ(kl_stream_tell_method(b), kl_small(100));
    EXPECT_EQ(os_errno_of([&] { seek(b, 1, 7); }), KL_EINVAL);
    // Reading at or past the end gives nothing.
    EXPECT_EQ(text_of(call_read(b, 4)), "");
}

TEST(ioMemory, WriteWithOffsetAndLength) {
    struct {
        // The argument count includes the stream itself, so 2 is a plain write(data).
        size_t n;
        // What a means depends on n: with 3 arguments it is the length, with 4 it is the offset
        // and b is the length.
        kl_int_t a, b;
        const char *want;
        kl_int_t count;
    } cases[] = {
        {2, 0, 0, "abcdef", 6},
        {3, 2, 0, "ab", 2},     // write(data, length)
        {4, 2, 3, "cde", 3},    // write(data, offset, length)
        {4, 10, 1, "", 0},      // offset past the end
        {4, 4, -1, "ef", 2},    // -1: everything after the offset
        {4, 1, 100, "bcdef", 5},
    };
    for (auto &c : cases) {
        kl_value_t s = KL_TYPE_SLOT(&kl_type_BytesIO, construct)(&kl_type_BytesIO, 0, 0, nullptr);
        // All four slots are always filled, but the method is told only c.n of them. In the first
        // case the zeros in a and b must therefore have no effect.
        kl_value_t args[4] = {s, kl_bytes_make("abcdef", 6), kl_small(c.a), kl_small(c.b)};
        // The returned count is what was really written: offset 1 with length 100 leaves only 5 of
        // the 6 bytes.
        EXPECT_EQ(kl_stream_write_method(c.n, args), kl_small(c.count)) << c.want;
        EXPECT_EQ(text_of(kl_stringio_getvalue(s)), c.want);
    }
}

TEST(ioMemory, ClosedAndOverflow) {
    kl_value_t b = bytesio("abc");
    int err = 0;
    // A position at the top of the address range cannot grow further.
    kl_ptr<kl_stringio_t>(b)->pos = SIZE_MAX - 1;
    // SIZE_MAX - 1 + 3 wraps round to 1. An unchecked sum would look like a small, valid end
    // position and the copy would go out of bounds.
    EXPECT_EQ(kl_stringio_write(b, "xyz", 3, &err), KL_STREAM_ERROR);
    EXPECT_EQ(err, KL_EFBIG);
    kl_value_t w[2] = {b, kl_bytes_make("xyz", 3)};
    // The same failure through the method: the error code from the write slot becomes an OSError
    // that carries it.
    EXPECT_EQ(os_errno_of([&] { kl_stream_write_method(2, w); }), KL_EFBIG);
    // Nothing was copied: the source is still shared.
    EXPECT_NE(kl_ptr<kl_stringio_t>(b)->ref_obj, KL_NULL);

    // Closing twice must be harmless, so the second call raises nothing.
    kl_stream_close_method(b);
    kl_stream_close_method(b);
    char buf[4];
    // Use after close raises ValueError straight from the slot function instead of reporting
    // through err.
    EXPECT_EQ(raised_type(raised_by([&] { kl_stringio_read(b, buf, 4, &err); })), &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_stringio_getvalue(b); })), &kl_type_ValueError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_stream_flush_method(b); })), &kl_type_ValueError);
}

TEST(ioMemory, PrintsAddress) {
    kl_value_t s = KL_TYPE_SLOT(&kl_type_StringIO, construct)(&kl_type_StringIO, 0, 0, nullptr);
    char want[64];
    // The address printed is the object value itself, so the expected text can be built from s.
    snprintf(want, sizeof want, "<io.StringIO 0x%lx>", (unsigned long)s);
    EXPECT_EQ(print_of(s, KL_PRINT_STR), want);
}

// ---------------------------------------------------------------------------
// POSIX-style wrappers

TEST(ioPosix, RefuseObjectsWithoutProtocol) {
    // Left unfilled on purpose: the type check must raise before the buffer is read or written.
    char buf[8];
    kl_value_t not_streams[] = {kl_small(3), kl_list_new(0), KL_NONE, kl_str_make("abc", 3)};
    for (kl_value_t v : not_streams) {
        EXPECT_EQ(raised_type(raised_by([&] { kl_stream_posix_read(v, buf, 8); })), &kl_type_TypeError);
        EXPECT_EQ(raised_type(raised_by([&] { kl_stream_posix_write(v, buf, 8); })), &kl_type_TypeError);
        EXPECT_EQ(raised_type(raised_by([&] { kl_stream_posix_lseek(v, 0, 0); })), &kl_type_TypeError);
        EXPECT_EQ(raised_type(raised_by([&] { kl_stream_posix_fsync(v); })), &kl_type_TypeError);
    }
    // A stream without an ioctl slot is refused for seeking.
    kl_value_t s = script_make(&script_bin_type, "abc", 3);
    // Reading this stream would work, but seeking goes through the ioctl slot, which is null in
    // script_bin_ops.
    EXPECT_EQ(raised_type(raised_by([&] { kl_stream_posix_lseek(s, 0, 0); })), &kl_type_TypeError);
}

TEST(ioPosix, CountsAndErrno) {
    kl_value_t b = bytesio("hello");
    char buf[8];
    EXPECT_EQ(kl_stream_posix_read(b, buf, 3), 3);
    // Offset 0 from the end gives 5, the full length, and not the 3 reached by the read.
    EXPECT_EQ(kl_stream_posix_lseek(b, 0, 2), 5);
    // The position is at the end after the seek, so this appends and does not overwrite "lo".
    EXPECT_EQ(kl_stream_posix_write(b, "!!", 2), 2);
    EXPECT_EQ(kl_stream_posix_fsync(b), 0);
    // Cleared first so that an old value cannot satisfy the errno check below.
    errno = 0;
    // A failed operation on a real stream returns -1 and sets errno; only an object without the
    // protocol raises.
    EXPECT_EQ(kl_stream_posix_lseek(b, -1, 0), -1);
    EXPECT_EQ(errno, KL_EINVAL);
    EXPECT_EQ(text_of(kl_stringio_getvalue(b)), "hello!!");
}

// ---------------------------------------------------------------------------
// IOBase through Python classes

TEST(ioBase, PythonMethodsImplementTheProtocol) {
    // The whole body runs under raised_by, so an unexpected Python exception comes back as a value
    // and is printed at the end. A failing ASSERT inside leaves only the lambda.
    kl_value_t e = raised_by([] {
        kl_value_t r = run_get(
            "import io\n"
            "class R(io.IOBase):\n"
            "    def __init__(self, data):\n"
            "        self.data = data\n"
            "        self.kept = []\n"
            "    def readinto(self, buf):\n"
            "        self.kept.append(buf)\n"
            "        if not self.data:\n"
            "            return None if self.data is None else 0\n"
            "        n = min(len(buf), len(self.data))\n"
            "        buf[0:n] = self.data[:n]\n"
            "        self.data = self.data[n:]\n"
            "        return n\n"
            "    def write(self, b):\n"
            "        return -5\n"
            "class Bad(io.IOBase):\n"
            "    def readinto(self, buf):\n"
            "        return 1000\n"
            "r = R(b'abcdefg')\n"
            "n = R(None)\n"
            "bad = Bad()\n",
            "r");
        kl_value_t args[2] = {r, kl_small(4)};
        // readinto is given a 4-byte buffer, fills it and keeps "efg" for later.
        EXPECT_EQ(text_of(kl_stream_read_method(2, args)), "abcd");
        // Without a size the read goes on until readinto returns 0, which R does once data is
        // empty but not None.
        EXPECT_EQ(text_of(kl_stream_read_method(1, args)), "efg");
        // The buffers Python kept are its own objects and stay readable.
        kl_value_t kept = kl_attr_get(r, kl_qstr_intern_cstr("kept"));
        size_t n_kept;
        kl_value_t *items;
        kl_list_items(kept, &n_kept, &items);
        // Guards the access to items[0]. The number of buffers depends on how the read loop splits
        // its calls, so only a minimum is checked.
        ASSERT_GE(n_kept, 1u);
        EXPECT_EQ(print_of(items[0]), "bytearray(b'abcd')");

        // A readinto that returns None stands for would-block, and both forms of read must pass it
        // on as None.
        kl_value_t none_reader = run_get("import io\nclass R(io.IOBase):\n    def readinto(self, b):\n"
                                         "        return None\nn = R()\n", "n");
        EXPECT_EQ(kl_stream_read_method(1, &none_reader), KL_NONE);
        args[0] = none_reader;
        EXPECT_EQ(kl_stream_read_method(2, args), KL_NONE);

        // Negative results are errno values.
        kl_value_t w[2] = {r, kl_bytes_make("xy", 2)};
        // write returned -5, and the sign is dropped to get errno 5.
        EXPECT_EQ(os_errno_of([&] { kl_stream_write_method(2, w); }), 5);

        // A count beyond the buffer is held to the buffer.
        kl_value_t bad = run_get("import io\nclass B(io.IOBase):\n    def readinto(self, b):\n"
                                 "        return 1000\nb = B()\n", "b");
        char buf[8] = {0};
        int err = 0;
        // Python claims 1000 bytes for a request of 4. Passing that on would let the caller run
        // past its buffer.
        EXPECT_EQ(kl_iobase_read(bad, buf, 4, &err), 4u);
    });
    EXPECT_EQ(e, KL_NULL) << (e ? print_of(e, KL_PRINT_EXC) : "");
}

// ---------------------------------------------------------------------------
// Host file system and host files

kl_value_t call_method(kl_value_t obj, const char *name, size_t n, kl_value_t a = KL_NULL,
                       kl_value_t b = KL_NULL) {
    // kl_method_get fills the first two slots and the arguments start at index 2, so at most two
    // arguments fit. n tells how many of them count.
    kl_value_t call[4];
    kl_method_get(obj, kl_qstr_intern_cstr(name), call);
    call[2] = a;
    call[3] = b;
    return kl_invoke_method(n, 0, call);
}

kl_value_t str_of(const char *s) { return kl_str_make(s, strlen(s)); }

TEST(ioVfs, RootAndFullPaths) {
    kl_value_t fs = kl_vfsposix_make(str_of("/tmp"));
    kl_posixfs_obj_t *rec = kl_ptr<kl_posixfs_obj_t>(fs);
    // Four characters of "/tmp" plus a separator, which is stored with the root.
    EXPECT_EQ(rec->root_len, 5u);
    // The root already ends in a slash, so the leading slash of the path must not be doubled.
    EXPECT_STREQ(kl_vfsposix_full_path(rec, "/a/b"), "/tmp/a/b");
    // A path without a leading slash is passed through without the root.
    EXPECT_STREQ(kl_vfsposix_full_path(rec, "rel"), "rel");
    EXPECT_STREQ(kl_vfsposix_full_path(kl_ptr<kl_posixfs_obj_t>(kl_vfsposix_make(KL_NULL)), "/x"), "/x");
    EXPECT_STREQ(kl_vfsposix_full_path(kl_ptr<kl_posixfs_obj_t>(kl_vfsposix_make(str_of(""))), "/x"), "/x");
    // A relative root is below the host's current directory.
    char cwd[4097];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    kl_posixfs_obj_t *relroot = kl_ptr<kl_posixfs_obj_t>(kl_vfsposix_make(str_of("sub")));
    EXPECT_EQ(std::string(kl_vfsposix_full_path(relroot, "/f")), std::string(cwd) + "/sub/f");
}

TEST(ioVfs, OperationsAndImportProbe) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/kelbo_io_vfs_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    kl_value_t e = raised_by([&] {
        kl_value_t fs = kl_vfsposix_make(str_of(dir));
        call_method(fs, "mkdir", 1, str_of("/d"));
        kl_value_t f = call_method(fs, "open", 2, str_of("/d/f.txt"), str_of("w"));
        // The mode picks the type: text by default, FileIO when it contains "b".
        EXPECT_EQ(kl_type_of(f), &kl_type_TextIOWrapper);
        kl_value_t w[2] = {f, str_of("hello")};
        kl_stream_write_method(2, w);
        kl_stream_close_method(f);
        EXPECT_EQ(kl_type_of(call_method(fs, "open", 2, str_of("/d/f.txt"), str_of("rb"))), &kl_type_FileIO);

        // The probe answers 1 for a directory, 2 for a file and 0 when nothing is there.
        EXPECT_EQ(kl_vfsposix_import_stat(fs, "/d"), 1);
        EXPECT_EQ(kl_vfsposix_import_stat(fs, "/d/f.txt"), 2);
        EXPECT_EQ(kl_vfsposix_import_stat(fs, "/d/none"), 0);

        kl_value_t st = call_method(fs, "stat", 1, str_of("/d"));
        size_t n;
        kl_value_t *items;
        kl_tuple_items(st, &n, &items);
        ASSERT_EQ(n, 10u);
        // Item 0 is the mode, and 0x4000 is its directory bit.
        EXPECT_NE(kl_small_get(items[0]) & 0x4000, 0);
        kl_tuple_items(call_method(fs, "stat", 1, str_of("/d/f.txt")), &n, &items);
        // Item 6 is the size, here the five bytes of "hello".
        EXPECT_EQ(items[6], kl_small(5));
        EXPECT_EQ(os_errno_of([&] { call_method(fs, "stat", 1, str_of("/nope")); }), ENOENT);

        // Listing skips . and ..; names follow the path's type.
        kl_value_t it = call_method(fs, "ilistdir", 1, str_of("/d"));
        kl_value_t entry = kl_iter_next(it);
        kl_tuple_items(entry, &n, &items);
        EXPECT_EQ(text_of(items[0]), "f.txt");
        EXPECT_TRUE(kl_is_str(items[0]));
        // Item 1 is the entry type in the same coding as the mode: 0x8000 for a regular file,
        // 0x4000 for a directory.
        EXPECT_EQ(items[1], kl_small(0x8000));
        EXPECT_EQ(kl_iter_next(it), KL_NULL);
        // "/" is the mount's root, so the entry found is the directory d. The path is bytes, so
        // the name must be bytes too.
        it = call_method(fs, "ilistdir", 1, kl_bytes_make("/", 1));
        kl_tuple_items(kl_iter_next(it), &n, &items);
        EXPECT_TRUE(kl_is_bytes(items[0]));
        EXPECT_EQ(items[1], kl_small(0x4000));
        call_method(it, "close", 0);
        // After close the iterator must report the end instead of reading from a closed directory.
        EXPECT_EQ(kl_iter_next(it), KL_NULL);

        call_method(fs, "rename", 2, str_of("/d/f.txt"), str_of("/d/g.txt"));
        EXPECT_EQ(kl_vfsposix_import_stat(fs, "/d/g.txt"), 2);
        // Read-only mounts refuse writing modes; mkfs is refused.
        call_method(fs, "mount", 2, KL_TRUE, KL_FALSE);
        EXPECT_EQ(os_errno_of([&] { call_method(fs, "open", 2, str_of("/d/g.txt"), str_of("a")); }), EROFS);
        // "r+" opens for reading but also permits writing, so it counts as a writing mode.
        EXPECT_EQ(os_errno_of([&] { call_method(fs, "open", 2, str_of("/d/g.txt"), str_of("r+")); }), EROFS);
        kl_stream_close_method(call_method(fs, "open", 2, str_of("/d/g.txt"), str_of("r")));
        EXPECT_EQ(os_errno_of([&] { call_method(fs, "mount", 2, KL_FALSE, KL_TRUE); }), EPERM);
        // The file has to go first, since rmdir removes only an empty directory.
        call_method(fs, "remove", 1, str_of("/d/g.txt"));
        EXPECT_EQ(os_errno_of([&] { call_method(fs, "rmdir", 1, str_of("/d/none")); }), ENOENT);
        call_method(fs, "rmdir", 1, str_of("/d"));
        EXPECT_EQ(kl_vfsposix_import_stat(fs, "/d"), 0);
    });
    EXPECT_EQ(e, KL_NULL) << (e ? print_of(e, KL_PRINT_EXC) : "");
    rmdir(dir);
}

TEST(ioVfs, RelativePathsResolveLikeOpen) {
    // A relative path goes to the host's current directory both for the
    // import probe and for open, whatever the root.
    const char *name = "kelbo_io_rel.tmp";
    FILE *f = fopen(name, "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    kl_value_t e = raised_by([&] {
        // The root does not exist, so a hit for the relative name can only come from the current
        // directory.
        kl_value_t fs = kl_vfsposix_make(str_of("/nonexistent_kelbo_root"));
        EXPECT_EQ(kl_vfsposix_import_stat(fs, name), 2);
        kl_stream_close_method(call_method(fs, "open", 2, str_of(name), str_of("r")));
        // The same name with a leading slash is looked up below the root, where it cannot be
        // found.
        EXPECT_EQ(kl_vfsposix_import_stat(fs, "/kelbo_io_rel.tmp"), 0);
    });
    EXPECT_EQ(e, KL_NULL) << (e ? print_of(e, KL_PRINT_EXC) : "");
    unlink(name);
}

TEST(ioHost, FileProtocolAndReader) {
    const char *path = "/tmp/kelbo_io_unit_reader.tmp";
    // 159 bytes: three whole 53-byte buffers, then an empty read; and 160.
    for (size_t size : {159, 160, 1}) {
        std::string content;
        // The pattern repeats every 26 bytes, which does not divide 53: the second buffer starts
        // with 'b', not 'a'. A buffer read twice or skipped would therefore change the text.
        for (size_t i = 0; i < size; i++) content += (char)('a' + i % 26);
        FILE *f = fopen(path, "w");
        ASSERT_NE(f, nullptr);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        std::string got;
        kl_value_t e = raised_by([&] {
            kl_byte_source_t src;
            kl_vfs_reader_open(&src, kl_qstr_intern_cstr(path));
            // The result is an int, so -1 for the end stays distinct from every byte value.
            for (int c; (c = src.read_byte(src.data)) >= 0;) got += (char)c;
            // Asking again after the end must give the end again.
            EXPECT_EQ(src.read_byte(src.data), -1);
            src.close(src.data);
        });
        EXPECT_EQ(e, KL_NULL);
        EXPECT_EQ(got, content);
    }
    // A missing file is reported when the reader is opened, so there is no source to close here.
    EXPECT_EQ(os_errno_of([] {
                  kl_byte_source_t src;
                  kl_vfs_reader_open(&src, kl_qstr_intern_cstr("/tmp/kelbo_io_none/x"));
              }),
              ENOENT);

    kl_value_t e = raised_by([&] {
        // The caller names the text type, but "b" in the mode overrides it.
        kl_value_t f = kl_posixfile_open(&kl_type_TextIOWrapper, str_of(path), str_of("rb"));
        EXPECT_EQ(kl_type_of(f), &kl_type_FileIO);
        int err = 0;
        kl_uint_t fd = kl_posixfile_ioctl(f, KL_IOCTL_GET_FD, 0, &err);
        // Descriptors 0 to 2 are normally held by the standard streams.
        EXPECT_GT(fd, 2u);
        EXPECT_EQ(print_of(f, KL_PRINT_STR), "<io.FileIO " + std::to_string(fd) + ">");
        EXPECT_EQ(kl_posixfile_ioctl(f, KL_IOCTL_POLL, 0, &err), KL_STREAM_ERROR);
        EXPECT_EQ(err, KL_EINVAL);
        kl_stream_close_method(f);
        // The -1 marks the file as closed. It lets a second close succeed without touching a
        // descriptor number that may since have been reused, while the flush below raises.
        EXPECT_EQ(kl_ptr<kl_posixfile_obj_t>(f)->fd, -1);
        EXPECT_EQ(kl_posixfile_ioctl(f, KL_IOCTL_CLOSE, 0, &err), 0u);
        EXPECT_EQ(raised_type(raised_by([&] { kl_posixfile_ioctl(f, KL_IOCTL_FLUSH, 0, &err); })),
                  &kl_type_ValueError);
        // The standard streams' buffer attribute.
        EXPECT_EQ(kl_attr_get(kl_obj(&kl_sys_stdout_obj), KLQ_buffer), kl_obj(&kl_sys_stdout_buffer_obj));
        EXPECT_EQ(kl_stream_flush_method(kl_obj(&kl_sys_stderr_obj)), KL_NONE);
    });
    EXPECT_EQ(e, KL_NULL) << (e ? print_of(e, KL_PRINT_EXC) : "");
    unlink(path);
}

// A write to a pipe that a signal interrupts part way returns a short count;
// the file keeps writing until everything has arrived.
struct pipe_reader_t {
    // The reader thread updates this record without a lock, so the test may look at total and sum
    // only after joining the thread.
    int fd;
    size_t total;
    uint32_t sum;
};

void *pipe_reader(void *arg) {
    // SIGALRM goes to the process, and the system may deliver it to any thread that does not block
    // it. Blocking it here steers the alarms to the writing thread, whose write they should
    // interrupt.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    pipe_reader_t *r = static_cast<pipe_reader_t *>(arg);
    unsigned char buf[1000];
    // A count of 0 comes only when every write end of the pipe is closed, so the thread ends only
    // after the test closes the file.
    for (ssize_t n; (n = read(r->fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The running sum depends on order, so swapped or repeated data is noticed even when the
        // total is right. The test computes its expected sum with the same formula.
        for (ssize_t i = 0; i < n; i++) r->sum = r->sum * 31 + buf[i];
        r->total += (size_t)n;
    }
    return nullptr;
}

// It must be a real handler: the default action of SIGALRM ends the process, and an ignored signal
// would not interrupt a write.
void alarm_noop(int) {}

TEST(ioHost, ShortWritesAreContinued) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pipe_reader_t r = {fds[0], 0, 0};
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, pipe_reader, &r), 0);
    struct sigaction sa = {}, old;
    sa.sa_handler = alarm_noop;     // no SA_RESTART: writes are interrupted
    sigaction(SIGALRM, &sa, &old);
    // Both fields are seconds and microseconds, so the alarm first fires after 100 microseconds
    // and then repeats. The all-zero off value later stops it. The handler must already be
    // installed when the timer starts.
    itimerval tv = {{0, 100}, {0, 100}}, off = {};
    setitimer(ITIMER_REAL, &tv, nullptr);

    // 4 MiB is far more than a pipe holds, so the writer has to block while the reader drains it,
    // and the alarms catch it part way.
    const size_t size = 4 << 20;
    std::string data(size, 0);
    uint32_t want = 0;
    for (size_t i = 0; i < size; i++) {
        // i * 7 alone repeats every 256 bytes; the shifted term moves the pattern on every 4096.
        // Byte 0 is 0 and byte 4096 is 1, so a misplaced block alters the sum.
        data[i] = (char)(i * 7 + (i >> 12));
        want = want * 31 + (unsigned char)data[i];
    }
    kl_uint_t written = 0;
    kl_value_t e = raised_by([&] {
        // A small integer in place of a path wraps an open descriptor, and closing f then closes
        // the pipe's write end.
        kl_value_t f = kl_posixfile_open(&kl_type_FileIO, kl_small(fds[1]), str_of("wb"));
        int err = 0;
        written = kl_posixfile_write(f, data.data(), size, &err);
        // Without this close the reader would never see the end, and the join below would hang.
        kl_stream_close_method(f);
    });
    // The timer stops before the old action is restored; otherwise a late alarm could meet the
    // default action and end the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    // The join comes before the read end is closed and before r is examined, since the thread uses
    // both until it returns.
    pthread_join(th, nullptr);
    close(fds[0]);
    EXPECT_EQ(e, KL_NULL) << (e ? print_of(e, KL_PRINT_EXC) : "");
    EXPECT_EQ(written, size);
    EXPECT_EQ(r.total, size);
    EXPECT_EQ(r.sum, want);
}

}  // namespace
