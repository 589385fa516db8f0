"""The main window's controls as a user meets them: where they are, and the file dialog that
Save, Open and Export open, filled in by typing a path."""

import os
import time

from .process import wait_for
from .settings import STARTUP_TIMEOUT


SAVE_BUTTON = (106 + 25, 2 + 10)         # 按钮保存文件
PLAY_TOGGLE = (181 + 27, 10 + 16)        # 选择框播放
RECORD_TOGGLE = (764 + 30, 27 + 10)      # 选择框录音
SPEED_SLIDER = (245 + 8, 0 + 14, 104, 30)  # 滑块条速度: left, top, width, height in the window
SPEED_MIN, SPEED_MAX, SPEED_START = 36, 200, 88


NEW_BUTTON = (2 + 25, 2 + 10)             # 按钮新建文件
OPEN_BUTTON = (54 + 25, 2 + 10)           # 按钮打开文件
SAVE_BUTTON_RECT = (106, 2, 50, 20)       # 按钮保存文件: left, top, width, height


def use_file_dialog(program, button, typed, done, timeout=STARTUP_TIMEOUT, trace=None):
    """Clicks a button that opens the file dialog, then fills the dialog in as
    fill_file_dialog does. Returns the dialog's caption."""
    before = set(program.find_windows("."))
    program.click(*button)
    return fill_file_dialog(program, before, typed, done, timeout, trace)


def new_windows(program, before):
    """The program's visible windows that are not among before, other than its main window."""
    return [w for w in program.find_windows(".") if w not in before and w != program.window]


def fill_file_dialog(program, before, typed, done, timeout=STARTUP_TIMEOUT, trace=None):
    """Waits for the file dialog (a new window: one not among before), types a path into its
    file name field, confirms it with Enter and waits until the dialog has closed and done()
    holds. Returns the dialog's caption."""
    main = program.window
    window = wait_for(lambda: (new_windows(program, before) or [None])[0], timeout, interval=0.1,
                      what="the file dialog")
    if trace: trace("dialog")
    caption = program.window_name(window)
    program.focus(window)
    time.sleep(0.3)
    program.xdotool("key", "--clearmodifiers", "ctrl+a")
    program.type_text(typed)
    if trace: trace("typed")
    program.press("Return")
    wait_for(lambda: done() and not program.window_exists(window), 20, interval=0.05,
             what=f"the dialog to close after {typed!r}")
    time.sleep(0.2)  # let the program finish its handler
    program.focus(main)
    return caption


def save_via_dialog(program, path, typed=None, timeout=STARTUP_TIMEOUT, trace=None):
    """Clicks 保存, types path (or `typed`, which the dialog should turn into path) into the
    file dialog that opens and confirms it; waits for the file to be written. Returns the
    file's bytes."""
    # QSaveFile renames into place, so the file exists only once it is whole.
    use_file_dialog(program, SAVE_BUTTON, typed or path, lambda: os.path.exists(path),
                    timeout, trace)
    with open(path, "rb") as f:
        return f.read()


def open_via_dialog(program, path, timeout=STARTUP_TIMEOUT):
    """Clicks 打开, types path into the file dialog and confirms it."""
    use_file_dialog(program, OPEN_BUTTON, path, lambda: True, timeout)


def button_enabled(program, rect):
    """Whether a push button is drawn enabled: its caption is black (a disabled caption is
    grey). rect is (left, top, width, height) in the window."""
    left, top, width, height = rect
    image = program.grab()[top + 3: top + height - 3, left + 3: left + width - 3]
    return int(image.max(axis=2).min()) < 80


def speed_thumb_x(position):
    """Estimated x (window coordinates) of the speed slider's thumb centre at a position."""
    left, _top, width, _height = SPEED_SLIDER
    handle = 11
    fraction = (position - SPEED_MIN) / (SPEED_MAX - SPEED_MIN)
    return round(left + handle / 2 + fraction * (width - handle))


def drag_speed_to_end(program, end):
    """Drags the speed slider's thumb from its start position past one end of its track."""
    left, top, width, height = SPEED_SLIDER
    y = top + height // 3
    x1 = left - 60 if end == "min" else left + width + 60
    program.drag(speed_thumb_x(SPEED_START), y, x1, y, steps=12, hold=0.3)
