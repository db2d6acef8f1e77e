#!/usr/bin/env bash
# Converts the fixture set and the demo song, then compares the project's MIDI file reader with
# python3-mido on every .MID and on files mido writes itself.
#   run_smf_reader.sh MAKE_FIXTURES TORVIN_CONVERT SMF_DUMP WORK_DIR DEMO_DIR
set -euo pipefail
make_fixtures=$1 convert=$2 dump=$3 work=$4 demo=$5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/fixtures" "$work/demo"
"$make_fixtures" "$work/fixtures"
"$convert" --library "$work/fixtures" "$work"/fixtures/*.EX
cp "$demo"/*.EX "$work/demo/"
"$convert" --library "$demo" "$work"/demo/*.EX
/usr/bin/python3 "$here/check_smf_reader.py" "$dump" "$work" "$work/fixtures" "$work/demo"
