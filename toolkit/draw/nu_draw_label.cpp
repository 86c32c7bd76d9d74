// Label descriptors and queuing of LABEL tasks.
#include "toolkit/draw/nu_draw_label.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_text.h"

void nu_draw_label_dsc_init(nu_draw_label_dsc_t *dsc) {
    nu_memset(dsc, 0, sizeof *dsc);
    dsc->base.dsc_size = sizeof *dsc;
    dsc->font = nu_font_default();
    dsc->sel_start = NU_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = NU_DRAW_LABEL_NO_TXT_SEL;
    dsc->color = nu_color_black();
    dsc->sel_color = nu_color_black();
    dsc->sel_bg_color = nu_palette_main(NU_PALETTE_BLUE);
    dsc->opa = NU_OPA_COVER;
}

void nu_draw_glyph_dsc_init(nu_draw_glyph_dsc_t *dsc) { nu_memset(dsc, 0, sizeof *dsc); }

nu_draw_label_dsc_t *nu_draw_task_get_label_dsc(nu_draw_task_t *task) {
    return task->type == NU_DRAW_TASK_TYPE_LABEL ? static_cast<nu_draw_label_dsc_t *>(task->draw_dsc) : NULL;
}

void nu_draw_label(nu_layer_t *layer, const nu_draw_label_dsc_t *dsc, const nu_area_t *coords) {
    if (dsc->opa <= 2 || dsc->text == NULL || dsc->text[0] == '\0' || dsc->font == NULL) return;
    nu_draw_task_t *t = nu_draw_add_task_with_dsc(layer, coords, NU_DRAW_TASK_TYPE_LABEL, dsc, sizeof *dsc);
    nu_draw_label_dsc_t *copy = static_cast<nu_draw_label_dsc_t *>(t->draw_dsc);
    if (copy->text_local) copy->text = nu_strdup(copy->text);
    nu_draw_finalize_task_creation(layer, t);
}

// Valid code points that are never drawn and take no width.
bool nu_text_is_marker(uint32_t c) {
    if (c < 32) return true;
    if (c == 0x061C || c == 0x115F || c == 0x1160 || c == 0xFEFF || c == 0xF8FF) return true;
    if (c >= 0x180B && c <= 0x180E) return true;
    if (c >= 0x200B && c <= 0x200F) return true;
    if (c >= 0x2028 && c <= 0x202F) return true;
    if (c >= 0x205F && c <= 0x206F) return true;
    return false;
}
