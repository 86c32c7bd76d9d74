// Image button: sources per state with their fallbacks, the height taken
// from the middle image, and three-part drawing with the middle image tiled
// inside a narrowed clip area.
#include "toolkit/widgets/nu_imagebutton.h"
#include "toolkit/widgets/nu_item_state.h"

// Stores a left, middle and right source with its header for each button state and draws the set
// that fits the object's current state bits. state_of turns the bits into a state, and shown_state
// replaces it by a fallback when it has no middle image. Height, self size and drawing go through
// shown_state, so they agree on the same set. Setting sources or a state, and press events, end in
// refresh_image, which adjusts the height and asks for a redraw.
static void imagebutton_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void imagebutton_event(const nu_obj_class_t *, nu_event_t *e);

// There is no destructor because the records hold borrowed sources and nothing has to be freed.
const nu_obj_class_t nu_imagebutton_class = {&nu_obj_class, imagebutton_constructor, NULL, imagebutton_event, NULL,
                                             "imagebutton", NU_SIZE_CONTENT, NU_SIZE_CONTENT,
                                             NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                             sizeof(nu_imagebutton_t), 0};

static nu_imagebutton_t *ib_of(const nu_obj_t *obj) {
    // Valid because nu_obj_t is the first member of nu_imagebutton_t.
    return reinterpret_cast<nu_imagebutton_t *>(const_cast<nu_obj_t *>(obj));
}

nu_obj_t *nu_imagebutton_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_imagebutton_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void imagebutton_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_imagebutton_t *b = ib_of(obj);
    // A null img_src is the mark for no image, which shown_state and draw_main test for.
    nu_memset(b->src_mid, 0, sizeof b->src_mid);
    nu_memset(b->src_left, 0, sizeof b->src_left);
    nu_memset(b->src_right, 0, sizeof b->src_right);
}

static nu_imagebutton_state_t state_of(const nu_obj_t *obj) {
    uint16_t s = nu_obj_get_state(obj);
    // Disabled is tested first and hides pressed: an object both disabled and pressed shows
    // DISABLED. Checked is then combined with either.
    if (s & NU_STATE_DISABLED)
        return (s & NU_STATE_CHECKED) ? NU_IMAGEBUTTON_STATE_CHECKED_DISABLED : NU_IMAGEBUTTON_STATE_DISABLED;
    if (s & NU_STATE_CHECKED)
        return (s & NU_STATE_PRESSED) ? NU_IMAGEBUTTON_STATE_CHECKED_PRESSED : NU_IMAGEBUTTON_STATE_CHECKED_RELEASED;
    return (s & NU_STATE_PRESSED) ? NU_IMAGEBUTTON_STATE_PRESSED : NU_IMAGEBUTTON_STATE_RELEASED;
}

// The state whose images are shown: the state itself when it has a middle
// image, else the first of its fallbacks that has one, else itself.
static nu_imagebutton_state_t shown_state(const nu_obj_t *obj) {
    // Rows are indexed by state, so their order has to follow the enum. -1 marks an unused place,
    // which is why the type is signed.
    static const int8_t fallbacks[NU_IMAGEBUTTON_STATE_NUM][3] = {
        {-1, -1, -1},
        {NU_IMAGEBUTTON_STATE_RELEASED, -1, -1},
        {NU_IMAGEBUTTON_STATE_RELEASED, -1, -1},
        {NU_IMAGEBUTTON_STATE_RELEASED, -1, -1},
        {NU_IMAGEBUTTON_STATE_CHECKED_RELEASED, NU_IMAGEBUTTON_STATE_PRESSED, NU_IMAGEBUTTON_STATE_RELEASED},
        {NU_IMAGEBUTTON_STATE_CHECKED_RELEASED, NU_IMAGEBUTTON_STATE_RELEASED, -1},
    };
    const nu_imagebutton_t *b = ib_of(obj);
    nu_imagebutton_state_t s = state_of(obj);
    // The middle image alone decides; a state with just side images falls back. With images for
    // RELEASED and CHECKED_RELEASED, CHECKED_DISABLED shows CHECKED_RELEASED, the first hit in its
    // row.
    if (b->src_mid[s].img_src != NULL) return s;
    for (int8_t f : fallbacks[s])
        if (f >= 0 && b->src_mid[f].img_src != NULL) return (nu_imagebutton_state_t)f;
    return s;
}

static void refresh_image(nu_obj_t *obj) {
    const nu_imagebutton_src_info_t *mid = &ib_of(obj)->src_mid[shown_state(obj)];
    // Without a middle image there is no height to take over, so the object keeps the one it has.
    if (mid->img_src == NULL) return;
    nu_obj_refresh_self_size(obj);
    nu_obj_set_height(obj, (int32_t)mid->header.h);
    nu_obj_invalidate(obj);
}

// A null source clears the record; a source whose header cannot be read
// leaves it as it was.
static void set_record(nu_imagebutton_src_info_t *rec, const void *src) {
    if (src == NULL) {
        nu_memset(rec, 0, sizeof *rec);
        return;
    }
    // Read into a local first, so that a failing decoder cannot leave a new source beside an old
    // header.
    nu_image_header_t header;
    if (nu_image_decoder_get_info(src, &header) != NU_RESULT_OK) return;
    // The pointer is kept as it is, so the source has to stay valid while the button can show it.
    rec->img_src = src;
    rec->header = header;
}

void nu_imagebutton_set_src(nu_obj_t *obj, nu_imagebutton_state_t state, const void *src_left, const void *src_mid,
                            const void *src_right) {
    NU_CHECK_NULL(obj);
    // The unsigned comparison turns away negative values as well.
    if ((uint32_t)state >= NU_IMAGEBUTTON_STATE_NUM) return;
    nu_imagebutton_t *b = ib_of(obj);
    // The three parts are handled on their own: one that cannot be read keeps its old record while
    // the others change.
    set_record(&b->src_left[state], src_left);
    set_record(&b->src_mid[state], src_mid);
    set_record(&b->src_right[state], src_right);
    // Works on the state now shown, which need not be the one just given; a new fallback image can
    // take effect here too.
    refresh_image(obj);
}

void nu_imagebutton_set_state(nu_obj_t *obj, nu_imagebutton_state_t state) {
    NU_CHECK_NULL(obj);
    if ((uint32_t)state >= NU_IMAGEBUTTON_STATE_NUM) return;
    uint16_t add = 0;
    if (state == NU_IMAGEBUTTON_STATE_PRESSED || state == NU_IMAGEBUTTON_STATE_CHECKED_PRESSED) add |= NU_STATE_PRESSED;
    if (state == NU_IMAGEBUTTON_STATE_DISABLED || state == NU_IMAGEBUTTON_STATE_CHECKED_DISABLED)
        add |= NU_STATE_DISABLED;
    // Relies on the enum placing the three checked states last.
    if (state >= NU_IMAGEBUTTON_STATE_CHECKED_RELEASED) add |= NU_STATE_CHECKED;
    // The old bits are cleared before the new ones are added, or a button going from
    // CHECKED_PRESSED to RELEASED would keep both.
    nu_obj_remove_state(obj, NU_STATE_CHECKED | NU_STATE_PRESSED | NU_STATE_DISABLED);
    nu_obj_add_state(obj, add);
    // Needed here because the event handler refreshes on press events, not on state changes made
    // by code.
    refresh_image(obj);
}

static const void *src_at(const nu_imagebutton_src_info_t *recs, nu_imagebutton_state_t state) {
    // Gives the record of exactly this state, without the fallbacks used for drawing.
    return (uint32_t)state < NU_IMAGEBUTTON_STATE_NUM ? recs[state].img_src : NULL;
}
const void *nu_imagebutton_get_src_left(nu_obj_t *obj, nu_imagebutton_state_t state) {
    NU_CHECK_NULL(obj);
    return src_at(ib_of(obj)->src_left, state);
}
const void *nu_imagebutton_get_src_middle(nu_obj_t *obj, nu_imagebutton_state_t state) {
    NU_CHECK_NULL(obj);
    return src_at(ib_of(obj)->src_mid, state);
}
const void *nu_imagebutton_get_src_right(nu_obj_t *obj, nu_imagebutton_state_t state) {
    NU_CHECK_NULL(obj);
    return src_at(ib_of(obj)->src_right, state);
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    const nu_imagebutton_t *b = ib_of(obj);
    nu_imagebutton_state_t s = shown_state(obj);
    nu_area_t area = obj->coords;
    // The style can enlarge the drawn area; the three parts are then placed in the enlarged area,
    // not in the object's coordinates.
    nu_area_increase(&area, nu_obj_get_style_transform_width(obj, NU_PART_MAIN),
                     nu_obj_get_style_transform_height(obj, NU_PART_MAIN));
    nu_draw_image_dsc_t d;
    nu_draw_image_dsc_init(&d);
    nu_obj_init_draw_image_dsc(obj, NU_PART_MAIN, &d);
    const nu_imagebutton_src_info_t *left = &b->src_left[s], *mid = &b->src_mid[s], *right = &b->src_right[s];
    // Stay 0 when a side image is missing, so the middle part reaches that edge.
    int32_t left_w = 0, right_w = 0;
    if (left->img_src != NULL) {
        left_w = left->header.w;
        nu_area_t a = {area.x1, area.y1, area.x1 + left_w - 1, area.y1 + (int32_t)left->header.h - 1};
        d.src = left->img_src;
        nu_draw_image(layer, &d, &a);
    }
    if (right->img_src != NULL) {
        right_w = right->header.w;
        // Area ends are inclusive. With x 0 .. 99, a left image 10 wide and a right one 15 wide,
        // the parts are 0 .. 9 and 85 .. 99, leaving 10 .. 84 for the middle.
        nu_area_t a = {area.x2 - right_w + 1, area.y1, area.x2, area.y1 + (int32_t)right->header.h - 1};
        d.src = right->img_src;
        nu_draw_image(layer, &d, &a);
    }
    if (mid->img_src != NULL) {
        nu_area_t a = {area.x1 + left_w, area.y1, area.x2 - right_w, area.y2}, clip;
        // Nothing of the middle part is visible, and the clip has not been touched yet.
        if (!nu_area_get_overlap(&clip, &a, &layer->_clip_area)) return;
        nu_clip_guard_t g;
        // The last tile is usually cut, and without the narrowed clip it would run over the right
        // image. The guard has to be ended before leaving.
        nu_clip_guard_begin(&g, layer, &clip);
        d.src = mid->img_src;
        // Set after the sides are drawn, since they use the same descriptor and must appear once,
        // not tiled.
        d.tile = 1;
        nu_draw_image(layer, &d, &a);
        nu_clip_guard_end(&g);
    }
}

static void imagebutton_event(const nu_obj_class_t *, nu_event_t *e) {
    // The object may no longer exist after another result than OK, so the handler stops.
    if (nu_obj_event_base(&nu_imagebutton_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSED:
    case NU_EVENT_PRESS_LOST:
    // A press can switch to a set with another middle image, so the height is taken again and not
    // just the picture redrawn.
    case NU_EVENT_RELEASED: refresh_image(obj); break;
    case NU_EVENT_COVER_CHECK: {
        nu_cover_check_info_t *info = static_cast<nu_cover_check_info_t *>(nu_event_get_param(e));
        // Alpha in the images is not examined, so the button does not claim to hide what lies
        // behind it. A masked result is left alone.
        if (info->res != NU_COVER_RES_MASKED) info->res = NU_COVER_RES_NOT_COVER;
        break;
    }
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    case NU_EVENT_GET_SELF_SIZE: {
        const nu_imagebutton_t *b = ib_of(obj);
        nu_imagebutton_state_t s = shown_state(obj);
        // With side images present the width is left as it was. A middle image alone sets a
        // minimum: a width of 20 and an image 48 wide give 48, while 60 stays 60.
        if (b->src_mid[s].img_src != NULL && b->src_left[s].img_src == NULL && b->src_right[s].img_src == NULL) {
            nu_point_t *p = static_cast<nu_point_t *>(nu_event_get_param(e));
            if (p->x < (int32_t)b->src_mid[s].header.w) p->x = (int32_t)b->src_mid[s].header.w;
        }
        break;
    }
    default: break;
    }
}
