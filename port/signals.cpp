// Ctrl-C and waiting. SIGINT never unwinds out of its handler (the code it
// interrupted may hold a lock or be inside the C library): the handler only
// makes the preallocated KeyboardInterrupt the main thread's pending
// exception. The virtual machine raises it at its next pending check, and
// every blocking call of the port that fails with EINTR (the handler is
// installed without the restart flag) raises it from its retry loop. Other
// threads block SIGINT, so it always arrives on the main thread.
#include <signal.h>
#include <time.h>

#include "compiler/native_table.h"
#include "core/exc.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"

static void kl_port_sigint_handler(int signo) {
    if (signo != SIGINT) return;
    kl_value_t exc = kl_obj(&kl_state.roots.kbd_interrupt);
    kl_thread_ctx_t *main_ctx = &kl_state.main_thread;
    // A second Ctrl-C before the first was raised changes nothing.
    if (__atomic_load_n(&main_ctx->pending_exc, __ATOMIC_RELAXED) == exc) return;
    // The instance is raised again and again: each raise starts with an
    // empty traceback.
    kl_exc_trace_clear(exc);
    __atomic_store_n(&main_ctx->pending_exc, exc, __ATOMIC_RELEASE);
    kl_native_pending_note();
}

void kl_port_ctrl_c_arm(int code) {
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = (code & 0xff) == 3 ? kl_port_sigint_handler : SIG_DFL;
    sigaction(SIGINT, &sa, nullptr);
}

static uint64_t kl_port_now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Waits n milliseconds while servicing pending events: scheduled callbacks
// run during the wait, and a pending exception (Ctrl-C) ends it.
void kl_port_delay_ms(size_t ms) {
    uint64_t start = kl_port_now_ms();
    while (kl_port_now_ms() - start < ms) kl_idle_wait();
}
