// The dump stream: blocks that start with 0xF0 and a block byte b, (b mod 5) + 1 giving the
// block number. Numbers 1 to 4 are recorded sequence tracks, 5 the song control block:
//   0xF0, b, then three 16-bit big-endian offsets of song streams 1 to 3, counted from the
//   0xF0; an offset above 0xFE00 means the stream is absent. Each stream ends with 0xF2.
// Bytes outside blocks are skipped.
#pragma once

#include "io/files.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace torvin {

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

// The walk stopped because the dump ends inside a block: a sequence block without its 0xF2, a
// song control block cut inside its offsets, a song stream without its end code, or a 0xF0 that
// is the last byte. what() names the block.
class DumpBlockError : public FileError
{
public:
    DumpBlockError(std::string operation, std::filesystem::path file, std::string reason,
                   std::uint64_t blockStart, std::optional<int> blockNumber)
        : FileError(std::move(operation), std::move(file), std::move(reason)),
          blockStart_(blockStart), blockNumber_(blockNumber)
    {}

    // The dump offset of the block's 0xF0.
    std::uint64_t BlockStart() const { return blockStart_; }
    // 1 to 5; nullopt when the dump ends before the block byte.
    std::optional<int> BlockNumber() const { return blockNumber_; }

private:
    std::uint64_t blockStart_;
    std::optional<int> blockNumber_;
};

// Walks the dump stream from its start: converts and writes every sequence block the moment it
// is met and finds the song streams. A dump that ends inside a block throws DumpBlockError; a
// failure of the writer goes on as it is.
DumpWalkResult WalkDumpStream(ByteReader& dump, const InfoBlock& info, TrackWriter& writer,
                              Console& console);
// False when no block start in the dump is followed by the byte of a song control block: then no
// walk of it meets a song.
bool MayHoldSong(std::span<const std::uint8_t> dump);

} // namespace torvin
