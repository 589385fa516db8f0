"""Records a PulseAudio source to a raw file (s16le at 48 kHz) and logs, for every 5 ms read,
when it returned on the monotonic clock, how many frames had been read and the latency the
server reported: from these the harness maps a recorded frame to the moment it left the sound
server. Usage: recorder.py SOURCE CHANNELS RAW_PATH TIMING_PATH; stops on SIGINT or SIGTERM."""

import ctypes
import ctypes.util
import signal
import sys
import time

RATE = 48000
READ_FRAMES = 240
PA_STREAM_RECORD = 2
PA_SAMPLE_S16LE = 3


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def main():
    source, channels, raw_path, timing_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    lib = ctypes.CDLL(ctypes.util.find_library("pulse-simple") or "libpulse-simple.so.0")
    lib.pa_simple_new.restype = ctypes.c_void_p
    lib.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                  ctypes.c_char_p, ctypes.POINTER(SampleSpec), ctypes.c_void_p,
                                  ctypes.POINTER(BufferAttr), ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                   ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_get_latency.restype = ctypes.c_uint64
    lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_free.argtypes = [ctypes.c_void_p]

    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    sample_format = SampleSpec(PA_SAMPLE_S16LE, RATE, channels)
    # 10 ms fragments, as `parec --latency-msec=10` asks for.
    attr = BufferAttr(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 480 * 2 * channels)
    error = ctypes.c_int(0)
    stream = lib.pa_simple_new(None, b"tonmiro-e2e", PA_STREAM_RECORD, source.encode(), b"record",
                               ctypes.byref(sample_format), None, ctypes.byref(attr), ctypes.byref(error))
    if not stream:
        sys.exit(f"recorder: cannot record {source} (error {error.value})")
    size = READ_FRAMES * 2 * channels
    buffer = ctypes.create_string_buffer(size)
    frames = 0
    with open(raw_path, "wb", buffering=0) as raw, open(timing_path, "w") as timing:
        while not stop:
            if lib.pa_simple_read(stream, buffer, size, ctypes.byref(error)) < 0:
                break
            now = time.monotonic()
            frames += READ_FRAMES
            latency = lib.pa_simple_get_latency(stream, ctypes.byref(error))
            raw.write(buffer.raw)
            timing.write(f"{now:.6f} {frames} {latency}\n")
    lib.pa_simple_free(stream)


if __name__ == "__main__":
    main()
