// LED: brightness handling and the drawing that derives every colour of the
// MAIN part from the LED colour.
#include "toolkit/widgets/nu_led.h"
#include "toolkit/core/nu_theme.h"

// Draws a rectangle in shades of one stored colour. Each style colour is reduced to a grey level
// that dims the stored colour, and the stored brightness then dims the result again and scales the
// shadow. The setters store a value and invalidate the object, so the new look appears at the next
// drawing. On, off and toggle go through the brightness setter, whose lower limit the shadow
// arithmetic relies on.
static void led_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void led_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_led_class = {&nu_obj_class, led_constructor, NULL, led_event, NULL, "led", 26, 26,
                                     NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_led_t), 0};

// The cast works because the object record is the first field of nu_led_t. It drops const so that
// the getter can share it.
static nu_led_t *led_of(const nu_obj_t *obj) { return reinterpret_cast<nu_led_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_led_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_led_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_led_set_color(nu_obj_t *obj, nu_color_t color) {
    NU_CHECK_NULL(obj);
    led_of(obj)->color = color;
    nu_obj_invalidate(obj);
}

void nu_led_set_brightness(nu_obj_t *obj, uint8_t bright) {
    NU_CHECK_NULL(obj);
    nu_led_t *l = led_of(obj);
    if (l->bright == bright) return;
    // A request for 10 is stored, and read back, as 80, which keeps k in draw_led from going below
    // 0.
    l->bright = bright < NU_LED_BRIGHT_MIN ? NU_LED_BRIGHT_MIN : bright;
    nu_obj_invalidate(obj);
}

void nu_led_on(nu_obj_t *obj) { nu_led_set_brightness(obj, NU_LED_BRIGHT_MAX); }
void nu_led_off(nu_obj_t *obj) { nu_led_set_brightness(obj, NU_LED_BRIGHT_MIN); }
void nu_led_toggle(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    // The middle is (80 + 255 + 1) >> 1 = 168, so 167 switches on and 168 switches off.
    if (led_of(obj)->bright < (NU_LED_BRIGHT_MIN + NU_LED_BRIGHT_MAX + 1) >> 1) nu_led_on(obj);
    else nu_led_off(obj);
}

uint8_t nu_led_get_brightness(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return led_of(obj)->bright;
}

static void led_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    led_of(obj)->color = nu_theme_get_color_primary(obj);
    led_of(obj)->bright = NU_LED_BRIGHT_MAX;
}

// Colour c mixed with black by m: each channel c * m / 255, rounded down.
static nu_color_t darken_by(nu_color_t c, uint32_t m) {
    // The multiplication and shift replace a division by 255: 200 with m = 128 gives 25600, then
    // 100. The largest product, 255 * 255 * 32897, still fits in 32 bits.
    c.red = (uint8_t)((c.red * m * 32897) >> 23);
    c.green = (uint8_t)((c.green * m * 32897) >> 23);
    c.blue = (uint8_t)((c.blue * m * 32897) >> 23);
    return c;
}

// A style colour keeps only its brightness, applied to the LED colour, then
// the LED's own brightness.
static nu_color_t led_color(const nu_led_t *l, nu_color_t style) {
    // The weights add up to 8, so the level stays within 0 ... 255. White gives 255 and leaves the
    // LED colour unchanged; pure red gives 765 >> 3 = 95.
    uint32_t b = (3u * style.red + style.green + 4u * style.blue) >> 3;
    return darken_by(darken_by(l->color, b), l->bright);
}

static void draw_led(nu_obj_t *obj, nu_layer_t *layer) {
    nu_led_t *l = led_of(obj);
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_MAIN, &d);
    d.bg_color = led_color(l, d.bg_color);
    d.bg_grad.stops[0].color = led_color(l, d.bg_grad.stops[0].color);
    d.bg_grad.stops[1].color = led_color(l, d.bg_grad.stops[1].color);
    d.shadow_color = led_color(l, d.shadow_color);
    d.border_color = led_color(l, d.border_color);
    d.outline_color = led_color(l, d.outline_color);
    int32_t k = l->bright - NU_LED_BRIGHT_MIN;
    // At brightness 80 the shadow has no width, at 255 it has the full style width. A style width
    // of 10 at brightness 167 gives 87 * 10 / 175 = 4.
    d.shadow_width = k * d.shadow_width / (NU_LED_BRIGHT_MAX - NU_LED_BRIGHT_MIN);
    d.shadow_spread = k * d.shadow_spread / (NU_LED_BRIGHT_MAX - NU_LED_BRIGHT_MIN);
    nu_draw_rect(layer, &d, &obj->coords);
}

// The two main drawing events bypass the base handler. Other events go there first, and a result
// other than OK ends the handling.
static void led_event(const nu_obj_class_t *, nu_event_t *e) {
    uint32_t code = nu_event_get_code(e);
    // The LED draws its main part itself.
    if (code != NU_EVENT_DRAW_MAIN && code != NU_EVENT_DRAW_MAIN_END &&
        nu_obj_event_base(&nu_led_class, e) != NU_RESULT_OK)
        return;
    if (code == NU_EVENT_DRAW_MAIN)
        draw_led(nu_event_get_current_target_obj(e), static_cast<nu_layer_t *>(nu_event_get_layer(e)));
}
