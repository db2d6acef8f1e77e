#!/usr/bin/env bash
# Takes the pictures of the viewer for the documentation: opens the demo song with the built
# torvin-view under a virtual X server (with the pattern library files beside it, in a scratch
# copy) and saves the window, once in light colours and once in dark ones (View, Appearance).
#   scripts/view_screenshot.sh TORVIN_VIEW [SONG] [PNG]
# TORVIN_VIEW is the built viewer (e.g. build/src/view/torvin-view); SONG defaults to
# demo/DEMO.EX, PNG to docs/viewer.png; the dark picture goes beside it as NAME-dark.png. Builds
# nothing itself. Needs xvfb-run (package xvfb).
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
mkdir -p "$work/song" "$work/runtime"
chmod 700 "$work/runtime"
cp "$song" "$work/song/"
cp "$(dirname "$song")"/*.\$LB "$work/song/" 2>/dev/null || true

mkdir -p "$(dirname "$out")"
for appearance in light dark; do
  picture=$out
  [[ $appearance == dark ]] && picture=${out%.png}-dark.png
  # A settings file of its own, with the appearance chosen.
  mkdir -p "$work/config-$appearance/torvin"
  printf '[General]\nappearance=%s\n' "$appearance" >"$work/config-$appearance/torvin/torvin-view.conf"
  XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config-$appearance" QT_QPA_PLATFORM=xcb \
    timeout 60 xvfb-run -a -s "-screen 0 1600x900x24" \
    "$program" --screenshot "$picture" "$work/song/$(basename "$song")"
  echo "view_screenshot: wrote $picture"
done
