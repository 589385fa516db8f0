"""One running instance of the program under a session's servers: started as a new user, its
windows found and activated through the window manager, driven with X key and pointer events
(xdotool, or the session's X client for chords), and its windows' pixels read."""

import os
import re
import subprocess
import time

from .pictures import write_png, xwd_to_rgb
from .process import stop_process, wait_for, which
from .settings import KEY_HOLD, PACE, STARTUP_TIMEOUT


# xdotool's short names of the modifier keys, as X keysym names.
_CHORD_KEYSYMS = {"shift": "Shift_L", "ctrl": "Control_L", "control": "Control_L",
                  "alt": "Alt_L", "super": "Super_L"}


class Program:
    """One running instance of Tonmiro, with its main window."""

    def __init__(self, session, extra_env=None):
        self.session = session
        self.exe = session.exe
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SDL_AUDIODRIVER"):
            env.pop(key, None)
        env.update(session.pulse.env())
        env.update({
            "DISPLAY": session.xvfb.display,
            "QT_QPA_PLATFORM": "xcb",
            "SDL_AUDIODRIVER": "pulseaudio",  # no silent fallback to ALSA or the dummy driver
            "QT_FONT_DPI": "96",
            "QT_SCALE_FACTOR": "1",
            "LANG": "C.UTF-8",
            # No session bus: without this, Qt looks for one (file dialogs, theme) and a later
            # program instance on the same display waits 15 s for it.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(session.workdir, "no-bus"),
        })
        # Each instance starts as a new user: Qt's file dialog keeps its history in the config
        # folder, and a second instance that reads it back took 15 s to show its dialog.
        instance = session.next_id()
        home = os.path.join(session.workdir, f"home-{instance}")
        os.makedirs(home, exist_ok=True)
        env["HOME"] = home
        env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        env["XDG_CACHE_HOME"] = os.path.join(home, ".cache")
        env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
        env.update(extra_env or {})
        self.env = env
        self.log_path = os.path.join(session.workdir, f"tonmiro-{instance}.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([self.exe], env=env, stdout=self._log, stderr=self._log,
                                     cwd=home, start_new_session=True)
        self.window = None

    # --- tools -----------------------------------------------------------------------------

    def _tool(self, *args, timeout=20.0, check=True):
        r = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                           timeout=timeout)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({r.returncode}): {r.stderr.strip()}")
        return r

    def xdotool(self, *args, timeout=20.0, check=True):
        return self._tool(which("xdotool"), *args, timeout=timeout, check=check)

    def log(self):
        self._log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # --- windows ---------------------------------------------------------------------------

    def find_windows(self, name_regex):
        """Visible top-level windows of this process whose name matches name_regex."""
        r = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.proc.pid),
                         "--name", name_regex, check=False)
        return [int(w) for w in r.stdout.split()]

    def wait_window(self, name_regex="^Tonmiro", timeout=STARTUP_TIMEOUT):
        def found():
            if self.proc.poll() is not None:
                raise RuntimeError(f"program exited with {self.proc.returncode} before its window "
                                   f"appeared:\n{self.log()}")
            windows = self.find_windows(name_regex)
            return windows[0] if windows else None
        return wait_for(found, timeout, interval=0.1, what=f"a window named {name_regex!r}")

    def wait_main_window(self, timeout=STARTUP_TIMEOUT):
        self.window = self.wait_window("^Tonmiro", timeout)
        self.wait_painted(self.window, timeout)
        self.focus()
        return self.window

    def wait_painted(self, window, timeout=STARTUP_TIMEOUT):
        """Waits until a mapped window shows what the program drew: until then X shows it in
        one colour. A slow start (a sanitizer build, a loaded machine) maps the window well
        before the first paint, and keys sent then arrive while the program is still busy."""
        def painted():
            try:
                image = self.grab(window)
            except subprocess.CalledProcessError:  # not viewable yet
                return False
            return bool((image != image[0, 0]).any())
        wait_for(painted, timeout, interval=0.05, what="the window's first paint")

    def geometry(self, window=None):
        """(x, y, width, height) of a window, from xwininfo."""
        out = self._tool(which("xwininfo"), "-id", str(window or self.window)).stdout
        fields = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            m = re.search(rf"^\s*{label}:\s*(-?\d+)", out, re.M)
            fields[key] = int(m.group(1))
        return fields["x"], fields["y"], fields["w"], fields["h"]

    def frame_extents(self, window=None):
        """(left, right, top, bottom) widths of the frame the window manager put around a
        window, or None while it has none."""
        out = self._tool(which("xprop"), "-id", str(window or self.window), "_NET_FRAME_EXTENTS",
                         check=False).stdout
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else None

    def outer_geometry(self, window=None):
        """(x, y, width, height) of a window with its frame: what the user sees of it."""
        left, right, top, bottom = wait_for(lambda: self.frame_extents(window), 10,
                                            interval=0.02, what="the window's frame")
        x, y, width, height = self.geometry(window)
        return x - left, y - top, width + left + right, height + top + bottom

    def window_name(self, window=None):
        out = self._tool(which("xprop"), "-id", str(window or self.window), "_NET_WM_NAME",
                         "WM_NAME").stdout
        m = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', out) or \
            re.search(r'WM_NAME\([A-Z_]+\) = "(.*)"', out)
        return m.group(1) if m else None

    def window_exists(self, window=None):
        r = self._tool(which("xwininfo"), "-id", str(window or self.window), check=False)
        return r.returncode == 0 and "IsViewable" in r.stdout

    def focus(self, window=None):
        """Activates a window through the window manager, as a click on it would, and waits
        until it has the X input focus."""
        target = window or self.window
        self.xdotool("windowactivate", "--sync", str(target), check=False)
        wait_for(lambda: self.xdotool("getwindowfocus", check=False).stdout.strip() == str(target),
                 10, interval=0.05, what="the input focus")
        # Qt activates the window (and the program starts watching the keyboard) when it has
        # handled the focus event.
        time.sleep(0.3)

    # --- input -----------------------------------------------------------------------------

    def press(self, key, hold=KEY_HOLD):
        """Presses and releases a key (an X keysym name like 'a', 'Escape', or a keycode
        number) on the focused window, holding it `hold` seconds. A chord ('shift+a') goes
        down together: all its keys in one request batch, never split across two of the
        program's 10 ms keyboard samples (xdotool sends them one request at a time, and about
        one chord in thirty had its keys land in two samples)."""
        key = str(key)
        hold *= PACE
        if "+" in key.strip("+"):
            x = self.session.x()
            codes = [x.keycode(_CHORD_KEYSYMS.get(name.lower(), name)) for name in key.split("+")]
            x.key_events(codes, True)
            time.sleep(hold)
            x.key_events(reversed(codes), False)
            return
        self.xdotool("keydown", key, "sleep", f"{hold:.3f}", "keyup", key)

    def type_keys(self, keys, hold=KEY_HOLD, gap=0.03):
        for key in keys:
            self.press(key, hold)
            time.sleep(gap * PACE)

    def type_text(self, text, window=None):
        """Types text into whatever has the focus (used for file dialogs)."""
        self.xdotool("type", "--delay", "40", text)

    def move_to(self, x, y, window=None):
        """xdotool arguments that move the pointer to window coordinates and wait until it is
        there. xdotool's --sync waits for the pointer to leave where it was, and gives up only
        after 15 s when it already was at the target: the pointer first goes one pixel aside."""
        w = str(window or self.window)
        return ["mousemove", "--window", w, str(x), str(y + 1), "mousemove", "--sync", "--window", w, str(x),
                str(y)]

    def click(self, x, y, window=None, button=1, hold=0.05):
        """Clicks at window coordinates."""
        self.xdotool(*self.move_to(x, y, window), "mousedown", str(button), "sleep", f"{hold:.3f}", "mouseup",
                     str(button))

    def drag(self, x0, y0, x1, y1, window=None, steps=10, hold=0.05):
        """Presses the left button at (x0, y0), moves in steps to (x1, y1), holds, releases."""
        w = str(window or self.window)
        args = self.move_to(x0, y0, window) + ["mousedown", "1", "sleep", "0.1"]
        for i in range(1, steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            args += ["mousemove", "--window", w, str(x), str(y), "sleep", "0.02"]
        args += ["sleep", f"{hold:.3f}", "mouseup", "1"]
        self.xdotool(*args)

    # --- output ----------------------------------------------------------------------------

    def grab(self, window=None, root=False):
        """What a window (or the whole screen) shows now, as an RGB array [y, x, channel]."""
        if root or (window is None and self.window is None):
            return self.session.x().grab_screen()
        data = subprocess.run([which("xwd"), "-silent", "-id", str(window or self.window)],
                              env=self.env, capture_output=True, timeout=20, check=True).stdout
        return xwd_to_rgb(data)

    def screenshot(self, path, window=None, root=False):
        write_png(path, self.grab(window, root))
        return path

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        stop_process(self.proc, timeout=1.0)
        self._log.close()

