// Loading of the math library on the first call of one of its functions
// (the stubs: port/libm.S). Every function is looked up at once, in the
// library itself, so each stub calls the very function a link against the
// library would have bound.
#include <dlfcn.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>

#include "port/libm_names.h"

#define KL_LIBM_NAME(name) #name,
static constexpr const char *kl_libm_names[] = {KL_LIBM_FUNCS(KL_LIBM_NAME)};
#undef KL_LIBM_NAME
constexpr size_t KL_LIBM_COUNT = sizeof kl_libm_names / sizeof kl_libm_names[0];

// The functions' addresses, in the order of the names (port/libm.S): the
// stubs' second entries until loaded. Read by the stubs without a lock:
// each word is stored once.
extern "C" {
extern void *kl_libm_fns[KL_LIBM_COUNT];
void kl_libm_load();
}

static pthread_once_t kl_libm_once = PTHREAD_ONCE_INIT;

// The program cannot go on without its math functions: a missing library
// or function ends it with a message, as a failed start would.
static void kl_libm_open() {
    void *lib = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char *why = dlerror();
        fprintf(stderr, "kelbo: cannot load the math library: %s\n", why ? why : "libm.so.6");
        abort();
    }
    for (size_t i = 0; i < KL_LIBM_COUNT; i++) {
        void *f = dlsym(lib, kl_libm_names[i]);
        if (f == nullptr) {
            fprintf(stderr, "kelbo: the math library lacks %s\n", kl_libm_names[i]);
            abort();
        }
        __atomic_store_n(&kl_libm_fns[i], f, __ATOMIC_RELEASE);
    }
}

void kl_libm_load() { pthread_once(&kl_libm_once, kl_libm_open); }
