// What a song plays, worked out once right after the arrangement: plain records of its measures,
// the runs of patterns with their parts and playings, and the conductor track's measures. Every
// read of the pattern library a conversion makes after the arrangement happens here; the
// conductor track, the backing tracks, --info and the lead sheet's sections and chords are made
// from the plan.
#pragma once

#include "backing/pattern_library.h"
#include "backing/silent_sections.h"
#include "io/files.h"
#include "midi/track.h"
#include "midi/track_table.h"
#include "song/measure.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvin {

class TArrangement;

// A pattern-start marker of the conductor track: "Mes.12 Pop8Beat[Normal]" at the start of
// measure 12.
struct PatternMarker
{
    int Measure = 0; // as played, from 1
    std::int64_t Tick = 0;
    std::string Text;

    bool operator==(const PatternMarker&) const = default;
};

// One part of a run's pattern, for the backing track kBackingTracks[p].
struct PlannedPart
{
    // Where the part's byte code starts in its library file; none: the part is absent.
    std::optional<std::int64_t> Start;
    // A present part's program byte.
    std::optional<std::uint8_t> Program;

    bool Absent() const { return !Start; }
};

// A chord of a measure as resolution left its slot: an anticipated chord stands on its own slot
// and, where it sounds, on the eighth before.
struct PlannedChord
{
    int Slot = 0; // 1 to 16
    std::uint8_t Root = 0;
    std::uint8_t ChordType = 0;
    std::uint8_t OnBass = kUnset;
    bool Anticipate = false;
};

// A measure as played.
struct PlannedMeasure
{
    // The section in force: the one named last at or before it (kUnset: none, or a number
    // outside the library's sections), and the pattern named with it.
    std::uint8_t Section = kUnset;
    std::uint8_t Pattern = kUnset;
    bool SectionNamed = false; // a section is named on this measure
    int Slots = 0;             // chord slots within the measure: its eighths, at most 16
    // Every slot that holds a chord, in slot order, those past Slots included.
    std::vector<PlannedChord> Chords;
};

// One playing of a run's pattern: from a measure of position 0 up to the next.
struct PlannedPlaying
{
    int FirstMeasure = 0; // as played, from 1
    int Measures = 0;
    // The chords of its measures at their times within the playing, every measure taken as
    // long as the run's first.
    std::vector<ChordChange> Chords;
};

// A run: from a measure that names a pattern or a section (or the first measure) up to the next
// playing that starts on one.
struct PlannedRun
{
    int FirstMeasure = 0; // as played, from 1
    int Measures = 0;
    std::uint8_t Section = kUnset; // as the first measure names it; kUnset: none
    std::uint8_t Pattern = kUnset;
    bool Present = false; // the library holds the pattern (its file found, its entry in use)
    // Of every measure of every playing: the run's first measure's, whatever the later
    // measures' time signatures say.
    std::int32_t MeasureLength = 0;
    std::string Name; // a present pattern's 8 name bytes
    std::array<PlannedPart, kBackingParts> Parts{};
    std::vector<PlannedPlaying> Playings;
};

struct SongPlan
{
    std::vector<PlannedMeasure> Measures; // measure m at m - 1
    std::vector<PlannedRun> Runs;
    // Ticks of each measure as played on the conductor track: every beat but the last a
    // quarter, the last what is left of the measure, so that a measure whose beat count does
    // not fit its time signature lasts its beats.
    std::vector<std::int32_t> ConductorTicks;
    std::vector<PatternMarker> Markers;
    // The library files that could not be used, and what that costs the song.
    std::vector<LibraryFileProblem> LibraryProblems;
    std::vector<SilentSection> Silent;

    // A library read that failed while the plan was made. A conversion fails where it meets
    // it: on the conductor track when FailedRun is -1 (a marker's pattern name), else on the
    // dot of run FailedRun (from 0) of the "Pattern Reading" line. The plan stops there.
    std::optional<FileError> ReadError;
    int FailedRun = -1;

    // Throws ReadError when the conductor track meets it.
    void CheckConductor() const;
    // Throws ReadError when run r meets it.
    void CheckRun(std::size_t r) const;
};

// The measures as played, without the library.
std::vector<PlannedMeasure> PlanMeasures(const TArrangement& arrangement);

// Reads what the song plays from the library: the marked patterns' names (in measure order),
// then run by run the part pointers and program bytes of each pattern the first time it is
// played, every present part's byte code to its end, and its name.
SongPlan PlanSong(const TArrangement& arrangement, PatternLibrary& library);

} // namespace torvin
