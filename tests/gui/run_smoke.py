#!/usr/bin/env python3
"""Desktop smoke test: the first-window example opens a real window on a
virtual X server, a synthetic click on its button runs the Python callback,
and the window's pixels on the screen equal the last frame the display
flushed.

Usage: run_smoke.py KELBO   (exit status 0 on success; prints what failed)
"""
import os
import subprocess
import sys
import time

from _xserver import launch, screenshot, stop, wait_line, wait_window

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    kelbo = os.path.abspath(sys.argv[1])
    # The pointer driver keeps its calibration store in the current directory.
    status, started = launch(kelbo, os.path.join(HERE, "smoke_app.py"), "kelbo_gui_",
                             lambda tmp: {"KELBO_FRAME": os.path.join(tmp, "frame.bgr"),
                                          "KELBO_EXAMPLES": os.path.join(ROOT, "examples")})
    if started is None:
        return status
    tmp, xvfb, display, app, lines = started
    frame_path = os.path.join(tmp, "frame.bgr")
    problems = []
    try:
        ready = wait_window(display, app, lines, problems)
        if ready is None:
            return 1
        bx, by = (int(v) for v in ready[0].split()[1:3])
        xenv = dict(os.environ, DISPLAY=display)
        wid, wx, wy, ww, wh = ready[1]
        out = []
        # The window is clicked once it is mapped; on a loaded machine the
        # first events may still reach it before it takes input, so the click
        # is tried again (the app waits for any number of clicks).
        more = []
        line = None
        for attempt in range(6):
            subprocess.run(["xdotool", "mousemove", str(wx + bx), str(wy + by)], env=xenv, timeout=30)
            time.sleep(0.2)
            subprocess.run(["xdotool", "mousedown", "1"], env=xenv, timeout=30)
            time.sleep(0.3)
            subprocess.run(["xdotool", "mouseup", "1"], env=xenv, timeout=30)
            line, got = wait_line(lines, "button clicked", 8)
            more += got
            if line is not None:
                break
        if line is None:
            problems.append("the click did not reach the callback: " + "".join(out + more)[-300:])
            return 1
        print(line.strip())
        line, more = wait_line(lines, "frame saved", 60)
        if line is None:
            problems.append("no frame was saved: " + "".join(more)[-300:])
            return 1
        rgb = screenshot(display, wx, wy, ww, wh, os.path.join(tmp, "shot.png"))
        with open(frame_path, "rb") as f:
            bgr = f.read()
        flushed = bytearray(len(bgr))
        flushed[0::3], flushed[1::3], flushed[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        if len(rgb) != len(flushed):
            problems.append("screenshot is %d bytes, the frame %d" % (len(rgb), len(flushed)))
        elif rgb != bytes(flushed):
            diff = sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] != flushed[i:i + 3])
            problems.append("%d pixels of the window differ from the last flushed frame" % diff)
        else:
            print("window equals the last flushed frame (%dx%d)" % (ww, wh))
        return 1 if problems else 0
    finally:
        stop(xvfb, app, tmp, problems)


if __name__ == "__main__":
    sys.exit(main())
