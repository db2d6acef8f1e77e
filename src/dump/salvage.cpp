#include "dump/salvage.h"

#include "dump/dump_walk.h"
#include "io/console.h"
#include "io/files.h"
#include "midi/event_memory.h"
#include "midi/track_writer.h"

#include <algorithm>

namespace torvin {

namespace {

class DiscardSink : public ByteSink
{
public:
    void Write(std::span<const std::uint8_t>) override {}
};

// The block numbers of the sequence tracks as they are written: each plays on the channel of
// its block number.
class SequenceBlocks : public TrackObserver
{
public:
    void Finished(const TTrack& track) override
    {
        for (const TEvent* e = track.Head->Next; e != track.Tail; e = e->Next)
            if (e->Kind == ek_Channel) {
                Blocks.push_back(static_cast<const TChannelEvent&>(*e).Channel);
                return;
            }
    }
    std::vector<int> Blocks;
};

} // namespace

DumpSalvage SalvageDump(std::vector<std::uint8_t>& dump, const InfoBlock& info)
{
    EventMemory eventMemory;
    const EventMemory::Scope eventScope(eventMemory);
    DumpSalvage salvage;
    for (;;) {
        ByteReader reader(dump, "dump", "unexpected end of the dump");
        SequenceBlocks blocks;
        DiscardSink discard;
        TrackWriter writer(discard, discard, nullptr, &blocks);
        NullConsole quiet;
        try {
            const DumpWalkResult walk = WalkDumpStream(reader, info, writer, quiet);
            salvage.SequenceBlocks = std::move(blocks.Blocks);
            salvage.HasSong = walk.Song.has_value();
            return salvage;
        } catch (const DumpBlockError& error) {
            // Every byte from the cut on is zero, so a block that fails next starts before it.
            const auto from = static_cast<std::ptrdiff_t>(error.BlockStart());
            const auto to = salvage.Dropped ? static_cast<std::ptrdiff_t>(salvage.Dropped->From)
                                            : static_cast<std::ptrdiff_t>(dump.size());
            std::fill(dump.begin() + from, dump.begin() + to, std::uint8_t{0});
            salvage.Dropped = DroppedBlocks{error.BlockStart(), error.BlockNumber()};
        }
    }
}

} // namespace torvin
