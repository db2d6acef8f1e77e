// Where the chord symbols of a lead sheet stand and which of them are written.
//
// A chord stands on the beat it belongs to. An anticipated chord (one that sounds an eighth
// early) stands on the pushed note only when the melody itself strikes there, an eighth (or,
// in a triplet beat, a triplet eighth) before the beat; otherwise it stands on its beat, the
// next downbeat. A symbol is written where the harmony changes, and written again where a
// reader starts reading: at a line, a section, a repeat or an ending.
#pragma once

#include "notation/lead_sheet.h"

#include <span>
#include <vector>

namespace torvin {

struct PlacedChord
{
    int Tick = 0; // where the symbol stands
    LeadSheetChord Chord;
};

// The chords of the measures at their places, in tick order. melodyOnsets: the quantized
// onsets of the melody, ascending (empty when the chords have no melody to follow).
std::vector<PlacedChord> PlaceChords(std::span<const LeadSheetMeasure> measures,
                                     std::span<const int> melodyOnsets);

// The same harmony: root, kind and bass alike (every kind of no chord is one).
bool SameHarmony(const LeadSheetChord& a, const LeadSheetChord& b);

} // namespace torvin
