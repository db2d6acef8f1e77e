#!/usr/bin/env bash
# Builds the web page into build/web/: the converter's core compiled to WebAssembly (emscripten,
# from Debian), the page's own files, the libraries it uses (npm, by the exact versions of
# web/package-lock.json) and a General MIDI sound font (Debian's timgm6mb-soundfont).
# build/web/ is a static folder that any web server serves as it is.
#
#   scripts/web.sh           installs what is missing, builds the page
#   scripts/web.sh --serve   the same, then serves build/web/ on 127.0.0.1 and prints the address
#                            (PORT from the environment, default 8080)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
serve=0
for arg in "$@"; do
  case $arg in
  --serve) serve=1 ;;
  *) echo "usage: scripts/web.sh [--serve]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

# The page's libraries, only when the lock file changed since the last install.
stamp=web/node_modules/.torvin-lock
if [[ ! -f $stamp ]] || ! cmp -s web/package-lock.json "$stamp"; then
  (cd web && npm ci --ignore-scripts --no-audit --no-fund)
  cp web/package-lock.json "$stamp"
fi

# The core: node finds Debian's acorn for emscripten's optimizer here.
export NODE_PATH=/usr/share/nodejs
if [[ ! -f build/web-core/build.ninja ]]; then
  emcmake cmake -S . -B build/web-core -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build/web-core --target torvin_web

out=build/web
rm -rf "$out"
mkdir -p "$out/core" "$out/src" "$out/vendor/fflate" "$out/vendor/js-synthesizer" \
  "$out/vendor/verovio" "$out/soundfont" "$out/licenses"
cp web/index.html web/style.css "$out/"
cp web/src/*.js "$out/src/"
cp data/torvin.svg "$out/"
cp build/web-core/src/web/torvin.mjs build/web-core/src/web/torvin.wasm "$out/core/"
modules=web/node_modules
cp "$modules/fflate/esm/browser.js" "$out/vendor/fflate/"
cp "$modules/fflate/LICENSE" "$out/licenses/fflate.txt"
cp "$modules/js-synthesizer/dist/js-synthesizer.min.js" "$modules/js-synthesizer/dist/js-synthesizer.worklet.min.js" \
  "$modules/js-synthesizer/externals/libfluidsynth-2.4.6.js" "$out/vendor/js-synthesizer/"
cp "$modules/js-synthesizer/LICENSE" "$out/licenses/js-synthesizer.txt"
cp "$modules/js-synthesizer/externals/LICENSE.fluidsynth.txt" "$out/licenses/fluidsynth.txt"
# The lead sheet engraver (src/sheet-worker.js): the module build, WebAssembly inside, and its
# toolkit interface.
cp "$modules/verovio/dist/verovio-module.mjs" "$modules/verovio/dist/verovio.mjs" "$out/vendor/verovio/"
# The package carries no licence file of its own: it is under the LGPL 3.0 or later.
cp /usr/share/common-licenses/LGPL-3 "$out/licenses/verovio.txt"
cp /usr/share/sounds/sf2/TimGM6mb.sf2 "$out/soundfont/"
cp /usr/share/doc/timgm6mb-soundfont/copyright "$out/licenses/timgm6mb-soundfont.txt"

# ---- Offline: the service worker goes beside index.html (its scope is the page's folder), with
# VERSION set to a hash of every other file of the build and of itself, so that a new build
# replaces the old cache; files.json lists what it keeps (web/src/sw.js says how): everything but
# the licence texts when it installs (the sound font too, so that the song plays offline), the
# licence texts once they are fetched.
rm "$out/src/sw.js"
version=$({
  (cd "$out" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs sha256sum)
  sha256sum web/src/sw.js
} | sha256sum | cut -c1-16)
json_list() {
  sed 's/.*/"&"/' | paste -sd, | sed 's/^/[/; s/$/]/'
}
{
  printf '{"version":"%s",\n"precache":' "$version"
  (cd "$out" && find . -type f ! -path './licenses/*' ! -name files.json -printf '%P\n') |
    LC_ALL=C sort | json_list
  printf ',\n"onUse":'
  (cd "$out" && find licenses -type f) | LC_ALL=C sort | json_list
  printf '}\n'
} >"$out/files.json"
sed "s/^const VERSION = \"development\";\$/const VERSION = \"$version\";/" web/src/sw.js >"$out/sw.js"
grep -q "^const VERSION = \"$version\";\$" "$out/sw.js"

echo "web: built $(du -sh "$out" | cut -f1) into $out"
if [[ $serve -eq 1 ]]; then
  port=${PORT:-8080}
  echo "web: serving $root/$out at http://127.0.0.1:$port/ (Ctrl+C ends)"
  exec python3 -m http.server --bind 127.0.0.1 --directory "$out" "$port"
fi
