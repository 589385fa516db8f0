"""Export through the real program: an opened score is exported with 导出 through the file
dialog, as a WAV file whose notes start on the exact frames of their times with their pitches,
and as a MIDI file with the same notes; the keys after an export go on into the score."""

import os
import struct
import unittest
import wave

import numpy as np

import harness
from harness.case import ProgramCase

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

EXPORT_BUTTON = (700 + 30, 2 + 10)  # 按钮导出

# The fixture: the tempo marker 020 (a TimeUnit of 375 ms), then ⒌ ① ⑸, each with eight dashes:
# the notes start 9 x 375 ms apart, each after the one before has died away.
OPENED_SCORE = "three_registers.txt"
OPENED_SAMPLES = [5, 8, 19]
UNIT_MS = 375
NOTE_UNITS = 9
# A whole sample's length at 48 kHz (33,404 frames at 11,025 Hz): the sound after the last note.
TAIL_FRAMES = -(-33404 * harness.RATE // 11025)

SIXTH_KEY = "k"  # ⑥, sample 13
SLIDER_UNIT_MS = 88  # the speed slider's position at start-up


def frame_of(ms):
    return ms * harness.RATE // 1000


def read_wav(path):
    with wave.open(path, "rb") as w:
        params = (w.getframerate(), w.getnchannels(), w.getsampwidth())
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())
    return params, data


def read_midi(path):
    """The header (format, tracks, division) and the notes (key, start, length in pulses) of a
    Standard MIDI File."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"MThd", data[:16]
    fmt, tracks, division = struct.unpack(">HHH", data[8:14])
    at = 14
    notes, sounding = [], {}
    while at < len(data):
        kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        body, at = data[at + 8:at + 8 + length], at + 8 + length
        if kind != b"MTrk":
            continue
        i, time, status = 0, 0, 0
        while i < len(body):
            delta = 0
            while True:
                b = body[i]
                i += 1
                delta = (delta << 7) | (b & 0x7F)
                if b < 0x80:
                    break
            time += delta
            if body[i] == 0xFF:  # meta event
                n = body[i + 2]
                i += 3 + n
                continue
            if body[i] & 0x80:
                status = body[i]
                i += 1
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            args = body[i:i + size]
            i += size
            if status & 0xF0 == 0x90 and args[1] > 0:
                sounding[args[0]] = len(notes)
                notes.append([args[0], time, None])
            elif status & 0xF0 in (0x80, 0x90) and args[0] in sounding:
                note = notes[sounding.pop(args[0])]
                note[2] = time - note[1]
    return (fmt, tracks, division), [tuple(n) for n in notes]


class ExportTest(ProgramCase):
    def check_notes(self, audio, onsets, samples):
        """Each note starts on its frame with its attack, at its pitch (measured before the next
        note starts); where the note before has died away, after silence."""
        mono = audio[:, 0].astype(float)
        self.assertTrue(np.array_equal(audio[:, 0], audio[:, 1]), "the channels differ")
        ends = onsets[1:] + [len(mono)]
        for n, (onset, end, sample) in enumerate(zip(onsets, ends, samples)):
            with self.subTest(onset=onset):
                if n == 0 or onset - onsets[n - 1] >= TAIL_FRAMES:
                    self.assertEqual(int(np.abs(mono[max(onset - 200, 0): onset]).max(initial=0)), 0,
                                     f"sound before the note at frame {onset}")
                self.assertGreater(np.abs(mono[onset: onset + 96]).max(), 0.01 * 32768,
                                   f"no attack in the first 2 ms after frame {onset}")
                heard = (end - onset) / harness.RATE
                if heard >= 0.3:
                    freq = harness.tone_frequency(mono, onset, last=min(1.25, heard))
                else:  # a short note: one window over it, which tells the note, not the cents
                    freq = harness.fundamental(mono[onset + 48: end])
                nearest, off = harness.nearest_sample(freq)
                print(f"note at frame {onset}: {freq:.1f} Hz (S{nearest:02d} {off:+.1f} cents)")
                self.assertEqual(nearest, sample)
                if heard >= 0.3:
                    self.assertLess(abs(off), 6.0)

    def test_export_wav_and_midi(self):
        program = self.launch()
        fixture = os.path.realpath(os.path.join(FIXTURES, OPENED_SCORE))
        harness.open_via_dialog(program, fixture)
        harness.wait_for(lambda: program.window_name() != "Tonmiro", 10, what="the opened score")

        # WAV, under a name without an extension: the dialog adds ".wav".
        typed = self.session.path("tune")
        wav_path = typed + ".wav"
        caption = harness.use_file_dialog(program, EXPORT_BUTTON, typed,
                                          lambda: os.path.exists(wav_path))
        self.assertEqual(caption, "另存为", "the export dialog is not in the window's language")
        (rate, channels, width), audio = read_wav(wav_path)
        self.assertEqual((rate, channels, width), (48000, 2, 2))
        onsets = [frame_of(n * NOTE_UNITS * UNIT_MS) for n in range(len(OPENED_SAMPLES))]
        # The sound goes on to the end of the score's time (its last note's dashes outlast the
        # sample).
        length = frame_of(len(OPENED_SAMPLES) * NOTE_UNITS * UNIT_MS)
        self.assertEqual(len(audio), max(length, onsets[-1] + TAIL_FRAMES))
        self.check_notes(audio, onsets, OPENED_SAMPLES)

        # MIDI: the same notes, a unit being 60 pulses of 480 to the quarter note.
        midi_path = self.session.path("tune.mid")
        harness.use_file_dialog(program, EXPORT_BUTTON, midi_path, lambda: os.path.exists(midi_path))
        header, notes = read_midi(midi_path)
        self.assertEqual(header, (0, 1, 480))
        keys = [harness.midi_key(s) for s in OPENED_SAMPLES]
        self.assertEqual(notes, [(k, n * NOTE_UNITS * 60, NOTE_UNITS * 60) for n, k in enumerate(keys)])

        # The keys go on into the score after an export: ⑥ at the start (where Open left the
        # selection), before the tempo marker, so at the speed slider's unit; the other notes
        # follow one such unit later.
        program.press(SIXTH_KEY)
        again = self.session.path("again.wav")
        harness.use_file_dialog(program, EXPORT_BUTTON, again, lambda: os.path.exists(again))
        _params, audio = read_wav(again)
        shift = frame_of(SLIDER_UNIT_MS)
        self.assertEqual(len(audio), shift + max(length, onsets[-1] + TAIL_FRAMES))
        self.check_notes(audio, [0] + [shift + o for o in onsets], [13] + OPENED_SAMPLES)

        program.focus()
        program.press("Escape")
        harness.wait_for(lambda: program.find_windows("^提示！$"), 10, what="the save question")


if __name__ == "__main__":
    unittest.main()
