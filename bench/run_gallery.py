# The widget gallery (examples/gallery.py) at 800x480 XRGB8888: each page's
# full redraw on a memory display with no flush work, then the same through
# an SDL window on the offscreen driver (the upload included), against the
# budget of half the 33 ms period; the heap in use with the gallery built;
# the heap before and after `import nuzo`; and what the generated binding
# tables add to the executable (the memory sections of their object file).
# Run with Kelbo: build/kelbo bench/run_gallery.py [BUILD_DIR]
import gc

# The names exist before the measure, so that storing them grows no dict.
nuzo = heap_before = heap_after = None
gc.collect()
heap_before = gc.mem_alloc()
import nuzo  # noqa: E402

heap_after = gc.mem_alloc()

import os  # noqa: E402
import struct  # noqa: E402
import sys  # noqa: E402

os.putenv("SDL_VIDEODRIVER", "offscreen")
here = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
sys.path.insert(0, here + "/../examples")
import gallery  # noqa: E402
import lcd_bus  # noqa: E402
import sdl_display  # noqa: E402
from _memdisplay import memory_display, redraw_ms  # noqa: E402

W, H = gallery.WIDTH, gallery.HEIGHT
FRAMES = 20
BUDGET_MS = 16.0


def time_pages(disp, g):
    # Milliseconds per full redraw of each page.
    out = []
    for i in range(len(gallery.PAGES)):
        g.show(i)
        out.append(redraw_ms(disp, FRAMES))
    return out


def alloc_size(path):
    # Bytes of an ELF object's sections that take memory in the program.
    with open(path, "rb") as f:
        head = f.read(64)
        shoff, = struct.unpack_from("<Q", head, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", head, 0x3A)
        f.seek(shoff)
        table = f.read(shentsize * shnum)
    total = 0
    for i in range(shnum):
        flags, _, _, size = struct.unpack_from("<QQQQ", table, i * shentsize + 8)
        if flags & 2:  # SHF_ALLOC
            total += size
    return total


nuzo.init()
mem, buf = memory_display(W, H)
g = gallery.Gallery(mem.get_screen_active())
nuzo.refr_now(mem)
gc.collect()
heap_gallery = gc.mem_alloc()
plain = time_pages(mem, g)
mem.delete()
del g, buf
gc.collect()

bus = lcd_bus.SDLBus(flags=0)
display = sdl_display.SDLDisplay(data_bus=bus, display_width=W, display_height=H,
                                 color_space=nuzo.COLOR_FORMAT.XRGB8888)
g = gallery.Gallery(display._disp_drv.get_screen_active())
shown = time_pages(display._disp_drv, g)
gc.collect()

print("page       redraw ms  of budget  with SDL upload ms")
for name, a, b in zip(gallery.PAGES, plain, shown):
    print("%-10s %9.2f  %8.2fx  %9.2f" % (name, a, a / BUDGET_MS, b))
print("worst page %9.2f  %8.2fx  %9.2f   (budget %.0f ms, half the 33 ms period)" %
      (max(plain), max(plain) / BUDGET_MS, max(shown), BUDGET_MS))
total = gc.mem_alloc() + gc.mem_free()
print("heap in use with the gallery built: %d KB of %d KB, the %d KB frame buffer included (SDL window: %d KB)" %
      (heap_gallery // 1024, total // 1024, W * H * 4 // 1024, gc.mem_alloc() // 1024))
print("import nuzo: heap %d bytes before, %d after (%d allocated)" % (heap_before, heap_after,
                                                                    heap_after - heap_before))
build = sys.argv[1] if len(sys.argv) > 1 else here + "/../build"
obj = build + "/CMakeFiles/kelbo_objs.dir/gen/nuzo_binding.gen.cpp.o"
try:
    tables = alloc_size(obj)
    program = alloc_size(build + "/kelbo")
    print("generated binding tables: %d KB of the executable's %d KB in memory (%.1f%%)" %
          (tables // 1024, program // 1024, 100.0 * tables / program))
except OSError as e:
    print("generated binding tables: %s not found (%s)" % (obj, e))
