#!/usr/bin/env python3
"""Underruns as a listener meets them: the real program plays a score back while keys are played
live, for five minutes, with other work keeping both cores busy.

The program runs under its own Xvfb and private PulseAudio server (tests/e2e/harness). A
score of notes at the slider's 88 ms is opened and played; every 0.5 to 1.5 s a note key is
pressed with XTEST. The null sink's monitor is recorded; every hole of digital silence inside the
sound is an underrun the listener hears. Holes are split into those that a stall of one of the
machine's processors explains (tests/e2e/harness/stallwatch.py: then no real-time audio thread
waiting for it ran) and the rest.

Several programs (a build before a change and one after it) run side by side, each in its own
session, and get the same keys at the same moments.

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/sound/underrun_soak.py --exe after=build/default/app/tonmiro
        [--exe before=OTHER/tonmiro] [--seconds 300] [--busy 2]
"""

import argparse
import os
import random
import time

import harness

PITCHES = [bytes([0xA2, b]) for b in list(range(0xD9, 0xE0)) + list(range(0xC5, 0xCC))]
KEYS = ["a", "s", "d", "f", "j", "k", "l", "z", "x", "c"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", action="append", required=True, help="LABEL=PATH, or PATH; several run side by side")
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--busy", type=int, default=2)
    args = parser.parse_args()
    programs = [tuple(e.split("=", 1)) if "=" in e else (os.path.basename(e), e) for e in args.exe]
    sessions = []
    loads = []
    results = []
    try:
        notes = int(args.seconds / 0.088) + 200
        launched = []
        for label, exe in programs:
            os.environ["TONMIRO_EXE"] = os.path.abspath(exe)
            session = harness.Session(f"underrun-soak-{label}").start()
            sessions.append(session)
            path = session.path("score.txt")
            with open(path, "wb") as f:
                f.write(b"\r\n".join(b"".join(PITCHES[(i + j) % len(PITCHES)] for j in range(8))
                                     for i in range(0, notes, 8)))
            program = session.launch()
            program.wait_main_window()
            harness.open_via_dialog(program, path)
            harness.wait_for(lambda: program.window_name() != "Tonmiro", 20, what="the score to open")
            launched.append(program)
        xs = [s.x() for s in sessions]
        codes = [xs[0].keycode(k) for k in KEYS]
        loads = harness.busy_loads(args.busy)
        rng = random.Random(2)
        recs = [s.record("soak").start() for s in sessions]
        for program in launched:
            program.click(*harness.PLAY_TOGGLE)
        end = time.monotonic() + args.seconds
        presses = 0
        while time.monotonic() < end:
            time.sleep(rng.uniform(0.5, 1.5))
            code = rng.choice(codes)
            for x in xs:
                x.key_event(code, True)
            time.sleep(0.04)
            for x in xs:
                x.key_event(code, False)
            presses += 1
        for (label, _), session, rec in zip(programs, sessions, recs):
            audio = rec.stop()
            stalls = session.machine_stalls()
            holes, explained = harness.holes_beyond_stalls(audio, rec, stalls, min_frames=8)
            results.append((label, audio, stalls, holes, explained))
    finally:
        for p in loads:
            p.kill()
            p.wait()
        for session in sessions:
            session.stop()
    for label, audio, stalls, holes, explained in results:
        minutes = len(audio) / harness.RATE / 60
        lengths = sorted(n / harness.RATE * 1000 for _, n in holes)
        print(f"{label}: {minutes:.1f} min of playback and {presses} live notes with {args.busy} busy loops")
        print(f"{label}: holes {len(holes) + explained} ({(len(holes) + explained) / minutes:.1f}/min), "
              f"{explained} in whole-machine pauses ({sum(s for _, s in stalls):.1f} s of stalls seen), "
              f"{len(holes)} beyond them ({len(holes) / minutes:.1f}/min"
              + (f", {lengths[len(lengths) // 2]:.1f} ms median, {lengths[-1]:.1f} ms longest" if lengths else "")
              + ")")


if __name__ == "__main__":
    main()
