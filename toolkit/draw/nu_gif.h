// Animated GIF89a images read frame by frame from a file or from memory and
// composed into a 32-bit canvas (blue, green, red, alpha).
#pragma once

#include "toolkit/core/nu_fs.h"

typedef struct {
    uint16_t delay;
    uint8_t tindex;
    uint8_t disposal;
    int32_t input;
    int32_t transparency;
} gf_GCE;

typedef struct {
    int32_t size;
    uint8_t colors[256 * 3];
} gf_Palette;

typedef struct gf_GIF gf_GIF;
struct gf_GIF {
    nu_fs_file_t fd;
    const uint8_t *data;
    uint8_t is_file;
    uint32_t f_rw_p;
    int32_t anim_start;
    uint16_t width, height;
    uint16_t depth;
    int32_t loop_count;
    gf_GCE gce;
    gf_Palette *palette;
    gf_Palette lct, gct;
    void (*plain_text)(gf_GIF *gif, uint16_t tx, uint16_t ty, uint16_t tw, uint16_t th, uint8_t cw, uint8_t ch,
                       uint8_t fg, uint8_t bg);
    void (*comment)(gf_GIF *gif);
    void (*application)(gf_GIF *gif, char id[8], char auth[3]);
    uint16_t fx, fy, fw, fh;
    uint8_t bgindex;
    uint8_t *canvas, *frame;
    uint32_t data_size;  // bytes at `data`: reads past them fail
    uint8_t failed;      // a read or seek failed
};

gf_GIF *nu_gf_open_gif_file(const char *path);
gf_GIF *nu_gf_open_gif_data(const void *data, uint32_t size);
int32_t nu_gf_GIF_get_frame(gf_GIF *gif);
void nu_gf_GIF_render_frame(gf_GIF *gif, uint8_t *buffer);
void nu_gf_GIF_rewind(gf_GIF *gif);
void nu_gf_GIF_close_gif(gf_GIF *gif);
