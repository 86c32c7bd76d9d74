// Fuzz target: any pattern over any subject must compile, match, search,
// split and substitute, or raise one of the exceptions the re module may
// raise, without a crash, an overrun or a hang. The first byte says where
// the pattern ends; pattern and subject run as bytes, and as str when both
// are valid UTF-8.
#include <cstdint>
#include <cstdio>
#include "core/exc.h"
#include "core/module.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "tests/fuzz/fuzz_runtime.h"

namespace {

constexpr size_t kHeapSize = 16u << 20;
kl_qstr_t g_name;

bool allowed(kl_value_t exc) {
    const kl_type_t *t = kl_ptr<kl_objhead_t>(exc)->type;
    return t == &kl_type_ValueError || t == &kl_type_RuntimeError || t == &kl_type_MemoryError ||
           t == &kl_type_UnicodeError || t == &kl_type_IndexError || t == &kl_type_NotImplementedError;
}

// One call of the module; false when it raised (an allowed exception).
__attribute__((noinline)) bool call(kl_value_t fun, size_t n, const kl_value_t *args, kl_value_t *out) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        *out = kl_invoke(fun, n, 0, args);
        kl_guard_pop();
        return true;
    }
    if (!allowed(g.value)) {
        fprintf(stderr, "unexpected exception: %s\n", kl_qstr_text(kl_ptr<kl_objhead_t>(g.value)->type->name));
        __builtin_trap();
    }
    return false;
}

void run_text(kl_value_t module, kl_value_t pattern, kl_value_t subject, kl_value_t repl) {
    kl_value_t re, r;
    kl_value_t args[3] = {pattern};
    if (!call(kl_attr_get(module, KLQ_compile), 1, args, &re)) return;
    args[0] = re;
    args[1] = subject;
    for (kl_qstr_t name : {KLQ_match, KLQ_search}) {
        if (call(kl_attr_get(module, name), 2, args, &r) && r != KL_NONE) {
            kl_value_t g[1] = {kl_small(0)};
            call(kl_attr_get(r, KLQ_group), 1, g, &r);
        }
    }
    call(kl_attr_get(re, KLQ_split), 1, args + 1, &r);
    kl_value_t sub_args[3] = {re, repl, subject};
    call(kl_attr_get(module, KLQ_sub), 3, sub_args, &r);
}

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    if (size == 0) return;
    size_t split = 1 + (size - 1) * data[0] / 256;
    const char *p = reinterpret_cast<const char *>(data + 1);
    size_t plen = split - 1, slen = size - split;
    kl_value_t module = kl_module_builtin_find(KLQ_re, true);
    run_text(module, kl_bytes_make(p, plen), kl_bytes_make(p + plen, slen), kl_bytes_make("<\\1\\g<0>>", 9));
    if (kl_utf8_is_valid(data + 1, plen) && kl_utf8_is_valid(data + split, slen))
        run_text(module, kl_str_make(p, plen), kl_str_make(p + plen, slen), kl_str_make("[\\0]", 4));
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
