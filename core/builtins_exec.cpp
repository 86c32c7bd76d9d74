// The builtins that run code or build classes: compile (and its `code`
// type), exec, eval and execfile, __build_class__, and the introspection
// helpers dir, help and the prompt's echo __repl_print__.
#include <cstring>
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/builtins.h"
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

// Runs source text or compiled code objects under chosen globals and locals, builds classes, and
// lists names for dir and help. Source goes through a tokenizer into kl_run_source, which gets
// null contexts when compile wants the function back and real ones when the source is to run at
// once. A code object skips that path: kl_code_run calls its stored function. Running a code
// object and building a class both switch the thread's globals and locals with
// kl_exec_context_enter, and popping the unwind hook switches them back. Weak symbols may be
// absent from a build, so their addresses are tested before use.
extern const kl_type_t kl_type_module __attribute__((weak));

static inline bool kl_is_exact(kl_value_t v, const kl_type_t *t) {
    return kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == t;
}

// ---------------------------------------------------------------------------
// The code type and compile()

KL_TYPE_EMPTY(kl_type_code, KLQ_code, 0);

// Input kind of a compile mode, or -1.
static int kl_compile_mode(kl_value_t mode) {
    size_t len;
    const char *m = reinterpret_cast<const char *>(kl_str_data(mode, &len));
    static constexpr struct { const char *text; int kind; } modes[] = {
        {"exec", KL_PARSE_FILE}, {"eval", KL_PARSE_EVAL}, {"single", KL_PARSE_SINGLE}};
    // Lengths are compared first, so "exe" and "execute" both miss and memcmp never reads past the
    // shorter text.
    for (const auto &e : modes)
        if (strlen(e.text) == len && memcmp(e.text, m, len) == 0) return e.kind;
    return -1;
}

// A tokenizer over the readable bytes of a str, bytes or buffer object. The
// caller keeps the object alive while the tokenizer reads it.
static kl_lexer_state_t *kl_lexer_over(kl_qstr_t name, kl_value_t source) {
    kl_bufview_t view;
    kl_value_get_view(source, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    return kl_lexer_open_buffer(name, static_cast<const char *>(view.buf), view.len, 0);
}

kl_value_t kl_builtins_compile(size_t n, const kl_value_t *args) {
    kl_value_t source = args[0];
    size_t len;
    // The length itself is not used; the call is made for its type check, because kl_lexer_over
    // would also take other buffer objects.
    kl_str_data(source, &len);  // str or bytes only
    kl_qstr_t name = kl_str_to_qstr(args[1]);
    int kind = kl_compile_mode(args[2]);
    // The mode is checked before the tokenizer is opened, so a bad mode leaves no open tokenizer
    // behind.
    if (kind < 0) kl_throw_value_error("bad compile mode");
    kl_lexer_state_t *lex = kl_lexer_over(name, source);
    kl_value_t fun = kl_run_source(lex, kind, KL_NULL, KL_NULL);
    // The empty asm uses source as an input, so the compiler must keep the reference until parsing
    // is over. Without it the reference could be dropped once the view was taken, while the
    // tokenizer still reads those bytes.
    __asm__ volatile("" : : "r"(source) : "memory");
    kl_code_obj_t *code = kl_ptr<kl_code_obj_t>(kl_new_instance(sizeof(kl_code_obj_t), &kl_type_code));
    code->fun = fun;
    return kl_obj(code);
}

// ---------------------------------------------------------------------------
// exec, eval and execfile

// The context argument: None, or exactly a dict.
static bool kl_context_arg(size_t n, const kl_value_t *args, size_t i, kl_value_t *out) {
    // On false *out is left untouched, so the caller's default stays in force.
    if (n <= i || args[i] == KL_NONE) return false;
    // The comparison is exact, so an instance of a dict subclass raises TypeError too.
    if (!kl_is_exact(args[i], &kl_type_dict)) kl_throw(kl_exc_make(&kl_type_TypeError));
    *out = args[i];
    return true;
}

// Runs a code object's function with the given globals and locals current;
// the previous ones come back whatever happens.
static kl_value_t kl_code_run(kl_value_t fun, kl_value_t globals, kl_value_t locals) {
    kl_exec_restore_t restore;
    // restore lives in this stack frame, so the hook that refers to it must be popped before the
    // function returns.
    kl_exec_context_enter(&restore, globals, locals);
    // Both function kinds are read through kl_bcfunc_t, which relies on them keeping unit at the
    // same place.
    if (kl_is_exact(fun, &kl_type_bcfunc) || kl_is_exact(fun, &kl_type_native_func)) {
        // The compiled unit's module context reads its globals from here.
        kl_unit_context_t *unit = const_cast<kl_unit_context_t *>(kl_ptr<kl_bcfunc_t>(fun)->unit);
        unit->globals = globals;
    }
    kl_value_t result = kl_invoke0(fun);
    // On the normal path, popping with true runs the hook and brings back the previous context; an
    // exception gets the same through unwinding.
    kl_unwind_hook_pop(true);
    return result;
}

kl_value_t kl_eval_exec_core(size_t n, const kl_value_t *args, int input_kind, bool by_name) {
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t globals = ctx->globals, locals = ctx->locals;
    // Given globals also become the locals unless a third argument replaces them. With (src, g)
    // both are g; with (src, None, l) the current globals are paired with l; with src alone both
    // stay current.
    if (kl_context_arg(n, args, 1, &globals)) locals = globals;
    kl_context_arg(n, args, 2, &locals);
    kl_value_t source = args[0];
    // A code object was parsed when it was compiled, so input_kind and by_name have no effect on
    // it.
    if (kl_is_exact(source, &kl_type_code)) return kl_code_run(kl_ptr<kl_code_obj_t>(source)->fun, globals, locals);
    kl_lexer_state_t *lex;
    if (by_name) {
        if (!kl_is_str(source)) kl_throw_type_mismatch(source);
        lex = kl_lexer_open_file(kl_str_to_qstr(source));
    } else {
        lex = kl_lexer_over(KLQ__x3c_string_x3e_, source);
    }
    kl_value_t result = kl_run_source(lex, input_kind, globals, locals);
    __asm__ volatile("" : : "r"(source) : "memory");
    return result;
}

kl_value_t kl_builtins_eval(size_t n, const kl_value_t *args) {
    return kl_eval_exec_core(n, args, KL_PARSE_EVAL, false);
}
kl_value_t kl_builtins_exec(size_t n, const kl_value_t *args) {
    kl_eval_exec_core(n, args, KL_PARSE_FILE, false);
    return KL_NONE;
}
kl_value_t kl_builtins_execfile(size_t n, const kl_value_t *args) {
    kl_eval_exec_core(n, args, KL_PARSE_FILE, true);
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// __build_class__(body, name, *bases)

kl_value_t kl_builtins_build_class(size_t n, const kl_value_t *args) {
    kl_value_t members = kl_dict_make(0);
    kl_exec_restore_t restore;
    // The class body runs with members as its locals, so the names it binds land in the dictionary
    // that becomes the class's namespace. Globals stay those of the caller.
    kl_exec_context_enter(&restore, kl_ctx()->globals, members);
    kl_value_t cell = kl_invoke0(args[0]);
    kl_unwind_hook_pop(true);

    // The first base alone decides the metaclass; with no bases it is type.
    kl_value_t meta = n > 2 ? kl_obj(kl_type_of(args[2])) : kl_obj(&kl_type_type);
    // n must be at least 2, as n - 2 is unsigned. With n = 4 the tuple holds args[2] and args[3];
    // with n = 2 it is empty.
    kl_value_t type_args[3] = {args[1], kl_tuple_make(n - 2, args + 2), members};
    kl_value_t cls = kl_invoke(meta, 3, 0, type_args);
    // The class does not exist while its body runs, so a cell returned by the body is filled only
    // now; functions that captured the cell then see the finished class.
    if (kl_is_exact(cell, &kl_type_cell)) kl_ptr<kl_cell_t>(cell)->value = cls;
    return cls;
}

// ---------------------------------------------------------------------------
// dir

kl_value_t kl_builtins_dir(size_t n, const kl_value_t *args) {
    kl_value_t list = kl_list_new(0);
    if (n == 0) {
        kl_value_t locals = kl_ctx()->locals;
        size_t pos = 0;
        for (kl_hashmap_slot_t *e; (e = kl_dict_next_entry(locals, &pos)) != nullptr;)
            if (e->value != KL_NULL) kl_list_push(list, e->key);
        return list;
    }
    kl_value_t obj = args[0];
    // The count is taken once, so strings interned during the lookups are not tried.
    size_t count = kl_qstr_count();
    // Attributes are found by trying interned strings one by one. Starting at __dir__ lets an
    // object's own method answer before any name is collected, and leaves out strings with lower
    // numbers.
    for (size_t q = KLQ___dir__; q < count; q++) {
        kl_value_t pair[2];
        kl_method_find_guarded(obj, q, pair, true);
        // Both halves set means a method with its self; its result is returned as it stands. If
        // only the first is set, __dir__ is listed like any other name.
        if (q == KLQ___dir__ && pair[0] != KL_NULL && pair[1] != KL_NULL) return kl_invoke_method(0, 0, pair);
        if (pair[0] != KL_NULL) kl_list_push(list, kl_qstr_value(q));
    }
    return list;
}

// ---------------------------------------------------------------------------
// help

static constexpr char kl_help_text[] =
    "Welcome to Kelbo!\n"
    "\n"
    "For online docs please visit https://kelbo.dev/docs/\n"
    "\n"
    "Control commands:\n"
    "  CTRL-A        -- on a blank line, enter raw REPL mode\n"
    "  CTRL-B        -- on a blank line, enter normal REPL mode\n"
    "  CTRL-C        -- interrupt a running program\n"
    "  CTRL-D        -- on a blank line, exit or do a soft reset\n"
    "  CTRL-E        -- on a blank line, enter paste mode\n"
    "\n"
    "For further help on a specific object, type help(obj)\n";

extern const kl_dict_rec_t kl_module_map_overridable __attribute__((weak));
extern const kl_dict_rec_t kl_module_map_fixed __attribute__((weak));
extern const char kl_frozen_names[] __attribute__((weak));

// The names of every module built into the executable, unsorted.
static void kl_help_collect_modules(kl_value_t list) {
    const kl_dict_rec_t *maps[2] = {&kl_module_map_overridable, &kl_module_map_fixed};
    for (const kl_dict_rec_t *map : maps) {
        if (map == nullptr) continue;
        size_t pos = 0;
        for (kl_hashmap_slot_t *e; (e = kl_dict_next_entry(kl_obj(map), &pos)) != nullptr;)
            if (e->value != KL_NULL) kl_list_push(list, e->key);  // null: not in this build
    }
    if (&kl_frozen_names == nullptr) return;
    // Frozen file names without their ".py".
    for (const char *name = kl_frozen_names; *name != 0; name += strlen(name) + 1) {
        size_t len = strlen(name);
        // For "boot.py" the length is 7 and the first 4 characters are kept; names of three
        // characters or fewer are skipped.
        if (len > 3) kl_list_push(list, kl_str_interned(name, len - 3));
    }
}

static void kl_help_modules(const kl_printer_t *out) {
    kl_value_t list = kl_list_new(0);
    kl_help_collect_modules(list);
    kl_list_sort(1, &list, nullptr);
    size_t count;
    kl_value_t *names;
    // The item pointer is fetched after collecting and sorting, since pushing may move the list's
    // storage.
    kl_list_items(list, &count, &names);
    // Four columns, filled column by column; each name is padded to the next
    // multiple of 18 columns, with at least one space.
    size_t rows = (count + 3) / 4;
    // Ten names give 3 rows: row 0 shows names 0, 3, 6 and 9, row 1 shows 1, 4 and 7. An empty
    // list prints no rows.
    for (size_t r = 0; r < rows; r++) {
        for (size_t c = 0; c < 4; c++) {
            size_t i = c * rows + r;
            if (i >= count) break;
            size_t len;
            const char *text = reinterpret_cast<const char *>(kl_str_data(names[i], &len));
            out->write(out->data, text, len);
            // A name is also last when the next column has nothing in this row, so short rows end
            // without padding.
            bool last = c == 3 || (c + 1) * rows + r >= count;
            if (last) {
                out->write(out->data, "\n", 1);
                break;
            }
            // A 5-character name gets 13 spaces, one of 18 gets 18, and one of 20 gets 16 to reach
            // column 36.
            size_t pad = 18 - len % 18;
            for (size_t k = 0; k < pad; k++) out->write(out->data, " ", 1);
        }
    }
    kl_print_text(out, "Plus any modules on the filesystem\n");
}

kl_value_t kl_builtins_help(size_t n, const kl_value_t *args) {
    kl_printer_t out;
    kl_builtins_stdout_printer(&out);
    if (n == 0) {
        out.write(out.data, kl_help_text, sizeof(kl_help_text) - 1);
        out.write(out.data, "\n", 1);
        return KL_NONE;
    }
    kl_value_t obj = args[0];
    if (kl_is_qstr(obj) && kl_qstr_get(obj) == KLQ_modules) {
        kl_help_modules(&out);
        return KL_NONE;
    }
    kl_print_text(&out, "object ");
    kl_value_print(&out, obj, KL_PRINT_STR);
    kl_printer_format(&out, " is of type %q\n", (kl_qstr_t)kl_type_of(obj)->name);
    // The members: a module's globals, a class's own dictionary, else those
    // of the object's type.
    kl_value_t members = KL_NULL;
    if (&kl_type_module != nullptr && kl_is_exact(obj, &kl_type_module)) {
        members = kl_ptr<kl_module_t>(obj)->globals;
    } else {
        // A class is described by its own members, any other object by those of its type.
        const kl_type_t *t = kl_is_exact(obj, &kl_type_type) ? kl_ptr<const kl_type_t>(obj) : kl_type_of(obj);
        if (kl_type_has(t, KL_SLOT_members)) members = kl_obj(KL_TYPE_SLOT(t, members));
    }
    if (members == KL_NULL) return KL_NONE;
    size_t pos = 0;
    for (kl_hashmap_slot_t *e; (e = kl_dict_next_entry(members, &pos)) != nullptr;) {
        if (e->value == KL_NULL) continue;
        kl_print_text(&out, "  ");
        kl_value_print(&out, e->key, KL_PRINT_STR);
        kl_print_text(&out, " -- ");
        kl_value_print(&out, e->value, KL_PRINT_STR);
        kl_print_text(&out, "\n");
    }
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// The prompt's echo

kl_value_t kl_builtins_repl_print(kl_value_t value) {
    // None prints nothing and leaves the previously stored value in place.
    if (value == KL_NONE) return KL_NONE;
    kl_printer_t out;
    kl_builtins_stdout_printer(&out);
    kl_value_print(&out, value, KL_PRINT_REPR);
    out.write(out.data, "\n", 1);
    // The value is stored after printing, so if its repr raises, the earlier one is kept.
    if (&kl_type_module != nullptr) kl_attr_set(kl_obj(&kl_module_builtins), KLQ__, value);
    return KL_NONE;
}
