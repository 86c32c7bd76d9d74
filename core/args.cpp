// Argument checking and parsing for built-in functions: the count check
// behind every built-in function record and the table-driven parser of
// positional and keyword arguments.
#include "core/exc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/qstr.h"
#include "core/runtime.h"

// Checks the arguments of built-in functions and converts them, raising TypeError when they do not
// fit. kl_args_check only compares counts with a packed signature, while kl_args_parse walks a
// table of specs and fills one output per spec. kl_args_parse_kwarray presents a flat argument
// array to that same parser as a map.
void kl_args_check(size_t n_pos, size_t n_kw, kl_argsig_t sig) {
    // Bit 0 allows keywords, the next 16 bits are the maximum and the rest the minimum. For 131076
    // the minimum is 1, the maximum 2 and keywords are refused.
    size_t min = sig >> 17;
    size_t max = (sig >> 1) & 0xFFFF;
    if (n_kw != 0 && !(sig & 1)) kl_throw_type_error(KL_MSG("function doesn't take keyword arguments"));
    if (min == max) {
        if (n_pos != min)
            kl_throw_fmt(&kl_type_TypeError, KL_MSG("function takes %lu positional arguments but %lu were given"),
                         (unsigned long)min, (unsigned long)n_pos);
    } else if (n_pos < min) {
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("function missing %lu required positional arguments"),
                     (unsigned long)(min - n_pos));
    } else if (n_pos > max) {
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("function expected at most %lu arguments, got %lu"),
                     (unsigned long)max, (unsigned long)n_pos);
    }
}

void kl_args_parse(size_t n_pos, const kl_value_t *pos, kl_hashmap_t *kw, size_t n_specs,
                   const kl_argspec_t *specs, kl_argval_t *out) {
    size_t used_pos = 0, used_kw = 0;
    for (size_t i = 0; i < n_specs; i++) {
        const kl_argspec_t *spec = &specs[i];
        kl_value_t value;
        if (i < n_pos) {
            // Positionals fill the specs from the front, so one that reaches a keyword-only spec
            // is already too many.
            if (spec->flags & KL_ARG_KW_ONLY) kl_throw_type_error(KL_MSG("extra positional arguments given"));
            value = pos[i];
            used_pos++;
        } else {
            kl_hashmap_slot_t *slot =
                kw != nullptr ? kl_hashmap_find(kw, kl_qstr_value(spec->name), KL_SEEK_FIND) : nullptr;
            if (slot == nullptr) {
                if (spec->flags & KL_ARG_REQUIRED)
                    kl_throw_fmt(&kl_type_TypeError, KL_MSG("'%s' argument required"), kl_qstr_text(spec->name));
                out[i].v = spec->def.v;     // already in the target form
                continue;
            }
            value = slot->value;
            used_kw++;
        }
        switch (spec->kind) {
            case KL_ARG_BOOL:
                out[i].v = 0;
                out[i].b = kl_value_truth(value);
                break;
            case KL_ARG_INT: out[i].i = kl_value_to_int(value); break;
            default: out[i].v = value; break;
        }
    }
    if (used_pos < n_pos) kl_throw_type_error(KL_MSG("extra positional arguments given"));
    // Counting is enough to find bad keywords. An unknown name is never looked up, and neither is
    // one whose spec a positional already filled, so used_kw falls short of the map's count.
    if (kw != nullptr && used_kw < kl_hashmap_used(kw)) kl_throw_type_error(KL_MSG("extra keyword arguments given"));
}

// The (name, value) pairs after the positionals have the layout of map
// slots, so a fixed map views them in place.
void kl_args_parse_kwarray(size_t n_pos, size_t n_kw, const kl_value_t *args, size_t n_specs,
                           const kl_argspec_t *specs, kl_argval_t *out) {
    kl_hashmap_t kw;
    // Nothing is copied: the map reads the caller's array, which must stay in place until parsing
    // is done.
    kl_hashmap_setup_fixed(&kw, n_kw, reinterpret_cast<const kl_hashmap_slot_t *>(args + n_pos));
    kl_args_parse(n_pos, args, &kw, n_specs, specs, out);
}

void kl_args_kw_unsupported() {
    kl_throw_not_implemented(KL_MSG("keyword arguments not implemented - use normal args instead"));
}
