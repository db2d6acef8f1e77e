/*
 * Turns the exchange file into a lead sheet in two passes. The dump blocks are first decoded into
 * a scratch file; a walk over that file then collects the sequence blocks as tracks and copies the
 * song control block's three streams into scratch files of their own. With a first stream the
 * arrangement is built from the reopened streams and the pattern library, otherwise the sheet is
 * made from the info block and the tracks alone.
 */
#include "notation/exchange_lead_sheet.h"

#include "backing/pattern_library.h"
#include "dump/dump_walk.h"
#include "dump/exchange_file.h"
#include "dump/sequence_decoder.h"
#include "io/files.h"
#include "midi/track.h"
#include "notation/lead_sheet_builder.h"
#include "song/arrangement.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace torvin {

namespace {

// Number 0 is the decoded dump and 1 to 3 are the song control streams, so the names differ while
// the files exist together.
std::filesystem::path Scratch(const std::filesystem::path& exchange, int n)
{
    std::filesystem::path base = exchange;
    base.replace_extension();
    return base.string() + ".$N" + std::to_string(n);
}

} // namespace

LeadSheet ReadLeadSheet(const std::filesystem::path& exchange,
                        const std::filesystem::path& libraryDir, Console& console)
{
    InputFile file(exchange);
    if (!CheckExchangeHeader(file))
        return {};
    const InfoBlock info = ReadInfoBlock(file);
    TempFile dumpFile(Scratch(exchange, 0));
    DecodeDumpBlocks(file, dumpFile.Out());
    InputFile dump = dumpFile.Reopen();

    // The walk of the dump stream, as the conversion walks it.
    std::vector<std::pair<int, std::unique_ptr<TTrack>>> sequences;
    std::array<std::optional<TempFile>, 3> streams;
    while (!dump.AtEnd()) {
        const std::uint64_t blockStart = dump.Position();
        // Bytes between blocks are passed over one at a time until a block start turns up.
        if (dump.ReadByte() != kBlockStart)
            continue;
        // The remainder folds any byte into block numbers 1 to 5: a byte of 7 gives 3.
        const int blockNumber = dump.ReadByte() % 5 + 1;
        if (blockNumber != kSongControlBlock) {
            auto track = std::make_unique<TTrack>();
            DecodeSequence(dump, dump.Position(), *track);
            sequences.emplace_back(blockNumber, std::move(track));
            continue;
        }
        std::array<std::optional<std::uint16_t>, 3> offsets;
        for (auto& offset : offsets) {
            const int high = dump.ReadByte();
            const int low = dump.ReadByte();
            // High byte first: 1 and 44 make 300. A value above kLastPresentOffset leaves the
            // optional empty, which marks the stream as absent.
            const auto value = static_cast<std::uint16_t>(high * 256 + low);
            if (value <= kLastPresentOffset)
                offset = value;
        }
        // A later song control block replaces an earlier one completely; without the reset, a
        // stream it lacks would survive from the earlier block.
        for (auto& stream : streams)
            stream.reset();
        // Without the first stream the other two are not copied either, and the sheet gets no
        // arrangement from this block.
        if (!offsets[0])
            continue;
        for (std::size_t n = 0; n < 3; ++n) {
            if (!offsets[n])
                continue;
            TempFile& stream = streams[n].emplace(Scratch(exchange, static_cast<int>(n) + 1));
            // Offsets count from the block start byte itself. After the copying, the outer walk
            // goes on behind the last stream copied.
            dump.Seek(blockStart + *offsets[n]);
            for (std::uint8_t b = dump.ReadByte(); b != kSequenceEnd; b = dump.ReadByte())
                stream.Out().WriteByte(b);
        }
    }

    std::vector<LeadSheetTrack> tracks;
    for (const auto& [blockNumber, track] : sequences)
        tracks.push_back(SequenceTrack(blockNumber, info, *track));
    if (!streams[0])
        return BuildLeadSheet(info, nullptr, {}, tracks);

    // The arrangement is given pointers into this array, so it is filled before they are taken and
    // declared ahead of the arrangement to outlive it.
    std::array<std::optional<InputFile>, 3> open;
    for (std::size_t n = 0; n < 3; ++n)
        if (streams[n])
            open[n] = streams[n]->Reopen();
    PatternLibrary library(libraryDir, console);
    SongStart start;
    start.Tempo = info.Tempo();
    start.UserFlag = info.UserFlag();
    start.Pattern = info.StartPattern();
    start.Section = info.StartSection();
    const TArrangement arrangement({open[0] ? &*open[0] : nullptr, open[1] ? &*open[1] : nullptr,
                                    open[2] ? &*open[2] : nullptr},
                                   start, library);
    return BuildLeadSheet(info, &arrangement, MarkerNamesOf(library), tracks);
}

} // namespace torvin
