// The re module: a small regular-expression engine over the bytes of str and
// bytes subjects. Patterns compile to a compact byte code run by a
// backtracking matcher. Loops over one-byte atoms count their repetitions
// in a plain loop; every other backtracking step recurses and checks the C
// stack. The matcher's state is plain memory (its own record, or a heap
// block for many groups): an exception that crosses it leaves nothing to
// undo.
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Byte code. Jump offsets are signed bytes counted from the end of the jump.

enum : uint8_t {
    RE_CHAR = 0x01,       // c: the byte must be c
    RE_ANY = 0x02,        // any byte
    RE_CLASS = 0x03,      // n, n pairs: the byte is in one of the pairs
    RE_CLASSNOT = 0x04,   // n, n pairs: the byte is in none of them
    RE_NAMED = 0x05,      // letter d D s S w W
    RE_REPEAT = 0x10,     // flags, then a one-byte atom: bit 0 at least one, bit 1 lazy
    RE_BOL = 0x50,        // at the start of the text
    RE_EOL = 0x51,        // at the end of the text
    RE_JMP = 0x60,        // offset
    RE_SPLIT = 0x61,      // offset: the next instruction first, then the target
    RE_RSPLIT = 0x62,     // offset: the target first, then the next instruction
    RE_MARK = 0x70,       // k: loop register k holds where this iteration began
    RE_CHECK = 0x71,      // k: an iteration that consumed nothing leaves the loop
                          // (the two-byte jump after it is skipped)
    RE_SAVE = 0x7E,       // slot: the position goes into capture slot
    RE_MATCH = 0x7F,
};

// A class pair (low, high) with low <= high is a range of bytes; a named
// class is stored as (letter, 0).
struct kl_re_pattern_t {
    kl_objhead_t base;
    uint32_t code_len;
    uint32_t n_instr;
    uint32_t n_groups;
    uint32_t n_loops;
    uint8_t first[32];      // bytes that can begin a match (bit set)
    uint8_t may_be_empty;   // a match can begin at any position
    uint32_t min_len;       // fewest bytes a match spans
    uint8_t at_start;       // a path begins with ^: position 0 is always tried
    int16_t only_first;     // the one byte that can begin a match, or -1
    uint8_t code[];
};

// A match: group g spans positions 2g to 2g + 1, -1 when it took no part.
// The positions take 16, 32 or 64 bits, the fewest that hold every position
// of the subject, so that the match of a pattern with one group in a short
// subject fits one block and with two groups two.
struct kl_re_match_t {
    kl_objhead_t base;
    uint32_t n_groups;      // groups + 1
    uint32_t width;         // bytes per position: 2, 4 or 8
    kl_value_t subject;
    alignas(8) uint8_t pos[];
};

static size_t kl_re_pos_width(size_t len) { return len <= INT16_MAX ? 2 : len <= INT32_MAX ? 4 : 8; }

static kl_int_t kl_re_match_pos(const kl_re_match_t *mo, size_t i) {
    const uint8_t *p = mo->pos + mo->width * i;
    switch (mo->width) {
        case 2: {
            int16_t v;
            memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            int32_t v;
            memcpy(&v, p, 4);
            return v;
        }
        default: {
            int64_t v;
            memcpy(&v, p, 8);
            return v;
        }
    }
}

extern const kl_type_t kl_type_re, kl_type_match;

[[noreturn]] static void kl_re_refuse() { kl_throw_value_error(KL_MSG("error in regular expression")); }

// Character classes of the escapes: bit 0 digit, bit 1 space, bit 2 word.
static constexpr uint8_t kl_re_class_bits(unsigned c) {
    return (uint8_t)(((c >= '0' && c <= '9') ? 1 : 0) | (((c >= 9 && c <= 13) || c == ' ') ? 2 : 0) |
                     (((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') ? 4 : 0));
}
struct kl_re_class_table_t {
    uint8_t bits[256];
};
static constexpr kl_re_class_table_t kl_re_make_class_table() {
    kl_re_class_table_t t{};
    for (unsigned c = 0; c < 256; c++) t.bits[c] = kl_re_class_bits(c);
    return t;
}
static constinit const kl_re_class_table_t kl_re_classes = kl_re_make_class_table();

static bool kl_re_named(uint8_t letter, uint8_t c) {
    uint8_t bit;
    switch (letter | 0x20) {
        case 'd': bit = 1; break;
        case 's': bit = 2; break;
        default: bit = 4; break;
    }
    bool in = (kl_re_classes.bits[c] & bit) != 0;
    return (letter & 0x20) ? in : !in;
}

static bool kl_re_is_named_letter(int c) {
    return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

// Length of the one-byte atom at code.
static size_t kl_re_atom_len(const uint8_t *code) {
    switch (code[0]) {
        case RE_ANY: return 1;
        case RE_CLASS: case RE_CLASSNOT: return 2 + 2 * (size_t)code[1];
        default: return 2;
    }
}

// Whether the one-byte atom at code accepts c.
static inline bool kl_re_atom_accepts(const uint8_t *code, uint8_t c) {
    switch (code[0]) {
        case RE_CHAR: return c == code[1];
        case RE_ANY: return true;
        case RE_NAMED: return kl_re_named(code[1], c);
        default: {
            size_t n = code[1];
            const uint8_t *pair = code + 2;
            bool in = false;
            for (size_t i = 0; i < n && !in; i++, pair += 2)
                in = pair[0] > pair[1] ? kl_re_named(pair[0], c) : (c >= pair[0] && c <= pair[1]);
            return code[0] == RE_CLASS ? in : !in;
        }
    }
}

// ---------------------------------------------------------------------------
// Compiler: one pass into a builder; repetition and alternation insert
// their splits before code already emitted.

namespace {

struct kl_re_compiler_t {
    const uint8_t *p, *end;
    kl_strbuf_t code;
    uint32_t n_instr;
    uint32_t n_groups;
    uint32_t n_loops;
};

void kl_re_emit(kl_re_compiler_t *c, uint8_t op) {
    kl_strbuf_put_byte(&c->code, op);
    c->n_instr++;
}
void kl_re_emit2(kl_re_compiler_t *c, uint8_t op, uint8_t arg) {
    kl_re_emit(c, op);
    kl_strbuf_put_byte(&c->code, arg);
}

// A jump operand from the end of the jump at `from` to `to`.
uint8_t kl_re_offset(size_t from, size_t to) {
    kl_int_t off = (kl_int_t)to - (kl_int_t)(from + 2);
    if (off < -128 || off > 127) kl_re_refuse();
    return (uint8_t)(int8_t)off;
}

void kl_re_insert(kl_re_compiler_t *c, size_t at, uint8_t op, uint8_t arg) {
    kl_strbuf_insert_byte(&c->code, at, arg);
    kl_strbuf_insert_byte(&c->code, at, op);
    c->n_instr++;
}

// A class after its '['.
void kl_re_class(kl_re_compiler_t *c) {
    uint8_t op = RE_CLASS;
    if (c->p < c->end && *c->p == '^') {
        op = RE_CLASSNOT;
        c->p++;
    }
    size_t at = c->code.len;
    kl_re_emit2(c, op, 0);
    size_t n = 0;
    for (;;) {
        if (c->p == c->end) kl_re_refuse();
        uint8_t ch = *c->p++;
        if (ch == ']') break;
        uint8_t lo = ch, hi = ch;
        if (ch == '\\') {
            if (c->p == c->end) kl_re_refuse();
            ch = *c->p++;
            lo = hi = ch;
            if (kl_re_is_named_letter(ch)) hi = 0;
        } else if (c->end - c->p >= 2 && c->p[0] == '-' && c->p[1] != ']') {
            hi = c->p[1];
            c->p += 2;
            if (hi < lo) kl_re_refuse();
        }
        kl_strbuf_put_byte(&c->code, lo);
        kl_strbuf_put_byte(&c->code, hi);
        if (++n > 127) kl_re_refuse();
    }
    c->code.buf[at + 1] = (char)n;
}

// Whether the code from atom on is exactly one one-byte atom.
bool kl_re_one_byte_atom(const kl_re_compiler_t *c, size_t atom) {
    if (atom >= c->code.len) return false;
    const uint8_t *code = reinterpret_cast<const uint8_t *>(c->code.buf) + atom;
    uint8_t op = code[0];
    bool one = op == RE_CHAR || op == RE_ANY || op == RE_CLASS || op == RE_CLASSNOT || op == RE_NAMED;
    return one && atom + kl_re_atom_len(code) == c->code.len;
}

// A repetition operator after the atom that begins at `atom`.
void kl_re_repeat(kl_re_compiler_t *c, uint8_t rep, size_t atom, bool atom_empty) {
    bool lazy = c->p < c->end && *c->p == '?';
    if (lazy) c->p++;
    if (rep != '?' && kl_re_one_byte_atom(c, atom)) {
        kl_re_insert(c, atom, RE_REPEAT, (uint8_t)((rep == '+' ? 1 : 0) | (lazy ? 2 : 0)));
        return;
    }
    if (rep == '?') {
        kl_re_insert(c, atom, lazy ? RE_RSPLIT : RE_SPLIT, kl_re_offset(atom, c->code.len + 2));
        return;
    }
    // A body that can match nothing is bracketed by MARK and CHECK.
    uint8_t loop = 0;
    if (atom_empty) {
        if (c->n_loops == 255) kl_re_refuse();
        loop = (uint8_t)c->n_loops++;
        kl_re_insert(c, atom, RE_MARK, loop);
        kl_re_emit2(c, RE_CHECK, loop);
    }
    if (rep == '*') {
        // SPLIT exit; body; JMP back to the SPLIT.
        kl_re_insert(c, atom, lazy ? RE_RSPLIT : RE_SPLIT, kl_re_offset(atom, c->code.len + 4));
        kl_re_emit2(c, RE_JMP, kl_re_offset(c->code.len, atom));
    } else {
        // body; back to its start first (greedy) or after it.
        kl_re_emit2(c, lazy ? RE_SPLIT : RE_RSPLIT, kl_re_offset(c->code.len, atom));
    }
}

// One level: a sequence of alternatives up to the end or a ')'. Answers
// the fewest bytes the level can match (0: it can match nothing).
size_t kl_re_level(kl_re_compiler_t *c, bool top) {
    kl_cstack_check();
    size_t start = c->code.len;
    kl_int_t pending = -1;      // the jump at the end of the last alternative
    kl_int_t atom = -1;         // start of the last atom, -1 when none
    size_t atom_min = 0;        // fewest bytes of the last atom
    size_t seq_min = 0;         // of the alternative so far
    size_t best = SIZE_MAX;     // of the alternatives before it
    size_t seq_before_atom = 0; // seq_min before the last atom
    for (;;) {
        if (c->p == c->end || *c->p == ')') {
            if (c->p != c->end && top) kl_re_refuse();
            if (pending >= 0) c->code.buf[pending + 1] = (char)kl_re_offset((size_t)pending, c->code.len);
            return seq_min < best ? seq_min : best;
        }
        uint8_t ch = *c->p++;
        size_t here = c->code.len;
        bool is_atom = true;
        size_t width = 1;
        switch (ch) {
            case '(': {
                bool capture = true;
                if (c->p < c->end && *c->p == '?') {
                    if (c->end - c->p < 2 || c->p[1] != ':') kl_re_refuse();
                    capture = false;
                    c->p += 2;
                }
                uint32_t g = 0;
                if (capture) {
                    g = ++c->n_groups;
                    if (2 * g + 1 > 127) kl_re_refuse();
                    kl_re_emit2(c, RE_SAVE, (uint8_t)(2 * g));
                }
                width = kl_re_level(c, false);
                if (c->p == c->end) kl_re_refuse();
                c->p++;
                if (capture) kl_re_emit2(c, RE_SAVE, (uint8_t)(2 * g + 1));
                break;
            }
            case '*': case '+': case '?':
                if (atom < 0) kl_re_refuse();
                kl_re_repeat(c, ch, (size_t)atom, atom_min == 0);
                // x* and x? can match nothing; x+ as few bytes as x.
                if (ch != '+') seq_min = seq_before_atom;
                is_atom = false;
                atom = -1;
                break;
            case '|':
                if (pending >= 0) c->code.buf[pending + 1] = (char)kl_re_offset((size_t)pending, c->code.len);
                pending = (kl_int_t)c->code.len;
                kl_re_emit2(c, RE_JMP, 0);
                kl_re_insert(c, start, RE_SPLIT, kl_re_offset(start, c->code.len + 2));
                pending += 2;
                if (seq_min < best) best = seq_min;
                seq_min = 0;
                is_atom = false;
                atom = -1;
                break;
            case '.': kl_re_emit(c, RE_ANY); break;
            case '^': kl_re_emit(c, RE_BOL); width = 0; break;
            case '$': kl_re_emit(c, RE_EOL); width = 0; break;
            case '[': kl_re_class(c); break;
            case '\\':
                if (c->p == c->end) kl_re_refuse();
                ch = *c->p++;
                if (kl_re_is_named_letter(ch)) kl_re_emit2(c, RE_NAMED, ch);
                else kl_re_emit2(c, RE_CHAR, ch);
                break;
            default: kl_re_emit2(c, RE_CHAR, ch); break;
        }
        if (is_atom) {
            atom = (kl_int_t)here;
            atom_min = width;
            seq_before_atom = seq_min;
            seq_min += width;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The bytes a match can begin with, found by walking every path from the
// entry up to its first consuming instruction.

static void kl_re_analyse(kl_re_pattern_t *re) {
    size_t len = re->code_len;
    uint8_t *seen = static_cast<uint8_t *>(kl_mem_alloc(len));
    size_t *todo = static_cast<size_t *>(kl_mem_alloc(sizeof(size_t) * (2 * len + 2)));
    size_t n = 0;
    todo[n++] = 0;
    auto push = [&](size_t pc) {
        if (pc < len && !seen[pc]) todo[n++] = pc;
    };
    auto add_atom = [&](const uint8_t *atom) {
        for (unsigned b = 0; b < 256; b++)
            if (kl_re_atom_accepts(atom, (uint8_t)b)) re->first[b >> 3] |= (uint8_t)(1u << (b & 7));
    };
    while (n != 0) {
        size_t pc = todo[--n];
        if (seen[pc]) continue;
        seen[pc] = 1;
        const uint8_t *code = re->code + pc;
        switch (code[0]) {
            case RE_CHAR: case RE_ANY: case RE_CLASS: case RE_CLASSNOT: case RE_NAMED: add_atom(code); break;
            case RE_REPEAT:
                add_atom(code + 2);
                if (!(code[1] & 1)) push(pc + 2 + kl_re_atom_len(code + 2));
                break;
            case RE_BOL: re->at_start = 1; break;
            case RE_EOL: break;     // only at the end, which is always tried
            case RE_JMP: push(pc + 2 + (size_t)(int8_t)code[1]); break;
            case RE_SPLIT: case RE_RSPLIT:
                push(pc + 2);
                push(pc + 2 + (size_t)(int8_t)code[1]);
                break;
            case RE_CHECK: push(pc + 2); push(pc + 4); break;
            case RE_MARK: case RE_SAVE: push(pc + 2); break;
            default: re->may_be_empty = 1; break;
        }
    }
    kl_mem_release(todo);
    kl_mem_release(seen);
    re->only_first = -1;
    for (unsigned b = 0, count = 0; b < 256; b++) {
        if (!(re->first[b >> 3] & (1u << (b & 7)))) continue;
        re->only_first = ++count == 1 ? (int16_t)b : (int16_t)-1;
        if (count > 1) break;
    }
}

static kl_value_t kl_re_compile_text(kl_value_t pattern) {
    size_t len;
    const uint8_t *text = kl_str_data(pattern, &len);
    kl_re_compiler_t c;
    c.p = text;
    c.end = text + len;
    c.n_instr = 0;
    c.n_groups = 0;
    c.n_loops = 0;
    kl_strbuf_init(&c.code, len * 2 + 8);
    kl_re_emit2(&c, RE_SAVE, 0);
    size_t min_len = kl_re_level(&c, true);
    kl_re_emit2(&c, RE_SAVE, 1);
    kl_re_emit(&c, RE_MATCH);
    kl_value_t obj = kl_new_instance(sizeof(kl_re_pattern_t) + c.code.len, &kl_type_re);
    kl_re_pattern_t *re = kl_ptr<kl_re_pattern_t>(obj);
    re->code_len = (uint32_t)c.code.len;
    re->n_instr = c.n_instr;
    re->n_groups = c.n_groups;
    re->n_loops = c.n_loops;
    re->min_len = (uint32_t)(min_len < UINT32_MAX ? min_len : UINT32_MAX);
    memcpy(re->code, c.code.buf, c.code.len);
    kl_strbuf_release(&c.code);
    kl_re_analyse(re);
    return obj;
}

static kl_re_pattern_t *kl_re_of(kl_value_t pattern) {
    if (kl_is_obj(pattern) && kl_type_of(pattern) == &kl_type_re) return kl_ptr<kl_re_pattern_t>(pattern);
    return kl_ptr<kl_re_pattern_t>(kl_re_compile_text(pattern));
}

// ---------------------------------------------------------------------------
// Matcher

namespace {

constexpr size_t KL_RE_ROOM = 16;
// Slots (captures and loop registers) a matcher keeps by copies at its
// branch points, at most.
constexpr size_t KL_RE_KEEP = 8;

struct kl_re_state_t {
    const uint8_t *begin, *end;
    const uint8_t **caps;       // 2 per group, group 0 first; null: no part
    const uint8_t **loops;      // where the current iteration of each loop began
    size_t n_slots;             // captures and loop registers together
    uint8_t undo;               // how a failed branch's slots are undone
    const uint8_t *room[KL_RE_ROOM];  // caps and loops when they fit
};

// How the matcher undoes what a failed branch stored in the slots:
// - by saves: each SAVE and MARK runs the rest of the pattern itself and
//   restores its own slot when that fails (any number of slots);
// - by copies: the slots are copied before each branch and put back when it
//   fails, so SAVE and MARK just store (a few slots; the copy makes each
//   branch's frame larger);
// - none: a pattern without groups and loops stores only group 0's start,
//   before any branch, and its end, right before the match succeeds, so
//   nothing ever needs undoing.
enum : uint8_t { KL_RE_UNDO_BY_SAVES, KL_RE_UNDO_BY_COPIES, KL_RE_UNDO_NONE };

// The copy a branch point keeps; nothing unless undoing by copies.
template <int U>
struct kl_re_keep_t {
    void take(const kl_re_state_t *) {}
    void put(kl_re_state_t *) const {}
};
template <>
struct kl_re_keep_t<KL_RE_UNDO_BY_COPIES> {
    const uint8_t *slots[KL_RE_KEEP];
    void take(const kl_re_state_t *m) {
        for (size_t i = 0; i < m->n_slots; i++) slots[i] = m->caps[i];
    }
    void put(kl_re_state_t *m) const {
        for (size_t i = 0; i < m->n_slots; i++) m->caps[i] = slots[i];
    }
};

inline void kl_re_clear(kl_re_state_t *m) {
    for (size_t i = 0; i < m->n_slots; i++) m->caps[i] = nullptr;
}

// The end of the longest run of bytes from sp on that the one-byte atom
// accepts.
inline const uint8_t *kl_re_span(const uint8_t *atom, const uint8_t *sp, const uint8_t *end) {
    switch (atom[0]) {
        case RE_ANY: return end;
        case RE_CHAR:
            while (sp < end && *sp == atom[1]) sp++;
            return sp;
        case RE_NAMED: {
            uint8_t letter = atom[1];
            uint8_t bit = (letter | 0x20) == 'd' ? 1 : (letter | 0x20) == 's' ? 2 : 4;
            uint8_t want = (letter & 0x20) ? bit : 0;
            while (sp < end && (kl_re_classes.bits[*sp] & bit) == want) sp++;
            return sp;
        }
        default:
            while (sp < end && kl_re_atom_accepts(atom, *sp)) sp++;
            return sp;
    }
}

template <int U>
bool kl_re_run_undo(kl_re_state_t *m, const uint8_t *pc, const uint8_t *sp) {
    const uint8_t *end = m->end;
    for (;;) {
        switch (pc[0]) {
            case RE_CHAR:
                if (sp == end || *sp != pc[1]) return false;
                sp++;
                pc += 2;
                break;
            case RE_ANY:
                if (sp == end) return false;
                sp++;
                pc++;
                break;
            case RE_CLASS: case RE_CLASSNOT: case RE_NAMED:
                if (sp == end || !kl_re_atom_accepts(pc, *sp)) return false;
                sp++;
                pc += kl_re_atom_len(pc);
                break;
            case RE_REPEAT: {
                // The repetitions are counted here; only the rest of the
                // pattern is tried by recursion, once per count.
                const uint8_t *atom = pc + 2;
                const uint8_t *next = atom + kl_re_atom_len(atom);
                size_t min = pc[1] & 1;
                bool lit = next[0] == RE_CHAR;
                kl_cstack_check();
                kl_re_keep_t<U> keep;
                keep.take(m);
                if (pc[1] & 2) {
                    const uint8_t *at = sp;
                    if (min != 0) {
                        if (at == end || !kl_re_atom_accepts(atom, *at)) return false;
                        at++;
                    }
                    for (;;) {
                        if (!(lit && (at == end || *at != next[1]))) {
                            if (kl_re_run_undo<U>(m, next, at)) return true;
                            keep.put(m);
                        }
                        if (at == end || !kl_re_atom_accepts(atom, *at)) return false;
                        at++;
                    }
                }
                const uint8_t *q = kl_re_span(atom, sp, end);
                for (size_t i = (size_t)(q - sp) + 1; i-- > min;) {
                    const uint8_t *at = sp + i;
                    if (lit && (at == end || *at != next[1])) continue;
                    if (kl_re_run_undo<U>(m, next, at)) return true;
                    keep.put(m);
                }
                return false;
            }
            case RE_BOL:
                if (sp != m->begin) return false;
                pc++;
                break;
            case RE_EOL:
                if (sp != end) return false;
                pc++;
                break;
            case RE_JMP: pc += 2 + (int8_t)pc[1]; break;
            case RE_SPLIT: case RE_RSPLIT: {
                // SPLIT tries the next instruction first, RSPLIT the target.
                kl_cstack_check();
                const uint8_t *target = pc + 2 + (int8_t)pc[1];
                bool next_first = pc[0] == RE_SPLIT;
                kl_re_keep_t<U> keep;
                keep.take(m);
                if (kl_re_run_undo<U>(m, next_first ? pc + 2 : target, sp)) return true;
                keep.put(m);
                pc = next_first ? target : pc + 2;
                break;
            }
            case RE_MARK: case RE_SAVE: {
                const uint8_t **slot = pc[0] == RE_SAVE ? &m->caps[pc[1]] : &m->loops[pc[1]];
                if constexpr (U != KL_RE_UNDO_BY_SAVES) {
                    *slot = sp;
                    pc += 2;
                    break;
                } else {
                    const uint8_t *old = *slot;
                    *slot = sp;
                    if (pc[2] == RE_MATCH) return true;
                    kl_cstack_check();
                    if (kl_re_run_undo<U>(m, pc + 2, sp)) return true;
                    *slot = old;
                    return false;
                }
            }
            case RE_CHECK:
                pc += sp == m->loops[pc[1]] ? 4 : 2;
                break;
            default: return true;   // RE_MATCH
        }
    }
}

bool kl_re_run(kl_re_state_t *m, const uint8_t *pc, const uint8_t *sp) {
    switch (m->undo) {
        case KL_RE_UNDO_BY_COPIES: return kl_re_run_undo<KL_RE_UNDO_BY_COPIES>(m, pc, sp);
        case KL_RE_UNDO_NONE: return kl_re_run_undo<KL_RE_UNDO_NONE>(m, pc, sp);
        default: return kl_re_run_undo<KL_RE_UNDO_BY_SAVES>(m, pc, sp);
    }
}

// A matcher over a subject. The positions live in the record itself when
// they fit, else in a block of the heap; either way an exception that
// crosses the matcher leaves nothing to release.

void kl_re_state_init(kl_re_state_t *m, const kl_re_pattern_t *re, kl_value_t subject) {
    size_t len;
    const uint8_t *text = kl_str_data(subject, &len);
    size_t n_caps = 2 * ((size_t)re->n_groups + 1), n = n_caps + re->n_loops;
    m->begin = text;
    m->end = text + len;
    m->caps = n <= KL_RE_ROOM ? m->room : static_cast<const uint8_t **>(kl_mem_alloc(sizeof(uint8_t *) * n));
    m->loops = m->caps + n_caps;
    m->n_slots = n;
    m->undo = re->n_groups == 0 && re->n_loops == 0 ? KL_RE_UNDO_NONE
              : n <= KL_RE_KEEP                     ? KL_RE_UNDO_BY_COPIES
                                                    : KL_RE_UNDO_BY_SAVES;
}

// Tries start positions from `from` on (only `from` when anchored); the
// captures hold the match on success.
bool kl_re_exec(const kl_re_pattern_t *re, kl_re_state_t *m, size_t from, bool anchored) {
    kl_re_clear(m);
    const uint8_t *sp = m->begin + from, *end = m->end;
    // No match begins where fewer bytes are left than it needs.
    if ((size_t)(end - sp) < re->min_len) return false;
    const uint8_t *last = end - re->min_len;
    if (anchored) return kl_re_run(m, re->code, sp);
    bool any = re->may_be_empty != 0;
    if (sp == m->begin && re->at_start) {
        if (kl_re_run(m, re->code, sp)) return true;
        if (m->undo != KL_RE_UNDO_BY_SAVES) kl_re_clear(m);
    }
    for (;; sp++) {
        if (!any && re->only_first >= 0) {
            const void *hit = memchr(sp, re->only_first, (size_t)(end - sp));
            sp = hit != nullptr ? static_cast<const uint8_t *>(hit) : end;
        } else if (!any) {
            while (sp < end && !(re->first[*sp >> 3] & (1u << (*sp & 7)))) sp++;
        }
        if (sp > last) return false;
        if (kl_re_run(m, re->code, sp)) return true;
        // A failed try may leave slots set when they are not undone by saves.
        if (m->undo != KL_RE_UNDO_BY_SAVES) kl_re_clear(m);
        if (sp == last) return false;
    }
}

inline bool kl_re_subject_is_str(kl_value_t subject) { return !kl_is_bytes(subject); }

// Whether p, a position in valid UTF-8 text that ends at end, falls inside
// a character (on one of its continuation bytes).
inline bool kl_re_cuts(const uint8_t *p, const uint8_t *end) { return p < end && (*p & 0xC0) == 0x80; }

// The text from a to b as an object of the subject's type; a str that would
// cut a character raises UnicodeError. With end given, a and b lie in the
// text of a str subject that ends there: that text is valid, so the slice is
// valid exactly when neither of its ends cuts a character. Without it (the
// output of sub) the bytes are checked whole.
kl_value_t kl_re_text(kl_value_t subject, const uint8_t *a, const uint8_t *b, const uint8_t *end) {
    const char *p = reinterpret_cast<const char *>(a);
    size_t n = (size_t)(b - a);
    if (!kl_re_subject_is_str(subject)) return kl_bytes_make(p, n);
    bool valid = end != nullptr ? !kl_re_cuts(a, end) && !kl_re_cuts(b, end) : kl_utf8_is_valid(a, n);
    if (!valid) kl_throw(kl_exc_make(&kl_type_UnicodeError));
    // A new object, hashed only when a hash is asked for.
    kl_value_t r = kl_strobj_copy_new(&kl_type_str, nullptr, n);
    memcpy(const_cast<uint8_t *>(kl_ptr<kl_heapstr_t>(r)->data), p, n);
    return r;
}

// Room for n more bytes in a builder that at least doubles when it grows.
inline void kl_re_room(kl_strbuf_t *b, size_t n) {
    if (b->alloc - b->len < n) kl_strbuf_ensure(b, n > b->len ? n : b->len);
}

// The positions of the groups as T, -1 for a group without both ends.
template <typename T>
void kl_re_match_fill(kl_re_match_t *mo, const kl_re_state_t *m) {
    for (size_t g = 0; g < mo->n_groups; g++) {
        const uint8_t *a = m->caps[2 * g], *b = m->caps[2 * g + 1];
        bool part = a != nullptr && b != nullptr;
        T at[2] = {(T)(part ? a - m->begin : -1), (T)(part ? b - m->begin : -1)};
        memcpy(mo->pos + 2 * sizeof(T) * g, at, sizeof at);
    }
}

kl_value_t kl_re_match_make(const kl_re_pattern_t *re, const kl_re_state_t *m, kl_value_t subject) {
    uint32_t n = re->n_groups + 1;
    size_t width = kl_re_pos_width((size_t)(m->end - m->begin));
    kl_value_t obj = kl_new_instance(sizeof(kl_re_match_t) + width * 2 * n, &kl_type_match);
    kl_re_match_t *mo = kl_ptr<kl_re_match_t>(obj);
    mo->n_groups = n;
    mo->width = (uint32_t)width;
    mo->subject = subject;
    if (width == 2) kl_re_match_fill<int16_t>(mo, m);
    else if (width == 4) kl_re_match_fill<int32_t>(mo, m);
    else kl_re_match_fill<int64_t>(mo, m);
    return obj;
}

}  // namespace

// match and search: (pattern, string, pos, endpos); the positions are
// accepted and ignored.
static kl_value_t kl_re_find(kl_value_t pattern, kl_value_t subject, bool anchored) {
    const kl_re_pattern_t *re = kl_re_of(pattern);
    kl_re_state_t st, *m = &st;
    kl_re_state_init(m, re, subject);
    return kl_re_exec(re, m, 0, anchored) ? kl_re_match_make(re, m, subject) : KL_NONE;
}

static kl_value_t kl_re_match_fn(size_t n, const kl_value_t *args) { return kl_re_find(args[0], args[1], true); }
static kl_value_t kl_re_search_fn(size_t n, const kl_value_t *args) { return kl_re_find(args[0], args[1], false); }

static kl_value_t kl_re_split(size_t n, const kl_value_t *args) {
    const kl_re_pattern_t *re = kl_re_of(args[0]);
    kl_value_t subject = args[1];
    kl_int_t max = n > 2 ? kl_value_to_int(args[2]) : 0;
    kl_re_state_t st, *m = &st;
    kl_re_state_init(m, re, subject);
    kl_value_t list = kl_list_new(0);
    const uint8_t *cur = m->begin;
    while (max < 1 || (kl_int_t)kl_ptr<kl_list_rec_t>(list)->len < max) {
        if (!kl_re_exec(re, m, (size_t)(cur - m->begin), false) || m->caps[0] == m->caps[1]) break;
        kl_list_push(list, kl_re_text(subject, cur, m->caps[0], m->end));
        if (re->n_groups != 0) kl_throw_not_implemented(KL_MSG("splitting with sub-captures"));
        cur = m->caps[1];
    }
    kl_list_push(list, kl_re_text(subject, cur, m->end, m->end));
    return list;
}

static constinit const kl_argspec_t kl_re_sub_specs[] = {
    {KLQ_count, KL_ARG_INT, 0, {.i = 0}},
    {KLQ_flags, KL_ARG_OBJ, 0, {.v = KL_NONE}},
};

// sub(pattern, repl, string, count=0, flags=0).
static kl_value_t kl_re_sub_impl(kl_value_t pattern, kl_value_t repl, kl_value_t subject, size_t n_more,
                                 const kl_value_t *more, kl_hashmap_t *kw) {
    kl_argval_t opts[2];
    kl_args_parse(n_more, more, kw, 2, kl_re_sub_specs, opts);
    const kl_re_pattern_t *re = kl_re_of(pattern);
    kl_re_state_t st, *m = &st;
    kl_re_state_init(m, re, subject);
    bool callable = kl_value_callable(repl);
    kl_strbuf_t out;
    bool started = false;
    const uint8_t *cur = m->begin;
    for (kl_int_t done = 0; opts[0].i < 1 || done < opts[0].i; done++) {
        if (!kl_re_exec(re, m, (size_t)(cur - m->begin), false) || m->caps[0] == m->caps[1]) break;
        if (!started) {
            kl_strbuf_init(&out, (size_t)(m->end - m->begin) + 16);
            started = true;
        }
        kl_re_room(&out, (size_t)(m->caps[0] - cur));
        kl_strbuf_append(&out, reinterpret_cast<const char *>(cur), (size_t)(m->caps[0] - cur));
        // A callable gets a match object of its own (it may keep it).
        kl_value_t text = callable ? kl_invoke1(repl, kl_re_match_make(re, m, subject)) : repl;
        size_t tl;
        const uint8_t *t = kl_str_data(text, &tl);
        const uint8_t *te = t + tl;
        kl_re_room(&out, tl);
        while (t < te) {
            const uint8_t *bs = static_cast<const uint8_t *>(memchr(t, '\\', (size_t)(te - t)));
            if (bs == nullptr) bs = te;
            kl_strbuf_append(&out, reinterpret_cast<const char *>(t), (size_t)(bs - t));
            t = bs;
            if (t == te) break;
            if (++t == te) break;
            bool named = t[0] == 'g' && te - t >= 2 && t[1] == '<';
            const uint8_t *d = named ? t + 2 : t;
            if (d < te && *d >= '0' && *d <= '9') {
                size_t g = 0;
                // Every group number fits; longer digit runs are refused by
                // their first six digits.
                for (; d < te && *d >= '0' && *d <= '9'; d++)
                    if (g < 100000) g = g * 10 + (size_t)(*d - '0');
                if (named && d < te && *d == '>') d++;
                t = d;
                if (g > re->n_groups) kl_throw_with_arg(&kl_type_IndexError, kl_int_from_uword(g));
                const uint8_t *a = m->caps[2 * g], *b = m->caps[2 * g + 1];
                if (a != nullptr && b != nullptr) {
                    kl_re_room(&out, (size_t)(b - a));
                    kl_strbuf_append(&out, reinterpret_cast<const char *>(a), (size_t)(b - a));
                }
            } else {
                kl_strbuf_put_byte(&out, *t++);
            }
        }
        cur = m->caps[1];
    }
    kl_value_t r = subject;
    if (started) {
        kl_re_room(&out, (size_t)(m->end - cur));
        kl_strbuf_append(&out, reinterpret_cast<const char *>(cur), (size_t)(m->end - cur));
        const uint8_t *o = reinterpret_cast<const uint8_t *>(out.buf);
        r = kl_re_text(subject, o, o + out.len, nullptr);
        kl_strbuf_release(&out);
    }
    return r;
}

static kl_value_t kl_re_sub_fn(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    return kl_re_sub_impl(args[0], args[1], args[2], n - 3, args + 3, kw);
}

static kl_value_t kl_re_compile(size_t n, const kl_value_t *args) {
    if (kl_is_obj(args[0]) && kl_type_of(args[0]) == &kl_type_re) return args[0];
    return kl_re_compile_text(args[0]);
}

// ---------------------------------------------------------------------------
// Types

static void kl_re_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_printer_format(p, "<re %p>", kl_ptr(obj));
}

static void kl_re_match_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_printer_format(p, "<match num=%d>", (int)kl_ptr<kl_re_match_t>(obj)->n_groups);
}

static kl_value_t kl_re_match_group(size_t n, const kl_value_t *args) {
    const kl_re_match_t *mo = kl_ptr<kl_re_match_t>(args[0]);
    kl_int_t g = n > 1 ? kl_value_to_int(args[1]) : 0;
    if (g < 0 || g >= (kl_int_t)mo->n_groups) kl_throw_with_arg(&kl_type_IndexError, args[1]);
    kl_int_t a = kl_re_match_pos(mo, 2 * (size_t)g), b = kl_re_match_pos(mo, 2 * (size_t)g + 1);
    if (a < 0) return KL_NONE;
    size_t len;
    const uint8_t *text = kl_str_data(mo->subject, &len);
    return kl_re_text(mo->subject, text + a, text + b, text + len);
}

static KL_CFUNC_VAR(kl_re_match_group_obj, 1, 2, kl_re_match_group);
static constinit const kl_hashmap_slot_t kl_re_match_member_table[] = {
    KL_MEMBER(KLQ_group, kl_re_match_group_obj),
};
static constinit const kl_dict_rec_t kl_re_match_members = KL_CONST_DICT_INIT(kl_re_match_member_table);
KL_TYPE(kl_type_match, KLQ_match, KL_TF_CONST_METHODS, (print, kl_re_match_print), (members, &kl_re_match_members));

static KL_CFUNC_VAR(kl_re_match_obj, 2, 4, kl_re_match_fn);
static KL_CFUNC_VAR(kl_re_search_obj, 2, 4, kl_re_search_fn);
static KL_CFUNC_VAR(kl_re_split_obj, 2, 3, kl_re_split);
static KL_CFUNC_VAR(kl_re_sub_obj, 3, 5, kl_re_sub_fn);
static constinit const kl_hashmap_slot_t kl_re_member_table[] = {
    KL_MEMBER(KLQ_match, kl_re_match_obj),
    KL_MEMBER(KLQ_search, kl_re_search_obj),
    KL_MEMBER(KLQ_split, kl_re_split_obj),
    KL_MEMBER(KLQ_sub, kl_re_sub_obj),
};
static constinit const kl_dict_rec_t kl_re_members = KL_CONST_DICT_INIT(kl_re_member_table);
KL_TYPE(kl_type_re, KLQ_re, KL_TF_CONST_METHODS, (print, kl_re_print), (members, &kl_re_members));

static KL_CFUNC_VAR(kl_re_compile_obj, 1, 2, kl_re_compile);

static constinit const kl_hashmap_slot_t kl_module_re_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_re)},
    KL_MEMBER(KLQ_compile, kl_re_compile_obj),
    KL_MEMBER(KLQ_match, kl_re_match_obj),
    KL_MEMBER(KLQ_search, kl_re_search_obj),
    KL_MEMBER(KLQ_sub, kl_re_sub_obj),
};
extern const kl_module_t kl_module_re;
KL_MODULE(kl_module_re, kl_module_re_table);
