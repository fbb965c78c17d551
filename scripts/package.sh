#!/usr/bin/env bash
# Builds the program in Release into build-release/ and makes its Debian packages there:
# build-release/zendra_<version>_<arch>.deb (the programs stripped, their library dependencies
# found by dpkg-shlibdeps) and build-release/zendra-dbgsym_<version>_<arch>.deb (their debugging
# information, from the same build), then shows what lintian says of both.
# Install with `sudo apt install ./build-release/zendra_*.deb` (and the -dbgsym package beside it
# to symbolise a crash); remove with `sudo apt purge zendra zendra-dbgsym` and `sudo apt autoremove`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# Debian's hardening (stack protector, _FORTIFY_SOURCE, full RELRO with BIND_NOW, PIE) from
# dpkg-buildflags, as a Debian package build would set it; its -g is what the debug package holds.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Only what the package holds is built: the install step does not build everything first.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDRA_TESTS=OFF -DZENDRA_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build build-release -j "${ZENDRA_JOBS:-$(nproc)}" \
  --target zendra marrowby zendra_resources zendra_desktop zendra_package_docs
rm -f build-release/zendra_*.deb build-release/zendra-dbgsym_*.deb
(cd build-release && cpack -G DEB >/dev/null)
ls build-release/zendra_*.deb build-release/zendra-dbgsym_*.deb
if command -v lintian >/dev/null 2>&1; then
  echo "lintian --pedantic -I:"
  lintian --pedantic -I --tag-display-limit 0 build-release/zendra_*.deb build-release/zendra-dbgsym_*.deb || true
fi
