// Symbol encoders: a full version-40 QR symbol (2331 bytes at level MEDIUM,
// all eight masks scored) against the 33 ms frame period, and Code 128 texts
// of 10, 100 and 1000 mixed characters as time per character (the search
// should stay linear). Reports the best of several rounds and the heap left.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/widgets/nu_code128.h"
#include "toolkit/widgets/nu_qr.h"

int main() {
    NU_BENCH_RUNTIME_INIT(8388608);
    nu_init();
    std::mt19937 rng(1);
    std::vector<uint8_t> data(NU_QR_BUFFER_LEN_MAX), scratch(NU_QR_BUFFER_LEN_MAX), symbol(NU_QR_BUFFER_LEN_MAX);
    for (auto &b : data) b = (uint8_t)rng();
    double qr = bench_best_ms(10, [&] {
        memcpy(scratch.data(), data.data(), 2331);
        if (!nu_qr_encode_bytes(scratch.data(), 2331, symbol.data(), NU_QR_ECC_MEDIUM, 40, 40, -1, true)) abort();
    });
    printf("QR 2331 bytes, version 40, eight masks: %.2f ms (%.0f%% of a 33 ms period)\n", qr, qr / 33 * 100);

    const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.";
    double per_char[7];
    int k = 0;
    for (int len : {10, 100, 200, 300, 500, 700, 1000}) {
        std::string text;
        for (int i = 0; i < len; i++) text += alphabet[rng() % (sizeof alphabet - 1)];
        size_t cap = nu_barcode_code128_max_width(text.c_str());
        std::vector<uint8_t> out(cap);
        int reps = 20000 / len;
        double t = bench_best_ms(7, [&] {
            for (int r = 0; r < reps; r++) {
                if (!nu_barcode_code128_encode(text.c_str(), out.data(), cap)) abort();
            }
        });
        per_char[k++] = t * 1e3 / reps / len;
        // The peak heap of one encoding (outside the timed work: finding it
        // fills the heap many times).
        size_t need = nu_bench_heap_need([&] { nu_barcode_code128_encode(text.c_str(), out.data(), cap); });
        printf("Code 128, %4d characters: %.3f us per character, peak heap %zu bytes (%.1f a character)\n", len,
               per_char[k - 1], need, (double)need / len);
    }
    double lo = per_char[0], hi = per_char[0];
    for (double p : per_char) lo = p < lo ? p : lo, hi = p > hi ? p : hi;
    printf("Code 128 spread of time per character: %.2fx (limit 2x)\n", hi / lo);
    kl_port_collect_garbage();
    kl_heap_info_t before, after;
    kl_heap_stats(&before);
    std::string text(1000, 'x');
    std::vector<uint8_t> out(nu_barcode_code128_max_width(text.c_str()));
    nu_barcode_code128_encode(text.c_str(), out.data(), out.size());
    kl_port_collect_garbage();
    kl_heap_stats(&after);
    printf("heap left by an encoding after a collection: %zd bytes (the encoder frees its blocks)\n",
           (ssize_t)(after.used - before.used));
    return 0;
}
