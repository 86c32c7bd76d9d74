// Unit-test entry: the tests run inside a live runtime on an 8 MiB heap,
// like the interpreter itself.
#include <gtest/gtest.h>
#include <cstdlib>
#include "core/gc.h"
#include "port/port.h"

int main(int argc, char **argv) {
    kl_threads_setup();
    int top;
    kl_cstack_mark(&top);
    size_t size = 8388608;
    void *heap = malloc(size);
    kl_heap_init(heap, (char *)heap + size);
    kl_runtime_init();
    kl_port_mount_root();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
