// Module objects, the built-in module maps, import names and the sys hooks.
#include <gtest/gtest.h>
#include <string>
#include "core/exc.h"
#include "core/func.h"
#include "core/map.h"
#include "core/module.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "testutil.h"

namespace {

// Interning gives equal text one value, so the tests can compare names with EXPECT_EQ on the raw
// kl_value_t, and can use the result as a map key or, through kl_qstr_get, as an attribute name.
kl_value_t q(const char *text) { return kl_qstr_value(kl_qstr_intern_cstr(text)); }

kl_value_t dict_get(kl_value_t dict, kl_value_t key) {
    // KL_SEEK_FIND leaves the map as it is on a miss, so the lookup cannot create the key it is
    // testing for. A miss reads as KL_NULL.
    kl_hashmap_slot_t *slot = kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(dict)->map, key, KL_SEEK_FIND);
    return slot != nullptr ? slot->value : KL_NULL;
}

void dict_set(kl_value_t dict, kl_value_t key, kl_value_t value) {
    // KL_SEEK_ADD yields the key's slot whether or not the key was there, so this both inserts and
    // replaces. It writes straight into the map without going through kl_attr_set, which lets a
    // test plant entries such as __file__ or __getattr__.
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(dict)->map, key, KL_SEEK_ADD)->value = value;
}

kl_value_t globals_of(kl_value_t module) { return kl_ptr<kl_module_t>(module)->globals; }

kl_value_t echo_name(kl_value_t name) { return name; }
KL_CFUNC_1(echo_name_obj, echo_name);

// Loads an attribute through the module's slot; null when absent.
kl_value_t load(kl_value_t module, const char *name) {
    // Two nulls ask the attribute slot for a load. The slot puts what it finds in dest[0] and
    // leaves the null there otherwise. A KL_MARK in dest[0] would ask for a store instead, as
    // generic_attr_table shows.
    kl_value_t dest[2] = {KL_NULL, KL_NULL};
    kl_module_attr(module, kl_qstr_get(q(name)), dest);
    return dest[0];
}

// __import__(name) with up to four more arguments.
kl_value_t import_of(kl_value_t name, kl_value_t fromlist = KL_NONE, kl_value_t level = kl_small(0)) {
    // The second and third arguments are always None here. A relative import takes the importing
    // globals from the thread context, which relative_names sets up itself.
    kl_value_t args[5] = {name, KL_NONE, KL_NONE, fromlist, level};
    return kl_builtins_import(5, args);
}

}  // namespace

TEST(imp_module, obtain_registers_once) {
    kl_value_t m = kl_module_obtain(kl_qstr_get(q("imp_fresh")));
    EXPECT_EQ(kl_type_of(m), &kl_type_module);
    EXPECT_EQ(dict_get(globals_of(m), q("__name__")), q("imp_fresh"));
    EXPECT_EQ(dict_get(kl_state.roots.loaded_modules, q("imp_fresh")), m);
    // The second call finds the entry in loaded_modules and returns that same object instead of
    // building a new module.
    EXPECT_EQ(kl_module_obtain(kl_qstr_get(q("imp_fresh"))), m);
    // loaded_modules outlives the test, so the entry is taken out again and the name is unused for
    // whoever asks next.
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(kl_state.roots.loaded_modules)->map, q("imp_fresh"), KL_SEEK_REMOVE);
}

TEST(imp_module, print_with_and_without_file) {
    kl_value_t m = kl_module_obtain(kl_qstr_get(q("imp_print")));
    EXPECT_EQ(print_of(m), "<module 'imp_print'>");
    dict_set(globals_of(m), q("__file__"), q("dir/imp_print.py"));
    EXPECT_EQ(print_of(m, KL_PRINT_STR), "<module 'imp_print' from 'dir/imp_print.py'>");
    // The name is looked up in the globals at print time and is not kept in the module object.
    // Without the entry it prints as an empty string, and the file part still follows.
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals_of(m))->map, q("__name__"), KL_SEEK_REMOVE);
    EXPECT_EQ(print_of(m), "<module '' from 'dir/imp_print.py'>");
    EXPECT_EQ(print_of(kl_obj(&kl_module_sys)), "<module 'sys'>");
}

TEST(imp_module, attributes_load_store_delete) {
    kl_value_t m = kl_module_obtain(kl_qstr_get(q("imp_attrs")));
    kl_value_t g = globals_of(m);
    // __dict__ answers the globals dict itself, not a copy, so a change made through it is a
    // change to the module.
    EXPECT_EQ(load(m, "__dict__"), g);
    EXPECT_EQ(load(m, "missing"), KL_NULL);
    kl_attr_set(m, kl_qstr_get(q("x")), kl_small(5));
    EXPECT_EQ(load(m, "x"), kl_small(5));
    // Storing KL_NULL is how an attribute is deleted.
    kl_attr_set(m, kl_qstr_get(q("x")), KL_NULL);
    EXPECT_EQ(load(m, "x"), KL_NULL);
    // The name is already gone, so deleting it again raises, and the type is KeyError, not
    // AttributeError.
    kl_value_t exc = raised_by([&] { kl_attr_set(m, kl_qstr_get(q("x")), KL_NULL); });
    EXPECT_EQ(raised_type(exc), &kl_type_KeyError);
    // A module-level __getattr__ answers names the globals lack, but not
    // the name __getattr__ itself.
    dict_set(g, q("__getattr__"), kl_obj(&echo_name_obj));
    // echo_name returns its argument, so getting the name back proves that the hook ran and was
    // given the name that was asked for.
    EXPECT_EQ(load(m, "anything"), q("anything"));
    // This name is in the globals, so the ordinary lookup finds the function and the hook is not
    // called. A call would have returned the name.
    EXPECT_EQ(load(m, "__getattr__"), kl_obj(&echo_name_obj));
}

TEST(imp_module, builtin_modules_refuse_stores) {
    kl_value_t errno_mod = kl_obj(&kl_module_errno);
    EXPECT_EQ(load(errno_mod, "ENOENT"), kl_small(2));
    kl_value_t exc = raised_by([&] { kl_attr_set(errno_mod, kl_qstr_get(q("ENOENT")), kl_small(3)); });
    EXPECT_EQ(raised_type(exc), &kl_type_AttributeError);
    // Reading the value again shows that the refused store raised before it changed anything.
    EXPECT_EQ(load(errno_mod, "ENOENT"), kl_small(2));
    exc = raised_by([&] { kl_attr_set(kl_obj(&kl_module_sys), kl_qstr_get(q("version")), kl_small(3)); });
    EXPECT_EQ(raised_type(exc), &kl_type_AttributeError);
}

TEST(imp_module, generic_attr_table) {
    // The keys run parallel to values and end with a 0. KLQ_ps1 is at index 1, so loading it gives
    // values[1], which is 2.
    static const uint16_t keys[] = {KLQ_path, KLQ_ps1, 0};
    kl_value_t values[2] = {kl_small(1), kl_small(2)};
    kl_value_t dest[2] = {KL_NULL, KL_NULL};
    kl_module_generic_attr(KLQ_ps1, dest, keys, values);
    EXPECT_EQ(dest[0], kl_small(2));
    // KL_MARK in dest[0] turns the call into a store of dest[1]. A store that succeeds resets
    // dest[0] to KL_NULL, and values[0] goes from 1 to 9.
    dest[0] = KL_MARK;
    dest[1] = kl_small(9);
    kl_module_generic_attr(KLQ_path, dest, keys, values);
    EXPECT_EQ(dest[0], KL_NULL);
    EXPECT_EQ(values[0], kl_small(9));
    // Unknown names leave the pair as it was, for loads and stores.
    dest[0] = KL_MARK;
    kl_module_generic_attr(KLQ_ps2, dest, keys, values);
    // The untouched mark is what tells a caller that the store was not taken.
    EXPECT_EQ(dest[0], KL_MARK);
    dest[0] = KL_NULL;
    kl_module_generic_attr(KLQ_ps2, dest, keys, values);
    EXPECT_EQ(dest[0], KL_NULL);
}

TEST(imp_builtin, lookup_by_map_and_prefix) {
    const kl_value_t sys = kl_obj(&kl_module_sys), err = kl_obj(&kl_module_errno);
    // An exact name is found only in the map that the flag selects: sys is fixed and errno is
    // overridable. A leading u is dropped when the name itself is unknown, so uerrno finds errno,
    // but only with the flag false. The name usys answers under both flags. A bare u, or a u
    // before an unknown name, finds nothing.
    struct {
        const char *name;
        bool overridable;
        kl_value_t expected;
    } cases[] = {
        {"sys", false, sys},     {"sys", true, KL_NULL},    {"errno", true, err},
        {"errno", false, KL_NULL}, {"usys", false, sys},     {"usys", true, sys},
        {"uerrno", false, err},  {"uerrno", true, KL_NULL}, {"u", false, KL_NULL},
        {"no_such", false, KL_NULL}, {"uno_such", false, KL_NULL},
    };
    for (auto &c : cases)
        EXPECT_EQ(kl_module_builtin_find(kl_qstr_get(q(c.name)), c.overridable), c.expected)
            << c.name << " " << c.overridable;
    kl_value_t main_mod = kl_module_builtin_find(KLQ___main__, false);
    EXPECT_EQ(main_mod, kl_obj(&kl_module___main__));
    // The __main__ module shares its globals with the state's main dict, so code run there and an
    // import of __main__ see the same names.
    EXPECT_EQ(globals_of(main_mod), kl_state.roots.main_module_dict);
}

TEST(imp_builtin, maps_list_every_module) {
    // These totals are exact, so adding or removing a built-in module means changing them. The
    // name lists below are only samples from each map.
    EXPECT_EQ(kl_hashmap_used(&kl_module_map_overridable.map), 19u);
    EXPECT_EQ(kl_hashmap_used(&kl_module_map_fixed.map), 20u);
    for (const char *name : {"json", "io", "os", "websocket", "array"})
        EXPECT_NE(kl_hashmap_find(const_cast<kl_hashmap_t *>(&kl_module_map_overridable.map), q(name), KL_SEEK_FIND),
                  nullptr) << name;
    for (const char *name : {"builtins", "nuzo", "_thread", "_asyncio", "__main__", "vfs"})
        EXPECT_NE(kl_hashmap_find(const_cast<kl_hashmap_t *>(&kl_module_map_fixed.map), q(name), KL_SEEK_FIND), nullptr)
            << name;
}

TEST(imp_import, refused_names) {
    // Names are built with explicit lengths because one of them holds a zero byte. Read as a C
    // string, those five bytes would pass for plain sys. Malformed names raise ImportError like
    // unknown ones, while an empty name or a negative level is a ValueError and a non-string is a
    // TypeError.
    struct {
        kl_value_t name;
        kl_value_t level;
        const kl_type_t *type;
    } cases[] = {
        {kl_str_make("a/b", 3), kl_small(0), &kl_type_ImportError},
        {kl_str_make("/etc/passwd", 11), kl_small(0), &kl_type_ImportError},
        {kl_str_make("sys\0x", 5), kl_small(0), &kl_type_ImportError},
        {kl_str_make("a..b", 4), kl_small(0), &kl_type_ImportError},
        {kl_str_make(".sys", 4), kl_small(0), &kl_type_ImportError},
        {kl_str_make("sys.", 4), kl_small(0), &kl_type_ImportError},
        {q("no_such_module_here"), kl_small(0), &kl_type_ImportError},
        {q(""), kl_small(0), &kl_type_ValueError},
        {q("sys"), kl_small(-1), &kl_type_ValueError},
        {kl_small(3), kl_small(0), &kl_type_TypeError},
    };
    for (auto &c : cases) {
        kl_value_t exc = raised_by([&] { import_of(c.name, KL_NONE, c.level); });
        EXPECT_EQ(raised_type(exc), c.type) << print_of(c.name);
    }
    kl_value_t exc = raised_by([&] { import_of(q("no_such_module_here")); });
    EXPECT_EQ(exc_arg_text(exc), "no module named 'no_such_module_here'");
    // A plain valid name still resolves after all the refusals.
    EXPECT_EQ(import_of(q("sys")), kl_obj(&kl_module_sys));
}

TEST(imp_import, path_longer_than_builder) {
    kl_value_t saved = kl_state.roots.sys_path;
    std::string dir(5000, 'd');
    kl_value_t entry = kl_str_make(dir.data(), dir.size());
    // The only search directory is 5000 bytes long, more than the path builder takes. The import
    // must stop with RuntimeError and not report the module as merely missing.
    kl_state.roots.sys_path = kl_list_make(1, &entry);
    kl_value_t exc = raised_by([&] { import_of(q("imp_long")); });
    // raised_by catches the exception, so this line is reached and sys_path is restored before the
    // check.
    kl_state.roots.sys_path = saved;
    EXPECT_EQ(raised_type(exc), &kl_type_RuntimeError);
}

TEST(imp_import, relative_names) {
    struct {
        const char *module;     // __name__ of the importing globals
        const char *main_name;  // its __main__ entry, or null
        bool package;           // has __path__
        // A plain module drops this many trailing parts of its name, and a package drops one fewer
        // because it is its own base. From a.b.c at level 2, y.z becomes a.y.z. From the package
        // pkg at level 1, x becomes pkg.x. Having no part left is a ValueError.
        size_t level;
        const char *name;
        const char *expected;   // null: ValueError
    } cases[] = {
        {"pkg.mod", nullptr, false, 1, "x", "pkg.x"},
        {"pkg.mod", nullptr, false, 1, "", "pkg"},
        {"a.b.c", nullptr, false, 2, "y.z", "a.y.z"},
        {"pkg.mod", nullptr, false, 2, "x", nullptr},
        {"pkg", nullptr, true, 1, "x", "pkg.x"},
        {"pkg", nullptr, true, 2, "x", nullptr},
        {"top", nullptr, false, 1, "x", nullptr},
        {"__main__", nullptr, false, 1, "x", nullptr},
        {"__main__", "app.run", false, 1, "util", "app.util"},
    };
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t saved = ctx->globals;
    for (auto &c : cases) {
        kl_value_t g = kl_dict_make(3);
        dict_set(g, q("__name__"), q(c.module));
        if (c.main_name != nullptr) dict_set(g, q("__main__"), q(c.main_name));
        if (c.package) dict_set(g, q("__path__"), q("somewhere"));
        ctx->globals = g;
        const char *name = c.name;
        size_t len = strlen(name);
        // Both name and len are rewritten in place on success, which is why the result below is
        // built from the pair and not from a terminated string.
        kl_value_t exc = raised_by([&] { kl_import_relative(c.level, &name, &len); });
        // The globals go back before the checks, because a failing ASSERT_EQ returns from the test
        // at once and would leave the case's dict installed.
        ctx->globals = saved;
        if (c.expected == nullptr) {
            EXPECT_EQ(raised_type(exc), &kl_type_ValueError) << c.module << " " << c.level;
        } else {
            ASSERT_EQ(exc, KL_NULL) << c.module << " " << c.level;
            EXPECT_EQ(std::string(name, len), c.expected);
        }
    }
}

TEST(imp_import, frozen_tables_are_empty) {
    // A non-zero start value shows that the lookup writes kind even when it finds nothing.
    int kind = 5;
    void *data = nullptr;
    EXPECT_EQ(kl_frozen_find("task_handler.py", &kind, &data), 0);
    EXPECT_EQ(kind, 0);
    char buf[64];
    kl_strbuf_t path;
    kl_strbuf_init_fixed(&path, sizeof(buf), buf);
    kl_strbuf_put_cstr(&path, ".frozen/task_handler.py");
    EXPECT_EQ(kl_path_kind(&path), 0);
}

TEST(imp_sys, slots_and_exc_info) {
    kl_value_t saved = kl_state.roots.sys_ps2;
    EXPECT_STREQ(kl_sys_slot_text(1), ">>> ");
    // A prompt that is not a string reads as empty text, and so does a deleted one or an index
    // that is no slot.
    kl_state.roots.sys_ps2 = kl_small(1);
    EXPECT_STREQ(kl_sys_slot_text(2), "");
    kl_state.roots.sys_ps2 = KL_NULL;
    EXPECT_STREQ(kl_sys_slot_text(2), "");
    kl_state.roots.sys_ps2 = saved;
    EXPECT_STREQ(kl_sys_slot_text(2), "... ");
    EXPECT_STREQ(kl_sys_slot_text(7), "");

    // Earlier tests may unwind out of handlers straight to a C guard, which
    // leaves the handled exception behind: start from none.
    kl_state.roots.vm_cur_exc = KL_NULL;
    EXPECT_EQ(print_of(kl_sys_exc_info()), "(None, None, None)");
    kl_value_t exc = kl_exc_make(&kl_type_KeyError);
    kl_state.roots.vm_cur_exc = exc;
    kl_value_t info = kl_sys_exc_info();
    // This is cleared before the checks so that a failing assertion cannot leave the exception
    // marked as being handled in later tests.
    kl_state.roots.vm_cur_exc = KL_NULL;
    kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(info);
    ASSERT_EQ(t->len, 3u);
    EXPECT_EQ(t->items[0], kl_obj(&kl_type_KeyError));
    EXPECT_EQ(t->items[1], exc);
    EXPECT_EQ(t->items[2], KL_NONE);
}

TEST(imp_sys, dynamic_attributes_and_modules) {
    kl_value_t sys = kl_module_builtin_find(KLQ_sys, false);
    EXPECT_EQ(load(sys, "modules"), kl_state.roots.loaded_modules);
    EXPECT_EQ(load(sys, "path"), kl_state.roots.sys_path);
    kl_value_t saved = kl_state.roots.sys_ps1;
    // Deleting ps1 leaves it absent, with no fallback to the default prompt.
    kl_attr_set(sys, KLQ_ps1, KL_NULL);
    EXPECT_EQ(load(sys, "ps1"), KL_NULL);
    // The store lands in the same slot that kl_sys_slot_text reads, so the new prompt takes effect
    // at once.
    kl_attr_set(sys, KLQ_ps1, q("$ "));
    EXPECT_STREQ(kl_sys_slot_text(1), "$ ");
    kl_state.roots.sys_ps1 = saved;
    // Each call returns the handler it replaces: None the first time, then the 1 just set. The
    // second call also leaves None registered again.
    EXPECT_EQ(kl_sys_atexit(kl_small(1)), KL_NONE);
    EXPECT_EQ(kl_sys_atexit(KL_NONE), kl_small(1));
}
