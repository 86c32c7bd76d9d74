// C stack control: the recorded top of the running thread's stack, how much
// of it is in use below that top, and the per-thread limit past which deep
// recursion raises RuntimeError instead of running off the end of the stack.
#include <sys/resource.h>
#include "core/exc.h"
#include "core/kelbo.h"
#include "core/runtime.h"
#include "port/port.h"

// Lowest stack address the calling thread may reach before
// kl_cstack_check raises; null while the thread's stack size is unknown.
// Not a heap pointer, so it may live outside the root section.
constinit thread_local char *kl_cstack_floor = nullptr;

// The main thread's stack may grow to the soft limit; without one (or with a
// huge one) a sensible bound keeps the check meaningful.
constexpr size_t KL_MAIN_STACK_DEFAULT = (size_t)8 << 20;
constexpr size_t KL_MAIN_STACK_CAP = (size_t)256 << 20;

// Room left below the limit for the error path: making the exception,
// unwinding, printing the traceback. Sanitizer builds use much larger frames.
static size_t kl_cstack_reserve(size_t size) {
    size_t r = size / 4;
    if (r < ((size_t)256 << 10)) r = (size_t)256 << 10;
    if (r > ((size_t)4 << 20)) r = (size_t)4 << 20;
    return r;
}

void kl_cstack_set_limit(size_t stack_size) {
    char *top = kl_ctx()->stack_top;
    size_t reserve = kl_cstack_reserve(stack_size);
    if (stack_size == 0 || top == nullptr || stack_size <= reserve * 2) {
        // Too small to split sensibly: check against half of it.
        kl_cstack_floor = stack_size == 0 || top == nullptr ? nullptr : top - stack_size / 2;
        return;
    }
    kl_cstack_floor = top - (stack_size - reserve);
}

static size_t kl_main_stack_size() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return KL_MAIN_STACK_DEFAULT;
    size_t size = (size_t)rl.rlim_cur;
    return size > KL_MAIN_STACK_CAP ? KL_MAIN_STACK_CAP : size;
}

// Records the top of the calling thread's stack: the given address (the host
// passes a local of its main routine), or this call's own frame when none.
// The host calls it on the main thread, whose limit comes from the stack
// resource limit.
__attribute__((noinline)) void kl_cstack_mark(void *top) {
    kl_ctx()->stack_top = static_cast<char *>(top != nullptr ? top : __builtin_frame_address(0));
    kl_cstack_set_limit(kl_main_stack_size());
}

// A new thread passes an address near the base of its first frame, then its
// stack size to kl_cstack_set_limit.
void kl_cstack_set_top(void *top) {
    kl_ctx()->stack_top = static_cast<char *>(top);
    kl_cstack_floor = nullptr;
}

// Bytes of C stack in use between the recorded top and this call's frame.
// The frame address, not a local's: sanitizer builds may keep locals on a
// separate fake stack.
__attribute__((noinline)) size_t kl_cstack_usage() {
    uintptr_t top = (uintptr_t)kl_ctx()->stack_top;
    uintptr_t now = (uintptr_t)__builtin_frame_address(0);
    return top > now ? top - now : 0;
}

size_t kl_cstack_depth() { return kl_cstack_usage(); }

void kl_cstack_overflow() { kl_throw_msg(&kl_type_RuntimeError, "maximum recursion depth exceeded"); }
