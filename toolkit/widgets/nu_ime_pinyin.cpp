// The pinyin input method object: the candidate bar and its paging, the
// composition typed on the keyboard (26 keys or 9 keys), and the shared
// strings and 9-key maps kept in the toolkit state.
#include "toolkit/widgets/nu_ime_pinyin.h"

#include "toolkit/core/nu_base.h"
#include "toolkit/core/nu_obj_pos.h"
#include "toolkit/core/nu_obj_style.h"
#include "toolkit/core/nu_state.h"
#include "toolkit/widgets/nu_buttonmatrix.h"
#include "toolkit/widgets/nu_keyboard.h"
#include "toolkit/widgets/nu_textarea.h"
#include <string.h>

// Turns keys typed on a partner keyboard into a syllable, looks it up in a dictionary and offers
// the matches in a candidate bar. kb_event runs once the keyboard has typed its key, updates the
// composition and calls search, which fills the bar; cand_event_cb swaps the typed text for the
// picked candidate. ta_count and k9_input_str_len record how much text has to be deleted from the
// text area, so they must follow each change made there. The button strings and 9-key maps live in
// the toolkit state and are shared by the input method objects. The keyboard and the bar are
// separate objects that can be deleted first, so their pointers may be null.
static void ime_constructor(const nu_obj_class_t *, nu_obj_t *obj);
static void ime_destructor(const nu_obj_class_t *, nu_obj_t *obj);

const nu_obj_class_t nu_ime_pinyin_class = {&nu_obj_class, ime_constructor, ime_destructor, NULL, NULL,
                                            "ime-pinyin", NU_SIZE_CONTENT, NU_SIZE_CONTENT,
                                            NU_OBJ_CLASS_EDITABLE_INHERIT, NU_OBJ_CLASS_GROUP_DEF_TRUE,
                                            sizeof(nu_ime_pinyin_t), 0};

// One byte more than the longest digit string, for the terminating zero.
#define K9_NODE_SIZE (NU_IME_PINYIN_K9_MAX + 1)
#define K9_CAND_FIRST 16    // the 9-key row's syllables are buttons 16 .. 18
#define K9_SHOWN 3
// More legal syllables than any digit string has in a dictionary of 26
// runs of at most a few hundred syllables each.
#define K9_LEGAL_CAP 512

// The index plus '2' is the digit of the group. The space in the first entry sets it apart from
// the "abc" mode key that kb_event also compares with.
static const char *const k9_groups[8] = {"abc ", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};

static nu_ime_pinyin_t *ime_of(const nu_obj_t *obj) {
    return reinterpret_cast<nu_ime_pinyin_t *>(const_cast<nu_obj_t *>(obj));
}

nu_obj_t *nu_ime_pinyin_create(nu_obj_t *parent) {
    nu_obj_t *obj = nu_obj_class_create_obj(&nu_ime_pinyin_class, parent);
    nu_obj_class_init_obj(obj);
    return obj;
}

static void set_text(char *dst, size_t cap, const char *src) {
    size_t n = strlen(src);
    // Longer text is cut by bytes and still terminated, so cap has to be at least 1.
    if (n >= cap) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// ---- Shared strings and maps ----

static void cand_strings_reset(void) {
    // An empty place is a space, because an empty string would end the button map. cand_event_cb
    // tests for that space.
    for (auto &s : NU_GLOBAL(ime_pinyin_cand_str)) set_text(s, sizeof s, " ");
}

static void cand_map_init(void) {
    nu_toolkit_state_t *st = NU_STATE;
    cand_strings_reset();
    st->ime_pinyin_cand_map[0] = "<";
    // The map points into the shared strings, so a new page shows after rewriting them and
    // redrawing the bar, without setting the map again.
    for (int i = 0; i < NU_IME_PINYIN_CAND_PAGE; i++) st->ime_pinyin_cand_map[1 + i] = st->ime_pinyin_cand_str[i];
    // The arrows sit at buttons 0 and 7, the numbers cand_event_cb tests for.
    st->ime_pinyin_cand_map[7] = ">";
    st->ime_pinyin_cand_map[8] = "";
}

// The 9-key row: three syllables as spaces, the right arrow, the end.
static void k9_strings_reset(void) {
    char(*c)[K9_NODE_SIZE] = NU_GLOBAL(ime_pinyin_k9_cand_str);
    for (int i = 0; i < K9_SHOWN; i++) set_text(c[i], K9_NODE_SIZE, " ");
    set_text(c[3], K9_NODE_SIZE, NU_SYMBOL_RIGHT);
    c[4][0] = 0;
}

static void k9_maps_init(void) {
    nu_toolkit_state_t *st = NU_STATE;
    k9_strings_reset();
    const char *fixed[18] = {",", "123", "abc ", "def", NU_SYMBOL_BACKSPACE, "\n", ".", "ghi", "jkl", "mno",
                             NU_SYMBOL_KEYBOARD, "\n", "?", "pqrs", "tuv", "wxyz", NU_SYMBOL_NEW_LINE, "\n"};
    for (int i = 0; i < 18; i++) st->ime_pinyin_k9_map[i] = fixed[i];
    st->ime_pinyin_k9_map[18] = NU_SYMBOL_LEFT;
    // These entries point to the shared row strings too; the fifth is empty and ends the map.
    for (int i = 0; i < 5; i++) st->ime_pinyin_k9_map[19 + i] = st->ime_pinyin_k9_cand_str[i];
    uint32_t *ctrl = st->ime_pinyin_k9_ctrl_map;
    // Control entries count buttons, not line breaks: 24 map entries less 3 breaks and the end
    // make 20.
    for (int i = 0; i < 20; i++) ctrl[i] = 0;
    for (int i : {0, 4, 5, 10, 14, 15, 19}) ctrl[i] = NU_BUTTONMATRIX_CTRL_CHECKED | 1;
    ctrl[1] = NU_BUTTONMATRIX_CTRL_NO_REPEAT | NU_BUTTONMATRIX_CTRL_CLICK_TRIG | 1;
    ctrl[9] = NU_KEYBOARD_CTRL_BUTTON_FLAGS | 1;
}

// ---- Text area steps ----

static nu_obj_t *text_area(nu_ime_pinyin_t *ime) { return ime->kb != NULL ? nu_keyboard_get_textarea(ime->kb) : NULL; }

static void ta_delete(nu_ime_pinyin_t *ime, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        // Looked up again on each pass, because deleting a character can run handlers that take
        // the keyboard or its text area away.
        nu_obj_t *ta = text_area(ime);
        if (ta == NULL) return;
        nu_textarea_delete_char(ta);
    }
}

static void ta_insert(nu_ime_pinyin_t *ime, const char *txt) {
    nu_obj_t *ta = text_area(ime);
    if (ta != NULL && txt[0] != 0) nu_textarea_add_text(ta, txt);
}

// ---- Candidates ----

static void bar_show(nu_ime_pinyin_t *ime, bool show) {
    // The pointer is null once the bar has been deleted.
    if (ime->cand_panel == NULL) return;
    if (show) nu_obj_remove_flag(ime->cand_panel, NU_OBJ_FLAG_HIDDEN);
    else nu_obj_add_flag(ime->cand_panel, NU_OBJ_FLAG_HIDDEN);
    nu_obj_invalidate(ime->cand_panel);
}

static void show_page(nu_ime_pinyin_t *ime) {
    // Writes into the strings the bar's map points to, so a redraw is enough to show the page.
    nu_ime_pinyin_fill_page(ime->cand_str, ime->cand_num, ime->py_page, NU_GLOBAL(ime_pinyin_cand_str));
    if (ime->cand_panel != NULL) nu_obj_invalidate(ime->cand_panel);
}

// Looks the composition up; a match shows its first page.
static void search(nu_ime_pinyin_t *ime) {
    uint16_t n = 0;
    ime->cand_str = nu_ime_pinyin_search(ime->dict, &ime->index, ime->input_char, &n);
    if (ime->cand_str == NULL) return;
    ime->cand_num = n;
    // A new composition starts on the first page, since the old page number may lie beyond the new
    // matches.
    ime->py_page = 0;
    show_page(ime);
    bar_show(ime, true);
}

static void page(nu_ime_pinyin_t *ime, bool forward) {
    if (forward) {
        // Pages count from 0: with 3 pages, page 2 is the last, as 2 + 1 >= 3.
        if (ime->py_page + 1 >= nu_ime_pinyin_page_count(ime->cand_num)) return;
        ime->py_page++;
    } else {
        if (ime->py_page == 0) return;
        ime->py_page--;
    }
    show_page(ime);
}

static void kb_apply_k9_map(nu_ime_pinyin_t *ime) {
    if (ime->kb != NULL)
        nu_keyboard_set_map(ime->kb, NU_KEYBOARD_MODE_USER_1, NU_GLOBAL(ime_pinyin_k9_map),
                            NU_GLOBAL(ime_pinyin_k9_ctrl_map));
}

static void clear_composition(nu_ime_pinyin_t *ime) {
    // The 9-key fields are reset while the mode is K9, so it matters whether a caller changes the
    // mode before or after this call.
    if (ime->mode == NU_IME_PINYIN_MODE_K9) {
        ime->k9_input_str_len = 0;
        ime->k9_py_ll_pos = 0;
        ime->k9_legal_py_count = 0;
        memset(ime->k9_input_str, 0, sizeof ime->k9_input_str);
        k9_strings_reset();
        kb_apply_k9_map(ime);
    }
    // Just the bookkeeping is dropped; characters already in the text area stay there as ordinary
    // text.
    ime->ta_count = 0;
    ime->cand_str = NULL;
    ime->cand_num = 0;
    ime->py_page = 0;
    cand_strings_reset();
    ime->input_char[0] = 0;
    bar_show(ime, false);
}

// ---- 9 keys ----

// The legal syllables of the digits typed, into the list; the count grows
// ta_count when any is found.
static void k9_legal(nu_ime_pinyin_t *ime) {
    // Held on the stack: with six digits at most this is 512 * 7 = 3584 bytes.
    char found[K9_LEGAL_CAP][K9_NODE_SIZE];
    int n = nu_ime_pinyin_k9_combinations(ime->dict, &ime->index, ime->k9_input_str, found, K9_LEGAL_CAP);
    // The old list, its count and ta_count stay as they were; kb_event recognises the failure by
    // the unchanged ta_count.
    if (n <= 0) return;
    // The count returned may exceed the array, so it is cut to what was stored.
    if (n > K9_LEGAL_CAP) n = K9_LEGAL_CAP;
    nu_ll_t *ll = &ime->k9_legal_py_ll;
    char *node = static_cast<char *>(nu_ll_first(ll));
    for (int i = 0; i < n; i++) {
        // Existing nodes are used again and the list grows only when they run out. Since it does
        // not shrink, nodes past the count can hold old syllables.
        if (node == NULL) {
            node = static_cast<char *>(nu_ll_push_back(ll));
            NU_CHECK(node != NULL, "input method list allocation failed");
        }
        memcpy(node, found[i], K9_NODE_SIZE);
        node = static_cast<char *>(nu_ll_next(ll, node));
    }
    ime->k9_legal_py_count = (uint16_t)n;
    ime->ta_count++;
}

// The legal syllable at index i of the list, or null.
static const char *k9_node(nu_ime_pinyin_t *ime, uint32_t i) {
    // The count, not the list's length, is the limit, because of the old nodes that may follow.
    if (i >= ime->k9_legal_py_count) return NULL;
    const void *node = nu_ll_first(&ime->k9_legal_py_ll);
    while (node != NULL && i-- > 0) node = nu_ll_next(&ime->k9_legal_py_ll, node);
    return static_cast<const char *>(node);
}

// Shows up to three legal syllables from index start in the row.
static void k9_show_from(nu_ime_pinyin_t *ime, uint32_t start) {
    char(*c)[K9_NODE_SIZE] = NU_GLOBAL(ime_pinyin_k9_cand_str);
    uint32_t shown = 0;
    for (uint32_t i = 0; i < K9_SHOWN; i++) {
        const char *s = k9_node(ime, start + i);
        set_text(c[i], K9_NODE_SIZE, s != NULL ? s : " ");
        shown += s != NULL;
    }
    // The position is the index after the last syllable shown; k9_page works out the current page
    // from it.
    ime->k9_py_ll_pos = (uint16_t)(start + shown);
    // The keyboard's map points to the strings just written, so it needs a redraw and no new map.
    if (ime->kb != NULL) nu_obj_invalidate(ime->kb);
}

// The row shows the first legal syllables and the text area the first one
// in place of the text shown before.
static void k9_fill_row(nu_ime_pinyin_t *ime) {
    // The count last shown is shared by the input method objects, like the strings it belongs to.
    if (ime->k9_legal_py_count != NU_GLOBAL(ime_pinyin_k9_last)) {
        k9_strings_reset();
        NU_GLOBAL(ime_pinyin_k9_last) = ime->k9_legal_py_count;
    }
    const char *first = k9_node(ime, 0);
    set_text(ime->input_char, sizeof ime->input_char, first != NULL ? first : "");
    k9_show_from(ime, 0);
    // Removes the earlier syllable together with the letters just typed. With "ghi" typed after a
    // one-letter syllable the length is 1 + 3 = 4; after the insertion it is the length of the new
    // syllable.
    ta_delete(ime, ime->k9_input_str_len);
    ta_insert(ime, ime->input_char);
    ime->k9_input_str_len = (uint16_t)strlen(ime->input_char);
}

// Pages of three syllables; the text area's cursor goes back to the end
// after the arrow key moved it.
static void k9_page(nu_ime_pinyin_t *ime, bool forward) {
    nu_obj_t *ta = text_area(ime);
    if (ta != NULL) nu_textarea_set_cursor_pos(ta, NU_TEXTAREA_CURSOR_LAST);
    if (ime->k9_legal_py_count <= K9_SHOWN || nu_ll_count(&ime->k9_legal_py_ll) <= K9_SHOWN) return;
    // The first index of the shown page: with 8 syllables, a position of 8 gives 7 / 3 * 3 = 6,
    // and a position of 3 gives 0.
    uint32_t start = ime->k9_py_ll_pos == 0 ? 0 : (uint32_t)(ime->k9_py_ll_pos - 1) / K9_SHOWN * K9_SHOWN;
    if (forward) {
        if (ime->k9_py_ll_pos >= ime->k9_legal_py_count) return;
        start = ime->k9_py_ll_pos;
    } else {
        if (start == 0) return;
        start -= K9_SHOWN;
    }
    k9_show_from(ime, start);
}

static int k9_group(const char *txt) {
    // Compares the whole label, so the text has to match the map's entry exactly, including the
    // space in the first group.
    for (int i = 0; i < 8; i++)
        if (strcmp(txt, k9_groups[i]) == 0) return i;
    return -1;
}

// ---- Events ----

static void set_mode(nu_ime_pinyin_t *ime, nu_ime_pinyin_mode_t mode) {
    ime->mode = mode;
    // For the other modes just the field is set here; the callers switch the keyboard themselves.
    if (mode != NU_IME_PINYIN_MODE_K9) return;
    k9_strings_reset();
    // The map is handed over before the keyboard is switched to it.
    kb_apply_k9_map(ime);
    if (ime->kb != NULL) nu_keyboard_set_mode(ime->kb, NU_KEYBOARD_MODE_USER_1);
}

// The keyboard's key, handled after the keyboard's own handler typed it.
// When the input method took that handler's place it runs it here, after
// reading the key: a mode key changes the map under the selection.
static void kb_event(nu_event_t *e, bool run_keyboard_handler) {
    nu_ime_pinyin_t *ime = static_cast<nu_ime_pinyin_t *>(nu_event_get_user_data(e));
    nu_obj_t *kb = nu_event_get_current_target_obj(e);
    // The event may come from a keyboard that is no longer the partner.
    if (kb != ime->kb) return;
    uint32_t id = nu_buttonmatrix_get_selected_button(kb);
    const char *key = id == NU_BUTTONMATRIX_BUTTON_NONE ? NULL : nu_buttonmatrix_get_button_text(kb, id);
    char txt[32];
    // Copied because the keyboard's handler can switch maps, after which the button number would
    // no longer lead to this label.
    set_text(txt, sizeof txt, key != NULL ? key : "");
    if (run_keyboard_handler) {
        nu_obj_watch_t w;
        // The keyboard's handler can run user code that deletes the keyboard or gives the input
        // method another one; in both cases nothing more may be done here.
        nu_obj_watch_begin(&w, kb);
        nu_keyboard_def_event_cb(e);
        if (!nu_obj_watch_end(&w) || ime->kb != kb) return;
    }
    // Tested after the keyboard's handler, so that its own behaviour is kept even without a
    // selected key.
    if (key == NULL) return;
    auto is = [txt](const char *s) { return strcmp(txt, s) == 0; };
    bool k9 = ime->mode == NU_IME_PINYIN_MODE_K9;

    if (k9 && id >= K9_CAND_FIRST && id < K9_CAND_FIRST + K9_SHOWN) {
        // A syllable of the row replaces the one shown; the keyboard typed
        // its text after the composition.
        if (ime->input_char[0] == 0 || txt[0] < 'a' || txt[0] > 'z') return;
        // Length of the syllable now in the text area, needed after input_char has been
        // overwritten.
        uint16_t prev = (uint16_t)strlen(ime->input_char);
        set_text(ime->input_char, sizeof ime->input_char, txt);
        search(ime);
        // Takes out the old syllable and the one the keyboard typed after it. With two digits and
        // "mi" shown, picking "ni" leaves "mini": 2 + 2 characters go and "ni" is inserted.
        ta_delete(ime, (uint32_t)ime->ta_count + prev);
        ime->ta_count = prev;
        ime->k9_input_str_len = prev;
        ta_insert(ime, ime->input_char);
    } else if (is("Enter") || is(NU_SYMBOL_NEW_LINE)) {
        // The syllable typed so far stays in the text area as plain letters.
        clear_composition(ime);
    } else if (is(NU_SYMBOL_BACKSPACE)) {
        // Without a composition the keyboard has deleted ordinary text, which is no concern here.
        if (ime->ta_count == 0) return;
        ime->ta_count--;
        if (ime->mode == NU_IME_PINYIN_MODE_K26) {
            size_t n = strlen(ime->input_char);
            // The keyboard has already removed the letter from the text area, so just the copy is
            // shortened.
            if (n > 0) ime->input_char[n - 1] = 0;
        } else {
            // ta_count was lowered above, so it is now the index of the last digit.
            ime->k9_input_str[ime->ta_count] = 0;
        }
        if (ime->ta_count == 0) {
            clear_composition(ime);
        } else if (ime->mode == NU_IME_PINYIN_MODE_K26) {
            search(ime);
        } else {
            size_t n = strlen(ime->input_char);
            // The keyboard removed one character of the shown syllable, so one less is left for
            // k9_fill_row to delete.
            ime->k9_input_str_len = (uint16_t)(n > 0 ? n - 1 : 0);
            k9_legal(ime);
            k9_fill_row(ime);
            search(ime);
            // k9_legal counts up as if a digit had been added; this takes it back. Going from
            // three digits to two, ta_count runs 3, 2, 3, 2.
            ime->ta_count--;
        }
    } else if (is("ABC") || is("abc") || is("1#") || is(NU_SYMBOL_OK)) {
        clear_composition(ime);
    } else if (is("123")) {
        // The keyboard typed the key's label into the text area, so its three characters are
        // removed.
        ta_delete(ime, 3);
        // Done while the mode is still K9, so that the 9-key fields are cleared as well.
        clear_composition(ime);
        nu_obj_t *ta = text_area(ime);
        if (ta != NULL) nu_textarea_set_cursor_pos(ta, NU_TEXTAREA_CURSOR_LAST);
        ime->mode = NU_IME_PINYIN_MODE_K9_NUMBER;
        if (ime->kb != NULL) nu_keyboard_set_mode(ime->kb, NU_KEYBOARD_MODE_NUMBER);
        bar_show(ime, false);
    } else if (is(NU_SYMBOL_KEYBOARD)) {
        // The key switches from 9 keys to 26 keys, and from the other modes to 9 keys.
        if (ime->mode == NU_IME_PINYIN_MODE_K9) {
            ime->mode = NU_IME_PINYIN_MODE_K26;
            if (ime->kb != NULL) nu_keyboard_set_mode(ime->kb, NU_KEYBOARD_MODE_TEXT_LOWER);
        } else {
            set_mode(ime, NU_IME_PINYIN_MODE_K9);
        }
        // After the switch, so that on entering K9 the digits and the row are reset too.
        clear_composition(ime);
    } else if (ime->mode == NU_IME_PINYIN_MODE_K26 &&
               ((txt[0] >= 'a' && txt[0] <= 'z') || (txt[0] >= 'A' && txt[0] <= 'Z'))) {
        // The keyboard typed the letter; a full composition takes no more.
        if (strlen(ime->input_char) + strlen(txt) > NU_IME_PINYIN_INPUT_MAX) return;
        strcat(ime->input_char, txt);
        search(ime);
        ime->ta_count++;
    } else if (k9 && k9_group(txt) >= 0) {
        // The keyboard typed the group's letters; they give way to the
        // first legal syllable. A seventh digit is refused with its letters.
        uint16_t typed = (uint16_t)strlen(txt);
        if (ime->ta_count >= NU_IME_PINYIN_K9_MAX) {
            // The typed letters have to go, because no digit stands for them.
            ta_delete(ime, typed);
            return;
        }
        // Group 2, "ghi", becomes '4'. ta_count is the number of digits so far and so the place of
        // the new one.
        ime->k9_input_str[ime->ta_count] = (char)('2' + k9_group(txt));
        ime->k9_input_str[ime->ta_count + 1] = 0;
        // Counts the letters just typed, so that k9_fill_row removes them with the old syllable.
        ime->k9_input_str_len = (uint16_t)(ime->k9_input_str_len + typed);
        uint16_t before = ime->ta_count;
        k9_legal(ime);
        if (ime->ta_count == before) ime->k9_input_str[before] = 0;    // no syllable: the digit is dropped
        // Also needed when the digit was dropped: it removes the typed letters and puts the
        // previous first syllable back.
        k9_fill_row(ime);
        search(ime);
    } else if (k9 && (is(NU_SYMBOL_LEFT) || is(NU_SYMBOL_RIGHT))) {
        k9_page(ime, is(NU_SYMBOL_RIGHT));
    }
}

// Two callbacks are used so that nu_ime_pinyin_pinyin_set_keyboard can tell, on removing them,
// whether the keyboard's default handler had been displaced.
static void kb_event_cb(nu_event_t *e) { kb_event(e, false); }
static void kb_event_with_handler_cb(nu_event_t *e) { kb_event(e, true); }

static void cand_event_cb(nu_event_t *e) {
    nu_ime_pinyin_t *ime = static_cast<nu_ime_pinyin_t *>(nu_event_get_user_data(e));
    nu_obj_t *bar = nu_event_get_current_target_obj(e);
    // Without a text area there is nowhere to put a candidate, so the arrows do nothing either.
    if (bar != ime->cand_panel || text_area(ime) == NULL) return;
    uint32_t id = nu_buttonmatrix_get_selected_button(bar);
    if (id == NU_BUTTONMATRIX_BUTTON_NONE) return;
    if (id == 0) {
        page(ime, false);
        return;
    }
    if (id == 7) {
        page(ime, true);
        return;
    }
    const char *txt = nu_buttonmatrix_get_button_text(bar, id);
    if (txt == NULL || strcmp(txt, " ") == 0) return;    // an empty place
    char pick[4];
    // Copied out of the shared strings, which a text area handler or the clearing below can
    // overwrite. The buffer keeps up to three bytes, enough for a common Chinese character in
    // UTF-8.
    set_text(pick, sizeof pick, txt);
    // Takes back the letters typed for the composition: two for "ni", then one character goes in.
    ta_delete(ime, ime->ta_count);
    ta_insert(ime, pick);
    clear_composition(ime);
}

static void style_changed_cb(nu_event_t *e) {
    nu_ime_pinyin_t *ime = static_cast<nu_ime_pinyin_t *>(nu_event_get_user_data(e));
    // The bar is not a child of the input method object, so a font set on that object has to be
    // passed on.
    if (ime->cand_panel != NULL)
        nu_obj_set_style_text_font(ime->cand_panel, nu_obj_get_style_text_font(&ime->obj, NU_PART_MAIN), 0);
}

// A partner being deleted is forgotten.
static void partner_deleted_cb(nu_event_t *e) {
    nu_ime_pinyin_t *ime = static_cast<nu_ime_pinyin_t *>(nu_event_get_user_data(e));
    nu_obj_t *obj = nu_event_get_current_target_obj(e);
    // Keeps later calls from using a deleted object; the null checks throughout rely on it.
    if (obj == ime->kb) ime->kb = NULL;
    if (obj == ime->cand_panel) ime->cand_panel = NULL;
}

// ---- Interface ----

void nu_ime_pinyin_pinyin_set_keyboard(nu_obj_t *obj, nu_obj_t *kb) {
    NU_CHECK_NULL(obj);
    // Null is allowed and detaches the current keyboard.
    NU_CHECK(kb == NULL || nu_obj_has_class(kb, &nu_keyboard_class), "the input method's partner is not a keyboard");
    nu_ime_pinyin_t *ime = ime_of(obj);
    if (ime->kb != NULL) {
        nu_obj_remove_event_cb_with_user_data(ime->kb, kb_event_cb, ime);
        // The default handler was taken from the keyboard when it was attached, so it is given
        // back before the keyboard is let go. Setting the same keyboard again therefore works: the
        // handler is returned and taken once more.
        if (nu_obj_remove_event_cb_with_user_data(ime->kb, kb_event_with_handler_cb, ime) != 0)
            nu_obj_add_event_cb(ime->kb, nu_keyboard_def_event_cb, NU_EVENT_VALUE_CHANGED, NULL);
        nu_obj_remove_event_cb_with_user_data(ime->kb, partner_deleted_cb, ime);
    }
    ime->kb = kb;
    if (kb == NULL) return;
    nu_obj_t *parent = nu_obj_get_parent(kb);
    if (parent != NULL) {
        // The input method and its bar move beside the keyboard, so that the bar can be placed
        // above it.
        nu_obj_set_parent(obj, parent);
        if (ime->cand_panel != NULL) nu_obj_set_parent(ime->cand_panel, parent);
    }
    // The keyboard's default handler runs inside the input method's.
    bool had_handler = nu_obj_remove_event_cb_with_user_data(kb, nu_keyboard_def_event_cb, NULL) != 0;
    // Running the default handler from inside lets kb_event read the key before the keyboard
    // changes its map.
    nu_obj_add_event_cb(kb, had_handler ? kb_event_with_handler_cb : kb_event_cb, NU_EVENT_VALUE_CHANGED, ime);
    nu_obj_add_event_cb(kb, partner_deleted_cb, NU_EVENT_DELETE, ime);
    if (ime->cand_panel != NULL) nu_obj_align_to(ime->cand_panel, kb, NU_ALIGN_OUT_TOP_MID, 0, 0);
}

void nu_ime_pinyin_pinyin_set_dict(nu_obj_t *obj, const nu_pinyin_dict_t *dict) {
    NU_CHECK_NULL(obj);
    nu_ime_pinyin_t *ime = ime_of(obj);
    nu_ime_pinyin_index_t index;
    // Built into a local, so the check is made before the current dictionary is given up.
    NU_CHECK(nu_ime_pinyin_build_index(dict, &index), "the pinyin dictionary cannot be indexed");
    // The candidates belong to the old dictionary, so they are dropped before it is replaced.
    clear_composition(ime);
    // The dictionary is borrowed and has to outlive its use here.
    ime->dict = dict;
    ime->index = index;
}

void nu_ime_pinyin_pinyin_set_mode(nu_obj_t *obj, nu_ime_pinyin_mode_t mode) {
    NU_CHECK_NULL(obj);
    NU_CHECK((uint32_t)mode <= NU_IME_PINYIN_MODE_K9_NUMBER, "input method mode out of range");
    nu_ime_pinyin_t *ime = ime_of(obj);
    // Setting the current mode again keeps the composition; for K9 it resets the row and gives the
    // keyboard its map once more.
    if (mode == ime->mode) {
        set_mode(ime, mode);
        return;
    }
    // A composition does not carry over to another mode; the keyboard
    // shows the new mode's keys.
    clear_composition(ime);
    set_mode(ime, mode);
    // set_mode has already switched the keyboard for K9, so the other two modes are left.
    if (mode != NU_IME_PINYIN_MODE_K9 && ime->kb != NULL)
        nu_keyboard_set_mode(ime->kb, mode == NU_IME_PINYIN_MODE_K26 ? NU_KEYBOARD_MODE_TEXT_LOWER
                                                                     : NU_KEYBOARD_MODE_NUMBER);
}

nu_obj_t *nu_ime_pinyin_pinyin_get_kb(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return ime_of(obj)->kb;
}

nu_obj_t *nu_ime_pinyin_pinyin_get_cand_panel(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    // Null after the bar has been deleted.
    return ime_of(obj)->cand_panel;
}

const nu_pinyin_dict_t *nu_ime_pinyin_pinyin_get_dict(nu_obj_t *obj) {
    NU_CHECK_NULL(obj);
    return ime_of(obj)->dict;
}

// ---- Life cycle ----

static void ime_constructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_ime_pinyin_t *ime = ime_of(obj);
    // Runs for each new object and resets the shared strings, including candidates another input
    // method may be showing.
    cand_map_init();
    ime->kb = NULL;
    ime->cand_panel = NULL;
    ime->mode = NU_IME_PINYIN_MODE_K26;
    ime->cand_str = NULL;
    ime->cand_num = 0;
    ime->py_page = 0;
    ime->ta_count = 0;
    memset(ime->input_char, 0, sizeof ime->input_char);
    memset(&ime->index, 0, sizeof ime->index);
    // The object itself has nothing to show. Its bar is created on the parent, since a child of a
    // hidden object would be hidden too.
    nu_obj_add_flag(obj, NU_OBJ_FLAG_HIDDEN);
    ime->dict = nu_ime_pinyin_def_dict;
    NU_CHECK(nu_ime_pinyin_build_index(ime->dict, &ime->index), "the built-in pinyin dictionary cannot be indexed");

    nu_obj_t *bar = nu_buttonmatrix_create(nu_obj_get_parent(obj));
    ime->cand_panel = bar;
    // The map must already be filled in, which cand_map_init did above.
    nu_buttonmatrix_set_map(bar, NU_GLOBAL(ime_pinyin_cand_map));
    nu_obj_set_size(bar, NU_COORD_TYPE_SPEC | 100, NU_COORD_TYPE_SPEC | 5);
    nu_obj_add_flag(bar, NU_OBJ_FLAG_HIDDEN);
    nu_buttonmatrix_set_one_checked(bar, true);
    // Pressing a candidate should not take the focus from the text area being typed into.
    nu_obj_remove_flag(bar, NU_OBJ_FLAG_CLICK_FOCUSABLE);
    nu_obj_set_style_bg_opa(bar, 0, 0);
    nu_obj_set_style_border_width(bar, 0, 0);
    nu_obj_set_style_pad_all(bar, 8, 0);
    nu_obj_set_style_pad_gap(bar, 0, 0);
    nu_obj_set_style_radius(bar, 0, 0);
    nu_obj_set_style_base_dir(bar, 0, 0);
    nu_obj_set_style_radius(bar, 12, NU_PART_ITEMS);
    nu_obj_set_style_bg_color(bar, nu_color_white(), NU_PART_ITEMS);
    // Candidates have no background of their own until pressed, when the style below paints them
    // white.
    nu_obj_set_style_bg_opa(bar, 0, NU_PART_ITEMS);
    nu_obj_set_style_shadow_opa(bar, 0, NU_PART_ITEMS);
    nu_obj_set_style_bg_color(bar, nu_color_white(), (uint32_t)NU_PART_ITEMS | NU_STATE_PRESSED);
    nu_obj_set_style_bg_opa(bar, 255, (uint32_t)NU_PART_ITEMS | NU_STATE_PRESSED);
    // The input method travels as user data, so these callbacks must not outlive it; the
    // destructor deletes the bar for that reason.
    nu_obj_add_event_cb(bar, cand_event_cb, NU_EVENT_VALUE_CHANGED, ime);
    nu_obj_add_event_cb(bar, partner_deleted_cb, NU_EVENT_DELETE, ime);
    nu_obj_add_event_cb(obj, style_changed_cb, NU_EVENT_STYLE_CHANGED, ime);

    ime->k9_input_str_len = 0;
    ime->k9_py_ll_pos = 0;
    ime->k9_legal_py_count = 0;
    memset(ime->k9_input_str, 0, sizeof ime->k9_input_str);
    k9_maps_init();
    // The node size has to match the K9_NODE_SIZE bytes k9_legal copies into each node.
    nu_ll_setup(&ime->k9_legal_py_ll, K9_NODE_SIZE);
}

static void ime_destructor(const nu_obj_class_t *, nu_obj_t *obj) {
    nu_ime_pinyin_t *ime = ime_of(obj);
    nu_ll_free_all(&ime->k9_legal_py_ll, NULL);
    // Deleting a partner runs its DELETE handlers, which forget it here.
    if (ime->kb != NULL) {
        // The input method deletes its keyboard with itself. To keep the keyboard, detach it first
        // by setting a null one, which also returns its default handler.
        nu_obj_remove_event_cb_with_user_data(ime->kb, partner_deleted_cb, ime);
        nu_obj_t *kb = ime->kb;
        ime->kb = NULL;
        nu_obj_delete(kb);
    }
    if (ime->cand_panel != NULL) {
        nu_obj_remove_event_cb_with_user_data(ime->cand_panel, partner_deleted_cb, ime);
        nu_obj_t *bar = ime->cand_panel;
        // Cleared before the deletion, so that handlers running during it find no bar to use.
        ime->cand_panel = NULL;
        nu_obj_delete(bar);
    }
}
