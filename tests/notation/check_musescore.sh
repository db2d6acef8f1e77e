#!/usr/bin/env bash
# Opens the demo song's lead sheet in MuseScore 3 (headless): it must import without an error,
# render to PNG, and its own MusicXML export must have the same measures, the same chord
# symbols at the same beats and the same rehearsal marks.
#   check_musescore.sh TORVIN_CONVERT DEMO_DIR WORK_DIR
set -euo pipefail
convert=$1 demo=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v mscore3 > /dev/null 2>&1; then
  echo "skipped: mscore3 is not installed (Debian package musescore3)"
  exit 77
fi
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$work/runtime
rm -rf "$work"
mkdir -p "$work/demo" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$demo"/* "$work/demo/"
"$convert" --library "$work/demo" --musicxml "$work/demo/DEMO.EX" > "$work/convert.log"
mv "$work/demo/DEMO.musicxml" "$work/DEMO.musicxml"

run() {
  local out=$1 log=$2 in=${3:-$work/DEMO.musicxml}
  if ! timeout 240 mscore3 -o "$out" "$in" > "$log" 2>&1; then
    echo "FAIL: mscore3 -o $(basename "$out") failed:"
    tail -5 "$log"
    exit 1
  fi
  if ! grep -q "success!" "$log" || grep -qiE "import error|cannot read|not valid|failed" "$log"; then
    echo "FAIL: mscore3 reported a problem:"
    grep -iE "error|cannot|valid|fail" "$log" | head -5
    exit 1
  fi
}
run "$work/readback.musicxml" "$work/import.log"
run "$work/DEMO.png" "$work/render.log"
if [ ! -s "$work/DEMO-1.png" ]; then
  echo "FAIL: no page rendered"
  exit 1
fi
echo "rendered $(ls "$work"/DEMO-*.png | wc -l) page(s)"
/usr/bin/python3 "$here/compare_readback.py" "$work/DEMO.musicxml" "$work/readback.musicxml"
# With the backing parts: the percussion part and the chord parts import as well.
"$convert" --library "$work/demo" --musicxml-backing "$work/demo/DEMO.EX" >> "$work/convert.log"
mv "$work/demo/DEMO.musicxml" "$work/DEMO-backing.musicxml"
run "$work/readback-backing.musicxml" "$work/import-backing.log" "$work/DEMO-backing.musicxml"
/usr/bin/python3 "$here/compare_readback.py" "$work/DEMO-backing.musicxml" \
  "$work/readback-backing.musicxml"
