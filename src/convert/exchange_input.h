// What a conversion and an inspection of a dump both read: the exchange file the user chose, and
// the song's start and streams as the song reads them.
#pragma once

#include "dump/dump_walk.h"
#include "io/files.h"
#include "song/song.h"

#include <array>
#include <filesystem>
#include <optional>

namespace torvin {

struct InfoBlock;

// The chosen file when its name is base name + ".EX" in another letter case; else base name +
// ".EX", or a file beside it whose name differs only in letter case. nullopt when none opens:
// then whyNot says why the first of them that stands there could not be opened (a directory,
// a named pipe, a file that may not be read), and stays empty when none is there.
std::optional<InputFile> OpenExchangeFile(const std::filesystem::path& chosen,
                                          std::optional<FileError>& whyNot);

SongStart SongStartOf(const InfoBlock& info);

// The present song streams, each read from its start; a stream that ends inside an item is an
// error of the exchange file.
class SongStreamReaders
{
public:
    SongStreamReaders(const SongStreamBytes& bytes, const std::filesystem::path& exchangeName);
    SongStreamReaders(const SongStreamReaders&) = delete;
    SongStreamReaders& operator=(const SongStreamReaders&) = delete;

    SongStreams Get();

private:
    std::array<std::optional<ByteReader>, 3> readers_;
};

} // namespace torvin
