// Loading of the math library on the first call of one of its functions
// (the stubs: port/libm.S). Each function is looked up by its own first
// call, in the library itself, so each stub calls the very function a link
// against the library would have bound, and a program pays only for the
// functions it uses, as the loader's lazy binding did.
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
// stubs' second entries until looked up. Read by the stubs without a lock:
// a word only ever changes to the function's address.
extern "C" {
extern void *kl_libm_fns[KL_LIBM_COUNT];
void *kl_libm_resolve(size_t index);
}

static pthread_once_t kl_libm_once = PTHREAD_ONCE_INIT;
static void *kl_libm_lib;

// The program cannot go on without its math functions: a missing library
// or function ends it with a message, as a failed start would.
static void kl_libm_open() {
    kl_libm_lib = dlopen("libm.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (kl_libm_lib == nullptr) {
        const char *why = dlerror();
        fprintf(stderr, "kelbo: cannot load the math library: %s\n", why ? why : "libm.so.6");
        abort();
    }
}

// The address of function `index`, stored for the stub's later calls. Two
// threads may both look one up; they store the same address.
void *kl_libm_resolve(size_t index) {
    pthread_once(&kl_libm_once, kl_libm_open);
    void *f = dlsym(kl_libm_lib, kl_libm_names[index]);
    if (f == nullptr) {
        fprintf(stderr, "kelbo: the math library lacks %s\n", kl_libm_names[index]);
        abort();
    }
    __atomic_store_n(&kl_libm_fns[index], f, __ATOMIC_RELEASE);
    return f;
}
