// Threads, plain mutexes, collections with other threads, lock objects and
// executable memory.
#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/gc.h"
#include "core/obj.h"
#include "core/state.h"
#include "port/port.h"

kl_value_t kl_thread_allocate_lock();
kl_value_t kl_thread_lock_acquire(size_t n, const kl_value_t *args);
kl_value_t kl_thread_lock_release(kl_value_t self);
kl_value_t kl_thread_lock_locked(kl_value_t self);
extern "C" void *ffi_closure_alloc(size_t size, void **code);
extern "C" void ffi_closure_free(void *closure);

namespace {

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Waits until only the main thread is left in the thread list.
void wait_threads_gone() {
    for (int i = 0; i < 2000 && kl_threads_count() > 1; i++) usleep(1000);
    ASSERT_EQ(kl_threads_count(), 1u);
}

// A heap block filled with a pattern that a reuse would overwrite.
constexpr size_t BLOCK_WORDS = 8;
void *patterned_block(uintptr_t seed) {
    uintptr_t *p = static_cast<uintptr_t *>(kl_mem_alloc(BLOCK_WORDS * sizeof(uintptr_t)));
    for (size_t i = 0; i < BLOCK_WORDS; i++) p[i] = seed * 16 + i * 2 + 1;
    return p;
}
bool pattern_intact(const void *block, uintptr_t seed) {
    if (kl_heap_block_size(block) == 0) return false;
    const uintptr_t *p = static_cast<const uintptr_t *>(block);
    for (size_t i = 0; i < BLOCK_WORDS; i++)
        if (p[i] != seed * 16 + i * 2 + 1) return false;
    return true;
}

void *holder_of_mutex(void *arg) {
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(arg);
    EXPECT_EQ(kl_mutex_take(m, 1), 1);
    usleep(300000);
    kl_mutex_give(m);
    return nullptr;
}

TEST(thr_mutex, TakeWaitsOnlyWhenAsked) {
    pthread_mutex_t m;
    kl_mutex_setup(&m);
    EXPECT_EQ(kl_mutex_take(&m, 0), 1);
    kl_mutex_give(&m);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, holder_of_mutex, &m), 0);
    usleep(50000);
    double t0 = now_s();
    EXPECT_EQ(kl_mutex_take(&m, 0), 0);
    EXPECT_LT(now_s() - t0, 0.1);
    EXPECT_EQ(kl_mutex_take(&m, 1), 1);   // waits for the holder
    EXPECT_GT(now_s() - t0, 0.1);
    kl_mutex_give(&m);
    pthread_join(t, nullptr);
}

void *forget_at_once(void *) {
    kl_thread_forget();
    return nullptr;
}

TEST(thr_spawn, StackSizesAndThreadList) {
#if defined(__SANITIZE_ADDRESS__)
    const size_t scale = 8;
#else
    const size_t scale = 1;
#endif
    struct { size_t requested, usable; } cases[] = {
        {0, 65536 * scale - 8192}, {1000, 16384 * scale - 8192}, {16383, 16384 * scale - 8192},
        {200000, 200000 * scale - 8192}};
    for (auto &c : cases) {
        size_t size = c.requested;
        kl_uint_t id = kl_thread_spawn(forget_at_once, nullptr, &size);
        EXPECT_NE(id, kl_thread_self());
        EXPECT_EQ(size, c.usable) << c.requested;
    }
    wait_threads_gone();
}

sem_t go_sem;

// Neither ready nor holding anything: only the start record keeps its
// argument alive.
void *wait_then_check(void *arg) {
    while (sem_wait(&go_sem) != 0) {}
    EXPECT_TRUE(pattern_intact(arg, 7));
    kl_thread_forget();
    return nullptr;
}

__attribute__((noinline)) void spawn_with_block() {
    size_t size = 0;
    kl_thread_spawn(wait_then_check, patterned_block(7), &size);
}

TEST(thr_collect, StartArgumentOfAThreadNotYetRunningSurvives) {
    sem_init(&go_sem, 0, 0);
    spawn_with_block();
    // Fill the heap with garbage between collections, so that a freed
    // argument would be overwritten.
    for (int round = 0; round < 5; round++) {
        kl_port_collect_garbage();
        for (int i = 0; i < 200; i++) patterned_block(1000 + i);
    }
    kl_port_collect_garbage();
    sem_post(&go_sem);
    wait_threads_gone();
}

struct blocked_thread_t {
    int pipe_fd[2];
    volatile int ready;
    volatile int ok;
};

// A running thread that holds its objects only on its own stack and then
// blocks in a read: the collections meanwhile must find them, and the read
// must carry on afterwards.
void *hold_and_read(void *arg) {
    blocked_thread_t *b = static_cast<blocked_thread_t *>(arg);
    kl_thread_ctx_t ctx = {};
    ctx.stack_top = static_cast<char *>(__builtin_frame_address(0)) + 16;
    kl_thread_state_set(&ctx);
    kl_thread_mark_ready();
    void *volatile held[4];
    for (int i = 0; i < 4; i++) held[i] = patterned_block(50 + i);
    b->ready = 1;
    char c = 0;
    ssize_t n;
    do {
        n = read(b->pipe_fd[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    bool ok = n == 1 && c == 'x';
    for (int i = 0; i < 4; i++) ok = ok && pattern_intact(held[i], 50 + i);
    b->ok = ok ? 1 : 0;
    kl_thread_forget();
    return nullptr;
}

TEST(thr_collect, BlockedThreadKeepsItsObjectsAndContinues) {
    blocked_thread_t b = {};
    ASSERT_EQ(pipe(b.pipe_fd), 0);
    b.ok = -1;
    size_t size = 0;
    kl_thread_spawn(hold_and_read, &b, &size);
    while (!b.ready) usleep(1000);
    for (int round = 0; round < 5; round++) {
        kl_port_collect_garbage();
        for (int i = 0; i < 200; i++) patterned_block(2000 + i);
    }
    ASSERT_EQ(write(b.pipe_fd[1], "x", 1), 1);
    wait_threads_gone();
    EXPECT_EQ(b.ok, 1);
    close(b.pipe_fd[0]);
    close(b.pipe_fd[1]);
}

struct release_later_t {
    kl_value_t lock;
    int delay_us;
};

void *release_later(void *arg) {
    release_later_t *r = static_cast<release_later_t *>(arg);
    usleep(r->delay_us);
    kl_thread_lock_release(r->lock);
    return nullptr;
}

TEST(thr_lock, TimeoutsAndReleaseFromAnotherThread) {
    kl_value_t lock = kl_thread_allocate_lock();
    kl_value_t self_only[1] = {lock};
    EXPECT_EQ(kl_thread_lock_acquire(1, self_only), KL_TRUE);
    EXPECT_EQ(kl_thread_lock_locked(lock), KL_TRUE);

    // A held lock: the timed wait gives up after about its timeout.
    kl_value_t timed[3] = {lock, kl_small(1), kl_float_box(0.5)};
    double t0 = now_s();
    EXPECT_EQ(kl_thread_lock_acquire(3, timed), KL_FALSE);
    double waited = now_s() - t0;
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 1.5);

    // Released by another thread: the waiter gets it long before the timeout.
    release_later_t r = {lock, 100000};
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, release_later, &r), 0);
    kl_value_t long_wait[3] = {lock, kl_small(1), kl_float_box(10.0)};
    t0 = now_s();
    EXPECT_EQ(kl_thread_lock_acquire(3, long_wait), KL_TRUE);
    EXPECT_LT(now_s() - t0, 5.0);
    pthread_join(t, nullptr);
    EXPECT_EQ(kl_thread_lock_locked(lock), KL_TRUE);
    kl_thread_lock_release(lock);
    EXPECT_EQ(kl_thread_lock_locked(lock), KL_FALSE);
}

TEST(thr_execmem, SizesListAndScan) {
    void *a, *b, *c;
    size_t ma, mb, mc;
    // Regions of code compiled or loaded by earlier tests stay mapped.
    kl_value_t before = kl_state.roots.exec_regions;
    kl_exec_mem_alloc(1, &a, &ma);
    kl_exec_mem_alloc(4097, &b, &mb);
    kl_exec_mem_alloc(4096, &c, &mc);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(ma, 4096u);
    EXPECT_EQ(mb, 8192u);
    EXPECT_EQ(mc, 4096u);

    // Pointers to heap objects only in generated code keep them alive.
    void **code_b = static_cast<void **>(b);
    void **code_c = static_cast<void **>(c);
    code_b[100] = patterned_block(77);   // inside the 4097 bytes asked for
    code_c[3] = patterned_block(78);
    for (int round = 0; round < 3; round++) {
        kl_port_collect_garbage();
        for (int i = 0; i < 200; i++) patterned_block(3000 + i);
    }
    EXPECT_TRUE(pattern_intact(code_b[100], 77));
    EXPECT_TRUE(pattern_intact(code_c[3], 78));

    // Freeing the oldest of the three leaves the two newer ones scanned.
    kl_exec_mem_free(a, ma);
    kl_port_collect_garbage();
    EXPECT_TRUE(pattern_intact(code_b[100], 77));
    EXPECT_TRUE(pattern_intact(code_c[3], 78));
    kl_exec_mem_free(b, mb);
    kl_exec_mem_free(c, mc);
    EXPECT_EQ(kl_state.roots.exec_regions, before);

    // The closure pair: one address for writing and executing.
    void *code = nullptr;
    void *closure = ffi_closure_alloc(64, &code);
    EXPECT_NE(closure, nullptr);
    EXPECT_EQ(closure, code);
    ffi_closure_free(closure);
}

TEST(thr_execmem, FatTimeWord) {
    struct tm tm = {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 8;
    tm.tm_mday = 8;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 30;
    EXPECT_EQ(kl_port_fat_time_pack(&tm),
              (44u << 25) | (9u << 21) | (8u << 16) | (13u << 11) | (45u << 5) | 15u);
}

}  // namespace
