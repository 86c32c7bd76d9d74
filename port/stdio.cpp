// The port's standard-stream writers. Each call writes everything it is
// given: a short write continues with the rest, and a write interrupted by a
// signal first services the pending work (which may raise) and then retries.
// They work before the heap and the runtime exist.
//
// Other code in the process may still write standard output through the C
// library's buffered stream; that buffer is flushed before each write here
// so that the two kinds of output keep their order.
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include "port/port.h"

namespace {

size_t write_all(int fd, const char *str, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, str + done, len - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            if (kl_ctx() != nullptr) kl_pending_run(1);
        } else {
            break;
        }
    }
    return done;
}

}  // namespace

size_t kl_port_stdout_write(const char *str, size_t len) {
    fflush(stdout);
    return write_all(1, str, len);
}

void kl_port_stdout_strn(const char *str, size_t len) { kl_port_stdout_write(str, len); }

void kl_port_stderr_strn(void *data, const char *str, size_t len) { write_all(2, str, len); }

constinit const kl_printer_t kl_port_error_printer = {nullptr, kl_port_stderr_strn};
