#!/usr/bin/env python3
"""The output's buffering against underruns and latency, measured on a private PulseAudio server
(a null sink at 48 kHz at the server's defaults, as the end-to-end suite uses) with other work
keeping the cores busy.

For each setting, bench/sound/output_probe plays a steady quiet tone with a click started "now"
(as a key's note is) every 100 to 300 ms. The null sink's monitor is recorded and its frames are
placed on the monotonic clock (tests/e2e/harness/recording.py, Recording.frame_time). Reported
per setting: request to sound (the click's first frame leaving the server), holes of digital silence in the
tone (output underruns as the listener meets them) per minute, those of them that a stall of a
processor explains (tests/e2e/harness/stallwatch.py), and the underruns the server reported to the
program's stream (PulseAudio settings only).

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/sound/output_tradeoff.py --probe build/default/bench/sound/output_probe
        [--seconds 60] [--busy 2] [--settings sdl:256 pulse:480/128 ...]
"""

import argparse
import os
import statistics
import subprocess
import tempfile

import harness
import numpy as np

DEFAULT_SETTINGS = ["sdl:256", "pulse:256/128", "pulse:384/128", "pulse:480/128", "pulse:768/128",
                    "pulse:256/128/768", "pulse:384/128/768"]


def run(probe, setting, seconds, busy):
    kind, _, value = setting.partition(":")
    # pulse:START/REQUEST keeps the queue at START; pulse:START/REQUEST/MAX lets it grow on
    # underflows up to MAX, as the program's output does.
    numbers = [0, 0] if kind == "sdl" else [int(v) for v in value.split("/")]
    target, request = numbers[0], numbers[1]
    most = numbers[2] if len(numbers) > 2 else target
    work = tempfile.mkdtemp(prefix="tradeoff-")
    pulse = harness.PulseServer(work).start()
    watch = harness.StallWatch(os.path.join(work, "stalls.log")).start()
    loads = harness.busy_loads(busy)
    requests_path = os.path.join(work, "requests")
    try:
        rec = harness.Recording(pulse, os.path.join(work, "out.raw")).start()
        env = dict(os.environ, **pulse.env())
        env.pop("SDL_AUDIODRIVER", None)
        out = subprocess.run([probe, str(seconds), str(target), str(request), requests_path, str(most)], env=env,
                             capture_output=True, text=True)
        audio = rec.stop()
        rec.frame_time(0)
        requests = [float(v) for v in open(requests_path).read().split()]
        stalls = watch.stalls()
    finally:
        for p in loads:
            p.kill()
            p.wait()
        watch.stop()
        pulse.stop()
    sounding = np.flatnonzero(np.abs(audio) > 1000)
    first, last = (int(sounding[0]), int(sounding[-1])) if len(sounding) else (0, 0)
    holes, explained = harness.holes_beyond_stalls(audio, rec, stalls, first, last, min_frames=8)
    minutes = (last - first) / harness.RATE / 60
    latency = []
    for t in requests:
        start = harness.frame_at(rec, t)
        window = np.abs(audio[max(start, 0): start + int(0.1 * harness.RATE)])
        loud = np.flatnonzero(window > 8000)
        if start > 0 and len(loud):
            latency.append((rec.frame_time(start + int(loud[0])) - t) * 1000)
    driver, underruns, queue = (out.stdout.split() + ["", "", ""])[:3]
    return {
        "setting": setting, "driver": driver,
        "latency_median": statistics.median(latency) if latency else float("nan"),
        "latency_worst": max(latency) if latency else float("nan"),
        "clicks": len(latency),
        "holes_per_min": (len(holes) + explained) / minutes if minutes else float("nan"),
        "holes_beyond_stalls_per_min": len(holes) / minutes if minutes else float("nan"),
        "hole_ms_beyond_stalls_per_min": sum(n for _, n in holes) / harness.RATE * 1000 / minutes if minutes else 0,
        "underruns_per_min": int(underruns) / minutes if underruns.isdigit() and minutes else float("nan"),
        "queue_end": queue,
        "stalls": len(stalls), "stall_ms": sum(s for _, s in stalls) * 1000,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--busy", type=int, default=2)
    parser.add_argument("--settings", nargs="*", default=DEFAULT_SETTINGS)
    args = parser.parse_args()
    print("setting        | request to sound median / worst (ms) | holes/min (beyond machine stalls) "
          "| server underruns/min | queue at the end | machine stalls")
    for setting in args.settings:
        r = run(os.path.abspath(args.probe), setting, args.seconds, args.busy)
        print(f"{r['setting']:14s} | {r['latency_median']:6.1f} / {r['latency_worst']:6.1f} ({r['clicks']} clicks) "
              f"| {r['holes_per_min']:6.1f} ({r['holes_beyond_stalls_per_min']:5.1f}, "
              f"{r['hole_ms_beyond_stalls_per_min']:6.1f} ms/min) | {r['underruns_per_min']:6.1f} "
              f"| {r['queue_end']} "
              f"| {r['stalls']} ({r['stall_ms']:.0f} ms)", flush=True)


if __name__ == "__main__":
    main()
