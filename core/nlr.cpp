// Guards, unwind hooks and the unwind itself. Saving and restoring the machine
// context is in nlr.S; everything here only links and unlinks records that
// live in the stack frames of the code that pushed them.
#include "nlr.h"
#include "port/port.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();
#endif

// Loads the saved context of a guard and resumes at its push point (nlr.S).
extern "C" [[noreturn]] void kl_nlr_resume(void *const *regs);

extern "C" int kl_guard_link(kl_guard_t *guard) {
    kl_thread_ctx_t *ctx = kl_ctx();
    guard->link = ctx->guard;
    ctx->guard = guard;
    return 0;
}

void kl_unwind_hook_push(kl_unwind_hook_t *hook, kl_unwind_hook_fn callback) {
    kl_thread_ctx_t *ctx = kl_ctx();
    hook->callback = callback;
    hook->link = ctx->hook;
    ctx->hook = hook;
}

void kl_unwind_hook_pop(bool run) {
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_unwind_hook_t *hook = ctx->hook;
    if (hook == nullptr) return;
    ctx->hook = hook->link;
    if (run) hook->callback(hook);
}

// Records pushed later lie deeper in the stack, at lower addresses: every hook
// below the guard was registered inside the region the guard protects.
void kl_unwind_hooks_run(kl_guard_t *guard) {
    kl_thread_ctx_t *ctx = kl_ctx();
    while (ctx->hook != nullptr && (uintptr_t)ctx->hook < (uintptr_t)guard) {
        kl_unwind_hook_pop(true);
    }
}

void kl_unwind(kl_value_t value) {
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_guard_t *guard = ctx != nullptr ? ctx->guard : nullptr;
    if (guard == nullptr) kl_port_fatal_jump(value);
    guard->value = value;
    kl_unwind_hooks_run(guard);
    ctx->guard = guard->link;
#if defined(__SANITIZE_ADDRESS__)
    // The jump leaves frames whose stack the sanitizer has poisoned; it must
    // forget them first, as for any longjmp-like transfer.
    __asan_handle_no_return();
#endif
    kl_nlr_resume(guard->regs);
}
