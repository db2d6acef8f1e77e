#!/usr/bin/env bash
# The include rule on the real tree, after making sure the check sees a planted breach of it.
set -euo pipefail
here=$(dirname "$0")
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/midi" "$scratch/backing" "$scratch/song" "$scratch/notation" \
  "$scratch/songfile" "$scratch/view"
echo '#include "backing/conductor.h"' > "$scratch/midi/track.cpp"
echo '#include <QString>' > "$scratch/song/song.cpp"
echo '#include "midi/track.h"' > "$scratch/backing/conductor.h"
# The core reading a MIDI file back, the file reader reaching into the core above midi, the
# viewer using it (allowed).
echo '#include "songfile/midi_song.h"' > "$scratch/notation/lead_sheet.cpp"
echo '#include "backing/conductor.h"' > "$scratch/songfile/midi_song.cpp"
echo '#include "songfile/midi_song.h"' > "$scratch/view/piano_roll.h"
if out=$("$here/check_includes.py" "$scratch"); then
  echo "the check missed a planted breach:"; echo "$out"; exit 1
fi
grep -q 'midi includes backing/conductor.h' <<<"$out"
grep -q 'the core includes Qt' <<<"$out"
grep -q 'notation includes songfile/midi_song.h' <<<"$out"
grep -q 'songfile includes backing/conductor.h' <<<"$out"
grep -q '6 files checked, 4 problems' <<<"$out"
"$here/check_includes.py" "$src"
