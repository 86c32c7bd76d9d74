// The scheduler, argument checking and parsing, C stack control and the
// pairing heap.
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include "core/exc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"

namespace {


// The message of an exception: its first argument's text.
// ---------------------------------------------------------------------------
// Scheduler

// A callable that records the small ints it is called with; an argument
// of -1 raises, -2 queues the argument 99 and runs a nested pending check.
std::vector<kl_int_t> calls;

// Reads args[0] without looking at the counts, so a caller must pass at least one small int. The
// value is recorded before any special handling, which is why a call that raises still shows up in
// `calls`.
kl_value_t recorder_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_int_t a = kl_small_get(args[0]);
    calls.push_back(a);
    if (a == -1) kl_throw_value_error("callback failed");
    if (a == -2) {
        // Here `fun` is the recorder itself, so 99 is recorded by this same function on a later
        // check.
        EXPECT_TRUE(kl_schedule_call(fun, kl_small(99)));
        kl_pending_run(1);  // must not run the new entry inside this one
    }
    return KL_NONE;
}
// The recorder keeps no state of its own, so its object is a bare header and can be const. What it
// sees goes to `calls`, which the tests share.
KL_TYPE(test_recorder_type, KLQ_function, 0, (call, recorder_call));
constinit const kl_objhead_t recorder = {&test_recorder_type};
const kl_value_t REC = kl_obj(&recorder);

// Runs pending checks until the scheduler is idle.
void drain() {
    // A check runs one queued entry and the queue holds 128, so 300 rounds are enough to empty it.
    // The cap ends the loop if the state cannot reach idle, for instance while a lock is held.
    for (int i = 0; i < 300 && kl_state.sched_state != KL_SCHED_IDLE; i++) kl_pending_run(1);
    calls.clear();
}

TEST(Sched, QueueFullAndOrderOnePerCheck) {
    drain();
    for (int i = 0; i < 128; i++) ASSERT_TRUE(kl_schedule_call(REC, kl_small(i))) << i;
    // Entry 129 is refused with false. The loop below then shows that the refusal overwrote
    // nothing: 0 to 127 still come out in order.
    EXPECT_FALSE(kl_schedule_call(REC, kl_small(128)));
    EXPECT_EQ(kl_state.sched_state, KL_SCHED_PENDING);
    for (int i = 0; i < 128; i++) {
        kl_pending_run(1);
        ASSERT_EQ(calls.size(), (size_t)i + 1);
        EXPECT_EQ(calls.back(), i);
    }
    EXPECT_EQ(kl_state.sched_state, KL_SCHED_IDLE);
    // A check on an empty queue must call nothing, so the count stays at 128.
    kl_pending_run(1);
    EXPECT_EQ(calls.size(), 128u);
    // The ring wraps: the head is no longer 0 and entries still come in order.
    ASSERT_TRUE(kl_schedule_call(REC, kl_small(500)));
    ASSERT_TRUE(kl_schedule_call(REC, kl_small(501)));
    calls.clear();
    kl_pending_run(1);
    kl_pending_run(1);
    EXPECT_EQ(calls, (std::vector<kl_int_t>{500, 501}));
}

TEST(Sched, CallbackQueuingAnotherDoesNotNest) {
    drain();
    // The first check records -2, and the callback queues 99 while it is still running. The nested
    // check inside it must leave 99 alone, so the state ends as pending, not idle, and 99 waits
    // for the second check.
    ASSERT_TRUE(kl_schedule_call(REC, kl_small(-2)));
    kl_pending_run(1);
    EXPECT_EQ(calls, (std::vector<kl_int_t>{-2}));
    EXPECT_EQ(kl_state.sched_state, KL_SCHED_PENDING);
    kl_pending_run(1);
    EXPECT_EQ(calls, (std::vector<kl_int_t>{-2, 99}));
    EXPECT_EQ(kl_state.sched_state, KL_SCHED_IDLE);
}

TEST(Sched, NestedLockHoldsEntriesUntilOutermostUnlock) {
    drain();
    // Each lock takes the state one lower: two locks give -2, and one unlock brings it back to -1.
    // Queuing under a lock is accepted but must not disturb this count, so pending shows only once
    // the outermost unlock finds an entry waiting.
    kl_schedule_lock();
    kl_schedule_lock();
    EXPECT_EQ(kl_state.sched_state, -2);
    ASSERT_TRUE(kl_schedule_call(REC, kl_small(7)));
    EXPECT_EQ(kl_state.sched_state, -2);
    kl_pending_run(1);
    kl_schedule_unlock();
    EXPECT_EQ(kl_state.sched_state, -1);
    kl_pending_run(1);
    EXPECT_TRUE(calls.empty());
    kl_schedule_unlock();
    EXPECT_EQ(kl_state.sched_state, KL_SCHED_PENDING);
    kl_pending_run(1);
    EXPECT_EQ(calls, (std::vector<kl_int_t>{7}));
    // An unlock with nothing queued returns to idle.
    kl_schedule_lock();
    kl_schedule_unlock();
    EXPECT_EQ(kl_state.sched_state, KL_SCHED_IDLE);
}

TEST(Sched, FailingCallbackIsDroppedAndStateRestored) {
    drain();
    ASSERT_TRUE(kl_schedule_call(REC, kl_small(-1)));
    ASSERT_TRUE(kl_schedule_call(REC, kl_small(3)));
    // The callback's exception is printed, not passed on to whoever ran the check. The text is
    // therefore looked for in stdout, and raised_by must return KL_NULL.
    testing::internal::CaptureStdout();
    kl_value_t exc = raised_by([] { kl_pending_run(1); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exc, KL_NULL);
    EXPECT_NE(out.find("ValueError"), std::string::npos) << out;
    // Entry 3 is still queued, so the state must go back to pending. If it stayed as it was during
    // the failed callback, 3 would not run.
    EXPECT_EQ(kl_state.sched_state, KL_SCHED_PENDING);
    kl_pending_run(1);
    EXPECT_EQ(calls, (std::vector<kl_int_t>{-1, 3}));
}

TEST(Sched, PendingExceptionRaisedOnceOrDropped) {
    drain();
    kl_thread_ctx_t *ctx = kl_ctx();
    // Stored straight in the thread context while the call queue is empty, so kl_sched_is_pending
    // has to take this field into account too.
    ctx->pending_exc = kl_exc_make(&kl_type_KeyboardInterrupt);
    EXPECT_TRUE(kl_sched_is_pending());
    kl_value_t exc = raised_by([] { kl_pending_run(1); });
    EXPECT_EQ(raised_type(exc), &kl_type_KeyboardInterrupt);
    EXPECT_EQ(ctx->pending_exc, KL_NULL);
    // The field was cleared when the exception was raised, so a second check has nothing to raise.
    EXPECT_EQ(raised_by([] { kl_pending_run(1); }), KL_NULL);

    ctx->pending_exc = kl_exc_make(&kl_type_KeyboardInterrupt);
    // An argument of 0 discards the pending exception: the field is cleared but nothing is raised.
    EXPECT_EQ(raised_by([] { kl_pending_run(0); }), KL_NULL);
    EXPECT_EQ(ctx->pending_exc, KL_NULL);
    EXPECT_FALSE(kl_sched_is_pending());
}

// ---------------------------------------------------------------------------
// Argument checking and parsing

TEST(Args, CheckTable) {
    // Both limits are inclusive. With min equal to max the message states the exact count; with a
    // range it names the side that failed, so {2, 3} given 0 reports 2 missing.
    struct {
        unsigned min, max;
        bool kw;
        size_t n_pos, n_kw;
        const char *want;   // null: accepted; else a piece of the message
    } cases[] = {
        {1, 2, false, 1, 0, nullptr},
        {1, 2, false, 2, 0, nullptr},
        {1, 2, false, 3, 0, "at most 2 arguments, got 3"},
        {2, 3, false, 0, 0, "missing 2 required"},
        {1, 1, false, 2, 0, "takes 1 positional arguments but 2 were given"},
        {0, 0, false, 0, 1, "keyword"},
        {0, 0, true, 0, 1, nullptr},
        {0, KL_ARGS_MAX_POS, false, 1000, 0, nullptr},
    };
    for (auto &c : cases) {
        kl_argsig_t sig = kl_argsig(c.min, c.max, c.kw);
        size_t np = c.n_pos, nk = c.n_kw;
        kl_value_t exc = raised_by([&] { kl_args_check(np, nk, sig); });
        if (c.want == nullptr) {
            EXPECT_EQ(exc, KL_NULL) << c.min << "-" << c.max << " given " << c.n_pos;
        } else {
            // ASSERT stops the test here, because the next line reads the text of an exception
            // that must exist.
            ASSERT_EQ(raised_type(exc), &kl_type_TypeError) << c.want;
            EXPECT_NE(exc_arg_text(exc).find(c.want), std::string::npos) << exc_arg_text(exc);
        }
    }
}

constinit const kl_argspec_t x_table[] = {
    {KLQ_key, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
};
// Each default uses the union member that matches its entry's kind. Results land in `out` at the
// entry's index here, whatever order the arguments come in.
constinit const kl_argspec_t mixed_table[] = {
    {KLQ_key, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_step, KL_ARG_BOOL, 0, {.b = true}},
    {KLQ_count, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 42}},
};

TEST(Args, ParseErrors) {
    kl_argval_t out[3];
    kl_value_t args[4];
    // f(x='a'): the int conversion raises.
    args[0] = kl_qstr_value(KLQ_key);
    args[1] = kl_qstr_value(KLQ_start);
    kl_value_t exc = raised_by([&] { kl_args_parse_kwarray(0, 1, args, 1, x_table, out); });
    EXPECT_EQ(raised_type(exc), &kl_type_TypeError);
    // f(): required.
    exc = raised_by([&] { kl_args_parse_kwarray(0, 0, args, 1, x_table, out); });
    ASSERT_EQ(raised_type(exc), &kl_type_TypeError);
    EXPECT_NE(exc_arg_text(exc).find("'key'"), std::string::npos) << exc_arg_text(exc);
    // f(1, 2): extra positional.
    args[0] = kl_small(1);
    args[1] = kl_small(2);
    exc = raised_by([&] { kl_args_parse_kwarray(2, 0, args, 1, x_table, out); });
    ASSERT_EQ(raised_type(exc), &kl_type_TypeError);
    EXPECT_NE(exc_arg_text(exc).find("positional"), std::string::npos) << exc_arg_text(exc);
    // f(1, y=2): extra keyword.
    args[1] = kl_qstr_value(KLQ_value);
    args[2] = kl_small(2);
    exc = raised_by([&] { kl_args_parse_kwarray(1, 1, args, 1, x_table, out); });
    ASSERT_EQ(raised_type(exc), &kl_type_TypeError);
    EXPECT_NE(exc_arg_text(exc).find("keyword"), std::string::npos) << exc_arg_text(exc);
    // A keyword-only entry given by position.
    args[1] = KL_FALSE;
    args[2] = kl_small(5);
    // Three values for three entries, so a plain count would pass. The error has to come from the
    // third entry being keyword-only.
    exc = raised_by([&] { kl_args_parse_kwarray(3, 0, args, 3, mixed_table, out); });
    EXPECT_EQ(raised_type(exc), &kl_type_TypeError);
}

TEST(Args, ParseValuesAndDefaults) {
    kl_argval_t out[3];
    kl_value_t args[6];
    // f(obj): defaults in their target form.
    args[0] = kl_qstr_value(KLQ_start);
    kl_args_parse_kwarray(1, 0, args, 3, mixed_table, out);
    EXPECT_EQ(out[0].v, kl_qstr_value(KLQ_start));
    EXPECT_TRUE(out[1].b);
    EXPECT_EQ(out[2].i, 42);
    // f(obj, 0, count=True): truth stored as a byte, int converted.
    args[1] = kl_small(0);
    args[2] = kl_qstr_value(KLQ_count);
    args[3] = KL_TRUE;
    // args[0] is kept from the call above. The small int 0 replaces the default of true with
    // false, and True becomes the integer 1.
    kl_args_parse_kwarray(2, 1, args, 3, mixed_table, out);
    EXPECT_FALSE(out[1].b);
    EXPECT_EQ(out[2].i, 1);
    // f(x=obj, flag=[]) by keywords only.
    args[0] = kl_qstr_value(KLQ_step);
    args[1] = kl_list_make(0, nullptr);
    args[2] = kl_qstr_value(KLQ_key);
    args[3] = kl_small(-3);
    // The keywords come in the reverse of table order, yet -3 must land in out[0]. The empty list
    // counts as false.
    kl_args_parse_kwarray(0, 2, args, 3, mixed_table, out);
    EXPECT_EQ(out[0].v, kl_small(-3));
    EXPECT_FALSE(out[1].b);
    EXPECT_EQ(raised_type(raised_by([] { kl_args_kw_unsupported(); })), &kl_type_NotImplementedError);
}

// ---------------------------------------------------------------------------
// C stack control

// Ends only through the stack check raising; the compiler cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
size_t recurse_until_raised(size_t depth) {
    // There is no base case: this check raising is the only way out, so it comes before the
    // frame's own work.
    kl_cstack_check();
    // The volatile buffer makes every frame use at least 256 bytes. Reading it after the recursive
    // call keeps that call from becoming a loop that would use no stack.
    volatile char pad[256];
    pad[0] = (char)depth;
    return recurse_until_raised(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

TEST(Stack, DeepRecursionRaisesRuntimeError) {
    EXPECT_GT(kl_cstack_depth(), 0u);
    kl_value_t exc = raised_by([] { recurse_until_raised(0); });
    ASSERT_EQ(raised_type(exc), &kl_type_RuntimeError);
    EXPECT_EQ(exc_arg_text(exc), "maximum recursion depth exceeded");
    // The stack is usable again afterwards.
    EXPECT_EQ(raised_by([] { kl_cstack_check(); }), KL_NULL);
}

// ---------------------------------------------------------------------------
// Pairing heap

struct pnode_t {
    // Must stay the first member, because pnode_lt and pop cast a node pointer directly to a
    // pnode_t pointer.
    kl_pheap_node_t node;
    int key;
    // Insertion number. pnode_lt does not look at it, so the order among equal keys comes from the
    // heap alone.
    int seq;
    bool in_heap;
};

bool pnode_lt(const kl_pheap_node_t *a, const kl_pheap_node_t *b) {
    return reinterpret_cast<const pnode_t *>(a)->key < reinterpret_cast<const pnode_t *>(b)->key;
}

// Needs a non-empty heap. The root is the smallest node; its children are detached and combined
// into the new heap, which is null when there were none.
pnode_t *pop(kl_pheap_node_t **heap) {
    pnode_t *top = reinterpret_cast<pnode_t *>(*heap);
    kl_pheap_node_t *children = (*heap)->child;
    (*heap)->child = nullptr;
    *heap = kl_pheap_combine(pnode_lt, children);
    top->in_heap = false;
    return top;
}

TEST(PairHeap, OrdersKeysAndIgnoresStrangers) {
    pnode_t n[4] = {};
    int keys[] = {3, 1, 2};
    kl_pheap_node_t *heap = nullptr;
    for (int i = 0; i < 3; i++) {
        n[i].key = keys[i];
        heap = kl_pheap_merge(pnode_lt, &n[i].node, heap);
    }
    // A node that is in no heap: removal leaves the heap as it is.
    n[3].key = 0;
    // Key 0 is smaller than the others, so if this node had slipped into the heap it would come
    // out first below.
    EXPECT_EQ(kl_pheap_remove(pnode_lt, heap, &n[3].node), heap);
    std::vector<int> got;
    while (heap != nullptr) got.push_back(pop(&heap)->key);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(kl_pheap_combine(pnode_lt, nullptr), nullptr);
}

// Random pushes, pops and removals against a reference ordered by (key,
// insertion number): equal keys must come out in insertion order.
TEST(PairHeap, RandomisedStableAgainstReference) {
    // The fixed seed gives the same sequence on each run, so a failing trial number can be
    // reproduced.
    std::mt19937 rng(12345);
    static pnode_t nodes[200];
    for (int trial = 0; trial < 400; trial++) {
        kl_pheap_node_t *heap = nullptr;
        int used = 0;
        std::vector<std::pair<int, int>> ref;
        int steps = 1 + (int)(rng() % 150);
        for (int s = 0; s < steps; s++) {
            // Values 0 and 1 push, 2 and 3 pop, and 4 removes. An empty heap forces a push, so
            // `used` is at least 1 by the time the removal branch takes a remainder by it.
            unsigned op = rng() % 5;
            if (op < 2 || heap == nullptr) {
                if (used == 200) continue;
                pnode_t *x = &nodes[used];
                *x = {};
                // Only four different keys, so ties are frequent and the insertion order really
                // gets tested.
                x->key = (int)(rng() % 4);
                x->seq = used++;
                x->in_heap = true;
                heap = kl_pheap_merge(pnode_lt, &x->node, heap);
                ref.push_back({x->key, x->seq});
            } else if (op < 4) {
                pnode_t *top = pop(&heap);
                // Pairs compare by key, then by insertion number: (1, 4) comes before (1, 7).
                auto best = std::min_element(ref.begin(), ref.end());
                ASSERT_EQ(std::make_pair(top->key, top->seq), *best) << "trial " << trial;
                ref.erase(best);
            } else {
                // Picks from the nodes used in this trial, including ones already popped or
                // removed, so removing a node that is not in the heap is covered as well.
                pnode_t *x = &nodes[rng() % used];
                bool was_in = x->in_heap;
                kl_pheap_node_t *before = heap;
                heap = kl_pheap_remove(pnode_lt, heap, &x->node);
                if (!was_in) {
                    ASSERT_EQ(heap, before);
                    continue;
                }
                x->in_heap = false;
                ref.erase(std::find(ref.begin(), ref.end(), std::make_pair(x->key, x->seq)));
            }
        }
        while (heap != nullptr) {
            pnode_t *top = pop(&heap);
            auto best = std::min_element(ref.begin(), ref.end());
            ASSERT_EQ(std::make_pair(top->key, top->seq), *best) << "trial " << trial;
            ref.erase(best);
        }
        // A node lost by the heap would still be listed here.
        ASSERT_TRUE(ref.empty());
    }
}

}  // namespace
