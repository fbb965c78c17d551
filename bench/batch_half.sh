#!/usr/bin/env bash
# The batch of 50 real camera photos to half size as the program runs it, paired with
# vipsthumbnail on the same cores. The photos: the wallpapers of 2560 x 1600 that carry a
# camera's EXIF (plasma-workspace-wallpapers), copied in turn to 50 files. Ours: the running
# program under its own Xvfb, driven by the app test ZendraBatchEndToEnd.HalfSizeTable (the first
# photo halved in the image-size dialog with its own method, the step applied to the folder by
# the batch dialog as JPEG); it prints the wait from Go! to the last file, the program's processor
# time over it and its peak memory. The peer: `vipsthumbnail --size 1280 -o DIR/%s.jpg[Q=90]`
# over the same files under /usr/bin/time. Rounds alternate ours and the peer.
# Usage (from the worktree's top, after a build of app_tests in build-test):
#   bash bench/batch_half.sh PROGRAM [ROUNDS] [CORES]
# PROGRAM: the zendra to time (build/zendra/zendra for the run command's build); CORES: a taskset
# list (default 0-3) both sides run on.
set -euo pipefail
program=$(realpath "$1")
rounds=${2:-3}
cores=${3:-0-3}
top=$PWD
mkdir -p "$top/build-test/tmp"
work=$(mktemp -d "$top/build-test/tmp/batch-half-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/vips"
cameras=()
for f in /usr/share/wallpapers/*/contents/images/2560x1600.jpg; do
  [ -n "$(exiftool -q -q -s3 -Model "$f")" ] && cameras+=("$f")
done
[ ${#cameras[@]} -gt 0 ] || { echo "no camera photos of 2560 x 1600 (plasma-workspace-wallpapers)"; exit 1; }
for i in $(seq 0 49); do
  cp "${cameras[$((i % ${#cameras[@]}))]}" "$work/photos/$(printf 'R%04d.jpg' "$i")"
done
echo "photos: 50 copies of ${#cameras[@]} camera photos; program $program; cores $cores"
# The test's own variables, as ctest sets them.
export TMPDIR="$top/build-test/tmp" ZENDRA_TEST=1 ZENDRA_DEBUG=1 ZENDRA_SOURCE_DIR="$top" ZENDRA_BINARY_DIR="$top/build-test"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} DBUS_SESSION_BUS_ADDRESS=disabled:
for r in $(seq "$rounds"); do
  ZENDRA_BATCH_HALF="$work/photos" ZENDRA_BATCH_HALF_PROGRAM="$program" \
    taskset -c "$cores" build-test/app/app_tests --gtest_filter=ZendraBatchEndToEnd.HalfSizeTable 2>&1 |
    tee "$work/ours-$r.log" | grep "^batch:" | sed "s/^/round $r ours /"
  rm -rf "$work/vips"/*
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f "wall_s=%e user_s=%U system_s=%S peak_mib=%M" -o "$work/time.txt" \
    taskset -c "$cores" vipsthumbnail --size 1280 -o "$work/vips/%s.jpg[Q=90]" "$work"/photos/*.jpg
  echo "round $r vipsthumbnail $(awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^peak_mib=/) { split($i, a, "="); $i = sprintf("peak_mib=%.0f", a[2] / 1024) } print }' "$work/time.txt") load=$load"
done
