// Non-local return: guards and unwind hooks.
#pragma once

#include "kelbo.h"

// Returns 0 when the guard is set and 1 when an unwind ends at it (the guard
// is then unlinked and its value holds the exception).
extern "C" int kl_guard_push(kl_guard_t *guard) __attribute__((returns_twice));
extern "C" int kl_guard_link(kl_guard_t *guard);
// Unlinks the innermost guard; inline, since every guarded call pops one.
inline void kl_guard_pop() {
    kl_thread_ctx_t *ctx = kl_ctx();
    if (ctx->guard != nullptr) ctx->guard = ctx->guard->link;
}
[[noreturn]] void kl_unwind(kl_value_t value);
void kl_unwind_hook_push(kl_unwind_hook_t *hook, kl_unwind_hook_fn callback);
void kl_unwind_hook_pop(bool run);
void kl_unwind_hooks_run(kl_guard_t *guard);
