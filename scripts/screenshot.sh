#!/usr/bin/env bash
# Takes the picture of the desktop program for the documentation: converts the demo song with
# the built program under a virtual X server and saves the main window and the progress
# console side by side.
#   scripts/screenshot.sh TORVIN [EXCHANGE_FILE] [PNG]
# TORVIN is the built desktop program (e.g. build/src/app/torvin); EXCHANGE_FILE defaults to
# demo/DEMO.EX, converted in a scratch copy together with the pattern library files beside it;
# PNG defaults to docs/screenshot.png. Builds nothing itself. Needs xvfb-run (package xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: scripts/screenshot.sh TORVIN [EXCHANGE_FILE] [PNG]" >&2
  exit 2
fi
program=$(realpath "$1")
song=${2:-demo/DEMO.EX}
out=$(realpath -m "${3:-docs/screenshot.png}")

# A fixed scratch path, since the console's title (the program's own path) shows in the picture.
work=${TMPDIR:-/tmp}/torvin-screenshot
rm -rf "$work"
mkdir "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/song" "$work/runtime"
chmod 700 "$work/runtime"

if [[ -f $song ]]; then
  cp "$song" "$work/song/"
  cp "$(dirname "$song")"/*.\$LB "$work/song/" 2>/dev/null || true
else
  # No demo song yet: the song fixture, made by the fixture generator of the same build.
  fixtures=$(dirname "$program")/../../tools/make_fixtures
  if [[ ! -x $fixtures ]]; then
    echo "screenshot: neither $song nor $fixtures found" >&2
    exit 1
  fi
  "$fixtures" "$work/song"
  song=SONG.EX
fi

# A copy of the program keeps the build tree's path out of the console's title.
cp "$program" "$work/bin/torvin"
mkdir -p "$(dirname "$out")"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
  timeout 60 xvfb-run -a -s "-screen 0 1600x900x24" \
  "$work/bin/torvin" --open "$work/song/$(basename "$song")" --screenshot "$out"
echo "screenshot: wrote $out"
