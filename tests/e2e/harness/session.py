"""A session: the private servers, the programs and the recordings of one test, started
together and ended together; on a failure, what it leaves is kept as artifacts."""

import os
import shutil
import tempfile

from .pictures import write_png
from .program import Program
from .recording import Recording, raw_to_wav
from .servers import PulseServer, WindowManager, Xvfb
from .stalls import StallWatch
from .xclient import XClient


class Session:
    """Xvfb + openbox + PulseAudio for one test; programs started in it are ended with it."""

    def __init__(self, name="e2e"):
        self.exe = os.environ.get("TONMIRO_EXE")
        if not self.exe or not os.access(self.exe, os.X_OK):
            raise RuntimeError("TONMIRO_EXE must name the built tonmiro program")
        self.name = name
        self.workdir = tempfile.mkdtemp(prefix=f"tonmiro-{name}-")
        self.xvfb = Xvfb(self.workdir)
        self.window_manager = None
        self.pulse = PulseServer(self.workdir)
        self.programs = []
        self.recordings = []
        self._ids = 0
        self._x = None
        self._stall_watch = StallWatch(self.path("stalls.log"))
        self.stopped = False

    def next_id(self):
        self._ids += 1
        return self._ids

    def start(self):
        try:
            self.xvfb.start()
            self.window_manager = WindowManager(self.workdir, self.xvfb.display)
            self.window_manager.start()
            self.pulse.start()
            self._stall_watch.start()
        except BaseException:
            self.stop(keep=True)
            raise
        return self

    def machine_stalls(self):
        """Stalls of the machine's processors seen so far by the session's watchers
        (stallwatch.py, one per processor), as [(start, length)] in monotonic seconds; empty when
        the watchers cannot run in real time, since then their own lateness proves nothing."""
        return self._stall_watch.stalls()

    def launch(self, extra_env=None):
        program = Program(self, extra_env)
        self.programs.append(program)
        return program

    def x(self):
        if self._x is None:
            self._x = XClient(self.xvfb.display)
        return self._x

    def record(self, name="audio", channels=1):
        recording = Recording(self.pulse, os.path.join(self.workdir, f"{name}.raw"), channels)
        self.recordings.append(recording)
        return recording

    def screenshot(self, path):
        """The whole screen, whatever windows are on it."""
        write_png(path, self.x().grab_screen())
        return path

    def path(self, name):
        return os.path.join(self.workdir, name)

    def stop(self, keep=False):
        """Ends everything. With keep, the work folder (program output, server logs,
        screenshots, and every recording as a WAV file) is copied to the artifacts folder for a
        look after a failure."""
        self.stopped = True
        self._stall_watch.stop()
        for program in self.programs:
            program.stop()
        if self._x is not None:
            self._x.close()
        for recording in self.recordings:
            if recording.proc is not None and recording.proc.poll() is None:
                recording.stop()
        self.pulse.stop()
        if self.window_manager is not None:
            self.window_manager.stop()
        self.xvfb.stop()
        artifacts = os.environ.get("TONMIRO_E2E_ARTIFACTS")
        if keep and artifacts:
            dest = os.path.join(artifacts, os.path.basename(self.workdir))
            shutil.copytree(self.workdir, dest, dirs_exist_ok=True, ignore=_not_worth_keeping)
            for recording in self.recordings:
                name = os.path.splitext(os.path.basename(recording.path))[0] + ".wav"
                try:
                    raw_to_wav(recording.path, os.path.join(dest, name), recording.channels)
                except OSError:
                    pass
            print(f"artifacts kept in {dest}")
        shutil.rmtree(self.workdir, ignore_errors=True)


def _not_worth_keeping(folder, names):
    """Sockets and pipes cannot be copied; raw recordings are kept as WAV files instead."""
    skip = []
    for name in names:
        path = os.path.join(folder, name)
        if name.endswith(".raw") or name == "cookie" or not (os.path.isdir(path) or os.path.isfile(path)):
            skip.append(name)
    return skip
