// What a song plays, worked out once right after the arrangement: plain records the conductor
// track, the backing tracks, --info and the lead sheet are made from.
#pragma once

#include <cstdint>
#include <string>

namespace torvin {

// A pattern-start marker of the conductor track: "Mes.12 Pop8Beat[Normal]" at the start of
// measure 12.
struct PatternMarker
{
    std::int64_t Tick = 0;
    std::string Text;

    bool operator==(const PatternMarker&) const = default;
};

} // namespace torvin
