// Chord transposition and note naming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvin {

// "C4" for 60, "C#4" for 61, "C-1" for 0.
std::string_view KeyName(std::uint8_t key);

// The key moved to the chord: mode 1 for a chord part, mode 2 for a bass part (onBass 255:
// none). Results outside 0 to 127 move by whole octaves into that range.
std::uint8_t TransposeKey(std::uint8_t key, std::uint8_t mode, std::uint8_t root,
                          std::uint8_t chordType, std::uint8_t onBass);

} // namespace torvin
