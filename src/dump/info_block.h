// The exchange file's 40-byte info block: the song's setup as the sequencer stores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace torvin {

struct InfoBlock
{
    // In file order; after reading, offset 33 holds the tempo as a number (the two hexadecimal
    // characters it came from were at 33 and 34).
    std::array<std::uint8_t, 40> Bytes{};

    std::string SongName() const { return std::string(Bytes.begin() + 1, Bytes.begin() + 9); }
    // Sequence tracks 1 to 4.
    std::uint8_t Program(int track) const { return Bytes[static_cast<std::size_t>(8 + track)]; }
    std::uint8_t Volume(int track) const { return Bytes[static_cast<std::size_t>(16 + track)]; }
    std::uint8_t Pan(int track) const { return Bytes[static_cast<std::size_t>(24 + track)]; }
    // Backing parts 1 to 4.
    std::uint8_t BackingVolume(int part) const
    {
        return Bytes[static_cast<std::size_t>(20 + part)];
    }
    std::uint8_t BackingPan(int part) const { return Bytes[static_cast<std::size_t>(28 + part)]; }
    std::uint8_t Tempo() const { return Bytes[33]; }
    std::uint8_t UserFlag() const { return Bytes[35]; }
    std::uint8_t StartPattern() const { return Bytes[36]; }
    std::uint8_t StartSection() const { return Bytes[37]; }
};

// The controller 10 value of a stored pan (0-15), in 8 bits as the sequencer computes it.
inline std::uint8_t PanController(std::uint8_t pan)
{
    return static_cast<std::uint8_t>(pan * 8);
}

} // namespace torvin
