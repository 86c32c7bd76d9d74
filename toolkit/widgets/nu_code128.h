// Code 128 encoder: the shortest symbol over code sets A, B and C, one byte
// per module (255 a bar, 0 a space), quiet zones included. Bytes 0xF1 .. 0xF4
// in the text stand for the function characters FNC1 .. FNC4.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define NU_CODE128_QUIET_ZONE 10
#define NU_CODE128_CHAR_MODULES 11
#define NU_CODE128_STOP_MODULES 13
#define NU_CODE128_START_A 103
#define NU_CODE128_START_B 104
#define NU_CODE128_START_C 105
#define NU_CODE128_SWITCH_A 101
#define NU_CODE128_SWITCH_B 100
#define NU_CODE128_SWITCH_C 99
#define NU_CODE128_FNC1 0xF1
#define NU_CODE128_FNC2 0xF2
#define NU_CODE128_FNC3 0xF3
#define NU_CODE128_FNC4 0xF4

// One step of the search: the symbol value it adds in its code set.
typedef struct {
    int32_t prev_ix;            // previous step, -1 for a start
    const uint8_t *next_input;  // the rest of the input
    uint16_t len;               // modules so far, this step included
    char code;                  // 'a', 'b' or 'c'
    int8_t pattern;             // the symbol value this step adds
} nu_barcode_code128_step_t;

// The module buffer size to pass for a text.
size_t nu_barcode_code128_max_width(const char *text);
// Modules written to out (0 when the text cannot be encoded in out_size).
size_t nu_barcode_code128_encode(const char *text, uint8_t *out, size_t out_size);
// A GS1 text: spaces are dropped and each "[FNC1]" becomes FNC1.
size_t nu_barcode_code128_encode_gs1(const char *text, uint8_t *out, size_t out_size);
