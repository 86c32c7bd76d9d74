// Standard input and the terminal's raw mode for the line editor.
//
// The switches wait for pending output but keep unread input: lines typed
// or pasted while an entry runs are read by the next prompt.
//
// The settings in force before the switch to raw input are put back on every
// way out: the prompt restores them before each entry runs and at its end,
// an exception that leaves the line editor restores them on its way, and
// process exit, the fatal handler and SIGTERM restore them while raw input
// is still in force.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "port/port.h"

namespace {

constinit struct termios saved_settings;
constinit struct termios raw_settings;
// 1 while the raw settings are in force (set before they are applied, so a
// signal arriving in between still restores).
constinit volatile sig_atomic_t raw_active = 0;
constinit bool exit_hooks_installed = false;
constinit struct sigaction previous_sigterm;

void restore_at_exit() { kl_port_terminal_restore_saved(); }

// SIGTERM while raw: restore the terminal, then let the signal take the
// action it had before.
void sigterm_handler(int sig) {
    if (raw_active) {
        tcsetattr(0, TCSANOW, &saved_settings);
        raw_active = 0;
    }
    sigaction(SIGTERM, &previous_sigterm, nullptr);
    raise(sig);
}

void install_exit_hooks() {
    exit_hooks_installed = true;
    atexit(restore_at_exit);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigterm_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &previous_sigterm);
}

}  // namespace

void kl_port_stdout_text(const char *text) { kl_port_stdout_write(text, strlen(text)); }

int kl_port_stdin_byte() {
    for (;;) {
        unsigned char c;
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c == '\n' ? '\r' : c;
        if (n < 0 && errno == EINTR) {
            kl_pending_run(1);
            continue;
        }
        // End of input, and any other failure, which would only repeat:
        // both read as Ctrl-D.
        return 4;
    }
}

void kl_port_terminal_raw() {
    if (raw_active) return;
    struct termios t;
    if (tcgetattr(0, &t) != 0) return;  // not a terminal: input arrives as it is
    saved_settings = t;
    t.c_iflag &= ~(tcflag_t)(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
    t.c_cflag = (t.c_cflag & ~(tcflag_t)(CSIZE | PARENB)) | CS8;
    t.c_lflag = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    raw_settings = t;
    if (!exit_hooks_installed) install_exit_hooks();
    raw_active = 1;
    if (tcsetattr(0, TCSADRAIN, &raw_settings) != 0) raw_active = 0;
}

void kl_port_terminal_restore() {
    if (!raw_active) return;
    raw_active = 0;
    tcsetattr(0, TCSADRAIN, &saved_settings);
}

// For the fatal handler and process exit: put the saved settings back when
// raw input is in force, without discarding input.
void kl_port_terminal_restore_saved() {
    if (!raw_active) return;
    raw_active = 0;
    tcsetattr(0, TCSANOW, &saved_settings);
}
