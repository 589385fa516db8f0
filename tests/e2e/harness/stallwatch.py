"""Watches for stalls of the machine's processors: on every processor a real-time thread
(SCHED_FIFO, where allowed) bound to it wakes every half millisecond and logs every wake-up that
came more than 3 ms late, as "START LENGTH" in monotonic seconds. A real-time thread is late only
when its processor could run nothing else either: a virtual machine whose host took the
processor away, or (on a kernel without preemption) another program's long stretch of kernel
work; a real-time thread of the program under test, such as its audio thread, waits just as long
there. Each processor has its own watcher, since a stall of one leaves the other's watcher on
time. The first line says whether the watchers run in real time ("rt 1") or not ("rt 0", when
their stalls mean nothing). Usage: stallwatch.py LOG_PATH; stops on SIGINT or SIGTERM.

What it sees, checked on the 2-core virtual machines the suite runs on: two sets of watchers run
side by side for three minutes, one logging to a file system in memory and one to disk, logged
the same stalls to a tenth of a millisecond, and every stall over 10 ms (10 to 43 ms, one every
20 s or so, bursts of several now and then) on both processors at once. So they are the whole
machine standing still (its host not running it), not the watchers' own writes or interpreter:
no thread of the program or of the sound server runs during one either, and the sound server,
running again, plays the time it lost from what its queue holds, as a hole when it holds less."""

import os
import signal
import sys
import time


def watch(log, stop, parent=None):
    last = time.monotonic()
    # A child watcher also stops when the watcher that started it is gone.
    while not stop and (parent is None or os.getppid() == parent):
        time.sleep(0.0005)
        now = time.monotonic()
        if now - last > 0.003:
            # One short write per line, appended: the watchers share the file.
            os.write(log, f"{last:.6f} {now - last:.6f}\n".encode())
        last = now


def main():
    stop = []
    cpus = sorted(os.sched_getaffinity(0))
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(60))
        realtime = 1
    except (OSError, AttributeError):
        realtime = 0
    log = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o644)
    os.write(log, f"rt {realtime}\n".encode())
    children = []
    parent = os.getpid()
    for cpu in cpus[1:]:
        pid = os.fork()
        if pid == 0:
            signal.signal(signal.SIGINT, lambda *_: stop.append(1))
            signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
            os.sched_setaffinity(0, {cpu})
            watch(log, stop, parent)
            os._exit(0)
        children.append(pid)

    def end(*_):
        stop.append(1)
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    signal.signal(signal.SIGINT, end)
    signal.signal(signal.SIGTERM, end)
    os.sched_setaffinity(0, {cpus[0]})
    watch(log, stop)
    for pid in children:
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
