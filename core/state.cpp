#include "state.h"

// All zero at load; the main thread's record is registered by the thread
// support at start-up.
constinit kl_runtime_state_t kl_state = {};
constinit thread_local kl_thread_ctx_t *kl_tls_ctx = nullptr;
