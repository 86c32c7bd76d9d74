# The gallery in a real window, for the desktop gallery test: it shows each
# page in turn by switching tabs, reports the page with the screen areas of
# its animated widgets (to be masked), and goes on once the test has made
# the file KELBO_SHOT_DIR/taken_<page>.
import os
import sys
import time

sys.path.append(os.getenv("KELBO_EXAMPLES"))
import gallery  # noqa: E402
import nuzo  # noqa: E402

app = gallery.open_window()
g = app[3]
shots = os.getenv("KELBO_SHOT_DIR")
print("ready", len(gallery.PAGES))


def area(obj):
    a = nuzo.area_t()
    obj.get_coords(a)
    x2 = a.x2
    if type(obj) is nuzo.textarea and not obj.get_text():
        # An empty text area's cursor blinks at its start: only that strip
        # is masked, the rest (the placeholder) is compared.
        x2 = a.x1 + obj.get_style_pad_left(nuzo.PART.MAIN) + 8
    return "%d,%d,%d,%d" % (a.x1, a.y1, x2, a.y2)


for i, name in enumerate(gallery.PAGES):
    g.show(i)
    time.sleep(0.6)
    print("page", i, name, ";".join(area(w) for w in g.animated[i]) or "-")
    flag = shots + "/taken_%d" % i
    deadline = time.ticks_add(time.ticks_ms(), 60000)
    while time.ticks_diff(deadline, time.ticks_ms()) > 0:
        try:
            os.stat(flag)
            break
        except OSError:
            time.sleep(0.05)
print("done")
while True:
    time.sleep(1)
