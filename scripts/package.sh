#!/usr/bin/env bash
# Builds the Debian package of TORVIN and checks it with lintian:
#   scripts/package.sh [BUILD_DIR]
# BUILD_DIR defaults to build-package. The programs are built with Debian's build flags
# (dpkg-buildflags: hardening, optimisation) and without tests; `cpack -G DEB` then writes
# BUILD_DIR/torvin_VERSION_ARCH.deb, whose path is the last line printed. Fails when lintian
# reports an error; its warnings are printed and left to the reader.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
jobs=$(nproc)

scripts/install-deps.sh

# Debian's flags, as a package built by its own tools would have them, with every hardening
# feature on (bind now too).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORVIN_BUILD_TESTS=OFF -DTORVIN_BUILD_BENCH=OFF -DTORVIN_BUILD_FUZZ=OFF
cmake --build "$build" -j "$jobs"
rm -f "$build"/torvin_*.deb
(cd "$build" && cpack -G DEB)

deb=$(ls "$build"/torvin_*.deb)
echo "== lintian $deb"
# Every tag down to info and pedantic is shown; only errors fail the package.
lintian --fail-on error --display-info --pedantic "$deb" | tee "$build/lintian.log"
echo "package: $(dpkg-deb --field "$deb" Package Version Installed-Size | tr '\n' ' ')"
echo "$deb"
