"""Recording: 录音 counts in a bar against the program's click, a phrase is played with real X
key events at known times against the clicks as heard from the sound server, 录音 again ends the
take, and the score saved holds the phrase with its rhythm. The recording of the sound server
shows that the count-in's clicks keep the beat."""

import statistics
import time
import unittest

import numpy as np

import harness
from harness.case import ProgramCase

RATE = harness.RATE
UNIT_MS = harness.SPEED_START  # 88 ms: a beat of 704 ms, a grid step of 176 ms
BEAT = 8 * UNIT_MS / 1000.0
COUNT_IN = 4

# (key, down, up) in ms from the first beat after the count-in, as heard: a quarter note, two
# eighths (the first let go just before the second: legato), a beat's rest, a half note over the
# bar line, and a half note.
PHRASE = [("a", 0, 600), ("s", 704, 1030), ("d", 1056, 1408), ("j", 2112, 3480), ("a", 3520, 4930)]
END_MS = 5300
EXPECTED = ("085\r\n" + "①———————②———③———０———————⑤———————\r\n————————①———————————————").encode("gbk")

# Played keys land on the grid when they are off by less than half a grid step (88 ms); a key
# sent later than this after its time, or a stall of the machine during the take, may put it
# elsewhere, and the take is played again.
LATE_S = 0.03
ATTEMPTS = 3
# The clicks are timed starts, each placed at its exact frame.
CLICK_SPACING_BOUND_MS = 1.0


def first_sound_after(rec, start_frame, timeout=5.0, threshold=300.0):
    """Waits for the first recorded frame after start_frame louder than threshold and returns
    its frame and monotonic time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        audio, placed = rec.so_far()
        loud = np.flatnonzero(np.abs(audio[start_frame:]) > threshold)
        if len(loud):
            frame = start_frame + int(loud[0])
            return frame, placed(frame)
        time.sleep(0.01)
    raise TimeoutError("no click was heard after 录音 was pressed")


class RecordTest(ProgramCase):
    def take(self, program, attempt):
        """One take: returns the saved score, the recording, the frame of the count-in's first
        click, how late each key reached the X server and the machine's stalls meanwhile."""
        x = self.session.x()
        # Keys are held here for up to 1.4 s: without this the X server would repeat them, and
        # the program sees a repeat as a new press whenever the repeated release and press reach
        # it apart (under Xvfb, most of them).
        x.set_autorepeat(False)
        with self.session.record(f"take-{attempt}") as rec:
            time.sleep(0.3)
            start_frame = len(rec.so_far()[0])
            program.click(*harness.RECORD_TOGGLE)
            first_click_frame, first_click = first_sound_after(rec, start_frame)
            origin = first_click + COUNT_IN * BEAT
            events = sorted([(down, key, True) for key, down, _ in PHRASE] +
                            [(up, key, False) for key, _, up in PHRASE])
            late = []
            for at_ms, key, down in events:
                target = origin + at_ms / 1000.0
                while time.monotonic() < target - 0.002:
                    time.sleep(min(0.005, max(target - time.monotonic() - 0.002, 0)))
                while time.monotonic() < target:
                    pass
                had = x.key_event(x.keycode(key), down)
                late.append(had - target)
            while time.monotonic() < origin + END_MS / 1000.0:
                time.sleep(0.005)
            program.click(*harness.RECORD_TOGGLE)
            time.sleep(3.2)  # the last note dies away
            audio = rec.stop()
        stalls = [s for s in self.session.machine_stalls() if s[0] + s[1] > first_click - 0.1]
        written = harness.save_via_dialog(program, self.session.path(f"take-{attempt}.txt"))
        return written, audio, first_click_frame, late, stalls

    def report(self, audio, first_click_frame, late):
        """Prints how evenly the count-in's clicks sounded and how late each key reached the X
        server after its time."""
        clicks = [first_click_frame]
        for n in range(1, COUNT_IN):
            expected = first_click_frame + int(n * BEAT * RATE)
            window = audio[expected - int(0.02 * RATE): expected + int(0.02 * RATE)]
            loud = np.flatnonzero(np.abs(window) > 300)
            clicks.append(expected - int(0.02 * RATE) + int(loud[0]) if len(loud) else None)
        spacing = [(b - a) / RATE * 1000 - BEAT * 1000 for a, b in zip(clicks, clicks[1:])
                   if a is not None and b is not None]
        print("count-in clicks, spacing less one beat (ms): " + " ".join(f"{v:+.2f}" for v in spacing))
        print("keys sent late by (ms): " + " ".join(f"{v * 1000:.1f}" for v in late))
        return spacing

    def test_a_phrase_played_against_the_click_is_written_with_its_rhythm(self):
        for attempt in range(ATTEMPTS):
            if attempt:
                self.fresh_session()
            program = self.launch()
            written, audio, first_click_frame, late, stalls = self.take(program, attempt)
            spacing = self.report(audio, first_click_frame, late)
            print("written: " + written.decode("gbk", "replace").replace("\r\n", " | "))
            if written == EXPECTED or (max(late) < LATE_S and not stalls):
                break
            print(f"take {attempt}: the machine stalled or a key went late; played again")
        self.assertEqual(written.decode("gbk", "replace"), EXPECTED.decode("gbk"))
        self.assertEqual(written, EXPECTED)
        # The count-in's clicks keep the beat to the frame (a stall may move one; the median not).
        self.assertTrue(spacing, "the count-in's clicks were not found")
        if harness.PACE == 1.0:
            self.assertLessEqual(statistics.median(abs(v) for v in spacing), CLICK_SPACING_BOUND_MS)


if __name__ == "__main__":
    unittest.main()
