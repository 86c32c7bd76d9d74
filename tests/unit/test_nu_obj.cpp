// Objects, classes, the object tree and events, driven from C.
#include "tests/unit/nu_obj_testutil.h"

namespace {

std::string trace;    // what handlers saw, in order

class NuObjTest : public NuDisplayTest {
protected:
    void SetUp() override {
        NuDisplayTest::SetUp();
        // The trace is a file-level global that outlives a test, so it is emptied after the base
        // set-up, whose own object creation must not count either.
        trace.clear();
    }
};

// ---- Classes ----

void log_ctor(const nu_obj_class_t *final_class, nu_obj_t *obj) {
    // Writes the object's class at the moment of the call, then the final class. The two differ
    // while a base constructor runs, which shows that obj_class steps down the chain during
    // construction.
    trace += std::string("C:") + obj->obj_class->name + "/" + final_class->name + " ";
}
// The same for destruction: obj_class is read live, so "D:mid/mid" means the object has already
// been stepped back from leaf to mid.
void log_dtor(const nu_obj_class_t *cls, nu_obj_t *obj) {
    trace += std::string("D:") + cls->name + "/" + obj->obj_class->name + " ";
}

// The nu_obj_t comes first so that a pointer to the whole record is also a valid nu_obj_t pointer.
struct big_obj_t {
    nu_obj_t obj;
    int64_t extra[4];
};
// Sets only what the tests look for further down the chain: a height of 40, the editable setting
// and a larger instance size. The zero width leaves that value to the base.
const nu_obj_class_t mid_class = {&nu_obj_class, log_ctor, log_dtor, nullptr, nullptr, "mid", 0, 40,
                                  NU_OBJ_CLASS_EDITABLE_TRUE, 0, sizeof(big_obj_t), 0};
// All settings are zero, meaning "ask the base class". Leaf objects therefore show whether lookups
// climb past one level.
const nu_obj_class_t leaf_class = {&mid_class, log_ctor, log_dtor, nullptr, nullptr, "leaf", 0, 0, 0, 0, 0, 0};

nu_obj_t *make(const nu_obj_class_t *c, nu_obj_t *parent) { return nu_test_make(c, parent); }

TEST_F(NuObjTest, ConstructorsBaseFirstDestructorsDerivedFirst) {
    nu_obj_t *o = make(&leaf_class, scr());
    EXPECT_EQ(trace, "C:mid/leaf C:leaf/leaf ");
    EXPECT_EQ(o->obj_class, &leaf_class);
    // Neither leaf nor mid states a width, so 130 comes from nu_obj_class, two levels up. The
    // height stops one level up, at mid's 40.
    EXPECT_EQ(nu_obj_class_get_width_def(&leaf_class), 130);
    EXPECT_EQ(nu_obj_class_get_height_def(&leaf_class), 40);
    EXPECT_TRUE(nu_obj_is_editable(o));
    EXPECT_FALSE(nu_obj_is_group_def(o));
    EXPECT_TRUE(nu_obj_has_class(o, &nu_obj_class));
    // nu_obj_has_class climbs the base chain, but nu_obj_check_type wants the exact class: a leaf
    // is not a mid. A null object answers false.
    EXPECT_FALSE(nu_obj_check_type(o, &mid_class));
    EXPECT_FALSE(nu_obj_check_type(nullptr, &mid_class));
    trace.clear();
    nu_obj_delete(o);
    EXPECT_EQ(trace, "D:leaf/leaf D:mid/mid ");
}

TEST_F(NuObjTest, BaseFlagsCoordsAndChildEvents) {
    // The flag words are compared whole, here and for the child below, so a change to any default
    // flag fails the test.
    EXPECT_EQ(scr()->flags, 0x1876u);
    EXPECT_EQ(scr()->coords.x2, 799);
    nu_obj_t *p = nu_obj_create(scr());
    nu_obj_shift_scroll(p, 0, -20);    // scrolled down by 20
    // Written straight into the object, after the scroll, so the child's position can be worked
    // out by hand: y1 = 100 - 20 = 80 and x1 = 10.
    p->coords = {10, 100, 200, 300};
    // Registered before the child is made, so it sees the creation events. A "+" marks an event
    // that carried a parameter.
    nu_obj_add_event_cb(p, [](nu_event_t *e) {
        trace += std::to_string(nu_event_get_code(e)) + (nu_event_get_param(e) ? "+ " : "- ");
    }, NU_EVENT_ALL, nullptr);
    nu_obj_t *c = nu_obj_create(p);
    EXPECT_EQ(c->flags, 0xBB76u);
    EXPECT_EQ(c->coords.y1, 80);
    // Edges are inclusive, so y2 = y1 - 1 means a height of zero: a new child starts empty at its
    // parent's scrolled corner.
    EXPECT_EQ(c->coords.y2, 79);
    EXPECT_EQ(c->coords.x1, 10);
    // The parent hears CHILD_CHANGED (37) before CHILD_CREATED (38), both with a parameter. The
    // deletion cases further down depend on this order.
    EXPECT_EQ(trace, "37+ 38+ ");
    nu_obj_spec_attr_t *sa = p->spec_attr;
    EXPECT_EQ(sa->scrollbar_mode, NU_SCROLLBAR_MODE_AUTO);
    EXPECT_EQ(sa->scroll_dir, NU_DIR_ALL);
}

TEST_F(NuObjTest, IdsPerClass) {
    // The display's four screens took obj1 to obj4.
    nu_obj_t *a = nu_obj_create(scr());
    nu_obj_t *l = make(&leaf_class, scr());
    char buf[16];
    // Ids count up per exact class. The plain object is the fifth nu_obj after the four screens,
    // while the leaf starts its own count at 1 although it derives from nu_obj.
    EXPECT_STREQ(nu_obj_stringify_id(a, buf, sizeof buf), "obj5");
    EXPECT_STREQ(nu_obj_stringify_id(l, buf, sizeof buf), "leaf1");
    // Four bytes leave room for three characters and the terminator, so the text is cut rather
    // than overrun.
    EXPECT_STREQ(nu_obj_stringify_id(l, buf, 4), "lea");
    EXPECT_EQ(nu_obj_stringify_id(nullptr, buf, 4), nullptr);
    // Drops the counters, so numbering starts again at 1 even though objects numbered earlier are
    // still alive.
    nu_objid_builtin_destroy();
    EXPECT_STREQ(nu_obj_stringify_id(nu_obj_create(scr()), buf, sizeof buf), "obj1");
}

TEST_F(NuObjTest, CheckableTogglesOnRelease) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_obj_add_flag(o, NU_OBJ_FLAG_CHECKABLE);
    nu_obj_add_event_cb(o, [](nu_event_t *) { trace += "v"; }, NU_EVENT_VALUE_CHANGED, nullptr);
    nu_obj_send_event(o, NU_EVENT_PRESSED, nullptr);
    // The state is compared as a whole: pressing sets just the pressed bit, and the release must
    // both clear it and set the checked bit.
    EXPECT_EQ(o->state, NU_STATE_PRESSED);
    nu_obj_send_event(o, NU_EVENT_RELEASED, nullptr);
    EXPECT_EQ(o->state, NU_STATE_CHECKED);
    uint32_t enter = NU_KEY_ENTER, down = NU_KEY_DOWN;
    // A key event carries a pointer to the key code, not the code itself, so the variables must
    // live until the send returns.
    nu_obj_send_event(o, NU_EVENT_KEY, &enter);
    nu_obj_send_event(o, NU_EVENT_KEY, &down);
    EXPECT_EQ(o->state, 0);
    // Sent with no PRESSED before it: the toggle hangs on the release alone. The three "v" are the
    // first release, the two keys together, and this one.
    nu_obj_send_event(o, NU_EVENT_RELEASED, nullptr);
    EXPECT_EQ(trace, "vvv");
}

// ---- Events ----

void tag_cb(nu_event_t *e) { trace += static_cast<const char *>(nu_event_get_user_data(e)); }
void stop_processing_cb(nu_event_t *e) { nu_event_stop_processing(e); }
void stop_bubbling_cb(nu_event_t *e) { nu_event_stop_bubbling(e); }
void class_tag_cb(const nu_obj_class_t *, nu_event_t *e) {
    // The base handler goes first. Anything but OK means the event must go no further, so the tag
    // is left out.
    if (nu_obj_event_base(&leaf_class, e) != NU_RESULT_OK) return;
    trace += "[class]";
}
const nu_obj_class_t evt_class = {&nu_obj_class, nullptr, nullptr, class_tag_cb, nullptr, "evt", 0, 0, 0, 0, 0, 0};

TEST_F(NuObjTest, PreprocessThenClassThenCallbacks) {
    nu_obj_t *o = make(&evt_class, scr());
    nu_obj_add_event_cb(o, tag_cb, NU_EVENT_CLICKED, (void *)"a");
    // The flag is ORed into the filter code. Registered second, this entry still runs first,
    // because preprocess entries get a pass of their own ahead of the class handler.
    nu_obj_add_event_cb(o, tag_cb, NU_EVENT_CLICKED | NU_EVENT_PREPROCESS, (void *)"p");
    nu_obj_add_event_cb(o, tag_cb, NU_EVENT_ALL, (void *)"*");
    nu_obj_add_event_cb(o, tag_cb, NU_EVENT_PRESSED, (void *)"x");
    // The class handler tags whatever event reaches it, including those sent while the object was
    // being made, so the trace is emptied before the send that counts.
    trace.clear();
    EXPECT_EQ(nu_obj_send_event(o, NU_EVENT_CLICKED, nullptr), NU_RESULT_OK);
    // The normal pass keeps the order of registration, "a" then "*". The PRESSED entry "x" is
    // filtered out.
    EXPECT_EQ(trace, "p[class]a*");
}

TEST_F(NuObjTest, Bubbling) {
    nu_obj_t *gp = nu_obj_create(scr());
    nu_obj_t *p = nu_obj_create(gp);
    nu_obj_t *c = nu_obj_create(p);
    // Static because the lambda must convert to a plain function pointer and so cannot capture
    // locals.
    static nu_obj_t *seen_cur, *seen_orig;
    nu_obj_add_event_cb(gp, [](nu_event_t *e) {
        seen_cur = nu_event_get_current_target_obj(e);
        seen_orig = nu_event_get_target_obj(e);
        trace += "g" + std::to_string(nu_event_get_code(e)) + " ";
    }, NU_EVENT_ALL, nullptr);
    // Each row sets the bubble flag on both c and p, sends the code to c and gives what the
    // grandparent should log. Child events climb without the flag, DRAW_MAIN and SIZE_CHANGED stay
    // put even with it, and the others follow it.
    struct { uint32_t code; uint32_t flags; const char *want; } cases[] = {
        {NU_EVENT_CLICKED, 0, ""},
        {NU_EVENT_CLICKED, NU_OBJ_FLAG_EVENT_BUBBLE, "g7 "},
        {NU_EVENT_DRAW_MAIN, NU_OBJ_FLAG_EVENT_BUBBLE, ""},
        {NU_EVENT_SIZE_CHANGED, NU_OBJ_FLAG_EVENT_BUBBLE, ""},
        {NU_EVENT_CHILD_CREATED, 0, "g38 "},
        {NU_EVENT_CHILD_DELETED, 0, "g39 "},
        {NU_EVENT_REFR_REQUEST, NU_OBJ_FLAG_EVENT_BUBBLE, "g51 "},
    };
    uint32_t id = nu_event_register_id();
    // Registered ids carry on after the built-in codes, so the exact value 62 needs this to be the
    // first registration in the test. A new built-in code would shift it.
    EXPECT_EQ(id, 62u);
    EXPECT_EQ(nu_event_register_id(), 63u);
    for (auto &k : cases) {
        // The old flag is cleared before the row's is set, so rows do not affect each other. The
        // last row leaves the flag set on both objects, and the sends after the loop rely on that.
        c->flags = (c->flags & ~NU_OBJ_FLAG_EVENT_BUBBLE) | k.flags;
        p->flags = (p->flags & ~NU_OBJ_FLAG_EVENT_BUBBLE) | k.flags;
        trace.clear();
        nu_obj_send_event(c, k.code, nullptr);
        EXPECT_EQ(trace, k.want) << k.code;
    }
    // The current target is the object whose handler is running, while the target stays the object
    // the event was sent to.
    EXPECT_EQ(seen_cur, gp);
    EXPECT_EQ(seen_orig, c);
    // Registered ids bubble like the ordinary codes.
    trace.clear();
    nu_obj_send_event(c, id, nullptr);
    EXPECT_EQ(trace, "g62 ");
    // Stopping: processing ends everything, bubbling only the climb.
    nu_obj_add_event_cb(p, stop_bubbling_cb, NU_EVENT_KEY, nullptr);
    for (uint32_t code : {NU_EVENT_CLICKED, NU_EVENT_KEY}) nu_obj_add_event_cb(p, tag_cb, code, (void *)"p");
    // The stop entry has to be registered before c's tag entry, since it can only hold back
    // entries that come after it.
    nu_obj_add_event_cb(c, stop_processing_cb, NU_EVENT_CLICKED, nullptr);
    for (uint32_t code : {NU_EVENT_CLICKED, NU_EVENT_KEY}) nu_obj_add_event_cb(c, tag_cb, code, (void *)"c");
    trace.clear();
    // Stopping an event is not a failure: the result is still OK. INVALID is what the deletion
    // cases below expect when the target is gone.
    EXPECT_EQ(nu_obj_send_event(c, NU_EVENT_CLICKED, nullptr), NU_RESULT_OK);
    EXPECT_EQ(nu_obj_send_event(c, NU_EVENT_KEY, nullptr), NU_RESULT_OK);
    // CLICKED stops at c's first entry and adds nothing. KEY tags "c", climbs to p, where the
    // entry after stop_bubbling_cb still tags "p", and does not reach gp.
    EXPECT_EQ(trace, "cp");
}

TEST_F(NuObjTest, RemovingCallbacksAndAccessors) {
    nu_obj_t *o = nu_obj_create(scr());
    int u1, u2;
    // The user data here is not text, so tag_cb must not run: no event is sent while these entries
    // are registered.
    nu_obj_add_event_cb(o, tag_cb, 0, &u1);
    nu_obj_add_event_cb(o, tag_cb, 0, &u2);
    nu_obj_add_event_cb(o, tag_cb, 0, &u1);
    nu_event_dsc_t *d = nu_obj_add_event_cb(o, stop_bubbling_cb, 0, &u1);
    // Callback and user data must both match. Two tag_cb entries with u1 go; the one with u2 and
    // the stop_bubbling_cb entry with u1 stay.
    EXPECT_EQ(nu_obj_remove_event_cb_with_user_data(o, tag_cb, &u1), 2u);
    // Removes the last tag_cb entry, the one with u2, so the same call then finds nothing and
    // returns false.
    EXPECT_TRUE(nu_obj_remove_event_cb(o, tag_cb));
    EXPECT_FALSE(nu_obj_remove_event_cb(o, tag_cb));
    EXPECT_EQ(nu_obj_get_event_dsc(o, 0), d);
    // Only d is left, at index 0, so index 1 is past the end and is refused.
    EXPECT_FALSE(nu_obj_remove_event(o, 1));
    EXPECT_TRUE(nu_obj_remove_event_dsc(o, d));
    EXPECT_EQ(nu_obj_get_event_count(o), 0u);
    // A null list is a caller error that fails a toolkit check, and nu_check_message returns that
    // check's text.
    EXPECT_NE(nu_check_message([] { nu_event_get_count(nullptr); }), "");

    nu_event_t e = {};
    e.code = NU_EVENT_CLICKED;
    uint32_t key = 5;
    e.param = &key;
    // The parameter is taken as a key only when the code is NU_EVENT_KEY. With another code the
    // getter gives 0 and leaves the pointer alone.
    EXPECT_EQ(nu_event_get_key(&e), 0u);
    e.code = NU_EVENT_KEY;
    EXPECT_EQ(nu_event_get_key(&e), 5u);
    nu_cover_check_info_t info = {NU_COVER_RES_MASKED, nullptr};
    e.code = NU_EVENT_COVER_CHECK;
    e.param = &info;
    // MASKED is final: a later COVER answer does not replace it.
    nu_event_set_cover_res(&e, NU_COVER_RES_COVER);
    EXPECT_EQ(info.res, NU_COVER_RES_MASKED);
}

// A callback removing descriptors from the running list: each remaining one
// runs once, removed ones never, a freed one's memory reused by a newly
// added descriptor does not run either.
void remover_cb(nu_event_t *e) {
    nu_obj_t *o = nu_event_get_current_target_obj(e);
    trace += "r";
    // Once this entry is gone its successor moves to index 0, which is why the next line uses the
    // same index again.
    nu_obj_remove_event(o, 0);                           // itself
    nu_obj_remove_event_dsc(o, nu_obj_get_event_dsc(o, 0));    // the next one
    nu_obj_add_event_cb(o, tag_cb, 0, (void *)"new");
}

TEST_F(NuObjTest, CallbacksRemovingFromTheRunningList) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_obj_add_event_cb(o, remover_cb, 0, nullptr);
    nu_obj_add_event_cb(o, tag_cb, 0, (void *)"b");
    nu_obj_add_event_cb(o, tag_cb, 0, (void *)"c");
    EXPECT_EQ(nu_obj_send_event(o, NU_EVENT_CLICKED, nullptr), NU_RESULT_OK);
    // Of the three entries at the start, "b" was removed before its turn and "c" still ran. The
    // added "new" waits for the next send.
    EXPECT_EQ(trace, "rc");
    // What is left is "c" and "new".
    EXPECT_EQ(nu_obj_get_event_count(o), 2u);
}

// A list of one entry is sent without the copy that longer lists run from:
// its entry must stop, filter and run once exactly as one of many does.
TEST_F(NuObjTest, OneEntryListsBehaveLikeLongerOnes) {
    // Both rounds run the same checks, first with a single entry on the sending object and then
    // with two, so the short path and the copying path must agree.
    for (int extra = 0; extra < 2; extra++) {
        SCOPED_TRACE(extra ? "two entries" : "one entry");
        nu_obj_t *p = nu_obj_create(scr());
        nu_obj_t *c = nu_obj_create(p);
        // Without this flag the parent would stay silent anyway, and the empty trace would prove
        // nothing about stopping.
        nu_obj_add_flag(c, NU_OBJ_FLAG_EVENT_BUBBLE);
        nu_obj_add_event_cb(p, tag_cb, NU_EVENT_CLICKED, (void *)"p");
        nu_obj_add_event_cb(c, stop_processing_cb, NU_EVENT_CLICKED, nullptr);
        if (extra) nu_obj_add_event_cb(c, tag_cb, NU_EVENT_CLICKED, (void *)"c");
        trace.clear();
        EXPECT_EQ(nu_obj_send_event(c, NU_EVENT_CLICKED, nullptr), NU_RESULT_OK);
        EXPECT_EQ(trace, "");  // stopped: neither a later entry nor the parent
        // A preprocess entry runs in the first pass only, and only for its code.
        nu_obj_t *o = nu_obj_create(scr());
        nu_obj_add_event_cb(o, tag_cb, NU_EVENT_CLICKED | NU_EVENT_PREPROCESS, (void *)"x");
        if (extra) nu_obj_add_event_cb(o, tag_cb, NU_EVENT_CLICKED, (void *)"y");
        trace.clear();
        nu_obj_send_event(o, NU_EVENT_CLICKED, nullptr);
        nu_obj_send_event(o, NU_EVENT_PRESSED, nullptr);
        EXPECT_EQ(trace, extra ? "xy" : "x");
        nu_obj_delete(p);
        nu_obj_delete(o);
    }
}

// ---- Deletion inside handlers ----

struct del_case_t {
    const char *name;
    // Gets a fresh screen. The caller catches failed toolkit checks around the run and deletes the
    // screen afterwards if it is still there.
    void (*run)(nu_obj_t *scr);
};

// Shared with delete_victim_cb, which has no other way to know its object. A case must set it
// before it sends or deletes.
nu_obj_t *victim;
void delete_victim_cb(nu_event_t *) {
    trace += "del ";
    nu_obj_delete(victim);
}
void delete_target_cb(nu_event_t *e) { nu_obj_delete(nu_event_get_current_target_obj(e)); }
void delete_param_cb(nu_event_t *e) {
    // Deleting a child sends the parent CHILD_CHANGED again, so this handler can be entered from
    // within its own delete. The null test lets an event without a child pass.
    if (nu_event_get_param(e) != nullptr) nu_obj_delete(static_cast<nu_obj_t *>(nu_event_get_param(e)));
}
void delete_parent_cb(nu_event_t *e) { nu_obj_delete(nu_obj_get_parent(nu_event_get_current_target_obj(e))); }

// The tags "late", "screen", "created" and "told" mark handlers that must not run.
// DeletionInsideHandlers searches the trace for exactly these words, so a case with a new tag
// needs a check there too.
const del_case_t del_cases[] = {
    {"clicked deletes own object", [](nu_obj_t *s) {
         nu_obj_t *o = nu_obj_create(s);
         nu_obj_add_event_cb(o, delete_target_cb, NU_EVENT_CLICKED, nullptr);
         nu_obj_add_event_cb(o, tag_cb, NU_EVENT_CLICKED, (void *)"late");
         EXPECT_EQ(nu_obj_send_event(o, NU_EVENT_CLICKED, nullptr), NU_RESULT_INVALID);
         EXPECT_EQ(nu_obj_get_child_count(s), 0u);
     }},
    {"parent deleted while bubbling", [](nu_obj_t *s) {
         nu_obj_t *p = nu_obj_create(s);
         nu_obj_t *c = nu_obj_create(p);
         nu_obj_add_flag(c, NU_OBJ_FLAG_EVENT_BUBBLE);
         nu_obj_add_flag(p, NU_OBJ_FLAG_EVENT_BUBBLE);
         nu_obj_add_event_cb(p, delete_target_cb, NU_EVENT_CLICKED, nullptr);
         nu_obj_add_event_cb(s, tag_cb, NU_EVENT_CLICKED, (void *)"screen");
         // Deleting p takes c, the event's target, with it. The climb must end there, before the
         // screen's handler, and the sender must learn that its object is gone.
         EXPECT_EQ(nu_obj_send_event(c, NU_EVENT_CLICKED, nullptr), NU_RESULT_INVALID);
         EXPECT_EQ(nu_obj_get_child_count(s), 0u);
     }},
    {"screen deleted while bubbling", [](nu_obj_t *s) {
         nu_obj_t *sub = nu_obj_create(NULL);
         nu_obj_t *c = nu_obj_create(sub);
         nu_obj_add_flag(c, NU_OBJ_FLAG_EVENT_BUBBLE);
         victim = sub;
         nu_obj_add_event_cb(c, delete_victim_cb, NU_EVENT_CLICKED, nullptr);
         nu_obj_add_event_cb(c, tag_cb, NU_EVENT_CLICKED, (void *)"late");
         EXPECT_EQ(nu_obj_send_event(c, NU_EVENT_CLICKED, nullptr), NU_RESULT_INVALID);
         // Asked about a pointer whose object no longer exists, the check must answer false.
         EXPECT_FALSE(nu_obj_is_valid(sub));
     }},
    {"delete handler deletes its parent", [](nu_obj_t *s) {
         nu_obj_t *p = nu_obj_create(s);
         nu_obj_t *c = nu_obj_create(p);
         // A second child makes the parent's delete deal with a sibling while c is still in the
         // middle of its own deletion.
         nu_obj_create(p);
         nu_obj_add_event_cb(c, delete_parent_cb, NU_EVENT_DELETE, nullptr);
         nu_obj_delete(c);
         EXPECT_EQ(nu_obj_get_child_count(s), 0u);
     }},
    {"delete handler of a deleted subtree deletes the root", [](nu_obj_t *s) {
         nu_obj_t *p = nu_obj_create(s);
         nu_obj_t *c = nu_obj_create(p);
         nu_obj_t *g = nu_obj_create(c);
         victim = p;
         // The delete starts at c, but the handler sits on its child g and removes p, above the
         // starting point. The outer delete must cope with its own root and parent vanishing.
         nu_obj_add_event_cb(g, delete_victim_cb, NU_EVENT_DELETE, nullptr);
         nu_obj_delete(c);
         EXPECT_EQ(nu_obj_get_child_count(s), 0u);
     }},
    {"child created handler deletes the child", [](nu_obj_t *s) {
         nu_obj_t *p = nu_obj_create(s);
         nu_obj_add_event_cb(p, delete_param_cb, NU_EVENT_CHILD_CREATED, nullptr);
         // Creation must return null rather than a pointer to the object the handler has just
         // deleted.
         EXPECT_EQ(nu_obj_create(p), nullptr);
         EXPECT_EQ(nu_obj_get_child_count(p), 0u);
     }},
    {"child changed handler deletes the child", [](nu_obj_t *s) {
         nu_obj_t *p = nu_obj_create(s);
         nu_obj_add_event_cb(p, delete_param_cb, NU_EVENT_CHILD_CHANGED, nullptr);
         // CHILD_CHANGED comes first, so once its handler has deleted the child, CHILD_CREATED
         // must not be sent for it.
         nu_obj_add_event_cb(p, tag_cb, NU_EVENT_CHILD_CREATED, (void *)"created");
         EXPECT_EQ(nu_obj_create(p), nullptr);
     }},
    {"set_parent handler deletes the moved object", [](nu_obj_t *s) {
         nu_obj_t *a = nu_obj_create(s);
         nu_obj_t *b = nu_obj_create(s);
         nu_obj_t *o = nu_obj_create(a);
         // Moving an object also tells the old parent. Its handler deletes the object halfway
         // through the move, so the new parent must neither keep it nor hear of it.
         nu_obj_add_event_cb(a, delete_param_cb, NU_EVENT_CHILD_CHANGED, nullptr);
         nu_obj_add_event_cb(b, tag_cb, NU_EVENT_CHILD_CREATED, (void *)"created");
         nu_obj_set_parent(o, b);
         EXPECT_EQ(nu_obj_get_child_count(b), 0u);
     }},
    {"refused delete keeps the child and tells nobody", [](nu_obj_t *s) {
         nu_obj_t *p = nu_obj_create(s);
         nu_obj_t *c = nu_obj_create(p);
         // Setting the event's deleted mark by hand makes the delete give up, as if the object had
         // already gone.
         nu_obj_add_event_cb(c, [](nu_event_t *e) { e->deleted = 1; }, NU_EVENT_DELETE, nullptr);
         nu_obj_add_event_cb(p, tag_cb, NU_EVENT_CHILD_DELETED, (void *)"told");
         nu_obj_delete(c);
         EXPECT_EQ(nu_obj_get_child(p, 0), c);
         // While this handler is in place c refuses deletion, so it is taken off to let the screen
         // be deleted afterwards.
         nu_obj_remove_event(c, 0);
     }},
    {"async then direct delete", [](nu_obj_t *s) {
         nu_obj_t *o = nu_obj_create(s);
         nu_obj_t *d = nu_obj_create(s);
         nu_obj_delete_async(o);
         nu_obj_delete_delayed(d, 10);
         nu_obj_delete(o);
         nu_obj_delete(d);
         // Moves time well past the delay of 10 so both pending requests fall due. Running the
         // timers must not delete the two objects a second time.
         nu_tick_inc(50);
         nu_timer_handler();
         nu_timer_handler();
         EXPECT_EQ(nu_obj_get_child_count(s), 0u);
     }},
};

TEST_F(NuObjTest, DeletionInsideHandlers) {
    for (const del_case_t &k : del_cases) {
        trace.clear();
        nu_obj_t *s = nu_obj_create(nullptr);
        std::string msg = nu_check_message([&] { k.run(s); });
        EXPECT_EQ(msg, "") << k.name;
        EXPECT_EQ(trace.find("late"), std::string::npos) << k.name;
        EXPECT_EQ(trace.find("screen"), std::string::npos) << k.name;
        EXPECT_EQ(trace.find("created"), std::string::npos) << k.name;
        EXPECT_EQ(trace.find("told"), std::string::npos) << k.name;
        // Events being sent are linked through this stack. It must be empty again even when a
        // handler deleted the objects involved.
        EXPECT_EQ(NU_STATE->event_stack, nullptr) << k.name;
        if (nu_obj_is_valid(s)) nu_obj_delete(s);
    }
}

TEST_F(NuObjTest, DeleteAndCleanSendChildEvents) {
    nu_obj_t *p = nu_obj_create(scr());
    nu_obj_t *a = nu_obj_create(p);
    nu_obj_create(p);
    nu_obj_create(a);
    nu_obj_add_event_cb(p, [](nu_event_t *e) {
        uint32_t c = nu_event_get_code(e);
        if (c >= NU_EVENT_CHILD_CHANGED && c <= NU_EVENT_CHILD_DELETED) trace += std::to_string(c) + " ";
    }, NU_EVENT_ALL, nullptr);
    nu_obj_delete(a);
    // Only the root of the deleted subtree is reported. Its own child goes too, yet p hears a
    // single pair of events.
    EXPECT_EQ(trace, "37 39 ");
    trace.clear();
    nu_obj_clean(p);
    EXPECT_EQ(trace, "37 39 ");
    // Removing the last child also gives up the child array.
    EXPECT_EQ(p->spec_attr->children, nullptr);
    // The comma operator makes the delete happen before act_scr is read, so the display is seen to
    // forget its deleted active screen.
    bool active_gone = (nu_obj_delete(scr()), disp->act_scr == nullptr);
    EXPECT_TRUE(active_gone);
}

// ---- Tree ----

TEST_F(NuObjTest, TreeQueriesAndMoves) {
    nu_obj_t *p = nu_obj_create(scr());
    nu_obj_t *a = nu_obj_create(p);
    nu_obj_t *b = make(&evt_class, p);
    nu_obj_t *a2 = nu_obj_create(p);
    EXPECT_EQ(nu_obj_get_child(p, -1), a2);
    // Negative indexes count from the end. With three children -3 is the first, so -4 and 3 both
    // fall outside.
    EXPECT_EQ(nu_obj_get_child(p, -4), nullptr);
    EXPECT_EQ(nu_obj_get_child(p, 3), nullptr);
    // The type match is exact: b derives from nu_obj_class but is skipped, so the second plain
    // object is a2.
    EXPECT_EQ(nu_obj_get_child_by_type(p, 1, &nu_obj_class), a2);
    EXPECT_EQ(nu_obj_get_child_by_type(p, -2, &nu_obj_class), a);
    EXPECT_EQ(nu_obj_get_sibling_by_type(a, 1, &nu_obj_class), a2);
    EXPECT_EQ(nu_obj_get_child_count_by_type(p, &nu_obj_class), 2u);
    EXPECT_EQ(nu_obj_get_index_by_type(b, &nu_obj_class), -1);
    EXPECT_EQ(nu_obj_get_index(scr()), -1);
    EXPECT_EQ(nu_obj_get_display(a), disp);
    nu_obj_move_to_index(a2, 0);
    EXPECT_EQ(nu_obj_get_index(a2), 0);
    // Three children have indexes 0 to 2. An index of 3 is ignored, not clamped to the end.
    nu_obj_move_to_index(a2, 3);
    EXPECT_EQ(nu_obj_get_index(a2), 0);
    nu_obj_move_foreground(a2);
    // The foreground is the last place in the list, so the order is now a, b, a2.
    EXPECT_EQ(nu_obj_get_child(p, 2), a2);
    // Cycles are refused.
    nu_obj_set_parent(p, a);
    nu_obj_set_parent(p, p);
    EXPECT_EQ(nu_obj_get_parent(p), scr());
    // Swapping an object with its own child would also form a cycle and leaves both in place.
    nu_obj_swap(p, a);
    EXPECT_EQ(nu_obj_get_parent(a), p);
    nu_obj_t *q = nu_obj_create(scr());
    nu_obj_swap(a, q);
    EXPECT_EQ(nu_obj_get_parent(q), p);
    // A swap trades positions as well as parents: q takes a's index 0 under p, and a goes to the
    // screen.
    EXPECT_EQ(nu_obj_get_child(p, 0), q);
    EXPECT_EQ(nu_obj_get_parent(a), scr());
    nu_obj_set_parent(a, p);
    EXPECT_EQ(nu_obj_get_child(p, -1), a);
    static int visits;
    visits = 0;
    nu_obj_tree_walk(p, [](nu_obj_t *o, void *) {
        visits++;
        // The walk starts at p itself. Since p has children the callback skips them, so the count
        // stays at 1.
        return nu_obj_get_child_count(o) ? NU_OBJ_TREE_WALK_SKIP_CHILDREN : NU_OBJ_TREE_WALK_NEXT;
    }, nullptr);
    EXPECT_EQ(visits, 1);
}

// The display of a screen is remembered between lookups: the answer must
// follow screens deleted and made on either display, screens moved down
// their list, and a display deleted under it.
TEST_F(NuObjTest, DisplayOfScreensAcrossDeletes) {
    nu_display_t *other = nu_test_display_unthemed(64, 64);
    // An object made without a parent becomes a screen of the default display, so the default is
    // set before each such creation.
    nu_display_set_default(disp);
    nu_obj_t *s1 = nu_obj_create(nullptr);
    nu_obj_t *child = nu_obj_create(s1);
    EXPECT_EQ(nu_obj_get_display(child), disp);
    EXPECT_EQ(nu_obj_get_display(s1), disp);
    nu_obj_delete(s1);
    // Screens made and deleted on the two displays in turn.
    nu_display_set_default(other);
    // A new screen may get the address of one just deleted on the other display, so a remembered
    // answer that is not dropped on delete would name the wrong display.
    for (int i = 0; i < 8; i++) {
        nu_obj_t *s = nu_obj_create(nullptr);
        EXPECT_EQ(nu_obj_get_display(s), other) << i;
        nu_obj_delete(s);
        nu_display_set_default(disp);
        s = nu_obj_create(nullptr);
        EXPECT_EQ(nu_obj_get_display(s), disp) << i;
        nu_obj_delete(s);
        nu_display_set_default(other);
    }
    nu_obj_t *s2 = nu_obj_create(nullptr);
    nu_obj_t *s3 = nu_obj_create(nullptr);
    EXPECT_EQ(nu_obj_get_display(s3), other);
    // Deleting an earlier screen moves the later ones down the list.
    nu_obj_delete(s2);
    EXPECT_EQ(nu_obj_get_display(s3), other);
    EXPECT_EQ(nu_obj_get_display(scr()), disp);
    // s3 still belongs to this display and is not deleted separately. The remembered display is
    // gone as well, and the next lookup must not return it.
    nu_display_delete(other);
    nu_display_set_default(disp);
    nu_obj_t *s4 = nu_obj_create(nullptr);
    EXPECT_EQ(nu_obj_get_display(s4), disp);
    nu_obj_delete(s4);
}

// ---- Exceptions ----


TEST_F(NuObjTest, MemoryErrorInAnEventCallback) {
    nu_obj_t *o = nu_obj_create(scr());
    nu_obj_add_event_cb(o, nu_test_hog_cb, NU_EVENT_CLICKED, nullptr);
    kl_value_t exc = raised_by([o] { nu_obj_send_event(o, NU_EVENT_CLICKED, nullptr); });
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    // The exception leaves the send early, and the event must still have been taken off the stack.
    EXPECT_EQ(NU_STATE->event_stack, nullptr);
    nu_obj_remove_event(o, 0);
    nu_obj_add_event_cb(o, tag_cb, NU_EVENT_CLICKED, (void *)"ok");
    // The same object must go on working after the error, with the failing entry removed.
    EXPECT_EQ(nu_obj_send_event(o, NU_EVENT_CLICKED, nullptr), NU_RESULT_OK);
    EXPECT_EQ(trace, "ok");
}

void hog_ctor(const nu_obj_class_t *, nu_obj_t *obj) {
    // The child is made before the failure, so the clean-up has to remove a half-built object that
    // already has a subtree.
    nu_obj_create(obj);
    // Called directly with no event, so nu_test_hog_cb must not read its argument.
    nu_test_hog_cb(nullptr);
}
const nu_obj_class_t hog_class = {&nu_obj_class, hog_ctor, nullptr, nullptr, nullptr, "hog", 0, 0, 0, 0, 0, 0};

TEST_F(NuObjTest, MemoryErrorInAConstructorLeavesNoHalfBuiltObject) {
    nu_obj_t *p = nu_obj_create(scr());
    kl_value_t exc = raised_by([p] { make(&hog_class, p); });
    EXPECT_EQ(raised_type(exc), &kl_type_MemoryError);
    EXPECT_EQ(nu_obj_get_child_count(p), 0u);
    // The switch for style refreshes must be on after the raise. Left off, later style changes
    // would go unnoticed.
    EXPECT_TRUE(NU_STATE->style_refresh);
    EXPECT_NE(nu_obj_create(p), nullptr);
}

}  // namespace

#include "toolkit/core/nu_obj_style.h"

namespace {

// The bit fields that applications and the binding read by position.
template <typename T, typename W>
W word_at(const T &rec, size_t offset) {
    W w;
    // Copying the bytes avoids reading the record through a pointer of another type, which would
    // break the aliasing rules and perhaps alignment.
    memcpy(&w, reinterpret_cast<const char *>(&rec) + offset, sizeof w);
    return w;
}

TEST(NuLayouts, BitFieldPositions) {
    nu_obj_class_t c = {};
    c.group_def = 1;
    c.instance_size = 0xFFFF;
    c.theme_inheritable = 1;
    // The fields are group_def from bit 2, instance_size in bits 4 to 19 and theme_inheritable at
    // bit 20. The extra parentheses keep the comma in the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((word_at<nu_obj_class_t, uint32_t>(c, 56)), 0x4 | 0xFFFF0u | 0x100000u);
    nu_obj_t o = {};
    o.screen_layout_invalid = 1;
    o.style_count = 63;
    o.deleting = 1;
    // Bit 2, a six-bit style_count from bit 4 (63 << 4 = 0x3F0) and bit 12 add up to 0x13F4. The
    // largest count shows that it does not spill into its neighbours.
    EXPECT_EQ((word_at<nu_obj_t, uint16_t>(o, 78)), 0x4 | (63 << 4) | 0x1000);
    nu_obj_spec_attr_t sa = {};
    sa.scroll_snap_x = 3;
    sa.layer_type = 2;
    EXPECT_EQ((word_at<nu_obj_spec_attr_t, uint16_t>(sa, 58)), 0xC | (2 << 10));
    nu_obj_style_t se = {};
    se.selector = 0xABCDEF;
    se.transition = 1;
    // The selector fills the low 24 bits, and transition lands on bit 25 with bit 24 left clear.
    EXPECT_EQ((word_at<nu_obj_style_t, uint32_t>(se, 8)), 0xABCDEFu | (1u << 25));
    nu_event_t e = {};
    e.stop_bubbling = 1;
    EXPECT_EQ((word_at<nu_event_t, uint8_t>(e, 48)), 4);
}

}  // namespace
