// Helpers shared by the unit tests.
#pragma once

#include "core/kelbo.h"
#include "core/nlr.h"
#include "core/obj.h"

// Runs f under a guard; the exception it raised, or null when it returned.
template <typename F>
kl_value_t raised_by(F f) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        f();
        kl_guard_pop();
        return KL_NULL;
    }
    return g.value;
}

inline const kl_type_t *raised_type(kl_value_t exc) { return exc == KL_NULL ? nullptr : kl_type_of(exc); }
