// The nuzo binding: function records over toolkit C functions, the call
// slot that checks their argument count, and the tables generated from the
// toolkit's headers (tools/gen_nuzo.py).
#pragma once

#include "core/kelbo.h"
#include "core/exc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"

struct kl_nu_function_t;
// Converts args[0 .. n_args - 1] to the C parameters of function, calls it
// and converts its result. One wrapper serves every C function of its
// signature.
typedef kl_value_t (*kl_nu_call_wrapper)(size_t n_args, const kl_value_t *args, const void *function);

// A constant record per bound toolkit function (four words).
struct kl_nu_function_t {
    const kl_type_t *type;
    size_t n_args;
    kl_nu_call_wrapper wrapper;
    const void *function;
};
static_assert(sizeof(kl_nu_function_t) == 32);

extern const kl_type_t kl_nu_function_type;
extern const kl_type_t kl_nu_method_type;

kl_value_t kl_nu_function_call(kl_value_t self, size_t n_args, size_t n_kw, const kl_value_t *args);
int kl_nu_function_get_buffer(kl_value_t self, kl_bufview_t *view, unsigned flags);

// Entries of the module table written by hand (added after the generated
// ones).
#define KL_NUZO_HANDWRITTEN_MEMBERS
