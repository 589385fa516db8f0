"""The score document through the real program: notes entered from the keyboard are saved
through the file dialog (Qt's, in the window's Chinese), the save question guards unsaved
changes on closing and on Open, the file buttons leave the keys to the score, a score opened
from a file plays its notes, and dragging the mouse over the score never moves its notes."""

import os
import time
import unittest

import numpy as np

import harness
from harness.case import ProgramCase

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

# A, Enter, J: ① then a bar line (CR LF) then ⑤.
ENTERED_KEYS = ["a", "Return", "j"]
ENTERED_BYTES = b"\xA2\xD9\r\n\xA2\xDD"
SIXTH = b"\xA2\xDE"      # ⑥, from K
DASH = b"\xA1\xAA"       # —, from Space

# The tempo marker 020 makes a TimeUnit 375 ms, so each note with its eight dashes lasts
# 9 x 375 = 3375 ms, longer than a sample (3.03 s): every note starts after digital silence.
OPENED_SCORE = "three_registers.txt"
OPENED_SAMPLES = [5, 8, 19]             # ⒌ 181.0 Hz, ① 241.6 Hz, ⑸ 722.7 Hz
NOTE_MS = 9 * 375
PLAY_SECONDS = 3 * NOTE_MS / 1000 + 3.3
# Onsets are read to a few ms. Each of a note's nine steps adds the cost of its control
# requests to its wait (measured 1.4 to 2 ms a step), which the waits do not make up for; an
# 88 ms unit (the slider's, with the marker ignored) would be 2.6 s short.
EARLY_MS, LATE_MS = 10.0, 9 * 3.0 + 10.0

SCORE_BOX = (-1 + 4, 51 + 24, 862, 457)  # 编辑框1 in the window: left, top, width, height
NOTE_AND_DASHES_KEYS = ["j", "space", "space", "space"]
NOTE_AND_DASHES = b"\xA2\xDD" + DASH * 3   # ⑤———


def first_line(program):
    """Where the score's first line shows: the first and last columns of its ink and its middle
    row, in window coordinates."""
    left, top, width, _height = SCORE_BOX
    image = program.grab()[top + 2: top + 30, left + 2: left + width - 20]
    ink = image.max(axis=2) < 100
    columns, rows = np.flatnonzero(ink.any(axis=0)), np.flatnonzero(ink.any(axis=1))
    return left + 2 + int(columns[0]), left + 2 + int(columns[-1]), top + 2 + int(rows[0] + rows[-1]) // 2


def highlighted_columns(program, y):
    """Columns of the score's row y that show the selection's highlight (blue)."""
    left, _top, width, _height = SCORE_BOX
    row = program.grab()[y, left + 2: left + width - 20].astype(int)
    return left + 2 + np.flatnonzero((row[:, 2] > 150) & (row[:, 0] < 120))


class ScoreDocumentTest(ProgramCase):
    def assert_save_button(self, program, enabled, when):
        self.assertEqual(harness.button_enabled(program, harness.SAVE_BUTTON_RECT), enabled,
                         f"保存 should be {'enabled' if enabled else 'disabled'} {when}")

    def test_save_close_question_open_and_play(self):
        program = self.launch()
        self.assert_save_button(program, False, "at start")

        # Notes from real keys, saved through the dialog under a name without an extension.
        program.type_keys(ENTERED_KEYS, gap=0.08)
        self.assert_save_button(program, True, "after notes were entered")
        typed = self.session.path("entered")
        caption = harness.use_file_dialog(program, harness.SAVE_BUTTON, typed,
                                          lambda: os.path.exists(typed + ".txt"))
        self.assertEqual(caption, "另存为", "the save dialog is not in the window's language")
        with open(typed + ".txt", "rb") as f:
            self.assertEqual(f.read(), ENTERED_BYTES)
        self.assertEqual(program.window_name(), "Tonmiro", "Save changed the caption")
        self.assert_save_button(program, False, "after the save")

        # A change, then a close request: the question comes, and Cancel keeps everything.
        program.press("k")
        self.assert_save_button(program, True, "after a further note")
        program.press("Escape")
        box = program.wait_window("^提示！$", timeout=10)
        program.focus(box)
        program.press("Escape")
        harness.wait_for(lambda: not program.window_exists(box), 10, what="the question to close")
        time.sleep(0.5)
        self.assertIsNone(program.proc.poll(), f"the program exited after Cancel\n{program.log()}")
        self.assertTrue(program.window_exists(), "the main window went after Cancel")
        self.assertEqual(program.find_windows("^提示！$"), [], "the question is still shown")
        self.assert_save_button(program, True, "after the close was cancelled")
        with open(typed + ".txt", "rb") as f:
            self.assertEqual(f.read(), ENTERED_BYTES, "Cancel wrote the file")
        program.focus()

        # Open on the modified score asks first, and Cancel stops before the file dialog.
        before = set(program.find_windows("."))
        program.click(*harness.OPEN_BUTTON)
        box = program.wait_window("^提示！$", timeout=10)
        program.focus(box)
        program.press("Escape")
        harness.wait_for(lambda: not program.window_exists(box), 10, what="the question to close")
        time.sleep(1.0)
        self.assertEqual(harness.new_windows(program, before), [], "a dialog came after Cancel")
        self.assert_save_button(program, True, "after Open was cancelled")

        # The keys after a click on a file button go to the score: Space writes a dash instead
        # of clicking 打开 again.
        program.focus()
        program.press("space")
        time.sleep(1.0)
        self.assertEqual(harness.new_windows(program, before), [], "Space clicked 打开 again")

        # Yes saves the changes to the score's file, then the open dialog comes; the opened
        # score replaces the text, shows the path and counts as saved.
        fixture = os.path.realpath(os.path.join(FIXTURES, OPENED_SCORE))
        program.click(*harness.OPEN_BUTTON)
        box = program.wait_window("^提示！$", timeout=10)
        program.focus(box)
        program.press("Return")  # Yes, the default button
        caption = harness.fill_file_dialog(program, before | {box}, fixture, lambda: True)
        self.assertEqual(caption, "打开")
        with open(typed + ".txt", "rb") as f:
            self.assertEqual(f.read(), ENTERED_BYTES + SIXTH + DASH, "Yes did not save the changes")
        harness.wait_for(lambda: program.window_name() != "Tonmiro", 10, what="a new caption")
        self.assertEqual(program.window_name(), "Tonmiro    " + fixture)
        self.assert_save_button(program, False, "after Open")

        # Playback from the start of the opened text: its three notes, in order, one note
        # length apart at the tempo its marker sets.
        with self.session.record("opened") as rec:
            program.click(*harness.PLAY_TOGGLE)
            time.sleep(PLAY_SECONDS)
            audio = rec.stop()
        onsets = harness.note_onsets(audio)
        self.assertEqual(len(onsets), len(OPENED_SAMPLES), f"onsets at frames {onsets}")
        for n, (onset, sample) in enumerate(zip(onsets, OPENED_SAMPLES)):
            freq = harness.tone_frequency(audio, onset)
            nearest, off = harness.nearest_sample(freq)
            print(f"note {n + 1}: {freq:.1f} Hz (S{nearest:02d} {off:+.1f} cents)")
            with self.subTest(note=n + 1):
                self.assertEqual(nearest, sample, f"note {n + 1} sounded {freq:.1f} Hz")
                self.assertLess(abs(off), 6.0)
        # An output underrun (a stall of the machine) may hold the stream back by up to the hole's
        # length, or the server may make up for it: holes between two notes widen their bounds.
        for a, b in zip(onsets, onsets[1:]):
            gap = (b - a) / harness.RATE * 1000
            holes = sum(n for _, n in harness.dropouts(audio, a, b)) / harness.RATE * 1000
            print(f"note interval {gap:.1f} ms, underrun holes in it {holes:.1f} ms")
            self.assertGreater(gap, NOTE_MS - EARLY_MS - holes)
            self.assertLess(gap, NOTE_MS + LATE_MS + holes)

        # Nothing unsaved: Esc closes without a question and the program ends normally.
        program.focus()
        program.press("Escape")
        code = program.wait_exit(timeout=10)
        self.assertEqual(code, 0, f"exit code {code} after Esc on a saved score\n{program.log()}")

    def test_dragging_over_the_score_moves_no_notes(self):
        program = self.launch()
        program.type_keys(NOTE_AND_DASHES_KEYS, gap=0.08)
        time.sleep(0.3)
        first, last, y = first_line(program)
        width = (last - first + 1) / len(NOTE_AND_DASHES_KEYS)  # the four characters are as wide
        # Select ⑤ with the mouse ...
        program.drag(first - 2, y, round(first + width), y, steps=4)
        time.sleep(0.3)
        selected = highlighted_columns(program, y)
        self.assertTrue(len(selected) and selected.min() <= first + 2 and selected.max() < first + width + 3,
                        f"⑤ ({first}..{first + width:.0f}) is not what is selected: {selected}")
        # ... then drag from inside the selection past the end of the line: a new selection,
        # the notes stay where they are.
        program.drag(round(first + width / 2), y, last + 40, y, steps=12, hold=0.3)
        time.sleep(0.3)
        written = harness.save_via_dialog(program, self.session.path("dragged.txt"))
        self.assertEqual(written, NOTE_AND_DASHES, "the drag changed the score")


if __name__ == "__main__":
    unittest.main()
