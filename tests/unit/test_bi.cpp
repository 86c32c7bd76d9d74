// The builtins module: its dictionary, the state that exec and the class
// statement must put back when they fail, rounding at the edges of the
// double range, and the layout of the module list of help.
#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "core/builtins.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/map.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"

namespace {

kl_value_t Q(const char *s) { return kl_str_interned(s, strlen(s)); }
kl_value_t F(double d) { return kl_float_box(d); }

double round_f(double x, kl_value_t nd) {
    kl_value_t args[2] = {F(x), nd};
    kl_value_t r = kl_builtins_round(2, args);
    return kl_ptr<kl_boxed_float_t>(r)->value;
}

// Runs exec(source, globals) and returns what it raised, or null.
kl_value_t exec_in(const char *source, kl_value_t globals) {
    return raised_by([&] {
        kl_value_t args[2] = {kl_str_make(source, strlen(source)), globals};
        kl_builtins_exec(2, args);
    });
}

// Standard output written by f, which must not raise.
template <typename Fn>
std::string stdout_of(Fn f) {
    kl_value_t exc = KL_NULL;
    std::string out = captured_stdout([&] { exc = raised_by(f); });
    EXPECT_EQ(exc, KL_NULL);
    return out;
}

TEST(BiDict, NinetyNineEntriesInTableOrder) {
    const kl_hashmap_t *m = &kl_builtins_dict.map;
    ASSERT_EQ(kl_hashmap_used(m), 99u);
    EXPECT_EQ(m->table[0].key, kl_qstr_value(KLQ___name__));
    EXPECT_EQ(m->table[0].value, kl_qstr_value(KLQ_builtins));
    // A few landmarks of the order: machinery, types, constants, functions,
    // exceptions.
    EXPECT_EQ(m->table[1].key, kl_qstr_value(KLQ___build_class__));
    EXPECT_EQ(m->table[4].key, kl_qstr_value(KLQ_bool));
    EXPECT_EQ(m->table[30].key, kl_qstr_value(KLQ_Ellipsis));
    EXPECT_EQ(m->table[32].key, kl_qstr_value(KLQ_abs));
    EXPECT_EQ(m->table[70].key, kl_qstr_value(KLQ_sum));
    EXPECT_EQ(m->table[71].key, kl_qstr_value(KLQ_BaseException));
    EXPECT_EQ(m->table[98].key, kl_qstr_value(KLQ_ZeroDivisionError));
    EXPECT_EQ(kl_ptr<kl_module_t>(kl_obj(&kl_module_builtins))->globals, kl_obj(&kl_builtins_dict));
}

TEST(BiDict, NameLookupFallsBackToIt) {
    EXPECT_EQ(kl_lookup_global(KLQ_len), kl_hashmap_find(const_cast<kl_hashmap_t *>(&kl_builtins_dict.map),
                                                         kl_qstr_value(KLQ_len), KL_SEEK_FIND)->value);
    EXPECT_EQ(kl_lookup_global(KLQ_ValueError), kl_obj(&kl_type_ValueError));
    EXPECT_EQ(kl_lookup_global(KLQ_NotImplemented), kl_obj(&kl_const_notimplemented));
    EXPECT_EQ(raised_type(raised_by([] { kl_lookup_global(kl_qstr_intern_cstr("no_such_builtin")); })),
              &kl_type_NameError);
}

TEST(BiRound, LargeDigitCountsKeepTheValue) {
    // Scaling would overflow to inf (and inf / inf is nan): the value is
    // already exact at that many digits.
    EXPECT_EQ(round_f(1.5, kl_small(400)), 1.5);
    EXPECT_EQ(round_f(1e300, kl_small(10)), 1e300);
    EXPECT_EQ(round_f(-1.7976931348623157e308, kl_small(5)), -1.7976931348623157e308);
    EXPECT_EQ(round_f(1.25, kl_small(1)), 1.2);
    // Far left of the point the result is a zero of x's sign.
    EXPECT_EQ(round_f(1.5, kl_small(-400)), 0.0);
    EXPECT_TRUE(std::signbit(round_f(-1.5, kl_small(-400))));
    EXPECT_TRUE(std::isinf(round_f(INFINITY, kl_small(2))));
    EXPECT_TRUE(std::isnan(round_f(NAN, kl_small(2))));
    // No digits: an int, half to even; inf and nan cannot be one.
    kl_value_t half[1] = {F(2.5)};
    EXPECT_EQ(kl_builtins_round(1, half), kl_small(2));
    kl_value_t inf[1] = {F(INFINITY)}, nan[1] = {F(NAN)};
    EXPECT_EQ(raised_type(raised_by([&] { kl_builtins_round(1, inf); })), &kl_type_OverflowError);
    EXPECT_EQ(raised_type(raised_by([&] { kl_builtins_round(1, nan); })), &kl_type_ValueError);
}

TEST(BiExec, FailuresPutTheContextBack) {
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t g0 = ctx->globals, l0 = ctx->locals;
    kl_value_t d = kl_dict_make(0);
    EXPECT_EQ(raised_type(exec_in("x = 1\nraise KeyError(2)", d)), &kl_type_KeyError);
    EXPECT_EQ(ctx->globals, g0);
    EXPECT_EQ(ctx->locals, l0);
    EXPECT_EQ(kl_dict_fetch(d, Q("x")), kl_small(1));

    // A code object: the same, and its unit reads the given globals.
    kl_value_t src = kl_str_make("y = 2\n1/0", 9);
    kl_value_t cargs[3] = {src, Q("f"), Q("exec")};
    kl_value_t code = kl_builtins_compile(3, cargs);
    kl_value_t d2 = kl_dict_make(0);
    kl_value_t eargs[2] = {code, d2};
    EXPECT_EQ(raised_type(raised_by([&] { kl_builtins_exec(2, eargs); })), &kl_type_ZeroDivisionError);
    EXPECT_EQ(ctx->globals, g0);
    EXPECT_EQ(ctx->locals, l0);
    EXPECT_EQ(kl_dict_fetch(d2, Q("y")), kl_small(2));

    // Only a dict is a context; None keeps the current one.
    kl_value_t od = kl_dict_construct(&kl_type_OrderedDict, 0, 0, nullptr);
    EXPECT_EQ(raised_type(exec_in("x = 1", od)), &kl_type_TypeError);
    kl_value_t bad[3] = {Q("1"), Q("f"), Q("bad")};
    kl_value_t exc = raised_by([&] { kl_builtins_compile(3, bad); });
    EXPECT_EQ(raised_type(exc), &kl_type_ValueError);
    EXPECT_EQ(exc_arg_text(exc), "bad compile mode");
}

TEST(BiBuildClass, BodyFailureRestoresLocals) {
    kl_thread_ctx_t *ctx = kl_ctx();
    kl_value_t l0 = ctx->locals;
    kl_value_t d = kl_dict_make(0);
    EXPECT_EQ(raised_type(exec_in("class A:\n    x = 1\n    raise IndexError\n", d)), &kl_type_IndexError);
    EXPECT_EQ(ctx->locals, l0);
    EXPECT_EQ(kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(d)->map, Q("A"), KL_SEEK_FIND), nullptr);
}

TEST(BiMinMax, FirstOfEqualKeysWins) {
    kl_value_t a = kl_list_make(0, nullptr), b = kl_list_make(0, nullptr), c = kl_list_make(0, nullptr);
    kl_value_t args[3] = {a, b, c};
    EXPECT_EQ(kl_builtins_min(3, args, nullptr), a);
    EXPECT_EQ(kl_builtins_max(3, args, nullptr), a);
    kl_value_t empty[1] = {kl_list_make(0, nullptr)};
    EXPECT_EQ(raised_type(raised_by([&] { kl_builtins_max(1, empty, nullptr); })), &kl_type_ValueError);
}

TEST(BiHelp, ModuleListIsFourColumnsColumnMajor) {
    std::string out = stdout_of([] {
        kl_value_t arg = kl_qstr_value(KLQ_modules);
        kl_builtins_help(1, &arg);
    });
    const std::string tail = "Plus any modules on the filesystem\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // Split into rows of names; every name but a row's last is padded to a
    // multiple of 18 columns.
    std::vector<std::vector<std::string>> rows;
    size_t pos = 0;
    while (pos < out.size() - tail.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        std::vector<std::string> row;
        size_t col = 0;
        while (col < line.size()) {
            size_t end = line.find(' ', col);
            if (end == std::string::npos) end = line.size();
            row.push_back(line.substr(col, end - col));
            size_t next = line.find_first_not_of(' ', end);
            if (next == std::string::npos) break;
            EXPECT_EQ(next % 18, 0u) << line;
            col = next;
        }
        EXPECT_LE(row.size(), 4u);
        rows.push_back(row);
    }
    // Read column by column, the names are sorted.
    std::vector<std::string> names;
    for (size_t c = 0; c < 4; c++)
        for (auto &row : rows)
            if (c < row.size()) names.push_back(row[c]);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(rows.size(), (names.size() + 3) / 4);
}

TEST(BiReplPrint, NoneLeavesNothing) {
    EXPECT_EQ(stdout_of([] { kl_builtins_repl_print(KL_NONE); }), "");
    EXPECT_EQ(stdout_of([] { kl_builtins_repl_print(Q("a'b")); }), "\"a'b\"\n");
}

}  // namespace

namespace {

// input() reads one line per call from standard input; the line feed is not
// part of it, a last line without one still counts, then EOFError.
TEST(BiInput, LinesFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char text[] = "first line\n\nlast";
    ASSERT_EQ(write(fds[1], text, sizeof(text) - 1), (ssize_t)(sizeof(text) - 1));
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    kl_value_t got[3] = {KL_NULL, KL_NULL, KL_NULL};
    for (kl_value_t &g : got) g = kl_builtins_input(0, nullptr);
    kl_value_t exc = raised_by([] { kl_builtins_input(0, nullptr); });
    dup2(saved, 0);
    close(saved);
    EXPECT_TRUE(kl_str_equal(got[0], Q("first line")));
    EXPECT_TRUE(kl_str_equal(got[1], Q("")));
    EXPECT_TRUE(kl_str_equal(got[2], Q("last")));
    EXPECT_EQ(raised_type(exc), &kl_type_EOFError);
}

}  // namespace
