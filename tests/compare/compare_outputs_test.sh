#!/usr/bin/env bash
# The comparison kit: tools/make_songs writes the same songs for the same seed, and
# scripts/compare_outputs.sh finds no difference between a converter and itself but reports
# each kind of difference a changed converter makes, without writing into the song directories.
#   compare_outputs_test.sh COMPARE_SCRIPT MAKE_SONGS MAKE_FIXTURES TORVIN_CONVERT DEMO_DIR WORK_DIR
set -uo pipefail
compare=$1 make_songs=$2 make_fixtures=$3 convert=$4 demo=$5 work=$6
failures=0 passed=0

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
tree_sums() { # the checksum of every file under the directory
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum)
}

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"

# The same seed gives the same bytes; another seed other songs.
"$make_songs" songs 40 7 >made; check "make_songs" 0 $?
contains "make_songs summary" made "40 songs in songs"
"$make_songs" again 40 7 >/dev/null
diff -r songs again >/dev/null; check "make_songs with the same seed" 0 $?
"$make_songs" other 40 8 >/dev/null
diff -r songs other >/dev/null; check "make_songs with another seed" 1 $?
"$make_songs" >/dev/null 2>&1; check "make_songs without arguments" 2 $?

mkdir fixtures demo
"$make_fixtures" fixtures >/dev/null
cp "$demo"/* demo/
before=$(tree_sums songs; tree_sums fixtures; tree_sums demo)

# A converter compared with itself.
"$compare" "$convert" "$convert" songs fixtures demo >out; check "same converter" 0 $?
songs=$(( $(find songs fixtures demo -name '*.EX' | wc -l) ))
contains "same converter" out "$songs compared, 0 differ"
same "lines of the same converter" 1 "$(wc -l <out)"

# Converters that change one thing each.
wrapper() { # name, commands run in the song's directory after the conversion
  cat >"$1" <<WRAPPER
#!/usr/bin/env bash
"$convert" "\$@" >stdout.txt
status=\$?
$2
cat stdout.txt
rm stdout.txt
exit \$status
WRAPPER
  chmod +x "$1"
}
wrapper bend-sign "for f in *.SLG; do [[ -e \$f ]] && sed -i 's/~/^/' \"\$f\"; done"
wrapper error-words "sed -i 's/^Error: \(.*\) failed: /Error: \1 went wrong: /' stdout.txt"
wrapper error-status "[[ \$status == 1 ]] && grep -q '^Error: ' stdout.txt && status=3"
wrapper leftover "touch LEFTOVER.TMP"
wrapper no-listing "rm -f *.SLG"
wrapper first-line "sed -i '1s/^./#/' stdout.txt"

"$compare" "$convert" ./bend-sign songs fixtures demo >out; check "bend sign" 1 $?
bends=$(find songs fixtures demo -name '*.EX' | while read -r ex; do
  d=$(mktemp -d)
  cp "$(dirname "$ex")"/* "$d" && rm -f "$d"/*.SLG "$d"/*.MID
  (cd "$d" && "$convert" --library . "$(basename "$ex")" >/dev/null 2>&1)
  grep -q '~' "$d/$(basename "${ex%.*}").SLG" 2>/dev/null && echo "$ex"
  rm -rf "$d"
done | wc -l)
[[ $bends -gt 0 ]]; check "songs with bends" 0 $?
contains "bend sign" out "$songs compared, $bends differ"
same "bend sign lines" "$bends" "$(grep -c '\.SLG differs (byte [0-9]*, line [0-9]*)$' out)"

"$compare" "$convert" ./error-words songs fixtures demo >out; check "error wording" 1 $?
errors=$(grep -c 'standard output differs' out)
[[ $errors -gt 0 ]]; check "error wording reported" 0 $?
contains "error wording" out "$songs compared, $errors differ"
"$compare" --errors-by-status "$convert" ./error-words songs fixtures demo >out
check "error wording by status" 0 $?
contains "error wording by status" out "$songs compared, 0 differ"

"$compare" --errors-by-status "$convert" ./error-status songs fixtures demo >out
check "error status" 1 $?
contains "error status" out "exit status 1, new 3"
contains "error status" out "$songs compared, $errors differ"

"$compare" "$convert" ./leftover songs >out; check "leftover" 1 $?
contains "leftover" out "songs/song-000/SONG.EX: LEFTOVER.TMP written by the new build only"
contains "leftover" out "40 compared, 40 differ"

"$compare" "$convert" ./no-listing demo >out; check "no listing" 1 $?
contains "no listing" out "demo/DEMO.EX: DEMO.SLG written by the old build only"
lacks "no listing" out "DEMO.MID"

"$compare" --jobs 1 "$convert" ./first-line demo >out; check "first line" 1 $?
contains "first line" out "demo/DEMO.EX: standard output differs (byte 1, line 1)"

# Bad usage.
"$compare" "$convert" "$convert" >out 2>&1; check "no directory" 2 $?
"$compare" "$convert" ./missing demo >out 2>&1; check "missing converter" 2 $?
"$compare" --frobnicate "$convert" "$convert" demo >out 2>&1; check "unknown option" 2 $?
mkdir empty
"$compare" "$convert" "$convert" empty >out 2>&1; check "no song" 2 $?
mkdir demo/scratch
TMPDIR="$work/demo/scratch" "$compare" "$convert" "$convert" demo >out 2>&1
check "scratch inside a song directory" 2 $?
same "scratch inside a song directory" "" "$(ls demo/scratch)"

# Nothing was written into the song directories, and no scratch directory was left.
same "song directories" "$before" "$(tree_sums songs; tree_sums fixtures; tree_sums demo)"
same "scratch directories" "" "$(ls tmp)"

echo "$passed checks passed, $failures failed"
[[ $failures -eq 0 ]]
