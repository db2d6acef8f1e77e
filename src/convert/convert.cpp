#include "convert/convert.h"

#include "backing/backing_builder.h"
#include "backing/conductor.h"
#include "backing/pattern_library.h"
#include "backing/song_plan.h"
#include "convert/exchange_input.h"
#include "dump/dump_walk.h"
#include "dump/exchange_file.h"
#include "dump/info_block.h"
#include "dump/salvage.h"
#include "io/console.h"
#include "io/files.h"
#include "io/output_set.h"
#include "io/stop.h"
#include "midi/event_memory.h"
#include "midi/track_table.h"
#include "midi/track_writer.h"
#include "notation/lead_sheet_collector.h"
#include "notation/musicxml_writer.h"
#include "notation/mxl_container.h"
#include "song/arrangement.h"

#include <array>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace torvin {

namespace {

// Every file of a conversion is the base name with a fixed upper-case extension.
std::filesystem::path Named(const std::filesystem::path& base, std::string_view extension)
{
    return std::filesystem::path(base.string() + std::string(extension));
}

// The track names of the DAW profile, from the track table.
class TrackNames : public DawProfile
{
public:
    explicit TrackNames(const InfoBlock& info) : songName_(info.SongName()) {}
    std::string TrackName(int number, int channel) const override
    {
        return DawTrackName(number, channel, songName_);
    }

private:
    std::string songName_;
};

// The lead sheet in the format and style asked for.
void PutLeadSheet(const LeadSheet& sheet, const ConvertOptions& options, OutputSet& outputs)
{
    LeadSheetStyle style;
    style.Swing = options.LeadSheetSwing;
    style.OneStaff = options.LeadSheetOneStaff;
    style.MelodyTrack = options.LeadSheetMelody;
    style.Repeats = options.LeadSheetRepeats;
    if (options.LeadSheetFormat == LeadSheetOutput::Mxl) {
        outputs.LeadSheetFile(MxlContainer(MusicXmlText(sheet, style)), ".mxl");
        return;
    }
    const std::string text = MusicXmlText(sheet, style);
    outputs.LeadSheetFile(std::vector<std::uint8_t>(text.begin(), text.end()), ".musicxml");
}

void WriteFileHeaders(ByteSink& listing, ByteSink& midi, int trackCount)
{
    listing.WriteText("%MIDIFILE ABSOLUTE FORM\r\n@MThd\r\n@FORMAT 1\r\n@TIMEBASE " +
                      std::to_string(kTicksPerQuarter) + "\r\n@END\r\n");
    const std::uint8_t header[] = {'M',
                                   'T',
                                   'h',
                                   'd',
                                   0,
                                   0,
                                   0,
                                   6, // chunk type and length
                                   0,
                                   1, // format 1
                                   static_cast<std::uint8_t>(trackCount >> 8),
                                   static_cast<std::uint8_t>(trackCount),
                                   0,
                                   kTicksPerQuarter};
    midi.Write(header);
}

// The MIDI file's header was written before its tracks were counted.
void PatchTrackCount(OutputSet& outputs, int trackCount)
{
    constexpr std::uint64_t kTrackCountOffset = 10;
    const std::uint8_t count[] = {static_cast<std::uint8_t>(trackCount >> 8),
                                  static_cast<std::uint8_t>(trackCount)};
    outputs.PatchMidi(kTrackCountOffset, count);
}

// The tracks as the steps make them, into the outputs in file order: the conductor track, the
// sequence tracks, the backing tracks. The conductor track of a song can be made only after the
// sequence tracks, so they wait in memory until it is written; so they do in a dump that might
// hold a song, until the walk tells.
class TrackOutputs
{
public:
    TrackOutputs(const InfoBlock& info, const std::filesystem::path& base,
                 const ConvertOptions& options, OutputSet& outputs)
        : base_(base), options_(options), outputs_(outputs), names_(info)
    {
        if (options.LeadSheetFormat != LeadSheetOutput::None)
            leadSheet_.emplace(info, options.LeadSheetBacking);
    }

    // The sequence tracks, as the walk of the dump meets them. A dump that holds no song
    // control block gets the plain conductor track first, and its tracks go straight into the
    // outputs.
    DumpWalkResult WalkDump(const std::vector<std::uint8_t>& dumpBytes, const InfoBlock& info,
                            const std::filesystem::path& exchangeName, Console& console)
    {
        ByteReader dump(dumpBytes, exchangeName, "unexpected end of the dump");
        if (!MayHoldSong(dumpBytes)) {
            Open(0); // the count follows the walk
            BuildPlainConductorTrack(info, *writer_);
            conductorWritten_ = true;
            const DumpWalkResult walk = WalkDumpStream(dump, info, *writer_, console);
            PatchTrackCount(outputs_, Checked(walk));
            return walk;
        }
        TrackWriter sequenceWriter(sequenceListing_, sequenceMidi_, options_.Stop, Observer());
        sequenceWriter.UseDawProfile(Daw());
        const DumpWalkResult walk = WalkDumpStream(dump, info, sequenceWriter, console);
        kept_ = sequenceWriter.Written();
        Open(Checked(walk));
        return walk;
    }

    // Where the conductor and backing tracks go.
    TrackWriter& Writer() { return *writer_; }

    // The conductor track without a song, unless it was written before the walk.
    void PutPlainConductorTrack(const InfoBlock& info)
    {
        if (!conductorWritten_)
            BuildPlainConductorTrack(info, *writer_);
    }

    // The sequence tracks kept in memory follow the conductor track, just written.
    void PutSequenceTracks()
    {
        sequenceListing_.WriteTo(outputs_.Listing());
        sequenceMidi_.WriteTo(outputs_.Midi());
    }

    // The lead sheet, when asked for, of the song or of the sequence tracks alone.
    void PutLeadSheet(const TArrangement* arrangement, std::span<const PlannedMeasure> plan)
    {
        if (leadSheet_)
            torvin::PutLeadSheet(leadSheet_->Sheet(arrangement, plan), options_, outputs_);
    }

    // The number of every track written, in file order.
    std::vector<int> TrackNumbers() const
    {
        std::vector<int> numbers = writer_->Written();
        numbers.insert(numbers.begin() + 1, kept_.begin(), kept_.end());
        return numbers;
    }

private:
    const DawProfile* Daw() const { return options_.Daw ? &names_ : nullptr; }
    TrackObserver* Observer() { return leadSheet_ ? &*leadSheet_ : nullptr; }

    int Checked(const DumpWalkResult& walk) const
    {
        const int count = TrackCount(walk.SequenceTracks, walk.Song.has_value());
        CheckTrackCount(count, Named(base_, ".MID"));
        return count;
    }

    void Open(int trackCount)
    {
        outputs_.Open([this] {
            if (options_.Waiting)
                options_.Waiting(base_);
        });
        WriteFileHeaders(outputs_.Listing(), outputs_.Midi(), trackCount);
        writer_.emplace(outputs_.Listing(), outputs_.Midi(), options_.Stop, Observer());
        writer_->UseDawProfile(Daw());
    }

    const std::filesystem::path& base_;
    const ConvertOptions& options_;
    OutputSet& outputs_;
    const TrackNames names_;
    // The lead sheet takes its parts from the finished tracks as they are written.
    std::optional<LeadSheetCollector> leadSheet_;
    std::optional<TrackWriter> writer_;
    PieceSink sequenceListing_;
    PieceSink sequenceMidi_;
    std::vector<int> kept_; // the numbers of the sequence tracks kept in memory
    bool conductorWritten_ = false;
};

// A song: the library, the arrangement and the plan of what it plays.
struct Song
{
    Song(const InfoBlock& info, const SongStreamBytes& streams,
         const std::filesystem::path& exchangeName, const ConvertOptions& options, Console& console)
        : Library(options.LibraryDir, console),
          Arrangement(Arranged(info, streams, exchangeName, Library, console)),
          Plan(PlanSong(Arrangement, Library))
    {
        if (Arrangement.Cut)
            console.WriteLine("Song cut at 999 measures");
    }

    PatternLibrary Library;
    TArrangement Arrangement;
    SongPlan Plan;

private:
    static TArrangement Arranged(const InfoBlock& info, const SongStreamBytes& streams,
                                 const std::filesystem::path& exchangeName, PatternLibrary& library,
                                 Console& console)
    {
        console.Write("Backing Track ..Reading..");
        SongStreamReaders readers(streams, exchangeName);
        TArrangement arrangement(readers.Get(), SongStartOf(info), library);
        console.Write(" End");
        console.EndLine();
        return arrangement;
    }
};

// The steps of one conversion, once the exchange file has been read: the sequence tracks, and
// with a song its arrangement and plan; then the rest of the outputs in their order: the
// conductor track, the sequence tracks kept for it, the backing tracks, the lead sheet. What the
// song lacks goes into outcome, what the MIDI file holds into layout.
void Convert(const InfoBlock& info, const std::vector<std::uint8_t>& dumpBytes,
             const std::filesystem::path& exchangeName, const std::filesystem::path& base,
             const ConvertOptions& options, Console& console, OutputSet& outputs,
             ConvertOutcome& outcome, ConvertedFiles& layout)
{
    // Every event of the conversion is made, and dies, while this lives.
    EventMemory eventMemory;
    const EventMemory::Scope eventScope(eventMemory);
    TrackOutputs tracks(info, base, options, outputs);

    const DumpWalkResult walk = tracks.WalkDump(dumpBytes, info, exchangeName, console);
    outcome.Empty = walk.SequenceTracks == 0 && !walk.Song;
    std::optional<Song> song;
    if (walk.Song)
        song.emplace(info, *walk.Song, exchangeName, options, console);

    if (song) {
        console.Write("Track1(Tempo) Convert");
        console.Write("..Writing..");
        BuildConductorTrack(info, song->Arrangement, song->Plan, tracks.Writer());
        console.Write(" End");
        console.EndLine();
    } else {
        tracks.PutPlainConductorTrack(info);
    }
    tracks.PutSequenceTracks();

    if (song) {
        BuildBackingTracks(info, song->Plan, song->Library, tracks.Writer(), console);
        console.WriteLine("Complete!");
        outcome.LibraryProblems = song->Plan.LibraryProblems;
        outcome.Silent = song->Plan.Silent;
        layout.Markers = song->Plan.Markers;
    }
    if (song)
        tracks.PutLeadSheet(&song->Arrangement, song->Plan.Measures);
    else
        tracks.PutLeadSheet(nullptr, {});
    tracks.Writer().CheckStop();
    layout.TrackNumbers = tracks.TrackNumbers();
    outputs.Commit();
}

// What a salvage kept of a damaged capture; nothing when the capture was whole.
std::optional<SalvageReport> Salvaged(const std::optional<ExchangeCut>& cut,
                                      const DumpSalvage& kept)
{
    if (!cut && !kept.Dropped)
        return std::nullopt;
    SalvageReport report;
    if (cut)
        report.FileCut = cut->Reason;
    if (kept.Dropped) {
        report.DroppedFrom = kept.Dropped->From;
        report.DroppedBlock = kept.Dropped->FirstBlock.value_or(0);
    }
    report.KeptTracks = kept.SequenceBlocks;
    report.SongKept = kept.HasSong;
    return report;
}

// Reads the chosen exchange file and converts it; the result when nothing stopped it.
ConvertResult ConvertFile(const std::filesystem::path& chosen, const ConvertOptions& options,
                          Console& console, OutputSet& outputs, ConvertOutcome& outcome,
                          ConvertedFiles& layout)
{
    std::optional<InputFile> exchange = OpenExchangeFile(chosen, outcome.Error);
    if (!exchange) {
        console.WriteLine("SYXDMP File Not Found!");
        return ConvertResult::NotFound;
    }
    outcome.ExchangeFile = exchange->Path();
    if (!CheckExchangeHeader(*exchange))
        return ConvertResult::NotExchangeFile;
    const InfoBlock info = ReadInfoBlock(*exchange);
    std::optional<ExchangeCut> cut;
    std::vector<std::uint8_t> dumpBytes = DecodeDumpBlocks(*exchange, &cut);
    const std::filesystem::path read = exchange->Path();
    exchange.reset(); // what is left needs its bytes only
    if (cut && !options.Salvage) {
        outcome.Salvageable = true;
        throw FileError("reading", read, cut->Reason);
    }
    if (options.Salvage)
        outcome.Salvaged = Salvaged(cut, SalvageDump(dumpBytes, info));
    Convert(info, dumpBytes, read, OutputBaseOf(chosen, options), options, console, outputs,
            outcome, layout);
    return outcome.Silent.empty() && !outcome.Salvaged ? ConvertResult::Converted
                                                       : ConvertResult::Incomplete;
}

// What a conversion that was stopped reports: the error, the exchange file it read, and whether
// a salvage would convert what it holds.
ConvertOutcome Stopped(const ConvertOutcome& sofar, ConvertResult result, FileError error,
                       bool salvageable)
{
    ConvertOutcome stopped;
    stopped.Result = result;
    stopped.Error = std::move(error);
    stopped.ExchangeFile = sofar.ExchangeFile;
    stopped.Salvageable = salvageable;
    return stopped;
}

ConvertOutcome ConvertTo(const std::filesystem::path& chosen, const ConvertOptions& options,
                         Console& console, OutputSet& outputs, ConvertedFiles& layout)
{
    ConvertOutcome outcome;
    const std::filesystem::path exchangeName = Named(BaseNameOf(chosen), ".EX");
    outcome.ExchangeFile = exchangeName;
    try {
        outcome.Result = ConvertFile(chosen, options, console, outputs, outcome, layout);
    } catch (const DumpBlockError& error) {
        outcome = Stopped(outcome, ConvertResult::Failed, error, true);
    } catch (const FileError& error) {
        outcome = Stopped(outcome, ConvertResult::Failed, error, outcome.Salvageable);
    } catch (const std::bad_alloc&) {
        outcome = Stopped(outcome, ConvertResult::Failed,
                          FileError("converting", exchangeName, "out of memory"), false);
    } catch (const Interrupted&) {
        outcome = Stopped(outcome, ConvertResult::Interrupted,
                          FileError("converting", exchangeName, "interrupted"), false);
    }
    if (outcome.Result == ConvertResult::Failed || outcome.Result == ConvertResult::Interrupted) {
        console.EndPartialLine();
        console.WriteLine(std::string("Error: ") + outcome.Error->what());
    }
    return outcome;
}

} // namespace

std::filesystem::path BaseNameOf(const std::filesystem::path& chosen)
{
    const std::string name = chosen.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return chosen;
    return chosen.parent_path() / name.substr(0, dot);
}

std::filesystem::path OutputBaseOf(const std::filesystem::path& chosen,
                                   const ConvertOptions& options)
{
    const std::filesystem::path base = BaseNameOf(chosen);
    return options.OutputDir.empty() ? base : options.OutputDir / base.filename();
}

ConvertOutcome ConvertExchangeFile(const std::filesystem::path& chosen,
                                   const ConvertOptions& options, Console& console)
{
    OutputFiles outputs(OutputBaseOf(chosen, options), options.Stop);
    ConvertedFiles layout;
    return ConvertTo(chosen, options, console, outputs, layout);
}

ConvertOutcome ConvertExchangeFileToMemory(const std::filesystem::path& chosen,
                                           const ConvertOptions& options, Console& console,
                                           ConvertedFiles& out)
{
    OutputMemory outputs;
    ConvertedFiles layout;
    ConvertOutcome outcome = ConvertTo(chosen, options, console, outputs, layout);
    if (outcome.Written()) {
        out = std::move(layout);
        out.Midi = outputs.MidiBytes();
        out.Listing = outputs.ListingText();
        out.LeadSheet = outputs.TakeLeadSheet();
    }
    return outcome;
}

} // namespace torvin
