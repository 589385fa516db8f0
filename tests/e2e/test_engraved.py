"""The engraved sheet through the real program: the page "乐谱" shows the sheet of an opened
score, follows a note played on the keys and the playback highlight, a click on a note selects
it so the next key replaces it; 导出 writes the sheet as a PDF that pdftotext and pdfinfo read, as
PNG pages an image reader opens and as SVG pages; 打印 prints it through Qt's print dialog to a
PDF file. Two page images are kept in the artifacts folder (engraved/)."""

import os
import shutil
import subprocess
import time
import unittest
import zlib

import numpy as np

import harness
from harness.case import ProgramCase

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
SONG = "engraved_song.txt"  # a pickup, then 57 bars of 4/4: two pages

EXPORT_BUTTON = (700 + 30, 2 + 10)   # 按钮导出
PRINT_BUTTON = (764 + 30, 2 + 10)    # 按钮打印
# The tab strip of 选择夹2 (window -1, 51): "元音代码", "简谱", "乐谱".
TEXT_TAB = (35, 62)
SHEET_TAB = (145, 62)
# The sheet's view in 选择夹2 (4, 24, 862 x 457): the part of the window it covers.
VIEW = (-1 + 4, 51 + 24, 862, 457)
GROUND = (0x80, 0x84, 0x88)
HIGHLIGHT = (255, 214, 102)
SIXTH_KEY = "k"  # ⑥


def view_pixels(image):
    left, top, width, height = VIEW
    return image[top + 2: top + height - 2, left + 2: left + width - 20].astype(int)


def near(pixels, colour, tolerance=12):
    return np.all(np.abs(pixels - np.array(colour)) <= tolerance, axis=2)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(33)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def png_dpi(path):
    """Pixels per inch from the pHYs chunk (None when absent)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 8
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind = data[at + 4:at + 8]
        if kind == b"pHYs":
            body = data[at + 8:at + 8 + length]
            return round(int.from_bytes(body[:4], "big") * 0.0254)
        at += 12 + length
    return None


def png_rows(path):
    """Decodes a PNG's image data (8-bit RGB, RGBA or grey, not interlaced) and counts its rows:
    what an image reader has to get through."""
    with open(path, "rb") as f:
        data = f.read()
    width, height = png_size(path)
    colour_type = data[25]
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    idat = bytearray()
    at = 8
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != int.from_bytes(data[at + 8 + length:at + 12 + length], "big"):
            raise AssertionError(f"bad CRC in {kind} of {path}")
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(bytes(idat))
    stride = 1 + width * channels
    assert len(raw) == stride * height, (len(raw), stride, height)
    return len(raw) // stride


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, check=True).stdout


class EngravedSheetTest(ProgramCase):
    def open_song(self):
        program = self.launch()
        fixture = os.path.realpath(os.path.join(FIXTURES, SONG))
        harness.open_via_dialog(program, fixture)
        harness.wait_for(lambda: program.window_name() != "Tonmiro", 10, what="the opened score")
        return program

    def show_sheet(self, program):
        program.click(*SHEET_TAB)
        harness.wait_for(lambda: self.sheet_shown(program.grab()), 10, what="the sheet page")

    @staticmethod
    def sheet_shown(image):
        """The sheet page is up: the grey ground beside the page, the white paper on it."""
        pixels = view_pixels(image)
        return near(pixels[:, 3:6], GROUND).mean() > 0.9 and near(pixels[:, 30:60], (255, 255, 255), 2).mean() > 0.5

    def keep(self, path, name):
        folder = os.environ.get("TONMIRO_E2E_ARTIFACTS")
        if folder:
            os.makedirs(os.path.join(folder, "engraved"), exist_ok=True)
            shutil.copy(path, os.path.join(folder, "engraved", name))

    def test_page_follows_edits_playback_and_clicks(self):
        program = self.open_song()
        self.show_sheet(program)
        shown = view_pixels(program.grab())
        ink = shown.max(axis=2) < 80
        self.assertGreater(ink.sum(), 500, "no music drawn on the sheet page")
        self.keep(program.screenshot(self.session.path("sheet-page.png")), "window-sheet-page.png")

        # A note played on the keys while the page shows goes into the score (at its start,
        # where Open left the selection) and onto the sheet.
        program.press(SIXTH_KEY)
        harness.wait_for(lambda: np.abs(view_pixels(program.grab()) - shown).max(axis=2).sum() > 0, 5,
                         what="the sheet to follow the note")

        # Playback highlights the note being played.
        program.click(*harness.PLAY_TOGGLE)
        try:
            harness.wait_for(lambda: near(view_pixels(program.grab()), HIGHLIGHT, 20).sum() > 20, 5,
                             what="the playback highlight")
        finally:
            program.click(*harness.PLAY_TOGGLE)

        # A click on a note highlights it (its tokens are selected in the score); the next key
        # replaces it, so the sheet changes there and the page keeps showing.
        time.sleep(0.5)
        before = view_pixels(program.grab())
        ys, xs = np.nonzero(before.max(axis=2) < 60)
        # A digit of the second system: the first ink below the first system's band.
        first = ys.min()
        second = ys[ys > first + 60].min() if (ys > first + 60).any() else first
        row = (ys > second) & (ys < second + 10)
        x = int(np.median(xs[row]))
        y = int(np.median(ys[row]))
        program.click(VIEW[0] + 2 + x, VIEW[1] + 2 + y)
        harness.wait_for(lambda: near(view_pixels(program.grab()), HIGHLIGHT, 20).sum() > 20, 5,
                         what="the clicked note's highlight")
        clicked = view_pixels(program.grab())
        program.press(SIXTH_KEY)
        harness.wait_for(lambda: np.abs(view_pixels(program.grab()) - clicked).max(axis=2).sum() > 0, 5,
                         what="the clicked note replaced")
        self.assertTrue(self.sheet_shown(program.grab()), "the sheet page left")

    def test_export_pdf_png_svg_and_print(self):
        program = self.open_song()

        pdf = self.session.path("song.pdf")
        harness.use_file_dialog(program, EXPORT_BUTTON, pdf, lambda: os.path.exists(pdf))
        info = tool("pdfinfo", pdf)
        self.assertIn("Pages:           2", info)
        self.assertIn("(A4)", info)
        words = tool("pdftotext", pdf, "-")
        self.assertIn("engraved_song", words)
        self.assertIn("1=B", words)
        self.assertIn("4/4", words)
        self.assertIn("\u2669=96", words)
        self.assertIn("\u2669=80", words)
        self.assertIn("1/2", words)
        self.assertIn("2/2", words)
        # Every digit of the music is text: pdftotext finds them all.
        digits = sum(words.count(d) for d in "01234567")
        self.assertGreater(digits, 240)
        # The pages as a reader sees them, kept for a look.
        subprocess.run(["pdftoppm", "-r", "100", "-png", pdf, self.session.path("song-pdf")], check=True,
                       timeout=60)
        for n in (1, 2):
            self.keep(self.session.path(f"song-pdf-{n}.png"), f"song-page-{n}.png")

        png = self.session.path("song.png")
        pages = [self.session.path("song-1.png"), self.session.path("song-2.png")]
        harness.use_file_dialog(program, EXPORT_BUTTON, png, lambda: all(os.path.exists(p) for p in pages))
        self.assertFalse(os.path.exists(png))
        for page in pages:
            self.assertEqual(png_size(page), (2480, 3508))
            self.assertEqual(png_dpi(page), 300)
            self.assertEqual(png_rows(page), 3508)
        svg = self.session.path("song.svg")
        svgs = [self.session.path("song-1.svg"), self.session.path("song-2.svg")]
        harness.use_file_dialog(program, EXPORT_BUTTON, svg, lambda: all(os.path.exists(p) for p in svgs))
        for page in svgs:
            with open(page, encoding="utf-8") as f:
                xml = f.read()
            self.assertIn("<svg", xml)
            self.assertIn("<text", xml)
        # rsvg-convert (an SVG reader) draws it.
        if shutil.which("rsvg-convert"):
            subprocess.run(["rsvg-convert", "-o", self.session.path("svg-1.png"), svgs[0]], check=True, timeout=60)
            self.assertEqual(png_size(self.session.path("svg-1.png"))[0] > 500, True)

        # 打印: Qt's print dialog; the pages printed to a PDF file.
        before = set(program.find_windows("."))
        program.click(*PRINT_BUTTON)
        dialog = harness.wait_for(lambda: (harness.new_windows(program, before) or [None])[0], 20,
                                  what="the print dialog")
        self.assertEqual(program.window_name(dialog), "打印")
        # The PDF printer, its output file typed into 输出文件(F) (Alt+F), then 打印 (Enter).
        printed = self.session.path("printed.pdf")
        program.focus(dialog)
        time.sleep(0.5)
        program.press("alt+f")
        time.sleep(0.2)
        program.xdotool("key", "--clearmodifiers", "ctrl+a")
        program.type_text(printed)
        time.sleep(0.2)
        program.press("Return")
        harness.wait_for(lambda: os.path.exists(printed) and "Pages:" in tool("pdfinfo", printed), 20,
                         what="the printed PDF")
        info = tool("pdfinfo", printed)
        self.assertIn("Pages:           2", info)
        self.assertIn("1=B", tool("pdftotext", printed, "-"))

        # Printing again, cancelled: nothing is printed and the window goes on.
        os.remove(printed)
        before = set(program.find_windows("."))
        program.click(*PRINT_BUTTON)
        dialog = harness.wait_for(lambda: (harness.new_windows(program, before) or [None])[0], 20,
                                  what="the print dialog")
        program.focus(dialog)
        time.sleep(0.5)
        program.press("Escape")
        harness.wait_for(lambda: not program.window_exists(dialog), 10, what="the dialog to close")
        time.sleep(1.0)
        self.assertFalse(os.path.exists(printed))
        self.assertTrue(program.window_exists())


if __name__ == "__main__":
    unittest.main()
