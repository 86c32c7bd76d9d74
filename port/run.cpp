// Running a source text on the process's own behalf (a command, a script,
// standard input, a prompt entry) and turning an uncaught exception into a
// process status.
#include <cstring>

#include "compiler/compile.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/exc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "port/port.h"

// Ctrl-C handling belongs to the signals layer; a build without it leaves
// SIGINT at its default action.
extern void kl_port_ctrl_c_arm(int code) __attribute__((weak));

namespace {

void ctrl_c_arm(int code) {
    if (&kl_port_ctrl_c_arm != nullptr) kl_port_ctrl_c_arm(code);
}

kl_lexer_state_t *open_source(int source_kind, const void *source) {
    switch (source_kind) {
        case KL_SOURCE_TEXT: {
            const char *text = static_cast<const char *>(source);
            return kl_lexer_open_buffer(KLQ__x3c_stdin_x3e_, text, strlen(text), 0);
        }
        case KL_SOURCE_BUILDER: {
            const kl_strbuf_t *b = static_cast<const kl_strbuf_t *>(source);
            return kl_lexer_open_buffer(KLQ__x3c_stdin_x3e_, b->buf, b->len, 0);
        }
        case KL_SOURCE_FILE:
            return kl_lexer_open_file(kl_qstr_intern_cstr(static_cast<const char *>(source)));
        default:
            return kl_lexer_open_fd(KLQ__x3c_stdin_x3e_, 0, false);
    }
}

}  // namespace

int kl_port_run_source(int source_kind, const void *source, int input_kind, bool interactive) {
    ctrl_c_arm(3);
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        ctrl_c_arm(-1);
        kl_pending_run(0);
        return kl_port_exit_status(guard.value);
    }
    kl_lexer_state_t *lex = open_source(source_kind, source);
    kl_qstr_t source_name = lex->source_name;
    if (input_kind == KL_INPUT_FILE) kl_assign_global(KLQ___file__, kl_qstr_value(source_name));
    kl_parse_out_t tree = kl_parse_source(lex, input_kind);
    kl_value_t module_fun = kl_compile_tree(tree, source_name, interactive);
    kl_clear_compiler_stack();
    if (!kl_port_compile_only) kl_invoke0(module_fun);
    ctrl_c_arm(-1);
    kl_pending_run(1);
    kl_guard_pop();
    return 0;
}

// SystemExit gives its code (None 0, an integer itself, anything else 1)
// marked as a forced exit; any other exception is reported and gives 1.
int kl_port_exit_status(kl_value_t exc) {
    if (kl_exc_matches(exc, kl_obj(&kl_type_SystemExit))) {
        kl_value_t v = kl_exc_value(exc);
        kl_int_t code = 0;
        if (v != KL_NONE && !kl_value_to_int_opt(v, &code)) code = 1;
        return KL_PORT_FORCED_EXIT | (int)(code & 0xff);
    }
    kl_exc_print_trace(&kl_port_error_printer, exc);
    return 1;
}
