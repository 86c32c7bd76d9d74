// Encoders and decoders of the bytecode's var-ints, prelude, line-number
// table and instructions.
//
// Each decoder is written once as a template over a Checked flag: the checked
// instance never reads at or past the given end and reports a truncated or
// over-long encoding, the plain instance trusts its input and is what the
// virtual machine runs on.
#include "bytecode.h"

namespace {

// Reads one byte; false at the end in checked mode.
template <bool Checked>
inline bool next_byte(const uint8_t **pp, const uint8_t *end, uint8_t *b) {
    if (Checked && *pp >= end) return false;
    *b = *(*pp)++;
    return true;
}

template <bool Checked>
bool get_uint(const uint8_t **pp, const uint8_t *end, kl_uint_t *out) {
    const uint8_t *p = *pp;
    kl_uint_t v = 0;
    size_t n = 0;
    uint8_t b;
    do {
        if (!next_byte<Checked>(&p, end, &b)) return false;
        // Ten groups hold 64 bits; the first of ten may only carry one bit.
        if (Checked && (++n > KL_BC_UINT_MAX_LEN || (v >> 57) != 0)) return false;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *pp = p;
    *out = v;
    return true;
}

template <bool Checked>
bool get_sint(const uint8_t **pp, const uint8_t *end, kl_int_t *out) {
    const uint8_t *p = *pp;
    if (Checked && p >= end) return false;
    kl_uint_t v = (*p & 0x40) ? ~(kl_uint_t)0 : 0;
    size_t n = 0;
    uint8_t b;
    do {
        if (!next_byte<Checked>(&p, end, &b)) return false;
        if (Checked && ++n > KL_BC_UINT_MAX_LEN) return false;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *pp = p;
    *out = (kl_int_t)v;
    return true;
}

// Adds the bits of field to *dst at shift, dropping bits beyond 64.
inline void add_bits(kl_uint_t *dst, kl_uint_t field, unsigned shift) {
    if (shift < 64) *dst |= field << shift;
}

// Continuation bytes past this many would only add bits beyond 64.
constexpr unsigned SIG_MAX_MORE = 30;

template <bool Checked>
bool get_signature(const uint8_t **pp, const uint8_t *end, kl_bc_sig_t *sig) {
    const uint8_t *p = *pp;
    uint8_t z;
    if (!next_byte<Checked>(&p, end, &z)) return false;
    kl_uint_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, F = 0, A = z & 3, K = 0, D = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        if (!next_byte<Checked>(&p, end, &z)) return false;
        if (Checked && n >= SIG_MAX_MORE) return false;
        add_bits(&F, (z >> 6) & 1, n);
        add_bits(&S, (z >> 4) & 3, 4 + 2 * n);
        add_bits(&K, (z >> 3) & 1, n);
        add_bits(&A, (z >> 2) & 1, 2 + n);
        add_bits(&E, (z >> 1) & 1, 1 + n);
        add_bits(&D, z & 1, n);
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    *pp = p;
    return true;
}

template <bool Checked>
bool get_size(const uint8_t **pp, const uint8_t *end, kl_uint_t *n_info, kl_uint_t *n_cell) {
    const uint8_t *p = *pp;
    kl_uint_t I = 0, C = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        if (!next_byte<Checked>(&p, end, &z)) return false;
        if (Checked && n >= KL_BC_SIZE_MAX_LEN) return false;
        add_bits(&I, (z >> 1) & 0x3F, 6 * n);
        add_bits(&C, z & 1, n);
        n++;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
    *pp = p;
    return true;
}

template <bool Checked>
bool read_prelude(const uint8_t *code, const uint8_t *end, kl_bc_prelude_t *out) {
    const uint8_t *p = code;
    if constexpr (Checked) {
        if (!get_signature<Checked>(&p, end, &out->sig)) return false;
    } else {
        kl_bc_get_signature(&p, &out->sig);
    }
    if (!get_size<Checked>(&p, end, &out->n_info, &out->n_cell)) return false;
    if (Checked) {
        size_t room = (size_t)(end - p);
        if (out->n_info > room || out->n_cell > room - out->n_info) return false;
    }
    out->code_info = p;
    out->cells = p + out->n_info;
    out->insns = out->cells + out->n_cell;
    const uint8_t *info_end = out->cells;
    if (!get_uint<Checked>(&p, info_end, &out->name)) return false;
    kl_uint_t n_names = out->sig.n_pos_args + out->sig.n_kwonly_args;
    if (Checked && (n_names < out->sig.n_pos_args || n_names > (kl_uint_t)(info_end - p))) return false;
    for (kl_uint_t i = 0; i < n_names; i++) {
        kl_uint_t skip;
        if (!get_uint<Checked>(&p, info_end, &skip)) return false;
    }
    out->line_info = p;
    return true;
}

template <bool Checked>
bool get_label(const uint8_t **pp, const uint8_t *end, bool is_signed, kl_int_t *out) {
    const uint8_t *p = *pp;
    if (Checked && (p >= end || ((p[0] & 0x80) && end - p < 2))) return false;
    *out = is_signed ? kl_bc_get_slabel(&p) : kl_bc_get_ulabel(&p);
    *pp = p;
    return true;
}

template <bool Checked>
bool decode(const uint8_t *ip, const uint8_t *end, kl_bc_insn_t *out) {
    if (Checked && ip >= end) return false;
    uint8_t op = *ip;
    const kl_bc_opinfo_t &info = kl_bc_opinfo(op);
    const uint8_t *p = ip + 1;
    out->op = op;
    out->base = info.first;
    out->format = info.format;
    out->byte_arg = 0;
    out->arg = 0;
    out->target = 0;
    kl_uint_t u = 0;
    bool ok = true;
    switch (info.format) {
        case KL_BCF_NONE:
            if (info.first == KL_BC_LOAD_CONST_SMALL_INT_MULTI)
                out->arg = (kl_int_t)op - KL_BC_SMALL_INT_BIAS;
            else
                out->arg = (kl_int_t)op - info.first;
            break;
        case KL_BCF_Q:
        case KL_BCF_U:
        case KL_BCF_C:
        case KL_BCF_F:
            ok = get_uint<Checked>(&p, end, &u);
            out->arg = (kl_int_t)u;
            break;
        case KL_BCF_F_B:
            ok = get_uint<Checked>(&p, end, &u) && next_byte<Checked>(&p, end, &out->byte_arg);
            out->arg = (kl_int_t)u;
            break;
        case KL_BCF_I:
            ok = get_sint<Checked>(&p, end, &out->arg);
            break;
        case KL_BCF_SL:
        case KL_BCF_UL:
            ok = get_label<Checked>(&p, end, info.format == KL_BCF_SL, &out->arg);
            out->target = (p - ip) + out->arg;
            break;
        case KL_BCF_SL_B:
            ok = get_label<Checked>(&p, end, true, &out->arg);
            out->target = (p - ip) + out->arg;
            ok = ok && next_byte<Checked>(&p, end, &out->byte_arg);
            break;
        default:  // no instruction: one byte
            break;
    }
    out->len = (size_t)(p - ip);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Var-ints

bool kl_bc_get_uint_checked(const uint8_t **pp, const uint8_t *end, kl_uint_t *out) {
    return get_uint<true>(pp, end, out);
}

bool kl_bc_get_sint_checked(const uint8_t **pp, const uint8_t *end, kl_int_t *out) {
    return get_sint<true>(pp, end, out);
}

// ---------------------------------------------------------------------------
// Prelude

size_t kl_bc_put_signature(uint8_t *out, const kl_bc_sig_t *sig) {
    kl_uint_t S = sig->n_state ? sig->n_state - 1 : 0, E = sig->n_exc_stack, F = sig->scope_flags,
              A = sig->n_pos_args, K = sig->n_kwonly_args, D = sig->n_def_pos_args;
    size_t n = 0;
    uint8_t z = (uint8_t)(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    while (S | E | F | K | A | D) {
        if (out) out[n] = z | 0x80;
        n++;
        z = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) |
                      (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        K >>= 1;
        A >>= 1;
        D >>= 1;
    }
    if (out) out[n] = z;
    return n + 1;
}

size_t kl_bc_put_size(uint8_t *out, kl_uint_t n_info, kl_uint_t n_cell) {
    size_t n = 0;
    for (;;) {
        uint8_t z = (uint8_t)(((n_info & 0x3F) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        bool more = (n_info | n_cell) != 0;
        if (out) out[n] = z | (more ? 0x80 : 0);
        n++;
        if (!more) return n;
    }
}

namespace {

// The fields of a signature's continuation byte, each bit moved to a 9-bit
// lane of its own: F, K, D, A, E and the low and high bit of S at bits 0, 9,
// 18, 27, 36, 45 and 54. Continuation byte n adds its entry times 1 << n,
// which puts every field's bit n in place at once.
constexpr unsigned SIG_LANE = 9;
struct sig_spread_t {
    uint64_t lanes[128];
    constexpr sig_spread_t() : lanes() {
        for (unsigned b = 0; b < 128; b++) {
            const unsigned bits[7] = {(b >> 6) & 1, (b >> 3) & 1, b & 1,       (b >> 2) & 1,
                                      (b >> 1) & 1, (b >> 4) & 1, (b >> 5) & 1};
            for (unsigned f = 0; f < 7; f++) lanes[b] |= (uint64_t)bits[f] << (f * SIG_LANE);
        }
    }
};
constexpr sig_spread_t sig_spread;

inline uint64_t sig_lane(uint64_t lanes, unsigned f) { return (lanes >> (f * SIG_LANE)) & ((1u << SIG_LANE) - 1); }

// Bit i of x (x below 1 << 9) at bit 2i.
inline uint64_t sig_spread_even(uint64_t x) {
    x = (x | (x << 8)) & 0x00FF00FFu;
    x = (x | (x << 4)) & 0x0F0F0F0Fu;
    x = (x | (x << 2)) & 0x33333333u;
    return (x | (x << 1)) & 0x55555555u;
}

void __attribute__((noinline)) get_signature_wide(const uint8_t **pp, kl_bc_sig_t *sig) {
    get_signature<false>(pp, nullptr, sig);
}

}  // namespace

void kl_bc_get_signature_long(const uint8_t **pp, kl_bc_sig_t *sig) {
    const uint8_t *p = *pp;
    if (!(p[1] & 0x80)) {
        // One continuation byte (x F SS K A E D), the form of nearly every
        // signature that does not fit one byte: its bits read in place.
        const unsigned z0 = p[0], z1 = p[1];
        sig->n_state = (((z0 >> 3) & 0xF) | ((z1 >> 4) & 3) << 4) + 1;
        sig->n_exc_stack = ((z0 >> 2) & 1) | ((z1 >> 1) & 1) << 1;
        sig->scope_flags = (z1 >> 6) & 1;
        sig->n_pos_args = (z0 & 3) | ((z1 >> 2) & 1) << 2;
        sig->n_kwonly_args = (z1 >> 3) & 1;
        sig->n_def_pos_args = z1 & 1;
        *pp = p + 2;
        return;
    }
    const uint8_t z0 = *p++;
    uint64_t lanes = 0, bit = 1;
    for (uint8_t z = z0; z & 0x80; bit <<= 1) {
        // Signatures of real functions take a few continuation bytes; one
        // whose fields outgrow the lanes takes the bit-by-bit decoder.
        if (bit == (uint64_t)1 << SIG_LANE) {
            get_signature_wide(pp, sig);
            return;
        }
        z = *p++;
        lanes += sig_spread.lanes[z & 0x7F] * bit;
    }
    kl_uint_t S = (z0 >> 3) & 0xF;
    // Most frames need fewer than 16 words: S then has no bits in the lanes.
    if (lanes >> (5 * SIG_LANE)) S |= sig_spread_even(sig_lane(lanes, 5)) << 4 | sig_spread_even(sig_lane(lanes, 6)) << 5;
    sig->n_state = S + 1;
    sig->n_exc_stack = ((z0 >> 2) & 1) | sig_lane(lanes, 4) << 1;
    sig->scope_flags = sig_lane(lanes, 0);
    sig->n_pos_args = (z0 & 3) | sig_lane(lanes, 3) << 2;
    sig->n_kwonly_args = sig_lane(lanes, 1);
    sig->n_def_pos_args = sig_lane(lanes, 2);
    *pp = p;
}

bool kl_bc_get_signature_checked(const uint8_t **pp, const uint8_t *end, kl_bc_sig_t *sig) {
    return get_signature<true>(pp, end, sig);
}

void kl_bc_get_size_long(const uint8_t **pp, kl_uint_t *n_info, kl_uint_t *n_cell) {
    get_size<false>(pp, nullptr, n_info, n_cell);
}

bool kl_bc_get_size_checked(const uint8_t **pp, const uint8_t *end, kl_uint_t *n_info, kl_uint_t *n_cell) {
    return get_size<true>(pp, end, n_info, n_cell);
}

void kl_bc_read_prelude(const uint8_t *code, kl_bc_prelude_t *out) { read_prelude<false>(code, nullptr, out); }

bool kl_bc_read_prelude_checked(const uint8_t *code, size_t len, kl_bc_prelude_t *out) {
    return read_prelude<true>(code, code + len, out);
}

kl_uint_t kl_bc_arg_name(const kl_bc_prelude_t *pre, size_t i) {
    const uint8_t *p = pre->code_info;
    kl_bc_get_uint(&p);  // the function's name
    for (size_t k = 0; k < i; k++) kl_bc_get_uint(&p);
    return kl_bc_get_uint(&p);
}

// ---------------------------------------------------------------------------
// Line-number table

size_t kl_bc_line_step(uint8_t *out, kl_uint_t *bc, kl_uint_t *line) {
    kl_uint_t b = *bc, l = *line;
    if (b == 0 && l == 0) return 0;
    if (l < 7 || b > 15) {
        // One byte: up to 31 bytes, and up to 3 lines once the bytes fit.
        kl_uint_t bb = b < 31 ? b : 31;
        kl_uint_t ll = b <= 31 ? (l < 3 ? l : 3) : 0;
        if (out) out[0] = (uint8_t)(bb | (ll << 5));
        *bc = b - bb;
        *line = l - ll;
        return 1;
    }
    // Two bytes: all (at most 15) bytes and up to 2047 lines.
    kl_uint_t ll = l < 2047 ? l : 2047;
    if (out) {
        out[0] = (uint8_t)(0x80 | ((ll >> 4) & 0x70) | b);
        out[1] = (uint8_t)(ll & 0xFF);
    }
    *bc = 0;
    *line = l - ll;
    return 2;
}

size_t kl_bc_line_put(uint8_t *out, kl_uint_t bc, kl_uint_t line) {
    size_t n = 0, k;
    while ((k = kl_bc_line_step(out ? out + n : nullptr, &bc, &line)) != 0) n += k;
    return n;
}

bool kl_bc_line_next(const uint8_t **pp, const uint8_t *end, kl_bc_line_entry_t *entry) {
    const uint8_t *p = *pp;
    if (p >= end) return false;
    uint8_t b0 = p[0];
    if (!(b0 & 0x80)) {
        entry->bc = b0 & 0x1F;
        entry->line = b0 >> 5;
        *pp = p + 1;
        return true;
    }
    if (end - p < 2) return false;
    entry->bc = b0 & 0x0F;
    entry->line = ((kl_uint_t)(b0 & 0x70) << 4) | p[1];
    *pp = p + 2;
    return true;
}

kl_uint_t kl_bc_line_of(const uint8_t *table, const uint8_t *end, kl_uint_t offset) {
    kl_uint_t line = 1;
    kl_bc_line_entry_t e;
    while (kl_bc_line_next(&table, end, &e)) {
        if (offset < e.bc) break;
        offset -= e.bc;
        line += e.line;
    }
    return line;
}

// ---------------------------------------------------------------------------
// Instructions

void kl_bc_decode(const uint8_t *ip, kl_bc_insn_t *out) { decode<false>(ip, nullptr, out); }

bool kl_bc_decode_checked(const uint8_t *ip, const uint8_t *end, kl_bc_insn_t *out) {
    return decode<true>(ip, end, out);
}
