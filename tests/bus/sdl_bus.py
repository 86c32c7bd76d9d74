# The display bus on SDL's offscreen driver: frame buffers, transfers,
# initialisation limits and failures, and events pushed into SDL's queue
# reaching the callbacks. One table of cases; each prints its outcome.
import os

os.putenv("SDL_VIDEODRIVER", "offscreen")
import ffi
import lcd_bus
import struct

sdl = ffi.open("libSDL2-2.0.so.0")
push_event = sdl.func("i", "SDL_PushEvent", "p")
window_from_id = sdl.func("p", "SDL_GetWindowFromID", "I")
ARGB8888 = 0x16362004
log = []


def err(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return type(e).__name__ + ": " + str(e).split(":")[0]
    return "ok"


def new_bus(w=4, h=3, bpp=32, fmt=ARGB8888):
    b = lcd_bus.SDLBus(flags=0)
    b.init(w, h, bpp, fmt, False, 8, 8)
    return b


def window_ids():
    return [i for i in range(1, 200) if window_from_id(i)]


def push(fmt, *fields):
    ev = bytearray(56)
    struct.pack_into(fmt, ev, 0, *fields)
    push_event(ev)


def case_framebuffers():
    b = lcd_bus.SDLBus(flags=0)
    f1 = b.allocate_framebuffer(16, 4)
    f1[0] = 7
    out = [err(b.allocate_framebuffer, 16, 8)]          # caps differ: buffer 2 stays empty
    f2 = b.allocate_framebuffer(size=16, caps=4)
    out.append(err(b.allocate_framebuffer, 16, 4))      # a third
    out.append(b.free_framebuffer(None))
    out.append(err(b.free_framebuffer, bytearray(16)))  # not one of the bus's
    b.free_framebuffer(f1)
    f3 = b.allocate_framebuffer(8, 9)                   # becomes buffer 1 with its own caps
    out.append(err(b.allocate_framebuffer, 8, 9))
    # A freed buffer stays readable: the collector owns it.
    import gc
    gc.collect()
    out += [f1[0], len(f2), len(f3), err(b.allocate_framebuffer, 0, 4)]
    return out


def case_realloc():
    b = lcd_bus.SDLBus(flags=0)
    m1 = b.realloc_buffer(8, 1)
    m1[3] = 5
    m2 = b.realloc_buffer(64, 1)
    import gc
    gc.collect()
    # The old view still reads memory the collector keeps.
    return [m1[3] in (0, 5), len(m1), len(m2), bytes(m2) == bytes(64), len(b.realloc_buffer(4, 2))]


def case_tx_color():
    b = new_bus()
    frame = bytearray(4 * 3 * 4)
    for _ in range(3):      # no flush-done callback: each call returns
        b.tx_color(0, frame, 0, 0, 3, 2)
    calls = []
    b.register_callback(lambda: calls.append(1))
    b.tx_color(cmd=0, data=frame, x_start=0, y_start=0, x_end=3, y_end=2)
    b.register_callback(5)  # not callable: never called
    b.tx_color(0, memoryview(frame), 0, 0, 3, 2)
    out = [len(calls), err(b.tx_color, 0, bytearray(47), 0, 0, 3, 2), err(b.tx_color, 0, 12, 0, 0, 3, 2)]
    b.deinit()
    out.append(err(b.tx_color, 0, frame, 0, 0, 3, 2))
    return out


def case_pitch_zero():
    b = new_bus(4, 3, 1)
    r = err(b.tx_color, 0, bytearray(48), 0, 0, 3, 2)
    b.deinit()
    return [r]


def case_params():
    b = new_bus()
    r = [b.tx_param(0x2A), b.tx_param(0x2A, b"\x00\x01"), b.rx_param(4, bytearray(3)),
         err(b.rx_param, 4, b"abc"), err(b.tx_param, 1, 5), b.get_lane_count()]
    b.deinit()
    return r


def case_construct():
    return [err(lcd_bus.SDLBus), err(lcd_bus.SDLBus, 0), err(lcd_bus.SPIBus), err(lcd_bus.I2CBus, 1, x=2),
            lcd_bus.SPIBus.__name__, lcd_bus.SDLBus.WINDOW_FULLSCREEN_DESKTOP, lcd_bus.MEMORY_DMA]


def case_ten_buses():
    buses = [new_bus() for _ in range(10)]
    before = len(window_ids())
    b11 = lcd_bus.SDLBus(flags=0)
    r = [err(b11.init, 4, 3, 32, ARGB8888, False, 8, 8), before, len(window_ids())]
    for b in buses:
        b.deinit()
    r += [len(window_ids()), err(buses[0].deinit)]
    return r


def case_sdl_failure():
    b = lcd_bus.SDLBus(flags=0)
    # A pixel format SDL does not know: no texture, and nothing stays made.
    r = [err(b.init, 4, 3, 32, 0x7FFFFFFF, False, 8, 8), len(window_ids())]
    b2 = new_bus()
    r.append(err(b2.set_window_size, 8, 8, 0x7FFFFFFF, 0))
    b2.set_window_size(8, 6, ARGB8888, 1)
    b2.tx_color(0, bytearray(8 * 6 * 4), 0, 0, 7, 5)
    r.append(err(b2.tx_color, 0, bytearray(4 * 3 * 4), 0, 0, 3, 2))
    b2.deinit()
    r.append(err(b.init, 4, 3, 32, ARGB8888, False, 8, 8))
    b.deinit()
    return r


def case_events():
    a, b = new_bus(480, 320), new_bus(100, 100)
    a.poll_events()
    wa, wb = window_ids()[-2:]
    for bus, tag in ((a, "a"), (b, "b")):
        bus.register_mouse_callback(lambda *x, tag=tag: log.append((tag, "mouse") + x))
        bus.register_keypad_callback(lambda *x, tag=tag: log.append((tag, "key") + x))
        bus.register_window_callback(lambda *x, tag=tag: log.append((tag, "win") + x))
        bus.register_quit_callback(lambda tag=tag: log.append((tag, "quit")))
    key = "<IIIBBBBiiH"
    push(key, 0x300, 0, wa, 1, 0, 0, 0, 4, 0x61, 0x0001)      # 'a' + left shift -> 'A'
    push(key, 0x300, 0, wa, 1, 0, 0, 0, 4, 0x61, 0x0003)      # both shifts: unchanged
    push(key, 0x301, 0, wb, 0, 0, 0, 0, 4, 0x5B, 0x2000)      # '[' + caps lock -> 0x3B
    push(key, 0x300, 0, wa, 1, 0, 0, 0, 4, 0x61, 0x1001)      # shift and num lock: unchanged
    push("<IIIIIii", 0x400, 0, wa, 0, 5, 10, 20)              # left and right held: not pressed
    push("<IIIIIii", 0x400, 0, wa, 0, 1, 11, 21)              # left held
    push("<IIIIBBBBii", 0x401, 0, wb, 0, 1, 1, 1, 0, 30, 40)  # button down on b
    push("<IIIIiiIffii", 0x403, 0, wb, 0, 0, -1, 0, 0.0, -1.0, 33, 44)  # wheel keeps pressed
    push("<IIIIBBBBii", 0x402, 0, wb, 0, 1, 0, 1, 0, 31, 41)
    push("<IIIBBBBii", 0x200, 0, wb, 5, 0, 0, 0, 640, 480)    # window event of b: passes a
    push("<IIIBBBBii", 0x200, 0, 999, 5, 0, 0, 0, 1, 1)       # no such window: nobody
    push("<II", 0x100, 0)                                     # quit reaches both
    a.poll_events()
    out = list(log)
    log.clear()
    b.deinit()
    push("<IIIIBBBBii", 0x401, 0, wa, 0, 1, 1, 1, 0, 1, 2)
    a.poll_events()
    out += log
    log.clear()
    a.deinit()
    return out


def case_raising_callback():
    a = new_bus()
    a.poll_events()
    wa = window_ids()[-1]

    def boom(*args):
        raise OSError("from the callback")

    a.register_mouse_callback(boom)
    push("<IIIIBBBBii", 0x401, 0, wa, 0, 1, 1, 1, 0, 1, 2)
    push("<IIIIBBBBii", 0x402, 0, wa, 0, 1, 0, 1, 0, 1, 2)
    r = [err(a.poll_events)]
    a.register_mouse_callback(lambda *x: log.append(x))
    a.poll_events()   # the event after the failing one is still queued
    r.append(log[:])
    log.clear()
    a.deinit()
    return r


for name, case in sorted(globals().items()):
    if name.startswith("case_"):
        print(name[5:], case())
