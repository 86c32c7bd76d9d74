// Binary values: typecode sizes, half-precision floats, the array types,
// struct, and the gc and kelbo modules, mostly through small programs that
// assert their own results.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "compiler/compile.h"
#include "compiler/lexer.h"
#include "core/binary.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"
#include "port/port.h"
#include "tests/unit/testutil.h"

// These tests check the binary types and modules at two levels: direct calls of the C functions on
// small buffers, and short programs that assert their own results. A program goes through run,
// which fills a fresh dictionary by way of put, compiles the text and answers the exception that
// ended it, or null. describe turns that answer into text, empty on success, and EXPECT_RUNS
// compares it with the empty string. The heap, the schedule queue and the exception being handled
// are shared by the whole process, so tests that change them put them back before they end.
extern const kl_module_t kl_module_struct, kl_module_gc, kl_module_kelbo, kl_module_array;

namespace {

// Wraps a C function as an object that programs can call with one argument. This one is also the
// callable that the schedule test queues.
KL_CFUNC_1(bin_len_obj, kl_builtins_len);
// Goes through the iterator of its argument, so list(x) in a program tests iteration over arrays
// and views as well as their items.
kl_value_t bin_list(kl_value_t it) {
    kl_value_t l = kl_list_new(0);
    kl_list_extend_iter(l, it);
    return l;
}
KL_CFUNC_1(bin_list_obj, bin_list);
kl_value_t bin_bytes(kl_value_t v) { return kl_bytes_construct(&kl_type_bytes, 1, 0, &v); }
KL_CFUNC_1(bin_bytes_obj, bin_bytes);

// Finds or adds the slot for the name and overwrites its value. The name is interned first, so the
// key is the same one that compiled code looks up.
void put(kl_value_t globals, const char *name, kl_value_t v) {
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals)->map, kl_qstr_value(kl_qstr_intern_cstr(name)), KL_SEEK_ADD)
        ->value = v;
}

// Runs a program in globals that name the binary types and modules; the
// exception it raised, or null.
kl_value_t run(const char *src) {
    // An exception that leaves the program stays the one being handled;
    // the next test must not see it.
    kl_value_t saved_exc = kl_state.roots.vm_cur_exc;
    kl_guard_t guard;
    // A nonzero answer means that something below raised and control came back here. saved_exc was
    // set before the guard and not changed since, so it still holds on this path.
    if (kl_guard_push(&guard) != 0) {
        kl_state.roots.vm_cur_exc = saved_exc;
        return guard.value;
    }
    // A new dictionary for each run, so no name leaks from one program into the next.
    kl_value_t g = kl_dict_make(8);
    put(g, "array", kl_obj(&kl_type_array));
    put(g, "bytearray", kl_obj(&kl_type_bytearray));
    put(g, "memoryview", kl_obj(&kl_type_memoryview));
    put(g, "struct", kl_obj(&kl_module_struct));
    put(g, "gc", kl_obj(&kl_module_gc));
    put(g, "kelbo", kl_obj(&kl_module_kelbo));
    put(g, "len", kl_obj(&bin_len_obj));
    put(g, "list", kl_obj(&bin_list_obj));
    put(g, "bytes", kl_obj(&bin_bytes_obj));
    static const kl_type_t *const types[] = {&kl_type_ValueError, &kl_type_TypeError, &kl_type_IndexError,
                                             &kl_type_NotImplementedError, &kl_type_OverflowError,
                                             &kl_type_MemoryError, &kl_type_RuntimeError};
    // The key is the type's own name, so adding a type to the list above is enough to make it
    // known to the programs.
    for (const kl_type_t *t : types) put(g, kl_qstr_text(t->name), kl_obj(t));
    // The length comes from strlen, so a program cannot hold a raw zero byte; the programs write
    // escapes with a doubled backslash and leave the decoding to the lexer.
    kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("bin.py"), src, strlen(src), 0);
    // The same dictionary serves as globals and locals, so names assigned at the top level are
    // visible inside the lambdas of the programs.
    kl_run_source(lex, KL_PARSE_FILE, g, g);
    // The guard lives in this stack frame and must be taken off before a normal return.
    kl_guard_pop();
    return KL_NULL;
}

std::string describe(kl_value_t exc) {
    if (exc == KL_NULL) return "";
    size_t n = 0, *tb = nullptr;
    kl_exc_trace_get(exc, &n, &tb);
    return std::string(kl_type_name(exc)) + ": " + exc_arg_text(exc) + " (line " +
           std::to_string(n ? tb[1] : 0) + ")";
}

// Appends the way a program does. The lookup fills the first two slots with the method and its
// object, so the argument has to go into call[2], after the lookup.
void append_to(kl_value_t obj, kl_value_t item) {
    kl_value_t call[3];
    kl_method_get(obj, KLQ_append, call);
    call[2] = item;
    kl_invoke_method(1, 0, call);
}

// A failure shows the type, message and line of the exception; lines are counted by the line feeds
// inside the program text.
#define EXPECT_RUNS(src) EXPECT_EQ(describe(run(src)), "")


}  // namespace

TEST(BinTypecode, SizesOfBothLayouts) {
    // The '@' layout has native sizes and alignment, while '<' and '>' have fixed sizes and no
    // alignment: 'l' is 8 bytes on an 8-byte boundary in the first and 4 bytes on any boundary in
    // the second.
    struct { int layout, code; size_t size, align; } cases[] = {
        {'@', 'b', 1, 1}, {'@', 'H', 2, 2}, {'@', 'i', 4, 4}, {'@', 'l', 8, 8}, {'<', 'l', 4, 1},
        {'>', 'L', 4, 1}, {'@', 'q', 8, 8}, {'<', 'Q', 8, 1}, {'@', 'e', 2, 2}, {'<', 'f', 4, 1},
        {'@', 'd', 8, 8}, {'@', 'P', 8, 8}, {'@', 'O', 8, 8}, {'>', 'S', 8, 1}, {'@', KL_TC_BYTEARRAY, 1, 1},
    };
    for (auto &c : cases) {
        // Starts at 0, which no row expects, so a call that leaves the alignment unset is noticed.
        size_t align = 0;
        EXPECT_EQ(kl_typecode_size(c.layout, c.code, &align), c.size) << (char)c.code;
        EXPECT_EQ(align, c.align) << (char)c.code;
    }
    // An unknown code and an unknown layout give the same error. '!' is refused at this level,
    // although struct.pack accepts it in a format, and the bytearray code has no fixed-layout
    // form.
    for (auto bad : {std::pair<int, int>{'@', 'z'}, {'=', 'i'}, {'<', KL_TC_BYTEARRAY}, {'!', 'b'}}) {
        kl_value_t exc = raised_by([&] { kl_typecode_size(bad.first, bad.second, nullptr); });
        EXPECT_EQ(raised_type(exc), &kl_type_ValueError);
        EXPECT_EQ(exc_arg_text(exc), "bad typecode");
    }
}

TEST(BinHalf, EncodeRoundsAndSaturates) {
    // 65504 is the largest finite half; 65520 lies midway to 65536 and becomes infinity. 1.9999
    // rounds up and carries into the exponent, giving 2.0. 0x1.ff8p-15 is 1023 units of 2^-24, the
    // largest subnormal; 0x1.ffcp-15 is 1023.5 units and rounds to 1024, the smallest normal.
    // 2^-26 is a quarter unit and becomes zero.
    struct { double v; uint16_t bits; } cases[] = {
        {1.0, 0x3c00}, {-2.0, 0xc000}, {65504.0, 0x7bff}, {1e6, 0x7c00}, {1.9999, 0x4000},
        {0.0, 0x0000}, {-0.0, 0x8000}, {0x1p-24, 0x0001}, {0x1p-14, 0x0400}, {0x1.ff8p-15, 0x03ff}, {0x1.ffcp-15, 0x0400},
        {0x1p-26, 0x0000}, {65520.0, 0x7c00}, {INFINITY, 0x7c00}, {-INFINITY, 0xfc00},
    };
    for (auto &c : cases) EXPECT_EQ(kl_half_from_double(c.v), c.bits) << c.v;
    uint16_t nan = kl_half_from_double(NAN);
    // A nan is any value with all exponent bits set and a nonzero fraction, so the exact fraction
    // is left open.
    EXPECT_EQ(nan & 0x7c00, 0x7c00);
    EXPECT_NE(nan & 0x3ff, 0);
}

TEST(BinHalf, DecodeNormalsSubnormalsAndSpecials) {
    // Every half is exact as a double, so decoding and encoding must return the same bits. The
    // fixed values below are needed too, as matching errors in both directions would cancel out
    // here.
    for (uint16_t bits : {0x3c00, 0xc000, 0x7bff, 0x0001, 0x03ff, 0x0400, 0x8001, 0x3555})
        EXPECT_EQ(kl_half_from_double(kl_half_to_double(bits)), bits) << bits;
    EXPECT_EQ(kl_half_to_double(0x0001), 0x1p-24);
    EXPECT_EQ(kl_half_to_double(0x7c00), INFINITY);
    EXPECT_TRUE(std::isnan(kl_half_to_double(0x7e00)));
}

TEST(BinTyped, IntegersOfEveryOrderAndWidth) {
    uint8_t b[8];
    // The second argument picks big-endian order. For reading, the order is size, signed,
    // big-endian: the bytes fe ff are -2 when signed and 0xfffe when not.
    kl_bytes_write_int(2, false, b, (kl_uint_t)-2);
    EXPECT_EQ(b[0], 0xfe);
    EXPECT_EQ(b[1], 0xff);
    EXPECT_EQ((kl_int_t)kl_bytes_read_int(2, true, false, b), -2);
    EXPECT_EQ(kl_bytes_read_int(2, false, false, b), 0xfffeu);
    kl_bytes_write_int(4, true, b, 1);
    EXPECT_EQ(memcmp(b, "\0\0\0\1", 4), 0);
    EXPECT_EQ(kl_bytes_read_int(4, false, true, b), 1u);
    // Elements are stored truncated and read back by their own width.
    uint8_t items[16] = {};
    // The index counts elements, so this writes bytes 2 and 3. Just the low 16 bits of 0x12345 are
    // kept, which leaves 0x2345 without an error.
    kl_typed_put('h', items, 1, kl_small(0x12345));
    EXPECT_EQ(kl_typed_get('h', items, 1), kl_small(0x2345));
    // One stored byte, ff, read through two codes: the sign comes from the code used for reading
    // and not from the value that was stored.
    kl_typed_set_word('b', items, 0, 255);
    EXPECT_EQ(kl_typed_get('b', items, 0), kl_small(-1));
    EXPECT_EQ(kl_typed_get('B', items, 0), kl_small(255));
    // The word is converted to a double, not copied bit for bit. Element 1 takes bytes 8 to 15,
    // the end of the buffer.
    kl_typed_set_word('d', items, 1, 3);
    EXPECT_EQ(kl_value_to_double(kl_typed_get('d', items, 1)), 3.0);
    EXPECT_EQ(raised_type(raised_by([&] { kl_typed_put('i', items, 0, kl_qstr_value(KLQ_array)); })),
              &kl_type_TypeError);
    // An object element never stored reads as None.
    kl_value_t objs[2] = {KL_NULL, kl_small(5)};
    EXPECT_EQ(kl_typed_get('O', objs, 0), KL_NONE);
    EXPECT_EQ(kl_typed_get('O', objs, 1), kl_small(5));
}

TEST(BinTyped, StructFieldsAlignOnlyNatively) {
    uint8_t buf[16] = {};
    // From offset 1 the native int is moved up to offset 4, counted from buf, and the position
    // ends at 8. Bytes 1 to 3 are padding.
    uint8_t *pos = buf + 1;
    kl_typed_store('@', 'i', kl_small(7), buf, &pos);
    EXPECT_EQ(pos, buf + 8);
    EXPECT_EQ(buf[4], 7);
    pos = buf + 1;
    // With a fixed layout nothing is skipped: the two bytes go to offsets 1 and 2, high byte
    // first, inside the padding left by the first store.
    kl_typed_store('>', 'h', kl_small(0x0102), buf, &pos);
    EXPECT_EQ(pos, buf + 3);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[2], 2);
    const uint8_t *rpos = buf + 1;
    EXPECT_EQ(kl_typed_load('>', 'h', buf, &rpos), kl_small(0x0102));
    // A native read must skip the same padding as the write did, so from offset 1 it finds the 7
    // stored at offset 4.
    rpos = buf + 1;
    EXPECT_EQ(kl_typed_load('@', 'i', buf, &rpos), kl_small(7));
}

TEST(BinStruct, SizesPackAndUnpack) {
    // '@bi' is 1 byte, 3 of padding and 4, so 8, while '<bi' is 5; 'b3h' is 1 + 1 + 6. A count
    // before 's' is the length of one field, cut or filled with zeros to fit: '3s' keeps abc and
    // '5s' adds three zeros. Before other codes it repeats the field, and 'x' uses up no argument.
    // With too few arguments the rest stays zero, as '<2h' with one value shows.
    EXPECT_RUNS(
        "assert struct.calcsize('@bi') == 8\n"
        "assert struct.calcsize('<bi') == 5\n"
        "assert struct.calcsize('ll') == 16 and struct.calcsize('<ll') == 8\n"
        "assert struct.calcsize('3s2x') == 5 and struct.calcsize('b3h') == 8 and struct.calcsize('') == 0\n"
        "assert struct.pack('<h', -2) == b'\\xfe\\xff'\n"
        "assert struct.pack('>I', 1) == b'\\x00\\x00\\x00\\x01'\n"
        "assert struct.pack('!H', 258) == b'\\x01\\x02'\n"
        "assert struct.unpack('<h', b'\\xfe\\xff') == (-2,)\n"
        "assert struct.pack('3s', b'abcdef') == b'abc'\n"
        "assert struct.pack('5s', b'ab') == b'ab\\x00\\x00\\x00'\n"
        "assert struct.pack('<bxh', 1, 2) == b'\\x01\\x00\\x02\\x00'\n"
        "assert struct.pack('<2h', 1) == b'\\x01\\x00\\x00\\x00'\n"
        "assert struct.pack('<e', 1.0) == b'\\x00\\x3c' and struct.pack('<e', 65504.0) == b'\\xff\\x7b'\n"
        "assert struct.pack('<e', 1e6) == b'\\x00\\x7c' and struct.pack('<e', 1.9999) == b'\\x00\\x40'\n"
        "assert struct.unpack('<e', b'\\x00\\x3c') == (1.0,)\n"
        "assert struct.unpack('>d', struct.pack('>d', 0.5)) == (0.5,)\n"
        "assert struct.unpack('<f', struct.pack('<f', 0.25)) == (0.25,)\n"
        "assert struct.unpack('<QqBb', struct.pack('<QqBb', 5, -5, 200, -100)) == (5, -5, 200, -100)\n"
        "assert struct.unpack('@bi', struct.pack('@bi', 1, 2)) == (1, 2)\n"
        "assert struct.unpack('2s3x', b'abcdefg') == (b'ab',)\n");
}

TEST(BinStruct, OffsetsAndBuffers) {
    // A negative offset counts from the end: -2 in three bytes is offset 1, and the bytes 01 02
    // read as 0x201. -4 falls before the start, and '<i' needs four bytes where three exist; both
    // are ValueError. A destination that cannot be written, or a source that is no buffer, is
    // TypeError instead.
    EXPECT_RUNS(
        "assert struct.unpack_from('<h', b'\\x00\\x01\\x02', -2) == (0x201,)\n"
        "assert struct.unpack_from('<h', b'\\x00\\x01\\x02', 1) == (0x201,)\n"
        "try:\n struct.unpack_from('<h', b'\\x00\\x01\\x02', -4)\n assert False\nexcept ValueError:\n pass\n"
        "try:\n struct.unpack_from('<i', b'\\x00\\x01\\x02')\n assert False\nexcept ValueError:\n pass\n"
        "b = bytearray(6)\n"
        "assert struct.pack_into('<h', b, 2, 0x0102) is None\n"
        "assert b == bytearray(b'\\x00\\x00\\x02\\x01\\x00\\x00')\n"
        "struct.pack_into('<h', b, -2, -1)\n"
        "assert b[4] == 255 and b[5] == 255\n"
        "try:\n struct.pack_into('<i', b, 4, 1)\n assert False\nexcept ValueError:\n pass\n"
        "try:\n struct.pack_into('<h', b'abcd', 0, 1)\n assert False\nexcept TypeError:\n pass\n"
        "try:\n struct.unpack('<h', 5)\n assert False\nexcept TypeError:\n pass\n"
        "try:\n struct.pack('=i', 1)\n assert False\nexcept ValueError:\n pass\n"
        "try:\n struct.calcsize('y')\n assert False\nexcept ValueError:\n pass\n");
}

// Outside bytes never become object words or text addresses.
TEST(BinStruct, ObjectAndTextFieldsAreNotUnpacked) {
    // The 24 bytes are enough for each of these formats, the longest being '2S' with 16, so the
    // ValueError must come from the code and not from a short buffer. '<bO' shows that a code
    // later in the format is checked too.
    EXPECT_RUNS(
        "p = struct.pack('O', 5)\n"
        "assert len(p) == 8\n"
        "for f in ('O', 'S', '<bO', '2S'):\n"
        "    try:\n"
        "        struct.unpack_from(f, b'\\x01' * 24)\n"
        "        assert False\n"
        "    except ValueError:\n"
        "        pass\n");
}

TEST(BinArray, ConstructAppendExtendSlice) {
    // Slice assignment may change the length in both directions. In a[1:1] = a and a.extend(a) the
    // source is the array being grown, so its items must still be read correctly if the block
    // moves: [4, 5] becomes 4, then 4 5, then 5. Bytes given to the constructor are raw items, and
    // an incomplete last item is dropped, so three bytes make one 'h'. The generator gives no
    // length in advance, so that array has to grow item by item.
    EXPECT_RUNS(
        "a = array('i', [1, 2])\n"
        "assert len(a) == 2 and a[0] == 1 and a[-1] == 2\n"
        "a.append(3)\n"
        "a.extend(array('i', [4, 5]))\n"
        "assert list(a) == [1, 2, 3, 4, 5]\n"
        "assert a[1:3] == array('i', [2, 3]) and a[1:3].__class__ is array\n"
        "a[1:3] = array('i', [7, 8, 9])\n"
        "assert list(a) == [1, 7, 8, 9, 4, 5]\n"
        "a[0:4] = array('i')\n"
        "assert list(a) == [4, 5]\n"
        "a[1:1] = a\n"
        "assert list(a) == [4, 4, 5, 5]\n"
        "a.extend(a)\n"
        "assert list(a) == [4, 4, 5, 5, 4, 4, 5, 5]\n"
        "b = array('B', b'\\x01\\x02')\n"
        "assert list(b) == [1, 2]\n"
        "assert list(array('h', b'\\x01\\x00\\x02')) == [1]\n"
        "assert list(array('b', (x for x in (1, 2, 3)))) == [1, 2, 3]\n"
        "assert array('i', [1, 2]) + b'\\x03\\x00\\x00\\x00' == array('i', [1, 2, 3])\n"
        "c = array('q')\n"
        "c += array('q', [7])\n"
        "assert list(c) == [7] and not array('d') and array('d', [0.5])\n"
        "assert list(array('d', [0.5, 2])) == [0.5, 2.0]\n"
        "try:\n a[9]\n assert False\nexcept IndexError:\n pass\n"
        "try:\n a[0:4:2]\n assert False\nexcept NotImplementedError:\n pass\n"
        "try:\n array('z')\n assert False\nexcept ValueError:\n pass\n"
        "try:\n a.extend([1])\n assert False\nexcept TypeError:\n pass\n"
        "try:\n a[0:1] = array('b', [1])\n assert False\nexcept ValueError:\n pass\n"
        "try:\n a[0:1] = [1]\n assert False\nexcept NotImplementedError:\n pass\n");
}

// The bits of word from 8 upwards count the spare items behind len. Growth takes eight at a time,
// and an append uses up a spare one before the block is touched again.
TEST(BinArray, AppendGrowsByEightAndReusesSpare) {
    kl_value_t a = kl_array_make('i', 0);
    kl_array_rec_t *r = kl_ptr<kl_array_rec_t>(a);
    append_to(a, kl_small(1));
    EXPECT_EQ(r->len, 1u);
    EXPECT_EQ(r->word >> 8, 7u);  // eight grown, one used
    void *items = r->items;
    // Seven more appends use all the spare room, so the block must not move.
    for (int i = 0; i < 7; i++) append_to(a, kl_small(i));
    EXPECT_EQ(r->items, items);
    EXPECT_EQ(r->word >> 8, 0u);
    // The ninth item grows the array again, to 16 items with 9 in use. items is read afresh below
    // because this growth may have moved it.
    append_to(a, kl_small(9));
    EXPECT_EQ(r->len, 9u);
    EXPECT_EQ(r->word >> 8, 7u);
    EXPECT_EQ(kl_typed_get('i', r->items, 8), kl_small(9));
}

TEST(BinArray, ObjectArraysRefuseRawBytes) {
    // An item of 'O' is an object word, so eight arbitrary bytes, or a 'q' of the same width, must
    // not be taken as one. The refusal covers construction, extend, addition and pack_into. The
    // array that contains itself is tested with "is", which does not walk its items.
    EXPECT_RUNS(
        "a = array('O', [1, 'x', None])\n"
        "assert list(a) == [1, 'x', None]\n"
        "a.append(a)\n"
        "assert a[3] is a\n"
        "a.extend(array('O', [5]))\n"
        "assert a[4] == 5\n"
        "for bad in (lambda: array('O', b'\\x01' * 8), lambda: a.extend(b'\\x01' * 8),\n"
        "            lambda: a + b'\\x01' * 8, lambda: a.extend(array('q', [1]))):\n"
        "    try:\n"
        "        bad()\n"
        "        assert False\n"
        "    except TypeError:\n"
        "        pass\n"
        "try:\n struct.pack_into('q', a, 0, 1)\n assert False\nexcept TypeError:\n pass\n");
}

TEST(BinArray, ComparisonsByTypecode) {
    // Equality works across 'b' and bytearray, and a shorter sequence sorts before a longer one
    // that starts with it. Another type on the right is simply unequal. Combinations that bytes
    // alone cannot settle raise instead: floats, where 0.0 and -0.0 have different bytes, the
    // order of signed items, and items of different widths. Even two empty 'f' arrays raise, so
    // the code decides and not the contents.
    EXPECT_RUNS(
        "assert array('b', [1]) == bytearray(b'\\x01')\n"
        "assert bytearray(b'\\x01') == array('b', [1])\n"
        "assert array('B', [1, 2]) < array('B', [1, 3])\n"
        "assert array('B', [1]) < array('B', [1, 0])\n"
        "assert not (array('i', [1]) == 5)\n"
        "for bad in (lambda: array('f') == array('f'), lambda: array('b') < array('b'),\n"
        "            lambda: array('i', [1]) == array('h', [1])):\n"
        "    try:\n"
        "        bad()\n"
        "        assert False\n"
        "    except NotImplementedError:\n"
        "        pass\n");
}

TEST(BinArray, Printing) {
    // Item 0 is not set here and has to print as 0, so a new array must start out cleared.
    kl_value_t a = kl_array_make('i', 2);
    kl_typed_put('i', kl_ptr<kl_array_rec_t>(a)->items, 1, kl_small(-3));
    EXPECT_EQ(print_of(a), "array('i', [0, -3])");
    // An empty array prints without a list. In the next line the quote inside the data makes the
    // printer use double quotes around it.
    EXPECT_EQ(print_of(kl_array_make('d', 0)), "array('d')");
    EXPECT_EQ(print_of(kl_bytearray_copy(4, "a'\x01\xff")), "bytearray(b\"a'\\x01\\xff\")");
    EXPECT_EQ(print_of(kl_bytearray_copy(0, nullptr)), "bytearray(b'')");
}

TEST(BinBytearray, ConstructionAndMethods) {
    // A question mark written as \? is the same character to C++; it keeps two of them before a
    // quote from being read as a trigraph in dialects that have those. Methods that return bytes
    // give a new bytearray even when nothing changes: c comes from a strip that removes nothing,
    // and appending to it must leave b at 8 items. In a mixed sum the left operand decides the
    // type of the result.
    EXPECT_RUNS(
        "assert bytearray() == b'' and bytearray(3) == b'\\x00\\x00\\x00'\n"
        "assert bytearray([65, 66]) == b'AB' and bytearray(b'ab') == b'ab'\n"
        "assert bytearray('h\\xe9', 'utf-8') == b'h\\xc3\\xa9'\n"
        "try:\n bytearray('abc')\n assert False\nexcept TypeError:\n pass\n"
        "try:\n bytearray(-1)\n assert False\nexcept MemoryError:\n pass\n"
        "b = bytearray(b'hello')\n"
        "b[1:3] = b'EY'\n"
        "assert b == b'hEYlo'\n"
        "b[0] = 72\n"
        "assert b[0] == 72 and b[-1] == 111 and b[1:3] == bytearray(b'EY')\n"
        "b.append(33)\n"
        "b.extend(b'?\?')\n"
        "assert b == b'HEYlo!?\?' and len(b) == 8\n"
        "assert b.find(b'lo') == 3 and b.count(b'?') == 2 and b.index(b'!') == 5\n"
        "assert b.split(b'l') == [bytearray(b'HEY'), bytearray(b'o!?\?')]\n"
        "assert b.split(b'l')[0].__class__ is bytearray\n"
        "assert b.lower() == b'heylo!?\?' and b.lower().__class__ is bytearray\n"
        "s = b.strip(b'?')\n"
        "assert s == b'HEYlo!' and s.__class__ is bytearray\n"
        "c = b.strip(b'x')\n"
        "c.append(1)\n"
        "assert len(b) == 8\n"
        "assert b.replace(b'?', b'') == b'HEYlo!' and b.startswith(b'HE') and b.endswith(b'?\?')\n"
        "assert b.decode() == 'HEYlo!?\?' and b.hex() == '4845596c6f213f3f'\n"
        "assert bytearray(b'\\x01\\xab').hex(':') == '01:ab' and bytearray().hex() == ''\n"
        "assert bytearray(b'-').join([b'a', bytearray(b'b')]) == b'a-b'\n"
        "assert b.partition(b'Y') == (bytearray(b'HE'), bytearray(b'Y'), bytearray(b'lo!?\?'))\n"
        "assert bytearray(b'ab').center(4) == b' ab ' and bytearray(b' ').isspace()\n"
        "assert b'lo' in b and not (b'zz' in b) and not (b'a' in array('b', [97]))\n"
        "assert bytes(bytearray(b'xy')) == b'xy' and b'xy' == bytearray(b'xy')\n"
        "assert b'x' + bytearray(b'y') == b'xy' and (b'x' + bytearray(b'y')).__class__ is b''.__class__\n"
        "assert b'ab' < bytearray(b'b')\n"
        "assert bytearray(b'ab') + b'c' == bytearray(b'abc')\n"
        "try:\n 1 in b\n assert False\nexcept NotImplementedError:\n pass\n"
        "try:\n del b[0]\n assert False\nexcept TypeError:\n pass\n");
}

TEST(BinMemoryview, SharesAndSlices) {
    // A view of bytes is read-only, while a view of a bytearray or array writes through to its
    // owner. A slice of a view shares the same items, so a change in t shows up in b. Its length
    // is fixed, which is why assigning one byte to a two-byte slice fails. Offsets count items:
    // v[1:] over 'h' skips two bytes, and v[1:][1] is the third item.
    EXPECT_RUNS(
        "m = memoryview(b'abc')\n"
        "assert len(m) == 3 and m[0] == 97 and list(m) == [97, 98, 99]\n"
        "try:\n m[0] = 1\n assert False\nexcept TypeError:\n pass\n"
        "b = bytearray(b'abc')\n"
        "m = memoryview(b)\n"
        "assert memoryview(bytearray(b'abc'))[1:][0] == 98\n"
        "m[0] = 65\n"
        "assert b == b'Abc'\n"
        "t = m[1:]\n"
        "t[0:2] = b'XY'\n"
        "assert b == b'AXY' and bytes(t) == b'XY' and t.hex() == '5859'\n"
        "assert memoryview(t)[1] == 89\n"
        "try:\n t[0:2] = b'x'\n assert False\nexcept ValueError:\n pass\n"
        "try:\n m + b'x'\n assert False\nexcept TypeError:\n pass\n"
        "try:\n memoryview(5)\n assert False\nexcept TypeError:\n pass\n"
        "a = array('h', [1, -2, 3])\n"
        "v = memoryview(a)\n"
        "assert v[1] == -2 and len(v[1:]) == 2 and v[1:][1] == 3\n"
        "v[2] = 9\n"
        "assert a[2] == 9 and v == a\n"
        "assert bytes(memoryview(array('h', [1]))) == b'\\x01\\x00'\n");
}

// A view of a bytearray that grows elsewhere keeps reading the old items: the
// resize that moved them must leave the old block to the collector.
TEST(BinMemoryview, StaleViewAfterMoveReadsLiveMemory) {
    kl_value_t b = kl_bytearray_copy(3, "abc");
    // The view takes the item pointer and length as they are now; it does not follow b when b gets
    // a new block.
    kl_value_t view = kl_memoryview_wrap(KL_TC_BYTEARRAY, 3, kl_ptr<kl_array_rec_t>(b)->items);
    // Allocated after b so as to stand in the way of growth in place. The check after the loop
    // confirms that the items really moved.
    kl_value_t blocker = kl_bytearray_copy(40, "0123456789012345678901234567890123456789");
    void *old_items = kl_ptr<kl_array_rec_t>(b)->items;
    for (int i = 0; i < 100; i++) append_to(b, kl_small(120));
    EXPECT_NE(kl_ptr<kl_array_rec_t>(b)->items, old_items);
    // A nonzero size means the old block is still allocated, so the view's pointer is not left
    // pointing at freed memory.
    EXPECT_NE(kl_heap_block_size(old_items), 0u);
    EXPECT_EQ(memcmp(old_items, "abc", 3), 0);
    // KL_MARK as the third argument asks for a read; any other value there would be stored.
    EXPECT_EQ(kl_value_subscript(view, kl_small(2), KL_MARK), kl_small('c'));
    // The same case with a collection in between: the view must be enough to keep the old block.
    // The sixteen new bytearrays would probably overwrite it if it had been freed. 3 + 200
    // appended items make 203.
    EXPECT_RUNS(
        "b = bytearray(b'abc')\n"
        "m = memoryview(b)\n"
        "i = 0\n"
        "while i < 200:\n"
        "    b.append(i)\n"
        "    i += 1\n"
        "gc.collect()\n"
        "junk = [bytearray(64) for c in b'0123456789abcdef']\n"
        "assert bytes(m) == b'abc' and len(b) == 203\n");
    (void)blocker;
}

TEST(BinGc, CollectThresholdAndSizes) {
    // Kept because the program leaves the threshold switched off, which would change when later
    // tests collect.
    size_t saved = kl_heap.alloc_threshold;
    // The threshold is held in a coarser unit than bytes and rounded down, so 100 reads back as
    // 96. A negative value reads back as -1, whatever it was.
    EXPECT_RUNS(
        "n = gc.collect()\n"
        "assert n >= 0\n"
        "assert gc.mem_free() > 0 and gc.mem_alloc() > 0\n"
        "gc.threshold(100)\n"
        "assert gc.threshold() == 96\n"
        "gc.threshold(-5)\n"
        "assert gc.threshold() == -1\n"
        "gc.disable()\n"
        "assert not gc.isenabled()\n"
        "gc.enable()\n"
        "assert gc.isenabled()\n"
        "try:\n gc.collect(1)\n assert False\nexcept TypeError:\n pass\n");
    kl_heap.alloc_threshold = saved;
    kl_heap_info_t info;
    kl_heap_stats(&info);
    // Holds whatever earlier tests left behind: each byte of the total is counted either as used
    // or as free.
    EXPECT_EQ(info.used + info.free, info.total);
}

TEST(BinKelbo, HeapLockConstAndOptLevel) {
    // Locks nest, and heap_unlock answers the depth that remains, so the heap opens again at 0.
    // The list display has to fail while locked; its result is kept in ok and asserted after both
    // unlocks, when a failure can be reported with the heap open. The optimisation level is put
    // back because it would apply to programs compiled later.
    EXPECT_RUNS(
        "assert kelbo.const(5) == 5\n"
        "kelbo.heap_lock()\n"
        "kelbo.heap_lock()\n"
        "try:\n"
        "    x = [1, 2, 3]\n"
        "    ok = False\n"
        "except MemoryError:\n"
        "    ok = True\n"
        "assert kelbo.heap_unlock() == 1\n"
        "assert kelbo.heap_unlock() == 0\n"
        "assert ok\n"
        "x = [1, 2, 3]\n"
        "lvl = kelbo.opt_level()\n"
        "kelbo.opt_level(2)\n"
        "assert kelbo.opt_level() == 2\n"
        "kelbo.opt_level(lvl)\n"
        "assert kelbo.stack_use() > 0\n"
        "try:\n kelbo.const()\n assert False\nexcept TypeError:\n pass\n"
        "try:\n kelbo.schedule(len)\n assert False\nexcept TypeError:\n pass\n");
    // A lock left behind would make allocations in the following tests fail.
    EXPECT_EQ(kl_ctx()->heap_lock_depth, 0);
}

TEST(BinKelbo, ScheduleRunsAtTheNextCheckAndFillsUp) {
    // A scheduled call waits for the next check in the interpreter; the loop gives it chances to
    // run before the assert looks.
    EXPECT_RUNS(
        "seen = []\n"
        "kelbo.schedule(seen.append, 7)\n"
        "i = 0\n"
        "while i < 20:\n"
        "    i += 1\n"
        "assert seen == [7]\n");
    kl_value_t exc = run("for c in b'0123456789':\n    kelbo.schedule(len, b'')\n");
    EXPECT_EQ(describe(exc), "");
    // The queue may have been partly drained by checks inside the loop;
    // fill what is left directly and ask once more.
    while (kl_schedule_call(kl_obj(&bin_len_obj), kl_obj(&kl_const_empty_tuple))) {
    }
    // There is no loop before the call, so the queue should still be full when the program asks.
    exc = run("kelbo.schedule(len, b'')\n");
    EXPECT_EQ(raised_type(exc), &kl_type_RuntimeError);
    EXPECT_EQ(exc_arg_text(exc), "schedule queue full");
    kl_pending_run(0);
    // Gives any calls that are still waiting time to run; the count must be 0 so that none of them
    // fires inside a later test.
    EXPECT_RUNS("i = 0\nwhile i < 300:\n    i += 1\n");
    EXPECT_EQ(kl_state.sched_count, 0);
}

TEST(BinKelbo, MemInfoReports) {
    std::string out = captured_stdout([] { run("kelbo.mem_info()\n"); });
    // rfind with position 0 looks at the start alone, so 0 means that the output begins with this
    // text.
    EXPECT_EQ(out.rfind("stack: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nGC: total: "), std::string::npos) << out;
    EXPECT_NE(out.find("\n No. of 1-blocks: "), std::string::npos) << out;
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    // The short report is exactly three lines, so a debug print that slipped in would be caught as
    // well.
    EXPECT_EQ(lines, 3u);
    out = captured_stdout([] { run("kelbo.mem_info(True)\n"); });
    EXPECT_NE(out.find("GC memory layout; from "), std::string::npos);
    out = captured_stdout([] { run("kelbo.qstr_info()\n"); });
    EXPECT_EQ(out.rfind("qstr pool: n_pool=", 0), 0u) << out;
    EXPECT_EQ(captured_stdout([] { kl_port_mem_info(); }).rfind("stack: ", 0), 0u);
}

// A bytearray over caller memory never resizes that memory: growing copies
// the bytes into a heap block of its own.
TEST(BinBytearray, WrappedMemoryIsCopiedOnGrowth) {
    static char outside[4] = {'w', 'x', 'y', 'z'};
    // Wrapped memory has no spare room, so a single append already forces growth.
    kl_value_t b = kl_bytearray_wrap(4, outside);
    append_to(b, kl_small('!'));
    kl_array_rec_t *r = kl_ptr<kl_array_rec_t>(b);
    // The heap did not allocate this array and cannot resize it. The five bytes must be in a new
    // block, with the caller's four left unchanged.
    EXPECT_NE(r->items, static_cast<void *>(outside));
    EXPECT_EQ(memcmp(r->items, "wxyz!", 5), 0);
    EXPECT_EQ(memcmp(outside, "wxyz", 4), 0);
}

TEST(BinMemoryview, OffsetLimitAndWrappedViews) {
    static uint8_t mem[4] = {1, 2, 3, 4};
    // The writable flag travels in the same argument as the typecode; without it the view refuses
    // stores, as ro does at the end.
    kl_value_t m = kl_memoryview_wrap('B' | KL_MEMVIEW_WRITABLE, 4, mem);
    kl_value_subscript(m, kl_small(1), kl_small(9));
    EXPECT_EQ(mem[1], 9);
    // In a view the bits from 8 upwards hold the offset of its first item, where an array keeps
    // its spare count. With the field at its maximum, a slice that starts one item further cannot
    // be represented and must raise instead of wrapping into a wrong offset.
    kl_ptr<kl_array_rec_t>(m)->word |= KL_MEMVIEW_MAX_OFFSET << 8;
    kl_value_t exc = raised_by([&] { kl_value_subscript(m, kl_slice_make(kl_small(1), KL_NONE, KL_NONE), KL_MARK); });
    EXPECT_EQ(raised_type(exc), &kl_type_OverflowError);
    kl_value_t ro = kl_memoryview_wrap('B', 4, mem);
    EXPECT_EQ(raised_type(raised_by([&] { kl_value_subscript(ro, kl_small(0), kl_small(1)); })), &kl_type_TypeError);
}
