// The conductor track, track 1: the song name, the time signatures, the tempo changes and, for a
// song, a marker text per pattern start.
#pragma once

namespace torvin {

class TArrangement;
class TrackWriter;
struct InfoBlock;
struct SongPlan;

// Track 1 without a song: the song name, 4/4 and the info block's tempo, all at time 0.
void BuildPlainConductorTrack(const InfoBlock& info, TrackWriter& writer);

// Track 1 of a song: the song name twice, then per measure the plan's marker of a pattern start
// (a text event, or a marker under the DAW profile), the time signature where it changes and the
// tempo events of its beats, each measure as long as the plan's conductor measure. Throws the
// plan's read error when it failed on a marker's name.
void BuildConductorTrack(const InfoBlock& info, const TArrangement& arrangement,
                         const SongPlan& plan, TrackWriter& writer);

} // namespace torvin
