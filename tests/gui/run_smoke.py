#!/usr/bin/env python3
"""Desktop smoke test: the first-window example opens a real window on a
virtual X server, a synthetic click on its button runs the Python callback,
and the window's pixels on the screen equal the last frame the display
flushed.

Usage: run_smoke.py KELBO   (exit status 0 on success; prints what failed)
"""
import os
import queue
import select
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def start_reader(proc):
    # Lines of the app's output, read by a thread so that waits time out.
    q = queue.Queue()

    def pump():
        for line in proc.stdout:
            q.put(line)
        q.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return q


def wait_line(q, prefix, timeout):
    end = time.time() + timeout
    lines = []
    while True:
        left = end - time.time()
        if left <= 0:
            return None, lines
        try:
            line = q.get(timeout=left)
        except queue.Empty:
            return None, lines
        if line is None:
            return None, lines + ["(the app ended)"]
        lines.append(line)
        if line.startswith(prefix):
            return line, lines


def main():
    kelbo = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            print("skipped: %s is not installed" % tool)
            return 0
    tmp = tempfile.mkdtemp(prefix="kelbo_gui_")
    frame_path = os.path.join(tmp, "frame.bgr")
    rfd, wfd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    ready, _, _ = select.select([rfd], [], [], 30)
    display = ":" + (os.read(rfd, 16).decode().strip() if ready else "")
    os.close(rfd)
    if display == ":":
        xvfb.kill()
        xvfb.wait()
        os.rmdir(tmp)
        print("FAIL: the virtual X server did not start")
        return 1
    env = dict(os.environ, DISPLAY=display, KELBO_FRAME=frame_path, KELBO_EXAMPLES=os.path.join(ROOT, "examples"))
    env.pop("SDL_VIDEODRIVER", None)
    # The pointer driver keeps its calibration store in the current directory.
    app = subprocess.Popen([kelbo, os.path.join(HERE, "smoke_app.py")], env=env, cwd=tmp, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    problems = []
    lines = start_reader(app)
    try:
        line, out = wait_line(lines, "ready", 60)
        if line is None:
            problems.append("the window did not open: " + "".join(out)[-300:])
            return 1
        bx, by = (int(v) for v in line.split()[1:3])
        xenv = dict(os.environ, DISPLAY=display)
        wid = None
        end = time.time() + 60
        while wid is None and time.time() < end:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "NUZO KL"], env=xenv,
                                   capture_output=True,
                                   text=True, timeout=30).stdout.split()
            if found:
                wid = found[0]
            else:
                time.sleep(0.2)
        if wid is None:
            problems.append("no window titled NUZO KL on the screen")
            return 1
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=xenv, capture_output=True,
                             text=True, timeout=30).stdout
        g = dict(kv.split("=") for kv in geo.split())
        wx, wy, ww, wh = int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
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
        shot = os.path.join(tmp, "shot.png")
        subprocess.run(["import", "-window", "root", shot], env=xenv, check=True, timeout=20)
        rgb = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (ww, wh, wx, wy), "+repage", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True, timeout=20).stdout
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
        app.kill()
        app.wait()
        xvfb.kill()
        xvfb.wait()
        for name in os.listdir(tmp):
            os.remove(os.path.join(tmp, name))
        os.rmdir(tmp)
        for p in problems:
            print("FAIL:", p)


if __name__ == "__main__":
    sys.exit(main())
