#!/usr/bin/env bash
# Converts every exchange file under the given directories with two builds of torvin-convert
# and reports every difference in what they leave behind: the .MID and .SLG files (and any
# other file of the song's directory), standard output, standard error and the exit status.
#
#   scripts/compare_outputs.sh [OPTIONS] OLD_CONVERT NEW_CONVERT DIR...
#
#   --errors-by-status  for runs that failed with the same exit status in both builds, compare
#                       standard output only up to the "Error: " line (for a build that words
#                       its error lines differently)
#   --jobs N            songs converted at once (default 6)
#   --keep              leave the scratch directory in place and say where it is
#
# DIR may be a directory of song directories written by tools/make_songs, the directory that
# tools/make_fixtures writes, or a copy of demo/. Each song is converted in a copy of its
# directory (its files, without any .MID or .SLG), so nothing is written into DIR. Both builds
# run in the same scratch path, one after the other, so that paths in their lines compare
# equal. Prints one line per difference and "N compared, M differ"; exits 1 when any differ,
# 2 for bad usage.
set -euo pipefail

usage() {
  sed -n '6,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

errors_by_status=0
jobs=6
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
  --errors-by-status) errors_by_status=1 ;;
  --jobs)
    [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || usage
    jobs="$2"
    shift
    ;;
  --keep) keep=1 ;;
  --help | -h) usage ;;
  --) shift; break ;;
  -*) echo "compare_outputs.sh: unknown option $1" >&2; usage ;;
  *) break ;;
  esac
  shift
done
[[ $# -ge 3 ]] || usage

absolute() {
  local path="$1"
  [[ "$path" == */* ]] || path="$(command -v "$path" || true)"
  [[ -n "$path" && -x "$path" && ! -d "$path" ]] || {
    echo "compare_outputs.sh: not an executable: $1" >&2
    exit 2
  }
  (cd "$(dirname "$path")" && echo "$PWD/$(basename "$path")")
}
old_convert="$(absolute "$1")"
new_convert="$(absolute "$2")"
shift 2
for dir in "$@"; do
  [[ -d "$dir" ]] || { echo "compare_outputs.sh: not a directory: $dir" >&2; exit 2; }
done

# The scratch directory, which must lie outside every DIR.
base="$(cd "${TMPDIR:-/tmp}" && pwd -P)"
for dir in "$@"; do
  case "$base/" in
  "$(cd "$dir" && pwd -P)"/*)
    echo "compare_outputs.sh: the scratch directory would lie inside $dir; set TMPDIR" >&2
    exit 2
    ;;
  esac
done
scratch="$(mktemp -d "$base/compare-outputs.XXXXXX")"
if [[ $keep -eq 0 ]]; then
  trap 'rm -rf "$scratch"' EXIT
fi

# The songs, in a stable order.
list="$scratch/songs"
for dir in "$@"; do
  find "$dir" -type f -iname '*.ex' -print
done | LC_ALL=C sort -u >"$list"
total="$(wc -l <"$list")"
if [[ "$total" -eq 0 ]]; then
  echo "compare_outputs.sh: no *.EX file under $*" >&2
  exit 2
fi

# The lines of a run's standard output before its first "Error: " line.
before_error() {
  sed -n '/^Error: /q;p' "$1"
}

# Where two files (old, new) first differ, as cmp says it.
first_difference() {
  local said
  said="$(cmp "$1" "$2" 2>&1)" || true
  case "$said" in
  *" differ: "*) echo "${said##* differ: }" ;;
  *"EOF on $1"*) echo "the old one is shorter" ;;
  *"EOF on $2"*) echo "the new one is shorter" ;;
  *) echo "$said" ;;
  esac
}

# compare_song INDEX SONG: converts the song with both builds, each run in $scratch/run/INDEX,
# keeps what they left in $scratch/old/INDEX and $scratch/new/INDEX and writes the differences
# to $scratch/report/INDEX.
compare_song() {
  local index="$1" song="$2" side convert status work
  work="$scratch/run/$index"
  for side in old new; do
    convert="$old_convert"
    [[ $side == new ]] && convert="$new_convert"
    mkdir "$work"
    find "$(dirname "$song")" -maxdepth 1 -type f ! -iname '*.mid' ! -iname '*.slg' \
      -exec cp -p -t "$work" {} +
    status=0
    (cd "$work" && exec timeout 120 "$convert" --library . "$(basename "$song")") \
      >"$scratch/$side/$index.stdout" 2>"$scratch/$side/$index.stderr" </dev/null || status=$?
    echo "$status" >"$scratch/$side/$index.status"
    mv "$work" "$scratch/$side/$index"
  done

  local old="$scratch/old/$index" new="$scratch/new/$index" old_status new_status
  read -r old_status <"$old.status"
  read -r new_status <"$new.status"
  {
    [[ "$old_status" == "$new_status" ]] || echo "$song: exit status $old_status, new $new_status"
    if [[ $errors_by_status -eq 1 && "$old_status" == "$new_status" && "$old_status" != 0 ]] &&
      grep -q '^Error: ' "$old.stdout" && grep -q '^Error: ' "$new.stdout"; then
      cmp -s <(before_error "$old.stdout") <(before_error "$new.stdout") ||
        echo "$song: standard output before the Error: line differs"
    elif ! cmp -s "$old.stdout" "$new.stdout"; then
      echo "$song: standard output differs ($(first_difference "$old.stdout" "$new.stdout"))"
    fi
    cmp -s "$old.stderr" "$new.stderr" ||
      echo "$song: standard error differs ($(first_difference "$old.stderr" "$new.stderr"))"
    # Every file the runs left in the song's directory: the outputs, and the inputs as well.
    if ! diff -rq "$old" "$new" >/dev/null 2>&1; then
      local name
      while IFS= read -r name; do
        if [[ ! -e "$old/$name" ]]; then
          echo "$song: $name written by the new build only"
        elif [[ ! -e "$new/$name" ]]; then
          echo "$song: $name written by the old build only"
        elif ! cmp -s "$old/$name" "$new/$name"; then
          echo "$song: $name differs ($(first_difference "$old/$name" "$new/$name"))"
        fi
      done < <({
        (cd "$old" && find . -type f -printf '%P\n')
        (cd "$new" && find . -type f -printf '%P\n')
      } | LC_ALL=C sort -u)
    fi
  } >"$scratch/report/$index"
}
export -f compare_song before_error first_difference
export scratch old_convert new_convert errors_by_status
mkdir "$scratch/run" "$scratch/old" "$scratch/new" "$scratch/report"

# Numbered list: INDEX SONG per line; xargs hands both to compare_song (the single quotes keep
# "$1" and "$2" for the shell that xargs starts).
awk '{ printf "%05d\t%s\n", NR, $0 }' "$list" >"$scratch/numbered"
start="$(date +%s.%N)"
# shellcheck disable=SC2016
tr '\t' '\n' <"$scratch/numbered" |
  xargs -d '\n' -n 2 -P "$jobs" bash -c 'set -euo pipefail; compare_song "$1" "$2"' compare_song ||
  {
    echo "compare_outputs.sh: a song could not be copied or compared (see above)" >&2
    exit 2
  }
finish="$(date +%s.%N)"

differ=0
while IFS=$'\t' read -r index song; do
  if [[ -s "$scratch/report/$index" ]]; then
    cat "$scratch/report/$index"
    differ=$((differ + 1))
  fi
done <"$scratch/numbered"

LC_ALL=C printf '%d compared, %d differ (%.1f s)\n' "$total" "$differ" \
  "$(echo "$finish - $start" | awk '{ print $1 - $3 }')"
[[ $keep -eq 1 ]] && echo "scratch directory: $scratch"
[[ $differ -eq 0 ]]
