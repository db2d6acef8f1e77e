#!/usr/bin/env bash
# Installs what is missing, builds TORVIN (the command line, the converter window and the viewer) and
# converts the bundled demo song. The outputs go to build/demo/; the files in demo/ stay as they
# are.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target torvin-convert torvin torvin-view

rm -rf build/demo
mkdir -p build/demo
cp demo/*.EX build/demo/
for f in build/demo/*.EX; do
  build/torvin-convert --library demo "$f"
done
echo
echo "Outputs written to build/demo/:"
ls -l build/demo
