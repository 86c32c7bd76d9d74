// Least stand-ins for the steps of start-up that need the compiler, the
// import machinery, the file systems and the interactive prompt. Each keeps
// its final signature so that the real one simply takes its place.
#include "core/exc.h"
#include "core/obj.h"
#include "core/print.h"
#include "port/port.h"

int kl_port_run_source(int source_kind, const void *source, int input_kind, bool interactive) {
    kl_print_text(&kl_port_error_printer, "kelbo: running Python source is not available yet in this build\n");
    return 1;
}

int kl_port_repl() {
    kl_print_text(&kl_port_error_printer, "kelbo: the interactive prompt is not available yet in this build\n");
    return 1;
}

// SystemExit gives its code (None 0, an integer itself, anything else 1)
// marked as a forced exit; any other exception is reported and gives 1.
int kl_port_exit_status(kl_value_t exc) {
    if (kl_exc_matches(exc, kl_obj(&kl_type_SystemExit))) {
        kl_value_t v = kl_exc_value(exc);
        kl_int_t code = 0;
        if (v != KL_NONE && !kl_value_to_int_opt(v, &code)) code = 1;
        return KL_PORT_FORCED_EXIT | (int)(code & 0xff);
    }
    kl_exc_print_trace(&kl_port_error_printer, exc);
    return 1;
}

// No file system layer yet: nothing to mount.
void kl_port_mount_root() {}

kl_value_t kl_port_import(kl_value_t name) {
    kl_throw_msg(&kl_type_ImportError, "importing modules is not available yet in this build");
}

bool kl_port_is_package(kl_value_t module) { return false; }

void kl_port_call_exitfunc(kl_value_t fun) {
    KL_TYPE_SLOT(kl_type_of(fun), call)(fun, 0, 0, nullptr);
}

// The kelbo module's memory report does not exist yet.
void kl_port_mem_info() {}

// Nothing switches the terminal to raw input yet, so nothing was saved.
void kl_port_terminal_restore_saved() {}
