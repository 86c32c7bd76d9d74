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

struct kl_cfunc_var_t;

// The module type's slots. Loads look in the globals, then give `__dict__`,
// then ask a `__getattr__` function of the module; stores go into the
// globals (built-in modules: only builtins and sys accept them).
void kl_module_print(const kl_printer_t *printer, kl_value_t obj, int kind);
void kl_module_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
// Attribute access over a table of interned-string ids ended by 0 and a
// parallel array of value words: a load gives the stored word, a store
// replaces it (a delete stores null). A name not in the table leaves the
// pair unchanged.
void kl_module_generic_attr(kl_qstr_t attr, kl_value_t *dest, const uint16_t *keys, kl_value_t *values);

// The value of an interned name in a dict, or null when absent (a null value
// in a constant table is an entry not in this build).
kl_value_t kl_dict_name_get(kl_value_t dict, kl_qstr_t name);

// The loaded module of that name, or a new one (a whole unit context whose
// globals hold __name__) entered in the loaded modules.
kl_value_t kl_module_obtain(kl_qstr_t name);
// A built-in module from the map of modules files may override
// (overridable set) or the map of those they may not; null when absent.
kl_value_t kl_module_builtin_find(kl_qstr_t name, bool overridable);

// The two built-in module maps: name -> module record (a null value is a
// module not in this build).
extern const kl_dict_rec_t kl_module_map_overridable;
extern const kl_dict_rec_t kl_module_map_fixed;
// The main module: its globals are the main module dictionary.
extern kl_module_t kl_module___main__;
extern const kl_module_t kl_module_sys, kl_module_errno;

// __import__(name, globals, locals, fromlist, level) and its function record.
kl_value_t kl_builtins_import(size_t n_args, const kl_value_t *args);
extern const kl_cfunc_var_t kl_builtins_import_obj;
// Makes a relative name absolute against the current globals' module name.
void kl_import_relative(size_t level, const char **name, size_t *len);
// Imports one component of a dotted name (outer: the module of the previous
// components, or null at the top).
kl_value_t kl_import_dotted(kl_qstr_t full, kl_qstr_t component, kl_value_t outer, bool override_main);
// Runs what was found at the path (source, compiled or frozen) as the body
// of the module.
void kl_import_load_found(kl_value_t module, kl_strbuf_t *path);
// Path kinds: 0 nothing there, 1 directory, 2 file.
int kl_path_kind(kl_strbuf_t *path);

// Frozen modules: the names relative to ".frozen/" (each NUL-terminated,
// ended by an empty name), the source modules first (one length each in
// kl_frozen_source_lens, ended by 0, their texts one after another in
// kl_frozen_source_text), then one compiled record per remaining name.
struct kl_frozen_module_t {
    const uint16_t *qstr_table;
    const kl_value_t *const_table;
    const void *root;             // root proto-function
};
extern const char kl_frozen_names[];
extern const uint32_t kl_frozen_source_lens[];
extern const char kl_frozen_source_text[];
extern const kl_frozen_module_t *const kl_frozen_compiled[];
// Looks a path (relative to ".frozen/") up: 2 a module (kind 1 source, data
// a tokenizer over it; kind 2 compiled, data its record), 1 a package
// directory, 0 nothing. kind and data may be null.
int kl_frozen_find(const char *path, int *kind, void **data);

// sys
kl_value_t kl_sys_exit(size_t n_args, const kl_value_t *args);
kl_value_t kl_sys_atexit(kl_value_t func);
kl_value_t kl_sys_print_exception(size_t n_args, const kl_value_t *args);
kl_value_t kl_sys_exc_info();
// The attribute hook of sys for path, ps1 and ps2.
void kl_sys_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
// The text of sys.path (0), sys.ps1 (1) or sys.ps2 (2) when it is a str,
// else "".
const char *kl_sys_slot_text(size_t index);
// Fills the entries of sys that hold run-time objects (the loaded modules).
void kl_sys_bind();
