// The lead sheet of a conversion, from what the conversion itself has built: the arrangement
// after resolution (measures, sections, chord and tempo slots), the song name and the note
// tracks. Ticks are laid out as the conductor track lays them: measure after measure of
// (384 div denominator) x numerator ticks, chord slot k at 48 (k - 1), the tempo of beat b at
// 96 (b - 1).
#pragma once

#include "notation/lead_sheet.h"

#include <cstdint>
#include <span>
#include <string>

namespace torvin {

class TArrangement;
struct PlannedMeasure;
class TTrack;
struct InfoBlock;

struct LeadSheetTrack
{
    std::string Name;         // empty: the instrument of the track's program
    std::uint8_t Program = 0; // used when the track holds no program change
    std::uint8_t Channel = 1;
    PartRole Role = PartRole::Melody;
    int Number = 0; // the track's number in the listing
    const TTrack* Track = nullptr;
};

// Sequence block numbers 1 to 4 are tracks 2 to 5 on channels 1 to 4, named after their
// instrument, with the info block's program.
LeadSheetTrack SequenceTrack(int blockNumber, const InfoBlock& info, const TTrack& track);
// Backing part 1-4 (Chord 1, Chord 2, Bass, Drums): tracks 6-9 on channels 5, 6, 7 and 10.
LeadSheetTrack BackingTrack(int part, const TTrack& track);

// The notes of the track (sub-tracks expanded) at their absolute ticks; notes of velocity 0,
// which the MIDI file leaves out, are left out too.
LeadSheetPart PartOf(const LeadSheetTrack& track);

// Parts in the order given, only those that hold notes. The sections and chords come from the
// song's plan of the arrangement (a measure of plan per measure of it), the time signatures and
// tempo slots from the arrangement. Without an arrangement (a dump with no song) the measures
// are 4/4 and the info block's tempo stands at the start.
LeadSheet BuildLeadSheet(const InfoBlock& info, const TArrangement* arrangement,
                         std::span<const PlannedMeasure> plan,
                         std::span<const LeadSheetTrack> tracks);

} // namespace torvin
