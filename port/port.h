// The Linux host port: start-up, standard streams, thread support, the
// fatal handler.
#pragma once

#include <pthread.h>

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
void kl_port_stdout_text(const char *text);
// One byte of standard input: end of input (or a read error) gives 4 (Ctrl-D)
// and a line feed is given as a carriage return.
int kl_port_stdin_byte();

// Raw terminal input while the line editor waits for keys; restoring puts
// back the settings the last switch saved (nothing when none are in force).
void kl_port_terminal_raw();
void kl_port_terminal_restore();

// The line editor of the prompt and of input(). kl_lineedit_read returns 0
// for Enter, 3 for Ctrl-C, 1 to 5 for Ctrl-A to Ctrl-E on an empty line.
int kl_lineedit_read(kl_strbuf_t *line, const char *prompt);
void kl_lineedit_begin(kl_strbuf_t *line, const char *prompt);
int kl_lineedit_feed(int byte);
void kl_lineedit_history_clear();
void kl_lineedit_history_push(const char *text);
void kl_history_load();
void kl_history_save();

// Thread support.
void kl_threads_setup();
void kl_threads_teardown();
void kl_port_scan_stack();
void kl_threads_scan_others();
// Called by the heap as a collection begins (heap mutex held, before the
// roots are marked) and once marking is complete: every other running thread
// is stopped, then marked from its stack and registers, and stays stopped in
// between.
void kl_threads_stop_others();
void kl_threads_resume_others();
kl_thread_ctx_t *kl_thread_state_get();
void kl_thread_state_set(kl_thread_ctx_t *ctx);
kl_uint_t kl_thread_self();
typedef void *(*kl_thread_entry_fn)(void *arg);
// Starts a detached thread running entry(arg); *stack_size is the requested
// size in (0: the default) and the part interpreter code may use out.
kl_uint_t kl_thread_spawn(kl_thread_entry_fn entry, void *arg, size_t *stack_size);
// Starts a thread known to the interpreter, as _thread threads are, that
// runs fn(arg) (modules/thread.cpp); an exception escaping fn is printed.
kl_uint_t kl_thread_start_native(void (*fn)(void *), void *arg, size_t stack_size);
size_t kl_thread_stack_round(size_t requested);
void kl_thread_mark_ready();
void kl_thread_forget();
size_t kl_threads_count();
// Plain (non-recursive) mutexes: take gives 1 when taken, 0 when busy and
// not waiting, a negated error number otherwise.
void kl_mutex_setup(pthread_mutex_t *mutex);
int kl_mutex_take(pthread_mutex_t *mutex, int wait);
void kl_mutex_give(pthread_mutex_t *mutex);

// Signals: Ctrl-C (code 3 arms it: SIGINT then makes KeyboardInterrupt the
// main thread's pending exception; anything else restores the default
// action) and a millisecond wait that keeps servicing pending events.
void kl_port_ctrl_c_arm(int code);
void kl_port_delay_ms(size_t ms);

// Executable memory: regions mapped read, write and execute, scanned as roots.
void kl_exec_mem_alloc(size_t min_size, void **start, size_t *mapped);
void kl_exec_mem_free(void *start, size_t size);
// The size asked for when the region starting at start was mapped; 0 when no
// region starts there.
size_t kl_exec_mem_length(const void *start);
void kl_exec_mem_scan();
uint32_t kl_port_fat_time();
struct tm;
uint32_t kl_port_fat_time_pack(const struct tm *tm);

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
