#include "convert/convert.h"

#include "backing/backing_builder.h"
#include "backing/conductor.h"
#include "backing/pattern_library.h"
#include "convert/exchange_input.h"
#include "dump/dump_walk.h"
#include "dump/exchange_file.h"
#include "dump/info_block.h"
#include "io/console.h"
#include "io/files.h"
#include "io/stop.h"
#include "midi/event_memory.h"
#include "midi/track_writer.h"
#include "notation/lead_sheet_collector.h"
#include "notation/musicxml_writer.h"
#include "song/arrangement.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace torvin {

namespace {

constexpr int kMaxTracks = 65535;
constexpr int kBackingTracks = 4;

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
    virtual void Open(InputFile& exchange) = 0;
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
    // Called once, after the last byte: all outputs take their place, or none.
    virtual void Commit() = 0;

private:
    static constexpr std::uint64_t kTrackCountOffset = 10;
    virtual void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// The names in a directory that a TempFile of some conversion made, read once per directory and
// process: a batch of a thousand songs in one folder reads the folder once, not a thousand times.
// Names that later conversions of this process make are theirs to remove, and they do.
class StaleTemporaries
{
public:
    // Those of one base name, which the caller removes holding the base's lock.
    static std::vector<std::string> Of(const std::filesystem::path& dir, const std::string& name)
    {
        static StaleTemporaries all;
        const std::lock_guard lock(all.mutex_);
        auto [at, scanNow] = all.byDirectory_.try_emplace(dir.lexically_normal().string());
        if (scanNow)
            at->second = Scan(dir);
        std::vector<std::string> found;
        if (const auto ofName = at->second.find(name); ofName != at->second.end()) {
            found = std::move(ofName->second);
            at->second.erase(ofName);
        }
        return found;
    }

private:
    // Base name -> the temporary names made for it.
    using Names = std::map<std::string, std::vector<std::string>>;

    static Names Scan(const std::filesystem::path& dir)
    {
        Names names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            for (const char* extension : {".$MI-", ".$SL-", ".$XM-"}) {
                const auto at = entry.rfind(extension);
                if (at == std::string::npos)
                    continue;
                const std::string name = entry.substr(0, at);
                if (TempFile::IsNameOf(entry, name + std::string(extension, 4)))
                    names[name].push_back(entry);
            }
        }
        return names;
    }

    std::mutex mutex_;
    std::map<std::string, Names> byDirectory_;
};

// <base>.MID and <base>.SLG, written under temporary names of their own and put in place
// together when both are complete.
class OutputFiles : public Outputs
{
public:
    OutputFiles(const std::filesystem::path& base, const std::atomic<int>* stop)
        : base_(base), stop_(stop)
    {}

    // Conversions of one exchange file take their turns from here to the end: one of them
    // removes what a stopped one left, then writes and puts both outputs in place.
    void Open(InputFile& exchange) override
    {
        exchange.LockExclusive(stop_);
        RemoveStaleTemporaries();
        midi_.emplace(Named(base_, ".$MI"));
        listing_.emplace(Named(base_, ".$SL"));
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
        leadSheet_.emplace(Named(base_, ".$XM"));
        leadSheet_->Out().Write(bytes);
    }

    void Commit() override
    {
        std::vector<std::pair<TempFile*, std::filesystem::path>> files = {
            {&*midi_, Named(base_, ".MID")}, {&*listing_, Named(base_, ".SLG")}};
        if (leadSheet_)
            files.emplace_back(&*leadSheet_, leadSheetName_);
        CommitTogether(files);
    }

private:
    // Temporary files of this base name that a stopped conversion left: the names this version
    // makes and those earlier versions made. Only files and links go; a link goes itself, not
    // its target.
    void RemoveStaleTemporaries() const
    {
        const std::filesystem::path dir = base_.parent_path().empty() ? "." : base_.parent_path();
        const std::string name = base_.filename().string();
        std::vector<std::string> stale = StaleTemporaries::Of(dir, name);
        for (const char* extension :
             {".$SG", ".$MD", ".$SQ", ".$S1", ".$S2", ".$S3", ".$MI", ".$SL"})
            stale.push_back(name + extension);
        for (const std::string& entry : stale) {
            std::error_code ec;
            const auto status = std::filesystem::symlink_status(dir / entry, ec);
            if (!ec &&
                (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
                std::filesystem::remove(dir / entry, ec);
        }
    }

    std::filesystem::path base_;
    const std::atomic<int>* stop_;
    std::optional<TempFile> midi_;
    std::optional<TempFile> listing_;
    std::optional<TempFile> leadSheet_;
    std::filesystem::path leadSheetName_;
};

class OutputMemory : public Outputs
{
public:
    void Open(InputFile&) override {}
    ByteSink& Listing() override { return listing_; }
    ByteSink& Midi() override { return midi_; }
    void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        midi_.PatchAt(offset, bytes);
    }
    void LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view) override
    {
        leadSheet_ = std::move(bytes);
    }
    void Commit() override {}

    ConvertedFiles Take()
    {
        return {midi_.Bytes(), std::string(listing_.Bytes().begin(), listing_.Bytes().end()),
                std::move(leadSheet_)};
    }

private:
    MemorySink listing_;
    MemorySink midi_;
    std::vector<std::uint8_t> leadSheet_;
};

// The track names of the DAW profile: the song name for track 1, the fixed names of the backing
// tracks, "Track N (CH C)" for the sequence tracks.
class TrackNames : public DawProfile
{
public:
    explicit TrackNames(const InfoBlock& info) : songName_(info.SongName()) {}
    std::string TrackName(int number, int channel) const override
    {
        static constexpr std::array<std::string_view, kBackingTracks> kBacking = {
            "Chord 1", "Chord 2", "Bass", "Drums"};
        if (number == 1)
            return songName_;
        if (number >= 6 && number < 6 + kBackingTracks)
            return std::string(kBacking[static_cast<std::size_t>(number - 6)]);
        return "Track " + std::to_string(number) + " (CH " + std::to_string(channel) + ")";
    }

private:
    std::string songName_;
};

// The lead sheet in the format asked for.
void PutLeadSheet(const LeadSheet& sheet, LeadSheetOutput format, Outputs& outputs)
{
    if (format == LeadSheetOutput::Mxl) {
        outputs.LeadSheetFile(MxlContainer(MusicXmlText(sheet)), ".mxl");
        return;
    }
    const std::string text = MusicXmlText(sheet);
    outputs.LeadSheetFile(std::vector<std::uint8_t>(text.begin(), text.end()), ".musicxml");
}

void WriteFileHeaders(ByteSink& listing, ByteSink& midi, int trackCount)
{
    listing.WriteText("%MIDIFILE ABSOLUTE FORM\r\n@MThd\r\n@FORMAT 1\r\n@TIMEBASE 96\r\n@END\r\n");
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
                                   kTicksPerBeat};
    midi.Write(header);
}

int TrackCount(const DumpWalkResult& walk)
{
    return 1 + walk.SequenceTracks + (walk.Song ? kBackingTracks : 0);
}

void CheckTrackCount(int trackCount, const std::filesystem::path& base)
{
    if (trackCount > kMaxTracks)
        throw FileError("writing", Named(base, ".MID"),
                        "too many tracks (" + std::to_string(trackCount) + ", at most " +
                            std::to_string(kMaxTracks) + ")");
}

// The steps of one conversion, once the exchange file's header has been accepted: the dump,
// the sequence tracks, and with a song its arrangement; then the outputs, track by track in
// their order: the conductor track, the sequence tracks, the backing tracks.
void Convert(InputFile& exchange, const std::filesystem::path& base, const ConvertOptions& options,
             Console& console, Outputs& outputs)
{
    // Every event of the conversion is made, and dies, while this lives.
    EventMemory eventMemory;
    const EventMemory::Scope eventScope(eventMemory);

    const InfoBlock info = ReadInfoBlock(exchange);
    const TrackNames trackNames(info);
    const DawProfile* const daw = options.Daw ? &trackNames : nullptr;
    const std::vector<std::uint8_t> dumpBytes = DecodeDumpBlocks(exchange);
    ByteReader dump(dumpBytes, exchange.Path(), "unexpected end of the dump");

    // Without a song the outputs take the sequence tracks as they are made. With one, the
    // conductor track comes first in the outputs but can be made only after them, so they wait
    // in memory; so they do in a dump that might hold one, until the walk tells.
    // The lead sheet takes its parts from the finished tracks as they are written.
    std::optional<LeadSheetCollector> leadSheet;
    if (options.LeadSheetFormat != LeadSheetOutput::None)
        leadSheet.emplace(info, options.LeadSheetBacking);
    TrackObserver* const observer = leadSheet ? &*leadSheet : nullptr;

    if (!MayHoldSong(dumpBytes)) {
        outputs.Open(exchange);
        WriteFileHeaders(outputs.Listing(), outputs.Midi(), 0); // the count follows the walk
        TrackWriter writer(outputs.Listing(), outputs.Midi(), options.Stop, observer);
        writer.UseDawProfile(daw);
        BuildPlainConductorTrack(info, writer);
        const DumpWalkResult walk = WalkDumpStream(dump, info, writer, console);
        CheckTrackCount(TrackCount(walk), base);
        outputs.PatchTrackCount(TrackCount(walk));
        if (leadSheet)
            PutLeadSheet(leadSheet->Sheet(nullptr, {}), options.LeadSheetFormat, outputs);
        outputs.Commit();
        return;
    }

    PieceSink sequenceListing;
    PieceSink sequenceMidi;
    TrackWriter sequenceWriter(sequenceListing, sequenceMidi, options.Stop, observer);
    sequenceWriter.UseDawProfile(daw);
    const DumpWalkResult walk = WalkDumpStream(dump, info, sequenceWriter, console);
    const int trackCount = TrackCount(walk);
    CheckTrackCount(trackCount, base);
    outputs.Open(exchange);
    WriteFileHeaders(outputs.Listing(), outputs.Midi(), trackCount);
    TrackWriter writer(outputs.Listing(), outputs.Midi(), options.Stop, observer);
    writer.UseDawProfile(daw);
    if (!walk.Song) {
        BuildPlainConductorTrack(info, writer);
        sequenceListing.WriteTo(outputs.Listing());
        sequenceMidi.WriteTo(outputs.Midi());
        if (leadSheet)
            PutLeadSheet(leadSheet->Sheet(nullptr, {}), options.LeadSheetFormat, outputs);
        outputs.Commit();
        return;
    }

    PatternLibrary library(options.LibraryDir, console, options.Notices);
    console.Write("Backing Track ..Reading..");
    SongStreamReaders streams(*walk.Song, exchange.Path());
    const TArrangement arrangement(streams.Get(), SongStartOf(info), library);
    console.Write(" End");
    console.EndLine();
    if (arrangement.Cut)
        console.WriteLine("Song cut at 999 measures");

    console.Write("Track1(Tempo) Convert");
    console.Write("..Writing..");
    BuildConductorTrack(info, arrangement, library, writer);
    console.Write(" End");
    console.EndLine();

    sequenceListing.WriteTo(outputs.Listing());
    sequenceMidi.WriteTo(outputs.Midi());

    console.WriteLine("Track6,7,8,9(CH 5,6,7,10) Convert");
    console.Write("Pattern Reading");
    BuildBackingTracks(info, arrangement, library, writer, console);
    console.WriteLine("Complete!");
    if (leadSheet)
        PutLeadSheet(leadSheet->Sheet(&arrangement, MarkerNamesOf(library)),
                     options.LeadSheetFormat, outputs);
    writer.CheckStop();
    outputs.Commit();
}

ConvertResult ConvertTo(const std::filesystem::path& chosen, const ConvertOptions& options,
                        Console& console, Outputs& outputs)
{
    const std::filesystem::path exchangeName = Named(BaseNameOf(chosen), ".EX");
    const std::filesystem::path base = OutputBaseOf(chosen, options);
    std::optional<InputFile> exchange = OpenExchangeFile(chosen);
    if (!exchange) {
        console.WriteLine("SYXDMP File Not Found!");
        return ConvertResult::NotFound;
    }
    try {
        if (!CheckExchangeHeader(*exchange))
            return ConvertResult::NotExchangeFile;
        Convert(*exchange, base, options, console, outputs);
    } catch (const FileError& error) {
        console.EndPartialLine();
        console.WriteLine(std::string("Error: ") + error.what());
        return ConvertResult::Failed;
    } catch (const std::bad_alloc&) {
        console.EndPartialLine();
        console.WriteLine("Error: converting " + EscapedPath(exchangeName) +
                          " failed: out of memory");
        return ConvertResult::Failed;
    } catch (const Interrupted&) {
        console.EndPartialLine();
        console.WriteLine("Error: converting " + EscapedPath(exchangeName) +
                          " failed: interrupted");
        return ConvertResult::Interrupted;
    }
    return ConvertResult::Converted;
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

ConvertResult ConvertExchangeFile(const std::filesystem::path& chosen,
                                  const ConvertOptions& options, Console& console)
{
    OutputFiles outputs(OutputBaseOf(chosen, options), options.Stop);
    return ConvertTo(chosen, options, console, outputs);
}

ConvertResult ConvertExchangeFileToMemory(const std::filesystem::path& chosen,
                                          const ConvertOptions& options, Console& console,
                                          ConvertedFiles& out)
{
    OutputMemory outputs;
    const ConvertResult result = ConvertTo(chosen, options, console, outputs);
    if (result == ConvertResult::Converted)
        out = outputs.Take();
    return result;
}

} // namespace torvin
