#!/usr/bin/env bash
# Resident memory with one 24 MP photo open and left alone, zendra beside eog and gThumb with the
# same photo (the photo of open_photo.sh, made there), each under its own private Xvfb
# (1920x1080) and home: VmRSS and its anonymous part (RssAnon) of the whole process after
# SETTLE seconds, the median of RUNS starts. A missing viewer is left out. Release build in
# build-bench (made here when missing); the figures depend on the load.
# Usage: bash bench/idle_memory.sh [SETTLE_SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
settle=${1:-8}
runs=${2:-3}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDRA_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target zendra zendra_resources >/dev/null
program="$PWD/build-bench/zendra/zendra"
photo="$PWD/build-bench/bench-photos/photo24.jpg"
[ -s "$photo" ] || { echo "run bench/open_photo.sh first (it makes $photo)"; exit 1; }

app_pid=
stop_at_exit="app_pid"
make_work
start_xvfb
export ZENDRA_CHOOSER=builtin

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "-")}'; }
field_mb() { awk -v f="$1:" '$1 == f {printf "%d\n", $2 / 1024}' "/proc/$2/status"; }

declare -A programs=([zendra]="$program --backend=sdl o")
command -v eog >/dev/null && programs[eog]="eog"
command -v gthumb >/dev/null && programs[gthumb]="gthumb"

echo "load before: $(uptime)"
for name in $(printf '%s\n' "${!programs[@]}" | sort); do
  rss=() anon=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/home" && mkdir -p "$work/home/tmp"
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
      XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work/home/tmp" \
      ${programs[$name]} "$photo" >/dev/null 2>&1 &
    app_pid=$!
    sleep "$settle"
    if kill -0 "$app_pid" 2>/dev/null; then
      rss+=("$(field_mb VmRSS "$app_pid")")
      anon+=("$(field_mb RssAnon "$app_pid")")
    fi
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
  done
  echo "$name: resident MB after ${settle} s, median of $runs: $(printf '%s\n' "${rss[@]}" | median) [${rss[*]}]; anonymous: $(printf '%s\n' "${anon[@]}" | median) [${anon[*]}]"
done
echo "load after: $(uptime)"
