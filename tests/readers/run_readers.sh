#!/usr/bin/env bash
# Converts the fixture set (and the demo song) and checks every .MID with independent readers.
#   run_readers.sh MAKE_FIXTURES TORVIN_CONVERT WORK_DIR DEMO_DIR
set -euo pipefail
make_fixtures=$1 convert=$2 work=$3 demo=$4
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/fixtures" "$work/demo"
"$make_fixtures" "$work/fixtures"
"$convert" --library "$work/fixtures" "$work"/fixtures/*.EX
if compgen -G "$demo/*.EX" > /dev/null; then
  cp "$demo"/*.EX "$work/demo/"
  "$convert" --library "$demo" "$work"/demo/*.EX
fi
/usr/bin/python3 "$here/check_midi.py" "$work/fixtures" "$work/demo"
