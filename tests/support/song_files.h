// Songs converted end to end: the files of a song made in code, and the listing cut into its
// tracks.
#pragma once

#include "fixture/builders.h"
#include "support/fixtures.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvin::test {

using Lines = std::vector<std::string>;

// The track blocks of a listing after its five header lines, each without its "@END" and
// empty line.
std::vector<Lines> ListingTracks(const std::filesystem::path& path);

// The track count of a MIDI file's header.
int TrackCount(const std::filesystem::path& midi);

Lines Concat(Lines a, const Lines& b);

fixture::PatternPart Part(const fixture::SequenceCode& code, std::uint8_t program);

// Pattern 0 of one measure: each part holds one note of the key at time 0, one beat long, and
// part p takes the program 9 + p.
fixture::Pattern OneNotePerPart(int key, std::uint8_t numerator = 4, std::uint8_t lastMeasure = 0);

// The set-up lines of the backing tracks 6 to 9 for the default info block.
extern const Lines kBackingSetup[4];

struct SongFiles
{
    Bytes measures;
    std::optional<Bytes> chords;
    std::optional<Bytes> tempos;
    std::vector<std::pair<std::string, std::vector<fixture::Pattern>>> library; // file, patterns
    fixture::Info info;
    Bytes sequences; // dump bytes before the song control block
};

// Writes the library files and SONG.EX into the directory and converts it from there.
Conversion ConvertSong(const TempDir& dir, const SongFiles& song);

// The "Not Exist!" lines of the missing library files, in the order given.
Lines NotExist(std::initializer_list<const char*> sections);

} // namespace torvin::test
