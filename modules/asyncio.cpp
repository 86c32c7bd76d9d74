// The _asyncio module: the task object and the time-ordered run queue of a
// cooperative scheduler written in Python. A task is itself a node of the
// pairing heap that orders a queue by tick key; the scheduler's namespace
// (where cur_task, _task_queue and CancelledError are found) is kept in the
// root section.
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/containers.h"
#include "core/state.h"
#include "port/vfs.h"

// Tasks move between time-ordered queues, and a task's state and data fields record where it
// stands. Awaiting an unfinished task gives it a queue of waiters in state; each step of the
// iteration then pushes the current task onto that queue and points its data at the awaited task.
// Cancelling follows those data links to the innermost task, makes it due now and leaves
// CancelledError in its data. The node must stay the first member, since heap nodes and tasks are
// cast into each other. A push resets data to None, so code that wants another value there stores
// it after the push.
struct kl_task_t {
    kl_pheap_node_t node;       // type, child, last child, next
    kl_value_t coro;
    // None after a push, the awaited task while waiting on one, or CancelledError after a cancel.
    // Once the task is done, it holds what an awaiting task gets raised.
    kl_value_t data;
    // True while running with no waiters, a TaskQueue once another task has awaited it, and None
    // or False when done.
    kl_value_t state;
    kl_value_t ph_key;          // small int
};

struct kl_task_queue_t {
    kl_objhead_t base;
    // The root of the pairing heap, which is the task with the earliest key; null when the queue
    // is empty.
    kl_task_t *heap;
};

extern const kl_type_t kl_type_Task, kl_type_TaskQueue;

// Keys live in 62 bits and compare by their wrapping difference.
constexpr kl_int_t KL_TICKS_MASK = ((kl_int_t)1 << 62) - 1;

// The result is negative when a comes before b. It lies between -2^61 and 2^61 - 1, so the order
// is meaningful only for keys less than 2^61 ticks apart. With a = 1 and b = 2^62 - 1 the masked
// difference is 2, so a counts as two ticks later although its number is smaller.
static kl_int_t kl_ticks_diff(kl_int_t a, kl_int_t b) {
    kl_int_t d = (a - b) & KL_TICKS_MASK;
    // Bit 61 serves as the sign bit of the 62-bit difference; subtracting 2^62 extends it to the
    // full word.
    return (d & ((kl_int_t)1 << 61)) ? d - ((kl_int_t)1 << 62) : d;
}

static kl_int_t kl_ticks_now() { return (kl_int_t)kl_port_ticks_ms() & KL_TICKS_MASK; }

static bool kl_task_lt(const kl_pheap_node_t *a, const kl_pheap_node_t *b) {
    const kl_task_t *ta = reinterpret_cast<const kl_task_t *>(a);
    const kl_task_t *tb = reinterpret_cast<const kl_task_t *>(b);
    return kl_ticks_diff(kl_small_get(ta->ph_key), kl_small_get(tb->ph_key)) < 0;
}

// Instances of subclasses count as tasks too, while the queue checks below demand the exact type.
static bool kl_is_task(kl_value_t v) {
    return kl_is_obj(v) && kl_type_is_subclass(kl_type_of(v), &kl_type_Task);
}

static kl_task_t *kl_task_arg(kl_value_t v) {
    if (!kl_is_task(v)) kl_throw_type_mismatch(v);
    return kl_ptr<kl_task_t>(v);
}

static kl_value_t kl_context_get(kl_qstr_t name) {
    kl_value_t ctx = kl_state.roots.asyncio_context;
    // Until a task has been constructed with a context there is no dict to search, so the lookup
    // fails with a KeyError for the name.
    if (ctx == KL_NULL || ctx == 0) kl_throw_with_arg(&kl_type_KeyError, kl_qstr_value(name));
    return kl_dict_fetch(ctx, kl_qstr_value(name));
}

// ---------------------------------------------------------------------------
// TaskQueue

static kl_value_t kl_task_queue_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 0, false));
    kl_task_queue_t *q = kl_ptr<kl_task_queue_t>(kl_new_instance(sizeof(kl_task_queue_t), type));
    q->heap = nullptr;
    return kl_obj(q);
}

static kl_task_queue_t *kl_queue_arg(kl_value_t v) {
    if (kl_type_of(v) != &kl_type_TaskQueue) kl_throw_type_mismatch(v);
    return kl_ptr<kl_task_queue_t>(v);
}

// Links the task under the given key and clears its data.
static void kl_queue_push(kl_task_queue_t *q, kl_task_t *t, kl_int_t key) {
    // A task already linked into a heap would be linked twice, which makes a
    // cycle of siblings that every later walk follows for ever.
    if (t == q->heap || t->node.next != nullptr || t->node.child != nullptr)
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("task is already queued"));
    t->data = KL_NONE;
    t->ph_key = kl_small(key);
    // The task enters as a heap of one node and is merged with the old heap; whichever root has
    // the earlier key becomes the new root. A null heap stands for the empty queue.
    q->heap = reinterpret_cast<kl_task_t *>(
        kl_pheap_merge(kl_task_lt, &t->node, reinterpret_cast<kl_pheap_node_t *>(q->heap)));
}

// The task must be linked in this queue. The root is stored again because removing the first task
// puts another one, or null, in its place.
static void kl_queue_remove(kl_task_queue_t *q, kl_task_t *t) {
    q->heap = reinterpret_cast<kl_task_t *>(
        kl_pheap_remove(kl_task_lt, reinterpret_cast<kl_pheap_node_t *>(q->heap), &t->node));
}

static kl_value_t kl_task_queue_peek(kl_value_t self) {
    kl_task_queue_t *q = kl_queue_arg(self);
    return q->heap == nullptr ? KL_NONE : kl_obj(q->heap);
}

static kl_value_t kl_task_queue_push(size_t n, const kl_value_t *args) {
    kl_task_queue_t *q = kl_queue_arg(args[0]);
    kl_task_t *t = kl_task_arg(args[1]);
    // Without an explicit key the task is due at once.
    kl_int_t key = n > 2 ? kl_value_to_int(args[2]) : kl_ticks_now();
    kl_queue_push(q, t, key);
    return KL_NONE;
}

static kl_value_t kl_task_queue_pop(kl_value_t self) {
    kl_task_queue_t *q = kl_queue_arg(self);
    // The root is the earliest task, so no search is needed; it has to be unlinked before it is
    // handed out, or it could not be pushed again.
    kl_task_t *t = q->heap;
    if (t == nullptr) kl_throw_msg(&kl_type_IndexError, KL_MSG("empty heap"));
    kl_queue_remove(q, t);
    return kl_obj(t);
}

static kl_value_t kl_task_queue_remove(kl_value_t self, kl_value_t task) {
    kl_queue_remove(kl_queue_arg(self), kl_task_arg(task));
    return KL_NONE;
}

static KL_CFUNC_1(kl_task_queue_peek_obj, kl_task_queue_peek);
static KL_CFUNC_VAR(kl_task_queue_push_obj, 2, 3, kl_task_queue_push);
static KL_CFUNC_1(kl_task_queue_pop_obj, kl_task_queue_pop);
static KL_CFUNC_2(kl_task_queue_remove_obj, kl_task_queue_remove);

static constinit const kl_hashmap_slot_t kl_task_queue_member_table[] = {
    KL_MEMBER(KLQ_peek, kl_task_queue_peek_obj),
    KL_MEMBER(KLQ_push, kl_task_queue_push_obj),
    KL_MEMBER(KLQ_pop, kl_task_queue_pop_obj),
    KL_MEMBER(KLQ_remove, kl_task_queue_remove_obj),
};
static constinit const kl_dict_rec_t kl_task_queue_members = KL_CONST_DICT_INIT(kl_task_queue_member_table);

KL_TYPE(kl_type_TaskQueue, KLQ_TaskQueue, 0, (construct, kl_task_queue_construct),
        (members, &kl_task_queue_members));

// ---------------------------------------------------------------------------
// Task

static kl_value_t kl_task_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 2, false));
    kl_task_t *t = kl_ptr<kl_task_t>(kl_new_instance(sizeof(kl_task_t), type));
    // kl_queue_push takes a non-null next or child as a sign that the task is queued, so a new
    // task must start with clear links.
    t->node.child = t->node.last_child = t->node.next = nullptr;
    t->coro = args[0];
    t->data = KL_NONE;
    t->state = KL_TRUE;
    t->ph_key = kl_small(0);
    // The context is one shared root, not a field of the task: passing a second argument replaces
    // it for all tasks, and omitting it keeps the earlier one.
    if (n_pos > 1) kl_state.roots.asyncio_context = args[1];
    return kl_obj(t);
}

static bool kl_task_is_done(const kl_task_t *t) { return t->state == KL_NONE || t->state == KL_FALSE; }

static kl_value_t kl_task_done(kl_value_t self) { return kl_bool(kl_task_is_done(kl_task_arg(self))); }

// Returns False for a finished task and True once the cancellation is arranged. Nothing is raised
// in the task here; the exception is only left in its data.
static kl_value_t kl_task_cancel(kl_value_t self) {
    kl_task_t *t = kl_task_arg(self);
    if (kl_task_is_done(t)) return KL_FALSE;
    if (self == kl_context_get(KLQ_cur_task))
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("can't cancel self"));
    // Follow the chain of awaited tasks to the innermost one; a chain that
    // comes back on itself would never end.
    kl_task_t *slow = t;
    // slow moves one link for every two of t, so inside a cycle t must meet it. With A waiting on
    // B and B on A, t visits B, A, B while slow reaches B, and the third step raises. A task
    // waiting on itself is caught at the first step.
    for (size_t steps = 1; kl_is_task(t->data); steps++) {
        t = kl_ptr<kl_task_t>(t->data);
        if ((steps & 1) == 0) slow = kl_ptr<kl_task_t>(slow->data);
        if (t == slow) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("task waits on itself"));
    }
    kl_value_t q_obj = kl_context_get(KLQ__task_queue);
    kl_task_queue_t *q = kl_queue_arg(q_obj);
    // Holds the method, its self and one argument, in the layout the method call expects.
    kl_value_t pair[3];
    // If the innermost task is waiting in an object with a remove method, such as a TaskQueue,
    // that object is its data.
    kl_method_find_guarded(t->data, KLQ_remove, pair, false);
    kl_int_t now = kl_ticks_now();
    if (pair[0] != KL_NULL) {
        pair[2] = kl_obj(t);
        kl_invoke_method(1, 0, pair);
        // This has to follow the removal, because a push refuses a task that is still linked.
        kl_queue_push(q, t, now);
    } else if (kl_ticks_diff(kl_small_get(t->ph_key), now) > 0) {
        // The task is in the run queue with a later wake-up time, so it is moved forward: with key
        // 5000 and now 3000 the difference is 2000. A task already due keeps its place.
        kl_queue_remove(q, t);
        kl_queue_push(q, t, now);
    }
    // Set last, since kl_queue_push would overwrite it with None.
    t->data = kl_context_get(KLQ_CancelledError);
    return KL_TRUE;
}

static KL_CFUNC_1(kl_task_done_obj, kl_task_done);
static KL_CFUNC_1(kl_task_cancel_obj, kl_task_cancel);

// On entry a null dest[0] asks for a load, and KL_MARK with a value in dest[1] asks for a store.
// An unknown name leaves dest as it was.
static void kl_task_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_task_t *t = kl_ptr<kl_task_t>(obj);
    if (dest[0] == KL_NULL) {
        switch (attr) {
            case KLQ_coro: dest[0] = t->coro; return;
            case KLQ_data: dest[0] = t->data; return;
            case KLQ_state: dest[0] = t->state; return;
            case KLQ_ph_key: dest[0] = t->ph_key; return;
            // Filling both words gives a bound method: the function, then the task as its self.
            case KLQ_done: dest[0] = kl_obj(&kl_task_done_obj); dest[1] = obj; return;
            case KLQ_cancel: dest[0] = kl_obj(&kl_task_cancel_obj); dest[1] = obj; return;
            default: return;
        }
    }
    // Only data and state can be stored. Nulling dest[0] reports success; for other names, and for
    // a request with a null dest[1], dest stays untouched.
    if (dest[0] == KL_MARK && dest[1] != KL_NULL) {
        if (attr == KLQ_data) t->data = dest[1];
        else if (attr == KLQ_state) t->state = dest[1];
        else return;
        dest[0] = KL_NULL;
    }
}

// The task is its own iterator, so iter_buf is not needed. The queue of waiters is created at the
// first await, and later awaits share it.
static kl_value_t kl_task_getiter(kl_value_t self, void *iter_buf) {
    kl_task_t *t = kl_ptr<kl_task_t>(self);
    if (kl_task_is_done(t)) {
        // Turns None into False, which still counts as done but records that somebody has awaited
        // the task.
        t->state = KL_FALSE;
    } else if (t->state == KL_TRUE) {
        t->state = kl_task_queue_construct(&kl_type_TaskQueue, 0, 0, nullptr);
    } else if (kl_type_of(t->state) != &kl_type_TaskQueue) {
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("can't wait"));
    }
    return self;
}

// Runs once when the await begins and again each time the waiting task is resumed. While the
// awaited task is unfinished it parks the current task and yields None; afterwards it ends the
// await by raising the stored data.
static kl_value_t kl_task_iternext(kl_value_t self) {
    kl_task_t *t = kl_ptr<kl_task_t>(self);
    if (kl_task_is_done(t)) kl_throw(kl_make_throwable(t->data));
    kl_value_t cur = kl_context_get(KLQ_cur_task);
    // state must already be a TaskQueue, which kl_task_getiter arranges; any other value raises
    // here.
    kl_queue_push(kl_queue_arg(t->state), kl_task_arg(cur), kl_ticks_now());
    // This link is what kl_task_cancel follows, and it must come after the push, which clears
    // data.
    kl_ptr<kl_task_t>(cur)->data = self;
    return KL_NONE;
}

static constinit const kl_iter_pair_t kl_task_iter = {kl_task_getiter, kl_task_iternext};

KL_TYPE(kl_type_Task, KLQ_Task, KL_TF_ITER_PAIR, (construct, kl_task_construct), (attribute, kl_task_attr),
        (iterpair, &kl_task_iter));

static constinit const kl_hashmap_slot_t kl_asyncio_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ__asyncio)},
    KL_MEMBER(KLQ_TaskQueue, kl_type_TaskQueue),
    KL_MEMBER(KLQ_Task, kl_type_Task),
};
extern const kl_module_t kl_module__asyncio;
KL_MODULE(kl_module__asyncio, kl_asyncio_module_table);
