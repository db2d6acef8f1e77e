#!/usr/bin/env bash
# The command line stopped by a signal at a spread of moments, writing into a closed pipe, run
# many times at once on one song, and on two songs into one output base.
#   safety_test.sh TORVIN_CONVERT MAKE_LONG_SONG WORK_DIR DEMO_DIR
set -euo pipefail
convert=$(realpath "$1")
make_song=$(realpath "$2")
work=$3
demo_dir=$(realpath "$4")
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$make_song" song >/dev/null
(cd song && "$convert" SONG.EX >/dev/null)
cp song/SONG.MID reference.MID
cp song/SONG.SLG reference.SLG
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Nothing but the song, its library and its outputs may be left.
check_entries() {
  local left
  left=$(cd song && ls -A | grep -v -e '^SONG\.EX$' -e '^SONG\.MID$' -e '^SONG\.SLG$' -e '\.\$LB$' || true)
  [[ -z $left ]] || fail "$1: left behind: $left"
}

stopped=0
finished=0
for signal in TERM INT HUP; do
  number=$(kill -l "$signal")
  for delay in 0.002 0.01 0.02 0.04 0.07 0.1 0.15 0.3; do
    printf 'oldm' >song/SONG.MID
    printf 'olds' >song/SONG.SLG
    # A signal that comes before the redirection below leaves no lines: not the last run's.
    rm -f out.txt
    status=0
    (cd song && exec "$convert" SONG.EX >../out.txt 2>&1) &
    pid=$!
    sleep "$delay"
    kill -s "$signal" "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    check_entries "SIG$signal after $delay s"
    if [[ $status -eq 0 ]]; then
      finished=$((finished + 1))
      cmp -s song/SONG.MID reference.MID || fail "SIG$signal after $delay s: exit 0 with another .MID"
      cmp -s song/SONG.SLG reference.SLG || fail "SIG$signal after $delay s: exit 0 with another .SLG"
    elif [[ $status -eq $((128 + number)) ]]; then
      stopped=$((stopped + 1))
      # Stopped before its first line or with the line that says so, the outputs as they were;
      # or the signal came while the finished outputs were put in place.
      last=$(tail -n 1 out.txt 2>/dev/null || true)
      if [[ $last == Complete! ]]; then
        cmp -s song/SONG.MID reference.MID && cmp -s song/SONG.SLG reference.SLG ||
          fail "SIG$signal after $delay s: complete, but not the pair of the run"
      else
        [[ -z $last || $last == "Error: converting SONG.EX failed: interrupted" ]] ||
          fail "SIG$signal after $delay s: last line $last"
        [[ $(cat song/SONG.MID) == oldm && $(cat song/SONG.SLG) == olds ]] ||
          fail "SIG$signal after $delay s: stopped but the outputs changed"
      fi
    else
      fail "SIG$signal after $delay s: exit status $status"
    fi
  done
done
echo "signals: $stopped stopped, $finished finished"
[[ $stopped -gt 0 ]] || fail "no conversion was stopped"

# A reader that goes away does not stop the conversion.
rm -f song/SONG.MID song/SONG.SLG
set +o pipefail
(cd song && "$convert" SONG.EX | head -n 1 >/dev/null; echo "${PIPESTATUS[0]}" >../pipe-status)
set -o pipefail
[[ $(cat pipe-status) -eq 0 ]] || fail "into a closed pipe: exit status $(cat pipe-status)"
cmp -s song/SONG.MID reference.MID || fail "into a closed pipe: another .MID"
cmp -s song/SONG.SLG reference.SLG || fail "into a closed pipe: another .SLG"
check_entries "closed pipe"

# Many at once: every one exits 0 and the pair is whole.
pids=()
for i in $(seq 1 8); do
  (cd song && exec "$convert" SONG.EX >/dev/null 2>&1) &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || fail "a simultaneous conversion exited $?"
done
cmp -s song/SONG.MID reference.MID || fail "simultaneous: another .MID"
cmp -s song/SONG.SLG reference.SLG || fail "simultaneous: another .SLG"
check_entries "simultaneous"

# Two different songs into one output base, 16 processes at once, three rounds: all exit 0, the
# pair left is one song's own pair, and nothing else is left (no temporary, no lock).
mkdir -p two/a two/b two/out
cp song/* two/a/
for f in "$demo_dir"/*; do
  case $f in
  *.EX) cp "$f" two/b/SONG.EX ;;
  *.MID | *.SLG) ;;
  *) cp "$f" two/b/ ;;
  esac
done
(cd two/a && "$convert" SONG.EX >/dev/null) && cp two/a/SONG.MID a.MID && cp two/a/SONG.SLG a.SLG
(cd two/b && "$convert" SONG.EX >/dev/null) && cp two/b/SONG.MID b.MID && cp two/b/SONG.SLG b.SLG
started=$(date +%s%N)
for round in 1 2 3; do
  pids=()
  for i in $(seq 1 16); do
    if ((i % 2)); then song=two/a/SONG.EX; else song=two/b/SONG.EX; fi
    "$convert" --output-dir two/out "$song" >/dev/null 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "one base, round $round: a conversion exited $?"
  done
  if cmp -s two/out/SONG.MID a.MID; then
    cmp -s two/out/SONG.SLG a.SLG || fail "one base, round $round: a's .MID beside another .SLG"
  elif cmp -s two/out/SONG.MID b.MID; then
    cmp -s two/out/SONG.SLG b.SLG || fail "one base, round $round: b's .MID beside another .SLG"
  else
    fail "one base, round $round: a .MID of neither song"
  fi
  left=$(cd two/out && ls -A | grep -v -e '^SONG\.MID$' -e '^SONG\.SLG$' || true)
  [[ -z $left ]] || fail "one base, round $round: left behind: $left"
done
took_ms=$((($(date +%s%N) - started) / 1000000))
echo "one base: 3 rounds of 16 processes in $took_ms ms"
((took_ms < 60000)) || fail "one base: 3 rounds took $took_ms ms"

if [[ $failures -ne 0 ]]; then
  echo "$failures failures"
  exit 1
fi
echo "command-line safety: all checks passed"
