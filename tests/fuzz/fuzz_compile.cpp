// Fuzz target: any input must compile to a module function or raise one of
// the exceptions the parser and compiler may raise, without a crash, an
// overrun or a hang. The code is not run. The first byte picks the input
// kind (file, single statement or expression) and whether expression
// statements print their value as at the prompt.
#include <cstdint>
#include <cstdio>
#include "compiler/compile.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/exc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "tests/fuzz/fuzz_runtime.h"

namespace {

constexpr size_t kHeapSize = 16u << 20;
kl_qstr_t g_name;

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    kl_guard_t g;
    if (size == 0) return;
    int kind = data[0] % 3;
    bool repl = (data[0] & 0x80) != 0;
    if (kl_guard_push(&g) == 0) {
        kl_lexer_state_t *lex = kl_lexer_open_buffer(g_name, reinterpret_cast<const char *>(data + 1), size - 1, 0);
        kl_parse_out_t tree = kl_parse_source(lex, kind);
        kl_value_t fun = kl_compile_tree(tree, g_name, repl);
        if (!kl_is_obj(fun)) __builtin_trap();
        kl_guard_pop();
        return;
    }
    const kl_type_t *t = kl_ptr<kl_objhead_t>(g.value)->type;
    if (t != &kl_type_SyntaxError && t != &kl_type_IndentationError && t != &kl_type_MemoryError &&
        t != &kl_type_NotImplementedError && t != &kl_type_RuntimeError) {
        fprintf(stderr, "unexpected exception: %s\n", kl_qstr_text(t->name));
        __builtin_trap();
    }
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
