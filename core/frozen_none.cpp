// Empty frozen tables, for executables without frozen modules; the tables
// the build tool writes for an executable replace them at link time. They
// live apart from their readers, which must not assume these sizes.
#include "core/module.h"

extern __attribute__((weak)) constinit const char kl_frozen_names[] = "";
extern __attribute__((weak)) constinit const uint32_t kl_frozen_source_lens[] = {0};
extern __attribute__((weak)) constinit const char kl_frozen_source_text[] = "";
extern __attribute__((weak)) constinit const kl_frozen_module_t *const kl_frozen_compiled[] = {nullptr};
