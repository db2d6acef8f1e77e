#include "backing/backing_builder.h"

#include "backing/pattern_library.h"
#include "convert/console.h"
#include "dump/info_block.h"
#include "dump/sequence_decoder.h"
#include "midi/track.h"
#include "song/arrangement.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvin {

namespace {

constexpr int kParts = 4;

struct BackingPart
{
    std::uint8_t TrackNumber;
    std::uint8_t Channel;
    std::uint8_t Mode; // chord transposition: 1 chord part, 2 bass part, 0 drums
};

constexpr std::array<BackingPart, kParts> kBackingParts = {{
    {6, 5, 1},
    {7, 6, 1},
    {8, 7, 2},
    {9, 10, 0},
}};

int MeasureLength(const TMeasureHeader& header)
{
    if (header.Denominator == 0)
        return 384;
    return 384 / header.Denominator * header.Numerator;
}

// The parts of one pattern, decoded once per run.
struct RunParts
{
    bool Present = false;
    std::array<std::optional<std::uint8_t>, kParts> Programs;
    std::array<std::unique_ptr<TTrack>, kParts> Tracks;
};

RunParts ReadRunParts(PatternLibrary& library, const TMeasureHeader& header)
{
    RunParts run;
    for (auto& track : run.Tracks)
        track = std::make_unique<TTrack>();
    const PatternIndexEntry* entry = library.Present(header.Section, header.Pattern);
    if (!entry)
        return run;
    run.Present = true;
    const std::int64_t data = entry->DataOffset;
    InputFile& file = library.FileAt(header.Section, data + 11);
    std::array<std::uint8_t, 2 * kParts> pointers{};
    file.Read(pointers);
    std::array<std::optional<std::int64_t>, kParts> starts;
    for (std::size_t p = 0; p < kParts; ++p) {
        const int pointer = pointers[2 * p] * 256 + pointers[2 * p + 1];
        // A pointer below 40 would address the pattern's own header: the part is absent.
        if (pointers[2 * p] == kAbsentPart || pointer < kFirstPartPointer)
            continue;
        starts[p] = data + kPatternHeaderBytes + (pointer - kFirstPartPointer);
    }
    // Program bytes follow the pointers, one per present part.
    std::int64_t programAt = data + 19;
    for (std::size_t p = 0; p < kParts; ++p)
        if (starts[p])
            run.Programs[p] = library.FileAt(header.Section, programAt++).ReadByte();
    for (std::size_t p = 0; p < kParts; ++p)
        if (starts[p]) {
            InputFile& partFile = library.FileAt(header.Section, *starts[p]);
            DecodeSequence(partFile, partFile.Position(), *run.Tracks[p]);
        }
    return run;
}

} // namespace

void BuildBackingTracks(const InfoBlock& info, const TArrangement& arrangement,
                        PatternLibrary& library, ByteSink& listing, ByteSink& midi,
                        Console& console)
{
    std::array<std::unique_ptr<TTrack>, kParts> backing;
    std::array<std::int32_t, kParts> pending{};
    for (std::size_t p = 0; p < kParts; ++p) {
        const int part = static_cast<int>(p) + 1;
        backing[p] = std::make_unique<TTrack>();
        backing[p]->SetNumber(0, kBackingParts[p].TrackNumber);
        backing[p]->SetChannel(0, kBackingParts[p].Channel);
        backing[p]->AddControl(0, 7, info.BackingVolume(part));
        backing[p]->AddControl(0, 10, PanController(info.BackingPan(part)));
    }

    const int count = arrangement.Count();
    std::vector<ChordChange> changes;
    int m = 1;
    while (m <= count) {
        console.Write(".");
        const TMeasureHeader& first = arrangement.Measure(m).Header;
        const std::int32_t measureLength = MeasureLength(first);
        RunParts run = ReadRunParts(library, first);
        for (std::size_t p = 0; p < kParts; ++p)
            if (run.Programs[p]) {
                backing[p]->AddProgram(pending[p], *run.Programs[p]);
                pending[p] = 0;
            }

        int g = m;
        while (g <= count) {
            const TMeasureHeader& start = arrangement.Measure(g).Header;
            if (g != m && (start.Pattern != kUnset || start.Section != kUnset))
                break;
            int n = 1;
            while (g + n <= count && arrangement.Measure(g + n).Header.Position != 0)
                ++n;
            if (run.Present) {
                changes.clear();
                for (int h = g; h < g + n; ++h) {
                    const TMeasure& measure = arrangement.Measure(h);
                    const int slots = std::min(measure.Header.Eighths, kSlotsPerMeasure);
                    for (int k = 1; k <= slots; ++k) {
                        const TChordSlot& slot = measure.Chord(k);
                        if (slot.Root == kUnset)
                            continue;
                        changes.push_back({(h - g) * measureLength + (k - 1) * 48, slot.Root,
                                           slot.ChordType, slot.OnBass});
                    }
                }
                for (std::size_t p = 0; p < kParts; ++p) {
                    std::unique_ptr<TTrack> copy = run.Tracks[p]->Clone();
                    copy->Truncate(n * measureLength);
                    copy->ApplyChords(kBackingParts[p].Mode, changes);
                    backing[p]->AppendDelta(pending[p], std::move(copy));
                    pending[p] = 0;
                }
            }
            for (auto& time : pending)
                time += n * measureLength;
            g += n;
        }
        m = g;
    }
    console.EndLine();

    for (std::size_t p = 0; p < kParts; ++p) {
        console.Write("Track" + std::to_string(kBackingParts[p].TrackNumber));
        backing[p]->Flatten(console);
        console.Write("[Writing");
        backing[p]->WriteListing(0, listing);
        backing[p]->WriteSmf(0, midi);
        console.Write("]End");
        console.EndLine();
        backing[p].reset();
    }
}

} // namespace torvin
