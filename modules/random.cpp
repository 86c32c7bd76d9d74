// The random module: a small, fast pseudo-random generator (not for
// cryptographic use) and the drawing functions built on it. One generator
// state serves the whole process.
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "port/vfs.h"

#include <cstring>

namespace {

// Each draw reads and changes all of pad, n, d and dat, so together they determine the rest of the
// sequence.
struct kl_random_state_t {
    uint32_t pad, n, d;
    uint8_t dat;
    bool seeded;        // seeded from the host once at first import
};

constinit kl_random_state_t kl_rng = {};

// k must lie in 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t kl_rotl32(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

// Advances the state by one step and returns 32 mixed bits. The statement order is part of the
// sequence: t comes from the old state, while dat and the result use the new d and pad. Sums and
// products wrap modulo 2^32. The | 2 keeps n from becoming zero.
uint32_t kl_random_draw() {
    kl_random_state_t *s = &kl_rng;
    uint32_t t = s->pad + s->dat + s->d * s->n;
    s->d ^= kl_rotl32(t, 2);
    s->pad = kl_rotl32(t, 3);
    s->n = s->pad | 2;
    s->dat ^= (uint8_t)(s->d >> 8) ^ (uint8_t)s->pad ^ 1;
    return s->pad ^ (s->pad >> 18) ^ (s->d << 5) ^ ((uint32_t)s->dat << 1);
}

// Resets n, d and dat along with pad, so that equal seeds give equal sequences whatever was drawn
// before.
void kl_random_set_seed(uint32_t pad) {
    kl_rng.pad = pad;
    kl_rng.n = 69;
    kl_rng.d = 233;
    kl_rng.dat = 0;
}

// All ones up to the top bit of m (m >= 1).
inline uint64_t kl_random_mask(uint64_t m) { return ~(uint64_t)0 >> __builtin_clzll(m); }

// A value in [0, m), 1 <= m < 2^32: masked draws until one is below m.
uint32_t kl_random_below32(uint32_t m) {
    // For m = 10 the mask is 15, and draws of 10 to 15 are thrown away. A remainder would favour
    // small values; this keeps each value equally likely. As m has the mask's top bit set, at
    // least half of the masked values are accepted.
    uint32_t mask = (uint32_t)kl_random_mask(m), r;
    do r = kl_random_draw() & mask;
    while (r >= m);
    return r;
}

// The same for any 64-bit m >= 2^32: two draws per try, the first high.
uint64_t kl_random_below64(uint64_t m) {
    uint64_t mask = kl_random_mask(m), r;
    do {
        // Drawing the high half in its own statement fixes the order of the two draws, which a
        // single expression would leave open.
        uint64_t hi = kl_random_draw();
        r = ((hi << 32) | kl_random_draw()) & mask;
    } while (r >= m);
    return r;
}

bool kl_random_is_int(kl_value_t v) { return kl_is_int_value(v); }

// A value in [0, m) for a positive int m of any size.
kl_value_t kl_random_below(kl_value_t m) {
    if (kl_is_small(m)) {
        // m must be positive: a zero would reach __builtin_clzll in the mask, where its result is
        // undefined.
        uint64_t w = (uint64_t)kl_small_get(m);
        return w < ((uint64_t)1 << 32) ? kl_small(kl_random_below32((uint32_t)w)) : kl_int_from_uword(kl_random_below64(w));
    }
    const kl_bigint_t *z = &kl_ptr<kl_int_obj_t>(m)->big;
    if (z->len <= 4) {
        uint64_t w = 0;
        // Up to four 16-bit digits fit in 64 bits. They are joined from the most significant down:
        // digits 5 and 1, lowest first, give 1 * 65536 + 5 = 65541.
        for (size_t i = z->len; i-- > 0;) w = (w << 16) | z->dig[i];
        return kl_int_from_uword(kl_random_below64(w));
    }
    // Wider than a word: little-endian draws with the top one masked to the
    // bit length of m.
    size_t bits = (z->len - 1) * 16 + (32 - (size_t)__builtin_clz((unsigned)z->dig[z->len - 1]));
    // Rounds up to whole 32-bit draws. Five digits with a top digit of 1 make 65 bits, so three
    // words, and the top mask keeps one bit.
    size_t words = (bits + 31) / 32;
    uint32_t top_mask = (uint32_t)(~(uint64_t)0 >> (64 - (bits - (words - 1) * 32)));
    uint32_t *buf = static_cast<uint32_t *>(kl_mem_alloc(words * 4));
    kl_value_t r;
    do {
        for (size_t i = words; i-- > 0;) buf[i] = kl_random_draw();
        // Holds the candidate to the bit length of m, so that on average fewer than two tries are
        // needed.
        buf[words - 1] &= top_mask;
        r = kl_int_big_from_bytes(false, words * 4, reinterpret_cast<uint8_t *>(buf));
    } while (kl_apply_binary(KL_BIN_LT, r, m) != KL_TRUE);
    kl_mem_release(buf);
    return r;
}

[[noreturn]] void kl_random_refuse() { kl_throw_value_error(nullptr); }

void kl_random_need_int(kl_value_t v) {
    if (!kl_random_is_int(v)) kl_throw_type_mismatch(v);
}

inline bool kl_int_positive(kl_value_t v) { return kl_apply_binary(KL_BIN_GT, v, kl_small(0)) == KL_TRUE; }

// start + step * below(count) for ints of any size; count must be positive.
kl_value_t kl_random_pick(kl_value_t start, kl_value_t step, kl_value_t count) {
    // An empty range ends here, before anything is drawn, so a refused call leaves the generator's
    // state alone.
    if (!kl_int_positive(count)) kl_random_refuse();
    kl_value_t r = kl_random_below(count);
    if (step != kl_small(1)) r = kl_apply_binary(KL_BIN_MUL, r, step);
    return kl_apply_binary(KL_BIN_ADD, start, r);
}

}  // namespace

static kl_value_t kl_random_seed(size_t n, const kl_value_t *args) {
    // The count is tested first because kl_random_init passes a null args.
    if (n == 0 || args[0] == KL_NONE) {
        uint64_t bytes;
        kl_port_random_fill(sizeof bytes, &bytes);
        kl_random_set_seed((uint32_t)bytes);
    } else {
        kl_random_need_int(args[0]);
        // Only the low 32 bits of the wrapped value become the seed.
        kl_random_set_seed((uint32_t)kl_value_to_int_wrap(args[0]));
    }
    return KL_NONE;
}

static kl_value_t kl_random_init() {
    // The flag makes later calls do nothing, so running the initialiser again does not disturb a
    // sequence that a script has seeded itself.
    if (!kl_rng.seeded) {
        kl_random_seed(0, nullptr);
        kl_rng.seeded = true;
    }
    return KL_NONE;
}

static kl_value_t kl_random_getrandbits(kl_value_t k_arg) {
    kl_int_t k = kl_value_to_int(k_arg);
    if (k < 0 || k > 32) kl_throw_value_error(KL_MSG("bits must be 32 or less"));
    // Zero bits must be answered here, as the mask below would shift a 64-bit value by 64, which
    // is undefined. For k = 8 the shift is 56 and the mask 0xFF.
    if (k == 0) return kl_small(0);
    return kl_small(kl_random_draw() & (uint32_t)(~(uint64_t)0 >> (64 - k)));
}

static double kl_random_double() {
    // Twenty bits here and 32 from the next draw fill the 52 fraction bits of a double. With the
    // exponent bits of 1.0 the value lies in [1, 2), and subtracting 1 moves it to [0, 1).
    uint64_t hi = kl_random_draw() & 0xFFFFF;
    uint64_t bits = 0x3FF0000000000000ull | hi << 32 | kl_random_draw();
    double d;
    memcpy(&d, &bits, sizeof d);
    return d - 1.0;
}

static kl_value_t kl_random_random() { return kl_float_box(kl_random_double()); }

static kl_value_t kl_random_uniform(kl_value_t a_arg, kl_value_t b_arg) {
    double a = kl_value_to_double(a_arg), b = kl_value_to_double(b_arg);
    // Also works with b below a. Rounding can make the result equal b even though the factor stays
    // below 1.
    return kl_float_box(a + (b - a) * kl_random_double());
}

static kl_value_t kl_random_randrange(size_t n, const kl_value_t *args) {
    // Checks each argument before any draw is made.
    for (size_t i = 0; i < n; i++) kl_random_need_int(args[i]);
    kl_value_t start = n == 1 ? kl_small(0) : args[0];
    kl_value_t stop = n == 1 ? args[0] : args[1];
    kl_value_t step = n == 3 ? args[2] : kl_small(1);
    // Small ints with a width below 2^32 (the usual case) need no objects.
    if (kl_is_small(start) && kl_is_small(stop) && step == kl_small(1)) {
        kl_int_t a = kl_small_get(start), b = kl_small_get(stop);
        // Refusing an empty range first also guarantees the width of at least 1 that
        // kl_random_below32 needs.
        if (a >= b) kl_random_refuse();
        if ((kl_uint_t)(b - a) < ((kl_uint_t)1 << 32)) return kl_small(a + (kl_int_t)kl_random_below32((uint32_t)(b - a)));
    }
    kl_value_t width = kl_apply_binary(KL_BIN_SUB, stop, start);
    if (n < 3) return kl_random_pick(start, step, width);
    bool up = kl_int_positive(step);
    // A zero step has to be caught before the floor division by it.
    if (!up && step == kl_small(0)) kl_random_refuse();
    // Floor division gives the truncated count whenever that count is
    // positive, and a non-positive one otherwise.
    kl_value_t adjust = kl_apply_binary(KL_BIN_ADD, step, kl_small(up ? -1 : 1));
    // randrange(0, 10, 3) has width 10 and adjust 2, so 12 // 3 = 4 values: 0, 3, 6, 9. Downwards,
    // randrange(10, 0, -3) gives -12 // -3 = 4 as well: 10, 7, 4, 1.
    kl_value_t count = kl_apply_binary(KL_BIN_FLOORDIV, kl_apply_binary(KL_BIN_ADD, width, adjust), step);
    return kl_random_pick(start, step, count);
}

static kl_value_t kl_random_randint(kl_value_t a, kl_value_t b) {
    kl_random_need_int(a);
    kl_random_need_int(b);
    if (kl_is_small(a) && kl_is_small(b)) {
        kl_int_t lo = kl_small_get(a), hi = kl_small_get(b);
        if (hi < lo) kl_random_refuse();
        // Both ends count, hence the + 1: randint(1, 6) draws below 6 and adds 1. The strict
        // comparison keeps that + 1 from wrapping to zero in 32 bits.
        if ((kl_uint_t)(hi - lo) < ~(uint32_t)0) return kl_small(lo + (kl_int_t)kl_random_below32((uint32_t)(hi - lo) + 1));
    }
    return kl_random_pick(a, kl_small(1), kl_apply_binary(KL_BIN_ADD, kl_apply_binary(KL_BIN_SUB, b, a), kl_small(1)));
}

static kl_value_t kl_random_choice(kl_value_t seq) {
    kl_value_t len = kl_builtins_len(seq);
    // An empty sequence raises IndexError here, since kl_random_below needs a positive bound.
    if (!kl_int_positive(len)) kl_throw(kl_exc_make(&kl_type_IndexError));
    return kl_value_subscript(seq, kl_random_below(len), KL_MARK);
}

static KL_CFUNC_VAR(kl_random_seed_obj, 0, 1, kl_random_seed);
static KL_CFUNC_0(kl_random_init_obj, kl_random_init);
static KL_CFUNC_1(kl_random_getrandbits_obj, kl_random_getrandbits);
static KL_CFUNC_0(kl_random_random_obj, kl_random_random);
static KL_CFUNC_2(kl_random_uniform_obj, kl_random_uniform);
// The limits of 1 to 3 arguments are what let kl_random_randrange treat any count but 1 as having
// both start and stop.
static KL_CFUNC_VAR(kl_random_randrange_obj, 1, 3, kl_random_randrange);
static KL_CFUNC_2(kl_random_randint_obj, kl_random_randint);
static KL_CFUNC_1(kl_random_choice_obj, kl_random_choice);

static constinit const kl_hashmap_slot_t kl_module_random_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_random)},
    KL_MEMBER(KLQ___init__, kl_random_init_obj),
    KL_MEMBER(KLQ_getrandbits, kl_random_getrandbits_obj),
    KL_MEMBER(KLQ_seed, kl_random_seed_obj),
    KL_MEMBER(KLQ_randrange, kl_random_randrange_obj),
    KL_MEMBER(KLQ_randint, kl_random_randint_obj),
    KL_MEMBER(KLQ_choice, kl_random_choice_obj),
    KL_MEMBER(KLQ_random, kl_random_random_obj),
    KL_MEMBER(KLQ_uniform, kl_random_uniform_obj),
};
extern const kl_module_t kl_module_random;
KL_MODULE(kl_module_random, kl_module_random_table);
