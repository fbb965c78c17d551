#!/usr/bin/env bash
# The print table: 20 real photos (the desktop's wallpapers made into several sizes, progressive
# and baseline JPEGs with 4:2:0, 4:2:2 and 4:4:4 chroma, one turned by its EXIF orientation, a
# 16-bit PNG and a TIFF) each printed into a PDF file at the print
# dialog's defaults through the running program (app test ZendraPrintEndToEnd.PrintTable: File >
# Print, "Print to PDF file...", OK, under a private X server and scheduler), then each PDF
# checked: pdfinfo's page size, the photo's box on the page rendered by pdftoppm against where
# the dialog lays it out, and the box's pixels against the photo as ImageMagick decodes it
# (mean absolute difference upright, and turned half a turn, which must be far worse).
# Then the wait for an enlarged photo (2000 px wide to the A4 sheet's width) next to a peer's
# print of the same photo to PDF (ImageMagick, the same size on an A4 page).
#
# Usage (from the worktree's top, after a build of app_tests and zendra):
#   bash bench/print_table.sh [BUILD_DIR]        (default build-test)
#   bash bench/print_table.sh --check FOLDER     (the checks again on a finished or running table)
# ZENDRA_PRINT_TABLE_PROGRAM=path/to/zendra prints with another build's program (a Release one,
# or the build before a change) in place of BUILD_DIR's.
set -euo pipefail
check_only=
if [ "${1:-}" = --check ]; then check_only=$2; shift 2; fi
build=${1:-build-test}
top=$PWD
if [ -n "$check_only" ]; then work=$check_only; else
work=$(mktemp -d "${TMPDIR:-$top/$build/tmp}/print-table-XXXXXX")
garden=/usr/share/backgrounds/mate/nature/Garden.jpg
shell=/usr/share/wallpapers/Shell/contents/images/5120x2880.jpg
flow=/usr/share/wallpapers/Flow/contents/images/5120x2880.jpg
honey=/usr/share/wallpapers/Honeywave/contents/images/1080x1920.jpg
aqua=/usr/share/backgrounds/mate/nature/Aqua.jpg
for f in "$garden" "$shell" "$flow" "$honey" "$aqua"; do
  [ -f "$f" ] || { echo "missing wallpaper $f (mate-backgrounds, plasma-workspace-wallpapers)"; exit 1; }
done

# name source WxH kind [orientation]: kind p progressive, b baseline (both 4:2:0, ImageMagick's
# default at quality 90), p444/b444/b422 with those chroma samplings, png16 a 16-bit PNG, tiff an
# 8-bit LZW TIFF.
make() {
  local name=$1 src=$2 size=$3 kind=$4 orient=${5:-}
  local out="$work/$name.jpg" opts=()
  case $kind in
    p) opts=(-interlace JPEG) ;;
    b) opts=(-interlace none) ;;
    p444) opts=(-interlace JPEG -sampling-factor 1x1) ;;
    b444) opts=(-interlace none -sampling-factor 1x1) ;;
    b422) opts=(-interlace none -sampling-factor 2x1) ;;
    png16) out="$work/$name.png"; opts=(-depth 16) ;;
    tiff) out="$work/$name.tif"; opts=(-depth 8 -compress LZW) ;;
  esac
  convert "$src" -resize "$size!" "${opts[@]}" -quality 90 "$out"
  if [ -n "$orient" ]; then exiftool -q -overwrite_original -Orientation="$orient" -n "$out"; fi
  echo "$out" >> "$work/list"
}
make garden-2572x1740-p "$garden" 2572x1740 p
make garden-2572x1740-b "$garden" 2572x1740 b
make shell-2000x1125-p "$shell" 2000x1125 p
make shell-2000x1125-b "$shell" 2000x1125 b
make shell-2572x1447-p "$shell" 2572x1447 p
make shell-3200x1800-p "$shell" 3200x1800 p
make shell-3200x1800-b444 "$shell" 3200x1800 b444
make flow-2478x1394-b "$flow" 2478x1394 b
make flow-1600x900-p "$flow" 1600x900 p
make flow-4000x2250-b422 "$flow" 4000x2250 b422
make flow-5120x2880-p "$flow" 5120x2880 p
make flow-3000x1688-png16 "$flow" 3000x1688 png16
make honey-1080x1920-b "$honey" 1080x1920 b
make honey-2000x3556-p "$honey" 2000x3556 p
make aqua-2560x1600-tiff "$aqua" 2560x1600 tiff
make aqua-1280x800-p "$aqua" 1280x800 p
make aqua-3000x2000-p444 "$aqua" 3000x2000 p444
make garden-1999x1353-b "$garden" 1999x1353 b
make garden-2481x3508-p "$garden" 2481x3508 p
make garden-3000x2000-turned "$garden" 3000x2000 b 6

echo "photos and PDFs in $work"
# Three parts side by side (each its own X server, scheduler and program), as ctest runs the test.
split -n l/3 "$work/list" "$work/part-"
export TMPDIR="$top/$build/tmp" ZENDRA_TEST=1 ZENDRA_DEBUG=1 ZENDRA_SOURCE_DIR="$top" ZENDRA_BINARY_DIR="$top/$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
for part in "$work"/part-*; do
  ZENDRA_PRINT_TABLE="$part" "$top/$build/app/app_tests" --gtest_filter=ZendraPrintEndToEnd.PrintTable > "$part.log" 2>&1 &
done
wait
fi
cat "$work"/part-*.log | grep -a '^table: ' > "$work/runs" || true

# The layout the dialog's defaults give on an A4 sheet without margins, at 300 dpi (its own model).
expect() {
  python3 - "$1" "$2" <<'EOF'
import math, sys
w, h = int(sys.argv[1]), int(sys.argv[2])
inch = 2.5399999618530273
# the cups-pdf queue's A4: 209.9 x 297 mm, whole millimetres
aw, ah = 2090 / 100 / inch, 2970 / 100 / inch
pw, ph = aw, aw * h / w
if ph > ah:
    ph, pw = ah, ah * w / h
pw, ph = math.trunc(pw * 100) / 100, math.trunc(ph * 100) / 100
print(int(300 * (aw - pw) / 2), int(300 * (ah - ph) / 2), int(300 * pw), int(300 * ph))
EOF
}

set +e +o pipefail # a photo without a PDF or a run line is a row that says so
printf '%-26s %-10s %-8s %-12s %-22s %-22s %7s %7s %6s %s\n' photo size kind page expected_box found_box upright turned secs result
while read -r photo <&3; do
  name=$(basename "$photo"); name=${name%.*}
  pdf="$photo.pdf"
  shown=$(convert "$photo" -auto-orient -format '%w %h' info:)
  set -- $shown; w=$1; h=$2
  kind=${name##*-}
  case $kind in
    p|b|p444|b444|b422|turned)
      kind=$(identify -format '%[interlace] %[jpeg:sampling-factor]' "$photo" |
        sed 's/^JPEG/progr/;s/^None/base/;s/ 1x1.*/ 444/;s/ 2x1.*/ 422/;s/ 2x2.*/ 420/;s/ /-/') ;;
  esac
  secs=$(grep -a "table: $photo " "$work/runs" | sed 's/.*print_s=\([0-9.]*\).*/\1/' | head -1)
  if [ ! -s "$pdf" ]; then
    said=$(grep -a "table: $photo " "$work/runs" | sed 's/.*said=//' | head -1)
    printf '%-26s %-10s %-8s %-12s %-22s %-22s %7s %7s %6s %s\n' "$name" "${w}x$h" "$kind" - - - - - "${secs:--}" "NO PDF ($said)"
    continue
  fi
  page=$(pdfinfo "$pdf" | sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1x\2/p')
  read -r el et ew eh < <(expect "$w" "$h")
  pdftoppm -r 300 -singlefile "$pdf" "$work/page"
  # The ink on the page: what is not paper white.
  found=$(convert "$work/page.ppm" -fuzz 3% -trim -format '%w %h %X %Y' info: | tr -d '+')
  read -r fw fh fx fy <<< "$found"
  convert "$work/page.ppm" -crop "${ew}x${eh}+${el}+${et}" +repage "$work/box.ppm"
  convert "$photo" -auto-orient -resize "${ew}x${eh}!" "$work/ref.ppm"
  convert "$photo" -auto-orient -rotate 180 -resize "${ew}x${eh}!" "$work/turned.ppm"
  up=$(compare -metric MAE "$work/box.ppm" "$work/ref.ppm" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  tu=$(compare -metric MAE "$work/box.ppm" "$work/turned.ppm" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  ok=$(python3 -c "
up, tu = float('$up') * 255, float('$tu') * 255
box = abs($fw - $ew) <= 1 and abs($fh - $eh) <= 1 and abs($fx - $el) <= 1 and abs($fy - $et) <= 1
page = abs(float('$page'.split('x')[0]) - 595.28) < 1 and abs(float('$page'.split('x')[1]) - 841.89) < 1
print('%.1f %.1f %s' % (up, tu, 'ok' if box and page and up < 8 and tu > 2 * up else 'WRONG'))")
  read -r upv tuv verdict <<< "$ok"
  printf '%-26s %-10s %-8s %-12s %-22s %-22s %7s %7s %6s %s\n' "$name" "${w}x$h" "$kind" "$page" \
    "${ew}x${eh}+${el}+${et}" "${fw}x${fh}+${fx}+${fy}" "$upv" "$tuv" "${secs:--}" "$verdict"
done 3< "$work/list"

# A peer's print of the enlarged photo to PDF: ImageMagick resampling it to the same 2478 pixels
# at 300 ppi (its own PDF writer is off by Debian's policy), Ghostscript putting it on an A4 page
# (whole process, wall seconds).
photo="$work/shell-2000x1125-p.jpg"
viewjpeg=$(ls /usr/share/ghostscript/*/lib/viewjpeg.ps | head -1)
start=$(date +%s.%N)
convert "$photo" -resize 2478x -density 300 -units PixelsPerInch -quality 95 "$work/peer.jpg" &&
  gs -q --permit-file-read="$work/peer.jpg" -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage \
    -o "$work/peer.pdf" "$viewjpeg" -c "($work/peer.jpg) viewJPEG"
end=$(date +%s.%N)
echo
echo "enlarged 2000x1125 to the A4 width: zendra (OK to the PDF written, from the table) $(grep -a "table: $photo " "$work/runs" | sed 's/.*print_s=\([0-9.]*\).*/\1/') s;" \
  "ImageMagick -resize 2478x and Ghostscript onto A4 $(python3 -c "print('%.1f' % ($end - $start))") s"
