// The line editor of the interactive prompt and of input(): cursor motion,
// editing keys, escape sequences, tab completion, automatic indentation, and
// the 50-entry history with its file.
//
// The editor edits the tail of the caller's text builder: bytes before
// orig_len (earlier lines of a statement) stay as they are, and no motion or
// deletion reaches into them.
//
// Text is UTF-8: a typed character arrives as a lead byte and its
// continuation bytes, which are gathered and inserted together (an invalid
// sequence is dropped). Motions and deletions step over whole characters,
// and the display counts one column per character.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/gc.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/runtime.h"
#include "core/state.h"
#include "port/port.h"

struct kl_lineedit_state_t {
    kl_strbuf_t *line;
    size_t orig_len;
    int32_t escape_state;       // 0 none, 1 ESC, 2 ESC '[', 3 ESC '[' digit, 4 ESC 'O'
    int32_t history_index;      // -1: the line being typed
    size_t cursor;
    uint8_t escape_digit;
    uint8_t indent_flags;       // bit 0 auto-indent on, bit 1 indentation just inserted
    const char *prompt;
    uint8_t utf8_len;           // bytes of the character being gathered, 0 none
    uint8_t utf8_have;          // bytes gathered so far
    char utf8_buf[4];
};

namespace {

constexpr uint8_t INDENT_ON = 1, INDENT_JUST_DONE = 2;
constexpr int MORE = -1;

constinit kl_lineedit_state_t ed;
// The prompt is printed again after a completion listing. A copy keeps it
// independent of the str object it came from, which the collector may free.
constinit char prompt_copy[256];

kl_value_t *history() { return kl_state.roots.history; }
const char *history_text(size_t i) { return reinterpret_cast<const char *>(history()[i]); }

void out(const char *s, size_t n) { kl_port_stdout_write(s, n); }

void cursor_left(size_t n) {
    if (n == 0) return;
    if (n <= 4) {
        out("\b\b\b\b", n);
        return;
    }
    char seq[32];
    int len = snprintf(seq, sizeof seq, "\x1b[%uD", (unsigned)n);
    out(seq, (size_t)len);
}

bool is_continuation(char c) { return ((unsigned char)c & 0xc0) == 0x80; }

// Display columns of buf[from, to): one per character.
size_t columns(size_t from, size_t to) {
    const char *buf = ed.line->buf;
    size_t n = 0;
    for (size_t i = from; i < to; i++)
        if (!is_continuation(buf[i])) n++;
    return n;
}

size_t line_columns() { return columns(ed.orig_len, ed.line->len); }

// Bytes of the character before and after the cursor (0 at the ends).
size_t char_before() {
    size_t p = ed.cursor;
    if (p == ed.orig_len) return 0;
    p--;
    while (p > ed.orig_len && is_continuation(ed.line->buf[p])) p--;
    return ed.cursor - p;
}

size_t char_after() {
    size_t p = ed.cursor, end = ed.line->len;
    if (p == end) return 0;
    p++;
    while (p < end && is_continuation(ed.line->buf[p])) p++;
    return p - ed.cursor;
}

bool is_word(char c) { return kl_ch_is_alnum((unsigned char)c); }

// Bytes from the cursor to the end of the word on the given side: first
// over non-word bytes, then over word bytes. Left stops at orig_len.
size_t word_span(bool left) {
    const char *buf = ed.line->buf;
    size_t p = ed.cursor;
    if (left) {
        while (p > ed.orig_len && !is_word(buf[p - 1])) p--;
        while (p > ed.orig_len && is_word(buf[p - 1])) p--;
        return ed.cursor - p;
    }
    size_t end = ed.line->len;
    while (p < end && !is_word(buf[p])) p++;
    while (p < end && is_word(buf[p])) p++;
    return p - ed.cursor;
}

// The display after an edit at the cursor (the terminal cursor is there):
// the rest of the line, cleared first when it takes fewer columns than
// before (old_cols), then the terminal cursor back to cursor + step bytes.
void edit_done(size_t old_cols, size_t step) {
    kl_strbuf_t *b = ed.line;
    if (line_columns() < old_cols) out("\x1b[K", 3);
    out(b->buf + ed.cursor, b->len - ed.cursor);
    cursor_left(columns(ed.cursor + step, b->len));
    ed.cursor += step;
}

// Moves the cursor (and the terminal cursor) n bytes left.
void move_left(size_t n) {
    cursor_left(columns(ed.cursor - n, ed.cursor));
    ed.cursor -= n;
}

void move_right(size_t n) {
    out(ed.line->buf + ed.cursor, n);
    ed.cursor += n;
}

// Deletes n bytes before the cursor.
void delete_left(size_t n) {
    if (n == 0) return;
    size_t old_cols = line_columns();
    move_left(n);
    kl_strbuf_remove_range(ed.line, ed.cursor, n);
    edit_done(old_cols, 0);
}

// Deletes n bytes from the cursor on.
void delete_right(size_t n) {
    if (n == 0) return;
    size_t old_cols = line_columns();
    kl_strbuf_remove_range(ed.line, ed.cursor, n);
    edit_done(old_cols, 0);
}

void insert(const char *s, size_t n) {
    size_t old_cols = line_columns();
    kl_strbuf_ensure(ed.line, n);
    for (size_t i = 0; i < n; i++) kl_strbuf_insert_byte(ed.line, ed.cursor + i, (uint8_t)s[i]);
    edit_done(old_cols, n);
}

void backspace() {
    if (ed.cursor == ed.orig_len) return;
    const char *buf = ed.line->buf;
    size_t n = ed.cursor - ed.orig_len;
    bool all_spaces = true;
    for (size_t i = ed.orig_len; i < ed.cursor; i++)
        if (buf[i] != ' ') all_spaces = false;
    delete_left(all_spaces && n >= 4 ? 4 : char_before());
}

// Replaces the edited part by a history entry (or by nothing).
void recall(const char *text) {
    size_t old_cols = line_columns();
    move_left(ed.cursor - ed.orig_len);
    ed.line->len = ed.orig_len;
    size_t n = text ? strlen(text) : 0;
    kl_strbuf_append(ed.line, text, n);
    edit_done(old_cols, n);
}

void history_older() {
    int i = ed.history_index;
    if (i < (int)KL_HISTORY_LEN - 1 && history()[i + 1] != 0) {
        ed.history_index = i + 1;
        recall(history_text((size_t)ed.history_index));
    }
}

void history_newer() {
    if (ed.history_index < 0) return;
    ed.history_index--;
    recall(ed.history_index >= 0 ? history_text((size_t)ed.history_index) : nullptr);
}

void home() { move_left(ed.cursor - ed.orig_len); }
void end() { move_right(ed.line->len - ed.cursor); }

void tab() {
    if (ed.indent_flags & INDENT_JUST_DONE) {
        ed.indent_flags = 0;
        return;
    }
    kl_strbuf_t *b = ed.line;
    if (b->len != 0 && ed.cursor > 0 && kl_ch_is_space((unsigned char)b->buf[ed.cursor - 1])) {
        insert("    ", 4);
        return;
    }
    const char *completion = nullptr;
    int n = kl_repl_complete(b->buf + ed.orig_len, ed.cursor - ed.orig_len, &kl_stdout_printer, &completion);
    if (n > 0) {
        insert(completion, (size_t)n);
    } else if (n < 0) {
        kl_port_stdout_text(ed.prompt);
        out(b->buf + ed.orig_len, ed.cursor - ed.orig_len);
        out(b->buf + ed.cursor, b->len - ed.cursor);
        cursor_left(columns(ed.cursor, b->len));
    }
}

// A space right after an automatic indentation: the user indents by hand
// for the rest of the statement, starting from one space.
void space_after_indent() {
    ed.indent_flags = 0;
    size_t old_cols = line_columns();
    move_left(3);
    ed.line->len -= 3;
    edit_done(old_cols, 0);
}

int enter() {
    out("\r\n", 2);
    kl_strbuf_t *b = ed.line;
    char *text = kl_strbuf_cstr(b);
    kl_lineedit_history_push(text + ed.orig_len);
    return 0;
}

int feed_escape(int c) {
    int state = ed.escape_state;
    ed.escape_state = 0;
    switch (state) {
        case 1:
            switch (c) {
                case 'b': move_left(word_span(true)); break;
                case 'f': move_right(word_span(false)); break;
                case 'd': delete_right(word_span(false)); break;
                case 127: delete_left(word_span(true)); break;
                case '[': ed.escape_state = 2; break;
                case 'O': ed.escape_state = 4; break;
                default: break;
            }
            break;
        case 2:
            if (c >= '0' && c <= '9') {
                ed.escape_state = 3;
                ed.escape_digit = (uint8_t)c;
                break;
            }
            switch (c) {
                case 'A': history_older(); break;
                case 'B': history_newer(); break;
                case 'C': move_right(char_after()); break;
                case 'D': move_left(char_before()); break;
                case 'F': end(); break;
                case 'H': home(); break;
                default: break;
            }
            break;
        case 3:
            if (c == '~') {
                switch (ed.escape_digit) {
                    case '1': case '7': home(); break;
                    case '3': delete_right(char_after()); break;
                    case '4': case '8': end(); break;
                    default: break;
                }
            } else if (c == ';' && ed.escape_digit == '1') {
                ed.escape_state = 2;
            } else if (ed.escape_digit == '5' && c == 'C') {
                move_right(word_span(false));
            } else if (ed.escape_digit == '5' && c == 'D') {
                move_left(word_span(true));
            }
            break;
        case 4:
            if (c == 'F') end();
            else if (c == 'H') home();
            break;
        default:
            break;
    }
    return MORE;
}

int feed_key(int c) {
    kl_strbuf_t *b = ed.line;
    if (c >= 1 && c <= 5 && b->len == ed.orig_len) return c;
    switch (c) {
        case 1: home(); break;
        case 2: move_left(char_before()); break;
        case 3: return 3;
        case 4: delete_right(char_after()); break;
        case 5: end(); break;
        case 6: move_right(char_after()); break;
        case 8: case 127: backspace(); break;
        case 9: tab(); break;
        case 11: delete_right(b->len - ed.cursor); break;
        case 13: return enter();
        case 14: history_newer(); break;
        case 16: history_older(); break;
        case 21: delete_left(ed.cursor - ed.orig_len); break;
        case 23: delete_left(word_span(true)); break;
        case 27: ed.escape_state = 1; break;
        default:
            if (c >= 32 && c <= 126) {
                if (c == ' ' && (ed.indent_flags & INDENT_JUST_DONE)) {
                    space_after_indent();
                } else {
                    char ch = (char)c;
                    insert(&ch, 1);
                }
            } else if (c >= 0xc2 && c <= 0xf4) {
                // The lead byte of a character of 2 to 4 bytes.
                ed.utf8_len = (uint8_t)(c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4);
                ed.utf8_have = 1;
                ed.utf8_buf[0] = (char)c;
            }
            break;
    }
    return MORE;
}

// Indentation of a new continuation line from the line before it.
void auto_indent() {
    kl_strbuf_t *b = ed.line;
    size_t len = b->len;
    const char *buf = b->buf;
    if (len < 2 || buf[len - 1] != '\n') return;
    size_t start = len - 1;
    while (start > 0 && buf[start - 1] != '\n') start--;
    size_t line_len = len - 1 - start;
    size_t spaces = 0;
    while (spaces < line_len && buf[start + spaces] == ' ') spaces++;
    if (spaces == line_len && start > 0) {
        size_t prev = start - 1;
        while (prev > 0 && buf[prev - 1] != '\n') prev--;
        bool blank = true;
        for (size_t i = prev; i < start - 1; i++)
            if (buf[i] != ' ') blank = false;
        if (blank) return;
    }
    size_t levels = spaces / 4 + (line_len > 0 && buf[len - 2] == ':' ? 1 : 0);
    for (size_t i = 0; i < levels; i++) {
        kl_strbuf_append(b, "    ", 4);
        out("    ", 4);
        ed.cursor += 4;
        ed.indent_flags |= INDENT_JUST_DONE;
    }
}

// The history file's path, in `path`; false when HOME is unset or the path
// does not fit.
bool history_path(char *path, size_t size) {
    const char *home = getenv("HOME");
    if (home == nullptr) return false;
    int n = snprintf(path, size, "%s/.kelbo.history", home);
    return n > 0 && (size_t)n < size;
}

bool write_all(int fd, const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        s += w;
        n -= (size_t)w;
    }
    return true;
}

void history_push_n(const char *text, size_t n) {
    if (n == 0) return;
    const char *newest = history_text(0);
    if (newest != nullptr && strlen(newest) == n && memcmp(newest, text, n) == 0) return;
    char *copy = static_cast<char *>(kl_mem_try_alloc(n + 1));
    if (copy == nullptr) return;
    memcpy(copy, text, n);
    copy[n] = '\0';
    kl_value_t *h = history();
    memmove(h + 1, h, (KL_HISTORY_LEN - 1) * sizeof(kl_value_t));
    h[0] = reinterpret_cast<kl_value_t>(copy);
}

}  // namespace

void kl_lineedit_begin(kl_strbuf_t *line, const char *prompt) {
    ed.line = line;
    ed.orig_len = ed.cursor = line->len;
    ed.escape_state = 0;
    ed.escape_digit = 0;
    ed.utf8_len = ed.utf8_have = 0;
    ed.history_index = -1;
    size_t n = strlen(prompt);
    if (n >= sizeof prompt_copy) n = sizeof prompt_copy - 1;
    memcpy(prompt_copy, prompt, n);
    prompt_copy[n] = '\0';
    ed.prompt = prompt_copy;
    kl_port_stdout_text(prompt);
    // Only the indentation inserted on this line counts as just inserted: a
    // line ended at once after its own indentation leaves the bit set.
    ed.indent_flags &= (uint8_t)~INDENT_JUST_DONE;
    if (line->len == 0) ed.indent_flags = INDENT_ON;
    if (ed.indent_flags & INDENT_ON) auto_indent();
}

namespace {

// A continuation byte of the character being gathered; the character goes
// in once complete, unless it is an overlong form, a surrogate or beyond
// U+10FFFF.
void gather_continuation(int c) {
    ed.utf8_buf[ed.utf8_have++] = (char)c;
    if (ed.utf8_have < ed.utf8_len) return;
    size_t n = ed.utf8_len;
    ed.utf8_len = ed.utf8_have = 0;
    unsigned char lead = (unsigned char)ed.utf8_buf[0], next = (unsigned char)ed.utf8_buf[1];
    if ((lead == 0xe0 && next < 0xa0) || (lead == 0xed && next >= 0xa0) || (lead == 0xf0 && next < 0x90) ||
        (lead == 0xf4 && next >= 0x90))
        return;
    insert(ed.utf8_buf, n);
}

}  // namespace

int kl_lineedit_feed(int c) {
    if (ed.utf8_len != 0) {
        if (ed.escape_state == 0 && (c & 0xc0) == 0x80) {
            gather_continuation(c);
            ed.indent_flags &= (uint8_t)~INDENT_JUST_DONE;
            return MORE;
        }
        // Cut short: what was gathered is dropped.
        ed.utf8_len = ed.utf8_have = 0;
    }
    int r = ed.escape_state != 0 ? feed_escape(c) : feed_key(c);
    if (r == MORE) ed.indent_flags &= (uint8_t)~INDENT_JUST_DONE;
    return r;
}

int kl_lineedit_read(kl_strbuf_t *line, const char *prompt) {
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        // A pending exception raised while waiting for a key (or an
        // allocation failure): the terminal must not stay raw.
        kl_port_terminal_restore();
        kl_unwind(guard.value);
    }
    kl_lineedit_begin(line, prompt);
    int r;
    while ((r = kl_lineedit_feed(kl_port_stdin_byte())) < 0) {
    }
    kl_guard_pop();
    return r;
}

void kl_lineedit_history_clear() {
    for (size_t i = 0; i < KL_HISTORY_LEN; i++) history()[i] = 0;
}

void kl_lineedit_history_push(const char *text) { history_push_n(text, strlen(text)); }

void kl_history_load() {
    kl_lineedit_history_clear();
    char path[4096];
    if (!history_path(path, sizeof path)) return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        // No room for a line on the heap: what was read so far is kept.
        close(fd);
        return;
    }
    kl_strbuf_t b;
    kl_strbuf_init(&b, 64);
    for (;;) {
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (c == '\n') {
            history_push_n(b.buf, b.len);
            b.len = 0;
        } else {
            kl_strbuf_put_byte(&b, (uint8_t)c);
        }
    }
    history_push_n(b.buf, b.len);
    kl_guard_pop();
    close(fd);
    kl_strbuf_release(&b);
}

// The file holds what was typed, so only its owner may read it.
void kl_history_save() {
    char path[4096];
    if (!history_path(path, sizeof path)) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A file made earlier with wider rights is narrowed too.
    fchmod(fd, 0600);
    for (size_t i = KL_HISTORY_LEN; i-- > 0;) {
        const char *t = history_text(i);
        if (t == nullptr) continue;
        if (!write_all(fd, t, strlen(t)) || !write_all(fd, "\n", 1)) break;
    }
    close(fd);
}
