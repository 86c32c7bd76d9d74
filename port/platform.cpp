// The platform module: fixed identification texts of this build.
#include "core/func.h"
#include "core/module.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/str.h"

// Arrays rather than pointers, so that sizeof yields the text length while compiling: "GCC 13.2.0"
// occupies 11 bytes, and the functions subtract 1 for the NUL.
static constexpr char kl_platform_text[] = "Linux-1.23.0-x86_64--with-glibc2.39";
static constexpr char kl_platform_compiler[] = "GCC 13.2.0";

static kl_value_t kl_platform_platform(size_t, const kl_value_t *) {
    return kl_str_make(kl_platform_text, sizeof(kl_platform_text) - 1);
}

static kl_value_t kl_platform_python_compiler() {
    return kl_str_make(kl_platform_compiler, sizeof(kl_platform_compiler) - 1);
}

// The lengths 5 and 4 are written by hand and must change with the literals. The version repeats
// the end of kl_platform_text, so the two have to be kept in step.
static kl_value_t kl_platform_libc_ver(size_t, const kl_value_t *) {
    kl_value_t items[2] = {kl_str_make("glibc", 5), kl_str_make("2.39", 4)};
    return kl_tuple_make(2, items);
}

// Positional arguments are accepted so that calls passing options still work; the functions ignore
// them.
KL_CFUNC_VAR(kl_platform_platform_obj, 0, KL_ARGS_MAX_POS, kl_platform_platform);
KL_CFUNC_0(kl_platform_python_compiler_obj, kl_platform_python_compiler);
KL_CFUNC_VAR(kl_platform_libc_ver_obj, 0, KL_ARGS_MAX_POS, kl_platform_libc_ver);

static constinit const kl_hashmap_slot_t kl_module_platform_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_platform)},
    KL_MEMBER(KLQ_platform, kl_platform_platform_obj),
    KL_MEMBER(KLQ_python_compiler, kl_platform_python_compiler_obj),
    KL_MEMBER(KLQ_libc_ver, kl_platform_libc_ver_obj),
};
extern const kl_module_t kl_module_platform;
KL_MODULE(kl_module_platform, kl_module_platform_table);
