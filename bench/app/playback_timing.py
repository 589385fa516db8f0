#!/usr/bin/python3
"""Playback timing in the audio: how far apart the notes of a played score sound, measured in
what the sound server plays.

For each UI-thread load and each unit, playback_timing_player plays bars of "①②③④⑤⑥⑦—" (8
units a bar, 7 onsets) through the real program's playback (main window, playback thread, thread
bridge, sound device, SDL's PulseAudio output) into a private PulseAudio server whose null sink
mixes in float32; its monitor is recorded with parec in float32. A single stream at full volume
passes the server untouched, so the recording holds the mixer's output bit for bit.

Every onset is then found exactly, at the frame where the mixer placed it: the output's limiter
is undone (the recording becomes the plain sum of its voices again), and the voices are found one
after another, each at the whole frame where its sample (as the player wrote it out, exactly as
the mixer holds it) explains the recording, once the voices found before are taken away, with
an error of about 1e-13 of its energy (one frame off: 1e-1). The error of an interval is the
frames between two onsets, in ms, minus the units between them times the unit (a bar's last
note lasts two units: ⑦ and the dash); one frame is 0.021 ms.

A hole in the recording (a run of exact zeros while voices sound: the output ran dry and the
server played silence) shifts or drops what follows, so onsets are measured up to the first hole
only; the holes are counted, and a take with holes is played again (--takes).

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
EXACT = 1e-9             # a voice found at its frame leaves less than this of its energy unexplained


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


def unlimit(y):
    """Undoes the mixer's limiter: a peak envelope (instant attack, exponential release) above
    whose threshold the level is bent towards full scale. Exact up to rounding while the
    recording is the mixer's output without a gap."""
    thr = LIMITER_THRESHOLD
    out = np.array(y, dtype=np.float64)
    env = 0.0
    for i, v in enumerate(out.tolist()):
        decayed = env * LIMITER_RELEASE
        if decayed > thr:
            peak = thr + (1 - thr) * (1 - math.exp(-(decayed - thr) / (1 - thr)))
            u = v * decayed / peak
        else:
            u = v
        if abs(u) > decayed:  # a new peak: the envelope is this frame's own level
            a = abs(v)
            if a > thr:
                a = thr - (1 - thr) * math.log(1 - (min(a, 1 - 1e-12) - thr) / (1 - thr))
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


def find_onsets(x, samples, notes, unit_frames, stop_at):
    """The whole frames at which the voices of notes [(sample, units it lasts)] begin in x, in
    order, each searched from 10 ms before to 30 ms after the time the one before it plus its
    units; stops before a voice whose fitted attack would reach stop_at. Returns [(frame,
    relative error)]."""
    model = np.zeros(len(x) + max(len(v) for v in samples.values()))
    found = []
    for sample, _units in notes:
        wave = samples[sample]
        lead = int(np.flatnonzero(np.abs(wave) > SOUNDING)[0]) - 48  # 1 ms before it sounds
        if not found:
            first = int(np.flatnonzero(np.abs(x) > SOUNDING)[0])
            lo, hi = first - lead - 96 - 480, first - lead - 96 + 480
        else:
            start, units = found[-1][0], notes[len(found) - 1][1]
            expected = start + units * unit_frames
            lo, hi = int(expected - 0.010 * RATE), int(expected + 0.030 * RATE)
        if hi + lead + FIT_FRAMES > stop_at:
            break
        a, b = lo + lead, hi + lead + FIT_FRAMES
        rest = x[a:b] - model[a:b]
        windows = np.lib.stride_tricks.sliding_window_view(rest, FIT_FRAMES)
        attack = wave[lead: lead + FIT_FRAMES]
        errors = ((windows - attack) ** 2).sum(axis=1)
        k = int(np.argmin(errors))
        start = lo + k
        found.append((start, float(errors[k] / (attack ** 2).sum())))
        model[start: start + len(wave)] += wave
    return found


def analyse(raw_path, samples_dir, bars, unit_ms):
    data = np.fromfile(raw_path, dtype="<f4").reshape(-1, 2)[:, 0].astype(np.float64)
    samples = {s: np.fromfile(os.path.join(samples_dir, f"s{s:02d}.f32"), dtype="<f4").astype(np.float64)
               for s in SAMPLES}
    gaps = holes(data)
    stop_at = gaps[0][0] if gaps else len(data)
    notes = [(s, 2 if s == SAMPLES[-1] else 1) for _ in range(bars) for s in SAMPLES]
    unit_frames = unit_ms * RATE / 1000
    found = find_onsets(unlimit(data[:stop_at]), samples, notes, unit_frames, stop_at)
    errors = [(b[0] - a[0]) / RATE * 1000 - notes[i][1] * unit_ms
              for i, (a, b) in enumerate(zip(found, found[1:]))]
    return found, errors, gaps, len(notes)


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
                    found, errors, gaps, notes = analyse(raw, work, args.bars, unit_ms)
                    if args.keep:
                        os.makedirs(args.keep, exist_ok=True)
                        shutil.copy(raw, args.keep)
                    worst_fit = max(f[1] for f in found) if found else float("nan")
                    line = (f"{load:8s} P={unit_ms:3d} ms take {take + 1}: {len(found)}/{notes} onsets, "
                            f"holes {len(gaps)} ({sum(n for _, n in gaps) / RATE * 1000:.1f} ms), "
                            f"fit {worst_fit:.0e}")
                    if worst_fit > EXACT:
                        line += " (NOT EXACT)"
                    print(line + ("\n    " + summary(errors) if errors else ""), flush=True)
                    if not gaps:
                        break
    finally:
        pulse.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
