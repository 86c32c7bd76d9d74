// Executable memory: regions mapped readable, writable and executable for
// generated machine code and foreign-function closures. Generated code embeds
// pointers to heap objects as immediates, so every region is scanned as a
// root by each collection. Also the packed date-and-time word of FAT volumes.
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include "core/gc.h"
#include "core/state.h"
#include "port/port.h"

// One record per mapped region, on the collected heap; the list head is a
// root word of the runtime state, which keeps the records alive.
struct kl_exec_region_t {
    void *start;
    size_t length;              // the size asked for; the scan covers length / 8 words
    kl_exec_region_t *next;
};

static inline kl_exec_region_t *&kl_exec_head() {
    return reinterpret_cast<kl_exec_region_t *&>(kl_state.roots.exec_regions);
}

// Two threads may compile native code at once: the list changes under this
// leaf lock. The collector reads the list without it; a change is a single
// store of a fully built record, so it sees either the old or the new list.
static constinit pthread_mutex_t kl_exec_mutex = PTHREAD_MUTEX_INITIALIZER;

void kl_exec_mem_alloc(size_t min_size, void **start, size_t *mapped) {
    size_t size = (min_size + 4095) & ~(size_t)4095;
    *mapped = size;
    void *p = size == 0 ? MAP_FAILED
                        : mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        *start = nullptr;
        return;
    }
    *start = p;
    // Allocated before the lock is taken: the allocation may collect.
    kl_exec_region_t *rec = static_cast<kl_exec_region_t *>(kl_mem_try_alloc(sizeof(kl_exec_region_t)));
    if (rec == nullptr) {
        munmap(p, size);
        *start = nullptr;
        return;
    }
    rec->start = p;
    rec->length = min_size;
    pthread_mutex_lock(&kl_exec_mutex);
    rec->next = kl_exec_head();
    __atomic_store_n(&kl_exec_head(), rec, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&kl_exec_mutex);
}

// Unlinked before it is unmapped: a collection never scans a region that is
// already gone.
void kl_exec_mem_free(void *start, size_t size) {
    pthread_mutex_lock(&kl_exec_mutex);
    kl_exec_region_t *gone = nullptr;
    for (kl_exec_region_t **link = &kl_exec_head(); *link != nullptr; link = &(*link)->next) {
        if ((*link)->start == start) {
            gone = *link;
            __atomic_store_n(link, gone->next, __ATOMIC_RELEASE);
            break;
        }
    }
    pthread_mutex_unlock(&kl_exec_mutex);
    munmap(start, size);
    // Freed outside the lock: the heap mutex comes before it, never after.
    if (gone != nullptr) kl_mem_release(gone);
}

size_t kl_exec_mem_length(const void *start) {
    size_t length = 0;
    pthread_mutex_lock(&kl_exec_mutex);
    for (kl_exec_region_t *r = kl_exec_head(); r != nullptr; r = r->next) {
        if (r->start == start) {
            length = r->length;
            break;
        }
    }
    pthread_mutex_unlock(&kl_exec_mutex);
    return length;
}

void kl_exec_mem_scan() {
    for (kl_exec_region_t *r = __atomic_load_n(&kl_exec_head(), __ATOMIC_ACQUIRE); r != nullptr; r = r->next)
        kl_heap_mark_range(static_cast<void *const *>(r->start), r->length / sizeof(void *));
}

// The exported closure-memory pair of the foreign-function library: the
// writable and the executable address are the same.
extern "C" void *ffi_closure_alloc(size_t size, void **code) {
    size_t mapped;
    kl_exec_mem_alloc(size, code, &mapped);
    return *code;
}

// Closure memory stays mapped and scanned until the process ends.
extern "C" void ffi_closure_free(void *closure) { (void)closure; }

uint32_t kl_port_fat_time_pack(const struct tm *tm) {
    return ((uint32_t)(tm->tm_year - 80) << 25) | ((uint32_t)(tm->tm_mon + 1) << 21) | ((uint32_t)tm->tm_mday << 16) |
           ((uint32_t)tm->tm_hour << 11) | ((uint32_t)tm->tm_min << 5) | ((uint32_t)tm->tm_sec / 2);
}

uint32_t kl_port_fat_time() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return kl_port_fat_time_pack(&tm);
}
