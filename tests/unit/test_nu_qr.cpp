// QR generator: BCH-coded format and version bits against the published
// lists, capacities, version choice, and symbols of every version and level
// read back byte for byte by an independent decoder.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_zbar.h"
#include "toolkit/widgets/nu_qr.h"
#include <random>

namespace {
// The 32 format information words (level L, M, Q, H; masks 0..7), masked.
const uint32_t kFormatWords[4][8] = {
    {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976},
    {0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0},
    {0x355F, 0x3068, 0x3F31, 0x3A06, 0x24B4, 0x2183, 0x2EDA, 0x2BED},
    {0x1689, 0x13BE, 0x1CE7, 0x19D0, 0x0762, 0x0255, 0x0D0C, 0x083B},
};
// Version information words of versions 7..40.
const uint32_t kVersionWords[34] = {
    0x07C94, 0x085BC, 0x09A99, 0x0A4D3, 0x0BBF6, 0x0C762, 0x0D847, 0x0E60D, 0x0F928,
    0x10B78, 0x1145D, 0x12A17, 0x13532, 0x149A6, 0x15683, 0x168C9, 0x177EC, 0x18EC4,
    0x191E1, 0x1AFAB, 0x1B08E, 0x1CC1A, 0x1D33F, 0x1ED75, 0x1F250, 0x209D5, 0x216F0,
    0x228BA, 0x2379F, 0x24B0B, 0x2542E, 0x26A64, 0x27541, 0x28C69,
};

// The most bytes one BYTE segment of this version and level holds.
int byte_capacity(int version, nu_qr_ecc_t level) {
    // The count field of a byte segment has 8 bits up to version 9 and 16 bits from version 10.
    int width = version < 10 ? 8 : 16;
    // Takes off the 4 mode bits and the count field, then rounds down. For version 40 at level M,
    // 2334 codewords give (18672 - 20) / 8 = 2331 bytes.
    return (nu_qr_num_data_codewords(version, level) * 8 - 4 - width) / 8;
}

// The symbol as a PNG, scale pixels per module, with a 4-module light border.
std::string write_symbol(const uint8_t *symbol, const std::string &name, int scale = 2) {
    // The border adds four modules on each side: version 1 at scale 2 gives (21 + 8) * 2 = 58
    // pixels.
    int size = nu_qr_get_size(symbol), side = (size + 8) * scale;
    std::vector<uint8_t> px((size_t)side * side, 255);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            if (nu_qr_get_module(symbol, x, y))
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++)
                        px[(size_t)((y + 4) * scale + dy) * side + (x + 4) * scale + dx] = 0;
    std::string path = nu_zbar_path(name);
    EXPECT_TRUE(nu_zbar_write_png(path, side, side, px));
    return path;
}

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> b(n);
    for (auto &c : b) c = (uint8_t)rng();
    return b;
}

// Encodes the bytes at exactly this version and returns the decoder's text.
std::string encode_and_read(const std::vector<uint8_t> &bytes, int version, nu_qr_ecc_t level, int mask,
                            const std::string &name) {
    // The encoder works inside the input buffer, so the bytes are copied into one of full size
    // rather than passed directly.
    std::vector<uint8_t> scratch(NU_QR_BUFFER_LEN_MAX), symbol(NU_QR_BUFFER_LEN_MAX);
    std::copy(bytes.begin(), bytes.end(), scratch.begin());
    // Equal minimum and maximum force the version, and the last argument keeps the level from
    // being raised, so the symbol is exactly the one asked for.
    if (!nu_qr_encode_bytes(scratch.data(), bytes.size(), symbol.data(), level, version, version, mask, false))
        return "<encode failed>";
    EXPECT_EQ(nu_qr_get_size(symbol.data()), nu_qr_version_to_size(version));
    return nu_zbar_read(write_symbol(symbol.data(), name));
}
}  // namespace

TEST(NuQr, FormatAndVersionBitsMatchPublishedWords) {
    for (int level = 0; level < 4; level++)
        for (int mask = 0; mask < 8; mask++)
            EXPECT_EQ(nu_qr_format_bits((nu_qr_ecc_t)level, mask), kFormatWords[level][mask]) << level << mask;
    // Symbols below version 7 carry no version information, so the table starts there.
    for (int v = 7; v <= 40; v++) EXPECT_EQ(nu_qr_version_bits(v), kVersionWords[v - 7]) << v;
}

TEST(NuQr, CapacitiesAndSizes) {
    EXPECT_EQ(nu_qr_num_raw_data_modules(1), 208);
    EXPECT_EQ(nu_qr_num_raw_data_modules(40), 29648);
    EXPECT_EQ(byte_capacity(40, NU_QR_ECC_MEDIUM), 2331);
    EXPECT_EQ(byte_capacity(40, NU_QR_ECC_LOW), 2953);
    // Version 1 at level M has 16 data codewords: (128 - 12) / 8 = 14 bytes. So 14 still fits and
    // 15 needs version 2.
    EXPECT_EQ(nu_qr_min_fitting_version(NU_QR_ECC_MEDIUM, 11), 1);
    EXPECT_EQ(nu_qr_min_fitting_version(NU_QR_ECC_MEDIUM, 14), 1);
    EXPECT_EQ(nu_qr_min_fitting_version(NU_QR_ECC_MEDIUM, 15), 2);
    EXPECT_EQ(nu_qr_min_fitting_version(NU_QR_ECC_MEDIUM, 2331), 40);
    EXPECT_EQ(nu_qr_min_fitting_version(NU_QR_ECC_MEDIUM, 2332), -1);
    EXPECT_EQ(nu_qr_version_to_size(1), 21);
    EXPECT_EQ(nu_qr_version_to_size(40), 177);
    EXPECT_EQ(nu_qr_version_to_size(0), -1);
    EXPECT_EQ(nu_qr_version_to_size(41), -1);
    // One byte for the size plus 177 * 177 = 31329 modules, one bit each, rounded up to 3917
    // bytes.
    EXPECT_EQ(NU_QR_BUFFER_LEN_FOR_VERSION(40), 3918);

    // Eight digits are two groups of three at 10 bits and a pair at 7, so 27. Eleven alphanumerics
    // are five pairs at 11 and a single at 6, so 61. The -1 rows pass the limit of 32767 bits:
    // 4096 bytes are 32768.
    struct { nu_qr_mode_t mode; size_t n; int bits; } lens[] = {
        {NU_QR_MODE_NUMERIC, 8, 27}, {NU_QR_MODE_ALPHANUMERIC, 11, 61}, {NU_QR_MODE_BYTE, 3, 24},
        {NU_QR_MODE_KANJI, 2, 26},   {NU_QR_MODE_ECI, 0, 24},           {NU_QR_MODE_BYTE, 4096, -1},
        {NU_QR_MODE_NUMERIC, 40000, -1},
    };
    for (auto &c : lens) EXPECT_EQ(nu_qr_calc_segment_bit_length(c.mode, c.n), c.bits) << c.mode << " " << c.n;
    uint8_t dummy[1] = {0};
    // The count 256 is one more than an 8-bit field can hold, so version 9 refuses the segment and
    // version 10, with 16 bits, takes it.
    nu_qr_segment_t too_many = {NU_QR_MODE_BYTE, 256, dummy, 2048};
    EXPECT_EQ(nu_qr_total_bits(&too_many, 1, 9), -1);  // 8-bit count field
    EXPECT_EQ(nu_qr_total_bits(&too_many, 1, 10), 4 + 16 + 2048);
}

// The canvas's version choice; no version holds 2332 .. 3918 bytes, so they
// are refused before any buffer is sized from a version.
TEST(NuQr, PickVersionForCanvas) {
    // A larger version than the data needs is taken when the modules keep their pixel size. At 40
    // px version 5 (37 modules) still gets one pixel each; at 130 px version 2 would drop from six
    // pixels to five, so 1 stays. Zero means refused.
    struct { int32_t width; size_t len; int version; } cases[] = {
        {130, 11, 1}, {40, 2, 5}, {20, 2, 0}, {400, 2331, 40}, {400, 2332, 0},
        {400, 3918, 0}, {400, 3919, 0}, {25, 0, 2}, {24, 0, 1},
    };
    for (auto &c : cases) EXPECT_EQ(nu_qr_pick_version(c.width, c.len), c.version) << c.width << " " << c.len;
    EXPECT_EQ(130 % nu_qr_version_to_size(1) / 2, 2);  // the 130-px canvas's margin
}

TEST_F(NuTest, QrRefusals) {
    std::vector<uint8_t> scratch(NU_QR_BUFFER_LEN_MAX), symbol(NU_QR_BUFFER_LEN_MAX, 0xAA);
    // More bytes than any version holds, and a bit count beyond 32767.
    for (size_t len : {2332u, 2954u, 4096u}) {
        // Set to a non-zero value again for each length, so the zero must come from this very
        // refusal.
        symbol[0] = 0xAA;
        EXPECT_FALSE(nu_qr_encode_bytes(scratch.data(), len, symbol.data(), NU_QR_ECC_MEDIUM, 1, 40, -1, false));
        EXPECT_EQ(symbol[0], 0);
    }
    // Fits no version up to the maximum.
    EXPECT_FALSE(nu_qr_encode_bytes(scratch.data(), 15, symbol.data(), NU_QR_ECC_MEDIUM, 1, 1, -1, false));
    // A refused symbol reads as size 0 with light modules, so a caller can still query it.
    EXPECT_EQ(nu_qr_get_size(symbol.data()), 0);
    EXPECT_EQ(nu_qr_get_module(symbol.data(), 0, 0), 0);

    // Each call below breaks one limit and leaves the other arguments valid. Mask -1 asks for
    // automatic choice, so -2 and 8 are the nearest bad values.
    auto call = [&](int minv, int maxv, int mask, int level) {
        return nu_check_message([&] {
            nu_qr_encode_bytes(scratch.data(), 1, symbol.data(), (nu_qr_ecc_t)level, minv, maxv, mask, false);
        });
    };
    EXPECT_EQ(call(0, 40, -1, 0), "toolkit check failed: QR version range");
    EXPECT_EQ(call(5, 4, -1, 0), "toolkit check failed: QR version range");
    EXPECT_EQ(call(1, 41, -1, 0), "toolkit check failed: QR version range");
    EXPECT_EQ(call(1, 40, 8, 0), "toolkit check failed: QR mask out of range");
    EXPECT_EQ(call(1, 40, -2, 0), "toolkit check failed: QR mask out of range");
    EXPECT_EQ(call(1, 40, -1, 4), "toolkit check failed: QR level out of range");
}

TEST(NuQr, ModulesOutsideAreLightAndBoostRaisesLevel) {
    std::vector<uint8_t> a(NU_QR_BUFFER_LEN_MAX), b(NU_QR_BUFFER_LEN_MAX), s1(NU_QR_BUFFER_LEN_MAX),
        s2(NU_QR_BUFFER_LEN_MAX);
    // Two separate inputs, because encoding the first uses its buffer as working space.
    a[0] = b[0] = 'x';
    ASSERT_TRUE(nu_qr_encode_bytes(a.data(), 1, s1.data(), NU_QR_ECC_LOW, 1, 40, -1, true));
    ASSERT_TRUE(nu_qr_encode_bytes(b.data(), 1, s2.data(), NU_QR_ECC_HIGH, 1, 40, -1, false));
    int size = nu_qr_get_size(s1.data());
    ASSERT_EQ(size, 21);
    // One byte fits version 1 even at level H, so boosting from L ends at H without a larger
    // version, and both symbols must be identical.
    EXPECT_EQ(0, memcmp(s1.data(), s2.data(), NU_QR_BUFFER_LEN_FOR_VERSION(1)));
    EXPECT_EQ(nu_qr_get_module(s1.data(), 0, 0), 1);  // finder corner
    EXPECT_EQ(nu_qr_get_module(s1.data(), 8, size - 8), 1);  // the always-dark module
    for (auto xy : {std::pair<int, int>{-1, 0}, {0, -1}, {size, 0}, {0, size}, {1000, 1000}})
        EXPECT_EQ(nu_qr_get_module(s1.data(), xy.first, xy.second), 0);
}

// Numeric, alphanumeric and byte segments in one symbol.
TEST(NuQr, MixedSegmentsDecode) {
    // "0123456" as numeric: 012, 345 in 10 bits each, 6 in 4.
    uint8_t num[3] = {0}, alnum[3] = {0}, byte[2] = {'a', 'b'};
    int n = 0;
    auto put = [](uint8_t *buf, int *len, uint32_t v, int bits) {
        // Writes the highest bit first and only ORs ones in, so the buffers must start at zero.
        // The length is a running bit count.
        for (int i = bits - 1; i >= 0; i--, (*len)++) buf[*len >> 3] |= (uint8_t)(((v >> i) & 1) << (7 - (*len & 7)));
    };
    put(num, &n, 12, 10);
    put(num, &n, 345, 10);
    put(num, &n, 6, 4);
    int m = 0;
    // A pair is first * 45 + second: A is 10 and the space 36, giving 486 in 11 bits.
    put(alnum, &m, 10 * 45 + 36, 11);  // "A " ; then "Z" in 6 bits
    put(alnum, &m, 35, 6);
    // Each segment states its length twice: in characters, which go into the count field, and in
    // bits, here 24, 17 and 16.
    nu_qr_segment_t segs[] = {
        {NU_QR_MODE_NUMERIC, 7, num, n}, {NU_QR_MODE_ALPHANUMERIC, 3, alnum, m}, {NU_QR_MODE_BYTE, 2, byte, 16}};
    std::vector<uint8_t> scratch(NU_QR_BUFFER_LEN_MAX), symbol(NU_QR_BUFFER_LEN_MAX);
    ASSERT_TRUE(nu_qr_encode_segments(segs, 3, NU_QR_ECC_QUARTILE, 1, 40, -1, false, scratch.data(), symbol.data()));
    EXPECT_EQ(nu_zbar_read(write_symbol(symbol.data(), "mixed.png", 4)), "0123456A Zab");
}

// Every version at every level, filled to its byte capacity with random
// bytes, decodes to exactly those bytes.
TEST(NuQr, EveryVersionAndLevelDecodes) {
    // A fixed seed gives the same bytes on each run, so a failing version and level can be
    // reproduced.
    std::mt19937 rng(18004);
    const char *names = "LMQH";
    for (int v = 1; v <= 40; v++)
        for (int level = 0; level < 4; level++) {
            auto bytes = random_bytes(rng, (size_t)byte_capacity(v, (nu_qr_ecc_t)level));
            std::string name = "v" + std::to_string(v) + names[level] + ".png";
            std::string got = encode_and_read(bytes, v, (nu_qr_ecc_t)level, NU_QR_MASK_AUTO, name);
            // The string is built from the byte range, so zero bytes count and the length must
            // match too.
            EXPECT_EQ(got, std::string(bytes.begin(), bytes.end())) << name;
        }
}

TEST(NuQr, EveryFixedMaskDecodes) {
    std::mt19937 rng(7);
    // Covers a symbol without version information, the first version that has it, and a larger one
    // with a 16-bit count field.
    for (int v : {1, 7, 23})
        for (int mask = 0; mask < 8; mask++) {
            auto bytes = random_bytes(rng, (size_t)byte_capacity(v, NU_QR_ECC_MEDIUM));
            std::string name = "mask" + std::to_string(v) + "_" + std::to_string(mask) + ".png";
            EXPECT_EQ(encode_and_read(bytes, v, NU_QR_ECC_MEDIUM, mask, name), std::string(bytes.begin(), bytes.end()))
                << name;
        }
}
