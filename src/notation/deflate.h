// Raw deflate and CRC-32 for the ZIP entries of a compressed lead sheet, by zlib, which is
// loaded the first time they are needed: every program that links the lead-sheet writer (the
// command line above all) starts without loading it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace torvin {

// Throw FileError("packing", ...) when zlib cannot be had (not installed, or a build without
// it: the web page packs its .mxl itself); a later call tries again.
std::uint32_t Crc32(std::string_view data);
std::vector<std::uint8_t> RawDeflate(std::string_view data);

} // namespace torvin
