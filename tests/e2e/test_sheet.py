"""The jianpu sheet and its pop-up palette through the real program: a double-click on a sheet
cell opens the pop-up under the pointer, a pick puts the glyph's picture into the cell, sounds
the note, writes its text into the score and hides the pop-up. The pop-up is framed by the
window manager: its outer size and corner are its frame's, and its title bar shows no caption."""

import re
import time
import unittest

import numpy as np

import harness
from harness.case import ProgramCase

# The "简谱" tab: the second tab of the strip at the top of 选择夹2 (window -1, 51); the first
# tab, "元音代码", is about 70 pixels wide.
SHEET_TAB = (98, 62)
# Cells of a picture grid start inside its 2-pixel frame; cell (r, c) spans 16 x 50 pixels.
SHEET_ORIGIN = (-1 + 4 + 2, 51 + 24 + 2)       # 高级表格1 in 选择夹2
PALETTE_ORIGIN = (-1 + 4 + 2, 536 + 23 + 2)    # 高级表格2 in 选择夹1 (main window)
POPUP_PALETTE_ORIGIN = (2, 2)                  # 高级表格2 at (0, 0) in the pop-up
CELL_W, CELL_H = 16, 50
POINTER_OFFSET = (-306, 30)                    # the pop-up's outer top-left corner from the pointer
POPUP_OUTER_SIZE = (601, 279)

SHEET_CELL = (3, 10)
ELSEWHERE = (7, 40)
PICK = (2, 19)                                 # ⑤ with one underline: "⑤———", sample S12
PICK_SAMPLE = 12
PICK_BYTES = b"\xA2\xDD" + b"\xA1\xAA" * 3

INK = 64          # a pixel whose channels are all below this is ink (black)
GRID_LINE = 192   # silver


def cell_centre(origin, cell):
    row, column = cell
    return origin[0] + CELL_W * column + CELL_W // 2, origin[1] + CELL_H * row + CELL_H // 2


def cell_pixels(image, origin, cell):
    """The inside of a cell, without the grid lines around it."""
    row, column = cell
    x = origin[0] + CELL_W * column
    y = origin[1] + CELL_H * row
    return image[y + 1: y + CELL_H - 1, x + 1: x + CELL_W - 1]


def ink(pixels):
    return pixels.max(axis=2) < INK


def text_property(program, window, name):
    """A window's text property up to its first NUL byte, "" when it is absent or empty."""
    out = program._tool("xprop", "-id", str(window), "-f", name, "8x", " $0+\n", name).stdout
    values = re.findall(r"0x([0-9a-fA-F]+)", out.split(")", 1)[-1]) if "(" in out else []
    return bytes(int(v, 16) for v in values).split(b"\0")[0].decode("utf-8", "replace")


def caption_pixels(screen, outer, extents):
    """Pixels of a frame's title bar, between the window icon on its left and the buttons on its
    right, that stand out from the bar's colour in their row: the caption's letters."""
    x, y, width, _height = outer
    top = extents[2]
    bar = screen[y + 2: y + top - 2, x + 30: x + width - 80].astype(int)
    background = np.median(bar, axis=1, keepdims=True)
    return int((np.abs(bar - background).max(axis=2) > 60).sum())


class SheetTest(ProgramCase):
    def open_popup(self, program, cell=SHEET_CELL):
        """Shows the sheet page, double-clicks a sheet cell and returns the pop-up's window and
        the pointer's screen position at the double-click."""
        program.click(*SHEET_TAB)
        time.sleep(0.3)
        x, y = cell_centre(SHEET_ORIGIN, cell)
        program.xdotool(*program.move_to(x, y), "click", "--repeat", "2", "--delay", "80", "1")
        left, top, _w, _h = program.geometry()
        pointer = (left + x, top + y)

        def popup():
            # The pop-up's X name is empty, so it is the visible window that is not the main one.
            r = program.xdotool("search", "--all", "--onlyvisible", "--pid",
                                str(program.proc.pid), "--class", ".", check=False)
            others = [int(w) for w in r.stdout.split() if int(w) != program.window]
            return others[0] if others else None
        return harness.wait_for(popup, 10, what="the pop-up palette"), pointer

    def assert_popup_placed(self, program, popup, pointer, when):
        """The pop-up's frame: 601 x 279, its corner at the pointer's offset. The window
        manager frames the window after it is shown, so its place settles a moment later."""
        expected = (pointer[0] + POINTER_OFFSET[0], pointer[1] + POINTER_OFFSET[1]) + POPUP_OUTER_SIZE
        try:
            harness.wait_for(lambda: program.outer_geometry(popup) == expected, 3,
                             what="the pop-up's frame in place")
        except TimeoutError:
            pass
        self.assertEqual(program.outer_geometry(popup), expected,
                         f"pop-up frame (x, y, width, height) {when}, pointer at {pointer}")

    def test_pick_places_picture_sounds_and_writes(self):
        program = self.launch()
        program.click(*SHEET_TAB)
        time.sleep(0.3)
        before = program.grab()
        # The sheet page is shown: silver grid lines where the score editor is plain white.
        line_x = SHEET_ORIGIN[0] + CELL_W * SHEET_CELL[1] - 1
        line_y = SHEET_ORIGIN[1] + CELL_H * SHEET_CELL[0] + CELL_H // 2
        self.assertEqual(tuple(before[line_y, line_x]), (GRID_LINE,) * 3,
                         "no sheet grid line: the 简谱 page is not shown")
        self.assertFalse(ink(cell_pixels(before, SHEET_ORIGIN, SHEET_CELL)).any(),
                         "the sheet cell has ink before any pick")

        popup, pointer = self.open_popup(program)
        self.assert_popup_placed(program, popup, pointer, "on its first show")

        with self.session.record("pick") as rec:
            program.click(*cell_centre(POPUP_PALETTE_ORIGIN, PICK), window=popup)
            harness.wait_for(lambda: not program.window_exists(popup), 5, what="the pop-up to hide")
            time.sleep(1.5)
            audio = rec.stop()
        onsets = harness.note_onsets(audio)
        self.assertEqual(len(onsets), 1, f"onsets at frames {onsets}")
        freq = harness.tone_frequency(audio, onsets[0])
        nearest, off = harness.nearest_sample(freq)
        print(f"pick sounded {freq:.1f} Hz (S{nearest:02d} {off:+.1f} cents)")
        self.assertEqual(nearest, PICK_SAMPLE, f"the pick sounded {freq:.1f} Hz")
        self.assertLess(abs(off), 6.0)
        # Hidden, not destroyed: the window is still there for the next double-click.
        self.assertEqual(program.xdotool("getwindowname", str(popup), check=False).returncode, 0)

        written = harness.save_via_dialog(program, self.session.path("sheet.txt"))
        self.assertEqual(written, PICK_BYTES)

        # The picked cell is still selected, and the selection tints it; a click on a far cell
        # moves the selection away so the picture shows as drawn.
        program.click(*cell_centre(SHEET_ORIGIN, ELSEWHERE))
        time.sleep(0.3)
        after = program.grab()
        program.screenshot(self.session.path("after-pick.png"))
        cell_ink = ink(cell_pixels(after, SHEET_ORIGIN, SHEET_CELL))
        print(f"sheet cell {SHEET_CELL}: {int(cell_ink.sum())} ink pixels")
        # The same picture as the palette cell it was copied from, placed the same way.
        palette_ink = ink(cell_pixels(after, PALETTE_ORIGIN, PICK))
        self.assertTrue(palette_ink.sum() > 20, "the main palette's cell shows no glyph")
        self.assertTrue((cell_ink == palette_ink).all(),
                        f"sheet cell ink ({int(cell_ink.sum())} px) differs from the palette "
                        f"cell's ({int(palette_ink.sum())} px)")
        for neighbour in ((SHEET_CELL[0], SHEET_CELL[1] + 1), (SHEET_CELL[0] + 1, SHEET_CELL[1])):
            self.assertFalse(ink(cell_pixels(after, SHEET_ORIGIN, neighbour)).any(),
                             f"sheet cell {neighbour} got ink too")

        # Shown again: the same window, at the new pointer.
        popup_again, pointer = self.open_popup(program, ELSEWHERE)
        self.assertEqual(popup_again, popup)
        self.assert_popup_placed(program, popup, pointer, "when shown again")

        # The score is saved: Esc closes the pop-up, then the main window, and the program ends
        # normally.
        program.focus(popup)
        program.press("Escape")
        harness.wait_for(lambda: not program.window_exists(popup), 5, what="the pop-up to close")
        program.focus()
        program.press("Escape")
        code = program.wait_exit(timeout=10)
        self.assertEqual(code, 0, f"exit code {code} after Esc\n{program.log()}")

    def test_popup_has_no_caption(self):
        program = self.launch()
        popup, _pointer = self.open_popup(program)
        for name in ("_NET_WM_NAME", "WM_NAME", "_NET_WM_VISIBLE_NAME", "_NET_WM_ICON_NAME",
                     "WM_ICON_NAME"):
            with self.subTest(name):
                self.assertEqual(text_property(program, popup, name), "")
        # The title bars as drawn: the main window's shows its caption, the pop-up's none.
        time.sleep(0.3)
        screen = program.grab(root=True)
        self.session.screenshot(self.session.path("captions.png"))
        main = caption_pixels(screen, program.outer_geometry(), program.frame_extents())
        bar = caption_pixels(screen, program.outer_geometry(popup), program.frame_extents(popup))
        print(f"caption pixels: main window {main}, pop-up {bar}")
        self.assertGreater(main, 20, "the main window's title bar shows no caption")
        self.assertEqual(bar, 0, "the pop-up's title bar shows a caption")


if __name__ == "__main__":
    unittest.main()
