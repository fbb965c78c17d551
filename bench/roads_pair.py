#!/usr/bin/env python3
"""The editor's roads as whole processes, paired with vips on the same cores.

Each road (open, one step, JPEG save at quality 90 with chroma halved) runs as `zendra_road OP IN
OUT` (bench/road_process.cpp) and as the `vips` command of BM_RoadProcess, one after the other
in alternating order (A B, B A, ...), both under `taskset -c CORES` and /usr/bin/time. Per road it
prints the medians of wall, user, system time and peak memory of each side, the ratios of wall
and processor time (user + system), the load average around the runs, and for ours the history
bytes of the open step and the step and the bytes the process wrote (/proc/self/io).

    bench/roads_pair.py --road build/bench/zendra_road --photo PHOTO [--before OTHER_ROAD]
                        [--ops 0,1,2,3,4] [--rounds 5] [--cores 4-7]

--before adds another build's zendra_road to the same rounds (A B C, then rotated).
TMPDIR is where the history files go (as for the program).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

NAMES = {0: "open-save", 1: "brightness/contrast", 2: "levels", 3: "blur sigma 2", 4: "rotate 2 degrees"}
VIPS = {
    0: ["copy", "{i}", "{o}"],
    1: ["linear", "--uchar", "{i}", "{o}", "1.15", "10"],
    2: ["linear", "--uchar", "{i}", "{o}", "1.0851", "--", "-10.851"],
    3: ["gaussblur", "{i}", "{o}", "2"],
    4: ["rotate", "{i}", "{o}", "2"],
}


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def timed(cmd, cores):
    full = ["taskset", "-c", cores, "/usr/bin/time", "-f", "TIMED %e %U %S %M"] + cmd
    r = subprocess.run(full, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    m = re.search(r"TIMED ([\d.]+) ([\d.]+) ([\d.]+) (\d+)", r.stderr)
    run = {"wall": float(m.group(1)), "user": float(m.group(2)), "sys": float(m.group(3)),
           "mib": int(m.group(4)) / 1024.0}
    for key in ("open_step_bytes", "step_bytes", "write_bytes"):
        k = re.search(r"(?<![a-z_])" + key + r" (\d+)", r.stdout)
        if k:
            run[key] = int(k.group(1))
    return run


def med(runs, key):
    return statistics.median(r[key] for r in runs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--road", required=True)
    ap.add_argument("--before")
    ap.add_argument("--photo", required=True)
    ap.add_argument("--ops", default="0,1,2,3,4")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cores", default="4-7")
    a = ap.parse_args()
    out = tempfile.mkdtemp(prefix="roads-")
    sides = [("ours", a.road)] + ([("before", a.before)] if a.before else []) + [("vips", None)]
    print("road | side | load | wall s | user s | sys s | peak MiB | wall/vips | cpu/vips | "
          "open step MB | step MB | written MB")
    for op in [int(x) for x in a.ops.split(",")]:
        def command(side, exe):
            if exe:
                return [exe, str(op), a.photo, os.path.join(out, side + ".jpg")]
            o = os.path.join(out, "vips.jpg") + "[Q=90,subsample-mode=on]"
            return ["vips"] + [w.format(i=a.photo, o=o) for w in VIPS[op]]
        for side, exe in sides:  # untimed: the page cache as in every later round
            timed(command(side, exe), a.cores)
        runs = {side: [] for side, _ in sides}
        loads = [load()]
        for r in range(a.rounds):
            order = sides[r % len(sides):] + sides[:r % len(sides)]
            for side, exe in order:
                runs[side].append(timed(command(side, exe), a.cores))
            loads.append(load())
        vw = med(runs["vips"], "wall")
        vc = med(runs["vips"], "user") + med(runs["vips"], "sys")
        for side, _ in sides:
            rs = runs[side]
            w, u, s = med(rs, "wall"), med(rs, "user"), med(rs, "sys")
            mb = lambda k: "%.1f" % (med(rs, k) / 1e6) if k in rs[0] else "-"
            print("%s | %s | %.1f-%.1f | %.2f | %.2f | %.2f | %.0f | %.2f | %.2f | %s | %s | %s" % (
                NAMES[op], side, min(loads), max(loads), w, u, s, med(rs, "mib"), w / vw, (u + s) / vc,
                mb("open_step_bytes"), mb("step_bytes"), mb("write_bytes")))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
