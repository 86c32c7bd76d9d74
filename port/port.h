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

// Thread support (the main thread only until threads are built).
void kl_threads_setup();
void kl_threads_teardown();
void kl_port_scan_stack();
void kl_threads_scan_others();

// Stack control and pending work (scheduler).
void kl_cstack_mark(void *top);
size_t kl_cstack_usage();
void kl_pending_run(int raise_pending);

// Runtime set-up shared by the executable and the unit tests: heap of the
// given size taken from the C allocator, then the runtime.
void kl_runtime_init();
void kl_runtime_deinit();
