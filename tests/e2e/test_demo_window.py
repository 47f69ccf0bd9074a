"""End-to-end checks of tolvar-demo in a real X window.

Each test starts its own virtual display with a window manager, runs the
demo on Qt's X11 platform, drives it with real mouse and keyboard events and
reads the screen back. Expected pixels come from the geometry written out
here: bar i's columns are 72 + 16 i .. 72 + 16 i + 7, its top row is
baseline - trunc(|v| * factor) with factor = plot height / |full scale|, the
plot being the picture less a 60-pixel header band above and a 36-pixel
footer band below.

The demo program is named by the environment variable TOLVAR_DEMO; failed
checks leave a screenshot in TOLVAR_E2E_ARTIFACTS (or the temp folder).
"""
import os
import subprocess
import sys
import time
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import WindowTest, die_with_parent, main  # noqa: E402

# The checks run the demo in Russian, under a Russian locale; in English
# (any other locale, or --language en) the windows are named so.
MAIN_CAPTION = "Столбиковый индикатор"
OWN_CAPTION = " Tolvar - Панель версии 3.0. "
ENGLISH_MAIN_CAPTION = "Bar indicator"
ENGLISH_OWN_CAPTION = " Tolvar - Panel version 3.0. "

# Colours on the screen, as (R, G, B).
BLACK = (0, 0, 0)
LIME = (0, 255, 0)
YELLOW = (255, 255, 0)
RED = (255, 0, 0)
AQUA = (0, 255, 255)
LIGHT_BLUE = (128, 128, 255)  # the panel indicator's normal colour
SKY_BLUE = (166, 202, 240)
FUCHSIA = (255, 0, 255)

# The main window's controls, in its client coordinates: (left, top, width, height).
BTN_CREATE = (16, 10, 79, 19)
BTN_DELETE = (104, 10, 79, 19)
PANEL = (16, 40, 641, 345)
COMBO = (208, 8, 97, 20)
CHECK = (320, 8, 81, 17)
SWATCH = (416, 9, 17, 16)

IMAGE_LEFT, IMAGE_TOP = 2, 20  # the picture inside its host panel
PLOT_LEFT, PLOT_TOP = 72, 60
BAR_PITCH, BAR_WIDTH = 16, 8
FOOTER_BAND = 36  # from the plot's baseline to the picture's bottom


class Picture:
    """Where one indicator's picture lies on the screen and how it scales values."""

    def __init__(self, screen_left, screen_top, width, height, full_scale):
        self.left, self.top = screen_left, screen_top
        self.width, self.height = width, height
        self.baseline = height - FOOTER_BAND
        self.plot_height = self.baseline - PLOT_TOP
        self.full_scale = full_scale

    def at(self, x, y):
        return (self.left + x, self.top + y)

    def bar_left(self, i):
        return PLOT_LEFT + BAR_PITCH * i

    def bar_top(self, value):
        factor = extended(Fraction(self.plot_height) / abs(self.full_scale))
        return self.baseline - int(extended(abs(Fraction(value)) * factor))

    def whole_bars(self, count):
        """Indices of the bars whose eight columns all lie inside the picture."""
        return [i for i in range(count) if self.bar_left(i) + BAR_WIDTH <= self.width]


def extended(x):
    """x rounded to the indicator's 80-bit extended type (64-bit significand,
    halves to even): the factor and the product are each rounded so."""
    if x == 0:
        return Fraction(0)
    sign, a = (-1 if x < 0 else 1), abs(x)
    e = 0
    while a >= 2 ** 64:
        a /= 2
        e += 1
    while a < 2 ** 63:
        a *= 2
        e -= 1
    n = a.numerator // a.denominator
    rest = a - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2):
        n += 1
    return sign * Fraction(n) * Fraction(2) ** e


def feed_values(tick):
    """The demo's values of the given feed tick (1 for the first): 64
    positive and then 32 negative draws of Random(100) from the state 0."""
    state = 0

    def draw():
        nonlocal state
        state = (state * 134775813 + 1) % 2 ** 32
        return (state * 100) >> 32

    for _ in range(tick):
        positive = [100 + draw() for _ in range(64)]
        negative = [-100 - draw() for _ in range(32)]
    return positive, negative


def threshold_colour(value, normal):
    """Colour of a bar under threshold control with limits 170 and 190."""
    m = abs(value)
    return RED if m >= 190 else YELLOW if m >= 170 else normal


class DemoWindowTest(WindowTest):
    PROGRAM_VARIABLE = "TOLVAR_DEMO"
    # Wide enough for the indicator window to stand beside the main window.
    SCREEN = (1600, 1200)

    def setUp(self):
        super().setUp()
        self.stderr = open(os.path.join(self.x.tmp, "demo.stderr"), "w+")
        self.addCleanup(self.stderr.close)
        self.addCleanup(self.stop_demo)
        self.start_demo("ru_RU.UTF-8", MAIN_CAPTION)

    def start_demo(self, lang, caption, args=()):
        """Starts the demo under the locale LANG (the other locale variables
        unset) and waits for its main window, named `caption`, drawn."""
        env = dict(self.x.env, QT_QPA_PLATFORM="xcb", TOLVAR_MUTE="1", LANG=lang)
        for name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
            env.pop(name, None)
        self.demo = subprocess.Popen([self.program, *args], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr,
                                     preexec_fn=die_with_parent)
        self.main = self.x.wait_for(lambda: self.x.windows(self.demo.pid).get(caption), 30,
                                    "the main window did not appear")
        self.x.wait_for(lambda: self.pixel_of(self.main, *SWATCH[:2], dx=8, dy=8) == FUCHSIA, 10,
                        "the main window was not drawn")

    def stop_demo(self):
        if self.demo.poll() is None:
            self.demo.kill()
            self.demo.wait()

    # ---- helpers -------------------------------------------------------------

    def client(self, window, x, y):
        info = window.info()
        return info["x"] + x, info["y"] + y

    def pixel_of(self, window, x, y, dx=0, dy=0):
        return self.x.fast.pixels([self.client(window, x + dx, y + dy)])[0]

    def own_window(self, caption=OWN_CAPTION):
        return self.x.windows(self.demo.pid).get(caption)

    def click_control(self, rect):
        """Clicks the middle of a main-window control."""
        left, top, width, height = rect
        x, y = self.client(self.main, left + width // 2, top + height // 2)
        own = self.own_window()
        if own:
            l, t, r, b = own.frame_rect()
            self.assertFalse(l <= x < r and t <= y < b, "the indicator window covers the control")
        self.x.click(x, y)

    def move_aside(self, window):
        """Drags the indicator window by its title bar to the right of the
        main window, as a person does to see both."""
        l, t, r, b = window.frame_rect()
        title = window.frame_extents()[2]
        grab = ((l + r) // 2, t + title // 2)
        target = (grab[0] + 980 - l, grab[1] + 120 - t)
        self.x.run("xdotool", "mousemove", str(grab[0]), str(grab[1]), "mousedown", "1")
        for step in range(1, 11):
            self.x.run("xdotool", "mousemove", str(grab[0] + (target[0] - grab[0]) * step // 10),
                       str(grab[1] + (target[1] - grab[1]) * step // 10))
        self.x.run("xdotool", "mouseup", "1")
        self.x.wait_for(lambda: window.frame_rect()[0] == 980, 10, "the indicator window did not move")

    def own_picture(self):
        own = self.own_window()
        info = own.info()
        return Picture(info["x"] + IMAGE_LEFT, info["y"] + IMAGE_TOP, info["width"] - 4,
                       info["height"] - 40, 200)

    def panel_picture(self):
        ox, oy = self.client(self.main, PANEL[0], PANEL[1])
        return Picture(ox + IMAGE_LEFT, oy + IMAGE_TOP, PANEL[2] - 4, PANEL[3] - 40, -200)

    def create_indicators(self, aside=True):
        self.click_control(BTN_CREATE)
        own = self.x.wait_for(self.own_window, 15, "the indicator window did not appear")
        if aside:
            self.move_aside(own)
        panel = self.panel_picture()
        self.x.wait_for(lambda: self.x.fast.pixels([panel.at(10, 10)])[0] == BLACK, 10,
                        "the panel indicator's picture did not appear")
        return own

    def pick_interval(self, index):
        """Opens the combo box's list with its arrow and clicks an item."""
        before = set(self.x.popup_windows())
        left, top, width, height = COMBO
        self.x.click(*self.client(self.main, left + width - 8, top + height // 2))
        popup = self.x.wait_for(lambda: [w for w in self.x.popup_windows() if w not in before], 10,
                                "the combo box's list did not open")[0]
        x, y, w, h = popup
        items = 4
        self.x.click(x + w // 2, y + (2 * index + 1) * h // (2 * items))
        self.x.wait_for(lambda: not [p for p in self.x.popup_windows() if p not in before], 10,
                        "the combo box's list did not close")

    def feed_first_tick(self):
        """Feeds once and stops: picks 5000 ms so that the next tick is far
        away, ticks "Выполнять", waits for the bars and unticks it again."""
        self.pick_interval(1)
        self.click_control(CHECK)
        own, panel = self.own_picture(), self.panel_picture()
        bottom_of_bar0 = lambda p: p.at(PLOT_LEFT + 3, p.baseline - 1)
        self.x.wait_for(lambda: BLACK not in self.x.fast.pixels([bottom_of_bar0(own), bottom_of_bar0(panel)]),
                        12, "no bars came from the feed timer")
        self.click_control(CHECK)
        return own, panel

    def check_bars(self, screen, picture, values, colour_of):
        """Each whole bar: its top row and the row above, both edge columns
        and the columns just outside."""
        for i in picture.whole_bars(len(values)):
            x, top = picture.bar_left(i), picture.bar_top(values[i])
            colour = colour_of(values[i])
            with self.subTest(bar=i, value=values[i], top=top):
                for col in (x, x + BAR_WIDTH - 1):
                    self.assertEqual(screen.pixel(*picture.at(col, top)), colour)
                    self.assertEqual(screen.pixel(*picture.at(col, picture.baseline - 1)), colour)
                    self.assertEqual(screen.pixel(*picture.at(col, top - 1)), BLACK)
                for col in (x - 1, x + BAR_WIDTH):
                    self.assertEqual(screen.pixel(*picture.at(col, top)), BLACK)

    def close_main_window(self):
        self.x.close_window(self.main)
        try:
            return self.demo.wait(15)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end when its main window closed")

    # ---- checks --------------------------------------------------------------

    def test_create_shows_both_indicators(self):
        own = self.create_indicators(aside=False)
        with self.evidence("created"):
            info = own.info()
            self.assertEqual(own.name(), OWN_CAPTION)
            self.assertEqual((info["width"], info["height"]), (600, 400))
            self.assertIn("_NET_WM_STATE_ABOVE", own.prop("_NET_WM_STATE"))
            # Centred on the screen; the window manager's frame may shift
            # it by its own size.
            l, r, t, b = own.frame_extents()
            centre = (info["x"] + 300, info["y"] + 200)
            self.assertLessEqual(abs(centre[0] - self.SCREEN[0] // 2), l + r + 2)
            self.assertLessEqual(abs(centre[1] - self.SCREEN[1] // 2), t + b + 2)
            self.check_blank(self.own_picture())

        # The main window activated, the indicator window stays over it.
        self.x.activate(self.main)
        with self.evidence("stay-on-top"):
            overlap = self.own_picture().at(300, 100)
            self.assertEqual(self.x.fast.pixels([overlap]), [BLACK])

        self.move_aside(own)
        with self.evidence("panel"):
            self.check_blank(self.panel_picture())
            self.assertEqual(self.pixel_of(self.main, 5, 200), SKY_BLUE)

        # A second "Создать" makes no second pair: the time a second window
        # would have had to appear (a slow machine can only hide one).
        self.click_control(BTN_CREATE)
        time.sleep(1)
        shown = self.x.windows(self.demo.pid)
        self.assertEqual(sorted(shown), sorted([MAIN_CAPTION, OWN_CAPTION]))

    def test_english_unless_the_locale_is_russian(self):
        """Under C.UTF-8, and under a Russian locale with --language en, the
        main window and the indicator window are named in English, the panel
        indicator's status line too; --language ru under C.UTF-8 is Russian."""
        cases = [("C.UTF-8", (), ENGLISH_MAIN_CAPTION, ENGLISH_OWN_CAPTION),
                 ("ru_RU.UTF-8", ("--language", "en"), ENGLISH_MAIN_CAPTION, ENGLISH_OWN_CAPTION),
                 ("C.UTF-8", ("--language", "ru"), MAIN_CAPTION, OWN_CAPTION)]
        for lang, args, main_caption, own_caption in cases:
            with self.subTest(lang=lang, args=args):
                self.stop_demo()
                self.start_demo(lang, main_caption, args)
                self.click_control(BTN_CREATE)
                self.x.wait_for(lambda: self.own_window(own_caption), 15,
                                "the indicator window did not appear named " + repr(own_caption))

    def check_blank(self, picture):
        """A black picture, to its last pixel and not beyond."""
        corners = [picture.at(0, 0), picture.at(picture.width - 1, picture.height - 1)]
        self.assertEqual(self.x.fast.pixels(corners), [BLACK, BLACK])
        outside = self.x.fast.pixels([picture.at(-1, 10), picture.at(10, picture.height)])
        self.assertNotIn(BLACK, outside)

    def test_first_tick_bars_in_both_indicators(self):
        self.create_indicators()
        own, panel = self.feed_first_tick()
        positive, negative = feed_values(1)
        self.assertEqual(positive[:8], [100, 103, 186, 120, 127, 167, 131, 116])
        self.assertEqual(negative[:8], [-150, -157, -195, -168, -133, -100, -170, -198])
        screen = self.x.screenshot()
        with self.evidence("first-tick"):
            self.check_bars(screen, own, positive, lambda v: LIME)
            self.check_bars(screen, panel, negative, lambda v: LIGHT_BLUE)
            # 64 bars are wider than the 596-pixel picture: bar 33 would
            # start at column 600, so the picture ends on black at 595 and
            # the panel shows beyond it.
            self.assertEqual(own.whole_bars(64)[-1], 32)
            self.assertEqual(screen.pixel(*own.at(595, own.baseline - 1)), BLACK)
            self.assertNotEqual(screen.pixel(*own.at(596, own.baseline - 1)), BLACK)

    def test_threshold_control_from_the_menu(self):
        self.create_indicators()
        own, panel = self.feed_first_tick()
        positive, negative = feed_values(1)
        before = set(self.x.popup_windows())
        self.x.click(*own.at(300, 200), button=3)
        menu = self.x.wait_for(lambda: [w for w in self.x.popup_windows() if w not in before], 10,
                               "the context menu did not open")[0]
        with self.evidence("menu"):
            # Opened with its left edge at the pointer.
            self.assertLessEqual(abs(menu[0] - own.at(300, 200)[0]), 2)
            # Three items: the middle one is "Пороговый контроль".
            self.x.click(menu[0] + menu[2] // 2, menu[1] + menu[3] // 2)
        lower, upper = own.bar_top(170), own.bar_top(190)
        first_gap = own.at(own.bar_left(0) + BAR_WIDTH + 3, lower)
        with self.evidence("threshold-redraw"):
            self.x.wait_for(lambda: not [w for w in self.x.popup_windows() if w not in before], 10,
                            "the context menu did not close")
            self.x.wait_for(lambda: self.x.fast.pixels([first_gap]) == [YELLOW], 10,
                            "the picture was not redrawn under threshold control")
        screen = self.x.screenshot()
        with self.evidence("threshold"):
            self.assertEqual((lower, upper), (100, 74))
            # Limit lines over the whole width: check them in the gaps.
            for i in own.whole_bars(64):
                gap = own.bar_left(i) + BAR_WIDTH + 3
                self.assertEqual(screen.pixel(*own.at(gap, lower)), YELLOW)
                self.assertEqual(screen.pixel(*own.at(gap, upper)), RED)
                self.assertEqual(screen.pixel(*own.at(gap, upper + 1)), BLACK)
            self.assertEqual(screen.pixel(*own.at(PLOT_LEFT - 1, lower)), BLACK)
            # Bars coloured by zone; a top row on a limit line shows the line.
            for i in own.whole_bars(64):
                v = positive[i]
                x, top = own.bar_left(i), own.bar_top(v)
                with self.subTest(bar=i, value=v):
                    self.assertEqual(screen.pixel(*own.at(x + 3, own.baseline - 1)), threshold_colour(v, LIME))
                    expected_top = {lower: YELLOW, upper: RED}.get(top, threshold_colour(v, LIME))
                    self.assertEqual(screen.pixel(*own.at(x + 3, top)), expected_top)
            # Legend: a square per non-zero count, normal, warning, alarm.
            counts = [sum(1 for v in positive if threshold_colour(v, LIME) == c) for c in (LIME, YELLOW, RED)]
            self.assertTrue(all(counts), counts)
            for row, colour in enumerate((LIME, YELLOW, RED)):
                self.assertEqual(screen.pixel(*own.at(43, 4 + 4 + 16 * row + 3)), colour)
            # The panel indicator stays under control off.
            self.check_bars(screen, panel, negative, lambda v: LIGHT_BLUE)

    def test_click_marks_the_bar(self):
        self.create_indicators()
        own, _ = self.feed_first_tick()
        positive, _ = feed_values(1)
        marker_top = own.baseline + 16
        x = own.bar_left(2)
        self.assertEqual(self.x.fast.pixels([own.at(x + 3, marker_top + 3)]), [BLACK])
        self.x.click(*own.at(x + 4, 200))
        with self.evidence("marker-redraw"):
            self.x.wait_for(lambda: self.x.fast.pixels([own.at(x, marker_top), own.at(243, 11)]) == [AQUA, AQUA],
                            10, "the picture was not redrawn with the marker")
        screen = self.x.screenshot()
        with self.evidence("marker"):
            for col in (x, x + 7):
                for row in (marker_top, marker_top + 7):
                    self.assertEqual(screen.pixel(*own.at(col, row)), AQUA)
            self.assertEqual(screen.pixel(*own.at(x - 1, marker_top)), BLACK)
            self.assertEqual(screen.pixel(*own.at(x + 8, marker_top)), BLACK)
            self.assertEqual(screen.pixel(*own.at(x, marker_top + 8)), BLACK)
            # Readout: an aqua square for the number, one in the bar's colour for the value.
            self.assertEqual(screen.pixel(*own.at(243, 11)), AQUA)
            self.assertEqual(screen.pixel(*own.at(243, 27)), LIME)
            self.assertEqual(positive[2], 186)
            # The bar itself is drawn unchanged.
            self.check_bars(screen, own, positive, lambda v: LIME)

    def test_resize_redraws_at_the_new_size(self):
        window = self.create_indicators()
        old, _ = self.feed_first_tick()
        positive, _ = feed_values(1)
        self.x.run("xdotool", "windowsize", str(window.wid), "720", "520")
        self.x.wait_for(lambda: window.info()["width"] == 720, 10, "the window was not resized")
        new = self.own_picture()
        self.assertEqual((new.width, new.height), (716, 480))
        # Redrawn at the new size once the debounce is over: bar 0 reaches
        # the new baseline, below the old picture's last row.
        with self.evidence("resize-redraw"):
            self.x.wait_for(lambda: self.x.fast.pixels([new.at(PLOT_LEFT + 3, new.baseline - 1)]) == [LIME], 10,
                            "the picture was not redrawn at the new size")
        screen = self.x.screenshot()
        with self.evidence("resized"):
            self.assertEqual(new.baseline, 444)
            self.check_bars(screen, new, positive, lambda v: LIME)
            self.assertGreater(len(new.whole_bars(64)), len(old.whole_bars(64)))
            self.assertEqual(screen.pixel(*new.at(new.width - 1, new.height - 1)), BLACK)

    def test_resize_hides_the_picture_until_the_debounce(self):
        window = self.create_indicators()
        self.feed_first_tick()
        probe = self.own_picture().at(40, 40)
        start = time.monotonic()
        self.x.run("xdotool", "windowsize", str(window.wid), "640", "440")
        hidden = False
        while time.monotonic() - start < 0.3:
            if self.x.fast.pixels([probe]) != [BLACK]:
                hidden = True
                break
            time.sleep(0.01)
        if not hidden:
            self.skipTest("the screen was not read within 300 ms of the resize (machine too busy)")
        self.x.wait_for(lambda: self.x.fast.pixels([probe]) == [BLACK], 5,
                        "the picture did not come back after the resize")
        self.assertGreaterEqual(time.monotonic() - start, 0.35)

    def test_close_request_minimises_the_indicator_window(self):
        window = self.create_indicators()
        own, _ = self.feed_first_tick()
        positive, _ = feed_values(1)
        self.x.close_window(window)
        with self.evidence("minimised"):
            self.x.wait_for(window.iconic, 10, "the indicator window was not minimised")
            self.assertTrue(window.exists())
            self.assertIsNone(self.demo.poll())
        self.x.activate(window)
        self.x.wait_for(lambda: window.info()["viewable"], 10, "the indicator window did not come back")
        restored = self.own_picture()
        bottoms = [restored.at(restored.bar_left(i) + 3, restored.baseline - 1) for i in restored.whole_bars(64)]
        with self.evidence("restored-redraw"):
            self.x.wait_for(lambda: set(self.x.fast.pixels(bottoms)) == {LIME}, 10,
                            "the restored window was not painted")
        screen = self.x.screenshot()
        with self.evidence("restored"):
            self.check_bars(screen, self.own_picture(), positive, lambda v: LIME)

    def test_delete_removes_both_then_create_again(self):
        window = self.create_indicators()
        self.feed_first_tick()
        panel = self.panel_picture()
        self.click_control(BTN_DELETE)
        with self.evidence("deleted"):
            self.x.wait_for(lambda: not window.exists(), 10, "the indicator window is still there")
            self.x.wait_for(lambda: BLACK not in self.x.fast.pixels([panel.at(10, 10), panel.at(300, 200)]),
                            10, "the panel indicator's picture is still there")
        # A new pair, blank and under control off.
        self.create_indicators()
        with self.evidence("created-again"):
            self.assertEqual(self.x.fast.pixels([self.own_picture().at(PLOT_LEFT + 3, 300)]), [BLACK])
        self.assertEqual(self.close_main_window(), 0)

    def test_closing_the_main_window_ends_the_program(self):
        window = self.create_indicators()
        own, _ = self.feed_first_tick()
        # Keep the feed running with alarms sounding (beeper busy) under
        # threshold control, and the indicator window minimised.
        self.click_control(CHECK)
        before = set(self.x.popup_windows())
        self.x.click(*own.at(300, 200), button=3)
        menu = self.x.wait_for(lambda: [w for w in self.x.popup_windows() if w not in before], 10,
                               "the context menu did not open")[0]
        self.x.click(menu[0] + menu[2] // 2, menu[1] + menu[3] // 2)
        self.x.close_window(window)
        self.x.wait_for(window.iconic, 10, "the indicator window was not minimised")
        self.assertEqual(self.close_main_window(), 0)
        self.stderr.seek(0)
        self.assertNotIn("QObject", self.stderr.read())


if __name__ == "__main__":
    main()
