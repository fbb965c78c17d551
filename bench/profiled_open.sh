#!/usr/bin/env bash
# A phone's Display P3 photo against its untagged twin, opened by whole processes under Xvfb:
# `zendra o PHOTO` from the fork until its tab holds the whole document (bench/open_tab.sh),
# the two photos in turn, with the program's own figures ("photo shown", "photo opened") and the
# wall and processor time of each process (bash's `times` of the finished child). The photos are
# made once into build-bench/bench-photos from a real camera photo (Sony DSC-RX100M4, mate-
# backgrounds' Elephants), cut to 4:3 and made 4032 x 3024 at quality 90, 4:2:0, its EXIF kept;
# converted into Display P3 by ImageMagick (lcms2) and tagged with the Display P3 profile phones
# embed (matrix and parametric curves; fuzz/corpus/iccprofile/displayp3.icc), then the same
# bytes with the profile taken out by exiftool.
# PROGRAM defaults to build-bench/zendra/zendra (Release: bench/frame_startup.sh builds it).
# Usage: bash bench/profiled_open.sh [RUNS] [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
runs=${1:-7}
program=$(realpath "${2:-build-bench/zendra/zendra}")
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }

photos="$PWD/build-bench/bench-photos"
mkdir -p "$photos"
p3="$photos/phone-p3.jpg" twin="$photos/phone-twin.jpg"
if [ ! -s "$twin" ]; then
  source=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
  [ -s "$source" ] || { echo "needs mate-backgrounds ($source)" >&2; exit 1; }
  convert "$source" -gravity center -crop 4229x3172+0+0 +repage -resize '4032x3024!' \
    -profile /usr/share/color/icc/colord/sRGB.icc -profile fuzz/corpus/iccprofile/displayp3.icc \
    -quality 90 -sampling-factor 2x2 "$p3"
  exiftool -q -overwrite_original '-icc_profile<=fuzz/corpus/iccprofile/displayp3.icc' "$p3"
  exiftool -q -q -icc_profile= -o "$twin" "$p3"
fi

make_work
start_xvfb
export OPEN_TAB_CACHE="$work/cache" TMPDIR="$work"

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "-")}'; }
# One start: "wall_ms cpu_ms shown_ms opened_ms".
once() {
  local t0 t1 out
  t0=$(date +%s%N)
  out=$(bash bench/open_tab.sh "$program" "$1" 2>&1; times)
  t1=$(date +%s%N)
  # The last line of `times`: the children's user and system time.
  local cpu
  cpu=$(echo "$out" | tail -n1 | awk '{
    split($1, u, /m|s/); split($2, s, /m|s/); printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }')
  echo "$(((t1 - t0) / 1000000)) $cpu $(echo "$out" | sed -n 's/^zendra: photo shown in \([0-9]*\) ms/\1/p') $(echo "$out" | sed -n 's/^zendra: photo opened in \([0-9]*\) ms/\1/p')"
}

once "$p3" >/dev/null
once "$twin" >/dev/null
echo "load before: $(uptime)"
: > "$work/p3" && : > "$work/twin"
for _ in $(seq "$runs"); do
  once "$p3" >> "$work/p3"
  once "$twin" >> "$work/twin"
done
echo "load after: $(uptime)"
printf '%-10s %10s %10s %10s %10s   (medians of %s, ms)\n' photo wall cpu shown opened "$runs"
for name in p3 twin; do
  printf '%-10s' "$name"
  for column in 1 2 3 4; do printf ' %10s' "$(cut -d' ' -f$column "$work/$name" | median)"; done
  echo
done
# Ratios pair by pair (run i of each), their median.
for column in 1 2 4; do
  label=$(echo "wall cpu - opened" | cut -d' ' -f$column)
  echo "P3 / twin $label: $(paste -d' ' "$work/p3" "$work/twin" | awk -v c=$column '{ if ($(c + 4) > 0) printf "%.3f\n", $c / $(c + 4) }' | median)"
done
