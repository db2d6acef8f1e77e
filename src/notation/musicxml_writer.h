// The lead sheet as a MusicXML 4.0 partwise score (.musicxml; notation/mxl_container.h packs
// it as .mxl).
//
// Divisions are the file's own ticks, 96 to the quarter note. Harmony, tempo marks and
// rehearsal marks go to the first part; a sheet without parts gets one empty part for them.
#pragma once

#include "notation/lead_sheet.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvin {

std::string MusicXmlText(const LeadSheet& sheet);

// Writes under a temporary name beside path and renames it into place; throws FileError.
void WriteMusicXmlFile(const LeadSheet& sheet, const std::filesystem::path& path);

} // namespace torvin
