// The sections of a song; each has a pattern library file of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace torvin {

enum class Section : std::uint8_t
{
    Intro = 0,
    Normal = 1,
    Vari = 2,
    Fill1 = 3,
    Fill2 = 4,
    Ending = 5,
    User = 6,
};

inline constexpr int kSections = 7;

inline constexpr std::array<std::string_view, kSections> kSectionNames = {
    "Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"};

// Measures keep their section as a byte: 0 to 6, or 255 when none is given.
constexpr std::uint8_t SectionByte(Section section)
{
    return static_cast<std::uint8_t>(section);
}

constexpr std::string_view SectionName(Section section)
{
    return kSectionNames[static_cast<std::size_t>(section)];
}

} // namespace torvin
