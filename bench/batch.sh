#!/usr/bin/env bash
# Converts a batch of generated songs (tools/make_songs, each in its directory with its pattern
# library) three ways and prints songs per second for each: one torvin-convert call with
# -j JOBS, one call with -j 1, and xargs -P JOBS of one call per song. Best of RUNS runs each;
# the outputs are removed before every run.
#   bench/batch.sh BUILD_DIR [SONGS] [JOBS] [RUNS]
# JOBS defaults to the number of cores (nproc). Build in Release for figures.
set -euo pipefail
build=$(realpath "$1")
songs=${2:-1000}
jobs=${3:-$(nproc)}
runs=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/make_songs" "$work/songs" "$songs" 1 > /dev/null
(cd "$work" && find songs -name '*.EX' | sort > list)
count=$(wc -l < "$work/list")

# Best wall time of RUNS runs of a shell command run in the work directory, in seconds.
best_time() {
  /usr/bin/python3 - "$runs" "$work" "$1" <<'PY'
import glob, os, subprocess, sys, time
runs, work, command = int(sys.argv[1]), sys.argv[2], sys.argv[3]
best = None
for _ in range(runs):
    for path in glob.glob(os.path.join(work, "songs", "*", "*.MID")) + \
            glob.glob(os.path.join(work, "songs", "*", "*.SLG")):
        os.remove(path)
    start = time.perf_counter()
    subprocess.run(command, shell=True, cwd=work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"{best:.4f}")
PY
}

convert="$build/torvin-convert"
report() { # label, seconds
  /usr/bin/python3 -c "import sys; c, s = int(sys.argv[1]), float(sys.argv[2]); \
print(f'{sys.argv[3]:<34} {s:8.3f} s  {c / s:8.0f} songs/s')" "$count" "$2" "$1"
}
echo "$count songs, $jobs jobs, best of $runs runs"
report "torvin-convert -j $jobs" "$(best_time "xargs -a list $convert -j $jobs")"
report "torvin-convert -j 1" "$(best_time "xargs -a list $convert -j 1")"
report "xargs -P $jobs -n 1 torvin-convert" "$(best_time "xargs -a list -P $jobs -n 1 $convert")"
