// What a song loses to the library files that could not be used.
#pragma once

#include <span>
#include <vector>

namespace torvin {

class PatternLibrary;
struct PlannedMeasure;

// A section the song plays whose library file could not be used: it plays no backing, and its
// measures take the lengths the song alone gives (4/4, one measure a pattern).
struct SilentSection
{
    int Section = 0;
    int FirstMeasure = 0; // as played, from 1
    int Measures = 0;     // as played, over all its runs

    bool operator==(const SilentSection&) const = default;
};

// The sections the measures play (each the section in force on it) whose file the library
// lacks, in the order they first play.
std::vector<SilentSection> SilentSections(std::span<const PlannedMeasure> measures,
                                          const PatternLibrary& library);

} // namespace torvin
