// Least stand-ins for the steps of start-up that need the compiler, the
// import machinery, the file systems and the interactive prompt. Each keeps
// its final signature so that the real one simply takes its place.
#include "core/exc.h"
#include "core/module.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/obj.h"
#include "core/print.h"
#include "port/port.h"
#include "port/vfs.h"

// The host file system at "/", also the current-directory mount.
void kl_port_mount_root() { kl_vfs_mount_host_root(); }

// -m: the module is imported with fromlist False, so that a module file
// (not a package) runs as __main__.
kl_value_t kl_port_import(kl_value_t name) {
    kl_value_t args[4] = {name, KL_NONE, KL_NONE, KL_FALSE};
    return kl_builtins_import(4, args);
}

bool kl_port_is_package(kl_value_t module) {
    kl_value_t pair[2];
    kl_method_find_guarded(module, KLQ___path__, pair, false);
    return pair[0] != KL_NULL;
}

void kl_port_call_exitfunc(kl_value_t fun) {
    KL_TYPE_SLOT(kl_type_of(fun), call)(fun, 0, 0, nullptr);
}
