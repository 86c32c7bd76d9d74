// Animated image: the animation's value picks the source shown.
#include "toolkit/widgets/nu_animimg.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_display.h"

// Shows one entry of a caller's source array at a time, switching as an animation held in the
// widget advances. The constructor prepares that animation with the widget as its variable,
// setting the sources fits its value range to the array, and starting it is a separate call.
// Values reach frame_change, which turns them into an array index.
static void animimg_constructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_animimg_class = {&nu_image_class, animimg_constructor, NULL, NULL, NULL,
                                         "animimg", NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                         NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_animimg_t), 0};

// Valid only for objects created with this class, whose instance size covers nu_animimg_t.
static nu_animimg_t *ai(const nu_obj_t *obj) { return reinterpret_cast<nu_animimg_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_animimg_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_animimg_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void frame_change(void *var, int32_t value) {
    nu_obj_t *obj = static_cast<nu_obj_t *>(var);
    nu_animimg_t *a = ai(obj);
    // A count of -1 (no sources set yet) or 0 (set refused) stops here, which also keeps the
    // modulo below from dividing by zero.
    if (a->dsc == NULL || a->pic_count <= 0 || value < 0) return;
    // Wraps values past the end: with 3 sources, value 4 shows entry 1.
    nu_image_set_src(obj, a->dsc[value % a->pic_count]);
}

static void animimg_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_animimg_t *a = ai(obj);
    a->dsc = NULL;
    a->pic_count = -1;
    nu_anim_init(&a->anim);
    nu_anim_set_var(&a->anim, obj);
    nu_anim_set_exec_cb(&a->anim, frame_change);
    nu_anim_set_values(&a->anim, 0, 1);
    nu_anim_set_duration(&a->anim, 30);
    nu_anim_set_repeat_count(&a->anim, NU_ANIM_REPEAT_INFINITE);
}

void nu_animimg_set_src(nu_obj_t *obj, const void **dsc, uint32_t num) {
    NU_CHECK_NULL(obj);
    nu_animimg_t *a = ai(obj);
    // The count is stored as int8_t, so 127 is the largest that fits.
    bool shown = dsc != NULL && num > 0 && num <= 127;
    // Only the pointer is kept, so the caller's array must outlive its use here.
    a->dsc = dsc;
    a->pic_count = shown ? (int8_t)num : 0;
    // The end value is inclusive: 5 sources run from 0 to 4.
    nu_anim_set_values(&a->anim, 0, shown ? (int32_t)num - 1 : 0);
}

nu_anim_t *nu_animimg_start(nu_obj_t *obj) { return nu_anim_start(&ai(obj)->anim); }

void nu_animimg_set_duration(nu_obj_t *obj, uint32_t duration) {
    nu_anim_set_duration(&ai(obj)->anim, duration);
    nu_anim_set_playback_delay(&ai(obj)->anim, duration);
}
void nu_animimg_set_repeat_count(nu_obj_t *obj, uint16_t count) { nu_anim_set_repeat_count(&ai(obj)->anim, count); }
int32_t nu_animimg_get_src_count(nu_obj_t *obj) { return ai(obj)->pic_count; }
uint32_t nu_animimg_get_duration(nu_obj_t *obj) { return nu_anim_get_time(&ai(obj)->anim); }
uint16_t nu_animimg_get_repeat_count(nu_obj_t *obj) { return nu_anim_get_repeat_count(&ai(obj)->anim); }
