// Memory front end on the collected heap, memory and string primitives, the
// failed-check path and the operating-system layer.
#include "toolkit/core/nu_state.h"
#include "core/exc.h"
#include "core/gc.h"
#include "port/port.h"
#include <string.h>

// Routes the toolkit's allocations to the interpreter heap and gives zero-sized requests one
// shared address inside the toolkit state. The allocating calls hand that address out, and nu_free
// and nu_realloc recognise it so that it never reaches the heap's own release or resize.
// nu_mem_test compares the word stored there with this constant, which shows whether somebody
// wrote through a zero-sized block. Failed checks leave by raising an interpreter error, mutex
// calls succeed without doing anything, and threads are handed to the interpreter.
#define NU_ZERO_WORD 0xA1B2C3D4u

// Control does not come back to the caller, so anything that must be undone after a failed check
// needs an unwind hook, as the font loader has for its open file.
void nu_check_failed(const char *check) {
    kl_throw_fmt(&kl_type_RuntimeError, "toolkit check failed: %s", check);
}

void nu_mem_init(void) {}
void nu_mem_deinit(void) {}
nu_mem_pool_t nu_mem_add_pool(void *mem, size_t bytes) { return NULL; }
void nu_mem_remove_pool(nu_mem_pool_t pool) {}

void *nu_malloc_core(size_t size) { return kl_mem_alloc(size); }
void *nu_realloc_core(void *block, size_t size) { return kl_mem_resize(block, size); }
void nu_free_core(void *block) { kl_mem_release(block); }

static inline void *nu_zero_block(void) { return &NU_STATE->memory_zero; }

void *nu_malloc(size_t size) {
    // The result is not null, so callers can still read null as failure. All zero-sized blocks
    // share this address and must not be written to.
    if (size == 0) return nu_zero_block();
    return nu_malloc_core(size);
}

void *nu_malloc_zeroed(size_t size) {
    if (size == 0) return nu_zero_block();
    void *p = nu_malloc_core(size);
    if (p != NULL) memset(p, 0, size);
    return p;
}

void nu_free(void *block) {
    if (block == NULL || block == nu_zero_block()) return;
    nu_free_core(block);
}

void *nu_realloc(void *block, size_t size) {
    if (size == 0) {
        // Shrinking to nothing releases the block, so the old pointer is dead even though a usable
        // pointer comes back.
        nu_free(block);
        return nu_zero_block();
    }
    // The shared word was never allocated, so it cannot be resized; growing it is a fresh
    // allocation. Growing the result of nu_malloc(0) to 16 gives a new 16-byte block.
    if (block == nu_zero_block() || block == NULL) return nu_malloc(size);
    return nu_realloc_core(block, size);
}

nu_result_t nu_mem_test_core(void) { return NU_RESULT_OK; }

nu_result_t nu_mem_test(void) {
    if (NU_STATE->memory_zero != NU_ZERO_WORD) return NU_RESULT_INVALID;
    return nu_mem_test_core();
}

void nu_mem_monitor_core(nu_mem_monitor_t *mon) {}

void nu_mem_monitor(nu_mem_monitor_t *mon) {
    memset(mon, 0, sizeof *mon);
    nu_mem_monitor_core(mon);
}

// The C library's copies are the fastest on every size; the results are
// those of a forward copy, also when the ranges overlap.
void *nu_memcpy(void *dst, const void *src, size_t len) {
    uint8_t *d = static_cast<uint8_t *>(dst);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    // Only a destination that starts inside the source needs the byte loop. Copying 4 bytes of 1 2
    // 3 4 5 one place up gives 1 1 1 1 1 here, where memmove would give 1 1 2 3 4.
    if (d > s && d < s + len) {
        // A forward copy onto an overlapping later range repeats the source.
        for (size_t i = 0; i < len; i++) d[i] = s[i];
        return dst;
    }
    return memmove(dst, src, len);
}

void nu_memset(void *dst, int value, size_t len) { memset(dst, (uint8_t)value, len); }

void *nu_memmove(void *dst, const void *src, size_t len) { return memmove(dst, src, len); }

size_t nu_strlen(const char *str) { return strlen(str); }

// The size is that of the whole destination, terminator included. Unlike the C library's strncpy,
// the result is always terminated and the rest is not padded: "hello" with size 4 becomes "hel".
char *nu_strncpy(char *dst, const char *src, size_t size) {
    NU_CHECK(size >= 1, "nu_strncpy size is 0");
    size_t i = 0;
    // The bound is tested before the source is read, so a source without a terminator is read for
    // at most size - 1 bytes.
    for (; i + 1 < size && src[i] != 0; i++) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

char *nu_strcpy(char *dst, const char *src) {
    char *d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

int32_t nu_strcmp(const char *a, const char *b) {
    // Bytes are compared unsigned, so those from 0x80 up sort after ASCII whatever the sign of
    // char.
    const uint8_t *x = reinterpret_cast<const uint8_t *>(a);
    const uint8_t *y = reinterpret_cast<const uint8_t *>(b);
    while (*x != 0 && *x == *y) {
        x++;
        y++;
    }
    return (int32_t)*x - (int32_t)*y;
}

char *nu_strdup(const char *str) {
    // The terminator makes n at least 1, so even an empty string gets a writable block of its own;
    // the caller releases it with nu_free.
    size_t n = nu_strlen(str) + 1;
    char *p = static_cast<char *>(nu_malloc(n));
    if (p != NULL) nu_memcpy(p, str, n);
    return p;
}

nu_result_t nu_mutex_init(nu_mutex_t *mutex) { return NU_RESULT_OK; }
nu_result_t nu_mutex_lock(nu_mutex_t *mutex) { return NU_RESULT_OK; }
nu_result_t nu_mutex_lock_isr(nu_mutex_t *mutex) { return NU_RESULT_OK; }
nu_result_t nu_mutex_unlock(nu_mutex_t *mutex) { return NU_RESULT_OK; }
nu_result_t nu_mutex_delete(nu_mutex_t *mutex) { return NU_RESULT_OK; }

// The priority is not used: the host's threads have one.
nu_result_t nu_thread_init(nu_thread_t *thread, nu_thread_prio_t, nu_thread_cb_t callback, size_t stack_size,
                           void *user_data) {
    NU_CHECK_NULL(thread);
    NU_CHECK_NULL(callback);
    thread->thread = (void *)kl_thread_start_native(callback, user_data, stack_size);
    return NU_RESULT_OK;
}

// A thread cannot be stopped from outside: it runs to its end on its own,
// and the handle is let go.
nu_result_t nu_thread_delete(nu_thread_t *thread) {
    NU_CHECK_NULL(thread);
    if (thread->thread == NULL) return NU_RESULT_INVALID;
    thread->thread = NULL;
    return NU_RESULT_OK;
}
nu_result_t nu_thread_sync_init(nu_thread_sync_t *) {
    nu_check_failed("thread synchronisation is not supported");
}
nu_result_t nu_thread_sync_wait(nu_thread_sync_t *) {
    nu_check_failed("thread synchronisation is not supported");
}
nu_result_t nu_thread_sync_signal(nu_thread_sync_t *) {
    nu_check_failed("thread synchronisation is not supported");
}
nu_result_t nu_thread_sync_delete(nu_thread_sync_t *) {
    nu_check_failed("thread synchronisation is not supported");
}
