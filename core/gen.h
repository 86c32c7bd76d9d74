// Generator functions and generator objects.
#pragma once

#include "kelbo.h"
#include "func.h"
#include "vm.h"

// A generator: its pending exception or running marker, then the frame it
// runs in (state words and exception entries follow the frame's header).
// The marker is None when not running with nothing pending, null while
// running, and the pending exception otherwise.
struct kl_gen_instance_t {
    kl_objhead_t base;
    kl_value_t pend_exc;
    kl_frame_t frame;       // ip null once finished
};
static_assert(offsetof(kl_gen_instance_t, frame) == 16);

// Generator-function types (bytecode and native; both records are
// kl_bcfunc_t) and the generator type.
extern const kl_type_t kl_type_gen_bcfunc, kl_type_gen_native, kl_type_gen_instance;

kl_value_t kl_gen_bcfunc_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_gen_native_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);

// Resumes the generator with a value to send (None to start it) or an
// exception to throw in (or null). Returns KL_RESUME_RETURNED,
// KL_RESUME_YIELDED or KL_RESUME_RAISED with the value, yielded value or
// exception in *out.
int kl_gen_resume(kl_value_t gen, kl_value_t send, kl_value_t throw_value, kl_value_t *out);
// The same, as a value: the yielded value; a raised exception is raised; a
// return raises StopIteration with the value when raise_stop, and otherwise
// sets the thread's end-of-iteration value and gives null.
kl_value_t kl_gen_resume_and_raise(kl_value_t gen, kl_value_t send, kl_value_t throw_value, bool raise_stop);
// The iterate slot of generators.
kl_value_t kl_gen_next(kl_value_t gen);
