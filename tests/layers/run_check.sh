#!/usr/bin/env bash
# The include rule on the real tree, after making sure the check sees a planted breach of it.
set -euo pipefail
here=$(dirname "$0")
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/midi" "$scratch/backing" "$scratch/song"
echo '#include "backing/conductor.h"' > "$scratch/midi/track.cpp"
echo '#include <QString>' > "$scratch/song/song.cpp"
echo '#include "midi/track.h"' > "$scratch/backing/conductor.h"
if out=$("$here/check_includes.py" "$scratch"); then
  echo "the check missed a planted breach:"; echo "$out"; exit 1
fi
grep -q 'midi includes backing/conductor.h' <<<"$out"
grep -q 'the core includes Qt' <<<"$out"
grep -q '3 files checked, 2 problems' <<<"$out"
"$here/check_includes.py" "$src"
