// How recorded notes are read into notation: timings of a take, lines, the beats a reader
// needs, chords on their beats, sections and tempo as a musician writes them.
#include "convert/convert.h"
#include "io/console.h"
#include "notation/form.h"
#include "notation/harmony.h"
#include "notation/lead_sheet.h"
#include "notation/meter.h"
#include "notation/notation.h"
#include "notation/spelling.h"
#include "notation/tempo_marks.h"
#include "songfile/midi_song.h"
#include "support/fixtures.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvin {
namespace {

using test::TempDir;

std::vector<LeadSheetMeasure> Measures(std::initializer_list<std::pair<int, int>> meters)
{
    std::vector<LeadSheetMeasure> measures;
    int tick = 0;
    for (const auto& [numerator, denominator] : meters) {
        LeadSheetMeasure m;
        m.Numerator = numerator;
        m.Denominator = denominator;
        m.StartTick = tick;
        tick += m.Ticks();
        measures.push_back(m);
    }
    return measures;
}

std::vector<LeadSheetMeasure> FourFour(int count)
{
    std::vector<LeadSheetMeasure> measures;
    for (int i = 0; i < count; ++i)
        measures.push_back(Measures({{4, 4}}).front());
    for (int i = 0; i < count; ++i)
        measures[static_cast<std::size_t>(i)].StartTick = 384 * i;
    return measures;
}

// A voice of a measure as a reader sees it: "q 67~" is a quarter of key 67 tied on, "~e 67" one
// tied from before, "3e 60" a triplet eighth, "e. r" a dotted eighth rest, "w r" a measure rest.
std::string Written(const NotatedVoice& voice)
{
    std::ostringstream out;
    for (const NotatedItem& item : voice.Items) {
        if (out.tellp() > 0)
            out << " | ";
        if (item.TieFromPrevious)
            out << "~";
        if (item.Triplet)
            out << "3";
        if (item.MeasureRest)
            out << "w";
        else if (item.Type == "16th")
            out << "s";
        else if (item.Type == "32nd")
            out << "t";
        else if (item.Type.empty())
            out << "?" << item.Duration;
        else
            out << item.Type.substr(0, 1);
        for (int d = 0; d < item.Dots; ++d)
            out << ".";
        if (item.Keys.empty())
            out << " r";
        for (const std::uint8_t key : item.Keys)
            out << " " << int{key};
        if (item.TieToNext)
            out << "~";
    }
    return out.str();
}

// Every voice of every measure, "voice 2: ..." for the voices after the first.
std::vector<std::string> Written(const std::vector<NotatedMeasure>& measures)
{
    std::vector<std::string> out;
    for (const NotatedMeasure& m : measures) {
        std::string text;
        for (const NotatedVoice& voice : m.Voices)
            text += (voice.Number == 1 ? "" : " || voice " + std::to_string(voice.Number) + ": ") +
                    Written(voice);
        out.push_back(text);
    }
    return out;
}

// ---- Timings of a take ----

// The demo song's melody (track 2) and measures as its conversion plays them.
struct Take
{
    std::vector<LeadSheetNote> Notes;
    std::vector<LeadSheetMeasure> Measures;
};

Take DemoMelody()
{
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(TORVIN_DEMO_DIR))
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
    ConvertOptions options;
    options.LibraryDir = dir.Path();
    RecordingConsole console;
    ConvertedFiles files;
    const ConvertOutcome outcome =
        ConvertExchangeFileToMemory(dir / "DEMO.EX", options, console, files);
    EXPECT_EQ(outcome.Result, ConvertResult::Converted);
    MidiSong song = ReadMidiSong(files.Midi);
    NumberAsListed(song, files.TrackNumbers);
    Take take;
    for (const SongTrack& track : song.Tracks)
        if (track.Number == 2)
            for (const SongNote& note : track.Notes)
                take.Notes.push_back({static_cast<int>(note.Start), static_cast<int>(note.Duration),
                                      note.Key, note.Velocity});
    for (const Bar& bar : song.Bars()) {
        LeadSheetMeasure m;
        m.Numerator = bar.Numerator;
        m.Denominator = bar.Denominator;
        m.StartTick = static_cast<int>(bar.Start);
        take.Measures.push_back(m);
    }
    take.Measures.resize(29); // the song's measures; the file ends with its last note
    return take;
}

// Items of the first measures that are rests, 16ths, triplets, tied on.
struct Counts
{
    int Rests = 0, Sixteenths = 0, Triplets = 0, Ties = 0;
    bool operator==(const Counts&) const = default;
};

Counts CountsOf(const std::vector<NotatedMeasure>& measures, std::size_t upTo)
{
    Counts c;
    for (std::size_t m = 0; m < upTo && m < measures.size(); ++m)
        for (const NotatedVoice& voice : measures[m].Voices)
            for (const NotatedItem& item : voice.Items) {
                c.Rests += item.Keys.empty();
                c.Sixteenths += item.Type == "16th";
                c.Triplets += item.Triplet;
                c.Ties += item.TieToNext;
            }
    return c;
}

TEST(Timing, TheDemoMelodyReadsTheSameHoweverLongItsNotesSound)
{
    const Take take = DemoMelody();
    ASSERT_EQ(take.Notes.size(), 102u);
    const std::vector<std::string> exact = Written(NotatePart(take.Notes, take.Measures));
    // As the melody is written down in tools/make_demo.cpp.
    EXPECT_EQ(exact[0], "w r");
    EXPECT_EQ(exact[1], "h r | q r | e 67 | e 69");
    EXPECT_EQ(exact[5], "q. 77 | e 76 | q 74 | e r | e 67");
    EXPECT_EQ(exact[11], "q. 79 | e 76 | q 76 | q 74");
    EXPECT_EQ(exact[28], "w 72");
    // Measures 1-18: the four rests the melody has, no 16th, no triplet, no tie.
    EXPECT_EQ(CountsOf(NotatePart(take.Notes, take.Measures), 18), (Counts{4, 0, 0, 0}));
    struct Case
    {
        int ticks; // added to every note's length
    };
    const Case cases[] = {{-6}, {-3}, {-1}, {1}, {3}, {6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("every note " + std::to_string(c.ticks) + " ticks longer");
        std::vector<LeadSheetNote> notes = take.Notes;
        for (LeadSheetNote& note : notes)
            note.Duration += c.ticks;
        const auto notated = NotatePart(notes, take.Measures);
        EXPECT_EQ(Written(notated), exact);
        EXPECT_EQ(CountsOf(notated, 18), (Counts{4, 0, 0, 0}));
    }
}

TEST(Timing, ALegatoLineStaysOneVoice)
{
    // Quarters, eighths and a half, each note held 5 to 40 ticks into the next.
    const int lengths[] = {96, 48, 48, 96, 96, 48, 48, 192, 384};
    const int overlaps[] = {5, 12, 20, 40, 8, 30, 15, 40, 0};
    std::vector<LeadSheetNote> notes;
    int at = 0;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        notes.push_back({at, lengths[i] + overlaps[i], static_cast<std::uint8_t>(60 + 2 * i), 90});
        at += lengths[i];
    }
    const Quantized q = QuantizeNotes(notes, FourFour(3));
    EXPECT_TRUE(std::all_of(q.Notes.begin(), q.Notes.end(),
                            [](const QuantizedNote& n) { return n.Voice == 0; }));
    EXPECT_THAT(Written(NotatePart(notes, FourFour(3))),
                ::testing::ElementsAre("q 60 | e 62 | e 64 | q 66 | q 68",
                                       "e 70 | e 72 | q 74~ | ~q 74 | q 76~", "~h. 76 | q r"));
}

TEST(Timing, ALooseTakeGrowsNoTriplets)
{
    // Straight eighths, quarters and a dotted rhythm, every onset up to five ticks off and
    // every note 4 to 20 ticks short.
    const int lengths[] = {96, 48, 48, 144, 48, 96, 96, 48, 48, 48, 48, 192, 72, 24, 96, 384};
    const int off[] = {3, -4, 5, -2, 1, -5, 4, 0, -3, 2, 5, -1, -4, 3, -2, 4};
    std::vector<LeadSheetNote> exact, loose;
    int at = 0;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        const auto key = static_cast<std::uint8_t>(60 + i % 7);
        exact.push_back({at, lengths[i], key, 90});
        loose.push_back(
            {std::max(0, at + off[i]), lengths[i] - 4 - static_cast<int>(i % 5) * 4, key, 90});
        at += lengths[i];
    }
    const Quantized q = QuantizeNotes(loose, FourFour(4));
    EXPECT_TRUE(std::none_of(q.Beats.begin(), q.Beats.end(),
                             [](const NotationBeat& b) { return b.Triplet; }));
    EXPECT_EQ(Written(NotatePart(loose, FourFour(4))), Written(NotatePart(exact, FourFour(4))));
}

TEST(Timing, SwungEighthsWrittenStraight)
{
    // Two beats of swung eighths, one a little uneven, then a beat of real triplets.
    const std::vector<LeadSheetNote> notes = {
        {0, 58, 60, 90},   {66, 26, 62, 90},  {96, 60, 64, 90},  {163, 28, 65, 90},
        {192, 30, 67, 90}, {224, 30, 65, 90}, {256, 30, 64, 90}, {288, 90, 62, 90}};
    const auto swung = Written(NotatePart(notes, FourFour(1), {}, {false, true}));
    EXPECT_THAT(swung,
                ::testing::ElementsAre("e 60 | e 62 | e 64 | e 65 | 3e 67 | 3e 65 | 3e 64 | q 62"));
    const Quantized q = QuantizeNotes(notes, FourFour(1), {false, true});
    EXPECT_TRUE(q.Beats[0].Swung && q.Beats[1].Swung && !q.Beats[2].Swung);
    EXPECT_TRUE(q.Beats[2].Triplet);
    // Without the option they are triplets.
    EXPECT_THAT(Written(NotatePart(notes, FourFour(1))),
                ::testing::ElementsAre("3q 60 | 3e 62 | 3q 64 | 3e 65 | 3e 67 | 3e 65 | 3e 64 | "
                                       "q 62"));
}

// ---- The beats a reader needs ----

TEST(Metric, NotesAndRestsShowTheBeat)
{
    struct Case
    {
        std::string name;
        std::vector<LeadSheetMeasure> measures;
        std::vector<LeadSheetNote> notes;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"a dotted half off the beat: cut at the middle",
         FourFour(1),
         {{96, 288, 60, 90}},
         {"q r | q 60~ | ~h 60"}},
        {"a half on beat 2 shows the middle",
         FourFour(1),
         {{0, 90, 62, 90}, {96, 192, 60, 90}, {288, 96, 64, 90}},
         {"q 62 | q 60~ | ~q 60 | q 64"}},
        {"a syncopation shows each beat it holds",
         FourFour(1),
         {{0, 48, 60, 90}, {48, 96, 62, 90}, {144, 96, 64, 90}, {240, 144, 65, 90}},
         {"e 60 | e 62~ | ~e 62 | e 64~ | ~e 64 | e 65~ | ~q 65"}},
        {"on the beat a dotted quarter and a dotted half stay whole",
         FourFour(2),
         {{0, 144, 60, 90}, {144, 240, 62, 90}, {384, 288, 64, 90}, {672, 96, 65, 90}},
         {"q. 60 | e 62~ | ~h 62", "h. 64 | q 65"}},
        {"rests beat by beat, a half measure of them one rest",
         FourFour(2),
         {{48, 48, 60, 90}, {456, 24, 62, 90}},
         {"e r | e 60 | q r | h r", "e r | s r | s 62 | q r | h r"}},
        {"3/4: a half from beat 2, no middle to show",
         Measures({{3, 4}}),
         {{0, 96, 60, 90}, {96, 192, 62, 90}},
         {"q 60 | h 62"}},
        {"6/8 beats in dotted quarters; a note off the beat shows the second",
         Measures({{6, 8}, {6, 8}}),
         {{0, 48, 60, 90}, {48, 192, 62, 90}, {288, 144, 64, 90}},
         {"e 60 | q 62~ | ~q 62 | e r", "q. 64 | q. r"}},
        {"quarter triplets over a half, bracketed as one",
         FourFour(1),
         {{0, 64, 60, 90}, {64, 64, 62, 90}, {128, 64, 64, 90}, {192, 192, 65, 90}},
         {"3q 60 | 3q 62 | 3q 64 | h 65"}},
        {"four lines at once, four voices",
         FourFour(1),
         {{0, 384, 72, 90}, {0, 288, 67, 90}, {0, 192, 64, 90}, {0, 96, 60, 90}},
         {"w 72 || voice 2: h. 67 | q r || voice 3: h 64 | h r || voice 4: q 60 | q r | h r"}},
        {"half triplets over a whole measure",
         FourFour(1),
         {{0, 128, 60, 90}, {128, 128, 62, 90}, {256, 128, 64, 90}},
         {"3h 60 | 3h 62 | 3h 64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(NotatePart(c.notes, c.measures)), c.written);
    }
    // One bracket over the quarter triplets.
    const auto items = NotatePart(cases[7].notes, cases[7].measures)[0].Voices[0].Items;
    EXPECT_EQ(items[0].Tuplet, TupletMark::Start);
    EXPECT_EQ(items[1].Tuplet, TupletMark::None);
    EXPECT_EQ(items[2].Tuplet, TupletMark::Stop);
}

TEST(Metric, BeatsOfTheMeters)
{
    struct Case
    {
        int numerator, denominator;
        std::vector<int> beats;
        int middle;
        std::string unit; // the metronome's
        int written[2];
    };
    const Case cases[] = {
        {4, 4, {0, 96, 192, 288}, 192, "quarter", {4, 4}},
        {2, 2, {0, 192}, 192, "half", {2, 2}},
        {3, 4, {0, 96, 192}, 0, "quarter", {3, 4}},
        {6, 8, {0, 144}, 144, "quarter.", {6, 8}},
        {12, 8, {0, 144, 288, 432}, 288, "quarter.", {12, 8}},
        {9, 8, {0, 144, 288}, 0, "quarter.", {9, 8}},
        {5, 8, {0, 96}, 0, "eighth", {5, 8}},
        {7, 8, {0, 96, 192}, 0, "eighth", {7, 8}},
        // 384 / 5 is 76: the measure holds 912 ticks, 19 eighths.
        {12, 5, {0, 96, 192, 288, 384, 480, 576, 672, 768, 864}, 0, "quarter", {19, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        LeadSheetMeasure m;
        m.Numerator = c.numerator;
        m.Denominator = c.denominator;
        const MetricBeats beats = MetricOf(m);
        EXPECT_EQ(beats.Starts, c.beats);
        EXPECT_EQ(beats.Middle, c.middle);
        const MetronomeUnit unit = MetronomeUnitOf(m);
        EXPECT_EQ(std::string(unit.Type) + (unit.Dotted ? "." : ""), c.unit);
        EXPECT_EQ(WrittenMeterOf(m).Beats, c.written[0]);
        EXPECT_EQ(WrittenMeterOf(m).BeatType, c.written[1]);
    }
}

TEST(Metric, VoicesKeepTheirNumberAndNotesEndWithTheScore)
{
    // A held note under a moving line in measures 1 and 3, tied over the bar line into 4;
    // the last note rings past the end of the score.
    const std::vector<LeadSheetNote> notes = {
        {0, 380, 48, 90},   {0, 190, 67, 90},    {192, 190, 69, 90},
        {384, 380, 71, 90}, {768, 190, 72, 90},  {768, 760, 52, 90},
        {960, 190, 74, 90}, {1152, 380, 76, 90}, {1536, 1000, 77, 90}};
    const auto written = Written(NotatePart(notes, FourFour(5)));
    EXPECT_THAT(written, ::testing::ElementsAre("h 67 | h 69 || voice 2: w 48", "w 71",
                                                "h 72 | h 74 || voice 2: w 52~",
                                                "w 76 || voice 2: ~w 52", "w 77"));
}

TEST(Metric, DrumsHitByHit)
{
    // Kick and hi-hat in eighths, a crash that rings for two measures, a last hit.
    std::vector<LeadSheetNote> notes;
    for (int t = 0; t < 384; t += 48) {
        notes.push_back({t, 10, 42, 90});
        if (t % 192 == 0)
            notes.push_back({t, 10, 36, 90});
    }
    notes.push_back({384, 700, 49, 90});
    notes.push_back({1152 + 288, 10, 38, 90});
    const auto written = Written(NotatePart(notes, FourFour(4), {}, {true, false}));
    EXPECT_THAT(written, ::testing::ElementsAre(
                             "e 36 42 | e 42 | e 42 | e 42 | e 36 42 | e 42 | e 42 | e 42", "w 49",
                             "w r", "h r | q r | s 38 | s r | e r"));
}

// ---- Chords, sections, tempo ----

TEST(Chords, APushStandsOnThePushedNoteOnlyWhereTheMelodyStrikesThere)
{
    std::vector<LeadSheetMeasure> measures = FourFour(3);
    // C pushed into measure 2, where the melody strikes its last eighth; F pushed into
    // measure 3, where the melody holds a quarter; G on beat 3, pushed, struck on the "and" of 2.
    measures[1].Chords = {{384, 0, 1, kNoOnBass, true}, {576, 7, 13, kNoOnBass, true}};
    measures[2].Chords = {{768, 5, 1, kNoOnBass, true}};
    const std::vector<int> onsets = {0, 96, 192, 288, 336, 384, 528, 672};
    const std::vector<PlacedChord> placed = PlaceChords(measures, onsets);
    std::vector<int> ticks;
    for (const PlacedChord& c : placed)
        ticks.push_back(c.Tick);
    EXPECT_THAT(ticks, ::testing::ElementsAre(336, 528, 768));
}

TEST(Chords, RootsSpelledForTheKeyAndTheKind)
{
    struct Case
    {
        std::string name;
        int root;
        std::uint8_t type;
        Key key;
        char step;
        int alter;
    };
    const Case cases[] = {
        {"B dim in E flat, not C flat dim", 11, 23, {-3, false}, 'B', 0},
        {"E7 in E flat, not F flat 7", 4, 13, {-3, false}, 'E', 0},
        {"A flat in E flat as the key has it", 8, 1, {-3, false}, 'A', -1},
        {"D flat 7 in C", 1, 13, {0, false}, 'D', -1},
        {"C sharp m7 in C", 1, 8, {0, false}, 'C', 1},
        {"G sharp dim in A minor", 8, 23, {0, true}, 'G', 1},
        {"F sharp 7 in C", 6, 13, {0, false}, 'F', 1},
        {"B flat in C", 10, 1, {0, false}, 'B', -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spelled root = SpellChordRoot(c.root, c.type, c.key);
        EXPECT_EQ(root.Step, c.step);
        EXPECT_EQ(root.Alter, c.alter);
    }
    // The third of E7 in E flat counts from the E: G sharp.
    const Spelled third =
        SpellKey(68, {-3, false}, ChordSpelling{SpellChordRoot(4, 13, {-3, false}), 13});
    EXPECT_EQ(third.Step, 'G');
    EXPECT_EQ(third.Alter, 1);
}

std::vector<LeadSheetMeasure> Form(std::initializer_list<std::pair<int, int>> sections)
{
    std::vector<LeadSheetMeasure> measures;
    for (const auto& [section, count] : sections)
        for (int k = 0; k < count; ++k) {
            LeadSheetMeasure m;
            m.StartTick = 384 * static_cast<int>(measures.size());
            m.Section = static_cast<std::uint8_t>(section);
            m.Pattern = 0;
            m.SectionNamed = k == 0;
            measures.push_back(m);
        }
    return measures;
}

TEST(Form, MarksWhereTheFormChangesAndALineAtEachSection)
{
    // Intro 2, Normal 9 with a one-measure Fill1 at its end, Vari 5, Fill2 2, Normal 2, User 1,
    // Ending 2.
    const auto measures = Form({{0, 2}, {1, 8}, {3, 1}, {2, 5}, {4, 2}, {1, 2}, {6, 1}, {5, 2}});
    const std::vector<FormMark> marks = FormMarks(measures);
    std::vector<std::pair<std::size_t, std::string>> got;
    for (const FormMark& mark : marks)
        got.emplace_back(mark.Measure, mark.Label);
    EXPECT_THAT(got, ::testing::ElementsAre(std::pair(0u, "Intro"), std::pair(2u, "A"),
                                            std::pair(11u, "B"), std::pair(16u, "Fill"),
                                            std::pair(18u, "A"), std::pair(20u, "C"),
                                            std::pair(21u, "Ending")));
    const std::vector<WrittenMeasure> written = LayOut(measures, marks, nullptr);
    std::vector<std::size_t> lines;
    for (const WrittenMeasure& w : written)
        if (w.NewSystem)
            lines.push_back(w.Measure);
    // A (9 measures) in lines of 5 and 4, B (5) in one.
    EXPECT_THAT(lines, ::testing::ElementsAre(2u, 7u, 11u, 16u, 18u, 20u, 21u));
    // A song that names no section has no mark; one that starts with a fill gives it to the
    // section it leads into.
    EXPECT_TRUE(FormMarks(FourFour(3)).empty());
    EXPECT_EQ(FormMarks(Form({{3, 1}, {2, 4}})).front().Label, "A");
    EXPECT_EQ(FormMarks(Form({{3, 1}, {2, 4}})).front().Measure, 0u);
}

TEST(Form, RepeatSignsWhereAStretchIsPlayedAgainNoteForNote)
{
    const auto measures = FourFour(12);
    // 1-2 played again as 3-4 (twice more: 5-6), then 7-9 and 10-12 alike but for the last.
    MeasureIdentity same;
    same.Keys = {"a", "b", "a", "b", "a", "b", "c", "d", "e", "c", "d", "f"};
    same.TiedIn.assign(12, false);
    const std::vector<WrittenMeasure> written = LayOut(measures, {}, &same);
    std::vector<std::string> text;
    for (const WrittenMeasure& w : written)
        text.push_back(std::to_string(w.Measure + 1) + (w.RepeatStart ? " |:" : "") +
                       (w.Ending ? " [" + std::to_string(w.Ending) : "") +
                       (w.RepeatTimes ? " :|x" + std::to_string(w.RepeatTimes) : ""));
    EXPECT_THAT(text, ::testing::ElementsAre("1 |:", "2 :|x3", "7 |:", "8", "9 [1 :|x2", "12 [2"));
    // Nothing is tied across a repeat sign: a note tied into measure 3 keeps it written out.
    same.TiedIn[2] = true;
    EXPECT_EQ(LayOut(measures, {}, &same).front().RepeatStart, false);
}

TEST(Tempo, AsAMusicianWritesIt)
{
    std::vector<LeadSheetMeasure> measures = FourFour(3);
    // 100, a ramp to 108 over four beats, a lasting change to 90, a ramp down that the song
    // does not finish.
    measures[0].Tempos = {{0, 100},
                          {96, 102, TempoStep::RampFirst},
                          {192, 104, TempoStep::RampStep},
                          {288, 106, TempoStep::RampStep}};
    measures[1].Tempos = {{384, 108, TempoStep::RampLast}, {576, 90}};
    measures[2].Tempos = {{768, 85, TempoStep::RampFirst}, {864, 80, TempoStep::RampStep}};
    std::vector<std::string> got;
    for (const TempoMark& mark : TempoMarks(measures)) {
        // Appended piece by piece: g++ 12 at -O3 takes " " + a string for an overlapping copy
        // (-Wrestrict).
        std::string line = std::to_string(mark.Tick);
        line += mark.Metronome ? " mark" : "";
        if (!mark.Words.empty())
            line.append(" ").append(mark.Words);
        line += mark.DashesStart ? " dashes" : "";
        line += mark.DashesStop ? " end" : "";
        if (mark.Bpm)
            line.append(" sound ").append(std::to_string(mark.Bpm));
        got.push_back(line);
    }
    EXPECT_THAT(got, ::testing::ElementsAre("0 mark sound 100", "96 accel. dashes sound 102",
                                            "192 sound 104", "288 sound 106",
                                            "384 mark end sound 108", "576 mark sound 90",
                                            "768 rit. dashes sound 85", "864 end sound 80"));
}

} // namespace
} // namespace torvin
