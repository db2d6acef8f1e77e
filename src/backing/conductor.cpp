#include "backing/conductor.h"

#include "backing/backing_builder.h"
#include "backing/pattern_library.h"
#include "dump/info_block.h"
#include "io/console.h"
#include "midi/track.h"
#include "song/arrangement.h"

#include <string>

namespace torvin {

namespace {

constexpr int kBeatTicks = 96;
// Chords and tempo changes exist for the first 8 beats of a measure only.
constexpr int kBeatsWithSlots = kSlotsPerMeasure / 2;

} // namespace

void BuildPlainConductorTrack(const InfoBlock& info, ByteSink& listing, ByteSink& midi)
{
    TTrack track;
    track.SetNumber(0, 1);
    track.AddText(0, info.SongName());
    track.AddTimeSignature(0, 4, 4);
    // A tempo of 0 has no microseconds per quarter: no tempo event.
    if (info.Tempo() != 0)
        track.AddTempo(0, info.Tempo());
    track.WriteListing(0, listing);
    track.WriteSmf(0, midi);
}

void BuildConductorTrack(const InfoBlock& info, const TArrangement& arrangement,
                         PatternLibrary& library, ByteSink& listing, ByteSink& midi)
{
    TTrack track;
    std::int32_t pending = 0;
    track.SetNumber(0, 1);
    track.AddText(0, info.SongName());
    track.AddText(0, info.SongName());
    for (int i = 1; i <= arrangement.Count(); ++i) {
        const TMeasure& measure = arrangement.Measure(i);
        const TMeasureHeader& header = measure.Header;
        if (header.Section != kUnset) {
            const PatternIndexEntry* entry = library.Present(header.Section, header.Pattern);
            // The marker needs the in-use word to be positive as a signed 16-bit value.
            if (entry && static_cast<std::int16_t>(entry->InUse) > 0) {
                track.AddText(pending, "Mes." + std::to_string(i) + " " +
                                           library.Name(header.Section, header.Pattern) + "[" +
                                           std::string(SectionNames[header.Section]) + "]");
                pending = 0;
            }
        }
        if (i == 1 || header.Numerator != arrangement.Measure(i - 1).Header.Numerator ||
            header.Denominator != arrangement.Measure(i - 1).Header.Denominator) {
            track.AddTimeSignature(pending, header.Numerator, header.Denominator);
            pending = 0;
        }
        const int length = MeasureTicks(header);
        const int lastSlot = length % kBeatTicks == 0 ? kBeatTicks : length % kBeatTicks;
        for (int b = 1; b <= header.Beats; ++b) {
            if (b <= kBeatsWithSlots) {
                const std::uint8_t tempo = measure.TempoSlot(2 * b - 1).Tempo;
                if (tempo != kUnset && tempo != 0) {
                    track.AddTempo(pending, tempo);
                    pending = 0;
                }
            }
            pending += b < header.Beats ? kBeatTicks : lastSlot;
        }
    }
    track.WriteListing(0, listing);
    track.WriteSmf(0, midi);
}

void GenerateSongAndBacking(const SongGeneration& song, ByteSink& listing, ByteSink& midi,
                            Console& console)
{
    PatternLibrary library(song.LibraryDir, console);
    console.Write("Backing Track ..Reading..");
    const InfoBlock& info = *song.Info;
    SongStart start;
    start.Tempo = info.Tempo();
    start.UserFlag = info.UserFlag();
    start.Pattern = info.StartPattern();
    start.Section = info.StartSection();
    TArrangement arrangement(song.Streams, start, library);
    if (song.StreamsConsumed)
        song.StreamsConsumed();
    console.Write(" End");
    console.EndLine();
    if (arrangement.Cut)
        console.WriteLine("Song cut at 999 measures");

    console.Write("Track1(Tempo) Convert");
    console.Write("..Writing..");
    BuildConductorTrack(info, arrangement, library, listing, midi);
    console.Write(" End");
    console.EndLine();
    if (song.ConductorWritten)
        song.ConductorWritten();

    console.WriteLine("Track6,7,8,9(CH 5,6,7,10) Convert");
    console.Write("Pattern Reading");
    BuildBackingTracks(info, arrangement, library, listing, midi, console);
    console.WriteLine("Complete!");
}

} // namespace torvin
