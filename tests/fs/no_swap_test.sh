#!/usr/bin/env bash
# The demo song converted on mounts that can neither swap names (rename with flags) nor make
# hard links, where the outputs are put in place by plain renames (docs/files.md): the project's
# own no_swap_fs over a folder, and a FAT image through fusefat. On each mount: a conversion with
# no outputs there, one replacing old outputs, one after a crash between the renames, one with a
# lead sheet, one refused (a directory at DEMO.SLG) and one after it. Each must give the bytes
# of a conversion in a plain folder and leave nothing else behind.
#   no_swap_test.sh TORVIN_CONVERT NO_SWAP_FS DEMO_DIR WORK_DIR
# Exits 77 (skipped) only when /dev/fuse is missing or this machine does not permit the mount.
set -euo pipefail
convert=$(realpath "$1") no_swap_fs=$(realpath "$2") demo=$(realpath "$3") work=$4

if [[ ! -c /dev/fuse ]]; then
  echo "no_swap_test: skipped: /dev/fuse is missing"
  exit 77
fi
for tool in fusermount3 mountpoint; do
  command -v "$tool" >/dev/null || { echo "no_swap_test: $tool is not installed"; exit 1; }
done

mkdir -p "$work"
work=$(realpath "$work")
# Mounts left by a run that was killed.
for point in "$work"/own "$work"/fat; do
  if mountpoint -q "$point"; then fusermount3 -u "$point"; fi
done
rm -rf "$work"
mkdir -p "$work"

mounts=()
pids=()
# A file system that hangs is unmounted lazily and ended.
cleanup() {
  for point in "${mounts[@]}"; do
    if mountpoint -q "$point"; then fusermount3 -u "$point" || fusermount3 -u -z "$point" || true; fi
  done
  for pid in "${pids[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start_mount POINT LOG COMMAND...: the file system's command in the foreground, run in the
# background until POINT is mounted; its id in fs_pid.
start_mount() {
  local point=$1 log=$2
  shift 2
  mkdir -p "$point"
  "$@" >"$log" 2>&1 &
  fs_pid=$!
  pids+=("$fs_pid")
  mounts+=("$point")
  for _ in $(seq 100); do
    mountpoint -q "$point" && return 0
    if ! kill -0 "$fs_pid" 2>/dev/null; then
      if grep -q -i -e 'permission denied' -e 'operation not permitted' "$log"; then
        echo "no_swap_test: skipped: mounting is not permitted here:"
        head -5 "$log"
        exit 77
      fi
      echo "no_swap_test: $1 did not mount:"
      head -20 "$log"
      exit 1
    fi
    sleep 0.1
  done
  echo "no_swap_test: $point not mounted after 10 s"
  exit 1
}

stop_mount() {
  fusermount3 -u "$1"
  wait "$2"
}

# A conversion on a mount, bounded: a file system that hangs fails the test instead of stalling it.
run_convert() {
  timeout -k 5 60 "$convert" "$@"
}

# put FILE TEXT: FILE made anew with TEXT (fusefat does not truncate a file opened with O_TRUNC).
put() {
  rm -f "$1"
  printf '%s' "$2" >"$1"
}

# The references: the demo converted in a plain folder, without and with a lead sheet.
for options in plain musicxml; do
  mkdir "$work/ref-$options"
  cp "$demo"/* "$work/ref-$options/"
  flags=()
  [[ $options == musicxml ]] && flags=(--musicxml)
  (cd "$work/ref-$options" && "$convert" "${flags[@]}" DEMO.EX >"../ref-$options.out" 2>&1)
done
# The names in a folder, one a line, sorted.
entries() {
  (cd "$1" && ls -A | sort)
}
demo_files=$(entries "$demo")

# converts DIR WHAT REFERENCE [OPTIONS]: converts DEMO.EX in DIR; exit 0, the console lines and
# outputs of the reference, and nothing in DIR but the demo's files and the outputs.
converts() {
  local dir=$1 what=$2 ref=$work/ref-$3
  shift 3
  local status=0
  (cd "$dir" && run_convert "$@" DEMO.EX >"$work/run.out" 2>&1) || status=$?
  runs=$((runs + 1))
  if [[ $status -ne 0 ]]; then
    fail "$what: exit $status: $(tail -1 "$work/run.out")"
    return
  fi
  cmp -s "$work/run.out" "$ref.out" || fail "$what: console lines differ from the plain folder's"
  local outputs=(DEMO.MID DEMO.SLG)
  [[ $# -gt 0 ]] && outputs+=(DEMO.musicxml)
  for output in "${outputs[@]}"; do
    cmp -s "$dir/$output" "$ref/$output" || fail "$what: $output differs from the plain folder's"
  done
  local expected
  expected=$(printf '%s\n' $demo_files "${outputs[@]}" | sort)
  [[ $(entries "$dir") == "$expected" ]] ||
    fail "$what: left in the folder: $(entries "$dir" | tr '\n' ' ')"
}

# The conversions on one mount, at DIR; LABEL names it in messages.
convert_on() {
  local dir=$1 label=$2
  runs=0
  cp "$demo"/* "$dir/"
  [[ $(entries "$dir") == "$demo_files" ]] ||
    fail "$label: the demo's names read back as $(entries "$dir" | tr '\n' ' ')"
  # What the conversions meet there: no hard links, and flock locks that work.
  if ln "$dir/DEMO.EX" "$dir/link" 2>/dev/null; then
    fail "$label: makes hard links"
    rm -f "$dir/link"
  fi
  flock "$dir/DEMO.EX" true || fail "$label: flock failed"

  converts "$dir" "$label, no outputs there" plain

  put "$dir/DEMO.MID" oldm
  put "$dir/DEMO.SLG" olds
  converts "$dir" "$label, replacing old outputs" plain

  # What a conversion killed between moving the old DEMO.MID aside and renaming the new one in
  # leaves: no DEMO.MID, the old one and the new one under temporary names, and the lock of
  # DEMO with the dead holder's process number in it.
  rm "$dir/DEMO.MID"
  put "$dir/DEMO.\$LK" 4242
  put "$dir/DEMO.\$MI-Ab3dEf7h-old" oldm
  cp "$work/ref-plain/DEMO.MID" "$dir/DEMO.\$MI-Ab3dEf7h"
  cp "$work/ref-plain/DEMO.SLG" "$dir/DEMO.\$SL-Zz9Yx8Wv"
  put "$dir/DEMO.SLG" olds
  converts "$dir" "$label, after a crash between the renames" plain

  put "$dir/DEMO.MID" oldm
  put "$dir/DEMO.SLG" olds
  converts "$dir" "$label, with a lead sheet" musicxml --musicxml
  rm -f "$dir/DEMO.musicxml"

  # A directory at DEMO.SLG: refused once the new DEMO.MID is in place, which goes back.
  put "$dir/DEMO.MID" oldm
  rm "$dir/DEMO.SLG"
  mkdir "$dir/DEMO.SLG"
  local status=0
  (cd "$dir" && run_convert DEMO.EX >"$work/run.out" 2>&1) || status=$?
  runs=$((runs + 1))
  [[ $status -eq 1 ]] || fail "$label, directory at DEMO.SLG: exit $status, not 1"
  grep -qx 'Error: replacing DEMO.SLG failed: it is a directory' "$work/run.out" ||
    fail "$label, directory at DEMO.SLG: no error line: $(tail -2 "$work/run.out" | tr '\n' ' ')"
  [[ $(cat "$dir/DEMO.MID") == oldm ]] || fail "$label, directory at DEMO.SLG: DEMO.MID changed"
  [[ -d $dir/DEMO.SLG ]] || fail "$label, directory at DEMO.SLG: the directory went"
  [[ $(entries "$dir") == $(printf '%s\n' $demo_files DEMO.MID DEMO.SLG | sort) ]] ||
    fail "$label, directory at DEMO.SLG: left: $(entries "$dir" | tr '\n' ' ')"
  rmdir "$dir/DEMO.SLG"
  converts "$dir" "$label, after the refusal" plain

  echo "no_swap_test: $label: $runs conversions"
  total=$((total + runs))
}

total=0

# The project's own file system over a folder.
mkdir "$work/backing"
start_mount "$work/own" "$work/own.log" "$no_swap_fs" "$work/backing" "$work/own" -f
own_pid=$fs_pid
convert_on "$work/own" "no_swap_fs"
stop_mount "$work/own" "$own_pid"
refused=$(grep -o 'refused [0-9]* renames with flags and [0-9]* links' "$work/own.log" || true)
echo "no_swap_test: no_swap_fs $refused"
[[ $refused =~ ^refused\ [1-9][0-9]*\ renames\ with\ flags\ and\ [1-9][0-9]*\ links$ ]] ||
  fail "no_swap_fs did not refuse renames with flags and links: ${refused:-no count}"

# A FAT image through fusefat (its write support is marked experimental: -o rw+).
if command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null; then
  truncate -s 32M "$work/fat.img"
  mkfs.vfat "$work/fat.img" >/dev/null
  start_mount "$work/fat" "$work/fat.log" fusefat -f -o rw+ "$work/fat.img" "$work/fat"
  fat_pid=$fs_pid
  convert_on "$work/fat" "fusefat (FAT image)"
  stop_mount "$work/fat" "$fat_pid"
  if command -v fsck.vfat >/dev/null; then
    fsck.vfat -n "$work/fat.img" >"$work/fsck.log" 2>&1 || fail "the FAT image is damaged: $(tail -3 "$work/fsck.log")"
  fi
else
  echo "no_swap_test: fusefat or mkfs.vfat not installed (Debian fusefat, dosfstools): no FAT image"
fi

echo "no_swap_test: $total conversions, $failures failures"
[[ $failures -eq 0 ]]
