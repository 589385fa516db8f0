"""The figures every part of the harness shares: the sound servers' rate, the main window's
size, and how long and how slowly the program is driven."""

import os

RATE = 48000

WINDOW_WIDTH = 876
WINDOW_HEIGHT = 840

STARTUP_TIMEOUT = 60.0  # a cold start on a loaded 2-core machine can take a while
KEY_HOLD = 0.04         # the program samples the keyboard every 10 ms; hold well past that
# A program built with ThreadSanitizer (TONMIRO_E2E_SANITIZER=thread) handles every event several
# times slower, and on a loaded machine its UI thread falls behind by more than a key's hold: two
# presses then land in one keyboard sample. press() and type_keys() hold and space keys this
# many times longer for it.
PACE = 4.0 if os.environ.get("TONMIRO_E2E_SANITIZER") == "thread" else 1.0

# The folders the harness reads from: its own (the scripts it starts), the repository's root and
# the committed samples.
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.normpath(os.path.join(PACKAGE_DIR, "..", "..", ".."))
ASSETS = os.path.join(REPOSITORY, "assets")
