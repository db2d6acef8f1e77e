#!/usr/bin/env bash
# Takes the picture of the viewer for the documentation: opens the demo song with the built
# torvin-view under a virtual X server (converted in a scratch copy, with the pattern library
# files beside it) and saves the window.
#   scripts/view_screenshot.sh TORVIN_VIEW [SONG] [PNG]
# TORVIN_VIEW is the built viewer (e.g. build/src/view/torvin-view); SONG defaults to
# demo/DEMO.EX, PNG to docs/viewer.png. Builds nothing itself. Needs xvfb-run (package xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: scripts/view_screenshot.sh TORVIN_VIEW [SONG] [PNG]" >&2
  exit 2
fi
program=$(realpath "$1")
song=${2:-demo/DEMO.EX}
out=$(realpath -m "${3:-docs/viewer.png}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/song" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
cp "$song" "$work/song/"
cp "$(dirname "$song")"/*.\$LB "$work/song/" 2>/dev/null || true

mkdir -p "$(dirname "$out")"
XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
  timeout 60 xvfb-run -a -s "-screen 0 1600x900x24" \
  "$program" --screenshot "$out" "$work/song/$(basename "$song")"
echo "view_screenshot: wrote $out"
