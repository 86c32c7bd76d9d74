// Fuzz target: any keys fed to the line editor leave the edited text valid
// UTF-8: characters go in and out whole, and invalid sequences are dropped.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "port/port.h"
#include "tests/fuzz/fuzz_runtime.h"

namespace {

constexpr size_t kHeapSize = 8u << 20;
kl_qstr_t g_name;

// The editor prints what it draws; that goes nowhere here.
void quiet_stdout() {
    static bool done = false;
    if (done) return;
    done = true;
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) dup2(fd, 1);
}

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    quiet_stdout();
    kl_guard_t g;
    if (kl_guard_push(&g) != 0) {
        // Only running out of heap may raise.
        if (kl_ptr<kl_objhead_t>(g.value)->type != &kl_type_MemoryError) __builtin_trap();
        return;
    }
    kl_lineedit_history_clear();
    kl_strbuf_t b;
    kl_strbuf_init(&b, 16);
    size_t orig = 0;
    kl_lineedit_begin(&b, ">>> ");
    for (size_t i = 0; i < size; i++) {
        int c = data[i];
        if (c == 9) continue;   // completion reads the interpreter's names
        int r = kl_lineedit_feed(c);
        if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(b.buf) + orig, b.len - orig)) __builtin_trap();
        if (r >= 0) {
            // A finished line: the next one continues the same builder.
            kl_strbuf_put_byte(&b, '\n');
            orig = b.len;
            kl_lineedit_begin(&b, "... ");
        }
    }
    kl_strbuf_release(&b);
    kl_guard_pop();
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
