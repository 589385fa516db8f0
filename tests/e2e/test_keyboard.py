"""The computer keyboard plays the note samples and writes their tokens into the score."""

import statistics
import time
import unittest

import harness
from harness.case import ProgramCase

# Keys of the middle register and their samples: A = S08, S = S09, J = S12.
KEY_SAMPLES = [("a", 8), ("s", 9), ("j", 12)]
# A sample is 3.03 s long; a gap past that puts digital silence between the notes, even when the
# machine stalled for a while during a note (the sound server then plays the rest of it later).
NOTE_GAP = 3.6
# From a key going down to its note leaving the sound server: about 8 ms is the program's
# figure on a quiet machine (bench/sound/key_to_sound.py); this bound catches a return to
# waiting for the keyboard's next sample, or to a deep fixed queue at the sound server.
KEY_TO_SOUND_MEDIAN_MS = 20.0
# A key event whose sending took longer than this is not timed. Its sound is timed from the
# moment the sending ended, which may be up to this much after the server had the key: close
# enough for the bound above.
SEND_SPAN = 0.01


class KeyboardSoundTest(ProgramCase):
    # A key's sound is timed only when its event reached the X server at a sure moment and no
    # stall of the machine came between the key and its sound. The keys are played again, up to
    # this many times in all, until at least one of them could be timed.
    ROUNDS = 3

    def play_keys(self, x, name):
        down = []
        with self.session.record(name) as rec:
            for key, _sample in KEY_SAMPLES:
                code = x.keycode(key)
                down.append((x.key_event(code, True), x.sent_at))
                time.sleep(0.06 * harness.PACE)
                x.key_event(code, False)
                time.sleep(NOTE_GAP)
            audio = rec.stop()
        latency = [harness.key_to_sound_ms(audio, rec, t, sent_at=sent, uncertainty=SEND_SPAN)
                   for t, sent in down]
        # A stall of the whole machine between a key and its sound says nothing of the program.
        stalls = self.session.machine_stalls()
        latency = [None if v is not None and any(s < t + v / 1000 and s + n > sent
                                                 for s, n in stalls) else v
                   for v, (t, sent) in zip(latency, down)]
        print("key to sound (ms): " + " ".join("-" if v is None else f"{v:.1f}" for v in latency)
              + "; sending took (ms): " + " ".join(f"{(t - sent) * 1000:.1f}" for t, sent in down))
        return audio, rec, down, [v for v in latency if v is not None]

    def test_note_keys_sound_their_samples(self):
        program = self.launch()
        x = self.session.x()
        audio, rec, down, heard = self.play_keys(x, "keys")
        for again in range(1, self.ROUNDS):
            if heard:
                break
            heard = self.play_keys(x, f"keys-{again}")[3]
        self.assertTrue(heard, f"no key's sound could be timed in {self.ROUNDS} rounds")
        if harness.PACE == 1.0:  # a sanitizer's build is checked for what it finds, not for speed
            self.assertLessEqual(statistics.median(heard), KEY_TO_SOUND_MEDIAN_MS)
        # Each key sounds its own note from the moment it goes down (a stall of the machine may
        # stretch a note into the next one's time, so notes are found by their keys' times).
        presses = [harness.frame_at(rec, sent) for _, sent in down]
        self.assertLess(abs(audio[: presses[0]]).max(initial=0), 8, "sound before the first key")
        for at, (key, sample) in zip(presses, KEY_SAMPLES):
            with self.subTest(key=key):
                level = abs(audio[at: at + int(0.3 * harness.RATE)]).max(initial=0)
                self.assertGreater(level, 1000, f"{key} was not heard")
                freq = harness.tone_frequency(audio, at + int(0.005 * harness.RATE))
                print(f"key {key}: {freq:.2f} Hz")
                nearest, off = harness.nearest_sample(freq)
                self.assertEqual(nearest, sample, f"{key}: measured {freq:.1f} Hz")
                self.assertLess(abs(off), 6.0, f"{key}: {freq:.2f} Hz is {off:+.1f} cents off")


MIDDLE_1 = b"\xA2\xD9"   # ①
DASH = b"\xA1\xAA"       # —

# Keys pressed (each a chord for xdotool, held 40 ms), and the score bytes they leave.
SCORE_CASES = [
    ("A S J write ① ② ⑤", ["a", "s", "j"], MIDDLE_1 + b"\xA2\xDA\xA2\xDD"),
    # Both keys go down in one sample: events go in ascending key-code order, A (97) before
    # Left Shift (128).
    ("Shift+A in one press", ["shift+a"], MIDDLE_1 + DASH * 3),
    ("Shift, then A", ["shift", "a"], DASH * 3 + MIDDLE_1),
    # A key that goes down while Ctrl is down writes nothing (then A gives the score something
    # to save).
    ("Ctrl+J writes nothing", ["ctrl+j", "a"], MIDDLE_1),
    # A letter without a note is thrown away by the edit box.
    ("B writes nothing", ["b", "a"], MIDDLE_1),
    ("G H Space write rest, dot, dash", ["g", "h", "space"], b"\xA3\xB0\xA1\xA4" + DASH),
    # Backspace and Enter act on the score alone, not with Ctrl or Alt (Ctrl+Backspace would
    # delete the whole line of notes).
    ("Ctrl+Backspace, Ctrl+Enter, Alt+Enter do nothing",
     ["a", "s", "ctrl+BackSpace", "ctrl+Return", "alt+Return"], MIDDLE_1 + b"\xA2\xDA"),
]


class KeyboardScoreTest(ProgramCase):
    def test_keys_write_their_tokens(self):
        for n, (title, keys, expected) in enumerate(SCORE_CASES):
            started = time.monotonic()
            with self.subTest(title):
                if n:
                    self.fresh_session()
                program = self.launch()
                program.type_keys(keys, hold=harness.KEY_HOLD, gap=0.08)
                written = harness.save_via_dialog(program, self.session.path(f"score{n}.txt"))
                self.assertEqual(written, expected)
                self.assertEqual(program.window_name(), "Tonmiro", "Save changed the caption")
                program.stop()
                print(f"{title}: {time.monotonic() - started:.1f} s")


class KeyRepeatTest(ProgramCase):
    # Held past the X server's repeat delay (660 ms) and through many repeats, a note key writes
    # its token once: the window system's repeats are no new presses.
    def test_a_held_key_writes_one_token(self):
        program = self.launch()
        x = self.session.x()
        code = x.keycode("a")
        x.key_event(code, True)
        time.sleep(1.5)
        x.key_event(code, False)
        time.sleep(0.2)
        written = harness.save_via_dialog(program, self.session.path("held.txt"))
        self.assertEqual(written, MIDDLE_1)


if __name__ == "__main__":
    unittest.main()
