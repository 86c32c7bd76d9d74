// Line: self size from the points and drawing segment by segment, the first
// point alone getting a round start.
#include "toolkit/widgets/nu_line.h"
#include "toolkit/core/nu_scroll.h"

// Draws a polyline from an array that stays with the caller. Setting the points makes the object
// ask for its self size again, which the event handler answers with the largest pixel coordinates.
// At drawing time the points are turned into screen positions, percentages being taken from the
// size the object has by then. The array is read again at each of these events, so it must stay
// valid while it is set.
static void line_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void line_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_line_class = {&nu_obj_class, line_constructor, NULL, line_event, NULL, "line",
                                      NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                      NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_line_t), 0};

static nu_line_t *line_of(const nu_obj_t *obj) { return reinterpret_cast<nu_line_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_line_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_line_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_line_set_points(nu_obj_t *obj, const nu_point_t *points, uint32_t point_num) {
    NU_CHECK_NULL(obj);
    // Only the pointer is stored. After changing coordinates in place, call this again so that the
    // size and the picture follow.
    line_of(obj)->point_array = points;
    line_of(obj)->point_num = point_num;
    nu_obj_refresh_self_size(obj);
    nu_obj_invalidate(obj);
}

void nu_line_set_y_invert(nu_obj_t *obj, bool en) {
    NU_CHECK_NULL(obj);
    nu_line_t *l = line_of(obj);
    if (l->y_inv == en) return;
    l->y_inv = en;
    // Flipping leaves the largest coordinates as they are, so a redraw is enough and the self size
    // is not asked for again.
    nu_obj_invalidate(obj);
}

bool nu_line_get_y_invert(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return line_of(obj)->y_inv;
}

static void line_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_line_t *l = line_of(obj);
    l->point_array = NULL;
    l->point_num = 0;
    l->y_inv = 0;
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CLICKABLE);
}

// A coordinate as pixels: a percentage of the size, kept within 0 ... size.
static int32_t resolve(int32_t v, int32_t size) {
    if (!nu_coord_is_pct(v)) return v;
    // With a size of 120, 50 % gives 60 and 150 % is cut to 120. Plain pixel values return above
    // without any limit.
    v = nu_pct_to_px(v, size);
    return v < 0 ? 0 : v > size ? size : v;
}

static void draw_line(nu_obj_t *obj, nu_layer_t *layer) {
    nu_line_t *l = line_of(obj);
    // A single point still counts for the self size but draws nothing, as a segment needs two.
    if (l->point_array == NULL || l->point_num < 2) return;
    int32_t w = nu_obj_get_width(obj), h = nu_obj_get_height(obj);
    // Points are relative to the object's top left corner and move with its scrolled content.
    int32_t x_ofs = obj->coords.x1 - nu_obj_get_scroll_x(obj), y_ofs = obj->coords.y1 - nu_obj_get_scroll_y(obj);
    nu_draw_line_dsc_t d;
    nu_draw_line_dsc_init(&d);
    nu_obj_init_draw_line_dsc(obj, NU_PART_MAIN, &d);
    for (uint32_t i = 0; i + 1 < l->point_num; i++) {
        const nu_point_t *p = &l->point_array[i];
        d.p1.x = resolve(p[0].x, w) + x_ofs;
        d.p2.x = resolve(p[1].x, w) + x_ofs;
        int32_t y1 = resolve(p[0].y, h), y2 = resolve(p[1].y, h);
        // Inverted, y is measured up from the bottom edge: with h = 100, a y of 10 lands 90 below
        // the top.
        d.p1.y = l->y_inv ? h - y1 + y_ofs : y1 + y_ofs;
        d.p2.y = l->y_inv ? h - y2 + y_ofs : y2 + y_ofs;
        nu_draw_line(layer, &d);
        // The descriptor is reused for the next segments, so clearing this once holds for the rest
        // of the line.
        d.round_start = 0;
    }
}

static void line_event(const nu_obj_class_t *, nu_event_t *e) {
    if (nu_obj_event_base(&nu_line_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_line_t *l = line_of(obj);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_REFR_EXT_DRAW_SIZE:
        // A stroke has width on both sides of its points and can reach past the object's edges, so
        // room for it is requested.
        nu_event_set_ext_draw_size(e, nu_obj_get_style_line_width(obj, NU_PART_MAIN));
        break;
    case NU_EVENT_GET_SELF_SIZE: {
        if (l->point_array == NULL || l->point_num == 0) break;
        nu_point_t *size = static_cast<nu_point_t *>(nu_event_get_param(e));
        int32_t w = 0, h = 0;
        for (uint32_t i = 0; i < l->point_num; i++) {
            const nu_point_t *p = &l->point_array[i];
            // Percentages are left out because they depend on the size being worked out here. The
            // points (0, 0), (40, 10) and (50 %, 30) give 40 x 30.
            if (!nu_coord_is_pct(p->x) && p->x > w) w = p->x;
            if (!nu_coord_is_pct(p->y) && p->y > h) h = p->y;
        }
        // The size in the event is only raised, so a larger value already there stays.
        if (size->x < w) size->x = w;
        if (size->y < h) size->y = h;
        break;
    }
    case NU_EVENT_DRAW_MAIN: draw_line(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
