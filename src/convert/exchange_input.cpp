#include "convert/exchange_input.h"

#include "convert/convert.h"
#include "dump/info_block.h"

#include <string>

namespace torvin {

std::optional<InputFile> OpenExchangeFile(const std::filesystem::path& chosen)
{
    const std::filesystem::path exchangeName =
        std::filesystem::path(BaseNameOf(chosen).string() + ".EX");
    std::optional<InputFile> exchange;
    if (EqualIgnoringCase(chosen.filename().string(), exchangeName.filename().string()))
        exchange = InputFile::TryOpen(chosen);
    if (!exchange)
        if (auto found = ResolveExistingName(exchangeName))
            exchange = InputFile::TryOpen(*found);
    return exchange;
}

SongStart SongStartOf(const InfoBlock& info)
{
    SongStart start;
    start.Tempo = info.Tempo();
    start.UserFlag = info.UserFlag();
    start.Pattern = info.StartPattern();
    start.Section = info.StartSection();
    return start;
}

SongStreamReaders::SongStreamReaders(const SongStreamBytes& bytes,
                                     const std::filesystem::path& exchangeName)
{
    for (std::size_t n = 0; n < bytes.size(); ++n)
        if (bytes[n])
            readers_[n].emplace(*bytes[n], exchangeName,
                                "song stream " + std::to_string(n + 1) + " ends inside an item");
}

SongStreams SongStreamReaders::Get()
{
    auto at = [this](std::size_t n) { return readers_[n] ? &*readers_[n] : nullptr; };
    return {at(0), at(1), at(2)};
}

} // namespace torvin
