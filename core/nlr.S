// Non-local return on x86-64 (System V).
//
// A guard keeps the machine context of the place that set it, eight words at
// guard->regs (offset 16 in kl_guard_t): resume address, rbp, rsp as the
// caller sees it after the call returns, rbx, r12, r13, r14, r15. Nothing else
// needs saving: every other register is caller-saved, so the compiler keeps
// nothing in them across the call of kl_guard_push.

    .text

// int kl_guard_push(kl_guard_t *guard)
// Returns 0 after saving the context and linking the guard; returns 1 a
// second time when kl_unwind ends at the guard.
    .globl  kl_guard_push
    .type   kl_guard_push, @function
    .p2align 4
kl_guard_push:
    .cfi_startproc
    endbr64
    movq    (%rsp), %rax            // resume address: our return address
    movq    %rax, 16(%rdi)
    movq    %rbp, 24(%rdi)
    leaq    8(%rsp), %rax           // the caller's stack pointer after return
    movq    %rax, 32(%rdi)
    movq    %rbx, 40(%rdi)
    movq    %r12, 48(%rdi)
    movq    %r13, 56(%rdi)
    movq    %r14, 64(%rdi)
    movq    %r15, 72(%rdi)
    // The guard is still in rdi: the linking step returns 0 straight to our
    // caller.
    jmp     kl_guard_link@PLT
    .cfi_endproc
    .size   kl_guard_push, .-kl_guard_push

// void kl_nlr_resume(void *const *regs)   (never returns)
// Loads a saved context and resumes at its push point with 1 in eax.
    .globl  kl_nlr_resume
    .hidden kl_nlr_resume
    .type   kl_nlr_resume, @function
    .p2align 4
kl_nlr_resume:
    .cfi_startproc
    endbr64
    movq    8(%rdi), %rbp
    movq    16(%rdi), %rsp
    movq    24(%rdi), %rbx
    movq    32(%rdi), %r12
    movq    40(%rdi), %r13
    movq    48(%rdi), %r14
    movq    56(%rdi), %r15
    movl    $1, %eax
    jmpq    *(%rdi)
    .cfi_endproc
    .size   kl_nlr_resume, .-kl_nlr_resume

    .section .note.GNU-stack,"",@progbits
