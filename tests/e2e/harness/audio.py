"""Analysis of recorded sound (mono numpy arrays at 48 kHz): where notes start, the pitch of a
tone, a tone's envelope, and the holes an output underrun leaves."""

import numpy as np

from .settings import RATE


def silence_onsets(x, threshold=8.0, min_silence=0.1, rate=RATE):
    """Frames where a note starts after at least min_silence seconds of (near) digital silence:
    the first frame whose magnitude exceeds threshold after such a quiet stretch, provided the
    sound comes back with an attack."""
    loud = np.flatnonzero(np.abs(x) > threshold)
    if len(loud) == 0:
        return []
    gaps = np.diff(loud)
    # A stretch of digital silence cut into sounding audio (an output underrun: the sound goes on
    # loud right after it) is a hole in a note, not the end of one; so is one cut into the quiet
    # end of a note, after which that quiet end goes on. A note starts with its attack, far
    # louder than the end of the note before it.
    starts = [loud[0]] + [loud[i + 1] for i in np.flatnonzero(gaps > min_silence * rate)
                          if _attack_after(x, loud[i] + 1, loud[i + 1], rate)]
    # The very first start only counts if the recording was quiet before it.
    if starts and starts[0] < min_silence * rate:
        starts = starts[1:]
    return [int(s) for s in starts]


def note_onsets(x, threshold=8.0, rise=4.0, rate=RATE):
    """Frames where notes start: those silence_onsets finds, and also a note that begins before
    the one ahead of it has died away (a stall of the machine holds the output back, so a note
    it cut into ends late and may run into the next one). Such a note is found by its attack:
    within 10 ms its sound rises to rise times the loudest of the last 100 ms that sounded
    before it. Stretches of exact zeros are left out of that look back, so the sound coming back
    after an underrun hole is no attack; and a note whose attack a hole cut into begins where
    its sound began, at the silence onset just before it."""
    block = 96
    n = len(x) // block
    env = np.abs(np.asarray(x[: n * block])).reshape(n, block).max(axis=1)
    look, after = int(0.1 * rate / block), int(0.01 * rate / block)
    found = silence_onsets(x, threshold, rate=rate)
    last = -look - 1
    for i in np.flatnonzero(env > threshold):
        if i - last <= look:
            continue
        window = np.arange(max(0, i - 10 * look), i)
        before = env[window[env[window] > 0][-look:]].max(initial=0.0)
        if env[i: i + after + 1].max() > rise * before:
            last = i
            frame = int(i * block + np.flatnonzero(np.abs(x[i * block: (i + 1) * block]) > threshold)[0])
            if not any(0 <= frame - f <= 1.5 * look * block for f in found):
                found.append(frame)
    return sorted(found)


def _attack_after(x, begin, end, rate, span=0.1, rise=4.0):
    """Whether the sound after the quiet frames [begin, end) rises, within span seconds, to rise
    times the loudest of the span seconds before them."""
    before = np.abs(x[max(begin - int(span * rate), 0): begin]).max(initial=0)
    after = np.abs(x[end: end + int(span * rate)]).max(initial=0)
    return after > rise * before


def fundamental(segment, rate=RATE, fmin=90.0, fmax=1700.0):
    """Fundamental frequency of a tone: the strongest spectral peak, moved down to a
    subharmonic of it (f/2, f/3, f/4) that is itself a clear peak, so that a tone whose second
    or third partial is the loudest still reads as its fundamental; then refined by parabolic
    interpolation of the log spectrum (Hann window, 8x zero padding)."""
    seg = np.asarray(segment, dtype=np.float64)
    seg = seg - seg.mean()
    n = 1 << int(np.ceil(np.log2(len(seg) * 8)))
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n))
    bin_hz = rate / n
    band = np.flatnonzero((np.arange(len(spectrum)) * bin_hz >= fmin)
                          & (np.arange(len(spectrum)) * bin_hz <= fmax))
    peak = int(band[np.argmax(spectrum[band])])

    def local_peak(centre, tolerance):
        lo = max(int(centre * (1 - tolerance)), 1)
        hi = min(int(centre * (1 + tolerance)) + 1, len(spectrum) - 1)
        k = lo + int(np.argmax(spectrum[lo:hi]))
        return k if lo < k < hi - 1 else None
    for divisor in (4, 3, 2):
        if peak / divisor * bin_hz < fmin:
            continue
        k = local_peak(peak / divisor, 0.02)
        if k is not None and spectrum[k] >= 0.1 * spectrum[peak]:
            peak = k
            break
    a, b, c = np.log(spectrum[peak - 1: peak + 2] + 1e-12)
    denom = a - 2 * b + c
    shift = 0.5 * (a - c) / denom if denom != 0 else 0.0
    return (peak + shift) * bin_hz


def tone_frequency(x, onset, rate=RATE, first=0.05, last=1.25, window=0.2):
    """Fundamental of the tone that starts at onset: the median over 0.2 s windows of its loud
    part, leaving out windows with an underrun hole (a hole bends the spectrum)."""
    estimates = []
    for begin in np.arange(first, last - window + 1e-9, window / 2):
        a = onset + int(begin * rate)
        b = a + int(window * rate)
        if b > len(x) or dropouts(x, a, b, min_frames=8):
            continue
        estimates.append(fundamental(x[a:b], rate))
    if not estimates:
        raise ValueError("no window of the tone is free of underruns")
    return float(np.median(estimates))


def band_envelope(x, freq, rate=RATE, window_s=0.25, harmonics=(1, 2)):
    """Amplitude envelope of x near freq (and its harmonics): complex demodulation, low-passed
    with a Blackman-Harris window, which keeps neighbouring scale notes (>= 17.9 Hz away) out."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    w = int(window_s * rate) | 1
    t = np.arange(w)
    win = (0.35875 - 0.48829 * np.cos(2 * np.pi * t / (w - 1)) + 0.14128 * np.cos(4 * np.pi * t / (w - 1))
           - 0.01168 * np.cos(6 * np.pi * t / (w - 1)))
    win /= win.sum()
    size = 1 << int(np.ceil(np.log2(n + w)))
    win_f = np.fft.fft(win, size)
    phase = 2j * np.pi * np.arange(n) / rate
    total = np.zeros(n)
    for h in harmonics:
        z = x * np.exp(-phase * freq * h)
        conv = np.fft.ifft(np.fft.fft(z, size) * win_f)[w // 2: w // 2 + n]
        total += np.abs(conv)
    return total


def rising_edge(env, start, stop, fraction):
    """The (fractional) frame where env, on its way up to its maximum in [start, stop), last
    crosses fraction x that maximum."""
    start, stop = max(int(start), 1), min(int(stop), len(env))
    peak_at = start + int(np.argmax(env[start:stop]))
    level = fraction * env[peak_at]
    i = peak_at
    while i > start and env[i - 1] >= level:
        i -= 1
    if i <= start:
        return float(start)
    lo, hi = env[i - 1], env[i]
    return (i - 1) + (level - lo) / (hi - lo) if hi != lo else float(i)



def dropouts(x, start=0, stop=None, min_frames=24, loud=200.0):
    """Holes in the sound: runs of at least min_frames exact zeros with loud sound on both
    sides, as an output underrun leaves them. A tone never holds 0.5 ms of exact zeros, so such
    a hole means the stream was starved and everything after it is late by the hole's length.
    Returns [(frame, length)]."""
    x = np.asarray(x)[start:stop]
    zero = np.concatenate([[False], x == 0, [False]])
    edges = np.diff(zero.astype(np.int8))
    begins = np.flatnonzero(edges == 1)
    ends = np.flatnonzero(edges == -1)
    holes = []
    for b, e in zip(begins, ends):
        if e - b < min_frames or b < 96 or e + 96 > len(x):
            continue
        if np.abs(x[b - 96: b]).max() > loud and np.abs(x[e: e + 96]).max() > loud:
            holes.append((start + int(b), int(e - b)))
    return holes
