// Style records: values keyed by one-byte property ids, constant styles,
// the table of built-in properties with their flags and defaults, custom
// property ids, transition descriptors and the setter family generated from
// the table.
#pragma once

#include "toolkit/core/nu_anim.h"
#include "toolkit/core/nu_math.h"

// Defines what a style is made of: an 8-byte value union, the record that maps one-byte ids to
// such values, and a property table from which ids, setters, flags and defaults are generated. The
// kind column of a row is pasted onto nu_style_kind_ and nu_style_mk_ to choose the C type and the
// packing of its value, so a new kind needs an entry in each family. Ids up to 140 belong to
// built-in properties and 141 to 254 to custom ones, while 0 and 255 are reserved. Code that
// changes a record goes through the functions in nu_style.cpp, which keep its block and count in
// step.
typedef union {
    int32_t num;
    const void *ptr;
    nu_color_t color;
} nu_style_value_t;
// The block arithmetic in nu_style.cpp writes 8 and 9 as plain numbers, so a union of another size
// would corrupt records. This also stops a build with pointers wider than 8 bytes.
static_assert(sizeof(nu_style_value_t) == 8);

// An ordinary record owns its heap block. A plain copy of the struct shares that block, so
// resetting both copies would free it twice.
typedef struct {
    // For an ordinary style this holds the values followed by the ids; for a constant one it
    // points to an array of nu_style_const_prop_t.
    void *values_and_props;
    // One bit for each four neighbouring ids, as a quick hint of what the record may hold. Ids 16
    // to 19, the four paddings, share bit 4. From 124 upward everything, custom ids included,
    // falls into bit 31.
    uint32_t has_group;
    // Counts up to 254; the value 255 marks a constant style and is no count.
    uint8_t prop_cnt;
} nu_style_t;

// The id is reached through a pointer for two reasons: a null pointer can end the array, and the
// id is read at lookup, so a constant table can refer to a variable that receives a custom id
// later.
typedef struct {
    const uint8_t *prop;
    nu_style_value_t value;
} nu_style_const_prop_t;
// Pins the entry to an 8-byte pointer followed directly by the 8-byte value.
static_assert(sizeof(nu_style_const_prop_t) == 16 && __builtin_offsetof(nu_style_const_prop_t, value) == 8);

// Not found is 0 and found is 1, so a result also works as a condition.
typedef enum {
    NU_STYLE_RES_NOT_FOUND = 0,
    NU_STYLE_RES_FOUND = 1,
} nu_style_res_t;

// Each flag is one bit, so a row can combine several. NU_STYLE_FLAG_ALL is the union of the six
// and must grow with a new flag; the byte that stores them has 0x40 and 0x80 free.
enum {
    NU_STYLE_FLAG_INHERIT = 0x01,
    NU_STYLE_FLAG_EXT_DRAW = 0x02,
    NU_STYLE_FLAG_LAYOUT = 0x04,
    NU_STYLE_FLAG_PARENT_LAYOUT = 0x08,
    NU_STYLE_FLAG_LAYER = 0x10,
    NU_STYLE_FLAG_TRANSFORM = 0x20,
    NU_STYLE_FLAG_ALL = 0x3F,
};

// Shares its number with NU_STYLE_PROP_ANY but means something else: this one is compared with a
// record's count, the other with an id.
#define NU_STYLE_CONST_MARK 255
#define NU_STYLE_PROP_INV 0
#define NU_STYLE_PROP_ANY 255
// Sizes the flag table and sets where custom ids begin. A built-in row above this number would
// write past that table and clash with the custom range, so the limit has to be raised first.
#define NU_STYLE_LAST_BUILT_IN 140

// One row per property: id, upper-case name, lower-case name, value kind,
// flags, default.
#define NU_STYLE_PROPS(ROW_) \
    ROW_(1, WIDTH, width, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(2, HEIGHT, height, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(3, LENGTH, length, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(4, MIN_WIDTH, min_width, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(5, MAX_WIDTH, max_width, I32, NU_STYLE_FLAG_LAYOUT, 0x1FFFFFFF) \
    ROW_(6, MIN_HEIGHT, min_height, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(7, MAX_HEIGHT, max_height, I32, NU_STYLE_FLAG_LAYOUT, 0x1FFFFFFF) \
    ROW_(8, X, x, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(9, Y, y, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(10, ALIGN, align, U8, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(12, RADIUS, radius, I32, 0, 0) \
    ROW_(16, PAD_TOP, pad_top, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(17, PAD_BOTTOM, pad_bottom, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(18, PAD_LEFT, pad_left, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(19, PAD_RIGHT, pad_right, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(20, PAD_ROW, pad_row, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(21, PAD_COLUMN, pad_column, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(22, LAYOUT, layout, U16, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(24, MARGIN_TOP, margin_top, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(25, MARGIN_BOTTOM, margin_bottom, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(26, MARGIN_LEFT, margin_left, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(27, MARGIN_RIGHT, margin_right, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(28, BG_COLOR, bg_color, COLOR, 0, 0xFFFFFF) \
    ROW_(29, BG_OPA, bg_opa, U8, 0, 0) \
    ROW_(32, BG_GRAD_DIR, bg_grad_dir, U8, 0, 0) \
    ROW_(33, BG_MAIN_STOP, bg_main_stop, I32, 0, 0) \
    ROW_(34, BG_GRAD_STOP, bg_grad_stop, I32, 0, 255) \
    ROW_(35, BG_GRAD_COLOR, bg_grad_color, COLOR, 0, 0) \
    ROW_(36, BG_MAIN_OPA, bg_main_opa, U8, 0, 255) \
    ROW_(37, BG_GRAD_OPA, bg_grad_opa, U8, 0, 255) \
    ROW_(38, BG_GRAD, bg_grad, PTR, 0, 0) \
    ROW_(39, BASE_DIR, base_dir, U8, NU_STYLE_FLAG_INHERIT|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(40, BG_IMAGE_SRC, bg_image_src, PTR, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(41, BG_IMAGE_OPA, bg_image_opa, U8, 0, 255) \
    ROW_(42, BG_IMAGE_RECOLOR, bg_image_recolor, COLOR, 0, 0) \
    ROW_(43, BG_IMAGE_RECOLOR_OPA, bg_image_recolor_opa, U8, 0, 0) \
    ROW_(44, BG_IMAGE_TILED, bg_image_tiled, BOOL, 0, 0) \
    ROW_(45, CLIP_CORNER, clip_corner, BOOL, 0, 0) \
    ROW_(48, BORDER_WIDTH, border_width, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(49, BORDER_COLOR, border_color, COLOR, 0, 0) \
    ROW_(50, BORDER_OPA, border_opa, U8, 0, 255) \
    ROW_(52, BORDER_SIDE, border_side, U8, 0, 15) \
    ROW_(53, BORDER_POST, border_post, BOOL, 0, 0) \
    ROW_(56, OUTLINE_WIDTH, outline_width, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(57, OUTLINE_COLOR, outline_color, COLOR, 0, 0) \
    ROW_(58, OUTLINE_OPA, outline_opa, U8, NU_STYLE_FLAG_EXT_DRAW, 255) \
    ROW_(59, OUTLINE_PAD, outline_pad, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(60, SHADOW_WIDTH, shadow_width, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(61, SHADOW_COLOR, shadow_color, COLOR, 0, 0) \
    ROW_(62, SHADOW_OPA, shadow_opa, U8, NU_STYLE_FLAG_EXT_DRAW, 255) \
    ROW_(64, SHADOW_OFFSET_X, shadow_offset_x, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(65, SHADOW_OFFSET_Y, shadow_offset_y, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(66, SHADOW_SPREAD, shadow_spread, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(68, IMAGE_OPA, image_opa, U8, 0, 255) \
    ROW_(69, IMAGE_RECOLOR, image_recolor, COLOR, 0, 0) \
    ROW_(70, IMAGE_RECOLOR_OPA, image_recolor_opa, U8, 0, 0) \
    ROW_(72, LINE_WIDTH, line_width, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(73, LINE_DASH_WIDTH, line_dash_width, I32, 0, 0) \
    ROW_(74, LINE_DASH_GAP, line_dash_gap, I32, 0, 0) \
    ROW_(75, LINE_ROUNDED, line_rounded, BOOL, 0, 0) \
    ROW_(76, LINE_COLOR, line_color, COLOR, 0, 0) \
    ROW_(77, LINE_OPA, line_opa, U8, 0, 255) \
    ROW_(80, ARC_WIDTH, arc_width, I32, NU_STYLE_FLAG_EXT_DRAW, 0) \
    ROW_(81, ARC_ROUNDED, arc_rounded, BOOL, 0, 0) \
    ROW_(82, ARC_COLOR, arc_color, COLOR, 0, 0) \
    ROW_(83, ARC_OPA, arc_opa, U8, 0, 255) \
    ROW_(84, ARC_IMAGE_SRC, arc_image_src, PTR, 0, 0) \
    ROW_(88, TEXT_COLOR, text_color, COLOR, NU_STYLE_FLAG_INHERIT, 0) \
    ROW_(89, TEXT_OPA, text_opa, U8, NU_STYLE_FLAG_INHERIT, 255) \
    ROW_(90, TEXT_FONT, text_font, PTR, NU_STYLE_FLAG_INHERIT|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(91, TEXT_LETTER_SPACE, text_letter_space, I32, NU_STYLE_FLAG_INHERIT|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(92, TEXT_LINE_SPACE, text_line_space, I32, NU_STYLE_FLAG_INHERIT|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(93, TEXT_DECOR, text_decor, U8, NU_STYLE_FLAG_INHERIT, 0) \
    ROW_(94, TEXT_ALIGN, text_align, U8, NU_STYLE_FLAG_INHERIT|NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(95, OPA, opa, U8, 0, 255) \
    ROW_(96, OPA_LAYERED, opa_layered, U8, NU_STYLE_FLAG_LAYER, 255) \
    ROW_(97, COLOR_FILTER_DSC, color_filter_dsc, PTR, NU_STYLE_FLAG_INHERIT, 0) \
    ROW_(98, COLOR_FILTER_OPA, color_filter_opa, U8, NU_STYLE_FLAG_INHERIT, 0) \
    ROW_(99, ANIM, anim, PTR, 0, 0) \
    ROW_(100, ANIM_DURATION, anim_duration, I32, 0, 0) \
    ROW_(102, TRANSITION, transition, PTR, 0, 0) \
    ROW_(103, BLEND_MODE, blend_mode, U8, NU_STYLE_FLAG_LAYER, 0) \
    ROW_(104, TRANSFORM_WIDTH, transform_width, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_TRANSFORM, 0) \
    ROW_(105, TRANSFORM_HEIGHT, transform_height, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_TRANSFORM, 0) \
    ROW_(106, TRANSLATE_X, translate_x, I32, NU_STYLE_FLAG_LAYOUT|NU_STYLE_FLAG_PARENT_LAYOUT, 0) \
    ROW_(107, TRANSLATE_Y, translate_y, I32, NU_STYLE_FLAG_LAYOUT|NU_STYLE_FLAG_PARENT_LAYOUT, 0) \
    ROW_(108, TRANSFORM_SCALE_X, transform_scale_x, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYER|NU_STYLE_FLAG_TRANSFORM, 256) \
    ROW_(109, TRANSFORM_SCALE_Y, transform_scale_y, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYER|NU_STYLE_FLAG_TRANSFORM, 256) \
    ROW_(110, TRANSFORM_ROTATION, transform_rotation, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYER|NU_STYLE_FLAG_TRANSFORM, 0) \
    ROW_(111, TRANSFORM_PIVOT_X, transform_pivot_x, I32, 0, 0) \
    ROW_(112, TRANSFORM_PIVOT_Y, transform_pivot_y, I32, 0, 0) \
    ROW_(113, TRANSFORM_SKEW_X, transform_skew_x, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYER|NU_STYLE_FLAG_TRANSFORM, 0) \
    ROW_(114, TRANSFORM_SKEW_Y, transform_skew_y, I32, NU_STYLE_FLAG_EXT_DRAW|NU_STYLE_FLAG_LAYER|NU_STYLE_FLAG_TRANSFORM, 0) \
    ROW_(115, BITMAP_MASK_SRC, bitmap_mask_src, PTR, NU_STYLE_FLAG_LAYER, 0) \
    ROW_(116, ROTARY_SENSITIVITY, rotary_sensitivity, I32, 0, 256) \
    ROW_(125, FLEX_FLOW, flex_flow, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(126, FLEX_MAIN_PLACE, flex_main_place, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(127, FLEX_CROSS_PLACE, flex_cross_place, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(128, FLEX_TRACK_PLACE, flex_track_place, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(129, FLEX_GROW, flex_grow, U8, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(130, GRID_COLUMN_ALIGN, grid_column_align, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(131, GRID_ROW_ALIGN, grid_row_align, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(132, GRID_ROW_DSC_ARRAY, grid_row_dsc_array, PTR, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(133, GRID_COLUMN_DSC_ARRAY, grid_column_dsc_array, PTR, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(134, GRID_CELL_COLUMN_POS, grid_cell_column_pos, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(135, GRID_CELL_COLUMN_SPAN, grid_cell_column_span, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(136, GRID_CELL_X_ALIGN, grid_cell_x_align, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(137, GRID_CELL_ROW_POS, grid_cell_row_pos, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(138, GRID_CELL_ROW_SPAN, grid_cell_row_span, I32, NU_STYLE_FLAG_LAYOUT, 0) \
    ROW_(139, GRID_CELL_Y_ALIGN, grid_cell_y_align, I32, NU_STYLE_FLAG_LAYOUT, 0)

// Turns each row into a constant, so row 16 yields NU_STYLE_PAD_TOP = 16. Ids in the table must be
// unique, because nu_style_prop_get_default also makes each one a case label.
typedef enum {
    // The trailing underscore is needed: NU_STYLE_PROP_INV is a macro, and the preprocessor would
    // replace the plain name with 0.
    NU_STYLE_PROP_INV_ = 0,
#define NU_STYLE_ENUM_(id, NAME, name, kind, flags, def) NU_STYLE_##NAME = id,
    NU_STYLE_PROPS(NU_STYLE_ENUM_)
#undef NU_STYLE_ENUM_
} nu_style_prop_t;

// C types and conversions of the value kinds.
typedef int32_t nu_style_kind_I32_t;
typedef uint8_t nu_style_kind_U8_t;
typedef uint16_t nu_style_kind_U16_t;
typedef nu_color_t nu_style_kind_COLOR_t;
typedef const void *nu_style_kind_PTR_t;
// Setters take a byte while the matching read type is bool, so a 2 that was set reads back as
// true.
typedef uint8_t nu_style_kind_BOOL_t;
// These read types equal the setter types above except for BOOL.
typedef int32_t nu_style_get_I32_t;
typedef uint8_t nu_style_get_U8_t;
typedef uint16_t nu_style_get_U16_t;
typedef nu_color_t nu_style_get_COLOR_t;
typedef const void *nu_style_get_PTR_t;
typedef bool nu_style_get_BOOL_t;

// Clears the full 8 bytes through the pointer before storing the 4-byte number. Otherwise leftover
// bytes would make nu_style_value_eq report two equal numbers as different.
static inline nu_style_value_t nu_style_value_num(int32_t n) {
    nu_style_value_t v;
    v.ptr = NULL;
    v.num = n;
    return v;
}
static inline nu_style_value_t nu_style_value_ptr(const void *p) {
    nu_style_value_t v;
    v.ptr = p;
    return v;
}
// Clears the union first for the same reason as nu_style_value_num, since a colour need not fill
// it.
static inline nu_style_value_t nu_style_value_color(nu_color_t c) {
    nu_style_value_t v;
    v.ptr = NULL;
    v.color = c;
    return v;
}
// Packing macros, chosen by pasting the kind of a row onto the prefix.
#define nu_style_mk_I32(x) nu_style_value_num(x)
// The cast keeps the low 8 bits, so 300 would be packed as 44.
#define nu_style_mk_U8(x) nu_style_value_num((uint8_t)(x))
#define nu_style_mk_U16(x) nu_style_value_num((uint16_t)(x))
#define nu_style_mk_BOOL(x) nu_style_value_num((uint8_t)(x))
#define nu_style_mk_COLOR(x) nu_style_value_color(x)
#define nu_style_mk_PTR(x) nu_style_value_ptr(x)
// Reading macros. A value must be read with the kind it was packed with, since the union does not
// record which member was stored.
#define nu_style_rd_I32(v) ((v).num)
#define nu_style_rd_U8(v) ((uint8_t)(v).num)
#define nu_style_rd_U16(v) ((uint16_t)(v).num)
#define nu_style_rd_BOOL(v) ((uint8_t)(v).num != 0)
#define nu_style_rd_COLOR(v) ((v).color)
#define nu_style_rd_PTR(v) ((v).ptr)

// Compares the whole union without knowing the kind, so it suits values made by the helpers above.
bool nu_style_value_eq(nu_style_value_t a, nu_style_value_t b);

// Holds plain pointers and frees nothing, so the property list and user data remain the caller's.
typedef struct {
    const uint8_t *props;
    void *user_data;
    nu_anim_path_cb_t path_xcb;
    uint32_t time;
    uint32_t delay;
} nu_style_transition_dsc_t;

// For new memory only; use nu_style_reset on a style that has been in use.
void nu_style_init(nu_style_t *style);
void nu_style_reset(nu_style_t *style);
// Adds the property or overwrites its value. Constant styles and the wildcard id are ignored
// silently, and so is a new property once the record holds 254.
void nu_style_set_prop(nu_style_t *style, uint8_t prop, nu_style_value_t value);
// Leaves value untouched when the property is missing; nu_style_prop_get_default then gives the
// fallback.
nu_style_res_t nu_style_get_prop(const nu_style_t *style, uint8_t prop, nu_style_value_t *value);
nu_style_res_t nu_style_get_prop_inlined(const nu_style_t *style, uint8_t prop, nu_style_value_t *value);
// Returns true only if the property was there; constant styles return false.
bool nu_style_remove_prop(nu_style_t *style, uint8_t prop);
bool nu_style_is_empty(const nu_style_t *style);
bool nu_style_is_const(const nu_style_t *style);
// Looks for NU_STYLE_FLAG_TRANSFORM, so scale, rotation and skew count, while the pivot and
// translate rows do not carry it.
bool nu_style_has_transform_prop(const nu_style_t *style);
// A null path_cb selects the linear path.
void nu_style_transition_dsc_init(nu_style_transition_dsc_t *dsc, const uint8_t *props, nu_anim_path_cb_t path_cb,
                                  uint32_t time, uint32_t delay, void *user_data);
// An id without a row gives the number 0.
nu_style_value_t nu_style_prop_get_default(uint8_t prop);
// The wildcard id answers with all flags, so a change to any property is treated as touching
// everything.
uint8_t nu_style_prop_get_flags(uint8_t prop);
bool nu_style_prop_has_flag(uint8_t prop, uint8_t flag);
// There is room for 114 custom ids, 141 to 254. Ids are not given back, so register each property
// once and check for a return of 0.
uint8_t nu_style_register_prop(uint8_t flags);
uint8_t nu_style_get_num_custom_props(void);
// Group bit of a property in has_group, and its id list and values.
static inline uint32_t nu_style_group_bit(uint8_t prop) { return 1u << (prop / 4 > 31 ? 31 : prop / 4); }
// Calls cb for every property id of the style (constant styles included).
void nu_style_for_each_prop(const nu_style_t *style, void (*cb)(uint8_t prop, void *ctx), void *ctx);

// Declares one typed setter for each row: row 29 becomes nu_style_set_bg_opa taking a uint8_t. The
// definitions come from the same table in nu_style.cpp, so the two cannot drift apart.
#define NU_STYLE_SETTER_DECL_(id, NAME, name, kind, flags, def) \
    void nu_style_set_##name(nu_style_t *style, nu_style_kind_##kind##_t value);
NU_STYLE_PROPS(NU_STYLE_SETTER_DECL_)
#undef NU_STYLE_SETTER_DECL_

void nu_style_set_pad_all(nu_style_t *style, int32_t value);
// The combined setters write separate properties, so each side can still be overridden or removed
// on its own afterwards.
void nu_style_set_pad_hor(nu_style_t *style, int32_t value);
void nu_style_set_pad_ver(nu_style_t *style, int32_t value);
void nu_style_set_pad_gap(nu_style_t *style, int32_t value);
// The table has no single scale property; this sets both axes, whose default is 256.
void nu_style_set_transform_scale(nu_style_t *style, int32_t value);
void nu_style_set_size(nu_style_t *style, int32_t width, int32_t height);
