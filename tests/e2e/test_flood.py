"""Floods of notes through the real program: scores whose notes come 7 ms apart or with no time
between them at all. However dense the sound, the mix must never run dry while notes keep
starting (no stretch of digital silence over 5 ms that the sound fades into), it must never touch
full scale (every frame at or under -1 dBFS), the program's memory must stay steady, and the
window must keep answering the keyboard: a key's on-screen button shows it down within 15 ms
(median), as on an idle program.

Output underruns (the sound cut off while loud) are counted apart: those that a stall of one of
the machine's processors explains are the machine's; the rest must stay rare (a program that
cannot keep its stream fed on this machine leaves several a second)."""

import os
import random
import time
import unittest

import numpy as np

import harness
from harness.case import ProgramCase

# The 26 pitch tokens in sample order (GBK), and the score: a header line, then the notes in
# bars of eight, cycling through all 26 pitches.
PITCHES = [bytes([0xA2, b]) for b in
           list(range(0xB1, 0xB8)) + list(range(0xD9, 0xE0)) + list(range(0xC5, 0xCC))
           + list(range(0xCF, 0xD4))]
RECORD_SECONDS = 30.0
GAP_FRAMES = int(0.005 * harness.RATE)
UNDERRUNS_BEYOND_STALLS_LIMIT = 30
CEILING = 32768 * 10 ** (-1 / 20)  # -1 dBFS
MEMORY_GROWTH_LIMIT_KB = 20 * 1024
# The B key neither sounds nor writes; its on-screen button shows it down. The keyboard is sampled
# every 10 ms, so its median answer is about 5 ms plus a repaint.
RESPONSE_KEY = "b"
KEYBOARD_TAB = (100, 548)  # the page "键盘输入" with the on-screen keyboard
RESPONSE_PRESSES = 20
RESPONSE_MEDIAN_LIMIT_MS = 15.0

FLOODS = [
    # 7500 / 999 = 7 ms per unit: about 430 notes sound at once.
    ("marker 999, 20,000 notes", b"999", 20000),
    # A negative marker makes the unit 0: the notes start as fast as playback can step.
    ("marker -99, 100,000 notes", b"-99", 100000),
    # "000" is no marker: the slider's 88 ms stays. The space keeps the notes on the token grid.
    ("000, then notes at 88 ms", b"000 ", 2000),
]


def score(header, count):
    notes = [PITCHES[i % len(PITCHES)] for i in range(count)]
    bars = [b"".join(notes[i:i + 8]) for i in range(0, count, 8)]
    return header + b"\r\n" + b"\r\n".join(bars)


def silent_gaps(x, first, last, min_frames):
    """Stretches of digital silence of at least min_frames inside [first, last): [(frame, length,
    level just before it)]."""
    silent = np.concatenate([[False], x[first:last] == 0, [False]])
    edges = np.diff(silent.astype(np.int8))
    gaps = []
    for b, e in zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)):
        if e - b >= min_frames:
            before = float(np.abs(x[max(first + b - 96, 0): first + b]).max(initial=0))
            gaps.append((first + int(b), int(e - b), before))
    return gaps


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class FloodTest(ProgramCase):
    def test_floods_stay_whole_and_under_the_ceiling(self):
        for n, (title, header, count) in enumerate(FLOODS):
            with self.subTest(title):
                if n:
                    self.fresh_session()
                path = self.session.path(f"flood{n}.txt")
                with open(path, "wb") as f:
                    f.write(score(header, count))
                program = self.launch()
                harness.open_via_dialog(program, path)
                harness.wait_for(lambda: program.window_name() != "Tonmiro", 20, what="the score to open")
                program.click(*KEYBOARD_TAB)
                x = self.session.x()
                key = x.keycode(RESPONSE_KEY)
                button = harness.key_button_box(x, key)
                with self.session.record(f"flood{n}") as rec:
                    program.click(*harness.PLAY_TOGGLE)
                    memory = []
                    response = []
                    rng = random.Random(n)
                    deadline = time.monotonic() + RECORD_SECONDS
                    while time.monotonic() < deadline:
                        memory.append(resident_kb(program.proc.pid))
                        next_sample = time.monotonic() + 1.0
                        # A few presses a second, after the first seconds that fill the pool.
                        while len(memory) > 3 and len(response) < RESPONSE_PRESSES \
                                and time.monotonic() < next_sample - 0.4:
                            response += harness.key_response_ms(x, key, button, 1, rng=rng)
                        time.sleep(max(0.0, next_sample - time.monotonic()))
                    audio = rec.stop()
                program.click(*harness.PLAY_TOGGLE)
                stalls = self.session.machine_stalls()
                sounding = np.flatnonzero(np.abs(audio) > 8)
                gaps = silent_gaps(audio, int(sounding[0]), len(audio), GAP_FRAMES) if len(sounding) else []
                # The mix ran dry: the sound faded into the silence (an underrun cuts it off loud).
                dry = [(f, n) for f, n, before in gaps if before <= 200]
                underruns, explained = harness.holes_beyond_stalls(audio, rec, stalls, min_frames=GAP_FRAMES)
                peak = float(np.abs(audio).max())
                at_full_scale = int(np.count_nonzero(np.abs(audio) >= 32767))
                longest_gap = max((g for _, g, _ in silent_gaps(audio, int(sounding[0]), len(audio), 1)),
                                  default=0) if len(sounding) else 0
                answered = sorted(v for v in response if v is not None)
                # The first seconds fill the voice pool and the program's buffers.
                growth = max(memory[5:]) - memory[5] if len(memory) > 6 else 0
                print(f"{title}: {len(sounding) / harness.RATE:.1f} s sounding, peak "
                      f"{20 * np.log10(max(peak, 1) / 32768):.2f} dBFS, {at_full_scale} frames at full scale, "
                      f"gaps where the mix ran dry {dry}, underrun holes over 5 ms: {explained} in machine "
                      f"stalls, {len(underruns)} beyond ({underruns}), memory {memory[0] // 1024}.."
                      f"{max(memory) // 1024} MB, longest digital silence {longest_gap / harness.RATE * 1000:.1f} ms, "
                      f"key to its button (ms): median {np.median(answered) if answered else float('nan'):.1f}, "
                      f"worst {max(answered, default=float('nan')):.1f} of {len(answered)} "
                      f"({' '.join('-' if v is None else f'{v:.1f}' for v in response)})")
                self.assertGreater(len(sounding), 0.5 * RECORD_SECONDS * harness.RATE, "the flood was not heard")
                self.assertEqual(dry, [], "the mix ran dry while notes kept starting")
                if harness.PACE == 1.0:  # a sanitizer's build mixes several times slower
                    self.assertLessEqual(len(underruns), UNDERRUNS_BEYOND_STALLS_LIMIT,
                                         "the output kept underrunning")
                self.assertLessEqual(peak, CEILING)
                self.assertEqual(at_full_scale, 0)
                self.assertLess(growth, MEMORY_GROWTH_LIMIT_KB, f"memory grew: {memory}")
                self.assertGreaterEqual(len(answered), RESPONSE_PRESSES // 2, "too few presses could be timed")
                self.assertNotIn(float("inf"), answered, "a key's button never showed it down")
                if harness.PACE == 1.0:
                    self.assertLessEqual(np.median(answered), RESPONSE_MEDIAN_LIMIT_MS,
                                         "the window was slow to answer the keyboard")
                program.stop()


if __name__ == "__main__":
    unittest.main()
