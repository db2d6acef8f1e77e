#include "backing/conductor.h"

#include "backing/pattern_library.h"
#include "dump/info_block.h"
#include "midi/track.h"
#include "midi/track_table.h"
#include "midi/track_writer.h"
#include "song/arrangement.h"

#include <memory>
#include <string>

namespace torvin {

namespace {

// "Mes.12 Pop8Beat[Normal]": the arranged measure's number, the pattern's name and section; a
// text event, or a marker under the DAW profile (kind from the track writer).
std::string MarkerText(int measure, const TMeasureHeader& header, PatternLibrary& library)
{
    return "Mes." + std::to_string(measure) + " " + library.Name(header.Section, header.Pattern) +
           "[" + std::string(kSectionNames[header.Section]) + "]";
}

} // namespace

void BuildPlainConductorTrack(const InfoBlock& info, TrackWriter& writer)
{
    TTrack track;
    track.SetNumber(0, kConductorTrack);
    track.AddText(0, info.SongName());
    track.AddTimeSignature(0, 4, 4);
    // A tempo of 0 has no microseconds per quarter: no tempo event.
    if (info.Tempo() != 0)
        track.AddTempo(0, info.Tempo());
    writer.Write(track);
}

std::vector<PatternMarker> BuildConductorTrack(const InfoBlock& info,
                                               const TArrangement& arrangement,
                                               PatternLibrary& library, TrackWriter& writer)
{
    TTrack track;
    std::vector<PatternMarker> markers;
    std::int64_t tick = 0;
    std::int32_t pending = 0;
    track.SetNumber(0, kConductorTrack);
    track.AddText(0, info.SongName());
    track.AddText(0, info.SongName());
    for (int i = 1; i <= arrangement.Count(); ++i) {
        const TMeasure& measure = arrangement.Measure(i);
        const TMeasureHeader& header = measure.Header;
        if (header.Section != kUnset) {
            const PatternIndexEntry* entry = library.Present(header.Section, header.Pattern);
            if (entry && entry->Marked()) {
                markers.push_back({tick + pending, MarkerText(i, header, library)});
                track.Append(std::make_unique<TTextEvent>(pending, markers.back().Text,
                                                          writer.MarkerKind()));
                tick += pending;
                pending = 0;
            }
        }
        if (i == 1 || header.Numerator != arrangement.Measure(i - 1).Header.Numerator ||
            header.Denominator != arrangement.Measure(i - 1).Header.Denominator) {
            track.AddTimeSignature(pending, header.Numerator, header.Denominator);
            tick += pending;
            pending = 0;
        }
        // Every beat but the last takes a quarter; the last takes what is left of the measure.
        // A measure whose beat count does not fit its time signature (a pattern start keeps
        // the beats of the song's own time signature) therefore lasts its beats, not its
        // signature.
        const int length = MeasureTicks(header);
        const int lastSlot =
            length % kTicksPerQuarter == 0 ? kTicksPerQuarter : length % kTicksPerQuarter;
        for (int b = 1; b <= header.Beats; ++b) {
            if (b <= kBeatsWithSlots) {
                const std::uint8_t tempo = measure.TempoSlot(2 * b - 1).Tempo;
                if (tempo != kUnset && tempo != 0) {
                    track.AddTempo(pending, tempo);
                    tick += pending;
                    pending = 0;
                }
            }
            pending += b < header.Beats ? kTicksPerQuarter : lastSlot;
        }
    }
    writer.Write(track);
    return markers;
}

} // namespace torvin
