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
the mixer holds it), added to the voices found before and put through the mixer's limiter,
reproduces the recording, to about 1e-10 of the attack's energy (one frame off: 1e-2 and more).
A hole shifts what follows in the recording, or drops some of it; each stretch between holes is
placed in the stream where the voices found explain it. An interval is measured as heard, in the
recording: its error is the time between two onsets minus the units between them times the unit
(a bar's last note lasts two units, ⑦ and the dash); one frame is 0.021 ms. Intervals with a
hole between their notes are given apart: there the output, not the playback, set the time.

Loads on the UI thread: idle; busy (5 ms of work every 30 ms); repaint (the bars at the end of a
1 MB score of such lines, the window shown and its visible part repainted every 16 ms).

    /usr/bin/python3 bench/app/playback_timing.py [--player build/default/bench/app/playback_timing_player]
        [--units 88,62,41,25] [--loads idle,busy,repaint] [--bars 63] [--takes 3]
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

RATE = harness.RATE
SAMPLES = list(range(8, 15))  # ① to ⑦
LIMITER_THRESHOLD = harness.LIMITER_THRESHOLD
LIMITER_RELEASE = math.exp(-1.0 / (harness.LIMITER_RELEASE_S * RATE))
SOUNDING = 1e-3          # a sample "sounds" from its first frame above this
FIT_FRAMES = 480         # 10 ms of each attack are fitted
EXACT = 1e-5             # a voice found at its frame leaves less than this of its energy unexplained (one
                         # frame off: 1e-2 and more)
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


def peak_of(env):
    """The limiter's level for an envelope above its threshold."""
    thr = LIMITER_THRESHOLD
    return thr + (1 - thr) * (1 - math.exp(-(env - thr) / (1 - thr)))


def limit(x, env):
    """The mixer's limiter on the plain sum x, from envelope env: a peak envelope (instant
    attack, exponential release) above whose threshold the level is bent towards full scale.
    Returns the limited sound and the envelope after each frame."""
    out = np.empty(len(x))
    envs = np.empty(len(x))
    for i, v in enumerate(np.asarray(x, dtype=np.float64).tolist()):
        env = max(abs(v), env * LIMITER_RELEASE)
        out[i] = v * peak_of(env) / env if env > LIMITER_THRESHOLD else v
        envs[i] = env
    return out, envs


def unlimit(y, env):
    """Undoes the limiter on y, from envelope env: about the plain sum again. Where the sum is
    far above full scale the limited level is within rounding of full scale and the envelope
    read back from it is a little off, which scales what follows by a factor near 1 until the
    next peak."""
    thr = LIMITER_THRESHOLD
    out = np.array(y, dtype=np.float64)
    for i, v in enumerate(out.tolist()):
        decayed = env * LIMITER_RELEASE
        u = v * decayed / peak_of(decayed) if decayed > thr else v
        if abs(u) > decayed:  # a new peak: the envelope is this frame's own level
            a = abs(v)
            if a > thr:
                a = thr - (1 - thr) * math.log(1 - (min(a, 1 - 1e-9) - thr) / (1 - thr))
            u = math.copysign(a, v)
            env = a
        else:
            env = decayed
        out[i] = u
    return out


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


class Model:
    """The voices found so far, in stream frames: their plain sum, and the limiter's envelope
    over it as the mixer computes it, worked out frame by frame as far as asked for. (A voice is
    found after the envelope has been worked out up to shortly before its attack; what it adds
    before that is its leading silence, which never reaches the envelope.)"""

    def __init__(self, size):
        self.sum = np.zeros(size)
        self.env = np.zeros(size)
        self.done = 0  # frames whose envelope is worked out

    def add(self, wave, start):
        self.sum[start: start + len(wave)] += wave

    def envelope_before(self, frame):
        if frame > self.done:
            _, self.env[self.done: frame] = limit(self.sum[self.done: frame], self.envelope_before(self.done))
            self.done = frame
        return self.env[frame - 1] if frame > 0 else 0.0

    def limited(self, a, b, extra=None):
        """The limited sum over [a, b), with extra (a sound over the same frames) added."""
        x = self.sum[a:b] if extra is None else self.sum[a:b] + extra
        return limit(x, self.envelope_before(a))


class Stream:
    """The mixer's output stream as far as the recording shows it.

    Each stretch of the recording between holes is one stretch of the stream; a hole (the
    output ran dry) shifts what follows, or drops some of it. The first stretch's frames are
    stream frames; each later one is placed where the voices found so far, limited as the mixer
    limits them, explain its first frames best. Frames the recording does not show are NaN;
    `shown` is the recording, `sum` the same with the limiter about undone."""

    ALIGN = 256           # frames of a stretch compared to place it
    MAX_DROP = RATE // 2  # the most of the stream a hole may drop

    def __init__(self, rec, size):
        self.rec = rec
        gaps = holes(rec)
        first = int(np.flatnonzero(np.abs(rec) > SOUNDING)[0])
        bounds = [first] + [x for b, n in gaps for x in (b, b + n)] + [len(rec)]
        # Stretches too short to be placed are taken as part of the hole around them.
        self.stretches = [(a, b) for a, b in zip(bounds[::2], bounds[1::2]) if b - a >= self.ALIGN]
        self.holes = gaps
        self.shown = np.full(size, np.nan)
        self.sum = np.full(size, np.nan)
        self.placed = []  # (stream frame, recording frame, frames)
        a, b = self.stretches[0]
        self.put(a, a, b, 0.0)

    def put(self, start, ra, rb, env):
        self.shown[start: start + rb - ra] = self.rec[ra:rb]
        self.sum[start: start + rb - ra] = unlimit(self.rec[ra:rb], env)
        self.placed.append((start, ra, rb - ra))
        self.end = start + rb - ra

    def more(self):
        return len(self.placed) < len(self.stretches)

    def place_next(self, model):
        """Places the next stretch against the model; False when no place explains it."""
        ra, rb = self.stretches[len(self.placed)]
        y, envs = model.limited(self.end, self.end + self.MAX_DROP + self.ALIGN)
        first = self.rec[ra: ra + self.ALIGN]
        errors = ((np.lib.stride_tricks.sliding_window_view(y, self.ALIGN) - first) ** 2).sum(axis=1)
        drop = int(np.argmin(errors))
        if errors[drop] > 1e-4 * (first ** 2).sum():
            return False
        self.put(self.end + drop, ra, rb, envs[drop - 1] if drop else model.envelope_before(self.end))
        return True

    def recording_frame(self, frame):
        """Where a stream frame is heard in the recording; None if a hole dropped it."""
        for start, ra, n in self.placed:
            if start <= frame < start + n:
                return ra + frame - start
        return None


def windows(x, n):
    return np.lib.stride_tricks.sliding_window_view(x, n)


def fit_voice(stream, model, wave, lead, lo, hi):
    """Where wave (sounding from frame lead + 48) starts in the stream, searched in [lo, hi]:
    first the start whose attack best explains the stream, about unlimited, less the voices
    found, whose level may drift across the window (the undone limiter leaves them scaled by a
    factor near 1); then, of that start and its neighbours, the one whose sum with the voices
    found, limited as the mixer limits it, matches the recording best. Returns (start, error
    relative to the attack's energy) or None when the recording shows too little of it."""
    a, b = lo + lead, hi + lead + FIT_FRAMES
    attack = wave[lead: lead + FIT_FRAMES]
    x = windows(stream.sum[a:b], FIT_FRAMES)
    known = ~np.isnan(x)
    enough = known.sum(axis=1) >= FIT_FRAMES // 2
    if not enough.any():
        return None
    m = known.astype(np.float64)
    x = np.where(known, x, 0.0) - attack * m  # the new voice at its own level
    k = windows(model.sum[a:b], FIT_FRAMES) * m
    cols = (k, k * np.linspace(-1.0, 1.0, FIT_FRAMES))
    gram = np.stack([np.stack([np.einsum("ij,ij->i", p, q) for q in cols], axis=-1) for p in cols], axis=-2)
    rhs = np.stack([np.einsum("ij,ij->i", p, x) for p in cols], axis=-1)
    coef = np.linalg.solve(gram + np.eye(2) * 1e-12, rhs[..., None])[..., 0]
    residual = np.einsum("ij,ij->i", x, x) - np.einsum("ij,ij->i", coef, rhs)
    residual = residual / np.maximum(np.einsum("ij,ij->i", m, m), 1.0)
    residual[~enough] = np.inf
    coarse = lo + int(np.argmin(residual))

    best = None
    for start in (coarse - 1, coarse, coarse + 1):
        c, d = start + lead, start + lead + FIT_FRAMES
        shown = stream.shown[c:d]
        if np.isnan(shown).sum() > FIT_FRAMES // 2:
            continue
        predicted, _ = model.limited(c, d, wave[lead: lead + FIT_FRAMES])
        use = ~np.isnan(shown)
        error = float(((shown[use] - predicted[use]) ** 2).sum() / (attack[use] ** 2).sum())
        if best is None or error < best[1]:
            best = (start, error)
    return best


def find_onsets(stream, samples, notes, unit_frames):
    """The stream frames at which the voices of notes [(sample, units it lasts)] begin, in order,
    each searched from SEARCH_EARLY before to SEARCH_LATE after the one before it plus its
    units, or SEARCH_STALL either side. Returns [(frame, relative error)], up to the first voice
    that is not found exactly (not shown, or not understood)."""
    model = Model(len(stream.sum))
    found = []
    for sample, _units in notes:
        wave = samples[sample]
        lead = int(np.flatnonzero(np.abs(wave) > SOUNDING)[0]) - 48  # 1 ms before it sounds
        if not found:
            first = stream.placed[0][0]
            lo, hi = first - lead - 96 - 480, first - lead - 96 + 480
        else:
            expected = found[-1][0] + notes[len(found) - 1][1] * unit_frames
            lo, hi = int(expected - SEARCH_EARLY * RATE), int(expected + SEARCH_LATE * RATE)
        while True:
            best = fit_voice(stream, model, wave, lead, lo, hi)
            if best is not None and best[1] <= EXACT:
                break
            # A stretch beyond a hole may show the attack better, or at all.
            if stream.end < hi + lead + FIT_FRAMES and stream.more() and stream.place_next(model):
                continue
            if found and hi < expected + SEARCH_STALL * RATE:
                lo, hi = int(expected - SEARCH_STALL * RATE), int(expected + SEARCH_STALL * RATE)
                continue
            break
        if best is None or best[1] > EXACT:
            break  # what the recording shows is not understood from here on
        found.append(best)
        model.add(wave, best[0])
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
    env.update({"QT_QPA_PLATFORM": "offscreen", "SDL_AUDIODRIVER": "pulseaudio", "QT_FONT_DPI": "96"})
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
                    harness._stop_process(proc, harness.signal.SIGINT)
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
