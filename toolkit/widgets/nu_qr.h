// QR Code Model 2 symbol generator: versions 1 to 40, four error-correction
// levels, numeric/alphanumeric/byte/kanji/ECI segments, Reed-Solomon over
// GF(256), the eight mask patterns and automatic mask choice. Works only in
// buffers the caller gives; it allocates nothing.
//
// A symbol buffer: byte 0 is the side length in modules (0 after a failed
// encoding); module (x, y) is bit (y * size + x) % 8, least significant
// first, of byte 1 + (y * size + x) / 8; 1 is dark.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum {
    NU_QR_ECC_LOW = 0,
    NU_QR_ECC_MEDIUM = 1,
    NU_QR_ECC_QUARTILE = 2,
    NU_QR_ECC_HIGH = 3,
} nu_qr_ecc_t;

typedef enum {
    NU_QR_MODE_NUMERIC = 1,
    NU_QR_MODE_ALPHANUMERIC = 2,
    NU_QR_MODE_BYTE = 4,
    NU_QR_MODE_ECI = 7,
    NU_QR_MODE_KANJI = 8,
} nu_qr_mode_t;

typedef struct {
    nu_qr_mode_t mode;
    int32_t num_chars;    // characters or bytes
    const uint8_t *data;  // the segment's bits, most significant bit first
    int32_t bit_length;
} nu_qr_segment_t;

#define NU_QR_VERSION_MIN 1
#define NU_QR_VERSION_MAX 40
#define NU_QR_MASK_AUTO (-1)
// Bytes of a symbol buffer for a version, and for the largest one (3918).
#define NU_QR_BUFFER_LEN_FOR_VERSION(v) ((((v) * 4 + 17) * ((v) * 4 + 17) + 7) / 8 + 1)
#define NU_QR_BUFFER_LEN_MAX NU_QR_BUFFER_LEN_FOR_VERSION(NU_QR_VERSION_MAX)

// The general encoder: the first version from min_version to max_version that
// holds the segments, at a raised level when boost is set and the data still
// fits. scratch and symbol each hold NU_QR_BUFFER_LEN_FOR_VERSION(max_version)
// bytes; segment data may live in scratch. Bad arguments fail the toolkit's
// check; data that fits no version gives false and size 0.
bool nu_qr_encode_segments(const nu_qr_segment_t *segs, size_t count, nu_qr_ecc_t level,
                           int min_version, int max_version, int mask, bool boost,
                           uint8_t *scratch, uint8_t *symbol);
// The bytes in data_and_scratch (which the encoder then uses as its scratch
// buffer, the symbol buffer's size) as one BYTE segment.
bool nu_qr_encode_bytes(uint8_t *data_and_scratch, size_t length, uint8_t *symbol,
                        nu_qr_ecc_t level, int min_version, int max_version, int mask,
                        bool boost);

// The smallest version holding length bytes as one BYTE segment, or -1.
int nu_qr_min_fitting_version(nu_qr_ecc_t level, size_t length);
int nu_qr_version_to_size(int version);
int nu_qr_get_size(const uint8_t *symbol);
int nu_qr_get_module(const uint8_t *symbol, int x, int y);

// The version a canvas width width shows length bytes at (level MEDIUM): the
// smallest that holds them, raised while the next version still fits at the
// same whole scale; 0 when no version holds the bytes or the canvas is too
// narrow for even the smallest.
int nu_qr_pick_version(int32_t width, size_t length);

int nu_qr_calc_segment_bit_length(nu_qr_mode_t mode, size_t count);
int nu_qr_total_bits(const nu_qr_segment_t *segs, size_t count, int version);
int nu_qr_num_raw_data_modules(int version);
int nu_qr_num_data_codewords(int version, nu_qr_ecc_t level);
// The 15 format bits (level and mask with their BCH code, masked) and the
// 18 version bits (version 7 .. 40 with its BCH code).
uint32_t nu_qr_format_bits(nu_qr_ecc_t level, int mask);
uint32_t nu_qr_version_bits(int version);
