// Arrays of texts for parameters such as a button matrix's map: the C
// pointers, a NULL entry that ends the array whatever the script's list
// holds, and the items themselves, which keep the texts alive while the
// toolkit keeps the array.
#include "binding/nu_binding.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/obj.h"
#include "core/runtime.h"

const char **kl_nu_seq_to_str_array(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    kl_value_t len = kl_value_len_opt(value);
    if (len == KL_NULL) return static_cast<const char **>(kl_nu_value_to_pointer(value));
    size_t n = (size_t)kl_small_get(len);
    if (n > (SIZE_MAX / sizeof(void *) - 1) / 2) kl_throw_no_memory(SIZE_MAX);
    // n text pointers, the NULL entry, then the n items.
    const char **ptrs = static_cast<const char **>(kl_mem_alloc_zero((2 * n + 1) * sizeof(void *)));
    kl_value_t *items = reinterpret_cast<kl_value_t *>(ptrs + n + 1);
    kl_value_t iter = kl_iter_open(value, nullptr);
    for (size_t i = 0; i < n; i++) {
        kl_value_t item = kl_iter_next(iter);
        if (item == KL_NULL) break;
        ptrs[i] = kl_nu_str_to_c(item);
        items[i] = item;
    }
    return ptrs;
}
