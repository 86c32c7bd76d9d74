// Module objects: the module type, the loaded-modules table and the two maps
// of built-in modules.
#include <cstring>
#include "compiler/coderec.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/map.h"
#include "core/module.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"

namespace {

inline kl_hashmap_t *dict_map(kl_value_t dict) { return &kl_ptr<kl_dict_rec_t>(dict)->map; }

inline kl_value_t module_globals(kl_value_t module) { return kl_ptr<kl_module_t>(module)->globals; }

// Store (value) or delete (null) of a name in a dict that can change; a
// delete of an absent name raises KeyError.
void dict_store(kl_value_t dict, kl_qstr_t name, kl_value_t value) {
    if (value == KL_NULL) {
        kl_dict_delete(dict, kl_qstr_value(name));
    } else {
        kl_dict_put(dict, kl_qstr_value(name), value);
    }
}

void print_text_of(const kl_printer_t *printer, kl_value_t v) {
    if (v != KL_NULL) kl_value_print(printer, v, KL_PRINT_STR);
}

}  // namespace

kl_value_t kl_dict_name_get(kl_value_t dict, kl_qstr_t name) {
    kl_hashmap_slot_t *slot = kl_hashmap_find(dict_map(dict), kl_qstr_value(name), KL_SEEK_FIND);
    return slot != nullptr ? slot->value : KL_NULL;
}

extern const kl_module_t kl_module_builtins __attribute__((weak));

// ---------------------------------------------------------------------------
// The module type

void kl_module_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_value_t globals = module_globals(obj);
    kl_value_t file = kl_dict_name_get(globals, KLQ___file__);
    kl_print_text(printer, "<module '");
    print_text_of(printer, kl_dict_name_get(globals, KLQ___name__));
    if (file != KL_NULL) {
        kl_print_text(printer, "' from '");
        print_text_of(printer, file);
    }
    kl_print_text(printer, "'>");
}

void kl_module_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_value_t globals = module_globals(obj);
    bool is_sys = obj == kl_obj(&kl_module_sys);
    if (dest[0] == KL_NULL) {
        kl_value_t v = kl_dict_name_get(globals, attr);
        if (v != KL_NULL) {
            dest[0] = v;
            return;
        }
        if (attr == KLQ___dict__) {
            dest[0] = globals;
            return;
        }
        if (attr != KLQ___getattr__) {
            kl_value_t hook = kl_dict_name_get(globals, KLQ___getattr__);
            if (hook != KL_NULL) {
                dest[0] = kl_invoke1(hook, kl_qstr_value(attr));
                return;
            }
        }
        if (is_sys) kl_sys_attr(obj, attr, dest);
        return;
    }
    if (dest[0] != KL_MARK) return;
    kl_value_t value = dest[1];
    if (dict_map(globals)->word0 & KL_MAP_FIXED) {
        // A built-in module: only builtins (through the override dict) and
        // sys (its settable attributes) take stores.
        if (&kl_module_builtins != nullptr && obj == kl_obj(&kl_module_builtins)) {
            if (kl_state.roots.builtins_override == KL_NULL) {
                if (value == KL_NULL) kl_throw_with_arg(&kl_type_KeyError, kl_qstr_value(attr));
                kl_state.roots.builtins_override = kl_dict_make(1);
            }
            dict_store(kl_state.roots.builtins_override, attr, value);
            dest[0] = KL_NULL;
        } else if (is_sys) {
            kl_sys_attr(obj, attr, dest);
        }
        return;
    }
    dict_store(globals, attr, value);
    dest[0] = KL_NULL;
}

KL_TYPE(kl_type_module, KLQ_module, 0, (print, kl_module_print), (attribute, kl_module_attr));

void kl_module_generic_attr(kl_qstr_t attr, kl_value_t *dest, const uint16_t *keys, kl_value_t *values) {
    for (size_t i = 0; keys[i] != 0; i++) {
        if (keys[i] != attr) continue;
        if (dest[0] == KL_NULL) {
            dest[0] = values[i];
        } else if (dest[0] == KL_MARK) {
            values[i] = dest[1];
            dest[0] = KL_NULL;
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// Loaded modules

kl_value_t kl_module_obtain(kl_qstr_t name) {
    kl_value_t key = kl_qstr_value(name);
    kl_value_t found = kl_dict_name_get(kl_state.roots.loaded_modules, name);
    if (found != KL_NULL) return found;
    // A whole unit context, so that compiled code can fill in its tables.
    kl_value_t module = kl_new_instance(sizeof(kl_unit_context_t), &kl_type_module);
    kl_value_t globals = kl_dict_make(1);
    kl_ptr<kl_unit_context_t>(module)->globals = globals;
    kl_dict_put(globals, kl_qstr_value(KLQ___name__), key);
    kl_dict_put(kl_state.roots.loaded_modules, key, module);
    return module;
}

// ---------------------------------------------------------------------------
// Built-in modules. Each record is referred to weakly: a module that is not
// part of this build is a null entry, which counts as absent.

#define KL_MODULE_REF(qname, name) extern const kl_module_t kl_module_##name __attribute__((weak));
#define KL_MODULE_SLOT(qname, name) KL_MEMBER(qname, kl_module_##name),

// Modules a file on the search path may replace.
#define KL_MODULES_OVERRIDABLE(X) \
    X(KLQ_array, array) X(KLQ_binascii, binascii) X(KLQ_collections, collections) \
    X(KLQ_cryptolib, cryptolib) X(KLQ_errno, errno) X(KLQ_hashlib, hashlib) X(KLQ_heapq, heapq) \
    X(KLQ_io, io) X(KLQ_json, json) X(KLQ_machine, machine) X(KLQ_os, os) X(KLQ_platform, platform) \
    X(KLQ_random, random) X(KLQ_re, re) X(KLQ_select, select) X(KLQ_socket, socket) \
    X(KLQ_struct, struct) X(KLQ_time, time) X(KLQ_websocket, websocket)
// Modules found before the search path is looked at (__main__ is below).
#define KL_MODULES_FIXED(X) \
    X(KLQ_btree, btree) X(KLQ_builtins, builtins) X(KLQ_cmath, cmath) X(KLQ_deflate, deflate) \
    X(KLQ_ffi, ffi) X(KLQ_framebuf, framebuf) X(KLQ_gc, gc) X(KLQ_lcd_bus, lcd_bus) \
    X(KLQ_lcd_utils, lcd_utils) X(KLQ_nuzo, nuzo) X(KLQ_math, math) X(KLQ_kelbo, kelbo) \
    X(KLQ_sys, sys) X(KLQ_termios, termios) X(KLQ_tls, tls) X(KLQ_uctypes, uctypes) X(KLQ_vfs, vfs) \
    X(KLQ__asyncio, _asyncio) X(KLQ__thread, _thread)

KL_MODULES_OVERRIDABLE(KL_MODULE_REF)
KL_MODULES_FIXED(KL_MODULE_REF)

// The main module record: its globals word is set to the main module
// dictionary whenever the record is handed out.
constinit kl_module_t kl_module___main__ = {{&kl_type_module}, KL_NULL};

static constinit const kl_hashmap_slot_t kl_module_overridable_table[] = {
    KL_MODULES_OVERRIDABLE(KL_MODULE_SLOT)};
static constinit const kl_hashmap_slot_t kl_module_fixed_table[] = {
    KL_MODULES_FIXED(KL_MODULE_SLOT) KL_MEMBER(KLQ___main__, kl_module___main__)};

constinit const kl_dict_rec_t kl_module_map_overridable = KL_CONST_DICT_INIT(kl_module_overridable_table);
constinit const kl_dict_rec_t kl_module_map_fixed = KL_CONST_DICT_INIT(kl_module_fixed_table);

kl_value_t kl_module_builtin_find(kl_qstr_t name, bool overridable) {
    kl_value_t map = kl_obj(overridable ? &kl_module_map_overridable : &kl_module_map_fixed);
    kl_value_t module = kl_dict_name_get(map, name);
    if (module == KL_NULL) {
        if (name == KLQ_usys) {
            module = kl_obj(&kl_module_sys);
        } else if (!overridable) {
            // "ufoo" names the built-in foo, even where a file foo.py exists.
            size_t len;
            const char *text = kl_qstr_text_len(name, &len);
            if (len < 2 || text[0] != 'u') return KL_NULL;
            kl_qstr_t plain = kl_qstr_lookup(text + 1, len - 1);
            if (plain == KLQ_NULL) return KL_NULL;
            module = kl_dict_name_get(kl_obj(&kl_module_map_overridable), plain);
        }
        if (module == KL_NULL) return KL_NULL;
    }
    if (module == kl_obj(&kl_module___main__)) {
        kl_module___main__.globals = kl_state.roots.main_module_dict;
    } else if (module == kl_obj(&kl_module_sys)) {
        kl_sys_bind();
    }
    kl_value_t init = kl_dict_name_get(module_globals(module), KLQ___init__);
    if (init != KL_NULL) kl_invoke0(init);
    return module;
}
