#!/usr/bin/env python3
"""The picture (in docs/library.md) of tolvar-view in English: a real window on a
private virtual display, under the C locale (English without --language).

    python3 scripts/english-screenshot.py build/apps/tolvar-view/tolvar-view docs/view-english.png

Two indicators from files, feeder power under threshold control with a channel
without data and pump pressure under tolerance control; bar 5 of the first is
clicked with a real mouse click, so that its readout shows; then the window is
cut out of the screen.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import test_view_window as e2e  # noqa: E402
from xsession import XSession  # noqa: E402

FEEDERS = "120,165,185,90,140,178,199,60,155,170,130,nan,182,100,160,178,145,190,110,80,172,188,135,137"
PUMPS = "5.2,6.7,8.5,4.1,1.6,7.2,5.8,3.4"


def main(view, out):
    work = tempfile.mkdtemp(prefix="tolvar-english-")
    x = XSession(1300, 900)
    run = None
    try:
        panel = os.path.join(work, "substation.ini")
        for name, line in (("feeders", FEEDERS), ("pumps", PUMPS)):
            with open(os.path.join(work, name + ".csv"), "w") as f:
                f.write(line + "\n")
        with open(panel, "w") as f:
            f.write("title=Substation 4\ncolumns=2\n"
                    "[Feeder power]\nsource=file:%s/feeders.csv\nmode=threshold\nfull-scale=200\nlower=150\n"
                    "upper=180\nunits=kW\n"
                    "[Pump pressure]\nsource=file:%s/pumps.csv\nmode=tolerance\nfull-scale=10\nlower=2\n"
                    "upper=8\nunits=bar\nnormal-color=#00C0FF\n" % (work, work))
        run = e2e.ViewRun(x, view, [panel])
        window = run.window()
        x.wait_for(lambda: len(e2e.find_pictures(x.screenshot(), window)) == 2, 30, "two pictures")
        pictures = e2e.find_pictures(x.screenshot(), window)
        left, top, _, height = pictures[0]
        x.click(left + e2e.bar_left(5) + 4, top + height - 36 - 10)
        x.wait_still(30, "the window to settle")
        x.save_window(window, out)
        print(out)
    finally:
        if run:
            run.close()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), sys.argv[2])
