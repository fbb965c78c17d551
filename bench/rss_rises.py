#!/usr/bin/env python3
"""How much fresh memory a process takes over its life, from outside.

    bench/rss_rises.py COMMAND [ARG ...]

Runs COMMAND and samples its resident memory (VmRSS) every half millisecond; prints the sum of
its rises and its peak, MiB. Memory freed and taken again between two samples is missed, so the
sum is a floor of what the process faulted in (the pages the kernel cleared for it, its libraries'
pages read in). Not timed: compare builds in alternating runs.
"""
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    last = None
    rises = 0.0
    peak = 0.0
    while p.poll() is None:
        try:
            with open("/proc/%d/status" % p.pid) as f:
                status = f.read()
            rss = int(status.split("VmRSS:")[1].split()[0]) / 1024
        except (OSError, IndexError, ValueError):
            rss = None
        if rss is not None:
            if last is not None and rss > last:
                rises += rss - last
            last = rss
            peak = max(peak, rss)
        time.sleep(0.0005)
    print("rises_mib %.0f peak_mib %.0f exit %d" % (rises, peak, p.returncode))


if __name__ == "__main__":
    main()
