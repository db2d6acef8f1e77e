/*
 * Builds a lead sheet from the conversion's arrangement, plan and note tracks. BuildLeadSheet
 * walks arrangement and plan in step with one running tick, turning slots into chords and tempos
 * at absolute ticks. The plan must hold an entry for each measure of the arrangement, since it is
 * indexed without a check. The tracks are then flattened by PartOf, and those without notes are
 * dropped.
 */
#include "notation/lead_sheet_builder.h"

#include "backing/song_plan.h"
#include "dump/info_block.h"
#include "midi/instrument_name.h"
#include "midi/track.h"
#include "midi/track_table.h"
#include "song/arrangement.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace torvin {

namespace {

constexpr int kSlotTicks = kTicksPerQuarter / 2;

// Spaces and NULs go from the end, but only spaces from the front; a blank text comes back empty.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && text[first] == ' ')
        ++first;
    return text.substr(first);
}

// Event times are deltas, summed in t. A sub-track starts at the t of its own event and its length
// does not advance the parent's t. The programSeen flag is shared through the recursion, so the
// first program change met in walking order wins.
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

// An anticipated chord in the slot, which resolution has copied onto the eighth before it.
bool Anticipated(const PlannedMeasure& measure, int slot)
{
    // Odd slots are the beats (1, 3, 5), even slots the eighths between them, so a chord in an
    // even slot never counts as anticipated.
    if (slot % 2 == 0)
        return false;
    const auto chord = std::find_if(measure.Chords.begin(), measure.Chords.end(),
                                    [slot](const PlannedChord& c) { return c.Slot == slot; });
    return chord != measure.Chords.end() && chord->Anticipate;
}

} // namespace

LeadSheetTrack SequenceTrack(int blockNumber, const InfoBlock& info, const TTrack& track)
{
    return {{},
            info.Program(blockNumber),
            static_cast<std::uint8_t>(SequenceChannel(blockNumber)),
            PartRole::Melody,
            SequenceTrackNumber(blockNumber),
            &track};
}

LeadSheetTrack BackingTrack(int part, const TTrack& track)
{
    static constexpr std::array<PartRole, kBackingParts> kRoles = {
        PartRole::Chord1, PartRole::Chord2, PartRole::Bass, PartRole::Drums};
    // Parts count from 1 and index both tables from 0, so the part must be 1 to 4.
    const auto index = static_cast<std::size_t>(part - 1);
    const BackingTrackEntry& entry = kBackingTracks[index];
    return {std::string(entry.DawName), 0, entry.Channel, kRoles[index], entry.Number, &track};
}

LeadSheetPart PartOf(const LeadSheetTrack& track)
{
    LeadSheetPart part;
    part.Program = track.Program;
    part.Channel = track.Channel;
    part.Role = track.Role;
    part.Track = track.Number;
    bool programSeen = false;
    if (track.Track)
        CollectNotes(*track.Track, 0, part, programSeen);
    // A sub-track's notes are appended before the parent's later ones, even where they sound after
    // them, so the list needs sorting by start.
    std::stable_sort(
        part.Notes.begin(), part.Notes.end(),
        [](const LeadSheetNote& a, const LeadSheetNote& b) { return a.Start < b.Start; });
    // Named as the viewer's lanes name a track: by the instrument it plays.
    part.Name = track.Name;
    // This must follow CollectNotes, which may have replaced the program with the one found in the
    // track.
    if (part.Name.empty())
        part.Name = std::string(InstrumentName(part.Program));
    if (part.Name.empty())
        part.Name = "Track " + std::to_string(track.Number);
    return part;
}

LeadSheet BuildLeadSheet(const InfoBlock& info, const TArrangement* arrangement,
                         std::span<const PlannedMeasure> plan,
                         std::span<const LeadSheetTrack> tracks)
{
    LeadSheet sheet;
    sheet.Title = Trimmed(info.SongName());
    if (arrangement) {
        int tick = 0;
        int rampLeft = 0; // beats until a gradual tempo change reaches its tempo
        for (int i = 1; i <= arrangement->Count(); ++i) {
            const TMeasure& source = arrangement->Measure(i);
            const TMeasureHeader& header = source.Header;
            const PlannedMeasure& planned = plan[static_cast<std::size_t>(i - 1)];
            const PlannedMeasure* next =
                i < arrangement->Count() ? &plan[static_cast<std::size_t>(i)] : nullptr;
            LeadSheetMeasure measure;
            // A zero denominator makes the whole signature 4/4, whatever the numerator says.
            measure.Numerator = header.Denominator == 0 ? 4 : header.Numerator;
            measure.Denominator = header.Denominator == 0 ? 4 : header.Denominator;
            measure.StartTick = tick;
            const int length = MeasureTicks(header);
            const int slots = planned.Slots;
            for (const PlannedChord& chord : planned.Chords) {
                const int k = chord.Slot;
                // Leaving the loop here relies on the chords being in slot order. With a length of
                // 288 ticks slot 6 (tick 240) is kept and slot 7 (tick 288) ends the walk.
                if (k > slots || (k - 1) * kSlotTicks >= length)
                    break;
                // Resolution copies an anticipated chord onto the eighth before its beat, where
                // it sounds: the chord itself stays on its beat, marked as pushed.
                const bool copyOfNextBeat = k % 2 == 0 && k < slots && Anticipated(planned, k + 1);
                // The measure's last eighth can hold the copy of the chord on the next measure's
                // first beat, so the next plan entry has to be looked at.
                const bool copyOfNextMeasure = k == header.Eighths && next && Anticipated(*next, 1);
                if (copyOfNextBeat || copyOfNextMeasure)
                    continue;
                // A chord in slot 1 has its copy in the previous measure, so it counts as pushed
                // only if there is one and its count of eighths lies within the slots.
                const bool copied =
                    k > 1 || (i > 1 && arrangement->Measure(i - 1).Header.Eighths >= 1 &&
                              arrangement->Measure(i - 1).Header.Eighths <= kSlotsPerMeasure);
                measure.Chords.push_back({tick + (k - 1) * kSlotTicks, chord.Root, chord.ChordType,
                                          chord.OnBass, k % 2 == 1 && chord.Anticipate && copied});
            }
            // The tempo slots as resolution left them, told apart as resolution walks a ramp.
            for (int b = 1; b <= std::min(header.Beats, kBeatsWithSlots); ++b) {
                // Beat b reads the odd slot 2b - 1, so beat 3 reads slot 5.
                const TTempoSlot& slot = source.TempoSlot(2 * b - 1);
                TempoStep step = TempoStep::Change;
                // The count lives outside the measure loop, so a ramp runs on across bar lines.
                // With RampBeats 3 set on beat 1, beats 2 and 3 are RampStep and beat 4 is
                // RampLast.
                if (rampLeft > 0)
                    step = --rampLeft == 0 ? TempoStep::RampLast : TempoStep::RampStep;
                // A new offset replaces a ramp still running; with no ramp beats it is a plain
                // change.
                if (slot.Offset != 0) {
                    rampLeft = slot.RampBeats;
                    step = rampLeft > 0 ? TempoStep::RampFirst : TempoStep::Change;
                }
                // The test comes after the countdown, so a beat that yields no tempo still uses up
                // its step of the ramp.
                if (slot.Tempo != kUnset && slot.Tempo != 0 && (b - 1) * kTicksPerQuarter < length)
                    measure.Tempos.push_back({tick + (b - 1) * kTicksPerQuarter, slot.Tempo, step});
            }
            measure.Section = planned.Section;
            measure.Pattern = planned.Pattern;
            measure.SectionNamed = planned.SectionNamed;
            tick += std::max(length, 0);
            sheet.Measures.push_back(std::move(measure));
        }
    } else if (info.Tempo() != 0) {
        // One 4/4 measure carries the tempo; PlayableMeasures adds those the notes need.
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
