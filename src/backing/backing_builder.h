// The four backing tracks (6 to 9), played measure by measure from the pattern library and
// re-keyed to the song's chords.
#pragma once

namespace torvin {

class Console;
class PatternLibrary;
class TArrangement;
class TrackWriter;
struct InfoBlock;

// Writes tracks 6, 7, 8 and 9. Continues the console line begun with "Pattern Reading" with
// one dot per pattern run, ends it, and writes one line per track.
void BuildBackingTracks(const InfoBlock& info, const TArrangement& arrangement,
                        PatternLibrary& library, TrackWriter& writer, Console& console);

} // namespace torvin
