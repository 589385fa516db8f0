#!/usr/bin/python3
"""The engraved sheet page of the real program, end to end, on a 4-page and a 1 MB score.

Uses the private Xvfb, openbox and PulseAudio of the end-to-end harness and the X DAMAGE watcher
of key_to_pixel.py. For each score (a song of bars with eighths, sixteenths, dotted notes, rests,
ties and octave dots, cut to the size):

- Sheet shown: from the click on the tab "乐谱" (sent to the X server) until the first repaint of
  the sheet's view wider than 100 pixels reaches the screen: the score read, engraved and its
  first page drawn.
- Key: from a note key (J, which writes "⑤") going down at the X server until the first repaint
  of the sheet's view reaches the screen: the key sampled (up to 10 ms of every figure, by
  design), the text replaced, the score read and engraved again and the page drawn. Each press is
  held 40 ms and followed by a pause of 150 to 250 ms. The note goes in at the start of the score
  (where Open leaves the selection), so the shown page changes each time.

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/app/sheet_key_to_pixel.py --exe build/default/app/tonmiro \\
        [--presses 40]

Run it from the repository root, with the end-to-end harness on the module path.
"""

import argparse
import os
import random
import time

import harness
from key_to_pixel import Screen, open_score, summary, time_presses

HERE = os.path.dirname(os.path.abspath(__file__))
SHEET_TAB = (145, 62)
VIEW = (-1 + 4, 51 + 24, 862, 457)

VERSE = "\r\n".join([
    "①———————①———②———③———————·———②———",
    "⒌———⒍———①———————————————⑤—③—②———",
    "③—————②—①———————０———————⑸———⑹———",
    "①———————②———————⑤———————————————",
    "————————③———————⒎———⒍———⒌———————",
    "０———————————————⑤———————————⑥———",
]).encode("gbk") + b"\r\n"


def song(size):
    return VERSE * max(1, size // len(VERSE))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "..", "build", "default", "app", "tonmiro"))
    parser.add_argument("--presses", type=int, default=40)
    args = parser.parse_args()
    os.environ["TONMIRO_EXE"] = os.path.abspath(args.exe)
    random.seed(19)

    session = harness.Session("sheet-key-to-pixel")
    session.xvfb.size = "2560x1200x24"
    session.start()
    try:
        # 176 bars of 4/4 fill four pages.
        for name, size in (("4_pages", 176 * len(VERSE) // 6), ("1MB", 1024 * 1024)):
            path = session.path(name + ".txt")
            with open(path, "wb") as f:
                f.write(song(size))
            program = session.launch()
            program.wait_main_window()
            screen = Screen(session.xvfb.display, program.window)
            open_score(program, screen, path)
            time.sleep(0.5)
            screen.x.drain()
            t0 = time.monotonic()
            program.click(*SHEET_TAB)
            seen = screen.x.wait_repaint(VIEW, 100, 60)
            print(f"{name}: sheet shown {(seen - t0) * 1000:.1f} ms", flush=True)
            time.sleep(1.0)
            figures = time_presses(program, screen, VIEW, 100, args.presses, 60, "the sheet")
            print(f"{name}: key " + " ".join(f"{v * 1000:.1f}" for v in figures), flush=True)
            print(f"{name}: key {summary(figures)}", flush=True)
            program.stop()
            session.programs.remove(program)
    finally:
        session.stop()


if __name__ == "__main__":
    main()
