#include "backing/silent_sections.h"

#include "backing/pattern_library.h"
#include "song/arrangement.h"
#include "song/section.h"

#include <algorithm>

namespace torvin {

std::vector<SilentSection> SilentSections(const TArrangement& arrangement,
                                          const PatternLibrary& library)
{
    std::vector<SilentSection> silent;
    int section = kUnset;
    for (int m = 1; m <= arrangement.Count(); ++m) {
        const int named = arrangement.Measure(m).Header.Section;
        if (named != kUnset)
            section = named;
        if (section < 0 || section >= kSections || library.HasFile(section))
            continue;
        const auto found = std::find_if(silent.begin(), silent.end(), [&](const SilentSection& s) {
            return s.Section == section;
        });
        if (found == silent.end())
            silent.push_back({section, m, 1});
        else
            ++found->Measures;
    }
    return silent;
}

} // namespace torvin
