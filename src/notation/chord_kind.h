// The chord types of the chord stream as MusicXML chord symbols: for each type the nearest
// <kind> value, with <degree> elements where they make the symbol the exact chord.
//
// Degrees follow MusicXML's convention for chord symbols: a degree's alteration is counted
// from the dominant chord, so 7 is the minor seventh, 9 the major ninth, 11 the perfect
// eleventh and 13 the major thirteenth.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace torvin {

inline constexpr int kChordTypes = 26; // 0-25; the stream carries 6 bits (0-63)
inline constexpr std::uint8_t kNoChordType = 25;

struct ChordDegree
{
    int Value = 0;                 // 1, 3, 5, 7, 9, 11, 13
    int Alter = 0;                 // semitones from the degree of the dominant chord
    std::string_view Type = "add"; // "add", "alter" or "subtract"
};

struct ChordKind
{
    std::string_view Symbol; // the chord table's own name, "M7" ... "---"
    std::string_view Kind;   // MusicXML <kind> value
    std::string_view Text;   // the kind's text attribute: what a notation program prints
    std::array<ChordDegree, 2> Degrees{};
    int DegreeCount = 0;
    // Semitones above the root of the chord the backing plays for the type (no chord: none).
    std::array<std::uint8_t, 6> Tones{};
    int ToneCount = 0;

    std::span<const ChordDegree> DegreeList() const
    {
        return {Degrees.data(), static_cast<std::size_t>(DegreeCount)};
    }
    std::span<const std::uint8_t> ToneList() const
    {
        return {Tones.data(), static_cast<std::size_t>(ToneCount)};
    }
};

// Types 0-25 from the table; 26-63 (which the backing plays like type 25, no chord) as type 25.
const ChordKind& ChordKindOf(std::uint8_t chordType);

// The whole table, types 0-25.
std::span<const ChordKind> ChordKindTable();

} // namespace torvin
