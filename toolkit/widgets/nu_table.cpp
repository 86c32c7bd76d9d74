// Table: cells kept as one block each (control bits, user pointer, text),
// row heights measured from the wrapped texts, growth and shrinking of the
// grid, the active cell by pointer and arrow keys, and the drawing of the
// visible cells each in its own state.
#include "toolkit/widgets/nu_table.h"
#include "toolkit/core/nu_indev.h"
#include "toolkit/core/nu_scroll.h"
#include "toolkit/widgets/nu_item_state.h"
#include <string.h>

// Keeps a grid of separately allocated cells with a width per column and a measured height per
// row, and draws the part inside the clip area. Setters that name a cell or column outside the
// grid enlarge it through resize, the one place where a living table's counts change. Changes that
// affect layout end in refr_size_from_row or refr_cell_size, which update the row heights that
// drawing, hit testing and the self size all read. Pointer and key events move row_act and
// col_act, and VALUE_CHANGED tells the application about a choice.
static void table_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void table_destructor(const nu_obj_class_t *, nu_obj_t *obj);
static void table_event(const nu_obj_class_t *, nu_event_t *e);

// Both default sizes are NU_SIZE_CONTENT, so the table's extent follows from the answer to
// NU_EVENT_GET_SELF_SIZE.
const nu_obj_class_t nu_table_class = {&nu_obj_class, table_constructor, table_destructor, table_event, NULL,
                                       "table", NU_SIZE_CONTENT, NU_SIZE_CONTENT, NU_OBJ_CLASS_EDITABLE_TRUE,
                                       NU_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(nu_table_t), 0};

#define NU_TABLE_COL_W_DEF 130

static nu_table_t *tb(const nu_obj_t *obj) { return reinterpret_cast<nu_table_t *>(const_cast<nu_obj_t *>(obj)); }

nu_obj_t *nu_table_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_table_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// Bytes of n elements of `size` bytes; a count the address space cannot
// hold asks for SIZE_MAX, which the allocator refuses with MemoryError, so
// a wrapped product never makes a small array.
static size_t array_bytes(uint64_t n, size_t size) {
    uint64_t bytes;
    // The second test matters where size_t is narrower than 64 bits: a product can fit in uint64_t
    // and still be cut by the cast below.
    if (__builtin_mul_overflow(n, (uint64_t)size, &bytes) || bytes > (uint64_t)PTRDIFF_MAX) return SIZE_MAX;
    return (size_t)bytes;
}

static nu_table_cell_t **cell_slot(const nu_table_t *t, uint32_t row, uint32_t col) {
    // Cells lie row after row: with 3 columns, (2, 1) is entry 7. There is no bounds check, so
    // callers must have one; the cast makes the product size_t instead of a 32-bit value that
    // could wrap.
    return &t->cell_data[(size_t)row * t->col_cnt + col];
}

static nu_table_cell_t *cell_at(const nu_table_t *t, uint32_t row, uint32_t col) {
    // NULL stands both for a place outside the grid and for a cell that was never filled, so the
    // getters treat the two alike.
    if (row >= t->row_cnt || col >= t->col_cnt) return NULL;
    return *cell_slot(t, row, col);
}

// The user data belongs to the application (a script's object from Python):
// freeing a cell only drops the pointer, and the collector reclaims what
// nothing else holds.
static void free_cell(nu_table_cell_t **slot) {
    nu_free(*slot);
    *slot = NULL;
}

// The width of the cell at (row, col) with the columns merged into it, and
// in *last the last column it covers.
static int32_t merged_width(const nu_table_t *t, uint32_t row, uint32_t col, uint32_t *last) {
    int32_t w = t->col_w[col];
    uint32_t k = col;
    // A cell's flag joins the column to its right, and an empty slot ends the chain. With widths
    // 130, 50 and 70 and the flag on the first cell alone, column 0 gives 180 and *last = 1. The
    // flag on the last column has no effect.
    for (; k + 1 < t->col_cnt; k++) {
        const nu_table_cell_t *c = *cell_slot(t, row, k);
        if (c == NULL || !(c->ctrl & NU_TABLE_CELL_CTRL_MERGE_RIGHT)) break;
        w += t->col_w[k + 1];
    }
    *last = k;
    return w;
}

static int32_t measure_row(nu_obj_t *obj, uint32_t row) {
    const nu_table_t *t = tb(obj);
    const nu_font_t *font = static_cast<const nu_font_t *>(nu_obj_get_style_text_font(obj, NU_PART_ITEMS));
    int32_t letter_space = nu_obj_get_style_text_letter_space(obj, NU_PART_ITEMS);
    int32_t line_space = nu_obj_get_style_text_line_space(obj, NU_PART_ITEMS);
    int32_t pad_v = nu_obj_get_style_pad_top(obj, NU_PART_ITEMS) + nu_obj_get_style_pad_bottom(obj, NU_PART_ITEMS);
    int32_t pad_h = nu_obj_get_style_pad_left(obj, NU_PART_ITEMS) + nu_obj_get_style_pad_right(obj, NU_PART_ITEMS);
    int32_t line_h = nu_font_get_line_height(font);
    // The row is never lower than one line plus pads, even when its slots are empty.
    int32_t h = line_h + pad_v;
    for (uint32_t col = 0; col < t->col_cnt; col++) {
        const nu_table_cell_t *c = *cell_slot(t, row, col);
        if (c == NULL) continue;
        uint32_t last;
        int32_t w = merged_width(t, row, col, &last);
        int32_t ch;
        // Cropped text is not wrapped, so it counts as a single line however long it is.
        if (c->ctrl & NU_TABLE_CELL_CTRL_TEXT_CROP) {
            ch = line_h + pad_v;
        } else {
            nu_point_t size;
            // Wraps to the width left inside the merged cell's side pads, the same text width that
            // draw_main starts from.
            nu_text_get_size(&size, c->txt, font, letter_space, line_space, w - pad_h, NU_TEXT_FLAG_NONE);
            ch = size.y + pad_v;
            // Columns covered by the merge are skipped, since draw_main does not show their texts.
            col = last;
        }
        if (ch > h) h = ch;
    }
    return h;
}

static int32_t limited_row_height(nu_obj_t *obj, uint32_t row) {
    int32_t h = measure_row(obj, row);
    int32_t max_h = nu_obj_get_style_max_height(obj, NU_PART_ITEMS);
    int32_t min_h = nu_obj_get_style_min_height(obj, NU_PART_ITEMS);
    // The minimum is applied last and so wins over a smaller maximum.
    if (h > max_h) h = max_h;
    if (h < min_h) h = min_h;
    return h;
}

static void refr_size_from_row(nu_obj_t *obj, uint32_t start) {
    nu_table_t *t = tb(obj);
    // Rows before start keep their heights, so callers must pass the first row whose content or
    // wrapping width may have changed. A start equal to row_cnt measures nothing and just
    // refreshes the size and the picture.
    for (uint32_t row = start; row < t->row_cnt; row++) t->row_h[row] = limited_row_height(obj, row);
    nu_obj_refresh_self_size(obj);
    nu_obj_invalidate(obj);
}

// The cell's area relative to the object (one column wide).
static nu_area_t cell_area(nu_obj_t *obj, uint32_t row, uint32_t col) {
    const nu_table_t *t = tb(obj);
    nu_area_t a;
    int32_t x = 0, y = 0;
    for (uint32_t i = 0; i < col; i++) x += t->col_w[i];
    for (uint32_t i = 0; i < row; i++) y += t->row_h[i];
    int32_t w = t->col_w[col];
    // Right-to-left puts column 0 at the right edge and counts x from there.
    if (nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1) {
        x += nu_obj_get_scroll_x(obj);
        a.x2 = nu_obj_get_width(obj) - x - nu_obj_get_style_pad_right(obj, NU_PART_MAIN);
        a.x1 = a.x2 - w;
    } else {
        // With two columns of 130, no pad and a scroll of 20, column 1 covers 110 to 239; the last
        // pixel is included.
        a.x1 = x - nu_obj_get_scroll_x(obj) + nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
        a.x2 = a.x1 + w - 1;
    }
    a.y1 = y + nu_obj_get_style_pad_top(obj, NU_PART_MAIN) - nu_obj_get_scroll_y(obj);
    a.y2 = a.y1 + t->row_h[row] - 1;
    return a;
}

static void refr_cell_size(nu_obj_t *obj, uint32_t row, uint32_t col) {
    nu_table_t *t = tb(obj);
    int32_t h = limited_row_height(obj, row);
    // A new height moves the rows below and changes the table's own size, so the whole object is
    // redrawn. With the same height no row moves, and the cell's own area is enough.
    if (h != t->row_h[row]) {
        t->row_h[row] = h;
        nu_obj_refresh_self_size(obj);
        nu_obj_invalidate(obj);
        return;
    }
    nu_area_t a = cell_area(obj, row, col);
    // cell_area is relative to the object, while invalidation takes screen coordinates.
    nu_area_move(&a, obj->coords.x1, obj->coords.y1);
    nu_obj_invalidate_area(obj, &a);
}

static void scroll_to_selected(nu_obj_t *obj) {
    const nu_table_t *t = tb(obj);
    // The active cell can lie outside the grid, for instance after rows were removed, and
    // cell_area would then read past the arrays.
    if (t->row_act >= t->row_cnt || t->col_act >= t->col_cnt) return;
    nu_area_t a = cell_area(obj, t->row_act, t->col_act);
    int32_t w = nu_obj_get_width(obj), h = nu_obj_get_height(obj);
    // Moves by just the hidden part: x1 = -30 scrolls by 30, and x2 = 240 in a width of 200
    // scrolls by -40. For a cell that sticks out on both sides the left edge wins, and the top
    // edge below.
    if (a.x1 < 0) nu_obj_scroll_by_bounded(obj, -a.x1, 0, true);
    else if (a.x2 > w) nu_obj_scroll_by_bounded(obj, w - a.x2, 0, true);
    if (a.y1 < 0) nu_obj_scroll_by_bounded(obj, 0, -a.y1, true);
    else if (a.y2 > h) nu_obj_scroll_by_bounded(obj, 0, h - a.y2, true);
}

// Gives the table rows x cols cells. Everything that grows is taken before
// anything changes, so a MemoryError leaves the table as it was (at worst
// with larger arrays under the old counts). Only rows whose cells or
// column widths changed are measured again.
static void resize(nu_obj_t *obj, uint32_t rows, uint32_t cols) {
    nu_table_t *t = tb(obj);
    uint32_t old_r = t->row_cnt, old_c = t->col_cnt;
    if (rows == old_r && cols == old_c) return;
    // Computed for the new grid, and used both for growing the slots and for trimming them at the
    // end.
    size_t bytes = array_bytes((uint64_t)rows * cols, sizeof(nu_table_cell_t *));
    // The result is stored at once because the old block may have moved; if a later allocation
    // fails, the table still points at valid arrays.
    if (rows > old_r) t->row_h = static_cast<int32_t *>(nu_realloc(t->row_h, array_bytes(rows, sizeof(int32_t))));
    if (cols > old_c) t->col_w = static_cast<int32_t *>(nu_realloc(t->col_w, array_bytes(cols, sizeof(int32_t))));
    nu_table_cell_t **cells = t->cell_data;
    // A new column count changes where each row begins, so the slots need a fresh block: going
    // from 2 to 3 columns moves (1, 0) from entry 2 to entry 3. Zeroed slots mean empty cells.
    if (cols != old_c) {
        cells = static_cast<nu_table_cell_t **>(nu_malloc_zeroed(bytes));
    } else if (rows > old_r) {
        // With the columns unchanged the old entries keep their places, so the block can grow as
        // it is and just the added tail needs clearing.
        cells = static_cast<nu_table_cell_t **>(nu_realloc(cells, bytes));
        size_t from = (size_t)old_r * cols;
        memset(cells + from, 0, bytes - from * sizeof(nu_table_cell_t *));
    }
    // Nothing allocates from here until the counts are set.
    if (cols != old_c) {
        for (uint32_t r = 0; r < old_r; r++)
            for (uint32_t c = 0; c < old_c; c++) {
                // Cells change block by pointer, so text, control bits and user data stay where
                // they are; those outside the new grid are freed.
                nu_table_cell_t **slot = cell_slot(t, r, c);
                if (r < rows && c < cols) cells[(size_t)r * cols + c] = *slot;
                else free_cell(slot);
            }
        // Frees the old slot array alone; the cells it pointed to now belong to the new one.
        nu_free(t->cell_data);
    } else {
        // Runs when rows were removed: from 5 to 3 rows of 2 columns it frees entries 6 to 9. It
        // goes through cells because t->cell_data may be stale after the nu_realloc above.
        for (size_t i = (size_t)rows * cols; i < (size_t)old_r * cols; i++) free_cell(&cells[i]);
    }
    for (uint32_t c = old_c; c < cols; c++) t->col_w[c] = NU_TABLE_COL_W_DEF;
    // A placeholder until refr_size_from_row at the end measures the new rows.
    for (uint32_t r = old_r; r < rows; r++) t->row_h[r] = 0;
    t->cell_data = cells;
    t->row_cnt = rows;
    t->col_cnt = cols;
    // Trimming waits until the counts are lowered, so that no index in use reaches past a
    // shortened array. When the columns changed too, the slot block already has its final size.
    if (rows < old_r) {
        t->row_h = static_cast<int32_t *>(nu_realloc(t->row_h, array_bytes(rows, sizeof(int32_t))));
        if (cols == old_c) t->cell_data = static_cast<nu_table_cell_t **>(nu_realloc(cells, bytes));
    }
    if (cols < old_c) t->col_w = static_cast<int32_t *>(nu_realloc(t->col_w, array_bytes(cols, sizeof(int32_t))));
    // New column widths can rewrap text in any row, so measuring starts at 0. Added rows start at
    // the old count; after a removal the start equals the new count, and no row is measured.
    refr_size_from_row(obj, cols != old_c ? 0 : old_r < rows ? old_r : rows);
}

void nu_table_set_row_count(nu_obj_t *obj, uint32_t row_cnt) {
    NU_CHECK_NULL(obj);
    resize(obj, row_cnt, tb(obj)->col_cnt);
}

void nu_table_set_column_count(nu_obj_t *obj, uint32_t col_cnt) {
    NU_CHECK_NULL(obj);
    resize(obj, tb(obj)->row_cnt, col_cnt);
}

// A count one past an index, in 64 bits: the top index would need a count
// a u32 cannot hold, which is a MemoryError.
static uint32_t count_past(uint32_t index) {
    if ((uint64_t)index + 1 > UINT32_MAX) nu_malloc(SIZE_MAX);
    return index + 1;
}

// Grows the table to hold (row, col), rows and columns in one step.
static void grow_to(nu_obj_t *obj, uint32_t row, uint32_t col) {
    nu_table_t *t = tb(obj);
    // Indexes inside the grid keep the current counts, so the table never shrinks here and resize
    // returns at once if neither grows.
    uint32_t cols = col >= t->col_cnt ? count_past(col) : t->col_cnt;
    uint32_t rows = row >= t->row_cnt ? count_past(row) : t->row_cnt;
    resize(obj, rows, cols);
}

// The cell at (row, col) made to hold a text of len bytes, keeping its
// control bits and user data.
static nu_table_cell_t *cell_for_text(nu_obj_t *obj, uint32_t row, uint32_t col, size_t len) {
    nu_table_cell_t **slot = cell_slot(tb(obj), row, col);
    nu_table_cell_t *old = *slot;
    // The text sits at the end of the cell's block, so a new length needs a new block; the + 1 is
    // for the terminator. Allocating before the old block is freed leaves the cell intact when
    // memory runs out.
    nu_table_cell_t *c = static_cast<nu_table_cell_t *>(nu_malloc(offsetof(nu_table_cell_t, txt) + len + 1));
    c->ctrl = old != NULL ? old->ctrl : 0;
    c->user_data = old != NULL ? old->user_data : NULL;
    // The cell is a valid empty text from here on; the caller copies the real one in.
    c->txt[0] = '\0';
    *slot = c;
    nu_free(old);
    return c;
}

static nu_table_cell_t *existing_cell(nu_obj_t *obj, uint32_t row, uint32_t col) {
    grow_to(obj, row, col);
    nu_table_cell_t *c = *cell_slot(tb(obj), row, col);
    // Control bits and user data live in the cell's block, so a never-filled slot first gets a
    // cell with an empty text to carry them.
    return c != NULL ? c : cell_for_text(obj, row, col, 0);
}

void nu_table_set_cell_value(nu_obj_t *obj, uint32_t row, uint32_t col, const char *txt) {
    NU_CHECK_NULL(obj);
    NU_CHECK_NULL(txt);
    // Growing comes first, because it may replace the slot array that cell_for_text looks into.
    grow_to(obj, row, col);
    size_t len = strlen(txt);
    nu_table_cell_t *c = cell_for_text(obj, row, col, len);
    memcpy(c->txt, txt, len + 1);
    // Has to follow the copy, since the row is measured from the stored text.
    refr_cell_size(obj, row, col);
}

void nu_table_set_column_width(nu_obj_t *obj, uint32_t col_id, int32_t w) {
    NU_CHECK_NULL(obj);
    nu_table_t *t = tb(obj);
    if (col_id >= t->col_cnt) resize(obj, t->row_cnt, count_past(col_id));
    t->col_w[col_id] = w;
    // Texts in every row may wrap differently at the new width, so all heights are measured again.
    refr_size_from_row(obj, 0);
}

void nu_table_add_cell_ctrl(nu_obj_t *obj, uint32_t row, uint32_t col, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    existing_cell(obj, row, col)->ctrl |= ctrl;
}

void nu_table_clear_cell_ctrl(nu_obj_t *obj, uint32_t row, uint32_t col, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    existing_cell(obj, row, col)->ctrl &= ~ctrl;
}

void nu_table_set_cell_user_data(nu_obj_t *obj, uint16_t row, uint16_t col, void *user_data) {
    NU_CHECK_NULL(obj);
    existing_cell(obj, row, col)->user_data = user_data;
}

const char *nu_table_get_cell_value(nu_obj_t *obj, uint32_t row, uint32_t col) {
    NU_CHECK_NULL(obj);
    const nu_table_cell_t *c = cell_at(tb(obj), row, col);
    // The pointer leads into the cell's own block, so it is good until the cell's text is set
    // again or the cell is removed. An empty or outside cell reads as "".
    return c != NULL ? c->txt : "";
}

uint32_t nu_table_get_row_count(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return tb(obj)->row_cnt;
}

uint32_t nu_table_get_column_count(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return tb(obj)->col_cnt;
}

int32_t nu_table_get_column_width(nu_obj_t *obj, uint32_t col) {
    NU_CHECK_NULL(obj);
    const nu_table_t *t = tb(obj);
    return col < t->col_cnt ? t->col_w[col] : 0;
}

bool nu_table_has_cell_ctrl(nu_obj_t *obj, uint32_t row, uint32_t col, uint32_t ctrl) {
    NU_CHECK_NULL(obj);
    const nu_table_cell_t *c = cell_at(tb(obj), row, col);
    // True when all the bits asked for are set, not just some of them; an empty or outside cell
    // gives false.
    return c != NULL && (c->ctrl & ctrl) == ctrl;
}

void nu_table_get_selected_cell(nu_obj_t *obj, uint32_t *row, uint32_t *col) {
    NU_CHECK_NULL(obj);
    // Either output may be NULL when the caller wants just one index. Both can hold
    // NU_TABLE_CELL_NONE, as they do after a pointer release.
    if (row != NULL) *row = tb(obj)->row_act;
    if (col != NULL) *col = tb(obj)->col_act;
}

void *nu_table_get_cell_user_data(nu_obj_t *obj, uint16_t row, uint16_t col) {
    NU_CHECK_NULL(obj);
    const nu_table_cell_t *c = cell_at(tb(obj), row, col);
    return c != NULL ? c->user_data : NULL;
}

static void table_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_table_t *t = tb(obj);
    t->col_cnt = 1;
    t->row_cnt = 1;
    t->col_w = static_cast<int32_t *>(nu_malloc(sizeof(int32_t)));
    t->col_w[0] = NU_TABLE_COL_W_DEF;
    t->row_h = static_cast<int32_t *>(nu_malloc(sizeof(int32_t)));
    t->row_h[0] = NU_TABLE_COL_W_DEF;
    // The table starts as one row and one column whose slot is empty, and no cell is allocated
    // until a setter needs it.
    t->cell_data = static_cast<nu_table_cell_t **>(nu_malloc_zeroed(sizeof(nu_table_cell_t *)));
    t->col_act = 0;
    t->row_act = 0;
}

static void table_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_table_t *t = tb(obj);
    // The cells go before the array that leads to them.
    for (size_t i = 0; i < (size_t)t->row_cnt * t->col_cnt; i++) free_cell(&t->cell_data[i]);
    nu_free(t->cell_data);
    nu_free(t->row_h);
    nu_free(t->col_w);
    t->cell_data = NULL;
    t->row_h = NULL;
    t->col_w = NULL;
    // Zero counts go with the NULL arrays: the loops and bounds checks then find an empty table.
    t->row_cnt = 0;
    t->col_cnt = 0;
}

// The first index whose running sum of sizes passes v (the count beyond).
static uint32_t index_at(const int32_t *sizes, uint32_t n, int32_t v) {
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; i++) {
        sum += sizes[i];
        // An offset equal to a running sum belongs to the next entry: with sizes 130 and 50, 129
        // gives 0 and 130 gives 1. A negative offset gives 0 when the sizes are not negative.
        if (sum > v) return i;
    }
    return n;
}

static bool pressed_cell(nu_obj_t *obj, nu_indev_t *dev, uint32_t *row, uint32_t *col) {
    uint32_t type = dev != NULL ? nu_indev_get_type(dev) : (uint32_t)NU_INDEV_TYPE_NONE;
    // Other devices, such as encoders, have no point on the screen to look up; *row and *col are
    // left unset then, so callers must test the result.
    if (type != NU_INDEV_TYPE_POINTER && type != NU_INDEV_TYPE_BUTTON) return false;
    const nu_table_t *t = tb(obj);
    nu_point_t p;
    nu_indev_get_point(dev, &p);
    int32_t sx = nu_obj_get_scroll_x(obj);
    // Turns the screen point into a distance from the edge where column 0 begins, with scrolling
    // added back: the right edge for right-to-left, otherwise the left.
    int32_t x = nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1
                    ? obj->coords.x2 - nu_obj_get_style_pad_right(obj, NU_PART_MAIN) - (p.x + sx)
                    : p.x + sx - obj->coords.x1 - nu_obj_get_style_pad_left(obj, NU_PART_MAIN);
    int32_t y = p.y + nu_obj_get_scroll_y(obj) - obj->coords.y1 - nu_obj_get_style_pad_top(obj, NU_PART_MAIN);
    *col = index_at(t->col_w, t->col_cnt, x);
    *row = index_at(t->row_h, t->row_cnt, y);
    return true;
}

// Moves the active cell by an arrow key, wrapping between rows and
// stopping at the table's corners; false for other keys.
static bool key_move(const nu_table_t *t, uint32_t key, uint32_t *row, uint32_t *col) {
    uint32_t r = *row, c = *col;
    switch (key) {
    case NU_KEY_RIGHT:
        // With 3 columns, right from (0, 2) goes to (1, 0), and left from there goes back. Up and
        // down keep the column and do not wrap. The grid must not be empty.
        if (c + 1 < t->col_cnt) c++;
        else if (r + 1 < t->row_cnt) c = 0, r++;
        break;
    case NU_KEY_LEFT:
        if (c > 0) c--;
        else if (r > 0) c = t->col_cnt - 1, r--;
        break;
    case NU_KEY_DOWN:
        if (r + 1 < t->row_cnt) r++;
        break;
    case NU_KEY_UP:
        if (r > 0) r--;
        break;
    default: return false;
    }
    *row = r;
    *col = c;
    // True also when an edge stopped the move, so the caller compares the indexes to see whether
    // anything changed.
    return true;
}

static void draw_main(nu_obj_t *obj, nu_layer_t *layer) {
    const nu_table_t *t = tb(obj);
    nu_area_t clip;
    if (t->row_cnt == 0 || t->col_cnt == 0 || !nu_area_get_overlap(&clip, &obj->coords, &layer->_clip_area)) return;
    nu_clip_guard_t g;
    nu_clip_guard_begin(&g, layer, &clip);
    nu_item_state_t saved;
    nu_item_state_begin(&saved, obj);
    nu_draw_rect_dsc_t rect_def, rect;
    nu_draw_label_dsc_t label_def, label;
    // The default look is worked out once and serves as the base for each cell's descriptors
    // below.
    nu_item_state_fill(&saved, NU_PART_ITEMS, NU_STATE_DEFAULT, &rect_def, &label_def);
    // The pads of the cells in the default state.
    nu_item_state_set(&saved, NU_STATE_DEFAULT);
    int32_t ipl = nu_obj_get_style_pad_left(obj, NU_PART_ITEMS), ipr = nu_obj_get_style_pad_right(obj, NU_PART_ITEMS);
    int32_t ipt = nu_obj_get_style_pad_top(obj, NU_PART_ITEMS), ipb = nu_obj_get_style_pad_bottom(obj, NU_PART_ITEMS);
    nu_item_state_restore(&saved);

    int32_t bw = nu_obj_get_style_border_width(obj, NU_PART_MAIN);
    int32_t left = obj->coords.x1 + nu_obj_get_style_pad_left(obj, NU_PART_MAIN) + bw;
    int32_t right = obj->coords.x2 - nu_obj_get_style_pad_right(obj, NU_PART_MAIN) - bw;
    int32_t top = obj->coords.y1 + nu_obj_get_style_pad_top(obj, NU_PART_MAIN) + bw;
    int32_t bottom = obj->coords.y2 - nu_obj_get_style_pad_bottom(obj, NU_PART_MAIN) - bw;
    bool rtl = nu_obj_get_style_base_dir(obj, NU_PART_MAIN) == 1;
    int32_t sx = nu_obj_get_scroll_x(obj);
    int32_t cbw = rect_def.border_width;
    uint32_t side = rect_def.border_side;
    // The active cell takes over the focus and edit states of the object, and the pressed state
    // unless the press has turned into scrolling.
    uint16_t act_state = saved.state & (NU_STATE_FOCUSED | NU_STATE_FOCUS_KEY | NU_STATE_EDITED);
    if ((saved.state & NU_STATE_PRESSED) && !(saved.state & NU_STATE_SCROLLED)) act_state |= NU_STATE_PRESSED;

    int32_t y1 = top - nu_obj_get_scroll_y(obj);
    // Rows are laid out from the scrolled top and the loop ends below the clip area. The step sits
    // in the for header so that skipped rows still move y1 on.
    for (uint32_t row = 0; row < t->row_cnt && y1 <= clip.y2; y1 += t->row_h[row], row++) {
        int32_t y2 = y1 + t->row_h[row] - 1;
        if (y2 < clip.y1) continue;
        int32_t x = rtl ? right - sx : left - sx;
        for (uint32_t col = 0; col < t->col_cnt; col++) {
            uint32_t last;
            int32_t w = merged_width(t, row, col, &last);
            nu_area_t a;
            // Takes the cell's area at x and then moves x past it, leftwards for right-to-left.
            // From x = 0 a width of 130 covers 0 to 129, and the next cell starts at 130.
            if (rtl) a = {x - w + 1, y1, x, y2}, x -= w;
            else a = {x, y1, x + w - 1, y2}, x += w;
            uint32_t first = col;
            // Set before the clip test, so a merged cell that is skipped also passes over the
            // columns it covers.
            col = last;
            if (a.x2 < clip.x1 || a.x1 > clip.x2) continue;
            // Inner edges grow by half a border so that neighbours share one line. With a border
            // of 3, a cell ending at 129 reaches 131 and the next, starting at 130, reaches back
            // to 129: both borders cover 129 to 131. Edges on the table's rim stay put.
            if ((side & NU_BORDER_SIDE_LEFT) && a.x1 > left) a.x1 -= cbw / 2;
            if ((side & NU_BORDER_SIDE_TOP) && a.y1 > top) a.y1 -= cbw / 2;
            if ((side & NU_BORDER_SIDE_RIGHT) && a.x2 < right) a.x2 += cbw / 2 + (cbw & 1);
            if ((side & NU_BORDER_SIDE_BOTTOM) && a.y2 < bottom) a.y2 += cbw / 2 + (cbw & 1);

            uint16_t state = NU_STATE_DEFAULT;
            // A merged cell is active when the active column is any of those it covers.
            if (row == t->row_act && t->col_act >= first && t->col_act <= last) state = act_state;
            nu_item_state_dscs(&saved, state, &rect_def, &label_def, &rect, &label);
            // Tags both draw descriptors with the row and the first column, so a merged cell
            // carries the index of the cell that owns its text.
            rect.base.id1 = row;
            rect.base.id2 = first;
            label.base.id1 = row;
            label.base.id2 = first;
            nu_draw_rect(layer, &rect, &a);

            const nu_table_cell_t *c = *cell_slot(t, row, first);
            // An empty slot still has its box drawn, just no text.
            if (c == NULL) continue;
            bool crop = (c->ctrl & NU_TABLE_CELL_CTRL_TEXT_CROP) != 0;
            nu_area_t ta = {a.x1 + ipl, a.y1 + ipt, a.x2 - ipr, a.y2 - ipb};
            nu_point_t ts;
            nu_text_get_size(&ts, c->txt, label_def.font, label.letter_space, label.line_space,
                             nu_area_get_width(&ta), crop ? NU_TEXT_FLAG_EXPAND : NU_TEXT_FLAG_NONE);
            if (!crop) {
                // Centres wrapped text in the row, using y1 so that the border growth of a does
                // not shift it: y1 = 100, a height of 40 and a text of 16 give 100 + 20 - 8 = 112.
                // Cropped text stays at the top pad.
                ta.y1 = y1 + t->row_h[row] / 2 - ts.y / 2;
                ta.y2 = ta.y1 + ts.y;
            }
            if (crop) label.flag |= NU_TEXT_FLAG_EXPAND;
            nu_area_t cell_clip;
            // Keeps text inside its own cell as well as the visible area, which is what cuts off a
            // long cropped text.
            if (!nu_area_get_overlap(&cell_clip, &a, &clip)) continue;
            label.text = c->txt;
            label.text_local = 1;
            layer->_clip_area = cell_clip;
            nu_draw_label(layer, &label, &ta);
            // Put back for the next cell, whose box is drawn before a text clip is set.
            layer->_clip_area = clip;
        }
    }
    nu_item_state_end(&saved);
    nu_clip_guard_end(&g);
}

static void table_event(const nu_obj_class_t *, nu_event_t *e) {
    if (nu_obj_event_base(&nu_table_class, e) != NU_RESULT_OK) return;
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    nu_table_t *t = tb(obj);
    switch (nu_event_get_code(e)) {
    case NU_EVENT_PRESSED:
    case NU_EVENT_PRESSING: {
        // Runs for the press and while it is held, so the active cell follows the pointer; a
        // redraw is asked for when the cell changes.
        uint32_t row, col;
        if (!pressed_cell(obj, nu_event_get_indev(e), &row, &col)) break;
        if (row != t->row_act || col != t->col_act) {
            t->row_act = row;
            t->col_act = col;
            nu_obj_invalidate(obj);
        }
        break;
    }
    case NU_EVENT_RELEASED: {
        nu_obj_invalidate(obj);
        nu_indev_t *dev = nu_event_get_indev(e);
        bool scrolling = dev != NULL && nu_indev_get_scroll_obj(dev) != NULL;
        // A release that ends a scroll is not a choice, so it sends no VALUE_CHANGED.
        if (t->col_act != NU_TABLE_CELL_NONE && t->row_act != NU_TABLE_CELL_NONE && !scrolling)
            if (nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL) != NU_RESULT_OK) return;
        uint32_t type = dev != NULL ? nu_indev_get_type(dev) : (uint32_t)NU_INDEV_TYPE_NONE;
        // Cleared after the event, so that handlers can still ask for the selected cell. With
        // other devices the cell stays active for further keys.
        if (type == NU_INDEV_TYPE_POINTER || type == NU_INDEV_TYPE_BUTTON) {
            t->col_act = NU_TABLE_CELL_NONE;
            t->row_act = NU_TABLE_CELL_NONE;
        }
        break;
    }
    case NU_EVENT_FOCUSED: nu_obj_invalidate(obj); break;
    case NU_EVENT_KEY: {
        if (t->row_cnt == 0 || t->col_cnt == 0) break;
        // With no active cell, the first key just makes (0, 0) active: it neither moves on nor
        // sends VALUE_CHANGED.
        if (t->col_act == NU_TABLE_CELL_NONE || t->row_act == NU_TABLE_CELL_NONE) {
            t->col_act = 0;
            t->row_act = 0;
            scroll_to_selected(obj);
            nu_obj_invalidate(obj);
            break;
        }
        // An index left over from a larger grid restarts at 0 before the move.
        uint32_t row = t->row_act >= t->row_cnt ? 0 : t->row_act;
        uint32_t col = t->col_act >= t->col_cnt ? 0 : t->col_act;
        if (!key_move(t, nu_event_get_key(e), &row, &col)) break;
        // A key stopped at an edge changes nothing, so it causes no redraw and no event.
        if (row == t->row_act && col == t->col_act) break;
        t->row_act = row;
        t->col_act = col;
        nu_obj_invalidate(obj);
        // Comes after the new indexes are stored, because scroll_to_selected reads them from the
        // table.
        scroll_to_selected(obj);
        if (nu_obj_send_event(obj, NU_EVENT_VALUE_CHANGED, NULL) != NU_RESULT_OK) return;
        break;
    }
    // Font, spacing and pads all feed the row heights, so each row is measured again.
    case NU_EVENT_STYLE_CHANGED: refr_size_from_row(obj, 0); break;
    case NU_EVENT_GET_SELF_SIZE: {
        nu_point_t *p = static_cast<nu_point_t *>(nu_event_get_param(e));
        // Sums in 64 bits and caps at NU_COORD_MAX, since many rows could exceed a 32-bit
        // coordinate. Two columns of 130 report 260 - 1 = 259.
        int64_t w = 0, h = 0;
        for (uint32_t c = 0; c < t->col_cnt; c++) w += t->col_w[c];
        for (uint32_t r = 0; r < t->row_cnt; r++) h += t->row_h[r];
        p->x = (int32_t)(w - 1 > NU_COORD_MAX ? NU_COORD_MAX : w - 1);
        p->y = (int32_t)(h - 1 > NU_COORD_MAX ? NU_COORD_MAX : h - 1);
        break;
    }
    case NU_EVENT_DRAW_MAIN: draw_main(obj, static_cast<nu_layer_t *>(nu_event_get_layer(e))); break;
    default: break;
    }
}
