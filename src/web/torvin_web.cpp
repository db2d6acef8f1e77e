// The web page's entry into the core, for its conversion worker: the same conversion as
// torvin-convert's, in memory, on files the page has put into the module's file system, and the
// MIDI file model the piano roll and the player draw on.
//
//   convert(exchange, libraryDir, options) -> {
//       result,        "converted", "incomplete", "not-found", "not-exchange-file", "failed",
//                      "interrupted"
//       lines,         the console lines, each whole, the partial last one included
//       notes,         what torvin-convert says on standard error, without its name and the file's
//       lostFiles,     the library files the song lost backing to ("User.$LB missing")
//       salvageable,   failed because the capture ends early: options.salvage converts it
//       midi, listing, leadSheet   (Uint8Array; leadSheet only when asked for: the .musicxml)
//       layout         {trackNumbers, markers}: the listing's number of each track of midi, in
//                      file order, and the conductor track's markers ({time, text})
//       info           the --info report, when written
//   }
//   readSong(midi, layout) -> the tracks (notes as typed arrays), tempo changes, time signatures,
//       bars, markers and end of a MIDI file; with a conversion's layout its tracks are numbered
//       and its markers taken from it, else as the file numbers and holds them
//   listingLine(start, duration, key, velocity, channel) -> the note as the viewer shows it
//   instrumentName(program) -> its General MIDI name
#include "convert/convert.h"
#include "convert/dump_info.h"
#include "convert/outcome_text.h"
#include "io/console.h"
#include "midi/instrument_name.h"
#include "songfile/midi_song.h"

#include <cstdint>
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <span>
#include <string>
#include <vector>

namespace torvin {

namespace {

using emscripten::val;

const char* ResultName(ConvertResult result)
{
    switch (result) {
    case ConvertResult::Converted:
        return "converted";
    case ConvertResult::Incomplete:
        return "incomplete";
    case ConvertResult::NotFound:
        return "not-found";
    case ConvertResult::NotExchangeFile:
        return "not-exchange-file";
    case ConvertResult::Failed:
        return "failed";
    case ConvertResult::Interrupted:
        return "interrupted";
    }
    return "failed";
}

// A copy the page owns: a view into the module's memory would change under it.
template <typename Bytes> val CopiedBytes(const Bytes& bytes)
{
    val array = val::global("Uint8Array").new_(bytes.size());
    array.call<void>("set",
                     val(emscripten::typed_memory_view(
                         bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()))));
    return array;
}

template <typename T> val CopiedArray(const char* type, const std::vector<T>& values)
{
    val array = val::global(type).new_(values.size());
    array.call<void>("set", val(emscripten::typed_memory_view(values.size(), values.data())));
    return array;
}

val Strings(const std::vector<std::string>& texts)
{
    val array = val::array();
    for (const std::string& text : texts)
        array.call<void>("push", val(text));
    return array;
}

bool Flag(const val& options, const char* name)
{
    return options.hasOwnProperty(name) && options[name].as<bool>();
}

val Convert(const std::string& exchange, const std::string& libraryDir, const val& options)
{
    ConvertOptions settings;
    settings.LibraryDir = libraryDir;
    settings.Daw = Flag(options, "daw");
    settings.Salvage = Flag(options, "salvage");
    settings.LeadSheetBacking = Flag(options, "leadSheetBacking");
    if (Flag(options, "leadSheet") || settings.LeadSheetBacking)
        settings.LeadSheetFormat = LeadSheetOutput::MusicXml;

    RecordingConsole console;
    ConvertedFiles files;
    const ConvertOutcome outcome = ConvertExchangeFileToMemory(exchange, settings, console, files);
    std::vector<std::string> lines = console.Lines();
    if (!console.Partial().empty())
        lines.push_back(console.Partial());

    val result = val::object();
    result.set("result", val(ResultName(outcome.Result)));
    result.set("lines", Strings(lines));
    result.set("notes", Strings(OutcomeNotes(outcome, exchange)));
    result.set("lostFiles", val(LostFiles(outcome)));
    result.set("salvageable", val(outcome.Salvageable));
    if (!outcome.Written())
        return result;
    result.set("midi", CopiedBytes(files.Midi));
    val layout = val::object();
    layout.set("trackNumbers", CopiedArray("Int32Array", files.TrackNumbers));
    val markers = val::array();
    for (const PatternMarker& marker : files.Markers) {
        val m = val::object();
        m.set("time", val(static_cast<double>(marker.Tick)));
        m.set("text", val(marker.Text));
        markers.call<void>("push", m);
    }
    layout.set("markers", markers);
    result.set("layout", layout);
    result.set("listing", CopiedBytes(files.Listing));
    if (!files.LeadSheet.empty())
        result.set("leadSheet", CopiedBytes(files.LeadSheet));

    NullConsole quiet;
    DumpInfo info;
    if (InspectExchangeFile(exchange, settings, quiet, info).Written())
        result.set("info", val(InfoText(info)));
    return result;
}

val ReadSong(const val& midi, const val& layout)
{
    std::vector<std::uint8_t> bytes(midi["length"].as<std::size_t>());
    val(emscripten::typed_memory_view(bytes.size(), bytes.data())).call<void>("set", midi);
    MidiSong song;
    try {
        song = ReadMidiSong(bytes);
    } catch (const SmfError& error) {
        val failed = val::object();
        failed.set("error", val(std::string(error.what())));
        return failed;
    }
    const bool converted = !layout.isUndefined() && !layout.isNull();
    if (converted) {
        const val numbers = layout["trackNumbers"];
        std::vector<int> trackNumbers(numbers["length"].as<std::size_t>());
        for (std::size_t t = 0; t < trackNumbers.size(); ++t)
            trackNumbers[t] = numbers[t].as<int>();
        NumberAsListed(song, trackNumbers);
    }
    val tracks = val::array();
    for (const SongTrack& track : song.Tracks) {
        std::vector<double> starts, durations;
        std::vector<std::uint8_t> keys, velocities;
        for (const SongNote& note : track.Notes) {
            starts.push_back(static_cast<double>(note.Start));
            durations.push_back(static_cast<double>(note.Duration));
            keys.push_back(note.Key);
            velocities.push_back(note.Velocity);
        }
        val t = val::object();
        t.set("number", val(track.Number));
        t.set("name", val(track.Name));
        t.set("channel", val(track.Channel));
        t.set("program", val(track.Program));
        t.set("instrument", val(std::string(InstrumentName(track.Program))));
        t.set("starts", CopiedArray("Float64Array", starts));
        t.set("durations", CopiedArray("Float64Array", durations));
        t.set("keys", CopiedArray("Uint8Array", keys));
        t.set("velocities", CopiedArray("Uint8Array", velocities));
        tracks.call<void>("push", t);
    }
    val tempos = val::array();
    for (const TempoChange& tempo : song.Tempos) {
        val t = val::object();
        t.set("time", val(static_cast<double>(tempo.Time)));
        t.set("microsecondsPerQuarter", val(tempo.MicrosecondsPerQuarter));
        tempos.call<void>("push", t);
    }
    val bars = val::array();
    for (const Bar& bar : song.Bars()) {
        val b = val::object();
        b.set("start", val(static_cast<double>(bar.Start)));
        b.set("length", val(static_cast<double>(bar.Length)));
        b.set("numerator", val(bar.Numerator));
        b.set("denominator", val(bar.Denominator));
        bars.call<void>("push", b);
    }
    val markers = converted ? layout["markers"] : val::array();
    if (!converted)
        for (const SongMarker& marker : song.Markers) {
            val m = val::object();
            m.set("time", val(static_cast<double>(marker.Time)));
            m.set("text", val(marker.Text));
            markers.call<void>("push", m);
        }
    val result = val::object();
    result.set("division", val(song.Division));
    result.set("tracks", tracks);
    result.set("tempos", tempos);
    result.set("bars", bars);
    result.set("markers", markers);
    result.set("endTime", val(static_cast<double>(song.EndTime)));
    result.set("seconds", val(song.SecondsAt(song.EndTime)));
    return result;
}

std::string NoteListingLine(double start, double duration, int key, int velocity, int channel)
{
    SongNote note;
    note.Start = static_cast<std::int64_t>(start);
    note.Duration = static_cast<std::int64_t>(duration);
    note.Key = static_cast<std::uint8_t>(key);
    note.Velocity = static_cast<std::uint8_t>(velocity);
    note.Channel = static_cast<std::uint8_t>(channel);
    return ListingLine(note);
}

std::string Instrument(int program)
{
    return std::string(InstrumentName(program));
}

} // namespace

EMSCRIPTEN_BINDINGS(torvin)
{
    emscripten::function("convert", &Convert);
    emscripten::function("readSong", &ReadSong);
    emscripten::function("listingLine", &NoteListingLine);
    emscripten::function("instrumentName", &Instrument);
}

} // namespace torvin
