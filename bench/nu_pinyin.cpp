// Pinyin engine: the legal syllables of a six-digit 9-key input (4096 letter
// combinations checked against the built-in dictionary; the limit is 1 ms),
// for the digits that keep the most prefixes alive and for a spread of
// others, and a candidate search. The engine uses no heap.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "bench/nu_bench.h"
#include "toolkit/widgets/nu_pinyin.h"

int main() {
    nu_ime_pinyin_index_t ix;
    if (!nu_ime_pinyin_build_index(nu_ime_pinyin_def_dict, &ix)) return 1;
    static char out[4096][NU_IME_PINYIN_K9_MAX + 1];
    for (const char *digits : {"999999", "946464", "742648", "234567", "248264"}) {
        int found = 0;
        double t = bench_best_ms(200, [&] { found = nu_ime_pinyin_k9_combinations(nu_ime_pinyin_def_dict, &ix, digits, out, 4096); });
        printf("K9 %s: %d legal, %.4f ms (limit 1 ms)\n", digits, found, t);
    }
    uint16_t n = 0;
    volatile const char *sink = nullptr;
    double t = bench_best_ms(50, [&] {
        for (int i = 0; i < 10000; i++) sink = nu_ime_pinyin_search(nu_ime_pinyin_def_dict, &ix, "zhuang", &n);
    });
    (void)sink;
    printf("search of zhuang: %.3f us\n", t * 1e3 / 10000);
    return 0;
}
