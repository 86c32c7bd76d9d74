// The object tree: queries, deletion (now, later, delayed), cleaning,
// re-parenting, reordering, swapping and per-class ids.
#include "toolkit/core/nu_scroll.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_format.h"
#include <string.h>

// Keeps objects in a tree made of parent pointers and per-object child arrays, where an object
// without a parent is a screen listed by a display. Deletion runs from the top down for DELETE
// events and from the bottom up for destructors and freeing, with the deleting flag stopping
// re-entry. Events run handlers that can delete or move objects, so the deleting and moving
// functions put watches on objects they need afterwards, or look up places again. Changes to the
// tree are paired with invalidation and with child events sent to the parents concerned.
void nu_obj_unlink_quietly(nu_obj_t *obj);
void nu_obj_children_append(nu_obj_t *parent, nu_obj_t *child);
void nu_obj_children_shrink(nu_obj_t *parent);

// Reads spec_attr unchecked, so call it only once a non-zero child count, or a child known to be
// linked there, shows that it exists.
static inline nu_obj_t **children_of(const nu_obj_t *obj) { return obj->spec_attr->children; }

nu_obj_t *nu_obj_get_parent(const nu_obj_t *obj) { return obj == NULL ? NULL : obj->parent; }

// A screen returns itself. The climb ends only because the tree has no cycles, which
// nu_obj_set_parent and nu_obj_swap protect with their ancestor tests.
nu_obj_t *nu_obj_get_screen(const nu_obj_t *obj) {
    if (obj == NULL) return NULL;
    while (obj->parent != NULL) obj = obj->parent;
    return const_cast<nu_obj_t *>(obj);
}

// Every invalidation and layout request asks for the display of a screen,
// so the display list is walked directly: the public step
// (nu_display_get_next) checks each time that its argument is still listed,
// which a walk of the list itself needs not.
// A screen is put in one display's list when it is made and leaves it only
// when it is deleted, so the last answer stays right while the screen is
// still at its index there. The walk, for when it does not, is kept apart
// from that check, which is small enough to go inline into the callers.
[[gnu::noinline]] static nu_display_t *display_of_screen_walk(const nu_obj_t *scr) {
    nu_toolkit_state_t *st = NU_STATE;
    const nu_ll_t *ll = &st->display_ll;
    for (void *n = nu_ll_first(ll); n != NULL; n = nu_ll_next(ll, n)) {
        nu_display_t *d = static_cast<nu_display_t *>(n);
        nu_obj_t *const *screens = d->screens;
        for (uint32_t i = 0, cnt = d->screen_cnt; i < cnt; i++)
            if (screens[i] == scr) {
                // The three fields belong together: the index lets the next lookup confirm this
                // answer with a single comparison.
                st->display_of_screen = scr;
                st->display_of_screen_disp = d;
                st->display_of_screen_index = i;
                return d;
            }
    }
    // A miss leaves the remembered answer alone, as it still describes another screen.
    return NULL;
}

nu_display_t *nu_obj_get_display(const nu_obj_t *obj) {
    const nu_obj_t *scr = nu_obj_get_screen(obj);
    if (scr == NULL) return NULL;
    nu_toolkit_state_t *st = NU_STATE;
    if (scr == st->display_of_screen) {
        nu_display_t *d = st->display_of_screen_disp;
        uint32_t i = st->display_of_screen_index;
        // The bound comes first because the list may have become shorter since. If the screen now
        // sits at another index, the walk below finds it and stores the new place.
        if (i < d->screen_cnt && d->screens[i] == scr) return d;
    }
    return display_of_screen_walk(scr);
}

// An object without spec_attr counts as childless, which lets the loops below skip children_of for
// it.
uint32_t nu_obj_get_child_count(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return obj->spec_attr != NULL ? obj->spec_attr->child_count : 0;
}

nu_obj_t *nu_obj_get_child(const nu_obj_t *obj, int32_t index) {
    NU_CHECK_NULL(obj);
    int32_t n = (int32_t)nu_obj_get_child_count(obj);
    // Negative indexes count from the end. With 4 children, -1 becomes 3 and -4 becomes 0, while
    // -5 becomes -1 and gives NULL.
    if (index < 0) index += n;
    if (index < 0 || index >= n) return NULL;
    return children_of(obj)[index];
}

// Matches the exact class pointer, so objects of derived classes are passed over. The index moves
// only on a match, because && evaluates the class test first: index 1 drops to 0 at the first
// match and returns the second. Going backwards, -1 rises to 0 at the last match and returns it.
nu_obj_t *nu_obj_get_child_by_type(const nu_obj_t *obj, int32_t index, const nu_obj_class_t *class_p) {
    NU_CHECK_NULL(obj);
    int32_t n = (int32_t)nu_obj_get_child_count(obj);
    if (index >= 0) {
        for (int32_t i = 0; i < n; i++)
            if (children_of(obj)[i]->obj_class == class_p && index-- == 0) return children_of(obj)[i];
    } else {
        for (int32_t i = n - 1; i >= 0; i--)
            if (children_of(obj)[i]->obj_class == class_p && ++index == 0) return children_of(obj)[i];
    }
    return NULL;
}

uint32_t nu_obj_get_child_count_by_type(const nu_obj_t *obj, const nu_obj_class_t *class_p) {
    NU_CHECK_NULL(obj);
    uint32_t n = nu_obj_get_child_count(obj), count = 0;
    // Each comparison adds 0 or 1, again for the exact class only.
    for (uint32_t i = 0; i < n; i++) count += children_of(obj)[i]->obj_class == class_p;
    return count;
}

int32_t nu_obj_get_index(const nu_obj_t *obj) {
    if (obj == NULL || obj->parent == NULL) return -1;
    uint32_t n = nu_obj_get_child_count(obj->parent);
    for (uint32_t i = 0; i < n; i++)
        if (children_of(obj->parent)[i] == obj) return (int32_t)i;
    // No return value follows, so this call must not come back.
    nu_check_failed("object missing from its parent's children");
}

int32_t nu_obj_get_index_by_type(const nu_obj_t *obj, const nu_obj_class_t *class_p) {
    if (obj == NULL || obj->parent == NULL || obj->obj_class != class_p) return -1;
    uint32_t n = nu_obj_get_child_count(obj->parent);
    int32_t k = 0;
    for (uint32_t i = 0; i < n; i++) {
        nu_obj_t *c = children_of(obj->parent)[i];
        // Tested before counting, so an object does not count itself: for the second A in A, B, A
        // the result is 1.
        if (c == obj) return k;
        k += c->obj_class == class_p;
    }
    return -1;
}

nu_obj_t *nu_obj_get_sibling(const nu_obj_t *obj, int32_t offset) {
    NU_CHECK_NULL(obj);
    if (obj->parent == NULL) return NULL;
    int32_t i = nu_obj_get_index(obj) + offset;
    // A negative sum must stop here, since nu_obj_get_child would take it as counting from the
    // end: the first child with offset -1 would otherwise get the last child.
    if (i < 0) return NULL;
    return nu_obj_get_child(obj->parent, i);
}

nu_obj_t *nu_obj_get_sibling_by_type(const nu_obj_t *obj, int32_t offset, const nu_obj_class_t *class_p) {
    NU_CHECK_NULL(obj);
    int32_t i = nu_obj_get_index_by_type(obj, class_p);
    // The index is -1 for a screen or another class, so past this line obj has a parent. A
    // negative sum is refused for the same reason as in nu_obj_get_sibling.
    if (i < 0 || i + offset < 0) return NULL;
    return nu_obj_get_child_by_type(obj->parent, i + offset, class_p);
}

// Visits an object before its children. After cb returns END or SKIP_CHILDREN obj is not read
// again, so a callback that deletes its object must return one of these. Skipping is reported
// upwards as NEXT so that the siblings are still visited, and the child count is read anew each
// round because cb may change it.
static nu_obj_tree_walk_res_t walk(nu_obj_t *obj, nu_obj_tree_walk_cb_t cb, void *user_data) {
    nu_obj_tree_walk_res_t r = cb(obj, user_data);
    if (r == NU_OBJ_TREE_WALK_END) return r;
    if (r == NU_OBJ_TREE_WALK_SKIP_CHILDREN) return NU_OBJ_TREE_WALK_NEXT;
    for (uint32_t i = 0; i < nu_obj_get_child_count(obj); i++)
        if (walk(children_of(obj)[i], cb, user_data) == NU_OBJ_TREE_WALK_END) return NU_OBJ_TREE_WALK_END;
    return NU_OBJ_TREE_WALK_NEXT;
}

nu_obj_tree_walk_res_t nu_obj_tree_walk(nu_obj_t *start, nu_obj_tree_walk_cb_t cb, void *user_data) {
    // A given start limits the walk to its own subtree; NULL covers the screens of all displays.
    if (start != NULL) return walk(start, cb, user_data);
    for (nu_display_t *d = nu_display_get_next(NULL); d != NULL; d = nu_display_get_next(d))
        for (uint32_t i = 0; i < d->screen_cnt; i++) walk(d->screens[i], cb, user_data);
    return NU_OBJ_TREE_WALK_END;
}

static nu_obj_tree_walk_res_t dump_cb(nu_obj_t *, void *) { return NU_OBJ_TREE_WALK_NEXT; }
void nu_obj_dump_tree(nu_obj_t *start) { nu_obj_tree_walk(start, dump_cb, NULL); }

// ---- Deletion ----

static void delete_async_cb(void *obj) { nu_obj_delete(static_cast<nu_obj_t *>(obj)); }

// Searches from the start on each call, because deleting one child can run handlers that remove or
// reorder others, and a saved index would go stale.
static nu_obj_t *first_child_not_deleting(nu_obj_t *obj) {
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n; i++)
        if (!children_of(obj)[i]->deleting) return children_of(obj)[i];
    return NULL;
}

static bool any_child_deleting(nu_obj_t *obj) {
    uint32_t n = nu_obj_get_child_count(obj);
    for (uint32_t i = 0; i < n; i++)
        if (children_of(obj)[i]->deleting) return true;
    return false;
}

// Deletes one object and its subtree; false when a DELETE handler refused.
// A child whose own deletion is under way (its handler deleted this
// ancestor) is skipped, and this object is then not freed: the child's
// interrupted deletion still reads it, and the collector takes it after.
// Devices pressing, scrolling or remembering obj let go of it; one still
// pressed waits for the next release, so the press cannot land on whatever
// lies below. A released device is only reset: its next press counts.
static void release_device(nu_indev_t *i, nu_obj_t *obj) {
    if (i->state == NU_INDEV_STATE_PRESSED) nu_indev_wait_release(i);
    nu_indev_reset(i, obj);
}

static void release_devices(nu_obj_t *obj) {
    nu_group_t *g = nu_obj_get_group(obj);
    for (nu_indev_t *i = nu_indev_get_next(NULL); i != NULL; i = nu_indev_get_next(i)) {
        nu_indev_pointer_t *p = &i->pointer;
        uint32_t t = nu_indev_get_type(i);
        if ((t == NU_INDEV_TYPE_POINTER || t == NU_INDEV_TYPE_BUTTON) &&
            (p->act_obj == obj || p->last_obj == obj || p->scroll_obj == obj))
            release_device(i, obj);
        // Cleared for every device type, and without a reset, since this pointer is only a memory
        // of an earlier press.
        if (p->last_pressed == obj) p->last_pressed = NULL;
        // Covers the device being processed right now, whatever its type. If both groups are NULL
        // they match, and the active object decides.
        if (nu_indev_get_group(i) == g && nu_indev_active() == i && nu_indev_get_active_obj() == obj)
            release_device(i, obj);
    }
}

static bool delete_subtree(nu_obj_t *obj) {
    // An object already being deleted counts as gone for the caller.
    if (obj->deleting) return true;
    // Set before the event, so a handler that deletes obj again returns at once instead of
    // recursing.
    obj->deleting = 1;
    if (nu_obj_send_event(obj, NU_EVENT_DELETE, NULL) == NU_RESULT_INVALID) {
        // A refusal restores the flag, leaving the object usable and open to a later deletion.
        obj->deleting = 0;
        return false;
    }
    // With DELETE delivered, the handlers go before the children and destructors run, so they hear
    // nothing of the teardown.
    if (obj->spec_attr != NULL) nu_event_remove_all(&obj->spec_attr->event_list);
    for (nu_obj_t *c; (c = first_child_not_deleting(obj)) != NULL;) delete_subtree(c);
    // Must come before the free, or a device would keep a pointer to released memory. The children
    // did the same for themselves in their own calls.
    release_devices(obj);
    bool keep_memory = any_child_deleting(obj);
    // Several asynchronous deletions of obj may be queued, so cancelling repeats until none is
    // left; a remaining one would run on a freed object.
    while (nu_async_call_cancel(delete_async_cb, obj) == NU_RESULT_OK) {
    }
    // Destructors run while obj is still in its parent's child list; unlinking follows.
    nu_obj_class_run_destructors(obj);
    nu_obj_unlink_quietly(obj);
    if (obj->parent != NULL) nu_obj_children_shrink(obj->parent);
    if (!keep_memory) nu_free(obj);
    return true;
}

void nu_obj_delete(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    if (obj->deleting) return;
    // Done while the object is still in the tree, because its area could not be worked out once it
    // is gone.
    nu_obj_invalidate(obj);
    nu_display_t *disp = NULL;
    bool act = false;
    if (obj->parent == NULL) {
        disp = nu_obj_get_display(obj);
        // A screen that no display lists is left undeleted.
        if (disp == NULL) return;
        act = disp->act_scr == obj;
    }
    nu_obj_t *parent = obj->parent;
    // The parent is watched: a DELETE handler may delete it too.
    nu_obj_watch_t w;
    if (parent != NULL) nu_obj_watch_begin(&w, parent);
    bool gone = delete_subtree(obj);
    bool parent_alive = parent != NULL && nu_obj_watch_end(&w);
    // A refused deletion reports nothing, and a parent that is itself being deleted is not told
    // about each lost child. The second event goes out only if the first returned OK.
    if (gone && parent_alive && !parent->deleting) {
        nu_obj_scrollbar_invalidate(parent);
        if (nu_obj_send_event(parent, NU_EVENT_CHILD_CHANGED, NULL) == NU_RESULT_OK)
            nu_obj_send_event(parent, NU_EVENT_CHILD_DELETED, NULL);
    }
    // By now obj may be freed, so only its address is compared. The second test keeps a screen
    // that a handler made active in the meantime.
    if (gone && act && disp->act_scr == obj) disp->act_scr = NULL;
}

// Lets the caller, such as a handler of obj itself, finish before the object goes. If obj is
// deleted sooner, delete_subtree cancels the queued call.
void nu_obj_delete_async(nu_obj_t *obj) { nu_async_call(delete_async_cb, obj); }

// The animation's var must be the object to delete, as the cast is unchecked.
void nu_obj_delete_anim_completed_cb(nu_anim_t *a) { nu_obj_delete(static_cast<nu_obj_t *>(a->var)); }

void nu_obj_delete_delayed(nu_obj_t *obj, uint32_t delay_ms) {
    nu_anim_t a;
    nu_anim_init(&a);
    nu_anim_set_var(&a, obj);
    // The animation changes nothing and serves as a timer: the delay does the waiting, the
    // shortest duration follows, and completion deletes obj.
    nu_anim_set_duration(&a, 1);
    nu_anim_set_delay(&a, delay_ms);
    nu_anim_set_completed_cb(&a, nu_obj_delete_anim_completed_cb);
    nu_anim_start(&a);
}

void nu_obj_clean(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_obj_invalidate(obj);
    uint32_t before = nu_obj_get_child_count(obj);
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    // The watch is tested before obj is read, since a child's DELETE handler may have deleted obj
    // itself.
    for (nu_obj_t *c; !w.e.deleted && (c = first_child_not_deleting(obj)) != NULL;) delete_subtree(c);
    // Ends the watch in either case; on false obj is gone and must not be touched.
    if (!nu_obj_watch_end(&w)) return;
    nu_obj_scroll_to(obj, 0, 0, false);
    // Forces the stored offset to zero whatever the scroll call left there.
    if (obj->spec_attr != NULL) obj->spec_attr->scroll = {0, 0};
    // Events are sent only when the count really fell, so cleaning an empty object stays silent.
    if (nu_obj_get_child_count(obj) < before &&
        nu_obj_send_event(obj, NU_EVENT_CHILD_CHANGED, NULL) == NU_RESULT_OK)
        nu_obj_send_event(obj, NU_EVENT_CHILD_DELETED, NULL);
}

// ---- Moving ----

static bool is_ancestor_or_self(const nu_obj_t *anc, const nu_obj_t *obj) {
    // Climbs from obj, so the cost is its depth and not the size of anc's subtree.
    for (; obj != NULL; obj = obj->parent)
        if (obj == anc) return true;
    return false;
}

// Sends code to target about obj; false when obj (watched) was deleted.
static bool send_about(nu_obj_t *target, uint32_t code, void *param, nu_obj_t *obj) {
    // The watch is on obj although the event goes to target; nu_obj_move_to_index passes its
    // parent as both.
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, obj);
    nu_obj_send_event(target, code, param);
    return nu_obj_watch_end(&w);
}

void nu_obj_set_parent(nu_obj_t *obj, nu_obj_t *parent) {
    NU_CHECK_NULL(obj);
    // A screen is not moved; an object is never put below itself.
    if (obj->parent == NULL || parent == NULL || is_ancestor_or_self(obj, parent)) return;
    // Marks the old place before the move; the call at the end marks the new one.
    nu_obj_invalidate(obj);
    // The new parent may never have had children, and its child array lives in spec_attr.
    nu_obj_allocate_spec_attr(parent);
    nu_obj_t *old = obj->parent;
    nu_obj_unlink_quietly(obj);
    nu_obj_children_shrink(old);
    nu_obj_children_append(parent, obj);
    obj->parent = parent;
    nu_obj_scrollbar_invalidate(old);
    // Spans both events to the old parent, whose handlers could delete the new one before it gets
    // its own events.
    nu_obj_watch_t wp;
    nu_obj_watch_begin(&wp, parent);
    bool ok = send_about(old, NU_EVENT_CHILD_CHANGED, obj, obj) && send_about(old, NU_EVENT_CHILD_DELETED, NULL, obj);
    // The watch must be ended even when ok is already false. With the operands swapped, && would
    // skip the call and leave a watch on this stack frame registered.
    ok = nu_obj_watch_end(&wp) && ok;
    ok = ok && send_about(parent, NU_EVENT_CHILD_CHANGED, obj, obj) &&
         send_about(parent, NU_EVENT_CHILD_CREATED, NULL, obj);
    if (!ok) return;
    nu_obj_mark_layout_as_dirty(obj);
    nu_obj_invalidate(obj);
}

void nu_obj_move_to_index(nu_obj_t *obj, int32_t index) {
    if (obj == NULL || obj->parent == NULL) return;
    nu_obj_t *parent = obj->parent;
    int32_t cur = nu_obj_get_index(obj);
    int32_t n = (int32_t)nu_obj_get_child_count(parent);
    if (index < 0) index += n;
    // Moving to the current index does nothing and sends no event.
    if (index < 0 || index >= n || index == cur) return;
    nu_obj_t **arr = children_of(parent);
    // Only the children between the two places shift. In A, B, C, D, moving D to index 1 pushes B
    // and C up and gives A, D, B, C; moving A to index 2 pulls B and C down and gives B, C, A, D.
    if (index < cur) memmove(&arr[index + 1], &arr[index], (size_t)(cur - index) * sizeof *arr);
    else memmove(&arr[cur], &arr[cur + 1], (size_t)(index - cur) * sizeof *arr);
    arr[index] = obj;
    // Only the parent is watched, because obj is not used after the event.
    if (send_about(parent, NU_EVENT_CHILD_CHANGED, NULL, parent)) nu_obj_invalidate(parent);
}

// Index -1 resolves to the last place among the siblings.
void nu_obj_move_foreground(nu_obj_t *obj) { nu_obj_move_to_index(obj, -1); }
void nu_obj_move_background(nu_obj_t *obj) { nu_obj_move_to_index(obj, 0); }

void nu_obj_swap(nu_obj_t *obj1, nu_obj_t *obj2) {
    NU_CHECK_NULL(obj1);
    NU_CHECK_NULL(obj2);
    NU_CHECK(obj1->parent != NULL && obj2->parent != NULL, "a screen cannot be swapped");
    // Swapping an object with its ancestor would make a cycle.
    if (obj1 == obj2 || is_ancestor_or_self(obj1, obj2) || is_ancestor_or_self(obj2, obj1)) return;
    nu_obj_t *p1 = obj1->parent, *p2 = obj2->parent;
    int32_t i1 = nu_obj_get_index(obj1), i2 = nu_obj_get_index(obj2);
    nu_obj_watch_t w1, w2;
    nu_obj_watch_begin(&w1, obj1);
    nu_obj_watch_begin(&w2, obj2);
    // The DELETED events go out before the exchange, while both objects still sit under their old
    // parents.
    nu_obj_send_event(p2, NU_EVENT_CHILD_DELETED, obj2);
    if (!w1.e.deleted && !w2.e.deleted) nu_obj_send_event(p1, NU_EVENT_CHILD_DELETED, obj1);
    bool ok = !w1.e.deleted && !w2.e.deleted;
    if (ok) {
        // Re-read the places: handlers may have moved children.
        i1 = nu_obj_get_index(obj1);
        i2 = nu_obj_get_index(obj2);
        p1 = obj1->parent;
        p2 = obj2->parent;
        // Both indexes were read before the first write, so this also works under one parent: with
        // places 1 and 3, slot 1 gets obj2 and slot 3 gets obj1.
        children_of(p1)[i1] = obj2;
        obj2->parent = p1;
        children_of(p2)[i2] = obj1;
        obj1->parent = p2;
        nu_obj_send_event(p1, NU_EVENT_CHILD_CHANGED, obj2);
        if (!w1.e.deleted && !w2.e.deleted) nu_obj_send_event(p1, NU_EVENT_CHILD_CREATED, obj2);
        if (!w1.e.deleted && !w2.e.deleted) nu_obj_send_event(p2, NU_EVENT_CHILD_CHANGED, obj1);
        if (!w1.e.deleted && !w2.e.deleted) nu_obj_send_event(p2, NU_EVENT_CHILD_CREATED, obj1);
        ok = !w1.e.deleted && !w2.e.deleted;
    }
    // Both results are stored before they are tested, so a short-circuit cannot leave one watch
    // registered.
    bool a2 = nu_obj_watch_end(&w2);
    bool a1 = nu_obj_watch_end(&w1);
    if (!ok || !a1 || !a2) return;
    nu_obj_invalidate(obj2->parent);
    // A shared parent has already been invalidated by the line above.
    if (obj1->parent != obj2->parent) nu_obj_invalidate(obj1->parent);
    // The objects trade places in their groups too, once both are known to be alive.
    nu_group_swap_obj(obj1, obj2);
}

// ---- Ids ----

void nu_obj_assign_id(const nu_obj_class_t *class_p, nu_obj_t *obj) {
    nu_toolkit_state_t *st = NU_STATE;
    if (st == NULL) return;
    obj->id = 0;
    for (uint32_t i = 0; i < st->objid_count; i++) {
        if (st->objid_array[i].class_p == class_p) {
            // Counters only climb, so the id of a deleted object is not given out again for its
            // class.
            obj->id = ++st->objid_array[i].counter;
            return;
        }
    }
    // The first object of a class adds an entry. Growing may move the array, so entry pointers
    // must not be kept across this call.
    st->objid_array = static_cast<nu_objid_entry_t *>(
        nu_realloc(st->objid_array, (st->objid_count + 1) * sizeof(nu_objid_entry_t)));
    nu_objid_entry_t *e = &st->objid_array[st->objid_count++];
    e->class_p = class_p;
    e->counter = 1;
    obj->id = 1;
}

// Nothing is handed back, since nu_obj_assign_id never reuses a number.
void nu_obj_free_id(nu_obj_t *) {}

const char *nu_obj_stringify_id(nu_obj_t *obj, char *buf, uint32_t len) {
    if (obj == NULL || buf == NULL || obj->obj_class == NULL) return NULL;
    // A class without a name still gets a readable text: id 3 gives "nameless3".
    const char *name = obj->obj_class->name != NULL ? obj->obj_class->name : "nameless";
    nu_format_string(buf, len, "%s%d", name, (int)obj->id);
    return buf;
}
