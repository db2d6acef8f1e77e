/*
 * Runs the reading half of a conversion on an exchange file, with the output bytes thrown away,
 * and turns what it gathers into a DumpInfo and a text report. InspectExchangeFile opens the file,
 * checks its header and hands it to Inspect, which decodes the dump and walks it with a
 * TrackWriter that reports finished tracks to one TrackCounter. With a song, InspectSong plans it
 * and builds its conductor track through the same counter; without one, Inspect builds a plain
 * conductor track. Seconds are worked out only after that, since the conductor track carries the
 * tempo map. InfoText works from the filled DumpInfo alone.
 */
#include "convert/dump_info.h"

#include "backing/conductor.h"
#include "backing/pattern_library.h"
#include "backing/song_plan.h"
#include "convert/exchange_input.h"
#include "dump/dump_walk.h"
#include "dump/exchange_file.h"
#include "dump/info_block.h"
#include "io/console.h"
#include "io/files.h"
#include "midi/event_memory.h"
#include "midi/track_table.h"
#include "midi/track_writer.h"
#include "song/arrangement.h"
#include "song/song.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <tuple>

namespace torvin {

namespace {

constexpr std::int32_t kDefaultTempo = 500000; // microseconds per quarter before any tempo event

// A TrackWriter needs somewhere to send its bytes; here only what it tells its observer is wanted.
class DiscardSink : public ByteSink
{
public:
    void Write(std::span<const std::uint8_t>) override {}
};

// The tempo events of the conductor track, and the seconds of a tick under them.
class TempoMap
{
public:
    // Changes must be added in ascending tick order, since SecondsAt stops at the first one that
    // does not lie before its tick.
    void Add(std::int64_t tick, std::int32_t microsecondsPerQuarter)
    {
        changes_.push_back({tick, microsecondsPerQuarter});
    }
    // Adds up the stretches between changes, each at the tempo in force there, then the rest up to
    // tick. With a change to 1000000 at the end of quarter 4, the end of quarter 8 lies at 4 * 0.5
    // + 4 * 1.0 = 6 seconds.
    double SecondsAt(std::int64_t tick) const
    {
        double seconds = 0;
        std::int64_t from = 0;
        std::int32_t tempo = kDefaultTempo;
        for (const auto& change : changes_) {
            // A change on tick itself can be left out, as it rules only the time after it. Of two
            // changes on one earlier tick the later one counts, because the first gets a stretch
            // of zero length.
            if (change.Tick >= tick)
                break;
            // The stretch that ends here still ran at the old tempo, so it is added before tempo
            // is replaced.
            seconds += static_cast<double>(change.Tick - from) * tempo / (kTicksPerQuarter * 1e6);
            from = change.Tick;
            tempo = change.Tempo;
        }
        return seconds + static_cast<double>(tick - from) * tempo / (kTicksPerQuarter * 1e6);
    }
    const auto& Changes() const { return changes_; }

private:
    struct Change
    {
        std::int64_t Tick;
        std::int32_t Tempo;
    };
    std::vector<Change> changes_;
};

// Takes the counts of every finished track; the conductor track gives the tempo map.
class TrackCounter : public TrackObserver
{
public:
    // Sums the delta times into absolute ticks while counting by kind; Head and Tail only mark the
    // ends and are not counted. The track number is itself an event in the list, so where counts
    // and tempos go is decided after the loop.
    void Finished(const TTrack& track) override
    {
        SequenceTrackInfo counts;
        std::int64_t absTime = 0;
        std::vector<std::pair<std::int64_t, std::int32_t>> tempos;
        for (const TEvent* e = track.Head->Next; e != track.Tail; e = e->Next) {
            absTime += e->Time;
            std::int64_t end = absTime;
            switch (e->Kind) {
            case ek_TrackNumber:
                counts.Track = static_cast<const TTrackNumberEvent&>(*e).Number;
                break;
            case ek_Channel:
                counts.Channel = static_cast<const TChannelEvent&>(*e).Channel;
                break;
            case ek_Note:
                ++counts.Notes;
                // A note reaches past its start: one at tick 480 lasting 240 ends at 720, and a
                // later event at 600 does not shorten the track. A negative duration counts as
                // zero.
                end += std::max(e->Duration, 0);
                break;
            case ek_Control:
                ++counts.Controls;
                break;
            case ek_Program:
                ++counts.Programs;
                break;
            case ek_PitchBend:
                ++counts.Bends;
                break;
            case ek_Tempo:
                tempos.emplace_back(absTime,
                                    static_cast<const TTempoEvent&>(*e).MicrosecondsPerQuarter);
                break;
            default:
                break;
            }
            counts.LengthTicks = std::max(counts.LengthTicks, end);
        }
        // Track 1 is the conductor track: it feeds the tempo map and stays out of Tracks. Tempo
        // events met in another track are dropped.
        if (counts.Track == 1) {
            for (const auto& [tick, tempo] : tempos)
                Tempos.Add(tick, tempo);
            return;
        }
        Tracks.push_back(counts);
    }

    // In the order the tracks finished, without their seconds, which Inspect adds to its copy.
    std::vector<SequenceTrackInfo> Tracks;
    TempoMap Tempos;
};

std::string TrimmedName(std::string name)
{
    // Blanks and NULs go in whatever mix they end the name; those inside it stay. A name of
    // nothing else becomes empty.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    return name;
}

// The silent patterns of the plan's runs: each pattern once, with all its runs' measures.
std::vector<SilentPatternInfo> SilentPatterns(const SongPlan& plan)
{
    std::vector<SilentPatternInfo> silent;
    // Holds indexes rather than pointers, because silent may move its items when it grows.
    std::map<std::pair<int, int>, std::size_t> silentAt;
    for (const PlannedRun& run : plan.Runs) {
        SilentPatternInfo pattern;
        pattern.Section = run.Section == kUnset ? -1 : run.Section;
        pattern.Pattern = run.Pattern == kUnset ? -1 : run.Pattern;
        // The search also runs for section -1, but its result is not used then, as the range test
        // below comes first.
        const auto problem =
            std::find_if(plan.LibraryProblems.begin(), plan.LibraryProblems.end(),
                         [&](const LibraryFileProblem& p) { return p.Section == pattern.Section; });
        // The first cause that applies wins, from the widest to the narrowest: no usable section,
        // the section's library file, the pattern, single parts of it. Parts are looked at only in
        // a pattern that is present.
        if (pattern.Section < 0 || pattern.Section >= kSections) {
            pattern.Reason = "no pattern named";
        } else if (problem != plan.LibraryProblems.end()) {
            pattern.Reason =
                problem->Missing() ? "library file missing" : "library file unreadable";
            pattern.LibraryFile = problem->File;
        } else if (!run.Present) {
            pattern.Reason = "pattern absent";
        } else {
            // Parts and kBackingTracks run in step: part p belongs to backing track p.
            for (std::size_t p = 0; p < run.Parts.size(); ++p)
                if (run.Parts[p].Absent())
                    pattern.SilentTracks.emplace_back(kBackingTracks[p].DawName);
            if (!pattern.SilentTracks.empty())
                pattern.Reason = "part absent";
        }
        // Still no reason here means that every part is there, so the run is not silent.
        if (pattern.Reason.empty())
            continue;
        // With a reason but no track listed, the whole pattern is silent, so every backing track
        // is named.
        if (pattern.SilentTracks.empty())
            for (const BackingTrackEntry& track : kBackingTracks)
                pattern.SilentTracks.emplace_back(track.DawName);
        const auto key = std::pair(pattern.Section, pattern.Pattern);
        // A further run of the same pattern only adds its measures. Runs of 4 measures from
        // measure 1 and 4 from measure 9 give one item with FirstMeasure 1 and Measures 8.
        if (const auto found = silentAt.find(key); found != silentAt.end()) {
            silent[found->second].Measures += run.Measures;
            continue;
        }
        pattern.FirstMeasure = run.FirstMeasure;
        pattern.Measures = run.Measures;
        // size() is the index the pattern is about to get, so this has to come before push_back.
        silentAt[key] = silent.size();
        silent.push_back(std::move(pattern));
    }
    return silent;
}

// Builds the stored song, its arrangement as played and the plan of its patterns, and fills
// out.Song from the three. It also completes the tempo map in counter, which Inspect needs for the
// sequence tracks afterwards.
void InspectSong(const SongStreamBytes& bytes, const InfoBlock& info,
                 const std::filesystem::path& exchangeName, const ConvertOptions& options,
                 TrackCounter& counter, DumpInfo& out)
{
    SongInfo& song = out.Song;
    out.HasSong = true;
    // The streams are pointers into readers, so readers must outlive their use.
    SongStreamReaders readers(bytes, exchangeName);
    const SongStreams streams = readers.Get();
    const SongStart start = SongStartOf(info);

    // The library gets a silent console; its problems reach the caller through the plan instead.
    NullConsole quiet;
    PatternLibrary library(options.LibraryDir, quiet);
    const TSong stored(streams, start, library);
    const TArrangement arrangement(stored, library);
    const SongPlan plan = PlanSong(arrangement, library);
    for (const LibraryFileProblem& problem : plan.LibraryProblems)
        if (problem.Missing())
            song.MissingLibraryFiles.push_back(problem.File);
    song.LibraryProblems = plan.LibraryProblems;
    song.SilentSections = plan.Silent;
    song.MeasuresStored = stored.Count();
    song.MeasuresPlayed = arrangement.Count();
    song.Cut = arrangement.Cut;

    DiscardSink discard;
    // Finishing the conductor track through this writer calls counter.Finished, which fills the
    // tempo map read further down.
    TrackWriter writer(discard, discard, nullptr, &counter);
    BuildConductorTrack(info, arrangement, plan, writer);
    // As a conversion fails on the run whose pattern cannot be read.
    for (std::size_t r = 0; r < plan.Runs.size(); ++r)
        plan.CheckRun(r);

    // Counts each stored slot that has a root, so a chord written twice in a row counts twice
    // here, unlike in ChordsPlayed.
    for (int i = 1; i <= stored.Count(); ++i)
        for (const TChordSlot& slot : stored.Measure(i).Chords)
            song.ChordsStored += slot.Root != kUnset ? 1 : 0;
    // A chord change as played: a beat whose chord differs from the one in force. The chord
    // each playing restates on its first beat, and the copies an anticipated chord leaves on
    // the eighth before it, are no changes.
    std::tuple<int, int, int> inForce{kUnset, kUnset, kUnset};
    for (int i = 1; i <= arrangement.Count(); ++i) {
        const TMeasure& measure = arrangement.Measure(i);
        const int slots = std::min(measure.Header.Eighths, kSlotsPerMeasure);
        // Slots are eighths counted from 1, so steps of 2 visit the beats: 1, 3, 5 and 7 in a
        // measure of 8 eighths. The cap on slots keeps k within the measure's slots when the
        // header gives more eighths.
        for (int k = 1; k <= slots; k += 2) {
            const TChordSlot& slot = measure.Chord(k);
            const std::tuple<int, int, int> chord{slot.Root, slot.ChordType, slot.OnBass};
            // A slot without a root leaves the chord in force as it is, so C, empty, C, G counts
            // two changes. The song's first chord counts too, because inForce starts unset.
            if (slot.Root == kUnset || chord == inForce)
                continue;
            inForce = chord;
            ++song.ChordsPlayed;
        }
        const std::string signature = std::to_string(measure.Header.Numerator) + "/" +
                                      std::to_string(measure.Header.Denominator);
        // A plain search keeps the signatures in order of first use, which a sorted set would
        // lose.
        if (std::find(song.TimeSignatures.begin(), song.TimeSignatures.end(), signature) ==
            song.TimeSignatures.end())
            song.TimeSignatures.push_back(signature);
    }
    // The song's length comes from the plan's ticks, not from the last event as it does for a
    // sequence track.
    for (const std::int32_t ticks : plan.ConductorTicks)
        song.LengthTicks += ticks;
    song.PlaySeconds = counter.Tempos.SecondsAt(song.LengthTicks);
    song.TempoChanges = static_cast<int>(counter.Tempos.Changes().size());
    for (const auto& change : counter.Tempos.Changes()) {
        const int bpm = BpmFromMicroseconds(change.Tempo);
        // Zero stands for no tempo seen yet; without that test the minimum would stay 0. Tempos of
        // 120, 96 and 132 bpm give 96 and 132, and with no tempo event both stay 0.
        song.TempoMin = song.TempoMin == 0 ? bpm : std::min(song.TempoMin, bpm);
        song.TempoMax = std::max(song.TempoMax, bpm);
    }

    // kUnset becomes -1, which PatternLabel prints as "(none)". The name is taken only from a run
    // whose pattern is present.
    for (const PlannedRun& run : plan.Runs)
        song.Runs.push_back({run.FirstMeasure, run.Measures,
                             run.Section == kUnset ? -1 : run.Section,
                             run.Pattern == kUnset ? -1 : run.Pattern,
                             run.Present ? TrimmedName(run.Name) : std::string()});
    song.Silent = SilentPatterns(plan);
}

// Expects the header to have been checked already. It fills out as it goes, so an exception midway
// leaves there what was read so far.
void Inspect(const std::filesystem::path& chosen, InputFile& exchange,
             const ConvertOptions& options, DumpInfo& out)
{
    // Declared first and so destroyed last, after the objects below that handle events.
    EventMemory eventMemory;
    const EventMemory::Scope eventScope(eventMemory);

    // Header, info block and dump blocks are taken from the one open file in this order.
    const InfoBlock info = ReadInfoBlock(exchange);
    out.SongName = info.SongName();
    out.Tempo = info.Tempo();
    const std::vector<std::uint8_t> dumpBytes = DecodeDumpBlocks(exchange);
    ByteReader dump(dumpBytes, exchange.Path(), "unexpected end of the dump");

    TrackCounter counter;
    DiscardSink discard;
    TrackWriter writer(discard, discard, nullptr, &counter);
    NullConsole quiet;
    const DumpWalkResult walk = WalkDumpStream(dump, info, writer, quiet);
    // As a conversion fails before it writes anything.
    CheckTrackCount(TrackCount(walk.SequenceTracks, walk.Song.has_value()),
                    std::filesystem::path(OutputBaseOf(chosen, options).string() + ".MID"));
    if (walk.Song)
        InspectSong(*walk.Song, info, exchange.Path(), options, counter, out);
    else
        BuildPlainConductorTrack(info, writer);
    out.Tracks = counter.Tracks;
    // This has to wait for the conductor track: until then the map is empty and would give seconds
    // at the default tempo.
    for (auto& track : out.Tracks)
        track.LengthSeconds = counter.Tempos.SecondsAt(track.LengthTicks);
}

std::string Fixed(double value, int digits)
{
    // snprintf cuts what does not fit, so the text has at most 63 characters. With 2 digits, 2.5
    // becomes "2.50".
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// A name from the file with its control characters escaped, so that the report keeps one item
// a line.
std::string OneLine(const std::string& name)
{
    return EscapedPath(std::filesystem::path(name));
}

// "1 note", "2 notes".
std::string Count(std::int64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string PatternLabel(int section, int pattern)
{
    // Guards the index into kSectionNames. Without a section the pattern number is not shown; a
    // section without a pattern gives its name and "(none)".
    if (section < 0 || section >= kSections)
        return "(none)";
    return std::string(kSectionNames[static_cast<std::size_t>(section)]) + " " +
           (pattern < 0 ? std::string("(none)") : std::to_string(pattern));
}

} // namespace

// Clears out first, so nothing of an earlier file remains. After a failure out may be partly
// filled, so look at Result before using it.
ConvertOutcome InspectExchangeFile(const std::filesystem::path& chosen,
                                   const ConvertOptions& options, Console& console, DumpInfo& out)
{
    out = DumpInfo{};
    ConvertOutcome outcome;
    const std::filesystem::path exchangeName =
        std::filesystem::path(BaseNameOf(chosen).string() + ".EX");
    outcome.ExchangeFile = exchangeName;
    // The same file a conversion reads: the one named when it is the exchange file in another
    // letter case, else the exchange name, letter case ignored.
    std::optional<InputFile> exchange = OpenExchangeFile(chosen, outcome.Error);
    if (!exchange) {
        console.WriteLine("SYXDMP File Not Found!");
        outcome.Result = ConvertResult::NotFound;
        return outcome;
    }
    out.File = exchange->Path();
    outcome.ExchangeFile = exchange->Path();
    // The message is printed before error is moved into the outcome. The captured outcome is
    // returned as a copy, with ExchangeFile already set.
    auto failed = [&](FileError error) {
        console.WriteLine(std::string("Error: ") + error.what());
        outcome.Result = ConvertResult::Failed;
        outcome.Error = std::move(error);
        return outcome;
    };
    try {
        // A wrong header is a result of its own and not an error, so nothing is printed and no
        // Error is stored.
        if (!CheckExchangeHeader(*exchange)) {
            outcome.Result = ConvertResult::NotExchangeFile;
            return outcome;
        }
        Inspect(chosen, *exchange, options, out);
    } catch (const FileError& error) {
        return failed(error);
    } catch (const std::bad_alloc&) {
        // Running out of memory is turned into a FileError, so callers meet one kind of error.
        return failed(FileError("converting", exchangeName, "out of memory"));
    }
    outcome.LibraryProblems = out.Song.LibraryProblems;
    outcome.Silent = out.Song.SilentSections;
    outcome.Empty = out.Tracks.empty() && !out.HasSong;
    // Only silent sections make the result Incomplete; an item in Song.Silent alone does not.
    outcome.Result = outcome.Silent.empty() ? ConvertResult::Converted : ConvertResult::Incomplete;
    return outcome;
}

std::string InfoText(const DumpInfo& info)
{
    std::string text;
    auto line = [&text](const std::string& s) { text += s + "\n"; };
    line("File: " + EscapedPath(info.File));
    // Trimmed before escaping, because trailing NULs could no longer be recognized once escaped.
    line("Song name: " + OneLine(TrimmedName(info.SongName)));
    line("Tempo: " + std::to_string(info.Tempo) + " bpm (info block)");
    line("Sequence tracks: " + std::to_string(info.Tracks.size()));
    for (const auto& t : info.Tracks)
        line("  Track " + std::to_string(t.Track) + " (CH " + std::to_string(t.Channel) + "): " +
             Count(t.Notes, "note", "notes") + ", " + Count(t.Controls, "control", "controls") +
             ", " + Count(t.Programs, "program change", "program changes") + ", " +
             Count(t.Bends, "bend", "bends") + ", " + std::to_string(t.LengthTicks) + " ticks, " +
             Fixed(t.LengthSeconds, 2) + " s");
    if (!info.HasSong) {
        line("Song: none");
        return text;
    }
    const SongInfo& s = info.Song;
    line("Song: " + std::to_string(s.MeasuresStored) + " measures stored, " +
         std::to_string(s.MeasuresPlayed) + " as played" + (s.Cut ? " (cut at 999)" : ""));
    line("Play time: " + Fixed(s.PlaySeconds, 2) + " s (" + std::to_string(s.LengthTicks) +
         " ticks)");
    std::string signatures;
    for (const auto& sig : s.TimeSignatures)
        signatures += (signatures.empty() ? "" : ", ") + sig;
    line("Time signatures: " + signatures);
    line("Tempo: " + std::to_string(s.TempoMin) + " to " + std::to_string(s.TempoMax) + " bpm, " +
         Count(s.TempoChanges, "tempo event", "tempo events"));
    line("Chords: " + std::to_string(s.ChordsStored) + " stored, " +
         std::to_string(s.ChordsPlayed) + " as played");
    for (const auto& problem : s.LibraryProblems)
        line(problem.Missing() ? "Library file missing: " + EscapedPath(problem.File)
                               : "Library file unreadable: " + EscapedPath(problem.File) + " (" +
                                     problem.Reason + ")");
    line("Patterns played: " + Count(static_cast<std::int64_t>(s.Runs.size()), "run", "runs"));
    // A run without a name, as when its pattern is absent, shows no quotes at all.
    for (const auto& r : s.Runs)
        line("  Mes." + std::to_string(r.FirstMeasure) + " " + PatternLabel(r.Section, r.Pattern) +
             (r.Name.empty() ? "" : " \"" + OneLine(r.Name) + "\"") + ", " +
             Count(r.Measures, "measure", "measures"));
    if (s.Silent.empty()) {
        line("Silent patterns: none");
        return text;
    }
    line("Silent patterns:");
    for (const auto& p : s.Silent) {
        std::string tracks;
        for (const auto& name : p.SilentTracks)
            tracks += (tracks.empty() ? "" : ", ") + name;
        // The path in brackets appears only when the library file is the cause; the other reasons
        // leave LibraryFile empty.
        line("  " + PatternLabel(p.Section, p.Pattern) + " from Mes." +
             std::to_string(p.FirstMeasure) + ", " + Count(p.Measures, "measure", "measures") +
             ": " + p.Reason +
             (p.LibraryFile.empty() ? "" : " (" + EscapedPath(p.LibraryFile) + ")") +
             "; silent: " + tracks);
    }
    return text;
}

} // namespace torvin
