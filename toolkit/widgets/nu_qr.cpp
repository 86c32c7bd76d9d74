// QR Code symbol generator. The encoder writes the bit stream into the symbol
// buffer, moves the interleaved data and error-correction codewords to the
// scratch buffer, then draws the symbol and reuses the scratch buffer as the
// map of function modules that masks leave alone.
#include "toolkit/widgets/nu_qr.h"

#include <string.h>

#include "toolkit/core/nu_base.h"
#include "toolkit/widgets/nu_qr_tables.h"

static_assert(offsetof(nu_qr_segment_t, mode) == 0 && offsetof(nu_qr_segment_t, num_chars) == 4 &&
                  offsetof(nu_qr_segment_t, data) == 8 &&
                  offsetof(nu_qr_segment_t, bit_length) == 16 && sizeof(nu_qr_segment_t) == 24,
              "segment layout");
// Version 40 has 177 x 177 = 31329 modules, which take 3917 bytes; the size byte in front makes
// 3918.
static_assert(NU_QR_BUFFER_LEN_MAX == 3918, "largest symbol buffer");

// QR_MAX_BITS limits segment and total lengths, and QR_MAX_ECC is the size of the generator array
// in add_ecc_and_interleave.
enum { QR_MAX_BITS = 32767, QR_MAX_ECC = 30 };

// ---- small helpers -------------------------------------------------------

static int count_field_width(nu_qr_mode_t mode, int version) {
    static const int8_t widths[][3] = {
        {10, 12, 14},  // numeric
        {9, 11, 13},   // alphanumeric
        {8, 16, 16},   // byte
        {8, 10, 12},   // kanji
    };
    // Picks the column by version group: 1 .. 9 give 0, 10 .. 26 give 1 and 27 .. 40 give 2. For
    // example (9 + 7) / 17 = 0 and (10 + 7) / 17 = 1.
    int i = (version + 7) / 17;
    switch (mode) {
        case NU_QR_MODE_NUMERIC: return widths[0][i];
        case NU_QR_MODE_ALPHANUMERIC: return widths[1][i];
        case NU_QR_MODE_BYTE: return widths[2][i];
        case NU_QR_MODE_KANJI: return widths[3][i];
        default: return 0;  // ECI
    }
}

// Writes the n low bits of val, highest first. Bits are only OR-ed in, so the buffer must be zero
// from *bit_len on, and the caller must make sure there is room. At *bit_len 10 the next bit goes
// to byte 1, shifted left by 5.
static void append_bits(uint32_t val, int n, uint8_t *buf, int *bit_len) {
    for (int i = n - 1; i >= 0; i--, (*bit_len)++)
        buf[*bit_len >> 3] |= (uint8_t)(((val >> i) & 1) << (7 - (*bit_len & 7)));
}

// Byte 0 holds the side length and the modules follow row by row, lowest bit first, the reverse of
// the bit order in append_bits. With size 21, module (3, 2) is number 45: byte 6, bit 5.
static bool get_bit(const uint8_t *symbol, int x, int y) {
    int size = symbol[0], i = y * size + x;
    return (symbol[1 + (i >> 3)] >> (i & 7)) & 1;
}

static void set_bit(uint8_t *symbol, int x, int y, bool dark) {
    int size = symbol[0], i = y * size + x;
    uint8_t m = (uint8_t)(1 << (i & 7));
    if (dark)
        symbol[1 + (i >> 3)] |= m;
    else
        symbol[1 + (i >> 3)] &= (uint8_t)~m;
}

// For patterns that reach over the edge; set_bit itself has no range check and would hit another
// row or another byte.
static void set_bit_bounded(uint8_t *symbol, int x, int y, bool dark) {
    int size = symbol[0];
    if (x >= 0 && x < size && y >= 0 && y < size) set_bit(symbol, x, y, dark);
}

static void fill_rect(int left, int top, int w, int h, uint8_t *symbol) {
    for (int dy = 0; dy < h; dy++)
        for (int dx = 0; dx < w; dx++) set_bit(symbol, left + dx, top + dy, true);
}

static int alignment_positions(int version, uint8_t out[7]) {
    int n = 0;
    // A zero ends a version's list unless it uses all seven places. The return value is the number
    // of positions along one axis.
    for (; n < 7 && nu_qr_alignment_positions[version][n]; n++) out[n] = nu_qr_alignment_positions[version][n];
    return n;
}

// ---- Reed-Solomon over GF(256), field polynomial 0x11D -------------------

static uint8_t gf_mul(uint8_t x, uint8_t y) {
    int z = 0;
    for (int i = 7; i >= 0; i--) {
        // Doubles the product and, if bit 7 was set, folds it back below 256 with the field
        // polynomial. For 0x80 times 2 the last step gives 0x100 ^ 0x11D = 0x1D.
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return (uint8_t)z;
}

// Coefficients (highest first, leading 1 left out) of the generator whose
// roots are 2^0 .. 2^(degree - 1).
static void rs_divisor(int degree, uint8_t *out) {
    memset(out, 0, (size_t)degree);
    // Starts from the polynomial 1, whose constant term is stored last. Each round multiplies by
    // (x - root), so degree 2 goes from {0, 1} to {1, 1} to {3, 2}, meaning x^2 + 3x + 2. The
    // degree must be at least 1.
    out[degree - 1] = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; i++) {
        for (int j = 0; j < degree; j++) {
            out[j] = gf_mul(out[j], root);
            // Going upwards in j, out[j + 1] still holds its value from the previous round, which
            // is what allows the product to be formed in place.
            if (j + 1 < degree) out[j] ^= out[j + 1];
        }
        root = gf_mul(root, 0x02);
    }
}

static void rs_remainder(const uint8_t *data, int len, const uint8_t *gen, int degree, uint8_t *out) {
    memset(out, 0, (size_t)degree);
    for (int i = 0; i < len; i++) {
        // Polynomial long division as a shift register: the next data byte and the leading
        // remainder byte give the factor, the remainder moves up one place, and the generator
        // times that factor is subtracted, which is XOR in this field.
        uint8_t factor = data[i] ^ out[0];
        memmove(out, out + 1, (size_t)(degree - 1));
        out[degree - 1] = 0;
        for (int j = 0; j < degree; j++) out[j] ^= gf_mul(gen[j], factor);
    }
}

// ---- capacities ----------------------------------------------------------

int nu_qr_num_raw_data_modules(int version) {
    NU_CHECK(version >= NU_QR_VERSION_MIN && version <= NU_QR_VERSION_MAX, "QR version out of range");
    // Version 1 has no alignment patterns, but the formula below would still subtract 25 modules
    // for them.
    if (version == 1) return 208;
    // The number of alignment positions along one axis, as the subtraction below needs it. Version
    // 7 gives 3, so r = 1744 - 140 = 1604 before the version areas are removed.
    int a = version / 7 + 2;
    int r = (16 * version + 128) * version + 64 - ((25 * a - 10) * a - 55);
    // The two version areas take 18 modules each; version 7 ends with 1568 modules, or 196
    // codewords.
    if (version >= 7) r -= 36;
    return r;
}

int nu_qr_num_data_codewords(int version, nu_qr_ecc_t level) {
    // The division drops modules that fill no whole codeword: version 2 has 359, giving 44
    // codewords and 7 modules left over.
    return nu_qr_num_raw_data_modules(version) / 8 -
           nu_qr_ecc_codewords_per_block[level][version] * nu_qr_num_ecc_blocks[level][version];
}

int nu_qr_calc_segment_bit_length(nu_qr_mode_t mode, size_t count) {
    // Checked before the multiplications, which keeps them far from overflow.
    if (count > QR_MAX_BITS) return -1;
    long n = (long)count, r;
    switch (mode) {
        // Rounds 10 bits per three digits up: 4 digits give 42 / 3 = 14 bits. The alphanumeric
        // case does the same with 11 bits per pair, so 3 characters give 17.
        case NU_QR_MODE_NUMERIC: r = (n * 10 + 2) / 3; break;
        case NU_QR_MODE_ALPHANUMERIC: r = (n * 11 + 1) / 2; break;
        case NU_QR_MODE_BYTE: r = n * 8; break;
        case NU_QR_MODE_KANJI: r = n * 13; break;
        // An ECI segment holds no characters, so any other count is refused.
        case NU_QR_MODE_ECI: r = count == 0 ? 24 : -1; break;
        default: r = -1;
    }
    return r > QR_MAX_BITS ? -1 : (int)r;
}

int nu_qr_total_bits(const nu_qr_segment_t *segs, size_t count, int version) {
    long total = 0;
    for (size_t i = 0; i < count; i++) {
        int width = count_field_width(segs[i].mode, version);
        // The count must fit its field: byte mode has 8 bits up to version 9 and so takes at most
        // 255 characters there. An ECI field is 0 bits wide, which leaves 0 as its one valid
        // count.
        if (segs[i].num_chars < 0 || segs[i].num_chars >= (1L << width)) return -1;
        total += 4L + width + segs[i].bit_length;
        // Tested after each segment so that the sum cannot keep growing over a long list.
        if (total > QR_MAX_BITS) return -1;
    }
    return (int)total;
}

int nu_qr_min_fitting_version(nu_qr_ecc_t level, size_t length) {
    int bits = nu_qr_calc_segment_bit_length(NU_QR_MODE_BYTE, length);
    if (bits < 0) return -1;
    for (int v = NU_QR_VERSION_MIN; v <= NU_QR_VERSION_MAX; v++) {
        // The field widens from 8 to 16 bits at version 10, so both the count limit and the header
        // length are worked out for each version.
        int width = count_field_width(NU_QR_MODE_BYTE, v);
        if (length < (1u << width) && 4 + width + bits <= nu_qr_num_data_codewords(v, level) * 8) return v;
    }
    return -1;
}

int nu_qr_version_to_size(int version) {
    return version < NU_QR_VERSION_MIN || version > NU_QR_VERSION_MAX ? -1 : version * 4 + 17;
}

// Finds the smallest version that holds the bytes at medium level, then the largest one that can
// still be drawn at the same whole number of pixels per module. Starting from version 1 and a
// width of 100, the scale is 100 / 21 = 4; version 2 needs 25 * 4 = 100 and fits, version 3 needs
// 116 and does not. Returns 0 when nothing fits.
int nu_qr_pick_version(int32_t width, size_t length) {
    if (length > NU_QR_BUFFER_LEN_MAX) return 0;
    int v = nu_qr_min_fitting_version(NU_QR_ECC_MEDIUM, length);
    if (v < 0 || width <= 0) return 0;
    int scale = width / nu_qr_version_to_size(v);
    // The width is less than one pixel per module.
    if (scale == 0) return 0;
    while (v < NU_QR_VERSION_MAX && nu_qr_version_to_size(v + 1) * scale <= width) v++;
    return v;
}

int nu_qr_get_size(const uint8_t *symbol) { return symbol[0]; }

int nu_qr_get_module(const uint8_t *symbol, int x, int y) {
    int size = symbol[0];
    // Coordinates outside the symbol read as light, so callers may draw a margin without tests of
    // their own.
    if (x < 0 || x >= size || y < 0 || y >= size) return 0;
    return get_bit(symbol, x, y);
}

// ---- BCH-coded format and version information ----------------------------

uint32_t nu_qr_format_bits(nu_qr_ecc_t level, int mask) {
    // The two-bit codes do not follow the order of the enum, so the level cannot be put into the
    // bits directly.
    static const uint8_t level_code[4] = {1, 0, 3, 2};
    uint32_t data = (uint32_t)(level_code[level] << 3 | mask);
    uint32_t rem = data;
    // Ten division steps by 0x537 leave the ten check bits. The fixed XOR afterwards keeps the
    // result from being all zero: data 0 has remainder 0 and gives 0x5412.
    for (int i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | rem) ^ 0x5412;
}

uint32_t nu_qr_version_bits(int version) {
    uint32_t rem = (uint32_t)version;
    // Twelve check bits, made as in nu_qr_format_bits but with no final XOR. Version 7 gives
    // 0x07C94.
    for (int i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    return (uint32_t)version << 12 | rem;
}

static void draw_format_bits(nu_qr_ecc_t level, int mask, uint8_t *symbol) {
    uint32_t bits = nu_qr_format_bits(level, mask);
    int size = symbol[0];
    // First copy, bent around the top left finder. It steps over row 6 and column 6, which belong
    // to the timing patterns; that is why bits 6 .. 8 are placed one by one.
    for (int i = 0; i <= 5; i++) set_bit(symbol, 8, i, (bits >> i) & 1);
    set_bit(symbol, 8, 7, (bits >> 6) & 1);
    set_bit(symbol, 8, 8, (bits >> 7) & 1);
    set_bit(symbol, 7, 8, (bits >> 8) & 1);
    for (int i = 9; i < 15; i++) set_bit(symbol, 14 - i, 8, (bits >> i) & 1);
    // Second copy, in two parts: bits 0 .. 7 run leftwards from the right edge in row 8, and bits
    // 8 .. 14 run down column 8 to the bottom edge.
    for (int i = 0; i < 8; i++) set_bit(symbol, size - 1 - i, 8, (bits >> i) & 1);
    for (int i = 8; i < 15; i++) set_bit(symbol, 8, size - 15 + i, (bits >> i) & 1);
    // This module is dark in every symbol and carries no format bit.
    set_bit(symbol, 8, size - 8, true);
}

// ---- function patterns and codeword placement ----------------------------

// Clears the symbol to the version's size and marks every function module
// (timing, finders with their separators and format areas, alignment
// patterns, version areas) dark.
static void mark_function_modules(int version, uint8_t *symbol) {
    int size = version * 4 + 17;
    memset(symbol, 0, (size_t)NU_QR_BUFFER_LEN_FOR_VERSION(version));
    // Must come after the clearing and before the first fill_rect, since set_bit computes
    // positions from this byte.
    symbol[0] = (uint8_t)size;
    fill_rect(6, 0, 1, size, symbol);
    fill_rect(0, 6, size, 1, symbol);
    // Nine modules cover the finder's seven, its separator and the format line. The other two
    // corners need only eight along the edge they touch.
    fill_rect(0, 0, 9, 9, symbol);
    fill_rect(size - 8, 0, 8, 9, symbol);
    fill_rect(0, size - 8, 9, 8, symbol);
    uint8_t pos[7];
    int n = alignment_positions(version, pos);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            // These three corners already hold finders; an alignment pattern there would overwrite
            // them.
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            fill_rect(pos[i] - 2, pos[j] - 2, 5, 5, symbol);
        }
    if (version >= 7) {
        fill_rect(size - 11, 0, 3, 6, symbol);
        fill_rect(0, size - 11, 6, 3, symbol);
    }
}

// Draws the light modules of the function patterns over their dark marks,
// and the version information.
static void draw_light_function_modules(int version, uint8_t *symbol) {
    int size = symbol[0];
    // Every second timing module turns light, starting beside the finder's separator; those at
    // even positions keep their dark mark.
    for (int i = 7; i < size - 7; i += 2) {
        set_bit(symbol, 6, i, false);
        set_bit(symbol, i, 6, false);
    }
    for (int dy = -4; dy <= 4; dy++)
        for (int dx = -4; dx <= 4; dx++) {
            int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
            // The distance from the finder's centre counted in square rings: 2 is the light ring
            // inside the finder and 4 its separator. Ring 4 reaches beyond the symbol's edge,
            // hence the bounded setter.
            int dist = ax > ay ? ax : ay;
            if (dist != 2 && dist != 4) continue;
            set_bit_bounded(symbol, 3 + dx, 3 + dy, false);
            set_bit_bounded(symbol, size - 4 + dx, 3 + dy, false);
            set_bit_bounded(symbol, 3 + dx, size - 4 + dy, false);
        }
    uint8_t pos[7];
    int n = alignment_positions(version, pos);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            // The outer ring of the 5 x 5 mark stays dark; the ring inside it turns light around a
            // dark centre.
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) set_bit(symbol, pos[i] + dx, pos[j] + dy, dx == 0 && dy == 0);
        }
    if (version >= 7) {
        uint32_t bits = nu_qr_version_bits(version);
        // The 18 bits fill a block of 3 by 6 at the top right and its mirror image at the bottom
        // left. Bit 17 goes to column size - 9, row 5, and to the same place with the axes
        // swapped.
        for (int i = 0; i < 18; i++) {
            bool bit = (bits >> i) & 1;
            int a = size - 11 + i % 3, b = i / 3;
            set_bit(symbol, a, b, bit);
            set_bit(symbol, b, a, bit);
        }
    }
}

// Places the codewords in the two-column zigzag from the bottom right,
// skipping the timing column and the (dark-marked) function modules.
static void draw_codewords(const uint8_t *data, int len, uint8_t *symbol) {
    int size = symbol[0], i = 0;
    for (int right = size - 1; right >= 1; right -= 2) {
        // Without this step the pairs would straddle the timing column; moving to 5 leaves the
        // last pairs as 5-4, 3-2 and 1-0.
        if (right == 6) right = 5;
        // Side lengths are one more than a multiple of four, so the first pair goes upwards and
        // the direction then alternates, also across the skipped column.
        bool upward = ((right + 1) & 2) == 0;
        for (int vert = 0; vert < size; vert++)
            for (int j = 0; j < 2; j++) {
                int x = right - j, y = upward ? size - 1 - vert : vert;
                // A dark module counts as reserved, so the light function modules must not be
                // drawn yet. Each module is visited once, so data bits already set dark cause no
                // confusion. Modules left after the last codeword stay light.
                if (!get_bit(symbol, x, y) && i < len * 8) {
                    set_bit(symbol, x, y, (data[i >> 3] >> (7 - (i & 7))) & 1);
                    i++;
                }
            }
    }
}

// Splits the data codewords (in data) into blocks, appends each block's
// error-correction codewords and writes the interleaved result to out.
static void add_ecc_and_interleave(uint8_t *data, int version, nu_qr_ecc_t level, uint8_t *out) {
    int blocks = nu_qr_num_ecc_blocks[level][version];
    int ecc_len = nu_qr_ecc_codewords_per_block[level][version];
    int raw = nu_qr_num_raw_data_modules(version) / 8;
    int data_len = nu_qr_num_data_codewords(version, level);
    // The blocks differ in length by at most one data codeword, the shorter ones first. With 134
    // raw codewords, 4 blocks and 18 correction codewords each, 2 blocks get 33 - 18 = 15 data
    // codewords and 2 get 16, 62 in all.
    int short_blocks = blocks - raw % blocks;
    int short_len = raw / blocks - ecc_len;
    uint8_t gen[QR_MAX_ECC];
    rs_divisor(ecc_len, gen);
    const uint8_t *block = data;
    for (int i = 0; i < blocks; i++) {
        int len = short_len + (i < short_blocks ? 0 : 1);
        uint8_t *ecc = &data[data_len];  // past all data codewords: free room
        rs_remainder(block, len, gen, ecc_len, ecc);
        // Codeword j of block i goes to place j * blocks + i, so that neighbouring codewords come
        // from different blocks.
        for (int j = 0, k = i; j < len; j++, k += blocks) {
            // Only the longer blocks get this far, and the shorter ones leave no gap in the
            // output. With 15 codewords and 2 short blocks of 4, block 2 goes to 62 - 2 = 60,
            // right after the first 60.
            if (j == short_len) k -= short_blocks;
            out[k] = block[j];
        }
        // Blocks have equally many correction codewords, so no shift is needed here.
        for (int j = 0, k = data_len + i; j < ecc_len; j++, k += blocks) out[k] = ecc[j];
        block += len;
    }
}

// ---- masks and their penalty ---------------------------------------------

static bool mask_hits(int mask, int x, int y) {
    // The modules to invert for each mask, with x as the column and y as the row. Mask 7 is the
    // default case.
    switch (mask) {
        case 0: return (x + y) % 2 == 0;
        case 1: return y % 2 == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (x / 3 + y / 2) % 2 == 0;
        case 5: return x * y % 2 + x * y % 3 == 0;
        case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
        default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// Inverts the chosen modules outside the function map. Both buffers must have the same size byte,
// since only the symbol's is read for the loops.
static void apply_mask(const uint8_t *functions, uint8_t *symbol, int mask) {
    int size = symbol[0];
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            if (!get_bit(functions, x, y) && mask_hits(mask, x, y)) set_bit(symbol, x, y, !get_bit(symbol, x, y));
}

// The last seven run lengths of a line, newest first.
typedef struct {
    // A byte is enough, as no run is longer than the largest side of 177.
    uint8_t run[7];
} run_history_t;

static void push_run(run_history_t *h, int len) {
    // Moves six entries up and drops the oldest.
    memmove(h->run + 1, h->run, 6);
    h->run[0] = (uint8_t)len;
}

// Looks for dark, light, dark, light, dark runs in the ratio 1:1:3:1:1 with a light run of at
// least four units on one side. The newest run must be light when this is called, so run[1],
// run[3] and run[5] are dark.
static bool finder_like(const run_history_t *h) {
    int n = h->run[1];
    return n > 0 && h->run[2] == n && h->run[3] == n * 3 && h->run[4] == n && h->run[5] == n &&
           (h->run[0] >= n * 4 || h->run[6] >= n * 4);
}

// Penalty of one row (horizontal) or column: long runs and finder-like runs.
static long line_penalty(const uint8_t *symbol, int line, bool horizontal) {
    int size = symbol[0];
    long score = 0;
    run_history_t h = {{0}};
    // Starting as light keeps the alternation fixed: a line that begins dark first stores a light
    // run of length 0.
    bool colour = false;
    int len = 0;
    for (int i = 0; i < size; i++) {
        bool c = horizontal ? get_bit(symbol, i, line) : get_bit(symbol, line, i);
        if (c == colour) {
            len++;
            // A run of five costs 3 and each further module 1, so a run of seven costs 5.
            if (len == 5)
                score += 3;
            else if (len > 5)
                score++;
        } else {
            push_run(&h, len);
            // Tested when a light run has just ended, which is when the newest entry is light as
            // finder_like requires.
            if (!colour && finder_like(&h)) score += 40;
            colour = c;
            len = 1;
        }
    }
    push_run(&h, len);
    // A line ending in a dark run gets an empty light run after it, so that the last test sees the
    // expected order of colours.
    if (colour) push_run(&h, 0);
    if (finder_like(&h)) score += 40;
    return score;
}

static long penalty_score(const uint8_t *symbol) {
    int size = symbol[0];
    long score = 0;
    for (int i = 0; i < size; i++) score += line_penalty(symbol, i, true) + line_penalty(symbol, i, false);
    // The 2 x 2 squares may overlap: a uniform area of 3 x 3 holds four of them and costs 12.
    for (int y = 0; y < size - 1; y++)
        for (int x = 0; x < size - 1; x++) {
            bool c = get_bit(symbol, x, y);
            if (c == get_bit(symbol, x + 1, y) && c == get_bit(symbol, x, y + 1) && c == get_bit(symbol, x + 1, y + 1))
                score += 3;
        }
    long dark = 0, total = (long)size * size;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) dark += get_bit(symbol, x, y);
    // Ten points for each full 5 % by which the dark share is off one half. With 250 dark of 441,
    // diff is 590 and k = 1030 / 441 - 1 = 1. The total is odd, so diff is never 0 and k never
    // negative.
    long diff = dark * 20 - total * 10;
    if (diff < 0) diff = -diff;
    long k = (diff + total - 1) / total - 1;
    return score + k * 10;
}

// ---- encoders ------------------------------------------------------------

bool nu_qr_encode_segments(const nu_qr_segment_t *segs, size_t count, nu_qr_ecc_t level,
                           int min_version, int max_version, int mask, bool boost,
                           uint8_t *scratch, uint8_t *symbol) {
    NU_CHECK(segs != NULL || count == 0, "QR segments missing");
    NU_CHECK(NU_QR_VERSION_MIN <= min_version && min_version <= max_version && max_version <= NU_QR_VERSION_MAX,
             "QR version range");
    NU_CHECK(mask >= -1 && mask <= 7, "QR mask out of range");
    NU_CHECK((int)level >= 0 && (int)level <= 3, "QR level out of range");

    int version = min_version, used;
    for (;; version++) {
        // Worked out again for each version because the count fields grow with it. A result of -1
        // means a count does not fit this version, and a larger one may still take it.
        used = nu_qr_total_bits(segs, count, version);
        if (used >= 0 && used <= nu_qr_num_data_codewords(version, level) * 8) break;
        if (version >= max_version) {
            // A size byte of 0 marks the buffer as holding no symbol; nu_qr_get_size then returns
            // 0.
            symbol[0] = 0;
            return false;
        }
    }
    // Raises the correction level as far as the chosen version allows, without changing the
    // version. The last level that fits wins, and the requested one is known to fit.
    if (boost)
        for (int l = NU_QR_ECC_MEDIUM; l <= NU_QR_ECC_HIGH; l++)
            if (used <= nu_qr_num_data_codewords(version, (nu_qr_ecc_t)l) * 8) level = (nu_qr_ecc_t)l;

    // Bit stream: segments, terminator, byte alignment, pad bytes.
    memset(symbol, 0, (size_t)NU_QR_BUFFER_LEN_FOR_VERSION(version));
    int bits = 0;
    for (size_t i = 0; i < count; i++) {
        const nu_qr_segment_t *s = &segs[i];
        append_bits((uint32_t)s->mode, 4, symbol, &bits);
        append_bits((uint32_t)s->num_chars, count_field_width(s->mode, version), symbol, &bits);
        // Copied bit by bit because a segment may start in the middle of a byte of the stream.
        for (int j = 0; j < s->bit_length; j++) append_bits((s->data[j >> 3] >> (7 - (j & 7))) & 1, 1, symbol, &bits);
    }
    // Computed after the boost, since a higher level leaves fewer data codewords.
    int capacity = nu_qr_num_data_codewords(version, level) * 8;
    // Shortened when fewer than four bits are left, so the stream never runs past the capacity.
    int terminator = capacity - bits < 4 ? capacity - bits : 4;
    append_bits(0, terminator, symbol, &bits);
    // The outer remainder turns 8 into 0 when the stream already ends on a whole byte; 12 bits get
    // 4 more.
    append_bits(0, (8 - bits % 8) % 8, symbol, &bits);
    // The XOR flips the pad between 0xEC and 0x11 each time round.
    for (uint8_t pad = 0xEC; bits < capacity; pad ^= 0xEC ^ 0x11) append_bits(pad, 8, symbol, &bits);

    // The order of these steps matters. The segments' data may lie in scratch, and it has been
    // copied by now. Once the codewords are in scratch the symbol can be cleared, and once they
    // are drawn scratch can become the function map.
    add_ecc_and_interleave(symbol, version, level, scratch);
    mark_function_modules(version, symbol);
    draw_codewords(scratch, nu_qr_num_raw_data_modules(version) / 8, symbol);
    // Has to follow draw_codewords, which would take light function modules for free places and
    // write data into them.
    draw_light_function_modules(version, symbol);
    mark_function_modules(version, scratch);

    if (mask == NU_QR_MASK_AUTO) {
        long best = -1;
        for (int m = 0; m < 8; m++) {
            apply_mask(scratch, symbol, m);
            // The format bits depend on the mask and count towards the penalty, so they are
            // redrawn before each score.
            draw_format_bits(level, m, symbol);
            long p = penalty_score(symbol);
            // With equal scores the lower mask number is kept.
            if (best < 0 || p < best) {
                mask = m;
                best = p;
            }
            // Removes the trial mask so that the next one starts from the bare codewords; the
            // chosen mask is applied again after the loop.
            apply_mask(scratch, symbol, m);  // a mask is its own inverse
        }
    }
    apply_mask(scratch, symbol, mask);
    draw_format_bits(level, mask, symbol);
    return true;
}

// The buffer is both input and work space: it must be large enough for a symbol of the version
// used, not just for the data, and its contents are lost after a successful call. It must not
// overlap symbol.
bool nu_qr_encode_bytes(uint8_t *data_and_scratch, size_t length, uint8_t *symbol, nu_qr_ecc_t level,
                        int min_version, int max_version, int mask, bool boost) {
    int bits = nu_qr_calc_segment_bit_length(NU_QR_MODE_BYTE, length);
    if (bits < 0) {
        symbol[0] = 0;
        return false;
    }
    // The segment points into the buffer that is also passed as scratch. This works because
    // nu_qr_encode_segments reads all segment data into symbol before its first write to scratch.
    nu_qr_segment_t seg = {NU_QR_MODE_BYTE, (int32_t)length, data_and_scratch, bits};
    return nu_qr_encode_segments(&seg, 1, level, min_version, max_version, mask, boost, data_and_scratch, symbol);
}
