#!/usr/bin/env python3
"""The real scrivlane binary on an X display (run inside tests/gui/gui-session).

Usage: window_check.py SCRIVLANE_BINARY CHECK
  title-en   one mapped top-level window titled "Scrivlane", 1280x860; SIGTERM ends it within 8 s
  title-zh   under zh_CN the title is "墨岚"
  restore    a window resized and moved is restored to both at the next start
  reopen     a close kept by the application hides the window; a second start shows it and exits 0
"""

import ctypes
import os
import re
import signal
import subprocess
import sys
import time

BINARY = sys.argv[1]
CHECK = sys.argv[2]
START_TIMEOUT = 60.0  # a sanitizer build with a cold WebKit takes its time
# The start page answers the quit at once; the check waits until it shows that it listens (its
# background turns from dimmed to READY_BACKGROUND, start.css) before sending SIGTERM. With another
# frontend (SCRIVLANE_GUI_START_PAGE unset) nothing is waited for: a SIGTERM that comes before the
# page listens is answered by no one and the core ends the program after its 6 s wait, which a
# ThreadSanitizer build, slow to take the toolkit down, needs a longer limit for.
EXIT_TIMEOUT = float(os.environ.get("SCRIVLANE_GUI_EXIT_TIMEOUT", "8"))
START_PAGE = os.environ.get("SCRIVLANE_GUI_START_PAGE") == "1"
READY_BACKGROUND = 0xF6F4EF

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


class WindowPixels:
    """Reads single pixels of a window from the X server, through libX11 (the session's X tools
    read none). A window that is gone or not viewable gives None."""

    ALL_PLANES = ctypes.c_ulong(-1).value
    Z_PIXMAP = 2
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XSetErrorHandler.argtypes = [self.ERROR_HANDLER]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        # A request on a window that went away is an error to ignore, not a reason to end.
        self.handler = self.ERROR_HANDLER(lambda display, event: 0)
        x11.XSetErrorHandler(self.handler)
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            fail("cannot open the display")

    def pixel(self, wid, x, y):
        image = self.x11.XGetImage(self.display, int(wid), x, y, 1, 1, self.ALL_PLANES, self.Z_PIXMAP)
        if not image:
            return None
        value = self.x11.XGetPixel(image, 0, 0) & 0xFFFFFF
        self.x11.XDestroyImage(image)
        return value


PIXELS = None


def wait_page_ready(proc):
    """With the start page: waits until the page in the one window of `proc` shows that it listens
    for the quit (the bottom left corner of the view has the ready background)."""
    global PIXELS
    if not START_PAGE:
        return
    if PIXELS is None:
        PIXELS = WindowPixels()
    deadline = time.monotonic() + START_TIMEOUT
    seen = None
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            fail(f"the program ended with {proc.returncode} before its page was ready")
        windows = mapped_windows(proc.pid)
        if len(windows) == 1:
            g = geometry(windows[0])
            seen = PIXELS.pixel(windows[0], 4, g["h"] - 4)
            if seen == READY_BACKGROUND:
                return
        time.sleep(0.2)
    fail(f"the start page did not become ready (background {seen if seen is None else hex(seen)})")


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
    wait_page_ready(proc)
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
    _, first = stop(proc)
    proc, windows = start(english())
    g = settle(proc, {"w": 900, "h": 700, "x": 150, "y": 120})
    _, second = stop(proc)
    print(f"restore: {g}; SIGTERM ended the starts in {first:.2f} s and {second:.2f} s")


def check_reopen():
    proc, windows = start(english())
    # A close request through the window's own Close Window accelerator: the key reaches the page
    # first, which leaves it alone, and comes back to the window once the web process has passed
    # on it. (Without a window manager there is no title bar to click.) A key may therefore take
    # its effect late, and a second one sent meanwhile would hide the window again after the
    # second start showed it: with the start page, whose readiness says that its web process
    # runs, one key is sent and waited for. With another page, a key that arrives while the view
    # is still starting its web process may be lost, so the request is sent again until the
    # window is hidden.
    wait_page_ready(proc)
    hidden = False
    attempts, wait = (1, START_TIMEOUT) if START_PAGE else (5, 4)
    for _ in range(attempts):
        run("xdotool", "windowfocus", "--sync", windows[0])
        run("xdotool", "key", "--window", windows[0], "--clearmodifiers", "ctrl+w")
        deadline = time.monotonic() + wait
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
    _, took = stop(proc)
    print(f"reopen: hidden on close, shown by the second start, which ended with 0; SIGTERM ended it in {took:.2f} s")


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
