#include "notation/lead_sheet_builder.h"

#include "backing/pattern_library.h"
#include "dump/info_block.h"
#include "midi/track.h"
#include "song/arrangement.h"
#include "song/section.h"

#include <array>

namespace torvin {

namespace {

constexpr int kSlotTicks = kTicksPerQuarter / 2;

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ')
        ++first;
    return text.substr(first);
}

void CollectNotes(const TTrack& track, int start, LeadSheetPart& part, bool& programSeen)
{
    int t = start;
    for (const TEvent* e = track.Head->Next; e != track.Tail; e = e->Next) {
        t += e->Time;
        if (e->Kind == ek_SubTrack) {
            CollectNotes(static_cast<const TTrack&>(*e), t, part, programSeen);
        } else if (e->Kind == ek_Note || e->Kind == ek_NoteOn) {
            const auto& note = static_cast<const TNoteEvent&>(*e);
            if (note.Velocity != 0)
                part.Notes.push_back({t, std::max(note.Duration, 0), note.Key, note.Velocity});
        } else if (e->Kind == ek_Program && !programSeen) {
            part.Program = static_cast<const TProgramEvent&>(*e).Program;
            programSeen = true;
        }
    }
}

} // namespace

PatternNames MarkerNamesOf(PatternLibrary& library)
{
    return [&library](int section, int pattern) -> std::string {
        const PatternIndexEntry* entry = library.Present(section, pattern);
        // The marker needs the in-use word to be positive as a signed 16-bit value.
        if (!entry || static_cast<std::int16_t>(entry->InUse) <= 0)
            return {};
        return library.Name(section, pattern);
    };
}

LeadSheetTrack SequenceTrack(int blockNumber, const InfoBlock& info, const TTrack& track)
{
    return {"Track " + std::to_string(blockNumber + 1) + " (CH " + std::to_string(blockNumber) +
                ")",
            info.Program(blockNumber), static_cast<std::uint8_t>(blockNumber), false, &track};
}

LeadSheetTrack BackingTrack(int part, const TTrack& track)
{
    static constexpr std::array<std::uint8_t, 4> kChannels = {5, 6, 7, 10};
    const std::uint8_t channel = kChannels[static_cast<std::size_t>(part - 1)];
    return {"Track " + std::to_string(part + 5) + " (CH " + std::to_string(channel) + ")", 0,
            channel, part == 4, &track};
}

LeadSheetPart PartOf(const LeadSheetTrack& track)
{
    LeadSheetPart part;
    part.Name = track.Name;
    part.Program = track.Program;
    part.Channel = track.Channel;
    part.Percussion = track.Percussion;
    bool programSeen = false;
    if (track.Track)
        CollectNotes(*track.Track, 0, part, programSeen);
    std::stable_sort(
        part.Notes.begin(), part.Notes.end(),
        [](const LeadSheetNote& a, const LeadSheetNote& b) { return a.Start < b.Start; });
    return part;
}

LeadSheet BuildLeadSheet(const InfoBlock& info, const TArrangement* arrangement,
                         const PatternNames& names, std::span<const LeadSheetTrack> tracks)
{
    LeadSheet sheet;
    sheet.Title = Trimmed(info.SongName());
    if (arrangement) {
        int tick = 0;
        for (int i = 1; i <= arrangement->Count(); ++i) {
            const TMeasure& source = arrangement->Measure(i);
            const TMeasureHeader& header = source.Header;
            LeadSheetMeasure measure;
            measure.Numerator = header.Denominator == 0 ? 4 : header.Numerator;
            measure.Denominator = header.Denominator == 0 ? 4 : header.Denominator;
            measure.StartTick = tick;
            const int length = MeasureTicks(header);
            const int slots = std::min(header.Eighths, kSlotsPerMeasure);
            for (int k = 1; k <= slots && (k - 1) * kSlotTicks < length; ++k) {
                const TChordSlot& slot = source.Chord(k);
                // An anticipated chord stands where it sounds, on the eighth before its beat;
                // the beat keeps it as well, which the lead sheet need not show again.
                const bool copied =
                    k > 1 || (i > 1 && arrangement->Measure(i - 1).Header.Eighths >= 1 &&
                              arrangement->Measure(i - 1).Header.Eighths <= kSlotsPerMeasure);
                if (k % 2 == 1 && slot.Anticipate == 1 && copied)
                    continue;
                if (slot.Root != kUnset)
                    measure.Chords.push_back(
                        {tick + (k - 1) * kSlotTicks, slot.Root, slot.ChordType, slot.OnBass});
            }
            for (int b = 1; b <= std::min(header.Beats, kBeatsWithSlots); ++b) {
                const std::uint8_t tempo = source.TempoSlot(2 * b - 1).Tempo;
                if (tempo != kUnset && tempo != 0 && (b - 1) * kTicksPerQuarter < length)
                    measure.Tempos.push_back({tick + (b - 1) * kTicksPerQuarter, tempo});
            }
            if (header.Section < kSections && names) {
                const std::string name = Trimmed(names(header.Section, header.Pattern));
                if (!name.empty())
                    measure.Rehearsal = std::string(kSectionNames[header.Section]) + ": " + name;
            }
            tick += std::max(length, 0);
            sheet.Measures.push_back(std::move(measure));
        }
    } else if (info.Tempo() != 0) {
        LeadSheetMeasure first;
        first.Tempos.push_back({0, info.Tempo()});
        sheet.Measures.push_back(first);
    }
    for (const LeadSheetTrack& track : tracks) {
        LeadSheetPart part = PartOf(track);
        if (!part.Notes.empty())
            sheet.Parts.push_back(std::move(part));
    }
    return sheet;
}

} // namespace torvin
