"""What the desktop tests share: a virtual X server, the app's output read
with time-outs, the app's window found by its title, and a screenshot of it.
"""
import os
import queue
import random
import subprocess
import tempfile
import threading
import time

TOOLS = ("Xvfb", "xdotool", "import", "convert")


def missing_tool():
    # The first tool that is not installed, or None.
    for tool in TOOLS:
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            return tool
    return None


def _answers(display):
    return subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, timeout=30).returncode == 0


def start_xvfb(size="800x600x24"):
    # (process, display name), or (None, None) when no server answers. The
    # display number is drawn at random far above the low numbers servers
    # pick for themselves, and the server is used only once a client has
    # reached it: on a shared machine a server sometimes starts without its
    # socket, and then another number is tried.
    for _ in range(8):
        display = ":%d" % random.randrange(1000, 30000)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", size, "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 10
        while xvfb.poll() is None and time.time() < end:
            if _answers(display):
                return xvfb, display
            time.sleep(0.1)
        end_server(xvfb)
    return None, None


def end_server(xvfb):
    # A terminated server removes its socket and lock file; one that does
    # not end soon is killed.
    xvfb.terminate()
    try:
        xvfb.wait(timeout=5)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait()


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


def drain(q):
    # What the app has printed and nobody has read yet.
    lines = []
    while True:
        try:
            line = q.get_nowait()
        except queue.Empty:
            return "".join(lines)
        lines.append(line if line is not None else "(the app ended)")


def find_window(display, pid, title="NUZO KL", timeout=60):
    # (window id, x, y, width, height) of the process's visible window, or
    # None.
    xenv = dict(os.environ, DISPLAY=display)
    end = time.time() + timeout
    while time.time() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", title], env=xenv,
                               capture_output=True, text=True, timeout=30).stdout.split()
        if found:
            geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], env=xenv,
                                 capture_output=True, text=True, timeout=30).stdout
            g = dict(kv.split("=") for kv in geo.split())
            return found[0], int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
        time.sleep(0.2)
    return None


def screenshot(display, x, y, w, h, path):
    # The screen's pixels in the rectangle, as RGB bytes (path: a scratch PNG).
    subprocess.run(["import", "-window", "root", path], env=dict(os.environ, DISPLAY=display), check=True,
                   timeout=20)
    return subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8",
                           "rgb:-"], capture_output=True, check=True, timeout=20).stdout


def start_app(kelbo, script, cwd, env, size="800x600x24"):
    # A virtual X server and the app on it, holding to SDL's X11 driver (with
    # no server to reach, SDL would fall back to another driver and the
    # window would open nowhere). Answers (server, display, app, output
    # lines), or None when no server started.
    xvfb, display = start_xvfb(size)
    if xvfb is None:
        return None
    env = dict(os.environ, DISPLAY=display, **env)
    env["SDL_VIDEODRIVER"] = "x11"
    app = subprocess.Popen([kelbo, script], env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
    return xvfb, display, app, start_reader(app)


def launch(kelbo, script, prefix, env_of, size="800x600x24"):
    # The app on a fresh server, run in a new temporary folder whose path
    # env_of turns into the app's extra environment. Answers (status, None)
    # when the test ends here (0: a tool is missing, so it is skipped; 1: no
    # server started), else (None, (folder, server, display, app, lines)).
    tool = missing_tool()
    if tool:
        print("skipped: %s is not installed" % tool)
        return 0, None
    tmp = tempfile.mkdtemp(prefix=prefix)
    started = start_app(kelbo, script, tmp, env_of(tmp), size)
    if started is None:
        os.rmdir(tmp)
        print("FAIL: the virtual X server did not start")
        return 1, None
    return None, (tmp,) + started


def wait_window(display, app, lines, problems):
    # The app's "ready" line and its window (id, x, y, width, height), or
    # None with the problem noted.
    line, out = wait_line(lines, "ready", 60)
    if line is None:
        problems.append("the window did not open: " + "".join(out)[-300:])
        return None
    found = find_window(display, app.pid)
    if found is None:
        problems.append("no window titled NUZO KL on the screen: " + ("".join(out) + drain(lines))[-300:])
        return None
    return line, found


def stop(xvfb, app, tmp, problems):
    # Ends the app and the server, removes the scratch folder and prints the
    # problems.
    app.kill()
    app.wait()
    end_server(xvfb)
    for name in os.listdir(tmp):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)
    for p in problems:
        print("FAIL:", p)
