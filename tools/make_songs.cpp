// Writes a set of random songs, each in a directory of its own with its pattern library, for
// comparing the outputs of two builds of the converter:
//
//   make_songs DIR COUNT [SEED]
//
// writes DIR/song-000/ ... each holding SONG.EX and some of Intro.$LB ... User.$LB. The same
// COUNT and SEED always give the same bytes: the songs come from std::mt19937, drawn through
// the modulo helpers below (the standard distributions differ from one standard library to the
// next). Most songs are valid; about one in ten is a bad input (a truncated exchange or library
// file, a stream or a track that ends inside an item), so that error lines are compared too.

#include "fixture/builders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace torvin::fixture;

constexpr const char* kSectionNames[] = {"Intro", "Normal", "Vari", "Fill1",
                                         "Fill2", "Ending", "User"};
constexpr int kSections = 7;
constexpr int kPatterns = 6;

// Draws from std::mt19937 in the same way with every standard library. A call never takes two
// draws among its arguments: the order in which they are evaluated differs between compilers.
class Random
{
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}

    std::uint32_t Next() { return static_cast<std::uint32_t>(engine_()); }
    // 0 ... n - 1.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
    // lo ... hi.
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
    bool Percent(int p) { return Below(100) < p; }
    template <typename T> const T& Pick(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
    }
    std::uint8_t Byte(int lo, int hi) { return static_cast<std::uint8_t>(Between(lo, hi)); }

private:
    std::mt19937 engine_;
};

// Song stream items (the same shapes the tests build songs from).
Bytes& operator+=(Bytes& a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::uint8_t U8(int v)
{
    return static_cast<std::uint8_t>(v);
}
Bytes SetSection(int section)
{
    return {0xF3, U8(section)};
}
Bytes SetPattern(int pattern)
{
    return {0xF4, U8(pattern)};
}
Bytes SetUserPattern(int pattern)
{
    return {0xF5, U8(pattern)};
}
Bytes SetTimeSignature(int t)
{
    return {0xF7, U8(t)};
}
Bytes RepeatStart()
{
    return {0xF9, 0x00};
}
Bytes RepeatEnd(int count)
{
    return {0xF9, U8(count)};
}
Bytes EndMark()
{
    return {0xF9, 0x7F};
}
Bytes Next(int measures)
{
    return {U8(0xC0 | (measures >> 7)), U8(measures & 0x7F)};
}
Bytes Chord(int root, int chordByte)
{
    return {U8(0xD0 | root), U8(chordByte)};
}
Bytes OnBass(int pitchClass)
{
    return {U8(0xE0 | pitchClass), 0x00};
}
Bytes Beats(int beats)
{
    return {U8(0x80 | (beats >> 7)), U8(beats & 0x7F)};
}
Bytes TempoChange(int kind, int value, int rampBeats)
{
    return {0xF6, U8(kind), U8(value), U8(rampBeats)};
}

struct Meter
{
    int Numerator;
    int Denominator;
    int Ticks() const { return 384 / Denominator * Numerator; }
    // The time signature byte of stream 1: numerator - 1 above three bits that give 16 divided
    // by the denominator (2/2 is written with 6, as 16 / 6 is 2).
    int Code() const
    {
        const int low = Denominator == 2 ? 6 : 16 / Denominator;
        return ((Numerator - 1) << 3) | low;
    }
};

Meter RandomMeter(Random& random)
{
    static const std::vector<Meter> kMeters = {{4, 4},  {4, 4}, {4, 4}, {4, 4}, {3, 4}, {3, 4},
                                               {6, 8},  {6, 8}, {2, 4}, {5, 8}, {7, 8}, {2, 2},
                                               {12, 8}, {5, 4}, {9, 8}, {3, 8}};
    return random.Pick(kMeters);
}

std::string RandomName(Random& random)
{
    static const std::string kCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -";
    std::string name;
    for (int i = 0; i < 8; ++i)
        name += kCharacters[static_cast<std::size_t>(
            random.Below(static_cast<int>(kCharacters.size())))];
    return name;
}

// Counts what the generator writes, for its closing line.
struct Counts
{
    long Songs = 0;
    long Bad = 0;
    long WithSong = 0;
    long TrackEvents = 0;
};

// Sequence code filling `ticks` ticks: notes (some long, some struck together), rests, control
// and program changes and pitch bends. Returns the code without its 0xF2.
SequenceCode RandomPhrase(Random& random, int ticks, int lowKey, int highKey, long& events)
{
    SequenceCode code;
    const bool dense = random.Percent(30);
    const int longNotes = random.Between(0, 10);
    int time = 0;
    const long eventLimit = events + 1500;
    while (time < ticks) {
        if (events >= eventLimit) {
            code.Rest(ticks - time);
            break;
        }
        const int kind = random.Below(100);
        if (kind < 6) {
            const int controller = random.Pick(std::vector<int>{1, 7, 10, 11, 64, 91, 93});
            code.Control(controller, random.Below(128));
            ++events;
            continue;
        }
        if (kind < 8) {
            code.Program(random.Below(128));
            ++events;
            continue;
        }
        if (kind < 12) {
            code.Bend(random.Percent(5) ? random.Between(0x80, 0xFF) : random.Below(128));
            ++events;
            continue;
        }
        int length = random.Pick(std::vector<int>{6, 12, 24, 36, 48, 72, 96, 144, 192});
        if (random.Percent(longNotes))
            length = random.Between(200, random.Percent(30) ? 16000 : 3000);
        const int chord = dense && random.Percent(40) ? random.Between(2, 4) : 1;
        for (int n = 0; n < chord; ++n) {
            const int key = random.Between(lowKey, highKey);
            const int velocity = random.Percent(3) ? 0 : random.Between(1, 127);
            code.Note(length, key, velocity);
            ++events;
        }
        int step = dense ? random.Pick(std::vector<int>{0, 6, 12, 24, 24, 48})
                         : random.Pick(std::vector<int>{24, 48, 48, 96, 96, 192, 384});
        if (random.Percent(4))
            step = random.Between(400, 6000); // a long rest
        step = std::min(step, ticks - time);
        code.Rest(step);
        time += step == 0 ? 1 : step;
    }
    return code;
}

Pattern RandomPattern(Random& random, int number, long& events)
{
    Pattern pattern;
    pattern.Number = number;
    const Meter meter = RandomMeter(random);
    pattern.Numerator = static_cast<std::uint8_t>(meter.Numerator);
    pattern.Denominator = static_cast<std::uint8_t>(meter.Denominator);
    pattern.LastMeasure = static_cast<std::uint8_t>(random.Below(4));
    pattern.Name = RandomName(random);
    const int ticks = meter.Ticks() * (pattern.LastMeasure + 1);
    for (std::size_t p = 0; p < 4; ++p) {
        if (random.Percent(20))
            continue; // an absent part
        long partEvents = 0;
        const int low = p < 2 ? 55 : p == 2 ? 28 : 35;
        const int high = p < 2 ? 84 : p == 2 ? 52 : 59;
        SequenceCode code = RandomPhrase(random, ticks, low, high, partEvents);
        events += partEvents;
        pattern.Parts[p] = PatternPart{code.End().Code(), random.Byte(0, 127)};
    }
    // A few patterns are written but not in use.
    pattern.InUse = random.Percent(8) ? 0 : static_cast<std::uint16_t>(random.Between(1, 3));
    return pattern;
}

// Stream 1 over `measures` measures; returns the stream.
Bytes MeasureStream(Random& random, int measures, bool withEndMark, bool endingSection)
{
    Bytes stream;
    std::vector<int> openStarts; // song measures of repeat starts not yet closed
    int repeatedMeasures = 0;
    for (int m = 1; m <= measures; ++m) {
        const bool last = m == measures;
        if (last && endingSection) {
            stream += SetSection(5);
            if (random.Percent(50))
                stream += SetPattern(random.Below(kPatterns));
        } else if (m == 1 || random.Percent(25)) {
            if (random.Percent(10)) {
                stream += SetUserPattern(random.Below(kPatterns));
            } else {
                if (random.Percent(70))
                    stream += SetSection(random.Below(kSections));
                if (random.Percent(60))
                    stream += SetPattern(random.Below(kPatterns));
            }
        }
        if (random.Percent(8))
            stream += SetTimeSignature(random.Percent(10) ? random.Below(128)
                                                          : RandomMeter(random).Code());
        if (!openStarts.empty() && random.Percent(25)) {
            const int length = m - openStarts.back();
            const int count = random.Between(1, 2);
            if (repeatedMeasures + length * count < 80) {
                repeatedMeasures += length * count;
                stream += RepeatEnd(count);
                openStarts.pop_back();
            }
        }
        if (openStarts.size() < 2 && !last && random.Percent(10)) {
            stream += RepeatStart();
            openStarts.push_back(m);
        }
        if (!last) {
            const int step = random.Percent(10) ? random.Between(2, 6) : 1;
            stream += Next(step);
            m += step - 1;
        }
    }
    // Marks on the measure after the last one: a repeat end of the whole song, the end mark.
    if (withEndMark) {
        stream += Next(1);
        if (!openStarts.empty() && random.Percent(50))
            stream += RepeatEnd(1);
        stream += EndMark();
    }
    return stream;
}

Bytes ChordStream(Random& random, int beats)
{
    Bytes stream;
    int beat = 0;
    while (beat < beats) {
        if (beat > 0 || random.Percent(50)) {
            const int step = random.Pick(std::vector<int>{1, 2, 2, 4, 4, 4, 8, 12});
            stream += Beats(step);
            beat += step;
        }
        int chordByte = random.Below(25);
        if (random.Percent(3))
            chordByte = random.Below(64);
        if (random.Percent(15))
            chordByte |= 0x40; // played an eighth early
        stream += Chord(random.Below(12), chordByte);
        if (random.Percent(15))
            stream += OnBass(random.Below(12));
    }
    return stream;
}

Bytes TempoStream(Random& random, int beats)
{
    Bytes stream;
    int beat = 0;
    const int changes = random.Between(1, 6);
    for (int c = 0; c < changes && beat < beats; ++c) {
        const int step = random.Between(0, 40);
        if (step > 0)
            stream += Beats(step);
        beat += step;
        const int kind = random.Percent(5) ? 2 : random.Below(2);
        int value = random.Between(1, 60);
        if (kind == 0)
            value = 128 + (random.Percent(50) ? value : -value);
        stream += TempoChange(kind, value, random.Percent(40) ? 0 : random.Between(1, 16));
    }
    return stream;
}

Info RandomInfo(Random& random)
{
    Info info;
    info.SongName = RandomName(random);
    for (std::size_t i = 0; i < 4; ++i) {
        info.Programs[i] = random.Byte(0, 127);
        info.Volumes[i] = random.Byte(0, 127);
        info.BackingVolumes[i] = random.Byte(0, 127);
        info.Pans[i] = random.Byte(0, 15);
        info.BackingPans[i] = random.Byte(0, 15);
    }
    static const char* kHex = "0123456789ABCDEFabcdef";
    if (random.Percent(5)) {
        info.TempoText = "Z9"; // not hexadecimal
    } else {
        const int tempo = random.Between(40, 240);
        const int upper = random.Percent(90) ? 0 : 6;
        const auto digit = [&](int v) { return kHex[v < 10 ? v : v + upper]; };
        info.TempoText = {digit(tempo >> 4), digit(tempo & 0x0F)};
    }
    info.UserFlag = random.Percent(10) ? random.Byte(1, 255) : 0;
    info.StartPattern = random.Byte(0, kPatterns - 1);
    info.StartSection = random.Byte(0, kSections - 1);
    return info;
}

Bytes Truncated(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

enum class Fault
{
    None,
    TruncatedExchange,
    MeasureStreamOdd,
    TempoStreamCut,
    ChordStreamOdd,
    TrackWithoutEnd,
    TruncatedLibrary,
};

void WriteSong(Random& random, const std::filesystem::path& dir, Counts& counts)
{
    std::filesystem::create_directories(dir);
    Fault fault = Fault::None;
    if (random.Percent(10))
        fault = static_cast<Fault>(random.Between(1, 6));

    // The pattern library: a subset of the seven files, each with some of patterns 0-5.
    const bool allSections = random.Percent(50);
    std::vector<std::pair<int, Bytes>> libraryFiles;
    if (!random.Percent(5)) {
        for (int s = 0; s < kSections; ++s) {
            if (!allSections && random.Percent(20))
                continue;
            std::vector<Pattern> patterns;
            for (int n = 0; n < kPatterns; ++n)
                if (random.Percent(70))
                    patterns.push_back(RandomPattern(random, n, counts.TrackEvents));
            libraryFiles.emplace_back(s, LibraryFile(patterns));
        }
    }
    if (fault == Fault::TruncatedLibrary && !libraryFiles.empty()) {
        auto& file = libraryFiles[static_cast<std::size_t>(
                                      random.Below(static_cast<int>(libraryFiles.size())))]
                         .second;
        file =
            Truncated(file, static_cast<std::size_t>(random.Below(static_cast<int>(file.size()))));
    }
    for (const auto& [section, bytes] : libraryFiles)
        WriteFile(dir / (std::string(kSectionNames[section]) + ".$LB"), bytes);

    // The song's length decides how long the tracks play.
    const int measures = random.Percent(10) ? random.Between(40, 90) : random.Between(1, 40);
    const int songTicks = measures * 384;

    Dump dump;
    const int tracks = random.Below(5);
    static const std::vector<int> kTrackBlockBytes = {0, 1, 2, 3, 5, 6, 7, 8};
    for (int t = 0; t < tracks; ++t) {
        long events = 0;
        SequenceCode code =
            RandomPhrase(random, random.Between(songTicks / 2, songTicks), 24, 96, events);
        counts.TrackEvents += events;
        const int blockByte = random.Percent(80) ? t : random.Pick(kTrackBlockBytes);
        const bool last = t + 1 == tracks;
        dump.Sequence(blockByte,
                      fault == Fault::TrackWithoutEnd && last ? code.Code() : code.End().Code());
    }
    if (fault == Fault::TrackWithoutEnd && tracks == 0)
        dump.Sequence(1, SequenceCode().Note(48, 60, 100).Rest(48).Code());

    const bool withSong = fault != Fault::TrackWithoutEnd && random.Percent(75);
    if (withSong) {
        ++counts.WithSong;
        const int ending = random.Below(100);
        const bool withEndMark = ending < 60;
        const bool endingSection = ending >= 60 && ending < 85;
        std::optional<Bytes> measureStream =
            MeasureStream(random, measures, withEndMark, endingSection);
        std::optional<Bytes> chords;
        std::optional<Bytes> tempos;
        const int beats = measures * 4;
        if (random.Percent(80))
            chords = ChordStream(random, beats);
        if (random.Percent(60))
            tempos = TempoStream(random, beats);
        if (random.Percent(5))
            measureStream.reset();
        switch (fault) {
        case Fault::MeasureStreamOdd:
            // Without an end mark the stream is read to its end, which lies inside an item.
            measureStream = MeasureStream(random, measures, false, false);
            *measureStream += {0xF4};
            break;
        case Fault::TempoStreamCut:
            tempos = Bytes{0xF6, U8(random.Below(2))};
            break;
        case Fault::ChordStreamOdd:
            chords = Bytes{U8(0xD0 | random.Below(12))};
            break;
        default:
            break;
        }
        Dump song;
        song.Song(measureStream, chords, tempos);
        Bytes block = song.Stream();
        if (random.Percent(30))
            block[1] = 9; // the other block byte that names the song control block
        dump.Raw(block);
    }

    const Info info = RandomInfo(random);
    const std::string tag = RandomName(random);
    Bytes exchange = ExchangeFile(info, dump.Stream(), tag);
    if (fault == Fault::TruncatedExchange)
        exchange = Truncated(
            exchange, static_cast<std::size_t>(random.Below(static_cast<int>(exchange.size()))));
    WriteFile(dir / "SONG.EX", exchange);

    ++counts.Songs;
    if (fault != Fault::None)
        ++counts.Bad;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: make_songs DIR COUNT [SEED]\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        const long count = std::strtol(argv[2], nullptr, 10);
        const auto seed =
            static_cast<std::uint32_t>(argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1);
        if (count < 0 || count > 100000) {
            std::fprintf(stderr, "make_songs: COUNT must lie between 0 and 100000\n");
            return 2;
        }
        // Each song draws from a generator of its own, so that a change in how one song is
        // made leaves the others as they are.
        Random seeds(seed);
        Counts counts;
        for (long i = 0; i < count; ++i) {
            Random random(seeds.Next());
            char name[32];
            std::snprintf(name, sizeof name, "song-%03ld", i);
            WriteSong(random, dir / name, counts);
        }
        std::printf("%ld songs in %s: %ld with a song control block, %ld bad inputs, %ld events "
                    "in tracks and patterns\n",
                    counts.Songs, dir.c_str(), counts.WithSong, counts.Bad, counts.TrackEvents);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_songs: %s\n", error.what());
        return 1;
    }
    return 0;
}
