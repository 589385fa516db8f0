"""The program's own tuning and output limiter, asked of the sound_probe test tool (built from
the program's sound code), so that the harness holds no copy of either.

The tool is found through the environment variable TONMIRO_SOUND_PROBE (ctest sets it), else in
the default build tree, build/default/tests/sound/sound_probe under the repository root."""

import functools
import os
import subprocess

import numpy as np

from .settings import REPOSITORY


def probe_path():
    path = os.environ.get("TONMIRO_SOUND_PROBE") or os.path.join(
        REPOSITORY, "build", "default", "tests", "sound", "sound_probe")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"no sound_probe at {path}: build the sound_probe target or set "
                           "TONMIRO_SOUND_PROBE")
    return path


@functools.lru_cache(maxsize=None)
def pitches():
    """{sample: (nominal fundamental in Hz, MIDI key)} for the samples 1..26, read once."""
    out = subprocess.run([probe_path(), "pitches"], capture_output=True, text=True, check=True,
                         timeout=30).stdout
    table = {}
    for line in out.splitlines():
        if line.strip():
            sample, frequency, key = line.split()
            table[int(sample)] = (float(frequency), int(key))
    if sorted(table) != list(range(1, 27)):
        raise RuntimeError(f"sound_probe pitches gave samples {sorted(table)}, not 1 to 26")
    return table


def sample_frequency(sample):
    """Nominal fundamental of sample 1..26."""
    return pitches()[sample][0]


def midi_key(sample):
    """The MIDI key the program writes for sample 1..26."""
    return pitches()[sample][1]


def cents(f, ref):
    return 1200.0 * np.log2(f / ref)


def nearest_sample(freq):
    """The sample whose nominal pitch is nearest to freq, and the distance in cents."""
    best = min(range(1, 27), key=lambda s: abs(cents(freq, sample_frequency(s))))
    return best, cents(freq, sample_frequency(best))


def limit(x):
    """x (full scale 1, mono at 48 kHz) through the program's own output level rider and limiter:
    a note alone comes out unchanged; a loud sum is brought down slowly and never passes the
    ceiling. The frames come out at the times of x."""
    frames = np.asarray(x, dtype="<f4").tobytes()
    out = subprocess.run([probe_path(), "limit"], input=frames, capture_output=True, check=True,
                         timeout=120).stdout
    result = np.frombuffer(out, dtype="<f4").astype(np.float64)
    if len(result) != len(x):
        raise RuntimeError(f"sound_probe limit gave {len(result)} frames for {len(x)}")
    return result
