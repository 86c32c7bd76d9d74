// The tile view and its tiles.
#include "toolkit/widgets/nu_tileview.h"

#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_scroll.h"

// Full-size tiles are laid out on a grid inside a scrolling view, and the view records which one
// is active. A tile becomes active either directly through the setters or when a scroll ends and
// the event callback works out which cell the view came to rest on. Both ways then limit scrolling
// to the directions that tile allows. Tiles are looked up by position rather than by a stored
// index, so lookups need an up-to-date layout.
static void tileview_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void tile_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void tile_destructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_tileview_class = {&nu_obj_class, tileview_constructor, NULL, NULL, NULL, "tileview", 0, 0,
                                          NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                          sizeof(nu_tileview_t), 0};
const nu_obj_class_t nu_tileview_tile_class = {&nu_obj_class, tile_constructor, tile_destructor, NULL, NULL, "tile",
                                               0, 0, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                               NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_tileview_tile_t), 0};

// The casts check nothing: pass only objects of the matching class, as dir_of does by testing the
// type first.
static nu_tileview_t *tv_of(nu_obj_t *obj) { return reinterpret_cast<nu_tileview_t *>(obj); }
static nu_tileview_tile_t *tile_of(nu_obj_t *obj) { return reinterpret_cast<nu_tileview_tile_t *>(obj); }

static void tileview_event_cb(nu_event_t *e);

// The directions a child allows; other children than tiles allow all.
static uint32_t dir_of(const nu_obj_t *obj) {
    return nu_obj_check_type(obj, &nu_tileview_tile_class) ? tile_of(const_cast<nu_obj_t *>(obj))->dir : NU_DIR_ALL;
}

nu_obj_t *nu_tileview_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_tileview_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void tileview_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_set_size(obj, nu_pct(100), nu_pct(100));
    nu_obj_add_event_cb(obj, tileview_event_cb, NU_EVENT_ALL, NULL);
    nu_obj_add_flag(obj, NU_OBJ_FLAG_SCROLL_ONE);
    nu_obj_set_scroll_snap_x(obj, NU_SCROLL_SNAP_CENTER);
    nu_obj_set_scroll_snap_y(obj, NU_SCROLL_SNAP_CENTER);
}

static void tile_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_obj_set_size(obj, nu_pct(100), nu_pct(100));
    nu_obj_update_layout(obj);
}

// A deleted tile is no longer the active one.
static void tile_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    // The parent is tested for its class before the cast, since a tile may sit under another kind
    // of object or none.
    nu_obj_t *tv = nu_obj_get_parent(obj);
    if (tv != NULL && nu_obj_check_type(tv, &nu_tileview_class) && tv_of(tv)->tile_act == obj)
        tv_of(tv)->tile_act = NULL;
}

nu_obj_t *nu_tileview_add_tile(nu_obj_t *tv, uint8_t col_id, uint8_t row_id, uint32_t dir) {
    nu_obj_t *tile = nu_obj_class_create_obj(&nu_tileview_tile_class, tv);
    nu_obj_class_init_obj(tile);
    // Column 2 gives 200 percent, which the layout resolves to twice the content width, the same x
    // that tile_at is asked for.
    nu_obj_set_pos(tile, nu_pct(col_id * 100), nu_pct(row_id * 100));
    tile_of(tile)->dir = (uint8_t)dir;
    // An unscrolled view shows the cell at column 0, row 0, so its directions apply at once,
    // without any scroll or setter call. The tile is not made active here.
    if (col_id == 0 && row_id == 0) nu_obj_set_scroll_dir(tv, dir);
    return tile;
}

void nu_tileview_set_tile(nu_obj_t *tv, nu_obj_t *tile, bool anim) {
    NU_CHECK_NULL(tile);
    // The tile counts as active immediately, even while an animated scroll is still running. No
    // VALUE_CHANGED is sent from here.
    tv_of(tv)->tile_act = tile;
    nu_obj_set_scroll_dir(tv, dir_of(tile));
    nu_obj_scroll_to(tv, nu_obj_get_x(tile), nu_obj_get_y(tile), anim);
}

// The tile whose position is (x, y), or null.
static nu_obj_t *tile_at(nu_obj_t *tv, int32_t x, int32_t y) {
    for (uint32_t i = 0; i < nu_obj_get_child_count(tv); i++) {
        nu_obj_t *c = nu_obj_get_child(tv, (int32_t)i);
        // The match is exact, and the first child in order wins if two share a position.
        if (nu_obj_get_x(c) == x && nu_obj_get_y(c) == y) return c;
    }
    return NULL;
}

void nu_tileview_set_tile_by_index(nu_obj_t *tv, uint32_t col_id, uint32_t row_id, bool anim) {
    // Tile positions are percentages, so they must be resolved to pixels before they are compared
    // with multiples of the content size.
    nu_obj_update_layout(tv);
    nu_obj_t *tile = tile_at(tv, (int32_t)col_id * nu_obj_get_content_width(tv),
                             (int32_t)row_id * nu_obj_get_content_height(tv));
    if (tile != NULL) nu_tileview_set_tile(tv, tile, anim);
}

nu_obj_t *nu_tileview_get_tile_active(nu_obj_t *tv) { return tv_of(tv)->tile_act; }

// v rounded down to a multiple of size; 0 for a collapsed size.
static int32_t cell_of(int32_t v, int32_t size) {
    if (size <= 0) return 0;
    int32_t q = v / size;
    // C++ division rounds toward zero, so negative values need one more step down. With size 320,
    // -40 gives q = 0 and remainder -40, so q becomes -1 and the result is -320, not 0.
    if (v % size != 0 && v < 0) q--;
    return q * size;
}

static void tileview_event_cb(nu_event_t *e) {
    nu_obj_t *tv = nu_event_get_current_target_obj(e);
    // The callback is registered for all events, and scroll events of children may arrive here
    // too; only the end of the view's own scroll counts.
    if (nu_event_get_code(e) != NU_EVENT_SCROLL_END || nu_event_get_target_obj(e) != tv) return;
    nu_indev_t *indev = nu_indev_active();
    // While the input device is still pressed the user may drag on, so the active tile is left as
    // it is.
    if (indev != NULL && nu_indev_get_state(indev) == NU_INDEV_STATE_PRESSED) return;
    int32_t w = nu_obj_get_content_width(tv), h = nu_obj_get_content_height(tv);
    nu_point_t p;
    nu_obj_get_scroll_end(tv, &p);
    // Adding half the size picks the nearest cell. With w = 320, a scroll end of 150 gives 310 and
    // cell 0, while 170 gives 330 and cell 320.
    nu_obj_t *tile = tile_at(tv, cell_of(p.x + w / 2, w), cell_of(p.y + h / 2, h));
    if (tile == NULL) {
        // With no tile at this cell there are no directions to apply, so all are opened to let the
        // user scroll away. The active tile stays unchanged.
        nu_obj_set_scroll_dir(tv, NU_DIR_ALL);
        return;
    }
    // Set before the event, so a handler asking for the active tile gets the new one. The event is
    // also sent when the view settles back on the same tile.
    tv_of(tv)->tile_act = tile;
    nu_obj_watch_t wt;
    // Watching the tile is enough for both cases, because deleting the view deletes its tiles as
    // well.
    nu_obj_watch_begin(&wt, tile);
    nu_obj_send_event(tv, NU_EVENT_VALUE_CHANGED, NULL);
    // The handler may have deleted the tile or the view.
    if (nu_obj_watch_end(&wt)) nu_obj_set_scroll_dir(tv, dir_of(tile));
}
