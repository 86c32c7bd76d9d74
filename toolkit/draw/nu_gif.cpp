// GIF89a frames: one heap block holds the record, the canvas and the frame
// of colour indices; each frame's LZW codes are decoded straight into the
// index buffer at their screen positions. Every read is bounded (the memory
// form knows its byte count), every code is checked against the table, and
// rendering and disposal stay inside the logical screen.
#include "toolkit/draw/nu_gif.h"
#include "toolkit/draw/nu_image_decoder.h"
#include "toolkit/core/nu_state.h"
#include <string.h>

// Parses a GIF and yields one frame per call. A failed read or seek sets a flag that sticks, so
// parsers can read several fields and check once. The canvas holds the picture as it was before
// the current frame: nu_gf_GIF_get_frame first settles the last frame into it, then decodes the
// next one into the index buffer, and nu_gf_GIF_render_frame paints those indices over a buffer
// the caller supplies. The calls run open, then get frame and render in turn, then close.
static bool gif_read(gf_GIF *g, void *buf, uint32_t n) {
    if (g->failed) return false;
    if (g->is_file) {
        uint32_t br = 0;
        if (nu_fs_file_read(&g->fd, buf, n, &br) != NU_FS_RES_OK || br != n) g->failed = 1;
    } else if (n > g->data_size - g->f_rw_p) {
        // More bytes were asked for than remain: at position 98 of 100, 2 succeed and 3 fail. The
        // subtraction cannot wrap because reads and seeks keep f_rw_p within data_size.
        g->failed = 1;
    } else {
        memcpy(buf, g->data + g->f_rw_p, n);
        g->f_rw_p += n;
    }
    if (g->failed) memset(buf, 0, n);
    return !g->failed;
}

static uint8_t gif_byte(gf_GIF *g) {
    // Preset because gif_read leaves the buffer alone once an earlier read has failed.
    uint8_t b = 0;
    gif_read(g, &b, 1);
    return b;
}

static uint16_t gif_u16(gf_GIF *g) {
    uint8_t b[2] = {0, 0};
    gif_read(g, b, 2);
    return (uint16_t)(b[0] | b[1] << 8);
}

static uint32_t gif_tell(gf_GIF *g) {
    if (!g->is_file) return g->f_rw_p;
    uint32_t pos = 0;
    if (nu_fs_file_tell(&g->fd, &pos) != NU_FS_RES_OK) g->failed = 1;
    return pos;
}

static void gif_seek_to(gf_GIF *g, uint32_t pos) {
    if (g->is_file) {
        if (nu_fs_file_seek(&g->fd, pos, NU_FS_SEEK_SET) != NU_FS_RES_OK) g->failed = 1;
    } else if (pos > g->data_size) {
        g->failed = 1;
    } else {
        g->f_rw_p = pos;
    }
}

static void gif_skip(gf_GIF *g, uint32_t n) { gif_seek_to(g, gif_tell(g) + n); }

// Starts at a length byte and hops over that many bytes until a length of zero. A failed read also
// gives zero, so truncated input ends the loop.
static void skip_sub_blocks(gf_GIF *g) {
    for (uint8_t size = gif_byte(g); size != 0 && !g->failed; size = gif_byte(g)) gif_skip(g, size);
}

static void read_palette(gf_GIF *g, gf_Palette *pal, uint32_t flags) {
    pal->size = 1 << ((flags & 7) + 1);
    // Indices past the declared size then come out black, not in a colour left by an earlier
    // frame's palette.
    memset(pal->colors, 0, sizeof pal->colors);
    gif_read(g, pal->colors, (uint32_t)pal->size * 3);
}

// Takes over an opened file: on failure it is closed here, on success the returned record holds it
// until nu_gf_GIF_close_gif.
static gf_GIF *gif_open(gf_GIF *rec) {
    uint8_t sig[6];
    gf_GIF *gif = NULL;
    if (gif_read(rec, sig, 6) && memcmp(sig, "GIF89a", 6) == 0) {
        rec->width = gif_u16(rec);
        rec->height = gif_u16(rec);
        uint8_t flags = gif_byte(rec);
        rec->bgindex = gif_byte(rec);
        gif_byte(rec);
        uint64_t pixels = (uint64_t)rec->width * rec->height;
        if (!rec->failed && (flags & 0x80) && pixels > 0) {
            // Five bytes a pixel, four for the canvas and one for the index. A 100 by 50 screen
            // adds 25000 bytes to the record, with the indices 20000 bytes after the canvas start.
            gif = static_cast<gf_GIF *>(nu_image_try_malloc(sizeof(gf_GIF) + 5 * pixels));
        }
        if (gif != NULL) {
            memcpy(gif, rec, sizeof *gif);
            gif->depth = ((flags >> 4) & 7) + 1;
            gif->canvas = reinterpret_cast<uint8_t *>(gif + 1);
            gif->frame = gif->canvas + 4 * pixels;
            read_palette(gif, &gif->gct, flags);
            gif->palette = &gif->gct;
            memset(gif->frame, gif->bgindex, pixels);
            const uint8_t *c = &gif->gct.colors[gif->bgindex * 3];
            for (uint64_t i = 0; i < pixels; i++) {
                uint8_t *p = gif->canvas + 4 * i;
                p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0xFF;
            }
            gif->anim_start = (int32_t)gif_tell(gif);
            gif->loop_count = -1;
            if (gif->failed) {
                nu_free(gif);
                gif = NULL;
            }
        }
    }
    if (gif == NULL && rec->is_file) nu_fs_file_close(&rec->fd);
    return gif;
}

gf_GIF *nu_gf_open_gif_file(const char *path) {
    gf_GIF rec;
    memset(&rec, 0, sizeof rec);
    rec.is_file = 1;
    if (nu_fs_file_open(&rec.fd, path, NU_FS_MODE_RD) != NU_FS_RES_OK) return NULL;
    return gif_open(&rec);
}

gf_GIF *nu_gf_open_gif_data(const void *data, uint32_t size) {
    if (data == NULL) return NULL;
    gf_GIF rec;
    memset(&rec, 0, sizeof rec);
    // The bytes are used in place, so they must outlive the returned GIF.
    rec.data = static_cast<const uint8_t *>(data);
    rec.data_size = size;
    return gif_open(&rec);
}

// The frame rectangle clipped to the logical screen.
static void clip_rect(const gf_GIF *g, uint32_t *x2, uint32_t *y2) {
    *x2 = (uint32_t)g->fx + g->fw < g->width ? (uint32_t)g->fx + g->fw : g->width;
    *y2 = (uint32_t)g->fy + g->fh < g->height ? (uint32_t)g->fy + g->fh : g->height;
}

void nu_gf_GIF_render_frame(gf_GIF *g, uint8_t *buffer) {
    uint32_t x2, y2;
    clip_rect(g, &x2, &y2);
    for (uint32_t y = g->fy; y < y2; y++) {
        for (uint32_t x = g->fx; x < x2; x++) {
            size_t i = (size_t)y * g->width + x;
            uint8_t index = g->frame[i];
            // Transparent pixels keep what the buffer holds, so it should already contain the
            // canvas.
            if (g->gce.transparency && index == g->gce.tindex) continue;
            const uint8_t *c = &g->palette->colors[index * 3];
            uint8_t *p = buffer + 4 * i;
            p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0xFF;
        }
    }
}

static void dispose(gf_GIF *g) {
    // The frame was not yet drawn into the canvas, so restoring the earlier picture takes no work.
    if (g->gce.disposal == 3) return;
    if (g->gce.disposal != 2) {
        nu_gf_GIF_render_frame(g, g->canvas);
        return;
    }
    const uint8_t *c = &g->palette->colors[g->bgindex * 3];
    uint32_t x2, y2;
    clip_rect(g, &x2, &y2);
    for (uint32_t y = g->fy; y < y2; y++) {
        for (uint32_t x = g->fx; x < x2; x++) {
            uint8_t *p = g->canvas + 4 * ((size_t)y * g->width + x);
            p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = g->gce.transparency ? 0 : 0xFF;
        }
    }
}

static void read_extension(gf_GIF *g) {
    uint8_t label = gif_byte(g);
    if (label == 0xF9) {
        gif_byte(g);
        uint8_t flags = gif_byte(g);
        g->gce.delay = gif_u16(g);
        g->gce.tindex = gif_byte(g);
        g->gce.disposal = (flags >> 2) & 3;
        g->gce.input = (flags >> 1) & 1;
        g->gce.transparency = flags & 1;
        gif_byte(g);
    } else if (label == 0xFE) {
        if (g->comment != NULL) {
            // The callback may move the read position, so it is put back before the sub-blocks are
            // skipped.
            uint32_t pos = gif_tell(g);
            g->comment(g);
            gif_seek_to(g, pos);
        }
        skip_sub_blocks(g);
    } else if (label == 0xFF) {
        gif_byte(g);
        char id[8], code[3];
        gif_read(g, id, 8);
        gif_read(g, code, 3);
        if (memcmp(id, "NETSCAPE", 8) == 0) {
            gif_skip(g, 2);
            uint16_t count = gif_u16(g);
            // Zero means endless looping; a count of 2 is kept as 3, the number of passes in
            // total. Later counts are ignored, because a rewind can meet this extension again and
            // would undo the countdown in nu_gf_GIF_get_frame.
            if (g->loop_count < 0) g->loop_count = count == 0 ? 0 : count + 1;
            skip_sub_blocks(g);
        } else {
            if (g->application != NULL) g->application(g, id, code);
            skip_sub_blocks(g);
        }
    } else if (label == 0x01) {
        if (g->plain_text != NULL) {
            gif_byte(g);
            uint16_t tx = gif_u16(g), ty = gif_u16(g), tw = gif_u16(g), th = gif_u16(g);
            uint8_t cw = gif_byte(g), ch = gif_byte(g), fg = gif_byte(g), bg = gif_byte(g);
            g->plain_text(g, tx, ty, tw, th, cw, ch, fg, bg);
        } else {
            gif_skip(g, 13);
        }
        skip_sub_blocks(g);
    } else {
        skip_sub_blocks(g);  // unknown extensions are skipped by their sub-blocks
    }
}

// A string is its prefix string plus one last letter. Keeping the first letter too means a new
// entry needs no walk down the prefixes.
typedef struct {
    uint16_t length;
    uint16_t prefix;
    uint8_t suffix;
    uint8_t first;
} lzw_entry_t;

typedef struct {
    gf_GIF *g;
    uint32_t sub_left;  // bytes left in the current sub-block
    uint32_t bits;
    uint32_t nbits;
    bool ended;
} lzw_reader_t;

// One above the largest 12-bit code, so it cannot be mistaken for data; it also marks the lack of
// a previous code.
#define LZW_END 0x1000

static uint32_t read_code(lzw_reader_t *r, uint32_t size) {
    while (r->nbits < size) {
        if (r->ended) return LZW_END;
        if (r->sub_left == 0) {
            r->sub_left = gif_byte(r->g);
            if (r->sub_left == 0 || r->g->failed) {
                r->ended = true;
                return LZW_END;
            }
        }
        // New bytes go above the bits still waiting: with 2 left and 9 wanted, one byte makes 10
        // and one bit stays for the next code.
        r->bits |= (uint32_t)gif_byte(r->g) << r->nbits;
        r->nbits += 8;
        r->sub_left--;
    }
    uint32_t code = r->bits & ((1u << size) - 1);
    r->bits >>= size;
    r->nbits -= size;
    return code;
}

// Screen line of frame line r: straight, or through the four passes.
static uint32_t frame_line(uint32_t r, uint32_t fh, bool interlaced) {
    if (!interlaced) return r;
    uint32_t p1 = (fh + 7) / 8, p2 = (fh + 3) / 8, p3 = (fh + 1) / 4;
    if (r < p1) return 8 * r;
    r -= p1;
    if (r < p2) return 8 * r + 4;
    r -= p2;
    if (r < p3) return 4 * r + 2;
    return 2 * (r - p3) + 1;
}

static int32_t read_image(gf_GIF *g) {
    g->fx = gif_u16(g);
    g->fy = gif_u16(g);
    g->fw = gif_u16(g);
    g->fh = gif_u16(g);
    uint8_t flags = gif_byte(g);
    bool interlaced = (flags & 0x40) != 0;
    if (flags & 0x80) {
        read_palette(g, &g->lct, flags);
        g->palette = &g->lct;
    } else {
        g->palette = &g->gct;
    }
    uint32_t m = gif_byte(g);
    if (g->failed || m < 1 || m > 8) return -1;
    // The end of the image data is found before decoding, so the next block is reached however
    // many codes are used.
    uint32_t start = gif_tell(g);
    skip_sub_blocks(g);
    uint32_t end = gif_tell(g);
    gif_seek_to(g, start);
    if (g->failed) return -1;

    lzw_entry_t *table = static_cast<lzw_entry_t *>(nu_image_try_malloc(4096 * sizeof(lzw_entry_t)));
    if (table == NULL) return -1;
    // With m of 2, letters are 0-3, clear is 4, stop is 5, new strings start at 6 and codes begin
    // 3 bits wide.
    uint32_t clear = 1u << m, stop = clear + 1;
    for (uint32_t i = 0; i < clear; i++) table[i] = {1, 0xFFF, (uint8_t)i, (uint8_t)i};
    uint32_t size = m + 1, count = clear + 2, prev = LZW_END;
    uint64_t total = (uint64_t)g->fw * g->fh, p = 0;
    uint32_t col = 0, row = 0, line = 0;  // of pixel p within the frame
    lzw_reader_t r = {g, 0, 0, 0, false};
    int32_t result = 1;
    uint8_t stack[4096];
    while (p < total) {
        uint32_t code = read_code(&r, size);
        if (code == clear) {
            size = m + 1;
            count = clear + 2;
            prev = LZW_END;
            continue;
        }
        // Data that stops early is accepted, and the remaining pixels keep the indices they had.
        if (code == stop || code == LZW_END) break;
        if (prev == LZW_END) {
            if (code >= clear) {  // the first code after a clear is a letter
                result = -1;
                break;
            }
        } else {
            if (code > count || (code == count && count >= 4096)) {
                result = -1;
                break;
            }
            if (count < 4096) {
                // A code equal to count names the string being added right now: the previous one
                // plus its own first letter, so after A it means AA. The entry must therefore be
                // stored before the output below reads it.
                uint8_t first = code == count ? table[prev].first : table[code].first;
                table[count] = {(uint16_t)(table[prev].length + 1), (uint16_t)prev, first, table[prev].first};
                count++;
                // Starting from 6 with 3-bit codes, two additions reach 8 and the width becomes 4.
                // It stops at 12 bits, and a full table is used unchanged until a clear.
                if (count == (1u << size) && size < 12) size++;
            }
        }
        // The string backwards from its last letter, then out in order.
        uint32_t len = table[code].length, c = code;
        for (uint32_t i = len; i-- > 0;) {
            // An entry is at most one letter longer than those before it, so 4096 entries cannot
            // build a string that overruns the stack.
            stack[i] = table[c].suffix;
            c = table[c].prefix;
        }
        for (uint32_t i = 0; i < len && p < total; i++, p++) {
            uint32_t x = g->fx + col, y = g->fy + line;
            if (line < g->fh && x < g->width && y < g->height) g->frame[(size_t)y * g->width + x] = stack[i];
            // Column and line of the next pixel, without a division per pixel.
            if (++col == g->fw) {
                col = 0;
                line = frame_line(++row, g->fh, interlaced);
            }
        }
        prev = code;
    }
    nu_free(table);
    gif_seek_to(g, end);
    return g->failed ? -1 : result;
}

int32_t nu_gf_GIF_get_frame(gf_GIF *g) {
    // Comes first because it needs the rectangle, palette and control values of the last frame. On
    // the first call the rectangle is empty and nothing is drawn.
    dispose(g);
    // A graphic control applies to the one image after it: a frame without
    // its own is opaque and disposed of by drawing it.
    memset(&g->gce, 0, sizeof g->gce);
    // A second trailer in one call means a whole pass held no image: an
    // animation that loops forever would then never give a frame, so it ends.
    bool rewound = false;
    for (;;) {
        uint8_t sep = gif_byte(g);
        if (g->failed) return -1;
        if (sep == ',') return read_image(g);
        if (sep == ';') {
            // Done even when the animation ends, so a later call starts from the first frame
            // again.
            gif_seek_to(g, (uint32_t)g->anim_start);
            if (rewound) return 0;
            rewound = true;
            // A count of 3 falls to 2, then 1, and the third trailer stops playback; with no count
            // the first one does.
            if (g->loop_count == 1 || g->loop_count < 0) return 0;
            if (g->loop_count > 1) g->loop_count--;
        } else if (sep == '!') {
            read_extension(g);
        } else {
            return -1;
        }
    }
}

void nu_gf_GIF_rewind(gf_GIF *g) {
    g->loop_count = -1;
    gif_seek_to(g, (uint32_t)g->anim_start);
}

void nu_gf_GIF_close_gif(gf_GIF *g) {
    if (g == NULL) return;
    if (g->is_file) nu_fs_file_close(&g->fd);
    // Canvas and indices lie in the same block as the record. Bytes opened from memory stay with
    // the caller.
    nu_free(g);
}
