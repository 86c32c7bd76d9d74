// The software draw unit, the RGB565 byte swap and quarter-turn rotation.
#include "toolkit/draw/nu_draw_sw.h"
#include "toolkit/draw/nu_draw_sw_mask.h"
#include "toolkit/draw/nu_draw_rect.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include "toolkit/draw/nu_draw_image.h"
#include "core/nlr.h"

// Executors by task type, filled in as the shape modules register.
static nu_draw_sw_executor_t executor_for(int32_t type);

// The mask module is set up before the unit exists, so no dispatch can reach an executor without
// it. The unit is allocated at the size of the larger struct whose first member is the base, which
// is what lets dispatch cast the base pointer back.
void nu_draw_sw_init(void) {
    nu_draw_sw_mask_init();
    nu_draw_unit_software_t *u =
        static_cast<nu_draw_unit_software_t *>(nu_draw_create_unit(sizeof(nu_draw_unit_software_t)));
    u->base_unit.dispatch_cb = nu_draw_sw_unit_dispatch;
    u->base_unit.evaluate_cb = nu_draw_sw_unit_evaluate;
    u->base_unit.delete_cb = NULL;
    u->idx = 0;
}

void nu_draw_sw_deinit(void) { nu_draw_sw_mask_deinit(); }

int32_t nu_draw_sw_unit_evaluate(nu_draw_unit_t *unit, nu_draw_task_t *task) {
    (void)unit;
    if (task->type == NU_DRAW_TASK_TYPE_IMAGE || task->type == NU_DRAW_TASK_TYPE_LAYER) {
        // Skew, and bitmap masks over transformed or alpha-plane images, are
        // not drawn here: such tasks stay unclaimed.
        const nu_draw_image_dsc_t *d = static_cast<const nu_draw_image_dsc_t *>(task->draw_dsc);
        if (d->skew_x != 0 || d->skew_y != 0) return 0;
        bool transformed = d->rotation != 0 || d->scale_x != NU_SCALE_NONE || d->scale_y != NU_SCALE_NONE;
        if (d->bitmap_mask_src != NULL &&
            (transformed || d->header.cf == NU_COLOR_FORMAT_A8 || d->header.cf == NU_COLOR_FORMAT_RGB565A8))
            return 0;
    }
    // A lower score wins: a unit that has already bid below 100 keeps the task, and this one takes
    // it at 100 or above.
    if (task->preference_score >= 100) {
        task->preferred_draw_unit_id = NU_DRAW_SW_UNIT_ID;
        task->preference_score = 100;
    }
    return 0;
}

// An exception out of an executor leaves the unit idle and the task READY,
// so its layer still drains; masks the task held go back to their cache.
struct sw_unwind_t {
    // Must stay the first member, because sw_unwound casts the hook pointer straight back to the
    // enclosing struct.
    kl_unwind_hook_t hook;
    nu_draw_unit_software_t *unit;
};
static void sw_unwound(kl_unwind_hook_t *h) {
    nu_draw_unit_software_t *u = reinterpret_cast<sw_unwind_t *>(h)->unit;
    // READY rather than a retry: the task counts as finished even if it was drawn in part, so it
    // can't block the tasks that wait on it.
    if (u->task_act != NULL) u->task_act->state = NU_DRAW_TASK_STATE_READY;
    u->task_act = NULL;
    NU_STATE->draw_info.task_running = false;
    nu_draw_sw_mask_release_held();
}

// Runs at most one task to completion per call. Returns 0 while a task is active, -1 when no task
// is available or the layer has no buffer, and 1 after a task was handled.
int32_t nu_draw_sw_unit_dispatch(nu_draw_unit_t *unit, nu_layer_t *layer) {
    nu_draw_unit_software_t *u = reinterpret_cast<nu_draw_unit_software_t *>(unit);
    if (u->task_act != NULL) return 0;
    nu_draw_task_t *t = nu_draw_get_next_available_task(layer, NULL, NU_DRAW_SW_UNIT_ID);
    if (t == NULL) return -1;
    // The buffer is obtained before the task changes state, so a failed allocation leaves the task
    // as it was and a later dispatch can pick it again.
    if (nu_draw_layer_alloc_buf(layer) == NULL) return -1;
    t->state = NU_DRAW_TASK_STATE_IN_PROGRESS;
    unit->target_layer = layer;
    // Points into the task itself, so the clip is valid only as long as the task is; the blend
    // code reads it through the unit.
    unit->clip_area = &t->clip_area;
    u->task_act = t;
    nu_draw_sw_executor_t exec = executor_for(t->type);
    // A type without an executor skips the drawing but still becomes READY below, so it doesn't
    // hold up its layer.
    if (exec != NULL) {
        sw_unwind_t hook;
        hook.unit = u;
        kl_unwind_hook_push(&hook.hook, sw_unwound);
        exec(unit, t);
        // The hook lives in this block's stack frame and has to be unlinked before the block ends.
        kl_unwind_hook_pop(false);
    }
    u->task_act->state = NU_DRAW_TASK_STATE_READY;
    u->task_act = NULL;
    nu_draw_dispatch_request();
    return 1;
}

// n counts pixels, not bytes. Blocks of 16 pixels go first, then pairs, then one odd pixel: n = 19
// takes one block, one pair and the pixel at index 18.
void nu_draw_sw_rgb565_swap(void *buf, uint32_t n) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    auto swap_words = [](uint8_t *q, uint32_t words) {
        for (uint32_t i = 0; i < words; i++) {
            uint32_t w;
            nu_memcpy(&w, q + 4 * i, 4);
            // Swaps the bytes inside both halves at once: bytes 34 12 78 56 load as 0x56781234 and
            // become 0x78563412, stored as 12 34 56 78.
            w = ((w << 8) & 0xFF00FF00u) | ((w >> 8) & 0x00FF00FFu);
            nu_memcpy(q + 4 * i, &w, 4);
        }
    };
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) swap_words(p + 2 * i, 8);
    for (; i + 2 <= n; i += 2) swap_words(p + 2 * i, 1);
    if (i < n) {
        uint8_t t = p[2 * i];
        p[2 * i] = p[2 * i + 1];
        p[2 * i + 1] = t;
    }
}

template <int SIZE>
static void rotate_px(const uint8_t *src, uint8_t *dest, int32_t w, int32_t h, int32_t ss, int32_t ds, int rot) {
    // Whole-pixel strides for the 16- and 32-bit paths.
    if (SIZE != 3) {
        // Rounds down to a multiple of the pixel size: a stride of 103 bytes with 4-byte pixels
        // becomes 100.
        ss = ss / SIZE * SIZE;
        ds = ds / SIZE * SIZE;
    }
    // The 24-bit path turns the quarter turns the other way round.
    if (SIZE == 3 && rot != 2) rot = 4 - rot;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *s = src + y * ss;
        for (int32_t x = 0; x < w; x++, s += SIZE) {
            int32_t col, row;
            // With w = 3 and h = 2, the source pixel x = 2, y = 0 lands in column 1, row 2, so the
            // result is h wide and w high. Source and destination must not overlap, since pixels
            // not read yet would be overwritten.
            if (rot == 1) col = h - 1 - y, row = x;
            else if (rot == 2) col = w - 1 - x, row = h - 1 - y;
            else col = y, row = w - 1 - x;
            nu_memcpy(dest + row * ds + col * SIZE, s, SIZE);
        }
    }
}

void nu_draw_sw_rotate(const void *src, void *dest, int32_t w, int32_t h, int32_t src_stride, int32_t dest_stride,
                       nu_display_rotation_t rotation, nu_color_format_t cf) {
    int rot = (int)rotation;
    // Rotation 0 writes nothing at all; it does not copy the source to the destination.
    if (rot < 1 || rot > 3) return;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dest);
    switch (nu_color_format_get_bpp(cf)) {
    case 16: rotate_px<2>(s, d, w, h, src_stride, dest_stride, rot); break;
    case 24: rotate_px<3>(s, d, w, h, src_stride, dest_stride, rot); break;
    case 32: rotate_px<4>(s, d, w, h, src_stride, dest_stride, rot); break;
    default: break;
    }
}

// The exec functions cast draw_dsc without a check, so the pairing of task type and descriptor
// type in executor_for is what keeps the cast valid.
static void exec_fill(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_fill(u, static_cast<nu_draw_fill_dsc_t *>(t->draw_dsc), &t->area);
}
static void exec_border(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_border(u, static_cast<nu_draw_border_dsc_t *>(t->draw_dsc), &t->area);
}
static void exec_box_shadow(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_box_shadow(u, static_cast<nu_draw_box_shadow_dsc_t *>(t->draw_dsc), &t->area);
}

static void exec_label(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_label(u, static_cast<nu_draw_label_dsc_t *>(t->draw_dsc), &t->area);
}
static void exec_image(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_image(u, static_cast<nu_draw_image_dsc_t *>(t->draw_dsc), &t->area);
}
// Layers use the image descriptor type too, which is why the evaluate step can read both task
// types through one cast.
static void exec_layer(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_layer(u, static_cast<nu_draw_image_dsc_t *>(t->draw_dsc), &t->area);
}

// No area is passed on, because the end points in the descriptor place the line.
static void exec_line(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_line(u, static_cast<nu_draw_line_dsc_t *>(t->draw_dsc));
}
static void exec_arc(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_arc(u, static_cast<nu_draw_arc_dsc_t *>(t->draw_dsc), &t->area);
}
static void exec_triangle(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_triangle(u, static_cast<nu_draw_triangle_dsc_t *>(t->draw_dsc));
}
static void exec_mask_rect(nu_draw_unit_t *u, nu_draw_task_t *t) {
    nu_draw_unit_sw_mask_rect(u, static_cast<nu_draw_mask_rect_dsc_t *>(t->draw_dsc), &t->area);
}

// A new task type needs an entry here; without one dispatch marks the task READY with nothing
// drawn.
static nu_draw_sw_executor_t executor_for(int32_t type) {
    switch (type) {
    case NU_DRAW_TASK_TYPE_FILL: return exec_fill;
    case NU_DRAW_TASK_TYPE_BORDER: return exec_border;
    case NU_DRAW_TASK_TYPE_BOX_SHADOW: return exec_box_shadow;
    case NU_DRAW_TASK_TYPE_LABEL: return exec_label;
    case NU_DRAW_TASK_TYPE_IMAGE: return exec_image;
    case NU_DRAW_TASK_TYPE_LAYER: return exec_layer;
    case NU_DRAW_TASK_TYPE_LINE: return exec_line;
    case NU_DRAW_TASK_TYPE_ARC: return exec_arc;
    case NU_DRAW_TASK_TYPE_TRIANGLE: return exec_triangle;
    case NU_DRAW_TASK_TYPE_MASK_RECTANGLE: return exec_mask_rect;
    default: return NULL;
    }
}
