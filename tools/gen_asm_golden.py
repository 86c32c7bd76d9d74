#!/usr/bin/env python3
"""Writes tests/unit/asm_x64_golden.inc: for each instruction writer of the
machine-code assembler, operands from every register class (0-7, 8-15, the
RSP/R12 base that needs a SIB byte, the RBP/R13 base that needs a
displacement, 8- and 32-bit displacements) and the bytes the GNU assembler
(binutils, Debian package `binutils`) makes for the same instruction.

Run once from the source root; the output is committed.
"""
import os
import re
import subprocess
import sys
import tempfile

R64 = ['rax', 'rcx', 'rdx', 'rbx', 'rsp', 'rbp', 'rsi', 'rdi',
       'r8', 'r9', 'r10', 'r11', 'r12', 'r13', 'r14', 'r15']
R32 = ['eax', 'ecx', 'edx', 'ebx', 'esp', 'ebp', 'esi', 'edi'] + ['r%dd' % i for i in range(8, 16)]
R16 = ['ax', 'cx', 'dx', 'bx', 'sp', 'bp', 'si', 'di'] + ['r%dw' % i for i in range(8, 16)]
R8 = ['al', 'cl', 'dl', 'bl', 'spl', 'bpl', 'sil', 'dil'] + ['r%db' % i for i in range(8, 16)]
CC = {0x2: 'b', 0x3: 'ae', 0x4: 'e', 0x5: 'ne', 0x6: 'be', 0x7: 'a', 0xC: 'l', 0xD: 'ge', 0xE: 'le', 0xF: 'g'}

REGS = [0, 3, 6, 7, 8, 11, 15]                 # low, high registers
BASES = [0, 4, 5, 7, 12, 13, 9]                # plain, SIB, displacement-needing
DISPS = [0, 8, -8, 127, -128, 128, 0x1000, -0x12345]


def mem(base, disp):
    return '%d(%%%s)' % (disp, R64[base])


def cases():
    out = []
    for d in REGS:
        for s in REGS:
            for name, fmt in [('MOV_RR', 'movq %%%s, %%%s'), ('AND_RR', 'andq %%%s, %%%s'),
                              ('OR_RR', 'orq %%%s, %%%s'), ('XOR_RR', 'xorq %%%s, %%%s'),
                              ('ADD_RR', 'addq %%%s, %%%s'), ('SUB_RR', 'subq %%%s, %%%s'),
                              ('IMUL_RR', 'imulq %%%s, %%%s')]:
                out.append((name, d, s, 0, fmt % (R64[s], R64[d])))
            # cmp first, second; test a, b
            out.append(('CMP_RR', d, s, 0, 'cmpq %%%s, %%%s' % (R64[s], R64[d])))
            out.append(('TEST_RR', d, s, 0, 'testq %%%s, %%%s' % (R64[s], R64[d])))
            out.append(('TEST_R8', d, s, 0, 'testb %%%s, %%%s' % (R8[s], R8[d])))
    for r in list(range(16)):
        out.append(('NOT', r, 0, 0, 'notq %%%s' % R64[r]))
        out.append(('NEG', r, 0, 0, 'negq %%%s' % R64[r]))
        out.append(('SHL_CL', r, 0, 0, 'shlq %%cl, %%%s' % R64[r]))
        out.append(('SHR_CL', r, 0, 0, 'shrq %%cl, %%%s' % R64[r]))
        out.append(('SAR_CL', r, 0, 0, 'sarq %%cl, %%%s' % R64[r]))
        out.append(('SAR_IMM', r, 3, 0, 'sarq $3, %%%s' % R64[r]))
        out.append(('SHL_IMM', r, 4, 0, 'shlq $4, %%%s' % R64[r]))
        out.append(('PUSH', r, 0, 0, 'pushq %%%s' % R64[r]))
        out.append(('POP', r, 0, 0, 'popq %%%s' % R64[r]))
        out.append(('JMP_R', r, 0, 0, 'jmp *%%%s' % R64[r]))
        out.append(('CALL_R', r, 0, 0, 'call *%%%s' % R64[r]))
        for cc, cn in CC.items():
            if r in (0, 4, 6, 7, 9, 15) or cc == 4:
                out.append(('SETCC', cc, r, 0, 'set%s %%%s' % (cn, R8[r])))
        for imm in (0, 1, 0x7FFFFFFF, 0xFFFFFFFF):
            out.append(('MOV_IMM32', r, imm, 0, 'movl $%d, %%%s' % (imm, R32[r])))
        for imm in (0x100000000, 0xFFFFFFFFFFFFFFFF, 0x123456789ABCDEF0):
            out.append(('MOV_IMM64', r, imm, 0, 'movabsq $%d, %%%s' % (imm, R64[r])))
        for imm in (0, -1, 127, -128, 128, 0x12345678):
            out.append(('CMP_IMM', r, imm & 0xFFFFFFFFFFFFFFFF, 0, 'cmpq $%d, %%%s' % (imm, R64[r])))
            out.append(('ADD_IMM', r, imm & 0xFFFFFFFFFFFFFFFF, 0, 'addq $%d, %%%s' % (imm, R64[r])))
            out.append(('AND_IMM', r, imm & 0xFFFFFFFFFFFFFFFF, 0, 'andq $%d, %%%s' % (imm, R64[r])))
    for r in REGS + [4, 5]:
        for b in BASES:
            for disp in DISPS:
                m = mem(b, disp)
                out.append(('STORE8', r, b, disp, 'movb %%%s, %s' % (R8[r], m)))
                out.append(('STORE16', r, b, disp, 'movw %%%s, %s' % (R16[r], m)))
                out.append(('STORE32', r, b, disp, 'movl %%%s, %s' % (R32[r], m)))
                out.append(('STORE64', r, b, disp, 'movq %%%s, %s' % (R64[r], m)))
                out.append(('LOAD8', r, b, disp, 'movzbl %s, %%%s' % (m, R32[r])))
                out.append(('LOAD16', r, b, disp, 'movzwl %s, %%%s' % (m, R32[r])))
                out.append(('LOAD32', r, b, disp, 'movl %s, %%%s' % (m, R32[r])))
                out.append(('LOAD64', r, b, disp, 'movq %s, %%%s' % (m, R64[r])))
                out.append(('LEA', r, b, disp, 'leaq %s, %%%s' % (m, R64[r])))
    for b in BASES:
        for disp in DISPS:
            out.append(('CMP_MEM_IMM8', b, disp, 0, 'cmpq $0, %s' % mem(b, disp)))
            out.append(('STORE128_XMM0', b, disp, 0, 'movups %%xmm0, %s' % mem(b, disp)))
    out.append(('ZERO_XMM0', 0, 0, 0, 'pxor %xmm0, %xmm0'))
    for imm in (8, 24, 120, 128, 1024, -8, -24, -128, -136):
        out.append(('SUB_RSP', imm & 0xFFFFFFFFFFFFFFFF, 0, 0, 'subq $%d, %%rsp' % imm))
    for n in (0, 1, 2, 15, 16, 17, 300):
        out.append(('LOCAL_LOAD', 3, n, 0, 'movq %d(%%rsp), %%rbx' % (8 * n)))
        out.append(('LOCAL_LOAD', 9, n, 0, 'movq %d(%%rsp), %%r9' % (8 * n)))
        out.append(('LOCAL_STORE', 0, n, 0, 'movq %%rax, %d(%%rsp)' % (8 * n)))
        out.append(('LOCAL_STORE', 13, n, 0, 'movq %%r13, %d(%%rsp)' % (8 * n)))
        if n == 0:
            out.append(('LOCAL_ADDR', 7, n, 0, 'movq %rsp, %rdi'))
            out.append(('LOCAL_ADDR', 10, n, 0, 'movq %rsp, %r10'))
        else:
            out.append(('LOCAL_ADDR', 7, n, 0, 'leaq %d(%%rsp), %%rdi' % (8 * n)))
            out.append(('LOCAL_ADDR', 10, n, 0, 'leaq %d(%%rsp), %%r10' % (8 * n)))
    for idx in (0, 3, 15, 16, 87):
        for t in (0, 11):
            out.append(('CALL_ENTRY', idx, t, 0,
                        'movq %d(%%rbp), %%%s\ncall *%%%s' % (8 * idx, R64[t], R64[t])))
    for n in (0, 1, 2, 3, 4, 20):
        k = n | 1
        out.append(('ENTRY', n, 0, 0, 'pushq %%rbp\npushq %%rbx\npushq %%r12\npushq %%r13\nsubq $%d, %%rsp' % (8 * k)))
        out.append(('EXIT', n, 0, 0, 'subq $-%d, %%rsp\npopq %%r13\npopq %%r12\npopq %%rbx\npopq %%rbp\nret' % (8 * k)))
    return out


def assemble(lines):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'a.s')
        obj = os.path.join(tmp, 'a.o')
        with open(src, 'w') as f:
            f.write('.text\n')
            for i, text in enumerate(lines):
                f.write('case%d:\n%s\n' % (i, text))
            f.write('case%d:\nnop\n' % len(lines))
        subprocess.check_call(['as', '--64', '-o', obj, src])
        syms = subprocess.check_output(['nm', obj], text=True)
        addr = {}
        for line in syms.splitlines():
            a, _, name = line.split()
            if name.startswith('case'):
                addr[int(name[4:])] = int(a, 16)
        raw = subprocess.check_output(['objcopy', '-O', 'binary', '--only-section=.text', obj, '/dev/stdout'])
    return [raw[addr[i]:addr[i + 1]] for i in range(len(lines))]


def main():
    cs = cases()
    blobs = assemble([c[4] for c in cs])
    ver = subprocess.check_output(['as', '--version'], text=True).splitlines()[0]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, 'tests', 'unit', 'asm_x64_golden.inc')
    with open(path, 'w') as f:
        f.write('// Generated by tools/gen_asm_golden.py from %s; do not edit.\n' % ver)
        f.write('// writer, three operands, the assembler\'s bytes\n')
        for (name, a, b, c, text), blob in zip(cs, blobs):
            f.write('{G_%s, %dull, %dull, %d, "%s"},\n' % (name, a, b, c, blob.hex()))
    print('%d cases written to %s' % (len(cs), path))


if __name__ == '__main__':
    main()
