// Table: a grid of text cells drawn from one object, with column widths set
// by the user, row heights following the wrapped texts, cells merged with
// their right neighbours or cropped to one line, and one active cell.
#pragma once

#include <stddef.h>
#include "toolkit/core/nu_display.h"

#define NU_TABLE_CELL_NONE 0xFFFF

typedef enum {
    NU_TABLE_CELL_CTRL_MERGE_RIGHT = 1,
    NU_TABLE_CELL_CTRL_TEXT_CROP = 2,
    NU_TABLE_CELL_CTRL_CUSTOM_1 = 16,
    NU_TABLE_CELL_CTRL_CUSTOM_2 = 32,
    NU_TABLE_CELL_CTRL_CUSTOM_3 = 64,
    NU_TABLE_CELL_CTRL_CUSTOM_4 = 128,
} nu_table_cell_ctrl_t;

// One block per non-empty cell: control bits, the application's pointer
// and the NUL-terminated text right behind them.
typedef struct {
    uint32_t ctrl;
    void *user_data;
    char txt[];
} nu_table_cell_t;
static_assert(offsetof(nu_table_cell_t, txt) == 16, "table cell layout");

typedef struct {
    nu_obj_t obj;
    uint32_t col_cnt;
    uint32_t row_cnt;
    nu_table_cell_t **cell_data;    // row_cnt x col_cnt, row-major; null for an absent cell
    int32_t *row_h;
    int32_t *col_w;
    uint32_t col_act;
    uint32_t row_act;
} nu_table_t;

extern const nu_obj_class_t nu_table_class;

nu_obj_t *nu_table_create(nu_obj_t *parent);
void nu_table_set_cell_value(nu_obj_t *obj, uint32_t row, uint32_t col, const char *txt);
void nu_table_set_row_count(nu_obj_t *obj, uint32_t row_cnt);
void nu_table_set_column_count(nu_obj_t *obj, uint32_t col_cnt);
void nu_table_set_column_width(nu_obj_t *obj, uint32_t col_id, int32_t w);
void nu_table_add_cell_ctrl(nu_obj_t *obj, uint32_t row, uint32_t col, uint32_t ctrl);
void nu_table_clear_cell_ctrl(nu_obj_t *obj, uint32_t row, uint32_t col, uint32_t ctrl);
void nu_table_set_cell_user_data(nu_obj_t *obj, uint16_t row, uint16_t col, void *user_data);
const char *nu_table_get_cell_value(nu_obj_t *obj, uint32_t row, uint32_t col);
uint32_t nu_table_get_row_count(nu_obj_t *obj);
uint32_t nu_table_get_column_count(nu_obj_t *obj);
int32_t nu_table_get_column_width(nu_obj_t *obj, uint32_t col);
bool nu_table_has_cell_ctrl(nu_obj_t *obj, uint32_t row, uint32_t col, uint32_t ctrl);
void nu_table_get_selected_cell(nu_obj_t *obj, uint32_t *row, uint32_t *col);
void *nu_table_get_cell_user_data(nu_obj_t *obj, uint16_t row, uint16_t col);
