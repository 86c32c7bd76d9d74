// Rectangle descriptors and the tasks a rectangle becomes.
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/core/nu_font.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/draw/nu_draw_image.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_image_decoder.h"

// Splits one box description into separate draw tasks and supplies the defaults and typed access
// for their descriptors. nu_draw_rect decides from opacities, widths and the image source which
// parts are visible, then queues them from back to front: shadow, fill, background image or
// symbol, border, outline. Each part is built in a local descriptor with its own defaults, takes
// the rectangle's base and is handed to the layer. A task's areas must be final before
// nu_draw_finalize_task_creation is called on it.
void nu_draw_rect_dsc_init(nu_draw_rect_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->bg_opa = 255;
    dsc->bg_color = nu_color_white();
    nu_grad_dsc_init_default(&dsc->bg_grad);
    dsc->bg_image_symbol_font = nu_font_default();
    dsc->bg_image_opa = 255;
    // Border, outline and shadow start opaque, but their widths are 0 from the memset, so an
    // untouched descriptor draws only its white background. Setting a width is enough to make one
    // of them appear.
    dsc->border_opa = 255;
    dsc->border_side = NU_BORDER_SIDE_FULL;
    dsc->outline_opa = 255;
    dsc->shadow_opa = 255;
}

void nu_draw_fill_dsc_init(nu_draw_fill_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->opa = 255;
    // Records the size of this descriptor type in its base; inherit_base has to write it again
    // after copying a rectangle's base over it.
    dsc->base.dsc_size = sizeof *dsc;
}

void nu_draw_border_dsc_init(nu_draw_border_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->opa = 255;
    dsc->side = NU_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof *dsc;
}

void nu_draw_box_shadow_dsc_init(nu_draw_box_shadow_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->opa = 255;
    dsc->base.dsc_size = sizeof *dsc;
}

// The one check behind the typed getters: draw_dsc is an untyped pointer, so the task type alone
// tells which struct it may be cast to. A NULL task or a mismatch gives NULL.
static void *dsc_of(nu_draw_task_t *task, nu_draw_task_type_t type) {
    return task != NULL && task->type == type ? task->draw_dsc : NULL;
}
nu_draw_fill_dsc_t *nu_draw_task_get_fill_dsc(nu_draw_task_t *task) {
    return static_cast<nu_draw_fill_dsc_t *>(dsc_of(task, NU_DRAW_TASK_TYPE_FILL));
}
nu_draw_border_dsc_t *nu_draw_task_get_border_dsc(nu_draw_task_t *task) {
    return static_cast<nu_draw_border_dsc_t *>(dsc_of(task, NU_DRAW_TASK_TYPE_BORDER));
}
nu_draw_box_shadow_dsc_t *nu_draw_task_get_box_shadow_dsc(nu_draw_task_t *task) {
    return static_cast<nu_draw_box_shadow_dsc_t *>(dsc_of(task, NU_DRAW_TASK_TYPE_BOX_SHADOW));
}

int32_t nu_draw_clamp_radius(int32_t radius, const nu_area_t *area) {
    int32_t w = nu_area_get_width(area), h = nu_area_get_height(area);
    // NU_RADIUS_CIRCLE needs no special case here: it is simply larger than the limit. On an area
    // of 100 by 40 it comes out as 20, giving fully round short ends.
    int32_t short_side = (w < h ? w : h) >> 1;
    int32_t r = radius < short_side ? radius : short_side;
    // Catches a negative radius as well as an inverted area whose width or height is negative.
    return r < 0 ? 0 : r;
}

// A part's descriptor of `size` bytes takes the rectangle's base (owner,
// part and ids).
static void inherit_base(void *part, const nu_draw_rect_dsc_t *rect, size_t size) {
    // The cast holds only while base is the first member of each descriptor passed in.
    nu_draw_dsc_base_t *base = static_cast<nu_draw_dsc_base_t *>(part);
    *base = rect->base;
    // Must follow the copy, which has just put the rectangle's own dsc_size here.
    base->dsc_size = size;
}

// A background symbol is a LABEL task centred on the box (always opaque: its
// opacity only decides whether it is drawn); a background image an IMAGE
// task, centred or tiled over the box.
static void draw_rect_bg_image(nu_layer_t *layer, const nu_draw_rect_dsc_t *dsc, const nu_area_t *coords) {
    // The source is an untyped pointer whose kind is found at draw time; a kind handled by neither
    // branch draws nothing.
    nu_image_src_t kind = nu_image_src_get_type(dsc->bg_image_src);
    if (kind == NU_IMAGE_SRC_SYMBOL) {
        const char *txt = static_cast<const char *>(dsc->bg_image_src);
        nu_point_t size;
        const nu_font_t *font = static_cast<const nu_font_t *>(dsc->bg_image_symbol_font);
        // Measured without extra letter or line spacing and with no practical width limit, so the
        // text is not wrapped to the box.
        nu_text_get_size(&size, txt, font, 0, 0, NU_COORD_MAX, NU_TEXT_FLAG_NONE);
        // Area ends are inclusive, hence the - 1: a text of 30 by 20 becomes 0 to 29 by 0 to 19
        // before it is moved to the centre.
        nu_area_t a = {0, 0, size.x - 1, size.y - 1};
        nu_area_align(coords, &a, NU_ALIGN_CENTER, 0, 0);
        nu_draw_label_dsc_t l;
        nu_draw_label_dsc_init(&l);
        inherit_base(&l, dsc, sizeof l);
        l.color = dsc->bg_image_recolor;
        l.font = font;
        l.text = txt;
        nu_draw_label(layer, &l, &a);
    } else if (kind == NU_IMAGE_SRC_VARIABLE || kind == NU_IMAGE_SRC_FILE) {
        nu_image_header_t header;
        // If the header cannot be read, only the image is dropped; nu_draw_rect still goes on to
        // the border and outline.
        if (nu_image_decoder_get_info(dsc->bg_image_src, &header) != NU_RESULT_OK) return;
        nu_area_t a = *coords;
        // A tiled image keeps the whole box as its area, while a single one gets an area of its
        // own size from the header.
        if (!dsc->bg_image_tiled) {
            a = {0, 0, (int32_t)header.w - 1, (int32_t)header.h - 1};
            nu_area_align(coords, &a, NU_ALIGN_CENTER, 0, 0);
        }
        nu_draw_image_dsc_t img;
        nu_draw_image_dsc_init(&img);
        inherit_base(&img, dsc, sizeof img);
        img.src = dsc->bg_image_src;
        img.header = header;
        img.opa = dsc->bg_image_opa;
        img.recolor = dsc->bg_image_recolor;
        img.recolor_opa = dsc->bg_image_recolor_opa;
        img.tile = dsc->bg_image_tiled;
        nu_draw_image(layer, &img, &a);
    }
}

// A builder's task: the descriptor copied, its base taken from the rectangle.
static nu_draw_task_t *add_part(nu_layer_t *layer, const nu_area_t *area, nu_draw_task_type_t type,
                                const nu_draw_rect_dsc_t *rect, void *part, size_t size) {
    inherit_base(part, rect, size);
    return nu_draw_add_task_with_dsc(layer, area, type, part, size);
}

// A BORDER task: the border itself or the outline.
static void add_border(nu_layer_t *layer, const nu_draw_rect_dsc_t *rect, const nu_area_t *area, int32_t radius,
                       nu_color_t color, int32_t width, nu_opa_t opa, uint8_t side) {
    nu_draw_border_dsc_t b;
    nu_draw_border_dsc_init(&b);
    b.radius = radius;
    b.color = color;
    b.width = width;
    b.opa = opa;
    b.side = side;
    nu_draw_finalize_task_creation(layer, add_part(layer, area, NU_DRAW_TASK_TYPE_BORDER, rect, &b, sizeof b));
}

void nu_draw_rect(nu_layer_t *layer, const nu_draw_rect_dsc_t *dsc, const nu_area_t *coords) {
    // A shadow of width 1 with no positive spread and no offset is treated as absent. Opacities of
    // 2 or less count as invisible for this and the other parts.
    bool has_shadow = dsc->shadow_width != 0 && dsc->shadow_opa > 2 &&
                      (dsc->shadow_width != 1 || dsc->shadow_spread > 0 || dsc->shadow_offset_x != 0 ||
                       dsc->shadow_offset_y != 0);
    bool has_fill = dsc->bg_opa > 2;
    bool has_bg_img = dsc->bg_image_opa > 2 && dsc->bg_image_src != NULL;
    // With border_post set, this call queues no border.
    bool has_border = dsc->border_opa > 2 && dsc->border_width != 0 && !dsc->border_post;
    bool has_outline = dsc->outline_opa > 2 && dsc->outline_width != 0;
    // Tells the shadow whether the background hides what lies beneath it. One gradient stop below
    // 255 is enough to clear it, even when bg_opa is 255.
    bool bg_cover = dsc->bg_opa == 255;
    if (bg_cover && dsc->bg_grad.dir != NU_GRAD_DIR_NONE)
        for (int32_t i = 0; i < nu_grad_dsc_stop_count(&dsc->bg_grad); i++)
            if (dsc->bg_grad.stops[i].opa != 255) bg_cover = false;

    if (has_shadow) {
        nu_draw_box_shadow_dsc_t s;
        nu_draw_box_shadow_dsc_init(&s);
        s.radius = dsc->radius;
        s.color = dsc->shadow_color;
        s.width = dsc->shadow_width;
        s.spread = dsc->shadow_spread;
        s.ofs_x = dsc->shadow_offset_x;
        s.ofs_y = dsc->shadow_offset_y;
        s.opa = dsc->shadow_opa;
        s.bg_cover = bg_cover;
        nu_draw_task_t *t = add_part(layer, coords, NU_DRAW_TASK_TYPE_BOX_SHADOW, dsc, &s, sizeof s);
        // Only the real area grows; the task's own area stays the box. With width 10, spread 2 and
        // offset (3, 4), a box of 0 to 99 on both axes becomes -12 to 111, then -9 to 114 in x and
        // -8 to 115 in y. This has to be done before the task is finalized.
        nu_area_increase(&t->_real_area, dsc->shadow_spread, dsc->shadow_spread);
        nu_area_increase(&t->_real_area, dsc->shadow_width, dsc->shadow_width);
        nu_area_move(&t->_real_area, dsc->shadow_offset_x, dsc->shadow_offset_y);
        nu_draw_finalize_task_creation(layer, t);
    }
    if (has_fill) {
        nu_area_t area = *coords;
        // Under a rounded, nearly opaque border at least 2 pixels wide, the fill is pulled in by
        // one pixel on each bordered side, so its softened corners do not show around the outer
        // curve. Sides without a border keep their full extent. The test ignores border_post, so
        // the inset also applies when the border is not queued here.
        if (dsc->border_width > 1 && dsc->border_opa > 252 && dsc->radius != 0) {
            if (dsc->border_side & NU_BORDER_SIDE_BOTTOM) area.y2--;
            if (dsc->border_side & NU_BORDER_SIDE_TOP) area.y1++;
            if (dsc->border_side & NU_BORDER_SIDE_LEFT) area.x1++;
            if (dsc->border_side & NU_BORDER_SIDE_RIGHT) area.x2--;
        }
        nu_draw_fill_dsc_t f;
        nu_draw_fill_dsc_init(&f);
        f.radius = dsc->radius;
        f.color = dsc->bg_color;
        f.opa = dsc->bg_opa;
        f.grad = dsc->bg_grad;
        nu_draw_finalize_task_creation(layer, add_part(layer, &area, NU_DRAW_TASK_TYPE_FILL, dsc, &f, sizeof f));
    }
    if (has_bg_img) draw_rect_bg_image(layer, dsc, coords);
    if (has_border)
        add_border(layer, dsc, coords, dsc->radius, dsc->border_color, dsc->border_width, dsc->border_opa, dsc->border_side);
    if (has_outline) {
        nu_area_t area = *coords;
        // The outline lies outside the box, beyond the padding. Width 2 and pad 3 grow the area by
        // 5 per side and turn radius 8 into 13, so the curves stay parallel. NU_RADIUS_CIRCLE is
        // passed on unchanged so that it keeps its meaning.
        int32_t grow = dsc->outline_width + dsc->outline_pad;
        nu_area_increase(&area, grow, grow);
        add_border(layer, dsc, &area, dsc->radius == NU_RADIUS_CIRCLE ? NU_RADIUS_CIRCLE : dsc->radius + grow,
                   dsc->outline_color, dsc->outline_width, dsc->outline_opa, NU_BORDER_SIDE_FULL);
    }
}
