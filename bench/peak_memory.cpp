// Converts the heaviest valid input once and prints the peak resident memory of the process, so
// that the memory goal is shown by a measurement, not by a timer: a song of 999 measures played
// from the densest patterns, in every section, with a chord change on every eighth, and four
// sequence tracks of the largest dump. Exits with status 1 above 64 MiB and 8 bytes for every
// event of the largest track written (its listing lines): a conversion may hold one track's
// events, compactly, but nothing that grows with the whole output.
//
//   peak_memory [--input NAME] [DIR]
//
// With --input, converts the benchmark input of that name instead (bench/workloads.h; the
// batch is converted song after song in this one process).

#include "convert/convert.h"
#include "io/console.h"
#include "workloads.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace {

using torvin::fixture::Bytes;

constexpr int kMeasures = 999;
constexpr double kLimitMiB = 64.0;
constexpr double kBytesPerEvent = 8.0;

// The events of the largest track of a listing: its lines but for the track's header and @END.
std::uint64_t LargestTrackEvents(const std::filesystem::path& listing)
{
    std::ifstream in(listing, std::ios::binary);
    std::uint64_t largest = 0;
    std::uint64_t events = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("@Mtrk") || line.starts_with("@END")) {
            largest = std::max(largest, events);
            events = 0;
        } else if (!line.starts_with('%') && !line.starts_with('@')) {
            ++events;
        }
    }
    return std::max(largest, events);
}

// Every part plays on every 32nd note: four-note chords in both chord parts, a bass note and
// three drums. Chord and bass notes are held for a dotted eighth, so that each one sounds across
// a chord change and is cut there.
torvin::fixture::Pattern DensestPattern(int number, int lastMeasure)
{
    torvin::fixture::Pattern pattern;
    pattern.Number = number;
    pattern.LastMeasure = static_cast<std::uint8_t>(lastMeasure);
    pattern.Name = "Densest" + std::to_string(number);
    const int steps = 32 * (lastMeasure + 1);
    for (std::size_t p = 0; p < 4; ++p) {
        torvin::fixture::SequenceCode code;
        for (int step = 0; step < steps; ++step) {
            if (p < 2) {
                for (int note = 0; note < 4; ++note)
                    code.Note(72, 55 + static_cast<int>(p) * 5 + (step * 5 + note * 4) % 24, 80);
            } else if (p == 2) {
                code.Note(72, 28 + (step * 7) % 24, 100);
            } else {
                code.Note(6, 36, 100).Note(6, 38 + step % 3, 90).Note(6, 42 + step % 5, 70);
            }
            code.Rest(12);
        }
        pattern.Parts[p] =
            torvin::fixture::PatternPart{code.End().Code(), static_cast<std::uint8_t>(p)};
    }
    return pattern;
}

// Intro, then Normal and Vari in turn every eight measures with the fills between them, each
// section its own library file; a chord on every beat sounding an eighth early, so that every
// eighth slot changes the chord, and an on-bass note every other beat; a tempo change every
// measure.
Bytes DensestSong()
{
    Bytes measures = {0xF3, 0x00, 0xF4, 0x00};
    for (int m = 2; m <= kMeasures; ++m) {
        measures.insert(measures.end(), {0xC0, 0x01});
        if (m % 8 == 0)
            measures.insert(measures.end(), {0xF3, static_cast<std::uint8_t>(m % 16 ? 3 : 4)});
        if (m % 50 == 0)
            measures.insert(measures.end(), {0xF4, static_cast<std::uint8_t>(m / 50 % 2)});
    }
    measures.insert(measures.end(), {0xC0, 0x01, 0xF9, 0x7F});
    Bytes chords;
    for (int beat = 0; beat < 4 * kMeasures; ++beat) {
        chords.insert(chords.end(), {static_cast<std::uint8_t>(0xD0 | (beat * 5) % 12),
                                     static_cast<std::uint8_t>(0x40 | beat % 26)});
        if (beat % 2 == 1)
            chords.insert(chords.end(), {static_cast<std::uint8_t>(0xE0 | beat % 12), 0x00});
        chords.insert(chords.end(), {0x80, 0x01});
    }
    Bytes tempos;
    for (int m = 1; m <= kMeasures; ++m)
        tempos.insert(tempos.end(),
                      {0xF6, 0x00, static_cast<std::uint8_t>(118 + m % 20), 2, 0x80, 0x04});
    return torvin::fixture::Dump().Song(measures, chords, tempos).Stream();
}

// Writes the input into dir and converts it; the name of the file whose .MID is reported.
std::pair<torvin::ConvertResult, std::filesystem::path> Convert(const std::string& input,
                                                                const std::filesystem::path& dir)
{
    using namespace torvin;
    NullConsole console;
    ConvertOptions options;
    options.LibraryDir = dir;
    if (!input.empty()) {
        bench::FindInput(input).Write(dir);
        if (input == "batch") {
            auto result = ConvertResult::Converted;
            for (int i = 0; i < bench::kBatchSongs && result == ConvertResult::Converted; ++i)
                result =
                    ConvertExchangeFile(dir / bench::BatchSongName(i), options, console).Result;
            return {result, dir / bench::BatchSongName(0).replace_extension(".MID")};
        }
        return {ConvertExchangeFile(dir / "SONG.EX", options, console).Result, dir / "SONG.MID"};
    }
    const char* sections[] = {"Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"};
    for (const char* section : sections)
        fixture::WriteFile(dir / (std::string(section) + ".$LB"),
                           fixture::LibraryFile({DensestPattern(0, 1), DensestPattern(1, 0)}));
    fixture::Dump dump;
    for (int track = 0; track < 4; ++track)
        dump.Sequence(track, bench::DenseTrack(25000));
    dump.Raw(DensestSong());
    fixture::WriteFile(dir / "PEAK.EX", fixture::ExchangeFile({}, dump.Stream()));
    return {ConvertExchangeFile(dir / "PEAK.EX", options, console).Result, dir / "PEAK.MID"};
}

} // namespace

int main(int argc, char** argv)
{
    using namespace torvin;
    std::string input;
    int next = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--input") {
        input = argv[2];
        next = 3;
    }
    const bool ownDir = argc <= next;
    const std::filesystem::path dir = !ownDir ? std::filesystem::path(argv[next])
                                              : std::filesystem::temp_directory_path() /
                                                    ("torvin-peak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto [result, midi] = Convert(input, dir);
    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
    const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::error_code ec;
    const auto midiSize = std::filesystem::file_size(midi, ec);
    std::filesystem::path listing = midi;
    const auto largest = LargestTrackEvents(listing.replace_extension(".SLG"));
    const double limitMiB =
        kLimitMiB + kBytesPerEvent * static_cast<double>(largest) / (1024.0 * 1024.0);
    std::printf("%s converted: %s, MID %ju bytes, largest track %ju events, peak resident memory "
                "%.1f MiB (limit %.1f MiB)\n",
                input.empty() ? "densest" : input.c_str(),
                result == ConvertResult::Converted ? "yes" : "NO",
                static_cast<std::uintmax_t>(ec ? 0 : midiSize),
                static_cast<std::uintmax_t>(largest), peakMiB, limitMiB);
    if (ownDir)
        std::filesystem::remove_all(dir, ec);
    return result == ConvertResult::Converted && peakMiB < limitMiB ? 0 : 1;
}
