// The binding's side of the toolkit's memory: the state record on the
// collected heap, registered in the root word kept for it.
#include "binding/nu_binding.h"
#include "toolkit/core/nu_state.h"
#include "core/gc.h"
#include <string.h>

void nu_font_builtin_setup(void);

void kl_nu_init_gc(void) {
    if (kl_state.roots.toolkit_state != KL_NULL) return;
    void *rec = kl_mem_alloc(sizeof(nu_toolkit_state_t));
    memset(rec, 0, sizeof(nu_toolkit_state_t));
    kl_state.roots.toolkit_state = reinterpret_cast<kl_value_t>(rec);
    nu_font_builtin_setup();
}

static kl_value_t kl_nu_w_init_gc(size_t, const kl_value_t *, const void *) {
    kl_nu_init_gc();
    return KL_NONE;
}

constinit const kl_nu_function_t kl_nu_init_gc_rec = {&kl_nu_function_type, 0, kl_nu_w_init_gc,
                                                      (const void *)&kl_nu_init_gc};

constinit const int32_t kl_nu_style_const_prop_id_inv = 0;
