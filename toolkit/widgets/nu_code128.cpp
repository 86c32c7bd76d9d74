// Code 128 encoder. The search grows a list of steps from the three start
// characters, processing each once in the order made; a step reaching the
// same input position in the same set as an earlier one, with no fewer
// modules, is never made (its continuations can only tie or lose to the
// earlier step's, which come first). A later step reaching them with strictly
// fewer modules retires the earlier one when it is still waiting: its
// continuations can only lose. Both keep the symbol the full search finds
// (its first shortest solution) and the list linear in the text.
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

typedef struct {
    nu_barcode_code128_step_t *steps;
    int32_t count, cap;
    int32_t done;        // steps before this one are processed
    struct reach_t {
        uint32_t len;  // per (input position, set): fewest modules seen
        int32_t ix;    // and the step that had them
    } *best;
    const uint8_t *text;
} search_t;

static int set_index(char code) { return code - 'a'; }

static void add_step(search_t *s, int32_t prev, const uint8_t *next, char code, int value) {
    const nu_barcode_code128_step_t *p = &s->steps[prev];
    uint32_t len = p->len + 11u + (code != p->code ? 11u : 0u);
    if (len > 0xFFFF) return;
    search_t::reach_t *best = &s->best[(next - s->text) * 3 + set_index(code)];
    if (best->len <= len) return;  // an earlier step got here no longer
    if (best->ix >= s->done) s->steps[best->ix].code = 0;  // retired before its turn
    best->len = len;
    best->ix = s->count;
    if (s->count == s->cap) {
        // At least 1024 more entries, and half again for long texts, so
        // copying the list stays linear in its length.
        int32_t grow = s->cap / 2 > GROW_STEPS ? s->cap / 2 : GROW_STEPS;
        int32_t cap = s->cap + grow;
        s->steps = (nu_barcode_code128_step_t *)nu_realloc(s->steps, (size_t)cap * sizeof *s->steps);
        memset(&s->steps[s->cap], 0, (size_t)grow * sizeof *s->steps);
        s->cap = cap;
    }
    nu_barcode_code128_step_t *n = &s->steps[s->count++];
    n->prev_ix = prev;
    n->next_input = next;
    n->len = (uint16_t)len;
    n->code = code;
    n->pattern = (int8_t)value;
}

// Tries set A or B on the step's next byte; false when the set cannot show it.
static bool try_set(search_t *s, int32_t ix, char code) {
    const uint8_t *in = s->steps[ix].next_input;
    int v = set_value(code, in[0]);
    if (v < 0) return false;
    add_step(s, ix, in + 1, code, v);
    return true;
}

static void put_pattern(uint8_t *out, uint32_t pattern, int modules) {
    for (int i = modules - 1; i >= 0; i--) *out++ = (pattern >> i) & 1 ? 255 : 0;
}

size_t nu_barcode_code128_encode(const char *text, uint8_t *out, size_t out_size) {
    if (out_size <= 65) return 0;
    size_t text_len = strlen(text);
    uint32_t budget = out_size - FIXED_MODULES > 0xFFFF ? 0xFFFF : (uint32_t)(out_size - FIXED_MODULES);

    search_t s;
    s.text = (const uint8_t *)text;
    s.cap = FIRST_STEPS;
    s.steps = (nu_barcode_code128_step_t *)nu_malloc_zeroed((size_t)s.cap * sizeof *s.steps);
    s.best = (search_t::reach_t *)nu_malloc((text_len + 1) * 3 * sizeof *s.best);
    for (size_t i = 0; i < (text_len + 1) * 3; i++) s.best[i] = {UINT32_MAX, -1};
    static const char start_codes[3] = {'c', 'a', 'b'};
    for (int i = 0; i < 3; i++) {
        s.steps[i].prev_ix = -1;
        s.steps[i].next_input = s.text;
        s.steps[i].len = 11;
        s.steps[i].code = start_codes[i];
        s.steps[i].pattern = (int8_t)(i == 0 ? NU_CODE128_START_C : i == 1 ? NU_CODE128_START_A : NU_CODE128_START_B);
    }
    s.count = 3;

    int32_t best = -1;
    for (int32_t ix = 0; ix < s.count; ix++) {
        const nu_barcode_code128_step_t *st = &s.steps[ix];
        s.done = ix + 1;
        if (st->code == 0) continue;
        const uint8_t *in = st->next_input;
        if (*in == 0) {
            if (st->len < budget || (st->len == budget && best < 0)) {
                best = ix;
                budget = st->len;
            }
            continue;
        }
        if (st->len >= budget) continue;
        char code = st->code;
        bool c_ok = false;
        if (in[0] == NU_CODE128_FNC1) {
            add_step(&s, ix, in + 1, 'c', 102);
            c_ok = true;
        } else if (in[0] >= '0' && in[0] <= '9' && in[1] >= '0' && in[1] <= '9') {
            add_step(&s, ix, in + 2, 'c', (in[0] - '0') * 10 + (in[1] - '0'));
            c_ok = true;
        }
        if (code == 'a') {
            if (!try_set(&s, ix, 'a')) try_set(&s, ix, 'b');
        } else if (code == 'b') {
            if (!try_set(&s, ix, 'b')) try_set(&s, ix, 'a');
        } else if (!c_ok) {
            try_set(&s, ix, 'a');
            try_set(&s, ix, 'b');
        }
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
    nu_free(s.best);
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
