// Helpers of the widgets that draw many items from one object: filling an
// item's descriptors in the item's own state (the object's state word set
// for a moment, with style transitions skipped), copying one line of an
// options text, and drawing in a narrowed clip area. Unwind hooks put the
// state word, the skip bit and the clip area back when an exception leaves
// the drawing.
#pragma once

#include "core/nlr.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_obj.h"
#include "toolkit/draw/nu_draw.h"

typedef struct {
    kl_unwind_hook_t hook;
    nu_obj_t *obj;
    uint16_t state;
    uint16_t skip;
} nu_item_state_t;

inline void nu_item_state_restore(nu_item_state_t *s) {
    s->obj->state = s->state;
    s->obj->skip_transition = s->skip;
}

inline void nu_item_state_unwound(kl_unwind_hook_t *h) {
    nu_item_state_restore(reinterpret_cast<nu_item_state_t *>(h));
}

// Remembers the object's state and guards it until nu_item_state_end.
inline void nu_item_state_begin(nu_item_state_t *s, nu_obj_t *obj) {
    s->obj = obj;
    s->state = obj->state;
    s->skip = obj->skip_transition;
    kl_unwind_hook_push(&s->hook, nu_item_state_unwound);
}

inline void nu_item_state_set(nu_item_state_t *s, uint16_t state) {
    s->obj->skip_transition = 1;
    s->obj->state = state;
}

inline void nu_item_state_end(nu_item_state_t *s) {
    (void)s;
    kl_unwind_hook_pop(true);
}

// Fresh rectangle and label descriptors of an item drawn with `part`'s
// styles in `state`, filled with the object's state word set to it for a
// moment.
inline void nu_item_state_fill(nu_item_state_t *s, uint32_t part, uint16_t state, nu_draw_rect_dsc_t *rect,
                               nu_draw_label_dsc_t *label) {
    nu_draw_rect_dsc_init(rect);
    nu_draw_label_dsc_init(label);
    nu_item_state_set(s, state);
    nu_obj_init_draw_rect_dsc(s->obj, part, rect);
    nu_obj_init_draw_label_dsc(s->obj, part, label);
    nu_item_state_restore(s);
}

// An ITEMS item's descriptors: copies of the default-state ones for an item
// in the default state, else fresh ones.
inline void nu_item_state_dscs(nu_item_state_t *s, uint16_t state, const nu_draw_rect_dsc_t *rect_def,
                               const nu_draw_label_dsc_t *label_def, nu_draw_rect_dsc_t *rect,
                               nu_draw_label_dsc_t *label) {
    if (state != NU_STATE_DEFAULT) return nu_item_state_fill(s, NU_PART_ITEMS, state, rect, label);
    *rect = *rect_def;
    *label = *label_def;
}

// Copies the line of `text` starting at byte `start`, up to the next '\n',
// into buf as at most size - 1 bytes and a NUL, never splitting a UTF-8
// letter; size 0 writes nothing.
inline void nu_item_copy_line(const char *text, uint32_t start, char *buf, uint32_t size) {
    if (size == 0 || buf == NULL) return;
    uint32_t n = 0;
    while (text[start + n] != '\0' && text[start + n] != '\n') n++;
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && ((uint8_t)text[start + n] & 0xC0) == 0x80) n--;    // inside a letter: drop it
    }
    for (uint32_t i = 0; i < n; i++) buf[i] = text[start + i];
    buf[n] = '\0';
}

// Restores a layer's clip area when an exception leaves drawing done in a
// narrowed clip area.
typedef struct {
    kl_unwind_hook_t hook;
    nu_layer_t *layer;
    nu_area_t clip;
} nu_clip_guard_t;

inline void nu_clip_guard_unwound(kl_unwind_hook_t *h) {
    nu_clip_guard_t *g = reinterpret_cast<nu_clip_guard_t *>(h);
    g->layer->_clip_area = g->clip;
}

// Narrows the layer's clip area to `clip` until nu_clip_guard_end.
inline void nu_clip_guard_begin(nu_clip_guard_t *g, nu_layer_t *layer, const nu_area_t *clip) {
    g->layer = layer;
    g->clip = layer->_clip_area;
    kl_unwind_hook_push(&g->hook, nu_clip_guard_unwound);
    layer->_clip_area = *clip;
}

inline void nu_clip_guard_end(nu_clip_guard_t *g) {
    (void)g;
    kl_unwind_hook_pop(true);
}
