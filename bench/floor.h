// The I/O floor of one conversion: what any conversion that reads its inputs and leaves no
// half-written output must do, done the way the converter does it. The exchange file and the
// library files the song opens are read whole; each output is written in 64 KiB pieces to a
// temporary file of its own (TempFile: O_EXCL beside the target) and the two are put in place
// together (CommitTogether: a rename that refuses to replace, then RENAME_EXCHANGE with the old
// output and an unlink of it), as the converter's file output set does.
#pragma once

#include "io/files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace torvin::bench {

// The library files a song with patterns opens, whichever of them it plays.
inline constexpr std::array<const char*, 7> kLibraryFiles = {
    "Intro.$LB", "Normal.$LB", "Vari.$LB", "Fill1.$LB", "Fill2.$LB", "Ending.$LB", "User.$LB"};

inline constexpr std::size_t kFloorPiece = 64 * 1024;

// Reads the file whole; returns its size so that the read cannot be left out.
inline std::size_t ReadWhole(const std::filesystem::path& path)
{
    InputFile file(path);
    return file.ReadRest().size();
}

// Reads exchange and, when library is not empty, every library file it holds.
inline std::size_t ReadInputs(const std::filesystem::path& exchange,
                              const std::filesystem::path& library)
{
    std::size_t read = ReadWhole(exchange);
    if (!library.empty())
        for (const char* name : kLibraryFiles)
            if (std::filesystem::exists(library / name))
                read += ReadWhole(library / name);
    return read;
}

// One output: where it goes, the prefix of its temporary name and its bytes. Bytes shorter than
// size are written over and over (a floor of a given size needs no particular bytes: their
// values cost nothing different to write).
struct FloorOutput
{
    std::filesystem::path Target;
    std::string TemporaryPrefix;
    std::span<const std::uint8_t> Bytes;
    std::uint64_t Size;
};

inline void WriteOutputs(std::span<const FloorOutput> outputs)
{
    std::vector<TempFile> files;
    files.reserve(outputs.size());
    for (const FloorOutput& output : outputs) {
        TempFile& file = files.emplace_back(output.TemporaryPrefix, output.Target);
        for (std::uint64_t at = 0; at < output.Size;) {
            const std::uint64_t offset = output.Bytes.size() >= output.Size ? at : 0;
            const auto piece = static_cast<std::size_t>(
                std::min<std::uint64_t>({kFloorPiece, output.Size - at, output.Bytes.size()}));
            file.Out().Write(output.Bytes.subspan(static_cast<std::size_t>(offset), piece));
            at += piece;
        }
    }
    std::vector<std::pair<TempFile*, std::filesystem::path>> commit;
    for (std::size_t i = 0; i < files.size(); ++i)
        commit.emplace_back(&files[i], outputs[i].Target);
    CommitTogether(commit);
}

// The outputs of base (a path without extension) as the converter names them.
inline std::array<FloorOutput, 2>
OutputsOf(const std::string& base, std::span<const std::uint8_t> midi, std::uint64_t midiSize,
          std::span<const std::uint8_t> listing, std::uint64_t listingSize)
{
    return {FloorOutput{base + ".MID", base + ".$MI", midi, midiSize},
            FloorOutput{base + ".SLG", base + ".$SL", listing, listingSize}};
}

} // namespace torvin::bench
