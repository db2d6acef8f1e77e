#include "dump/exchange_file.h"

#include "io/files.h"

#include <array>

namespace torvin {

namespace {

// The value of each hexadecimal digit character; -1 for any other byte.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) {
        digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
        digits[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<std::int8_t>(c - 'A' + 10);
    }
    return digits;
}();

// The byte of every pair of characters, high character first: 0 for a pair that is not two
// hexadecimal digits. Dump blocks are mostly such pairs, one table look-up each.
constexpr std::array<std::uint8_t, 65536> kHexPairs = [] {
    std::array<std::uint8_t, 65536> pairs{};
    for (std::size_t high = 0; high < 256; ++high)
        for (std::size_t low = 0; low < 256; ++low)
            if (kHexDigits[high] >= 0 && kHexDigits[low] >= 0)
                pairs[high << 8 | low] =
                    static_cast<std::uint8_t>(kHexDigits[high] * 16 + kHexDigits[low]);
    return pairs;
}();

} // namespace

std::uint8_t HexPair(std::uint8_t high, std::uint8_t low)
{
    return kHexPairs[static_cast<std::size_t>(high) << 8 | low];
}

bool CheckExchangeHeader(InputFile& exchange)
{
    std::array<std::uint8_t, 16> header{};
    return exchange.ReadSome(header) == header.size() && header[15] == kExchangeHeaderMark;
}

InfoBlock ReadInfoBlock(InputFile& exchange)
{
    InfoBlock info;
    exchange.Read(info.Bytes);
    info.Bytes[33] = HexPair(info.Bytes[33], info.Bytes[34]);
    return info;
}

std::vector<std::uint8_t> DecodeDumpBlocks(InputFile& exchange)
{
    exchange.Skip(6);
    std::vector<std::uint8_t> dump;
    std::array<std::uint8_t, 2 * kBlockDataBytes> text{};
    std::array<std::uint8_t, kBlockDataBytes> data{};
    while (exchange.ReadByte() == kBlockMarker) {
        exchange.Skip(11);
        exchange.Read(text);
        for (std::size_t i = 0; i < kBlockDataBytes; ++i)
            data[i] = HexPair(text[2 * i], text[2 * i + 1]);
        dump.insert(dump.end(), data.begin(), data.end());
        exchange.Skip(1);
    }
    return dump;
}

} // namespace torvin
