// The lead sheet as a MusicXML 4.0 partwise score, uncompressed (.musicxml) or compressed
// (.mxl: a zip container holding the score and META-INF/container.xml).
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

inline constexpr std::string_view kMxlScoreName = "score.musicxml";

std::string MusicXmlText(const LeadSheet& sheet);

// The .mxl container of a score: "mimetype" stored first, then META-INF/container.xml and
// the score, deflated.
std::vector<std::uint8_t> MxlContainer(std::string_view musicXml);

// Writes under a temporary name beside path and renames it into place; throws FileError.
void WriteMusicXmlFile(const LeadSheet& sheet, const std::filesystem::path& path);
void WriteMxlFile(const LeadSheet& sheet, const std::filesystem::path& path);

} // namespace torvin
