# List, menu, tab view and tile view from a script: list rows, pages opened
# by a bound object and closed by the back button, the root back button, a
# page constructor that takes its title, tab clicks reported by
# VALUE_CHANGED, tiles, the enumerations and the class records.
import nuzo
from _err import err


nuzo.init()
disp = nuzo.display_create(240, 160)
scr = nuzo.screen_active()

lst = nuzo.list(scr)
lst.add_text("Files")
b = lst.add_button("\uf053", "Back")
bare = lst.add_button(None, None)
print(lst, b, lst.get_button_text(b), repr(lst.get_button_text(bare)))
lst.set_button_text(b, "Return")
print(lst.get_button_text(b), b.get_child_count(), bare.get_child_count())

print(nuzo.menu.HEADER.TOP_FIXED, nuzo.menu.HEADER.BOTTOM_FIXED, nuzo.menu.ROOT_BACK_BUTTON.ENABLED)
m = nuzo.menu(scr)
a = nuzo.menu_page(m, "A")
pb = nuzo.menu_page(m, "B")
print(a, err(nuzo.menu_page, m), m.get_cur_main_page())
item = nuzo.menu_cont(a)
nuzo.label(item).set_text("to B")
nuzo.menu_separator(a)
nuzo.menu_section(pb)
m.set_load_page_event(item, pb)
changes = []
m.add_event_cb(lambda e: changes.append(m.get_cur_main_page() is pb), nuzo.EVENT.VALUE_CHANGED, None)
m.set_page(a)
back = m.get_main_header_back_button()
print(m.get_cur_main_page() is a, back.has_flag(nuzo.obj.FLAG.HIDDEN))
item.send_event(nuzo.EVENT.CLICKED, None)
print(m.get_cur_main_page() is pb, back.has_flag(nuzo.obj.FLAG.HIDDEN))
back.send_event(nuzo.EVENT.CLICKED, None)
print(m.get_cur_main_page() is a, back.has_flag(nuzo.obj.FLAG.HIDDEN), m.back_button_is_root(back), changes)
m.set_mode_root_back_button(nuzo.menu.ROOT_BACK_BUTTON.ENABLED)
print(back.has_flag(nuzo.obj.FLAG.HIDDEN), m.get_cur_main_page() is a)
pb.delete()
item.send_event(nuzo.EVENT.CLICKED, None)
print(m.get_cur_main_page() is a)
m.delete()
print(err(a.get_parent))

tv = nuzo.tabview(scr)
tv.set_size(240, 160)
for name in ("One", "Two", "Three"):
    nuzo.label(tv.add_tab(name)).set_text(name)
picked = []
tv.add_event_cb(lambda e: picked.append(tv.get_tab_active()), nuzo.EVENT.VALUE_CHANGED, None)
tv.get_tab_bar().get_child(2).send_event(nuzo.EVENT.CLICKED, None)
print(tv.get_tab_count(), tv.get_tab_active(), picked)
tv.set_active(7, False)
tv.rename_tab(0, "Eins")
print(tv.get_tab_active(), tv.get_tab_bar().get_child(0).get_child(0).get_text())
tv.set_tab_bar_position(nuzo.DIR.LEFT)
tv.update_layout()
print(tv.get_tab_bar().get_width(), tv.get_content().get_scroll_y() > 0)
tv.delete()

tl = nuzo.tileview(scr)
t1 = tl.add_tile(0, 0, nuzo.DIR.RIGHT)
t2 = tl.add_tile(1, 0, nuzo.DIR.LEFT)
print(t1, tl.get_scroll_dir() == nuzo.DIR.RIGHT, tl.get_tile_active())
tl.set_tile_by_index(1, 0, False)
print(tl.get_tile_active() is t2, tl.get_scroll_x(), tl.get_scroll_dir() == nuzo.DIR.LEFT)
print(nuzo.tileview_tile_class.name, nuzo.list_button_class.name, nuzo.menu_main_cont_class.name)
