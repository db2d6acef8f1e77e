#!/usr/bin/env bash
# Installs what building, testing and running TORVIN needs, from Debian's packages.
# Safe to run again: packages already there are left as they are.
set -euo pipefail

packages=(
  g++ cmake ninja-build make
  qt6-base-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  xvfb xauth fonts-dejavu-core imagemagick
  python3 python3-mido midicsv timidity timgm6mb-soundfont sox
  mma hyperfine valgrind
  zlib1g-dev libzip-dev pkg-config libxml2-utils musescore3 unzip
  libfluidsynth-dev libsndfile1-dev fluid-soundfont-gm libebur128-dev libsdl2-dev fluidsynth flac
  dpkg-dev file lintian desktop-file-utils appstream shared-mime-info xdg-utils
  libfile-mimeinfo-perl man-db librsvg2-bin python3-debian libglib2.0-bin binutils
  libfuse3-dev fuse3 fusefat dosfstools
  emscripten chromium poppler-utils firefox-esr
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
