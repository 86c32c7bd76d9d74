// Toolkit ground floor: result codes, the check that guards arguments, the
// memory front end on the interpreter heap, the memory and string primitives
// and the operating-system layer of a build without threads.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef enum {
    NU_RESULT_INVALID = 0,
    NU_RESULT_OK = 1,
} nu_result_t;

// Log levels: the toolkit keeps no log; the levels name the thresholds.
#define NU_LOG_LEVEL_TRACE 0
#define NU_LOG_LEVEL_INFO 1
#define NU_LOG_LEVEL_WARN 2
#define NU_LOG_LEVEL_ERROR 3
#define NU_LOG_LEVEL_USER 4
#define NU_LOG_LEVEL_NONE 5

// Bits per pixel of the native colour format (XRGB8888).
#define NU_COLOR_DEPTH 32

// A failed check raises RuntimeError naming it (never returns), on the same
// unwind path as MemoryError, so a script's mistake never stops the process.
[[noreturn]] void nu_check_failed(const char *check);
#define NU_CHECK(cond, name)                    \
    do {                                        \
        if (__builtin_expect(!(cond), 0)) nu_check_failed(name); \
    } while (0)
#define NU_CHECK_NULL(ptr) NU_CHECK((ptr) != NULL, #ptr " is null")

// Memory statistics; all zero in this system.
typedef struct {
    size_t total_size;
    size_t free_cnt;
    size_t free_size;
    size_t free_biggest_size;
    size_t used_cnt;
    size_t max_used;
    uint8_t used_pct;
    uint8_t frag_pct;
} nu_mem_monitor_t;

typedef void *nu_mem_pool_t;

void nu_mem_init(void);
void nu_mem_deinit(void);
nu_mem_pool_t nu_mem_add_pool(void *mem, size_t bytes);
void nu_mem_remove_pool(nu_mem_pool_t pool);
void *nu_malloc(size_t size);
void *nu_malloc_zeroed(size_t size);
void nu_free(void *block);
void *nu_realloc(void *block, size_t size);
void *nu_malloc_core(size_t size);
void *nu_realloc_core(void *block, size_t size);
void nu_free_core(void *block);
nu_result_t nu_mem_test(void);
nu_result_t nu_mem_test_core(void);
void nu_mem_monitor(nu_mem_monitor_t *mon);
void nu_mem_monitor_core(nu_mem_monitor_t *mon);

void *nu_memcpy(void *dst, const void *src, size_t len);
void nu_memset(void *dst, int value, size_t len);
void *nu_memmove(void *dst, const void *src, size_t len);
size_t nu_strlen(const char *str);
char *nu_strncpy(char *dst, const char *src, size_t size);
char *nu_strcpy(char *dst, const char *src);
int32_t nu_strcmp(const char *a, const char *b);
char *nu_strdup(const char *str);

// Operating-system layer: locks succeed and do nothing; a thread is one the
// interpreter knows (its stack is scanned by the collector), and must not
// call the toolkit, which runs on one thread; thread synchronisation is
// refused.
typedef int nu_mutex_t;
typedef struct {
    void *thread;
} nu_thread_t;
typedef struct {
    int sync;
} nu_thread_sync_t;
typedef enum {
    NU_THREAD_PRIO_LOWEST = 0,
    NU_THREAD_PRIO_LOW = 1,
    NU_THREAD_PRIO_MID = 2,
    NU_THREAD_PRIO_HIGH = 3,
    NU_THREAD_PRIO_HIGHEST = 4,
} nu_thread_prio_t;

typedef void (*nu_thread_cb_t)(void *user_data);

nu_result_t nu_mutex_init(nu_mutex_t *mutex);
nu_result_t nu_mutex_lock(nu_mutex_t *mutex);
nu_result_t nu_mutex_lock_isr(nu_mutex_t *mutex);
nu_result_t nu_mutex_unlock(nu_mutex_t *mutex);
nu_result_t nu_mutex_delete(nu_mutex_t *mutex);
nu_result_t nu_thread_init(nu_thread_t *thread, nu_thread_prio_t prio, nu_thread_cb_t callback,
                           size_t stack_size, void *user_data);
nu_result_t nu_thread_delete(nu_thread_t *thread);
nu_result_t nu_thread_sync_init(nu_thread_sync_t *sync);
nu_result_t nu_thread_sync_wait(nu_thread_sync_t *sync);
nu_result_t nu_thread_sync_signal(nu_thread_sync_t *sync);
nu_result_t nu_thread_sync_delete(nu_thread_sync_t *sync);
