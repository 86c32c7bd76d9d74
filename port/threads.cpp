// Thread support of the host: the per-thread interpreter state behind a
// thread-specific key, and the collection entry that scans the stacks.
// Only the main thread exists so far.
#include <pthread.h>
#include <unistd.h>
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"

static constinit pthread_key_t kl_thread_key = 0;

void kl_threads_setup() {
    if (pthread_key_create(&kl_thread_key, nullptr) != 0) {
        static const char msg[] = "kelbo: cannot create the thread-state key\n";
        ssize_t r = write(2, msg, sizeof(msg) - 1);
        (void)r;
        _exit(1);
    }
    kl_thread_ctx_t *ctx = &kl_state.main_thread;
    pthread_setspecific(kl_thread_key, ctx);
    kl_tls_ctx = ctx;
    // A first stack top; the main routine moves it up to its own frame with
    // kl_cstack_mark.
    ctx->stack_top = static_cast<char *>(__builtin_frame_address(0));
}

// The main thread's state is static and stays registered until the process
// ends; there are no other threads to stop.
void kl_threads_teardown() {}

// No other threads to scan yet.
void kl_threads_scan_others() {}

// Spills the callee-saved registers into a local array, so that pointers that
// only live in registers are found, then marks every word from that array up
// to the thread's recorded stack top. The stack holds sanitizer redzones, so
// nothing here may be instrumented.
__attribute__((noinline, no_sanitize_address)) void kl_port_scan_stack() {
    void *regs[6];
    __asm__ volatile(
        "movq %%rbx, 0(%0)\n\t"
        "movq %%rbp, 8(%0)\n\t"
        "movq %%r12, 16(%0)\n\t"
        "movq %%r13, 24(%0)\n\t"
        "movq %%r14, 32(%0)\n\t"
        "movq %%r15, 40(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
    uintptr_t lo = (uintptr_t)regs;
    uintptr_t hi = (uintptr_t)kl_ctx()->stack_top;
    if (hi > lo) kl_heap_mark_range(regs, (hi - lo) / sizeof(void *));
    __asm__ volatile("" : : "r"(regs) : "memory");
}

// A full collection: roots, this thread's registers and stack, the other
// threads, then the sweep. (Executable-memory regions join the scan once
// they exist.)
void kl_port_collect_garbage() {
    kl_heap_collect_begin();
    kl_port_scan_stack();
    kl_threads_scan_others();
    kl_heap_collect_finish();
}
