/*
 * Keeps the chord symbols in one constant table whose row index is the chord type number, so
 * moving or inserting a row renumbers the types after it. ChordKindOf picks one row by number and
 * ChordKindTable hands out the whole table, both as views of the same static storage. The counts
 * beside the degree and tone lists are written by hand, and DegreeList and ToneList cut their
 * spans by them, so a list and its count must change together.
 */
#include "notation/chord_kind.h"

namespace torvin {

namespace {

// For a tone the kind itself lacks. Add(9, -1) in the 7b9 row is the major ninth, 14 semitones,
// less one: 13, which the row's tones hold within one octave as 1.
constexpr ChordDegree Add(int value, int alter = 0)
{
    return {value, alter, "add"};
}
// For a tone the kind already has, so the number of tones stays. In the M7b5 row the fifth of
// major-seventh moves from 7 to 6 and the chord still has 4 tones.
constexpr ChordDegree Alter(int value, int alter)
{
    return {value, alter, "alter"};
}

// clang-format off
constexpr std::array<ChordKind, kChordTypes> kTable = {{
    // symbol    kind                  text       degrees                       tones
    {"M7",      "major-seventh",      "maj7",    {},                       0, {0, 4, 7, 11},     4},
    {"M",       "major",              "",        {},                       0, {0, 4, 7},         3},
    {"6",       "major-sixth",        "6",       {},                       0, {0, 4, 7, 9},      4},
    {"m7(11)",  "minor-seventh",      "m7(11)",  {Add(11)},                1, {0, 3, 7, 10, 5},  5},
    {"M9",      "major-ninth",        "maj9",    {},                       0, {0, 4, 7, 11, 2},  5},
    {"add9",    "major",              "add9",    {Add(9)},                 1, {0, 4, 7, 2},      4},
    {"m",       "minor",              "m",       {},                       0, {0, 3, 7},         3},
    {"m6",      "minor-sixth",        "m6",      {},                       0, {0, 3, 7, 9},      4},
    {"m7",      "minor-seventh",      "m7",      {},                       0, {0, 3, 7, 10},     4},
    {"M7b5",    "major-seventh",      "maj7(b5)", {Alter(5, -1)},          1, {0, 4, 6, 11},     4},
    {"mM7",     "major-minor",        "m(maj7)", {},                       0, {0, 3, 7, 11},     4},
    {"m9",      "minor-ninth",        "m9",      {},                       0, {0, 3, 7, 10, 2},  5},
    {"m add9",  "minor",              "m(add9)", {Add(9)},                 1, {0, 3, 7, 2},      4},
    {"7",       "dominant",           "7",       {},                       0, {0, 4, 7, 10},     4},
    {"7#5",     "augmented-seventh",  "7(#5)",   {},                       0, {0, 4, 8, 10},     4},
    {"7b9",     "dominant",           "7(b9)",   {Add(9, -1)},             1, {0, 4, 7, 10, 1},  5},
    {"9",       "dominant-ninth",     "9",       {},                       0, {0, 4, 7, 10, 2},  5},
    {"7#9",     "dominant",           "7(#9)",   {Add(9, 1)},              1, {0, 4, 7, 10, 3},  5},
    {"7#11",    "dominant",           "7(#11)",  {Add(11, 1)},             1, {0, 4, 7, 10, 6},  5},
    {"7(b13)",  "dominant",           "7(b13)",  {Add(13, -1)},            1, {0, 4, 7, 10, 8},  5},
    {"7(13)",   "dominant",           "7(13)",   {Add(13)},                1, {0, 4, 7, 10, 9},  5},
    {"7sus4",   "suspended-fourth",   "7sus4",   {Add(7)},                    1, {0, 5, 7, 10},     4},
    {"sus4",    "suspended-fourth",   "sus4",    {},                       0, {0, 5, 7},         3},
    {"dim",     "diminished",         "dim",     {},                       0, {0, 3, 6},         3},
    {"aug",     "augmented",          "aug",     {},                       0, {0, 4, 8},         3},
    {"---",     "none",               "N.C.",    {},                       0, {},                0},
}};
// clang-format on

} // namespace

const ChordKind& ChordKindOf(std::uint8_t chordType)
{
    // Types past the table share the last row: 25 and 40 both give "---", and no index leaves the
    // array.
    return kTable[chordType < kChordTypes ? chordType : kNoChordType];
}

// The span stays valid for the whole run, and an element's position in it is its chord type.
std::span<const ChordKind> ChordKindTable()
{
    return kTable;
}

} // namespace torvin
