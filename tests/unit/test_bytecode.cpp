// Bytecode encodings: var-ints, labels, prelude, line table, instruction
// decoding, and the bounds of the checked decoders on cut or hostile input.
#include <gtest/gtest.h>
#include <vector>
#include "core/bytecode.h"
#include "compiler/coderec.h"

namespace {

// A xorshift generator with a single 64-bit state word. The seed must not be zero, because
// shifting and xoring zero gives zero for ever. The tests seed it with fixed constants, so a
// failing round comes back the same on the next run.
struct rng_t {
    uint64_t s;
    // The three xors each read the state left by the one before, so their order and shift counts
    // define the sequence. Bits shifted out past 64 are dropped by unsigned arithmetic.
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // A value of a random bit length, so that every encoding length is hit.
    uint64_t bits() { return next() >> (next() % 64); }
};

// Each int is cut to its low eight bits, so an entry above 0xFF would lose its upper part without
// an error.
std::vector<uint8_t> bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int b : l) v.push_back((uint8_t)b);
    return v;
}

}  // namespace

TEST(Bytecode, OpcodeTable) {
    struct {
        uint8_t op;
        const char *name;
        uint8_t format;
        // The first opcode of the group that shares a name, or the opcode itself when it stands
        // alone. 0xAF belongs to the group starting at 0x70, and the distance between them, 63, is
        // what the decoder later turns into an operand.
        uint8_t first;
    } cases[] = {
        {0x10, "LOAD_CONST_STRING", KL_BCF_Q, 0x10},
        {0x20, "MAKE_CLOSURE", KL_BCF_F_B, 0x20},
        {0x22, "LOAD_CONST_SMALL_INT", KL_BCF_I, 0x22},
        {0x40, "UNWIND_JUMP", KL_BCF_SL_B, 0x40},
        {0x45, "JUMP_IF_TRUE_OR_POP", KL_BCF_UL, 0x45},
        {0x44, "POP_JUMP_IF_FALSE", KL_BCF_SL, 0x44},
        {0x69, "IMPORT_STAR", KL_BCF_NONE, 0x69},
        {0x70, "LOAD_CONST_SMALL_INT", KL_BCF_NONE, 0x70},
        {0xAF, "LOAD_CONST_SMALL_INT", KL_BCF_NONE, 0x70},
        {0xBF, "LOAD_FAST", KL_BCF_NONE, 0xB0},
        {0xC3, "STORE_FAST", KL_BCF_NONE, 0xC0},
        {0xD3, "UNARY_OP", KL_BCF_NONE, 0xD0},
        {0xF9, "BINARY_OP", KL_BCF_NONE, 0xD7},
    };
    for (auto &c : cases) {
        const kl_bc_opinfo_t &e = kl_bc_opinfo(c.op);
        // A null name marks a byte that is no instruction. The cast to int matters for the
        // message, since a uint8_t would be streamed as a character.
        ASSERT_NE(e.name, nullptr) << std::hex << (int)c.op;
        EXPECT_STREQ(e.name, c.name);
        EXPECT_EQ(e.format, c.format) << c.name;
        EXPECT_EQ(e.first, c.first) << c.name;
    }
    // Several of these sit right beside a group: 0xD4 follows the last unary operator tested, 0xD6
    // comes just before the binary group at 0xD7, and 0xFA follows its last member, 0xD7 + 34 =
    // 0xF9.
    for (int b : {0x00, 0x1D, 0x41, 0x60, 0x61, 0xD4, 0xD6, 0xFA, 0xFF}) {
        EXPECT_EQ(kl_bc_opinfo((uint8_t)b).name, nullptr);
        EXPECT_FALSE(kl_bc_is_insn((uint8_t)b));
    }
    EXPECT_TRUE(kl_bc_is_signed_jump(KL_BC_UNWIND_JUMP));
    // FOR_ITER is a jump, but its label is unsigned and can only lead forward, so the two
    // predicates must differ for it.
    EXPECT_FALSE(kl_bc_is_signed_jump(KL_BC_FOR_ITER));
    EXPECT_TRUE(kl_bc_is_jump(KL_BC_FOR_ITER));
    EXPECT_FALSE(kl_bc_is_jump(KL_BC_RETURN_VALUE));
}

// The effect is the net change in stack depth, pushes minus pops. BUILD_TUPLE with 3 takes three
// values and leaves one, hence -2, while UNPACK_SEQUENCE with 3 takes one and leaves three, hence
// 2.
TEST(Bytecode, StackEffects) {
    struct {
        uint8_t op;
        // Some operands pack two numbers. For calls, 2 + 256 * 1 means two positional values and
        // one keyword pair: with the callee that is five popped and one result pushed, so -4. For
        // STORE_COMP the low two bits pick the variant, and variant 1 takes two values where 0 and
        // 2 take one.
        kl_uint_t arg;
        // The extra operand byte, which matters here for MAKE_CLOSURE: with 2 it pops two values
        // and pushes the closure, giving -1.
        unsigned byte_arg;
        int effect;
    } cases[] = {
        {KL_BC_LOAD_FAST_MULTI + 3, 0, 0, 1},  {KL_BC_STORE_FAST_N, 20, 0, -1},
        {KL_BC_BUILD_TUPLE, 3, 0, -2},         {KL_BC_BUILD_MAP, 5, 0, 1},
        {KL_BC_BUILD_SLICE, 3, 0, -2},         {KL_BC_STORE_COMP, 2 * 4 + 0, 0, -1},
        {KL_BC_STORE_COMP, 2 * 4 + 1, 0, -2},  {KL_BC_STORE_COMP, 2 * 4 + 2, 0, -1},
        {KL_BC_UNPACK_SEQUENCE, 3, 0, 2},      {KL_BC_UNPACK_EX, 2 + 256 * 1, 0, 3},
        {KL_BC_MAKE_CLOSURE, 0, 2, -1},        {KL_BC_MAKE_FUNCTION_DEFARGS, 0, 0, -1},
        {KL_BC_CALL_FUNCTION, 2 + 256 * 1, 0, -4}, {KL_BC_CALL_FUNCTION_VAR_KW, 1, 0, -2},
        {KL_BC_CALL_METHOD, 0, 0, -1},         {KL_BC_CALL_METHOD_VAR_KW, 1 + 256, 0, -5},
        {KL_BC_LOAD_SUPER_METHOD, 0, 0, -1},   {KL_BC_SETUP_WITH, 0, 0, 2},
        {KL_BC_GET_ITER_STACK, 0, 0, 3},       {KL_BC_FOR_ITER, 0, 0, 1},
        {KL_BC_STORE_SUBSCR, 0, 0, -3},        {KL_BC_STORE_MAP, 0, 0, -2},
        {KL_BC_IMPORT_NAME, 0, 0, -1},         {KL_BC_IMPORT_FROM, 0, 0, 1},
        {KL_BC_DUP_TOP_TWO, 0, 0, 2},          {KL_BC_YIELD_FROM, 0, 0, -1},
        {KL_BC_YIELD_VALUE, 0, 0, 0},          {KL_BC_BINARY_OP_MULTI + 27, 0, 0, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(kl_bc_stack_effect(c.op, c.arg, c.byte_arg), c.effect) << kl_bc_opinfo(c.op).name;
}

// Var-uints hold seven bits per byte, highest group first, with the top bit set on every byte but
// the last. 300 is 2 * 128 + 44, so it becomes 0x82 0x2C. The largest 64-bit value takes ten
// bytes, the first of which carries a single value bit.
TEST(Bytecode, VarUintKnownEncodings) {
    struct {
        kl_uint_t v;
        std::vector<uint8_t> enc;
    } cases[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x81, 0x00})},
        {300, bytes({0x82, 0x2C})},
        {1000, bytes({0x87, 0x68})},
        {~(kl_uint_t)0, bytes({0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (auto &c : cases) {
        uint8_t buf[KL_BC_UINT_MAX_LEN];
        size_t n = kl_bc_put_uint(buf, c.v);
        // The three directions are checked against the same literal bytes, so an encoder and
        // decoder that share a mistake can't hide it from each other.
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.enc) << c.v;
        EXPECT_EQ(kl_bc_uint_size(c.v), c.enc.size());
        const uint8_t *p = c.enc.data();
        EXPECT_EQ(kl_bc_get_uint(&p), c.v);
        // The decoder moves the pointer past what it read. Checking where it stops matters because
        // the next field of a stream is read from there.
        EXPECT_EQ(p, c.enc.data() + c.enc.size());
    }
}

// Signed values use the same groups, but bit 6 of the first byte is the sign. That is why 64 needs
// two bytes: a lone 0x40 reads as -64. For -65, the bytes 0xFF 0x3F give -1 * 128 + 63.
TEST(Bytecode, SignedVarIntKnownEncodings) {
    struct {
        kl_int_t v;
        std::vector<uint8_t> enc;
    } cases[] = {
        {0, bytes({0x00})},    {-1, bytes({0x7F})},         {-64, bytes({0x40})},
        {63, bytes({0x3F})},   {64, bytes({0x80, 0x40})},   {-65, bytes({0xFF, 0x3F})},
        {-17, bytes({0x6F})},  {1000, bytes({0x87, 0x68})}, {-8192, bytes({0xC0, 0x00})},
        {8191, bytes({0xBF, 0x7F})},
    };
    for (auto &c : cases) {
        // The unsigned bound serves signed values too, as ten groups of seven bits give 70 bits,
        // enough for 64 bits with their sign.
        uint8_t buf[KL_BC_UINT_MAX_LEN];
        size_t n = kl_bc_put_sint(buf, c.v);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.enc) << c.v;
        const uint8_t *p = c.enc.data();
        EXPECT_EQ(kl_bc_get_sint(&p), c.v);
        EXPECT_EQ(p, c.enc.data() + c.enc.size());
    }
}

TEST(Bytecode, VarIntRoundTripAndTruncation) {
    rng_t r{0x9E3779B97F4A7C15ull};
    for (int i = 0; i < 20000; i++) {
        kl_uint_t u = r.bits();
        // Taking the complement turns a short positive number into a short negative one, 5 into -6
        // for example, so both signs are tried at every encoded length.
        kl_int_t s = (r.next() & 1) ? (kl_int_t)u : (kl_int_t)~u;
        uint8_t buf[KL_BC_UINT_MAX_LEN];
        size_t n = kl_bc_put_uint(buf, u);
        const uint8_t *p = buf;
        kl_uint_t got;
        ASSERT_TRUE(kl_bc_get_uint_checked(&p, buf + n, &got));
        ASSERT_EQ(got, u);
        ASSERT_EQ(p, buf + n);
        // Every cut of the encoding fails and leaves the position alone.
        size_t cut = r.next() % n;
        // The successful read above moved p to the end of the encoding, so it has to go back
        // before the cut input is tried. The cut is a remainder of n, so it is always shorter than
        // the whole and may be zero.
        p = buf;
        ASSERT_FALSE(kl_bc_get_uint_checked(&p, buf + cut, &got)) << u << " cut at " << cut;
        ASSERT_EQ(p, buf);

        n = kl_bc_put_sint(buf, s);
        p = buf;
        kl_int_t sgot;
        ASSERT_TRUE(kl_bc_get_sint_checked(&p, buf + n, &sgot));
        ASSERT_EQ(sgot, s);
        // The size function must predict exactly what the writer produced, without writing
        // anything.
        ASSERT_EQ(n, kl_bc_sint_size(s));
        cut = r.next() % n;
        p = buf;
        ASSERT_FALSE(kl_bc_get_sint_checked(&p, buf + cut, &sgot));
    }
}

TEST(Bytecode, VarUintHostileInput) {
    kl_uint_t v;
    kl_int_t s;
    // Endless continuation bytes: refused without reading past the end.
    std::vector<uint8_t> endless(64, 0x80);
    // Every one of these bytes carries zero value bits, so the number itself never grows too
    // large. The refusal has to come from the length or from reaching the end.
    const uint8_t *p = endless.data();
    EXPECT_FALSE(kl_bc_get_uint_checked(&p, endless.data() + endless.size(), &v));
    p = endless.data();
    EXPECT_FALSE(kl_bc_get_sint_checked(&p, endless.data() + endless.size(), &s));
    // More than 64 bits of value.
    std::vector<uint8_t> wide = bytes({0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
    // The leading group holds 2 and is followed by nine more groups, so it stands for 2 << 63,
    // which is one bit too many. The largest valid ten-byte encoding starts with 0x81 instead.
    p = wide.data();
    EXPECT_FALSE(kl_bc_get_uint_checked(&p, wide.data() + wide.size(), &v));
    // An empty input.
    p = wide.data();
    // Start and end are the same pointer here, so not even the first byte may be read.
    EXPECT_FALSE(kl_bc_get_uint_checked(&p, p, &v));
}

TEST(Bytecode, Labels) {
    // Signed one-byte labels: 0x40 is the next instruction, 0x3F one byte back.
    struct {
        // Unlike var-uints, two-byte labels put the low seven bits first, with the top bit marking
        // the long form and the second byte supplying eight higher bits. 0x80 0x01 is 1 << 7 =
        // 128. Signed labels subtract a bias, 64 or 16384 by form: 0xC0 0x7F is 64 + 127 * 128 -
        // 16384 = -64.
        std::vector<uint8_t> enc;
        bool is_signed;
        kl_int_t offset;
    } cases[] = {
        {bytes({0x40}), true, 0},          {bytes({0x3F}), true, -1},
        {bytes({0x00}), true, -64},        {bytes({0x7F}), true, 63},
        {bytes({0x80, 0x00}), true, -16384}, {bytes({0xFF, 0xFF}), true, 16383},
        {bytes({0xC0, 0x7F}), true, -64},  {bytes({0x00}), false, 0},
        {bytes({0x7F}), false, 127},       {bytes({0x80, 0x01}), false, 128},
        {bytes({0xFF, 0xFF}), false, 32767},
    };
    for (auto &c : cases) {
        const uint8_t *p = c.enc.data();
        kl_int_t d = c.is_signed ? kl_bc_get_slabel(&p) : kl_bc_get_ulabel(&p);
        EXPECT_EQ(d, c.offset);
        EXPECT_EQ((size_t)(p - c.enc.data()), c.enc.size());
        uint8_t out[2];
        // The caller chooses the form by passing its size, and the writer does not shorten it. So
        // -64 is valid both as 0x00 and as 0xC0 0x7F, and a jump can keep its reserved width.
        bool ok = c.is_signed ? kl_bc_put_slabel(out, d, c.enc.size()) : kl_bc_put_ulabel(out, d, c.enc.size());
        EXPECT_TRUE(ok);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.enc.size()), c.enc) << d;
    }
    uint8_t out[2];
    // These offsets lie one step outside each range: -64 to 63 and -16384 to 16383 for signed
    // labels, 0 to 127 and 0 to 32767 for unsigned ones. The writer reports a misfit by returning
    // false.
    EXPECT_FALSE(kl_bc_put_slabel(out, 64, 1));
    EXPECT_FALSE(kl_bc_put_slabel(out, -65, 1));
    EXPECT_FALSE(kl_bc_put_slabel(out, 16384, 2));
    EXPECT_FALSE(kl_bc_put_ulabel(out, 128, 1));
    EXPECT_FALSE(kl_bc_put_ulabel(out, -1, 2));
    EXPECT_FALSE(kl_bc_put_ulabel(out, 32768, 2));

    rng_t r{12345};
    for (int i = 0; i < 5000; i++) {
        // The remainder covers 0 to 32767, so after the subtraction d spans exactly the range of
        // the two-byte signed form, and no draw can be refused.
        kl_int_t d = (kl_int_t)(r.next() % 32768) - 16384;
        const uint8_t *p = out;
        ASSERT_TRUE(kl_bc_put_slabel(out, d, 2));
        ASSERT_EQ(kl_bc_get_slabel(&p), d);
        kl_int_t u = (kl_int_t)(r.next() % 32768);
        p = out;
        ASSERT_TRUE(kl_bc_put_ulabel(out, u, 2));
        ASSERT_EQ(kl_bc_get_ulabel(&p), u);
    }
}

TEST(Bytecode, SignatureRoundTrip) {
    rng_t r{777};
    for (int i = 0; i < 20000; i++) {
        kl_bc_sig_t sig;
        // Now and then a state size too wide for the plain decoder's lanes.
        sig.n_state = 1 + (r.next() % ((r.next() & 1) ? 20 : (i % 50 == 0) ? (1u << 31) : 70000));
        sig.n_exc_stack = r.next() % ((r.next() & 1) ? 3 : 300);
        // The decoded flags are compared for equality below, so only bits inside the signature
        // mask may be drawn.
        sig.scope_flags = r.next() & KL_SCOPE_SIG_MASK;
        sig.n_pos_args = r.next() % ((r.next() & 1) ? 4 : 300);
        sig.n_kwonly_args = r.next() % ((r.next() & 1) ? 2 : 300);
        // There can't be more defaults than positional parameters. The + 1 lets the two be equal
        // and also avoids a remainder by zero when there are no parameters.
        sig.n_def_pos_args = r.next() % (sig.n_pos_args + 1);
        uint8_t buf[KL_BC_SIG_MAX_LEN + KL_BC_SIZE_MAX_LEN];
        size_t n = kl_bc_put_signature(buf, &sig);
        // With a null buffer the writer only counts, so a caller can measure first and allocate
        // afterwards. The count must match the real write exactly.
        ASSERT_EQ(n, kl_bc_put_signature(nullptr, &sig));
        kl_uint_t I = r.bits() >> 40, C = r.next() % 300;
        size_t m = kl_bc_put_size(buf + n, I, C);
        ASSERT_EQ(m, kl_bc_put_size(nullptr, I, C));

        const uint8_t *p = buf;
        kl_bc_sig_t got;
        kl_uint_t gi, gc;
        // The end passed in lies beyond the size field too, so the signature decoder has to stop
        // at buf + n because of its own continuation bits, not because the input ran out.
        ASSERT_TRUE(kl_bc_get_signature_checked(&p, buf + n + m, &got));
        ASSERT_EQ(p, buf + n);
        ASSERT_TRUE(kl_bc_get_size_checked(&p, buf + n + m, &gi, &gc));
        ASSERT_EQ(p, buf + n + m);
        ASSERT_EQ(got.n_state, sig.n_state);
        ASSERT_EQ(got.n_exc_stack, sig.n_exc_stack);
        ASSERT_EQ(got.scope_flags, sig.scope_flags);
        ASSERT_EQ(got.n_pos_args, sig.n_pos_args);
        ASSERT_EQ(got.n_kwonly_args, sig.n_kwonly_args);
        ASSERT_EQ(got.n_def_pos_args, sig.n_def_pos_args);
        ASSERT_EQ(gi, I);
        ASSERT_EQ(gc, C);
        // The plain decoders agree.
        p = buf;
        // The plain decoders take no end pointer and rely on the bytes being well formed. They run
        // here only after the checked ones have accepted the same buffer.
        kl_bc_get_signature(&p, &got);
        kl_bc_get_size(&p, &gi, &gc);
        ASSERT_EQ(p, buf + n + m);
        ASSERT_EQ(got.n_state, sig.n_state);
        ASSERT_EQ(got.n_exc_stack, sig.n_exc_stack);
        ASSERT_EQ(got.scope_flags, sig.scope_flags);
        ASSERT_EQ(got.n_pos_args, sig.n_pos_args);
        ASSERT_EQ(got.n_kwonly_args, sig.n_kwonly_args);
        ASSERT_EQ(got.n_def_pos_args, sig.n_def_pos_args);
        ASSERT_EQ(gi, I);
        // Any cut fails.
        size_t cut = r.next() % n;
        p = buf;
        ASSERT_FALSE(kl_bc_get_signature_checked(&p, buf + cut, &got));
        cut = r.next() % m;
        // The size field starts where the signature ended, so its cut is measured from buf + n,
        // not from the start of the buffer.
        p = buf + n;
        ASSERT_FALSE(kl_bc_get_size_checked(&p, buf + n + cut, &gi, &gc));
    }
}

TEST(Bytecode, SignatureKnownBytes) {
    uint8_t buf[KL_BC_SIG_MAX_LEN];
    // The initializer follows the field order: state size, exception stack, scope flags,
    // positional, keyword-only and default counts. The state size is stored minus one, so the
    // smallest signature, with one state word, is a single zero byte.
    kl_bc_sig_t sig{1, 0, 0, 0, 0, 0};
    ASSERT_EQ(kl_bc_put_signature(buf, &sig), 1u);
    EXPECT_EQ(buf[0], 0x00);
    // x SSSS E AA: n_state 16 (S 15), E 1, A 3 fit in one byte.
    sig = {16, 1, 0, 3, 0, 0};
    ASSERT_EQ(kl_bc_put_signature(buf, &sig), 1u);
    // S fills bits 3 to 6 with 15, giving 0x78; E adds 0x04 and A adds 0x03.
    EXPECT_EQ(buf[0], 0x7F);
    // 17 state words (S = 16) need one continuation byte carrying S bit 4.
    sig = {17, 0, 0, 0, 0, 0};
    ASSERT_EQ(kl_bc_put_signature(buf, &sig), 2u);
    EXPECT_EQ(buf[0], 0x80);
    EXPECT_EQ(buf[1], 0x10);
    // x F SS K A E D: generator, one keyword-only, one default, A = 4.
    sig = {1, 0, KL_SCOPE_GENERATOR, 4, 1, 1};
    ASSERT_EQ(kl_bc_put_signature(buf, &sig), 2u);
    EXPECT_EQ(buf[0], 0x80);
    // The low two bits of A = 4 are zero and went into the first byte, so only its bit 2 is left
    // for here, as 0x04. The others are the generator flag 0x40, the keyword-only count 0x08 and
    // the default count 0x01.
    EXPECT_EQ(buf[1], 0x40 | 0x08 | 0x04 | 0x01);
    // Size byte x IIIIII C: I = 5, one cell.
    ASSERT_EQ(kl_bc_put_size(buf, 5, 1), 1u);
    // 5 << 1 | 1 is 0x0B.
    EXPECT_EQ(buf[0], 0x0B);
    ASSERT_EQ(kl_bc_put_size(buf, 64, 0), 2u);
    EXPECT_EQ(buf[0], 0x80);
    // 64 has nothing in its low six bits, so the first byte holds only the continuation mark. The
    // remaining 64 >> 6 = 1 sits above the cell bit, which gives 0x02.
    EXPECT_EQ(buf[1], 0x02);
}

TEST(Bytecode, SignatureHostileInput) {
    std::vector<uint8_t> endless(200, 0xFF);
    const uint8_t *p = endless.data();
    kl_bc_sig_t sig;
    kl_uint_t i, c;
    EXPECT_FALSE(kl_bc_get_signature_checked(&p, endless.data() + endless.size(), &sig));
    p = endless.data();
    EXPECT_FALSE(kl_bc_get_size_checked(&p, endless.data() + endless.size(), &i, &c));
}

TEST(Bytecode, PreludeReadAndBounds) {
    // def f(a, *, k): with two cells, a line table and two instructions.
    kl_bc_sig_t sig{5, 1, KL_SCOPE_VARARGS, 1, 1, 0};
    std::vector<uint8_t> info = bytes({0x03, 0x81, 0x00, 0x05, 0x25, 0x84, 0x07});  // name 3, args 128 and 5
    std::vector<uint8_t> code(64);
    size_t n = kl_bc_put_signature(code.data(), &sig);
    n += kl_bc_put_size(code.data() + n, info.size(), 2);
    // The vector was oversized as scratch space for the writers. Trimming it to the bytes used
    // lets the code information follow the size field directly, as the reader expects.
    code.resize(n);
    code.insert(code.end(), info.begin(), info.end());
    // One byte for each of the two cells announced in the size field. They sit between the code
    // information and the instructions.
    code.push_back(0);
    code.push_back(2);
    // An index is kept instead of a pointer, because the pushes that follow may move the vector's
    // storage.
    size_t insns = code.size();
    code.push_back(KL_BC_LOAD_CONST_NONE);
    code.push_back(KL_BC_RETURN_VALUE);

    kl_bc_prelude_t pre;
    ASSERT_TRUE(kl_bc_read_prelude_checked(code.data(), code.size(), &pre));
    EXPECT_EQ(pre.sig.n_state, 5u);
    EXPECT_EQ(pre.sig.n_exc_stack, 1u);
    EXPECT_EQ(pre.sig.scope_flags, (kl_uint_t)KL_SCOPE_VARARGS);
    EXPECT_EQ(pre.n_info, info.size());
    EXPECT_EQ(pre.n_cell, 2u);
    EXPECT_EQ(pre.name, 3u);
    EXPECT_EQ(kl_bc_arg_name(&pre, 0), 128u);
    EXPECT_EQ(kl_bc_arg_name(&pre, 1), 5u);
    // The name takes one byte and the two parameter names take two and one, so the line table
    // begins four bytes in.
    EXPECT_EQ(pre.line_info, pre.code_info + 4);
    // The cells begin where the code information ends, which is why pre.cells serves as the end of
    // the line table in the lookups below.
    EXPECT_EQ(pre.cells, pre.code_info + info.size());
    EXPECT_EQ(pre.insns, code.data() + insns);
    EXPECT_EQ(kl_bc_line_of(pre.line_info, pre.cells, 0), 1u);
    EXPECT_EQ(kl_bc_line_of(pre.line_info, pre.cells, 5), 2u);
    EXPECT_EQ(kl_bc_line_of(pre.line_info, pre.cells, 8), 2u);
    EXPECT_EQ(kl_bc_line_of(pre.line_info, pre.cells, 9), 9u);
    EXPECT_EQ(kl_bc_line_of(pre.line_info, pre.cells, 13), 9u);

    kl_bc_prelude_t plain;
    kl_bc_read_prelude(code.data(), &plain);
    EXPECT_EQ(plain.insns, pre.insns);
    EXPECT_EQ(plain.line_info, pre.line_info);

    // A prelude cut anywhere before the instructions is refused.
    for (size_t len = 0; len < insns; len++)
        EXPECT_FALSE(kl_bc_read_prelude_checked(code.data(), len, &pre)) << len;
    // A length that stops exactly at the first instruction is enough: the check covers the prelude
    // and says nothing about the code after it.
    EXPECT_TRUE(kl_bc_read_prelude_checked(code.data(), insns, &pre));

    // A size announcing more code information than there are bytes, and
    // parameter names running past the code information.
    std::vector<uint8_t> bad = bytes({0x00, 0xFE, 0x7E, 0x01});
    // The size bytes 0xFE 0x7E decode to 63 + (63 << 6) = 4095 bytes of code information, while a
    // single byte remains.
    EXPECT_FALSE(kl_bc_read_prelude_checked(bad.data(), bad.size(), &pre));
    bad = bytes({0x03, 0x04, 0x01, 0x02});  // A = 3 but only two bytes of code information
    // The two bytes are used up by the function name and the first parameter, so the second
    // parameter name would have to come from outside.
    EXPECT_FALSE(kl_bc_read_prelude_checked(bad.data(), bad.size(), &pre));
    bad = bytes({0x00, 0x02, 0x81});  // the name's var-uint leaves the code information
    EXPECT_FALSE(kl_bc_read_prelude_checked(bad.data(), bad.size(), &pre));
}

TEST(Bytecode, LineTableDecoding) {
    // The single entry 0x25: offsets 0-4 on line 1, from 5 on line 2.
    uint8_t t1[] = {0x25};
    for (kl_uint_t x = 0; x < 5; x++) EXPECT_EQ(kl_bc_line_of(t1, t1 + 1, x), 1u);
    // An entry's bytes still belong to the old line, and its advance counts only after them. The
    // byte 0x25 has 5 in its low five bits and 1 in the two bits above.
    EXPECT_EQ(kl_bc_line_of(t1, t1 + 1, 5), 2u);
    // Past the last entry the final line simply carries on.
    EXPECT_EQ(kl_bc_line_of(t1, t1 + 1, 500), 2u);
    // Two-byte entry: 3 bytes, line advance 0x700 | 0x12.
    uint8_t t2[] = {0xF3, 0x12};
    EXPECT_EQ(kl_bc_line_of(t2, t2 + 2, 2), 1u);
    EXPECT_EQ(kl_bc_line_of(t2, t2 + 2, 3), 1u + 0x712);
    // A truncated two-byte entry is not read.
    kl_bc_line_entry_t e;
    const uint8_t *p = t2;
    EXPECT_FALSE(kl_bc_line_next(&p, t2 + 1, &e));
    // A refused read must leave the position alone, so a caller does not step over half an entry.
    EXPECT_EQ(p, t2);
    EXPECT_EQ(kl_bc_line_of(t2, t2 + 1, 100), 1u);
}

TEST(Bytecode, LineTableEncoding) {
    struct {
        // Both numbers are distances from the previous point, not absolute offsets or lines.
        kl_uint_t bc, line;
        std::vector<uint8_t> enc;
    } cases[] = {
        {5, 1, bytes({0x25})},
        {3, 7, bytes({0x83, 0x07})},           // many lines over few bytes: two-byte entry
        {16, 7, bytes({0x70, 0x60, 0x20})},          // more than 15 bytes: one-byte entries
        {40, 2, bytes({0x1F, 0x49})},          // 31 bytes without lines, then 9 bytes and 2 lines
        {0, 5, bytes({0x60, 0x40})},
        {2, 3000, bytes({0xF2, 0xFF, 0xB0, 0xB9})},  // 2047 lines, then 953
    };
    for (auto &c : cases) {
        uint8_t buf[64];
        // One-byte entries hold up to 31 bytes and 3 lines, two-byte entries up to 15 bytes and
        // 2047 lines. For 16 and 7 the byte count rules out the long form, so the lines are split
        // 3, 3 and 1 over 0x70 0x60 0x20, with all 16 bytes in the first.
        size_t n = kl_bc_line_put(buf, c.bc, c.line);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.enc) << c.bc << "/" << c.line;
        EXPECT_EQ(kl_bc_line_put(nullptr, c.bc, c.line), n);
    }
}

TEST(Bytecode, LineTableRoundTrip) {
    rng_t r{4242};
    for (int round = 0; round < 300; round++) {
        // Random increasing (offset, line) points as the emitter records them.
        std::vector<std::pair<kl_uint_t, kl_uint_t>> pts;
        std::vector<uint8_t> table;
        kl_uint_t off = 0, line = 1;
        int n = 1 + (int)(r.next() % 30);
        for (int i = 0; i < n; i++) {
            kl_uint_t db = (r.next() & 3) ? r.next() % 20 : r.next() % 300;
            // The line always advances by at least one, while the byte distance may be zero.
            // Several points can therefore share an offset, and the last of them must win.
            kl_uint_t dl = 1 + ((r.next() & 3) ? r.next() % 4 : r.next() % 5000);
            uint8_t buf[256];
            size_t k = kl_bc_line_put(buf, db, dl);
            table.insert(table.end(), buf, buf + k);
            off += db;
            line += dl;
            // The point is stored after both additions, because the new line starts at the offset
            // the entry leads to.
            pts.push_back({off, line});
        }
        const uint8_t *t = table.data(), *end = t + table.size();
        kl_uint_t expect = 1;
        size_t next = 0;
        // Offsets rise one at a time, so the expected line comes from a single forward pass over
        // the points. The three extra offsets check that the last line holds beyond the table.
        for (kl_uint_t x = 0; x <= off + 3; x++) {
            while (next < pts.size() && pts[next].first <= x) expect = pts[next++].second;
            ASSERT_EQ(kl_bc_line_of(t, end, x), expect) << "round " << round << " offset " << x;
        }
    }
}

TEST(Bytecode, DecodeInstructions) {
    struct {
        std::vector<uint8_t> enc;
        uint8_t base;
        // For grouped opcodes the operand lies in the opcode itself. Small integers subtract a
        // further 16, so 0x70 is -16 and 0xAF is 63 - 16 = 47.
        kl_int_t arg;
        uint8_t byte_arg;
        // Counted from the start of the instruction: the label's end plus its offset. In
        // UNWIND_JUMP the trailing byte comes after the label and does not count, so the target is
        // 2 - 4 = -2 although the instruction is three bytes long.
        kl_int_t target;
    } cases[] = {
        {bytes({0x70}), KL_BC_LOAD_CONST_SMALL_INT_MULTI, -16, 0, 0},
        {bytes({0xAF}), KL_BC_LOAD_CONST_SMALL_INT_MULTI, 47, 0, 0},
        {bytes({0xB5}), KL_BC_LOAD_FAST_MULTI, 5, 0, 0},
        {bytes({0xCF}), KL_BC_STORE_FAST_MULTI, 15, 0, 0},
        {bytes({0xD2}), KL_BC_UNARY_OP_MULTI, 2, 0, 0},
        {bytes({0xF9}), KL_BC_BINARY_OP_MULTI, 34, 0, 0},
        {bytes({0x22, 0x80, 0x40}), KL_BC_LOAD_CONST_SMALL_INT, 64, 0, 0},
        {bytes({0x24, 0x81, 0x00}), KL_BC_LOAD_FAST_N, 128, 0, 0},
        {bytes({0x20, 0x02, 0x03}), KL_BC_MAKE_CLOSURE, 2, 3, 0},
        {bytes({0x42, 0x40}), KL_BC_JUMP, 0, 0, 2},
        {bytes({0x42, 0x3E}), KL_BC_JUMP, -2, 0, 0},
        {bytes({0x44, 0xBE, 0x7F}), KL_BC_POP_JUMP_IF_FALSE, -66, 0, -63},
        {bytes({0x4B, 0x05}), KL_BC_FOR_ITER, 5, 0, 7},
        {bytes({0x49, 0x80, 0x02}), KL_BC_SETUP_FINALLY, 256, 0, 259},
        {bytes({0x40, 0x3C, 0x82}), KL_BC_UNWIND_JUMP, -4, 0x82, -2},
        {bytes({0x63}), KL_BC_RETURN_VALUE, 0, 0, 0},
        {bytes({0x00}), 0x00, 0, 0, 0},
    };
    for (auto &c : cases) {
        kl_bc_insn_t in;
        // A byte that names no instruction, such as 0x00, still decodes as one byte with itself as
        // base. Callers that care have to ask kl_bc_is_insn.
        ASSERT_TRUE(kl_bc_decode_checked(c.enc.data(), c.enc.data() + c.enc.size(), &in));
        EXPECT_EQ(in.base, c.base);
        EXPECT_EQ(in.len, c.enc.size());
        EXPECT_EQ(in.arg, c.arg) << std::hex << (int)c.enc[0];
        EXPECT_EQ(in.byte_arg, c.byte_arg);
        EXPECT_EQ(in.target, c.target) << std::hex << (int)c.enc[0];
        kl_bc_insn_t plain;
        kl_bc_decode(c.enc.data(), &plain);
        EXPECT_EQ(plain.len, in.len);
        EXPECT_EQ(plain.arg, in.arg);
    }
}

TEST(Bytecode, DecodeCutInstructions) {
    // Every instruction, with random operands, decodes within its bytes and
    // refuses any shorter input.
    rng_t r{99};
    // All 256 byte values are tried, including those that name no instruction.
    for (int op = 0; op < 256; op++) {
        for (int k = 0; k < 20; k++) {
            uint8_t buf[32];
            size_t n = 1;
            buf[0] = (uint8_t)op;
            switch (kl_bc_opinfo((uint8_t)op).format) {
                case KL_BCF_Q: case KL_BCF_U: case KL_BCF_C: case KL_BCF_F:
                    n += kl_bc_put_uint(buf + n, r.bits() >> 30);
                    break;
                case KL_BCF_F_B:
                    n += kl_bc_put_uint(buf + n, r.bits() >> 30);
                    buf[n++] = (uint8_t)r.next();
                    break;
                // Subtracting 1 << 20 makes small draws negative, so both signs of the operand
                // appear.
                case KL_BCF_I: n += kl_bc_put_sint(buf + n, (kl_int_t)(r.bits() >> 20) - (1 << 20)); break;
                case KL_BCF_SL: case KL_BCF_UL: case KL_BCF_SL_B: {
                    size_t form = 1 + (r.next() & 1);
                    // Only lengths are checked here, so the unsigned writer can fill in signed
                    // labels as well. Offsets below 100 fit both forms, which means the write
                    // can't fail whichever is picked.
                    kl_bc_put_ulabel(buf + n, (kl_int_t)(r.next() % 100), form);
                    n += form;
                    if (kl_bc_opinfo((uint8_t)op).format == KL_BCF_SL_B) buf[n++] = (uint8_t)r.next();
                    break;
                }
                default: break;
            }
            kl_bc_insn_t in;
            ASSERT_TRUE(kl_bc_decode_checked(buf, buf + n, &in)) << op;
            ASSERT_EQ(in.len, n) << op;
            // The cut at zero is included, so even the opcode byte may not be read without a
            // check.
            for (size_t cut = 0; cut < n; cut++) ASSERT_FALSE(kl_bc_decode_checked(buf, buf + cut, &in)) << op;
        }
    }
}

// Code records: the marker that tells them from bare bytecode, and which
// proto-functions can become functions.
TEST(CodeRec, ProtoResolve) {
    kl_code_rec_t rec{};
    rec.kind = KL_CODE_RESERVED;
    kl_proto_info_t info;
    EXPECT_TRUE(kl_proto_is_code_rec(&rec));
    EXPECT_FALSE(kl_proto_resolve(&rec, &info));  // never filled

    uint8_t bc[] = {0x00, 0x02, 0x07, 0x51, 0x63};
    // The child entry merely points back at the same bytecode. The test compares the table's
    // address and never looks inside it.
    const void *kids[1] = {bc};
    // Setting the bytecode is what turns a reserved record into a usable one. The generator flag
    // is picked out of the scope flags, and the other flag passed along does not disturb it.
    kl_code_rec_set_bytecode(&rec, bc, kids, KL_SCOPE_GENERATOR | KL_SCOPE_VARARGS);
    EXPECT_EQ(rec.kind, KL_CODE_BYTECODE);
    EXPECT_EQ(rec.is_generator, 1);
    ASSERT_TRUE(kl_proto_resolve(&rec, &info));
    EXPECT_EQ(info.kind, KL_CODE_BYTECODE);
    EXPECT_EQ(info.code, bc);
    EXPECT_EQ(info.children, kids);
    EXPECT_EQ(info.is_generator, 1);

    // Bare bytecode: no children; the generator flag comes from the signature.
    EXPECT_FALSE(kl_proto_is_code_rec(bc));
    ASSERT_TRUE(kl_proto_resolve(bc, &info));
    EXPECT_EQ(info.kind, KL_CODE_BYTECODE);
    EXPECT_EQ(info.children, nullptr);
    EXPECT_EQ(info.is_generator, 0);
    // The first byte asks for a continuation, and the second has the 0x40 bit that marks a
    // generator. With no record to ask, resolving has to read it from there.
    uint8_t gen[] = {0x80, 0x40, 0x02, 0x07, 0x51, 0x67};
    ASSERT_TRUE(kl_proto_resolve(gen, &info));
    EXPECT_EQ(info.is_generator, 1);

    // The same record is filled again. Its generator flag was 1 from the bytecode above, so
    // passing no flags must clear it.
    kl_code_rec_set_native(&rec, KL_CODE_VIPER, bc, nullptr, 0);
    ASSERT_TRUE(kl_proto_resolve(&rec, &info));
    EXPECT_EQ(info.kind, KL_CODE_VIPER);
    EXPECT_EQ(info.is_generator, 0);
    // Assembler code from a compiled file is never run as bytecode.
    kl_code_rec_set_native(&rec, KL_CODE_ASM, bc, nullptr, 0);
    EXPECT_FALSE(kl_proto_resolve(&rec, &info));
}

TEST(CodeRec, NewRecordIsReserved) {
    kl_code_rec_t *rec = kl_code_rec_new();
    // This has to be an ASSERT, because the checks below dereference the record.
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(kl_proto_is_code_rec(rec));
    // A new record is already recognised as one, but until it is filled its reserved kind keeps it
    // from resolving to a function, as the previous test shows.
    EXPECT_EQ(rec->kind, KL_CODE_RESERVED);
    EXPECT_EQ(rec->is_generator, 0);
    EXPECT_EQ(rec->fun_data, nullptr);
    EXPECT_EQ(rec->children, nullptr);
}
