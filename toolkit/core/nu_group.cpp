// Focus groups: moving, refocusing, adding and removing members, edit mode.
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_display.h"
#include <string.h>

// Keeps objects in ordered lists and moves one focus along each list. Next, previous and
// refocusing after a removal all pass through focus_core, while nu_group_focus_obj jumps straight
// to a member. The focus is a pointer to a list node, not to an object, so it has to be moved or
// cleared before that node is freed. Each member also points back to its group through spec_attr,
// and the two links are set and cleared together. Focus events run handlers in the middle of a
// move, which is why their results are checked.
#define GROUP_LL (&NU_STATE->group_ll)

void nu_group_module_init(void) { nu_ll_setup(GROUP_LL, sizeof(nu_group_t)); }
// A group out of the list: emptied and left to the collector, since a
// script may still hold it.
static void group_retire(void *node) {
    nu_group_t *g = static_cast<nu_group_t *>(node);
    nu_ll_unlink(GROUP_LL, g);
    // Frees the nodes without touching the members' links back to the group; nu_group_delete has
    // cleared those beforehand.
    nu_ll_free_all(&g->obj_ll, NULL);
    g->obj_focus = NULL;
    g->focus_cb = NULL;
    g->edge_cb = NULL;
    g->user_data = NULL;
}

void nu_group_module_deinit(void) {
    nu_ll_free_all(GROUP_LL, group_retire);
    NU_STATE->group_default = NULL;
}

nu_group_t *nu_group_create(void) {
    nu_group_t *g = static_cast<nu_group_t *>(nu_ll_push_front(GROUP_LL));
    NU_CHECK(g != NULL, "out of memory");
    memset(g, 0, sizeof *g);
    // Must follow the memset, which would wipe the list head.
    nu_ll_setup(&g->obj_ll, sizeof(nu_obj_t *));
    g->refocus_policy = NU_GROUP_REFOCUS_POLICY_PREV;
    g->wrap = 1;
    return g;
}

// The device passed with FOCUSED and DEFOCUSED: the first pointer, else the
// last keypad or encoder of this group.
static nu_indev_t *find_indev(const nu_group_t *g) {
    nu_indev_t *found = NULL;
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i)) {
        if (i->type == NU_INDEV_TYPE_POINTER) return i;
        if (i->group == g) found = i;
    }
    // Null when there is no pointer and no device belongs to the group; the event then goes out
    // without a device.
    return found;
}

// A result other than OK tells the caller to leave the object alone, so it is not invalidated
// afterwards.
static nu_result_t send_focus_event(nu_group_t *g, nu_obj_t *o, uint32_t code) {
    return nu_obj_send_event(o, code, find_indev(g));
}

void nu_group_remove_all_objs(nu_group_t *g) {
    NU_CHECK_NULL(g);
    if (g->obj_focus != NULL) {
        nu_obj_t *f = *g->obj_focus;
        // Cleared before the event, so a handler that asks for the focused object already gets
        // null.
        g->obj_focus = NULL;
        if (send_focus_event(g, f, NU_EVENT_DEFOCUSED) == NU_RESULT_OK) nu_obj_invalidate(f);
    }
    // The members let go of the group while the nodes that lead to them still exist.
    for (nu_obj_t **n = static_cast<nu_obj_t **>(nu_ll_first(&g->obj_ll)); n != NULL;
         n = static_cast<nu_obj_t **>(nu_ll_next(&g->obj_ll, n)))
        if ((*n)->spec_attr != NULL) (*n)->spec_attr->group = NULL;
    nu_ll_free_all(&g->obj_ll, NULL);
}

static bool group_listed(const nu_group_t *g) { return nu_ll_contains(GROUP_LL, g); }

// The group leaves the list with its members and devices let go of it. Its
// record is left to the collector: a script may still hold it, and a
// deleted group takes no members and is never the default again.
void nu_group_delete(nu_group_t *g) {
    NU_CHECK_NULL(g);
    // A second delete of the same group ends here.
    if (!group_listed(g)) return;
    nu_group_remove_all_objs(g);
    // Devices are detached after the members, so that find_indev could still pass this group's
    // device with the DEFOCUSED event.
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i))
        if (i->group == g) i->group = NULL;
    if (NU_STATE->group_default == g) NU_STATE->group_default = NULL;
    group_retire(g);
}

void nu_group_set_default(nu_group_t *g) {
    // Null clears the default; a deleted group is ignored.
    if (g == NULL || group_listed(g)) NU_STATE->group_default = g;
}
nu_group_t *nu_group_get_default(void) { return NU_STATE->group_default; }

// Disabled counts on the object itself, hidden on any of its ancestors as well.
static bool hidden_or_disabled(const nu_obj_t *o) {
    if (o->state & NU_STATE_DISABLED) return true;
    for (const nu_obj_t *p = o; p != NULL; p = nu_obj_get_parent(p))
        if (nu_obj_has_flag_any(p, NU_OBJ_FLAG_HIDDEN)) return true;
    return false;
}

// These two signatures let focus_core run both ways: first with next, or last with prev.
typedef void *(*ll_step_t)(const nu_ll_t *, const void *);
typedef void *(*ll_begin_t)(const nu_ll_t *);

// One move of the focus forwards or backwards; false when no other member
// took it.
static bool focus_core(nu_group_t *g, ll_begin_t begin, ll_step_t step) {
    if (g->frozen) return false;
    // The sentinel is the node the walk started from; stepping onto it again means no other member
    // can take the focus.
    nu_obj_t **sentinel = NULL, **cur = g->obj_focus;
    bool restarted = false;
    for (;;) {
        if (cur == NULL) {
            // The list is entered from its beginning once at most. With wrap off that is allowed
            // just when there was no starting node. Focus on C in A, B, C: next runs off the end
            // and restarts at A with wrap on, but fails with wrap off.
            if (restarted || (!g->wrap && sentinel != NULL)) return false;
            restarted = true;
            cur = static_cast<nu_obj_t **>(begin(&g->obj_ll));
            if (cur == NULL) return false;
        } else {
            if (sentinel == NULL) sentinel = cur;
            cur = static_cast<nu_obj_t **>(step(&g->obj_ll, cur));
            if (cur == sentinel) return false;
            if (cur == NULL) continue;
        }
        if (!hidden_or_disabled(*cur)) break;
    }
    // The restart can land on the focused node itself, as in a group with a single member.
    if (cur == g->obj_focus) return false;
    if (g->obj_focus != NULL) {
        nu_obj_t *old = *g->obj_focus;
        // Sent while obj_focus still names the old member. If the result is not OK the move is
        // given up.
        if (send_focus_event(g, old, NU_EVENT_DEFOCUSED) != NU_RESULT_OK) return false;
        nu_obj_invalidate(old);
    }
    // Set before FOCUSED goes out, so its handlers see the new member as the focused one.
    g->obj_focus = cur;
    if (send_focus_event(g, *cur, NU_EVENT_FOCUSED) != NU_RESULT_OK) return false;
    nu_obj_invalidate(*cur);
    if (g->focus_cb != NULL) g->focus_cb(g);
    return true;
}

void nu_group_focus_next(nu_group_t *g) {
    NU_CHECK_NULL(g);
    // The callback hears of a failed move, with true for forwards; a frozen group counts as failed
    // too.
    if (!focus_core(g, nu_ll_first, nu_ll_next) && g->edge_cb != NULL) g->edge_cb(g, true);
}
void nu_group_focus_prev(nu_group_t *g) {
    NU_CHECK_NULL(g);
    if (!focus_core(g, nu_ll_last, nu_ll_prev) && g->edge_cb != NULL) g->edge_cb(g, false);
}

// After the focused member leaves: its neighbour by the policy, wrapping.
static void refocus(nu_group_t *g) {
    uint8_t wrap = g->wrap;
    // Wrap is forced on so that a member at the end of the list finds a successor too: with policy
    // PREV, removing A from A, B, C focuses C. The group's own setting is put back afterwards.
    g->wrap = 1;
    if (g->refocus_policy == NU_GROUP_REFOCUS_POLICY_PREV) nu_group_focus_prev(g);
    else nu_group_focus_next(g);
    g->wrap = wrap;
}

// Returns the node rather than the object, since obj_focus must point at a node.
static nu_obj_t **find_node(nu_group_t *g, const nu_obj_t *o) {
    for (nu_obj_t **n = static_cast<nu_obj_t **>(nu_ll_first(&g->obj_ll)); n != NULL;
         n = static_cast<nu_obj_t **>(nu_ll_next(&g->obj_ll, n)))
        if (*n == o) return n;
    return NULL;
}

void nu_group_add_obj(nu_group_t *g, nu_obj_t *o) {
    if (g == NULL || !group_listed(g)) return;
    // An object is in one group at most. Adding it again to its own group moves it to the end.
    nu_group_remove_obj(o);
    nu_obj_allocate_spec_attr(o);
    o->spec_attr->group = g;
    nu_obj_t **n = static_cast<nu_obj_t **>(nu_ll_push_back(&g->obj_ll));
    NU_CHECK(n != NULL, "out of memory");
    *n = o;
    // The sole member takes the focus at once.
    if (nu_ll_first(&g->obj_ll) == nu_ll_last(&g->obj_ll)) refocus(g);
}

void nu_group_remove_obj(nu_obj_t *o) {
    nu_group_t *g = nu_obj_get_group(o);
    if (g == NULL) return;
    if (g->obj_focus != NULL && *g->obj_focus == o) {
        // A frozen group would refuse to move the focus off the leaving member.
        g->frozen = 0;
        if (nu_ll_first(&g->obj_ll) == nu_ll_last(&g->obj_ll)) send_focus_event(g, o, NU_EVENT_DEFOCUSED);
        else refocus(g);
    }
    // Still on this object when it was the sole member or no other could take the focus. The
    // pointer is cleared before its node is freed.
    if (g->obj_focus != NULL && *g->obj_focus == o) g->obj_focus = NULL;
    nu_obj_t **n = find_node(g, o);
    if (n != NULL) {
        nu_ll_unlink(&g->obj_ll, n);
        nu_free(n);
    }
    if (o->spec_attr != NULL) o->spec_attr->group = NULL;
}

// Exchanges the contents of the two nodes and leaves the list itself as it is. Both objects must
// be in the same group.
void nu_group_swap_obj(nu_obj_t *a, nu_obj_t *b) {
    nu_group_t *g = nu_obj_get_group(a);
    if (g == NULL || g != nu_obj_get_group(b)) return;
    nu_obj_t **na = find_node(g, a), **nb = find_node(g, b);
    if (na == NULL || nb == NULL) return;
    *na = b;
    *nb = a;
    // The focused node now holds the other object.
    if (g->obj_focus == na) nu_group_focus_obj(b);
    else if (g->obj_focus == nb) nu_group_focus_obj(a);
}

void nu_group_focus_obj(nu_obj_t *o) {
    if (o == NULL) return;
    nu_group_t *g = nu_obj_get_group(o);
    if (g == NULL || g->frozen) return;
    // Leaving edit mode sends an event whose handlers may change the list, so the node is looked
    // up after it.
    nu_group_set_editing(g, false);
    nu_obj_t **n = find_node(g, o);
    if (n == NULL) return;
    if (g->obj_focus != NULL && g->obj_focus != n) {
        nu_obj_t *old = *g->obj_focus;
        if (old != o) {
            if (send_focus_event(g, old, NU_EVENT_DEFOCUSED) != NU_RESULT_OK) return;
            nu_obj_invalidate(old);
        }
    }
    g->obj_focus = n;
    // Here the callback runs before the FOCUSED event; in focus_core it runs after.
    if (g->focus_cb != NULL) g->focus_cb(g);
    if (send_focus_event(g, o, NU_EVENT_FOCUSED) == NU_RESULT_OK) nu_obj_invalidate(o);
}

// While frozen, neither focus_core nor nu_group_focus_obj moves the focus. Removing the focused
// member lifts the freeze.
void nu_group_focus_freeze(nu_group_t *g, bool en) {
    NU_CHECK_NULL(g);
    g->frozen = en;
}

nu_result_t nu_group_send_data(nu_group_t *g, uint32_t c) {
    NU_CHECK_NULL(g);
    nu_obj_t *f = nu_group_get_focused(g);
    // With no focused member, or a disabled one, the key is dropped and the result is still OK.
    if (f == NULL || (f->state & NU_STATE_DISABLED)) return NU_RESULT_OK;
    // The handlers get a pointer to this local copy, valid just while the event is being sent.
    return nu_obj_send_event(f, NU_EVENT_KEY, &c);
}

void nu_group_set_focus_cb(nu_group_t *g, nu_group_focus_cb_t cb) {
    if (g != NULL) g->focus_cb = cb;
}
void nu_group_set_edge_cb(nu_group_t *g, nu_group_edge_cb_t cb) {
    NU_CHECK_NULL(g);
    g->edge_cb = cb;
}
void nu_group_set_refocus_policy(nu_group_t *g, nu_group_refocus_policy_t p) {
    NU_CHECK_NULL(g);
    g->refocus_policy = p;
}
void nu_group_set_wrap(nu_group_t *g, bool en) {
    NU_CHECK_NULL(g);
    g->wrap = en;
}
void nu_group_set_editing(nu_group_t *g, bool edit) {
    NU_CHECK_NULL(g);
    if ((bool)g->editing == edit) return;
    g->editing = edit;
    nu_obj_t *f = nu_group_get_focused(g);
    // A change of mode is announced as another FOCUSED event, though the focus has not moved.
    if (f != NULL && send_focus_event(g, f, NU_EVENT_FOCUSED) == NU_RESULT_OK) nu_obj_invalidate(f);
}

nu_obj_t *nu_group_get_focused(const nu_group_t *g) { return g == NULL || g->obj_focus == NULL ? NULL : *g->obj_focus; }
nu_group_focus_cb_t nu_group_get_focus_cb(const nu_group_t *g) { return g == NULL ? NULL : g->focus_cb; }
nu_group_edge_cb_t nu_group_get_edge_cb(const nu_group_t *g) { return g == NULL ? NULL : g->edge_cb; }
bool nu_group_get_editing(const nu_group_t *g) { return g != NULL && g->editing; }
bool nu_group_get_wrap(const nu_group_t *g) { return g != NULL && g->wrap; }
uint32_t nu_group_get_obj_count(const nu_group_t *g) {
    NU_CHECK_NULL(g);
    return nu_ll_count(&g->obj_ll);
}
uint32_t nu_group_get_count(void) { return nu_ll_count(GROUP_LL); }
// For groups created in the order A, B, C, index 0 gives A and 2 gives C; an index past the end
// gives null.
nu_group_t *nu_group_by_index(uint32_t index) {
    // Groups are pushed at the front: the oldest is the last node.
    nu_group_t *g = static_cast<nu_group_t *>(nu_ll_last(GROUP_LL));
    while (g != NULL && index-- > 0) g = static_cast<nu_group_t *>(nu_ll_prev(GROUP_LL, g));
    return g;
}
