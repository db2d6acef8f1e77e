#include "dump/exchange_file.h"

#include "io/files.h"

#include <algorithm>
#include <array>

namespace torvin {

namespace {

// The value of a hexadecimal digit character, 16 for any other byte; in arithmetic only, so
// that a block's 512 characters go through vector instructions.
[[gnu::always_inline]] inline std::uint8_t Nibble(std::uint8_t c)
{
    const auto digit = static_cast<std::uint8_t>(c - '0');
    const auto letter = static_cast<std::uint8_t>((c | 0x20) - 'a');
    return digit < 10 ? digit : letter < 6 ? static_cast<std::uint8_t>(letter + 10) : 16;
}

[[gnu::always_inline]] inline std::uint8_t PairValue(std::uint8_t high, std::uint8_t low)
{
    const std::uint8_t h = Nibble(high);
    const std::uint8_t l = Nibble(low);
    return (h | l) & 16 ? 0 : static_cast<std::uint8_t>(h << 4 | l);
}

// HexPair over a whole block.
void DecodeHexPairs(const std::array<std::uint8_t, 2 * kBlockDataBytes>& text,
                    std::array<std::uint8_t, kBlockDataBytes>& data)
{
    for (std::size_t i = 0; i < kBlockDataBytes; ++i)
        data[i] = PairValue(text[2 * i], text[2 * i + 1]);
}

} // namespace

std::uint8_t HexPair(std::uint8_t high, std::uint8_t low)
{
    return PairValue(high, low);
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
    // Room for as many blocks as the file can hold, at once: a large dump is then neither copied
    // again as it grows nor spread over pages touched twice. Past 16 MiB (far more than a
    // sequencer holds) it grows as it is read, so that a large file of something else reserves
    // nothing it will not fill.
    constexpr std::uint64_t kBlockBytes = 1 + 11 + text.size() + 1;
    constexpr std::uint64_t kLargestReserved = 16 * 1024 * 1024;
    dump.reserve(static_cast<std::size_t>(
        std::min(exchange.Size() / kBlockBytes * kBlockDataBytes, kLargestReserved)));
    while (exchange.ReadByte() == kBlockMarker) {
        exchange.Skip(11);
        exchange.Read(text);
        DecodeHexPairs(text, data);
        dump.insert(dump.end(), data.begin(), data.end());
        exchange.Skip(1);
    }
    return dump;
}

} // namespace torvin
