// What a song loses to the library files that could not be used.
#pragma once

#include <vector>

namespace torvin {

class PatternLibrary;
class TArrangement;

// A section the song plays whose library file could not be used: it plays no backing, and its
// measures take the lengths the song alone gives (4/4, one measure a pattern).
struct SilentSection
{
    int Section = 0;
    int FirstMeasure = 0; // as played, from 1
    int Measures = 0;     // as played, over all its runs

    bool operator==(const SilentSection&) const = default;
};

// The sections the arrangement plays whose file the library lacks, in the order they first
// play. A measure plays the section named last at or before it.
std::vector<SilentSection> SilentSections(const TArrangement& arrangement,
                                          const PatternLibrary& library);

} // namespace torvin
