// Calendar: one month as a grid of day numbers under the day names, on a
// button matrix it owns, with today's mark, highlighted dates and greyed
// days of the neighbour months; two optional headers (arrows around the
// month's name, or year and month drop-downs) move the shown month.
#pragma once

#include "toolkit/core/nu_display.h"

#ifndef NU_SYMBOL_LEFT
#define NU_SYMBOL_LEFT "\xEF\x81\x93"
#endif
#ifndef NU_SYMBOL_RIGHT
#define NU_SYMBOL_RIGHT "\xEF\x81\x94"
#endif

typedef struct {
    uint16_t year;
    int8_t month;   // 1..12
    int8_t day;     // 1..31
} nu_calendar_date_t;
static_assert(sizeof(nu_calendar_date_t) == 4, "calendar date layout");

#define NU_CALENDAR_CELLS 42
// The matrix map: 7 day names, "\n", six rows of 7 day numbers each ended
// by "\n", the last one replaced by the end mark "".
#define NU_CALENDAR_MAP_SIZE 56

typedef struct {
    nu_obj_t obj;
    nu_obj_t *btnm;
    nu_calendar_date_t today;
    nu_calendar_date_t showed_date;   // its day is always 1
    nu_calendar_date_t *highlighted_dates;
    size_t highlighted_dates_num;
    const char *map[NU_CALENDAR_MAP_SIZE];
    char nums[NU_CALENDAR_CELLS][4];
} nu_calendar_t;
static_assert(__builtin_offsetof(nu_calendar_t, btnm) == sizeof(nu_obj_t) &&
                  __builtin_offsetof(nu_calendar_t, today) == sizeof(nu_obj_t) + 8 &&
                  __builtin_offsetof(nu_calendar_t, showed_date) == sizeof(nu_obj_t) + 12 &&
                  __builtin_offsetof(nu_calendar_t, highlighted_dates) == sizeof(nu_obj_t) + 16 &&
                  __builtin_offsetof(nu_calendar_t, map) == sizeof(nu_obj_t) + 32 &&
                  __builtin_offsetof(nu_calendar_t, nums) == sizeof(nu_obj_t) + 32 + 8 * NU_CALENDAR_MAP_SIZE,
              "calendar field order");

extern const nu_obj_class_t nu_calendar_class;
extern const nu_obj_class_t nu_calendar_header_arrow_class;
extern const nu_obj_class_t nu_calendar_header_dropdown_class;

nu_obj_t *nu_calendar_create(nu_obj_t *parent);
void nu_calendar_set_today_date(nu_obj_t *obj, uint32_t year, uint32_t month, uint32_t day);
void nu_calendar_set_showed_date(nu_obj_t *obj, uint32_t year, uint32_t month);
void nu_calendar_set_highlighted_dates(nu_obj_t *obj, nu_calendar_date_t *dates, size_t dates_num);
void nu_calendar_set_day_names(nu_obj_t *obj, const char **day_names);
nu_obj_t *nu_calendar_get_btnmatrix(const nu_obj_t *obj);
const nu_calendar_date_t *nu_calendar_get_today_date(const nu_obj_t *obj);
const nu_calendar_date_t *nu_calendar_get_showed_date(const nu_obj_t *obj);
nu_calendar_date_t *nu_calendar_get_highlighted_dates(const nu_obj_t *obj);
size_t nu_calendar_get_highlighted_dates_num(const nu_obj_t *obj);
nu_result_t nu_calendar_get_pressed_date(const nu_obj_t *obj, nu_calendar_date_t *date);

nu_obj_t *nu_calendar_header_arrow_create(nu_obj_t *parent);
nu_obj_t *nu_calendar_header_dropdown_create(nu_obj_t *parent);
void nu_calendar_header_dropdown_set_year_list(nu_obj_t *parent, const char *years_list);
