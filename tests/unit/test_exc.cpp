// Exception objects and the raise shortcuts.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/state.h"

namespace {

// A printer into a fixed buffer (no heap pointers involved).
struct capture_t {
    char buf[2048];
    size_t len;
};
// Clamps each piece to the room left and drops the rest without an error, so len never passes the
// size of buf. With len at 2040, a piece of 20 bytes adds 8.
void capture_write(void *data, const char *s, size_t n) {
    capture_t *c = static_cast<capture_t *>(data);
    size_t room = sizeof(c->buf) - c->len;
    if (n > room) n = room;
    memcpy(c->buf + c->len, s, n);
    c->len += n;
}

// Nothing terminates the text in buf, so the string is built from len. The kind goes straight to
// kl_exc_print and may carry KL_PRINT_EXC_SUBCLASS as an extra bit.
std::string exc_text(kl_value_t exc, int kind) {
    capture_t c;
    c.len = 0;
    kl_printer_t p = {&c, capture_write};
    kl_exc_print(&p, exc, kind);
    return std::string(c.buf, c.len);
}

std::string trace_text(kl_value_t exc) {
    capture_t c;
    c.len = 0;
    kl_printer_t p = {&c, capture_write};
    kl_exc_print_trace(&p, exc);
    return std::string(c.buf, c.len);
}

// The text of an exception's one-str message, read straight from the object.
std::string message_of(kl_value_t exc) {
    kl_value_t v = kl_exc_value(exc);
    // A value that is not a heap str gives a marker text, so a comparison in a test fails with
    // something readable instead of misreading another object's memory.
    if (!kl_is_obj(v) || kl_ptr<kl_objhead_t>(v)->type != &kl_type_str) return "<not a heap str>";
    kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(v);
    return std::string(reinterpret_cast<const char *>(s->data), s->len);
}

kl_value_t str_of(const char *text) { return kl_str_make(text, strlen(text)); }

// The braces at the call build a temporary array that lasts until the end of the calling
// expression, which covers the construct call. The 0 is the number of keyword pairs.
kl_value_t make(const kl_type_t *type, std::initializer_list<kl_value_t> args) {
    return kl_exc_construct(type, args.size(), 0, args.begin());
}

kl_value_t type_word(const kl_type_t &t) { return kl_obj(&t); }

TEST(Exc, TextForms) {
    // The rows fix three forms. STR is the message alone, REPR is the class name with the argument
    // tuple, and EXC is the class name, a colon and the message. One argument prints bare, two
    // print as a tuple, and REPR keeps the tuple's trailing comma, as in ValueError('a',). OSError
    // falls back to these plain forms for an unknown number such as 9999 and for three arguments.
    struct {
        kl_value_t exc;
        int kind;
        const char *expect;
    } cases[] = {
        {make(&kl_type_ValueError, {}), KL_PRINT_STR, ""},
        {make(&kl_type_ValueError, {}), KL_PRINT_REPR, "ValueError()"},
        {make(&kl_type_ValueError, {}), KL_PRINT_EXC, "ValueError: "},
        {make(&kl_type_ValueError, {str_of("a")}), KL_PRINT_STR, "a"},
        {make(&kl_type_ValueError, {str_of("a")}), KL_PRINT_REPR, "ValueError('a',)"},
        {make(&kl_type_ValueError, {str_of("a")}), KL_PRINT_EXC, "ValueError: a"},
        {make(&kl_type_ValueError, {str_of("a"), kl_small(1)}), KL_PRINT_STR, "('a', 1)"},
        {make(&kl_type_ValueError, {str_of("a"), kl_small(1)}), KL_PRINT_EXC, "ValueError: ('a', 1)"},
        {make(&kl_type_KeyError, {kl_small(5)}), KL_PRINT_STR, "5"},
        // The subclass flag leaves the class name to the user-class printer.
        {make(&kl_type_ValueError, {str_of("a")}), KL_PRINT_REPR | KL_PRINT_EXC_SUBCLASS, "('a',)"},
        {make(&kl_type_ValueError, {str_of("a")}), KL_PRINT_EXC | KL_PRINT_EXC_SUBCLASS, ": a"},
        // OSError names known errno numbers.
        {make(&kl_type_OSError, {kl_small(2)}), KL_PRINT_EXC, "OSError: [Errno 2] ENOENT"},
        {make(&kl_type_OSError, {kl_small(2), str_of("x")}), KL_PRINT_EXC, "OSError: [Errno 2] ENOENT: x"},
        {make(&kl_type_OSError, {kl_small(9999)}), KL_PRINT_EXC, "OSError: 9999"},
        {make(&kl_type_OSError, {kl_small(2), str_of("x"), kl_small(3)}), KL_PRINT_EXC, "OSError: (2, 'x', 3)"},
        {make(&kl_type_OSError, {kl_small(110)}), KL_PRINT_STR, "[Errno 110] ETIMEDOUT"},
        {make(&kl_type_OSError, {kl_small(2)}), KL_PRINT_REPR, "OSError(2,)"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(exc_text(c.exc, c.kind), c.expect) << "kind " << c.kind;
    }
}

TEST(Exc, ConstructionKeepsArgumentsAndRefusesKeywords) {
    kl_value_t e = make(&kl_type_IndexError, {kl_small(1), kl_small(2)});
    kl_exception_t *x = kl_exc_native(e);
    EXPECT_EQ(x->base.type, &kl_type_IndexError);
    EXPECT_EQ(x->tb, nullptr);
    ASSERT_EQ(x->args->len, 2u);
    EXPECT_EQ(x->args->items[0], kl_small(1));
    EXPECT_EQ(x->args->items[1], kl_small(2));
    // An exception without arguments points at the shared empty tuple; the test compares
    // addresses, not lengths.
    EXPECT_EQ(kl_exc_native(kl_exc_make(&kl_type_EOFError))->args, &kl_const_empty_tuple);

    // Keywords and more than 65535 positionals raise TypeError.
    for (size_t n_pos : {(size_t)0, (size_t)65536}) {
        // Keyword arguments lie in memory as name and value in turn, so one keyword takes two
        // words.
        kl_value_t kw[2] = {kl_qstr_value(KLQ_value), kl_small(1)};
        kl_guard_t g;
        // The guard works like a try block: the push returns 0 at first, and a raise comes back to
        // this spot with a nonzero result and the exception in g.value. The pop belongs to the
        // path on which nothing was raised.
        if (kl_guard_push(&g) == 0) {
            // The first round passes no positionals and one keyword pair. The second passes a
            // count of 65536 with a null pointer, so the count has to be refused before an
            // argument is read.
            kl_exc_construct(&kl_type_ValueError, n_pos, n_pos == 0 ? 1 : 0, n_pos == 0 ? kw : nullptr);
            kl_guard_pop();
            ADD_FAILURE() << "construct accepted " << n_pos;
        } else {
            EXPECT_TRUE(kl_exc_matches(g.value, type_word(kl_type_TypeError)));
        }
    }
}

TEST(Exc, TextMessageIsNotCopied) {
    // The str object will point into this array, so the array is static and outlives the
    // exception.
    static const char text[] = "left as it is";
    kl_value_t e = kl_exc_make_text(&kl_type_RuntimeError, text);
    kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(kl_exc_native(e)->args->items[0]);
    EXPECT_EQ(s->base.type, &kl_type_str);
    // Compares addresses: equal text at another address would mean that a copy was made.
    EXPECT_EQ(reinterpret_cast<const char *>(s->data), text);
    EXPECT_EQ(s->len, strlen(text));
    EXPECT_EQ(exc_text(e, KL_PRINT_EXC), "RuntimeError: left as it is");
    EXPECT_EQ(s->hash, kl_bytes_hash16(s->data, s->len));  // computed when first read
}

TEST(Exc, FormattedMessages) {
    EXPECT_EQ(message_of(kl_exc_make_fmt(&kl_type_ValueError, "%d-%s", 12, "ab")), "12-ab");
    // Pieces longer than the format text grow the buffer.
    std::string big(500, 'q');
    // The format has 4 characters and the result 502, so a buffer sized by the format alone would
    // not do.
    EXPECT_EQ(message_of(kl_exc_make_fmt(&kl_type_ValueError, "<%s>", big.c_str())), "<" + big + ">");
    // A compressed format text is expanded before formatting.
    EXPECT_EQ(message_of(kl_exc_make_fmt(&kl_type_ValueError, KL_MSG("can't convert %s to int"), "x")),
              "can't convert x to int");
    // ... into a bounded frame buffer: a 300-character format is cut at 255.
    std::string long_fmt = "\xff" + std::string(300, 'b');
    // The leading 0xff marks the text as compressed and does not show in the result. What is left
    // is exactly 255 of the 300 letters, with no sign of the cut added.
    EXPECT_EQ(message_of(kl_exc_make_fmt(&kl_type_ValueError, long_fmt.c_str())), std::string(255, 'b'));
}

TEST(Exc, CompressedMessageExpandsLazilyWithinBound) {
    const char *plain = "tuple index out of range";
    kl_value_t e = kl_exc_make_text(&kl_type_IndexError, KL_MSG("tuple index out of range"));
    EXPECT_EQ(exc_text(e, KL_PRINT_EXC), std::string("IndexError: ") + plain);
    EXPECT_EQ(message_of(e), plain);
    // A fresh exception is made because the first one has already been read; here REPR is the
    // first use of the compressed text.
    e = kl_exc_make_text(&kl_type_IndexError, KL_MSG("tuple index out of range"));
    EXPECT_EQ(exc_text(e, KL_PRINT_REPR), std::string("IndexError('") + plain + "',)");

    // Literal characters only: 100 of them are cut to the 73 that fit the
    // 74-byte buffer.
    static const std::string literal = "\xff" + std::string(100, 'z');
    // The text may be kept by address, as TextMessageIsNotCopied shows, so literal and words are
    // static as well.
    e = kl_exc_make_text(&kl_type_ValueError, literal.c_str());
    EXPECT_EQ(message_of(e), std::string(73, 'z'));

    // Words of the common-word table: the expansion is a prefix of the full one.
    static char words[70];
    words[0] = (char)0xff;
    // Fills places 1 to 68 with the byte values 0x81 to 0xC4, each one a code for a table word;
    // place 69 ends the text.
    for (int i = 1; i < 69; i++) words[i] = (char)(0x80 + i);
    words[69] = 0;
    static char full[70 * 260];
    // The call takes no size for its target, so full is given 260 bytes for each byte of words,
    // 18200 in all.
    kl_msg_expand(full, words);
    e = kl_exc_make_text(&kl_type_ValueError, words);
    std::string got = message_of(e);
    // The cut falls at 73 characters here too, even where that is in the middle of a table word.
    EXPECT_EQ(got, std::string(full).substr(0, 73));
}

TEST(Exc, Attributes) {
    kl_value_t e = make(&kl_type_ValueError, {kl_small(1), kl_small(2)});
    // Two words carry the request and the answer. KL_NULL in the first asks for a load, and the
    // value found replaces it. KL_MARK in the first with a value in the second asks for a store,
    // and success turns the first into KL_NULL.
    kl_value_t dest[2] = {KL_NULL, KL_NULL};
    kl_exc_attribute(e, KLQ_args, dest);
    ASSERT_TRUE(kl_is_obj(dest[0]));
    kl_tuple_rec_t *args = kl_ptr<kl_tuple_rec_t>(dest[0]);
    EXPECT_EQ(args->base.type, &kl_type_tuple);
    ASSERT_EQ(args->len, 2u);
    EXPECT_EQ(args->items[1], kl_small(2));

    // Without arguments, value and errno both load as None, even on a ValueError. With arguments,
    // the rows expect the first one. A name that exceptions do not have, here start, leaves
    // KL_NULL in place.
    struct {
        kl_value_t exc;
        kl_qstr_t attr;
        kl_value_t expect;
    } loads[] = {
        {make(&kl_type_ValueError, {}), KLQ_value, KL_NONE},
        {make(&kl_type_ValueError, {}), KLQ_errno, KL_NONE},
        {make(&kl_type_StopIteration, {kl_small(7)}), KLQ_value, kl_small(7)},
        {make(&kl_type_OSError, {kl_small(2), kl_small(3)}), KLQ_errno, kl_small(2)},
        {make(&kl_type_ValueError, {}), KLQ_start, KL_NULL},
    };
    for (auto &l : loads) {
        kl_value_t d[2] = {KL_NULL, KL_NULL};
        kl_exc_attribute(l.exc, l.attr, d);
        EXPECT_EQ(d[0], l.expect) << kl_qstr_text(l.attr);
    }

    // Only __traceback__ = None is stored.
    struct {
        kl_qstr_t attr;
        kl_value_t value;
        bool accepted;
    } stores[] = {
        {KLQ___traceback__, KL_NONE, true},
        {KLQ___traceback__, kl_small(1), false},
        {KLQ___traceback__, KL_NULL, false},
        {KLQ_args, KL_NONE, false},
        {KLQ_value, kl_small(1), false},
    };
    for (auto &s : stores) {
        kl_value_t d[2] = {KL_MARK, s.value};
        kl_exc_attribute(e, s.attr, d);
        // A refused store leaves d[0] other than KL_NULL, which is how the caller learns of it;
        // nothing is raised here.
        EXPECT_EQ(d[0] == KL_NULL, s.accepted) << kl_qstr_text(s.attr);
    }
}

TEST(Exc, TracebackPrintsOutermostFirstAndCanBeEmptied) {
    kl_qstr_t file = kl_qstr_intern_cstr("t.py");
    kl_qstr_t inner = kl_qstr_intern_cstr("inner");
    kl_qstr_t middle = kl_qstr_intern_cstr("middle");
    kl_value_t e = kl_exc_make_text(&kl_type_ValueError, "boom");
    // Entries are added from the innermost frame outwards, as they would be while an exception
    // unwinds, and the printer walks them backwards. A block name of 0 leaves out the \", in\"
    // part of the line.
    kl_exc_trace_add(e, file, 30, inner);
    kl_exc_trace_add(e, file, 20, middle);
    kl_exc_trace_add(e, file, 10, 0);
    size_t n;
    size_t *tb;
    kl_exc_trace_get(e, &n, &tb);
    // The count is in words, not entries: file, line and block name for each of three entries make
    // 9.
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(kl_exc_native(e)->tb_alloc, 12u);  // the room doubles: 3, 6, 12 words
    EXPECT_EQ(tb[0], file);
    EXPECT_EQ(tb[1], 30u);
    EXPECT_EQ(tb[2], inner);
    EXPECT_EQ(trace_text(e),
              "Traceback (most recent call last):\n"
              "  File \"t.py\", line 10\n"
              "  File \"t.py\", line 20, in middle\n"
              "  File \"t.py\", line 30, in inner\n"
              "ValueError: boom\n");

    // Storing None drops the entries, and the heading line of the trace goes with them, leaving
    // just the exception's own line.
    kl_value_t d[2] = {KL_MARK, KL_NONE};
    kl_exc_attribute(e, KLQ___traceback__, d);
    EXPECT_EQ(trace_text(e), "ValueError: boom\n");

    // The list was just emptied, so an entry is added first to give the clear something to remove.
    kl_exc_trace_add(e, file, 5, 0);
    kl_exc_trace_clear(e);
    kl_exc_trace_get(e, &n, &tb);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(tb, nullptr);

    // The constant GeneratorExit never takes entries.
    kl_value_t ge = kl_obj(&kl_const_generator_exit);
    kl_exc_trace_add(ge, file, 1, 0);
    kl_exc_trace_get(ge, &n, &tb);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(trace_text(ge), "GeneratorExit: \n");
}

TEST(Exc, SubclassTestsAndMatching) {
    // The true rows include chains of several steps, such as IndexError through LookupError and
    // Exception to BaseException. GeneratorExit and KeyboardInterrupt must stay outside Exception,
    // so that a handler for Exception lets them pass. The last row turns the relation round and
    // must fail.
    struct {
        const kl_type_t *sub, *base;
        bool expect;
    } cases[] = {
        {&kl_type_IndexError, &kl_type_LookupError, true},
        {&kl_type_IndexError, &kl_type_Exception, true},
        {&kl_type_IndexError, &kl_type_BaseException, true},
        {&kl_type_KeyError, &kl_type_IndexError, false},
        {&kl_type_NotImplementedError, &kl_type_RuntimeError, true},
        {&kl_type_ViperTypeError, &kl_type_TypeError, true},
        {&kl_type_UnicodeError, &kl_type_ValueError, true},
        {&kl_type_IndentationError, &kl_type_SyntaxError, true},
        {&kl_type_ZeroDivisionError, &kl_type_ArithmeticError, true},
        {&kl_type_GeneratorExit, &kl_type_Exception, false},
        {&kl_type_KeyboardInterrupt, &kl_type_Exception, false},
        {&kl_type_SystemExit, &kl_type_BaseException, true},
        {&kl_type_Exception, &kl_type_ValueError, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(kl_type_is_subclass(c.sub, c.base), c.expect)
            << kl_qstr_text(c.sub->name) << " < " << kl_qstr_text(c.base->name);
        // An instance matches like its class.
        EXPECT_EQ(kl_exc_matches(kl_exc_make(c.sub), type_word(*c.base)), c.expect);
        EXPECT_EQ(kl_exc_matches(type_word(*c.sub), type_word(*c.base)), c.expect);
    }

    // A tuple of classes matches when one of its items does. KeyError gets through by its base
    // LookupError, while ValueError fits neither item.
    kl_value_t pair[2] = {type_word(kl_type_TypeError), type_word(kl_type_LookupError)};
    kl_value_t classes = kl_tuple_make(2, pair);
    EXPECT_TRUE(kl_exc_matches(kl_exc_make(&kl_type_KeyError), classes));
    EXPECT_TRUE(kl_exc_matches(kl_exc_make(&kl_type_TypeError), classes));
    EXPECT_FALSE(kl_exc_matches(kl_exc_make(&kl_type_ValueError), classes));
    // Something that is neither a class nor a tuple gives a plain false instead of a raise.
    EXPECT_FALSE(kl_exc_matches(kl_exc_make(&kl_type_ValueError), kl_small(1)));

    // A type record whose base slot is a tuple of types.
    static const struct {
        // Repeats the layout of a tuple record, head then len then items, with room for two items,
        // so that the tuple can be a static constant.
        kl_objhead_t base;
        size_t len;
        kl_value_t items[2];
    } bases = {{&kl_type_tuple}, 2, {type_word(kl_type_TypeError), type_word(kl_type_LookupError)}};
    // The base slot is the one slot this type fills, and it points at the tuple record above
    // instead of a type record. The name is borrowed, since the tests below do not look at it.
    static const kl_type_t two_bases = {{&kl_type_type}, 0, KLQ_object, kl_slot_order({KL_SLOT_base}), {{.base = &bases}}};
    // LookupError is the second item, so the search must go on past the first. Exception is not in
    // the tuple at all and is found through the bases of its items.
    EXPECT_TRUE(kl_type_is_subclass(&two_bases, &kl_type_LookupError));
    EXPECT_TRUE(kl_type_is_subclass(&two_bases, &kl_type_Exception));
    EXPECT_FALSE(kl_type_is_subclass(&two_bases, &kl_type_ValueError));
    EXPECT_TRUE(kl_exc_type_check(kl_obj(&two_bases)));

    EXPECT_TRUE(kl_exc_type_check(type_word(kl_type_ValueError)));
    EXPECT_FALSE(kl_exc_type_check(type_word(kl_type_int)));
    EXPECT_FALSE(kl_exc_type_check(kl_small(3)));
    EXPECT_TRUE(kl_exc_instance_check(kl_exc_make(&kl_type_ValueError)));
    EXPECT_TRUE(kl_exc_instance_check(kl_obj(&kl_const_generator_exit)));
    // The two checks do not overlap here: a class passes the type check but is no instance.
    EXPECT_FALSE(kl_exc_instance_check(type_word(kl_type_ValueError)));
    EXPECT_FALSE(kl_exc_instance_check(kl_small(3)));
    EXPECT_FALSE(kl_exc_instance_check(KL_NONE));
}

TEST(Exc, RaiseShortcuts) {
    struct {
        // The lambdas capture nothing and so convert to plain function pointers, which lets one
        // table hold calls with different signatures.
        void (*raise)();
        const kl_type_t *type;
        size_t n_args;
        const char *text;  // str form; null: only the start is checked
        // Rows that give a text leave this out, which makes it null; the loop reads it just when
        // text is null.
        const char *starts;
    } cases[] = {
        {[] { kl_throw_msg(&kl_type_RuntimeError, "plain"); }, &kl_type_RuntimeError, 1, "plain"},
        {[] { kl_throw_msg(&kl_type_RuntimeError, nullptr); }, &kl_type_RuntimeError, 0, ""},
        {[] { kl_throw_fmt(&kl_type_ValueError, "%d-%s", 12, "ab"); }, &kl_type_ValueError, 1, "12-ab"},
        {[] { kl_throw_with_arg(&kl_type_KeyError, kl_small(3)); }, &kl_type_KeyError, 1, "3"},
        {[] { kl_throw_stop_iteration(KL_NULL); }, &kl_type_StopIteration, 0, ""},
        {[] { kl_throw_stop_iteration(kl_small(4)); }, &kl_type_StopIteration, 1, "4"},
        {[] { kl_throw_os_error(2); }, &kl_type_OSError, 1, "[Errno 2] ENOENT"},
        {[] { kl_throw_value_error("v"); }, &kl_type_ValueError, 1, "v"},
        {[] { kl_throw_type_error("t"); }, &kl_type_TypeError, 1, "t"},
        {[] { kl_throw_not_implemented("n"); }, &kl_type_NotImplementedError, 1, "n"},
        {[] { kl_throw(kl_exc_make(&kl_type_EOFError)); }, &kl_type_EOFError, 0, ""},
        {[] { kl_throw_type_mismatch(KL_NONE); }, &kl_type_TypeError, 1, nullptr, "can't convert NoneType"},
        {[] { kl_throw_no_memory(1234); }, &kl_type_MemoryError, 1, nullptr, "memory allocation failed"},
    };
    for (auto &c : cases) {
        kl_guard_t g;
        if (kl_guard_push(&g) == 0) {
            c.raise();
            // Reached when the shortcut returned; the guard is taken off before the failure is
            // noted, as the next round pushes its own.
            kl_guard_pop();
            ADD_FAILURE() << "returned";
        } else {
            ASSERT_TRUE(kl_exc_instance_check(g.value));
            kl_exception_t *e = kl_exc_native(g.value);
            EXPECT_EQ(e->base.type, c.type);
            EXPECT_EQ(e->args->len, c.n_args);
            std::string s = exc_text(g.value, KL_PRINT_STR);
            if (c.text != nullptr) {
                EXPECT_EQ(s, c.text);
            } else {
                // Searching backwards from position 0 can match at the very start and nowhere
                // else, so this is a prefix test.
                EXPECT_EQ(s.rfind(c.starts, 0), 0u) << s;
            }
        }
    }
}

TEST(Exc, NoMemoryMessageNamesSizeOrLock) {
    struct {
        uint16_t lock_depth;
        const char *must_hold;
    } cases[] = {{0, "1234"}, {1, "locked"}};
    for (auto &c : cases) {
        // Sets the lock depth by hand to stand for a locked heap; the same request of 1234 bytes
        // then has to name the lock instead of the size.
        kl_ctx()->heap_lock_depth = c.lock_depth;
        kl_guard_t g;
        if (kl_guard_push(&g) == 0) {
            kl_throw_no_memory(1234);
            kl_guard_pop();
        }
        // The depth belongs to the shared context, so it goes back to 0 before the text is formed
        // and before the next row runs.
        kl_ctx()->heap_lock_depth = 0;
        std::string s = exc_text(g.value, KL_PRINT_STR);
        EXPECT_NE(s.find(c.must_hold), std::string::npos) << s;
    }
}

// A class becomes a new instance without arguments, an instance comes back as the same object, and
// a value of another kind gives a TypeError. That error is returned, not raised, so no guard is
// needed here.
TEST(Exc, MakeThrowable) {
    kl_value_t inst = kl_make_throwable(type_word(kl_type_ZeroDivisionError));
    ASSERT_TRUE(kl_exc_instance_check(inst));
    EXPECT_EQ(kl_exc_native(inst)->base.type, &kl_type_ZeroDivisionError);
    EXPECT_EQ(kl_exc_native(inst)->args->len, 0u);

    kl_value_t e = kl_exc_make(&kl_type_KeyError);
    EXPECT_EQ(kl_make_throwable(e), e);

    kl_value_t bad = kl_make_throwable(kl_small(1));
    ASSERT_TRUE(kl_exc_instance_check(bad));
    EXPECT_EQ(kl_exc_native(bad)->base.type, &kl_type_TypeError);
    EXPECT_EQ(exc_text(bad, KL_PRINT_STR), "exceptions must derive from BaseException");
}

TEST(Exc, ErrnoNames) {
    EXPECT_EQ(kl_errno_name(2), (kl_qstr_t)KLQ_ENOENT);
    EXPECT_EQ(kl_errno_name(110), (kl_qstr_t)KLQ_ETIMEDOUT);
    EXPECT_EQ(kl_errno_name(115), (kl_qstr_t)KLQ_EINPROGRESS);
    // The result 0 means that a number has no name. That holds for 3 as well, although it lies
    // inside the range the table covers.
    for (kl_int_t n : {0, 3, 9999, -2}) EXPECT_EQ(kl_errno_name(n), 0u) << n;
    for (size_t i = 1; i < KL_ERRNO_COUNT; i++) {
        // The numbers must rise strictly, which also rules out two entries for the same number.
        EXPECT_LT(kl_errno_table[i - 1].number, kl_errno_table[i].number);
        EXPECT_EQ(kl_qstr_text(kl_errno_table[i].name)[0], 'E');
    }
}

// ---------------------------------------------------------------------------
// With the heap exhausted

struct exhausted_result_t {
    // The fields are filled while the heap is full and checked after it has been given back. This
    // one says whether even 16 bytes could no longer be had.
    bool filled;
    bool used_emergency;
    std::string message;
    std::string raised;
    // Holds the STR form of a KeyError with one argument, so the expected text is a bare k.
    std::string repr;
    size_t trace_words;
};

// Fills the heap with blocks linked through their first word (so the list
// stays reachable from `head` alone), then works with exceptions.
__attribute__((noinline)) void with_heap_exhausted(exhausted_result_t *r) {
    // The pointer itself is volatile, so each change is written to the frame, where a scan of the
    // stack can find it, and does not stay in a register.
    void *volatile head = nullptr;
    // Automatic collection stays off while the heap is full: a collection
    // triggered by a failed allocation could free stale garbage of earlier
    // tests and let the next allocation succeed.
    uint16_t auto_collect = kl_heap.auto_collect;
    kl_heap.auto_collect = 0;
    // Goes from 8 MiB down to 16 bytes by halves. The large sizes take the long runs in few
    // blocks, and the smaller ones then fill the gaps that remain.
    for (size_t size = (size_t)1 << 23; size >= 16; size /= 2) {
        for (;;) {
            void **block = static_cast<void **>(kl_mem_try_alloc(size));
            if (block == nullptr) break;
            // The link takes the block's first word, which fits since no block is smaller than 16
            // bytes.
            block[0] = head;
            head = block;
        }
    }
    r->filled = kl_mem_try_alloc(16) == nullptr;

    char arg[301];
    // The 300 letters are more than the emergency room holds; the caller expects 151 of them to
    // remain.
    memset(arg, 'x', 300);
    arg[300] = 0;
    kl_value_t e = kl_exc_make_fmt(&kl_type_ValueError, "%s", arg);
    r->used_emergency = kl_exc_native(e) == &kl_state.roots.emergency_exc;
    // Copied out at once, because the raise below can need the same single emergency exception and
    // overwrite its message.
    r->message = message_of(e);

    // Raising works the same way; the traceback room holds two entries.
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        kl_throw_fmt(&kl_type_OSError, "%s!", "disk");
        kl_guard_pop();
    }
    // Three entries are offered where two fit. The third must be dropped without a raise, leaving
    // 2 times 3 words.
    kl_exc_trace_add(g.value, KLQ__x3c_module_x3e_, 1, 0);
    kl_exc_trace_add(g.value, KLQ__x3c_module_x3e_, 2, 0);
    kl_exc_trace_add(g.value, KLQ__x3c_module_x3e_, 3, 0);
    size_t n;
    size_t *tb;
    kl_exc_trace_get(g.value, &n, &tb);
    r->trace_words = n;
    r->raised = exc_text(g.value, KL_PRINT_EXC);
    r->repr = exc_text(kl_exc_make_text(&kl_type_KeyError, "k"), KL_PRINT_STR);
    kl_heap.auto_collect = auto_collect;
    // The blocks are this test's alone: give them back explicitly, since a
    // stale word left by an earlier test of this binary may point into the
    // chain and keep it alive through a collection.
    for (void *p = head; p != nullptr;) {
        // The link lies inside the block, so it is read before the block is freed.
        void *next = static_cast<void **>(p)[0];
        kl_heap_free(p);
        p = next;
    }
}

// Overwrites 16 KiB of stack where the frames of the earlier call lay, so that old block pointers
// there do not keep garbage alive. It must stay out of line to get a frame of its own, and
// volatile stops the writes from being removed as useless.
__attribute__((noinline)) void scrub_stack() {
    volatile char junk[16384];
    for (size_t i = 0; i < sizeof(junk); i++) junk[i] = 0;
}

TEST(Exc, HeapExhaustedStillMakesExceptions) {
    exhausted_result_t r;
    // The order matters: the heap is filled and released, the stack is wiped, and then the
    // collection runs. The checks come last, when the Kelbo heap has room again.
    with_heap_exhausted(&r);
    scrub_stack();
    kl_port_collect_garbage();
    EXPECT_TRUE(r.filled);
    EXPECT_TRUE(r.used_emergency);
    EXPECT_EQ(r.message, std::string(151, 'x'));
    EXPECT_EQ(r.raised, "OSError: disk!");
    EXPECT_EQ(r.trace_words, 6u);
    EXPECT_EQ(r.repr, "k");
    // The heap is usable again (a modest block: earlier tests of this binary
    // share the heap, so a large run need not be free in one piece).
    EXPECT_NE(kl_mem_try_alloc((size_t)1 << 16), nullptr);
}

}  // namespace
