"""Records a PulseAudio source to a raw file (s16le at 48 kHz) and logs, after every read, when it
returned on the monotonic clock, how many frames had been read in all and the stream's latency
in microseconds, signed: from these the harness maps a recorded frame to the moment it left the
sound server. On a sink's monitor the latency is negative by up to the sink's own latency (the
monitor hands over what the sink has rendered before the sink has played it), so it is read with
pa_stream_get_latency and its negative flag; the simple API's latency call cannot report a
negative value and clips it to 0, which would stamp every frame early.
Usage: recorder.py SOURCE CHANNELS RAW_PATH TIMING_PATH; stops on SIGINT or SIGTERM."""

import ctypes
import ctypes.util
import signal
import sys
import time

RATE = 48000
PA_SAMPLE_S16LE = 3
PA_CONTEXT_NOAUTOSPAWN = 1
PA_CONTEXT_READY, PA_CONTEXT_FAILED, PA_CONTEXT_TERMINATED = 4, 5, 6
PA_STREAM_READY, PA_STREAM_FAILED, PA_STREAM_TERMINATED = 2, 3, 4
# Timing kept current by the server (every 100 ms) and interpolated in between, so a latency
# read after each read is the latency at that moment.
PA_STREAM_INTERPOLATE_TIMING = 0x0002
PA_STREAM_AUTO_TIMING_UPDATE = 0x0008
PA_STREAM_ADJUST_LATENCY = 0x2000
POLL_S = 0.002
SETTLE_READS = 20
SETTLE_SPREAD_S = 0.0005
SETTLED_LATENCY_US = 20000


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def load_pulse():
    lib = ctypes.CDLL(ctypes.util.find_library("pulse") or "libpulse.so.0")
    p, i, sz = ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t
    signatures = {
        "pa_threaded_mainloop_new": (p, []),
        "pa_threaded_mainloop_get_api": (p, [p]),
        "pa_threaded_mainloop_start": (i, [p]),
        "pa_threaded_mainloop_stop": (None, [p]),
        "pa_threaded_mainloop_free": (None, [p]),
        "pa_threaded_mainloop_lock": (None, [p]),
        "pa_threaded_mainloop_unlock": (None, [p]),
        "pa_context_new": (p, [p, ctypes.c_char_p]),
        "pa_context_connect": (i, [p, ctypes.c_char_p, i, p]),
        "pa_context_get_state": (i, [p]),
        "pa_context_disconnect": (None, [p]),
        "pa_context_unref": (None, [p]),
        "pa_stream_new": (p, [p, ctypes.c_char_p, ctypes.POINTER(SampleSpec), p]),
        "pa_stream_connect_record": (i, [p, ctypes.c_char_p, ctypes.POINTER(BufferAttr), i]),
        "pa_stream_get_state": (i, [p]),
        "pa_stream_peek": (i, [p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(sz)]),
        "pa_stream_drop": (i, [p]),
        "pa_stream_get_latency": (i, [p, ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(i)]),
        "pa_stream_disconnect": (i, [p]),
        "pa_stream_unref": (None, [p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def wait_state(lib, loop, get_state, ready, failed, what, timeout_s=20):
    """Polls a state (the loop's lock is taken for each look) until it is ready."""
    deadline = time.monotonic() + timeout_s
    while True:
        lib.pa_threaded_mainloop_lock(loop)
        state = get_state()
        lib.pa_threaded_mainloop_unlock(loop)
        if state == ready:
            return
        if state in failed or time.monotonic() > deadline:
            sys.exit(f"recorder: cannot record ({what} state {state})")
        time.sleep(0.005)


def main():
    source, channels, raw_path, timing_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    lib = load_pulse()
    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    loop = lib.pa_threaded_mainloop_new()
    context = lib.pa_context_new(lib.pa_threaded_mainloop_get_api(loop), b"tonmiro-e2e")
    if lib.pa_context_connect(context, None, PA_CONTEXT_NOAUTOSPAWN, None) < 0:
        sys.exit("recorder: cannot connect to the sound server")
    lib.pa_threaded_mainloop_start(loop)
    wait_state(lib, loop, lambda: lib.pa_context_get_state(context), PA_CONTEXT_READY,
               (PA_CONTEXT_FAILED, PA_CONTEXT_TERMINATED), "context")

    frame_bytes = 2 * channels
    sample_format = SampleSpec(PA_SAMPLE_S16LE, RATE, channels)
    # 10 ms fragments, as `parec --latency-msec=10` asks for.
    attr = BufferAttr(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 480 * frame_bytes)
    lib.pa_threaded_mainloop_lock(loop)
    stream = lib.pa_stream_new(context, b"record", ctypes.byref(sample_format), None)
    flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY
    connected = stream and lib.pa_stream_connect_record(stream, source.encode(), ctypes.byref(attr), flags) == 0
    lib.pa_threaded_mainloop_unlock(loop)
    if not connected:
        sys.exit(f"recorder: cannot record {source}")
    wait_state(lib, loop, lambda: lib.pa_stream_get_state(stream), PA_STREAM_READY,
               (PA_STREAM_FAILED, PA_STREAM_TERMINATED), "stream")

    data = ctypes.c_void_p()
    size = ctypes.c_size_t()
    usec = ctypes.c_uint64()
    negative = ctypes.c_int()
    frames = 0
    pending = b""  # a part of a frame left over by a fragment that ends inside one
    recent = []
    settled = False
    with open(raw_path, "wb", buffering=0) as raw, open(timing_path, "w") as timing:
        while not stop:
            got = []
            lib.pa_threaded_mainloop_lock(loop)
            while lib.pa_stream_peek(stream, ctypes.byref(data), ctypes.byref(size)) == 0 and size.value > 0:
                if data.value:
                    got.append(ctypes.string_at(data.value, size.value))
                else:
                    # A hole in the source's data (none on a monitor unless the recorder fell
                    # behind): kept as silence, so that frame numbers stay the source's own.
                    got.append(bytes(size.value))
                lib.pa_stream_drop(stream)
            now = time.monotonic()
            have_latency = got and lib.pa_stream_get_latency(stream, ctypes.byref(usec), ctypes.byref(negative)) == 0
            lib.pa_threaded_mainloop_unlock(loop)
            if got:
                chunk = pending + b"".join(got)
                whole = len(chunk) - len(chunk) % frame_bytes
                pending = chunk[whole:]
                raw.write(chunk[:whole])
                frames += whole // frame_bytes
                if have_latency:
                    latency = -usec.value if negative.value else usec.value
                    # Until the server's first timing updates have come in, the library holds
                    # the stream's time still (it never lets it run backwards), so the latency
                    # reads hundreds of milliseconds too high, for a second or so, then falls
                    # to the monitor's own: rows are logged once the latency is that of a
                    # monitor (under a fragment's worth) and the moment it gives for frame 0 has
                    # held still over several reads.
                    recent.append(now - latency / 1e6 - frames / RATE)
                    del recent[:-SETTLE_READS]
                    settled = settled or (len(recent) == SETTLE_READS and latency < SETTLED_LATENCY_US
                                          and max(recent) - min(recent) < SETTLE_SPREAD_S)
                    if settled:
                        timing.write(f"{now:.6f} {frames} {latency}\n")
                        timing.flush()
            else:
                time.sleep(POLL_S)

    lib.pa_threaded_mainloop_lock(loop)
    lib.pa_stream_disconnect(stream)
    lib.pa_stream_unref(stream)
    lib.pa_context_disconnect(context)
    lib.pa_context_unref(context)
    lib.pa_threaded_mainloop_unlock(loop)
    lib.pa_threaded_mainloop_stop(loop)
    lib.pa_threaded_mainloop_free(loop)


if __name__ == "__main__":
    main()
