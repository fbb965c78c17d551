#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one: scripts/fuzz.sh NAME [SECONDS]
# New crashes land in fuzz/corpus/NAME/ once fixed, so the normal test run replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; seconds=${2:-60}
bash scripts/setup.sh test
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZENDRA_FUZZ=ON -DZENDRA_TESTS=OFF -DZENDRA_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "fuzz_$name"
mkdir -p "build-fuzz/corpus-$name"
# The settings readers meet their limits only on large inputs (a record size of 1 turns every byte
# of a preset file into a record; a list stops at 1024 of them): let the inputs grow to 1 MiB.
# MAX_LEN overrides; libFuzzer's own default (from the corpus) holds for the others.
# The readers of a JPEG's blocks and of a photo's header meet the cost of a trailer's searches only
# on inputs of megabytes (a trailer of AFCP headers took the square of its size): 4 MiB.
case $name in
  presetfile|jpgsavepresets|configdat|settings) max_len=${MAX_LEN:-1048576} ;;
  jpegblocks|photoheader) max_len=${MAX_LEN:-4194304} ;;
  *) max_len=${MAX_LEN:-} ;;
esac
"build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" ${max_len:+-max_len="$max_len"} \
  "build-fuzz/corpus-$name" "fuzz/corpus/$name"
