#!/usr/bin/env python3
"""Key to sound: the time from a key going down to the note's first frame above -60 dBFS leaving
the sound server, for the real program; and the holes of digital silence inside the notes.

Each program named runs under its own Xvfb with openbox and its own private PulseAudio server (a
null sink at 48 kHz at the server's defaults, as the end-to-end suite uses), all at once, so that
a build before a change and one after it meet the same machine in the same minutes; their presses
take turns. Each press is a real XTEST key event on an X connection kept open; the key's instant
is taken right before the call that sends it. The null sink's monitor is recorded, and every
recorded frame is placed on the monotonic clock by the recorder's reads and the monitor's signed
latency (tests/e2e/harness/recording.py, Recording.frame_time). Presses come at random moments
and each waits until the program's note before it has died away. With --busy N, N busy loops keep the
cores busy while the presses are played. At the end the program's stream is looked at on the
server: the queue (buffer latency) and the sink's latency it settled on.

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/sound/key_to_sound.py --exe after=build/default/app/tonmiro
        [--exe before=OTHER/tonmiro] [--presses 60] [--busy 0 2]
"""

import argparse
import os
import random
import re
import statistics
import subprocess
import time

import harness
import numpy as np

KEYS = ["a", "s", "d", "f", "j", "k", "l", "q", "w", "e", "z", "x", "c"]


def stream_latency(session):
    """The program's stream as the server reports it: (buffer latency, sink latency) in ms."""
    env = dict(os.environ, **session.pulse.env())
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True, text=True).stdout
    buffer = re.search(r"Buffer Latency: (\d+) usec", out)
    sink = re.search(r"Sink Latency: (\d+) usec", out)
    return (int(buffer.group(1)) / 1000 if buffer else float("nan"),
            int(sink.group(1)) / 1000 if sink else float("nan"))


def measure(programs, presses, busy, seed, quiet_s):
    sessions = []
    loads = []
    try:
        for label, exe in programs:
            os.environ["TONMIRO_EXE"] = os.path.abspath(exe)
            session = harness.Session(f"key-to-sound-{label}").start()
            sessions.append(session)
            session.launch().wait_main_window()
        xs = [s.x() for s in sessions]
        codes = [xs[0].keycode(k) for k in KEYS]
        rng = random.Random(seed)
        loads = harness.busy_loads(busy)
        recs = [s.record("keys").start() for s in sessions]
        started = time.monotonic()
        time.sleep(0.3)
        down = [[] for _ in sessions]
        for n in range(presses):
            order = list(range(len(sessions)))
            rng.shuffle(order)
            for i in order:
                time.sleep(rng.uniform(0.0, 0.1))
                code = codes[n % len(codes)]
                xs[i].key_event(code, True)
                down[i].append(xs[i].sent_at)
                time.sleep(0.04)
                xs[i].key_event(code, False)
                time.sleep(quiet_s / len(sessions))
        minutes = (time.monotonic() - started) / 60
        queues = [stream_latency(s) for s in sessions]
        audios = [r.stop() for r in recs]
        for r in recs:
            r.frame_time(0)  # reads the timing log before the session's folder goes
        stalls = [s.machine_stalls() for s in sessions]
    finally:
        for p in loads:
            p.kill()
            p.wait()
        for s in sessions:
            s.stop()
    results = []
    for (label, _), audio, rec, times, queue, stall in zip(programs, audios, recs, down, queues, stalls):
        ms = [harness.key_to_sound_ms(audio, rec, t) for t in times]
        # A press not timed because its note found the one before still ringing is "-"; one
        # after which nothing sounded within half a second is a lost note, "x".
        for n, t in enumerate(times):
            frame = harness.frame_at(rec, t)
            if ms[n] is None and 0 <= frame < len(audio) and \
                    np.abs(audio[frame: frame + harness.RATE // 2]).max(initial=0) < 32768 * 1e-3:
                ms[n] = "x"
        holes = harness.dropouts(audio)
        beyond, _ = harness.holes_beyond_stalls(audio, rec, stall)
        results.append((label, ms, holes, len(beyond), minutes, queue))
    return results


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", action="append", required=True, help="LABEL=PATH, or PATH")
    parser.add_argument("--presses", type=int, default=60)
    parser.add_argument("--busy", type=int, nargs="+", default=[0, 2])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--quiet", type=float, default=3.2, help="seconds between one program's presses")
    args = parser.parse_args()
    programs = [tuple(e.split("=", 1)) if "=" in e else (os.path.basename(e), e) for e in args.exe]
    print(f"machine: {os.cpu_count()} cores, load before {os.getloadavg()[0]:.2f}")
    for busy in args.busy:
        for label, ms, holes, beyond, minutes, (queue_ms, sink_ms) in measure(programs, args.presses, busy,
                                                                      args.seed, args.quiet):
            heard = [v for v in ms if isinstance(v, float)]
            print(f"[{label}, {busy} busy loops] key to sound (ms): "
                  + " ".join("-" if v is None else v if isinstance(v, str) else f"{v:.1f}" for v in ms))
            line = (f"[{label}, {busy} busy loops] presses {len(ms)}, timed {len(heard)}, "
                    f"lost {ms.count('x')}")
            if heard:
                line += (f": median {statistics.median(heard):.1f} ms, 90th percentile "
                         f"{percentile(heard, 0.9):.1f} ms, worst {max(heard):.1f} ms")
            line += (f"; holes {len(holes)} ({len(holes) / minutes:.2f}/min, "
                     f"{sum(n for _, n in holes) / harness.RATE * 1000:.1f} ms in all, "
                     f"{len(holes) - beyond} in whole-machine pauses)"
                     f"; stream queue {queue_ms:.1f} ms, sink latency {sink_ms:.1f} ms")
            print(line)


if __name__ == "__main__":
    main()
