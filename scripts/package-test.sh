#!/usr/bin/env bash
# The packaging step of the tests: builds the Debian package with scripts/package.sh (lintian
# included), installs it on this machine with apt-get, checks the installed programs, manual
# pages, file type and menu entries, and removes it again (tests/package/install_test.sh).
#   scripts/package-test.sh [SCREENSHOT_DIR]
# Uses the test build in build/ (its torvin-convert and open dialog check), configuring and
# building it when it is not there. Needs root, or sudo for the install and removal. With
# SCREENSHOT_DIR the open dialog's file list is saved there before and after the installation
# (docs/ for the pictures of the documentation). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi

scripts/install-deps.sh
if [[ ! -x build/src/app/open_dialog_type ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc)"
fi

scripts/package.sh build-package
deb=$(ls build-package/torvin_*.deb)
$sudo tests/package/install_test.sh "$deb" build ${1:+"$1"}
