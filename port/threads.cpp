// Thread support of the host: the per-thread interpreter state behind a
// thread-specific key, the list of threads, thread creation and teardown,
// the plain mutexes, and the collection entry that finds roots in every
// thread's registers and stack.
//
// Collections and other threads. The collector holds the heap mutex, then
// takes the thread-list mutex and stops every other running thread: each one
// is sent the scan signal, records where its stack lies (from its handler's
// frame, below the registers the kernel saved for the interrupted code, up
// to its recorded top) and then waits there until the collector lets it go.
// Only once every one of them is stopped does the collector mark from their
// stacks, then the global roots; the release comes once marking is complete.
// Marking a thread's stack while another still runs would not do: the
// running one could move a pointer that only it held into an object that
// has already been scanned, and that object would then be swept.
//
// Lock order: heap mutex, then thread-list mutex. The thread-list mutex is
// not the runtime's atomic section: a thread may hold the atomic section and
// allocate (and so wait for the heap mutex, or start a collection) without
// ever meeting a collector that waits for the atomic section, and a thread
// stopped while inside the atomic section never blocks the collector. Code
// that holds the thread-list mutex never allocates from the heap.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/exc.h"
#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"

struct kl_thread_node_t {
    pthread_t thread;
    int32_t ready;              // 1 once its stack can be scanned
    void *start_arg;            // argument record (marked by each collection)
    // While stopped by a collection: the stack words to scan, [scan_lo,
    // scan_hi); both 0 when the thread is not stopped.
    uintptr_t scan_lo, scan_hi;
    int32_t stopped;            // 1 while it waits in the scan handler
    kl_thread_node_t *next;     // new nodes go in front: the main thread is last
};

static constinit pthread_key_t kl_thread_key = 0;
// Nodes come from the C allocator (the main thread's is static); the only
// heap pointers in them, the start records, are marked explicitly by every
// collection.
static constinit kl_thread_node_t *kl_thread_head = nullptr;
static constinit pthread_mutex_t kl_thread_list_mutex = PTHREAD_MUTEX_INITIALIZER;
// Posted by a stopped thread once it has scanned itself and again once it
// has been let go; posted by the collector once per stopped thread to let it go.
static sem_t kl_scan_done;
static sem_t kl_scan_resume;
static constinit size_t kl_threads_stopped = 0;
// 1 while a collector is stopping the other threads: the scan signal means
// nothing at any other time.
static constinit int32_t kl_scan_active = 0;
static pthread_t kl_scan_collector;    // the thread that set kl_scan_active

static int kl_scan_signo() { return SIGRTMIN + 5; }

[[noreturn]] static void kl_threads_fatal(const char *msg, size_t len) {
    ssize_t r = write(2, msg, len);
    (void)r;
    _exit(1);
}
#define KL_THREADS_FATAL(text) kl_threads_fatal(text, sizeof(text) - 1)

// The main thread's node is static: a start that runs no thread makes no
// call of the C allocator (whose first call sets up its arenas).
static constinit kl_thread_node_t kl_thread_main_node = {};

static void kl_thread_node_init(kl_thread_node_t *node, pthread_t thread, int32_t ready, void *arg) {
    node->thread = thread;
    node->ready = ready;
    node->start_arg = arg;
    node->scan_lo = 0;
    node->scan_hi = 0;
    node->stopped = 0;
    node->next = nullptr;
}

static kl_thread_node_t *kl_thread_node_new(pthread_t thread, int32_t ready, void *arg) {
    kl_thread_node_t *node = static_cast<kl_thread_node_t *>(malloc(sizeof(kl_thread_node_t)));
    if (node == nullptr) KL_THREADS_FATAL("kelbo: out of memory for a thread record\n");
    kl_thread_node_init(node, thread, ready, arg);
    return node;
}

static void kl_thread_node_free(kl_thread_node_t *node) {
    if (node != &kl_thread_main_node) free(node);
}

// A wait on a semaphore that signals may interrupt.
static void kl_sem_wait(sem_t *sem) {
    while (sem_wait(sem) != 0) {
        if (errno != EINTR) KL_THREADS_FATAL("kelbo: semaphore wait failed\n");
    }
}

// ---------------------------------------------------------------------------
// Thread state and identity

kl_thread_ctx_t *kl_thread_state_get() { return static_cast<kl_thread_ctx_t *>(pthread_getspecific(kl_thread_key)); }

void kl_thread_state_set(kl_thread_ctx_t *ctx) {
    pthread_setspecific(kl_thread_key, ctx);
    kl_tls_ctx = ctx;
}

kl_uint_t kl_thread_self() { return (kl_uint_t)pthread_self(); }

// ---------------------------------------------------------------------------
// Plain mutexes

void kl_mutex_setup(pthread_mutex_t *mutex) { pthread_mutex_init(mutex, nullptr); }

int kl_mutex_take(pthread_mutex_t *mutex, int wait) {
    int r = wait ? pthread_mutex_lock(mutex) : pthread_mutex_trylock(mutex);
    if (r == 0) return 1;
    if (!wait && r == EBUSY) return 0;
    return -r;
}

void kl_mutex_give(pthread_mutex_t *mutex) { pthread_mutex_unlock(mutex); }

// ---------------------------------------------------------------------------
// Stack scanning

// Spills the callee-saved registers into a local array, so that pointers that
// only live in registers are found, then marks every word from that array up
// to the thread's recorded stack top with `mark`. The stack holds sanitizer
// redzones, so nothing here may be instrumented.
__attribute__((noinline, no_sanitize_address)) static void kl_scan_stack_by(void (*mark)(void *const *, size_t)) {
    void *regs[6];
    __asm__ volatile(
        "movq %%rbx, 0(%0)\n\t"
        "movq %%rbp, 8(%0)\n\t"
        "movq %%r12, 16(%0)\n\t"
        "movq %%r13, 24(%0)\n\t"
        "movq %%r14, 32(%0)\n\t"
        "movq %%r15, 40(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
    uintptr_t lo = (uintptr_t)regs;
    uintptr_t hi = (uintptr_t)kl_ctx()->stack_top;
    if (hi > lo) mark(regs, (hi - lo) / sizeof(void *));
    __asm__ volatile("" : : "r"(regs) : "memory");
}

// The collecting thread is at a call: its code keeps base pointers live.
void kl_port_scan_stack() { kl_scan_stack_by(kl_heap_mark_range); }

// The scan signal's handler: records the stack range of this thread for the
// collector, reports that, then stays here until the collector has finished
// marking. The range starts at this handler's own frame: above it lie the
// signal frame with every register of the interrupted code (general and
// vector), the red zone, and the interrupted frames. It only reads memory and
// uses semaphores, which is safe wherever the thread was interrupted (Python
// code, a blocked lock, a system call).
__attribute__((noinline, no_sanitize_address)) void kl_threads_scan_signal(int signo, siginfo_t *info, void *uctx) {
    (void)info;
    (void)uctx;
    if (signo != kl_scan_signo()) return;
    // The same signal from anywhere but a collector stopping this thread is
    // ignored: answering it would upset the collector's count. The list does
    // not change while a collector stops threads (it holds the list mutex).
    if (!__atomic_load_n(&kl_scan_active, __ATOMIC_ACQUIRE)) return;
    pthread_t self = pthread_self();
    kl_thread_node_t *node = kl_thread_head;
    if (pthread_equal(self, kl_scan_collector)) return;
    while (node != nullptr && !pthread_equal(node->thread, self)) node = node->next;
    if (node == nullptr || !node->ready || node->stopped) return;
    int saved = errno;
    uintptr_t lo = (uintptr_t)__builtin_frame_address(0) & ~(uintptr_t)(sizeof(void *) - 1);
    uintptr_t hi = (uintptr_t)kl_ctx()->stack_top & ~(uintptr_t)(sizeof(void *) - 1);
    node->scan_lo = lo;
    node->scan_hi = hi > lo ? hi : lo;
    node->stopped = 1;
    sem_post(&kl_scan_done);
    kl_sem_wait(&kl_scan_resume);
    sem_post(&kl_scan_done);
    errno = saved;
}

// Stops every other running thread, then marks from their stacks and
// registers; returns with the thread-list mutex held, so that no thread is
// created, started or forgotten until kl_threads_resume_others. The heap
// mutex is held by the caller.
__attribute__((no_sanitize_address)) void kl_threads_stop_others() {
    pthread_mutex_lock(&kl_thread_list_mutex);
    pthread_t self = pthread_self();
    size_t n = 0;
    for (kl_thread_node_t *node = kl_thread_head; node != nullptr; node = node->next) {
        node->scan_lo = node->scan_hi = 0;
        node->stopped = 0;
    }
    kl_scan_collector = self;
    __atomic_store_n(&kl_scan_active, 1, __ATOMIC_RELEASE);
    // All signals go out first and the threads stop in parallel.
    for (kl_thread_node_t *node = kl_thread_head; node != nullptr; node = node->next) {
        if (!node->ready || pthread_equal(node->thread, self)) continue;
        if (pthread_kill(node->thread, kl_scan_signo()) == 0) n++;
    }
    for (size_t i = 0; i < n; i++) kl_sem_wait(&kl_scan_done);
    __atomic_store_n(&kl_scan_active, 0, __ATOMIC_RELEASE);
    kl_threads_stopped = n;
    // All of them stand still now. A stopped thread may be anywhere, also
    // where only a pointer into the middle of an allocation is live.
    for (kl_thread_node_t *node = kl_thread_head; node != nullptr; node = node->next) {
        if (node->stopped && node->scan_hi > node->scan_lo)
            kl_heap_mark_range_interior(reinterpret_cast<void *const *>(node->scan_lo),
                                        (node->scan_hi - node->scan_lo) / sizeof(void *));
    }
}

// Lets the stopped threads go and waits until each has left its handler, so
// that a later collection never meets a thread still on its way out.
void kl_threads_resume_others() {
    size_t n = kl_threads_stopped;
    kl_threads_stopped = 0;
    for (size_t i = 0; i < n; i++) sem_post(&kl_scan_resume);
    for (size_t i = 0; i < n; i++) kl_sem_wait(&kl_scan_done);
    pthread_mutex_unlock(&kl_thread_list_mutex);
}

// Marks the start records of all threads: a thread that has not started yet
// keeps its function and arguments alive this way. Runs inside a collection,
// where the thread-list mutex is held (kl_threads_stop_others).
__attribute__((no_sanitize_address)) void kl_threads_scan_others() {
    for (kl_thread_node_t *node = kl_thread_head; node != nullptr; node = node->next)
        kl_heap_mark_range(&node->start_arg, 1);
}

// A full collection: roots, this thread's registers and stack, the other
// threads (stopped and scanned as the collection begins), executable memory,
// then the sweep.
void kl_port_collect_garbage() {
    kl_heap_collect_begin();
    kl_port_scan_stack();
    kl_threads_scan_others();
    kl_exec_mem_scan();
    kl_heap_collect_finish();
}

// ---------------------------------------------------------------------------
// Set-up and teardown

void kl_threads_setup() {
    if (pthread_key_create(&kl_thread_key, nullptr) != 0)
        KL_THREADS_FATAL("kelbo: cannot create the thread-state key\n");
    kl_thread_ctx_t *ctx = &kl_state.main_thread;
    kl_thread_state_set(ctx);
    // A first stack top; the main routine moves it up to its own frame with
    // kl_cstack_mark.
    ctx->stack_top = static_cast<char *>(__builtin_frame_address(0));

    kl_thread_node_init(&kl_thread_main_node, pthread_self(), 1, nullptr);
    kl_thread_head = &kl_thread_main_node;
}

// The scan signal's handler and semaphores, set up before the first thread
// starts: only a collection with other threads in the list sends the signal.
static pthread_once_t kl_scan_once = PTHREAD_ONCE_INIT;

static void kl_scan_setup() {
    sem_init(&kl_scan_done, 0, 0);
    sem_init(&kl_scan_resume, 0, 0);
    struct sigaction sa = {};
    sa.sa_sigaction = kl_threads_scan_signal;
    sa.sa_flags = SA_SIGINFO;   // no restart: blocking calls see EINTR and retry
    sigemptyset(&sa.sa_mask);
    sigaction(kl_scan_signo(), &sa, nullptr);
}

// At the end of the process: cancels every thread still running (their
// cancellation is asynchronous, so they stop wherever they are) and frees
// the list. No thread is joined.
void kl_threads_teardown() {
    pthread_mutex_lock(&kl_thread_list_mutex);
    while (kl_thread_head != nullptr && kl_thread_head->next != nullptr) {
        kl_thread_node_t *node = kl_thread_head;
        pthread_cancel(node->thread);
        kl_thread_head = node->next;
        kl_thread_node_free(node);
    }
    kl_thread_node_t *last = kl_thread_head;
    kl_thread_head = nullptr;
    pthread_mutex_unlock(&kl_thread_list_mutex);
    kl_thread_node_free(last);
}

// ---------------------------------------------------------------------------
// Threads

// Sanitizer builds use far larger stack frames: their threads get
// proportionally larger stacks, so that the same Python code fits.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t KL_THREAD_STACK_SCALE = 8;
#else
constexpr size_t KL_THREAD_STACK_SCALE = 1;
#endif

size_t kl_thread_stack_round(size_t requested) {
    if (requested == 0) return 65536;
    if (requested < 16384) return 16384;
    return requested;
}

kl_uint_t kl_thread_spawn(kl_thread_entry_fn entry, void *arg, size_t *stack_size) {
    pthread_once(&kl_scan_once, kl_scan_setup);
    size_t size = kl_thread_stack_round(*stack_size) * KL_THREAD_STACK_SCALE;
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) kl_throw_os_error(err);
    err = pthread_attr_setstacksize(&attr, size);
    if (err == 0) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (err != 0) {
        pthread_attr_destroy(&attr);
        kl_throw_os_error(err);
    }
    // The node exists before the thread runs (the allocation must not fail
    // after a successful start).
    kl_thread_node_t *node = kl_thread_node_new(pthread_t(), 0, arg);

    // Signals meant for the process (Ctrl-C, timers) must reach the main
    // thread: the new thread starts with them blocked, keeping only the scan
    // signal and the faults that the hardware raises on the thread itself.
    sigset_t block, old;
    sigfillset(&block);
    for (int s : {kl_scan_signo(), SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &old);

    // The usable size is stored before the thread starts: the new thread
    // reads it (it may be the start record's word) as it sets its limit.
    size_t requested = *stack_size;
    *stack_size = size - 8192;
    kl_heap_share();
    pthread_mutex_lock(&kl_thread_list_mutex);
    pthread_t tid;
    err = pthread_create(&tid, &attr, entry, arg);
    if (err == 0) {
        node->thread = tid;
        node->next = kl_thread_head;
        kl_thread_head = node;
    }
    pthread_mutex_unlock(&kl_thread_list_mutex);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        free(node);
        *stack_size = requested;
        kl_throw_os_error(err);
    }
    return (kl_uint_t)tid;
}

void kl_thread_mark_ready() {
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    pthread_t self = pthread_self();
    pthread_mutex_lock(&kl_thread_list_mutex);
    for (kl_thread_node_t *node = kl_thread_head; node != nullptr; node = node->next) {
        if (pthread_equal(node->thread, self)) {
            node->ready = 1;
            break;
        }
    }
    pthread_mutex_unlock(&kl_thread_list_mutex);
}

void kl_thread_forget() {
    pthread_t self = pthread_self();
    pthread_mutex_lock(&kl_thread_list_mutex);
    kl_thread_node_t **link = &kl_thread_head;
    kl_thread_node_t *gone = nullptr;
    for (; *link != nullptr; link = &(*link)->next) {
        if (pthread_equal((*link)->thread, self)) {
            gone = *link;
            *link = gone->next;
            break;
        }
    }
    pthread_mutex_unlock(&kl_thread_list_mutex);
    kl_thread_node_free(gone);
}

size_t kl_threads_count() {
    pthread_mutex_lock(&kl_thread_list_mutex);
    size_t n = 0;
    for (kl_thread_node_t *node = kl_thread_head; node != nullptr; node = node->next) n++;
    pthread_mutex_unlock(&kl_thread_list_mutex);
    return n;
}
