#!/usr/bin/env bash
# Takes the README's picture of the web page: build/web/ served on 127.0.0.1, the demo song
# converted in headless Chromium (its files chosen in #files), and the window saved once its views
# have settled (piano roll drawn, lead sheet engraved), in light colours and in dark ones.
#   scripts/web_screenshot.sh [PNG]
# PNG defaults to docs/web.png; the dark picture goes beside it as NAME-dark.png. Needs the
# page built (scripts/web.sh); builds nothing itself.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/web/index.html ]]; then
  echo "web_screenshot: build/web/ is missing: run scripts/web.sh first" >&2
  exit 2
fi
out=$(realpath -m "${1:-docs/web.png}")
mkdir -p "$(dirname "$out")"
node scripts/web_screenshot.mjs "$out"
