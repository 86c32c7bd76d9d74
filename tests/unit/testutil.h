// Helpers shared by the unit tests.
#pragma once

#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/kelbo.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"

// Runs f under a guard; the exception it raised, or null when it returned.
template <typename F>
kl_value_t raised_by(F f) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        f();
        kl_guard_pop();
        return KL_NULL;
    }
    return g.value;
}

inline const kl_type_t *raised_type(kl_value_t exc) { return exc == KL_NULL ? nullptr : kl_type_of(exc); }

#include <cstring>
#include <string>
#include <cstdio>
#include <unistd.h>
#include "core/exc.h"
#include "core/qstr.h"

// A printer into a fixed buffer.
struct capture_t {
    kl_printer_t printer;
    char buf[8192];
    size_t len;
};
inline void capture_write(void *data, const char *s, size_t n) {
    capture_t *c = static_cast<capture_t *>(data);
    size_t room = sizeof(c->buf) - c->len;
    if (n > room) n = room;
    memcpy(c->buf + c->len, s, n);
    c->len += n;
}

// The printed form of a value; the JSON kind separates with "," and ":".
inline std::string print_of(kl_value_t v, int kind = KL_PRINT_REPR) {
    capture_t c;
    c.len = 0;
    kl_json_print_t jp = {{&c, capture_write}, ",", ":"};
    kl_value_print(&jp.printer, v, kind);
    return std::string(c.buf, c.len);
}

// The message text of an exception (its first argument), expanded when it
// is a compressed constant message.
inline std::string exc_arg_text(kl_value_t exc) {
    kl_exception_t *e = kl_exc_native(exc);
    if (e->args == nullptr || e->args->len == 0) return "";
    size_t len;
    const char *text = reinterpret_cast<const char *>(kl_str_data(e->args->items[0], &len));
    if (len > 0 && (uint8_t)text[0] == 0xff) {
        char plain[256];
        kl_msg_expand(plain, text);
        return plain;
    }
    return std::string(text, len);
}

// What f wrote to standard output (descriptor 1), captured through a
// temporary file.
template <typename F>
std::string captured_stdout(F f) {
    fflush(stdout);
    FILE *tmp = tmpfile();
    int saved = dup(1);
    dup2(fileno(tmp), 1);
    f();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
    fclose(tmp);
    return out;
}

// Runs a source text as a module of its own; the value its globals then
// hold under `name`.
inline kl_value_t run_get(const char *src, const char *name) {
    kl_value_t g = kl_dict_make(8);
    kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("t.py"), src, strlen(src), 0);
    kl_run_source(lex, KL_PARSE_FILE, g, g);
    return kl_dict_fetch(g, kl_qstr_value(kl_qstr_intern_cstr(name)));
}
