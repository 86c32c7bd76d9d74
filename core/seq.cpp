// Helpers shared by the sequence types: the polymorphic iterator, slices and
// their normalisation, repetition, slice extraction, lexicographic
// comparison, index and count, and the chain of containers being printed.
#include <cstring>
#include "core/containers.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/iter.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"

// ---------------------------------------------------------------------------
// Polymorphic iterator

kl_value_t kl_polyiter_next(kl_value_t iter) { return kl_ptr<kl_polyiter_t>(iter)->next(iter); }

KL_TYPE(kl_type_polyiter, KLQ_iterator, KL_TF_ITER_NEXT, (iternext, kl_polyiter_next));

// A non-null buf is used as the iterator's storage, so it must be large enough for a kl_polyiter_t
// and outlive every use of the returned value; with null the iterator is allocated. The type's
// single iternext slot forwards to the next stored here, which lets one type serve many kinds of
// sequence.
kl_value_t kl_polyiter_open(void *buf, kl_iternext_fn next, kl_value_t seq) {
    kl_polyiter_t *it = buf != nullptr ? static_cast<kl_polyiter_t *>(buf) : kl_new<kl_polyiter_t>();
    it->base.type = &kl_type_polyiter;
    it->next = next;
    it->seq = seq;
    it->pos = 0;
    return kl_obj(it);
}

// ---------------------------------------------------------------------------
// Slices

kl_value_t kl_slice_make(kl_value_t start, kl_value_t stop, kl_value_t step) {
    kl_slice_t *s = kl_ptr<kl_slice_t>(kl_new_instance(sizeof(kl_slice_t), &kl_type_slice));
    s->start = start;
    s->stop = stop;
    s->step = step;
    return kl_obj(s);
}

// A start or stop made relative to the length and clamped to [lo, hi].
static kl_int_t kl_slice_bound(kl_value_t v, kl_int_t length, kl_int_t lo, kl_int_t hi) {
    kl_int_t i = kl_is_small(v) ? kl_small_get(v) : kl_value_to_int(v);
    // The length is added only once, so the result may still be negative: with length 5, -2
    // becomes 3, while -9 becomes -4 and is then raised to lo.
    if (i < 0) i += length;
    if (i < lo) return lo;
    if (i > hi) return hi;
    return i;
}

// Resolves omitted fields and clamps the bounds, but does not order them: start may lie past stop,
// which kl_seq_fast_slice settles afterwards. A zero step throws before out is written.
void kl_slice_indices(kl_value_t slice, size_t length, kl_bound_slice_t *out) {
    const kl_slice_t *s = kl_ptr<kl_slice_t>(slice);
    kl_int_t len = (kl_int_t)length;
    kl_int_t step = 1;
    if (s->step != KL_NONE) {
        step = kl_is_small(s->step) ? kl_small_get(s->step) : kl_value_to_int(s->step);
        if (step == 0) kl_throw_value_error(KL_MSG("slice step cannot be zero"));
    }
    out->step = step;
    if (step > 0) {
        out->start = s->start == KL_NONE ? 0 : kl_slice_bound(s->start, len, 0, len);
        out->stop = s->stop == KL_NONE ? len : kl_slice_bound(s->stop, len, 0, len);
    } else {
        // Walking backwards, -1 stands for the position before the first item, so both bounds are
        // clamped to [-1, len - 1]. With length 5 and step -1, omitted bounds give start 4 and
        // stop -1, whereas an explicit stop of -1 is made relative first and becomes 4.
        out->start = s->start == KL_NONE ? len - 1 : kl_slice_bound(s->start, len, -1, len - 1);
        out->stop = s->stop == KL_NONE ? -1 : kl_slice_bound(s->stop, len, -1, len - 1);
    }
}

static void kl_slice_print(const kl_printer_t *p, kl_value_t v, int kind) {
    const kl_slice_t *s = kl_ptr<kl_slice_t>(v);
    kl_print_text(p, "slice(");
    kl_value_print(p, s->start, KL_PRINT_REPR);
    kl_print_text(p, ", ");
    kl_value_print(p, s->stop, KL_PRINT_REPR);
    kl_print_text(p, ", ");
    kl_value_print(p, s->step, KL_PRINT_REPR);
    kl_print_text(p, ")");
}

KL_TYPE(kl_type_slice, KLQ_slice, 0, (construct, kl_slice_construct), (print, kl_slice_print),
        (attribute, kl_slice_attr));

// ---------------------------------------------------------------------------
// Sequence operations

void kl_seq_repeat(const void *source, size_t item_size, size_t count, size_t times, void *dest) {
    // The caller provides item_size * count * times bytes at dest, not overlapping source, since
    // memcpy is used.
    size_t chunk = item_size * count;
    uint8_t *d = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < times; i++, d += chunk) memcpy(d, source, chunk);
}

// Returns true only for step 1, when the result is the single contiguous run [start, stop) and can
// be copied as a block. Empty slices are normalised here too, so the caller need not handle
// crossed bounds.
bool kl_seq_fast_slice(size_t length, kl_value_t slice, kl_bound_slice_t *out) {
    kl_slice_indices(slice, length, out);
    if (out->step < 0) {
        // The stop becomes inclusive-from-below: start = stop - 1 is empty.
        out->stop++;
        // For a negative step, start + 1 is the one form of an empty range: start 1 and stop 3
        // become 1 and 2. A full reversal of 5 items becomes start 4 and stop 0, both included.
        if (out->stop > out->start) out->stop = out->start + 1;
    } else if (out->start > out->stop) {
        out->stop = out->start;
    }
    return out->step == 1;
}

// Expects bounds already adjusted by kl_seq_fast_slice. Taken straight from kl_slice_indices, a
// negative step would still have an exclusive stop and the count could come out too high.
kl_value_t kl_seq_extract_slice(const kl_value_t *items, const kl_bound_slice_t *s) {
    size_t n = 0;
    if (s->step > 0) {
        // Rounds up so that a partial last stride still yields an item: 0 to 5 by 2 gives (5 + 1)
        // / 2 = 3, positions 0, 2 and 4.
        if (s->stop > s->start) n = (size_t)((s->stop - s->start + s->step - 1) / s->step);
    } else if (s->stop <= s->start) {
        // The stop is inclusive here, hence the + 1: from 4 down to 0 by -2 gives 4 / 2 + 1 = 3
        // items.
        n = (size_t)((s->start - s->stop) / -s->step + 1);
    }
    kl_value_t res = kl_list_new(n);
    kl_value_t *out = kl_ptr<kl_list_rec_t>(res)->items;
    kl_int_t pos = s->start;
    for (size_t i = 0; i < n; i++, pos += s->step) out[i] = items[pos];
    return res;
}

// Equal prefixes: the lengths decide (op already turned into ==, > or >=).
static bool kl_seq_cmp_lengths(int op, size_t a_len, size_t b_len) {
    if (op == KL_BIN_EQ) return a_len == b_len;
    if (a_len == b_len) return op == KL_BIN_GE;
    return a_len > b_len;
}

// Orders by unsigned byte value, then by length. Less-than forms swap the operands, so "ab" <
// "abc" is answered as "abc" > "ab": the two shared bytes match and 3 > 2 decides.
bool kl_seq_cmp_bytes(int op, const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
    if (op == KL_BIN_EQ && a_len != b_len) return false;
    if (op == KL_BIN_LT || op == KL_BIN_LE) {
        const uint8_t *t = a; a = b; b = t;
        size_t tl = a_len; a_len = b_len; b_len = tl;
        op = op == KL_BIN_LT ? KL_BIN_GT : KL_BIN_GE;
    }
    size_t n = a_len < b_len ? a_len : b_len;
    // With an empty side memcmp is skipped, so its pointer may be null.
    int d = n == 0 ? 0 : memcmp(a, b, n);
    if (op == KL_BIN_EQ) return d == 0;
    if (d != 0) return d > 0;
    return kl_seq_cmp_lengths(op, a_len, b_len);
}

// The first unequal pair decides the whole comparison; lengths matter only when no such pair is
// found. [1, 5] < [1, 7] is swapped, passes over the equal 1s and returns 7 > 5.
bool kl_seq_cmp_objs(int op, const kl_value_t *a, size_t a_len, const kl_value_t *b, size_t b_len) {
    if (op == KL_BIN_EQ && a_len != b_len) return false;
    // A container that holds itself would recurse without end.
    kl_cstack_check();
    if (op == KL_BIN_LT || op == KL_BIN_LE) {
        const kl_value_t *t = a; a = b; b = t;
        size_t tl = a_len; a_len = b_len; b_len = tl;
        op = op == KL_BIN_LT ? KL_BIN_GT : KL_BIN_GE;
    }
    size_t n = a_len < b_len ? a_len : b_len;
    for (size_t i = 0; i < n; i++) {
        // An item's comparison may run code that changes a list: its old
        // array stays valid (a replaced array is left to the collector), but
        // slots a deletion cleared in place read as null and end the walk.
        if (a[i] == KL_NULL || b[i] == KL_NULL) break;
        // Two small ints need no dispatch (the same answer as the operator).
        if (kl_is_small(a[i]) && kl_is_small(b[i]) && (op == KL_BIN_GT || op == KL_BIN_GE || op == KL_BIN_EQ)) {
            if (a[i] == b[i]) continue;
            if (op == KL_BIN_EQ) return false;
            return op == KL_BIN_GT ? kl_small_get(a[i]) > kl_small_get(b[i]) : kl_small_get(a[i]) >= kl_small_get(b[i]);
        }
        if (kl_values_equal(a[i], b[i])) continue;
        if (op == KL_BIN_EQ) return false;
        // Any result other than KL_TRUE counts as false, even a truthy one.
        return kl_apply_binary(op, a[i], b[i]) == KL_TRUE;
    }
    return kl_seq_cmp_lengths(op, a_len, b_len);
}

// args[0] is the sequence itself, args[1] the value sought, and args[2] and args[3] the optional
// bounds. The index returned counts from the beginning of items, not from start; an empty range
// throws like a missing value.
kl_value_t kl_seq_index_obj(const kl_value_t *items, size_t len, size_t n_args, const kl_value_t *args) {
    const kl_type_t *type = kl_type_of(args[0]);
    size_t start = 0, stop = len;
    if (n_args >= 3) start = kl_value_index(type, len, args[2], true);
    if (n_args >= 4) stop = kl_value_index(type, len, args[3], true);
    for (size_t i = start; i < stop; i++) {
        if (kl_values_equal(items[i], args[1])) return kl_small((kl_int_t)i);
    }
    kl_throw_value_error(KL_MSG("object not in sequence"));
}

kl_value_t kl_seq_count_obj(const kl_value_t *items, size_t len, kl_value_t value) {
    kl_int_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (kl_values_equal(items[i], value)) n++;
    }
    return kl_small(n);
}

// ---------------------------------------------------------------------------
// Containers being printed

constinit static thread_local kl_print_frame_t *kl_printing = nullptr;

// Runs when an exception unwinds past a printing container, so that the chain does not keep a
// frame whose storage is gone. The cast needs hook to be the first member of kl_print_frame_t.
static void kl_print_unwound(kl_unwind_hook_t *hook) {
    kl_printing = reinterpret_cast<kl_print_frame_t *>(hook)->outer;
}

// False means the container is already being printed further out; nothing was linked then, so
// kl_print_leave must follow only a true result. The frame belongs to the caller and must stay
// alive until that call.
bool kl_print_enter(kl_print_frame_t *frame, kl_value_t container) {
    for (kl_print_frame_t *f = kl_printing; f != nullptr; f = f->outer) {
        if (f->container == container) return false;
    }
    // Deep nesting without a cycle still ends with an error, not a crash.
    kl_cstack_check();
    frame->depth = kl_printing != nullptr ? kl_printing->depth + 1 : 1;
    // Both checks that can throw come before the hook is pushed and the frame linked, so a failure
    // leaves the chain as it was.
    if (frame->depth > KL_PRINT_DEPTH_MAX) kl_throw_msg(&kl_type_RuntimeError, "maximum recursion depth exceeded");
    frame->outer = kl_printing;
    frame->container = container;
    kl_unwind_hook_push(&frame->hook, kl_print_unwound);
    kl_printing = frame;
    return true;
}

// Frames must be left in the reverse order of entry, as this pops the newest hook and makes the
// frame's outer one current. A container appearing twice side by side is therefore no cycle.
void kl_print_leave(kl_print_frame_t *frame) {
    kl_unwind_hook_pop(false);
    kl_printing = frame->outer;
}

// Only JSON treats a cycle as an error; for other kinds this returns without printing, and the
// caller carries on.
void kl_print_cycle(int kind) {
    if (kind == KL_PRINT_JSON) kl_throw_value_error(KL_MSG("circular reference"));
}

// With the JSON kind, p must point to the start of a kl_json_print_t, since the separators are
// read from there.
const char *kl_print_item_sep(const kl_printer_t *p, int kind) {
    return kind == KL_PRINT_JSON ? reinterpret_cast<const kl_json_print_t *>(p)->item_sep : ", ";
}
const char *kl_print_key_sep(const kl_printer_t *p, int kind) {
    return kind == KL_PRINT_JSON ? reinterpret_cast<const kl_json_print_t *>(p)->key_sep : ": ";
}

void kl_print_items(const kl_printer_t *p, const kl_value_t *items, size_t n, int kind) {
    // Items inside a container print in repr form even when the container was asked for another
    // non-JSON form; JSON is passed down so that nested values keep its rules and separators.
    int item_kind = kind == KL_PRINT_JSON ? KL_PRINT_JSON : KL_PRINT_REPR;
    const char *sep = kl_print_item_sep(p, kind);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) kl_print_text(p, sep);
        kl_value_print(p, items[i], item_kind);
    }
}
