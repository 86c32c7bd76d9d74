// Stubs of the math library's functions (the list: port/libm_names.h).
//
// Stub i jumps through word i of kl_libm_fns, which holds the math library's
// function once it is looked up: the arguments, in registers or on the stack,
// and the result go straight between the caller and that function, whatever
// their types, at the cost of the one indirect jump a call through the
// loader's table took. Until the function is looked up the word holds the
// stub's second entry, which goes to kl_libm_first with the stub's index in
// r11, a scratch register no argument uses.
#include "port/libm_names.h"

    .data
    .p2align 3
    .globl  kl_libm_fns
kl_libm_fns:

    .text

    .set    kl_libm_index, 0
.macro KL_LIBM_STUB name
    .pushsection .data
    .quad   kl_libm_first_\name
    .popsection
    .globl  \name
    .type   \name, @function
    .p2align 4
\name:
    .cfi_startproc
    endbr64
    jmpq    *kl_libm_fns + 8 * kl_libm_index(%rip)
kl_libm_first_\name:
    endbr64
    movl    $kl_libm_index, %r11d
    jmp     kl_libm_first
    .cfi_endproc
    .size   \name, .-\name
    .set    kl_libm_index, kl_libm_index + 1
.endm

#define KL_LIBM_STUB_OF(name) KL_LIBM_STUB name;
    KL_LIBM_FUNCS(KL_LIBM_STUB_OF)

// The first call of a stub: keeps every argument register, looks the
// function up (kl_libm_resolve, which loads the library once, waiting for a
// load another thread has begun), then jumps to it. Stack arguments lie
// above the return address and are not touched.
    .type   kl_libm_first, @function
    .p2align 4
kl_libm_first:
    .cfi_startproc
    pushq   %rdi
    .cfi_adjust_cfa_offset 8
    pushq   %rsi
    .cfi_adjust_cfa_offset 8
    pushq   %rdx
    .cfi_adjust_cfa_offset 8
    pushq   %rcx
    .cfi_adjust_cfa_offset 8
    pushq   %r8
    .cfi_adjust_cfa_offset 8
    pushq   %r9
    .cfi_adjust_cfa_offset 8
    pushq   %r11
    .cfi_adjust_cfa_offset 8
    // Seven words and the return address: the stack is 16-byte aligned.
    subq    $128, %rsp
    .cfi_adjust_cfa_offset 128
    movdqu  %xmm0, 0(%rsp)
    movdqu  %xmm1, 16(%rsp)
    movdqu  %xmm2, 32(%rsp)
    movdqu  %xmm3, 48(%rsp)
    movdqu  %xmm4, 64(%rsp)
    movdqu  %xmm5, 80(%rsp)
    movdqu  %xmm6, 96(%rsp)
    movdqu  %xmm7, 112(%rsp)
    movq    %r11, %rdi
    call    kl_libm_resolve@PLT
    movq    %rax, 128(%rsp)         // popped into r11 below
    movdqu  0(%rsp), %xmm0
    movdqu  16(%rsp), %xmm1
    movdqu  32(%rsp), %xmm2
    movdqu  48(%rsp), %xmm3
    movdqu  64(%rsp), %xmm4
    movdqu  80(%rsp), %xmm5
    movdqu  96(%rsp), %xmm6
    movdqu  112(%rsp), %xmm7
    addq    $128, %rsp
    .cfi_adjust_cfa_offset -128
    popq    %r11
    .cfi_adjust_cfa_offset -8
    popq    %r9
    .cfi_adjust_cfa_offset -8
    popq    %r8
    .cfi_adjust_cfa_offset -8
    popq    %rcx
    .cfi_adjust_cfa_offset -8
    popq    %rdx
    .cfi_adjust_cfa_offset -8
    popq    %rsi
    .cfi_adjust_cfa_offset -8
    popq    %rdi
    .cfi_adjust_cfa_offset -8
    jmpq    *%r11
    .cfi_endproc
    .size   kl_libm_first, .-kl_libm_first

    .section .note.GNU-stack,"",@progbits
