// The dump stream: blocks that start with 0xF0 and a block byte b, (b mod 5) + 1 giving the
// block number. Numbers 1 to 4 are recorded sequence tracks, 5 the song control block:
//   0xF0, b, then three 16-bit big-endian offsets of song streams 1 to 3, counted from the
//   0xF0; an offset above 0xFE00 means the stream is absent. Each stream ends with 0xF2.
// Bytes outside blocks are skipped.
#pragma once

#include "io/files.h"

#include <array>
#include <filesystem>
#include <optional>

namespace torvin {

class Console;
struct InfoBlock;

inline constexpr std::uint8_t kBlockStart = 0xF0;
inline constexpr int kSongControlBlock = 5;
inline constexpr std::uint16_t kLastPresentOffset = 0xFE00;

struct DumpWalkResult
{
    int SequenceTracks = 0;
    // The song streams of the last song control block that holds stream 1, cut out into
    // <base>.$S1 to <base>.$S3; empty when there is none.
    std::array<std::optional<TempFile>, 3> SongStreams;
    bool HasSong() const { return SongStreams[0].has_value(); }
};

// Walks the dump stream from its start: converts every sequence block the moment it is met
// (listing and track chunk appended to listing and midi) and cuts the song streams out.
DumpWalkResult WalkDumpStream(InputFile& dump, const InfoBlock& info, ByteSink& listing,
                              ByteSink& midi, Console& console,
                              const std::filesystem::path& baseName);

} // namespace torvin
