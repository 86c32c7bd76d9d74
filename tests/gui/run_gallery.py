#!/usr/bin/env python3
"""Desktop gallery test: examples/gallery.py in a real window on a virtual X
server; the app shows each tab page in turn and each page's screenshot is
compared with its golden, tests/gui/golden/gallery_<N>_<page>.png.

The animated widgets' areas (the spinner, the animated image, the GIF, the
text area's blinking cursor), which the app reports, are painted magenta in
the screenshot (the goldens hold the same paint) before the comparison. Each
channel of each other pixel may differ from the golden by at most TOLERANCE.
A failed page writes the screenshot and a difference image (red where a pixel
differs beyond the tolerance, the golden darkened elsewhere) to OUT_DIR
(KELBO_GUI_OUT, default /tmp/kelbo_gallery_out) as
gallery_<N>_<page>.actual.png and .diff.png.

Usage: run_gallery.py KELBO [--update]   (--update writes the goldens)
"""
import os
import struct
import subprocess
import sys
import zlib

from _xserver import launch, screenshot, stop, wait_line, wait_window

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GOLDEN = os.path.join(HERE, "golden")
TOLERANCE = 4
MASK = b"\xff\x00\xff"


def write_png(path, w, h, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def read_png(path):
    # (w, h, RGB bytes) of an 8-bit RGB PNG as write_png makes them.
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 2):
                raise ValueError("%s: not an 8-bit RGB PNG" % path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(3, stride):
                row[i] = (row[i] + row[i - 3]) & 255
        elif kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, prev))
        elif kind != 0:
            raise ValueError("%s: unsupported row filter %d" % (path, kind))
        out += row
        prev = row
    return w, h, bytes(out)


def paint_masks(rgb, w, h, masks):
    # The areas (x1, y1, x2, y2; inclusive, clipped to the window) painted
    # magenta.
    out = bytearray(rgb)
    for x1, y1, x2, y2 in masks:
        x1, y1, x2, y2 = max(x1, 0), max(y1, 0), min(x2, w - 1), min(y2, h - 1)
        for y in range(y1, y2 + 1):
            out[(y * w + x1) * 3:(y * w + x2 + 1) * 3] = MASK * (x2 - x1 + 1)
    return bytes(out)


def difference(want, got):
    # (count of pixels beyond the tolerance, difference image)
    diff = bytearray(len(got))
    bad = 0
    for i in range(0, len(got), 3):
        if any(abs(want[i + k] - got[i + k]) > TOLERANCE for k in range(3)):
            diff[i:i + 3] = b"\xff\x00\x00"
            bad += 1
        else:
            diff[i:i + 3] = bytes(c // 3 for c in want[i:i + 3])
    return bad, bytes(diff)


def main():
    kelbo = os.path.abspath(sys.argv[1])
    update = "--update" in sys.argv[2:]
    out_dir = os.getenv("KELBO_GUI_OUT", "/tmp/kelbo_gallery_out")
    status, started = launch(kelbo, os.path.join(HERE, "gallery_app.py"), "kelbo_gallery_",
                             lambda tmp: {"KELBO_SHOT_DIR": tmp, "KELBO_EXAMPLES": os.path.join(ROOT, "examples")},
                             "1024x768x24")
    if started is None:
        return status
    tmp, xvfb, display, app, lines = started
    problems = []
    try:
        ready = wait_window(display, app, lines, problems)
        if ready is None:
            return 1
        count = int(ready[0].split()[1])
        _, wx, wy, ww, wh = ready[1]
        for n in range(count):
            line, out = wait_line(lines, "page %d " % n, 60)
            if line is None:
                problems.append("page %d was not shown: %s" % (n, "".join(out)[-300:]))
                return 1
            _, _, name, areas = line.split()
            masks = [tuple(int(v) for v in a.split(",")) for a in areas.split(";")] if areas != "-" else []
            try:
                shot = screenshot(display, wx, wy, ww, wh, os.path.join(tmp, "shot.png"))
            except subprocess.SubprocessError as e:
                problems.append("%s: no screenshot (%s)" % (name, e))
                return 1
            rgb = paint_masks(shot, ww, wh, masks)
            open(os.path.join(tmp, "taken_%d" % n), "w").close()
            base = "gallery_%d_%s" % (n, name.lower())
            golden = os.path.join(GOLDEN, base + ".png")
            if update:
                write_png(golden, ww, wh, rgb)
                print("wrote", golden)
                continue
            try:
                gw, gh, want = read_png(golden)
            except (OSError, ValueError) as e:
                gw, gh, want = 0, 0, b""
                problems.append("%s: no golden (%s)" % (base, e))
            if (gw, gh) == (ww, wh):
                bad, diff = difference(want, rgb)
            else:
                bad, diff = -1, None
                problems.append("%s: window %dx%d, golden %dx%d" % (base, ww, wh, gw, gh))
            if bad:
                os.makedirs(out_dir, exist_ok=True)
                write_png(os.path.join(out_dir, base + ".actual.png"), ww, wh, rgb)
                if diff is not None:
                    write_png(os.path.join(out_dir, base + ".diff.png"), ww, wh, diff)
                    problems.append("%s: %d pixels differ by more than %d (see %s)" % (base, bad, TOLERANCE,
                                                                                       out_dir))
            else:
                print("%s matches (%d areas masked)" % (base, len(masks)))
        return 1 if problems else 0
    finally:
        stop(xvfb, app, tmp, problems)


if __name__ == "__main__":
    sys.exit(main())
