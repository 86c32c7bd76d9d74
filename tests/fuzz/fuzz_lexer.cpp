// Fuzz target: any input must tokenize to END, or raise one of the
// exceptions the tokenizer may raise, without a crash, an overrun or a hang.
#include <cstdint>
#include <cstdlib>
#include "compiler/lexer.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/qstr.h"
#include "port/port.h"
#include "tests/fuzz/fuzz_runtime.h"

namespace {

constexpr size_t kHeapSize = 8u << 20;
kl_qstr_t g_name;

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    kl_guard_t g;
    kl_lexer_state_t *volatile lex = nullptr;
    if (kl_guard_push(&g) == 0) {
        lex = kl_lexer_open_buffer(g_name, reinterpret_cast<const char *>(data), size, 0);
        // Every token consumes input, except the indents and dedents that a
        // newline announces and the replayed f-string call, whose text is
        // bounded by the heap; far more tokens than that is a hang.
        size_t limit = size * 64 + 1024;
        size_t last_line = 0;
        for (size_t n = 0; lex->tok_kind != KL_TOK_END; n++) {
            if (n > limit || lex->tok_kind >= KL_TOK_COUNT || lex->tok_kind == KL_TOK_FSTRING_MALFORMED ||
                lex->tok_line < last_line || lex->tok_line == 0)
                __builtin_trap();
            last_line = lex->tok_line;
            kl_lexer_next_token(lex);
        }
        kl_lexer_release(lex);
        kl_guard_pop();
        return;
    }
    const kl_type_t *t = kl_ptr<kl_objhead_t>(g.value)->type;
    if (t != &kl_type_NotImplementedError && t != &kl_type_MemoryError) __builtin_trap();
    kl_lexer_release(lex);
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
