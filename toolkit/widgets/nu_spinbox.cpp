// The spin box widget.
#include "toolkit/widgets/nu_spinbox.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/widgets/nu_label.h"
#include <stdio.h>
#include <string.h>

// Shows an integer in a one-line text area as a padded run of digits and changes it by a power of
// ten tied to the digit under the cursor. The fields of nu_spinbox_t hold the truth and the text
// is output: the setters and stepping functions change a field, then update_value rebuilds the
// text and puts the cursor back on the step's digit. A click goes the other way, from cursor
// position to step, through step_from_cursor. Events reach the base text area before the spin box
// acts on them.
static void spinbox_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void spinbox_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_spinbox_class = {&nu_textarea_class, spinbox_constructor, NULL, spinbox_event, NULL,
                                         "spinbox", 130, 0, NU_OBJ_CLASS_EDITABLE_TRUE,
                                         NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_spinbox_t), 0};

// The cast relies on the object record sitting at the very start of nu_spinbox_t, inside ta.
static nu_spinbox_t *sb_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_spinbox_t *>(const_cast<nu_obj_t *>(obj));
}

nu_obj_t *nu_spinbox_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_spinbox_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// 10^e for 0 <= e <= 18; a negative exponent gives 1.
static int64_t ten_pow(int32_t e) {
    // The cap at 18 keeps the product inside 64 bits; ten_pow(3) multiplies three times and gives
    // 1000.
    int64_t r = 1;
    for (int32_t i = 0; i < e && i < 18; i++) r *= 10;
    return r;
}

static int64_t magnitude(const nu_spinbox_t *s) {
    // The larger distance of the two range ends from zero, taken in 64 bits because the negated
    // INT32_MIN does not fit in 32. A range of -500 to 99 gives 500.
    int64_t lo = s->range_min < 0 ? -(int64_t)s->range_min : s->range_min;
    return s->range_max > lo ? s->range_max : lo;
}

// Digits left of the decimal point; a dec_point_pos of 0 means there is no point, so the whole
// number counts.
static int32_t int_digits(const nu_spinbox_t *s) { return s->dec_point_pos != 0 ? s->dec_point_pos : s->digit_count; }

// Writes the value as text and puts the cursor on the step's digit.
static void update_value(nu_obj_t *obj) {
    nu_spinbox_t *s = sb_of(obj);
    char buf[18] = {0};
    uint32_t n = 0;
    // The sign column exists whenever the range reaches below zero, even for positive values, so
    // the digits do not shift when the value changes sign. The cursor arithmetic here and in
    // step_from_cursor depends on this same test.
    if (s->range_min < 0) buf[n++] = s->value >= 0 ? '+' : '-';
    char digits[14];
    int64_t mag = s->value < 0 ? -(int64_t)s->value : s->value;
    int32_t len = snprintf(digits, sizeof digits, "%lld", (long long)mag);
    // Left-pads with zeros to the fixed digit count; the move includes the terminator. With 5
    // digits, 2 of them before the point, and a negative range_min, 123 becomes "00123" and then
    // "+00.123".
    if (len < s->digit_count) {
        int32_t pad = s->digit_count - len;
        memmove(digits + pad, digits, (size_t)len + 1);
        memset(digits, '0', (size_t)pad);
        len = s->digit_count;
    }
    int32_t i = 0;
    for (; i < int_digits(s) && i < len; i++) buf[n++] = digits[i];
    if (s->dec_point_pos != 0) {
        buf[n++] = '.';
        for (; i < s->digit_count && i < len; i++) buf[n++] = digits[i];
    }
    nu_textarea_set_text(obj, buf);

    // Starts at the last digit of a signed text, goes one left per factor of ten in the step, one
    // right when past the point, and one left when there is no sign. In "+00.123" a step of 100
    // gives 5 - 2 = 3, then 4 for the point, which is the '1'.
    int32_t pos = s->digit_count;
    for (int32_t step = s->step; step > 9; step /= 10) pos--;
    if (pos > int_digits(s)) pos++;
    if (s->range_min >= 0) pos--;
    nu_textarea_set_cursor_pos(obj, pos);
}

void nu_spinbox_set_value(nu_obj_t *obj, int32_t v) {
    nu_spinbox_t *s = sb_of(obj);
    if (v > s->range_max) v = s->range_max;
    // The lower bound is applied last, so range_min wins if the two bounds are given the wrong way
    // round.
    if (v < s->range_min) v = s->range_min;
    s->value = v;
    update_value(obj);
}

void nu_spinbox_set_rollover(nu_obj_t *obj, bool en) { sb_of(obj)->rollover = en; }

void nu_spinbox_set_digit_format(nu_obj_t *obj, uint32_t digit_count, uint32_t sep_pos) {
    nu_spinbox_t *s = sb_of(obj);
    if (digit_count > NU_SPINBOX_MAX_DIGIT_COUNT) digit_count = NU_SPINBOX_MAX_DIGIT_COUNT;
    if (sep_pos >= digit_count) sep_pos = 0;
    // Narrows the range to what the digits can show, and never widens it: 3 digits limit it to
    // -999 .. 999. Ten digits are left out because their limit is beyond int32_t, so the cast back
    // would not hold it.
    if (digit_count < NU_SPINBOX_MAX_DIGIT_COUNT) {
        int64_t limit = ten_pow((int32_t)digit_count) - 1;
        if (s->range_max > limit) s->range_max = (int32_t)limit;
        if (s->range_min < -limit) s->range_min = (int32_t)-limit;
    }
    s->digit_count = digit_count;
    s->dec_point_pos = sep_pos;
    update_value(obj);
}

void nu_spinbox_set_step(nu_obj_t *obj, uint32_t step) {
    sb_of(obj)->step = (int32_t)step;
    update_value(obj);
}

void nu_spinbox_set_range(nu_obj_t *obj, int32_t range_min, int32_t range_max) {
    nu_spinbox_t *s = sb_of(obj);
    s->range_max = range_max;
    s->range_min = range_min;
    if (s->value > range_max) s->value = range_max;
    if (s->value < range_min) s->value = range_min;
    update_value(obj);
}

void nu_spinbox_set_cursor_pos(nu_obj_t *obj, uint32_t pos) {
    nu_spinbox_t *s = sb_of(obj);
    // Here pos counts digits from the right, so 2 selects a step of 100. A power larger than the
    // range's magnitude leaves the step alone: with -99999 .. 99999, 4 is accepted and 5 is not.
    if (pos == 0) s->step = 1;
    else if (pos <= 18 && ten_pow((int32_t)pos) <= magnitude(s)) s->step = (int32_t)ten_pow((int32_t)pos);
    update_value(obj);
}

void nu_spinbox_set_digit_step_direction(nu_obj_t *obj, uint32_t dir) {
    sb_of(obj)->digit_step_dir = dir & 3;
    update_value(obj);
}

bool nu_spinbox_get_rollover(const nu_obj_t *obj) { return sb_of(obj)->rollover; }
int32_t nu_spinbox_get_value(const nu_obj_t *obj) { return sb_of(obj)->value; }
int32_t nu_spinbox_get_step(const nu_obj_t *obj) { return sb_of(obj)->step; }

void nu_spinbox_step_next(nu_obj_t *obj) {
    nu_spinbox_t *s = sb_of(obj);
    // Moves one digit to the right; integer division would turn a step of 1 into 0, hence the
    // floor of 1.
    int32_t next = s->step / 10;
    s->step = next >= 1 ? next : 1;
    update_value(obj);
}

void nu_spinbox_step_prev(nu_obj_t *obj) {
    nu_spinbox_t *s = sb_of(obj);
    // Moves one digit to the left, unless the range has no value that large. The product is taken
    // in 64 bits because ten times a ten-digit step does not fit in int32_t.
    int64_t prev = (int64_t)s->step * 10;
    if (magnitude(s) >= prev) s->step = (int32_t)prev;
    update_value(obj);
}

// Stores v when it differs from the value. The sums are taken in 64 bits
// and clamped to the range, so ten-digit values do not wrap.
static void store(nu_obj_t *obj, int64_t v) {
    nu_spinbox_t *s = sb_of(obj);
    if (v > s->range_max) v = s->range_max;
    if (v < s->range_min) v = s->range_min;
    if (v == s->value) return;
    s->value = (int32_t)v;
    update_value(obj);
}

void nu_spinbox_increment(nu_obj_t *obj) {
    nu_spinbox_t *s = sb_of(obj);
    int64_t v = (int64_t)s->value + s->step;
    // A step that would jump over zero lands on the mirrored value instead: -3 with a step of 10
    // gives 3, not 7.
    if (s->value < 0 && v > 0) v = -(int64_t)s->value;
    // Rollover needs the value to be at the end already. With a maximum of 100, 95 plus 10 stops
    // at 100, and the next increment wraps to range_min.
    if (v > s->range_max) v = s->rollover && s->value == s->range_max ? s->range_min : s->range_max;
    store(obj, v);
}

void nu_spinbox_decrement(nu_obj_t *obj) {
    nu_spinbox_t *s = sb_of(obj);
    int64_t v = (int64_t)s->value - s->step;
    // The mirror of the rule in nu_spinbox_increment: 3 with a step of 10 gives -3, while a value
    // equal to the step goes to 0.
    if (s->value > 0 && s->value < s->step) v = -(int64_t)s->value;
    if (v < s->range_min) v = s->rollover && s->value == s->range_min ? s->range_max : s->range_min;
    store(obj, v);
}

static void spinbox_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_spinbox_t *s = sb_of(obj);
    s->value = 0;
    s->range_max = 99999;
    s->range_min = -99999;
    s->step = 1;
    s->digit_count = 5;
    s->dec_point_pos = 0;
    s->rollover = 0;
    s->digit_step_dir = NU_DIR_RIGHT;
    nu_textarea_set_one_line(obj, true);
    nu_textarea_set_cursor_click_pos(obj, true);
    // Must come last, since it reads the range, step and digit fields set above.
    update_value(obj);
}

// A click placed the cursor: snap it onto a digit and step by that digit.
static void step_from_cursor(nu_obj_t *obj) {
    nu_spinbox_t *s = sb_of(obj);
    const char *txt = nu_textarea_get_text(obj);
    int32_t len = (int32_t)strlen(txt);
    int32_t p = (int32_t)nu_textarea_get_cursor_pos(obj);
    // Moves the cursor off places that hold no digit: from the point to the digit before it, from
    // the end to the last digit, from the sign to the first digit.
    if (p < len && txt[p] == '.') nu_textarea_cursor_left(obj);
    else if (p == len) nu_textarea_set_cursor_pos(obj, len - 1);
    else if (p == 0 && s->range_min < 0) nu_textarea_set_cursor_pos(obj, 1);
    p = (int32_t)nu_textarea_get_cursor_pos(obj);
    // Takes the point out of the index, then the sign below. In "+00.123" with 2 digits before the
    // point, index 5 becomes 4, and 5 - 1 - 4 + 1 = 1 gives a step of 10, the '2'.
    if (s->dec_point_pos != 0 && p > s->dec_point_pos) p--;
    int32_t exponent = s->digit_count - 1 - p + (s->range_min < 0 ? 1 : 0);
    s->step = (int32_t)ten_pow(exponent);    // a negative exponent gives 1
    update_value(obj);
}

static void spinbox_event(const nu_obj_class_t *, nu_event_t *e) {
    if (nu_obj_event_base(&nu_spinbox_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_spinbox_t *s = sb_of(obj);
    nu_indev_t *dev = nu_indev_active();
    bool encoder = dev != NULL && nu_indev_get_type(dev) == NU_INDEV_TYPE_ENCODER;
    switch (nu_event_get_code(e)) {
    case NU_EVENT_RELEASED: {
        nu_group_t *g = encoder ? nu_indev_get_group(dev) : NULL;
        // While its group is in editing mode, an encoder's release moves to the next digit;
        // outside it, the release changes nothing here.
        if (encoder && g != NULL && nu_group_get_editing(g)) {
            if (s->digit_count <= 1) break;
            if (s->digit_step_dir == NU_DIR_RIGHT) {
                if (s->step > 1) nu_spinbox_step_next(obj);
                else {
                    // Wraps from the last digit to the first by way of nu_spinbox_step_prev, which
                    // applies the range check: 5 digits set 1000, which then becomes 10000.
                    s->step = (int32_t)ten_pow(s->digit_count - 2);
                    nu_spinbox_step_prev(obj);
                }
            } else if (s->step < ten_pow(s->digit_count - 1)) {
                nu_spinbox_step_prev(obj);
            } else {
                // The opposite wrap: 10 divided by 10 puts the step back on the last digit.
                s->step = 10;
                nu_spinbox_step_next(obj);
            }
        } else if (!encoder) {
            step_from_cursor(obj);
        }
        break;
    }
    case NU_EVENT_KEY: {
        uint32_t k = nu_event_get_key(e);
        // On an encoder, left and right change the value; on other devices they choose the digit,
        // and up and down change the value.
        if (k == NU_KEY_RIGHT) encoder ? nu_spinbox_increment(obj) : nu_spinbox_step_next(obj);
        else if (k == NU_KEY_LEFT) encoder ? nu_spinbox_decrement(obj) : nu_spinbox_step_prev(obj);
        else if (k == NU_KEY_UP) nu_spinbox_increment(obj);
        else if (k == NU_KEY_DOWN) nu_spinbox_decrement(obj);
        break;
    }
    default: break;
    }
}
