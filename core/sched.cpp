// The scheduler: a ring of pending (callable, argument) pairs that code
// running outside the interpreter's normal flow queues and that the pending
// checks run one at a time; the same checks raise a thread's pending
// exception. Also the warning printer.
#include <pthread.h>
#include <csignal>
#include <unistd.h>
#include "compiler/native_table.h"
#include "core/exc.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"

// The runtime's atomic section: one recursive mutex around the scheduler
// state and queue and the threads' pending exceptions. Signals are blocked
// on the holding thread while it is held: a handler that ran there (a
// locked foreign callback scheduling work) would re-enter the recursive
// mutex in the middle of an update.
constinit static pthread_mutex_t kl_atomic_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
constinit static thread_local unsigned kl_atomic_depth = 0;
constinit static thread_local sigset_t kl_atomic_saved_mask = {};

void kl_port_atomic_enter() {
    if (kl_atomic_depth != 0) {
        kl_atomic_depth++;
        return;
    }
    sigset_t all, old;
    sigfillset(&all);
    // Faults stay deliverable, so that the fatal handler still runs.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_mutex_lock(&kl_atomic_mutex);
    kl_atomic_saved_mask = old;
    kl_atomic_depth = 1;
}

void kl_port_atomic_leave() {
    if (--kl_atomic_depth != 0) return;
    sigset_t old = kl_atomic_saved_mask;
    pthread_mutex_unlock(&kl_atomic_mutex);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool kl_schedule_call(kl_value_t fun, kl_value_t arg) {
    kl_port_atomic_enter();
    if (kl_state.sched_count >= KL_SCHED_QUEUE_LEN) {
        kl_port_atomic_leave();
        return false;
    }
    if (kl_state.sched_state == KL_SCHED_IDLE) kl_state.sched_state = KL_SCHED_PENDING;
    size_t i = (kl_state.sched_head + kl_state.sched_count) % KL_SCHED_QUEUE_LEN;
    kl_state.roots.sched_queue[i * 2] = fun;
    kl_state.roots.sched_queue[i * 2 + 1] = arg;
    kl_state.sched_count++;
    kl_port_atomic_leave();
    kl_native_pending_note();
    return true;
}

void kl_schedule_lock() {
    kl_port_atomic_enter();
    if (kl_state.sched_state >= 0) kl_state.sched_state = -1;
    else kl_state.sched_state--;
    kl_port_atomic_leave();
}

void kl_schedule_unlock() {
    kl_port_atomic_enter();
    if (kl_state.sched_state < 0) {
        kl_state.sched_state++;
        if (kl_state.sched_state == 0)
            kl_state.sched_state = kl_state.sched_count != 0 ? KL_SCHED_PENDING : KL_SCHED_IDLE;
    }
    if (kl_state.sched_state == KL_SCHED_PENDING) kl_native_pending_note();
    kl_port_atomic_leave();
}

// Read without the atomic section: a stale answer only moves the work to
// the next check.
static inline int16_t kl_sched_peek() { return __atomic_load_n(&kl_state.sched_state, __ATOMIC_RELAXED); }

bool kl_sched_is_pending() {
    return __atomic_load_n(&kl_ctx()->pending_exc, __ATOMIC_RELAXED) != KL_NULL ||
           kl_sched_peek() == KL_SCHED_PENDING;
}

void kl_pending_run(int raise_pending) {
    kl_thread_ctx_t *ctx = kl_ctx();
    if (__atomic_load_n(&ctx->pending_exc, __ATOMIC_RELAXED) != KL_NULL) {
        kl_port_atomic_enter();
        kl_value_t exc = ctx->pending_exc;
        if (exc != KL_NULL) {
            // Taken once: raised with the flag, dropped without it.
            ctx->pending_exc = KL_NULL;
            if (raise_pending) {
                kl_port_atomic_leave();
                kl_unwind(exc);
            }
        }
        kl_port_atomic_leave();
    }
    if (kl_sched_peek() != KL_SCHED_PENDING) return;

    kl_port_atomic_enter();
    if (kl_state.sched_state != KL_SCHED_PENDING) {
        kl_port_atomic_leave();
        return;
    }
    // Locked while the entry runs, so that callbacks never nest.
    kl_state.sched_state = -1;
    if (kl_state.sched_count != 0) {
        size_t i = kl_state.sched_head;
        kl_value_t fun = kl_state.roots.sched_queue[i * 2];
        kl_value_t arg = kl_state.roots.sched_queue[i * 2 + 1];
        kl_state.roots.sched_queue[i * 2] = KL_NULL;
        kl_state.roots.sched_queue[i * 2 + 1] = KL_NULL;
        kl_state.sched_head = (uint8_t)((i + 1) % KL_SCHED_QUEUE_LEN);
        kl_state.sched_count--;
        kl_port_atomic_leave();
        kl_invoke_guarded(fun, arg);
    } else {
        kl_port_atomic_leave();
    }
    kl_schedule_unlock();
}

void kl_pending_run_raise() { kl_pending_run(1); }

void kl_idle_wait() {
    kl_pending_run_raise();
    usleep(500);
}

// ---------------------------------------------------------------------------
// Warnings

void kl_warn(const char *category, const char *fmt, ...) {
    const kl_printer_t *p = &kl_port_error_printer;
    kl_print_text(p, category != nullptr ? category : "Warning");
    kl_print_text(p, ": ");
    va_list ap;
    va_start(ap, fmt);
    kl_printer_vformat(p, fmt, ap);
    va_end(ap);
    kl_print_text(p, "\n");
}
