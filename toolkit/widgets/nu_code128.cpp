// Code 128 encoder. The search grows a list of steps from the three start
// characters, processing each once in the order made, and takes the first
// solution of the fewest modules. Two rules keep the list linear in the
// text without changing that choice: a step reaching the same input position
// in the same set as an earlier one, with no fewer modules, is never made
// (its continuations can only tie or lose to the earlier step's, which come
// first); and a step that cannot finish in the fewest modules any solution
// takes (known beforehand from the fewest modules each position and set
// still needs, worked out backwards over the same moves) is never made.
#include "toolkit/widgets/nu_code128.h"

#include <string.h>

#include "toolkit/core/nu_base.h"
#include "toolkit/widgets/nu_code128_patterns.h"

static_assert(offsetof(nu_barcode_code128_step_t, prev_ix) == 0 &&
                  offsetof(nu_barcode_code128_step_t, next_input) == 8 &&
                  offsetof(nu_barcode_code128_step_t, len) == 16 &&
                  offsetof(nu_barcode_code128_step_t, code) == 18 &&
                  offsetof(nu_barcode_code128_step_t, pattern) == 19 &&
                  sizeof(nu_barcode_code128_step_t) == 24,
              "search step layout");

enum { CHECKSUM_MOD = 103, FIXED_MODULES = 44, FIRST_STEPS = 256, GROW_STEPS = 1024 };

size_t nu_barcode_code128_max_width(const char *text) { return strlen(text) * 11 / 10 * 11 + 55; }

// The value of the byte in set A or B, or -1 when that set cannot show it.
static int set_value(char code, uint8_t c) {
    switch (c) {
        case NU_CODE128_FNC1: return 102;
        case NU_CODE128_FNC2: return 97;
        case NU_CODE128_FNC3: return 96;
        case NU_CODE128_FNC4: return code == 'a' ? 101 : 100;
    }
    if (c >= 32 && c <= 95) return c - 32;
    if (code == 'a') return c >= 1 && c <= 31 ? c + 64 : -1;
    return c >= 96 && c <= 127 ? c - 32 : -1;
}

// The moves the search tries from a set at an input: set C first (FNC1, or
// two digits), then from A: A, else B; from B: B, else A; from C, when C
// could not be used: A and B.
typedef struct {
    uint8_t used;  // input bytes consumed
    char code;
    int8_t value;
} move_t;

static int moves_from(char code, const uint8_t *in, move_t out[3]) {
    int n = 0;
    bool c_ok = false;
    if (in[0] == NU_CODE128_FNC1) {
        out[n++] = {1, 'c', 102};
        c_ok = true;
    } else if (in[0] >= '0' && in[0] <= '9' && in[1] >= '0' && in[1] <= '9') {
        out[n++] = {2, 'c', (int8_t)((in[0] - '0') * 10 + (in[1] - '0'))};
        c_ok = true;
    }
    int va = set_value('a', in[0]), vb = set_value('b', in[0]);
    if (code == 'a') {
        if (va >= 0)
            out[n++] = {1, 'a', (int8_t)va};
        else if (vb >= 0)
            out[n++] = {1, 'b', (int8_t)vb};
    } else if (code == 'b') {
        if (vb >= 0)
            out[n++] = {1, 'b', (int8_t)vb};
        else if (va >= 0)
            out[n++] = {1, 'a', (int8_t)va};
    } else if (!c_ok) {
        if (va >= 0) out[n++] = {1, 'a', (int8_t)va};
        if (vb >= 0) out[n++] = {1, 'b', (int8_t)vb};
    }
    return n;
}

static int set_index(char code) { return code - 'a'; }
static uint32_t move_cost(char from, char to) { return to == from ? 11u : 22u; }

typedef struct {
    nu_barcode_code128_step_t *steps;
    int32_t count, cap;
    uint16_t *reached;  // per (input position, set): fewest modules of a step made there
    uint32_t *to_go;    // per (input position, set): fewest modules to finish
    uint32_t target;    // fewest modules of any solution
    const uint8_t *text;
} search_t;

static void add_step(search_t *s, int32_t prev, const move_t *m) {
    const nu_barcode_code128_step_t *p = &s->steps[prev];
    const uint8_t *next = p->next_input + m->used;
    size_t at = (size_t)(next - s->text) * 3 + (size_t)set_index(m->code);
    uint32_t len = p->len + move_cost(p->code, m->code);
    if (len > 0xFFFF || len + s->to_go[at] > s->target) return;
    if (s->reached[at] <= len) return;  // an earlier step got here no longer
    s->reached[at] = (uint16_t)len;
    if (s->count == s->cap) {
        s->steps = (nu_barcode_code128_step_t *)nu_realloc(s->steps, (size_t)(s->cap + GROW_STEPS) * sizeof *s->steps);
        memset(&s->steps[s->cap], 0, (size_t)GROW_STEPS * sizeof *s->steps);
        s->cap += GROW_STEPS;
    }
    nu_barcode_code128_step_t *n = &s->steps[s->count++];
    n->prev_ix = prev;
    n->next_input = next;
    n->len = (uint16_t)len;
    n->code = m->code;
    n->pattern = m->value;
}

static void put_pattern(uint8_t *out, uint32_t pattern, int modules) {
    for (int i = modules - 1; i >= 0; i--) *out++ = (pattern >> i) & 1 ? 255 : 0;
}

size_t nu_barcode_code128_encode(const char *text, uint8_t *out, size_t out_size) {
    if (out_size <= 65) return 0;
    size_t text_len = strlen(text);

    search_t s;
    s.text = (const uint8_t *)text;
    size_t cells = (text_len + 1) * 3;
    s.to_go = (uint32_t *)nu_malloc(cells * sizeof *s.to_go);
    for (size_t i = text_len * 3; i < cells; i++) s.to_go[i] = 0;
    for (size_t i = text_len; i-- > 0;)
        for (int k = 0; k < 3; k++) {
            char code = (char)('a' + k);
            move_t mv[3];
            uint32_t best_to_go = UINT32_MAX;
            for (int j = 0, n = moves_from(code, s.text + i, mv); j < n; j++) {
                uint32_t rest = s.to_go[(i + mv[j].used) * 3 + (size_t)set_index(mv[j].code)];
                if (rest != UINT32_MAX && rest + move_cost(code, mv[j].code) < best_to_go)
                    best_to_go = rest + move_cost(code, mv[j].code);
            }
            s.to_go[i * 3 + (size_t)k] = best_to_go;
        }
    static const char start_codes[3] = {'c', 'a', 'b'};
    static const int8_t start_values[3] = {NU_CODE128_START_C, NU_CODE128_START_A, NU_CODE128_START_B};
    uint32_t budget = out_size - FIXED_MODULES > 0xFFFF ? 0xFFFF : (uint32_t)(out_size - FIXED_MODULES);
    s.target = UINT32_MAX;
    for (int i = 0; i < 3; i++) {
        uint32_t rest = s.to_go[set_index(start_codes[i])];
        if (rest != UINT32_MAX && 11 + rest < s.target) s.target = 11 + rest;
    }
    if (s.target > budget) {  // no solution in the buffer (or in 16 bits)
        nu_free(s.to_go);
        return 0;
    }
    s.reached = (uint16_t *)nu_malloc(cells * sizeof *s.reached);
    memset(s.reached, 0xFF, cells * sizeof *s.reached);
    s.cap = FIRST_STEPS;
    s.steps = (nu_barcode_code128_step_t *)nu_malloc_zeroed((size_t)s.cap * sizeof *s.steps);
    for (int i = 0; i < 3; i++) {
        s.steps[i].prev_ix = -1;
        s.steps[i].next_input = s.text;
        s.steps[i].len = 11;
        s.steps[i].code = start_codes[i];
        s.steps[i].pattern = start_values[i];
    }
    s.count = 3;

    int32_t best = -1;
    for (int32_t ix = 0; ix < s.count; ix++) {
        const nu_barcode_code128_step_t *st = &s.steps[ix];
        if (*st->next_input == 0) {
            if (st->len < budget || (st->len == budget && best < 0)) {
                best = ix;
                budget = st->len;
            }
            continue;
        }
        if (st->len >= budget) continue;
        move_t mv[3];
        int n = moves_from(st->code, st->next_input, mv);
        for (int j = 0; j < n; j++) add_step(&s, ix, &mv[j]);  // may move the list
    }

    size_t written = 0;
    if (best >= 0) {
        // Symbol values, rebuilt backwards with the switches between sets.
        int32_t n = (int32_t)(budget / 11);
        uint8_t *vals = (uint8_t *)nu_malloc((size_t)n);
        int32_t k = n;
        for (int32_t ix = best; ix >= 0; ix = s.steps[ix].prev_ix) {
            const nu_barcode_code128_step_t *st = &s.steps[ix];
            vals[--k] = (uint8_t)st->pattern;
            if (st->prev_ix >= 0 && s.steps[st->prev_ix].code != st->code)
                vals[--k] = st->code == 'a' ? NU_CODE128_SWITCH_A
                            : st->code == 'b' ? NU_CODE128_SWITCH_B
                                              : NU_CODE128_SWITCH_C;
        }
        uint32_t sum = vals[0];
        for (int32_t i = 1; i < n; i++) sum += (uint32_t)vals[i] * (uint32_t)i;
        uint8_t *o = out;
        memset(o, 0, NU_CODE128_QUIET_ZONE);
        o += NU_CODE128_QUIET_ZONE;
        for (int32_t i = 0; i < n; i++, o += 11) put_pattern(o, nu_code128_patterns[vals[i]], 11);
        put_pattern(o, nu_code128_patterns[sum % CHECKSUM_MOD], 11);
        o += 11;
        put_pattern(o, nu_code128_stop_pattern, NU_CODE128_STOP_MODULES);
        o += NU_CODE128_STOP_MODULES;
        memset(o, 0, NU_CODE128_QUIET_ZONE);
        written = budget + FIXED_MODULES;
        nu_free(vals);
    }
    nu_free(s.reached);
    nu_free(s.to_go);
    nu_free(s.steps);
    return written;
}

size_t nu_barcode_code128_encode_gs1(const char *text, uint8_t *out, size_t out_size) {
    size_t len = strlen(text);
    char *copy = (char *)nu_malloc(len + 1);
    size_t j = 0;
    for (size_t i = 0; i < len;) {
        if (text[i] == ' ') {
            i++;
        } else if (strncmp(text + i, "[FNC1]", 6) == 0) {
            copy[j++] = (char)NU_CODE128_FNC1;
            i += 6;
        } else {
            copy[j++] = text[i++];
        }
    }
    copy[j] = 0;
    size_t n = nu_barcode_code128_encode(copy, out, out_size);
    nu_free(copy);
    return n;
}
