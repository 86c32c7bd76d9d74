// The lcd_utils module: a linear range mapping in single precision, and the
// conversion between a single-precision float and its 32-bit pattern.
#include "core/func.h"
#include "core/module.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include <string.h>

static bool kl_lcd_is_float(kl_value_t v) { return kl_is_obj(v) && kl_type_of(v) == &kl_type_float; }

static float kl_lcd_to_single(kl_value_t v) {
    if (kl_lcd_is_float(v)) return (float)kl_ptr<kl_boxed_float_t>(v)->value;
    return (float)kl_value_to_int(v);
}

static constinit const kl_argspec_t kl_lcd_remap_specs[] = {
    {KLQ_value, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_old_min, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_old_max, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_new_min, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_new_max, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
};

static kl_value_t kl_lcd_remap(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[5];
    kl_args_parse(n, args, kw, 5, kl_lcd_remap_specs, a);
    bool any_float = false;
    float f[5];
    for (int i = 0; i < 5; i++) {
        any_float |= kl_lcd_is_float(a[i].v);
        f[i] = kl_lcd_to_single(a[i].v);
    }
    // Every step rounds to single precision.
    float d = f[0] - f[1];
    float span = f[4] - f[3];
    float prod = d * span;
    float q = prod / (f[2] - f[1]);
    float r = q + f[3];
    if (any_float) return kl_float_box((double)r);
    // Truncation toward zero; what lies outside the 32-bit range (and NaN)
    // gives the pattern of the smallest value, as the processor's own
    // conversion does.
    int32_t i = (r >= -2147483648.0f && r < 2147483648.0f) ? (int32_t)r : INT32_MIN;
    return kl_int_from_word(i);
}

static kl_value_t kl_lcd_int_float_converter(kl_value_t v) {
    if (kl_lcd_is_float(v)) {
        float f = (float)kl_ptr<kl_boxed_float_t>(v)->value;
        uint32_t bits;
        memcpy(&bits, &f, 4);
        return kl_int_from_uword(bits);
    }
    uint32_t bits = (uint32_t)kl_value_to_int(v);
    float f;
    memcpy(&f, &bits, 4);
    return kl_float_box((double)f);
}

static KL_CFUNC_VAR(kl_lcd_remap_obj, 0, 5, kl_lcd_remap);
static KL_CFUNC_1(kl_lcd_int_float_converter_obj, kl_lcd_int_float_converter);

static constinit const kl_hashmap_slot_t kl_module_lcd_utils_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_lcd_utils)},
    KL_MEMBER(KLQ_remap, kl_lcd_remap_obj),
    KL_MEMBER(KLQ_int_float_converter, kl_lcd_int_float_converter_obj),
};
extern const kl_module_t kl_module_lcd_utils;
KL_MODULE(kl_module_lcd_utils, kl_module_lcd_utils_table);
