// Arrays the toolkit keeps, built from a script's sequences: texts for
// parameters such as a button matrix's map or a calendar's day names, and
// image sources such as an animated image's frames. Each is the C pointers,
// a NULL entry that ends the array whatever the script's list holds, and the
// items themselves. A text is passed as one the toolkit may keep on its own
// (kl_nu_str_keep): the toolkit may copy pointers out of the array, and the
// collector keeps a block only for a pointer to its start.
#include "binding/nu_binding.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/obj.h"
#include "core/runtime.h"

// n pointers that conv makes of the items, the NULL entry, then the n items;
// at least `need` items. A value without a length gives its pointer.
template <typename C>
static void **kl_nu_seq_to_ptr_array(kl_value_t value, size_t need, C conv) {
    kl_value_t len = kl_value_len_opt(value);
    if (len == KL_NULL) return static_cast<void **>(kl_nu_value_to_pointer(value));
    size_t n = (size_t)kl_small_get(len);
    if (n < need) kl_throw_fmt(&kl_type_ValueError, KL_MSG("%u texts are needed"), (unsigned)need);
    if (n > (SIZE_MAX / sizeof(void *) - 1) / 2) kl_throw_no_memory(SIZE_MAX);
    void **ptrs = static_cast<void **>(kl_mem_alloc_zero((2 * n + 1) * sizeof(void *)));
    kl_value_t *items = reinterpret_cast<kl_value_t *>(ptrs + n + 1);
    kl_value_t iter = kl_iter_open(value, nullptr);
    for (size_t i = 0; i < n; i++) {
        kl_value_t item = kl_iter_next(iter);
        if (item == KL_NULL) break;
        ptrs[i] = conv(item);
        items[i] = item;
    }
    return ptrs;
}

static bool kl_nu_is_text(kl_value_t v) {
    return kl_is_qstr(v) || kl_type_of(v) == &kl_type_str || kl_type_of(v) == &kl_type_bytes;
}

const char **kl_nu_seq_to_str_run(kl_value_t value, size_t need) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    if (kl_nu_is_text_or_buffer(value)) return static_cast<const char **>(kl_nu_value_to_pointer(value));
    // A None ends a list that may end early (need 0): its NULL entry is the
    // end the toolkit looks for. A run that must hold `need` texts takes no None.
    void **ptrs = kl_nu_seq_to_ptr_array(value, need, [need](kl_value_t item) -> void * {
        if (item == KL_NONE && need == 0) return nullptr;
        if (!kl_nu_is_text(item))
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert %s to a C string"), kl_type_name(item));
        return const_cast<char *>(kl_nu_str_keep(item));
    });
    return const_cast<const char **>(reinterpret_cast<char **>(ptrs));
}

const void **kl_nu_seq_to_src_array(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    if (kl_nu_is_text(value)) kl_throw_value_error(KL_MSG("image sources come as a sequence of sources"));
    void **ptrs = kl_nu_seq_to_ptr_array(value, 0, [](kl_value_t item) -> void * {
        if (item == KL_NONE) kl_throw_value_error(KL_MSG("an image source list holds no None"));
        kl_nu_check_image_src(item);
        return kl_nu_value_to_pointer(item);
    });
    return const_cast<const void **>(ptrs);
}
