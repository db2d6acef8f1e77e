/*
 * Collects the conductor track as delta-timed events in memory, then hands it to the TrackWriter
 * whole. The plain form puts its events at time 0; the song form walks the measures in order,
 * taking their lengths and the marker texts from the SongPlan.
 */
#include "backing/conductor.h"

#include "backing/song_plan.h"
#include "dump/info_block.h"
#include "midi/track.h"
#include "midi/track_table.h"
#include "midi/track_writer.h"
#include "song/arrangement.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace torvin {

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

void BuildConductorTrack(const InfoBlock& info, const TArrangement& arrangement,
                         const SongPlan& plan, TrackWriter& writer)
{
    plan.CheckConductor();
    TTrack track;
    track.SetNumber(0, kConductorTrack);
    track.AddText(0, info.SongName());
    track.AddText(0, info.SongName());
    std::int64_t last = 0; // the time of the last event
    // Each call moves last forward, so it must be called once per event added, in time order.
    // After an event at 0, one at 480 gets delta 480 and another at 480 gets 0.
    const auto deltaTo = [&last](std::int64_t absTime) {
        const auto delta = static_cast<std::int32_t>(absTime - last);
        last = absTime;
        return delta;
    };
    std::int64_t measureStart = 0;
    auto marker = plan.Markers.begin();
    for (int i = 1; i <= arrangement.Count(); ++i) {
        const TMeasure& measure = arrangement.Measure(i);
        const TMeasureHeader& header = measure.Header;
        // Only the front marker is compared, so the markers must ascend by measure, one per
        // measure at most.
        if (marker != plan.Markers.end() && marker->Measure == i) {
            track.Append(std::make_unique<TTextEvent>(deltaTo(measureStart), marker->Text,
                                                      writer.MarkerKind()));
            ++marker;
        }
        // Testing i == 1 first keeps measure 0 from being asked for.
        if (i == 1 || header.Numerator != arrangement.Measure(i - 1).Header.Numerator ||
            header.Denominator != arrangement.Measure(i - 1).Header.Denominator)
            track.AddTimeSignature(deltaTo(measureStart), header.Numerator, header.Denominator);
        // Every beat but the last takes a quarter, so beat b starts (b - 1) quarters in.
        for (int b = 1; b <= std::min(header.Beats, kBeatsWithSlots); ++b) {
            // Beats 1, 2 and 3 read slots 1, 3 and 5. An unset or zero slot adds no event, so the
            // earlier tempo goes on.
            const std::uint8_t tempo = measure.TempoSlot(2 * b - 1).Tempo;
            if (tempo != kUnset && tempo != 0)
                track.AddTempo(deltaTo(measureStart + (b - 1) * kTicksPerQuarter), tempo);
        }
        measureStart += plan.ConductorTicks[static_cast<std::size_t>(i - 1)];
    }
    writer.Write(track);
}

} // namespace torvin
