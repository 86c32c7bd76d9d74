// Pending work of the calling thread. Only the pending exception exists so
// far; scheduled callbacks come with the scheduler.
#include "core/nlr.h"
#include "port/port.h"

void kl_pending_run(int raise_pending) {
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t exc = ctx->pending_exc;
    if (exc == KL_NULL) return;
    // Taken once: raised with the flag, dropped without it.
    ctx->pending_exc = KL_NULL;
    if (raise_pending) kl_unwind(exc);
}
