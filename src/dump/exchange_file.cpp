#include "dump/exchange_file.h"

#include "convert/files.h"

#include <array>

namespace torvin {

namespace {

int HexDigit(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::uint8_t HexPair(std::uint8_t high, std::uint8_t low)
{
    int h = HexDigit(high);
    int l = HexDigit(low);
    if (h < 0 || l < 0)
        return 0;
    return static_cast<std::uint8_t>(h * 16 + l);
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

int DecodeDumpBlocks(InputFile& exchange, ByteSink& dumpStream)
{
    exchange.Skip(6);
    int blocks = 0;
    std::array<std::uint8_t, 2 * kBlockDataBytes> text{};
    std::array<std::uint8_t, kBlockDataBytes> data{};
    while (exchange.ReadByte() == kBlockMarker) {
        exchange.Skip(11);
        exchange.Read(text);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = HexPair(text[2 * i], text[2 * i + 1]);
        dumpStream.Write(data);
        exchange.Skip(1);
        ++blocks;
    }
    return blocks;
}

} // namespace torvin
