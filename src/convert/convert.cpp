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
#include "io/output_lock.h"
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

// Where a conversion puts its two outputs.
class Outputs
{
public:
    virtual ~Outputs() = default;
    // Called once, when the outputs are about to be written.
    virtual void Open(const std::function<void()>& onWait) = 0;
    virtual ByteSink& Listing() = 0;
    virtual ByteSink& Midi() = 0;
    // The MIDI file's header was written before its tracks were counted.
    void PatchTrackCount(int trackCount)
    {
        const std::uint8_t count[] = {static_cast<std::uint8_t>(trackCount >> 8),
                                      static_cast<std::uint8_t>(trackCount)};
        PatchMidi(kTrackCountOffset, count);
    }
    // The lead sheet's bytes, when one was asked for; called before Commit.
    virtual void LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view extension) = 0;
    // What the MIDI file holds: the number of each track in file order, and the markers.
    virtual void Layout(std::vector<int> trackNumbers, std::vector<PatternMarker> markers) = 0;
    // Called once, after the last byte: all outputs take their place, or none.
    virtual void Commit() = 0;

private:
    static constexpr std::uint64_t kTrackCountOffset = 10;
    virtual void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// An output name that something other than a file or a link stands at is never replaced.
void CheckReplaceable(const std::filesystem::path& target)
{
    if (const std::string why = WhyNotReplaceable(target); !why.empty())
        throw FileError("replacing", target, why);
}

// <base>.MID and <base>.SLG, written under temporary names of their own and put in place
// together when both are complete.
class OutputFiles : public Outputs
{
public:
    OutputFiles(const std::filesystem::path& base, const std::atomic<int>* stop)
        : base_(base), stop_(stop)
    {}

    // Conversions that write these outputs take their turns from here to the end: each removes
    // what one that died left, then writes and puts its outputs in place.
    void Open(const std::function<void()>& onWait) override
    {
        const std::filesystem::path midi = Named(base_, ".MID");
        const std::filesystem::path listing = Named(base_, ".SLG");
        lock_.emplace(base_, midi, stop_, onWait);
        RemoveStaleTemporaries(base_, {".$MI", ".$SL", ".$XM"}, lock_->EarlierHolderDied());
        CheckReplaceable(midi);
        CheckReplaceable(listing);
        midi_.emplace(Named(base_, ".$MI"), midi);
        listing_.emplace(Named(base_, ".$SL"), listing);
    }
    ByteSink& Listing() override { return listing_->Out(); }
    ByteSink& Midi() override { return midi_->Out(); }
    void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        midi_->Out().PatchAt(offset, bytes);
    }
    void LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view extension) override
    {
        leadSheetName_ = Named(base_, extension);
        CheckReplaceable(leadSheetName_);
        leadSheet_.emplace(Named(base_, ".$XM"), leadSheetName_);
        leadSheet_->Out().Write(bytes);
    }

    // The files are what they are: a reader of them finds the tracks and markers itself.
    void Layout(std::vector<int>, std::vector<PatternMarker>) override {}

    void Commit() override
    {
        std::vector<std::pair<TempFile*, std::filesystem::path>> files = {
            {&*midi_, Named(base_, ".MID")}, {&*listing_, Named(base_, ".SLG")}};
        if (leadSheet_)
            files.emplace_back(&*leadSheet_, leadSheetName_);
        CommitTogether(files);
    }

private:
    std::filesystem::path base_;
    const std::atomic<int>* stop_;
    // Declared first, so that it is let go last, once the temporary files are gone.
    std::optional<OutputLock> lock_;
    std::optional<TempFile> midi_;
    std::optional<TempFile> listing_;
    std::optional<TempFile> leadSheet_;
    std::filesystem::path leadSheetName_;
};

class OutputMemory : public Outputs
{
public:
    void Open(const std::function<void()>&) override {}
    ByteSink& Listing() override { return listing_; }
    ByteSink& Midi() override { return midi_; }
    void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        midi_.PatchAt(static_cast<std::size_t>(offset), bytes);
    }
    void LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view) override
    {
        leadSheet_ = std::move(bytes);
    }
    void Layout(std::vector<int> trackNumbers, std::vector<PatternMarker> markers) override
    {
        trackNumbers_ = std::move(trackNumbers);
        markers_ = std::move(markers);
    }
    void Commit() override {}

    ConvertedFiles Take()
    {
        return {midi_.Bytes(), std::string(listing_.Bytes().begin(), listing_.Bytes().end()),
                std::move(leadSheet_), std::move(trackNumbers_), std::move(markers_)};
    }

private:
    std::vector<int> trackNumbers_;
    std::vector<PatternMarker> markers_;
    MemorySink listing_;
    MemorySink midi_;
    std::vector<std::uint8_t> leadSheet_;
};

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
void PutLeadSheet(const LeadSheet& sheet, const ConvertOptions& options, Outputs& outputs)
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

int TracksOf(const DumpWalkResult& walk)
{
    return TrackCount(walk.SequenceTracks, walk.Song.has_value());
}

// The steps of one conversion, once the exchange file has been read: the sequence tracks, and
// with a song its arrangement; then the outputs, track by track in their order: the conductor
// track, the sequence tracks, the backing tracks. What the song lacks goes into outcome.
void Convert(const InfoBlock& info, const std::vector<std::uint8_t>& dumpBytes,
             const std::filesystem::path& exchangeName, const std::filesystem::path& base,
             const ConvertOptions& options, Console& console, Outputs& outputs,
             ConvertOutcome& outcome)
{
    // Every event of the conversion is made, and dies, while this lives.
    EventMemory eventMemory;
    const EventMemory::Scope eventScope(eventMemory);

    const TrackNames trackNames(info);
    const DawProfile* const daw = options.Daw ? &trackNames : nullptr;
    ByteReader dump(dumpBytes, exchangeName, "unexpected end of the dump");
    const std::function<void()> onWait = [&] {
        if (options.Waiting)
            options.Waiting(base);
    };

    // The lead sheet takes its parts from the finished tracks as they are written.
    std::optional<LeadSheetCollector> leadSheet;
    if (options.LeadSheetFormat != LeadSheetOutput::None)
        leadSheet.emplace(info, options.LeadSheetBacking);
    TrackObserver* const observer = leadSheet ? &*leadSheet : nullptr;

    // Without a song the outputs take the sequence tracks as they are made. With one, the
    // conductor track comes first in the outputs but can be made only after them, so they wait
    // in memory; so they do in a dump that might hold one, until the walk tells.
    std::optional<TrackWriter> writer;
    std::optional<DumpWalkResult> walk;
    PieceSink sequenceListing;
    PieceSink sequenceMidi;
    std::vector<int> sequenceNumbers;
    const bool maySong = MayHoldSong(dumpBytes);
    if (!maySong) {
        outputs.Open(onWait);
        WriteFileHeaders(outputs.Listing(), outputs.Midi(), 0); // the count follows the walk
        writer.emplace(outputs.Listing(), outputs.Midi(), options.Stop, observer);
        writer->UseDawProfile(daw);
        BuildPlainConductorTrack(info, *writer);
        walk = WalkDumpStream(dump, info, *writer, console);
        CheckTrackCount(TracksOf(*walk), Named(base, ".MID"));
        outputs.PatchTrackCount(TracksOf(*walk));
    } else {
        TrackWriter sequenceWriter(sequenceListing, sequenceMidi, options.Stop, observer);
        sequenceWriter.UseDawProfile(daw);
        walk = WalkDumpStream(dump, info, sequenceWriter, console);
        sequenceNumbers = sequenceWriter.Written();
        CheckTrackCount(TracksOf(*walk), Named(base, ".MID"));
        outputs.Open(onWait);
        WriteFileHeaders(outputs.Listing(), outputs.Midi(), TracksOf(*walk));
        writer.emplace(outputs.Listing(), outputs.Midi(), options.Stop, observer);
        writer->UseDawProfile(daw);
    }
    outcome.Empty = walk->SequenceTracks == 0 && !walk->Song;

    std::optional<PatternLibrary> library;
    std::optional<TArrangement> arrangement;
    std::vector<PatternMarker> markers;
    if (!walk->Song) {
        if (maySong) {
            BuildPlainConductorTrack(info, *writer);
            sequenceListing.WriteTo(outputs.Listing());
            sequenceMidi.WriteTo(outputs.Midi());
        }
    } else {
        library.emplace(options.LibraryDir, console);
        console.Write("Backing Track ..Reading..");
        SongStreamReaders streams(*walk->Song, exchangeName);
        arrangement.emplace(streams.Get(), SongStartOf(info), *library);
        console.Write(" End");
        console.EndLine();
        if (arrangement->Cut)
            console.WriteLine("Song cut at 999 measures");

        const SongPlan plan = PlanSong(*arrangement, *library);
        console.Write("Track1(Tempo) Convert");
        console.Write("..Writing..");
        BuildConductorTrack(info, *arrangement, plan, *writer);
        markers = plan.Markers;
        console.Write(" End");
        console.EndLine();

        sequenceListing.WriteTo(outputs.Listing());
        sequenceMidi.WriteTo(outputs.Midi());

        BuildBackingTracks(info, plan, *library, *writer, console);
        console.WriteLine("Complete!");
        outcome.LibraryProblems = plan.LibraryProblems;
        outcome.Silent = plan.Silent;
    }
    if (leadSheet)
        PutLeadSheet(leadSheet->Sheet(arrangement ? &*arrangement : nullptr), options, outputs);
    writer->CheckStop();
    // The sequence tracks follow the conductor track in the file, whichever was made first.
    std::vector<int> numbers = writer->Written();
    if (maySong)
        numbers.insert(numbers.begin() + 1, sequenceNumbers.begin(), sequenceNumbers.end());
    outputs.Layout(std::move(numbers), std::move(markers));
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

ConvertOutcome ConvertTo(const std::filesystem::path& chosen, const ConvertOptions& options,
                         Console& console, Outputs& outputs)
{
    ConvertOutcome outcome;
    outcome.ExchangeFile = Named(BaseNameOf(chosen), ".EX");
    std::optional<InputFile> exchange = OpenExchangeFile(chosen, outcome.Error);
    if (!exchange) {
        console.WriteLine("SYXDMP File Not Found!");
        outcome.Result = ConvertResult::NotFound;
        return outcome;
    }
    outcome.ExchangeFile = exchange->Path();
    auto failed = [&](ConvertResult result, FileError error) {
        console.EndPartialLine();
        console.WriteLine(std::string("Error: ") + error.what());
        ConvertOutcome stopped;
        stopped.Result = result;
        stopped.Error = std::move(error);
        stopped.ExchangeFile = outcome.ExchangeFile;
        return stopped;
    };
    const std::filesystem::path exchangeName = Named(BaseNameOf(chosen), ".EX");
    try {
        if (!CheckExchangeHeader(*exchange)) {
            outcome.Result = ConvertResult::NotExchangeFile;
            return outcome;
        }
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
                outcome);
    } catch (const DumpBlockError& error) {
        ConvertOutcome stopped = failed(ConvertResult::Failed, error);
        stopped.Salvageable = true;
        return stopped;
    } catch (const FileError& error) {
        ConvertOutcome stopped = failed(ConvertResult::Failed, error);
        stopped.Salvageable = outcome.Salvageable;
        return stopped;
    } catch (const std::bad_alloc&) {
        return failed(ConvertResult::Failed,
                      FileError("converting", exchangeName, "out of memory"));
    } catch (const Interrupted&) {
        return failed(ConvertResult::Interrupted,
                      FileError("converting", exchangeName, "interrupted"));
    }
    outcome.Result = outcome.Silent.empty() && !outcome.Salvaged ? ConvertResult::Converted
                                                                 : ConvertResult::Incomplete;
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
    return ConvertTo(chosen, options, console, outputs);
}

ConvertOutcome ConvertExchangeFileToMemory(const std::filesystem::path& chosen,
                                           const ConvertOptions& options, Console& console,
                                           ConvertedFiles& out)
{
    OutputMemory outputs;
    ConvertOutcome outcome = ConvertTo(chosen, options, console, outputs);
    if (outcome.Written())
        out = outputs.Take();
    return outcome;
}

} // namespace torvin
