// Dictionaries handed to the input method, which keeps them: each is copied
// into one heap block that holds its entries and its texts, so the block
// alone keeps everything alive (a pointer into the middle of a Python string
// would not keep the string); and the button count of a key map.
#include "binding/nu_binding.h"
#include "core/gc.h"
#include "toolkit/widgets/nu_buttonmatrix.h"
#include "toolkit/widgets/nu_ime_pinyin.h"
#include <string.h>

extern const kl_type_t kl_nu_st_nu_pinyin_dict_t;

// The items of a sized sequence in a heap block (n gets their count); a str
// is refused, a value without a length gives null.
static kl_value_t *kl_nu_seq_items(kl_value_t value, size_t *n, const char *what) {
    const kl_type_t *t = kl_type_of(value);
    if (kl_is_qstr(value) || t == &kl_type_str || t == &kl_type_bytes)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("%s must be a list, not %s"), what, kl_type_name(value));
    kl_value_t len = kl_value_len_opt(value);
    if (len == KL_NULL) return nullptr;
    *n = (size_t)kl_small_get(len);
    kl_value_t *items = static_cast<kl_value_t *>(kl_mem_alloc_zero((*n + 1) * sizeof(kl_value_t)));
    kl_value_t iter = kl_iter_open(value, nullptr);
    size_t i = 0;
    for (kl_value_t item; i < *n && (item = kl_iter_next(iter)) != KL_NULL;) items[i++] = item;
    *n = i;
    return items;
}

static char *kl_nu_copy_text(char *dst, const char *src) {
    size_t len = strlen(src) + 1;
    memcpy(dst, src, len);
    return dst + len;
}

size_t kl_nu_map_button_count(const void *map) {
    const char *const *m = static_cast<const char *const *>(map);
    size_t n = 0;
    for (size_t i = 0; m != nullptr && m[i] != nullptr && m[i][0] != '\0'; i++)
        if (strcmp(m[i], "\n") != 0) n++;
    return n;
}

// ime_pinyin.pinyin_set_dict: a list of pinyin_dict_t references or dicts
// becomes one block of entries closed by the empty entry, with the texts.
static const nu_pinyin_dict_t *kl_nu_seq_to_pinyin_dict(kl_value_t value) {
    if (value == KL_NULL || value == KL_NONE) return nullptr;
    size_t n = 0;
    kl_value_t *items = kl_nu_seq_items(value, &n, "a dictionary");
    if (items == nullptr)
        return static_cast<const nu_pinyin_dict_t *>(kl_nu_struct_data_of(value, &kl_nu_st_nu_pinyin_dict_t));
    nu_pinyin_dict_t *recs = static_cast<nu_pinyin_dict_t *>(kl_mem_alloc_zero((n + 1) * sizeof(nu_pinyin_dict_t)));
    size_t bytes = 0;
    for (size_t i = 0; i < n; i++) {
        kl_nu_struct_copy_in(items[i], &kl_nu_st_nu_pinyin_dict_t, &recs[i], sizeof recs[i]);
        if (recs[i].py != nullptr) bytes += strlen(recs[i].py) + 1;
        if (recs[i].py_mb != nullptr) bytes += strlen(recs[i].py_mb) + 1;
    }
    nu_pinyin_dict_t *block =
        static_cast<nu_pinyin_dict_t *>(kl_mem_alloc_zero((n + 1) * sizeof(nu_pinyin_dict_t) + bytes));
    char *text = reinterpret_cast<char *>(block + n + 1);
    for (size_t i = 0; i < n; i++) {
        if (recs[i].py != nullptr) {
            block[i].py = text;
            text = kl_nu_copy_text(text, recs[i].py);
        }
        if (recs[i].py_mb != nullptr) {
            block[i].py_mb = text;
            text = kl_nu_copy_text(text, recs[i].py_mb);
        }
    }
    return block;
}

static kl_value_t kl_nu_w_ime_pinyin_set_dict(size_t, const kl_value_t *args, const void *) {
    const nu_pinyin_dict_t *dict = kl_nu_seq_to_pinyin_dict(args[1]);
    nu_obj_t *obj = kl_nu_wrapper_to_obj(args[0]);
    nu_ime_pinyin_pinyin_set_dict(obj, dict);
    return KL_NONE;
}

extern const kl_nu_function_t kl_nu_ime_pinyin_set_dict_rec;
constinit const kl_nu_function_t kl_nu_ime_pinyin_set_dict_rec = {&kl_nu_method_type, 2, kl_nu_w_ime_pinyin_set_dict,
                                                                 (const void *)&nu_ime_pinyin_pinyin_set_dict};
