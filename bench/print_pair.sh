#!/usr/bin/env bash
# The enlarged print as whole processes, ours and the peer's in turn on the same cores:
# zendra_print (bench/print_process.cpp: decode, the print's smart resize to the A4 width at
# 300 ppi, the PDF written) against bench/print_peer.sh (ImageMagick's resize, Ghostscript's
# page), each under /usr/bin/time: wall, user and system seconds, peak memory, the load before;
# for ours also the resize's wall and its threads' processor and run-queue milliseconds.
# Usage (from the worktree's top): bash bench/print_pair.sh ZENDRA_PRINT PHOTO [ROUNDS] [CORES]
# ZENDRA_PRINT: a build's bench/zendra_print; CORES: a taskset list (default 0-3).
set -euo pipefail
ours=$(realpath "$1")
photo=$(realpath "$2")
rounds=${3:-5}
cores=${4:-0-3}
top=$PWD
mkdir -p "$top/build-test/tmp"
work=$(mktemp -d "$top/build-test/tmp/print-pair-XXXXXX")
trap 'rm -rf "$work"' EXIT
row() {
  awk -v who="$1" -v load="$2" '{ printf "%s load=%s", who, load
    for (i = 1; i <= NF; ++i) { split($i, a, "="); if (a[1] == "peak_kb") printf " peak_mib=%.0f", a[2] / 1024; else printf " %s", $i }
    printf "\n" }' "$work/time.txt"
}
# One of each first, not counted: the files and programs in the page cache.
taskset -c "$cores" "$ours" "$photo" "$work/ours.pdf" > /dev/null
taskset -c "$cores" bash "$top/bench/print_peer.sh" "$photo" "$work/peer.pdf"
for r in $(seq "$rounds"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f "wall_s=%e user_s=%U system_s=%S peak_kb=%M" -o "$work/time.txt" \
    taskset -c "$cores" "$ours" "$photo" "$work/ours.pdf" > "$work/ours.txt"
  # The resize's part and how its threads spent it (bench/print_process.cpp).
  parts=$(awk '/^print / { r = $5 } /^resize threads/ { printf "resize_ms=%s threads=%s threads_cpu_ms=%s threads_runq_ms=%s", r, $3, $5, $7 }' "$work/ours.txt")
  row "round $r ours" "$load" | sed "s/\$/ $parts/"
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f "wall_s=%e user_s=%U system_s=%S peak_kb=%M" -o "$work/time.txt" \
    taskset -c "$cores" bash "$top/bench/print_peer.sh" "$photo" "$work/peer.pdf"
  row "round $r peer" "$load"
done
