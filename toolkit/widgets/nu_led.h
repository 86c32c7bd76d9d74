// LED: a rectangle whose colours come from one LED colour and a brightness,
// and whose shadow grows with the brightness.
#pragma once

#include "toolkit/core/nu_display.h"

#define NU_LED_BRIGHT_MIN 80
#define NU_LED_BRIGHT_MAX 255

typedef struct {
    nu_obj_t obj;
    nu_color_t color;
    uint8_t bright;
} nu_led_t;

extern const nu_obj_class_t nu_led_class;

nu_obj_t *nu_led_create(nu_obj_t *parent);
void nu_led_set_color(nu_obj_t *obj, nu_color_t color);
void nu_led_set_brightness(nu_obj_t *obj, uint8_t bright);
void nu_led_on(nu_obj_t *obj);
void nu_led_off(nu_obj_t *obj);
void nu_led_toggle(nu_obj_t *obj);
uint8_t nu_led_get_brightness(const nu_obj_t *obj);
