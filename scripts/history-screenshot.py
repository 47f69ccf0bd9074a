#!/usr/bin/env python3
"""The picture (in docs/view.md) of the history: tolvar-view in a real window on a
private virtual display, the band, the peak and the trend of a clicked bar.

    python3 scripts/history-screenshot.py build/apps/tolvar-view/tolvar-view docs/view-history.png

Eight feeders under threshold control with --history 30s are fed through
the view's standard input, ten groups a second for 25 s: slow waves with a
spike now and then, so that the band, the peak and the trend differ from the
bar. Then bar 2 is clicked with a real mouse click, which opens its trend
under the indicator, and the window is cut out of the screen.
"""
import json
import math
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from xsession import XSession, die_with_parent  # noqa: E402

FEEDERS = 8
SECONDS = 25
PER_SECOND = 10
CLICKED = 2
BLACK = (0, 0, 0)


def group(k):
    """The k-th group: each feeder a wave of its own, and a spike on feeder
    i at its own moments."""
    t = k / PER_SECOND
    values = []
    for i in range(FEEDERS):
        v = 45 + 6 * i + 15 * math.sin(t / (2.5 + 0.4 * i) + i)
        if (k + 17 * i) % 90 < 3:
            v += 18
        values.append("%.1f" % min(v, 99))
    return ",".join(values)


def find_picture(screen, info):
    """(left, top) of the indicator's picture: the first black run at least
    300 pixels wide in the window, read top to bottom."""
    for y in range(info["y"], info["y"] + info["height"]):
        run = 0
        for x in range(info["x"], info["x"] + info["width"]):
            run = run + 1 if screen.pixel(x, y) == BLACK else 0
            if run >= 300:
                return x - run + 1, y
    raise AssertionError("no picture in the window")


def main(view, out):
    x = XSession(900, 1000)
    proc = None
    try:
        env = dict(x.env, QT_QPA_PLATFORM="xcb", TOLVAR_MUTE="1", LANG="C")
        names = ",".join("feeder %d" % i for i in range(FEEDERS))
        proc = subprocess.Popen(
            [view, "--trace", "--stale", "3600", "--language", "en", "--history", "30s", "--max-fps", "10", "--full-scale", "100",
             "--lower", "70", "--upper", "85", "--mode", "threshold", "--names", names, "--group",
             "Feeders", "-"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        updates = []

        def read_trace():
            for line in proc.stdout:
                updates.append(json.loads(line)["update"])
        reader = threading.Thread(target=read_trace, daemon=True)
        reader.start()
        window = x.wait_for(lambda: next(iter(x.windows(proc.pid).values()), None), 30, "the window")
        # The groups at their pace: the trend's time axis is the view's clock.
        start = time.monotonic()
        count = SECONDS * PER_SECOND
        for k in range(count):
            time.sleep(max(0.0, start + k / PER_SECOND - time.monotonic()))
            proc.stdin.write((group(k) + "\n").encode())
            proc.stdin.flush()
        x.wait_for(lambda: updates and updates[-1] >= count, 30, "the last group drawn")
        info = window.info()
        before = x.screenshot()
        left, top = find_picture(before, info)
        x.click(left + 72 + 16 * CLICKED + 4, top + 200)

        # The trend is open once the screen has changed and holds still.
        x.wait_for(lambda: x.screenshot().data != before.data, 30, "the trend to open")
        x.wait_still(30, "the window to settle")
        x.save_window(window, out)
        print(out)
    finally:
        if proc:
            proc.kill()
            proc.wait()
        x.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
