// The _thread module: POSIX threads for Python code and a lock type. There is
// no global interpreter lock: a started thread runs its Python code in
// parallel with the others, over the shared heap and modules.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"

// ---------------------------------------------------------------------------
// lock

// A lock that any thread may release, with timed waits: a mutex guards the
// locked flag and a condition variable (on the monotonic clock) wakes the
// waiters when it is cleared.
struct kl_thread_lock_t {
    kl_objhead_t base;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint8_t locked;
};

extern const kl_type_t kl_type_thread_lock;

static kl_thread_lock_t *kl_lock_of(kl_value_t v) {
    if (kl_type_of(v) != &kl_type_thread_lock) kl_throw_type_mismatch(v);
    return kl_ptr<kl_thread_lock_t>(v);
}

kl_value_t kl_thread_allocate_lock() {
    kl_thread_lock_t *lock = kl_new<kl_thread_lock_t>();
    lock->base.type = &kl_type_thread_lock;
    pthread_mutex_init(&lock->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&lock->cond, &attr);
    pthread_condattr_destroy(&attr);
    lock->locked = 0;
    return kl_obj(lock);
}

static void kl_timespec_add_ms(struct timespec *ts, int64_t ms) {
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec++;
        ts->tv_nsec -= 1000000000L;
    }
}

static bool kl_timespec_before(const struct timespec *a, const struct timespec *b) {
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

// Waits are cut into slices so that a pending exception (Ctrl-C on the main
// thread) ends them; it is raised with the mutex released.
constexpr int64_t KL_LOCK_SLICE_MS = 20;

// acquire(waitflag=1, timeout=-1): True when taken; False when busy and not
// waiting, or when the timeout (seconds, negative for none) ran out.
kl_value_t kl_thread_lock_acquire(size_t n, const kl_value_t *args) {
    kl_thread_lock_t *lock = kl_lock_of(args[0]);
    bool wait = n < 2 || kl_value_to_int(args[1]) != 0;
    double timeout = n < 3 ? -1.0 : kl_value_to_double(args[2]);
    if (!wait && timeout != -1.0) kl_throw_value_error(KL_MSG("can't specify a timeout for a non-blocking call"));
    if (timeout < 0 && timeout != -1.0) kl_throw_value_error(KL_MSG("timeout value must be a non-negative number"));
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (timeout >= 0) {
        double ms = timeout * 1000.0;
        kl_timespec_add_ms(&deadline, ms > 1e15 ? (int64_t)1e15 : (int64_t)ms);
    }

    pthread_mutex_lock(&lock->mutex);
    while (lock->locked && wait) {
        struct timespec now, until;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (timeout >= 0 && !kl_timespec_before(&now, &deadline)) break;
        until = now;
        kl_timespec_add_ms(&until, KL_LOCK_SLICE_MS);
        if (timeout >= 0 && kl_timespec_before(&deadline, &until)) until = deadline;
        pthread_cond_timedwait(&lock->cond, &lock->mutex, &until);
        if (lock->locked && kl_sched_is_pending()) {
            pthread_mutex_unlock(&lock->mutex);
            kl_pending_run(1);
            pthread_mutex_lock(&lock->mutex);
        }
    }
    bool taken = !lock->locked;
    if (taken) lock->locked = 1;
    pthread_mutex_unlock(&lock->mutex);
    return kl_bool(taken);
}

kl_value_t kl_thread_lock_release(kl_value_t self) {
    kl_thread_lock_t *lock = kl_lock_of(self);
    pthread_mutex_lock(&lock->mutex);
    if (!lock->locked) {
        pthread_mutex_unlock(&lock->mutex);
        kl_throw_msg(&kl_type_RuntimeError, nullptr);
    }
    lock->locked = 0;
    pthread_cond_signal(&lock->cond);
    pthread_mutex_unlock(&lock->mutex);
    return KL_NONE;
}

kl_value_t kl_thread_lock_locked(kl_value_t self) {
    kl_thread_lock_t *lock = kl_lock_of(self);
    return kl_bool(__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE) != 0);
}

kl_value_t kl_thread_lock_exit(size_t n, const kl_value_t *args) {
    (void)n;
    return kl_thread_lock_release(args[0]);
}

static KL_CFUNC_VAR(kl_thread_lock_acquire_obj, 1, 3, kl_thread_lock_acquire);
static KL_CFUNC_1(kl_thread_lock_release_obj, kl_thread_lock_release);
static KL_CFUNC_1(kl_thread_lock_locked_obj, kl_thread_lock_locked);
static KL_CFUNC_VAR(kl_thread_lock_exit_obj, 4, 4, kl_thread_lock_exit);

static constinit const kl_hashmap_slot_t kl_thread_lock_member_table[] = {
    KL_MEMBER(KLQ___enter__, kl_thread_lock_acquire_obj),
    KL_MEMBER(KLQ___exit__, kl_thread_lock_exit_obj),
    KL_MEMBER(KLQ_acquire, kl_thread_lock_acquire_obj),
    KL_MEMBER(KLQ_locked, kl_thread_lock_locked_obj),
    KL_MEMBER(KLQ_release, kl_thread_lock_release_obj),
};
static constinit const kl_dict_rec_t kl_thread_lock_members = KL_CONST_DICT_INIT(kl_thread_lock_member_table);

KL_TYPE(kl_type_thread_lock, KLQ_lock, 0, (members, &kl_thread_lock_members));

// ---------------------------------------------------------------------------
// Threads

// The start record handed to a new thread. The host's thread list keeps it
// alive (and with it the function and the arguments) until the thread ends.
struct kl_thread_start_t {
    kl_value_t locals;
    kl_value_t globals;
    size_t stack_size;          // in: requested; out: usable
    kl_value_t fun;
    size_t n_pos;
    size_t n_kw;
    kl_value_t args[];          // positional, then (name, value) pairs
};

// The stack size for new threads; 0 is the default. Not a heap pointer.
static constinit size_t kl_thread_stack_setting = 0;

kl_value_t kl_thread_get_ident() { return kl_int_from_uword(kl_thread_self()); }

kl_value_t kl_thread_stack_size(size_t n, const kl_value_t *args) {
    size_t old = kl_thread_stack_setting;
    kl_int_t size = n == 0 ? 0 : kl_value_to_int(args[0]);
    if (size < 0) kl_throw_value_error(KL_MSG("size must be 0 or a positive value"));
    kl_thread_stack_setting = (size_t)size;
    return kl_int_from_uword(old);
}

kl_value_t kl_thread_exit() { kl_throw_msg(&kl_type_SystemExit, nullptr); }

static void kl_thread_report(kl_value_t fun, kl_value_t exc) {
    if (kl_type_is_subclass(kl_type_of(exc), &kl_type_SystemExit)) return;
    const kl_printer_t *p = &kl_port_error_printer;
    kl_print_text(p, "Unhandled exception in thread started by ");
    kl_value_print(p, fun, KL_PRINT_REPR);
    kl_print_text(p, "\n");
    kl_exc_print_trace(p, exc);
}

// Makes ctx the running thread's state. The stack scan of the thread runs up
// to the top recorded here, which lies above the start routine's frame
// (frame) and its locals (the state record among them).
static void kl_thread_enter(kl_thread_ctx_t *ctx, void *frame, size_t stack_size, kl_value_t locals,
                            kl_value_t globals) {
    char *top = static_cast<char *>(frame) + 2 * sizeof(void *);
    if (reinterpret_cast<char *>(ctx + 1) > top) top = reinterpret_cast<char *>(ctx + 1);
    kl_thread_state_set(ctx);
    kl_cstack_set_top(top);
    kl_cstack_set_limit(stack_size);
    ctx->locals = locals != KL_NULL ? locals : kl_state.roots.main_module_dict;
    ctx->globals = globals != KL_NULL ? globals : kl_state.roots.main_module_dict;
    kl_thread_mark_ready();
}

// The start routine of every _thread thread.
void *kl_thread_body(void *arg) {
    kl_thread_start_t *volatile rec = static_cast<kl_thread_start_t *>(arg);
    kl_thread_ctx_t ctx = {};
    kl_thread_enter(&ctx, __builtin_frame_address(0), rec->stack_size, rec->locals, rec->globals);

    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        kl_invoke(rec->fun, rec->n_pos, rec->n_kw, rec->args);
        kl_guard_pop();
    } else {
        kl_guard_t inner;
        if (kl_guard_push(&inner) == 0) {
            kl_thread_report(rec->fun, guard.value);
            kl_guard_pop();
        }
    }
    kl_thread_forget();
    return nullptr;
}

kl_value_t kl_thread_start_new(size_t n, const kl_value_t *args) {
    kl_value_t fun = args[0];
    size_t n_pos;
    kl_value_t *items;
    kl_value_items(args[1], &n_pos, &items);
    kl_value_t kwargs = n > 2 ? args[2] : KL_NULL;
    size_t n_kw = 0;
    if (kwargs != KL_NULL) {
        if (kl_type_of(kwargs) != &kl_type_dict) kl_throw_type_error(KL_MSG("expecting a dict for keyword args"));
        n_kw = kl_hashmap_used(&kl_ptr<kl_dict_rec_t>(kwargs)->map);
    }
    kl_thread_start_t *rec = static_cast<kl_thread_start_t *>(
        kl_mem_alloc(sizeof(kl_thread_start_t) + (n_pos + 2 * n_kw) * sizeof(kl_value_t)));
    // Another thread may have changed the sequence or the dict meanwhile:
    // read them again and copy no more than there is room for.
    size_t room = n_pos;
    kl_value_items(args[1], &n_pos, &items);
    size_t copied = n_pos < room ? n_pos : room;
    for (size_t i = 0; i < copied; i++) rec->args[i] = items[i];
    rec->n_pos = copied;
    size_t k = 0;
    if (kwargs != KL_NULL) {
        size_t pos = 0;
        kl_hashmap_slot_t *slot;
        while (k < n_kw && (slot = kl_dict_next_entry(kwargs, &pos)) != nullptr) {
            rec->args[copied + 2 * k] = slot->key;
            rec->args[copied + 2 * k + 1] = slot->value;
            k++;
        }
    }
    rec->n_kw = k;
    kl_thread_ctx_t *ctx = kl_ctx();
    rec->locals = ctx->locals;
    rec->globals = ctx->globals;
    rec->stack_size = kl_thread_stack_setting;
    rec->fun = fun;
    kl_uint_t id = kl_thread_spawn(kl_thread_body, rec, &rec->stack_size);
    return kl_int_from_uword(id);
}

// A thread for a C function (the toolkit's threads). The host's thread list
// keeps the record, and with it the argument, alive until the thread ends.
struct kl_thread_native_t {
    size_t stack_size;          // in: requested; out: usable
    void (*fn)(void *);
    void *arg;
};

static void *kl_thread_native_body(void *arg) {
    kl_thread_native_t *volatile rec = static_cast<kl_thread_native_t *>(arg);
    kl_thread_ctx_t ctx = {};
    kl_thread_enter(&ctx, __builtin_frame_address(0), rec->stack_size, KL_NULL, KL_NULL);
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        rec->fn(rec->arg);
        kl_guard_pop();
    } else {
        kl_guard_t inner;
        if (kl_guard_push(&inner) == 0) {
            kl_exc_print_trace(&kl_port_error_printer, guard.value);
            kl_guard_pop();
        }
    }
    kl_thread_forget();
    return nullptr;
}

kl_uint_t kl_thread_start_native(void (*fn)(void *), void *arg, size_t stack_size) {
    kl_thread_native_t *rec = kl_new<kl_thread_native_t>();
    rec->stack_size = stack_size;
    rec->fn = fn;
    rec->arg = arg;
    return kl_thread_spawn(kl_thread_native_body, rec, &rec->stack_size);
}

static KL_CFUNC_0(kl_thread_allocate_lock_obj, kl_thread_allocate_lock);
static KL_CFUNC_0(kl_thread_get_ident_obj, kl_thread_get_ident);
static KL_CFUNC_VAR(kl_thread_stack_size_obj, 0, 1, kl_thread_stack_size);
static KL_CFUNC_0(kl_thread_exit_obj, kl_thread_exit);
static KL_CFUNC_VAR(kl_thread_start_new_obj, 2, 3, kl_thread_start_new);

static constinit const kl_hashmap_slot_t kl_thread_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ__thread)},
    KL_MEMBER(KLQ_LockType, kl_type_thread_lock),
    KL_MEMBER(KLQ_get_ident, kl_thread_get_ident_obj),
    KL_MEMBER(KLQ_stack_size, kl_thread_stack_size_obj),
    KL_MEMBER(KLQ_start_new_thread, kl_thread_start_new_obj),
    KL_MEMBER(KLQ_exit, kl_thread_exit_obj),
    KL_MEMBER(KLQ_allocate_lock, kl_thread_allocate_lock_obj),
};
extern const kl_module_t kl_module__thread;
KL_MODULE(kl_module__thread, kl_thread_module_table);
