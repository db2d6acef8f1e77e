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

} // namespace torvin
