"""The sound server goes away and comes back while the program runs: the program keeps going,
its notes are silent while the server is gone and sound again once it is back."""

import time
import unittest

import harness
from harness.case import ProgramCase

# The program looks for a lost server twice a second; a restarted server takes a moment to load
# its modules. A note played this long after the server is back must sound.
RECONNECT_S = 10.0


class SoundServerRestartTest(ProgramCase):
    def heard(self, x, key, name):
        code = x.keycode(key)
        with self.session.record(name) as rec:
            time.sleep(0.2)
            sent = x.key_event(code, True)
            time.sleep(harness.KEY_HOLD)
            x.key_event(code, False)
            time.sleep(1.0 * harness.PACE)
            audio = rec.stop()
        at = harness.frame_at(rec, sent)
        return abs(audio[max(at, 0): at + int(0.5 * harness.RATE)]).max(initial=0)

    def test_notes_sound_again_after_the_server_restarts(self):
        program = self.launch()
        x = self.session.x()
        self.assertGreater(self.heard(x, "a", "before"), 1000, "no note before the restart")

        pulse = self.session.pulse
        pulse.stop()
        # Keys while there is no server: the program goes on, writes the notes, sounds nothing.
        program.type_keys(["s", "d"], hold=harness.KEY_HOLD, gap=0.1)
        time.sleep(0.5)
        self.assertIsNone(program.proc.poll(), "the program ended when the server went away")

        pulse.start()
        harness.wait_for(lambda: len(pulse.sink_inputs()) > 0, RECONNECT_S * harness.PACE,
                         what="the program's stream on the restarted server")
        # The notes played while the server was away are not played now that it is back.
        with self.session.record("after-restart") as rec:
            time.sleep(1.0)
            quiet = rec.stop()
        self.assertLess(abs(quiet).max(initial=0), 8, "notes from while the server was away")
        self.assertGreater(self.heard(x, "j", "after"), 1000, "no note after the restart")
        self.assertTrue(program.window_exists())
        written = harness.save_via_dialog(program, self.session.path("score.txt"))
        self.assertEqual(written, b"\xA2\xD9\xA2\xDA\xA2\xDB\xA2\xDD")  # ① ② ③ ⑤


if __name__ == "__main__":
    unittest.main()
