#!/usr/bin/env bash
# A peer's print of a photo into an A4 PDF at 300 ppi, as a whole process to time beside
# zendra_print (bench/print_process.cpp): ImageMagick resamples the photo to the sheet's width
# (2478 px, 210 mm at 300 ppi), Ghostscript puts it on an A4 page (ImageMagick's own PDF writer
# is off by Debian's policy).
# Usage: bash bench/print_peer.sh IN OUT.pdf
set -euo pipefail
in=$1 out=$2
work=$(mktemp -d "${TMPDIR:-$(dirname "$out")}/print-peer-XXXXXX")
trap 'rm -rf "$work"' EXIT
viewjpeg=$(ls /usr/share/ghostscript/*/lib/viewjpeg.ps | head -1)
convert "$in" -resize 2478x -density 300 -units PixelsPerInch -quality 95 "$work/peer.jpg"
gs -q --permit-file-read="$work/peer.jpg" -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage \
  -o "$out" "$viewjpeg" -c "($work/peer.jpg) viewJPEG"
