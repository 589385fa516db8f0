"""Timing what the program does against the moment a key went down at the X server: the first
sound after it (placed on the monotonic clock through the recording) and the first picture of
the key's on-screen button going down."""

import random
import time

import numpy as np

from .process import wait_for
from .settings import KEY_HOLD, RATE

# A key event whose sending took longer than this (the machine stalled meanwhile) has no
# moment precise enough to time its sound from.
KEY_TIME_UNCERTAINTY = 0.002


def key_to_sound_ms(x, recording, key_time, threshold_dbfs=-60.0, sent_at=None,
                    uncertainty=KEY_TIME_UNCERTAINTY):
    """Milliseconds from a key going down at the X server (key_time, monotonic, as
    XClient.key_event returns it) to the first recorded frame above threshold_dbfs after it
    leaving the sound server; None when nothing sounded after it, the sound was still ringing
    when the key went down, or the key's moment is uncertain (sent_at, when given, more than
    uncertainty before key_time)."""
    if sent_at is not None and key_time - sent_at > uncertainty:
        return None
    threshold = 32768 * 10 ** (threshold_dbfs / 20)
    start = frame_at(recording, key_time)
    if start < 0 or start >= len(x):
        return None
    before = np.asarray(x[max(start - int(0.02 * RATE), 0): start])
    loud = np.flatnonzero(np.abs(np.asarray(x[start:])) > threshold)
    if len(loud) == 0 or np.abs(before).max(initial=0) > threshold:
        return None
    return (recording.frame_time(start + int(loud[0])) - key_time) * 1000


def key_button_box(x, keycode, settles=(0.2, 0.5, 1.5)):
    """The screen's box (left, top, width, height) of the on-screen button of a key: what
    changes when the key goes down and changes back when it comes up, twice over (a blinking
    caret changes too, but not in step with the key). Each look waits a settle time for the
    window to show the key; a window still busy (laying out a score just opened) is given the
    next, longer one. The key must neither sound nor write."""
    def changed(a, b):
        return np.abs(a - b).max(axis=2) > 0

    for settle in settles:
        shots = []
        for down in (False, True, False, True):
            if down:
                x.key_event(keycode, True)
                time.sleep(settle)
            shots.append(x.grab_screen().astype(np.int16))
            if down:
                x.key_event(keycode, False)
                time.sleep(settle)
        up1, down1, up2, down2 = shots
        mask = changed(up1, down1) & changed(up2, down2) & ~changed(up1, up2) & ~changed(down1, down2)
        ys, xs = np.nonzero(mask)
        if len(ys):
            return int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)
    raise AssertionError("the key's on-screen button did not change while the key was down")


def key_response_ms(x, keycode, box, presses, hold=KEY_HOLD, timeout=2.0, poll=0.0005, rng=None):
    """Milliseconds from a key going down at the X server to its on-screen button (box, from
    key_button_box) showing it down, for each of presses presses at random moments; None for a
    press whose moment is uncertain (its sending took over KEY_TIME_UNCERTAINTY) and inf for one
    the button never showed within timeout. The screen is read every poll seconds, so each
    figure is late by at most that much."""
    rng = rng or random.Random(3)
    results = []
    for _ in range(presses):
        time.sleep(rng.uniform(0.05, 0.25))
        up = x.grab_screen(box)
        down_at = x.key_event(keycode, True)
        sent_at = x.sent_at
        seen = None
        while time.monotonic() - down_at < timeout:
            if not np.array_equal(x.grab_screen(box), up):
                seen = time.monotonic()
                break
            time.sleep(poll)
        time.sleep(max(0.0, hold - (time.monotonic() - down_at)))
        x.key_event(keycode, False)
        wait_for(lambda: np.array_equal(x.grab_screen(box), up), timeout, interval=0.005,
                 what="the key's button to come back up")
        if down_at - sent_at > KEY_TIME_UNCERTAINTY:
            results.append(None)
        else:
            results.append(float("inf") if seen is None else (seen - down_at) * 1000)
    return results


def frame_at(recording, when):
    """The recorded frame that left the sound server at the monotonic time `when`."""
    frame = (when - recording.frame_time(0)) * RATE
    return int(round(frame + (when - recording.frame_time(int(frame))) * RATE))
