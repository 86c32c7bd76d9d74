// Filling the draw descriptors of an item (a button, a cell, an option) in
// the item's own state: the object's state word is set to it for a moment,
// with style transitions skipped, and an unwind hook puts the state word and
// the skip bit back when an exception leaves the drawing.
#pragma once

#include "core/nlr.h"
#include "toolkit/core/nu_obj.h"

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
