// Span group: the span list, the line builder shared by drawing and by the
// computed height, letter-by-letter drawing with decorations and the
// ellipsis, and the size modes.
#include "toolkit/widgets/nu_spangroup.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_services.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_text.h"
#include "toolkit/draw/nu_draw_label.h"
#include "toolkit/draw/nu_draw_shapes.h"
#include <string.h>

// One piece of one span on the line being built.
typedef struct {
    nu_span_t *span;
    // Points into the span's own text and is not terminated at the piece's end; the byte at
    // txt[bytes] tells whether the span continues after this line.
    const char *txt;
    const nu_font_t *font;
    // Counts a closing newline too, which drawing then skips.
    uint32_t bytes;
    int32_t txt_w;
    int32_t line_h;     // the font's line height plus the group's line space
    int32_t letter_space;
} nu_span_snippet_t;
// Three pointers and four 32-bit fields make 24 + 16 = 40 bytes, so this holds with 8-byte
// pointers.
static_assert(sizeof(nu_span_snippet_t) == 40, "span snippet layout");

// Pieces beyond this number still use up text and width on their line but are not stored, and so
// not drawn.
#define NU_SPAN_SNIPPET_STACK_SIZE 64
typedef struct {
    nu_span_snippet_t stack[NU_SPAN_SNIPPET_STACK_SIZE];
    uint32_t index;
} nu_span_stack_t;
// 64 pieces of 40 bytes plus the index make 2564, padded to 2568 for pointer alignment.
static_assert(sizeof(nu_span_stack_t) == 2568, "span stack layout");

static void spangroup_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void spangroup_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void spangroup_event(const nu_obj_class_t *, nu_event_t *e);

// Content size in both directions is the default, which fits the expand mode the constructor sets.
const nu_obj_class_t nu_spangroup_class = {&nu_obj_class, spangroup_constructor, spangroup_destructor,
                                           spangroup_event, NULL, "span", NU_SIZE_CONTENT, NU_SIZE_CONTENT,
                                           NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                           sizeof(nu_spangroup_t), 0};

static nu_spangroup_t *grp(const nu_obj_t *obj) {
    return reinterpret_cast<nu_spangroup_t *>(const_cast<nu_obj_t *>(obj));
}

// The line builder's pieces live in one block referenced from the state
// record, shared by every group (lines are built one at a time).
void nu_span_stack_init(void) { NU_STATE->span_stack = nu_malloc_zeroed(sizeof(nu_span_stack_t)); }
void nu_span_stack_deinit(void) {
    nu_free(NU_STATE->span_stack);
    // Clearing the pointer makes a later use stop at the check in snippets instead of reading a
    // freed block.
    NU_STATE->span_stack = NULL;
}
static nu_span_stack_t *snippets(void) {
    nu_span_stack_t *s = static_cast<nu_span_stack_t *>(NU_STATE->span_stack);
    NU_CHECK(s != NULL, "span stack is not initialised");
    return s;
}

bool nu_span_is_break_char(uint32_t letter) {
    // These are all single-byte characters, so a letter outside ASCII never matches. The
    // terminator is not matched either; ends_word adds it.
    static const char breaks[] = " ,.;:-_)]}";
    for (const char *p = breaks; *p != 0; p++)
        if (letter == (uint32_t)(uint8_t)*p) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Span styles: the span's own value, else the group's main one

static nu_style_value_t span_prop(const nu_span_t *span, uint8_t prop) {
    nu_style_value_t v;
    if (nu_style_get_prop(&span->style, prop, &v) == NU_STYLE_RES_FOUND) return v;
    // The fallback reads the group through the span, so a span that was released, and has no
    // group, must not get here.
    return nu_obj_get_style_prop(span->spangroup, NU_PART_MAIN, prop);
}
static const nu_font_t *span_font(const nu_span_t *span) {
    return static_cast<const nu_font_t *>(span_prop(span, NU_STYLE_TEXT_FONT).ptr);
}
static int32_t span_letter_space(const nu_span_t *span) { return span_prop(span, NU_STYLE_TEXT_LETTER_SPACE).num; }
// Line space comes from the group alone; a span's own setting for it is not looked at.
static int32_t line_space(const nu_obj_t *obj) { return nu_obj_get_style_text_line_space(obj, NU_PART_MAIN); }
static int32_t span_line_height(const nu_span_t *span) {
    return nu_font_get_line_height(span_font(span)) + line_space(span->spangroup);
}
// Lets the measuring and line code dereference the text without testing for NULL.
static const char *span_text(const nu_span_t *span) { return span->txt != NULL ? span->txt : ""; }

// ---------------------------------------------------------------------------
// The span list

nu_obj_t *nu_spangroup_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_spangroup_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

void nu_spangroup_refresh(nu_obj_t *obj) {
    // The flag is set before the size refresh, because get_self_size looks at it to decide whether
    // its cached size still holds.
    grp(obj)->refresh = 1;
    nu_obj_invalidate(obj);
    nu_obj_refresh_self_size(obj);
}

nu_span_t *nu_spangroup_new_span(nu_obj_t *obj) {
    if (obj == NULL) return NULL;
    nu_span_t *span = static_cast<nu_span_t *>(nu_ll_push_back(&grp(obj)->child_ll));
    NU_CHECK(span != NULL, "span allocation failed");
    memset(span, 0, sizeof *span);
    nu_style_init(&span->style);
    // A new span points at a literal, and the static flag keeps span_free_text from freeing it.
    span->txt = const_cast<char *>("");
    span->static_flag = 1;
    // Must be set before the refresh below, since measuring looks up missing styles through this
    // link.
    span->spangroup = obj;
    nu_spangroup_refresh(obj);
    return span;
}

static void span_free_text(nu_span_t *span) {
    // Only text copied by nu_span_set_text belongs to the span; static text stays with the caller.
    if (!span->static_flag && span->txt != NULL) nu_free(span->txt);
    span->txt = NULL;
}

// A span leaves its group emptied and detached; its block is left to the
// collector, so a reference a script still holds reaches a harmless span
// that belongs to no group.
static void span_release(nu_spangroup_t *g, nu_span_t *span) {
    nu_ll_unlink(&g->child_ll, span);
    span_free_text(span);
    span->static_flag = 0;
    nu_style_reset(&span->style);
    // From here on the span counts as detached: deleting it again does nothing, and setting its
    // text stores the text without refreshing a group.
    span->spangroup = NULL;
}

void nu_spangroup_delete_span(nu_obj_t *obj, nu_span_t *span) {
    // Comparing the group also turns away spans of another group and spans already released, whose
    // link is NULL.
    if (obj == NULL || span == NULL || span->spangroup != obj) return;
    span_release(grp(obj), span);
    nu_spangroup_refresh(obj);
}

void nu_span_set_text(nu_span_t *span, const char *txt) {
    if (span == NULL || txt == NULL) return;
    // The copy is made before the old text goes: txt may point into it.
    size_t n = strlen(txt) + 1;
    char *copy = static_cast<char *>(nu_malloc(n));
    NU_CHECK(copy != NULL, "span text allocation failed");
    memcpy(copy, txt, n);
    span_free_text(span);
    span->txt = copy;
    span->static_flag = 0;
    if (span->spangroup != NULL) nu_spangroup_refresh(span->spangroup);
}

void nu_span_set_text_static(nu_span_t *span, const char *txt) {
    if (span == NULL || txt == NULL) return;
    // When the caller passes the pointer the span already holds, freeing it would leave the span
    // with dead text. After this call the span no longer frees that block.
    if (txt != span->txt) span_free_text(span);
    // Only the pointer is kept, so the text must live as long as the span shows it, and editing it
    // in place needs a call to nu_spangroup_refresh.
    span->txt = const_cast<char *>(txt);
    span->static_flag = 1;
    if (span->spangroup != NULL) nu_spangroup_refresh(span->spangroup);
}

nu_span_t *nu_spangroup_get_child(const nu_obj_t *obj, int32_t id) {
    NU_CHECK_NULL(obj);
    const nu_ll_t *ll = &grp(obj)->child_ll;
    bool back = id < 0;
    // Negative ids count from the end: -1 is the last span with 0 steps, -3 takes 2 steps back.
    // Adding 1 before negating avoids overflow for the smallest integer. Walking off the list
    // answers NULL.
    int32_t steps = back ? -(id + 1) : id;
    void *node = back ? nu_ll_last(ll) : nu_ll_first(ll);
    while (node != NULL && steps-- > 0) node = back ? nu_ll_prev(ll, node) : nu_ll_next(ll, node);
    return static_cast<nu_span_t *>(node);
}

uint32_t nu_spangroup_get_span_count(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return nu_ll_count(&grp(obj)->child_ll);
}

// ---------------------------------------------------------------------------
// Settings

void nu_spangroup_set_align(nu_obj_t *obj, uint32_t align) { nu_obj_set_style_text_align(obj, (uint8_t)align, 0); }
uint32_t nu_spangroup_get_align(const nu_obj_t *obj) { return nu_obj_get_style_text_align(obj, NU_PART_MAIN); }

void nu_spangroup_set_overflow(nu_obj_t *obj, uint32_t overflow) {
    NU_CHECK_NULL(obj);
    nu_spangroup_t *g = grp(obj);
    // Unknown values are ignored. The setting affects only how the last line is drawn, so a redraw
    // is enough and no size is measured again.
    if (overflow > NU_SPAN_OVERFLOW_ELLIPSIS || g->overflow == overflow) return;
    g->overflow = overflow;
    nu_obj_invalidate(obj);
}
uint32_t nu_spangroup_get_overflow(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return grp(obj)->overflow;
}

void nu_spangroup_set_indent(nu_obj_t *obj, int32_t indent) {
    NU_CHECK_NULL(obj);
    if (grp(obj)->indent == indent) return;
    grp(obj)->indent = indent;
    nu_spangroup_refresh(obj);
}
int32_t nu_spangroup_get_indent(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return grp(obj)->indent;
}

void nu_spangroup_set_mode(nu_obj_t *obj, uint32_t mode) {
    NU_CHECK_NULL(obj);
    if (mode > NU_SPAN_MODE_BREAK) return;
    grp(obj)->mode = mode;
    // Runs even when the mode is unchanged, so setting the same mode again reapplies its width and
    // height rules.
    nu_spangroup_refr_mode(obj);
}
uint32_t nu_spangroup_get_mode(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return grp(obj)->mode;
}

void nu_spangroup_set_max_lines(nu_obj_t *obj, int32_t lines) {
    NU_CHECK_NULL(obj);
    // A negative number means no limit. The limit enters only the computed height; drawing stops
    // by the content area instead.
    grp(obj)->lines = lines;
    nu_spangroup_refr_mode(obj);
}
int32_t nu_spangroup_get_max_lines(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return grp(obj)->lines;
}

// The indent in pixels for a line width w.
static int32_t convert_indent(const nu_obj_t *obj, int32_t w) {
    int32_t indent = grp(obj)->indent;
    if (!nu_coord_is_pct(indent)) return indent;
    // In expand mode the width itself comes from the text, so a share of it has no base yet.
    // nu_spangroup_get_expand_width likewise counts such an indent as 0.
    if (grp(obj)->mode == NU_SPAN_MODE_EXPAND) return 0;
    return nu_pct_to_px(indent, w);
}

// ---------------------------------------------------------------------------
// Measures

int32_t nu_spangroup_get_max_line_height(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    int32_t h = 0;
    nu_ll_t *ll = &grp(obj)->child_ll;
    for (nu_span_t *s = static_cast<nu_span_t *>(nu_ll_first(ll)); s != NULL;
         s = static_cast<nu_span_t *>(nu_ll_next(ll, s))) {
        // Plain font height without line space, because expand mode lays out a single line with
        // nothing below it.
        int32_t lh = nu_font_get_line_height(span_font(s));
        if (lh > h) h = lh;
    }
    return h;
}

uint32_t nu_spangroup_get_expand_width(nu_obj_t *obj, uint32_t max_width) {
    NU_CHECK_NULL(obj);
    nu_ll_t *ll = &grp(obj)->child_ll;
    if (nu_ll_empty(ll)) return 0;
    int32_t indent = grp(obj)->indent;
    // The sum is kept in 64 bits so that long texts cannot overflow it before the comparison with
    // max_width.
    int64_t width = nu_coord_is_pct(indent) ? 0 : indent;
    int32_t ls = 0;
    for (nu_span_t *s = static_cast<nu_span_t *>(nu_ll_first(ll)); s != NULL;
         s = static_cast<nu_span_t *>(nu_ll_next(ll, s))) {
        const nu_font_t *font = span_font(s);
        ls = span_letter_space(s);
        const char *t = span_text(s);
        uint32_t i = 0, letter = 0, next = 0;
        nu_text_read_letter_pair(t, &letter, &next, &i);
        while (letter != 0) {
            // Each letter adds its width and a letter space, and the surplus last space is taken
            // off at the end: three letters of 8 with spacing 2 give 30 - 2 = 28.
            width += nu_font_get_glyph_width(font, letter, next) + ls;
            // A max_width of 0 means no limit; otherwise measuring stops as soon as the limit is
            // reached.
            if (max_width > 0 && width >= (int64_t)max_width) return max_width;
            nu_text_read_letter_pair(t, &letter, &next, &i);
        }
    }
    width -= ls;
    return width < 0 ? 0 : (uint32_t)width;
}

// ---------------------------------------------------------------------------
// Line building

typedef struct {
    nu_spangroup_t *g;
    nu_span_t *span;       // the span being laid out; NULL at the end
    // Stays valid only while the span's text is unchanged, since it points into that text.
    const char *pos;       // where its rest starts
    // Keeps style lookups to one per span, even when the span wraps over many lines.
    bool fresh;            // at the start of the span: its metrics are read
    const nu_font_t *font;
    int32_t letter_space;
    int32_t line_h;
} cursor_t;

typedef struct {
    int32_t max_h;         // the tallest piece's line height
    // Taken together with max_h from the same piece; draw_main uses it to put all pieces on one
    // base line.
    int32_t max_base;      // that piece's font base line
} line_t;

static void cursor_start(cursor_t *c, nu_spangroup_t *g) {
    c->g = g;
    c->span = static_cast<nu_span_t *>(nu_ll_first(&g->child_ll));
    c->pos = c->span != NULL ? span_text(c->span) : NULL;
    c->fresh = true;
}

static void cursor_next_span(cursor_t *c) {
    c->span = static_cast<nu_span_t *>(nu_ll_next(&c->g->child_ll, c->span));
    c->pos = c->span != NULL ? span_text(c->span) : NULL;
    c->fresh = true;
}

// Whether a letter ends a word: a line may break after it.
static bool ends_word(uint32_t letter) {
    // The terminator counts as a word end, so a span's last word is never held to run on into the
    // next span.
    return letter == 0 || letter == '\n' || letter == '\r' || nu_span_is_break_char(letter);
}

// Builds one line of width w whose room is m from the cursor on, leaving
// the pieces in the span stack. Answers false when no text is left.
static bool build_line(cursor_t *c, int32_t m, line_t *line) {
    nu_span_stack_t *st = snippets();
    // Each call overwrites the pieces of the line before, so a caller that needs them longer has
    // to copy them.
    st->index = 0;
    line->max_h = 0;
    line->max_base = 0;
    bool any = false;
    while (c->span != NULL) {
        if (c->fresh) {
            c->font = span_font(c->span);
            c->letter_space = span_letter_space(c->span);
            c->line_h = nu_font_get_line_height(c->font) + line_space(&c->g->obj);
            c->fresh = false;
        }
        if (*c->pos == 0) {
            // Empty spans leave no piece, so a group holding only such spans yields no line at
            // all.
            cursor_next_span(c);
            continue;
        }
        int32_t u = 0;
        uint32_t len = nu_text_find_line_end(c->pos, c->font, c->letter_space, m, &u, NU_TEXT_FLAG_NONE);
        bool ends_nl = len > 0 && (c->pos[len - 1] == '\n' || c->pos[len - 1] == '\r');
        // The line is full when the rest of the span did not fit, when it reached the whole room
        // exactly, or when a newline closed it. With room 100 and a whole rest 40 wide it is not
        // full, and the next span joins the same line.
        bool filled = !(c->pos[len] == 0 && u < m) || ends_nl;
        // These tests apply only after the first piece. A word wider than the whole line must be
        // accepted as first piece, or it would be put off to the next line again and again.
        if (filled && any) {
            if (u > m) break;
            // The cut is examined on both sides: "hel" before "lo" has a word letter on each side,
            // so the piece is left for the next line, while "one " before "two" ends in a space
            // and stays. An empty piece counts as ending in a word letter.
            uint32_t last = len > 0 ? (uint8_t)c->pos[len - 1] : 'x';
            uint32_t after = (uint8_t)c->pos[len];
            if (!ends_word(last) && !ends_word(after)) break;   // a word would be cut
        }
        if (st->index < NU_SPAN_SNIPPET_STACK_SIZE) {
            nu_span_snippet_t *sn = &st->stack[st->index++];
            sn->span = c->span;
            sn->txt = c->pos;
            sn->font = c->font;
            sn->bytes = len;
            sn->txt_w = u;
            sn->line_h = c->line_h;
            sn->letter_space = c->letter_space;
        }
        any = true;
        // The cursor moves only for an accepted piece; after a break above, the next line starts
        // with the rejected text.
        c->pos += len;
        // Strictly greater, so among equally tall pieces the first one sets the base line.
        if (c->line_h > line->max_h) {
            line->max_h = c->line_h;
            line->max_base = c->font->base_line;
        }
        // The letter space separates this piece from the next one, so it uses up room as well.
        m -= u + c->letter_space;
        if (filled || m <= 0) break;
    }
    return any;
}

int32_t nu_spangroup_get_expand_height(nu_obj_t *obj, int32_t width) {
    NU_CHECK_NULL(obj);
    nu_spangroup_t *g = grp(obj);
    if (nu_ll_empty(&g->child_ll) || width <= 0) return 0;
    cursor_t c;
    cursor_start(&c, g);
    int32_t h = 0, n = 0;
    // Only the first line gives up room for the indent; the later ones get the full width.
    int32_t m = width - convert_indent(obj, width);
    line_t line;
    while ((g->lines < 0 || n < g->lines) && build_line(&c, m, &line)) {
        h += line.max_h;
        n++;
        m = width;
    }
    // Every line height includes the line space below it, and the last line needs none: two lines
    // of 20 with space 4 give 48 - 4 = 44.
    return h - line_space(obj);
}

// ---------------------------------------------------------------------------
// Drawing

static void draw_decor(nu_layer_t *layer, const nu_span_snippet_t *sn, uint8_t decor, nu_color_t color,
                       nu_opa_t opa, int32_t x1, int32_t x2, int32_t y, int32_t ls) {
    nu_draw_line_dsc_t d;
    nu_draw_line_dsc_init(&d);
    d.color = color;
    d.opa = opa;
    // A font that gives no thickness still gets a visible line of 1 pixel.
    d.width = sn->font->underline_thickness > 0 ? sn->font->underline_thickness : 1;
    d.p1.x = x1;
    d.p2.x = x2;
    if (decor & NU_TEXT_DECOR_STRIKETHROUGH) {
        // Taking the line space off leaves the bare font height: with 20 and a thickness of 2 the
        // line lies at y + 10 + 1.
        d.p1.y = d.p2.y = y + ((sn->line_h - ls) >> 1) + (d.width >> 1);
        nu_draw_line(layer, &d);
    }
    if (decor & NU_TEXT_DECOR_UNDERLINE) {
        // Height less base_line gives the base line, and a negative underline position moves the
        // line below it: height 20, base 4 and position -2 give y + 18.
        d.p1.y = d.p2.y = y + sn->line_h - ls - sn->font->base_line - sn->font->underline_position;
        nu_draw_line(layer, &d);
    }
}

// Draws one piece from x; answers the x after it. An ellipsis line puts
// three dots in place of the first letter that would pass `limit` and then
// stops (*done).
static int32_t draw_piece(nu_layer_t *layer, nu_obj_t *obj, const nu_span_snippet_t *sn, int32_t x, int32_t y,
                          const nu_area_t *clip, bool ellipsis, int32_t limit, bool *done) {
    nu_draw_label_dsc_t d;
    nu_draw_label_dsc_init(&d);
    d.font = sn->font;
    d.color = span_prop(sn->span, NU_STYLE_TEXT_COLOR).color;
    d.opa = (nu_opa_t)span_prop(sn->span, NU_STYLE_TEXT_OPA).num;
    d.blend_mode = (uint8_t)span_prop(sn->span, NU_STYLE_BLEND_MODE).num;
    nu_opa_t group_opa = nu_obj_get_style_opa_recursive(obj, NU_PART_MAIN);
    // Values from 253 up count as opaque and leave the span's own opacity as it is. Below that the
    // two are multiplied: 255 with 128 gives 32640 >> 8 = 127.
    if (group_opa < 253) d.opa = (nu_opa_t)((d.opa * group_opa) >> 8);
    uint8_t decor = (uint8_t)span_prop(sn->span, NU_STYLE_TEXT_DECOR).num;
    int32_t start = x;
    int32_t dot_w = nu_font_get_glyph_width(sn->font, '.', '.');
    uint32_t i = 0;
    // Letters past the right edge of the clip cannot show, so the loop ends there.
    while (i < sn->bytes && x <= clip->x2) {
        uint32_t i_next = i;
        uint32_t letter = nu_text_utf8_next(sn->txt, &i_next);
        uint32_t peek = i_next;
        // At the piece's end the following letter is taken as 0, so the glyph width does not
        // depend on text that belongs to another line.
        uint32_t next = i_next < sn->bytes ? nu_text_utf8_next(sn->txt, &peek) : 0;
        i = i_next;
        // Line ends are part of the piece's bytes but take no width and draw nothing.
        if (letter == '\n' || letter == '\r') continue;
        int32_t lw = nu_font_get_glyph_width(sn->font, letter, next);
        // The limit is the place where three dots still fit before the right edge, so the test has
        // to come before the letter is drawn.
        if (ellipsis && x + lw > limit) {
            for (int k = 0; k < 3; k++) {
                nu_point_t p = {x, y};
                nu_draw_character(layer, &d, &p, '.');
                x += dot_w + sn->letter_space;
            }
            // Puts x past the limit even when the dots are narrow, which also sets how far an
            // underline or strikethrough reaches.
            if (x < limit + 1) x = limit + 1;
            *done = true;
            break;
        }
        // A letter wholly left of the clip is not drawn but still advances x, so the visible ones
        // keep their places.
        if (x + lw >= clip->x1) {
            nu_point_t p = {x, y};
            nu_draw_character(layer, &d, &p, letter);
        }
        x += lw + sn->letter_space;
    }
    // Decoration comes after the letters because only then is the end of the piece known. The
    // trailing letter space is left out.
    if (decor != NU_TEXT_DECOR_NONE && x > start)
        draw_decor(layer, sn, decor, d.color, d.opa, start, x - sn->letter_space, y, line_space(obj));
    return x;
}

// The line height that follows a line ending with piece sn: its own span's
// when that continues, else the next span's; 0 at the very end.
static int32_t next_line_height(nu_spangroup_t *g, const nu_span_snippet_t *sn) {
    // The byte after the piece tells whether its span goes on. If it does not, empty spans are
    // passed over, since build_line gives them no room either.
    if (sn->txt[sn->bytes] != 0) return sn->line_h;
    for (nu_span_t *s = static_cast<nu_span_t *>(nu_ll_next(&g->child_ll, sn->span)); s != NULL;
         s = static_cast<nu_span_t *>(nu_ll_next(&g->child_ll, s)))
        if (*span_text(s) != 0) return span_line_height(s);
    return 0;
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    nu_spangroup_t *g = grp(obj);
    if (nu_ll_empty(&g->child_ll)) return;
    nu_area_t content, clip;
    nu_obj_get_content_coords(obj, &content);
    // Nothing of the content is visible, and the return comes before the layer's clip is replaced,
    // so there is nothing to restore.
    if (!nu_area_get_overlap(&clip, &content, &layer->_clip_area)) return;
    nu_area_t saved_clip = layer->_clip_area;
    layer->_clip_area = clip;
    int32_t w = nu_area_get_width(&content);
    int32_t indent = convert_indent(obj, w);
    int32_t ls = line_space(obj);
    uint8_t align = nu_obj_get_style_text_align(obj, NU_PART_MAIN);
    cursor_t c;
    cursor_start(&c, g);
    int32_t y = content.y1;
    bool first = true;
    line_t line;
    // Each line's pieces are drawn from a copy: a handler of the tasks drawn
    // may build lines of its own in the shared stack.
    nu_span_snippet_t pieces[NU_SPAN_SNIPPET_STACK_SIZE];
    // Building stops at the first line that starts below the clip, so text further down costs
    // nothing.
    while (y <= clip.y2 && build_line(&c, first ? w - indent : w, &line)) {
        uint32_t count = snippets()->index;
        memcpy(pieces, snippets()->stack, count * sizeof pieces[0]);
        nu_span_snippet_t *last = &pieces[count - 1];
        int32_t h = line.max_h;
        // A line is the last when the following one would not fit whole, its trailing line space
        // aside. With content from 0 to 49, lines of 24 and space 4, y = 0 gives 44 against 50 and
        // goes on, while y = 24 gives 68 and ends there.
        bool last_line = y + h + next_line_height(g, last) - ls > content.y2 + 1;
        bool truncated = false;
        if (last_line) {
            // The last line takes the rest of its last span, measured again.
            if (last->txt[last->bytes] != 0) {
                // The line was cut at a word end; taking the whole rest fills it up to the edge
                // and gives the ellipsis letters to replace.
                last->bytes = (uint32_t)strlen(last->txt);
                last->txt_w = nu_text_get_width(last->txt, last->bytes, last->font, last->letter_space);
                truncated = true;
            }
            // The last piece now reaches its span's end, or did already, so this asks only whether
            // later spans still hold text.
            if (next_line_height(g, last) != 0) truncated = true;
        }
        // Lines above the clip are not drawn, but they had to be built to move the cursor and to
        // know their height.
        if (y + h <= clip.y1 && !last_line) {
            y += h;
            first = false;
            continue;
        }
        int32_t x = content.x1 + (first ? indent : 0);
        if (align == NU_TEXT_ALIGN_CENTER || align == NU_TEXT_ALIGN_RIGHT) {
            int32_t lw = first ? indent : 0;
            // Adds up the pieces with their letter spaces, less the last one. In a width of 200,
            // pieces of 60 and 40 with spacing 2 take 102, leaving 98: right alignment shifts by
            // 98, centring by 49.
            for (uint32_t k = 0; k < count; k++) lw += pieces[k].txt_w + pieces[k].letter_space;
            lw -= last->letter_space;
            int32_t room = w - lw;
            // A line wider than the content stays at the left edge, so its beginning remains
            // visible.
            if (room > 0) x += align == NU_TEXT_ALIGN_RIGHT ? room : room / 2;
        }
        bool ellipsis = last_line && truncated && g->overflow == NU_SPAN_OVERFLOW_ELLIPSIS;
        bool done = false;
        for (uint32_t k = 0; k < count && !done; k++) {
            nu_span_snippet_t *sn = &pieces[k];
            // Shifts each piece so that all fonts share the base line of the tallest. With h = 30
            // and max_base = 6, a piece of height 20 and base 4 starts at y + 8, and both base
            // lines fall on y + 24.
            int32_t py = y + h - sn->line_h - (line.max_base - sn->font->base_line);
            // The dots are drawn in the font of the piece that overflows, so the limit is worked
            // out for each piece.
            int32_t limit = content.x1 + w - 3 * nu_font_get_glyph_width(sn->font, '.', '.');
            x = draw_piece(layer, obj, sn, x, py, &clip, ellipsis, limit, &done);
        }
        if (last_line) break;
        y += h;
        first = false;
    }
    // The layer outlives this call, so its own clip must be back before anything else draws on it.
    layer->_clip_area = saved_clip;
}

// ---------------------------------------------------------------------------
// Size modes

void nu_spangroup_refr_mode(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    nu_spangroup_t *g = grp(obj);
    if (g->mode == NU_SPAN_MODE_EXPAND) {
        nu_obj_set_width(obj, NU_SIZE_CONTENT);
        nu_obj_set_height(obj, NU_SIZE_CONTENT);
    } else if (g->mode == NU_SPAN_MODE_BREAK) {
        // Wrapping needs a definite width; a content width would depend on the very lines it is
        // meant to limit, so it is replaced by 100.
        if (nu_obj_get_style_width(obj, NU_PART_MAIN) == NU_SIZE_CONTENT) nu_obj_set_width(obj, 100);
        nu_obj_set_height(obj, NU_SIZE_CONTENT);
    } else {
        if (nu_obj_get_style_width(obj, NU_PART_MAIN) == NU_SIZE_CONTENT) nu_obj_set_width(obj, 100);
        if (nu_obj_get_style_height(obj, NU_PART_MAIN) == NU_SIZE_CONTENT) {
            // Read after the width may have been replaced above, so it is no longer the content
            // size. A percentage is not a pixel count, and 100 stands in for it.
            int32_t width = nu_obj_get_style_width(obj, NU_PART_MAIN);
            if (nu_coord_is_pct(width)) width = 100;
            // The height is computed once and stored as a fixed size, so later text changes do not
            // alter it in this mode.
            nu_obj_set_content_height(obj, nu_spangroup_get_expand_height(obj, width));
        }
    }
    nu_spangroup_refresh(obj);
}

static void get_self_size(nu_obj_t *obj, nu_point_t *p) {
    nu_spangroup_t *g = grp(obj);
    int32_t w = 0, h = 0;
    if (g->mode == NU_SPAN_MODE_EXPAND) {
        // Measuring walks every letter, so the result is kept until a refresh marks it stale.
        if (g->refresh) {
            g->cache_w = (int32_t)nu_spangroup_get_expand_width(obj, 0);
            g->cache_h = nu_spangroup_get_max_line_height(obj);
            g->refresh = 0;
        }
        w = g->cache_w;
        h = g->cache_h;
    } else if (g->mode == NU_SPAN_MODE_BREAK) {
        w = nu_obj_get_content_width(obj);
        // With a negative p->y the height is left out, and the refresh flag stays set so that a
        // later query still measures it.
        if (p->y >= 0) {
            // The wrapped height depends on the width, so a changed width invalidates the cache as
            // much as changed text does.
            if (w != g->cache_w || g->refresh) {
                g->cache_w = w;
                g->cache_h = nu_spangroup_get_expand_height(obj, w);
                g->refresh = 0;
            }
            h = g->cache_h;
        }
    } else {
        // In fixed mode the text reports no more than the object's present content size, so it
        // never asks for extra room.
        w = p->x >= 0 ? nu_obj_get_content_width(obj) : 0;
        h = p->y >= 0 ? nu_obj_get_content_height(obj) : 0;
    }
    // The point carries the caller's size in and the result out; it is only ever raised.
    if (p->x < w) p->x = w;
    if (p->y < h) p->y = h;
}

static void spangroup_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_spangroup_t *g = grp(obj);
    nu_ll_setup(&g->child_ll, sizeof(nu_span_t));
    // -1 leaves the number of lines unlimited.
    g->lines = -1;
    g->indent = 0;
    g->cache_w = 0;
    g->cache_h = 0;
    g->mode = NU_SPAN_MODE_EXPAND;
    g->overflow = NU_SPAN_OVERFLOW_CLIP;
    // The cached sizes are still 0, so the first query has to measure.
    g->refresh = 1;
}

static void spangroup_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_spangroup_t *g = grp(obj);
    nu_span_t *s;
    while ((s = static_cast<nu_span_t *>(nu_ll_first(&g->child_ll))) != NULL) span_release(g, s);
}

static void spangroup_event(const nu_obj_class_t *, nu_event_t *e) {
    // The base class goes first, and a result other than OK ends handling before the object is
    // used.
    if (nu_obj_event_base(&nu_spangroup_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    case NU_EVENT_SIZE_CHANGED:
    // A new width changes where lines break, and a new style may change fonts or spacing, so both
    // discard the cached size.
    case NU_EVENT_STYLE_CHANGED: nu_spangroup_refresh(obj); break;
    case NU_EVENT_GET_SELF_SIZE: get_self_size(obj, static_cast<nu_point_t *>(nu_event_get_param(e))); break;
    default: break;
    }
}
