// A small two-pass x86-64 assembler for the machine-code emitter.
//
// The emitter calls the same writers twice: the compute pass only counts
// bytes and records label offsets; the emit pass maps an executable region
// of exactly the counted size and writes into it. Every writer produces the
// same length in both passes: a jump to a label not yet assigned is always
// long, and a backward jump is short only when it fits.
#pragma once

#include "core/kelbo.h"

enum : uint8_t { KL_ASM_PASS_COMPUTE = 1, KL_ASM_PASS_EMIT = 2 };

enum : int {
    KL_X64_RAX = 0, KL_X64_RCX = 1, KL_X64_RDX = 2, KL_X64_RBX = 3,
    KL_X64_RSP = 4, KL_X64_RBP = 5, KL_X64_RSI = 6, KL_X64_RDI = 7,
    KL_X64_R8 = 8, KL_X64_R9 = 9, KL_X64_R10 = 10, KL_X64_R11 = 11,
    KL_X64_R12 = 12, KL_X64_R13 = 13, KL_X64_R14 = 14, KL_X64_R15 = 15,
};

// Condition codes as the processor numbers them.
enum : int {
    KL_X64_CC_O = 0x0, KL_X64_CC_B = 0x2, KL_X64_CC_AE = 0x3, KL_X64_CC_E = 0x4, KL_X64_CC_NE = 0x5,
    KL_X64_CC_BE = 0x6, KL_X64_CC_A = 0x7, KL_X64_CC_S = 0x8, KL_X64_CC_L = 0xC, KL_X64_CC_GE = 0xD,
    KL_X64_CC_LE = 0xE, KL_X64_CC_G = 0xF,
};

struct kl_x64_asm_t {
    uint8_t pass;
    uint8_t suppress;           // after an unconditional jump, until the next label
    size_t code_offset;         // bytes so far in this pass
    size_t code_size;           // size of the mapped region (emit pass)
    uint8_t *code_base;         // the region (emit pass)
    size_t max_labels;
    size_t *label_offsets;      // (size_t)-1 until assigned
    size_t num_locals;          // slots the entry reserved (always odd)
};

constexpr size_t KL_ASM_NO_LABEL = (size_t)-1;

void kl_asm_init(kl_x64_asm_t *as, size_t max_labels);
void kl_asm_release(kl_x64_asm_t *as, bool free_code);
// The emit pass maps code_offset bytes first; when that fails nothing is
// written and MemoryError is raised.
void kl_asm_start_pass(kl_x64_asm_t *as, int pass);
uint8_t *kl_asm_reserve(kl_x64_asm_t *as, size_t n);
void kl_asm_label_assign(kl_x64_asm_t *as, size_t label);
void kl_asm_data(kl_x64_asm_t *as, size_t size, kl_uint_t value);
void kl_asm_write_u8(kl_x64_asm_t *as, unsigned b);
void kl_asm_write_u16(kl_x64_asm_t *as, unsigned b1, unsigned b2);
void kl_asm_write_u24(kl_x64_asm_t *as, unsigned b1, unsigned b2, unsigned b3);
void kl_asm_write_u32(kl_x64_asm_t *as, uint32_t v);
// Pads with one-byte no-ops to a multiple of `align`.
void kl_asm_align(kl_x64_asm_t *as, size_t align);

// Operand forms.
void kl_x64_write_rr(kl_x64_asm_t *as, unsigned opcode, int reg, int rm);
void kl_x64_write_disp(kl_x64_asm_t *as, int reg, int base, int32_t disp);

// Moves.
void kl_x64_mov_r64_r64(kl_x64_asm_t *as, int dst, int src);
void kl_x64_mov_mem8_r8(kl_x64_asm_t *as, int src, int base, int32_t disp);
void kl_x64_mov_mem16_r16(kl_x64_asm_t *as, int src, int base, int32_t disp);
void kl_x64_mov_mem32_r32(kl_x64_asm_t *as, int src, int base, int32_t disp);
void kl_x64_mov_mem64_r64(kl_x64_asm_t *as, int src, int base, int32_t disp);
void kl_x64_movzx_r64_mem8(kl_x64_asm_t *as, int dst, int base, int32_t disp);
void kl_x64_movzx_r64_mem16(kl_x64_asm_t *as, int dst, int base, int32_t disp);
void kl_x64_mov_r64_mem32(kl_x64_asm_t *as, int dst, int base, int32_t disp);
void kl_x64_mov_r64_mem64(kl_x64_asm_t *as, int dst, int base, int32_t disp);
void kl_x64_lea_r64_mem(kl_x64_asm_t *as, int dst, int base, int32_t disp);
// Returns the offset of the immediate.
size_t kl_x64_mov_r64_imm32(kl_x64_asm_t *as, int dst, uint32_t imm);
void kl_x64_mov_r64_imm64(kl_x64_asm_t *as, int dst, kl_uint_t imm);
void kl_x64_mov_r64_imm(kl_x64_asm_t *as, int dst, kl_uint_t imm);
// The imm64 form with the immediate at an 8-byte-aligned code offset (no-ops
// before it as needed); returns that offset.
size_t kl_x64_mov_r64_imm64_aligned(kl_x64_asm_t *as, int dst, kl_uint_t imm);

// Arithmetic and logic.
void kl_x64_not_r64(kl_x64_asm_t *as, int r);
void kl_x64_neg_r64(kl_x64_asm_t *as, int r);
void kl_x64_and_r64_r64(kl_x64_asm_t *as, int dst, int src);
void kl_x64_or_r64_r64(kl_x64_asm_t *as, int dst, int src);
void kl_x64_xor_r64_r64(kl_x64_asm_t *as, int dst, int src);
void kl_x64_add_r64_r64(kl_x64_asm_t *as, int dst, int src);
void kl_x64_sub_r64_r64(kl_x64_asm_t *as, int dst, int src);
void kl_x64_imul_r64_r64(kl_x64_asm_t *as, int dst, int src);
void kl_x64_cmp_r64_r64(kl_x64_asm_t *as, int first, int second);
void kl_x64_cmp_r64_imm32(kl_x64_asm_t *as, int r, int32_t imm);
void kl_x64_add_r64_imm32(kl_x64_asm_t *as, int r, int32_t imm);
void kl_x64_test_r64_r64(kl_x64_asm_t *as, int a, int b);
void kl_x64_test_r8_r8(kl_x64_asm_t *as, int a, int b);
void kl_x64_shl_r64_cl(kl_x64_asm_t *as, int r);
void kl_x64_shr_r64_cl(kl_x64_asm_t *as, int r);
void kl_x64_sar_r64_cl(kl_x64_asm_t *as, int r);
void kl_x64_sar_r64_imm8(kl_x64_asm_t *as, int r, unsigned n);
void kl_x64_shl_r64_imm8(kl_x64_asm_t *as, int r, unsigned n);
void kl_x64_and_r64_imm32(kl_x64_asm_t *as, int r, int32_t imm);
void kl_x64_setcc_r8(kl_x64_asm_t *as, int cc, int r);
void kl_x64_cmp_mem64_imm8(kl_x64_asm_t *as, int base, int32_t disp, int8_t imm);
// Zeroing sixteen bytes a store: pxor xmm0, xmm0; movups [base + disp], xmm0.
void kl_x64_zero_xmm0(kl_x64_asm_t *as);
void kl_x64_store128_xmm0(kl_x64_asm_t *as, int base, int32_t disp);

// Stack and control.
void kl_x64_push_r64(kl_x64_asm_t *as, int r);
void kl_x64_pop_r64(kl_x64_asm_t *as, int r);
void kl_x64_ret(kl_x64_asm_t *as);
void kl_x64_sub_rsp_imm(kl_x64_asm_t *as, int32_t imm);
void kl_x64_jmp_r64(kl_x64_asm_t *as, int r);
void kl_x64_call_r64(kl_x64_asm_t *as, int r);
void kl_x64_jmp_label(kl_x64_asm_t *as, size_t label);
void kl_x64_jcc_label(kl_x64_asm_t *as, int cc, size_t label);
void kl_x64_lea_rip_label(kl_x64_asm_t *as, int dst, size_t label);

// Local slots: [rsp + 8n].
void kl_x64_local_load(kl_x64_asm_t *as, int dst, size_t n);
void kl_x64_local_store(kl_x64_asm_t *as, int src, size_t n);
void kl_x64_local_addr(kl_x64_asm_t *as, int dst, size_t n);
// mov temp <- [rbp + 8 index]; call temp.
void kl_x64_call_entry(kl_x64_asm_t *as, size_t index, int temp);

// push rbp, rbx, r12, r13; sub rsp, 8 (n | 1). The exit undoes it and returns.
void kl_x64_entry(kl_x64_asm_t *as, size_t n_locals);
void kl_x64_exit(kl_x64_asm_t *as);
