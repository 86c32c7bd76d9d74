// Bytecode disassembler: prints a function's header, raw bytes, prelude,
// line-number table and instructions (the compiler's output at -v -v).
#include "bytecode.h"
#include "compiler/coderec.h"
#include "print.h"
#include "qstr.h"
#include "obj.h"

namespace {

// Special-method names of the operation codes the one-byte UNARY_OP and
// BINARY_OP forms carry; the empty text where an operation has none.
constinit const uint16_t unary_names[4] = {KLQ___pos__, KLQ___neg__, KLQ___invert__, KLQ_};
// Indexed directly by the operation number, so position matters: entry 27 is __add__, and
// BINARY_OP 27 prints that name.
constinit const uint16_t binary_names[35] = {
    KLQ___lt__, KLQ___gt__, KLQ___eq__, KLQ___le__, KLQ___ge__, KLQ___ne__,
    KLQ_, KLQ_, KLQ_,                                   // in, is, exception match
    KLQ_, KLQ_, KLQ_, KLQ_, KLQ_, KLQ___iadd__, KLQ___isub__,  // in-place forms
    KLQ_, KLQ_, KLQ_, KLQ_, KLQ_, KLQ_,
    KLQ___or__, KLQ___xor__, KLQ___and__, KLQ___lshift__, KLQ___rshift__, KLQ___add__,
    KLQ___sub__, KLQ___mul__, KLQ___matmul__, KLQ___floordiv__, KLQ___truediv__,
    KLQ___mod__, KLQ___pow__,
};
// The operand of a one-byte form indexes the name tables without a range check, so these
// assertions tie the opcode ranges to the table lengths. Adding an operation means extending both.
static_assert(KL_BC_UNARY_OP_MULTI_LAST - KL_BC_UNARY_OP_MULTI + 1 == 4);
static_assert(KL_BC_BINARY_OP_MULTI_LAST - KL_BC_BINARY_OP_MULTI + 1 == 35);

// index refers to the unit's own name table, not to the global qstr numbering, so the result
// depends on passing the unit the bytecode belongs to.
const char *unit_name(const kl_unit_context_t *unit, kl_uint_t index) {
    return kl_qstr_text(unit->qstr_table[index]);
}

const void *child_at(const void *const *children, kl_uint_t index) {
    // Without a child list the address prints as null, so code can be shown before or without its
    // nested functions.
    return children ? children[index] : nullptr;
}

// Prints a decoded instruction; the pointer is the instruction's address.
void print_insn(const kl_printer_t *pr, const uint8_t *start, const uint8_t *ip, const kl_bc_insn_t *in,
                const void *const *children, const kl_unit_context_t *unit) {
    const kl_bc_opinfo_t &info = kl_bc_opinfo(in->op);
    const char *name = info.name;
    switch (in->format) {
        case KL_BCF_Q:
            // Quotes set off string constants and import names from instructions whose operand is
            // a variable or attribute name.
            if (in->op == KL_BC_LOAD_CONST_STRING || in->op == KL_BC_IMPORT_NAME || in->op == KL_BC_IMPORT_FROM)
                kl_printer_format(pr, "%s '%s'", name, unit_name(unit, (kl_uint_t)in->arg));
            else
                kl_printer_format(pr, "%s %s", name, unit_name(unit, (kl_uint_t)in->arg));
            break;
        case KL_BCF_F_B:
            kl_printer_format(pr, "%s %p %lu", name, child_at(children, (kl_uint_t)in->arg),
                              (unsigned long)in->byte_arg);
            break;
        case KL_BCF_F:
            kl_printer_format(pr, "%s %p", name, child_at(children, (kl_uint_t)in->arg));
            break;
        case KL_BCF_I:
            kl_printer_format(pr, "%s %ld", name, (long)in->arg);
            break;
        case KL_BCF_C: {
            // Prints the constant's raw word first and then its repr, so two equal constants can
            // still be told apart.
            kl_value_t v = unit->const_table[in->arg];
            kl_printer_format(pr, "%s %p=", name, (void *)v);
            kl_value_print(pr, v, KL_PRINT_REPR);
            break;
        }
        case KL_BCF_U:
            // Call instructions pack two counts into one operand, positional in the low byte and
            // keyword in the next: 0x0102 prints n=2 nkw=1. The range test depends on the call
            // opcodes being numbered consecutively.
            if (in->op >= KL_BC_CALL_FUNCTION && in->op <= KL_BC_CALL_METHOD_VAR_KW)
                kl_printer_format(pr, "%s n=%lu nkw=%lu", name, (unsigned long)(in->arg & 0xFF),
                                  (unsigned long)((in->arg >> 8) & 0xFF));
            else
                kl_printer_format(pr, "%s %lu", name, (unsigned long)in->arg);
            break;
        case KL_BCF_SL_B:
            // Targets are relative to the start of this instruction; adding its offset gives the
            // number shown at the left of the destination line. At offset 10 a target of 5 prints
            // 15.
            kl_printer_format(pr, "%s %lu %d", name, (unsigned long)((ip - start) + in->target),
                              (int)in->byte_arg);
            break;
        case KL_BCF_SL:
        case KL_BCF_UL:
            kl_printer_format(pr, "%s %lu", name, (unsigned long)((ip - start) + in->target));
            break;
        case KL_BCF_NONE:
            // These opcodes carry their operand in the opcode byte itself, so in->base identifies
            // the family and in->arg the member.
            if (in->base == KL_BC_LOAD_CONST_SMALL_INT_MULTI)
                kl_printer_format(pr, "%s %ld", name, (long)in->arg);
            else if (in->base == KL_BC_LOAD_FAST_MULTI || in->base == KL_BC_STORE_FAST_MULTI)
                kl_printer_format(pr, "%s %lu", name, (unsigned long)in->arg);
            else if (in->base == KL_BC_UNARY_OP_MULTI)
                kl_printer_format(pr, "%s %lu %s", name, (unsigned long)in->arg,
                                  kl_qstr_text(unary_names[in->arg]));
            else if (in->base == KL_BC_BINARY_OP_MULTI)
                kl_printer_format(pr, "%s %lu %s", name, (unsigned long)in->arg,
                                  kl_qstr_text(binary_names[in->arg]));
            else
                kl_print_text(pr, name);
            break;
        default:
            kl_printer_format(pr, "code %p, byte code 0x%02x not implemented\n", (const void *)ip,
                              (unsigned)in->op);
            break;
    }
}

// Prints the instructions of [start, end); stops at an instruction that
// would reach past the end.
void print_range(const kl_printer_t *pr, const uint8_t *start, const uint8_t *end,
                 const void *const *children, const kl_unit_context_t *unit) {
    const uint8_t *ip = start;
    kl_bc_insn_t in;
    while (ip < end && kl_bc_decode_checked(ip, end, &in)) {
        // Offsets count from start, the same origin that print_insn uses for jump targets.
        kl_printer_format(pr, "%02u ", (unsigned)(ip - start));
        print_insn(pr, start, ip, &in, children, unit);
        kl_print_text(pr, "\n");
        ip += in.len;
    }
}

}  // namespace

const uint8_t *kl_disasm_insn(const kl_printer_t *printer, const uint8_t *start, const uint8_t *ip,
                              const void *const *children, const kl_unit_context_t *unit) {
    kl_bc_insn_t in;
    // This decode has no end bound, so ip must point at a complete instruction. The returned
    // address is that of the next one, which lets a caller step through code.
    kl_bc_decode(ip, &in);
    print_insn(printer, start, ip, &in, children, unit);
    return ip + in.len;
}

void kl_disasm_range(const kl_printer_t *printer, const uint8_t *start, size_t len,
                     const void *const *children, const kl_unit_context_t *unit) {
    print_range(printer, start, start + len, children, unit);
}

void kl_disasm_block(const kl_printer_t *pr, const kl_code_rec_t *rec, size_t size,
                     const kl_unit_context_t *unit) {
    const uint8_t *data = static_cast<const uint8_t *>(rec->fun_data);
    kl_bc_prelude_t pre;
    // Everything below relies on the pointers in pre, so a prelude that cannot be read within size
    // bytes ends the output here.
    if (!kl_bc_read_prelude_checked(data, size, &pre)) {
        kl_printer_format(pr, "code %p, bad prelude\n", (const void *)data);
        return;
    }
    // Entry 0 of the unit's name table is the source file name.
    kl_printer_format(pr, "File %s, code block '%s' (descriptor: %p, bytecode @%p %u bytes)\n",
                      unit_name(unit, 0), unit_name(unit, pre.name), (const void *)rec, (const void *)data,
                      (unsigned)size);

    // The prelude covers everything before the first instruction: with 40 bytes in total and insns
    // at 12, the two sizes print as 12 and 28.
    size_t prelude_len = (size_t)(pre.insns - data);
    kl_printer_format(pr, "Raw bytecode (code_info_size=%u, bytecode_size=%u):\n", (unsigned)prelude_len,
                      (unsigned)(size - prelude_len));
    for (size_t i = 0; i < size; i++) {
        // Breaks the line before bytes 16, 32 and so on; the i > 0 test avoids an empty first row.
        if (i > 0 && i % 16 == 0) kl_print_text(pr, "\n");
        kl_printer_format(pr, " %02x", (unsigned)data[i]);
    }
    kl_print_text(pr, "\n");

    kl_print_text(pr, "arg names:");
    // Positional names come first and keyword-only names follow, under one running index.
    kl_uint_t n_names = pre.sig.n_pos_args + pre.sig.n_kwonly_args;
    for (kl_uint_t i = 0; i < n_names; i++)
        kl_printer_format(pr, " %s", unit_name(unit, kl_bc_arg_name(&pre, i)));
    kl_print_text(pr, "\n");

    kl_printer_format(pr, "(N_STATE %u)\n", (unsigned)pre.sig.n_state);
    kl_printer_format(pr, "(N_EXC_STACK %u)\n", (unsigned)pre.sig.n_exc_stack);
    // The cell list has one byte per entry and no count of its own; it ends where the instructions
    // begin.
    for (const uint8_t *c = pre.cells; c < pre.insns; c++) kl_printer_format(pr, "(INIT_CELL %u)\n", (unsigned)*c);

    kl_uint_t bc = 0, line = 1;
    kl_printer_format(pr, "  bc=%ld line=%lu\n", (long)bc, (unsigned long)line);
    const uint8_t *lp = pre.line_info;
    kl_bc_line_entry_t e;
    // The line table ends where the cell list starts, so pre.cells serves as its limit.
    while (kl_bc_line_next(&lp, pre.cells, &e)) {
        bc += e.bc;
        line += e.line;
        kl_printer_format(pr, "  bc=%ld line=%lu\n", (long)bc, (unsigned long)line);
    }

    // Starting at pre.insns and not at data makes the instruction offsets agree with the bc values
    // printed above.
    print_range(pr, pre.insns, data + size, rec->children, unit);
}
