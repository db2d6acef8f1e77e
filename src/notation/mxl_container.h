// The compressed lead sheet (.mxl): a ZIP container holding "mimetype" (stored, first),
// META-INF/container.xml and the score (both deflated), every entry dated 1980-01-01 00:00 so
// that the same score gives the same bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace torvin {

inline constexpr std::string_view kMxlScoreName = "score.musicxml";

// Throws FileError("packing", ...) when zlib cannot be had.
std::vector<std::uint8_t> MxlContainer(std::string_view musicXml);

} // namespace torvin
