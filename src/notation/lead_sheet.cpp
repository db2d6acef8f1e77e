/*
 * Computes measure lengths and lays the usable measures end to end, adding more until the last
 * note has a measure to start in.
 */
#include "notation/lead_sheet.h"

#include <algorithm>

namespace torvin {

int LeadSheetMeasure::Ticks() const
{
    if (Denominator <= 0)
        return 4 * kTicksPerQuarter;
    // The division comes first and drops its remainder: 7/8 gives 48 x 7 = 336, 5/5 gives 76 x 5 =
    // 380.
    return 4 * kTicksPerQuarter / Denominator * Numerator;
}

std::vector<LeadSheetMeasure> PlayableMeasures(const LeadSheet& sheet)
{
    std::vector<LeadSheetMeasure> measures;
    int end = 0;
    for (const LeadSheetMeasure& measure : sheet.Measures) {
        if (measure.Ticks() <= 0 || measure.Numerator <= 0 || measure.Denominator <= 0)
            continue;
        LeadSheetMeasure copy = measure;
        // Tempos and chords hold absolute ticks, so they move with their measure when a dropped
        // one closes up.
        const int shift = end - measure.StartTick;
        copy.StartTick = end;
        for (LeadSheetTempo& tempo : copy.Tempos)
            tempo.Tick += shift;
        for (LeadSheetChord& chord : copy.Chords)
            chord.Tick += shift;
        end += copy.Ticks();
        measures.push_back(std::move(copy));
    }
    // Notes played after the song's last measure get measures of the last time signature.
    int notesEnd = 0;
    // The + 1 gives a note starting exactly at the end a measure of its own; durations do not
    // count.
    for (const LeadSheetPart& part : sheet.Parts)
        for (const LeadSheetNote& note : part.Notes)
            notesEnd = std::max(notesEnd, note.Start + 1);
    if (measures.empty()) {
        LeadSheetMeasure first;
        measures.push_back(first);
        end = first.Ticks();
    }
    while (end < notesEnd) {
        LeadSheetMeasure more;
        more.Numerator = measures.back().Numerator;
        more.Denominator = measures.back().Denominator;
        more.StartTick = end;
        end += more.Ticks();
        measures.push_back(more);
    }
    return measures;
}

} // namespace torvin
