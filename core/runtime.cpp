// Setting up the interpreter state: interned strings, the scheduler, the
// preallocated KeyboardInterrupt, the module tables, the __main__ namespace and the
// defaults of the sys values.
#include "core/exc.h"
#include "core/map.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"

void kl_runtime_init() {
    kl_qstr_setup();

    kl_thread_ctx_t *ctx = kl_ctx();
    ctx->pending_exc = KL_NULL;

    // Scheduler idle with an empty queue.
    kl_state.sched_state = KL_SCHED_IDLE;
    kl_state.sched_count = 0;
    kl_state.sched_head = 0;

    // Raised by Ctrl-C without allocating, so it works with a full heap.
    kl_exception_t *kbd = &kl_state.roots.kbd_interrupt;
    kbd->base.type = &kl_type_KeyboardInterrupt;
    kbd->tb_alloc = 0;
    kbd->tb_len = 0;
    kbd->tb = nullptr;
    kbd->args = const_cast<kl_tuple_rec_t *>(&kl_const_empty_tuple);

    kl_state.opt_level = 0;
    kl_state.default_emitter = 0;

    kl_state.roots.loaded_modules = kl_dict_make(3);
    kl_state.roots.main_module_dict = kl_dict_make(1);
    kl_dict_rec_t *main_dict = kl_ptr<kl_dict_rec_t>(kl_state.roots.main_module_dict);
    kl_hashmap_find(&main_dict->map, kl_qstr_value(KLQ___name__), KL_SEEK_ADD)->value =
        kl_qstr_value(KLQ___main__);
    ctx->locals = kl_state.roots.main_module_dict;
    ctx->globals = kl_state.roots.main_module_dict;

    kl_state.roots.builtins_override = KL_NULL;
    kl_state.roots.mount_cur = KL_NULL;
    kl_state.roots.mount_table = KL_NULL;
    kl_state.roots.sys_exitfunc = KL_NONE;
    kl_state.roots.sys_ps1 = kl_qstr_value(KLQ__x3e__x3e__x3e__x20_);
    kl_state.roots.sys_ps2 = kl_qstr_value(KLQ__x2e__x2e__x2e__x20_);
}

// The heap block, the mounts and the modules live until the process ends.
void kl_runtime_deinit() {}
