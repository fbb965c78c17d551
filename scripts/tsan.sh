#!/usr/bin/env bash
# The ThreadSanitizer job: builds every test executable (platform, imaging, raster, algorithms,
# album, ui, editor, dialogs, batch and its print tests, app, copyhelper, help, tools) and the
# program with -fsanitize=thread (-O1, no benchmarks, no fuzz targets) in build-tsan/, and runs
# their tests; the program tests start the instrumented program under their own Xvfb. Any report fails the run (halt_on_error,
# exit code 66). Suppressions, for third-party libraries only, are in scripts/tsan.supp, each
# with its reason.
# Usage: [JOBS=N] bash scripts/tsan.sh [ctest -R pattern]   (default: every test of those folders)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

# JOBS: fewer build and test jobs on a machine shared with other work.
jobs=${JOBS:-$(nproc)}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENDRA_TSAN=ON -DZENDRA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" >/dev/null
# Only what the job runs: the test executables, the program and its data.
folders="platform imaging raster algorithms album ui editor dialogs batch app copyhelper help tools"
targets=()
for f in $folders; do targets+=("${f}_tests"); done
cmake --build build-tsan -j "$jobs" --target "${targets[@]}" print_tests \
  zendra zendra_resources zendra_package_docs

export TMPDIR="$PWD/build-tsan/tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"

# Reports end the process at once with exit code 66, in the test executables and in every
# program a test starts (they inherit this environment).
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
pattern=${1:-"^(${folders// /|}|print)\\."}
ctest --test-dir build-tsan -j "$jobs" -R "$pattern" --output-on-failure --timeout 900
