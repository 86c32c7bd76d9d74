// Focus groups: ordered lists of objects with one focused member, moved by
// keypads and encoders.
#pragma once

#include "toolkit/core/nu_obj.h"

// Declares the group record and the calls that work on it. A group owns a list of nodes, each
// holding an object pointer, and marks one node as focused. An object joins by nu_group_add_obj
// and leaves by nu_group_remove_obj, which finds the group from the object. The focus callback
// reports a completed move, the edge callback one that found no taker.
typedef void (*nu_group_focus_cb_t)(nu_group_t *group);
typedef void (*nu_group_edge_cb_t)(nu_group_t *group, bool next);

typedef enum { NU_GROUP_REFOCUS_POLICY_NEXT = 0, NU_GROUP_REFOCUS_POLICY_PREV = 1 } nu_group_refocus_policy_t;

struct nu_group_t {
    nu_ll_t obj_ll;    // nodes hold one object pointer each
    // Points into a node of obj_ll, so it is null without a focus and must be cleared before that
    // node is freed.
    nu_obj_t **obj_focus;
    nu_group_focus_cb_t focus_cb;
    nu_group_edge_cb_t edge_cb;
    void *user_data;
    uint8_t frozen : 1;
    // Decides whether an encoder's turns go to the focused object as keys or move the focus.
    uint8_t editing : 1;
    uint8_t refocus_policy : 1;
    // Lets next and previous go round the ends of the list; nu_group_create turns it on.
    uint8_t wrap : 1;
};

nu_group_t *nu_group_create(void);
void nu_group_delete(nu_group_t *group);
void nu_group_set_default(nu_group_t *group);
nu_group_t *nu_group_get_default(void);
void nu_group_add_obj(nu_group_t *group, nu_obj_t *obj);
void nu_group_remove_obj(nu_obj_t *obj);
void nu_group_remove_all_objs(nu_group_t *group);
void nu_group_swap_obj(nu_obj_t *obj1, nu_obj_t *obj2);
void nu_group_focus_obj(nu_obj_t *obj);
void nu_group_focus_next(nu_group_t *group);
void nu_group_focus_prev(nu_group_t *group);
void nu_group_focus_freeze(nu_group_t *group, bool en);
nu_result_t nu_group_send_data(nu_group_t *group, uint32_t c);
void nu_group_set_focus_cb(nu_group_t *group, nu_group_focus_cb_t cb);
void nu_group_set_edge_cb(nu_group_t *group, nu_group_edge_cb_t cb);
void nu_group_set_refocus_policy(nu_group_t *group, nu_group_refocus_policy_t policy);
void nu_group_set_wrap(nu_group_t *group, bool en);
void nu_group_set_editing(nu_group_t *group, bool edit);
nu_obj_t *nu_group_get_focused(const nu_group_t *group);
nu_group_focus_cb_t nu_group_get_focus_cb(const nu_group_t *group);
nu_group_edge_cb_t nu_group_get_edge_cb(const nu_group_t *group);
bool nu_group_get_editing(const nu_group_t *group);
bool nu_group_get_wrap(const nu_group_t *group);
uint32_t nu_group_get_obj_count(const nu_group_t *group);
uint32_t nu_group_get_count(void);
nu_group_t *nu_group_by_index(uint32_t index);
