// Null-terminated lists of texts and of image sources built from a script's
// sequences: one heap block each, the pointers first, then the copied texts.
#include "binding/nu_binding.h"
#include "core/gc.h"
#include "core/containers.h"
#include "core/obj.h"
#include <string.h>

static bool kl_nu_is_text(kl_value_t v) {
    return kl_is_qstr(v) || kl_type_of(v) == &kl_type_str || kl_type_of(v) == &kl_type_bytes;
}

// The entries of a sequence as a new list.
static kl_value_t kl_nu_entries(kl_value_t value) {
    kl_value_t items = kl_list_new(0);
    kl_list_extend_iter(items, value);
    return items;
}

// The list: n pointers and a null, the texts of the entries that are texts
// copied behind them; `entry` checks every entry and gives the pointers of
// those that are not texts.
template <typename E>
static void **kl_nu_seq_to_list(kl_value_t value, E entry) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    if (kl_nu_is_text(value) || kl_value_len_opt(value) == KL_NULL)
        kl_throw_value_error(KL_MSG("a list must be a sequence of entries"));
    kl_value_t items = kl_nu_entries(value);    // held while the block is filled
    size_t n;
    kl_value_t *item;
    kl_list_items(items, &n, &item);
    size_t bytes = (n + 1) * sizeof(void *);
    for (size_t i = 0; i < n; i++) {
        void *p = entry(item[i]);
        if (p != nullptr || !kl_nu_is_text(item[i])) continue;
        size_t l;
        kl_str_data(item[i], &l);
        bytes += l + 1;
    }
    void **list = static_cast<void **>(kl_mem_alloc_zero(bytes));
    char *text = reinterpret_cast<char *>(list + n + 1);
    for (size_t i = 0; i < n; i++) {
        if (kl_nu_is_text(item[i])) {
            size_t l;
            const uint8_t *d = kl_str_data(item[i], &l);
            memcpy(text, d, l);
            list[i] = text;
            text += l + 1;
        } else {
            list[i] = entry(item[i]);
        }
    }
    return list;
}

const char **kl_nu_seq_to_text_list(kl_value_t value) {
    void **list = kl_nu_seq_to_list(value, [](kl_value_t v) -> void * {
        if (!kl_nu_is_text(v)) kl_throw_value_error(KL_MSG("a text list holds only texts"));
        return nullptr;
    });
    return const_cast<const char **>(reinterpret_cast<char **>(list));
}

const void **kl_nu_seq_to_src_list(kl_value_t value) {
    void **list = kl_nu_seq_to_list(value, [](kl_value_t v) -> void * {
        if (v == KL_NONE) kl_throw_value_error(KL_MSG("an image source list holds no None"));
        kl_nu_check_image_src(v);
        return kl_nu_is_text(v) ? nullptr : kl_nu_value_to_pointer(v);
    });
    return const_cast<const void **>(list);
}
