// The four backing tracks (6 to 9), played measure by measure from the pattern library and
// re-keyed to the song's chords.
#pragma once

namespace torvin {

class ByteSink;
class Console;
class PatternLibrary;
class TArrangement;
struct InfoBlock;

// Appends tracks 6, 7, 8 and 9 to listing and midi. Continues the console line begun with
// "Pattern Reading" with one dot per pattern run, ends it, and writes one line per track.
void BuildBackingTracks(const InfoBlock& info, const TArrangement& arrangement,
                        PatternLibrary& library, ByteSink& listing, ByteSink& midi,
                        Console& console);

} // namespace torvin
