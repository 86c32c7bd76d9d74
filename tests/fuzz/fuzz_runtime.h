// Entry points shared by the fuzz targets: the runtime is set up once on a
// heap of the given size, the source name is interned into `name_var`, and
// each input runs through `run_fn` with the stack top marked at its frame so
// the collector scans the frames below it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include "core/gc.h"
#include "core/qstr.h"
#include "port/port.h"

#define KL_FUZZ_TARGET(heap_size, name_var, run_fn)                               \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {                 \
        kl_threads_setup();                                                        \
        int top;                                                                   \
        kl_cstack_mark(&top);                                                      \
        void *heap = malloc(heap_size);                                            \
        kl_heap_init(heap, static_cast<char *>(heap) + (heap_size));               \
        kl_runtime_init();                                                         \
        name_var = kl_qstr_intern_cstr("<fuzz>");                                  \
        return 0;                                                                  \
    }                                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {      \
        int top;                                                                   \
        kl_cstack_mark(&top);                                                      \
        run_fn(data, size);                                                        \
        return 0;                                                                  \
    }
