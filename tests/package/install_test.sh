#!/usr/bin/env bash
# Installs the Debian package on this machine as a user would, checks what it put in place, and
# removes it again:
#   tests/package/install_test.sh DEB BUILD_DIR [SCREENSHOT_DIR]
# DEB is the package scripts/package.sh made; BUILD_DIR a build of the same tree with the tests
# (its torvin-convert and its open dialog check src/app/open_dialog_type). With SCREENSHOT_DIR, the open dialog is saved there before
# (open-dialog-before.png) and after (open-dialog-after.png) the installation.
# Needs root (apt-get, dpkg) and no display. Safe to run again: a torvin package left by an
# earlier run is removed first.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: tests/package/install_test.sh DEB BUILD_DIR [SCREENSHOT_DIR]" >&2
  exit 2
fi
deb=$(realpath "$1")
build=$(realpath "$2")
dialog=$build/src/app/open_dialog_type
source=$(realpath "$(dirname "$0")/../..")
shots=${3:+$(realpath -m "$3")}
comment="Exchange file (sequencer memory dump)"
type=application/x-torvin-exchange
docdir=/usr/share/doc/torvin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/song" "$work/built" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"

# Only the machine's own databases count, not a user's, and no display is needed.
export DEBIAN_FRONTEND=noninteractive QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS=/usr/local/share:/usr/share
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION

failures=0
check_prefix="package test: "
# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
installed() { dpkg-query -W -f='${Status}' torvin 2>/dev/null | grep -q "install ok installed"; }

if [[ $(id -u) -ne 0 ]]; then
  echo "package test: needs root (apt-get install and remove)" >&2
  exit 1
fi
# An image that leaves out documentation would drop the manual pages and the demo song.
if grep -Eqs '^path-exclude.*/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg.d/*; then
  echo "package test: dpkg here leaves out /usr/share/man or /usr/share/doc (see /etc/dpkg/dpkg.cfg.d)" >&2
  exit 1
fi
if installed; then
  echo "package test: removing the torvin package of an earlier run"
  apt-get purge -y -q torvin >/dev/null
fi

# The demo song under its own name, renamed, and a text file that only has the extension.
cp "$source/demo/DEMO.EX" "$work/files/SONG.EX"
cp "$work/files/SONG.EX" "$work/files/song.dat"
# A text file with the exchange header's 0x51 ('Q') at offset 15, so that only the whole magic
# rule keeps it out.
printf 'defmodule Song.Quiet do\n  def name, do: "not an exchange file"\nend\n' >"$work/files/x.ex"

before_args=("$work/files" SONG.EX)
[[ -n $shots ]] && mkdir -p "$shots" && before_args+=(--screenshot "$shots/open-dialog-before.png")
before=$("$dialog" "${before_args[@]}" 2>/dev/null)
echo "package test: the open dialog's type for SONG.EX before installing: $before"
check "no exchange file type before installing" differs "$before" "$comment"

echo "== apt-get install ./$(basename "$deb")"
(cd "$(dirname "$deb")" && apt-get install -y -q --no-install-recommends "./$(basename "$deb")")
check "package installed" installed
dpkg -L torvin >"$work/owned.list"
echo "package test: $(wc -l <"$work/owned.list") paths in the package"

version=$(dpkg-query -W -f='${Version}' torvin)
check "torvin-convert --version" equals "$(torvin-convert --version)" "torvin-convert $version"

# The installed demo song, converted in a temporary directory with the installed library, gives
# the same files as the build tree's converter gives for the demo song of the source.
cp "$docdir/demo/DEMO.EX" "$work/song/"
check "installed demo song converted" \
  torvin-convert --library "$docdir/demo" "$work/song/DEMO.EX"
cp "$source/demo/DEMO.EX" "$work/built/"
"$build/torvin-convert" --library "$source/demo" "$work/built/DEMO.EX" >/dev/null
check "DEMO.MID as from the build tree" cmp "$work/song/DEMO.MID" "$work/built/DEMO.MID"
check "DEMO.SLG as from the build tree" cmp "$work/song/DEMO.SLG" "$work/built/DEMO.SLG"

check "man -w torvin-convert" equals "$(man -w torvin-convert)" /usr/share/man/man1/torvin-convert.1.gz
check "man -w torvin" equals "$(man -w torvin)" /usr/share/man/man1/torvin.1.gz

check "xdg-mime: SONG.EX" equals "$(xdg-mime query filetype "$work/files/SONG.EX")" "$type"
check "xdg-mime: SONG.EX renamed song.dat" \
  equals "$(xdg-mime query filetype "$work/files/song.dat")" "$type"
check "xdg-mime: a text file x.ex" differs "$(xdg-mime query filetype "$work/files/x.ex")" "$type"

check "desktop entries valid" desktop-file-validate /usr/share/applications/org.torvin.*.desktop
check "metainfo valid" appstreamcli validate --no-net /usr/share/metainfo/org.torvin.Torvin.metainfo.xml
check "menu knows torvin opens exchange files" \
  grep -q "^$type=.*org.torvin.Torvin.desktop" /usr/share/applications/mimeinfo.cache

after_args=("$work/files" SONG.EX "$comment")
[[ -n $shots ]] && after_args+=(--screenshot "$shots/open-dialog-after.png")
check "the open dialog's type for SONG.EX is the exchange file's comment" \
  "$dialog" "${after_args[@]}"
check "the open dialog's type for a text file x.ex is not" \
  differs "$("$dialog" "$work/files" x.ex 2>/dev/null)" "$comment"

echo "== apt-get purge torvin"
apt-get purge -y -q torvin >/dev/null
check "package removed" bash -c "! dpkg-query -W -f='\${Status}' torvin 2>/dev/null | grep -q installed"
left=0
while IFS= read -r path; do
  # Directories shared with other packages (/usr/bin, /usr/share/...) stay; what is only ours goes.
  if [[ -d $path && ! -L $path ]]; then
    [[ $path == *torvin* ]] || continue
  fi
  if [[ -e $path || -L $path ]]; then
    echo "  left after removal: $path" >&2
    left=$((left + 1))
  fi
done <"$work/owned.list"
check "nothing of the package left" equals "$left" 0
check "MIME database forgot the exchange file type" \
  differs "$(xdg-mime query filetype "$work/files/song.dat")" "$type"

if [[ $failures -ne 0 ]]; then
  echo "package test: $failures checks failed" >&2
  exit 1
fi
echo "package test: all checks passed"
