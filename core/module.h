// Module objects. A built-in module is a constant record of two words: its
// type and its globals, a constant dict (KL_CONST_DICT_INIT). It is named
// kl_module_<name> (kl_module_math, kl_module__thread) so that the import
// machinery's built-in module maps can refer to every module by name.
#pragma once

#include "kelbo.h"

struct kl_module_t {
    kl_objhead_t base;      // kl_type_module
    kl_value_t globals;     // dict of the module's globals
};
static_assert(sizeof(kl_module_t) == 16);

extern const kl_type_t kl_type_module;

// Defines the constant module record `var` whose globals are the constant
// dict made from `table` (a kl_hashmap_slot_t array whose first slot should
// be __name__).
#define KL_MODULE(var, table)                                                           \
    static constinit const kl_dict_rec_t var##_globals = KL_CONST_DICT_INIT(table);     \
    constinit const kl_module_t var = {{&kl_type_module}, (kl_value_t) & var##_globals}
