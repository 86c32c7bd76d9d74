// The prompt's helpers (continuation, completion) and the line editor fed
// key by key, with its display captured from standard output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

#include "core/exc.h"
#include "core/func.h"
#include "core/map.h"
#include "core/module.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"
#include "testutil.h"

namespace {

kl_value_t q(const char *text) { return kl_qstr_value(kl_qstr_intern_cstr(text)); }

kl_value_t main_globals() { return kl_state.roots.main_module_dict; }

void main_set(const char *name, kl_value_t value) {
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(main_globals())->map, q(name), KL_SEEK_ADD)->value = value;
}

void main_del(const char *name) {
    kl_hashmap_find(&kl_ptr<kl_dict_rec_t>(main_globals())->map, q(name), KL_SEEK_REMOVE);
}

// Standard output redirected into a pipe while alive.
struct stdout_grab_t {
    int saved = -1, rd = -1;
    void start() {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        saved = dup(1);
        dup2(p[1], 1);
        close(p[1]);
        rd = p[0];
        fcntl(rd, F_SETFL, O_NONBLOCK);
    }
    std::string stop() {
        dup2(saved, 1);
        close(saved);
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(rd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
        close(rd);
        return s;
    }
};

struct completion_t {
    int result;
    std::string inserted;
    std::string printed;
};

completion_t complete(const char *text) {
    capture_t c;
    c.len = 0;
    c.printer = {&c, capture_write};
    const char *ins = nullptr;
    completion_t r;
    r.result = kl_repl_complete(text, strlen(text), &c.printer, &ins);
    if (r.result > 0) r.inserted.assign(ins, (size_t)r.result);
    r.printed.assign(c.buf, c.len);
    return r;
}

struct edit_t {
    std::string text;       // the whole builder afterwards
    std::string shown;      // what the editor printed (prompt included)
    int result;             // -1 when the keys ran out first
};

// Begins editing a builder that holds `before`, feeds the keys and returns
// the builder's text and the display. A continuation (non-empty `before`)
// keeps the indentation flags of its statement: `fresh` first begins a new
// statement so that they start on.
edit_t edit(const std::string &before, const std::string &keys, const char *prompt = "> ", bool fresh = true) {
    kl_strbuf_t b;
    kl_strbuf_init(&b, 16);
    stdout_grab_t g;
    g.start();
    if (fresh) kl_lineedit_begin(&b, "");
    kl_strbuf_append(&b, before.data(), before.size());
    kl_lineedit_begin(&b, prompt);
    int r = -1;
    for (unsigned char c : keys) {
        r = kl_lineedit_feed(c);
        if (r >= 0) break;
    }
    edit_t e;
    e.shown = g.stop();
    e.text.assign(b.buf, b.len);
    e.result = r;
    kl_strbuf_release(&b);
    return e;
}

std::string history_entry(size_t i) {
    const char *t = reinterpret_cast<const char *>(kl_state.roots.history[i]);
    return t ? t : "<null>";
}

// A temporary HOME for the history file.
struct temp_home_t {
    std::string dir, old;
    bool had = false;
    temp_home_t() {
        char tmpl[] = "/tmp/kelbo_repl_XXXXXX";
        dir = mkdtemp(tmpl);
        const char *h = getenv("HOME");
        if (h) {
            had = true;
            old = h;
        }
        setenv("HOME", dir.c_str(), 1);
    }
    ~temp_home_t() {
        unlink((dir + "/.kelbo.history").c_str());
        rmdir(dir.c_str());
        if (had) setenv("HOME", old.c_str(), 1);
        else unsetenv("HOME");
    }
    std::string file() const { return dir + "/.kelbo.history"; }
};

std::string read_file(const std::string &path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    close(fd);
    return s;
}

}  // namespace

TEST(repl_helpers, needs_more) {
    struct {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},
        {"if x:\n", false},
        {"if x:\n    y = 1", true},
        {"if x:\n    y = 1\n", false},
        {"ifx = 1", false},
        {"classy = 2", false},
        {"class A:", true},
        {"async def f():", true},
        {"@decorator", true},
        {"f(1,", true},
        {"f(1, 2)", false},
        {"x = [1, {2: (3", true},
        {"x = ']'", false},
        {"x = '('", false},
        {"x = \"(\"", false},
        {"x = '''abc", true},
        {"x = '''abc'''", false},
        {"x = \"\"\"doc\n", true},
        {"x = \"\"\"doc\n\"\"\"", false},
        {"x = 'it\\'s ('", false},
        {"x = 1 + \\", true},
        {"x = 'open", false},
        {"f(a)(b", true},
        {"x = ))", false},
        {"s = '''it's'''", false},
    };
    for (auto &c : cases) EXPECT_EQ(kl_repl_needs_more(c.text), c.more) << c.text;
}

TEST(repl_helpers, complete_names_and_attributes) {
    main_set("replq_alpha", kl_small(1));
    main_set("replq_alpine", kl_small(2));
    main_set("replq_zeta", kl_small(3));
    main_set("sys", kl_obj(&kl_module_sys));

    completion_t r = complete("replq_z");
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.inserted, "eta");
    EXPECT_EQ(r.printed, "");
    // Two candidates sharing "replq_alp": the common part only.
    r = complete("x = replq_a");
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.inserted, "lp");
    // Complete already: nothing to insert.
    r = complete("replq_zeta");
    EXPECT_EQ(r.result, 0);
    // Several with nothing in common beyond the word: a listing.
    r = complete("replq_alp");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.printed, "\nreplq_alpha     replq_alpine\n");

    r = complete("sys.stdo");
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.inserted, "ut");
    r = complete("print(sys.std");
    EXPECT_EQ(r.result, -1);
    // Interned in an order of the build's choosing: look for each.
    for (const char *n : {"stdin", "stdout", "stderr"}) EXPECT_NE(r.printed.find(n), std::string::npos) << n;
    EXPECT_EQ(r.printed.front(), '\n');
    EXPECT_EQ(r.printed.back(), '\n');

    // Unknown objects on the way give nothing, and raise nothing.
    EXPECT_EQ(complete("replq_nothing_here.y").result, 0);
    EXPECT_EQ(complete("replq_zeta.y.z").result, 0);
    EXPECT_EQ(complete("zzqq_never_interned_name.y").result, 0);
    EXPECT_EQ(complete("replq_q").result, 0);

    main_del("replq_alpha");
    main_del("replq_alpine");
    main_del("replq_zeta");
    main_del("sys");
}

TEST(repl_helpers, complete_import) {
    completion_t r = complete("impo");
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.inserted, "rt ");
    EXPECT_EQ(complete("i").inserted.substr(0, 6), "mport ");
    // Not the first word of the line: no keyword completion.
    EXPECT_EQ(complete("x = impo").result, 0);
    // After "import ", module names.
    r = complete("import sy");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.inserted, "s");
    EXPECT_EQ(complete("import replq_no_module").result, 0);
}

// Candidates laid out 16 columns apart on lines of at most 64: a fifth short
// name starts a new line, and a long name takes two slots.
TEST(repl_helpers, listing_layout) {
    const char *names[] = {"replw_a1", "replw_a2", "replw_a3", "replw_a4", "replw_a5",
                           "replw_a6_long_name_xx", "replw_a7"};
    for (const char *n : names) main_set(n, kl_small(0));
    completion_t r = complete("replw_a");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.printed,
              "\nreplw_a1        replw_a2        replw_a3        replw_a4"
              "\nreplw_a5        replw_a6_long_name_xx           replw_a7\n");
    for (const char *n : names) main_del(n);
}

TEST(repl_lineedit, typing_and_motion) {
    struct {
        const char *keys;
        const char *text;
    } cases[] = {
        {"abc", "abc"},
        {"abc\x02\x02X", "aXbc"},                 // Ctrl-B twice
        {"abc\x1b[D\x1b[DX", "aXbc"},             // left arrow twice
        {"abc\x01X", "Xabc"},                     // Ctrl-A
        {"abc\x1b[HX\x1b[FY", "XabcY"},           // Home, End
        {"abc\x1b[1~X\x1b[4~Y", "XabcY"},         // Home, End as ESC [ digit ~
        {"abc\x1bOHX\x1bOFY", "XabcY"},           // Home, End as ESC O
        {"abc\x01\x06X", "aXbc"},                 // Ctrl-F
        {"abc\x01\x1b[CX", "aXbc"},               // right arrow
        {"abc\x7f", "ab"},                        // DEL as backspace
        {"abc\x08\x08", "a"},                     // Ctrl-H
        {"abc\x01\x04", "bc"},                    // Ctrl-D deletes under the cursor
        {"abc\x01\x1b[3~", "bc"},                 // Delete key
        {"abc\x04", "abc"},                       // nothing under the cursor
        {"abcdef\x02\x02\x02\x0b", "abc"},        // Ctrl-K
        {"abcdef\x02\x02\x15", "ef"},             // Ctrl-U
        {"one two\x17", "one "},                  // Ctrl-W
        {"one two  \x17", "one "},
        {"one two\x1b\x7f", "one "},              // ESC DEL
        {"one two\x1b" "b\x1b" "bX", "Xone two"}, // word left twice
        {"one two\x01\x1b" "fX", "oneX two"},     // word right
        {"one two\x01\x1b" "d", " two"},          // delete word right
        {"one two\x1b[1;5DX", "one Xtwo"},        // Ctrl-left
        {"one two\x01\x1b[1;5CX", "oneX two"},    // Ctrl-right
        {"ab\x1bzc", "abc"},                      // unknown escape dropped
        {"a\x07\x0c\x1a" "b\xc3", "ab"},          // ignored control and high bytes
        {"x\x1b[2~y", "xy"},                      // Insert key: nothing
    };
    for (auto &c : cases) {
        edit_t e = edit("", c.keys);
        EXPECT_EQ(e.text, c.text) << c.keys;
        EXPECT_EQ(e.result, -1) << c.keys;
    }
}

TEST(repl_lineedit, results) {
    struct {
        const char *keys;
        int result;
        const char *text;
    } cases[] = {
        {"abc\r", 0, "abc"},
        {"\r", 0, ""},
        {"ab\x03", 3, "ab"},
        {"\x03", 3, ""},
        {"\x01", 1, ""},
        {"\x02", 2, ""},
        {"\x04", 4, ""},
        {"\x05", 5, ""},
        {"a\x7f\x04", 4, ""},                     // empty again: Ctrl-D ends
    };
    for (auto &c : cases) {
        edit_t e = edit("", c.keys);
        EXPECT_EQ(e.result, c.result) << c.keys;
        EXPECT_EQ(e.text, c.text) << c.keys;
    }
}

// The display: the prompt, echoed keys, cursor moves as backspaces or an
// escape sequence with the full count, and an erase when the line shrinks.
TEST(repl_lineedit, display) {
    edit_t e = edit("", "ab\r");
    EXPECT_EQ(e.shown, "> ab\r\n");
    e = edit("", "abc\x02\x02X");
    EXPECT_EQ(e.shown, "> abc\b\bXbc\b\b");
    e = edit("", "abc\x01\x04");
    EXPECT_EQ(e.shown, "> abc\b\b\b\x1b[Kbc\b\b");
    std::string many(1200, 'z');
    e = edit("", many + "\x01");
    EXPECT_EQ(e.shown, "> " + many + "\x1b[1200D");
    e = edit("", "abcde\x01");
    EXPECT_EQ(e.shown, "> abcde\x1b[5D");
    e = edit("", "abcd\x01");
    EXPECT_EQ(e.shown, "> abcd\b\b\b\b");
    e = edit("", "abc\x01\x05");
    EXPECT_EQ(e.shown, "> abc\b\b\babc");
}

// Continuation lines: the earlier lines stay as they are, whatever the keys.
TEST(repl_lineedit, earlier_lines_are_not_edited) {
    const std::string before = "x = (1,\n";
    struct {
        const char *keys;
        const char *tail;
    } cases[] = {
        {"2)\x01\x01\x02\x7f\x7f", "2)"},
        {"2)\x17\x17\x17", ""},                   // Ctrl-W stops at the line start
        {"2)\x1b\x7f\x1b\x7f", ""},
        {"2)\x1b" "b\x1b" "b\x1b" "bX", "X2)"},   // word left stops too
        {"2)\x15", ""},
        {"\x1b[1;5DY", "Y"},
    };
    for (auto &c : cases) {
        edit_t e = edit(before, c.keys, "... ");
        EXPECT_EQ(e.text, before + c.tail) << c.keys;
    }
    // Ctrl-A..E on an empty continuation line are results, as on a first line.
    EXPECT_EQ(edit(before, "\x04").result, 4);
}

TEST(repl_lineedit, backspace_over_indentation) {
    EXPECT_EQ(edit("", "        \x7f").text, "    ");
    EXPECT_EQ(edit("", "  x\x7f").text, "  ");
    EXPECT_EQ(edit("", "   \x7f").text, "  ");
    EXPECT_EQ(edit("", "     \x7f").text, " ");
}

TEST(repl_lineedit, automatic_indentation) {
    // The first line of a statement is never indented; on a continuation
    // only the indentation is printed (the earlier lines are on the screen).
    EXPECT_EQ(edit("", "if x:").shown, "> if x:");
    EXPECT_EQ(edit("if x:\n", "").shown, ">     ");
    // Continuations keep the indentation flags of their statement: `fresh`
    // cases begin a statement first, the others carry on from the case
    // before them.
    struct {
        const char *before;
        const char *keys;
        bool fresh;
        const char *text;
    } cases[] = {
        {"if x:\n", "", true, "if x:\n    "},
        {"if x:\n    if y:\n", "", true, "if x:\n    if y:\n        "},
        {"if x:\n    y = 1\n", "", true, "if x:\n    y = 1\n    "},
        // A blank line after a blank line ends the indentation.
        {"if x:\n    y = 1\n    \n", "", true, "if x:\n    y = 1\n    \n    "},
        {"if x:\n    y = 1\n    \n    \n", "", true, "if x:\n    y = 1\n    \n    \n"},
        // A space right after the indentation leaves one space, and turns
        // indentation off for the rest of the statement.
        {"if x:\n", " y", true, "if x:\n y"},
        {"if x:\n    if y:\n", " z", true, "if x:\n    if y:\n     z"},
        {"if x:\n        y:\n", "", false, "if x:\n        y:\n"},
        // Tab right after it leaves the four spaces, and turns it off too.
        {"if x:\n", "\ty", true, "if x:\n    y"},
        {"if x:\n    y:\n", "", false, "if x:\n    y:\n"},
        // Tab later in the line is an ordinary Tab.
        {"if x:\n", "y \t", true, "if x:\n    y     "},
        // A line ended at once after its indentation, then a line that gets
        // none: a space there is a plain space, not a takeover of the
        // earlier line's indentation.
        {"if x:\n", "\r", true, "if x:\n    "},
        {"if x:\n    \n    \n", " y", false, "if x:\n    \n    \n y"},
    };
    for (auto &c : cases) EXPECT_EQ(edit(c.before, c.keys, "> ", c.fresh).text, c.text) << c.before << c.keys;
}

TEST(repl_lineedit, tab_completion) {
    main_set("repl_tab_unique", kl_small(1));
    main_set("repl_tab_two_a", kl_small(1));
    main_set("repl_tab_two_b", kl_small(1));
    edit_t e = edit("", "x = repl_tab_u\t + 1");
    EXPECT_EQ(e.text, "x = repl_tab_unique + 1");
    // Completion in the middle of a line inserts at the cursor.
    e = edit("", "repl_tab_u)\x02\t");
    EXPECT_EQ(e.text, "repl_tab_unique)");
    EXPECT_EQ(e.shown, "> repl_tab_u)\bnique)\b");
    // A listing, then the prompt and the line again.
    e = edit("", "repl_tab_two_\t");
    EXPECT_EQ(e.text, "repl_tab_two_");
    EXPECT_EQ(e.shown, "> repl_tab_two_\nrepl_tab_two_a  repl_tab_two_b\n> repl_tab_two_");
    // After white space Tab indents.
    e = edit("", "x \t");
    EXPECT_EQ(e.text, "x     ");
    main_del("repl_tab_unique");
    main_del("repl_tab_two_a");
    main_del("repl_tab_two_b");
}

TEST(repl_lineedit, history_motion) {
    kl_lineedit_history_clear();
    edit("", "first\r");
    edit("", "second\r");
    edit("", "second\r");       // same as the newest: kept once
    edit("", "\r");             // empty: not kept
    EXPECT_EQ(history_entry(0), "second");
    EXPECT_EQ(history_entry(1), "first");
    EXPECT_EQ(history_entry(2), "<null>");
    struct {
        const char *keys;
        const char *text;
    } cases[] = {
        {"\x1b[A", "second"},
        {"\x1b[A\x1b[A", "first"},
        {"\x1b[A\x1b[A\x1b[A", "first"},          // no older entry
        {"\x10\x10\x0e", "second"},               // Ctrl-P, Ctrl-P, Ctrl-N
        {"ab\x1b[A\x1b[B", ""},                   // back to an empty line
        {"\x1b[B", ""},
        {"\x1b[AX", "secondX"},                   // the cursor ends at the end
    };
    for (auto &c : cases) EXPECT_EQ(edit("", c.keys).text, c.text) << c.keys;
    // A shorter recall erases the rest of the display.
    edit_t e = edit("", "\x1b[A\x1b[A\x1b[B");
    EXPECT_EQ(e.shown, "> second\x1b[6D\x1b[Kfirst\x1b[5Dsecond");
    // Only the edited part of a continuation line goes into the history.
    edit("if x:\n", "y = 2\r");
    EXPECT_EQ(history_entry(0), "    y = 2");
    kl_lineedit_history_clear();
}

TEST(repl_history, keeps_fifty_and_file_round_trip) {
    temp_home_t home;
    kl_lineedit_history_clear();
    char text[32];
    for (int i = 0; i < 60; i++) {
        snprintf(text, sizeof text, "entry %d", i);
        kl_lineedit_history_push(text);
    }
    EXPECT_EQ(history_entry(0), "entry 59");
    EXPECT_EQ(history_entry(49), "entry 10");
    kl_history_save();
    std::string saved = read_file(home.file());
    EXPECT_EQ(saved.substr(0, 9), "entry 10\n");
    EXPECT_EQ(saved.substr(saved.size() - 9), "entry 59\n");
    struct stat st;
    ASSERT_EQ(stat(home.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    kl_lineedit_history_clear();
    kl_history_load();
    EXPECT_EQ(history_entry(0), "entry 59");
    EXPECT_EQ(history_entry(49), "entry 10");

    // Loading: empty lines and repeats of the newest dropped, a last line
    // without a line feed kept, only the newest 50 lines survive.
    int fd = open(home.file().c_str(), O_WRONLY | O_TRUNC);
    std::string file = "a\n\nb\nb\nc";
    ASSERT_EQ(write(fd, file.data(), file.size()), (ssize_t)file.size());
    close(fd);
    kl_history_load();
    EXPECT_EQ(history_entry(0), "c");
    EXPECT_EQ(history_entry(1), "b");
    EXPECT_EQ(history_entry(2), "a");
    EXPECT_EQ(history_entry(3), "<null>");

    // A file made with wider rights is narrowed when saved.
    chmod(home.file().c_str(), 0644);
    kl_history_save();
    ASSERT_EQ(stat(home.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(home.file()), "a\nb\nc\n");
    kl_lineedit_history_clear();
}

TEST(repl_history, no_home_no_file) {
    temp_home_t home;
    unsetenv("HOME");
    kl_lineedit_history_clear();
    kl_lineedit_history_push("kept");
    kl_history_save();
    kl_history_load();     // clears, then finds no file to read
    EXPECT_EQ(history_entry(0), "<null>");
    EXPECT_EQ(read_file(home.file()), "<missing>");
}

namespace {

kl_value_t scheduled_arg = KL_NULL;
kl_value_t note_call(kl_value_t arg) {
    scheduled_arg = arg;
    return KL_NONE;
}
KL_CFUNC_1(note_call_obj, note_call);

void on_signal(int) {}

struct wake_t {
    pthread_t target;
    int write_fd;
};

// Interrupts the reader's wait with a signal, then sends the byte.
void *waker(void *arg) {
    wake_t *w = static_cast<wake_t *>(arg);
    usleep(50000);
    pthread_kill(w->target, SIGUSR2);
    usleep(50000);
    ssize_t r = write(w->write_fd, "\n", 1);
    (void)r;
    return nullptr;
}

}  // namespace

// Standard input bytes: a line feed reads as Enter, the end and failures as
// Ctrl-D, and an interrupted wait runs scheduled callbacks before going on.
TEST(repl_terminal, stdin_bytes) {
    int saved = dup(0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    dup2(p[0], 0);
    close(p[0]);
    ASSERT_EQ(write(p[1], "a\n", 2), 2);
    EXPECT_EQ(kl_port_stdin_byte(), 'a');
    EXPECT_EQ(kl_port_stdin_byte(), '\r');

    struct sigaction sa = {}, old;
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, &old);
    scheduled_arg = KL_NULL;
    ASSERT_TRUE(kl_schedule_call(kl_obj(&note_call_obj), kl_small(42)));
    wake_t w = {pthread_self(), p[1]};
    pthread_t t;
    pthread_create(&t, nullptr, waker, &w);
    EXPECT_EQ(kl_port_stdin_byte(), '\r');
    pthread_join(t, nullptr);
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(scheduled_arg, kl_small(42));

    close(p[1]);
    EXPECT_EQ(kl_port_stdin_byte(), 4);
    // A descriptor that cannot be read fails at once, as the end would.
    int wr[2];
    ASSERT_EQ(pipe(wr), 0);
    dup2(wr[1], 0);
    EXPECT_EQ(kl_port_stdin_byte(), 4);
    close(wr[0]);
    close(wr[1]);
    dup2(saved, 0);
    close(saved);
    // Not a terminal: raw mode and restoring do nothing.
    kl_port_terminal_raw();
    kl_port_terminal_restore();
}

// The terminal's raw mode on a pseudo-terminal, and its settings put back
// when an exception leaves the line editor while it waits for a key.
TEST(repl_terminal, raw_mode_restored_on_every_way_out) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int saved = dup(0);
    dup2(slave, 0);
    struct termios before, now;
    ASSERT_EQ(tcgetattr(0, &before), 0);

    kl_port_terminal_raw();
    tcgetattr(0, &now);
    EXPECT_EQ(now.c_lflag, 0u);
    EXPECT_EQ(now.c_iflag & (BRKINT | INPCK | ISTRIP | ICRNL | IXON), 0u);
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB), (tcflag_t)CS8);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_cc[VMIN], 1);
    EXPECT_EQ(now.c_cc[VTIME], 0);

    // A pending exception raised when a signal interrupts the wait.
    struct sigaction sa = {}, old;
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, &old);
    __atomic_store_n(&kl_ctx()->pending_exc, kl_exc_make(&kl_type_ValueError), __ATOMIC_RELAXED);
    // The byte only matters if the exception failed to end the wait.
    wake_t w = {pthread_self(), master};
    pthread_t t;
    pthread_create(&t, nullptr, waker, &w);
    kl_strbuf_t b;
    kl_strbuf_init(&b, 16);
    kl_value_t exc = raised_by([&] { kl_lineedit_read(&b, ""); });
    pthread_join(t, nullptr);
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(raised_type(exc), &kl_type_ValueError);
    tcgetattr(0, &now);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);

    // The fatal handler's restore, and restores with nothing to put back.
    kl_port_terminal_raw();
    kl_port_terminal_restore_saved();
    tcgetattr(0, &now);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    kl_port_terminal_restore();
    kl_port_terminal_restore_saved();
    tcgetattr(0, &now);
    EXPECT_EQ(now.c_lflag, before.c_lflag);

    dup2(saved, 0);
    close(saved);
    close(slave);
    close(master);
}
