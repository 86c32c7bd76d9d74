// Widget stand-in: the drop-down keeps one value.
#include "toolkit/core/nu_widget_standin.h"

// Implements a drop-down that only stores its selected index. Creation goes through the class
// record below, whose instance size makes room for the value. Getter and setter cast the object
// pointer, which works because obj is the first member.
typedef struct {
    nu_obj_t obj;
    int32_t value;
} valued_t;

const nu_obj_class_t nu_dropdown_class = {&nu_obj_class, NULL, NULL, NULL, NULL, "dropdown", 0, 0, 0, 0,
                                          sizeof(valued_t), 0};

static nu_obj_t *make(const nu_obj_class_t *c, nu_obj_t *parent) {
    nu_obj_t *o = nu_obj_class_create_obj(c, parent);
    if (o != NULL) nu_obj_class_init_obj(o);
    return o;
}

static valued_t *val(const nu_obj_t *o) { return reinterpret_cast<valued_t *>(const_cast<nu_obj_t *>(o)); }

nu_obj_t *nu_dropdown_create(nu_obj_t *parent) { return make(&nu_dropdown_class, parent); }
void nu_dropdown_set_selected(nu_obj_t *dropdown, uint32_t index) { val(dropdown)->value = (int32_t)index; }
uint32_t nu_dropdown_get_selected(const nu_obj_t *dropdown) { return (uint32_t)val(dropdown)->value; }
