#!/usr/bin/env bash
# What `cmake --install` puts in place, checked without installing on the machine:
#   tests/package/installed_files_test.sh BUILD_DIR WORK_DIR
# Installs BUILD_DIR into WORK_DIR/dest, then: every desktop entry passes desktop-file-validate,
# every metainfo file passes appstreamcli validate --no-net, the manual pages format without a
# warning, the copyright file is machine-readable and covers what the source ships
# (check_copyright.py), every link of the installed README leads to an installed page or
# picture, and a MIME database made of Debian's types and the installed exchange file type tells
# exchange files by their content: the demo song as SONG.EX and renamed
# song.dat is an exchange file, a text file x.ex is not; the open dialog shows SONG.EX with the
# exchange file's comment. With a MIDI player's menu entry beside the installed ones, the
# desktop's lookups (xdg-mime, GIO) keep the player as the default for MIDI files and list the
# viewer as another program that opens them.
set -euo pipefail

build=$(realpath "$1")
work=$(realpath -m "$2")
source=$(realpath "$(dirname "$0")/../..")
type=application/x-torvin-exchange
comment="Exchange file (sequencer memory dump)"

rm -rf "$work"
mkdir -p "$work/files" "$work/home" "$work/config" "$work/runtime" "$work/db/mime/packages" \
  "$work/db/applications"
chmod 700 "$work/runtime"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
share=$work/dest/usr/share
convert_doc=$share/doc/torvin-convert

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
# The viewer's entry and page are installed only with the viewer; they are checked from the
# source too.
check "desktop-file-validate org.torvin.TorvinView.desktop" \
  desktop-file-validate "$source/data/org.torvin.TorvinView.desktop"
check "manual page torvin-view.1" man_clean "$source/data/man/torvin-view.1.in"
for info in "$share"/metainfo/*.metainfo.xml; do
  check "appstreamcli validate $(basename "$info")" \
    appstreamcli validate --no-net --no-color "$info"
done
for page in "$share"/man/man1/*.1.gz; do
  check "manual page $(basename "$page")" man_clean "$page"
done
for doc in "$convert_doc" "$share/doc/torvin"; do
  [[ -d $doc || $doc == "$convert_doc" ]] || continue
  check "copyright and changelog in $(basename "$doc")'s documentation" \
    test -f "$doc/copyright" -a -f "$doc/changelog.gz"
done
web=()
[[ -d $source/build/web/vendor ]] && web=("$source/build/web")
check "copyright file machine-readable and complete" \
  /usr/bin/python3 "$source/tests/package/check_copyright.py" "$source/data/copyright" "$source" \
  "${web[@]}"
check "demo song in the documentation" cmp "$convert_doc/demo/DEMO.EX" "$source/demo/DEMO.EX"
check "the README's links lead to the installed pages and pictures" \
  /usr/bin/python3 "$source/tests/docs/check_docs.py" "$convert_doc" README.md
for size in 16 48 256; do
  check "${size}x$size icon" equals \
    "$(file -b "$share/icons/hicolor/${size}x$size/apps/torvin.png" | cut -d, -f1-2)" \
    "PNG image data, $size x $size"
done

# A database of Debian's types and ours alone, as the package's trigger would build it.
cp /usr/share/mime/packages/freedesktop.org.xml "$share/mime/packages/torvin.xml" \
  "$work/db/mime/packages/"
update-mime-database "$work/db/mime"
export XDG_DATA_DIRS="$work/db" XDG_DATA_HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export XDG_CONFIG_DIRS="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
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

# MIDI files: the menu entries as installed, beside a player whose entry names audio/midi and
# whose file name sorts after the viewer's, as Debian's timidity.desktop does; the menu's MIME
# cache made as the package's trigger makes it.
viewer=org.torvin.TorvinView.desktop
if [[ -f $share/applications/$viewer ]]; then
  cp "$share"/applications/*.desktop "$work/db/applications/"
  printf '%s\n' "[Desktop Entry]" Type=Application Name=Player "Exec=true %F" \
    "MimeType=audio/midi;" >"$work/db/applications/x-player.desktop"
  update-desktop-database "$work/db/applications"
  check "xdg-mime: the player stays the default for MIDI files" \
    equals "$(xdg-mime query default audio/midi)" x-player.desktop
  # GIO offers only programs it finds in PATH.
  gio=$(PATH="$work/dest/usr/bin:$PATH" gio mime audio/midi 2>&1)
  check "GIO: the player stays the default for MIDI files" \
    grep -q "^Default application for .audio/midi.: x-player.desktop$" <<<"$gio"
  check "GIO: the viewer is among the programs for MIDI files" \
    grep -q "^[[:space:]]*$viewer$" <<<"$(sed -n '/^Registered/,/^Recommended/p' <<<"$gio")"
  check "the menu's MIME cache lists the viewer for exchange files" \
    grep -q "^$type=.*$viewer" "$work/db/applications/mimeinfo.cache"
  check "no default or preference set by the package" \
    bash -c '! ls "$1"/applications | grep -q "mimeapps.list\|defaults.list" &&
      ! grep -q "^InitialPreference" "$1"/applications/*.desktop' _ "$share"
fi

[[ $failures -eq 0 ]] || { echo "$failures checks failed" >&2; exit 1; }
