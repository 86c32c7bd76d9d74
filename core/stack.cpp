// C stack control: the recorded top of the running thread's stack and how
// much of it is in use below that top.
#include "core/kelbo.h"
#include "port/port.h"

// Records the top of the calling thread's stack: the given address (the host
// passes a local of its main routine), or this call's own frame when none.
__attribute__((noinline)) void kl_cstack_mark(void *top) {
    char here;
    kl_ctx()->stack_top = top != nullptr ? static_cast<char *>(top) : &here;
    __asm__ volatile("" : : "r"(&here) : "memory");
}

// Bytes of C stack in use between the recorded top and this call's frame.
__attribute__((noinline)) size_t kl_cstack_usage() {
    char here;
    __asm__ volatile("" : : "r"(&here) : "memory");
    uintptr_t top = (uintptr_t)kl_ctx()->stack_top;
    uintptr_t now = (uintptr_t)&here;
    return top > now ? top - now : 0;
}
