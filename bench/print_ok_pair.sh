#!/usr/bin/env bash
# The enlarged print as a user waits for it, paired with its peer on the same cores: a 2000 x 1125
# real photo (plasma-workspace-wallpapers' Shell, made progressive at quality 90 as the print
# table makes it) printed to an A4 PDF file at 300 ppi through the running program (app test
# ZendraPrintEndToEnd.PrintTable: File > Print, "Print to PDF file...", OK, under its own X
# server and scheduler), timed from the OK click to the dialog gone with the PDF written (the
# program's line "zendra: print dialog closed", read as it comes; the screen is checked after),
# with the program's processor time and peak memory over that; against bench/print_peer.sh
# (ImageMagick's resize, Ghostscript's page) under /usr/bin/time. Rounds alternate ours and the
# peer's.
# Usage (from the worktree's top, after a build of app_tests in build-test):
#   bash bench/print_ok_pair.sh PROGRAM [ROUNDS] [CORES] [DRIVER_CORES]
# PROGRAM: the zendra to time (build/zendra/zendra for the run command's build); CORES: a taskset
# list (default 0-3) both sides run on. DRIVER_CORES: where the test driver and its X server
# run; by default the same cores. With DRIVER_CORES apart (say 4-7) the program alone has CORES,
# as the peer has.
set -euo pipefail
program=$(realpath "$1")
rounds=${2:-3}
cores=${3:-0-3}
driver_cores=${4:-$cores}
top=$PWD
shell=/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg
[ -f "$shell" ] || { echo "missing $shell (plasma-workspace-wallpapers)"; exit 1; }
mkdir -p "$top/build-test/tmp"
work=$(mktemp -d "$top/build-test/tmp/print-ok-pair-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
photo="$work/shell-2000x1125-p.jpg"
convert "$shell" -resize '2000x1125!' -interlace JPEG -quality 90 "$photo"
echo "$photo" > "$work/list"
# The program started through a script that pins it to CORES (exec keeps its process).
printf '#!/bin/sh\nexec taskset -c %s "%s" "$@"\n' "$cores" "$program" > "$work/pinned-zendra"
chmod +x "$work/pinned-zendra"
echo "photo $photo; program $program; cores $cores; driver on $driver_cores"
# The test's own variables, as ctest sets them.
export TMPDIR="$top/build-test/tmp" ZENDRA_TEST=1 ZENDRA_DEBUG=1 ZENDRA_SOURCE_DIR="$top" ZENDRA_BINARY_DIR="$top/build-test"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} DBUS_SESSION_BUS_ADDRESS=disabled:
# One peer run first, not counted: its programs in the page cache.
taskset -c "$cores" bash "$top/bench/print_peer.sh" "$photo" "$work/peer.pdf"
for r in $(seq "$rounds"); do
  rm -f "$photo.pdf"
  ZENDRA_PRINT_TABLE="$work/list" ZENDRA_PRINT_TABLE_PROGRAM="$work/pinned-zendra" \
    taskset -c "$driver_cores" build-test/app/app_tests --gtest_filter=ZendraPrintEndToEnd.PrintTable 2>&1 |
    tee "$work/ours-$r.log" | grep -a "^table: " | sed "s/^/round $r ours /; s/ said=.*//"
  [ -s "$photo.pdf" ] || echo "round $r ours: no PDF"
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f "wall_s=%e user_s=%U system_s=%S peak_kb=%M" -o "$work/time.txt" \
    taskset -c "$cores" bash "$top/bench/print_peer.sh" "$photo" "$work/peer.pdf"
  echo "round $r peer $(awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^peak_kb=/) { split($i, a, "="); $i = sprintf("peak_mib=%.0f", a[2] / 1024) } print }' "$work/time.txt") load=$load"
done
