// One conversion: from the chosen exchange file to <base>.MID and <base>.SLG beside it.
#pragma once

#include "backing/pattern_library.h"
#include "backing/silent_sections.h"
#include "backing/song_plan.h"
#include "io/files.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvin {

class Console;

enum class LeadSheetOutput
{
    None,
    MusicXml, // <base>.musicxml, MusicXML 4.0 partwise
    Mxl,      // <base>.mxl, the same score compressed
};

struct ConvertOptions
{
    // Where the pattern library files are looked for.
    std::filesystem::path LibraryDir = ".";
    // Where the outputs and their temporary files go, named after the exchange file's base
    // name; empty: beside the exchange file.
    std::filesystem::path OutputDir;
    // Track names and pattern-start markers as DAWs show them (see DawProfile); off: the files
    // exactly as without it.
    bool Daw = false;
    // Set to a non-zero value (a signal number) to stop the conversion at its next safe point.
    const std::atomic<int>* Stop = nullptr;
    // A lead sheet beside the other outputs (melody, chord symbols, sections), written with
    // them or not at all; the .MID and .SLG stay exactly as they are without it.
    LeadSheetOutput LeadSheetFormat = LeadSheetOutput::None;
    // The lead sheet also gets the backing tracks' parts (chord parts, bass, drums).
    bool LeadSheetBacking = false;
    // The lead sheet writes swung eighths straight under a Swing marking.
    bool LeadSheetSwing = false;
    // The lead sheet is the melody's staff alone (with its chord symbols).
    bool LeadSheetOneStaff = false;
    // The track (2 to 5, as the listing numbers them) that is the lead sheet's melody; 0: the
    // first with notes.
    int LeadSheetMelody = 0;
    // The lead sheet has repeat signs where a stretch of measures is played again note for note.
    bool LeadSheetRepeats = false;
    // Converts a damaged capture as far as it goes instead of failing: an exchange file that
    // ends early as far as its last whole block, and of the dump the blocks before the first
    // that runs past its end (see SalvageReport). A whole file converts as without it.
    bool Salvage = false;
    // Called, when set, once a conversion has waited a second for another one that writes the
    // same outputs; it goes on waiting.
    std::function<void(const std::filesystem::path& outputBase)> Waiting;
};

enum class ConvertResult
{
    Converted,       // every output whole
    Incomplete,      // written, but without part of its backing, or salvaged
    NotFound,        // "SYXDMP File Not Found!"
    NotExchangeFile, // header refused; nothing on the console
    Failed,          // an "Error: " line
    Interrupted,     // "Error: converting <file> failed: interrupted"
};

// What a conversion kept of an exchange file that ends early, or of a dump whose last block
// runs past its end.
struct SalvageReport
{
    // Where the exchange file ends ("the exchange file ends inside block 11 (file offset 5312)");
    // empty when the file is whole.
    std::string FileCut;
    // The dump offset from which the dump was dropped (taken as zeros), and the block that
    // starts there: its block number (1-4 a sequence track, 5 the song control block), 0 when
    // its block byte is cut off too. Nothing when every block of the dump ends within it.
    std::optional<std::uint64_t> DroppedFrom;
    int DroppedBlock = 0;
    // What was converted: the block numbers of the sequence tracks, in dump order, and whether
    // a song is.
    std::vector<int> KeptTracks;
    bool SongKept = false;
};

// What happened to one conversion: the callers report from it.
struct ConvertOutcome
{
    ConvertResult Result = ConvertResult::Failed;
    // Failed and Interrupted: what stopped the conversion. NotFound: why the file found at the
    // name could not be opened; nothing when no file is there.
    std::optional<FileError> Error;
    // The exchange file read (NotFound: the name looked for).
    std::filesystem::path ExchangeFile;
    // Every library file that could not be used, in section order: only those of the sections
    // in Silent cost the song anything.
    std::vector<LibraryFileProblem> LibraryProblems;
    std::vector<SilentSection> Silent;
    // With Salvage: what was kept of a damaged capture.
    std::optional<SalvageReport> Salvaged;
    // The dump holds no sequence track and no song: the outputs hold the conductor track alone.
    bool Empty = false;
    // Failed because the exchange file or its dump ends early: Salvage converts what it holds.
    bool Salvageable = false;

    // Written, whole or not.
    bool Written() const
    {
        return Result == ConvertResult::Converted || Result == ConvertResult::Incomplete;
    }
};

// The chosen path without the extension of its file name (from the last "." of the final
// component on); directories are never cut.
std::filesystem::path BaseNameOf(const std::filesystem::path& chosen);
// The base name the outputs take: BaseNameOf(chosen), moved into options.OutputDir when given.
std::filesystem::path OutputBaseOf(const std::filesystem::path& chosen,
                                   const ConvertOptions& options);

// Converts the chosen file when its name is base name + ".EX" in any letter case, else base name
// + ".EX" (or a file beside it whose name differs only in letter case). Outputs are complete or
// untouched, both of one run; no temporary file is left behind. Conversions that write the same
// outputs take their turns.
ConvertOutcome ConvertExchangeFile(const std::filesystem::path& chosen,
                                   const ConvertOptions& options, Console& console);

// The bytes the outputs would hold.
struct ConvertedFiles
{
    std::vector<std::uint8_t> Midi;
    std::string Listing;
    std::vector<std::uint8_t> LeadSheet; // empty unless asked for
    // The number the listing gives each track of Midi, in file order.
    std::vector<int> TrackNumbers;
    // The pattern-start markers of the conductor track, in time order.
    std::vector<PatternMarker> Markers;
};

// The same conversion, with the same console lines, writing no file: when written, out holds
// what <base>.MID and <base>.SLG would hold.
ConvertOutcome ConvertExchangeFileToMemory(const std::filesystem::path& chosen,
                                           const ConvertOptions& options, Console& console,
                                           ConvertedFiles& out);

} // namespace torvin
