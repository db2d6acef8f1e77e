// What a dump cut short still holds: every block before the first one that runs past the end.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace torvin {

struct InfoBlock;

struct DroppedBlocks
{
    std::uint64_t From = 0; // the dump offset of the first dropped block's 0xF0
    // That block's number, 1 to 5; nullopt when the dump ends before its block byte.
    std::optional<int> FirstBlock;
};

struct DumpSalvage
{
    // nullopt: the dump walked through as it was and nothing was dropped.
    std::optional<DroppedBlocks> Dropped;
    // The block numbers of the sequence tracks a conversion of the kept dump makes, in dump
    // order (block n is track n + 1 on channel n).
    std::vector<int> SequenceBlocks;
    // Whether the kept dump holds a song: a last song control block with stream 1.
    bool HasSong = false;
};

// Walks the dump as a conversion does, without output. Where the walk runs out inside a block,
// every byte from that block's 0xF0 to the end of the dump is set to zero, and the walk is
// repeated until it passes: zeroing the rest can take the end code of a stream that an earlier
// song control block points to past the cut, and then that block is dropped too. Afterwards the
// dump walks through and converts exactly as the original with zeros from Dropped->From on. A
// failure other than the dump running out propagates.
DumpSalvage SalvageDump(std::vector<std::uint8_t>& dump, const InfoBlock& info);

} // namespace torvin
