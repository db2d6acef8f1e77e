/*
 * Builds songs from hand-made byte streams and checks the measures that come out. A test fills a
 * SongInput with up to three streams, the starting values and a small pattern library; ReadSong or
 * Arrange opens readers on them and constructs the object, which is then examined through the
 * measure list that songs and arrangements share. The tests follow the data: first raw parsing and
 * the song's length, then repeats written out in playing order, then what is worked out along that
 * order, such as pattern positions, tempo ramps and anticipated or carried chords. Measures, beats
 * and slots are counted from 1, and 255 mostly stands for an unset value.
 */
#include "io/files.h"
#include "song/arrangement.h"
#include "song/measure.h"
#include "song/section.h"
#include "song/song.h"
#include "support/fixtures.h"
#include "support/song_streams.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using test::TempDir;
using namespace test::streams;

// Stream 2 giving beat 1 of each of the first n measures (4/4 assumed) a chord whose type is the
// measure's number: the arrangement's playing order can then be read from slot 1.
Bytes MeasureTags(int n)
{
    Bytes bytes;
    // The tag must stay below 64: a chord type has six bits, and 0x40 in the same operand marks an
    // anticipated chord. Beats(4) moves to beat 1 of the next measure, which is why a measure of
    // another length would put later tags in the wrong slot. Tags past the end of the song are
    // dropped, so n may exceed its length.
    for (int m = 1; m <= n; ++m)
        bytes = bytes + Chord(0, m) + Beats(4);
    return bytes;
}

// ---- Inputs ----

constexpr int kIntro = SectionByte(Section::Intro), kNormal = SectionByte(Section::Normal),
              kVari = SectionByte(Section::Vari), kFill1 = SectionByte(Section::Fill1),
              kFill2 = SectionByte(Section::Fill2), kEnding = SectionByte(Section::Ending),
              kUser = SectionByte(Section::User);

// Pattern headers kept in memory and looked up by section and pattern number. A test adds just the
// patterns it needs; the others count as absent, which is a case the tests rely on as well.
class FakeLibrary : public PatternHeaderSource
{
public:
    // Returns the library itself so that calls can be chained. Adding the same section and pattern
    // again replaces the earlier header.
    FakeLibrary& Add(int section, int pattern, int numerator, int denominator, int last)
    {
        // The last value is the position of the pattern's final measure counted from 0, so 3
        // describes a pattern of four measures and 0 a pattern of one.
        patterns_[{section, pattern}] = PatternHeader{U8(numerator), U8(denominator), U8(last)};
        return *this;
    }
    // An absent pattern gives nullopt instead of a default header, leaving the fallback to the
    // code under test.
    std::optional<PatternHeader> Lookup(int section, int pattern) override
    {
        const auto it = patterns_.find({section, pattern});
        if (it == patterns_.end())
            return std::nullopt;
        return it->second;
    }

private:
    std::map<std::pair<int, int>, PatternHeader> patterns_;
};

// Everything needed to build a song. The defaults describe a song at tempo 120 that starts in
// Normal pattern 0 with an empty library, so a test sets just what it is about.
struct SongInput
{
    // Present but empty by default. An absent stream is nullopt and reaches the song as a null
    // pointer, which is a separate case from an empty one.
    std::optional<Bytes> Measures = Bytes{};
    std::optional<Bytes> Chords;
    std::optional<Bytes> Tempos;
    SongStart Start{120, 0, 0, kNormal};
    FakeLibrary Library;
};

// The present streams, each read from its start.
class OpenStreams
{
public:
    // The order of this table fixes which stream is which: measures, chords, tempo changes. Get
    // hands the readers on by the same indexes, so both must change together.
    explicit OpenStreams(const SongInput& input)
    {
        const std::optional<Bytes>* bytes[] = {&input.Measures, &input.Chords, &input.Tempos};
        for (std::size_t n = 0; n < readers_.size(); ++n)
            if (*bytes[n])
                readers_[n].emplace(**bytes[n], "SONG.EX");
    }
    // The pointers lead into readers_, so this object has to stay alive and in place for as long
    // as they are used.
    SongStreams Get() { return {Ptr(0), Ptr(1), Ptr(2)}; }

private:
    ByteReader* Ptr(std::size_t n) { return readers_[n] ? &*readers_[n] : nullptr; }

    // An empty entry marks an absent stream; Ptr turns it into a null pointer.
    std::array<std::optional<ByteReader>, 3> readers_;
};

// Takes the input by non-const reference because Lookup, which the library has to answer, is not a
// const member.
TSong ReadSong(SongInput& input)
{
    // The readers are destroyed when this function returns, so all reading has to take place
    // inside the constructor.
    OpenStreams streams(input);
    return TSong(streams.Get(), input.Start, input.Library);
}

// Goes from the streams to the arrangement in one step. RepeatCountZeroInsertsNothing takes the
// other way, building the arrangement from a song that has already been read.
TArrangement Arrange(SongInput& input)
{
    OpenStreams streams(input);
    return TArrangement(streams.Get(), input.Start, input.Library);
}

// Song measure numbers of the arrangement's measures, as tagged by MeasureTags.
std::vector<int> PlayingOrder(const TMeasureList& list)
{
    // An arrangement holds copies of song measures, and the tag travels with the chord in slot 1.
    // Reading it back therefore tells which song measure each entry came from; an empty slot would
    // show up as 255.
    std::vector<int> order;
    for (int i = 1; i <= list.Count(); ++i)
        order.push_back(list.Measure(i).Chord(1).ChordType);
    return order;
}

// Both ends are included: Range(1, 5) gives five numbers. A last below first gives an empty list.
std::vector<int> Range(int first, int last)
{
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// The expected pattern, section and position of one measure. 255 states that the field must be
// unset, not that it goes unchecked.
struct HeaderCheck
{
    int Measure;
    int Pattern, Section, Position;
};

void ExpectHeaders(const TMeasureList& list, const std::vector<HeaderCheck>& checks)
{
    for (const auto& c : checks) {
        SCOPED_TRACE("measure " + std::to_string(c.Measure));
        // The measure has to exist before it is read. A failed ASSERT returns from this helper
        // alone, skipping the remaining checks, while the calling test carries on.
        ASSERT_LE(c.Measure, list.Count());
        const TMeasureHeader& h = list.Measure(c.Measure).Header;
        EXPECT_EQ(h.Pattern, c.Pattern);
        EXPECT_EQ(h.Section, c.Section);
        EXPECT_EQ(h.Position, c.Position);
    }
}

// ---- Measure list ----

TEST(MeasureList, BlankMeasureHoldsUnsetValues)
{
    TMeasureList list;
    EXPECT_EQ(list.Count(), 0);
    // The return value is the number of measures inserted, which can be less than the number asked
    // for.
    EXPECT_EQ(list.InsertBlank(1, 1), 1);
    ASSERT_EQ(list.Count(), 1);
    const TMeasure& m = list.Measure(1);
    EXPECT_EQ(m.Header.Pattern, 255);
    EXPECT_EQ(m.Header.Section, 255);
    EXPECT_EQ(m.Header.Position, 255);
    EXPECT_EQ(m.Header.Numerator, 0);
    EXPECT_EQ(m.Header.Denominator, 0);
    EXPECT_EQ(m.Header.Beats, 0);
    EXPECT_EQ(m.Header.Eighths, 0);
    // Slots lie an eighth apart, two to a beat: beat b falls on slot 2 * b - 1, and the 16 slots
    // reach as far as beat 8.
    for (int s = 1; s <= kSlotsPerMeasure; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(m.Chord(s).Root, 255);
        EXPECT_EQ(m.Chord(s).ChordType, 255);
        EXPECT_EQ(m.Chord(s).OnBass, 255);
        EXPECT_EQ(m.Chord(s).Anticipate, 255);
        EXPECT_EQ(m.TempoSlot(s).Tempo, 255);
        EXPECT_EQ(m.TempoSlot(s).RampBeats, 255);
        // An offset can be negative, and its unset value is 0, unlike the 255 of the other fields.
        // A real change by 0 is thus told apart by its ramp length alone.
        EXPECT_EQ(m.TempoSlot(s).Offset, 0);
    }
}

TEST(MeasureList, InsertBlankKeepsOrderAndStaysWithinTheLimit)
{
    // Measures A to D tagged by pattern number 1 to 4; 0 stands for a blank measure below.
    const auto tagged = [] {
        TMeasureList list;
        list.InsertBlank(1, 4);
        for (int i = 1; i <= 4; ++i)
            list.Measure(i).Header.Pattern = U8(i);
        return list;
    };
    const auto tags = [](const TMeasureList& list) {
        std::vector<int> v;
        // Turns the 255 of a blank header into 0, so that the expected lists below can be written
        // with small numbers.
        for (int i = 1; i <= list.Count(); ++i)
            v.push_back(list.Measure(i).Header.Pattern == 255 ? 0 : list.Measure(i).Header.Pattern);
        return v;
    };
    struct Case
    {
        int at, n;
        int inserted;
        std::vector<int> result;
    };
    const Case cases[] = {
        {3, 2, 2, {1, 2, 0, 0, 3, 4}}, // room in the middle
        {5, 1, 1, {1, 2, 3, 4, 0}},    // at Count + 1: an append
        {5, 0, 0, {1, 2, 3, 4}},       // nothing to insert
        {1, 1, 1, {0, 1, 2, 3, 4}},
        {0, 1, 0, {1, 2, 3, 4}}, // positions outside 1..Count + 1 insert nothing
        {6, 1, 0, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at) + " n " + std::to_string(c.n));
        // A new list for every row, since the insertion changes it.
        TMeasureList list = tagged();
        EXPECT_EQ(list.InsertBlank(c.at, c.n), c.inserted);
        EXPECT_EQ(tags(list), c.result);
    }

    TMeasureList list = tagged();
    // A request larger than the room left is cut down instead of refused. With four measures
    // present, kMaxMeasures - 4 blanks go in behind A, and B, C and D move to the last three
    // places, so nothing tagged is lost.
    EXPECT_EQ(list.InsertBlank(2, 2000), kMaxMeasures - 4);
    EXPECT_EQ(list.Count(), kMaxMeasures);
    EXPECT_EQ(list.Measure(kMaxMeasures - 2).Header.Pattern, 2);
    EXPECT_EQ(list.Measure(kMaxMeasures).Header.Pattern, 4);
    // The position is valid here, being Count + 1, but the list is full, so the result is 0.
    EXPECT_EQ(list.InsertBlank(kMaxMeasures + 1, 1), 0);
    EXPECT_EQ(list.Count(), kMaxMeasures);
}

// ---- Stream 1: measures ----

TEST(SongMeasureStream, Items)
{
    struct Case
    {
        std::string name;
        std::optional<Bytes> stream;
        int count;
        bool endSeen;
        std::vector<HeaderCheck> headers;
        // Rows that leave this out start without the User flag. When it is set, the song starts in
        // User even though Start.Section says Normal.
        std::uint8_t userFlag = 0;
    };
    // A cursor starts on measure 1 and advances move it. Without an end mark the cursor's measure
    // belongs to the song; with one the song stops just before it. Next(3) then EndMark thus
    // leaves three measures, the cursor being on 4. For the long advance, 0xC1 0x01 means 1 * 128
    // + 1 = 129 measures, ending on 130. A pattern or section mark sets the position to 0 and
    // leaves the field it does not name at 255, except on measure 1, which already holds the
    // starting values.
    const Case cases[] = {
        {"end mark only", EndMark(), 0, true, {}},
        {"pattern, advance, end",
         SetPattern(5) + Next(3) + EndMark(),
         3,
         true,
         {{1, 5, kNormal, 0}, {2, 255, 255, 255}, {3, 255, 255, 255}}},
        {"no stream: a single measure", std::nullopt, 1, false, {{1, 0, kNormal, 0}}},
        {"no end mark: the cursor's measure is the last",
         Next(2) + SetSection(kVari),
         3,
         false,
         {{2, 255, 255, 255}, {3, 255, kVari, 0}}},
        {"User pattern then a section: stays User",
         SetUserPattern(7) + SetSection(kNormal),
         1,
         false,
         {{1, 7, kUser, 0}}},
        {"User flag: the song starts in User", Next(1), 2, false, {{1, 0, kUser, 0}}, 1},
        {"section on a User measure sets only the position",
         SetSection(kVari),
         1,
         false,
         {{1, 0, kUser, 0}},
         1},
        {"codes below 0xC0 are skipped with their operand",
         Bytes{0x00, 0xF4, 0xBF, 0x05} + SetPattern(3),
         1,
         false,
         {{1, 3, kNormal, 0}}},
        {"other codes from 0xC0 advance; the operand's high bit is dropped",
         Bytes{0xF0, 0x82} + SetPattern(9) + Bytes{0xE0, 0x81},
         4,
         false,
         {{3, 9, 255, 0}}},
        {"code bits count 128 measures each", Bytes{0xC1, 0x01}, 130, false, {}},
        {"advance of 0 stays", Next(0) + SetPattern(4), 1, false, {{1, 4, kNormal, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Measures = c.stream;
        input.Start.UserFlag = c.userFlag;
        const TSong song = ReadSong(input);
        EXPECT_EQ(song.Count(), c.count);
        EXPECT_EQ(song.EndSeen, c.endSeen);
        EXPECT_FALSE(song.Cut);
        ExpectHeaders(song, c.headers);
    }
}

TEST(SongMeasureStream, TimeSignatureByte)
{
    struct Case
    {
        int byte;
        int numerator, denominator, beats, eighths;
    };
    // The rows agree with a numerator of the upper bits plus one and a denominator of 16 divided
    // by the low three bits, rounded down. 0x13 has 2 above and 3 below, giving 3 and 16 / 3 = 5.
    // Beats are numerator * 4 / denominator and eighths numerator * 8 / denominator, both rounded
    // up: for 3/5 that is 2.4 to 3 and 4.8 to 5. Rounding down would lose the end of a measure
    // that does not fill whole beats.
    const Case cases[] = {
        {0x1C, 4, 4, 4, 8},
        {0x12, 3, 8, 2, 3},
        {0x2A, 6, 8, 3, 6},
        {0x22, 5, 8, 3, 5},
        {0x11, 3, 16, 1, 2},
        {0x13, 3, 5, 3, 5},
        {0x0D, 2, 3, 3, 6},
        {0x7E, 16, 2, 32, 64},
        {0x15, 3, 3, 4, 8},
        {0x17, 3, 2, 6, 12},
        // Low bits 0 give no denominator: ignored, the measure keeps the pattern's 3/4.
        {0x18, 3, 4, 3, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        SongInput input;
        input.Library.Add(kNormal, 0, 3, 4, 0);
        // The byte is put on measure 2, which carries no pattern mark. When it is ignored, as for
        // 0x18, the starting pattern's 3/4 must show through.
        input.Measures = Next(1) + SetTimeSignature(c.byte);
        const TSong song = ReadSong(input);
        ASSERT_EQ(song.Count(), 2);
        const TMeasureHeader& h = song.Measure(2).Header;
        EXPECT_EQ(h.Numerator, c.numerator);
        EXPECT_EQ(h.Denominator, c.denominator);
        EXPECT_EQ(h.Beats, c.beats);
        EXPECT_EQ(h.Eighths, c.eighths);
    }
}

TEST(SongMeasureStream, RepeatMarks)
{
    struct Mark
    {
        int measure;
        // -1 stands for a field that was not set. A start mark sets startPosition to 0 and leaves
        // startMeasure alone; an end mark stores the measure its block starts on together with the
        // count.
        int startMeasure, startPosition, repeatCount;
    };
    struct Case
    {
        std::string name;
        Bytes stream;
        std::vector<Mark> marks;
    };
    // An end mark sits on the measure after the block: a start on 2 and an end on 5 enclose
    // measures 2 to 4. Unlike an advance, a repeat count keeps its operand's high bit, so 0x85
    // stays 0x85.
    const Case cases[] = {
        {"start on 2, end on 5",
         Next(1) + RepeatStart() + Next(3) + RepeatEnd(2),
         {{2, -1, 0, 0}, {5, 2, -1, 2}}},
        {"an end refers to the latest start",
         Next(1) + RepeatStart() + Next(2) + RepeatStart() + Next(2) + RepeatEnd(1),
         {{2, -1, 0, 0}, {4, -1, 0, 0}, {6, 4, -1, 1}}},
        {"an end before any start is ignored", Next(1) + RepeatEnd(3), {{2, -1, -1, 0}}},
        {"the count is the whole operand",
         RepeatStart() + Next(1) + RepeatEnd(0x85),
         {{2, 1, -1, 0x85}}},
        {"an end on the end-mark measure is kept",
         RepeatStart() + Next(2) + RepeatEnd(1) + EndMark(),
         {{1, -1, 0, 0}, {3, 1, -1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Measures = c.stream;
        const TSong song = ReadSong(input);
        for (const auto& m : c.marks) {
            SCOPED_TRACE(m.measure);
            // Repeats is indexed by measure number, so no 1 is subtracted. It also covers the
            // end-mark measure, which lies one past Count: in the last row the song has two
            // measures and the mark is at index 3. at() throws if the index is out of range.
            const TRepeatMark& mark = song.Repeats.at(static_cast<std::size_t>(m.measure));
            EXPECT_EQ(mark.StartMeasure, m.startMeasure);
            EXPECT_EQ(mark.StartPosition, m.startPosition);
            EXPECT_EQ(mark.RepeatCount, m.repeatCount);
        }
    }
}

// Measure 999 is reached by advancing 998 from measure 1.
TEST(SongMeasureStream, CutAt999Measures)
{
    struct Case
    {
        std::string name;
        Bytes stream;
        int count;
        bool cut;
    };
    // Measure 1000 may be reached without a cut if just repeat marks and the end mark follow
    // there, since the 999 measures before it are then complete. Another item on it, or an advance
    // past it, means that music was lost. The Ending here has last 3: started on 996 it ends on
    // 999 and fits, started on 998 it would need 1001 and is cut.
    const Case cases[] = {
        {"stream ends on 999", Next(998), 999, false},
        {"end mark on 999", Next(998) + EndMark(), 998, false},
        {"end mark on 1000: complete", Next(999) + EndMark(), 999, false},
        {"repeat marks on 1000 kept",
         RepeatStart() + Next(999) + RepeatStart() + RepeatEnd(1) + EndMark(), 999, false},
        {"stream ends on 1000", Next(999), 999, true},
        {"end mark on 1001", Next(1000) + EndMark(), 999, true},
        {"item on 1000 before the end mark", Next(999) + SetPattern(3) + EndMark(), 999, true},
        {"longest advance", Bytes{0xCF, 0x7F}, 999, true},
        {"advance from beyond", Next(1000) + Next(1) + EndMark(), 999, true},
        {"two long advances", Next(896) + Next(896), 999, true},
        {"Ending rule reaches 999", Next(995) + SetSection(kEnding), 999, false},
        {"Ending rule asks for 1001", Next(997) + SetSection(kEnding), 999, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Library.Add(kEnding, 0, 4, 4, 3);
        input.Measures = c.stream;
        const TSong song = ReadSong(input);
        EXPECT_EQ(song.Count(), c.count);
        EXPECT_EQ(song.Cut, c.cut);
        // A blank measure has numerator 0, so this shows that time signatures were filled in right
        // up to the last measure kept, also when the song was cut.
        EXPECT_EQ(song.Measure(song.Count()).Header.Numerator, 4);
    }
}

// ---- Time signatures and the song's length ----

TEST(SongFill, TimeSignatureOfEachMeasure)
{
    SongInput input;
    input.Library.Add(kNormal, 0, 3, 4, 0).Add(kNormal, 1, 6, 8, 1).Add(kVari, 2, 5, 4, 0);
    // The marks fall on measure 2 (pattern 1), measure 4 (Vari 2 with a 4/4 of its own) and
    // measure 5 (3/8). Measures 1 and 3 carry none.
    input.Measures = Next(1) + SetPattern(1) + Next(1) + Next(1) + SetSection(kVari) +
                     SetPattern(2) + SetTimeSignature(0x1C) + Next(1) + SetTimeSignature(0x12);
    const TSong song = ReadSong(input);
    ASSERT_EQ(song.Count(), 5);
    struct Expect
    {
        int numerator, denominator, beats, eighths;
    };
    // 6/8 and 3/4 both come to 3 beats and 6 eighths, so rows 2 and 3 are told apart by numerator
    // and denominator alone.
    const Expect expected[] = {
        {3, 4, 3, 6}, // the starting pattern
        {6, 8, 3, 6}, // a pattern of its own
        {3, 4, 3, 6}, // unmarked: the starting pattern's, not the one in force
        {4, 4, 4, 8}, // its own time signature wins over the pattern's
        {3, 8, 2, 3}, // unmarked, with a time signature of its own
    };
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const TMeasureHeader& h = song.Measure(i).Header;
        const Expect& e = expected[i - 1];
        EXPECT_EQ(h.Numerator, e.numerator);
        EXPECT_EQ(h.Denominator, e.denominator);
        EXPECT_EQ(h.Beats, e.beats);
        EXPECT_EQ(h.Eighths, e.eighths);
    }
    EXPECT_EQ(song.Measure(2).Header.Position, 0);
    // Reading the song gives a position to marked measures and leaves the others unset. Counting
    // positions through a pattern happens later, in the arrangement.
    EXPECT_EQ(song.Measure(3).Header.Position, 255);
}

TEST(SongFill, EndingRule)
{
    struct Case
    {
        std::string name;
        Bytes stream;
        int count;
        std::vector<HeaderCheck> headers;
    };
    // The Ending pattern 0 is two measures long; Ending 2 six.
    const Case cases[] = {
        {"stream stops at the Ending: lengthened",
         Next(5) + SetSection(kEnding),
         7,
         {{7, 255, 255, 255}}},
        {"stream goes on: shortened", Next(5) + SetSection(kEnding) + Next(5), 7, {}},
        {"end mark wins", Next(5) + SetSection(kEnding) + Next(3) + EndMark(), 8, {}},
        {"own time signature: the length of the last pattern looked up",
         Next(1) + SetPattern(1) + Next(2) + SetSection(kEnding) + SetTimeSignature(0x1C),
         6,
         {}},
        {"a later Ending lengthens again over measures the first one dropped",
         Next(2) + SetSection(kEnding) + Next(1) + SetSection(kEnding) + SetPattern(2) + Next(3) +
             SetPattern(7),
         10,
         {{7, 7, 255, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Library.Add(kEnding, 0, 4, 4, 1)
            .Add(kEnding, 1, 4, 4, 0)
            .Add(kEnding, 2, 4, 4, 6)
            .Add(kNormal, 1, 4, 4, 2);
        input.Measures = c.stream;
        const TSong song = ReadSong(input);
        EXPECT_EQ(song.Count(), c.count);
        EXPECT_FALSE(song.Cut);
        // Measures added by lengthening start out blank with 0 beats. One that stayed so would
        // break the walk through the song beat by beat, so the filling has to reach every measure.
        for (int i = 1; i <= song.Count(); ++i)
            EXPECT_NE(song.Measure(i).Header.Beats, 0) << i;
        ExpectHeaders(song, c.headers);
    }
}

// ---- Streams 2 and 3: chords and tempo changes ----

TEST(SongChordStream, Items)
{
    struct Slot
    {
        // Where to look, followed by the expected slot contents; 255 means the field must still be
        // unset.
        int measure, slot;
        int root, chordType, onBass, anticipate;
    };
    struct Case
    {
        std::string name;
        Bytes stream;
        std::vector<Slot> slots;
    };
    // In the chord operand 0x40 marks anticipation and the low six bits are the type: 0x43 is type
    // 3, anticipated. Beats are counted from the current place: 6 beats from the start pass the 4
    // of measure 1 and land on beat 3 of measure 2, slot 5. In the skipping row two operands, 0xD1
    // and 0xD2, would themselves do as codes, so reading in pairs is what keeps them from being
    // taken for chords. 0xF6 takes two bytes here, though four in stream 3.
    const Case cases[] = {
        {"anticipated chord", Chord(5, 0x43), {{1, 1, 5, 3, 255, 1}}},
        {"plain chord", Chord(5, 0x03), {{1, 1, 5, 3, 255, 255}}},
        {"chord type takes six bits, bass the code's low bits",
         Chord(0xB, 0xBF) + OnBass(9),
         {{1, 1, 11, 63, 9, 255}}},
        {"a plain chord leaves an earlier anticipation",
         Chord(1, 0x40) + Chord(2, 0x01),
         {{1, 1, 2, 1, 255, 1}}},
        {"6 beats from measure 1 beat 1", Beats(6) + Chord(1, 0), {{2, 5, 1, 0, 255, 255}}},
        {"4 beats: beat 1 of the next measure",
         Beats(4) + Chord(1, 0),
         {{2, 1, 1, 0, 255, 255}, {1, 1, 255, 255, 255, 255}}},
        {"0 beats: stays", Beats(0) + Chord(1, 0), {{1, 1, 1, 0, 255, 255}}},
        {"3 beats: the measure's last beat", Beats(3) + Chord(1, 0), {{1, 7, 1, 0, 255, 255}}},
        {"advances add up across measures",
         Beats(3) + Beats(3) + Chord(4, 0),
         {{2, 5, 4, 0, 255, 255}}},
        {"a 3/8 measure counts 2 beats",
         Beats(8) + Beats(2) + Chord(4, 0),
         {{3, 3, 255, 255, 255, 255}, {4, 1, 4, 0, 255, 255}}},
        {"other codes are skipped with their operand",
         Bytes{0x00, 0xD1, 0x90, 0xD2, 0xF6, 0x00} + Chord(3, 0),
         {{1, 1, 3, 0, 255, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        // Measures 1 and 2 in 4/4, measure 3 in 3/8, measure 4 in 4/4.
        input.Measures = Next(2) + SetTimeSignature(0x12) + Next(1) + SetTimeSignature(0x1C) +
                         Next(1) + EndMark();
        input.Chords = c.stream;
        const TSong song = ReadSong(input);
        for (const auto& s : c.slots) {
            SCOPED_TRACE("measure " + std::to_string(s.measure) + " slot " +
                         std::to_string(s.slot));
            const TChordSlot& slot = song.Measure(s.measure).Chord(s.slot);
            EXPECT_EQ(slot.Root, s.root);
            EXPECT_EQ(slot.ChordType, s.chordType);
            EXPECT_EQ(slot.OnBass, s.onBass);
            EXPECT_EQ(slot.Anticipate, s.anticipate);
        }
    }
}

TEST(SongChordStream, BeatsWithoutSlotAndBeyondTheSongAreDropped)
{
    SongInput input;
    // 16/2: 32 beats, of which only the first 8 have slots; then one measure of 4/4.
    input.Measures = SetTimeSignature(0x7E) + Next(1) + SetTimeSignature(0x1C);
    // Seven beats lead to beat 8, slot 15, the last beat with a slot. Chord 2 and the bass fall on
    // beat 9 and chord 4 on beat 32, which have none. One more beat reaches measure 2, where chord
    // 5 goes to slot 1. Beats without slots must still be counted, or chord 5 would land
    // elsewhere.
    input.Chords = Beats(7) + Chord(1, 0) + Beats(1) + Chord(2, 0) + OnBass(3) + Beats(23) +
                   Chord(4, 0) + Beats(1) + Chord(5, 0) + Beats(4) + Chord(6, 0) +
                   Bytes{0xD7}; // beyond the song: not read, so the cut item does no harm
    const TSong song = ReadSong(input);
    ASSERT_EQ(song.Count(), 2);
    // Measure, slot and root of every slot that holds something.
    std::vector<std::array<int, 3>> filled;
    for (int i = 1; i <= 2; ++i)
        for (int s = 1; s <= kSlotsPerMeasure; ++s) {
            const TChordSlot& slot = song.Measure(i).Chord(s);
            // The bass is looked at too, because a stray bass note would leave the root at 255 and
            // go unnoticed.
            if (slot.Root != 255 || slot.OnBass != 255)
                filled.push_back({i, s, slot.Root});
        }
    EXPECT_EQ(filled, (std::vector<std::array<int, 3>>{{1, 15, 1}, {2, 1, 5}}));
    // Nothing spilled over the end of the chord slots.
    for (int i = 1; i <= 2; ++i)
        for (int s = 1; s <= kSlotsPerMeasure; ++s) {
            EXPECT_EQ(song.Measure(i).TempoSlot(s).Offset, 0);
            EXPECT_EQ(song.Measure(i).TempoSlot(s).RampBeats, 255);
        }
}

TEST(SongTempoStream, Items)
{
    struct Change
    {
        int measure, slot;
        int offset, rampBeats;
    };
    struct Case
    {
        std::string name;
        Bytes measures;
        Bytes stream;
        std::vector<Change> changes; // every slot with a change, in order
    };
    // A tempo change takes four bytes: 0xF6, kind, value and ramp length. Kind 0 stores the value
    // less 128, so 0x8A gives 138 - 128 = 10 and 0x76 gives -10; kind 1 stores 138 as it is. An
    // unknown kind must still take all four bytes, or its value and ramp would be read as the next
    // code and shift what follows. In the 16/2 row 8 beats lead to beat 9, without a slot, and 24
    // more to beat 1 of measure 2.
    const Case cases[] = {
        {"kind 0: offset from 128", {}, Beats(1) + TempoChange(0, 0x8A, 3), {{1, 3, 10, 3}}},
        {"kind 0 below 128", {}, TempoChange(0, 0x76, 1), {{1, 1, -10, 1}}},
        {"kind 1: the value itself", {}, Beats(1) + TempoChange(1, 0x8A, 3), {{1, 3, 138, 3}}},
        {"other kinds change nothing but take four bytes",
         {},
         Beats(1) + TempoChange(2, 0x8A, 3) + Beats(1) + TempoChange(0, 0x81, 0),
         {{1, 5, 1, 0}}},
        {"codes other than 0xF6 take two bytes",
         {},
         Bytes{0xD1, 0xF6} + TempoChange(1, 5, 2),
         {{1, 1, 5, 2}}},
        {"into the next measure", Next(1), Beats(5) + TempoChange(1, 7, 0), {{2, 3, 7, 0}}},
        {"beat 9 has no slot",
         SetTimeSignature(0x7E) + Next(1),
         Beats(8) + TempoChange(1, 5, 2) + Beats(24) + TempoChange(1, 6, 2),
         {{2, 1, 6, 2}}},
        {"beyond the song: the rest is not read",
         {},
         Beats(4) + TempoChange(1, 5, 2) + Bytes{0xF6},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Start.Tempo = 97;
        input.Measures = c.measures;
        input.Tempos = c.stream;
        const TSong song = ReadSong(input);
        std::vector<std::array<int, 4>> changes;
        for (int i = 1; i <= song.Count(); ++i)
            for (int s = 1; s <= kSlotsPerMeasure; ++s) {
                const TTempoSlot& slot = song.Measure(i).TempoSlot(s);
                // Either field can mark a change: a ramp length of 0 with an offset, or an offset
                // of 0 with a ramp length. Both must be unset for a slot to count as empty.
                if (slot.Offset != 0 || slot.RampBeats != 255)
                    changes.push_back({i, s, slot.Offset, slot.RampBeats});
            }
        std::vector<std::array<int, 4>> expected;
        for (const auto& e : c.changes)
            expected.push_back({e.measure, e.slot, e.offset, e.rampBeats});
        EXPECT_EQ(changes, expected);
        // The starting tempo goes into the first slot whether or not a change lies there too; the
        // change is held apart in Offset and RampBeats.
        EXPECT_EQ(song.Measure(1).TempoSlot(1).Tempo, 97);
        // Nothing spilled over the end of a measure's tempo slots into the next measure.
        for (int i = 2; i <= song.Count(); ++i) {
            EXPECT_EQ(song.Measure(i).Header.Section, 255);
            EXPECT_EQ(song.Measure(i).Header.Position, 255);
        }
    }
}

TEST(SongTempoStream, InitialTempoWithoutStream)
{
    SongInput input;
    input.Start.Tempo = 133;
    input.Measures = Next(1);
    const TSong song = ReadSong(input);
    EXPECT_EQ(song.Measure(1).TempoSlot(1).Tempo, 133);
    // The starting tempo is written once, on measure 1, and not repeated on later measures.
    EXPECT_EQ(song.Measure(2).TempoSlot(1).Tempo, 255);
}

TEST(SongStreams, StreamEndingInsideAnItemFails)
{
    struct Case
    {
        std::string name;
        Bytes measures;
        // A row that gives {} here leaves the stream absent, whereas Bytes{} would make it present
        // and empty.
        std::optional<Bytes> chords, tempos;
    };
    // Items come in pairs of bytes, four for a tempo change, so a stream that ends between them is
    // broken. In the rows for streams 2 and 3 the cursor is still inside the song; past its end
    // the cut item would not be read and nothing would be thrown.
    const Case cases[] = {
        {"stream 1, odd length", SetPattern(1) + Bytes{0xF4}, {}, {}},
        {"stream 2, odd length", Next(1), Chord(1, 0) + Bytes{0xD1}, {}},
        {"stream 3, tempo change without its value and ramp", Next(1), {}, Bytes{0xF6, 0x00}},
        {"stream 3, tempo change without its ramp", Next(1), {}, Bytes{0xF6, 0x00, 0x8A}},
        {"stream 3, advance without its operand", Next(1), {}, Bytes{0x81}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Measures = c.measures;
        input.Chords = c.chords;
        input.Tempos = c.tempos;
        EXPECT_THROW(ReadSong(input), FileError);
    }
}

// ---- Arrangement: repeats written out ----

TEST(Arrangement, PlayingOrder)
{
    struct Case
    {
        std::string name;
        Bytes stream;
        std::vector<int> order;
    };
    // An end mark copies the measures from its start up to, but not including, its own measure, as
    // many times as its count says. Blocks are taken from the arrangement built so far: in the row
    // with a second end, 2 3 has already become 2 3 2 3 when measure 5 asks for the block again,
    // so 2 3 2 3 4 is copied. In the Ending row the song ends on measure 2, yet the end mark on
    // measure 3, just behind it, still plays.
    const Case cases[] = {
        {"no repeats", Next(4), Range(1, 5)},
        {"block of 3 twice more",
         Next(1) + RepeatStart() + Next(3) + RepeatEnd(2) + Next(1),
         {1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 5, 6}},
        {"a second end repeats the first one's copies",
         Next(1) + RepeatStart() + Next(2) + RepeatEnd(1) + Next(1) + RepeatEnd(1),
         {1, 2, 3, 2, 3, 4, 2, 3, 2, 3, 4, 5}},
        {"repeat end on the end-mark measure",
         Next(1) + RepeatStart() + Next(3) + RepeatEnd(1) + EndMark(),
         {1, 2, 3, 4, 2, 3, 4}},
        {"a measure with both marks: the copies, then the new start",
         Next(1) + RepeatStart() + Next(2) + RepeatEnd(1) + RepeatStart() + Next(2) + RepeatEnd(1),
         {1, 2, 3, 2, 3, 4, 5, 4, 5, 6}},
        {"end referring to a start on its own measure repeats nothing",
         Next(2) + RepeatStart() + RepeatEnd(2) + Next(1), Range(1, 4)},
        {"start on measure 1, end after the Ending rule shortened the song",
         RepeatStart() + Next(1) + SetSection(kEnding) + Next(1) + RepeatEnd(1) + Next(2),
         {1, 2, 1, 2}},
        {"end without a start", Next(2) + RepeatEnd(3), Range(1, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Measures = c.stream;
        // More tags than any of these songs has measures, so each measure is numbered; the surplus
        // is dropped.
        input.Chords = MeasureTags(12);
        const TArrangement arrangement = Arrange(input);
        EXPECT_EQ(PlayingOrder(arrangement), c.order);
        EXPECT_FALSE(arrangement.Cut);
    }
}

TEST(Arrangement, RepeatCountZeroInsertsNothing)
{
    SongInput input;
    input.Measures = Next(1) + RepeatStart() + Next(2) + RepeatEnd(1) + Next(1);
    input.Chords = MeasureTags(5);
    // Not const, because the repeat count is changed after reading and before the arrangement is
    // built.
    TSong song = ReadSong(input);
    // Confirms that the end mark lies on measure 4 before it is altered. Otherwise the test could
    // pass by editing a measure without a repeat.
    ASSERT_EQ(song.Repeats[4].StartMeasure, 2);
    song.Repeats[4].RepeatCount = 0;
    const TArrangement arrangement(song, input.Library);
    EXPECT_EQ(PlayingOrder(arrangement), Range(1, 5));
}

TEST(Arrangement, CutAt999Measures)
{
    struct Case
    {
        std::string name;
        Bytes stream;
        int count;
        bool cut;
        // Left empty in rows where the last tag is not checked.
        std::optional<int> lastTag; // playing order tag of the last measure
    };
    // For the nested rows: the inner repeat makes 101 times measure 1 plus measure 2, 102
    // measures. Played 9 times that is 918, and song measures 3 to 83 add 81, which gives 999
    // exactly. Played 11 times it would be 1122; the copies stop at 999, which is 81 measures into
    // the tenth playing and so still a copy of measure 1.
    const Case cases[] = {
        // Measures 1 and 2 play once more, then the song goes on to measure 997 or 998.
        {"repeats fill exactly 999",
         RepeatStart() + Next(2) + RepeatEnd(1) + Next(994),
         999,
         false,
         {}},
        {"the song's last measure does not fit",
         RepeatStart() + Next(2) + RepeatEnd(1) + Next(995),
         999,
         true,
         {}},
        // Measure 1 plays 101 times, then measures 1 to 2 (102 of them) 10 times more, before
        // song measure 3: the copies stop at 999 and measure 3 is dropped.
        {"nested expansion passing 999",
         RepeatStart() + Next(1) + RepeatEnd(100) + Next(1) + RepeatEnd(10) + EndMark(), 999, true,
         1},
        {"nested expansion that fits",
         RepeatStart() + Next(1) + RepeatEnd(100) + Next(1) + RepeatEnd(8) + Next(81) + EndMark(),
         999, false, 3},
        {"a repeat end on measure 1000 that plays nothing more",
         RepeatStart() + Next(999) + RepeatStart() + RepeatEnd(1) + EndMark(),
         999,
         false,
         {}},
        {"a repeat end on measure 1000",
         RepeatStart() + Next(999) + RepeatEnd(1) + EndMark(),
         999,
         true,
         {}},
        {"the song itself was cut", Next(1200), 999, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Measures = c.stream;
        // Just three measures are tagged. With no library, patterns count as one measure long, so
        // every later measure starts a playing and takes over the last chord met; that is why song
        // measure 83 shows tag 3.
        input.Chords = MeasureTags(3);
        const TArrangement arrangement = Arrange(input);
        EXPECT_EQ(arrangement.Count(), c.count);
        EXPECT_EQ(arrangement.Cut, c.cut);
        if (c.lastTag) {
            EXPECT_EQ(PlayingOrder(arrangement).back(), *c.lastTag);
        }
    }
}

// ---- Resolution ----

TEST(Resolve, IntroAndFillsLeadOn)
{
    struct Case
    {
        std::string name;
        int section;
        int next;
    };
    const Case cases[] = {
        {"Intro", kIntro, kNormal}, {"Fill1", kFill1, kVari}, {"Fill2", kFill2, kNormal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Start.Pattern = 4;
        input.Start.Section = U8(c.section);
        // The first pattern lasts two measures and the following one three. The different lengths
        // show in the positions and in PatternLast which of the two is in force.
        input.Library.Add(c.section, 4, 4, 4, 1).Add(c.next, 4, 4, 4, 2);
        input.Measures = Next(6);
        const TArrangement arrangement = Arrange(input);
        // The automatic change on measure 3 writes pattern and section into the header. When the
        // second pattern merely plays again, on measure 6, the position returns to 0 and the other
        // two fields stay unset.
        ExpectHeaders(arrangement, {{1, 4, c.section, 0},
                                    {2, 255, 255, 1},
                                    {3, 4, c.next, 0},
                                    {4, 255, 255, 1},
                                    {5, 255, 255, 2},
                                    {6, 255, 255, 0},
                                    {7, 255, 255, 1}});
        EXPECT_EQ(arrangement.PatternLast, 2);
    }
}

TEST(Resolve, PatternsPlayAgainWithoutMarks)
{
    struct Case
    {
        std::string name;
        int section;
        int last;
        std::vector<int> positions;
    };
    // The position runs from 0 to the pattern's last and then starts over. An Ending does so as
    // well when the song goes on past it.
    const Case cases[] = {
        {"Normal of 4 measures", kNormal, 3, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
        {"Vari of 1 measure", kVari, 0, {0, 0, 0}},
        {"Ending of 2 measures", kEnding, 1, {0, 1, 0, 1, 0}},
        {"User of 3 measures", kUser, 2, {0, 1, 2, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Start.Pattern = 2;
        input.Start.Section = U8(c.section);
        input.Library.Add(c.section, 2, 4, 4, c.last);
        // The end mark keeps the Ending rule out of the song's length.
        input.Measures = Next(static_cast<int>(c.positions.size())) + EndMark();
        const TArrangement arrangement = Arrange(input);
        ASSERT_EQ(arrangement.Count(), static_cast<int>(c.positions.size()));
        for (int i = 1; i <= arrangement.Count(); ++i) {
            SCOPED_TRACE(i);
            const TMeasureHeader& h = arrangement.Measure(i).Header;
            EXPECT_EQ(h.Position, c.positions[static_cast<std::size_t>(i - 1)]);
            // Playing again is not a new start: pattern and section appear on measure 1 alone.
            EXPECT_EQ(h.Pattern, i == 1 ? 2 : 255);
            EXPECT_EQ(h.Section, i == 1 ? c.section : 255);
        }
    }
}

TEST(Resolve, PatternStarts)
{
    struct Case
    {
        std::string name;
        Bytes stream;
        std::vector<HeaderCheck> headers;
    };
    // The song leaves the field a mark does not name at 255; here it must have been filled from
    // what is in force. Fill2 lasts two measures, so in the last row Normal starts by itself on
    // measure 3, and the section mark on measure 4 breaks into it and begins at position 0.
    const Case cases[] = {
        {"only a section: the pattern in force", Next(1) + SetSection(kVari), {{2, 3, kVari, 0}}},
        {"only a pattern: the section in force", Next(1) + SetPattern(7), {{2, 7, kFill2, 0}}},
        {"a section after an automatic change",
         Next(3) + SetSection(kVari),
         {{3, 3, kNormal, 0}, {4, 3, kVari, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Start.Pattern = 3;
        input.Start.Section = kFill2;
        input.Library.Add(kFill2, 3, 4, 4, 1).Add(kNormal, 3, 4, 4, 5);
        input.Measures = c.stream;
        const TArrangement arrangement = Arrange(input);
        ExpectHeaders(arrangement, c.headers);
    }
}

TEST(Resolve, TimeSignatureOfPatternStarts)
{
    SongInput input;
    input.Start.Pattern = 4;
    input.Start.Section = kIntro;
    input.Library.Add(kIntro, 4, 3, 4, 1).Add(kNormal, 1, 6, 8, 0);
    // Measure 3 starts Normal 1 with a 3/8 of its own; Intro 4 ends on measure 2, and Normal
    // lacks pattern 4.
    input.Measures =
        Next(2) + SetPattern(1) + SetSection(kNormal) + SetTimeSignature(0x12) + Next(1);
    const TArrangement arrangement = Arrange(input);
    ASSERT_EQ(arrangement.Count(), 4);
    struct Expect
    {
        int numerator, denominator, beats, eighths;
    };
    // Beats and Eighths are settled when the song is read; working out the pattern starts touches
    // Numerator and Denominator alone. The two pairs may therefore differ, as in row 2 with 4/4
    // and 3 beats.
    const Expect expected[] = {
        {3, 4, 3, 6}, // Intro 4
        {4, 4, 3, 6}, // the Intro ends, Normal 4 is absent: 4/4, its beats stay
        {6, 8, 2, 3}, // the library's 6/8 over the stream's 3/8; its beats stay
        {3, 4, 3, 6}, // unmarked: as the song left it
    };
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const TMeasureHeader& h = arrangement.Measure(i).Header;
        const Expect& e = expected[i - 1];
        EXPECT_EQ(h.Numerator, e.numerator);
        EXPECT_EQ(h.Denominator, e.denominator);
        EXPECT_EQ(h.Beats, e.beats);
        EXPECT_EQ(h.Eighths, e.eighths);
    }

    // An absent Normal pattern is taken as one measure long.
    SongInput intro;
    intro.Start.Pattern = 4;
    intro.Start.Section = kIntro;
    intro.Library.Add(kIntro, 4, 4, 4, 1);
    intro.Measures = Next(4) + EndMark();
    // The arrangement is a temporary that lives until the end of this statement, long enough for
    // the checks that refer to it.
    ExpectHeaders(Arrange(intro),
                  {{1, 4, kIntro, 0}, {2, 255, 255, 1}, {3, 4, kNormal, 0}, {4, 255, 255, 0}});
}

TEST(Resolve, StartWithoutPatternOrSection)
{
    SongInput input;
    // 255 means that neither pattern nor section is known. Nothing can be looked up, so each
    // measure counts as a pattern of one measure at position 0, and the pattern mark on measure 3
    // still leaves the section unset.
    input.Start.Pattern = 255;
    input.Start.Section = 255;
    input.Measures = Next(2) + SetPattern(6);
    const TArrangement arrangement = Arrange(input);
    ExpectHeaders(arrangement, {{1, 255, 255, 0}, {2, 255, 255, 0}, {3, 6, 255, 0}});
    // With no pattern to ask, the time signature falls back to 4/4.
    EXPECT_EQ(arrangement.Measure(1).Header.Numerator, 4);
}

TEST(Resolve, EmptyArrangement)
{
    SongInput input;
    // An end mark on measure 1 leaves no measures at all. The chord, the tempo change and the
    // starting tempo then have no slot to go to and must be dropped without touching measure 1.
    input.Measures = EndMark();
    input.Chords = Chord(1, 0);
    input.Tempos = TempoChange(0, 0x90, 1);
    const TArrangement arrangement = Arrange(input);
    EXPECT_EQ(arrangement.Count(), 0);
    EXPECT_FALSE(arrangement.Cut);
}

// Tempo of every beat of the first measures, 255 where no tempo event lies.
std::vector<int> BeatTempos(const TMeasureList& list, int measures)
{
    std::vector<int> tempos;
    for (int i = 1; i <= measures; ++i) {
        const TMeasure& m = list.Measure(i);
        // Beats past the eighth have no slot, so a long measure contributes 8 entries and not its
        // full number of beats. The caller must not ask for more measures than the list has.
        for (int b = 1; b <= std::min(m.Header.Beats, kSlotsPerMeasure / 2); ++b)
            tempos.push_back(m.TempoSlot(2 * b - 1).Tempo);
    }
    return tempos;
}

TEST(Resolve, TempoRamps)
{
    constexpr int kNone = 255;
    struct Case
    {
        std::string name;
        int initial;
        int timeSignature; // of the starting pattern, as numerator and denominator * 10
        Bytes stream;
        std::vector<int> tempos; // beats of measures 1 and 2
    };
    // A ramp of n more beats takes n + 1 steps, the first on the beat of the change itself. +10
    // over 3 adds 2.5 a beat: 122.5, 125, 127.5 and 130, halves rounded up. Every ramp sets out
    // from the initial tempo, not from the one reached: a change to -20 over 1 during a ramp gives
    // 120 - 10 = 110 and then 100, although the tempo stood at 125. Values are held between 1 and
    // 254, as 255 marks a beat without a tempo event.
    const Case cases[] = {
        {"+10 over 3 more beats",
         120,
         44,
         TempoChange(1, 10, 3),
         {123, 125, 128, 130, kNone, kNone, kNone, kNone}},
        {"-10 over 1 more beat",
         120,
         44,
         TempoChange(0, 118, 1),
         {115, 110, kNone, kNone, kNone, kNone, kNone, kNone}},
        {"at once",
         120,
         44,
         TempoChange(1, 10, 0),
         {130, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
        {"no change: the initial tempo stays on beat 1",
         120,
         44,
         Bytes{},
         {120, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
        {"across a 3/4 bar line",
         120,
         34,
         Beats(1) + TempoChange(1, 8, 3),
         {120, 122, 124, 126, 128, kNone}},
        {"a change during a ramp replaces it",
         120,
         44,
         TempoChange(1, 10, 3) + Beats(2) + TempoChange(0, 108, 1),
         {123, 125, 110, 100, kNone, kNone, kNone, kNone}},
        {"measured from the initial tempo",
         100,
         44,
         TempoChange(1, 40, 0) + Beats(1) + TempoChange(1, 20, 0),
         {140, 120, kNone, kNone, kNone, kNone, kNone, kNone}},
        {"held below 255",
         250,
         44,
         TempoChange(1, 20, 1),
         {254, 254, kNone, kNone, kNone, kNone, kNone, kNone}},
        {"held above 0",
         5,
         44,
         TempoChange(0, 108, 1),
         {1, 1, kNone, kNone, kNone, kNone, kNone, kNone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Start.Tempo = U8(c.initial);
        input.Library.Add(kNormal, 0, c.timeSignature / 10, c.timeSignature % 10, 0);
        input.Measures = Next(1);
        input.Tempos = c.stream;
        const TArrangement arrangement = Arrange(input);
        EXPECT_EQ(BeatTempos(arrangement, 2), c.tempos);
    }
}

TEST(Resolve, RampSkipsBeatsWithoutSlots)
{
    SongInput input;
    // 16/2 (32 beats, 8 with slots), then 4/4.
    input.Measures = SetTimeSignature(0x7E) + Next(1) + SetTimeSignature(0x1C);
    // The change lies on beat 8, the last with a slot, and +12 over 2 more beats is 4 a beat.
    // Beats 9 to 32 do not use up the ramp: 124 on beat 8 is followed by 128 and 132 on the first
    // two beats of measure 2.
    input.Tempos = Beats(7) + TempoChange(1, 12, 2);
    const TArrangement arrangement = Arrange(input);
    // Eight entries for measure 1, then four for measure 2.
    const std::vector<int> expected = {120, 255, 255, 255, 255, 255, 255, 124, 128, 132, 255, 255};
    EXPECT_EQ(BeatTempos(arrangement, 2), expected);
}

TEST(Resolve, RepeatCopyOfMeasureOne)
{
    struct Case
    {
        std::string name;
        Bytes tempos;
        int slot1; // slot 1 of the copy of song measure 1
    };
    // The playing order is 1 2 1 2, so the copy is arrangement measure 3. In the second row the
    // change falls on beat 3 of measure 2 and adds 10 / 5 = 2 a beat: 122 and 124 finish the
    // block, and 126 lands on the copy's beat 1, replacing the 120 copied there. Ramps must
    // therefore be worked out after the repeats are written out.
    const Case cases[] = {
        {"keeps the initial tempo", Bytes{}, 120},
        {"takes the value of a ramp running over the block's end", Beats(6) + TempoChange(1, 10, 4),
         126},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        input.Measures = RepeatStart() + Next(2) + RepeatEnd(1) + EndMark();
        input.Tempos = c.tempos;
        const TArrangement arrangement = Arrange(input);
        ASSERT_EQ(arrangement.Count(), 4);
        EXPECT_EQ(arrangement.Measure(3).TempoSlot(1).Tempo, c.slot1);
    }
}

TEST(Resolve, ChordAnticipation)
{
    struct Filled
    {
        int measure, slot;
        int anticipate;
    };
    struct Case
    {
        std::string name;
        int startNumerator; // of the starting pattern, over 4
        Bytes chords;
        std::vector<Filled> filled; // every slot that holds the chord afterwards
    };
    // The copy sounds the chord; it is not itself anticipated.
    const Case cases[] = {
        {"beat 3 into slot 4", 4, Beats(2) + Chord(5, 0x43), {{1, 4, 255}, {1, 5, 1}}},
        {"beat 1 into slot 8 of a 4/4 measure",
         4,
         Beats(4) + Chord(5, 0x43),
         {{1, 8, 255}, {2, 1, 1}}},
        {"beat 1 into slot 6 of a 3/4 measure",
         3,
         Beats(3) + Chord(5, 0x43),
         {{1, 6, 255}, {2, 1, 1}}},
        {"beat 1 into slot 16, the last, of an 8/4 measure",
         8,
         Beats(8) + Chord(5, 0x43),
         {{1, 16, 255}, {2, 1, 1}}},
        // 18 eighths: the last has no slot to hold the copy.
        {"beat 1 after a 9/4 measure: nowhere", 9, Beats(9) + Chord(5, 0x43), {{2, 1, 1}}},
        {"beat 1 of measure 1: nowhere", 4, Chord(5, 0x43), {{1, 1, 1}}},
        {"no anticipation, no copy", 4, Beats(2) + Chord(5, 0x03), {{1, 5, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongInput input;
        // Two measures of one playing: measure 2 is no pattern start.
        input.Library.Add(kNormal, 0, c.startNumerator, 4, 1);
        input.Measures = Next(2) + EndMark();
        input.Chords = c.chords;
        const TArrangement arrangement = Arrange(input);
        std::vector<std::array<int, 3>> filled;
        for (int i = 1; i <= arrangement.Count(); ++i)
            for (int s = 1; s <= kSlotsPerMeasure; ++s) {
                const TChordSlot& slot = arrangement.Measure(i).Chord(s);
                if (slot.Root == 255)
                    continue;
                // The stream holds a single chord, so any filled slot must carry that root and
                // type; a copy differs in its anticipation alone.
                EXPECT_EQ(slot.Root, 5);
                EXPECT_EQ(slot.ChordType, 3);
                filled.push_back({i, s, slot.Anticipate});
            }
        std::vector<std::array<int, 3>> expected;
        for (const auto& f : c.filled)
            expected.push_back({f.measure, f.slot, f.anticipate});
        EXPECT_EQ(filled, expected);
    }
}

TEST(Resolve, CarriedChord)
{
    SongInput input;
    // Normal 0 plays two measures: measures 1 and 3 start a playing. Measure 4 starts Normal 1,
    // one measure long, with a chord of its own; measure 5 plays it again.
    input.Library.Add(kNormal, 0, 4, 4, 1).Add(kNormal, 1, 4, 4, 0);
    input.Measures = Next(3) + SetPattern(1) + Next(2) + EndMark();
    // The first two chords lie on beats 2 and 3 of measure 1. Ten beats on from there make 12 in
    // all, which is beat 1 of measure 4, so measures 2 and 3 have no chord of their own.
    input.Chords =
        Beats(1) + Chord(2, 5) + Beats(1) + Chord(3, 6) + OnBass(9) + Beats(10) + Chord(7, 1);
    const TArrangement arrangement = Arrange(input);
    ASSERT_EQ(arrangement.Count(), 5);
    struct Expect
    {
        int root, chordType, onBass;
    };
    // A measure that starts a playing and has nothing on beat 1 takes the chord last met. The bass
    // belongs to it: measure 3 gets bass 9 along with the chord, and measure 5 gets none, because
    // the chord of measure 4 came without one.
    const Expect slot1[] = {
        {255, 255, 255}, // a pattern start before the first chord stays empty
        {255, 255, 255}, // not a pattern start
        {3, 6, 9},       // the pattern plays again: the last chord met
        {7, 1, 255},     // its own chord
        {7, 1, 255},     // carried on from measure 4
    };
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const TChordSlot& slot = arrangement.Measure(i).Chord(1);
        EXPECT_EQ(slot.Root, slot1[i - 1].root);
        EXPECT_EQ(slot.ChordType, slot1[i - 1].chordType);
        EXPECT_EQ(slot.OnBass, slot1[i - 1].onBass);
        // A chord carried on simply sounds from beat 1, so it must not be marked as anticipated.
        EXPECT_EQ(slot.Anticipate, 255);
    }
}

} // namespace
} // namespace torvin
