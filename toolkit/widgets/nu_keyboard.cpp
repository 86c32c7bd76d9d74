// The keyboard widget: the shared key maps of its eight modes, popovers
// cleared from the control map while they are off, and the default handler
// that types into the linked text area.
#include "toolkit/widgets/nu_keyboard.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/widgets/nu_textarea.h"
#include <string.h>

// Key labels drive everything here: the button matrix reports the pressed key, and the default
// handler compares its text with known labels to switch mode, send an event, move the cursor or
// edit the text. Maps live in toolkit-wide tables that are filled on first use, while a keyboard
// keeps its own mode, popover flag and text area link. A mode change installs the key map before
// the control map, because the latter is sized by the former. Typing can run handlers that delete
// or unlink objects, so links are tested again between steps.
static void keyboard_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void keyboard_destructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_keyboard_class = {&nu_buttonmatrix_class, keyboard_constructor, keyboard_destructor, NULL,
                                          NULL, "keyboard", NU_COORD_TYPE_SPEC | 100, NU_COORD_TYPE_SPEC | 50,
                                          NU_OBJ_CLASS_EDITABLE_TRUE, NU_OBJ_CLASS_GROUP_DEF_INHERIT,
                                          sizeof(nu_keyboard_t), 0};

#define POP NU_BUTTONMATRIX_CTRL_POPOVER
#define FLAGS NU_KEYBOARD_CTRL_BUTTON_FLAGS
#define CHK NU_BUTTONMATRIX_CTRL_CHECKED

// "\n" ends a row and "" ends the map; neither is a key, so the rows give 12 + 11 + 12 + 5 = 40
// keys. The handler matches labels by text, so a changed "1#" or "ABC" would be typed instead of
// switching mode.
static const char *const map_lower[] = {
    "1#", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", NU_SYMBOL_BACKSPACE, "\n",
    "ABC", "a", "s", "d", "f", "g", "h", "j", "k", "l", NU_SYMBOL_NEW_LINE, "\n",
    "_", "-", "z", "x", "c", "v", "b", "n", "m", ".", ",", ":", "\n",
    NU_SYMBOL_KEYBOARD, NU_SYMBOL_LEFT, " ", NU_SYMBOL_RIGHT, NU_SYMBOL_OK, ""};

// One entry per key in map order, with none for "\n". The upper-case map uses this table too, so
// both maps must keep the same keys in the same places.
static const uint32_t ctrl_lower[] = {
    FLAGS | 5, POP | 4, POP | 4, POP | 4, POP | 4, POP | 4, POP | 4, POP | 4, POP | 4, POP | 4, POP | 4, CHK | 7,
    FLAGS | 6, POP | 3, POP | 3, POP | 3, POP | 3, POP | 3, POP | 3, POP | 3, POP | 3, POP | 3, CHK | 7,
    POP | 0x100 | 1, POP | 0x100 | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1,
    POP | 0x100 | 1, POP | 0x100 | 1, POP | 0x100 | 1,
    FLAGS | 2, CHK | 2, 6, CHK | 2, FLAGS | 2};

static const char *const map_upper[] = {
    "1#", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", NU_SYMBOL_BACKSPACE, "\n",
    "abc", "A", "S", "D", "F", "G", "H", "J", "K", "L", NU_SYMBOL_NEW_LINE, "\n",
    "_", "-", "Z", "X", "C", "V", "B", "N", "M", ".", ",", ":", "\n",
    NU_SYMBOL_CLOSE, NU_SYMBOL_LEFT, " ", NU_SYMBOL_RIGHT, NU_SYMBOL_OK, ""};

static const char *const map_special[] = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", NU_SYMBOL_BACKSPACE, "\n",
    "abc", "+", "&", "/", "*", "=", "%", "!", "?", "#", "<", ">", "\n",
    "\\", "@", "$", "(", ")", "{", "}", "[", "]", ";", "\"", "'", "\n",
    NU_SYMBOL_KEYBOARD, NU_SYMBOL_LEFT, " ", NU_SYMBOL_RIGHT, NU_SYMBOL_OK, ""};

static const uint32_t ctrl_special[] = {
    POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, CHK | 2,
    FLAGS | 2, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1,
    POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1, POP | 1,
    FLAGS | 2, CHK | 2, 6, CHK | 2, FLAGS | 2};

static const char *const map_number[] = {
    "1", "2", "3", NU_SYMBOL_KEYBOARD, "\n",
    "4", "5", "6", NU_SYMBOL_OK, "\n",
    "7", "8", "9", NU_SYMBOL_BACKSPACE, "\n",
    "+/-", "0", ".", NU_SYMBOL_LEFT, NU_SYMBOL_RIGHT, ""};

static const uint32_t ctrl_number[] = {1, 1, 1, FLAGS | 2, 1, 1, 1, FLAGS | 2, 1, 1, 1, 2, 1, 1, 1, 1, 1};

#undef POP
#undef FLAGS
#undef CHK

// Counts the control entries only; adding a key to a map needs a matching entry here and a new
// total.
static_assert(sizeof ctrl_lower / sizeof ctrl_lower[0] == 40 && sizeof ctrl_special / sizeof ctrl_special[0] == 40 &&
                  sizeof ctrl_number / sizeof ctrl_number[0] == 17,
              "a control value per key");

// The cast checks nothing, so functions that may receive another kind of object test its class
// first.
static nu_keyboard_t *kb_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_keyboard_t *>(const_cast<nu_obj_t *>(obj));
}

// The shared tables, filled with the built-in maps the first time they are
// needed (the four user modes start as the lower-case map).
static void tables_ready(void) {
    nu_toolkit_state_t *st = NU_STATE;
    // Slot 0 doubles as the mark that all slots are filled.
    if (st->keyboard_map[0] != NULL) return;
    const char *const *maps[4] = {map_lower, map_upper, map_special, map_number};
    const uint32_t *ctrls[4] = {ctrl_lower, ctrl_lower, ctrl_special, ctrl_number};
    for (int m = 0; m < NU_KEYBOARD_MODE_COUNT; m++) {
        // The position in maps is the mode's value, and testing m < 4 first keeps modes 4 and up
        // from reading past the arrays.
        st->keyboard_map[m] = m < 4 ? maps[m] : map_lower;
        st->keyboard_ctrl_map[m] = m < 4 ? ctrls[m] : ctrl_lower;
    }
}

nu_obj_t *nu_keyboard_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_keyboard_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

// Needs the current mode's key map already installed, as the number of entries copied comes from
// the button matrix.
static void update_ctrl_map(nu_obj_t *obj) {
    nu_keyboard_t *k = kb_of(obj);
    const uint32_t *ctrl = NU_STATE->keyboard_ctrl_map[k->mode];
    if (k->popovers) {
        nu_buttonmatrix_set_ctrl_map(obj, ctrl);
        return;
    }
    uint32_t n = k->btnm.btn_cnt;
    // Asks for at least one entry, so an empty map never requests zero bytes and a null result
    // means failure.
    uint32_t *copy = static_cast<uint32_t *>(nu_malloc(sizeof(uint32_t) * (n ? n : 1)));
    NU_CHECK(copy != NULL, "keyboard control map allocation failed");
    // Clears the bit in a copy because the table is shared by all keyboards: POP | 4 becomes 4,
    // other bits stay.
    for (uint32_t i = 0; i < n; i++) copy[i] = ctrl[i] & ~(uint32_t)NU_BUTTONMATRIX_CTRL_POPOVER;
    nu_buttonmatrix_set_ctrl_map(obj, copy);
    nu_free(copy);
}

static void update_map(nu_obj_t *obj) {
    tables_ready();
    // The map goes first: going from the 17-key number map to a 40-key one in the other order
    // would copy just 17 control values.
    nu_buttonmatrix_set_map(obj, NU_STATE->keyboard_map[kb_of(obj)->mode]);
    update_ctrl_map(obj);
}

// A linked text area being deleted leaves the keyboard unlinked.
static void ta_deleted_cb(nu_event_t *e) {
    nu_keyboard_t *k = static_cast<nu_keyboard_t *>(nu_event_get_user_data(e));
    if (k->ta == nu_event_get_current_target_obj(e)) k->ta = NULL;
}

static void unlink_ta(nu_obj_t *obj) {
    nu_keyboard_t *k = kb_of(obj);
    // Passing k picks out this keyboard's registration, since several keyboards may be linked to
    // one text area.
    if (k->ta != NULL) nu_obj_remove_event_cb_with_user_data(k->ta, ta_deleted_cb, k);
    k->ta = NULL;
}

void nu_keyboard_set_textarea(nu_obj_t *obj, nu_obj_t *ta) {
    NU_CHECK_NULL(obj);
    NU_CHECK(ta == NULL || nu_obj_has_class(ta, &nu_textarea_class), "the keyboard's partner is not a text area");
    nu_keyboard_t *k = kb_of(obj);
    if (k->ta != NULL) nu_obj_remove_state(obj, NU_STATE_FOCUSED);
    // Must run before k->ta is overwritten, as it finds the old text area there. Setting the same
    // text area again therefore leaves one delete callback, not two.
    unlink_ta(obj);
    k->ta = ta;
    if (ta != NULL) {
        nu_obj_add_event_cb(ta, ta_deleted_cb, NU_EVENT_DELETE, k);
        nu_obj_add_flag(obj, NU_OBJ_FLAG_CLICKABLE);
    }
}

void nu_keyboard_set_mode(nu_obj_t *obj, nu_keyboard_mode_t mode) {
    NU_CHECK_NULL(obj);
    // The unsigned cast makes a negative mode fail the check as well.
    NU_CHECK((uint32_t)mode < NU_KEYBOARD_MODE_COUNT, "keyboard mode out of range");
    nu_keyboard_t *k = kb_of(obj);
    if (k->mode == mode) return;
    k->mode = (uint8_t)mode;
    update_map(obj);
}

void nu_keyboard_set_popovers(nu_obj_t *obj, bool en) {
    NU_CHECK_NULL(obj);
    nu_keyboard_t *k = kb_of(obj);
    if (k->popovers == (en ? 1 : 0)) return;
    k->popovers = en ? 1 : 0;
    // Key texts do not depend on popovers, so the control map alone is rebuilt.
    update_ctrl_map(obj);
}

// Stores the pointers in the shared tables, so both arrays must outlive their use by every
// keyboard. Only obj is refreshed at once; another keyboard picks the map up at its next map
// update.
void nu_keyboard_set_map(nu_obj_t *obj, nu_keyboard_mode_t mode, const char *const *map, const uint32_t *ctrl_map) {
    NU_CHECK_NULL(obj);
    NU_CHECK((uint32_t)mode < NU_KEYBOARD_MODE_COUNT, "keyboard mode out of range");
    NU_CHECK(map != NULL && ctrl_map != NULL, "keyboard map is null");
    // Must come before the store: a caller's map in slot 0 would otherwise look like filled tables
    // and leave the remaining slots null.
    tables_ready();
    NU_STATE->keyboard_map[mode] = map;
    NU_STATE->keyboard_ctrl_map[mode] = ctrl_map;
    update_map(obj);
}

nu_obj_t *nu_keyboard_get_textarea(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return kb_of(obj)->ta;
}

nu_keyboard_mode_t nu_keyboard_get_mode(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return (nu_keyboard_mode_t)kb_of(obj)->mode;
}

bool nu_buttonmatrix_get_popovers(const nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    // The class test comes first so that popovers is not read from a record that lacks it; other
    // objects give false.
    return nu_obj_has_class(obj, &nu_keyboard_class) && kb_of(obj)->popovers;
}

const char *const *nu_keyboard_get_map_array(const nu_obj_t *obj) { return nu_buttonmatrix_get_map(obj); }
uint32_t nu_keyboard_get_selected_button(const nu_obj_t *obj) { return nu_buttonmatrix_get_selected_button(obj); }
const char *nu_keyboard_get_button_text(const nu_obj_t *obj, uint32_t id) {
    return nu_buttonmatrix_get_button_text(obj, id);
}

// Sends code to the keyboard and then, when the keyboard survived and has
// a text area, to the text area.
static void send_both(nu_obj_t *obj, uint32_t code) {
    if (nu_obj_send_event(obj, code, NULL) != NU_RESULT_OK) return;
    // Read after the first event, since its handlers may have changed the link.
    nu_obj_t *ta = kb_of(obj)->ta;
    if (ta != NULL) nu_obj_send_event(ta, code, NULL);
}

// "+/-": flips or adds the sign in front of the number, the cursor staying
// on the same digit. Each step may run handlers that unlink the text area.
static void toggle_sign(nu_keyboard_t *k, const nu_obj_watch_t *w) {
    nu_obj_t *ta = k->ta;
    // With "-12" and the cursor at 2, the sign is deleted and '+' added at the front, then the
    // cursor returns to 2. With "12" and the cursor at 1, '-' goes in front and the cursor moves
    // to 2. Empty text takes the second path and ends as "-" with the cursor at 1.
    uint32_t c = nu_textarea_get_cursor_pos(ta);
    char first = nu_textarea_get_text(ta)[0];
    bool alive = true;
    auto step = [&](auto f) {
        // The deleted flag is tested before k->ta because k goes away with the keyboard. Once a
        // test fails, all later steps are skipped.
        if (alive && !w->e.deleted && k->ta == ta) f();
        else alive = false;
    };
    if (first == '-' || first == '+') {
        step([&] { nu_textarea_set_cursor_pos(ta, 1); });
        step([&] { nu_textarea_delete_char(ta); });
        step([&] { nu_textarea_add_char(ta, first == '-' ? '+' : '-'); });
        step([&] { nu_textarea_set_cursor_pos(ta, (int32_t)c); });
    } else {
        step([&] { nu_textarea_set_cursor_pos(ta, 0); });
        step([&] { nu_textarea_add_char(ta, '-'); });
        step([&] { nu_textarea_set_cursor_pos(ta, (int32_t)c + 1); });
    }
}

void nu_keyboard_def_event_cb(nu_event_t *e) {
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    if (obj == NULL || !nu_obj_has_class(obj, &nu_keyboard_class)) return;
    nu_keyboard_t *k = kb_of(obj);
    uint32_t id = nu_buttonmatrix_get_selected_button(obj);
    if (id == NU_BUTTONMATRIX_BUTTON_NONE) return;
    const char *txt = nu_buttonmatrix_get_button_text(obj, id);
    if (txt == NULL) return;

    auto is = [txt](const char *s) { return strcmp(txt, s) == 0; };
    if (is("abc") || is("ABC") || is("1#")) {
        k->mode = is("abc") ? NU_KEYBOARD_MODE_TEXT_LOWER
                  : is("ABC") ? NU_KEYBOARD_MODE_TEXT_UPPER
                              : NU_KEYBOARD_MODE_SPECIAL;
        // Replaces the map that txt came from, so nothing may use the label afterwards.
        update_map(obj);
        return;
    }
    if (is(NU_SYMBOL_CLOSE) || is(NU_SYMBOL_KEYBOARD)) {
        // The handlers may delete the keyboard, so obj and k are not touched after this.
        send_both(obj, NU_EVENT_CANCEL);
        return;
    }
    if (is(NU_SYMBOL_OK)) {
        send_both(obj, NU_EVENT_READY);
        return;
    }
    nu_obj_t *ta = k->ta;
    // Placed after the mode, close and OK keys, which work without a text area; the keys below
    // need one.
    if (ta == NULL) return;
    nu_obj_watch_t w;
    // Watches for the keyboard's deletion while text area handlers run. Every branch below must
    // reach nu_obj_watch_end, so none may return early.
    nu_obj_watch_begin(&w, obj);
    if (is("Enter") || is(NU_SYMBOL_NEW_LINE)) {
        nu_textarea_add_char(ta, '\n');
        // In a one-line text area, Enter also reports READY, provided the keyboard and the link
        // survived the insertion.
        if (!w.e.deleted && k->ta == ta && nu_textarea_get_one_line(ta)) nu_obj_send_event(ta, NU_EVENT_READY, NULL);
    } else if (is(NU_SYMBOL_LEFT)) {
        nu_textarea_cursor_left(ta);
    } else if (is(NU_SYMBOL_RIGHT)) {
        nu_textarea_cursor_right(ta);
    } else if (is(NU_SYMBOL_BACKSPACE)) {
        nu_textarea_delete_char(ta);
    } else if (is("+/-")) {
        toggle_sign(k, &w);
    } else {
        // Any other label is inserted whole, so a custom key can type several letters at once.
        nu_textarea_add_text(ta, txt);
    }
    nu_obj_watch_end(&w);
}

static void keyboard_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_keyboard_t *k = kb_of(obj);
    nu_obj_remove_flag(obj, NU_OBJ_FLAG_CLICK_FOCUSABLE);
    // The fields are set before update_map at the end, which reads mode and popovers to choose the
    // tables.
    k->ta = NULL;
    k->mode = NU_KEYBOARD_MODE_TEXT_LOWER;
    k->popovers = 0;
    nu_obj_align(obj, NU_ALIGN_BOTTOM_MID, 0, 0);
    nu_obj_add_event_cb(obj, nu_keyboard_def_event_cb, NU_EVENT_VALUE_CHANGED, NULL);
    nu_obj_set_style_base_dir(obj, 0, 0);
    update_map(obj);
}

// Without this, deleting the text area later would call ta_deleted_cb with a pointer to a
// destroyed keyboard.
static void keyboard_destructor(const nu_obj_class_t *, nu_obj_t *obj) { unlink_ta(obj); }
