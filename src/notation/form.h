// The form of a lead sheet as its page shows it: rehearsal marks where the song's form
// changes, the lines (systems) of the page, and, as an option, repeat signs with first and
// second endings where a stretch of measures is played again note for note.
#pragma once

#include "notation/lead_sheet.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace torvin {

struct FormMark
{
    std::size_t Measure = 0; // index into the measures
    std::string Label;
};

// Where a section starts, from the sections the measures play: Intro and Ending by name, the
// main sections by letter (A, B, C ... in the order they first come, one letter for each
// section and pattern), and Fill for a fill longer than a measure. A one-measure fill belongs
// to the section it ends (at the start of the song, to the one it leads into). Measures that
// play no section have no mark.
std::vector<FormMark> FormMarks(std::span<const LeadSheetMeasure> measures);

struct WrittenMeasure
{
    std::size_t Measure = 0; // the measure (index into the measures) written here
    std::string Rehearsal;   // empty: none
    bool NewSystem = false;  // the measure starts a line
    bool RepeatStart = false;
    int RepeatTimes = 0; // > 0: a repeat sign at the end; the stretch is played this many times
    int Ending = 0;      // 1 or 2: the measure lies in that ending
    bool EndingStart = false;
    bool EndingStop = false;
    // A reader starts here (a repeat or an ending starts): the chord in force is written again.
    bool Restart = false;
};

// What the repeat signs are found from: for every measure a text that is the same for two
// measures that are played alike note for note (and chord for chord), and whether a note is
// tied into it from the measure before.
struct MeasureIdentity
{
    std::vector<std::string> Keys;
    std::vector<bool> TiedIn;
};

// The measures in written order. Without identity every measure is written as played;
// with it, a stretch of two measures or more that is played again at once is written once
// between repeat signs (with the number of times when more than twice), or with first and
// second endings when only its last measures differ; nothing is tied across such a sign, and
// a mark inside the copy must be the one of the stretch. Every section starts a line, and a
// section's measures are shared out in lines of about four.
std::vector<WrittenMeasure> LayOut(std::span<const LeadSheetMeasure> measures,
                                   const std::vector<FormMark>& marks,
                                   const MeasureIdentity* identity);

} // namespace torvin
