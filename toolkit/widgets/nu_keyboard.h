// The on-screen keyboard: a button matrix with built-in key maps (lower and
// upper case, special characters, numbers, four user modes), optional
// popovers, and a default handler that types into a linked text area.
#pragma once

#include "toolkit/widgets/nu_buttonmatrix.h"

// Symbol texts of the keys (private-use code points of the symbol font).
#ifndef NU_SYMBOL_OK
#define NU_SYMBOL_OK "\xEF\x80\x8C"
#endif
#ifndef NU_SYMBOL_CLOSE
#define NU_SYMBOL_CLOSE "\xEF\x80\x8D"
#endif
#ifndef NU_SYMBOL_LEFT
#define NU_SYMBOL_LEFT "\xEF\x81\x93"
#endif
#ifndef NU_SYMBOL_RIGHT
#define NU_SYMBOL_RIGHT "\xEF\x81\x94"
#endif
#ifndef NU_SYMBOL_KEYBOARD
#define NU_SYMBOL_KEYBOARD "\xEF\x84\x9C"
#endif
#ifndef NU_SYMBOL_BACKSPACE
#define NU_SYMBOL_BACKSPACE "\xEF\x95\x9A"
#endif
#ifndef NU_SYMBOL_NEW_LINE
#define NU_SYMBOL_NEW_LINE "\xEF\xA2\xA2"
#endif

// NO_REPEAT, CHECKED and CLICK_TRIG: the look and behaviour of mode keys.
#define NU_KEYBOARD_CTRL_BUTTON_FLAGS 0x320
#define NU_KEYBOARD_MODE_COUNT 8

typedef enum {
    NU_KEYBOARD_MODE_TEXT_LOWER = 0,
    NU_KEYBOARD_MODE_TEXT_UPPER = 1,
    NU_KEYBOARD_MODE_SPECIAL = 2,
    NU_KEYBOARD_MODE_NUMBER = 3,
    NU_KEYBOARD_MODE_USER_1 = 4,
    NU_KEYBOARD_MODE_USER_2 = 5,
    NU_KEYBOARD_MODE_USER_3 = 6,
    NU_KEYBOARD_MODE_USER_4 = 7,
} nu_keyboard_mode_t;

typedef struct {
    nu_buttonmatrix_t btnm;
    nu_obj_t *ta;
    uint8_t mode;
    uint8_t popovers : 1;
} nu_keyboard_t;
static_assert(__builtin_offsetof(nu_keyboard_t, ta) == sizeof(nu_buttonmatrix_t) &&
                  __builtin_offsetof(nu_keyboard_t, mode) == sizeof(nu_buttonmatrix_t) + 8,
              "keyboard record layout");

extern const nu_obj_class_t nu_keyboard_class;

nu_obj_t *nu_keyboard_create(nu_obj_t *parent);
void nu_keyboard_set_textarea(nu_obj_t *obj, nu_obj_t *ta);
void nu_keyboard_set_mode(nu_obj_t *obj, nu_keyboard_mode_t mode);
void nu_keyboard_set_popovers(nu_obj_t *obj, bool en);
// Stores the maps of a mode for every keyboard (both are borrowed: they must
// outlive their use), then applies this keyboard's current mode.
void nu_keyboard_set_map(nu_obj_t *obj, nu_keyboard_mode_t mode, const char *const *map, const uint32_t *ctrl_map);
nu_obj_t *nu_keyboard_get_textarea(const nu_obj_t *obj);
nu_keyboard_mode_t nu_keyboard_get_mode(const nu_obj_t *obj);
// False for a button matrix that is not a keyboard.
bool nu_buttonmatrix_get_popovers(const nu_obj_t *obj);
const char *const *nu_keyboard_get_map_array(const nu_obj_t *obj);
uint32_t nu_keyboard_get_selected_button(const nu_obj_t *obj);
const char *nu_keyboard_get_button_text(const nu_obj_t *obj, uint32_t id);
void nu_keyboard_def_event_cb(nu_event_t *e);
