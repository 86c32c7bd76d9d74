// Toolkit objects: class records, the base object and its extra attributes,
// flags and states, the object tree with per-class ids, and events.
#pragma once

#include "toolkit/core/nu_containers.h"
#include "toolkit/core/nu_math.h"
#include "toolkit/core/nu_state.h"
#include "core/nlr.h"

// Declares the data behind the toolkit's objects: class records chained by base_class, the object
// struct with its less common attributes split off into a separate block, and the events sent to
// objects. An object points to its class for behaviour and to its parent for its place in the
// tree, while the parent's attribute block holds the array of children. Zero is a meaningful start
// in much of this data: objects are allocated zeroed, and several zero fields in a class record
// mean that the base class decides. Asserts at the end fix the struct layouts.
typedef struct nu_event_t nu_event_t;
typedef struct nu_obj_style_t nu_obj_style_t;

// Serves constructors and destructors alike, but class_p differs: a constructor gets the leaf
// class being created, a destructor the class it belongs to.
typedef void (*nu_obj_class_cb_t)(const nu_obj_class_t *class_p, nu_obj_t *obj);
typedef void (*nu_obj_class_event_cb_t)(const nu_obj_class_t *class_p, nu_event_t *e);
typedef void (*nu_event_cb_t)(nu_event_t *e);

typedef enum {
    // Zero, so a class record that leaves the field out passes the question on to its base class.
    NU_OBJ_CLASS_EDITABLE_INHERIT = 0,
    NU_OBJ_CLASS_EDITABLE_TRUE = 1,
    NU_OBJ_CLASS_EDITABLE_FALSE = 2,
} nu_obj_class_editable_t;

typedef enum {
    NU_OBJ_CLASS_GROUP_DEF_INHERIT = 0,
    NU_OBJ_CLASS_GROUP_DEF_TRUE = 1,
    NU_OBJ_CLASS_GROUP_DEF_FALSE = 2,
} nu_obj_class_group_def_t;

typedef enum {
    // There is no inherit value here: a record that leaves the field out says FALSE.
    NU_OBJ_CLASS_THEME_INHERITABLE_FALSE = 0,
    NU_OBJ_CLASS_THEME_INHERITABLE_TRUE = 1,
} nu_obj_class_theme_inheritable_t;

// The class queries follow base_class until it is NULL, so a chain must end there and not loop. A
// NULL constructor or destructor is skipped and the rest of the chain still runs, so a class needs
// to supply only the callbacks it adds.
struct nu_obj_class_t {
    const nu_obj_class_t *base_class;
    nu_obj_class_cb_t constructor_cb;
    nu_obj_class_cb_t destructor_cb;
    nu_obj_class_event_cb_t event_cb;
    void *user_data;
    const char *name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    // In bytes, at most 65535 in 16 bits. An instance struct must begin with the nu_obj_t fields,
    // because the block is used through an nu_obj_t pointer.
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

typedef nu_array_t nu_event_list_t;

// Allocated on first need by nu_obj_allocate_spec_attr, so readers must test the object's
// spec_attr pointer first. The base destructor frees the block together with the child array.
typedef struct {
    nu_obj_t **children;
    nu_group_t *group;
    nu_event_list_t event_list;
    nu_point_t scroll;
    int32_t ext_click_area;
    int32_t ext_draw_size;
    uint16_t child_count;
    uint16_t scrollbar_mode : 2;
    uint16_t scroll_snap_x : 2;
    uint16_t scroll_snap_y : 2;
    // One bit for each NU_DIR direction, so NU_DIR_ALL (15) just fits.
    uint16_t scroll_dir : 4;
    uint16_t layer_type : 2;
} nu_obj_spec_attr_t;

struct nu_obj_t {
    // Not constant over an object's life: while constructors and destructors run, it follows the
    // class whose callback is being called.
    const nu_obj_class_t *obj_class;
    // NULL marks a screen, which is listed in its display instead of in a parent's children.
    nu_obj_t *parent;
    nu_obj_spec_attr_t *spec_attr;
    nu_obj_style_t *styles;
    uint32_t style_main_set;
    uint32_t style_other_set;
    void *user_data;
    uintptr_t id;
    // In the same coordinate space as the parent's area, not relative to it. Edges are inclusive,
    // so x2 = x1 - 1 is a width of zero.
    nu_area_t coords;
    uint32_t flags;
    uint16_t state;
    uint16_t layout_invalid : 1;
    uint16_t readjust_scroll : 1;
    uint16_t screen_layout_invalid : 1;
    uint16_t skip_transition : 1;
    // Six bits allow at most 63 style entries.
    uint16_t style_count : 6;
    uint16_t height_by_layout : 1;
    uint16_t width_by_layout : 1;
    uint16_t deleting : 1;
};

typedef enum {
    NU_OBJ_FLAG_HIDDEN = 0x1,
    NU_OBJ_FLAG_CLICKABLE = 0x2,
    NU_OBJ_FLAG_CLICK_FOCUSABLE = 0x4,
    NU_OBJ_FLAG_CHECKABLE = 0x8,
    NU_OBJ_FLAG_SCROLLABLE = 0x10,
    NU_OBJ_FLAG_SCROLL_ELASTIC = 0x20,
    NU_OBJ_FLAG_SCROLL_MOMENTUM = 0x40,
    NU_OBJ_FLAG_SCROLL_ONE = 0x80,
    NU_OBJ_FLAG_SCROLL_CHAIN_HOR = 0x100,
    NU_OBJ_FLAG_SCROLL_CHAIN_VER = 0x200,
    // Both chain directions, 0x100 | 0x200. Given this value, nu_obj_has_flag asks for both and
    // nu_obj_has_flag_any for either.
    NU_OBJ_FLAG_SCROLL_CHAIN = 0x300,
    NU_OBJ_FLAG_SCROLL_ON_FOCUS = 0x400,
    NU_OBJ_FLAG_SCROLL_WITH_ARROW = 0x800,
    NU_OBJ_FLAG_SNAPPABLE = 0x1000,
    NU_OBJ_FLAG_PRESS_LOCK = 0x2000,
    NU_OBJ_FLAG_EVENT_BUBBLE = 0x4000,
    NU_OBJ_FLAG_GESTURE_BUBBLE = 0x8000,
    NU_OBJ_FLAG_ADV_HITTEST = 0x10000,
    NU_OBJ_FLAG_IGNORE_LAYOUT = 0x20000,
    NU_OBJ_FLAG_FLOATING = 0x40000,
    NU_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = 0x80000,
    NU_OBJ_FLAG_OVERFLOW_VISIBLE = 0x100000,
    NU_OBJ_FLAG_FLEX_IN_NEW_TRACK = 0x200000,
    NU_OBJ_FLAG_LAYOUT_1 = 0x800000,
    NU_OBJ_FLAG_LAYOUT_2 = 0x1000000,
    NU_OBJ_FLAG_WIDGET_1 = 0x2000000,
    NU_OBJ_FLAG_WIDGET_2 = 0x4000000,
    NU_OBJ_FLAG_USER_1 = 0x8000000,
    NU_OBJ_FLAG_USER_2 = 0x10000000,
    NU_OBJ_FLAG_USER_3 = 0x20000000,
    NU_OBJ_FLAG_USER_4 = 0x40000000,
} nu_obj_flag_t;

// The low 16 bits of a style selector use these same bits, and their numeric order matters:
// collect_transitions ranks entries by comparing the values, so DISABLED (0x80) beats PRESSED
// (0x20), which beats FOCUSED (0x2). Renumbering them would change which transition wins.
typedef enum {
    NU_STATE_DEFAULT = 0,
    NU_STATE_CHECKED = 0x1,
    NU_STATE_FOCUSED = 0x2,
    NU_STATE_FOCUS_KEY = 0x4,
    NU_STATE_EDITED = 0x8,
    NU_STATE_HOVERED = 0x10,
    NU_STATE_PRESSED = 0x20,
    NU_STATE_SCROLLED = 0x40,
    NU_STATE_DISABLED = 0x80,
    NU_STATE_USER_1 = 0x1000,
    NU_STATE_USER_2 = 0x2000,
    NU_STATE_USER_3 = 0x4000,
    NU_STATE_USER_4 = 0x8000,
    NU_STATE_ANY = 0xFFFF,
} nu_state_t;

typedef enum {
    NU_SCROLLBAR_MODE_OFF = 0,
    NU_SCROLLBAR_MODE_ON = 1,
    NU_SCROLLBAR_MODE_ACTIVE = 2,
    NU_SCROLLBAR_MODE_AUTO = 3,
} nu_scrollbar_mode_t;

// Bits that combine: HOR is LEFT | RIGHT = 3 and VER is TOP | BOTTOM = 12.
enum { NU_DIR_NONE = 0, NU_DIR_LEFT = 1, NU_DIR_RIGHT = 2, NU_DIR_TOP = 4, NU_DIR_BOTTOM = 8,
       NU_DIR_HOR = 3, NU_DIR_VER = 12, NU_DIR_ALL = 15 };

typedef enum {
    NU_OBJ_TREE_WALK_NEXT = 0,
    NU_OBJ_TREE_WALK_SKIP_CHILDREN = 1,
    NU_OBJ_TREE_WALK_END = 2,
} nu_obj_tree_walk_res_t;
typedef nu_obj_tree_walk_res_t (*nu_obj_tree_walk_cb_t)(nu_obj_t *obj, void *user_data);

typedef enum {
    NU_COVER_RES_COVER = 0,
    NU_COVER_RES_NOT_COVER = 1,
    NU_COVER_RES_MASKED = 2,
} nu_cover_res_t;

// Travels as the param of NU_EVENT_COVER_CHECK, which the root handler hands to
// nu_obj_cover_check.
typedef struct {
    nu_cover_res_t res;
    const nu_area_t *area;
} nu_cover_check_info_t;

typedef enum {
    NU_EVENT_ALL = 0,
    NU_EVENT_PRESSED, NU_EVENT_PRESSING, NU_EVENT_PRESS_LOST, NU_EVENT_SHORT_CLICKED,
    NU_EVENT_LONG_PRESSED, NU_EVENT_LONG_PRESSED_REPEAT, NU_EVENT_CLICKED, NU_EVENT_RELEASED,
    NU_EVENT_SCROLL_BEGIN, NU_EVENT_SCROLL_THROW_BEGIN, NU_EVENT_SCROLL_END, NU_EVENT_SCROLL,
    NU_EVENT_GESTURE, NU_EVENT_KEY, NU_EVENT_ROTARY, NU_EVENT_FOCUSED, NU_EVENT_DEFOCUSED,
    NU_EVENT_LEAVE, NU_EVENT_HIT_TEST, NU_EVENT_INDEV_RESET, NU_EVENT_COVER_CHECK,
    NU_EVENT_REFR_EXT_DRAW_SIZE, NU_EVENT_DRAW_MAIN_BEGIN, NU_EVENT_DRAW_MAIN, NU_EVENT_DRAW_MAIN_END,
    NU_EVENT_DRAW_POST_BEGIN, NU_EVENT_DRAW_POST, NU_EVENT_DRAW_POST_END, NU_EVENT_DRAW_TASK_ADDED,
    NU_EVENT_VALUE_CHANGED, NU_EVENT_INSERT, NU_EVENT_REFRESH, NU_EVENT_READY, NU_EVENT_CANCEL,
    NU_EVENT_CREATE, NU_EVENT_DELETE, NU_EVENT_CHILD_CHANGED, NU_EVENT_CHILD_CREATED,
    NU_EVENT_CHILD_DELETED, NU_EVENT_SCREEN_UNLOAD_START, NU_EVENT_SCREEN_LOAD_START,
    NU_EVENT_SCREEN_LOADED, NU_EVENT_SCREEN_UNLOADED, NU_EVENT_SIZE_CHANGED, NU_EVENT_STYLE_CHANGED,
    NU_EVENT_LAYOUT_CHANGED, NU_EVENT_GET_SELF_SIZE, NU_EVENT_INVALIDATE_AREA,
    NU_EVENT_RESOLUTION_CHANGED, NU_EVENT_COLOR_FORMAT_CHANGED, NU_EVENT_REFR_REQUEST,
    NU_EVENT_REFR_START, NU_EVENT_REFR_READY, NU_EVENT_RENDER_START, NU_EVENT_RENDER_READY,
    NU_EVENT_FLUSH_START, NU_EVENT_FLUSH_FINISH, NU_EVENT_FLUSH_WAIT_START, NU_EVENT_FLUSH_WAIT_FINISH,
    NU_EVENT_VSYNC,
    // Lies far above the numbered codes, so this bit can be combined with one of them without
    // clashing.
    NU_EVENT_PREPROCESS = 0x8000,
} nu_event_code_t;
// Pins two points of the implicit numbering, so that inserting a code before them stops the build
// instead of silently shifting the later values.
static_assert(NU_EVENT_VSYNC == 60 && NU_EVENT_GET_SELF_SIZE == 47);

enum {
    NU_KEY_UP = 17, NU_KEY_DOWN = 18, NU_KEY_RIGHT = 19, NU_KEY_LEFT = 20, NU_KEY_ESC = 27, NU_KEY_DEL = 127,
    NU_KEY_BACKSPACE = 8, NU_KEY_ENTER = 10, NU_KEY_NEXT = 9, NU_KEY_PREV = 11, NU_KEY_HOME = 2, NU_KEY_END = 3
};

// What param points to depends on code: the input device for RELEASED, the layer for DRAW_MAIN and
// DRAW_POST, the child for CHILD_CREATED.
struct nu_event_t {
    void *current_target;
    void *original_target;
    uint32_t code;
    void *user_data;
    void *param;
    nu_event_t *prev;
    // Set when the target object is deleted while the event is on the event stack; init_obj reads
    // it between its two sends to the parent.
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

typedef struct {
    nu_event_cb_t cb;
    void *user_data;
    uint32_t filter;
    uint32_t serial;    // tells a descriptor from a later one at the same address
} nu_event_dsc_t;

// Creation.
nu_obj_t *nu_obj_class_create_obj(const nu_obj_class_t *class_p, nu_obj_t *parent);
// Second half of creation, to be called on a non-NULL result of nu_obj_class_create_obj. The
// parent's handlers run inside it and may delete the object.
void nu_obj_class_init_obj(nu_obj_t *obj);
nu_obj_t *nu_obj_create(nu_obj_t *parent);
void nu_obj_allocate_spec_attr(nu_obj_t *obj);
void nu_obj_class_run_constructors(const nu_obj_class_t *class_p, nu_obj_t *obj);
// Leaves obj_class at the root class, so work that depends on the object's own class has to be
// done before this call.
void nu_obj_class_run_destructors(nu_obj_t *obj);
extern const nu_obj_class_t nu_obj_class;
void nu_obj_base_constructor(const nu_obj_class_t *class_p, nu_obj_t *obj);
void nu_obj_base_destructor(const nu_obj_class_t *class_p, nu_obj_t *obj);
void nu_obj_base_event_cb(const nu_obj_class_t *class_p, nu_event_t *e);
int32_t nu_obj_class_get_width_def(const nu_obj_class_t *class_p);
int32_t nu_obj_class_get_height_def(const nu_obj_class_t *class_p);

// Flags and states.
void nu_obj_add_flag(nu_obj_t *obj, uint32_t flags);
void nu_obj_remove_flag(nu_obj_t *obj, uint32_t flags);
void nu_obj_update_flag(nu_obj_t *obj, uint32_t flags, bool set);
bool nu_obj_has_flag(const nu_obj_t *obj, uint32_t flags);
bool nu_obj_has_flag_any(const nu_obj_t *obj, uint32_t flags);
void nu_obj_add_state(nu_obj_t *obj, uint16_t states);
void nu_obj_remove_state(nu_obj_t *obj, uint16_t states);
void nu_obj_set_state(nu_obj_t *obj, uint16_t states, bool set);
uint16_t nu_obj_get_state(const nu_obj_t *obj);
bool nu_obj_has_state(const nu_obj_t *obj, uint16_t states);
// Skips the checks made by the add, remove and set calls: it does not compare with the current
// state first, nor reset input devices when DISABLED comes on.
void nu_obj_apply_state(nu_obj_t *obj, uint16_t new_state);

// Class queries and user data.
const nu_obj_class_t *nu_obj_get_class(const nu_obj_t *obj);
bool nu_obj_check_type(const nu_obj_t *obj, const nu_obj_class_t *class_p);
bool nu_obj_has_class(const nu_obj_t *obj, const nu_obj_class_t *class_p);
bool nu_obj_is_editable(const nu_obj_t *obj);
bool nu_obj_is_group_def(const nu_obj_t *obj);
// May be given a pointer to a deleted object, because it compares addresses and does not read
// through obj.
bool nu_obj_is_valid(const nu_obj_t *obj);
nu_group_t *nu_obj_get_group(const nu_obj_t *obj);
void nu_obj_set_user_data(nu_obj_t *obj, void *data);
void *nu_obj_get_user_data(const nu_obj_t *obj);

// Tree queries.
nu_obj_t *nu_obj_get_parent(const nu_obj_t *obj);
nu_obj_t *nu_obj_get_screen(const nu_obj_t *obj);
nu_display_t *nu_obj_get_display(const nu_obj_t *obj);
nu_obj_t *nu_obj_get_child(const nu_obj_t *obj, int32_t index);
uint32_t nu_obj_get_child_count(const nu_obj_t *obj);
nu_obj_t *nu_obj_get_child_by_type(const nu_obj_t *obj, int32_t index, const nu_obj_class_t *class_p);
uint32_t nu_obj_get_child_count_by_type(const nu_obj_t *obj, const nu_obj_class_t *class_p);
int32_t nu_obj_get_index(const nu_obj_t *obj);
int32_t nu_obj_get_index_by_type(const nu_obj_t *obj, const nu_obj_class_t *class_p);
nu_obj_t *nu_obj_get_sibling(const nu_obj_t *obj, int32_t offset);
nu_obj_t *nu_obj_get_sibling_by_type(const nu_obj_t *obj, int32_t offset, const nu_obj_class_t *class_p);
nu_obj_tree_walk_res_t nu_obj_tree_walk(nu_obj_t *start, nu_obj_tree_walk_cb_t cb, void *user_data);
void nu_obj_dump_tree(nu_obj_t *start);

// Tree changes.
void nu_obj_delete(nu_obj_t *obj);
void nu_obj_delete_async(nu_obj_t *obj);
void nu_obj_delete_delayed(nu_obj_t *obj, uint32_t delay_ms);
void nu_obj_delete_anim_completed_cb(nu_anim_t *a);
void nu_obj_clean(nu_obj_t *obj);
void nu_obj_set_parent(nu_obj_t *obj, nu_obj_t *parent);
void nu_obj_move_to_index(nu_obj_t *obj, int32_t index);
void nu_obj_move_foreground(nu_obj_t *obj);
void nu_obj_move_background(nu_obj_t *obj);
void nu_obj_swap(nu_obj_t *obj1, nu_obj_t *obj2);

// Ids.
void nu_obj_assign_id(const nu_obj_class_t *class_p, nu_obj_t *obj);
void nu_obj_free_id(nu_obj_t *obj);
const char *nu_obj_stringify_id(nu_obj_t *obj, char *buf, uint32_t len);

// Events.
nu_result_t nu_obj_send_event(nu_obj_t *obj, uint32_t code, void *param);
nu_result_t nu_obj_event_base(const nu_obj_class_t *class_p, nu_event_t *e);
nu_result_t nu_event_send(nu_event_list_t *list, nu_event_t *e, bool preprocess);
nu_event_dsc_t *nu_obj_add_event_cb(nu_obj_t *obj, nu_event_cb_t cb, uint32_t filter, void *user_data);
uint32_t nu_obj_get_event_count(nu_obj_t *obj);
nu_event_dsc_t *nu_obj_get_event_dsc(nu_obj_t *obj, uint32_t index);
bool nu_obj_remove_event(nu_obj_t *obj, uint32_t index);
bool nu_obj_remove_event_cb(nu_obj_t *obj, nu_event_cb_t cb);
bool nu_obj_remove_event_dsc(nu_obj_t *obj, nu_event_dsc_t *dsc);
uint32_t nu_obj_remove_event_cb_with_user_data(nu_obj_t *obj, nu_event_cb_t cb, void *user_data);
nu_event_dsc_t *nu_event_add(nu_event_list_t *list, nu_event_cb_t cb, uint32_t filter, void *user_data);
uint32_t nu_event_get_count(nu_event_list_t *list);
nu_event_dsc_t *nu_event_get_dsc(nu_event_list_t *list, uint32_t index);
bool nu_event_remove(nu_event_list_t *list, uint32_t index);
bool nu_event_remove_dsc(nu_event_list_t *list, nu_event_dsc_t *dsc);
void nu_event_remove_all(nu_event_list_t *list);
nu_event_cb_t nu_event_dsc_get_cb(nu_event_dsc_t *dsc);
void *nu_event_dsc_get_user_data(nu_event_dsc_t *dsc);
void *nu_event_get_current_target(nu_event_t *e);
nu_obj_t *nu_event_get_current_target_obj(nu_event_t *e);
void *nu_event_get_target(nu_event_t *e);
nu_obj_t *nu_event_get_target_obj(nu_event_t *e);
uint32_t nu_event_get_code(nu_event_t *e);
void *nu_event_get_param(nu_event_t *e);
void *nu_event_get_user_data(nu_event_t *e);
void nu_event_stop_bubbling(nu_event_t *e);
void nu_event_stop_processing(nu_event_t *e);
nu_indev_t *nu_event_get_indev(nu_event_t *e);
void *nu_event_get_layer(nu_event_t *e);
const nu_area_t *nu_event_get_old_size(nu_event_t *e);
uint32_t nu_event_get_key(nu_event_t *e);
int32_t nu_event_get_rotary_diff(nu_event_t *e);
nu_anim_t *nu_event_get_scroll_anim(nu_event_t *e);
void *nu_event_get_self_size_info(nu_event_t *e);
void *nu_event_get_hit_test_info(nu_event_t *e);
const nu_area_t *nu_event_get_cover_area(nu_event_t *e);
void *nu_event_get_draw_task(nu_event_t *e);
// Carries the answer to NU_EVENT_REFR_EXT_DRAW_SIZE; the root handler reports the size calculated
// for the main part.
void nu_event_set_ext_draw_size(nu_event_t *e, int32_t size);
void nu_event_set_cover_res(nu_event_t *e, nu_cover_res_t res);
uint32_t nu_event_register_id(void);
void nu_event_stack_push(nu_event_t *e);
void nu_event_stack_pop(nu_event_t *e);
// Called at the start of the base destructor and also when creation is unwound, so a watch notices
// both.
void nu_event_flag_obj_deleted(nu_obj_t *obj);

// Watching an object across calls that may run handlers: a watch is an event
// for the object kept on the event stack, so deleting the object marks it.
// An unwind across the watch takes it off the stack.
typedef struct {
    kl_unwind_hook_t hook;
    nu_event_t e;
} nu_obj_watch_t;
void nu_obj_watch_begin(nu_obj_watch_t *w, nu_obj_t *obj);
bool nu_obj_watch_end(nu_obj_watch_t *w);    // true when the object is still there

// The figures assume 8-byte pointers: six of them take 48 bytes, so width_def sits at 48, and the
// two defaults and the bit fields end at 60, padded to 64.
static_assert(sizeof(nu_obj_class_t) == 64 && __builtin_offsetof(nu_obj_class_t, width_def) == 48);
static_assert(sizeof(nu_obj_t) == 80 && __builtin_offsetof(nu_obj_t, coords) == 56 &&
              __builtin_offsetof(nu_obj_t, state) == 76);
static_assert(sizeof(nu_obj_spec_attr_t) == 64 && __builtin_offsetof(nu_obj_spec_attr_t, child_count) == 56);
static_assert(sizeof(nu_event_t) == 56 && __builtin_offsetof(nu_event_t, prev) == 40);
