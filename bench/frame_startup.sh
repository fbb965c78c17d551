#!/usr/bin/env bash
# The whole program under Xvfb, timed by its own output (not a timed test):
#   start-up   `zendra` to the first presented frame of the main window with the tab strip
#              ("zendra: presented WxH in N ms", counted from the start of main); goal < 300 ms
#   shutdown   two clean editor tabs (a 1200 x 800 JPEG and an 800 x 600 PNG cut from the same
#              photo), from the accepted close question to the end of the run
#              ("zendra: closed in N ms"); goal < 500 ms
#   24 MP      `zendra o <24 MP photo-like JPEG>` to the first frame showing it ("zendra: photo shown in N
#              ms"), beside `djpeg -outfile /dev/null` of the same file
# Release build in build-bench (made here when missing). Usage: bash bench/frame_startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
runs=${1:-7}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDRA_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target zendra zendra_resources >/dev/null
program="$PWD/build-bench/zendra/zendra"

zendra_pid=
stop_at_exit="zendra_pid"
make_work

# A display of our own.
start_xvfb
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
# The figures come from the program's debug lines (ZENDRA_DEBUG).
export ZENDRA_CHOOSER=builtin ZENDRA_DEBUG=1
mkdir -p "$TMPDIR"

# A photo-like 24 MP JPEG, q90 4:2:0 (fractal clouds with grain; a smooth gradient decodes
# faster than any photo), the one bench/open_photo.sh uses.
photos="$PWD/build-bench/bench-photos"
mkdir -p "$photos"
[ -s "$photos/photo24.jpg" ] || convert -limit memory 3GiB -limit map 6GiB -size 1500x1000 -seed 36 plasma:fractal -blur 0x1 -resize '6000x4000!' \
  +noise Gaussian -quality 90 -sampling-factor 2x2 "$photos/photo24.jpg"
cp "$photos/photo24.jpg" "$work/big.jpg"
# The two tabs of the shutdown case are photos too: the same picture made small, and a part of it.
convert "$photos/photo24.jpg" -resize 1200x800 -quality 90 -sampling-factor 2x2 "$work/a.jpg"
convert "$photos/photo24.jpg" -crop 800x600+2600+1700 +repage "$work/b.png"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Waits until the output file has a line matching $2; prints the first match.
wait_for() {
  for _ in $(seq 300); do
    if grep -q "$2" "$1"; then grep -m1 "$2" "$1"; return 0; fi
    sleep 0.05
  done
  return 1
}
start() { # out-file args...
  local out=$1; shift
  "$program" --backend=sdl "$@" >"$out" 2>/dev/null &
  zendra_pid=$!
}
window() { xdotool search --onlyvisible --name '^Zendra$' | head -n1; }
close_program() {
  local id; id=$(window)
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + WIDTH - 19)) $((Y + 15)) sleep 0.3 click 1 sleep 1.0 key y
  wait "$zendra_pid" || true
  zendra_pid=
}

startup=() closing=() shown=() djpeg=()
for i in $(seq "$runs"); do
  start "$work/out" ; wait_for "$work/out" "presented" >/dev/null
  startup+=("$(grep -m1 presented "$work/out" | sed 's/.* in \([0-9]*\) ms/\1/')")
  sleep 0.5; close_program

  # Two clean tabs: one from the command line, one through the album's path question.
  # (The pixel report tells when the second tab is there; the other runs go without it.)
  ZENDRA_REPORT_PIXELS=1 start "$work/out" o "$work/a.jpg"; wait_for "$work/out" "photo shown" >/dev/null
  id=$(window); eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + 3 + 150 + 40)) $((Y + 56)) sleep 0.3 click 1 sleep 0.6
  ph=$((HEIGHT - 89)); top=$((ph / 2 - 40)); [ $top -lt 160 ] && top=160
  xdotool mousemove $((X + 13 + (WIDTH - 26) / 2)) $((Y + 74 + top + 17)) sleep 0.3 click 1 sleep 1.0
  xdotool type --delay 5 "$work/b.png"; xdotool key Return
  wait_for "$work/out" "tab $work/b.png" >/dev/null
  sleep 0.5; close_program
  closing+=("$(grep -m1 'closed in' "$work/out" | sed 's/.* in \([0-9]*\) ms/\1/')")

  start "$work/out" o "$work/big.jpg"; wait_for "$work/out" "photo shown" >/dev/null
  shown+=("$(grep -m1 'photo shown' "$work/out" | sed 's/.* in \([0-9]*\) ms/\1/')")
  sleep 0.3; close_program

  t0=$(date +%s%N); djpeg -outfile /dev/null "$work/big.jpg"; t1=$(date +%s%N)
  djpeg+=($(((t1 - t0) / 1000000)))
done

echo "load: $(uptime)"
echo "start-up to the first frame (ms), median of $runs: $(printf '%s\n' "${startup[@]}" | median)  [${startup[*]}]"
echo "shutdown with two clean tabs (ms), median: $(printf '%s\n' "${closing[@]}" | median)  [${closing[*]}]"
echo "zendra o 24 MP JPEG to the first frame showing it (ms), median: $(printf '%s\n' "${shown[@]}" | median)  [${shown[*]}]"
echo "djpeg -outfile /dev/null of the same file (ms), median: $(printf '%s\n' "${djpeg[@]}" | median)  [${djpeg[*]}]"
