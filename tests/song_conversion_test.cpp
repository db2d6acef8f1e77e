// Songs converted end to end from song streams and pattern library files made in code: the
// conductor track's markers, time signatures and tempos, and the backing tracks played in
// arrangement order and re-keyed to the chords.

#include "midi/track_table.h"
#include "song/measure.h"
#include "support/fixtures.h"
#include "support/song_files.h"
#include "support/song_streams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {

void PrintTo(const PatternMarker& marker, std::ostream* out)
{
    *out << "measure " << marker.Measure << ", " << marker.Tick << " \"" << marker.Text << "\"";
}

namespace {

using fixture::Bytes;
using fixture::Pattern;
using fixture::SequenceCode;
using test::Concat;
using test::ConvertSong;
using test::kBackingSetup;
using test::Lines;
using test::ListingTracks;
using test::NotExist;
using test::OneNotePerPart;
using test::Part;
using test::SongFiles;
using test::TempDir;
using namespace test::streams;

// ---- Expected output ----

Lines Conductor(const Lines& events)
{
    return Concat({"@Mtrk  1", "       0 @TXT TESTSONG", "       0 @TXT TESTSONG"}, events);
}

// A listing line's time column.
std::string Tick(std::int64_t time)
{
    char text[24];
    std::snprintf(text, sizeof text, "%8lld", static_cast<long long>(time));
    return text;
}

// Backing track of part 1 to 4: its set-up lines, then the events.
Lines Backing(int part, const Lines& events)
{
    return Concat(kBackingSetup[part - 1], events);
}

// The console of a song conversion: the missing library files, then one dot per pattern run
// and, on every track line, one dot per playing of a pattern the library holds.
Lines SongConsole(const Lines& missing, int runs, int playings)
{
    const std::string dots(static_cast<std::size_t>(playings), '.');
    return Concat(missing, {"Backing Track ..Reading.. End", "Track1(Tempo) Convert..Writing.. End",
                            "Track6,7,8,9(CH 5,6,7,10) Convert",
                            "Pattern Reading" + std::string(static_cast<std::size_t>(runs), '.'),
                            "Track6" + dots + "[Writing]End", "Track7" + dots + "[Writing]End",
                            "Track8" + dots + "[Writing]End", "Track9" + dots + "[Writing]End",
                            "Complete!"});
}

// A listing line: the absolute time in 8 columns, then the rest.
std::string Timed(int time, const std::string& rest)
{
    const std::string digits = std::to_string(time);
    return std::string(digits.size() < 8 ? 8 - digits.size() : 0, ' ') + digits + rest;
}

Pattern Named(Pattern pattern, int number, const std::string& name)
{
    pattern.Number = number;
    pattern.Name = name;
    return pattern;
}

// Every part plays the same code; part p takes the program firstProgram + p - 1.
Pattern EveryPart(int number, const std::string& name, std::uint8_t numerator,
                  std::uint8_t lastMeasure, const SequenceCode& code, int firstProgram)
{
    Pattern pattern;
    pattern.Number = number;
    pattern.Name = name;
    pattern.Numerator = numerator;
    pattern.LastMeasure = lastMeasure;
    for (std::size_t p = 0; p < 4; ++p)
        pattern.Parts[p] =
            Part(code, static_cast<std::uint8_t>(firstProgram + static_cast<int>(p)));
    return pattern;
}

Bytes Ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// ---- Stream 1, code by code ----

struct MeasureCodeCase
{
    const char* name;
    std::uint8_t userFlag;
    Bytes measures;
    Lines conductor; // after the track number and the two song name texts
    Lines firstPart; // backing track 6 after its set-up
    int runs;
    int playings;
};

const Lines kNormal0First = {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4",
                             "       0 @TEMPO   120"};

const MeasureCodeCase kMeasureCodeCases[] = {
    {"F4 names a pattern",
     0,
     Next() + SetPattern(1) + Next() + EndMark(),
     Concat(kNormal0First, {"     384 @TXT Mes.2 Normal1 [Normal]"}),
     {"       0 PROG        10", "       0   C4        80        96", "     384 PROG        10",
      "     384   D4        80        96"},
     2,
     2},
    {"F3 names a section",
     0,
     Next() + SetSection(2) + Next() + EndMark(),
     Concat(kNormal0First, {"     384 @TXT Mes.2 Vari0   [Vari]"}),
     {"       0 PROG        10", "       0   C4        80        96", "     384 PROG        10",
      "     384   E4        80        96"},
     2,
     2},
    {"F5 names a User pattern and a later F3 leaves the measure in User",
     0,
     Next() + SetUserPattern(1) + SetSection(2) + Next() + EndMark(),
     Concat(kNormal0First, {"     384 @TXT Mes.2 User1   [User]"}),
     {"       0 PROG        10", "       0   C4        80        96", "     384 PROG        10",
      "     384   A4        80        96"},
     2,
     2},
    {"with the User flag F3 leaves measure 1 in User",
     1,
     SetSection(2) + Next() + SetPattern(1) + Next() + EndMark(),
     {"       0 @TXT Mes.1 User0   [User]", "       0 @BEAT  4/4", "       0 @TEMPO   120",
      "     384 @TXT Mes.2 User1   [User]"},
     {"       0 PROG        10", "       0   G4        80        96", "     384 PROG        10",
      "     384   A4        80        96"},
     2,
     2},
    // 0x14: numerator 2 + 1, denominator 16 div 4.
    {"F7 gives a continuing measure its time signature",
     0,
     Next() + SetTimeSignature(0x14) + Next() + EndMark(),
     Concat(kNormal0First, {"     384 @BEAT  3/4"}),
     {"       0 PROG        10", "       0   C4        80        96",
      "     384   C4        80        96"},
     1,
     2},
    {"F7 whose low three bits are 0 is ignored",
     0,
     Next() + SetTimeSignature(0x10) + Next() + EndMark(),
     kNormal0First,
     {"       0 PROG        10", "       0   C4        80        96",
      "     384   C4        80        96"},
     1,
     2},
    // The pattern start takes the library's 4/4 but keeps the stream's three beats, which the
    // conductor walks; the backing builder measures the run by its time signature.
    {"F7 on a pattern start leaves it the library's time signature",
     0,
     Next() + SetPattern(1) + SetTimeSignature(0x14) + Next() + SetPattern(0) + Next() + EndMark(),
     Concat(kNormal0First,
            {"     384 @TXT Mes.2 Normal1 [Normal]", "     672 @TXT Mes.3 Normal0 [Normal]"}),
     {"       0 PROG        10", "       0   C4        80        96", "     384 PROG        10",
      "     384   D4        80        96", "     768 PROG        10",
      "     768   C4        80        96"},
     3,
     3},
    // Every code from 0xC0 up that the table does not name advances: C0 83 by 3, E0 01 by 1,
    // C0 00 not at all.
    {"advances",
     0,
     Bytes{0xC0, 0x83, 0xE0, 0x01, 0xC0, 0x00} + EndMark(),
     kNormal0First,
     {"       0 PROG        10", "       0   C4        80        96",
      "     384   C4        80        96", "     768   C4        80        96",
      "    1152   C4        80        96"},
     1,
     4},
    // BF 05 is no advance, and F9 read as the operand of 00 is no repeat end.
    {"codes below C0 are skipped with their operand",
     0,
     Next() + Bytes{0xBF, 0x05} + SetPattern(1) + Bytes{0x00, 0xF9, 0x80, 0x7F} + Next() +
         EndMark(),
     Concat(kNormal0First, {"     384 @TXT Mes.2 Normal1 [Normal]"}),
     {"       0 PROG        10", "       0   C4        80        96", "     384 PROG        10",
      "     384   D4        80        96"},
     2,
     2},
    // Numbers outside the library's ranges name an absent pattern: no marker, no notes, 4/4.
    {"F4 with a pattern above 99",
     0,
     Next() + SetPattern(100) + Next() + EndMark(),
     kNormal0First,
     {"       0 PROG        10", "       0   C4        80        96"},
     2,
     1},
    {"F3 with a section above 6",
     0,
     Next() + SetSection(7) + Next() + EndMark(),
     kNormal0First,
     {"       0 PROG        10", "       0   C4        80        96"},
     2,
     1},
    {"nothing after the end mark is read",
     0,
     Next() + EndMark() + SetPattern(1) + Next(),
     kNormal0First,
     {"       0 PROG        10", "       0   C4        80        96"},
     1,
     1},
};

TEST(SongConversion, MeasureStreamCodes)
{
    for (const auto& c : kMeasureCodeCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SongFiles song;
        song.info.UserFlag = c.userFlag;
        song.measures = c.measures;
        song.library = {
            {"Normal.$LB",
             {Named(OneNotePerPart(60), 0, "Normal0"), Named(OneNotePerPart(62), 1, "Normal1")}},
            {"Vari.$LB", {Named(OneNotePerPart(64), 0, "Vari0")}},
            {"User.$LB",
             {Named(OneNotePerPart(67), 0, "User0"), Named(OneNotePerPart(69), 1, "User1")}}};
        const auto run = ConvertSong(dir, song);
        ASSERT_EQ(run.Result, ConvertResult::Converted);
        EXPECT_EQ(run.Lines,
                  SongConsole(NotExist({"Intro", "Fill1", "Fill2", "Ending"}), c.runs, c.playings));
        const auto tracks = ListingTracks(dir / "SONG.SLG");
        ASSERT_EQ(tracks.size(), 5u);
        EXPECT_EQ(tracks[0], Conductor(c.conductor));
        EXPECT_EQ(tracks[1], Backing(1, c.firstPart));
    }
}

// ---- Chords ----

// Three playings of a one-measure pattern under these chords:
//   measure 1 beat 1  C M, anticipated (measure 1 has nothing before it)
//   measure 1 beat 3  G M over B
//   measure 2 beat 1  A m, anticipated: also from the last eighth of measure 1 (tick 336)
//   measure 2 beat 3  F M, anticipated: also from the eighth before (tick 144 of measure 2)
//   measure 3         nothing: the pattern start carries F M on
TEST(SongConversion, ChordsWithAnticipationAndOnBass)
{
    TempDir dir;
    SongFiles song;
    song.measures = Next(3) + EndMark();
    song.chords = Chord(0, 0x41) + Beats(2) + Chord(7, 0x01) + OnBass(11) + Beats(2) +
                  Chord(9, 0x46) + Beats(2) + Chord(5, 0x41);
    Pattern pattern;
    pattern.Name = "Chords";
    pattern.Parts[0] = Part(SequenceCode().Note(384, 64, 80).End(), 10);
    pattern.Parts[1] = Part(SequenceCode().Note(96, 65, 80).Rest(336).Note(48, 60, 80).End(), 11);
    pattern.Parts[2] = Part(
        SequenceCode().Note(96, 36, 80).Rest(192).Note(96, 36, 80).Rest(144).Note(48, 36, 80).End(),
        12);
    pattern.Parts[3] = Part(SequenceCode().Note(384, 36, 80).End(), 13);
    song.library = {{"Normal.$LB", {pattern}}};
    const auto run = ConvertSong(dir, song);
    ASSERT_EQ(run.Result, ConvertResult::Converted);
    EXPECT_EQ(run.Lines,
              SongConsole(NotExist({"Intro", "Vari", "Fill1", "Fill2", "Ending", "User"}), 1, 3));
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0], Conductor({"       0 @TXT Mes.1 Chords  [Normal]", "       0 @BEAT  4/4",
                                    "       0 @TEMPO   120"}));
    // A chord part ignores the bass note; a note sounding across a change is cut there.
    EXPECT_EQ(
        tracks[1],
        Backing(1, {"       0 PROG        10", "       0   E4        80       192",
                    "     192   B4        80       144", "     336   C4        80        48",
                    "     384   C4        80       144", "     528   A4        80        48",
                    "     576   A4        80       192", "     768   A4        80       384"}));
    // F moves down to E under C M; the note on the last eighth of measure 1 is already A m.
    EXPECT_EQ(tracks[2],
              Backing(2, {"       0 PROG        11", "       0   E4        80        96",
                          "     336   A3        80        48", "     384   D4        80        96",
                          "     720   F4        80        48", "     768   A4        80        96",
                          "    1104   F4        80        48"}));
    // Over B the bass takes pitch class B (B1, not the G1 of G M); A and F move down.
    EXPECT_EQ(
        tracks[3],
        Backing(3, {"       0 PROG        12", "       0   C2        80        96",
                    "     192   B1        80        96", "     336   A1        80        48",
                    "     384   A1        80        96", "     576   F1        80        96",
                    "     720   F1        80        48", "     768   F1        80        96",
                    "     960   F1        80        96", "    1104   F1        80        48"}));
    EXPECT_EQ(tracks[4], Backing(4, {"       0 PROG        13", "       0   C2        80       384",
                                     "     384   C2        80       384",
                                     "     768   C2        80       384"}));
}

// ---- Tempo ----

struct TempoCase
{
    const char* name;
    Bytes measures;
    Bytes tempos;
    Lines conductor;
    std::string initialTempo = "78"; // the info block's two hexadecimal characters
};

const TempoCase kTempoCases[] = {
    // Measures 4/4, 3/4, 4/4, 4/4 from an initial tempo of 120. Every change is measured from
    // 120 and reached in ramp + 1 equal steps, one per beat, across the bar lines:
    //   measure 1 beat 3  +12 over 3 more beats: 123 126 | 129 132
    //   measure 2 beat 3  -10 over 3 more beats: 117.5 | 115 112.5, replaced on beat 2
    //   measure 3 beat 2  kind 1, +5 over 1 more beat: 122.5 125
    //   measure 3 beat 4  kind 2: nothing, its four bytes consumed
    //   measure 4 beat 1  +1 at once: 121
    {"ramps across bar lines",
     Next() + SetTimeSignature(0x14) + Next(3) + EndMark(),
     Beats(2) + TempoChange(0, 0x8C, 3) + Beats(4) + TempoChange(0, 0x76, 3) + Beats(2) +
         TempoChange(1, 0x05, 1) + Beats(2) + TempoChange(2, 0x8C, 3) + Beats(1) +
         TempoChange(0, 0x81, 0),
     {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4", "       0 @TEMPO   120",
      "     192 @TEMPO   123", "     288 @TEMPO   126", "     384 @BEAT  3/4",
      "     384 @TEMPO   129", "     480 @TEMPO   132", "     576 @TEMPO   118",
      "     672 @BEAT  4/4", "     672 @TEMPO   115", "     768 @TEMPO   123",
      "     864 @TEMPO   125", "    1056 @TEMPO   121"}},
    // Measures 1 and 2 repeated once (the repeat end lies on the end-mark measure). The ramp
    // from beat 3 of measure 2 runs into the copy of measure 1, whose 120 gives way to it;
    // the copy of measure 2 starts the ramp again.
    {"a ramp running into a repeat of measure 1",
     RepeatStart() + Next(2) + RepeatEnd(1) + EndMark(),
     Beats(6) + TempoChange(0, 0x90, 3),
     {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4", "       0 @TEMPO   120",
      "     576 @TEMPO   124", "     672 @TEMPO   128", "     768 @TXT Mes.3 Normal0 [Normal]",
      "     768 @TEMPO   132", "     864 @TEMPO   136", "    1344 @TEMPO   124",
      "    1440 @TEMPO   128"}},
    // Measure 2 is 8/4: its eighth beat, the last with a slot, still takes its change.
    {"a change on the last beat with a slot",
     Next() + SetTimeSignature(0x3C) + Next(2) + EndMark(),
     Beats(11) + TempoChange(0, 0x81, 0),
     {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4", "       0 @TEMPO   120",
      "     384 @BEAT  8/4", "    1056 @TEMPO   121", "    1152 @BEAT  4/4"}},
    // Measure 2 is 9/4: its ninth beat has no slot, so a change there is none.
    {"a change on a beat without a slot",
     Next() + SetTimeSignature(0x44) + Next(2) + EndMark(),
     Beats(12) + TempoChange(0, 0x81, 0),
     {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4", "       0 @TEMPO   120",
      "     384 @BEAT  9/4", "    1248 @BEAT  4/4"}},
    // From 250, +9 in two steps: 254.5 and 259. Both are 254 (255 would be no tempo at all).
    {"steps at and above the top tempo",
     Next(2) + EndMark(),
     Beats(1) + TempoChange(1, 9, 1),
     {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4", "       0 @TEMPO   250",
      "      96 @TEMPO   254", "     192 @TEMPO   254"},
     "FA"},
    // From 249, +9 in two steps: 253.5 and 258.
    {"a step below the top tempo",
     Next(2) + EndMark(),
     Beats(1) + TempoChange(1, 9, 1),
     {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4", "       0 @TEMPO   249",
      "      96 @TEMPO   254", "     192 @TEMPO   254"},
     "F9"},
    // An initial tempo of 0 has no microseconds per quarter: no tempo event; a later change
    // from it still is one.
    {"an initial tempo of 0",
     Next(2) + EndMark(),
     Beats(4) + TempoChange(1, 1, 0),
     {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4", "     384 @TEMPO     1"},
     "00"},
};

TEST(SongConversion, TempoRamps)
{
    for (const auto& c : kTempoCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SongFiles song;
        song.measures = c.measures;
        song.tempos = c.tempos;
        song.info.TempoText = c.initialTempo;
        song.library = {{"Normal.$LB", {Named(OneNotePerPart(60), 0, "Normal0")}}};
        const auto run = ConvertSong(dir, song);
        ASSERT_EQ(run.Result, ConvertResult::Converted);
        const auto tracks = ListingTracks(dir / "SONG.SLG");
        ASSERT_EQ(tracks.size(), 5u);
        EXPECT_EQ(tracks[0], Conductor(c.conductor));
    }
}

// ---- Measure lengths ----

// A measure of n/d lasts (384 div d) x n ticks: its beats are quarters but the last, which
// takes what is left. Every denominator the time-signature byte gives (16 / its low three
// bits), with numerators whose measures end inside a beat.
struct MeasureLengthCase
{
    int byte;         // the time-signature byte
    const char* beat; // the listing's time signature: its denominator a power of 2
    std::int64_t ticks;
};

const MeasureLengthCase kMeasureLengthCases[] = {
    {0x01, "1/16", 24},   {0x11, "3/16", 72}, {0x71, "15/16", 360}, {0x22, "5/8", 240},
    {0x32, "7/8", 336},   {0x0B, "2/4", 152}, {0x13, "3/4", 228},   {0x33, "7/4", 532},
    {0x7B, "16/4", 1216}, {0x24, "5/4", 480}, {0x0D, "2/2", 256},   {0x35, "7/2", 896},
    {0x16, "3/2", 576},   {0x27, "5/2", 960},
};

TEST(SongConversion, MeasureLengthsOfEveryDenominator)
{
    // Measure 1 plays the 4/4 pattern, then one measure of each case, then 4/4 again: the
    // conductor track's time signatures fall where each measure starts.
    TempDir dir;
    SongFiles song;
    Lines expected = {"       0 @TXT Mes.1 Normal0 [Normal]", "       0 @BEAT  4/4",
                      "       0 @TEMPO   120"};
    std::int64_t start = kTicksPer44Measure;
    for (const auto& c : kMeasureLengthCases) {
        song.measures = song.measures + Next() + SetTimeSignature(c.byte);
        expected.push_back(Tick(start) + " @BEAT  " + c.beat);
        start += c.ticks;
    }
    song.measures = song.measures + Next(2) + EndMark();
    expected.push_back(Tick(start) + " @BEAT  4/4");
    song.library = {{"Normal.$LB", {Named(OneNotePerPart(60), 0, "Normal0")}}};
    const auto run = ConvertSong(dir, song);
    ASSERT_EQ(run.Result, ConvertResult::Converted);
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0], Conductor(expected));
}

// ---- Repeats ----

// Song measure 1 plays pattern A (0), and each later song measure names one of B to E
// (patterns 1 to 4), so every arranged measure starts a pattern and shows which one it is.
struct RepeatCase
{
    const char* name;
    Bytes measures;
    std::string arranged; // the patterns of the arranged measures, in playing order
};

const RepeatCase kRepeatCases[] = {
    // The end on C repeats everything from A, the copy of A made by the end on B included.
    {"nested",
     RepeatStart() + Next() + SetPattern(1) + RepeatEnd(1) + Next() + SetPattern(2) + RepeatEnd(1) +
         Next() + EndMark(),
     "AABAABC"},
    {"an end refers to the latest start",
     RepeatStart() + Next() + SetPattern(1) + RepeatStart() + Next() + SetPattern(2) +
         RepeatEnd(2) + Next() + EndMark(),
     "ABBBC"},
    {"an end on the end-mark measure",
     Next() + SetPattern(1) + RepeatStart() + Next() + SetPattern(2) + Next() + RepeatEnd(2) +
         EndMark(),
     "ABCBCBC"},
    // On C the end is written out first; the start there then lies on the C after the copies.
    {"an end and a start on one measure",
     RepeatStart() + Next() + SetPattern(1) + Next() + SetPattern(2) + RepeatEnd(1) +
         RepeatStart() + Next() + SetPattern(3) + Next() + SetPattern(4) + RepeatEnd(1) + Next() +
         EndMark(),
     "ABABCDCDE"},
    // The end on B refers to the start read just before it, which has no place yet; the end on
    // C refers to the same start and repeats B.
    {"an end after a start on its own measure",
     Next() + SetPattern(1) + RepeatStart() + RepeatEnd(1) + Next() + SetPattern(2) + RepeatEnd(1) +
         Next() + EndMark(),
     "ABBC"},
    {"an end before any start",
     Next() + SetPattern(1) + RepeatEnd(2) + Next() + SetPattern(2) + Next() + EndMark(), "ABC"},
};

TEST(SongConversion, Repeats)
{
    const char* const keyNames[] = {"C4", "D4", "E4", "F4", "G4"};
    const int keys[] = {60, 62, 64, 65, 67};
    std::vector<Pattern> patterns;
    for (int p = 0; p < 5; ++p)
        patterns.push_back(Named(OneNotePerPart(keys[p]), p, std::string(1, char('A' + p))));
    for (const auto& c : kRepeatCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SongFiles song;
        song.measures = c.measures;
        song.library = {{"Normal.$LB", patterns}};
        const auto run = ConvertSong(dir, song);
        ASSERT_EQ(run.Result, ConvertResult::Converted);
        const int count = static_cast<int>(c.arranged.size());
        EXPECT_EQ(run.Lines,
                  SongConsole(NotExist({"Intro", "Vari", "Fill1", "Fill2", "Ending", "User"}),
                              count, count));
        // Marker numbers count arranged measures; every copy of song measure 1 brings its
        // initial tempo along.
        Lines conductor;
        Lines firstPart;
        for (int i = 0; i < count; ++i) {
            const char pattern = c.arranged[static_cast<std::size_t>(i)];
            const int time = 384 * i;
            conductor.push_back(Timed(time, " @TXT Mes." + std::to_string(i + 1) + " " +
                                                std::string(1, pattern) + "       [Normal]"));
            if (i == 0)
                conductor.push_back(Timed(0, " @BEAT  4/4"));
            if (pattern == 'A')
                conductor.push_back(Timed(time, " @TEMPO   120"));
            firstPart.push_back(Timed(time, " PROG        10"));
            firstPart.push_back(
                Timed(time, std::string("   ") + keyNames[pattern - 'A'] + "        80        96"));
        }
        const auto tracks = ListingTracks(dir / "SONG.SLG");
        ASSERT_EQ(tracks.size(), 5u);
        EXPECT_EQ(tracks[0], Conductor(conductor));
        EXPECT_EQ(tracks[1], Backing(1, firstPart));
    }
}

// ---- Sections that lead on by themselves ----

// Pattern 2 throughout: a two-measure Intro, then (with nothing in the stream) Normal; Fill1
// on measure 5 leads to Vari, Fill2 on measure 7 to Normal. Pattern 0 of Normal and Vari is
// there to be missed.
TEST(SongConversion, IntroAndFillsLeadOn)
{
    TempDir dir;
    SongFiles song;
    song.info.StartSection = 0;
    song.info.StartPattern = 2;
    song.measures = Next(4) + SetSection(3) + Next(2) + SetSection(4) + Next(2) + EndMark();
    const Pattern intro = EveryPart(
        2, "Intro2", 4, 1, SequenceCode().Note(96, 48, 80).Rest(384).Note(96, 50, 80).End(), 10);
    const Pattern wrong = Named(OneNotePerPart(72), 0, "Wrong");
    song.library = {{"Intro.$LB", {intro}},
                    {"Normal.$LB", {wrong, Named(OneNotePerPart(60), 2, "Normal2")}},
                    {"Vari.$LB", {wrong, Named(OneNotePerPart(64), 2, "Vari2")}},
                    {"Fill1.$LB", {Named(OneNotePerPart(62), 2, "Fill1-2")}},
                    {"Fill2.$LB", {Named(OneNotePerPart(65), 2, "Fill2-2")}}};
    const auto run = ConvertSong(dir, song);
    ASSERT_EQ(run.Result, ConvertResult::Converted);
    EXPECT_EQ(run.Lines, SongConsole(NotExist({"Ending", "User"}), 6, 7));
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(
        tracks[0],
        Conductor({"       0 @TXT Mes.1 Intro2  [Intro]", "       0 @BEAT  4/4",
                   "       0 @TEMPO   120", "     768 @TXT Mes.3 Normal2 [Normal]",
                   "    1536 @TXT Mes.5 Fill1-2 [Fill1]", "    1920 @TXT Mes.6 Vari2   [Vari]",
                   "    2304 @TXT Mes.7 Fill2-2 [Fill2]", "    2688 @TXT Mes.8 Normal2 [Normal]"}));
    EXPECT_EQ(tracks[1],
              Backing(1, {"       0 PROG        10", "       0   C3        80        96",
                          "     384   D3        80        96", "     768 PROG        10",
                          "     768   C4        80        96", "    1152   C4        80        96",
                          "    1536 PROG        10", "    1536   D4        80        96",
                          "    1920 PROG        10", "    1920   E4        80        96",
                          "    2304 PROG        10", "    2304   F4        80        96",
                          "    2688 PROG        10", "    2688   C4        80        96"}));
}

// ---- The Ending section and the song's length ----

struct EndingCase
{
    const char* name;
    Bytes measures;
    Lines firstPart;
};

const Lines kEndingPlayed = {
    "       0 PROG        10",           "       0   C4        80        96",
    "     384 PROG        20",           "     384   C5        80        96",
    "     768   D5        80        96", "    1152   E5        80        96"};

// A three-measure Ending named on measure 2.
const EndingCase kEndingCases[] = {
    {"lengthens a song of two measures", Next() + SetSection(5), kEndingPlayed},
    // The stream goes on to measure 8; the pattern named on measure 7 falls away.
    {"shortens a song of eight measures", Next() + SetSection(5) + Next(5) + SetPattern(1) + Next(),
     kEndingPlayed},
    {"with an end mark the song keeps its length",
     Next() + SetSection(5) + Next() + EndMark(),
     {"       0 PROG        10", "       0   C4        80        96", "     384 PROG        20",
      "     384   C5        80        96"}},
};

TEST(SongConversion, EndingSetsTheSongLength)
{
    const Pattern ending = EveryPart(
        0, "Ending0", 4, 2,
        SequenceCode().Note(96, 72, 80).Rest(384).Note(96, 74, 80).Rest(384).Note(96, 76, 80).End(),
        20);
    for (const auto& c : kEndingCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SongFiles song;
        song.measures = c.measures;
        song.library = {
            {"Normal.$LB",
             {Named(OneNotePerPart(60), 0, "Normal0"), Named(OneNotePerPart(62), 1, "Normal1")}},
            {"Ending.$LB", {ending}}};
        const auto run = ConvertSong(dir, song);
        ASSERT_EQ(run.Result, ConvertResult::Converted);
        EXPECT_EQ(run.Lines,
                  SongConsole(NotExist({"Intro", "Vari", "Fill1", "Fill2", "User"}), 2, 2));
        const auto tracks = ListingTracks(dir / "SONG.SLG");
        ASSERT_EQ(tracks.size(), 5u);
        EXPECT_EQ(tracks[0],
                  Conductor(Concat(kNormal0First, {"     384 @TXT Mes.2 Ending0 [Ending]"})));
        EXPECT_EQ(tracks[1], Backing(1, c.firstPart));
    }
}

// ---- What the library lacks ----

// A 3/4 pattern on measures 1 and 4; between them a Vari measure, whose file is missing, and
// Normal pattern 5, whose index entry is not in use. Both count as one 4/4 measure with no
// marker and no notes, and the song's time goes on through them.
TEST(SongConversion, MissingLibraryFileAndAbsentPatterns)
{
    TempDir dir;
    SongFiles song;
    song.measures = Next() + SetSection(2) + Next() + SetSection(1) + SetPattern(5) + Next() +
                    SetPattern(0) + Next() + EndMark();
    Pattern notInUse = Named(OneNotePerPart(72), 5, "NotInUse");
    notInUse.InUse = 0;
    song.library = {{"Normal.$LB", {Named(OneNotePerPart(60, 3), 0, "Waltz"), notInUse}},
                    {"User.$LB", {Named(OneNotePerPart(67), 0, "User0")}}};
    const auto run = ConvertSong(dir, song);
    // Vari plays its measure without its file; the other missing files cost nothing.
    ASSERT_EQ(run.Result, ConvertResult::Incomplete);
    EXPECT_EQ(run.Outcome.Silent, (std::vector<SilentSection>{{2, 2, 1}}));
    EXPECT_EQ(run.Lines,
              SongConsole(NotExist({"Intro", "Vari", "Fill1", "Fill2", "Ending"}), 4, 2));
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0],
              Conductor({"       0 @TXT Mes.1 Waltz   [Normal]", "       0 @BEAT  3/4",
                         "       0 @TEMPO   120", "     288 @BEAT  4/4",
                         "    1056 @TXT Mes.4 Waltz   [Normal]", "    1056 @BEAT  3/4"}));
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        const std::string program = std::to_string(9 + p);
        EXPECT_EQ(
            tracks[static_cast<std::size_t>(p)],
            Backing(p, {"       0 PROG        " + program, "       0   C4        80        96",
                        "    1056 PROG        " + program, "    1056   C4        80        96"}));
    }
}

// Pattern 1 (two plays, parts 2 and 4 only), pattern 0 (all parts), pattern 2 (3/4, no part at
// all), pattern 0 again.
TEST(SongConversion, AbsentPartsShiftTheProgramBytes)
{
    TempDir dir;
    SongFiles song;
    song.info.StartPattern = 1;
    song.measures = Next(2) + SetPattern(0) + Next() + SetPattern(2) + Next() + SetPattern(0) +
                    Next() + EndMark();
    Pattern twoParts = Named(OneNotePerPart(62), 1, "TwoParts");
    twoParts.Parts[0].reset();
    twoParts.Parts[2].reset();
    twoParts.Parts[1]->Program = 21;
    twoParts.Parts[3]->Program = 23;
    Pattern noParts = Named(Pattern{}, 2, "NoParts");
    noParts.Numerator = 3;
    song.library = {{"Normal.$LB", {Named(OneNotePerPart(60), 0, "AllParts"), twoParts, noParts}}};
    const auto run = ConvertSong(dir, song);
    ASSERT_EQ(run.Result, ConvertResult::Converted);
    // Parts a pattern lacks still count their playings.
    EXPECT_EQ(run.Lines,
              SongConsole(NotExist({"Intro", "Vari", "Fill1", "Fill2", "Ending", "User"}), 4, 5));
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0],
              Conductor({"       0 @TXT Mes.1 TwoParts[Normal]", "       0 @BEAT  4/4",
                         "       0 @TEMPO   120", "     768 @TXT Mes.3 AllParts[Normal]",
                         "    1152 @TXT Mes.4 NoParts [Normal]", "    1152 @BEAT  3/4",
                         "    1440 @TXT Mes.5 AllParts[Normal]", "    1440 @BEAT  4/4"}));
    EXPECT_EQ(tracks[1],
              Backing(1, {"     768 PROG        10", "     768   C4        80        96",
                          "    1440 PROG        10", "    1440   C4        80        96"}));
    // Part 2 takes the first program byte, part 4 the second.
    EXPECT_EQ(tracks[2], Backing(2, {"       0 PROG        21", "       0   D4        80        96",
                                     "     384   D4        80        96", "     768 PROG        11",
                                     "     768   C4        80        96", "    1440 PROG        11",
                                     "    1440   C4        80        96"}));
    EXPECT_EQ(tracks[3],
              Backing(3, {"     768 PROG        12", "     768   C4        80        96",
                          "    1440 PROG        12", "    1440   C4        80        96"}));
    EXPECT_EQ(tracks[4], Backing(4, {"       0 PROG        23", "       0   D4        80        96",
                                     "     384   D4        80        96", "     768 PROG        13",
                                     "     768   C4        80        96", "    1440 PROG        13",
                                     "    1440   C4        80        96"}));
}

// ---- A run whose later measures change the time signature ----

// A 3/4 pattern on measure 1; measure 2 says 4/4 in the stream, measure 3 falls back to the
// starting pattern's 3/4; a 4/4 pattern on measure 4. The conductor walks each measure's own
// signature, the backing builder plays the first run at 288 ticks a measure throughout.
// Chords: C on measure 1, D on beat 3 and E on beat 4 of measure 2 (all of type "---", which
// moves by the root alone).
TEST(SongConversion, RunKeepsItsFirstMeasureLength)
{
    TempDir dir;
    SongFiles song;
    song.measures = Next() + SetTimeSignature(0x1C) + Next(2) + SetPattern(1) + Next() + EndMark();
    song.chords = Chord(0, 0x19) + Beats(5) + Chord(2, 0x19) + Beats(1) + Chord(4, 0x19);
    const Pattern waltz = EveryPart(0, "Waltz", 3, 0, SequenceCode().Note(384, 60, 80).End(), 10);
    const Pattern four = EveryPart(1, "Four", 4, 0, SequenceCode().Note(96, 60, 80).End(), 30);
    song.library = {{"Normal.$LB", {waltz, four}}};
    const auto run = ConvertSong(dir, song);
    ASSERT_EQ(run.Result, ConvertResult::Converted);
    EXPECT_EQ(run.Lines,
              SongConsole(NotExist({"Intro", "Vari", "Fill1", "Fill2", "Ending", "User"}), 2, 4));
    const auto tracks = ListingTracks(dir / "SONG.SLG");
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[0],
              Conductor({"       0 @TXT Mes.1 Waltz   [Normal]", "       0 @BEAT  3/4",
                         "       0 @TEMPO   120", "     288 @BEAT  4/4", "     672 @BEAT  3/4",
                         "     960 @TXT Mes.4 Four    [Normal]", "     960 @BEAT  4/4"}));
    // Each playing is cut at 288, so the change on beat 4 of measure 2 (tick 288) finds nothing
    // left to move and reaches measure 3 as the carried chord.
    EXPECT_EQ(tracks[1],
              Backing(1, {"       0 PROG        10", "       0   C4        80       288",
                          "     288   C4        80       192", "     480   D4        80        96",
                          "     576   E4        80       288", "     864 PROG        30",
                          "     864   E4        80        96"}));
    // The bass moves down from E on.
    EXPECT_EQ(tracks[3],
              Backing(3, {"       0 PROG        12", "       0   C4        80       288",
                          "     288   C4        80       192", "     480   D4        80        96",
                          "     576   E3        80       288", "     864 PROG        32",
                          "     864   E3        80        96"}));
    EXPECT_EQ(tracks[4],
              Backing(4, {"       0 PROG        13", "       0   C4        80       288",
                          "     288   C4        80       288", "     576   C4        80       288",
                          "     864 PROG        33", "     864   C4        80        96"}));

    // The MIDI file: its header, then the conductor track's chunk.
    const Bytes midi = fixture::ReadFile(dir / "SONG.MID");
    const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 5, 0, 0x60};
    const Bytes conductor =
        Bytes{'M', 'T', 'r', 'k', 0x00, 0x00, 0x00, 0x7A} + Bytes{0x00, 0xFF, 0x01, 0x08} +
        Ascii("TESTSONG") + Bytes{0x00, 0xFF, 0x01, 0x08} + Ascii("TESTSONG") +
        Bytes{0x00, 0xFF, 0x01, 0x16} + Ascii("Mes.1 Waltz   [Normal]") +
        Bytes{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08} +       // 3/4
        Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20} +             // 500000 us: 120
        Bytes{0x82, 0x20, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08} + // 288 later: 4/4
        Bytes{0x83, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08} + // 384 later: 3/4
        Bytes{0x82, 0x20, 0xFF, 0x01, 0x16} + Ascii("Mes.4 Four    [Normal]") +
        Bytes{0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08} + Bytes{0x00, 0xFF, 0x2F, 0x00};
    ASSERT_GE(midi.size(), header.size() + conductor.size());
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), header);
    EXPECT_EQ(
        Bytes(midi.begin() + 14, midi.begin() + 14 + static_cast<std::ptrdiff_t>(conductor.size())),
        conductor);
}

// What the conversion says of the MIDI file it wrote, for a reader that must not guess it from
// the channels or the texts: the number of each track in file order (the sequence tracks as the
// dump holds them), and the pattern-start markers of the conductor track. The listing shows
// both; every track's channel is the track table's.
TEST(SongConversion, LayoutOfTheWrittenFile)
{
    TempDir dir;
    SongFiles song;
    song.sequences = fixture::Dump()
                         .Sequence(2, SequenceCode().Note(48, 60, 100).End().Code())
                         .Sequence(0, {0xF2})
                         .Stream();
    song.measures = Next() + SetPattern(1) + Next() + SetPattern(2) + Next() + SetPattern(0) +
                    Next() + EndMark();
    Pattern unmarked = Named(OneNotePerPart(64), 2, "Unmarked");
    unmarked.InUse = 0x8000; // present, but no marker
    song.library = {{"Normal.$LB",
                     {Named(OneNotePerPart(60, 3), 0, "Waltz"),
                      Named(OneNotePerPart(62), 1, "Four"), unmarked}}};
    song.info.SongName = "Mes.9 No";
    for (const bool daw : {false, true}) {
        SCOPED_TRACE(daw);
        fixture::WriteFile(
            dir / "SONG.EX",
            fixture::ExchangeFile(song.info, fixture::Dump()
                                                 .Raw(song.sequences)
                                                 .Song(song.measures, song.chords, song.tempos)
                                                 .Stream()));
        for (const auto& [name, patterns] : song.library)
            fixture::WriteFile(dir / name, fixture::LibraryFile(patterns));
        ConvertOptions options;
        options.LibraryDir = dir.Path();
        options.Daw = daw;
        RecordingConsole console;
        ConvertedFiles files;
        ASSERT_TRUE(
            ConvertExchangeFileToMemory(dir / "SONG.EX", options, console, files).Written());
        EXPECT_EQ(files.TrackNumbers, (std::vector<int>{1, 4, 2, 6, 7, 8, 9}));
        EXPECT_EQ(files.Markers, (std::vector<PatternMarker>{{1, 0, "Mes.1 Waltz   [Normal]"},
                                                             {2, 288, "Mes.2 Four    [Normal]"},
                                                             {4, 1056, "Mes.4 Waltz   [Normal]"}}));

        // The listing, track by track in file order: its number, its channel, its markers.
        const std::string listing = files.Listing;
        std::vector<int> numbers;
        using TimedText = std::pair<std::int64_t, std::string>;
        std::vector<TimedText> markers;
        std::size_t at = 0;
        while ((at = listing.find("@Mtrk", at)) != std::string::npos) {
            const int number = std::atoi(listing.c_str() + at + 5);
            numbers.push_back(number);
            const std::size_t end = listing.find("@END", at);
            const std::string block = listing.substr(at, end - at);
            const std::size_t channelAt = block.find("@CH");
            const int channel =
                channelAt == std::string::npos ? 0 : std::atoi(block.c_str() + channelAt + 3);
            if (const BackingTrackEntry* backing = BackingTrackNumbered(number))
                EXPECT_EQ(channel, backing->Channel);
            else if (const int sequence = SequenceBlockOf(number); sequence != 0)
                EXPECT_EQ(channel, SequenceChannel(sequence));
            else
                EXPECT_EQ(number, kConductorTrack);
            const std::string kind = daw ? " @MARK " : " @TXT ";
            for (std::size_t m = block.find(kind + "Mes."); m != std::string::npos;
                 m = block.find(kind + "Mes.", m + 1)) {
                const std::size_t lineStart = block.rfind('\n', m) + 1;
                markers.push_back(
                    {std::atoi(block.c_str() + lineStart),
                     block.substr(m + kind.size(), block.find('\r', m) - m - kind.size())});
            }
            at = end;
        }
        EXPECT_EQ(numbers, files.TrackNumbers);
        // A song name that looks like a marker is no marker: only the DAW profile's marker
        // events tell them apart in the file.
        std::vector<TimedText> expected;
        if (!daw)
            expected = {{0, "Mes.9 No"}, {0, "Mes.9 No"}};
        for (const PatternMarker& marker : files.Markers)
            expected.emplace_back(marker.Tick, marker.Text);
        EXPECT_EQ(markers, expected);
    }
}

} // namespace
} // namespace torvin
