// The sys module: interpreter facts, the standard streams, the loaded
// modules, exit and exception functions, and the three attributes kept in the
// runtime state (path, ps1, ps2).
#include "core/exc.h"
#include "core/func.h"
#include "core/iter.h"
#include "core/module.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"
#include "core/stream.h"

// Parts built elsewhere, referred to weakly: a missing one leaves its entry
// absent.
extern kl_posixfile_obj_t kl_sys_stdin_obj __attribute__((weak));
extern kl_posixfile_obj_t kl_sys_stdout_obj __attribute__((weak));
extern kl_posixfile_obj_t kl_sys_stderr_obj __attribute__((weak));
extern const kl_type_t kl_type_attrtuple __attribute__((weak));

namespace {

// A constant str over a literal (the hash is computed when asked for).
template <size_t N>
constexpr kl_heapstr_t const_str(const uint8_t (&text)[N]) {
    return {{&kl_type_str}, 0, N - 1, text};
}

// A constant tuple of N items; `fields` makes it an attribute tuple.
template <size_t N>
struct const_tuple_t {
    kl_objhead_t base;
    size_t len;
    kl_value_t items[N];
    const kl_qstr_t *fields;
};

constinit const uint8_t version_text[] = "3.4.0; NUZO Kelbo 1.23.0 on 2024-09-08";
constinit const uint8_t machine_text[] = "linux [GCC 13.2.0] version";
constinit const kl_heapstr_t version_str = const_str(version_text);
constinit const kl_heapstr_t machine_str = const_str(machine_text);

constinit const const_tuple_t<3> version_info = {{&kl_type_tuple}, 3, {kl_small(3), kl_small(4), kl_small(0)}, nullptr};
constinit const const_tuple_t<4> impl_version = {
    {&kl_type_tuple}, 4, {kl_small(1), kl_small(23), kl_small(0), kl_qstr_value(KLQ_)}, nullptr};

// Compiled-bytecode file version 6, sub-version 3 in bits 8-9, architecture
// x86-64 (2) from bit 10.
constexpr kl_int_t kbc_version = 6 | (3 << 8) | (2 << 10);
static_assert(kbc_version == 2822);

constinit const kl_qstr_t impl_fields[] = {KLQ_name, KLQ_version, KLQ__machine, KLQ__kbc};
constinit const const_tuple_t<4> implementation = {
    {&kl_type_attrtuple},
    4,
    {kl_qstr_value(KLQ_kelbo), (kl_value_t)&impl_version, (kl_value_t)&machine_str, kl_small(kbc_version)},
    impl_fields};

// 2^63 - 1 does not fit a small integer: a constant int object whose
// number has four fixed 16-bit digits, least significant first.
struct const_bigint_t {
    kl_objhead_t base;
    size_t word0;           // bit 0 negative, bit 1 fixed digits, capacity from bit 2
    size_t len;
    const uint16_t *dig;
};
constinit const uint16_t maxsize_digits[4] = {0xffff, 0xffff, 0xffff, 0x7fff};
constinit const const_bigint_t maxsize = {{&kl_type_int}, (4 << 2) | 2, 4, maxsize_digits};

// Writes printed text through the stream protocol of the file object.
void stream_printer_write(void *data, const char *str, size_t len) {
    kl_stream_write(reinterpret_cast<kl_value_t>(data), str, len);
}

// The settable attributes, in the order of their runtime-state words.
constinit const uint16_t dynamic_keys[] = {KLQ_path, KLQ_ps1, KLQ_ps2, 0};

}  // namespace

// ---------------------------------------------------------------------------
// Functions

kl_value_t kl_sys_exit(size_t n_args, const kl_value_t *args) {
    kl_throw(kl_exc_construct(&kl_type_SystemExit, n_args, 0, args));
}

kl_value_t kl_sys_atexit(kl_value_t func) {
    kl_value_t previous = kl_state.roots.sys_exitfunc;
    kl_state.roots.sys_exitfunc = func;
    return previous;
}

kl_value_t kl_sys_exc_info() {
    kl_value_t exc = kl_state.roots.vm_cur_exc;
    kl_value_t items[3] = {KL_NONE, KL_NONE, KL_NONE};
    if (exc != KL_NULL && exc != KL_NONE) {
        items[0] = kl_obj(kl_type_of(exc));
        items[1] = exc;
    }
    return kl_tuple_make(3, items);
}

kl_value_t kl_sys_print_exception(size_t n_args, const kl_value_t *args) {
    kl_value_t file = KL_NULL;
    if (n_args > 1) {
        file = args[1];
    } else if (&kl_sys_stdout_obj != nullptr) {
        file = kl_obj(&kl_sys_stdout_obj);
    }
    if (file == KL_NULL) {
        kl_exc_print_trace(&kl_stdout_printer, args[0]);
        return KL_NONE;
    }
    kl_stream_ops_of(file, KL_STREAM_NEED_WRITE);
    kl_printer_t printer = {reinterpret_cast<void *>(file), stream_printer_write};
    kl_exc_print_trace(&printer, args[0]);
    __asm__ volatile("" : : "r"(file) : "memory");
    return KL_NONE;
}

void kl_sys_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_module_generic_attr(attr, dest, dynamic_keys, &kl_state.roots.sys_path);
}

const char *kl_sys_slot_text(size_t index) {
    if (index > 2) return "";
    kl_value_t v = (&kl_state.roots.sys_path)[index];
    if (!kl_is_str(v)) return "";
    size_t len;
    return reinterpret_cast<const char *>(kl_str_data(v, &len));
}

KL_CFUNC_VAR(kl_sys_exit_obj, 0, 1, kl_sys_exit);
KL_CFUNC_1(kl_sys_atexit_obj, kl_sys_atexit);
KL_CFUNC_0(kl_sys_exc_info_obj, kl_sys_exc_info);
KL_CFUNC_VAR(kl_sys_print_exception_obj, 1, 2, kl_sys_print_exception);

// ---------------------------------------------------------------------------
// The module dictionary. Entries that refer to run-time objects are filled in
// by kl_sys_bind; until then (or in a build without them) they are null,
// which counts as absent.

enum : size_t { SYS_IMPLEMENTATION = 4, SYS_MODULES = 12 };

constinit kl_hashmap_slot_t kl_sys_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_sys)},
    KL_MEMBER(KLQ_argv, kl_state.roots.sys_argv),
    KL_MEMBER(KLQ_version, version_str),
    KL_MEMBER(KLQ_version_info, version_info),
    {kl_qstr_value(KLQ_implementation), KL_NULL},
    {kl_qstr_value(KLQ_platform), kl_qstr_value(KLQ_linux)},
    {kl_qstr_value(KLQ_byteorder), kl_qstr_value(KLQ_little)},
    KL_MEMBER(KLQ_maxsize, maxsize),
    KL_MEMBER(KLQ_exit, kl_sys_exit_obj),
    KL_MEMBER(KLQ_stdin, kl_sys_stdin_obj),
    KL_MEMBER(KLQ_stdout, kl_sys_stdout_obj),
    KL_MEMBER(KLQ_stderr, kl_sys_stderr_obj),
    {kl_qstr_value(KLQ_modules), KL_NULL},
    KL_MEMBER(KLQ_exc_info, kl_sys_exc_info_obj),
    KL_MEMBER(KLQ_executable, kl_state.sys_executable),
    KL_MEMBER(KLQ_print_exception, kl_sys_print_exception_obj),
    KL_MEMBER(KLQ_atexit, kl_sys_atexit_obj),
};
static_assert(sizeof(kl_sys_table) / sizeof(kl_sys_table[0]) == 17);

KL_MODULE(kl_module_sys, kl_sys_table);

void kl_sys_bind() {
    kl_sys_table[SYS_MODULES].value = kl_state.roots.loaded_modules;
    if (&kl_type_attrtuple != nullptr) kl_sys_table[SYS_IMPLEMENTATION].value = kl_obj(&implementation);
}
