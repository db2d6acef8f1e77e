#include "dump/dump_walk.h"

#include "dump/sequence_decoder.h"
#include "dump/sequence_track.h"

#include <string>

namespace torvin {

namespace {

std::filesystem::path SongStreamName(const std::filesystem::path& baseName, int stream)
{
    return baseName.string() + ".$S" + std::to_string(stream);
}

void CutSongStreams(InputFile& dump, std::uint64_t blockStart,
                    const std::array<std::optional<std::uint16_t>, 3>& offsets,
                    const std::filesystem::path& baseName, DumpWalkResult& result)
{
    for (int n = 0; n < 3; ++n) {
        if (!offsets[static_cast<std::size_t>(n)])
            continue;
        TempFile& stream = result.SongStreams[static_cast<std::size_t>(n)].emplace(
            SongStreamName(baseName, n + 1));
        dump.Seek(blockStart + *offsets[static_cast<std::size_t>(n)]);
        for (std::uint8_t b = dump.ReadByte(); b != kSequenceEnd; b = dump.ReadByte())
            stream.Out().WriteByte(b);
    }
}

} // namespace

DumpWalkResult WalkDumpStream(InputFile& dump, const InfoBlock& info, ByteSink& listing,
                              ByteSink& midi, Console& console,
                              const std::filesystem::path& baseName)
{
    DumpWalkResult result;
    while (!dump.AtEnd()) {
        const std::uint64_t blockStart = dump.Position();
        if (dump.ReadByte() != kBlockStart)
            continue;
        const int blockNumber = dump.ReadByte() % 5 + 1;
        if (blockNumber != kSongControlBlock) {
            ConvertSequenceTrack(blockNumber, dump, info, listing, midi, console);
            ++result.SequenceTracks;
            continue;
        }
        std::array<std::optional<std::uint16_t>, 3> offsets;
        for (auto& offset : offsets) {
            const int high = dump.ReadByte();
            const int low = dump.ReadByte();
            const auto value = static_cast<std::uint16_t>(high * 256 + low);
            if (value <= kLastPresentOffset)
                offset = value;
        }
        // Streams of an earlier song control block are replaced by this block's: none of them
        // may be left behind, whatever this block holds.
        for (auto& stream : result.SongStreams)
            stream.reset();
        if (!offsets[0])
            continue;
        CutSongStreams(dump, blockStart, offsets, baseName, result);
    }
    for (auto& stream : result.SongStreams)
        if (stream)
            stream->Out().Flush();
    return result;
}

} // namespace torvin
