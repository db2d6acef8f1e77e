/*
 * Walks the played measures once and gathers one entry for each library section whose file is not
 * there, counting the measures it loses.
 */
#include "backing/silent_sections.h"

#include "backing/pattern_library.h"
#include "backing/song_plan.h"
#include "song/section.h"

#include <algorithm>

namespace torvin {

std::vector<SilentSection> SilentSections(std::span<const PlannedMeasure> measures,
                                          const PatternLibrary& library)
{
    std::vector<SilentSection> silent;
    for (int m = 1; m <= static_cast<int>(measures.size()); ++m) {
        const int section = measures[static_cast<std::size_t>(m - 1)].Section;
        // Tested first, so the library is asked only about numbers below kSections.
        if (section >= kSections || library.HasFile(section))
            continue;
        const auto found = std::find_if(silent.begin(), silent.end(), [&](const SilentSection& s) {
            return s.Section == section;
        });
        // With sections 2, 2, 0, 2 and only 2 lacking its file, the result is {2, 1, 3}.
        if (found == silent.end())
            silent.push_back({section, m, 1});
        else
            ++found->Measures;
    }
    return silent;
}

} // namespace torvin
