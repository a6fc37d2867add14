#!/usr/bin/env python3
"""The real scrivlane binary on an X display (run inside tests/gui/gui-session).

Usage: window_check.py SCRIVLANE_BINARY CHECK
  title-en   one mapped top-level window titled "Scrivlane", 1280x860; SIGTERM ends it within 8 s
  title-zh   under zh_CN the title is "墨岚"
  restore    a window resized and moved is restored to both at the next start
  reopen     a close kept by the application hides the window; a second start shows it and exits 0
"""

import os
import re
import signal
import subprocess
import sys
import time

BINARY = sys.argv[1]
CHECK = sys.argv[2]
START_TIMEOUT = 60.0  # a sanitizer build with a cold WebKit takes its time
# The start page answers the quit at once, and the program ends within about a second. A SIGTERM
# that arrives before the page listens for the exit request is answered by no one, and the core
# ends the program after its 6 s wait; a ThreadSanitizer build, slow to take the toolkit down, then
# comes too close to 8 s for a loaded machine, so that build passes a longer limit.
EXIT_TIMEOUT = float(os.environ.get("SCRIVLANE_GUI_EXIT_TIMEOUT", "8"))


STARTED = []  # every program this check started, ended when the check fails


def fail(text):
    print(f"FAIL {CHECK}: {text}", file=sys.stderr)
    for proc in STARTED:
        if proc.poll() is None:
            proc.kill()
    sys.exit(1)


TOOLS_ENV = {**os.environ, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}  # the X tools read and write UTF-8


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, env=TOOLS_ENV)


def mapped_windows(pid):
    """The ids of the viewable top-level windows of the process `pid`."""
    found = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid))
    ids = [line for line in found.stdout.split() if line.strip()]
    top = set(run("xwininfo", "-root", "-children").stdout.split())
    out = []
    for wid in ids:
        if hex(int(wid)) not in top:
            continue
        info = run("xwininfo", "-id", wid).stdout
        if "IsViewable" in info:
            out.append(wid)
    return out


def geometry(wid):
    info = run("xwininfo", "-id", wid).stdout
    values = {}
    for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"), ("w", "Width"), ("h", "Height")):
        m = re.search(name + r":\s+(-?\d+)", info)
        if not m:
            fail(f"xwininfo gave no {name}: {info}")
        values[key] = int(m.group(1))
    return values


def start(env_extra=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    proc = subprocess.Popen([BINARY], env=env, stdin=subprocess.DEVNULL)
    STARTED.append(proc)
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            fail(f"the program ended with {proc.returncode} before its window was mapped")
        windows = mapped_windows(proc.pid)
        if windows:
            return proc, windows
        time.sleep(0.2)
    proc.kill()
    fail("no window was mapped")


def stop(proc):
    started = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(timeout=EXIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail(f"SIGTERM did not end the program within {EXIT_TIMEOUT:g} s")
    return code, time.monotonic() - started


def settle(proc, want, timeout=20.0):
    """Waits until the one window of `proc` has the geometry keys of `want`."""
    deadline = time.monotonic() + timeout
    g = None
    while time.monotonic() < deadline:
        windows = mapped_windows(proc.pid)
        if len(windows) == 1:
            g = geometry(windows[0])
            if all(g[k] == v for k, v in want.items()):
                return g
        time.sleep(0.2)
    fail(f"the window did not reach {want}: {g}")


def english():
    return {"LANGUAGE": "", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}


def check_title(env, title):
    proc, windows = start(env)
    time.sleep(1.0)  # a second window would have appeared by now
    windows = mapped_windows(proc.pid)
    if len(windows) != 1:
        fail(f"{len(windows)} mapped top-level windows")
    name = run("xdotool", "getwindowname", windows[0]).stdout.strip()
    if name != title:
        fail(f"title {name!r}, not {title!r}")
    g = geometry(windows[0])
    if (g["w"], g["h"]) != (1280, 860):
        fail(f"size {g['w']}x{g['h']}, not 1280x860")
    code, took = stop(proc)
    print(f"{CHECK}: one window {name!r} {g['w']}x{g['h']}, SIGTERM ended it in {took:.2f} s with {code}")


def check_restore():
    proc, windows = start(english())
    wid = windows[0]
    run("xdotool", "windowsize", wid, "900", "700")
    run("xdotool", "windowmove", wid, "150", "120")
    settle(proc, {"w": 900, "h": 700, "x": 150, "y": 120})
    time.sleep(1.5)  # the state is saved once the changes settle
    stop(proc)
    proc, windows = start(english())
    g = settle(proc, {"w": 900, "h": 700, "x": 150, "y": 120})
    stop(proc)
    print(f"restore: {g}")


def check_reopen():
    proc, windows = start(english())
    # A close request through the window's own Close Window accelerator: the key reaches the page
    # first, which leaves it alone. (Without a window manager there is no title bar to click.) A
    # key that arrives while the view is still starting its web process may be lost, so the
    # request is sent again until the window is hidden; once it is, a further one changes nothing.
    hidden = False
    for _ in range(5):
        run("xdotool", "windowfocus", "--sync", windows[0])
        run("xdotool", "key", "--window", windows[0], "--clearmodifiers", "ctrl+w")
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline and mapped_windows(proc.pid):
            time.sleep(0.2)
        if not mapped_windows(proc.pid):
            hidden = True
            break
    if not hidden:
        fail("the window stayed visible after the close requests")
    if proc.poll() is not None:
        fail(f"the close ended the program ({proc.returncode})")
    second = subprocess.run([BINARY], env={**os.environ, **english()}, stdin=subprocess.DEVNULL, timeout=30)
    if second.returncode != 0:
        fail(f"the second start ended with {second.returncode}")
    deadline = time.monotonic() + 10
    while not mapped_windows(proc.pid):
        if time.monotonic() > deadline:
            fail("the second start did not show the window again")
        time.sleep(0.2)
    stop(proc)
    print("reopen: hidden on close, shown by the second start, which ended with 0")


if CHECK == "title-en":
    check_title(english(), "Scrivlane")
elif CHECK == "title-zh":
    check_title({"LANGUAGE": "zh_CN", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}, "墨岚")
elif CHECK == "restore":
    check_restore()
elif CHECK == "reopen":
    check_reopen()
else:
    fail("unknown check")
