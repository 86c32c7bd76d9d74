// Fuzz target: any input must load as a compiled file (a unit context and a
// root code record) or raise ValueError or MemoryError, without a crash, an
// overrun or a hang. What was loaded is not run.
#include <cstdint>
#include <cstdio>
#include "compiler/kbc.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/state.h"
#include "port/port.h"
#include "tests/fuzz/fuzz_runtime.h"

namespace {

constexpr size_t kHeapSize = 256u << 20;
kl_qstr_t g_name;

// The layout of the executable-memory list's records: the regions a
// successful load mapped are given back after each input, so that a long
// run does not pile up mappings.
struct exec_region_t {
    void *start;
    size_t length;
    exec_region_t *next;
};

void unmap_newer(kl_value_t head) {
    for (;;) {
        exec_region_t *r = reinterpret_cast<exec_region_t *>(kl_state.roots.exec_regions);
        if (r == nullptr || kl_obj(r) == head) return;
        kl_exec_mem_free(r->start, (r->length + 4095) & ~(size_t)4095);
    }
}

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    kl_guard_t g;
    kl_value_t regions = kl_state.roots.exec_regions;
    if (kl_guard_push(&g) == 0) {
        kl_unit_context_t *ctx = static_cast<kl_unit_context_t *>(kl_mem_alloc_zero(sizeof(kl_unit_context_t)));
        kl_compiled_unit_t unit = {ctx, nullptr};
        kl_kbc_read_buffer(data, size, g_name, &unit);
        if (unit.root == nullptr || !kl_proto_is_code_rec(unit.root) || ctx->qstr_table == nullptr) __builtin_trap();
        kl_guard_pop();
        unmap_newer(regions);
        return;
    }
    unmap_newer(regions);
    const kl_type_t *t = kl_ptr<kl_objhead_t>(g.value)->type;
    if (t != &kl_type_ValueError && t != &kl_type_MemoryError) {
        fprintf(stderr, "unexpected exception: %s\n", kl_qstr_text(t->name));
        __builtin_trap();
    }
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
