#!/usr/bin/env bash
# A notation client imports the --daw file of the demo song: MuseScore 3, headless, writes
# MusicXML whose part names carry the track names (it puts the instrument first:
# "E.Piano, Chord 1").
#   musescore_daw.sh TORVIN_CONVERT DEMO_DIR WORK_DIR
# Exits 77 (skipped) when mscore3 is not installed.
set -euo pipefail
convert=$(readlink -f "$1") demo=$2 work=$3
if ! command -v mscore3 > /dev/null; then
  echo "mscore3 not installed: skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cp "$demo"/* "$work/"
cd "$work"
"$convert" --daw DEMO.EX > /dev/null
QT_QPA_PLATFORM=offscreen timeout 120 mscore3 -o demo.musicxml DEMO.MID > mscore.log 2>&1 ||
  { tail -5 mscore.log; exit 1; }
/usr/bin/python3 - DEMO.MID demo.musicxml <<'PY'
import sys
import xml.etree.ElementTree as ET
import mido

names = [t.name for t in mido.MidiFile(sys.argv[1]).tracks
         if any(m.type == "note_on" for m in t)]
parts = [p.text for p in ET.parse(sys.argv[2]).getroot().iter("part-name")]
print("track names:", names)
print("part names: ", parts)
ok = len(parts) == len(names) and all(
    p == n or p.endswith(", " + n) for p, n in zip(parts, names))
sys.exit(0 if ok else 1)
PY
