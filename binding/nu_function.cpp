// Binding function objects: the call slot and the buffer slot shared by the
// plain and the self-binding function types.
#include "binding/nu_binding.h"
#include "toolkit/core/nu_state.h"

void nu_init(void);
bool nu_is_initialized(void);

// Before nuzo.init() the toolkit has no state record to work on: only the
// start, the query and the state record's set-up may run.
[[gnu::cold]] static void kl_nu_check_started(const kl_nu_function_t *f) {
    if (f->function == nullptr) kl_throw_not_implemented(KL_MSG("this toolkit function is not built yet"));
    if (f->function == (const void *)&nu_init || f->function == (const void *)&nu_is_initialized ||
        f->function == (const void *)&kl_nu_init_gc)
        return;
    kl_throw_msg(&kl_type_RuntimeError, KL_MSG("the toolkit is not started: call nuzo.init() first"));
}

// The call with every check: a wrong count or a keyword, a toolkit not yet
// started, a function not built.
[[gnu::noinline, gnu::cold]] static kl_value_t kl_nu_function_call_checked(const kl_nu_function_t *f, size_t n_args,
                                                                          size_t n_kw, const kl_value_t *args) {
    if (n_kw != 0 || n_args != f->n_args) kl_args_check(n_args, n_kw, kl_argsig(f->n_args, f->n_args, false));
    if (kl_state.roots.toolkit_state == KL_NULL || !NU_STATE->inited || f->function == nullptr)
        kl_nu_check_started(f);
    return f->wrapper(n_args, args, f->function);
}

kl_value_t kl_nu_function_call(kl_value_t self, size_t n_args, size_t n_kw, const kl_value_t *args) {
    const kl_nu_function_t *f = kl_ptr<const kl_nu_function_t>(self);
    // The usual call passes every check and goes straight to the wrapper.
    if (__builtin_expect(n_kw == 0 && n_args == f->n_args && kl_state.roots.toolkit_state != KL_NULL &&
                             NU_STATE->inited && f->function != nullptr,
                         1))
        return f->wrapper(n_args, args, f->function);
    return kl_nu_function_call_checked(f, n_args, n_kw, args);
}

// A function object stands for its C function pointer wherever a buffer is
// taken: the view shows the record's function field. The records are
// constant data, so a view for writing is refused.
int kl_nu_function_get_buffer(kl_value_t self, kl_bufview_t *view, unsigned flags) {
    if (flags & KL_VIEW_WRITE) return 1;
    kl_nu_function_t *f = kl_ptr<kl_nu_function_t>(self);
    view->buf = &f->function;
    view->len = sizeof f->function;
    view->typecode = 1;
    return 0;
}

KL_TYPE(kl_nu_function_type, KLQ_function, KL_TF_NATIVE_FUNC, (call, kl_nu_function_call),
        (get_buffer, kl_nu_function_get_buffer));
KL_TYPE(kl_nu_method_type, KLQ_function, KL_TF_NATIVE_FUNC | KL_TF_METHOD_BINDS, (call, kl_nu_function_call),
        (get_buffer, kl_nu_function_get_buffer));
