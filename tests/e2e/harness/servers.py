"""The private servers a session runs: an Xvfb on a free display, openbox on it, and a PulseAudio
daemon with a null sink, each in the session's own folders and ended by its own handle."""

import os
import re
import select
import subprocess
import time

from .process import stop_process, wait_for, which
from .settings import RATE


class Xvfb:
    """A private X server on a free display number, chosen by the server itself (-displayfd)."""

    def __init__(self, workdir, size="1280x1024x24"):
        self.workdir = workdir
        self.size = size
        self.proc = None
        self.display = None

    def start(self):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            [which("Xvfb"), "-displayfd", str(write_fd), "-screen", "0", self.size,
             "-nolisten", "tcp", "-noreset", "-auth", "/dev/null"],
            pass_fds=(write_fd,), stdout=log, stderr=log, start_new_session=True)
        os.close(write_fd)
        log.close()
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                ready, _, _ = select.select([pipe], [], [], max(remaining, 0))
                if not ready:
                    raise TimeoutError("Xvfb did not report a display number")
                chunk = pipe.read(16)
                if not chunk:
                    raise RuntimeError(f"Xvfb exited (code {self.proc.poll()}), see xvfb.log")
                number += chunk
        self.display = ":" + number.decode().strip()
        return self

    def stop(self):
        stop_process(self.proc)


class WindowManager:
    """openbox on the private X server, with its system-wide default configuration: a home and
    configuration folders of its own keep any user's configuration out."""

    def __init__(self, workdir, display):
        self.workdir = os.path.join(workdir, "openbox")
        self.display = display
        self.proc = None

    def start(self):
        env = dict(os.environ, DISPLAY=self.display, HOME=self.workdir,
                   XDG_CONFIG_HOME=os.path.join(self.workdir, "config"),
                   XDG_CACHE_HOME=os.path.join(self.workdir, "cache"),
                   XDG_DATA_HOME=os.path.join(self.workdir, "data"))
        os.makedirs(self.workdir, mode=0o700, exist_ok=True)
        log = open(os.path.join(self.workdir, "openbox.log"), "wb")
        self.proc = subprocess.Popen([which("openbox"), "--sm-disable"], env=env, stdout=log,
                                     stderr=log, start_new_session=True)
        log.close()

        def managing():
            # The check window is set once openbox has taken the redirection of the root
            # window's children: from then on every window mapped is framed by it.
            if self.proc.poll() is not None:
                raise RuntimeError(f"openbox exited (code {self.proc.returncode}), see openbox.log")
            root = subprocess.run([which("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                  capture_output=True, text=True).stdout
            m = re.search(r"window id # (0x[0-9a-fA-F]+)", root)
            if not m:
                return False
            check = subprocess.run([which("xprop"), "-id", m.group(1), "_NET_WM_NAME"], env=env,
                                   capture_output=True, text=True).stdout
            return '"Openbox"' in check
        wait_for(managing, 30, interval=0.05, what="openbox to manage windows")
        return self

    def stop(self):
        stop_process(self.proc)


class PulseServer:
    """A private PulseAudio daemon: a null sink at 48 kHz as default sink, and one anonymous
    native-protocol socket. Its runtime folders are its own, so it never meets a user's server.
    The sink mixes in the server's default sample format unless one is given (float32le keeps
    a single float stream bit for bit)."""

    SINK = "tonmiro_e2e"

    def __init__(self, workdir, sample_format=None):
        self.workdir = os.path.join(workdir, "pulse")
        self.socket = os.path.join(self.workdir, "native")
        self.sample_format = sample_format
        self.proc = None

    @property
    def server(self):
        return "unix:" + self.socket

    def env(self):
        return {
            "PULSE_SERVER": self.server,
            "PULSE_RUNTIME_PATH": os.path.join(self.workdir, "runtime"),
            "PULSE_STATE_PATH": os.path.join(self.workdir, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.workdir, "runtime"),
            "XDG_CONFIG_HOME": os.path.join(self.workdir, "config"),
            "HOME": os.path.join(self.workdir, "home"),
        }

    def start(self):
        for sub in ("runtime", "state", "config", "home"):
            os.makedirs(os.path.join(self.workdir, sub), mode=0o700, exist_ok=True)
        script = os.path.join(self.workdir, "default.pa")
        with open(script, "w") as f:
            sink_format = f" format={self.sample_format}" if self.sample_format else ""
            f.write(f"load-module module-null-sink sink_name={self.SINK} rate={RATE} channels=2{sink_format}\n"
                    f"set-default-sink {self.SINK}\n"
                    f"set-default-source {self.SINK}.monitor\n"
                    f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n")
        env = dict(os.environ, **self.env())
        env.pop("DISPLAY", None)  # no X11 bell or session modules
        self.log_path = os.path.join(self.workdir, "pulseaudio.log")
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [which("pulseaudio"), "--system=false", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--disallow-exit", "--use-pid-file=false", "--disable-shm=true",
             "--log-target=stderr", "-F", script],
            env=env, stdout=log, stderr=log, start_new_session=True)
        log.close()

        def ready():
            if self.proc.poll() is not None:
                raise RuntimeError(f"pulseaudio exited (code {self.proc.returncode}):\n"
                                   + open(self.log_path, errors="replace").read())
            r = subprocess.run([which("pactl"), "info"], env=env, capture_output=True, text=True)
            return r.returncode == 0 and self.SINK in r.stdout
        wait_for(ready, 30, interval=0.1, what="the PulseAudio server")
        return self

    def clients(self):
        """Names of the connected clients (the program appears here once its stream is open)."""
        env = dict(os.environ, **self.env())
        r = subprocess.run([which("pactl"), "list", "short", "clients"], env=env,
                           capture_output=True, text=True)
        return r.stdout

    def sink_inputs(self):
        env = dict(os.environ, **self.env())
        r = subprocess.run([which("pactl"), "list", "short", "sink-inputs"], env=env,
                           capture_output=True, text=True)
        return [line for line in r.stdout.splitlines() if line.strip()]

    def stop(self):
        stop_process(self.proc)
