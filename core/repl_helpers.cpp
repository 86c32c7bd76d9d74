// Services of the interactive prompt that need the interpreter but not the
// terminal: whether the text typed so far needs a continuation line, and tab
// completion of the dotted name before the cursor.
#include <cstring>

#include "core/module.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"

// ---------------------------------------------------------------------------
// Continuation

// True when `text` starts with `word` as a whole word: what follows is the end
// of the text or not an identifier character.
bool kl_repl_word_starts(const char *text, const char *word) {
    size_t n = strlen(word);
    if (strncmp(text, word, n) != 0) return false;
    return text[n] == '\0' || !kl_ch_is_ident((unsigned char)text[n]);
}

namespace {

enum quote_state_t { Q_NONE, Q_APOS, Q_QUOTE, Q_TRIPLE_APOS, Q_TRIPLE_QUOTE };

constexpr const char *compound_words[] = {"if", "while", "for", "try", "with", "def", "class", "async"};

bool starts_compound(const char *text) {
    if (text[0] == '@') return true;
    for (const char *w : compound_words)
        if (kl_repl_word_starts(text, w)) return true;
    return false;
}

// One step of the quote state for a quote byte `c` at text[i]; returns how
// many further bytes it consumed (2 for a triple quote, else 0).
size_t quote_step(const char *text, size_t i, char c, quote_state_t single, quote_state_t triple,
                  quote_state_t *q) {
    if ((*q == Q_NONE || *q == triple) && text[i + 1] == c && text[i + 2] == c) {
        *q = *q == triple ? Q_NONE : triple;
        return 2;
    }
    if (*q == Q_NONE || *q == single) *q = *q == single ? Q_NONE : single;
    return 0;
}

}  // namespace

bool kl_repl_needs_more(const char *text) {
    size_t n = strlen(text);
    if (n == 0) return false;
    bool compound = starts_compound(text);
    quote_state_t q = Q_NONE;
    long paren = 0, bracket = 0, brace = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '\'') {
            i += quote_step(text, i, c, Q_APOS, Q_TRIPLE_APOS, &q);
        } else if (c == '"') {
            i += quote_step(text, i, c, Q_QUOTE, Q_TRIPLE_QUOTE, &q);
        } else if (c == '\\' && (text[i + 1] == '\'' || text[i + 1] == '"' || text[i + 1] == '\\')) {
            if (q != Q_NONE) i++;
        } else if (q == Q_NONE) {
            switch (c) {
                case '(': paren++; break;
                case ')': paren--; break;
                case '[': bracket++; break;
                case ']': bracket--; break;
                case '{': brace++; break;
                case '}': brace--; break;
                default: break;
            }
        }
    }
    if (q == Q_TRIPLE_APOS || q == Q_TRIPLE_QUOTE) return true;
    if (q == Q_NONE && (paren > 0 || bracket > 0 || brace > 0)) return true;
    if (text[n - 1] == '\\') return true;
    return compound && text[n - 1] != '\n';
}

// ---------------------------------------------------------------------------
// Completion

// With an object: whether a guarded attribute lookup (which lets no exception
// out) finds the name. With null: whether the name is a built-in module.
bool kl_repl_name_exists(kl_value_t obj, kl_qstr_t id) {
    if (obj == KL_NULL)
        return kl_dict_name_get(kl_obj(&kl_module_map_overridable), id) != KL_NULL ||
               kl_dict_name_get(kl_obj(&kl_module_map_fixed), id) != KL_NULL;
    kl_value_t pair[2] = {KL_NULL, KL_NULL};
    kl_method_find_guarded(obj, id, pair, true);
    return pair[0] != KL_NULL;
}

namespace {

constexpr char import_word[] = "import ";
constexpr size_t import_len = sizeof import_word - 1;

// The number of interned strings so far: ids run from 0 up to it.
size_t qstr_total() {
    auto *pool = static_cast<const kl_strpool_t *>(
        __atomic_load_n(&kl_state.roots.qstr_newest_pool, __ATOMIC_ACQUIRE));
    return (pool->total_prev_and_sorted & ~KL_QSTR_SORTED) + __atomic_load_n(&pool->len, __ATOMIC_ACQUIRE);
}

// Whether interned string `id` is a candidate for the partial word.
bool is_candidate(kl_value_t obj, kl_qstr_t id, const char *word, size_t word_len, const char **text,
                  size_t *text_len) {
    *text = kl_qstr_text_len(id, text_len);
    if (*text_len < word_len || memcmp(*text, word, word_len) != 0) return false;
    if (word_len == 0 && (*text)[0] == '_') return false;
    return kl_repl_name_exists(obj, id);
}

// The candidates in columns of 16 on lines of at most 64.
void print_candidates(const kl_printer_t *printer, kl_value_t obj, size_t first, size_t last, const char *word,
                      size_t word_len) {
    size_t line_len = 64;
    for (size_t id = first; id <= last; id++) {
        const char *text;
        size_t len;
        if (!is_candidate(obj, (kl_qstr_t)id, word, word_len, &text, &len)) continue;
        size_t gap = 16 - line_len % 16;
        if (gap < 2) gap += 16;
        if (line_len + gap + len > 64) {
            kl_printer_format(printer, "\n%s", text);
            line_len = len;
        } else {
            for (size_t i = 0; i < gap; i++) printer->write(printer->data, " ", 1);
            printer->write(printer->data, text, len);
            line_len += gap + len;
        }
    }
    printer->write(printer->data, "\n", 1);
}

}  // namespace

int kl_repl_complete(const char *text, size_t length, const kl_printer_t *printer, const char **completion) {
    const char *end = text + length;
    const char *word = end;
    while (word > text && (kl_ch_is_ident((unsigned char)word[-1]) || word[-1] == '.')) word--;
    const char *chain_start = word;

    // Follow the complete words of the chain from __main__, whose globals
    // are the main module dictionary (bound here as an import would).
    kl_module___main__.globals = kl_state.roots.main_module_dict;
    kl_value_t obj = kl_obj(&kl_module___main__);
    for (;;) {
        const char *dot = static_cast<const char *>(memchr(word, '.', (size_t)(end - word)));
        if (dot == nullptr) break;
        kl_qstr_t q = kl_qstr_lookup(word, (size_t)(dot - word));
        if (q == KLQ_NULL) return 0;
        kl_value_t pair[2] = {KL_NULL, KL_NULL};
        kl_method_find_guarded(obj, q, pair, true);
        if (pair[0] == KL_NULL) return 0;
        obj = pair[0];
        word = dot + 1;
    }
    if (length >= import_len && memcmp(text, import_word, import_len) == 0) obj = KL_NULL;

    size_t word_len = (size_t)(end - word);
    size_t total = qstr_total();
    size_t first = 0, last = 0, prefix = 0;
    const char *first_text = nullptr;
    for (size_t id = 2; id < total; id++) {
        const char *t;
        size_t len;
        if (!is_candidate(obj, (kl_qstr_t)id, word, word_len, &t, &len)) continue;
        if (first_text == nullptr) {
            first = id;
            first_text = t;
            prefix = len;
        } else {
            size_t k = word_len;
            while (k < prefix && k < len && t[k] == first_text[k]) k++;
            prefix = k;
        }
        last = id;
    }
    // The objects the chain went through may be collectable now that only
    // the texts are used: keep the last one alive over the scan.
    __asm__ volatile("" : : "r"(obj) : "memory");

    if (first_text == nullptr) {
        if (word == text && chain_start == text && word_len >= 1 && word_len < import_len &&
            memcmp(word, import_word, word_len) == 0) {
            *completion = import_word + word_len;
            return (int)(import_len - word_len);
        }
        return 0;
    }
    if (first == last || prefix > word_len) {
        *completion = first_text + word_len;
        return (int)(prefix - word_len);
    }
    print_candidates(printer, obj, first, last, word, word_len);
    return -1;
}
