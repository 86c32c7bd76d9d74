// Style records, the property table and custom property ids.
#include "toolkit/core/nu_style.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_font.h"
#include <string.h>

// Keeps each style as one heap block, 8-byte values first and one-byte ids after them, searched
// linearly. A constant style uses the same record with a count of 255 and a pointer to an array
// that a null id pointer ends; setting and removing leave it alone. Macros expanded over the
// property table build the flag lookup, the defaults and the setters, which all end in
// nu_style_set_prop. Flags of custom ids live in the toolkit state record, so that record must
// exist before they are used.
struct flag_table_t {
    uint8_t f[NU_STYLE_LAST_BUILT_IN + 1];
};
// Runs at compile time, so the table is constant data. Ids without a row, such as 11, keep flags
// of 0.
static constexpr flag_table_t make_flag_table() {
    flag_table_t t = {};
#define FLAG_ROW_(id, NAME, name, kind, flags, def) t.f[id] = (flags);
    NU_STYLE_PROPS(FLAG_ROW_)
#undef FLAG_ROW_
    return t;
}
static constexpr flag_table_t builtin = make_flag_table();
#define builtin_flags builtin.f

// The pointer spans the whole union, so stray bytes above a number or colour would make equal
// values differ. The nu_style_value_ helpers clear them when a value is made.
bool nu_style_value_eq(nu_style_value_t a, nu_style_value_t b) {
    return a.ptr == b.ptr && a.num == b.num && nu_color_eq(a.color, b.color);
}

// A record's block: prop_cnt values, then prop_cnt ids.
static inline nu_style_value_t *values_of(const nu_style_t *s) {
    return static_cast<nu_style_value_t *>(s->values_and_props);
}
// The address depends on prop_cnt: with 3 properties the ids start at byte 24. Block and count
// must therefore change together.
static inline uint8_t *ids_of(const nu_style_t *s) {
    return static_cast<uint8_t *>(s->values_and_props) + s->prop_cnt * sizeof(nu_style_value_t);
}

// Frees nothing, so it is for a fresh record; one that already owns a block needs nu_style_reset.
void nu_style_init(nu_style_t *style) { memset(style, 0, sizeof *style); }

void nu_style_reset(nu_style_t *style) {
    NU_CHECK_NULL(style);
    // A constant style only borrows its array, so there is nothing to free. Afterwards it is an
    // empty ordinary style that can be set.
    if (!nu_style_is_const(style)) nu_free(style->values_and_props);
    memset(style, 0, sizeof *style);
}

bool nu_style_is_empty(const nu_style_t *style) { return style->prop_cnt == 0; }
bool nu_style_is_const(const nu_style_t *style) { return style->prop_cnt == NU_STYLE_CONST_MARK; }

void nu_style_set_prop(nu_style_t *style, uint8_t prop, nu_style_value_t value) {
    NU_CHECK_NULL(style);
    if (nu_style_is_const(style)) return;
    NU_CHECK(prop != NU_STYLE_PROP_INV, "style property 0 set");
    // The wildcard is no property; counting it would make the record look
    // constant.
    if (prop == NU_STYLE_PROP_ANY) return;
    // An id already present is overwritten in place, which keeps ids unique within a record.
    if (style->values_and_props != NULL) {
        uint8_t *ids = ids_of(style);
        for (int32_t i = style->prop_cnt - 1; i >= 0; i--) {
            if (ids[i] == prop) {
                values_of(style)[i] = value;
                return;
            }
        }
    }
    uint32_t n = style->prop_cnt;
    if (n == NU_STYLE_CONST_MARK - 1) return;    // full: one more would read as constant
    // Each property takes 9 bytes, 8 for the value and 1 for the id.
    uint8_t *block = static_cast<uint8_t *>(nu_realloc(style->values_and_props, (n + 1) * 9));
    // Ids move up to make room for one more value: going from 2 to 3 shifts them from byte 16 to
    // byte 24. This comes before the new value is written, which would land on the old ids. Source
    // and target overlap once n exceeds 8, hence memmove.
    memmove(block + (n + 1) * 8, block + n * 8, n);
    style->values_and_props = block;
    // The count is raised first because ids_of uses it to find where the ids now start.
    style->prop_cnt = (uint8_t)(n + 1);
    ids_of(style)[n] = prop;
    values_of(style)[n] = value;
    // Bits are only added here and removal does not clear them, so a set bit means the group may
    // be present.
    style->has_group |= nu_style_group_bit(prop);
}

// Where a record of its own (not a constant one) keeps the value of prop;
// null when it has none. For the object-style code.
nu_style_value_t *nu_style_value_slot(nu_style_t *style, uint8_t prop) {
    // The returned slot points into the block, so a later set, remove or reset of the style can
    // leave it dangling.
    if (nu_style_is_const(style) || style->values_and_props == NULL) return NULL;
    const uint8_t *ids = ids_of(style);
    for (uint32_t i = 0, n = style->prop_cnt; i < n; i++)
        if (ids[i] == prop) return &values_of(style)[i];
    return NULL;
}

// Writes value only when the property is found, so the caller can keep a fallback in it.
nu_style_res_t nu_style_get_prop(const nu_style_t *style, uint8_t prop, nu_style_value_t *value) {
    if (nu_style_is_const(style)) {
        const nu_style_const_prop_t *e = static_cast<const nu_style_const_prop_t *>(style->values_and_props);
        for (; e != NULL && e->prop != NULL; e++) {
            if (*e->prop == prop) {
                *value = e->value;
                return NU_STYLE_RES_FOUND;
            }
        }
        return NU_STYLE_RES_NOT_FOUND;
    }
    uint32_t n = style->prop_cnt;
    if (n == 0) return NU_STYLE_RES_NOT_FOUND;
    const uint8_t *ids = ids_of(style);
    for (uint32_t i = 0; i < n; i++) {
        if (ids[i] == prop) {
            *value = values_of(style)[i];
            return NU_STYLE_RES_FOUND;
        }
    }
    return NU_STYLE_RES_NOT_FOUND;
}

nu_style_res_t nu_style_get_prop_inlined(const nu_style_t *style, uint8_t prop, nu_style_value_t *value) {
    return nu_style_get_prop(style, prop, value);
}

// Builds a smaller block instead of shifting in place. With 3 properties and the middle one
// removed, entries 0 and 2 become 0 and 1, and the ids start at byte 16.
bool nu_style_remove_prop(nu_style_t *style, uint8_t prop) {
    if (nu_style_is_const(style) || style->prop_cnt == 0) return false;
    uint32_t n = style->prop_cnt;
    const uint8_t *ids = ids_of(style);
    uint32_t at = 0;
    while (at < n && ids[at] != prop) at++;
    if (at == n) return false;
    uint8_t *block = static_cast<uint8_t *>(nu_malloc((n - 1) * 9));
    nu_style_value_t *nv = reinterpret_cast<nu_style_value_t *>(block);
    uint8_t *nids = block + (n - 1) * 8;
    for (uint32_t i = 0, j = 0; i < n; i++) {
        if (i == at) continue;
        nv[j] = values_of(style)[i];
        nids[j++] = ids[i];
    }
    // The old block is freed only after the copy, since both values and ids are read from it.
    nu_free(style->values_and_props);
    style->values_and_props = block;
    style->prop_cnt = (uint8_t)(n - 1);
    return true;
}

void nu_style_for_each_prop(const nu_style_t *style, void (*cb)(uint8_t prop, void *ctx), void *ctx) {
    if (nu_style_is_const(style)) {
        const nu_style_const_prop_t *e = static_cast<const nu_style_const_prop_t *>(style->values_and_props);
        for (; e != NULL && e->prop != NULL; e++) cb(*e->prop, ctx);
        return;
    }
    // Count and id address are read afresh at each step. A callback that removes the current
    // property would make the walk skip the one that slides into its place.
    for (uint32_t i = 0; i < style->prop_cnt; i++) cb(ids_of(style)[i], ctx);
}

// The flag is only ever raised, so the result is true if at least one property matches.
static void transform_probe(uint8_t prop, void *ctx) {
    if (nu_style_prop_has_flag(prop, NU_STYLE_FLAG_TRANSFORM)) *static_cast<bool *>(ctx) = true;
}

bool nu_style_has_transform_prop(const nu_style_t *style) {
    bool found = false;
    nu_style_for_each_prop(style, transform_probe, &found);
    return found;
}

void nu_style_transition_dsc_init(nu_style_transition_dsc_t *dsc, const uint8_t *props, nu_anim_path_cb_t path_cb,
                                  uint32_t time, uint32_t delay, void *user_data) {
    NU_CHECK_NULL(dsc);
    memset(dsc, 0, sizeof *dsc);
    // The list is kept by pointer, so it must outlive the descriptor.
    dsc->props = props;
    dsc->path_xcb = path_cb != NULL ? path_cb : nu_anim_path_linear;
    dsc->time = time;
    dsc->delay = delay;
    dsc->user_data = user_data;
}

nu_style_value_t nu_style_prop_get_default(uint8_t prop) {
    // The font's row holds 0, which would give a null pointer, so its address is supplied here
    // before the table is consulted.
    if (prop == NU_STYLE_TEXT_FONT) return nu_style_value_ptr(&nu_font_montserrat_14);
    switch (prop) {
#define DEFAULT_ROW_(id, NAME, name, kind, flags, def) \
    case id: return nu_style_mk_##kind(nu_style_default_##kind(def));
#define nu_style_default_I32(d) (d)
#define nu_style_default_U8(d) (d)
#define nu_style_default_U16(d) (d)
#define nu_style_default_BOOL(d) (d)
#define nu_style_default_COLOR(d) nu_color_hex(d)
#define nu_style_default_PTR(d) ((const void *)(uintptr_t)(d))
        NU_STYLE_PROPS(DEFAULT_ROW_)
#undef DEFAULT_ROW_
    default: return nu_style_value_num(0);
    }
}

uint8_t nu_style_prop_get_flags(uint8_t prop) {
    if (prop == NU_STYLE_PROP_ANY) return NU_STYLE_FLAG_ALL;
    if (prop <= NU_STYLE_LAST_BUILT_IN) return builtin_flags[prop];
    nu_toolkit_state_t *st = NU_STATE;
    // Custom ids follow the built-in range directly: 141 is index 0.
    uint32_t index = prop - NU_STYLE_LAST_BUILT_IN - 1u;
    if (st->style_custom_prop_flags == NULL || index >= st->style_custom_table_size) return 0;
    return st->style_custom_prop_flags[index];
}

bool nu_style_prop_has_flag(uint8_t prop, uint8_t flag) { return (nu_style_prop_get_flags(prop) & flag) != 0; }

// Returns the new id, or 0, the invalid id, when none is left.
uint8_t nu_style_register_prop(uint8_t flags) {
    nu_toolkit_state_t *st = NU_STATE;
    if (st->style_custom_prop_flags == NULL) {
        st->style_custom_table_size = 0;
        // Starting at 140 makes the first registered id 141.
        st->style_last_custom_prop_id = NU_STYLE_LAST_BUILT_IN;
    }
    // Ids end at 254: 255 is the wildcard.
    if (st->style_last_custom_prop_id >= NU_STYLE_PROP_ANY - 1) return 0;
    uint32_t needed = st->style_last_custom_prop_id - (NU_STYLE_LAST_BUILT_IN - 1);
    if (st->style_custom_table_size < needed) {
        // Rounded up to a multiple of 32, so 1 becomes 32 and 33 becomes 64, and the table grows
        // only once in 32 registrations.
        uint32_t size = (needed + 31) & ~31u;
        st->style_custom_prop_flags = static_cast<uint8_t *>(nu_realloc(st->style_custom_prop_flags, size));
        st->style_custom_table_size = size;
    }
    // Uses the id before it is incremented: 140 gives index 0, the slot where
    // nu_style_prop_get_flags looks for 141.
    st->style_custom_prop_flags[st->style_last_custom_prop_id - NU_STYLE_LAST_BUILT_IN] = flags;
    return (uint8_t)++st->style_last_custom_prop_id;
}

uint8_t nu_style_get_num_custom_props(void) {
    return (uint8_t)(NU_STATE->style_last_custom_prop_id - NU_STYLE_LAST_BUILT_IN);
}

#define SETTER_ROW_(id, NAME, name, kind, flags, def)                               \
    void nu_style_set_##name(nu_style_t *style, nu_style_kind_##kind##_t value) { \
        nu_style_set_prop(style, id, nu_style_mk_##kind(value));                  \
    }
NU_STYLE_PROPS(SETTER_ROW_)
#undef SETTER_ROW_

void nu_style_set_pad_all(nu_style_t *style, int32_t v) {
    nu_style_set_pad_left(style, v);
    nu_style_set_pad_right(style, v);
    nu_style_set_pad_top(style, v);
    nu_style_set_pad_bottom(style, v);
}
void nu_style_set_pad_hor(nu_style_t *style, int32_t v) {
    nu_style_set_pad_left(style, v);
    nu_style_set_pad_right(style, v);
}
void nu_style_set_pad_ver(nu_style_t *style, int32_t v) {
    nu_style_set_pad_top(style, v);
    nu_style_set_pad_bottom(style, v);
}
void nu_style_set_pad_gap(nu_style_t *style, int32_t v) {
    nu_style_set_pad_row(style, v);
    nu_style_set_pad_column(style, v);
}
void nu_style_set_transform_scale(nu_style_t *style, int32_t v) {
    nu_style_set_transform_scale_x(style, v);
    nu_style_set_transform_scale_y(style, v);
}
void nu_style_set_size(nu_style_t *style, int32_t w, int32_t h) {
    nu_style_set_width(style, w);
    nu_style_set_height(style, h);
}
