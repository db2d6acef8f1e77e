/*
 * Replays short scripts of text pieces and line ends on a ConsoleScreen and compares the resulting
 * rows and cursor with expected ones. The expected screens sit in a table whose entries a
 * parameterized test runs one by one, with small helpers building the longer scripts and rows. Two
 * further tests cover closing an open line and the size limits under growing writes.
 */
#include "io/console_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

// One call on the console: a piece of text, or a line end when end is set.
struct Step
{
    std::string text;
    // The default lets a text step be written as {Line(n)}; it stays a piece of text unless end is
    // set.
    bool end = false;
};

// Apply ignores the text of an ending step, so the empty string here is never written.
const Step kEnd{"", true};

// Copies the screen's lines into a vector, so that a whole screen compares with an expected list
// in one check.
std::vector<std::string> Rows(const ConsoleScreen& screen)
{
    return {screen.Lines().begin(), screen.Lines().end()};
}

void Apply(Console& console, const std::vector<Step>& steps)
{
    for (const auto& step : steps) {
        if (step.end)
            console.EndLine();
        else
            console.Write(step.text);
    }
}

std::string Line(int number)
{
    return "line " + std::to_string(number);
}

// Lines first..last, each ended.
std::vector<Step> EndedLines(int first, int last)
{
    std::vector<Step> steps;
    for (int n = first; n <= last; ++n) {
        steps.push_back({Line(n)});
        steps.push_back(kEnd);
    }
    return steps;
}

std::vector<std::string> LineTexts(int first, int last)
{
    std::vector<std::string> texts;
    for (int n = first; n <= last; ++n)
        texts.push_back(Line(n));
    return texts;
}

std::vector<std::string> Plus(std::vector<std::string> rows, const std::vector<std::string>& more)
{
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// The type of the first argument selects between the two overloads, which is why callers can pass
// a plain braced list as the second.
std::vector<Step> Plus(std::vector<Step> steps, const std::vector<Step>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Keep these and kEnd above kScreenCases: objects of one source file are initialized in the order
// of their definitions, and the table copies them.
const std::string k80(80, 'x');
const std::string k79(79, 'x');

struct ScreenCase
{
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> rows;
    // Reaches 80, one past the last column, when a row is full and nothing has wrapped yet.
    std::size_t cursorColumn;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name in its
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
};

const ScreenCase kScreenCases[] = {
    {"nothing written", {}, {""}, 0},
    {"a partial line", {{"abc"}}, {"abc"}, 3},
    {"pieces of one line",
     {{"Track2"}, {"[..Reading.."}, {"] End"}, kEnd},
     {"Track2[..Reading..] End", ""},
     0},
    {"empty lines stay", {kEnd, kEnd}, {"", "", ""}, 0},
    {"exactly 80 characters take one row", {{k80}, kEnd}, {k80, ""}, 0},
    {"the 81st character goes to the next row", {{k80 + "y"}}, {k80, "y"}, 1},
    {"a full row wraps on the next write", {{k80}, {"y"}}, {k80, "y"}, 1},
    {"two full rows", {{k80 + k80}}, {k80, k80}, 80},
    {"a long line ends below its last piece",
     {{k80 + "abc"}, kEnd, {"next"}},
     {k80, "abc", "next"},
     4},
    {"a newline in the text ends the line", {{"a\nb"}}, {"a", "b"}, 1},
    {"a code point takes one column",
     {{k79 + "\xC3\xA9\xC3\xBC"}},
     {k79 + "\xC3\xA9", "\xC3\xBC"},
     1},
    {"24 lines fill the screen with the cursor row", EndedLines(1, 24),
     Plus(LineTexts(1, 24), {""}), 0},
    {"the 25th line end moves the text up", EndedLines(1, 25), Plus(LineTexts(2, 25), {""}), 0},
    {"30 lines keep the last 24", EndedLines(1, 30), Plus(LineTexts(7, 30), {""}), 0},
    {"a wrapped line on the last row moves the text up",
     Plus(EndedLines(1, 24), {{std::string(100, 'z')}}),
     Plus(LineTexts(2, 24), {std::string(80, 'z'), std::string(20, 'z')}), 20},
};

class ScreenTest : public testing::TestWithParam<ScreenCase>
{
};

TEST_P(ScreenTest, RowsAndCursor)
{
    const ScreenCase& c = GetParam();
    ConsoleScreen screen;
    Apply(screen, c.steps);
    EXPECT_EQ(Rows(screen), c.rows);
    // The cursor is expected on the last row in every case. Each expected list has at least one
    // row, so the subtraction cannot wrap below zero.
    EXPECT_EQ(screen.CursorRow(), c.rows.size() - 1);
    EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
    EXPECT_LE(screen.Lines().size(), ConsoleScreen::kRows);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// two cases must not differ in spaces or punctuation alone. A digit also starts a word: "the 81st"
// gives "The81st".
std::string CaseName(const testing::TestParamInfo<ScreenCase>& info)
{
    // "a full row wraps" -> "AFullRowWraps"
    std::string name;
    bool wordStart = true;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        const bool lower = *p >= 'a' && *p <= 'z';
        const bool kept = lower || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        if (kept)
            name += wordStart && lower ? static_cast<char>(*p - 'a' + 'A') : *p;
        wordStart = !kept;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(ConsoleScreen, ScreenTest, testing::ValuesIn(kScreenCases), CaseName);

TEST(ConsoleScreen, EndPartialLineEndsOnlyAnOpenLine)
{
    ConsoleScreen screen;
    Console& console = screen;
    console.EndPartialLine();
    EXPECT_EQ(Rows(screen), std::vector<std::string>{""});
    // Leaves a line open, as progress output does when an error interrupts it. The error must then
    // start on its own row, while the second EndPartialLine, coming after a finished line, must
    // add no empty one.
    console.Write("Track2(CH 1) Convert[..Reading..");
    console.EndPartialLine();
    console.WriteLine("Error: reading SONG.$SG failed: unexpected end of file");
    console.EndPartialLine();
    EXPECT_EQ(Rows(screen), (std::vector<std::string>{
                                "Track2(CH 1) Convert[..Reading..",
                                "Error: reading SONG.$SG failed: unexpected end of file", ""}));
}

TEST(ConsoleScreen, NoRowIsEverWiderThanTheScreen)
{
    ConsoleScreen screen;
    for (int n = 0; n < 40; ++n) {
        // Lengths grow from 0 to 273 and a line ends only at every third write, so the last line
        // gathers 259 + 266 + 273 = 798 characters over ten rows. ASCII letters keep a row's size
        // in bytes equal to its columns.
        screen.Write(std::string(static_cast<std::size_t>(n * 7), static_cast<char>('a' + n % 26)));
        if (n % 3 == 0)
            screen.EndLine();
        for (const auto& row : screen.Lines())
            ASSERT_LE(row.size(), ConsoleScreen::kColumns);
        ASSERT_LE(screen.Lines().size(), ConsoleScreen::kRows);
    }
}

} // namespace
} // namespace torvin
