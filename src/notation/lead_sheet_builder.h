// The lead sheet of a conversion, from what the conversion itself has built: the arrangement
// after resolution (measures, chord and tempo slots), the pattern names, the song name and the
// note tracks. Ticks are laid out as the conductor track lays them: measure after measure of
// (384 div denominator) x numerator ticks, chord slot k at 48 (k - 1), the tempo of beat b at
// 96 (b - 1).
#pragma once

#include "notation/lead_sheet.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace torvin {

class PatternLibrary;
class TArrangement;
class TTrack;
struct InfoBlock;

// The name of a pattern that marks its start (as the conductor track's marker needs it), or
// an empty string when there is no such marker.
using PatternNames = std::function<std::string(int section, int pattern)>;

// The names the conductor track's markers carry, from the library.
PatternNames MarkerNamesOf(PatternLibrary& library);

struct LeadSheetTrack
{
    std::string Name;
    std::uint8_t Program = 0; // used when the track holds no program change
    std::uint8_t Channel = 1;
    bool Percussion = false;
    const TTrack* Track = nullptr;
};

// "Track 2 (CH 1)" ... "Track 5 (CH 4)" for sequence block numbers 1 to 4, with the info
// block's program.
LeadSheetTrack SequenceTrack(int blockNumber, const InfoBlock& info, const TTrack& track);
// Backing part 1-4 (chord 1, chord 2, bass, drums): tracks 6-9 on channels 5, 6, 7 and 10.
LeadSheetTrack BackingTrack(int part, const TTrack& track);

// The notes of the track (sub-tracks expanded) at their absolute ticks; notes of velocity 0,
// which the MIDI file leaves out, are left out too.
LeadSheetPart PartOf(const LeadSheetTrack& track);

// Parts in the order given, only those that hold notes. Without an arrangement (a dump with
// no song) the measures are 4/4 and the info block's tempo stands at the start.
LeadSheet BuildLeadSheet(const InfoBlock& info, const TArrangement* arrangement,
                         const PatternNames& names, std::span<const LeadSheetTrack> tracks);

} // namespace torvin
