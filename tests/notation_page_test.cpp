// The written lead sheet as a reader finds it on the page: chord symbols, form and lines, tempo,
// parts, ties, repeats and swing; every score written here is validated and read by
// tests/notation/check_score.py.
#include "convert/convert.h"
#include "io/console.h"
#include "notation/lead_sheet.h"
#include "notation/musicxml_writer.h"
#include "support/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvin {
namespace {

using test::TempDir;

// The score as valid MusicXML 4.0 that check_score.py finds nothing wrong with.
::testing::AssertionResult AddsUp(const std::string& xml)
{
    if (std::system("command -v xmllint > /dev/null 2>&1") != 0)
        return ::testing::AssertionFailure() << "xmllint is not installed (libxml2-utils)";
    TempDir dir;
    const std::filesystem::path path = dir / "SHEET.musicxml";
    std::ofstream(path) << xml;
    const std::filesystem::path schema = std::filesystem::path(TORVIN_SCHEMA_DIR) / "musicxml-4.0";
    const std::string validate = "XML_CATALOG_FILES='" + (schema / "catalog.xml").string() +
                                 "' xmllint --noout --nonet --schema '" +
                                 (schema / "musicxml.xsd").string() + "' '" + path.string() +
                                 "' > /dev/null 2>&1";
    if (std::system(validate.c_str()) != 0)
        return ::testing::AssertionFailure() << "not valid MusicXML 4.0";
    const std::string check = "/usr/bin/python3 '" + std::string(TORVIN_CHECK_SCORE) + "' '" +
                              path.string() + "' > '" + (dir / "check.log").string() + "'";
    if (std::system(check.c_str()) != 0) {
        std::ifstream log(dir / "check.log");
        std::stringstream text;
        text << log.rdbuf();
        return ::testing::AssertionFailure() << text.str();
    }
    return ::testing::AssertionSuccess();
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What a part of a written score shows, read line by line (the writer puts one element on a
// line): per measure its chord symbols with the tick they stand at, its marks and bar lines.
struct PartReading
{
    struct Symbol
    {
        int Measure;
        int At;
        std::string Text;
        bool operator==(const Symbol&) const = default;
    };
    std::vector<Symbol> Chords;
    std::vector<Symbol> Tempos; // "mark 96", "rit.", "accel.", and their ticks
    std::vector<std::pair<int, std::string>> Rehearsals;
    std::vector<int> NewSystems;
    std::map<int, std::string> Barlines; // measure: "left ..." / "right ..." styles and repeats
    int Measures = 0;
};

std::ostream& operator<<(std::ostream& os, const PartReading::Symbol& s)
{
    return os << "{" << s.Measure << ", " << s.At << ", " << s.Text << "}";
}

std::string Between(const std::string& line, const std::string& tag)
{
    const std::size_t open = line.find("<" + tag);
    if (open == std::string::npos)
        return {};
    const std::size_t start = line.find('>', open) + 1;
    return line.substr(start, line.find("</" + tag, start) - start);
}

PartReading Read(const std::string& xml, const std::string& part = "P1")
{
    PartReading r;
    std::istringstream in(xml.substr(xml.find("<part id=\"" + part + "\">")));
    std::string line;
    int measure = 0, at = 0;
    std::vector<std::string> lines;
    while (std::getline(in, line) && line.find("</part>") == std::string::npos)
        lines.push_back(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.find("<measure number=") != std::string::npos) {
            measure = std::stoi(l.substr(l.find('"') + 1));
            at = 0;
            r.Measures = measure;
        } else if (l.find("<print new-system=\"yes\"/>") != std::string::npos) {
            r.NewSystems.push_back(measure);
        } else if (l.find("<rehearsal>") != std::string::npos) {
            r.Rehearsals.emplace_back(measure, Between(l, "rehearsal"));
        } else if (l.find("<barline") != std::string::npos) {
            std::string text = l.find("left") != std::string::npos ? "left" : "right";
            for (++i; lines[i].find("</barline>") == std::string::npos; ++i)
                text += " " + lines[i].substr(lines[i].find('<'));
            r.Barlines[measure] += (r.Barlines[measure].empty() ? "" : " | ") + text;
        } else if (l.find("<backup>") != std::string::npos) {
            at -= std::stoi(Between(lines[i + 1], "duration"));
        } else if (l.find("<note>") != std::string::npos) {
            bool chord = false;
            int duration = 0;
            for (++i; lines[i].find("</note>") == std::string::npos; ++i) {
                chord = chord || lines[i].find("<chord/>") != std::string::npos;
                if (lines[i].find("<duration>") != std::string::npos)
                    duration = std::stoi(Between(lines[i], "duration"));
            }
            if (!chord)
                at += duration;
        } else if (l.find("<harmony>") != std::string::npos) {
            std::string text, bass;
            int offset = 0;
            bool function = false;
            for (++i; lines[i].find("</harmony>") == std::string::npos; ++i) {
                const std::string& h = lines[i];
                if (h.find("<root-step>") != std::string::npos)
                    text += Between(h, "root-step");
                else if (h.find("<root-alter>") != std::string::npos)
                    text += Between(h, "root-alter") == "-1" ? "b" : "#";
                else if (h.find("<function>") != std::string::npos)
                    function = true, text += Between(h, "function");
                else if (h.find("<kind") != std::string::npos && !function)
                    text += h.substr(h.find("text=\"") + 6, h.find("\">") - h.find("text=\"") - 6);
                else if (h.find("<bass-step>") != std::string::npos)
                    bass += "/" + Between(h, "bass-step");
                else if (h.find("<bass-alter>") != std::string::npos)
                    bass += Between(h, "bass-alter") == "-1" ? "b" : "#";
                else if (h.find("<offset>") != std::string::npos)
                    offset = std::stoi(Between(h, "offset"));
            }
            r.Chords.push_back({measure, at + offset, text + bass});
        } else if (l.find("<direction ") != std::string::npos) {
            std::string text;
            int offset = 0;
            for (++i; lines[i].find("</direction>") == std::string::npos; ++i) {
                const std::string& d = lines[i];
                if (d.find("<per-minute>") != std::string::npos)
                    text = "mark " + Between(d, "per-minute");
                else if (d.find("font-style=\"italic\">") != std::string::npos)
                    text = Between(d, "words");
                else if (d.find("<offset") != std::string::npos)
                    offset = std::stoi(Between(d, "offset"));
            }
            if (!text.empty())
                r.Tempos.push_back({measure, at + offset, text});
        }
    }
    return r;
}

// ---- The demo song ----

std::string DemoSheet(const ConvertOptions& style)
{
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(TORVIN_DEMO_DIR))
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
    ConvertOptions options = style;
    options.LibraryDir = dir.Path();
    if (options.LeadSheetFormat == LeadSheetOutput::None)
        options.LeadSheetFormat = LeadSheetOutput::MusicXml;
    RecordingConsole console;
    ConvertedFiles files;
    EXPECT_EQ(ConvertExchangeFileToMemory(dir / "DEMO.EX", options, console, files).Result,
              ConvertResult::Converted);
    return {files.LeadSheet.begin(), files.LeadSheet.end()};
}

TEST(DemoPage, ChordSymbolsWhereTheyBelong)
{
    const std::string xml = DemoSheet({});
    ASSERT_TRUE(AddsUp(xml));
    const PartReading page = Read(xml);
    auto in = [&](int from, int to) {
        std::vector<PartReading::Symbol> chords;
        for (const auto& c : page.Chords)
            if (c.Measure >= from && c.Measure <= to)
                chords.push_back(c);
        return chords;
    };
    using S = PartReading::Symbol;
    // Measures 11-14: C and Fmaj7 are pushed and the melody strikes the eighth before their
    // beat, so they stand there (G5 at 11.4+, A5 at 13.4+); C is written again where measure
    // 12 starts a line and section B.
    EXPECT_THAT(in(11, 14), ::testing::ElementsAre(
                                S{11, 0, "Dm7"}, S{11, 192, "G7"}, S{11, 336, "C"}, S{12, 0, "C"},
                                S{12, 192, "E7/G#"}, S{13, 0, "Am7"}, S{13, 192, "Am7/G"},
                                S{13, 336, "Fmaj7"}, S{14, 192, "Fm6"}));
    // Measures 27-29: C and Cmaj9 are pushed, but the melody holds its quarters across the
    // eighth before them, so they stand on the downbeat; the last measure has its chord.
    EXPECT_THAT(in(27, 29), ::testing::ElementsAre(S{27, 0, "C/G"}, S{27, 192, "G7"}, S{28, 0, "C"},
                                                   S{28, 192, "Fm6"}, S{29, 0, "Cmaj9"}));
    // No symbol says again what is in force, but at the start of a line.
    for (std::size_t i = 1; i < page.Chords.size(); ++i) {
        const auto& c = page.Chords[i];
        const bool line =
            std::count(page.NewSystems.begin(), page.NewSystems.end(), c.Measure) && c.At == 0;
        if (!line) {
            EXPECT_NE(c.Text, page.Chords[i - 1].Text) << c;
        }
    }
}

TEST(DemoPage, FormLinesTempoAndStaves)
{
    const std::string xml = DemoSheet({});
    const PartReading page = Read(xml);
    EXPECT_THAT(page.NewSystems, ::testing::ElementsAre(3, 8, 12, 17, 19, 24, 28));
    using S = PartReading::Symbol;
    // A metronome mark at the start and where each ramp arrives; the ramps as rit. and accel.
    EXPECT_THAT(page.Tempos,
                ::testing::ElementsAre(S{1, 0, "mark 104"}, S{19, 0, "rit."}, S{19, 192, "mark 96"},
                                       S{23, 0, "accel."}, S{23, 288, "mark 108"}, S{28, 0, "rit."},
                                       S{29, 288, "mark 88"}));
    // Every step stays a tempo for players, placed at its beat.
    EXPECT_EQ(Count(xml, "<sound tempo="), 16);
    EXPECT_EQ(Count(xml, "<offset sound=\"yes\">"), Count(xml, "<offset sound="));
    // Both staves end with a final bar line; the parts are named after their instrument.
    EXPECT_EQ(Read(xml, "P1").Barlines.at(29), "right <bar-style>light-heavy</bar-style>");
    EXPECT_EQ(Read(xml, "P2").Barlines.at(29), "right <bar-style>light-heavy</bar-style>");
    EXPECT_NE(xml.find("<part-name>Alto Sax</part-name>"), std::string::npos);
    EXPECT_NE(xml.find("<part-name>Clarinet</part-name>"), std::string::npos);
}

TEST(DemoPage, BackingOneStaffAndAnotherMelody)
{
    const std::string plain = DemoSheet({});
    ConvertOptions options;
    options.LeadSheetBacking = true;
    const std::string backing = DemoSheet(options);
    ASSERT_TRUE(AddsUp(backing));
    // The backing changes neither the key nor the chord symbols; its parts go by their role.
    const auto key = [](const std::string& xml) {
        return Between(xml.substr(xml.find("<fifths>")), "fifths");
    };
    EXPECT_EQ(key(backing), key(plain));
    EXPECT_EQ(Read(backing).Chords, Read(plain).Chords);
    for (const std::string name : {"Chord 1", "Chord 2", "Bass", "Drums"})
        EXPECT_NE(backing.find("<part-name>" + name + "</part-name>"), std::string::npos) << name;
    // The bass in the bass clef, the drums on a percussion staff with crosses for the hi-hat.
    const std::string bass = backing.substr(backing.find("<part id=\"P5\">"));
    EXPECT_EQ(Between(bass, "sign"), "F");
    const std::string drums = backing.substr(backing.find("<part id=\"P6\">"));
    EXPECT_EQ(Between(drums, "sign"), "percussion");
    EXPECT_GT(Count(drums, "<notehead>x</notehead>"), 0);
    EXPECT_EQ(Count(drums, "<tie "), 0);

    options = {};
    options.LeadSheetOneStaff = true;
    const std::string one = DemoSheet(options);
    EXPECT_EQ(Count(one, "<score-part "), 1);
    EXPECT_NE(one.find("<part-name>Alto Sax</part-name>"), std::string::npos);
    options.LeadSheetMelody = 3;
    const std::string clarinet = DemoSheet(options);
    ASSERT_TRUE(AddsUp(clarinet));
    EXPECT_NE(clarinet.find("<part-name>Clarinet</part-name>"), std::string::npos);
    EXPECT_EQ(Count(clarinet, "<score-part "), 1);
    // The chords follow the clarinet, which has no note on the eighths before the pushes.
    const auto chords = Read(clarinet).Chords;
    EXPECT_THAT(chords, ::testing::Contains(PartReading::Symbol{12, 0, "C"}));
    EXPECT_THAT(chords, ::testing::Not(::testing::Contains(PartReading::Symbol{11, 336, "C"})));
}

// ---- Sheets built here ----

LeadSheet Sheet(int measures, std::vector<LeadSheetNote> notes)
{
    LeadSheet sheet;
    int tick = 0;
    for (int i = 0; i < measures; ++i) {
        LeadSheetMeasure m;
        m.StartTick = tick;
        tick += m.Ticks();
        sheet.Measures.push_back(m);
    }
    sheet.Measures[0].Tempos = {{0, 120}};
    LeadSheetPart part;
    part.Name = "Alto Sax";
    part.Program = 65;
    part.Track = 2;
    part.Notes = std::move(notes);
    sheet.Parts = {part};
    return sheet;
}

TEST(Page, NoChordStandsWithoutRootOrBass)
{
    LeadSheet sheet = Sheet(2, {{0, 380, 67, 90}, {384, 380, 69, 90}});
    sheet.Measures[0].Chords = {{0, 3, 25, 4}};           // no chord, with a root and a bass byte
    sheet.Measures[1].Chords = {{384, 7, 40, kNoOnBass}}; // a type past the table: no chord
    const std::string xml = MusicXmlText(sheet);
    ASSERT_TRUE(AddsUp(xml));
    EXPECT_THAT(Read(xml).Chords, ::testing::ElementsAre(PartReading::Symbol{1, 0, "N.C."}));
    EXPECT_EQ(Count(xml, "<root>"), 0);
    EXPECT_EQ(Count(xml, "<bass>"), 0);
}

TEST(Page, TheBeatUnitFollowsTheMeter)
{
    struct Case
    {
        int numerator, denominator, bpm;
        std::string mark;
    };
    const Case cases[] = {{6, 8, 120, "quarter</beat-unit>\n<beat-unit-dot/>\n<per-minute>80"},
                          {2, 2, 120, "half</beat-unit>\n<per-minute>60"},
                          {3, 4, 96, "quarter</beat-unit>\n<per-minute>96"},
                          {7, 8, 100, "eighth</beat-unit>\n<per-minute>200"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        LeadSheet sheet = Sheet(1, {{0, 48, 67, 90}});
        sheet.Measures[0].Numerator = c.numerator;
        sheet.Measures[0].Denominator = c.denominator;
        sheet.Measures[0].Tempos = {{0, c.bpm}};
        const std::string xml = MusicXmlText(sheet);
        ASSERT_TRUE(AddsUp(xml));
        std::string compact, line;
        for (std::istringstream in(xml); std::getline(in, line);)
            compact += line.substr(line.find_first_not_of(' ')) + "\n";
        EXPECT_NE(compact.find("<beat-unit>" + c.mark + "</per-minute>"), std::string::npos);
        EXPECT_NE(xml.find("<sound tempo=\"" + std::to_string(c.bpm) + "\"/>"), std::string::npos);
    }
}

TEST(Page, ATieKeepsItsSpellingAndAnAccidentalIsRestated)
{
    // In C major: G sharp, the third of E7, held into a measure of F minor (where the same key
    // is A flat) and struck again there; C sharp, the third of A7, tied over a bar line and
    // struck again after the tie, then C.
    LeadSheet sheet = Sheet(5, {{0, 190, 72, 90},
                                {192, 90, 71, 90},
                                {288, 190, 68, 90},
                                {480, 90, 68, 90},
                                {576, 180, 67, 90},
                                {768, 190, 60, 90},
                                {960, 90, 64, 90},
                                {1056, 190, 73, 90},
                                {1248, 90, 73, 90},
                                {1344, 180, 72, 90},
                                {1536, 370, 72, 90}});
    const std::uint8_t roots[] = {4, 5, 0, 9, 0}, types[] = {13, 6, 1, 13, 1};
    for (std::size_t m = 0; m < 5; ++m)
        sheet.Measures[m].Chords = {{384 * static_cast<int>(m), roots[m], types[m], kNoOnBass}};
    const std::string xml = MusicXmlText(sheet);
    ASSERT_TRUE(AddsUp(xml));
    ASSERT_EQ(Between(xml, "fifths"), "0");
    auto measure = [&](int n) {
        const std::string from = xml.substr(xml.find("<measure number=\"" + std::to_string(n)));
        return from.substr(0, from.find("</measure>"));
    };
    // The tied G sharp stays G sharp and shows nothing; the A flat struck under F minor shows
    // its flat.
    EXPECT_EQ(Between(measure(2), "step"), "G");
    EXPECT_EQ(Between(measure(2), "alter"), "1");
    EXPECT_EQ(Count(measure(2), "<accidental>"), 1);
    EXPECT_EQ(Count(measure(2), "<accidental>flat</accidental>"), 1);
    // C sharp tied into measure 4 shows no sign; struck again it shows its sharp, and the C
    // after it its natural.
    EXPECT_EQ(Count(measure(4), "<accidental>sharp</accidental>"), 1);
    EXPECT_EQ(Count(measure(4), "<accidental>natural</accidental>"), 1);
}

TEST(Page, RepeatSignsWithEndings)
{
    // Measures 2-3 played again as 4-5; 6-8 and 9-11 alike but for their last measure.
    const std::vector<std::vector<LeadSheetNote>> bars = {
        {{0, 180, 67, 90}, {192, 180, 69, 90}},
        {{0, 370, 71, 90}},
        {{0, 90, 72, 90}, {96, 90, 71, 90}, {192, 180, 69, 90}},
        {{0, 370, 60, 90}},
        {{0, 370, 64, 90}},
    };
    const int played[] = {4, 0, 1, 0, 1, 2, 0, 3, 2, 0, 4};
    std::vector<LeadSheetNote> notes;
    for (std::size_t m = 0; m < std::size(played); ++m)
        for (LeadSheetNote note : bars[static_cast<std::size_t>(played[m])]) {
            note.Start += 384 * static_cast<int>(m);
            notes.push_back(note);
        }
    LeadSheet sheet = Sheet(11, notes);
    const int roots[] = {0, 0, 7, 0, 7, 9, 5, 7, 9, 5, 0};
    for (int m = 0; m < 11; ++m)
        sheet.Measures[static_cast<std::size_t>(m)].Chords = {
            {384 * m, static_cast<std::uint8_t>(roots[m]), 1, kNoOnBass}};
    LeadSheetStyle style;
    style.Repeats = true;
    const std::string xml = MusicXmlText(sheet, style);
    ASSERT_TRUE(AddsUp(xml));
    const PartReading page = Read(xml);
    EXPECT_EQ(page.Measures, 7);
    EXPECT_THAT(
        page.Barlines,
        ::testing::ElementsAre(
            std::pair(2, "left <bar-style>heavy-light</bar-style> <repeat direction=\"forward\"/>"),
            std::pair(3,
                      "right <bar-style>light-heavy</bar-style> <repeat direction=\"backward\"/>"),
            std::pair(4, "left <bar-style>heavy-light</bar-style> <repeat direction=\"forward\"/>"),
            std::pair(6, "left <bar-style>regular</bar-style> <ending number=\"1\" "
                         "type=\"start\">1.</ending> | right <bar-style>light-heavy</bar-style> "
                         "<ending number=\"1\" type=\"stop\"/> <repeat direction=\"backward\"/>"),
            std::pair(7, "left <bar-style>regular</bar-style> <ending number=\"2\" "
                         "type=\"start\">2.</ending> | right <bar-style>light-heavy</bar-style> "
                         "<ending number=\"2\" type=\"discontinue\"/>")));
    // The chord in force is written again where a repeat or an ending starts.
    EXPECT_THAT(page.Chords, ::testing::Contains(PartReading::Symbol{2, 0, "C"}));
    EXPECT_THAT(page.Chords, ::testing::Contains(PartReading::Symbol{7, 0, "C"}));
    // Without the option every measure is written as played.
    EXPECT_EQ(Read(MusicXmlText(sheet)).Measures, 11);
}

TEST(Page, SwingWrittenStraight)
{
    std::vector<LeadSheetNote> notes;
    for (int beat = 0; beat < 4; ++beat) {
        notes.push_back({96 * beat, 60, 67, 90});
        notes.push_back({96 * beat + 64, 28, 69, 90});
    }
    LeadSheet sheet = Sheet(1, notes);
    LeadSheetStyle style;
    style.Swing = true;
    const std::string swung = MusicXmlText(sheet, style);
    ASSERT_TRUE(AddsUp(swung));
    EXPECT_NE(swung.find("<words font-weight=\"bold\">Swing</words>"), std::string::npos);
    EXPECT_NE(swung.find("<swing>"), std::string::npos);
    EXPECT_EQ(Count(swung, "<type>eighth</type>"), 8);
    EXPECT_EQ(Count(swung, "<time-modification>"), 0);
    const std::string triplets = MusicXmlText(sheet);
    EXPECT_EQ(Count(triplets, "<time-modification>"), 8);
    EXPECT_EQ(Count(triplets, "Swing"), 0);
}

} // namespace
} // namespace torvin
