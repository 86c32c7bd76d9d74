// The x86-64 assembler: byte writers, operand encodings and the instruction
// writers the machine-code emitter uses.
#include "compiler/asm_x64.h"

#include <string.h>

#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/obj.h"
#include "port/port.h"

// Encodes x86-64 instructions into one growing run of bytes. Instruction writers build their
// prefix, opcode and operand bytes and pass them down through the small byte writers to
// kl_asm_data, which asks kl_asm_reserve for room. Reserving advances code_offset, and only the
// emit pass gets an address back, so the same calls first measure and then write. The order is
// init, compute pass, all writers, emit pass, the same writers again, then release. Label offsets
// recorded while measuring supply the jump distances while writing, which is why both passes must
// take identical paths.
constexpr unsigned REX = 0x40, REX_W = 0x08, REX_R = 0x04, REX_B = 0x01;

void kl_asm_init(kl_x64_asm_t *as, size_t max_labels) {
    // Zeroing leaves code_base null, so a release before any emit pass has no region to free.
    memset(as, 0, sizeof(*as));
    as->max_labels = max_labels;
    // At least one slot is requested even for zero labels. The entries get their starting value in
    // the compute pass, so that pass must run before a label is used.
    as->label_offsets = static_cast<size_t *>(kl_mem_alloc((max_labels ? max_labels : 1) * sizeof(size_t)));
}

void kl_asm_release(kl_x64_asm_t *as, bool free_code) {
    // With free_code false the mapped region stays alive, and whoever runs the code must have
    // taken code_base beforehand, because the pointer is cleared next.
    if (free_code && as->code_base != nullptr) kl_exec_mem_free(as->code_base, as->code_size);
    as->code_base = nullptr;
    if (as->label_offsets) kl_mem_release(as->label_offsets);
    as->label_offsets = nullptr;
}

void kl_asm_start_pass(kl_x64_asm_t *as, int pass) {
    if (pass == KL_ASM_PASS_EMIT) {
        void *start;
        size_t mapped;
        // The region's size is the byte count the compute pass left in code_offset, so it must be
        // read here, before the reset below.
        kl_exec_mem_alloc(as->code_offset, &start, &mapped);
        if (start == nullptr) kl_throw_msg(&kl_type_MemoryError, KL_MSG("can't map executable memory"));
        as->code_base = static_cast<uint8_t *>(start);
        as->code_size = mapped;
    } else {
        // Only the compute pass clears the table. The emit pass needs the offsets already found,
        // including those of labels still ahead.
        for (size_t i = 0; i < as->max_labels; i++) as->label_offsets[i] = KL_ASM_NO_LABEL;
    }
    as->pass = (uint8_t)pass;
    as->suppress = 0;
    as->code_offset = 0;
}

uint8_t *kl_asm_reserve(kl_x64_asm_t *as, size_t n) {
    // Unreachable bytes are dropped without advancing code_offset, in both passes alike, so
    // lengths still agree.
    if (as->suppress) return nullptr;
    // Null means "write nothing", not failure: while computing, the bytes are counted but there is
    // no region yet.
    uint8_t *p = as->pass == KL_ASM_PASS_EMIT ? as->code_base + as->code_offset : nullptr;
    as->code_offset += n;
    return p;
}

void kl_asm_label_assign(kl_x64_asm_t *as, size_t label) {
    // A label can be reached by a jump from elsewhere, so code after it counts as reachable again.
    as->suppress = 0;
    // The caller keeps label below max_labels. The emit pass leaves the entry as it is, since the
    // offset comes out the same.
    if (as->pass == KL_ASM_PASS_COMPUTE) as->label_offsets[label] = as->code_offset;
}

void kl_asm_data(kl_x64_asm_t *as, size_t size, kl_uint_t value) {
    uint8_t *p = kl_asm_reserve(as, size);
    if (p == nullptr) return;
    // Lowest byte first, as the processor reads immediates: size 4 with 0x12345678 gives 78 56 34
    // 12.
    for (size_t i = 0; i < size; i++, value >>= 8) p[i] = (uint8_t)value;
}

void kl_asm_write_u8(kl_x64_asm_t *as, unsigned b) { kl_asm_data(as, 1, b & 0xFF); }
void kl_asm_write_u16(kl_x64_asm_t *as, unsigned b1, unsigned b2) {
    // The masks matter because callers pass wider values: a displacement of -8 arrives as
    // 0xFFFFFFF8 and only F8 may be stored.
    kl_asm_data(as, 2, (b1 & 0xFF) | (b2 & 0xFF) << 8);
}
void kl_asm_write_u24(kl_x64_asm_t *as, unsigned b1, unsigned b2, unsigned b3) {
    kl_asm_data(as, 3, (b1 & 0xFF) | (b2 & 0xFF) << 8 | (b3 & 0xFF) << 16);
}
void kl_asm_write_u32(kl_x64_asm_t *as, uint32_t v) { kl_asm_data(as, 4, v); }

void kl_asm_align(kl_x64_asm_t *as, size_t align) {
    // Without this return the loop would never end, since suppressed writes do not move
    // code_offset.
    if (as->suppress) return;
    while (as->code_offset % align != 0) kl_asm_write_u8(as, 0x90);
}

// ---------------------------------------------------------------------------
// Operand forms

void kl_x64_write_rr(kl_x64_asm_t *as, unsigned opcode, int reg, int rm) {
    // Registers 8 to 15 need a fourth bit, which goes in REX; the low three go in ModRM. For mov
    // rbx, r12 (reg 12, rm 3) the bytes are 4C 89 E3.
    unsigned rex = REX | REX_W | (reg >= 8 ? REX_R : 0) | (rm >= 8 ? REX_B : 0);
    kl_asm_write_u24(as, rex, opcode, 0xC0 | (reg & 7) << 3 | (rm & 7));
}

void kl_x64_write_disp(kl_x64_asm_t *as, int reg, int base, int32_t disp) {
    unsigned r = (unsigned)(reg & 7) << 3, b = (unsigned)(base & 7);
    bool sib = b == KL_X64_RSP;  // RSP and R12 need the SIB byte
    // With no displacement, the RBP and R13 encoding means an address relative to RIP, or an
    // absolute one under SIB, so those bases fall through and get an explicit zero byte.
    if (disp == 0 && b != KL_X64_RBP) {
        if (sib) kl_asm_write_u16(as, r | 4, 0x24);
        else kl_asm_write_u8(as, r | b);
    } else if (disp >= -128 && disp <= 127) {
        // The SIB byte 0x24 means no index, base from the low bits. RAX with [rsp + 8] becomes 44
        // 24 08.
        if (sib) kl_asm_write_u24(as, 0x40 | r | 4, 0x24, (unsigned)disp);
        else kl_asm_write_u16(as, 0x40 | r | b, (unsigned)disp);
    } else {
        if (sib) kl_asm_write_u16(as, 0x80 | r | 4, 0x24);
        else kl_asm_write_u8(as, 0x80 | r | b);
        kl_asm_write_u32(as, (uint32_t)disp);
    }
}

namespace {

// A memory-operand instruction: optional 66 prefix, REX when needed (always
// with W; with `byte_regs` also for registers 4-7, whose low bytes would
// otherwise be AH to BH), one or two opcode bytes, then the operand.
void mem_op(kl_x64_asm_t *as, bool p66, bool w, bool byte_reg, unsigned opcode, int reg, int base, int32_t disp) {
    // The 66 prefix has to come before REX, which must stand directly in front of the opcode.
    if (p66) kl_asm_write_u8(as, 0x66);
    unsigned rex = (w ? REX_W : 0) | (reg >= 8 ? REX_R : 0) | (base >= 8 ? REX_B : 0);
    if (rex != 0 || (byte_reg && reg >= 4)) kl_asm_write_u8(as, REX | rex);
    // Two-byte opcodes are passed as one number and go out high byte first: 0x0FB6 becomes 0F B6.
    if (opcode > 0xFF) kl_asm_write_u16(as, opcode >> 8, opcode);
    else kl_asm_write_u8(as, opcode);
    kl_x64_write_disp(as, reg, base, disp);
}

// A one-register instruction with an opcode extension: REX.W op /ext.
void ext_op(kl_x64_asm_t *as, unsigned opcode, unsigned ext, int r) {
    // The extension takes the place of the register number in ModRM's middle field, so the single
    // operand sits in the low bits.
    kl_asm_write_u24(as, REX | REX_W | (r >= 8 ? REX_B : 0), opcode, 0xC0 | ext << 3 | (r & 7));
}

// An optional REX.B (0x41) and then the bytes, for short forms that encode
// the register in the opcode's or ModRM's low bits.
void rex_b_only(kl_x64_asm_t *as, int r, bool byte_reg) {
    if (r >= 8) kl_asm_write_u8(as, REX | REX_B);
    else if (byte_reg && r >= 4) kl_asm_write_u8(as, REX);
}

}  // namespace

// ---------------------------------------------------------------------------
// Moves

void kl_x64_mov_r64_r64(kl_x64_asm_t *as, int dst, int src) { kl_x64_write_rr(as, 0x89, src, dst); }
void kl_x64_mov_mem8_r8(kl_x64_asm_t *as, int src, int base, int32_t disp) {
    mem_op(as, false, false, true, 0x88, src, base, disp);
}
void kl_x64_mov_mem16_r16(kl_x64_asm_t *as, int src, int base, int32_t disp) {
    mem_op(as, true, false, false, 0x89, src, base, disp);
}
void kl_x64_mov_mem32_r32(kl_x64_asm_t *as, int src, int base, int32_t disp) {
    mem_op(as, false, false, false, 0x89, src, base, disp);
}
void kl_x64_mov_mem64_r64(kl_x64_asm_t *as, int src, int base, int32_t disp) {
    mem_op(as, false, true, false, 0x89, src, base, disp);
}
void kl_x64_movzx_r64_mem8(kl_x64_asm_t *as, int dst, int base, int32_t disp) {
    // Writing a 32-bit register clears its upper half, so the full 64 bits are zero-extended
    // without REX.W.
    mem_op(as, false, false, false, 0x0FB6, dst, base, disp);
}
void kl_x64_movzx_r64_mem16(kl_x64_asm_t *as, int dst, int base, int32_t disp) {
    mem_op(as, false, false, false, 0x0FB7, dst, base, disp);
}
void kl_x64_mov_r64_mem32(kl_x64_asm_t *as, int dst, int base, int32_t disp) {
    // The 32-bit load also zero-extends into the whole register; a negative value is not
    // sign-extended.
    mem_op(as, false, false, false, 0x8B, dst, base, disp);
}
void kl_x64_mov_r64_mem64(kl_x64_asm_t *as, int dst, int base, int32_t disp) {
    mem_op(as, false, true, false, 0x8B, dst, base, disp);
}
void kl_x64_lea_r64_mem(kl_x64_asm_t *as, int dst, int base, int32_t disp) {
    mem_op(as, false, true, false, 0x8D, dst, base, disp);
}

size_t kl_x64_mov_r64_imm32(kl_x64_asm_t *as, int dst, uint32_t imm) {
    rex_b_only(as, dst, false);
    kl_asm_write_u8(as, 0xB8 | (dst & 7));
    // Taken after the opcode and before the immediate, so the result points at the four immediate
    // bytes.
    size_t at = as->code_offset;
    kl_asm_write_u32(as, imm);
    return at;
}

void kl_x64_mov_r64_imm64(kl_x64_asm_t *as, int dst, kl_uint_t imm) {
    kl_asm_write_u16(as, REX | REX_W | (dst >= 8 ? REX_B : 0), 0xB8 | (dst & 7));
    kl_asm_data(as, 8, imm);
}

void kl_x64_mov_r64_imm(kl_x64_asm_t *as, int dst, kl_uint_t imm) {
    // The short form relies on the processor clearing the upper half. Its length differs from the
    // long one, so the value must stay on the same side of the limit in both passes.
    if (imm <= 0xFFFFFFFFu) kl_x64_mov_r64_imm32(as, dst, (uint32_t)imm);
    else kl_x64_mov_r64_imm64(as, dst, imm);
}

size_t kl_x64_mov_r64_imm64_aligned(kl_x64_asm_t *as, int dst, kl_uint_t imm) {
    // The immediate follows two bytes of opcode.
    while (!as->suppress && (as->code_offset + 2) % 8 != 0) kl_asm_write_u8(as, 0x90);
    kl_x64_mov_r64_imm64(as, dst, imm);
    return as->code_offset - 8;
}

// ---------------------------------------------------------------------------
// Arithmetic and logic

void kl_x64_not_r64(kl_x64_asm_t *as, int r) { ext_op(as, 0xF7, 2, r); }
void kl_x64_neg_r64(kl_x64_asm_t *as, int r) { ext_op(as, 0xF7, 3, r); }
void kl_x64_and_r64_r64(kl_x64_asm_t *as, int dst, int src) { kl_x64_write_rr(as, 0x21, src, dst); }
void kl_x64_or_r64_r64(kl_x64_asm_t *as, int dst, int src) { kl_x64_write_rr(as, 0x09, src, dst); }
void kl_x64_xor_r64_r64(kl_x64_asm_t *as, int dst, int src) { kl_x64_write_rr(as, 0x31, src, dst); }
void kl_x64_add_r64_r64(kl_x64_asm_t *as, int dst, int src) { kl_x64_write_rr(as, 0x01, src, dst); }
void kl_x64_sub_r64_r64(kl_x64_asm_t *as, int dst, int src) { kl_x64_write_rr(as, 0x29, src, dst); }
// The flags describe first minus second, so first goes in the rm field and second in reg.
void kl_x64_cmp_r64_r64(kl_x64_asm_t *as, int first, int second) { kl_x64_write_rr(as, 0x39, second, first); }
void kl_x64_test_r64_r64(kl_x64_asm_t *as, int a, int b) { kl_x64_write_rr(as, 0x85, b, a); }

void kl_x64_imul_r64_r64(kl_x64_asm_t *as, int dst, int src) {
    // Here the destination is the reg field and the source is rm, the reverse of the other
    // two-register operations.
    kl_asm_write_u8(as, REX | REX_W | (dst >= 8 ? REX_R : 0) | (src >= 8 ? REX_B : 0));
    kl_asm_write_u24(as, 0x0F, 0xAF, 0xC0 | (dst & 7) << 3 | (src & 7));
}

// REX.W 83 /ext ib, or REX.W 81 /ext id.
static void imm_op(kl_x64_asm_t *as, unsigned ext, int r, int32_t imm) {
    unsigned rex = REX | REX_W | (r >= 8 ? REX_B : 0);
    // The accumulator form saves the ModRM byte: add rax, 1000 is 48 05 E8 03 00 00, six bytes
    // instead of seven. Small immediates still go to the four-byte form below.
    if (r == KL_X64_RAX && (imm < -128 || imm > 127)) {
        // The accumulator's own form: REX.W (op << 3 | 5) id.
        kl_asm_write_u16(as, rex, ext << 3 | 5);
        kl_asm_write_u32(as, (uint32_t)imm);
    } else if (imm >= -128 && imm <= 127) {
        // The processor sign-extends the immediate to 64 bits, so -1 needs just one byte.
        kl_asm_write_u24(as, rex, 0x83, 0xC0 | ext << 3 | (r & 7));
        kl_asm_write_u8(as, (unsigned)imm);
    } else {
        kl_asm_write_u24(as, rex, 0x81, 0xC0 | ext << 3 | (r & 7));
        kl_asm_write_u32(as, (uint32_t)imm);
    }
}

void kl_x64_cmp_r64_imm32(kl_x64_asm_t *as, int r, int32_t imm) { imm_op(as, 7, r, imm); }
void kl_x64_add_r64_imm32(kl_x64_asm_t *as, int r, int32_t imm) { imm_op(as, 0, r, imm); }

void kl_x64_test_r8_r8(kl_x64_asm_t *as, int a, int b) {
    unsigned rex = (b >= 8 ? REX_R : 0) | (a >= 8 ? REX_B : 0);
    // Numbers 4 to 7 need even an empty REX, or they would name AH to BH instead of the low bytes
    // of RSP to RDI.
    if (rex != 0 || a >= 4 || b >= 4) kl_asm_write_u8(as, REX | rex);
    kl_asm_write_u16(as, 0x84, 0xC0 | (b & 7) << 3 | (a & 7));
}

// The count comes from CL, and the processor uses only its low six bits.
void kl_x64_shl_r64_cl(kl_x64_asm_t *as, int r) { ext_op(as, 0xD3, 4, r); }
void kl_x64_shr_r64_cl(kl_x64_asm_t *as, int r) { ext_op(as, 0xD3, 5, r); }
void kl_x64_sar_r64_cl(kl_x64_asm_t *as, int r) { ext_op(as, 0xD3, 7, r); }
void kl_x64_sar_r64_imm8(kl_x64_asm_t *as, int r, unsigned n) {
    ext_op(as, 0xC1, 7, r);
    kl_asm_write_u8(as, n);
}

void kl_x64_shl_r64_imm8(kl_x64_asm_t *as, int r, unsigned n) {
    ext_op(as, 0xC1, 4, r);
    kl_asm_write_u8(as, n);
}
void kl_x64_and_r64_imm32(kl_x64_asm_t *as, int r, int32_t imm) { imm_op(as, 4, r, imm); }

void kl_x64_setcc_r8(kl_x64_asm_t *as, int cc, int r) {
    rex_b_only(as, r, true);
    // Only the low byte is set to 0 or 1; the rest of the register keeps its old content.
    kl_asm_write_u24(as, 0x0F, 0x90 | cc, 0xC0 | (r & 7));
}

void kl_x64_cmp_mem64_imm8(kl_x64_asm_t *as, int base, int32_t disp, int8_t imm) {
    // The 7 is the opcode extension for compare, not a register. The immediate follows the
    // displacement, so it is written last.
    mem_op(as, false, true, false, 0x83, 7, base, disp);
    kl_asm_write_u8(as, (uint8_t)imm);
}

void kl_x64_zero_xmm0(kl_x64_asm_t *as) {
    // Stored lowest byte first, this comes out as 66 0F EF C0.
    kl_asm_write_u32(as, 0xC0EF0F66);
}

void kl_x64_store128_xmm0(kl_x64_asm_t *as, int base, int32_t disp) {
    // The 0 is the number of xmm0. This store form does not require a 16-byte-aligned address.
    mem_op(as, false, false, false, 0x0F11, 0, base, disp);
}

// ---------------------------------------------------------------------------
// Stack and control

void kl_x64_push_r64(kl_x64_asm_t *as, int r) {
    // Pushes are 64 bits wide by default, so REX is needed only to reach R8 to R15.
    rex_b_only(as, r, false);
    kl_asm_write_u8(as, 0x50 | (r & 7));
}
void kl_x64_pop_r64(kl_x64_asm_t *as, int r) {
    rex_b_only(as, r, false);
    kl_asm_write_u8(as, 0x58 | (r & 7));
}
// Unlike a jump to a label, this leaves suppress alone, so what follows is still emitted.
void kl_x64_ret(kl_x64_asm_t *as) { kl_asm_write_u8(as, 0xC3); }

void kl_x64_sub_rsp_imm(kl_x64_asm_t *as, int32_t imm) { imm_op(as, 5, KL_X64_RSP, imm); }

void kl_x64_jmp_r64(kl_x64_asm_t *as, int r) {
    rex_b_only(as, r, false);
    kl_asm_write_u16(as, 0xFF, 0xE0 | (r & 7));
}
void kl_x64_call_r64(kl_x64_asm_t *as, int r) {
    rex_b_only(as, r, false);
    kl_asm_write_u16(as, 0xFF, 0xD0 | (r & 7));
}

// Offset of a label, or KL_ASM_NO_LABEL when it is not yet known.
static size_t label_target(kl_x64_asm_t *as, size_t label) {
    if (label >= as->max_labels) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("label out of range"));
    return as->label_offsets[label];
}

// Short form when the target lies behind and fits in 8 signed bits.
static bool short_jump(kl_x64_asm_t *as, size_t target) {
    // The emit pass already knows labels ahead, yet they must still count as not short, because
    // the compute pass had to use the long form for them.
    if (target == KL_ASM_NO_LABEL || target > as->code_offset) return false;
    // Distances run from the end of the two-byte jump. From offset 126 back to 0 gives -128, which
    // fits; from 127 it does not.
    kl_int_t rel = (kl_int_t)target - (kl_int_t)as->code_offset - 2;
    return rel >= -128;
}

void kl_x64_jmp_label(kl_x64_asm_t *as, size_t label) {
    size_t target = label_target(as, label);
    if (short_jump(as, target)) {
        kl_asm_write_u16(as, 0xEB, (unsigned)(target - as->code_offset - 2));
    } else {
        // Worked out before any byte is written, since each write moves code_offset. From 200 to
        // 50 the distance is 50 - 205 = -155. For an unknown label the value is meaningless, but
        // the compute pass stores nothing.
        uint32_t rel = (uint32_t)(target - as->code_offset - 5);
        kl_asm_write_u8(as, 0xE9);
        kl_asm_write_u32(as, rel);
    }
    // Nothing can fall through to the next instruction, so output stops until a label is assigned.
    as->suppress = 1;
}

void kl_x64_jcc_label(kl_x64_asm_t *as, int cc, size_t label) {
    size_t target = label_target(as, label);
    if (short_jump(as, target)) {
        kl_asm_write_u16(as, 0x70 | cc, (unsigned)(target - as->code_offset - 2));
    } else {
        // The long form has a two-byte opcode, hence six bytes in all. Execution may continue past
        // it, so suppress is not set.
        uint32_t rel = (uint32_t)(target - as->code_offset - 6);
        kl_asm_write_u16(as, 0x0F, 0x80 | cc);
        kl_asm_write_u32(as, rel);
    }
}

void kl_x64_lea_rip_label(kl_x64_asm_t *as, int dst, size_t label) {
    size_t target = label_target(as, label);
    // The distance counts from the end of this seven-byte instruction, so the address stays right
    // wherever the region is mapped.
    uint32_t rel = (uint32_t)(target - (as->code_offset + 7));
    kl_asm_write_u24(as, dst >= 8 ? 0x4C : 0x48, 0x8D, (dst & 7) << 3 | 5);
    kl_asm_write_u32(as, rel);
}

// ---------------------------------------------------------------------------
// Local slots, runtime calls, entry and exit

void kl_x64_local_load(kl_x64_asm_t *as, int dst, size_t n) {
    // Slots are addressed from RSP, so it must stand where the entry left it; a push in between
    // would shift every slot.
    kl_x64_mov_r64_mem64(as, dst, KL_X64_RSP, (int32_t)(8 * n));
}
void kl_x64_local_store(kl_x64_asm_t *as, int src, size_t n) {
    kl_x64_mov_mem64_r64(as, src, KL_X64_RSP, (int32_t)(8 * n));
}
void kl_x64_local_addr(kl_x64_asm_t *as, int dst, size_t n) {
    // For slot 0 the address is RSP itself, and the plain move is one byte shorter than the lea.
    if (n == 0) kl_x64_mov_r64_r64(as, dst, KL_X64_RSP);
    else kl_x64_lea_r64_mem(as, dst, KL_X64_RSP, (int32_t)(8 * n));
}

void kl_x64_call_entry(kl_x64_asm_t *as, size_t index, int temp) {
    // RBP must already hold the address of a table of function pointers; the entry saves RBP but
    // does not load it. The old content of temp is lost.
    kl_x64_mov_r64_mem64(as, temp, KL_X64_RBP, (int32_t)(8 * index));
    kl_x64_call_r64(as, temp);
}

void kl_x64_entry(kl_x64_asm_t *as, size_t n_locals) {
    kl_x64_push_r64(as, KL_X64_RBP);
    kl_x64_push_r64(as, KL_X64_RBX);
    kl_x64_push_r64(as, KL_X64_R12);
    kl_x64_push_r64(as, KL_X64_R13);
    // The return address and four pushes take 40 bytes, so an odd slot count brings the total to a
    // multiple of 16, as calls require. Two locals become three: 40 + 24 = 64.
    as->num_locals = n_locals | 1;
    kl_x64_sub_rsp_imm(as, (int32_t)(8 * as->num_locals));
}

void kl_x64_exit(kl_x64_asm_t *as) {
    // Subtracting a negative amount gives the space back. It uses the count stored by the entry,
    // so the entry must have been written first.
    kl_x64_sub_rsp_imm(as, -(int32_t)(8 * as->num_locals));
    // Registers come back in the reverse order of the pushes, or each would receive another's
    // value.
    kl_x64_pop_r64(as, KL_X64_R13);
    kl_x64_pop_r64(as, KL_X64_R12);
    kl_x64_pop_r64(as, KL_X64_RBX);
    kl_x64_pop_r64(as, KL_X64_RBP);
    kl_x64_ret(as);
}
