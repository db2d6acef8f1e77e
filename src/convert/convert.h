// One conversion: from the chosen exchange file to <base>.MID and <base>.SLG beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torvin {

class Console;
class LibraryNotices;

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
    // Hears of every library file that is missing, beside its console line; may be null.
    LibraryNotices* Notices = nullptr;
    // Set to a non-zero value (a signal number) to stop the conversion at its next safe point.
    const std::atomic<int>* Stop = nullptr;
    // A lead sheet beside the other outputs (melody, chord symbols, sections), written with
    // them or not at all; the .MID and .SLG stay exactly as they are without it.
    LeadSheetOutput LeadSheetFormat = LeadSheetOutput::None;
    // The lead sheet also gets the backing tracks' parts (chord parts, bass, drums).
    bool LeadSheetBacking = false;
};

enum class ConvertResult
{
    Converted,
    NotFound,        // "SYXDMP File Not Found!"
    NotExchangeFile, // header refused; nothing on the console
    Failed,          // an "Error: " line
    Interrupted,     // "Error: converting <file> failed: interrupted"
};

// The chosen path without the extension of its file name (from the last "." of the final
// component on); directories are never cut.
std::filesystem::path BaseNameOf(const std::filesystem::path& chosen);
// The base name the outputs take: BaseNameOf(chosen), moved into options.OutputDir when given.
std::filesystem::path OutputBaseOf(const std::filesystem::path& chosen,
                                   const ConvertOptions& options);

// Converts the chosen file when its name is base name + ".EX" in any letter case, else base name
// + ".EX" (or a file beside it whose name differs only in letter case). Outputs are complete or
// untouched, both of one run; no temporary file is left behind. Conversions of one exchange file
// take their turns.
ConvertResult ConvertExchangeFile(const std::filesystem::path& chosen,
                                  const ConvertOptions& options, Console& console);

// The bytes the outputs would hold.
struct ConvertedFiles
{
    std::vector<std::uint8_t> Midi;
    std::string Listing;
    std::vector<std::uint8_t> LeadSheet; // empty unless asked for
};

// The same conversion, with the same console lines, writing no file: on Converted, out holds
// what <base>.MID and <base>.SLG would hold.
ConvertResult ConvertExchangeFileToMemory(const std::filesystem::path& chosen,
                                          const ConvertOptions& options, Console& console,
                                          ConvertedFiles& out);

} // namespace torvin
