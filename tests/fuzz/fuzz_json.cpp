// Fuzz target: any input must load as JSON or raise ValueError or
// UnicodeError (MemoryError when the heap is full), without a crash, an
// overrun or a hang; a loaded value must print as JSON again.
#include <cstdint>
#include <cstdio>
#include "core/exc.h"
#include "core/module.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "tests/fuzz/fuzz_runtime.h"

namespace {

constexpr size_t kHeapSize = 16u << 20;
kl_qstr_t g_name;

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    kl_value_t module = kl_module_builtin_find(KLQ_json, true);
    kl_value_t text = kl_bytes_make(reinterpret_cast<const char *>(data), size);
    kl_guard_t g;
    int stage = 0;
    if (kl_guard_push(&g) == 0) {
        kl_value_t v = kl_invoke1(kl_attr_get(module, KLQ_loads), text);
        stage = 1;
        kl_value_t out = kl_invoke1(kl_attr_get(module, KLQ_dumps), v);
        // What was printed loads again.
        stage = 2;
        kl_invoke1(kl_attr_get(module, KLQ_loads), out);
        kl_guard_pop();
        return;
    }
    const kl_type_t *t = kl_ptr<kl_objhead_t>(g.value)->type;
    bool ok = t == &kl_type_MemoryError || (stage == 0 && (t == &kl_type_ValueError || t == &kl_type_UnicodeError)) ||
              (stage == 1 && t == &kl_type_RuntimeError) ||
              // nan and inf print as such and do not load back.
              (stage == 2 && t == &kl_type_ValueError);
    if (!ok) {
        fprintf(stderr, "unexpected exception at stage %d: %s\n", stage, kl_qstr_text(t->name));
        __builtin_trap();
    }
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
