// Draw tasks, layers and their dispatch.
#include "toolkit/draw/nu_draw.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/draw/nu_draw_label.h"

// Queues draw tasks on layers, offers the layers to the registered draw units and frees tasks once
// they are READY. A drawing call appends a task to its layer; finalizing it lets the units
// evaluate it and starts a dispatch. A child layer reaches its parent through a LAYER task that
// waits until the child has no tasks left, and retiring that task frees the child. The unit list,
// request flag, task_running guard and layer memory total are shared through NU_STATE.
void nu_draw_init(void) {}

void nu_draw_deinit(void) {
    nu_draw_unit_t *u = NU_STATE->draw_info.unit_head;
    while (u != NULL) {
        // The link is read before the free. The unit's memory is released here, so a delete_cb
        // must only release what the unit holds.
        nu_draw_unit_t *next = u->next;
        if (u->delete_cb != NULL) u->delete_cb(u);
        nu_free(u);
        u = next;
    }
    NU_STATE->draw_info.unit_head = NULL;
}

// Size must cover at least nu_draw_unit_t, which has to come first in the unit's own type. New
// units go to the head, so they are asked in reverse order of creation. The dispatch_cb must be
// set before the next dispatch.
void *nu_draw_create_unit(size_t size) {
    nu_draw_unit_t *u = static_cast<nu_draw_unit_t *>(nu_malloc_zeroed(size));
    u->next = NU_STATE->draw_info.unit_head;
    NU_STATE->draw_info.unit_head = u;
    return u;
}

nu_draw_task_t *nu_draw_add_task(nu_layer_t *layer, const nu_area_t *coords) {
    nu_draw_task_t *t = static_cast<nu_draw_task_t *>(nu_malloc_zeroed(sizeof(nu_draw_task_t)));
    t->area = *coords;
    t->_real_area = *coords;
    t->clip_area = layer->_clip_area;
    t->state = NU_DRAW_TASK_STATE_QUEUED;
    // List order is drawing order: a task waits only for overlapping tasks before it, so a new one
    // has to go last.
    nu_draw_task_t **tail = &layer->draw_task_head;
    while (*tail != NULL) tail = &(*tail)->next;
    *tail = t;
    return t;
}

nu_draw_task_t *nu_draw_add_task_with_dsc(nu_layer_t *layer, const nu_area_t *coords, nu_draw_task_type_t type,
                                          const void *dsc, size_t dsc_size) {
    // The task owns this copy, so the caller's descriptor may live on the stack. The copy is
    // shallow: pointers inside it still lead to the caller's data.
    void *copy = nu_malloc(dsc_size);
    nu_memcpy(copy, dsc, dsc_size);
    nu_draw_task_t *t = nu_draw_add_task(layer, coords);
    t->type = type;
    t->draw_dsc = copy;
    return t;
}

// DRAW_TASK_ADDED goes to the owning object when it asks for it; its
// handlers may change the task's descriptor before the task is dispatched.
static void send_task_added(nu_draw_task_t *task) {
    nu_obj_t *obj = static_cast<nu_draw_dsc_base_t *>(task->draw_dsc)->obj;
    if (nu_obj_has_flag(obj, NU_OBJ_FLAG_SEND_DRAW_TASK_EVENTS)) nu_obj_send_event(obj, NU_EVENT_DRAW_TASK_ADDED, task);
}

void nu_draw_finalize_task_creation(nu_layer_t *layer, nu_draw_task_t *task) {
    nu_draw_global_info_t *info = &NU_STATE->draw_info;
    nu_draw_dsc_base_t *base = static_cast<nu_draw_dsc_base_t *>(task->draw_dsc);
    if (base != NULL) base->layer = layer;
    // A handler of the event may draw in turn. Those nested calls find task_running set, send no
    // event and do not dispatch; the outer call dispatches once for all of them.
    bool outer = !info->task_running;
    if (outer && base != NULL && base->obj != NULL) {
        info->task_running = true;
        send_task_added(task);
        info->task_running = false;
    }
    // Preferred id 0 leaves the task open to any unit unless an evaluate_cb changes it.
    task->preferred_draw_unit_id = 0;
    task->preference_score = 100;
    for (nu_draw_unit_t *u = info->unit_head; u != NULL; u = u->next)
        if (u->evaluate_cb != NULL) u->evaluate_cb(u, task);
    if (outer) nu_draw_dispatch();
}

void nu_draw_dispatch(void) {
    // Each display's layers are offered in turn, the screen layer first and
    // then the child layers in order of creation.
    bool running = false;
    for (nu_display_t *d = nu_display_get_next(NULL); d != NULL; d = nu_display_get_next(d)) {
        // Dispatching a layer may retire (and free) its children, which come
        // after it, never the layer itself: the next one is read afterwards.
        for (nu_layer_t *l = d->layer_head; l != NULL; l = l->next) running |= nu_display_draw_dispatch_layer(d, l);
        // The result carries over between displays, so a request is raised here only while no
        // layer so far had a unit accept work.
        if (!running) nu_draw_dispatch_request();
    }
    if (nu_display_get_next(NULL) == NULL) nu_draw_dispatch_request();
}

// Rounds down to whole KiB but counts at least 1: 100 lines of 400 bytes are 40000 bytes, counted
// as 39. Allocation and retirement both use it, so buf_area and color_format must not change in
// between or the total drifts.
static uint32_t layer_size_kb(const nu_layer_t *layer) {
    uint32_t w = nu_area_get_width(&layer->buf_area), h = nu_area_get_height(&layer->buf_area);
    uint32_t bytes = h * nu_draw_buf_width_to_stride(w, layer->color_format);
    return bytes <= 1023 ? 1 : bytes >> 10;
}

// Frees a task and what it owns; the caller must have unlinked it first. For a LAYER task that
// includes the child layer and its pixels.
static void retire_task(nu_display_t *disp, nu_draw_task_t *t) {
    if (t->type == NU_DRAW_TASK_TYPE_LAYER && t->draw_dsc != NULL) {
        nu_layer_t *child = (nu_layer_t *)static_cast<nu_draw_layer_dsc_head_t *>(t->draw_dsc)->src;
        if (child != NULL) {
            if (child->draw_buf != NULL) {
                NU_STATE->draw_info.used_memory_for_layers_kb -= layer_size_kb(child);
                nu_draw_buf_destroy(child->draw_buf);
                child->draw_buf = NULL;
            }
            // Without a display the child is in no display's list.
            if (disp != NULL) {
                for (nu_layer_t **link = &disp->layer_head; *link != NULL; link = &(*link)->next) {
                    if (*link == child) {
                        *link = child->next;
                        break;
                    }
                }
                // The callback runs after the child has left the list and lost its pixels, but
                // before its record is freed.
                if (disp->layer_deinit != NULL) disp->layer_deinit(disp, child);
                nu_free(child);
            }
        }
    }
    if (t->type == NU_DRAW_TASK_TYPE_LABEL && t->draw_dsc != NULL) {
        // A label task owns a text it was given to keep.
        nu_draw_label_dsc_t *d = static_cast<nu_draw_label_dsc_t *>(t->draw_dsc);
        if (d->text_local) {
            nu_free(const_cast<char *>(d->text));
            d->text = NULL;
        }
    }
    nu_free(t->draw_dsc);
    nu_free(t);
}

bool nu_display_draw_dispatch_layer(nu_display_t *disp, nu_layer_t *layer) {
    nu_draw_task_t **link = &layer->draw_task_head;
    while (*link != NULL) {
        nu_draw_task_t *t = *link;
        // After an unlink, link stays where it is, since it already points at the following task.
        if (t->state == NU_DRAW_TASK_STATE_READY) {
            *link = t->next;
            retire_task(disp, t);
        } else {
            link = &t->next;
        }
    }
    // An empty list alone does not mean the child is finished, as more drawing may follow;
    // all_tasks_added settles that. Only then does the parent's LAYER task go from WAITING to
    // QUEUED.
    if (layer->parent != NULL && layer->all_tasks_added && layer->draw_task_head == NULL) {
        for (nu_draw_task_t *t = layer->parent->draw_task_head; t != NULL; t = t->next) {
            if (t->type == NU_DRAW_TASK_TYPE_LAYER && t->state == NU_DRAW_TASK_STATE_WAITING &&
                static_cast<nu_draw_layer_dsc_head_t *>(t->draw_dsc)->src == layer) {
                t->state = NU_DRAW_TASK_STATE_QUEUED;
                nu_draw_dispatch_request();
                break;
            }
        }
        return false;
    }
    bool worked = false;
    // The loop does not stop at the first unit that accepts, so several units can take work from
    // one layer.
    for (nu_draw_unit_t *u = NU_STATE->draw_info.unit_head; u != NULL; u = u->next)
        if (u->dispatch_cb(u, layer) >= 0) worked = true;
    return worked;
}

void nu_draw_dispatch_wait_for_request(void) { NU_STATE->draw_info.dispatch_req = 0; }
void nu_draw_dispatch_request(void) { NU_STATE->draw_info.dispatch_req = 1; }

// Returns the first QUEUED task after t_prev that this unit may take and that no earlier
// unfinished task overlaps. With A in progress, B overlapping A and C apart from both, B is
// skipped and C returned, so separate areas may be drawn out of order.
nu_draw_task_t *nu_draw_get_next_available_task(nu_layer_t *layer, nu_draw_task_t *t_prev, uint8_t draw_unit_id) {
    // The full-screen rule needs a display being refreshed; there is none yet.
    nu_draw_task_t *t = t_prev != NULL ? t_prev->next : layer->draw_task_head;
    for (; t != NULL; t = t->next) {
        if (t->state != NU_DRAW_TASK_STATE_QUEUED) continue;
        if (t->preferred_draw_unit_id != 0 && t->preferred_draw_unit_id != draw_unit_id) continue;
        bool blocked = false;
        // The check starts at the head even when t_prev is given, because any earlier task can
        // block.
        for (nu_draw_task_t *e = layer->draw_task_head; e != t; e = e->next) {
            if (e->state != NU_DRAW_TASK_STATE_READY && nu_area_overlaps(&e->_real_area, &t->_real_area)) {
                blocked = true;
                break;
            }
        }
        if (!blocked) return t;
    }
    return NULL;
}

// Counts later overlapping tasks that have not started yet.
uint32_t nu_draw_task_get_dependent_count(nu_draw_task_t *t_check) {
    if (t_check == NULL) return 0;
    uint32_t n = 0;
    for (nu_draw_task_t *t = t_check->next; t != NULL; t = t->next)
        if ((t->state == NU_DRAW_TASK_STATE_QUEUED || t->state == NU_DRAW_TASK_STATE_WAITING) &&
            nu_area_overlaps(&t_check->area, &t->area))
            n++;
    return n;
}

nu_layer_t *nu_draw_layer_create(nu_layer_t *parent, nu_color_format_t cf, const nu_area_t *area) {
    nu_layer_t *layer = static_cast<nu_layer_t *>(nu_malloc_zeroed(sizeof(nu_layer_t)));
    NU_CHECK_NULL(layer);
    layer->parent = parent;
    layer->color_format = cf;
    layer->buf_area = *area;
    layer->_clip_area = *area;
    // The layer joins the list of the display being refreshed; with none it
    // joins no list.
    nu_display_t *d = nu_refr_current_display();
    if (d != NULL && d->layer_head != NULL) {
        nu_layer_t *tail = d->layer_head;
        while (tail->next != NULL) tail = tail->next;
        // Appending keeps a parent ahead of the children created after it, the order
        // nu_draw_dispatch needs when it frees children during its walk.
        tail->next = layer;
    }
    return layer;
}

// Allocates on first use and returns the same pixels afterwards. On failure the layer and the
// memory total stay unchanged.
void *nu_draw_layer_alloc_buf(nu_layer_t *layer) {
    if (layer->draw_buf != NULL) return layer->draw_buf->data;
    int32_t w = nu_area_get_width(&layer->buf_area), h = nu_area_get_height(&layer->buf_area);
    nu_draw_buf_t *buf = nu_draw_buf_create(w, h, (nu_color_format_t)layer->color_format, 0);
    if (buf == NULL) return NULL;
    layer->draw_buf = buf;
    NU_STATE->draw_info.used_memory_for_layers_kb += layer_size_kb(layer);
    // With alpha, pixels nobody draws must be transparent when the layer is blended onto its
    // parent.
    if (nu_color_format_has_alpha((nu_color_format_t)layer->color_format)) nu_draw_buf_clear(buf, NULL);
    return buf->data;
}

// Coordinates count from the buffer's own corner, and the buffer must already be allocated.
void *nu_draw_layer_go_to_xy(nu_layer_t *layer, int32_t x, int32_t y) {
    return nu_draw_buf_goto_xy(layer->draw_buf, x, y);
}
