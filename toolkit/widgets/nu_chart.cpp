// Chart: series and cursor records, value updates, the redraw of single
// points, the pressed column, and the drawing of division lines, series and
// cursors in a clip area narrowed to the chart.
//
// Series, cursors and point arrays that leave the chart are only unlinked
// or dropped: a script may still hold them, so the collector frees them.
// Products of values and sizes are taken in 64 bits, so large values still
// land where they belong.
#include "toolkit/widgets/nu_chart.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/widgets/nu_item_state.h"

// Keeps a chart's data as linked series and cursor records and turns it into positions and
// drawing. Setters first check that a record is in the chart's lists, change it, and where a
// redraw is needed ask for the whole chart or for the columns around one point. Drawing runs later
// from the draw event: draw_main measures the content with geometry, narrows the clip, and passes
// both to the division lines, one series routine picked by type, and the cursors. Start_point ties
// writing to drawing: it is the next slot to write and, in shift mode, the slot shown leftmost.
// Divisions by point_cnt have no check of their own and rely on it being at least one.
static void chart_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void chart_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void chart_event(const nu_obj_class_t *, nu_event_t *e);

// The instance size is that of nu_chart_t, because chart_of casts the base object straight to it
// and the chart fields must have room behind it.
const nu_obj_class_t nu_chart_class = {&nu_obj_class, chart_constructor, chart_destructor, chart_event, NULL,
                                       "chart", NU_COORD_TYPE_SPEC | 100, 260, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                       NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_chart_t), 0};

// One marker serves for a missing value, a cursor with no point or position, and no pressed
// column. A value equal to it is therefore not drawn.
#define NONE NU_CHART_POINT_NONE

// Needs an object made from nu_chart_class, since the cast checks nothing. It also drops const, so
// the getters can share it with the setters.
static nu_chart_t *chart_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_chart_t *>(const_cast<nu_obj_t *>(obj));
}

typedef nu_chart_series_t series_t;

// ---------------------------------------------------------------------------
// Records and arrays

static bool in_list(const nu_ll_t *ll, const void *node) {
    // A linear walk that compares addresses and does not read the node itself, so a record already
    // taken off the chart can be asked about.
    for (void *n = nu_ll_first(ll); n != NULL; n = nu_ll_next(ll, n))
        if (n == node) return true;
    return false;
}

static bool has_series(const nu_chart_t *c, const series_t *s) { return in_list(&c->series_ll, s); }

// The chart when the record is linked in its series list (or its cursor
// list), else NULL: the call is then ignored.
static nu_chart_t *chart_owning(const nu_obj_t *obj, const void *rec, bool cursor) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(rec);
    nu_chart_t *c = chart_of(obj);
    return in_list(cursor ? &c->cursor_ll : &c->series_ll, rec) ? c : NULL;
}

static nu_chart_t *chart_with(const nu_obj_t *obj, const series_t *s) { return chart_owning(obj, s, false); }

static nu_chart_t *chart_with_cursor(const nu_obj_t *obj, const nu_chart_cursor_t *k) {
    return chart_owning(obj, k, true);
}

// A new array of cnt values, each `fill`.
static int32_t *new_array(uint32_t cnt, int32_t fill) {
    size_t bytes;
    // The byte count is checked before the allocation, as a wrapped product would give an array
    // shorter than its recorded length.
    NU_CHECK(!__builtin_mul_overflow((size_t)cnt, sizeof(int32_t), &bytes), "chart array size");
    int32_t *a = static_cast<int32_t *>(nu_malloc(bytes));
    // A fill of zero writes nothing here, so zero arrays depend on nu_malloc handing back cleared
    // memory.
    if (fill != 0)
        for (uint32_t i = 0; i < cnt; i++) a[i] = fill;
    return a;
}

// A copy of `old` (old_cnt values, the oldest at `start`) with cnt values:
// the oldest first, the new slots none.
static int32_t *resized(const int32_t *old, uint32_t old_cnt, uint32_t start, uint32_t cnt) {
    int32_t *a = new_array(cnt, NONE);
    uint32_t keep = old == NULL ? 0 : old_cnt < cnt ? old_cnt : cnt;
    // Unrolls the ring, in 64 bits so that j + start cannot wrap. With 5 old values, start 3 and
    // cnt 3 it takes indices 3, 4 and 0, so shrinking keeps the oldest values and drops the
    // newest.
    for (uint32_t j = 0; j < keep; j++) a[j] = old[(uint32_t)(((uint64_t)j + start) % old_cnt)];
    return a;
}

// An array can be shorter than the point count, as a caller's array keeps its length when the
// count grows. Set at 10 points and raised to 20, points 10 to 19 read as none instead of past the
// array.
static int32_t y_value(const series_t *s, uint32_t p) {
    return s->y_points != NULL && p < s->y_len ? s->y_points[p] : NONE;
}

// The x array exists for scatter charts or when the caller assigned one, so x readers and writers
// have to ask here first.
static bool has_x(const series_t *s, uint32_t p) { return s->x_points != NULL && p < s->x_len; }

// The array index drawn at position i.
static uint32_t array_index(const nu_chart_t *c, const series_t *s, uint32_t i) {
    // In shift mode the oldest value is drawn leftmost: with 10 points and start_point 7, position
    // 0 is index 7 and position 4 is index 1. In the other mode position and index are the same.
    uint32_t start = c->update_mode == NU_CHART_UPDATE_MODE_SHIFT ? s->start_point : 0;
    return (uint32_t)(((uint64_t)start + i) % c->point_cnt);
}

// A write past the array is dropped without notice, matching y_value, which reads such a slot as
// none.
static void set_y(series_t *s, uint32_t p, int32_t v) {
    if (s->y_points != NULL && p < s->y_len) s->y_points[p] = v;
}

static void set_x(series_t *s, uint32_t p, int32_t v) {
    if (has_x(s, p)) s->x_points[p] = v;
}

// ---------------------------------------------------------------------------
// Geometry

typedef struct {
    int32_t w, h;           // content size
    int32_t x_ofs, y_ofs;   // absolute top-left corner of the content
    // Border width, already counted in the offsets and kept so that draw_div_lines can tell
    // whether a border is there.
    int32_t bw;
} geom_t;

static void geometry(nu_obj_t *obj, geom_t *g) {
    g->bw = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    g->w = nu_obj_get_content_width(obj);
    g->h = nu_obj_get_content_height(obj);
    // Scrolling moves the content against the scroll offset, so it is subtracted here once and the
    // drawing code needs no further scroll handling.
    g->x_ofs = obj->coords.x1 + g->bw + nu_obj_get_style_pad_left(obj, NU_PART_MAIN) - nu_obj_get_scroll_left(obj);
    g->y_ofs = obj->coords.y1 + g->bw + nu_obj_get_style_pad_top(obj, NU_PART_MAIN) - nu_obj_get_scroll_top(obj);
}

// Limits to plus or minus NU_COORD_MAX before narrowing to 32 bits. A value far outside the range
// then ends up far off on its own side instead of wrapping to the other one.
static int32_t coord(int64_t v) { return v < -NU_COORD_MAX ? -NU_COORD_MAX : v > NU_COORD_MAX ? NU_COORD_MAX : (int32_t)v; }

// a * b / d in 64 bits; d 0 counts as 1 (a single line, bar or point sits
// at the start).
static int64_t muldiv(int64_t a, int64_t b, int64_t d) { return a * b / (d == 0 ? 1 : d); }

// Pixels below the content top for value v on the series' y axis (height h).
static int64_t y_down(const nu_chart_t *c, const series_t *s, int32_t v, int32_t h) {
    int a = s->y_axis_sec;
    // Screen y grows downwards, hence the subtraction from h. With range 0 to 100, h 200 and v 25
    // the result is 200 - 50 = 150. A range given with min above max works too and turns the axis
    // upside down.
    return h - muldiv((int64_t)v - c->ymin[a], h, (int64_t)c->ymax[a] - c->ymin[a]);
}

// The n points share n - 1 steps, so the first lies on the left edge and the last on the right: w
// 90 and n 10 put point 3 at 30 and point 9 at 90.
static int32_t line_x(const geom_t *g, uint32_t i, uint32_t n) { return coord(g->x_ofs + muldiv(g->w, i, (int64_t)n - 1)); }

static int32_t bar_block_w(nu_obj_t *obj, int32_t w, uint32_t n) {
    int32_t gap = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
    // Width of one point's block after the n - 1 gaps are taken out: w 100, gap 10 and n 5 give
    // (100 - 40) / 5 = 12. The result can be zero or negative when the gaps use up the width.
    return (int32_t)(((int64_t)w - (int64_t)gap * ((int64_t)n - 1)) / n);
}

// ---------------------------------------------------------------------------
// Redraw requests

static void invalidate_point(nu_obj_t *obj, uint32_t id) {
    nu_chart_t *c = chart_of(obj);
    uint32_t n = c->point_cnt;
    // Ids outside the points are ignored, so callers can pass an id without checking it first.
    if (id >= n) return;
    // In shift mode a write moves the start and with it the other points, and a scatter point may
    // lie at any x. A column would not cover the change, so the whole chart is redrawn.
    if (c->update_mode == NU_CHART_UPDATE_MODE_SHIFT || (c->type != NU_CHART_TYPE_LINE && c->type != NU_CHART_TYPE_BAR)) {
        nu_obj_invalidate(obj);
        return;
    }
    geom_t g;
    geometry(obj, &g);
    // Starts from the full chart because the value has already been overwritten and its old height
    // is unknown. Just the x range is narrowed below.
    nu_area_t a = obj->coords;
    if (c->type == NU_CHART_TYPE_LINE) {
        // Room for the line thickness and the marker around the point, which reach past the bare
        // segment.
        int32_t r = nu_obj_get_style_line_width(obj, NU_PART_ITEMS) + nu_obj_get_style_width(obj, NU_PART_INDICATOR);
        a.y1 -= r;
        a.y2 += r;
        // A point touches the segment to its right and the one to its left, and the ends of the
        // chart have one of them. With w 90 and n 10, point 3 redraws 30 to 40 and 20 to 30, both
        // widened by r. A single point asks for nothing, and draw_series_line draws nothing for
        // it.
        if (id + 1 < n) {
            a.x1 = line_x(&g, id, n) - r;
            a.x2 = line_x(&g, id + 1, n) + r;
            nu_obj_invalidate_area(obj, &a);
        }
        if (id > 0) {
            a.x1 = line_x(&g, id - 1, n) - r;
            a.x2 = line_x(&g, id, n) + r;
            nu_obj_invalidate_area(obj, &a);
        }
        return;
    }
    int32_t gap = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
    int64_t block_w = ((int64_t)g.w + gap) / n;
    int64_t x = g.x_ofs + block_w * id;
    a.x1 = coord(x - gap);
    a.x2 = coord(x + block_w);
    nu_obj_invalidate_area(obj, &a);
}

// ---------------------------------------------------------------------------
// Public functions

nu_obj_t *nu_chart_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_chart_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_chart_set_type(nu_obj_t *obj, nu_chart_type_t type) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    if (c->type == type) return;
    for (series_t *s = (series_t *)nu_ll_first(&c->series_ll); s != NULL; s = (series_t *)nu_ll_next(&c->series_ll, s)) {
        // This compares the old type, so c->type must not be changed before the loop ends. Leaving
        // scatter drops the x values, including a caller's array.
        if (c->type == NU_CHART_TYPE_SCATTER) {
            s->x_points = NULL;
            s->x_len = 0;
            s->x_ext_buf_assigned = 0;
        } else if (type == NU_CHART_TYPE_SCATTER) {
            // Series entering scatter get x values of 0 until the program sets them, with the y
            // values kept as they are.
            s->x_points = new_array(c->point_cnt, 0);
            s->x_len = c->point_cnt;
            s->x_ext_buf_assigned = 0;
        }
    }
    c->type = type;
    nu_obj_invalidate(obj);
}

void nu_chart_set_point_count(nu_obj_t *obj, uint32_t cnt) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    // At least one point is kept, since the index and bar computations divide by the count.
    if (cnt == 0) cnt = 1;
    if (c->point_cnt == cnt) return;
    for (series_t *s = (series_t *)nu_ll_first(&c->series_ll); s != NULL; s = (series_t *)nu_ll_next(&c->series_ll, s)) {
        // A caller's array cannot be resized here, so it keeps its pointer and its length, and
        // y_value and set_y guard the slots beyond it.
        if (!s->y_ext_buf_assigned) {
            // The old length and start_point are both needed to unroll the ring, so they are
            // updated after this call.
            s->y_points = resized(s->y_points, s->y_len, s->start_point, cnt);
            s->y_len = cnt;
        }
        if (c->type == NU_CHART_TYPE_SCATTER && !s->x_ext_buf_assigned) {
            s->x_points = resized(s->x_points, s->x_len, s->start_point, cnt);
            s->x_len = cnt;
        }
        // The resized copies hold the oldest value at index 0, so the start has to return there.
        // When the count grew from 5 to 8, the next write goes over index 0 and not to the empty
        // slot 5.
        s->start_point = 0;
    }
    c->point_cnt = cnt;
    nu_obj_invalidate(obj);
}

void nu_chart_set_range(nu_obj_t *obj, nu_chart_axis_t axis, int32_t min, int32_t max) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    // An empty range would make the axis span zero in later divisions, so 5 to 5 becomes 5 to 6.
    if (max == min) max = min + 1;
    // Takes one axis per call. Combined flags, which nu_chart_add_series accepts, match no case
    // here and leave the ranges unchanged.
    switch (axis) {
    case NU_CHART_AXIS_PRIMARY_Y: c->ymin[0] = min, c->ymax[0] = max; break;
    case NU_CHART_AXIS_SECONDARY_Y: c->ymin[1] = min, c->ymax[1] = max; break;
    case NU_CHART_AXIS_PRIMARY_X: c->xmin[0] = min, c->xmax[0] = max; break;
    case NU_CHART_AXIS_SECONDARY_X: c->xmin[1] = min, c->xmax[1] = max; break;
    default: return;
    }
    nu_obj_invalidate(obj);
}

void nu_chart_set_update_mode(nu_obj_t *obj, nu_chart_update_mode_t update_mode) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    // The comparison masks the mode the same way as the store, so setting an equal mode again asks
    // for no redraw.
    if (c->update_mode == (update_mode & 1u)) return;
    c->update_mode = update_mode & 1u;
    nu_obj_invalidate(obj);
}

void nu_chart_set_div_line_count(nu_obj_t *obj, uint8_t hdiv, uint8_t vdiv) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    if (c->hdiv_cnt == hdiv && c->vdiv_cnt == vdiv) return;
    c->hdiv_cnt = hdiv;
    c->vdiv_cnt = vdiv;
    nu_obj_invalidate(obj);
}

nu_chart_type_t nu_chart_get_type(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return (nu_chart_type_t)chart_of(obj)->type;
}

uint32_t nu_chart_get_point_count(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return chart_of(obj)->point_cnt;
}

uint32_t nu_chart_get_x_start_point(const nu_obj_t *obj, nu_chart_series_t *ser) {
    return chart_with(obj, ser) != NULL ? ser->start_point : 0;
}

// Gives the position relative to the chart's top-left corner, with scrolling applied; draw_cursors
// adds the absolute corner. The id is a drawn position, not an array index. A foreign series or an
// id out of range gives 0, 0.
void nu_chart_get_point_pos_by_id(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id, nu_point_t *p_out) {
    NU_CHECK_NULL(p_out);
    nu_chart_t *c = chart_with(obj, ser);
    p_out->x = 0;
    p_out->y = 0;
    if (c == NULL || id >= c->point_cnt) return;
    uint32_t n = c->point_cnt;
    int32_t w = nu_obj_get_content_width(obj), h = nu_obj_get_content_height(obj);
    uint32_t p = array_index(c, ser, id);
    int64_t x = 0;
    switch (c->type) {
    case NU_CHART_TYPE_LINE: x = muldiv(w, id, (int64_t)n - 1); break;
    case NU_CHART_TYPE_SCATTER:
        if (has_x(ser, p)) x = nu_map(ser->x_points[p], c->xmin[ser->x_axis_sec], c->xmax[ser->x_axis_sec], 0, w);
        break;
    case NU_CHART_TYPE_BAR: {
        uint32_t cnt = nu_ll_count(&c->series_ll), m = 0;
        // The series was found in the list above, so the walk ends at it and cnt is at least one
        // in the divisions below.
        for (void *q = nu_ll_first(&c->series_ll); q != ser; q = nu_ll_next(&c->series_ll, q)) m++;
        int64_t gap = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
        int64_t ser_gap = nu_obj_get_style_pad_column(obj, NU_PART_ITEMS);
        int64_t block_w = bar_block_w(obj, w, n);
        // Block start, plus the columns before this one, plus half a column. With w 100, gap 10, n
        // 5, two series and series gap 2, the block is 12 wide, and point 1 of the second series
        // gives 22 + 6 + 2 = 30.
        x = (int64_t)id * (w + gap) / n + block_w * m / cnt + ((block_w - ser_gap * (cnt - 1)) / cnt) / 2;
        break;
    }
    default: break;
    }
    int32_t bw = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    p_out->x = coord(x + bw + nu_obj_get_style_pad_left(obj, NU_PART_MAIN) - nu_obj_get_scroll_left(obj));
    p_out->y = coord(y_down(c, ser, y_value(ser, p), h) + bw + nu_obj_get_style_pad_top(obj, NU_PART_MAIN) -
                     nu_obj_get_scroll_top(obj));
}

void nu_chart_refresh(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_obj_invalidate(obj);
}

// The axis flags may be combined: a secondary bit picks the second range for x or y, and without
// it the first one is used. The points start as none, so the series shows nothing until values are
// written.
nu_chart_series_t *nu_chart_add_series(nu_obj_t *obj, nu_color_t color, nu_chart_axis_t axis) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    // The arrays first: a failed allocation leaves no half-made series.
    int32_t *y = new_array(c->point_cnt, NONE);
    int32_t *x = c->type == NU_CHART_TYPE_SCATTER ? new_array(c->point_cnt, NONE) : NULL;
    series_t *s = static_cast<series_t *>(nu_ll_push_back(&c->series_ll));
    s->y_points = y;
    s->y_len = c->point_cnt;
    s->x_points = x;
    s->x_len = x != NULL ? c->point_cnt : 0;
    s->color = color;
    s->start_point = 0;
    s->hidden = 0;
    s->x_ext_buf_assigned = 0;
    s->y_ext_buf_assigned = 0;
    s->x_axis_sec = (axis & NU_CHART_AXIS_SECONDARY_X) != 0;
    s->y_axis_sec = (axis & NU_CHART_AXIS_SECONDARY_Y) != 0;
    return s;
}

void nu_chart_remove_series(nu_obj_t *obj, nu_chart_series_t *series) {
    nu_chart_t *c = chart_with(obj, series);
    if (c == NULL) return;
    // Cursors on the series lose it and are no longer drawn at a point.
    for (nu_chart_cursor_t *k = (nu_chart_cursor_t *)nu_ll_first(&c->cursor_ll); k != NULL;
         k = (nu_chart_cursor_t *)nu_ll_next(&c->cursor_ll, k)) {
        if (k->ser != series) continue;
        k->ser = NULL;
        // A cursor placed by position stays where it is, while one tied to a point has lost its
        // meaning along with the series.
        if (!k->pos_set) k->point_id = NONE;
    }
    nu_ll_unlink(&c->series_ll, series);
}

void nu_chart_hide_series(nu_obj_t *obj, nu_chart_series_t *series, bool hide) {
    if (chart_with(obj, series) == NULL) return;
    series->hidden = hide ? 1 : 0;
    nu_obj_invalidate(obj);
}

void nu_chart_set_series_color(nu_obj_t *obj, nu_chart_series_t *series, nu_color_t color) {
    if (chart_with(obj, series) == NULL) return;
    series->color = color;
    nu_obj_invalidate(obj);
}

void nu_chart_set_x_start_point(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id) {
    nu_chart_t *c = chart_with(obj, ser);
    // In shift mode this picks the value drawn leftmost, and in both modes the slot the next write
    // goes to.
    if (c != NULL && id < c->point_cnt) ser->start_point = id;
}

nu_chart_series_t *nu_chart_get_series_next(const nu_obj_t *obj, const nu_chart_series_t *ser) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    // Null starts the walk at the first series. A series that has been removed gives NULL, so a
    // loop that removes series has to fetch the next one beforehand.
    if (ser == NULL) return static_cast<series_t *>(nu_ll_first(&c->series_ll));
    return has_series(c, ser) ? static_cast<series_t *>(nu_ll_next(&c->series_ll, ser)) : NULL;
}

nu_chart_cursor_t *nu_chart_add_cursor(nu_obj_t *obj, nu_color_t color, uint8_t dir) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    // New cursors go to the front of the list and are therefore drawn before, and below, the older
    // ones.
    nu_chart_cursor_t *k = static_cast<nu_chart_cursor_t *>(nu_ll_push_front(&c->cursor_ll));
    k->pos.x = NONE;
    k->pos.y = NONE;
    // With no point and pos_set at 0, the cursor stays undrawn until one of the two setters below
    // places it.
    k->point_id = NONE;
    k->color = color;
    k->ser = NULL;
    k->dir = dir;
    k->pos_set = 0;
    return k;
}

void nu_chart_set_cursor_pos(nu_obj_t *obj, nu_chart_cursor_t *cursor, nu_point_t *pos) {
    NU_CHECK_NULL(pos);
    if (chart_with_cursor(obj, cursor) == NULL) return;
    // The position is relative to the chart's top-left corner and stays fixed on the chart when
    // the content scrolls or the values change.
    cursor->pos = *pos;
    cursor->pos_set = 1;
    nu_obj_invalidate(obj);
}

void nu_chart_set_cursor_point(nu_obj_t *obj, nu_chart_cursor_t *cursor, nu_chart_series_t *ser, uint32_t point_id) {
    nu_chart_t *c = chart_with_cursor(obj, cursor);
    if (c == NULL || (ser != NULL && !has_series(c, ser))) return;
    // The id is not checked against the count here but at drawing time, so a cursor on a point
    // beyond the end appears once the count has grown enough.
    cursor->point_id = (int32_t)point_id;
    cursor->pos_set = 0;
    // Without a series the first one is taken. On a chart with no series this stays NULL and the
    // cursor is skipped when drawing.
    cursor->ser = ser != NULL ? ser : static_cast<series_t *>(nu_ll_first(&c->series_ll));
    nu_obj_invalidate(obj);
}

// Returns the stored position, which nu_chart_set_cursor_point does not update. For a cursor tied
// to a point, use nu_chart_get_point_pos_by_id instead.
nu_point_t nu_chart_get_cursor_point(nu_obj_t *obj, nu_chart_cursor_t *cursor) {
    nu_point_t p = {0, 0};
    if (chart_with_cursor(obj, cursor) != NULL) p = cursor->pos;
    return p;
}

void nu_chart_set_all_value(nu_obj_t *obj, nu_chart_series_t *ser, int32_t value) {
    if (chart_with(obj, ser) == NULL) return;
    // Runs to the array's own length rather than the point count, as the two can differ for a
    // caller's array, which is overwritten in place.
    for (uint32_t i = 0; i < ser->y_len && ser->y_points != NULL; i++) ser->y_points[i] = value;
    ser->start_point = 0;
    nu_obj_invalidate(obj);
}

// The write position: start_point, kept inside the points.
static uint32_t write_pos(const nu_chart_t *c, const series_t *s) { return s->start_point % c->point_cnt; }

void nu_chart_set_next_value(nu_obj_t *obj, nu_chart_series_t *ser, int32_t value) {
    nu_chart_t *c = chart_with(obj, ser);
    if (c == NULL) return;
    uint32_t p = write_pos(c, ser);
    set_y(ser, p, value);
    invalidate_point(obj, p);
    // Wraps after the last slot: with 10 points, writing slot 9 makes slot 0 the next one, so the
    // newest value replaces the oldest.
    ser->start_point = (p + 1) % c->point_cnt;
    invalidate_point(obj, ser->start_point);
}

void nu_chart_set_next_value2(nu_obj_t *obj, nu_chart_series_t *ser, int32_t x_value, int32_t y_value) {
    nu_chart_t *c = chart_with(obj, ser);
    if (c == NULL || c->type != NU_CHART_TYPE_SCATTER) return;
    uint32_t p = write_pos(c, ser);
    set_x(ser, p, x_value);
    set_y(ser, p, y_value);
    ser->start_point = (p + 1) % c->point_cnt;
    // One request is enough because a scatter chart is redrawn whole, whichever point is named.
    invalidate_point(obj, ser->start_point);
}

// The id is an array index, not a drawn position. In shift mode with start_point 7, id 7 is the
// leftmost point. The start does not move.
void nu_chart_set_value_by_id(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id, int32_t value) {
    nu_chart_t *c = chart_with(obj, ser);
    if (c == NULL || id >= c->point_cnt) return;
    set_y(ser, id, value);
    invalidate_point(obj, id);
}

void nu_chart_set_value_by_id2(nu_obj_t *obj, nu_chart_series_t *ser, uint32_t id, int32_t x_value,
                               int32_t y_value) {
    nu_chart_t *c = chart_with(obj, ser);
    if (c == NULL || c->type != NU_CHART_TYPE_SCATTER || id >= c->point_cnt) return;
    set_x(ser, id, x_value);
    set_y(ser, id, y_value);
    invalidate_point(obj, id);
}

// The caller's array holds the point count at this moment: that stays its
// length whatever the count becomes.
static void set_ext_array(nu_obj_t *obj, series_t *ser, int32_t *array, bool x) {
    nu_chart_t *c = chart_with(obj, ser);
    if (c == NULL) return;
    // A null array gets length 0 and still counts as the caller's, so its points read as none and
    // a new point count does not put an own array in its place.
    uint32_t len = array != NULL ? c->point_cnt : 0;
    if (x) {
        ser->x_points = array;
        ser->x_len = len;
        ser->x_ext_buf_assigned = 1;
    } else {
        ser->y_points = array;
        ser->y_len = len;
        ser->y_ext_buf_assigned = 1;
    }
    nu_obj_invalidate(obj);
}

void nu_chart_set_ext_y_array(nu_obj_t *obj, nu_chart_series_t *ser, int32_t *array) {
    set_ext_array(obj, ser, array, false);
}

void nu_chart_set_ext_x_array(nu_obj_t *obj, nu_chart_series_t *ser, int32_t *array) {
    set_ext_array(obj, ser, array, true);
}

int32_t *nu_chart_get_y_array(const nu_obj_t *obj, nu_chart_series_t *ser) {
    return chart_with(obj, ser) != NULL ? ser->y_points : NULL;
}

int32_t *nu_chart_get_x_array(const nu_obj_t *obj, nu_chart_series_t *ser) {
    return chart_with(obj, ser) != NULL ? ser->x_points : NULL;
}

uint32_t nu_chart_get_pressed_point(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return (uint32_t)chart_of(obj)->pressed_point_id;
}

int32_t nu_chart_get_first_point_center_offset(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_chart_t *c = chart_of(obj);
    int32_t x = nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
    if (c->type == NU_CHART_TYPE_BAR) {
        // The content width below has to be current, so pending layout changes are applied first.
        nu_obj_update_layout(obj);
        int64_t gap = nu_obj_get_style_pad_column(obj, NU_PART_MAIN);
        // Half a bar block without its gap: content width 100, gap 10 and 5 points give (22 - 10)
        // / 2 = 6, the middle of a 12 pixel block. Other types have their first point at the
        // content edge.
        x += (int32_t)((((int64_t)nu_obj_get_content_width(obj) + gap) / c->point_cnt - gap) / 2);
    }
    return x;
}

// ---------------------------------------------------------------------------
// Life cycle

static void chart_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_chart_t *c = chart_of(obj);
    nu_ll_setup(&c->series_ll, sizeof(series_t));
    nu_ll_setup(&c->cursor_ll, sizeof(nu_chart_cursor_t));
    // Index 0 is the primary axis and 1 the secondary, the same numbering as y_axis_sec and
    // x_axis_sec in a series.
    for (int a = 0; a < 2; a++) {
        c->ymin[a] = 0;
        c->ymax[a] = 100;
        c->xmin[a] = 0;
        c->xmax[a] = 100;
    }
    c->pressed_point_id = NONE;
    c->hdiv_cnt = 3;
    c->vdiv_cnt = 5;
    c->point_cnt = 10;
    c->type = NU_CHART_TYPE_LINE;
    c->update_mode = NU_CHART_UPDATE_MODE_SHIFT;
}

// Series and cursors a script may still hold are only unlinked.
static void chart_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_chart_t *c = chart_of(obj);
    void *n;
    while ((n = nu_ll_first(&c->series_ll)) != NULL) nu_ll_unlink(&c->series_ll, n);
    while ((n = nu_ll_first(&c->cursor_ll)) != NULL) nu_ll_unlink(&c->cursor_ll, n);
}

// ---------------------------------------------------------------------------
// Drawing

// One set of division lines: cnt lines across `span` pixels from `ofs`,
// without the first or last one where a border with no padding before it
// already marks that edge. Horizontal lines run from x1 to x2, vertical
// ones from y1 to y2.
static void draw_div_set(nu_obj_t *obj, nu_layer_t *layer, nu_draw_line_dsc_t *d, bool hor, uint32_t cnt,
                         int32_t ofs, int32_t span, uint32_t side) {
    if (cnt == 0) return;
    uint32_t start = 0, end = cnt;
    uint32_t part = NU_PART_MAIN;
    if ((side & (hor ? NU_BORDER_SIDE_TOP : NU_BORDER_SIDE_LEFT)) &&
        (hor ? nu_obj_get_style_pad_top(obj, part) : nu_obj_get_style_pad_left(obj, part)) == 0)
        start = 1;
    if ((side & (hor ? NU_BORDER_SIDE_BOTTOM : NU_BORDER_SIDE_RIGHT)) &&
        (hor ? nu_obj_get_style_pad_bottom(obj, part) : nu_obj_get_style_pad_right(obj, part)) == 0)
        end--;
    const nu_area_t *a = &obj->coords;
    // Both ends start at opposite chart corners and the loop overwrites one coordinate of each, so
    // the lines cross the whole chart and not just its content.
    d->p1 = {a->x1, a->y1};
    d->p2 = {a->x2, a->y2};
    // With cnt 3 and span 100 the lines lie at 0, 50 and 100. When the borders remove both ends of
    // a one-line set, start is 1 and end is 0, so the loop does not run.
    for (uint32_t i = start; i < end; i++) {
        int32_t at = coord(ofs + muldiv(span, i, (int64_t)cnt - 1));
        if (hor) d->p1.y = d->p2.y = at;
        else d->p1.x = d->p2.x = at;
        d->base.id1 = i;
        nu_draw_line(layer, d);
    }
}

static void draw_div_lines(nu_obj_t *obj, nu_layer_t *layer, const geom_t *g) {
    nu_chart_t *c = chart_of(obj);
    nu_draw_line_dsc_t d;
    nu_draw_line_dsc_init(&d);
    nu_obj_init_draw_line_dsc(obj, NU_PART_MAIN, &d);
    // An opacity below 3 or a zero width counts as no border, and the edge lines are then drawn.
    bool border = nu_obj_get_style_border_opa(obj, NU_PART_MAIN) >= 3 && g->bw > 0;
    uint32_t side = border ? nu_obj_get_style_border_side(obj, NU_PART_MAIN) : 0;
    draw_div_set(obj, layer, &d, true, c->hdiv_cnt, g->y_ofs, g->h, side);
    draw_div_set(obj, layer, &d, false, c->vdiv_cnt, g->x_ofs, g->w, side);
}

// The line and marker descriptors of the series (ITEMS and INDICATOR).
typedef struct {
    nu_draw_line_dsc_t line;
    nu_draw_rect_dsc_t point;
    // Half the marker size; when either is zero the series has no markers.
    int32_t pw, ph;
} series_dsc_t;

static void series_dsc_init(nu_obj_t *obj, series_dsc_t *d) {
    nu_draw_line_dsc_init(&d->line);
    nu_obj_init_draw_line_dsc(obj, NU_PART_ITEMS, &d->line);
    nu_draw_rect_dsc_init(&d->point);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_INDICATOR, &d->point);
    d->pw = nu_obj_get_style_width(obj, NU_PART_INDICATOR) / 2;
    d->ph = nu_obj_get_style_height(obj, NU_PART_INDICATOR) / 2;
    int32_t m = d->pw < d->ph ? d->pw : d->ph;
    // Line ends are left raw where a marker covers them or the line is one pixel wide. The smaller
    // half decides, since the marker has to cover the end in both directions: an 8 by 8 marker
    // gives 4, which is more than half of a 3 pixel line.
    if (m > d->line.width / 2 || d->line.width == 1) d->line.raw_end = 1;
}

// The series' colour and first id on its lines and markers.
static void series_dsc_use(series_dsc_t *d, const series_t *s, uint32_t id) {
    // The descriptors are shared by the series of a chart, so the colour and id must be set again
    // for each one before it is drawn.
    d->line.color = s->color;
    d->point.bg_color = s->color;
    d->line.base.id1 = id;
    d->point.base.id1 = id;
}

static void draw_marker(nu_layer_t *layer, nu_draw_rect_dsc_t *d, nu_point_t p, int32_t pw, int32_t ph, uint32_t id2) {
    // Area ends are inclusive, so the box is 2 * pw + 1 wide: pw 4 covers 9 pixels centred on the
    // point.
    nu_area_t a = {p.x - pw, p.y - ph, p.x + pw, p.y + ph};
    d->base.id2 = id2;
    nu_draw_rect(layer, d, &a);
}

static void draw_segment(nu_layer_t *layer, nu_draw_line_dsc_t *d, nu_point_t p1, nu_point_t p2, uint32_t id2) {
    d->p1 = p1;
    d->p2 = p2;
    d->base.id2 = id2;
    nu_draw_line(layer, d);
}

static void draw_series_line(nu_obj_t *obj, nu_layer_t *layer, const geom_t *g) {
    nu_chart_t *c = chart_of(obj);
    uint32_t n = c->point_cnt;
    // A line needs two points, so a chart with a single point shows neither line nor marker here.
    if (n < 2) return;
    const nu_area_t clip = layer->_clip_area;
    series_dsc_t d;
    series_dsc_init(obj, &d);
    // With at least as many points as pixels, several share a column. Each column is then drawn as
    // one vertical stroke over its range, and markers are left out.
    bool crowded = (int64_t)n >= g->w;
    uint32_t id = nu_ll_count(&c->series_ll) - 1;
    // Goes from the last series to the first, so the first one ends up on top. The id counts down
    // along with it, hidden series included, and so remains the index in the list.
    for (series_t *s = (series_t *)nu_ll_last(&c->series_ll); s != NULL;
         s = (series_t *)nu_ll_prev(&c->series_ll, s), id--) {
        if (s->hidden) continue;
        series_dsc_use(&d, s, id);
        nu_point_t p1, p2 = {g->x_ofs, 0};
        int32_t y_min = 0, y_max = 0;
        bool prev_ok = false, stopped = false;
        for (uint32_t i = 0; i < n; i++) {
            int32_t v = y_value(s, array_index(c, s, i));
            bool ok = v != NONE;
            p1 = p2;
            // The previous point is already right of the clip with marker room to spare, so
            // neither the next segment nor what follows can show.
            if (p1.x > clip.x2 + d.pw + 1) {
                stopped = true;
                break;
            }
            p2.x = line_x(g, i, n);
            p2.y = coord(g->y_ofs + y_down(c, s, v, g->h));
            // The running range of a crowded column starts at a value.
            if (ok && !prev_ok) y_min = y_max = p2.y;
            // Points left of the clip are not drawn, but p2 and prev_ok are still kept up, so the
            // first visible segment has its start.
            if (i >= 1 && p2.x >= clip.x1 - d.pw - 1) {
                if (crowded) {
                    if (prev_ok && ok) {
                        if (p2.y < y_min) y_min = p2.y;
                        if (p2.y > y_max) y_max = p2.y;
                        // A new x closes the column before it. With w 100 and n 200, points 0 and
                        // 1 share x 0 and point 2 moves to 1, so the stroke goes to column 0. It
                        // includes the new point to join the columns, and a flat range is
                        // stretched by one pixel so that it has length.
                        if (p1.x != p2.x) {
                            draw_segment(layer, &d.line, {p2.x - 1, y_min}, {p2.x - 1, y_max == y_min ? y_max + 1 : y_max}, i);
                            y_min = y_max = p2.y;
                        }
                    }
                } else {
                    if (prev_ok && ok) draw_segment(layer, &d.line, p1, p2, i);
                    // The marker of the earlier point waits until the segment leaving it is drawn,
                    // so it lies over both lines that meet there.
                    if (d.pw != 0 && d.ph != 0 && prev_ok) draw_marker(layer, &d.point, p1, d.pw, d.ph, i - 1);
                }
            }
            prev_ok = ok;
        }
        // Markers run one point behind the loop, so the last point gets its own here, unless the
        // loop left early on the right of the clip.
        if (!stopped && !crowded && prev_ok && d.pw != 0 && d.ph != 0) draw_marker(layer, &d.point, p2, d.pw, d.ph, n - 1);
    }
}

static void draw_series_bar(nu_obj_t *obj, nu_layer_t *layer, const geom_t *g) {
    nu_chart_t *c = chart_of(obj);
    uint32_t n = c->point_cnt;
    const nu_area_t clip = layer->_clip_area;
    uint32_t cnt = nu_ll_count(&c->series_ll);
    int32_t block_w = bar_block_w(obj, g->w, n);
    int32_t ser_gap = nu_obj_get_style_pad_column(obj, NU_PART_ITEMS);
    // The width of one series' column inside a block: block 12, three series and gap 2 give (12 -
    // 4) / 3 = 2. The list is not empty here, as draw_main checks it before the call.
    int32_t col_w = (int32_t)(((int64_t)block_w - (int64_t)(cnt - 1) * ser_gap) / cnt);
    // Narrow blocks would give zero or negative widths; one pixel keeps the bars visible, at the
    // price of running past their block.
    if (col_w < 1) col_w = 1;
    nu_draw_rect_dsc_t d;
    nu_draw_rect_dsc_init(&d);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_ITEMS, &d);
    // Bars show the plain series colour, whatever gradient and opacity the ITEMS style sets.
    d.bg_grad.dir = NU_GRAD_DIR_NONE;
    d.bg_opa = 255;
    nu_area_t a;
    // Bars reach below the chart by the corner radius, so the rounded bottom corners fall outside
    // the clip and just the top ones show.
    a.y2 = obj->coords.y2 + d.radius;
    for (uint32_t i = 0; i < n; i++) {
        // The first block starts at the left edge and the last one ends at the right: w 100, block
        // 12 and n 5 give starts at 0, 22, 44, 66 and 88.
        int64_t x = g->x_ofs + muldiv((int64_t)g->w - block_w, i, (int64_t)n - 1);
        d.base.id1 = 0;
        d.base.id2 = i;
        for (series_t *s = (series_t *)nu_ll_first(&c->series_ll); s != NULL; s = (series_t *)nu_ll_next(&c->series_ll, s)) {
            if (s->hidden) continue;
            a.x1 = coord(x);
            a.x2 = coord(x + col_w - 1);
            // Further columns of this block lie still more to the right. This leaves the series
            // loop alone, and the next point sets x anew.
            if (a.x1 > clip.x2) break;
            if (a.x2 >= clip.x1) {
                int32_t v = y_value(s, array_index(c, s, i));
                a.y1 = coord(g->y_ofs + y_down(c, s, v, g->h));
                d.bg_color = s->color;
                if (v != NONE) nu_draw_rect(layer, &d, &a);
            }
            d.base.id1++;
            x += col_w + ser_gap;
        }
    }
}

static void draw_series_scatter(nu_obj_t *obj, nu_layer_t *layer, const geom_t *g) {
    nu_chart_t *c = chart_of(obj);
    uint32_t n = c->point_cnt;
    series_dsc_t d;
    series_dsc_init(obj, &d);
    bool markers = d.pw != 0 && d.ph != 0;
    uint32_t id = nu_ll_count(&c->series_ll) - 1;
    for (series_t *s = (series_t *)nu_ll_last(&c->series_ll); s != NULL;
         s = (series_t *)nu_ll_prev(&c->series_ll, s), id--) {
        if (s->hidden) continue;
        series_dsc_use(&d, s, id);
        int xa = s->x_axis_sec, ya = s->y_axis_sec;
        nu_point_t p1, p2 = {0, 0};
        bool prev_ok = false;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t p = array_index(c, s, i);
            int32_t v = y_value(s, p);
            p1 = p2;
            // A scatter point needs both arrays to reach its index. After a point that lacks one
            // of them prev_ok is false, so the line is broken instead of bridging the gap.
            bool ok = v != NONE && has_x(s, p);
            if (ok) {
                // The x comes from the value and not from the position, so consecutive points may
                // run backwards, and points cannot be skipped by the clip as in a line chart.
                p2.x = g->x_ofs + nu_map(s->x_points[p], c->xmin[xa], c->xmax[xa], 0, g->w);
                p2.y = g->y_ofs + g->h - nu_map(v, c->ymin[ya], c->ymax[ya], 0, g->h);
                if (i >= 1 && prev_ok) {
                    draw_segment(layer, &d.line, p1, p2, i);
                    if (markers) draw_marker(layer, &d.point, p1, d.pw, d.ph, i);
                }
            }
            prev_ok = ok;
        }
        if (prev_ok && markers) draw_marker(layer, &d.point, p2, d.pw, d.ph, n - 1);
    }
}

static void draw_cursors(nu_obj_t *obj, nu_layer_t *layer) {
    nu_chart_t *c = chart_of(obj);
    if (nu_ll_empty(&c->cursor_ll)) return;
    nu_draw_line_dsc_t line;
    nu_draw_line_dsc_init(&line);
    nu_obj_init_draw_line_dsc(obj, NU_PART_CURSOR, &line);
    nu_draw_rect_dsc_t point;
    nu_draw_rect_dsc_init(&point);
    nu_obj_init_draw_rect_dsc(obj, NU_PART_CURSOR, &point);
    int32_t pw = nu_obj_get_style_width(obj, NU_PART_CURSOR) / 2, ph = nu_obj_get_style_height(obj, NU_PART_CURSOR) / 2;
    bool markers = pw != 0 && ph != 0;
    const nu_area_t *a = &obj->coords;
    uint32_t drawn = 0;
    for (nu_chart_cursor_t *k = (nu_chart_cursor_t *)nu_ll_first(&c->cursor_ll); k != NULL;
         k = (nu_chart_cursor_t *)nu_ll_next(&c->cursor_ll, k)) {
        nu_point_t p = k->pos;
        if (!k->pos_set) {
            // A point cursor needs a point of a series of this chart that
            // has a value.
            if (k->point_id == NONE || k->ser == NULL || !has_series(c, k->ser) ||
                (uint32_t)k->point_id >= c->point_cnt ||
                y_value(k->ser, array_index(c, k->ser, (uint32_t)k->point_id)) == NONE)
                continue;
            // Worked out at drawing time and kept in a local, so a point cursor follows later
            // changes of values, ranges and scrolling while its stored pos stays as it was.
            nu_chart_get_point_pos_by_id(obj, k->ser, (uint32_t)k->point_id, &p);
        }
        p.x = coord((int64_t)p.x + a->x1);
        p.y = coord((int64_t)p.y + a->y1);
        line.color = k->color;
        point.bg_color = k->color;
        line.base.id1 = drawn;
        point.base.id1 = drawn;
        if (k->dir & (NU_DIR_LEFT | NU_DIR_RIGHT)) {
            // The line runs from the point to the chart's edge on the sides named in dir: right
            // alone goes from p.x to x2, left and right together cross the whole chart.
            draw_segment(layer, &line, {k->dir & NU_DIR_LEFT ? a->x1 : p.x, p.y}, {k->dir & NU_DIR_RIGHT ? a->x2 : p.x, p.y}, 0);
            if (markers) draw_marker(layer, &point, p, pw, ph, 0);
        }
        if (k->dir & (NU_DIR_TOP | NU_DIR_BOTTOM)) {
            draw_segment(layer, &line, {p.x, k->dir & NU_DIR_TOP ? a->y1 : p.y}, {p.x, k->dir & NU_DIR_BOTTOM ? a->y2 : p.y}, 1);
            if (markers) draw_marker(layer, &point, p, pw, ph, 1);
        }
        // Counts drawn cursors, so the id in the descriptors skips those passed over above and is
        // not the index in the list.
        drawn++;
    }
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    nu_chart_t *c = chart_of(obj);
    nu_area_t clip;
    // Leaves before the guard begins, so there is no narrowed clip to restore on this path.
    if (!nu_area_get_overlap(&clip, &layer->_clip_area, &obj->coords)) return;
    geom_t g;
    geometry(obj, &g);
    nu_clip_guard_t guard;
    nu_clip_guard_begin(&guard, layer, &clip);
    // Later drawing covers earlier drawing: division lines lie below the series, and the cursors
    // on top.
    draw_div_lines(obj, layer, &g);
    // The series routines take the count minus one or divide by it, so they must not be called
    // with an empty list.
    if (!nu_ll_empty(&c->series_ll)) {
        switch (c->type) {
        case NU_CHART_TYPE_LINE: draw_series_line(obj, layer, &g); break;
        case NU_CHART_TYPE_BAR: draw_series_bar(obj, layer, &g); break;
        case NU_CHART_TYPE_SCATTER: draw_series_scatter(obj, layer, &g); break;
        default: break;
        }
    }
    draw_cursors(obj, layer);
    nu_clip_guard_end(&guard);
}

// ---------------------------------------------------------------------------
// Events

// The point column under x (absolute): the nearest point of a line chart,
// the bar block of a bar chart.
static uint32_t index_from_x(nu_obj_t *obj, int32_t x) {
    nu_chart_t *c = chart_of(obj);
    int32_t w = nu_obj_get_content_width(obj);
    uint32_t n = c->point_cnt;
    int64_t rel = (int64_t)x - obj->coords.x1 + nu_obj_get_scroll_left(obj) - nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
    // Left of the first point, or with no content width to divide by, the first column is taken;
    // past the right edge it is the last one.
    if (w <= 0 || rel < 0) return 0;
    if (rel > w) return n - 1;
    int64_t id = 0;
    // Adding half of w rounds to the nearest point: with w 90 and n 10, rel 34 gives 351 / 90 = 3
    // and rel 36 gives 369 / 90 = 4. Bars truncate instead, as the whole block belongs to its
    // point.
    if (c->type == NU_CHART_TYPE_LINE) id = (rel * (n - 1) + w / 2) / w;
    else if (c->type == NU_CHART_TYPE_BAR) id = rel * n / w;
    // At rel equal to w the bar formula yields n, one past the end, so it is brought back to the
    // last column.
    return id >= n ? n - 1 : (uint32_t)id;
}

static void chart_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class handles the event first, and a result other than OK ends the handling before
    // the chart is touched.
    if (nu_obj_event_base(&nu_chart_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_chart_t *c = chart_of(obj);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSED: {
        nu_indev_t *dev = nu_indev_active();
        if (dev == NULL) break;
        nu_point_t p;
        nu_indev_get_point(dev, &p);
        uint32_t id = index_from_x(obj, p.x);
        // A repeated press on the same column neither redraws nor reports a change.
        if ((int32_t)id == c->pressed_point_id) break;
        invalidate_point(obj, id);
        // The column pressed before is redrawn as well, so its old id has to be used before it is
        // replaced.
        invalidate_point(obj, (uint32_t)c->pressed_point_id);
        c->pressed_point_id = (int32_t)id;
        // Sent after the id is stored, so a handler that calls nu_chart_get_pressed_point reads
        // the new column. Nothing here uses the chart after the event.
        nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL);
        break;
    }
    case NU_EVENT_RELEASED:
        // The redraw needs the pressed id, so it is asked for before the id is cleared. No value
        // change is reported on release.
        invalidate_point(obj, (uint32_t)c->pressed_point_id);
        c->pressed_point_id = NONE;
        break;
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
