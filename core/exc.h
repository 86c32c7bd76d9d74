// Exception objects and the raise shortcuts.
#pragma once

#include "kelbo.h"

// Built-in exception types.
#define KL_EXC_TYPES(X) \
    X(BaseException) X(SystemExit) X(KeyboardInterrupt) X(GeneratorExit) X(Exception) \
    X(StopIteration) X(StopAsyncIteration) X(ArithmeticError) X(AssertionError) \
    X(AttributeError) X(EOFError) X(ImportError) X(LookupError) X(MemoryError) \
    X(NameError) X(OSError) X(RuntimeError) X(SyntaxError) X(TypeError) X(ValueError) \
    X(OverflowError) X(ZeroDivisionError) X(IndexError) X(KeyError) \
    X(NotImplementedError) X(IndentationError) X(ViperTypeError) X(UnicodeError)
#define KL__DECL_EXC(n) extern const kl_type_t kl_type_##n;
KL_EXC_TYPES(KL__DECL_EXC)
#undef KL__DECL_EXC

extern const kl_exception_t kl_const_generator_exit;

kl_value_t kl_exc_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_exc_make(const kl_type_t *type);
kl_value_t kl_exc_make_text(const kl_type_t *type, const char *text);
kl_value_t kl_exc_make_vfmt(const kl_type_t *type, const char *fmt, va_list ap);
kl_value_t kl_exc_make_fmt(const kl_type_t *type, const char *fmt, ...);
bool kl_exc_type_check(kl_value_t value);
bool kl_exc_instance_check(kl_value_t value);
bool kl_exc_matches(kl_value_t exc, kl_value_t classes);
kl_exception_t *kl_exc_native(kl_value_t exc);
kl_value_t kl_exc_value(kl_value_t exc);
void kl_exc_trace_clear(kl_value_t exc);
void kl_exc_trace_add(kl_value_t exc, kl_qstr_t file, size_t line, kl_qstr_t block);
void kl_exc_trace_get(kl_value_t exc, size_t *n, size_t **storage);
void kl_exc_print(const kl_printer_t *printer, kl_value_t exc, int kind);
void kl_exc_print_trace(const kl_printer_t *printer, kl_value_t exc);
void kl_exc_attribute(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);

// Subclass test over the base slots of type records: true when sub is base or
// derives from it (a base slot holds one type or a tuple of types).
bool kl_type_is_subclass(const kl_type_t *sub, const kl_type_t *base);

// The errno numbers the runtime knows by name, shared with the errno module.
struct kl_errno_entry_t {
    uint16_t number;
    uint16_t name;      // interned-string id
};
constexpr size_t KL_ERRNO_COUNT = 22;
extern const kl_errno_entry_t kl_errno_table[KL_ERRNO_COUNT];
// Interned-string id of an errno name, or 0 when the number has none.
kl_qstr_t kl_errno_name(kl_int_t number);

// Raise shortcuts. Texts may be compressed messages (KL_MSG).
[[noreturn]] void kl_throw(kl_value_t exc);
[[noreturn]] void kl_throw_msg(const kl_type_t *type, const char *text);
[[noreturn]] void kl_throw_fmt(const kl_type_t *type, const char *fmt, ...);
[[noreturn]] void kl_throw_with_arg(const kl_type_t *type, kl_value_t arg);
[[noreturn]] void kl_throw_stop_iteration(kl_value_t value);
[[noreturn]] void kl_throw_os_error(int err);
[[noreturn]] void kl_throw_type_mismatch(kl_value_t value);
[[noreturn]] void kl_throw_value_error(const char *text);
[[noreturn]] void kl_throw_type_error(const char *text);
[[noreturn]] void kl_throw_not_implemented(const char *text);
[[noreturn]] void kl_throw_no_memory(size_t size);
kl_value_t kl_make_throwable(kl_value_t value);
