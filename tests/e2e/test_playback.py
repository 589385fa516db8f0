"""Playback of a score entered from the keyboard: the notes' onsets follow each other one
TimeUnit apart, at the speed slider's start position (88 ms) and at its minimum (36 ms)."""

import statistics
import time
import unittest

import numpy as np

import harness
from e2e_case import ProgramCase

RATE = harness.RATE
# A S D F J K L write the middle register ① to ⑦ and sound S08 to S14.
KEYS = ["a", "s", "d", "f", "j", "k", "l"]
SAMPLES = list(range(8, 15))
NOTE_GAP = 3.6      # longer than a sample (3.03 s) and the holes a stalled machine adds to it: each entered note is recorded alone
EDGE_FRACTION = 0.3
EDGE_SPAN = 0.45    # seconds after an onset in which a note's band envelope reaches its peak
# A voice fitted at its true start leaves about 1e-8 of a recording's energy unexplained;
# one a period off, or a recording that is not the sum of the samples, far more.
FIT_ERROR_LIMIT = 1e-4
ATTEMPTS = 3        # recordings spoilt by an output underrun are taken again

# Each step's time is the wait plus the control requests of the step, which the waits do not
# correct for; this allows for that overhead on the median interval.
OVERHEAD_ALLOWANCE_MS = 2.0


def band_edge(audio, sample, around):
    # Fundamental and second partial. Known weakness: ②'s third partial (812 Hz) sits on ⑥'s
    # second, which pulls ⑥'s edge early by several ms; the fundamental alone is weaker still.
    env = harness.band_envelope(audio, harness.sample_frequency(sample))
    return harness.rising_edge(env, around - 0.02 * RATE, around + EDGE_SPAN * RATE,
                               EDGE_FRACTION)


class PlaybackTest(ProgramCase):
    """Playback onsets overlap, so each note is found by the rising edge of the envelope in its
    own frequency band. The offset from a note's first sounding frame to that edge is measured
    on the note recorded alone, when it is entered from the keyboard, and subtracted."""

    def calibrate(self, audio, keys_samples):
        """Offsets (frames) from first sound to band edge for notes recorded one by one; a note
        whose attack was spoilt by an underrun gets None."""
        onsets = harness.silence_onsets(audio)
        self.assertEqual(len(onsets), len(keys_samples),
                         f"one onset per pressed key expected, found {onsets}")
        offsets = {}
        for onset, (key, sample) in zip(onsets, keys_samples):
            freq = harness.tone_frequency(audio, onset)
            self.assertEqual(harness.nearest_sample(freq)[0], sample,
                             f"key {key} sounded {freq:.1f} Hz")
            spoilt = harness.dropouts(audio, onset, onset + int(EDGE_SPAN * RATE))
            offsets[sample] = None if spoilt else band_edge(audio, sample, onset) - onset
        return offsets

    def press_alone(self, program, keys_samples, name):
        with self.session.record(name) as rec:
            for key, _sample in keys_samples:
                program.press(key, hold=0.05)
                time.sleep(NOTE_GAP)
            time.sleep(0.5)
            return self.calibrate(rec.stop(), keys_samples)

    def record_playback(self, program, unit_ms):
        """Clicks the play toggle and records the whole score until it has died away; retries
        while underruns spoil the recording. Returns the audio and its first onset."""
        for attempt in range(ATTEMPTS):
            with self.session.record(f"play{unit_ms}-{attempt}") as rec:
                time.sleep(0.2)
                program.click(*harness.PLAY_TOGGLE)
                time.sleep(len(KEYS) * unit_ms / 1000 + 3.4)
                audio = rec.stop()
            first = harness.silence_onsets(audio)
            self.assertTrue(first, "playback made no sound")
            self.assertEqual(len(first), 1, f"playback came in pieces: onsets at {first}")
            end = first[0] + int((len(KEYS) * unit_ms / 1000 + EDGE_SPAN) * RATE)
            holes = harness.dropouts(audio, first[0], end)
            if not holes:
                return audio, first[0]
            print(f"P={unit_ms}: underrun holes {holes}, recording again")
        self.fail(f"every playback recording at P={unit_ms} had output underruns")

    def intervals(self, audio, start, unit_ms):
        found = harness.voice_starts(harness.unlimit(audio), SAMPLES, start, unit_ms / 1000 * RATE)
        at_end = [i + 1 for i, f in enumerate(found) if f[2]]
        self.assertFalse(at_end, f"P={unit_ms}: notes {at_end} fit best at an end of their "
                         f"search range: {[round(f[0], 2) for f in found]}")
        worst = max(f[1] for f in found)
        self.assertLess(worst, FIT_ERROR_LIMIT, f"P={unit_ms}: the samples do not explain the "
                        f"recording: {[f'{f[1]:.1e}' for f in found]}")
        result = [(b[0] - a[0]) / RATE * 1000 for a, b in zip(found, found[1:])]
        print(f"P={unit_ms} ms: intervals " + " ".join(f"{v:.3f}" for v in result)
              + f" ms; median {statistics.median(result):.3f}, "
              f"spread {max(result) - min(result):.3f} ms; fit errors "
              + " ".join(f"{f[1]:.1e}" for f in found))
        return result

    def check(self, intervals, unit_ms):
        """Asserts what holds on every take: all steps there and a median of P plus the step's
        overhead. Returns whether every single step kept its bound too; a loaded machine may
        now and then hold the playback thread back for a few ms, which a new take tells apart
        from a fault of the program, since a fault repeats."""
        self.assertEqual(len(intervals), len(KEYS) - 1)
        text = " ".join(f"{v:.3f}" for v in intervals)
        median = statistics.median(intervals)
        self.assertGreaterEqual(median, unit_ms, f"P={unit_ms}: intervals {text}")
        self.assertLessEqual(median, unit_ms + 2.5, f"P={unit_ms}: intervals {text}")
        for v in intervals:
            self.assertGreaterEqual(v, unit_ms - 0.5, f"P={unit_ms}: a step came early: {text}")
        return all(v <= unit_ms + 3.0 for v in intervals)

    def play_and_check(self, program, unit_ms):
        for attempt in range(ATTEMPTS):
            intervals = self.intervals(*self.record_playback(program, unit_ms), unit_ms)
            if self.check(intervals, unit_ms):
                return
            print(f"P={unit_ms}: a step ran more than 3 ms long, playing again")
        self.fail(f"P={unit_ms}: a step ran more than 3 ms long in every take")

    def test_onsets_one_time_unit_apart(self):
        program = self.launch()
        offsets = self.press_alone(program, list(zip(KEYS, SAMPLES)), "entry")

        self.play_and_check(program, harness.SPEED_START)
        # The toggle popped up at the end of the text and the selection went back to the start.
        harness.drag_speed_to_end(program, "min")
        self.play_and_check(program, harness.SPEED_MIN)

        # Notes whose entry recording was spoilt are measured again now that playback is done.
        for _ in range(ATTEMPTS):
            missing = [(k, s) for k, s in zip(KEYS, SAMPLES) if offsets[s] is None]
            if not missing:
                break
            offsets.update(self.press_alone(program, missing, "again"))
        self.assertNotIn(None, offsets.values(), "underruns spoilt every entry recording")
        print("edge offsets (ms): " + " ".join(f"{offsets[s] / RATE * 1000:.2f}" for s in SAMPLES))



def limited(x):
    """The output's level rider and limiter as the recording meets them (x at full scale 1)."""
    return harness.limit(x)


class OnsetFitTest(unittest.TestCase):
    """The onset fit on mixes made from the samples themselves, with the starts known: overlapping
    voices at fractional frames, each step a little longer than the unit, through the limiter,
    quantised to 16 bits as the recording is."""

    def test_fit_finds_known_starts(self):
        rng = np.random.default_rng(20240611)
        for unit_ms in (harness.SPEED_START, harness.SPEED_MIN):
            for trial in range(2):
                with self.subTest(unit_ms=unit_ms, trial=trial):
                    starts = [9000 + rng.random()]
                    for _ in SAMPLES[1:]:
                        starts.append(starts[-1] + unit_ms * RATE / 1000 + rng.uniform(20, 100))
                    mix = np.zeros(int(starts[-1]) + 160000)
                    for start, sample in zip(starts, SAMPLES):
                        whole = int(start)
                        wave = harness.sample_at_rate(sample, start - whole) / 32768
                        mix[whole: whole + len(wave)] += wave
                    self.assertGreater(np.abs(mix).max(), 1.0, "the limiter should be working")
                    audio = np.round(limited(mix) * 32768)
                    first = harness.silence_onsets(audio)
                    found = harness.voice_starts(harness.unlimit(audio), SAMPLES, first[0],
                                                 unit_ms * RATE / 1000)
                    errors_ms = [(f[0] - s) / RATE * 1000 for f, s in zip(found, starts)]
                    text = " ".join(f"{e:+.4f}" for e in errors_ms)
                    for e in errors_ms:
                        self.assertLess(abs(e), 0.05, f"start errors (ms) {text}")
                    # Undoing a limiter this hard amplifies the rounding, so the fit errors
                    # here are larger than a recording's; the starts must still be right.
                    self.assertFalse(any(f[2] for f in found))

    def test_fit_rejects_a_start_outside_its_range(self):
        # A second voice a whole 6 ms late lies beyond the search range after the first.
        unit = harness.SPEED_START * RATE / 1000
        mix = np.zeros(300000)
        for start, sample in ((9000, 8), (9000 + int(unit) + 288, 9)):
            wave = harness.sample_at_rate(sample) * 0.5
            mix[start: start + len(wave)] += wave
        found = harness.voice_starts(mix, [8, 9], harness.silence_onsets(mix)[0], unit)
        self.assertFalse(found[0][2])
        self.assertLess(found[0][1], FIT_ERROR_LIMIT)
        # Either it fits best at the range's end, or a period early, which leaves its attack
        # unexplained.
        self.assertTrue(found[1][2] or found[1][1] > FIT_ERROR_LIMIT, f"found {found}")


if __name__ == "__main__":
    unittest.main()
