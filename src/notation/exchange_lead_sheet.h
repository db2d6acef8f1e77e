// The lead sheet of an exchange file read on its own, outside a conversion: the info block,
// the recorded sequence tracks and, with a song control block, the arrangement and the pattern
// names from the library (no backing tracks).
#pragma once

#include "notation/lead_sheet.h"

#include <filesystem>

namespace torvin {

class Console;

// Scratch files go beside the exchange file (<base>.$N0 ...) and are removed again. Throws
// FileError; an exchange file whose header is refused gives an empty lead sheet. The library's
// "Not Exist!" lines go to console.
LeadSheet ReadLeadSheet(const std::filesystem::path& exchange,
                        const std::filesystem::path& libraryDir, Console& console);

} // namespace torvin
