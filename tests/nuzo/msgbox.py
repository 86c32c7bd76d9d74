# A modal message box closed from its own button's callback: a pointer whose
# read callback is Python code clicks the box's footer button, the callback
# closes the box, and the box and its backdrop leave the top layer; a second
# box closed by its close button does the same. A box on a screen of its own
# is closed without touching the screen.
import gc
import nuzo
from _pointer import ScriptedPointer

nuzo.init()
disp = nuzo.display_create(320, 240)
scr = nuzo.screen_active()
top = nuzo.layer_top()

ptr = ScriptedPointer(disp)


def click(o):
    o.update_layout()
    nuzo.refr_now(disp)
    a = nuzo.area_t()
    o.get_coords(a)
    x, y = (a.x1 + a.x2) // 2, (a.y1 + a.y2) // 2
    ptr.click(x, y)


log = []
mb = nuzo.msgbox(None)
mb.add_title("Save?")
mb.add_text("The file has changed.")
yes = mb.add_footer_button("Yes")
mb.add_footer_button("No")


def on_yes(e):
    log.append("yes clicked")
    mb.close()


yes.add_event_cb(on_yes, nuzo.EVENT.CLICKED, None)
print("top layer children while open:", top.get_child_count())
click(yes)
gc.collect()
print(log, "top layer children after:", top.get_child_count())
try:
    mb.get_title()
    print("the closed box is still reachable")
except nuzo.NuReferenceError:
    print("closed box raises NuReferenceError")

mb2 = nuzo.msgbox(None)
mb2.add_title("Second")
close = mb2.add_close_button()
click(close)
# The close button closes the box on the next timer run.
print("after the close button's click:", top.get_child_count())
nuzo.tick_inc(30)
nuzo.timer_handler()
print("after the next timer run:", top.get_child_count())

# A box on the screen itself: closing it leaves the screen and its label.
nuzo.label(scr).set_text("stays")
mb3 = nuzo.msgbox(scr)
mb3.add_text("not modal")
n = scr.get_child_count()
mb3.close()
print("screen children", n, "->", scr.get_child_count(), "screen alive:", scr.get_child_count() >= 1)
