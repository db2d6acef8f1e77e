#!/usr/bin/env bash
# Times, side by side in one run, torvin-convert on the dense 999-measure song (the whole
# process) and Debian's mma rendering a 999-bar chord chart with its 8Beat groove.
#   bench/vs_accompaniment_generator.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "$1")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/write_song" "$work/torvin" 999
{
  echo "Tempo 120"
  echo "Groove 8Beat"
  chords=(C Am F G7 Dm7 G7 Em7 A7)
  for ((bar = 1; bar <= 999; bar++)); do
    echo "$bar ${chords[bar % 8]}"
  done
} > "$work/chart.mma"

# Best wall time of RUNS runs of a command, in seconds, timed around the process alone.
best_time() {
  /usr/bin/python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"{best:.4f}")
PY
}

t=$(best_time "$build/torvin-convert" --library "$work/torvin" "$work/torvin/SONG.EX")
m=$(best_time mma -w -m 2000 -f "$work/chart.mid" "$work/chart.mma")
notes() { /usr/bin/python3 -c "import mido,sys; print(sum(1 for t in mido.MidiFile(sys.argv[1]).tracks for m in t if m.type=='note_on' and m.velocity))" "$1"; }
printf 'torvin-convert, 999 measures: best of %d  %.3f s  (%s notes, %s bytes)\n' "$runs" "$t" \
  "$(notes "$work/torvin/SONG.MID")" "$(stat -c %s "$work/torvin/SONG.MID")"
printf 'mma 8Beat, 999 bars:          best of %d  %.3f s  (%s notes, %s bytes)\n' "$runs" "$m" \
  "$(notes "$work/chart.mid")" "$(stat -c %s "$work/chart.mid")"
/usr/bin/python3 -c "import sys; print(f'ratio: {float(sys.argv[2]) / float(sys.argv[1]):.1f} times faster')" "$t" "$m"
