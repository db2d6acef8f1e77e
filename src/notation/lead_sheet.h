// The lead sheet as notation programs need it, free of the sequencer's records: measures as
// played with their time signatures, tempo changes, chord symbols and the section each one
// plays, and one part per track of notes. Times are absolute ticks, 96 to the quarter note.
#pragma once

#include "io/time_base.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvin {

inline constexpr std::uint8_t kNoOnBass = 255;
inline constexpr std::uint8_t kNoSection = 255;

// A tempo event is a change of its own, or one step of a gradual change, which moves beat by
// beat from its first step to its last, where it reaches the change's tempo.
enum class TempoStep
{
    Change,
    RampFirst,
    RampStep,
    RampLast,
};

struct LeadSheetTempo
{
    int Tick = 0;
    int Bpm = 120;
    TempoStep Step = TempoStep::Change;
};

struct LeadSheetChord
{
    int Tick = 0;                    // the beat the chord belongs to
    std::uint8_t Root = 0;           // 0-15 as the chord stream gives it; 12-15 act as 0-3
    std::uint8_t ChordType = 0;      // 0-63, see chord_kind.h
    std::uint8_t OnBass = kNoOnBass; // 0-11 (12-15 act as 0-3); 255: none
    bool Pushed = false;             // anticipated: it sounds an eighth before Tick
};

struct LeadSheetMeasure
{
    int Numerator = 4;
    int Denominator = 4;
    int StartTick = 0;
    std::vector<LeadSheetTempo> Tempos; // in tick order, inside the measure
    std::vector<LeadSheetChord> Chords; // in tick order, inside the measure
    std::uint8_t Section = kNoSection;  // the section in force: 0 Intro ... 6 User
    std::uint8_t Pattern = 255;         // the pattern in force, 0-99
    bool SectionNamed = false;          // the song names the section here, or moves on to it

    // (384 div denominator) x numerator, as the conductor track lays measures out.
    int Ticks() const;
};

struct LeadSheetNote
{
    int Start = 0;
    int Duration = 0;
    std::uint8_t Key = 60;
    std::uint8_t Velocity = 100;
};

// What a part plays: a recorded track, or one of the backing's four parts.
enum class PartRole
{
    Melody,
    Chord1,
    Chord2,
    Bass,
    Drums,
};

struct LeadSheetPart
{
    std::string Name;         // "Alto Sax", "Bass"
    std::uint8_t Program = 0; // General MIDI program, 0-127
    std::uint8_t Channel = 1; // 1-16
    PartRole Role = PartRole::Melody;
    int Track = 0; // the track's number as the listing has it (2 to 9); 0: none
    std::vector<LeadSheetNote> Notes;

    // Keys are General MIDI drum keys.
    bool Percussion() const { return Role == PartRole::Drums; }
};

struct LeadSheet
{
    std::string Title;
    std::vector<LeadSheetMeasure> Measures;
    std::vector<LeadSheetPart> Parts;
};

// How the lead sheet is written, beyond what the song holds.
struct LeadSheetStyle
{
    // Swung eighths written as straight eighths under a Swing marking, not as triplets.
    bool Swing = false;
    // The melody's staff alone, with the chord symbols.
    bool OneStaff = false;
    // The track that carries the chord symbols (and with OneStaff is the only staff), by its
    // number in the listing; 0, or a track without notes: the first melody part.
    int MelodyTrack = 0;
    // Repeat signs, with first and second endings, where a stretch of measures is played
    // again note for note; without it every measure is written as played.
    bool Repeats = false;
};

// Measures with a positive length only, laid end to end from tick 0, and at least one measure
// (an empty 4/4 one when there is none): what the notation is written from.
std::vector<LeadSheetMeasure> PlayableMeasures(const LeadSheet& sheet);

} // namespace torvin
