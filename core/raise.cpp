// The shortcuts that build an exception and raise it in one step.
#include "exc.h"
#include "msg.h"
#include "nlr.h"
#include "obj.h"

void kl_throw(kl_value_t exc) { kl_unwind(exc); }

void kl_throw_msg(const kl_type_t *type, const char *text) {
    kl_unwind(text == nullptr ? kl_exc_make(type) : kl_exc_make_text(type, text));
}

void kl_throw_fmt(const kl_type_t *type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kl_value_t exc = kl_exc_make_vfmt(type, fmt, ap);
    va_end(ap);
    kl_unwind(exc);
}

void kl_throw_with_arg(const kl_type_t *type, kl_value_t arg) {
    kl_unwind(kl_exc_construct(type, 1, 0, &arg));
}

void kl_throw_stop_iteration(kl_value_t value) {
    if (value == KL_NULL) kl_unwind(kl_exc_make(&kl_type_StopIteration));
    kl_throw_with_arg(&kl_type_StopIteration, value);
}

void kl_throw_os_error(int err) { kl_throw_with_arg(&kl_type_OSError, kl_small(err)); }

void kl_throw_type_mismatch(kl_value_t value) {
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert %s to int"), kl_type_name(value));
}

void kl_throw_value_error(const char *text) { kl_throw_msg(&kl_type_ValueError, text); }
void kl_throw_type_error(const char *text) { kl_throw_msg(&kl_type_TypeError, text); }
void kl_throw_not_implemented(const char *text) { kl_throw_msg(&kl_type_NotImplementedError, text); }

void kl_throw_no_memory(size_t size) {
    kl_thread_ctx_t *ctx = kl_ctx();
    if (ctx != nullptr && ctx->heap_lock_depth != 0) {
        kl_throw_msg(&kl_type_MemoryError, KL_MSG("memory allocation failed, heap is locked"));
    }
    kl_throw_fmt(&kl_type_MemoryError, KL_MSG("memory allocation failed, allocating %lu bytes"),
                 (unsigned long)size);
}

// The operand of raise: a class is instantiated without arguments, an
// instance is used as it is, and anything else becomes (not raises) a
// TypeError.
kl_value_t kl_make_throwable(kl_value_t value) {
    if (kl_exc_type_check(value)) {
        // Calling the class goes through its construct slot until calls of
        // type objects exist.
        const kl_type_t *type = kl_ptr<const kl_type_t>(value);
        return KL_TYPE_SLOT(type, construct)(type, 0, 0, nullptr);
    }
    if (kl_exc_instance_check(value)) return value;
    return kl_exc_make_text(&kl_type_TypeError, KL_MSG("exceptions must derive from BaseException"));
}
