// What the song structure needs from the pattern library: a pattern's time signature and length.
#pragma once

#include <cstdint>
#include <optional>

namespace torvin {

struct PatternHeader
{
    std::uint8_t Numerator;   // never 0: a pattern stored with 0/x or x/0 is given as 4/4
    std::uint8_t Denominator; // never 0
    std::uint8_t LastMeasure; // length in measures minus 1
};

class PatternHeaderSource
{
public:
    virtual ~PatternHeaderSource() = default;
    // nullopt when the library does not hold the pattern (section 0-6 and pattern 0-99
    // only; any other number is an absent pattern). May throw FileError.
    virtual std::optional<PatternHeader> Lookup(int section, int pattern) = 0;
};

// The pattern's header, or 4/4 one measure long when the library does not hold the pattern.
inline PatternHeader HeaderOrDefault(PatternHeaderSource& library, int section, int pattern)
{
    const std::optional<PatternHeader> header = library.Lookup(section, pattern);
    if (!header || header->Numerator == 0 || header->Denominator == 0)
        return PatternHeader{4, 4, header ? header->LastMeasure : std::uint8_t{0}};
    return *header;
}

} // namespace torvin
