// Pinyin input method engine: the dictionary of syllables and candidate
// characters, its per-letter index, the candidate search and paging, and the
// legal syllables of 9-key digit input. Pure lookups; the input method
// widget keeps this state in its instance and drives the keyboard.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum {
    NU_IME_PINYIN_MODE_K26 = 0,
    NU_IME_PINYIN_MODE_K9 = 1,
    NU_IME_PINYIN_MODE_K9_NUMBER = 2,
} nu_ime_pinyin_mode_t;

// A syllable (lower-case ASCII) and its candidates (consecutive 3-byte UTF-8
// characters). A dictionary is ordered by first letter and ends with an entry
// whose pointers are both null.
typedef struct {
    const char *py;
    const char *py_mb;
} nu_pinyin_dict_t;

#define NU_IME_PINYIN_INPUT_MAX 15  // letters of a syllable being composed
#define NU_IME_PINYIN_K9_MAX 6      // digits of a 9-key syllable
#define NU_IME_PINYIN_CAND_PAGE 6   // candidates shown at once

// Per first letter: the number of dictionary entries and the first one.
typedef struct {
    uint16_t py_num[26];
    uint16_t py_pos[26];
} nu_ime_pinyin_index_t;

// A candidate page: up to six characters, each with its terminator; an empty
// place holds a single space.
typedef char nu_ime_pinyin_page_t[NU_IME_PINYIN_CAND_PAGE][4];

extern const nu_pinyin_dict_t nu_ime_pinyin_def_dict[];

// Indexes the dictionary; false (index unchanged) for a dictionary with a
// first letter outside a .. z, a letter in two runs, more than 65535 entries,
// or candidates that are not whole 3-byte characters.
bool nu_ime_pinyin_build_index(const nu_pinyin_dict_t *dict, nu_ime_pinyin_index_t *index);

// The candidates of the first entry whose syllable starts with the input (a
// one-letter input takes its letter's first entry), or null: an empty input,
// one starting with a space, i, u or v, or no match. *cand_num gets the
// number of characters.
const char *nu_ime_pinyin_search(const nu_pinyin_dict_t *dict, const nu_ime_pinyin_index_t *index,
                                 const char *input, uint16_t *cand_num);

// Appends a typed letter to the composition (at most 15 letters); false when
// the composition is full and left unchanged.
bool nu_ime_pinyin_input_append(char input[NU_IME_PINYIN_INPUT_MAX + 1], char letter);

// Fills the page with candidates page * 6 onwards; false (page unchanged)
// when that page does not exist.
bool nu_ime_pinyin_fill_page(const char *cand_str, uint16_t cand_num, uint16_t page, nu_ime_pinyin_page_t out);
// The number of pages of cand_num candidates (at least 1).
uint16_t nu_ime_pinyin_page_count(uint16_t cand_num);

// The letters of a 9-key digit ('2' .. '9'), or null.
const char *nu_ime_pinyin_k9_letters(char digit);
// The legal syllables of 1 .. 6 digits, depth first in letter order: each
// letter combination whose first letter is not i, u or v and which begins a
// syllable of the dictionary. Up to cap are written to out; the number found
// is returned (-1 for bad digits).
int nu_ime_pinyin_k9_combinations(const nu_pinyin_dict_t *dict, const nu_ime_pinyin_index_t *index,
                                  const char *digits, char (*out)[NU_IME_PINYIN_K9_MAX + 1], int cap);
