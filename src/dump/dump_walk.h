// The dump stream: blocks that start with 0xF0 and a block byte b, (b mod 5) + 1 giving the
// block number. Numbers 1 to 4 are recorded sequence tracks, 5 the song control block:
//   0xF0, b, then three 16-bit big-endian offsets of song streams 1 to 3, counted from the
//   0xF0; an offset above 0xFE00 means the stream is absent. Each stream ends with 0xF2.
// Bytes outside blocks are skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace torvin {

class ByteReader;
class Console;
class TrackWriter;
struct InfoBlock;

inline constexpr std::uint8_t kBlockStart = 0xF0;
inline constexpr int kSongControlBlock = 5;
inline constexpr std::uint16_t kLastPresentOffset = 0xFE00;

// Song streams 1 to 3 (measures, chords, tempo changes) without their 0xF2, each absent or a
// piece of the dump.
using SongStreamBytes = std::array<std::optional<std::span<const std::uint8_t>>, 3>;

struct DumpWalkResult
{
    int SequenceTracks = 0;
    // The streams of the last song control block; a song only when it holds stream 1.
    std::optional<SongStreamBytes> Song;
};

// Walks the dump stream from its start: converts and writes every sequence block the moment it
// is met and finds the song streams. A dump that ends inside a block throws FileError naming
// the block.
DumpWalkResult WalkDumpStream(ByteReader& dump, const InfoBlock& info, TrackWriter& writer,
                              Console& console);
// False when no block start in the dump is followed by the byte of a song control block: then no
// walk of it meets a song.
bool MayHoldSong(std::span<const std::uint8_t> dump);

} // namespace torvin
