"""Watches for stalls of the whole machine: a real-time thread (SCHED_FIFO, where allowed) that
wakes every half millisecond and logs every wake-up that came more than 3 ms late, as
"START LENGTH" in monotonic seconds. A real-time thread on an idle core is late only when the
machine itself was stopped (a virtual machine whose host took its processors away, for
example); no program could have run then. The first line says whether the thread runs in
real time ("rt 1") or not ("rt 0", when its stalls mean nothing). Usage: stallwatch.py LOG_PATH;
stops on SIGINT or SIGTERM."""

import os
import signal
import sys
import time


def main():
    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(60))
        realtime = 1
    except (OSError, AttributeError):
        realtime = 0
    with open(sys.argv[1], "w", buffering=1) as log:
        log.write(f"rt {realtime}\n")
        last = time.monotonic()
        while not stop:
            time.sleep(0.0005)
            now = time.monotonic()
            if now - last > 0.003:
                log.write(f"{last:.6f} {now - last:.6f}\n")
            last = now


if __name__ == "__main__":
    main()
