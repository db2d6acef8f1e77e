#!/usr/bin/env bash
# The packaging step of the tests:
#   scripts/package-test.sh [SCREENSHOT_DIR]
# Builds the Debian packages with scripts/package.sh (lintian included) and checks them as files
# (tests/package/deb_test.sh). Installing them on this machine comes only in CI (CI=true) or when
# asked with TORVIN_PACKAGE_TEST=1: then tests/package/install_test.sh installs them with
# apt-get, checks the installed programs, manual pages, file type and menu entries, upgrades
# from the single package torvin 1.0.0, and removes them again. That part needs root, or sudo.
#
# The old package is TORVIN_OLD_PACKAGE (a torvin_1.0.0_ARCH.deb) when set; else it is built
# once from the git history into build-package/old/ (the last commit with the single package).
# Uses the test build in build/ (its torvin-convert and open dialog check), configuring and
# building it when it is not there. With SCREENSHOT_DIR the open dialog's file list is saved there
# before and after the installation (docs/ for the pictures of the documentation). Safe to run
# again.
set -euo pipefail
cd "$(dirname "$0")/.."

# The last commit whose package torvin 1.0.0 held every program.
old_commit=ea0e2bc5f152dca51a3c21fa7fe0d617df6ee57a

scripts/install-deps.sh
scripts/package.sh build-package
tests/package/deb_test.sh build-package

if [[ ${CI:-} != true && ${TORVIN_PACKAGE_TEST:-} != 1 ]]; then
  echo "package test: installing skipped: it installs and removes TORVIN's packages on this" \
    "machine, so it runs in CI (CI=true) or with TORVIN_PACKAGE_TEST=1"
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  if ! sudo -n true 2>/dev/null; then
    echo "package test: installing the packages needs root or sudo without a password" >&2
    exit 1
  fi
  sudo="sudo"
fi

if [[ ! -x build/src/app/open_dialog_type ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc)"
fi

old=${TORVIN_OLD_PACKAGE:-}
if [[ -z $old ]]; then
  old_dir=$PWD/build-package/old
  old=$(ls "$old_dir"/build/torvin_1.0.0_*.deb 2>/dev/null || true)
  if [[ -z $old ]]; then
    if ! git cat-file -e "$old_commit^{commit}" 2>/dev/null; then
      echo "package test: commit $old_commit (torvin 1.0.0) is not in this clone; fetch the" \
        "history (git fetch --unshallow) or set TORVIN_OLD_PACKAGE" >&2
      exit 1
    fi
    echo "== building torvin 1.0.0 from $old_commit into $old_dir"
    rm -rf "$old_dir"
    mkdir -p "$old_dir/src"
    git archive "$old_commit" | tar -x -C "$old_dir/src"
    "$old_dir/src/scripts/package.sh" "$old_dir/build" >"$old_dir/build.log" 2>&1 ||
      { tail -20 "$old_dir/build.log" >&2; exit 1; }
    old=$(ls "$old_dir"/build/torvin_1.0.0_*.deb)
  fi
fi

$sudo tests/package/install_test.sh build-package "$old" build ${1:+"$1"}
