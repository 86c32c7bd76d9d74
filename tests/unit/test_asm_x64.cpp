// The x86-64 assembler: every writer against the GNU assembler's bytes, jump
// sizing, the two passes and a failed mapping.
#include <gtest/gtest.h>
#include <string>
#include "compiler/asm_x64.h"
#include "core/exc.h"
#include "testutil.h"

namespace {

// The tests run the x86-64 writers and compare the bytes they leave, as hex text, with expected
// strings. Code is assembled in two passes over one assembler: the compute pass moves code_offset
// and fixes the labels, and starting the emit pass maps memory that the second run of the same
// calls fills. Both runs must reach the same offsets, or jumps would use label positions that no
// longer hold. The table test turns each record into one writer call through write_case; the
// others hand short programs to assemble, except the last, which makes the mapping fail.
enum golden_writer_t {
    G_MOV_RR, G_AND_RR, G_OR_RR, G_XOR_RR, G_ADD_RR, G_SUB_RR, G_IMUL_RR, G_CMP_RR, G_TEST_RR, G_TEST_R8,
    G_NOT, G_NEG, G_SHL_CL, G_SHR_CL, G_SAR_CL, G_SAR_IMM, G_PUSH, G_POP, G_JMP_R, G_CALL_R, G_SETCC,
    G_MOV_IMM32, G_MOV_IMM64, G_CMP_IMM, G_ADD_IMM, G_STORE8, G_STORE16, G_STORE32, G_STORE64, G_LOAD8,
    G_LOAD16, G_LOAD32, G_LOAD64, G_LEA, G_CMP_MEM_IMM8, G_SUB_RSP, G_LOCAL_LOAD, G_LOCAL_STORE,
    G_LOCAL_ADDR, G_CALL_ENTRY, G_ENTRY, G_EXIT, G_SHL_IMM, G_AND_IMM, G_STORE128_XMM0, G_ZERO_XMM0,
};

// What a and b mean depends on the writer: register numbers, a condition code, an immediate or a
// count; c is read just as a displacement. hex is lower case without separators, because it is
// compared whole with the text of hex_of.
struct golden_t {
    golden_writer_t writer;
    unsigned long long a, b;
    int c;
    const char *hex;
};

const golden_t kGolden[] = {
#include "asm_x64_golden.inc"
};

void write_case(kl_x64_asm_t *as, const golden_t &g) {
    // The int copies serve registers and condition codes. Cases with a wide operand read g.a or
    // g.b directly, so that a 64-bit immediate is not cut.
    int a = (int)g.a, b = (int)g.b;
    int32_t disp = g.c;
    switch (g.writer) {
        case G_MOV_RR: kl_x64_mov_r64_r64(as, a, b); break;
        case G_AND_RR: kl_x64_and_r64_r64(as, a, b); break;
        case G_OR_RR: kl_x64_or_r64_r64(as, a, b); break;
        case G_XOR_RR: kl_x64_xor_r64_r64(as, a, b); break;
        case G_ADD_RR: kl_x64_add_r64_r64(as, a, b); break;
        case G_SUB_RR: kl_x64_sub_r64_r64(as, a, b); break;
        case G_IMUL_RR: kl_x64_imul_r64_r64(as, a, b); break;
        case G_CMP_RR: kl_x64_cmp_r64_r64(as, a, b); break;
        case G_TEST_RR: kl_x64_test_r64_r64(as, a, b); break;
        case G_TEST_R8: kl_x64_test_r8_r8(as, a, b); break;
        case G_NOT: kl_x64_not_r64(as, a); break;
        case G_NEG: kl_x64_neg_r64(as, a); break;
        case G_SHL_CL: kl_x64_shl_r64_cl(as, a); break;
        case G_SHR_CL: kl_x64_shr_r64_cl(as, a); break;
        case G_SAR_CL: kl_x64_sar_r64_cl(as, a); break;
        case G_SAR_IMM: kl_x64_sar_r64_imm8(as, a, (unsigned)g.b); break;
        case G_SHL_IMM: kl_x64_shl_r64_imm8(as, a, (unsigned)g.b); break;
        case G_AND_IMM: kl_x64_and_r64_imm32(as, a, (int32_t)g.b); break;
        case G_PUSH: kl_x64_push_r64(as, a); break;
        case G_POP: kl_x64_pop_r64(as, a); break;
        case G_JMP_R: kl_x64_jmp_r64(as, a); break;
        case G_CALL_R: kl_x64_call_r64(as, a); break;
        case G_SETCC: kl_x64_setcc_r8(as, a, b); break;
        // Both immediate cases make the same call; the writer picks the encoding from the value
        // alone.
        case G_MOV_IMM32: kl_x64_mov_r64_imm(as, a, g.b); break;
        case G_MOV_IMM64: kl_x64_mov_r64_imm(as, a, g.b); break;
        case G_CMP_IMM: kl_x64_cmp_r64_imm32(as, a, (int32_t)g.b); break;
        case G_ADD_IMM: kl_x64_add_r64_imm32(as, a, (int32_t)g.b); break;
        case G_STORE8: kl_x64_mov_mem8_r8(as, a, b, disp); break;
        case G_STORE16: kl_x64_mov_mem16_r16(as, a, b, disp); break;
        case G_STORE32: kl_x64_mov_mem32_r32(as, a, b, disp); break;
        case G_STORE64: kl_x64_mov_mem64_r64(as, a, b, disp); break;
        case G_LOAD8: kl_x64_movzx_r64_mem8(as, a, b, disp); break;
        case G_LOAD16: kl_x64_movzx_r64_mem16(as, a, b, disp); break;
        case G_LOAD32: kl_x64_mov_r64_mem32(as, a, b, disp); break;
        case G_LOAD64: kl_x64_mov_r64_mem64(as, a, b, disp); break;
        case G_LEA: kl_x64_lea_r64_mem(as, a, b, disp); break;
        case G_CMP_MEM_IMM8: kl_x64_cmp_mem64_imm8(as, a, (int32_t)g.b, 0); break;
        case G_STORE128_XMM0: kl_x64_store128_xmm0(as, a, (int32_t)g.b); break;
        case G_ZERO_XMM0: kl_x64_zero_xmm0(as); break;
        case G_SUB_RSP: kl_x64_sub_rsp_imm(as, (int32_t)g.a); break;
        case G_LOCAL_LOAD: kl_x64_local_load(as, a, g.b); break;
        case G_LOCAL_STORE: kl_x64_local_store(as, a, g.b); break;
        case G_LOCAL_ADDR: kl_x64_local_addr(as, a, g.b); break;
        case G_CALL_ENTRY: kl_x64_call_entry(as, g.a, b); break;
        case G_ENTRY: kl_x64_entry(as, g.a); break;
        // The exit sequence depends on num_locals, which an entry would have set. Here it is set
        // by hand, made odd in the same way: 2 becomes 3.
        case G_EXIT: as->num_locals = g.a | 1; kl_x64_exit(as); break;
    }
}

// Two digits per byte, high half first, so byte i starts at character 2 * i; the substr calls
// below count on that.
std::string hex_of(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Both passes over `fn`; the emitted bytes as hex.
template <typename F>
std::string assemble(size_t labels, F fn, kl_x64_asm_t *keep = nullptr) {
    kl_x64_asm_t as;
    kl_asm_init(&as, labels);
    kl_asm_start_pass(&as, KL_ASM_PASS_COMPUTE);
    fn(&as);
    // fn runs once per pass and must make the same calls each time. The size is kept here because
    // the emit pass counts code_offset from the start again.
    size_t size = as.code_offset;
    kl_asm_start_pass(&as, KL_ASM_PASS_EMIT);
    fn(&as);
    EXPECT_EQ(as.code_offset, size);
    std::string out = hex_of(as.code_base, as.code_offset);
    // A plain copy of the struct, taken before the release: the caller may read values such as
    // num_locals from it, but must not follow its pointers.
    if (keep) *keep = as;
    kl_asm_release(&as, true);
    return out;
}

// All cases are written back to back into one program. starts has n + 1 entries so that the last
// case has an end too, and case i owns the bytes from starts[i] up to starts[i + 1].
TEST(Asm, EveryWriterMatchesTheGnuAssembler) {
    size_t n = sizeof(kGolden) / sizeof(kGolden[0]);
    std::vector<size_t> starts(n + 1);
    kl_x64_asm_t as;
    kl_asm_init(&as, 0);
    for (int pass = KL_ASM_PASS_COMPUTE; pass <= KL_ASM_PASS_EMIT; pass++) {
        kl_asm_start_pass(&as, pass);
        for (size_t i = 0; i < n; i++) {
            if (pass == KL_ASM_PASS_COMPUTE) starts[i] = as.code_offset;
            else ASSERT_EQ(starts[i], as.code_offset) << "case " << i;
            write_case(&as, kGolden[i]);
        }
        starts[n] = as.code_offset;
    }
    int failures = 0;
    // Stops after 20 reports, so one wrong encoding shared by many rows does not flood the output.
    for (size_t i = 0; i < n && failures < 20; i++) {
        std::string got = hex_of(as.code_base + starts[i], starts[i + 1] - starts[i]);
        if (got != kGolden[i].hex) {
            ADD_FAILURE() << "case " << i << " writer " << kGolden[i].writer << " (" << kGolden[i].a << ", "
                          << kGolden[i].b << ", " << kGolden[i].c << "): got " << got << ", want " << kGolden[i].hex;
            failures++;
        }
    }
    kl_asm_release(&as, true);
}

TEST(Asm, JumpSizing) {
    // Backward 126 bytes: short; 200 bytes: long; forward: long even when near.
    auto back = [](size_t gap) {
        // gap is the distance from the label to the end of a two-byte jump, hence gap - 2 fillers;
        // it must be at least 2 or the unsigned count wraps.
        return assemble(1, [gap](kl_x64_asm_t *as) {
            kl_asm_label_assign(as, 0);
            for (size_t i = 0; i < gap - 2; i++) kl_asm_write_u8(as, 0x90);
            kl_x64_jmp_label(as, 0);
        });
    };
    // A displacement counts from the end of the jump: 124 fillers and 2 bytes give -126, which is
    // 0x82. The next line is the limit of a signed byte, -128.
    EXPECT_EQ(back(126).substr(2 * 124), "eb82");
    EXPECT_EQ(back(128).substr(2 * 126), "eb80");
    // The short form would need -129, so the five-byte form is used; it ends at 127 + 5 = 132, and
    // -132 is stored as 7c ff ff ff.
    EXPECT_EQ(back(129).substr(2 * 127), "e97cffffff");
    EXPECT_EQ(back(200).substr(2 * 198), "e935ffffff");
    // The forward jump takes six bytes and skips one filler, so its displacement is 1. The
    // backward one jumps to its own start, -2 or 0xfe.
    EXPECT_EQ(assemble(1, [](kl_x64_asm_t *as) {
                  kl_x64_jcc_label(as, KL_X64_CC_NE, 0);
                  kl_asm_write_u8(as, 0x90);
                  kl_asm_label_assign(as, 0);
                  kl_x64_jcc_label(as, KL_X64_CC_E, 0);
              }),
              "0f85010000009074fe");
    // Code after an unconditional jump takes no room until the next label;
    // a rip-relative address reaches a label after it.
    EXPECT_EQ(assemble(1, [](kl_x64_asm_t *as) {
                  // The lea ends at 7 and the jump at 12. The first ret is dropped, so the label
                  // is at 12: the address displacement is 5 and the jump's is 0.
                  kl_x64_lea_rip_label(as, KL_X64_R9, 0);
                  kl_x64_jmp_label(as, 0);
                  kl_x64_ret(as);
                  kl_asm_label_assign(as, 0);
                  kl_x64_ret(as);
              }),
              "4c8d0d05000000e900000000c3");
}

TEST(Asm, ImmediatesAndFrames) {
    // Writing a 32-bit register clears the upper half, so this value fits the five-byte form; all
    // 64 bits set needs the ten-byte one.
    EXPECT_EQ(assemble(0, [](kl_x64_asm_t *as) { kl_x64_mov_r64_imm(as, KL_X64_RAX, 0xFFFFFFFFu); }), "b8ffffffff");
    EXPECT_EQ(assemble(0, [](kl_x64_asm_t *as) { kl_x64_mov_r64_imm(as, KL_X64_RAX, (kl_uint_t)-1); }),
              "48b8ffffffffffffffff");
    // The aligned form puts its immediate on an 8-byte boundary.
    size_t at = 0;
    // After the first byte, five fillers put the two opcode bytes at 6 and 7 and the immediate at
    // 8, the offset that is returned.
    EXPECT_EQ(assemble(0, [&at](kl_x64_asm_t *as) {
                  kl_asm_write_u8(as, 0xC3);
                  at = kl_x64_mov_r64_imm64_aligned(as, KL_X64_RBP, 0x1122334455667788ull);
              }),
              "c3909090909048bd8877665544332211");
    EXPECT_EQ(at, 8u);
    // 2 and 3 locals both reserve 24 bytes: the count is made odd.
    EXPECT_EQ(assemble(0, [](kl_x64_asm_t *as) { kl_x64_entry(as, 2); }), "5553415441554883ec18");
    kl_x64_asm_t kept;
    EXPECT_EQ(assemble(0, [](kl_x64_asm_t *as) { kl_x64_entry(as, 3); }, &kept), "5553415441554883ec18");
    EXPECT_EQ(kept.num_locals, 3u);
}

TEST(Asm, FailedMappingWritesNothing) {
    kl_x64_asm_t as;
    kl_asm_init(&as, 0);
    kl_asm_start_pass(&as, KL_ASM_PASS_COMPUTE);
    // More than the address space can give.
    as.code_offset = (size_t)1 << 62;
    // The emit pass sizes its mapping from code_offset. When that raises, the pass number and
    // code_base must be as before, and the release below must cope with no mapping.
    kl_value_t exc = raised_by([&] { kl_asm_start_pass(&as, KL_ASM_PASS_EMIT); });
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    EXPECT_EQ(as.code_base, nullptr);
    EXPECT_EQ(as.pass, KL_ASM_PASS_COMPUTE);
    kl_asm_release(&as, true);
}

}  // namespace
