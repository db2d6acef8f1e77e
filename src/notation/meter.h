// How a measure's time signature is read: where its beats fall, where a note is cut so that
// the reader sees the middle of the measure, how it is written, and the note value a
// metronome mark counts in it.
#pragma once

#include "notation/lead_sheet.h"

#include <string_view>
#include <vector>

namespace torvin {

struct MetricBeats
{
    int Ticks = 4 * kTicksPerQuarter;
    // Where the beats start, in ticks from the start of the measure: 0 first, ascending.
    std::vector<int> Starts;
    // A note that does not start the measure is cut here (the middle of 4/4, 2/2, 6/8, 12/8);
    // 0: nowhere.
    int Middle = 0;
    // Beats of three units (6/8, 9/8, 12/8, 3/8): dotted values and no triplets.
    bool Compound = false;
    // Ticks of the denominator's note; 0 for a denominator that does not divide 384.
    int Unit = 0;

    // The beat holding offset (ticks from the start of the measure): its start and length.
    int BeatStart(int offset) const;
    int BeatLength(int offset) const;
    bool OnBeat(int offset) const;
};

// Simple meters beat in their denominator (2/2 in halves, 3/4 in quarters); 6/8, 9/8, 12/8 and
// 3/8 in dotted quarters; other eighths and sixteenths in groups of two, the last group of
// three when the count is odd (7/8 as 2 + 2 + 3). A denominator that does not divide 384 beats
// in quarters.
MetricBeats MetricOf(const LeadSheetMeasure& measure);

struct WrittenMeter
{
    int Beats = 4;
    int BeatType = 4;
};

// The time signature as written: the measure's own, or, for a denominator that does not divide
// 384 (the measure then holds fewer ticks than it says), the fraction of a whole note the
// measure does hold, so that the written meter and the measure's notes agree.
WrittenMeter WrittenMeterOf(const LeadSheetMeasure& measure);

struct MetronomeUnit
{
    std::string_view Type = "quarter"; // MusicXML note type
    bool Dotted = false;
    int Ticks = kTicksPerQuarter;
};

// What a metronome mark counts in the measure: the beat (a dotted quarter in 6/8, a half in
// 2/2), the eighth in 5/8 and 7/8.
MetronomeUnit MetronomeUnitOf(const LeadSheetMeasure& measure);

} // namespace torvin
