#!/usr/bin/env bash
# The developer's loop between edits: configures build/ once (Ninja, RelWithDebInfo, warnings as
# errors, as scripts/test.sh does), builds what changed and runs the tests, leaving out the three
# that take 25 s and more each: the viewer's window test and its audio exports through FluidSynth
# (view_test, view_export_command) and MuseScore 3 importing lead sheets (lead_sheet_musescore).
# scripts/test.sh runs everything, those three included, before a commit.
#   scripts/quick.sh [CTEST_ARGUMENTS...]     e.g. scripts/quick.sh -R notation
# Installs nothing: run scripts/install-deps.sh (or scripts/test.sh) once first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVIN_WERROR=ON
fi
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build -j "$jobs" --output-on-failure \
  -E '^(view_test|view_export_command|lead_sheet_musescore)$' "$@"
