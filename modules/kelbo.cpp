// The kelbo module: interpreter services (memory and interned-string
// reports, stack use, heap locking, the optimisation level, the interrupt
// character and scheduled callbacks). Reports go to standard output.
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"

// The host's Ctrl-C arming; absent until the host's signal handling exists.
extern void kl_port_ctrl_c_arm(int code) __attribute__((weak));

// Hands its argument back unchanged, so at run time const(5) is simply 5.
static kl_value_t kl_kelbo_const(kl_value_t x) { return x; }

// Both getter and setter of the level in kl_state: without an argument it reads, with one it
// stores and returns None. args may be read only once n is known to be nonzero.
static kl_value_t kl_kelbo_opt_level(size_t n, const kl_value_t *args) {
    if (n == 0) return kl_int_from_uword(kl_state.opt_level);
    kl_state.opt_level = (size_t)kl_value_to_int(args[0]);
    return KL_NONE;
}

// Only the presence of an argument matters, never its value: mem_info(0) prints the heap map just
// as mem_info(1) does. args must not be read here, since kl_port_mem_info passes a null pointer.
static kl_value_t kl_kelbo_mem_info(size_t n, const kl_value_t *args) {
    kl_printer_format(&kl_stdout_printer, "stack: %lu\n", (unsigned long)kl_cstack_depth());
    kl_heap_print_stats(&kl_stdout_printer);
    if (n != 0) kl_heap_print_map(&kl_stdout_printer);
    return KL_NONE;
}

// The report the start-up prints after running when verbose.
void kl_port_mem_info() { kl_kelbo_mem_info(0, nullptr); }

static kl_value_t kl_kelbo_qstr_info(size_t n, const kl_value_t *args) {
    size_t n_pool, n_qstr, n_data, n_total;
    kl_qstr_pool_stats(&n_pool, &n_qstr, &n_data, &n_total);
    // %u expects an unsigned int and size_t can be wider, so each count is cast to match the
    // format.
    kl_printer_format(&kl_stdout_printer, "qstr pool: n_pool=%u, n_qstr=%u, n_str_data_bytes=%u, n_total_bytes=%u\n",
                      (unsigned)n_pool, (unsigned)n_qstr, (unsigned)n_data, (unsigned)n_total);
    if (n != 0) kl_qstr_print_dynamic();
    return KL_NONE;
}

static kl_value_t kl_kelbo_stack_use() { return kl_int_from_uword(kl_cstack_depth()); }

static kl_value_t kl_kelbo_heap_lock() {
    kl_heap_lock();
    return KL_NONE;
}

// The depth is read after the unlock, so the caller learns how many locks remain. A small int
// needs no object, which matters because the heap may still be locked at this point.
static kl_value_t kl_kelbo_heap_unlock() {
    kl_heap_unlock();
    return kl_small(kl_ctx()->heap_lock_depth);
}

static kl_value_t kl_kelbo_kbd_intr(kl_value_t chr) {
    kl_int_t code = kl_value_to_int(chr);
    // A weak function without a definition has a null address, and calling it would crash. The
    // argument has been converted by then, so that step is the same on each host.
    if (&kl_port_ctrl_c_arm != nullptr) kl_port_ctrl_c_arm((int)code);
    return KL_NONE;
}

static kl_value_t kl_kelbo_schedule(kl_value_t fun, kl_value_t arg) {
    // A false answer means that the call was not queued; raising here keeps a script from
    // believing that its callback is pending.
    if (!kl_schedule_call(fun, arg)) kl_throw_msg(&kl_type_RuntimeError, "schedule queue full");
    return KL_NONE;
}

static KL_CFUNC_1(kl_kelbo_const_obj, kl_kelbo_const);
// The two numbers are the least and greatest argument counts, so n is 0 or 1 in these functions.
static KL_CFUNC_VAR(kl_kelbo_opt_level_obj, 0, 1, kl_kelbo_opt_level);
static KL_CFUNC_VAR(kl_kelbo_mem_info_obj, 0, 1, kl_kelbo_mem_info);
static KL_CFUNC_VAR(kl_kelbo_qstr_info_obj, 0, 1, kl_kelbo_qstr_info);
static KL_CFUNC_0(kl_kelbo_stack_use_obj, kl_kelbo_stack_use);
static KL_CFUNC_0(kl_kelbo_heap_lock_obj, kl_kelbo_heap_lock);
static KL_CFUNC_0(kl_kelbo_heap_unlock_obj, kl_kelbo_heap_unlock);
static KL_CFUNC_1(kl_kelbo_kbd_intr_obj, kl_kelbo_kbd_intr);
static KL_CFUNC_2(kl_kelbo_schedule_obj, kl_kelbo_schedule);

static constinit const kl_hashmap_slot_t kl_module_kelbo_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_kelbo)},
    KL_MEMBER(KLQ_const, kl_kelbo_const_obj),
    KL_MEMBER(KLQ_opt_level, kl_kelbo_opt_level_obj),
    KL_MEMBER(KLQ_mem_info, kl_kelbo_mem_info_obj),
    KL_MEMBER(KLQ_qstr_info, kl_kelbo_qstr_info_obj),
    KL_MEMBER(KLQ_stack_use, kl_kelbo_stack_use_obj),
    KL_MEMBER(KLQ_heap_lock, kl_kelbo_heap_lock_obj),
    KL_MEMBER(KLQ_heap_unlock, kl_kelbo_heap_unlock_obj),
    KL_MEMBER(KLQ_kbd_intr, kl_kelbo_kbd_intr_obj),
    KL_MEMBER(KLQ_schedule, kl_kelbo_schedule_obj),
};
// A const object at namespace scope has internal linkage in C++; declaring it extern first lets
// other source files refer to the module.
extern const kl_module_t kl_module_kelbo;
KL_MODULE(kl_module_kelbo, kl_module_kelbo_table);
