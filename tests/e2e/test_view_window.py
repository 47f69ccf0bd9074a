"""tolvar-view's alarms in a real X window.

Each test starts its own virtual display with a window manager, runs
tolvar-view on Qt's X11 platform fed through its standard input, drives it
with real keys and mouse clicks, and reads back what the program wrote (the
journal, the --trace lines) and what the screen shows.

Where things are, from the picture's documented geometry (W x H, its own
pixels): the plot has rows 60 to b - 1, b = H - 36; bar i has columns x to
x + 7, x = 72 + 16 i. A value without data is a cell over the plot's full
height: a grey (128, 128, 128) outline on columns x and x + 7 and rows 60 and
b - 1, and inside the black background hatched grey where (column - x) +
(row - 60) is a multiple of 4. A shelved bar has a white hollow square on
columns x to x + 7 and rows b + 24 to b + 31. The pictures are found in the
window as black runs of 300 pixels or more (no text or bar makes one), the
alarm list's rows as the white runs down its right end, before any is
selected.

The program is named by the environment variable TOLVAR_VIEW; failed checks
leave a screenshot in TOLVAR_E2E_ARTIFACTS (or the temp folder).
"""
import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import WindowTest, die_with_parent, main  # noqa: E402

USER = "e2e-operator"

BLACK = (0, 0, 0)
GREY = (128, 128, 128)
WHITE = (255, 255, 255)

# Threshold control on a full scale of 200: from 170 a warning, from 190 an alarm.
THRESHOLD = ["--full-scale", "200", "--lower", "170", "--upper", "190", "--mode", "threshold"]


def bar_left(i):
    return 72 + 16 * i


def find_pictures(screen, window):
    """(left, top, width, height) of each indicator's picture inside the
    window, top to bottom then left to right."""
    info = window.info()
    x0, y0 = max(info["x"], 0), max(info["y"], 0)
    x1, y1 = min(info["x"] + info["width"], screen.width), min(info["y"] + info["height"], screen.height)
    found = []

    def inside(x, y):
        return any(l <= x < l + w and t <= y < t + h for l, t, w, h in found)

    for y in range(y0, y1):
        x = x0
        while x < x1:
            if screen.pixel(x, y) != BLACK or inside(x, y):
                x += 1
                continue
            w = 0
            while x + w < x1 and screen.pixel(x + w, y) == BLACK:
                w += 1
            if w >= 300:
                h = 0
                while y + h < y1 and screen.pixel(x, y + h) == BLACK:
                    h += 1
                found.append((x, y, w, h))
            x += w
    return sorted(found, key=lambda p: (p[1], p[0]))


def no_data_cell_faults(pixel, picture, i):
    """What differs from a no-data cell at bar i, as a list of texts (empty: none)."""
    left, top, _, height = picture
    b = height - 36
    x = bar_left(i)
    expected = {}
    for row in (60, (60 + b) // 2, b - 1):
        expected[(x, row)] = GREY
        expected[(x + 7, row)] = GREY
    for column in range(1, 7):
        expected[(x + column, 60)] = GREY
        expected[(x + column, b - 1)] = GREY
    for row in range(61, 67):
        for column in range(1, 7):
            expected[(x + column, row)] = GREY if (column + row - 60) % 4 == 0 else BLACK
    expected[(x, 59)] = BLACK
    points = sorted(expected)
    got = pixel([(left + px, top + py) for px, py in points])
    return ["(%d, %d): %s, not %s" % (px - x, py, g, expected[(px, py)])
            for (px, py), g in zip(points, got) if g != expected[(px, py)]]


def pick_from_bar_menu(session, picture, i, *keys):
    """A real right-click on bar i, half-way up the plot, then keys to pick
    from its menu, as a person does; returns once the menu has closed.

    The menu: the three modes, then Acknowledge NAME and Shelve NAME's
    submenu (15 min, 1 h, 8 h), or Unshelve NAME when shelved. Up from
    nothing picked goes to the last item."""
    left, top, _, height = picture
    before = set(session.popup_windows())
    session.click(left + bar_left(i) + 4, top + (60 + height - 36) // 2, button=3)
    session.wait_for(lambda: set(session.popup_windows()) - before, 15, "the bar's context menu did not open")
    session.run("xdotool", "key", *keys)
    session.wait_for(lambda: set(session.popup_windows()) <= before, 15, "the menu did not close")


def list_rows(screen, window, below):
    """(top, bottom) of each row of the alarm list, and last the list's empty
    rest: the white runs of 8 pixels or more down the list's right end, from
    row `below` of the screen on. Rows whose text reaches that far, or a
    selected row, are not found."""
    info = window.info()
    column = info["x"] + info["width"] - 30
    runs, start = [], None
    for y in range(below, min(info["y"] + info["height"], screen.height) + 1):
        white = y < screen.height and y < info["y"] + info["height"] and screen.pixel(column, y) == WHITE
        if white and start is None:
            start = y
        elif not white and start is not None:
            if y - start >= 8:
                runs.append((start, y - 1))
            start = None
    return runs


class ViewRun:
    """tolvar-view on the session's display, its trace lines collected as they come."""

    # The sources stay fresh for an hour unless asked: a check slowed down
    # by a busy machine must not see its values go without data.
    def __init__(self, session, program, args, stale="3600"):
        self.x = session
        self.journal = os.path.join(session.tmp, "alarms.jsonl")
        self.stderr = open(os.path.join(session.tmp, "view.stderr"), "w+")
        env = dict(session.env, QT_QPA_PLATFORM="xcb", TOLVAR_MUTE="1", USER=USER, LANG="C")
        self.proc = subprocess.Popen([program, "--trace", "--stale", stale, "--journal", self.journal] + args, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                     preexec_fn=die_with_parent)
        self.trace = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read_trace, daemon=True)
        self.reader.start()

    def read_trace(self):
        for line in self.proc.stdout:
            with self.lock:
                self.trace.append(json.loads(line))

    def traces(self):
        with self.lock:
            return list(self.trace)

    def write(self, line):
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()

    def events(self):
        """The journal's events: every whole line but the marks of the run's start and stop."""
        try:
            with open(self.journal, encoding="utf-8") as f:
                records = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [e for e in records if e["event"] not in ("started", "stopped")]

    def wait_events(self, kind, count, what):
        """The journal's events of one kind, once there are at least `count`."""
        def found():
            events = [e for e in self.events() if e["event"] == kind]
            return events if len(events) >= count else None
        return self.x.wait_for(found, 30, what)

    def wait_update(self, update, what):
        """The trace line of the source's update number `update`."""
        return self.x.wait_for(lambda: next((t for t in self.traces() if t["update"] == update), None), 30, what)

    def window(self):
        return self.x.wait_for(lambda: next(iter(self.x.windows(self.proc.pid).values()), None), 30,
                               "the window did not appear")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.reader.join(30)
        self.proc.stdout.close()
        self.stderr.close()


class ViewWindowTest(WindowTest):
    PROGRAM_VARIABLE = "TOLVAR_VIEW"
    SCREEN = (1600, 1000)
    ARTIFACT_PREFIX = "view-"

    def start(self, args):
        run = ViewRun(self.x, self.program, args)
        self.addCleanup(run.close)
        return run

    def pictures(self, window, count):
        def found():
            pictures = find_pictures(self.x.screenshot(), window)
            return pictures if len(pictures) == count else None
        return self.x.wait_for(found, 30, "%d pictures in the window" % count)

    def test_a_panel_taller_than_the_screen_is_held_within_it(self):
        """Eight indicators in one column ask for more than the screen's 1000
        rows: the window, its frame included, stays on the screen, and every
        status line is within it."""
        panel = os.path.join(self.x.tmp, "tall.ini")
        with open(panel, "w") as f:
            f.write("title=Tall\ncolumns=1\n")
            for i in range(8):
                data = os.path.join(self.x.tmp, "f%d.csv" % i)
                with open(data, "w") as d:
                    d.write("1,2,3\n")
                f.write("[Line %d]\nsource=file:%s\nfull-scale=10\n" % (i, data))
        run = self.start([panel])
        window = run.window()
        run.wait_update(1, "the first redraw")

        def within():
            l, t, r, b = window.frame_rect()
            return 0 <= l and 0 <= t and r <= self.SCREEN[0] and b <= self.SCREEN[1]
        with self.evidence("tall"):
            self.x.wait_for(within, 15, "the window within the screen, frame included: %s" % (window.frame_rect(),))
            # Still so once the window has settled.
            self.x.wait_still(10, "the window settled")
            self.assertTrue(within(), window.frame_rect())

    def test_key_a_acknowledges_every_alarm_in_the_window(self):
        run = self.start(THRESHOLD + ["--names", "inlet,pump,outlet", "-"])
        window = run.window()
        run.write("180,195,100\n")
        first = run.wait_update(1, "the first redraw")
        self.assertEqual((first["warning"], first["alarm"], first["unacknowledged"]), (1, 1, 2))
        raised = run.wait_events("raised", 2, "two alarms raised")
        self.assertEqual(sorted((e["channel"], e["name"], e["severity"]) for e in raised),
                         [(0, "inlet", "warning"), (1, "pump", "alarm")])

        self.x.activate(window)
        self.x.key("a")
        acknowledged = run.wait_events("acknowledged", 2, "both alarms acknowledged")
        self.assertEqual(sorted((e["channel"], e["user"]) for e in acknowledged), [(0, USER), (1, USER)])
        # The values are still out: the alarms stay, acknowledged, and the next
        # redraw counts none unacknowledged.
        run.write("180,195,100\n")
        second = run.wait_update(2, "the second redraw")
        self.assertEqual((second["warning"], second["alarm"], second["unacknowledged"]), (1, 1, 0))
        self.assertEqual(len(run.events()), 4, run.events())

    def test_a_bars_context_menu_acknowledges_shelves_and_unshelves_it(self):
        run = self.start(THRESHOLD + ["--names", "inlet,pump,outlet", "-"])
        window = run.window()
        run.write("195,100,195\n")
        self.assertEqual(run.wait_update(1, "the first redraw")["unacknowledged"], 2)
        run.wait_events("raised", 2, "two alarms raised")
        (picture,) = self.pictures(window, 1)
        left, top, _, height = picture
        b = height - 36
        square = [(left + bar_left(2) + c, top + b + 24) for c in range(8)]

        with self.evidence("acknowledge"):
            pick_from_bar_menu(self.x, picture, 2, "Up", "Up", "Return")
            (ack,) = run.wait_events("acknowledged", 1, "the outlet acknowledged")
        self.assertEqual((ack["channel"], ack["name"], ack["user"], ack["severity"]), (2, "outlet", USER, "alarm"))

        with self.evidence("shelve"):
            pick_from_bar_menu(self.x, picture, 2, "Up", "Right", "Return")
            (shelved,) = run.wait_events("shelved", 1, "the outlet shelved")
            self.x.wait_for(lambda: self.x.fast.pixels(square) == [WHITE] * 8, 15, "the shelved mark under the bar")
        self.assertEqual((shelved["channel"], shelved["user"]), (2, USER))
        self.assertIn("until", shelved)

        # Shelved, its bar's menu has Unshelve as its last item.
        with self.evidence("unshelve"):
            pick_from_bar_menu(self.x, picture, 2, "Up", "Return")
            (unshelved,) = run.wait_events("unshelved", 1, "the outlet unshelved")
            self.x.wait_for(lambda: WHITE not in self.x.fast.pixels(square), 15, "the shelved mark gone")
        self.assertEqual((unshelved["channel"], unshelved["user"]), (2, USER))
        # Back from the shelf with its value still out, the outlet is raised
        # again; the inlet was never touched.
        run.write("195,100,195\n")
        self.assertEqual(run.wait_update(2, "the second redraw")["unacknowledged"], 2)
        kinds = [(e["event"], e.get("channel")) for e in run.events()]
        # The shelf closes the outlet's alarm in the journal before it says shelved.
        self.assertEqual(kinds[2:], [("acknowledged", 2), ("cleared", 2), ("shelved", 2), ("unshelved", 2), ("raised", 2)])
        self.assertEqual(run.events()[3].get("reason"), "shelved")

    def test_a_mode_picked_from_a_bars_menu_is_the_alarms_mode(self):
        run = self.start(THRESHOLD + ["--names", "inlet,pump,outlet", "-"])
        window = run.window()
        run.write("100,195,180\n")
        self.assertEqual(run.wait_update(1, "the first redraw")["unacknowledged"], 2)
        run.wait_events("raised", 2, "the pump's alarm and the outlet's warning raised")
        (picture,) = self.pictures(window, 1)

        # Control off: the alarms are out of service, closed in the journal,
        # and nothing counts as unacknowledged or sounds.
        with self.evidence("control-off"):
            pick_from_bar_menu(self.x, picture, 1, "Down", "Return")
            (off,) = run.wait_events("out-of-service", 1, "out of service")
        self.assertEqual((off["indicator"], off["user"]), (0, USER))
        cleared = [e for e in run.events() if e["event"] == "cleared"]
        self.assertEqual(sorted((e["channel"], e["reason"]) for e in cleared),
                         [(1, "out-of-service"), (2, "out-of-service")])
        run.write("100,195,180\n")
        quiet = run.wait_update(2, "the redraw under control off")
        self.assertEqual((quiet["alarm"], quiet["unacknowledged"], quiet["tone"]), (0, 0, False))

        # Tolerance control: back in service, and each side its own alarm at once.
        with self.evidence("tolerance"):
            pick_from_bar_menu(self.x, picture, 1, "Down", "Down", "Down", "Return")
            run.wait_events("in-service", 1, "in service")
            raised = run.wait_events("raised", 4, "the inlet low and the pump high")
        self.assertEqual(sorted((e["channel"], e["condition"]) for e in raised[2:]), [(0, "low"), (1, "high")])

    def test_the_lists_rows_stand_newest_first_and_act_on_their_channel(self):
        run = self.start(THRESHOLD + ["--names", "inlet,pump,outlet", "-"])
        window = run.window()
        run.write("195,100,100\n")
        run.wait_events("raised", 1, "the inlet raised")
        run.write("195,100,195\n")
        run.wait_events("raised", 2, "the outlet raised")
        (picture,) = self.pictures(window, 1)
        below = picture[1] + picture[3]
        column = window.info()["x"] + window.info()["width"] - 30

        # Two rows and the empty rest under them, measured while no row is
        # selected and no text reaches the state column's right end; the rows
        # stay where they are.
        def two_rows():
            rows = list_rows(self.x.screenshot(), window, below)
            return rows if len(rows) == 3 else None
        rows = self.x.wait_for(two_rows, 30, "two rows in the list")

        def shelve_second_row(count):
            self.x.click(column, (rows[1][0] + rows[1][1]) // 2)
            # The Shelve button (Alt+S) opens its choices; Down picks the first, 15 min.
            before = set(self.x.popup_windows())
            self.x.key("alt+s")
            self.x.wait_for(lambda: set(self.x.popup_windows()) - before, 15, "the shelf's choices did not open")
            self.x.run("xdotool", "key", "Down", "Return")
            return run.wait_events("shelved", count, "a row shelved")[-1]

        with self.evidence("older-row"):
            # Newest first: the second row is the inlet, raised first.
            shelved = shelve_second_row(1)
        self.assertEqual((shelved["channel"], shelved["name"], shelved["user"]), (0, "inlet", USER))
        with self.evidence("after-shelving"):
            # Shelved just now, the inlet's row is the newest: the outlet is second.
            shelved = shelve_second_row(2)
        self.assertEqual((shelved["channel"], shelved["name"]), (2, "outlet"))

    def desktop_entry_args(self):
        """The arguments the desktop menu's entry starts the view with when
        it is given no file (its %f expands to nothing)."""
        entry = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "share",
                             "org.tolvar_indicator.view.desktop")
        with open(entry, encoding="utf-8") as f:
            exec_line = next(line for line in f if line.startswith("Exec="))
        words = exec_line[len("Exec="):].split()
        self.assertEqual(words[0], "tolvar-view")
        return [w for w in words[1:] if w != "%f"]

    def activate_when_mapped(self, find, what):
        """Activates the window find() gives once it is there: a window that
        has just come is not taken by the window manager until it is mapped,
        and one of a dialog's first windows may go again."""
        def activated():
            window = find()
            if window is None:
                return None
            try:
                self.x.activate(window)
                return window
            except subprocess.CalledProcessError:
                return None
        return self.x.wait_for(activated, 30, what)

    def answer_dialog(self, run, *keys, text=None):
        self.activate_when_mapped(lambda: next(iter(self.x.windows(run.proc.pid).values()), None), "the dialog")
        if text is not None:
            self.x.run("xdotool", "type", "--delay", "20", text)
        self.x.key(*keys)

    def test_the_desktop_entry_started_without_a_file_asks_for_one(self):
        """From the menu, with nothing to show, the view asks for a file
        instead of exiting unseen; the panel file typed into the dialog is
        what it shows."""
        data = os.path.join(self.x.tmp, "asked.csv")
        with open(data, "w") as f:
            f.write("120,150,180\n")
        panel = os.path.join(self.x.tmp, "asked.ini")
        with open(panel, "w") as f:
            f.write("[Asked]\nsource=file:%s\nfull-scale=200\n" % data)
        run = self.start(self.desktop_entry_args())
        with self.evidence("asked"):
            self.answer_dialog(run, "Return", text=panel)
            run.wait_update(1, "the chosen panel's first redraw")
            # The dialog gone, the view's window is the process's one window.
            window = self.x.wait_for(lambda: (lambda ws: ws[0] if len(ws) == 1 else None)(
                list(self.x.windows(run.proc.pid).values())), 30, "the view's window alone")
            self.pictures(window, 1)

    def test_a_cancelled_or_bad_choice_ends_the_view_saying_so(self):
        """Cancelled, the view exits 0 with nothing said; a file that is no
        panel is said in a message box as on standard error, exit status 2."""
        cancelled = self.start(self.desktop_entry_args())
        self.answer_dialog(cancelled, "Escape")
        self.assertEqual(cancelled.proc.wait(30), 0)
        cancelled.stderr.seek(0)
        # Nothing of the view's own (the display's notes on a busy machine are not its words).
        said = [line for line in cancelled.stderr.read().splitlines() if line.startswith("tolvar-view")]
        self.assertEqual(said, [])

        bad = os.path.join(self.x.tmp, "bad.ini")
        with open(bad, "w") as f:
            f.write("[One]\nsource=nonsense://here\n")
        run = self.start(self.desktop_entry_args())
        with self.evidence("bad"):
            self.answer_dialog(run, "Return", text=bad)
            self.activate_when_mapped(lambda: next((w for w in self.x.windows(run.proc.pid).values()
                                                    if w.name() == "tolvar-view"), None), "the message box")
            self.assertIsNone(run.proc.poll())
            self.x.key("Return")
            self.assertEqual(run.proc.wait(30), 2)
        run.stderr.seek(0)
        self.assertIn("bad.ini", run.stderr.read())

    def test_a_value_without_data_is_the_hatched_cell_in_every_mode(self):
        panel = os.path.join(self.x.tmp, "modes.ini")
        with open(panel, "w") as f:
            f.write("columns=3\n")
            for mode in ("off", "threshold", "tolerance"):
                data = os.path.join(self.x.tmp, mode + ".csv")
                with open(data, "w") as d:
                    d.write("120,nan,180\n")
                f.write("[%s]\nsource=file:%s\nmode=%s\nfull-scale=200\nlower=170\nupper=190\n" % (mode, data, mode))
        run = self.start([panel])
        window = run.window()
        self.x.wait_for(lambda: len(run.traces()) >= 3, 30, "a redraw of each indicator")
        self.assertEqual(sorted((t["indicator"], t["no_data"]) for t in run.traces()[:3]), [(0, 1), (1, 1), (2, 1)])
        pictures = self.pictures(window, 3)
        for mode, picture in zip(("off", "threshold", "tolerance"), pictures):
            with self.subTest(mode=mode), self.evidence(mode):
                faults = no_data_cell_faults(self.x.fast.pixels, picture, 1)
                self.assertEqual(faults, [])
                # Its neighbours are bars: black above the bar, coloured at its foot.
                left, top, _, height = picture
                b = height - 36
                feet = self.x.fast.pixels([(left + bar_left(i) + 3, top + b - 1) for i in (0, 2)])
                self.assertNotIn(BLACK, feet)
                self.assertNotIn(GREY, feet)


if __name__ == "__main__":
    main()
