// The bytecode: instruction set, operand encodings, the prelude that starts
// every function's code and the line-number table.
//
// This header is the one description of the instruction set. The opcode list
// below (KL_BC_SINGLE_OPS and KL_BC_RANGE_OPS) gives every byte value its
// mnemonic, operand format and stack effect; the opcode enumeration, the
// 256-entry information table and, later, the virtual machine's dispatch
// table are all derived from it.
#pragma once

#include "kelbo.h"

struct kl_unit_context_t;

// ---------------------------------------------------------------------------
// Signature scope flags (the low four bits of a scope's flags, stored in the
// prelude signature).

enum : unsigned {
    KL_SCOPE_GENERATOR = 0x01,
    KL_SCOPE_VARKEYWORDS = 0x02,
    KL_SCOPE_VARARGS = 0x04,
    KL_SCOPE_DEFKWARGS = 0x08,
};
constexpr unsigned KL_SCOPE_SIG_MASK = 0x0F;

// ---------------------------------------------------------------------------
// Instruction set

// Operand formats, in the order the operands follow the opcode byte.
enum kl_bc_format_t : uint8_t {
    KL_BCF_NONE,    // no operand
    KL_BCF_Q,       // var-uint index into the unit's interned-string table
    KL_BCF_U,       // var-uint
    KL_BCF_I,       // signed var-int
    KL_BCF_C,       // var-uint index into the unit's constant-object table
    KL_BCF_F,       // var-uint index into the function's child table
    KL_BCF_F_B,     // child index, then one byte (cell count)
    KL_BCF_SL,      // signed label
    KL_BCF_SL_B,    // signed label, then one byte (block count)
    KL_BCF_UL,      // unsigned label
    KL_BCF_INVALID, // the byte is no instruction
};

// How the operand changes the fixed part of the stack effect.
enum kl_bc_effect_t : uint8_t {
    KL_BCE_FIXED,      // pops and pushes as given
    KL_BCE_POP_N,      // pops the operand's number of words more
    KL_BCE_PUSH_N,     // pushes the operand's number of words more
    KL_BCE_UNPACK_EX,  // pushes (before + after) more
    KL_BCE_POP_BYTE,   // pops the byte operand's number of words more (cells)
    KL_BCE_CALL,       // pops npos + 2 * nkw more
    KL_BCE_COMP,       // the dict kind pops one word more
    KL_BCE_FLOW,       // also moves words on block exits (the virtual machine's
                       // unwinding); pops and pushes describe the plain path
};

// X(mnemonic, byte, format, pops, pushes, effect)
#define KL_BC_SINGLE_OPS(X)                                  \
    X(LOAD_CONST_STRING, 0x10, Q, 0, 1, FIXED)               \
    X(LOAD_NAME, 0x11, Q, 0, 1, FIXED)                       \
    X(LOAD_GLOBAL, 0x12, Q, 0, 1, FIXED)                     \
    X(LOAD_ATTR, 0x13, Q, 1, 1, FIXED)                       \
    X(LOAD_METHOD, 0x14, Q, 1, 2, FIXED)                     \
    X(LOAD_SUPER_METHOD, 0x15, Q, 3, 2, FIXED)               \
    X(STORE_NAME, 0x16, Q, 1, 0, FIXED)                      \
    X(STORE_GLOBAL, 0x17, Q, 1, 0, FIXED)                    \
    X(STORE_ATTR, 0x18, Q, 2, 0, FIXED)                      \
    X(DELETE_NAME, 0x19, Q, 0, 0, FIXED)                     \
    X(DELETE_GLOBAL, 0x1A, Q, 0, 0, FIXED)                   \
    X(IMPORT_NAME, 0x1B, Q, 2, 1, FIXED)                     \
    X(IMPORT_FROM, 0x1C, Q, 1, 2, FIXED)                     \
    X(MAKE_CLOSURE, 0x20, F_B, 0, 1, POP_BYTE)               \
    X(MAKE_CLOSURE_DEFARGS, 0x21, F_B, 2, 1, POP_BYTE)       \
    X(LOAD_CONST_SMALL_INT, 0x22, I, 0, 1, FIXED)            \
    X(LOAD_CONST_OBJ, 0x23, C, 0, 1, FIXED)                  \
    X(LOAD_FAST_N, 0x24, U, 0, 1, FIXED)                     \
    X(LOAD_DEREF, 0x25, U, 0, 1, FIXED)                      \
    X(STORE_FAST_N, 0x26, U, 1, 0, FIXED)                    \
    X(STORE_DEREF, 0x27, U, 1, 0, FIXED)                     \
    X(DELETE_FAST, 0x28, U, 0, 0, FIXED)                     \
    X(DELETE_DEREF, 0x29, U, 0, 0, FIXED)                    \
    X(BUILD_TUPLE, 0x2A, U, 0, 1, POP_N)                     \
    X(BUILD_LIST, 0x2B, U, 0, 1, POP_N)                      \
    X(BUILD_MAP, 0x2C, U, 0, 1, FIXED)                       \
    X(BUILD_SET, 0x2D, U, 0, 1, POP_N)                       \
    X(BUILD_SLICE, 0x2E, U, 0, 1, POP_N)                     \
    X(STORE_COMP, 0x2F, U, 1, 0, COMP)                       \
    X(UNPACK_SEQUENCE, 0x30, U, 1, 0, PUSH_N)                \
    X(UNPACK_EX, 0x31, U, 1, 1, UNPACK_EX)                   \
    X(MAKE_FUNCTION, 0x32, F, 0, 1, FIXED)                   \
    X(MAKE_FUNCTION_DEFARGS, 0x33, F, 2, 1, FIXED)           \
    X(CALL_FUNCTION, 0x34, U, 1, 1, CALL)                    \
    X(CALL_FUNCTION_VAR_KW, 0x35, U, 2, 1, CALL)             \
    X(CALL_METHOD, 0x36, U, 2, 1, CALL)                      \
    X(CALL_METHOD_VAR_KW, 0x37, U, 3, 1, CALL)               \
    X(UNWIND_JUMP, 0x40, SL_B, 0, 0, FLOW)                   \
    X(JUMP, 0x42, SL, 0, 0, FIXED)                           \
    X(POP_JUMP_IF_TRUE, 0x43, SL, 1, 0, FIXED)               \
    X(POP_JUMP_IF_FALSE, 0x44, SL, 1, 0, FIXED)              \
    X(JUMP_IF_TRUE_OR_POP, 0x45, UL, 1, 0, FIXED)            \
    X(JUMP_IF_FALSE_OR_POP, 0x46, UL, 1, 0, FIXED)           \
    X(SETUP_WITH, 0x47, UL, 1, 3, FIXED)                     \
    X(SETUP_EXCEPT, 0x48, UL, 0, 0, FIXED)                   \
    X(SETUP_FINALLY, 0x49, UL, 0, 0, FIXED)                  \
    X(POP_EXCEPT_JUMP, 0x4A, UL, 0, 0, FIXED)                \
    X(FOR_ITER, 0x4B, UL, 0, 1, FIXED)                       \
    X(LOAD_CONST_FALSE, 0x50, NONE, 0, 1, FIXED)             \
    X(LOAD_CONST_NONE, 0x51, NONE, 0, 1, FIXED)              \
    X(LOAD_CONST_TRUE, 0x52, NONE, 0, 1, FIXED)              \
    X(LOAD_NULL, 0x53, NONE, 0, 1, FIXED)                    \
    X(LOAD_BUILD_CLASS, 0x54, NONE, 0, 1, FIXED)             \
    X(LOAD_SUBSCR, 0x55, NONE, 2, 1, FIXED)                  \
    X(STORE_SUBSCR, 0x56, NONE, 3, 0, FIXED)                 \
    X(DUP_TOP, 0x57, NONE, 1, 2, FIXED)                      \
    X(DUP_TOP_TWO, 0x58, NONE, 2, 4, FIXED)                  \
    X(POP_TOP, 0x59, NONE, 1, 0, FIXED)                      \
    X(ROT_TWO, 0x5A, NONE, 2, 2, FIXED)                      \
    X(ROT_THREE, 0x5B, NONE, 3, 3, FIXED)                    \
    X(WITH_CLEANUP, 0x5C, NONE, 3, 1, FLOW)                  \
    X(END_FINALLY, 0x5D, NONE, 1, 0, FLOW)                   \
    X(GET_ITER, 0x5E, NONE, 1, 1, FIXED)                     \
    X(GET_ITER_STACK, 0x5F, NONE, 1, 4, FIXED)               \
    X(STORE_MAP, 0x62, NONE, 3, 1, FIXED)                    \
    X(RETURN_VALUE, 0x63, NONE, 1, 0, FLOW)                  \
    X(RAISE_LAST, 0x64, NONE, 0, 0, FIXED)                   \
    X(RAISE_OBJ, 0x65, NONE, 1, 0, FIXED)                    \
    X(RAISE_FROM, 0x66, NONE, 2, 0, FIXED)                   \
    X(YIELD_VALUE, 0x67, NONE, 1, 1, FIXED)                  \
    X(YIELD_FROM, 0x68, NONE, 2, 1, FIXED)                   \
    X(IMPORT_STAR, 0x69, NONE, 1, 0, FIXED)

// One-byte forms that carry their operand in the opcode byte.
// R(mnemonic, first byte, last byte, pops, pushes); the enumeration names the
// first byte KL_BC_<mnemonic>_MULTI.
#define KL_BC_RANGE_OPS(R)                       \
    R(LOAD_CONST_SMALL_INT, 0x70, 0xAF, 0, 1)    \
    R(LOAD_FAST, 0xB0, 0xBF, 0, 1)               \
    R(STORE_FAST, 0xC0, 0xCF, 1, 0)              \
    R(UNARY_OP, 0xD0, 0xD3, 1, 1)                \
    R(BINARY_OP, 0xD7, 0xF9, 2, 1)

enum kl_bc_opcode_t : uint8_t {
#define KL__BC_ENUM(name, byte, fmt, pops, pushes, eff) KL_BC_##name = byte,
#define KL__BC_ENUM_R(name, first, last, pops, pushes) \
    KL_BC_##name##_MULTI = first, KL_BC_##name##_MULTI_LAST = last,
    KL_BC_SINGLE_OPS(KL__BC_ENUM) KL_BC_RANGE_OPS(KL__BC_ENUM_R)
#undef KL__BC_ENUM
#undef KL__BC_ENUM_R
};

// Values carried by the one-byte forms.
constexpr int KL_BC_SMALL_INT_BIAS = 128;           // value = byte - 128
constexpr kl_int_t KL_BC_SMALL_INT_MIN = 0x70 - 128;  // -16
constexpr kl_int_t KL_BC_SMALL_INT_MAX = 0xAF - 128;  // 47
constexpr unsigned KL_BC_FAST_MULTI_COUNT = 16;      // locals 0 ... 15

// The numbering is part of the compiled-file format: pin every value.
static_assert(KL_BC_LOAD_CONST_STRING == 0x10 && KL_BC_LOAD_NAME == 0x11 && KL_BC_LOAD_GLOBAL == 0x12 &&
              KL_BC_LOAD_ATTR == 0x13 && KL_BC_LOAD_METHOD == 0x14 && KL_BC_LOAD_SUPER_METHOD == 0x15 &&
              KL_BC_STORE_NAME == 0x16 && KL_BC_STORE_GLOBAL == 0x17 && KL_BC_STORE_ATTR == 0x18 &&
              KL_BC_DELETE_NAME == 0x19 && KL_BC_DELETE_GLOBAL == 0x1A && KL_BC_IMPORT_NAME == 0x1B &&
              KL_BC_IMPORT_FROM == 0x1C);
static_assert(KL_BC_MAKE_CLOSURE == 0x20 && KL_BC_MAKE_CLOSURE_DEFARGS == 0x21 &&
              KL_BC_LOAD_CONST_SMALL_INT == 0x22 && KL_BC_LOAD_CONST_OBJ == 0x23 && KL_BC_LOAD_FAST_N == 0x24 &&
              KL_BC_LOAD_DEREF == 0x25 && KL_BC_STORE_FAST_N == 0x26 && KL_BC_STORE_DEREF == 0x27 &&
              KL_BC_DELETE_FAST == 0x28 && KL_BC_DELETE_DEREF == 0x29 && KL_BC_BUILD_TUPLE == 0x2A &&
              KL_BC_BUILD_LIST == 0x2B && KL_BC_BUILD_MAP == 0x2C && KL_BC_BUILD_SET == 0x2D &&
              KL_BC_BUILD_SLICE == 0x2E && KL_BC_STORE_COMP == 0x2F && KL_BC_UNPACK_SEQUENCE == 0x30 &&
              KL_BC_UNPACK_EX == 0x31 && KL_BC_MAKE_FUNCTION == 0x32 && KL_BC_MAKE_FUNCTION_DEFARGS == 0x33 &&
              KL_BC_CALL_FUNCTION == 0x34 && KL_BC_CALL_FUNCTION_VAR_KW == 0x35 && KL_BC_CALL_METHOD == 0x36 &&
              KL_BC_CALL_METHOD_VAR_KW == 0x37);
static_assert(KL_BC_UNWIND_JUMP == 0x40 && KL_BC_JUMP == 0x42 && KL_BC_POP_JUMP_IF_TRUE == 0x43 &&
              KL_BC_POP_JUMP_IF_FALSE == 0x44 && KL_BC_JUMP_IF_TRUE_OR_POP == 0x45 &&
              KL_BC_JUMP_IF_FALSE_OR_POP == 0x46 && KL_BC_SETUP_WITH == 0x47 && KL_BC_SETUP_EXCEPT == 0x48 &&
              KL_BC_SETUP_FINALLY == 0x49 && KL_BC_POP_EXCEPT_JUMP == 0x4A && KL_BC_FOR_ITER == 0x4B);
static_assert(KL_BC_LOAD_CONST_FALSE == 0x50 && KL_BC_LOAD_CONST_NONE == 0x51 && KL_BC_LOAD_CONST_TRUE == 0x52 &&
              KL_BC_LOAD_NULL == 0x53 && KL_BC_LOAD_BUILD_CLASS == 0x54 && KL_BC_LOAD_SUBSCR == 0x55 &&
              KL_BC_STORE_SUBSCR == 0x56 && KL_BC_DUP_TOP == 0x57 && KL_BC_DUP_TOP_TWO == 0x58 &&
              KL_BC_POP_TOP == 0x59 && KL_BC_ROT_TWO == 0x5A && KL_BC_ROT_THREE == 0x5B &&
              KL_BC_WITH_CLEANUP == 0x5C && KL_BC_END_FINALLY == 0x5D && KL_BC_GET_ITER == 0x5E &&
              KL_BC_GET_ITER_STACK == 0x5F && KL_BC_STORE_MAP == 0x62 && KL_BC_RETURN_VALUE == 0x63 &&
              KL_BC_RAISE_LAST == 0x64 && KL_BC_RAISE_OBJ == 0x65 && KL_BC_RAISE_FROM == 0x66 &&
              KL_BC_YIELD_VALUE == 0x67 && KL_BC_YIELD_FROM == 0x68 && KL_BC_IMPORT_STAR == 0x69);
static_assert(KL_BC_LOAD_CONST_SMALL_INT_MULTI == 0x70 && KL_BC_LOAD_CONST_SMALL_INT_MULTI_LAST == 0xAF &&
              KL_BC_LOAD_FAST_MULTI == 0xB0 && KL_BC_LOAD_FAST_MULTI_LAST == 0xBF &&
              KL_BC_STORE_FAST_MULTI == 0xC0 && KL_BC_STORE_FAST_MULTI_LAST == 0xCF &&
              KL_BC_UNARY_OP_MULTI == 0xD0 && KL_BC_UNARY_OP_MULTI_LAST == 0xD3 &&
              KL_BC_BINARY_OP_MULTI == 0xD7 && KL_BC_BINARY_OP_MULTI_LAST == 0xF9);
static_assert(KL_BC_SMALL_INT_MIN == -16 && KL_BC_SMALL_INT_MAX == 47);

// What the information table knows about one byte value.
struct kl_bc_opinfo_t {
    const char *name;   // mnemonic; null when the byte is no instruction
    uint8_t format;     // kl_bc_format_t
    uint8_t effect;     // kl_bc_effect_t
    int8_t pops;        // fixed part of the stack effect
    int8_t pushes;
    uint8_t first;      // first byte of the opcode's range (the byte itself for most)
};

constexpr kl_bc_opinfo_t kl_bc_opinfo_build_entry(unsigned byte) {
    kl_bc_opinfo_t e{nullptr, KL_BCF_INVALID, KL_BCE_FIXED, 0, 0, (uint8_t)byte};
#define KL__BC_INFO(nm, b, fmt, po, pu, eff) \
    if (byte == (b)) e = {#nm, KL_BCF_##fmt, KL_BCE_##eff, po, pu, (uint8_t)(b)};
#define KL__BC_INFO_R(nm, lo, hi, po, pu) \
    if (byte >= (lo) && byte <= (hi)) e = {#nm, KL_BCF_NONE, KL_BCE_FIXED, po, pu, (uint8_t)(lo)};
    KL_BC_SINGLE_OPS(KL__BC_INFO)
    KL_BC_RANGE_OPS(KL__BC_INFO_R)
#undef KL__BC_INFO
#undef KL__BC_INFO_R
    return e;
}

struct kl_bc_opinfo_table_t {
    kl_bc_opinfo_t op[256];
};
constexpr kl_bc_opinfo_table_t kl_bc_opinfo_build() {
    kl_bc_opinfo_table_t t{};
    for (unsigned i = 0; i < 256; i++) t.op[i] = kl_bc_opinfo_build_entry(i);
    return t;
}
inline constexpr kl_bc_opinfo_table_t kl_bc_opinfo_table = kl_bc_opinfo_build();

constexpr const kl_bc_opinfo_t &kl_bc_opinfo(uint8_t op) { return kl_bc_opinfo_table.op[op]; }
constexpr bool kl_bc_is_insn(uint8_t op) { return kl_bc_opinfo_table.op[op].format != KL_BCF_INVALID; }
constexpr bool kl_bc_is_signed_jump(uint8_t op) {
    return kl_bc_opinfo_table.op[op].format == KL_BCF_SL || kl_bc_opinfo_table.op[op].format == KL_BCF_SL_B;
}
constexpr bool kl_bc_is_jump(uint8_t op) {
    return kl_bc_is_signed_jump(op) || kl_bc_opinfo_table.op[op].format == KL_BCF_UL;
}

constexpr size_t kl_bc_count_insns() {
    size_t n = 0;
    for (unsigned i = 0; i < 256; i++) n += kl_bc_is_insn((uint8_t)i);
    return n;
}
// 72 opcodes with their own byte and 135 bytes of one-byte forms; the 49
// other byte values are no instruction.
static_assert(kl_bc_count_insns() == 207);
static_assert(!kl_bc_is_insn(0x00) && !kl_bc_is_insn(0x0F) && !kl_bc_is_insn(0x1D) && !kl_bc_is_insn(0x1F) &&
              !kl_bc_is_insn(0x38) && !kl_bc_is_insn(0x3F) && !kl_bc_is_insn(0x41) && !kl_bc_is_insn(0x4C) &&
              !kl_bc_is_insn(0x4F) && !kl_bc_is_insn(0x60) && !kl_bc_is_insn(0x61) && !kl_bc_is_insn(0x6A) &&
              !kl_bc_is_insn(0x6F) && !kl_bc_is_insn(0xD4) && !kl_bc_is_insn(0xD6) && !kl_bc_is_insn(0xFA) &&
              !kl_bc_is_insn(0xFF));

// Net stack effect of an instruction on its plain path. arg is the primary
// operand (the operand byte of the one-byte forms is ignored), byte_arg the
// extra byte of MAKE_CLOSURE and MAKE_CLOSURE_DEFARGS.
constexpr int kl_bc_stack_effect(uint8_t op, kl_uint_t arg, unsigned byte_arg) {
    const kl_bc_opinfo_t &e = kl_bc_opinfo(op);
    int pops = e.pops, pushes = e.pushes;
    switch (e.effect) {
        case KL_BCE_POP_N: pops += (int)arg; break;
        case KL_BCE_PUSH_N: pushes += (int)arg; break;
        case KL_BCE_UNPACK_EX: pushes += (int)(arg & 0xFF) + (int)((arg >> 8) & 0xFF); break;
        case KL_BCE_POP_BYTE: pops += (int)byte_arg; break;
        case KL_BCE_CALL: pops += (int)(arg & 0xFF) + 2 * (int)((arg >> 8) & 0xFF); break;
        case KL_BCE_COMP: pops += (arg & 3) == 1; break;
        default: break;
    }
    return pushes - pops;
}
static_assert(kl_bc_stack_effect(KL_BC_CALL_METHOD, 2 + 256 * 1, 0) == -5);
static_assert(kl_bc_stack_effect(KL_BC_UNPACK_EX, 1 + 256 * 2, 0) == 3);
static_assert(kl_bc_stack_effect(KL_BC_MAKE_CLOSURE_DEFARGS, 0, 3) == -4);

// ---------------------------------------------------------------------------
// Variable-length integers
//
// The decoders come in two forms. The plain form trusts its input (code made
// by this process). The _checked form takes the end of the input, never reads
// at or past it, and returns false for a truncated or over-long encoding; it
// is for bytes from outside, such as compiled files.

constexpr size_t KL_BC_UINT_MAX_LEN = 10;  // 64 bits in 7-bit groups

// Bytes needed for v as a var-uint.
constexpr size_t kl_bc_uint_size(kl_uint_t v) {
    size_t n = 1;
    while (v >>= 7) n++;
    return n;
}

// Writes v as a var-uint (most significant group first); returns the length.
inline size_t kl_bc_put_uint(uint8_t *out, kl_uint_t v) {
    size_t n = kl_bc_uint_size(v);
    for (size_t i = n; i-- > 0;) {
        out[i] = (uint8_t)((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
        v >>= 7;
    }
    return n;
}

inline kl_uint_t kl_bc_get_uint(const uint8_t **pp) {
    const uint8_t *p = *pp;
    // Most operands (names, counts, constant indices) take one byte.
    if (__builtin_expect(!(p[0] & 0x80), 1)) {
        *pp = p + 1;
        return p[0];
    }
    kl_uint_t v = 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *pp = p;
    return v;
}

bool kl_bc_get_uint_checked(const uint8_t **pp, const uint8_t *end, kl_uint_t *out);

// Signed var-int: bit 6 of the first byte is the sign.
constexpr size_t kl_bc_sint_size(kl_int_t v) {
    size_t n = 1;
    // Fewest 7-bit groups whose top group's bit 6 is the sign.
    while (!(v >= -64 && v <= 63)) {
        v >>= 7;
        n++;
    }
    return n;
}

inline size_t kl_bc_put_sint(uint8_t *out, kl_int_t v) {
    size_t n = kl_bc_sint_size(v);
    for (size_t i = n; i-- > 0;) {
        out[i] = (uint8_t)((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
        v >>= 7;
    }
    return n;
}

inline kl_int_t kl_bc_get_sint(const uint8_t **pp) {
    const uint8_t *p = *pp;
    kl_uint_t v = (*p & 0x40) ? ~(kl_uint_t)0 : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *pp = p;
    return (kl_int_t)v;
}

bool kl_bc_get_sint_checked(const uint8_t **pp, const uint8_t *end, kl_int_t *out);

// ---------------------------------------------------------------------------
// Jump labels: offsets relative to the address just after the label bytes.

constexpr kl_int_t KL_BC_SLABEL_SHORT_MIN = -64, KL_BC_SLABEL_SHORT_MAX = 63;
constexpr kl_int_t KL_BC_SLABEL_MIN = -16384, KL_BC_SLABEL_MAX = 16383;
constexpr kl_int_t KL_BC_ULABEL_SHORT_MAX = 127, KL_BC_ULABEL_MAX = 32767;

// Bytes the label takes: 1 or 2.
constexpr size_t kl_bc_label_size(const uint8_t *p) { return (*p & 0x80) ? 2 : 1; }

inline kl_int_t kl_bc_get_slabel(const uint8_t **pp) {
    const uint8_t *p = *pp;
    if (!(p[0] & 0x80)) {
        *pp = p + 1;
        return (kl_int_t)p[0] - 64;
    }
    *pp = p + 2;
    return (kl_int_t)((p[0] & 0x7F) | ((unsigned)p[1] << 7)) - 16384;
}

inline kl_int_t kl_bc_get_ulabel(const uint8_t **pp) {
    const uint8_t *p = *pp;
    if (!(p[0] & 0x80)) {
        *pp = p + 1;
        return p[0];
    }
    *pp = p + 2;
    return (kl_int_t)((p[0] & 0x7F) | ((unsigned)p[1] << 7));
}

// Writes a label of the given form (1 or 2 bytes) for offset d; returns false
// when d does not fit that form (the bytes are written all the same, with the
// offset cut to the form's bits).
inline bool kl_bc_put_slabel(uint8_t *out, kl_int_t d, size_t form) {
    if (form == 1) {
        out[0] = (uint8_t)((d + 64) & 0x7F);
        return d >= KL_BC_SLABEL_SHORT_MIN && d <= KL_BC_SLABEL_SHORT_MAX;
    }
    kl_uint_t v = (kl_uint_t)(d + 0x4000);
    out[0] = (uint8_t)((v & 0x7F) | 0x80);
    out[1] = (uint8_t)(v >> 7);
    return d >= KL_BC_SLABEL_MIN && d <= KL_BC_SLABEL_MAX;
}

inline bool kl_bc_put_ulabel(uint8_t *out, kl_int_t d, size_t form) {
    if (form == 1) {
        out[0] = (uint8_t)(d & 0x7F);
        return d >= 0 && d <= KL_BC_ULABEL_SHORT_MAX;
    }
    out[0] = (uint8_t)((d & 0x7F) | 0x80);
    out[1] = (uint8_t)((kl_uint_t)d >> 7);
    return d >= 0 && d <= KL_BC_ULABEL_MAX;
}

// ---------------------------------------------------------------------------
// The prelude: signature, size, code information, cell list.

struct kl_bc_sig_t {
    kl_uint_t n_state;          // S + 1: locals plus the deepest value stack, in words
    kl_uint_t n_exc_stack;      // E
    kl_uint_t scope_flags;      // F (KL_SCOPE_GENERATOR ... KL_SCOPE_DEFKWARGS)
    kl_uint_t n_pos_args;       // A
    kl_uint_t n_kwonly_args;    // K
    kl_uint_t n_def_pos_args;   // D
};

// The whole decoded prelude of a function's code.
struct kl_bc_prelude_t {
    kl_bc_sig_t sig;
    kl_uint_t n_info;           // I: bytes of code information
    kl_uint_t n_cell;           // C: bytes of the cell list
    const uint8_t *code_info;   // the function's name index comes first
    const uint8_t *line_info;   // the line-number table (after the parameter names)
    const uint8_t *cells;       // = code_info + I; its end is line_info's end
    const uint8_t *insns;       // = cells + C
    kl_uint_t name;             // string-table index of the function's name
};

constexpr size_t KL_BC_SIG_MAX_LEN = 32;   // more than any 64-bit fields need
constexpr size_t KL_BC_SIZE_MAX_LEN = 12;

// Encoders return the number of bytes written; out may be null to count only.
size_t kl_bc_put_signature(uint8_t *out, const kl_bc_sig_t *sig);
size_t kl_bc_put_size(uint8_t *out, kl_uint_t n_info, kl_uint_t n_cell);

// Decoders of trusted code. A signature or size of one byte, which every
// call of most functions reads, is decoded inline.
void kl_bc_get_signature_long(const uint8_t **pp, kl_bc_sig_t *sig);
void kl_bc_get_size_long(const uint8_t **pp, kl_uint_t *n_info, kl_uint_t *n_cell);
inline void kl_bc_get_signature(const uint8_t **pp, kl_bc_sig_t *sig) {
    const uint8_t z = **pp;
    if (__builtin_expect((z & 0x80) != 0, 0)) {
        kl_bc_get_signature_long(pp, sig);
        return;
    }
    sig->n_state = ((z >> 3) & 0xF) + 1;
    sig->n_exc_stack = (z >> 2) & 1;
    sig->scope_flags = 0;
    sig->n_pos_args = z & 3;
    sig->n_kwonly_args = 0;
    sig->n_def_pos_args = 0;
    *pp += 1;
}
inline void kl_bc_get_size(const uint8_t **pp, kl_uint_t *n_info, kl_uint_t *n_cell) {
    const uint8_t z = **pp;
    if (__builtin_expect((z & 0x80) != 0, 0)) {
        kl_bc_get_size_long(pp, n_info, n_cell);
        return;
    }
    *n_info = (z >> 1) & 0x3F;
    *n_cell = z & 1;
    *pp += 1;
}
bool kl_bc_get_signature_checked(const uint8_t **pp, const uint8_t *end, kl_bc_sig_t *sig);
bool kl_bc_get_size_checked(const uint8_t **pp, const uint8_t *end, kl_uint_t *n_info, kl_uint_t *n_cell);

// Decodes the whole prelude at code: signature, size, the function's name and
// the position of every part. The parameter names (A + K var-uints) lie
// between code_info's name and line_info.
void kl_bc_read_prelude(const uint8_t *code, kl_bc_prelude_t *out);
// The same for code of len bytes from outside: false when any part of the
// prelude (including the code information, the cell list and the parameter
// names) would reach past the end.
bool kl_bc_read_prelude_checked(const uint8_t *code, size_t len, kl_bc_prelude_t *out);

// String-table index of parameter i (0 ... A + K - 1), read from the code
// information; the caller ensures i is in range.
kl_uint_t kl_bc_arg_name(const kl_bc_prelude_t *pre, size_t i);

// ---------------------------------------------------------------------------
// Line-number table

// One entry advancing the bytecode offset by bc and the line by line.
struct kl_bc_line_entry_t {
    kl_uint_t bc;
    kl_uint_t line;
};

// Consumes part of an advance of *bc bytes and *line lines into one entry at
// out (1 or 2 bytes, out may be null); returns its length, 0 when both are
// used up. Repeated calls write the whole advance.
size_t kl_bc_line_step(uint8_t *out, kl_uint_t *bc, kl_uint_t *line);
// Writes the entries for an advance of bc bytes and line lines; returns the
// bytes written (out may be null to count only).
size_t kl_bc_line_put(uint8_t *out, kl_uint_t bc, kl_uint_t line);

// Decodes the entry at *pp when it lies wholly before end; false at the end or
// on a truncated entry.
bool kl_bc_line_next(const uint8_t **pp, const uint8_t *end, kl_bc_line_entry_t *entry);

// Source line of the instruction at bytecode offset (from the first
// instruction) by the table [table, end).
kl_uint_t kl_bc_line_of(const uint8_t *table, const uint8_t *end, kl_uint_t offset);

// ---------------------------------------------------------------------------
// Instructions

// One decoded instruction.
struct kl_bc_insn_t {
    uint8_t op;         // the opcode byte
    uint8_t base;       // first byte of its range (op for opcodes with one byte)
    uint8_t format;     // kl_bc_format_t
    uint8_t byte_arg;   // the trailing byte of KL_BCF_F_B and KL_BCF_SL_B
    size_t len;         // bytes including the opcode
    // The operand: an index or unsigned value, the signed value, or for jumps
    // the label offset. For the one-byte forms: the small int, the local
    // number or the operation code.
    kl_int_t arg;
    kl_int_t target;    // jumps: target offset from the start of this instruction
};

// Decodes the instruction at ip. The checked form never reads at or past end
// and returns false for a truncated instruction; a byte that is no
// instruction decodes as KL_BCF_INVALID with length 1 (that is not a failure).
void kl_bc_decode(const uint8_t *ip, kl_bc_insn_t *out);
bool kl_bc_decode_checked(const uint8_t *ip, const uint8_t *end, kl_bc_insn_t *out);

// ---------------------------------------------------------------------------
// Disassembler

struct kl_code_rec_t;

// Prints a whole function of size bytes (prelude and instructions).
void kl_disasm_block(const kl_printer_t *printer, const kl_code_rec_t *rec, size_t size,
                     const kl_unit_context_t *unit);
// Prints each instruction of [start, start + len) on its own line.
void kl_disasm_range(const kl_printer_t *printer, const uint8_t *start, size_t len,
                     const void *const *children, const kl_unit_context_t *unit);
// Prints the instruction at ip without a line end; returns the next
// instruction's address.
const uint8_t *kl_disasm_insn(const kl_printer_t *printer, const uint8_t *start, const uint8_t *ip,
                              const void *const *children, const kl_unit_context_t *unit);
