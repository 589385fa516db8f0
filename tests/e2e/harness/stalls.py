"""Stalls of the whole machine: watched while a test or a measurement runs (stallwatch.py, one
real-time watcher per processor), and the holes in a recording told apart into those a stall
explains and those it does not."""

import os
import signal
import subprocess
import sys

from .audio import dropouts
from .process import stop_process
from .settings import PACKAGE_DIR, RATE

# What a hole may exceed the stall that made it by: the time the server's queue (up to 16 ms) and
# one request (2.7 ms) had not yet played, and the watcher's own resolution.
HOLE_SLACK_S = 0.03


class StallWatch:
    """stallwatch.py logging to log_path from start() to stop()."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(PACKAGE_DIR, "stallwatch.py"),
                                      self.log_path], start_new_session=True)
        return self

    def stop(self):
        stop_process(self.proc, signal.SIGINT)

    def stalls(self):
        """Stalls of the machine's processors seen so far, as [(start, length)] in monotonic
        seconds; empty when the watchers cannot run in real time, since then their own lateness
        proves nothing."""
        try:
            with open(self.log_path) as f:
                lines = f.read().split("\n")
        except OSError:
            return []
        if not lines or lines[0].strip() != "rt 1":
            return []
        return [tuple(map(float, line.split())) for line in lines[1:] if len(line.split()) == 2]


def holes_beyond_stalls(x, recording, stalls, start=0, stop=None, min_frames=24):
    """The holes of dropouts() that no stall of the machine explains. A hole is explained when a
    processor stood still (a stall of its real-time watcher of at least 5 ms) from a little
    before the hole began to its end, for at least as long as the hole less what a queue may
    hide: a real-time audio thread waiting for that processor (the program's, or the sound
    server's) cannot feed the sound either, and on waking the server plays the time it lost as
    silence, never more of it than the stall took. Returns ([(frame, length)] not explained,
    number explained)."""
    unexplained = []
    explained = 0
    for frame, length in dropouts(x, start, stop, min_frames=min_frames):
        begin = recording.frame_time(frame)
        end = recording.frame_time(frame + length)
        if any(s_len >= 0.005 and s_start < end + 0.02 and s_start + s_len > begin - 0.1
               and length / RATE <= s_len + HOLE_SLACK_S
               for s_start, s_len in stalls):
            explained += 1
        else:
            unexplained.append((frame, length))
    return unexplained, explained

