#include "dump/exchange_file.h"

#include "io/files.h"

#include <algorithm>
#include <array>
#include <string>

namespace torvin {

namespace {

constexpr std::uint64_t kSkippedAfterInfo = 6;
constexpr std::uint64_t kBlockBytes = 1 + 11 + 2 * kBlockDataBytes + 1;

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

// Where a file of size bytes ends whose blocks follow the 6 bytes at afterInfo, when its reading
// ran out before the end byte: its size alone tells, since every marker before the end was a
// block's.
ExchangeCut CutOfSize(std::uint64_t size, std::uint64_t afterInfo)
{
    ExchangeCut cut;
    const std::uint64_t firstBlock = afterInfo + kSkippedAfterInfo;
    if (size < firstBlock) {
        cut.Place = ExchangeCutPlace::AfterInfoBlock;
        cut.Reason =
            "the exchange file ends inside the 6 bytes after its info block (file offset " +
            std::to_string(afterInfo) + ")";
        return cut;
    }
    cut.WholeBlocks = (size - firstBlock) / kBlockBytes;
    const std::uint64_t blockStart = firstBlock + cut.WholeBlocks * kBlockBytes;
    if (size > blockStart) {
        cut.Place = ExchangeCutPlace::InsideBlock;
        cut.Reason = "the exchange file ends inside block " + std::to_string(cut.WholeBlocks + 1) +
                     " (file offset " + std::to_string(blockStart) + ")";
    } else if (cut.WholeBlocks == 0) {
        cut.Reason = "the exchange file ends after its info block without a block or end byte "
                     "(file offset " +
                     std::to_string(firstBlock) + ")";
    } else {
        cut.Reason = "the exchange file ends after block " + std::to_string(cut.WholeBlocks) +
                     " without its end byte";
    }
    return cut;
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
    const std::uint64_t at = exchange.Position();
    if (exchange.ReadSome(info.Bytes) != info.Bytes.size())
        throw FileError("reading", exchange.Path(),
                        "the exchange file ends inside its info block (file offset " +
                            std::to_string(at) + ")");
    info.Bytes[33] = HexPair(info.Bytes[33], info.Bytes[34]);
    return info;
}

std::vector<std::uint8_t> DecodeDumpBlocks(InputFile& exchange, std::optional<ExchangeCut>* cut)
{
    const std::uint64_t afterInfo = exchange.Position();
    std::vector<std::uint8_t> dump;
    try {
        exchange.Skip(kSkippedAfterInfo);
        std::array<std::uint8_t, 2 * kBlockDataBytes> text{};
        std::array<std::uint8_t, kBlockDataBytes> data{};
        // Room for as many blocks as the file can hold, at once: a large dump is then neither
        // copied again as it grows nor spread over pages touched twice. Past 16 MiB (far more
        // than a sequencer holds) it grows as it is read, so that a large file of something else
        // reserves nothing it will not fill.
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
    } catch (const FileError& error) {
        // Only running out of file is a cut; a failed read stays what it is.
        if (error.Reason() != FileError::UnexpectedEnd(exchange.Path()).Reason())
            throw;
        const std::uint64_t size = exchange.Size();
        ExchangeCut found = CutOfSize(size, afterInfo);
        if (!cut)
            throw FileError("reading", exchange.Path(), found.Reason);
        exchange.Seek(size); // a skip that failed stayed where it was
        dump.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(found.WholeBlocks * kBlockDataBytes, dump.size())));
        *cut = std::move(found);
        return dump;
    }
    if (cut)
        cut->reset();
    return dump;
}

} // namespace torvin
