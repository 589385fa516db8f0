#!/usr/bin/env python3
"""Checks the time base that the key-to-sound and playback figures stand on: reference clicks are
played into the private sound server's null sink at known instants, and the recording of the
sink's monitor (tests/e2e/harness/recording.py, Recording.frame_time) must place each click's
first frame at that instant.

The clicks come from a playback stream of their own (libpulse's simple API). After each write,
the stream's latency says how long until the last frame written leaves the sink, so a click
written as the last frames of a write leaves at the moment of the write's return plus that
latency less the click's length. (This is the playback side of the server's own accounting; the
recording is placed from the record side's, and they share only the sink's clock.) Prints, for each click, the recording's time less that instant.

    PYTHONPATH=tests/e2e /usr/bin/python3 bench/sound/time_base_check.py [--clicks 20]
"""

import argparse
import ctypes
import ctypes.util
import os
import statistics
import sys
import tempfile
import time

import harness
import numpy as np

PA_STREAM_PLAYBACK = 1
PA_SAMPLE_S16LE = 3
BLOCK = 480  # frames written at a time: 10 ms


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clicks", type=int, default=20)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="time-base-")
    pulse = harness.PulseServer(work).start()
    os.environ.update(pulse.env())
    lib = ctypes.CDLL(ctypes.util.find_library("pulse-simple") or "libpulse-simple.so.0")
    lib.pa_simple_new.restype = ctypes.c_void_p
    lib.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                  ctypes.c_char_p, ctypes.POINTER(SampleSpec), ctypes.c_void_p,
                                  ctypes.POINTER(BufferAttr), ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_get_latency.restype = ctypes.c_uint64
    lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_free.argtypes = [ctypes.c_void_p]
    error = ctypes.c_int(0)
    sample_format = SampleSpec(PA_SAMPLE_S16LE, harness.RATE, 1)
    # A 20 ms queue, so that each write returns soon after the server has taken the one before.
    attr = BufferAttr(0xFFFFFFFF, 960 * 2, 0xFFFFFFFF, BLOCK * 2, 0xFFFFFFFF)
    stream = lib.pa_simple_new(None, b"time-base-check", PA_STREAM_PLAYBACK, None, b"clicks",
                               ctypes.byref(sample_format), None, ctypes.byref(attr), ctypes.byref(error))
    if not stream:
        sys.exit(f"cannot play (error {error.value})")
    silence = bytes(BLOCK * 2)
    click_frames = 48
    click = bytes(2 * (BLOCK - click_frames)) + np.full(click_frames, 20000, dtype="<i2").tobytes()
    rec = harness.Recording(pulse, os.path.join(work, "clicks.raw")).start()
    instants = []
    try:
        # The first clicks come after 5 s: until the server's first timing updates have come in,
        # the library's latency for a new stream is off by tens of milliseconds.
        for n in range(500 + args.clicks * 30):
            is_click = n >= 500 and n % 30 == 15
            data = click if is_click else silence
            lib.pa_simple_write(stream, data, len(data), ctypes.byref(error))
            returned = time.monotonic()
            latency = lib.pa_simple_get_latency(stream, ctypes.byref(error)) / 1e6
            if is_click:
                instants.append(returned + latency - click_frames / harness.RATE)
        time.sleep(0.5)
    finally:
        audio = rec.stop()
        lib.pa_simple_free(stream)
        rec.frame_time(0)
        pulse.stop()
    errors = []
    for instant in instants:
        frame = harness.frame_at(rec, instant)
        window = audio[max(frame - 2400, 0): frame + 2400]
        loud = np.flatnonzero(np.abs(window) > 10000)
        if len(loud):
            onset = max(frame - 2400, 0) + int(loud[0])
            errors.append((rec.frame_time(onset) - instant) * 1000)
    print("recording's time less the click's instant (ms): " + " ".join(f"{e:+.2f}" for e in errors))
    if errors:
        print(f"{len(errors)} clicks: median {statistics.median(errors):+.2f} ms, "
              f"range {min(errors):+.2f} to {max(errors):+.2f} ms")


if __name__ == "__main__":
    main()
