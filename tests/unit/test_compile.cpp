// The compiler over real sources: programs that run and leave their results
// in globals, the code of the forms whose shape matters (seen through the
// disassembler), and compile errors with their lines.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "compiler/compile.h"
#include "compiler/lexer.h"
#include "core/exc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "tests/unit/testutil.h"
#include "core/state.h"
#include "port/port.h"

namespace {

// Runs a module source in fresh globals. Returns the globals dict, or null
// with the exception in *exc.
kl_value_t run_module(const char *src, kl_value_t *exc) {
    *exc = KL_NULL;
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        *exc = guard.value;
        return KL_NULL;
    }
    kl_value_t globals = kl_dict_make(4);
    // The exception types the programs name (the builtins module is not
    // there to provide them).
    static const kl_type_t *const types[] = {&kl_type_IndexError, &kl_type_KeyError};
    for (const kl_type_t *t : types)
        kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals)->map, kl_qstr_value(t->name), KL_SEEK_ADD)->value = kl_obj(t);
    kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("t.py"), src, strlen(src), 0);
    kl_run_source(lex, KL_PARSE_FILE, globals, globals);
    kl_guard_pop();
    return globals;
}

kl_value_t global(kl_value_t globals, const char *name) {
    kl_hashmap_slot_t *slot = kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(globals)->map,
                                              kl_qstr_value(kl_qstr_intern_cstr(name)), KL_SEEK_FIND);
    return slot ? slot->value : KL_NULL;
}

std::string exc_text(kl_value_t exc) {
    char buf[KL_MSG_EXPAND_MAX + 1];
    kl_value_t v = kl_exc_value(exc);
    size_t len = 0;
    const uint8_t *data = kl_str_data(v, &len);
    kl_msg_expand(buf, reinterpret_cast<const char *>(data));
    return buf;
}

// The line of the innermost traceback entry, 0 without one.
size_t exc_line(kl_value_t exc) {
    size_t n = 0, *tb = nullptr;
    kl_exc_trace_get(exc, &n, &tb);
    return n ? tb[1] : 0;
}

// Compiles a source with the code printer on and returns what it printed.
std::string disasm(const char *src, size_t opt_level = 0) {
    size_t saved_verbosity = kl_state.verbosity, saved_opt = kl_state.opt_level;
    kl_state.verbosity = 2;
    kl_state.opt_level = opt_level;
    std::string out = captured_stdout([&] {
        kl_guard_t guard;
        if (kl_guard_push(&guard) == 0) {
            kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("t.py"), src, strlen(src), 0);
            kl_run_source(lex, KL_PARSE_FILE, KL_NULL, KL_NULL);
            kl_guard_pop();
        }
    });
    kl_state.verbosity = saved_verbosity;
    kl_state.opt_level = saved_opt;
    return out;
}

// The instruction lines of the printed code (offsets cut off), one per line.
std::string insns(const std::string &text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t sp = line.find(' ');
        if (line.size() > 3 && isxdigit((unsigned char)line[0]) && isxdigit((unsigned char)line[1]) &&
            sp != std::string::npos && sp >= 2 && line.compare(0, 3, "bc=") != 0)
            out += line.substr(sp + 1) + "\n";
        pos = end + 1;
    }
    return out;
}

struct run_case_t {
    const char *src;
    const char *name;
    kl_int_t want;
};

}  // namespace

// Programs whose results are small integers in globals.
TEST(Compile, ProgramsComputeTheirResults) {
    static const run_case_t cases[] = {
        // Control flow.
        {"x = 0\nfor i in range(10):\n    if i == 3:\n        continue\n    if i == 8:\n        break\n    x += i\n",
         "x", 25},
        {"x = 0\nfor i in range(10, 0, -2):\n    x = x * 10 + i // 2\n", "x", 54321},
        {"x = 0\nfor i in range(3):\n    x += i\nelse:\n    x += 100\n", "x", 103},
        {"x = 0\nfor i in range(3):\n    break\nelse:\n    x = 1\n", "x", 0},
        {"n = 5\nx = 0\nfor i in range(1, n):\n    x += i\n", "x", 10},
        {"x = 0\nfor i in [1, 2, 3]:\n    x += i\nelse:\n    x += 10\n", "x", 16},
        {"x = 0\nfor i in [1, 2, 3]:\n    for j in [10, 20]:\n        if j == 20:\n            break\n        x += j\n", "x",
         30},
        {"n = 0\nwhile n < 5:\n    n += 1\nelse:\n    n += 100\n", "n", 105},
        {"n = 0\nwhile 1:\n    n += 1\n    if n == 7:\n        break\n", "n", 7},
        {"x = 1\nwhile 0:\n    x = 2\nelse:\n    x = 3\n", "x", 3},
        {"x = 5\nif x < 3:\n    y = 1\nelif x < 6:\n    y = 2\nelse:\n    y = 3\n", "y", 2},
        {"x = 1 if 0 else 2\n", "x", 2},
        {"a = 1 < 2 < 3\nb = 1 < 3 < 2\nx = (10 if a else 0) + (1 if b else 0)\n", "x", 10},
        {"x = (0 or 5) + (3 and 4)\n", "x", 9},
        {"a = None\nx = (1 if a is not None else 0) + (2 if a is None else 0) + (4 if 1 not in [2] else 0)\n", "x", 6},
        // Assignment forms.
        {"a, b = 1, 2\na, b = b, a\nx = a * 10 + b\n", "x", 21},
        {"a, b, c = 1, 2, 3\na, b, c = c, a, b\nx = a * 100 + b * 10 + c\n", "x", 312},
        {"a, *b, c = [1, 2, 3, 4]\nx = a + c * 10 + b[1] * 100\n", "x", 341},
        {"a = b = 4\nx = a + b\n", "x", 8},
        {"l = [1, 2]\nl[1] += 5\nx = l[1]\n", "x", 7},
        {"d = {}\nd['k'] = 3\nd['k'] *= 2\nx = d['k']\n", "x", 6},
        {"l = [1, 2, 3]\ndel l[0]\nx = l[0]\n", "x", 2},
        {"[a, b] = [3, 4]\n(c, d) = (5, 6)\nx = a + b + c + d\n", "x", 18},
        // Functions and arguments.
        {"def f(a, b=2, *args, c, d=4, **kw):\n    return a + b + c + d\nx = f(1, c=3) * 100 + f(1, 5, c=3, d=0)\n",
         "x", 1009},
        {"def f(*a):\n    return a[0] + a[-1]\nt = (1, 2, 3)\nx = f(*t) + f(10, *t)\n", "x", 17},
        {"def f(**kw):\n    return kw['p'] + kw['q']\nx = f(p=1, **{'q': 2})\n", "x", 3},
        {"def f(a, *, b=7):\n    return a + b\nx = f(1) + f(1, b=1)\n", "x", 10},
        {"def f(l=[]):\n    l.append(1)\n    return l[0] + l[-1] * 0\nf()\nf()\nx = f() + 0\n", "x", 1},
        {"def f(x):\n    return x if x > 0 else -x\ny = f(-3) + f(4)\n", "y", 7},
        {"f = lambda q, r=3: q * r\nx = f(2) + f(2, 1)\n", "x", 8},
        // Closures, nonlocal, global.
        {"def outer():\n    v = 1\n    def inner():\n        nonlocal v\n        v += 1\n        return v\n"
         "    inner()\n    return inner() + v\nx = outer()\n",
         "x", 6},
        {"def mk(a, b):\n    def g():\n        return b * 10 + a\n    return g\nx = mk(1, 2)()\n", "x", 21},
        {"def f():\n    global G\n    G = 7\nf()\nx = G\n", "x", 7},
        {"def adders():\n    return [lambda y, k=k: y + k for k in [1, 2]]\nx = adders()[1](10)\n", "x", 12},
        // Comprehensions, generators and the walrus operator.
        {"l = [i * i for i in [0, 1, 2, 3, 4] if i % 2 == 0]\nx = l[0] + l[1] + l[2]\n", "x", 20},
        {"d = {k: k + 1 for k in [1, 2]}\nx = d[2]\n", "x", 3},
        {"l = [i * 10 + j for i in [1, 2] for j in [3, 4] if j != 3]\nx = l[0] + l[1]\n", "x", 38},
        {"i = 5\nl = [i for i in [1]]\nx = i\n", "x", 5},
        {"def f():\n    l = [y := v for v in [1, 2, 3]]\n    return y\nx = f()\n", "x", 3},
        {"l = [w := v * 2 for v in [1, 4]]\nx = w\n", "x", 8},
        {"def g():\n    yield 1\n    yield from [2, 3]\nx = 0\nfor v in g():\n    x = x * 10 + v\n", "x", 123},
        {"x = 0\nfor v in (i + 1 for i in [1, 2]):\n    x = x * 10 + v\n", "x", 23},
        {"if (w := 10) > 5:\n    x = w + 1\n", "x", 11},
        // Exceptions and finally.
        {"def f():\n    try:\n        return 1\n    finally:\n        global z\n        z = 2\nx = f() + z\n", "x", 3},
        {"x = 0\nfor i in range(3):\n    try:\n        x += 1\n        continue\n    finally:\n        x += 10\n", "x", 33},
        {"x = 0\ntry:\n    x = 1\nexcept:\n    x = 2\nelse:\n    x += 10\nfinally:\n    x += 100\n", "x", 111},
        {"def f():\n    try:\n        [][1]\n    except:\n        return 5\nx = f()\n", "x", 5},
        // Constant-false branches compile nothing.
        {"if 0:\n    def f():\n        pass\nx = 1\n", "x", 1},
    };
    for (const run_case_t &tc : cases) {
        kl_value_t exc;
        kl_value_t g = run_module(tc.src, &exc);
        EXPECT_EQ(exc, KL_NULL) << tc.src << "raised " << exc_text(exc) << " at line " << exc_line(exc);
        if (exc != KL_NULL) continue;
        kl_value_t v = global(g, tc.name);
        EXPECT_TRUE(kl_is_small(v)) << tc.src;
        if (!kl_is_small(v)) continue;
        EXPECT_EQ(kl_small_get(v), tc.want) << tc.src;
    }
}

// A name bound only in a branch that is never compiled is unbound later.
TEST(Compile, ConstantFalseBranchBindsNothing) {
    kl_value_t exc;
    kl_value_t g = run_module("if 0:\n    def f():\n        pass\nf()\n", &exc);
    EXPECT_EQ(g, KL_NULL);
    ASSERT_NE(exc, KL_NULL);
    EXPECT_TRUE(kl_exc_matches(exc, kl_obj(&kl_type_NameError)));
    EXPECT_EQ(exc_line(exc), 4u);
}

// The name of 'except E as e' is unbound after the handler, even when the
// handler returns.
TEST(Compile, ExceptNameIsUnboundAfterHandler) {
    kl_value_t exc;
    kl_value_t g = run_module(
        "try:\n    [][0]\nexcept IndexError as e:\n    pass\nx = 1\ne\n", &exc);
    EXPECT_EQ(g, KL_NULL);
    ASSERT_NE(exc, KL_NULL);
    EXPECT_TRUE(kl_exc_matches(exc, kl_obj(&kl_type_NameError)));
    EXPECT_EQ(exc_line(exc), 6u);
}

struct shape_case_t {
    const char *src;
    const char *want;   // the instructions of the module code
};

// Forms whose code is specified: no tuple for a swap, the counting range
// loop, a subscript target evaluated once, the two returns of a conditional
// return value, nothing for a docstring.
TEST(Compile, CodeShapes) {
    static const shape_case_t cases[] = {
        {"a, b = b, a\n",
         "LOAD_NAME b\nLOAD_NAME a\nROT_TWO\nSTORE_NAME a\nSTORE_NAME b\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"x[i] += 1\n",
         "LOAD_NAME x\nLOAD_NAME i\nDUP_TOP_TWO\nLOAD_SUBSCR\nLOAD_CONST_SMALL_INT 1\nBINARY_OP 14 __iadd__\n"
         "ROT_THREE\nSTORE_SUBSCR\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"for i in range(10, 0, -1):\n    pass\n",
         "LOAD_CONST_SMALL_INT 10\nJUMP 8\nDUP_TOP\nSTORE_NAME i\nLOAD_CONST_SMALL_INT -1\nBINARY_OP 14 __iadd__\n"
         "DUP_TOP\nLOAD_CONST_SMALL_INT 0\nBINARY_OP 1 __gt__\nPOP_JUMP_IF_TRUE 3\nPOP_TOP\nLOAD_CONST_NONE\n"
         "RETURN_VALUE\n"},
        {"'doc'\n", "LOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"while 1:\n    pass\n", "JUMP 0\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
    };
    for (const shape_case_t &tc : cases) {
        std::string got = insns(disasm(tc.src));
        // Jump targets are printed as offsets: keep only the mnemonics and
        // operands the cases name.
        EXPECT_EQ(got, tc.want) << tc.src << "\n" << disasm(tc.src);
    }
}

// assert compiles to nothing under -O; a variable step keeps the iterator.
TEST(Compile, AssertAndRangeForms) {
    EXPECT_NE(disasm("assert x\n").find("LOAD_GLOBAL AssertionError"), std::string::npos);
    EXPECT_EQ(insns(disasm("assert x\n", 1)), "LOAD_CONST_NONE\nRETURN_VALUE\n");
    std::string var_step = disasm("for i in range(n, m, k):\n    pass\n");
    EXPECT_NE(var_step.find("GET_ITER_STACK"), std::string::npos);
    std::string star = disasm("a, *b, c = x\n");
    EXPECT_NE(star.find("UNPACK_EX 257"), std::string::npos) << star;
}

struct error_case_t {
    const char *src;
    size_t line;
};

// Compile errors are SyntaxErrors at the line of the offending node.
TEST(Compile, SyntaxErrorsCarryTheirLine) {
    static const error_case_t cases[] = {
        {"x = 1\nbreak\n", 2},
        {"x = 1\n\ncontinue\n", 3},
        {"def f():\n    pass\nreturn 1\n", 3},
        {"x = 1\nyield 2\n", 2},
        {"f() = 1\n", 1},
        {"x = 1\na, *b, *c = d\n", 2},
        {"del f()\n", 1},
        {"x = 1\ndef f():\n    from m import *\n", 3},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n", 3},
        {"def f(a=1, b):\n    pass\n", 1},
        {"def f(a, a):\n    pass\n", 1},
        {"x = 1\ndef f():\n    x = 2\n    global x\n", 4},
        {"def f():\n    nonlocal q\n", 2},
        {"x = {1: 2, 3}\n", 1},
        {"x = {1, 2: 3}\n", 1},
        {"f(**k, b)\n", 1},
        {"f(k=1, b)\n", 1},
        {"def f():\n    return super()\n", 2},
        {"x = *a\n", 1},
        {"@kelbo.foo\ndef f():\n    pass\n", 1},
        {"x = 1\nwhile x:\n    def g():\n        break\n", 4},
    };
    for (const error_case_t &tc : cases) {
        kl_value_t exc;
        kl_value_t g = run_module(tc.src, &exc);
        EXPECT_EQ(g, KL_NULL) << tc.src;
        if (exc == KL_NULL) continue;
        EXPECT_TRUE(kl_exc_matches(exc, kl_obj(&kl_type_SyntaxError))) << tc.src;
        EXPECT_EQ(exc_line(exc), tc.line) << tc.src << exc_text(exc);
    }
}

// The compiler refuses counts its one-byte operands cannot hold.
TEST(Compile, OperandLimitsAreSyntaxErrors) {
    std::string many = "f(";
    for (int i = 0; i < 256; i++) many += "1,";
    many += ")\n";
    std::string star = "";
    for (int i = 0; i < 256; i++) star += "a" + std::to_string(i) + ", ";
    star += "*r = x\n";
    std::string ok = "def f(*a):\n    return a[-1]\nx = f(";
    for (int i = 0; i < 255; i++) ok += std::to_string(i) + ",";
    ok += ")\n";
    for (const std::string &src : {many, star}) {
        kl_value_t exc;
        EXPECT_EQ(run_module(src.c_str(), &exc), KL_NULL);
        ASSERT_NE(exc, KL_NULL);
        EXPECT_TRUE(kl_exc_matches(exc, kl_obj(&kl_type_SyntaxError))) << exc_text(exc);
    }
    kl_value_t exc;
    kl_value_t g = run_module(ok.c_str(), &exc);
    ASSERT_EQ(exc, KL_NULL) << exc_text(exc);
    EXPECT_EQ(global(g, "x"), kl_small(254));
}

// SystemExit becomes a forced-exit status with the low 8 bits of its code;
// other exceptions give 1.
TEST(RunSource, ExitStatusOfUncaughtExceptions) {
    struct {
        size_t n_args;
        kl_value_t arg;
        int want;
    } cases[] = {
        {1, kl_small(3), KL_PORT_FORCED_EXIT | 3},
        {1, kl_small(256), KL_PORT_FORCED_EXIT},
        {1, kl_small(-1), KL_PORT_FORCED_EXIT | 255},
        {0, KL_NULL, KL_PORT_FORCED_EXIT},
        {1, KL_NONE, KL_PORT_FORCED_EXIT},
        {1, kl_qstr_value(KLQ_), KL_PORT_FORCED_EXIT | 1},
    };
    for (const auto &tc : cases) {
        kl_value_t exc = kl_exc_construct(&kl_type_SystemExit, tc.n_args, 0, &tc.arg);
        EXPECT_EQ(kl_port_exit_status(exc), tc.want);
    }
}

// A source that raises or fails to compile reports status 1; a good one 0.
TEST(RunSource, StatusOfSources) {
    EXPECT_EQ(kl_port_run_source(KL_SOURCE_TEXT, "x = 1\n", KL_INPUT_FILE, false), 0);
    EXPECT_EQ(kl_port_run_source(KL_SOURCE_TEXT, "x = (\n", KL_INPUT_FILE, false), 1);
    EXPECT_EQ(kl_port_run_source(KL_SOURCE_TEXT, "break\n", KL_INPUT_FILE, false), 1);
    EXPECT_EQ(kl_port_run_source(KL_SOURCE_TEXT, "[][1]\n", KL_INPUT_FILE, false), 1);
}
