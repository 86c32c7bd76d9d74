// The pinyin input method: a hidden object that turns letters typed on a
// keyboard widget into Chinese characters in the keyboard's text area, with
// a candidate bar above the keyboard and a 9-key mode.
#pragma once

#include "toolkit/core/nu_containers.h"
#include "toolkit/core/nu_obj.h"
#include "toolkit/widgets/nu_pinyin.h"

typedef struct {
    nu_obj_t obj;
    nu_obj_t *kb;
    nu_obj_t *cand_panel;
    const nu_pinyin_dict_t *dict;
    nu_ll_t k9_legal_py_ll;    // nodes of NU_IME_PINYIN_K9_MAX + 1 bytes
    const char *cand_str;
    char input_char[NU_IME_PINYIN_INPUT_MAX + 1];
    char k9_input_str[NU_IME_PINYIN_K9_MAX + 1];
    uint16_t k9_py_ll_pos;
    uint16_t k9_legal_py_count;
    uint16_t k9_input_str_len;
    uint16_t ta_count;
    uint16_t cand_num;
    uint16_t py_page;
    nu_ime_pinyin_index_t index;    // py_num and py_pos per first letter
    nu_ime_pinyin_mode_t mode;
} nu_ime_pinyin_t;
static_assert(__builtin_offsetof(nu_ime_pinyin_t, kb) == sizeof(nu_obj_t) &&
                  __builtin_offsetof(nu_ime_pinyin_t, dict) == sizeof(nu_obj_t) + 16 &&
                  __builtin_offsetof(nu_ime_pinyin_t, cand_str) > __builtin_offsetof(nu_ime_pinyin_t, k9_legal_py_ll) &&
                  __builtin_offsetof(nu_ime_pinyin_t, k9_input_str) ==
                      __builtin_offsetof(nu_ime_pinyin_t, input_char) + 16 &&
                  __builtin_offsetof(nu_ime_pinyin_t, ta_count) ==
                      __builtin_offsetof(nu_ime_pinyin_t, k9_py_ll_pos) + 6 &&
                  __builtin_offsetof(nu_ime_pinyin_t, index) == __builtin_offsetof(nu_ime_pinyin_t, py_page) + 2 &&
                  __builtin_offsetof(nu_ime_pinyin_t, mode) == __builtin_offsetof(nu_ime_pinyin_t, index) + 104,
              "input method record layout");

extern const nu_obj_class_t nu_ime_pinyin_class;

nu_obj_t *nu_ime_pinyin_create(nu_obj_t *parent);
void nu_ime_pinyin_pinyin_set_keyboard(nu_obj_t *obj, nu_obj_t *kb);
// Uses the caller's dictionary (not copied); one that cannot be indexed
// fails the toolkit's check and the previous one stays.
void nu_ime_pinyin_pinyin_set_dict(nu_obj_t *obj, const nu_pinyin_dict_t *dict);
void nu_ime_pinyin_pinyin_set_mode(nu_obj_t *obj, nu_ime_pinyin_mode_t mode);
nu_obj_t *nu_ime_pinyin_pinyin_get_kb(nu_obj_t *obj);
nu_obj_t *nu_ime_pinyin_pinyin_get_cand_panel(nu_obj_t *obj);
const nu_pinyin_dict_t *nu_ime_pinyin_pinyin_get_dict(nu_obj_t *obj);
