#include "dump/dump_walk.h"

#include "dump/sequence_decoder.h"
#include "dump/sequence_track.h"
#include "io/files.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace torvin {

namespace {

// Where the next 0xF2 at or after a position lies. Song control blocks may point into the same
// stretch of the dump again and again; every byte is looked at once.
class EndCodeFinder
{
public:
    explicit EndCodeFinder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The position of the 0xF2, or nullopt when the dump ends first.
    std::optional<std::size_t> From(std::size_t start)
    {
        auto next = scanned_.upper_bound(start);
        if (next != scanned_.begin()) {
            const auto before = std::prev(next);
            if (start <= before->second)
                return Found(before->second);
        }
        std::size_t at = start;
        while (at < bytes_.size() && bytes_[at] != kSequenceEnd) {
            if (next != scanned_.end() && at == next->first) {
                at = next->second; // no 0xF2 before the end of that stretch
                next = scanned_.erase(next);
                break;
            }
            ++at;
        }
        at = std::min(at, bytes_.size());
        // A short stretch costs less to look at again than to remember: the map holds only
        // stretches that would cost more, so that many blocks with streams of a few bytes each
        // (or none) cost no map work at all.
        if (at - start >= kRememberedStretch)
            scanned_[start] = at;
        return Found(at);
    }

private:
    static constexpr std::size_t kRememberedStretch = 256;

    std::optional<std::size_t> Found(std::size_t at) const
    {
        return at < bytes_.size() ? std::optional(at) : std::nullopt;
    }

    std::span<const std::uint8_t> bytes_;
    // Stretches looked at: from start to the 0xF2 that ends them (or the dump's size).
    std::map<std::size_t, std::size_t> scanned_;
};

std::string At(std::uint64_t offset)
{
    return "at dump offset " + std::to_string(offset);
}

// A read that fails inside a block says which block; 0 for one whose block byte is missing.
DumpBlockError InBlock(const FileError& error, int blockNumber, std::uint64_t start)
{
    const char* const block = blockNumber == 0                   ? "block"
                              : blockNumber == kSongControlBlock ? "song control block"
                                                                 : "sequence block";
    return DumpBlockError(error.Operation(), error.File(),
                          error.Reason() + " (" + block + " " + At(start) + ")", start,
                          blockNumber == 0 ? std::nullopt : std::optional(blockNumber));
}

} // namespace

DumpWalkResult WalkDumpStream(ByteReader& dump, const InfoBlock& info, TrackWriter& writer,
                              Console& console)
{
    DumpWalkResult result;
    EndCodeFinder endCodes(dump.Bytes());
    while (!dump.AtEnd()) {
        const std::uint64_t blockStart = dump.Position();
        if (dump.ReadByte() != kBlockStart)
            continue;
        std::array<std::optional<std::uint16_t>, 3> offsets;
        int blockNumber = 0;
        try {
            blockNumber = dump.ReadByte() % 5 + 1;
            if (blockNumber != kSongControlBlock) {
                ConvertSequenceTrack(blockNumber, dump, info, writer, console);
                ++result.SequenceTracks;
                continue;
            }
            for (auto& offset : offsets) {
                const int high = dump.ReadByte();
                const int low = dump.ReadByte();
                const auto value = static_cast<std::uint16_t>(high * 256 + low);
                if (value <= kLastPresentOffset)
                    offset = value;
            }
        } catch (const FileError& error) {
            if (error.File() != dump.Name())
                throw; // writing the track failed
            throw InBlock(error, blockNumber, blockStart);
        }
        // A later song control block replaces the streams of an earlier one, whatever it holds.
        result.Song.reset();
        if (!offsets[0])
            continue;
        SongStreamBytes& streams = result.Song.emplace();
        for (std::size_t n = 0; n < streams.size(); ++n) {
            if (!offsets[n])
                continue;
            const std::uint64_t start = blockStart + *offsets[n];
            const std::optional<std::size_t> end =
                start < dump.Size() ? endCodes.From(static_cast<std::size_t>(start)) : std::nullopt;
            if (!end)
                throw DumpBlockError("reading", dump.Name(),
                                     "song stream " + std::to_string(n + 1) +
                                         " has no end code (song control block " + At(blockStart) +
                                         ")",
                                     blockStart, kSongControlBlock);
            streams[n] = dump.Bytes().subspan(static_cast<std::size_t>(start),
                                              *end - static_cast<std::size_t>(start));
            // Scanning goes on after the end code of the last stream cut out.
            dump.Seek(*end + 1);
        }
    }
    return result;
}

bool MayHoldSong(std::span<const std::uint8_t> dump)
{
    for (std::size_t at = 0; at + 1 < dump.size(); ++at) {
        const void* found = std::memchr(dump.data() + at, kBlockStart, dump.size() - 1 - at);
        if (found == nullptr)
            return false;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - dump.data());
        if (dump[at + 1] % 5 + 1 == kSongControlBlock)
            return true;
    }
    return false;
}

} // namespace torvin
