// Disassembler output over hand-assembled functions, compared with golden
// texts. Addresses in the texts are written {rec}, {data} and {childN} and
// filled in with the print engine's own %p form.
#include <gtest/gtest.h>
#include <string>
#include "bc_asm.h"
#include "compiler/coderec.h"
#include "core/bytecode.h"
#include "core/print.h"

namespace {

// Printer callback: `data` is the std::string being filled. It goes by `len` and needs no
// terminating zero in `str`, and successive calls append, so a test that reuses its string has to
// clear it first.
void sink(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

std::string ptr_text(const void *p) {
    std::string s;
    kl_printer_t pr{&s, sink};
    kl_printer_format(&pr, "%p", p);
    return s;
}

// Replaces every occurrence, searching from the start each time. The loop ends only because the
// address text put in does not itself contain the key, which the braces in the keys ensure.
std::string fill(std::string text, const char *key, const void *p) {
    std::string v = ptr_text(p);
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, strlen(key), v);
    return text;
}

// Owns what the disassembler looks up while printing: the assembler with its string table, and
// four constants that LOAD_CONST_OBJ operands index, so operand 1 is the small integer 42.
struct unit_t {
    bc_asm_t as{"t.py"};
    kl_value_t consts[4] = {KL_NONE, kl_small(42), KL_TRUE, KL_NULL};
    kl_unit_context_t ctx{};
    // Call this after assembling. Assembling can add strings and move the table, so the pointer is
    // taken afresh on each call. The context points into this object, which must outlive the
    // disassembly.
    kl_unit_context_t *get() {
        ctx.qstr_table = as.qstrs.data();
        ctx.const_table = consts;
        return &ctx;
    }
};

}  // namespace

// def f(a): return a
TEST(Disasm, SimpleFunction) {
    unit_t u;
    bc_asm_t::func_t f;
    // The first two signature values come back in the listing as N_STATE 2 and N_EXC_STACK 0.
    f.sig = {2, 0, 0, 1, 0, 0};
    f.name = "f";
    f.args = {"a"};
    std::vector<uint8_t> code = u.as.function(f, "LOAD_FAST 0; RETURN_VALUE");
    kl_code_rec_t rec{};
    kl_code_rec_set_bytecode(&rec, code.data(), nullptr, 0);
    std::string out;
    kl_printer_t pr{&out, sink};
    kl_disasm_block(&pr, &rec, code.size(), u.get());
    // The 6 bytes are 4 of code info and 2 of bytecode. Instruction offsets count from the first
    // bytecode byte, so b0 is at 00 although it is the fifth raw byte.
    std::string want = fill(fill(R"(File t.py, code block 'f' (descriptor: {rec}, bytecode @{data} 6 bytes)
Raw bytecode (code_info_size=4, bytecode_size=2):
 09 04 01 02 b0 63
arg names: a
(N_STATE 2)
(N_EXC_STACK 0)
  bc=0 line=1
00 LOAD_FAST 0
01 RETURN_VALUE
)",
                                 "{rec}", &rec),
                            "{data}", code.data());
    EXPECT_EQ(out, want);
}

// A function with cells, keyword-only parameters, an exception block, a line
// table and every family of operand.
TEST(Disasm, ManyForms) {
    unit_t u;
    bc_asm_t::func_t f;
    f.sig = {20, 1, KL_SCOPE_VARARGS, 2, 1, 1};
    f.name = "g";
    f.args = {"x", "y", "k"};
    f.cells = {1, 4};
    // The integers sit on encoding limits. -16 and 47 fit in the opcode byte itself (70 and af),
    // while 64 and -65 are just outside a signed 7-bit operand and take two operand bytes, as the
    // offsets 02, 05 and 08 show.
    const char *src = R"(
        LOAD_CONST_SMALL_INT -16
        LOAD_CONST_SMALL_INT 47
        LOAD_CONST_SMALL_INT 64
        LOAD_CONST_SMALL_INT -65
        .line 2
        LOAD_CONST_STRING 'hello'
        LOAD_NAME 'print'
        IMPORT_NAME 'os'
        IMPORT_FROM 'path'
        LOAD_ATTR 'x'
        STORE_GLOBAL 'y'
        LOAD_CONST_OBJ 0
        LOAD_CONST_OBJ 1
        .line 5
        LOAD_FAST 3
        STORE_FAST 15
        LOAD_FAST_N 300
        STORE_DEREF 1
        BUILD_TUPLE 3
        UNPACK_EX 1 2
        CALL_FUNCTION 2 1
        CALL_METHOD_VAR_KW 0 3
        MAKE_FUNCTION 1
        MAKE_CLOSURE_DEFARGS 0 2
        UNARY_OP 1
        UNARY_OP 3
        BINARY_OP 27
        BINARY_OP 6
        BINARY_OP 14
      top:
        SETUP_EXCEPT handler
        POP_JUMP_IF_FALSE top
        JUMP_IF_TRUE_OR_POP handler
        UNWIND_JUMP top 130
        POP_EXCEPT_JUMP handler
      handler:
        .line 9
        END_FINALLY
        .byte 0x38
        RETURN_VALUE
    )";
    std::vector<uint8_t> code = u.as.function(f, src);
    // Only the addresses of these two bytes appear in the text. MAKE_FUNCTION 1 must print the
    // second and MAKE_CLOSURE_DEFARGS 0 the first.
    uint8_t child0 = 0, child1 = 0;
    const void *children[2] = {&child0, &child1};
    kl_code_rec_t rec{};
    kl_code_rec_set_bytecode(&rec, code.data(), children, 0);
    std::string out;
    kl_printer_t pr{&out, sink};
    kl_disasm_block(&pr, &rec, code.size(), u.get());

    std::string want = R"(File t.py, code block 'g' (descriptor: {rec}, bytecode @{data} 83 bytes)
Raw bytecode (code_info_size=17, bytecode_size=66):
 9e 99 80 40 92 01 07 05 06 08 28 70 1f 68 20 01
 04 70 af 22 80 40 22 ff 3f 10 01 11 02 1b 03 1c
 04 13 05 17 06 23 00 23 01 b3 cf 24 82 2c 27 01
 2a 03 31 84 01 34 82 02 37 86 00 32 01 21 00 02
 d1 d3 f2 dd e5 48 09 44 3c 45 05 40 38 82 4a 00
 5d 38 63
arg names: x y k
(N_STATE 20)
(N_EXC_STACK 1)
(INIT_CELL 1)
(INIT_CELL 4)
  bc=0 line=1
  bc=8 line=2
  bc=24 line=5
  bc=55 line=5
  bc=63 line=8
  bc=63 line=9
00 LOAD_CONST_SMALL_INT -16
01 LOAD_CONST_SMALL_INT 47
02 LOAD_CONST_SMALL_INT 64
05 LOAD_CONST_SMALL_INT -65
08 LOAD_CONST_STRING 'hello'
10 LOAD_NAME print
12 IMPORT_NAME 'os'
14 IMPORT_FROM 'path'
16 LOAD_ATTR x
18 STORE_GLOBAL y
20 LOAD_CONST_OBJ 6=None
22 LOAD_CONST_OBJ 55=42
24 LOAD_FAST 3
25 STORE_FAST 15
26 LOAD_FAST_N 300
29 STORE_DEREF 1
31 BUILD_TUPLE 3
33 UNPACK_EX 513
36 CALL_FUNCTION n=2 nkw=1
39 CALL_METHOD_VAR_KW n=0 nkw=3
42 MAKE_FUNCTION {child1}
44 MAKE_CLOSURE_DEFARGS {child0} 2
47 UNARY_OP 1 __neg__
48 UNARY_OP 3 
49 BINARY_OP 27 __add__
50 BINARY_OP 6 
51 BINARY_OP 14 __iadd__
52 SETUP_EXCEPT 63
54 POP_JUMP_IF_FALSE 52
56 JUMP_IF_TRUE_OR_POP 63
58 UNWIND_JUMP 52 130
61 POP_EXCEPT_JUMP 63
63 END_FINALLY
64 code {bad}, byte code 0x38 not implemented

65 RETURN_VALUE
)";
    want = fill(want, "{rec}", &rec);
    want = fill(want, "{data}", code.data());
    want = fill(want, "{child0}", &child0);
    want = fill(want, "{child1}", &child1);
    // The unknown byte is reported by its address: 17 bytes of code info, then bytecode offset 64.
    want = fill(want, "{bad}", code.data() + 17 + 64);
    EXPECT_EQ(out, want);
}

// Long jump forms both ways, printed through the range and single-instruction
// entry points.
TEST(Disasm, LongJumpsAndSingleInstructions) {
    unit_t u;
    std::string src = "start:; JUMP end; FOR_ITER end; SETUP_FINALLY end\n";
    // Two hundred one-byte instructions put 'end' at 3 x 3 + 200 = 209, too far for the one-byte
    // offsets of the short forms, so every jump here carries two offset bytes. The size assertion
    // below depends on that.
    for (int i = 0; i < 200; i++) src += "POP_TOP\n";
    src += "end:; POP_JUMP_IF_TRUE start; UNWIND_JUMP start 1; MAKE_CLOSURE 1 3";
    std::vector<uint8_t> code = u.as.code(src.c_str());
    ASSERT_EQ(code.size(), 3u * 3 + 200 + 3 + 4 + 3);
    const void *children[2] = {nullptr, &u};
    std::string out;
    kl_printer_t pr{&out, sink};
    kl_disasm_range(&pr, code.data(), code.size(), children, u.get());
    std::string want = "00 JUMP 209\n03 FOR_ITER 209\n06 SETUP_FINALLY 209\n09 POP_TOP\n";
    EXPECT_EQ(out.substr(0, want.size()), want);
    want = "208 POP_TOP\n209 POP_JUMP_IF_TRUE 0\n212 UNWIND_JUMP 0 1\n216 MAKE_CLOSURE " + ptr_text(&u) + " 3\n";
    ASSERT_GE(out.size(), want.size());
    EXPECT_EQ(out.substr(out.size() - want.size()), want);

    // One instruction: no line end, and the address of the next one.
    const uint8_t *p = code.data() + 212;
    out.clear();
    // The start of the code is passed along with the instruction because jump targets print
    // relative to it: the backward jump at 212 must still read 0. The result is 4 further on:
    // opcode, two offset bytes and the unwind count.
    const uint8_t *next = kl_disasm_insn(&pr, code.data(), p, children, u.get());
    EXPECT_EQ(next, p + 4);
    EXPECT_EQ(out, "UNWIND_JUMP 0 1");
}

// A range that ends inside an instruction prints only the whole ones.
TEST(Disasm, RangeStopsAtCutInstruction) {
    unit_t u;
    // 1000 needs two operand bytes. Dropping the last one leaves an operand whose first byte says
    // that another follows, and the range printer must not read past the end for it.
    std::vector<uint8_t> code = u.as.code("LOAD_CONST_NONE; LOAD_CONST_SMALL_INT 1000");
    std::string out;
    kl_printer_t pr{&out, sink};
    kl_disasm_range(&pr, code.data(), code.size() - 1, nullptr, u.get());
    EXPECT_EQ(out, "00 LOAD_CONST_NONE\n");
}
