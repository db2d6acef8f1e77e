#!/usr/bin/env bash
# What `cmake --install` puts in place, checked without installing on the machine:
#   tests/package/installed_files_test.sh BUILD_DIR WORK_DIR
# Installs BUILD_DIR into WORK_DIR/dest, then: every desktop entry passes desktop-file-validate,
# the metainfo passes appstreamcli validate --no-net, the manual pages format without a warning,
# and a MIME database made of Debian's types and the installed exchange file type tells
# exchange files by their content: the demo song as SONG.EX and renamed song.dat is an exchange
# file, a text file x.ex is not; the open dialog shows SONG.EX with the exchange file's comment.
set -euo pipefail

build=$(realpath "$1")
work=$(realpath -m "$2")
source=$(realpath "$(dirname "$0")/../..")
type=application/x-torvin-exchange
comment="Exchange file (sequencer memory dump)"

rm -rf "$work"
mkdir -p "$work/files" "$work/home" "$work/runtime" "$work/db/mime/packages"
chmod 700 "$work/runtime"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
share=$work/dest/usr/share

failures=0
# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
man_clean() { # formats the page with every warning on; true when man says nothing
  local out
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
  [[ -z $out ]] || { echo "$out" >&2; return 1; }
}

for entry in "$share"/applications/*.desktop; do
  check "desktop-file-validate $(basename "$entry")" desktop-file-validate "$entry"
done
# The viewer's entry and page are installed only with the viewer; they are checked from the source.
check "desktop-file-validate org.torvin.TorvinView.desktop" \
  desktop-file-validate "$source/data/org.torvin.TorvinView.desktop"
check "manual page torvin-view.1" man_clean "$source/data/man/torvin-view.1.in"
check "appstreamcli validate" appstreamcli validate --no-net --no-color \
  "$share/metainfo/org.torvin.Torvin.metainfo.xml"
for page in "$share"/man/man1/*.1.gz; do
  check "manual page $(basename "$page")" man_clean "$page"
done
check "copyright and changelog in the documentation" \
  test -f "$share/doc/torvin/copyright" -a -f "$share/doc/torvin/changelog.gz"
check "demo song in the documentation" cmp "$share/doc/torvin/demo/DEMO.EX" "$source/demo/DEMO.EX"
for size in 16 48 256; do
  check "${size}x$size icon" equals \
    "$(file -b "$share/icons/hicolor/${size}x$size/apps/torvin.png" | cut -d, -f1-2)" \
    "PNG image data, $size x $size"
done

# A database of Debian's types and ours alone, as the package's trigger would build it.
cp /usr/share/mime/packages/freedesktop.org.xml "$share/mime/packages/torvin.xml" \
  "$work/db/mime/packages/"
update-mime-database "$work/db/mime"
export XDG_DATA_DIRS="$work/db" XDG_DATA_HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=offscreen
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
cp "$source/demo/DEMO.EX" "$work/files/SONG.EX"
cp "$source/demo/DEMO.EX" "$work/files/song.dat"
# A text file with the exchange header's 0x51 ('Q') at offset 15, so that only the whole magic
# rule keeps it out.
printf 'defmodule Song.Quiet do\nend\n' >"$work/files/x.ex"
check "xdg-mime: SONG.EX" equals "$(xdg-mime query filetype "$work/files/SONG.EX")" "$type"
check "xdg-mime: song.dat" equals "$(xdg-mime query filetype "$work/files/song.dat")" "$type"
check "xdg-mime: text x.ex" differs "$(xdg-mime query filetype "$work/files/x.ex")" "$type"
check "open dialog: SONG.EX" equals \
  "$("$build/src/app/open_dialog_type" "$work/files" SONG.EX 2>/dev/null)" "$comment"
check "open dialog: text x.ex" differs \
  "$("$build/src/app/open_dialog_type" "$work/files" x.ex 2>/dev/null)" "$comment"

[[ $failures -eq 0 ]] || { echo "$failures checks failed" >&2; exit 1; }
