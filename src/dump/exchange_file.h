// The exchange file written by the dump tool: a 16-byte header, the info block, and blocks of
// 256 data bytes stored as hexadecimal text.
//
//   offset 0   16 bytes  header; byte 15 is 0x51
//   offset 16  40 bytes  info block
//   offset 56   6 bytes  not interpreted
//   offset 62            blocks: marker 4, 11 bytes, 512 hex characters, 1 byte; 525 bytes each
//                        a marker other than 4 ends the data
#pragma once

#include "dump/info_block.h"

#include <cstdint>
#include <vector>

namespace torvin {

class InputFile;

inline constexpr std::uint8_t kExchangeHeaderMark = 0x51;
inline constexpr std::uint8_t kBlockMarker = 4;
inline constexpr int kBlockDataBytes = 256;

// Two hexadecimal digit characters as a number; 0 when either is not a digit.
std::uint8_t HexPair(std::uint8_t high, std::uint8_t low);

// Reads up to 16 bytes; true when all 16 were there and the last is 0x51.
bool CheckExchangeHeader(InputFile& exchange);
// Reads the 40 bytes after the header and converts the tempo characters.
InfoBlock ReadInfoBlock(InputFile& exchange);
// Decodes the blocks after the info block into the dump stream: 256 bytes a block. The exchange
// file is left after the end byte.
std::vector<std::uint8_t> DecodeDumpBlocks(InputFile& exchange);

} // namespace torvin
