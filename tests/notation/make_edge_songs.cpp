// Writes the songs that test what a lead sheet makes of the hard cases, each in a directory of
// its own with its pattern library:
//
//   make_edge_songs DIR
//
// writes DIR/<case>/SONG.EX, the library files (but for the case without one) and OPTIONS: the
// lead sheet options to convert the case with, one set per line. The cases: odd meters and
// meter changes, tempo ramps, a swing take, a loose take, a legato line, an accidental tied
// over a bar line, many sections (with and without the library), an empty melody, a dump
// without a song block, and a song that repeats stretches note for note.

#include "fixture/builders.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace torvin::fixture;

constexpr int kWhole = 384;

enum Section
{
    Intro = 0,
    Normal = 1,
    Vari = 2,
    Fill1 = 3,
    Fill2 = 4,
    Ending = 5,
    User = 6
};
constexpr const char* kSectionFiles[] = {"Intro", "Normal", "Vari", "Fill1",
                                         "Fill2", "Ending", "User"};

// Chord types of the chord stream.
constexpr int Maj7 = 0, Major = 1, Minor = 6, Min7 = 8, Dom7 = 13, Dim = 23;
// Pitch classes.
constexpr int C = 0, D = 2, Eb = 3, E = 4, F = 5, G = 7, A = 9, Bb = 10, B = 11;

struct Meter
{
    int Numerator = 4;
    int Denominator = 4;
    int Ticks() const { return kWhole / Denominator * Numerator; }
    int Beats() const { return (4 * Numerator + Denominator - 1) / Denominator; }
    // Stream 1's time signature byte: numerator - 1 above 16 divided by the denominator (2/2
    // is written with 6).
    std::uint8_t Code() const
    {
        const int low = Denominator == 2 ? 6 : 16 / Denominator;
        return static_cast<std::uint8_t>(((Numerator - 1) << 3) | low);
    }
    bool operator==(const Meter&) const = default;
};

struct MeasureSpec
{
    Meter Time;               // set on the measure unless it names a section
    int Section = -1;         // named here, or -1
    int Pattern = -1;         // named here, or -1
    bool RepeatStart = false; // a repeat starts on this measure
    int RepeatEnd = 0;        // > 0: the block before this measure plays this many more times
};

struct ChordSpec
{
    int Measure; // from 1, as stored in the song
    int Beat;    // from 1
    int Root;
    int Type;
    bool Pushed = false;
    int Bass = -1;
};

struct TempoSpec
{
    int Measure;
    int Beat;
    int Offset; // from the song's starting tempo
    int Ramp;   // further beats until it is reached
};

struct NoteSpec
{
    int Start;
    int Length;
    int Key;
    int Velocity = 90;
};

struct SongSpec
{
    std::string Name;
    int Tempo = 120;
    bool SongBlock = true;
    bool Library = true;
    std::vector<MeasureSpec> Measures;
    std::vector<ChordSpec> Chords;
    std::vector<TempoSpec> Tempos;
    std::vector<std::vector<NoteSpec>> Tracks;
    std::vector<std::string> Options = {"--musicxml"};
};

Bytes& operator+=(Bytes& a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::uint8_t U8(int v)
{
    return static_cast<std::uint8_t>(v);
}

Bytes Advance(int beats)
{
    return {U8(0x80 | (beats >> 7)), U8(beats & 0x7F)};
}

// Notes at their ticks; the byte code strikes a note at the cursor and moves on with rests.
Bytes Track(std::vector<NoteSpec> notes)
{
    std::stable_sort(notes.begin(), notes.end(),
                     [](const NoteSpec& a, const NoteSpec& b) { return a.Start < b.Start; });
    SequenceCode code;
    code.Program(65);
    int at = 0;
    for (const NoteSpec& note : notes) {
        code.Rest(note.Start - at);
        at = note.Start;
        code.Note(note.Length, note.Key, note.Velocity);
    }
    return code.Rest(96).End().Code();
}

// The beat (from 0, counting each stored measure with its own beats) of a measure's beat.
int BeatIndex(const SongSpec& song, int measure, int beat)
{
    int index = 0;
    for (int m = 1; m < measure; ++m)
        index += song.Measures[static_cast<std::size_t>(m - 1)].Time.Beats();
    return index + beat - 1;
}

Bytes MeasureStream(const SongSpec& song)
{
    Bytes stream;
    const std::size_t count = song.Measures.size();
    for (std::size_t i = 0; i < count; ++i) {
        const MeasureSpec& m = song.Measures[i];
        if (m.RepeatEnd > 0)
            stream += Bytes{0xF9, U8(m.RepeatEnd)};
        if (m.RepeatStart)
            stream += Bytes{0xF9, 0x00};
        if (m.Section >= 0)
            stream += Bytes{0xF3, U8(m.Section)};
        if (m.Pattern >= 0)
            stream += Bytes{0xF4, U8(m.Pattern)};
        if (m.Section < 0 && m.Pattern < 0 && !(m.Time == Meter{}))
            stream += Bytes{0xF7, m.Time.Code()};
        stream += Bytes{0xC0, 0x01};
    }
    stream += Bytes{0xF9, 0x7F};
    return stream;
}

Bytes ChordStream(const SongSpec& song)
{
    Bytes stream;
    int at = 0;
    for (const ChordSpec& chord : song.Chords) {
        const int beat = BeatIndex(song, chord.Measure, chord.Beat);
        if (beat > at)
            stream += Advance(beat - at);
        at = beat;
        stream += Bytes{U8(0xD0 | chord.Root), U8(chord.Type | (chord.Pushed ? 0x40 : 0))};
        if (chord.Bass >= 0)
            stream += Bytes{U8(0xE0 | chord.Bass), 0x00};
    }
    return stream;
}

Bytes TempoStream(const SongSpec& song)
{
    Bytes stream;
    int at = 0;
    for (const TempoSpec& tempo : song.Tempos) {
        const int beat = BeatIndex(song, tempo.Measure, tempo.Beat);
        if (beat > at)
            stream += Advance(beat - at);
        at = beat;
        stream += Bytes{0xF6, 0x00, U8(128 + tempo.Offset), U8(tempo.Ramp)};
    }
    return stream;
}

// A groove of one or more measures: chords held, a bass on the beats, drums in eighths.
Pattern Groove(int number, Meter meter, int measures, const std::string& name)
{
    SequenceCode chord1, chord2, bass, drums;
    const int beats = meter.Ticks() / 96;
    for (int m = 0; m < measures; ++m) {
        chord1.Note(meter.Ticks() - 12, 64, 70)
            .Note(meter.Ticks() - 12, 67, 70)
            .Rest(meter.Ticks());
        for (int b = 0; b < beats; ++b) {
            chord2.Note(40, 60, 60).Rest(96);
            bass.Note(84, b % 2 ? 43 : 36, 100).Rest(96);
            drums.Note(10, b % 2 ? 38 : 36, 110)
                .Note(10, 42, 80)
                .Rest(48)
                .Note(10, 42, 60)
                .Rest(48);
        }
        if (meter.Ticks() % 96 != 0) {
            const int rest = meter.Ticks() % 96;
            chord2.Rest(rest);
            bass.Rest(rest);
            drums.Note(10, 46, 70).Rest(rest);
        }
    }
    Pattern pattern;
    pattern.Number = number;
    pattern.Numerator = static_cast<std::uint8_t>(meter.Numerator);
    pattern.Denominator = static_cast<std::uint8_t>(meter.Denominator);
    pattern.LastMeasure = static_cast<std::uint8_t>(measures - 1);
    pattern.Name = name;
    pattern.Parts = {PatternPart{chord1.End().Code(), 0}, PatternPart{chord2.End().Code(), 48},
                     PatternPart{bass.End().Code(), 33}, PatternPart{drums.End().Code(), 0}};
    return pattern;
}

void WriteLibrary(const std::filesystem::path& dir)
{
    const std::vector<std::vector<Pattern>> files = {
        {Groove(0, {}, 2, "Intro 44")},
        {Groove(0, {}, 1, "Pop 8Bt "), Groove(1, {}, 2, "Pop 2Bar")},
        {Groove(0, {}, 1, "Pop Vari")},
        {Groove(0, {}, 1, "Fill A  "), Groove(1, {}, 2, "Fill A2 ")},
        {Groove(0, {}, 1, "Fill B  ")},
        {Groove(0, {}, 2, "Ending  ")},
        {Groove(0, {3, 4}, 1, "Waltz3/4")},
    };
    for (std::size_t s = 0; s < files.size(); ++s)
        WriteFile(dir / (std::string(kSectionFiles[s]) + ".$LB"), LibraryFile(files[s]));
}

void Write(const std::filesystem::path& root, const SongSpec& song)
{
    const std::filesystem::path dir = root / song.Name;
    std::filesystem::create_directories(dir);
    Info info;
    info.SongName = song.Name;
    char tempo[3];
    std::snprintf(tempo, sizeof tempo, "%02X", song.Tempo);
    info.TempoText = tempo;
    info.Programs = {65, 71, 24, 48};
    Dump dump;
    for (std::size_t t = 0; t < song.Tracks.size(); ++t)
        dump.Sequence(static_cast<int>(t), Track(song.Tracks[t]));
    if (song.SongBlock)
        dump.Song(MeasureStream(song),
                  song.Chords.empty() ? std::nullopt : std::optional(ChordStream(song)),
                  song.Tempos.empty() ? std::nullopt : std::optional(TempoStream(song)));
    WriteFile(dir / "SONG.EX", ExchangeFile(info, dump.Stream()));
    if (song.Library)
        WriteLibrary(dir);
    std::ofstream options(dir / "OPTIONS");
    for (const std::string& line : song.Options)
        options << line << "\n";
}

std::vector<MeasureSpec> Plain(int count, int section = Normal)
{
    std::vector<MeasureSpec> measures(static_cast<std::size_t>(count));
    measures[0].Section = section;
    measures[0].Pattern = 0;
    return measures;
}

// A scale-wise line of the given note length over the measures, as played: each note sounds
// `held` ticks of every `step`.
std::vector<NoteSpec> Line(int from, int to, int step, int held, int key = 67)
{
    static const int kSteps[] = {0, 2, 4, 5, 7, 9, 7, 5, 4, 2};
    std::vector<NoteSpec> notes;
    int i = 0;
    for (int t = from; t < to; t += step, ++i)
        notes.push_back({t, held, key + kSteps[i % 10] - 7});
    return notes;
}

SongSpec Meters()
{
    SongSpec song;
    song.Name = "METERS";
    const std::vector<Meter> meters = {{4, 4}, {5, 8},  {7, 8}, {6, 8}, {6, 8}, {2, 2},
                                       {3, 4}, {12, 8}, {9, 8}, {5, 4}, {4, 4}};
    song.Measures = Plain(static_cast<int>(meters.size()));
    for (std::size_t i = 0; i < meters.size(); ++i)
        song.Measures[i].Time = meters[i];
    std::vector<NoteSpec> melody;
    int at = 0;
    const int roots[] = {C, F, G, A, D, G, C, F, Bb, E, C};
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const Meter& m = meters[i];
        song.Chords.push_back({static_cast<int>(i) + 1, 1, roots[i], i % 2 ? Min7 : Major});
        // The meter's own rhythm: its beats as notes, the last one split in eighths.
        const bool compound = m.Denominator == 8 && m.Numerator % 3 == 0;
        const int beat = compound ? 144 : m.Denominator == 2 ? 192 : m.Denominator == 8 ? 96 : 96;
        int t = 0;
        while (t + beat < m.Ticks()) {
            melody.push_back({at + t, beat - 8, 60 + static_cast<int>(2 * i % 12)});
            t += beat;
        }
        for (; t < m.Ticks(); t += 48)
            melody.push_back({at + t, 40, 64 + static_cast<int>(i % 5)});
        at += m.Ticks();
    }
    song.Tracks = {melody};
    return song;
}

SongSpec Ramp()
{
    SongSpec song;
    song.Name = "RAMP";
    song.Tempo = 100;
    song.Measures = Plain(8);
    song.Tempos = {{3, 1, +20, 3}, {5, 1, +30, 0}, {7, 1, -20, 7}};
    for (int m = 1; m <= 8; ++m)
        song.Chords.push_back({m, 1, m % 2 ? C : G, m % 2 ? Major : Dom7});
    song.Tracks = {Line(0, 8 * kWhole, 96, 88)};
    return song;
}

SongSpec Swing()
{
    SongSpec song;
    song.Name = "SWING";
    song.Measures = Plain(4);
    song.Chords = {{1, 1, C, Dom7}, {2, 1, F, Dom7}, {3, 1, C, Dom7}, {4, 1, G, Dom7}};
    std::vector<NoteSpec> melody;
    // Long-short pairs, a little uneven, as a take is.
    const int late[] = {0, 2, -1, 3, 1, -2, 2, 0};
    int i = 0;
    for (int t = 0; t < 4 * kWhole - 96; t += 96, ++i) {
        melody.push_back({t + late[i % 8], 58, 64 + i % 5});
        melody.push_back({t + 64 + late[(i + 3) % 8], 28, 67 - i % 4});
    }
    melody.push_back({4 * kWhole - 96, 90, 60});
    song.Tracks = {melody};
    song.Options = {"--musicxml", "--musicxml --swing"};
    return song;
}

SongSpec Loose()
{
    SongSpec song;
    song.Name = "LOOSE";
    song.Measures = Plain(4);
    song.Chords = {{1, 1, C, Major}, {1, 3, A, Minor}, {2, 1, F, Maj7}, {2, 3, G, Dom7},
                   {3, 1, C, Major}, {4, 1, G, Dom7},  {4, 3, B, Dim}};
    // Eighths, quarters and a dotted rhythm, every onset up to five ticks off.
    const int rhythm[] = {96, 48, 48, 144, 48, 96, 96, 48, 48, 48, 48, 192, 72, 24, 96, 192, 384};
    const int off[] = {3, -4, 5, -2, 1, -5, 4, 0, -3, 2, 5, -1, -4, 3, -2, 4, 1};
    std::vector<NoteSpec> melody;
    int t = 0;
    for (std::size_t i = 0; i < std::size(rhythm); ++i) {
        melody.push_back(
            {std::max(0, t + off[i]), rhythm[i] - 10 + off[(i + 5) % 17], 64 + int(i % 7)});
        t += rhythm[i];
    }
    song.Tracks = {melody};
    return song;
}

SongSpec Legato()
{
    SongSpec song;
    song.Name = "LEGATO";
    song.Measures = Plain(4);
    song.Chords = {{1, 1, D, Min7}, {2, 1, G, Dom7}, {3, 1, C, Maj7}, {4, 1, C, Maj7}};
    std::vector<NoteSpec> melody;
    // Every note held into the next one by 10 to 20 ticks.
    int t = 0, i = 0;
    const int rhythm[] = {96, 48, 48, 96, 96, 144, 48, 192};
    while (t < 3 * kWhole) {
        const int length = rhythm[i % 8];
        melody.push_back({t, length + 10 + i % 11, 62 + (i * 5) % 12});
        t += length;
        ++i;
    }
    melody.push_back({3 * kWhole, 380, 60});
    song.Tracks = {melody};
    return song;
}

SongSpec TiedAccidental()
{
    SongSpec song;
    song.Name = "TIEDACC";
    song.Measures = Plain(5);
    song.Chords = {
        {1, 1, D, Dom7}, {2, 1, G, Major}, {3, 1, Bb, Major}, {4, 1, Eb, Major}, {5, 1, C, Major}};
    song.Tracks = {{
        // F sharp from beat 3 tied into measure 2, then struck again there: it shows its sharp.
        {0, 188, 62},
        {192, 280, 66},
        {480, 90, 67},
        {576, 90, 66},
        {672, 90, 64},
        // B flat held over two bar lines, then struck again, and B natural after it.
        {1056, 520, 70},
        {1584, 40, 70},
        {1632, 90, 71},
        {1728, 180, 72},
    }};
    return song;
}

SongSpec Sections(bool library)
{
    SongSpec song;
    song.Name = library ? "SECTIONS" : "NOLIBRARY";
    song.Library = library;
    struct Part
    {
        int Section, Pattern, Measures;
    };
    // Intro, A, a one-measure fill, B, a one-measure fill, A, a two-measure fill, a waltz, the
    // ending.
    const Part form[] = {{Intro, 0, 2}, {Normal, 0, 4}, {Fill1, 0, 1},
                         {Vari, 0, 4},  {Fill2, 0, 1},  {Normal, 0, 4},
                         {Fill1, 1, 2}, {User, 0, 3},   {Ending, 0, 2}};
    int measure = 1;
    std::vector<NoteSpec> melody;
    int at = 0;
    for (const Part& part : form) {
        for (int k = 0; k < part.Measures; ++k) {
            MeasureSpec m;
            if (k == 0) {
                m.Section = part.Section;
                m.Pattern = part.Pattern;
            }
            const Meter meter = part.Section == User ? Meter{3, 4} : Meter{};
            m.Time = meter;
            song.Measures.push_back(m);
            song.Chords.push_back({measure, 1, (measure * 5) % 12, measure % 3 ? Major : Min7});
            for (int t = 0; t < meter.Ticks(); t += 96)
                melody.push_back({at + t, 84, 60 + (measure + t / 96) % 12});
            at += meter.Ticks();
            ++measure;
        }
    }
    song.Tracks = {melody};
    song.Options = {"--musicxml", "--musicxml-backing"};
    return song;
}

SongSpec EmptyMelody()
{
    SongSpec song;
    song.Name = "EMPTY";
    song.Measures = Plain(3);
    song.Chords = {{1, 1, C, Major}, {2, 1, F, Major}, {3, 1, G, 25}};
    song.Tracks = {{}};
    song.Options = {"--musicxml", "--musicxml-backing"};
    return song;
}

SongSpec NoSong()
{
    SongSpec song;
    song.Name = "NOSONG";
    song.SongBlock = false;
    song.Library = false;
    song.Tracks = {Line(0, 6 * kWhole, 48, 40), Line(0, 6 * kWhole, 192, 180, 48)};
    return song;
}

SongSpec Repeats()
{
    SongSpec song;
    song.Name = "REPEATS";
    // Stored measures 2-3 play twice (played 2-5); stored 4-6 and 7-9 have the same chords, and
    // the melody plays them alike but for the last measure: played 6-8 and 9-11.
    song.Measures = Plain(9);
    song.Measures[1].RepeatStart = true;
    song.Measures[3].RepeatEnd = 1;
    const int roots[] = {C, G, C, A, G, C, A, G, C};
    const int types[] = {Major, Dom7, Major, Minor, Dom7, Major, Minor, Dom7, Major};
    for (int m = 1; m <= 9; ++m)
        song.Chords.push_back({m, 1, roots[m - 1], types[m - 1]});
    const std::vector<std::vector<NoteSpec>> bars = {
        {{0, 180, 67}, {192, 180, 64}},              // c
        {{0, 90, 67}, {96, 90, 69}, {192, 180, 71}}, // a
        {{0, 44, 72}, {48, 44, 71}, {96, 280, 69}},  // b
        {{0, 370, 60}},                              // d
    };
    const int played[] = {0, 1, 2, 1, 2, 0, 1, 2, 0, 1, 3};
    std::vector<NoteSpec> melody;
    for (std::size_t m = 0; m < std::size(played); ++m)
        for (NoteSpec note : bars[static_cast<std::size_t>(played[m])]) {
            note.Start += static_cast<int>(m) * kWhole;
            melody.push_back(note);
        }
    song.Tracks = {melody};
    song.Options = {"--musicxml", "--musicxml --repeats"};
    return song;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_edge_songs DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        const SongSpec songs[] = {Meters(),      Ramp(),           Swing(),        Loose(),
                                  Legato(),      TiedAccidental(), Sections(true), Sections(false),
                                  EmptyMelody(), NoSong(),         Repeats()};
        for (const SongSpec& song : songs)
            Write(dir, song);
        std::printf("%zu edge songs in %s\n", std::size(songs), dir.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_edge_songs: %s\n", error.what());
        return 1;
    }
    return 0;
}
