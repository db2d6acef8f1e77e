// The tempo of a lead sheet as a musician writes it: a metronome mark at the start and at each
// lasting change; over a gradual change "rit." or "accel." with dashes up to where it ends, and
// there a metronome mark of the tempo it reaches. Every step of a gradual change is kept for
// players as a tempo that is not printed.
#pragma once

#include "notation/lead_sheet.h"

#include <span>
#include <string_view>
#include <vector>

namespace torvin {

struct TempoMark
{
    int Tick = 0;
    int Bpm = 0;            // quarter notes per minute from here on; 0: no change of sound
    bool Metronome = false; // a printed metronome mark of Bpm
    std::string_view Words; // "rit." or "accel." at the start of a gradual change, else empty
    bool DashesStart = false;
    bool DashesStop = false;
};

// In tick order; only tempos that change something.
std::vector<TempoMark> TempoMarks(std::span<const LeadSheetMeasure> measures);

} // namespace torvin
