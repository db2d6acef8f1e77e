// One conversion: from the chosen exchange file to <base>.MID and <base>.SLG beside it.
#pragma once

#include <filesystem>

namespace torvin {

class Console;

struct ConvertOptions
{
    // Where the pattern library files are looked for.
    std::filesystem::path LibraryDir = ".";
};

enum class ConvertResult
{
    Converted,
    NotFound,        // "SYXDMP File Not Found!"
    NotExchangeFile, // header refused; nothing on the console
    Failed,          // an "Error: " line
};

// The chosen path without the extension of its file name (from the last "." of the final
// component on); directories are never cut.
std::filesystem::path BaseNameOf(const std::filesystem::path& chosen);

// Converts base name + ".EX" (or a file beside it whose name differs only in letter case).
// Outputs are complete or untouched; no temporary file is left behind.
ConvertResult ConvertExchangeFile(const std::filesystem::path& chosen,
                                  const ConvertOptions& options, Console& console);

} // namespace torvin
