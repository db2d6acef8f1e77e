/*
 * Finds and opens the exchange file for a name the user gave, and prepares the song's start values
 * and stream readers. OpenExchangeFile tries up to three names and gives the first that opens.
 */
#include "convert/exchange_input.h"

#include "convert/convert.h"
#include "dump/info_block.h"

#include <string>

namespace torvin {

std::optional<InputFile> OpenExchangeFile(const std::filesystem::path& chosen,
                                          std::optional<FileError>& whyNot)
{
    const std::filesystem::path exchangeName =
        std::filesystem::path(BaseNameOf(chosen).string() + ".EX");
    whyNot.reset();
    // Keeps the first reason met, so a later failure does not replace it; a success clears it. A
    // name that gives no reason leaves whyNot alone.
    auto open = [&whyNot](const std::filesystem::path& name) {
        std::string why;
        std::optional<InputFile> exchange = InputFile::TryOpen(name, &why);
        if (exchange)
            whyNot.reset();
        else if (!why.empty() && !whyNot)
            whyNot.emplace("opening", name, why);
        return exchange;
    };
    if (EqualIgnoringCase(chosen.filename().string(), exchangeName.filename().string()))
        if (auto exchange = open(chosen))
            return exchange;
    if (auto exchange = open(exchangeName))
        return exchange;
    // Only when the name itself gives nothing is the folder searched.
    if (auto other = FindIgnoringCase(exchangeName.parent_path(), exchangeName.filename().string()))
        return open(*other);
    return std::nullopt;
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
    // An absent stream leaves its reader empty. Messages count streams from 1, so index 0 is "song
    // stream 1".
    for (std::size_t n = 0; n < bytes.size(); ++n)
        if (bytes[n])
            readers_[n].emplace(*bytes[n], exchangeName,
                                "song stream " + std::to_string(n + 1) + " ends inside an item");
}

// Gives pointers into this object, null for an absent stream, so it must outlive them. A second
// call does not rewind the readers.
SongStreams SongStreamReaders::Get()
{
    auto at = [this](std::size_t n) { return readers_[n] ? &*readers_[n] : nullptr; };
    return {at(0), at(1), at(2)};
}

} // namespace torvin
