// The menu, its pages and containers.
#include "toolkit/widgets/nu_menu.h"

#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_image.h"
#include "toolkit/widgets/nu_label.h"
#include <string.h>

// Shows one page at a time in a main area, with an optional second page in a sidebar. Pages that
// aren't shown are parked in a hidden storage object, and showing one means changing its parent.
// nu_menu_set_page is the centre: it pushes the page on the history, sets the back buttons and
// sends VALUE_CHANGED, whose callback fills in the titles before the header is arranged. Back
// clicks, sidebar changes and objects bound to a page lead there too. The history, the page slots
// and the bindings hold bare pointers, which the destructors and delete callbacks clear.
#define PCT100 (NU_COORD_TYPE_SPEC | 100)

static void menu_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void menu_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void page_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void page_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void cont_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void section_constructor(const nu_obj_class_t *, nu_obj_t *obj);

#define MENU_CLASS(var, cname, ctor, dtor, w, h, size)                                                      \
    const nu_obj_class_t var = {&nu_obj_class, ctor, dtor, NULL, NULL, cname, w, h,                         \
                                NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT, size, 0}

MENU_CLASS(nu_menu_class, "menu", menu_constructor, menu_destructor, 195, 260, sizeof(nu_menu_t));
MENU_CLASS(nu_menu_page_class, "menu-page", page_constructor, page_destructor, PCT100, NU_SIZE_CONTENT,
           sizeof(nu_menu_page_t));
MENU_CLASS(nu_menu_cont_class, "menu-cont", cont_constructor, NULL, PCT100, NU_SIZE_CONTENT, sizeof(nu_obj_t));
MENU_CLASS(nu_menu_section_class, "menu-section", section_constructor, NULL, PCT100, NU_SIZE_CONTENT,
           sizeof(nu_obj_t));
MENU_CLASS(nu_menu_separator_class, "menu-separator", NULL, NULL, NU_SIZE_CONTENT, NU_SIZE_CONTENT,
           sizeof(nu_obj_t));
// The four inner containers have no default size here; make_header, the menu constructor and
// nu_menu_set_sidebar_page size them after creation.
MENU_CLASS(nu_menu_sidebar_cont_class, NULL, NULL, NULL, 0, 0, sizeof(nu_obj_t));
MENU_CLASS(nu_menu_main_cont_class, NULL, NULL, NULL, 0, 0, sizeof(nu_obj_t));
MENU_CLASS(nu_menu_sidebar_header_cont_class, NULL, NULL, NULL, 0, 0, sizeof(nu_obj_t));
MENU_CLASS(nu_menu_main_header_cont_class, NULL, NULL, NULL, 0, 0, sizeof(nu_obj_t));

static nu_menu_t *menu_of(nu_obj_t *obj) { return reinterpret_cast<nu_menu_t *>(obj); }
static nu_menu_page_t *page_of(nu_obj_t *obj) { return reinterpret_cast<nu_menu_page_t *>(obj); }

static nu_obj_t *make(const nu_obj_class_t *c, nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(c, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

nu_obj_t *nu_menu_create(nu_obj_t *parent) { return make(&nu_menu_class, parent); }
nu_obj_t *nu_menu_cont_create(nu_obj_t *parent) { return make(&nu_menu_cont_class, parent); }
nu_obj_t *nu_menu_section_create(nu_obj_t *parent) { return make(&nu_menu_section_class, parent); }
nu_obj_t *nu_menu_separator_create(nu_obj_t *parent) { return make(&nu_menu_separator_class, parent); }

nu_obj_t *nu_menu_page_create(nu_obj_t *menu, const char *title) {
    nu_obj_t *page = make(&nu_menu_page_class, menu);
    nu_menu_set_page_title(page, title);
    return page;
}

static void back_click_cb(nu_event_t *e);
static void value_changed_cb(nu_event_t *e);
static void show_button(nu_obj_t *btn, bool show);

// A header row: a back button holding the LEFT symbol and a hidden title.
static nu_obj_t *make_header(nu_obj_t *menu, const nu_obj_class_t *c, nu_obj_t *parent, nu_obj_t **back,
                             nu_obj_t **title) {
    nu_obj_t *h = make(c, parent);
    nu_obj_set_size(h, nu_pct(100), NU_SIZE_CONTENT);
    nu_obj_set_flex_flow(h, NU_FLEX_FLOW_ROW);
    nu_obj_set_flex_align(h, NU_FLEX_ALIGN_START, NU_FLEX_ALIGN_CENTER, NU_FLEX_ALIGN_CENTER);
    nu_obj_remove_flag(h, NU_OBJ_FLAG_CLICKABLE);
    nu_obj_add_flag(h, NU_OBJ_FLAG_EVENT_BUBBLE);
    *back = nu_button_create(h);
    // The menu travels as user data, because the event's current target is the button.
    nu_obj_add_event_cb(*back, back_click_cb, NU_EVENT_CLICKED, menu);
    // Clicks also bubble towards the menu, so a handler there can ask nu_menu_back_button_is_root
    // which kind of back click it was.
    nu_obj_add_flag(*back, NU_OBJ_FLAG_EVENT_BUBBLE);
    nu_obj_set_flex_flow(*back, NU_FLEX_FLOW_ROW);
    nu_obj_t *img = nu_image_create(*back);
    nu_image_set_src(img, NU_SYMBOL_LEFT);
    *title = nu_label_create(h);
    // The title stays hidden until set_title finds a text for it.
    nu_obj_add_flag(*title, NU_OBJ_FLAG_HIDDEN);
    return h;
}

// The main container or the sidebar: a column that passes its events on.
static nu_obj_t *make_area(const nu_obj_class_t *c, nu_obj_t *menu) {
    nu_obj_t *a = make(c, menu);
    nu_obj_set_flex_flow(a, NU_FLEX_FLOW_COLUMN);
    nu_obj_add_flag(a, NU_OBJ_FLAG_EVENT_BUBBLE);
    nu_obj_remove_flag(a, NU_OBJ_FLAG_CLICKABLE);
    return a;
}

static void menu_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_menu_t *m = menu_of(obj);
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_ROW);
    m->mode_header = NU_MENU_HEADER_TOP_FIXED;
    m->mode_root_back_btn = NU_MENU_ROOT_BACK_BUTTON_DISABLED;
    // History nodes hold a page pointer and the newest is at the front. Binding nodes hold only a
    // pointer to a record that is allocated separately.
    nu_ll_setup(&m->history_ll, sizeof(nu_menu_history_t));
    nu_ll_setup(&m->bindings, sizeof(nu_menu_load_page_event_data_t *));
    // The storage must exist before the first page is created, since page_constructor moves pages
    // into it.
    m->storage = nu_obj_create(obj);
    nu_obj_add_flag(m->storage, NU_OBJ_FLAG_HIDDEN);
    m->main = make_area(&nu_menu_main_cont_class, obj);
    nu_obj_set_height(m->main, nu_pct(100));
    nu_obj_set_flex_grow(m->main, 1);
    m->main_header = make_header(obj, &nu_menu_main_header_cont_class, m->main, &m->main_header_back_btn,
                                 &m->main_header_title);
    show_button(m->main_header_back_btn, false);
    // This callback carries the titles from the pages to the headers; nu_menu_set_page triggers it
    // by sending the event.
    nu_obj_add_event_cb(obj, value_changed_cb, NU_EVENT_VALUE_CHANGED, NULL);
}

static void menu_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_menu_t *m = menu_of(obj);
    nu_ll_free_all(&m->history_ll, NULL);
    // The records belong to the bound objects, which may outlive the menu. With menu set to NULL
    // their click callback does nothing and binding_drop leaves the freed list alone.
    for (void *n = nu_ll_first(&m->bindings); n != NULL; n = nu_ll_next(&m->bindings, n))
        (*static_cast<nu_menu_load_page_event_data_t **>(n))->menu = NULL;
    nu_ll_free_all(&m->bindings, NULL);
    m->cur_depth = 0;
}

static void page_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_t *parent = nu_obj_get_parent(obj);
    // A page created directly on a menu goes to the storage, so it stays out of sight until it is
    // set as a page. With another parent it stays where it is.
    if (parent != NULL && nu_obj_check_type(parent, &nu_menu_class)) nu_obj_set_parent(obj, menu_of(parent)->storage);
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_COLUMN);
    nu_obj_set_flex_align(obj, NU_FLEX_ALIGN_START, NU_FLEX_ALIGN_CENTER, NU_FLEX_ALIGN_CENTER);
    nu_obj_add_flag(obj, NU_OBJ_FLAG_EVENT_BUBBLE);
}

static void cont_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_ROW);
    nu_obj_set_flex_align(obj, NU_FLEX_ALIGN_START, NU_FLEX_ALIGN_CENTER, NU_FLEX_ALIGN_CENTER);
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CLICKABLE);
}

static void section_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_set_flex_flow(obj, NU_FLEX_FLOW_COLUMN);
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CLICKABLE);
}

// ---- History ----

static nu_obj_t *history_page(const nu_menu_t *m, void *node) {
    return static_cast<nu_menu_history_t *>(node)->page;
}

// Removes and frees a history node; answers its page.
static nu_obj_t *history_drop(nu_menu_t *m, void *node) {
    // The page is read before the node is freed. A caller that needs the following node must fetch
    // it before calling this.
    nu_obj_t *page = history_page(m, node);
    nu_ll_unlink(&m->history_ll, node);
    nu_free(node);
    m->cur_depth--;
    return page;
}

void nu_menu_clear_history(nu_obj_t *menu) {
    nu_menu_t *m = menu_of(menu);
    // The page on show stays in place; only the way back is forgotten. The next page set then has
    // depth 1.
    nu_ll_free_all(&m->history_ll, NULL);
    m->cur_depth = 0;
}

// A page being deleted leaves the history, the page slots and the bindings
// of the menu it is in.
static void page_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_menu_page_t *p = page_of(obj);
    if (!p->static_title) nu_free(p->title);
    p->title = NULL;
    // The menu isn't the direct parent, since pages sit in the storage, the main area or the
    // sidebar, so the search climbs up. A page outside a menu has nothing more to clear.
    nu_obj_t *menu = nu_obj_get_parent(obj);
    while (menu != NULL && !nu_obj_check_type(menu, &nu_menu_class)) menu = nu_obj_get_parent(menu);
    if (menu == NULL) return;
    nu_menu_t *m = menu_of(menu);
    for (void *n = nu_ll_first(&m->history_ll); n != NULL;) {
        // The next node is fetched first because history_drop frees this one. The loop runs to the
        // end, as the same page can be in the history more than once.
        void *next = nu_ll_next(&m->history_ll, n);
        if (history_page(m, n) == obj) history_drop(m, n);
        n = next;
    }
    if (m->main_page == obj) m->main_page = NULL;
    if (m->sidebar_page == obj) m->sidebar_page = NULL;
    for (void *n = nu_ll_first(&m->bindings); n != NULL; n = nu_ll_next(&m->bindings, n)) {
        nu_menu_load_page_event_data_t *d = *static_cast<nu_menu_load_page_event_data_t **>(n);
        // The binding itself stays with its object, but clicking it no longer does anything.
        if (d->page == obj) d->page = NULL;
    }
}

// ---- Headers and buttons ----

static void show_button(nu_obj_t *btn, bool show) {
    // The sidebar's button doesn't exist while there is no sidebar.
    if (btn == NULL) return;
    nu_obj_update_flag(btn, NU_OBJ_FLAG_HIDDEN, !show);
    nu_obj_update_flag(btn, NU_OBJ_FLAG_CLICKABLE, show);
}

// Puts the header above or below the page, lets the page grow or not, and
// hides the header when nothing in it shows.
static void arrange_header(nu_menu_t *m, nu_obj_t *header, nu_obj_t *page) {
    if (header == NULL || page == NULL) return;
    switch (m->mode_header) {
    case NU_MENU_HEADER_TOP_FIXED:
        // The area is a column, so index 0 puts the header above the page and index 1 below it. A
        // page that grows fills the remaining height, which keeps the header at its edge.
        nu_obj_move_to_index(header, 0);
        nu_obj_set_flex_grow(page, 1);
        break;
    case NU_MENU_HEADER_TOP_UNFIXED:
        nu_obj_move_to_index(header, 0);
        nu_obj_set_flex_grow(page, 0);
        break;
    case NU_MENU_HEADER_BOTTOM_FIXED:
        nu_obj_move_to_index(header, 1);
        nu_obj_set_flex_grow(page, 1);
        break;
    }
    nu_obj_refresh_self_size(header);
    nu_obj_refresh_self_size(page);
    // The layout must be brought up to date before the content height is read, or the decision to
    // hide would rest on old sizes.
    nu_obj_update_layout(header);
    nu_obj_update_flag(header, NU_OBJ_FLAG_HIDDEN, nu_obj_get_content_height(header) == 0);
}

static void set_title(nu_obj_t *label, nu_obj_t *page) {
    if (label == NULL || page == NULL) return;
    // Any object may be shown as a page; only menu pages have titles.
    const char *t = nu_obj_check_type(page, &nu_menu_page_class) ? page_of(page)->title : NULL;
    if (t != NULL) nu_label_set_text(label, t);
    nu_obj_update_flag(label, NU_OBJ_FLAG_HIDDEN, t == NULL);
}

static void value_changed_cb(nu_event_t *e) {
    // Events can bubble up from inside a page, so the current target is used: it is the menu this
    // callback was added to.
    nu_menu_t *m = menu_of(nu_event_get_current_target_obj(e));
    set_title(m->main_header_title, m->main_page);
    set_title(m->sidebar_header_title, m->sidebar_page);
}

void nu_menu_set_page(nu_obj_t *menu, nu_obj_t *page) {
    nu_menu_t *m = menu_of(menu);
    // The old page is parked before the new one moves in. Setting the same page again takes it
    // through the storage and back.
    if (m->main_page != NULL) nu_obj_set_parent(m->main_page, m->storage);
    if (page != NULL) {
        // Each call with a page adds an entry: setting A and then B gives depth 2 with B in front.
        // Code that replaces the current entry must drop it first, as refresh does.
        nu_menu_history_t *h = static_cast<nu_menu_history_t *>(nu_ll_push_front(&m->history_ll));
        h->page = page;
        m->cur_depth++;
        nu_obj_set_parent(page, m->main);
    } else {
        nu_menu_clear_history(menu);
    }
    m->main_page = page;
    // The selected tab is marked only while a sidebar page exists; otherwise the mark is removed.
    if (m->selected_tab != NULL) nu_obj_set_state(m->selected_tab, NU_STATE_CHECKED, m->sidebar_page != NULL);
    if (m->sidebar_page != NULL) {
        // With a sidebar, its button takes the role of the root back button, and the main one
        // shows only when there is a page to go back to. Without a sidebar the main button serves
        // both purposes.
        show_button(m->sidebar_header_back_btn, m->mode_root_back_btn == NU_MENU_ROOT_BACK_BUTTON_ENABLED);
        show_button(m->main_header_back_btn, m->cur_depth >= 2);
    } else {
        show_button(m->main_header_back_btn,
                    m->cur_depth >= 2 || m->mode_root_back_btn == NU_MENU_ROOT_BACK_BUTTON_ENABLED);
    }
    // The titles are set during this event, so the header is arranged afterwards, when its height
    // is known. If the result isn't OK, the menu isn't touched again.
    if (nu_obj_send_event(menu, NU_EVENT_VALUE_CHANGED, NULL) != NU_RESULT_OK) return;
    arrange_header(m, m->main_header, m->main_page);
}

// Sets the head page of the history again (after the sidebar or the root
// back button changed).
static void refresh(nu_obj_t *menu) {
    nu_menu_t *m = menu_of(menu);
    void *head = nu_ll_first(&m->history_ll);
    // Dropping the head and setting it again leaves the depth unchanged: 3 goes to 2 and back to
    // 3. An empty history leads to a call with NULL, which also parks the main page. VALUE_CHANGED
    // is sent either way.
    nu_menu_set_page(menu, head != NULL ? history_drop(m, head) : NULL);
}

bool nu_menu_back_button_is_root(nu_obj_t *menu, nu_obj_t *obj) {
    nu_menu_t *m = menu_of(menu);
    // Without the NULL test, a NULL object would match the missing button of a menu that has no
    // sidebar.
    if (obj == m->sidebar_header_back_btn && obj != NULL) return true;
    // The depth from before the click counts. Going back from depth 2 leaves 1, yet a handler that
    // runs later still sees 2 and learns that this was not a root click.
    return obj == m->main_header_back_btn && m->prev_depth < 2;
}

static void back_click_cb(nu_event_t *e) {
    nu_obj_t *menu = static_cast<nu_obj_t *>(nu_event_get_user_data(e));
    nu_menu_t *m = menu_of(menu);
    // This must come before the root test, which reads prev_depth.
    m->prev_depth = m->cur_depth;
    // A root click changes no page here; what it means is left to handlers of the click.
    if (nu_menu_back_button_is_root(menu, nu_event_get_current_target_obj(e))) return;
    void *head = nu_ll_first(&m->history_ll);
    void *prev = head != NULL ? nu_ll_next(&m->history_ll, head) : NULL;
    if (prev == NULL) return;
    history_drop(m, head);
    // Both entries are dropped because setting the page pushes it again. With A and then B, the
    // depth goes from 2 to 0 and ends at 1 with A shown.
    nu_menu_set_page(menu, history_drop(m, prev));
}

void nu_menu_set_page_title(nu_obj_t *page, const char *title) {
    if (!nu_obj_check_type(page, &nu_menu_page_class)) return;
    nu_menu_page_t *p = page_of(page);
    // The copy is made before the old title goes: it may be the text given.
    char *copy = title != NULL ? nu_strdup(title) : NULL;
    if (!p->static_title) nu_free(p->title);
    // The page now owns the copy. A header already showing the page takes the new text at the next
    // VALUE_CHANGED.
    p->title = copy;
    p->static_title = 0;
}

void nu_menu_set_page_title_static(nu_obj_t *page, const char *title) {
    if (!nu_obj_check_type(page, &nu_menu_page_class)) return;
    nu_menu_page_t *p = page_of(page);
    if (!p->static_title && p->title != title) nu_free(p->title);
    // Only the pointer is kept, so the caller's text must stay valid while it is the title. The
    // flag set below keeps it from being freed.
    p->title = const_cast<char *>(title);
    // NULL counts as not static; a later nu_free then just gets NULL.
    p->static_title = title != NULL;
}

void nu_menu_set_sidebar_page(nu_obj_t *menu, nu_obj_t *page) {
    nu_menu_t *m = menu_of(menu);
    if (page != NULL) {
        if (!m->sidebar_generated) {
            m->sidebar = make_area(&nu_menu_sidebar_cont_class, menu);
            // The hidden storage has index 0, so index 1 puts the sidebar before the main area in
            // the row.
            nu_obj_move_to_index(m->sidebar, 1);
            nu_obj_set_size(m->sidebar, nu_pct(30), nu_pct(100));
            m->sidebar_header = make_header(menu, &nu_menu_sidebar_header_cont_class, m->sidebar,
                                            &m->sidebar_header_back_btn, &m->sidebar_header_title);
            m->sidebar_generated = 1;
        }
        if (m->sidebar_page != NULL && m->sidebar_page != page) nu_obj_set_parent(m->sidebar_page, m->storage);
        nu_obj_set_parent(page, m->sidebar);
        arrange_header(m, m->sidebar_header, page);
    } else if (m->sidebar_generated) {
        // The page is moved out first, otherwise it would be deleted together with the sidebar it
        // sits in.
        if (m->sidebar_page != NULL) nu_obj_set_parent(m->sidebar_page, m->storage);
        nu_obj_t *sb = m->sidebar;
        // The pointers are cleared before the deletion, so code that runs during it finds no
        // sidebar.
        m->sidebar = m->sidebar_header = m->sidebar_header_back_btn = m->sidebar_header_title = NULL;
        m->sidebar_generated = 0;
        nu_obj_delete(sb);
    }
    m->sidebar_page = page;
    // The back buttons depend on whether there is a sidebar page, so this comes after sidebar_page
    // has been stored.
    refresh(menu);
}

void nu_menu_set_mode_header(nu_obj_t *menu, uint32_t mode) {
    nu_menu_t *m = menu_of(menu);
    if (m->mode_header == mode) return;
    m->mode_header = mode & 3;
    arrange_header(m, m->main_header, m->main_page);
    if (m->sidebar_generated) arrange_header(m, m->sidebar_header, m->sidebar_page);
}

void nu_menu_set_mode_root_back_button(nu_obj_t *menu, uint32_t mode) {
    nu_menu_t *m = menu_of(menu);
    if (m->mode_root_back_btn == (mode & 1)) return;
    m->mode_root_back_btn = mode & 1;
    // Setting the current page again works out the back buttons afresh, so handlers get a
    // VALUE_CHANGED although the page stays the same.
    refresh(menu);
}

// ---- Objects that load pages ----

static void load_page_click_cb(nu_event_t *e);

// Forgets a binding: out of its menu's list, the record freed.
static void binding_drop(nu_menu_load_page_event_data_t *d) {
    // After the menu is gone its list is gone too, and only the record is left to free.
    if (d->menu != NULL) {
        nu_ll_t *ll = &menu_of(d->menu)->bindings;
        for (void *n = nu_ll_first(ll); n != NULL; n = nu_ll_next(ll, n))
            if (*static_cast<nu_menu_load_page_event_data_t **>(n) == d) {
                nu_ll_unlink(ll, n);
                nu_free(n);
                break;
            }
    }
    nu_free(d);
}

static void load_page_delete_cb(nu_event_t *e) {
    nu_menu_load_page_event_data_t *d = static_cast<nu_menu_load_page_event_data_t *>(nu_event_get_user_data(e));
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    // The selected tab must not point to a deleted object, since nu_menu_set_page changes its
    // state. This comes before binding_drop, which frees d.
    if (d->menu != NULL && menu_of(d->menu)->selected_tab == obj) menu_of(d->menu)->selected_tab = NULL;
    binding_drop(d);
}

static bool in_sidebar(nu_menu_t *m, nu_obj_t *obj) {
    // The climb ends at the menu itself. The loop never tests a NULL object, so a missing sidebar
    // can't match.
    for (nu_obj_t *o = obj; o != NULL && o != &m->obj; o = nu_obj_get_parent(o))
        if (o == m->sidebar) return true;
    return false;
}

static void load_page_click_cb(nu_event_t *e) {
    nu_menu_load_page_event_data_t *d = static_cast<nu_menu_load_page_event_data_t *>(nu_event_get_user_data(e));
    // Either pointer becomes NULL when the menu or the page is deleted before this object.
    if (d->menu == NULL || d->page == NULL) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_menu_t *m = menu_of(d->menu);
    if (m->sidebar_page != NULL && in_sidebar(m, obj)) {
        if (m->selected_tab != NULL && m->selected_tab != obj) nu_obj_remove_state(m->selected_tab, NU_STATE_CHECKED);
        // A click in the sidebar starts a new path: the page set below has depth 1 and no way
        // back. Elsewhere the history is kept and the page goes one level deeper.
        nu_menu_clear_history(d->menu);
        // This is stored before nu_menu_set_page, which gives the tab its checked state.
        m->selected_tab = obj;
    }
    nu_menu_set_page(d->menu, d->page);
    nu_group_t *g = nu_group_get_default();
    if (g != NULL && m->sidebar_page == NULL) nu_group_focus_next(g);
}

void nu_menu_set_load_page_event(nu_obj_t *menu, nu_obj_t *obj, nu_obj_t *page) {
    nu_obj_add_flag(obj, NU_OBJ_FLAG_CLICKABLE | NU_OBJ_FLAG_SCROLL_ON_FOCUS);
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_SCROLLABLE);
    // An object keeps at most one binding, so calling this again replaces the page it loads.
    for (uint32_t i = 0; i < nu_obj_get_event_count(obj); i++) {
        nu_event_dsc_t *dsc = nu_obj_get_event_dsc(obj, i);
        if (nu_event_dsc_get_cb(dsc) != load_page_click_cb) continue;
        nu_menu_load_page_event_data_t *old =
            static_cast<nu_menu_load_page_event_data_t *>(nu_event_dsc_get_user_data(dsc));
        // Both callbacks share the record, so both are removed before it is freed. The loop then
        // ends, because the removal has changed the indexes.
        nu_obj_remove_event_cb_with_user_data(obj, load_page_click_cb, old);
        nu_obj_remove_event_cb_with_user_data(obj, load_page_delete_cb, old);
        binding_drop(old);
        break;
    }
    nu_menu_load_page_event_data_t *d =
        static_cast<nu_menu_load_page_event_data_t *>(nu_malloc_zeroed(sizeof(nu_menu_load_page_event_data_t)));
    d->menu = menu;
    d->page = page;
    *static_cast<nu_menu_load_page_event_data_t **>(nu_ll_push_back(&menu_of(menu)->bindings)) = d;
    nu_obj_add_event_cb(obj, load_page_click_cb, NU_EVENT_CLICKED, d);
    // The delete callback frees the record when the object goes.
    nu_obj_add_event_cb(obj, load_page_delete_cb, NU_EVENT_DELETE, d);
}

nu_obj_t *nu_menu_get_cur_main_page(nu_obj_t *menu) { return menu_of(menu)->main_page; }
nu_obj_t *nu_menu_get_cur_sidebar_page(nu_obj_t *menu) { return menu_of(menu)->sidebar_page; }
nu_obj_t *nu_menu_get_main_header(nu_obj_t *menu) { return menu_of(menu)->main_header; }
nu_obj_t *nu_menu_get_main_header_back_button(nu_obj_t *menu) { return menu_of(menu)->main_header_back_btn; }
// This and the sidebar's back button are NULL again once the sidebar has been removed.
nu_obj_t *nu_menu_get_sidebar_header(nu_obj_t *menu) { return menu_of(menu)->sidebar_header; }
nu_obj_t *nu_menu_get_sidebar_header_back_button(nu_obj_t *menu) { return menu_of(menu)->sidebar_header_back_btn; }
