// Guards, unwind hooks and the unwind.
#include <gtest/gtest.h>
#include <cstdint>
#include "core/nlr.h"

namespace {

// A hook that records its runs; ids are small indices into the logs below.
struct rec_hook_t {
    kl_unwind_hook_t hook;
    int id;
};
int g_runs[8];
int g_order[8];
int g_order_len;

void rec_reset() {
    for (int &r : g_runs) r = 0;
    g_order_len = 0;
}

void rec_cb(kl_unwind_hook_t *h) {
    int id = reinterpret_cast<rec_hook_t *>(h)->id;
    g_runs[id]++;
    g_order[g_order_len++] = id;
}

__attribute__((noinline)) void raise_value(kl_value_t v) { kl_unwind(v); }

// Unwinds from several frames down.
__attribute__((noinline)) void raise_deep(int depth, kl_value_t v) {
    volatile char pad[64];
    pad[0] = (char)depth;
    if (depth < 0) return;
    if (depth == 0) kl_unwind(v);
    raise_deep(depth - 1, v);
    pad[1] = pad[0];
}

// Overwrites every callee-saved register, then unwinds: the push point must
// get its own values back.
__attribute__((noinline)) void clobber_and_raise(kl_value_t v) {
    asm volatile(
        "mov $-1, %%rbx\n\t"
        "mov $-1, %%r12\n\t"
        "mov $-1, %%r13\n\t"
        "mov $-1, %%r14\n\t"
        "mov $-1, %%r15\n\t" ::
            : "rbx", "r12", "r13", "r14", "r15");
    kl_unwind(v);
}

}  // namespace

// Sets a guard and unwinds to it with every callee-saved register overwritten.
extern "C" __attribute__((noinline, used)) int kl_test_catch_clobbered() {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        clobber_and_raise(kl_small(1));
        kl_guard_pop();
        return 0;
    }
    return 1;
}

// Loads known values into rbx and r12-r15, calls kl_test_catch_clobbered and
// stores the five registers as they come back into out[0..5).
extern "C" void kl_test_regs_across_catch(uint64_t *out);
asm(R"(
    .text
    .globl  kl_test_regs_across_catch
    .type   kl_test_regs_across_catch, @function
kl_test_regs_across_catch:
    push    %rbx
    push    %r12
    push    %r13
    push    %r14
    push    %r15
    push    %rdi
    sub     $8, %rsp
    mov     $0x1111, %rbx
    mov     $0x1212, %r12
    mov     $0x1313, %r13
    mov     $0x1414, %r14
    mov     $0x1515, %r15
    call    kl_test_catch_clobbered@PLT
    mov     8(%rsp), %rdi
    mov     %rbx, 0(%rdi)
    mov     %r12, 8(%rdi)
    mov     %r13, 16(%rdi)
    mov     %r14, 24(%rdi)
    mov     %r15, 32(%rdi)
    add     $16, %rsp
    pop     %r15
    pop     %r14
    pop     %r13
    pop     %r12
    pop     %rbx
    ret
    .size   kl_test_regs_across_catch, .-kl_test_regs_across_catch
)");

namespace {

// Registers hook `id` in its own frame (deeper, so at a lower address than
// any guard set by a caller), then goes `more` frames deeper registering
// further hooks, and at the bottom unwinds with v (or returns when v is null).
// On the normal path each frame pops its hook without running it.
__attribute__((noinline)) void with_hooks(int id, int more, kl_value_t v) {
    rec_hook_t h;
    h.id = id;
    kl_unwind_hook_push(&h.hook, rec_cb);
    if (more > 0) {
        with_hooks(id + 1, more - 1, v);
    } else if (v != KL_NULL) {
        kl_unwind(v);
    }
    kl_unwind_hook_pop(false);
}

// Sets a guard in this frame and unwinds to it through hooks registered deeper.
__attribute__((noinline)) kl_value_t guarded_hooks(int id, int more, kl_value_t v) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        with_hooks(id, more, v);
        kl_guard_pop();
        return KL_NULL;
    }
    return g.value;
}

TEST(Nlr, PushLinksAndPopUnlinks) {
    kl_guard_t *before = kl_ctx()->guard;
    kl_guard_t g;
    volatile int normal = 0;
    if (kl_guard_push(&g) == 0) {
        normal = 1;
        EXPECT_EQ(kl_ctx()->guard, &g);
        EXPECT_EQ(g.link, before);
        kl_guard_pop();
    }
    EXPECT_EQ(normal, 1);
    EXPECT_EQ(kl_ctx()->guard, before);
}

TEST(Nlr, UnwindResumesAtPushWithValueAndUnlinks) {
    kl_guard_t *before = kl_ctx()->guard;
    kl_guard_t g;
    volatile int passes = 0;
    if (kl_guard_push(&g) == 0) {
        passes = passes + 1;
        raise_deep(30, kl_small(7));
        kl_guard_pop();
        ADD_FAILURE() << "unwind returned";
    } else {
        EXPECT_EQ(g.value, kl_small(7));
        EXPECT_EQ(kl_ctx()->guard, before);
    }
    EXPECT_EQ(passes, 1);
}

TEST(Nlr, CalleeSavedRegistersAreRestored) {
    // The caller of the function that sets the guard keeps its own values in
    // callee-saved registers; the unwind skips the epilogues that would have
    // restored them, so the guard must bring them back.
    uint64_t regs[5] = {};
    kl_test_regs_across_catch(regs);
    EXPECT_EQ(regs[0], 0x1111u);
    EXPECT_EQ(regs[1], 0x1212u);
    EXPECT_EQ(regs[2], 0x1313u);
    EXPECT_EQ(regs[3], 0x1414u);
    EXPECT_EQ(regs[4], 0x1515u);
}

TEST(Nlr, NestedGuardsCatchInnerFirstThenOuter) {
    kl_guard_t *before = kl_ctx()->guard;
    kl_guard_t outer;
    volatile int where = 0;
    if (kl_guard_push(&outer) == 0) {
        kl_guard_t inner;
        if (kl_guard_push(&inner) == 0) {
            raise_value(kl_small(1));
            kl_guard_pop();
        } else {
            where = 1;
            EXPECT_EQ(inner.value, kl_small(1));
            // The outer guard stays linked and catches what the handler raises.
            EXPECT_EQ(kl_ctx()->guard, &outer);
            raise_value(kl_small(2));
        }
        where = 99;
        kl_guard_pop();
    } else {
        EXPECT_EQ(outer.value, kl_small(2));
    }
    EXPECT_EQ(where, 1);
    EXPECT_EQ(kl_ctx()->guard, before);
}

TEST(Nlr, HooksInsideRegionRunOnceInnermostFirst) {
    rec_reset();
    kl_unwind_hook_t *hooks_before = kl_ctx()->hook;
    EXPECT_EQ(guarded_hooks(1, 2, kl_small(5)), kl_small(5));
    ASSERT_EQ(g_order_len, 3);
    EXPECT_EQ(g_order[0], 3);
    EXPECT_EQ(g_order[1], 2);
    EXPECT_EQ(g_order[2], 1);
    EXPECT_EQ(kl_ctx()->hook, hooks_before);
}

TEST(Nlr, HooksPoppedWithoutRunFlagDoNotRun) {
    rec_reset();
    kl_unwind_hook_t *hooks_before = kl_ctx()->hook;
    EXPECT_EQ(guarded_hooks(1, 2, KL_NULL), KL_NULL);
    EXPECT_EQ(g_order_len, 0);
    EXPECT_EQ(kl_ctx()->hook, hooks_before);
}

// A hook registered before a guard (higher in the stack) is not run by an
// unwind that ends at that guard, nor run twice by a later unwind through an
// outer guard.
__attribute__((noinline)) void hook_then_guard() {
    rec_hook_t outside;
    outside.id = 0;
    kl_unwind_hook_push(&outside.hook, rec_cb);
    EXPECT_EQ(guarded_hooks(1, 0, kl_small(9)), kl_small(9));
    EXPECT_EQ(g_runs[0], 0);
    EXPECT_EQ(g_runs[1], 1);
    EXPECT_EQ(kl_ctx()->hook, &outside.hook);
    kl_unwind(kl_small(10));
}

TEST(Nlr, HookOutsideGuardIsLeftAlone) {
    rec_reset();
    kl_unwind_hook_t *hooks_before = kl_ctx()->hook;
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        hook_then_guard();
        kl_guard_pop();
    } else {
        EXPECT_EQ(g.value, kl_small(10));
    }
    // The outer unwind ran the outside hook once; the inner hook stayed at one run.
    EXPECT_EQ(g_runs[0], 1);
    EXPECT_EQ(g_runs[1], 1);
    EXPECT_EQ(kl_ctx()->hook, hooks_before);
}

TEST(Nlr, HookPopWithRunFlagCallsCallbackOnce) {
    rec_reset();
    rec_hook_t h;
    h.id = 4;
    kl_unwind_hook_push(&h.hook, rec_cb);
    EXPECT_EQ(h.hook.callback, rec_cb);
    kl_unwind_hook_pop(true);
    EXPECT_EQ(g_runs[4], 1);
    EXPECT_EQ(g_order_len, 1);
}

TEST(NlrDeathTest, UnwindWithoutGuardIsFatal) {
    EXPECT_EXIT(
        {
            kl_ctx()->guard = nullptr;
            kl_unwind(kl_small(3));
        },
        testing::ExitedWithCode(1), "FATAL: uncaught NLR [0-9a-fA-Fx]+");
}

}  // namespace
