"""A virtual X display with a window manager, and the tools to drive a
program on it as a person would: real mouse and keyboard events through
xdotool, the screen read back with ImageMagick's import.

Nothing here knows the program under test; the test_*_window.py scripts do,
each with a WindowTest of its own.
"""
import contextlib
import ctypes
import ctypes.util
import os
import re
import select
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

REQUIRED_TOOLS = ("Xvfb", "openbox", "xdotool", "import", "xwininfo", "xprop")
ARTIFACTS = os.environ.get("TOLVAR_E2E_ARTIFACTS", tempfile.gettempdir())
# Qt's double click on X11 without XSETTINGS (QStyleHints' defaults), with a
# margin on the time.
DOUBLE_CLICK_S = 0.4 + 0.1
DOUBLE_CLICK_PIXELS = 5


def die_with_parent():
    """For Popen's preexec_fn: the child gets SIGTERM when the test process
    dies, even by SIGKILL (a CTest time-out), so no display is left behind."""
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM)


def missing_tools():
    return [t for t in REQUIRED_TOOLS if shutil.which(t) is None]


class Screen:
    """One screenshot of the whole screen, as RGB triples."""

    def __init__(self, ppm):
        # Binary PPM: "P6", width, height, maximum value, then the pixels.
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("unexpected screenshot format %r" % fields)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[pos + 1:]

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("(%d, %d) lies outside the screen" % (x, y))
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])


class FastPixels:
    """Reads a few pixels straight from the X server (a few milliseconds,
    where import takes a few hundred): for checks of what the screen shows
    within a short time after an event."""

    def __init__(self, display):
        path = ctypes.util.find_library("X11") or "libX11.so.6"
        x11 = ctypes.CDLL(path)
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x11.XDefaultRootWindow(self.dpy)

    def pixels(self, points):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        left, top = min(xs), min(ys)
        width, height = max(xs) - left + 1, max(ys) - top + 1
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = self.x11.XGetImage(self.dpy, self.root, left, top, width, height, all_planes, z_pixmap)
        if not image:
            raise RuntimeError("XGetImage failed")
        out = []
        for x, y in points:
            v = self.x11.XGetPixel(image, x - left, y - top)
            out.append(((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF))
        return out  # the small image is left to the process's end

    def send_to_root(self, wid, message, data):
        """A client message about window wid to the root window, where the
        window manager takes it (EWMH)."""
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        x11 = self.x11
        client_message, substructure_notify, substructure_redirect = 33, 1 << 19, 1 << 20
        event = Event()
        event.xclient.type = client_message
        event.xclient.window = wid
        event.xclient.message_type = x11.XInternAtom(self.dpy, message.encode(), 0)
        event.xclient.format = 32
        for i, v in enumerate(data):
            event.xclient.data[i] = v
        if not x11.XSendEvent(self.dpy, self.root, 0, substructure_notify | substructure_redirect, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(self.dpy)

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None


class Window:
    """Geometry and state of one top-level window, read when asked."""

    def __init__(self, session, wid):
        self.session = session
        self.wid = wid

    def info(self):
        text = self.session.run("xwininfo", "-id", str(self.wid))
        def field(name):
            return re.search(name + r":\s+(\S+)", text).group(1)
        return {
            "x": int(field("Absolute upper-left X")),
            "y": int(field("Absolute upper-left Y")),
            "width": int(field("Width")),
            "height": int(field("Height")),
            "viewable": field("Map State") == "IsViewable",
        }

    def name(self):
        return self.session.run("xdotool", "getwindowname", str(self.wid)).rstrip("\n")

    def prop(self, name):
        return self.session.run("xprop", "-id", str(self.wid), name)

    def frame_extents(self):
        """(left, right, top, bottom) of the window manager's frame."""
        m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", self.prop("_NET_FRAME_EXTENTS"))
        return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)

    def frame_rect(self):
        """(left, top, right, bottom) of the window with its frame, right and bottom excluded."""
        i = self.info()
        l, r, t, b = self.frame_extents()
        return (i["x"] - l, i["y"] - t, i["x"] + i["width"] + r, i["y"] + i["height"] + b)

    def iconic(self):
        return "Iconic" in self.prop("WM_STATE")

    def exists(self):
        return subprocess.run(["xwininfo", "-id", str(self.wid)], env=self.session.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class XSession:
    """Xvfb on a free display number, with openbox managing the windows."""

    def __init__(self, width=1280, height=1024):
        self.width, self.height = width, height
        self.tmp = tempfile.mkdtemp(prefix="tolvar-e2e-")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                self.close()
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.tmp, XDG_CACHE_HOME=self.tmp)
        self.env.pop("WAYLAND_DISPLAY", None)
        # Xvfb gives its number a moment before the display always takes a
        # connection: openbox, started at once, now and then failed to open it.
        def display_opens():
            try:
                self.fast = FastPixels(self.display)
                return True
            except RuntimeError:
                return False
        try:
            self.wait_for(display_opens, 20, "Xvfb took no connection")
        except BaseException:
            self.close()
            raise
        wm_log = os.path.join(self.tmp, "openbox.log")
        with open(wm_log, "wb") as log:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=log, preexec_fn=die_with_parent)

        def wm_up():
            if self.wm.poll() is not None:
                said = ""
                for path in (wm_log, os.path.join(self.tmp, "openbox", "openbox.log")):  # its own log too
                    if os.path.exists(path):
                        with open(path, errors="replace") as log:
                            said += log.read()[-2000:]
                raise RuntimeError("openbox ended (status %d): %s" % (self.wm.returncode, said.strip()))
            return "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        # Generous: two busy cores shared with a build took openbox past 20 s to start.
        try:
            self.wait_for(wm_up, 90, "the window manager did not start")
        except BaseException:
            self.close()  # the caller has no session to close yet
            raise
        self.last_click = None  # (button, x, y, time.monotonic()) of the last click()

    def close(self):
        if getattr(self, "fast", None):
            self.fast.close()
        for proc in (getattr(self, "wm", None), self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, *args):
        return subprocess.run(args, env=self.env, check=True, capture_output=True, timeout=30,
                              text=True).stdout

    @staticmethod
    def wait_for(condition, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            if time.monotonic() > deadline:
                raise AssertionError("timed out: " + what)
            time.sleep(0.1)

    # ---- input, as a person gives it --------------------------------------

    def click(self, x, y, button=1):
        """A click of its own, as a person's next click is: never the second
        half of a double click. Qt takes two presses of one button within
        DOUBLE_CLICK_S and DOUBLE_CLICK_PIXELS of each other for one, and a
        second right press then opens no context menu."""
        if self.last_click:
            last_button, last_x, last_y, at = self.last_click
            if (last_button == button and abs(last_x - x) <= DOUBLE_CLICK_PIXELS
                    and abs(last_y - y) <= DOUBLE_CLICK_PIXELS):
                time.sleep(max(0.0, at + DOUBLE_CLICK_S - time.monotonic()))
        self.run("xdotool", "mousemove", str(x), str(y), "click", str(button))
        self.last_click = (button, x, y, time.monotonic())

    def close_window(self, window):
        """Asks for the window to close as a taskbar or the title bar's close
        button does: _NET_CLOSE_WINDOW to the window manager, which sends the
        program WM_DELETE_WINDOW. Unlike Alt+F4 it does not depend on which
        window the manager has the keyboard focus on at that instant (on a
        busy machine that key was now and then taken for no window at all)."""
        self.fast.send_to_root(window.wid, "_NET_CLOSE_WINDOW", [0, 2, 0, 0, 0])  # now, from a pager

    def key(self, *keys):
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def activate(self, window):
        self.run("xdotool", "windowactivate", "--sync", str(window.wid))

    # ---- output -----------------------------------------------------------

    def screenshot(self):
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env, check=True,
                             capture_output=True, timeout=30).stdout
        return Screen(ppm)

    def wait_still(self, timeout, what):
        """Until two screenshots a moment apart are the same: what is shown
        has caught up."""
        last = [None]

        def still():
            now = self.screenshot().data
            same, last[0] = now == last[0], now
            return same
        self.wait_for(still, timeout, what)

    def save_screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=False,
                       capture_output=True, timeout=30)

    def save_window(self, window, path):
        """The window's own rectangle cut out of the screen into path."""
        info = window.info()
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (
            info["width"], info["height"], info["x"], info["y"]), "+repage", path],
            env=self.env, check=True, timeout=60)

    def popup_windows(self):
        """Geometry of the viewable override-redirect windows (menus, lists)."""
        tree = self.run("xwininfo", "-root", "-children")
        found = []
        for line in tree.splitlines():
            parts = line.split()
            if not parts or not parts[0].startswith("0x"):
                continue
            wid = parts[0]
            attrs = self.run("xwininfo", "-id", wid, "-stats", "-wm")
            if "IsViewable" not in attrs or "Override Redirect State: yes" not in attrs:
                continue
            fields = dict(l.strip().split(":", 1) for l in attrs.splitlines() if ":" in l)
            found.append(tuple(int(fields[k].strip()) for k in
                               ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")))
        return found

    @contextlib.contextmanager
    def evidence(self, path):
        """Keeps a screenshot at path of the moment a check failed."""
        try:
            yield
        except BaseException:
            self.save_screenshot(path)
            print("screenshot of the failure: " + path, file=sys.stderr)
            raise

    def windows(self, pid, visible_only=True):
        """Top-level windows of a process, by their names."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(pid)]
        found = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30).stdout
        result = {}
        for wid in found.split():
            w = Window(self, int(wid))
            try:
                result.setdefault(w.name(), w)
            except subprocess.CalledProcessError:
                pass  # gone meanwhile
        return result


class WindowTest(unittest.TestCase):
    """Checks of one program, each on an X session of its own. The program is
    named by the environment variable PROGRAM_VARIABLE (self.program); the
    screen is SCREEN pixels; screenshots of failed checks are named
    ARTIFACT_PREFIX, the test's name and a label."""

    PROGRAM_VARIABLE = None
    SCREEN = (1280, 1024)
    ARTIFACT_PREFIX = ""

    def setUp(self):
        self.program = os.environ.get(self.PROGRAM_VARIABLE, "")
        if not self.program:
            self.fail("%s names no program" % self.PROGRAM_VARIABLE)
        self.x = XSession(*self.SCREEN)
        self.addCleanup(self.x.close)

    def evidence(self, label):
        """Keeps a screenshot of the moment a check failed."""
        name = "%s%s-%s.png" % (self.ARTIFACT_PREFIX, self.id().split(".")[-1], label)
        return self.x.evidence(os.path.join(ARTIFACTS, name))


def main():
    """Runs the calling script's tests, or skips them all (exit status 77)
    when a tool is missing."""
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(77)
    unittest.main(module="__main__")
