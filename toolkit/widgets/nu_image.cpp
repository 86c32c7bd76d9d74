// The image widget.
#include "toolkit/widgets/nu_image.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/draw/nu_draw_label.h"

// Keeps an image source with its natural size and transformation in the object record and answers
// the toolkit's events from those fields. nu_image_set_src resolves the source and stores its
// size, and the other setters change one field and ask for a redraw. Rotation, pivot and scale
// share set_transform, which redraws the area covered before and after the change. image_event
// then reads the same fields to draw, hit test, report covering and give the self size. Under
// STRETCH and TILE the transformation belongs to apply_align, so the setters ignore or zero the
// caller's values.
static void image_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void image_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void image_event(const nu_obj_class_t *, nu_event_t *e);

const nu_obj_class_t nu_image_class = {&nu_obj_class, image_constructor, image_destructor, image_event, NULL,
                                       "image", NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_INHERIT,
                                       NU_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(nu_image_t), 0};

// The cast works because nu_obj_t is the first member of nu_image_t. It drops const so that
// getters and setters can share it, and it does not check the object's class.
static nu_image_t *img(const nu_obj_t *obj) { return reinterpret_cast<nu_image_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_image_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_image_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// The source type alone tells whether src is an owned string or a borrowed descriptor, so src and
// src_type have to change together.
static bool owns_src(const nu_image_t *m) {
    return m->src_type == NU_IMAGE_SRC_FILE || m->src_type == NU_IMAGE_SRC_SYMBOL;
}
// Judges by the src_type still stored, so it has to run before a new type is written. The pointer
// is left in place for the caller to replace.
static void free_owned(nu_image_t *m) {
    if (owns_src(m)) nu_free(const_cast<void *>(m->src));
}
// The pivot is left out on purpose: without rotation or scaling it moves nothing.
static bool is_transformed(const nu_image_t *m) {
    return m->rotation != 0 || m->scale_x != NU_SCALE_NONE || m->scale_y != NU_SCALE_NONE;
}

// Percentages are taken of the image's natural size, not the object's: the default pivot of 50 %
// on an image 80 wide gives x = 40.
static void resolved_pivot(const nu_image_t *m, nu_point_t *p) {
    p->x = nu_pct_to_px(m->pivot.x, m->w);
    p->y = nu_pct_to_px(m->pivot.y, m->h);
}

// The object's size under the current rotation, scale and pivot, at the
// object's position.
static void transformed_area(const nu_obj_t *obj, nu_area_t *a) {
    const nu_image_t *m = img(obj);
    nu_point_t pivot;
    resolved_pivot(m, &pivot);
    // Works from the object's size, so the result matches the drawn image when the image fills the
    // object. It is relative to the object's corner until the move below makes it absolute.
    nu_draw_image_calc_transformed_area(a, nu_obj_get_width(obj), nu_obj_get_height(obj), m->rotation,
                                        (int32_t)m->scale_x, (int32_t)m->scale_y, &pivot);
    nu_area_move(a, obj->coords.x1, obj->coords.y1);
}

// STRETCH scales the image to the object (an axis of no pixels keeps 1.0),
// TILE repeats it at 1.0; neither rotates.
static void apply_align(nu_obj_t *obj) {
    // Writes the fields directly, without a redraw; both callers invalidate the object afterwards.
    nu_image_t *m = img(obj);
    if (m->align == NU_IMAGE_ALIGN_STRETCH) {
        m->rotation = 0;
        m->pivot.x = m->pivot.y = 0;
        // Integer arithmetic in 1/256 steps: an object 200 wide with an image 100 wide gives 200 *
        // 256 / 100 = 512, which is 2.0.
        m->scale_x = m->w != 0 ? (uint32_t)(nu_obj_get_width(obj) * NU_SCALE_NONE / m->w) : NU_SCALE_NONE;
        m->scale_y = m->h != 0 ? (uint32_t)(nu_obj_get_height(obj) * NU_SCALE_NONE / m->h) : NU_SCALE_NONE;
    } else if (m->align == NU_IMAGE_ALIGN_TILE) {
        m->rotation = 0;
        m->pivot.x = m->pivot.y = 0;
        m->scale_x = m->scale_y = NU_SCALE_NONE;
    }
}

void nu_image_set_src(nu_obj_t *obj, const void *src) {
    nu_image_t *m = img(obj);
    // The old picture's place is marked before any field changes, so it is repainted even if the
    // new source is smaller or is refused.
    nu_obj_invalidate(obj);
    nu_image_src_t type = nu_image_src_get_type(src);
    // An unknown source empties the widget. w and h keep their last values, but draw_main stops at
    // the type.
    if (type == NU_IMAGE_SRC_UNKNOWN) {
        free_owned(m);
        m->src = NULL;
        m->src_type = NU_IMAGE_SRC_UNKNOWN;
        return;
    }
    nu_image_header_t header;
    // A source whose header cannot be read leaves the previous one in place and still shown.
    if (nu_image_decoder_get_info(src, &header) != NU_RESULT_OK) return;
    if (type == NU_IMAGE_SRC_VARIABLE) {
        free_owned(m);
        // The descriptor is borrowed, so it has to stay valid until another source is set or the
        // widget is deleted.
        m->src = src;
    } else if (src != m->src) {
        // The copy is made before the old string is freed, because src may point into that old
        // string.
        char *copy = nu_strdup(static_cast<const char *>(src));
        NU_CHECK(copy != NULL, "image source allocation failed");
        free_owned(m);
        m->src = copy;
    }
    int32_t w = header.w, h = header.h;
    // A symbol's size depends on the font and spacing of the current style, so it is measured here
    // instead of taken from the header. This is why a style change runs the function again.
    if (type == NU_IMAGE_SRC_SYMBOL) {
        nu_point_t size;
        nu_text_get_size(&size, static_cast<const char *>(m->src),
                         static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_MAIN)),
                         nu_obj_get_style_text_letter_space(obj, NU_PART_MAIN),
                         nu_obj_get_style_text_line_space(obj, NU_PART_MAIN), NU_COORD_MAX, NU_TEXT_FLAG_NONE);
        w = size.x;
        h = size.y;
    }
    m->w = w;
    m->h = h;
    // The mask matches the five bits of the field.
    m->cf = header.cf & 31;
    // Stored after the free_owned calls above, which still needed the old type.
    m->src_type = type;
    // w and h are already stored at this point because the GET_SELF_SIZE answer is made from them.
    nu_obj_refresh_self_size(obj);
    // Has to follow the new w and h, since the STRETCH scale is computed from them.
    apply_align(obj);
    if (is_transformed(m)) nu_obj_refresh_ext_draw_size(obj);
    nu_obj_invalidate(obj);
}

const void *nu_image_get_src(const nu_obj_t *obj) { return img(obj)->src; }

// The offset shifts an aligned image or the tile pattern at draw time. It has no effect under
// STRETCH, where draw_main leaves the area at the object's corner.
void nu_image_set_offset_x(nu_obj_t *obj, int32_t x) {
    img(obj)->offset.x = x;
    nu_obj_invalidate(obj);
}
void nu_image_set_offset_y(nu_obj_t *obj, int32_t y) {
    img(obj)->offset.y = y;
    nu_obj_invalidate(obj);
}
int32_t nu_image_get_offset_x(const nu_obj_t *obj) { return img(obj)->offset.x; }
int32_t nu_image_get_offset_y(const nu_obj_t *obj) { return img(obj)->offset.y; }

// Changes one transformation value: the area covered before and after is
// redrawn, and the extra draw size follows without a redraw of its own.
typedef enum { T_ROTATION, T_PIVOT_X, T_PIVOT_Y, T_SCALE_X, T_SCALE_Y } transform_field_t;
static void set_transform(nu_obj_t *obj, transform_field_t f, int32_t v) {
    nu_image_t *m = img(obj);
    // The scales are unsigned fields and cannot share the signed pointer, so a null slot stands
    // for one of the two and the field is picked by f.
    int32_t *slot = f == T_ROTATION  ? &m->rotation
                    : f == T_PIVOT_X ? &m->pivot.x
                    : f == T_PIVOT_Y ? &m->pivot.y
                                     : nullptr;
    int32_t old = slot != nullptr ? *slot : (int32_t)(f == T_SCALE_X ? m->scale_x : m->scale_y);
    if (old == v) return;
    // transformed_area reads the object's size and position, so a pending layout has to be settled
    // first.
    nu_obj_update_layout(obj);
    nu_area_t a;
    transformed_area(obj, &a);
    // Must come before the value is written: transformed_area reads the live fields, and
    // afterwards the old area could no longer be computed.
    nu_obj_invalidate_area(obj, &a);
    if (slot != nullptr) *slot = v;
    else if (f == T_SCALE_X) m->scale_x = (uint32_t)v;
    else m->scale_y = (uint32_t)v;
    nu_display_t *disp = nu_obj_get_display(obj);
    // Keeps the refresh below from marking areas itself. No return may be placed between the two
    // switches, or the display would stay without invalidation.
    nu_display_enable_invalidation(disp, false);
    nu_obj_refresh_ext_draw_size(obj);
    nu_display_enable_invalidation(disp, true);
    transformed_area(obj, &a);
    nu_obj_invalidate_area(obj, &a);
}

// In these two modes rotation, pivot and scale are set by apply_align, so the setters below must
// not let a caller's value through.
static bool fitted(const nu_image_t *m) {
    return m->align == NU_IMAGE_ALIGN_STRETCH || m->align == NU_IMAGE_ALIGN_TILE;
}

void nu_image_set_rotation(nu_obj_t *obj, int32_t angle) {
    if (fitted(img(obj))) angle = 0;
    // Brings the angle into 0 .. 3599: 4500 becomes 900, and -900 stays -900 after the remainder
    // and becomes 2700.
    angle %= 3600;
    if (angle < 0) angle += 3600;
    set_transform(obj, T_ROTATION, angle);
}
int32_t nu_image_get_rotation(const nu_obj_t *obj) { return img(obj)->rotation; }

void nu_image_set_pivot(nu_obj_t *obj, int32_t x, int32_t y) {
    // Percentages are stored as given and resolved at use, so such a pivot follows a later source
    // of another size.
    if (fitted(img(obj))) x = y = 0;
    set_transform(obj, T_PIVOT_X, x);
    set_transform(obj, T_PIVOT_Y, y);
}
// Gives pixels, not the stored value: 50 % on an image of 64 by 32 reads back as 32, 16.
void nu_image_get_pivot(const nu_obj_t *obj, nu_point_t *pivot) {
    NU_CHECK_NULL(pivot);
    resolved_pivot(img(obj), pivot);
}

void nu_image_set_scale_x(nu_obj_t *obj, uint32_t scale) {
    if (fitted(img(obj))) return;
    // Zero is raised to 1, that is 1/256, because draw_main draws nothing at scale 0.
    set_transform(obj, T_SCALE_X, scale == 0 ? 1 : (int32_t)scale);
}
void nu_image_set_scale_y(nu_obj_t *obj, uint32_t scale) {
    if (fitted(img(obj))) return;
    set_transform(obj, T_SCALE_Y, scale == 0 ? 1 : (int32_t)scale);
}
void nu_image_set_scale(nu_obj_t *obj, uint32_t scale) {
    nu_image_set_scale_x(obj, scale);
    nu_image_set_scale_y(obj, scale);
}
// Reports the horizontal scale; the vertical one can differ after nu_image_set_scale_y or under
// STRETCH.
int32_t nu_image_get_scale(const nu_obj_t *obj) { return (int32_t)img(obj)->scale_x; }
int32_t nu_image_get_scale_x(const nu_obj_t *obj) { return (int32_t)img(obj)->scale_x; }
int32_t nu_image_get_scale_y(const nu_obj_t *obj) { return (int32_t)img(obj)->scale_y; }

void nu_image_set_blend_mode(nu_obj_t *obj, uint32_t mode) {
    // Compared after masking to the field's four bits, so 17 counts as 1 and does not cause a
    // redraw when 1 is already set.
    if (img(obj)->blend_mode == (mode & 15)) return;
    img(obj)->blend_mode = mode & 15;
    nu_obj_invalidate(obj);
}
uint32_t nu_image_get_blend_mode(const nu_obj_t *obj) { return img(obj)->blend_mode; }

void nu_image_set_antialias(nu_obj_t *obj, bool antialias) {
    if (img(obj)->antialias == (uint32_t)antialias) return;
    img(obj)->antialias = antialias;
    nu_obj_invalidate(obj);
}
bool nu_image_get_antialias(const nu_obj_t *obj) { return img(obj)->antialias != 0; }

void nu_image_set_inner_align(nu_obj_t *obj, uint32_t align) {
    nu_image_t *m = img(obj);
    if (m->align == (align & 15)) return;
    m->align = align & 15;
    // Entering STRETCH or TILE overwrites rotation, pivot and scale. Leaving them restores
    // nothing: an image rotated by 900, tiled and then centred stays at rotation 0.
    apply_align(obj);
    nu_obj_invalidate(obj);
}
uint32_t nu_image_get_inner_align(const nu_obj_t *obj) { return img(obj)->align; }

void nu_image_set_bitmap_map_src(nu_obj_t *obj, const nu_image_dsc_t *src) {
    // The mask is borrowed and has to outlive its use here. While one is set, cover_check no
    // longer reports the object as covering.
    img(obj)->bitmap_mask_src = src;
    nu_obj_invalidate(obj);
}
const nu_image_dsc_t *nu_image_get_bitmap_map_src(const nu_obj_t *obj) { return img(obj)->bitmap_mask_src; }

// ---- Class ----

static void image_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_image_t *m = img(obj);
    m->src = NULL;
    m->src_type = NU_IMAGE_SRC_UNKNOWN;
    m->cf = 0;
    // Until a source is set, the object's own size stands in for the image size.
    m->w = nu_obj_get_width(obj);
    m->h = nu_obj_get_height(obj);
    m->offset.x = m->offset.y = 0;
    m->rotation = 0;
    m->scale_x = m->scale_y = NU_SCALE_NONE;
    m->pivot.x = m->pivot.y = nu_pct(50);
    m->antialias = 1;
    m->align = NU_IMAGE_ALIGN_CENTER;
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CLICKABLE);
    // Makes the toolkit ask through the HIT_TEST event, so that hit_test can answer with the
    // transformed area.
    nu_obj_add_flag(obj, NU_OBJ_FLAG_ADV_HITTEST);
}

static void image_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_image_t *m = img(obj);
    // Needs the old src_type, so the fields are reset after it; the reset keeps the freed string
    // from being used again.
    free_owned(m);
    m->src = NULL;
    m->src_type = NU_IMAGE_SRC_UNKNOWN;
}

static void hit_test(nu_obj_t *obj, nu_hit_test_info_t *info) {
    const nu_image_t *m = img(obj);
    nu_point_t pivot;
    resolved_pivot(m, &pivot);
    nu_area_t a;
    // transformed_area assumes an image as large as the object, so it is used when the sizes
    // agree. The result is a rectangle, so the empty corners around a rotated image count as hits
    // too.
    if (m->w == nu_obj_get_width(obj) && m->h == nu_obj_get_height(obj) &&
        (is_transformed(m) || pivot.x != m->w / 2 || pivot.y != m->h / 2))
        transformed_area(obj, &a);
    else
        nu_obj_get_click_area(obj, &a);
    info->res = nu_area_contains_point(&a, info->point, 0);
}

static void cover_check(nu_obj_t *obj, nu_cover_check_info_t *info) {
    // A masked result was settled earlier and must not be weakened to not covering.
    if (info->res == NU_COVER_RES_MASKED) return;
    const nu_image_t *m = img(obj);
    // Symbols leave gaps, and alpha, partial opacity, rotation or a mask can let the background
    // show through, so each of these rules covering out.
    bool may = (m->src_type == NU_IMAGE_SRC_VARIABLE || m->src_type == NU_IMAGE_SRC_FILE) &&
               !nu_color_format_has_alpha((nu_color_format_t)m->cf) &&
               nu_obj_get_style_image_opa(obj, NU_PART_MAIN) == 255 && m->rotation == 0 &&
               m->bitmap_mask_src == NULL;
    if (may) {
        nu_area_t a = obj->coords;
        if (m->scale_x != NU_SCALE_NONE || m->scale_y != NU_SCALE_NONE) transformed_area(obj, &a);
        may = nu_area_is_inside(info->area, &a, 0);
    }
    // The result is only ever lowered here; when the image may cover, the answer already in info
    // stands.
    if (!may) info->res = NU_COVER_RES_NOT_COVER;
}

static int32_t ext_draw_size(nu_obj_t *obj) {
    if (!is_transformed(img(obj))) return 0;
    nu_area_t a;
    transformed_area(obj, &a);
    // Back to coordinates relative to the object, so that negative values are the overhang to the
    // left and top.
    nu_area_move(&a, -obj->coords.x1, -obj->coords.y1);
    // One number serves the four sides, so the largest overhang wins. For an object of 100 by 50
    // and an area of x -50 .. 149, y -25 .. 74, it is 50 from the left side. A shrunken image can
    // give a negative number.
    int32_t s = -a.x1;
    if (-a.y1 > s) s = -a.y1;
    if (a.x2 - nu_obj_get_width(obj) > s) s = a.x2 - nu_obj_get_width(obj);
    if (a.y2 - nu_obj_get_height(obj) > s) s = a.y2 - nu_obj_get_height(obj);
    return s;
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    nu_image_t *m = img(obj);
    // Scale 0 can come from STRETCH on an object without width or height.
    if (m->w == 0 || m->h == 0 || m->scale_x == 0 || m->scale_y == 0) return;
    // A symbol is drawn as a label over the object's area, so offset, rotation and scale do not
    // apply to it.
    if (m->src_type == NU_IMAGE_SRC_SYMBOL) {
        nu_draw_label_dsc_t ld;
        nu_draw_label_dsc_init(&ld);
        nu_obj_init_draw_label_dsc(obj, NU_PART_MAIN, &ld);
        ld.text = static_cast<const char *>(m->src);
        nu_draw_label(layer, &ld, &obj->coords);
        return;
    }
    if (m->src_type == NU_IMAGE_SRC_UNKNOWN) return;
    nu_draw_image_dsc_t d;
    nu_draw_image_dsc_init(&d);
    nu_obj_init_draw_image_dsc(obj, NU_PART_MAIN, &d);
    // The widget's own values are written after the defaults and the style, so that they are the
    // ones that stand.
    d.src = m->src;
    d.rotation = m->rotation;
    d.scale_x = (int32_t)m->scale_x;
    d.scale_y = (int32_t)m->scale_y;
    resolved_pivot(m, &d.pivot);
    d.antialias = m->antialias;
    d.blend_mode = m->blend_mode;
    d.bitmap_mask_src = m->bitmap_mask_src;
    // The area has the natural size, with inclusive ends; scaling and rotation travel in the
    // descriptor. Under STRETCH it stays at the object's corner and grows from there, as the pivot
    // is 0, 0.
    nu_area_t area = {obj->coords.x1, obj->coords.y1, obj->coords.x1 + m->w - 1, obj->coords.y1 + m->h - 1};
    nu_area_t saved = layer->_clip_area;
    if (m->align <= NU_IMAGE_ALIGN_CENTER) {
        nu_area_align(&obj->coords, &area, (nu_align_t)m->align, m->offset.x, m->offset.y);
    } else if (m->align == NU_IMAGE_ALIGN_TILE) {
        nu_area_t clip;
        // Returning here is fine because the layer's clip area has not been changed yet.
        if (!nu_area_get_overlap(&clip, &layer->_clip_area, &obj->coords)) return;
        // Tiles are repeated beyond the image's own area, so the clip keeps them inside the
        // object. It is put back after drawing.
        layer->_clip_area = clip;
        nu_area_move(&area, m->offset.x, m->offset.y);
        // Back by whole images to start at or before the clip's corner.
        if (area.x1 > clip.x1) nu_area_move(&area, -((area.x1 - clip.x1 + m->w - 1) / m->w) * m->w, 0);
        // Rounds up to whole images so the pattern keeps its phase: with h = 20, a clip at 100 and
        // the area at 130, (30 + 19) / 20 = 2 images move it to 90.
        if (area.y1 > clip.y1) nu_area_move(&area, 0, -((area.y1 - clip.y1 + m->h - 1) / m->h) * m->h);
        d.tile = 1;
    }
    nu_draw_image(layer, &d, &area);
    layer->_clip_area = saved;
}

static void image_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class goes first; on another result than OK the object may be gone, so nothing
    // below may touch it.
    if (nu_obj_event_base(&nu_image_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_image_t *m = img(obj);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_HIT_TEST: hit_test(obj, static_cast<nu_hit_test_info_t *>(nu_event_get_param(e))); break;
    case NU_EVENT_COVER_CHECK: cover_check(obj, static_cast<nu_cover_check_info_t *>(nu_event_get_param(e))); break;
    case NU_EVENT_REFR_EXT_DRAW_SIZE: nu_event_set_ext_draw_size(e, ext_draw_size(obj)); break;
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    case NU_EVENT_STYLE_CHANGED:
        // Passing the stored pointer back measures the symbol again with the new font and spacing,
        // without a new copy.
        if (m->src_type == NU_IMAGE_SRC_SYMBOL) nu_image_set_src(obj, m->src);
        else nu_obj_refresh_ext_draw_size(obj);
        break;
    case NU_EVENT_GET_SELF_SIZE: {
        nu_point_t *p = static_cast<nu_point_t *>(nu_event_get_param(e));
        // The natural size is reported, so scaling and rotation do not change the layout; they
        // show up as extra draw size instead.
        p->x = m->w;
        p->y = m->h;
        break;
    }
    default: break;
    }
}
