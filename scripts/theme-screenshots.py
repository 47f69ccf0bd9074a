#!/usr/bin/env python3
"""The pictures (in docs/view.md) of the two themes, taken of tolvar-view in a
real window on a private virtual display.

    python3 scripts/theme-screenshots.py build/apps/tolvar-view/tolvar-view docs

One indicator of five named channels under threshold control with the four
alarm limits and a set-point, fed one line through its standard input: a
normal value, a warning, an alarm, one at the set-point and one below lolo.
The alarms are acknowledged with the key A, so that their shapes stand still
(unacknowledged, they blink); each window is then written whole to
docs/theme-THEME.png.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import test_view_window as e2e  # noqa: E402
from xsession import XSession  # noqa: E402

ARGS = ["--language", "en", "--mode", "threshold", "--full-scale", "200", "--lower", "150", "--upper", "180",
        "--hi", "130", "--lolo", "20", "--setpoint", "100", "--names", "feed,tank,pump,return,drain",
        "--group", "Pumping station", "-"]


def main(view, out):
    x = XSession(*e2e.ViewWindowTest.SCREEN)
    try:
        for theme in ("classic", "isa101"):
            run = e2e.ViewRun(x, view, ["--theme", theme] + ARGS)
            try:
                window = run.window()
                run.write("100,140,190,100,10\n")
                run.wait_update(1, "the first picture")
                x.activate(window)
                x.key("a")
                run.wait_events("acknowledged", 4, "the alarms acknowledged")
                x.wait_still(30, "the window to settle")
                info = window.info()
                path = os.path.join(out, "theme-%s.png" % theme)
                subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (
                    info["width"], info["height"], info["x"], info["y"]), "+repage", path],
                    env=x.env, check=True, timeout=60)
                print(path)
            finally:
                run.close()
    finally:
        x.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), sys.argv[2])
