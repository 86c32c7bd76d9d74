// Pinyin engine: dictionary index, candidate search and paging, 9-key
// syllables.
#include "toolkit/widgets/nu_pinyin.h"

#include <string.h>

static_assert(offsetof(nu_pinyin_dict_t, py) == 0 && offsetof(nu_pinyin_dict_t, py_mb) == 8 &&
                  sizeof(nu_pinyin_dict_t) == 16,
              "dictionary entry layout");

// Tests for one lead byte 1110xxxx and two bytes 10xxxxxx. The tests run left to right and stop at
// the first failure, so a string cut off inside a character is refused at its terminator and
// nothing past it is read. An empty string passes.
static bool whole_3byte_chars(const char *s) {
    const uint8_t *p = (const uint8_t *)s;
    while (*p) {
        if ((p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
        p += 3;
    }
    return true;
}

bool nu_ime_pinyin_build_index(const nu_pinyin_dict_t *dict, nu_ime_pinyin_index_t *index) {
    if (dict == NULL) return false;
    // Filled locally and copied out at the end, so that a refused dictionary leaves the caller's
    // index as it was.
    nu_ime_pinyin_index_t ix;
    memset(&ix, 0, sizeof ix);
    bool seen[26] = {false};
    int prev = -1;
    uint32_t i = 0;
    // The loop ends only when both pointers are null; an entry with just one null pointer is
    // refused inside.
    for (; dict[i].py != NULL || dict[i].py_mb != NULL; i++) {
        // Positions and counts are 16 bits wide, so entry 65534 is the last one accepted.
        if (i >= 0xFFFF || dict[i].py == NULL || dict[i].py_mb == NULL) return false;
        // An empty syllable gives 0 - 97 and is refused by the range test below, before the value
        // is used as an array index.
        int letter = dict[i].py[0] - 'a';
        if (letter < 0 || letter >= 26 || !whole_3byte_chars(dict[i].py_mb)) return false;
        if (letter != prev) {
            // One position and one count can describe only a single run, so the order a, b, a
            // cannot be indexed.
            if (seen[letter]) return false;  // a second run of one letter
            seen[letter] = true;
            ix.py_pos[letter] = (uint16_t)i;
            prev = letter;
        }
        ix.py_num[letter]++;
    }
    *index = ix;
    return true;
}

const char *nu_ime_pinyin_search(const nu_pinyin_dict_t *dict, const nu_ime_pinyin_index_t *index,
                                 const char *input, uint16_t *cand_num) {
    char c = input[0];
    // The last two tests keep the index below within 0 .. 25.
    if (c == 0 || c == ' ' || c == 'i' || c == 'u' || c == 'v' || c < 'a' || c > 'z') return NULL;
    int letter = c - 'a';
    size_t len = strlen(input);
    // A letter without entries has a count of 0, so the loop is skipped and the result is null.
    for (uint16_t k = 0; k < index->py_num[letter]; k++) {
        const nu_pinyin_dict_t *e = &dict[index->py_pos[letter] + k];
        // All entries of the run share the first letter, so a single letter matches without a
        // comparison. The count set below is bytes over three: 12 bytes are 4 characters. It is
        // left unwritten when nothing matches.
        if (len == 1 || strncmp(e->py, input, len) == 0) {
            *cand_num = (uint16_t)(strlen(e->py_mb) / 3);
            return e->py_mb;
        }
    }
    return NULL;
}

bool nu_ime_pinyin_input_append(char input[NU_IME_PINYIN_INPUT_MAX + 1], char letter) {
    size_t len = strlen(input);
    // Fifteen letters and the terminator fill the array of 16.
    if (len >= NU_IME_PINYIN_INPUT_MAX) return false;
    input[len] = letter;
    input[len + 1] = 0;
    return true;
}

uint16_t nu_ime_pinyin_page_count(uint16_t cand_num) {
    // Rounds up: 12 candidates give 17 / 6 = 2 pages, 13 give 18 / 6 = 3. No candidates still give
    // one page, which is shown blank.
    return cand_num == 0 ? 1 : (uint16_t)((cand_num + NU_IME_PINYIN_CAND_PAGE - 1) / NU_IME_PINYIN_CAND_PAGE);
}

bool nu_ime_pinyin_fill_page(const char *cand_str, uint16_t cand_num, uint16_t page, nu_ime_pinyin_page_t out) {
    if (page >= nu_ime_pinyin_page_count(cand_num)) return false;
    for (int i = 0; i < NU_IME_PINYIN_CAND_PAGE; i++) {
        // With 13 candidates, page 2 covers indexes 12 .. 17; the first place gets a character and
        // the other five a space.
        uint32_t k = (uint32_t)page * NU_IME_PINYIN_CAND_PAGE + (uint32_t)i;
        if (cand_str != NULL && k < cand_num) {
            memcpy(out[i], cand_str + k * 3, 3);
            out[i][3] = 0;
        } else {
            out[i][0] = ' ';
            out[i][1] = 0;
        }
    }
    return true;
}

const char *nu_ime_pinyin_k9_letters(char digit) {
    static const char *const groups[8] = {"abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};
    return digit >= '2' && digit <= '9' ? groups[digit - '2'] : NULL;
}

// Whether the letters begin a syllable of their first letter.
static bool begins_syllable(const nu_pinyin_dict_t *dict, const nu_ime_pinyin_index_t *index, const char *s,
                            size_t len) {
    // The letter must be in a .. z, which holds here because the callers' letters come from the
    // key groups.
    int letter = s[0] - 'a';
    if (s[0] == 'i' || s[0] == 'u' || s[0] == 'v' || index->py_num[letter] == 0) return false;
    if (len == 1) return true;
    for (uint16_t k = 0; k < index->py_num[letter]; k++)
        if (strncmp(dict[index->py_pos[letter] + k].py, s, len) == 0) return true;
    return false;
}

int nu_ime_pinyin_k9_combinations(const nu_pinyin_dict_t *dict, const nu_ime_pinyin_index_t *index,
                                  const char *digits, char (*out)[NU_IME_PINYIN_K9_MAX + 1], int cap) {
    // The digits are all checked before the search starts, so -1 means that nothing was written to
    // out.
    size_t n = strlen(digits);
    if (n == 0 || n > NU_IME_PINYIN_K9_MAX) return -1;
    const char *groups[NU_IME_PINYIN_K9_MAX];
    for (size_t i = 0; i < n; i++)
        if ((groups[i] = nu_ime_pinyin_k9_letters(digits[i])) == NULL) return -1;
    // Depth first over the combinations, as an odometer whose first digit
    // turns slowest; a prefix that begins no syllable skips all it leads to.
    size_t pick[NU_IME_PINYIN_K9_MAX] = {0};
    char s[NU_IME_PINYIN_K9_MAX + 1] = {0};
    int found = 0;
    size_t depth = 0;
    for (;;) {
        // The terminator of a group marks its end. This place goes back to its first letter and
        // the place before it moves on; running out at place 0 ends the search.
        if (groups[depth][pick[depth]] == 0) {  // this digit's letters are used up
            if (depth == 0) break;
            pick[depth] = 0;
            pick[--depth]++;
            continue;
        }
        s[depth] = groups[depth][pick[depth]];
        s[depth + 1] = 0;
        // For a first digit 8, u and v are passed over here at once, without trying any letters of
        // the second digit.
        if (!begins_syllable(dict, index, s, depth + 1)) {
            pick[depth]++;
        } else if (depth + 1 < n) {
            depth++;
        } else {
            // Counting goes on past cap, so the result may exceed the number of strings written,
            // and a cap of 0 just counts. The n + 1 bytes include the terminator.
            if (found < cap) memcpy(out[found], s, n + 1);
            found++;
            pick[depth]++;
        }
    }
    return found;
}
