// Draw tasks on layers and their dispatch to the draw units. A drawing call
// copies its descriptor into a task; a unit executes a task as soon as no
// earlier unfinished task of its layer overlaps it.
#pragma once

#include "toolkit/draw/nu_draw_buf.h"
#include "toolkit/core/nu_state.h"

// Declares the task, layer and descriptor records that carry a drawing call to the draw units. A
// builder adds a task with its descriptor copy and then finalizes it; dispatching offers its layer
// to the units and frees it once READY. Tasks hang on their layer in drawing order, and a LAYER
// task ties a child layer to its parent. The static asserts pin the field offsets, so members
// cannot be moved freely.
typedef enum {
    NU_DRAW_TASK_TYPE_FILL = 0,
    NU_DRAW_TASK_TYPE_BORDER = 1,
    NU_DRAW_TASK_TYPE_BOX_SHADOW = 2,
    NU_DRAW_TASK_TYPE_LABEL = 3,
    NU_DRAW_TASK_TYPE_IMAGE = 4,
    NU_DRAW_TASK_TYPE_LAYER = 5,
    NU_DRAW_TASK_TYPE_LINE = 6,
    NU_DRAW_TASK_TYPE_ARC = 7,
    NU_DRAW_TASK_TYPE_TRIANGLE = 8,
    NU_DRAW_TASK_TYPE_MASK_RECTANGLE = 9,
    NU_DRAW_TASK_TYPE_MASK_BITMAP = 10,
    NU_DRAW_TASK_TYPE_VECTOR = 11,
} nu_draw_task_type_t;

// WAITING holds a LAYER task back until its child is finished, QUEUED may be taken by a unit, and
// READY is freed at the layer's next dispatch. A state other than READY blocks later overlapping
// tasks.
typedef enum {
    NU_DRAW_TASK_STATE_WAITING = 0,
    NU_DRAW_TASK_STATE_QUEUED = 1,
    NU_DRAW_TASK_STATE_IN_PROGRESS = 2,
    NU_DRAW_TASK_STATE_READY = 3,
} nu_draw_task_state_t;

struct nu_draw_task_t {
    nu_draw_task_t *next;
    int32_t type;
    nu_area_t area;
    // Starts equal to area. The blocking test compares this one, so it must cover what the task
    // really paints.
    nu_area_t _real_area;
    nu_area_t clip_area_original;
    nu_area_t clip_area;
    int32_t state;
    // Heap copy owned by the task, freed when it is retired.
    void *draw_dsc;
    // 0 admits any unit; another value admits only the unit with that id.
    uint8_t preferred_draw_unit_id;
    uint8_t preference_score;
};
// The offsets assume 8-byte pointers: next fills bytes 0 to 7, type 8 to 11 and area 12 to 27.
static_assert(offsetof(nu_draw_task_t, type) == 8 && offsetof(nu_draw_task_t, area) == 12 &&
              offsetof(nu_draw_task_t, _real_area) == 28 && offsetof(nu_draw_task_t, clip_area) == 60 &&
              offsetof(nu_draw_task_t, state) == 76 && offsetof(nu_draw_task_t, draw_dsc) == 80 &&
              offsetof(nu_draw_task_t, preferred_draw_unit_id) == 88 && sizeof(nu_draw_task_t) == 96,
              "draw task layout");

// Must come first in a task's descriptor, because finalizing casts draw_dsc to it to read obj and
// set layer.
typedef struct {
    nu_obj_t *obj;
    uint32_t part;
    uint32_t id1;
    uint32_t id2;
    nu_layer_t *layer;
    size_t dsc_size;
    void *user_data;
} nu_draw_dsc_base_t;
static_assert(offsetof(nu_draw_dsc_base_t, layer) == 24 && sizeof(nu_draw_dsc_base_t) == 48);

struct nu_layer_t {
    nu_draw_buf_t *draw_buf;
    nu_area_t buf_area;
    uint8_t color_format;
    // Copied into a task when it is added, so later changes affect only later tasks.
    nu_area_t _clip_area;
    nu_draw_task_t *draw_task_head;
    nu_layer_t *parent;
    nu_layer_t *next;
    // Must be set once drawing into a child layer is over, or its parent's LAYER task keeps
    // waiting.
    bool all_tasks_added;
    void *user_data;
};
static_assert(offsetof(nu_layer_t, buf_area) == 8 && offsetof(nu_layer_t, color_format) == 24 &&
              offsetof(nu_layer_t, _clip_area) == 28 && offsetof(nu_layer_t, draw_task_head) == 48 &&
              offsetof(nu_layer_t, all_tasks_added) == 72 && sizeof(nu_layer_t) == 88,
              "layer layout");
static_assert(offsetof(nu_draw_unit_t, target_layer) == 8 && offsetof(nu_draw_unit_t, clip_area) == 16 &&
              offsetof(nu_draw_unit_t, dispatch_cb) == 24 && sizeof(nu_draw_unit_t) == 48,
              "draw unit layout");

// The descriptor of a LAYER task starts like this: its source is the child.
typedef struct {
    nu_draw_dsc_base_t base;
    const void *src;
} nu_draw_layer_dsc_head_t;

void nu_draw_init(void);
void nu_draw_deinit(void);
void *nu_draw_create_unit(size_t size);
nu_draw_task_t *nu_draw_add_task(nu_layer_t *layer, const nu_area_t *coords);
// Call it after type and descriptor are set, since units evaluate the task here.
void nu_draw_finalize_task_creation(nu_layer_t *layer, nu_draw_task_t *task);
void nu_draw_dispatch(void);
bool nu_display_draw_dispatch_layer(nu_display_t *disp, nu_layer_t *layer);
void nu_draw_dispatch_wait_for_request(void);
void nu_draw_dispatch_request(void);
nu_draw_task_t *nu_draw_get_next_available_task(nu_layer_t *layer, nu_draw_task_t *t_prev, uint8_t draw_unit_id);
uint32_t nu_draw_task_get_dependent_count(nu_draw_task_t *t_check);
nu_layer_t *nu_draw_layer_create(nu_layer_t *parent, nu_color_format_t cf, const nu_area_t *area);
void *nu_draw_layer_alloc_buf(nu_layer_t *layer);
void *nu_draw_layer_go_to_xy(nu_layer_t *layer, int32_t x, int32_t y);
// Builders' shared step: a private copy of a descriptor as a new task's.
nu_draw_task_t *nu_draw_add_task_with_dsc(nu_layer_t *layer, const nu_area_t *coords, nu_draw_task_type_t type,
                                          const void *dsc, size_t dsc_size);
