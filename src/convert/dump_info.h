// What an exchange file holds, read the way a conversion reads it, without writing anything:
// the sequence tracks, and with a song its length, tempo map, chords and the patterns it plays.
#pragma once

#include "convert/convert.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torvin {

class Console;

struct SequenceTrackInfo
{
    int Track = 0;   // MIDI track number, 2 to 5
    int Channel = 0; // 1 to 4
    // Events as the track holds them (and the listing shows them), the set-up program change
    // and volume and pan controls at time 0 included.
    int Notes = 0;
    int Controls = 0;
    int Programs = 0;
    int Bends = 0;
    std::int64_t LengthTicks = 0; // the end of the last event (a note's end included)
    double LengthSeconds = 0;     // at the file's tempo map
};

// One run of the song: from a measure that names a pattern or section up to the next one.
struct PatternRunInfo
{
    int FirstMeasure = 0; // as played, from 1
    int Measures = 0;
    int Section = -1; // 0 to 6, -1 when the measure names none
    int Pattern = -1; // 0 to 99, -1 when the measure names none
    std::string Name; // from the library, trailing blanks dropped; empty when not found
};

// A pattern the song plays that sounds on no backing track or on fewer than four.
struct SilentPatternInfo
{
    int Section = -1;
    int Pattern = -1;
    int FirstMeasure = 0; // first measure as played where it is meant to sound
    int Measures = 0;     // measures as played, over all its runs
    // "no pattern named", "library file missing", "library file unreadable", "pattern absent"
    // or "part absent".
    std::string Reason;
    std::filesystem::path LibraryFile;     // with "library file ...": the path looked for
    std::vector<std::string> SilentTracks; // track names of the parts that play nothing
};

struct SongInfo
{
    int MeasuresStored = 0;
    int MeasuresPlayed = 0; // repeats written out, cut at 999
    bool Cut = false;
    std::int64_t LengthTicks = 0;
    double PlaySeconds = 0;                  // the measures as played, at the song's tempo map
    std::vector<std::string> TimeSignatures; // each one the song uses, in order of first use
    int TempoMin = 0;
    int TempoMax = 0;
    int TempoChanges = 0; // tempo events of the conductor track
    int ChordsStored = 0; // chord items of the song as stored
    // Beats of the measures as played whose chord differs from the one in force (repeats
    // written out; the chord a playing restates on its first beat is no change).
    int ChordsPlayed = 0;
    std::vector<PatternRunInfo> Runs;
    std::vector<SilentPatternInfo> Silent;
    std::vector<std::filesystem::path> MissingLibraryFiles; // paths looked for
    // Every library file that could not be used, missing or not, and what that costs the song.
    std::vector<LibraryFileProblem> LibraryProblems;
    std::vector<SilentSection> SilentSections;
};

struct DumpInfo
{
    std::filesystem::path File; // the exchange file read
    std::string SongName;
    int Tempo = 0; // bpm, from the info block
    std::vector<SequenceTrackInfo> Tracks;
    bool HasSong = false;
    SongInfo Song;
};

// Reads chosen as ConvertExchangeFile would (same name rules, same library directory) and
// fills out; the outcome is what the conversion's would be. The console gets only what a
// conversion would print when it fails: "SYXDMP File Not Found!" or an "Error: " line;
// NotExchangeFile prints nothing.
ConvertOutcome InspectExchangeFile(const std::filesystem::path& chosen,
                                   const ConvertOptions& options, Console& console, DumpInfo& out);

// The report as text, one item a line, each line ended by "\n".
std::string InfoText(const DumpInfo& info);

} // namespace torvin
