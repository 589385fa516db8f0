"""Playback keeps time: a score opened from a file plays at the speed slider's start position
(88 ms a unit), after a tempo marker of 120 (62 ms) and after one of 240 (31 ms, below the
slider's range); every note's onset is found in the recording by fitting the committed samples,
and each follows the one before by one unit. (A ThreadSanitizer build plays the same scores, but
keeps no time worth measuring.)"""

import statistics
import time
import unittest

import numpy as np

import harness
from harness.case import ProgramCase

RATE = harness.RATE
# The middle register, ① to ⑦ (samples S08 to S14), over and over. (The fit tells a start
# from one a period of the fundamental away by the attack; the high register's attacks are too
# soft for that once several voices sound together.)
MIDDLE = "①②③④⑤⑥⑦"
# (tempo marker or none, TimeUnit in ms, notes): the slider's start position first, since a
# marker leaves the position it sets. At 31 ms ten notes (0.3 s): the more voices still sound,
# the less of the recording each new one explains.
TEMPOS = [(None, harness.SPEED_START, 14), ("120", 62, 14), ("240", 31, 10)]
# A voice fitted at its true start leaves up to about 1e-2 of the window's energy unexplained
# (where the sum peaks, the output's limiter dips for a millisecond or two, which the fit's
# linear level change per voice does not follow); a recording that is not the sum of the
# samples at their places leaves 1e-1 and more. A start a period off lies outside the search
# range (SEARCH_MS).
FIT_ERROR_LIMIT = 3e-2
ATTEMPTS = 12       # takes cut short by a hole or a stall of the machine are played again
HOLE_GUARD = 0.005  # s: a note's fit ends this far before an underrun hole at least
STALL_S = 0.005     # a stall of the whole machine this long may move what follows it
# Each step keeps its place on a grid of units against the steady clock, and the mixer places
# each onset at its grid time plus a fixed latency, at the exact frame.
INTERVAL_BOUND_MS = 1.0
MEAN_BOUND_MS = 0.3
# Each voice is searched this far before and after one unit past the one before it. A start
# outside fits at an end of the range and fails the test, as it would fail the bound; a wider
# range would let a voice fit one period of its fundamental (2.2 ms or more) away.
SEARCH_MS = 1.25


def notes(count):
    return (MIDDLE * 2)[:count]


def samples(count):
    return [8 + i % 7 for i in range(count)]


def fit_starts(audio, first_sound, unit_ms, played):
    """harness.voice_starts with the search range above."""
    return harness.voice_starts(audio, played, first_sound, unit_ms / 1000 * RATE,
                                early=SEARCH_MS / 1000, late=SEARCH_MS / 1000)


class PlaybackTest(ProgramCase):
    """Playback onsets overlap: each is found by fitting its sample, with the voices found before
    it fitted along (harness.voice_starts), to the recording."""

    def open_score(self, program, marker, count):
        path = self.session.path(f"score{marker or ''}.txt")
        with open(path, "wb") as f:
            f.write((f"{marker}\r\n" if marker else "").encode("ascii") + notes(count).encode("gbk"))
        harness.open_via_dialog(program, path)

    def take(self, program, unit_ms, count, attempt):
        """Clicks the play toggle and records the whole score until it has died away. Returns
        the recording, its first sounding frame and the frame from which it no longer shows the
        program's timing (None when it shows it throughout): where its first underrun hole
        begins, or the sound leaving the server at the first stall of the whole machine since
        the click, whichever comes first; and how many holes no stall of the machine explains."""
        with self.session.record(f"play{unit_ms}-{attempt}") as rec:
            time.sleep(0.2)
            program.click(*harness.PLAY_TOGGLE)
            clicked = time.monotonic()  # the toggle went down just before
            time.sleep(harness.PACE * count * unit_ms / 1000 + 3.4)
            audio = rec.stop()
        first = harness.silence_onsets(audio)
        self.assertTrue(first, "playback made no sound")
        end = first[0] + int((count * unit_ms / 1000 + 0.5) * RATE)
        stalls = self.session.machine_stalls()
        cuts = [frame for frame, _length in harness.dropouts(audio, first[0], end)[:1]]
        cuts += [harness.frame_at(rec, at) for at, length in stalls
                 if length >= STALL_S and at + length > clicked - 0.1]
        ours = len(harness.holes_beyond_stalls(audio, rec, stalls, first[0], end)[0])
        return audio, first[0], min(cuts) if cuts else None, ours

    def intervals(self, program, unit_ms, count):
        """The intervals between successive onsets, in ms, from as many takes as it needs to
        measure a whole take's worth. While the whole machine stands still no program runs: the
        output may run dry (a hole, which shifts everything after it in the recording) and the
        steps that come after the stall may start the grid anew. So a take is measured up to its
        first hole or stall: the notes whose fit would reach it are left out."""
        result = []
        unexplained = 0
        unit = unit_ms / 1000 * RATE
        for attempt in range(ATTEMPTS):
            audio, first, cut, ours = self.take(program, unit_ms, count, attempt)
            unexplained += ours
            # Note k's fit ends about k + 1 units after the first sound.
            usable = count if cut is None else max(0, min(count, int((cut - first - HOLE_GUARD * RATE) // unit)))
            if cut is not None:
                print(f"P={unit_ms}: a hole or a stall of the machine at {(cut - first) / RATE * 1000:.0f} ms; "
                      f"{usable} of {count} notes measured")
            if usable >= 2:
                found = fit_starts(audio, first, unit_ms, samples(usable))
                at_end = [i + 1 for i, f in enumerate(found) if f[2]]
                self.assertFalse(at_end, f"P={unit_ms}: notes {at_end} fit best at an end of their "
                                 f"search range: {[round(f[0], 2) for f in found]}")
                self.assertLess(max(f[1] for f in found), FIT_ERROR_LIMIT,
                                f"P={unit_ms}: the samples do not explain the recording: "
                                f"{[f'{f[1]:.1e}' for f in found]}")
                measured = [(b[0] - a[0]) / RATE * 1000 for a, b in zip(found, found[1:])]
                print(f"P={unit_ms} ms: intervals " + " ".join(f"{v:.3f}" for v in measured)
                      + " ms; fit errors " + " ".join(f"{f[1]:.1e}" for f in found))
                result += measured
            if len(result) >= count - 1:
                break
        # Every take that falls short was cut by a hole or a stall. Twelve takes all cut early are
        # no machine's doing (the watched stalls come seconds apart): the holes no stall explains
        # are the program's.
        self.assertGreaterEqual(len(result), 2,
                                f"P={unit_ms}: each of {ATTEMPTS} takes cut early by a hole or a stall; "
                                f"{unexplained} holes that no stall of the machine explains")
        return result

    def test_onsets_one_unit_apart(self):
        program = self.launch()
        for marker, unit_ms, count in TEMPOS:
            with self.subTest(unit_ms=unit_ms):
                self.open_score(program, marker, count)
                if harness.PACE != 1.0:  # a sanitizer's build keeps no time worth measuring
                    self.take(program, unit_ms, count, 0)
                    continue
                intervals = self.intervals(program, unit_ms, count)
                text = " ".join(f"{v:.3f}" for v in intervals)
                for v in intervals:
                    self.assertLessEqual(abs(v - unit_ms), INTERVAL_BOUND_MS,
                                         f"P={unit_ms}: a step off its beat: {text}")
                self.assertLessEqual(abs(statistics.mean(intervals) - unit_ms), MEAN_BOUND_MS,
                                     f"P={unit_ms}: the tempo is off: {text}")


class OnsetFitTest(unittest.TestCase):
    """The onset fit on mixes made from the samples themselves, with the starts known: overlapping
    voices at fractional frames, each step up to 0.9 ms off the unit, through the limiter,
    quantised to 16 bits as the recording is."""

    def test_fit_finds_known_starts(self):
        rng = np.random.default_rng(20240611)
        for _marker, unit_ms, count in TEMPOS:
            played = samples(count)
            for trial in range(2):
                with self.subTest(unit_ms=unit_ms, trial=trial):
                    starts = [9000 + rng.random()]
                    for _ in played[1:]:
                        starts.append(starts[-1] + unit_ms * RATE / 1000 + rng.uniform(-43, 43))
                    mix = np.zeros(int(starts[-1]) + 160000)
                    for start, sample in zip(starts, played):
                        whole = int(start)
                        wave = harness.sample_at_rate(sample, start - whole) / 32768
                        mix[whole: whole + len(wave)] += wave
                    self.assertGreater(np.abs(mix).max(), 1.0, "the limiter should be working")
                    audio = np.round(harness.limit(mix) * 32768)
                    first = harness.silence_onsets(audio)
                    found = fit_starts(audio, first[0], unit_ms, played)
                    errors_ms = [(f[0] - s) / RATE * 1000 for f, s in zip(found, starts)]
                    text = " ".join(f"{e:+.4f}" for e in errors_ms)
                    for e in errors_ms:
                        self.assertLess(abs(e), 0.05, f"start errors (ms) {text}")
                    self.assertFalse(any(f[2] for f in found))
                    self.assertLess(max(f[1] for f in found), FIT_ERROR_LIMIT)

    def test_fit_rejects_a_start_outside_its_range(self):
        # A second voice 1.5 ms late lies beyond the search range after the first.
        unit = harness.SPEED_START * RATE / 1000
        mix = np.zeros(300000)
        for start, sample in ((9000, 8), (9000 + int(unit) + 72, 9)):
            wave = harness.sample_at_rate(sample) * 0.5
            mix[start: start + len(wave)] += wave
        found = fit_starts(mix, harness.silence_onsets(mix)[0], harness.SPEED_START, [8, 9])
        self.assertFalse(found[0][2])
        self.assertLess(found[0][1], FIT_ERROR_LIMIT)
        # Either it fits best at the range's end, or a period early, which leaves its attack
        # unexplained.
        self.assertTrue(found[1][2] or found[1][1] > FIT_ERROR_LIMIT, f"found {found}")


if __name__ == "__main__":
    unittest.main()
