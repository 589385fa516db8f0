#!/usr/bin/env python3
"""Key to sound: the time from a key going down at the X server to the note's first frame above
-60 dBFS leaving the sound server, for the real program.

The program runs under its own Xvfb with openbox and a private PulseAudio server (a null sink at
48 kHz, as the end-to-end suite uses), as a new user would start it. Each press is a real XTEST
key event; its time is taken when the X server has processed it (XSync). The null sink's monitor
is recorded, and every recorded frame is placed on the monotonic clock by the recorder's own
arrival times (tests/e2e/harness.py, Recording.frame_time). Presses come at random moments, so
they fall at random phases of the program's 10 ms keyboard sampling, and each waits until the
note before it has died away. A press whose sending the machine stalled (more than 2 ms from
sending to the server's answer), or that found the note before it still ringing, is not timed.

    /usr/bin/python3 bench/sound/key_to_sound.py --exe build/default/app/tonmiro [--presses 30]
        [--busy N]   (N busy loops on the side, to load the machine)
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

KEYS = ["a", "s", "d", "f", "j", "k", "l", "q", "w", "e", "z", "x", "c"]


def measure(exe, presses, busy, seed, quiet_s):
    os.environ["TONMIRO_EXE"] = os.path.abspath(exe)
    session = harness.Session("key-to-sound").start()
    loads = []
    wm = None
    try:
        if shutil.which("openbox"):
            wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=session.xvfb.display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        program = session.launch()
        program.wait_main_window()
        x = session.x()
        codes = [x.keycode(k) for k in KEYS]
        rng = random.Random(seed)
        loads = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(busy)]
        rec = session.record("keys").start()
        time.sleep(0.3)
        down_times = []
        for n in range(presses):
            time.sleep(rng.uniform(0.0, 0.1))
            code = codes[n % len(codes)]
            down_times.append((x.key_event(code, True), x.sent_at))
            time.sleep(0.04)
            x.key_event(code, False)
            time.sleep(quiet_s)
        audio = rec.stop()
        rec.frame_time(0)  # reads the timing log before the session's folder goes
    finally:
        for p in loads:
            p.kill()
            p.wait()
        if wm is not None:
            wm.kill()
            wm.wait()
        session.stop()
    results = [harness.key_to_sound_ms(audio, rec, t, sent_at=sent) for t, sent in down_times]
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--presses", type=int, default=30)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--quiet", type=float, default=3.5, help="seconds between presses")
    args = parser.parse_args()
    ms = measure(args.exe, args.presses, args.busy, args.seed, args.quiet)
    heard = [v for v in ms if v is not None]
    print("key to sound (ms): " + " ".join("-" if v is None else f"{v:.1f}" for v in ms))
    if heard:
        print(f"presses {len(ms)}, heard {len(heard)}: median {statistics.median(heard):.1f} ms, "
              f"best {min(heard):.1f} ms, worst {max(heard):.1f} ms")


if __name__ == "__main__":
    main()
