/*
 * Tests the road from played notes to a written lead sheet. Raw notes in ticks, 96 to the quarter,
 * are snapped to a grid, split into voices, rests and ties, and written as MusicXML, which can
 * then be packed into a zip container. The early tests check each stage by itself on small
 * hand-made sheets; later ones build a sheet from track and arrangement data, and the last ones
 * run whole conversions on a copy of the demo song. Most tests are tables of cases run in a loop,
 * with SCOPED_TRACE naming the case that failed. The stages share the LeadSheet structure, whose
 * measures carry absolute start ticks that the tests have to keep consistent themselves.
 */
#include "backing/song_plan.h"
#include "convert/convert.h"
#include "dump/info_block.h"
#include "io/console.h"
#include "io/files.h"
#include "midi/track.h"
#include "notation/chord_kind.h"
#include "notation/lead_sheet.h"
#include "notation/lead_sheet_builder.h"
#include "notation/musicxml_writer.h"
#include "notation/mxl_container.h"
#include "notation/notation.h"
#include "notation/spelling.h"
#include "notation/zip_archive.h"
#include "song/arrangement.h"
#include "support/fixtures.h"
#include "support/song_streams.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
#ifdef TORVIN_HAVE_LIBZIP
#include <zip.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using test::TempDir;
using namespace test::streams;

// Sets nothing but the start ticks, so the meter is the one a default measure has, which the tests
// count on being 4/4. FourFour(2) gives starts at 0 and 384. A test that changes a meter
// afterwards does so in the last measure, because later start ticks would not be moved to match.
std::vector<LeadSheetMeasure> FourFour(int count)
{
    std::vector<LeadSheetMeasure> measures(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        measures[static_cast<std::size_t>(i)].StartTick = 384 * i;
    return measures;
}

// ---- Quantizer ----

struct Span
{
    // Ticks of a half-open range: a note that ends at 48 and the next one that starts at 48 touch
    // without overlapping.
    int Start, End;
    bool operator==(const Span&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stand
// in the same namespace as Span. The same goes for the operator for Item below.
std::ostream& operator<<(std::ostream& os, const Span& s)
{
    return os << "[" << s.Start << "," << s.End << ")";
}

TEST(Quantizer, GridPerBeat)
{
    struct Case
    {
        std::string name;
        // Key and velocity are left out: these cases turn on time alone.
        std::vector<LeadSheetNote> notes; // start, duration
        std::vector<Span> expected;
        std::vector<bool> triplet; // beats 1 to 4 of measure 1
    };
    // The grids are 24 ticks for 16ths and 32 for eighth triplets. In the swung case the second
    // onset, 66, is 2 from 64 but 6 from 72, so beat 1 is a triplet beat. An onset at 28 is 4 from
    // both 24 and 32, and the tie goes to 24. The ends 84 and 180 lie halfway between two 16ths,
    // and the later one is expected. The note {40, 2} has both its ends nearest to 48, so its end
    // is moved to 72 to keep it from vanishing.
    const Case cases[] = {
        {"straight eighths played a little late",
         {{5, 40}, {53, 40}, {101, 40}, {149, 40}},
         {{0, 48}, {48, 96}, {96, 144}, {144, 192}},
         {false, false, false, false}},
        {"swung eighths: long-short in each beat",
         {{2, 58}, {66, 26}, {98, 58}, {162, 28}},
         {{0, 64}, {64, 96}, {96, 160}, {160, 192}},
         {true, true, false, false}},
        {"eighth triplets played a little unevenly",
         {{0, 30}, {33, 30}, {63, 30}, {96, 96}},
         {{0, 32}, {32, 64}, {64, 96}, {96, 192}},
         {true, false, false, false}},
        {"an onset halfway between the grids goes to the 16th grid",
         {{28, 68}},
         {{24, 96}},
         {false, false, false, false}},
        {"a quarter played a little short keeps its value",
         {{0, 84}, {96, 84}},
         {{0, 96}, {96, 192}},
         {false, false, false, false}},
        {"a note too short for the grid keeps one 16th",
         {{40, 2}},
         {{48, 72}},
         {false, false, false, false}},
        {"a note across the bar line ends on the next measure's grid",
         {{290, 190}},
         {{288, 480}},
         {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two measures, so that the note across the bar line has a second grid to end on: 290 +
        // 190 = 480, which is beat 2 of measure 2.
        const Quantized q = QuantizeNotes(c.notes, FourFour(2));
        std::vector<Span> got;
        for (const QuantizedNote& n : q.Notes)
            got.push_back({n.Start, n.End});
        EXPECT_EQ(got, c.expected);
        // Two measures of four beats. This is an ASSERT because the loop below indexes the vector
        // and must not run past a shorter one.
        ASSERT_EQ(q.Beats.size(), 8u);
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_EQ(q.Beats[b].Triplet, c.triplet[b]) << "beat " << b + 1;
    }
}

TEST(Quantizer, ShortLastBeatKeepsTheSixteenthGrid)
{
    // 5/8: beats of 96, 96 and 48 ticks; triplets cannot fill the last one.
    LeadSheetMeasure measure;
    measure.Numerator = 5;
    measure.Denominator = 8;
    // The second onset lies 16 ticks into the short beat. On the 16th grid that is nearer to 24
    // than to 0, so it moves to 192 + 24 = 216, and its end, 240, is already the end of the
    // measure.
    const std::vector<LeadSheetNote> notes = {{192, 16}, {208, 32}};
    const Quantized q = QuantizeNotes(notes, std::vector<LeadSheetMeasure>{measure});
    ASSERT_EQ(q.Beats.size(), 3u);
    // The measure has 5 * 48 = 240 ticks; two full beats take 192 and leave 48.
    EXPECT_EQ(q.Beats[2].Length, 48);
    EXPECT_FALSE(q.Beats[2].Triplet);
    EXPECT_EQ(q.Notes[1].Start, 216);
    EXPECT_EQ(q.Notes[1].End, 240);
}

// ---- Notation ----

struct Item
{
    // Start counts from the beginning of the measure and not of the song: a note tied over the bar
    // line goes on at 0 in the next measure.
    int Start, Duration;
    // Empty for a rest, several keys for a chord. Equality compares the order too, so the expected
    // keys are written from low to high.
    std::vector<int> Keys;
    std::string Type;
    int Dots;
    // TieFrom is a tie from the item before, TieTo one to the item after. Notated fills the fields
    // by position, so their order here matters.
    bool TieFrom, TieTo, Triplet;
    bool operator==(const Item&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Item& i)
{
    os << "{" << i.Start << "+" << i.Duration << " keys";
    for (const int k : i.Keys)
        os << " " << k;
    return os << " " << i.Type << " dots " << i.Dots << (i.TieFrom ? " tie-from" : "")
              << (i.TieTo ? " tie-to" : "") << (i.Triplet ? " triplet" : "") << "}";
}

// Gives the notation as measures, then voices, then items, in plain values that the matchers can
// compare and print. Tuplet brackets and the measure-rest flag are not carried over; tests that
// need them call NotatePart directly.
std::vector<std::vector<std::vector<Item>>> Notated(const std::vector<LeadSheetNote>& notes,
                                                    int measures)
{
    std::vector<std::vector<std::vector<Item>>> out;
    // Looping over the temporary result is sound, since a range-based for keeps it alive to the
    // end of the loop. The keys and the type name are copied into the items, so nothing returned
    // refers back to it.
    for (const NotatedMeasure& m : NotatePart(notes, FourFour(measures))) {
        std::vector<std::vector<Item>> voices;
        for (const auto& voice : m.Voices) {
            std::vector<Item> items;
            for (const NotatedItem& i : voice.Items)
                items.push_back(
                    {i.Start, i.Duration, std::vector<int>(i.Keys.begin(), i.Keys.end()),
                     std::string(i.Type), i.Dots, i.TieFromPrevious, i.TieToNext, i.Triplet});
            voices.push_back(items);
        }
        out.push_back(voices);
    }
    return out;
}

TEST(Notation, NoteAcrossTheBarLineIsTied)
{
    // The note runs from 288 to 480 and is cut at 384 into two quarters of 96 ticks, joined by a
    // tie.
    const auto m = Notated({{288, 192, 67, 100}}, 2);
    ASSERT_EQ(m.size(), 2u);
    // Rests beat by beat, a half measure of them as one.
    EXPECT_THAT(m[0], ::testing::ElementsAre(::testing::ElementsAre(
                          Item{0, 192, {}, "half", 0, false, false, false},
                          Item{192, 96, {}, "quarter", 0, false, false, false},
                          Item{288, 96, {67}, "quarter", 0, false, true, false})));
    EXPECT_THAT(m[1], ::testing::ElementsAre(::testing::ElementsAre(
                          Item{0, 96, {67}, "quarter", 0, true, false, false},
                          Item{96, 96, {}, "quarter", 0, false, false, false},
                          Item{192, 192, {}, "half", 0, false, false, false})));
}

TEST(Notation, ChordWithOneShortNoteTakesASecondVoice)
{
    // The short note on top is the first voice: voices go from the highest line down.
    const auto m = Notated({{0, 190, 60, 100}, {2, 188, 64, 100}, {0, 92, 67, 100}}, 1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_THAT(m[0],
                ::testing::ElementsAre(
                    ::testing::ElementsAre(Item{0, 96, {67}, "quarter", 0, false, false, false},
                                           Item{96, 96, {}, "quarter", 0, false, false, false},
                                           Item{192, 192, {}, "half", 0, false, false, false}),
                    ::testing::ElementsAre(Item{0, 192, {60, 64}, "half", 0, false, false, false},
                                           Item{192, 192, {}, "half", 0, false, false, false})));
}

TEST(Notation, SwungEighthsAreTripletsWithBrackets)
{
    // Both onsets fall on the triplet grid, at 0 and 64. A triplet value is two thirds of the
    // plain one: a quarter is 64 ticks instead of 96 and an eighth 32 instead of 48, which is why
    // the type names stay "quarter" and "eighth".
    const std::vector<LeadSheetNote> notes = {{2, 58, 60, 100}, {66, 26, 62, 100}};
    const auto m = Notated(notes, 1);
    EXPECT_THAT(m[0], ::testing::ElementsAre(::testing::ElementsAre(
                          Item{0, 64, {60}, "quarter", 0, false, false, true},
                          Item{64, 32, {62}, "eighth", 0, false, false, true},
                          Item{96, 96, {}, "quarter", 0, false, false, false},
                          Item{192, 192, {}, "half", 0, false, false, false})));
    // Called again without Notated, whose items have no tuplet mark. The bracket opens on the
    // first item of the beat and closes on the last; the plain rest after it has none.
    const auto items = NotatePart(notes, FourFour(1))[0].Voices[0].Items;
    EXPECT_EQ(items[0].Tuplet, TupletMark::Start);
    EXPECT_EQ(items[1].Tuplet, TupletMark::Stop);
    EXPECT_EQ(items[2].Tuplet, TupletMark::None);
}

TEST(Notation, ValuesWithoutASingleWrittenValueAreTied)
{
    // Five 16ths up to the next note: a quarter tied to a 16th; and an empty measure is one
    // measure rest.
    const auto m = Notated({{0, 110, 72, 100}, {120, 20, 74, 100}}, 2);
    // The rests after it go by the halves of beat 2, then as the measure's second half.
    EXPECT_THAT(m[0], ::testing::ElementsAre(::testing::ElementsAre(
                          Item{0, 96, {72}, "quarter", 0, false, true, false},
                          Item{96, 24, {72}, "16th", 0, true, false, false},
                          Item{120, 24, {74}, "16th", 0, false, false, false},
                          Item{144, 48, {}, "eighth", 0, false, false, false},
                          Item{192, 192, {}, "half", 0, false, false, false})));
    // The same five 16ths, looked at in measure 2, where nothing sounds. The measure-rest flag is
    // not part of Item, hence the direct call.
    const auto rest = NotatePart(std::vector<LeadSheetNote>{{0, 120, 72, 100}}, FourFour(2))[1];
    ASSERT_EQ(rest.Voices.size(), 1u);
    ASSERT_EQ(rest.Voices[0].Items.size(), 1u);
    EXPECT_TRUE(rest.Voices[0].Items[0].MeasureRest);
    EXPECT_EQ(rest.Voices[0].Items[0].Duration, 384);
}

TEST(Notation, RestsOfTheFirstVoiceBreakAtChordSymbols)
{
    // Chords at beats 1 and 3 of an empty measure, and at beat 2 after a short note.
    const std::vector<int> breaks = {0, 192, 480};
    const auto m = NotatePart(std::vector<LeadSheetNote>{{384, 20, 60, 100}}, FourFour(2), breaks);
    std::vector<std::pair<int, int>> first, second;
    // Measure 1 is silent, but the break at 192 splits it into two half rests. Neither may be
    // marked as a measure rest, since that would be one rest for the whole measure with no place
    // for the second chord symbol to stand.
    for (const NotatedItem& i : m[0].Voices[0].Items) {
        EXPECT_FALSE(i.MeasureRest);
        first.emplace_back(i.Start, i.Duration);
    }
    // The note of 20 ticks becomes a 16th, and the rests then go up by 16th, eighth and quarter to
    // the middle of the measure. The break at 96 falls where the eighth rest ends.
    for (const NotatedItem& i : m[1].Voices[0].Items)
        second.emplace_back(i.Start, i.Duration);
    EXPECT_THAT(first, ::testing::ElementsAre(std::pair{0, 192}, std::pair{192, 192}));
    EXPECT_THAT(second,
                ::testing::ElementsAre(std::pair{0, 24}, std::pair{24, 24}, std::pair{48, 48},
                                       std::pair{96, 96}, std::pair{192, 192}));
}

// ---- Chord kinds ----

// The tones a MusicXML chord symbol stands for, from its kind and degrees: the reading a
// notation program gives it.
std::set<int> TonesOfSymbol(const ChordKind& kind)
{
    // Semitones above the root, folded into one octave, so a ninth stands as 2. This table is
    // written independently of the one under test, so that a wrong kind name there shows up as
    // wrong tones.
    static const std::map<std::string, std::set<int>> kKinds = {
        {"major", {0, 4, 7}},
        {"minor", {0, 3, 7}},
        {"augmented", {0, 4, 8}},
        {"diminished", {0, 3, 6}},
        {"dominant", {0, 4, 7, 10}},
        {"major-seventh", {0, 4, 7, 11}},
        {"minor-seventh", {0, 3, 7, 10}},
        {"augmented-seventh", {0, 4, 8, 10}},
        {"major-minor", {0, 3, 7, 11}},
        {"major-sixth", {0, 4, 7, 9}},
        {"minor-sixth", {0, 3, 7, 9}},
        {"dominant-ninth", {0, 4, 7, 10, 2}},
        {"major-ninth", {0, 4, 7, 11, 2}},
        {"minor-ninth", {0, 3, 7, 10, 2}},
        {"suspended-fourth", {0, 5, 7}},
        {"none", {}},
    };
    // Degrees count from the dominant chord.
    static const std::map<int, int> kDegree = {{1, 0}, {3, 4},  {5, 7}, {7, 10},
                                               {9, 2}, {11, 5}, {13, 9}};
    // An unknown kind is reported but does not stop the function: it goes on with no tones, so the
    // caller's comparison can still show the difference.
    const auto found = kKinds.find(std::string(kind.Kind));
    EXPECT_NE(found, kKinds.end()) << kind.Kind;
    std::set<int> tones = found == kKinds.end() ? std::set<int>{} : found->second;
    for (const ChordDegree& d : kind.DegreeList()) {
        // at() throws for a degree that is not in the map, which GoogleTest reports as a failure
        // of the test.
        const int base = kDegree.at(d.Value);
        // An added degree leaves the chord's own tones alone. A ninth with alter -1 on a dominant
        // chord adds 2 - 1 = 1, the tones of 7b9. The 12 keeps the sum from going negative before
        // the remainder is taken.
        if (d.Type == "add") {
            tones.insert((base + d.Alter + 12) % 12);
        } else if (d.Type == "alter") {
            // An altered degree replaces its plain tone. A fifth with alter -1 on a major seventh
            // takes out 7 and puts in 6, giving {0, 4, 6, 11}.
            tones.erase(base);
            tones.insert((base + d.Alter + 12) % 12);
        } else {
            // What is neither "add" nor "alter" counts as a removal.
            tones.erase(base);
        }
    }
    return tones;
}

TEST(ChordKinds, EveryChordTypeIsItsChord)
{
    struct Case
    {
        std::string symbol;
        std::set<int> tones; // the chord the symbol names, in semitones above the root
    };
    // The position in this list is the chord type byte, so the order must not change: "M7" is 0,
    // "M" is 1, "m7" is 8 and "7" is 13. Other tests here use these numbers directly. The compiler
    // rejects more rows than kChordTypes, but missing rows would silently be empty.
    const Case cases[kChordTypes] = {
        {"M7", {0, 4, 7, 11}},
        {"M", {0, 4, 7}},
        {"6", {0, 4, 7, 9}},
        {"m7(11)", {0, 3, 7, 10, 5}},
        {"M9", {0, 4, 7, 11, 2}},
        {"add9", {0, 4, 7, 2}},
        {"m", {0, 3, 7}},
        {"m6", {0, 3, 7, 9}},
        {"m7", {0, 3, 7, 10}},
        {"M7b5", {0, 4, 6, 11}},
        {"mM7", {0, 3, 7, 11}},
        {"m9", {0, 3, 7, 10, 2}},
        {"m add9", {0, 3, 7, 2}},
        {"7", {0, 4, 7, 10}},
        {"7#5", {0, 4, 8, 10}},
        {"7b9", {0, 4, 7, 10, 1}},
        {"9", {0, 4, 7, 10, 2}},
        {"7#9", {0, 4, 7, 10, 3}},
        {"7#11", {0, 4, 7, 10, 6}},
        {"7(b13)", {0, 4, 7, 10, 8}},
        {"7(13)", {0, 4, 7, 10, 9}},
        {"7sus4", {0, 5, 7, 10}},
        {"sus4", {0, 5, 7}},
        {"dim", {0, 3, 6}},
        {"aug", {0, 4, 8}},
        {"---", {}},
    };
    // Must hold before the loop, which takes the two tables to match row by row.
    ASSERT_EQ(ChordKindTable().size(), static_cast<std::size_t>(kChordTypes));
    for (int type = 0; type < kChordTypes; ++type) {
        const Case& c = cases[type];
        const ChordKind& kind = ChordKindOf(static_cast<std::uint8_t>(type));
        SCOPED_TRACE("type " + std::to_string(type) + " " + c.symbol);
        EXPECT_EQ(kind.Symbol, c.symbol);
        // The tones are checked by two routes: here as a reader of the MusicXML kind and degrees
        // would work them out, and below as the table's own tone list states them. An error in one
        // of them cannot hide behind the other.
        EXPECT_EQ(TonesOfSymbol(kind), c.tones);
        EXPECT_EQ(std::set<int>(kind.ToneList().begin(), kind.ToneList().end()), c.tones);
    }
}

TEST(ChordKinds, TypesPastTheTableAreNoChord)
{
    // Runs on from the first value past the table to 63, with the largest byte checked separately
    // below.
    for (int type = kChordTypes; type < 64; ++type)
        EXPECT_EQ(ChordKindOf(static_cast<std::uint8_t>(type)).Kind, "none") << type;
    EXPECT_EQ(ChordKindOf(255).Kind, "none");
}

// ---- Key and spelling ----

PitchClassWeights Scale(std::initializer_list<int> pitchClasses)
{
    // The braces zero the weights; without them the sums below would start from indeterminate
    // values.
    PitchClassWeights w{};
    // The first pitch class is the tonic and weighs 3 against 1 for the others. Without that, C
    // major and A minor, which share their seven notes, would have the same weights.
    for (const int pc : pitchClasses)
        w[static_cast<std::size_t>(pc)] += pc == pitchClasses.begin()[0] ? 3 : 1;
    return w;
}

TEST(Key, KrumhanslSchmucklerEstimate)
{
    struct Case
    {
        std::string name;
        PitchClassWeights weights;
        int fifths;
        bool minor;
    };
    // Fifths counts sharps as positive and flats as negative. Pitch classes alone cannot tell F
    // sharp major (6) from G flat major (-6), or D flat major (-5) from C sharp major (7), so
    // these rows fix which name is chosen. In the last three rows several keys fit equally well,
    // and they hold the order in which ties are settled.
    const Case cases[] = {
        {"C major", Scale({0, 2, 4, 5, 7, 9, 11}), 0, false},
        {"D major", Scale({2, 4, 6, 7, 9, 11, 1}), 2, false},
        {"E flat major", Scale({3, 5, 7, 8, 10, 0, 2}), -3, false},
        {"A harmonic minor", Scale({9, 11, 0, 2, 4, 5, 8}), 0, true},
        {"F sharp major rather than G flat", Scale({6, 8, 10, 11, 1, 3, 5}), 6, false},
        {"D flat major rather than C sharp", Scale({1, 3, 5, 6, 8, 10, 0}), -5, false},
        {"nothing at all: C major", PitchClassWeights{}, 0, false},
        // Weights a transposition maps onto themselves tie keys: the first wins, majors from C
        // up, then minors.
        {"C and F sharp alike: C major, not F sharp",
         PitchClassWeights{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0, false},
        {"the whole-tone scale: C major, not B flat",
         PitchClassWeights{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, 0, false},
        {"C, E and G sharp alike: C major, not A flat",
         PitchClassWeights{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Key key = EstimateKey(c.weights);
        EXPECT_EQ(key.Fifths, c.fifths);
        EXPECT_EQ(key.Minor, c.minor);
    }
}

// A melody note counts for its duration, a chord's tones for half the time the chord is in
// force; the backing's parts do not count. Under a C major scale of two measures an A major
// chord held for a measure leaves A minor, held for a measure and a quarter it makes A major.
TEST(Key, MelodyNotesByTheirDurationChordsByHalfTheirTime)
{
    struct Case
    {
        std::string name;
        int chordTicks;  // the A major chord's, from the end of the scale; 0: none
        int longFSharp;  // a melody F sharp's duration after the scale; 0: none
        bool bassFSharp; // a bass part holding F sharp over the whole song
        int fifths;
        bool minor;
    };
    const Case cases[] = {
        {"the scale alone", 0, 0, false, 0, false},
        {"A major for a measure", 384, 0, false, 0, true},
        {"A major for a measure and a quarter", 480, 0, false, 3, false},
        {"one long F sharp: F sharp minor", 0, 1536, false, 3, true},
        {"F sharp in the bass", 0, 0, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeadSheet sheet;
        LeadSheetPart melody;
        int tick = 0;
        // Eight quarters fill exactly two measures, so tick is 768 after the loop. C counts twice,
        // at 60 and 72, which tips the bare scale towards C major.
        for (const int key : {60, 62, 64, 65, 67, 69, 71, 72}) {
            melody.Notes.push_back({tick, 96, static_cast<std::uint8_t>(key), 100});
            tick += 96;
        }
        if (c.longFSharp > 0)
            melody.Notes.push_back({tick, c.longFSharp, 66, 100});
        // The song's measures end with the chord: it is in force to the end.
        sheet.Measures = FourFour(2 + c.longFSharp / 384);
        // Adds measures for exactly the chord's time. 480 ticks give one of 4/4 and, for the 96
        // left over, one of 1/4. At half the time, the chord's tones then weigh 240 ticks each
        // instead of the 192 they get from a single full measure.
        for (int left = c.chordTicks; left > 0; left -= 384) {
            LeadSheetMeasure m;
            m.StartTick = sheet.Measures.back().StartTick + sheet.Measures.back().Ticks();
            m.Numerator = std::min(left, 384) / 96;
            sheet.Measures.push_back(m);
        }
        // Index 2 is the measure added first by the loop above, which starts at 768, where the
        // scale ends. Root 9 is A.
        if (c.chordTicks > 0)
            sheet.Measures[2].Chords = {{tick, 9, 1, kNoOnBass}}; // type 1: the triad
        sheet.Parts = {melody};
        // The bass holds F sharp for 768 ticks, eight times as long as a single melody note. If it
        // were counted, the result could hardly stay C major, so the unchanged key shows that the
        // part is passed over.
        if (c.bassFSharp) {
            LeadSheetPart bass;
            bass.Role = PartRole::Bass;
            bass.Notes = {{0, tick, 42, 100}};
            sheet.Parts.push_back(bass);
        }
        const Key key = EstimateKey(sheet);
        EXPECT_EQ(key.Fifths, c.fifths);
        EXPECT_EQ(key.Minor, c.minor);
    }
}

TEST(Key, SpellingFromKeyAndChord)
{
    struct Case
    {
        std::string name;
        int key;
        Key inKey;
        std::optional<int> chordRoot;
        char step;
        int alter, octave;
    };
    // Key 68 is the telling one: A flat in plain C major, but G sharp once an E7 chord makes it
    // that chord's third, or in A minor. The octave belongs to the written letter and not to the
    // sounding pitch: key 60 written as B sharp is B sharp 3, and key 59 written as C flat is C
    // flat 4.
    const Case cases[] = {
        {"B flat in F major", 70, {-1, false}, std::nullopt, 'B', -1, 4},
        {"the lowered sixth in C major", 68, {0, false}, std::nullopt, 'A', -1, 4},
        {"the third of E7 in C major", 68, {0, false}, 4, 'G', 1, 4},
        {"the raised seventh in A minor", 68, {0, true}, std::nullopt, 'G', 1, 4},
        {"the raised fourth in C major", 66, {0, false}, std::nullopt, 'F', 1, 4},
        {"B sharp in C sharp major lies an octave below its C",
         60,
         {7, false},
         std::nullopt,
         'B',
         1,
         3},
        {"C flat in C flat major lies an octave above its B",
         59,
         {-7, false},
         std::nullopt,
         'C',
         -1,
         4},
        {"E flat in B flat major", 63, {-2, false}, std::nullopt, 'E', -1, 4},
        {"in-key notes keep the key's name under any chord", 66, {1, false}, 5, 'F', 1, 4},
        {"middle C", 60, {0, false}, std::nullopt, 'C', 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // E7 in C major, F major in G major.
        const std::optional<ChordSpelling> chord =
            c.chordRoot ? std::optional(
                              ChordSpelling{SpellInKey(*c.chordRoot, c.inKey),
                                            static_cast<std::uint8_t>(*c.chordRoot == 4 ? 13 : 1)})
                        : std::nullopt;
        // The chord root itself is spelled in the key first, since the names of the chord's tones
        // are reckoned from the name of its root.
        const Spelled s = SpellKey(c.key, c.inKey, chord);
        EXPECT_EQ(s.Step, c.step);
        EXPECT_EQ(s.Alter, c.alter);
        EXPECT_EQ(s.Octave, c.octave);
    }
}

// ---- Writer ----

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    // The closing character of the searched text matters to callers: "<score-part " with its space
    // does not match "<score-partwise", and "<time>" does not match "<time-modification>".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(MusicXml, EmptySheetIsOneEmptyMeasure)
{
    // The sheet has neither measures nor parts. A score needs at least one of each, so the writer
    // has to supply them.
    const std::string xml = MusicXmlText(LeadSheet{});
    EXPECT_EQ(Count(xml, "<measure "), 1);
    EXPECT_EQ(Count(xml, "<score-part "), 1);
    EXPECT_EQ(Count(xml, "<rest measure=\"yes\"/>"), 1);
    EXPECT_NE(xml.find("<score-partwise version=\"4.0\">"), std::string::npos);
}

TEST(MusicXml, ChordSymbolsTempoAndMarks)
{
    LeadSheet sheet;
    sheet.Title = "A&B <1>";
    sheet.Measures = FourFour(2);
    sheet.Measures[1].Numerator = 3;
    // In F major: B flat 7 over its D at beat 3, and a tempo change on the same beat.
    sheet.Measures[0].Chords = {{0, 5, 0, kNoOnBass}, {192, 10, 13, 2}};
    // The 100 at tick 192 repeats the tempo already in force; the one real change is to 90 at tick
    // 288, beat 4. With the tempo at the start, that makes two tempo marks in the score.
    sheet.Measures[0].Tempos = {{0, 100}, {192, 100}, {288, 90}};
    // Both measures lie in the same section, but only the first is flagged as naming it, so one
    // rehearsal mark is expected.
    sheet.Measures[0].Section = sheet.Measures[1].Section = 0;
    sheet.Measures[0].SectionNamed = true;
    LeadSheetPart part;
    part.Name = "Alto Sax";
    part.Notes = {{0, 384, 65, 100}, {384, 96, 70, 100}, {480, 96, 69, 100}, {576, 96, 72, 100}};
    sheet.Parts = {part};
    const std::string xml = MusicXmlText(sheet);
    EXPECT_NE(xml.find("<work-title>A&amp;B &lt;1&gt;</work-title>"), std::string::npos);
    EXPECT_NE(xml.find("<fifths>-1</fifths>"), std::string::npos);
    // The search text includes the line break and the indentation, so a change to the writer's
    // layout breaks this check and the offset check below even if the elements are right.
    EXPECT_NE(xml.find("<root-step>B</root-step>\n          <root-alter>-1</root-alter>"),
              std::string::npos);
    EXPECT_NE(xml.find("<bass-step>D</bass-step>"), std::string::npos);
    // The whole note holds both chords: the second stands at its beat by its offset.
    EXPECT_NE(xml.find("<offset>192</offset>\n      </harmony>"), std::string::npos);
    EXPECT_EQ(Count(xml, "<sound tempo="), 2); // 100 repeated is no change
    EXPECT_EQ(Count(xml, "<rehearsal>Intro</rehearsal>"), 1);
    // One for the opening 4/4 and one for the 3/4 of measure 2.
    EXPECT_EQ(Count(xml, "<time>"), 2);
    EXPECT_EQ(Count(xml, "<beats>3</beats>"), 1);
    // The B flat of measure 2 is in the signature: no accidental.
    EXPECT_EQ(Count(xml, "<accidental>"), 0);
}

// <time> stands in the first measure and wherever the written meter changes, in its beats or
// in its beat type alone.
TEST(MusicXml, TimeWhereTheMeterChanges)
{
    struct Case
    {
        std::string name;
        std::vector<std::pair<int, int>> meters;
        int times;
        std::vector<std::string> shown; // pieces of the score
    };
    // The rows with 3/4 and 3/8 have equal numerators: a writer that compared the beats alone
    // would miss the change. In the last row, 6/8 and 3/4 both last 288 ticks, so comparing
    // measure lengths would miss it as well.
    const Case cases[] = {
        {"4/4 throughout", {{4, 4}, {4, 4}, {4, 4}}, 1, {"<beats>4</beats>"}},
        {"3/4 then 3/8",
         {{3, 4}, {3, 8}},
         2,
         {"<beat-type>4</beat-type>", "<beat-type>8</beat-type>"}},
        {"3/8 then 3/4",
         {{3, 8}, {3, 4}},
         2,
         {"<beat-type>8</beat-type>", "<beat-type>4</beat-type>"}},
        {"4/4 then 2/4", {{4, 4}, {2, 4}}, 2, {"<beats>2</beats>"}},
        {"6/8, 6/8, 3/4, 3/4", {{6, 8}, {6, 8}, {3, 4}, {3, 4}}, 2, {"<beats>6</beats>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeadSheet sheet;
        int tick = 0;
        for (const auto& [numerator, denominator] : c.meters) {
            LeadSheetMeasure m;
            m.Numerator = numerator;
            m.Denominator = denominator;
            m.StartTick = tick;
            // The next measure starts where this one ends, whatever its meter: after 3/4 at 288,
            // after 3/8 at 144.
            tick += m.Ticks();
            sheet.Measures.push_back(m);
        }
        const std::string xml = MusicXmlText(sheet);
        EXPECT_EQ(Count(xml, "<measure "), static_cast<int>(c.meters.size()));
        EXPECT_EQ(Count(xml, "<time>"), c.times);
        // The search goes on from the last find, so the pieces must occur in the listed order and
        // not merely somewhere in the score.
        std::size_t at = 0;
        for (const std::string& piece : c.shown) {
            at = xml.find(piece, at);
            ASSERT_NE(at, std::string::npos) << piece;
        }
    }
}

// A melody part whose keys lie below G3 (55) on average gets the bass clef; a mean of exactly 55
// stays in the treble clef. A bass part is in the bass clef whatever it plays.
TEST(MusicXml, ClefByTheMeanKey)
{
    struct Case
    {
        std::string name;
        PartRole role;
        std::vector<std::uint8_t> keys;
        const char* sign;
    };
    // The means of 54.5 and 54.75 lie just under the limit: a writer that rounded them to 55
    // before comparing would choose the treble clef. The high bass part has a mean of 74 and shows
    // that the role comes before the keys.
    const Case cases[] = {
        {"no notes", PartRole::Melody, {}, "G"},
        {"G3 alone", PartRole::Melody, {55}, "G"},
        {"F sharp 3 alone", PartRole::Melody, {54}, "F"},
        {"C3 and D4: a mean of 55", PartRole::Melody, {48, 62}, "G"},
        {"C3 and C sharp 4: a mean of 54.5", PartRole::Melody, {48, 61}, "F"},
        {"C2 to C6: a mean of 54.75", PartRole::Melody, {36, 84, 60, 39}, "F"},
        {"a bass part up high", PartRole::Bass, {72, 76}, "F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeadSheet sheet;
        sheet.Measures = FourFour(1);
        LeadSheetPart part;
        part.Name = "Part";
        part.Role = c.role;
        int tick = 0;
        for (const std::uint8_t key : c.keys) {
            part.Notes.push_back({tick, 48, key, 100});
            tick += 48;
        }
        sheet.Parts = {part};
        const std::string xml = MusicXmlText(sheet);
        EXPECT_EQ(Count(xml, "<clef>"), 1);
        EXPECT_EQ(Count(xml, std::string("<sign>") + c.sign + "</sign>"), 1);
    }
}

// The song's measures, and more of the last time signature up to the measure of the last note's
// start: a note that starts as the song ends gets a measure of its own.
TEST(LeadSheet, PlayableMeasuresReachTheLastNote)
{
    struct Case
    {
        int noteStart; // -1: no note
        std::size_t measures;
    };
    // 4/4 and 3/4: the song ends at 672; measures of 3/4 follow. A note a few ticks before the
    // end (661, 671, 957) would snap to it, where no measure stands: it is shown all the same.
    const Case cases[] = {{-1, 2},  {0, 2},   {648, 2}, {661, 2}, {671, 2},
                          {672, 3}, {673, 3}, {936, 3}, {957, 3}, {960, 4}};
    // The song's two measures last 384 + 288 = 672 ticks. A start at 671 still lies inside them,
    // while 672 opens a third measure, which ends at 960; a start at 960 therefore needs a fourth.
    // The raw start decides, not the snapped one: 661 snaps to 672 and still gets no extra
    // measure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noteStart);
        LeadSheet sheet;
        sheet.Measures = FourFour(2);
        sheet.Measures[1].Numerator = 3;
        sheet.Measures[1].Denominator = 4;
        LeadSheetPart part;
        if (c.noteStart >= 0)
            part.Notes = {{c.noteStart, 10, 67, 100}};
        sheet.Parts = {part};
        const auto measures = PlayableMeasures(sheet);
        ASSERT_EQ(measures.size(), c.measures);
        EXPECT_EQ(measures.back().Numerator, 3);
        // Each measure beyond the song's two adds 288 ticks: three measures end at 960 and four at
        // 1248.
        EXPECT_EQ(measures.back().StartTick + measures.back().Ticks(),
                  672 + 288 * static_cast<int>(c.measures - 2));
        // And the score shows the note.
        if (c.noteStart >= 0) {
            EXPECT_GE(Count(MusicXmlText(sheet), "<pitch>"), 1);
        }
    }
}

// What a damaged song can hand over: odd time signatures, chord bytes past the table, notes at
// the ends of the key range, more overlapping notes than voices, raw bytes in the names.
LeadSheet OddSheet()
{
    LeadSheet sheet;
    sheet.Title = std::string("\x01\xFFodd\x7F name ");
    const std::vector<std::pair<int, int>> signatures = {{0, 4}, {4, 0},   {1, 64}, {7, 8},
                                                         {4, 3}, {15, 16}, {4, 4}};
    int tick = 0;
    for (const auto& [numerator, denominator] : signatures) {
        LeadSheetMeasure m;
        m.Numerator = numerator;
        m.Denominator = denominator;
        m.StartTick = tick;
        // Root 15 and bass 14 lie above the 12 pitch classes, and type 63 above the chord table. A
        // second chord one tick later leaves no room for a note between the two.
        m.Chords = {{tick, 15, 63, 14}, {tick + 1, 11, 25, kNoOnBass}};
        // Two tempos on the same tick, one near each end of what a byte can hold.
        m.Tempos = {{tick, 1}, {tick, 254}};
        // The size is read before the measure is added, so the seven sections are 0, 3, 6, 1, 4, 7
        // and 2: changing at each measure and out of order.
        m.Section = static_cast<std::uint8_t>(sheet.Measures.size() * 3 % 8);
        m.SectionNamed = true;
        tick += m.Ticks();
        sheet.Measures.push_back(m);
    }
    LeadSheetPart pitched;
    // Holds a byte that is not valid UTF-8 by itself, and characters that XML reserves. Both would
    // spoil the document if they were copied as they are.
    pitched.Name = "Sect\xE9ion <&>";
    // Above 127, the highest MIDI program.
    pitched.Program = 200;
    pitched.Channel = 0;
    // Six notes start together at tick 7 with durations of 10, 60, 110, 160, 210 and 260 ticks, so
    // no two could share a voice as one chord. Their keys are 0 to 4 and 127.
    for (int i = 0; i < 6; ++i)
        pitched.Notes.push_back({7, 10 + 50 * i, static_cast<std::uint8_t>(i == 5 ? 127 : i), 1});
    // A note with no duration at all, which must still come out as something that can be written.
    pitched.Notes.push_back({500, 0, 61, 100});
    pitched.Notes.push_back({tick + 1000, 77, 66, 100}); // past the song's last measure
    LeadSheetPart drums;
    drums.Name = "Drums";
    drums.Channel = 10;
    drums.Role = PartRole::Drums;
    drums.Notes = {{0, 5, 20, 100}, {0, 5, 36, 100}, {3, 1, 127, 100}};
    sheet.Parts = {pitched, drums};
    return sheet;
}

// xmllint's verdict on a written score against the MusicXML 4.0 schema (which must be there),
// and check_score.py's.
::testing::AssertionResult ValidMusicXml(const std::filesystem::path& path)
{
    // A missing schema is a failure and not a skip, so the check cannot drop out unnoticed.
    const std::filesystem::path schema = std::filesystem::path(TORVIN_SCHEMA_DIR) / "musicxml-4.0";
    if (!std::filesystem::exists(schema / "musicxml.xsd"))
        return ::testing::AssertionFailure() << "no MusicXML 4.0 schema in " << schema;
    // The catalog lets xmllint find the files the schema refers to on the local disk, and --nonet
    // keeps it from fetching them over the network. The quotes hold paths with spaces together in
    // the shell.
    const std::string command = "XML_CATALOG_FILES='" + (schema / "catalog.xml").string() +
                                "' xmllint --noout --nonet --schema '" +
                                (schema / "musicxml.xsd").string() + "' '" + path.string() +
                                "' 2>&1";
    // Any status but 0 counts as failure, which also covers a command that could not be started.
    // The caller therefore looks for xmllint first.
    if (std::system(command.c_str()) != 0)
        return ::testing::AssertionFailure() << path << " is not valid MusicXML 4.0";
    // And read as a player would, nothing fails to add up.
    const std::string check =
        "/usr/bin/python3 '" + std::string(TORVIN_CHECK_SCORE) + "' '" + path.string() + "'";
    // The schema covers the structure of the document but cannot add up durations in a measure, so
    // a second check follows once the score is known to be valid.
    if (std::system(check.c_str()) != 0)
        return ::testing::AssertionFailure() << path << ": check_score.py finds problems";
    return ::testing::AssertionSuccess();
}

TEST(MusicXml, OddSheetIsStillValid)
{
    // "command -v" is the shell's own lookup and does not run the tool. Without xmllint the whole
    // test is skipped, including the checks that do not need it.
    if (std::system("command -v xmllint > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
    TempDir dir;
    const std::filesystem::path path = dir / "ODD.musicxml";
    WriteMusicXmlFile(OddSheet(), path);
    EXPECT_TRUE(ValidMusicXml(path));
    const std::string xml = MusicXmlText(OddSheet());
    // 0/4 and 4/0 are dropped: five measures, then four of 4/4 up to the late note.
    EXPECT_EQ(Count(xml, "<measure "), 2 * 9);
    // The two spaces are intended: the byte 0x7F has become a space beside the one already there,
    // while the odd bytes at the front and the space at the end are gone.
    EXPECT_NE(xml.find("<work-title>odd  name</work-title>"), std::string::npos);
}

// The archive's bytes, field by field: no entry at all, and one stored entry "a" holding "x"
// (CRC-32 0x8CDC1683), dated 1980-01-01 00:00.
TEST(ZipArchive, Bytes)
{
    const std::vector<std::uint8_t> kEnd = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0};
    // The 24 bytes that an entry's local header and its directory record have in common. Sharing
    // them here makes sure both are expected to say the same about the entry.
    const std::vector<std::uint8_t> kCommon = {0x14, 0,    0, 0, 0, 0, 0, 0, 0x21, 0, 0x83, 0x16,
                                               0xDC, 0x8C, 1, 0, 0, 0, 1, 0, 0,    0, 1,    0};
    const auto joined = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> bytes;
        for (const auto& part : parts)
            bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    ZipArchive empty;
    EXPECT_EQ(empty.Finish(), joined({kEnd, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));

    ZipArchive one;
    one.Add("a", "x", true);
    const std::vector<std::uint8_t> local =
        joined({{0x50, 0x4B, 0x03, 0x04}, kCommon, {0, 0}, {'a', 'x'}});
    const std::vector<std::uint8_t> directory =
        joined({{0x50, 0x4B, 0x01, 0x02, 0x14, 0},
                kCommon,
                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                {'a'}});
    // 4 + 24 + 2 bytes of header and 2 for the name and the content. The directory record is 6 +
    // 24 + 16 + 1 = 47 bytes. Both sums guard the hand-written bytes, and the closing record
    // expected below holds the same two numbers.
    ASSERT_EQ(local.size(), 32u);
    ASSERT_EQ(directory.size(), 47u);
    EXPECT_EQ(one.Finish(),
              joined({local, directory, kEnd, {1, 0, 1, 0, 47, 0, 0, 0, 32, 0, 0, 0, 0, 0}}));
}

#ifdef TORVIN_HAVE_LIBZIP
TEST(MusicXml, MxlContainer)
{
    const std::string score = MusicXmlText(LeadSheet{});
    // Must outlive the archive: with 0 as its third argument, libzip reads this buffer in place
    // and does not free it.
    std::vector<std::uint8_t> bytes = MxlContainer(score);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    ASSERT_NE(source, nullptr);
    // ZIP_CHECKCONS has libzip compare the headers with the directory, which goes further than
    // being able to open the archive. On success the archive takes over the source, so zip_close
    // releases both.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
    ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
    // The type entry has to come first and be stored uncompressed, so that a program can recognize
    // the format from the leading bytes without unpacking anything.
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "mimetype");
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
    EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
    EXPECT_STREQ(zip_get_name(archive, 1, 0), "META-INF/container.xml");
    EXPECT_STREQ(zip_get_name(archive, 2, 0), "score.musicxml");
    ASSERT_EQ(zip_stat_index(archive, 2, 0, &stat), 0);
    // The size from the directory is the unpacked one, so the buffer is large enough for a single
    // read, and a short read shows up in the returned count.
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, 2, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, content.data(), content.size()),
              static_cast<zip_int64_t>(content.size()));
    zip_fclose(file);
    zip_close(archive);
    EXPECT_EQ(content, score);
    // The same sheet gives the same bytes.
    EXPECT_EQ(MxlContainer(score), bytes);
}
#endif

// ---- From the conversion's own data ----

class OneNormalPattern : public PatternHeaderSource
{
public:
    std::optional<PatternHeader> Lookup(int section, int pattern) override
    {
        // One known pattern is enough for the arrangement below, which starts in section 1. A
        // lookup of anything else finds nothing.
        if (section == 1 && pattern == 0)
            return PatternHeader{4, 4, 1};
        return std::nullopt;
    }
};

TEST(LeadSheetBuilder, MeasuresChordsTempoMarksAndParts)
{
    const Bytes measureStream = Next(2) + EndMark();
    // Beat 1: C; beat 3 anticipated: Bbm7/D; measure 2 beat 1: G7.
    const Bytes chordStream =
        Chord(0, 0x01) + Beats(2) + Chord(10, 0x48) + OnBass(2) + Beats(2) + Chord(7, 13);
    ByteReader measures(measureStream, "SONG.EX");
    ByteReader chords(chordStream, "SONG.EX");
    OneNormalPattern library;
    // The 132 is the tempo expected at tick 0 of the sheet, and the last 1 is the section that
    // both measures report.
    const TArrangement arrangement({&measures, &chords, nullptr}, SongStart{132, 0, 0, 1}, library);

    InfoBlock info;
    // Padded to the eight characters of the name field, which starts at byte 1. The padding must
    // be gone from the title.
    const std::string name = "SONG    ";
    std::copy(name.begin(), name.end(), info.Bytes.begin() + 1);
    info.Bytes[9] = 24; // program of track 1
    TTrack melody;
    // Differs on purpose from the program in the info block, to show that a program change in the
    // track wins.
    melody.AddProgram(0, 33);
    melody.AddNote(10, 86, 60, 255, 100);
    melody.AddNote(96, 40, 62, 255, 0); // velocity 0: not in the MIDI file either
    TTrack empty;
    TTrack drums;
    auto bar = std::make_unique<TTrack>(384); // a sub-track starting at measure 2
    // Its time counts from the start of the sub-track, so in the song the note stands at 384 + 48
    // = 432.
    bar->AddNote(48, 10, 36, 255, 90);
    // The drum track takes over ownership, so bar is null from here on.
    drums.Append(std::move(bar));
    // Expected to give two parts: the second track has no notes and is left out, so Parts[1] is
    // the drums and not the second sequence track.
    const LeadSheetTrack tracks[] = {SequenceTrack(1, info, melody), SequenceTrack(2, info, empty),
                                     BackingTrack(4, drums)};
    const LeadSheet sheet = BuildLeadSheet(info, &arrangement, PlanMeasures(arrangement), tracks);

    EXPECT_EQ(sheet.Title, "SONG");
    ASSERT_EQ(sheet.Measures.size(), 2u);
    EXPECT_EQ(sheet.Measures[1].StartTick, 384);
    // The section as the arrangement has it, named where it starts.
    EXPECT_EQ(sheet.Measures[0].Section, 1);
    EXPECT_TRUE(sheet.Measures[0].SectionNamed);
    EXPECT_EQ(sheet.Measures[1].Section, 1);
    EXPECT_FALSE(sheet.Measures[1].SectionNamed);
    ASSERT_EQ(sheet.Measures[0].Tempos.size(), 1u);
    EXPECT_EQ(sheet.Measures[0].Tempos[0].Tick, 0);
    EXPECT_EQ(sheet.Measures[0].Tempos[0].Bpm, 132);
    // The anticipated chord stays on beat 3, once, marked as pushed.
    ASSERT_EQ(sheet.Measures[0].Chords.size(), 2u);
    EXPECT_EQ(sheet.Measures[0].Chords[0].Tick, 0);
    EXPECT_FALSE(sheet.Measures[0].Chords[0].Pushed);
    EXPECT_EQ(sheet.Measures[0].Chords[1].Tick, 192);
    EXPECT_TRUE(sheet.Measures[0].Chords[1].Pushed);
    EXPECT_EQ(sheet.Measures[0].Chords[1].Root, 10);
    EXPECT_EQ(sheet.Measures[0].Chords[1].ChordType, 8);
    EXPECT_EQ(sheet.Measures[0].Chords[1].OnBass, 2);
    ASSERT_EQ(sheet.Measures[1].Chords.size(), 1u);
    EXPECT_EQ(sheet.Measures[1].Chords[0].Tick, 384);

    ASSERT_EQ(sheet.Parts.size(), 2u);                        // the empty track has no part
    EXPECT_EQ(sheet.Parts[0].Name, "Electric Bass (finger)"); // as the viewer names it
    EXPECT_EQ(sheet.Parts[0].Track, 2);
    EXPECT_EQ(sheet.Parts[0].Program, 33); // the track's own program change
    EXPECT_EQ(sheet.Parts[0].Channel, 1);
    ASSERT_EQ(sheet.Parts[0].Notes.size(), 1u);
    EXPECT_EQ(sheet.Parts[0].Notes[0].Start, 10);
    EXPECT_EQ(sheet.Parts[0].Notes[0].Duration, 86);
    EXPECT_EQ(sheet.Parts[1].Name, "Drums");
    EXPECT_EQ(sheet.Parts[1].Track, 9);
    EXPECT_TRUE(sheet.Parts[1].Percussion());
    ASSERT_EQ(sheet.Parts[1].Notes.size(), 1u);
    EXPECT_EQ(sheet.Parts[1].Notes[0].Start, 432);

    const std::string xml = MusicXmlText(sheet);
    // Two measures in each of the two parts.
    EXPECT_EQ(Count(xml, "<measure "), 4);
    EXPECT_EQ(Count(xml, "<unpitched>"), 1);
    // MusicXML counts MIDI notes here from 1, so key 36 is written as 37.
    EXPECT_NE(xml.find("<midi-unpitched>37</midi-unpitched>"), std::string::npos);
}

TEST(LeadSheetBuilder, WithoutASongTheInfoTempoStandsAtTheStart)
{
    InfoBlock info;
    info.Bytes[33] = 90;
    TTrack melody;
    // Tick 800 lies in measure 3, which begins at 768. The builder still returns a single measure;
    // it is PlayableMeasures that extends the sheet.
    melody.AddNote(800, 96, 60, 255, 100);
    const LeadSheetTrack tracks[] = {SequenceTrack(1, info, melody)};
    const LeadSheet sheet = BuildLeadSheet(info, nullptr, {}, tracks);
    ASSERT_EQ(sheet.Measures.size(), 1u);
    EXPECT_EQ(sheet.Measures[0].Tempos[0].Bpm, 90);
    // The notes reach into measure 3: 4/4 measures are added up to there.
    EXPECT_EQ(PlayableMeasures(sheet).size(), 3u);
}

// ---- In the conversion ----

// The demo song and its library in a directory of their own.
class DemoDir
{
public:
    // Works on a copy because a conversion writes its outputs beside the song. Each test then
    // starts from the same files, and the demo directory stays as it was.
    DemoDir()
    {
        // copy_file takes regular files, and this overload throws on an error, so a subdirectory
        // in the demo directory would make the tests here fail at once.
        for (const auto& entry : std::filesystem::directory_iterator(TORVIN_DEMO_DIR))
            std::filesystem::copy_file(entry.path(), dir_ / entry.path().filename().string());
    }
    // The reference is good for as long as the DemoDir lives; the directory belongs to it.
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
};

TEST(LeadSheetConversion, SameMidiAndListingWithALeadSheet)
{
    DemoDir demo;
    ConvertOptions options;
    options.LibraryDir = demo.Dir().Path();
    // One console and one result for each run, so that the runs can be compared afterwards. The
    // options are changed step by step and carry over: the third run has both the format and the
    // backing switched on.
    RecordingConsole plainConsole, leadConsole, backingConsole;
    ConvertedFiles plain, lead, backing;
    ASSERT_EQ(
        ConvertExchangeFileToMemory(demo.Dir() / "DEMO.EX", options, plainConsole, plain).Result,
        ConvertResult::Converted);
    // With the format left at its default, no lead sheet is made. This run is the yardstick for
    // the other two.
    EXPECT_TRUE(plain.LeadSheet.empty());
    options.LeadSheetFormat = LeadSheetOutput::MusicXml;
    ASSERT_EQ(
        ConvertExchangeFileToMemory(demo.Dir() / "DEMO.EX", options, leadConsole, lead).Result,
        ConvertResult::Converted);
    options.LeadSheetBacking = true;
    ASSERT_EQ(ConvertExchangeFileToMemory(demo.Dir() / "DEMO.EX", options, backingConsole, backing)
                  .Result,
              ConvertResult::Converted);
    // Asking for a lead sheet must not disturb the other outputs: the MIDI data is the same in all
    // three runs, and the listing and the console lines in the first two.
    EXPECT_EQ(lead.Midi, plain.Midi);
    EXPECT_EQ(lead.Listing, plain.Listing);
    EXPECT_EQ(backing.Midi, plain.Midi);
    EXPECT_EQ(leadConsole.Lines(), plainConsole.Lines());

    const std::string xml(lead.LeadSheet.begin(), lead.LeadSheet.end());
    const std::string withBacking(backing.LeadSheet.begin(), backing.LeadSheet.end());
    EXPECT_EQ(Count(xml, "<score-part "), 2);
    EXPECT_EQ(Count(withBacking, "<score-part "), 6);
    EXPECT_EQ(Count(withBacking, "<sign>percussion</sign>"), 1);
    // A rehearsal mark where the form changes, not at each of the conductor track's pattern
    // markers: the one-measure fills (measures 11, 16 and 23) have none.
    EXPECT_EQ(Count(plain.Listing, "@TXT Mes."), 10);
    // The ten markers in the listing less the three fills leave the seven marks expected here. The
    // score has two parts, so the list also shows that a mark is not repeated in the second one.
    std::vector<std::pair<int, std::string>> marks;
    for (std::size_t at = xml.find("<rehearsal>"); at != std::string::npos;
         at = xml.find("<rehearsal>", at + 1)) {
        // Searches backwards from the mark for the measure it stands in. 17 is the length of the
        // searched text, so the position is that of the number itself, and stoi stops at the quote
        // after it. In the same way, 11 is the length of "<rehearsal>".
        const std::size_t measure = xml.rfind("<measure number=\"", at) + 17;
        const std::size_t text = at + 11;
        marks.emplace_back(std::stoi(xml.substr(measure)),
                           xml.substr(text, xml.find('<', text) - text));
    }
    EXPECT_THAT(marks,
                ::testing::ElementsAre(std::pair(1, "Intro"), std::pair(3, "A"), std::pair(12, "B"),
                                       std::pair(17, "A"), std::pair(19, "C"), std::pair(24, "B"),
                                       std::pair(28, "Ending")));
    EXPECT_NE(xml.find("<work-title>HOMEWARD</work-title>"), std::string::npos);
}

TEST(LeadSheetConversion, WrittenWithTheOtherOutputsOrNotAtAll)
{
    DemoDir demo;
    ConvertOptions options;
    options.LibraryDir = demo.Dir().Path();
    options.LeadSheetFormat = LeadSheetOutput::Mxl;
    RecordingConsole console;
    ASSERT_EQ(ConvertExchangeFile(demo.Dir() / "DEMO.EX", options, console).Result,
              ConvertResult::Converted);
    EXPECT_TRUE(std::filesystem::exists(demo.Dir() / "DEMO.mxl"));
    EXPECT_FALSE(std::filesystem::exists(demo.Dir() / "DEMO.musicxml"));
    // No file whose name begins with "DEMO.$" may be left behind. rfind with position 0 tests the
    // beginning of the name alone.
    for (const std::string& name : demo.Dir().Entries())
        EXPECT_NE(name.rfind("DEMO.$", 0), 0u) << name;

    // A directory where the lead sheet goes: an error line, and no output of this conversion.
    std::filesystem::remove(demo.Dir() / "DEMO.MID");
    // Both outputs of the first run have to go, or their absence at the end would prove nothing
    // about the failed run.
    std::filesystem::remove(demo.Dir() / "DEMO.SLG");
    // A file cannot take the place of a directory, so this forces the failure at the point where
    // the lead sheet is put in place.
    std::filesystem::create_directory(demo.Dir() / "DEMO.musicxml");
    options.LeadSheetFormat = LeadSheetOutput::MusicXml;
    RecordingConsole failing;
    EXPECT_EQ(ConvertExchangeFile(demo.Dir() / "DEMO.EX", options, failing).Result,
              ConvertResult::Failed);
    ASSERT_FALSE(failing.Lines().empty());
    EXPECT_EQ(failing.Lines().back(), "Error: replacing " +
                                          (demo.Dir() / "DEMO.musicxml").string() +
                                          " failed: it is a directory");
    // The outputs stand or fall together: when the lead sheet cannot be written, neither the MIDI
    // file nor the listing is left in the directory.
    EXPECT_FALSE(std::filesystem::exists(demo.Dir() / "DEMO.MID"));
    EXPECT_FALSE(std::filesystem::exists(demo.Dir() / "DEMO.SLG"));
}

} // namespace
} // namespace torvin
