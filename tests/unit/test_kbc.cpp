// Compiled files: the reader's header and structure checks, its entries and
// relocations, imports of .kbc modules and packages, the build tool's
// writer (bytecode and machine-code records) and the frozen fixture modules.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "compiler/compile.h"
#include "compiler/kbc.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/module.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "testutil.h"
#include "tools/kbc/kbc_write.h"

namespace {

// Feeds bytes to the .kbc reader, writer and importer and compares what comes back. Reader tests
// build files from parts: pass_parts cuts the string entries and root record out of a freshly
// written `pass` module and caches them, file_of joins them with a header and hand-made constants
// or records, and read_exc gives the exception raised, or null. The writer test reads its own
// output back. Import tests run Python text against temporary files or frozen modules; they change
// interpreter-wide state, so the path is restored and loaded modules are removed at the end.
kl_qstr_t qs(const char *text) { return kl_qstr_intern_cstr(text); }

// Gives KL_NULL for a missing key, which differs from a stored None, so tests can also assert that
// a name is absent. The lookup never inserts.
kl_value_t dict_get(kl_value_t dict, const char *name) {
    kl_hashmap_slot_t *slot =
        kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(dict)->map, kl_qstr_value(qs(name)), KL_SEEK_FIND);
    return slot != nullptr ? slot->value : KL_NULL;
}

// Takes over the buffer: it is released here, so the caller must not touch it again without a new
// init. The copy goes by length because the file bytes contain zeros.
std::string bytes_of(kl_strbuf_t *b) {
    std::string s(b->buf, b->len);
    kl_strbuf_release(b);
    return s;
}

// The .kbc file the build tool writes for a source.
std::string kbc_of(const char *src, const char *name = "t.py") {
    kl_strbuf_t b;
    kl_strbuf_init(&b, 256);
    // The name becomes the first string entry of the file, and an import later shows it as the
    // module's __file__.
    kl_kbc_write_source(&b, qs(name), src, strlen(src));
    return bytes_of(&b);
}

// A fresh unit context to read into.
kl_compiled_unit_t fresh_unit() {
    // Zeroed memory leaves the context's table pointers null until the reader fills them; only the
    // globals dict has to exist beforehand.
    kl_unit_context_t *ctx = static_cast<kl_unit_context_t *>(kl_mem_alloc_zero(sizeof(kl_unit_context_t)));
    ctx->globals = kl_dict_make(1);
    return {ctx, nullptr};
}

// Reads the bytes; the exception raised, or null.
kl_value_t read_exc(const std::string &file, kl_compiled_unit_t *unit = nullptr) {
    // Callers that only care about the exception pass no unit and get this throwaway one. Those
    // that inspect the tables or the root record pass their own.
    kl_compiled_unit_t local = fresh_unit();
    if (unit == nullptr) unit = &local;
    return raised_by([&] {
        kl_kbc_read_buffer(reinterpret_cast<const uint8_t *>(file.data()), file.size(), qs("f.kbc"), unit);
    });
}

// A var-uint as the file writes it.
std::string vu(uint64_t v) {
    // Groups of seven bits, most significant first, with the high bit set on every byte but the
    // last. For 320 the string starts as 0x40, then 320 >> 7 = 2 puts 0x82 in front, giving 82 40.
    // Zero still takes one byte.
    std::string s(1, (char)(v & 0x7F));
    while (v >>= 7) s.insert(s.begin(), (char)(0x80 | (v & 0x7F)));
    return s;
}

// The string entries (kStrings, kNStrings of them) and the root record of
// `pass` as the writer makes them: the parts every hand-made file below
// reuses.
std::string g_strings, g_root;
size_t g_n_strings;
// Returns void because ASSERT_EQ can only be used in such a function; pass_root wraps it for
// callers that want the value. A non-empty g_root marks the work as done, so the writer runs once.
void pass_parts() {
    if (!g_root.empty()) return;
    std::string f = kbc_of("pass");
    // Both counts are read as single bytes, which holds while they stay below 128. The entries
    // then start at offset 6, after four header bytes and two counts.
    g_n_strings = (uint8_t)f[4];
    ASSERT_EQ(f[5], 0);   // no constants
    size_t p = 6;
    // An odd first byte is a whole entry by itself, the id of a static string. An even one is
    // twice the text length, followed by the text and a zero: 06 'a' 'b' 'c' 00 advances p by 1 +
    // 3 + 1 = 5. This walk relies on the first number of each entry fitting in one byte.
    for (size_t i = 0; i < g_n_strings; i++) p += (f[p] & 1) ? 1 : 1 + (f[p] >> 1) + 1;
    g_strings = f.substr(6, p - 6);
    g_root = f.substr(p);
}
std::string pass_root() {
    pass_parts();
    return g_root;
}

// The feature byte packs the architecture above a two-bit sub-version: 0x0b is 2 << 2 | 3,
// architecture 2 with sub-version 3. Zero means bytecode only. The last byte is the small-int
// width, here 63 bits.
std::string header(uint8_t feature = 0) { return std::string("Q\x06", 2) + (char)feature + '\x3f'; }

// A file of the header, the string entries of `pass`, the constants (raw
// bytes, with their count) and the root record given.
std::string file_of(size_t n_const, const std::string &consts, const std::string &root, uint8_t feature = 0) {
    // Ensures g_n_strings and g_strings are filled before the next line uses them. Both counts
    // come ahead of both lists of entries, and n_const is written as given, so it has to match the
    // constants in the bytes.
    pass_parts();
    return header(feature) + vu(g_n_strings) + vu(n_const) + g_strings + consts + root;
}

// The same dict serves as globals and locals, so names the text assigns can be read back with
// dict_get. Exceptions pass straight through, so callers wrap this in raised_by.
kl_value_t run_text(const char *src, kl_value_t globals) {
    kl_lexer_state_t *lex = kl_lexer_open_buffer(qs("src.py"), src, strlen(src), 0);
    return kl_run_source(lex, KL_PARSE_FILE, globals, globals);
}

kl_value_t import_name(const char *name, kl_value_t fromlist = KL_NONE) {
    // The arguments of __import__ in order: name, globals, locals, fromlist and level. Level 0
    // makes the import absolute, so the None globals are not needed to resolve a package.
    kl_value_t args[5] = {kl_qstr_value(qs(name)), KL_NONE, KL_NONE, fromlist, kl_small(0)};
    return kl_builtins_import(5, args);
}

// Without this a later import of the same name would find the loaded module and not go through the
// file or frozen lookup again.
void forget_module(const char *name) {
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(kl_state.roots.loaded_modules)->map, kl_qstr_value(qs(name)),
                    KL_SEEK_REMOVE);
}

// sys.path of just one entry while the scope lasts (the object is on the
// stack, where the collector sees the saved list).
struct path_only_t {
    kl_value_t saved;
    explicit path_only_t(const char *entry) : saved(kl_state.roots.sys_path) {
        kl_value_t item = kl_str_make(entry, strlen(entry));
        kl_state.roots.sys_path = kl_list_make(1, &item);
    }
    // Runs also when an ASSERT leaves the test early, so a failure does not pass the narrowed path
    // on to later tests.
    ~path_only_t() { kl_state.roots.sys_path = saved; }
};

struct temp_dir_t {
    char path[64];
    temp_dir_t() {
        strcpy(path, "/tmp/kbc_test_XXXXXX");
        // mkdtemp writes the real name over the X's in place. On failure the path becomes empty,
        // which the test asserts against and which makes the destructor skip the removal.
        if (mkdtemp(path) == nullptr) path[0] = 0;
    }
    ~temp_dir_t() {
        std::string cmd = std::string("rm -rf ") + path;
        if (path[0]) EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void put(const std::string &rel, const std::string &data) const {
        std::string p = std::string(path) + "/" + rel;
        size_t slash = p.rfind('/');
        // Makes one directory level only, enough for names such as "kbcpkg/sub.kbc". The result is
        // ignored because the directory often exists already: for a plain "kbcm.kbc" it is the
        // temporary directory itself.
        mkdir(p.substr(0, slash).c_str(), 0700);
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Header

TEST(kbc_header, checks_in_order) {
    // Drops the four header bytes of a valid file, so each case below differs from a readable file
    // in its header alone.
    std::string tail = file_of(0, "", pass_root()).substr(4);
    struct {
        const char *bytes;
        const char *message;   // null: accepted
    } cases[] = {
        {"Q\x06\x00\x1f", nullptr},                 // bytecode only, 31-bit small ints
        {"Q\x06\x0b\x3f", nullptr},                 // x86-64, sub-version 3
        {"Q\x06\x0a\x3f", "incompatible .kbc file 'f.kbc'"},   // sub-version 2
        {"Q\x06\x04\x3f", "incompatible .kbc file 'f.kbc'"},   // architecture 1 fails the first check
        {"Q\x06\x07\x3f", "incompatible .kbc architecture in 'f.kbc'"},
        {"Q\x05\x00\x3f", "incompatible .kbc file 'f.kbc'"},
        {"Q\x06\x00\x40", "incompatible .kbc file 'f.kbc'"},
        {"R\x06\x00\x3f", "incompatible .kbc file 'f.kbc'"},
    };
    for (const auto &c : cases) {
        // The explicit length of 4 matters: several headers hold a zero byte, where a plain C
        // string would end.
        kl_value_t exc = read_exc(std::string(c.bytes, 4) + tail);
        if (c.message == nullptr) {
            EXPECT_EQ(exc, KL_NULL) << c.bytes;
        } else {
            EXPECT_EQ(raised_type(exc), &kl_type_ValueError) << c.message;
            // EXPECT_EQ does not stop the test, so a case that wrongly raises nothing gets here
            // with a null that has no argument to read.
            if (exc != KL_NULL) EXPECT_EQ(exc_arg_text(exc), c.message);
        }
    }
    EXPECT_EQ(raised_type(read_exc("")), &kl_type_ValueError);
}

// ---------------------------------------------------------------------------
// Entries

TEST(kbc_read, string_and_constant_entries) {
    pass_parts();
    // 0x0f is 7 << 1 | 1, static id 7; 0x06 is 3 << 1, a text of three bytes. The literal is split
    // after \x06 because a hex escape would otherwise swallow the letters "abc" as further digits.
    std::string strings = std::string("\x0f", 1) + std::string("\x06" "abc\x00", 5) + g_strings;
    // A constant starts with its type byte, then a length or item count. Bytes (06) and str (05)
    // end in a zero that the length leaves out, while number texts have none. The tuple 0a 02 01
    // 03 holds two items that are type bytes alone, None and True.
    std::string consts = std::string("\x06\x00\x00", 3) + std::string("\x0a\x02\x01\x03", 4) +
                         std::string("\x07\x03-42", 5) + std::string("\x05\x02\xc3\xa9\x00", 5) +
                         std::string("\x0c\x04-2.5", 6);   // an unknown type reads as a float
    kl_compiled_unit_t unit = fresh_unit();
    // Both counts are raised by hand to cover the added entries. The two new strings stand in
    // front, which moves the source name of `pass` from index 0 to index 2.
    std::string file = header() + vu(g_n_strings + 2) + vu(5) + strings + consts + pass_root();
    ASSERT_EQ(read_exc(file, &unit), KL_NULL);
    const uint16_t *q = unit.context->qstr_table;
    EXPECT_EQ(q[0], KLQ__x3c_module_x3e_);
    EXPECT_EQ(q[1], qs("abc"));
    EXPECT_EQ(q[2], qs("t.py"));   // the first entry of `pass`: its source name
    const kl_value_t *c = unit.context->const_table;
    EXPECT_EQ(c[0], kl_bytes_make("", 0));   // the shared empty bytes
    EXPECT_EQ(print_of(c[1]), "(None, True)");
    EXPECT_EQ(c[2], kl_small(-42));
    EXPECT_EQ(print_of(c[3], KL_PRINT_STR), "\xc3\xa9");
    EXPECT_EQ(print_of(c[4]), "-2.5");
    EXPECT_EQ(kl_ptr<kl_code_rec_t>(kl_obj(unit.root))->kind, KL_CODE_BYTECODE);
}

// Every structural fault is a ValueError naming the file and the fault.
TEST(kbc_read, malformed_files) {
    std::string root = pass_root();
    std::string deep;
    // Each pair opens a tuple of one item, so the next pair is nested inside it; the final byte 01
    // is a None at the bottom, 201 levels down.
    for (int i = 0; i < 201; i++) deep += std::string("\x0a\x01", 2);
    deep += "\x01";
    // A viper record of one code word with the given flags and what follows them.
    auto viper = [](const std::string &after_flags, uint8_t flags, bool children = false) {
        // The record number holds the code length above three low bits: the kind in two of them (0
        // bytecode, 1 native, 2 viper) and a children flag worth 4. Here 8 << 3 | 2 is 0x42, or
        // 0x46 with children. In the flags, 0x10 announces relocations and 0x20 rodata.
        return vu(8 << 3 | 2 | (children ? 4 : 0)) + std::string(8, '\0') + (char)flags + after_flags;
    };
    // Most cases spoil one thing in a file that is otherwise well formed up to that point. The
    // 64-bit case has ten groups, a length that is allowed, but its leading group 2 is shifted by
    // 9 * 7 = 63 bits and gives 2^64. Static id 217 is the number 217 << 1 | 1 = 435, written 83
    // 33. In the prelude case the offset equals the code length, 8, which already lies outside.
    struct {
        const char *what;
        std::string file;
        const char *reason;
    } cases[] = {
        {"11-group number", header() + std::string(10, '\x80') + "\x01", "number too long"},
        {"number past 64 bits", header() + std::string("\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00", 10), "number too large"},
        {"count past the file", header() + "\x7f", "count beyond the end of the file"},
        {"no source name", header() + std::string("\x00\x00", 2) + root, "no source name"},
        {"static id 217", header() + std::string("\x01\x00\x83\x33", 4) + root, "interned-string id out of range"},
        {"string not UTF-8", header() + std::string("\x01\x00\x04\xff\xfe\x00", 6) + root, "interned string is not UTF-8 text"},
        {"str not UTF-8", file_of(1, std::string("\x05\x01\xff\x00", 4), root), "str constant is not UTF-8 text"},
        {"text past the file", file_of(1, std::string("\x05\x09" "ab", 4), ""), "text beyond the end of the file"},
        {"bad int text", file_of(1, std::string("\x07\x02" "1x", 4), root), "bad number text"},
        {"bad float text", file_of(1, std::string("\x08\x02" "1e", 4), root), "bad number text"},
        {"tuples too deep", file_of(1, deep, root), "nested too deeply"},
        {"code past the file", file_of(0, "", std::string("\xf8\x01", 2)), "code beyond the end of the file"},
        {"bad prelude", file_of(0, "", std::string("\x10\x00\x00", 3)), "bad bytecode prelude"},
        {"data after the module", file_of(0, "", root + "x"), "data after the module"},
        {"machine code without architecture", file_of(0, "", viper("", 0)), "machine code in a file without an architecture"},
        {"viper data and children", file_of(0, "", viper(std::string("\x08\x00\x00\x00\x00\x00\x00\x00\x00\x01", 10) + root, 0x20, true), 0x0b),
         "viper data and children in one record"},
        {"relocation past the code", file_of(0, "", viper(std::string("\x01\x02\x00\xff", 4), 0x10), 0x0b),
         "relocation outside its region"},
        {"count past the code", file_of(0, "", viper(std::string("\x02\x02\xff", 3), 0x10), 0x0b),
         "relocation outside its region"},
        {"rodata position without rodata", file_of(0, "", viper(std::string("\x01\x01\x00\xff", 4), 0x10), 0x0b),
         "relocation outside its region"},
        {"bss base without bss", file_of(0, "", viper(std::string("\x08\xff", 2), 0x10), 0x0b), "relocation base missing"},
        {"relocation list cut short", file_of(0, "", viper("", 0x10), 0x0b), "truncated"},
        {"prelude past the code", file_of(0, "", vu(8 << 3 | 1) + std::string(8, '\0') + "\x08", 0x0b),
         "prelude outside the code"},
    };
    for (const auto &c : cases) {
        kl_value_t exc = read_exc(c.file);
        // The type is asserted first because the next line reads the exception's argument, which a
        // null does not have.
        ASSERT_EQ(raised_type(exc), &kl_type_ValueError) << c.what;
        EXPECT_EQ(exc_arg_text(exc), std::string("malformed .kbc file 'f.kbc': ") + c.reason) << c.what;
    }
}

// Every cut of a real file is refused, never read past its end or looped on.
TEST(kbc_read, every_truncation_is_refused) {
    // The source mixes constants of several types with nested functions, a closure, varied
    // parameters, a class and a generator, so the cuts fall in many kinds of entry and in child
    // records.
    std::string f = kbc_of(
        "X = (1, 2.5, 10**30, 'a longer text constant', b'\\x00', 3j, ...)\n"
        "def outer(a, *b, k=4, **kw):\n"
        "    def inner():\n        return [a for _ in b]\n"
        "    return inner\n"
        "class C:\n    def m(self):\n        yield self\n");
    // The whole file must read without error first; otherwise the refusals below would say nothing
    // about the cuts.
    ASSERT_EQ(read_exc(f), KL_NULL);
    for (size_t len = 0; len < f.size(); len++) {
        kl_value_t exc = read_exc(f.substr(0, len));
        ASSERT_EQ(raised_type(exc), &kl_type_ValueError) << len;
    }
}

// ---------------------------------------------------------------------------
// Machine-code records (hand-written bytes)

TEST(kbc_read, viper_relocations_rodata_and_bss) {
    std::string code;
    // Word i starts out holding i. Relocation adds a base to what a word holds, so afterwards each
    // word should be its base plus its own index, which exposes a base added to the wrong word.
    for (uint64_t i = 0; i < 5; i++) code.append(reinterpret_cast<const char *>(&i), 8);
    std::string rodata;
    for (uint64_t i : {16u, 24u}) rodata.append(reinterpret_cast<const char *>(&i), 8);
    // After the code come the flags 0x70 (relocations, rodata, bss), the rodata length 16, the bss
    // length 5, the rodata bytes and the relocation list. In a list byte, bit 0 says a position
    // follows; without one the next word in turn is used. For the code, rodata and bss bases bit 1
    // says a count follows, so 07 is rodata with both. A position is the word index doubled, plus
    // 1 for rodata: 08 is code word 4. The byte ff ends the list.
    std::string rec = vu(40 << 3 | 2) + code + "\x70" + "\x10" + "\x05" + rodata +
                      std::string("\x00"        // word 0 += code
                                  "\x08"        // word 1 += bss
                                  "\x0c"        // word 2 += interned-string table
                                  "\x0e"        // word 3 += constant table
                                  "\x07\x01\x02"  // rodata words 0 and 1 += rodata
                                  "\x01\x08"     // position: code word 4; += code
                                  "\xff",
                                  10);
    kl_compiled_unit_t unit = fresh_unit();
    kl_value_t exc = read_exc(file_of(0, "", rec, 0x0b), &unit);
    ASSERT_EQ(exc, KL_NULL) << exc_arg_text(exc);
    const kl_code_rec_t *r = static_cast<const kl_code_rec_t *>(unit.root);
    ASSERT_EQ(r->kind, KL_CODE_VIPER);
    const uint64_t *w = static_cast<const uint64_t *>(r->fun_data);
    const uint8_t *block = reinterpret_cast<const uint8_t *>(r->children);   // bss (5 -> 8 bytes), then rodata
    uintptr_t code_at = reinterpret_cast<uintptr_t>(w);
    EXPECT_EQ(w[0], code_at);
    EXPECT_EQ(w[1], reinterpret_cast<uintptr_t>(block) + 1);
    EXPECT_EQ(w[2], reinterpret_cast<uintptr_t>(unit.context->qstr_table) + 2);
    EXPECT_EQ(w[3], reinterpret_cast<uintptr_t>(unit.context->const_table) + 3);
    EXPECT_EQ(w[4], code_at + 4);
    // The five bss bytes are rounded up to eight so that the rodata words stay aligned.
    const uint64_t *ro = reinterpret_cast<const uint64_t *>(block + 8);
    EXPECT_EQ(ro[0], reinterpret_cast<uintptr_t>(ro) + 16);
    EXPECT_EQ(ro[1], reinterpret_cast<uintptr_t>(ro) + 24);
    EXPECT_EQ(block[0], 0);
}

TEST(kbc_read, native_prelude_with_and_without_children) {
    std::string root = pass_root();
    // The prelude: the bytecode of `pass` (its record header is one byte).
    std::string prelude = root.substr(1);
    // Sixteen filler bytes stand for the machine code, which is compared but not run. They put the
    // prelude at offset 16, the number 0x10 written after the code below.
    std::string code = std::string(16, '\x90') + prelude;
    for (bool children : {false, true}) {
        std::string rec = vu(code.size() << 3 | 1 | (children ? 4 : 0)) + code + "\x10";
        if (children) rec += std::string("\x01", 1) + root;
        kl_compiled_unit_t unit = fresh_unit();
        ASSERT_EQ(read_exc(file_of(0, "", rec, 0x0b), &unit), KL_NULL) << children;
        const kl_code_rec_t *r = static_cast<const kl_code_rec_t *>(unit.root);
        EXPECT_EQ(r->kind, KL_CODE_NATIVE);
        const uint8_t *at = static_cast<const uint8_t *>(r->fun_data);
        EXPECT_EQ(memcmp(at, code.data(), code.size()), 0);
        if (!children) {
            // Without children the field points directly at the prelude inside the code. With
            // children it is an array with the prelude's address in the slot after the last child,
            // so readers must know which form they have.
            EXPECT_EQ(reinterpret_cast<const uint8_t *>(r->children), at + 16);
        } else {
            EXPECT_EQ(static_cast<const kl_code_rec_t *>(r->children[0])->kind, KL_CODE_BYTECODE);
            EXPECT_EQ(r->children[1], at + 16);
        }
    }
}

TEST(kbc_read, entry_relocations) {
    std::string code(16, '\0');
    auto file = [&](uint8_t op) {
        // Two zero words of code and one relocation. The shifted op has its low bit clear, so no
        // position follows and word 0 is patched; as that word was zero, it ends up holding
        // exactly the base.
        return file_of(0, "", vu(16 << 3 | 2) + code + "\x10" + (char)op + "\xff", 0x0b);
    };
    for (unsigned k : {KL_KBC_RELOC_TABLE, KL_KBC_RELOC_ENTRY0, KL_KBC_RELOC_ENTRY0 + 10, KL_KBC_RELOC_ENTRY0 + 60}) {
        kl_compiled_unit_t unit = fresh_unit();
        ASSERT_EQ(read_exc(file((uint8_t)(k << 1)), &unit), KL_NULL) << k;
        const uint64_t *w = static_cast<const uint64_t *>(static_cast<const kl_code_rec_t *>(unit.root)->fun_data);
        // The table op gives the address of the table itself, whereas an entry op gives the
        // function pointer stored in that slot.
        EXPECT_EQ(w[0], k == KL_KBC_RELOC_TABLE ? reinterpret_cast<uintptr_t>(kl_native_fn_table)
                                                : reinterpret_cast<uintptr_t>(kl_native_fn_table[k - KL_KBC_RELOC_ENTRY0]));
    }
    // Past the table, and the table's one empty entry (49).
    for (unsigned k : {KL_KBC_RELOC_ENTRY0 + (unsigned)KL_NATIVE_FN_COUNT, KL_KBC_RELOC_ENTRY0 + 49u}) {
        kl_value_t exc = read_exc(file((uint8_t)(k << 1)));
        EXPECT_EQ(exc_arg_text(exc), "malformed .kbc file 'f.kbc': relocation names no entry") << k;
    }
}

// ---------------------------------------------------------------------------
// The writer

namespace {

// Two little-endian words, 1 and 2. Only the first is relocated, so after the round trip it must
// be the code address plus 1, while the second must still be 2.
const uint8_t kViperCode[16] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kViperRodata[8] = {8, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kViperRelocs[] = {0x00, 0x05, 0x01, 0xff};   // code word 0 += code; rodata word 0 += rodata
// Set by the test before a write and handed out by fake_image, so one image can play both the
// recorded and the unrecorded case.
bool g_recorded;

// Takes the place of kl_kbc_image_lookup and describes the same image whatever record is asked
// for. It returns true even when the relocations are not recorded, which lets the writer name the
// function in its error. The pointers refer to static arrays, so they stay valid after the call.
bool fake_image(const kl_code_rec_t *rec, kl_native_image_t *img) {
    img->relocs_recorded = g_recorded;
    img->code_len = sizeof kViperCode;
    img->code = kViperCode;
    img->scope_flags = KL_SCOPE_VIPERRELOC | KL_SCOPE_VIPERRODATA;
    img->rodata = kViperRodata;
    img->rodata_len = sizeof kViperRodata;
    img->relocs = kViperRelocs;
    img->relocs_len = sizeof kViperRelocs;
    img->name = qs("fast");
    return true;
}

}  // namespace

// A module whose function is viper code: written only when the emitter
// recorded its relocations, and read back relocated.
TEST(kbc_write, machine_code_needs_recorded_relocations) {
    const char *src = "def fast():\n    pass\n";
    kl_lexer_state_t *lex = kl_lexer_open_buffer(qs("v.py"), src, strlen(src), 0);
    kl_compile_info_t info;
    kl_compile_tree_info(kl_parse_source(lex, KL_PARSE_FILE), qs("v.py"), false, &info);
    kl_code_rec_t *viper = kl_code_rec_new();
    uint8_t *code = static_cast<uint8_t *>(kl_mem_alloc(sizeof kViperCode));
    memcpy(code, kViperCode, sizeof kViperCode);
    kl_code_rec_set_native(viper, KL_CODE_VIPER, code, nullptr, 0);
    // Puts the hand-made record where the compiled body of `fast` was. The root's bytecode is
    // unchanged and still refers to child 0, so the result is a bytecode module with a
    // machine-code function.
    const_cast<const void **>(info.root->children)[0] = viper;

    // A record the emitter knows nothing about (it was made here by hand).
    kl_strbuf_t out;
    kl_strbuf_init(&out, 256);
    kl_value_t exc = raised_by([&] { kl_kbc_write_unit(&out, &info); });
    EXPECT_EQ(exc_arg_text(exc), "cannot write a machine-code function: its relocations were not recorded");
    kl_strbuf_release(&out);

    // From here until the lookup is restored only EXPECT checks are used: an ASSERT would return
    // at once and leave fake_image installed for later tests.
    auto saved = kl_kbc_image_lookup;
    kl_kbc_image_lookup = fake_image;
    // Every attempt starts with a new buffer, so nothing a refused write put out can end up in the
    // file that is read back.
    kl_strbuf_init(&out, 256);
    g_recorded = false;
    exc = raised_by([&] { kl_kbc_write_unit(&out, &info); });
    EXPECT_EQ(raised_type(exc), &kl_type_ValueError);
    EXPECT_EQ(exc_arg_text(exc), "cannot write machine-code function 'fast': its relocations were not recorded");
    kl_strbuf_release(&out);

    g_recorded = true;
    kl_strbuf_init(&out, 256);
    EXPECT_EQ(raised_by([&] { kl_kbc_write_unit(&out, &info); }), KL_NULL);
    kl_kbc_image_lookup = saved;
    std::string file = bytes_of(&out);
    // A machine-code record makes the writer set the architecture and sub-version, 2 << 2 | 3; the
    // reader refuses such records when this byte is 0.
    EXPECT_EQ((uint8_t)file[2], 0x0b);
    kl_compiled_unit_t unit = fresh_unit();
    ASSERT_EQ(read_exc(file, &unit), KL_NULL);
    const kl_code_rec_t *back = static_cast<const kl_code_rec_t *>(static_cast<const kl_code_rec_t *>(unit.root)->children[0]);
    ASSERT_EQ(back->kind, KL_CODE_VIPER);
    const uint64_t *w = static_cast<const uint64_t *>(back->fun_data);
    EXPECT_EQ(w[0], reinterpret_cast<uintptr_t>(w) + 1);
    EXPECT_EQ(w[1], 2u);
    const uint64_t *ro = reinterpret_cast<const uint64_t *>(back->children);   // no bss: rodata first
    EXPECT_EQ(ro[0], reinterpret_cast<uintptr_t>(ro) + 8);
}

// ---------------------------------------------------------------------------
// Imports

TEST(kbc_import, module_package_and_source_first) {
    temp_dir_t dir;
    ASSERT_NE(dir.path[0], 0);
    dir.put("kbcm.kbc", kbc_of("X = 6 * 7\ndef f(n=2):\n    return [X + i for i in range(n)]\n", "kbcm.py"));
    dir.put("kbcpkg/__init__.kbc", kbc_of("NAME = 'pkg'\n", "kbcpkg/__init__.py"));
    dir.put("kbcpkg/sub.kbc", kbc_of("from . import NAME\nVALUE = NAME + '.sub'\n", "kbcpkg/sub.py"));
    dir.put("kbcboth.py", "WHERE = 'source'\n");
    dir.put("kbcboth.kbc", kbc_of("WHERE = 'compiled'\n"));
    // A valid header followed by a string count of 127 with no bytes behind it, so the reader
    // fails only once the importer has found the file.
    dir.put("kbcbad.kbc", std::string("Q\x06\x00\x3f\x7f", 5));
    // Declared after dir and therefore destroyed before it, so sys.path is restored before the
    // directory is deleted.
    path_only_t front(dir.path);

    kl_value_t g = kl_dict_make(4);
    kl_value_t exc = raised_by([&] {
        run_text("import kbcm, kbcpkg.sub, kbcboth\n"
                 "r = (kbcm.X, kbcm.f(), kbcm.__file__, kbcpkg.sub.VALUE, kbcpkg.__file__, kbcboth.WHERE)\n",
                 g);
    });
    ASSERT_EQ(exc, KL_NULL) << exc_arg_text(exc);
    // __file__ shows the names given to kbc_of and not the temporary paths, since it comes from
    // the compiled file. 'source' shows that a .py beside a .kbc of the same name wins.
    EXPECT_EQ(print_of(dict_get(g, "r")),
              "(42, [42, 43], 'kbcm.py', 'pkg.sub', 'kbcpkg/__init__.py', 'source')");

    // A malformed file raises ValueError and leaves no module behind.
    exc = raised_by([&] { import_name("kbcbad"); });
    EXPECT_EQ(raised_type(exc), &kl_type_ValueError);
    EXPECT_EQ(exc_arg_text(exc), std::string("malformed .kbc file '") + dir.path + "/kbcbad.kbc': count beyond the end of the file");
    EXPECT_EQ(dict_get(kl_state.roots.loaded_modules, "kbcbad"), KL_NULL);
    for (const char *m : {"kbcm", "kbcpkg", "kbcpkg.sub", "kbcboth"}) forget_module(m);
}

// ---------------------------------------------------------------------------
// Frozen fixtures (tests/unit/frozen, compiled into this binary's tables)

TEST(kbc_frozen, modules_import_through_frozen) {
    path_only_t front(".frozen");
    kl_value_t g = kl_dict_make(4);
    kl_value_t exc = raised_by([&] {
        run_text("import fz_mod, fz_pkg.sub\n"
                 "r = (fz_mod.__file__, fz_pkg.__file__, fz_pkg.__path__, fz_pkg.sub.__file__, fz_pkg.sub.VALUE,\n"
                 "     fz_mod.f(1), fz_mod.f(1, (0,)), list(fz_mod.g()))\n",
                 g);
    });
    ASSERT_EQ(exc, KL_NULL) << exc_arg_text(exc);
    // __path__ starts with the sys.path entry '.frozen', while __file__ keeps the source name from
    // the build without that prefix.
    EXPECT_EQ(print_of(dict_get(g, "r")),
              "('fz_mod.py', 'fz_pkg/__init__.py', '.frozen/fz_pkg', 'fz_pkg/sub.py', 'fz_pkg.sub', 6, 2, "
              "['gen', [0, 1, 4]])");

    // Every constant equals what its source gives when compiled now.
    std::string path = std::string(KL_SOURCE_DIR) + "/tests/unit/frozen/fz_mod.py";
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
    kl_value_t fresh = kl_dict_make(4);
    ASSERT_EQ(raised_by([&] { run_text(text.c_str(), fresh); }), KL_NULL);
    // Taken from the loaded modules, so this has to run before forget_module drops fz_mod at the
    // end.
    kl_value_t frozen = kl_ptr<kl_module_t>(dict_get(kl_state.roots.loaded_modules, "fz_mod"))->globals;
    for (const char *name : {"S", "B", "E", "BIG", "NEG", "F", "NZ", "INF", "C", "T", "EMPTY"}) {
        kl_value_t a = dict_get(frozen, name), b = dict_get(fresh, name);
        ASSERT_NE(a, KL_NULL) << name;
        // Equality alone is too weak here: 1 equals 1.0 and 0.0 equals -0.0. The type and the
        // printed text tell such pairs apart.
        EXPECT_EQ(kl_type_of(a), kl_type_of(b)) << name;
        EXPECT_EQ(print_of(a), print_of(b)) << name;
        EXPECT_TRUE(kl_values_equal(a, b)) << name;
    }
    // Arithmetic on a frozen big int reads its digits in groups.
    ASSERT_EQ(raised_by([&] { run_text("import fz_mod\nr = fz_mod.BIG * 3 + fz_mod.NEG\n", g); }), KL_NULL);
    EXPECT_EQ(print_of(dict_get(g, "r")), "271604934927160493492716049349");
    for (const char *m : {"fz_mod", "fz_pkg", "fz_pkg.sub"}) forget_module(m);
}
