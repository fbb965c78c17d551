#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

# A fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

jobs=$(nproc)
# ZENDRA_UNITY=ON (CI, an empty cache) compiles the libraries in batches: less work for one
# build, but an edit recompiles its batch and batches are not shared between clones.
# ZENDRA_DEBUG_INFO=-g1 (CI) keeps only line tables: sanitizer reports still name file:line,
# at a quarter less compile work; a debugger wants the default -g.
# The test sources compile at -O0: half the compile work, and the tests' run time barely moves.
debug="${ZENDRA_DEBUG_INFO:--g} -O1"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENDRA_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug" -DCMAKE_C_FLAGS_DEBUG="$debug" -DZENDRA_TEST_FLAGS=-O0 \
  -DZENDRA_UNITY="${ZENDRA_UNITY:-OFF}" >/dev/null
cmake --build build-test -j "$jobs"

# Each checkout's tests keep their files apart from any other run on the machine.
export TMPDIR="$PWD/build-test/tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# TEST_JOBS: ctest's slots. The program's end-to-end tests mostly wait (on Xvfb, on the program,
# on paced input) and take one slot; every other test takes ZENDRA_TEST_WEIGHT (3, cmake/Zendra.cmake).
# Three slots a core keep each core busy with one heavy test or about three waiting ones, as far
# as memory goes: a slot's program under the sanitizers with a photo open takes up to half a GiB.
slots=$((3 * jobs))
by_memory=$(awk '/^MemAvailable:/ { print int($2 / 524288) }' /proc/meminfo)
if [ "${by_memory:-0}" -lt "$slots" ]; then
  slots=$((by_memory > jobs ? by_memory : jobs))
fi
ctest --test-dir build-test -j "${TEST_JOBS:-$slots}" --output-on-failure --timeout 600
