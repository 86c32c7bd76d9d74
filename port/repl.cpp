// The interactive prompt: reads entries with the line editor (joining
// continuation lines, or a whole block in paste mode) and runs each one.
// The terminal is raw only while a key is awaited.
#include "core/module.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/runtime.h"
#include "port/port.h"

namespace {

enum entry_result_t { ENTRY_RUN, ENTRY_END, ENTRY_FAILED };

void out(const char *text) { kl_port_stdout_text(text); }

// Paste mode: bytes as they come, no editing. True when the block ends with
// Ctrl-D (to be run), false when Ctrl-C cancels it.
bool read_paste(kl_strbuf_t *line) {
    out("\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\n=== ");
    line->len = 0;
    for (;;) {
        int c = kl_port_stdin_byte();
        if (c == 3 || c == 4) {
            out("\n");
            return c == 4;
        }
        kl_strbuf_put_byte(line, (uint8_t)c);
        if (c == '\r') {
            out("\n=== ");
        } else {
            char ch = (char)c;
            kl_port_stdout_write(&ch, 1);
        }
    }
}

// Reads one entry into `line`. An exception that escapes the reading (one
// that a scheduled callback left pending, or a full heap) is reported like
// an uncaught one; *status then holds what it gives.
entry_result_t read_entry(kl_strbuf_t *line, int *input_kind, int *status) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        kl_port_terminal_restore();
        *status = kl_port_exit_status(guard.value);
        return ENTRY_FAILED;
    }
    for (;;) {
        line->len = 0;
        int r = kl_lineedit_read(line, kl_sys_slot_text(1));
        if (r == 3) {
            out("\r\n");
            continue;
        }
        if (r == 4) break;
        if (r == 5) {
            if (!read_paste(line)) continue;
            *input_kind = KL_INPUT_FILE;
            kl_guard_pop();
            return ENTRY_RUN;
        }
        if (line->len == 0) {
            if (r != 0) out("\n");
            continue;
        }
        bool dropped = false;
        while (kl_repl_needs_more(kl_strbuf_cstr(line))) {
            kl_strbuf_put_byte(line, '\n');
            r = kl_lineedit_read(line, kl_sys_slot_text(2));
            if (r == 3) {
                out("\n");
                dropped = true;
                break;
            }
            if (r == 4) break;
        }
        if (dropped) continue;
        *input_kind = KL_INPUT_SINGLE;
        kl_guard_pop();
        return ENTRY_RUN;
    }
    kl_guard_pop();
    return ENTRY_END;
}

}  // namespace

int kl_port_repl() {
    kl_history_load();
    out("NUZO Kelbo 1.23.0 on 2024-09-08");
    out("; linux [GCC 13.2.0] version");
    out("\nUse Ctrl-D to exit, Ctrl-E for paste mode\n");
    kl_strbuf_t line;
    kl_strbuf_init(&line, 16);
    for (;;) {
        kl_port_terminal_raw();
        int input_kind = KL_INPUT_SINGLE;
        int status = 0;
        entry_result_t what = read_entry(&line, &input_kind, &status);
        if (what == ENTRY_END) {
            out("\n");
            kl_port_terminal_restore();
            kl_strbuf_release(&line);
            kl_history_save();
            return 0;
        }
        if (what == ENTRY_RUN) {
            kl_port_terminal_restore();
            status = kl_port_run_source(KL_SOURCE_BUILDER, &line, input_kind, true);
        }
        if (status & KL_PORT_FORCED_EXIT) {
            kl_strbuf_release(&line);
            kl_history_save();
            return status;
        }
    }
}
