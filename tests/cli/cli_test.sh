#!/usr/bin/env bash
# The command line: usage, exit statuses, progress on standard output, refusals on standard
# error, several files in one call.
#   cli_test.sh TORVIN_CONVERT MAKE_FIXTURES WORK_DIR
set -uo pipefail
convert=$1 make_fixtures=$2 work=$3
failures=0 passed=0

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

rm -rf "$work"
mkdir -p "$work"
"$make_fixtures" "$work" > /dev/null
cd "$work"
printf 'not an exchange file at all\n' > BAD.EX

"$convert" --help > out 2> err; check "--help" 0 $?
contains "--help" out "Usage: torvin-convert [--library DIR] FILE..."
"$convert" --version > out 2> err; check "--version" 0 $?
contains "--version" out "torvin-convert "
"$convert" > out 2> err; check "no file" 2 $?
contains "no file" err "no file given"
"$convert" --frobnicate PLAIN.EX > out 2> err; check "unknown option" 2 $?
"$convert" --library > out 2> err; check "--library without a directory" 2 $?

"$convert" TRACKS.EX > out 2> err; check "one file" 0 $?
contains "progress on standard output" out "Track2(CH 1) Convert[..Reading....Writing..] End"
[[ -f TRACKS.MID && -f TRACKS.SLG ]]; check "outputs beside the input" 0 $?

"$convert" MISSING.EX > out 2> err; check "missing file" 1 $?
contains "missing file" out "SYXDMP File Not Found!"
"$convert" BAD.EX > out 2> err; check "refused header" 1 $?
contains "refused header" err "BAD.EX: not an exchange file"
[[ ! -s out ]]; check "refused header is silent on standard output" 0 $?

# Several files: each converted in turn, a failure in between does not stop the others.
rm -f PLAIN.MID SONG.MID
"$convert" --library . PLAIN.EX MISSING.EX SONG.EX > out 2> err; check "several files" 1 $?
[[ -f PLAIN.MID && -f SONG.MID ]]; check "every convertible file converted" 0 $?
contains "several files" out "Complete!"
mkdir -p lib && mv ./*.\$LB lib/
"$convert" --library lib SONG.EX > out 2> err; check "--library DIR" 0 $?
# The fixture library has every section but User.
check "library found in --library DIR" "Pattern[User] Not Exist!" "$(grep "Not Exist" out)"
"$convert" --library=lib SONGONLY.EX > out 2> err; check "--library=DIR" 0 $?

# The lead sheet options: a file beside the others, the .MID the same bytes as without.
cp SONG.MID SONG.plain.MID
"$convert" --library lib --musicxml SONG.EX > out 2> err; check "--musicxml" 0 $?
[[ -s SONG.musicxml ]]; check "--musicxml writes SONG.musicxml" 0 $?
cmp -s SONG.MID SONG.plain.MID; check "--musicxml leaves the .MID as it is" 0 $?
"$convert" --library lib --mxl SONG.EX > out 2> err; check "--mxl" 0 $?
[[ "$(head -c 2 SONG.mxl)" == PK ]]; check "--mxl writes a zip container SONG.mxl" 0 $?
rm -f SONG.musicxml
"$convert" --library lib --musicxml-backing SONG.EX > out 2> err; check "--musicxml-backing" 0 $?
contains "--musicxml-backing" SONG.musicxml "<part-name>Drums</part-name>"
"$convert" --help > out 2> err
contains "--help names --musicxml" out "--musicxml "
# The lead sheet's style options imply --musicxml and leave the .MID as it is.
"$convert" --help > help 2> err
for option in --swing --one-staff "--melody 2" --repeats; do
  rm -f SONG.musicxml
  # shellcheck disable=SC2086
  "$convert" --library lib $option SONG.EX > out 2> err; check "$option" 0 $?
  [[ -s SONG.musicxml ]]; check "$option writes SONG.musicxml" 0 $?
  cmp -s SONG.MID SONG.plain.MID; check "$option leaves the .MID as it is" 0 $?
  contains "--help names $option" help "${option%% *} "
done
"$convert" --library lib --musicxml-backing --one-staff SONG.EX > out 2> err
check "--one-staff with --musicxml-backing" 1 "$(grep -c "<score-part " SONG.musicxml)"
"$convert" --melody 6 SONG.EX > out 2> err; check "--melody 6" 2 $?
contains "--melody 6" err "--melody needs a track from 2 to 5"
"$convert" --melody two SONG.EX > out 2> err; check "--melody two" 2 $?

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
