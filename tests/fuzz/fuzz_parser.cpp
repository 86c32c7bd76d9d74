// Fuzz target: any input must parse to a well-formed tree or raise one of the
// exceptions the parser may raise, without a crash, an overrun or a hang. The
// first byte picks the input kind (file, single statement or expression).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "port/port.h"
#include "tests/fuzz/fuzz_runtime.h"

namespace {

constexpr size_t kHeapSize = 16u << 20;
kl_qstr_t g_name;

// Checks the shape of every node; returns the depth of the tree.
size_t check_tree(kl_pnode_t pn, size_t depth) {
    if (depth > 100000) __builtin_trap();
    if (!kl_pn_is_struct(pn)) {
        if (kl_pn_is_token(pn) && kl_pn_leaf_arg(pn) >= KL_TOK_COUNT) __builtin_trap();
        if ((pn & 15) == 0xe) __builtin_trap();     // no such leaf tag
        return depth;
    }
    unsigned rule = kl_pn_rule(pn);
    size_t n = kl_pn_count(pn);
    if (rule >= KL_RULE_COUNT) __builtin_trap();
    if (rule == KL_RULE_const_object) {
        kl_value_t v = kl_pn_const_value(pn);
        if (n != 1 || !kl_is_obj(v) || kl_type_of(v) == nullptr) __builtin_trap();
        return depth;
    }
    size_t deepest = depth;
    for (size_t i = 0; i < n; i++) {
        size_t d = check_tree(kl_pn_child(pn, i), depth + 1);
        if (d > deepest) deepest = d;
    }
    return deepest;
}

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    kl_guard_t g;
    if (size == 0) return;
    int kind = data[0] % 3;
    if (kl_guard_push(&g) == 0) {
        kl_lexer_state_t *lex = kl_lexer_open_buffer(g_name, reinterpret_cast<const char *>(data + 1), size - 1, 0);
        kl_parse_out_t tree = kl_parse_source(lex, kind);
        check_tree(tree.root, 0);
        kl_parse_tree_release(&tree);
        kl_guard_pop();
        return;
    }
    const kl_type_t *t = kl_ptr<kl_objhead_t>(g.value)->type;
    if (t != &kl_type_SyntaxError && t != &kl_type_IndentationError && t != &kl_type_MemoryError &&
        t != &kl_type_NotImplementedError) {
        fprintf(stderr, "unexpected exception: %s\n", kl_qstr_text(t->name));
        __builtin_trap();
    }
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
