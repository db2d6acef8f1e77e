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
#include <optional>
#include <string>
#include <vector>

namespace torvin {

class InputFile;

inline constexpr std::uint8_t kExchangeHeaderMark = 0x51;
inline constexpr std::uint8_t kBlockMarker = 4;
inline constexpr int kBlockDataBytes = 256;

// Two hexadecimal digit characters as a number; 0 when either is not a digit.
std::uint8_t HexPair(std::uint8_t high, std::uint8_t low);

// Where an exchange file that ends early ends, past its info block.
enum class ExchangeCutPlace
{
    AfterInfoBlock, // inside the 6 bytes after the info block
    InsideBlock,    // inside block WholeBlocks + 1
    NoEndByte,      // right after block WholeBlocks (0: where the first block starts)
};

struct ExchangeCut
{
    std::uint64_t WholeBlocks = 0; // blocks of all 525 bytes: the dump holds 256 bytes of each
    ExchangeCutPlace Place = ExchangeCutPlace::NoEndByte;
    // What the FileError of a read without salvage gives as its reason:
    // "the exchange file ends inside block 11 (file offset 5312)".
    std::string Reason;
};

// Reads up to 16 bytes; true when all 16 were there and the last is 0x51.
bool CheckExchangeHeader(InputFile& exchange);
// Reads the 40 bytes after the header and converts the tempo characters. A file that ends
// inside them throws FileError naming the info block.
InfoBlock ReadInfoBlock(InputFile& exchange);
// Decodes the blocks after the info block into the dump stream: 256 bytes a block. The exchange
// file is left after the end byte. A file that ends before that throws FileError("reading",
// file, the ExchangeCut's reason); with cut given, it gives instead the dump of its whole blocks,
// describes the end there (nullopt for a whole file) and leaves the file at its end.
std::vector<std::uint8_t> DecodeDumpBlocks(InputFile& exchange,
                                           std::optional<ExchangeCut>* cut = nullptr);

} // namespace torvin
