// Process start-up: the command line, the heap, the runtime, sys.path,
// sys.argv and sys.executable, running what the command line names, the
// interactive-prompt decision and the end of the process.
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/state.h"
#include "core/stream.h"
#include "port/port.h"

constinit int64_t kl_port_heap_size = 8388608;
constinit int kl_port_emit_option = 0;
constinit uint8_t kl_port_compile_only = 0;

// Text of sys.executable; the str record in the runtime state points here.
static constinit char kl_port_exe_path[4096];

static constexpr const char kl_port_default_path[] = ".frozen:~/.kelbo/lib:/usr/lib/kelbo";

int kl_port_usage_error() {
    fputs("Invalid command line arguments. Use -h option for help.\n", stderr);
    return 1;
}

[[noreturn]] static void kl_port_usage_exit() {
    kl_port_usage_error();
    exit(1);
}

[[noreturn]] void kl_port_fatal_jump(kl_value_t value) {
    kl_port_terminal_restore_saved();
    fprintf(stderr, "FATAL: uncaught NLR %p\n", (void *)value);
    exit(1);
}

void kl_port_set_argv(char **argv, int end, int start) {
    kl_value_t list = kl_obj(&kl_state.roots.sys_argv);
    for (int i = start; i < end; i++) {
        kl_list_push(list, kl_qstr_value(kl_qstr_intern_cstr(argv[i])));
    }
}

static void kl_port_usage(const char *prog) {
    printf("usage: %s [<opts>] [-X <implopt>] [-c <command> | -m <module> | <filename>]\n"
           "Options:\n"
           "-h : print this help message\n"
           "-i : enable inspection via REPL after running command/module/file\n"
           "-v : verbose (trace various operations); can be multiple\n"
           "-O[N] : apply bytecode optimizations of level N\n"
           "\n"
           "Implementation specific options (-X):\n",
           prog);
    puts("  compile-only                 -- parse and compile only\n"
         "  emit={bytecode,native,viper} -- set the default code emitter");
    printf("  heapsize=<n>[w][K|M] -- set the heap size for the GC (default %ld)\n",
           (long)kl_port_heap_size);
}

// Reads the value of "-X heapsize=": a strtol number in base 0, an optional
// 'w' (words of 8 bytes counted as 4-byte units, i.e. twice the number), an
// optional K or M multiplier, and nothing else. Sizes that do not fit a
// signed 64-bit count are refused rather than wrapped.
static bool kl_port_parse_heap_size(const char *text) {
    char *end;
    errno = 0;
    long n = strtol(text, &end, 0);
    if (errno == ERANGE || n < 0) return false;
    bool words = false;
    if (*end == 'w' || *end == 'W') {
        words = true;
        end++;
    }
    int shift = 0;
    if (*end == 'k' || *end == 'K') {
        shift = 10;
        end++;
    } else if (*end == 'm' || *end == 'M') {
        shift = 20;
        end++;
    }
    if (*end != '\0') return false;
    if (n > (LONG_MAX >> shift)) return false;
    int64_t size = (int64_t)n << shift;
    if (words) {
        if (size > INT64_MAX / 2) return false;
        size = (int64_t)(((uint64_t)size << 3) >> 2);
    }
    if (size < 700) return false;
    kl_port_heap_size = size;
    return true;
}

// Options that must be known before the heap exists. Stops at the first
// argument that is not an option, or at -c / -m, whose following arguments
// belong to the command or module.
static void kl_port_prescan(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-' || strcmp(a, "-c") == 0 || strcmp(a, "-m") == 0) break;
        if (strcmp(a, "-h") == 0) {
            kl_port_usage(argv[0]);
            exit(0);
        }
        if (strcmp(a, "-X") != 0) continue;
        if (i + 1 >= argc) kl_port_usage_exit();
        const char *v = argv[++i];
        if (strcmp(v, "compile-only") == 0) {
            kl_port_compile_only = 1;
        } else if (strcmp(v, "emit=bytecode") == 0) {
            kl_port_emit_option = 1;
        } else if (strcmp(v, "emit=native") == 0) {
            kl_port_emit_option = 2;
        } else if (strcmp(v, "emit=viper") == 0) {
            kl_port_emit_option = 3;
        } else if (strncmp(v, "heapsize=", 9) == 0) {
            if (!kl_port_parse_heap_size(v + 9)) kl_port_usage_exit();
        } else {
            kl_port_usage_exit();
        }
    }
}

// sys.path: "" first, then each piece of KELBOPATH (or the default search
// text), with a leading "~/" replaced by HOME when HOME is set.
void kl_port_path_setup() {
    kl_value_t empty = kl_qstr_value(KLQ_);
    kl_state.roots.sys_path = kl_list_make(1, &empty);
    const char *home = getenv("HOME");
    const char *search = getenv("KELBOPATH");
    if (search == nullptr) {
        search = kl_port_default_path;
    } else if (*search == ':') {
        search++;
    }
    if (*search == '\0') return;
    for (;;) {
        const char *stop = strchr(search, ':');
        size_t len = stop ? (size_t)(stop - search) : strlen(search);
        kl_value_t item;
        if (home != nullptr && len >= 2 && search[0] == '~' && search[1] == '/') {
            kl_strbuf_t b;
            kl_strbuf_init(&b, strlen(home) + len);
            kl_strbuf_put_cstr(&b, home);
            kl_strbuf_append(&b, search + 1, len - 1);
            item = kl_str_make(b.buf, b.len);
        } else {
            item = kl_qstr_value(kl_qstr_intern(search, len));
        }
        kl_list_push(kl_state.roots.sys_path, item);
        if (stop == nullptr) break;
        search = stop + 1;
    }
}

// sys.executable: the resolved program path in the static buffer, or the
// empty text when it cannot be resolved.
void kl_port_executable_setup(const char *argv0) {
    kl_heapstr_t *s = &kl_state.sys_executable;
    size_t len = 0;
    if (argv0 == nullptr || realpath(argv0, kl_port_exe_path) == nullptr) {
        kl_port_exe_path[0] = '\0';
    } else {
        len = strlen(kl_port_exe_path);
    }
    s->base.type = &kl_type_str;
    s->len = len;
    s->data = (const uint8_t *)kl_port_exe_path;
    s->hash = kl_bytes_hash16(s->data, len);
}

// -m: import the module (a package also through its __main__ submodule,
// once). Returns false when the import raised: the process then ends at once
// with *status, without the prompt decision or the end sequence.
static bool kl_port_run_module(const char *name_text, int *status) {
    size_t name_len = strlen(name_text);
    kl_value_t name = kl_str_make(name_text, name_len);
    bool tried_main = false;
    for (;;) {
        // A module runs like any other source: Ctrl-C raises
        // KeyboardInterrupt inside it.
        kl_port_ctrl_c_arm(3);
        kl_guard_t guard;
        if (kl_guard_push(&guard) != 0) {
            kl_port_ctrl_c_arm(-1);
            *status = kl_port_exit_status(guard.value) & 0xff;
            return false;
        }
        kl_value_t module = kl_port_import(name);
        kl_guard_pop();
        kl_port_ctrl_c_arm(-1);
        if (tried_main || !kl_port_is_package(module)) {
            *status = 0;
            return true;
        }
        tried_main = true;
        kl_strbuf_t b;
        kl_strbuf_init(&b, name_len + 9);
        kl_strbuf_append(&b, name_text, name_len);
        kl_strbuf_put_cstr(&b, ".__main__");
        name = kl_str_make(b.buf, b.len);
    }
}

// A script: sys.path[0] becomes its directory, sys.argv its arguments.
static int kl_port_run_script(int argc, char **argv, int j) {
    char *resolved = (char *)malloc(4096);
    if (resolved == nullptr || realpath(argv[j], resolved) == nullptr) {
        int err = resolved ? errno : ENOMEM;
        kl_printer_format(&kl_port_error_printer, "%s: can't open file '%s': [Errno %d] %s\n",
                          argv[0], argv[j], err, strerror(err));
        free(resolved);
        return 2;
    }
    const char *slash = strrchr(resolved, '/');
    size_t dir_len = slash ? (size_t)(slash - resolved) : 0;
    kl_value_t dir = kl_str_make(resolved, dir_len);
    kl_ptr<kl_list_rec_t>(kl_state.roots.sys_path)->items[0] = dir;
    free(resolved);
    kl_port_set_argv(argv, argc, j);
    return kl_port_run_source(KL_SOURCE_FILE, argv[j], KL_INPUT_FILE, false);
}

int kl_port_main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);

    kl_port_prescan(argc, argv);

    // Fresh anonymous pages are zero already, so the heap's tables need no
    // clearing and only the pages that are used are ever touched.
    void *heap = mmap(nullptr, (size_t)kl_port_heap_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (heap == MAP_FAILED) {
        fprintf(stderr, "%s: cannot allocate a heap of %ld bytes\n", argv[0], (long)kl_port_heap_size);
        return 1;
    }
    kl_heap_init_zeroed(heap, (char *)heap + kl_port_heap_size);
#ifdef __SANITIZE_ADDRESS__
    // Objects on the heap hold C-allocator blocks (database records, TLS
    // contexts); the leak checker must see the heap to know they are held.
    __lsan_register_root_region(heap, (size_t)kl_port_heap_size);
#endif
    // The heap never moves a block, and a program that keeps a few objects
    // out of much garbage would otherwise spread them over the whole pool
    // before the first collection, leaving no room for a large block. A
    // collection comes after as many blocks as stayed live at the last one,
    // at least a quarter of the pool or 2 MiB, whichever is less, and at
    // most half the pool: what lives stays packed low, since allocation
    // takes the lowest free run, a program reuses the memory it has touched
    // instead of faulting in fresh pages, and one that keeps much alive
    // does not mark all of it for every smaller amount freed.
    // gc.threshold fixes it instead.
    size_t quarter = (size_t)(kl_heap.pool_end - kl_heap.pool_start) / KL_HEAP_BLOCK / 4;
    size_t floor_blocks = ((size_t)2 << 20) / KL_HEAP_BLOCK;
    kl_heap.auto_max = quarter * 2;
    kl_heap.auto_min = quarter < floor_blocks ? quarter : floor_blocks;
    kl_heap.alloc_threshold = kl_heap.auto_min;

    kl_runtime_init();
    kl_state.default_emitter = (uint8_t)kl_port_emit_option;

    kl_port_mount_root();
    kl_port_path_setup();
    kl_list_setup(&kl_state.roots.sys_argv, 0);
    kl_port_executable_setup(argv[0]);

    // Main scan: options, then at most one command, module or script.
    int status = KL_PORT_NOTHING_RAN;
    bool inspect = false;
    for (int j = 1; j < argc; j++) {
        const char *a = argv[j];
        if (a[0] != '-') {
            status = kl_port_run_script(argc, argv, j);
            break;
        }
        if (strcmp(a, "-i") == 0) {
            inspect = true;
        } else if (strcmp(a, "-c") == 0) {
            if (j + 1 >= argc) return kl_port_usage_error();
            kl_list_push(kl_obj(&kl_state.roots.sys_argv), kl_qstr_value(kl_qstr_intern_cstr("-c")));
            kl_port_set_argv(argv, argc, j + 2);
            status = kl_port_run_source(KL_SOURCE_TEXT, argv[j + 1], KL_INPUT_FILE, false);
            break;
        } else if (strcmp(a, "-m") == 0) {
            if (j + 1 >= argc) return kl_port_usage_error();
            kl_port_set_argv(argv, argc, j + 1);
            if (!kl_port_run_module(argv[j + 1], &status)) return status;
            break;
        } else if (strcmp(a, "-X") == 0) {
            j++;
        } else if (strcmp(a, "-v") == 0) {
            kl_state.verbosity++;
        } else if (a[1] == 'O') {
            if (a[2] >= '0' && a[2] <= '9') {
                kl_state.opt_level = (size_t)(a[2] & 0xf);
            } else {
                size_t n = 0;
                while (a[1 + n] == 'O') n++;
                kl_state.opt_level = n;
            }
        } else {
            return kl_port_usage_error();
        }
    }

    const char *inspect_env = getenv("KELBOINSPECT");
    if (inspect_env != nullptr && inspect_env[0] != '\0') inspect = true;
    if (status == KL_PORT_NOTHING_RAN || inspect) {
        if (inspect || isatty(0)) {
            status = kl_port_repl();
        } else {
            status = kl_port_run_source(KL_SOURCE_STDIN, nullptr, KL_INPUT_FILE, false);
        }
    }

    // The exit function runs outside any guard: an exception from it is fatal.
    kl_value_t exitfunc = kl_state.roots.sys_exitfunc;
    if (kl_value_callable(exitfunc)) kl_port_call_exitfunc(exitfunc);
    // Files left open keep nothing back.
    kl_posixfile_flush_all();
    if (kl_state.verbosity != 0) kl_port_mem_info();
    kl_threads_teardown();
    kl_runtime_deinit();
    return status & 0xff;
}
