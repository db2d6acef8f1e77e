#!/usr/bin/env bash
# Installs the Debian packages on this machine as a user would, checks what they put in place,
# upgrades from the single package of 1.0.0, and removes them again:
#   tests/package/install_test.sh PACKAGE_DIR OLD_DEB BUILD_DIR [SCREENSHOT_DIR]
# PACKAGE_DIR holds torvin-convert_VERSION_ARCH.deb and torvin_VERSION_ARCH.deb as
# scripts/package.sh makes them; OLD_DEB is torvin_1.0.0_ARCH.deb, the single package that held
# every program before the split; BUILD_DIR a build of the same tree with the tests (its
# torvin-convert and its open dialog check src/app/open_dialog_type). With SCREENSHOT_DIR, the
# open dialog is saved there before (open-dialog-before.png) and after
# (open-dialog-after.png) the installation.
#
# In turn:
# 1. torvin-convert alone, then torvin: the programs, the demo song converted, manual pages, the
#    exchange file type, menu entries and metainfo, MIDI files' default program left alone;
# 2. torvin removed: torvin-convert stays and converts; then torvin-convert purged: nothing left;
# 3. the upgrade: torvin 1.0.0 installed, then both packages at once with apt-get: no file
#    conflict, every file of the new packages in place and owned by the right one, none of
#    1.0.0's left that the new ones do not hold, dpkg's database consistent; torvin-convert
#    alone over torvin 1.0.0 is refused by dpkg (its Breaks); then both purged.
# Needs root (apt-get, dpkg) and no display. Safe to run again: TORVIN's packages left by an
# earlier run are purged first. It installs and removes nothing but TORVIN's packages.
set -euo pipefail

if [[ $# -lt 3 ]]; then
  echo "usage: tests/package/install_test.sh PACKAGE_DIR OLD_DEB BUILD_DIR [SCREENSHOT_DIR]" >&2
  exit 2
fi
packages=$(realpath "$1")
old=$(realpath "$2")
build=$(realpath "$3")
shots=${4:+$(realpath -m "$4")}
cli=$(ls "$packages"/torvin-convert_*.deb)
desktop=$(ls "$packages"/torvin_*.deb)
dialog=$build/src/app/open_dialog_type
source=$(realpath "$(dirname "$0")/../..")
comment="Exchange file (sequencer memory dump)"
type=application/x-torvin-exchange
docdir=/usr/share/doc/torvin-convert
viewer=org.torvin.TorvinView.desktop

work=$(mktemp -d)
chmod 755 "$work" # apt reads the package files as its own user
# Whatever happens, TORVIN's packages do not stay on the machine.
trap 'dpkg --purge torvin torvin-convert >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/song" "$work/built" "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"

# Only the machine's own databases count, not a user's, and no display is needed.
export DEBIAN_FRONTEND=noninteractive QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS=/usr/local/share:/usr/share
export XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS=/etc/xdg
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION

failures=0
check_prefix="package test: "
# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
status() { dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null || true; }
installed() { [[ $(status "$1") == "install ok installed $2" ]]; }
absent() { # absent PACKAGE...: none is installed, nor unpacked, nor left with its configuration
  local package state
  for package in "$@"; do
    state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ -z $state || $state == not-installed ]] || { echo "  $package: $state" >&2; return 1; }
  done
}
quiet() { "$@" >/dev/null; }
purge() { # purge PACKAGE...: purges those of them that dpkg knows
  local package known=()
  for package in "$@"; do
    dpkg-query -W "$package" >/dev/null 2>&1 && known+=("$package")
  done
  [[ ${#known[@]} -eq 0 ]] || apt-get purge -y -q "${known[@]}" >/dev/null
}
apt_install() { # apt_install LOG DEB...: installs the files, output in LOG
  local log=$1
  shift
  (cd "$work" && apt-get install -y -q --no-install-recommends "$@") >"$log" 2>&1 ||
    { cat "$log" >&2; return 1; }
}
all_in_place() { # all_in_place PACKAGE: every path dpkg lists for PACKAGE is there
  local path missing=0
  while IFS= read -r path; do
    [[ -e $path || -L $path ]] || { echo "  missing: $path" >&2; missing=$((missing + 1)); }
  done < <(dpkg -L "$1")
  [[ $missing -eq 0 ]]
}
nothing_left() { # nothing_left LIST: no path of LIST (dpkg -L of purged packages) is there
  local path left=0
  while IFS= read -r path; do
    # Directories shared with other packages (/usr/bin, /usr/share/...) stay; what is only
    # ours goes.
    if [[ -d $path && ! -L $path ]]; then
      [[ $path == *torvin* ]] || continue
    fi
    if [[ -e $path || -L $path ]]; then
      echo "  left after removal: $path" >&2
      left=$((left + 1))
    fi
  done <"$1"
  [[ $left -eq 0 ]]
}

if [[ $(id -u) -ne 0 ]]; then
  echo "package test: needs root (apt-get install and remove)" >&2
  exit 1
fi
# An image that leaves out documentation would drop the manual pages and the demo song.
if grep -Eqs '^path-exclude.*/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg.d/*; then
  echo "package test: dpkg here leaves out /usr/share/man or /usr/share/doc (see /etc/dpkg/dpkg.cfg.d)" >&2
  exit 1
fi
if ! absent torvin torvin-convert 2>/dev/null; then
  echo "package test: removing TORVIN's packages of an earlier run"
  purge torvin torvin-convert
fi
version=$(dpkg-deb --field "$cli" Version)
old_version=$(dpkg-deb --field "$old" Version)
cp "$cli" "$desktop" "$old" "$work/"
cli=./$(basename "$cli")
desktop=./$(basename "$desktop")
old=./$(basename "$old")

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
midi_default=$(xdg-mime query default audio/midi)
echo "package test: the default program for MIDI files before installing: ${midi_default:-none}"

echo "== 1. apt-get install $cli, then $desktop"
check "torvin-convert installed alone" apt_install "$work/install-cli.log" "$cli"
check "torvin-convert $version installed" installed torvin-convert "$version"
check "torvin not pulled in" absent torvin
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

check "torvin installed" apt_install "$work/install-desktop.log" "$desktop"
check "torvin $version installed" installed torvin "$version"
dpkg -L torvin-convert torvin >"$work/owned.list"
echo "package test: $(wc -l <"$work/owned.list") paths in the packages"
for page in torvin torvin-view; do
  check "man -w $page" equals "$(man -w "$page")" "/usr/share/man/man1/$page.1.gz"
done
check "xdg-mime: SONG.EX" equals "$(xdg-mime query filetype "$work/files/SONG.EX")" "$type"
check "xdg-mime: SONG.EX renamed song.dat" \
  equals "$(xdg-mime query filetype "$work/files/song.dat")" "$type"
check "xdg-mime: a text file x.ex" differs "$(xdg-mime query filetype "$work/files/x.ex")" "$type"
check "desktop entries valid" desktop-file-validate /usr/share/applications/org.torvin.*.desktop
for info in /usr/share/metainfo/org.torvin.*.metainfo.xml; do
  check "metainfo valid: $(basename "$info")" appstreamcli validate --no-net --no-color "$info"
done
check "menu knows torvin opens exchange files" \
  grep -q "^$type=.*org.torvin.Torvin.desktop" /usr/share/applications/mimeinfo.cache
check "GIO: the viewer is among the programs for MIDI files" grep -q "^[[:space:]]*$viewer$" \
  <<<"$(gio mime audio/midi 2>&1 | sed -n '/^Registered/,/^Recommended/p')"
if [[ -n $midi_default ]]; then
  check "xdg-mime: MIDI files' default program stays $midi_default" \
    equals "$(xdg-mime query default audio/midi)" "$midi_default"
  check "GIO: MIDI files' default program stays $midi_default" \
    grep -q "^Default application for .audio/midi.: $midi_default$" <<<"$(gio mime audio/midi 2>&1)"
else
  echo "package test: no program for MIDI files but the viewer here; their default is not checked"
fi

after_args=("$work/files" SONG.EX "$comment")
[[ -n $shots ]] && after_args+=(--screenshot "$shots/open-dialog-after.png")
check "the open dialog's type for SONG.EX is the exchange file's comment" \
  "$dialog" "${after_args[@]}"
check "the open dialog's type for a text file x.ex is not" \
  differs "$("$dialog" "$work/files" x.ex 2>/dev/null)" "$comment"

echo "== 2. apt-get remove torvin, then apt-get purge torvin-convert"
dpkg -L torvin >"$work/desktop.list"
apt-get remove -y -q torvin >/dev/null
check "torvin removed" absent torvin
check "torvin-convert stays" installed torvin-convert "$version"
check "torvin-convert still converts" quiet \
  torvin-convert --output-dir "$work/song" --library "$docdir/demo" "$docdir/demo/DEMO.EX"
check "nothing of torvin left" nothing_left "$work/desktop.list"
check "MIME database forgot the exchange file type" \
  differs "$(xdg-mime query filetype "$work/files/song.dat")" "$type"
purge torvin torvin-convert
check "both purged" absent torvin torvin-convert
check "nothing of the packages left" nothing_left "$work/owned.list"

echo "== 3. upgrade: apt-get install $old, then $cli $desktop"
check "torvin $old_version installed" apt_install "$work/install-old.log" "$old"
check "torvin is $old_version" installed torvin "$old_version"
dpkg -L torvin >"$work/old.list"
check "torvin $old_version holds torvin-convert" grep -qx /usr/bin/torvin-convert "$work/old.list"
# torvin-convert alone cannot go in beside the old torvin: it would break it.
(cd "$work" && dpkg -i "$cli") >"$work/dpkg-alone.log" 2>&1 && alone=0 || alone=$?
check "dpkg refuses torvin-convert alone over torvin $old_version" \
  bash -c "[[ $alone -ne 0 ]] && grep -q 'breaks torvin' '$work/dpkg-alone.log'"
check "torvin $old_version untouched by the refusal" installed torvin "$old_version"
check "the pair installed over torvin $old_version" \
  apt_install "$work/upgrade.log" "$cli" "$desktop"
sed 's/^/  | /' "$work/upgrade.log" | grep -E "Unpacking|Setting up|Replac|overwrit" || true
check "no file conflict reported" bash -c "! grep -Eqi 'trying to overwrite|conflict' '$work/upgrade.log'"
check "torvin-convert $version installed" installed torvin-convert "$version"
check "torvin upgraded to $version" installed torvin "$version"
check "dpkg --audit finds nothing" equals "$(dpkg --audit 2>&1)" ""
check "apt-get check" apt-get check -qq
check "every file of torvin-convert in place" all_in_place torvin-convert
check "every file of torvin in place" all_in_place torvin
check "/usr/bin/torvin-convert owned by torvin-convert" \
  equals "$(dpkg -S /usr/bin/torvin-convert | cut -d: -f1)" torvin-convert
check "torvin-convert(1) owned by torvin-convert" \
  equals "$(dpkg -S /usr/share/man/man1/torvin-convert.1.gz | cut -d: -f1)" torvin-convert
check "/usr/bin/torvin-view owned by torvin" \
  equals "$(dpkg -S /usr/bin/torvin-view | cut -d: -f1)" torvin
{ dpkg -L torvin-convert torvin 2>/dev/null || true; } | sort -u >"$work/new.list"
sort -u "$work/old.list" | comm -23 - "$work/new.list" >"$work/dropped.list"
echo "package test: $(wc -l <"$work/dropped.list") paths of torvin $old_version that the new packages do not hold"
check "none of them left" nothing_left "$work/dropped.list"
check "torvin-convert --version after the upgrade" \
  equals "$(torvin-convert --version)" "torvin-convert $version"
check "the viewer's entry still among MIDI files' programs" grep -q "^[[:space:]]*$viewer$" \
  <<<"$(gio mime audio/midi 2>&1 | sed -n '/^Registered/,/^Recommended/p')"
if [[ -n $midi_default ]]; then
  check "MIDI files' default program still $midi_default" \
    equals "$(xdg-mime query default audio/midi)" "$midi_default"
fi
purge torvin torvin-convert
check "both purged after the upgrade" absent torvin torvin-convert
cat "$work/old.list" "$work/new.list" >"$work/all.list"
check "nothing of either version left" nothing_left "$work/all.list"

if [[ $failures -ne 0 ]]; then
  echo "package test: $failures checks failed" >&2
  exit 1
fi
echo "package test: all checks passed"
