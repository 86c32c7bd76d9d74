// Least stand-ins for the steps of start-up that need the compiler, the
// import machinery, the file systems and the interactive prompt. Each keeps
// its final signature so that the real one simply takes its place.
#include "core/exc.h"
#include "core/obj.h"
#include "core/print.h"
#include "port/port.h"

int kl_port_repl() {
    kl_print_text(&kl_port_error_printer, "kelbo: the interactive prompt is not available yet in this build\n");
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
