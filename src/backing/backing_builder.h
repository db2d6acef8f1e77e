// The four backing tracks (6 to 9), played from the song's plan and re-keyed to its chords.
#pragma once

namespace torvin {

class Console;
class PatternLibrary;
class TrackWriter;
struct InfoBlock;
struct SongPlan;

// Writes tracks 6, 7, 8 and 9: the line "Track6,7,8,9(CH 5,6,7,10) Convert", then "Pattern
// Reading" with one dot per run of the plan (where the plan's read error, if any, stops the
// conversion), then one line per track. The parts are decoded from the library where the plan
// located them.
void BuildBackingTracks(const InfoBlock& info, const SongPlan& plan, PatternLibrary& library,
                        TrackWriter& writer, Console& console);

} // namespace torvin
