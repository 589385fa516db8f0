#!/usr/bin/python3
"""Start-up figures of the real program under a private X server.

Starts a private Xvfb (-displayfd), then starts the program there again and again with
SDL_AUDIODRIVER=dummy and measures the time from the fork until its main window (title exactly
"Tonmiro") is mapped. The map is seen as it happens: this script listens to the root window's
substructure events through Xlib (ctypes), so no polling interval is added to the figure.
After each start the program is left idle for a while and its resident memory (VmRSS, and the
peak VmHWM) is read from /proc/<pid>/status; then it is terminated.

One untimed warm-up start comes first (font and library caches), then --runs timed starts.
Prints every run, then the median and p90 of the start-up time and the median idle memory.

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/app/startup.py [--exe build/bench/app/tonmiro] \\
        [--runs 15] [--idle 2]

Run it from the repository root, with the end-to-end harness (its Xvfb and X client) on the
module path.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import harness

TITLE = b"Tonmiro"


class XServer:
    """A private Xvfb and one client connection that watches top-level windows being mapped."""

    def __init__(self):
        self.workdir = tempfile.mkdtemp(prefix="tonmiro-startup-")
        self.xvfb = harness.Xvfb(self.workdir).start()
        self.display = self.xvfb.display
        self.x = harness.XClient(self.display)
        self.x.watch_top_level()

    def close(self):
        self.x.close()
        self.xvfb.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)


def memory_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0])
    return fields


def one_start(server, exe, idle_s, timeout_s):
    env = dict(os.environ)
    env["DISPLAY"] = server.display
    env["SDL_AUDIODRIVER"] = "dummy"
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WAYLAND_DISPLAY", None)
    server.x.drain()
    start = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        mapped = server.x.wait_mapped(TITLE, start + timeout_s - time.monotonic())
        if mapped is None:
            raise RuntimeError(f"no window titled {TITLE.decode()} within {timeout_s} s")
        if proc.poll() is not None:
            raise RuntimeError(f"the program exited with {proc.returncode}")
        time.sleep(idle_s)
        memory = memory_kib(proc.pid)
        return (mapped - start) * 1000.0, memory
    finally:
        harness.stop_process(proc)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_exe = os.path.join(here, "..", "..", "build", "bench", "app", "tonmiro")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default=os.path.normpath(default_exe))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--idle", type=float, default=2.0, help="seconds idle before memory is read")
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()
    if not os.access(args.exe, os.X_OK):
        sys.exit(f"no program at {args.exe}")

    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))
    server = XServer()
    try:
        warm_ms, _ = one_start(server, args.exe, 0.2, args.timeout)
        print(f"warm-up: {warm_ms:.1f} ms (not counted)")
        times, rss, hwm = [], [], []
        for run in range(args.runs):
            ms, memory = one_start(server, args.exe, args.idle, args.timeout)
            times.append(ms)
            rss.append(memory["VmRSS"] / 1024.0)
            hwm.append(memory["VmHWM"] / 1024.0)
            print(f"run {run + 1:2}: window mapped after {ms:7.1f} ms, idle VmRSS {rss[-1]:6.1f} MiB"
                  f" (peak {hwm[-1]:6.1f} MiB)")
    finally:
        server.close()

    print(f"start-up to window mapped: median {statistics.median(times):.1f} ms, "
          f"p90 {harness.percentile(times, 0.9):.1f} ms, min {min(times):.1f} ms, max {max(times):.1f} ms")
    print(f"idle resident memory: median {statistics.median(rss):.1f} MiB, max {max(rss):.1f} MiB; "
          f"peak (VmHWM) median {statistics.median(hwm):.1f} MiB")


if __name__ == "__main__":
    main()
