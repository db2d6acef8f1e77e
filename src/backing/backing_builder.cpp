#include "backing/backing_builder.h"

#include "backing/pattern_library.h"
#include "backing/song_plan.h"
#include "dump/info_block.h"
#include "dump/sequence_decoder.h"
#include "io/console.h"
#include "midi/track.h"
#include "midi/track_table.h"
#include "midi/track_writer.h"

#include <map>
#include <memory>
#include <string>

namespace torvin {

namespace {

// Part p of every pattern a backing track plays, decoded the first time it is asked for.
class DecodedParts
{
public:
    DecodedParts(PatternLibrary& library, std::size_t part) : library_(library), part_(part) {}

    // The copy of the run's part for a playing of length ticks.
    std::unique_ptr<TTrack> Playing(const PlannedRun& run, std::int32_t length)
    {
        Decoded& part = decoded_[{run.Section, run.Pattern}];
        if (!part.Track) {
            auto fresh = std::make_unique<TTrack>();
            if (const auto& start = run.Parts[part_].Start) {
                PagedFile& file = library_.FileAt(run.Section, *start);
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

// Backing part p: its set-up events, then every run's program change and every playing's copy
// of the part, cut to the playing and re-keyed to its chords, as one sub-track each. Runs
// whose pattern is absent add only their time.
std::unique_ptr<TTrack> BuildBackingTrack(std::size_t p, const InfoBlock& info,
                                          const SongPlan& plan, PatternLibrary& library)
{
    const BackingTrackEntry& entry = kBackingTracks[p];
    const int partNumber = static_cast<int>(p) + 1;
    auto backing = std::make_unique<TTrack>();
    backing->SetNumber(0, entry.Number);
    backing->SetChannel(0, entry.Channel);
    backing->AddControl(0, 7, info.BackingVolume(partNumber));
    backing->AddControl(0, 10, PanController(info.BackingPan(partNumber)));
    std::int32_t pending = 0;
    DecodedParts decoded(library, p);
    for (const PlannedRun& run : plan.Runs) {
        if (const auto& program = run.Parts[p].Program) {
            backing->AddProgram(pending, *program);
            pending = 0;
        }
        for (const PlannedPlaying& playing : run.Playings) {
            const std::int32_t length = playing.Measures * run.MeasureLength;
            if (run.Present) {
                // A playing copies only what it plays of the part.
                std::unique_ptr<TTrack> copy = decoded.Playing(run, length);
                copy->ApplyChords(static_cast<std::uint8_t>(entry.Mode), playing.Chords);
                backing->AppendDelta(pending, std::move(copy));
                pending = 0;
            }
            pending += length;
        }
    }
    return backing;
}

// "Track6,7,8,9(CH 5,6,7,10) Convert".
std::string Heading()
{
    std::string numbers;
    std::string channels;
    for (const BackingTrackEntry& track : kBackingTracks) {
        numbers += (numbers.empty() ? "" : ",") + std::to_string(track.Number);
        channels += (channels.empty() ? "" : ",") + std::to_string(track.Channel);
    }
    return "Track" + numbers + "(CH " + channels + ") Convert";
}

} // namespace

void BuildBackingTracks(const InfoBlock& info, const SongPlan& plan, PatternLibrary& library,
                        TrackWriter& writer, Console& console)
{
    console.WriteLine(Heading());
    // A dot per run: the plan read the patterns, and a library file that could not be read
    // stops the conversion on the dot of the run that read it. The tracks are then built one
    // after the other, so that only one of them is in memory.
    console.Write("Pattern Reading");
    for (std::size_t r = 0; r < plan.Runs.size(); ++r) {
        writer.CheckStop();
        console.Write(".");
        plan.CheckRun(r);
    }
    console.EndLine();

    for (std::size_t p = 0; p < kBackingTracks.size(); ++p) {
        std::unique_ptr<TTrack> backing = BuildBackingTrack(p, info, plan, library);
        console.Write("Track" + std::to_string(kBackingTracks[p].Number));
        backing->Flatten(console);
        console.Write("[Writing");
        writer.Write(*backing);
        console.Write("]End");
        console.EndLine();
    }
}

} // namespace torvin
