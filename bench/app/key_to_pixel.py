#!/usr/bin/python3
"""Key press to pixel, and Open to pixel, of the real program on long-line scores.

Starts a private Xvfb with openbox and a private PulseAudio server (the end-to-end harness),
writes each score to a file, starts the program once per score and measures, end to end:

- Open: from the Return key that confirms the file dialog, as the X server has it, until the
  edit box shows the score (its text pixels are on the screen; XGetImage every 2 ms).
- Key: from a note key (J, which writes "⑤" and sounds S12) going down at the X server until
  the first repaint of the edit box wider than the caret reaches the screen (an XDamage event
  on the main window). The program samples the keyboard every 10 ms, so up to 10 ms of every
  figure is that wait, by design. Before the presses the caret is put in the middle of the
  box's first rows with a click; each press is held 40 ms and followed by a pause of 150 to
  250 ms, so that the presses fall at every phase of the sampling.

Scores: bars of "①②③④⑤⑥⑦—" in one line ("single_line") of each size given, notes "①②③④⑤⑥⑦"
without dashes in one line ("notes_line": no break opportunity at all), the bars each ended by a
lone LF ("lf_line": one line too, since a lone LF is a character of its own), bars each ended
by CR LF ("lines") and random bytes ("random": lines of about 64 kB, full of bytes that decode to
escapes); the last three at the largest size only. Prints every figure, then per score the
median, p90 and max.

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/app/key_to_pixel.py --exe build/default/app/tonmiro \\
        [--sizes 64,256,1024] [--presses 40] [--kinds single_line,notes_line,lf_line,lines,random]

The program runs with the sound server's defaults, as a user's would. Run it from the
repository root, with the end-to-end harness on the module path (PYTHONPATH=tests/e2e).
"""

import argparse
import os
import random
import statistics
import time

import harness
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

# The edit box 编辑框1 in the main window's client area: left, top, width, height (the tab
# control 选择夹2 at (-1, 51), its page below the 24-pixel tab bar, the box at (4, 0) in it).
EDIT_BOX = (4, 76, 860, 455)
# Where a click puts the caret: on the box's fourth row, halfway across.
CARET_CLICK = (EDIT_BOX[0] + EDIT_BOX[2] // 2, EDIT_BOX[1] + 70)
MIN_REPAINT_WIDTH = 12  # the caret's own repaints (blinking) are narrower
DARK = 96               # a pixel darker than this in every channel is text

BAR = "①②③④⑤⑥⑦—".encode("gbk")
NOTES = "①②③④⑤⑥⑦".encode("gbk")


def score(kind, size):
    if kind == "random":
        rng = random.Random(15)
        return bytes(rng.randrange(1, 256) for _ in range(size))  # no zero byte: Open stops there
    unit = {"single_line": BAR, "notes_line": NOTES, "lf_line": BAR + b"\n", "lines": BAR + b"\r\n"}[kind]
    data = unit * (size // len(unit) + 1)
    return data[:size] if kind in ("single_line", "notes_line") else data


class Screen:
    """Repaints and pixels of one window, on an X connection of their own."""

    def __init__(self, display, window):
        self.x = harness.XClient(display)
        self.window = window
        self.x.watch_damage(window)

    def dark_pixels(self, rect):
        """How many pixels of rect (in the window) are text: darker than DARK in each of the
        three colour bytes of their 32-bit value. 0 while the window is not viewable."""
        try:
            pixels, _masks = self.x.grab_pixels(rect, window=self.window)
        except RuntimeError:
            return 0
        rows, columns = pixels.shape
        channels = np.ascontiguousarray(pixels).view(np.uint8).reshape(rows, columns, 4)[:, :, :3]
        return int(np.count_nonzero(channels.max(axis=2) < DARK))


def open_score(program, screen, path):
    """Opens path through the file dialog; returns the seconds from the confirming Return
    key at the X server until the edit box shows text."""
    main = program.window
    before = set(program.find_windows("."))
    program.click(*harness.OPEN_BUTTON)

    def dialog():
        windows = [w for w in program.find_windows(".") if w not in before and w != main]
        return windows[0] if windows else None
    window = harness.wait_for(dialog, harness.STARTUP_TIMEOUT, what="the file dialog")
    # Beside the main window, so that the edit box shows only what the program draws there.
    x, _y, width, _height = program.geometry(main)
    program.xdotool("windowmove", "--sync", str(window), str(x + width + 40), "0", check=False)
    program.focus(window)
    time.sleep(0.3)
    program.xdotool("key", "--clearmodifiers", "ctrl+a")
    program.type_text(path)
    time.sleep(0.3)
    x = program.session.x()
    ret = x.keycode("Return")
    t0 = x.key_event(ret, True)
    x.key_event(ret, False)
    while screen.dark_pixels(EDIT_BOX) < 2000:
        if time.monotonic() - t0 > 120:
            raise TimeoutError("the opened score did not show")
        time.sleep(0.002)
    shown = time.monotonic() - t0
    harness.wait_for(lambda: not program.window_exists(window), 20, what="the dialog to close")
    time.sleep(0.3)
    program.focus(main)
    return shown


def press_keys(program, screen, presses, timeout):
    program.click(*CARET_CLICK)
    time.sleep(0.5)
    return time_presses(program, screen, EDIT_BOX, MIN_REPAINT_WIDTH, presses, timeout,
                        "the edit box")


def time_presses(program, screen, rect, min_width, presses, timeout, what):
    """Seconds from the note key J going down at the X server until the first repaint of the
    window reaching into rect and at least min_width wide, for each of presses presses: each
    held 40 ms and followed by a pause of 150 to 250 ms."""
    x = program.session.x()
    code = x.keycode("j")
    figures = []
    for _ in range(presses):
        screen.x.drain()
        t0 = x.key_event(code, True)
        seen = screen.x.wait_repaint(rect, min_width, timeout)
        time.sleep(max(0.0, 0.04 - (time.monotonic() - t0)))
        x.key_event(code, False)
        if seen is None:
            raise TimeoutError(f"no repaint of {what} after a key press")
        figures.append(seen - t0)
        time.sleep(random.uniform(0.15, 0.25))
    return figures


def summary(values):
    ms = sorted(v * 1000 for v in values)
    p90 = harness.percentile(ms, 0.9)
    return f"median {statistics.median(ms):.1f} ms, p90 {p90:.1f} ms, max {ms[-1]:.1f} ms (n={len(ms)})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "..", "build", "default", "app", "tonmiro"))
    parser.add_argument("--sizes", default="64,256,1024", help="kB, comma-separated")
    parser.add_argument("--kinds", default="single_line,notes_line,lf_line,lines,random")
    parser.add_argument("--presses", type=int, default=40)
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds for one press")
    args = parser.parse_args()
    os.environ["TONMIRO_EXE"] = os.path.abspath(args.exe)
    random.seed(15)

    session = harness.Session("key-to-pixel")
    session.xvfb.size = "2560x1200x24"  # room for the file dialog beside the main window
    session.start()
    try:
        for kind in args.kinds.split(","):
            sizes = [int(s) for s in args.sizes.split(",")]
            if kind in ("lf_line", "lines", "random"):
                sizes = sizes[-1:]
            for size in sizes:
                name = f"{kind}_{size}KB"
                path = session.path(name + ".txt")
                with open(path, "wb") as f:
                    f.write(score(kind, size * 1024))
                program = session.launch()
                program.wait_main_window()
                screen = Screen(session.xvfb.display, program.window)
                opened = open_score(program, screen, path)
                print(f"{name}: open {opened * 1000:.1f} ms", flush=True)
                figures = press_keys(program, screen, args.presses, args.timeout)
                print(f"{name}: key " + " ".join(f"{v * 1000:.1f}" for v in figures), flush=True)
                print(f"{name}: key {summary(figures)}", flush=True)
                program.stop()
                session.programs.remove(program)
    finally:
        session.stop()


if __name__ == "__main__":
    main()
