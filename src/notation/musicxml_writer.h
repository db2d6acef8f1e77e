// The lead sheet as a MusicXML 4.0 partwise score (.musicxml; notation/mxl_container.h packs
// it as .mxl).
//
// Divisions are the file's own ticks, 96 to the quarter note. The melody comes first and
// carries the chord symbols, the tempo and the rehearsal marks; a sheet without a part gets
// one empty part for them. Parts are named after their instrument, at concert pitch; the key
// signature comes from the melody and the chords alone.
#pragma once

#include "notation/lead_sheet.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvin {

std::string MusicXmlText(const LeadSheet& sheet, const LeadSheetStyle& style = {});

// Writes under a temporary name beside path and renames it into place; throws FileError.
void WriteMusicXmlFile(const LeadSheet& sheet, const std::filesystem::path& path,
                       const LeadSheetStyle& style = {});

} // namespace torvin
