#!/usr/bin/env bash
# How often one command-line open of a photo (`zendra o PHOTO`, the editor's open with its preview,
# large-photo question, page and decode) works out the same facts: the type from the name, the
# kind from the bytes, exiv2's parse of the metadata, the walk of the JPEG head, libjpeg's read of
# the frame header, the size and the chroma decision. Counted from outside the program: gdb's
# breakpoint hit counts on the running program (under Xvfb), from the start until the tab shows
# the photo (plus a second for what follows at once), so nothing is compiled into the product.
# A function inlined everywhere counts at its inlined sites too (gdb sets them from debug info).
# Usage: bash bench/open_counts.sh [PHOTO] [PROGRAM]
#   PHOTO defaults to the Kite wallpaper (2560x1600 camera JPEG with an sRGB profile, larger than
#   the 1920x1080 screen, so the preview comes first); PROGRAM to build-test/zendra/zendra.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
photo=$(realpath "${1:-/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg}")
program=$(realpath "${2:-build-test/zendra/zendra}")
[ -x "$program" ] || { echo "no program at $program (build it first: bash scripts/run.sh --backend=headless)" >&2; exit 1; }

gdb_pid=
stop_at_exit="gdb_pid"
make_work
start_xvfb

# A fresh home; the editor's wizard stays off (it would open over the photo).
mkdir -p "$work/config/zendra" "$work/data" "$work/tmp" "$work/home" "$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" HOME="$work/home" \
  XDG_CACHE_HOME="$work/cache" ZENDRA_CHOOSER=builtin ZENDRA_REPORT_PIXELS=1
printf '; Zendra settings 1\n\n["Software\\\\Velmora\\\\Zendra\\\\Editor"]\n"AutoWizard"=dword:00000000\n' \
  > "$work/config/zendra/settings.txt"
# The leak check would stop the threads by ptrace, which gdb holds already.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Each line: a label, then the functions counted under it (all overloads of each name).
cat > "$work/counted" <<'EOF'
type by name|ImageTypeFromExtension CodecFormatFromExtension
kind by content|SniffPhotoFormat
exiv2 open|Exiv2::ImageFactory::open
exiv2 readMetadata|Exiv2::JpegBase::readMetadata Exiv2::PngImage::readMetadata Exiv2::TiffImage::readMetadata
JPEG head walk|ReadJpegHead ReadJpegLayout
libjpeg header|jpeg_read_header
size read|ReadImageFileSize ReadCodecImageSize ReadRawSize
chroma decision|RepeatedJpegChroma
JPEG sampling read|ReadJpegSampling
EOF

{
  echo "set pagination off"
  echo "set confirm off"
  echo "set breakpoint pending on"
  echo "handle SIGPIPE SIGUSR1 SIGUSR2 SIG32 SIG33 SIG34 SIG35 nostop noprint pass"
  echo "handle SIGINT stop print nopass"
  while IFS='|' read -r label names; do
    for f in $names; do
      echo "break $f"
      echo "commands"
      echo "silent"
      echo "continue"
      echo "end"
    done
  done < "$work/counted"
  echo "run"
  cat <<'EOF'
python
import gdb
import os
with open(os.environ["COUNTS_OUT"], "w") as out:
    for b in gdb.breakpoints():
        out.write("%s\t%d\t%d\n" % (b.location, b.hit_count, len(b.locations) if hasattr(b, "locations") else 1))
end
kill
EOF
} > "$work/gdb.cmd"

export COUNTS_OUT="$work/counts.tsv"
gdb -q -batch -x "$work/gdb.cmd" --args "$program" o "$photo" > "$work/out.txt" 2>&1 &
gdb_pid=$!
shown=0
for _ in $(seq 1800); do # up to 3 minutes: the sanitized build under gdb is slow
  if grep -q "^zendra: tab " "$work/out.txt"; then shown=1; break; fi
  kill -0 "$gdb_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$shown" = 1 ] || { echo "the photo was not shown; the program said:" >&2; tail -30 "$work/out.txt" >&2; exit 1; }
sleep 1
inferior=$(pgrep -P "$gdb_pid" | head -n1 || true)
[ -n "$inferior" ] && kill -INT "$inferior"
for _ in $(seq 300); do kill -0 "$gdb_pid" 2>/dev/null || break; sleep 0.1; done
gdb_pid=
[ -s "$work/counts.tsv" ] || { echo "gdb wrote no counts:" >&2; tail -30 "$work/out.txt" >&2; exit 1; }

echo "One open of $photo"
printf '%-20s %6s  %s\n' "what" "times" "(function: times)"
while IFS='|' read -r label names; do
  total=0 detail=
  for f in $names; do
    n=$(awk -F'\t' -v f="$f" '$1 == f {print $2}' "$work/counts.tsv")
    n=${n:-0}
    total=$((total + n))
    detail="$detail $f: $n;"
  done
  printf '%-20s %6d  (%s)\n' "$label" "$total" "${detail# }"
done < "$work/counted"
