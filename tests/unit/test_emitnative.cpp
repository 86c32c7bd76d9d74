// The machine-code emitter: which functions the decorators make native or
// viper, and the relocation record that lets native code be written out.
#include <gtest/gtest.h>
#include <cstring>

#include "compiler/coderec.h"
#include "compiler/compile.h"
#include "compiler/lexer.h"
#include "compiler/native_table.h"
#include "core/bytecode.h"
#include "core/containers.h"
#include "core/func.h"
#include "core/gen.h"
#include "core/map.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "tests/unit/testutil.h"

namespace {

// The one dict is handed over twice and comes back as the result, so a test can look up by name
// what the source assigned at its top level.
kl_value_t run_module(const char *src) {
    kl_value_t globals = kl_dict_make(4);
    kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("t.py"), src, strlen(src), 0);
    kl_run_source(lex, KL_PARSE_FILE, globals, globals);
    return globals;
}

// Gives null for a name that the module did not set, so a comparison with a type record then fails
// instead of reading through a null slot.
const kl_type_t *type_of_global(kl_value_t globals, const char *name) {
    kl_hashmap_slot_t *slot = kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals)->map,
                                              kl_qstr_value(kl_qstr_intern_cstr(name)), KL_SEEK_FIND);
    return slot ? kl_type_of(slot->value) : nullptr;
}

// A decorator on a class reaches its methods: n has no annotations and is viper because V is. It
// does not spread to neighbours or outwards, since plain and outer stay bytecode. The last source
// line copies the methods and the result of outer() into module names, the place where
// type_of_global looks.
TEST(EmitNative, DecoratorsChooseTheCodeOfEachFunction) {
    kl_value_t g = run_module(
        "class C:\n"
        "    @kelbo.native\n"
        "    def fast(self): return 1\n"
        "    def plain(self): return 2\n"
        "@kelbo.viper\n"
        "class V:\n"
        "    def m(self, x: int) -> int: return x\n"
        "    def n(self): return 3\n"
        "@kelbo.native\n"
        "def gen(): yield 1\n"
        "def outer():\n"
        "    @kelbo.viper\n"
        "    def inner(a: int): return a\n"
        "    return inner\n"
        "fast, plain, m, n, inner = C.fast, C.plain, V.m, V.n, outer()\n");
    EXPECT_EQ(type_of_global(g, "fast"), &kl_type_native_func);
    EXPECT_EQ(type_of_global(g, "plain"), &kl_type_bcfunc);
    EXPECT_EQ(type_of_global(g, "m"), &kl_type_viper_func);
    EXPECT_EQ(type_of_global(g, "n"), &kl_type_viper_func);
    EXPECT_EQ(type_of_global(g, "gen"), &kl_type_gen_native);
    EXPECT_EQ(type_of_global(g, "inner"), &kl_type_viper_func);
    EXPECT_EQ(type_of_global(g, "outer"), &kl_type_bcfunc);
}

TEST(EmitNative, CodeRecordsListTheirRelocations) {
    const char *src = "@kelbo.native\ndef f(a):\n    return a + 1\n@kelbo.viper\ndef v(a: int) -> int:\n    return a\n";
    kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("t.py"), src, strlen(src), 0);
    kl_value_t module = kl_compile_tree(kl_parse_source(lex, KL_PARSE_FILE), kl_qstr_intern_cstr("t.py"), false);
    const kl_bcfunc_t *mod = kl_ptr<const kl_bcfunc_t>(module);
    for (int i = 0; i < 2; i++) {
        // The module's children stand in source order, f at 0 and v at 1, which is why i picks the
        // expected kind.
        const kl_code_rec_t *rec = static_cast<const kl_code_rec_t *>(mod->children[i]);
        ASSERT_EQ(rec->kind, i == 0 ? KL_CODE_NATIVE : KL_CODE_VIPER);
        ASSERT_NE(rec->code_len, 0u);
        // One entry: a position in the code, then one word based on the
        // entry-point table; the word holds the table's address.
        const uint8_t *list = static_cast<const uint8_t *>(rec->fun_data) + rec->code_len;
        EXPECT_EQ(list[0], 8 << 1 | 1);
        const uint8_t *p = list + 1;
        // Reading the number moves p past it, so *p below is the byte that follows the entry, the
        // 0xFF after the last one.
        kl_uint_t a = kl_bc_get_uint(&p);
        EXPECT_EQ(a & 1, 0u);
        EXPECT_EQ(*p, 0xFF);
        const kl_uint_t *words = static_cast<const kl_uint_t *>(rec->fun_data);
        // The low bit of a was checked to be zero; the rest is an index in machine words from the
        // start of fun_data, so a value of 6 would mean words[3].
        EXPECT_EQ(words[a >> 1], (kl_uint_t)(uintptr_t)kl_native_fn_table);
        if (i == 0) {
            // No children: the child field is the prelude, whose signature
            // announces the list.
            const uint8_t *prelude = reinterpret_cast<const uint8_t *>(rec->children);
            kl_bc_sig_t sig;
            kl_bc_get_signature(&prelude, &sig);
            EXPECT_EQ(sig.scope_flags & 0x10, 0x10u);
            EXPECT_EQ(sig.n_pos_args, 1u);
        }
    }
}

}  // namespace
