// Span group: rich text made of spans, each a text with its own style
// (anything it leaves unset comes from the group), laid out one after
// another in lines with a first-line indent, an alignment, a line limit for
// the computed height, and clipping or an ellipsis on overflow.
#pragma once

#include "toolkit/core/nu_display.h"
#include "toolkit/core/nu_containers.h"

typedef enum {
    NU_SPAN_MODE_FIXED = 0,     // fixed size
    NU_SPAN_MODE_EXPAND = 1,    // one line; the group grows to fit
    NU_SPAN_MODE_BREAK = 2,     // fixed width; the height grows
} nu_span_mode_t;

typedef enum {
    NU_SPAN_OVERFLOW_CLIP = 0,
    NU_SPAN_OVERFLOW_ELLIPSIS = 1,
} nu_span_overflow_t;

typedef struct {
    char *txt;            // owned unless static_flag
    nu_obj_t *spangroup;  // the owning group
    nu_style_t style;     // the span's own style
    uint32_t static_flag : 1;
} nu_span_t;
static_assert(sizeof(nu_span_t) == 40, "span record layout");

typedef struct {
    nu_obj_t obj;
    int32_t lines;      // line limit of the computed height; -1: none
    int32_t indent;     // first-line indent: pixels or a percentage of the width
    int32_t cache_w;
    int32_t cache_h;
    nu_ll_t child_ll;   // the spans, in order
    uint32_t mode : 2;
    uint32_t overflow : 1;
    uint32_t refresh : 1;
} nu_spangroup_t;

extern const nu_obj_class_t nu_spangroup_class;

nu_obj_t *nu_spangroup_create(nu_obj_t *parent);
nu_span_t *nu_spangroup_new_span(nu_obj_t *obj);
void nu_spangroup_delete_span(nu_obj_t *obj, nu_span_t *span);
void nu_span_set_text(nu_span_t *span, const char *txt);
void nu_span_set_text_static(nu_span_t *span, const char *txt);
void nu_spangroup_set_align(nu_obj_t *obj, uint32_t align);
void nu_spangroup_set_overflow(nu_obj_t *obj, uint32_t overflow);
void nu_spangroup_set_indent(nu_obj_t *obj, int32_t indent);
void nu_spangroup_set_mode(nu_obj_t *obj, uint32_t mode);
void nu_spangroup_set_max_lines(nu_obj_t *obj, int32_t lines);
nu_span_t *nu_spangroup_get_child(const nu_obj_t *obj, int32_t id);
uint32_t nu_spangroup_get_span_count(const nu_obj_t *obj);
uint32_t nu_spangroup_get_align(const nu_obj_t *obj);
uint32_t nu_spangroup_get_overflow(const nu_obj_t *obj);
int32_t nu_spangroup_get_indent(const nu_obj_t *obj);
uint32_t nu_spangroup_get_mode(const nu_obj_t *obj);
int32_t nu_spangroup_get_max_lines(const nu_obj_t *obj);
int32_t nu_spangroup_get_max_line_height(nu_obj_t *obj);
uint32_t nu_spangroup_get_expand_width(nu_obj_t *obj, uint32_t max_width);
int32_t nu_spangroup_get_expand_height(nu_obj_t *obj, int32_t width);
void nu_spangroup_refr_mode(nu_obj_t *obj);
void nu_spangroup_refresh(nu_obj_t *obj);
bool nu_span_is_break_char(uint32_t letter);
