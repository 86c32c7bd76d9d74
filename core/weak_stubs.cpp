// Weak stand-ins of shared constant records, so that every part links while
// the others are being written; each real definition replaces its stand-in.
// The function stand-ins are generated from the headers (tools/gen_stubs.py).
#include <cstdio>
#include <cstdlib>
#include "core/gc.h"
#include "core/qstr.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/exc.h"
#include "core/print.h"
#include "core/obj.h"
#include "port/port.h"



// Data stand-ins.
extern __attribute__((weak)) constinit const kl_type_t kl_type_type = {{&kl_type_type}, 0, KLQ_type, {}, {}};
// A const object at namespace scope has internal linkage in C++, so each record here needs extern
// to get a linker symbol that a strong definition can take over. constinit makes the compiler
// reject any initialiser that would have to run at start-up.
extern __attribute__((weak)) constinit const kl_type_t kl_type_int = {{&kl_type_type}, 0, KLQ_int, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_bool = {{&kl_type_type}, 0, KLQ_bool, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_NoneType = {{&kl_type_type}, 0, KLQ_NoneType, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_str = {{&kl_type_type}, 0, KLQ_str, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_bytes = {{&kl_type_type}, 0, KLQ_bytes, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_tuple = {{&kl_type_type}, 0, KLQ_tuple, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_list = {{&kl_type_type}, 0, KLQ_list, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_dict = {{&kl_type_type}, 0, KLQ_dict, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_float = {{&kl_type_type}, 0, KLQ_float, {}, {}};
// Carries KLQ_NULL where the other type records carry their own name.
extern __attribute__((weak)) constinit const kl_type_t kl_type_singleton = {{&kl_type_type}, 0, KLQ_NULL, {}, {}};
#define KL__WEAK_EXC(n) extern __attribute__((weak)) constinit const kl_type_t kl_type_##n = {{&kl_type_type}, 0, KLQ_##n, {}, {}};
KL_EXC_TYPES(KL__WEAK_EXC)
extern __attribute__((weak)) constinit const kl_tuple_rec_t kl_const_empty_tuple = {{&kl_type_tuple}, 0};
extern __attribute__((weak)) constinit const kl_singleton_t kl_const_ellipsis = {{&kl_type_singleton}, KLQ_Ellipsis};
extern __attribute__((weak)) constinit const kl_singleton_t kl_const_notimplemented = {{&kl_type_singleton}, KLQ_NULL};
// The const_cast only fits the address to a field of non-const pointer type. The tuple record
// itself is const, so nothing may write through this pointer.
extern __attribute__((weak)) constinit const kl_exception_t kl_const_generator_exit = {{&kl_type_GeneratorExit}, 0, 0, nullptr, const_cast<kl_tuple_rec_t *>(&kl_const_empty_tuple)};
extern __attribute__((weak)) constinit const kl_printer_t kl_stdout_printer = {nullptr, nullptr};
extern __attribute__((weak)) constinit const kl_printer_t kl_port_error_printer = {nullptr, nullptr};
// Without an initialiser the area has static storage and starts as all zero bytes.
__attribute__((weak)) kl_heap_area_t kl_heap;
// 8388608 is 8 * 1024 * 1024. Unlike the records above, this and the two options below are not
// const, so they can be set at run time.
__attribute__((weak)) int64_t kl_port_heap_size = 8388608;
__attribute__((weak)) int kl_port_emit_option;
__attribute__((weak)) uint8_t kl_port_compile_only;
