// GIF widget playing a 320 x 240 animation of full-size frames on the tick:
// each frame's decode into the widget's canvas, and the refresh that draws
// and flushes it, against a quarter of the 33 ms frame period; and the heap
// the playing widget holds against 5 x w x h plus its record. The animation
// is written here by a small LZW encoder: smooth gradients with a little
// noise, a new 256-colour picture every frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include "bench/nu_bench.h"
#include "toolkit/core/nu_theme.h"
#include "toolkit/core/nu_timer.h"
#include "toolkit/widgets/nu_gif_widget.h"

static const int W = 320, H = 240, FRAMES = 12, DELAY_CS = 3;

// Variable-width LZW codes packed from the least significant bit.
struct bit_writer_t {
    std::string out;
    uint32_t acc = 0, n = 0;
    void put(uint32_t code, uint32_t bits) {
        acc |= code << n;
        n += bits;
        while (n >= 8) out += (char)(acc & 0xFF), acc >>= 8, n -= 8;
    }
    void flush() {
        if (n > 0) out += (char)(acc & 0xFF);
        acc = n = 0;
    }
};

// GIF image data of 8-bit indices: the LZW code stream in sub-blocks.
static std::string lzw_blocks(const std::vector<uint8_t> &idx) {
    const uint32_t clear = 256, eoi = 257;
    std::unordered_map<uint32_t, uint32_t> dict;
    uint32_t next = 258, bits = 9;
    bit_writer_t w;
    w.put(clear, bits);
    uint32_t cur = idx[0];
    for (size_t i = 1; i < idx.size(); i++) {
        uint32_t key = cur << 8 | idx[i];
        auto it = dict.find(key);
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        w.put(cur, bits);
        if (next < 4096) {
            dict[key] = next++;
            if (next > (1u << bits) && bits < 12) bits++;
        } else {
            w.put(clear, bits);
            dict.clear();
            next = 258, bits = 9;
        }
        cur = idx[i];
    }
    w.put(cur, bits);
    w.put(eoi, bits);
    w.flush();
    std::string s(1, '\x08');
    for (size_t i = 0; i < w.out.size(); i += 255) {
        size_t n = w.out.size() - i < 255 ? w.out.size() - i : 255;
        s += (char)n;
        s.append(w.out, i, n);
    }
    return s + '\0';
}

static void put16(std::string &s, uint32_t v) { s += (char)(v & 0xFF), s += (char)(v >> 8); }

static std::string make_gif() {
    std::string g = "GIF89a";
    put16(g, W), put16(g, H);
    g += '\xF7', g += '\0', g += '\0';    // a global table of 256 colours
    for (int i = 0; i < 256; i++) g += (char)i, g += (char)(255 - i), g += (char)((i * 7) & 0xFF);
    g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);    // loop for ever
    uint32_t seed = 1;
    std::vector<uint8_t> idx(W * H);
    for (int f = 0; f < FRAMES; f++) {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                seed = seed * 1103515245 + 12345;
                idx[y * W + x] = (uint8_t)((x + 6 * f) / 2 + y / 3 + ((seed >> 16) & 3));
            }
        g += std::string("\x21\xF9\x04\x04", 4), put16(g, DELAY_CS), g += '\0', g += '\0';
        g += '\x2C', put16(g, 0), put16(g, 0), put16(g, W), put16(g, H), g += '\0';
        g += lzw_blocks(idx);
    }
    return g + '\x3B';
}

static void flush_cb(nu_display_t *disp, const nu_area_t *, uint8_t *) { nu_display_flush_ready(disp); }

static size_t heap_used() {
    kl_port_collect_garbage();
    kl_heap_info_t info;
    kl_heap_stats(&info);
    return info.used;
}

int main() {
    NU_BENCH_RUNTIME_INIT(16777216);
    nu_init();
    std::string file = make_gif();
    nu_display_t *d = nu_display_create(W, H);
    nu_display_set_color_format(d, NU_COLOR_FORMAT_XRGB8888);
    static uint8_t frame[W * H * 4];
    nu_display_set_buffers(d, frame, NULL, sizeof frame, NU_DISPLAY_RENDER_MODE_DIRECT);
    nu_display_set_flush_cb(d, flush_cb);
    nu_refr_now(d);
    nu_image_dsc_t src = {};
    src.header.magic = NU_IMAGE_HEADER_MAGIC;
    src.header.cf = NU_COLOR_FORMAT_RAW_ALPHA;
    src.data = reinterpret_cast<const uint8_t *>(file.data());
    src.data_size = (uint32_t)file.size();

    size_t before = heap_used();
    nu_obj_t *g = nu_gif_create(d->act_scr);
    nu_gif_set_src(g, &src);
    nu_refr_now(d);
    size_t playing = heap_used() - before;

    // Frame by frame on the tick: the widget's timer decodes the frame, then
    // the refresh draws and flushes it. The first loop warms the caches.
    std::vector<double> times;
    uint64_t last_hash = 0;
    int changes = 0;
    for (int f = 0; f < 5 * FRAMES; f++) {
        nu_tick_inc(DELAY_CS * 10);
        double t0 = bench_now_ms();
        nu_timer_handler();
        nu_refr_now(d);
        if (f >= FRAMES) times.push_back(bench_now_ms() - t0);
        const nu_gif_t *rec = reinterpret_cast<const nu_gif_t *>(g);
        uint64_t h = 0;
        for (uint32_t i = 0; i < rec->imgdsc.data_size; i += 64) h = h * 31 + rec->imgdsc.data[i];
        changes += h != last_hash;
        last_hash = h;
    }
    if (changes != 5 * FRAMES) abort();    // every step showed a new frame
    if (reinterpret_cast<nu_gif_t *>(g)->gif == nullptr) abort();    // still playing
    // The median and the 90th percentile: a loaded machine stretches a few.
    std::sort(times.begin(), times.end());
    printf("GIF widget %dx%d, %zu frames (decode, render, redraw): best %.2f ms, median %.2f ms, 90%% %.2f ms "
           "(limit %.2f ms, a quarter of 33 ms)\n",
           W, H, times.size(), times[0], times[times.size() / 2], times[times.size() * 9 / 10], 33.0 / 4);
    printf("heap of the playing widget: %zu bytes; 5 x w x h + record = %zu bytes (%.2fx)\n", playing,
           (size_t)5 * W * H + sizeof(nu_gif_t), (double)playing / (5.0 * W * H + sizeof(nu_gif_t)));
    return 0;
}
