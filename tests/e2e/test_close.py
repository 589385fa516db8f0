"""Closing the window while a score plays: playback does not hold the window open."""

import statistics
import time
import unittest

import harness
from harness.case import ProgramCase

# ⑤——————— at the slider's maximum (200 ms) takes 1.6 s: a close that waited for the current
# token, or for the note, would show.
NOTE_KEYS = ["j"] + ["space"] * 7
NOTE_BYTES = b"\xA2\xDD" + b"\xA1\xAA" * 7
RUNS = 3
WINDOW_GONE_LIMIT_MS = 50.0


class CloseWhilePlayingTest(ProgramCase):
    def close_while_playing(self, run):
        program = self.launch()
        program.type_keys(NOTE_KEYS, gap=0.05)
        harness.drag_speed_to_end(program, "max")
        # A saved score closes without the save question.
        self.assertEqual(harness.save_via_dialog(program, self.session.path(f"close{run}.txt")),
                         NOTE_BYTES)
        program.click(*harness.PLAY_TOGGLE)
        time.sleep(0.5)  # in the middle of the third token's 200 ms wait

        x = self.session.x()
        x.watch_structure(program.window)
        esc = x.keycode("Escape")
        down = x.key_event(esc, True)
        time.sleep(harness.KEY_HOLD)
        up = x.key_event(esc, False)
        gone = x.wait_unmapped(timeout=5.0)
        self.assertIsNotNone(gone, "the window was still there 5 s after Esc")
        code = program.wait_exit(timeout=5.0)
        self.assertEqual(code, 0, f"exit code {code}\n{program.log()}")
        return (gone[0] - down) * 1000, (gone[0] - up) * 1000

    def test_window_goes_at_once(self):
        from_down, from_up = zip(*(self.close_while_playing(run) for run in range(RUNS)))
        print("window gone after Esc key-down (ms): " + " ".join(f"{v:.1f}" for v in from_down)
              + f"; after key-up: " + " ".join(f"{v:.1f}" for v in from_up)
              + f"; median from key-up {statistics.median(from_up):.1f} ms")
        # The window may already be gone at key-up (it closes on the key press); from key-up
        # the time is then negative.
        for value in from_up:
            self.assertLess(value, WINDOW_GONE_LIMIT_MS)


if __name__ == "__main__":
    unittest.main()
