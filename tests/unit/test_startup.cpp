// Start-up state: what the runtime initialisation leaves behind, sys.path
// from the environment, sys.argv, sys.executable, pending exceptions and the
// fatal handler.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/exc.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/state.h"
#include "port/port.h"

// Checks the globals that initialisation leaves in kl_state and the current context, then reruns
// single set-up steps with chosen inputs and reads the same roots back. The first test only reads,
// so the runtime must already be initialised when it runs. The later ones overwrite shared state,
// so the path test restores the environment and the argv test leaves an empty list.
static std::string text_of(kl_value_t v) {
    size_t len = 0;
    const uint8_t *d = kl_str_data(v, &len);
    return std::string((const char *)d, len);
}

static std::vector<std::string> list_texts(kl_value_t list) {
    std::vector<std::string> out;
    kl_list_rec_t *l = kl_ptr<kl_list_rec_t>(list);
    for (size_t i = 0; i < l->len; i++) out.push_back(text_of(l->items[i]));
    return out;
}

TEST(Startup, RuntimeInitState) {
    kl_value_t main_dict = kl_state.roots.main_module_dict;
    ASSERT_TRUE(kl_is_obj(main_dict));
    EXPECT_EQ(kl_type_of(main_dict), &kl_type_dict);
    EXPECT_EQ(kl_type_of(kl_state.roots.loaded_modules), &kl_type_dict);
    EXPECT_NE(main_dict, kl_state.roots.loaded_modules);
    kl_hashmap_slot_t *name =
        kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(main_dict)->map, kl_qstr_value(KLQ___name__), KL_SEEK_FIND);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(text_of(name->value), "__main__");
    // Other tests run code in __main__, so only the entry set up at start is checked.
    EXPECT_EQ(kl_ctx()->locals, main_dict);
    EXPECT_EQ(kl_ctx()->globals, main_dict);

    // The exception object is embedded in the roots, so it exists without a heap allocation.
    const kl_exception_t *kbd = &kl_state.roots.kbd_interrupt;
    EXPECT_EQ(kbd->base.type, &kl_type_KeyboardInterrupt);
    EXPECT_EQ(kbd->tb_len, 0u);
    EXPECT_EQ(kbd->args, &kl_const_empty_tuple);

    // Unset is not uniform here: the override is KL_NULL, while the exit function below is None.
    EXPECT_EQ(kl_state.roots.builtins_override, KL_NULL);
    // The unit main mounts the host root as start-up does: one record, also
    // the current-directory mount.
    EXPECT_NE(kl_state.roots.mount_table, KL_NULL);
    EXPECT_EQ(kl_state.roots.mount_cur, kl_state.roots.mount_table);
    EXPECT_EQ(kl_state.roots.sys_exitfunc, KL_NONE);
    EXPECT_EQ(text_of(kl_state.roots.sys_ps1), ">>> ");
    EXPECT_EQ(text_of(kl_state.roots.sys_ps2), "... ");
}

TEST(Startup, SysPathFromEnvironment) {
    struct Case {
        const char *kelbopath;  // null: unset
        const char *home;       // null: unset
        std::vector<std::string> want;
    };
    // Each result starts with "". If KELBOPATH is unset, the three defaults follow. Otherwise one
    // leading colon is dropped and any remaining text is split at colons: ":" leaves nothing to
    // add, "::" leaves ":" and adds two empty entries. Only a leading "~/" is replaced, and only
    // if HOME is set, so "~" and "~y/z" stay as written.
    const Case cases[] = {
        {nullptr, "/home/a", {"", ".frozen", "/home/a/.kelbo/lib", "/usr/lib/kelbo"}},
        {nullptr, nullptr, {"", ".frozen", "~/.kelbo/lib", "/usr/lib/kelbo"}},
        {":a::b", "/h", {"", "a", "", "b"}},
        {"", "/h", {""}},
        {":", "/h", {""}},
        {"::", "/h", {"", "", ""}},
        {"a:", "/h", {"", "a", ""}},
        {"~/x:~:~y/z:~/", "/h", {"", "/h/x", "~", "~y/z", "/h/"}},
        {"~/x", nullptr, {"", "~/x"}},
        {"/only", "/h", {"", "/only"}},
    };
    const char *old_path = getenv("KELBOPATH");
    const char *old_home = getenv("HOME");
    // The values are copied because setenv and unsetenv may invalidate what getenv returned;
    // afterwards the old pointers are only tested for null.
    std::string saved_path = old_path ? old_path : "", saved_home = old_home ? old_home : "";
    for (const Case &c : cases) {
        // Unset and empty differ: unset selects the defaults, empty gives just "".
        if (c.kelbopath) setenv("KELBOPATH", c.kelbopath, 1); else unsetenv("KELBOPATH");
        if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
        kl_port_path_setup();
        // The whole list is compared, so entries surviving from the previous row would fail.
        EXPECT_EQ(list_texts(kl_state.roots.sys_path), c.want)
            << "KELBOPATH=" << (c.kelbopath ? c.kelbopath : "(unset)")
            << " HOME=" << (c.home ? c.home : "(unset)");
    }
    if (old_path) setenv("KELBOPATH", saved_path.c_str(), 1); else unsetenv("KELBOPATH");
    if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

TEST(Startup, SetArgvAppendsRange) {
    char a0[] = "kelbo", a1[] = "script.py", a2[] = "-h", a3[] = "x";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    kl_list_setup(&kl_state.roots.sys_argv, 0);
    kl_value_t list = kl_obj(&kl_state.roots.sys_argv);
    // A start index equal to the count (4, 4) or beyond it (2, 3) must add nothing.
    kl_port_set_argv(argv, 4, 4);
    kl_port_set_argv(argv, 2, 3);
    EXPECT_TRUE(list_texts(list).empty());
    // Start 1 of 4 skips "kelbo" and appends the other three.
    kl_port_set_argv(argv, 4, 1);
    EXPECT_EQ(list_texts(list), (std::vector<std::string>{"script.py", "-h", "x"}));
    EXPECT_TRUE(kl_is_qstr(kl_state.roots.sys_argv.items[0]));
    kl_list_setup(&kl_state.roots.sys_argv, 0);
}

TEST(Startup, ExecutablePath) {
    kl_port_executable_setup("/tmp/../tmp");
    const kl_heapstr_t *s = &kl_state.sys_executable;
    EXPECT_EQ(s->base.type, &kl_type_str);
    ASSERT_EQ(s->len, 4u);
    EXPECT_EQ(std::string((const char *)s->data, s->len), "/tmp");
    EXPECT_EQ(s->data[4], 0);
    // The string is filled in place, so its stored hash must match the new text.
    EXPECT_EQ(s->hash, kl_bytes_hash16(s->data, 4));

    // An unresolvable path must also clear the "/tmp" left by the first call.
    kl_port_executable_setup("/nonexistent/kelbo");
    EXPECT_EQ(s->len, 0u);
    EXPECT_EQ(s->data[0], 0);
}

TEST(Startup, PendingExceptionRaisedOnceOrDropped) {
    kl_value_t exc = kl_exc_make(&kl_type_ValueError);
    kl_ctx()->pending_exc = exc;
    kl_guard_t guard;
    // A raise brings control back to the guard push a second time; volatile keeps this local
    // reliable across that jump.
    volatile int caught = 0;
    if (kl_guard_push(&guard) == 0) {
        kl_pending_run(1);
        kl_guard_pop();
    } else {
        caught = 1;
        EXPECT_EQ(guard.value, exc);
    }
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(kl_ctx()->pending_exc, KL_NULL);

    // Without the raise flag the exception is dropped; nothing pending is a no-op.
    kl_ctx()->pending_exc = exc;
    kl_pending_run(0);
    EXPECT_EQ(kl_ctx()->pending_exc, KL_NULL);
    // No guard of this test is active now, so the call has to return normally.
    kl_pending_run(1);
}

TEST(StartupDeathTest, FatalJumpReportsAndExits) {
    // The statement runs in a child process, so its exit does not end the test run. The pattern
    // accepts a pointer printed with or without 0x and zero padding.
    EXPECT_EXIT(kl_port_fatal_jump((kl_value_t)0x5678), testing::ExitedWithCode(1),
                "FATAL: uncaught NLR (0x)?0*5678\n");
}
