// A converted song as the viewer shows it: what the conversion wrote says which track is which
// and where the pattern-start markers are; the MIDI file is not asked to tell.
#pragma once

#include "convert/convert.h"
#include "songfile/midi_song.h"

namespace torvin {

// The tracks numbered as the listing numbers them, and the markers the conductor track holds.
void TakeConversion(MidiSong& song, const ConvertedFiles& converted);

} // namespace torvin
