/*
 * Builds the input of a whole song conversion in code and cuts its results into pieces that tests
 * can compare. ConvertSong writes the files and runs the conversion; ListingTracks and TrackCount
 * then read a listing or a MIDI file by path, and the remaining helpers make patterns and expected
 * lines.
 */
#include "support/song_files.h"

namespace torvin::test {

std::vector<Lines> ListingTracks(const std::filesystem::path& path)
{
    const Lines lines = ListingLines(path);
    // One block is open from the start and each "@END" opens another, so the last one is surplus
    // and is popped at the end. The lines A, "@END", "", B, "@END", "" give {A}, {B}, {} and then
    // {A}, {B}. Lines after the final "@END" are dropped with it.
    std::vector<Lines> tracks(1);
    for (std::size_t i = 5; i < lines.size(); ++i) {
        if (lines[i] == "@END") {
            tracks.emplace_back();
            ++i; // the empty line after it
        } else {
            tracks.back().push_back(lines[i]);
        }
    }
    tracks.pop_back();
    return tracks;
}

int TrackCount(const std::filesystem::path& midi)
{
    const Bytes bytes = fixture::ReadFile(midi);
    // The count is big-endian, after the 8-byte chunk header and the 2-byte format: bytes 01 02
    // mean 258. The file must hold at least 12 bytes.
    return bytes[10] * 256 + bytes[11];
}

Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

fixture::PatternPart Part(const fixture::SequenceCode& code, std::uint8_t program)
{
    return fixture::PatternPart{code.Code(), program};
}

fixture::Pattern OneNotePerPart(int key, std::uint8_t numerator, std::uint8_t lastMeasure)
{
    fixture::Pattern pattern;
    pattern.Numerator = numerator;
    pattern.LastMeasure = lastMeasure;
    // p counts from 0 here, so the programs are 10, 11, 12 and 13.
    for (std::size_t p = 0; p < 4; ++p)
        pattern.Parts[p] = Part(fixture::SequenceCode().Note(96, key, 80).End(),
                                static_cast<std::uint8_t>(10 + p));
    return pattern;
}

// Element i belongs to track 6 + i. The extern declaration in the header lets other test files
// link to this array, as a const at namespace scope is otherwise local to its file.
const Lines kBackingSetup[4] = {
    {"@Mtrk  6", "       0 @CH          5", "       0 CONT         7        90",
     "       0 CONT        10        48"},
    {"@Mtrk  7", "       0 @CH          6", "       0 CONT         7        90",
     "       0 CONT        10        80"},
    {"@Mtrk  8", "       0 @CH          7", "       0 CONT         7        90",
     "       0 CONT        10        64"},
    {"@Mtrk  9", "       0 @CH         10", "       0 CONT         7       110",
     "       0 CONT        10        64"},
};

Conversion ConvertSong(const TempDir& dir, const SongFiles& song)
{
    // The library has to be on disk before Convert runs, since the same directory serves as its
    // library directory.
    for (const auto& [name, patterns] : song.library)
        fixture::WriteFile(dir / name, fixture::LibraryFile(patterns));
    const Bytes dump =
        fixture::Dump().Raw(song.sequences).Song(song.measures, song.chords, song.tempos).Stream();
    fixture::WriteFile(dir / "SONG.EX", fixture::ExchangeFile(song.info, dump));
    return Convert(dir / "SONG.EX", dir.Path());
}

Lines NotExist(std::initializer_list<const char*> sections)
{
    Lines lines;
    for (const char* s : sections)
        lines.push_back(std::string("Pattern[") + s + "] Not Exist!");
    return lines;
}

} // namespace torvin::test
