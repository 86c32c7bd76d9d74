// The Linux host port: start-up, standard streams, thread support, the
// fatal handler.
#pragma once

#include "core/kelbo.h"

// Start-up options, written only by the option pre-scan.
extern int64_t kl_port_heap_size;
extern int kl_port_emit_option;
extern uint8_t kl_port_compile_only;

constexpr int KL_PORT_NOTHING_RAN = -2;

int kl_port_main(int argc, char **argv);
int kl_port_usage_error();
void kl_port_set_argv(char **argv, int end, int start);
[[noreturn]] void kl_port_fatal_jump(kl_value_t value);

// Standard streams. Both write everything they are given (short writes are
// continued; EINTR services pending work and retries).
extern const kl_printer_t kl_port_error_printer;
void kl_port_stderr_strn(void *data, const char *str, size_t len);
void kl_port_stdout_strn(const char *str, size_t len);
// Returns the number of bytes written (all of them unless the descriptor
// failed).
size_t kl_port_stdout_write(const char *str, size_t len);

// Thread support (the main thread only until threads are built).
void kl_threads_setup();
void kl_threads_teardown();
void kl_port_scan_stack();
void kl_threads_scan_others();

// Stack control and pending work (scheduler).
void kl_cstack_mark(void *top);
size_t kl_cstack_usage();
void kl_pending_run(int raise_pending);
// The runtime's atomic section (a recursive mutex).
void kl_port_atomic_enter();
void kl_port_atomic_leave();

// Runtime set-up shared by the executable and the unit tests: heap of the
// given size taken from the C allocator, then the runtime.
void kl_runtime_init();
void kl_runtime_deinit();

// Start-up pieces that the unit tests reach: sys.path from KELBOPATH and
// HOME, sys.executable from a program path.
void kl_port_path_setup();
void kl_port_executable_setup(const char *argv0);

// Running a source text and turning an uncaught exception into a status.
enum : int {
    KL_SOURCE_TEXT = 1,         // NUL-terminated text
    KL_SOURCE_BUILDER = 2,      // kl_strbuf_t
    KL_SOURCE_FILE = 3,         // NUL-terminated file name
    KL_SOURCE_STDIN = 4,        // standard input
};
enum : int { KL_INPUT_SINGLE = 0, KL_INPUT_FILE = 1, KL_INPUT_EVAL = 2 };
constexpr int KL_PORT_FORCED_EXIT = 0x100;
int kl_port_run_source(int source_kind, const void *source, int input_kind, bool interactive);
int kl_port_exit_status(kl_value_t exc);
int kl_port_repl();

// Steps of the start and end sequences whose machinery (file systems,
// import, calls, the prompt's terminal handling) comes later.
void kl_port_mount_root();
kl_value_t kl_port_import(kl_value_t name);
bool kl_port_is_package(kl_value_t module);
void kl_port_call_exitfunc(kl_value_t fun);
void kl_port_mem_info();
void kl_port_terminal_restore_saved();

// The stand-in for abort() of the storage engines: raises RuntimeError.
[[noreturn]] void kl_abort_raise();
