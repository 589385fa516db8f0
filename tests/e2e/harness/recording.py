"""Recordings of what the program plays: the null sink's monitor written by recorder.py, read
back as numpy arrays, its frames placed on the monotonic clock, and kept as WAV files."""

import os
import signal
import subprocess
import sys
import wave

import numpy as np

from .process import stop_process, wait_for
from .servers import PulseServer
from .settings import PACKAGE_DIR, RATE


class Recording:
    """The null sink's monitor recorded (s16le, 48 kHz) from start() to stop() by recorder.py,
    which also logs when each piece arrived, so that a recorded frame can be placed on the
    monotonic clock (frame_time)."""

    def __init__(self, pulse, path, channels=1):
        self.pulse = pulse
        self.path = path
        self.timing_path = os.path.splitext(path)[0] + ".timing"
        self.channels = channels
        self.proc = None
        self.samples = None
        self._timing = None

    def start(self):
        env = dict(os.environ, **self.pulse.env())
        open(self.path, "wb").close()
        open(self.timing_path, "w").close()
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(PACKAGE_DIR, "recorder.py"),
             PulseServer.SINK + ".monitor", str(self.channels), self.path, self.timing_path],
            env=env, stderr=subprocess.DEVNULL, start_new_session=True)
        # The monitor delivers silence while nothing plays: wait until data flows, so that nothing
        # played after start() returns is missed, and until a stretch of silence is on record
        # ahead of it (silence_onsets needs one before a first onset).
        wait_for(lambda: os.path.getsize(self.path) >= int(0.15 * RATE) * 2 * self.channels, 20,
                 interval=0.01, what="the recorder to deliver audio")
        # ... and until its frames can be placed in time (the recorder logs its reads once the
        # server's timing has settled, a second or two after it connected).
        wait_for(lambda: os.path.getsize(self.timing_path) > 0, 20, interval=0.01,
                 what="the recorder's timing to settle")
        return self

    def stop(self):
        stop_process(self.proc, signal.SIGINT)
        data = np.fromfile(self.path, dtype="<i2")
        data = data[: len(data) - len(data) % self.channels]
        data = data.reshape(-1, self.channels).astype(np.float64)
        self.samples = data.mean(axis=1)
        return self.samples

    def so_far(self):
        """What has been recorded up to now, while the recording goes on (mono, float), and a
        placer of its frames on the monotonic clock that reads the recorder's timing log as it is
        now (frame_time keeps the log it read first, for a finished recording)."""
        data = np.fromfile(self.path, dtype="<i2")
        data = data[: len(data) - len(data) % self.channels].reshape(-1, self.channels).astype(np.float64)

        def placed(frame):
            kept, self._timing = self._timing, None
            try:
                return self.frame_time(frame)
            finally:
                self._timing = kept

        return data.mean(axis=1), placed

    def frame_time(self, frame):
        """The monotonic time at which a recorded frame left the sound server. After each read at
        time t with n frames read in all, the recorder logs the stream's signed latency L: the
        frame n is played at t - L (negative on a monitor, which hands over rendered frames before
        the sink plays them), so frame 0 at t - L - n / RATE. Each read gives that estimate
        whatever moment the recorder itself ran; the median of the reads within a second of the
        frame is taken, which follows the slow drift between the server's clock and the
        monotonic clock (a few hundred parts per million)."""
        if self._timing is None:
            self._timing = np.loadtxt(self.timing_path, ndmin=2)
        reads = self._timing[:, 1]
        offsets = self._timing[:, 0] - self._timing[:, 2] / 1e6 - reads / RATE
        near = np.abs(reads - frame) <= RATE
        if not np.any(near):
            near = np.abs(reads - frame) == np.min(np.abs(reads - frame))
        return float(np.median(offsets[near])) + frame / RATE

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self.samples is None:
            self.stop()



def raw_to_wav(raw_path, wav_path, channels):
    """The recorder's raw s16le stream as a WAV file, to listen to or load elsewhere."""
    with open(raw_path, "rb") as f:
        data = f.read()
    data = data[: len(data) - len(data) % (2 * channels)]
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)

