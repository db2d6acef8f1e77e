// The conductor track, track 1: the song name, the time signatures, the tempo changes and, for a
// song, a marker text per pattern start.
#pragma once

#include "backing/song_plan.h"

#include <vector>

namespace torvin {

class PatternLibrary;
class TArrangement;
class TrackWriter;
struct InfoBlock;

// Track 1 without a song: the song name, 4/4 and the info block's tempo, all at time 0.
void BuildPlainConductorTrack(const InfoBlock& info, TrackWriter& writer);

// Track 1 of a song: the song name twice, then per measure the marker text of a pattern start,
// the time signature where it changes and the tempo events of its beats. Returns the markers.
std::vector<PatternMarker> BuildConductorTrack(const InfoBlock& info,
                                               const TArrangement& arrangement,
                                               PatternLibrary& library, TrackWriter& writer);

} // namespace torvin
