#!/usr/bin/env bash
# Opens lead sheets in MuseScore 3 (headless): the demo song's, without and with the backing,
# and those of the edge cases (tests/notation/make_edge_songs.cpp) in each style they name but
# --swing (MuseScore 3 knows no MusicXML 4.0 and calls the swing sound invalid). Each must
# import with nothing in MuseScore's log but its own progress lines, and MuseScore's MusicXML
# export of it must have the same measures, chord symbols, rehearsal marks and tempo sounds. The
# demo's lead sheet is rendered to PNG as well.
#
# MuseScore 3 keeps one instrument for each moment of a part ("element already exists" when
# two drums of a percussion part sound at once): in a score with the drums, those lines alone
# are allowed, and counted.
#
# With PICTURE_DIR the demo's pages are also written there at 120 dpi, lead_sheet.png for the
# first (the README's picture, docs/lead_sheet.png) and lead_sheet-N.png for the others.
#   check_musescore.sh TORVIN_CONVERT MAKE_EDGE_SONGS DEMO_DIR WORK_DIR [PICTURE_DIR]
set -euo pipefail
convert=$1 make_edge_songs=$2 demo=$3 work=$4 pictures=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v mscore3 > /dev/null 2>&1; then
  echo "skipped: mscore3 is not installed (Debian package musescore3)"
  exit 77
fi
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$work/runtime
rm -rf "$work"
mkdir -p "$work/demo" "$work/logs" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$demo"/* "$work/demo/"
printf '%s\n' --musicxml --musicxml-backing > "$work/demo/OPTIONS"
"$make_edge_songs" "$work/edge" > /dev/null

failed=0 checked=0
mscore() { # OUT IN LOG
  if ! timeout 240 mscore3 -o "$1" "$2" > "$3" 2>&1 || ! grep -q "success!" "$3"; then
    echo "FAIL: mscore3 -o $(basename "$1") $(basename "$2") failed:"
    tail -5 "$3"
    return 1
  fi
}

# import NAME SCORE: MuseScore's import log of SCORE, which must hold nothing but progress
# (and, with drums, the lines about drums that sound together); then the read-back comparison.
import() {
  local name=$1 score=$2 log=$work/logs/$1.import.log allowed='^$' lines drums=0
  mscore "$work/logs/$name.mscx" "$score" "$log" || { failed=$((failed + 1)); return; }
  grep -q "<sign>percussion</sign>" "$score" && allowed="^instr '[^']*', tick .*: element already exists$"
  lines=$(grep -v -e '^convert <.*>\.\.\.$' -e $'^\tto <.*>$' -e '^\.\.\. success!$' "$log" || true)
  [ -n "$lines" ] && drums=$(grep -c "$allowed" <<< "$lines" || true)
  if [ -n "$lines" ] && grep -qv "$allowed" <<< "$lines"; then
    echo "FAIL: $name: MuseScore's import log:"
    grep -v "$allowed" <<< "$lines" | head -5
    failed=$((failed + 1))
  fi
  mscore "$work/logs/$name.readback.musicxml" "$score" "$work/logs/$name.export.log" ||
    { failed=$((failed + 1)); return; }
  if ! result=$(/usr/bin/python3 "$here/compare_readback.py" "$score" \
    "$work/logs/$name.readback.musicxml"); then
    echo "FAIL: $name: $result"
    failed=$((failed + 1))
  fi
  checked=$((checked + 1))
  local said="import log clean"
  [ "$drums" -gt 0 ] && said="import log: $drums lines of drums sounding together"
  echo "$name: $said; ${result##*read back: }"
}

for ex in "$work"/demo/DEMO.EX "$work"/edge/*/SONG.EX; do
  dir=$(dirname "$ex")
  while IFS= read -r options; do
    case " $options " in *" --swing "*) continue ;; esac
    base=${ex%.*}
    rm -f "$base.musicxml"
    # shellcheck disable=SC2086
    "$convert" --library "$dir" $options "$ex" > "$base.convert.log" 2>&1 || true
    name=$(basename "$dir")$(printf '%s' "$options" | tr -c 'a-z0-9' '_')
    mv "$base.musicxml" "$work/$name.musicxml"
    import "$name" "$work/$name.musicxml"
  done < "$dir/OPTIONS"
done

mscore "$work/DEMO.png" "$work/demo__musicxml.musicxml" "$work/logs/render.log" ||
  failed=$((failed + 1))
if [ ! -s "$work/DEMO-1.png" ]; then
  echo "FAIL: no page of the demo rendered"
  failed=$((failed + 1))
fi
if [ -n "$pictures" ]; then
  mkdir -p "$pictures"
  timeout 240 mscore3 -r 120 -o "$work/picture.png" "$work/demo__musicxml.musicxml" \
    > "$work/logs/picture.log" 2>&1
  for page in "$work"/picture-*.png; do
    n=${page##*-}
    n=${n%.png}
    if [ "$n" = 1 ]; then cp "$page" "$pictures/lead_sheet.png"; else cp "$page" "$pictures/lead_sheet-$n.png"; fi
  done
fi
pages=("$work"/DEMO-*.png)
echo "musescore: $checked lead sheets imported and read back, the demo's in ${#pages[@]} page(s)"
[ "$checked" -gt 0 ] && [ "$failed" -eq 0 ]
