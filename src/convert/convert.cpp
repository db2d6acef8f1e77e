#include "convert/convert.h"

#include "backing/conductor.h"
#include "dump/dump_walk.h"
#include "dump/exchange_file.h"
#include "io/console.h"
#include "io/files.h"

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
                                   6,
                                   0,
                                   1,
                                   static_cast<std::uint8_t>(trackCount >> 8),
                                   static_cast<std::uint8_t>(trackCount),
                                   0,
                                   96};
    midi.Write(header);
}

// Both or neither: a directory standing where an output goes would fail the second rename
// after the first had replaced its file, and so would a full disk met by the last flush of the
// second file. Both are closed, every byte written, before either is renamed.
void CommitOutputs(const std::filesystem::path& base, TempFile& midi, TempFile& listing)
{
    for (const auto& target : {Named(base, ".MID"), Named(base, ".SLG")}) {
        std::error_code ec;
        if (std::filesystem::is_directory(target, ec))
            throw FileError("creating", target, "Is a directory");
    }
    midi.Out().Close();
    listing.Out().Close();
    midi.Commit(Named(base, ".MID"));
    listing.Commit(Named(base, ".SLG"));
}

// Everything after the exchange file has been decoded into the dump stream.
void BuildOutput(const std::filesystem::path& base, const InfoBlock& info, TempFile& dumpFile,
                 const ConvertOptions& options, Console& console)
{
    TempFile midiTemp(Named(base, ".$MD"));
    TempFile listingTemp(Named(base, ".$SQ"));

    // Without a song the conductor track depends on the info block alone, so the file headers
    // and that track go in front of the sequence tracks at once: the temporary files then
    // become the outputs as they are, and only the track count is patched in at the end.
    MemorySink plainListing, plainMidi;
    WriteFileHeaders(plainListing, plainMidi, 0);
    BuildPlainConductorTrack(info, plainListing, plainMidi);
    midiTemp.Out().Write(plainMidi.Bytes());
    listingTemp.Out().Write(plainListing.Bytes());

    std::optional<InputFile> dump(dumpFile.Reopen());
    DumpWalkResult walk =
        WalkDumpStream(*dump, info, listingTemp.Out(), midiTemp.Out(), console, base);
    dump.reset();
    dumpFile.Remove();

    const int trackCount = 1 + walk.SequenceTracks + (walk.HasSong() ? kBackingTracks : 0);
    if (trackCount > kMaxTracks)
        throw FileError("writing", Named(base, ".MID"),
                        "too many tracks (" + std::to_string(trackCount) + ", at most " +
                            std::to_string(kMaxTracks) + ")");

    if (!walk.HasSong()) {
        const std::uint8_t count[] = {static_cast<std::uint8_t>(trackCount >> 8),
                                      static_cast<std::uint8_t>(trackCount)};
        midiTemp.Out().PatchAt(10, count);
        CommitOutputs(base, midiTemp, listingTemp);
        return;
    }

    // The outputs are written under temporary names and put in place only when complete.
    TempFile midi(Named(base, ".$MI"));
    TempFile listing(Named(base, ".$SL"));
    WriteFileHeaders(listing.Out(), midi.Out(), trackCount);

    std::array<std::optional<InputFile>, 3> streams;
    for (std::size_t n = 0; n < streams.size(); ++n)
        if (walk.SongStreams[n])
            streams[n] = walk.SongStreams[n]->Reopen();
    SongGeneration song;
    song.Info = &info;
    song.Streams = {streams[0] ? &*streams[0] : nullptr, streams[1] ? &*streams[1] : nullptr,
                    streams[2] ? &*streams[2] : nullptr};
    song.LibraryDir = options.LibraryDir;
    song.StreamsConsumed = [&] {
        for (std::size_t n = 0; n < streams.size(); ++n) {
            streams[n].reset();
            if (walk.SongStreams[n])
                walk.SongStreams[n]->Remove();
        }
    };
    // The sequence tracks follow the conductor track, without the plain conductor track that
    // stands in front of them; the backing tracks are then written after them.
    song.ConductorWritten = [&] {
        {
            InputFile tracks = listingTemp.Reopen();
            CopyFile(tracks, listing.Out(), plainListing.Bytes().size());
        }
        listingTemp.Remove();
        {
            InputFile tracks = midiTemp.Reopen();
            CopyFile(tracks, midi.Out(), plainMidi.Bytes().size());
        }
        midiTemp.Remove();
    };
    GenerateSongAndBacking(song, listing.Out(), midi.Out(), console);

    CommitOutputs(base, midi, listing);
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

ConvertResult ConvertExchangeFile(const std::filesystem::path& chosen,
                                  const ConvertOptions& options, Console& console)
{
    const std::filesystem::path base = BaseNameOf(chosen);
    const std::filesystem::path exchangeName = Named(base, ".EX");
    std::optional<InputFile> exchange;
    if (auto found = ResolveExistingName(exchangeName))
        exchange = InputFile::TryOpen(*found);
    if (!exchange) {
        console.WriteLine("SYXDMP File Not Found!");
        return ConvertResult::NotFound;
    }
    try {
        if (!CheckExchangeHeader(*exchange))
            return ConvertResult::NotExchangeFile;
        const InfoBlock info = ReadInfoBlock(*exchange);
        TempFile dumpFile(Named(base, ".$SG"));
        DecodeDumpBlocks(*exchange, dumpFile.Out());
        exchange.reset();
        BuildOutput(base, info, dumpFile, options, console);
    } catch (const FileError& error) {
        console.EndPartialLine();
        console.WriteLine(std::string("Error: ") + error.what());
        return ConvertResult::Failed;
    } catch (const std::bad_alloc&) {
        console.EndPartialLine();
        console.WriteLine("Error: converting " + exchangeName.string() + " failed: out of memory");
        return ConvertResult::Failed;
    }
    return ConvertResult::Converted;
}

} // namespace torvin
