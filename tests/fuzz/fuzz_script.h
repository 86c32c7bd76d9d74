// Runs a Python script of a fuzz target with the input bound to globals;
// only OSError and MemoryError may come out of it.
#pragma once

#include <cstdio>
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"

// bind(globals) puts the input into the script's globals.
template <typename F>
void kl_fuzz_run_script(kl_qstr_t name, const char *script, size_t len, F bind) {
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_value_t globals = kl_dict_make(8);
        bind(globals);
        kl_lexer_state_t *lex = kl_lexer_open_buffer(name, script, len, 0);
        kl_run_source(lex, KL_PARSE_FILE, globals, globals);
        kl_guard_pop();
        return;
    }
    const kl_type_t *t = kl_ptr<kl_objhead_t>(g.value)->type;
    if (t != &kl_type_OSError && t != &kl_type_MemoryError) {
        fprintf(stderr, "unexpected exception: %s\n", kl_qstr_text(t->name));
        __builtin_trap();
    }
}
