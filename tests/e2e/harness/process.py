"""Processes the harness starts: finding the tools, waiting for a condition, ending a process by
its own handle, and the figures a run of measurements is summed up by."""

import shutil
import signal
import subprocess
import time


def which(tool):
    path = shutil.which(tool)
    if path is None:
        raise RuntimeError(f"{tool} is not installed (see scripts/install-deps)")
    return path


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    """Calls predicate every interval seconds until it returns a true value, and returns that;
    TimeoutError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def stop_process(proc, sig=signal.SIGTERM, timeout=5.0):
    """Ends a process this harness started, by its own handle: a signal, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(sig)
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)
    except ProcessLookupError:
        pass


def percentile(values, q):
    """The value at fraction q (0 to 1) of the sorted values, the nearest rank."""
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def busy_loads(count):
    """count processes that each keep a processor busy (a shell loop), to measure under load;
    end them with stop_process(p, signal.SIGKILL)."""
    return [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(count)]
