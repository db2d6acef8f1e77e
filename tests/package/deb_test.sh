#!/usr/bin/env bash
# The Debian packages as built, checked without installing them:
#   tests/package/deb_test.sh PACKAGE_DIR
# PACKAGE_DIR holds torvin-convert_VERSION_ARCH.deb and torvin_VERSION_ARCH.deb, as
# scripts/package.sh makes them. Checks that
# - torvin-convert needs neither Qt nor FluidSynth: no Qt, FluidSynth or libsndfile among the
#   libraries its program links (objdump) or in its Depends (from dpkg-shlibdeps);
# - it takes its files over from the single package torvin before the split as Debian Policy
#   7.6.1 asks (Breaks and Replaces torvin << VERSION), and names torvin as its source;
# - torvin depends on torvin-convert of the same version and recommends a General MIDI sound
#   font;
# - no file is in both packages, each has the copyright file and the changelog (whose first
#   entry is this version) in its own documentation directory, every program has its manual
#   page in its package, and each description names the programs;
# - the packages set no default program for any type (no mimeapps.list or defaults.list, no
#   InitialPreference).
# Needs no root.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: tests/package/deb_test.sh PACKAGE_DIR" >&2
  exit 2
fi
dir=$(realpath "$1")
source=$(realpath "$(dirname "$0")/../..")
cli=$(ls "$dir"/torvin-convert_*.deb)
desktop=$(ls "$dir"/torvin_*.deb)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check_prefix="package files test: "
# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
field() { dpkg-deb --field "$1" "$2"; }
lacks() { ! grep -Eiq "$1" <<<"$2" || { echo "  \"$2\" has $1" >&2; return 1; }; }
names_all() { # names_all TEXT WORD...: every WORD is in TEXT as a word of its own
  local text=$1 word
  shift
  for word in "$@"; do
    grep -Eq "(^|[^[:alnum:]-])$word([^[:alnum:]-]|$)" <<<"$text" ||
      { echo "  does not name $word" >&2; return 1; }
  done
}

version=$(field "$cli" Version)
check "both packages of one version" equals "$(field "$desktop" Version)" "$version"
check "package names" equals "$(field "$cli" Package) $(field "$desktop" Package)" \
  "torvin-convert torvin"

dpkg-deb -x "$cli" "$work/cli"
dpkg-deb -x "$desktop" "$work/desktop"
needed=$(objdump -p "$work/cli/usr/bin/torvin-convert" | awk '$1 == "NEEDED" { print $2 }' |
  tr '\n' ' ')
echo "package files test: torvin-convert links $needed"
check "torvin-convert links neither Qt nor FluidSynth" lacks "qt|fluidsynth|sndfile" "$needed"
check "torvin-convert's Depends have neither Qt nor FluidSynth" \
  lacks "qt|fluidsynth|sndfile" "$(field "$cli" Depends)"
check "torvin-convert Breaks torvin before the split" \
  equals "$(field "$cli" Breaks)" "torvin (<< $version)"
check "torvin-convert Replaces torvin before the split" \
  equals "$(field "$cli" Replaces)" "torvin (<< $version)"
check "torvin-convert's source is torvin" equals "$(field "$cli" Source)" torvin
check "torvin depends on torvin-convert of its version" \
  grep -q "^torvin-convert (= $version)," <<<"$(field "$desktop" Depends)"
check "torvin recommends a General MIDI sound font" \
  equals "$(field "$desktop" Recommends)" "fluid-soundfont-gm | timgm6mb-soundfont"

(cd "$work/cli" && find . ! -type d | sort) >"$work/cli.list"
(cd "$work/desktop" && find . ! -type d | sort) >"$work/desktop.list"
check "no file in both packages" equals "$(comm -12 "$work/cli.list" "$work/desktop.list")" ""
for package in cli:torvin-convert desktop:torvin; do
  tree=$work/${package%%:*}
  name=${package#*:}
  check "$name: copyright file as in the source" \
    cmp "$tree/usr/share/doc/$name/copyright" "$source/data/copyright"
  check "$name: changelog's first entry is $version" equals \
    "$(zcat "$tree/usr/share/doc/$name/changelog.gz" | head -1)" \
    "torvin ($version) unstable; urgency=medium"
  for program in "$tree"/usr/bin/*; do
    check "$name: manual page of $(basename "$program")" \
      test -f "$tree/usr/share/man/man1/$(basename "$program").1.gz"
  done
  check "$name: no default program set" bash -c \
    '! find "$1" -name mimeapps.list -o -name "*-mimeapps.list" -o -name defaults.list |
       grep -q . && ! grep -rqs "^InitialPreference" "$1/usr/share/applications"' _ "$tree"
done
check "torvin-convert holds the command line alone" \
  equals "$(ls "$work/cli/usr/bin")" torvin-convert
check "torvin holds the desktop programs" equals "$(ls "$work/desktop/usr/bin" | tr '\n' ' ')" \
  "torvin torvin-view "
check "torvin-convert's description names every program" \
  names_all "$(field "$cli" Description)" torvin torvin-convert torvin-view
check "torvin's description names every program" \
  names_all "$(field "$desktop" Description)" torvin torvin-convert torvin-view

if [[ $failures -ne 0 ]]; then
  echo "package files test: $failures checks failed" >&2
  exit 1
fi
echo "package files test: all checks passed"
