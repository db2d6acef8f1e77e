/*
 * Works a SongPlan out of an arrangement and the pattern library. The measures come first, since
 * the silent sections and the runs' chords are taken from them; then the conductor track's ticks
 * and markers, then the runs with their parts and playings. Both of these steps share one Names
 * object, so a name read for a marker serves the runs too. A FileError in either is stored in the
 * plan, and CheckConductor and CheckRun throw it when a caller reaches that point.
 */
#include "backing/song_plan.h"

#include "dump/sequence_decoder.h"
#include "song/arrangement.h"
#include "song/section.h"

#include <algorithm>
#include <map>
#include <utility>

namespace torvin {

namespace {

using PatternKey = std::pair<std::uint8_t, std::uint8_t>; // section, pattern

// Four beats with a length of three and a half quarters give 3 quarters plus half a quarter. With
// a length of exactly three quarters the remainder is 0, so the last beat is a whole quarter and
// the measure takes four.
std::int32_t ConductorMeasureTicks(const TMeasureHeader& header)
{
    if (header.Beats <= 0)
        return 0;
    const int length = MeasureTicks(header);
    const int lastBeat =
        length % kTicksPerQuarter == 0 ? kTicksPerQuarter : length % kTicksPerQuarter;
    return (header.Beats - 1) * kTicksPerQuarter + lastBeat;
}

// The part pointers of a present pattern (16-bit big-endian at data + 11; a first byte of
// kAbsentPart, or a pointer below 40, which would address the pattern's own header, is an
// absent part), then the program bytes at data + 19, one per present part in part order, then
// every present part's byte code to its 0xF2.
std::array<PlannedPart, kBackingParts> ReadParts(PatternLibrary& library, int section,
                                                 const PatternIndexEntry& entry)
{
    constexpr std::int64_t kPointersAt = 11;
    constexpr std::int64_t kProgramsAt = 19;
    std::array<PlannedPart, kBackingParts> parts{};
    const std::int64_t data = entry.DataOffset;
    std::array<std::uint8_t, 2 * kBackingParts> pointers{};
    library.FileAt(section, data + kPointersAt).Read(pointers);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const int pointer = pointers[2 * p] * 256 + pointers[2 * p + 1];
        if (pointers[2 * p] == kAbsentPart || pointer < kFirstPartPointer)
            continue;
        // A pointer counts from kFirstPartPointer, so that value lands just behind the pattern
        // header. Bytes 1 and 4 make pointer 260.
        parts[p].Start = data + kPatternHeaderBytes + (pointer - kFirstPartPointer);
    }
    // An absent part takes up no program byte: with only parts 0 and 2 present, part 2 has the
    // byte at data + 20.
    std::int64_t programAt = data + kProgramsAt;
    for (PlannedPart& part : parts)
        if (part.Start)
            part.Program = library.FileAt(section, programAt++).ReadByte();
    for (const PlannedPart& part : parts)
        if (part.Start)
            SkipSequence(library.FileAt(section, *part.Start));
    return parts;
}

// The chord changes of a playing, at their times within it.
std::vector<ChordChange> PlayingChords(const std::vector<PlannedMeasure>& measures, int first,
                                       int count, std::int32_t measureLength)
{
    std::vector<ChordChange> changes;
    // Slot 3 of the second measure falls at measureLength + 2 * kTicksPerEighth. A chord beyond
    // its measure's Slots is left out.
    for (int h = first; h < first + count; ++h)
        for (const PlannedChord& chord : measures[static_cast<std::size_t>(h - 1)].Chords)
            if (chord.Slot <= measures[static_cast<std::size_t>(h - 1)].Slots)
                changes.push_back({(h - first) * measureLength + (chord.Slot - 1) * kTicksPerEighth,
                                   chord.Root, chord.ChordType, chord.OnBass});
    return changes;
}

// The run that starts on measure m: its playings from m on, each until the next measure of
// position 0, until a playing would start on a measure that names a pattern or a section.
PlannedRun RunFrom(const TArrangement& arrangement, const std::vector<PlannedMeasure>& measures,
                   int m)
{
    const TMeasureHeader& first = arrangement.Measure(m).Header;
    PlannedRun run;
    run.FirstMeasure = m;
    // Taken straight from the header: unlike a PlannedMeasure's, it neither carries on from
    // earlier measures nor is held to kSections.
    run.Section = first.Section;
    run.Pattern = first.Pattern;
    run.MeasureLength = MeasureTicks(first);
    const int count = arrangement.Count();
    int g = m;
    while (g <= count) {
        const TMeasureHeader& start = arrangement.Measure(g).Header;
        // Tested only where a playing starts, so a name in the middle of one does not end the run;
        // g != m keeps the first measure from ending its own.
        if (g != m && (start.Pattern != kUnset || start.Section != kUnset))
            break;
        // Starts at 1, so a playing takes its first measure whatever its Position, and g moves on
        // each time round.
        int n = 1;
        while (g + n <= count && arrangement.Measure(g + n).Header.Position != 0)
            ++n;
        run.Playings.push_back({g, n, PlayingChords(measures, g, n, run.MeasureLength)});
        g += n;
    }
    run.Measures = g - m;
    return run;
}

// The names of patterns read so far.
class Names
{
public:
    explicit Names(PatternLibrary& library) : library_(library) {}
    const std::string& Of(std::uint8_t section, std::uint8_t pattern)
    {
        // The library is read only for a key not yet in the map. Map entries stay in place as
        // others are added, so references returned earlier stay valid.
        auto [at, fresh] = names_.try_emplace({section, pattern});
        if (fresh)
            at->second = library_.Name(section, pattern);
        return at->second;
    }

private:
    PatternLibrary& library_;
    std::map<PatternKey, std::string> names_;
};

void PlanConductor(const TArrangement& arrangement, PatternLibrary& library, Names& names,
                   SongPlan& plan)
{
    // Sum of the ticks of the measures before i; it grows only after the marker is made, so a
    // marker gets its measure's start.
    std::int64_t tick = 0;
    for (int i = 1; i <= arrangement.Count(); ++i) {
        const TMeasureHeader& header = arrangement.Measure(i).Header;
        if (header.Section != kUnset) {
            const PatternIndexEntry* entry = library.Present(header.Section, header.Pattern);
            if (entry && entry->Marked())
                plan.Markers.push_back({i, tick,
                                        "Mes." + std::to_string(i) + " " +
                                            names.Of(header.Section, header.Pattern) + "[" +
                                            std::string(kSectionNames[header.Section]) + "]"});
        }
        plan.ConductorTicks.push_back(ConductorMeasureTicks(header));
        tick += plan.ConductorTicks.back();
    }
}

void PlanRuns(const TArrangement& arrangement, PatternLibrary& library, Names& names,
              SongPlan& plan)
{
    std::map<PatternKey, std::array<PlannedPart, kBackingParts>> read;
    // A run holds at least one measure, so m moves on and the runs follow each other without gap
    // or overlap.
    for (int m = 1; m <= arrangement.Count(); m += plan.Runs.back().Measures) {
        plan.Runs.push_back(RunFrom(arrangement, plan.Measures, m));
        PlannedRun& run = plan.Runs.back();
        const PatternIndexEntry* entry = library.Present(run.Section, run.Pattern);
        run.Present = entry != nullptr;
        // The run stays in the plan with its playings, but with empty Parts and Name.
        if (!run.Present)
            continue;
        try {
            const PatternKey key{run.Section, run.Pattern};
            auto found = read.find(key);
            if (found == read.end())
                found = read.emplace(key, ReadParts(library, run.Section, *entry)).first;
            run.Parts = found->second;
            run.Name = names.Of(run.Section, run.Pattern);
        } catch (const FileError& error) {
            plan.ReadError = error;
            // Index of the run just added: a failure in the third gives 2. That run stays in the
            // plan as the last one.
            plan.FailedRun = static_cast<int>(plan.Runs.size()) - 1;
            return;
        }
    }
}

} // namespace

void SongPlan::CheckConductor() const
{
    // An error with FailedRun still -1 came from PlanConductor, and then Runs is empty.
    if (ReadError && FailedRun < 0)
        throw *ReadError;
}

void SongPlan::CheckRun(std::size_t r) const
{
    if (ReadError && FailedRun == static_cast<int>(r))
        throw *ReadError;
}

std::vector<PlannedMeasure> PlanMeasures(const TArrangement& arrangement)
{
    std::vector<PlannedMeasure> measures;
    PlannedMeasure inForce;
    for (int i = 1; i <= arrangement.Count(); ++i) {
        const TMeasure& measure = arrangement.Measure(i);
        const TMeasureHeader& header = measure.Header;
        PlannedMeasure planned;
        if (header.Section != kUnset) {
            // A number outside the library's sections also ends the section before it, and does
            // not count as named. A measure that names only a pattern changes nothing in force.
            inForce.Section = header.Section < kSections ? header.Section : kUnset;
            inForce.Pattern = header.Pattern;
            planned.SectionNamed = inForce.Section != kUnset;
        }
        planned.Section = inForce.Section;
        planned.Pattern = inForce.Pattern;
        planned.Slots = std::max(std::min(header.Eighths, kSlotsPerMeasure), 0);
        for (int k = 1; k <= kSlotsPerMeasure; ++k) {
            const TChordSlot& slot = measure.Chord(k);
            if (slot.Root != kUnset)
                planned.Chords.push_back(
                    {k, slot.Root, slot.ChordType, slot.OnBass, slot.Anticipate == 1});
        }
        measures.push_back(std::move(planned));
    }
    return measures;
}

SongPlan PlanSong(const TArrangement& arrangement, PatternLibrary& library)
{
    SongPlan plan;
    plan.Measures = PlanMeasures(arrangement);
    plan.LibraryProblems = library.Problems();
    plan.Silent = SilentSections(plan.Measures, library);
    Names names(library);
    try {
        PlanConductor(arrangement, library, names, plan);
    } catch (const FileError& error) {
        plan.ReadError = error;
        return plan;
    }
    PlanRuns(arrangement, library, names, plan);
    return plan;
}

} // namespace torvin
