// Fuzz target: DeflateIO over any input must give data or raise OSError
// (EINVAL), EOFError or MemoryError, without a crash, an overrun or a hang;
// once refused it stays refused, and after the end it gives nothing more.
// The first byte picks the format (bits 0-1), the window bits (bits 2-5:
// 0, or 5 to 15) and whether the source can seek (bit 6: a BytesIO, else
// a stream that gives one byte per read); the second the read size.
#include <cstdint>
#include <cstdio>
#include "core/exc.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/stream.h"
#include "tests/fuzz/fuzz_runtime.h"

extern const kl_type_t kl_type_DeflateIO;

namespace {

constexpr size_t kHeapSize = 8u << 20;
kl_qstr_t g_name;

// A non-seekable source: one byte per read from a fixed buffer.
struct trickle_t {
    kl_objhead_t base;
    const uint8_t *data;
    size_t len, pos;
};

kl_uint_t trickle_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    trickle_t *t = kl_ptr<trickle_t>(obj);
    if (t->pos == t->len || size == 0) return 0;
    *static_cast<uint8_t *>(buf) = t->data[t->pos++];
    return 1;
}

const kl_stream_ops_t trickle_ops = {trickle_read, nullptr, nullptr, 0};
KL_TYPE(trickle_type, KLQ_IOBase, 0, (protocol, &trickle_ops));

// Reads until the end; false when refused.
bool drain(kl_value_t d, uint8_t *buf, size_t step, kl_value_t *exc) {
    const kl_stream_ops_t *ops = kl_stream_ops_of(d, KL_STREAM_NEED_READ);
    kl_guard_t g;
    if (kl_guard_push(&g) == 0) {
        for (;;) {
            int err = 0;
            kl_uint_t n = ops->read(d, buf, step, &err);
            if (n == KL_STREAM_ERROR) {
                if (err != KL_EINVAL) __builtin_trap();
                kl_guard_pop();
                *exc = KL_NULL;
                return false;
            }
            if (n > step) __builtin_trap();
            if (n == 0) break;
        }
        kl_guard_pop();
        return true;
    }
    *exc = g.value;
    return false;
}

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    if (size < 2) return;
    unsigned format = data[0] & 3, wbits = (data[0] >> 2) & 15;
    if (wbits != 0 && wbits < 5) wbits += 5;
    size_t step = 1 + data[1] % 97 * (data[1] & 0x80 ? 700 : 1);
    kl_guard_t g;
    if (kl_guard_push(&g) != 0) __builtin_trap();    // set-up raises nothing
    kl_value_t src;
    if (data[0] & 0x40) {
        kl_value_t bytes = kl_bytes_make(reinterpret_cast<const char *>(data + 2), size - 2);
        src = KL_TYPE_SLOT(&kl_type_BytesIO, construct)(&kl_type_BytesIO, 1, 0, &bytes);
    } else {
        src = kl_new_instance(sizeof(trickle_t), &trickle_type);
        trickle_t *t = kl_ptr<trickle_t>(src);
        t->data = data + 2;
        t->len = size - 2;
        t->pos = 0;
    }
    kl_value_t args[3] = {src, kl_small(format), kl_small(wbits)};
    kl_value_t d = KL_TYPE_SLOT(&kl_type_DeflateIO, construct)(&kl_type_DeflateIO, 3, 0, args);
    uint8_t *buf = static_cast<uint8_t *>(kl_mem_alloc(step));
    kl_guard_pop();
    kl_value_t exc;
    bool ok = drain(d, buf, step, &exc);
    if (!ok && exc != KL_NULL) {
        const kl_type_t *t = kl_ptr<kl_objhead_t>(exc)->type;
        if (t != &kl_type_OSError && t != &kl_type_EOFError && t != &kl_type_MemoryError) {
            fprintf(stderr, "unexpected exception: %s\n", kl_qstr_text(t->name));
            __builtin_trap();
        }
    }
    // A second pass: nothing more after the end, EINVAL after a refusal.
    int err = 0;
    kl_uint_t n = kl_stream_ops_of(d, KL_STREAM_NEED_READ)->read(d, buf, step, &err);
    if (ok ? n != 0 : (n != KL_STREAM_ERROR || err != KL_EINVAL)) __builtin_trap();
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
