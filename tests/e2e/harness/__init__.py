"""End-to-end harness: the real Tonmiro program under its own Xvfb with openbox and a private
PulseAudio server.

Every test gets a fresh X server, sound server and program instance (``Session``), drives the
program with real X key and pointer events (XTEST, through xdotool or libXtst), records what the
program plays from the null sink's monitor (recorder.py), and analyses the recording with numpy.

The program path comes from the environment variable TONMIRO_EXE. What a failed test leaves is
copied to a folder under TONMIRO_E2E_ARTIFACTS (nothing is kept when it is unset): the
tracebacks and each program's exit status (failure.txt), a screenshot of the screen at the end
of the test (failure.png), the program's output (tonmiro-N.log: its stdout and stderr), every
recording as a WAV file, and the X and sound servers' logs.

The window manager (openbox, one per X server) frames, places, stacks and activates the
windows as on a user's desktop: windows are activated through it, and a window's outer
geometry is its frame's.

The modules, each with one job: settings (shared figures), process (waiting, ending
processes), servers (Xvfb, openbox, PulseAudio), xclient (the one Xlib binding), pictures,
program, session, recording, controls (the main window's controls and file dialogs), audio
(analysis of recordings), timing (key to sound, key to picture), stalls, fit (onsets by fitting
the committed samples), probe (the program's tuning and limiter, from sound_probe) and case
(the unittest base class). Their public names are gathered here, so that ``import harness``
gives them all. The tests run with tests/e2e as working directory; the bench scripts run from
the repository root with ``PYTHONPATH=tests/e2e``.
"""

from .audio import (band_envelope, dropouts, fundamental, note_onsets, rising_edge,
                    silence_onsets, tone_frequency)
from .controls import (NEW_BUTTON, OPEN_BUTTON, PLAY_TOGGLE, RECORD_TOGGLE, SAVE_BUTTON,
                       SAVE_BUTTON_RECT, SPEED_MAX, SPEED_MIN, SPEED_SLIDER, SPEED_START,
                       button_enabled, drag_speed_to_end, fill_file_dialog, new_windows,
                       open_via_dialog, save_via_dialog, speed_thumb_x, use_file_dialog)
from .fit import (SAMPLE_RATE, fit_voice_start, place, sample_at_rate, sample_lead, sample_pcm,
                  voice_starts)
from .pictures import pixels_to_rgb, write_png, xwd_to_rgb
from .probe import cents, limit, midi_key, nearest_sample, sample_frequency
from .process import busy_loads, percentile, stop_process, wait_for, which
from .program import Program
from .recording import Recording, raw_to_wav
from .servers import PulseServer, WindowManager, Xvfb
from .session import Session
from .settings import (ASSETS, KEY_HOLD, PACE, RATE, REPOSITORY, STARTUP_TIMEOUT, WINDOW_HEIGHT,
                       WINDOW_WIDTH)
from .stalls import StallWatch, holes_beyond_stalls
from .timing import (KEY_TIME_UNCERTAINTY, frame_at, key_button_box, key_response_ms,
                     key_to_sound_ms)
from .xclient import XClient

__all__ = [
    "band_envelope", "dropouts", "fundamental", "note_onsets", "rising_edge", "silence_onsets",
    "tone_frequency", "NEW_BUTTON", "OPEN_BUTTON", "PLAY_TOGGLE", "RECORD_TOGGLE",
    "SAVE_BUTTON", "SAVE_BUTTON_RECT", "SPEED_MAX", "SPEED_MIN", "SPEED_SLIDER", "SPEED_START",
    "button_enabled", "drag_speed_to_end", "fill_file_dialog", "new_windows", "open_via_dialog",
    "save_via_dialog", "speed_thumb_x", "use_file_dialog", "SAMPLE_RATE", "fit_voice_start",
    "place", "sample_at_rate", "sample_lead", "sample_pcm", "voice_starts",
    "pixels_to_rgb", "write_png", "xwd_to_rgb", "cents", "limit", "midi_key", "nearest_sample",
    "sample_frequency", "busy_loads", "percentile", "stop_process", "wait_for", "which",
    "Program", "Recording", "raw_to_wav", "PulseServer", "WindowManager", "Xvfb", "Session",
    "ASSETS", "KEY_HOLD", "PACE", "RATE", "REPOSITORY", "STARTUP_TIMEOUT", "WINDOW_HEIGHT",
    "WINDOW_WIDTH", "StallWatch", "holes_beyond_stalls", "KEY_TIME_UNCERTAINTY", "frame_at",
    "key_button_box", "key_response_ms", "key_to_sound_ms", "XClient",
]
