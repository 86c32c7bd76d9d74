// The tab view.
#include "toolkit/widgets/nu_tabview.h"

#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_group.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/widgets/nu_button.h"
#include "toolkit/widgets/nu_label.h"

// Builds a tab view from plain child objects and shows the active tab by scrolling the content and
// checking one button. Clicks, size and layout changes and finished scrolls all lead to
// nu_tabview_set_active, which does both and stores the index in tab_cur. The stored tab_pos picks
// the axis on which an index becomes a scroll offset, and on which tab_at_scroll_end turns an
// offset back into an index. VALUE_CHANGED is sent from the scroll end path, when the tab found
// there differs from the stored one.
static void tabview_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void tabview_event(const nu_obj_class_t *, nu_event_t *e);

// There is no destructor, since the record adds two plain numbers and owns no memory.
const nu_obj_class_t nu_tabview_class = {&nu_obj_class, tabview_constructor, NULL, tabview_event, NULL,
                                         "tabview", NU_COORD_TYPE_SPEC | 100, NU_COORD_TYPE_SPEC | 100,
                                         NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                         sizeof(nu_tabview_t), 0};

static nu_tabview_t *tv_of(nu_obj_t *obj) { return reinterpret_cast<nu_tabview_t *>(obj); }
static bool bar_is_hor(uint32_t pos) { return pos == NU_DIR_TOP || pos == NU_DIR_BOTTOM; }
static bool bar_is_ver(uint32_t pos) { return pos == NU_DIR_LEFT || pos == NU_DIR_RIGHT; }
static bool is_rtl(const nu_obj_t *obj) { return nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1; }

nu_obj_t *nu_tabview_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_tabview_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

nu_obj_t *nu_tabview_get_tab_bar(nu_obj_t *tv) { return nu_obj_get_child(tv, 0); }
nu_obj_t *nu_tabview_get_content(nu_obj_t *tv) { return nu_obj_get_child(tv, 1); }
// Counts buttons only, in line with the lookups by type elsewhere, so another kind of object in
// the bar does not shift the tab indices.
uint32_t nu_tabview_get_tab_count(nu_obj_t *tv) {
    return nu_obj_get_child_count_by_type(nu_tabview_get_tab_bar(tv), &nu_button_class);
}
uint32_t nu_tabview_get_tab_active(nu_obj_t *tv) { return tv_of(tv)->tab_cur; }

static void content_event_cb(nu_event_t *e);

static void tabview_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_tabview_t *t = tv_of(obj);
    // NONE matches neither bar test, so the position call below sees a change of axis and gives
    // the bar its first size.
    t->tab_pos = NU_DIR_NONE;
    nu_obj_set_size(obj, nu_pct(100), nu_pct(100));
    // Creation order fixes the roles: this object becomes child 0, the bar, and the next one child
    // 1, the content. The getters rely on it.
    nu_obj_create(obj);
    nu_obj_t *cont = nu_obj_create(obj);
    nu_obj_set_flex_flow(cont, NU_FLEX_FLOW_ROW);
    nu_obj_add_event_cb(cont, content_event_cb, NU_EVENT_ALL, NULL);
    nu_obj_set_scrollbar_mode(cont, NU_SCROLLBAR_MODE_OFF);
    nu_tabview_set_tab_bar_position(obj, NU_DIR_TOP);
    nu_obj_add_flag(cont, NU_OBJ_FLAG_SCROLL_ONE);
    nu_obj_remove_flag(cont, NU_OBJ_FLAG_SCROLL_ON_FOCUS);
}

static void button_clicked_cb(nu_event_t *e) {
    nu_obj_t *btn = nu_event_get_current_target_obj(e);
    // The button sits in the bar and the bar in the tab view, hence two parents up.
    nu_obj_t *tv = nu_obj_get_parent(nu_obj_get_parent(btn));
    nu_tabview_set_active(tv, (uint32_t)nu_obj_get_index_by_type(btn, &nu_button_class), false);
}

nu_obj_t *nu_tabview_add_tab(nu_obj_t *tv, const char *name) {
    nu_obj_t *page = nu_obj_create(nu_tabview_get_content(tv));
    nu_obj_set_size(page, nu_pct(100), nu_pct(100));
    nu_obj_t *btn = nu_button_create(nu_tabview_get_tab_bar(tv));
    nu_obj_set_flex_grow(btn, 1);
    nu_obj_set_size(btn, nu_pct(100), nu_pct(100));
    nu_obj_add_event_cb(btn, button_clicked_cb, NU_EVENT_CLICKED, NULL);
    nu_group_t *g = nu_group_get_default();
    if (g != NULL) nu_group_add_obj(g, btn);
    nu_obj_t *label = nu_label_create(btn);
    nu_label_set_text(label, name);
    nu_obj_center(label);
    // The first tab is activated so that its button gets checked; later tabs leave the current one
    // active.
    if (nu_tabview_get_tab_count(tv) == 1) nu_tabview_set_active(tv, 0, false);
    return page;
}

void nu_tabview_rename_tab(nu_obj_t *tv, uint32_t idx, const char *new_name) {
    nu_obj_t *btn = nu_obj_get_child_by_type(nu_tabview_get_tab_bar(tv), (int32_t)idx, &nu_button_class);
    nu_obj_t *label = btn != NULL ? nu_obj_get_child_by_type(btn, 0, &nu_label_class) : NULL;
    if (label != NULL) nu_label_set_text(label, new_name);
}

// Clamps idx to the last tab, so 7 with three tabs becomes 2, and uses 0 when there are none. It
// sends no event of its own.
void nu_tabview_set_active(nu_obj_t *tv, uint32_t idx, bool anim) {
    nu_tabview_t *t = tv_of(tv);
    uint32_t n = nu_tabview_get_tab_count(tv);
    if (idx >= n) idx = n > 0 ? n - 1 : 0;
    // The step below is measured from the content, so pending layout has to be applied first.
    nu_obj_update_layout(tv);
    nu_obj_t *cont = nu_tabview_get_content(tv);
    nu_obj_watch_t w;
    nu_obj_watch_begin(&w, tv);
    if (cont != NULL && bar_is_ver(t->tab_pos)) {
        // One step is a page plus the gap: with a height of 300 and a gap of 10, tab 2 starts at
        // 620.
        int32_t step = nu_obj_get_style_pad_row(cont, NU_PART_MAIN) + nu_obj_get_content_height(cont);
        nu_obj_scroll_to_y(cont, (int32_t)idx * step, anim);
    } else if (cont != NULL) {
        int32_t step = nu_obj_get_style_pad_column(cont, NU_PART_MAIN) + nu_obj_get_content_width(cont);
        int32_t x = (int32_t)idx * step;
        // Right-to-left pages extend to the left, where scroll offsets are negative.
        nu_obj_scroll_to_x(cont, is_rtl(tv) ? -x : x, anim);
    }
    // A scroll handler may have deleted the tab view.
    if (!nu_obj_watch_end(&w)) return;
    nu_obj_t *bar = nu_tabview_get_tab_bar(tv);
    for (uint32_t i = 0; i < n; i++) {
        nu_obj_t *btn = nu_obj_get_child_by_type(bar, (int32_t)i, &nu_button_class);
        if (btn != NULL) nu_obj_set_state(btn, NU_STATE_CHECKED, i == idx);
    }
    // Stored after the scroll, so handlers that run during the scroll still read the previous tab.
    t->tab_cur = idx;
}

void nu_tabview_set_tab_bar_position(nu_obj_t *tv, uint32_t dir) {
    nu_tabview_t *t = tv_of(tv);
    nu_obj_t *bar = nu_tabview_get_tab_bar(tv), *cont = nu_tabview_get_content(tv);
    switch (dir) {
    case NU_DIR_TOP: nu_obj_set_flex_flow(tv, NU_FLEX_FLOW_COLUMN); break;
    case NU_DIR_BOTTOM: nu_obj_set_flex_flow(tv, NU_FLEX_FLOW_COLUMN_REVERSE); break;
    case NU_DIR_LEFT: nu_obj_set_flex_flow(tv, NU_FLEX_FLOW_ROW); break;
    case NU_DIR_RIGHT: nu_obj_set_flex_flow(tv, NU_FLEX_FLOW_ROW_REVERSE); break;
    // An unknown direction returns before the stored position or the bar size is touched.
    default: return;
    }
    int32_t dpi = (int32_t)nu_display_get_dpi(nu_obj_get_display(tv));
    if (bar_is_hor(dir)) {
        nu_obj_set_width(cont, nu_pct(100));
        nu_obj_set_flex_grow(cont, 1);
        nu_obj_set_flex_flow(bar, NU_FLEX_FLOW_ROW);
        nu_obj_set_flex_flow(cont, NU_FLEX_FLOW_ROW);
        nu_obj_set_scroll_snap_x(cont, NU_SCROLL_SNAP_CENTER);
        nu_obj_set_scroll_snap_y(cont, NU_SCROLL_SNAP_NONE);
        // The default thickness is set only when the axis changes. Moving from top to bottom keeps
        // a size given by nu_tabview_set_tab_bar_size.
        if (!bar_is_hor(t->tab_pos)) nu_obj_set_size(bar, nu_pct(100), dpi / 2);
    } else {
        nu_obj_set_height(cont, nu_pct(100));
        nu_obj_set_flex_grow(cont, 1);
        nu_obj_set_flex_flow(bar, NU_FLEX_FLOW_COLUMN);
        nu_obj_set_flex_flow(cont, NU_FLEX_FLOW_COLUMN);
        nu_obj_set_scroll_snap_x(cont, NU_SCROLL_SNAP_NONE);
        nu_obj_set_scroll_snap_y(cont, NU_SCROLL_SNAP_CENTER);
        if (!bar_is_ver(t->tab_pos)) nu_obj_set_size(bar, dpi, nu_pct(100));
    }
    // Stored last, because the size checks above compare against the old position.
    t->tab_pos = (uint8_t)dir;
}

void nu_tabview_set_tab_bar_size(nu_obj_t *tv, int32_t size) {
    nu_obj_t *bar = nu_tabview_get_tab_bar(tv);
    // The size is the bar's thickness, so a bar at the side takes it as width.
    if (bar_is_ver(tv_of(tv)->tab_pos)) nu_obj_set_width(bar, size);
    else nu_obj_set_height(bar, size);
}

static void tabview_event(const nu_obj_class_t *, nu_event_t *e) {
    if (nu_obj_event_base(&nu_tabview_class, e) != NU_RESULT_OK) return;
    nu_obj_t *tv = nu_event_get_current_target_obj(e);
    // Pages scale with the tab view, so the old offset no longer meets the start of the active
    // page.
    if (nu_event_get_code(e) == NU_EVENT_SIZE_CHANGED) nu_tabview_set_active(tv, tv_of(tv)->tab_cur, false);
}

// The tab whose page the content's scroll ends on; a collapsed content
// gives tab 0.
static uint32_t tab_at_scroll_end(nu_obj_t *tv, nu_obj_t *cont) {
    nu_point_t p;
    nu_obj_get_scroll_end(cont, &p);
    int32_t t;
    if (bar_is_ver(tv_of(tv)->tab_pos)) {
        int32_t h = nu_obj_get_content_height(cont);
        // Adding half a page rounds to the nearest one: at height 200, offset 290 gives 390 / 200
        // = 1 and 310 gives 2.
        t = h > 0 ? (p.y + h / 2) / h : 0;
    } else {
        int32_t w = nu_obj_get_content_width(cont);
        // In right-to-left the offset is negated after the same rounding: at width 200, -210 gives
        // 310 / 200 = 1.
        t = w <= 0 ? 0 : is_rtl(tv) ? -(p.x - w / 2) / w : (p.x + w / 2) / w;
    }
    // A scroll beyond the first page can give a negative index, which counts as tab 0.
    return t < 0 ? 0 : (uint32_t)t;
}

static void content_event_cb(nu_event_t *e) {
    nu_obj_t *cont = nu_event_get_current_target_obj(e);
    // Events that come from a page or anything in it are not about the content's own scroll or
    // layout.
    if (nu_event_get_target_obj(e) != cont) return;
    nu_obj_t *tv = nu_obj_get_parent(cont);
    uint32_t code = nu_event_get_code(e);
    if (code == NU_EVENT_LAYOUT_CHANGED) {
        nu_tabview_set_active(tv, tv_of(tv)->tab_cur, false);
    } else if (code == NU_EVENT_SCROLL_END) {
        nu_indev_t *indev = nu_indev_active();
        // While the press is held the user may still drag on, so the tab is not chosen yet.
        if (indev != NULL && nu_indev_get_state(indev) == NU_INDEV_STATE_PRESSED) return;
        uint32_t t = tab_at_scroll_end(tv, cont);
        // Read before nu_tabview_set_active overwrites it.
        uint32_t before = tv_of(tv)->tab_cur;
        nu_obj_watch_t w;
        nu_obj_watch_begin(&w, tv);
        nu_tabview_set_active(tv, t, indev != NULL);
        // The watch is ended first, so it is closed on both outcomes and tv is used only if it
        // still exists.
        if (nu_obj_watch_end(&w) && t != before) nu_obj_send_event(tv, NU_EVENT_VALUE_CHANGED, NULL);
    }
}
