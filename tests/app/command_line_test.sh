#!/usr/bin/env bash
# A desktop program's command line as other programs have it: --help and -h print the usage on
# standard output and end with 0, --version and -v print "NAME VERSION" and end with 0, and an
# unknown option is refused on standard error with UNKNOWN_STATUS: 1 as Qt's programs do, 2 for
# torvin-view, whose --export ends as torvin-convert does (2 for bad usage).
#   tests/app/command_line_test.sh PROGRAM NAME [--no-display] [--unknown-status N]
# NAME is the name the program gives itself. With --no-display, --help and --version must
# answer with no display at all (the X11 platform, no DISPLAY); else under the offscreen one.
set -uo pipefail

program=$1
name=$2
shift 2
no_display=""
unknown_status=1
while [[ $# -gt 0 ]]; do
  case $1 in
  --no-display) no_display=--no-display ;;
  --unknown-status) unknown_status=$2; shift ;;
  esac
  shift
done
version=$(sed -n 's/^project(torvin VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

words() {
  if [[ ${3:-} == --no-display ]]; then
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$1"
  else
    QT_QPA_PLATFORM=offscreen "$program" "$1"
  fi
}

for option in --help -h; do
  out=$(words "$option" "" "$no_display") || fail "$option ended with $?"
  grep -q '^Usage: .*\[options\]' <<<"$out" || fail "$option: no usage line in: $out"
  grep -q -- '--version' <<<"$out" || fail "$option does not name --version"
  grep -q -- '--help' <<<"$out" || fail "$option does not name --help"
done
for option in --version -v; do
  out=$(words "$option" "" "$no_display") || fail "$option ended with $?"
  [[ $out == "$name $version" ]] || fail "$option said '$out', not '$name $version'"
done

err=$(QT_QPA_PLATFORM=offscreen "$program" --no-such-option 2>&1 >/dev/null)
status=$?
[[ $status == "$unknown_status" ]] || fail "an unknown option ended with $status, not $unknown_status"
[[ $err == *"Unknown option 'no-such-option'"* ]] || fail "an unknown option said: $err"

if ((failures > 0)); then
  exit 1
fi
echo "command line of $(basename "$program"): --help, -h, --version, -v and an unknown option as expected"
