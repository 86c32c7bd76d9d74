// Events: callback lists, the dispatch with bubbling, the stack of events
// being sent (which deletion marks) and the parameter accessors.
#include "toolkit/core/nu_scroll.h"
#include <string.h>

// Codes 0-47 that are never passed to the parent.
#define NU_EVENT_NEVER_BUBBLE 0xB0F13FE80000ull

#define EVENT_STACK (*reinterpret_cast<nu_event_t **>(&NU_STATE->event_stack))

void nu_event_stack_push(nu_event_t *e) {
    e->prev = EVENT_STACK;
    EVENT_STACK = e;
}

void nu_event_stack_pop(nu_event_t *e) { EVENT_STACK = e->prev; }

void nu_event_flag_obj_deleted(nu_obj_t *obj) {
    for (nu_event_t *e = EVENT_STACK; e != NULL; e = e->prev)
        if (e->current_target == obj || e->original_target == obj) e->deleted = 1;
}

// An exception leaving a send or a watch takes its event off the stack.
struct event_frame_t {
    kl_unwind_hook_t hook;    // first member: the hook record is the frame
    nu_event_t e;
};
static void event_unwound(kl_unwind_hook_t *hook) {
    if (NU_STATE == NULL) return;
    EVENT_STACK = reinterpret_cast<event_frame_t *>(hook)->e.prev;
}
static_assert(__builtin_offsetof(nu_obj_watch_t, e) == __builtin_offsetof(event_frame_t, e));

void nu_obj_watch_begin(nu_obj_watch_t *w, nu_obj_t *obj) {
    memset(&w->e, 0, sizeof w->e);
    w->e.current_target = w->e.original_target = obj;
    w->e.code = NU_EVENT_ALL;
    kl_unwind_hook_push(&w->hook, event_unwound);
    nu_event_stack_push(&w->e);
}

bool nu_obj_watch_end(nu_obj_watch_t *w) {
    nu_event_stack_pop(&w->e);
    kl_unwind_hook_pop(false);
    return !w->e.deleted;
}

uint32_t nu_event_register_id(void) { return ++NU_STATE->event_last_id; }

// ---- Lists ----

nu_event_dsc_t *nu_event_add(nu_event_list_t *list, nu_event_cb_t cb, uint32_t filter, void *user_data) {
    NU_CHECK_NULL(list);
    nu_event_dsc_t *dsc = static_cast<nu_event_dsc_t *>(nu_malloc_zeroed(sizeof(nu_event_dsc_t)));
    dsc->cb = cb;
    dsc->filter = filter;
    dsc->user_data = user_data;
    dsc->serial = ++NU_STATE->event_dsc_serial;
    if (list->size == 0 && list->data == NULL) nu_array_init(list, 1, sizeof(nu_event_dsc_t *));
    nu_array_push_back(list, &dsc);
    return dsc;
}

uint32_t nu_event_get_count(nu_event_list_t *list) {
    NU_CHECK_NULL(list);
    return nu_array_size(list);
}

nu_event_dsc_t *nu_event_get_dsc(nu_event_list_t *list, uint32_t index) {
    NU_CHECK_NULL(list);
    if (index >= nu_array_size(list)) return NULL;
    return *static_cast<nu_event_dsc_t **>(nu_array_at(list, index));
}

// A descriptor out of its list is emptied, not freed: the script got it from
// add_event_cb and may still hold it. Emptied, it calls nothing and keeps its
// callback's data no longer alive; the collector takes it.
static void dsc_empty(nu_event_dsc_t *dsc) {
    dsc->cb = NULL;
    dsc->user_data = NULL;
    dsc->filter = 0;
    dsc->serial = 0;
}

bool nu_event_remove(nu_event_list_t *list, uint32_t index) {
    NU_CHECK_NULL(list);
    if (index >= nu_array_size(list)) return false;
    nu_event_dsc_t *dsc = nu_event_get_dsc(list, index);
    nu_array_remove(list, index);
    dsc_empty(dsc);
    return true;
}

static int32_t dsc_index(nu_event_list_t *list, const nu_event_dsc_t *dsc) {
    uint32_t n = nu_array_size(list);
    for (uint32_t i = 0; i < n; i++)
        if (nu_event_get_dsc(list, i) == dsc) return (int32_t)i;
    return -1;
}

bool nu_event_remove_dsc(nu_event_list_t *list, nu_event_dsc_t *dsc) {
    NU_CHECK_NULL(list);
    NU_CHECK_NULL(dsc);
    int32_t i = dsc_index(list, dsc);
    return i >= 0 && nu_event_remove(list, (uint32_t)i);
}

void nu_event_remove_all(nu_event_list_t *list) {
    NU_CHECK_NULL(list);
    uint32_t n = nu_array_size(list);
    for (uint32_t i = 0; i < n; i++) dsc_empty(nu_event_get_dsc(list, i));
    nu_array_deinit(list);
}

nu_event_cb_t nu_event_dsc_get_cb(nu_event_dsc_t *dsc) {
    NU_CHECK_NULL(dsc);
    return dsc->cb;
}

void *nu_event_dsc_get_user_data(nu_event_dsc_t *dsc) {
    NU_CHECK_NULL(dsc);
    return dsc->user_data;
}

// One pass runs the entries present at its start, in order, each only while
// it is still in the list: the pass works from a copy of the entries with
// their serial numbers, so a descriptor removed (even freed and its memory
// reused) by an earlier callback is never called.
typedef struct {
    nu_event_dsc_t *dsc;
    uint32_t serial;
} pass_entry_t;

// Entry i of a list known to hold more than i entries.
static inline nu_event_dsc_t *listed_dsc(const nu_event_list_t *list, uint32_t i) {
    return *reinterpret_cast<nu_event_dsc_t *const *>(list->data + (size_t)i * list->element_size);
}

static bool still_listed(nu_event_list_t *list, const pass_entry_t *pe) {
    uint32_t n = nu_array_size(list);
    for (uint32_t i = 0; i < n; i++)
        if (listed_dsc(list, i) == pe->dsc) return pe->dsc->serial == pe->serial;
    return false;
}

// Calls one entry when its filter takes the event: false when the pass ends
// there (the event was stopped or its object deleted; *res says which).
static inline bool pass_call(nu_event_dsc_t *dsc, nu_event_t *e, bool preprocess, nu_result_t *res) {
    bool pre = (dsc->filter & NU_EVENT_PREPROCESS) != 0;
    uint32_t code = dsc->filter & ~(uint32_t)NU_EVENT_PREPROCESS;
    if (dsc->cb == NULL || pre != preprocess || (code != NU_EVENT_ALL && code != e->code)) return true;
    e->user_data = dsc->user_data;
    dsc->cb(e);
    if (e->stop_processing) return false;
    if (e->deleted) {
        *res = NU_RESULT_INVALID;
        return false;
    }
    return true;
}

// A pass over two or more entries, from a copy of the list.
static nu_result_t __attribute__((noinline)) send_copied(nu_event_list_t *list, uint32_t n, nu_event_t *e,
                                                         bool preprocess) {
    nu_result_t res = NU_RESULT_OK;
    pass_entry_t local[16];
    pass_entry_t *entries = n <= 16 ? local : static_cast<pass_entry_t *>(nu_malloc(n * sizeof(pass_entry_t)));
    for (uint32_t i = 0; i < n; i++) {
        entries[i].dsc = listed_dsc(list, i);
        entries[i].serial = entries[i].dsc->serial;
    }
    for (uint32_t i = 0; i < n; i++) {
        // The first entry is the list as it stands.
        if (i > 0 && !still_listed(list, &entries[i])) continue;
        if (!pass_call(entries[i].dsc, e, preprocess, &res)) break;
    }
    if (entries != local) nu_free(entries);
    return res;
}

// One pass, inline in the senders of this file.
static inline nu_result_t event_send(nu_event_list_t *list, nu_event_t *e, bool preprocess) {
    if (list == NULL) return NU_RESULT_OK;
    uint32_t n = nu_array_size(list);
    if (n > 1) return send_copied(list, n, e, preprocess);
    // One entry, the common case, is the list as it stands: no copy.
    nu_result_t res = NU_RESULT_OK;
    if (n == 1) pass_call(listed_dsc(list, 0), e, preprocess, &res);
    return res;
}

nu_result_t nu_event_send(nu_event_list_t *list, nu_event_t *e, bool preprocess) {
    return event_send(list, e, preprocess);
}

// An event sent to a list of its own (a display's, an input device's): the
// preprocessing pass, then the normal one.
nu_result_t nu_event_list_send(void *target, nu_event_list_t *list, uint32_t code, void *param) {
    nu_event_t e;
    memset(&e, 0, sizeof e);
    e.current_target = e.original_target = target;
    e.code = code;
    e.param = param;
    nu_event_stack_push(&e);
    nu_result_t res = event_send(list, &e, true);
    if (res == NU_RESULT_OK) res = event_send(list, &e, false);
    nu_event_stack_pop(&e);
    return res;
}

// ---- Objects ----

static nu_event_list_t *obj_event_list(nu_obj_t *obj) {
    return obj->spec_attr != NULL ? &obj->spec_attr->event_list : NULL;
}

nu_event_dsc_t *nu_obj_add_event_cb(nu_obj_t *obj, nu_event_cb_t cb, uint32_t filter, void *user_data) {
    NU_CHECK_NULL(obj);
    nu_obj_allocate_spec_attr(obj);
    return nu_event_add(&obj->spec_attr->event_list, cb, filter, user_data);
}

uint32_t nu_obj_get_event_count(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return obj->spec_attr != NULL ? nu_event_get_count(&obj->spec_attr->event_list) : 0;
}

nu_event_dsc_t *nu_obj_get_event_dsc(nu_obj_t *obj, uint32_t index) {
    NU_CHECK_NULL(obj);
    return obj->spec_attr != NULL ? nu_event_get_dsc(&obj->spec_attr->event_list, index) : NULL;
}

bool nu_obj_remove_event(nu_obj_t *obj, uint32_t index) {
    NU_CHECK_NULL(obj);
    return obj->spec_attr != NULL && nu_event_remove(&obj->spec_attr->event_list, index);
}

bool nu_obj_remove_event_cb(nu_obj_t *obj, nu_event_cb_t cb) {
    NU_CHECK_NULL(obj);
    nu_event_list_t *list = obj_event_list(obj);
    if (list == NULL) return false;
    uint32_t n = nu_array_size(list);
    for (uint32_t i = 0; i < n; i++)
        if (nu_event_get_dsc(list, i)->cb == cb) return nu_event_remove(list, i);
    return false;
}

bool nu_obj_remove_event_dsc(nu_obj_t *obj, nu_event_dsc_t *dsc) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(dsc);
    return obj->spec_attr != NULL && nu_event_remove_dsc(&obj->spec_attr->event_list, dsc);
}

uint32_t nu_obj_remove_event_cb_with_user_data(nu_obj_t *obj, nu_event_cb_t cb, void *user_data) {
    NU_CHECK_NULL(obj);
    nu_event_list_t *list = obj_event_list(obj);
    if (list == NULL) return 0;
    uint32_t removed = 0;
    for (int32_t i = (int32_t)nu_array_size(list) - 1; i >= 0; i--) {
        nu_event_dsc_t *dsc = nu_event_get_dsc(list, (uint32_t)i);
        if (dsc->cb == cb && dsc->user_data == user_data) {
            nu_event_remove(list, (uint32_t)i);
            removed++;
        }
    }
    return removed;
}

nu_result_t nu_obj_event_base(const nu_obj_class_t *class_p, nu_event_t *e) {
    const nu_obj_class_t *base;
    if (class_p == NULL) base = static_cast<nu_obj_t *>(e->current_target)->obj_class;
    else base = class_p->base_class;
    while (base != NULL && base->event_cb == NULL) base = base->base_class;
    if (base == NULL) return NU_RESULT_OK;
    e->user_data = NULL;
    base->event_cb(base, e);
    return e->deleted ? NU_RESULT_INVALID : NU_RESULT_OK;
}

static nu_result_t dispatch(nu_event_t *e) {
    for (;;) {
        // Checked at every step: a stopped or deleted event goes no further.
        if (e->stop_processing) return NU_RESULT_OK;
        if (e->deleted) return NU_RESULT_INVALID;
        nu_obj_t *target = static_cast<nu_obj_t *>(e->current_target);
        nu_result_t res = event_send(obj_event_list(target), e, true);
        if (res != NU_RESULT_OK) return res;
        if (e->stop_processing) return NU_RESULT_OK;
        res = nu_obj_event_base(NULL, e);
        if (res != NU_RESULT_OK) return res;
        if (e->stop_processing) return NU_RESULT_OK;
        res = event_send(obj_event_list(target), e, false);
        if (res != NU_RESULT_OK) return res;
        nu_obj_t *parent = target->parent;
        if (parent == NULL || e->stop_bubbling || e->stop_processing) return NU_RESULT_OK;
        if (e->code != NU_EVENT_CHILD_CREATED && e->code != NU_EVENT_CHILD_DELETED) {
            if (!(target->flags & NU_OBJ_FLAG_EVENT_BUBBLE)) return NU_RESULT_OK;
            if (e->code < 48 && ((NU_EVENT_NEVER_BUBBLE >> e->code) & 1)) return NU_RESULT_OK;
        }
        e->current_target = parent;
    }
}

nu_result_t nu_obj_send_event(nu_obj_t *obj, uint32_t code, void *param) {
    if (obj == NULL) return NU_RESULT_OK;
    event_frame_t f;
    memset(&f.e, 0, sizeof f.e);
    f.e.current_target = f.e.original_target = obj;
    f.e.code = code;
    f.e.param = param;
    kl_unwind_hook_push(&f.hook, event_unwound);
    nu_event_stack_push(&f.e);
    nu_result_t res = dispatch(&f.e);
    nu_event_stack_pop(&f.e);
    kl_unwind_hook_pop(false);
    return res;
}

// ---- Accessors ----

void *nu_event_get_current_target(nu_event_t *e) { return e->current_target; }
nu_obj_t *nu_event_get_current_target_obj(nu_event_t *e) { return static_cast<nu_obj_t *>(e->current_target); }
void *nu_event_get_target(nu_event_t *e) { return e->original_target; }
nu_obj_t *nu_event_get_target_obj(nu_event_t *e) { return static_cast<nu_obj_t *>(e->original_target); }
uint32_t nu_event_get_code(nu_event_t *e) { return e->code & ~(uint32_t)NU_EVENT_PREPROCESS; }
void *nu_event_get_param(nu_event_t *e) { return e->param; }
void *nu_event_get_user_data(nu_event_t *e) { return e->user_data; }
void nu_event_stop_bubbling(nu_event_t *e) { e->stop_bubbling = 1; }
void nu_event_stop_processing(nu_event_t *e) { e->stop_processing = 1; }

static bool code_is(nu_event_t *e, uint32_t lo, uint32_t hi) {
    uint32_t c = nu_event_get_code(e);
    return c >= lo && c <= hi;
}

nu_indev_t *nu_event_get_indev(nu_event_t *e) {
    uint32_t c = nu_event_get_code(e);
    bool ok = (c >= 1 && c <= 9) || (c >= 11 && c <= 14) || (c >= 16 && c <= 18);
    return ok ? static_cast<nu_indev_t *>(e->param) : NULL;
}
void *nu_event_get_layer(nu_event_t *e) { return code_is(e, 23, 28) ? e->param : NULL; }
const nu_area_t *nu_event_get_old_size(nu_event_t *e) {
    return code_is(e, 44, 44) ? static_cast<const nu_area_t *>(e->param) : NULL;
}
uint32_t nu_event_get_key(nu_event_t *e) {
    return code_is(e, 14, 14) && e->param != NULL ? *static_cast<const uint32_t *>(e->param) : 0;
}
int32_t nu_event_get_rotary_diff(nu_event_t *e) {
    return code_is(e, 15, 15) && e->param != NULL ? *static_cast<const int32_t *>(e->param) : 0;
}
nu_anim_t *nu_event_get_scroll_anim(nu_event_t *e) {
    return code_is(e, 9, 9) ? static_cast<nu_anim_t *>(e->param) : NULL;
}
void *nu_event_get_self_size_info(nu_event_t *e) { return code_is(e, 47, 47) ? e->param : NULL; }
void *nu_event_get_hit_test_info(nu_event_t *e) { return code_is(e, 19, 19) ? e->param : NULL; }
const nu_area_t *nu_event_get_cover_area(nu_event_t *e) {
    if (!code_is(e, 21, 21) || e->param == NULL) return NULL;
    return static_cast<nu_cover_check_info_t *>(e->param)->area;
}
void *nu_event_get_draw_task(nu_event_t *e) { return code_is(e, 29, 29) ? e->param : NULL; }

void nu_event_set_ext_draw_size(nu_event_t *e, int32_t size) {
    if (!code_is(e, 22, 22) || e->param == NULL) return;
    int32_t *cur = static_cast<int32_t *>(e->param);
    if (size > *cur) *cur = size;
}

void nu_event_set_cover_res(nu_event_t *e, nu_cover_res_t res) {
    if (!code_is(e, 21, 21) || e->param == NULL) return;
    nu_cover_check_info_t *info = static_cast<nu_cover_check_info_t *>(e->param);
    if (res > info->res) info->res = res;
}
