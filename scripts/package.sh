#!/usr/bin/env bash
# Builds the Debian packages of TORVIN and checks them with lintian:
#   scripts/package.sh [BUILD_DIR]
# BUILD_DIR defaults to build-package. The programs are built with Debian's build flags
# (dpkg-buildflags: hardening, optimisation) and without tests; `cpack -G DEB` then writes
# BUILD_DIR/torvin-convert_VERSION_ARCH.deb (the command line) and, when the desktop programs
# are built, BUILD_DIR/torvin_VERSION_ARCH.deb. Every lintian tag is shown; the packages fail on
# an error or a warning. Ends with each package's name, version and relations, then the paths of
# the packages, one a line. Needs no root.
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
rm -f "$build"/torvin_*.deb "$build"/torvin-convert_*.deb
(cd "$build" && cpack -G DEB)

shopt -s nullglob
debs=("$build"/torvin-convert_*.deb "$build"/torvin_*.deb)
shopt -u nullglob
echo "== lintian ${debs[*]}"
# Every tag down to info and pedantic is shown; errors and warnings fail the packages.
lintian --fail-on error,warning --display-info --pedantic "${debs[@]}" | tee "$build/lintian.log"
for deb in "${debs[@]}"; do
  echo "package: $(dpkg-deb --field "$deb" Package Version Installed-Size | tr '\n' ' ')"
  dpkg-deb --field "$deb" Depends Recommends Breaks Replaces | sed 's/^/  /'
done
printf '%s\n' "${debs[@]}"
