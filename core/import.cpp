// The import machinery: __import__, relative names, finding one component of
// a dotted name in the built-in modules, on the search path or among the
// frozen modules, and running what was found as the module's body.
#include <cstring>
#include "compiler/coderec.h"
#include "compiler/kbc.h"
#include "compiler/lexer.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/map.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"
#include "port/vfs.h"

// Imports a dotted name from left to right, one component at a time, handing each module to the
// next step as the package to search in. kl_builtins_import makes the name absolute and checks it,
// kl_import_dotted finds or creates the module for one component, and kl_import_load_found runs
// its body. One path buffer links the last two: probing leaves the extension that matched on it,
// and loading chooses the loader from that text. The steps share the table of loaded modules,
// where a module is entered before its body runs, and the current thread's globals, which supply
// the base of relative names.
KL_CFUNC_VAR(kl_builtins_import_obj, 1, 5, kl_builtins_import);

namespace {

// Paths with this prefix name frozen modules, not files; the rest of the path is looked up in the
// frozen name list.
constexpr char KL_FROZEN_PREFIX[] = ".frozen/";
constexpr size_t KL_FROZEN_PREFIX_LEN = sizeof(KL_FROZEN_PREFIX) - 1;
constexpr size_t KL_IMPORT_PATH_MAX = 4096;

void dict_set(kl_value_t dict, kl_qstr_t name, kl_value_t value) { kl_dict_put(dict, kl_qstr_value(name), value); }

inline kl_value_t module_globals(kl_value_t module) { return kl_ptr<kl_module_t>(module)->globals; }

[[noreturn]] void not_found(const char *name, size_t len) {
    kl_throw_fmt(&kl_type_ImportError, KL_MSG("no module named '%.*s'"), (int)len, name);
}

// The text of a str value, or null for anything else.
const char *str_text(kl_value_t v, size_t *len) {
    // *len is not written on this path, so a caller tests the pointer before reading the length or
    // sets it beforehand.
    if (!kl_is_str(v)) return nullptr;
    return reinterpret_cast<const char *>(kl_str_data(v, len));
}

// Probes a candidate: a directory (1), else the path with ".py" appended or
// else with ".kbc" is a file (2; the builder keeps the extension), else 0.
int probe(kl_strbuf_t *path) {
    // A directory wins over a file of the same name: for "lib/foo" the order is lib/foo/,
    // lib/foo.py, lib/foo.kbc.
    if (kl_path_kind(path) == 1) return 1;
    size_t base = path->len;
    kl_strbuf_append(path, ".py", 3);
    if (kl_path_kind(path) == 2) return 2;
    // Cutting the length back drops ".py", so that ".kbc" is added to the bare path.
    path->len = base;
    kl_strbuf_append(path, ".kbc", 4);
    if (kl_path_kind(path) == 2) return 2;
    path->len = base;
    return 0;
}

// Removes a module whose body raised from the loaded modules again.
struct unload_hook_t {
    // Must stay the first member: unload_on_raise casts the hook pointer back to the whole record.
    kl_unwind_hook_t hook;
    kl_qstr_t name;
};

void unload_on_raise(kl_unwind_hook_t *hook) {
    kl_qstr_t name = reinterpret_cast<unload_hook_t *>(hook)->name;
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(kl_state.roots.loaded_modules)->map, kl_qstr_value(name), KL_SEEK_REMOVE);
}

// Runs a proto-function as the body of a module whose unit context is the
// module itself.
void run_module_proto(kl_value_t module, const void *proto, kl_qstr_t source_name) {
    kl_value_t globals = module_globals(module);
    dict_set(globals, KLQ___file__, kl_qstr_value(source_name));
    kl_exec_restore_t restore;
    // The module's globals serve as its locals too, so names assigned at the top level of the body
    // become module globals.
    kl_exec_context_enter(&restore, globals, globals);
    kl_value_t fun = kl_proto_make_function(proto, kl_ptr<kl_unit_context_t>(module), nullptr);
    kl_invoke0(fun);
    kl_unwind_hook_pop(true);
}

void run_module_source(kl_value_t module, kl_lexer_state_t *lexer) {
    kl_value_t globals = module_globals(module);
    dict_set(globals, KLQ___file__, kl_qstr_value(lexer->source_name));
    kl_run_source(lexer, 1, globals, globals);
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths and frozen modules

int kl_frozen_find(const char *path, int *kind, void **data) {
    // The names are NUL-terminated strings in a row, ended by an empty one, with source modules
    // before compiled ones. n_source marks the border: with 3 source modules, index 4 is
    // kl_frozen_compiled[1]. The result is 2 for an exact name, 1 for a directory and 0 for
    // neither; *kind tells source (1) from compiled (2) and stays 0 unless the name is exact.
    if (kind != nullptr) *kind = 0;
    size_t path_len = strlen(path);
    size_t n_source = 0;
    while (kl_frozen_source_lens[n_source] != 0) n_source++;
    // All source texts lie in one block, so text_pos adds up the lengths of the entries passed to
    // find where the current one starts.
    size_t index = 0, text_pos = 0;
    for (const char *name = kl_frozen_names; *name != '\0'; index++) {
        size_t len = strlen(name);
        if (len >= path_len && memcmp(name, path, path_len) == 0) {
            if (len == path_len) {
                if (index < n_source) {
                    // The lexer is opened only when the caller asks for data, so a plain probe
                    // creates nothing.
                    if (kind != nullptr) *kind = 1;
                    if (data != nullptr)
                        *data = kl_lexer_open_buffer(kl_qstr_intern(path, path_len), kl_frozen_source_text + text_pos,
                                                     kl_frozen_source_lens[index], 0);
                } else {
                    if (kind != nullptr) *kind = 2;
                    if (data != nullptr) *data = const_cast<kl_frozen_module_t *>(kl_frozen_compiled[index - n_source]);
                }
                return 2;
            }
            // Directories have no entries of their own: "pkg" is one because some name such as
            // "pkg/mod.py" continues with a slash. "pkgs/mod.py" does not match, since the next
            // character is 's'.
            if (name[path_len] == '/') return 1;
        }
        if (index < n_source) text_pos += kl_frozen_source_lens[index];
        name += len + 1;
    }
    return 0;
}

int kl_path_kind(kl_strbuf_t *path) {
    const char *text = kl_strbuf_cstr(path);
    if (strncmp(text, KL_FROZEN_PREFIX, KL_FROZEN_PREFIX_LEN) == 0)
        return kl_frozen_find(text + KL_FROZEN_PREFIX_LEN, nullptr, nullptr);
    return kl_vfs_path_kind(text);
}

// ---------------------------------------------------------------------------
// Loading

void kl_import_load_found(kl_value_t module, kl_strbuf_t *path) {
    // The path must still carry the extension found by probing, as nothing is appended here.
    const char *text = kl_strbuf_cstr(path);
    size_t len = path->len;
    if (strncmp(text, KL_FROZEN_PREFIX, KL_FROZEN_PREFIX_LEN) == 0) {
        int kind;
        void *data = nullptr;
        const char *rest = text + KL_FROZEN_PREFIX_LEN;
        if (kl_frozen_find(rest, &kind, &data) != 2) not_found(text, len);
        if (kind == 1) {
            run_module_source(module, static_cast<kl_lexer_state_t *>(data));
            return;
        }
        const kl_frozen_module_t *rec = static_cast<const kl_frozen_module_t *>(data);
        kl_unit_context_t *unit = kl_ptr<kl_unit_context_t>(module);
        // The module doubles as the unit context of its code, so both tables must be in place
        // before the body runs and looks up names or constants.
        unit->qstr_table = rec->qstr_table;
        unit->const_table = rec->const_table;
        run_module_proto(module, rec->root, kl_qstr_intern(rest, len - KL_FROZEN_PREFIX_LEN));
        return;
    }
    kl_qstr_t name = kl_qstr_intern(text, len);
    // The length test comes first so that the comparison cannot start before the text.
    if (len >= 4 && memcmp(text + len - 4, ".kbc", 4) == 0) {
        kl_compiled_unit_t unit = {kl_ptr<kl_unit_context_t>(module), nullptr};
        kl_kbc_load_path(name, &unit);
        // __file__ is set from the first entry of the loaded name table, not from the .kbc path.
        run_module_proto(module, unit.root, unit.context->qstr_table[0]);
        return;
    }
    run_module_source(module, kl_lexer_open_file(name));
}

// ---------------------------------------------------------------------------
// Finding

kl_value_t kl_import_dotted(kl_qstr_t full, kl_qstr_t component, kl_value_t outer, bool override_main) {
    kl_value_t loaded = kl_state.roots.loaded_modules;
    size_t n_path = 0;
    kl_value_t *path_items = nullptr;
    if (kl_state.roots.sys_path != KL_NULL) kl_value_items(kl_state.roots.sys_path, &n_path, &path_items);
    // With an empty search path only built-in modules are imported.
    if (n_path > 0) {
        // The key is the full dotted name, so "a.b" and a top-level "b" are separate modules. A
        // module whose body is still running is found here too.
        kl_value_t m = kl_dict_name_get(loaded, full);
        if (m != KL_NULL) return m;
    }

    char buf[KL_IMPORT_PATH_MAX];
    kl_strbuf_t path;
    kl_strbuf_init_fixed(&path, sizeof(buf), buf);
    size_t comp_len;
    const char *comp = kl_qstr_text_len(component, &comp_len);
    int kind = 0;
    if (outer == KL_NULL) {
        // Built-in modules are asked for twice: those found with false come before the search
        // path, those found with true only after it gave nothing, so a file can take their place.
        kl_value_t m = kl_module_builtin_find(component, false);
        if (m != KL_NULL) return m;
        // The items are fetched again for every entry: probing may run code
        // that changes the list.
        for (size_t i = 0; kind == 0; i++) {
            if (kl_state.roots.sys_path != KL_NULL) kl_value_items(kl_state.roots.sys_path, &n_path, &path_items);
            if (i >= n_path) break;
            size_t entry_len;
            const char *entry = str_text(path_items[i], &entry_len);
            if (entry == nullptr) continue;
            path.len = 0;
            // An empty entry adds no slash: "foo" stays relative, where "/foo" would start at the
            // root.
            if (entry_len > 0) {
                kl_strbuf_append(&path, entry, entry_len);
                kl_strbuf_put_byte(&path, '/');
            }
            kl_strbuf_append(&path, comp, comp_len);
            kind = probe(&path);
        }
        if (kind == 0) {
            m = kl_module_builtin_find(component, true);
            if (m != KL_NULL) return m;
        }
    } else {
        size_t dir_len;
        const char *dir = str_text(kl_dict_name_get(module_globals(outer), KLQ___path__), &dir_len);
        // If the outer module has no __path__ string it is not a package; kind stays 0 and the
        // import fails below.
        if (dir != nullptr) {
            kl_strbuf_append(&path, dir, dir_len);
            kl_strbuf_put_byte(&path, '/');
            kl_strbuf_append(&path, comp, comp_len);
            kind = probe(&path);
        }
    }
    if (kind == 0) {
        size_t full_len;
        const char *full_text = kl_qstr_text_len(full, &full_len);
        not_found(full_text, full_len);
    }

    // Entered before its body runs, so that circular imports find it; taken
    // out again when the body raises.
    kl_value_t module = kl_module_obtain(full);
    kl_value_t globals = module_globals(module);
    unload_hook_t unload;
    unload.name = full;
    kl_unwind_hook_push(&unload.hook, unload_on_raise);
    if (kind == 2) {
        // The module is entered under both names, and its dotted name is kept in its globals under
        // __main__, where kl_import_relative looks for it. A package does not take this branch.
        if (override_main) {
            dict_set(globals, KLQ___name__, kl_qstr_value(KLQ___main__));
            dict_set(loaded, KLQ___main__, module);
            dict_set(globals, KLQ___main__, kl_qstr_value(full));
        }
        kl_import_load_found(module, &path);
    } else {
        // A package; without an __init__ it is a valid empty package.
        dict_set(globals, KLQ___path__, kl_str_make(path.buf, path.len));
        // The buffer held the bare directory when __path__ was made from it, so this must come
        // after. "lib/pkg" becomes "lib/pkg/__init__.py", or ".kbc" when that is no file.
        kl_strbuf_append(&path, "/__init__", 9);
        size_t base = path.len;
        kl_strbuf_append(&path, ".py", 3);
        if (kl_path_kind(&path) != 2) {
            path.len = base;
            kl_strbuf_append(&path, ".kbc", 4);
        }
        if (kl_path_kind(&path) == 2) kl_import_load_found(module, &path);
    }
    // The body succeeded, so the hook is dropped without being run and the module stays loaded.
    kl_unwind_hook_pop(false);
    // Makes the submodule reachable as an attribute of its package, under the last component
    // alone, and only once its body has finished.
    if (outer != KL_NULL) dict_set(module_globals(outer), component, module);
    return module;
}

// ---------------------------------------------------------------------------
// __import__

void kl_import_relative(size_t level, const char **name, size_t *len) {
    // On entry *name is the part after the leading dots; on return *name and *len describe the
    // absolute name.
    kl_value_t globals = kl_ctx()->globals;
    kl_value_t own = kl_dict_name_get(globals, KLQ___name__);
    size_t own_len = 0;
    const char *own_text = str_text(own, &own_len);
    if (own_text == nullptr) own_text = "";
    if (own_len == 8 && memcmp(own_text, "__main__", 8) == 0) {
        // A module run by -m keeps its dotted name here.
        size_t dotted_len;
        const char *dotted = str_text(kl_dict_name_get(globals, KLQ___main__), &dotted_len);
        if (dotted != nullptr) {
            own_text = dotted;
            own_len = dotted_len;
        }
    }
    // A package's own name is the base of its relative names.
    if (kl_dict_name_get(globals, KLQ___path__) != KL_NULL && level > 0) level--;
    // Each level cuts one component off the end. In module "a.b.c", level 1 moves p from 5 to 4,
    // then past the dot to 3, leaving "a.b"; the name "d" then gives "a.b.d". A top-level module
    // has no dot to stop at, so p reaches 0 and ValueError is raised.
    size_t p = own_len;
    for (size_t k = 0; k < level; k++) {
        while (p > 0 && own_text[p - 1] != '.') p--;
        if (p == 0) break;
        p--;
    }
    if (p == 0) kl_throw_msg(&kl_type_ValueError, KL_MSG("can't perform relative import"));
    kl_strbuf_t b;
    kl_strbuf_init(&b, p + 1 + *len);
    kl_strbuf_append(&b, own_text, p);
    // With an empty name, as in "from . import x", the base itself is the result, without a
    // trailing dot.
    if (*len > 0) {
        kl_strbuf_put_byte(&b, '.');
        kl_strbuf_append(&b, *name, *len);
    }
    // Interned before the buffer is released, because the caller gets a pointer to the interned
    // text.
    kl_qstr_t q = kl_qstr_intern(b.buf, b.len);
    kl_strbuf_release(&b);
    *name = kl_qstr_text_len(q, len);
}

// The arguments are name, globals, locals, fromlist and level. The second and third are not read:
// relative names use the thread's current globals.
kl_value_t kl_builtins_import(size_t n_args, const kl_value_t *args) {
    size_t len;
    const char *name = str_text(args[0], &len);
    if (name == nullptr)
        kl_throw_fmt(&kl_type_TypeError, KL_MSG("can't convert '%s' object to str implicitly"), kl_type_name(args[0]));
    kl_value_t fromlist = n_args >= 4 ? args[3] : KL_NONE;
    kl_int_t level = n_args >= 5 ? kl_value_to_int(args[4]) : 0;
    if (level < 0) kl_throw_msg(&kl_type_ValueError, nullptr);
    if (level > 0) kl_import_relative((size_t)level, &name, &len);
    // Also keeps the test of the last character below within the text.
    if (len == 0) kl_throw_msg(&kl_type_ValueError, nullptr);
    // A module name never reaches a file outside the search path: no path
    // separators, no NUL bytes, no empty components.
    if (memchr(name, '/', len) != nullptr || memchr(name, '\0', len) != nullptr || name[0] == '.' ||
        name[len - 1] == '.' || memmem(name, len, "..", 2) != nullptr)
        not_found(name, len);

    // A fromlist of False, rather than None or a list, asks for the last component to run as
    // __main__.
    bool override_main = fromlist == KL_FALSE;
    kl_value_t top = KL_NULL, outer = KL_NULL;
    size_t start = 0;
    // The end of the text counts as a final dot, hence i <= len. "a.bc" stops at i = 1 with full
    // and component "a", then at i = 4 with full "a.bc" and component "bc".
    for (size_t i = 0; i <= len; i++) {
        if (i < len && name[i] != '.') continue;
        kl_qstr_t full = kl_qstr_intern(name, i);
        kl_qstr_t component = kl_qstr_intern(name + start, i - start);
        outer = kl_import_dotted(full, component, outer, override_main && i == len);
        if (top == KL_NULL) top = outer;
        start = i + 1;
    }
    __asm__ volatile("" : : "r"(args) : "memory");
    // "import a.b" passes None and gets "a", from which the code reaches b; "from a.b import c"
    // needs "a.b" itself.
    return fromlist == KL_NONE ? top : outer;
}
