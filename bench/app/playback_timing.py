#!/usr/bin/python3
"""Playback timing in the audio: how far apart the notes of a played score sound, measured in
what the sound server plays.

For each UI-thread load and each unit, playback_timing_player plays bars of "①②③④⑤⑥⑦—" (8
units a bar, 7 onsets) through the real program's playback (main window, playback thread, thread
bridge, sound device and its output) into a private PulseAudio server whose null sink mixes in
float32; its monitor is recorded with parec in float32. A single stream at full volume passes the
server untouched, so the recording holds the mixer's output bit for bit, with the server's
silence wherever the output ran dry (a hole).

Every onset is found at the exact frame where the mixer placed it: the voices are found one
after another, each at the whole frame where its sample (as the player wrote it out, exactly as
the mixer holds it), added to the voices found before and brought to the output's level (a gain
that moves smoothly: the level rider and limiter), reproduces the recording, to about 1e-12 of
its energy (one frame off: 1e-3 and more). A hole shifts what follows in the recording, or drops
some of it; each stretch between holes is placed where the voices found explain it, or, when a
voice begins at the hole, where that voice is found exactly. The analysis of a take ends at the
first voice it cannot find exactly. An interval is measured as heard, in the recording: its
error is the time between two onsets minus the units between them times the unit (a bar's last
note lasts two units, ⑦ and the dash); one frame is 0.021 ms. Intervals with a hole between
their notes are given apart: there the output, not the playback, set the time.

Loads on the UI thread: idle; busy (5 ms of work every 30 ms); repaint (the bars at the end of a
1 MB score of such lines, the window shown and its visible part repainted every 16 ms).

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/app/playback_timing.py [--player build/default/bench/app/playback_timing_player]
        [--units 88,62,41,25] [--loads idle,busy,repaint] [--bars 63] [--takes 3]
"""

import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time

import numpy as np

import harness

RATE = harness.RATE
SAMPLES = list(range(8, 15))  # ① to ⑦
SOUNDING = 1e-3          # a sample "sounds" from its first frame above this
FIT_FRAMES = 480         # 10 ms of each attack are fitted
GAIN_KNOT = 48           # the output's gain is taken as straight between knots 1 ms apart
EXACT = 1e-6             # a voice found at its frame leaves less than this of the recording unexplained
SEARCH_EARLY = 0.040     # a voice is searched this long before its place after the one before it
SEARCH_LATE = 0.080      # and this long after, or, when it is not there,
SEARCH_STALL = 0.400     # this long before and after (the stream around a hole, a stalled step)


def record(pulse, path):
    """Starts parec on the null sink's monitor in float32 stereo; returns the process and file."""
    out = open(path, "wb")
    proc = subprocess.Popen(["parec", "-d", pulse.SINK + ".monitor", "--raw", "--format=float32le",
                             f"--rate={RATE}", "--channels=2", "--latency-msec=10"],
                            env=dict(os.environ, **pulse.env()), stdout=out,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 20
    while os.path.getsize(path) < RATE * 8 // 10:
        if time.monotonic() > deadline:
            raise TimeoutError("parec delivers no audio")
        time.sleep(0.01)
    return proc, out


def holes(x, min_frames=8):
    """Runs of at least min_frames exact zeros between the first and the last sounding frame:
    [(frame, length)]."""
    loud = np.flatnonzero(np.abs(x) > SOUNDING)
    if len(loud) == 0:
        return []
    first, last = int(loud[0]), int(loud[-1])
    zero = np.concatenate([[False], x[first:last] == 0, [False]])
    edges = np.diff(zero.astype(np.int8))
    return [(first + int(b), int(e - b)) for b, e in zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1))
            if e - b >= min_frames]


def windows(x, n):
    return np.lib.stride_tricks.sliding_window_view(x, n)


def gain_fit(shown, sums):
    """How well each row of sums, times a gain that moves smoothly along the row (piecewise
    linear between knots GAIN_KNOT frames apart: the output's level rider and limiter), explains
    shown (one row per candidate; NaN where the recording shows nothing). Returns each row's
    squared error relative to the energy shown."""
    n = shown.shape[-1]
    knots = np.arange(0, n + GAIN_KNOT - 1, GAIN_KNOT)
    hats = np.clip(1 - np.abs(np.arange(n)[None, :] - knots[:, None]) / GAIN_KNOT, 0, None)  # knots x n
    seen = ~np.isnan(shown)
    y = np.where(seen, shown, 0.0)
    cols = np.where(seen[:, None, :], sums[:, None, :] * hats[None, :, :], 0.0)  # rows x knots x n
    gram = np.einsum("rkn,rjn->rkj", cols, cols) + np.eye(len(knots)) * 1e-12
    rhs = np.einsum("rkn,rn->rk", cols, y)
    coef = np.linalg.solve(gram, rhs[..., None])[..., 0]
    energy = np.einsum("rn,rn->r", y, y)
    residual = energy - np.einsum("rk,rk->r", coef, rhs)
    return residual / np.maximum(energy, 1e-30)


def best_fit(shown, sums, keep=6, chunk=4096):
    """The row of sums that best explains shown (both stacked windows, one row per
    candidate): the rows that do best with one gain for the whole row, each with its
    neighbours, are fitted again with a smoothly moving gain (gain_fit). Returns (row, relative
    error); the error is inf when no row shows enough of the recording."""
    rough = np.empty(len(shown))
    for a in range(0, len(shown), chunk):
        y, x = shown[a: a + chunk], sums[a: a + chunk]
        seen = ~np.isnan(y)
        y = np.where(seen, y, 0.0)
        x = np.where(seen, x, 0.0)
        yy, xy, xx = (np.einsum("rn,rn->r", p, q) for p, q in ((y, y), (x, y), (x, x)))
        rough[a: a + chunk] = np.where(seen.sum(axis=1) >= shown.shape[1] // 2,
                                       (yy - xy ** 2 / np.maximum(xx, 1e-30)) / np.maximum(yy, 1e-30), np.inf)
    if not np.isfinite(rough).any():
        return 0, np.inf
    rows = sorted({r + d for r in np.argsort(rough)[:keep] for d in (-1, 0, 1) if 0 <= r + d < len(shown)})
    rows = [r for r in rows if np.isfinite(rough[r])]
    errors = gain_fit(np.asarray(shown[rows]), np.asarray(sums[rows]))
    k = int(np.argmin(errors))
    return rows[k], float(errors[k])


class Stream:
    """The mixer's output as far as the recording shows it, in the mixer's own frames.

    Each stretch of the recording between holes is one stretch of the output; a hole (the
    output ran dry) shifts what follows, or drops some of it. The first stretch's frames are
    taken as they are; each later one is placed where the voices found so far explain its
    first frames best. Frames the recording does not show are NaN."""

    ALIGN = 256           # frames of a stretch compared to place it
    MAX_DROP = RATE // 4  # the most of the output a hole may drop
    SMALL_DROP = 96       # what a hole usually drops (often nothing)

    def __init__(self, rec, size):
        self.rec = rec
        gaps = holes(rec)
        first = int(np.flatnonzero(np.abs(rec) > SOUNDING)[0])
        bounds = [first] + [x for b, n in gaps for x in (b, b + n)] + [len(rec)]
        # Stretches too short to be placed are taken as part of the hole around them.
        self.stretches = [(a, b) for a, b in zip(bounds[::2], bounds[1::2]) if b - a >= self.ALIGN]
        self.holes = gaps
        self.shown = np.full(size, np.nan)
        self.placed = []  # (frame, recording frame, frames)
        a, b = self.stretches[0]
        self.put(a, a, b)

    def put(self, start, ra, rb):
        self.shown[start: start + rb - ra] = self.rec[ra:rb]
        self.placed.append((start, ra, rb - ra))
        self.end = start + rb - ra

    def take_back(self):
        start, _ra, n = self.placed.pop()
        self.shown[start: start + n] = np.nan
        self.end = self.placed[-1][0] + self.placed[-1][2]

    def more(self):
        return len(self.placed) < len(self.stretches)

    def place_next(self, model, explained):
        """Places the next stretch: where the sum of the voices found explains its first frames;
        or, when a voice not yet found sounds there (it began in or near the hole), a little
        after the end of the last stretch, where explained(lo, hi) (the next voice found
        exactly, starting in [lo, hi]) holds. False when neither finds a place."""
        ra, rb = self.stretches[len(self.placed)]
        first = np.broadcast_to(self.rec[ra: ra + self.ALIGN], (self.MAX_DROP + 1, self.ALIGN))
        drop, error = best_fit(first, windows(model[self.end: self.end + self.MAX_DROP + self.ALIGN], self.ALIGN))
        if error <= EXACT:
            self.put(self.end + drop, ra, rb)
            return True
        for drop in range(self.SMALL_DROP + 1):
            start = self.end + drop
            self.put(start, ra, rb)
            if explained(start - FIT_FRAMES, start + self.ALIGN):
                return True
            self.take_back()
        return False

    def recording_frame(self, frame):
        """Where a frame of the output is heard in the recording; None if a hole dropped it."""
        for start, ra, n in self.placed:
            if start <= frame < start + n:
                return ra + frame - start
        return None


def fit_voice(stream, model, wave, lo, hi):
    """The frame in [lo, hi] at which wave, added to the voices found and brought to the
    output's level, explains the FIT_FRAMES that follow (from 1 ms before it sounds) best.
    Returns (frame, relative error), or None when the recording shows too little."""
    lead = int(np.flatnonzero(np.abs(wave) > SOUNDING)[0]) - 48
    attack = np.zeros(FIT_FRAMES)
    take = np.arange(lead, lead + FIT_FRAMES)
    attack[take >= 0] = wave[take[take >= 0]]
    a, b = lo + lead, hi + lead + FIT_FRAMES
    k, error = best_fit(windows(stream.shown[a:b], FIT_FRAMES), windows(model[a:b], FIT_FRAMES) + attack)
    return None if not np.isfinite(error) else (lo + k, error)


def find_onsets(stream, samples, notes, unit_frames):
    """The frames at which the voices of notes [(sample, units it lasts)] begin, in order, each
    searched from SEARCH_EARLY before to SEARCH_LATE after the one before it plus its units, or
    SEARCH_STALL either side. Returns [(frame, relative error)], up to the first voice that is
    not found exactly (not shown, or not understood)."""
    model = np.zeros(len(stream.shown))
    found = []
    for sample, _units in notes:
        wave = samples[sample]
        if not found:
            first = stream.placed[0][0] - int(np.flatnonzero(np.abs(wave) > SOUNDING)[0])
            lo, hi = first - 480, first + 480
        else:
            expected = found[-1][0] + notes[len(found) - 1][1] * unit_frames
            lo, hi = int(expected - SEARCH_EARLY * RATE), int(expected + SEARCH_LATE * RATE)
        def exact(near_lo, near_hi):
            a, b = max(lo, near_lo), min(hi, near_hi)
            fit = fit_voice(stream, model, wave, a, b) if a <= b else None
            return fit is not None and fit[1] <= EXACT

        while True:
            best = fit_voice(stream, model, wave, lo, hi)
            if best is not None and best[1] <= EXACT:
                break
            # A stretch beyond a hole may show the attack better, or at all.
            if stream.end < hi + FIT_FRAMES and stream.more() and stream.place_next(model, exact):
                continue
            if found and hi < expected + SEARCH_STALL * RATE:
                lo, hi = int(expected - SEARCH_STALL * RATE), int(expected + SEARCH_STALL * RATE)
                continue
            break
        if best is None or best[1] > EXACT:
            break  # what the recording shows is not understood from here on
        found.append(best)
        model[best[0]: best[0] + len(wave)] += wave
    return found


def analyse(raw_path, samples_dir, bars, unit_ms):
    """The onsets found and the errors of the intervals between them as heard (in the
    recording): [(error ms, whether a hole lies between the two)]."""
    data = np.fromfile(raw_path, dtype="<f4").reshape(-1, 2)[:, 0].astype(np.float64)
    samples = {s: np.fromfile(os.path.join(samples_dir, f"s{s:02d}.f32"), dtype="<f4").astype(np.float64)
               for s in SAMPLES}
    notes = [(s, 2 if s == SAMPLES[-1] else 1) for _ in range(bars) for s in SAMPLES]
    stream = Stream(data, len(data) + 60 * RATE)
    found = find_onsets(stream, samples, notes, unit_ms * RATE / 1000)
    # Where each voice starts to sound in the recording (its frame 0 lies in its leading
    # silence, which a hole may have dropped).
    heard = []
    for (start, _error), (sample, _units) in zip(found, notes):
        lead = int(np.flatnonzero(np.abs(samples[sample]) > SOUNDING)[0])
        at = stream.recording_frame(start + lead)
        heard.append(None if at is None else at - lead)
    intervals = []
    for i, (a, b) in enumerate(zip(heard, heard[1:])):
        if a is not None and b is not None:
            # A hole from the first voice's start (its leading silence begins) to the second's
            # attack moves one of them.
            attack = b + int(np.flatnonzero(np.abs(samples[notes[i + 1][0]]) > SOUNDING)[0])
            gap = any(h < attack and a < h + n for h, n in stream.holes)
            intervals.append(((b - a) / RATE * 1000 - notes[i][1] * unit_ms, gap))
    return found, intervals, stream.holes, len(notes)


def summary(errors):
    e = np.array(errors)
    return (f"mean {e.mean():+.4f}  median {np.median(e):+.4f}  worst {e[np.argmax(np.abs(e))]:+.3f} ms  "
            f"over 0.5 ms: {int((np.abs(e) > 0.5).sum())}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--player", default=os.path.join(here, "..", "..", "build", "default", "bench", "app",
                                                         "playback_timing_player"))
    parser.add_argument("--units", default="88,62,41,25")
    parser.add_argument("--loads", default="idle,busy,repaint")
    parser.add_argument("--bars", type=int, default=63)
    parser.add_argument("--takes", type=int, default=3)
    parser.add_argument("--keep", help="folder to keep every recording in")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tonmiro-timing-")
    pulse = harness.PulseServer(work, sample_format="float32le").start()
    env = dict(os.environ, **pulse.env())
    for key in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(key, None)
    env.update({"QT_QPA_PLATFORM": "offscreen", "QT_FONT_DPI": "96"})
    try:
        print(f"{args.bars} bars of ①②③④⑤⑥⑦— ({args.bars * 8} steps, {args.bars * 7 - 1} intervals) per run")
        for load in args.loads.split(","):
            for unit_ms in (int(u) for u in args.units.split(",")):
                for take in range(args.takes):
                    raw = os.path.join(work, f"{load}-{unit_ms}-{take}.raw")
                    proc, out = record(pulse, raw)
                    player = subprocess.run([args.player, str(unit_ms), load, str(args.bars), work], env=env,
                                            capture_output=True, text=True, timeout=600)
                    time.sleep(0.3)
                    harness.stop_process(proc, signal.SIGINT)
                    out.close()
                    if player.returncode != 0:
                        raise RuntimeError(f"player failed: {player.stderr}")
                    found, intervals, gaps, notes = analyse(raw, work, args.bars, unit_ms)
                    if args.keep:
                        os.makedirs(args.keep, exist_ok=True)
                        shutil.copy(raw, args.keep)
                    clean = [e for e, gap in intervals if not gap]
                    across = [e for e, gap in intervals if gap]
                    line = (f"{load:8s} P={unit_ms:3d} ms take {take + 1}: {len(found)}/{notes} onsets found, "
                            f"{len(gaps)} holes ({sum(n for _, n in gaps) / RATE * 1000:.1f} ms)")
                    if clean:
                        line += f"\n    {len(clean):3d} intervals: " + summary(clean)
                    if across:
                        line += f"\n    {len(across):3d} across a hole: " + summary(across)
                    print(line, flush=True)
                    if not gaps:
                        break
    finally:
        pulse.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
