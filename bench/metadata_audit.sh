#!/usr/bin/env bash
# Every metadata writer over a folder of photos, judged with exiftool (see bench/README.md).
# Usage: bash bench/metadata_audit.sh PHOTO_FOLDER [OUT_FOLDER] [--details]
# The writers run through the program's own code: batch_tests' MetadataAudit driver (build it
# with `bash /work/wt-build.sh batch_tests` or any build of build-test); BUILD_DIR overrides.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
photos=$(cd "$1" && pwd)
out=${2:-$PWD/metadata-audit}
details=${3:-}
build=${BUILD_DIR:-$top/build-test}
rm -rf "$out" && mkdir -p "$out"
find "$photos" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.tif' -o -iname '*.tiff' -o -iname '*.png' \) | sort > "$out/photos.txt"
export TMPDIR=${TMPDIR:-$out}
ZENDRA_TEST=1 ZENDRA_SOURCE_DIR=$top ZENDRA_BINARY_DIR=$build \
ZENDRA_METADATA_AUDIT_LIST=$out/photos.txt ZENDRA_METADATA_AUDIT_OUT=$out \
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
  "$build/batch/batch_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='MetadataAudit.DISABLED_EveryWriterOverAList' > "$out/driver.log" 2>&1 || {
    echo "the writers' run failed; see $out/driver.log" >&2; exit 1; }
python3 "$top/bench/metadata_audit.py" "$out" $details
