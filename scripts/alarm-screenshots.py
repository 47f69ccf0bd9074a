#!/usr/bin/env python3
"""The pictures (in docs/view.md) of the alarm states, taken of tolvar-view in a real
window on a private virtual display.

    python3 scripts/alarm-screenshots.py build/apps/tolvar-view/tolvar-view docs

One indicator of three named channels under threshold control is fed through
its standard input and driven with real keys and clicks, as the end-to-end
checks drive it; after each step the window is cropped to its picture and the
top of the alarm list and written to docs/alarm-STATE.png.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import test_view_window as e2e  # noqa: E402
from xsession import XSession  # noqa: E402


def main(view, out):
    x = XSession(*e2e.ViewWindowTest.SCREEN)
    run = None
    try:
        run = e2e.ViewRun(x, view, e2e.THRESHOLD + ["--language", "en", "--names", "inlet,pump,outlet", "--group", "Pumping station", "-"],
                          stale="10")
        window = run.window()
        updates = 0

        def feed(line):
            nonlocal updates
            updates += 1
            run.write(line + "\n")
            run.wait_update(updates, "the redraw of " + line)

        def shot(state, settle):
            x.wait_for(settle, 30, "the window showing " + state)
            # Then until the list and the picture have caught up.
            x.wait_still(30, "the window to settle")
            info = window.info()
            (picture,) = e2e.find_pictures(x.screenshot(), window)
            # From the caption above the picture down to the window's bottom: the picture,
            # the alarm list and the status bar.
            top = picture[1] - 30
            path = os.path.join(out, "alarm-%s.png" % state)
            subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (
                info["width"], info["y"] + info["height"] - top, info["x"], top), "+repage", path],
                env=x.env, check=True, timeout=60)
            print(path)

        def events(kind):
            return lambda: [e for e in run.events() if e["event"] == kind]

        feed("120,100,80")
        shot("normal", lambda: True)
        feed("120,195,80")
        shot("unacknowledged", events("raised"))
        x.activate(window)
        x.key("a")
        shot("acknowledged", events("acknowledged"))
        # The pump back in: its acknowledged alarm ends. The inlet out and back
        # before anyone acknowledged it: returned, unacknowledged.
        feed("120,100,80")
        feed("180,100,80")
        feed("120,100,80")
        shot("cleared-unacknowledged", lambda: len(events("cleared")()) >= 2)
        x.activate(window)
        x.key("a")
        feed("120,100,195")
        (picture,) = e2e.find_pictures(x.screenshot(), window)
        e2e.pick_from_bar_menu(x, picture, 2, "Up", "Right", "Return")
        shot("shelved", events("shelved"))
        # Back in while shelved, then unshelved by hand: normal again. Then
        # the pipe closes, and --stale later the source has no data.
        feed("120,100,80")
        e2e.pick_from_bar_menu(x, picture, 2, "Up", "Return")
        x.wait_for(events("unshelved"), 30, "the outlet unshelved")
        run.proc.stdin.close()
        shot("no-data", events("data-lost"))
    finally:
        if run:
            run.close()
        x.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), sys.argv[2])
