#!/usr/bin/env bash
# Opening a photo, whole processes under Xvfb (1920x1080), against the image viewers: from the
# fork of the process to the first screen grab from which the photo stays on screen
# (bench/screen_watch.c, the same rule for every program). Photos: 24 MP JPEG q90 4:2:0 and
# 50 MP JPEG (photo-like: fractal clouds with grain), and the 24 MP one as PNG; made once into
# build-bench/bench-photos. Beside them `djpeg -outfile /dev/null` of the JPEGs, and zendra's own
# figure ("photo shown in N ms", from the start of main).
# The viewers (ristretto, gThumb, eog) come with `bash scripts/setup.sh bench`; a missing one is
# left out. ZENDRA_BEFORE=path/to/zendra adds another build (the one before a change) to the
# same run. SERIES=1 also keeps one screen grab every 25 ms of zendra's first 500 ms on the 24 MP
# JPEG as PNGs in build-bench/open-series. WATCH_MS (default 6000) is how long each start is
# watched: on a loaded machine the viewers need longer than 6 s to show anything. zendra's
# question about a very large picture (the 50 MP photo) is answered Yes through xdotool.
# Usage: bash bench/open_photo.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
runs=${1:-5}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDRA_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target zendra zendra_resources >/dev/null
program="$PWD/build-bench/zendra/zendra"
watch="$PWD/build-bench/screen_watch"
cc -O2 -o "$watch" bench/screen_watch.c -lX11 -lXext

photos="$PWD/build-bench/bench-photos"
mkdir -p "$photos"
make_photo() { # WIDTH HEIGHT OUT
  [ -s "$3" ] && return 0
  convert -limit memory 3GiB -limit map 6GiB -size $(($1 / 4))x$(($2 / 4)) -seed 36 plasma:fractal -blur 0x1 -resize "$1x$2!" \
    +noise Gaussian -quality 90 -sampling-factor 2x2 "$3"
}
make_photo 6000 4000 "$photos/photo24.jpg"
make_photo 8660 5774 "$photos/photo50.jpg"
[ -s "$photos/photo24.png" ] || convert "$photos/photo24.jpg" "$photos/photo24.png"

make_work
start_xvfb
# The font cache stays between runs (a first start builds it); settings and temporary files not.
export XDG_CACHE_HOME="$work/cache" ZENDRA_CHOOSER=builtin
# The figures come from the program's debug lines (ZENDRA_DEBUG).
export ZENDRA_DEBUG=1
fresh_home() {
  rm -rf "$work/config" "$work/data" "$work/tmp" "$work/home"
  mkdir -p "$work/tmp" "$work/home"
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" HOME="$work/home"
  # The editor's wizard opens over the photo a few seconds after it is shown, and the watch
  # wants the photo on screen to the end: it is switched off, as a user may.
  mkdir -p "$work/config/zendra"
  printf '; Zendra settings 1\n\n["Software\\\\Velmora\\\\Zendra\\\\Editor"]\n"AutoWizard"=dword:00000000\n\n["Software\\\\Velmora\\\\Zendra\\\\Program"]\n"UsageEvents"=dword:00000002\n' \
    > "$work/config/zendra/settings.txt"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "-")}'; }
# zendra asks "very large picture, open anyway?" above 30 MP before it decodes: with `answer=1`
# (set for the 50 MP photo) Enter, the question's default Yes, is pressed once through xdotool
# as soon as the program says it asks (polled every 5 ms), so the figure holds at most a few ms
# of waiting for the answer. (A key pressed after the question would wait for the whole
# document, as every input does while a photo opens.) Without xdotool the 50 MP zendra rows
# stay "none".
answer=0
# One start: prints the grab figure (ms from the fork) or "none".
watch_once() { # SERIES_MS program args...
  fresh_home
  local series=$1; shift
  mkdir -p "$work/shots"
  rm -f "$work/shots/program.out"
  local answerer=
  if [ "$answer" = 1 ] && command -v xdotool >/dev/null; then
    (
      for _ in $(seq $(( ${WATCH_MS:-6000} / 5 ))); do
        if grep -qs "asking whether to open a very large photo" "$work/shots/program.out"; then
          xdotool mousemove 960 540 key Return 2>/dev/null || true
          break
        fi
        sleep 0.005
      done
    ) &
    answerer=$!
  fi
  "$watch" "$work/shots" "${WATCH_MS:-6000}" "$series" "$@" | awk '/^shown_ms/ {print $2}'
  [ -n "$answerer" ] && { kill "$answerer" 2>/dev/null; wait "$answerer" 2>/dev/null; } || true
}

declare -A programs=([zendra]="$program --backend=sdl o")
[ -n "${ZENDRA_BEFORE:-}" ] && programs[zendra-before]="$ZENDRA_BEFORE --backend=sdl o"
command -v ristretto >/dev/null && programs[ristretto]="ristretto"
command -v gthumb >/dev/null && programs[gthumb]="gthumb"
command -v eog >/dev/null && programs[eog]="eog"

# Warm: the font cache, the page cache of every photo.
watch_once 0 $program --backend=sdl o "$photos/photo24.jpg" >/dev/null
cat "$photos"/photo24.jpg "$photos"/photo50.jpg "$photos"/photo24.png >/dev/null

echo "load before: $(uptime)"
for photo in photo24.jpg photo50.jpg photo24.png; do
  for name in $(printf '%s\n' "${!programs[@]}" | sort); do
    shown=() own=()
    answer=0
    [[ $name == zendra* && $photo == photo50.jpg ]] && answer=1
    for _ in $(seq "$runs"); do
      shown+=("$(watch_once 0 ${programs[$name]} "$photos/$photo")")
      if [[ $name == zendra* ]]; then
        own+=("$(sed -n 's/^zendra: photo shown in \([0-9]*\) ms/\1/p' "$work/shots/program.out")")
      fi
    done
    line="$photo $name: on screen after (ms from the fork), median of $runs: $(printf '%s\n' "${shown[@]}" | { grep -v none || true; } | median)  [${shown[*]}]"
    [[ $name == zendra* ]] && line+="; own figure from main: $(printf '%s\n' "${own[@]}" | median)"
    echo "$line"
    answer=0
  done
  if [[ $photo == *.jpg ]]; then
    d=()
    for _ in $(seq "$runs"); do
      t0=$(date +%s%N); djpeg -outfile /dev/null "$photos/$photo"; t1=$(date +%s%N)
      d+=($(((t1 - t0) / 1000000)))
    done
    echo "$photo djpeg -outfile /dev/null (ms), median: $(printf '%s\n' "${d[@]}" | median)  [${d[*]}]"
  fi
done
echo "load after: $(uptime)"

if [ "${SERIES:-0}" = 1 ]; then
  rm -rf build-bench/open-series && mkdir -p build-bench/open-series
  rm -f "$work"/shots/shot-*.ppm
  echo "series: $(watch_once 500 $program --backend=sdl o "$photos/photo24.jpg") ms"
  for f in "$work"/shots/shot-*.ppm; do
    convert "$f" -resize 50% "build-bench/open-series/$(basename "${f%.ppm}").png"
  done
  echo "series: $(ls build-bench/open-series | wc -l) grabs in build-bench/open-series"
fi
