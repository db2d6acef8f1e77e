// Reading a Standard MIDI File of format 0 or 1: the inverse of the file writer, strict about
// the structure, so that a broken file is refused with its reason instead of half read.
#pragma once

#include "io/time_base.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvin {

// what() names the reason, e.g. "track 2: event at byte 31 runs past the end of the chunk".
class SmfError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct SmfEvent
{
    std::int64_t Time = 0;   // absolute ticks
    std::uint8_t Status = 0; // channel status (0x80-0xEF, channel in the low nibble) or 0xFF
    std::uint8_t MetaType = 0;
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
    std::string Data; // the bytes of a meta event
};

struct SmfTrack
{
    std::vector<SmfEvent> Events; // in file order, end-of-track included; sysex left out
};

struct SmfFile
{
    std::uint16_t Format = 1;
    std::uint16_t Division = kTicksPerQuarter; // ticks per quarter note
    std::vector<SmfTrack> Tracks;
};

// Throws SmfError for anything that is not a well-formed file of format 0 or 1 with a
// ticks-per-quarter division: every read is checked against the bytes of its chunk.
SmfFile ReadSmf(std::span<const std::uint8_t> bytes);

} // namespace torvin
