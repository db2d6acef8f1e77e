// Recorded notes made notatable: onsets and ends moved to a grid chosen beat by beat, notes
// grouped into chords and voices, and every measure of every voice filled with notes and rests
// of written values, tied across bar lines and where no single value fits.
#pragma once

#include "notation/lead_sheet.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace torvin {

// A beat of a measure: a quarter note, or what is left of the measure at its end.
struct NotationBeat
{
    int Start = 0;
    int Length = kTicksPerQuarter;
    bool Triplet = false; // eighth-triplet grid rather than the 16th grid
};

struct QuantizedNote
{
    int Start = 0;
    int End = 0;
    std::uint8_t Key = 60;
    std::uint8_t Velocity = 100;
};

struct Quantized
{
    std::vector<NotationBeat> Beats;
    std::vector<QuantizedNote> Notes; // in the order of the notes given
};

// Each beat takes the 16th grid (24 ticks) or, for a whole quarter, the eighth-triplet grid
// (32 ticks), whichever moves the onsets and ends lying in it less in sum (a tie goes to the
// 16th grid); every onset and end then moves to the nearest point of its beat's grid (the
// beat's end included). A note that would vanish keeps one step of its onset's grid.
Quantized QuantizeNotes(std::span<const LeadSheetNote> notes,
                        std::span<const LeadSheetMeasure> measures);

enum class TupletMark
{
    None,
    Start,
    Stop,
};

struct NotatedItem
{
    int Start = 0;                  // ticks from the start of the measure
    int Duration = 0;               // ticks
    std::vector<std::uint8_t> Keys; // ascending; empty for a rest
    bool TieFromPrevious = false;
    bool TieToNext = false;
    std::string_view Type; // MusicXML note type ("quarter"); empty when no value fits
    int Dots = 0;
    bool Triplet = false; // three in the time of two
    TupletMark Tuplet = TupletMark::None;
    bool MeasureRest = false; // a rest filling the whole measure
    std::uint8_t Velocity = 100;
};

struct NotatedMeasure
{
    // Voice 1 always; further voices only in measures where they hold notes.
    std::vector<std::vector<NotatedItem>> Voices;
};

// Notes with the same onset and end form a chord; a chord overlapping the one before goes to
// the next free voice (four at most: past that, the chord before is cut short). Rests of the
// first voice are cut at restBreaks (absolute ticks, ascending): the part that carries the
// chord symbols has a rest to hang each one on.
std::vector<NotatedMeasure> NotatePart(std::span<const LeadSheetNote> notes,
                                       std::span<const LeadSheetMeasure> measures,
                                       std::span<const int> restBreaks = {});

} // namespace torvin
