// The pinyin input method on a 320x240 default-theme screen: the sixth
// 9-key digit (its 4096 letter combinations checked against the built-in
// dictionary, the legal list, the row and the text area updated; the limit
// is 1 ms) with and without the refresh that shows it, a 26-key letter with
// its refresh, and the heap a keyboard with its input method, text area and
// candidate bar takes. The engine's own step is timed alone in the same run
// as the reference.
#include <cstdio>
#include <cstring>
#include "bench/nu_bench.h"
#include "toolkit/widgets/nu_ime_pinyin.h"
#include "toolkit/widgets/nu_keyboard.h"
#include "toolkit/widgets/nu_textarea.h"

static const int W = 320, H = 240;

static void flush_cb(nu_display_t *disp, const nu_area_t *, uint8_t *) { nu_display_flush_ready(disp); }

static size_t heap_used() {
    kl_heap_info_t info;
    kl_heap_stats(&info);
    return info.used;
}

// A key of the keyboard, as its press reports it.
static void key(nu_obj_t *kb, const char *txt) {
    const nu_buttonmatrix_t *m = reinterpret_cast<const nu_buttonmatrix_t *>(kb);
    for (uint32_t i = 0; i < m->btn_cnt; i++) {
        if (strcmp(nu_buttonmatrix_get_button_text(kb, i), txt) != 0) continue;
        nu_buttonmatrix_set_selected_button(kb, i);
        nu_obj_send_event(kb, NU_EVENT_VALUE_CHANGED, &i);
        return;
    }
}

int main() {
    NU_BENCH_RUNTIME_INIT(16u << 20);
    nu_init();
    nu_display_t *d = nu_bench_display_mode(W, H, H / 10, NU_DISPLAY_RENDER_MODE_PARTIAL, flush_cb);
    nu_refr_now(d);

    // The least free heap in which a keyboard with its input method, text
    // area and candidate bar can be made and drawn.
    size_t need = nu_bench_heap_need([&] {
        nu_obj_t *t = nu_textarea_create(d->act_scr);
        nu_obj_t *k = nu_keyboard_create(d->act_scr);
        nu_keyboard_set_textarea(k, t);
        nu_ime_pinyin_pinyin_set_keyboard(nu_ime_pinyin_create(d->act_scr), k);
        nu_refr_now(d);
        nu_obj_clean(d->act_scr);
    });
    size_t before = heap_used();
    nu_obj_t *ta = nu_textarea_create(d->act_scr);
    nu_obj_set_size(ta, 300, 40);
    nu_obj_t *kb = nu_keyboard_create(d->act_scr);
    nu_keyboard_set_textarea(kb, ta);
    nu_obj_t *ime = nu_ime_pinyin_create(d->act_scr);
    nu_ime_pinyin_pinyin_set_keyboard(ime, kb);
    nu_refr_now(d);
    size_t with_ime = heap_used() - before;

    nu_ime_pinyin_pinyin_set_mode(ime, NU_IME_PINYIN_MODE_K9);
    nu_ime_pinyin_index_t ix;
    nu_ime_pinyin_build_index(nu_ime_pinyin_def_dict, &ix);
    static char out[512][NU_IME_PINYIN_K9_MAX + 1];
    const nu_ime_pinyin_t *rec = reinterpret_cast<const nu_ime_pinyin_t *>(ime);
    size_t peak = 0;
    static const char *const groups[8] = {"abc ", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};
    // 999999: every digit of four letters, 4096 combinations; 946464 keeps
    // syllables alive to the end.
    for (const char *digits : {"999999", "946464"}) {
        auto sixth = [&](bool refresh) {
            double best = 1e300;
            for (int r = 0; r < 50; r++) {
                key(kb, NU_SYMBOL_NEW_LINE);
                nu_textarea_set_text(ta, "");
                for (int i = 0; i < 5; i++) key(kb, groups[digits[i] - '2']);
                if (refresh) nu_refr_now(d);
                double t0 = bench_now_ms();
                key(kb, groups[digits[5] - '2']);
                if (refresh) nu_refr_now(d);
                double t = bench_now_ms() - t0;
                if (t < best) best = t;
                size_t now = heap_used() - before;
                if (now > peak) peak = now;
            }
            return best;
        };
        double k9 = sixth(false), k9_refr = sixth(true);
        unsigned legal = rec->k9_legal_py_count, shown = rec->ta_count;
        double engine =
            bench_best_ms(50, [&] { nu_ime_pinyin_k9_combinations(nu_ime_pinyin_def_dict, &ix, digits, out, 512); });
        printf("K9 sixth digit of %s (%u digits kept, %u legal): %.4f ms, %.4f ms with its refresh (limit 1 ms); "
               "engine alone %.4f ms (ratio %.2f)\n",
               digits, shown, legal, k9, k9_refr, engine, k9 / engine);
    }

    // 26 keys: the letter g after "zhon" with its refresh.
    key(kb, NU_SYMBOL_KEYBOARD);
    double k26 = 1e300;
    for (int r = 0; r < 50; r++) {
        key(kb, NU_SYMBOL_NEW_LINE);
        nu_textarea_set_text(ta, "");
        for (const char *l : {"z", "h", "o", "n"}) key(kb, l);
        nu_refr_now(d);
        double t0 = bench_now_ms();
        key(kb, "g");
        nu_refr_now(d);
        double t = bench_now_ms() - t0;
        if (t < k26) k26 = t;
    }

    printf("K26 letter with its refresh: %.4f ms\n", k26);
    printf("heap: keyboard, input method, text area and candidate bar %zu bytes (made and drawn in %zu bytes of "
           "free heap); peak while typing %zu bytes\n",
           with_ime, need, peak);
    return 0;
}
