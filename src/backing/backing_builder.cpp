#include "backing/backing_builder.h"

#include "backing/pattern_library.h"
#include "dump/info_block.h"
#include "dump/sequence_decoder.h"
#include "io/console.h"
#include "midi/track.h"
#include "midi/track_table.h"
#include "midi/track_writer.h"
#include "song/arrangement.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace torvin {

namespace {

constexpr int kParts = kBackingParts;

// Where the parts of a pattern lie in its library file, and their program numbers.
struct PatternParts
{
    bool Present = false;
    std::array<std::optional<std::uint8_t>, kParts> Programs;
    std::array<std::optional<std::int64_t>, kParts> Starts;
};

// Reads the part pointers and program bytes of the pattern the measure names.
PatternParts LocateParts(PatternLibrary& library, const TMeasureHeader& header)
{
    PatternParts parts;
    const PatternIndexEntry* entry = library.Present(header.Section, header.Pattern);
    if (!entry)
        return parts;
    parts.Present = true;
    const std::int64_t data = entry->DataOffset;
    PagedFile& file = library.FileAt(header.Section, data + 11);
    std::array<std::uint8_t, 2 * kParts> pointers{};
    file.Read(pointers);
    for (std::size_t p = 0; p < kParts; ++p) {
        const int pointer = pointers[2 * p] * 256 + pointers[2 * p + 1];
        // A pointer below 40 would address the pattern's own header: the part is absent.
        if (pointers[2 * p] == kAbsentPart || pointer < kFirstPartPointer)
            continue;
        parts.Starts[p] = data + kPatternHeaderBytes + (pointer - kFirstPartPointer);
    }
    // Program bytes follow the pointers, one per present part.
    std::int64_t programAt = data + 19;
    for (std::size_t p = 0; p < kParts; ++p)
        if (parts.Starts[p])
            parts.Programs[p] = library.FileAt(header.Section, programAt++).ReadByte();
    return parts;
}

// Part p of every pattern a backing track plays, decoded the first time it is asked for.
class DecodedParts
{
public:
    DecodedParts(PatternLibrary& library, std::size_t part) : library_(library), part_(part) {}

    // The copy of the part for a playing of length ticks.
    std::unique_ptr<TTrack> Playing(const TMeasureHeader& header, const PatternParts& parts,
                                    std::int32_t length)
    {
        Decoded& part = decoded_[{header.Section, header.Pattern}];
        if (!part.Track) {
            auto fresh = std::make_unique<TTrack>();
            if (parts.Starts[part_]) {
                PagedFile& file = library_.FileAt(header.Section, *parts.Starts[part_]);
                DecodeSequence(file, file.Position(), *fresh);
            }
            part.EndTime = fresh->EndTime();
            part.Track = std::move(fresh);
        }
        return part.Track->CloneUntil(length, part.EndTime);
    }

private:
    struct Decoded
    {
        std::unique_ptr<TTrack> Track;
        std::int64_t EndTime = 0;
    };
    PatternLibrary& library_;
    std::size_t part_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, Decoded> decoded_;
};

struct Playing
{
    int First;    // measure
    int Measures; // n
};

// The playings of the run that starts on measure m: from m on, each until the next measure with
// Position 0, until a measure that names a pattern or a section of its own. Into playings, which
// is emptied first (one vector serves every run).
void PlayingsOfRun(const TArrangement& arrangement, int m, std::vector<Playing>& playings)
{
    playings.clear();
    const int count = arrangement.Count();
    int g = m;
    while (g <= count) {
        const TMeasureHeader& start = arrangement.Measure(g).Header;
        if (g != m && (start.Pattern != kUnset || start.Section != kUnset))
            break;
        int n = 1;
        while (g + n <= count && arrangement.Measure(g + n).Header.Position != 0)
            ++n;
        playings.push_back({g, n});
        g += n;
    }
}

// The chord changes of a playing, at their times within it; into changes, emptied first.
void PlayingChords(const TArrangement& arrangement, const Playing& playing,
                   std::int32_t measureLength, std::vector<ChordChange>& changes)
{
    changes.clear();
    for (int h = playing.First; h < playing.First + playing.Measures; ++h) {
        const TMeasure& measure = arrangement.Measure(h);
        const int slots = std::min(measure.Header.Eighths, kSlotsPerMeasure);
        for (int k = 1; k <= slots; ++k) {
            const TChordSlot& slot = measure.Chord(k);
            if (slot.Root == kUnset)
                continue;
            changes.push_back({(h - playing.First) * measureLength + (k - 1) * kTicksPerEighth,
                               slot.Root, slot.ChordType, slot.OnBass});
        }
    }
}

// Backing part p: its set-up events, then every run's program change and every playing's copy
// of the part, cut to the playing and re-keyed to its chords, as one sub-track each. Runs
// whose pattern is absent add only their time.
std::unique_ptr<TTrack> BuildBackingTrack(std::size_t p, const InfoBlock& info,
                                          const TArrangement& arrangement,
                                          const std::vector<int>& runs, PatternLibrary& library)
{
    const BackingTrackEntry& part = kBackingTracks[p];
    const int partNumber = static_cast<int>(p) + 1;
    auto backing = std::make_unique<TTrack>();
    backing->SetNumber(0, part.Number);
    backing->SetChannel(0, part.Channel);
    backing->AddControl(0, 7, info.BackingVolume(partNumber));
    backing->AddControl(0, 10, PanController(info.BackingPan(partNumber)));
    std::int32_t pending = 0;
    DecodedParts decoded(library, p);
    std::vector<Playing> playings;
    std::vector<ChordChange> changes;

    for (const int m : runs) {
        const TMeasureHeader& first = arrangement.Measure(m).Header;
        // Every playing of the run, and every measure in it, lasts as long as the run's first
        // measure, whatever the later measures' time signatures say.
        const std::int32_t measureLength = MeasureTicks(first);
        const PatternParts parts = LocateParts(library, first);
        if (parts.Programs[p]) {
            backing->AddProgram(pending, *parts.Programs[p]);
            pending = 0;
        }
        PlayingsOfRun(arrangement, m, playings);
        for (const Playing& playing : playings) {
            if (parts.Present) {
                // A playing copies only what it plays of the part.
                std::unique_ptr<TTrack> copy =
                    decoded.Playing(first, parts, playing.Measures * measureLength);
                PlayingChords(arrangement, playing, measureLength, changes);
                copy->ApplyChords(static_cast<std::uint8_t>(part.Mode), changes);
                backing->AppendDelta(pending, std::move(copy));
                pending = 0;
            }
            pending += playing.Measures * measureLength;
        }
    }
    return backing;
}

} // namespace

void BuildBackingTracks(const InfoBlock& info, const TArrangement& arrangement,
                        PatternLibrary& library, TrackWriter& writer, Console& console)
{
    // Every run reads its pattern while its dot shows, so that a library file that cannot be
    // read stops the conversion on the "Pattern Reading" line; each pattern is read once. The
    // tracks are then built one after the other, so that only one of them is in memory.
    std::vector<int> runs;
    std::set<std::pair<std::uint8_t, std::uint8_t>> read;
    std::vector<Playing> playings;
    for (int m = 1; m <= arrangement.Count();) {
        writer.CheckStop();
        console.Write(".");
        runs.push_back(m);
        const TMeasureHeader& header = arrangement.Measure(m).Header;
        if (read.insert({header.Section, header.Pattern}).second) {
            const PatternParts parts = LocateParts(library, header);
            for (const auto& start : parts.Starts)
                if (start)
                    SkipSequence(library.FileAt(header.Section, *start));
        }
        PlayingsOfRun(arrangement, m, playings);
        m = playings.back().First + playings.back().Measures;
    }
    console.EndLine();

    for (std::size_t p = 0; p < kParts; ++p) {
        std::unique_ptr<TTrack> backing = BuildBackingTrack(p, info, arrangement, runs, library);
        console.Write("Track" + std::to_string(kBackingTracks[p].Number));
        backing->Flatten(console);
        console.Write("[Writing");
        writer.Write(*backing);
        console.Write("]End");
        console.EndLine();
    }
}

} // namespace torvin
