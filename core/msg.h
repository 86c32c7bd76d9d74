// Compressed message texts.
//
// KL_MSG(literal), with a string literal as its argument, compresses the text
// at compile time and gives a `const char *` to constant data: either the
// compressed form, whose first byte is 0xff, or the plain text when
// compression would not make it shorter (or when the text is too long, or has
// a NUL or a byte of 0x80 or more). In the compressed form
// a byte below 0x80 is a literal character and a byte from 0x80 up is word
// number (byte - 0x80) of the common-word table; `kl_msg_expand` turns it back
// into the plain text. The table is chosen by tools/gen_qstr.py from all the
// KL_MSG texts of the sources.
//
// Expansion separates words from each other and from literal runs by exactly
// one space, so a piece of text becomes a word only where the text really has
// a single space (or its start or end) on either side of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include "msgwords.gen.h"

constexpr unsigned char KL_MSG_MARK = 0xff;

// Only texts of at most this many bytes are compressed, so that a compressed
// text always expands into a buffer of KL_MSG_EXPAND_MAX + 1 bytes; longer
// texts stay plain.
constexpr size_t KL_MSG_EXPAND_MAX = 73;

// Start offset and length of each word of a table.
struct kl_msg_index_t {
    uint16_t start[KL_MSG_WORD_COUNT];
    uint8_t len[KL_MSG_WORD_COUNT];
};

constexpr kl_msg_index_t kl_msg_index_of(const unsigned char *words) {
    kl_msg_index_t ix{};
    size_t pos = 0;
    for (unsigned k = 0; k < KL_MSG_WORD_COUNT; k++) {
        size_t s = pos;
        while (words[pos] != 0 && (words[pos] & 0x80) == 0) pos++;
        if (words[pos] != 0) pos++;  // the end byte belongs to the word
        ix.start[k] = (uint16_t)s;
        ix.len[k] = (uint8_t)(pos - s);
    }
    return ix;
}

inline constexpr kl_msg_index_t kl_msg_word_index = kl_msg_index_of(kl_msg_words);

// Number of the table word equal to text[0..n), or -1.
constexpr int kl_msg_find_word(const unsigned char *words, const kl_msg_index_t &ix,
                               const char *text, size_t n) {
    for (unsigned k = 0; k < KL_MSG_WORD_COUNT; k++) {
        if (ix.len[k] != n || n == 0) continue;
        const unsigned char *w = words + ix.start[k];
        size_t i = 0;
        while (i + 1 < n && w[i] == (unsigned char)text[i]) i++;
        if (i + 1 == n && (w[i] & 0x7f) == (unsigned char)text[i]) return (int)k;
    }
    return -1;
}

// Compresses text[0..n) into out (room for n + 1 bytes) and returns the length
// written, without the NUL that follows. Writes the plain text when the
// compressed form would not be shorter or the text cannot be compressed
// (too long, a NUL or a byte of 0x80 or more).
// Usable at compile time and at run time.
constexpr size_t kl_msg_compress(const unsigned char *words, const kl_msg_index_t &ix,
                                 const char *text, size_t n, char *out) {
    bool plain = n > KL_MSG_EXPAND_MAX;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)text[i] >= 0x80 || text[i] == 0) plain = true;
    size_t o = 0;
    if (!plain && n > 0) {
        // Pieces between single spaces; a piece is a word when it is in the
        // table and neither neighbour piece is empty (an empty piece comes from
        // a run of spaces or a space at either end).
        out[o++] = (char)KL_MSG_MARK;
        bool prev_word = false, prev_empty = false;
        size_t s = 0;
        bool first = true;
        while (s <= n && o < n) {
            size_t e = s;
            while (e < n && text[e] != ' ') e++;
            bool next_empty = e < n && (e + 1 == n || text[e + 1] == ' ');
            int k = -1;
            if (e > s && !(!first && prev_empty) && !next_empty)
                k = kl_msg_find_word(words, ix, text + s, e - s);
            if (!first && k < 0 && !prev_word) out[o++] = ' ';  // the separator
            if (k >= 0) {
                if (o < n) out[o++] = (char)(0x80 + k);
            } else {
                for (size_t i = s; i < e && o < n; i++) out[o++] = text[i];
            }
            prev_word = k >= 0;
            prev_empty = e == s;
            first = false;
            if (e == n) break;
            s = e + 1;
        }
        if (o >= n) plain = true;
    }
    if (plain || n == 0) {
        for (o = 0; o < n; o++) out[o] = text[o];
    }
    out[o] = 0;
    return o;
}

// Expands a compressed text into out; a text without the mark is copied.
// Returns the length written, without the NUL.
constexpr size_t kl_msg_expand_with(const unsigned char *words, const kl_msg_index_t &ix,
                                    char *out, const char *in) {
    size_t o = 0;
    if ((unsigned char)in[0] != KL_MSG_MARK) {
        while (in[o] != 0) { out[o] = in[o]; o++; }
        out[o] = 0;
        return o;
    }
    enum { NOTHING, WORD, LITERAL } state = NOTHING;
    for (const char *p = in + 1; *p != 0; p++) {
        unsigned char b = (unsigned char)*p;
        if (b >= 0x80) {
            if (state != NOTHING) out[o++] = ' ';
            const unsigned char *w = words + ix.start[b - 0x80];
            for (size_t i = 0, l = ix.len[b - 0x80]; i < l; i++) out[o++] = (char)(w[i] & 0x7f);
            state = WORD;
        } else {
            if (state == WORD) out[o++] = ' ';
            out[o++] = (char)b;
            state = LITERAL;
        }
    }
    out[o] = 0;
    return o;
}

// The literal of a KL_MSG as a template argument.
template <size_t N>
struct kl_msg_lit_t {
    char text[N];
    constexpr kl_msg_lit_t(const char (&s)[N]) : text{} {
        for (size_t i = 0; i < N; i++) text[i] = s[i];
    }
};

template <size_t N>
struct kl_msg_buf_t {
    char text[N];
};

template <size_t N>
constexpr kl_msg_buf_t<N> kl_msg_build(const kl_msg_lit_t<N> &lit) {
    kl_msg_buf_t<N> b{};
    kl_msg_compress(kl_msg_words, kl_msg_word_index, lit.text, N - 1, b.text);
    return b;
}

// One constant per distinct message text, shared by every use of it.
template <kl_msg_lit_t S>
struct kl_msg_const_t {
    static constexpr kl_msg_buf_t<sizeof(S.text)> value = kl_msg_build(S);
};

#define KL_MSG(literal) ((const char *)kl_msg_const_t<literal>::value.text)
